// The MAC-distribution agent kept in step with the data path: the update
// tick fetches the local MACs the data path learned in distributing segments
// (operation 724), walks the pending deletions and sends the report list;
// notification 36 withdraws an aged MAC; a bridge domain's removal deletes
// its nodes.
#include <cstring>

#include "if_index.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krmempool.h"
#include "krl2agent.h"
#include "krportagent.h"
#include "krvxlanagent.h"

uint32_t delete_notif_rx;
uint32_t num_intv_no_delete;
uint32_t vxlan_export_refused;
uint32_t vxlan_reexport_pending;

namespace {

constexpr int ENOMEM_RC = -12;
constexpr uint32_t RECONNECT_DELAY_TICKS = 9;   // the MAC request goes once the tick count is past this
constexpr uint16_t BD_TYPE_SEGMENT = 1;
constexpr uint8_t FEATURE_MACDISTR = 0x1;

#define MAC_FMT "%02x:%02x:%02x:%02x:%02x:%02x"
#define MAC_ARGS(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]

// A local virtual port's index as the global one its attach gave it; 0 for
// any other port or when it has none.
uint32_t global_ifindex(uint32_t ifindex)
{
    uint8_t type = 0;
    uint32_t veth = 0;
    if (if_index_get_type(ifindex, &type) != 0 || type != IF_TYPE_LVETH) return 0;
    if (kr_lveth_to_veth(ifindex, &veth) != 0) return 0;
    VXLAN_LOG(KR_LVL_DEBUG, "Convert lveth 0x%08x to veth 0x%08x\n", ifindex, veth);
    return veth;
}

bool cursor_at_start(const vxlan_table_t &t)
{
    static constexpr uint8_t zero[6] = {};
    return t.last_delete_slot == 0 && memcmp(t.last_delete_mac, zero, 6) == 0;
}

// A delete walk of at most 'max' from the delete cursor; its error, else 0.
int delete_walk(uint32_t max)
{
    vxlan_cursor_t c{};
    c.slot = dov_report_tbl.last_delete_slot;
    memcpy(c.mac, dov_report_tbl.last_delete_mac, 6);
    uint32_t read = 0;
    int rc = vxlan_get_macs(max, &c, &read, VXLAN_WALK_DELETE);
    if (rc != 0) return rc;
    dov_report_tbl.last_delete_slot = c.slot;
    memcpy(dov_report_tbl.last_delete_mac, c.mac, 6);
    VXLAN_LOG(KR_LVL_DEBUG, "Read %d delete MACs to be sent to DOV \n", (int)read);
    if (cursor_at_start(dov_report_tbl)) {
        VXLAN_LOG(KR_LVL_DEBUG, "Walked to the complete hash table and read all delete MACs \n");
        delete_notif_rx = 0;
    }
    num_intv_no_delete = 0;
    return 0;
}

// Whether the data path shows 'swbd' as a segment with MAC distribution.
// Without its hardware bridge domain or its type nothing is deleted; an
// unreadable feature word lets the deletion go ahead.
bool distributes_macs(uint32_t swbd)
{
    uint8_t rec[KR_BD_INFO_SIZE] = {};
    kr_put_le32(rec + KR_BDI_SWBD, swbd);
    if (dpa_kr_get_hwbd_for_swbd(rec) != 0) return false;
    const uint32_t hwbd = kr_get_le32(rec + KR_BDI_HWBD);
    uint8_t info[KR_BD_INFO_SIZE] = {};
    if (kr_l2_dpa_call(KR_OP_GET_BD_INFO, hwbd, KR_DPA_COPY_OUT, info, sizeof info) != 0) return false;
    if (kr_get_le16(info + KR_BDI_BD_TYPE) != BD_TYPE_SEGMENT) return false;
    uint8_t feature = 0;
    if (kr_l2_dpa_call(KR_OP_GET_VXLAN_SEGMENT_FEATURE, hwbd, KR_DPA_COPY_OUT, &feature, 1) != 0) return true;
    return (feature & FEATURE_MACDISTR) != 0;
}

// After a refusal the data path had already let go of the refused MACs: once
// a node is free again it is asked to export all its local MACs once more
// (known ones only refresh their nodes).
void reexport_when_room(const char *fn)
{
    void *probe = vxlan_mempool != nullptr ? kr_mempool_alloc(vxlan_mempool) : nullptr;
    if (probe == nullptr) return;
    kr_mempool_free(vxlan_mempool, probe);
    if (vxlan_request_dp_macs(fn) == 0) vxlan_reexport_pending = 0;
}

}  // namespace

// ---- The update tick ------------------------------------------------------------------------

