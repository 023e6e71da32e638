// Attach records from the data path's attach and detach notifications: the
// sorted list and the hash, the queued attach behind a detaching record, the
// supervisor slots through MAC moves and failures, the naming of the port in
// the data path, the uplink detach's neighbours and the virtual-port count
// warning.
#include <cstring>
#include <string>
#include <vector>

#include "if_index.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "krport_attach.h"
#include "krportagent.h"
#include "lacp_env.h"
#include "pa_env.h"
#include "sup_msgs.h"

namespace {

using namespace pa_test;

// Within the ports used here a higher local port gives a higher index, so the sorted order of the
// records can be written as lveth(0), lveth(1), lveth(2).
uint32_t lveth(uint32_t ls)
{
    if_index_t i = 0;
    if_index_lveth_init(&i, kCard, ls, 0);
    return i;
}

// Follows next from the list head. A queued attach hangs on its predecessor's pending_link and is
// not linked here, so it does not show up in the result.
std::vector<uint32_t> list_order()
{
    std::vector<uint32_t> out;
    for (kr_attach_info *r = attach_list; r != nullptr; r = r->next) out.push_back(r->ifindex);
    return out;
}

// The second supervisor is only in the heartbeat state, which is already enough for a slot. The
// helpers acked() and detach_acked() write the slots directly in place of supervisor messages, so
// a test can stop between a notification and its acknowledgement.
class Records : public Agent {
protected:
    void SetUp() override
    {
        Agent::SetUp();
        supervisors(KR_DOV_STATE_MODINS_END, KR_DOV_STATE_HB);
    }
    static void notify(const notify_rec &n) { kr_port_process_attach_notify(const_cast<uint8_t *>(n.b)); }
    static void attach_vm(uint32_t ls) { notify(notify_rec(KR_ATTACH_OP_ATTACH, KR_PORT_KIND_VM, ls)); }
    static void detach_vm(uint32_t ls) { notify(notify_rec(KR_ATTACH_OP_DETACH, KR_PORT_KIND_VM, ls)); }
    // What an attach acknowledgement of every slot leaves.
    static void acked(kr_attach_info *r)
    {
        // Unused slots are skipped, since marking one attached would invent a supervisor. The
        // desired state and the flags are left alone.
        for (dov_att_info &s : r->slots)
            if (s.in_use != 0) s.current_state = KR_ATT_CS_ATTACHED;
    }
    // What the detach acknowledgements leave.
    static void detach_acked(kr_attach_info *r)
    {
        // Clears the one bit only, so a pending statistics flag survives. This is the condition
        // kr_free_attach_info waits for before it lets go of a detaching record.
        for (dov_att_info &s : r->slots) s.flags &= (uint16_t)~KR_ATT_ACK_PENDING;
    }
};

TEST_F(Records, OnePerPortInInterfaceOrderWithASlotPerConnectedSupervisor)
{
    // The order 2, 0, 1 is deliberate: appending at the tail or inserting at the head would both
    // give a wrong list.
    for (uint32_t ls : {2u, 0u, 1u}) attach_vm(ls);
    EXPECT_EQ(list_order(), (std::vector<uint32_t>{lveth(0), lveth(1), lveth(2)}));
    EXPECT_EQ(attach_list_num, 3u);
    EXPECT_EQ(veth_attach_num, 3u);
    for (uint32_t ls : {0u, 1u, 2u}) {
        SCOPED_TRACE(ls);
        kr_attach_info *r = kr_find_attach_info(lveth(ls));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->desired_state, KR_ATT_DS_ATTACH);
        // Slot 0 belongs to supervisor A and slot 1 to B, and both start with the record's own
        // cookie.
        for (uint32_t i = 0; i < 2; i++) {
            const dov_att_info &s = r->slots[i];
            EXPECT_EQ(s.in_use, 1);
            EXPECT_EQ(s.current_state, KR_ATT_CS_PENDING);
            EXPECT_EQ(s.cookie, r->cookie);
            EXPECT_EQ(s.attach, r);
            EXPECT_NE(s.flags & KR_ATT_STATS_PENDING, 0);
            EXPECT_EQ(memcmp(s.dov_mac, (i == 0 ? kA : kB).data(), 6), 0);
        }
        EXPECT_EQ(kr_get_dov_att_info_idx(r, kB.data()), 1);
        EXPECT_EQ(kr_get_dov_att_info_idx(r, notify_all), -1) << "the zero MAC is no slot's MAC";
    }
    // The cookies are handed out one after another.
    EXPECT_EQ(kr_find_attach_info(lveth(1))->cookie, kr_find_attach_info(lveth(2))->cookie + 2);
    // Every record started the state machine for all slots.
    EXPECT_EQ(log_count("DOV Attach for"), 6u);
}

