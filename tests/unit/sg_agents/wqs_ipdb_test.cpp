// The security-group agent and the IP database agent against a running
// host's data path: the SXP switches and port tags from supervisors A (which
// configures) and B (which may not), the bindings the peer reads back, and
// the aging tick, the notices' hand-out and the debug command's test answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agent_env.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krdpanotify.h"
#include "kripdbagent.h"
#include "krvnsagent.h"
#include "krportagent.h"
#include "krwqsagent.h"
#include "rix_cli.h"
#include "sup_wqs_vsim.h"

namespace {

using agent_env::bytes;
using agent_env::kA;
using agent_env::kB;
using agent_env::mac6;
namespace sv = sup_wqs_vsim;

constexpr uint32_t kPorts = 3;
constexpr uint32_t kDvport = 100;   // vm<i>.eth0 is dvport 100 + i

void make_ports()
{
    for (uint32_t i = 0; i < kPorts; i++) {
        char mac[32];
        // Port i gets a MAC ending in i + 1 and dvport 100 + i, so vm0 has :01 and dvport 100.
        // learn names a port by that dvport number, so both must use kDvport.
        snprintf(mac, sizeof mac, "00:50:56:aa:00:%02x", i + 1);
        agent_env::port("vnic", "vm" + std::to_string(i) + ".eth0",
                        std::string("mac ") + mac + " dvport " + std::to_string(kDvport + i));
    }
}

::testing::Environment *const the_host = agent_env::use_host([] {
    agent_env::host_cfg c;
    c.name = "wqsipdb";
    c.uplinks = 1;
    c.vnics = 0;
    c.ports_made = make_ports;
    c.handlers = true;
    c.args = {"--virtual-clock"};
    return c;
}());

uint32_t ip4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d; }

// What the peers received that no call below asked for yet.
std::vector<agent_env::sent_msg> stash;

// Runs 'handler' on the message 'sup' sent; what 'sup' then received of 'opcode'.
std::vector<agent_env::sent_msg> deliver(const mac6 &sup, uint32_t opcode, const bytes &payload,
                                         int (*handler)(mts_msg_t *, uint32_t, uint8_t *, uint32_t))
{
    // Puts what the supervisor already holds into stash, so that it is not mistaken for this
    // call's reply and bindings can still find it.
    for (auto &m : agent_env::take(sup)) stash.push_back(m);
    agent_env::send_from(sup, 1300, opcode, payload, 0x77);
    agent_env::drain_agent();
    kr_upacket_t *pak = agent_env::next_received();
    EXPECT_NE(pak, nullptr);
    if (pak == nullptr) return {};
    mts_msg_t h = {MTS_MSG_MAGIC, pak, 0, 0};
    EXPECT_EQ(handler(&h, (uint32_t)mts_opc_get(&h), mts_payload_get(&h), mts_payload_size(&h)), 0);
    mts_drop(0, &h);
    std::vector<agent_env::sent_msg> out;
    // Splits by opcode: replies carry the request's opcode, while bindings sent during the same
    // call use another one and go to stash.
    for (auto &m : agent_env::take(sup)) (m.opcode == opcode ? out : stash).push_back(m);
    return out;
}

sv::reply reply_of(const std::vector<agent_env::sent_msg> &got)
{
    sv::reply r;
    EXPECT_EQ(got.size(), 1u);
    if (!got.empty()) {
        EXPECT_TRUE(sv::parse_reply(got.back().payload, &r));
    }
    return r;
}

