// libFuzzer target for the supervisor messages that the MAC-distribution
// agent and the bridge-domain handlers decode: the first byte picks the
// handler (0 the answer to a MAC update, 1 the version publish, 2 and 3 the
// clear-stale notices for MACs and VTEPs, 4 the bridge-domain and 5 the
// segment configuration, 6 and 7 the remote VTEPs, 8 and 9 the MAC pushes),
// the rest is the payload, copied to a buffer of its
// exact size. A data path that answers every operation with zeros stands in.
// The table holds a few nodes and version nodes, which answers may tick off
// or delete and the handlers re-create; after each input the counts equal a
// recount and every block of the agent heap not held by the tables is back.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aipc.h"
#include "krheap.h"
#include "krint32list.h"
#include "krl2agent.h"
#include "krmempool.h"
#include "krvxlanagent.h"

namespace {

int zero_dp(uint32_t, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *count)
{
    if (buffer != nullptr) memset(buffer, 0, size + (count != nullptr ? *count : 0));
    return 0;
}
int no_send(uint32_t, uint32_t, const void *, uint32_t, uint32_t) { return 0; }
int no_answer(mts_msg_t *, const void *, uint32_t) { return 0; }

// The nodes every input starts from: both halves of the flag space, a few
// bridge domains, all sent at tick 0 as an answer's cookie may name.
void refill()
{
    static const uint16_t flags[] = {VXLAN_NODE_LOCAL, VXLAN_NODE_DOV_ONLY, VXLAN_NODE_LOCAL | VXLAN_NODE_WITHDRAW};
    for (uint32_t i = 0; i < 6; i++) {
        const uint8_t mac[6] = {0, 0x11, 0x22, 0x33, 0x44, (uint8_t)(0x55 + i)};
        const uint32_t swbd = 1 + i % 3;
        if (vxlan_node_lookup(mac, swbd) != nullptr) continue;
        vxlan_mac_node_t *n = vxlan_node_alloc();
        if (n == nullptr) abort();
        memcpy(n->mac, mac, 6);
        n->flags = flags[i % 3];
        n->vtep_addr[0] = 0x0A000001;
        if (vxlan_node_insert(n, swbd) != 0) abort();
        vxlan_set_report_dov_flag(n);
    }
    for (uint32_t swbd = 1; swbd <= 3; swbd++)
        if (vxlan_version_node_lookup(swbd) == nullptr) vxlan_add_bd_version_table(swbd);
}

void check_counts()
{
    uint32_t total = 0;
    for (uint32_t b = 0; b < dov_report_tbl.bucket_count; b++) {
        uint32_t nodes = 0, flagged = 0;
        for (const vxlan_mac_node_t *n = dov_report_tbl.buckets[b].head; n != nullptr; n = n->next) {
            nodes++;
            flagged += (n->flags & VXLAN_NODE_REPORT) != 0;
        }
        if (nodes != dov_report_tbl.buckets[b].node_count || flagged != dov_report_tbl.buckets[b].report_count)
            abort();
        total += flagged;
    }
    if (total != total_report_dov_count) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        kr_heap_init();
        kr_mempool_init();
        kr_int32_list_init();
        kr_agent_heap_init();
        kr_agent_dpa_call = zero_dp;
        kr_vxlan_send_notification = no_send;
        kr_l2_send_response = no_answer;
        kr_debug_print_krvxlanagent = 0;
        kr_debug_print_krl2agent = 0;
        if (kr_vxlan_init() > 0 || vxlan_set_mac_distribution_mode() != 0) abort();
        rix_state = 5;
        started = true;
    }
    if (size < 1) return 0;
    refill();
    const uint32_t before = kr_agent_heap->objects;
    std::vector<uint8_t> payload(data + 1, data + size);
    uint8_t *p = payload.empty() ? nullptr : payload.data();
    const uint32_t len = (uint32_t)payload.size();
    switch (data[0] % 10) {
    case 0: vxlan_handle_mac_update_resp(nullptr, MTS_OPC_RIX_MGR_RIX_MAC_UPDATE, p, len); break;
    case 1: vxlan_handle_swbd_version_publish_pld_msg(nullptr, MTS_OPC_RIX_MGR_SWBD_VERSION_PUBLISH_PLD, p, len); break;
    case 2: vxlan_handle_stale_swbd_mac(nullptr, MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_MAC, p, len); break;
    case 3: vxlan_handle_stale_swbd_vtep(nullptr, MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_VTEP, p, len); break;
    case 4: kr_l2_agent_bd_config(nullptr, MTS_OPC_RIX_MGR_BD_CONFIG, p, len); break;
    case 5: kr_l2_agent_seg_bd_config(nullptr, MTS_OPC_RIX_MGR_SEG_BD_CONFIG, p, len); break;
    case 6: kr_l2_agent_vtep_update(nullptr, MTS_OPC_RIX_MGR_SWBD_VTEP_INFO_UPDATE, p, len); break;
    case 7: kr_l2_agent_vtep_update(nullptr, MTS_OPC_RIX_MGR_DNLD_SWBD_VTEP_INFO_UPDATE, p, len); break;
    case 8: vxlan_update_sw_installed_macs(nullptr, MTS_OPC_RIX_MGR_DOV_MAC_UPDATE, p, len); break;
    case 9: vxlan_update_sw_installed_macs(nullptr, MTS_OPC_RIX_MGR_DNLD_DOV_MAC_UPDATE, p, len); break;
    }
    check_counts();
    // A walk an answer pulls fills the report list only to send it: nothing stays.
    if (num_swbds != 0) abort();
    // What the tables hold is theirs; the rest of the heap must be back.
    if (kr_agent_heap->objects > before + 4) abort();
    return 0;
}
