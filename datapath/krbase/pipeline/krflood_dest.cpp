// The flood destination decision: whether one member of a multi-destination
// LTL receives a flooded frame, and the service port a zone's floods must see.
#include <cstring>

#include "kr_bytes.h"
#include "krbd.h"
#include "krbd_neighbours.h"
#include "krcard.h"
#include "krflood.h"
#include "krflood_dest.h"
#include "krflood_neighbours.h"
#include "krport_ingress.h"
#include "krlog.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "krsched.h"

#define FLOOD_ERR(...) KR_LOG(kr_debug_print_krflood, KR_LVL_LOG, __VA_ARGS__)
#define FLOOD_DEBUG(...) KR_LOG(kr_debug_print_krflood, KR_LVL_DEBUG, __VA_ARGS__)

static const char kNeedFn[] = "kr_need_flood_to_dest";

static inline bool uplink_or_pc(uint32_t ltl) { return kr_flood_uplink_or_pc(ltl); }

// A failed card read counts as disabled, the same as a stored zero. The setting is read as four
// little-endian bytes.
static bool uufb_enabled(void)
{
    uint8_t word[4] = {};
    if (kr_card_get_uufb_enabled(0, word) != 0) return false;
    return kr_get_le32(word) != 0;
}

// ---- Virtual zones -------------------------------------------------------------------------

// Supervisor-link and beacon frames, the control UDP port, in-band frames and
// frames from the in-band ports.
static bool zone_control_frame(kr_packet_ctx_t *ctx)
{
    // The tests run from cheapest to dearest: fields already on the context first, and the headers
    // only when those settle nothing. Without a packet, or when a header request fails, the frame
    // counts as ordinary traffic.
    if (ctx->l2_encap == KR_L2_ENCAP_SNAP_OWN && (ctx->ethertype == 0x0120 || ctx->ethertype == 0x0132)) return true;
    if (ctx->is_inband || ctx->src_ltl == KR_LTL_INBAND || ctx->src_ltl == KR_LTL_INBAND_PSEC) return true;
    if (ctx->platform_pkt == nullptr) return false;
    if (kr_packet_request_headers(ctx, 0x80) == 0) return false;
    // l4_valid has one value for TCP and UDP alike, so IP protocol 17 (UDP) has to be tested
    // separately before the port number means anything.
    if (ctx->l3_valid != KR_L3_VALID_IPV4 || ctx->ip_proto != 17) return false;
    if (kr_packet_request_headers(ctx, 0x400) == 0) return false;
    return ctx->l4_valid == KR_L4_VALID_TCP_UDP && ctx->l4_dport == KR_L3_CTRL_UDP_PORT;
}

// A port outside its zone: with the zone enabled only its outside port; with
// the zone disabled a regular port, unless the zone denies by default.
static bool zone_out(uint16_t zone, uint8_t side, const kr_vzone_t *rec, uint16_t vlan)
{
    if (kr_vsim_is_vzone_enabled(zone, vlan)) return side == KR_VZONE_OUTSIDE;
    // A disabled zone without a record counts as not reachable from outside. The test must precede
    // the read of default_action.
    if (rec == nullptr) return false;
    return kr_word_get(rec->default_action) != 1 && side == KR_VZONE_REGULAR;
}

static uint32_t zone_allow(void)
{
    FLOOD_DEBUG("krvsim: flood: allowing");
    return 1;
}
static uint32_t zone_refuse(const char *why)
{
    if (why != nullptr) FLOOD_DEBUG("%s", why);
    FLOOD_DEBUG("kr_vsim_need_flood_to_dest returned 0. ");
    return 0;
}
// The reason is logged only on a refusal, so callers can pass it whatever the outcome.
static uint32_t zone_verdict(bool allowed, const char *why)
{
    return allowed ? zone_allow() : zone_refuse(why);
}

