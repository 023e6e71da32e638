// DHCP snooping's judgement of the scapy frames of tests/fixtures/dhcp: one
// table of frame, receiving port and settings to the verdict, the marks for
// the later stages and the binding table's and IP database's change; then
// the learning of stage 24 toward the ACK's output port.
#include "dhcp_test_util.h"
#include "krbd.h"
#include "krdhcps_binding_table.h"
#include "krflood.h"
#include "kripdb.h"
#include "krl2table.h"

#include <algorithm>

using namespace dhcp_test;

namespace {

constexpr uint32_t kClient = 60, kTrusted = 61, kOther = 62, kUplink = 20, kOwn = 10;
// Bits of the context's stage mask. The tests watch these three and leave the others alone.
constexpr uint32_t kStage7 = 1u << 7, kStage11 = 1u << 11, kStage24 = 1u << 24;
const uint8_t kClientMac[6] = {0x02, 0, 0, 0, 0, 0x01};

uint32_t net(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    memcpy(&v, bytes, 4);
    return v;
}

// Fixture with an untrusted client port, a trusted one, another untrusted one and an uplink in
// VLAN 10. bind() and learn_mac() prepare what a frame is judged against, binding() looks at the
// table afterwards, and told() gives the notifications sent in between.
class DhcpSnooping : public DhcpFrames {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DhcpFrames::SetUp());
        port(kClient);
        port(kTrusted)->dhcps_flags |= KR_DHCPS_PORT_DHCP_TRUSTED;
        port(kOther);
        port(kUplink);
        bd_ = vlan_bd(10);
        // Throws away what the setup itself has notified.
        dp_test::notify_take();
    }
    void TearDown() override
    {
        uint32_t destroyer = KR_BD_CREATOR_AGENT;
        for (uint32_t bd : bds_) kr_bd_destroy(bd, &destroyer, 0);
        DhcpFrames::TearDown();
    }
    // Each domain made here is noted in bds_ for TearDown to destroy. EXPECT is used because a
    // googletest ASSERT cannot stand in a function that returns a value.
    uint32_t vlan_bd(uint16_t vlan)
    {
        kr_bd_info_t info{};
        info.vdc = 1;
        info.vlan = vlan;
        info.swbd = vlan;
        info.bd_type = KR_BD_TYPE_VLAN;
        EXPECT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &info), 0u);
        bds_.push_back(info.hwbd);
        return info.hwbd;
    }
    // A binding of the client, as the table's own insertion makes it.
    static void bind(uint32_t ltl, uint32_t ip, uint8_t type = KR_DHCPS_BE_DYNAMIC)
    {
        kr_dhcps_be_t be{};
        be.ip_addr = ip;
        be.vlan = 10;
        memcpy(be.mac, kClientMac, 6);
        be.lltl = ltl;
        be.lease = 3600;
        be.type = type;
        // The table is read and changed under this lock. The check below is an EXPECT because an
        // ASSERT would return with the lock still held.
        vmk_SpinlockLock(dhcps_bt_lock);
        EXPECT_EQ(kr_dhcps_binding_entry_insert(&kr_dhcp_bt, &be, 0, nullptr), 0u);
        vmk_SpinlockUnlock(dhcps_bt_lock);
    }
    // The pointer is used after the lock is given back, so it holds only until the entry is
    // removed. It must be read before the row's clean-up.
    static const kr_dhcps_bind_entry_t *binding()
    {
        vmk_SpinlockLock(dhcps_bt_lock);
        const kr_dhcps_bind_entry_t *b = kr_dhcps_binding_node_lookup(&kr_dhcp_bt, kClientMac, 10);
        vmk_SpinlockUnlock(dhcps_bt_lock);
        return b;
    }
    // The client's MAC learnt on 'ltl' in the VLAN's bridge domain.
    void learn_mac(uint32_t ltl)
    {
        uint32_t svlan = 0;
        ASSERT_EQ(bridge_rtinsert(&ft, kClientMac, 0, ltl, &svlan, (uint16_t)bd_), 0);
    }
    uint32_t bd_ = 0;
    std::vector<uint32_t> bds_;
};

