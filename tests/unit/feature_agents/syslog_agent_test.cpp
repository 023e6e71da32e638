// The syslog agent: the text of its messages, byte for byte, the row each
// event gets, the notification to every active supervisor, and what is not
// sent.
#include <cstring>
#include <string>

#include "feat_env.h"
#include "kr_bytes.h"
#include "krsyslogagent.h"

using feat_env::Agent;
using feat_env::bytes;
using feat_env::dpx;
using feat_env::le32;
using feat_env::nb;

namespace {

bytes record(uint32_t severity, const std::string &source, const std::string &text)
{
    bytes r(856);
    kr_put_le32(r.data(), severity);
    memcpy(&r[4], source.data(), std::min<size_t>(source.size(), 50));
    memcpy(&r[54], text.data(), std::min<size_t>(text.size(), 800));
    return r;
}

class Syslog : public Agent {
protected:
    void SetUp() override
    {
        Agent::SetUp();
        bind();
        agent_env::parts.active_connections = 1;
        agent_env::parts.active_nodes = {0x0601};
        dpx.answer[{54, 0}] = le32(2);
    }
    void TearDown() override
    {
        cleanup_ack_timers();
        Agent::TearDown();
    }
    // The syslog messages the peer got since the last call.
    std::vector<std::string> sent()
    {
        pump_to_peer();
        std::vector<std::string> out;
        for (size_t i = seen_; i < peer_->messages.size(); i++) {
            const auto &m = peer_->messages[i];
            EXPECT_EQ(m.h.opcode, 0u);
            EXPECT_EQ(m.h.dst_sap, 52u);
            EXPECT_EQ(m.h.dst_node, 0x0601u);
            out.emplace_back(m.payload.begin(), m.payload.end());
        }
        seen_ = peer_->messages.size();
        return out;
    }
    size_t seen_ = 0;
};

// The agent's clock stands at 1000000 s, 0 us.
const std::string PREFIX = "<4547><1000000><0> lc_msg: ";

TEST_F(Syslog, ErrorOfASourceFromCardTwo)
{
    bytes r = record(3, "FOO", "bar");
    EXPECT_GT(process_syslog_print(r.data()), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{PREFIX + "<<%RIX_MGR-SLOT3-3-RIX_SYSLOG_ERR>> FOO : bar"}))
        << "no NUL behind the text";
}

TEST_F(Syslog, RowBySourceAndSeverity)
{
    struct tcase {
        uint32_t severity;
        const char *source, *text, *want;
    } cases[] = {
        {5, "NW_STATE_TRACKING_VLAN_CHANGE", "vlan 7",
         "<4549><1000000><0> lc_msg: <<%RIX_MGR-SLOT3-5-NW_STATE_TRACKING_VLAN_CHANGE>> vlan 7"},
        {3, "NW_STATE_TRACKING_VLAN_CHANGE", "vlan 7",
         "<4547><1000000><0> lc_msg: <<%RIX_MGR-SLOT3-3-RIX_SYSLOG_ERR>> NW_STATE_TRACKING_VLAN_CHANGE : vlan 7"},
        {1, "NW_STATE_TRACKING_SPLIT_DETECTED", "split",
         "<4545><1000000><0> lc_msg: <<%RIX_MGR-SLOT3-1-NW_STATE_TRACKING_SPLIT_DETECTED>> split"},
        {5, "NW_STATE_TRACKING_SPLIT_DETECTEDX", "x",
         "<4549><1000000><0> lc_msg: <<%RIX_MGR-SLOT3-5-RIX_SYSLOG_NOTICE>> NW_STATE_TRACKING_SPLIT_DETECTEDX : x"},
        {0, "ipqos-rix", "100% of the queue",
         "<4544><1000000><0> lc_msg: <<%RIX_MGR-SLOT3-0-RIX_SYSLOG_EMERG>> ipqos-rix : 100% of the queue"},
        {7, "PVLAN-RIX", "%s%n", "<4551><1000000><0> lc_msg: <<%RIX_MGR-SLOT3-7-RIX_SYSLOG_DEBUG>> PVLAN-RIX : %s%n"},
    };
    for (const tcase &c : cases) {
        SCOPED_TRACE(c.want);
        bytes r = record(c.severity, c.source, c.text);
        process_syslog_print(r.data());
        EXPECT_EQ(sent(), (std::vector<std::string>{c.want}));
    }

    bytes r8 = record(8, "FOO", "bar");
    EXPECT_EQ(process_syslog_print(r8.data()), -1);
    EXPECT_TRUE(agent_env::logged("SYSLOG_DPA_ERR process_syslog_print: ERROR: Unknown priority level"));
    EXPECT_TRUE(sent().empty());
}

