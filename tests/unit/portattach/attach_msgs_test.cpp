// The attach-pending, detach-pending, attach-update and move-event messages
// as the supervisor peer reads them, and the attach update that decides
// whether an update goes out.
#include <cstring>
#include <string>
#include <vector>

#include "if_index.h"
#include "krdemux_api.h"
#include "krport_attach.h"
#include "krportagent.h"
#include "pa_env.h"
#include "sup_msgs.h"

namespace {

using namespace pa_test;

// Local ports are turned into interface indices through if_index_lveth_init instead of literals,
// so the expectations below follow that function's encoding for kCard.
uint32_t lveth(uint32_t ls)
{
    if_index_t i = 0;
    if_index_lveth_init(&i, kCard, ls, 0);
    return i;
}

// A text field filled to its last byte, without a NUL.
std::string full(char c, size_t n) { return std::string(n, c); }

// Both supervisors stand in the same state here, so an attached port gets a slot for each. The
// tests work in two steps: attach() builds a record through the ordinary notification path, then
// one sender or kr_process_attach_update is called directly on it and take() shows what each
// supervisor received.
class Messages : public Agent {
protected:
    void SetUp() override
    {
        Agent::SetUp();
        supervisors(KR_DOV_STATE_MODINS_END, KR_DOV_STATE_MODINS_END);
    }
    // Returns null when the notification left no record, which is why callers assert on the
    // result. The local port is read from a single byte, so it has to stay below 256. For a port
    // that is detaching, the lookup yields the detaching record and not the one queued behind it.
    static kr_attach_info *attach(const notify_rec &n)
    {
        kr_port_process_attach_notify(const_cast<uint8_t *>(n.b));
        return kr_find_attach_info(lveth(n.b[KR_ATT_OFF_LS_PORT]));
    }
};

// Each text is filled to its last byte without a NUL, and the peer must see one character less: 81
// become 80 for the port group, 64 become 63 for the VM name, 48 become 47 for both UUIDs. A
// sender that relied on a terminator would run on into the next field.
TEST_F(Messages, AttachPendingCarriesTheNotificationsFieldsWithinTheirWidths)
{
    notify_rec n(KR_ATTACH_OP_ATTACH, KR_PORT_KIND_VMKNIC, 2);
    n.text(KR_ATT_OFF_ALIAS, KR_ATT_ALIAS_LEN, full('p', 81))
        .text(KR_ATT_OFF_VM_NAME, KR_ATT_VM_NAME_LEN, full('n', 64))
        .text(KR_ATT_OFF_VM_UUID, KR_ATT_UUID_LEN, full('u', 48))
        .text(KR_ATT_OFF_DS_UUID, KR_ATT_UUID_LEN, full('d', 48))
        .u8(KR_ATT_OFF_NIC_NUM, 7)
        .u8(KR_ATT_OFF_UUID_TYPE, 2)
        .u8(KR_ATT_OFF_PORT_ATTR, 9);
    kr_attach_info *r = attach(n);
    ASSERT_NE(r, nullptr);
    // Set by hand to a value unlike the local index, so that a message with the two indices
    // swapped would fail.
    r->veth_ifindex = 0x1C000042;
    // Drains whatever the attach itself sent; the counts below then cover the direct send alone.
    take(kA);
    take(kB);
    ASSERT_EQ(kr_send_attach_pending_notify(r, kNodeA), 0);

    auto got = take(kA, MTS_OPC_VIM_RIX_ATTACH_PENDING);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dst_sap, KR_VIM_SAP);
    std::vector<sup_peer::attach_info> e;
    ASSERT_TRUE(sup_peer::parse_attach_pending_notify(got[0].payload, &e));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].attach_cookie, r->cookie);
    EXPECT_EQ(e[0].local_ifindex, lveth(2));
    EXPECT_EQ(e[0].global_ifindex, 0x1C000042u);
    // The port number 102 and the MAC ending in 02 are not set above; notify_rec derives them from
    // local port 2.
    EXPECT_EQ(e[0].dvs_port, 102u);
    EXPECT_EQ(e[0].port_group, full('p', 80));
    EXPECT_EQ(e[0].vm_name, full('n', 63));
    EXPECT_EQ(e[0].vm_uuid, full('u', 47));
    EXPECT_EQ(e[0].switch_uuid, full('d', 47));
    EXPECT_EQ(e[0].mac, (std::array<uint8_t, 6>{0x00, 0x50, 0x56, 0x99, 0x00, 0x02}));
    EXPECT_EQ(e[0].attr2, 2);    // alias type
    EXPECT_EQ(e[0].attr3, 1);    // port type
    EXPECT_EQ(e[0].attr4, 9);    // port attribute
    EXPECT_EQ(e[0].vm_uuid_type, 2);
    EXPECT_EQ(e[0].port_class, KR_PORT_KIND_VMKNIC);
    // For an uplink the number is replaced by the local port, as the records test shows; here the
    // 7 has to survive.
    EXPECT_EQ(e[0].attr27, 7) << "a vmknic keeps its NIC number";
    EXPECT_TRUE(take(kB).empty()) << "only the node it was sent to";
}

