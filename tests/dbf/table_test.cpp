// The table layer in one process: creation, fields, delete marks, the
// corrupt tables it refuses, the counts it trusts, locks between two opens,
// and the work areas.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "kvlib/core/ending.hpp"
#include "tests/dbf/fixture.hpp"
#include "tests/support/run_process.hpp"

namespace kv::dbf::testing {
namespace {

// The numbers are the width a new table gets and the least width an existing one may have. A
// record takes 16 bytes: the delete mark, 10 and 5. The offsets in the tests below rest on that.
const Layout kPeople = {{"NAME", 10, 1}, {"CITY", 5, 1}};

class Tables : public TableTest {};

TEST_F(Tables, CreatesAWholeEmptyTableWithTheLayout) {
    const std::string p = path("KV2.DBF");
    ASSERT_TRUE(Table::create(p, exchange_layout()));
    const std::string b = read_file(p);
    // The fixed header part has 32 bytes, each of the six fields a descriptor of 32, and one end
    // mark closes them: 225 bytes. The empty table adds only the end-of-file byte.
    const std::size_t header_length = 32 + 32 * 6 + 1;
    ASSERT_EQ(b.size(), header_length + 1);
    EXPECT_EQ(b[0], 0x03);
    EXPECT_EQ(b[29], 0x03) << "language driver: Windows ANSI";
    EXPECT_EQ(read_u32(reinterpret_cast<const unsigned char*>(b.data()) + 4), 0u);
    // The two-byte lengths are stored low byte first. The casts are needed where char is signed:
    // 225 is 0xE1, which would be negative and spoil the sum.
    EXPECT_EQ(static_cast<unsigned char>(b[8]) | (static_cast<unsigned char>(b[9]) << 8),
              header_length);
    EXPECT_EQ(static_cast<unsigned char>(b[10]) | (static_cast<unsigned char>(b[11]) << 8),
              1 + 1 + 50 + 50 + 254 + 10 + 5);
    // The length 8 is given so that the comparison takes in the NUL after the seven letters of the
    // name.
    EXPECT_EQ(b.substr(32, 8), std::string("OP_CODE\0", 8));
    EXPECT_EQ(b[32 + 11], 'C');
    // The width is byte 16 of a descriptor. This is the fourth one, at 32 + 3 * 32, and 254 would
    // read as -2 from a signed char.
    EXPECT_EQ(static_cast<unsigned char>(b[32 + 3 * 32 + 16]), 254);
    EXPECT_EQ(b[header_length - 1], 0x0D);
    EXPECT_EQ(b[header_length], 0x1A);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A table that exists is used as it is, wider and further fields too.
    ASSERT_TRUE(Table::create(p, kPeople));
    // The second call succeeds although the table has neither NAME nor CITY: create does not
    // compare an existing file with the layout, and not one byte of it changes.
    EXPECT_EQ(read_file(p), b);
    EXPECT_TRUE(errors.empty()) << messages();
}

TEST_F(Tables, FieldsReadBlankPaddedTextsCutToTheirWidthBytesUnchanged) {
    const std::string p = path("PEOPLE.DBF");
    ASSERT_TRUE(open_shared(p, kPeople, true));
    struct Row {
        const char* name;
        const char* city;
        const char* name_read;
        const char* city_read;
    };
    // Shorter texts are filled with blanks on the right and longer ones cut: the 11 letters of
    // Bartholomew lose the last. Leading blanks stay, and bytes above 0x7F are neither converted
    // nor counted as more than one.
    const Row rows[] = {
        {"Ann", "Oslo", "Ann       ", "Oslo "},
        {"Bartholomew", "Amsterdam", "Bartholome", "Amste"},
        {"", "", "          ", "     "},
        {"  lead", "x  ", "  lead    ", "x    "},
        {"Z\xFC\x72ich\xE9", "\x80\xFF", "Z\xFC\x72ich\xE9   ", "\x80\xFF   "},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(append_blank());
        // Field names are found without regard to case: one is given in small letters here, the
        // other when reading back.
        ASSERT_TRUE(assign("name", r.name));
        ASSERT_TRUE(assign("CITY", r.city));
    }
    // The last record has no later move or append to write it out. Closing and opening again then
    // makes the checks below read the file and not a buffer.
    write_all();
    EXPECT_EQ(record_count(), 5);
    close_all();

    ASSERT_TRUE(open_shared(p));
    EXPECT_EQ(current_alias(), "PEOPLE");
    EXPECT_EQ(record_count(), 5);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i + 1);
        ASSERT_TRUE(go_to(static_cast<std::int64_t>(i + 1)));
        EXPECT_EQ(record_number(), static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(read("NAME"), rows[i].name_read);
        EXPECT_EQ(read("city"), rows[i].city_read);
        EXPECT_FALSE(deleted());
    }
    // Past the last record: no record, blank fields, nothing written.
    EXPECT_FALSE(go_to(9));
    // A move past the end stops one after the last record, so 9 becomes 6 in a table of five.
    EXPECT_EQ(record_number(), 6);
    EXPECT_EQ(read("NAME"), "          ");
    EXPECT_TRUE(errors.empty()) << messages();
}

TEST_F(Tables, DeleteMarksAreStoredAndOtherRecordsKeepTheirs) {
    const std::string p = path("PEOPLE.DBF");
    ASSERT_TRUE(open_shared(p, kPeople, true));
    for (const char* n : {"a", "b", "c"}) {
        append_blank();
        assign("NAME", n);
    }
    go_to(2);
    mark_deleted();
    go_to(1);  // leaving the record writes the mark
    const std::string b = read_file(p);
    // The header has 97 bytes and a record 16, so the three delete marks lie at 97, 113 and 129.
    // Only the middle one may change.
    const std::size_t first = 32 + 64 + 1;
    EXPECT_EQ(b[first], ' ');
    EXPECT_EQ(b[first + 16], '*');
    EXPECT_EQ(b[first + 32], ' ');
    EXPECT_EQ(b.back(), 0x1A);
    go_to(2);
    EXPECT_TRUE(deleted());
    EXPECT_EQ(read("NAME"), "b         ") << "a deleted record keeps its fields";
}

// Table bytes made by hand: a header for the given descriptors.
struct Descriptor {
    std::string name;
    char type;
    unsigned width;
};
// Builds the header only; the caller adds the records and the end byte. A length of -1 means the
// right one is worked out from the fields, and another value is written as given, to make a header
// that contradicts them.
std::string table_bytes(const std::vector<Descriptor>& fields, std::uint32_t count,
                        int record_length = -1, int header_length = -1) {
    const std::size_t hl = 32 + 32 * fields.size() + 1;
    std::size_t rl = 1;
    for (const auto& f : fields) rl += f.width;
    // The zero fill also ends the field names, which are copied without a terminator. A name has
    // 11 bytes before the type, and a width has a single byte, so 255 is the most it can hold.
    std::string b(hl, '\0');
    b[0] = 0x03;
    write_u32(reinterpret_cast<unsigned char*>(b.data()) + 4, count);
    const std::size_t h = header_length < 0 ? hl : static_cast<std::size_t>(header_length);
    const std::size_t r = record_length < 0 ? rl : static_cast<std::size_t>(record_length);
    b[8] = static_cast<char>(h & 0xFF), b[9] = static_cast<char>(h >> 8);
    b[10] = static_cast<char>(r & 0xFF), b[11] = static_cast<char>(r >> 8);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::memcpy(&b[32 + 32 * i], fields[i].name.data(), fields[i].name.size());
        b[32 + 32 * i + 11] = fields[i].type;
        b[32 + 32 * i + 16] = static_cast<char>(fields[i].width);
    }
    b[hl - 1] = 0x0D;
    return b;
}
// The fields must come already padded to their full widths, 15 characters for NAME and CITY, or
// the records after this one would be out of place.
std::string record(const std::string& fields, char flag = ' ') {
    return std::string(1, flag) + fields;
}