std::vector<sv::binding> bindings(const mac6 &sup)
{
    std::vector<sv::binding> out;
    // Takes stash first, then what is still waiting, so older messages come first. stash is
    // emptied, so messages of other opcodes are dropped here and a second call returns just newer
    // bindings.
    std::vector<agent_env::sent_msg> got = stash;
    stash.clear();
    for (auto &m : agent_env::take(sup)) got.push_back(m);
    for (const auto &m : got) {
        if (m.opcode != sv::OPC_IPSGT) continue;
        EXPECT_EQ(m.dst_sap, sv::IPSGT_SAP);
        std::vector<sv::binding> one;
        EXPECT_TRUE(sv::parse_bindings(m.payload, &one));
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// Fixture that starts both agents on a host that stays up between tests. Tests send configuration
// through deliver and reply_of, or build a notice and hand it over, then look at the recorded data
// path calls, the supervisors' messages and the caches. tag and learn set up the data path
// directly, without the agents' handlers. Tags and addresses outlast a test, so TearDown removes
// them.
class WqsIpdb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(agent_env::channel_open());
        agent_env::record_agent();
        kr_debug_print_krwqsagent = 0xFF;
        kr_debug_print_kripdbagent = 0xFF;
        ASSERT_EQ(kr_dov_api_init(), 0);
        ASSERT_EQ(kr_rix_api_init(), 0);
        kr_dov_cache_control(1);
        agent_env::supervisors(4, 4, &a_, &b_);
        memcpy(kr_rix_rt_info.cfg_owner_mac, kA.data(), 6);
        kr_rix_rt_info.cache_on = 1;
        ASSERT_EQ(kr_wqs_agent_init(), 0);
        ASSERT_EQ(kr_ipdb_agent_init(), 0);
        for (uint32_t i = 0; i < kPorts; i++) ltl_[i] = kr_ifindex_to_lltl(agent_env::lveth_ifindex(i));
        // The data path starts with SXP on: its copy and the agent's agree from here.
        uint8_t on[2] = {0, 0};
        ASSERT_EQ(agent_env::dp(KR_OP_WQS_SXP_SET_CONFIG_STATE, 0, KR_DPA_COPY_IN, on, 2), 0);
        // The port agent's attach gives each port its interface index.
        for (uint32_t i = 0; i < kPorts; i++)
            ASSERT_EQ(agent_env::dp_set32(KR_OP_SET_PORT_VETH_IF_INDEX, ltl_[i], agent_env::lveth_ifindex(i)), 0);
        // Messages and calls caused by the start-up above are dropped last, so a test counts just
        // its own.
        agent_env::drop_sent();
        stash.clear();
        agent_env::clear_records();
    }
    void TearDown() override
    {
        kr_ipdb_agent_exit();
        kr_wqs_agent_exit();
        agent_env::dp(KR_OP_WQS_SXP_RESET_SGT, 0, KR_DPA_ARG_ONLY, nullptr, 0);
        forget_addresses();
        agent_env::clear_answers();
        kr_rix_rt_info.cache_on = 0;
        memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
        kr_rix_api_exit();
        kr_dov_api_exit();
        agent_env::release_agent();
        kr_debug_print_krwqsagent = KR_DEBUG_DEFAULT;
        kr_debug_print_kripdbagent = KR_DEBUG_DEFAULT;
    }
    // Port i's tag, straight into the data path.
    void tag(uint32_t i, uint16_t sgt)
    {
        // Header plus one LTL, the form the agent sends for a single port. With three ports the
        // record is 30 bytes, so the header takes 18 and this one is 22.
        uint8_t rec[KR_WQS_SGT_CFG_HDR + 4] = {};
        kr_put_le16(rec + KR_WQS_CFG_SGT, sgt);
        kr_put_le32(rec + KR_WQS_CFG_ACTION, KR_WQS_ACTION_OVERWRITE);
        kr_put_le32(rec + KR_WQS_CFG_COUNT, 1);
        kr_put_le32(rec + KR_WQS_CFG_LTLS, ltl_[i]);
        // With KR_DPA_COUNTED the record's length goes through this pointer, and the size argument
        // is 0.
        uint32_t n = sizeof rec;
        ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_WQS_SXP_SET_SGT, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, rec, 0, &n), 0);
    }
    // Addresses learnt on port i's dvport (op 501, as device tracking learns them).
    void learn(uint32_t i, const std::vector<uint32_t> &ips)
    {
        bytes b;
        for (uint32_t ip : ips) {
            uint8_t el[8];
            kr_put_le32(el, kDvport + i);
            kr_put_le32(el + 4, ip);
            b.insert(b.end(), el, el + 8);
        }
        uint32_t n = uint32_t(b.size());
        ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_IPDB_DOV_RESP_PORT_INFO, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, b.data(), 0, &n),
                  0);
    }
    // The data path's entries (op 433).
    static size_t entries()
    {
        uint8_t rec[KR_IPDB_RECORD_SIZE] = {};
        size_t n = 0;
        // rec starts at zero and goes back in after each step, so the walk continues from the
        // entry just returned. A failed call or a zero first word ends it; the limit of 10000
        // stops a walk that would not end.
        while (kr_dpa_call_indirect1(KR_OP_IPDB_GET_NEXT_IP_TABLE_ENTRY, 0, 3, rec, sizeof rec, nullptr) == 0 &&
               kr_get_le32(rec) != 0 && n < 10000)
            n++;
        return n;
    }
    // Ages every device-tracking entry out of the data path.
    static void forget_addresses()
    {
        // One tick may not be enough to age an entry out, so the tick is repeated until the table
        // is empty. After 8 ticks the loop gives up without reporting entries that remain.
        for (int i = 0; i < 8 && entries() != 0; i++)
            kr_dpa_call_indirect1(KR_OP_IPDB_TIMER_NOTIFY, 0, KR_DPA_ARG_ONLY, nullptr, 0, nullptr);
    }
    kr_ipdb_notify_t notice(uint32_t i, uint32_t ip, uint8_t opcode, uint8_t reason) const
    {
        // Zeroing leaves old_ltl and detach at 0, meaning no previous port and no detach; a case
        // that needs them sets them afterwards.
        kr_ipdb_notify_t n{};
        n.ip_addr = ip;
        n.ltl = ltl_[i];
        n.opcode = opcode;
        n.reason = reason;
        return n;
    }

    dov_info *a_ = nullptr, *b_ = nullptr;
    uint32_t ltl_[kPorts] = {};
};

