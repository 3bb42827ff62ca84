// The terminal backend's parts without a terminal: keys and mouse reports
// decoded from their bytes, the grid written as differences, and input
// tested against the record of where the window was drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvlib/core/eval.hpp"
#include "toolkit/headless/headless_toolkit.hpp"
#include "toolkit/terminal/input.hpp"
#include "toolkit/terminal/keys.hpp"
#include "toolkit/terminal/screen.hpp"

namespace {

using namespace kv::toolkit;
using namespace kv::toolkit::terminal;

TEST(TerminalKeys, OneKeyEndsWhereItsBytesDo) {
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t length;  // 0: not complete yet
    } cases[] = {
        {"a letter", "ab", 1},
        {"a lone Esc, for now", "\x1b", 0},
        {"an arrow", "\x1b[Dx", 3},
        {"an arrow of the other form", "\x1bOA", 3},
        {"half of that", "\x1bO", 0},
        {"Delete", "\x1b[3~", 4},
        {"Alt and a key",
         "\x1b"
         "f",
         2},
        {"a mouse report", "\x1b[<0;12;5Mx", 10},
        {"half a mouse report", "\x1b[<0;12", 0},
        {"a two-byte character", "\xc3\xa9!", 2},
        {"half of it", "\xc3", 0},
        {"a four-byte character", "\xf0\x9f\x99\x82", 4},
    };
    for (const auto& c : cases) EXPECT_EQ(keys::key_length(c.bytes), c.length) << c.name;
}

TEST(TerminalKeys, OnlyAPlainPressIsAClick) {
    struct Case {
        const char* report;
        bool press;
        int row, col;
    } cases[] = {
        {"\x1b[<0;12;5M", true, 4, 11},   // 1-based on the wire
        {"\x1b[<4;1;1M", true, 0, 0},     // with Shift held
        {"\x1b[<0;12;5m", false, 0, 0},   // the release
        {"\x1b[<32;12;5M", false, 0, 0},  // a drag
        {"\x1b[<64;12;5M", false, 0, 0},  // the wheel
        {"\x1b[<2;12;5M", false, 0, 0},   // the right button
        {"\x1b[<0;12M", false, 0, 0},     // cut short
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(keys::is_mouse_report(c.report)) << c.report + 1;
        const auto press = keys::mouse_press(c.report);
        EXPECT_EQ(press.has_value(), c.press) << c.report + 1;
        if (press && c.press) {
            EXPECT_EQ(press->row, c.row) << c.report + 1;
            EXPECT_EQ(press->col, c.col) << c.report + 1;
        }
    }
    EXPECT_FALSE(keys::is_mouse_report("\x1b[A"));
}

TEST(TerminalScreen, OnlyTheCellsThatDifferAreWritten) {
    Screen shown(3, 10), next(3, 10);
    next.put_text(1, 2, "42", Plain);
    const std::string first = next.changes_from(shown);
    EXPECT_EQ(first, "\x1b[2;3H\x1b[0m42");
    EXPECT_EQ(next.changes_from(shown), "");  // the terminal shows it already
    Screen later(3, 10);
    later.put_text(1, 2, "43", Plain);
    EXPECT_EQ(later.changes_from(shown), "\x1b[2;4H\x1b[0m3");
}

// A window needs its frame where it goes and the line of key hints under
// it: centred, only its size; at its place, the place too.
TEST(TerminalScreen, AWindowNeedsItsFrameAndTheHintLine) {
    Window w;
    w.def.width = 264, w.def.height = 288;  // 33 x 12 cells inside the frame
    w.centred = true;
    EXPECT_EQ(window_needs(w).cols, 35);
    EXPECT_EQ(window_needs(w).rows, 16);
    w.centred = false;
    w.column = 80, w.row = 48;  // 10 columns and 2 rows in
    EXPECT_EQ(window_needs(w).cols, 45);
    EXPECT_EQ(window_needs(w).rows, 18);
}

TEST(TerminalScreen, TooSmallSaysBothSizesCentredInWhatThereIs) {
    Screen s(6, 30);
    draw_too_small(s, Needed{16, 35});
    std::string all;
    for (int r = 0; r < s.rows(); ++r) {
        std::string line;
        for (int c = 0; c < s.cols(); ++c) line += s.at(r, c)->glyph[0];
        all += line + "\n";
    }
    EXPECT_NE(all.find("The terminal is 30x6; the"), std::string::npos) << all;
    EXPECT_NE(all.find("window needs 35x16 (columns x"), std::string::npos) << all;
    EXPECT_NE(all.find("larger."), std::string::npos) << all;
    // Nothing but the message: four lines of text, every other cell blank.
    int filled = 0;
    for (int r = 0; r < s.rows(); ++r)
        for (int c = 0; c < s.cols(); ++c) filled += s.at(r, c)->glyph[0] != ' ';
    EXPECT_GT(filled, 60);
    EXPECT_LT(filled, 100);
}

