// The port egress stage on the real port, VLAN and bridge-domain tables:
// destination checks, output port choice, admission, tagging, padding and
// the drop ending; the private-VLAN rules and the runt padding on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "unit/frame_in/frame_env.h"
#include "kr_bytes.h"
#include "unit/dp_capture.h"
#include "krdatapath.h"
#include "krporttable.h"
#include "krpc_loadbal.h"
#include "krpktlog.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krbmp_template.h"
#include "krdebug.h"
#include "krinband.h"
#include "krl2table.h"
#include "kregress_neighbours.h"
#include "krport_egress.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

using namespace frame_test;

namespace {

constexpr uint32_t kSrc = 50;       // the sending virtual machine, access VLAN 10
constexpr uint32_t kAccess = 60;    // a virtual port
constexpr uint32_t kVtrunk = 61;    // a virtual trunk without a forwarding set
constexpr uint32_t kTrunk = 20;     // an uplink trunk, native VLAN 1
constexpr uint32_t kMember1 = 21;
constexpr uint32_t kMember2 = 22;
constexpr uint32_t kMember3 = 23;
constexpr uint32_t kPc = 561;       // port channel index 0
constexpr uint32_t kPcOther = 562;
// VLAN 200 is the primary and 201 and 202 are its secondaries. The cases use 203 as a VLAN that is
// associated with none of them.
constexpr uint16_t kPrimary = 200;
constexpr uint16_t kIsolated = 201;
constexpr uint16_t kCommunity = 202;

int g_device;   // stands for a host port handle

// How a frame is expected to leave the stage. A software tag shows in the packet's metadata and
// makes the context unmatchable; a hardware tag sets only the context's hw_tag and leaves the
// metadata tag at 0 for the moment.
enum Verdict { kDrop, kUntagged, kSwTag, kHwTag };

// A segment bridge domain for 'swbd'; its hwbd, 0 on failure.
uint32_t segment_bd(uint32_t swbd, uint32_t segment_id)
{
    // The record is filled as the agent's, the same creator that clear() names when it destroys
    // the domain. The create call writes the chosen hardware number back into the record.
    kr_bd_info_t r{};
    r.vdc = 1;
    r.swbd = swbd;
    r.segment_id = segment_id;
    r.bd_type = KR_BD_TYPE_SEGMENT;
    if (kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) != 0) return 0;
    return r.hwbd;
}

// The tag from the packet's metadata, not from the frame's bytes. It starts at 0, so a result of 0
// reads as untagged. Priority 5 in VLAN 100 reads as 5 << 13 | 100, which is 40960 + 100 = 41060.
uint16_t meta_tag(vmk_PktHandle *pkt)
{
    uint16_t tag = 0;
    kr_platform_get_hw_vlan_tag(pkt, &tag, nullptr, nullptr);
    return tag;
}

// The data-path log, to see why a case failed.
void print_log()
{
    for (const std::string &line : log_lines()) printf("log: %s\n", line.c_str());
}

// Contexts taken from the pool and not yet given back. Comparing the number before and after a
// call finds a leaked context, which the count of live packets alone would not show.
uint32_t pool_in_use() { return kr_packet_pool->total_objects - kr_packet_pool->avail_objects; }

// A port's list transmit function: keeps the tags of what it is given and
// sends it all.
std::vector<uint16_t> g_sent_tags;
uint32_t keep_list(uint32_t, void *, vmk_PktList list)
{
    // A transmit function takes over the packets it is given. Each one is freed once its tag is
    // noted, or the live count in TearDown would report a leak.
    while (vmk_PktHandle *pkt = kr_platform_pktlist_dequeue(list, nullptr)) {
        g_sent_tags.push_back(meta_tag(pkt));
        kr_platform_free_packet(pkt);
    }
    return 0;
}

std::vector<uint8_t> frame_bytes(vmk_PktHandle *pkt)
{
    // Sized by the packet's full length and read with the copy that also reaches unmapped bytes,
    // so a frame with only its first 20 bytes mapped is still compared whole.
    std::vector<uint8_t> out(kr_platform_packet_length(pkt));
    EXPECT_EQ(kr_platform_copy_unmapped(pkt, (uint32_t)out.size(), 0, out.data()), 0);
    return out;
}

// The same, keeping the frames.
std::vector<std::vector<uint8_t>> g_sent_frames;
uint32_t keep_frames(uint32_t, void *, vmk_PktList list)
{
    // The bytes are copied out before the packet is freed, so the tests can compare them after the
    // scheduler has returned.
    while (vmk_PktHandle *pkt = kr_platform_pktlist_dequeue(list, nullptr)) {
        g_sent_frames.push_back(frame_bytes(pkt));
        kr_platform_free_packet(pkt);
    }
    return 0;
}