int vxlan_update_timer_handler(void)
{
    const char *fn = "vxlan_update_timer_handler";
    num_update_timer_interval++;
    int error = 0, result = 0;
    auto *buf = static_cast<uint8_t *>(kr_agent_heap != nullptr ? kr_heap_alloc(kr_agent_heap, VXLAN_EXPORT_BUF_SIZE)
                                                                  : nullptr);
    if (buf == nullptr) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_NO_MEM %s krvxlan heap alloc failed, size %d\n", fn, (int)VXLAN_EXPORT_BUF_SIZE);
        error = ENOMEM_RC;
    } else {
        if (vxlan_reexport_pending != 0) reexport_when_room(fn);
        uint32_t total = 0;
        while (total < VXLAN_REPORT_MAX) {
            memset(buf, 0, VXLAN_EXPORT_BUF_SIZE);
            const uint32_t want = VXLAN_REPORT_MAX - total < VXLAN_EXPORT_BATCH ? VXLAN_REPORT_MAX - total
                                                                                 : VXLAN_EXPORT_BATCH;
            kr_put_le32(buf, want);
            uint32_t whole = VXLAN_EXPORT_BUF_SIZE;   // a counted call's whole length
            int st = kr_agent_dpa_call != nullptr
                         ? kr_agent_dpa_call(KR_OP_MAC_LEARN_BULK_EXPORT_ENTRIES, 0,
                                             KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED, buf, 0, &whole)
                         : (int)KR_DPA_BAD_ARG;
            if (st != 0) {
                VXLAN_LOG(KR_LVL_LOG, "VXLAN_DP_API_FAIL %s Call to DP to get MACs failed \n", fn);
                error = 1;
                break;
            }
            uint32_t got = kr_get_le32(buf);
            if (got == 0) break;
            // The data path never delivers more than asked; a count beyond it is not read.
            if (got > want) got = want;
            kr_put_le32(buf, got);
            VXLAN_LOG(KR_LVL_DEBUG, "num_entries from DP %d \n", (int)got);
            // A full node pool refuses MACs one by one: the batch and the
            // fetches go on, the refused MACs come again once there is room.
            int rc = vxlan_update_dp_mac(buf);
            if (rc != 0) error = rc;
            if (rc != 0 && rc != ENOMEM_RC) break;
            total += got;
        }
        if (total != 0 || delete_notif_rx != 0) {
            if (delete_notif_rx == 1) {
                if (total == VXLAN_REPORT_MAX) {
                    num_intv_no_delete++;
                } else {
                    VXLAN_LOG(KR_LVL_DEBUG, "Delete MACs to be sent to DOV \n");
                    result = delete_walk(VXLAN_REPORT_MAX - total);
                }
            }
            if (num_swbds != 0) result = vxlan_inform_mac_dov();
            if (result == 0 && delete_notif_rx == 1 && num_intv_no_delete > 4) {
                result = delete_walk(VXLAN_REPORT_MAX);
                if (result == 0 && num_swbds != 0) result = vxlan_inform_mac_dov();
            }
        }
        kr_heap_free(kr_agent_heap, buf);
    }
    if (reconnect_complete_counter != 0 &&
        vxlan_get_interval(num_update_timer_interval, reconnect_complete_counter) > RECONNECT_DELAY_TICKS) {
        if (vxlan_send_dov_get_request(2) != 0) {
            if (result == 0) result = 1;
            VXLAN_LOG(KR_LVL_DEBUG, "Setting MAC flags to false as send of GET_MAC failed \n");
        }
        reconnect_complete_counter = 0;
    }
    return error != 0 ? error : result;
}

int vxlan_update_dp_mac(const uint8_t *batch)
{
    VXLAN_LOG(KR_LVL_DEBUG, "Entered %s \n", "vxlan_update_dp_mac");
    if (batch == nullptr) return 0;
    uint32_t n = kr_get_le32(batch);
    if (n > VXLAN_EXPORT_BATCH) n = VXLAN_EXPORT_BATCH;
    bool report = false;
    uint32_t refused = 0;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *e = batch + 4 + VXLAN_EXPORT_ENTRY_SIZE * i;
        const uint32_t ifindex = global_ifindex(kr_get_le32(e));
        const uint32_t swbd = kr_get_le32(e + 4);
        const uint8_t *mac = e + 8;
        vxlan_mac_node_t *node = vxlan_node_lookup(mac, swbd);
        if (node != nullptr) {
            if (node->ifindex != ifindex || (node->flags & VXLAN_NODE_LOCAL) == 0) {
                node->flags |= VXLAN_NODE_LOCAL;
                node->flags &= (uint16_t) ~(VXLAN_NODE_WITHDRAW | VXLAN_NODE_DOV_ONLY);
                if (node->vtep_addr[0] != 0) {
                    VXLAN_LOG(KR_LVL_DEBUG, "Could retrieve the VTEP IP for MAC. Should inform DOV \n");
                    vxlan_set_report_dov_flag(node);
                    report = true;
                }
                node->report_tick = 0;
                node->retry_count = 0;
            }
        } else {
            VXLAN_LOG(KR_LVL_DEBUG, "MAC needs to be added to DPA vxlan table \n " MAC_FMT " bd %d\n", MAC_ARGS(mac),
                      (int)swbd);
            node = vxlan_node_alloc();
            if (node == nullptr) {
                VXLAN_LOG(KR_LVL_DEBUG, "Node Alloc failed for MAC " MAC_FMT " bd %d\n", MAC_ARGS(mac), (int)swbd);
                refused++;
                continue;
            }
            node->ifindex = ifindex;
            node->swbd = swbd;
            memcpy(node->mac, mac, 6);
            node->flags = VXLAN_NODE_LOCAL;
            node->num_ips = 0;
            uint32_t vtep = 0;
            vxlan_get_vtep_ip(mac, &vtep);
            node->vtep_addr[0] = vtep;
            node->vtep_af = 1;
            int rc = vxlan_node_insert(node, swbd);
            if (rc != 0) {
                vxlan_node_free(node);
                return rc;
            }
            VXLAN_LOG(KR_LVL_DEBUG, "MAC added to DPA vxlan table \n " MAC_FMT " bd %d\n", MAC_ARGS(mac), (int)swbd);
            if (node->vtep_addr[0] != 0) {
                VXLAN_LOG(KR_LVL_DEBUG, "Could retrieve the VTEP IP for MAC. Should inform DOV \n");
                vxlan_set_report_dov_flag(node);
                report = true;
            }
        }
        if (report && vxlan_is_module_connected() != 0) {
            int rc = vxlan_add_node_report_list(node);
            if (rc != 0) return rc;
        }
    }
    if (refused == 0) return 0;
    vxlan_export_refused += refused;
    vxlan_reexport_pending = 1;
    return ENOMEM_RC;
}

