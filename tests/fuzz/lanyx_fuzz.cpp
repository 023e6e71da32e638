// libFuzzer target for the lanyx frames service nodes send back: each input
// is a frame arriving on the service port, handed to vs_tun_decap as stage 22
// hands it over (the outer head, the version-1 reader with its CRC and its
// response, ping and flow-note bodies, the version-2 reader with its path id,
// node address, flow descriptor, options and platform-context block, and
// version PDUs), to the version-2 reader alone, or to stage 22 whole
// (and through it the flow manager's handling of a response: the flow id it
// names, the tuple of a later layer-2 fragment, the fragment lists), over the
// real data path with the service data path started, a layer-2 node of header
// version 1 known by its configured MAC, a layer-3 node known by its address,
// a port bound to a path of the layer-2 node and a few live flows made before
// the inputs (their ids are in the seeds). The frame lies in a buffer of
// exactly its length, so that a read past it is a finding; a packet, context
// or heap block left behind is one too. The nodes' versions are put back
// after each input, so that a version PDU does not shut the version-1 reader
// off for the inputs after it; the flows an input made are released, and the
// packets a live flow's fragment list holds are counted as held, not left.
//
// Input: a selector byte (bit 0: only the first half of the frame mapped;
// bit 1: a shared, not writable packet; bits 2-3: the node index the packet
// already carries, 0 to 3, to vs_tun_decap; bit 4: to stage 22 whole; bit 5:
// the frame came over the layer-3 transport (service stage mark bit 2); bit
// 6: the bytes are a lanyx header and what follows, read by the version-2
// reader alone from a buffer of exactly their length, bit 2 then saying it
// came from the bound port and bits 3-4 giving the node index; bit 7: the
// frame came in on the bound port, not on the port the layer-2 node's MAC
// is at, as a stranger's would), then the frame as it arrived. Layer-3
// frames are for the service interface of 10.77.0.1.
#include <cstdint>
#include <cstring>

#include "dp_fuzz_start.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "kr_platform_pkt.h"
#include "krpacket.h"
#include "krporttable.h"
#include "krpixmtable.h"
#include "krsdp.h"
#include "krsdp_l3.h"
#include "krbd.h"
#include "krl2table.h"
#include "krsdp_vsn.h"
#include "krsdpfm.h"
#include "krsdptun.h"
#include "unit/sdp/fm_flow_pairs.h"
#include "vmkapi_pkt.h"

namespace {

constexpr uint32_t kPort = 50, kOther = 51;   // kOther: the layer-2 node's own port
constexpr uint32_t kIntf = 520, kIntfIp = 0x0A4D0001;   // the service interface the layer-3 node answers to
constexpr uint32_t kPortGltl = 0x01000050;   // the bound port as a node names it
constexpr uint16_t kL2Node = 1, kL3Node = 2, kPath = 1;
constexpr uint32_t kFlows = 4;
// The forward flows made at start, as the seeds name them, and their
// connections (which hold the reverse flows too).
uint32_t live_fids[kFlows], live_cids[kFlows];
constexpr uint32_t kSeedFids[kFlows] = {0x301, 0x501, 0x701, 0x901};
constexpr uint32_t kMaxFrame = 2048;
const uint8_t kNodeMac[6] = {0x02, 0x4e, 0x00, 0x00, 0x00, 0x01};
const uint8_t kServiceMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x06};

void node(uint16_t index, bool l3, uint32_t ip, uint16_t bd)
{
    uint8_t rec[KR_VNS_VSN_CFG_SIZE] = {};
    kr_put_le16(rec + KR_VSNC_INDEX, index);
    rec[KR_VSNC_VALID] = 1;
    rec[KR_VSNC_L3] = l3 ? 1 : 0;
    kr_put_be32(rec + KR_VSNC_IP, ip);
    rec[KR_VSNC_TYPE] = 2;   // header version 1
    kr_put_le16(rec + KR_VSNC_BD, bd);
    if (kr_vns_sdp_vsn_cfg(0, rec) != 0) dp_fuzz_fail("a node could not be configured");
}