TEST_F(Tables, BadTablesAreRuntimeErrorsNamingTheFileAndTheFault) {
    const std::vector<Descriptor> people = {{"NAME", 'C', 10}, {"CITY", 'C', 5}};
    const std::string good = table_bytes(people, 1) + record("Ann       Oslo ") + "\x1A";
    struct Case {
        const char* name;
        std::string bytes;
        const char* wanted;  // in the message
        int gencode;
    };
    std::string no_end = good;
    no_end[32 + 64] = 'X';
    std::string zero_width = table_bytes({{"NAME", 'C', 0}, {"CITY", 'C', 5}}, 0);
    // A header length past the end mark: every record would be read, and
    // an append written, that many bytes off.
    const std::string one_past =
        table_bytes(people, 1, -1, 98) + " " + record("Ann       Oslo ") + "\x1A";
    const std::string block_past =
        table_bytes(people, 1, -1, 129) + std::string(32, ' ') + record("Ann       Oslo ") + "\x1A";
    const Case cases[] = {
        {"text file", "NAME,CITY\nAnn,Oslo\n", "not a dBase table (first byte 0x4E)", 30},
        {"empty file", "", "the file is empty", 30},
        {"truncated header", good.substr(0, 20), "the header is truncated", 30},
        {"header cut in the fields", good.substr(0, 70), "the header is truncated", 30},
        {"record length", table_bytes(people, 0, 12), "the record length is 12, the fields make 16",
         30},
        {"header length leaves no field", table_bytes(people, 0, -1, 40), "leaves no field", 30},
        {"no end mark", no_end, "the field descriptors have no end mark", 30},
        {"end mark a byte before the header's end", one_past,
         "the field descriptors' end mark is at byte 96, not at the header's last byte 97", 30},
        {"end mark a descriptor before the header's end", block_past,
         "the field descriptors' end mark is at byte 96, not at the header's last byte 128", 30},
        {"width 0", zero_width, "the field NAME has the width 0", 30},
        {"field twice", table_bytes({{"NAME", 'C', 10}, {"name", 'C', 5}}, 0),
         "the field name appears twice", 30},
        {"field missing", table_bytes({{"NAME", 'C', 10}}, 0), "the field CITY is missing", 30},
        {"field not C", table_bytes({{"NAME", 'C', 10}, {"CITY", 'N', 5}}, 0),
         "the field CITY is of type N, not C", 30},
        {"field too narrow", table_bytes({{"NAME", 'C', 10}, {"CITY", 'C', 2}}, 0),
         "the field CITY is 2 wide, less than 3", 30},
    };
    const Layout required = {{"NAME", 10, 1}, {"CITY", 5, 3}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = path("T" + std::to_string(++n) + ".DBF");
        write_file(p, c.bytes);
        errors.clear();
        EXPECT_FALSE(open_shared(p, required));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].gencode, c.gencode);
        EXPECT_EQ(errors[0].filename, p);
        EXPECT_NE(core::error_message(errors[0]).find(c.wanted), std::string::npos)
            << core::error_message(errors[0]);
        EXPECT_EQ(current_alias(), "");
        EXPECT_EQ(read_file(p), c.bytes) << "the file is left as it was";
    }

    // A missing file and a directory are open errors with the system's code.
    errors.clear();
    EXPECT_FALSE(open_shared(path("NONE.DBF")));
    EXPECT_FALSE(open_shared(dir));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].gencode, core::gencode::Open);
    EXPECT_EQ(errors[0].oscode, ENOENT);
    EXPECT_EQ(core::error_message(errors[0]), "Error DBF/1001  Open error: " + path("NONE.DBF"));
    EXPECT_EQ(errors[1].gencode, core::gencode::Open);

    // Without a table in the work area every operation reports and gives
    // nothing.
    errors.clear();
    EXPECT_FALSE(append_blank());
    EXPECT_EQ(read("NAME"), "");
    EXPECT_EQ(record_count(), 0);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(core::error_message(errors[0]).find("No table is open"), std::string::npos);
}

