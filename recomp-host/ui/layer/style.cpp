// The style subset: rules of tag, id, class and pseudo-class selectors joined by descendant
// combinators, and the properties the menus use.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <set>

#include "internal.h"

namespace Rml::detail {
namespace {

// Returns the text between the first and last characters that are not a space, tab, CR or LF; an
// empty or all-whitespace string gives an empty result.
String trim(const String &s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == String::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Lowercases byte by byte; the cast to unsigned char keeps bytes above 127 from reaching
// std::tolower as negative values outside its defined range.
String lower(String s) {
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

String stripComments(const String &text) {
    String out;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "/*") == 0) {
            size_t end = text.find("*/", i + 2);
            if (end == String::npos) break;
            i = end + 2;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Parses one compound such as "div#main.item:hover": the tag comes first and is lowercased, or is
// skipped for "*", and after it every piece must be #, . or : followed by a name of letters,
// digits, '-' or '_', otherwise the compound is rejected. A second #id overwrites the first.
bool parseCompound(const String &text, SimpleSelector &out) {
    size_t i = 0;
    auto readName = [&] {
        size_t start = i;
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '-' || text[i] == '_'))
            i++;
        return text.substr(start, i - start);
    };
    if (i < text.size() && text[i] == '*') i++;
    else out.tag = lower(readName());
    while (i < text.size()) {
        // Whatever character stops readName becomes the kind here, so "a>b" fails on '>' and "a."
        // fails on its empty name.
        char kind = text[i++];
        String name = readName();
        if (name.empty()) return false;
        if (kind == '#') out.id = name;
        else if (kind == '.') out.classes.push_back(name);
        else if (kind == ':') out.pseudo.push_back(name);
        else return false;
    }
    return true;
}

// An empty tag or id matches anything, while every listed class and pseudo-class must be set;
// parsed tags are lowercased, so an element tag with capitals never matches a tag selector.
bool compoundMatches(const SimpleSelector &s, const Element &e) {
    if (!s.tag.empty() && s.tag != e.GetTagName()) return false;
    if (!s.id.empty() && s.id != e.GetId()) return false;
    for (auto &c : s.classes)
        if (!e.IsClassSet(c)) return false;
    for (auto &p : s.pseudo)
        if (!e.IsPseudoClassSet(p)) return false;
    return true;
}

// strtod reads the number, skipping leading whitespace; the trimmed rest must be empty or "px"
// (taken as is) or "dp" (multiplied by dp_ratio). With a ratio of 1.5, "10dp" gives 15 and "10 px"
// gives 10, while "10em" or "auto" fail and leave out untouched.
bool parseLength(const String &value, float dp_ratio, float &out) {
    const char *begin = value.c_str();
    char *end = nullptr;
    double number = std::strtod(begin, &end);
    if (end == begin) return false;
    String unit = trim(String(end));
    if (unit.empty() || unit == "px") out = float(number);
    else if (unit == "dp") out = float(number) * dp_ratio;
    else return false;
    return true;
}

// Maps one hex digit to 0..15 regardless of case, and any other character to -1.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Accepts the nine listed names, #rgb, #rgba, #rrggbb, #rrggbbaa, rgb(r,g,b) and rgba(r,g,b,a); on
// any failure out is left unchanged and false is returned.
bool parseColour(const String &raw, Colourb &out) {
    String value = lower(trim(raw));
    static const std::pair<const char *, Colourb> named[] = {
        {"black", {0, 0, 0, 255}},       {"white", {255, 255, 255, 255}}, {"red", {255, 0, 0, 255}},
        {"green", {0, 128, 0, 255}},     {"blue", {0, 0, 255, 255}},      {"gray", {128, 128, 128, 255}},
        {"grey", {128, 128, 128, 255}},  {"yellow", {255, 255, 0, 255}},  {"transparent", {0, 0, 0, 0}},
    };
    for (auto &[name, colour] : named) {
        if (value == name) {
            out = colour;
            return true;
        }
    }
    if (!value.empty() && value[0] == '#') {
        String hex = value.substr(1);
        std::vector<int> digits;
        for (char c : hex) {
            if (hexValue(c) < 0) return false;
            digits.push_back(hexValue(c));
        }
        // Short forms repeat each digit, hence the factor 17: "#f80" gives 255, 136, 0, and a
        // missing alpha keeps the preset 255.
        if (digits.size() == 3 || digits.size() == 4) {
            uint8_t v[4] = {255, 255, 255, 255};
            for (size_t i = 0; i < digits.size(); i++) v[i] = uint8_t(digits[i] * 17);
            out = {v[0], v[1], v[2], v[3]};
            return true;
        }
        // "#1a2b3c" gives 26, 43, 60 with alpha 255; in the eight-digit form the last pair is
        // alpha, and other counts such as five digits are rejected.
        if (digits.size() == 6 || digits.size() == 8) {
            uint8_t v[4] = {255, 255, 255, 255};
            for (size_t i = 0; i < digits.size() / 2; i++) v[i] = uint8_t(digits[2 * i] * 16 + digits[2 * i + 1]);
            out = {v[0], v[1], v[2], v[3]};
            return true;
        }
        return false;
    }
    // rfind at position 0 only tests for a prefix, so "rgb(" must start the value.
    bool rgba = value.rfind("rgba(", 0) == 0;
    if (rgba || value.rfind("rgb(", 0) == 0) {
        size_t open = value.find('('), close = value.find(')');
        if (close == String::npos) return false;
        String inner = value.substr(open + 1, close - open - 1);
        int parts[4] = {0, 0, 0, 255};
        size_t count = 0, start = 0;
        // Each comma-separated part is read with atoi and clamped to 0..255, alpha included, so
        // "rgb(10, 300, -5)" gives 10, 255, 0; the count limit means a fifth part is never read.
        while (count < 4 && start <= inner.size()) {
            size_t comma = inner.find(',', start);
            String part = trim(inner.substr(start, comma == String::npos ? String::npos : comma - start));
            parts[count++] = std::clamp(std::atoi(part.c_str()), 0, 255);
            if (comma == String::npos) break;
            start = comma + 1;
        }
        // rgb( needs exactly three parts and rgba( exactly four, so "rgb(1,2)" fails here.
        if (count != (rgba ? 4u : 3u)) return false;
        out = {uint8_t(parts[0]), uint8_t(parts[1]), uint8_t(parts[2]), uint8_t(parts[3])};
        return true;
    }
    return false;
}

// Up to four lengths in the shorthand order: top, right, bottom, left.
bool parseEdges(const String &value, float dp_ratio, float out[4]) {
    std::vector<float> lengths;
    size_t i = 0;
    // Splits on whitespace; if any token fails to parse as a length, the whole value is rejected
    // and out is not written.
    while (i < value.size()) {
        while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) i++;
        size_t start = i;
        while (i < value.size() && !std::isspace(static_cast<unsigned char>(value[i]))) i++;
        if (start == i) break;
        float length = 0;
        if (!parseLength(value.substr(start, i - start), dp_ratio, length)) return false;
        lengths.push_back(length);
    }
    if (lengths.empty() || lengths.size() > 4) return false;
    // Missing sides follow the usual shorthand, with left copying right and bottom copying top:
    // "4px 8px" gives 4, 8, 4, 8 and "1 2 3" gives 1, 2, 3, 2.
    float t = lengths[0], r = lengths.size() > 1 ? lengths[1] : t, b = lengths.size() > 2 ? lengths[2] : t,
          l = lengths.size() > 3 ? lengths[3] : r;
    out[0] = t, out[1] = r, out[2] = b, out[3] = l;
    return true;
}

// Returns the index into the top, right, bottom, left edge arrays, or -1 for any other word.
int sideIndex(const String &side) {
    static const char *sides[] = {"top", "right", "bottom", "left"};
    for (int i = 0; i < 4; i++)
        if (side == sides[i]) return i;
    return -1;
}

} // namespace