void start()
{
    dp_fuzz_start("lanyx_fuzz", "lanyx");
    if (kr_vns_sdp_init() != 0) dp_fuzz_fail("the service data path could not start");
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    for (uint32_t ltl : {(uint32_t)KR_LTL_SDP, kPort, kOther})
        if (kr_create_port(ltl, type) != 0) dp_fuzz_fail("a port could not be made");
    memcpy(kr_get_ltl_port_entry(KR_LTL_SDP)->mac, kServiceMac, 6);
    uint8_t bind[KR_VNS_PPCFG_SIZE] = {};
    kr_put_le16(bind + KR_VNSB_VSN, kL2Node);
    memcpy(bind + KR_VNSB_MAC, kNodeMac, 6);
    if (kr_vns_sdp_ppcfg(KR_VNS_PPCFG_VSN_MAC, bind) != 0) dp_fuzz_fail("the node's MAC could not be set");
    node(kL2Node, false, 0x0A090001, 10);
    node(kL3Node, true, 0x0A4D00C8, 0);
    // The layer-2 node's MAC is at kOther in bridge domain 10.
    for (uint16_t vlan = 100; kr_bd_table[10].arp_table == nullptr && vlan < 4000; vlan++) {
        kr_bd_info_t info{};
        info.vdc = 1;
        info.vlan = vlan;
        info.swbd = vlan;
        info.bd_type = KR_BD_TYPE_VLAN;
        if (kr_create_bd_info(KR_BD_CREATOR_AGENT, &info) != 0) dp_fuzz_fail("a bridge domain could not be made");
    }
    uint32_t svlan = 0;
    if (bridge_rtinsert(&ft, kNodeMac, 0, kOther, &svlan, 10) != 0) dp_fuzz_fail("the node's MAC could not be learnt");
    if (kr_vns_sdp_l3_xface_table == nullptr) dp_fuzz_fail("no layer-3 interface table");
    kr_vns_sdp_l3_xface_table->xface[0].ltl = kIntf;
    kr_vns_sdp_l3_xface_table->xface[0].ip = kIntfIp;
    kr_vns_sdp_l3_xface_table->count = 1;

    uint8_t path[KR_VNS_SVCPATH_CFG_SIZE] = {};
    kr_put_le16(path + KR_SPC_INDEX, kPath);
    path[KR_SPC_VALID] = 1;
    path[KR_SPC_SINGLE_NODE] = 1;
    path[KR_SPC_NUM_SVCS] = 1;
    kr_put_le16(path + KR_SPC_SVCS + KR_SPC_SVC_VSN, kL2Node);
    kr_put_le32(path + KR_SPC_SVCS + KR_SPC_SVC_PROFILE_ID, 77);
    if (kr_vns_sdp_svcpath_cfg(0, path) != 0) dp_fuzz_fail("the path could not be defined");
    uint8_t bound[KR_VNS_PPCFG_SIZE] = {};
    kr_put_le16(bound + KR_VNSB_SVCPATH, kPath);
    kr_put_le32(bound + KR_VNSB_LTL, kPort);
    if (kr_vns_sdp_ppcfg(KR_VNS_PPCFG_BIND, bound) != 0) dp_fuzz_fail("the port could not be bound");
    uint8_t word[4];
    kr_put_le32(word, kPort);
    if (kr_pixm_gltl_set_lltl(kPortGltl, word) != 0) dp_fuzz_fail("the port's GLTL could not be set");

    for (uint32_t n = 0; n < kFlows; n++) {
        fm_pairs::Frame f;
        f.set(fm_pairs::tuple_of(1, n, n % 2 == 0 ? 6 : 17), kL2Node, kPath);
        vns_flow_pktctx_t ctx;
        fm_pairs::start_ctx(ctx, kL2Node);
        if (fm_pairs::create_pair(f, ctx, &live_fids[n]) != fm_pairs::Made::pair) dp_fuzz_fail("a flow could not be made");
        live_cids[n] = vns_flowtable[vns_id_index(live_fids[n])]->cid;
    }
    for (uint32_t n = 0; n < kFlows; n++)
        if (live_fids[n] != kSeedFids[n]) dp_fuzz_fail("a live flow did not get the id the seeds name");
}