// The common ground of the stage tests. SetUp leaves one source port; port() and trunk() add
// others and note them in made_, and tests note their bridge domains in bds_. clear() takes all of
// that down again, so a table test can call clear() and fresh() between rows and start each from
// the same state. TearDown then compares the live packets with the count taken in SetUp.
class PortEgress : public ::testing::Test {
public:
    void SetUp() override
    {
        saved_debug_ = kr_debug_print_krport;
        // Many cases count log lines, so all port debug output is switched on here; the old value
        // goes back in TearDown.
        kr_debug_print_krport = KR_DEBUG_ALL;
        live_ = vmksim_PktLiveCount();
        bmp4096_init(&secondaries_);
        bmp4096_set_bit(&secondaries_, kIsolated);
        bmp4096_set_bit(&secondaries_, kCommunity);
        fresh();
    }
    void TearDown() override
    {
        // clear() comes first so that what it still releases is gone before the packets are
        // counted. The log is printed last, so a leak also brings it out.
        clear();
        kr_debug_print_krport = saved_debug_;
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
        if (HasFailure()) print_log();
    }
    // Counters and log emptied; only the source port exists.
    void fresh()
    {
        kr_sched_stats_clear();
        log_clear();
        port(kSrc, KR_PORT_MODE_ACCESS, 10);
    }
    void clear()
    {
        // These switches are globals and would otherwise outlast the test that set them and drop
        // or mark the next one's frames.
        kr_drop_egress = kr_print_drop = kr_print_drop_ltl = kr_print_drop_vlan = 0;
        for (uint32_t ltl : made_) {
            kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
            // A port that is no longer in use is skipped, so a test may destroy one of its ports
            // itself.
            if (e == nullptr || !e->valid) continue;
            // The device pointer leads to g_device and the bitmap pointer to secondaries_, which
            // dies with the fixture object. Both are taken out of the entry before the port is
            // destroyed, and the private-VLAN type goes with the bitmap it needs.
            e->platform_device = nullptr;
            e->pvlan_type = 0;
            e->pvlan_bmp = nullptr;
            e->vlan_vxlan_flag = 0;
            e->pc_entry_index = KR_PC_INDEX_NONE;
            // Only an LTL with an uplink row can have a per-VLAN forwarding set. kVtrunk, for one,
            // has none to free.
            if (kr_uplink_row(ltl) != nullptr) kr_free_trunk_cbl_state(ltl);
            kr_destroy_port(ltl, nullptr);
        }
        made_.clear();
        // Row 0 is the one behind kPc. The port channel fixture also uses row 1 and resets that
        // itself.
        kr_pc_table_entry_init(0);
        for (uint32_t hwbd : bds_) {
            uint32_t destroyer = KR_BD_CREATOR_AGENT;
            kr_bd_destroy(hwbd, &destroyer, 0);
        }
        bds_.clear();
        // A failure that was armed but never met must not hit an allocation in the next test.
        vmksim_FailClear();
        memset(kr_inb_mux_tbl, 0, sizeof kr_inb_mux_tbl);
    }
    // A port with a host device, forwarding in its access VLAN.
    kr_port_entry_t *port(uint32_t ltl, uint8_t mode, uint16_t native)
    {
        // The port starts out able to send: it has a device and its state is forwarding. A test
        // that wants a drop has to take one of these away.
        kr_port_entry_t *e = make_port(ltl, mode, native);
        made_.push_back(ltl);
        e->platform_device = &g_device;
        e->cbl_state = KR_CBL_FWD;
        return e;
    }
    kr_port_entry_t *trunk(uint32_t ltl, std::initializer_list<uint16_t> fwd)
    {
        // The trunk's native VLAN is 1, but being native does not make it forward: only the VLANs
        // in the list do. With {100}, a frame in VLAN 300 is refused, and an empty list blocks
        // them all.
        kr_port_entry_t *e = port(ltl, KR_PORT_MODE_TRUNK, 1);
        for (uint16_t v : fwd) kr_set_trunk_cbl_state(ltl, v, KR_CBL_FWD);
        return e;
    }
    // A context for the frame of fixture 'name' from 'src' to 'dest' in 'vlan'.
    kr_packet_ctx_t *frame(const char *name, uint32_t src, uint32_t dest, uint16_t vlan, uint32_t mapped = ~0u)
    {
        // The -1 asks for a packet without a metadata tag, and 'mapped' limits how many of its
        // bytes are mapped. The caller owns the context and ends it with drop_ctx, unless it hands
        // it to kr_port_egress and gets 0 back.
        std::vector<uint8_t> bytes = pcap_frame(name);
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(bytes, -1, mapped), src);
        EXPECT_NE(ctx, nullptr);
        memcpy(ctx->dmac, bytes.data(), 6);
        memcpy(ctx->smac, bytes.data() + 6, 6);
        ctx->dest_ltl = dest;
        ctx->vlan = vlan;
        // A priority other than 0 shows whether a tag carries it: every expected software tag has
        // 5 << 13, or 40960, added to its VLAN.
        ctx->cos = 5;
        return ctx;
    }
    // The frame of fixture 'name' as the supervisor floods it in 'vlan'
    // through the in-band port: wrapped, from the primary supervisor.
    kr_packet_ctx_t *from_supervisor(const char *name, uint32_t dest, uint16_t vlan)
    {
        const uint8_t sup[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        const uint8_t inb[6] = {0x02, 0xc4, 0x19, 0x00, 0x00, 0x01};
        memcpy(kr_inb_mux_tbl[0].mac, sup, 6);
        kr_inb_mux_tbl[0].valid = 1;
        // The in-band port is made on the first call in a test; a later call finds it valid and
        // leaves it alone, so it is noted in made_ once.
        if (kr_get_valid_port_entry(KR_LTL_INBAND) == nullptr) memcpy(port(KR_LTL_INBAND, 0, 1)->mac, inb, 6);
        std::vector<uint8_t> inner = pcap_frame(name);
        // The carried frame is placed behind KR_DBUS_ENCAP_LEN zero bytes, the room in which the
        // wrapping is then written.
        std::vector<uint8_t> bytes(KR_DBUS_ENCAP_LEN + inner.size(), 0);
        std::copy(inner.begin(), inner.end(), bytes.begin() + KR_DBUS_ENCAP_LEN);
        EXPECT_EQ(kr_dbus_injected_encap(bytes.data(), (uint32_t)bytes.size(), KR_LTL_INBAND, kSrc, vlan, 1), 1);
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(bytes), 11);
        EXPECT_NE(ctx, nullptr);
        // These are the MACs of the wrapping, not those of the carried frame, since the context
        // describes the packet as it stands before it is unwrapped.
        memcpy(ctx->dmac, bytes.data(), 6);
        memcpy(ctx->smac, bytes.data() + 6, 6);
        // The context's VLAN is not set here. 'vlan' went into the wrapping only, so a test that
        // later finds it in the context knows that it came from there.
        ctx->dest_ltl = dest;
        return ctx;
    }
    // The port must exist: the entry is used without a null check, so this is not for a
    // destination such as LTL 70 that is not in use.
    uint64_t drops(uint32_t ltl) { return kr_get_ltl_port_entry(ltl)->tx_drops; }
    // Naming the parameter's type with 'struct' declares Dest in the enclosing namespace, so the
    // method can be declared here, ahead of the struct's own definition.
    uint32_t build(const struct Dest &d);

    uint32_t saved_debug_ = 0;
    uint64_t live_ = 0;
    std::vector<uint32_t> made_;
    std::vector<uint32_t> bds_;
    bmp4096_t secondaries_{};
};

// ---- Destinations: tagged, untagged or dropped ----------------------------------------------

// A destination port: an uplink trunk forwards VLANs 1 and 100; 'mapping' -1
// means no VLAN-to-segment mappings, else the VLAN the port maps segment 7000
// (software bridge domain 300) to.
struct Dest {
    uint32_t ltl;
    uint8_t mode;
    uint16_t native;
    uint8_t tag_native;
    uint8_t hw_tag;
    uint8_t cbl_state;
    bool device;
    uint32_t pvlan_type;
    uint16_t secondary;
    // Three cases meet in this field: -1 builds no map, 30 builds a map with one entry, and 0
    // builds an empty map, in which the lookup finds nothing and the frame is dropped.
    int64_t mapping;
};
constexpr uint8_t kT = KR_PORT_MODE_TRUNK, kA = KR_PORT_MODE_ACCESS;
constexpr Dest kTrunkDest{kTrunk, kT, 1, 0, 0, 1, true, 0, 0, -1};
constexpr Dest kTrunkTagNative{kTrunk, kT, 1, 1, 0, 1, true, 0, 0, -1};
constexpr Dest kTrunkHw{kTrunk, kT, 1, 0, 1, 1, true, 0, 0, -1};
// kVtrunk has no uplink row, so build() makes it with port() and it never gets a per-VLAN set. The
// stage has to refuse it for that, although its own state says forwarding.
constexpr Dest kTrunkNoSet{kVtrunk, kT, 1, 0, 0, 1, true, 0, 0, -1};
constexpr Dest kAccessDest{kAccess, kA, 10, 0, 0, 1, true, 0, 0, -1};
constexpr Dest kAccessBlocking{kAccess, kA, 10, 0, 0, 0, true, 0, 0, -1};
constexpr Dest kAccessNoDevice{kAccess, kA, 10, 0, 0, 1, false, 0, 0, -1};
constexpr Dest kMapped30{kAccess, kA, 10, 0, 0, 1, true, 0, 0, 30};
// The native VLAN is 30 here, the same as the mapped one. The frame leaves untagged, which shows
// that the native check looks at the VLAN after the mapping.
constexpr Dest kMapped30Native{kAccess, kA, 30, 0, 0, 1, true, 0, 0, 30};
constexpr Dest kMappedNone{kAccess, kA, 10, 0, 0, 1, true, 0, 0, 0};
constexpr Dest kIsolatedDest{kAccess, kA, kPrimary, 0, 0, 1, true, KR_PVLAN_TYPE_ISOLATED, kIsolated, -1};
constexpr Dest kCommunityDest{kAccess, kA, kPrimary, 0, 0, 1, true, KR_PVLAN_TYPE_COMMUNITY, kCommunity, -1};
constexpr Dest kPromiscuousDest{kAccess, kA, kPrimary, 0, 0, 1, true, KR_PVLAN_TYPE_PROMISCUOUS, 0, -1};

uint32_t PortEgress::build(const Dest &d)
{
    // An uplink trunk gets its set for VLANs 1 and 100 through trunk(); any other port is made
    // plain. trunk() fixes the native VLAN at 1, so the value from the row is written again below.
    kr_port_entry_t *e = d.mode == KR_PORT_MODE_TRUNK && kr_uplink_row(d.ltl) != nullptr ? trunk(d.ltl, {1, 100})
                                                                                        : port(d.ltl, d.mode, d.native);
    e->native_vlan = d.native;
    e->tag_native = d.tag_native;
    e->hw_vlan_tx_cap = d.hw_tag;
    e->cbl_state = d.cbl_state;
    if (!d.device) e->platform_device = nullptr;
    e->pvlan_type = d.pvlan_type;
    e->pvlan_primary = kPrimary;
    e->pvlan_secondary = d.secondary;
    // Only a promiscuous port consults the list of secondaries, so the other types are left
    // without one.
    if (d.pvlan_type == KR_PVLAN_TYPE_PROMISCUOUS) e->pvlan_bmp = reinterpret_cast<bitset_t *>(&secondaries_);
    if (d.mapping >= 0) {
        // The mapping is followed in two steps: segment 7000 leads to software domain 300 through
        // this bridge domain, and the port's own map leads from 300 to VLAN 30. The domain is
        // noted in bds_ so that clear() destroys it.
        uint32_t hwbd = segment_bd(300, 7000);
        EXPECT_NE(hwbd, 0u);
        bds_.push_back(hwbd);
        // The port's reverse map: software domain 300 leaves on the mapped VLAN.
        e->b2d_table = kr_int32hash_tbl_create(kr_datapath_heap, KR_SEGMAP_B2D_BUCKETS, nullptr, 4, nullptr);
        if (d.mapping > 0) kr_port_vxlan_vlan_mapping_entry_insert(e->b2d_table, (uint32_t)d.mapping, 300);
        e->vlan_vxlan_flag = 1;
    }
    return d.ltl;
}

