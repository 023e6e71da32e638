// The layer-3 module on the real port, bridge-domain, MAC, ARP and packet
// tables: client ids and the interface sets with their record reuse, the
// interface chosen per MAC, stage 19 between the real layer-2 lookup and a
// sink in the scheduler, the 42-byte head byte by byte and through tshark,
// the MTU and service-node length rules, and the control head; a Linux
// namespace sends the client a datagram (root).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "kr_bytes.h"
#include "kr_hash_value.h"
#include "kr_l3_module.h"
#include "kr_platform_pkt.h"
#include "krarp.h"
#include "krbd.h"
#include "krdatapath.h"
#include "krheap.h"
#include "krl2_lookup.h"
#include "krl2table.h"
#include "krlisp.h"
#include "krpacket.h"
#include "krpixmtable.h"
#include "krportchannel.h"
#include "krporttable.h"
#include "krsched.h"
#include "krsdp.h"
#include "krsdp_vsn.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "vmksim.h"

namespace {

using Mac = std::array<uint8_t, 6>;
using Bytes = std::vector<uint8_t>;

// LTL numbers. kUplink is the wire side, kVm and kVm2 are guest ports, and the 52x values are
// client interfaces. The number shows up in two MACs below: kIntfMac ends in 0x0208, which is 520,
// and kVmMac ends in 0x3c, which is 60.
constexpr uint32_t kUplink = 17, kVm = 60, kVm2 = 61, kIntf = 520, kIntf2 = 521, kIntf3 = 522;
constexpr uint16_t kVlan = 100;
// Host-order values, turned into network order by kr_put_be32 when a frame is built. kPeerIp and
// kLostIp differ in one way that matters: SetUp teaches ARP the first and leaves the second
// unknown, so wrapping for kLostIp has to miss.
constexpr uint32_t kIntfIp = 0x0A000001, kIntfIp2 = 0x0A000002, kPeerIp = 0x0A0000C8, kLostIp = 0x0A0000C9;
constexpr uint16_t kPort = 19999;
const Mac kIntfMac = {0x02, 0x00, 0x00, 0x00, 0x02, 0x08}, kNextHop = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const Mac kVmMac = {0x00, 0x50, 0x56, 0x00, 0x00, 0x3c}, kPeerMac = {0x00, 0x99, 0x88, 0x77, 0x66, 0x55};

// Searches everything logged since the last log_clear, so a test clears the log just before the
// call it checks; otherwise an older line with the same text would satisfy it.
bool logged(const std::string &needle)
{
    for (const std::string &l : dp_test::log_lines())
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

// An untagged IPv4 frame of 'len' bytes; UDP from 5000 to 'dport', or an ICMP echo.
Bytes frame(const Mac &dmac, const Mac &smac, uint32_t len, uint8_t proto, uint16_t dport = kPort,
            uint32_t src = kPeerIp, uint32_t dst = kIntfIp)
{
    // Bytes not written below stay zero. That includes the UDP checksum, where zero means "not
    // computed" over IPv4. A UDP frame needs at least 40 bytes, since the length field written
    // last ends at offset 39.
    Bytes f(len, 0);
    memcpy(f.data(), dmac.data(), 6);
    memcpy(f.data() + 6, smac.data(), 6);
    kr_put_be16(f.data() + 12, 0x0800);
    uint8_t *ip = f.data() + 14;
    ip[0] = 0x45;
    // The IPv4 total length leaves out the 14-byte Ethernet header: a 100-byte frame carries 86
    // here.
    kr_put_be16(ip + 2, (uint16_t)(len - 14));
    ip[8] = 64;
    ip[9] = proto;
    kr_put_be32(ip + 12, src);
    kr_put_be32(ip + 16, dst);
    // Comes after the length, protocol and both addresses, because the checksum covers them; a
    // header field changed later would make it stale.
    ip_hdr_checksum(ip);
    if (proto == 17) {
        kr_put_be16(ip + 20, 5000);
        kr_put_be16(ip + 22, dport);
        // UDP length counts its own header and payload: 100 - 14 - 20 = 66 for a 100-byte frame.
        kr_put_be16(ip + 24, (uint16_t)(len - 34));
    } else {
        // Type 8 is an echo request. The TCP case also lands here, where this byte is just the
        // high half of a source port, which is enough for a test that looks at the protocol
        // number.
        ip[20] = 8;
    }
    return f;
}

// Reads the packet through the copy call rather than its mapped pointer, so the result is the
// whole frame even when just the first few bytes are mapped.
Bytes bytes_of(vmk_PktHandle *p)
{
    Bytes b(kr_platform_packet_length(p));
    kr_platform_copy_unmapped(p, (uint32_t)b.size(), 0, b.data());
    return b;
}

// What each client's callback saw.
struct Seen {
    uint32_t client;
    uint32_t dest_ltl;
    // Copied at the time of the callback, so it proves the mark was set before the client was
    // called and not afterwards.
    uint8_t unmatchable;
    uint32_t ip_sa;
    uint16_t l4_dport;
};
std::vector<Seen> g_seen;
// A callback receives the context and no client id. One instantiation per number gives each client
// its own function, and N tells the test which one ran.
template <uint32_t N>
int client_cb(kr_packet_ctx_t *ctx)
{
    g_seen.push_back({N, ctx->dest_ltl, ctx->unmatchable, ctx->ip_sa, ctx->l4_dport});
    // A non-zero result on purpose-built ground: the frame must still reach the sink, so the stage
    // may not take this value as a drop.
    return 7;
}

// Returns what system returns, a wait status and not a plain exit code, so callers compare it with
// 0 and nothing else.
int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

std::vector<uint32_t> g_sunk;   // dest_ltl of each frame that left the pipeline
// Copy of the fixture's bd_. A stage is a plain function pointer and cannot reach the fixture
// object.
uint32_t g_bd = 0;

// Fills in what the layer-2 lookup needs, the VLAN and the bridge domain, and then asks for stage
// 19. It has to run before stage 7, as the MAC entries were inserted under this bridge domain.
uint32_t stand_in_ingress(kr_packet_ctx_t *ctx)
{
    ctx->vlan = kVlan;
    ctx->bd = (uint16_t)g_bd;
    kr_l3_enable_stage(ctx);
    return 0;
}
// The last stage does its work on the list, in sink; the per-packet half has nothing to decide.
uint32_t pass(kr_packet_ctx_t *) { return 0; }
uint32_t sink(kr_packet_ctx_t *ctx)
{
    // One entry per call, taken from the context's destination. The tests send one frame at a
    // time, so the size of g_sunk is also the number of frames that got through.
    g_sunk.push_back(ctx->dest_ltl);
    kr_platform_pktlist_free(ctx->pktlist);
    // The packet went with the list on the line above; clearing the pointer keeps the context from
    // referring to freed memory.
    ctx->platform_pkt = nullptr;
    return 0;
}

// Builds one VLAN with an uplink, two guest ports and three interface ports, plus the MAC and ARP
// entries that lead to them. Teardown doubles as a check on every test: no packet and no interface
// record may be left over.
class L3 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.heap_limit = 40960000, .macs = true, .bds = true, .pvlans = true,
                                                   .packets = true, .ipsnoop = true, .sdp = true,
                                                   .destroy_ports = true}));
        ASSERT_EQ(kr_arp_init_global_info(), 0);
        // Replaces the request sender with one that does nothing, so an ARP miss in a test puts no
        // packet on any port and the live packet count stays exact.
        kr_arp_request_hook = [](uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t *, const uint8_t *) {};
        // A fresh load of the module: ids count from 1 again.
        for (uint32_t id = 1; id <= KR_L3_MAX_CLIENTS; id++)
            if (kr_l3_table[id].in_use) kr_l3_mod_exit(id);
        // Leaving does not hand ids back, so without this reset the second test in the same
        // process would not start at id 1.
        kr_next_appid = 0;
        reset_seen();
        // Zero is the failure value of vlan_bd, hence the check; every table entry below is keyed
        // by this number.
        bd_ = vlan_bd(1100, kVlan);
        ASSERT_NE(bd_, 0u);
        g_bd = bd_;
        // The uplink is the one port with a real MTU. The others get 1, which the MTU lookup
        // treats as "not set" and replaces with KR_L3_DEFAULT_MTU.
        uplink_ = port(kUplink, kVlan, 1500);
        port(kVm, kVlan, 1);
        port(kVm2, kVlan, 1);
        // The three interface ports share one MAC, but the MAC table below points it at kIntf
        // alone. A frame sent to kIntfMac therefore ends up at LTL 520.
        for (uint32_t x : {kIntf, kIntf2, kIntf3}) memcpy(port(x, kVlan, 1)->mac, kIntfMac.data(), 6);
        uint32_t sv = 0;
        // Path of a wrapped packet: ARP turns kPeerIp into kNextHop, and this entry turns kNextHop
        // into the uplink, whose MTU then applies.
        ASSERT_EQ(bridge_rtinsert(&ft, kNextHop.data(), 0, kUplink, &sv, (uint16_t)bd_), 0);
        ASSERT_EQ(bridge_rtinsert(&ft, kIntfMac.data(), 0, kIntf, &sv, (uint16_t)bd_), 0);
        ASSERT_EQ(bridge_rtinsert(&ft, kVmMac.data(), 0, kVm, &sv, (uint16_t)bd_), 0);
        kr_arp_in_learn(bd_, kPeerIp, kNextHop.data());
        // Node 1 is the one made usable here. The tests rely on nodes 0 and 2 staying unconfigured
        // to see the refusal.
        kr_vns_sdp_vsn_table->vsn[1].flags = KR_VSN_USABLE;
        kr_vns_sdp_vsn_table->vsn[1].l3_frag_check = 0;
        dp_test::log_clear();
        // Taken last, so packets that setup itself may hold are part of the baseline and not
        // counted as left behind.
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        // Compared before anything is torn down, so a packet freed by the teardown cannot hide one
        // the test forgot.
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets left behind";
        // Leaving frees every record of the client's set, deleted ones too.
        uint64_t records = 0;
        // Walks whole slot arrays and not just the active count, because deleted records wait
        // behind the active ones and still occupy the heap.
        for (const kr_l3_intfset_t &s : kr_l3_intfset_table)
            for (const kr_l3_intf_t *r : s.intfs) records += r != nullptr;
        // Snapshot right before the clients leave. With two active and two deleted records, the
        // count must fall by exactly four.
        const uint64_t objects = kr_datapath_heap->objects;
        for (uint32_t id = 1; id <= KR_L3_MAX_CLIENTS; id++)
            if (kr_l3_table[id].in_use) kr_l3_mod_exit(id);
        EXPECT_EQ(kr_datapath_heap->objects, objects - records) << "interface records left behind";
        // Runs even where kr_l3_init was never called, and a second time after the test that stops
        // the stage itself, so it must stand being called on a stage that is not there.
        kr_l3_exit();
        kr_arp_request_hook = nullptr;
        kr_vns_sdp_vsn_table->vsn[1].flags = 0;
        uint8_t d[4];
        // The bridge-domain call takes its creator as four little-endian bytes; it is the same
        // creator that vlan_bd used to make the entry.
        kr_put_le32(d, KR_BD_CREATOR_AGENT);
        kr_destroy_hwbd(bd_, d);
        kr_arp_exit_global_info();
        dp_test::dp_stop();
    }
    static void reset_seen()
    {
        g_seen.clear();
        g_sunk.clear();
    }

    // Returns the hardware bridge domain the table assigned, or 0 if it refused.
    static uint32_t vlan_bd(uint32_t swbd, uint16_t vlan)
    {
        kr_bd_info_t r{};
        r.vdc = 1;
        r.swbd = swbd;
        r.vlan = vlan;
        r.bd_type = KR_BD_TYPE_VLAN;
        return kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) == 0 ? r.hwbd : 0;
    }
    // A port that is up and forwards 'vlan', with its MTU.
    static kr_port_entry_t *port(uint32_t ltl, uint16_t vlan, uint32_t mtu)
    {
        uint8_t t[4];
        kr_put_le32(t, kr_ltl_is_phys(ltl) ? KR_PORT_TYPE_PHYS : KR_PORT_TYPE_VIRT);
        EXPECT_EQ(kr_create_port(ltl, t), 0) << ltl;
        kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        e->native_vlan = vlan;
        e->cp_info.native_vlan = vlan;
        // Mode, VLAN and state exist twice, in the entry and in its cp_info, and both are set
        // alike. The MTU tests later change cp_info.port_state alone and the lookup follows, so
        // leaving that copy out would make the port look down.
        e->port_mode = e->cp_info.port_mode = KR_PORT_MODE_ACCESS;
        e->cp_info.cbl_state = e->cbl_state = 1;
        e->cp_info.port_state = e->port_state = KR_PORT_STATE_UP;
        e->mtu = mtu;
        return e;
    }
    // Puts the packet in both places the code expects it, the context and the context's list, and
    // parses the headers so that offsets are known. Release the result with free_ctx.
    static kr_packet_ctx_t *ctx_of(vmk_PktHandle *p, uint32_t src)
    {
        kr_packet_ctx_t *c = kr_alloc_packet_context();
        kr_packet_setup_context(c, p, src);
        kr_platform_pktlist_enqueue(c->pktlist, p, nullptr);
        kr_packet_parse_header(c, KR_HDR_L2 | KR_HDR_L3 | KR_HDR_L4);
        memcpy(c->smac, kr_platform_packet_data_header(p) + 6, 6);
        return c;
    }
    static void free_ctx(kr_packet_ctx_t *c)
    {
        // The list owns the packet, so freeing the list frees the packet too; platform_pkt must
        // then be cleared before the context is given back.
        if (c->pktlist != nullptr) kr_platform_pktlist_free(c->pktlist);
        c->platform_pkt = nullptr;
        kr_free_packet(c);
    }
    static int add(uint32_t id, uint32_t ltl, uint32_t ip)
    {
        const kr_l3_intf_t i{ltl, ip, 0};
        return kr_l3_add_intf(id, &i);
    }
    static int del(uint32_t id, uint32_t ltl)
    {
        // The address is left 0 since a record is found by its LTL: the tests delete interfaces
        // that were added with other addresses.
        const kr_l3_intf_t i{ltl, 0, 0};
        return kr_l3_del_intf(id, &i);
    }
    // Lists the active slots in order. Deleted records lie at num_intf and beyond and do not
    // appear, so a test that wants to see them reads intfs directly.
    static std::vector<uint32_t> slots(uint32_t id)
    {
        std::vector<uint32_t> v;
        const kr_l3_intfset_t &s = kr_l3_intfset_table[id];
        for (uint32_t i = 0; i < s.num_intf; i++) v.push_back(s.intfs[i] != nullptr ? s.intfs[i]->ltl : 0);
        return v;
    }

    uint32_t bd_ = 0;
    kr_port_entry_t *uplink_ = nullptr;
    uint64_t live_ = 0;
};

