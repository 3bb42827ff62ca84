// The toolkit operations as routines (see routines.hpp).
#include "toolkit/routines.hpp"

#include <climits>
#include <cmath>
#include <string>

#include "kvlib/core/routines.hpp"
#include "kvlib/core/text.hpp"
#include "toolkit/properties.hpp"
#include "toolkit/toolkit.hpp"

namespace kv::toolkit {

namespace {

using kv::core::Args;

// Registers an operation's routine under its name.
void routine(Operation op, kv::core::NativeRoutine body) {
    // The name comes from operation_name, the same source Reader uses in its reports, so a routine
    // and its error messages agree.
    kv::core::register_routine(operation_name(op), std::move(body));
}

// Reads the arguments of one operation. The first argument of the wrong kind
// is reported and turns the reader bad; the operation then does nothing and
// returns the hook's value.
class Reader {
  public:
    Reader(Operation op, Args args) : op_(op), args_(args) {}

    // Callers read all their arguments first and ask this once before acting. After a failure the
    // values read are only fillers (empty text, 0, a fallback) and must not be used.
    bool ok() const { return ok_; }
    // Meaningful only when ok() is false; until then it is an empty Value.
    Value result() const { return result_; }

    std::string text(std::size_t i, const char* what) {
        const Value& v = kv::core::arg(args_, i);
        if (!check(i, v.is_text(), "a text", what)) return {};
        return std::string(v.as_text());
    }
    // Nothing stands for the empty text (an optional caption or name).
    std::string optional_text(std::size_t i, const char* what) {
        // Only nil is replaced by the empty text; a number, say, still goes through text() and is
        // reported.
        return kv::core::arg(args_, i).is_nil() ? std::string() : text(i, what);
    }
    int number(std::size_t i, const char* what) {
        const Value& v = kv::core::arg(args_, i);
        if (!check(i, v.is_number(), "a number", what)) return 0;
        // The fraction is dropped towards zero, so 3.9 gives 3 and -3.9 gives -3. The limits are
        // compared as doubles before the cast, since casting a value outside int's range is
        // undefined: 3e9 gives INT_MAX.
        const double d = std::trunc(v.as_number());
        if (!(d > INT_MIN)) return INT_MIN;  // also NaN
        return d >= INT_MAX ? INT_MAX : static_cast<int>(d);
    }
    // The fallback replaces nil alone; a given 0 stays 0.
    int optional_number(std::size_t i, const char* what, int fallback) {
        return kv::core::arg(args_, i).is_nil() ? fallback : number(i, what);
    }
    bool logical(std::size_t i, const char* what, bool fallback) {
        const Value& v = kv::core::arg(args_, i);
        // Nil is sorted out before the check, so leaving the argument empty is no error and keeps
        // the fallback.
        if (v.is_nil()) return fallback;
        if (!check(i, v.is_logical(), "a logical", what)) return fallback;
        return v.is_true();
    }
    Value action(std::size_t i, const char* what) {
        const Value& v = kv::core::arg(args_, i);
        // Nil is accepted and means that there is no action; any other value has to be callable.
        if (!check(i, v.is_nil() || v.is_callable(), "a callable", what)) return Value();
        return v;
    }
    Colour colour(std::size_t i, const char* what, Colour fallback) {
        const Value& v = kv::core::arg(args_, i);
        if (v.is_nil()) return fallback;
        // The list needs exactly three whole numbers from 0 to 255, and its positions count from
        // 1, hence k + 1. {255, 128, 0} is taken as it stands, while {255, 128} and {255, 256, 0}
        // are reported. The loop stops at the first bad part, and n is looked at only after
        // whole_number has succeeded.
        bool good = v.is_list() && v.as_list().size() == 3;
        int parts[3] = {0, 0, 0};
        for (std::size_t k = 0; good && k < 3; ++k) {
            std::int64_t n;
            good = v.as_list().at(k + 1).whole_number(n) && n >= 0 && n <= 255;
            if (good) parts[k] = static_cast<int>(n);
        }
        if (!check(i, good, "a colour {red, green, blue} of 0 to 255", what)) return fallback;
        return Colour{parts[0], parts[1], parts[2]};
    }
    WindowStyle style(std::size_t i, const char* what) {
        WindowStyle s;
        const Value& v = kv::core::arg(args_, i);
        if (v.is_nil()) return s;
        // All five entries are checked before one is used, so a bad list leaves the default style
        // whole instead of half changed. The order is fixed: minimize box, maximize box,
        // resizable, system menu, title bar.
        bool good = v.is_list() && v.as_list().size() == 5;
        for (std::size_t k = 1; good && k <= 5; ++k) good = v.as_list().at(k).is_logical();
        if (!check(i, good, "a list of five logicals", what)) return s;
        const auto& l = v.as_list();
        s.minimize_box = l.at(1).is_true();
        s.maximize_box = l.at(2).is_true();
        s.resizable = l.at(3).is_true();
        s.system_menu = l.at(4).is_true();
        s.title_bar = l.at(5).is_true();
        return s;
    }
    // A window name or a list of them.
    std::vector<std::string> names(std::size_t i, const char* what) {
        const Value& v = kv::core::arg(args_, i);
        std::vector<std::string> out;
        // A single name becomes a list of one, so callers handle one shape only. An empty list
        // passes and gives no names. In a list such as {"A", 5, "B"} the number spoils the whole
        // argument: "A" was already collected and is cleared again below.
        bool good = v.is_text() || v.is_list();
        if (v.is_text()) out.emplace_back(v.as_text());
        if (v.is_list())
            for (const auto& item : v.as_list().items) {
                if (!item.is_text()) good = false;
                if (good) out.emplace_back(item.as_text());
            }
        if (!check(i, good, "a window name or a list of them", what)) out.clear();
        return out;
    }

