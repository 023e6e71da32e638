// libFuzzer target for the lanyx frames service nodes send back: each input
// is a frame arriving on the service port, handed to vs_tun_decap as stage 22
// hands it over (the outer head, the version-1 reader with its CRC and its
// response, ping and flow-note bodies, and version PDUs), over the real data
// path with the service data path started, a layer-2 node of header version
// 1 known by its configured MAC and a layer-3 node known by its address. The
// frame lies in a buffer of exactly its length, so that a read past it is a
// finding; a packet, context or heap block left behind is one too. The nodes'
// versions are put back after each input, so that a version PDU does not
// shut the version-1 reader off for the inputs after it.
//
// Input: a selector byte (bit 0: only the first half of the frame mapped;
// bit 1: a shared, not writable packet; bits 2-3: the node index the packet
// already carries, 0 to 3), then the frame as it arrived.
#include <cstdint>
#include <cstring>

#include "dp_fuzz_start.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "kr_platform_pkt.h"
#include "krpacket.h"
#include "krporttable.h"
#include "krsdp.h"
#include "krsdp_vsn.h"
#include "krsdptun.h"
#include "vmkapi_pkt.h"

namespace {

constexpr uint32_t kPort = 50;
constexpr uint16_t kL2Node = 1, kL3Node = 2;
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
    for (uint32_t ltl : {(uint32_t)KR_LTL_SDP, kPort})
        if (kr_create_port(ltl, type) != 0) dp_fuzz_fail("a port could not be made");
    memcpy(kr_get_ltl_port_entry(KR_LTL_SDP)->mac, kServiceMac, 6);
    uint8_t bind[KR_VNS_PPCFG_SIZE] = {};
    kr_put_le16(bind + KR_VNSB_VSN, kL2Node);
    memcpy(bind + KR_VNSB_MAC, kNodeMac, 6);
    if (kr_vns_sdp_ppcfg(KR_VNS_PPCFG_VSN_MAC, bind) != 0) dp_fuzz_fail("the node's MAC could not be set");
    node(kL2Node, false, 0x0A090001, 10);
    node(kL3Node, true, 0x0A4D00C8, 0);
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

void receive(uint8_t sel, const uint8_t *data, size_t size)
{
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
    kr_packet_ctx_t ctx{};
    uint8_t block[KR_VNS_VSN_COUNTERS] = {};
    kr_vns_sdp_result_t result{};
    kr_packet_take(&ctx, pkt);
    ctx.src_ltl = KR_LTL_SDP;
    ctx.vsn_index = (uint16_t)((sel >> 2) & 3);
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
    const dp_fuzz_held_t before = dp_fuzz_held();
    receive(data[0], data + 1, size - 1);
    dp_fuzz_check_returned(before, "a packet was left alive or freed twice");
    return 0;
}
