/*
 * Drives an RmlUi data model "m" end to end against a small document. build registers a
 * getter/setter pair, plain bound variables, a struct array and an event callback, and only then
 * loads the document. The tests change values from the UI (clicks, change events, arrow keys) and
 * from C++. Changes made from C++ show only after the handle marks a variable dirty and the
 * context updates. Removing the model leaves its bound elements in place but no longer connected
 * to anything.
 */
#include "layer_fixture.h"
#include "rml/input.h"

namespace ui_test {
namespace {

// Registered member by member in build. m0 controls whether a row's trailing "*" span is shown.
struct Row {
    std::string id, label;
    int cap = 0;
    bool m0 = false;
};

// data-model="m" ties the body to the model of that name, so the model must exist before this text
// is loaded. Each row's button passes its index, the literal 1 and row.cap to rebind.
const char *Document = R"doc(<rml><head><style>
body { font-family: Lato; font-size: 16px; width: 400px; }
button { width: 40px; height: 20px; } .row { display: flex; height: 20px; }
</style></head><body data-model="m">
<div id="skip">{{skip_intro}}</div>
<select id="sel" data-value="skip_intro"><option value="On">On</option><option value="Off">Off</option></select>
<input id="vol" type="range" min="0" max="100" step="5" data-value="volume"/>
<div id="custom" data-if="preset == 'custom'">custom</div>
<div class="row" data-for="row, i : rows"><span>{{i}}:{{row.label}}</span>
  <button data-event-click="rebind(i, 1, row.cap)">r</button><span data-if="row.m0">*</span></div>
<div id="count">{{rows.size}} rows</div>
</body></rml>)doc";

class DataModelTest : public LayerTest {
protected:
    // The order matters: every binding is registered on the constructor before
    // LoadDocumentFromMemory, and the final Update renders the first values.
    void build() {
        Rml::DataModelConstructor model = context->CreateDataModel("m");
        ASSERT_TRUE(model);
        // A second model under a name that is already taken is refused.
        EXPECT_FALSE(context->CreateDataModel("m"));
        // The setter treats only the exact string "On" as true; any other value, "on" included,
        // sets skip to false.
        model.BindFunc("skip_intro", [this](Rml::Variant &out) { out = skip ? "On" : "Off"; },
                       [this](const Rml::Variant &in) { skip = in.Get<std::string>() == "On"; });
        model.Bind("volume", &volume);
        model.Bind("preset", &preset);
        auto row = model.RegisterStruct<Row>();
        ASSERT_TRUE(row);
        row.RegisterMember("id", &Row::id).RegisterMember("label", &Row::label).RegisterMember("cap", &Row::cap)
            .RegisterMember("m0", &Row::m0);
        // The vector type is registered as an array first, so that rows can be bound.
        EXPECT_TRUE(model.RegisterArray<std::vector<Row>>());
        EXPECT_TRUE(model.Bind("rows", &rows));
        // Each call appends one inner vector, with every argument read as an int.
        model.BindEventCallback("rebind", [this](Rml::DataModelHandle, Rml::Event &, const Rml::VariantList &args) {
            calls.emplace_back();
            for (auto &a : args) calls.back().push_back(a.Get<int>());
        });
        // Kept so the tests can mark variables dirty after changing them from C++.
        handle = model.GetModelHandle();
        document = context->LoadDocumentFromMemory(Document);
        document->Show();
        context->Update();
    }
    std::string text(const char *id) { return document->GetElementById(id)->GetInnerRML(); }
    // Child 0 is the "{{i}}:{{row.label}}" span and child 2 is the data-if span, so row b at first
    // reads "1:B*".
    std::vector<std::string> rowTexts() {
        std::vector<std::string> out;
        for (int i = 0; i < document->GetNumChildren(); i++) {
            Rml::Element *e = document->GetChild(i);
            if (e->IsClassSet("row")) out.push_back(e->GetChild(0)->GetInnerRML() + (e->GetChild(2)->IsVisible() ? "*" : ""));
        }
        return out;
    }
    // The context updates first so offsets reflect the current layout, then the press lands 2px
    // inside the element's border box.
    void click(Rml::Element *e) {
        context->Update();
        Rml::Vector2f at = e->GetAbsoluteOffset(Rml::BoxArea::Border);
        context->ProcessMouseMove(int(at.x) + 2, int(at.y) + 2, 0);
        context->ProcessMouseButtonDown(0, 0);
        context->ProcessMouseButtonUp(0, 0);
    }

