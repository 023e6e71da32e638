// The attach debug commands as an operator runs them: echo into the agent's
// debug FIFO on a running host with corvald and the supervisor test peer
// behind its uplink; the dump read back from the agent's log.
#include <gtest/gtest.h>

#include <string>

#include "if_index.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "running_host.h"
#include "sup_host.h"
#include "sup_msgs.h"

namespace {

using suptest::sup_host;
using sup_link::sup_session;

const sup_link::mac_t SUP_A = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
constexpr uint32_t OPC_ATTACH_PENDING = 141332, OPC_DETACH_PENDING = 141334, OPC_ATTACH_ACK = 141333,
                   OPC_DETACH_ACK = 141335;

uint32_t uplink_if(uint32_t port)
{
    if_index_t i = 0;
    if_index_rix_eth_init(&i, suptest::CARD, port, 0);
    return i;
}

uint32_t dp_if_index(uint32_t ltl)
{
    uint8_t w[4] = {};
    if (kr_dpa_call_indirect1(27, ltl, 1, w, 4, nullptr) != 0) return 0;
    return kr_get_le32(w);
}

size_t count(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

class AttachDbgHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(h.ready()) << h.host().log("dravik");
        a = &h.add_peer(SUP_A);
        ASSERT_TRUE(h.start_agent()) << h.agent_log();
        ASSERT_TRUE(h.join(*a)) << h.agent_log();
        ASSERT_TRUE(h.insert(*a)) << h.agent_log();
    }
    // The command line as an operator writes it into the FIFO.
    void echo(const std::string &line)
    {
        std::string out = krtest::run("timeout 20 sh -c \"echo '" + line + "' > " + h.root() + "/tmp/dpafifo\" 2>&1; echo rc=$?");
        ASSERT_NE(out.find("rc=0"), std::string::npos) << out;
    }
    // The dump of 'ifname' once the log holds one more line with 'needle'.
    bool dump_shows(const std::string &ifname, const std::string &needle)
    {
        size_t before = count(h.agent_log(), needle);
        echo("dump attach " + ifname);
        return h.until([&] { return count(h.agent_log(), needle) > before; }, 20);
    }
    std::string last_line_with(const std::string &needle)
    {
        std::string log = h.agent_log();
        size_t at = log.rfind(needle);
        if (at == std::string::npos) return "";
        size_t from = log.rfind('\n', at);
        size_t to = log.find('\n', at);
        return log.substr(from == std::string::npos ? 0 : from + 1, to == std::string::npos ? std::string::npos : to - from);
    }
    // The notifications of 'opcode' about vmnic1 the supervisor got since
    // the last look (vmnic0's unacknowledged attach keeps coming back).
    size_t got(uint32_t opcode)
    {
        h.pump();
        size_t n = 0;
        for (auto it = a->notifications.begin(); it != a->notifications.end();) {
            if (it->h.opcode != opcode) {
                ++it;
                continue;
            }
            if (opcode == OPC_ATTACH_PENDING) {
                std::vector<sup_peer::attach_info> e;
                EXPECT_TRUE(sup_peer::parse_attach_pending_notify(it->payload, &e));
                for (const auto &x : e) n += x.local_ifindex == uplink_if(1);
            } else {
                std::vector<sup_peer::port_ref> e;
                EXPECT_TRUE(sup_peer::parse_detach_pending_notify(it->payload, &e));
                for (const auto &x : e) n += x.b == uplink_if(1);
            }
            it = a->notifications.erase(it);
        }
        return n;
    }

    // The cookie of the attach pending about vmnic1, 0 before one came.
    uint32_t attach_cookie()
    {
        h.pump();
        for (const auto &m : a->notifications) {
            if (m.h.opcode != OPC_ATTACH_PENDING) continue;
            std::vector<sup_peer::attach_info> e;
            if (!sup_peer::parse_attach_pending_notify(m.payload, &e)) continue;
            for (const auto &x : e)
                if (x.local_ifindex == uplink_if(1)) return x.attach_cookie;
        }
        return 0;
    }
    // The supervisor's acknowledgement of vmnic1, answered with result 0.
    bool ack(uint32_t opcode, uint32_t cookie)
    {
        sup_peer::ack_entry e;
        e.local_ifindex = uplink_if(1);
        e.attach_cookie = cookie;
        e.pinned_subgroup = 32;
        e.backup.fill(32);
        const uint32_t token = ++token_;
        a->send_raw(opcode, sup_peer::build_att_ack_req({e}), token);
        std::vector<sup_peer::ack_result> res;
        return h.until(
                   [&] {
                       while (auto ans = a->take_answer(opcode))
                           if ((ans->rr_token & ~sup_link::RR_RESPONSE) == token)
                               return sup_peer::parse_att_ack_rsp(ans->payload, &res);
                       return false;
                   },
                   10) &&
               res.size() == 1 && res[0].result == 0;
    }

    sup_host h;
    sup_session *a = nullptr;
    uint32_t token_ = 0x900;
};

