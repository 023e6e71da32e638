// LACP frames made by scapy through the hand-off in each direction: to the
// agent with LACP offloaded, the replay while the host is headless, the
// phased PDUs to an upgrading supervisor, the agent's PDUs out of the uplink
// its actor port names; every frame the module queues is checked byte by
// byte against the frame scapy builds from the expected fields. Also the
// host configuration's operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <cstring>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "krhostdata.h"
#include "krcard.h"
#include "krinband.h"
#include "krlacp.h"
#include "krpacket.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "unit/dp_notify_tap.h"
#include "unit/lacp_capture.h"
#include "vmksim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// LTL 18 is 0x12, and make_uplink puts the LTL into the last MAC byte, so frames sent from this
// uplink carry the source 02:00:00:00:00:12. Changing the number also changes the literal MACs and
// log texts expected below.
constexpr uint32_t kUplink = 18, kChannel = 561;
const char *kUpstreamMac = "00:11:22:33:44:55";
// The tests enter these addresses in the in-band table through sup() and pass the same bytes as
// the sender of a frame, so the table entry, the 'sup_mac' argument and the source MAC in the
// frame have to agree.
const uint8_t kOldSup[6] = {0x00, 0x50, 0x56, 0xAA, 0x00, 0x01};
const uint8_t kNewSup[6] = {0x00, 0x50, 0x56, 0xAA, 0x00, 0x02};

// The exit status is 0 when the interpreter starts and the import works. Both SetUp and TearDown
// ask, so TearDown can tell whether SetUp skipped before starting the datapath.
bool have_scapy() { return system("/usr/bin/python3 -c 'import scapy.contrib.lacp' >/dev/null 2>&1") == 0; }

// One side of an LACPDU.
struct Side {
    // Values are kept in host order. scapy puts them into wire order for the frame, while record()
    // writes them little-endian for the notification, so one Side yields both expected forms.
    uint16_t prio;
    const char *mac;
    uint16_t key, port_prio, port;
    uint8_t state;
};

std::string fields(const char *who, const Side &s)
{
    // Each name gets the side as its prefix: kUpActor as "actor" gives
    // actor_system_priority=32768, actor_key=7, actor_port_number=3 and actor_state=61, joined by
    // commas as keyword arguments for scapy's LACP().
    char t[256];
    snprintf(t, sizeof t, "%s_system_priority=%u,%s_system='%s',%s_key=%u,%s_port_priority=%u,%s_port_number=%u,%s_state=%u",
             who, s.prio, who, s.mac, who, s.key, who, s.port_prio, who, s.port, who, s.state);
    return t;
}

// The 124-byte frame scapy makes of these fields.
Bytes scapy_lacp(const std::string &src, const Side &actor, const Side &partner)
{
    // The Python program sits inside double quotes for the shell, so its own strings must use
    // single quotes. A double quote in 'src' or in a field would end the program early.
    std::string cmd = "/usr/bin/python3 -c \"from scapy.layers.l2 import Ether; "
                      "from scapy.contrib.lacp import SlowProtocol, LACP; "
                      "print(bytes(Ether(dst='01:80:c2:00:00:02',src='" + src + "')/SlowProtocol()/LACP(" +
                      fields("actor", actor) + "," + fields("partner", partner) + ")).hex())\"";
    // The key is the whole command, so equal fields share one scapy run across all tests of the
    // process. A result of the wrong length is kept too, once the size check below has reported
    // it.
    static std::map<std::string, Bytes> made;   // scapy takes a while to start
    if (auto it = made.find(cmd); it != made.end()) return it->second;
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
        pclose(p);
    }
    Bytes b;
    // Two hex digits make one byte, so the 124-byte frame is 248 digits; the loop stops at the
    // newline that print adds. The test on i + 1 ensures that substr takes a full pair.
    for (size_t i = 0; i + 1 < out.size() && isxdigit((unsigned char)out[i]); i += 2)
        b.push_back((uint8_t)std::stoul(out.substr(i, 2), nullptr, 16));
    // A gtest ASSERT cannot be used in a function that returns a value, so a bad frame is reported
    // here and then also shows up as a mismatch in the caller.
    EXPECT_EQ(b.size(), KR_LACP_FRAME_SIZE) << cmd;
    made[cmd] = b;
    return b;
}