struct DestCase {
    const char *name;
    Dest dest;
    uint16_t vlan;
    Verdict verdict;
    // Checked only for frames that are sent; in the rows that drop, the 0 has no meaning.
    uint16_t out_vlan;
    const char *message;   // a line the drop logs, or null
};

// Each row builds one destination, sends it the same frame and reads the outcome from the context.
// A drop shows as destination 0 and one more drop on the port; a frame that is sent keeps its
// destination and is checked for its VLAN and for the place of its tag.
TEST_F(PortEgress, DestinationTable)
{
    const DestCase cases[] = {
        {"trunk native VLAN leaves untagged", kTrunkDest, 1, kUntagged, 1, nullptr},
        {"trunk tagging its native VLAN", kTrunkTagNative, 1, kSwTag, 1, nullptr},
        {"trunk non-native VLAN, software tag", kTrunkDest, 100, kSwTag, 100, nullptr},
        {"trunk non-native VLAN, hardware tag", kTrunkHw, 100, kHwTag, 100, nullptr},
        {"trunk VLAN not forwarding", kTrunkDest, 300, kDrop, 0, "Dropping src 50 dst 20 due to CBL state not FWD"},
        {"trunk without a forwarding set", kTrunkNoSet, 100, kDrop, 0, "CBL state is NULL ltl 50"},
        {"access port", kAccessDest, 10, kUntagged, 10, nullptr},
        {"access port blocking", kAccessBlocking, 10, kDrop, 0, "Egress drop 9"},
        {"output port without host device", kAccessNoDevice, 10, kDrop, 0, "Egress drop 6"},
        {"mapped access port tags the mapped VLAN", kMapped30, 0, kSwTag, 30, nullptr},
        {"mapped access port, mapped VLAN is native", kMapped30Native, 0, kUntagged, 30, nullptr},
        {"mapped access port without a mapping", kMappedNone, 0, kDrop, 0, nullptr},
        {"isolated port, primary VLAN", kIsolatedDest, kPrimary, kUntagged, kPrimary, nullptr},
        {"isolated port, community VLAN", kIsolatedDest, kCommunity, kDrop, 0,
         "egress PVLAN ISOLATED dropped: pvlan 4 200 201 vlan 202 dst_ltl 60 src_ltl 50"},
        {"community port, own VLAN", kCommunityDest, kCommunity, kUntagged, kCommunity, nullptr},
        {"community port, other community", kCommunityDest, 203, kDrop, 0,
         "egress PVLAN COMMUNITY dropped: pvlan 5 200 202 vlan 203 dst_ltl 60 src_ltl 50"},
        {"promiscuous port, secondary leaves in primary", kPromiscuousDest, kIsolated, kUntagged, kPrimary, nullptr},
        {"promiscuous port, unassociated VLAN", kPromiscuousDest, 203, kDrop, 0,
         "egress PVLAN PRIMARY dropped: pvlan 3 200 0 vlan 203 dst_ltl 60 src_ltl 50"},
    };
    for (const DestCase &c : cases) {
        SCOPED_TRACE(c.name);
        // clear() must come before fresh(): the source port from SetUp or from the row before is
        // still there, and fresh() makes it anew.
        clear();
        fresh();
        uint32_t dest = build(c.dest);
        kr_packet_ctx_t *ctx = frame("egress_ucast", kSrc, dest, c.vlan);
        // Only the mapped destinations use the segment. Their rows give VLAN 0, so a VLAN 30 in
        // the result can come from nowhere but the mapping.
        ctx->segment_id = 7000;
        std::vector<uint8_t> before = frame_bytes(ctx->platform_pkt);
        uint64_t drops_before = drops(dest);

        // The stage returns 0 for a frame to be sent and for a dropped one alike, so the verdict
        // is read from dest_ltl.
        EXPECT_EQ(kr_port_egress_stage(ctx), 0u);

        if (c.verdict == kDrop) {
            EXPECT_EQ(ctx->dest_ltl, 0u);
            EXPECT_EQ(drops(dest), drops_before + 1);
            if (c.message != nullptr) {
                EXPECT_EQ(log_count(c.message), 1);
            }
            EXPECT_EQ(log_count("EGR DROP SRC 50, dest " + std::to_string(dest)), 1);
        } else {
            EXPECT_EQ(ctx->dest_ltl, dest);
            EXPECT_EQ(drops(dest), drops_before);
            EXPECT_EQ(ctx->vlan, c.out_vlan);
            EXPECT_EQ(ctx->hw_tag, c.verdict == kHwTag ? 1 : 0);
            // For the port mapped to VLAN 30 this is 40960 + 30 = 40990. A hardware tag is
            // expected as 0, because the stage only marks it in hw_tag.
            EXPECT_EQ(meta_tag(ctx->platform_pkt), c.verdict == kSwTag ? (5u << 13 | c.out_vlan) : 0u);
            EXPECT_EQ(ctx->unmatchable, c.verdict == kSwTag ? 1 : 0);
            // No tag is written into the frame itself at this stage, so its bytes must be the same
            // with and without one.
            EXPECT_EQ(frame_bytes(ctx->platform_pkt), before);
        }
        if (HasFailure()) print_log();
        drop_ctx(ctx);
    }
}

// ---- Private-VLAN rules on their own ---------------------------------------------------------------

TEST_F(PortEgress, PrivateVlanRules)
{
    // The table is indexed by the VLAN the frame has: entry 201 holds 200, so a frame in VLAN 201
    // is to leave in VLAN 200.
    uint16_t translation[KR_PVLAN_PROMIS_TABLE_ENTRIES] = {};
    translation[kIsolated] = kPrimary;
    // A copy with the same bits set but a false size. The check is expected to report the size in
    // the host log and still let the frame through in the primary VLAN.
    bmp4096_t bad_size = secondaries_;
    bad_size.size = 256;
    struct Case {
        const char *name;
        uint8_t mode;
        uint32_t type;
        uint16_t secondary;
        bool table;
        bitset_t *bmp;
        uint8_t lisp;
        uint16_t vlan;
        uint32_t pass;
        uint16_t out_vlan;
        // The check can change the port as well as the frame: a promiscuous port without a bitmap
        // refuses the frame and has its type set to 0.
        uint32_t type_after;
    };
    bitset_t *sec = reinterpret_cast<bitset_t *>(&secondaries_);
    const Case cases[] = {
        {"promiscuous trunk translates", KR_PORT_MODE_TRUNK, 3, 0, true, nullptr, 0, kIsolated, 1, kPrimary, 3},
        {"trunk without a table keeps the VLAN", KR_PORT_MODE_TRUNK, 3, 0, false, nullptr, 0, kIsolated, 1, kIsolated,
         3},
        {"overlay trunk skips translation", KR_PORT_MODE_TRUNK, 3, 0, true, nullptr, 1, kIsolated, 1, kIsolated, 3},
        {"isolated, other VLAN on an overlay port", 0, 4, kIsolated, false, nullptr, 1, kCommunity, 1, kCommunity, 4},
        {"community, primary", 0, 5, kCommunity, false, nullptr, 0, kPrimary, 1, kPrimary, 5},
        {"promiscuous, overlay port sends 203 in primary", 0, 3, 0, false, sec, 1, 203, 1, kPrimary, 3},
        {"promiscuous without bitmap: refused, check off", 0, 3, 0, false, nullptr, 0, kIsolated, 0, kIsolated, 0},
        {"promiscuous, bitmap of the wrong size", 0, 3, 0, false, reinterpret_cast<bitset_t *>(&bad_size), 0, kIsolated,
         1, kPrimary, 3},
        {"no private VLAN", 0, 0, 0, false, nullptr, 0, 300, 1, 300, 0},
    };
    kr_port_entry_t *e = port(kAccess, KR_PORT_MODE_ACCESS, 10);
    // One port serves all cases, so each field a case depends on is written again every time, the
    // type above all, as a case may leave it at 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_clear();
        e->port_mode = c.mode;
        e->pvlan_type = c.type;
        e->pvlan_primary = kPrimary;
        e->pvlan_secondary = c.secondary;
        e->pvlan_promis_trunk_table = c.table ? translation : nullptr;
        e->pvlan_bmp = c.bmp;
        e->is_lisp = c.lisp;
        kr_packet_ctx_t *ctx = frame("egress_ucast", kSrc, kAccess, c.vlan);
        // The check takes the address of the context pointer. It is given a copy, so ctx still
        // names the context for the comparisons and for the release.
        kr_packet_ctx_t *ref = ctx;
        // The host log grows through the whole run. The search starts at the length it has now, so
        // an older report of the same text cannot satisfy it.
        size_t host_log = vmksim_LogText("dravik").size();
        EXPECT_EQ(kr_egress_check_pvlan(&ref, e), c.pass);
        EXPECT_EQ(ctx->vlan, c.out_vlan);
        EXPECT_EQ(e->pvlan_type, c.type_after);
        if (c.bmp == reinterpret_cast<bitset_t *>(&bad_size)) {
            EXPECT_NE(vmksim_LogText("dravik").find("b->size == BITBYTES(BITSIZE)", host_log), std::string::npos);
        }
        drop_ctx(ctx);
    }
    // The table is a local array of this test, so the entry must let go of it before the test
    // returns.
    e->pvlan_promis_trunk_table = nullptr;
    e->is_lisp = 0;
}

