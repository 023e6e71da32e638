// The attach debug commands: masking and unmasking ports as the supervisors
// see them, the placeholder a mask leaves for a port not attached yet, and
// the dump's lines.
#include <cstring>

#include "cbl_env.h"
#include "kr_bytes.h"
#include "krport_attach.h"
#include "krport_attach_sm.h"
#include "krportagent.h"
#include "sup_msgs.h"

namespace {

using namespace cbl_test;

// The data path's attach notification of vnic 'port' (LTL 49 + port).
std::vector<uint8_t> attach_notify(uint32_t port)
{
    // Bytes not set below stay zero. The operation byte is written as an attach; a test that needs
    // a detach overwrites it in the returned buffer and submits it again.
    std::vector<uint8_t> b(KR_ATTACH_NOTIFY_LEN, 0);
    b[KR_ATT_OFF_OP] = KR_ATTACH_OP_ATTACH;
    b[KR_ATT_OFF_UUID_TYPE] = 1;
    b[KR_ATT_OFF_ALIAS_TYPE] = 2;
    b[KR_ATT_OFF_PORT_TYPE] = 1;
    b[KR_ATT_OFF_PORT_ATTR] = 3;
    b[KR_ATT_OFF_PORT_KIND] = KR_PORT_KIND_VM;
    b[KR_ATT_OFF_NIC_NUM] = 255;
    kr_put_le32(b.data() + KR_ATT_OFF_LS_PORT, port);
    // The number in the dump's last column follows from this: port 2 is announced with 102 and its
    // lines end in 102.
    kr_put_le32(b.data() + KR_ATT_OFF_DS_PORT, 100 + port);
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x99, 0x00, (uint8_t)port};
    memcpy(b.data() + KR_ATT_OFF_MAC, mac, 6);
    return b;
}

// Each test drives records through the notification handler or the debug commands, then reads the
// outcome from the record itself and from the messages queued for supervisors kA and kB. Reading a
// queue empties it, so every count covers only what happened since the previous read.
class AttachDbg : public Env {
protected:
    void SetUp() override
    {
        Env::SetUp();
        supervisors(KR_DOV_STATE_MODINS_END, KR_DOV_STATE_MODINS_END);
    }

    // A record of vnic 'port' that both supervisors have acknowledged.
    kr_attach_info *attached(uint32_t port)
    {
        // The notification creates the record and starts its slots; the acknowledgements are then
        // imitated by writing the slots directly, without a request. The attempt count is left
        // alone, which is why the dump test finds 1 in a record it has not edited.
        std::vector<uint8_t> n = attach_notify(port);
        kr_port_process_attach_notify(n.data());
        kr_attach_info *r = kr_find_attach_info(lveth_if(port));
        EXPECT_NE(r, nullptr);
        if (r == nullptr) return nullptr;
        for (uint32_t i = 0; i < KR_MAX_DOV_SLOTS; i++) {
            if (r->slots[i].in_use == 0) continue;
            // Stopped before the state changes, so no retry of the attach can add messages to a
            // later count.
            kr_port_stop_attach_timer(r, i);
            r->slots[i].current_state = KR_ATT_CS_ATTACHED;
            r->slots[i].flags = 0;
        }
        // Drops the attach messages sent for the notification, so the caller's first count starts
        // from zero.
        take(kA);
        take(kB);
        return r;
    }

    // The detach acknowledgement of 'r' from 'sup', through its handler.
    void detach_ack(const mac6 &sup, kr_attach_info *r)
    {
        // The slot is found by the supervisor's MAC because the acknowledgement must carry that
        // slot's own cookie, which can differ from the record's and from the other slot's.
        int i = kr_get_dov_att_info_idx(r, sup.data());
        ASSERT_GE(i, 0);
        sup_peer::ack_entry e;
        e.local_ifindex = r->ifindex;
        e.global_ifindex = r->veth_ifindex;
        e.attach_cookie = r->slots[i].cookie;
        e.send_pinning = false;
        request(sup, MTS_OPC_DETACH_ACK, sup_peer::build_att_ack_req({e}));
    }

    // What 'sup' was sent since the last look: {attach pendings, detach pendings}.
    std::pair<size_t, size_t> sent(const mac6 &sup)
    {
        size_t att = 0, det = 0;
        // Messages with other opcodes are consumed but not counted, so {0, 0} means no attach or
        // detach pending, not an empty queue.
        for (const sent_msg &m : take(sup)) {
            att += m.opcode == MTS_OPC_VIM_RIX_ATTACH_PENDING;
            det += m.opcode == MTS_OPC_VIM_RIX_DETACH_PENDING;
        }
        return {att, det};
    }

    // Captures stdout around the call. Only one stdout capture can be active at a time, so this
    // must not be called between another CaptureStdout and its GetCapturedStdout. 'rc' may be null
    // when the caller needs only the text.
    static std::string dump(if_index_t ifindex, int *rc = nullptr)
    {
        ::testing::internal::CaptureStdout();
        int r = kr_port_debug_attach_dump(ifindex);
        fflush(stdout);
        if (rc != nullptr) *rc = r;
        return ::testing::internal::GetCapturedStdout();
    }
};