std::string mac_text(const uint8_t *m)
{
    // Seventeen characters and the terminating zero. The digits are lower case, which matters
    // where the result is compared with a literal address.
    char t[18];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

// A marker PDU of 'type' (1 request, 2 response) as scapy makes it.
Bytes scapy_marker(int type)
{
    // Source address and requester port are fixed and only the marker type varies. The result is
    // not cached, so each call starts scapy again.
    std::string cmd = "/usr/bin/python3 -c \"from scapy.layers.l2 import Ether; "
                      "from scapy.contrib.lacp import SlowProtocol, MarkerProtocol; "
                      "print(bytes(Ether(dst='01:80:c2:00:00:02',src='00:11:22:33:44:55')/SlowProtocol()/"
                      "MarkerProtocol(marker_type=" + std::to_string(type) + ",requester_port=3)).hex())\"";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
        pclose(p);
    }
    Bytes b;
    for (size_t i = 0; i + 1 < out.size() && isxdigit((unsigned char)out[i]); i += 2)
        b.push_back((uint8_t)std::stoul(out.substr(i, 2), nullptr, 16));
    EXPECT_EQ(b.size(), KR_LACP_FRAME_SIZE) << cmd;
    return b;
}

// The 16-byte record of a side in host order, as notification 19 carries it.
Bytes record(const Side &s)
{
    // Bytes 0-1 hold the system priority, 2-7 the MAC, 8-9 the key, 10-11 the port priority, 12-13
    // the port and 14 the state; byte 15 stays zero. kUpActor becomes 00 80, 00 11 22 33 44 00, 07
    // 00, 80 00, 03 00, 3D, 00.
    Bytes r(16, 0);
    kr_put_le16(&r[0], s.prio);
    // %x stores an unsigned int, so the six parts are read into full-size variables and narrowed
    // afterwards. The MAC keeps its written order; only the numbers are little-endian.
    unsigned m[6];
    sscanf(s.mac, "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]);
    for (int i = 0; i < 6; i++) r[2 + i] = (uint8_t)m[i];
    kr_put_le16(&r[8], s.key);
    kr_put_le16(&r[10], s.port_prio);
    kr_put_le16(&r[12], s.port);
    r[14] = s.state;
    return r;
}

// What the module queued: its forwarding fields and its bytes.
struct Queued {
    // A copy by value, because run() frees the module's context and packet before the test looks
    // at them. The order of the members must match the initializer in run().
    uint32_t src, act_src, orig_src, dst, mask, list_mask, flags, unmatchable, vlan;
    Bytes bytes;
};

// The upstream switch as it describes itself. State 0x3D is 0011 1101: active, aggregating, in
// sync, collecting and distributing, with the short-timeout bit 0x02 clear.
const Side kUpActor = {0x8000, "00:11:22:33:44:00", 7, 0x80, 3, 0x3D};
// The host's side as the upstream sees it. In a PDU from a supervisor or the agent the roles swap:
// this record is the actor and kUpActor the partner.
const Side kUpPartner = {0x1000, "02:c4:19:00:00:07", 0x21, 0x80, 2, 0x3D};

class Lacp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp before anything is started, but gtest still runs TearDown,
        // which therefore has to make the same check.
        if (!have_scapy()) GTEST_SKIP() << "python3-scapy (its LACP module) is not installed under /usr/bin/python3";
        vmksim_ModuleSetName(vmk_ModuleCurrentID, "dravik");
        // A fatal failure inside a helper only ends that helper. The wrapper ends SetUp as well,
        // so no port is created on a datapath that did not start.
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "lacp tests", .heap_limit = 40960000,
                                                  .packets = true, .destroy_ports = true, .check_clean = true}));
        dp_test::notify_tap_start();
        // LTLs 17, 18 and 21 become uplinks. The tests rely on 16, 25 and 30 having none for their
        // "no uplink" and "no port" cases.
        for (uint32_t ltl : {17u, kUplink, 21u}) make_uplink(ltl);
        uint8_t chan[4];
        kr_put_le32(chan, KR_PORT_TYPE_CHAN);
        ASSERT_EQ(kr_create_port(kChannel, chan), 0);
        // The in-band table and the upgrade state are globals of the module, so they are cleared
        // here and again in TearDown; otherwise one test's supervisors would decide where the next
        // test's frames go.
        memset(kr_inb_mux_tbl, 0, sizeof kr_inb_mux_tbl);
        kr_card.upgrade_state = 0;
        // Several tests count log lines, so all debug bits of this byte are on. The log is cleared
        // last, which leaves the lines of the setup out of those counts.
        kr_debug_print_krlacp = 0xFF;
        dp_test::log_clear();
    }
    void TearDown() override
    {
        if (!have_scapy()) return;
        memset(kr_inb_mux_tbl, 0, sizeof kr_inb_mux_tbl);
        kr_card.upgrade_state = 0;
        // Takes out the notifications a test did not look at before the datapath is stopped.
        dp_test::notify_take();
        dp_test::dp_stop();
    }
    static void make_uplink(uint32_t ltl)
    {
        uint8_t buf[4];
        kr_put_le32(buf, KR_PORT_TYPE_PHYS);
        ASSERT_EQ(kr_create_port(ltl, buf), 0);
        // The port entry is looked up after the creation and then given its address. The LTL as
        // last byte keeps the uplinks apart: 18 gives 02:00:00:00:00:12, and 21 gives
        // 02:00:00:00:00:15.
        kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, (uint8_t)ltl};
        memcpy(e->mac, mac, 6);
    }
    static void sup(uint32_t i, const uint8_t *mac, uint8_t version)
    {
        // In the upgrade tests entry 0 with version 1 is the old supervisor, and entry 1 with
        // version 0 is the one being upgraded.
        memcpy(kr_inb_mux_tbl[i].mac, mac, 6);
        kr_inb_mux_tbl[i].valid = 1;
        kr_inb_mux_tbl[i].version = version;
    }
    static void offload(uint32_t on)
    {
        uint8_t b[4];
        kr_put_le32(b, on);
        // The switch belongs to the host and not to a port, so the operation is given LTL 0. The
        // value travels as a 4-byte little-endian buffer.
        ASSERT_EQ(kr_set_lacp_offload_state(0, b), 0);
    }
    // Runs 'frame' through the hand-off as the caller of direction 'dir'
    // hands it over; the frames the module queued land in 'queued'.
    uint32_t run(const Bytes &frame, uint32_t dir, uint32_t src, uint32_t orig_src, uint32_t dst,
                 const uint8_t *sup_mac = nullptr, uint8_t lacp_flags = 0)
    {
        vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), ~0u, 0);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        kr_packet_setup_context(ctx, pkt, src);
        // The context's addresses are filled from the first twelve bytes of the frame, destination
        // then source, so a frame passed here needs at least that many.
        memcpy(ctx->dmac, frame.data(), 6);
        memcpy(ctx->smac, frame.data() + 6, 6);
        ctx->orig_src_ltl = orig_src;
        ctx->dest_ltl = dst;
        ctx->lacp_flags = lacp_flags;
        // The module queues its own frames on this list through ctx->active_list. It lives on the
        // stack, so the loop below has to empty and free it before run() returns.
        kr_ctx_list_t list{};
        ctx->active_list = &list;
        // Agent frames enter through kr_lacp_input, which has no supervisor address; the receive
        // and transmit directions go straight to kr_proc_lacp_pdu. Result 1 means the frame ends
        // here, 0 that it goes on.
        uint32_t rc = dir == KR_LACP_DIR_AGENT ? kr_lacp_input(ctx) : kr_proc_lacp_pdu(ctx, dir, sup_mac);
        // The destination must be read before the context is freed. The platform packet goes first
        // for the same reason: its pointer is stored in the context.
        last_dst_ = ctx->dest_ltl;
        kr_platform_free_packet(ctx->platform_pkt);
        kr_free_packet(ctx);
        for (kr_packet_ctx_t *c = list.head; c != nullptr;) {
            // The link is read before kr_free_packet releases the node that holds it. The bytes
            // are likewise copied out before the packet list is freed.
            kr_packet_ctx_t *next = c->next;
            Queued q{c->src_ltl, c->act_src_ltl, c->orig_src_ltl, c->dest_ltl, c->stage_mask, c->list_stage_mask,
                     c->lacp_flags, c->unmatchable, c->vlan, Bytes(kr_platform_packet_length(c->platform_pkt))};
            vmk_PktCopyBytesOut(q.bytes.data(), (uint32_t)q.bytes.size(), 0, c->platform_pkt);
            queued.push_back(q);
            kr_platform_pktlist_free(c->pktlist);
            kr_free_packet(c);
            c = next;
        }
        return rc;
    }
    static std::vector<dp_test::notice_t> notices(uint32_t type)
    {
        std::vector<dp_test::notice_t> out;
        // Taking empties the tap, so notifications of other types are lost here. A test that wants
        // two types after one run has to take them together.
        for (dp_test::notice_t &n : dp_test::notify_take())
            if (n.type == type) out.push_back(std::move(n));
        return out;
    }
    static Bytes upstream(const Side &actor = kUpActor, const Side &partner = kUpPartner)
    {
        return scapy_lacp(kUpstreamMac, actor, partner);
    }

    // run() appends and never clears, so a test that checks an exact count after several runs
    // clears this first.
    std::vector<Queued> queued;
    uint32_t last_dst_ = 0;
};

