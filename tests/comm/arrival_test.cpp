// The matching table of an arrival, per medium: which vetoes the receiving
// veto and a delivered veto name call, and where data is stored. One server
// with the same vetoes, channels and matter for every row; each row names
// the medium, what arrives and what must be called or stored.
#include "kvlib/comm/arrival.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/matter/layout.hpp"
#include "tests/support/runtime_fixture.hpp"

namespace kv::comm::testing {
namespace {

using core::testing::run;

std::vector<std::string> g_called;

class Arrival : public core::testing::RuntimeTest {
  protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        g_called.clear();
        core::register_routine("CALLED", [](core::Args a) {
            g_called.emplace_back(a[0].as_text());
            return Value();
        });
        // Vetoes in this order: DATA, DATA_ARRIVAL, DATA (again), a name of
        // blanks, " DATA" with a leading blank. Channels INPUT (on ATOM2 /
        // KE / SUB) and IN (on AT / K / S). Atoms AT and ATOM2, each with
        // its shells and subshells.
        run(R"KV(KV_NEWSERVER("R", "Slave", "000")
KV_FLAG := 1
KV_FLAG2 := 1
KV_NEWATOM("AT")
KV_NEWSHELL("K")
KV_NEWSUBSHELL("S")
KV_NEWATOM("ATOM2")
KV_NEWSHELL("KEEP")
KV_NEWSHELL("KE")
KV_NEWSUBSHELL("SUBTOO")
KV_NEWSUBSHELL("SUB")
KV_FLAG := 4
KV_FLAG3 := 3
ROUTINE("VETO", {|name, tag| KV_NEWVETO(name), KV_NEWCIRCUIT("C"), KV_NEWBRANCH("B"), KV_NRESIS(tag), KV_NEWR("CALLED('" + tag + "')", "Circuits\C\B\" + tag)})
VETO("DATA", "first DATA")
VETO("DATA_ARRIVAL", "DATA_ARRIVAL")
VETO("DATA", "second DATA")
VETO("  ", "blanks")
VETO(" DATA", "leading blank")
KV_NEWCHANNEL("INPUT")
KV_NEWATOM(" ATOM")
KV_NEWSHELL("KE")
KV_NEWSUBSHELL("SUB")
KV_NEWCHANNEL("IN")
KV_NEWATOM("AT")
KV_NEWSHELL("K")
KV_NEWSUBSHELL("S")
)KV");
    }
    std::string stored() {
        const core::ListObj& vars = core::table(core::Table::Vars);
        if (vars.empty()) return "nothing";
        const Value& e = vars.at(vars.size());
        namespace ef = core::electron_field;
        return core::show_value(core::record_field(e, ef::Atom)[0]) + "/" +
               core::show_value(core::record_field(e, ef::Shell)[0]) + "/" +
               core::show_value(core::record_field(e, ef::Subshell)[0]) + " " +
               std::string(core::record_field(e, ef::Value)->as_text());
    }
};

const char* name(Medium m) {
    switch (m) {
        case Medium::Local: return "local";
        case Medium::Table: return "table";
        case Medium::Tcp: return "tcp";
    }
    return "?";
}

using Calls = std::vector<std::string>;

TEST_F(Arrival, ReceivingVetoPerMedium) {
    struct Case {
        Medium medium;
        const char* receiving;
        Calls called;
    };
    const Case cases[] = {
        // Locally by prefix, the last match only.
        {Medium::Local, "DATA", {"second DATA"}},
        {Medium::Local, "DATA_", {"DATA_ARRIVAL"}},
        {Medium::Local, "", {"leading blank"}},
        {Medium::Local, "data", {"second DATA"}},
        // Through the table or TCP exactly, both trimmed, every match.
        {Medium::Table, "DATA", {"first DATA", "second DATA", "leading blank"}},
        {Medium::Table, " data ", {"first DATA", "second DATA", "leading blank"}},
        {Medium::Table, "", {"blanks"}},
        {Medium::Table, "DATA_", {}},
        {Medium::Tcp, "DATA", {"first DATA", "second DATA", "leading blank"}},
        {Medium::Tcp, "", {"blanks"}},
    };
    for (const Case& c : cases) {
        g_called.clear();
        core::set_server(core::server_field::ReceivingVeto, Value::text(c.receiving));
        core::set_server(core::server_field::ArrivalKind, Value::integer(0));
        signal_arrival(c.medium, arrival_kind::Data);
        EXPECT_EQ(g_called, c.called) << name(c.medium) << " \"" << c.receiving << "\"";
        // The kind is set wherever a veto was called, and locally always.
        const bool set = c.medium == Medium::Local || !c.called.empty();
        EXPECT_EQ(core::show_value(core::server(core::server_field::ArrivalKind)), set ? "2" : "0")
            << name(c.medium) << " \"" << c.receiving << "\"";
    }
}

TEST_F(Arrival, DeliveredVetoPerMedium) {
    struct Case {
        Medium medium;
        const char* delivered;
        Calls called;
    };
    const Case cases[] = {
        // Locally the name as sent, a prefix, the last match.
        {Medium::Local, "DATA", {"second DATA"}},
        {Medium::Local, " DATA", {"leading blank"}},
        {Medium::Local, "  ", {"blanks"}},
        {Medium::Local, "NONE", {}},
        // Through the table the name trimmed, the last match; through TCP
        // every match. A name of blanks selects nothing from outside.
        {Medium::Table, " DATA ", {"second DATA"}},
        {Medium::Table, "data_a", {"DATA_ARRIVAL"}},
        {Medium::Table, "  ", {}},
        {Medium::Table, "", {}},
        {Medium::Tcp, " DATA ", {"first DATA", "DATA_ARRIVAL", "second DATA"}},
        {Medium::Tcp, "   ", {}},
        {Medium::Tcp, "CALLED('x')", {}},
    };
    for (const Case& c : cases) {
        g_called.clear();
        deliver_veto(c.medium, Value::text(c.delivered));
        EXPECT_EQ(g_called, c.called) << name(c.medium) << " \"" << c.delivered << "\"";
    }
}

TEST_F(Arrival, DataStoringPerMedium) {
    struct Case {
        Medium medium;
        Value input_channel;
        const char* stored;
    };
    const Case cases[] = {
        // "IN" is a prefix of INPUT, the first channel: its atom " ATOM" is a
        // prefix of no atom locally or through the table.
        {Medium::Local, Value::text("IN"), "nothing"},
        {Medium::Table, Value::text("IN"), "nothing"},
        // Through TCP the channel is exact (IN, on AT / K / S).
        {Medium::Tcp, Value::text("IN"), "1/1/1 x"},
        // The empty name is a prefix of every channel: INPUT again.
        {Medium::Local, Value::text(""), "nothing"},
        // Through TCP INPUT's atom " ATOM" trimmed is a prefix of ATOM2;
        // its shell KE and subshell SUB are exact: not KEEP, not SUBTOO.
        {Medium::Tcp, Value::text("INPUT"), "2/3/3 x"},
        // A channel name that is no text matches none.
        {Medium::Tcp, Value::integer(0), "nothing"},
        {Medium::Local, Value::integer(0), "nothing"},
    };
    for (const Case& c : cases) {
        core::table(core::Table::Vars).items.clear();
        core::set_server(core::server_field::InputChannel, c.input_channel);
        store_data(c.medium, Value::text("x"));
        EXPECT_EQ(stored(), c.stored) << name(c.medium) << " " << core::show_value(c.input_channel);
    }
    // Locally and through the table the channel's names are prefixes: with
    // INPUT on ATOM / KE / SUB the atom is ATOM2, the shell KEEP (the first
    // that begins with KE), the subshell SUBTOO.
    core::table(core::Table::Channels).at(1).as_list().at(core::channel_field::Atom) =
        Value::text("ATOM");
    for (Medium m : {Medium::Local, Medium::Table}) {
        core::table(core::Table::Vars).items.clear();
        core::set_server(core::server_field::InputChannel, Value::text("INPUT"));
        store_data(m, Value::text("x"));
        EXPECT_EQ(stored(), "nothing") << name(m);  // KEEP has no subshell SUB*
    }
    // With IN on A / K / S: locally and through the table "IN" is still
    // INPUT, the first channel it begins; through TCP it is IN, whose atom A
    // is taken by prefix: AT / K / S.
    core::ListObj& in = core::table(core::Table::Channels).at(2).as_list();
    in.at(core::channel_field::Atom) = Value::text("A");
    for (Medium m : {Medium::Local, Medium::Table, Medium::Tcp}) {
        core::table(core::Table::Vars).items.clear();
        core::set_server(core::server_field::InputChannel, Value::text("IN"));
        store_data(m, Value::text("y"));
        EXPECT_EQ(stored(), m == Medium::Tcp ? "1/1/1 y" : "nothing") << name(m);
    }
}

}  // namespace
}  // namespace kv::comm::testing
