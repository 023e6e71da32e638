// Attach and detach acknowledgements from the supervisors: the status of
// each entry, the port entered into the interface maps with its feature
// settings, duplicates that change nothing, detaches that free records and
// take ports out of their bridge domains, and the re-offers that follow.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ack_env.h"
#include "kr_bytes.h"
#include "krdov_cache.h"
#include "krdpa_indirect.h"
#include "krport_attach.h"
#include "krport_attach_sm.h"
#include "krportagent.h"
#include "sup_msgs.h"
#include "sup_msgs_ack.h"

// The interface row of the configuration cache (krintf_cache.cpp).
int kr_intf_update_cache(kr_dov_cache_t *cache, kr_cfg_spec_t *item);

namespace {

using namespace ack_test;

constexpr uint32_t kSettingOps[] = {385, 644, 626, 681, 602, 735, 634, 665};

// The settings the acknowledgement programmed, in order: {op, LTL, call}.
std::vector<dp_call> setting_calls()
{
    std::vector<dp_call> out;
    for (const dp_call &c : calls())
        if (std::find(std::begin(kSettingOps), std::end(kSettingOps), c.op) != std::end(kSettingOps)) out.push_back(c);
    return out;
}

uint32_t word(const bytes &b, size_t at = 0) { return b.size() >= at + 4 ? kr_get_le32(b.data() + at) : 0xDEADBEEF; }

uint32_t dp_read(uint32_t op, uint32_t arg)
{
    uint8_t w[4] = {};
    if (kr_dpa_call_indirect1(op, arg, 1, w, sizeof w, nullptr) != 0) return 0xFFFFFFFF;
    return kr_get_le32(w);
}

// The record loses the slot (as if its supervisor had never had one); its
// retry timer goes with it.
void drop_slot(kr_attach_info *r, uint32_t idx)
{
    kr_port_stop_attach_timer(r, idx);
    memset(&r->slots[idx], 0, sizeof r->slots[idx]);
}

bool all_zero(const sup_peer::counters &c)
{
    return std::all_of(c.begin(), c.end(), [](uint64_t v) { return v == 0; });
}

using Statuses = Acks;

// Each case on a port of its own (LTL 49 + its index); the entry it sends
// and the status it must get back, with its index and cookie echoed.
TEST_F(Statuses, EachEntryIsAnsweredWithItsOwnStatus)
{
    struct Case {
        const char *name;
        uint32_t opcode;
        std::function<sup_peer::ack_entry(Acks *, uint32_t ls)> make;
        const mac6 *from;
        uint32_t status;
    };
    auto attached = [](Acks *t, uint32_t ls) {
        kr_attach_info *r = t->attach_vm(ls);
        t->accept(r, veth(100 + ls));
        return r;
    };
    auto detaching = [attached](Acks *t, uint32_t ls) {
        kr_attach_info *r = attached(t, ls);
        t->detach_vm(ls);
        EXPECT_EQ(r->desired_state, KR_ATT_DS_DETACH);
        return r;
    };
    const Case cases[] = {
        {"no record", MTS_OPC_ATTACH_ACK,
         [](Acks *, uint32_t ls) {
             sup_peer::ack_entry e;
             e.local_ifindex = lveth(ls);
             e.attach_cookie = 77;
             return e;
         },
         &kA, KR_PORT_E_NO_RECORD},
        {"detach ack without a record", MTS_OPC_DETACH_ACK,
         [](Acks *, uint32_t ls) {
             sup_peer::ack_entry e;
             e.local_ifindex = lveth(ls);
             e.attach_cookie = 78;
             return e;
         },
         &kA, KR_PORT_E_NO_RECORD},
        {"attach ack of a detaching record", MTS_OPC_ATTACH_ACK,
         [detaching](Acks *t, uint32_t ls) { return t->entry(detaching(t, ls), kA, veth(100 + ls)); }, &kA,
         KR_PORT_E_NOT_FOUND},
        {"detach ack with another global index", MTS_OPC_DETACH_ACK,
         [detaching](Acks *t, uint32_t ls) { return t->entry(detaching(t, ls), kA, veth(200 + ls)); }, &kA,
         KR_PORT_E_NOT_FOUND},
        {"attach ack from a sender without a slot", MTS_OPC_ATTACH_ACK,
         [](Acks *t, uint32_t ls) {
             kr_attach_info *r = t->attach_vm(ls);
             sup_peer::ack_entry e = t->entry(r, kB, veth(100 + ls));
             drop_slot(r, 1);
             return e;
         },
         &kB, KR_PORT_E_NO_SLOT},
        {"detach ack from a sender without a slot", MTS_OPC_DETACH_ACK,
         [detaching](Acks *t, uint32_t ls) {
             kr_attach_info *r = detaching(t, ls);
             sup_peer::ack_entry e = t->entry(r, kB, veth(100 + ls));
             drop_slot(r, 1);
             return e;
         },
         &kB, KR_PORT_E_NO_SLOT},
        {"attach ack with a wrong cookie", MTS_OPC_ATTACH_ACK,
         [](Acks *t, uint32_t ls) {
             sup_peer::ack_entry e = t->entry(t->attach_vm(ls), kA, veth(100 + ls));
             e.attach_cookie += 1000;
             return e;
         },
         &kA, KR_PORT_E_BAD_COOKIE},
        {"detach ack with a wrong cookie", MTS_OPC_DETACH_ACK,
         [detaching](Acks *t, uint32_t ls) {
             sup_peer::ack_entry e = t->entry(detaching(t, ls), kA, veth(100 + ls));
             e.attach_cookie += 1000;
             return e;
         },
         &kA, KR_PORT_E_BAD_COOKIE},
        {"duplicate detach ack", MTS_OPC_DETACH_ACK,
         [detaching](Acks *t, uint32_t ls) {
             kr_attach_info *r = detaching(t, ls);
             sup_peer::ack_entry e = t->entry(r, kA, veth(100 + ls));
             auto first = t->ack(kA, MTS_OPC_DETACH_ACK, {e});
             EXPECT_EQ(first.size() == 1 ? first[0].result : 1u, 0u);
             EXPECT_EQ(kr_find_attach_info(lveth(ls)), r) << "B still owes its acknowledgement";
             return e;
         },
         &kA, 0},
    };
    uint32_t ls = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sup_peer::ack_entry e = c.make(this, ls);
        kr_attach_info *r = kr_find_attach_info(e.local_ifindex);
        dov_att_info before[2] = {};
        if (r != nullptr) memcpy(before, r->slots, sizeof before);
        calls().clear();
        auto res = ack(*c.from, c.opcode, {e});
        ASSERT_EQ(res.size(), 1u);
        EXPECT_EQ(res[0].local_ifindex, e.local_ifindex);
        EXPECT_EQ(res[0].attach_cookie, e.attach_cookie);
        EXPECT_EQ(res[0].result, c.status);
        if (c.status != 0) {
            EXPECT_TRUE(all_zero(res[0].stats)) << "a refused entry carries no statistics";
            // Nothing of the record moved.
            if (r != nullptr) {
                for (int i = 0; i < 2; i++) {
                    EXPECT_EQ(r->slots[i].current_state, before[i].current_state);
                    EXPECT_EQ(r->slots[i].flags, before[i].flags);
                }
            }
            EXPECT_TRUE(calls_of(144).empty());
            EXPECT_TRUE(calls_of(283).empty());
        }
        ls++;
    }
}