TEST_F(Lacp, OffloadedPdusGoToTheAgentAndTheSupervisorsAreDropped)
{
    offload(1);
    // The frame comes in on channel 561 with uplink 18 as its original source. The notification
    // must name the member, 18, and not the channel.
    EXPECT_EQ(run(upstream(), KR_LACP_DIR_RX, kChannel, kUplink, 0), 1u) << "not to the supervisor";
    std::vector<dp_test::notice_t> n = notices(KR_DP_NOTIFY_LACP_PDU);
    ASSERT_EQ(n.size(), 1u);
    // The expected data is 36 bytes: the LTL in four, then the actor and partner records of 16
    // each, in the order they have in the PDU.
    Bytes want(4, 0);
    kr_put_le32(want.data(), kUplink);
    Bytes a = record(kUpActor), p = record(kUpPartner);
    want.insert(want.end(), a.begin(), a.end());
    want.insert(want.end(), p.begin(), p.end());
    EXPECT_EQ(n[0].data, want);

    // The same agreement seen from the host, so actor and partner change places. With offload on
    // it is dropped, and neither the agent nor the wire gets a frame.
    Bytes from_sup = scapy_lacp(mac_text(kOldSup), kUpPartner, kUpActor);
    EXPECT_EQ(run(from_sup, KR_LACP_DIR_TX, KR_LTL_INBAND, 0, kUplink, kOldSup), 1u);
    EXPECT_TRUE(notices(KR_DP_NOTIFY_LACP_PDU).empty());
    EXPECT_TRUE(queued.empty());

    // Operation 484 shows the upstream's records; the supervisor's were not taken.
    uint8_t info[KR_LACP_PORT_INFO_SIZE];
    ASSERT_EQ(kr_get_lacp_port_info(kUplink, info), 0);
    // The upstream's actor record starts at 56 and its partner record at 84. Inside a record the
    // numbers are 32 bits wide: priority at 0, MAC at 4, key at 12, port at 20 and the state byte
    // at 24.
    EXPECT_EQ(kr_get_le32(info + 56), 0x8000u);
    EXPECT_EQ(mac_text(info + 60), "00:11:22:33:44:00");
    EXPECT_EQ(kr_get_le32(info + 56 + 12), 7u);
    EXPECT_EQ(kr_get_le32(info + 56 + 20), 3u);
    EXPECT_EQ(info[56 + 24], 0x3D);
    EXPECT_EQ(info[84 + 24], 0x3D);
    EXPECT_EQ(kr_get_le32(info + 84 + 12), 0x21u);
    // Offset 24 is the state byte of the record at the start of the buffer. Zero shows that the
    // dropped supervisor PDU left no trace there.
    EXPECT_EQ(info[24], 0) << "no supervisor PDU recorded";
}