bool live(uint32_t cid)
{
    for (uint32_t c : live_cids)
        if (c == cid) return true;
    return false;
}

// Packets the live flows' fragment lists hold.
uint64_t held_fragments()
{
    uint64_t n = 0;
    for (uint32_t fid : live_fids) {
        const vns_flowentry_t *flow = vns_flowtable[vns_id_index(fid)];
        if (flow->in_use == 0 || !live(flow->cid)) continue;
        for (const vns_fraglist_t *list = flow->fraglist; list != nullptr; list = list->next)
            for (uint32_t k = 0; k < list->count && k < VNS_FRAGS_PERLIST; k++) n += list->frag[k].pkt != nullptr;
    }
    return n;
}

// Releases each flow an input made (with its fragments). A live flow keeps
// its fragments for the inputs after, so that a later fragment can find an
// earlier one, until they are more than a few: then they are given back as
// the flow's own release would.
void reset_flows()
{
    const bool trim = held_fragments() > 16;
    for (uint32_t i = 1; i < VNS_FLOW_TABLE_SIZE; i++) {
        vns_flowentry_t *flow = vns_flowtable[i];
        if (flow == nullptr || flow->in_use == 0) continue;
        const uint32_t bucket = flow->hash_index;
        vns_flow_hashtable_lock(bucket);
        if (flow->in_use != 0 && !live(flow->cid)) {
            vns_flow_pktctx_t ctx;
            fm_pairs::start_ctx(ctx, flow->node_index);
            fm_pairs::release_locked(flow, ctx);
        } else if (flow->in_use != 0 && trim) {
            for (vns_fraglist_t *list = flow->fraglist; list != nullptr;) {
                vns_fraglist_t *next = list->next;
                for (uint32_t k = 0; k < list->count && k < VNS_FRAGS_PERLIST; k++)
                    if (list->frag[k].pkt != nullptr) kr_platform_free_packet(list->frag[k].pkt);
                kr_mempool_free(vns_fraglist_mempool, list);
                list = next;
            }
            flow->fraglist = nullptr;
            flow->frags = 0;
        }
        vns_flow_hashtable_unlock(bucket);
    }
}

// What a version PDU may have changed, put back.
void reset_nodes()
{
    for (uint16_t n : {kL2Node, kL3Node}) {
        kr_vns_sdp_vsn_t *e = kr_vns_sdp_vsn(n);
        kr_vsn_set(e->version, 1);
        kr_vsn_set(e->version_bitmap, 2);
        kr_vsn_flags_clear(e->flags, KR_VSN_NO_COMMON_VER);
        kr_vsn_flags_set(e->flags, KR_VSN_USABLE | KR_VSN_UP);
    }
}

// As the scheduler runs stage 22: a context of the pool over the frame, from
// another port toward the service port.
void stage22(vmk_PktHandle *pkt, uint32_t src)
{
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    if (ctx == nullptr) {
        kr_platform_free_packet(pkt);
        return;
    }
    kr_packet_setup_context(ctx, pkt, src);
    ctx->dest_ltl = KR_LTL_SDP;
    ctx->bd = 10;
    ctx->vlan = 10;
    (void)kr_vns_sdp_intport_egress_stage(ctx);
    if (ctx->pktlist != nullptr && kr_platform_pktlist_size(ctx->pktlist) != 0)
        kr_platform_pktlist_free(ctx->pktlist);
    else if (ctx->platform_pkt != nullptr)
        kr_platform_free_packet(ctx->platform_pkt);
    ctx->platform_pkt = nullptr;
    kr_free_packet(ctx);
}