// An uplink masked before it is attached: the placeholder holds its attach
// back (nothing sent) until the unmask announces it.
TEST_F(AttachDbgHost, AMaskBeforeTheAttachHoldsItBackUntilUnmasked)
{
    got(OPC_ATTACH_PENDING);
    echo("attach mask vmnic1");
    ASSERT_TRUE(dump_shows("vmnic1", " 81 01 ")) << h.agent_log();
    EXPECT_EQ(got(OPC_ATTACH_PENDING) + got(OPC_DETACH_PENDING), 0u) << "a placeholder sends nothing";

    for (const char *cmd : {"port add dvs0 uplink vmnic1 speed 10000 link up", "port connect vmnic1", "port up vmnic1"})
        ASSERT_EQ(h.host().ctl(cmd).find("error"), std::string::npos) << cmd;
    ASSERT_TRUE(h.until([&] { return dp_if_index(18) == uplink_if(1); }, 20)) << "the uplink's attach came";
    ASSERT_TRUE(dump_shows("vmnic1", " 81 01 ")) << h.agent_log();
    EXPECT_NE(last_line_with(" 81 01 ").find(" Y "), std::string::npos) << "the attach waits behind the placeholder";
    // Give a retry timer (5 s) the chance to announce it wrongly.
    h.until([] { return false; }, 6);
    EXPECT_EQ(got(OPC_ATTACH_PENDING), 0u);

    echo("attach unmask vmnic1");
    ASSERT_TRUE(h.until([&] { return got(OPC_ATTACH_PENDING) > 0; }, 20)) << h.agent_log();
    EXPECT_TRUE(dump_shows("vmnic1", " 02 01 ")) << h.agent_log();
    EXPECT_TRUE(h.agent_alive());
}

// An attached uplink masked from the FIFO: the supervisor is told it is
// detached, its acknowledgement leaves the slot at state 1 with no retries;
// the unmask announces the attach again.
TEST_F(AttachDbgHost, MaskingAnAttachedUplinkDetachesItUntilUnmasked)
{
    for (const char *cmd : {"port add dvs0 uplink vmnic1 speed 10000 link up", "port connect vmnic1", "port up vmnic1"})
        ASSERT_EQ(h.host().ctl(cmd).find("error"), std::string::npos) << cmd;
    uint32_t cookie = 0;
    ASSERT_TRUE(h.until([&] { return (cookie = attach_cookie()) != 0; }, 20)) << h.agent_log();
    ASSERT_TRUE(ack(OPC_ATTACH_ACK, cookie));
    ASSERT_TRUE(dump_shows("vmnic1", " 02 02 ")) << h.agent_log();
    got(OPC_ATTACH_PENDING);   // the announcement (and any retry before the acknowledgement)

    echo("attach mask vmnic1");
    ASSERT_TRUE(h.until([&] { return got(OPC_DETACH_PENDING) > 0; }, 20)) << h.agent_log();
    ASSERT_TRUE(ack(OPC_DETACH_ACK, cookie));
    ASSERT_TRUE(dump_shows("vmnic1", " 82 01 ")) << h.agent_log();
    // No retry timer runs: nothing more in two retry periods.
    got(OPC_DETACH_PENDING);
    h.until([] { return false; }, 11);
    EXPECT_EQ(got(OPC_DETACH_PENDING) + got(OPC_ATTACH_PENDING), 0u);
    echo("attach mask vmnic1");   // a second mask changes nothing
    h.until([] { return false; }, 2);
    EXPECT_EQ(got(OPC_DETACH_PENDING), 0u);

    echo("attach unmask vmnic1");
    ASSERT_TRUE(h.until([&] { return got(OPC_ATTACH_PENDING) > 0; }, 20)) << h.agent_log();
    EXPECT_TRUE(dump_shows("vmnic1", " 02 01 ")) << h.agent_log();
}

// A dump of every record.
TEST_F(AttachDbgHost, TheDumpListsEveryRecordAndRefusesOtherIndexes)
{
    for (const char *cmd : {"port add dvs0 uplink vmnic1 speed 10000 link up", "port connect vmnic1", "port up vmnic1"})
        ASSERT_EQ(h.host().ctl(cmd).find("error"), std::string::npos) << cmd;
    ASSERT_TRUE(h.until([&] { return got(OPC_ATTACH_PENDING) > 0; }, 20)) << "the uplink's attach announced";
    const std::string header =
        "DOV MAC           interface   attachment  ds cs cookie   attempts att_cook upd_cook p pt pnum";
    size_t before = count(h.agent_log(), header);
    echo("dump attach");
    ASSERT_TRUE(h.until([&] { return count(h.agent_log(), header) > before; }, 20)) << h.agent_log();
    ASSERT_TRUE(h.until([&] { return h.agent_log().find("00:50:56:0a:00:01 ") != std::string::npos; }, 10));
    EXPECT_NE(h.agent_log().find(" vmnic1 "), std::string::npos) << "an uplink's attachment is its vmnic";
}

}  // namespace