// The module decodes with the agent's codec source: a real partner's PDUs
// reach the agent as tshark reads them.
TEST_F(Lacp, ARealPartnersPdusReachTheAgentAsTsharkReadsThem)
{
    if (!lacp_capture::have_tshark()) GTEST_SKIP() << "tshark is not installed";
    std::vector<lacp_capture::frame_t> frames = lacp_capture::frames();
    // A lower bound on the capture, without which the loop could pass by having nothing to
    // compare.
    ASSERT_GE(frames.size(), 20u) << lacp_capture::path();
    offload(1);
    for (size_t i = 0; i < frames.size(); i++) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        EXPECT_EQ(run(frames[i].bytes, KR_LACP_DIR_RX, kUplink, 0, 0), 1u);
        std::vector<dp_test::notice_t> n = notices(KR_DP_NOTIFY_LACP_PDU);
        ASSERT_EQ(n.size(), 1u);
        ASSERT_EQ(n[0].data.size(), KR_LACP_PDU_NOTIF_SIZE);
        const lacp_capture::half_t *want[2] = {&frames[i].actor, &frames[i].partner};
        for (int k = 0; k < 2; k++) {
            // The records follow the 4-byte LTL: k = 0 starts at byte 4 with the actor, k = 1 at
            // byte 20 with the partner.
            const uint8_t *r = n[0].data.data() + 4 + 16 * k;
            EXPECT_EQ(kr_get_le16(r), want[k]->sys_priority);
            EXPECT_EQ(lacp_capture::mac_text(r + 2), want[k]->system);
            EXPECT_EQ(kr_get_le16(r + 8), want[k]->key);
            EXPECT_EQ(kr_get_le16(r + 10), want[k]->port_priority);
            EXPECT_EQ(kr_get_le16(r + 12), want[k]->port);
            EXPECT_EQ(r[14], want[k]->state);
        }
    }
}