TEST_F(Tables, AnUnknownFieldIsReportedAndNothingIsWritten) {
    const std::string p = path("PEOPLE.DBF");
    ASSERT_TRUE(open_shared(p, kPeople, true));
    append_blank();
    EXPECT_FALSE(assign("STREET", "x"));
    // An unknown field has no width either and reads as an empty text. The write and the read each
    // report their own error.
    EXPECT_EQ(read("STREET"), "");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(core::error_message(errors[0]), "Error DBF/1006  No field STREET in the table: " + p);
    errors.clear();
    // Writing past the last record has no record to write into.
    unlock();
    go_to(5);
    // The position is past the only record. The write is refused with an error and does not turn
    // into an append, so the count stays at 1.
    EXPECT_FALSE(assign("NAME", "x"));
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(record_count(), 1);
}

TEST_F(Tables, ACountLargerThanTheFileMeansTheWholeRecordsPresent) {
    const std::vector<Descriptor> people = {{"NAME", 'C', 10}, {"CITY", 'C', 5}};
    const std::string p = path("PEOPLE.DBF");
    // The header says 100, two whole records and half of a third are there.
    write_file(p, table_bytes(people, 100) + record("Ann       Oslo ") +
                      record("Bob       Rome ", '*') + record("Cy   "));
    // After the header there are 16 + 16 + 6 bytes. Divided by the record length of 16 that makes
    // two whole records, and this smaller number wins over the 100 in the header.
    ASSERT_TRUE(open_shared(p, kPeople));
    EXPECT_EQ(record_count(), 2);
    // The comparison is with the records really present; taking the header's 100 would report new
    // records that are not there.
    EXPECT_FALSE(new_records_since(2));
    go_to(2);
    EXPECT_TRUE(deleted());
    EXPECT_EQ(read("NAME"), "Bob       ");
    // An append goes after the whole records, over the half one.
    ASSERT_TRUE(lock_table());
    append_blank();
    assign("NAME", "Dee");
    unlock();
    // The new record starts at 97 + 2 * 16 = 129, where the half one began, and the count goes on
    // from 2 and not from 100.
    EXPECT_EQ(record_count(), 3);
    go_to(3);
    EXPECT_EQ(read("NAME"), "Dee       ");
    go_to(1);
    EXPECT_EQ(read("CITY"), "Oslo ");
    EXPECT_TRUE(errors.empty()) << messages();
}

