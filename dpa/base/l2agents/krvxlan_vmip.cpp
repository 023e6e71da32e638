// The virtual machines' IPv4 addresses behind distributed MACs: IP-database
// notices of an address learned, moved or forgotten on a port, applied to
// the MAC's node (at most 10 addresses) and reported at once. Nothing hands
// it the notices yet: the IP database's agent, which receives them, is not
// built.
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krl2agent.h"
#include "krmempool.h"
#include "krportagent.h"
#include "krvxlanagent.h"
#include "if_index.h"

namespace {

constexpr int ENOMEM_RC = -12;
constexpr uint16_t BD_TYPE_SEGMENT = 1;
constexpr uint8_t FEATURE_MACDISTR = 0x1;
constexpr uint8_t IPDB_ADD = 1, IPDB_MODIFY = 3;
// An address beyond the tenth is dropped and still answered with 0; the ten already held stay.
constexpr uint32_t VM_IPS_MAX = 10;

#define MAC_FMT "%02x:%02x:%02x:%02x:%02x:%02x"
#define MAC_ARGS(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]

// A node without a VTEP address has nothing to report, so it is left unflagged and *report is not
// touched. For a local node, vxlan_update_mac_vtep_mapping raises the flag later, when an
// interface becomes active and the chosen address differs from the stored 0.
void mark_pending(vxlan_mac_node_t *n, uint32_t *report)
{
    if (n->vtep_addr[0] == 0) return;
    VXLAN_LOG(KR_LVL_DEBUG, "Could retrieve the VTEP IP for MAC. Should inform DOV \n");
    vxlan_set_report_dov_flag(n);
    if (report != nullptr) *report = 1;
}

void free_ips(vxlan_mac_node_t *n)
{
    for (vxlan_ip_entry_t *ip = n->ip_list, *next; ip != nullptr; ip = next) {
        next = ip->next;
        kr_mempool_free(vxlan_ip_mempool, ip);
    }
    n->ip_list = nullptr;
    n->num_ips = 0;
}

}  // namespace

// A return of 0 does not mean the list grew: a full list and a duplicate address give it too.
// *report is only ever set to 1, never cleared, so the caller must start it at 0.
int vxlan_add_vm_ip(vxlan_mac_node_t *n, uint32_t ip, uint32_t *report)
{
    if (n->num_ips >= VM_IPS_MAX) return 0;
    for (const vxlan_ip_entry_t *e = n->ip_list; e != nullptr; e = e->next)
        if (e->ip == ip) return 0;
    // The allocation comes before any change to the node, so on -12 its list, count and flags are
    // as they were.
    auto *e = vxlan_ip_mempool != nullptr ? static_cast<vxlan_ip_entry_t *>(kr_mempool_alloc(vxlan_ip_mempool)) : nullptr;
    if (e == nullptr) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_NO_MEM %s failed, size %d\n", "vxlan_ip_node_alloc", (int)sizeof(vxlan_ip_entry_t));
        VXLAN_LOG(KR_LVL_DEBUG, "Alloc failed for IP 0x%x (BD %d) \n", ip, (int)n->swbd);
        return ENOMEM_RC;
    }
    memset(e, 0, sizeof *e);
    e->ip = ip;
    e->next = n->ip_list;
    n->ip_list = e;
    n->num_ips++;
    mark_pending(n, report);
    n->report_tick = 0;
    return 0;
}

void vxlan_remove_vm_ip(vxlan_mac_node_t *n, uint32_t ip)
{
    // Walking the links rather than the entries lets the head and a middle entry be unlinked by
    // the same assignment.
    for (vxlan_ip_entry_t **at = &n->ip_list; *at != nullptr; at = &(*at)->next) {
        if ((*at)->ip != ip) continue;
        vxlan_ip_entry_t *gone = *at;
        *at = gone->next;
        kr_mempool_free(vxlan_ip_mempool, gone);
        n->num_ips--;
        // With null here the caller learns nothing of the mark, and the handler's removal branch
        // returns without sending; the node just stays flagged as waiting.
        mark_pending(n, nullptr);
        n->report_tick = 0;
        return;
    }
}

