/*
 * Drives the UI layer end to end on the fixture's CPU raster by loading RML from memory or from
 * files, calling Show and Update, and then reading the laid-out elements. The tests cover box
 * geometry, text width against FreeType's own advances, hit testing and wheel scrolling,
 * stylesheet precedence, error logging on stderr, tab-set focus order, listener creation from
 * event attributes, font fallback, and the pixels finally rendered. Layout, hit tests and focus
 * all depend on Update having run after a document is shown or an input changes it, so each test
 * calls it before reading results. Rml::Factory registration is process-wide, so the listener test
 * clears its instancer again once its document has loaded.
 */
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <fstream>

#include "layer_fixture.h"
#include "rml/input.h"

namespace ui_test {
namespace {

// With 10px body padding, content starts at (10,10): title 10..50, the 30px button row 50..80,
// button a at x=15 after its 5px margin, b at 15+100+5+5=125, and the list at y=90 after its 10px
// margin. The bogus rule and #gone give the layer something to ignore or hide without shifting
// these boxes.
const char *Document = R"(<rml><head><style>
body { width: 440px; padding: 10px; font-family: Lato; font-size: 20px; color: #ffffff; background-color: #202020; }
#title { height: 40px; }
#row { display: flex; }
button { width: 100px; height: 30px; margin: 0px 5px; background-color: #3060c0; }
.wide { width: 150px; }
#list { height: 50px; overflow-y: auto; margin-top: 10px; }
#list div { height: 30px; background-color: #406040; focus: none; }
bogus-prop-here { frobnicate: 3px; }
</style></head><body>
<div id="title">Settings</div>
<div id="row"><button id="a">One</button><button id="b" class="wide">Two</button></div>
<div id="gone" style="display: none">never</div>
<div id="list"><div id="l0">A</div><div id="l1">B</div><div id="l2">C</div></div>
</body></rml>)";

// Measures text independently of the layer by loading the face fresh and summing each character's
// horizontal advance at the given pixel size, with no kerning. Failures are reported through
// EXPECT, so the test keeps running.
float freetypeAdvance(const char *face_path, int px, const std::string &text) {
    FT_Library library;
    FT_Face face;
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    EXPECT_EQ(FT_New_Face(library, face_path, 0, &face), 0);
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(px));
    float sum = 0;
    for (char c : text) {
        FT_Load_Char(face, FT_ULong(c), FT_LOAD_DEFAULT);
        // FreeType keeps advances in 26.6 fixed point, so dividing by 64 gives pixels, e.g. 704
        // becomes 11.0.
        sum += float(face->glyph->advance.x) / 64.0f;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return sum;
}

TEST_F(LayerTest, LaysOutBoxesMeasuresTextAndHitTests) {
    Rml::ElementDocument *document = context->LoadDocumentFromMemory(Document, "test.rml");
    ASSERT_NE(document, nullptr);
    document->Show();
    context->Update();

    // Border-box offsets and sizes in context pixels. The list rows follow one another at 30px
    // steps (l0 at 90, l1 at 120) before any scrolling.
    struct Expect {
        const char *id;
        float x, y, w, h;
    } boxes[] = {
        {"title", 10, 10, 440, 40},
        {"row", 10, 50, 440, 30},
        {"a", 15, 50, 100, 30},
        {"b", 125, 50, 150, 30},
        {"list", 10, 90, 440, 50},
        {"l0", 10, 90, 440, 30},
        {"l1", 10, 120, 440, 30},
    };
    for (const Expect &e : boxes) {
        Rml::Element *element = document->GetElementById(e.id);
        ASSERT_NE(element, nullptr) << e.id;
        Rml::Vector2f at = element->GetAbsoluteOffset(Rml::BoxArea::Border);
        Rml::Vector2f size = element->GetBox().GetSize(Rml::BoxArea::Border);
        EXPECT_FLOAT_EQ(at.x, e.x) << e.id;
        EXPECT_FLOAT_EQ(at.y, e.y) << e.id;
        EXPECT_FLOAT_EQ(size.x, e.w) << e.id;
        EXPECT_FLOAT_EQ(size.y, e.h) << e.id;
    }
    // A display:none element stays in the tree and is found by id but reports itself not visible.
    EXPECT_FALSE(document->GetElementById("gone")->IsVisible());
    // Three 30px rows give a content height of 90 inside a 50px-high list, which is what makes it
    // scroll.
    EXPECT_FLOAT_EQ(document->GetElementById("list")->GetScrollHeight(), 90);

    // The text node's width is the sum of FreeType's own advances at the face's pixel size.
    Rml::Element *title_text = document->GetElementById("title")->GetChild(0);
    EXPECT_EQ(title_text->GetInnerRML(), "Settings");
    // The text node's box width must match FreeType exactly, so any padding or rounding added by
    // the layer's text measurement fails here.
    EXPECT_FLOAT_EQ(title_text->GetBox().GetSize().x,
                    freetypeAdvance(UI_FONTS_DIR "/LatoLatin-Regular.ttf", 20, "Settings"));

    // An empty id expects some element whose id is empty, which is the body. A null id expects no
    // element at all.
    struct Hit {
        float x, y;
        const char *id; // null: nothing
    } hits[] = {
        {20, 60, "a"}, {130, 60, "b"}, {300, 60, "row"}, {12, 100, "l0"}, {12, 135, "l1"},
        {12, 145, ""}, // below the list's clip: the body
        {470, 230, nullptr},
    };
    for (const Hit &h : hits) {
        Rml::Element *found = context->GetElementAtPoint({h.x, h.y});
        if (!h.id) {
            EXPECT_EQ(found, nullptr) << h.x << "," << h.y;
        } else {
            ASSERT_NE(found, nullptr) << h.x << "," << h.y;
            EXPECT_EQ(found->GetId(), h.id) << h.x << "," << h.y;
        }
    }

    // Scrolling the list moves its rows and keeps them inside its clip.
    context->ProcessMouseMove(20, 100, 0);
    // One wheel step at a point over the list scrolls it. The return value is pinned as false for
    // this case.
    EXPECT_FALSE(context->ProcessMouseWheel(1, 0));
    context->Update();
    // The scroll is limited to the content height minus the visible height, 90-50=40. This moves
    // l1 from 120 to 80, so (12,95) now falls inside l1 (80..110).
    EXPECT_FLOAT_EQ(document->GetElementById("list")->GetScrollTop(), 40);
    EXPECT_FLOAT_EQ(document->GetElementById("l1")->GetAbsoluteOffset(Rml::BoxArea::Border).y, 80);
    EXPECT_EQ(context->GetElementAtPoint({12, 95})->GetId(), "l1");

    // Rendering happens only after the scroll, so the pixels below show the scrolled state, and
    // the PNG is left for inspection.
    ASSERT_TRUE(context->Render());
    ASSERT_TRUE(raster->writePng(UI_TEST_OUTPUT_DIR "/ui_layer_document.png"));
    // Reference pixels: the button's fill, the body's fill, the clipped list, and the title's ink.
    EXPECT_EQ(raster->pixel(20, 75), 0xFFC06030u);
    EXPECT_EQ(raster->pixel(300, 20), 0xFF202020u);
    EXPECT_EQ(raster->pixel(300, 145), 0xFF202020u); // the third row is clipped away
    EXPECT_EQ(raster->pixel(300, 95), 0xFF406040u);
    // Ink counts pixels in the title text's box whose red byte (the low byte) is above 0xC0. White
    // glyphs blended over #202020 pass, and bare background does not.
    int ink = 0;
    Rml::Vector2f size = title_text->GetBox().GetSize();
    for (int y = 10; y < 10 + int(size.y); y++)
        for (int x = 10; x < 10 + int(size.x); x++) ink += (raster->pixel(x, y) & 0xFF) > 0xC0;
    EXPECT_GT(ink, 50);
    // A column 3px right of the measured text must be pure background across the title's height,
    // so the glyphs spill no ink past the measured width.
    for (int y = 10; y < 40; y++) EXPECT_EQ(raster->pixel(10 + int(size.x) + 3, y), 0xFF202020u);
}

TEST_F(LayerTest, StyleSheetFilesApplyBeforeTheStyleBlockAndInlineStyles) {
    // Expected sizes: a takes 30x10 from the linked sheet. b takes its 40px width from the style
    // block, which wins over the linked sheet, and its height from .tall, where 20dp at ratio 2
    // gives 40. c's inline style wins over everything, with 5dp giving 10 and 1px replacing the
    // 10px height.
    std::ofstream(UI_TEST_OUTPUT_DIR "/linked.rcss") << "div { height: 10px; width: 30px; } .tall { height: 20dp; }";
    std::ofstream(UI_TEST_OUTPUT_DIR "/linked.rml")
        << "<rml><head><link type=\"text/rcss\" href=\"linked.rcss\"/><style>#b { width: 40px; }</style></head>"
           "<body><div id=\"a\"/><div id=\"b\" class=\"tall\"/><div id=\"c\" style=\"width: 5dp; height: 1px\"/></body></rml>";
    // The ratio has to be set before loading, so that dp values are resolved during this
    // document's layout.
    context->SetDensityIndependentPixelRatio(2);
    Rml::ElementDocument *document = context->LoadDocument(UI_TEST_OUTPUT_DIR "/linked.rml");
    ASSERT_NE(document, nullptr);
    document->Show();
    context->Update();
    struct Size {
        const char *id;
        float w, h;
    } sizes[] = {{"a", 30, 10}, {"b", 40, 40}, {"c", 10, 1}};
    for (const Size &s : sizes) {
        Rml::Vector2f size = document->GetElementById(s.id)->GetBox().GetSize();
        EXPECT_FLOAT_EQ(size.x, s.w) << s.id;
        EXPECT_FLOAT_EQ(size.y, s.h) << s.id;
    }
}

TEST_F(LayerTest, BadMarkupLoadsEmptyAndLogsItsLine) {
    testing::internal::CaptureStderr();
    Rml::ElementDocument *document = context->LoadDocumentFromMemory("<rml><body>\n<div>\n</body></rml>", "broken.rml");
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->GetNumChildren(), 0);
    EXPECT_NE(log.find("[vurk-ui] broken.rml:3: "), std::string::npos) << log;

    testing::internal::CaptureStderr();
    document = context->LoadDocumentFromMemory(
        "<rml><head><style>div { wobble: 1px; wobble: 2px; }</style></head><body><blink>x</blink><blink/><div/></body></rml>");
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(document->GetNumChildren(), 1);
    EXPECT_NE(log.find("[vurk-ui] unknown element: <blink>\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("<blink>"), log.rfind("<blink>")) << log;
    EXPECT_NE(log.find("[vurk-ui] unknown style property: wobble\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("wobble"), log.rfind("wobble")) << log;
    // A file that cannot be opened yields no document at all, unlike bad markup.
    EXPECT_EQ(context->LoadDocument("/nonexistent/settings.rml"), nullptr);

    // A nesting deeper than the layer follows is cut off with one line, not a stack overflow.
    std::string deep = "<rml><body>";
    // 5000 levels of nesting is far deeper than the cap. The log line reports the cap, and the
    // tree is cut there instead of being built recursively to full depth.
    for (int i = 0; i < 5000; i++) deep += "<div>";
    for (int i = 0; i < 5000; i++) deep += "</div>";
    deep += "</body></rml>";
    testing::internal::CaptureStderr();
    document = context->LoadDocumentFromMemory(deep);
    document->Show();
    context->Update();
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[vurk-ui] a document nests deeper than 128 elements; the rest is left out\n"), std::string::npos) << log;
    int levels = 0;
    // The walk counts each step down the first-child chain starting at the document, so the step
    // to the body is one of the 128.
    for (Rml::Element *e = document; e->GetNumChildren() > 0; e = e->GetChild(0)) levels++;
    EXPECT_EQ(levels, 128);
}

TEST_F(LayerTest, TabSetFocusOrderAndClicks) {
    auto *document = context->LoadDocumentFromMemory(R"(<rml><head><style>
        body { font-family: Lato; font-size: 16px; } tab { width: 60px; height: 20px; }
        button { width: 50px; height: 20px; }</style></head><body>
        <tabset id="tabs"><tab id="t0">A</tab><tab id="t1">B</tab><tab id="t2">C</tab>
        <panel id="p0"><button id="b0">x</button><button id="b1">y</button></panel>
        <panel id="p1"><button id="b2">z</button></panel><panel id="p2"/></tabset></body></rml>)");
    document->Show();
    context->Update();
    auto *tabs = dynamic_cast<Rml::ElementTabSet *>(document->GetElementById("tabs"));
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->GetNumTabs(), 3);
    EXPECT_EQ(tabs->GetActiveTab(), 0);
    EXPECT_TRUE(document->GetElementById("p0")->IsVisible());
    EXPECT_FALSE(document->GetElementById("p1")->IsVisible());
    EXPECT_EQ(context->GetFocusElement(), document);

    // Tab visits the tabs, then the shown panel's buttons, and wraps; Shift+Tab goes back.
    std::vector<std::string> order;
    // Focus starts on the document. Six Tab presses visit t0, t1 and t2, then the buttons of the
    // visible panel p0, then wrap back to t0. p1's b2 is skipped while its panel is hidden.
    for (int i = 0; i < 6; i++) {
        context->ProcessKeyDown(Rml::Input::KI_TAB, 0);
        order.push_back(context->GetFocusElement()->GetId());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"t0", "t1", "t2", "b0", "b1", "t0"}));
    context->ProcessKeyDown(Rml::Input::KI_TAB, Rml::Input::KM_SHIFT);
    EXPECT_EQ(context->GetFocusElement()->GetId(), "b1");

    // A click on the second tab switches panels; the hidden panel's button leaves the order.
    context->Update();
    Rml::Vector2f at = document->GetElementById("t1")->GetAbsoluteOffset(Rml::BoxArea::Border);
    // The click lands 5px inside t1's border box. It requires the Update just before it, so the
    // offset reflects current layout.
    context->ProcessMouseMove(int(at.x) + 5, int(at.y) + 5, 0);
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(tabs->GetActiveTab(), 1);
    EXPECT_EQ(context->GetFocusElement()->GetId(), "t1");
    context->Update();
    EXPECT_FALSE(document->GetElementById("p0")->IsVisible());
    std::vector<Rml::Element *> visible;
    context->ProcessKeyDown(Rml::Input::KI_TAB, 0);
    context->ProcessKeyDown(Rml::Input::KI_TAB, 0);
    // With panel p1 now shown, two Tabs from t1 go to t2 and then b2, and p0's buttons are no
    // longer reachable.
    EXPECT_EQ(context->GetFocusElement()->GetId(), "b2");
    // An index past the three tabs is ignored and the active tab stays 1.
    tabs->SetActiveTab(7);
    EXPECT_EQ(tabs->GetActiveTab(), 1);
}

// Hands out one listener for "close_menu" and none for other values, as the menu host does.
class Instancer : public Rml::EventListenerInstancer, public Rml::EventListener {
public:
    // Records every value@id asked for, in document order. Only "close_menu" gets a listener, and
    // that listener is this object itself, so one instance serves every matching button.
    Rml::EventListener *InstanceEventListener(const std::string &value, Rml::Element *element) override {
        asked.push_back(value + "@" + element->GetId());
        return value == "close_menu" ? this : nullptr;
    }
    void ProcessEvent(Rml::Event &event) override { clicks.push_back(event.GetTargetElement()->GetId()); }
    std::vector<std::string> asked, clicks;
};

TEST_F(LayerTest, EventAttributesGetListenersFromTheInstancer) {
    Instancer instancer;
    // Listeners are asked for while the document loads. The registration is removed right after,
    // so the stack-local instancer is not left registered once the test ends.
    Rml::Factory::RegisterEventListenerInstancer(&instancer);
    auto *document = context->LoadDocumentFromMemory(R"(<rml><head><style>
        body { font-family: Lato; } button { width: 50px; height: 20px; display: block; }</style></head><body>
        <button onclick="close_menu" id="x">x</button><button id="y" onclick="close_menu">y</button>
        <button id="z" onclick="something_else">z</button></body></rml>)");
    Rml::Factory::RegisterEventListenerInstancer(nullptr);
    document->Show();
    context->Update();
    EXPECT_EQ(instancer.asked, (std::vector<std::string>{"close_menu@x", "close_menu@y", "something_else@z"}));
    // Clicks go in the order y, z, x. z got no listener, so only y and x are recorded, in click
    // order.
    for (const char *id : {"y", "z", "x"}) document->GetElementById(id)->Click();
    EXPECT_EQ(instancer.clicks, (std::vector<std::string>{"y", "x"}));
}

TEST_F(LayerTest, AFamilyThatNoFaceHoldsIsLoggedOnce) {
    testing::internal::CaptureStderr();
    auto *document = context->LoadDocumentFromMemory(
        "<rml><head><style>div { font-family: NotoEmoji; }</style></head><body><div>a</div><div>b</div></body></rml>");
    document->Show();
    context->Update();
    context->Render();
    std::string log = testing::internal::GetCapturedStderr();
    // The whole output must be this single line. The family name is logged in lower case, and it
    // is logged once even though two divs use it and a render follows.
    EXPECT_EQ(log, "[vurk-ui] font missing: notoemoji\n");
    // The text still gets a nonzero width from one of the loaded Lato faces.
    EXPECT_GT(document->GetChild(0)->GetChild(0)->GetBox().GetSize().x, 0) << "the text falls back to a loaded face";
}

} // namespace
} // namespace ui_test