TEST_F(Tables, ARecordPastTheCountIsNeverReadAndTheNextAppendOverwritesIt) {
    const std::vector<Descriptor> people = {{"NAME", 'C', 10}, {"CITY", 'C', 5}};
    const std::string p = path("PEOPLE.DBF");
    // What a writer killed after its record but before the count leaves.
    write_file(
        p, table_bytes(people, 1) + record("Ann       Oslo ") + record("Lost      Lost ") + "\x1A");
    ASSERT_TRUE(open_shared(p, kPeople));
    // The count in the header wins here, although the file holds a second whole record. Together
    // with the test above, the smaller of the two numbers decides.
    EXPECT_EQ(record_count(), 1);
    EXPECT_FALSE(go_to(2));
    EXPECT_EQ(read("NAME"), "          ");
    append_blank();
    assign("NAME", "New");
    write_all();
    const std::string b = read_file(p);
    // The file had 97 + 2 * 16 + 1 = 130 bytes before and has 130 now: the append used the place
    // of the lost record and did not go behind it.
    EXPECT_EQ(b.size(), 32 + 64 + 1 + 2 * 16 + 1u);
    // The whole record is compared, since a CITY that was never assigned must be blank and not
    // still say Lost.
    EXPECT_EQ(b.substr(32 + 64 + 1 + 16), record("New            ") + "\x1A");
    EXPECT_EQ(read_u32(reinterpret_cast<const unsigned char*>(b.data()) + 4), 2u);
}

