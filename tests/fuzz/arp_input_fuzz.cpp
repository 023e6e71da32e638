// libFuzzer target for what reaches the ARP cache from outside: frames
// through the parse and ARP input (stage 1) on the VLANs where it answers
// or learns, and the buffers of its operations (420 to 422, 442, 599) and of
// the IP database's answer (501), over the real data path with bridge
// domains and their tables. After every input the tables are emptied again;
// a packet, a context or a data-path heap block left behind is a finding.
//
// Input: a selector byte. Selector mod 3 = 0: the next byte picks the
// receiving port (bit 0: an overlay port) and the VLAN (bits 1-2: an
// ordinary one, the locator's, an overlay interface's, a layer-3 service
// one), then the frame. 1: the answer buffer of operation 501, counted. 2:
// the next byte picks the operation (mod 5), then its record.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dp_fuzz_start.h"
#include "kr_bytes.h"
#include "krarp.h"
#include "krbd.h"
#include "kripdb.h"
#include "krpacket.h"
#include "krparse.h"
#include "krlisp.h"
#include "krporttable.h"
#include "krsdp_l3.h"
#include "vmksim.h"

namespace {

constexpr uint32_t kVm = 50, kOverlay = 51;
constexpr uint16_t kVlans[4] = {10, 20, 30, 40};
constexpr uint32_t kMaxFrame = 2048;
uint32_t g_bd[4];

uint32_t make_bd(uint16_t vlan)
{
    kr_bd_info_t r{};
    r.vdc = 1;
    r.swbd = vlan;
    r.vlan = vlan;
    r.bd_type = KR_BD_TYPE_VLAN;
    if (kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) != 0 || r.hwbd == 0) dp_fuzz_fail("kr_create_bd_info failed");
    return r.hwbd;
}

void start()
{
    dp_fuzz_start("arp_input_fuzz", "arp");
    if (kr_ipdb_init() != 0 || kr_arp_init_global_info() != 0) dp_fuzz_fail("the IP database or the ARP cache could not start");
    for (int i = 0; i < 4; i++) g_bd[i] = make_bd(kVlans[i]);
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    for (uint32_t ltl : {kVm, kOverlay, (uint32_t)KR_LTL_SDP})
        if (kr_create_port(ltl, type) != 0) dp_fuzz_fail("a port could not be made");
    for (uint32_t ltl : {kVm, kOverlay, (uint32_t)KR_LTL_SDP}) {
        kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        const uint8_t mac[6] = {0x02, 0, 0, 0, 0, (uint8_t)ltl};
        memcpy(e->mac, mac, 6);
        e->native_vlan = kVlans[0];
        e->hw_bd = g_bd[0];
    }
    kr_get_ltl_port_entry(kOverlay)->is_lisp = 1;
    kr_lisp_cfg.rloc_vlan = kVlans[1];
    // An active overlay interface whose port's VLAN is kVlans[2].
    constexpr uint32_t kXface = 70;
    if (kr_create_port(kXface, type) != 0) dp_fuzz_fail("a port could not be made");
    kr_get_ltl_port_entry(kXface)->native_vlan = kVlans[2];
    kr_l2lisp_act_xfaces[0].ltl = kXface;
    l2lisp_num_act_xfaces = 1;
    // A layer-3 service interface whose port's VLAN is kVlans[3].
    constexpr uint32_t kL3Xface = 71;
    if (kr_create_port(kL3Xface, type) != 0) dp_fuzz_fail("a port could not be made");
    kr_get_ltl_port_entry(kL3Xface)->native_vlan = kVlans[3];
    static kr_vns_sdp_l3_xface_table_t services{};
    services.xface[0].ltl = kL3Xface;
    services.count = 1;
    kr_vns_sdp_l3_xface_table = &services;
    const uint8_t int_mac[6] = {0x02, 0x00, 0x0c, 0x00, 0x0f, 0x82};
    memcpy(kr_lisp_cfg.int_mac, int_mac, 6);
}

// Every table emptied without notifications, as at the data path's stop.
void empty_tables()
{
    for (uint32_t bd : g_bd) {
        kr_arp_bd_in_exit(bd, 1);
        if (kr_arp_bd_in_init(bd) != 0) dp_fuzz_fail("a table could not be made again");
    }
}

void frame(const uint8_t *data, size_t size)
{
    if (size < 1) return;
    const uint32_t src = (data[0] & 1) != 0 ? kOverlay : kVm;
    const uint32_t role = (data[0] >> 1) & 3;
    const size_t len = size - 1 < kMaxFrame ? size - 1 : kMaxFrame;
    vmk_PktHandle *pkt = vmksim_PktCreate(data + 1, (uint32_t)len, (uint32_t)len, 0);
    if (pkt == nullptr) return;
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    if (ctx == nullptr) {
        kr_platform_free_packet(pkt);
        return;
    }
    kr_packet_setup_context(ctx, pkt, src);
    (void)kr_packet_parse_basic(ctx, kr_get_ltl_port_entry(src), 0, -1);
    ctx->bd = (uint16_t)g_bd[role];
    ctx->vlan = kVlans[role];
    (void)kr_arp_input(ctx);
    kr_platform_free_packet(ctx->platform_pkt);
    kr_free_packet(ctx);
}

void operation(const uint8_t *data, size_t size)
{
    if (size < 1) return;
    const uint8_t op = data[0] % 5;
    const uint8_t *rec_in = data + 1;
    const size_t n = size - 1;
    std::unique_ptr<uint8_t[]> rec(new uint8_t[KR_ARP_ENTRY_INFO_SIZE]());
    memcpy(rec.get(), rec_in, n < KR_ARP_ENTRY_INFO_SIZE ? n : KR_ARP_ENTRY_INFO_SIZE);
    const uint32_t arg = n >= 4 ? kr_get_le32(rec_in) % 64 : 0;
    switch (op) {
    case 0: (void)kr_arp_add_entry(kVlans[arg % 4], rec.get()); break;
    case 1: (void)kr_arp_del_entry(kVlans[arg % 4], rec.get()); break;
    case 2: {
        std::unique_ptr<uint8_t[]> out(new uint8_t[KR_ARP_ENTRY_INFO_SIZE]());
        (void)kr_arp_get_next_entry(g_bd[arg % 4], rec.get() + KR_ARPE_IP, out.get());
        break;
    }
    case 3: (void)kr_arp_get_entry(g_bd[arg % 4], rec.get()); break;
    default: {
        uint32_t len = KR_ARP_TEST_REQ_SIZE;
        (void)kr_arp_test_sticky_resolve(0, rec.get(), &len);
        break;
    }
    }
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
    const dp_fuzz_held_t before = dp_fuzz_held();
    const uint8_t sel = data[0] % 3;
    if (sel == 0) {
        frame(data + 1, size - 1);
    } else if (sel == 1) {
        const size_t n = size - 1;
        std::unique_ptr<uint8_t[]> buf(new uint8_t[n != 0 ? n : 1]);
        memcpy(buf.get(), data + 1, n);
        uint32_t len = (uint32_t)n;
        (void)kr_ipdb_dov_resp_port_info(0, buf.get(), &len);
    } else {
        operation(data + 1, size - 1);
    }
    empty_tables();
    dp_fuzz_check_returned(before, "a packet was left alive or freed twice");
    return 0;
}
