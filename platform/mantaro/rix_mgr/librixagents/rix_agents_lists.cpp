// Converters of the pointer fields of the distributed MAC and VTEP records
// (contracts in rix_agents_converters.h).
#include <cstring>

#include "kr_codec_set.h"
#include "krheap.h"
#include "rix_agents_converters.h"
#include "rix_agents_dist_codecs.h"
#include "tlv_utils.h"

namespace {

constexpr uint32_t E_INVALID = TLVU_E_INVALID;

void heap_free(void *p)
{
    if (p != nullptr) kr_heap_free(kr_agent_heap, p);
}

void free_ip_list(rix_agents_ip_list_t *l)
{
    heap_free(l);
}

void free_mac_list(rix_agents_mac_list_t *l)
{
    if (l == nullptr) return;
    // A decoded list's count never exceeds the entries it holds.
    for (uint32_t i = 0; i < l->mac_count; i++) free_ip_list(l->mac_entry[i].vm_ip_list);
    heap_free(l);
}

// One list type of a pointer field: its codec set and how to free it.
template <class T, uint32_t (*Sz)(const T *),
          uint32_t (*Enc)(const T *, uint8_t **, uint32_t *, uint32_t, uint32_t *, uint32_t),
          auto Dec, void (*Free)(T *)>
struct list_ops {
    static uint32_t size(const T *list) { return list == nullptr ? 0 : Sz(list); }

    static uint32_t to_tlv(const T *list, void **value, uint32_t *length, uint32_t *must_free)
    {
        *value = nullptr;
        *length = 0;
        *must_free = 0;
        if (list == nullptr) return 0;
        uint8_t *buf = nullptr;
        uint32_t alloc = 0, used = 0;
        uint32_t rc = Enc(list, &buf, &alloc, 0, &used, 0);
        if (rc != 0) return rc;
        *value = buf;
        *length = used;
        *must_free = 1;
        return 0;
    }

