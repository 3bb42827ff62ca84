// The counter window: the window resistance R_VELMORA_18SMART1, which defines
// and activates "win1", and the handlers the toolkit calls (MYINIT, MYSTART,
// COUNT, MYPAUSE, MYRESUME, MYCLOSE, ABOUTAPP). Every statement records its
// fixed line before it runs; the step map is keyed on those numbers, so they
// must not move.
#include <cstdint>
#include <optional>
#include <string>

#include "app/statements.hpp"
#include "app/velmora.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/text.hpp"
#include "toolkit/toolkit.hpp"

namespace kv::app {

namespace {

using kv::core::Args;
using kv::toolkit::Colour;
using kv::toolkit::Font;
using kv::toolkit::toolkit;

constexpr Colour kWindowBack{236, 233, 216};
constexpr Colour kWhite{255, 255, 255};
constexpr Colour kBlack{0, 0, 0};
constexpr int kDisplayMaxLength = 255;
constexpr int kTimerInterval = 500;

const char* const kSpeedMissing = "You Must Determine The Speed In Speed Text";
const char* const kFromMissing = "You Must Enter A Number In The From Text";
const char* const kFromTooLarge = "The From Number Must Have At Most 18 Digits";
const char* const kSorry = "Sorry";
const char* const kAreYouSure = "Are You Sure";
const char* const kCloseTitle = "Close Application";
const char* const kAboutTitle = "Velmora By Kelvane";
const char* const kAboutText = "Velmora By Kelvane Designed Using Zelbrin 1.8 (smart)";

Font arial(const char* name = "Arial") {
    return Font{name, 9};
}

// A window or control action: it calls the handler by name, in the frame
// "(b)R_VELMORA_18SMART1" at the line of the statement that defined it.
Value action(const char* handler, int defining_line) {
    return kv::core::make_native_callable(
        [handler](Args) { return kv::core::call_named(handler, {}); }, kWindowResistance,
        defining_line);
}

void set(const char* control, const char* property, const Value& v) {
    toolkit().set_property(kWindow, control, property, v);
}
Value get(const char* control, const char* property) {
    return toolkit().get_property(kWindow, control, property);
}

kv::toolkit::TextBoxDefinition text_box(const char* name, int column, int row, int width, Font font,
                                        bool numeric) {
    kv::toolkit::TextBoxDefinition t;
    t.name = name;
    t.column = column, t.row = row, t.width = width, t.height = 30;
    t.font = std::move(font);
    t.numeric = numeric;
    t.back = kWhite;
    t.text = kBlack;
    return t;
}

kv::toolkit::ButtonDefinition button(const char* name, int column, int row, int width,
                                     const char* caption, const char* handler, int line) {
    kv::toolkit::ButtonDefinition b;
    b.name = name;
    b.caption = caption;
    b.column = column, b.row = row, b.width = width, b.height = 30;
    b.click_action = action(handler, line);
    b.font = arial();
    return b;
}

kv::toolkit::LabelDefinition label(const char* name, int column, int row, const char* caption) {
    kv::toolkit::LabelDefinition l;
    l.name = name;
    l.caption = caption;
    l.column = column, l.row = row, l.width = 40, l.height = 20;
    l.font = arial();
    l.transparent = true;
    l.back = kWindowBack;
    l.text = kBlack;
    return l;
}

Value window_resistance(Args) {
    RoutineFrame f(kWindowResistance);
    auto& tk = toolkit();
    f.line(53);
    if (tk.is_window_defined(kWindow)) return Value();

    f.line(64);
    kv::toolkit::WindowDefinition w;
    w.name = kWindow;
    w.title = "Velmora";
    w.column = 10, w.row = 10, w.width = 264, w.height = 288;
    w.style.minimize_box = true;
    w.style.maximize_box = false;
    w.style.resizable = false;
    w.style.system_menu = true;
    w.style.title_bar = true;
    w.init_action = action("MYINIT", 64);
    w.background = kWindowBack;
    w.main_window = true;
    w.icon = kIconResource;
    tk.define_window(w);
    f.line(66);
    tk.do_method(kWindow, "Center");

    f.line(73);
    auto display = text_box(kDisplay, 30, 14, 210, arial("arial"), true);
    display.max_length = kDisplayMaxLength;
    tk.define_text_box(display);
    f.line(80);
    tk.define_text_box(text_box(kFrom, 60, 63, 70, arial(), false));
    f.line(87);
    tk.define_text_box(text_box(kSpeed, 170, 63, 70, arial(), false));
    f.line(94);
    tk.define_owner_button(button(kPause, 28, 151, 100, "Pause", "MYPAUSE", 94));
    f.line(100);
    tk.define_owner_button(button(kResume, 140, 150, 100, "Resume", "MYRESUME", 100));
    f.line(106);
    tk.define_owner_button(button(kStart, 30, 108, 210, "Start", "MYSTART", 106));
    f.line(112);
    tk.define_owner_button(button(kClose, 139, 197, 100, "Close", "MYCLOSE", 112));
    f.line(120);
    tk.define_label(label("lbl1", 29, 66, "From"));
    f.line(128);
    tk.define_label(label("lbl2", 131, 70, "Speed"));
    f.line(130);
    tk.define_timer(kv::toolkit::TimerDefinition{kTimer, kTimerInterval, action("COUNT", 130)});

    f.line(131);
    tk.define_main_menu();
    f.line(132);
    tk.define_menu_popup("File");
    f.line(133);
    tk.define_menu_item("About", action("ABOUTAPP", 133));
    f.line(134);
    tk.define_menu_item("Exit", action("MYCLOSE", 134));
    f.line(135);
    tk.end_menu_popup();
    f.line(136);
    tk.end_menu();
    f.line(137);
    tk.end_window();

    f.line(139);
    tk.activate_window({kWindow}, false);
    f.line(140);
    return Value();
}

// The counter adds one as an integer, exactly, up to the largest integer
// (19 digits). A From whose integer part has at most 18 digits is that far
// from the end that no run reaches it; a longer one would soon stop rising
// or show a number the display cannot step, so it is refused (nothing).
// The integer part is read from the text, so that no rounding of a fraction
// moves it: the numeric value of "1.9999999999999999" or of
// "99999999999999999.5" is a decimal whose integer part is one more.
std::optional<Value> countable_integer_part(const Value& from_text) {
    constexpr std::int64_t kLargest = 999'999'999'999'999'999;
    if (!from_text.is_text()) return std::nullopt;
    const std::string_view text = from_text.as_text();
    const Value whole = kv::core::text_to_number(text.substr(0, text.find('.')));
    if (!whole.is_integer() || whole.as_integer() < -kLargest || whole.as_integer() > kLargest)
        return std::nullopt;
    return whole;
}

Value myinit(Args) {
    RoutineFrame f("MYINIT");
    f.line(143);
    set(kTimer, "Enabled", variable("FALSE"));
    f.line(144);
    set(kDisplay, "Enabled", Value::logical(false));
    f.line(145);
    set(kFrom, "Value", Value::text("1"));
    f.line(146);
    set(kSpeed, "Value", Value::text("500"));
    f.line(147);
    return Value();
}

Value mystart(Args) {
    RoutineFrame f("MYSTART");
    f.line(149);
    Value speed = get(kSpeed, "Value");
    f.line(150);
    speed = all_trim(speed);
    f.line(151);
    Value max_speed = length_of(speed);
    f.line(152);
    if (max_speed.is_integer() && max_speed.as_integer() == 0) {
        f.line(153);
        toolkit().msg_box(kSpeedMissing, kSorry);
        f.line(154);
        set(kSpeed, "Value", Value::text("500"));
        f.line(155);
        set(kTimer, "Enabled", variable("FALSE"));
        f.line(156);
        return Value::integer(0);
    }
    f.line(158);
    if (max_speed.is_integer() && max_speed.as_integer() > 0) {
        f.line(159);
        Value speed_number = to_numeric(speed);
        f.line(160);
        set(kTimer, "Value", speed_number);
    }
    f.line(162);
    Value from = get(kFrom, "Value");
    f.line(163);
    from = all_trim(from);
    f.line(164);
    Value max_from = length_of(from);
    f.line(165);
    if (max_from.is_integer() && max_from.as_integer() == 0) {
        f.line(166);
        toolkit().msg_box(kFromMissing, kSorry);
        f.line(167);
        set(kTimer, "Enabled", variable("FALSE"));
        f.line(168);
        set(kFrom, "Value", Value::text("1"));
        f.line(169);
        return Value::integer(0);
    }
    f.line(171);
    if (max_from.is_integer() && max_from.as_integer() > 0) {
        f.line(172);
        Value counter = to_numeric(from);
        const std::optional<Value> whole = countable_integer_part(from);
        if (!whole) {
            // Like an empty From, at the statement that read it: the box,
            // then the timer stopped; the From stays for the user to mend.
            toolkit().msg_box(kFromTooLarge, kSorry);
            set(kTimer, "Enabled", variable("FALSE"));
            return Value::integer(0);
        }
        // The display shows the integer part of the counter.
        if (!counter.is_integer()) counter = *whole;
        f.line(173);
        set(kDisplay, "Value", counter);
        f.line(174);
        set(kTimer, "Enabled", variable("TRUE"));
    }
    f.line(176);
    return Value();
}

Value count(Args) {
    RoutineFrame f("COUNT");
    f.line(178);
    Value counter = get(kDisplay, "Value");
    f.line(179);
    counter = plus(Value::integer(1), counter);
    f.line(180);
    set(kDisplay, "Value", counter);
    f.line(181);
    return Value();
}

Value mypause(Args) {
    RoutineFrame f("MYPAUSE");
    f.line(183);
    set(kTimer, "Enabled", variable("FALSE"));
    f.line(184);
    return Value();
}

Value myresume(Args) {
    RoutineFrame f("MYRESUME");
    f.line(186);
    set(kTimer, "Enabled", variable("TRUE"));
    f.line(187);
    return Value();
}

Value myclose(Args) {
    RoutineFrame f("MYCLOSE");
    f.line(189);
    set(kTimer, "Enabled", variable("FALSE"));
    f.line(190);
    Value answer = Value::logical(toolkit().msg_yes_no(kAreYouSure, kCloseTitle, false));
    f.line(191);
    if (same_logical(answer, variable("TRUE"))) {
        f.line(192);
        toolkit().do_method(kWindow, "Release");
    } else {
        f.line(194);
        set(kTimer, "Enabled", variable("TRUE"));
    }
    f.line(196);
    return Value();
}

Value aboutapp(Args) {
    RoutineFrame f("ABOUTAPP");
    f.line(198);
    toolkit().shell_about(kAboutTitle, kAboutText);
    f.line(199);
    return Value();
}

}  // namespace

void detail::register_window_routines() {
    using kv::core::register_routine;
    register_routine(kWindowResistance, window_resistance);
    register_routine("MYINIT", myinit);
    register_routine("MYSTART", mystart);
    register_routine("COUNT", count);
    register_routine("MYPAUSE", mypause);
    register_routine("MYRESUME", myresume);
    register_routine("MYCLOSE", myclose);
    register_routine("ABOUTAPP", aboutapp);
}

}  // namespace kv::app