int vxlan_ipdbagent_notify_handler(const void *notice)
{
    const char *fn = "vxlan_ipdbagent_notify_handler";
    if (notice == nullptr) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_NO_DATA %s(notify_msg is NULL)\n", fn);
        return 1;
    }
    VXLAN_LOG(KR_LVL_DEBUG, "Entered %s \n", fn);
    const auto *p = static_cast<const uint8_t *>(notice);
    // The notice must hold 26 readable bytes, since the MAC takes bytes 20 to 25. Bytes 8 to 11,
    // the previous LTL, are not used.
    const uint32_t ip = kr_get_le32(p), ltl = kr_get_le32(p + 4), hwbd = kr_get_le32(p + 12);
    const uint8_t op = p[18];
    const uint8_t *mac = p + 20;
    uint8_t info[KR_BD_INFO_SIZE] = {};
    if (kr_l2_dpa_call(KR_OP_GET_BD_INFO, hwbd, KR_DPA_COPY_OUT, info, sizeof info) != 0) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_HWBD_GET_FAIL %s Unable to retrieve HWBD details of bd %d\n", fn, (int)hwbd);
        return 1;
    }
    // A domain that is no segment, or does not distribute MACs, is no error: the notice simply
    // does not concern this table.
    if (kr_get_le16(info + KR_BDI_BD_TYPE) != BD_TYPE_SEGMENT) return 0;
    uint8_t feature = 0;
    if (kr_l2_dpa_call(KR_OP_GET_VXLAN_SEGMENT_FEATURE, hwbd, KR_DPA_COPY_OUT, &feature, 1) != 0) return 1;
    if ((feature & FEATURE_MACDISTR) == 0) return 0;
    // The notice names the hardware domain, but nodes are keyed by the software one, so this
    // translation must precede the lookup.
    const uint32_t swbd = kr_get_le32(info + KR_BDI_SWBD);
    if (dov_report_tbl.buckets == nullptr) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_INTERNAL_MSG slot %d is NULL\n", (int)vxlan_hash(swbd & 0xFFFF, mac));
        return 1;
    }
    vxlan_mac_node_t *n = vxlan_node_lookup(mac, swbd);
    // Every opcode other than 1 and 3 counts as a removal. It is handled before the port is
    // resolved, so an address can be forgotten even when its LTL no longer converts.
    if (op != IPDB_ADD && op != IPDB_MODIFY) {
        if (n != nullptr) vxlan_remove_vm_ip(n, ip);
        return 0;
    }
    uint32_t ifindex = 0;
    if (kr_l2_dpa_get32(KR_OP_GET_PORT_IF_INDEX, ltl, &ifindex) != 0) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_LTL_CONV_FAIL %s Conversion of ltl %d to if index failed \n", fn, (int)ltl);
        return 1;
    }
    uint8_t type = 0;
    if (if_index_get_type(ifindex, &type) != 0 || type != IF_TYPE_LVETH) return 0;
    uint32_t veth = 0;
    if (kr_lveth_to_veth(ifindex, &veth) != 0) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_LVETH_CONV_FAIL %s Convert lveth 0x%08x to veth failed\n", fn, ifindex);
        return 1;
    }
    VXLAN_LOG(KR_LVL_DEBUG, "IPDB Agent notification (Add/ Modify) for IP 0x%x ", ip);
    VXLAN_LOG(KR_LVL_DEBUG, "for \n " MAC_FMT " bd %d\n", MAC_ARGS(mac), (int)swbd);
    uint32_t report = 0;
    if (n == nullptr) {
        n = vxlan_node_alloc();
        if (n == nullptr) {
            VXLAN_LOG(KR_LVL_DEBUG, "Node Alloc failed for MAC " MAC_FMT " bd %d\n", MAC_ARGS(mac), (int)swbd);
            return ENOMEM_RC;
        }
        n->swbd = swbd;
        n->ifindex = veth;
        n->flags = VXLAN_NODE_LOCAL;
        memcpy(n->mac, mac, 6);
        // The new node has no VTEP yet, so this call cannot flag it; that happens after the
        // insertion.
        int rc = vxlan_add_vm_ip(n, ip, nullptr);
        if (rc != 0) {
            VXLAN_LOG(KR_LVL_DEBUG, "Adding VM IP failed for MAC  " MAC_FMT " bd %d\n", MAC_ARGS(mac), (int)swbd);
            free_ips(n);
            vxlan_node_free(n);
            return rc;
        }
        uint32_t vtep = 0;
        vxlan_get_vtep_ip(mac, &vtep);
        n->vtep_addr[0] = vtep;
        n->vtep_af = 1;
        // A failed insertion, such as 17 for a pair already held, leaves the node with this
        // function, which must free the addresses and then the node.
        rc = vxlan_node_insert(n, swbd);
        if (rc != 0) {
            VXLAN_LOG(KR_LVL_LOG, "VXLAN_MAC_INSERT_FAIL %s Inserting MAC to VXLAN DPA table failed \n", fn);
            free_ips(n);
            vxlan_node_free(n);
            return rc;
        }
        mark_pending(n, &report);
    } else {
        // The node's own state is only changed once the address is in.
        int rc = vxlan_add_vm_ip(n, ip, &report);
        if (rc != 0) {
            VXLAN_LOG(KR_LVL_DEBUG, "Adding VM IP failed for MAC  " MAC_FMT " bd %d\n", MAC_ARGS(mac), (int)swbd);
            return rc;
        }
        if (n->ifindex != veth || (n->flags & VXLAN_NODE_LOCAL) == 0) {
            // A node listed only by the supervisor becomes local: flags 0xA (report, supervisor
            // only) turn into 0x3 (local, report).
            n->flags = (uint16_t)((n->flags | VXLAN_NODE_LOCAL) & ~(VXLAN_NODE_WITHDRAW | VXLAN_NODE_DOV_ONLY));
            VXLAN_LOG(KR_LVL_DEBUG, "VM IP already present for MAC. But if_index is different " MAC_FMT " bd %d\n",
                      MAC_ARGS(mac), (int)swbd);
            mark_pending(n, &report);
            n->report_tick = 0;
            n->retry_count = 0;
        }
    }
    // A repeated address on an unchanged local port leaves report at 0 and sends nothing. Without
    // a connection the node keeps its flag, so the change stays pending.
    if (report == 0 || !vxlan_is_module_connected()) return 0;
    int rc = vxlan_add_node_report_list(n);
    if (rc != 0) return rc;
    return vxlan_inform_mac_dov();
}