    // Decodes 'value' into a new list for '*slot'; an earlier list there goes.
    static uint32_t to_struct(T **slot, const void *value, uint32_t length)
    {
        Free(*slot);
        *slot = nullptr;
        if (length == 0) return 0;
        T *list = nullptr;
        // A list shorter than its count word would make the decoder trust it.
        uint32_t rc = length < 4 ? TLVU_E_TRUNCATED
                                 : Dec(&list, static_cast<const uint8_t *>(value),
                                       static_cast<int32_t>(length), 0);
        if (rc != 0) {
            Free(list);
            kr_codec_nested_failed(rc);
            return rc;
        }
        *slot = list;
        return 0;
    }
};

template <class T>
void free_plain(T *p)
{
    heap_free(p);
}

using ip_list_ops = list_ops<rix_agents_ip_list_t, rix_agents_ip_list_get_tlv_sz, rix_agents_ip_list_to_tlv,
                             rix_agents_ip_list_to_struct, free_ip_list>;
using mac_list_ops = list_ops<rix_agents_mac_list_t, rix_agents_mac_list_get_tlv_sz,
                              rix_agents_mac_list_to_tlv, rix_agents_mac_list_to_struct, free_mac_list>;
using mac_list_rsp_ops =
    list_ops<rix_agents_mac_list_rsp_t, rix_agents_mac_list_rsp_get_tlv_sz, rix_agents_mac_list_rsp_to_tlv,
             rix_agents_mac_list_rsp_to_struct, free_plain<rix_agents_mac_list_rsp_t>>;
using vtep_list_ops = list_ops<rix_agents_vtep_list_t, rix_agents_vtep_list_get_tlv_sz,
                               rix_agents_vtep_list_to_tlv, rix_agents_vtep_list_to_struct, free_plain<rix_agents_vtep_list_t>>;
using dov_cookie_ops =
    list_ops<rix_agents_dov_mac_cookie_t, rix_agents_dov_mac_cookie_get_tlv_sz,
             rix_agents_dov_mac_cookie_to_tlv, rix_agents_dov_mac_cookie_to_struct, free_plain<rix_agents_dov_mac_cookie_t>>;
using rix_cookie_ops =
    list_ops<rix_agents_rix_mac_cookie_t, rix_agents_rix_mac_cookie_get_tlv_sz,
             rix_agents_rix_mac_cookie_to_tlv, rix_agents_rix_mac_cookie_to_struct, free_plain<rix_agents_rix_mac_cookie_t>>;

constexpr uint8_t COOKIE_NONE = 0;
constexpr uint8_t COOKIE_DOV = 1;
constexpr uint8_t COOKIE_RIX = 2;

// The cookie fields lie alike in the update and its reply.
template <class R>
uint32_t cookie_size(const void *record)
{
    if (record == nullptr) return 0;
    const R *r = static_cast<const R *>(record);
    if (r->cookie_type == COOKIE_DOV)
        return dov_cookie_ops::size(static_cast<const rix_agents_dov_mac_cookie_t *>(r->cookie));
    if (r->cookie_type == COOKIE_RIX)
        return rix_cookie_ops::size(static_cast<const rix_agents_rix_mac_cookie_t *>(r->cookie));
    return 0;
}

template <class R>
uint32_t cookie_to_tlv(const void *record, void **value, uint32_t *length, uint32_t *must_free)
{
    if (record == nullptr || value == nullptr || length == nullptr || must_free == nullptr) return E_INVALID;
    const R *r = static_cast<const R *>(record);
    *value = nullptr;
    *length = 0;
    *must_free = 0;
    if (r->cookie == nullptr || r->cookie_type == COOKIE_NONE) return 0;
    if (r->cookie_type == COOKIE_DOV)
        return dov_cookie_ops::to_tlv(static_cast<const rix_agents_dov_mac_cookie_t *>(r->cookie), value,
                                      length, must_free);
    if (r->cookie_type == COOKIE_RIX)
        return rix_cookie_ops::to_tlv(static_cast<const rix_agents_rix_mac_cookie_t *>(r->cookie), value,
                                      length, must_free);
    return E_INVALID;
}

template <class R>
uint32_t cookie_to_struct(void *record, const void *value, uint32_t length)
{
    if (record == nullptr || value == nullptr) return E_INVALID;
    R *r = static_cast<R *>(record);
    // The cookie's type is not known any more once a later type TLV changed
    // it: an earlier cookie is a plain block, which is all it owns.
    heap_free(r->cookie);
    r->cookie = nullptr;
    if (length == 0) {
        r->cookie_len = 0;
        return 0;
    }
    if (r->cookie_type == COOKIE_DOV) {
        rix_agents_dov_mac_cookie_t *c = nullptr;
        uint32_t rc = dov_cookie_ops::to_struct(&c, value, length);
        r->cookie = c;
        return rc;
    }
    if (r->cookie_type == COOKIE_RIX) {
        rix_agents_rix_mac_cookie_t *c = nullptr;
        uint32_t rc = rix_cookie_ops::to_struct(&c, value, length);
        r->cookie = c;
        return rc;
    }
    return r->cookie_type == COOKIE_NONE ? 0 : E_INVALID;
}

bool args_ok(const void *record, void **value, uint32_t *length, uint32_t *must_free)
{
    return record != nullptr && value != nullptr && length != nullptr && must_free != nullptr;
}

}   // namespace

// ---- Update cookies (TLV 188, 16-bit arrays) ----------------------------------------

uint32_t rix_agents_mac_update_cookie_get_tlv_sz(const void *record)
{
    return cookie_size<rix_agents_mac_update_t>(record);
}

uint32_t rix_agents_mac_update_cookie_to_tlv(const void *record, uint32_t, void **value, uint32_t *length,
                                             uint32_t *must_free)
{
    return cookie_to_tlv<rix_agents_mac_update_t>(record, value, length, must_free);
}