TEST_F(Statuses, UpdateAcknowledgementsCheckTheCookieAndTheUpdateNumber)
{
    kr_attach_info *r = attach_vm(0);
    accept(r, veth(10));
    r->update_cookie = 4;
    for (dov_att_info &s : r->slots) s.flags |= KR_ATT_STATS_PENDING | KR_ATT_ACK_PENDING;
    kr_attach_info *other = attach_vm(1);
    drop_slot(other, 0);

    uint32_t c = cookie(r, kA);
    auto res = update_ack(kA, {{lveth(0), c, 3}, {lveth(0), c + 1, 4}, {lveth(5), 1, 1}, {lveth(1), 1, 0}});
    ASSERT_EQ(res.size(), 4u);
    const uint32_t want[] = {KR_PORT_E_BAD_COOKIE, KR_PORT_E_BAD_COOKIE, KR_PORT_E_NO_RECORD, KR_PORT_E_NO_SLOT};
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(res[i].result, want[i]);
    }
    EXPECT_EQ(res[0].local_ifindex, lveth(0));
    EXPECT_EQ(res[0].attach_cookie, c);
    EXPECT_EQ(res[0].update_cookie, 3u);
    EXPECT_EQ(r->slots[0].flags & KR_ATT_ACK_PENDING, KR_ATT_ACK_PENDING) << "still awaits the right number";

    res = update_ack(kA, {{lveth(0), c, 4}});
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].result, 0u);
    EXPECT_EQ(r->slots[0].flags & (KR_ATT_STATS_PENDING | KR_ATT_ACK_PENDING), 0);
    EXPECT_EQ(r->slots[0].timer, nullptr);
    EXPECT_EQ(r->slots[1].flags & KR_ATT_ACK_PENDING, KR_ATT_ACK_PENDING) << "B has not answered";
}

