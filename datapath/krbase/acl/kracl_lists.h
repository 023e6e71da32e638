// The engine's walks over its own int32 lists: a session's queues and the
// tables' installed-instance lists are each applied in one pass in key
// order, reading each entry's pointer in place instead of searching for it
// per key. Only the list's owner walks it (a session's one caller, or the
// call context that alone changes the installed lists); the walk holds the
// list's lock for its whole pass, so 'fn' must not change the list it walks.
#pragma once

#include <cstdint>
#include <cstring>

#include "krint32list.h"

namespace kracl {

// The pointer an entry of a data list carries.
inline void *entry_ptr(const kr_int32_entry_t *e)
{
    void *p;
    memcpy(&p, e->data, sizeof p);
    return p;
}
inline void set_entry_ptr(kr_int32_entry_t *e, const void *p) { memcpy(e->data, &p, sizeof p); }

// Calls fn(entry) for every entry in key order, key 0 included, until fn
// returns false. Returns whether the walk went to the end.
template <typename F>
bool walk(kr_int32_list_t *list, F &&fn)
{
    kr_spin_lock(&list->busy);
    bool all = true;
    for (kr_int32_entry_t *e = list->first; e != nullptr; e = e->next) {
        if (!fn(e)) {
            all = false;
            break;
        }
    }
    kr_spin_unlock(&list->busy);
    return all;
}

// The pointer carried under 'key', or null.
inline void *get_ptr(kr_int32_list_t *list, uint32_t key)
{
    void *p = nullptr;
    return kr_int32_list_get_data(list, key, &p) == 0 ? p : nullptr;
}

}  // namespace kracl