// The port is not detached first. The sender works from the record as it stands, so its cookie and
// local index suffice to check the message.
TEST_F(Messages, DetachPendingGoesToTheSupervisorOfTheSlotOnly)
{
    kr_attach_info *r = attach(notify_rec(KR_ATTACH_OP_ATTACH, KR_PORT_KIND_VM, 1));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(kr_send_detach_pending_notify(r, kNodeA), 0);
    auto got = take(kA, MTS_OPC_VIM_RIX_DETACH_PENDING);
    ASSERT_EQ(got.size(), 1u);
    std::vector<sup_peer::port_ref> e;
    ASSERT_TRUE(sup_peer::parse_detach_pending_notify(got[0].payload, &e));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].a, r->cookie);
    EXPECT_EQ(e[0].b, lveth(1));
    EXPECT_TRUE(take(kB, MTS_OPC_VIM_RIX_DETACH_PENDING).empty()) << "only the node it was sent to";
}

// An accepted update raises the update number once and marks both attached
// slots; each supervisor's update then carries that same number. An update
// that changes nothing marks nothing.
TEST_F(Messages, AnAcceptedUpdateGivesBothSupervisorsTheSameUpdateNumber)
{
    kr_attach_info *r = attach(notify_rec(KR_ATTACH_OP_ATTACH, KR_PORT_KIND_VM, 0).text(KR_ATT_OFF_VM_UUID, 48, "old"));
    ASSERT_NE(r, nullptr);
    // Takes the place of the attach acknowledgements. Without an attached slot the update number
    // would stay at 0, as the next test shows.
    for (dov_att_info &s : r->slots) s.current_state = KR_ATT_CS_ATTACHED;
    // The attach leaves flags behind. Starting from 0 lets the exact comparison further down prove
    // that the update set both bits.
    for (dov_att_info &s : r->slots) s.flags = 0;
    log_lines().clear();

    // Same port, kind and UUID as the attach, so the comparison with the stored notification finds
    // no difference and the number stays at 0.
    notify_rec same(KR_ATTACH_OP_UPDATE, KR_PORT_KIND_VM, 0);
    same.text(KR_ATT_OFF_VM_UUID, 48, "old");
    kr_process_attach_update(same.b);
    EXPECT_EQ(r->update_cookie, 0u);
    EXPECT_TRUE(logged("kr_process_attach_update: No changes found in attach info for "));
    EXPECT_FALSE(logged("DOV Attach Update for"));

    // Two fields change in one notification, yet the number rises by one, from 0 to 1.
    notify_rec upd(KR_ATTACH_OP_UPDATE, KR_PORT_KIND_VM, 0);
    upd.text(KR_ATT_OFF_VM_UUID, 48, full('w', 48)).u8(KR_ATT_OFF_UUID_TYPE, 2);
    kr_process_attach_update(upd.b);
    EXPECT_EQ(r->update_cookie, 1u);
    EXPECT_EQ(r->notify.uuid_type(), 2);
    EXPECT_EQ(log_count("DOV Attach Update for"), 2u) << "once per slot";
    for (const dov_att_info &s : r->slots)
        EXPECT_EQ(s.flags, KR_ATT_STATS_PENDING | KR_ATT_ACK_PENDING);

    take(kA);
    take(kB);
    // Sending does not raise the number again: the second supervisor's message still reads 1 after
    // the first one went out.
    ASSERT_EQ(kr_send_attach_update_pending_notify(r, kNodeA), 0);
    ASSERT_EQ(kr_send_attach_update_pending_notify(r, kNodeB), 0);
    for (const mac6 &m : {kA, kB}) {
        SCOPED_TRACE(m == kA ? "A" : "B");
        auto got = take(m, MTS_OPC_VIM_RIX_ATT_UPDATE);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].dst_sap, KR_VIM_SAP);
        std::vector<sup_peer::update_info> e;
        ASSERT_TRUE(sup_peer::parse_att_update_notify(got[0].payload, &e));
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].local_ifindex, lveth(0));
        EXPECT_EQ(e[0].attach_cookie, r->cookie);
        EXPECT_EQ(e[0].update_cookie, 1u);
        EXPECT_EQ(e[0].vm_uuid, full('w', 47));
        EXPECT_EQ(e[0].vm_uuid_type, 2);
    }
}

