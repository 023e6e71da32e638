// The agent's heartbeat ring on a running host: the heartbeats the test peer
// sends, as the agent's show hb_log prints them into its log when an operator
// writes the command into its debug FIFO.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <regex>

#include "sup_host.h"

namespace {

using suptest::sup_host;
using sup_link::sup_session;

const sup_link::mac_t SUP_A = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};

TEST(SupHbRing, ShowHbLogListsTheHeartbeatsTaken)
{
    sup_host h;
    ASSERT_TRUE(h.ready()) << h.host().log("dravik");
    sup_session &a = h.add_peer(SUP_A);
    ASSERT_TRUE(h.start_agent()) << h.agent_log();
    ASSERT_TRUE(h.join(a)) << h.agent_log();
    std::vector<uint64_t> ids;
    for (int i = 0; i < 3; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        std::optional<sup_peer::heartbeat_resp> r = h.heartbeat(a);
        ASSERT_TRUE(r.has_value()) << h.agent_log();
        ids.push_back(r->request_id);
    }

    int fd = open((h.root() + "/tmp/dpafifo").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << "the agent's debug FIFO";
    const std::string cmd = "show hb_log last 3\n";
    ASSERT_EQ(write(fd, cmd.data(), cmd.size()), ssize_t(cmd.size()));
    close(fd);

    const std::string start = "show hb_log last 3.\n";
    std::string shown;
    ASSERT_TRUE(h.until([&] {
        std::string log = h.agent_log();
        size_t at = log.rfind(start);
        if (at == std::string::npos) return false;
        size_t end = log.find("=====================================\n\n", at);
        if (end == std::string::npos) return false;
        shown = log.substr(at, end - at);
        return true;
    }, 20)) << h.agent_log();
    EXPECT_NE(shown.find("Card slot: " + std::to_string(suptest::CARD + 1) + "\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Trying to retrieve last 3 heart beat logs.\n"), std::string::npos) << shown;
    // Three entries, numbered, each the peer's standalone supervisor.
    std::regex entry(" ?[123] +[0-9a-f]+ +\\S+ +Standalone +" + suptest::mac_text(SUP_A));
    int n = 0;
    for (const std::string &line : krtest::lines(shown)) n += std::regex_match(line, entry) ? 1 : 0;
    EXPECT_EQ(n, 3) << shown;
    for (uint64_t id : ids) {
        char hexid[32];
        snprintf(hexid, sizeof hexid, " %llx ", (unsigned long long)id);
        EXPECT_NE(shown.find(hexid), std::string::npos) << hexid << " in " << shown;
    }
    EXPECT_EQ(shown.find("Only"), std::string::npos) << shown;
}

}  // namespace
