// The VLAN-overlap check and its five-second syslogs.
#include "krvlan_overlap.h"

#include <cstdio>
#include <cstring>

#include "aipc.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "krdov_internal.h"
#include "krheap.h"
#include "krint32list.h"
#include "krintf_log.h"
#include "krmempool.h"
#include "krsyslogagent.h"

// Collects the ports of one supervisor that carry the same VLAN and later logs the pairs that
// still do. Both check functions end in check_vlan, which adds the VLAN to a list hanging off one
// port's interface node, so findings build up over many calls. kr_process_vlan_overlap_info walks
// the supervisors, tests each stored pair against the current cached lists, logs what is left and
// frees the lists. The vlan_overlap pointer is the state these steps share: when it is set, that
// node is a holder.
#define OV_TRACE(...) KR_LOG(kr_debug_print_krintf_cache, KR_LVL_DEBUG, __VA_ARGS__)
#define OV_FAIL(...) KR_LOG(kr_debug_print_krintf_cache, KR_LVL_WARNING, __VA_ARGS__)
#define OV_ERR(...) KR_LOG(kr_debug_print_krintf_cache, KR_LVL_LOG, __VA_ARGS__)

namespace {

// Both ranges include their ends, which makes 32 uplinks and 8 port channels.
constexpr uint32_t kFirstUplink = 17, kLastUplink = 48, kFirstPc = 561, kLastPc = 568;
constexpr uint32_t kOpGetIfIndex = 27, kOpGetIsLacp = 394, kCopyOut = 1;
constexpr size_t kVlanText = 1024;
const char *const kUpdateFn = "kr_update_ltl_vlan_overlap_info";

bool is_uplink(uint32_t ltl) { return ltl >= kFirstUplink && ltl <= kLastUplink; }
bool is_pc(uint32_t ltl) { return ltl >= kFirstPc && ltl <= kLastPc; }

// Uplinks, then port channels, ascending.
template <typename F> void each_pipe_ltl(F &&visit)
{
    for (uint32_t ltl = kFirstUplink; ltl <= kLastUplink; ltl++) visit(ltl);
    for (uint32_t ltl = kFirstPc; ltl <= kLastPc; ltl++) visit(ltl);
}

int read_u32(uint32_t op, uint32_t ltl, uint32_t *out)
{
    if (kr_agent_dpa_call == nullptr) return 2;
    uint8_t w[4] = {};
    int st = kr_agent_dpa_call(op, ltl, kCopyOut, w, sizeof w, nullptr);
    // The output is written only on status 0, so callers set a default first.
    if (st == 0) *out = kr_get_le32(w);
    return st;
}

// The short interface name of 'ltl'; false when its index cannot be read.
bool port_name(uint32_t ltl, char (&name)[IF_INDEX_NAME_ROOM])
{
    uint32_t ifidx = 0;
    if (read_u32(kOpGetIfIndex, ltl, &ifidx) != 0) return false;
    snprintf_if_index_short(name, sizeof name, ifidx);
    return true;
}

// Whether LACP runs on each uplink, read once per VLAN set: a trunk update of
// 4094 VLANs would otherwise ask the data path 4094 times per uplink. -1: not
// read yet.
struct lacp_states {
    int8_t on[kLastUplink - kFirstUplink + 1];
};

// Requires an uplink, since the LTL indexes the array directly: LTL 20 uses slot 3. check_vlan
// tests is_uplink before calling. With a null 'known' the data path is asked on each call.
bool runs_lacp(uint32_t ltl, lacp_states *known)
{
    int8_t *slot = known != nullptr ? &known->on[ltl - kFirstUplink] : nullptr;
    if (slot != nullptr && *slot >= 0) return *slot == 1;
    uint32_t lacp = 0;
    // A failed read counts as no LACP, so the port stays in the check, and that answer is
    // remembered for the rest of the VLAN set.
    bool on = read_u32(kOpGetIsLacp, ltl, &lacp) == 0 && lacp == 1;
    if (slot != nullptr) *slot = on ? 1 : 0;
    return on;
}

int check_vlan(uint32_t vlan, kr_mac_t mac, dov_info *record, lacp_states *known);

kr_int32_list_t *new_overlap_list(void)
{
    auto *list = static_cast<kr_int32_list_t *>(
        kr_heap_alloc_internal(kr_dov_info_heap, sizeof(kr_int32_list_t), kUpdateFn, __LINE__));
    if (list == nullptr) return nullptr;
    // The head comes from the heap but the entries come from the pool, so freeing takes two steps,
    // as kr_cleanup_ltl_vlan_overlap_info does.
    kr_int32_list_create_data(list, sizeof(bmp4096_t), kr_ltl_vlan_overlap_mempool);
    return list;
}

}  // namespace

