// Remote commands on a running host: the supervisor test peer joins the host
// through its uplink, then sends command lines as the supervisor does and
// reads the agent's answers, each in its own reader; a peer the agent does
// not know gets no answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "sup_host.h"

namespace {

using suptest::sup_host;
using sup_link::sup_session;
using sup_peer::remote_cli_rsp;

const sup_link::mac_t SUP_A = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
constexpr uint32_t REMOTE_CLI = 148485;
const sup_link::mac_t STRANGER = {0x00, 0x50, 0x56, 0x0c, 0x00, 0x03};

class RemoteCliHost : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(h.ready()) << h.host().log("dravik"); }

    // One command line and its answer, within 'seconds'.
    std::optional<remote_cli_rsp> ask(sup_session &p, const std::string &line, int seconds = 10)
    {
        uint32_t token = ++token_;
        p.send_raw(REMOTE_CLI, sup_peer::build_remote_cli_req(0, line), token);
        std::optional<remote_cli_rsp> out;
        h.until([&] {
            for (size_t i = 0; i < p.answers.size(); i++) {
                if (p.answers[i].opcode != REMOTE_CLI) continue;
                EXPECT_EQ(p.answers[i].rr_token, token | sup_link::RR_RESPONSE);
                remote_cli_rsp rsp;
                EXPECT_TRUE(sup_peer::parse_remote_cli_rsp(p.answers[i].payload, &rsp));
                EXPECT_EQ(rsp.length, rsp.output.size());
                p.answers.erase(p.answers.begin() + long(i));
                out = rsp;
                return true;
            }
            return false;
        }, seconds);
        return out;
    }

    sup_host h;
    uint32_t token_ = 0x300;
};

TEST_F(RemoteCliHost, AJoinedSupervisorRunsCommandsAndPagesTheLog)
{
    sup_session &a = h.add_peer(SUP_A);
    ASSERT_TRUE(h.start_agent()) << h.agent_log();
    ASSERT_TRUE(h.join(a)) << h.agent_log();

    std::optional<remote_cli_rsp> r = ask(a, "keltar");
    ASSERT_TRUE(r.has_value()) << h.agent_log();
    EXPECT_EQ(r->output.rfind("keltar help:\n", 0), 0u) << r->output.substr(0, 80);
    EXPECT_EQ(r->more, 0u);
    r = ask(a, "corvald writelogs");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->output, "Warning: Command \"corvald writelogs\" deprecated, please use \"hasbel show all\"\n");
    // Stamped lines go to the agent's output, not into the answer.
    r = ask(a, "corvald show ecp info");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->output, "");
    EXPECT_TRUE(h.until([&] { return h.agent_log().find("\t Tx Count 0 Tx Count Errors 0, In Tx Queue 0\n") != std::string::npos; }, 10))
        << h.agent_log();
    r = ask(a, "corvald dump aipc");   // a row the supervisor may not run
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->output, "");
    // The data path answers the agent for the supervisor as it answers keltar.
    r = ask(a, "keltar show heap");
    ASSERT_TRUE(r.has_value());
    EXPECT_NE(r->output.find("Heap Name"), std::string::npos) << r->output;

    // The data path's log, stopped and listed piece by piece through the
    // agent: every entry once, in order, each piece within one answer.
    r = ask(a, "hasbel stop");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->output, "Suspended log\n");
    std::string joined;
    int pieces = 0;
    r = ask(a, "hasbel show all");
    while (r.has_value()) {
        pieces++;
        EXPECT_LE(r->output.size(), 49999u);
        joined += r->output;
        if (r->more == 0 || pieces > 2000) break;
        r = ask(a, "hasbel show all cookie " + std::to_string(r->more));
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->more, 0u);
    EXPECT_GT(pieces, 1);
    std::vector<std::string> rows = krtest::lines(joined);
    ASSERT_GT(rows.size(), 8u);
    EXPECT_EQ(rows[0].rfind("Timestamp", 0), 0u) << rows[0];
    // An entry's row: "Mmm dd hh:mm:ss.uuuuuu <entry> ...", its entry number
    // one more than the row before.
    long last = -1;
    size_t entries = 0;
    for (size_t i = 1; i < rows.size(); i++) {
        const std::string &row = rows[i];
        if (row.size() < 24 || row[15] != '.') continue;   // a message's own second line
        char *end = nullptr;
        long n = strtol(row.c_str() + 22, &end, 10);
        ASSERT_NE(end, row.c_str() + 22) << row;
        if (last >= 0) {
            EXPECT_EQ(n, last + 1) << row;
        }
        last = n;
        entries++;
    }
    EXPECT_GT(entries, 8u);
    EXPECT_TRUE(ask(a, "hasbel start").has_value());
}

TEST_F(RemoteCliHost, AStationTheAgentDoesNotKnowGetsNoAnswer)
{
    sup_session &a = h.add_peer(SUP_A);
    sup_session &x = h.add_peer(STRANGER, 0x0701, 0, false);
    ASSERT_TRUE(h.start_agent()) << h.agent_log();
    ASSERT_TRUE(h.join(a)) << h.agent_log();
    x.agent_mac = a.agent_mac;
    x.agent_node = a.agent_node;
    EXPECT_FALSE(ask(x, "corvald writelogs", 3).has_value());
    // The known supervisor is still served, and finds the refusal in the log.
    EXPECT_TRUE(ask(a, "corvald writelogs").has_value());
    ASSERT_TRUE(ask(a, "hasbel stop").has_value());
    std::string last;
    std::optional<remote_cli_rsp> r = ask(a, "hasbel show last 100");
    for (int pieces = 0; r.has_value() && pieces < 100; pieces++) {
        last += r->output;
        if (r->more == 0) break;
        r = ask(a, "hasbel show last 100 cookie " + std::to_string(r->more));
    }
    EXPECT_NE(last.find("remote command from 00:50:56:0c:00:03, no known supervisor, refused"), std::string::npos)
        << last;
    EXPECT_TRUE(ask(a, "hasbel start").has_value());
}

TEST_F(RemoteCliHost, TheLispCountersComeInTwoHalves)
{
    sup_session &a = h.add_peer(SUP_A);
    ASSERT_TRUE(h.start_agent()) << h.agent_log();
    ASSERT_TRUE(h.join(a)) << h.agent_log();
    std::optional<remote_cli_rsp> first = ask(a, "keltar show ip lisp stats");
    ASSERT_TRUE(first.has_value()) << h.agent_log();
    EXPECT_EQ(first->more, 1u);
    EXPECT_EQ(first->output.rfind("LISP RIX STATS:\nDecapsulations: 0\n", 0), 0u) << first->output;
    EXPECT_EQ(first->output.find("ENCAPSULATION FAILURE"), std::string::npos);
    std::optional<remote_cli_rsp> second = ask(a, "keltar show ip lisp stats cookie 1");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->more, 0u);
    EXPECT_EQ(second->output.rfind("\nENCAPSULATION FAILURE STATS:\n", 0), 0u) << second->output;
    EXPECT_NE(second->output.find("Decapsulation routine failed: 0\n"), std::string::npos);
    std::optional<remote_cli_rsp> bad = ask(a, "keltar show ip lisp stats cookie 2");
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->output, "Invalid cookie 2 \n");
    EXPECT_EQ(bad->more, 0u);
}

}  // namespace