TEST_F(Statuses, AMessageThatIsNotAnAcknowledgementIsDroppedWithoutAnAnswer)
{
    kr_attach_info *r = attach_vm(0);
    take(kA);
    EXPECT_EQ(deliver(kA, 141399, sup_peer::build_att_ack_req({entry(r, kA, veth(1))}), kr_port_att_det_ack_handler),
              -1);
    const uint8_t junk[] = {0, 0, 0, 9, 1, 2};
    EXPECT_EQ(deliver(kA, MTS_OPC_ATTACH_ACK, bytes(junk, junk + sizeof junk), kr_port_att_det_ack_handler), -1);
    EXPECT_EQ(deliver(kA, MTS_OPC_ATTACH_UPDATE_ACK, bytes(junk, junk + sizeof junk), kr_port_att_update_ack_handler),
              -1);
    EXPECT_TRUE(take(kA).empty());
    EXPECT_EQ(r->slots[0].current_state, KR_ATT_CS_PENDING);
}

// ---- An accepted attach acknowledgement -----------------------------------------------

using Accepted = Acks;

TEST_F(Accepted, TheVirtualPortEntersTheInterfaceMapsAndGetsItsSettingsInOrder)
{
    struct Case {
        const char *name;
        uint16_t flags;
        std::vector<uint32_t> ops;   // the settings operations, in order
        uint32_t value;              // what the one-value settings carry
    };
    const Case cases[] = {
        {"flags 0: everything off, learning on, flood override untouched", 0,
         {385, 626, 681, 602, 735, 634, 665}, 0},
        {"every feature bit", 0xFC, {385, 644, 626, 681, 602, 735, 634, 665}, 1},
    };
    uint32_t ls = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t ltl = KR_LTL_VETH_FIRST + ls, global = veth(300 + ls);
        kr_attach_info *r = attach_vm(ls);
        // What A's cache holds of the port's pinned slots 8 to 31.
        uint32_t cached[32];
        for (uint32_t i = 0; i < 32; i++) cached[i] = i < 8 ? 32 : i;
        kr_cfg_spec_t item{};
        item.cfg_type = 14;
        item.sub_type = KR_INTF_SUB_PINNED_SGID;
        item.ltl_or_vlan = ltl;
        item.value = cached;
        kr_intf_update_cache(&a->cache, &item);

        sup_peer::ack_entry_ext e;
        static_cast<sup_peer::ack_entry &>(e) = entry(r, kA, global, c.flags);
        e.pinned_subgroup = 5;
        for (uint8_t i = 0; i < 31; i++) e.backup[i] = (uint8_t)(10 + i);
        e.loop_protocols = 0x13;
        e.loop_mac_first = {0x00, 0x00, 0x5e, 0x00, 0x01, 0x00};
        e.loop_mac_last = {0x00, 0x00, 0x5e, 0x00, 0x01, 0xff};
        e.loop_port = 1985;
        e.loop_ip_protocol = 17;
        e.loop_dst_ipv4 = {224, 0, 0, 18};
        calls().clear();
        take(kA);
        ASSERT_EQ(deliver(kA, MTS_OPC_ATTACH_ACK, sup_peer::build_att_ack_req_ext({e}), kr_port_att_det_ack_handler), 0);
        std::vector<sup_peer::ack_result> res;
        auto got = take(kA, MTS_OPC_ATTACH_ACK);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_TRUE(sup_peer::parse_att_ack_rsp(got[0].payload, &res));
        ASSERT_EQ(res.size(), 1u);
        EXPECT_EQ(res[0].result, 0u);

        // The interface maps: the global index resolves to the port's LTL,
        // in the agent and in the data path, and the port carries it.
        EXPECT_EQ(kr_ifindex_to_lltl(global), ltl);
        EXPECT_EQ(dp_read(145, global), ltl);
        EXPECT_EQ(dp_read(281, ltl), global);
        EXPECT_EQ(r->veth_ifindex, global);
        auto veth_writes = calls_of(283);
        ASSERT_EQ(veth_writes.size(), 1u);
        EXPECT_EQ(veth_writes[0].arg, ltl);
        EXPECT_EQ(word(veth_writes[0].sent), global);

        auto set = setting_calls();
        std::vector<uint32_t> ops;
        for (const dp_call &s : set) ops.push_back(s.op);
        EXPECT_EQ(ops, c.ops);
        for (const dp_call &s : set) {
            SCOPED_TRACE(s.op);
            EXPECT_EQ(s.arg, ltl);
            if (s.op == 602) {
                ASSERT_EQ(s.sent.size(), 128u);
                EXPECT_EQ(word(s.sent, 0), 5u);
                for (uint32_t i = 1; i < 8; i++) EXPECT_EQ(word(s.sent, 4 * i), 9 + i) << "backup slot " << i;
                for (uint32_t i = 8; i < 32; i++) EXPECT_EQ(word(s.sent, 4 * i), i) << "cached slot " << i;
            } else if (s.op == 665) {
                const uint8_t want[24] = {0x13, 0, 0, 0, 0x00, 0x00, 0x5e, 0x00, 0x01, 0x00, 0x00, 0x00,
                                          0x5e, 0x00, 0x01, 0xff, 0xc1, 0x07, 17,   0,    224,  0,    0,    18};
                EXPECT_EQ(s.sent, bytes(want, want + 24));
            } else if (s.op == 644) {
                EXPECT_EQ(word(s.sent), 1u);
            } else {
                EXPECT_EQ(word(s.sent), c.value);
            }
            if (s.op != 626 && s.op != 681) {
                EXPECT_EQ(s.status, 0) << "the data path took it";
            }
        }
        EXPECT_EQ(r->slots[0].current_state, KR_ATT_CS_ATTACHED);
        EXPECT_EQ(r->slots[0].timer, nullptr);
        EXPECT_EQ(r->slots[1].current_state, KR_ATT_CS_PENDING) << "B has not acknowledged";
        ls++;
    }
}