  private:
    // Returns ok_, not `good`: once one argument has failed, later ones are refused without a
    // second report, even if they are right. Positions count from 0 in the code and from 1 in the
    // message, so a text at index 2 of DefineWindow reads "expects a number as argument 3
    // (column), not a text".
    bool check(std::size_t i, bool good, const char* wanted, const char* what) {
        if (ok_ && !good) {
            const Value& v = kv::core::arg(args_, i);
            result_ = toolkit_error(subcode::WrongArgument, "Argument error",
                                    std::string(operation_name(op_)) + " expects " + wanted +
                                        " as argument " + std::to_string(i + 1) + " (" + what +
                                        "), not " + kind_phrase(v));
            ok_ = false;
        }
        return ok_;
    }

    Operation op_;
    Args args_;
    // Goes from true to false at the first bad argument and is not set back, so a Reader serves a
    // single call.
    bool ok_ = true;
    // What the error hook returned, which the routine hands to its caller as its own result.
    Value result_;
};

// Takes two neighbouring arguments, the name at name_at and the size right after it, so the
// caller's next index is name_at + 2. Nil for both gives an empty name and size 0, which the Qt
// backend draws in its default font.
Font font(Reader& r, std::size_t name_at) {
    Font f;
    f.name = r.optional_text(name_at, "font name");
    f.size = r.optional_number(name_at + 1, "font size", 0);
    return f;
}

// The routines with arguments share one pattern: read everything, test ok() once, then call the
// toolkit. A call with a bad argument therefore defines nothing at all.
void register_definitions() {
    routine(Operation::IsWindowDefined, [](Args a) {
        Reader r(Operation::IsWindowDefined, a);
        std::string name = r.text(0, "window name");
        if (!r.ok()) return r.result();
        return Value::logical(toolkit().is_window_defined(name));
    });
    routine(Operation::DefineWindow, [](Args a) {
        Reader r(Operation::DefineWindow, a);
        WindowDefinition w;
        // Arguments are read in the order of their positions, so the error names the leftmost bad
        // one. A name is required and nil is reported; the title may be nil and is then empty.
        w.name = r.text(0, "name");
        w.title = r.optional_text(1, "title");
        w.column = r.number(2, "column");
        w.row = r.number(3, "row");
        w.width = r.number(4, "width");
        w.height = r.number(5, "height");
        w.style = r.style(6, "style");
        w.init_action = r.action(7, "init action");
        // The fallback is the definition's own default, read before the assignment replaces it, so
        // nil keeps that default.
        w.background = r.colour(8, "background", w.background);
        w.main_window = r.logical(9, "main window", false);
        w.icon = r.optional_text(10, "icon");
        if (!r.ok()) return r.result();
        toolkit().define_window(w);
        return Value();
    });
    routine(Operation::EndWindow, [](Args) {
        toolkit().end_window();
        return Value();
    });
    routine(Operation::DefineTextBox, [](Args a) {
        Reader r(Operation::DefineTextBox, a);
        TextBoxDefinition t;
        t.name = r.text(0, "name");
        t.column = r.number(1, "column");
        t.row = r.number(2, "row");
        t.width = r.number(3, "width");
        t.height = r.number(4, "height");
        // Uses indexes 5 and 6, which is why `numeric` follows at 7.
        t.font = font(r, 5);
        t.numeric = r.logical(7, "numeric", false);
        t.back = r.colour(8, "back colour", t.back);
        t.text = r.colour(9, "text colour", t.text);
        // Nil gives 0, which means no limit on the length.
        t.max_length = r.optional_number(10, "max length", 0);
        // The starting value must be a text even for a numeric box; a number passed here is
        // reported.
        t.value = r.optional_text(11, "value");
        if (!r.ok()) return r.result();
        toolkit().define_text_box(t);
        return Value();
    });
    routine(Operation::DefineOwnerButton, [](Args a) {
        Reader r(Operation::DefineOwnerButton, a);
        ButtonDefinition b;
        b.name = r.text(0, "name");
        b.column = r.number(1, "column");
        b.row = r.number(2, "row");
        b.caption = r.optional_text(3, "caption");
        // A button may have no click action. Caption and action come before the size here, unlike
        // the other controls, so the indexes cannot be copied from one definition to another.
        b.click_action = r.action(4, "click action");
        b.width = r.number(5, "width");
        b.height = r.number(6, "height");
        b.font = font(r, 7);
        if (!r.ok()) return r.result();
        toolkit().define_owner_button(b);
        return Value();
    });
    routine(Operation::DefineLabel, [](Args a) {
        Reader r(Operation::DefineLabel, a);
        LabelDefinition l;
        l.name = r.text(0, "name");
        l.column = r.number(1, "column");
        l.row = r.number(2, "row");
        l.caption = r.optional_text(3, "caption");
        l.width = r.number(4, "width");
        l.height = r.number(5, "height");
        // Covers indexes 6 and 7; `transparent` is next at 8.
        l.font = font(r, 6);
        l.transparent = r.logical(8, "transparent", false);
        l.back = r.colour(9, "back colour", l.back);
        l.text = r.colour(10, "text colour", l.text);
        if (!r.ok()) return r.result();
        toolkit().define_label(l);
        return Value();
    });
    routine(Operation::DefineTimer, [](Args a) {
        Reader r(Operation::DefineTimer, a);
        TimerDefinition t;
        t.name = r.text(0, "name");
        // The interval is required and loses its fraction on the way: 250.7 becomes 250.
        t.interval_ms = r.number(1, "interval");
        t.action = r.action(2, "action");
        if (!r.ok()) return r.result();
        toolkit().define_timer(t);
        return Value();
    });
}

// None of these calls says which menu or popup it belongs to, so the toolkit can place an entry
// only by the order of the calls. Only the popup and the item take arguments.
void register_menus() {
    routine(Operation::DefineMainMenu, [](Args) {
        toolkit().define_main_menu();
        return Value();
    });
    routine(Operation::DefineMenuPopup, [](Args a) {
        Reader r(Operation::DefineMenuPopup, a);
        std::string caption = r.text(0, "caption");
        if (!r.ok()) return r.result();
        toolkit().define_menu_popup(caption);
        return Value();
    });
    routine(Operation::DefineMenuItem, [](Args a) {
        Reader r(Operation::DefineMenuItem, a);
        std::string caption = r.text(0, "caption");
        // An item without an action is accepted and passed on with an empty Value.
        Value action = r.action(1, "action");
        if (!r.ok()) return r.result();
        toolkit().define_menu_item(caption, action);
        return Value();
    });
    routine(Operation::EndMenuPopup, [](Args) {
        toolkit().end_menu_popup();
        return Value();
    });
    routine(Operation::EndMenu, [](Args) {
        toolkit().end_menu();
        return Value();
    });
}

void register_window_operations() {
    routine(Operation::ActivateWindow, [](Args a) {
        Reader r(Operation::ActivateWindow, a);
        std::vector<std::string> names = r.names(0, "windows");
        bool no_wait = r.logical(1, "no wait", false);
        if (!r.ok()) return r.result();
        toolkit().activate_window(names, no_wait);
        return Value();
    });
    routine(Operation::DoMethod, [](Args a) {
        Reader r(Operation::DoMethod, a);
        std::string window = r.text(0, "window");
        std::string method = r.text(1, "method");
        if (!r.ok()) return r.result();
        toolkit().do_method(window, method);
        return Value();
    });
    routine(Operation::SetProperty, [](Args a) {
        Reader r(Operation::SetProperty, a);
        std::string window = r.text(0, "window");
        std::string control = r.text(1, "control");
        std::string property = r.text(2, "property");
        if (!r.ok()) return r.result();
        // The value is handed over unchecked, because which kinds are right depends on the control
        // and the property, and those are not known here. Just the three names are tested for
        // being texts.
        toolkit().set_property(window, control, property, kv::core::arg(a, 3));
        return Value();
    });
    routine(Operation::GetProperty, [](Args a) {
        Reader r(Operation::GetProperty, a);
        std::string window = r.text(0, "window");
        std::string control = r.text(1, "control");
        std::string property = r.text(2, "property");
        if (!r.ok()) return r.result();
        // The property's value is the routine's result, whatever its kind.
        return toolkit().get_property(window, control, property);
    });
    routine(Operation::ProcessMessages, [](Args) {
        toolkit().process_messages();
        return Value();
    });
}

void register_dialogs() {
    routine(Operation::MsgBox, [](Args a) {
        Reader r(Operation::MsgBox, a);
        std::string text = r.text(0, "text");
        std::string title = r.optional_text(1, "title");
        if (!r.ok()) return r.result();
        toolkit().msg_box(text, title);
        return Value();
    });
    routine(Operation::MsgYesNo, [](Args a) {
        Reader r(Operation::MsgYesNo, a);
        std::string text = r.text(0, "text");
        std::string title = r.optional_text(1, "title");
        bool system_modal = r.logical(2, "system modal", false);
        if (!r.ok()) return r.result();
        // The answer is a logical, but with a bad argument the caller gets the error hook's value
        // instead, which may be of another kind.
        return Value::logical(toolkit().msg_yes_no(text, title, system_modal));
    });
    routine(Operation::MsgStop, [](Args a) {
        Reader r(Operation::MsgStop, a);
        std::string text = r.text(0, "text");
        std::string title = r.optional_text(1, "title");
        bool system_modal = r.logical(2, "system modal", false);
        if (!r.ok()) return r.result();
        toolkit().msg_stop(text, title, system_modal);
        return Value();
    });
    routine(Operation::ShellAbout, [](Args a) {
        Reader r(Operation::ShellAbout, a);
        // The title comes first and the text second, the reverse of the message boxes above, and
        // both may be nil.
        std::string title = r.optional_text(0, "title");
        std::string text = r.optional_text(1, "text");
        if (!r.ok()) return r.result();
        toolkit().shell_about(title, text);
        return Value();
    });
}

void register_resources() {
    // Both find the entry in the registry of controls and hand it to the
    // backend; a key or font that was never registered is nothing to release.
    routine(Operation::ReleaseHotKey, [](Args a) {
        Reader r(Operation::ReleaseHotKey, a);
        int key = r.number(0, "key");
        // Nil modifiers count as 0. Key and modifiers must both match, so a key registered with a
        // modifier is not found by the key alone.
        int modifiers = r.optional_number(1, "modifiers", 0);
        if (!r.ok()) return r.result();
        for (const auto& e : toolkit().registry())
            if (e.kind == kind::HotKey && e.key == key && e.modifiers == modifiers) {
                // The entry is copied because releasing it may change the registry, and `e` refers
                // into that registry. Leaving the loop straight after the call avoids stepping
                // through a list that may have changed; only the first match is released.
                RegistryEntry entry = e;
                toolkit().release_hot_key(entry);
                break;
            }
        return Value();
    });
    routine(Operation::EraseFontDef, [](Args a) {
        Reader r(Operation::EraseFontDef, a);
        std::string name = r.text(0, "font name");
        if (!r.ok()) return r.result();
        for (const auto& e : toolkit().registry())
            if (e.kind == kind::Font && kv::core::equal_nocase(e.name, name)) {
                // Copied, and the loop left, for the same reason as with hot keys. The name is
                // compared without regard to letter case, so "arial" finds "Arial".
                RegistryEntry entry = e;
                toolkit().erase_font_def(entry);
                break;
            }
        return Value();
    });
}

}  // namespace

// Must run before a program calls the operations by name. Registering touches no window: toolkit()
// is called only inside the routine bodies, so the five groups do not depend on each other's
// order.
void register_toolkit_routines() {
    register_definitions();
    register_menus();
    register_window_operations();
    register_dialogs();
    register_resources();
}

}  // namespace kv::toolkit
