// The layer's form controls: the panels of a tab set, the range input with its track, and the
// select that shows its chosen option and steps through the options on a click or an arrow key.
#pragma once

#include "rml/element.h"
#include "rml/input.h"

namespace Rml {

class ElementTabPanel : public Element {
public:
    ElementTabPanel() : Element("panel") {}

protected:
    bool IsDisplayed() const override;
};

// <input type="range" min max step value>; its "slidertrack" child is the clickable track.
class ElementRange : public Element {
public:
    ElementRange();

protected:
    void ProcessDefaultAction(Event &event) override;
};

class ElementSelect : public Element {
public:
    ElementSelect() : Element("select") {}
    int GetSelection() const;
    void SetSelection(int index);

protected:
    void ProcessDefaultAction(Event &event) override;
    void OnAttributeChange(const String &name) override;
};

class ElementOption : public Element {
public:
    ElementOption() : Element("option") {}

protected:
    bool IsDisplayed() const override;
};

} // namespace Rml