// Splits at semicolons, then each piece at its first colon; names are trimmed and lowercased,
// values only trimmed. Pieces without a colon or with an empty name are dropped, and duplicates
// are kept in order.
std::vector<std::pair<String, String>> ParseDeclarations(const String &text) {
    std::vector<std::pair<String, String>> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t semi = text.find(';', start);
        String declaration = text.substr(start, semi == String::npos ? String::npos : semi - start);
        size_t colon = declaration.find(':');
        if (colon != String::npos) {
            String name = lower(trim(declaration.substr(0, colon)));
            String value = trim(declaration.substr(colon + 1));
            if (!name.empty()) out.emplace_back(name, value);
        }
        if (semi == String::npos) break;
        start = semi + 1;
    }
    return out;
}

// Returns true for every property name it knows, even when the value is invalid, and false only
// for an unknown name; ParseStyleSheet uses that result to filter declarations.
bool ApplyProperty(ComputedValues &v, const String &name, const String &raw, float dp) {
    String value = lower(raw);
    if (name == "display") {
        // An unrecognised display value keeps the previous display.
        if (value == "none") v.display_ = Style::Display::None;
        else if (value == "block") v.display_ = Style::Display::Block;
        else if (value == "inline" || value == "inline-block") v.display_ = Style::Display::InlineBlock;
        else if (value == "flex") v.display_ = Style::Display::Flex;
        return true;
    }
    if (name == "visibility") {
        v.visibility_ = value == "hidden" ? Style::Visibility::Hidden : Style::Visibility::Visible;
        return true;
    }
    if (name == "focus") {
        v.focus_ = value == "none" ? Style::Focus::None : Style::Focus::Auto;
        return true;
    }
    if (name == "tab-index") {
        v.tab_index_ = value == "auto" ? Style::TabIndex::Auto : Style::TabIndex::None;
        return true;
    }
    // Both overflow and overflow-y set the vertical mode, and any unknown value means Visible.
    if (name == "overflow" || name == "overflow-y") {
        if (value == "hidden") v.overflow_y_ = Style::Overflow::Hidden;
        else if (value == "auto") v.overflow_y_ = Style::Overflow::Auto;
        else if (value == "scroll") v.overflow_y_ = Style::Overflow::Scroll;
        else v.overflow_y_ = Style::Overflow::Visible;
        return true;
    }
    if (name == "overflow-x") return true; // the menus scroll vertically only
    if (name == "width" || name == "height") {
        // -1 stands for auto, and any value that is not a valid length is stored as -1 too.
        float length = -1;
        if (value != "auto" && !parseLength(value, dp, length)) length = -1;
        (name == "width" ? v.width_ : v.height_) = length;
        return true;
    }
    // Margin and padding sides use names like "margin-top", but border sides use
    // "border-top-width", so the third box's prefix is "border-" and its side is cut at the dash
    // before "width".
    for (const char *box : {"margin", "padding", "border-width"}) {
        float *edges = box[0] == 'm' ? v.margin_ : box[0] == 'p' ? v.padding_ : v.border_;
        if (name == box) {
            parseEdges(value, dp, edges);
            return true;
        }
        String prefix = String(box[0] == 'b' ? "border" : box) + "-";
        if (name.rfind(prefix, 0) == 0) {
            String side = name.substr(prefix.size());
            if (box[0] == 'b') {
                size_t dash = side.find('-');
                // continue rather than return false, because "border-color" also starts with
                // "border-" and must fall through to the colour checks below.
                if (dash == String::npos || side.substr(dash) != "-width") continue;
                side = side.substr(0, dash);
            }
            int index = sideIndex(side);
            // An unknown side such as "margin-middle" continues the loop and ends up returning
            // false as an unknown name.
            if (index < 0) continue;
            float length = 0;
            // An invalid single-side length keeps the old edge but still counts as a known
            // property.
            if (parseLength(value, dp, length)) edges[index] = length;
            return true;
        }
    }
    // The comma operator returns true whether or not the colour parsed; a bad colour leaves the
    // field unchanged.
    if (name == "color") return parseColour(value, v.color_), true;
    if (name == "background-color" || name == "background") return parseColour(value, v.background_), true;
    if (name == "border-color") return parseColour(value, v.border_color_), true;
    if (name == "font-family") {
        String family = trim(raw);
        // When the value begins with a quote, its first and last characters are both dropped, so
        // "\"Noto Sans\"" becomes noto sans.
        if (family.size() >= 2 && (family[0] == '"' || family[0] == '\'')) family = family.substr(1, family.size() - 2);
        v.font_family_ = lower(family);
        return true;
    }
    if (name == "font-size") {
        float length = 0;
        // Glyphs are rendered at this size: a hostile size must not ask for gigantic bitmaps.
        if (parseLength(value, dp, length) && length > 0) v.font_size_ = std::min(length, 256.0f);
        return true;
    }
    if (name == "font-weight") {
        // "bold" or a numeric weight of 600 or more is Bold; words like "bolder" read as 0 through
        // atoi and give Normal.
        v.font_weight_ = value == "bold" || std::atoi(value.c_str()) >= 600 ? Style::FontWeight::Bold : Style::FontWeight::Normal;
        return true;
    }
    if (name == "font-style") {
        v.font_style_ = value == "italic" ? Style::FontStyle::Italic : Style::FontStyle::Normal;
        return true;
    }
    return false;
}