// A count short of the file's whole records by more than an interrupted
// append's one: the open and an append that finds it so (a foreign writer
// lowered it after the open) report a damaged table naming the file, and
// not a byte of the file changes.
TEST_F(Tables, ACountShortOfTheFilesRecordsIsADamagedTableAndNothingIsOverwritten) {
    const std::string p = path("PEOPLE.DBF");
    ASSERT_TRUE(open_shared(p, kPeople, true));
    for (int n = 1; n <= 20; ++n) {
        append_blank();
        assign("NAME", "n" + std::to_string(n));
    }
    close_all();
    auto set_count = [&](std::uint32_t count) {
        std::string b = read_file(p);
        write_u32(reinterpret_cast<unsigned char*>(b.data()) + 4, count);
        write_file(p, b);
        return b;
    };
    struct Case {
        const char* name;
        std::uint32_t count;
        const char* wanted;  // "" when the table is sound
    };
    const Case cases[] = {
        {"ten short", 10, "Damaged table (the header counts 10 records, the file holds 20)"},
        {"two short", 18, "Damaged table (the header counts 18 records, the file holds 20)"},
        {"none", 0, "Damaged table (the header counts 0 records, the file holds 20)"},
        {"one short: an interrupted append, overwritten by the next", 19, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        const std::string before = set_count(c.count);
        if (!*c.wanted) {
            ASSERT_TRUE(open_shared(p, kPeople));
            EXPECT_EQ(record_count(), 19);
            close_all();
            EXPECT_TRUE(errors.empty()) << messages();
            continue;
        }
        EXPECT_FALSE(open_shared(p, kPeople));
        ASSERT_EQ(errors.size(), 1u) << messages();
        EXPECT_EQ(errors[0].gencode, core::gencode::Corrupt);
        EXPECT_EQ(errors[0].subcode, 1009);
        EXPECT_EQ(core::error_message(errors[0]),
                  "Error DBF/1009  " + std::string(c.wanted) + ": " + p);
        EXPECT_EQ(read_file(p), before);

        // Lowered behind an open's back: the append refuses and writes nothing.
        errors.clear();
        set_count(20);
        ASSERT_TRUE(open_shared(p, kPeople));
        const std::string lowered = set_count(c.count);
        EXPECT_FALSE(append_blank());
        ASSERT_EQ(errors.size(), 1u) << messages();
        EXPECT_EQ(core::error_message(errors[0]),
                  "Error DBF/1009  " + std::string(c.wanted) + ": " + p);
        // The refused append keeps no table lock.
        EXPECT_EQ(lock_in_the_way(p, kLockBase).l_type, F_UNLCK);
        close_all();
        EXPECT_EQ(read_file(p), lowered) << "nothing overwritten";
        set_count(20);
    }
}

// A read that meets the end of the file (another program cut the file
// after the open) says so, without a system code left from an earlier call.
TEST_F(Tables, AReadThatMeetsTheEndOfTheFileSaysSo) {
    const std::string p = path("PEOPLE.DBF");
    ASSERT_TRUE(open_shared(p, kPeople, true));
    append_blank();
    assign("NAME", "Ann");
    write_all();
    errno = EAGAIN;
    ASSERT_EQ(::truncate(p.c_str(), 6), 0);
    errors.clear();
    record_count();
    ASSERT_EQ(errors.size(), 1u) << messages();
    EXPECT_EQ(errors[0].oscode, 0);
    EXPECT_EQ(core::error_message(errors[0]),
              "Error DBF/1004  Read error (the file ends before byte 8): " + p);
}

TEST_F(Tables, LocksExcludeOtherOpensInTheSameProcess) {
    // Each refused lock waits this long first, and several are refused below.
    set_lock_wait(std::chrono::milliseconds(30));
    const std::string p = path("PEOPLE.DBF");
    ASSERT_TRUE(Table::create(p, kPeople));
    // Both opens belong to one process. Plain POSIX record locks belong to the process and would
    // not keep the two apart, so the locks have to belong to each open.
    auto a = Table::open(p), b = Table::open(p);
    ASSERT_TRUE(a && b);
    // The record locks below need records to lock. Writing each append at once also gives back the
    // table lock that the append took for itself.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(a->append_blank());
        a->write_changes();
    }
    struct Case {
        const char* name;
        // These functions hold references to the two tables and so must not outlive a and b. The
        // record form moves to its record first, because lock_record locks the current one.
        std::function<bool()> first, second;
        bool second_granted;
    };
    auto table = [](Table& t) { return [&t] { return t.lock_table(); }; };
    auto rec = [](Table& t, int n) {
        return [&t, n] {
            t.go_to(n);
            return t.lock_record();
        };
    };
    const Case cases[] = {
        {"table, table", table(*a), table(*b), false},
        {"table, record", table(*a), rec(*b, 2), false},
        {"record, table", rec(*a, 2), table(*b), false},
        {"record, same record", rec(*a, 2), rec(*b, 2), false},
        {"record, other record", rec(*a, 1), rec(*b, 3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.first());
        EXPECT_EQ(c.second(), c.second_granted);
        a->unlock();
        b->unlock();
        // The same request is made again once both opens have let go, which shows that the refusal
        // came from the other lock and left nothing behind.
        EXPECT_TRUE(c.second()) << "granted once the first lock is released";
        b->unlock();
    }
    // A second record lock of one open releases its first.
    EXPECT_TRUE(rec(*a, 1)());
    // Taking record 2 gives up record 1, so b gets record 1 next but is refused record 2, which a
    // still holds.
    EXPECT_TRUE(rec(*a, 2)());
    EXPECT_TRUE(rec(*b, 1)());
    EXPECT_FALSE(rec(*b, 2)());
    // No record to lock past the table.
    b->go_to(9);
    EXPECT_FALSE(b->lock_record());
}

TEST_F(Tables, ALockerSeesEveryRecordAppendedBeforeItsLockAndAChangedRecord) {
    const std::string p = path("PEOPLE.DBF");
    ASSERT_TRUE(Table::create(p, kPeople));
    auto reader = Table::open(p), writer = Table::open(p);
    // The reader has now seen a count of 0, which is out of date once the other open has appended
    // two records.
    EXPECT_EQ(reader->record_count(), 0);
    for (const char* n : {"one", "two"}) {
        ASSERT_TRUE(writer->lock_table());
        writer->append_blank();
        writer->assign("NAME", n);
        writer->unlock();
    }
    // The new records are noticed before any lock is taken. The count that can be relied on is the
    // one after lock_table, when no other open can append.
    EXPECT_TRUE(reader->records_after(1));
    ASSERT_TRUE(reader->lock_table());
    EXPECT_EQ(reader->record_count(), 2);
    reader->go_to(2);
    EXPECT_EQ(reader->read("NAME"), "two       ");
    reader->unlock();
    // A record changed by the other open is read again under a record lock.
    writer->go_to(2);
    ASSERT_TRUE(writer->lock_record());
    writer->assign("CITY", "Kyiv");
    // The change is written before the lock is given up; otherwise the reader could lock the
    // record and still find the old city.
    writer->unlock();
    // The reader is still on record 2 and has read it with a blank city. Taking the lock has to
    // read the record again, or a later write could put the old fields back.
    ASSERT_TRUE(reader->lock_record());
    EXPECT_EQ(reader->read("CITY"), "Kyiv ");
    EXPECT_TRUE(errors.empty()) << messages();
}

TEST_F(Tables, AnAppendWithoutTheTableLockTakesItForThatAppendOnly) {
    set_lock_wait(std::chrono::milliseconds(30));
    const std::string p = path("PEOPLE.DBF");
    ASSERT_TRUE(Table::create(p, kPeople));
    auto a = Table::open(p), b = Table::open(p);
    ASSERT_TRUE(a->append_blank());
    EXPECT_EQ(a->record_number(), 1);
    EXPECT_FALSE(b->lock_table()) << "held while the record is being filled";
    a->assign("NAME", "x");
    // Writing the filled record ends the lock that the append took by itself. A lock taken with
    // lock_table lasts until it is unlocked.
    a->write_changes();
    EXPECT_FALSE(a->table_locked());
    EXPECT_TRUE(b->lock_table());
    // Refused: an append lock failure, which the program may pass over.
    EXPECT_FALSE(a->append_blank());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].gencode, core::gencode::AppendLock);
    EXPECT_TRUE(errors[0].candefault);
    // The refused append left no blank record behind, so the count is still that of the first
    // append.
    EXPECT_EQ(b->record_count(), 1);
}