// ---- Clients -------------------------------------------------------------------------------------

TEST_F(L3, ClientIdsRunOneToEightOncePerLoad)
{
    struct Refusal {
        kr_l3_rcv_cb_t cb;
        uint32_t port;
    } refusals[] = {{nullptr, kPort}, {client_cb<1>, 0}};
    for (const Refusal &r : refusals) {
        EXPECT_EQ(kr_l3_mod_init(r.cb, r.port), 2);
        EXPECT_EQ(kr_current_users, 0u);
        EXPECT_EQ(kr_next_appid, 0u) << "a refusal uses no id";
    }
    // Eight clients get the ids 1 to 8 in turn. Ports run from kPort + 1, so the table entry at
    // index 5 must hold kPort + 5, which shows that the id is the index.
    for (int want = 1; want <= 8; want++) EXPECT_EQ(kr_l3_mod_init(client_cb<1>, kPort + want), want);
    EXPECT_EQ(kr_current_users, 8u);
    EXPECT_EQ(kr_l3_table[5].port, (uint32_t)kPort + 5);

    // Leaving frees no id for reuse within the load.
    EXPECT_EQ(kr_l3_mod_exit(3), 0);
    EXPECT_EQ(kr_l3_mod_exit(3), 2) << "an id no longer registered";
    dp_test::log_clear();
    // Seven clients are registered and slot 3 is free, yet the call fails: the limit is on ids
    // handed out, not on clients present.
    EXPECT_EQ(kr_l3_mod_init(client_cb<1>, kPort), -1);
    EXPECT_TRUE(logged("L3MODULE_INTERNAL_ERR kr_l3_mod_init: Max number of clients for L3 module reached"));
    EXPECT_EQ(kr_current_users, 7u);
    // 0 and 9 lie just outside the id range. 0xFFFFFFFF is the -1 of a failed kr_l3_mod_init
    // passed on as an id.
    for (uint32_t bad : {0u, 9u, 0xFFFFFFFFu}) EXPECT_EQ(kr_l3_mod_exit(bad), 2) << bad;
    EXPECT_EQ(kr_current_users, 7u);
}

