// Releases a decoded record with every list it owns through its pointer
// fields, walking each counted array by its count, for the tests and the fuzz
// target, for every record type (the module's free operations of
// rix_agents_msg_ops.h cover the three records whose lists a caller frees).
// It knows the pointer fields by their converters, not by the table files.
#pragma once

#include <cstring>

#include "krheap.h"
#include "rix_agents_converters.h"
#include "rix_agents_dist_codecs.h"
#include "tlv_utils.h"

namespace test_release {

inline void heap_free(void *p)
{
    if (p != nullptr) kr_heap_free(kr_agent_heap, p);
}

// The table of the list that a pointer field's converter decodes, or null
// for a field that is no pointer. A cookie owns nothing: 'plain' is set.
inline tlvu_table_t *pointer_target(const tlvu_field_t &f, bool *plain)
{
    *plain = false;
    if ((f.flags & TLVU_USER) == 0) return nullptr;
    if (f.to_struct == rix_agents_swbd_mac_list_mac_list_to_struct) return rix_agents_mac_list_tbl;
    if (f.to_struct == rix_agents_swbd_mac_list_rsp_mac_list_to_struct) return rix_agents_mac_list_rsp_tbl;
    if (f.to_struct == rix_agents_mac_entry_vm_ip_list_to_struct) return rix_agents_ip_list_tbl;
    if (f.to_struct == rix_agents_swbd_vtep_list_update_vtep_list_to_struct) return rix_agents_vtep_list_tbl;
    if (f.to_struct == rix_agents_mac_update_cookie_to_struct ||
        f.to_struct == rix_agents_mac_update_rsp_cookie_to_struct) {
        *plain = true;
        return nullptr;
    }
    return nullptr;
}

// Whether records of 't' own lists, themselves or in their elements.
inline bool owns_lists(tlvu_table_t *t)
{
    for (uint32_t i = 1; t[i].field.width != -1; i++) {
        bool plain = false;
        if (pointer_target(t[i].field, &plain) != nullptr || plain) return true;
        if (t[i].field.sub_table != nullptr && owns_lists(t[i].field.sub_table)) return true;
    }
    return false;
}

void release_fields(tlvu_table_t *t, uint8_t *rec);

inline void release(tlvu_table_t *t, void *rec)
{
    if (rec == nullptr) return;
    release_fields(t, static_cast<uint8_t *>(rec));
    heap_free(rec);
}

inline void release_fields(tlvu_table_t *t, uint8_t *rec)
{
    for (uint32_t i = 1; t[i].field.width != -1; i++) {
        const tlvu_field_t &f = t[i].field;
        bool plain = false;
        tlvu_table_t *target = pointer_target(f, &plain);
        if (target != nullptr || plain) {
            void *p;
            std::memcpy(&p, rec + f.offset, sizeof p);
            if (plain)
                heap_free(p);
            else
                release(target, p);
            continue;
        }
        if (f.sub_table == nullptr || !owns_lists(f.sub_table)) continue;
        uint32_t n = (f.flags & TLVU_VAR_ARRAY) != 0 ? f.count(rec) : 1;
        for (uint32_t e = 0; e < n; e++) release_fields(f.sub_table, rec + f.offset + size_t(e) * uint32_t(f.width));
    }
}

inline void mac_update(rix_agents_mac_update_t *u) { release(rix_agents_mac_update_tbl, u); }
inline void mac_update_rsp(rix_agents_mac_update_rsp_t *u) { release(rix_agents_mac_update_rsp_tbl, u); }
inline void swbd_vtep_update_req(rix_agents_swbd_vtep_update_req_t *r)
{
    release(rix_agents_swbd_vtep_update_req_tbl, r);
}
inline void mac_entry(rix_agents_mac_entry_t *e) { release(rix_agents_mac_entry_tbl, e); }

}   // namespace test_release