// What the data path told since the last look: bindings changed
// (notification 9) and the IP database's adds (1) and deletes (2) by address
// (host order).
struct Told {
    size_t bindings = 0;
    std::vector<std::pair<uint8_t, uint32_t>> ipdb;
    // True when the operation was told for that address, with 1 for an add and 2 for a delete.
    bool has(uint8_t op, uint32_t ip) const
    {
        return std::find(ipdb.begin(), ipdb.end(), std::make_pair(op, ip)) != ipdb.end();
    }
};
// Sorts the waiting notifications and empties the queue by doing so. A call whose result is
// dropped therefore serves to start afresh before the step under test.
Told told()
{
    Told t;
    for (const dp_test::notice_t &n : dp_test::notify_take()) {
        if (n.type == KR_DP_NOTIFY_DHCPS_BINDING) t.bindings++;
        // The address is at offset 0, little-endian, and the operation at offset 18. Shorter
        // records are passed over.
        if (n.type == KR_DP_NOTIFY_IPDB && n.data.size() >= 26) t.ipdb.push_back({n.data[18], kr_get_le32(&n.data[0])});
    }
    return t;
}

TEST_F(DhcpSnooping, FramesPortsAndSettingsToVerdicts)
{
    struct Row {
        const char *name;
        const char *fixture;
        uint32_t src;
        bool global_opt82;
        bool bound;            // the client holds 10.0.0.20 on kClient first
        bool drop;
        // Frames that pass have 0x02 and dropped ones 0x04, beside the 0x01. Further bits give the
        // reason in some rows: 0x80 for the client address, 0x08 for a server's message on an
        // untrusted port and 0x10 for the differing MAC. So 0x85 is 0x80, 0x04 and 0x01.
        uint8_t verdict;       // with stage 3's 0x01
        bool client_msg;       // bit 1 of the DHCP flags: not flooded to untrusted ports
        bool no_merge;
        uint32_t stages_on, stages_off;
        // -1 is a marker and not a number of bytes: the frame keeps its length, but option 82 must
        // be gone from it.
        int growth;            // bytes the frame gained
        bool binding_after;
    };
    const Row rows[] = {
        {"request, untrusted, global option 82", "request", kClient, true, false, false, 0x03, false, false, 0, 0, 106,
         false},
        {"discover with ciaddr", "discover_ciaddr", kClient, false, false, true, 0x85, false, false, 0, 0, 0, false},
        {"discover", "discover", kClient, false, false, false, 0x03, true, false, 0, 0, 0, false},
        {"offer on an untrusted virtual port", "offer_opt82", kClient, false, false, true, 0x0D, false, false, 0, 0, 0,
         false},
        {"offer from an uplink", "offer_opt82", kUplink, false, false, false, 0x03, false, false, 0, 0, -1, false},
        {"ack on the data path's own LTL 10", "ack", kOwn, false, false, false, 0x03, false, true, kStage24, 0, 0,
         false},
        {"ack with option 82 keeps it", "ack_opt82", kUplink, false, false, false, 0x03, false, true, kStage24, 0, 0,
         false},
        {"chaddr differs from the source MAC", "discover_other_mac", kClient, false, false, true, 0x15, false, false, 0,
         0, 0, false},
        {"trusted discover with a client address", "discover_ciaddr", kTrusted, false, false, false, 0x03, true, false,
         0, 0, 0, false},
        {"release from the binding's port", "release", kClient, false, true, false, 0x03, true, true, 0, 0, 0, false},
        {"release from another port", "release", kOther, false, true, true, 0x05, true, false, 0, 0, 0, true},
        {"release without binding", "release", kClient, false, false, true, 0x05, true, false, 0, 0, 0, false},
        {"nak for another address", "nak", kUplink, false, true, false, 0x03, false, false, 0, 0, 0, true},
        {"decline from the binding's port", "decline", kClient, false, true, true, 0x05, true, false, 0, 0, 0, true},
        {"inform", "inform", kClient, false, false, false, 0x03, false, false, 0, 0, 0, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        uint8_t on = r.global_opt82;
        ASSERT_EQ(kr_dhcps_enable_global_opt82(0, &on), 0u);
        // The data path's own port is made only when its row comes up, and only once.
        if (r.src == kOwn && kr_get_valid_port_entry(kOwn) == nullptr) port(kOwn);
        // The binding and the IP database entry are made together, as both have to go when the
        // client releases its address.
        if (r.bound) {
            bind(kClient, net(10, 0, 0, 20));
            kr_ipdb_entry_t e{};
            e.ip_addr = 0x0A000014;
            e.ltl = kClient;
            e.bd = bd_;
            e.reason = KR_IPDB_REASON_DHCPS;
            memcpy(e.mac, kClientMac, 6);
            kr_ipdb_learn_ip(&e);
        }
        // Drops the notifications of the preparation, so only those of the frame itself are
        // counted below.
        told();
        const Bytes in = fixture(r.fixture);
        kr_packet_ctx_t *pc = ctx(in, r.src);
        pc->dhcp_state = KR_DHCPS_V_SNOOPED;
        // Stage 7 is set beforehand to show that it stays, as none of these frames is relayed.
        // Stage 11 must stay off, and stage 24 comes on only for the ACKs.
        const uint32_t stages_before = pc->stage_mask | kStage7;
        pc->stage_mask = stages_before;
        const uint32_t rc = kr_dhcps_snoop_pkt(pc);
        EXPECT_EQ(rc, r.drop ? KR_DHCPS_FAIL : 0u);
        EXPECT_EQ(pc->dhcp_state, r.verdict);
        EXPECT_EQ((pc->pkt_flags & KR_PKT_DHCP_TRUSTED_ONLY) != 0, r.client_msg);
        EXPECT_EQ(pc->unmatchable != 0, r.no_merge);
        EXPECT_EQ(pc->relay_flags, 0u);
        EXPECT_EQ(pc->stage_mask & (kStage7 | kStage11 | kStage24), (stages_before & kStage7) | r.stages_on);
        const Bytes out = bytes(pc);
        if (r.growth >= 0) {
            EXPECT_EQ(out.size(), in.size() + r.growth);
            if (r.growth == 0) {
                EXPECT_EQ(out, in);
            }
        } else {
            ASSERT_EQ(out.size(), in.size());
            // The options begin at offset 240, after the 236 bytes of the fixed part and the four
            // of the magic cookie. The search for option 82 must not get past the end option.
            EXPECT_LT(kr_dhcps_opt_walk(&out[kMsg], (uint32_t)(out.size() - kMsg), 240, 82),
                      kr_dhcps_opt_walk(&out[kMsg], (uint32_t)(out.size() - kMsg), 240, 255) + 1)
                << "no option 82 before the end";
            // The search for 82 stops at the byte 255, so the end option was reached and no option
            // 82 stood before it.
            EXPECT_EQ(out[kMsg + kr_dhcps_opt_walk(&out[kMsg], (uint32_t)(out.size() - kMsg), 240, 82)], 255);
        }
        EXPECT_EQ(binding() != nullptr, r.binding_after);
        const Told t = told();
        // Of the bound rows only the release from the binding's own port removes anything. A
        // release from another port, a NAK for another address and a decline leave the binding in
        // place, so nothing is told.
        EXPECT_EQ(t.bindings, r.bound && !r.binding_after ? 1u : 0u) << "the agent is told of a removal";
        EXPECT_EQ(t.has(2, 0x0A000014), r.bound && !r.binding_after) << "the address is forgotten";
        // Clean for the next row.
        vmk_SpinlockLock(dhcps_bt_lock);
        // Removes what a row may have left. In most rows there is nothing to remove, so the result
        // is not looked at.
        kr_dhcps_binding_entry_remove(&kr_dhcp_bt, kClientMac, 10, KR_DHCPS_BE_DYNAMIC, 0);
        vmk_SpinlockUnlock(dhcps_bt_lock);
        kr_ipdb_entry_t e{};
        e.ip_addr = 0x0A000014;
        e.ltl = kClient;
        e.bd = bd_;
        kr_ipdb_unlearn_ip(&e);
        dp_test::notify_take();
    }
}

// A UDP length other than the IPv4 payload's, either way, is refused before
// option 82 is added or taken out: the frame leaves as it came, dropped.
TEST_F(DhcpSnooping, AUdpLengthThatDisagreesWithTheIpv4LengthIsRefusedBeforeAnyRewrite)
{
    // With option 82 on, the request would grow if it were let through, and the offer from the
    // uplink would lose its option. An unchanged frame thus shows that the refusal came first.
    uint8_t on = 1;
    ASSERT_EQ(kr_dhcps_enable_global_opt82(0, &on), 0u);
    struct Row {
        const char *fixture;
        uint32_t src;
        int delta;   // added to the UDP length
    } rows[] = {
        {"request", kClient, 4}, {"request", kClient, -4}, {"offer_opt82", kUplink, 4}, {"offer_opt82", kUplink, -4},
        {"discover", kTrusted, 4},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.fixture) + " " + std::to_string(r.delta));
        Bytes in = fixture(r.fixture);
        // Only the length field at offset 4 of the UDP header is changed. The IPv4 length stays as
        // it was, so the two disagree by 4 bytes one way or the other.
        kr_put_be16(&in[kUdp + 4], (uint16_t)(kr_get_be16(&in[kUdp + 4]) + r.delta));
        kr_packet_ctx_t *pc = ctx(in, r.src);
        pc->dhcp_state = KR_DHCPS_V_SNOOPED;
        EXPECT_EQ(kr_dhcps_snoop_pkt(pc), KR_DHCPS_FAIL);
        EXPECT_EQ(pc->dhcp_state, KR_DHCPS_V_SNOOPED | KR_DHCPS_V_INVALID | KR_DHCPS_V_DROPPED);
        EXPECT_EQ(bytes(pc), in);
    }
    // The refusal is not counted as a failure to add or remove option 82.
    EXPECT_EQ(kr_dhcps_vlan_policy_table_ptr->dhcp_stats[KR_DHCPS_STAT_OPT82_FAIL], 0u);
}