// ---- Security-group agent -----------------------------------------------------------------------

TEST_F(WqsIpdb, AtTheStartConfigurationNothingIsExportedDhcpLearntIncluded)
{
    EXPECT_EQ(wqs_sxp_conf[0], 1);
    EXPECT_EQ(wqs_sxp_conf[1], 0);
    // The port is tagged so that a missing tag cannot be the cause of the silence.
    // ASSERT_NO_FATAL_FAILURE is needed because a failed ASSERT inside tag leaves just tag, not
    // the test.
    ASSERT_NO_FATAL_FAILURE(tag(0, 0x64));
    for (uint8_t reason : {0, 1}) {
        kr_ipdb_notify_t n = notice(0, ip4(10, 0, 0, 5), 1, reason);
        EXPECT_EQ(kr_wqs_sxp_ipdb_info(&n), 0);
    }
    EXPECT_TRUE(bindings(kA).empty());
    // No tag lookup at all means that the switches are tested before the data path is asked.
    EXPECT_EQ(agent_env::count_calls(KR_OP_WQS_SXP_GET_SGT), 0u);
}

TEST_F(WqsIpdb, GlobalConfigurationFromTheConfiguringSupervisorOnly)
{
    // The first byte is inverted: 1 turns SXP off and clears the tags, 0 turns it on. The second
    // switches device tracking and starts the walk by itself, even when the first is 1.
    struct Case {
        const char *name;
        uint8_t sxp, tracking;
        size_t clears, walks;
    } cases[] = {
        {"{1, 0}: off, every tag cleared", 1, 0, 1, 0},
        {"{1, 1}: off, cleared, and the walk runs", 1, 1, 1, 1},
        {"{0, 0}: on, nothing else", 0, 0, 0, 0},
        {"{0, 1}: on with device tracking: the walk", 0, 1, 0, 1},
    };
    uint16_t id = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        agent_env::clear_records();
        // The identifier and the token differ in each case, 10 with 0xabca and then 11 with
        // 0xabcb, so an echo left from an earlier request would show.
        const sv::reply r = reply_of(deliver(kA, sv::OPC_SXP_CONFIG, sv::sxp_config(id, 0xabc0 + id, c.sxp, c.tracking),
                                             kr_wqs_sxp_hdl_global_config));
        EXPECT_EQ(r, (sv::reply{id, sv::OPC_SXP_CONFIG, 0xabc0u + id, 0}));
        const auto set = agent_env::calls_of(KR_OP_WQS_SXP_SET_CONFIG_STATE);
        ASSERT_EQ(set.size(), 1u);
        EXPECT_EQ(set[0].sent, (bytes{c.sxp, c.tracking}));
        EXPECT_EQ(agent_env::count_calls(KR_OP_WQS_SXP_RESET_SGT), c.clears);
        EXPECT_EQ(agent_env::count_calls(KR_OP_IPDB_GET_NEXT_IP_TABLE_ENTRY) > 0, c.walks > 0);
        EXPECT_EQ(wqs_sxp_conf[0], c.sxp);
        EXPECT_EQ(wqs_sxp_conf[1], c.tracking);
        id++;
    }
    // {1, x} leaves keltar's listing with its line.
    EXPECT_EQ(agent_env::dp(KR_OP_WQS_SXP_SET_CONFIG_STATE, 0, KR_DPA_COPY_IN, wqs_sxp_conf, 2), 0);

    // B may not configure: nothing changes, status 1, its identifier echoed.
    agent_env::clear_records();
    const sv::reply r =
        reply_of(deliver(kB, sv::OPC_SXP_CONFIG, sv::sxp_config(99, 5, 1, 0), kr_wqs_sxp_hdl_global_config));
    EXPECT_EQ(r, (sv::reply{99, sv::OPC_SXP_CONFIG, 5, 1}));
    EXPECT_EQ(agent_env::count_calls(KR_OP_WQS_SXP_SET_CONFIG_STATE), 0u);
    EXPECT_EQ(agent_env::count_calls(KR_OP_WQS_SXP_RESET_SGT), 0u);
    // The last case left {0, 1} and B asked for {1, 0}, so both bytes would show a change that got
    // through.
    EXPECT_EQ(wqs_sxp_conf[0], 0);
    EXPECT_EQ(wqs_sxp_conf[1], 1);

    // A payload that does not decode: status 7, identifier and token 0, nothing applied.
    agent_env::clear_records();
    const sv::reply bad = reply_of(deliver(kA, sv::OPC_SXP_CONFIG, bytes{0, 0, 0, 1, 0, 8, 0, 9, 1},
                                           kr_wqs_sxp_hdl_global_config));
    EXPECT_EQ(bad.status, 6) << "a TLV past the payload: no size";
    EXPECT_EQ(bad.id, 0);
    EXPECT_EQ(agent_env::count_calls(KR_OP_WQS_SXP_SET_CONFIG_STATE), 0u);
}