// Returns 1 when the zones let the frame reach dest, else 0. The general cases come first: neither
// port in a zone, control frames, both zones enabled. Only what is left is decided by the source
// port's side, so the switch sees pairs where at least one zone was found not enabled.
static uint32_t kr_vsim_need_flood_to_dest(kr_packet_ctx_t *ctx, uint32_t dest)
{
    kr_port_entry_t *se = kr_get_valid_port_entry(ctx->src_ltl);
    kr_port_entry_t *de = kr_get_valid_port_entry(dest);
    // Without a valid entry at both ends there are no markings to compare, and the zones do not
    // hold the frame back.
    if (kr_port_table_p == nullptr || se == nullptr || de == nullptr) return zone_allow();
    // The markings and records change under the zone operations while frames run.
    uint16_t sz = kr_word_get(se->vzone_id), dz = kr_word_get(de->vzone_id);
    uint8_t st = kr_word_get(se->vzone_side), dt = kr_word_get(de->vzone_side);
    if (sz == 0 && dz == 0) return zone_allow();
    // This relies on the numeric order of the side values: a control frame passes only to a side
    // numbered above KR_VZONE_OUTSIDE. Renumbering the sides would change who gets it.
    if (zone_control_frame(ctx)) return zone_verdict(dt > KR_VZONE_OUTSIDE, nullptr);

    uint16_t vlan = ctx->vlan;
    bool s_on = kr_vsim_is_vzone_enabled(sz, vlan) != 0;
    if (s_on && kr_vsim_is_vzone_enabled(dz, vlan) != 0) {
        // An outside port counts as zone 0 here. The outside ports of zones 3 and 7 both become 0
        // and match, while the inside port (3) and outside port (0) of zone 3 do not.
        uint16_t se_zone = st == KR_VZONE_OUTSIDE ? 0 : sz;
        uint16_t de_zone = dt == KR_VZONE_OUTSIDE ? 0 : dz;
        if (se_zone == de_zone) {
            FLOOD_DEBUG("krvsim: flood: vzones matching");
            return zone_allow();
        }
        FLOOD_DEBUG("krvsim: flood: vzones not matching");
        return zone_refuse(nullptr);
    }
    // Both ids index vzone_table next, so this range check has to stay ahead of the lookups.
    if (sz > KR_VZONE_MAX_ID || dz > KR_VZONE_MAX_ID) {
        FLOOD_DEBUG("krvsim: flood: Invalid vzone ids src %d dst %d", (int)sz, (int)dz);
        return zone_refuse(nullptr);
    }
    const kr_vzone_t *vs = vzone_table[sz];
    const kr_vzone_t *vd = vzone_table[dz];
    // A missing record is only logged here. zone_out tests vd itself, and the regular case tests
    // vs before reading its default action.
    if (vs == nullptr || vd == nullptr) FLOOD_ERR("L2INFRA_FLOOD_NULL_VZONE_INFO Src or Dst Vzone is NULL");
    switch (st) {
    case KR_VZONE_INSIDE:
        return zone_verdict(dz == sz && dt != KR_VZONE_OUTSIDE,
                            "krvsim: flood: src port is inside, dest outside LTL/vzone dropping");
    case KR_VZONE_OUTSIDE:
        return zone_verdict(zone_out(dz, dt, vd, vlan), "krvsim: flood: dropping packet outside vzone");
    case KR_VZONE_REGULAR:
        // A source in no zone is judged by the destination's zone alone. This comes before the
        // tests of vs, which concern a source that has a zone.
        if (sz == 0)
            return zone_verdict(zone_out(dz, dt, vd, vlan), "krvsim: flood: Prevented flooding LTL outside vzone");
        if (s_on)
            return zone_verdict(dz == sz && dt != KR_VZONE_OUTSIDE,
                                "krvsim: flood: src port is regular, dest outside LTL/vzone dropping");
        FLOOD_DEBUG("krvsim: flood: vzone disabled");
        if (vs == nullptr) return zone_refuse(nullptr);
        // Deny is tested before the same-zone match, so in a disabled zone that denies by default
        // not even two ports of that zone flood to each other.
        if (kr_word_get(vs->default_action) == 1) return zone_refuse("krvsim: flood: default action is deny, dropping");
        if (dz == sz) return zone_allow();
        return zone_verdict(zone_out(dz, dt, vd, vlan), "krvsim: flood: Prevented flooding LTL outside vzone");
    default:
        return zone_refuse("krvsim: flood: Invalid vzone port type");
    }
}

// ---- The decision --------------------------------------------------------------------------

uint32_t kr_flood_dest_drop_ltl(uint32_t dest)
{
    FLOOD_ERR("L2INFRA_FLOOD_TO_DROP_LTL Attempt to flood to drop ltl %5d", (int)dest);
    return 0;
}

uint32_t kr_flood_dest_same_pc(uint32_t dest)
{
    FLOOD_DEBUG("port-channel src_ltl == dest_ltl %d", (int)dest);
    return 0;
}

// Counts the refusal at once. kr_flood_list_stage adds the stage's kept tally to the same counter,
// so a refusal that is in the tally must not also come through here, or it counts twice.
uint32_t kr_flood_dest_pinned(const kr_port_entry_t *se, const kr_port_entry_t *de)
{
    kr_sched_count(KR_STAT_ISCSI_FLOOD_PIN);
    FLOOD_DEBUG("pinned src ltl %d  dest_ltl %d", (int)se->pinned_phys_ltl, (int)de->pinned_phys_ltl);
    return 0;
}

uint32_t kr_flood_dest_no_entry(uint32_t dest)
{
    FLOOD_DEBUG("port entry null for dest ltl %d", (int)dest);
    return 0;
}

uint32_t kr_flood_dest_blocked(const kr_port_entry_t *de)
{
    kr_sched_count(KR_STAT_PORTBLOCK_MDST_EGRESS);
    FLOOD_DEBUG("%s: LTL %d has portblock enabled. Packet dropped.", kNeedFn, (int)de->ltl);
    return 0;
}