TEST_F(Lacp, HeadlessReplayAnswersOneChannelingPduWithTheAgreedRecords)
{
    // Against 0x3D, state 0x3C lacks only the active bit and still replays; 0x3F adds the short
    // timeout and 0x1D lacks distributing (0x20), and neither is answered.
    struct Case {
        const char *name;
        uint8_t state;
        uint32_t orig_src;   // 0: not a channel member
        bool replay;
    } cases[] = {
        {"in sync, collecting, distributing, active", 0x3D, kUplink, true},
        {"the same, passive", 0x3C, kUplink, true},
        {"short timeout", 0x3F, kUplink, false},
        {"not distributing", 0x1D, kUplink, false},
        {"no channel member", 0x3D, 0, false},
    };
    // No test code here enters a supervisor in the table, and that is what makes the host
    // headless. Offload stays off, so the agent must hear nothing either.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        queued.clear();
        Side actor = kUpActor;
        actor.state = c.state;
        // A member's frame arrives with the channel as source and the uplink as original source.
        // Without a channel the uplink itself is the source and the original source is 0.
        uint32_t src = c.orig_src != 0 ? kChannel : kUplink;
        EXPECT_EQ(run(upstream(actor), KR_LACP_DIR_RX, src, c.orig_src, 0), 1u);
        EXPECT_EQ(last_dst_, 0u) << "the received frame is dropped";
        if (!c.replay) {
            EXPECT_TRUE(queued.empty());
            continue;
        }
        ASSERT_EQ(queued.size(), 1u);
        const Queued &q = queued[0];
        // The host repeats what the upstream last agreed with it, from its own MAC.
        EXPECT_EQ(q.bytes, scapy_lacp("02:00:00:00:00:12", kUpPartner, actor));
        EXPECT_EQ(q.dst, kUplink);
        EXPECT_EQ(q.src, KR_LTL_INBAND);
        EXPECT_EQ(q.act_src, 11u);
        EXPECT_EQ(q.orig_src, 0u);
        EXPECT_EQ(q.mask, 0x40000000u);
        EXPECT_EQ(q.list_mask, 0x40000000u);
        EXPECT_EQ(q.flags, 0u);
        EXPECT_EQ(q.unmatchable, 1u);
    }
    EXPECT_TRUE(notices(KR_DP_NOTIFY_LACP_PDU).empty());
}

TEST_F(Lacp, ReachableSupervisorGetsThePduUnlessItIsTheLoneInbandUplink)
{
    // With a valid entry in the table the same PDU that is dropped on a headless host now goes on,
    // which is result 0.
    sup(0, kOldSup, 1);
    EXPECT_EQ(run(upstream(), KR_LACP_DIR_RX, kUplink, 0, 0), 0u);
    EXPECT_EQ(kr_get_ltl_port_entry(kUplink)->is_lacp, 1) << "a supervisor of version 1 marks the uplink";
    // The first usable in-band uplink keeps its LACP to itself while the in-band uplinks have no channel.
    kr_port_entry_t *e = kr_get_ltl_port_entry(kUplink);
    static int device;
    // The entry only needs a device pointer that is not null; the static int supplies an address
    // and is never read as a device by this test.
    e->platform_device = &device;
    kr_phys_port_entry_t &row = kr_phys_port_table[kUplink - KR_PHYS_LTL_BASE];
    row.in_use = 1;
    row.ltl = kUplink;
    row.link_state = 1;
    ASSERT_EQ(kr_inb_phys_add_port(kUplink), 0);
    uint32_t first = 0;
    ASSERT_EQ(kr_inb_phys_find_first_port(&first), 0);
    // A precondition: the cases below say something about uplink 18 only if it is the first usable
    // in-band uplink.
    ASSERT_EQ(first, kUplink);
    EXPECT_EQ(run(upstream(), KR_LACP_DIR_RX, kUplink, 0, 0), 1u);
    // Result 1 goes with the uplink whose PDU was just held back, and 0 with uplink 17, which was
    // not added to the in-band ports. Read the value by these cases rather than by the function's
    // name.
    EXPECT_EQ(kr_is_lacp_allowed(kUplink, KR_LACP_DIR_TX), 1u);
    EXPECT_EQ(kr_is_lacp_allowed(17, KR_LACP_DIR_TX), 0u);
    ASSERT_EQ(kr_inb_phys_set_pc_ltl(kChannel), 0);
    EXPECT_EQ(run(upstream(), KR_LACP_DIR_RX, kUplink, 0, 0), 0u);
    // The in-band and physical tables and the device pointer are global state, so they are put
    // back before the remaining checks, which expect uplink 18 to reach the supervisor again.
    kr_inb_phys_table_clear();
    e->platform_device = nullptr;
    kr_host_port_tables_reset();
    EXPECT_EQ(kr_is_lacp_allowed(16, KR_LACP_DIR_RX), 1u) << "no uplink";
    EXPECT_EQ(kr_is_lacp_allowed(30, KR_LACP_DIR_RX), 1u) << "no port";
    // A frame the module made itself goes on, and is not recorded as the upstream's.
    Side other = kUpActor;
    // Key 99 makes this PDU recognizable: with lacp_flags 1 it passes, yet the stored key must
    // still read 7 from the earlier upstream PDU.
    other.key = 99;
    EXPECT_EQ(run(upstream(other), KR_LACP_DIR_RX, kUplink, 0, 0, nullptr, 1), 0u);
    uint8_t info[KR_LACP_PORT_INFO_SIZE];
    ASSERT_EQ(kr_get_lacp_port_info(kUplink, info), 0);
    EXPECT_EQ(kr_get_le32(info + 56 + 12), 7u);
    // A marker request fails the decoder's information-length check and a
    // response its marker check: both are dropped and leave the records alone.
    dp_test::log_clear();
    EXPECT_EQ(run(scapy_marker(1), KR_LACP_DIR_RX, kUplink, 0, 0), 1u);
    EXPECT_EQ(dp_test::log_count("Bad PDU: rem_len 106: val 20"), 1);
    ASSERT_EQ(kr_get_lacp_port_info(kUplink, info), 0);
    EXPECT_EQ(kr_get_le32(info + 56 + 12), 7u);
    EXPECT_EQ(info[56 + 24], 0x3D);
    EXPECT_EQ(run(scapy_marker(2), KR_LACP_DIR_RX, kUplink, 0, 0), 1u);
    // A frame that is no LACPDU is dropped.
    dp_test::log_clear();
    Bytes cut = upstream();
    // One byte short of the 124 of an LACP frame. The log is cleared first so that the count of 1
    // belongs to this frame.
    cut.resize(123);
    EXPECT_EQ(run(cut, KR_LACP_DIR_RX, kUplink, 0, 0), 1u);
    EXPECT_EQ(dp_test::log_count("(LTL 18) : Failed to parse LACP PDU for DIR 0, PKT LACP FLAGS 0"), 1);
}

