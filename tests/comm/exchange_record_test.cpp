// The exchange record: its kinds and connection numbers as the fields hold
// them, whom a record is addressed to, and records appended here as another
// reader of the file (dbfread) sees them and as read_record reads them back.
#include "kvlib/comm/exchange_record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvlib/dbf/shared_table.hpp"
#include "tests/support/files.hpp"
#include "tests/support/peers.hpp"

namespace kv::comm::exchange {
namespace {

TEST(ExchangeRecord, TheFieldsAreTheTableLayoutsInItsOrder) {
    const std::vector<std::string_view> fields = {field::OpCode, field::R1, field::R2,
                                                  field::R3,     field::R4, field::R5};
    const dbf::Layout& layout = dbf::exchange_layout();
    ASSERT_EQ(layout.size(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(layout[i].name, fields[i]) << i;
}

TEST(ExchangeRecord, TheKindIsTheFirstCharacterOfTheOpCode) {
    struct Case {
        const char* op_code;
        Kind kind;
    };
    const Case cases[] = {
        {"1", Kind::Request},  {"2", Kind::Veto},    {"3", Kind::Data},    {"4", Kind::Close},
        {"3x", Kind::Data},    {"0", Kind::Unknown}, {"5", Kind::Unknown}, {"", Kind::Unknown},
        {" 1", Kind::Unknown}, {"A", Kind::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(kind_of(c.op_code), c.kind) << '"' << c.op_code << '"';
    for (Kind k : {Kind::Request, Kind::Veto, Kind::Data, Kind::Close})
        EXPECT_EQ(kind_of(op_code(k)), k);
}

TEST(ExchangeRecord, AConnectionIsRightAlignedDigitsAndReadFromTheFieldsStart) {
    EXPECT_EQ(connection_field(1), "         1");
    EXPECT_EQ(connection_field(1234567890), "1234567890");
    for (std::int64_t n : {1, 42, 99999, 1234567890})
        EXPECT_EQ(connection_of(connection_field(n)), n) << n;
    struct Case {
        const char* r4;
        std::int64_t connection;
    };
    const Case cases[] = {{"  17 tail", 17}, {"17", 17}, {"", 0}, {"abc", 0}, {"2.5", 0}};
    for (const Case& c : cases) EXPECT_EQ(connection_of(c.r4), c.connection) << c.r4;
}

TEST(ExchangeRecord, TheAddresseeBeginsWithTheServersNameTrimmedAndCaseIgnored) {
    struct Case {
        const char* name;
        Record record;
        const char* server;
        bool addressed;
    };
    const Record to_s10 = Record::request("C", "Slave", "000", "S10       ");
    const Record veto_to_gateway = Record::on_connection(Kind::Veto, "C", "  TCPIP  ", "PING", 3);
    Record unknown = veto_to_gateway;
    unknown.kind = Kind::Unknown;
    const Case cases[] = {
        {"a request's addressee is KV_R4", to_s10, "S10", true},
        {"a longer name begins with the server's", to_s10, "S1", true},
        {"letter case ignored", to_s10, "s10", true},
        {"a request's KV_R2 is its type, no addressee", to_s10, "Slave", false},
        {"a veto's addressee is KV_R2, blanks trimmed", veto_to_gateway, "tcpip", true},
        {"a shorter addressee", Record::on_connection(Kind::Data, "C", "S1", "x", 1), "S10", false},
        {"an empty name begins every addressee", veto_to_gateway, "", true},
        {"a record of no known kind is for nobody", unknown, "TCPIP", false},
    };
    for (const Case& c : cases) EXPECT_EQ(addressed_to(c.record, c.server), c.addressed) << c.name;
}

class ExchangeTable : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dbf::Table::create(path_, dbf::exchange_layout()));
        table_ = dbf::Table::open(path_, dbf::exchange_layout());
        ASSERT_TRUE(table_);
    }
    std::int64_t append(const Record& r) {
        EXPECT_TRUE(table_->lock_table());
        const std::int64_t n = append_record(*table_, r);
        table_->unlock();
        return n;
    }
    kv::testing::TempDir dir_;
    std::string path_ = dir_.path() + "/" + std::string(kTableFile);
    std::unique_ptr<dbf::Table> table_;
};

TEST_F(ExchangeTable, EachKindIsWrittenAsAnotherReaderOfTheFileSeesIt) {
    EXPECT_EQ(append(Record::request("C", "Slave", "000", "R")), 1);
    EXPECT_EQ(append(Record::on_connection(Kind::Veto, "C", "R", "PING", 1)), 2);
    EXPECT_EQ(append(Record::on_connection(Kind::Data, "C", "R", "a text", 1)), 3);
    EXPECT_EQ(append(Record::on_connection(Kind::Close, "C", "R", "dropped", 1)), 4);
    table_.reset();
    const std::vector<std::string> expected = {
        "L|1|C|Slave|000|R|FALSE", "L|2|C|R|PING|1|FALSE", "L|3|C|R|a text|1|FALSE",
        "L|4|C|R||1|",  // a close carries no text and no answer
    };
    EXPECT_EQ(comm::testing::dbfread_records(path_), expected);
}

TEST_F(ExchangeTable, ARecordReadBackIsPaddedToItsFieldsAndShowsItsMark) {
    append(Record::request("C", "Slave", "000", "R"));
    append(Record::on_connection(Kind::Data, "C", "R", "a text", 1));
    Record r;
    ASSERT_TRUE(read_record(*table_, 2, r));
    EXPECT_EQ(r.number, 2);
    EXPECT_EQ(r.kind, Kind::Data);
    EXPECT_EQ(r.r1, "C" + std::string(49, ' '));
    EXPECT_EQ(r.r3, "a text" + std::string(248, ' '));
    EXPECT_EQ(r.r4, connection_field(1));
    EXPECT_EQ(r.r5, kFalse);
    EXPECT_EQ(r.connection(), 1);
    EXPECT_TRUE(addressed_to(r, "R"));
    EXPECT_FALSE(r.deleted);

    ASSERT_TRUE(table_->lock_record());
    table_->mark_deleted();
    table_->unlock();
    Record again;
    ASSERT_TRUE(read_record(*table_, 2, again));
    EXPECT_TRUE(again.deleted);

    Record past;
    EXPECT_FALSE(read_record(*table_, 3, past));
    EXPECT_EQ(past.number, 3);
    EXPECT_EQ(past.kind, Kind::Unknown);
}

}  // namespace
}  // namespace kv::comm::exchange