// ---- The single-packet path's egress step --------------------------------------------------------

TEST_F(PortEgress, SinglePacketStepSendsOrFrees)
{
    // VLAN 100 is the only one that forwards, so the same trunk serves for a frame that is sent
    // and, in VLAN 300, for one that is dropped.
    kr_port_entry_t *t = trunk(kTrunk, {100});
    t->hw_vlan_tx_cap = 1;
    t->transmit_list = keep_list;
    uint32_t in_use = pool_in_use();
    g_sent_tags.clear();

    // With 0 returned the context belongs to the step, sent or dropped, and must not be touched
    // again. The pool count below checks that both calls gave theirs back.
    EXPECT_EQ(kr_port_egress(frame("egress_ucast", kSrc, kTrunk, 100)), 0u);
    // The stage alone leaves a hardware tag in hw_tag, but the packet given to the port has it in
    // its metadata: 5 << 13 | 100 = 41060. The step has carried it over.
    EXPECT_EQ(g_sent_tags, std::vector<uint16_t>{(5 << 13) | 100});
    EXPECT_EQ(t->tx_packets, 1u);
    EXPECT_EQ(kr_port_egress(frame("egress_ucast", kSrc, kTrunk, 300)), 0u);
    EXPECT_EQ(g_sent_tags.size(), 1u);
    EXPECT_EQ(t->tx_drops, 1u);
    EXPECT_EQ(pool_in_use(), in_use);

    kr_packet_ctx_t *ctx = from_supervisor("egress_ucast", KR_LTL_INBAND, 10);
    // The 2 means that the carried frame has to be scheduled again. It was neither sent nor freed,
    // so the caller still owns the context and releases it here.
    EXPECT_EQ(kr_port_egress(ctx), 2u);
    EXPECT_NE(ctx->platform_pkt, nullptr);
    drop_ctx(ctx);
    // clear() does not reset the transmit function, so each test that sets one takes it away
    // itself.
    t->transmit_list = nullptr;
}