// With both slots still pending there is no attached supervisor to update. The update number stays
// at 0 and only the slot cookie changes.
TEST_F(Messages, AnUpdateOfAPendingSlotOnlyRenewsItsCookie)
{
    kr_attach_info *r = attach(notify_rec(KR_ATTACH_OP_ATTACH, KR_PORT_KIND_VM, 0));
    ASSERT_NE(r, nullptr);
    // Read before the update overwrites it. After an attach the slots share the record's cookie,
    // so a new value must differ from this one and from slot 1's.
    uint32_t before = r->slots[0].cookie;
    // The attach logged its own state machine lines; left in place, they would defeat the check
    // that nothing is sent again.
    log_lines().clear();
    kr_process_attach_update(notify_rec(KR_ATTACH_OP_UPDATE, KR_PORT_KIND_VM, 0).text(KR_ATT_OFF_VM_UUID, 48, "n").b);
    EXPECT_EQ(r->update_cookie, 0u) << "no slot is attached";
    EXPECT_NE(r->slots[0].cookie, before);
    EXPECT_NE(r->slots[0].cookie, r->slots[1].cookie);
    EXPECT_FALSE(logged("kr_port_check_attach: DOV ")) << "a pending slot's attach is not sent again at once";

    // Updates of ports without a record, or of other kinds, change nothing.
    kr_process_attach_update(notify_rec(KR_ATTACH_OP_UPDATE, KR_PORT_KIND_VM, 9).b);
    // Local port 9 was never attached, so the lookup fails and the update is dropped with a log
    // line.
    EXPECT_TRUE(logged("DPA_INTERNAL_ERR kr_process_attach_update: Ignoring update because no attach found [5-10-0x"));
    EXPECT_EQ(kr_process_attach_update(nullptr), -1);
}

// A port that is detaching and attached again has two records. The update must reach the
// successor, because the detaching record is about to go.
TEST_F(Messages, AnUpdateForADetachingRecordGoesToTheQueuedAttach)
{
    kr_attach_info *r = attach(notify_rec(KR_ATTACH_OP_ATTACH, KR_PORT_KIND_VM, 0).text(KR_ATT_OFF_VM_UUID, 48, "a"));
    // The slots must be attached before the detach. A port no supervisor had is freed at once, and
    // the second attach would then create a fresh record instead of a queued one.
    for (dov_att_info &s : r->slots) s.current_state = KR_ATT_CS_ATTACHED;
    kr_port_process_attach_notify(notify_rec(KR_ATTACH_OP_DETACH, KR_PORT_KIND_VM, 0).b);
    // The queued record starts with the same UUID as the old one, so a difference afterwards can
    // only come from the update.
    kr_port_process_attach_notify(notify_rec(KR_ATTACH_OP_ATTACH, KR_PORT_KIND_VM, 0).text(KR_ATT_OFF_VM_UUID, 48, "a").b);
    kr_attach_info *queued = r->pending_link;
    ASSERT_NE(queued, nullptr);
    kr_process_attach_update(notify_rec(KR_ATTACH_OP_UPDATE, KR_PORT_KIND_VM, 0).text(KR_ATT_OFF_VM_UUID, 48, "b").b);
    EXPECT_STREQ(reinterpret_cast<const char *>(queued->notify.vm_uuid()), "b");
    EXPECT_STREQ(reinterpret_cast<const char *>(r->notify.vm_uuid()), "a");
    EXPECT_EQ(r->update_cookie, 0u);
    EXPECT_EQ(queued->update_cookie, 0u);
    // kr_free_attach_info refuses a record while an acknowledgement is owed; with the flags at 0 a
    // later free can succeed.
    for (dov_att_info &s : r->slots) s.flags = 0;   // the detach acknowledged
}

TEST_F(Messages, MoveEventsReachEverySupervisor)
{
    struct Case {
        const char *name;
        uint32_t event;
        const char *uuid;
        std::string expect;
    };
    // Must outlive the table, which keeps only the c_str() pointer. Its 60 characters have to
    // arrive as 47.
    const std::string long_uuid = full('x', 60);
    const Case cases[] = {
        {"arrival", 2, "50 1f 2e 3d 4c 5b 6a 79-88 97 a6 b5 c4 d3 e2 f1", "50 1f 2e 3d 4c 5b 6a 79-88 97 a6 b5 c4 d3 e2 f1"},
        {"departure without a switch UUID", 1, nullptr, ""},
        {"a UUID longer than its field", 2, long_uuid.c_str(), full('x', 47)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A null UUID is accepted and reaches the peer as an empty string.
        ASSERT_EQ(kr_vmotion_event_notify(c.event, 4000, 1, c.uuid, 3), 0);
        for (const mac6 &m : {kA, kB}) {
            // Taking the messages also empties the queue, so each case again expects exactly one
            // per supervisor.
            auto got = take(m, MTS_OPC_VIM_RIX_VMOTION_EVENT);
            ASSERT_EQ(got.size(), 1u);
            // Move events go to SAP 0, unlike the attach and update messages, which go to
            // KR_VIM_SAP.
            EXPECT_EQ(got[0].dst_sap, 0u);
            sup_peer::vmotion v;
            ASSERT_TRUE(sup_peer::parse_vmotion(got[0].payload, &v));
            EXPECT_EQ(v.event, c.event);
            EXPECT_EQ(v.dvs_port, 4000u);
            EXPECT_EQ(v.attr3, 1);
            EXPECT_EQ(v.attr4, 3);
            EXPECT_EQ(v.switch_uuid, c.expect);
            // Comparing the whole vector pins the sequence of the attributes as well as their
            // presence.
            EXPECT_EQ(v.order, (std::vector<uint16_t>{22, 37, 38, 45, 46}));
        }
    }
}

}  // namespace
