// The terminal backend's picture: the cell grid, the layout of a window and
// its boxes, and the record of where each was drawn (see screen.hpp).
#include "toolkit/terminal/screen.hpp"

#include <algorithm>
#include <cstring>

#include "toolkit/properties.hpp"

namespace kv::toolkit::terminal {

namespace {

const char* const kAttrEscape[] = {"\x1b[0m",       "\x1b[0;1m",     "\x1b[0;7m",
                                   "\x1b[0;30;47m", "\x1b[0;90;47m", "\x1b[0;2m"};

// The frame of a window: its client area in cells, a border around it and
// the menu line under the title; centred on the grid (with the key hints'
// line under it) once "Center" was asked for, else at its pixel place.
Rect window_frame(const Screen& s, const Window& w) {
    const int width = w.def.width / kCellWidth + 2, height = w.def.height / kCellHeight + 3;
    if (w.centred)
        return Rect{std::max(0, (s.rows() - height - 1) / 2), std::max(0, (s.cols() - width) / 2),
                    width, height};
    return Rect{std::max(0, w.row / kCellHeight), std::max(0, w.column / kCellWidth), width,
                height};
}

// Where a control goes: its row at the middle of its height, its width cut
// to the client area.
Rect control_place(const Rect& frame, const Window& w, const Control& c) {
    const int client_cols = w.def.width / kCellWidth;
    Rect p;
    p.row = frame.row + 2 + (c.row + c.height / 2) / kCellHeight;
    p.col = frame.col + 1 + c.column / kCellWidth;
    p.width = std::max(1, std::min(c.width / kCellWidth, client_cols - c.column / kCellWidth));
    return p;
}

std::size_t cursor_of(const View& view, const Control& c) {
    if (!view.cursors) return 0;
    auto it = view.cursors->find(&c);
    return it == view.cursors->end() ? 0 : it->second;
}

// A button's face: "[ Caption ]" centred in its width.
std::string button_face(const Control& c, int width) {
    const std::string caption = c.text.substr(0, static_cast<std::size_t>(std::max(0, width - 4)));
    const int pad = std::max(0, width - 2 - static_cast<int>(caption.size()));
    return "[" + std::string(static_cast<std::size_t>(pad / 2), ' ') + caption +
           std::string(static_cast<std::size_t>(pad - pad / 2), ' ') + "]";
}

// A field: the text inside a blank cell at either end, scrolled so that the
// insertion point (focused) or the end of the text (not focused) shows; a
// numeric field not being edited stands right-aligned.
void draw_field(Screen& s, const Rect& p, const Control& c, bool focused, const View& view,
                Drawn& drawn) {
    const std::size_t width = static_cast<std::size_t>(std::max(1, p.width - 2));
    const std::size_t at_char = std::min(cursor_of(view, c), c.text.size());
    std::size_t scroll = 0;
    if (focused && at_char >= width) scroll = at_char - width + 1;
    if (!focused && c.text.size() > width) scroll = c.text.size() - width;
    std::string shown = c.text.substr(std::min(scroll, c.text.size()), width);
    if (c.numeric && !focused) shown = std::string(width - shown.size(), ' ') + shown;
    const int attr = c.enabled ? Field : FieldDisabled;
    s.put_text(p.row, p.col, "", attr, p.width);
    s.put_text(p.row, p.col + 1, shown, attr, static_cast<int>(width));
    if (focused) {
        drawn.cursor_row = p.row;
        drawn.cursor_col = p.col + 1 + static_cast<int>(at_char - scroll);
    }
}

// The first popup, open under its caption: a frame as wide as its longest
// item needs (8 at least), an item a line.
void draw_popup(Screen& s, const Rect& frame, const MenuPopup& popup, int chosen, Drawn& drawn) {
    int width = 8;
    for (const auto& i : popup.items)
        width = std::max(width, static_cast<int>(i.caption.size()) + 4);
    const Rect outline{frame.row + 2, frame.col + 2, width,
                       static_cast<int>(popup.items.size()) + 2};
    s.put_frame(outline, "");
    for (std::size_t i = 0; i < popup.items.size(); ++i) {
        const Rect line{outline.row + 1 + static_cast<int>(i), outline.col + 1, width - 2};
        s.put_text(line.row, line.col, " " + popup.items[i].caption,
                   static_cast<int>(i) == chosen ? Reverse : Plain, line.width);
        drawn.menu_items.push_back(line);
    }
}

}  // namespace

Cell Cell::of(std::string_view g, int attr) {
    Cell c;
    c.glyph = {0, 0, 0, 0};
    std::copy_n(g.begin(), std::min<std::size_t>(g.size(), 4), c.glyph.begin());
    c.attr = attr;
    return c;
}

Screen::Screen(int rows, int cols)
    : rows_(rows), cols_(cols), cells_(static_cast<std::size_t>(rows * cols)) {}

Cell* Screen::at(int row, int col) {
    if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return nullptr;
    return &cells_[static_cast<std::size_t>(row * cols_ + col)];
}

void Screen::put_text(int row, int col, std::string_view t, int attr, int width) {
    if (width < 0) width = static_cast<int>(t.size());
    for (int i = 0; i < width; ++i)
        if (Cell* cell = at(row, col + i))
            *cell = Cell::of(i < static_cast<int>(t.size()) ? t.substr(i, 1) : " ", attr);
}

void Screen::put_frame(const Rect& r, std::string_view title) {
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            Cell* cell = at(r.row + y, r.col + x);
            if (!cell) continue;
            const bool top = y == 0, bottom = y == r.height - 1, left = x == 0,
                       right = x == r.width - 1;
            const char* g = " ";
            if ((top || bottom) && !left && !right) g = "─";
            if ((left || right) && !top && !bottom) g = "│";
            if (top && left) g = "┌";
            if (top && right) g = "┐";
            if (bottom && left) g = "└";
            if (bottom && right) g = "┘";
            *cell = Cell::of(g, Plain);
        }
    if (title.empty()) return;
    const std::string shown = " " + std::string(title) + " ";
    put_text(r.row, r.col + std::max(1, (r.width - static_cast<int>(shown.size())) / 2), shown,
             Bold, std::min(static_cast<int>(shown.size()), r.width - 2));
}