TEST_F(L3, InterfaceSetsReuseDeletedRecordsAndMoveTheLastIntoTheGap)
{
    const int id = kr_l3_mod_init(client_cb<1>, kPort);
    ASSERT_EQ(id, 1);
    for (uint32_t i = 0; i < 4; i++) ASSERT_EQ(add(id, 520 + i, kIntfIp + i), 0);
    // The set is full at four; the refusal must also leave the module-wide total at 4.
    EXPECT_EQ(add(id, 530, kIntfIp), -3);
    EXPECT_EQ(kr_l3_total_intfs, 4u);

    // Deleting the second: the fourth takes its slot, the record waits behind.
    kr_l3_intf_t *second = kr_l3_intfset_table[id].intfs[1];
    // Slots go from 520, 521, 522, 523 to 520, 523, 522, with the record of 521 parked in slot 3.
    // Order is not kept, which keeps the active records at the front without shifting them.
    EXPECT_EQ(del(id, 521), 0);
    EXPECT_EQ(slots(id), (std::vector<uint32_t>{520, 523, 522}));
    EXPECT_EQ(kr_l3_intfset_table[id].intfs[3], second);
    EXPECT_EQ(second->deleted, 1u);
    const uint64_t objects = kr_datapath_heap->objects;
    EXPECT_EQ(add(id, 525, kIntfIp2), 0);
    EXPECT_EQ(kr_l3_intfset_table[id].intfs[3], second) << "the deleted record is reused";
    // An unchanged object count proves the add took the parked record instead of allocating a
    // fifth.
    EXPECT_EQ(kr_datapath_heap->objects, objects);
    EXPECT_EQ(second->deleted, 0u);

    // Deleting the first of three moves the third into slot 0.
    ASSERT_EQ(del(id, 525), 0);
    // Slot 2 is the last active one by now, so nothing moves; 522 just drops out of the count and
    // 520, 523 remain.
    ASSERT_EQ(del(id, 522), 0);
    EXPECT_EQ(slots(id), (std::vector<uint32_t>{520, 523}));
    ASSERT_EQ(add(id, 526, kIntfIp2), 0);
    // The active slots are 520, 523, 526 at this point. Slot 0 is vacated and the last, 526, moves
    // into it, which also changes what kr_l3_get_first_intf returns.
    EXPECT_EQ(del(id, 520), 0);
    EXPECT_EQ(slots(id), (std::vector<uint32_t>{526, 523}));
    kr_l3_intf_t first{};
    EXPECT_EQ(kr_l3_get_first_intf(id, &first), 0);
    EXPECT_EQ(first.ltl, 526u);
    EXPECT_EQ(first.ip, kIntfIp2);
    EXPECT_EQ(kr_l3_total_intfs, 2u);

    // Refusals change nothing.
    EXPECT_EQ(del(id, 999), -4);
    EXPECT_EQ(kr_l3_add_intf(id, nullptr), 2);
    EXPECT_EQ(kr_l3_del_intf(id, nullptr), 2);
    // 0 and 9 are out of range; 2 is a valid id that no client holds. The three are refused with
    // the same code.
    for (uint32_t bad : {0u, 2u, 9u}) {
        EXPECT_EQ(add(bad, 527, kIntfIp), 2) << bad;
        EXPECT_EQ(del(bad, 526), 2) << bad;
        EXPECT_EQ(kr_l3_get_first_intf(bad, &first), 2) << bad;
    }
    EXPECT_EQ(slots(id), (std::vector<uint32_t>{526, 523}));
    EXPECT_EQ(kr_l3_total_intfs, 2u);

    // Leaving takes the client's interfaces off the total and frees every
    // record, the deleted ones too.
    const uint64_t before = kr_datapath_heap->objects;
    EXPECT_EQ(kr_l3_mod_exit(id), 0);
    EXPECT_EQ(kr_datapath_heap->objects, before - 4) << "two active, two deleted";
    EXPECT_EQ(kr_l3_total_intfs, 0u);
    EXPECT_EQ(kr_l3_get_num_intf(id), 0u);
    EXPECT_EQ(del(id, 526), 2);
}

