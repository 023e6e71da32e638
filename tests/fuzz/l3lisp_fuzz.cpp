// libFuzzer target for layer-3 LISP on the frame path: frames from another
// site's locator on the uplink and from a virtual machine on a LISP port run
// through stage 8, stages 13 and 14 with the encapsulation or decapsulation
// middle function and the drop list function, or through the whole
// kr_sched_packet_list, on a switch with a locator, a default gateway and
// PETR learnt by ARP, a local EID and a few remote mappings. A packet, a
// context or a data-path heap block left behind is a finding; the
// incomplete mappings a miss leaves stay within the cache's limit, and a
// heap block is held against the input only when the cache did not grow.
//
// Input: a selector byte (bit 0: from the uplink, else from the LISP port;
// bit 1: through the scheduler; bit 2: only as many bytes mapped as the
// next byte says; bit 3: the PETR set; bit 4: the uplink's MTU unknown;
// bit 5: a large TCP packet whose MSS is 8 times the next byte; bit 6: its
// checksum left open), the mapped length, then the frame as it arrived.
#include <cstdint>
#include <cstring>

#include "dp_fuzz_start.h"
#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krarp.h"
#include "krbd.h"
#include "krdhcps.h"
#include "kripdb.h"
#include "krl2table.h"
#include "krlisp.h"
#include "krlisp_ctrl.h"
#include "krlisp_l3.h"
#include "krlisp_mapcache.h"
#include "krlisp_neighbours.h"
#include "krpacket.h"
#include "krporttable.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "krwqs.h"
#include "vmksim.h"