TEST_F(Records, AStationNotYetAnsweringHeartbeatsGetsNoSlot)
{
    // Has to come before the attach, because the slots are handed out from the supervisors' states
    // at that moment.
    b->state = KR_DOV_STATE_NODEID_RSP;
    attach_vm(0);
    kr_attach_info *r = kr_find_attach_info(lveth(0));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->slots[0].in_use, 1);
    EXPECT_EQ(r->slots[1].in_use, 0);
}

// Follows one port through attach, detach and attach again. It sits in the middle of three so that
// the replacement's place in the list can be checked on both sides.
TEST_F(Records, AnAttachWhileDetachingIsQueuedAndTakesThePlaceWhenTheDetachCompletes)
{
    attach_vm(0);
    attach_vm(1);
    attach_vm(2);
    kr_attach_info *first = kr_find_attach_info(lveth(1));
    // Without an attached slot the detach would free the record at once and nothing could be
    // queued behind it.
    acked(first);
    detach_vm(1);
    ASSERT_EQ(first->desired_state, KR_ATT_DS_DETACH);
    // The detach marks every slot as owing an acknowledgement, and these marks are what hold the
    // record.
    for (const dov_att_info &s : first->slots) EXPECT_EQ(s.flags & KR_ATT_ACK_PENDING, KR_ATT_ACK_PENDING);

    attach_vm(1);
    kr_attach_info *queued = first->pending_link;
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->desired_state, KR_ATT_DS_QUEUED);
    // The link runs both ways while the successor waits, and is cut once it takes over.
    EXPECT_EQ(queued->pending_link, first);
    EXPECT_EQ(kr_find_attach_info(lveth(1)), first) << "the hash finds the detaching record";
    EXPECT_EQ(list_order(), (std::vector<uint32_t>{lveth(0), lveth(1), lveth(2)}));
    EXPECT_EQ(attach_list_num, 3u);

    // Not freed while a supervisor owes the detach acknowledgement.
    EXPECT_EQ(kr_free_attach_info(first), nullptr);
    EXPECT_TRUE(logged("Not freeing attach record as detach_pending for 00:50:56:0a:00:01"));
    EXPECT_EQ(kr_find_attach_info(lveth(1)), first);

    detach_acked(first);
    // On success the call returns the successor it put in place, whereas null above meant a
    // refusal. The old record is gone after this line and its pointer must not be followed.
    EXPECT_EQ(kr_free_attach_info(first), queued);
    EXPECT_EQ(kr_find_attach_info(lveth(1)), queued);
    EXPECT_EQ(queued->desired_state, KR_ATT_DS_ATTACH);
    EXPECT_EQ(queued->pending_link, nullptr);
    EXPECT_EQ(attach_list->next, queued) << "in the place of the freed record";
    EXPECT_EQ(queued->next->ifindex, lveth(2));
    // One record left and one entered, so both counters stay at 3.
    EXPECT_EQ(attach_list_num, 3u);
    EXPECT_EQ(veth_attach_num, 3u);
}

