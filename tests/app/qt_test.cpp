// The counter in real Qt windows, on the offscreen platform: the window as
// designed, counting on the real timer, Pause, the close question answered
// both ways, the Sorry and About boxes, and the title-bar close box. Dialogs
// are answered as a user would: by finding the active modal box and clicking
// its button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "kvlib/core/ending.hpp"
#include "kvlib/core/errors.hpp"
#include "tests/app/support.hpp"
#include "toolkit/qt/qt_toolkit.hpp"

namespace {

using kv::toolkit::QtToolkit;

// Each test gets a fresh QtToolkit and an exit hook that records the code instead of ending the
// process. A test calls run with a function that plays the user inside the message loop; exit_code
// is checked after run returns, because the exit comes only once the loop is left.
class QtVelmora : public ::testing::Test {
  protected:
    void SetUp() override {
        auto t = std::make_unique<QtToolkit>();
        // Taken before the move below empties t; the installed toolkit owns the object, so tk is
        // only good until TearDown installs null.
        tk = t.get();
        kv::core::set_program_exit([this](int code) { exit_code = code; });
        kv::toolkit::set_toolkit(std::move(t));
    }
    void TearDown() override {
        // The exit hook holds this fixture's address, so it has to be cleared before the fixture
        // is destroyed.
        kv::core::set_program_exit({});
        kv::core::set_error_hook({});
        kv::toolkit::set_toolkit(nullptr);
    }

    // Runs the program; `user` runs inside its message loop. If the program
    // is still running afterwards, the loop is left so that the test ends.
    void run(std::function<void()> user) {
        // Registered before run_program, which does not return until the loop has been left.
        tk->on_loop_start([this, user] {
            user();
            // This leaves the event loop without calling the exit hook, so exit_code stays empty
            // for a program that was merely stopped by the test.
            if (!tk->ending()) QCoreApplication::exit(0);
        });
        kv::apptest::run_program();
    }

    QMainWindow* window() { return tk->window_widget("win1"); }
    template <class W>
    W* control(const char* name) {
        // The cast gives null when the control is not of class W, so name and class must match.
        return qobject_cast<W*>(tk->control_widget("win1", name));
    }
    QString display() { return control<QLineEdit>("text1")->text(); }
    void click(const char* button) {
        QTest::mouseClick(tk->control_widget("win1", button), Qt::LeftButton);
    }
    void type(const char* box, const char* text) {
        auto* edit = control<QLineEdit>(box);
        // Selecting and deleting first makes the text replace the old one; with an empty text the
        // box is simply left empty.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    QAction* menu_item(const char* caption) {
        // Looks one level deep, in the menus of the menu bar, and compares the caption exactly;
        // null when no item has it.
        for (QAction* top : window()->menuBar()->actions())
            if (top->menu())
                for (QAction* a : top->menu()->actions())
                    if (a->text() == caption) return a;
        return nullptr;
    }

    // The next modal box, whenever it opens: `check` looks at it, then its
    // `button` is clicked. `seen` tells afterwards whether one came.
    void answer(QMessageBox::StandardButton button, std::function<void(QMessageBox&)> check,
                int waited_ms = 0) {
        // Arm this before the click that opens the box: that click returns only after the box is
        // closed, and the timer fires in the box's own event loop.
        QTimer::singleShot(10, [this, button, check, waited_ms] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                // Looks again every 10 ms, carrying the time waited along: 0, 10, 20 and so on.
                // The look at 5000 is the last; after it nothing is clicked and seen stays false.
                if (waited_ms < 5000) answer(button, check, waited_ms + 10);
                return;
            }
            seen = true;
            check(*box);
            QAbstractButton* b = box->button(button);
            ASSERT_NE(b, nullptr);
            QTest::mouseClick(b, Qt::LeftButton);
        });
    }

    QtToolkit* tk = nullptr;
    // Empty until the exit hook is called, which tells a program that never ended from one that
    // ended with 0.
    std::optional<int> exit_code;
    // Not reset by answer, so it speaks for one box per test.
    bool seen = false;
};

