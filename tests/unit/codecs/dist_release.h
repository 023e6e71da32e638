// Releases a decoded distributed MAC or VTEP record with every list it owns,
// walking each list by its count, for the tests and the fuzz target (the
// module's own free operations come with the message operations).
#pragma once

#include "krheap.h"
#include "rix_agents_dist_codecs.h"

namespace test_release {

inline void heap_free(void *p)
{
    if (p != nullptr) kr_heap_free(kr_agent_heap, p);
}

inline void mac_list(rix_agents_mac_list_t *l)
{
    if (l == nullptr) return;
    for (uint32_t i = 0; i < l->mac_count; i++) heap_free(l->mac_entry[i].vm_ip_list);
    heap_free(l);
}

inline void mac_update(rix_agents_mac_update_t *u)
{
    if (u == nullptr) return;
    heap_free(u->cookie);
    for (uint32_t i = 0; i < u->swbd_count; i++) mac_list(u->swbd_mac_list[i].mac_list);
    heap_free(u);
}

inline void mac_update_rsp(rix_agents_mac_update_rsp_t *u)
{
    if (u == nullptr) return;
    heap_free(u->cookie);
    for (uint32_t i = 0; i < u->swbd_count; i++) heap_free(u->swbd_mac_list[i].mac_list);
    heap_free(u);
}

inline void swbd_vtep_update_req(rix_agents_swbd_vtep_update_req_t *r)
{
    if (r == nullptr) return;
    for (uint32_t i = 0; i < r->swbd_count; i++) heap_free(r->swbd_vtep_list[i].vtep_list);
    heap_free(r);
}

inline void swbd_mac_list(rix_agents_swbd_mac_list_t *l)
{
    if (l == nullptr) return;
    mac_list(l->mac_list);
    heap_free(l);
}

inline void mac_entry(rix_agents_mac_entry_t *e)
{
    if (e == nullptr) return;
    heap_free(e->vm_ip_list);
    heap_free(e);
}

}   // namespace test_release
