// The MAC-distribution agent's VTEPs: the host's active VTEP interfaces as
// the data path reports them, the choice of the local VTEP a MAC's traffic
// leaves from (the data path's own hash, kr_hash_value.h), the re-mapping of
// every node when the interfaces change, and the bridge domains' VTEP list
// versions.
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "kr_hash_value.h"
#include "krl2agent.h"
#include "krvxlanagent.h"

vxlan_vtep_entry_t vtep_entry[VXLAN_MAX_VTEPS];

void vxlan_get_vtep_ip(const uint8_t *mac, uint32_t *address)
{
    const char *fn = "vxlan_get_vtep_ip";
    if (address == nullptr) return;
    *address = 0;
    if (num_act_vtep_xfaces == 0 || num_act_vtep_xfaces > VXLAN_MAX_VTEPS) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_NO_ENCAP_XFACE %s: No active L2 LISP interfaces\n", fn);
        return;
    }
    if (mac == nullptr) return;
    // The data path hashes a source MAC as the bytes 0, 0, mac[0..5] read as
    // two little-endian words; the same key picks the same interface.
    const uint8_t raw[8] = {0, 0, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]};
    const uint64_t key = (uint64_t)kr_get_le32(raw) | (uint64_t)kr_get_le32(raw + 4) << 32;
    const uint32_t hash = kr_compute_hash_value(&key);
    *address = vtep_entry[hash % num_act_vtep_xfaces].ip;
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    VXLAN_LOG(KR_LVL_DEBUG, "%s: For SMAC %s: Calculated hash %d IP 0x%x\n", fn, text, (int)hash, *address);
}

void vxlan_update_mac_vtep_mapping(void)
{
    if (dov_report_tbl.buckets == nullptr) return;
    for (uint32_t b = 0; b < dov_report_tbl.bucket_count; b++) {
        for (vxlan_mac_node_t *n = dov_report_tbl.buckets[b].head; n != nullptr; n = n->next) {
            if ((n->flags & VXLAN_NODE_DOV_ONLY) != 0) {
                VXLAN_LOG(KR_LVL_DEBUG, "MAC is not present in DOV. In the process of getting deleted from DOV. So "
                                        "VTEP IP change doesn't affect this MAC \n");
                continue;
            }
            uint32_t vtep = 0;
            vxlan_get_vtep_ip(n->mac, &vtep);
            if (vtep != 0 && vtep != n->vtep_addr[0] && (n->flags & VXLAN_NODE_LOCAL) != 0) {
                n->flags &= (uint16_t)~VXLAN_NODE_WITHDRAW;
                vxlan_set_report_dov_flag(n);
            }
            n->vtep_af = 1;
            n->vtep_addr[0] = vtep;
        }
    }
}

int vxlan_vtep_ip_update(const void *list)
{
    VXLAN_LOG(KR_LVL_DEBUG, "Entered %s \n", "vxlan_vtep_ip_update");
    if (list == nullptr) return 0;
    const auto *raw = static_cast<const uint8_t *>(list);
    // The notification holds four entries: a larger count is taken as four.
    uint32_t count = kr_get_le32(raw);
    if (count > VXLAN_MAX_VTEPS) count = VXLAN_MAX_VTEPS;
    if (count == num_act_vtep_xfaces) {
        if (count == 0) return 0;
        bool same = true;
        for (uint32_t i = 0; i < count; i++)
            same = same && vtep_entry[i].ltl == kr_get_le32(raw + 4 + 8 * i) &&
                   vtep_entry[i].ip == kr_get_le32(raw + 8 + 8 * i);
        if (same) return 0;
        VXLAN_LOG(KR_LVL_DEBUG, "Number of active interfaces are same.But the IPs have changed \n");
    } else if (count == 0) {
        VXLAN_LOG(KR_LVL_DEBUG, "Number of VTEPS becomes zero \n");
        memset(vtep_entry, 0, sizeof vtep_entry);
        num_act_vtep_xfaces = 0;
        VXLAN_LOG(KR_LVL_DEBUG, "No VTEPs. Delete the MACs from the DOV \n");
        vxlan_delete_all_dov_macs();
        return 0;
    } else {
        VXLAN_LOG(KR_LVL_DEBUG, "Change in number of active VTEP interfaces \n");
    }
    VXLAN_LOG(KR_LVL_DEBUG, "VTEPs have changed \n");
    num_act_vtep_xfaces = count;
    memset(vtep_entry, 0, sizeof vtep_entry);
    for (uint32_t i = 0; i < count; i++) {
        vtep_entry[i].ltl = kr_get_le32(raw + 4 + 8 * i);
        vtep_entry[i].ip = kr_get_le32(raw + 8 + 8 * i);
    }
    vxlan_update_mac_vtep_mapping();
    return 0;
}

void vxlan_vtep_version_update(uint32_t swbd, uint32_t version, uint32_t opcode)
{
    vxlan_version_node_t *v = vxlan_version_node_lookup(swbd);
    if (v == nullptr) return;
    VXLAN_LOG(KR_LVL_DEBUG, "Found the swbd %u received in DOV VTEP update in version hash \n", swbd);
    VXLAN_LOG(KR_LVL_DEBUG, "VXLAN node VTEP version %u  \n", v->vtep_version);
    VXLAN_LOG(KR_LVL_DEBUG, "Received VTEP version %u \n", version);
    // A download brings the whole list; an increment only the next version,
    // so that a gap stays a mismatch for the next publish.
    if (opcode == MTS_OPC_RIX_MGR_DNLD_SWBD_VTEP_INFO_UPDATE || version == v->vtep_version + 1) {
        if (version != v->vtep_version)
            VXLAN_LOG(KR_LVL_DEBUG, "Updating the VTEP version for swbd %u to %u\n", swbd, version);
        v->vtep_version = version;
    }
}
