// Service paths: their definition (operations 698 and 702), a port's binding
// (456) and organisation flag (552), and the walk of a frame along its path.
#include <cstring>

#include "kr_bytes.h"
#include "kripdb.h"
#include "krporttable.h"
#include "krsdp.h"
#include "krsdp_internal.h"
#include "krsdp_neighbours.h"
#include "krsdpfm.h"

namespace {

// The two stage numbers are bit positions in a port's stage masks: binding sets 1 << 2 = 0x4 in
// ingress_stages and 1 << 23 = 0x800000 in egress_stages.
constexpr uint32_t KR_VNS_INGRESS_STAGE = 2;
constexpr uint32_t KR_VNS_TRANSP_EGRESS_STAGE = 23;
constexpr uint32_t KR_VNS_PARSE_BITS = 0x7;
// Binding sets 0x7 and unbinding clears 0x4, so a port that was bound keeps 0x3 in both parse
// words after it is unbound.
constexpr uint32_t KR_VNS_PARSE_BIND_ONLY = 0x4;   // the bit an unbinding takes back

#define WALK_TRACE(pkt, fmt, ...) \
    SDP_TRACE("{%05d-->%05d} " fmt, (int)(pkt)->src_ltl, (int)(pkt)->dest_ltl, ##__VA_ARGS__)

// Index 0 stands for "no path", the value an unbound port holds, so it gives null just as an index
// past the table or a table not yet allocated does.
inline kr_vns_sdp_svcpath_t *path_of(uint32_t index)
{
    if (index == 0 || index >= KR_VNS_MAX_SVCPATH || kr_vns_sdp_svcpath_table == nullptr) return nullptr;
    return &kr_vns_sdp_svcpath_table[index];
}

inline bool path_valid(const kr_vns_sdp_svcpath_t *p) { return p != nullptr && kr_vsn_get(p->valid) != 0; }

// A port the operations and the walk may use: below 569 and in use.
inline kr_port_entry_t *usable_port(uint32_t ltl) { return ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr; }

// One event has a slot for each direction, and 'ingress' picks between them. Without a counter
// block the event goes uncounted. The slots are single bytes, emptied into the node's counters by
// kr_vns_sdp_next_vsn.
inline void count(kr_packet_ctx_t *pkt, uint32_t ingress_slot, uint32_t egress_slot, bool ingress)
{
    if (pkt->vns_counters != nullptr) pkt->vns_counters[ingress ? ingress_slot : egress_slot]++;
}

inline void set_bypass(kr_packet_ctx_t *pkt, uint8_t mask)
{
    // The mask is replaced, not merged: when a walk sets it more than once, the last value stands.
    if (pkt->vns_result != nullptr) pkt->vns_result->bypass_mask = mask;
}

// The node's MACs: the resolved one when valid, the configured one when set.
struct vsn_macs {
    uint8_t resolved[6];
    uint8_t configured[6];
    bool has_resolved;
    bool has_configured;
};

// Takes a local copy of the node's MACs, with the flags read once so that both decisions come from
// the same value. A MAC whose flag is clear stays zero here and is ignored by both comparisons
// below.
vsn_macs macs_of(const kr_vns_sdp_vsn_t &n)
{
    vsn_macs m{};
    const uint8_t f = kr_vsn_get(n.mac_flags);
    m.has_resolved = (f & KR_VSN_MAC_RESOLVED) != 0;
    m.has_configured = (f & KR_VSN_MAC_CONFIGURED) != 0;
    if (m.has_resolved) kr_vsn_mac_get(n.resolved_mac, m.resolved);
    if (m.has_configured) kr_vsn_mac_get(n.configured_mac, m.configured);
    return m;
}

// 'mac' is one of the node's MACs.
bool one_of(const vsn_macs &m, const uint8_t *mac)
{
    // False when the node has no MAC, the opposite of matches_all; the walk relies on this
    // difference for nodes known by neither address.
    return (m.has_resolved && kr_mac_equal(mac, m.resolved)) || (m.has_configured && kr_mac_equal(mac, m.configured));
}

// 'mac' equals every MAC the node has (true when it has none).
bool matches_all(const vsn_macs &m, const uint8_t *mac)
{
    return (!m.has_resolved || kr_mac_equal(mac, m.resolved)) && (!m.has_configured || kr_mac_equal(mac, m.configured));
}

// The usable node at the path's Pellam position, else null.
const kr_vns_sdp_vsn_t *pellam_of(const kr_vns_sdp_svcpath_t &p)
{
    const uint8_t at = kr_vsn_get(p.pellam_pos);
    // Position 0 means the path names no Pellam node, so with four services the positions 1 to 3
    // can give one.
    if (at == 0 || at >= KR_VNS_MAX_SVCS) return nullptr;
    const uint16_t index = kr_vsn_get(p.svcs[at].vsn_index);
    return kr_vns_sdp_vsn_usable(index) ? kr_vns_sdp_vsn(index) : nullptr;
}

}  // namespace

// ---- Path definitions ------------------------------------------------------------------------------------

uint32_t kr_vns_sdp_svcpath_cfg(uint32_t, const void *record)
{
    if (record == nullptr) return KR_DPA_STATUS_BAD_ARG;
    const uint8_t *rec = static_cast<const uint8_t *>(record);
    const uint32_t index = kr_get_le16(rec + KR_SPC_INDEX);
    const uint8_t valid = rec[KR_SPC_VALID];
    const uint8_t num = rec[KR_SPC_NUM_SVCS];
    SDPAPI_TRACE("svcpath_cfg, valid %d indx %d update_ver %d no_of_svc %d", (int)valid, (int)index,
                 (int)rec[KR_SPC_UPDATE_VER], (int)num);
    if (index == 0 || index >= KR_VNS_MAX_SVCPATH) {
        SDPAPI_ERR("Invalid svcpath index %u", index);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_vns_sdp_svcpath_t *p = path_of(index);
    // The index has already passed its range check, so null here means that the table is missing:
    // a failure of state, not a bad argument.
    if (p == nullptr) return KR_DPA_STATUS_FAIL;
    // An entry holds four services.
    if (valid != 0 && num > KR_VNS_MAX_SVCS) {
        SDPAPI_ERR("SDPAPI_INV_ARGS %s: svcpath %u has %u services, at most %u", __func__, index, (unsigned)num,
                   KR_VNS_MAX_SVCS);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_vsn_set(p->valid, valid);
    // Withdrawing a path changes the valid byte alone. The other fields keep their old contents,
    // and the service count in such a record is not checked because it is not used.
    if (valid == 0) return KR_DPA_STATUS_OK;
    kr_vsn_set(p->port_profile_id, kr_get_le32(rec + KR_SPC_PROFILE_ID));
    kr_vsn_set(p->update_version, rec[KR_SPC_UPDATE_VER]);
    kr_vsn_set(p->single_node, rec[KR_SPC_SINGLE_NODE]);
    kr_vsn_set(p->num_svcs, num);
    kr_vsn_set(p->pellam_pos, rec[KR_SPC_PELLAM_POS]);
    // Slots from 'num' on are left as they were: going from three services to two keeps the old
    // svcs[2], which the walk does not reach because it stops at the count.
    for (uint32_t i = 0; i < num; i++) {
        const uint8_t *s = rec + KR_SPC_SVCS + i * KR_SPC_SVC_SIZE;
        kr_vns_sdp_svc_t &svc = p->svcs[i];
        kr_vsn_set(svc.cluster, s[KR_SPC_SVC_CLUSTER]);
        kr_vsn_set(svc.vsn_index, kr_get_le16(s + KR_SPC_SVC_VSN));
        kr_vsn_set(svc.profile_type, kr_get_le32(s + KR_SPC_SVC_PROFILE_TYPE));
        const uint32_t profile = kr_get_le32(s + KR_SPC_SVC_PROFILE_ID);
        // A zero profile id in the record leaves the stored one in place, while the other fields
        // of the service are overwritten even by zero.
        if (profile != 0) kr_vsn_set(svc.profile_id, profile);
    }
    return KR_DPA_STATUS_OK;
}

uint32_t kr_vns_get_svcpath_info(uint32_t index, void *reply)
{
    // Index 0 is accepted here, unlike in path_of, so the entry is read from the table directly.
    if (reply == nullptr || index >= KR_VNS_MAX_SVCPATH) return KR_DPA_STATUS_BAD_ARG;
    if (kr_vns_sdp_svcpath_table == nullptr) return KR_DPA_STATUS_FAIL;
    uint8_t *out = static_cast<uint8_t *>(reply);
    // Clearing the whole reply first makes the slots past the path's service count read as zero.
    memset(out, 0, KR_VNS_SVCPATH_INFO_SIZE);
    const kr_vns_sdp_svcpath_t &p = kr_vns_sdp_svcpath_table[index];
    const uint8_t num = kr_vsn_get(p.num_svcs);
    // The valid byte is reported, not tested: a withdrawn path still answers OK, with valid 0 and
    // the fields of its last definition.
    out[KR_SPI_VALID] = kr_vsn_get(p.valid);
    out[KR_SPI_SINGLE_NODE] = kr_vsn_get(p.single_node);
    out[KR_SPI_NUM_SVCS] = num;
    kr_put_le32(out + KR_SPI_PROFILE_ID, kr_vsn_get(p.port_profile_id));
    for (uint32_t i = 0; i < num && i < KR_VNS_MAX_SVCS; i++) {
        uint8_t *s = out + KR_SPI_SVCS + i * KR_SPI_SVC_SIZE;
        const kr_vns_sdp_svc_t &svc = p.svcs[i];
        kr_put_le16(s + KR_SPI_SVC_VSN, kr_vsn_get(svc.vsn_index));
        s[KR_SPI_SVC_CLUSTER] = kr_vsn_get(svc.cluster);
        kr_put_le32(s + KR_SPI_SVC_PROFILE_TYPE, kr_vsn_get(svc.profile_type));
        kr_put_le32(s + KR_SPI_SVC_PROFILE_ID, kr_vsn_get(svc.profile_id));
    }
    return KR_DPA_STATUS_OK;
}

// ---- Ports ------------------------------------------------------------------------------------------------

int kr_vns_sdp_ppcfg(uint32_t operation, const void *record)
{
    SDPAPI_TRACE("Port bind cfg, operation %d", (int)operation);
    if (record == nullptr) {
        SDPAPI_ERR("SDPAPI_INV_ARGS %s: Invalid port bind cfg param", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    const uint8_t *rec = static_cast<const uint8_t *>(record);
    switch (operation) {
    case KR_VNS_PPCFG_BIND: {
        const uint32_t path = kr_get_le16(rec + KR_VNSB_SVCPATH);
        const uint32_t ltl = kr_get_le32(rec + KR_VNSB_LTL);
        // Just the range is checked, not whether the path is defined, so a port may be bound
        // first. Until the definition arrives, kr_vns_update_vsnindex finds the path invalid and
        // leaves the frame without one.
        if (path == 0 || path >= KR_VNS_MAX_SVCPATH) {
            SDPAPI_ERR("SDPAPI_INTERNAL_ERR %s: Invalid svcpath index %u", __func__, path);
            return KR_DPA_STATUS_BAD_ARG;
        }
        kr_port_entry_t *e = usable_port(ltl);
        if (e == nullptr) {
            SDPAPI_ERR("SDPAPI_INTERNAL_ERR %s: {%3d} Binding svcpath to invalid port, ltl %u", __func__, (int)path,
                       ltl);
            return KR_DPA_STATUS_FAIL;
        }
        // These words also carry bits that do not belong to service paths. Atomic OR and AND
        // change the wanted bits without losing an update made to the others at the same time.
        std::atomic_ref<uint32_t>(e->ingress_stages).fetch_or(1u << KR_VNS_INGRESS_STAGE, std::memory_order_relaxed);
        std::atomic_ref<uint32_t>(e->ingress_parse).fetch_or(KR_VNS_PARSE_BITS, std::memory_order_relaxed);
        std::atomic_ref<uint32_t>(e->egress_parse).fetch_or(KR_VNS_PARSE_BITS, std::memory_order_relaxed);
        std::atomic_ref<uint32_t>(e->egress_stages)
            .fetch_or(1u << KR_VNS_TRANSP_EGRESS_STAGE, std::memory_order_relaxed);
        // Until this store the port shows its former index; if that is 0, a frame that meets the
        // stage bits already set finds no path and passes on.
        kr_vsn_set(e->svc_path_index, path);
        SDPAPI_CFG("{%3d} Bound svcpath to port %d(%x)", (int)path, (int)ltl, ltl);
        return KR_DPA_STATUS_OK;
    }
    case KR_VNS_PPCFG_UNBIND: {
        const uint32_t ltl = kr_get_le32(rec + KR_VNSB_LTL);
        kr_port_entry_t *e = usable_port(ltl);
        if (e == nullptr) {
            SDPAPI_ERR("SDPAPI_INTERNAL_ERR %s: Unbinding svcpath from an invalid port %u", __func__, ltl);
            return KR_DPA_STATUS_FAIL;
        }
        std::atomic_ref<uint32_t>(e->ingress_stages).fetch_and(~(1u << KR_VNS_INGRESS_STAGE), std::memory_order_relaxed);
        // Worked through: 0x7 & ~0x4 = 0x3, so the two low parse bits survive the unbinding.
        std::atomic_ref<uint32_t>(e->ingress_parse).fetch_and(~KR_VNS_PARSE_BIND_ONLY, std::memory_order_relaxed);
        std::atomic_ref<uint32_t>(e->egress_parse).fetch_and(~KR_VNS_PARSE_BIND_ONLY, std::memory_order_relaxed);
        std::atomic_ref<uint32_t>(e->egress_stages)
            .fetch_and(~(1u << KR_VNS_TRANSP_EGRESS_STAGE), std::memory_order_relaxed);
        // Read before the index is cleared, so that the log line can name the path being released.
        const uint16_t old = kr_vsn_get(e->svc_path_index);
        kr_vsn_set(e->svc_path_index, 0);
        SDPAPI_CFG("{%3d} Unbound svcpath from port %d(%x)", (int)old, (int)ltl, ltl);
        return KR_DPA_STATUS_OK;
    }
    case KR_VNS_PPCFG_VSN_MAC: {
        const uint32_t index = kr_get_le16(rec + KR_VNSB_VSN);
        if (index < 1 || index >= KR_VNS_MAX_VSN) {
            SDPAPI_ERR("Invalid VSN Index %u", index);
            return KR_DPA_STATUS_BAD_ARG;
        }
        kr_vns_sdp_vsn_t *n = kr_vns_sdp_vsn(index);
        if (n == nullptr) return KR_DPA_STATUS_FAIL;
        const uint8_t *mac = rec + KR_VNSB_MAC;
        kr_vsn_mac_set(n->configured_mac, mac);
        static constexpr uint8_t zero[6] = {};
        // An all-zero MAC in the record takes the configured address away. The flag decides
        // whether the address counts, so it must follow the MAC: the walk treats a node with no
        // MAC flags and no L3 flag as unreachable.
        if (memcmp(mac, zero, 6) != 0)
            kr_vsn_flags_set(n->mac_flags, KR_VSN_MAC_CONFIGURED);
        else
            kr_vsn_flags_clear(n->mac_flags, KR_VSN_MAC_CONFIGURED);
        SDPAPI_TRACE("{%3d} vsn mac %02X:%02X:%02X:%02X:%02X:%02X", (int)index, mac[0], mac[1], mac[2], mac[3],
                     mac[4], mac[5]);
        return KR_DPA_STATUS_OK;
    }
    // An unknown operation is accepted and does nothing.
    default:
        return KR_DPA_STATUS_OK;
    }
}

int kr_vns_sdp_orgcfg(uint32_t operation, const void *record)
{
    SDPAPI_TRACE("%s: operation %d", __func__, (int)operation);
    if (record == nullptr) return KR_DPA_STATUS_BAD_ARG;
    if (operation != KR_VNS_ORGCFG_SET) return KR_DPA_STATUS_OK;
    const uint8_t *rec = static_cast<const uint8_t *>(record);
    const uint32_t ltl = kr_get_le32(rec + KR_VNSO_LTL);
    const uint8_t enabled = rec[KR_VNSO_ENABLED];
    kr_port_entry_t *e = usable_port(ltl);
    if (e == nullptr) {
        SDPAPI_ERR("VNSSDP: no port entry to config org, ltl %u", ltl);
        return KR_DPA_STATUS_FAIL;
    }
    kr_vsn_set(e->vns_org, enabled);
    // Sent on each enabling request, even when the flag was already set, since the old value is
    // not compared; disabling sends nothing.
    if (enabled != 0) kr_ipdb_renotify(KR_IPDB_FEATURE_DPA, ltl);
    SDPAPI_CFG("%s: Org cfg, ltl %d|%x org_enabled %d", __func__, (int)ltl, ltl, (int)enabled);
    return KR_DPA_STATUS_OK;
}

// ---- The walk ---------------------------------------------------------------------------------------------

int kr_vns_update_vsnindex(kr_packet_ctx_t *pkt, bool ingress)
{
    uint32_t ltl;
    if (ingress) {
        ltl = pkt->src_ltl;
        // A frame whose source is the SDP's own port starts with no node and no profile, and its
        // port entry is not looked up.
        if (ltl == KR_LTL_SDP) {
            pkt->vsn_index = 0;
            pkt->vns_profile_id = 0;
            return 0;
        }
    } else {
        ltl = pkt->dest_ltl;
    }
    const kr_port_entry_t *e = usable_port(ltl);
    if (e == nullptr) {
        count(pkt, KR_VNS_CNT_BAD_PORT_I, KR_VNS_CNT_BAD_PORT_E, ingress);
        return -1;
    }
    const uint16_t index = kr_vsn_get(e->svc_path_index);
    const kr_vns_sdp_svcpath_t *p = path_of(index);
    // A port without a valid path is no error: the result is 0 and the frame's path fields are
    // left alone. The result -1 is kept for an unusable port.
    if (!path_valid(p)) return 0;
    uint8_t num = kr_vsn_get(p->num_svcs);
    if (num > KR_VNS_MAX_SVCS) num = KR_VNS_MAX_SVCS;
    pkt->vns_path_index = index;
    pkt->vns_path_version = kr_vsn_get(p->update_version);
    // The frame carries its own count, and the walk is bounded by it. With three services, ingress
    // starts at position 0 and moves up, while egress starts at 2 and moves down.
    pkt->vns_num_svcs = num;
    // An empty path starts at 255 on egress: never walked.
    pkt->vns_position = ingress ? 0 : (uint8_t)(num - 1);
    return 0;
}

// A frame counts in a few slots: only the slots it counted in are added,
// and a block of zeros takes no lock. The flow manager's deltas the stage
// holds for the node go in under the same hold of its lock.
void kr_vns_sdp_next_vsn(kr_packet_ctx_t *pkt, bool forward)
{
    uint8_t *block = pkt->vns_counters;
    kr_vns_sdp_result_t *res = pkt->vns_result;
    const bool counted = block != nullptr && kr_vns_counts_any<KR_VNS_VSN_COUNTERS>(block);
    const bool held = res != nullptr && res->fm_pending;
    if (counted || held) {
        // The counts belong to the node being left, so this call must come before vsn_index is set
        // to the next one.
        const uint32_t index = pkt->vsn_index;
        kr_vns_sdp_vsn_t *n = counted ? kr_vns_sdp_vsn(index) : nullptr;
        // When the held deltas are for the node being left, one hold of its lock serves both
        // updates. Otherwise the first lock is released before the second is taken, so the two are
        // not nested and cannot deadlock against each other.
        const bool together = held && res->fm_node == index;
        if (n != nullptr || together) {
            vns_spin_lock(index);
            if (n != nullptr) kr_vns_counts_add<KR_VNS_VSN_COUNTERS>(n->counters, block);
            if (together) vns_flowstats_update_locked(res->fm_node, 0, res->fm_held, KR_VNS_FM_DELTAS);
            vns_spin_unlock(index);
        }
        if (held && !together) {
            vns_spin_lock(res->fm_node);
            vns_flowstats_update_locked(res->fm_node, 0, res->fm_held, KR_VNS_FM_DELTAS);
            vns_spin_unlock(res->fm_node);
        }
        // Cleared once the deltas are added, so the next step does not add them again.
        if (held) res->fm_pending = false;
        // The block is emptied even when no node was found to take the counts, so they are not
        // charged to the following node.
        if (counted) memset(block, 0, KR_VNS_VSN_COUNTERS);
    }
    // The position is one byte: stepping back from 0 gives 255, which the walk's range check takes
    // as the end of the path.
    pkt->vns_position = (uint8_t)(pkt->vns_position + (forward ? 1 : -1));
}

// Moves the frame along its path to the next node that must handle it. Returns 0 with vsn_index,
// vns_profile_id and vns_position set for that node. Returns -1 with *drop 0 when there is no
// valid path or its end is reached, and -1 with *drop 1 when a node fails and is not fail-open.
// kr_vns_update_vsnindex must have set the path fields first.
int kr_vns_sdp_svcpath_validate_vsn(kr_packet_ctx_t *pkt, bool ingress, uint32_t *drop)
{
    *drop = 0;
    const kr_vns_sdp_svcpath_t *p = path_of(pkt->vns_path_index);
    if (!path_valid(p)) return -1;
    // The Pellam node is recognised by the frame's destination on ingress and by its source on
    // egress.
    const uint8_t *cmp_mac = ingress ? pkt->dmac : pkt->smac;
    const bool from_vsn = (pkt->vns_flags & KR_VNS_PKT_FROM_VSN) != 0;
    for (;;) {
        const uint8_t pos = pkt->vns_position;
        // One test covers both ends: ingress over three services runs 0, 1, 2 and stops at 3,
        // egress runs 2, 1, 0 and stops at 255. Each 'continue' below must follow a step, or the
        // loop would stay on the same node.
        if (pos >= pkt->vns_num_svcs || pos >= KR_VNS_MAX_SVCS) return -1;
        const kr_vns_sdp_svc_t &svc = p->svcs[pos];
        const uint16_t index = kr_vsn_get(svc.vsn_index);
        // Set before anything is counted, because kr_vns_sdp_next_vsn credits the frame's counts
        // to this index.
        pkt->vsn_index = index;
        pkt->vns_profile_id = (uint16_t)kr_vsn_get(svc.profile_id);
        WALK_TRACE(pkt, "svcpath %d svcindex %d vsn %d spid %d", (int)pkt->vns_path_index, (int)pos, (int)index,
                   (int)pkt->vns_profile_id);
        if (!kr_vns_sdp_vsn_usable(index)) {
            count(pkt, KR_VNS_CNT_BAD_VSN_I, KR_VNS_CNT_BAD_VSN_E, ingress);
            kr_vns_sdp_next_vsn(pkt, ingress);
            continue;
        }
        const kr_vns_sdp_vsn_t &n = kr_vns_sdp_vsn_table->vsn[index];
        const uint32_t f = kr_vsn_get(n.flags);
        const uint8_t type = kr_vsn_get(n.type);

        // A Ferrox node before a Pellam node of the same path.
        if (type == KR_VSN_TYPE_FERROX) {
            if (const kr_vns_sdp_vsn_t *pellam = pellam_of(*p)) {
                const vsn_macs pm = macs_of(*pellam);
                // With the bypass flag on the Ferrox node, a frame to the Pellam node (ingress) or
                // from it (egress) skips Ferrox. At position 0 the mask is 1 << 0 = 0x1.
                if ((f & KR_VSN_BYPASS_PELLAM) != 0 && one_of(pm, cmp_mac)) {
                    WALK_TRACE(pkt, "(%c) bypass Ferrox", ingress ? 'I' : 'O');
                    set_bypass(pkt, (uint8_t)(1u << pos));
                    kr_vns_sdp_next_vsn(pkt, ingress);
                    continue;
                }
                // The Pellam node is marked as bypassed ahead of time, with no step taken: Ferrox
                // itself is still checked below. With the Pellam node at position 1 the mask is
                // 0x2. A Pellam node without MACs matches everything and so is not marked.
                if (ingress && !from_vsn && !matches_all(pm, pkt->dmac))
                    set_bypass(pkt, (uint8_t)(1u << kr_vsn_get(p->pellam_pos)));
            }
        }

        bool fail = false;
        const uint8_t mac_flags = kr_vsn_get(n.mac_flags);
        // An L3 node is judged by its up flag; any other node needs at least one MAC, resolved or
        // configured, to be reached.
        const bool reachable = (f & KR_VSN_L3) != 0 ? (f & KR_VSN_UP) != 0 : mac_flags != 0;
        if (!reachable) {
            count(pkt, KR_VNS_CNT_UNREACHABLE_I, KR_VNS_CNT_UNREACHABLE_E, ingress);
            // An unreachable Pellam node is passed over whatever its fail mode, so it does not
            // cause a drop here.
            if (type == KR_VSN_TYPE_PELLAM) {
                WALK_TRACE(pkt, "Pellam down; switch the packet");
                kr_vns_sdp_next_vsn(pkt, ingress);
                continue;
            }
            fail = true;
        } else if ((f & KR_VSN_NO_COMMON_VER) != 0) {
            count(pkt, KR_VNS_CNT_NO_COMMON_VER_I, KR_VNS_CNT_NO_COMMON_VER_E, ingress);
            // A chain needs version 2 or higher from the node, a single-node path does not. Just
            // the low three bits count: 9 & 7 = 1 fails, 10 & 7 = 2 passes.
            fail = true;
        } else if (kr_vsn_get(p->single_node) == 0 && (kr_vsn_get(n.version) & 7) < 2) {
            WALK_TRACE(pkt, "version %d is not supported in svcpath", (int)(kr_vsn_get(n.version) & 7));
            count(pkt, KR_VNS_CNT_CHAIN_VER_I, KR_VNS_CNT_CHAIN_VER_E, ingress);
            fail = true;
        }
        if (fail) {
            // The three failures above share this choice: a fail-open node is skipped and the walk
            // goes on, any other node ends it with a drop.
            if ((f & KR_VSN_FAILMODE_OPEN) != 0) {
                count(pkt, KR_VNS_CNT_FAILOPEN_I, KR_VNS_CNT_FAILOPEN_E, ingress);
                kr_vns_sdp_next_vsn(pkt, ingress);
                continue;
            }
            *drop = 1;
            return -1;
        }

        if (type != KR_VSN_TYPE_PELLAM) return 0;
        const vsn_macs m = macs_of(n);
        // Both MACs must agree when the node has both; one mismatch skips it. An L3 node that is
        // up but has no MAC matches any frame and is kept.
        if (!matches_all(m, cmp_mac)) {
            WALK_TRACE(pkt, "skip Pellam for inside to inside traffic");
            set_bypass(pkt, (uint8_t)(1u << pos));
            kr_vns_sdp_next_vsn(pkt, ingress);
            continue;
        }
        if (ingress) return 0;
        // The frame bears the Pellam node's source MAC but did not come back from a service node,
        // so it has already been through Pellam, and the walk steps on toward position 0.
        if (!from_vsn && one_of(m, pkt->smac)) {
            WALK_TRACE(pkt, "permit unencap Pellam traffic");
            kr_vns_sdp_next_vsn(pkt, false);
            continue;
        }
        // The end of an egress walk at the Pellam node.
        const kr_vns_sdp_vsn_t *pellam = pellam_of(*p);
        // Since one_of holds here, the frame must have come from a service node; the test above
        // would have moved it on otherwise. Mask 1 names position 0.
        if (pellam != nullptr && (kr_vsn_get(pellam->flags) & KR_VSN_BYPASS_PELLAM) != 0 && one_of(m, pkt->smac))
            set_bypass(pkt, 1);
        return 0;
    }
}