namespace {

constexpr uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
constexpr uint32_t kUplink = 17, kVm = 70, kLocalVm = 71;
constexpr uint32_t kRloc = ip4(192, 168, 1, 10), kRemoteRloc = ip4(192, 168, 2, 20), kDefGw = ip4(192, 168, 1, 1);
constexpr uint32_t kPetr = ip4(192, 168, 1, 99), kGateway = ip4(10, 214, 0, 1), kLocalEid = ip4(10, 214, 0, 6);
constexpr uint16_t kIntVlan = 3970;
constexpr uint8_t kIntMac[6] = {0x02, 0x00, 0x0c, 0x00, 0x0f, 0x82}, kRlocMac[6] = {0x02, 0x00, 0x0c, 0x00, 0x00, 0x0a};
constexpr uint8_t kRouter[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, kPetrMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x99};
constexpr uint8_t kVmMac[6] = {0x00, 0x50, 0x56, 0x00, 0x21, 0x05}, kLocalMac[6] = {0x00, 0x50, 0x56, 0x00, 0x21, 0x06};
constexpr uint32_t kMaxFrame = 2048;

int g_dev;
uint16_t g_rloc_vlan = 0;

uint32_t send_all(uint32_t, void *, vmk_PktList list)
{
    kr_platform_pktlist_free(list);
    return 0;
}

kr_port_entry_t *port(uint32_t ltl, uint16_t vlan, uint32_t mtu)
{
    uint8_t t[4];
    kr_put_le32(t, kr_ltl_is_phys(ltl) ? KR_PORT_TYPE_PHYS : KR_PORT_TYPE_VIRT);
    if (kr_create_port(ltl, t) != 0) dp_fuzz_fail("a port could not be made");
    kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
    e->native_vlan = e->cp_info.native_vlan = vlan;
    e->port_mode = e->cp_info.port_mode = KR_PORT_MODE_ACCESS;
    e->cp_info.cbl_state = e->cbl_state = 1;
    e->cp_info.port_state = e->port_state = KR_PORT_STATE_UP;
    e->mtu = mtu;
    e->platform_device = &g_dev;
    e->transmit_list = send_all;
    return e;
}

void remote(uint32_t eid, uint32_t len, uint32_t rloc, uint8_t state)
{
    lisp_prefix p{LISP_AF_IPV4, {}, len};
    p.address.ip4 = eid;
    lisp_locator l{};
    l.family = LISP_AF_IPV4;
    l.address.ip4 = rloc;
    if (lisp_add_mapping_remote(lisp_mapcache, &p, &l, state, 0, 1, 60, 0, 1) != 1)
        dp_fuzz_fail("a remote mapping could not be made");
}

void start()
{
    dp_fuzz_start("l3lisp_fuzz", "l3lisp");
    if (kr_dhcps_init() != 0 || kr_ipdb_init() != 0 || kr_wqs_init() != 0) dp_fuzz_fail("IP snooping could not start");
    if (kr_lisp_init() != 0 || kr_lispdb_init() != 0) dp_fuzz_fail("the overlay could not start");
    if (kr_arp_init_global_info() != 0) dp_fuzz_fail("ARP could not start");
    // The encapsulation side looks the next hop up in the domain numbered
    // like the locator's VLAN.
    g_rloc_vlan = (uint16_t)kr_get_new_hwbd();
    kr_bd_info_t r{};
    r.vdc = 1;
    r.swbd = 1300;
    r.vlan = g_rloc_vlan;
    r.bd_type = KR_BD_TYPE_VLAN;
    if (kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) != 0 || r.hwbd != g_rloc_vlan) dp_fuzz_fail("no locator domain");
    port(kUplink, g_rloc_vlan, 1500);
    memcpy(port(kVm, 0, 1)->mac, kVmMac, 6);
    memcpy(port(kLocalVm, 0, 1)->mac, kLocalMac, 6);
    kr_lisp_cfg.rloc_ip = kRloc;
    kr_lisp_cfg.rloc_netmask = 0xFFFFFF00;
    kr_lisp_cfg.rloc_defgw = kDefGw;
    kr_lisp_cfg.rloc_vlan = g_rloc_vlan;
    kr_lisp_cfg.rloc_ltl = kUplink;
    kr_lisp_cfg.rloc_link_state = kr_lisp_cfg.rloc_admin_state = KR_PORT_STATE_UP;
    memcpy(kr_lisp_cfg.int_mac, kIntMac, 6);
    memcpy(kr_lisp_cfg.rloc_mac, kRlocMac, 6);
    if (kr_lisp_set_lisp_int_vlan(kIntVlan) != 0 || kr_lisp_set_enable(1) != 0) dp_fuzz_fail("LISP could not start");
    for (uint32_t ltl : {kVm, kLocalVm}) {
        uint8_t req[20];
        kr_put_le32(req, 1);
        kr_put_le32(req + 4, kGateway);
        kr_put_le32(req + 8, 0xFFFFFF00);
        kr_put_le32(req + 12, 1);
        kr_put_le32(req + 16, ltl);
        uint32_t len = sizeof req;
        if (kr_lisp_set_ipv4_port_config(0, req, &len) != 0) dp_fuzz_fail("a LISP port could not be made");
    }
    kr_arp_in_learn(g_rloc_vlan, kDefGw, kRouter);
    kr_arp_in_learn(g_rloc_vlan, kPetr, kPetrMac);
    uint32_t sv = 0;
    if (bridge_rtinsert(&ft, kRouter, 0, kUplink, &sv, g_rloc_vlan) != 0 ||
        bridge_rtinsert(&ft, kPetrMac, 0, kUplink, &sv, g_rloc_vlan) != 0)
        dp_fuzz_fail("the next hops could not be learnt");
    lisp_prefix p{LISP_AF_IPV4, {}, 32};
    p.address.ip4 = kLocalEid;
    if (lisp_mapcache == nullptr || lisp_add_mapping_local(lisp_mapcache, &p, kLocalMac, 0, kLocalVm, 1) != 1)
        dp_fuzz_fail("the local EID could not be mapped");
    remote(ip4(10, 50, 0, 0), 16, kRemoteRloc, LISP_STATE_COMPLETE);
    remote(ip4(10, 60, 0, 0), 16, 0, LISP_STATE_FWD_NATIVE);
    remote(ip4(10, 50, 0, 10), 32, kRemoteRloc, LISP_STATE_COMPLETE);
}

void free_ctx(kr_packet_ctx_t *c)
{
    if (c->pktlist != nullptr) kr_platform_pktlist_free(c->pktlist);
    c->platform_pkt = nullptr;
    kr_free_packet(c);
}