// The version-2 reader on the bytes alone: the header and what follows in a
// heap block of exactly their length.
void read_v2(uint8_t sel, const uint8_t *data, size_t size)
{
    const uint32_t len = (uint32_t)(size < kMaxFrame ? size : kMaxFrame);
    uint8_t *copy = new uint8_t[len == 0 ? 1 : len];
    memcpy(copy, data, len);
    kr_packet_ctx_t ctx{};
    uint8_t block[KR_VNS_VSN_COUNTERS] = {};
    kr_vns_sdp_result_t result{};
    ctx.src_ltl = (sel & 4) != 0 ? kPort : KR_LTL_SDP;
    ctx.bd = 10;
    ctx.vsn_index = (uint16_t)((sel >> 3) & 3);
    ctx.si_tag = (sel & 32) != 0 ? 4u : 0u;
    ctx.vns_result = &result;
    ctx.vns_counters = block;
    uint8_t type = 0;
    uint8_t ping[24] = {};
    const int r = vs2_decap_lanyxencap(&ctx, len, copy, &type, ping);
    if (r > (int)len) dp_fuzz_fail("the version-2 reader strips more than the frame");
    if (r >= 0 && len >= 2 && r > 4 * copy[1])
        dp_fuzz_fail("the version-2 reader strips more than the header's length");
    delete[] copy;
}

void receive(uint8_t sel, const uint8_t *data, size_t size)
{
    if ((sel & 64) != 0) {
        read_v2(sel, data, size);
        return;
    }
    const uint32_t len = (uint32_t)(size < kMaxFrame ? size : kMaxFrame);
    vmk_PktHandle *pkt = vmksim_PktCreate(data, len, (sel & 1) != 0 ? len / 2 : len, 0);
    if (pkt == nullptr) return;
    if ((sel & 2) != 0) {
        vmk_PktHandle *shared = nullptr;
        const VMK_ReturnStatus st = vmk_PktClone(pkt, &shared);
        kr_platform_free_packet(pkt);
        if (st != VMK_OK) return;
        pkt = shared;
    }
    if ((sel & 16) != 0) {
        stage22(pkt, (sel & 128) != 0 ? kPort : kOther);
        return;
    }
    kr_packet_ctx_t ctx{};
    uint8_t block[KR_VNS_VSN_COUNTERS] = {};
    kr_vns_sdp_result_t result{};
    kr_packet_take(&ctx, pkt);
    ctx.src_ltl = (sel & 128) != 0 ? kPort : kOther;
    ctx.vsn_index = (uint16_t)((sel >> 2) & 3);
    ctx.bd = 10;
    if ((sel & 32) != 0) ctx.si_tag |= 4;
    ctx.vns_result = &result;
    ctx.vns_counters = block;
    if (len >= 12) {
        const uint32_t mapped = ctx.mapped_len;
        if (mapped >= 12) {
            memcpy(ctx.dmac, kr_platform_packet_data_header(pkt), 6);
            memcpy(ctx.smac, kr_platform_packet_data_header(pkt) + 6, 6);
        }
    }
    (void)kr_packet_parse_header(&ctx, KR_HDR_L2 | KR_HDR_L3);
    ctx.dest_ltl = ctx.rx_type == KR_RX_TYPE_IPV4 ? kIntf : KR_LTL_SDP;
    uint8_t type = 0;
    uint8_t record[64] = {};
    (void)vs_tun_decap(&ctx, nullptr, &type, record);
    if (ctx.platform_pkt != nullptr) kr_platform_free_packet(ctx.platform_pkt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        start();
        started = true;
    }
    if (size < 1) return 0;
    reset_nodes();
    dp_fuzz_held_t before = dp_fuzz_held();
    const uint64_t held = held_fragments();
    receive(data[0], data + 1, size - 1);
    reset_flows();
    before.packets = before.packets - held + held_fragments();
    dp_fuzz_check_returned(before, "a packet was left alive or freed twice");
    return 0;
}
