// The agent's debug FIFO on a running host: corvald as its own program on
// the host's root, commands written into its FIFO as a shell's echo would,
// their output read back from the agent's log.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "running_host.h"

namespace {

bool eventually(const std::function<bool()> &f, int seconds = 20)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return f();
}

size_t count(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

class AgentDebugHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host_.ready());
        ASSERT_EQ(host_.ctl("portset create dvs0").find("error"), std::string::npos);
        ASSERT_EQ(host_.ctl("port add dvs0 uplink vmnic0 speed 10000 link up").find("error"), std::string::npos);
        agent_ = fork();
        if (agent_ == 0) {
            FILE *f = freopen((host_.root() + "/agent.out").c_str(), "w", stdout);
            (void)f;
            dup2(1, 2);
            execl(KR_CORVALD, KR_CORVALD, "-f", (char *)nullptr);
            _exit(127);
        }
        // Started once its log names the host's NIC; the FIFO is open by then.
        ASSERT_TRUE(eventually([&] { return log().find("NIC init complete") != std::string::npos || !alive(); }));
        ASSERT_TRUE(alive()) << log() << krtest::read_file(host_.root() + "/agent.out");
    }
    void TearDown() override
    {
        if (agent_ > 0) {
            kill(agent_, SIGKILL);
            waitpid(agent_, nullptr, 0);
        }
    }
    bool alive() const { return agent_ > 0 && waitpid(agent_, nullptr, WNOHANG) == 0; }
    std::string log() const { return krtest::read_file(host_.root() + "/var/log/corvald.log"); }
    // One whole write into the FIFO, as echo makes it; waits while the agent
    // is between closing and opening it again.
    void fifo(const std::string &text)
    {
        std::string path = host_.root() + "/tmp/dpafifo";
        int fd = -1;
        ASSERT_TRUE(eventually([&] {
            fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            return fd >= 0 || (errno != ENXIO && errno != ENOENT);
        })) << "nobody reads the FIFO";
        ASSERT_GE(fd, 0) << strerror(errno);
        EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
        close(fd);
    }
    // Writes 'text' and waits until the log holds 'needle' once more than before.
    bool runs(const std::string &text, const std::string &needle)
    {
        size_t before = count(log(), needle);
        fifo(text);
        return eventually([&] { return count(log(), needle) > before; });
    }

    krtest::running_host host_{"agentdbg"};
    pid_t agent_ = -1;
};

TEST_F(AgentDebugHost, CommandsWrittenIntoTheFifoRunInTheAgent)
{
    EXPECT_TRUE(runs("rix_state 5;show rix_state\n", "RIX state is 5\n")) << log();
    EXPECT_TRUE(runs("writelogs\n", "Warning: Command \"corvald writelogs\" deprecated")) << log();
    // The last byte read is always dropped: without a newline it is the
    // command's own last letter.
    EXPECT_TRUE(runs("show rix_statex", "RIX state is 5\n")) << log();
    EXPECT_TRUE(runs("ccheck trigger ltl 48\n", "Invalid LTL 48 specified\n")) << log();
    EXPECT_TRUE(runs("no such command\n", "No match found for no such command")) << log();
    EXPECT_TRUE(runs("rix_state 9\n", "Trying to set invalid rix state 9\n")) << log();
    EXPECT_TRUE(runs("show rix_state\n", "RIX state is 5\n")) << log();
    EXPECT_TRUE(alive());
}

// The ECP session's stamped lines; while the ECP agent does not run, the
// all-zero session with nothing queued.
TEST_F(AgentDebugHost, ShowEcpInfoPrintsTheSessionWhileStopped)
{
    ASSERT_TRUE(runs("show ecp info\n", "\t Rx Count 0 Rx Sequence 0\n")) << log();
    std::string l = log();
    size_t at = l.rfind("ECP Session information\n");
    ASSERT_NE(at, std::string::npos) << l;
    std::vector<std::string> rows = krtest::lines(l.substr(at - 24));
    ASSERT_GE(rows.size(), 4u);
    const char *want[] = {"ECP Session information", "\t Tx Sequence No 0, Retry Count 0",
                          "\t Tx Count 0 Tx Count Errors 0, In Tx Queue 0", "\t Rx Count 0 Rx Sequence 0"};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        ASSERT_GE(rows[i].size(), 24u);
        EXPECT_EQ(rows[i].substr(15, 1), ".") << "stamped: " << rows[i];
        EXPECT_EQ(rows[i].substr(24), want[i]);
    }
}

}  // namespace
