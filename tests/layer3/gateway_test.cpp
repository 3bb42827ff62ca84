// The gateway object's STARTUP and VETOPATH.TXT in the current directory: a
// present file sets the shared path, trimmed; an absent one keeps the path
// the application set; a file far too long for a path is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kvlib/core/resistances.hpp"
#include "tests/support/files.hpp"
#include "tests/support/runtime_fixture.hpp"

namespace kv::tcp {
namespace {

namespace fs = std::filesystem;
using core::testing::run;

class GatewayStartup : public core::testing::RuntimeTest {
  protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        previous_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(previous_);
        RuntimeTest::TearDown();
    }
    static void write_veto_path(const std::string& content) {
        std::ofstream("VETOPATH.TXT", std::ios::binary) << content;
    }
    static std::string shared_path() {
        return std::string(core::sysmem(core::slot::SharedPath).as_text());
    }
    static void startup() { core::kv_callr(std::string_view("CIRCUITS\\SYS_C1\\B1\\STARTUP")); }

    kv::testing::TempDir temp_dir{"kvgateway."};
    const fs::path dir_{temp_dir.path()};
    fs::path previous_;
};

TEST_F(GatewayStartup, ThePathComesFromTheFileOnlyWhenThereIsOne) {
    write_veto_path("  /shared/exchange \r\n");
    run("KV_NEWSERVER('C', 'Slave', '000')\nKV_SVSP('/set/by/app')\nKV_SVSL('3')\n");
    ASSERT_TRUE(errors.empty()) << errors.front().operation;
    EXPECT_EQ(shared_path(), "/shared/exchange");

    // STARTUP runs again at every start of the engine: without the file the
    // application's path stays.
    fs::remove("VETOPATH.TXT");
    run("KV_SVSP('/set/again')\n");
    startup();
    EXPECT_EQ(shared_path(), "/set/again");
    EXPECT_EQ(core::sysmem(core::slot::SharingLevel).as_integer(), 2);

    // An empty file is a file: its trimmed content, the empty path.
    write_veto_path("   ");
    startup();
    EXPECT_EQ(shared_path(), "");
    EXPECT_TRUE(errors.empty());
}

TEST_F(GatewayStartup, AFileTooLongForAPathIsRefusedAndThePathKept) {
    run("KV_NEWSERVER('C', 'Slave', '000')\nKV_SVSP('/kept')\nKV_SVSL('3')\n");
    write_veto_path(std::string(100 * 1024, 'x'));
    startup();
    ASSERT_EQ(errors.size(), 1u);
    // The gateway object's own number, apart from the TCP layer's 8101.
    EXPECT_EQ(errors[0].subcode, 8201);
    EXPECT_NE(errors[0].operation.find("VETOPATH.TXT holds more than 65536 bytes"),
              std::string::npos)
        << errors[0].operation;
    EXPECT_EQ(shared_path(), "/kept");
}

}  // namespace
}  // namespace kv::tcp