// The order is that of sent(): attaches first, then detaches.
const std::pair<size_t, size_t> kNothing{0, 0}, kOneAttach{1, 0}, kOneDetach{0, 1};

TEST_F(AttachDbg, MaskingAnAttachedPortDetachesItForEverySupervisorUntilUnmasked)
{
    kr_attach_info *r = attached(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kr_port_debug_attach_mask(lveth_if(0)), 0);
    // Each attached slot runs its detach once, to its own supervisor.
    for (const dov_att_info &s : r->slots) {
        EXPECT_EQ(s.attempts, 1u);
        EXPECT_NE(s.timer, nullptr);
    }
    EXPECT_EQ(sent(kA), kOneDetach);
    EXPECT_EQ(sent(kB), kOneDetach);
    // The mask bit is added beside the attach bit rather than replacing it, so clearing it on
    // unmask leaves a record that still wants to attach.
    EXPECT_EQ(r->desired_state, KR_ATT_DS_MASKED | KR_ATT_DS_ATTACH);

    // Both acknowledgements are needed to finish the detach. The slots then return to pending, and
    // neither a timer nor a new attach message may follow until the unmask.
    detach_ack(kA, r);
    detach_ack(kB, r);
    ASSERT_EQ(kr_find_attach_info(lveth_if(0)), r) << "a masked record stays";
    for (const dov_att_info &s : r->slots) {
        ASSERT_NE(s.in_use, 0);
        EXPECT_EQ(s.current_state, KR_ATT_CS_PENDING);
        EXPECT_EQ(s.timer, nullptr) << "no retry while masked";
    }
    EXPECT_EQ(sent(kA), kNothing);

    // Masking twice changes nothing.
    EXPECT_EQ(kr_port_debug_attach_mask(lveth_if(0)), 0);
    EXPECT_EQ(sent(kA), kNothing);
    EXPECT_EQ(sent(kB), kNothing);

    EXPECT_EQ(kr_port_debug_attach_unmask(lveth_if(0)), 0);
    EXPECT_EQ(r->desired_state, KR_ATT_DS_ATTACH);
    EXPECT_EQ(sent(kA), kOneAttach);
    EXPECT_EQ(sent(kB), kOneAttach);
    // Unmasking again: nothing more.
    EXPECT_EQ(kr_port_debug_attach_unmask(lveth_if(0)), 0);
    EXPECT_EQ(sent(kA), kNothing);
}

// A mask on an index without a record creates a placeholder; a later attach is queued on its
// pending_link and is offered only once the unmask frees the placeholder.
TEST_F(AttachDbg, AMaskBeforeTheAttachHoldsItBackUntilUnmasked)
{
    const uint32_t port = 3;
    EXPECT_EQ(kr_port_debug_attach_mask(lveth_if(port)), 0);
    EXPECT_EQ(sent(kA), kNothing);
    EXPECT_EQ(sent(kB), kNothing);
    kr_attach_info *placeholder = kr_find_attach_info(lveth_if(port));
    ASSERT_NE(placeholder, nullptr);
    std::string d = dump(lveth_if(port));
    // These are the ds and cs columns: desired state 81, without the 02 an attaching record shows,
    // and slot state 01, pending.
    EXPECT_NE(d.find(" 81 01 "), std::string::npos) << d;
    EXPECT_NE(d.find(" N "), std::string::npos) << d;

    std::vector<uint8_t> n = attach_notify(port);
    kr_port_process_attach_notify(n.data());
    EXPECT_EQ(sent(kA), kNothing) << "the attach waits behind the placeholder";
    EXPECT_EQ(sent(kB), kNothing);
    ASSERT_NE(placeholder->pending_link, nullptr);
    d = dump(lveth_if(port));
    EXPECT_NE(d.find(" 81 01 "), std::string::npos) << d;
    // The p column turns from N to Y once a record hangs on pending_link.
    EXPECT_NE(d.find(" Y "), std::string::npos) << d;

    EXPECT_EQ(kr_port_debug_attach_unmask(lveth_if(port)), 0);
    kr_attach_info *r = kr_find_attach_info(lveth_if(port));
    ASSERT_NE(r, nullptr);
    // The queued record was allocated while the placeholder still existed, so the two addresses
    // must differ.
    EXPECT_NE(r, placeholder) << "the placeholder is freed, the queued attach takes its place";
    EXPECT_EQ(r->desired_state, KR_ATT_DS_ATTACH);
    EXPECT_EQ(r->pending_link, nullptr);
    EXPECT_EQ(sent(kA), kOneAttach);
    EXPECT_EQ(sent(kB), kOneAttach);
    EXPECT_EQ(attach_list_num, 1u);
}