// Stage 8, stages 13 and 14, the drop list function and the middle
// function, as the scheduler runs them; what goes on is freed.
void stages(vmk_PktHandle *p, uint32_t src, uint16_t vlan)
{
    kr_packet_ctx_t *c = kr_alloc_packet_context();
    if (c == nullptr) {
        kr_platform_free_packet(p);
        return;
    }
    kr_packet_setup_context(c, p, src);
    kr_packet_parse_header(c, KR_HDR_L2);
    const uint32_t len = kr_platform_packet_length(p);
    uint8_t macs[12] = {};
    kr_platform_copy_unmapped(p, len < 12 ? len : 12, 0, macs);
    memcpy(c->dmac, macs, 6);
    memcpy(c->smac, macs + 6, 6);
    c->src_ltl = c->act_src_ltl = src;
    c->vlan = vlan;
    c->hdrs_used = KR_HDR_L2 | KR_HDR_L3 | KR_HDR_L4;
    const uint32_t rc8 = kr_l3lisp_preprocess_stage(c);
    kr_platform_pktlist_enqueue(c->pktlist, c->platform_pkt, nullptr);
    c->list_pkts = 1;
    c->list_bytes = len;
    uint32_t rc13 = 0, rc14 = 0;
    if (rc8 == KR_STAGE_CONTINUE) {
        rc13 = kr_l3lisp_encap_stage(c);
        rc14 = rc13 == KR_STAGE_STOP ? 0 : kr_l3lisp_decap_stage(c);
    }
    kr_l3lisp_drop_list_stage(c);
    kr_ctx_list_t out{nullptr, nullptr};
    if (rc13 == KR_STAGE_STOP) {
        kr_lisp_encap_list_stage(c, &out);
    } else if (rc14 == KR_STAGE_STOP) {
        kr_lisp_decap_list_stage(c, &out);
    } else {
        free_ctx(c);
    }
    for (kr_packet_ctx_t *o = out.head; o != nullptr;) {
        kr_packet_ctx_t *n = o->next;
        free_ctx(o);
        o = n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size - 2 > kMaxFrame) return 0;
    const uint8_t sel = data[0];
    const uint8_t *frame = data + 2;
    const uint32_t len = (uint32_t)(size - 2);
    const uint32_t mapped = (sel & 4) != 0 ? data[1] : len;
    const uint32_t src = (sel & 1) != 0 ? kUplink : kVm;
    kr_lisp_cfg.petr_ip = (sel & 8) != 0 ? kPetr : 0;
    kr_get_ltl_port_entry(kUplink)->cp_info.port_state = (sel & 16) != 0 ? KR_PORT_STATE_DOWN : KR_PORT_STATE_UP;
    const uint32_t cached = lisp_mapcache->ipv4.count;
    const dp_fuzz_held_t before = dp_fuzz_held();

    vmk_PktHandle *p = vmksim_PktCreate(frame, len, mapped < len ? mapped : len, 64);
    if (p == nullptr) dp_fuzz_fail("no packet");
    if ((sel & 32) != 0) kr_platform_packet_set_large_tcp(p, 8u * data[1]);
    if ((sel & 64) != 0) kr_platform_packet_set_must_csum(p);
    if ((sel & 2) != 0) {
        vmk_PktList list = nullptr;
        if (kr_platform_pktlist_init(&list) != 0) dp_fuzz_fail("no list");
        kr_platform_pktlist_enqueue(list, p, nullptr);
        kr_sched_packet_list(src, list, 0, -1);
        if (kr_platform_pktlist_size(list) != 0) dp_fuzz_fail("packets left in the list handed in");
        vmk_PktListFree(list);
        kr_cache_cleanup();
    } else {
        stages(p, src, src == kUplink ? g_rloc_vlan : 0);
    }

    dp_fuzz_held_t want = before;
    if (lisp_mapcache->ipv4.count != cached) want.heap_blocks = dp_fuzz_held().heap_blocks;
    dp_fuzz_check_returned(want, "a packet was neither sent nor freed");
    return 0;
}
