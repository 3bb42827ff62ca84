// What the keys and the mouse do to the window in the terminal (see
// input.hpp).
#include "toolkit/terminal/input.hpp"

#include <algorithm>

#include "kvlib/core/text.hpp"
#include "toolkit/properties.hpp"
#include "toolkit/terminal/keys.hpp"

namespace kv::toolkit::terminal {

namespace {
bool focusable(const Control& c) {
    return (c.kind == kind::TextBox || c.kind == kind::Button) && c.enabled;
}
}  // namespace

std::vector<Control*> Input::focus_order(const Drawn& drawn) const {
    std::vector<Drawn::Placed> found;
    for (const auto& f : drawn.fields)
        if (focusable(*f.control)) found.push_back(f);
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.at.row != b.at.row ? a.at.row < b.at.row : a.at.col < b.at.col;
    });
    std::vector<Control*> out;
    for (const auto& f : found) out.push_back(f.control);
    return out;
}

void Input::move_focus(const Drawn& drawn, int step) {
    const std::vector<Control*> order = focus_order(drawn);
    if (order.empty()) return;
    auto it = std::find(order.begin(), order.end(), focus_);
    const int at = it == order.end() ? (step > 0 ? -1 : 0) : static_cast<int>(it - order.begin());
    const int n = static_cast<int>(order.size());
    focus_ = order[static_cast<std::size_t>(((at + step) % n + n) % n)];
}

bool Input::settle_focus(const Drawn& drawn) {
    if (focus_ && focus_->enabled) return false;
    const std::vector<Control*> order = focus_order(drawn);
    Control* was = focus_;
    focus_ = order.empty() ? nullptr : order.front();
    return focus_ != was;
}

void Input::window_hidden(const Window& w) {
    for (const auto& c : w.controls)
        if (focus_ == &c) focus_ = nullptr;
}

void Input::control_changed(const Control& c) {
    if (!c.enabled && focus_ == &c) focus_ = nullptr;
    if (c.kind == kind::TextBox) cursor_[&c] = c.text.size();  // a new text: cursor at its end
}

void Input::press(Control& c) {
    if (c.enabled) tk_.run(c.action);
}

void Input::edit(Control& c, std::string_view k) {
    std::size_t& at = cursor_[&c];
    at = std::min(at, c.text.size());
    if (keys::left(k)) {
        if (at > 0) --at;
        return;
    }
    if (keys::right(k)) {
        if (at < c.text.size()) ++at;
        return;
    }
    if (keys::home(k)) {
        at = 0;
        return;
    }
    if (keys::end(k)) {
        at = c.text.size();
        return;
    }
    TextEdit change;
    if (keys::erases_before(k)) {
        if (at == 0) return;
        change = TextEdit{at - 1, 1, {}};
    } else if (k == keys::Delete) {
        if (at >= c.text.size()) return;
        change = TextEdit{at, 1, {}};
    } else if (keys::printable(k)) {
        change = TextEdit{at, 0, k};
    } else {
        return;
    }
    const std::size_t before = c.text.size();
    if (!tk_.user_typed(c, change)) return;
    // The insertion point follows what the box took in.
    at = change.at + (c.text.size() + change.erased - before);
}

void Input::open_menu(const Window& w) {
    if (w.menu.empty()) return;
    menu_open_ = true;
    menu_item_ = 0;
}

void Input::key(Window* w, const Drawn& drawn, std::string_view k) {
    if (!w) return;
    if (menu_open_) {
        menu_key(*w, k);
        return;
    }
    if (keys::opens_menu(k)) {
        open_menu(*w);
        return;
    }
    if (k == keys::Tab || k == keys::ShiftTab) {
        move_focus(drawn, k == keys::Tab ? 1 : -1);
        return;
    }
    if (!focus_ || !focus_->enabled) move_focus(drawn, 1);
    if (!focus_) return;
    if (focus_->kind == kind::Button) {
        if (keys::enter(k) || k == keys::Space) press(*focus_);
        return;
    }
    if (!keys::enter(k)) edit(*focus_, k);
}

void Input::menu_key(Window& w, std::string_view k) {
    if (w.menu.empty()) {
        menu_open_ = false;
        return;
    }
    const auto& items = w.menu.front().items;
    const int n = static_cast<int>(items.size());
    if (k == keys::Esc || keys::opens_menu(k)) {
        menu_open_ = false;
    } else if (keys::up(k) && n > 0) {
        menu_item_ = (menu_item_ + n - 1) % n;
    } else if ((keys::down(k) || k == keys::Tab) && n > 0) {
        menu_item_ = (menu_item_ + 1) % n;
    } else if ((keys::enter(k) || k == keys::Space) && menu_item_ < n) {
        menu_open_ = false;
        const Value action = items[static_cast<std::size_t>(menu_item_)].action;
        tk_.run(action);
    }
}

void Input::click(Window* w, const Drawn& drawn, int row, int col) {
    if (!w || drawn.window != w) return;  // nothing of it on the screen yet
    if (menu_open_) {
        // A click anywhere closes the menu; on an item as drawn it chooses it.
        menu_open_ = false;
        if (w->menu.empty()) return;
        const auto& items = w->menu.front().items;
        for (std::size_t i = 0; i < drawn.menu_items.size() && i < items.size(); ++i)
            if (drawn.menu_items[i].contains(row, col)) {
                const Value action = items[i].action;
                tk_.run(action);
                return;
            }
        return;
    }
    if (drawn.close_box.contains(row, col)) {
        tk_.close_box(*w);
        return;
    }
    if (drawn.menu_caption.contains(row, col)) {
        open_menu(*w);
        return;
    }
    for (const auto& f : drawn.fields) {
        Control& c = *f.control;
        if (!focusable(c) || !f.at.contains(row, col)) continue;
        focus_ = &c;
        if (c.kind == kind::Button)
            press(c);
        else
            cursor_[&c] =
                std::min(c.text.size(), static_cast<std::size_t>(std::max(0, col - f.at.col - 1)));
        return;
    }
}

void Input::box_key(Box& box, std::string_view k) {
    const int n = static_cast<int>(box.buttons.size());
    auto answer_named = [&](char initial) {
        for (int i = 0; i < n; ++i)
            if (kv::core::upper_ascii(box.buttons[static_cast<std::size_t>(i)].substr(0, 1))[0] ==
                initial)
                box.answer = i;
    };
    if (k == keys::Tab || keys::right(k))
        box.chosen = (box.chosen + 1) % n;
    else if (k == keys::ShiftTab || keys::left(k))
        box.chosen = (box.chosen + n - 1) % n;
    else if (keys::enter(k) || k == keys::Space)
        box.answer = box.chosen;
    else if (k == keys::Esc)
        box.answer = n - 1;  // No, or the only OK
    else if (k.size() == 1)
        answer_named(kv::core::upper_ascii(k)[0]);
}

void Input::box_click(Box& box, const Drawn& drawn, int row, int col) {
    for (std::size_t i = 0; i < drawn.box_buttons.size(); ++i)
        if (drawn.box_buttons[i].contains(row, col)) box.answer = static_cast<int>(i);
}

}  // namespace kv::toolkit::terminal