std::string Screen::changes_from(Screen& shown) const {
    std::string out;
    int at_row = -1, at_col = -1, attr = -1;
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < cols_; ++c) {
            const Cell& want = cells_[static_cast<std::size_t>(r * cols_ + c)];
            Cell* have = shown.at(r, c);
            if (have && want == *have) continue;
            if (r != at_row || c != at_col)
                out += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H";
            if (want.attr != attr) out += kAttrEscape[want.attr], attr = want.attr;
            out.append(want.glyph.data(), strnlen(want.glyph.data(), want.glyph.size()));
            if (have) *have = want;
            at_row = r, at_col = c + 1;
        }
    return out;
}

Needed window_needs(const Window& w) {
    const Rect frame = window_frame(Screen(), w);
    return Needed{frame.row + frame.height + 1, frame.col + frame.width};
}

void draw_too_small(Screen& s, Needed needed) {
    const std::string text = "The terminal is " + std::to_string(s.cols()) + "x" +
                             std::to_string(s.rows()) + "; the window needs " +
                             std::to_string(needed.cols) + "x" + std::to_string(needed.rows) +
                             " (columns x rows). Make the terminal larger.";
    const auto lines = box_lines(text, static_cast<std::size_t>(std::max(1, s.cols())));
    const int top = std::max(0, (s.rows() - static_cast<int>(lines.size())) / 2);
    for (std::size_t i = 0; i < lines.size(); ++i)
        s.put_text(top + static_cast<int>(i),
                   std::max(0, (s.cols() - static_cast<int>(lines[i].size())) / 2), lines[i], Bold);
}

