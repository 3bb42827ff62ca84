// The terminal backend's picture: a grid of cells drawn from the control
// model and written to the terminal as the differences from what it already
// shows, the layout that places a window, its menu, its controls and the
// message boxes on the grid, and the record of where each was drawn, which
// the mouse is tested against and the focus order is read from.
//
// A window is a frame with its title in the top border, a close box "[x]"
// at its right, the menu line under it and the client area below; controls
// sit at their pixel places scaled to cells (kCellWidth pixels a column,
// kCellHeight a row: one text line per control). Text boxes are fields on a
// light background, buttons "[ Caption ]", labels plain text. Message boxes
// are centred frames over the window. The keys are hinted on the line under
// the window; a terminal too small for window and hints shows only how large
// it is and how large it must be.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/toolkit.hpp"

namespace kv::toolkit::terminal {

// Pixels a cell stands for.
inline constexpr int kCellWidth = 8, kCellHeight = 24;

// Cell attributes.
enum Attr { Plain, Bold, Reverse, Field, FieldDisabled, Dim };

struct Cell {
    std::array<char, 4> glyph{' ', 0, 0, 0};  // one character, UTF-8
    int attr = Plain;
    bool operator==(const Cell&) const = default;
    static Cell of(std::string_view glyph, int attr);
};

// Cells from (row, col), `width` wide and `height` high.
struct Rect {
    int row = 0, col = 0, width = 0, height = 1;
    bool contains(int r, int c) const {
        return r >= row && r < row + height && c >= col && c < col + width;
    }
};

class Screen {
  public:
    Screen() = default;
    Screen(int rows, int cols);  // blank

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    Cell* at(int row, int col);  // nullptr off the grid

    // Writes `text` from (row, col), a byte a cell, padded with blanks to
    // `width` cells (-1: the text's own length). Cells off the grid are
    // left out.
    void put_text(int row, int col, std::string_view text, int attr, int width = -1);
    // A box-drawn frame filling `r` with blanks, `title` centred in its top
    // border.
    void put_frame(const Rect& r, std::string_view title);

    // The bytes that make a terminal showing `shown` show this grid (cells
    // only: the cursor is left where the last one was written); `shown` is
    // this grid afterwards.
    std::string changes_from(Screen& shown) const;

  private:
    int rows_ = 0, cols_ = 0;
    std::vector<Cell> cells_;
};

// An open message box.
struct Box {
    std::string title;
    std::vector<std::string> lines;
    std::vector<std::string> buttons;  // "OK", or "Yes" and "No"
    int chosen = 0;                    // the button that has the focus
    int answer = -1;                   // the button pressed, once closed
};

// What input shows on the window: the focus, each text box's insertion
// point, and the menu.
struct View {
    const Control* focus = nullptr;  // drawn as focused unless a box or the menu is open
    const std::map<const Control*, std::size_t>* cursors = nullptr;
    bool menu_open = false;
    int menu_item = 0;
};

// Where each thing was drawn, as the last drawing left it.
struct Drawn {
    const Window* window = nullptr;  // the window drawn
    Rect close_box;                  // width 0: the window has none
    Rect menu_caption;               // the first popup's caption on the menu line (width 0: none)
    std::vector<Rect> menu_items;    // the open popup's items, inside its frame
    struct Placed {
        Control* control;
        Rect at;
    };
    std::vector<Placed> fields;            // the text boxes and buttons, in definition order
    std::vector<Rect> box_buttons;         // the buttons of the innermost box
    int cursor_row = -1, cursor_col = -1;  // the text cursor the focused field wants
};

// The keys, as the line under the window shows them.
inline constexpr std::string_view kKeyHints = "Tab: move  Enter: press  F10: menu";

// The cells a window needs: its frame where it goes (centred or at its
// place) and the line of key hints under it.
struct Needed {
    int rows = 0, cols = 0;
};
Needed window_needs(const Window& w);

// Draws a window with its menu (open or not), its controls and the key
// hints under it, recording where each was drawn.
void draw_window(Screen& s, Window& w, const View& view, Drawn& drawn);
// In place of a window the terminal is too small for: how large it is and
// how large it must be, centred.
void draw_too_small(Screen& s, Needed needed);
// Draws a message box centred on the grid; `buttons` (unless nullptr)
// receives where its buttons were drawn.
void draw_box(Screen& s, const Box& box, std::vector<Rect>* buttons);

// Lines of a box text: CR LF and LF break lines, long lines wrap at blanks.
std::vector<std::string> box_lines(std::string_view text, std::size_t width);

}  // namespace kv::toolkit::terminal