TEST_F(Lacp, UpgradingSupervisorGetsPhasedStateBitsAndNeverReachesTheUpstream)
{
    // The old supervisor (entry 0) and the upstream have agreed; the upgrading one (entry 1, version 0) joins.
    sup(0, kOldSup, 1);
    sup(1, kNewSup, 0);
    kr_card.upgrade_state = 1;
    const Side old_actor = kUpPartner;
    // The order matters: the upstream's record and the old supervisor's must both be stored before
    // the upgrading supervisor speaks, because its PDU is compared with them and answered from
    // them.
    ASSERT_EQ(run(upstream(), KR_LACP_DIR_RX, kUplink, 0, 0), 0u);
    ASSERT_EQ(run(scapy_lacp(mac_text(kOldSup), old_actor, kUpActor), KR_LACP_DIR_TX, KR_LTL_INBAND, 0, kUplink,
                  kOldSup),
              0u) << "the old supervisor's PDU goes out";
    // The answer starts from the upstream's state 0x3D. An upgrader at 0x0D is in sync but not
    // collecting, so distributing (0x20) is removed: 0x1D. At 0x05 it is not in sync, so 0x38 is
    // removed: 0x05. An upstream at 0x35, itself not in sync, is repeated as it is.
    struct Case {
        const char *name;
        uint8_t upgrader_state;
        uint8_t upstream_state;
        int sent_state;   // -1: no answer
    } cases[] = {
        {"in sync and collecting: unchanged", 0x3D, 0x3D, 0x3D},
        {"in sync, not collecting: not distributing", 0x0D, 0x3D, 0x1D},
        {"not in sync: neither in sync, collecting nor distributing", 0x05, 0x3D, 0x05},
        {"upstream not in sync: unchanged", 0x05, 0x35, 0x35},
        {"upgrading supervisor not aggregating", 0x39, 0x3D, -1},
        {"upstream not aggregating", 0x3D, 0x39, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        queued.clear();
        Side up = kUpActor;
        up.state = c.upstream_state;
        // Each case first refreshes the stored upstream record with its own state, since the
        // answer is built from that record and not from the partner part of the supervisor's PDU.
        ASSERT_EQ(run(upstream(up), KR_LACP_DIR_RX, kUplink, 0, 0), 0u);
        Side upg = old_actor;
        upg.state = c.upgrader_state;
        // Result 1 is expected in each case, answered or not: during the upgrade this supervisor's
        // PDU must not reach the upstream beside the old one's.
        EXPECT_EQ(run(scapy_lacp(mac_text(kNewSup), upg, up), KR_LACP_DIR_TX, KR_LTL_INBAND, 0, kUplink, kNewSup), 1u);
        if (c.sent_state < 0) {
            EXPECT_TRUE(queued.empty());
            continue;
        }
        ASSERT_EQ(queued.size(), 1u);
        Side phased = up;
        phased.state = (uint8_t)c.sent_state;
        EXPECT_EQ(queued[0].bytes, scapy_lacp(kUpstreamMac, phased, upg)) << "as the upstream would answer";
        EXPECT_EQ(queued[0].dst, KR_LTL_INBAND);
        EXPECT_EQ(queued[0].src, kUplink);
        // The answer is handed in at the first stage with the uplink as its source, like a frame
        // just received. The self-sourced flag keeps it from being stored as a new upstream PDU.
        EXPECT_EQ(queued[0].mask, KR_STAGE_MASK_INIT);
        EXPECT_EQ(queued[0].flags, 1u) << "self-sourced";
    }
    // Another identity is not answered; outside an upgrade the PDU goes out.
    queued.clear();
    Side stranger = old_actor;
    // Key 0x99 instead of 0x21 makes the upgrader a different LACP identity from the old
    // supervisor, so the upstream's agreement cannot be repeated to it.
    stranger.key = 0x99;
    EXPECT_EQ(run(scapy_lacp(mac_text(kNewSup), stranger, kUpActor), KR_LACP_DIR_TX, KR_LTL_INBAND, 0, kUplink, kNewSup), 1u);
    EXPECT_TRUE(queued.empty());
    EXPECT_EQ(dp_test::log_count("LTL(18) : Upg DOV LAG not matching Old DOV LAG"), 1);
    kr_card.upgrade_state = 2;
    EXPECT_EQ(run(scapy_lacp(mac_text(kNewSup), old_actor, kUpActor), KR_LACP_DIR_TX, KR_LTL_INBAND, 0, kUplink, kNewSup), 0u);
    EXPECT_TRUE(queued.empty());
}

TEST_F(Lacp, UpgradeNoticeGivesTheNextUpstreamPduToTheUpgradingSupervisorOnce)
{
    sup(0, kOldSup, 1);
    sup(1, kNewSup, 0);
    kr_card.upgrade_state = 1;
    // Stores the old supervisor's PDU first. No upstream PDU has been seen yet, so the one sent
    // after the notice is the first.
    ASSERT_EQ(run(scapy_lacp(mac_text(kOldSup), kUpPartner, kUpActor), KR_LACP_DIR_TX, KR_LTL_INBAND, 0, kUplink, kOldSup), 0u);
    uint8_t on[4] = {1, 0, 0, 0};
    ASSERT_EQ(kr_set_lacp_upgrade_notify(kUplink, on), 0);
    // Result 0 means the received frame itself continues on its normal way; the queued frame is an
    // additional copy with unchanged fields.
    EXPECT_EQ(run(upstream(), KR_LACP_DIR_RX, kUplink, 0, 0), 0u);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].bytes, scapy_lacp(kUpstreamMac, kUpActor, kUpPartner));
    EXPECT_EQ(queued[0].dst, KR_LTL_INBAND);
    // Filled with nines so that a call that writes nothing cannot look like a cleared notice. The
    // zero read back shows that one PDU used the notice up.
    uint8_t now[4] = {9, 9, 9, 9};
    ASSERT_EQ(kr_get_lacp_upgrade_notify(kUplink, now), 0);
    EXPECT_EQ(kr_get_le32(now), 0u);
    queued.clear();
    EXPECT_EQ(run(upstream(), KR_LACP_DIR_RX, kUplink, 0, 0), 0u);
    EXPECT_TRUE(queued.empty());
}