TEST_F(QtVelmora, TheWindowIsAsDesigned) {
    run([&] {
        QMainWindow* w = window();
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->windowTitle(), "Velmora");
        EXPECT_EQ(w->size(), QSize(264, 288));
        EXPECT_EQ(w->minimumSize(), w->maximumSize());  // not resizable
        EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_EQ(w->palette().color(QPalette::Window), QColor(236, 233, 216));
        EXPECT_FALSE(w->windowIcon().isNull());
        const QRect screen = w->screen()->availableGeometry();
        // One pixel of tolerance, because the centre of a rectangle is rounded to whole pixels.
        EXPECT_NEAR(w->frameGeometry().center().x(), screen.center().x(), 1);
        EXPECT_NEAR(w->frameGeometry().center().y(), screen.center().y(), 1);

        // The controls sit in the client area below the menu bar.
        QWidget* client = tk->client_area("win1");
        // The bottom of a QRect is its last row, not the one after: a menu bar at 0 with height 22
        // has bottom 21, and a client area right below it has top 22.
        EXPECT_GE(client->geometry().top(), w->menuBar()->geometry().bottom());
        // Each rectangle is x, y, width, height relative to the parent widget, which is why the
        // parent is checked before the geometry.
        struct Place {
            const char* name;
            QRect where;
        } places[] = {
            {"text1", {30, 14, 210, 30}},  {"text2", {60, 63, 70, 30}},
            {"text3", {170, 63, 70, 30}},  {"btn1", {28, 151, 100, 30}},
            {"btn2", {140, 150, 100, 30}}, {"btn3", {30, 108, 210, 30}},
            {"btn4", {139, 197, 100, 30}}, {"lbl1", {29, 66, 40, 20}},
            {"lbl2", {131, 70, 40, 20}},
        };
        for (const auto& p : places) {
            QWidget* c = tk->control_widget("win1", p.name);
            ASSERT_NE(c, nullptr) << p.name;
            EXPECT_EQ(c->parentWidget(), client) << p.name;
            EXPECT_EQ(c->geometry(), p.where) << p.name;
            EXPECT_TRUE(c->isVisible()) << p.name;
            // "Arial" 9 through a font with its metrics.
            const QString family = QFontInfo(c->font()).family();
            // QFontInfo tells the family really used after substitution, while font() below gives
            // the size that was asked for.
            EXPECT_TRUE(family == "Liberation Sans" || family == "Arial")
                << p.name << ": " << family.toStdString();
            EXPECT_EQ(c->font().pointSize(), 9) << p.name;
        }
        EXPECT_EQ(control<QAbstractButton>("btn3")->text(), "Start");
        EXPECT_EQ(control<QLabel>("lbl2")->text(), "Speed");

        // Ready: the display empty and disabled, From 1, Speed 500, no timer.
        EXPECT_EQ(display(), "");
        EXPECT_FALSE(control<QLineEdit>("text1")->isEnabled());
        EXPECT_EQ(control<QLineEdit>("text1")->maxLength(), 255);
        EXPECT_EQ(control<QLineEdit>("text2")->text(), "1");
        EXPECT_EQ(control<QLineEdit>("text3")->text(), "500");
        EXPECT_FALSE(tk->timer("win1", "Timer1")->isActive());

        ASSERT_NE(menu_item("About"), nullptr);
        ASSERT_NE(menu_item("Exit"), nullptr);
        EXPECT_EQ(w->menuBar()->actions().at(0)->text(), "File");
    });
    EXPECT_FALSE(exit_code.has_value());
}

TEST_F(QtVelmora, StartCountsOnTheTimerAndPauseStopsIt) {
    run([&] {
        type("text2", "7");
        type("text3", "20");
        click("btn3");
        EXPECT_EQ(display(), "7");
        EXPECT_EQ(tk->timer("win1", "Timer1")->interval(), 20);
        // From 7 to 12 takes five ticks of 20 ms, about 100 ms; the 3000 ms limit leaves room for
        // a slow machine.
        EXPECT_TRUE(QTest::qWaitFor([&] { return display().toInt() >= 12; }, 3000))
            << display().toStdString();
        click("btn1");
        const QString paused = display();
        // Ten intervals of 20 ms, long enough for a timer still running to change the display.
        QTest::qWait(200);
        EXPECT_EQ(display(), paused);
        EXPECT_FALSE(tk->timer("win1", "Timer1")->isActive());
    });
}