TEST_F(Accepted, AGlobalIndexOfZeroWritesNoIndexToThePort)
{
    kr_attach_info *r = attach_vm(0);
    calls().clear();
    auto res = ack(kA, MTS_OPC_ATTACH_ACK, {entry(r, kA, 0)});
    ASSERT_EQ(res.size(), 1u);
    EXPECT_TRUE(calls_of(283).empty());
    EXPECT_TRUE(setting_calls().empty()) << "no port answers to global index 0";
    EXPECT_EQ(r->slots[0].current_state, KR_ATT_CS_ATTACHED);
}

TEST_F(Accepted, AnUplinkEntersTheMapsAndGetsNoSettings)
{
    kr_attach_info *r = attach_uplink(1);
    ASSERT_NE(r, nullptr);
    calls().clear();
    auto res = ack(kA, MTS_OPC_ATTACH_ACK, {entry(r, kA, veth(9), 0xFC)});
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].result, 0u);
    EXPECT_EQ(dp_read(145, uplink(1)), 18u);
    EXPECT_TRUE(setting_calls().empty());
    EXPECT_TRUE(calls_of(283).empty());
    EXPECT_EQ(r->veth_ifindex, 0u);
    EXPECT_EQ(r->slots[0].current_state, KR_ATT_CS_ATTACHED);
}