TEST_F(Tables, WorkAreasAreSelectedByAliasAndClosedOneByOne) {
    ASSERT_TRUE(open_shared(path("KV1.DBF"), {{"KV_F1", 50, 1}}, true));
    ASSERT_TRUE(open_shared(path("kv2.dbf"), exchange_layout(), true));
    EXPECT_EQ(current_alias(), "KV2");
    EXPECT_TRUE(select("kv1"));
    EXPECT_EQ(current_alias(), "KV1");
    EXPECT_FALSE(select("KV3"));
    EXPECT_EQ(current_alias(), "KV1") << "a failed select leaves the current area";
    lock_table();
    append_blank();
    assign("KV_F1", "Server1");
    // The new record has not been written yet and the table is locked. Closing has to do the
    // writing and the unlocking.
    close_current();
    // No other area is selected in its place, though KV2 is still open; the next line has to
    // choose it.
    EXPECT_EQ(current_alias(), "");
    EXPECT_TRUE(select("KV2"));
    // The table closed while its append was open holds the record.
    ASSERT_TRUE(open_shared(path("KV1.DBF")));
    EXPECT_EQ(record_count(), 1);
    EXPECT_EQ(read("KV_F1").substr(0, 8), "Server1 ");
    close_all();
    EXPECT_EQ(current_alias(), "");
    EXPECT_FALSE(select("KV2"));
    EXPECT_TRUE(errors.empty()) << messages();
}