// False covers three cases: a port that is neither uplink nor port channel and has no trunk set, a
// VLAN not found on it, and a zero state. The state is looked up for the primary VLAN, so a
// secondary VLAN follows its primary.
bool kr_flood_trunk_forwards(uint32_t dest, uint16_t vlan)
{
    if (!uplink_or_pc(dest) && !kr_ltl_has_trunk_set(dest)) return false;
    // Uplinks answer from their kr_uplink_table row, the others from their own
    // set under the entry's read lock.
    uint16_t primary = (uint16_t)kr_pvlan_primary(vlan);
    int found = 0;
    uint32_t state = kr_get_trunk_cbl_state(dest, primary, &found);
    return found != 0 && state != 0;
}

// An unknown unicast frame that a virtual port does not take.
bool kr_flood_uufb_holds_back(const kr_packet_ctx_t *ctx, const kr_port_entry_t *de, uint32_t dest)
{
    // Nothing here checks that the frame is unknown unicast; the caller must know that already. A
    // span destination is never held back, whatever the setting.
    if (kr_port_is_span_dest(de) || !uufb_enabled()) return false;
    const uint8_t *da = ctx->dmac;
    // 02:BF starts the unicast cluster addresses of network load balancing. A frame to
    // 02:bf:0a:00:00:01 passes on a port with learning disabled, but is held back on one that
    // learns, unless uufb_override is set.
    bool nlb = de->automac_learning_disable != 0 && da[0] == 0x02 && da[1] == 0xBF;
    if (de->uufb_override != 0 || nlb) return false;
    FLOOD_DEBUG("%s: unknown unicast packet. dstltl %d srcltl %d ", kNeedFn, (int)dest, (int)ctx->src_ltl);
    FLOOD_DEBUG("%s: Ether_DA: %02x:%02x:%02x:%02x:%02x:%02x ", kNeedFn, da[0], da[1], da[2], da[3], da[4], da[5]);
    return true;
}

// The first uplink or port channel let through takes the flood; no later one.
bool kr_flood_uplink_takes(const kr_packet_ctx_t *ctx, uint32_t dest, uint32_t *first_uplink)
{
    // The flag is cleared only once an uplink is accepted. If the first is refused and the second
    // allowed, the flag stays 1 past the first, drops to 0 at the second, and a third is refused.
    // Callers set it to 1 before the first member and carry it through the walk.
    if (*first_uplink != 1 || kr_is_bcast_flood_tx_allowed_on_bd(ctx->bd, dest) == 0) {
        FLOOD_DEBUG("kr_is_bcast_flood_tx_allowed_on_bd. first_uplink_or_pc %d", (int)*first_uplink);
        return false;
    }
    *first_uplink = 0;
    return true;
}

// The sense is the reverse of the refusal helpers above: 1 means the port is held back, 0 that
// this check has no objection.
uint32_t kr_flood_dest_untrusted(uint32_t dest)
{
    if (kr_dhcps_is_port_untrusted(dest) == 0) return 0;
    FLOOD_DEBUG("%s: DHCPS: Not flooding to ltl %d as its not trusted", kNeedFn, (int)dest);
    return 1;
}

uint32_t kr_flood_vsim_dest(kr_packet_ctx_t *ctx, uint32_t dest) { return kr_vsim_need_flood_to_dest(ctx, dest); }

// Works out the source's facts anew on each call. A walk over many members does better to call
// kr_flood_src once and pass the result to kr_flood_judge, as the flood stage does.
uint32_t kr_need_flood_to_dest(kr_packet_ctx_t *ctx, uint32_t dest, uint32_t *first_uplink, uint32_t *is_uplink)
{
    return kr_flood_judge(ctx, kr_flood_src(ctx), dest, first_uplink, is_uplink);
}

// Every early return leaves both outputs untouched, so callers set them to 0 first. On success
// both get the same LTL: chosen makes the inside port a destination from the start, and excluded
// makes the walk skip it if the list holds it too, so it is not served twice.
void kr_flood_vsim_inside_ltl(kr_packet_ctx_t *ctx, uint32_t *chosen, uint32_t *excluded)
{
    if (ctx == nullptr || chosen == nullptr || excluded == nullptr) return;
    kr_port_entry_t *se = kr_get_valid_port_entry(ctx->src_ltl);
    if (se == nullptr || kr_word_get(se->vzone_side) != KR_VZONE_REGULAR) return;
    uint16_t zone = kr_word_get(se->vzone_id);
    if (zone == 0) return;
    if (zone > KR_VZONE_MAX_ID || !kr_vsim_is_vzone_enabled(zone, ctx->vlan)) return;
    const kr_vzone_t *rec = vzone_table[zone];
    if (rec == nullptr) return;
    // Read once into a local, so both outputs agree even if the record changes meanwhile. A value
    // of 0 looks to the callers like no inside port at all.
    const uint32_t inside = kr_word_get(rec->inside_ltl);
    FLOOD_DEBUG("kr_flood_vsim_inside_ltl: adding service node inside ltl %d of vzone %d", (int)inside, (int)zone);
    *chosen = inside;
    *excluded = inside;
}
