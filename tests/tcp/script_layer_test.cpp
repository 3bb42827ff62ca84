// The script's TCP layer at the program's ending: core's one ending closes
// its listening socket and joins its accept thread, so a port a script
// bound is free again however the program ends.
#include "kvlib/tcp/script_layer.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "kvlib/core/ending.hpp"
#include "kvlib/tcp/layer.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/runtime_fixture.hpp"

namespace kv::tcp {
namespace {

// Whether a socket of this test can listen on the port (no SO_REUSEADDR:
// a listening socket still open on it makes the bind fail).
bool port_is_free(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return free;
}

using ScriptLayerEnding = core::testing::RuntimeTest;

TEST_F(ScriptLayerEnding, TheEndingClosesTheListeningSocketAndJoinsTheAcceptThread) {
    const int port = kv::testing::free_port();
    core::testing::run(
        "KV_NEWSERVER('S', 'Slave', '000')\nKV_SVSL('4')\nKV_DSAP('S', "
        "'127.0.0.1', '" +
        std::to_string(port) + "')\nKV_STARTBIND()\nKV_CVSER()\n");
    ASSERT_TRUE(errors.empty()) << errors.front().operation;
    // Bound, and the accept thread waits in accept.
    ASSERT_EQ(script_layer().listen_state(), Bound);
    ASSERT_NE(script_layer().listening(), 0);
    ASSERT_FALSE(port_is_free(port));

    int status = -1;
    core::set_program_exit([&](int s) { status = s; });
    core::end_program(0);
    core::set_program_exit(nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(script_layer().listening(), 0);
    EXPECT_TRUE(port_is_free(port));
}

}  // namespace
}  // namespace kv::tcp
