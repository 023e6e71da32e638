// libFuzzer target for the frame decoders and the frame path. Each input is
// a frame as a port received it: its header decoders run on it with and
// without their checks, the basic parse with and without its quick path
// (which must agree), then a list of its copies goes through
// kr_sched_packet_list and every real stage on a small switch (two bridge
// domains, access ports, a virtual trunk that tags in hardware, an uplink
// trunk that tags in software). A crash, a sanitizer report, a packet, a
// context or a data-path heap block not given back after the input is a
// finding.
//
// Input: a selector byte, two bytes of tag control information, one byte of
// mapped length, then the frame. Selector bits 0-1 pick the receiving port,
// bit 2 puts the tag in the packet's metadata, bits 3-4 give the number of
// copies less one, bit 5 maps only as many bytes as the length byte says,
// bit 6 makes every other copy one byte shorter, bit 7 hands the two tag
// bytes to the basic parse as the scheduler's tag too, where the parse with
// its quick path is held against the full parse.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dp_fuzz_start.h"
#include "unit/parse_record.h"
#include "kr_bytes.h"
#include "kr_lacp_pdu_utils.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krl2table.h"
#include "krpacket.h"
#include "krparse.h"
#include "krport_ingress.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

namespace {

constexpr uint32_t kAccess10 = 50, kAccessOther10 = 51, kVtrunk = 52, kAccess20 = 53, kUplink = 20;
constexpr uint32_t kSources[4] = {kAccess10, kVtrunk, kUplink, kAccess20};
constexpr uint32_t kMaxFrame = 2048;
constexpr uint32_t kAllHeaders = 0x7ffff;

int g_device;
uint32_t g_bd10 = 0, g_bd20 = 0;
dp_fuzz_held_t g_held{};

// Every port sends what it is given at once.
uint32_t send_all(uint32_t, void *, vmk_PktList list)
{
    kr_platform_pktlist_free(list);
    return 0;
}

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

void join(uint32_t ltl, uint32_t hwbd)
{
    uint8_t rec[4];
    kr_put_le32(rec, ltl);
    if (kr_add_bd_port(hwbd, rec) != 0) dp_fuzz_fail("kr_add_bd_port failed");
}

kr_port_entry_t *make_port(uint32_t ltl, uint32_t type, uint8_t mode, uint16_t native)
{
    uint8_t rec[4];
    kr_put_le32(rec, type);
    if (kr_create_port(ltl, rec) != 0) dp_fuzz_fail("kr_create_port failed");
    kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
    e->port_mode = mode;
    e->cp_info.port_mode = mode;
    e->native_vlan = native;
    e->platform_device = &g_device;
    e->transmit_list = send_all;
    if (mode == KR_PORT_MODE_TRUNK) {
        if (type == KR_PORT_TYPE_VIRT && kr_ltl_set_port_mode(ltl, KR_PORT_MODE_TRUNK) != 0)
            dp_fuzz_fail("kr_ltl_set_port_mode failed");
        e->port_mode = mode;
        kr_set_trunk_cbl_state(ltl, 10, 1);
        kr_set_trunk_cbl_state(ltl, 20, 1);
    } else {
        e->cbl_state = 1;
        e->cp_info.cbl_state = 1;
    }
    return e;
}

// The addresses of the committed frames that the switch knows in advance.
void known_addresses(bool flush)
{
    const struct {
        uint8_t mac[6];
        uint32_t ltl;
    } known[] = {
        {{0x02, 0, 0, 0, 0, 0x02}, kAccessOther10},
        {{0x02, 0, 0, 0, 0, 0x0b}, kAccessOther10},
        {{0x02, 0, 0, 0, 0, 0x0c}, kVtrunk},
        {{0x02, 0, 0, 0, 0, 0x22}, kUplink},
    };
    for (uint32_t hwbd : {g_bd10, g_bd20}) {
        if (flush) bridge_rtflush(&ft, 0xff, (uint16_t)hwbd);
        for (const auto &k : known) bridge_rtinsert(&ft, k.mac, IFBAF_STATIC, k.ltl, nullptr, (uint16_t)hwbd);
    }
}

// Unlearns what an input may have taught the switch: the frame's source
// address, and that of the frame inside an injected one. Cheaper than a
// flush, and every input meets the same table.
void forget(const uint8_t *frame, uint32_t len)
{
    for (uint32_t off : {6u, 6u + KR_INJECT_HDR_LEN, 6u + KR_INJECT_HDR_LEN_TAGGED}) {
        if (off + 6 > len) continue;
        for (uint32_t hwbd : {g_bd10, g_bd20}) bridge_rtdaddr(&ft, frame + off, 0, (uint16_t)hwbd);
    }
    known_addresses(false);
}

void start()
{
    dp_fuzz_start("frame_decode_fuzz", "frame");
    g_bd10 = make_bd(10);
    g_bd20 = make_bd(20);
    make_port(kAccess10, KR_PORT_TYPE_VIRT, KR_PORT_MODE_ACCESS, 10);
    make_port(kAccessOther10, KR_PORT_TYPE_VIRT, KR_PORT_MODE_ACCESS, 10);
    make_port(kVtrunk, KR_PORT_TYPE_VIRT, KR_PORT_MODE_TRUNK, 1)->hw_vlan_tx_cap = 1;
    make_port(kAccess20, KR_PORT_TYPE_VIRT, KR_PORT_MODE_ACCESS, 20);
    make_port(kUplink, KR_PORT_TYPE_PHYS, KR_PORT_MODE_TRUNK, 10);
    for (uint32_t ltl : {kAccess10, kAccessOther10, kVtrunk, kUplink}) join(ltl, g_bd10);
    for (uint32_t ltl : {kVtrunk, kAccess20, kUplink}) join(ltl, g_bd20);
    known_addresses(true);
    g_held = dp_fuzz_held();
}

vmk_PktHandle *packet(const uint8_t *frame, uint32_t len, uint32_t mapped, int32_t tci)
{
    vmk_PktHandle *pkt = vmksim_PktCreate(frame, len, mapped, 0);
    if (pkt == nullptr) dp_fuzz_fail("no packet");
    if (tci != -1) kr_platform_set_hw_vlan_tag(pkt, (uint16_t)tci);
    return pkt;
}

// Every decoder on one context: with the checks, then every header group;
// and the LACPDU decoder on the frame as it came.
void decode_alone(const uint8_t *frame, uint32_t len, uint32_t mapped, uint32_t src)
{
    kr_lacp_info_t lacp[2];
    kr_lacp_decode_pdu(src, 0, frame, len, lacp);
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    if (ctx == nullptr) dp_fuzz_fail("no context");
    kr_packet_setup_context(ctx, packet(frame, len, mapped, -1), src);
    if (kr_eth_decode_n_check_encap(ctx, 1) == 0 && kr_nh_decode_n_check_encap(ctx, 1) == 0) {
        kr_packet_parse_header(ctx, kAllHeaders);
        ctx->ingress_parse = 0x7;
        kr_parse_n_check_packet(ctx);
    }
    if (ctx->platform_pkt != nullptr) kr_platform_free_packet(ctx->platform_pkt);
    kr_free_packet(ctx);
}

// What one basic parse leaves that the other parse must leave too: the
// result, the context (its pointers as offsets into its own frame), the
// counters it moved, the port's drops, and the packet's tag and bytes.
struct parse_outcome_t {
    uint32_t result;
    std::vector<uint8_t> record;
    std::vector<uint64_t> counted;
    uint64_t drops;
    std::vector<uint8_t> packet;
    bool operator==(const parse_outcome_t &) const = default;
};

parse_outcome_t parse_once(const uint8_t *frame, uint32_t len, uint32_t mapped, uint32_t src, int32_t meta_tci,
                           int32_t sched_tci)
{
    parse_outcome_t out{};
    kr_port_entry_t *port = kr_get_ltl_port_entry(src);
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    if (port == nullptr || ctx == nullptr) dp_fuzz_fail("no port or context");
    std::vector<uint64_t> before(KR_STAT_COUNT);
    for (uint32_t i = 0; i < KR_STAT_COUNT; i++) before[i] = kr_sched_stat((kr_sched_stat_t)i);
    uint64_t drops = port->rx_drops;
    // Fields no step writes keep one pattern in both parses.
    memset(static_cast<void *>(ctx), 0xA5, sizeof *ctx);
    kr_init_packet_context(ctx);
    kr_packet_setup_context(ctx, packet(frame, len, mapped, meta_tci), src);
    out.result = kr_packet_parse_basic(ctx, port, 0, sched_tci);

    out.record = kr_test_parse_record(ctx);
    vmk_PktHandle *pkt = ctx->platform_pkt;
    for (uint32_t i = 0; i < KR_STAT_COUNT; i++) out.counted.push_back(kr_sched_stat((kr_sched_stat_t)i) - before[i]);
    out.drops = port->rx_drops - drops;
    if (pkt != nullptr) {
        uint16_t tag = 0;
        kr_platform_get_hw_vlan_tag(pkt, &tag, nullptr, nullptr);
        out.packet = {(uint8_t)(tag >> 8), (uint8_t)tag};
        std::vector<uint8_t> got(kr_platform_packet_length(pkt));
        if (!got.empty() && vmk_PktCopyBytesOut(got.data(), (uint32_t)got.size(), 0, pkt) != VMK_OK)
            dp_fuzz_fail("the parsed packet cannot be read");
        out.packet.insert(out.packet.end(), got.begin(), got.end());
        kr_platform_free_packet(pkt);
    }
    kr_free_packet(ctx);
    return out;
}

// The basic parse with its quick path and without it (with the VLAN trace
// on, every frame takes the full parse): the two must agree.
void parse_both(const uint8_t *frame, uint32_t len, uint32_t mapped, uint32_t src, int32_t meta_tci,
                int32_t sched_tci)
{
    const uint32_t saved = kr_debug_print_krvlan;
    kr_debug_print_krvlan = saved & ~KR_LVL_DEBUG;
    parse_outcome_t quick = parse_once(frame, len, mapped, src, meta_tci, sched_tci);
    kr_debug_print_krvlan = saved | KR_LVL_DEBUG;
    parse_outcome_t full = parse_once(frame, len, mapped, src, meta_tci, sched_tci);
    kr_debug_print_krvlan = saved;
    if (!(quick == full)) dp_fuzz_fail("the quick and the full basic parse differ");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size - 4 > kMaxFrame) return 0;
    const uint8_t sel = data[0];
    const uint32_t src = kSources[sel & 3];
    const int32_t tci = (sel & 0x04) != 0 ? (int32_t)kr_get_be16(data + 1) : -1;
    const uint32_t copies = ((sel >> 3) & 3) + 1;
    const uint8_t *frame = data + 4;
    const uint32_t len = (uint32_t)(size - 4);
    const uint32_t mapped = (sel & 0x20) != 0 ? data[3] : len;

    decode_alone(frame, len, mapped, src);
    parse_both(frame, len, mapped, src, tci, (sel & 0x80) != 0 ? (int32_t)kr_get_be16(data + 1) : -1);

    vmk_PktList list = nullptr;
    if (kr_platform_pktlist_init(&list) != 0) dp_fuzz_fail("no list");
    for (uint32_t i = 0; i < copies; i++) {
        uint32_t l = (sel & 0x40) != 0 && (i & 1) != 0 && len > 0 ? len - 1 : len;
        kr_platform_pktlist_enqueue(list, packet(frame, l, mapped < l ? mapped : l, tci), nullptr);
    }
    kr_sched_packet_list(src, list, 0, -1);
    if (kr_platform_pktlist_size(list) != 0) dp_fuzz_fail("packets left in the list handed in");
    vmk_PktListFree(list);

    // What the input left behind: nothing once the caches are emptied.
    kr_cache_cleanup();
    forget(frame, len);
    dp_fuzz_check_returned(g_held, "a packet was neither sent nor freed");
    return 0;
}