TEST_F(WqsIpdb, DeviceTrackingExportsEveryEntryOfATaggedPortAsAnAdd)
{
    ASSERT_NO_FATAL_FAILURE(tag(0, 0x64));
    ASSERT_NO_FATAL_FAILURE(tag(1, 0x65));
    ASSERT_NO_FATAL_FAILURE(learn(0, {ip4(10, 0, 0, 1), ip4(10, 0, 0, 2)}));
    ASSERT_NO_FATAL_FAILURE(learn(1, {ip4(10, 0, 1, 1)}));
    ASSERT_NO_FATAL_FAILURE(learn(2, {ip4(10, 0, 2, 1)}));   // untagged
    // Four entries exist but three are expected as bindings, since port 2 has no tag. The walk
    // still visits it, which with the final step that finds the end makes the five calls counted
    // below.
    ASSERT_EQ(entries(), 4u);
    agent_env::take(kA);
    reply_of(deliver(kA, sv::OPC_SXP_CONFIG, sv::sxp_config(1, 1, 0, 1), kr_wqs_sxp_hdl_global_config));
    // The bindings went out while the configuration was handled. deliver put them into stash, as
    // their opcode is not the reply's, and bindings takes them from there.
    std::vector<sv::binding> got = bindings(kA);
    ASSERT_EQ(got.size(), 3u);
    std::sort(got.begin(), got.end(), [](const sv::binding &x, const sv::binding &y) { return x.ip < y.ip; });
    const uint32_t if0 = agent_env::lveth_ifindex(0), if1 = agent_env::lveth_ifindex(1);
    const uint32_t want_ip[] = {ip4(10, 0, 0, 1), ip4(10, 0, 0, 2), ip4(10, 0, 1, 1)};
    const uint32_t want_if[] = {if0, if0, if1};
    const uint16_t want_sgt[] = {0x64, 0x64, 0x65};
    for (size_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k].addr_type, 1u);
        EXPECT_EQ(got[k].ip, want_ip[k]);
        EXPECT_EQ(got[k].ifindex, want_if[k]);
        EXPECT_EQ(got[k].prev_ifindex, 0u);
        EXPECT_EQ(got[k].sgt, want_sgt[k]);
        EXPECT_EQ(got[k].learn, 1u);
        EXPECT_EQ(got[k].detach, 0u);
        EXPECT_EQ(got[k].command, 1u);
    }
    // Each binding costs one walk step and its port's index, tag and domain.
    EXPECT_EQ(agent_env::count_calls(KR_OP_IPDB_GET_NEXT_IP_TABLE_ENTRY), 5u);
}