TEST_F(QtVelmora, CloseAnsweredYesEndsTheProgramWithExitCodeZero) {
    run([&] {
        click("btn3");
        answer(QMessageBox::Yes, [&](QMessageBox& box) {
            EXPECT_EQ(box.windowTitle(), "Close Application");
            EXPECT_EQ(box.text(), "Are You Sure");
            EXPECT_EQ(box.icon(), QMessageBox::Question);
            EXPECT_EQ(box.standardButtons(), QMessageBox::Yes | QMessageBox::No);
            EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
            EXPECT_EQ(box.windowModality(), Qt::ApplicationModal);
            // The timer stops while the question is open.
            EXPECT_FALSE(tk->timer("win1", "Timer1")->isActive());
        });
        click("btn4");
        EXPECT_TRUE(seen);
        EXPECT_TRUE(tk->ending());
        EXPECT_FALSE(window()->isVisible());
    });
    // An empty optional is not equal to 0, so this also fails when the exit hook was never called.
    EXPECT_EQ(exit_code, 0);
}

TEST_F(QtVelmora, CloseAnsweredNoGoesOnCounting) {
    run([&] {
        type("text3", "20");
        click("btn3");
        click("btn1");  // paused first: No starts the counter all the same
        // Read while the counter is paused, so no tick can move it before the question is
        // answered.
        const int before = display().toInt();
        answer(QMessageBox::No, [](QMessageBox&) {});
        click("btn4");
        EXPECT_TRUE(seen);
        EXPECT_TRUE(tk->timer("win1", "Timer1")->isActive());
        EXPECT_TRUE(QTest::qWaitFor([&] { return display().toInt() >= before + 3; }, 3000));
    });
    EXPECT_FALSE(exit_code.has_value());
}

TEST_F(QtVelmora, FileExitAsksTheSameQuestion) {
    run([&] {
        answer(QMessageBox::Yes, [](QMessageBox& box) { EXPECT_EQ(box.text(), "Are You Sure"); });
        menu_item("Exit")->trigger();
        EXPECT_TRUE(seen);
    });
    EXPECT_EQ(exit_code, 0);
}

TEST_F(QtVelmora, TheAboutBoxShowsItsTitleAndText) {
    run([&] {
        answer(QMessageBox::Ok, [](QMessageBox& box) {
            EXPECT_EQ(box.windowTitle(), "Velmora By Kelvane");
            EXPECT_EQ(box.text(), "Velmora By Kelvane Designed Using Zelbrin 1.8 (smart)");
            EXPECT_FALSE(box.iconPixmap().isNull());
        });
        menu_item("About")->trigger();
        EXPECT_TRUE(seen);
        EXPECT_FALSE(tk->ending());
    });
}

TEST_F(QtVelmora, AnEmptySpeedShowsTheSorryBox) {
    run([&] {
        type("text3", "");
        answer(QMessageBox::Ok, [](QMessageBox& box) {
            EXPECT_EQ(box.windowTitle(), "Sorry");
            EXPECT_EQ(box.text(), "You Must Determine The Speed In Speed Text");
            EXPECT_EQ(box.icon(), QMessageBox::NoIcon);
            EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
        });
        click("btn3");
        EXPECT_TRUE(seen);
        // The refused start puts the default speed back in the box and leaves the display empty.
        EXPECT_EQ(control<QLineEdit>("text3")->text(), "500");
        EXPECT_FALSE(tk->timer("win1", "Timer1")->isActive());
        EXPECT_EQ(display(), "");
    });
}

TEST_F(QtVelmora, TheTitleBarCloseBoxEndsWithoutAQuestion) {
    run([&] {
        click("btn3");
        // No answer is armed here, since closing this way must not open a box.
        window()->close();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(tk->ending());
    });
    EXPECT_EQ(exit_code, 0);
}

// The release ends the program through core's one ending, once out of the
// event loop: the widgets are gone when the clean-up steps run, and each
// runs once.
TEST_F(QtVelmora, ReleasingTheMainWindowRunsEachCleanUpStepOnceAfterTheLoop) {
    int runs = 0;
    bool widgets_gone = false;
    // The step refers to locals of this test, so it must have run by the time run returns, which
    // the count of 1 below confirms.
    kv::core::add_cleanup("test step", [&] {
        ++runs;
        widgets_gone = window() == nullptr;
    });
    run([&] {
        click("btn3");
        window()->close();
        EXPECT_EQ(runs, 0);  // still inside the loop
    });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(widgets_gone);
    EXPECT_EQ(exit_code, 0);
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication is constructed, which picks the platform then; a value already
    // set is kept, so the tests can also run on another platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