int kr_vlan_list_check_and_syslog_multi_pipes(mts_msg_t *msg, const bmp4096_t *vlans, uint32_t ltl, uint32_t op)
{
    if (msg == nullptr || vlans == nullptr) return -1;
    // Tested before the sender is looked up, so other operations return 0 even when the sender is
    // unknown.
    if (op != 1) return 0;
    if (!is_uplink(ltl) && !is_pc(ltl)) return 0;
    uint8_t m[6] = {};
    if (mts_mac_saddr_get(msg, m) != 0 || !kr_is_valid_mac(kr_mac(m))) {
        OV_FAIL("mts_mac_saddr_get() failed\n");
        return -1;
    }
    // The whole MAC: a supervisor whose hash another one's record holds has
    // no record here.
    dov_info *record = kr_dov_info_lookup(m);
    if (record == nullptr) {
        char s[18];
        OV_FAIL("DOV Info NULL for %s\n", kr_dov_mac_str(m, s));
        return -1;
    }
    kr_mac_t mac = kr_mac(m);
    if (kr_get_dov_api_version(mac) == 1) return 0;
    lacp_states known;
    // Filling with -1 sets each byte to 0xFF, which reads as -1 in an int8_t, the "not read yet"
    // mark.
    memset(known.on, -1, sizeof known.on);
    for (int v = bmp4096_first_bit(vlans); v >= 0; v = bmp4096_next_bit(vlans, v))
        check_vlan((uint32_t)v, mac, record, &known);
    return 0;
}

int kr_vlan_check_and_syslog_multi_pipes(uint32_t vlan, kr_mac_t mac, dov_info *record)
{
    return check_vlan(vlan, mac, record, nullptr);
}

namespace {

// Works in two passes: first it gathers the ports that carry the VLAN, then it picks a holder and
// records the other ports there. The result is 0 in each case, also when the list cannot be
// allocated. A VLAN of 4096 or more is turned away because the sets have 4096 bits.
int check_vlan(uint32_t vlan, kr_mac_t mac, dov_info *record, lacp_states *known)
{
    if (record == nullptr || vlan >= 4096) return 0;
    bmp4096_t pipes;
    bmp4096_init(&pipes);
    uint32_t count = 0;
    // In reconnect mode a supervisor's new configuration is in the temp fields, so the lists and
    // the port-channel membership are both read from there.
    const bool replaying = kr_dov_in_reconn_mode(mac) != 0;
    intf_cache *const *nodes = record->cache.intf;
    each_pipe_ltl([&](uint32_t ltl) {
        const intf_cache *node = nodes[ltl];
        if (node == nullptr) return;
        const bmp4096_t *list = replaying ? node->vlan_list.temp : node->vlan_list.cached;
        uint16_t pc = replaying ? node->temp_pc_ltl : node->pc_ltl;
        if (list == nullptr) return;
        if (is_uplink(ltl)) {
            // A member uplink is represented by its port channel. If 17 and 18 belong to 561 and
            // all three carry the VLAN, the count is 1 and not 3, so no overlap is reported.
            if (pc != 0) {
                OV_TRACE("Skipping LTL %d as part of PC LTL %d\n", (int)ltl, (int)pc);
                return;
            }
            if (runs_lacp(ltl, known)) {
                OV_TRACE("Skipping LACP link %d\n", (int)ltl);
                return;
            }
        }
        if (bmp4096_is_bit_set(list, (int)vlan)) {
            OV_TRACE("LTL %d fwd on VLAN %d\n", (int)ltl, (int)vlan);
            count++;
            // This set is indexed by LTL and not by VLAN; the highest LTL, 568, fits in its 4096
            // bits.
            bmp4096_set_bit(&pipes, (int)ltl);
        }
    });
    OV_TRACE("num pipes [vlan %d] : %d\n", (int)vlan, (int)count);
    if (count < 2) return 0;

    int holder = -1;
    // A port that already has a list is preferred, so findings gather in one place. If 17, 20 and
    // 561 carry the VLAN and 20 has a list, entries for 17 and 561 go there, and the pair of 17
    // and 561 gets no entry of its own.
    for (int l = bmp4096_first_bit(&pipes); l >= 0; l = bmp4096_next_bit(&pipes, l)) {
        if (nodes[l]->vlan_overlap != nullptr) {
            holder = l;
            OV_TRACE("%s: VLAN %d Found LTL %d with overlap list\n", kUpdateFn, (int)vlan, l);
            break;
        }
    }
    if (holder < 0) {
        holder = bmp4096_first_bit(&pipes);
        OV_TRACE("%s: VLAN %d Free LTL %d\n", kUpdateFn, (int)vlan, holder);
        nodes[holder]->vlan_overlap = new_overlap_list();
        if (nodes[holder]->vlan_overlap == nullptr) {
            OV_ERR("DPAINTF_INTERNAL_ERR %s: Failed to allocate vlan overlap list\n", kUpdateFn);
            return 0;
        }
    }
    kr_int32_list_t *list = nodes[holder]->vlan_overlap;
    for (int l = bmp4096_first_bit(&pipes); l >= 0; l = bmp4096_next_bit(&pipes, l)) {
        if (l == holder) continue;
        OV_TRACE("Adding Overlap node for LTL %d, VLAN %d in LTL %d\n", l, (int)vlan, holder);
        bmp4096_t both;
        // Earlier VLANs of the pair are read first so that they are kept: an entry with 100
        // becomes 100 and 200. A pair without an entry starts from an empty set.
        if (kr_int32_list_get_data(list, (uint32_t)l, &both) != 0) bmp4096_init(&both);
        bmp4096_set_bit(&both, (int)vlan);
        if (kr_int32_list_add_data(list, (uint32_t)l, &both) != 0)
            OV_ERR("DPAINTF_INTERNAL_ERR %s: No room for the overlap of LTL %d in LTL %d\n", kUpdateFn, l, holder);
    }
    return 0;
}

}  // namespace