TEST_F(Accepted, ASecondAcknowledgementChangesNothing)
{
    kr_attach_info *r = attach_vm(0);
    auto first = ack(kA, MTS_OPC_ATTACH_ACK, {entry(r, kA, veth(50))});
    ASSERT_EQ(first.size(), 1u);
    calls().clear();
    // Another global index and every feature bit: none of it is taken.
    auto res = ack(kA, MTS_OPC_ATTACH_ACK, {entry(r, kA, veth(51), 0xFC)});
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].result, 0u);
    EXPECT_EQ(r->veth_ifindex, veth(50));
    EXPECT_EQ(kr_ifindex_to_lltl(veth(51)), 0u);
    EXPECT_TRUE(calls_of(144).empty());
    EXPECT_TRUE(calls_of(283).empty());
    EXPECT_TRUE(setting_calls().empty());
    EXPECT_TRUE(logged("DPA_IFINDX_ERR Rcvd duplicate attach ack for ifdx "));
}

// ---- Detach acknowledgements ------------------------------------------------------------

using Detached = Acks;

TEST_F(Detached, TheLastDetachAckFreesTheRecordAndLeavesTheMaps)
{
    kr_attach_info *r = attach_vm(3);
    accept(r, veth(40));
    ASSERT_EQ(kr_ifindex_to_lltl(veth(40)), 52u);
    cache_admin(a, 52, 1);
    cache_admin(b, 52, 1);
    detach_vm(3);

    auto res = ack(kA, MTS_OPC_DETACH_ACK, {entry(r, kA, veth(40))});
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].result, 0u);
    EXPECT_EQ(kr_find_attach_info(lveth(3)), r) << "B still owes its acknowledgement";
    EXPECT_EQ(r->slots[0].current_state, KR_ATT_CS_PENDING);
    EXPECT_EQ(r->slots[0].timer, nullptr) << "no more detach notices to A";
    EXPECT_EQ(a->cache.intf[52], nullptr) << "A's cache forgets the port";
    EXPECT_NE(b->cache.intf[52], nullptr);
    EXPECT_EQ(kr_ifindex_to_lltl(veth(40)), 0u);
    EXPECT_EQ(dp_read(145, veth(40)), 0u);

    res = ack(kB, MTS_OPC_DETACH_ACK, {entry(r, kB, veth(40))});
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].result, 0u);
    EXPECT_EQ(kr_find_attach_info(lveth(3)), nullptr);
    EXPECT_EQ(attach_list_num, 0u);
    EXPECT_EQ(b->cache.intf[52], nullptr);
}