// Attach, detach, attach, detach: the last detach cancels the waiting attach, while the original
// record keeps waiting for its acknowledgements.
TEST_F(Records, ASecondDetachDropsTheQueuedAttach)
{
    attach_vm(0);
    kr_attach_info *first = kr_find_attach_info(lveth(0));
    acked(first);
    detach_vm(0);
    attach_vm(0);
    ASSERT_NE(first->pending_link, nullptr);
    // Leaves only the second detach's lines, so the freeing logged below is that of the queued
    // record.
    log_lines().clear();
    detach_vm(0);
    EXPECT_EQ(first->pending_link, nullptr);
    EXPECT_EQ(first->desired_state, KR_ATT_DS_DETACH) << "the record goes on detaching";
    EXPECT_TRUE(logged("kr_free_attach_info: Freeing attach info for "));
    EXPECT_EQ(attach_list_num, 1u);

    // A third attach while a record is queued is refused.
    attach_vm(0);
    // The attach just before this one is queued, as the place behind the detaching record was
    // empty again. This one finds it taken and is turned away with a warning.
    attach_vm(0);
    EXPECT_TRUE(logged("DPA_INTERNAL_WARN "));
    EXPECT_TRUE(logged(" is busy"));
}

// Here acked() is left out, so both slots are still pending when the detach comes. No
// acknowledgement is needed and the record goes within the same call.
TEST_F(Records, APortNoSupervisorHadIsFreedAtOnceWithoutAMessage)
{
    attach_vm(0);
    // Removes the attach's own messages, so an empty queue after the detach means that the detach
    // sent nothing.
    take(kA);
    take(kB);
    detach_vm(0);
    EXPECT_EQ(kr_find_attach_info(lveth(0)), nullptr);
    EXPECT_EQ(attach_list_num, 0u);
    EXPECT_EQ(veth_attach_num, 0u);
    EXPECT_FALSE(logged("DOV Dettach for")) << "only the attach ran the state machine";
    EXPECT_TRUE(take(kA).empty());
    EXPECT_TRUE(take(kB).empty());
}

// Differs from the test above only in the masked bit, which therefore is what keeps the record.
// The detach replaces the attach state underneath and leaves the bit set.
TEST_F(Records, AMaskedRecordThatNoSupervisorHadStays)
{
    attach_vm(0);
    kr_attach_info *r = kr_find_attach_info(lveth(0));
    r->desired_state |= KR_ATT_DS_MASKED;
    detach_vm(0);
    EXPECT_EQ(kr_find_attach_info(lveth(0)), r);
    EXPECT_EQ(r->desired_state, KR_ATT_DS_DETACH | KR_ATT_DS_MASKED);
}

TEST_F(Records, TheDetachKeepsThePortsFinalCountersAndTellsTheNeighbours)
{
    attach_vm(1);
    kr_attach_info *r = kr_find_attach_info(lveth(1));
    // Keeps the record alive through the detach; otherwise it would be freed and its counters
    // could not be read afterwards.
    acked(r);
    notify_rec d(KR_ATTACH_OP_DETACH, KR_PORT_KIND_VM, 1);
    // Neighbouring bytes differ, so a copy that is shifted by one position does not compare equal.
    for (uint32_t i = 0; i < KR_ATT_STATS_LEN; i++) d.b[KR_ATT_OFF_STATS + i] = (uint8_t)(i + 1);
    d.u32(KR_ATT_OFF_SEGMENT, 5000);
    notify(d);
    EXPECT_EQ(memcmp(r->notify.b + KR_ATT_OFF_STATS, d.b + KR_ATT_OFF_STATS, KR_ATT_STATS_LEN), 0);
    auto vdp = nb_calls_of("kr_vdp_veth_detaching");
    ASSERT_EQ(vdp.size(), 1u);
    // Local port 1 has LTL 50, and 5000 is the segment written into the detach notification.
    EXPECT_EQ(vdp[0].args, (std::vector<uint32_t>{50, 5000}));
    // The SPAN agent takes the port out of every mirroring session.
    auto span = calls_of(671);
    ASSERT_EQ(span.size(), 1u);
    EXPECT_EQ(span[0].arg, 50u);
    EXPECT_TRUE(logged("DOV Dettach for"));
}