TEST_F(DhcpSnooping, AnAckIsLearntTowardItsUntrustedPort)
{
    // An ACK is learnt only when its lease and address are not 0, its output port is a known
    // untrusted virtual port and the client's MAC is known on that same port. Most rows break one
    // of these conditions. Only the missing port entry gives an error; the others return 0 without
    // a binding.
    struct Row {
        const char *name;
        const char *fixture;
        uint32_t dest;
        uint32_t mac_on;        // the client's MAC learnt there, 0 none
        uint32_t bound_ip;      // the client's binding on kClient first, 0 none
        uint8_t bound_type;
        uint32_t result;
        uint32_t bound_after;   // the binding's address after, 0 none
    };
    const Row rows[] = {
        {"learnt", "ack", kClient, kClient, 0, 0, 0, net(10, 0, 0, 20)},
        {"lease 0", "ack_lease0", kClient, kClient, 0, 0, 0, 0},
        {"no lease", "ack_no_lease", kClient, kClient, 0, 0, 0, 0},
        {"yiaddr 0", "ack_yiaddr0", kClient, kClient, 0, 0, 0, 0},
        {"client known on another port", "ack", kClient, kOther, 0, 0, 0, 0},
        {"client not known", "ack", kClient, 0, 0, 0, 0, 0},
        {"trusted destination", "ack", kTrusted, kTrusted, 0, 0, 0, 0},
        {"uplink destination", "ack", kUplink, kUplink, 0, 0, 0, 0},
        {"no port entry", "ack", 70, 0, 0, 0, KR_DHCPS_FAIL, 0},
        {"a new address", "ack_new_addr", kClient, kClient, net(10, 0, 0, 20), KR_DHCPS_BE_DYNAMIC, 0,
         net(10, 0, 0, 21)},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Where the MAC is known decides whether the port is really the client's, so it has to be
        // in the bridge table before the call.
        if (r.mac_on != 0) learn_mac(r.mac_on);
        if (r.bound_ip != 0) {
            bind(kClient, r.bound_ip, r.bound_type);
            kr_ipdb_entry_t e{};
            e.ip_addr = 0x0A000014;
            e.ltl = kClient;
            e.bd = bd_;
            e.reason = KR_IPDB_REASON_DHCPS;
            kr_ipdb_learn_ip(&e);
        }
        told();
        kr_packet_ctx_t *pc = ctx(fixture(r.fixture), kUplink);
        // The egress function is called directly, so the output port and domain that earlier
        // stages would have chosen are filled in by hand.
        pc->dest_ltl = r.dest;
        pc->bd = (uint16_t)bd_;
        EXPECT_EQ(kr_egress_dhcps(pc), r.result);
        const Told t = told();
        const kr_dhcps_bind_entry_t *b = binding();
        EXPECT_EQ(b != nullptr ? b->be.ip_addr : 0u, r.bound_after);
        if (b != nullptr) {
            EXPECT_EQ(b->be.lltl, kClient);
            EXPECT_EQ(b->be.lease, 3600u);
            EXPECT_EQ(b->be.type, KR_DHCPS_BE_DYNAMIC);
        }
        uint8_t ip[4];
        // The binding's word is in network order. Reading its bytes as big-endian gives the host
        // order of the IP database, so 0a 00 00 14 becomes 0x0A000014.
        memcpy(ip, &r.bound_after, 4);
        EXPECT_EQ(t.has(1, kr_get_be32(ip)), r.bound_after != 0) << "the new address is learnt";
        memcpy(ip, &r.bound_ip, 4);
        EXPECT_EQ(t.has(2, kr_get_be32(ip)), r.bound_ip != 0 && r.bound_after != r.bound_ip)
            << "the old address is forgotten";
        EXPECT_EQ(t.bindings, r.bound_after != 0 ? 1u : 0u);
        vmk_SpinlockLock(dhcps_bt_lock);
        kr_dhcps_binding_entry_remove(&kr_dhcp_bt, kClientMac, 10, KR_DHCPS_BE_DYNAMIC, 0);
        kr_dhcps_binding_entry_remove(&kr_dhcp_bt, kClientMac, 10, KR_DHCPS_BE_STATIC, 0);
        vmk_SpinlockUnlock(dhcps_bt_lock);
        for (uint32_t ip : {0x0A000014u, 0x0A000015u}) {
            kr_ipdb_entry_t e{};
            e.ip_addr = ip;
            e.ltl = kClient;
            e.bd = bd_;
            kr_ipdb_unlearn_ip(&e);
        }
        // The next row may rely on the client's MAC being unknown or known elsewhere, so it must
        // not stay in the bridge table.
        bridge_rtdaddr(&ft, kClientMac, 0, (uint16_t)bd_);
        dp_test::notify_take();
    }
}