// A window with a button, a field and a one-item menu, drawn on a grid, and
// the input over it.
class TerminalInput : public ::testing::Test {
  protected:
    void SetUp() override {
        WindowDefinition w;
        w.name = "w";
        w.width = 264, w.height = 288;
        w.main_window = true;
        tk.define_window(w);
        ButtonDefinition b;
        b.name = "b";
        b.caption = "Go";
        b.column = 30, b.row = 108, b.width = 100, b.height = 30;
        b.click_action = count("button");
        tk.define_owner_button(b);
        TextBoxDefinition t;
        t.name = "t";
        t.column = 30, t.row = 14, t.width = 80, t.height = 30;
        t.max_length = 3;
        tk.define_text_box(t);
        tk.define_main_menu();
        tk.define_menu_popup("F");
        tk.define_menu_item("Go", count("menu item"));
        tk.end_menu_popup();
        tk.end_menu();
        tk.end_window();
        tk.activate_window({"w"}, true);
        draw();
    }
    Value count(std::string what) {
        return kv::core::make_native_callable(
            [this, what](kv::core::Args) {
                ran.push_back(what);
                return Value();
            },
            "TEST", 1);
    }
    void draw() {
        screen = Screen(24, 80);
        drawn = Drawn{};
        draw_window(screen, *tk.window("w"), input.view(), drawn);
    }
    void click(int row, int col) {
        input.click(tk.window("w"), drawn, row, col);
        draw();
    }
    void key(std::string_view k) {
        input.key(tk.window("w"), drawn, k);
        draw();
    }
    // Where a text was drawn on the grid, or {-1, -1}.
    std::pair<int, int> where(std::string_view text) {
        for (int r = 0; r < screen.rows(); ++r) {
            std::string line;
            for (int c = 0; c < screen.cols(); ++c) line += screen.at(r, c)->glyph[0];
            const auto at = line.find(text);
            if (at != std::string::npos) return {r, static_cast<int>(at)};
        }
        return {-1, -1};
    }

    HeadlessToolkit tk;
    Input input{tk};
    Screen screen;
    Drawn drawn;
    std::vector<std::string> ran;
};

TEST_F(TerminalInput, AMenuItemIsChosenOnlyWhereItWasDrawn) {
    key("\x1b"
        "f");
    ASSERT_EQ(drawn.menu_items.size(), 1u);
    const Rect item = drawn.menu_items[0];
    EXPECT_EQ(item.width, 6);  // the popup's 8 columns less its two borders
    // Every cell of the item's line beside the popup, up to where clicks
    // were once taken.
    for (int col = item.col + item.width; col < item.col + 24; ++col) {
        click(item.row, col);
        EXPECT_FALSE(input.menu_open()) << col;  // any click closes it
        key("\x1b"
            "f");
    }
    EXPECT_TRUE(ran.empty());
    click(item.row, item.col);
    EXPECT_EQ(ran, (std::vector<std::string>{"menu item"}));
}

TEST_F(TerminalInput, AButtonIsPressedAcrossItsFaceAndNoFurther) {
    const auto face = where("[    Go    ]");  // 100 pixels: 12 columns
    ASSERT_NE(face.first, -1);
    click(face.first, face.second - 1);
    click(face.first, face.second + 12);
    click(face.first + 1, face.second);
    EXPECT_TRUE(ran.empty());
    click(face.first, face.second);
    click(face.first, face.second + 11);
    EXPECT_EQ(ran, (std::vector<std::string>{"button", "button"}));
    tk.set_property("w", "b", "Enabled", Value::logical(false));
    draw();
    click(face.first, face.second + 4);
    EXPECT_EQ(ran.size(), 2u);  // a disabled button takes no click
}

TEST_F(TerminalInput, TypingFollowsTheRuleAndTheFocusGoesInReadingOrder) {
    ASSERT_TRUE(input.settle_focus(drawn));
    draw();
    EXPECT_EQ(input.view().focus, tk.control("w", "t"));  // the field stands above the button
    for (const char* k : {"a", "b", "c", "d"}) key(k);
    EXPECT_EQ(tk.control("w", "t")->text, "abc");  // at most 3
    key(keys::Backspace);
    key("\x1b[D");  // Left
    key("X");
    EXPECT_EQ(tk.control("w", "t")->text, "aXb");
    key(keys::Tab);
    EXPECT_EQ(input.view().focus, tk.control("w", "b"));
    key(keys::Enter);
    EXPECT_EQ(ran, (std::vector<std::string>{"button"}));
}

TEST_F(TerminalInput, TheCloseBoxEndsTheProgram) {
    const auto close = where("[x]");
    ASSERT_NE(close.first, -1);
    click(close.first, close.second + 3);  // beside it: nothing
    EXPECT_FALSE(tk.ended());
    click(close.first, close.second + 1);
    EXPECT_TRUE(tk.ended());
}

}  // namespace