TEST_F(Tables, TheProgramsEndingClosesTheTablesAndWritesWhatChanged) {
    const std::string p = path("PEOPLE.DBF");
    // Counts the cleanup steps with this text, so a change to the wording of the step must be made
    // here too.
    auto pending = [] {
        const auto steps = core::pending_cleanups();
        return std::count(steps.begin(), steps.end(), "close every table");
    };
    ASSERT_TRUE(open_shared(p, kPeople, true));
    EXPECT_EQ(pending(), 1);
    ASSERT_TRUE(open_shared(path("OTHER.DBF"), kPeople, true));
    EXPECT_EQ(pending(), 1) << "one step for every table";
    close_all();
    // Closing the last table takes the step back, so the ending has nothing left to close.
    EXPECT_EQ(pending(), 0);

    // A program that ends in the middle of an append keeps the record.
    const auto r = kv::testing::run_forked([&] {
        open_shared(p, kPeople);
        lock_table();
        append_blank();
        assign("NAME", "last");
        core::end_program(0);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(open_shared(p, kPeople));
    ASSERT_EQ(record_count(), 1);
    EXPECT_EQ(read("NAME"), "last      ");
    EXPECT_TRUE(lock_table()) << "and its lock went with it";
}

// ---- the descriptor kept from a close to the next open

// The names a table of kPeople holds, read through the work area.
std::vector<std::string> names_in(const std::string& p) {
    std::vector<std::string> out;
    if (!open_shared(p, kPeople)) return {"(no open)"};
    for (std::int64_t n = 1; n <= record_count(); ++n) {
        go_to(n);
        out.emplace_back(core::trim_blanks(read("NAME")));
    }
    close_current();
    return out;
}

// A table of kPeople with these names, made in `p` directly.
void make_people(const std::string& p, const std::vector<std::string>& names) {
    ASSERT_TRUE(open_shared(p, kPeople, true));
    for (const std::string& n : names) {
        append_blank();
        assign("NAME", n);
    }
    close_current();
}

// The path names another file after a pack that renames a new file into
// place, and after the table is removed and made anew: each open after it
// reads the new file, never the old one it kept open.
TEST_F(Tables, AnOpenAfterAPackByRenameOrARemovalReadsTheNewFile) {
    const std::string p = path("PEOPLE.DBF");
    make_people(p, {"Ann", "Bob", "Cid"});
    EXPECT_EQ(names_in(p), (std::vector<std::string>{"Ann", "Bob", "Cid"}));
    ASSERT_TRUE(Table::kept(p));

    struct Case {
        const char* name;
        std::function<void()> replace;
        std::vector<std::string> wanted;
    };
    const std::string packed = path("PACKED.DBF");
    const Case cases[] = {
        {"packed into a new file renamed into place",
         [&] {
             make_people(packed, {"Bob"});
             close_all();
             ASSERT_EQ(::rename(packed.c_str(), p.c_str()), 0);
         },
         {"Bob"}},
        {"removed and made anew",
         [&] {
             ASSERT_TRUE(fs::remove(p));
             // Made by another program: nothing of this process knows it.
             write_file(p, read_file(path("PEOPLE.DBF.copy")));
         },
         {"Dan", "Eve"}},
        {"removed", [&] { ASSERT_TRUE(fs::remove(p)); }, {"(no open)"}},
    };
    make_people(path("PEOPLE.DBF.copy"), {"Dan", "Eve"});
    close_all();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        // Kept by the last open: the test is of the reopen.
        ASSERT_NE(names_in(p), std::vector<std::string>{"(no open)"});
        c.replace();
        EXPECT_EQ(names_in(p), c.wanted);
        if (c.wanted.front() == "(no open)") {
            ASSERT_EQ(errors.size(), 1u) << messages();
            EXPECT_EQ(errors[0].oscode, ENOENT);
            make_people(p, {"Fay"});
            continue;
        }
        EXPECT_TRUE(errors.empty()) << messages();
        // An append after the reopen goes to the new file.
        ASSERT_TRUE(open_shared(p, kPeople));
        append_blank();
        assign("NAME", "New");
        close_current();
        std::vector<std::string> grown = c.wanted;
        grown.push_back("New");
        EXPECT_EQ(names_in(p), grown);
    }
}

// A header rewritten in place (same file) with another layout is read
// again at the next open: the kept header is not trusted.
TEST_F(Tables, AHeaderRewrittenInPlaceIsReadAgainAtTheNextOpen) {
    const std::string p = path("PEOPLE.DBF");
    make_people(p, {"Ann"});
    const std::string other = path("OTHER.DBF");
    const Layout wide = {{"NAME", 12, 1}, {"CITY", 5, 1}};
    ASSERT_TRUE(open_shared(other, wide, true));
    append_blank();
    assign("NAME", "Wide name");
    close_all();
    ASSERT_TRUE(Table::kept(p));
    write_file(p, read_file(other));  // in place: the same inode
    ASSERT_TRUE(open_shared(p, kPeople));
    EXPECT_EQ(current_table()->header().record_length, 1u + 12 + 5);
    EXPECT_EQ(read("NAME"), "Wide name   ");
    close_all();
}

// The close keeps the descriptor but none of its locks: another open, here
// or in another process, takes the table and the record locks at once.
TEST_F(Tables, TheCloseReleasesEveryLockThoughTheDescriptorStays) {
    const std::string p = path("PEOPLE.DBF");
    make_people(p, {"Ann", "Bob"});
    set_lock_wait(std::chrono::milliseconds(50));
    struct Case {
        const char* name;
        std::function<bool()> lock;
    };
    const Case cases[] = {
        {"table lock", [] { return lock_table(); }},
        {"record lock", [] { return go_to(2) && lock_record(); }},
        {"an append's own lock, the record not yet written", [] { return append_blank(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(open_shared(p, kPeople));
        ASSERT_TRUE(c.lock());
        close_current();
        ASSERT_TRUE(Table::kept(p));
        EXPECT_EQ(lock_in_the_way(p, kLockBase).l_type, F_UNLCK)
            << "no lock is left on the kept descriptor";
        // The same process's next open takes the kept descriptor and locks.
        ASSERT_TRUE(open_shared(p, kPeople));
        EXPECT_TRUE(lock_table());
        close_current();
    }
    set_lock_wait(std::chrono::milliseconds(2000));
    EXPECT_EQ(names_in(p), (std::vector<std::string>{"Ann", "Bob", ""}));
}

// A child made by fork opens its own description: a table lock the child
// takes excludes the parent's next open, which takes the descriptor kept
// from before the fork (were it the child's too, the lock would be theirs
// together and exclude neither).
TEST_F(Tables, AForkedChildDoesNotShareTheKeptDescriptor) {
    const std::string p = path("PEOPLE.DBF");
    make_people(p, {"Ann"});
    ASSERT_TRUE(Table::kept(p));
    int locked[2], release[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(locked[0]);
        ::close(release[1]);
        const bool ok = open_shared(p, kPeople) && lock_table();
        if (::write(locked[1], ok ? "L" : "F", 1) != 1) _exit(3);
        char c;
        // Holds the lock until the parent lets go (or ends).
        while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    ::close(locked[1]);
    ::close(release[0]);
    char answer = 0;
    ASSERT_EQ(::read(locked[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'L');
    set_lock_wait(std::chrono::milliseconds(50));
    ASSERT_TRUE(open_shared(p, kPeople));
    EXPECT_FALSE(lock_table()) << "the child's lock excludes this open";
    close_current();
    set_lock_wait(std::chrono::milliseconds(2000));
    ::close(release[1]);
    ::close(locked[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(open_shared(p, kPeople));
    EXPECT_TRUE(lock_table()) << "free once the child has ended";
    close_current();
}
}  // namespace
}  // namespace kv::dbf::testing
