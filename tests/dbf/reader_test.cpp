// The read-only look at a table: it follows appends through the header's
// count, never waits for a locker nor makes a locker wait, tells a table
// made anew from the one it opened, and gives what is wrong as text.
#include "kvlib/dbf/reader.hpp"

#include <gtest/gtest.h>

#include "kvlib/dbf/table.hpp"
#include "tests/dbf/fixture.hpp"

namespace kv::dbf::testing {
namespace {

const Layout kPeople = {{"NAME", 10, 1}, {"CITY", 5, 1}};

class Reader : public TableTest {
  protected:
    void append(Table& t, const std::string& name) {
        ASSERT_TRUE(t.append_blank());
        t.assign("NAME", name);
        t.write_changes();
    }
    std::string name_of(TableReader& r, std::int64_t record) {
        std::vector<unsigned char> bytes;
        std::string error;
        EXPECT_TRUE(r.read_records(record, 1, bytes, error)) << error;
        return std::string(
            kv::core::trim_blanks(field_text(bytes, *find_field(r.header(), "NAME"))));
    }
};

TEST_F(Reader, FollowsAppendsWhileAWriterHoldsTheTableLock) {
    const std::string p = path("PEOPLE.DBF");
    ASSERT_TRUE(Table::create(p, kPeople));
    auto writer = Table::open(p);
    ASSERT_TRUE(writer);
    std::string error;
    auto reader = TableReader::open(p, error, kPeople);
    ASSERT_TRUE(reader) << error;
    std::int64_t n = -1;
    ASSERT_TRUE(reader->count(n, error));
    EXPECT_EQ(n, 0);

    // The writer keeps the table lock: the reader is not held up.
    ASSERT_TRUE(writer->lock_table());
    append(*writer, "ANNA");
    append(*writer, "BORIS");
    ASSERT_TRUE(reader->count(n, error));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(name_of(*reader, 2), "BORIS");
    // Nor does the reader hold up another locker.
    auto other = Table::open(p);
    writer->unlock();
    EXPECT_TRUE(other->lock_table());
    other->unlock();

    // Records past the file are refused with a reason, not read.
    std::vector<unsigned char> bytes;
    EXPECT_FALSE(reader->read_records(3, 1, bytes, error));
    EXPECT_NE(error.find("read error"), std::string::npos) << error;
    EXPECT_TRUE(errors.empty()) << messages();
}

TEST_F(Reader, ACountAheadOfTheFileGivesTheWholeRecordsAndAShortOneIsSeen) {
    const std::string p = path("PEOPLE.DBF");
    ASSERT_TRUE(Table::create(p, kPeople));
    {
        auto t = Table::open(p);
        for (const char* name : {"A", "B", "C"}) append(*t, name);
    }
    std::string bytes = read_file(p);
    struct Case {
        const char* name;
        unsigned char count;
        std::int64_t records, header_count, file_records;
    };
    for (const Case& c : {Case{"ahead", 9, 3, 9, 3}, Case{"short", 1, 1, 1, 3}}) {
        SCOPED_TRACE(c.name);
        bytes[4] = static_cast<char>(c.count);
        write_file(p, bytes);
        std::string error;
        auto r = TableReader::open(p, error);
        ASSERT_TRUE(r) << error;
        std::int64_t n = -1;
        ASSERT_TRUE(r->count(n, error));
        EXPECT_EQ(n, c.records);
        EXPECT_EQ(r->header_count(), c.header_count);
        EXPECT_EQ(r->file_records(), c.file_records);
    }
}

// A file cut short in place keeps its count: an unchanged count alone is
// not looked into further, but a look at the file (the directory said it
// changed) sees the records gone, and a cut into the header is an error.
TEST_F(Reader, ALookAtTheFileSeesItCutShortUnderAnUnchangedCount) {
    const std::string p = path("PEOPLE.DBF");
    ASSERT_TRUE(Table::create(p, kPeople));
    {
        auto t = Table::open(p);
        for (const char* name : {"A", "B", "C"}) append(*t, name);
    }
    std::string error;
    auto r = TableReader::open(p, error);
    ASSERT_TRUE(r) << error;
    std::int64_t n = -1;
    ASSERT_TRUE(r->count(n, error));
    ASSERT_EQ(n, 3);
    const std::uint64_t header = r->header().header_length;
    const std::uint64_t record = r->header().record_length;
    fs::resize_file(p, header + record);
    ASSERT_TRUE(r->count(n, error));
    EXPECT_EQ(n, 3);  // the one read of the count, which did not move
    ASSERT_TRUE(r->count(n, error, true));
    EXPECT_EQ(n, 1);
    EXPECT_EQ(r->header_count(), 3);
    EXPECT_EQ(r->file_records(), 1);

    fs::resize_file(p, 20);
    EXPECT_FALSE(r->count(n, error, true));
    EXPECT_EQ(error, "corrupt table (the header is truncated)");
}

TEST_F(Reader, KnowsWhenThePathNamesAnotherFile) {
    const std::string p = path("PEOPLE.DBF");
    ASSERT_TRUE(Table::create(p, kPeople));
    std::string error;
    auto r = TableReader::open(p, error);
    ASSERT_TRUE(r) << error;
    EXPECT_TRUE(r->still_at_path());
    fs::remove(p);
    EXPECT_FALSE(r->still_at_path());
    ASSERT_TRUE(Table::create(p, kPeople));  // made anew
    EXPECT_FALSE(r->still_at_path());
}

TEST_F(Reader, SaysWhatIsWrongWithATableItCannotRead) {
    const std::string p = path("PEOPLE.DBF");
    struct Case {
        const char* name;
        std::string bytes;  // empty: no file
        const char* error;
    };
    ASSERT_TRUE(Table::create(p, kPeople));
    std::string good = read_file(p);
    std::string short_record = good;
    short_record[10] = 3;
    const Case cases[] = {
        {"missing", "", "missing"},
        {"record length", short_record, "corrupt table (the record length is 3"},
        {"too short", good.substr(0, 20), "corrupt table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(p);
        if (!c.bytes.empty()) write_file(p, c.bytes);
        std::string error;
        EXPECT_FALSE(TableReader::open(p, error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    // A layout the table lacks is named too.
    write_file(p, good);
    std::string error;
    EXPECT_FALSE(TableReader::open(p, error, exchange_layout()));
    EXPECT_NE(error.find("OP_CODE"), std::string::npos) << error;
    EXPECT_TRUE(errors.empty()) << messages();
}

}  // namespace
}  // namespace kv::dbf::testing