// ---- Deletions ------------------------------------------------------------------------------

int kr_process_vxlan_mac_delete_notif(void *payload)
{
    if (payload == nullptr) return 0;
    const auto *p = static_cast<const uint8_t *>(payload);
    const uint32_t ifindex = global_ifindex(kr_get_le32(p + 4));
    const uint32_t swbd = kr_get_le16(p + 8);
    const uint8_t *mac = p + 10;
    if (vxlan_is_module_connected() == 0) {
        vxlan_node_delete(mac, swbd);
        VXLAN_LOG(KR_LVL_DEBUG,
                  "Module is not connected to DOV yet. Remove the MAC from DPA vlxan table \n " MAC_FMT " bd %d\n",
                  MAC_ARGS(mac), (int)swbd);
        return 0;
    }
    VXLAN_LOG(KR_LVL_DEBUG, "Should inform DOV about MAC deletion \n " MAC_FMT " bd %d\n", MAC_ARGS(mac), (int)swbd);
    vxlan_mac_node_t *node = vxlan_node_lookup(mac, swbd);
    if (node == nullptr) return 0;
    if (node->ifindex != ifindex) {
        VXLAN_LOG(KR_LVL_DEBUG, "MAC sent by DP for deletion is not present in DPA vxlan table \n");
        return 0;
    }
    if ((node->flags & VXLAN_NODE_LOCAL) == 0) {
        VXLAN_LOG(KR_LVL_DEBUG, "MAC is not in ADD state. Probably a duplicate delete \n");
        return 0;
    }
    if (node->vtep_addr[0] == 0) {
        VXLAN_LOG(KR_LVL_DEBUG, "MAC was never informed to DOV. Hence no need to inform DOV about the delete. Just "
                                "delete from DPA \n");
        uint8_t m[6];
        memcpy(m, mac, 6);
        vxlan_node_delete(m, swbd);
        return 0;
    }
    node->flags &= (uint16_t)~VXLAN_NODE_LOCAL;
    vxlan_set_report_dov_flag(node);
    delete_notif_rx = 1;
    VXLAN_LOG(KR_LVL_DEBUG, "A MAC has been queued for delete \n");
    return 0;
}

int kr_process_vxlan_delete_bd_mac_notif(void *payload)
{
    if (payload == nullptr) return 0;
    vxlan_delete_bd_macs(kr_get_le32(static_cast<const uint8_t *>(payload)), 0);
    return 0;
}

void vxlan_delete_bd_macs(uint32_t swbd, uint32_t check)
{
    if (check == 1 && !distributes_macs(swbd)) return;
    VXLAN_LOG(KR_LVL_DEBUG, "Delete MACS corresponding to SWBD %d \n", (int)swbd);
    if (dov_report_tbl.buckets == nullptr) return;
    for (uint32_t b = 0; b < dov_report_tbl.bucket_count; b++) {
        vxlan_bucket_t *bk = &dov_report_tbl.buckets[b];
        for (vxlan_mac_node_t *n = bk->head, *next; n != nullptr; n = next) {
            next = n->next;
            if (n->swbd != swbd) continue;
            bk->node_count--;
            if ((n->flags & VXLAN_NODE_REPORT) != 0) {
                total_report_dov_count--;
                bk->report_count--;
            }
            vxlan_node_destroy(n);
        }
    }
}