TEST_F(WqsIpdb, NoticesAreExportedByTheSwitchesAndThePortsTag)
{
    ASSERT_NO_FATAL_FAILURE(tag(0, 0x64));
    ASSERT_NO_FATAL_FAILURE(tag(1, 0x66));
    // Opcode 1 is an add, 2 a delete and 3 a move. Reason 1 marks DHCP and 0 device tracking; with
    // SXP on and tracking off, the DHCP add passes and the device-tracking add does not.
    struct Case {
        const char *name;
        uint8_t sxp, tracking, reason, opcode;
        uint32_t port, old_port;   // old_port kPorts: none
        uint8_t detach;
        int result;
        bool sent;
    } cases[] = {
        {"off: nothing", 1, 1, 1, 1, 0, kPorts, 0, 0, false},
        {"{0, 0}: a device-tracking add is not exported", 0, 0, 0, 1, 0, kPorts, 0, 0, false},
        {"{0, 0}: a DHCP add is", 0, 0, 1, 1, 0, kPorts, 0, 0, true},
        {"{0, 1}: any add", 0, 1, 0, 1, 0, kPorts, 0, 0, true},
        {"a move: the previous port's index", 0, 1, 0, 3, 1, 0, 0, 0, true},
        {"a delete by a detach", 0, 1, 0, 2, 0, kPorts, 1, 0, true},
        {"an untagged port: -1, nothing sent", 0, 1, 0, 1, 2, kPorts, 0, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written straight into the agent's switches, so no data path call, tag clearing or walk
        // runs between the cases.
        wqs_sxp_conf[0] = c.sxp;
        wqs_sxp_conf[1] = c.tracking;
        kr_ipdb_notify_t n = notice(c.port, ip4(10, 1, 0, 9), c.opcode, c.reason);
        n.old_ltl = c.old_port < kPorts ? ltl_[c.old_port] : 0;
        n.detach = c.detach;
        EXPECT_EQ(kr_wqs_sxp_ipdb_info(&n), c.result);
        const std::vector<sv::binding> got = bindings(kA);
        ASSERT_EQ(got.size(), c.sent ? 1u : 0u);
        if (!c.sent) continue;
        EXPECT_EQ(got[0].ip, ip4(10, 1, 0, 9));
        EXPECT_EQ(got[0].ifindex, agent_env::lveth_ifindex(c.port));
        // A move names both ports: port 1 as the current one with its tag 0x66, port 0 as the
        // previous one. With no previous port the index is 0.
        EXPECT_EQ(got[0].prev_ifindex, c.old_port < kPorts ? agent_env::lveth_ifindex(c.old_port) : 0u);
        EXPECT_EQ(got[0].sgt, c.port == 0 ? 0x64 : 0x66);
        EXPECT_EQ(got[0].learn, c.reason == 1 ? 2u : 1u);
        EXPECT_EQ(got[0].detach, uint32_t(c.detach));
        EXPECT_EQ(got[0].command, uint32_t(c.opcode));
    }
}

TEST_F(WqsIpdb, TagConfigurationGoesThroughTheSendersCache)
{
    const std::vector<uint32_t> ifs = {agent_env::lveth_ifindex(0), agent_env::lveth_ifindex(1),
                                       agent_env::lveth_ifindex(2)};
    // One message names three interfaces and becomes one op 709 with three LTLs in the same order,
    // 18 + 3 * 4 = 30 bytes. The tag lands in A's cache and in the data path.
    sv::reply r = reply_of(deliver(kA, sv::OPC_SGT_CONFIG, sv::sgt_config(4, 44, 0x70, 0, KR_WQS_ACTION_OVERWRITE, ifs),
                                   kr_wqs_sxp_hdl_sgt_config));
    const auto set = agent_env::calls_of(KR_OP_WQS_SXP_SET_SGT);
    ASSERT_EQ(set.size(), 1u);
    ASSERT_EQ(set[0].sent.size(), 30u);
    EXPECT_EQ(kr_get_le16(&set[0].sent[KR_WQS_CFG_SGT]), 0x70);
    EXPECT_EQ(kr_get_le32(&set[0].sent[KR_WQS_CFG_COUNT]), 3u);
    for (uint32_t i = 0; i < kPorts; i++) {
        EXPECT_EQ(kr_get_le32(&set[0].sent[KR_WQS_CFG_LTLS + 4 * i]), ltl_[i]);
        ASSERT_NE(a_->cache.intf[ltl_[i]], nullptr);
        EXPECT_EQ(a_->cache.intf[ltl_[i]]->sgt, 0x70);
        EXPECT_EQ(agent_env::dp_get32(KR_OP_WQS_SXP_GET_SGT, ltl_[i]) & 0xFFFF, 0x70u);
    }
    // The last field is compared with the status the data path gave, so the reply must pass it on
    // unchanged.
    EXPECT_EQ(r, (sv::reply{4, sv::OPC_SGT_CONFIG, 44, uint16_t(set[0].status)}));

    // The data path's refusal is the reply's status.
    agent_env::clear_records();
    agent_env::status_of()[KR_OP_WQS_SXP_SET_SGT] = 9;
    r = reply_of(deliver(kA, sv::OPC_SGT_CONFIG, sv::sgt_config(5, 55, 0x71, 0x70, 0, {ifs[0]}),
                         kr_wqs_sxp_hdl_sgt_config));
    EXPECT_EQ(r, (sv::reply{5, sv::OPC_SGT_CONFIG, 55, 9}));
    agent_env::clear_answers();

    // B's tags are only stored: no op 709, status 0, identifier and token 0.
    agent_env::clear_records();
    r = reply_of(deliver(kB, sv::OPC_SGT_CONFIG, sv::sgt_config(6, 66, 0x99, 0, 0, {ifs[1]}), kr_wqs_sxp_hdl_sgt_config));
    EXPECT_EQ(agent_env::count_calls(KR_OP_WQS_SXP_SET_SGT), 0u);
    EXPECT_EQ(r, (sv::reply{0, sv::OPC_SGT_CONFIG, 0, 0}));
    ASSERT_NE(b_->cache.intf[ltl_[1]], nullptr);
    EXPECT_EQ(b_->cache.intf[ltl_[1]]->sgt, 0x99);

    // A count past the indexes sent: refused with the codec's code, nothing programmed.
    agent_env::clear_records();
    // One index is sent with a claimed count of 300000, so the request must be refused before that
    // many are programmed.
    r = reply_of(deliver(kA, sv::OPC_SGT_CONFIG, sv::sgt_config(7, 77, 0x72, 0, 0, {ifs[0]}, 300000),
                         kr_wqs_sxp_hdl_sgt_config));
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.id, 0);
    EXPECT_EQ(agent_env::count_calls(KR_OP_WQS_SXP_SET_SGT), 0u);
}