uint32_t rix_agents_mac_update_cookie_to_struct(void *record, const void *value, uint32_t length, uint32_t)
{
    return cookie_to_struct<rix_agents_mac_update_t>(record, value, length);
}

uint32_t rix_agents_mac_update_cookie_check(const void *, const uint8_t *tlv_array, int32_t tlv_len)
{
    if (tlv_array == nullptr) return 0;
    uint32_t count = tlv32_array_get_num_tlvs(tlv_array, 1);
    const uint8_t *end = tlv_len > 0 ? tlv_array + tlv_len : nullptr;
    uintptr_t cursor = 0;
    bool cookie_seen = false;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t type = 0, length = 0;
        const uint8_t *value = nullptr;
        if (tlv32_array_get_next_tlv(tlv_array, &type, &length, &value, 1, &cursor) != 0) break;
        // The decode walked these bytes already; a trusted array has no end.
        if (end != nullptr && (value > end || length > (uint32_t)(end - value))) break;
        if (type == 188) cookie_seen = true;
        if (type == 189 && cookie_seen) return E_INVALID;
    }
    return 0;
}

uint32_t rix_agents_mac_update_rsp_cookie_get_tlv_sz(const void *record)
{
    return cookie_size<rix_agents_mac_update_rsp_t>(record);
}

uint32_t rix_agents_mac_update_rsp_cookie_to_tlv(const void *record, uint32_t, void **value,
                                                 uint32_t *length, uint32_t *must_free)
{
    return cookie_to_tlv<rix_agents_mac_update_rsp_t>(record, value, length, must_free);
}

uint32_t rix_agents_mac_update_rsp_cookie_to_struct(void *record, const void *value, uint32_t length,
                                                    uint32_t)
{
    return cookie_to_struct<rix_agents_mac_update_rsp_t>(record, value, length);
}

// ---- A bridge domain's MAC list (TLV 195, 32-bit array) ------------------------------

uint32_t rix_agents_swbd_mac_list_mac_list_get_tlv_sz(const void *record)
{
    if (record == nullptr) return 0;
    return mac_list_ops::size(static_cast<const rix_agents_swbd_mac_list_t *>(record)->mac_list);
}

uint32_t rix_agents_swbd_mac_list_mac_list_to_tlv(const void *record, uint32_t, void **value,
                                                  uint32_t *length, uint32_t *must_free)
{
    if (!args_ok(record, value, length, must_free)) return E_INVALID;
    return mac_list_ops::to_tlv(static_cast<const rix_agents_swbd_mac_list_t *>(record)->mac_list, value,
                                length, must_free);
}

uint32_t rix_agents_swbd_mac_list_mac_list_to_struct(void *record, const void *value, uint32_t length,
                                                     uint32_t)
{
    if (record == nullptr || value == nullptr) return E_INVALID;
    auto *r = static_cast<rix_agents_swbd_mac_list_t *>(record);
    rix_agents_mac_list_t *l = r->mac_list;
    uint32_t rc = mac_list_ops::to_struct(&l, value, length);
    r->mac_list = l;
    return rc;
}

// ---- A bridge domain's MAC statuses (TLV 220, 32-bit array) ---------------------------

uint32_t rix_agents_swbd_mac_list_rsp_mac_list_get_tlv_sz(const void *record)
{
    if (record == nullptr) return 0;
    return mac_list_rsp_ops::size(static_cast<const rix_agents_swbd_mac_list_rsp_t *>(record)->mac_list);
}

uint32_t rix_agents_swbd_mac_list_rsp_mac_list_to_tlv(const void *record, uint32_t, void **value,
                                                      uint32_t *length, uint32_t *must_free)
{
    if (!args_ok(record, value, length, must_free)) return E_INVALID;
    return mac_list_rsp_ops::to_tlv(static_cast<const rix_agents_swbd_mac_list_rsp_t *>(record)->mac_list,
                                    value, length, must_free);
}