// A dropped frame leaves with destination 0: it is freed, never handed to
// LTL 0's transmit function, even when LTL 0 is in use and has one.
TEST_F(PortEgress, SinglePacketDropIsNeverTransmitted)
{
    kr_port_entry_t *t = trunk(kTrunk, {100});
    t->transmit_list = keep_list;
    // Dropped frames carry destination 0, so LTL 0 is made a working port with a transmit
    // function. A frame wrongly sent there would show in g_sent_tags and in this port's
    // tx_packets.
    kr_port_entry_t *zero = port(0, KR_PORT_MODE_ACCESS, 1);
    zero->transmit_list = keep_list;
    struct Case {
        const char *name;
        uint32_t dest;
        uint16_t vlan;
    } cases[] = {
        {"VLAN not forwarding on the trunk", kTrunk, 300},
        {"no destination", 0, 100},
        {"destination not in use", 70, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_sent_tags.clear();
        uint64_t zero_tx = zero->tx_packets;
        EXPECT_EQ(kr_port_egress(frame("egress_ucast", kSrc, c.dest, c.vlan)), 0u);
        EXPECT_TRUE(g_sent_tags.empty());
        EXPECT_EQ(zero->tx_packets, zero_tx);
    }
    t->transmit_list = nullptr;
    zero->transmit_list = nullptr;
}

// The padded packet, not the one it replaced, is what the port is given. (The
// scheduler's parse refuses frames of 55 bytes or less, so the shortest that
// get here are 56 bytes.)
TEST_F(PortEgress, RuntPaddedThroughTheScheduler)
{
    kr_pvlan_table_init(0, nullptr);
    uint32_t hwbd = make_bd(10, 10, 0);
    ASSERT_NE(hwbd, 0u);
    bds_.push_back(hwbd);
    port(kAccess, KR_PORT_MODE_ACCESS, 10);
    // A frame that comes in through the scheduler needs more than the stage does: both ports must
    // also forward in cp_info and be members of the bridge domain. The source records frames too,
    // so one sent back to it would be seen.
    for (uint32_t ltl : {kSrc, kAccess}) {
        kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        e->cp_info.cbl_state = KR_CBL_FWD;
        e->transmit_list = keep_frames;
        // The LTL is given low byte first; 50 and 60 fit into that byte, so the other three stay
        // 0.
        uint8_t rec[4] = {(uint8_t)ltl, 0, 0, 0};
        ASSERT_EQ(kr_add_bd_port(hwbd, rec), 0u);
    }
    std::vector<uint8_t> bytes = pcap_frame("udp_56");
    ASSERT_EQ(bytes.size(), 56u);
    // The first six bytes are the frame's destination MAC. Learning it on kAccess makes the frame
    // go to that one port instead of being flooded.
    ASSERT_EQ(bridge_rtinsert(&ft, bytes.data(), IFBAF_STATIC, kAccess, nullptr, (uint16_t)hwbd), 0);
    g_sent_frames.clear();

    vmk_PktList list = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
    kr_platform_pktlist_enqueue(list, make_pkt(bytes), nullptr);
    kr_sched_packet_list(kSrc, list, 0, -1);
    // The scheduler must take the packets off the list, as only the empty list is freed after
    // this.
    EXPECT_EQ(kr_platform_pktlist_size(list), 0u);
    vmk_PktListFree(list);

    std::vector<uint8_t> want = bytes;
    // The 56 bytes are followed by 4 zero bytes. Comparing the whole vector also shows that the
    // frame was sent exactly once.
    want.resize(60, 0);
    EXPECT_EQ(g_sent_frames, std::vector<std::vector<uint8_t>>{want});
    // The learned address is flushed while the domain still exists; clear() destroys the domain
    // later.
    bridge_rtflush(&ft, 0xFF, (uint16_t)hwbd);
    for (uint32_t ltl : {kSrc, kAccess}) kr_get_ltl_port_entry(ltl)->transmit_list = nullptr;
}

// A runt of the same flow as a larger frame, behind it in one list or in the
// next list (where the larger frame's context persisted), is padded too.
TEST_F(PortEgress, RuntBehindLargerFramesOfItsFlowIsPadded)
{
    kr_pvlan_table_init(0, nullptr);
    uint32_t hwbd = make_bd(10, 10, 0);
    ASSERT_NE(hwbd, 0u);
    bds_.push_back(hwbd);
    port(kAccess, KR_PORT_MODE_ACCESS, 10);
    for (uint32_t ltl : {kSrc, kAccess}) {
        kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        e->cp_info.cbl_state = KR_CBL_FWD;
        e->transmit_list = keep_frames;
        uint8_t rec[4] = {(uint8_t)ltl, 0, 0, 0};
        ASSERT_EQ(kr_add_bd_port(hwbd, rec), 0u);
    }
    const std::vector<uint8_t> large = pcap_frame("udp_64");
    // One entry is enough for all three fixtures, since the runts have the same flow as this
    // larger frame and so the same destination MAC.
    ASSERT_EQ(bridge_rtinsert(&ft, large.data(), IFBAF_STATIC, kAccess, nullptr, (uint16_t)hwbd), 0);
    ASSERT_TRUE(vmksim_ClockUseVirtual(1000000));   // the second list comes well within 1/32 s

    struct Case {
        const char *name;
        std::vector<std::vector<const char *>> lists;
    } cases[] = {
        {"56 bytes in the same list", {{"udp_64", "udp_56"}}},
        {"59 bytes in the same list", {{"udp_64", "udp_59"}}},
        {"56 bytes in the next list", {{"udp_64"}, {"udp_56"}}},
        {"59 bytes in the next list", {{"udp_64", "udp_64"}, {"udp_59", "udp_64"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Contexts persist from one list to the next, which is the very thing under test. Those of
        // the previous case are thrown out here, so the first frame of a case finds none.
        kr_cache_cleanup();
        g_sent_frames.clear();
        std::vector<std::vector<uint8_t>> want;
        for (const std::vector<const char *> &names : c.lists) {
            vmk_PktList list = nullptr;
            ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
            for (const char *name : names) {
                std::vector<uint8_t> bytes = pcap_frame(name);
                kr_platform_pktlist_enqueue(list, make_pkt(bytes), nullptr);
                // A frame of 56 bytes gains 4 zero bytes, one of 59 gains 1, and the one of 64 is
                // expected unchanged.
                if (bytes.size() < 60) bytes.resize(60, 0);
                want.push_back(bytes);
            }
            kr_sched_packet_list(kSrc, list, 0, -1);
            EXPECT_EQ(kr_platform_pktlist_size(list), 0u);
            vmk_PktListFree(list);
            vmksim_ClockAdvance(1000);
        }
        // A runt runs its own stages: a later frame may join an earlier group
        // and leave before it.
        std::sort(want.begin(), want.end());
        std::sort(g_sent_frames.begin(), g_sent_frames.end());
        EXPECT_EQ(g_sent_frames, want);
    }
    kr_cache_cleanup();
    vmksim_ClockUseReal();
    bridge_rtflush(&ft, 0xFF, (uint16_t)hwbd);
    for (uint32_t ltl : {kSrc, kAccess}) kr_get_ltl_port_entry(ltl)->transmit_list = nullptr;
}

// ---- Runt padding ------------------------------------------------------------------------------

TEST_F(PortEgress, RuntPaddedOnAccessNotOnTrunk)
{
    port(kAccess, KR_PORT_MODE_ACCESS, 10);
    trunk(kTrunk, {100});
    std::vector<uint8_t> bytes = pcap_frame("egress_runt42");
    ASSERT_EQ(bytes.size(), 42u);

    // Only 20 bytes of the frame mapped: the copy must still take all 42.
    kr_packet_ctx_t *ctx = frame("egress_runt42", kSrc, kAccess, 10, 20);
    EXPECT_EQ(kr_port_egress_stage(ctx), 0u);
    EXPECT_EQ(ctx->dest_ltl, kAccess);
    // The 42 bytes gain 18 zero bytes. The frame is now a different packet from the one that came
    // in, so its context may no longer be matched by others of its flow.
    EXPECT_EQ(ctx->length, 60u);
    EXPECT_EQ(ctx->unmatchable, 1);
    std::vector<uint8_t> want = bytes;
    want.resize(60, 0);
    EXPECT_EQ(frame_bytes(ctx->platform_pkt), want);
    drop_ctx(ctx);

    // On the trunk the same frame leaves tagged with VLAN 100 and is not padded, so its length
    // stays at 42.
    ctx = frame("egress_runt42", kSrc, kTrunk, 100);
    EXPECT_EQ(kr_port_egress_stage(ctx), 0u);
    EXPECT_EQ(ctx->dest_ltl, kTrunk);
    EXPECT_EQ(ctx->length, 42u);
    EXPECT_EQ(frame_bytes(ctx->platform_pkt), bytes);
    drop_ctx(ctx);
}

TEST_F(PortEgress, RuntPadFailureDropsAndCounts)
{
    port(kAccess, KR_PORT_MODE_ACCESS, 10);
    kr_packet_ctx_t *ctx = frame("egress_runt42", kSrc, kAccess, 10);
    // Armed only after the frame is built, so that the allocation that fails is the one for the
    // padded packet and not one made for the test's own frame.
    vmksim_FailNext("vmk_PktAlloc", VMK_NO_MEMORY);
    EXPECT_EQ(kr_port_egress_stage(ctx), 0u);
    EXPECT_EQ(ctx->dest_ltl, 0u);
    // The short packet is already gone when the stage returns, which leaves a context without a
    // packet. The test therefore ends with kr_free_packet on the context.
    EXPECT_EQ(ctx->platform_pkt, nullptr);
    EXPECT_EQ(drops(kAccess), 1u);
    EXPECT_EQ(log_count("PORT_NO_MEM kr_pad_runt: Couldn't alloc a packet: LTL[50] Vlan[10]"), 1);
    EXPECT_EQ(log_count("Egress drop 8.5. Runt pkt handling."), 1);
    kr_free_packet(ctx);
}

TEST_F(PortEgress, PadRuntKeepsBytesAndMetadata)
{
    struct Case {
        uint32_t len;
    };
    // The two ends of the range: 14 bytes are a bare Ethernet header and gain 46 zero bytes, 59
    // bytes gain just one.
    for (const Case &c : {Case{14}, Case{59}}) {
        SCOPED_TRACE(c.len);
        std::vector<uint8_t> bytes(c.len);
        // Byte i holds i + 1, so none of the original bytes is 0. A byte lost in the copy cannot
        // be mistaken for padding.
        for (uint32_t i = 0; i < c.len; i++) bytes[i] = (uint8_t)(i + 1);
        // The metadata tag 3 << 13 | 77 = 24653 is not part of the frame's bytes, so the padding
        // has to carry it to the new packet separately.
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(bytes, (3 << 13) | 77), kSrc);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(kr_pad_runt(ctx), 0u);
        std::vector<uint8_t> want = bytes;
        want.resize(60, 0);
        EXPECT_EQ(frame_bytes(ctx->platform_pkt), want);
        EXPECT_EQ(ctx->length, 60u);
        EXPECT_EQ(ctx->mapped_len, 60u);
        EXPECT_EQ(meta_tag(ctx->platform_pkt), (3u << 13) | 77);
        drop_ctx(ctx);
    }
    // Without a context the padding reports failure with 1, where 0 means success.
    EXPECT_EQ(kr_pad_runt(nullptr), 1u);
}

// ---- In-frame tags and in-band admission -------------------------------------------------------

TEST_F(PortEgress, NativeVlanWithTagInFrameIsDoubleTagged)
{
    // VLAN 1 is native and forwards here, so neither admission nor a missing set can be the reason
    // for the drop: it is the tag within the frame. The second frame, in the same VLAN but without
    // such a tag, shows that the test for one does not answer yes to both.
    trunk(kTrunk, {1});
    kr_packet_ctx_t *ctx = frame("egress_qtag", kSrc, kTrunk, 1);
    EXPECT_EQ(kr_packet_has_vlan_tag(ctx), 1u);
    EXPECT_EQ(kr_port_egress_stage(ctx), 0u);
    EXPECT_EQ(ctx->dest_ltl, 0u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_IDS_DOUBLE_TAG), 1u);
    EXPECT_EQ(drops(kTrunk), 1u);
    drop_ctx(ctx);

    ctx = frame("egress_ucast", kSrc, kTrunk, 1);
    EXPECT_EQ(kr_packet_has_vlan_tag(ctx), 0u);
    drop_ctx(ctx);
}

// Frames from the in-band port meet admission rules of their own. A BPDU gets through whether or
// not the destination forwards, on a trunk and on an access port, while plain unicast is still
// refused on both.
TEST_F(PortEgress, InbandSourceOnTrunkAndAccess)
{
    port(KR_LTL_INBAND, KR_PORT_MODE_ACCESS, 1);
    // The empty list leaves the trunk with no forwarding VLAN, and the access port is set to
    // blocking, so a frame can be admitted only because of what it is.
    trunk(kTrunk, {});
    port(kAccess, KR_PORT_MODE_ACCESS, 10)->cbl_state = 0;
    struct Case {
        const char *name;
        const char *frame;
        uint32_t dest;
        bool admitted;
        const char *message;
    };
    const Case cases[] = {
        {"BPDU on a blocked trunk VLAN", "egress_bpdu", kTrunk, true, nullptr},
        {"unicast on a blocked trunk VLAN", "egress_ucast", kTrunk, false, "Dropping Inband pkt src 1 dst 20 "},
        {"BPDU to a blocked access port", "egress_bpdu", kAccess, true, nullptr},
        {"unicast to a blocked access port", "egress_ucast", kAccess, false, "Dropping Inband(A) pkt src 1 dst 60 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_clear();
        kr_packet_ctx_t *ctx = frame(c.frame, KR_LTL_INBAND, c.dest, 100);
        EXPECT_EQ(kr_port_egress_stage(ctx), 0u);
        EXPECT_EQ(ctx->dest_ltl, c.admitted ? c.dest : 0u);
        if (c.message != nullptr) {
            EXPECT_EQ(log_count(c.message), 1);
        }
        drop_ctx(ctx);
    }
}

// ---- First half: refused destinations --------------------------------------------------------

TEST_F(PortEgress, RefusedDestinations)
{
    port(kAccess, KR_PORT_MODE_ACCESS, 10);
    trunk(kTrunk, {10});
    trunk(kMember1, {10});
    struct Case {
        const char *name;
        uint32_t src;
        uint32_t dest;
        // Run just before the frame is built, in each of the two passes, because the end of the
        // loop body undoes what it changed.
        std::function<void()> setup;
        const char *message;
        // Whether the destination's own drop counter rises. The refusals found before the port is
        // settled, such as a frame going back to its source, leave it alone; a blocked port or a
        // mirroring destination counts the drop.
        bool counted;
        // KR_STAT_COUNT stands for no counter, so rows that leave this out have none checked.
        kr_sched_stat_t stat = KR_STAT_COUNT;   // a counter the drop raises
        bool needs_mcast = false;               // the refusal is of multicast frames only
    };
    const Case cases[] = {
        {"no destination", kSrc, 0, [] {}, "Egress drop 1", false},
        {"uplink to uplink", kMember1, kTrunk, [] {}, "Egress drop 2", false},
        {"uplink to port channel", kMember1, kPc, [] {}, "Egress drop 2", false},
        {"control-channel port", kSrc, KR_LTL_AIPC, [] {}, "Egress drop 3", false},
        {"back out of the source", kSrc, kSrc, [] {}, "Egress drop 4", false},
        {"multi-destination LTL", kSrc, 600, [] {}, "PORT_NO_PORT_ENTRY port_entry(", false},
        {"port not in use", kSrc, 70, [] {}, "NULL UNIPORT!!!", false},
        {"port blocked", kSrc, kAccess, [] { kr_get_ltl_port_entry(kAccess)->portblock_mask = 4; },
         "kr_port_egress_stage: LTL 60 has portblock enabled. Packet dropped.", true, KR_STAT_PORTBLOCK_UCAST_EGRESS},
        {"mirroring destination", kSrc, kAccess, [] { kr_get_ltl_port_entry(kAccess)->span_dest = 1; },
         "Egress drop 5", true},
        {"unknown source", 70, kAccess, [] {}, "PORT_NO_PORT_ENTRY Port Entry is NULL for 70", true},
        {"sub-group mismatch", kSrc, kAccess,
         [] {
             // The destination is pinned to sub-group 2 and the uplink the frame came in by
             // belongs to sub-group 1. The port is to get its multicast from its own sub-group
             // only.
             kr_get_ltl_port_entry(kAccess)->pinned_sub_grp_id = 2;
             kr_get_ltl_port_entry(kMember1)->sub_grp_id = 1;
         },
         "SubGrpId mismatch (ucast) ltl 21 id 1 ltl 60 id 2", false, KR_STAT_VPC_SUBGRP_BLK, true},
        {"iSCSI pinning mismatch", kSrc, kAccess,
         [] {
             kr_port_entry_t *a = kr_get_ltl_port_entry(kAccess);
             a->cp_info.veth_pinning = 1;
             a->pinned_phys_ltl = kTrunk;
             kr_get_ltl_port_entry(kMember1)->sub_grp_id = 1;
         },
         "kriscsi: pinning mismatch src ltl 21 dst ltl 60 pinned ltl 20", false, KR_STAT_ISCSI_RX_BLK, true},
        {"drop switch", kSrc, kAccess, [] { kr_drop_egress = 1; }, nullptr, true},
    };
    // Without the multicast flag a frame meets the stage's quick check
    // first: each refusal holds on both ways.
    for (const Case &c : cases) {
        for (bool mcast : {true, false}) {
            // These two rows would not be refused as unicast, so their second pass is left out.
            if (!mcast && c.needs_mcast) continue;
            SCOPED_TRACE(std::string(c.name) + (mcast ? ", multicast" : ", unicast"));
            log_clear();
            kr_sched_stats_clear();
            c.setup();
            kr_packet_ctx_t *ctx = frame("egress_ucast", c.src, c.dest, 10);
            // The sub-group and iSCSI checks look at the port a frame first came in by, not at the
            // sender in src: their messages name LTL 21 where the source is 50.
            ctx->orig_src_ltl = kMember1;
            if (mcast) ctx->flags |= KR_PKT_FLAG_IP_MCAST_MAC;
            uint64_t before = drops(kAccess);
            EXPECT_EQ(kr_port_egress_stage(ctx), 0u);
            EXPECT_EQ(ctx->dest_ltl, 0u);
            if (c.message != nullptr) {
                EXPECT_GE(log_count(c.message), 1);
            }
            EXPECT_EQ(log_count("EGR DROP SRC"), 1);
            if (c.stat != KR_STAT_COUNT) {
                EXPECT_EQ(kr_sched_stat(c.stat), 1u);
            }
            if (c.dest == kAccess) {
                EXPECT_EQ(drops(kAccess), before + (c.counted ? 1 : 0));
            }
            drop_ctx(ctx);
            // All settings are put back whichever row has run. A leftover block or pinning would
            // refuse the next frame for the wrong reason.
            kr_port_entry_t *a = kr_get_ltl_port_entry(kAccess);
            a->portblock_mask = 0;
            a->span_dest = 0;
            a->pinned_sub_grp_id = KR_NO_SUB_GROUP;
            a->cp_info.veth_pinning = 0;
            a->pinned_phys_ltl = 0;
            kr_drop_egress = 0;
        }
    }
}

// A frame from a port inside a virtual zone leaves as from the port its
// source MAC was learned on.
TEST_F(PortEgress, VirtualZoneSourceIsTheLearnedPort)
{
    port(kAccess, KR_PORT_MODE_ACCESS, 10);
    port(kVtrunk, KR_PORT_MODE_ACCESS, 10);
    // The value 0 puts the source inside a zone for this test. clear() does not touch the field,
    // so it is set back to 2 at the end.
    kr_get_ltl_port_entry(kSrc)->vzone_side = 0;
    uint32_t hwbd = make_bd(110, 110, 0);
    ASSERT_NE(hwbd, 0u);
    bds_.push_back(hwbd);
    std::vector<uint8_t> bytes = pcap_frame("egress_ucast");
    struct Case {
        const char *name;
        uint16_t bd;
        bool learned;
        const char *message;
    };
    // A source MAC that is not learned leads to an LTL 569 above the domain's number, where there
    // is no port; for domain 3 the text would end in 572. The string has a name of its own because
    // the row keeps only a pointer to its text.
    const std::string flood = "PORT_NO_PORT_ENTRY krvsim: Actual Port Entry is NULL " + std::to_string(569 + hwbd);
    const Case cases[] = {
        {"domain not in use", 4000, false, "krvsim: unable to get bt ft lock dropping, bd not valid"},
        {"source MAC not learned", (uint16_t)hwbd, false, flood.c_str()},
        {"source MAC learned on another port", (uint16_t)hwbd, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_clear();
        if (c.learned) {
            // Offset 6 is the frame's source MAC. The entry stays until the flush after the loop,
            // so the row that needs the address unknown has to come before this one.
            ASSERT_EQ(bridge_rtinsert(&ft, bytes.data() + 6, IFBAF_STATIC, kVtrunk, nullptr, c.bd), 0);
        }
        kr_packet_ctx_t *ctx = frame("egress_ucast", kSrc, kAccess, 10);
        ctx->bd = c.bd;
        uint64_t before = drops(kAccess);
        EXPECT_EQ(kr_port_egress_stage(ctx), 0u);
        EXPECT_EQ(ctx->dest_ltl, c.message == nullptr ? kAccess : 0u);
        EXPECT_EQ(drops(kAccess), before + (c.message == nullptr ? 0 : 1));
        if (c.message != nullptr) {
            EXPECT_EQ(log_count(c.message), 1);
        }
        drop_ctx(ctx);
    }
    bridge_rtflush(&ft, 0xFF, (uint16_t)hwbd);
    kr_get_ltl_port_entry(kSrc)->vzone_side = 2;
}

// ---- Port channels ---------------------------------------------------------------------------

class PortChannelEgress : public PortEgress {
protected:
    // Gives the channel sub-groups with different loads: 3 has two members and two pinned ports, 5
    // has one member and none pinned, 6 counts one port and four pinned. A source that needs a new
    // pinning must therefore get 5, and with it kMember3.
    void SetUp() override
    {
        PortEgress::SetUp();
        uint8_t buf[4] = {KR_PORT_TYPE_CHAN, 0, 0, 0};
        ASSERT_EQ(kr_create_port(kPc, buf), 0);
        // The channel is not made through port(), so it is noted by hand; otherwise clear() would
        // leave it behind.
        made_.push_back(kPc);
        kr_port_entry_t *pc = kr_get_ltl_port_entry(kPc);
        pc->port_mode = KR_PORT_MODE_TRUNK;
        pc->native_vlan = 1;
        pc->pc_entry_index = 0;
        for (uint32_t m : {kMember1, kMember2, kMember3}) trunk(m, {10});
        kr_portchannel_entry_t &pce = kr_portchannel_table[0];
        pce.pc_ltl = kPc;
        pce.num_ports[3] = 2;
        pce.num_pinned[3] = 2;
        for (uint32_t k = 0; k < KR_PC_MAX_MEMBERS; k++) pce.mem_lltl[3][k] = k % 2 == 0 ? kMember1 : kMember2;
        pce.num_ports[5] = 1;
        pce.num_pinned[5] = 0;
        // Only slot 0 is filled, as the sub-group has one port. Frames whose MAC hashes to slot 6
        // are still expected to leave by this member.
        pce.mem_lltl[5][0] = kMember3;
        pce.num_ports[6] = 1;
        pce.num_pinned[6] = 4;
        // A second channel, on entry 1, in whose sub-group 3 the source was pinned before.
        ASSERT_EQ(kr_create_port(kPcOther, buf), 0);
        made_.push_back(kPcOther);
        kr_get_ltl_port_entry(kPcOther)->pc_entry_index = 1;
        kr_portchannel_entry_t &other = kr_portchannel_table[1];
        other.pc_ltl = kPcOther;
        other.num_ports[3] = 1;
        other.num_pinned[3] = 1;
        src_ = kr_get_ltl_port_entry(kSrc);
        // The source starts out already pinned, to sub-group 3 of kPc, which is why that
        // sub-group's count above is not 0.
        src_->pinned_sub_grp_id = 3;
        src_->pc_ltl_used = kPc;
    }
    void TearDown() override
    {
        // The base class resets row 0 only, so the second channel's row is reset here.
        kr_pc_table_entry_init(1);
        PortEgress::TearDown();
    }
    kr_port_entry_t *src_ = nullptr;
};

TEST_F(PortChannelEgress, MemberChoice)
{
    // The frame's source MAC 02:00:00:00:00:50 hashes to 0xA6 (slot 6), its
    // destination MAC 02:00:00:00:00:60 to 0x4D (slot 5).
    struct Case {
        const char *name;
        uint32_t pinned;
        uint32_t pc_used;
        // The choice of the hash input. By source MAC the slot is 6, an even one, which holds
        // kMember1; by destination MAC it is 5, an odd one, which holds kMember2.
        uint32_t algo;
        uint32_t member;
        uint32_t pinned_after;
        bool unpinned_first;
    };
    const Case cases[] = {
        {"pinned sub-group, member by source MAC", 3, kPc, KR_LOAD_BAL_SRC_MAC, kMember1, 3, false},
        {"pinned sub-group, member by destination MAC", 3, kPc, KR_LOAD_BAL_DST_MAC, kMember2, 3, false},
        {"empty sub-group: least loaded", 7, kPc, KR_LOAD_BAL_SRC_MAC, kMember3, 5, false},
        {"other channel last used: unpinned there, then least loaded here", 3, kPcOther, KR_LOAD_BAL_SRC_MAC,
         kMember3, 5, true},
    };
    kr_portchannel_entry_t &pce = kr_portchannel_table[0];
    kr_portchannel_entry_t &other = kr_portchannel_table[1];
    uint8_t algo[4];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The algorithm is one setting for the whole data path, passed as four little-endian
        // bytes. The default is restored after the loop so that other tests hash as they expect.
        kr_put_le32(algo, c.algo);
        ASSERT_EQ(kr_set_port_pc_load_balance_algo(0, algo), 0);
        src_->pinned_sub_grp_id = c.pinned;
        src_->pc_ltl_used = c.pc_used;
        // A case can move the source from one sub-group to another and change these counts, so
        // they are set again before each frame.
        pce.num_pinned[3] = 2;
        pce.num_pinned[5] = 0;
        other.num_pinned[3] = 1;
        kr_packet_ctx_t *ctx = frame("egress_ucast", kSrc, kPc, 10);
        EXPECT_EQ(kr_port_egress_stage(ctx), 0u);
        EXPECT_EQ(ctx->dest_ltl, c.member);
        EXPECT_EQ(src_->pinned_sub_grp_id, c.pinned_after);
        EXPECT_EQ(src_->pc_ltl_used, kPc);
        // Moving to another channel takes the source off the old one's count, from 1 to 0. In the
        // other cases that channel must stay untouched.
        EXPECT_EQ(other.num_pinned[3], c.unpinned_first ? 0u : 1u);
        EXPECT_EQ(pce.num_pinned[5], c.pinned_after == 5 ? 1u : 0u);
        EXPECT_EQ(meta_tag(ctx->platform_pkt), (5u << 13) | 10);
        drop_ctx(ctx);
    }
    kr_put_le32(algo, KR_LOAD_BAL_DEFAULT);
    kr_set_port_pc_load_balance_algo(0, algo);
}

TEST_F(PortChannelEgress, NoSubGroupOrMemberDrops)
{
    struct Case {
        const char *name;
        uint32_t pinned;
        bool all_inactive;
        const char *message;
    };
    const Case cases[] = {
        {"no usable sub-group", 7, true, "PORT_NO_SG_PINNING No SG for pinning src 50 dst 561"},
        {"hash to an empty member slot", 3, false,
         "PORT_NO_PORT_ENTRY entry NULL/invalid 0 rbh 6 pinned sgid 3 src_ltl 50"},
    };
    kr_portchannel_entry_t &pce = kr_portchannel_table[0];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_clear();
        src_->pinned_sub_grp_id = c.pinned;
        // Sub-groups 3, 5 and 6 are the ones with ports. With all of them inactive, no pinning can
        // be found.
        for (uint32_t sg : {3, 5, 6}) pce.sg_inactive[sg] = c.all_inactive ? 1 : 0;
        // Slot 6 is the one this frame's source MAC hashes to. It is not filled again afterwards,
        // so this row has to stay the last.
        if (!c.all_inactive) pce.mem_lltl[3][6] = 0;
        uint64_t before = drops(kPc);
        kr_packet_ctx_t *ctx = frame("egress_ucast", kSrc, kPc, 10);
        EXPECT_EQ(kr_port_egress_stage(ctx), 0u);
        EXPECT_EQ(ctx->dest_ltl, 0u);
        EXPECT_EQ(log_count(c.message), 1);
        // The drop is counted on the channel, to which the frame was addressed, as no member was
        // chosen.
        EXPECT_EQ(drops(kPc), before + 1);
        drop_ctx(ctx);
    }
}

TEST_F(PortChannelEgress, IscsiPinnedSourceLeavesByItsUplink)
{
    // The iSCSI pinning comes before the hash: the source is still pinned to sub-group 3, whose
    // members are 21 and 22, yet the frame must leave by 23.
    src_->priv_info.veth_pinning = 1;
    src_->pinned_phys_ltl = kMember3;
    kr_packet_ctx_t *ctx = frame("egress_ucast", kSrc, kPc, 10);
    EXPECT_EQ(kr_port_egress_stage(ctx), 0u);
    EXPECT_EQ(ctx->dest_ltl, kMember3);
    EXPECT_EQ(kr_sched_stat(KR_STAT_ISCSI_UCAST_PIN), 1u);
    drop_ctx(ctx);

    src_->pinned_phys_ltl = 40;   // no port
    ctx = frame("egress_ucast", kSrc, kPc, 10);
    EXPECT_EQ(kr_port_egress_stage(ctx), 0u);
    EXPECT_EQ(ctx->dest_ltl, 0u);
    EXPECT_EQ(log_count("kriscsi: pinned port entry NULL/invalid src ltl 50 dest ltl 561"), 1);
    // Unlike the drops for a missing sub-group or member, this one is not counted on the channel.
    EXPECT_EQ(drops(kPc), 0u);
    drop_ctx(ctx);
    src_->priv_info.veth_pinning = 0;
    src_->pinned_phys_ltl = 0;
}

TEST_F(PortChannelEgress, UplinkOutsideChannelUnpinsSource)
{
    // kTrunk is an uplink but no member of the channel the source last used. Sending there must
    // end the pinning, as the source no longer uses the channel.
    trunk(kTrunk, {10});
    src_->mac_move_left = 4;
    kr_packet_ctx_t *ctx = frame("egress_ucast", kSrc, kTrunk, 10);
    EXPECT_EQ(kr_port_egress_stage(ctx), 0u);
    EXPECT_EQ(ctx->dest_ltl, kTrunk);
    EXPECT_EQ(src_->pc_ltl_used, 0u);
    EXPECT_EQ(src_->pinned_sub_grp_id, KR_NO_SUB_GROUP);
    // The count was 2 in SetUp and drops to 1. Without this the sub-group would look busier than
    // it is when the least loaded one is sought.
    EXPECT_EQ(kr_portchannel_table[0].num_pinned[3], 1u) << "the channel counts one port less";
    EXPECT_EQ(src_->mac_move_left, 0u) << "its MAC-move series ends";
    drop_ctx(ctx);
}

// ---- In-band frames, capture marks -------------------------------------------------------------

TEST_F(PortEgress, InbandFrameIsUnwrappedAndRescheduled)
{
    // Not wrapped: dropped.
    kr_packet_ctx_t *ctx = frame("egress_ucast", kSrc, KR_LTL_INBAND_PSEC, 10);
    EXPECT_EQ(kr_port_egress_stage(ctx), 0u);
    EXPECT_EQ(ctx->dest_ltl, 0u);
    EXPECT_EQ(log_count("kr_dbus_decap() failed!"), 1);
    drop_ctx(ctx);

    // Flooded by the supervisor: the carried frame goes on to the flood stage.
    std::vector<uint8_t> inner = pcap_frame("egress_ucast");
    ctx = from_supervisor("egress_ucast", KR_LTL_INBAND, 10);
    // The 2 sends the context back to be scheduled instead of out of a port, because the unwrapped
    // frame has a new destination.
    EXPECT_EQ(kr_port_egress_stage(ctx), 2u);
    EXPECT_EQ(frame_bytes(ctx->platform_pkt), inner);
    EXPECT_GE(ctx->dest_ltl, KR_LTL_MD_FIRST);
    // VLAN 10 was given to the wrapping alone, so finding it here shows that it was read from
    // there.
    EXPECT_EQ(ctx->vlan, 10);
    EXPECT_EQ(ctx->stage_mask, 0x40040000u);
    EXPECT_EQ(ctx->is_inband, 1);
    EXPECT_NE(ctx->flags & KR_PKT_FLAG_INBAND_DECAP, 0);
    EXPECT_EQ(ctx->unmatchable, 1);
    drop_ctx(ctx);
}

// UDP to port 4785 for the layer-3 control interface goes to the tunnel
// module's port in VLAN 1; other frames to that interface stay addressed to it.
TEST_F(PortEgress, LayerThreeControlFrameGoesToTheTunnel)
{
    port(kAccess, KR_PORT_MODE_ACCESS, 10);
    // The control interface's LTL is a global, saved here and put back at the end. Pointing it at
    // kAccess makes an ordinary access port play that part.
    uint32_t saved = kr_ltl_l3_ctrl;
    kr_ltl_l3_ctrl = kAccess;
    struct Case {
        const char *frame;
        uint32_t dest;
        uint16_t vlan;
    };
    for (const Case &c : {Case{"egress_l3ctrl", KR_LTL_STUN_LAST, 1}, Case{"egress_ucast", kAccess, 10}}) {
        SCOPED_TRACE(c.frame);
        log_clear();
        kr_packet_ctx_t *ctx = frame(c.frame, kSrc, kAccess, 10);
        EXPECT_EQ(kr_port_egress_stage(ctx), 0u);
        EXPECT_EQ(ctx->dest_ltl, c.dest);
        // The redirect changes the VLAN along with the destination, from 10 to 1; the plain frame
        // keeps both.
        EXPECT_EQ(ctx->vlan, c.vlan);
        // The redirect's trace names the stage.
        EXPECT_EQ(log_count("kr_port_egress_stage : Destination LTL (" + std::to_string(KR_LTL_STUN_LAST) + ")"),
                  c.dest == KR_LTL_STUN_LAST ? 1 : 0);
        drop_ctx(ctx);
    }
    kr_ltl_l3_ctrl = saved;
}

TEST_F(PortEgress, BackOutOfSourcePrintedAtPoint9)
{
    struct Case {
        const char *name;
        uint32_t print_bad;
        // Here 0 matches any LTL, so with the switch on and no filter the frame is printed.
        uint32_t ltl_filter;
        bool printed;
    };
    const Case cases[] = {
        {"switch off", 0, 0, false},
        {"any LTL", 1, 0, true},
        {"this LTL", 1, kSrc, true},
        {"another LTL", 1, kAccess, false},
    };
    uint32_t saved_print = kr_pktlog.print;
    kr_pktlog.print = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::pktlog_clear();
        log_clear();
        kr_print_bad = c.print_bad;
        kr_print_bad_ltl = c.ltl_filter;
        kr_packet_ctx_t *ctx = frame("egress_ucast", kSrc, kSrc, 10);
        EXPECT_EQ(kr_port_egress_stage(ctx), 0u);
        EXPECT_EQ(ctx->dest_ltl, 0u);
        // The drop itself does not depend on the switch or the filter; only the print and the
        // capture do.
        EXPECT_EQ(log_count("Egress drop 4"), 1);
        EXPECT_EQ(log_count("Trying to send packet out same interface 50"), c.printed ? 1 : 0);
        EXPECT_EQ(dp_test::pktlog_details(),
                  c.printed ? std::vector<std::string>{"len 64 point 9"} : std::vector<std::string>{});
        // Each capture point has one bit, point n having bit n - 1. Point 9 is 1 << 8 = 0x100.
        EXPECT_EQ(ctx->capture_points, c.printed ? 0x100 : 0);
        drop_ctx(ctx);
    }
    kr_pktlog.print = saved_print;
    kr_print_bad = kr_print_bad_ltl = 0;
}

TEST_F(PortEgress, DropCaptureMark)
{
    // The destination blocks, so each frame is dropped and the rows differ only in whether the
    // drop is marked for capture.
    port(kAccess, KR_PORT_MODE_ACCESS, 10)->cbl_state = 0;
    struct Case {
        const char *name;
        // Unlike the print filter for frames going back to their source, two filters of 0 mark
        // nothing here. A set LTL filter matches the source or the destination, and with a VLAN
        // filter beside it, as in the second row, both fit the frame.
        uint32_t ltl_filter;
        uint32_t vlan_filter;
        int64_t filter_answer;
        bool marked;
    };
    const Case cases[] = {
        {"LTL filter on the destination", kAccess, 0, 1, true},
        {"LTL filter on the source", kSrc, 10, 1, true},
        {"VLAN filter of another VLAN", 0, 11, 1, false},
        {"no filter set", 0, 0, 1, false},
        {"capture filter refuses", kAccess, 0, 0, false},
    };
    kr_print_drop = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_print_drop_ltl = c.ltl_filter;
        kr_print_drop_vlan = c.vlan_filter;
        // A filter of point 8 that takes every frame, or refuses this one
        // (ether proto 1).
        if (c.filter_answer == 1)
            kr_clear_all_filters();
        else
            dp_test::set_capture_filter(8, "ether proto 1", {0x01, 0x00, 0x30, 0x00});
        kr_packet_ctx_t *ctx = frame("egress_ucast", kSrc, kAccess, 10);
        EXPECT_EQ(kr_port_egress_stage(ctx), 0u);
        EXPECT_EQ(ctx->dest_ltl, 0u);
        EXPECT_EQ(ctx->capture, c.marked ? 2 : 0);
        // Drops are point 8, so the bit is 1 << 7 = 0x80. It is set only when the capture filter
        // of that point has accepted the frame as well.
        EXPECT_EQ(ctx->capture_points, c.marked ? 0x80 : 0);
        drop_ctx(ctx);
    }
    // The last row leaves a refusing filter on point 8, which clear() does not remove.
    kr_clear_all_filters();
}

}  // namespace