TEST_F(WqsIpdb, CommandsGetNoReplyAndShortPayloadsNoCrash)
{
    // deliver still checks that the handler returned 0; the empty result means just that no
    // message with this opcode came back.
    EXPECT_TRUE(deliver(kA, sv::OPC_SXP_CMD, sv::sxp_cmd(1), kr_wqs_sxp_hdl_cmd).empty());
    const bytes full = sv::sgt_config(1, 2, 3, 4, 0, {agent_env::lveth_ifindex(0)});
    // The cuts go from an empty payload to one byte short of complete. A truncated request still
    // gets one reply, with identifier 0, and the handler returns 0.
    for (size_t cut : {size_t(0), size_t(3), size_t(9), full.size() - 1}) {
        SCOPED_TRACE(cut);
        agent_env::clear_records();
        const sv::reply r = reply_of(deliver(kA, sv::OPC_SGT_CONFIG, bytes(full.begin(), full.begin() + long(cut)),
                                             kr_wqs_sxp_hdl_sgt_config));
        EXPECT_EQ(r.id, 0);
        EXPECT_EQ(agent_env::count_calls(KR_OP_WQS_SXP_SET_SGT), 0u);
    }
}

// ---- IP database agent ------------------------------------------------------------------------

TEST_F(WqsIpdb, AgingTicksEvery1908SecondsAndNeverAfterExit)
{
    // The first expiry after 20 s; then 20,000,000 us re-arms as 19.08 s of the clock.
    agent_env::advance_us(19990000);
    // The clock has moved 19.99 s. The next step takes it to 20.01 s, past the first expiry.
    EXPECT_EQ(agent_env::count_calls(KR_OP_IPDB_TIMER_NOTIFY), 0u);
    agent_env::advance_us(20000);
    EXPECT_EQ(agent_env::count_calls(KR_OP_IPDB_TIMER_NOTIFY), 1u);
    // From 20.01 s to 39.08 s there is no second tick; by 39.10 s there is. With a period of
    // exactly 20 s it would come at 40 s, so these steps tell the two apart.
    agent_env::advance_us(19070000);
    EXPECT_EQ(agent_env::count_calls(KR_OP_IPDB_TIMER_NOTIFY), 1u);
    agent_env::advance_us(20000);
    EXPECT_EQ(agent_env::count_calls(KR_OP_IPDB_TIMER_NOTIFY), 2u);
    const auto c = agent_env::calls_of(KR_OP_IPDB_TIMER_NOTIFY)[0];
    EXPECT_EQ(c.arg, 0u);
    EXPECT_EQ(c.flags, uint32_t(KR_DPA_ARG_ONLY));
    // After exit 100 s pass, more than five periods, without a tick. The agent is then started
    // again because TearDown calls its exit.
    ASSERT_EQ(kr_ipdb_agent_exit(), 0);
    agent_env::advance_us(100000000);
    EXPECT_EQ(agent_env::count_calls(KR_OP_IPDB_TIMER_NOTIFY), 2u);
    ASSERT_EQ(kr_ipdb_agent_init(), 0);
}