uint32_t rix_agents_swbd_mac_list_rsp_mac_list_to_struct(void *record, const void *value,
                                                         uint32_t length, uint32_t)
{
    if (record == nullptr || value == nullptr) return E_INVALID;
    auto *r = static_cast<rix_agents_swbd_mac_list_rsp_t *>(record);
    rix_agents_mac_list_rsp_t *l = r->mac_list;
    uint32_t rc = mac_list_rsp_ops::to_struct(&l, value, length);
    r->mac_list = l;
    return rc;
}

// ---- A MAC's VM addresses (TLV 184, 16-bit array) ---------------------------------------

uint32_t rix_agents_mac_entry_vm_ip_list_get_tlv_sz(const void *record)
{
    if (record == nullptr) return 0;
    return ip_list_ops::size(static_cast<const rix_agents_mac_entry_t *>(record)->vm_ip_list);
}

uint32_t rix_agents_mac_entry_vm_ip_list_to_tlv(const void *record, uint32_t, void **value,
                                                uint32_t *length, uint32_t *must_free)
{
    if (!args_ok(record, value, length, must_free)) return E_INVALID;
    return ip_list_ops::to_tlv(static_cast<const rix_agents_mac_entry_t *>(record)->vm_ip_list, value,
                               length, must_free);
}

uint32_t rix_agents_mac_entry_vm_ip_list_to_struct(void *record, const void *value, uint32_t length,
                                                   uint32_t)
{
    if (record == nullptr || value == nullptr) return E_INVALID;
    auto *r = static_cast<rix_agents_mac_entry_t *>(record);
    rix_agents_ip_list_t *l = r->vm_ip_list;
    uint32_t rc = ip_list_ops::to_struct(&l, value, length);
    r->vm_ip_list = l;
    return rc;
}

// ---- A bridge domain's VTEP list (TLV 178, 32-bit array) --------------------------------

uint32_t rix_agents_swbd_vtep_list_update_vtep_list_get_tlv_sz(const void *record)
{
    if (record == nullptr) return 0;
    return vtep_list_ops::size(static_cast<const rix_agents_swbd_vtep_list_update_t *>(record)->vtep_list);
}

uint32_t rix_agents_swbd_vtep_list_update_vtep_list_to_tlv(const void *record, uint32_t, void **value,
                                                           uint32_t *length, uint32_t *must_free)
{
    if (!args_ok(record, value, length, must_free)) return E_INVALID;
    return vtep_list_ops::to_tlv(static_cast<const rix_agents_swbd_vtep_list_update_t *>(record)->vtep_list,
                                 value, length, must_free);
}

uint32_t rix_agents_swbd_vtep_list_update_vtep_list_to_struct(void *record, const void *value,
                                                              uint32_t length, uint32_t)
{
    if (record == nullptr || value == nullptr) return E_INVALID;
    auto *r = static_cast<rix_agents_swbd_vtep_list_update_t *>(record);
    rix_agents_vtep_list_t *l = r->vtep_list;
    uint32_t rc = vtep_list_ops::to_struct(&l, value, length);
    r->vtep_list = l;
    return rc;
}

// ---- Element releasers ------------------------------------------------------------------

void rix_agents_mac_entry_release(void *element)
{
    auto *e = static_cast<rix_agents_mac_entry_t *>(element);
    free_ip_list(e->vm_ip_list);
    e->vm_ip_list = nullptr;
}

void rix_agents_swbd_mac_list_release(void *element)
{
    auto *e = static_cast<rix_agents_swbd_mac_list_t *>(element);
    free_mac_list(e->mac_list);
    e->mac_list = nullptr;
}

void rix_agents_swbd_mac_list_rsp_release(void *element)
{
    auto *e = static_cast<rix_agents_swbd_mac_list_rsp_t *>(element);
    heap_free(e->mac_list);
    e->mac_list = nullptr;
}

void rix_agents_swbd_vtep_list_update_release(void *element)
{
    auto *e = static_cast<rix_agents_swbd_vtep_list_update_t *>(element);
    heap_free(e->vtep_list);
    e->vtep_list = nullptr;
}