TEST_F(Lacp, AgentPdusLeaveThroughTheUplinkOfTheirActorPort)
{
    // The native VLAN of the chosen uplink, not of the uplink the test otherwise uses, must appear
    // on the queued frame.
    kr_get_ltl_port_entry(21)->cp_info.native_vlan = 30;
    Side actor = kUpPartner;
    actor.port = 0x0105;   // low byte 5: LTL 21
    Bytes frame = scapy_lacp("00:50:56:00:00:10", actor, kUpActor);
    EXPECT_EQ(run(frame, KR_LACP_DIR_AGENT, KR_LTL_ARP, 0, 0), 1u);
    EXPECT_EQ(last_dst_, 0u);
    ASSERT_EQ(queued.size(), 1u);
    Bytes want = frame;
    // The module replaces just the source address, bytes 6 to 11, with the uplink's own. The actor
    // and partner fields leave as the agent wrote them.
    memcpy(&want[6], kr_get_ltl_port_entry(21)->mac, 6);
    EXPECT_EQ(queued[0].bytes, want);
    EXPECT_EQ(queued[0].dst, 21u);
    EXPECT_EQ(queued[0].vlan, 30u);
    EXPECT_EQ(queued[0].src, KR_LTL_INBAND);
    EXPECT_EQ(queued[0].act_src, 11u);
    EXPECT_EQ(queued[0].mask, 0x40000000u);

    queued.clear();
    actor.port = 9;   // LTL 25: no uplink
    EXPECT_EQ(run(scapy_lacp("00:50:56:00:00:10", actor, kUpActor), KR_LACP_DIR_AGENT, KR_LTL_ARP, 0, 0), 1u);
    EXPECT_TRUE(queued.empty());
    // Only LTL 16 and the LACP address are looked at.
    EXPECT_EQ(run(frame, KR_LACP_DIR_AGENT, 17, 0, 0), 0u);

    uint32_t len = 123;
    // Both a wrong length and a null buffer give 2. The log line is counted between the two calls,
    // so it belongs to the length check.
    EXPECT_EQ(kr_lacp_tx_pdu(0, frame.data(), &len), 2);
    EXPECT_EQ(dp_test::log_count("LACP Payload buffer len not 124 bytes"), 1);
    EXPECT_EQ(kr_lacp_tx_pdu(0, nullptr, &len), 2);
}