// Appends one rule per comma-separated selector of each "selectors { declarations }" block, all
// sharing that block's known declarations. A block with no closing brace runs to the end of the
// text.
void ParseStyleSheet(const String &input, StyleSheet &sheet) {
    String text = stripComments(input);
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('{', i);
        if (open == String::npos) break;
        size_t close = text.find('}', open);
        if (close == String::npos) close = text.size();
        String selectors = text.substr(i, open - i);
        auto declarations = ParseDeclarations(text.substr(open + 1, close - open - 1));
        // Unknown properties go now, with one line each over the life of the program.
        std::vector<std::pair<String, String>> known;
        for (auto &d : declarations) {
            ComputedValues probe;
            // Each declaration is probed against a throwaway ComputedValues, so only the name
            // decides whether it is kept.
            if (ApplyProperty(probe, d.first, d.second, 1)) {
                known.push_back(d);
            } else {
                // Static, so the reported names persist across every sheet parsed, and the mutex
                // guards that shared set.
                static std::mutex mutex;
                static std::set<String> reported;
                std::lock_guard lock(mutex);
                if (reported.insert(d.first).second) LogLine("unknown style property: " + d.first);
            }
        }
        size_t start = 0;
        while (start <= selectors.size()) {
            size_t comma = selectors.find(',', start);
            String one = trim(selectors.substr(start, comma == String::npos ? String::npos : comma - start));
            StyleRule rule;
            // A rule is dropped when its selector is empty or any compound fails to parse; for "a,
            // , b" only a and b survive.
            bool ok = !one.empty();
            size_t j = 0;
            while (ok && j < one.size()) {
                while (j < one.size() && std::isspace(static_cast<unsigned char>(one[j]))) j++;
                size_t k = j;
                while (k < one.size() && !std::isspace(static_cast<unsigned char>(one[k]))) k++;
                if (k == j) break;
                SimpleSelector s;
                ok = parseCompound(one.substr(j, k - j), s);
                // Adds 100 per id, 10 per class or pseudo-class and 1 per tag: "#menu .item:hover"
                // scores 120 and "div span" scores 2.
                rule.specificity += (s.id.empty() ? 0 : 100) + int(10 * (s.classes.size() + s.pseudo.size())) +
                                    (s.tag.empty() ? 0 : 1);
                rule.chain.push_back(std::move(s));
                j = k;
            }
            if (ok && !rule.chain.empty()) {
                // The position among all rules in the sheet at insertion, so rules from later
                // blocks or later calls order after earlier ones.
                rule.order = sheet.rules.size();
                rule.declarations = known;
                sheet.rules.push_back(std::move(rule));
            }
            if (comma == String::npos) break;
            start = comma + 1;
        }
        i = close + 1;
    }
    // Ascending, so among rules matching one element a later entry has higher specificity, or
    // equal specificity and a later position; each call resorts the whole vector, earlier sheets'
    // rules included.
    std::stable_sort(sheet.rules.begin(), sheet.rules.end(), [](const StyleRule &a, const StyleRule &b) {
        return a.specificity != b.specificity ? a.specificity < b.specificity : a.order < b.order;
    });
}

// Works right to left: the last compound must match the element, then each earlier compound is
// sought among ancestors above the previous match. For "menu item label", the element must be a
// label with an item ancestor that itself has a menu ancestor. The chain must not be empty, and
// ParseStyleSheet never stores an empty one.
bool Matches(const StyleRule &rule, const Element &element) {
    if (!compoundMatches(rule.chain.back(), element)) return false;
    const Element *ancestor = element.GetParentNode();
    // i-- > 0 visits size-2 down to 0, so a one-compound rule skips the loop.
    for (size_t i = rule.chain.size() - 1; i-- > 0;) {
        while (ancestor && !compoundMatches(rule.chain[i], *ancestor)) ancestor = ancestor->GetParentNode();
        if (!ancestor) return false;
        // Steps past the matched ancestor so the next compound must sit strictly above it.
        ancestor = ancestor->GetParentNode();
    }
    return true;
}

} // namespace Rml::detail
