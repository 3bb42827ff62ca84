// The line splitter and the wire format's pure parts: a table of byte
// streams, each fed in the reads given, against the lines that come out.
#include "kvlib/tcp/line_splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvlib/tcp/wire.hpp"

namespace {

using kv::tcp::LineSplitter;
using namespace std::string_literals;

// Collects what take() gives until it returns no value. An empty line is a value holding "", so it
// is collected and does not end the loop; an unfinished tail stays in the splitter for the next
// feed.
std::vector<std::string> drain(LineSplitter& s) {
    std::vector<std::string> lines;
    while (auto l = s.take()) lines.push_back(*l);
    return lines;
}

TEST(LineSplitter, TableOfReads) {
    const std::string big(LineSplitter::kMaxLine, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> lines;
        // A CR at the end of a read counts here, since the next byte decides whether it ends the
        // line: "abc\r" gives no line and leaves 4.
        std::size_t left;  // bytes still buffered afterwards
    } cases[] = {
        {"one line", {"abc\r\n"}, {"abc"}, 0},
        {"two in one read", {"a\r\nb\r\n"}, {"a", "b"}, 0},
        {"CR LF across reads", {"abc\r", "\ndef\r\n"}, {"abc", "def"}, 0},
        {"line across three reads", {"ab", "c", "d\r\n"}, {"abcd"}, 0},
        {"lone LF is text", {"a\nb\r\n"}, {"a\nb"}, 0},
        {"lone CR is text", {"a\rb\r\n"}, {"a\rb"}, 0},
        {"CR CR LF keeps one CR", {"a\r\r\n"}, {"a\r"}, 0},
        {"empty line", {"\r\n"}, {""}, 0},
        {"NUL bytes are text", {"a\0b\r\n"s}, {"a\0b"s}, 0},
        {"binary bytes", {"\xff\xfe\x01\r\n"}, {"\xff\xfe\x01"}, 0},
        {"incomplete stays buffered", {"abc\r\nde"}, {"abc"}, 2},
        {"a trailing CR waits for its LF", {"abc\r"}, {}, 4},
        {"exactly the limit", {big + "\r\n"}, {big}, 0},
        {"one over the limit is cut", {big + "y\r\n"}, {big, "y"}, 0},
        {"limit, CR at the cut, LF after", {big.substr(1) + "\r\n"}, {big.substr(1)}, 0},
        {"endless line is cut into pieces", {big, big, big.substr(0, 10)}, {big, big}, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineSplitter s;
        std::vector<std::string> got;
        for (const auto& r : c.reads) {
            s.feed(r);
            // Draining after each read adds to one list, so the table fixes the order of the lines
            // but not which read released them.
            for (auto& l : drain(s)) got.push_back(l);
        }
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(s.buffered(), c.left);
    }
}

// A reader that stops reading while a complete line is waiting holds at
// most the limit and one read, however long the line.
TEST(LineSplitter, RoomBoundsWhatIsHeld) {
    LineSplitter s;
    std::size_t most = 0;
    for (int i = 0; i < 100; ++i) {
        // The bytes hold no CR LF, so a line can only come from the cut at the limit. While one
        // waits nothing is fed, and room() caps each read.
        if (!s.has_line()) s.feed(std::string(std::min<std::size_t>(s.room(), 5000), 'z'));
        most = std::max(most, s.buffered());
        // Taking on every third pass only leaves a cut piece waiting over several passes, which is
        // when the reader must hold back.
        if (i % 3 == 0) s.take();
    }
    EXPECT_LE(most, LineSplitter::kMaxLine + 2);
}

TEST(Wire, HandshakeAnswerAndLineKinds) {
    kv::tcp::HandshakeReader r;
    LineSplitter s;
    s.feed(kv::tcp::handshake_text({" S1 ", "Slave", "000"}));
    ASSERT_TRUE(r.read(s));
    EXPECT_EQ(r.peer.name, " S1 ");  // untrimmed
    EXPECT_EQ(r.peer.type, "Slave");
    EXPECT_EQ(r.peer.eigenvalue, "000");

    kv::tcp::HandshakeReader partial;
    LineSplitter t;
    t.feed("only\r\ntwo\r\nthr");
    // The reader keeps its two finished lines between calls while "thr" stays in the splitter, so
    // the next read must use the same pair; "ee" then completes "three".
    EXPECT_FALSE(partial.read(t));
    EXPECT_EQ(partial.lines, 2);
    t.feed("ee\r\n");
    EXPECT_TRUE(partial.read(t));
    EXPECT_EQ(partial.peer.eigenvalue, "three");

    // Case and surrounding blanks do not matter, but the rest must match whole: one added "!"
    // means not accepted.
    struct {
        const char* line;
        bool accepts;
    } answers[] = {{"Connection Accepted", true},
                   {"  connection accepted ", true},
                   {"Connection Refused", false},
                   {"", false},
                   {"Connection Accepted!", false}};
    for (const auto& a : answers) EXPECT_EQ(kv::tcp::answer_accepts(a.line), a.accepts) << a.line;

    // The "-" stands for no veto at all, which keeps a bare marker, a veto with an empty name,
    // apart from a data line.
    EXPECT_EQ(kv::tcp::veto_name("[(*VETOSYS*)]STOP").value_or("-"), "STOP");
    EXPECT_EQ(kv::tcp::veto_name("[(*vetosys*)] x").value_or("-"), " x");
    EXPECT_EQ(kv::tcp::veto_name("[(*VETOSYS*)]").value_or("-"), "");
    EXPECT_FALSE(kv::tcp::veto_name("[(*VETOSYS*"));
    EXPECT_FALSE(kv::tcp::veto_name("data [(*VETOSYS*)]"));
    EXPECT_TRUE(kv::tcp::blank_line("   "));
    EXPECT_TRUE(kv::tcp::blank_line(""));
    EXPECT_FALSE(kv::tcp::blank_line(" . "));
    EXPECT_EQ(kv::tcp::veto_line("V"), "[(*VETOSYS*)]V\r\n");
    EXPECT_EQ(kv::tcp::data_line("d"), "d\r\n");
}

}  // namespace