void draw_window(Screen& s, Window& w, const View& view, Drawn& drawn) {
    const Rect frame = window_frame(s, w);
    drawn.window = &w;
    s.put_frame(frame, w.def.title);
    s.put_text(frame.row + frame.height, frame.col, kKeyHints, Dim);
    if (w.def.style.system_menu) {
        drawn.close_box = Rect{frame.row, frame.col + frame.width - 5, 3};
        s.put_text(drawn.close_box.row, drawn.close_box.col, "[x]", Plain);
    }
    int at = frame.col + 2;
    for (std::size_t i = 0; i < w.menu.size(); ++i) {
        const std::string caption = " " + w.menu[i].caption + " ";
        s.put_text(frame.row + 1, at, caption, view.menu_open && i == 0 ? Reverse : Plain);
        if (i == 0) drawn.menu_caption = Rect{frame.row + 1, at, static_cast<int>(caption.size())};
        at += static_cast<int>(caption.size());
    }
    const bool input_here = !view.menu_open;
    for (auto& c : w.controls) {
        if (c.kind == kind::Timer) continue;
        const Rect p = control_place(frame, w, c);
        const bool focused = input_here && view.focus == &c;
        if (c.kind == kind::Label) {
            s.put_text(p.row, p.col, c.text, Plain,
                       std::min(p.width, static_cast<int>(c.text.size())));
        } else if (c.kind == kind::Button) {
            const std::string face = button_face(c, p.width);
            s.put_text(p.row, p.col, face, focused ? Reverse : c.enabled ? Bold : Dim);
            drawn.fields.push_back({&c, Rect{p.row, p.col, static_cast<int>(face.size())}});
        } else {
            draw_field(s, p, c, focused, view, drawn);
            drawn.fields.push_back({&c, p});
        }
    }
    if (view.menu_open && !w.menu.empty())
        draw_popup(s, frame, w.menu.front(), view.menu_item, drawn);
}

void draw_box(Screen& s, const Box& box, std::vector<Rect>* buttons) {
    const int most = std::max(10, s.cols() - 6);
    std::vector<std::string> lines;
    for (const auto& l : box.lines)
        for (auto& part : box_lines(l, static_cast<std::size_t>(most))) lines.push_back(part);
    int buttons_width = 0;
    for (const auto& b : box.buttons) buttons_width += static_cast<int>(b.size()) + 6;
    int inner = std::max(static_cast<int>(box.title.size()) + 4, buttons_width);
    for (const auto& l : lines) inner = std::max(inner, static_cast<int>(l.size()));
    inner = std::min(inner, most) + 2;
    const int width = inner + 2, height = static_cast<int>(lines.size()) + 5;
    const Rect outline{std::max(0, (s.rows() - height) / 2), std::max(0, (s.cols() - width) / 2),
                       width, height};
    s.put_frame(outline, box.title);
    for (std::size_t i = 0; i < lines.size(); ++i)
        s.put_text(outline.row + 2 + static_cast<int>(i), outline.col + 2, lines[i], Plain);
    int at = outline.col + (width - buttons_width) / 2 + 1;
    const int buttons_row = outline.row + height - 2;
    for (std::size_t i = 0; i < box.buttons.size(); ++i) {
        const std::string face = "[ " + box.buttons[i] + " ]";
        s.put_text(buttons_row, at, face, static_cast<int>(i) == box.chosen ? Reverse : Bold);
        if (buttons) buttons->push_back(Rect{buttons_row, at, static_cast<int>(face.size())});
        at += static_cast<int>(face.size()) + 2;
    }
}

std::vector<std::string> box_lines(std::string_view text, std::size_t width) {
    std::vector<std::string> out;
    std::string line;
    auto flush = [&] {
        while (line.size() > width) {
            std::size_t cut = line.rfind(' ', width);
            if (cut == std::string::npos || cut == 0) cut = width;
            out.push_back(line.substr(0, cut));
            line.erase(0, cut + (line[cut] == ' ' ? 1 : 0));
        }
        out.push_back(line);
        line.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n') {
            flush();
            continue;
        }
        line += text[i];
    }
    flush();
    while (out.size() > 1 && out.back().empty()) out.pop_back();
    return out;
}

}  // namespace kv::toolkit::terminal
