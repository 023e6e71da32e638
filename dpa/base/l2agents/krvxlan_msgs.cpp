// The MAC-distribution agent's messages through the agent family's codecs:
// encoding into agent-heap arrays, and the freeing of built and decoded
// records, whose counts are never walked past what their blocks hold.
#include <cstddef>

#include "krheap.h"
#include "krvxlanagent.h"
#include "rix_agents_dist_codecs.h"

uint32_t vxlan_held(const void *record, size_t offset, size_t width)
{
    if (record == nullptr || kr_agent_heap == nullptr ||
        kr_heap_pointer_check(kr_agent_heap, const_cast<void *>(record)) != 0)
        return 0;
    const auto *b = reinterpret_cast<const kr_heap_block_t *>(static_cast<const uint8_t *>(record) -
                                                             sizeof(kr_heap_block_t));
    if (b->size <= offset) return 0;
    return static_cast<uint32_t>((b->size - offset) / width);
}

void vxlan_free_block(void *block)
{
    if (block != nullptr && kr_agent_heap != nullptr) kr_heap_free(kr_agent_heap, block);
}

uint32_t vxlan_encode_mac_update(const rix_agents_mac_update_t *m, uint8_t **tlv, uint32_t *length)
{
    uint32_t allocated = 0;
    *tlv = nullptr;
    *length = 0;
    uint32_t rc = rix_agents_mac_update_to_tlv(m, tlv, &allocated, 0, length, 0);
    if (rc != 0 || *tlv == nullptr) {
        vxlan_free_block(*tlv);
        *tlv = nullptr;
        return rc != 0 ? rc : 1;
    }
    return 0;
}

uint32_t vxlan_encode_info_req(const rix_agents_get_swbd_info_req_t *r, uint8_t **tlv, uint32_t *length)
{
    uint32_t allocated = 0;
    *tlv = nullptr;
    *length = 0;
    uint32_t rc = rix_agents_get_swbd_info_req_to_tlv(r, tlv, &allocated, 0, length, 0);
    if (rc != 0 || *tlv == nullptr) {
        vxlan_free_block(*tlv);
        *tlv = nullptr;
        return rc != 0 ? rc : 1;
    }
    return 0;
}

void vxlan_free_mac_update(rix_agents_mac_update_t *m)
{
    if (m == nullptr) return;
    vxlan_free_block(m->cookie);
    const uint32_t n = vxlan_held(m, offsetof(rix_agents_mac_update_t, swbd_mac_list), sizeof(rix_agents_swbd_mac_list_t));
    for (uint32_t i = 0; i < m->swbd_count && i < n; i++) {
        rix_agents_mac_list_t *list = m->swbd_mac_list[i].mac_list;
        if (list == nullptr) continue;
        const uint32_t k = vxlan_held(list, offsetof(rix_agents_mac_list_t, mac_entry), sizeof(rix_agents_mac_entry_t));
        for (uint32_t j = 0; j < list->mac_count && j < k; j++) vxlan_free_block(list->mac_entry[j].vm_ip_list);
        vxlan_free_block(list);
    }
    vxlan_free_block(m);
}

void vxlan_free_mac_update_rsp(rix_agents_mac_update_rsp_t *r)
{
    if (r == nullptr) return;
    vxlan_free_block(r->cookie);
    const uint32_t n =
        vxlan_held(r, offsetof(rix_agents_mac_update_rsp_t, swbd_mac_list), sizeof(rix_agents_swbd_mac_list_rsp_t));
    for (uint32_t i = 0; i < r->swbd_count && i < n; i++) vxlan_free_block(r->swbd_mac_list[i].mac_list);
    vxlan_free_block(r);
}