TEST_F(Records, UplinkDetachNeighboursByPortChannelAndLocalPort)
{
    struct Case {
        const char *name;
        uint32_t ls_port, pc_ltl;
        bool lacp, pc;
        const char *log;
    };
    const Case cases[] = {
        {"not in a port channel", 1, 0, true, false, "kr_port_process_attach_notify: This ltl 18 is not part of a PC"},
        {"member of a port channel", 2, 562, true, true, nullptr},
        {"local port beyond the uplinks", 32, 561, false, false, "DPA_LTL_ERR kr_port_process_attach_notify: uplink "
                                                                 "detach with local port 32 beyond the uplinks"},
    };
    // A fatal assertion inside the helper only returns from the helper, so the wrapper is needed
    // to end the test as well.
    ASSERT_NO_FATAL_FAILURE(lacp_env::start(false));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nb_calls().clear();
        log_lines().clear();
        // Local ports 1, 2 and 32 give the LTLs 18, 19 and 49. The last uplink is 48, so the third
        // case falls just outside.
        const uint32_t ltl = 17 + c.ls_port;
        if (c.lacp) {
            // Checks that an LACP entry exists beforehand. Otherwise its absence after the detach
            // would prove nothing.
            ASSERT_NE(lacp_env::port(ltl), nullptr);
        }
        // The uplink in channel 7 of supervisor A's cache.
        kr_pc_cache_entry_t &e = a->cache.pc_cfg[1];
        e.channel = 7;
        e.ltl = 562;
        e.ifindex = e.global_ltl = agent_env::pc_ifindex(7);
        const bool uplink = ltl <= 48;
        // The same cache entry serves every case, so the members of the previous one must go
        // first.
        bmp32_init(&e.sg_members[0]);
        // Member bits count from LTL 17: LTL 18 is bit 1 and LTL 19 is bit 2.
        if (uplink) bmp32_set_bit(&e.sg_members[0], (int)(ltl - 17));
        // A second member, LTL 25 at bit 8, keeps the channel from running empty when the tested
        // uplink leaves it.
        bmp32_set_bit(&e.sg_members[0], 25 - 17);
        // The channel comes from the notification and not from the cache: the first case sends 0
        // and keeps its member bit although the cached channel lists it.
        notify(notify_rec(KR_ATTACH_OP_DETACH, KR_PORT_KIND_VMNIC, c.ls_port).u32(KR_ATT_OFF_PC_LTL, c.pc_ltl));
        EXPECT_EQ(kr_lacp_db_get_port(ltl), nullptr) << "the uplink's LACP entry went with it";
        EXPECT_EQ(logged("kr_check_and_remove_from_pc: ltl " + std::to_string(17 + c.ls_port) + " pc_ltl"), c.pc);
        if (uplink) {
            EXPECT_EQ(bmp32_is_bit_set(&e.sg_members[0], (int)(ltl - 17)) == 0, c.pc) << "out of the cached channel";
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(logged(c.log));
        }
        // None of these uplinks was attached, so there is no record to detach. The LACP and port
        // channel work above is done all the same.
        EXPECT_TRUE(logged("ignoring detach of lveth6/"));
    }
    lacp_env::stop();
}