TEST_F(L3, TheInterfaceOfAMacFollowsItsHashOverTheActiveCount)
{
    const int id = kr_l3_mod_init(client_cb<1>, kPort);
    // Starts with non-zero fields so the zeros checked below must have been written by the failing
    // call.
    kr_l3_intf_t out{1, 1, 0};
    EXPECT_EQ(kr_l3_get_act_intf(id, kVmMac.data(), &out), 3);
    EXPECT_EQ(out.ltl, 0u);
    EXPECT_EQ(out.ip, 0u);
    ASSERT_EQ(add(id, kIntf, kIntfIp), 0);
    ASSERT_EQ(add(id, kIntf2, kIntfIp2), 0);
    // MACs whose key (two zero bytes, then the MAC, little-endian) hashes even and odd.
    Mac even{}, odd{};
    bool have_even = false, have_odd = false;
    // Looks for one MAC of either parity by varying the last byte, so the test does not depend on
    // particular hash values. If 64 tries do not yield both, the assertion after the loop stops
    // the test before it uses an all-zero MAC.
    for (uint8_t last = 0; last < 64 && !(have_even && have_odd); last++) {
        const Mac m = {0x00, 0x50, 0x56, 0x00, 0x01, last};
        const uint64_t key = (uint64_t)m[0] << 16 | (uint64_t)m[1] << 24 | (uint64_t)m[2] << 32 |
                             (uint64_t)m[3] << 40 | (uint64_t)m[4] << 48 | (uint64_t)m[5] << 56;
        if (kr_hash_value_lfsr(key) % 2 == 0 && !have_even) even = m, have_even = true;
        if (kr_hash_value_lfsr(key) % 2 == 1 && !have_odd) odd = m, have_odd = true;
    }
    ASSERT_TRUE(have_even && have_odd);
    // The slot is the hash modulo the active count. With two interfaces an even hash gives slot 0,
    // kIntf, and an odd one slot 1, kIntf2.
    ASSERT_EQ(kr_l3_get_act_intf(id, even.data(), &out), 0);
    EXPECT_EQ(out.ltl, kIntf);
    EXPECT_EQ(out.ip, kIntfIp);
    ASSERT_EQ(kr_l3_get_act_intf(id, odd.data(), &out), 0);
    EXPECT_EQ(out.ltl, kIntf2);
    EXPECT_EQ(out.ip, kIntfIp2);
    // One interface left: every MAC uses it.
    ASSERT_EQ(del(id, kIntf), 0);
    // With one interface left the modulo is 1 and the slot is 0, which kIntf2 has moved into. The
    // same MAC that used kIntf before now gets kIntf2.
    ASSERT_EQ(kr_l3_get_act_intf(id, even.data(), &out), 0);
    EXPECT_EQ(out.ltl, kIntf2);
    EXPECT_EQ(kr_l3_get_act_intf(9, even.data(), &out), 2);
}

// ---- Stage 19 ------------------------------------------------------------------------------------

class L3Stage : public L3 {
protected:
    void SetUp() override
    {
        L3::SetUp();
        for (uint32_t s = 0; s < KR_MAX_STAGES; s++) kr_sched_deregister_stage(s);
        kr_sched_register_stage(0, "Ingress", stand_in_ingress, nullptr, nullptr);
        kr_sched_register_stage(7, "Layer2", kr_layer2_lookup, nullptr, nullptr);
        ASSERT_EQ(kr_l3_init(), 0);
        kr_sched_register_stage(30, "Send", pass, sink, nullptr);
        kr_sched_control.persist_enabled.store(0);
    }
    void TearDown() override
    {
        // The stages go before the base teardown removes the bridge domain and the clients they
        // refer to.
        for (uint32_t s = 0; s < KR_MAX_STAGES; s++) kr_sched_deregister_stage(s);
        L3::TearDown();
    }
    // One frame from the uplink through the scheduler.
    static void run(const Bytes &f)
    {
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        // The last two arguments are how much of the frame is mapped, ~0u for the whole of it, and
        // the headroom in front.
        kr_platform_pktlist_enqueue(list, vmksim_PktCreate(f.data(), (uint32_t)f.size(), ~0u, 64), nullptr);
        kr_sched_packet_list(kUplink, list, 0, -1);
        // Releases whatever the scheduler left on the list; the next call then frees the list
        // itself. The sink has already freed the packets it received.
        kr_platform_pktlist_free(list);
        vmk_PktListFree(list);
    }
};

TEST_F(L3Stage, StartRegistersStage19AndStopRemovesIt)
{
    EXPECT_STREQ(kr_stages[KR_L3_STAGE].name, "L3 Mod Decap-Rc") << "names are cut to 15 characters";
    EXPECT_EQ(kr_stages[KR_L3_STAGE].func, kr_l3_decap_receive_stage);
    EXPECT_EQ(kr_stages[KR_L3_STAGE].listfunc, nullptr);
    EXPECT_EQ(kr_stages[KR_L3_STAGE].midfunc, nullptr);
    EXPECT_EQ(kr_l3_exit(), 0);
    EXPECT_EQ(kr_stages[KR_L3_STAGE].func, nullptr);
}