TEST_F(AttachDbg, AQueuedAttachMakesTheRecordBusy)
{
    kr_attach_info *r = attached(1);
    ASSERT_NE(r, nullptr);
    // The port detaches and attaches again before the supervisors answer.
    std::vector<uint8_t> n = attach_notify(1);
    // The detach leaves the record waiting for both supervisors, so the attach that follows cannot
    // reuse it and is queued behind it. With that queue occupied, the mask is refused with -1 and
    // sends nothing.
    n[KR_ATT_OFF_OP] = KR_ATTACH_OP_DETACH;
    kr_port_process_attach_notify(n.data());
    n[KR_ATT_OFF_OP] = KR_ATTACH_OP_ATTACH;
    kr_port_process_attach_notify(n.data());
    ASSERT_NE(r->pending_link, nullptr);
    take(kA);
    take(kB);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(kr_port_debug_attach_mask(lveth_if(1)), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "attach mask: attach is busy\n");
    EXPECT_EQ(sent(kA), kNothing);
}

TEST_F(AttachDbg, OnlyEthernetAndLocalVirtualIndexesAreTaken)
{
    struct Case {
        const char *name;
        if_index_t ifindex;
        bool valid;
    };
    const Case cases[] = {
        {"local virtual Ethernet (27)", lveth_if(9), true},
        {"module Ethernet (37)", uplink_if(17), true},
        {"global virtual Ethernet (28)", veth_if(9), false},
        {"port channel (22)", pc_if(2), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char hex[16];
        snprintf(hex, sizeof hex, "%08x", (unsigned)c.ifindex);
        int rc = 0;
        // For a valid index without a record the dump succeeds and prints nothing; an invalid one
        // returns -1 and names the index in eight hex digits.
        std::string d = dump(c.ifindex, &rc);
        EXPECT_EQ(rc, c.valid ? 0 : -1);
        EXPECT_EQ(d, c.valid ? "" : std::string("dump attach: invalid ifindex ") + hex + "\n") << "no record: nothing";
        ::testing::internal::CaptureStdout();
        // On a valid index the mask creates a placeholder and the unmask removes it again, so the
        // pair must end with no record.
        int m = kr_port_debug_attach_mask(c.ifindex);
        int u = kr_port_debug_attach_unmask(c.ifindex);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(m, c.valid ? 0 : -1);
        EXPECT_EQ(u, c.valid ? 0 : -1);
        EXPECT_EQ(out, c.valid ? "" : std::string("attach mask: invalid ifindex ") + hex + "\nattach unmask: invalid ifindex\n");
        EXPECT_EQ(kr_find_attach_info(c.ifindex), nullptr) << "a mask and unmask leave nothing behind";
    }
    EXPECT_EQ(sent(kA), kNothing);
}

// The dump's header and lines, one per slot in use, slot 0 first.
TEST_F(AttachDbg, TheDumpPrintsAHeaderAndALinePerSlot)
{
    kr_attach_info *r = attached(2);
    ASSERT_NE(r, nullptr);
    // Fixed values make the expected text exact. The two slot cookies differ so that the cookie
    // column (the slot's) can be told from att_cook (the record's, 1234 on both lines).
    r->veth_ifindex = veth_if(7);
    r->cookie = 0x1234;
    r->update_cookie = 0xab;
    r->slots[0].cookie = 0x1234;
    r->slots[0].attempts = 3;
    r->slots[1].cookie = 0x1235;
    r->slots[1].attempts = 0;
    r->slots[1].current_state = KR_ATT_CS_PENDING;
    kr_attach_info *u = attached(kVnics - 1);
    ASSERT_NE(u, nullptr);
    char vname[16], lname2[16], lname13[16];
    snprintf_if_index_short(vname, sizeof vname, veth_if(7));
    snprintf_if_index_short(lname2, sizeof lname2, lveth_if(2));
    snprintf_if_index_short(lname13, sizeof lname13, lveth_if(kVnics - 1));
    char want[2048];
    // Interface names are padded or cut to 11 characters; the local interface comes first, then
    // the virtual Ethernet it is attached to.
    snprintf(want, sizeof want,
             "DOV MAC           interface   attachment  ds cs cookie   attempts att_cook upd_cook p pt pnum\n"
             "00:50:56:0a:00:01 %-11.11s %-11.11s 02 02 00001234 00000003 00001234 000000ab N  1  102\n"
             "00:50:56:0b:00:02 %-11.11s %-11.11s 02 01 00001235 00000000 00001234 000000ab N  1  102\n",
             lname2, vname, lname2, vname);
    EXPECT_EQ(dump(lveth_if(2)), want);
    // Index 0 dumps every record. The rfind from position 0 is a prefix test: the output must
    // begin with the header and port 2's lines.
    std::string all = dump(0);
    EXPECT_EQ(all.rfind(want, 0), 0u) << all;   // the lowest index first
    char last[256];
    // This record was not edited, so its attachment name is blank, its update cookie zero and its
    // attempt count the 1 left by the attach.
    snprintf(last, sizeof last, "00:50:56:0b:00:02 %-11.11s %-11.11s 02 02 %08x 00000001 %08x 00000000 N  1  %3u\n",
             lname13, "", u->slots[1].cookie, u->cookie, 100 + kVnics - 1);
    EXPECT_NE(all.find(last), std::string::npos) << all;
}

}  // namespace