TEST_F(WqsIpdb, OneNoticeReachesTheServiceNodeAgentThenTheSecurityGroupAgent)
{
    ASSERT_NO_FATAL_FAILURE(tag(0, 0x64));
    // The reason stays 0 in raw, so tracking must be on for this notice to be exported; at {0, 0}
    // the security-group agent would send nothing.
    wqs_sxp_conf[0] = 0;
    wqs_sxp_conf[1] = 1;
    uint8_t raw[KR_IPDB_NOTIFY_SIZE] = {};
    kr_put_le32(raw + KR_IPDB_NTF_IP, ip4(10, 2, 0, 7));
    kr_put_le32(raw + KR_IPDB_NTF_LTL, ltl_[0]);
    raw[KR_IPDB_NTF_OPCODE] = 1;
    agent_env::clear_records();
    // Goes in through the notification table and not to a handler, so the test sees both agents'
    // callbacks and their order.
    kr_send_dpa_notify(KR_DP_NOTIFY_IPDB, raw);
    EXPECT_TRUE(agent_env::logged("kripdbagent: Received notify msg opcode 1 IP 10.2.0.7 ltl"));
    EXPECT_EQ(agent_env::count_calls(KR_OP_WQS_SXP_GET_SGT), 1u);
    // The service-node agent first: its port's interface index and card
    // number, then the security-group agent's own calls.
    std::vector<uint32_t> ops;
    for (const agent_env::dp_call &c : agent_env::calls()) ops.push_back(c.op);
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(ops[0], KR_OP_GET_PORT_VETH_IF_INDEX) << "the service-node agent first";
    EXPECT_EQ(ops[1], KR_OP_GET_CARD_NUMBER) << "the service-node agent first";
    agent_env::pump();
    size_t changes = 0;
    bool binding_seen = false;
    for (auto &m : agent_env::take(kA)) {
        if (m.opcode == KR_VNS_NTF_IPDB) {
            changes++;
            // Holds only if no binding came before it, which checks the order of the two agents by
            // what the supervisor sees.
            EXPECT_FALSE(binding_seen) << "0x27806 reaches the supervisor before 0x24445";
        }
        if (m.opcode == sv::OPC_IPSGT) binding_seen = true;
        // take has removed the messages, so they are put into stash for the bindings call below.
        stash.push_back(m);
    }
    EXPECT_EQ(changes, 1u) << "the service-node agent's address change";
    EXPECT_TRUE(binding_seen);
    const auto got = bindings(kA);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ip, ip4(10, 2, 0, 7));

    // Payloads shorter than the registered lengths never reach the callbacks:
    // the notification agent holds them to 26 and 4 bytes.
    auto length_of = [](uint32_t type, kr_dpa_notify_cb_t cb) {
        // callbacks and lengths are parallel arrays. A callback that is not registered gives 0,
        // which matches neither expected length.
        for (uint32_t i = 0; i < kr_notify_table[type].count; i++)
            if (kr_notify_table[type].callbacks[i] == cb) return kr_notify_table[type].lengths[i];
        return 0u;
    };
    EXPECT_EQ(length_of(KR_DP_NOTIFY_IPDB, kr_ipdbagent_notify_handler), 26u);
    EXPECT_EQ(length_of(KR_DP_NOTIFY_IPDB_QUERY, kr_ipdbagent_query_port_info_handler), 4u);
}