TEST_F(L3Stage, ReceivesRegisteredUdpAndIcmpToItsInterfacesOnly)
{
    // No client: the stage is never asked for.
    run(frame(kIntfMac, kPeerMac, 100, 17));
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(g_sunk, (std::vector<uint32_t>{kIntf}));

    // Client 1 has port 30000 and no interface; client 2 has 19999 and the vmknic.
    ASSERT_EQ(kr_l3_mod_init(client_cb<1>, 30000), 1);
    ASSERT_EQ(kr_l3_mod_init(client_cb<2>, kPort), 2);
    // Client 2 alone owns an interface. That separates the two checks: the destination must be
    // some client's interface, and the port or protocol then picks the client. A frame to port
    // 30000 on client 2's interface therefore goes to client 1.
    ASSERT_EQ(add(2, kIntf, kIntfIp), 0);
    struct Case {
        const char *what;
        Bytes f;
        uint32_t client;   // 0: passes untouched
    } cases[] = {
        {"registered port", frame(kIntfMac, kPeerMac, 100, 17, kPort), 2},
        {"unregistered port", frame(kIntfMac, kPeerMac, 100, 17, 20000), 0},
        {"ICMP: the lowest in-use id", frame(kIntfMac, kPeerMac, 98, 1), 1},
        {"other client's port", frame(kIntfMac, kPeerMac, 100, 17, 30000), 1},
        {"not an interface", frame(kVmMac, kPeerMac, 100, 17, kPort), 0},
        {"TCP", frame(kIntfMac, kPeerMac, 100, 6), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_seen();
        run(c.f);
        if (c.client == 0) {
            EXPECT_TRUE(g_seen.empty());
        } else {
            ASSERT_EQ(g_seen.size(), 1u);
            EXPECT_EQ(g_seen[0].client, c.client);
            EXPECT_EQ(g_seen[0].unmatchable, 1) << "marked before the callback";
        }
        // Holds for the received cases as well as the untouched ones: the callback sees the frame
        // in passing and it still travels on to the sink.
        ASSERT_EQ(g_sunk.size(), 1u) << "the stage never drops";
    }
    // Once the client leaves, its port is no longer taken.
    ASSERT_EQ(kr_l3_mod_exit(2), 0);
    reset_seen();
    // Client 1 is still registered on port 30000, so the stage can still be asked for; the frame
    // must pass because neither its interface nor its port belongs to anyone now.
    run(frame(kIntfMac, kPeerMac, 100, 17, kPort));
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(kr_l3_decap_receive_stage(nullptr), 1u);
}

// A datagram the Linux stack sends from a namespace to the client's
// interface: the far end of a veth pair is the uplink's wire, read by an
// AF_PACKET socket, and the frame goes through the pipeline from the uplink.
TEST_F(L3Stage, LinuxDatagramToTheInterfaceReachesTheCallback)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    if (sh("command -v ip") != 0) GTEST_SKIP() << "iproute2 (ip) is not installed";
    // The process id in the names keeps two runs on one machine apart. The names also have to fit
    // the kernel's limit of 15 characters for an interface.
    const std::string id = std::to_string(getpid()), ns = "l3n" + id, near = "l3h" + id;
    ASSERT_EQ(sh("ip netns add " + ns), 0);
    // A failed ASSERT returns from the test at once, so the removal sits in a destructor. It is
    // set up right after the namespace exists, and the results of its commands are ignored because
    // the link may not have been made yet.
    struct Cleanup {
        std::string ns, near;
        int sock = -1;
        ~Cleanup()
        {
            if (sock >= 0) close(sock);
            sh("ip link del " + near);
            sh("ip netns del " + ns);
        }
    } cleanup{ns, near};
    ASSERT_EQ(sh("ip link add " + near + " type veth peer name " + ns), 0);
    ASSERT_EQ(sh("ip link set " + ns + " netns " + ns), 0);
    // Keeps the host end from sending IPv6 discovery traffic of its own. The result is not
    // checked: a kernel without IPv6 has no such setting.
    sh("sysctl -w net.ipv6.conf." + near + ".disable_ipv6=1");
    ASSERT_EQ(sh("ip link set " + near + " up"), 0);
    ASSERT_EQ(sh("ip -n " + ns + " addr add 10.0.0.200/24 dev " + ns), 0);
    ASSERT_EQ(sh("ip -n " + ns + " link set " + ns + " up"), 0);
    // Nothing on this wire answers ARP. Without a fixed neighbour entry the namespace would wait
    // for a reply and the datagram would never leave.
    ASSERT_EQ(sh("ip -n " + ns + " neigh replace 10.0.0.1 lladdr 02:00:00:00:02:08 dev " + ns + " nud permanent"), 0);
    // No protocol until the bind: opened for every protocol, the socket would
    // take every interface's frames until then, and the machine's other
    // traffic would fill its queue before the datagram comes.
    const int sock = socket(AF_PACKET, SOCK_RAW, 0);
    ASSERT_GE(sock, 0);
    cleanup.sock = sock;
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = (int)if_nametoindex(near.c_str());
    ASSERT_GT(sll.sll_ifindex, 0);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&sll), sizeof sll), 0);

    ASSERT_EQ(kr_l3_mod_init(client_cb<1>, kPort), 1);
    ASSERT_EQ(add(1, kIntf, kIntfIp), 0);
    // Uses bash because /dev/udp is a feature of that shell and not a real file. The payload is
    // "hello" and a newline, so the frame is 14 + 20 + 8 + 6 = 48 bytes, below the Ethernet
    // minimum.
    ASSERT_EQ(sh("ip netns exec " + ns + " bash -c 'echo hello > /dev/udp/10.0.0.1/19999'"), 0);
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.empty() && std::chrono::steady_clock::now() < end) {
        pollfd pfd{sock, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0) continue;
        Bytes f(2048);
        const ssize_t n = recv(sock, f.data(), f.size(), 0);
        // 42 bytes are the Ethernet, IPv4 and UDP headers. Anything shorter cannot be the
        // datagram, and the checks below read up to offset 37.
        if (n < 42) continue;
        f.resize((size_t)n);
        // Offset 23 is the IPv4 protocol (14 + 9) and 36 the UDP destination port (14 + 20 + 2),
        // which assumes a header without options. Other traffic on the link is skipped.
        if (kr_get_be16(f.data() + 12) == 0x0800 && f[23] == 17 && kr_get_be16(f.data() + 36) == kPort) got = f;
    }
    ASSERT_FALSE(got.empty()) << "no datagram from the namespace";
    // A short frame reaches a wire padded to the Ethernet minimum; the veth does not pad.
    if (got.size() < 60) got.resize(60, 0);
    run(got);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].client, 1u);
    EXPECT_EQ(g_seen[0].dest_ltl, kIntf);
    EXPECT_EQ(g_seen[0].ip_sa, kPeerIp);
    EXPECT_EQ(g_seen[0].l4_dport, kPort);
}