void kr_process_ltl_vlan_overlap_info(dov_info *record, intf_cache *node)
{
    if (record == nullptr || node == nullptr || node->vlan_overlap == nullptr) return;
    char holder_name[IF_INDEX_NAME_ROOM];
    // Returns before the cleanup, so when the holder's name cannot be read the list stays for a
    // later run.
    if (!port_name(node->ltl, holder_name)) return;
    OV_TRACE("Found LTL %d with a valid overlap list\n", (int)node->ltl);
    kr_int32_list_t *list = node->vlan_overlap;
    // Key 0 ends the walk; it cannot be a recorded port, because the LTLs start at 17.
    for (uint32_t ltl = kr_int32_list_find_next(list, 0); ltl != 0; ltl = kr_int32_list_next(list, ltl)) {
        OV_TRACE("Got overlap data for LTL %d\n", (int)ltl);
        bmp4096_t both;
        if (kr_int32_list_get_data(list, ltl, &both) != 0) {
            OV_ERR("DPAINTF_INTERNAL_ERR %s: No data for ltl %d\n", __func__, (int)ltl);
            continue;
        }
        const intf_cache *other = ltl < KR_INTF_CACHE_LTLS ? record->cache.intf[ltl] : nullptr;
        if (other == nullptr) {
            OV_TRACE("Interface cache for LTL %d absent\n", (int)ltl);
            continue;
        }
        if (other->vlan_list.cached == nullptr) {
            OV_TRACE("Current VLAN BMP for LTL %d absent\n", (int)ltl);
            continue;
        }
        // The entry tells what was found at check time, and either port may have changed since.
        // With 100, 200, 300 recorded, 100, 300 now on the other port and 100, 200 on the holder,
        // only 100 is logged. VLANs recorded from temp sets count only once they are in the cached
        // lists.
        bmp4096_intersection(&both, other->vlan_list.cached);
        // Nor is a VLAN the holder itself no longer carries an overlap.
        if (node->vlan_list.cached != nullptr)
            bmp4096_intersection(&both, node->vlan_list.cached);
        else
            bmp4096_clear(&both);
        if (bmp4096_first_bit(&both) < 0) {
            OV_TRACE("No vlans in Overlap data for LTL %d\n", (int)ltl);
            continue;
        }
        char other_name[IF_INDEX_NAME_ROOM];
        if (!port_name(ltl, other_name)) continue;
        char text[kVlanText + 1] = {};
        int done = 0;
        bmp4096_snprintf(text, sizeof text, &both, 1, &done);
        dpa_syslog_print(2, "VLAN_MISCONFIG",
                         "%s and %s are carrying vlans [%s]. Configure a port-channel on a port-profile carrying "
                         "multiple uplinks on the same RIX to avoid network loops. (Ignore if any of these ports are "
                         "configured as local SPAN destination)\n",
                         holder_name, other_name, text);
    }
    // The whole list goes, with the pairs skipped above, so a pair is logged again only after a
    // new check has recorded it.
    kr_cleanup_ltl_vlan_overlap_info(node);
}

void kr_process_vlan_overlap_info(void)
{
    for (uint32_t key = kr_int32_list_find_next(&dov_list, 0); key != 0; key = kr_int32_list_find_next(&dov_list, key)) {
        dov_info *record = kr_dov_info_by_key(key);
        if (record == nullptr) {
            OV_ERR("DPAINTF_INTERNAL_ERR No data for hash %d\n", (int)key);
            continue;
        }
        // Supervisors in another state keep their lists, which a later run can still report.
        if (record->state != KR_DOV_STATE_MODINS_END) continue;
        each_pipe_ltl([&](uint32_t ltl) { kr_process_ltl_vlan_overlap_info(record, record->cache.intf[ltl]); });
    }
}

void kr_cleanup_ltl_vlan_overlap_info(intf_cache *node)
{
    if (node == nullptr || node->vlan_overlap == nullptr) return;
    // The entries are given back before the head is freed, because the head is what leads to them.
    kr_int32_list_destroy(node->vlan_overlap);
    kr_heap_free(kr_dov_info_heap, node->vlan_overlap);
    // check_vlan takes any port with a non-null pointer as holder, so a pointer left here would
    // make it write into freed memory.
    node->vlan_overlap = nullptr;
}

void kr_cleanup_vlan_overlap_info(dov_info *record)
{
    if (record == nullptr) return;
    // These ranges cover each node on which check_vlan can place a list. Ports without a node are
    // passed as null and ignored.
    each_pipe_ltl([&](uint32_t ltl) { kr_cleanup_ltl_vlan_overlap_info(record->cache.intf[ltl]); });
}