TEST_F(DhcpSnooping, AStaticBindingOnAnotherPortShutsTheAcksPort)
{
    // The same client and VLAN are bound by hand to kOther, while the ACK below goes out toward
    // kClient, where its MAC was learnt.
    bind(kOther, net(10, 0, 0, 20), KR_DHCPS_BE_STATIC);
    learn_mac(kClient);
    dp_test::notify_take();
    kr_packet_ctx_t *pc = ctx(fixture("ack"), kUplink);
    pc->dest_ltl = kClient;
    pc->bd = (uint16_t)bd_;
    // The conflict is not an error of the call, which returns 0. It shows only in the notification
    // and in the port's block mask.
    EXPECT_EQ(kr_egress_dhcps(pc), 0u);
    std::vector<Bytes> shuts;
    for (const dp_test::notice_t &n : dp_test::notify_take())
        if (n.type == KR_DP_NOTIFY_DHCPS_PORT_SHUT) shuts.push_back(n.data);
    // The port's virtual interface index and cause 3, little-endian.
    const Bytes want = {0x40, 0x00, 0x00, 0x1c, 3, 0, 0, 0};
    EXPECT_EQ(shuts, std::vector<Bytes>{want});
    // Bit 0 of the mask stands for reason 0, and no other reason may be set.
    EXPECT_EQ(kr_get_valid_port_entry(kClient)->portblock_mask, 1u) << "blocked for reason 0";
    EXPECT_EQ(binding()->be.lltl, kOther) << "the static binding stays";
}

}  // namespace