    bool skip = true;
    int volume = 50;
    std::string preset = "n64";
    std::vector<Row> rows = {{"a", "A", 0, false}, {"b", "B", 2, true}, {"z", "Z", 0, false}};
    std::vector<std::vector<int>> calls;
    Rml::DataModelHandle handle;
    Rml::ElementDocument *document = nullptr;
};

TEST_F(DataModelTest, BoundSettersAndDirtyVariablesRefreshText) {
    build();
    EXPECT_EQ(text("skip"), "On");
    EXPECT_EQ(document->GetElementById("sel")->GetAttribute<std::string>("value", ""), "On");
    EXPECT_EQ(document->GetElementById("vol")->GetAttribute<int>("value", -1), 50);
    EXPECT_EQ(document->GetElementById("vol")->GetChild(0)->GetTagName(), "slidertrack");

    // The select writes its new option through the bound setter: "Off", then "On" again.
    click(document->GetElementById("sel"));
    EXPECT_FALSE(skip);
    context->Update();
    EXPECT_EQ(text("skip"), "Off");
    click(document->GetElementById("sel"));
    EXPECT_TRUE(skip);
    context->Update();
    EXPECT_EQ(text("skip"), "On");

    // Written from outside, the text follows only once the variable is marked changed.
    skip = false;
    context->Update();
    EXPECT_EQ(text("skip"), "On");
    handle.DirtyVariable("skip_intro");
    context->Update();
    EXPECT_EQ(text("skip"), "Off");

    // A change event carrying "on" goes through the same setter, which takes only "On".
    document->GetElementById("sel")->DispatchEvent("change", {{"value", "on"}});
    EXPECT_FALSE(skip);
    document->GetElementById("sel")->DispatchEvent("change", {{"value", "On"}});
    EXPECT_TRUE(skip);

    // Arrow keys step the focused range by its step and write the integer back.
    document->GetElementById("vol")->Focus();
    // 50 plus the step of 5 gives 55; two presses of the left arrow then give 45.
    context->ProcessKeyDown(Rml::Input::KI_RIGHT, 0);
    EXPECT_EQ(volume, 55);
    context->ProcessKeyDown(Rml::Input::KI_LEFT, 0);
    context->ProcessKeyDown(Rml::Input::KI_LEFT, 0);
    EXPECT_EQ(volume, 45);

    EXPECT_FALSE(document->GetElementById("custom")->IsVisible());
    // The data-if reads preset only after it is marked dirty; DirtyAllVariables covers it along
    // with everything else.
    preset = "custom";
    handle.DirtyAllVariables();
    context->Update();
    EXPECT_TRUE(document->GetElementById("custom")->IsVisible());
}

TEST_F(DataModelTest, StructArrayRendersAndRerendersWithEventArguments) {
    build();
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"0:A", "1:B*", "2:Z"}));
    EXPECT_EQ(text("count"), "3 rows");

    rows[1].label = "Bee";
    rows[1].m0 = false;
    rows.push_back({"s", "S", 4, true});
    context->Update();
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"0:A", "1:B*", "2:Z"})) << "nothing marked changed yet";
    handle.DirtyVariable("rows");
    context->Update();
    // Row 1 loses its "*" because m0 became false, and the new row at index 3 shows one.
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"0:A", "1:Bee", "2:Z", "3:S*"}));
    EXPECT_EQ(text("count"), "4 rows");

    // Each row's button calls the event with its index, a literal and a member, as integers.
    std::vector<Rml::Element *> buttons;
    for (int i = 0; i < document->GetNumChildren(); i++)
        if (document->GetChild(i)->IsClassSet("row")) buttons.push_back(document->GetChild(i)->GetChild(1));
    ASSERT_EQ(buttons.size(), 4u);
    click(buttons[3]);
    click(buttons[0]);
    // buttons[3] is row s, giving {index 3, literal 1, cap 4}; buttons[0] is row a, giving {0, 1,
    // 0}.
    EXPECT_EQ(calls, (std::vector<std::vector<int>>{{3, 1, 4}, {0, 1, 0}}));

    // Shrinking the vector and marking it dirty removes the extra row elements.
    rows.resize(1);
    handle.DirtyVariable("rows");
    context->Update();
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"0:A"}));

    // A model removed under its document leaves the bound elements standing, and silent.
    EXPECT_TRUE(context->RemoveDataModel("m"));
    // The name is already gone, so a second removal reports failure.
    EXPECT_FALSE(context->RemoveDataModel("m"));
    context->Update();
    EXPECT_EQ(text("skip"), "On");
    skip = false;
    click(document->GetElementById("sel"));
    EXPECT_FALSE(skip) << "the select no longer writes anywhere";
    // The document is unloaded here and the pointer cleared, so nothing later uses a stale
    // document.
    context->UnloadDocument(document);
    document = nullptr;
}

} // namespace
} // namespace ui_test
