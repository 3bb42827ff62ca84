// The Qt backend's text boxes under the typing rule every backend shares: a
// user typing into a line edit gets what the model takes, the two never
// disagree. On the offscreen platform.
#include "toolkit/qt/qt_toolkit.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <memory>

#include "kvlib/core/errors.hpp"

namespace {

using namespace kv::toolkit;

// A shown window "w" with a numeric box of at most 4 characters and a plain
// one of at most 3.
class QtTyping : public ::testing::Test {
  protected:
    void SetUp() override {
        WindowDefinition w;
        w.name = "w";
        w.width = 200, w.height = 100;
        tk.define_window(w);
        TextBoxDefinition number;
        number.name = "number";
        number.numeric = true;
        number.max_length = 4;
        number.width = 80, number.height = 24;
        tk.define_text_box(number);
        TextBoxDefinition plain;
        plain.name = "plain";
        plain.max_length = 3;
        plain.row = 30, plain.width = 80, plain.height = 24;
        tk.define_text_box(plain);
        tk.end_window();
        tk.activate_window({"w"}, true);
    }

    QLineEdit* edit(const char* name) {
        return qobject_cast<QLineEdit*>(tk.control_widget("w", name));
    }
    // What the line edit shows, once checked against the model.
    std::string shown(const char* name) {
        const std::string text = edit(name)->text().toStdString();
        EXPECT_EQ(text, tk.control("w", name)->text) << name;
        return text;
    }

    QtToolkit tk;
};

TEST_F(QtTyping, ANumericBoxRefusesLettersAndAFullBoxTakesNoMoreKeys) {
    QTest::keyClicks(edit("number"), "12a34");
    EXPECT_EQ(shown("number"), "1234");
    QTest::keyClicks(edit("number"), "5");
    EXPECT_EQ(shown("number"), "1234");
    QTest::keyClick(edit("number"), Qt::Key_Home);
    QTest::keyClicks(edit("number"), "-");  // would make five characters
    EXPECT_EQ(shown("number"), "1234");
    QTest::keyClick(edit("number"), Qt::Key_Backspace);  // at the start: nothing to erase
    QTest::keyClick(edit("number"), Qt::Key_Delete);
    EXPECT_EQ(shown("number"), "234");
    QTest::keyClicks(edit("number"), "-");
    EXPECT_EQ(shown("number"), "-234");
}

TEST_F(QtTyping, APlainBoxTakesAnythingUpToItsLength) {
    QTest::keyClicks(edit("plain"), "ab-cd");
    EXPECT_EQ(shown("plain"), "ab-");
    tk.set_property("w", "plain", "Value", kv::core::Value::text("wxyz"));
    EXPECT_EQ(shown("plain"), "wxy");
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
