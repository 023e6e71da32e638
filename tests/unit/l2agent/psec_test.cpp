// Port security from the supervisor (148515): the commands' effect as
// keltar's port-security views show it, their statuses, the refresh of the
// secure entries after a new aging time, the reconnect window, and refusals.
#include <sstream>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krpfmagent.h"
#include "l2_env.h"
#include "sup_msgs_agents.h"

namespace {

using namespace l2_test;
using sup_peer::port_cmd;
using sup_peer::port_cmd_intf;
using sup_peer::port_cmd_msg;

// Codes of the commands that carry a single word. The aging time is built by psec_aging_time_cmd
// instead, because it also carries a VLAN list.
constexpr uint32_t kEnable = 16, kLearn = 17, kMaxAddr = 18, kAgingType = 20, kSticky = 21;
constexpr uint32_t kModeAccess = 0, kModeTrunk = 1;

// The reply has the same layout as the request, so the order of cmds here is the order in which a
// case reads the statuses back.
port_cmd_intf intf(uint32_t if_index, const std::vector<port_cmd> &cmds)
{
    port_cmd_intf e;
    e.if_index = if_index;
    e.cmds = cmds;
    return e;
}

port_cmd cmd(uint32_t code, uint32_t value)
{
    port_cmd c;
    c.code = code;
    c.word = value;
    return c;
}

// keltar's settings row of 'ltl': its words (LTL, interface, max, aging
// time, type, DSM, sticky, name), empty when the port shows none.
std::vector<std::string> settings_row(uint32_t ltl)
{
    std::istringstream in(keltar("show portsec stats"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::vector<std::string> words;
        for (std::string s; w >> s;) words.push_back(s);
        // The first word must equal the LTL as text and the row must have at least 8 words, which
        // lets callers index up to the name and skips headings and shorter lines.
        if (words.size() >= 8 && words[0] == std::to_string(ltl)) return words;
    }
    return {};
}

// Fixture whose send() makes a full round trip: request built by the peer code, handler called,
// reply parsed. Cases then compare that reply with the recorded data-path calls and keltar's view.
class Psec : public Env {
protected:
    void TearDown() override
    {
        // The reconnect mode is not tied to the fixture object, so a case that entered it must not
        // hand it on to the next one.
        if (kr_hr_mode_is_reconnect()) kr_hr_mode_exit_reconnect();
        Env::TearDown();
    }
    port_cmd_msg send(const std::vector<port_cmd_intf> &intfs, bytes *raw = nullptr)
    {
        port_cmd_msg m;
        m.intfs = intfs;
        // The handler returns 0 even when a port or a command fails; failures travel in the
        // reply's statuses, which each case checks.
        EXPECT_EQ(call(kr_l2_agent_config_psec, MTS_OPC_RIX_MGR_PSEC_CONFIG, sup_peer::build_port_cmd(m)), 0);
        port_cmd_msg back;
        if (raw != nullptr) *raw = answer();
        EXPECT_TRUE(sup_peer::parse_port_cmd(answer(), &back));
        return back;
    }
};

TEST_F(Psec, TheCommandsShowInThePortSecurityView)
{
    // Two of the parameters read the other way round: learning 0 shows as DSM "Set", and sticky 0
    // turns sticky on.
    port_cmd_msg back = send({intf(lveth_if(50), {cmd(kEnable, 1), cmd(kMaxAddr, 7), sup_peer::psec_aging_time_cmd(10, {}),
                                                  cmd(kAgingType, 2), cmd(kLearn, 0), cmd(kSticky, 0)})});
    EXPECT_EQ(back.status, 0u);
    ASSERT_EQ(back.intfs.size(), 1u);
    EXPECT_EQ(back.intfs[0].status, 0u);
    for (const port_cmd &c : back.intfs[0].cmds) EXPECT_EQ(c.status, 0u) << c.code;
    // Index 2 is the aging time's place in the request above.
    EXPECT_EQ(back.intfs[0].cmds[2].word, 10u) << "the aging time is echoed";
    std::vector<std::string> row = settings_row(50);
    ASSERT_FALSE(row.empty()) << keltar("show portsec stats");
    EXPECT_EQ(row[2], "7") << "most secure addresses";
    EXPECT_EQ(row[3], "10") << "aging time";
    EXPECT_EQ(row[4], "Inactive") << "aging type 2";
    EXPECT_EQ(row[5], "Set") << "learning of new addresses stopped";
    EXPECT_EQ(row[6], "Yes") << "sticky";
    // Sticky with a non-zero parameter turns it off again (value 2).
    send({intf(lveth_if(50), {cmd(kSticky, 5)})});
    EXPECT_EQ(settings_row(50)[6], "No");
    auto sticky = agent_env::calls_of(KR_OP_PS_ENABLE_DISABLE_STICKY_SEC_ADDR_PORT);
    ASSERT_EQ(sticky.size(), 2u);
    // The parameter is translated on its way to the data path: 0 is sent as 1 for on, and 5 is
    // sent as 2 for off.
    EXPECT_EQ(kr_get_le32(sticky[0].sent.data()), 1u);
    EXPECT_EQ(kr_get_le32(sticky[1].sent.data()), 2u);
    EXPECT_EQ(a->cache.intf[50]->ps_sticky, 2u) << "cached as the data path took it";
}

// The head's status is overwritten by each failure and not reset by a success. With the first port
// at 0xFFFFFFFF, a clean second port leaves that in the head, while a second port failing with 1
// turns the head into 1.
TEST_F(Psec, APortWithoutLtlAnswersMinusOneAndTheHeadKeepsTheLastFailure)
{
    struct Case {
        const char *name;
        bool second_fails;
        uint32_t head;
    };
    const Case cases[] = {{"the second succeeds", false, 0xFFFFFFFF}, {"the second's last command fails", true, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        agent_env::clear_records();
        // Makes only the maximum-address operation fail, so the enable command before it still
        // succeeds and the two statuses can be told apart.
        if (c.second_fails) status_of()[KR_OP_SET_PS_MAX_SEC_ADDR_PORT] = 1;
        port_cmd_msg back = send({intf(agent_env::lveth_ifindex(2, 9), {cmd(kEnable, 1)}),
                                  intf(lveth_if(51), {cmd(kEnable, 1), cmd(kMaxAddr, 3)})});
        // Removed at once, or the failure would carry over into a later row.
        status_of().clear();
        ASSERT_EQ(back.intfs.size(), 2u);
        EXPECT_EQ(back.intfs[0].status, 0xFFFFFFFFu);
        // A command status of 0 therefore does not prove that the command ran; the interface's
        // status has to be read first.
        EXPECT_EQ(back.intfs[0].cmds[0].status, 0u) << "its commands are not looked at";
        EXPECT_EQ(back.intfs[1].cmds[0].status, 0u);
        EXPECT_EQ(back.intfs[1].cmds[1].status, c.second_fails ? 1u : 0u);
        EXPECT_EQ(back.intfs[1].status, c.second_fails ? 1u : 0u);
        EXPECT_EQ(back.status, c.head);
        // Port 51 is the only one that may be enabled, so nothing was sent on behalf of the
        // unknown interface.
        for (const auto &call : agent_env::calls_of(KR_OP_SET_CLEAR_PS_ENABLE)) EXPECT_EQ(call.arg, 51u);
    }
}

TEST_F(Psec, AnotherCommandIsAnsweredZeroAndChangesNothing)
{
    // Code 22 is none of the commands the agent acts on, yet it gets status 0 like a successful
    // one.
    port_cmd_msg back = send({intf(lveth_if(50), {cmd(22, 9)})});
    ASSERT_EQ(back.intfs.size(), 1u);
    EXPECT_EQ(back.intfs[0].cmds[0].status, 0u);
    EXPECT_EQ(back.status, 0u);
    for (uint32_t op = 217; op <= 221; op++) EXPECT_EQ(agent_env::count_calls(op), 0u) << op;
}

TEST_F(Psec, ANewAgingTimeRefreshesTheNamedVlansAndAnAccessPortsOwnDomain)
{
    // The local a holds a bridge domain and hides the fixture's a within this case.
    const uint32_t a = make_bd(kVlanA), b = make_bd(kVlanB), own = make_bd(30);
    struct Case {
        const char *name;
        uint32_t ltl, mode;
        std::vector<uint16_t> vlans;
        // In the order of the calls: the named VLANs' domains first, then the access port's own,
        // which is 30 here although the request does not name it.
        std::vector<uint32_t> refreshed;
    };
    const Case cases[] = {
        {"access port, VLANs 10 and 20", 50, kModeAccess, {kVlanA, kVlanB}, {a, b, own}},
        {"trunk with no VLANs", 51, kModeTrunk, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Mode and switch domain are set before the records are cleared, so only the request's own
        // calls are counted. Both rows get domain 30, which shows that the mode decides whether it
        // is refreshed.
        ASSERT_EQ(dp_set32(KR_OP_SET_PORT_MODE, c.ltl, c.mode), 0);
        ASSERT_EQ(dp_set32(KR_OP_SET_PORT_SW_BD, c.ltl, 30), 0);
        agent_env::clear_records();
        port_cmd_msg back = send({intf(lveth_if(c.ltl), {cmd(kEnable, 1), sup_peer::psec_aging_time_cmd(5, c.vlans)})});
        EXPECT_EQ(back.status, 0u);
        // The aging time is the second command of the request, hence index 1.
        EXPECT_EQ(sup_peer::port_cmd_vlans(back.intfs[0].cmds[1]), c.vlans) << "echoed";
        std::vector<uint32_t> got;
        for (const auto &call : agent_env::calls_of(KR_OP_CHANGE_EXPIRATION_TIME)) {
            got.push_back(call.arg);
            // The domain travels as the call's argument and the port as the first word of the
            // buffer.
            EXPECT_EQ(kr_get_le32(call.sent.data()), c.ltl);
            EXPECT_EQ(call.sent.size(), (size_t)KR_BD_FT_ENTRY_BUF_SIZE);
        }
        // Compares order and number as well, so a domain refreshed twice would fail.
        EXPECT_EQ(got, c.refreshed);
    }
}

TEST_F(Psec, InTheReconnectWindowTheRequestIsEchoedAndNothingProgrammed)
{
    // TearDown leaves the mode again.
    ASSERT_EQ(kr_hr_mode_enter_reconnect(), 0);
    port_cmd_msg back = send({intf(lveth_if(50), {cmd(kEnable, 1), cmd(kMaxAddr, 4)}), intf(agent_env::lveth_ifindex(2, 9), {cmd(kEnable, 1)})});
    EXPECT_EQ(back.status, 0u);
    ASSERT_EQ(back.intfs.size(), 2u);
    EXPECT_EQ(back.intfs[1].status, 0u) << "not even the unknown port is looked at";
    EXPECT_EQ(back.intfs[0].cmds[1].word, 4u);
    for (uint32_t op = 217; op <= 221; op++) EXPECT_EQ(agent_env::count_calls(op), 0u) << op;
    // Looks at the port's own state besides the calls: the enabled flag must still be clear
    // although the request asked for it.
    EXPECT_EQ(psec_of(50)[KR_PSI_FLAGS_OFF] & KR_PSEC_ENABLED, 0);
}

TEST_F(Psec, AnUndecodableRequestIsAnsweredWithTheDecodersCode)
{
    bytes payload = sup_peer::build_port_cmd([] {
        port_cmd_msg m;
        m.intfs = {intf(lveth_if(50), {cmd(kEnable, 1)})};
        return m;
    }());
    // A valid request cut by 3 bytes at its end, so the decoder fails part way through the
    // message.
    payload.resize(payload.size() - 3);
    // Still 0, because a reply was sent; the decoder's code is in the head status and no interface
    // is returned.
    EXPECT_EQ(call(kr_l2_agent_config_psec, MTS_OPC_RIX_MGR_PSEC_CONFIG, payload), 0);
    port_cmd_msg back;
    ASSERT_TRUE(sup_peer::parse_port_cmd(answer(), &back));
    EXPECT_TRUE(back.intfs.empty());
    EXPECT_NE(back.status, 0u);
    EXPECT_TRUE(logged("L2INFRA_AG_TLV_ERR payload to struct returned error"));
    EXPECT_EQ(agent_env::count_calls(KR_OP_SET_CLEAR_PS_ENABLE), 0u);
    // A foreign opcode is refused by the return value alone, with no reply.
    EXPECT_EQ(call(kr_l2_agent_config_psec, 148501, {}), -1) << "another opcode";
    EXPECT_TRUE(replies().empty());
}

}  // namespace