// ---- Encapsulation -------------------------------------------------------------------------------

std::string output(const std::string &cmd)
{
    // Stays empty if the command cannot be started, so the caller's comparison fails instead of
    // the test crashing.
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
        pclose(p);
    }
    return out;
}

bool have(const char *tool) { return sh(std::string("command -v ") + tool) == 0; }

std::string tshark(const Bytes &frame, const std::string &fields)
{
    // A writable array and not a literal, since mkstemp replaces the X characters in place.
    char path[] = "/tmp/kr_l3_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    // A minimal capture file: a 24-byte file header, a 16-byte record header and the frame. Link
    // type 1 means Ethernet, and the little-endian writes make the file the same on any host.
    uint8_t gh[24] = {};
    kr_put_le32(gh, 0xa1b2c3d4);
    kr_put_le16(gh + 4, 2);
    kr_put_le16(gh + 6, 4);
    kr_put_le32(gh + 16, 65535);
    kr_put_le32(gh + 20, 1);
    uint8_t rh[16] = {};
    // Captured and original length are equal, so tshark sees a complete frame and not a truncated
    // one.
    kr_put_le32(rh + 8, (uint32_t)frame.size());
    kr_put_le32(rh + 12, (uint32_t)frame.size());
    const bool ok = write(fd, gh, sizeof gh) == (ssize_t)sizeof gh && write(fd, rh, sizeof rh) == (ssize_t)sizeof rh &&
                    write(fd, frame.data(), frame.size()) == (ssize_t)frame.size();
    close(fd);
    // Checksum checking is switched on explicitly; ip.checksum.status reports 1, good, just when
    // tshark verifies it.
    std::string cmd = std::string("tshark -r ") + path + " -o ip.check_checksum:TRUE -T fields -E separator=,";
    // Turns the comma list into one -e option per name: "ip.len,udp.length" becomes " -e ip.len -e
    // udp.length". The last name has no comma after it and ends the loop.
    for (size_t at = 0; ok && at <= fields.size();) {
        const size_t comma = fields.find(',', at);
        cmd += " -e " + fields.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    const std::string out = ok ? output(cmd + " 2>/dev/null") : "";
    unlink(path);
    return out;
}

class L3Encap : public L3 {
protected:
    void SetUp() override
    {
        L3::SetUp();
        id_ = (uint32_t)kr_l3_mod_init(client_cb<1>, kPort);
        ASSERT_EQ(add(id_, kIntf, kIntfIp), 0);
    }
    struct Result {
        int rc;
        Bytes out;
        bool replaced;
        // A copy made before the context is freed. Its plain fields can be read afterwards, but
        // its pointers must not be followed.
        kr_packet_ctx_t ctx;
    };
    // A VM frame of 'len' bytes wrapped for the peer on port 19999.
    Result encap(uint32_t len, uint32_t hdr, uint32_t extra = 0, uint32_t dst = kPeerIp, uint16_t headroom = 128,
                 uint16_t vsn = 1)
    {
        // The inner addresses and port 80 differ from the outer ones, so a field taken from the
        // wrong header shows up in the checks.
        const Bytes f = frame(kPeerMac, kVmMac, len, 17, 80, 0x0B000001, 0x0B000002);
        vmk_PktHandle *p = vmksim_PktCreate(f.data(), (uint32_t)f.size(), ~0u, headroom);
        kr_packet_ctx_t *c = ctx_of(p, kVm);
        c->vsn_index = vsn;
        // Passed by address because kr_l3_encap may swap in another packet; p keeps the original
        // for the comparison.
        vmk_PktHandle *h = p;
        Result r;
        r.rc = kr_l3_encap(id_, &h, kPort, dst, c, hdr, extra);
        r.replaced = h != p;
        r.out = bytes_of(h);
        r.ctx = *c;
        if (r.replaced) {
            // The copy is the caller's: the context's list still holds the original.
            EXPECT_EQ(c->platform_pkt, h);
            kr_platform_free_packet(h);
            kr_platform_pktlist_clear(c->pktlist);
        }
        free_ctx(c);
        return r;
    }
    uint32_t id_ = 0;
};

TEST_F(L3Encap, HeadFieldsForAFrameWithAClientHeader)
{
    constexpr uint32_t L = 200, H = 20;
    const Result r = encap(L, H);
    ASSERT_EQ(r.rc, 0);
    EXPECT_FALSE(r.replaced) << "headroom was enough";
    // 14 + 20 + 8 = 42 bytes of head, 20 of room for the client and the 200-byte frame make 262.
    ASSERT_EQ(r.out.size(), 42 + H + L);
    const uint8_t *o = r.out.data();
    EXPECT_EQ(memcmp(o, kNextHop.data(), 6), 0);
    EXPECT_EQ(memcmp(o + 6, kIntfMac.data(), 6), 0);
    EXPECT_EQ(kr_get_be16(o + 12), 0x0800);
    const uint8_t *ip = o + 14;
    EXPECT_EQ(ip[0], 0x45);
    EXPECT_EQ(ip[1], 0);
    // Total length without the Ethernet header: 20 + 8 + 20 + 200 = 248. The UDP length further
    // down is 20 less, 228.
    EXPECT_EQ(kr_get_be16(ip + 2), L + 48);
    // Don't Fragment is set and the fragment offset is 0.
    EXPECT_EQ(kr_get_be16(ip + 6), 0x4000);
    EXPECT_EQ(ip[8], 64);
    EXPECT_EQ(ip[9], 17);
    EXPECT_EQ(kr_get_be32(ip + 12), kIntfIp);
    EXPECT_EQ(kr_get_be32(ip + 16), kPeerIp);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += kr_get_be16(ip + i);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // A one's-complement sum over a header that includes its own checksum folds to 0xFFFF if the
    // checksum is right.
    EXPECT_EQ(sum, 0xFFFFu) << "IPv4 header checksum";
    const uint8_t *udp = ip + 20;
    // The source port varies, so the test pins its range and not a value.
    EXPECT_GE(kr_get_be16(udp), 0xF000);
    EXPECT_EQ(kr_get_be16(udp + 2), kPort);
    EXPECT_EQ(kr_get_be16(udp + 4), L + 28);
    EXPECT_EQ(kr_get_be16(udp + 6), 0);
    EXPECT_EQ(memcmp(o + 42 + H, kPeerMac.data(), 6), 0) << "the frame follows the client's room";
    EXPECT_EQ(r.ctx.dest_ltl, kUplink);
    EXPECT_EQ(r.ctx.encap_mtu, 1500u);
    EXPECT_EQ(r.ctx.encap_ltl, kIntf);
    EXPECT_EQ(r.ctx.encap_vlan, kVlan);
    EXPECT_EQ(r.ctx.lisp_bd, bd_);

    if (!have("tshark")) GTEST_SKIP() << "tshark is not installed";
    EXPECT_EQ(tshark(r.out, "ip.len,udp.length,ip.flags.df,ip.ttl,udp.checksum,ip.checksum.status,ip.src,ip.dst,"
                            "udp.dstport,eth.src,eth.dst"),
              "248,228,1,64,0x0000,1,10.0.0.1,10.0.0.200,19999,02:00:00:00:02:08,00:11:22:33:44:55\n");
}

TEST_F(L3Encap, RefusalsBeforeTheHeadLeaveThePacketUntouched)
{
    const Bytes f = frame(kPeerMac, kVmMac, 200, 17, 80);
    vmk_PktHandle *p = vmksim_PktCreate(f.data(), (uint32_t)f.size(), ~0u, 128);
    kr_packet_ctx_t *c = ctx_of(p, kVm);
    c->vsn_index = 1;
    vmk_PktHandle *h = p;
    dp_test::log_clear();
    // The cases run on one packet and one context, so a refusal that altered either would also
    // upset the ones after it. The log prints the address in hex without a leading zero.
    EXPECT_EQ(kr_l3_encap(id_, &h, kPort, kLostIp, c, 20, 0), 5);
    EXPECT_TRUE(logged("L3MODULE_INTERNAL_ERR kr_l3_encap: ARP resolve miss: vlan 100 dst a0000c9"));
    EXPECT_EQ(kr_l3_encap(id_, &h, kPort, kPeerIp, nullptr, 20, 0), 2);
    EXPECT_EQ(kr_l3_encap(7, &h, kPort, kPeerIp, c, 20, 0), 3) << "an id not registered";
    // An interface port without a VLAN cannot be used. The value goes back right after, since the
    // entry is shared by the whole fixture.
    kr_get_ltl_port_entry(kIntf)->native_vlan = 0;
    EXPECT_EQ(kr_l3_encap(id_, &h, kPort, kPeerIp, c, 20, 0), 4);
    kr_get_ltl_port_entry(kIntf)->native_vlan = kVlan;
    EXPECT_EQ(h, p);
    EXPECT_EQ(bytes_of(h), f);
    free_ctx(c);
}

TEST_F(L3Encap, MtuAndServiceNodeLengthRules)
{
    struct Case {
        const char *what;
        uint32_t uplink_mtu;
        uint16_t frag;     // the node's layer-3 fragmentation setting
        uint32_t len, extra;
        uint16_t vsn;
        int want;
    } cases[] = {
        {"fits", 1500, 0, 1400, 0, 1, 0},
        {"28 + H + X + L = MTU", 1500, 0, 1400, 52, 1, 0},
        {"one byte over", 1500, 0, 1400, 53, 1, 13},
        {"fragmentation on skips the check", 1500, 1, 2000, 0, 1, 0},
        {"MTU 1 counts as 9000", 1, 0, 8900, 52, 1, 0},
        {"MTU 1: over 9000", 1, 0, 8900, 53, 1, 13},
        {"node 0 is never configured", 1500, 0, 100, 0, 0, -1},
        {"node 2 not configured", 1500, 0, 100, 0, 2, -1},
        {"node index 256", 1500, 0, 100, 0, 256, -1},
    };
    // The head's 28 bytes of IPv4 and UDP count against the MTU, the 14 of Ethernet do not. With H
    // = 20: 28 + 20 + 52 + 1400 = 1500 fits and one byte more gives 13. For the unset MTU, 28 + 20
    // + 52 + 8900 = 9000 is the last that fits.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uplink_->mtu = c.uplink_mtu;
        kr_vns_sdp_vsn_table->vsn[1].l3_frag_check = c.frag;
        EXPECT_EQ(encap(c.len, 20, c.extra, kPeerIp, 128, c.vsn).rc, c.want);
    }
    kr_vns_sdp_vsn_table->vsn[1].l3_frag_check = 0;

    // A flood destination whose members are all virtual ports has no MTU.
    kr_packet_ctx_t ctx{};
    ctx.encap_vlan = kVlan;
    uint32_t mtu = 0;
    kr_pixm_add_list_entry(KR_BD_FLOOD_LTL(bd_), kVm);
    kr_pixm_add_list_entry(KR_BD_FLOOD_LTL(bd_), kVm2);
    dp_test::log_clear();
    // Both members are virtual, so the walk over the list finds no usable MTU. Adding the uplink
    // below turns the same call into a success.
    EXPECT_EQ(kr_l3_getmtu(&ctx, KR_BD_FLOOD_LTL(bd_), &mtu), 8);
    EXPECT_TRUE(logged("L3MODULE_INTERNAL_ERR kr_l3_getmtu: Coudn't find any port with valid mtu for ltl"));
    uplink_->mtu = 1500;
    kr_pixm_add_list_entry(KR_BD_FLOOD_LTL(bd_), kUplink);
    EXPECT_EQ(kr_l3_getmtu(&ctx, KR_BD_FLOOD_LTL(bd_), &mtu), 0);
    EXPECT_EQ(mtu, 1500u) << "the uplink member";
    EXPECT_EQ(kr_l3_getmtu(&ctx, KR_BD_FLOOD_LTL(bd_ + 1), &mtu), 8) << "no member list";
    EXPECT_EQ(kr_l3_getmtu_ucast_port(&ctx, KR_BD_FLOOD_LTL(bd_), &mtu), 8);
    EXPECT_EQ(kr_l3_getmtu_ucast_port(&ctx, 9605, &mtu), 4);
    EXPECT_EQ(kr_l3_getmtu_ucast_port(&ctx, 300, &mtu), 4) << "no port entry";
    // From here one condition is broken at a time and mended before the next, so each code can be
    // tied to its cause: 10 for a port that is down, 11 for a VLAN it lacks, 12 for a blocked one.
    uplink_->cp_info.port_state = KR_PORT_STATE_DOWN;
    EXPECT_EQ(kr_l3_getmtu_ucast_port(&ctx, kUplink, &mtu), 10);
    uplink_->cp_info.port_state = KR_PORT_STATE_UP;
    ctx.encap_vlan = 200;
    EXPECT_EQ(kr_l3_getmtu_ucast_port(&ctx, kUplink, &mtu), 11) << "a VLAN it does not carry";
    uplink_->cp_info.cbl_state = uplink_->cbl_state = 0;
    ctx.encap_vlan = kVlan;
    EXPECT_EQ(kr_l3_getmtu_ucast_port(&ctx, kUplink, &mtu), 12) << "blocked on its VLAN";
    uplink_->cp_info.cbl_state = uplink_->cbl_state = 1;
}