TEST_F(Syslog, WhatIsNotSentOrSentDifferently)
{
    agent_env::parts.active_connections = 0;
    bytes r = record(3, "FOO", "bar");
    EXPECT_LT(process_syslog_print(r.data()), 0);
    EXPECT_TRUE(agent_env::logged("SYSLOG_DPA_INTERNAL_ERR syslog_send_lc_message_to_sup: ERROR: "
                                  "kr_agent_send_notification failed"));
    EXPECT_TRUE(sent().empty());
    agent_env::parts.active_connections = 1;

    dpx.status[54] = 1;
    process_syslog_print(r.data());
    EXPECT_EQ(sent(), (std::vector<std::string>{PREFIX + "<<%RIX_MGR-SLOT1-3-RIX_SYSLOG_ERR>> FOO : bar"}));
    dpx.status.clear();

    // Fields that fill their whole width: read within them, the text cut to fit.
    bytes full = record(4, std::string(50, 'S'), std::string(800, 'T'));
    process_syslog_print(full.data());
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_LE(s[0].size(), 1023u);
    const std::string head = "<4548><1000000><0> lc_msg: <<%RIX_MGR-SLOT3-4-RIX_SYSLOG_WARNING>> " + std::string(50, 'S') + " : ";
    EXPECT_EQ(s[0], head + std::string(849 - 53, 'T'));

    // The agent's own events: the text is cut to 799, the source to 49.
    dpa_syslog_print(5, std::string(60, 'A').c_str(), "%s", std::string(900, 'b').c_str());
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NE(s[0].find(std::string(49, 'A') + " : b"), std::string::npos);
    EXPECT_EQ(s[0].find(std::string(50, 'A')), std::string::npos);
}

TEST_F(Syslog, RestartReportedOnce)
{
    dpx.answer[{687, 0}] = le32(0);
    kr_syslog_restart();
    EXPECT_TRUE(sent().empty()) << "the first start";
    dpx.answer[{687, 0}] = le32(3);
    kr_syslog_restart();
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "<4549><1000000><0> lc_msg: <<%RIX_MGR-SLOT3-5-RIX_AGENT_RESTART>> RIX DPAgent restarted(3)"}));
}

TEST_F(Syslog, RegistrationOfTheRecord)
{
    agent_env::parts.registered.clear();
    EXPECT_EQ(kr_syslog_agent_init(), 0);
    ASSERT_EQ(agent_env::parts.registered.size(), 1u);
    EXPECT_EQ(agent_env::parts.registered[0], (std::pair<uint32_t, uint32_t>{8, 856}));
    EXPECT_EQ(kr_syslog_agent_exit(), 0);
    EXPECT_EQ(nb.unregistered, (std::vector<uint32_t>{8}));
    nb.unregister_rc = -1;
    EXPECT_NE(kr_syslog_agent_exit(), 0);
    EXPECT_TRUE(agent_env::logged("SYSLOG_DPA_ERR kr_syslog_agent_exit: ERROR: Unregistering syslog print handler failed"));
}

TEST(SyslogFormat, SlotTagAndOverflow)
{
    agent_env::infra_once();
    kr_agent_clock_set_virtual(12, 345);
    auto fmt = [](char *buf, uint32_t size, const char *format, ...) {
        va_list ap;
        va_start(ap, format);
        int n = syslog_format_message(buf, size, 4545, 9, format, ap);
        va_end(ap);
        return n;
    };
    char buf[1024];
    int n = fmt(buf, sizeof buf, "<<%%%s-%d-X>> %s", "RIX_MGR", 1, "t-e-x-t");
    EXPECT_EQ(std::string(buf, n), "<4545><12><345> lc_msg: <<%RIX_MGR-SLOT9-1-X>> t-e-x-t");
    n = fmt(buf, sizeof buf, "no dash %s", "here");
    EXPECT_EQ(std::string(buf, n), "<4545><12><345> lc_msg: no dash here") << "sent without the tag";
    EXPECT_EQ(fmt(buf, 10, "%s", "x"), -1) << "not even the prefix fits";
    EXPECT_EQ(fmt(buf, 30, "<<%%%s-%d-X>> %s", "RIX_MGR", 1, "t"), -1) << "the format does not fit";
    n = fmt(buf, 50, "<<%%%s-%d-X>> %s", "RIX_MGR", 1, "a long text that will not fit");
    EXPECT_EQ(n, 49) << "cut to the buffer";
    EXPECT_EQ(std::string(buf, n).substr(0, 43), "<4545><12><345> lc_msg: <<%RIX_MGR-SLOT9-1-");
    kr_agent_clock_use_real();
}

}  // namespace