TEST_F(Records, ThePortIsNamedInTheDataPath)
{
    attach_vm(1);
    kr_attach_info *r = kr_find_attach_info(lveth(1));
    ASSERT_NE(r, nullptr);
    uint8_t w[4] = {};
    // Reads the index back from the data path at LTL 50, the place of local port 1.
    ASSERT_EQ(kr_dpa_call_indirect1(27, 50, 1, w, 4, nullptr), 0);
    EXPECT_EQ(kr_get_le32(w), lveth(1)) << "operation 28 stored the index";
    auto uuid = calls_of(577), name = calls_of(527);
    ASSERT_EQ(uuid.size(), 1u);
    ASSERT_EQ(name.size(), 1u);
    EXPECT_EQ(uuid[0].arg, 50u);
    EXPECT_EQ(uuid[0].status, 0);
    // The whole 48-byte field goes out, whatever the length of the text in it.
    EXPECT_EQ(uuid[0].sent.size(), 48u);
    EXPECT_EQ(name[0].status, 0);
    ASSERT_EQ(name[0].sent.size(), 16u);
    // Building the string stops at the first NUL, so the padding of the 16-byte name is left out
    // of the comparison.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(name[0].sent.data())), std::string(r->name));
    // The record's global index is the data path's (none stored yet).
    EXPECT_EQ(calls_of(281).size(), 1u);

    // An uplink gets its module Ethernet index on its LTL, no UUID.
    calls().clear();
    notify(notify_rec(KR_ATTACH_OP_ATTACH, KR_PORT_KIND_VMNIC, 3));
    if_index_t up = 0;
    if_index_rix_eth_init(&up, kCard, 3, 0);
    // Local port 3 of the uplinks is LTL 20.
    ASSERT_EQ(kr_dpa_call_indirect1(27, 20, 1, w, 4, nullptr), 0);
    EXPECT_EQ(kr_get_le32(w), up);
    EXPECT_TRUE(calls_of(577).empty());
    kr_attach_info *u = kr_find_attach_info(up);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->notify.nic_num(), 3) << "an uplink's NIC number is its local port";
    // Two records exist now, but the uplink does not count as a virtual port.
    EXPECT_EQ(veth_attach_num, 1u);
}

// The results are 2 for a missing output pointer, 1 when there is no attached slot or no record,
// and 0 with the index stored.
TEST_F(Records, TheGlobalIndexOnlyWhileASlotIsAttached)
{
    attach_vm(0);
    kr_attach_info *r = kr_find_attach_info(lveth(0));
    r->veth_ifindex = 0x1C000123;
    // A marker value: it must still be 7 after the failed lookup, since the output is written only
    // on success.
    uint32_t v = 7;
    EXPECT_EQ(kr_lveth_to_veth(lveth(0), nullptr), 2);
    EXPECT_EQ(kr_lveth_to_veth(lveth(0), &v), 1);
    EXPECT_EQ(v, 7u);
    // One attached slot of the two is enough; slot 0 is still pending.
    r->slots[1].current_state = KR_ATT_CS_ATTACHED;
    EXPECT_EQ(kr_lveth_to_veth(lveth(0), &v), 0);
    EXPECT_EQ(v, 0x1C000123u);
    EXPECT_EQ(kr_lveth_to_veth(lveth(2), &v), 1);
}

// Both walks must also reach the queued record, which is not on the list, so each loop checks a
// plain record, a detaching one and its successor.
TEST_F(Records, SlotsFollowAMacChangeAndLoseAFailedSupervisor)
{
    attach_vm(0);
    attach_vm(1);
    kr_attach_info *first = kr_find_attach_info(lveth(1));
    acked(first);
    detach_vm(1);
    attach_vm(1);
    kr_attach_info *queued = first->pending_link;
    ASSERT_NE(queued, nullptr);

    const mac6 moved{0x00, 0x50, 0x56, 0x0c, 0x00, 0x03};
    // The slot keeps its position and only its MAC changes, so index 0 now answers to the new
    // address and the old one finds nothing.
    kr_update_dov_att_info_switchover(kr_mac(kA.data()), kr_mac(moved.data()));
    for (kr_attach_info *r : {kr_find_attach_info(lveth(0)), first, queued}) {
        EXPECT_EQ(kr_get_dov_att_info_idx(r, moved.data()), 0);
        EXPECT_EQ(kr_get_dov_att_info_idx(r, kA.data()), -1);
        EXPECT_EQ(kr_get_dov_att_info_idx(r, kB.data()), 1);
    }
    EXPECT_TRUE(logged("SW HELPER:Attach Record for "));

    // B fails: its slots go, and the detaching port's node leaves B's cache.
    cache_admin(b, 50, 1);
    // Both caches get a node for LTL 50, the detaching port 1. Only the failed supervisor's copy
    // may disappear.
    cache_admin(a, 50, 1);
    kr_cleanup_dov_attach_info(kr_mac(kB.data()));
    for (kr_attach_info *r : {kr_find_attach_info(lveth(0)), first, queued}) {
        EXPECT_EQ(r->slots[1].in_use, 0);
        EXPECT_EQ(r->slots[1].cookie, 0u);
        EXPECT_EQ(r->slots[0].in_use, 1);
    }
    EXPECT_EQ(b->cache.intf[50], nullptr);
    EXPECT_NE(a->cache.intf[50], nullptr);
    EXPECT_TRUE(logged("CLEANUP HELPER:Attach Record for "));
    // The queued third record is not part of this count.
    EXPECT_EQ(attach_list_num, 2u) << "records are never freed here";
}