TEST_F(Lacp, HostConfigurationSavesTheHostDataOnlyOnAChange)
{
    // Three little-endian words: channel number, mode and priority. The read-back below must
    // return the same twelve bytes.
    auto cfg = [](uint32_t no, uint32_t mode, uint32_t prio) {
        Bytes b(KR_LACP_HOST_CONFIG_SIZE);
        kr_put_le32(&b[0], no);
        kr_put_le32(&b[4], mode);
        kr_put_le32(&b[8], prio);
        return b;
    };
    // Each change submits the update job; without the host's helper world
    // here every submission is refused and logged.
    auto saves = [] { return (size_t)dp_test::log_count("krplatform_update_host_data: Returning failure code"); };
    // The count is cumulative: the first values make it 1, the same values leave it at 1, and
    // changing the priority from 32768 to 100 makes it 2.
    EXPECT_EQ(kr_lacp_set_host_config(kUplink, cfg(5, 2, 32768).data()), 0);
    EXPECT_EQ(saves(), 1u);
    EXPECT_EQ(kr_lacp_set_host_config(kUplink, cfg(5, 2, 32768).data()), 0);
    EXPECT_EQ(saves(), 1u) << "same values";
    EXPECT_EQ(kr_lacp_set_host_config(kUplink, cfg(5, 2, 100).data()), 0);
    EXPECT_EQ(saves(), 2u);
    uint8_t out[KR_LACP_HOST_CONFIG_SIZE];
    ASSERT_EQ(kr_lacp_get_host_config(kUplink, out), 0);
    EXPECT_EQ(Bytes(out, out + sizeof out), cfg(5, 2, 100));
    // The result codes differ by operation: for LTL 30, which has no uplink, setting the
    // configuration gives 1 while reading it gives 4. Callers cannot share one failure value.
    EXPECT_EQ(kr_lacp_set_host_config(30, cfg(1, 1, 1).data()), 1) << "no uplink";
    EXPECT_EQ(kr_lacp_get_host_config(30, out), 4);
    EXPECT_EQ(kr_lacp_set_host_config(kUplink, nullptr), 2);
    EXPECT_EQ(kr_set_lacp_upgrade_notify(30, out), 4);
    EXPECT_EQ(kr_set_lacp_upgrade_notify(kUplink, nullptr), 1);
    EXPECT_EQ(kr_get_lacp_port_info(kUplink, nullptr), 4);
    // The host leaving the switch resets the table and the offload switch.
    offload(1);
    kr_lacp_db_init();
    // Ones in the buffer make sure that the zero read back was really written by the operation.
    uint8_t st[4] = {1, 1, 1, 1};
    ASSERT_EQ(kr_get_lacp_offload_state(0, st), 0);
    EXPECT_EQ(kr_get_le32(st), 0u);
    ASSERT_EQ(kr_lacp_get_host_config(kUplink, out), 0);
    EXPECT_EQ(Bytes(out, out + sizeof out), cfg(0, 0, 0));
    // Notification 20 carries the buffer as given.
    Bytes hd(KR_LACP_HOST_DATA_NOTIF_SIZE, 0);
    hd[0] = 1;
    hd[4] = (uint8_t)kUplink;
    EXPECT_EQ(kr_datapath_lacp_host_data_update(hd.data()), 0);
    std::vector<dp_test::notice_t> n = notices(KR_DP_NOTIFY_LACP_HOST_DATA);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].data, hd);
}

}  // namespace