TEST_F(WqsIpdb, PortQueriesAreTracedAndAnsweredByNothing)
{
    uint8_t q[KR_IPDB_QUERY_SIZE] = {};
    kr_put_le32(q + KR_IPDBQ_COUNT, 1);
    kr_put_le32(q + KR_IPDBQ_DVPORT, 101);
    // What earlier notices sent the supervisors is not this query's.
    agent_env::drop_sent();
    stash.clear();
    kr_send_dpa_notify(KR_DP_NOTIFY_IPDB_QUERY, q);
    EXPECT_TRUE(agent_env::logged("kripdbagent: Received port info query for dvport 101"));
    EXPECT_TRUE(agent_env::calls().empty());
    EXPECT_TRUE(agent_env::take(kA).empty());
    EXPECT_TRUE(agent_env::take(kB).empty());
    // The dvport stays in the record, so the missing trace comes from the count of 0 alone.
    kr_put_le32(q + KR_IPDBQ_COUNT, 0);
    agent_env::clear_records();
    kr_send_dpa_notify(KR_DP_NOTIFY_IPDB_QUERY, q);
    EXPECT_FALSE(agent_env::logged("Received port info query"));
}

TEST_F(WqsIpdb, TheTestAnswerRunsFromTheDebugCommand)
{
    // Connected dvport 65: the test address is learnt there.
    agent_env::port("vnic", "vm65.eth0", "mac 00:50:56:aa:00:41 dvport 65");
    agent_env::clear_records();
    // Runs through the command parser, so the test also covers the command's entry in
    // pekdpa_cmd_list.
    const std::string line = "ipdb dov resp";
    krcmd_parse_multiple(pekdpa_cmd_list, line.c_str(), int(line.size()), 0);
    const auto calls = agent_env::calls_of(KR_OP_IPDB_DOV_RESP_PORT_INFO);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sent, (bytes{65, 0, 0, 0, 10, 10, 10, 10}));
    EXPECT_EQ(calls[0].flags, uint32_t(KR_DPA_COPY_IN | KR_DPA_COUNTED));
    uint8_t rec[KR_IPDB_RECORD_SIZE] = {};
    bool found = false;
    // Walks like entries, with rec as the position. found is tested first, so rec stays on the
    // matching entry; a zero first word is the end of the table.
    while (!found && agent_env::dp(KR_OP_IPDB_GET_NEXT_IP_TABLE_ENTRY, 0, 3, rec, sizeof rec) == 0 && kr_get_le32(rec) != 0)
        found = kr_get_le32(rec) == 0x0A0A0A0A;
    EXPECT_TRUE(found);
}

}  // namespace
