// The reference docs/kvrun.md stays true: every routine kvrun holds has its
// line there and every line names a routine kvrun holds; every worked
// example runs and prints what the reference shows under it.
#include "tools/kvrun/reference.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/support/files.hpp"
#include "tests/support/run_process.hpp"

namespace {

namespace fs = std::filesystem;
using kv::testing::run_process;

// Two tests hold the document against the program: one compares the names from --list with those
// from reference_routines in both directions, the other runs the scripts from reference_examples
// and compares their output. The last test gives both readers a small text with known answers, so
// that a reader which overlooks entries is caught by itself. The document is read anew at each
// call, and one that cannot be opened gives an empty string, which then fails as missing routines
// or too few examples.
std::string reference() {
    std::ifstream in(KVRUN_REFERENCE);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string joined(const std::set<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

TEST(Reference, EveryRoutineHasItsLine) {
    const auto r = run_process({KVRUN_PATH, "--list"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> registered;
    std::istringstream lines(r.out);
    // The name is what stands before the first parenthesis: "SUBSTR(text, start, count)" gives
    // "SUBSTR". A line without one is kept whole.
    for (std::string line; std::getline(lines, line);)
        registered.insert(line.substr(0, line.find('(')));
    // Stops here on an empty or cut list, which would otherwise report nearly every documented
    // routine as unknown.
    ASSERT_GT(registered.size(), 100u) << r.out;

    std::set<std::string> documented, twice;
    // The set drops a repeated name silently; the false returned by insert is the only trace of a
    // second line.
    for (const auto& e : kv::kvrun::reference_routines(reference()))
        if (!documented.insert(e.name).second) twice.insert(e.name);
    std::set<std::string> missing, unknown;
    for (const auto& n : registered)
        if (!documented.count(n)) missing.insert(n);
    for (const auto& n : documented)
        if (!registered.count(n)) unknown.insert(n);
    // The three checks do not stop the test, so one run reports every kind of mismatch.
    EXPECT_TRUE(missing.empty())
        << "routines without their line in docs/kvrun.md (add one each, in the section of "
           "their subsystem: | `NAME(arguments)` | result | what it does |): "
        << joined(missing);
    EXPECT_TRUE(unknown.empty()) << "lines of docs/kvrun.md that name no routine kvrun holds: "
                                 << joined(unknown);
    EXPECT_TRUE(twice.empty()) << "routines with more than one line in docs/kvrun.md: "
                               << joined(twice);
}

TEST(Reference, EveryExampleRunsAsShown) {
    const auto examples = kv::kvrun::reference_examples(reference());
    // Without a lower bound, a reader that found no examples would let the loop below pass without
    // running anything.
    ASSERT_GE(examples.size(), 3u);
    const kv::testing::TempDir temp_dir("kvrun_reference.");
    const fs::path dir = temp_dir.path();
    for (const auto& e : examples) {
        // Named after the example's line in the document, which gives each script a file of its
        // own in the shared directory.
        const fs::path script = dir / ("line" + std::to_string(e.line) + ".kv");
        std::ofstream(script) << e.script;
        const auto r = run_process({KVRUN_PATH, script.string()}, "", dir.string());
        EXPECT_EQ(r.status, 0) << "the example at docs/kvrun.md line " << e.line << ":\n" << r.err;
        // An example shown without output has an empty string here, so it must print nothing.
        EXPECT_EQ(r.out, e.output) << "the example at docs/kvrun.md line " << e.line;
    }
}

// The reading of the reference itself: what counts as a routine's line and
// as an example with its output.
TEST(Reference, ReadsRoutineLinesAndExamples) {
    const std::string doc =
        "| `LEN(value)` | number | x |\n"
        "| `kv_on()` | nothing | lower case is upper-cased |\n"
        "| `{|| 1}` | callable | no name: not a routine |\n"
        "| `LEN` | no parentheses: not a routine |\n"
        "- `PRINT(x)` in a list item: not a routine line\n"
        "```kv\nPRINT(1)\n```\n\n```output\n1\n```\n"
        "```kv\nx := 1\n```\n"
        "```\nnot kv\n```\n";
    const auto routines = kv::kvrun::reference_routines(doc);
    ASSERT_EQ(routines.size(), 2u);
    EXPECT_EQ(routines[0].name, "LEN");
    EXPECT_EQ(routines[0].signature, "LEN(value)");
    // The name is upper-cased from "kv_on()", which lets it match the names that --list prints.
    EXPECT_EQ(routines[1].name, "KV_ON");
    const auto examples = kv::kvrun::reference_examples(doc);
    // The fence without the kv tag is not counted as an example.
    ASSERT_EQ(examples.size(), 2u);
    EXPECT_EQ(examples[0].script, "PRINT(1)\n");
    EXPECT_EQ(examples[0].output, "1\n");
    EXPECT_EQ(examples[1].script, "x := 1\n");
    // The plain fence that follows this script must not be taken for its output.
    EXPECT_EQ(examples[1].output, "");
}

}  // namespace