TEST_F(L3Encap, ChannelMtuIsItsFirstMemberUpAndForwarding)
{
    constexpr uint32_t kChannel = 561, kMember2 = 30;
    uint8_t t[4];
    kr_put_le32(t, KR_PORT_TYPE_CHAN);
    ASSERT_EQ(kr_create_port(kChannel, t), 0);
    // MTU 1, so when this member is chosen the answer is the default and cannot be mistaken for
    // the uplink's 1500.
    port(kMember2, kVlan, 1);
    uint8_t idx[4];
    kr_put_le32(idx, 0);
    ASSERT_EQ(kr_set_port_pc_entry_index(kChannel, idx), 0);
    uint8_t m[KR_CHANNEL_MEMBERS_SIZE] = {};
    kr_put_le32(m + KR_CHANNEL_MEMBERS_NUM_PORTS_OFF, 2);
    kr_put_le32(m + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF, kUplink);
    kr_put_le32(m + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 4, kMember2);
    ASSERT_EQ(kr_set_channel_members(0, m), 0);
    kr_portchannel_table[0].num_ports[0] = 2;
    kr_packet_ctx_t ctx{};
    ctx.encap_vlan = kVlan;
    uint32_t mtu = 0;
    ASSERT_EQ(kr_l3_getmtu_ucast_port(&ctx, kChannel, &mtu), 0);
    EXPECT_EQ(mtu, 1500u) << "the first member";
    // Taking down the first member must move the choice to the second, not fail the channel; error
    // 9 comes once both are down.
    uplink_->cp_info.port_state = KR_PORT_STATE_DOWN;
    ASSERT_EQ(kr_l3_getmtu_ucast_port(&ctx, kChannel, &mtu), 0);
    EXPECT_EQ(mtu, KR_L3_DEFAULT_MTU) << "the member that is up, its MTU not set";
    kr_get_ltl_port_entry(kMember2)->cp_info.port_state = KR_PORT_STATE_DOWN;
    EXPECT_EQ(kr_l3_getmtu_ucast_port(&ctx, kChannel, &mtu), 9) << "no member up";
    uplink_->cp_info.port_state = KR_PORT_STATE_UP;
    kr_destroy_port(kChannel, nullptr);
}