TEST_F(Detached, TheDetachedPortLeavesItsBridgeDomains)
{
    struct Case {
        const char *name;
        uint32_t mode, swbd;
        std::vector<std::pair<uint32_t, uint32_t>> removed;   // {hardware bridge domain, LTL}
        int pvlan_status = 0;
    };
    // The data path's answers: software domain 'swbd' is hardware domain 7;
    // the private VLAN's primary is 300, whose domain is 9.
    const Case cases[] = {
        {"access port", 0, 20, {{7, 49}}},
        {"private-VLAN host port", 3, 301, {{7, 49}, {9, 49}}},
        {"private-VLAN host port of an unknown private VLAN", 3, 301, {{7, 49}}, 1},
        {"trunk port", 1, 20, {}},
        {"no software bridge domain", 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_attach_info *r = attach_vm(0);
        accept(r, veth(60));
        detach_vm(0);
        overrides()[31] = {0, c.mode};
        overrides()[624] = {0, c.swbd};
        overrides()[623] = {0, 7};
        overrides()[148] = {c.pvlan_status, 300};
        overrides()[621] = {0, 9};
        overrides()[7] = {0, 0};
        calls().clear();
        ack(kA, MTS_OPC_DETACH_ACK, {entry(r, kA, veth(60))});
        std::vector<std::pair<uint32_t, uint32_t>> removed;
        for (const dp_call &x : calls_of(7)) removed.push_back({x.arg, word(x.sent)});
        EXPECT_EQ(removed, c.removed);
        if (c.swbd != 0) {
            auto lookups = calls_of(623);
            ASSERT_EQ(lookups.size(), 1u);
            ASSERT_EQ(lookups[0].sent.size(), 172u);
            EXPECT_EQ(kr_get_le16(lookups[0].sent.data() + 6), 1);
            EXPECT_EQ(word(lookups[0].sent, 32), c.swbd);
        } else {
            EXPECT_TRUE(calls_of(623).empty());
        }
        if (c.mode == 3) {
            auto pv = calls_of(148);
            ASSERT_FALSE(pv.empty());
            EXPECT_EQ(kr_get_le16(pv[0].sent.data() + 2), c.swbd) << "looked up as the secondary VLAN";
            auto primary = calls_of(621);
            if (c.pvlan_status != 0) {
                EXPECT_TRUE(primary.empty()) << "no primary VLAN to look up";
                EXPECT_TRUE(logged("DPA_PVLAN_ERR kr_port_detach_ack_handler: pvlan lookup failed 1"));
            } else {
                ASSERT_FALSE(primary.empty());
                EXPECT_EQ(kr_get_le16(primary[0].sent.data() + 4), 300);
            }
        }
        ack(kB, MTS_OPC_DETACH_ACK, {entry(r, kB, veth(60))});
        overrides().clear();
        EXPECT_EQ(kr_find_attach_info(lveth(0)), nullptr);
    }
}

TEST_F(Detached, ADetachAckOfAPortThatShouldStayOffersTheAttachAgainFiveSecondsLater)
{
    struct Case {
        const char *name;
        bool masked;
        size_t offers;
    };
    const Case cases[] = {{"attached port", false, 1}, {"masked port", true, 0}};
    uint32_t ls = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_attach_info *r = attach_vm(ls);
        accept(r, veth(70 + ls));
        if (c.masked) r->desired_state |= KR_ATT_DS_MASKED;
        take(kA);
        auto res = ack(kA, MTS_OPC_DETACH_ACK, {entry(r, kA, veth(70 + ls))});
        ASSERT_EQ(res.size(), 1u);
        EXPECT_EQ(res[0].result, 0u);
        EXPECT_EQ(kr_find_attach_info(lveth(ls)), r) << "the record stays";
        EXPECT_EQ(r->slots[0].current_state, KR_ATT_CS_PENDING);
        EXPECT_EQ(r->slots[0].flags & (KR_ATT_STATS_PENDING | KR_ATT_ACK_PENDING), 0);
        EXPECT_EQ(r->slots[1].current_state, KR_ATT_CS_ATTACHED) << "B keeps it";
        // The offers of this port (an earlier case's port keeps being offered).
        auto offers_of = [&](const mac6 &sup) {
            std::vector<sup_peer::attach_info> out;
            for (const sent_msg &m : take(sup, MTS_OPC_VIM_RIX_ATTACH_PENDING)) {
                std::vector<sup_peer::attach_info> in;
                EXPECT_TRUE(sup_peer::parse_attach_pending_notify(m.payload, &in));
                for (const sup_peer::attach_info &i : in)
                    if (i.local_ifindex == lveth(ls)) out.push_back(i);
            }
            return out;
        };
        advance_us(4900000);
        EXPECT_TRUE(offers_of(kA).empty());
        advance_us(100000);
        auto offers = offers_of(kA);
        ASSERT_EQ(offers.size(), c.offers);
        if (!offers.empty()) {
            EXPECT_EQ(offers[0].attach_cookie, r->slots[0].cookie);
        }
        EXPECT_TRUE(offers_of(kB).empty());
        ls++;
    }
}

// ---- Several entries in one message -----------------------------------------------------

using Batches = Acks;