TEST_F(Records, TheForcedResetFreesEveryRecordAndItsQueuedSuccessor)
{
    for (uint32_t ls : {0u, 1u, 2u}) attach_vm(ls);
    kr_attach_info *first = kr_find_attach_info(lveth(1));
    // The detach below leaves acknowledgements owing, which would make an ordinary free refuse.
    // The reset has to free the record regardless.
    acked(first);
    detach_vm(1);
    attach_vm(1);
    kr_attach_rix_reset();
    EXPECT_EQ(attach_list, nullptr);
    EXPECT_EQ(attach_list_num, 0u);
    EXPECT_EQ(veth_attach_num, 0u);
    EXPECT_EQ(kr_find_attach_info(lveth(1)), nullptr);
    // Three records from the list plus the queued successor.
    EXPECT_EQ(log_count("kr_free_attach_info: Freeing attach info for "), 4u);
}

// The supervisors hear of the host nearing its virtual-port limit from the
// 275th virtual port on, every fifth.
TEST_F(Records, VethUsageWarningsFromThe275thEveryFifth)
{
    // Records are created and added directly, without notifications, so the queues hold the usage
    // warnings and no attach traffic.
    for (uint32_t ls = 0; ls < 281; ls++) {
        kr_attach_info *r = kr_create_attach_info(lveth(ls), nullptr);
        ASSERT_NE(r, nullptr);
        kr_add_attach_info(r);
        // Local ports start at 0, so 273 is the 274th port, the last one before the first warning.
        if (ls == 273) {
            for (const mac6 &m : {kA, kB})
                EXPECT_TRUE(take(m, 0).empty()) << "none up to the 274th";
        }
    }
    for (const mac6 &m : {kA, kB}) {
        SCOPED_TRACE(m == kA ? "A" : "B");
        auto got = take(m, 0);
        // With 281 ports the warnings fall at 275 and 280, and the next would be at 285. On
        // failure the last 3000 characters of the log are printed.
        ASSERT_EQ(got.size(), 2u) << [] { std::string s; for (auto &l : log_lines()) s += l + "\n"; return s.substr(s.size() > 3000 ? s.size() - 3000 : 0); }();
        for (size_t i = 0; i < got.size(); i++) {
            std::string text(got[i].payload.begin(), got[i].payload.end());
            EXPECT_EQ(got[i].dst_sap, 52u);
            // The text is searched for inside the payload instead of compared whole. The first
            // message must say 275 and the second 280.
            EXPECT_NE(text.find("VETH_USAGE : Number of veths on the host has reached " + std::to_string(275 + 5 * i) +
                                " while the total number of veths supported by the host is 300. (0x" ),
                      std::string::npos)
                << text;
        }
    }
    EXPECT_EQ(veth_attach_num, 281u);
}

}  // namespace