TEST_F(L3Encap, ShortHeadroomOrMappingReplacesThePacket)
{
    const uint64_t before = vmksim_PktLiveCount();
    // Ten bytes of headroom cannot take the 62 bytes of head and client room, so the result has to
    // be a new packet of 62 + 300 = 362 bytes.
    const Result r = encap(300, 20, 0, kPeerIp, 10);
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(r.replaced);
    ASSERT_EQ(r.out.size(), 362u);
    EXPECT_EQ(kr_get_be16(r.out.data() + 16), 348);
    EXPECT_EQ(memcmp(r.out.data() + 62, kPeerMac.data(), 6), 0);
    EXPECT_EQ(vmksim_PktLiveCount(), before);

    // Mapped short of the frame's network header behind the head: a clone
    // maps the head and the frame up to there.
    const Bytes f = frame(kPeerMac, kVmMac, 300, 17, 80);
    // The opposite shortage: 128 bytes of headroom are plenty, but just 10 bytes of the frame are
    // mapped.
    vmk_PktHandle *p = vmksim_PktCreate(f.data(), (uint32_t)f.size(), 10, 128);
    kr_packet_ctx_t *c = ctx_of(p, kVm);
    // Ten mapped bytes end inside the source MAC, which spans bytes 6 to 11, and before the IP
    // header. Both the MAC and the layer-3 offset are therefore given by hand.
    memcpy(c->smac, kVmMac.data(), 6);
    c->l3_offset = 14;
    c->vsn_index = 1;
    vmk_PktHandle *h = p;
    EXPECT_EQ(kr_l3_encap(id_, &h, kPort, kPeerIp, c, 20, 0), 0);
    EXPECT_NE(h, p);
    // 62 bytes in front plus the frame's 14-byte Ethernet header must be directly addressable, 76
    // in total.
    EXPECT_GE(kr_platform_packet_mapped_length(h), 62u + 14u);
    const Bytes out = bytes_of(h);
    EXPECT_EQ(kr_get_be16(out.data() + 38), 328);
    // The entire inner frame is compared, so the part that was never mapped must have been carried
    // over too.
    EXPECT_TRUE(std::equal(f.begin(), f.end(), out.begin() + 62));
    kr_platform_free_packet(h);
    kr_platform_pktlist_clear(c->pktlist);
    free_ctx(c);
}

TEST_F(L3Encap, ControlHeadOfTheFirstInterface)
{
    ASSERT_EQ(add(id_, kIntf2, kIntfIp2), 0);
    uint8_t buf[42];
    // A non-zero fill, so the zero UDP checksum expected below must have been written and is not a
    // leftover.
    memset(buf, 0xEE, sizeof buf);
    uint16_t vlan = 0;
    uint32_t ltl = 0;
    // The two lengths, 30 and 12, are added: 42 bytes behind the head give a total length of 70
    // and a UDP length of 50. Nothing is sent; the call fills the buffer and reports the VLAN and
    // LTL to use.
    ASSERT_EQ(kr_l3_inject_pkt_encap(id_, buf, kPort, kPeerIp, 30, 12, &vlan, &ltl), 0);
    EXPECT_EQ(vlan, kVlan);
    EXPECT_EQ(ltl, kIntf);
    EXPECT_EQ(memcmp(buf, kNextHop.data(), 6), 0);
    EXPECT_EQ(kr_get_be16(buf + 16), 28 + 42);
    EXPECT_EQ(kr_get_be32(buf + 26), kIntfIp);
    // Source and destination port are the same here, unlike kr_l3_encap, whose source port is
    // 0xF000 or higher.
    EXPECT_EQ(kr_get_be16(buf + 34), kPort);
    EXPECT_EQ(kr_get_be16(buf + 36), kPort);
    EXPECT_EQ(kr_get_be16(buf + 38), 8 + 42);
    EXPECT_EQ(kr_get_be16(buf + 40), 0);
    EXPECT_EQ(kr_l3_inject_pkt_encap(id_, buf, kPort, kLostIp, 30, 12, &vlan, &ltl), 5);
    ASSERT_EQ(del(id_, kIntf), 0);
    ASSERT_EQ(del(id_, kIntf2), 0);
    // With both interfaces deleted there is no first one to send from, even though the client is
    // still registered.
    EXPECT_EQ(kr_l3_inject_pkt_encap(id_, buf, kPort, kPeerIp, 30, 12, &vlan, &ltl), -4);
}

}  // namespace
