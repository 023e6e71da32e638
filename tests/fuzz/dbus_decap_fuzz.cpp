// libFuzzer target for the supervisor-bound wrapping over the real data path.
// Each input is a frame that reaches the in-band port: kr_dbus_decap checks
// and removes its wrapping as for a frame the supervisor sent; or, with
// selector bit 5, it is a frame of a virtual machine that kr_dbus_inband_encap
// wraps for the supervisor (splitting big IGMPv3 reports). A crash, a
// sanitizer report, or a packet, context or data-path heap block not given
// back after the input is a finding.
//
// Input: a selector byte, then the frame. Selector bits 0-1 give the host's
// upgrade state, bit 2 makes the sender the version-1 supervisor, bit 3
// writes the right header CRC, bit 4 writes a valid outer part (addresses,
// length, LLC/SNAP), bit 5 wraps instead of unwrapping, bit 6 maps only the
// first 40 bytes, bit 7 makes the secondary supervisor valid.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dp_fuzz_start.h"
#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krcard.h"
#include "krdbus.h"
#include "krinband.h"
#include "krpacket.h"
#include "krporttable.h"
#include "krsched.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

namespace {

constexpr uint32_t kVm = 50, kUplink = 20;
constexpr uint32_t kMaxFrame = 2048;
constexpr uint8_t kSup0[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr uint8_t kSup1[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
constexpr uint8_t kInb[6] = {0x02, 0xc4, 0x19, 0x00, 0x00, 0x01};

dp_fuzz_held_t g_held{};

kr_port_entry_t *make_port(uint32_t ltl, uint32_t type)
{
    uint8_t rec[4];
    kr_put_le32(rec, type);
    if (kr_create_port(ltl, rec) != 0) dp_fuzz_fail("kr_create_port failed");
    return kr_get_ltl_port_entry(ltl);
}

void start()
{
    dp_fuzz_start("dbus_decap_fuzz", "dbus");
    kr_bd_info_t r{};
    r.vdc = 1;
    r.swbd = 10;
    r.vlan = 10;
    r.bd_type = KR_BD_TYPE_VLAN;
    if (kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) != 0 || r.hwbd == 0) dp_fuzz_fail("kr_create_bd_info failed");
    memcpy(make_port(KR_LTL_INBAND, KR_PORT_TYPE_VIRT)->mac, kInb, 6);
    memcpy(make_port(KR_LTL_INBAND_PSEC, KR_PORT_TYPE_VIRT)->mac, kInb, 6);
    make_port(kVm, KR_PORT_TYPE_VIRT)->veth_if_index = 0x1B000010;
    kr_port_entry_t *up = make_port(kUplink, KR_PORT_TYPE_PHYS);
    up->if_index = 0x1A000300;
    up->pc_ltl = 561;   // an IGMP frame for it takes the port-channel road
    kr_card.card_number = 0;
    memcpy(kr_inb_mux_tbl[0].mac, kSup0, 6);
    kr_inb_mux_tbl[0].valid = 1;
    memcpy(kr_inb_mux_tbl[1].mac, kSup1, 6);
    kr_inb_mux_tbl[1].version = 1;
    inband_vlan = 10;
    g_held = dp_fuzz_held();
}

void release(kr_packet_ctx_t *ctx)
{
    if (ctx->platform_pkt != nullptr) kr_platform_free_packet(ctx->platform_pkt);
    kr_free_packet(ctx);
}

void release_list(kr_ctx_list_t *list)
{
    while (kr_packet_ctx_t *c = list->head) {
        list->head = c->next;
        release(c);
    }
    list->tail = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size - 1 > kMaxFrame) return 0;
    const uint8_t sel = data[0];
    std::vector<uint8_t> frame(data + 1, data + size);
    const uint32_t len = (uint32_t)frame.size();
    kr_card.upgrade_state = sel & 3;
    kr_inb_mux_tbl[1].valid = (sel & 0x80) != 0 ? 1 : 0;
    if ((sel & 0x10) != 0 && len >= KR_DBUS_SNAP_LEN) {
        const uint8_t snap[8] = {0xAA, 0xAA, 0x03, 0x02, 0xA7, 0xC3, 0x01, 0x15};
        memcpy(frame.data(), kInb, 6);
        memcpy(frame.data() + 6, (sel & 0x04) != 0 ? kSup1 : kSup0, 6);
        kr_put_be16(frame.data() + 12, (uint16_t)(len - 14));
        memcpy(frame.data() + 14, snap, sizeof snap);
    }
    if ((sel & 0x08) != 0 && len >= KR_DBUS_ENCAP_LEN) {
        uint32_t w[8];
        for (int i = 0; i < 8; i++) w[i] = kr_get_be32(frame.data() + KR_DBUS_SNAP_LEN + 4 * i);
        kr_put_be32(frame.data() + KR_DBUS_SNAP_LEN + 28, kr_dbus_hdr_crc(w));
    }

    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    if (ctx == nullptr) dp_fuzz_fail("no context");
    uint32_t mapped = (sel & 0x40) != 0 && len > 40 ? 40 : len;
    vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), len, mapped, 0);
    if (pkt == nullptr) dp_fuzz_fail("no packet");
    kr_ctx_list_t active{}, complete{};
    if ((sel & 0x20) != 0) {
        kr_packet_setup_context(ctx, pkt, kVm);
        ctx->dest_ltl = (sel & 0x01) != 0 ? KR_LTL_INBAND_PSEC : KR_LTL_INBAND;
        ctx->vlan = 10;
        ctx->active_list = &active;
        ctx->complete_list = &complete;
        if (len >= 12) {
            memcpy(ctx->dmac, frame.data(), 6);
            memcpy(ctx->smac, frame.data() + 6, 6);
        }
        int rc = kr_dbus_inband_encap(ctx);
        if (rc == 1 && (ctx->platform_pkt == nullptr || kr_platform_packet_length(ctx->platform_pkt) != ctx->length))
            dp_fuzz_fail("a wrapped frame's length and its context differ");
    } else {
        kr_packet_setup_context(ctx, pkt, 11);
        ctx->dest_ltl = KR_LTL_INBAND;
        if (len >= 12) {
            memcpy(ctx->dmac, frame.data(), 6);
            memcpy(ctx->smac, frame.data() + 6, 6);
        }
        int rc = kr_dbus_decap(ctx, KR_LTL_INBAND);
        if (rc == 1 && ctx->platform_pkt == nullptr) dp_fuzz_fail("an unwrapped frame without its packet");
    }
    release(ctx);
    release_list(&active);
    release_list(&complete);

    dp_fuzz_check_returned(g_held, "a packet was neither kept nor freed");
    return 0;
}