TEST_F(Batches, TwoWrongCookiesAreOfferedAgainRightAfterTheAnswer)
{
    kr_attach_info *r0 = attach_vm(0), *r1 = attach_vm(1), *r2 = attach_vm(2);
    sup_peer::ack_entry e0 = entry(r0, kA, veth(1)), e1 = entry(r1, kA, veth(2)), e2 = entry(r2, kA, veth(3));
    e0.attach_cookie += 500;
    e2.attach_cookie += 500;
    take(kB);
    around seen;
    auto res = ack(kA, MTS_OPC_ATTACH_ACK, {e0, e1, e2}, &seen);
    ASSERT_EQ(res.size(), 3u);
    EXPECT_EQ(res[0].result, KR_PORT_E_BAD_COOKIE);
    EXPECT_EQ(res[1].result, 0u);
    EXPECT_EQ(res[2].result, KR_PORT_E_BAD_COOKIE);
    EXPECT_TRUE(seen.before.empty()) << "nothing is sent before the answer";
    ASSERT_EQ(seen.after.size(), 2u);
    const kr_attach_info *want[] = {r0, r2};
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen.after[i].opcode, MTS_OPC_VIM_RIX_ATTACH_PENDING);
        std::vector<sup_peer::attach_info> in;
        ASSERT_TRUE(sup_peer::parse_attach_pending_notify(seen.after[i].payload, &in));
        ASSERT_EQ(in.size(), 1u);
        EXPECT_EQ(in[0].local_ifindex, want[i]->ifindex);
        EXPECT_EQ(in[0].attach_cookie, want[i]->slots[0].cookie) << "with the slot's own cookie";
    }
    EXPECT_TRUE(take(kB).empty()) << "only the sender is offered them again";
}

TEST_F(Batches, OnePortAcknowledgedTwiceInOneMessage)
{
    kr_attach_info *r = attach_vm(0);
    sup_peer::ack_entry e = entry(r, kA, veth(5));
    auto res = ack(kA, MTS_OPC_ATTACH_ACK, {e, e});
    ASSERT_EQ(res.size(), 2u);
    EXPECT_EQ(res[0].result, 0u);
    EXPECT_EQ(res[1].result, 0u);
    EXPECT_EQ(calls_of(283).size(), 1u) << "the second entry is a duplicate";

    // Both supervisors' detach acknowledgements, each twice: the first of B's
    // frees the record, the second finds none.
    ack(kB, MTS_OPC_ATTACH_ACK, {entry(r, kB, veth(5))});
    detach_vm(0);
    res = ack(kA, MTS_OPC_DETACH_ACK, {entry(r, kA, veth(5)), entry(r, kA, veth(5))});
    ASSERT_EQ(res.size(), 2u);
    EXPECT_EQ(res[0].result, 0u);
    EXPECT_EQ(res[1].result, 0u) << "a duplicate";
    e = entry(r, kB, veth(5));
    res = ack(kB, MTS_OPC_DETACH_ACK, {e, e});
    ASSERT_EQ(res.size(), 2u);
    EXPECT_EQ(res[0].result, 0u);
    EXPECT_EQ(res[1].result, KR_PORT_E_NO_RECORD);
    EXPECT_EQ(kr_find_attach_info(lveth(0)), nullptr);
}

TEST_F(Batches, DetachAcksThatFreeRecordsPromoteTheQueuedAttaches)
{
    kr_attach_info *r[2];
    for (uint32_t ls = 0; ls < 2; ls++) {
        r[ls] = attach_vm(ls);
        accept(r[ls], veth(80 + ls));
        detach_vm(ls);
        attach_vm(ls);   // queued behind the detaching record
        ASSERT_NE(r[ls]->pending_link, nullptr);
    }
    const uint32_t queued_cookie[2] = {r[0]->pending_link->cookie, r[1]->pending_link->cookie};
    auto res = ack(kA, MTS_OPC_DETACH_ACK, {entry(r[0], kA, veth(80)), entry(r[1], kA, veth(81))});
    ASSERT_EQ(res.size(), 2u);
    take(kB);
    around seen;
    res = ack(kB, MTS_OPC_DETACH_ACK, {entry(r[0], kB, veth(80)), entry(r[1], kB, veth(81))}, &seen);
    ASSERT_EQ(res.size(), 2u);
    for (uint32_t ls = 0; ls < 2; ls++) {
        SCOPED_TRACE(ls);
        EXPECT_EQ(res[ls].result, 0u);
        kr_attach_info *p = kr_find_attach_info(lveth(ls));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->cookie, queued_cookie[ls]);
        EXPECT_EQ(p->desired_state, KR_ATT_DS_ATTACH);
    }
    EXPECT_EQ(attach_list_num, 2u);
    // Each promoted record announced itself to B as its entry was handled.
    size_t offers = 0;
    for (const sent_msg &m : seen.before) offers += m.opcode == MTS_OPC_VIM_RIX_ATTACH_PENDING ? 1 : 0;
    EXPECT_EQ(offers, 2u);
}

}  // namespace
