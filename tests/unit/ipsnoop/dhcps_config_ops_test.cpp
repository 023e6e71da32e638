// DHCP snooping's configuration operations through the operation table's
// rows, read back through the get operations, the port entries and the
// bridge-domain masks: trust and source guard per port, snooping and ARP
// inspection per VLAN, single binding edits with the IP database behind
// them, and the feature's removal.
#include <algorithm>
#include <string>
#include <vector>

#include "ipsnoop_test_util.h"
#include "krdpa_call.h"
#include "krdpa_indirect.h"
#include "krplatform_vmk.h"
#include "krdhcps_pkt.h"

namespace {

using namespace snoop_test;

// Stage 3 is one bit, shared by a port's ingress_stages and by both bridge-domain masks. Several
// features ask for it, so the tests check who still needs it as well as who set it.
constexpr uint32_t P1 = 60, P2 = 61, kStage3 = 1u << 3;

// One call through the row of operation 'n', as the dispatcher makes it:
// counted rows get the buffer's length as their count.
uint32_t op(uint32_t n, uint32_t ident, Bytes *buf = nullptr)
{
    const kr_dpa_op_t *row = kr_dpa_op_table_lookup(n);
    EXPECT_NE(row, nullptr) << "op " << n << " has no handler";
    // EXPECT_NE does not end the function, so a missing row has to return here. 0xDEAD is neither
    // the 0 nor the 0xFFFFFFFF that the tests compare with, so it cannot pass for a real result.
    if (row == nullptr) return 0xDEAD;
    // Argument-only rows take everything from 'ident', which is why op(474, 0) needs no buffer.
    // Every other row needs one, because the code below dereferences 'buf'.
    if ((row->form & KR_DPA_ARG_ONLY) != 0) return row->handler(ident, nullptr, nullptr);
    EXPECT_NE(buf, nullptr);
    if ((row->form & KR_DPA_COUNTED) != 0) {
        // The count is a local copy of the length in bytes, not in entries. Whatever a handler
        // writes back to it is dropped; only the return value and the buffer reach the test.
        uint32_t count = (uint32_t)buf->size();
        return row->handler(ident, buf->data(), &count);
    }
    // A fixed-size row gets no length at all, so a short buffer can only be noticed here, against
    // the record size in the table.
    EXPECT_GE(buf->size(), row->sizes.rec1) << "op " << n;
    return row->handler(ident, buf->data(), nullptr);
}

Bytes words(std::initializer_list<uint32_t> ws)
{
    // The bytes are laid out by shifts, low byte first, so the record does not depend on the host:
    // words({512}) is 00 02 00 00.
    Bytes b;
    for (uint32_t w : ws)
        for (int i = 0; i < 4; i++) b.push_back((uint8_t)(w >> (8 * i)));
    return b;
}

// A port list {state, n, LTLs}.
Bytes port_list(uint32_t state, const std::vector<uint32_t> &ltls)
{
    // The length is 8 + 4n bytes, and the handlers hold the buffer to it: one LTL makes 12 bytes,
    // 600 make 2408.
    Bytes b = words({state, (uint32_t)ltls.size()});
    for (uint32_t l : ltls) {
        const Bytes w = words({l});
        b.insert(b.end(), w.begin(), w.end());
    }
    return b;
}

// A bmp4096: size word 512, bit v under 0x80 >> (v % 8) of byte v / 8.
Bytes bitmap(const std::vector<uint32_t> &vlans)
{
    // 512 is the map's size in bytes, 4096 / 8, and with its own word the map takes 516. VLAN 10
    // sets 0x20 in byte 5 and VLAN 4095 sets 0x01 in byte 515, the last one, so ids must stay
    // below 4096.
    Bytes b = words({512});
    b.resize(516, 0);
    for (uint32_t v : vlans) b[4 + v / 8] |= (uint8_t)(0x80 >> (v % 8));
    return b;
}

// The record of ops 320 and 323: the VLANs to turn on, then those to turn off. Each half keeps its
// own size word, which makes 1032 bytes.
Bytes two_bitmaps(const std::vector<uint32_t> &on, const std::vector<uint32_t> &off)
{
    Bytes b = bitmap(on);
    const Bytes o = bitmap(off);
    b.insert(b.end(), o.begin(), o.end());
    return b;
}

// The record of ops 424 and 425, 520 bytes with the action last. As the tests below show, 0 turns
// the listed VLANs on, 1 turns them off, 2 makes the list the exact set, and 3 changes nothing.
Bytes with_action(const std::vector<uint32_t> &vlans, uint32_t action)
{
    Bytes b = bitmap(vlans);
    const Bytes a = words({action});
    b.insert(b.end(), a.begin(), a.end());
    return b;
}

// The tests fill this by position, so the field order matters: {4, 10, P2, 2, 1} adds a static
// binding of client 4 in VLAN 10 on P2. Leaving 'ip' out gives 10.0.0.4.
struct binding {
    uint32_t n;          // address 10.0.0.n, MAC mac_of(n)
    uint16_t vlan;
    uint32_t ltl;
    uint8_t type;        // 1 dynamic, 2 static
    uint32_t action;     // 1 add, 2 delete, 3 update
    uint32_t ip = 0;     // another address than 10.0.0.n
    uint32_t addr() const { return ip != 0 ? ip : ip4(10, 0, 0, n); }
};

// Op 328's list, each entry written field by field at 4 + 29i.
Bytes be_list(const std::vector<binding> &bs)
{
    // The list is 4 + 29n bytes, so one entry makes 33. The entries are packed: the one-byte type
    // at 24 puts the action at the unaligned offset 25, hence the byte-wise writes.
    Bytes b = words({(uint32_t)bs.size()});
    for (const binding &x : bs) {
        Bytes e(29, 0);
        const uint32_t a = x.addr();
        // The address goes out high byte first, unlike the VLAN, LTL and action, which are
        // little-endian.
        e[0] = (uint8_t)(a >> 24), e[1] = (uint8_t)(a >> 16), e[2] = (uint8_t)(a >> 8), e[3] = (uint8_t)a;
        e[4] = (uint8_t)x.vlan, e[5] = (uint8_t)(x.vlan >> 8);
        const Mac m = mac_of(x.n);
        memcpy(&e[6], m.data(), 6);
        kr_put_le32(&e[12], x.ltl);
        kr_put_le32(&e[16], 3600);
        kr_put_le32(&e[20], 0xEEEEEEEE);   // ignored
        e[24] = x.type;
        kr_put_le32(&e[25], x.action);
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

// Each test starts with P1 and P2 in use and without bridge domains of its own making; a test
// calls vlan_bd for the VLANs it needs.
class ConfigOps : public Snoop {
protected:
    void SetUp() override
    {
        Snoop::SetUp();
        // The level is a global that outlives the test, so it is saved before the bits are added
        // and put back in TearDown, also when a test has changed it.
        saved_ = kr_debug_print_krdhcps_config;
        kr_debug_print_krdhcps_config |= KR_LVL_INFO | KR_LVL_DEBUG;
        port(P1);
        port(P2);
    }
    void TearDown() override
    {
        kr_debug_print_krdhcps_config = saved_;
        Snoop::TearDown();
    }
    static uint8_t get_byte(uint32_t n, uint32_t ident)
    {
        // 0xEE is a marker: a get operation that refuses its ident still returns 0 and leaves the
        // byte alone, so reading 0xEE back means "nothing written", as distinct from a stored 0.
        Bytes b{0xEE};
        EXPECT_EQ(op(n, ident, &b), 0u);
        return b[0];
    }
    static uint32_t get_word(uint32_t n)
    {
        // The same marker idea for the gets that return a whole word and take no ident.
        Bytes b = words({0xEEEEEEEE});
        EXPECT_EQ(op(n, 0, &b), 0u);
        return kr_get_le32(b.data());
    }
    static uint32_t edit(const std::vector<binding> &bs)
    {
        Bytes b = be_list(bs);
        return op(328, 0, &b);
    }
    // The binding of client n in 'vlan': its address and type, or none.
    static bool has(uint32_t n, uint16_t vlan, uint32_t *addr = nullptr, uint8_t *type = nullptr)
    {
        // The entry belongs to the table, so its fields are copied out while the lock is held.
        // After the unlock only the pointer's being null or not is used. With no match, 'addr' and
        // 'type' keep what they held.
        vmk_SpinlockLock(dhcps_bt_lock);
        const kr_dhcps_bind_entry_t *e = kr_dhcps_binding_node_lookup(&kr_dhcp_bt, mac_of(n).data(), vlan);
        // The binding keeps its address in network order; reading it big-endian gives the same
        // number as ip4().
        if (e != nullptr && addr != nullptr) *addr = kr_get_be32(reinterpret_cast<const uint8_t *>(&e->be.ip_addr));
        if (e != nullptr && type != nullptr) *type = e->be.type;
        vmk_SpinlockUnlock(dhcps_bt_lock);
        return e != nullptr;
    }
    // The IP database's addresses, through op 433.
    static std::vector<uint32_t> ipdb()
    {
        std::vector<uint32_t> out;
        // A record of op 433 starts with the address as a little-endian word. The list is sorted
        // below so that comparisons do not depend on the order of the walk.
        for (const Bytes &r : walk_433()) out.push_back(kr_get_le32(r.data()));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Both masks fit in one value, the list stage mask in the upper half, so one comparison covers
    // the two: stage 3 in both is 0x00080008, and 0 means no stage in either.
    static uint32_t bd_masks(uint32_t hwbd) { return kr_bd_table[hwbd].stage_mask | kr_bd_table[hwbd].list_stage_mask << 16; }

    uint32_t saved_ = 0;
};

TEST_F(ConfigOps, PortListsSetTrustAndSourceGuard)
{
    vlan_bd(10);
    // Clients 1 (dynamic) and 2 (static) sit on P1 and client 3 (dynamic) on P2, so trusting P1
    // must single out client 1 by both port and type.
    ASSERT_EQ(edit({{1, 10, P1, 1, 1}, {2, 10, P1, 2, 1}, {3, 10, P2, 1, 1}}), 0u);
    // State 5 rather than 1 shows that the stored trust is reduced to 1 and not copied.
    Bytes trust = port_list(5, {P1});
    EXPECT_EQ(op(321, 0, &trust), 0u);
    EXPECT_EQ(get_byte(332, P1), 1) << "any non-zero state trusts";
    EXPECT_EQ(get_byte(332, P2), 2) << "never configured";
    EXPECT_NE(kr_get_valid_port_entry(P1)->dhcps_flags & KR_DHCPS_PORT_DHCP_TRUSTED, 0);
    EXPECT_FALSE(has(1, 10)) << "the trusted port's dynamic binding goes";
    EXPECT_TRUE(has(2, 10)) << "its static binding stays";
    EXPECT_TRUE(has(3, 10)) << "another port's binding stays";
    EXPECT_EQ(ipdb(), (std::vector<uint32_t>{ip4(10, 0, 0, 2), ip4(10, 0, 0, 3)})) << "its address is unlearnt";
    Bytes untrust = port_list(0, {P1, P2});
    // Client 4 is added while P1 is still trusted, so the untrust that follows has a dynamic
    // binding it could wrongly remove.
    ASSERT_EQ(edit({{4, 10, P1, 1, 1}}), 0u);
    EXPECT_EQ(op(321, 0, &untrust), 0u);
    EXPECT_EQ(get_byte(332, P1), 0);
    // P2 read 2 before this list, so an explicit untrust can be told from a port that was not
    // configured.
    EXPECT_EQ(get_byte(332, P2), 0);
    EXPECT_TRUE(has(4, 10) && has(3, 10)) << "an untrusted port keeps its bindings";

    struct Case {
        uint32_t op, get;
        uint8_t flag;
    };
    // ARP inspection trust and source guard go through the same steps; only the operations and the
    // port flag differ.
    for (const Case &c : {Case{325, 336, KR_DHCPS_PORT_DAI_TRUSTED}, Case{327, 337, KR_DHCPS_PORT_IPSG}}) {
        SCOPED_TRACE(c.op);
        Bytes on = port_list(1, {P2}), off = port_list(0, {P2});
        EXPECT_EQ(op(c.op, 0, &on), 0u);
        EXPECT_EQ(get_byte(c.get, P2), 1);
        EXPECT_EQ(kr_get_valid_port_entry(P2)->dhcps_flags & c.flag, c.flag);
        EXPECT_EQ(op(c.op, 0, &off), 0u);
        EXPECT_EQ(get_byte(c.get, P2), 0);
        EXPECT_EQ(kr_get_valid_port_entry(P2)->dhcps_flags & c.flag, 0);
    }
}

TEST_F(ConfigOps, PortListLengthsAndPortsOutOfRange)
{
    for (uint32_t n : {321u, 325u, 327u}) {
        SCOPED_TRACE(n);
        dp_test::log_clear();
        Bytes b = port_list(1, {P1});
        // One LTL needs exactly 12 bytes, so 16 is too long by one entry. The length must match
        // the count, not merely cover it.
        b.resize(16, 0);   // count 1 with 16 bytes
        EXPECT_EQ(op(n, 0, &b), 0xFFFFFFFFu);
        EXPECT_EQ(dp_test::log_count("DHCPS_SIZE_ERROR"), 1);
        // Four bytes hold the state but not the count, so the length has to be refused before the
        // count is read.
        Bytes shorter(4, 0);
        EXPECT_EQ(op(n, 0, &shorter), 0xFFFFFFFFu) << "shorter than the fixed part";
        EXPECT_EQ(kr_get_valid_port_entry(P1)->dhcps_flags, 0) << "nothing changed";
    }
    // 600 LTLs: 60, then 569 and up, then 61, all looked at.
    std::vector<uint32_t> ltls{P1};
    // This adds 598 LTLs, 569 to 1166, none of them a valid port. P2 comes last, so its flag below
    // proves that neither the oversized count nor the bad entries ended the loop.
    for (uint32_t l = 569; ltls.size() < 599; l++) ltls.push_back(l);
    ltls.push_back(P2);
    Bytes big = port_list(1, ltls);
    dp_test::log_clear();
    EXPECT_EQ(op(327, 0, &big), 0u);
    EXPECT_EQ(get_byte(337, P1), 1);
    EXPECT_EQ(get_byte(337, P2), 1);
    EXPECT_EQ(dp_test::log_count("num_entries passed is more than num ports"), 1);
    EXPECT_EQ(dp_test::log_count("doesnt hv valid port entry"), 598);
    Bytes unused = port_list(1, {62});
    EXPECT_EQ(op(327, 0, &unused), 0u) << "a port not in use is skipped";
    // 62 is within the table though no port was created there, so the get does write a 0, unlike
    // for 569, the first LTL past the end.
    EXPECT_EQ(get_byte(337, 62), 0);
    EXPECT_EQ(get_byte(337, 569), 0xEE) << "out of range: nothing written";
    EXPECT_EQ(get_byte(332, 569), 0xEE);
    EXPECT_EQ(get_byte(336, 0xFFFFFFFF), 0xEE);
}

TEST_F(ConfigOps, SourceGuardOffKeepsStageThreeForTheRelayHelper)
{
    kr_port_entry_t *e1 = kr_get_valid_port_entry(P1), *e2 = kr_get_valid_port_entry(P2);
    // Only P1 gets a relay helper; P2 is the control that shows stage 3 going away once source
    // guard is off.
    Bytes helper = words({1, 0x0A000001, 1, P1});
    uint32_t len = (uint32_t)helper.size();
    ASSERT_EQ(kr_dhcps_set_relay_helper_addr(0, helper.data(), &len), 0u);
    Bytes on = port_list(1, {P1, P2}), off = port_list(0, {P1, P2});
    ASSERT_EQ(op(327, 0, &on), 0u);
    EXPECT_NE(e1->ingress_stages & kStage3, 0u);
    EXPECT_NE(e2->ingress_stages & kStage3, 0u);
    ASSERT_EQ(op(327, 0, &off), 0u);
    EXPECT_NE(e1->ingress_stages & kStage3, 0u) << "the relay helper still needs stage 3";
    EXPECT_EQ(e2->ingress_stages & kStage3, 0u) << "nothing else needs it";
    // The feature's own flag goes even though the shared stage bit stays.
    EXPECT_EQ(e1->dhcps_flags & KR_DHCPS_PORT_IPSG, 0);
}

TEST_F(ConfigOps, VlanSwitchesFollowBothFeaturesInTheBridgeDomainMasks)
{
    const uint32_t bd10 = vlan_bd(10), bd20 = vlan_bd(20);
    vlan_bd(11);
    struct Step {
        const char *name;
        uint32_t op;
        Bytes rec;
        uint8_t dhcp, dai;   // VLAN 10's bytes after the step
        bool bit;            // bit 3 of both masks
    };
    // The steps build on one another. Turning snooping off leaves the bit because inspection still
    // needs it, and the next step drops the last user, so the bit goes. The last step turns VLAN
    // 10 off merely by not listing it.
    const Step steps[] = {
        {"snooping on", 320, two_bitmaps({10}, {}), 1, 0, true},
        {"inspection on", 323, two_bitmaps({10}, {}), 1, 1, true},
        {"snooping off", 424, with_action({10}, 1), 0, 1, true},
        {"inspection off", 425, with_action({10}, 1), 0, 0, false},
        {"inspection on by action 0", 425, with_action({10}, 0), 0, 1, true},
        {"inspection exactly VLAN 11", 425, with_action({11}, 2), 0, 0, false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        Bytes b = s.rec;
        EXPECT_EQ(op(s.op, 0, &b), 0u);
        EXPECT_EQ(get_byte(331, 10), s.dhcp);
        EXPECT_EQ(get_byte(335, 10), s.dai);
        EXPECT_EQ(bd_masks(bd10), s.bit ? (kStage3 | kStage3 << 16) : 0u);
    }
    // The exact set of the last step also turned on VLAN 11, whose bridge domain was made above
    // for this.
    EXPECT_EQ(get_byte(335, 11), 1);

    Bytes both = two_bitmaps({20}, {20});
    EXPECT_EQ(op(320, 0, &both), 0u);
    EXPECT_EQ(get_byte(331, 20), 0) << "a VLAN in both bitmaps ends off";
    EXPECT_EQ(bd_masks(bd20), 0u);

    // The bitmap can carry ids 0 and 4095, but neither is switched on, and VLAN 30 has no bridge
    // domain. The operation still returns 0, so only the gets reveal what was skipped.
    Bytes edges = two_bitmaps({0, 4095, 30}, {});
    EXPECT_EQ(op(320, 0, &edges), 0u);
    EXPECT_EQ(get_byte(331, 0), 0);
    EXPECT_EQ(get_byte(331, 4095), 0);
    EXPECT_EQ(get_byte(331, 30), 0) << "no bridge domain";
    EXPECT_EQ(get_byte(331, 4096), 0xEE) << "out of range: nothing written";
    EXPECT_EQ(get_byte(335, 4096), 0xEE);
}

TEST_F(ConfigOps, BitmapActions)
{
    for (uint16_t v : {10, 11, 12}) vlan_bd(v);
    Bytes on = with_action({10, 11, 12}, 0);
    ASSERT_EQ(op(424, 0, &on), 0u);
    // Reading all 4096 ids, not just the three in use, also catches a bit landing on the wrong
    // VLAN.
    auto snooped = [] {
        std::vector<uint32_t> out;
        for (uint32_t v = 0; v < 4096; v++)
            if (get_byte(331, v) != 0) out.push_back(v);
        return out;
    };
    ASSERT_EQ(snooped(), (std::vector<uint32_t>{10, 11, 12}));
    // Action 2 is left out because an empty list means something there: it clears the whole set,
    // as the end of this test checks.
    for (uint32_t action : {0u, 1u, 3u}) {
        SCOPED_TRACE(action);
        Bytes empty = with_action({}, action);
        EXPECT_EQ(op(424, 0, &empty), 0u);
        EXPECT_EQ(snooped(), (std::vector<uint32_t>{10, 11, 12})) << "an empty bitmap changes nothing";
        Bytes three = with_action({11}, 3);
        EXPECT_EQ(op(424, 0, &three), 0u);
        EXPECT_EQ(snooped(), (std::vector<uint32_t>{10, 11, 12})) << "action 3 changes nothing";
    }
    Bytes exact = with_action({12}, 2);
    EXPECT_EQ(op(424, 0, &exact), 0u);
    EXPECT_EQ(snooped(), (std::vector<uint32_t>{12}));
    Bytes none = with_action({}, 2);
    EXPECT_EQ(op(424, 0, &none), 0u);
    EXPECT_EQ(snooped(), (std::vector<uint32_t>{})) << "an empty exact set turns every id off";
}

TEST_F(ConfigOps, SnoopingOffRemovesOnlyDynamicBindings)
{
    vlan_bd(10);
    vlan_bd(11);
    Bytes on = with_action({10, 11}, 0), global_on = words({1}), global_off = words({0});
    ASSERT_EQ(op(424, 0, &on), 0u);
    ASSERT_EQ(op(319, 0, &global_on), 0u);
    // Each VLAN gets one dynamic and one static binding, so the VLAN switch and then the global
    // switch can each be seen to spare the static ones.
    ASSERT_EQ(edit({{1, 10, P1, 1, 1}, {2, 10, P1, 2, 1}, {3, 11, P1, 1, 1}, {4, 11, P1, 2, 1}}), 0u);
    Bytes off10 = with_action({10}, 1);
    EXPECT_EQ(op(424, 0, &off10), 0u);
    EXPECT_FALSE(has(1, 10));
    EXPECT_TRUE(has(2, 10) && has(3, 11) && has(4, 11)) << "VLAN 10's static binding and VLAN 11 stay";
    // Unlike op 424, the global switch goes by no VLAN: the dynamic binding left in VLAN 11 goes
    // as well.
    EXPECT_EQ(op(319, 0, &global_off), 0u);
    EXPECT_FALSE(has(3, 11));
    EXPECT_TRUE(has(2, 10) && has(4, 11)) << "static bindings stay";
    EXPECT_EQ(ipdb(), (std::vector<uint32_t>{ip4(10, 0, 0, 2), ip4(10, 0, 0, 4)}));
    EXPECT_EQ(kr_dhcps_vlan_policy_table_ptr->dhcp_snoop_enable, 0);
}

TEST_F(ConfigOps, BindingEdits)
{
    vlan_bd(10);
    // A delete of a binding that is not there still forgets its address.
    learn(ip4(10, 0, 0, 9), P1, kr_vlan_primary_to_hwbd(10), KR_IPDB_REASON_DHCPS, mac_of(9));
    ASSERT_EQ(ipdb(), (std::vector<uint32_t>{ip4(10, 0, 0, 9)}));
    dp_test::log_clear();
    EXPECT_EQ(edit({{9, 10, P1, 1, 2}}), 0u);
    EXPECT_EQ(dp_test::log_count("Entry to be deleted does not exist"), 1);
    EXPECT_EQ(ipdb(), (std::vector<uint32_t>{}));

    // An update changes the binding and leaves the IP database alone.
    ASSERT_EQ(edit({{1, 10, P1, 1, 1}}), 0u);
    EXPECT_EQ(edit({{1, 10, P1, 1, 3, ip4(10, 0, 1, 1)}}), 0u);
    uint32_t addr = 0;
    ASSERT_TRUE(has(1, 10, &addr));
    EXPECT_EQ(addr, ip4(10, 0, 1, 1));
    EXPECT_EQ(ipdb(), (std::vector<uint32_t>{ip4(10, 0, 0, 1)}));
    dp_test::log_clear();
    // Client 7 has no binding to update, and 4 is no known action. Each is logged and passed over,
    // and the call still returns 0.
    EXPECT_EQ(edit({{7, 10, P1, 1, 3}, {8, 10, P1, 1, 4}}), 0u);
    EXPECT_EQ(dp_test::log_count("Entry to be updated does not exist"), 1);
    EXPECT_EQ(dp_test::log_count("Should never reacach here"), 1);

    // [add A, add A, delete B]: the second add is skipped and B still goes.
    ASSERT_EQ(edit({{2, 10, P2, 1, 1}}), 0u);
    dp_test::log_clear();
    EXPECT_EQ(edit({{3, 10, P1, 1, 1}, {3, 10, P1, 1, 1}, {2, 10, P2, 1, 2}}), 0u);
    EXPECT_EQ(dp_test::log_count("Entry already exists, KR_DHCP_SNOOP_ENTRY_ADD op not possible"), 1);
    EXPECT_TRUE(has(3, 10));
    EXPECT_FALSE(has(2, 10)) << "the entry behind the duplicate is handled";
    EXPECT_EQ(ipdb(), (std::vector<uint32_t>{ip4(10, 0, 0, 1), ip4(10, 0, 0, 3)}));

    // An add over a static binding still unconfirmed after a replay takes
    // its place: the old address is forgotten, the new one learnt.
    ASSERT_EQ(edit({{4, 10, P2, 2, 1}}), 0u);
    // Without this mark the second add would be skipped as a duplicate, like client 3's above.
    ASSERT_EQ(kr_dhcps_mark_static_invalid(0), 0u);
    EXPECT_EQ(edit({{4, 10, P2, 2, 1, ip4(10, 0, 2, 4)}}), 0u);
    uint8_t type = 0;
    ASSERT_TRUE(has(4, 10, &addr, &type));
    EXPECT_EQ(addr, ip4(10, 0, 2, 4));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(ipdb(), (std::vector<uint32_t>{ip4(10, 0, 0, 1), ip4(10, 0, 0, 3), ip4(10, 0, 2, 4)}));

    // No binding edit tells the agent.
    for (const dp_test::notice_t &n : dp_test::notify_take()) EXPECT_NE(n.type, KR_DP_NOTIFY_DHCPS_BINDING);

    // Dropping one byte leaves 32 where one entry needs 33. The list is refused before any entry
    // is applied, so client 5 gets no binding.
    Bytes bad = be_list({{5, 10, P1, 1, 1}});
    bad.pop_back();
    dp_test::log_clear();
    EXPECT_EQ(op(328, 0, &bad), 0xFFFFFFFFu);
    EXPECT_EQ(dp_test::log_count("DHCPS_SIZE_ERROR"), 1);
    EXPECT_FALSE(has(5, 10));
}

TEST_F(ConfigOps, GlobalSwitchesAndLevels)
{
    // The 0 in the middle shows that each word reaches its own switch, and the 7 that a non-zero
    // word is stored as 1.
    Bytes v = words({1, 0, 7});
    EXPECT_EQ(op(324, 0, &v), 0u);
    EXPECT_EQ(kr_dhcps_vlan_policy_table_ptr->dai_validate_src_mac, 1);
    EXPECT_EQ(kr_dhcps_vlan_policy_table_ptr->dai_validate_dst_mac, 0);
    EXPECT_EQ(kr_dhcps_vlan_policy_table_ptr->dai_validate_ip, 1);
    Bytes verify{0};
    EXPECT_EQ(op(346, 0, &verify), 0u);
    EXPECT_EQ(kr_dhcps_vlan_policy_table_ptr->verify_mac, 0);
    // 256 has a zero low byte: cutting it down to a byte would store 0, so the test for non-zero
    // must come before any narrowing.
    Bytes mode = words({256});
    EXPECT_EQ(op(704, 0, &mode), 0u);
    EXPECT_EQ(get_word(705), 1u) << "any non-zero mode is 1";
    Bytes level = words({0x12345});
    EXPECT_EQ(op(387, 0, &level), 0u);
    EXPECT_EQ(get_word(388), 0x12345u) << "stored unchanged";
}

TEST_F(ConfigOps, FeatureRemovalClearsEverythingButTheLevelAndTheTables)
{
    // This test makes the global timer queue itself and therefore has to destroy it at the end.
    vmk_TimerQueueCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
    ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
    const uint32_t bd10 = vlan_bd(10);
    // The rows give the removal something to undo in every feature. P1 ends up trusted and P2
    // explicitly untrusted, while the other ports stay unset.
    const struct {
        uint32_t op;
        Bytes rec;
    } setup[] = {
        {319, words({1})},
        {424, with_action({10}, 0)},
        {425, with_action({10}, 0)},
        {321, port_list(1, {P1})},
        {325, port_list(1, {P1})},
        {327, port_list(1, {P1})},
        {321, port_list(0, {P2})},
        {322, words({10, 1, P1})},
        {326, words({15, 3, 1, P1})},
        {324, words({1, 1, 1})},
        {704, words({1})},
        {387, words({5})},
    };
    for (const auto &s : setup) {
        Bytes b = s.rec;
        ASSERT_EQ(op(s.op, 0, &b), 0u) << s.op;
    }
    // The helper goes on P2 while source guard is on P1, so each port has a different reason for
    // stage 3 and the removal must clear both.
    Bytes b = words({1, 0x0A000001, 1, P2});
    uint32_t len = (uint32_t)b.size();
    ASSERT_EQ(kr_dhcps_set_relay_helper_addr(0, b.data(), &len), 0u);
    ASSERT_EQ(edit({{1, 10, P2, 1, 1}, {2, 10, P2, 2, 1}}), 0u);
    // The counters are written straight into the table, so the zeros expected after the removal
    // mean something without sending frames.
    kr_dhcps_vlan_policy_table_ptr->dhcp_stats[3] = 7;
    kr_dhcps_vlan_policy_table_ptr->dai_vlan[10].dai_counters[0] = 9;
    ASSERT_EQ(kr_dhcps_port_policy_table_ptr->dhcp[P1].dhcp_policer_on, 1);

    EXPECT_EQ(op(474, 0), 0u);
    // All 569 LTLs are read, not only the two in use: the removal also turns the "never
    // configured" 2 into 0. ASSERT stops at the first bad port instead of reporting hundreds.
    for (uint32_t l = 0; l < 569; l++) {
        ASSERT_EQ(get_byte(332, l), 0) << l << ": untrusted, not unset";
        ASSERT_EQ(get_byte(336, l), 0) << l;
        ASSERT_EQ(get_byte(337, l), 0) << l;
        ASSERT_EQ(kr_dhcps_port_policy_table_ptr->dhcp[l].dhcp_policer_on, 0) << l;
        ASSERT_EQ(kr_dhcps_port_policy_table_ptr->dai[l].dai_policer_on, 0) << l;
        ASSERT_EQ(kr_dhcps_port_policy_table_ptr->dhcp[l].dhcp_rate, 0u) << l;
        ASSERT_EQ(kr_dhcps_port_policy_table_ptr->dai[l].dai_burst, 0u) << l;
    }
    for (uint32_t v = 0; v < 4096; v++) {
        ASSERT_EQ(get_byte(331, v), 0) << v;
        ASSERT_EQ(get_byte(335, v), 0) << v;
    }
    for (uint32_t l : {P1, P2}) {
        const kr_port_entry_t *e = kr_get_valid_port_entry(l);
        EXPECT_EQ(e->dhcps_flags, 0);
        EXPECT_EQ(e->ingress_stages & kStage3, 0u);
        EXPECT_EQ(e->relay_helper_addr, 0u);
    }
    const kr_dhcps_vlan_policy_table_t &t = *kr_dhcps_vlan_policy_table_ptr;
    // Or-ing the fields makes a single leftover switch fail the check.
    EXPECT_EQ(t.dhcp_snoop_enable | t.verify_mac | t.dai_validate_src_mac | t.dai_validate_dst_mac |
                  t.dai_validate_ip | t.filter_mode | t.relay_enable | t.global_opt82 | t.relay_opt82,
              0);
    EXPECT_EQ(bd_masks(bd10), 0u);
    EXPECT_EQ(kr_dhcp_bt.cur_cnt, 0u) << "static bindings too";
    EXPECT_EQ(t.dhcp_stats[3], 0u);
    EXPECT_EQ(t.dai_vlan[10].dai_counters[0], 0u);
    EXPECT_EQ(get_word(388), 5u) << "the level stays";
    EXPECT_EQ(vmksim_LocksLive("rix_kr_police_bucket_start"), 0u) << "every policer stopped";

    // The tables, locks and pools stay: a later configuration starts from here.
    b = with_action({10}, 0);
    EXPECT_EQ(op(424, 0, &b), 0u);
    EXPECT_EQ(get_byte(331, 10), 1);
    EXPECT_EQ(edit({{3, 10, P1, 1, 1}}), 0u);
    EXPECT_TRUE(has(3, 10));
    vmk_TimerQueueDestroy(kr_timer_queue);
    // The queue is gone by now, so the global must not keep its handle for the next test.
    kr_timer_queue = nullptr;
}

// Enabling a VLAN before its bridge domain exists records nothing, and the
// bridge domain's creation does not catch up: VLAN 30 stays unsnooped until
// the enable is sent again.
TEST_F(ConfigOps, VlanEnabledBeforeItsBridgeDomainStaysOff)
{
    Bytes on = with_action({30}, 0);
    // The call reports success even though nothing is recorded, so a caller learns of the skipped
    // VLAN only through op 331.
    EXPECT_EQ(op(424, 0, &on), 0u);
    EXPECT_EQ(get_byte(331, 30), 0);
    const uint32_t bd30 = vlan_bd(30);
    EXPECT_EQ(get_byte(331, 30), 0) << "the gap: creating the bridge domain does not snoop VLAN 30";
    EXPECT_EQ(bd_masks(bd30), 0u);
    EXPECT_EQ(op(424, 0, &on), 0u);
    EXPECT_EQ(get_byte(331, 30), 1);
    EXPECT_EQ(bd_masks(bd30), kStage3 | kStage3 << 16);
}

}  // namespace
