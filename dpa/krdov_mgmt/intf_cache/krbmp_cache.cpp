// The VLAN bitmaps of the cache items: a cached and a temporary bmp4096 per
// item, allocated from the supervisor-record heap when first needed.
#include <cstring>

#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krheap.h"
#include "krlog.h"

// Looks up, allocates, edits, compares and prints the VLAN bitmaps of a supervisor's cache.
// Bitmaps come from the kr_dov_info_heap heap through kr_alloc_bmp and go back to it through
// kr_delete_bmp, which also resets the pointers so that a slot can be filled again. The size
// argument acts as a type check: editing and message printing ignore a size other than
// KR_BMP4096_SIZE.
static constexpr uint32_t kBits = 4096;

// The four switch-wide sets return the address of a member inside the cache and ignore index.
// PVLAN and MAC return the table entry for index, valid from 0 to 4101. The caller must cast the
// result according to cfg_type.
void *kr_get_vlan_cache_node(kr_vlan_cache_t *vc, uint32_t cfg_type, uint32_t index)
{
    if (vc == nullptr) return nullptr;
    switch (cfg_type) {
    case KR_CFG_TYPE_VLAN: return &vc->vlan;
    case KR_CFG_TYPE_IGMP_VLAN: return &vc->igmp_vlan;
    case KR_CFG_TYPE_DHCPS_VLAN: return &vc->dhcps_vlan;
    case KR_CFG_TYPE_DAI_VLAN: return &vc->dai_vlan;
    case KR_CFG_TYPE_PVLAN: return index > 4101 ? nullptr : vc->pvlan[index];
    case KR_CFG_TYPE_MAC: return index > 4101 ? nullptr : vc->mac[index];
    default: return nullptr;
    }
}

void kr_init_bmp(bmp4096_t *b, uint32_t size)
{
    if (b != nullptr && size == KR_BMP4096_SIZE) bmp4096_init(b);
}

// The slot must be empty on entry: a filled one is refused with -1, so an existing bitmap is not
// overwritten and leaked. A failed allocation gives 2 and leaves the slot null.
int kr_alloc_bmp(uint32_t size, bmp4096_t **p)
{
    if (p == nullptr || *p != nullptr) return -1;
    void *mem = kr_heap_alloc_internal(kr_dov_info_heap, size, "kr_alloc_bmp", __LINE__);
    if (mem == nullptr) return 2;
    // Needed for other sizes too, as kr_init_bmp leaves those alone.
    memset(mem, 0, size);
    auto *b = static_cast<bmp4096_t *>(mem);
    kr_init_bmp(b, size);
    *p = b;
    return 0;
}

// Frees the two bitmaps but not the pair itself. Clearing the pointers makes a repeated call
// harmless to the heap.
void kr_delete_bmp(kr_bmp_cache_t *pair)
{
    if (pair == nullptr) return;
    if (pair->cached != nullptr) kr_heap_free(kr_dov_info_heap, pair->cached);
    if (pair->temp != nullptr) kr_heap_free(kr_dov_info_heap, pair->temp);
    pair->cached = nullptr;
    pair->temp = nullptr;
}

// With op 1 the message bits are added to the target, with another op they are removed. For target
// {20,30} and message {10,20}, op 1 gives {10,20,30} and op 0 gives {30}. An empty message or
// another size returns 0 with the target unchanged.
int kr_or_clear_bmp(bmp4096_t *target, const bmp4096_t *msg, uint32_t size, uint32_t op)
{
    if (target == nullptr || msg == nullptr) return -1;
    if (size != KR_BMP4096_SIZE || bmp4096_bitcount(msg) == 0) return 0;
    (void)bmp4096_size(target);   // reports a bad size word
    // The walk accepts only positive results, so bit 0 is never changed.
    for (int v = bmp4096_next_bit(msg, 0); v > 0 && v < (int)kBits; v = bmp4096_next_bit(msg, v)) {
        if (op == 1)
            bmp4096_set_bit(target, v);
        else
            bmp4096_clear_bit(target, v);
    }
    return 0;
}

void kr_set_clear_bmp(uint32_t size, bmp4096_t *b, uint16_t vlan, uint32_t op)
{
    if (b == nullptr || size != KR_BMP4096_SIZE || vlan >= kBits) return;
    if (op == 1)
        bmp4096_set_bit(b, vlan);
    else
        bmp4096_clear_bit(b, vlan);
}

// Splits a change into VLANs to add and to delete: old {1,2,3} and new {2,3,4} give add {4} and
// del {1}. The outputs must not be the input bitmaps, because they are reset before the inputs are
// read.
int kr_get_add_del_vlan_bmp(const bmp4096_t *old_bmp, const bmp4096_t *new_bmp, bmp4096_t *add, bmp4096_t *del)
{
    if (old_bmp == nullptr || new_bmp == nullptr || add == nullptr || del == nullptr) return -1;
    bmp4096_init(add);
    bmp4096_init(del);
    bmp4096_copy(add, new_bmp);
    bmp4096_subtract(add, old_bmp);
    bmp4096_copy(del, old_bmp);
    bmp4096_subtract(del, new_bmp);
    return 0;
}

// A list split into pieces ends with a line of its own.
static void print_dbg(const char *label, const bmp4096_t *b)
{
    char buf[1024];
    uint32_t mask = kr_debug_print_krbmp_api;
    if (b == nullptr || bmp4096_bitcount(b) == 0) {
        kr_cache_trace(mask, "kr_print_bmp4096_dbg", __LINE__, "%s - List <empty>\n", label);
        return;
    }
    int done = 0;
    // The 1 starts a new list and 0 continues it; done stays 0 while text remains.
    bmp4096_snprintf(buf, sizeof buf, b, 1, &done);
    kr_cache_trace(mask, "kr_print_bmp4096_dbg", __LINE__, "%s - List : %s\n", label, buf);
    while (!done) {
        bmp4096_snprintf(buf, sizeof buf, b, 0, &done);
        kr_cache_trace(mask, "kr_print_bmp4096_dbg", __LINE__, "%s", buf);
    }
    kr_cache_trace(mask, "kr_print_bmp4096_dbg", __LINE__, "\n");
}

static void print_info(const char *label, const bmp4096_t *b)
{
    char buf[1024];
    uint32_t mask = kr_debug_print_krbmp_api;
    if (b == nullptr || bmp4096_bitcount(b) == 0) {
        KR_LOG(mask, KR_LVL_INFO, "%s - List <empty>\n", label);
        return;
    }
    int done = 0;
    bmp4096_snprintf(buf, sizeof buf, b, 1, &done);
    KR_LOG(mask, KR_LVL_INFO, "%s - List : %s\n", label, buf);
    while (!done) {
        bmp4096_snprintf(buf, sizeof buf, b, 0, &done);
        KR_LOG(mask, KR_LVL_INFO, "%s", buf);
    }
    KR_LOG(mask, KR_LVL_INFO, "\n");
}

// A null bitmap passes this check and is printed as an empty list; a null label prints nothing.
void kr_bmp_msg_print(const char *label, const bmp4096_t *b, uint32_t size)
{
    if (label == nullptr || size != KR_BMP4096_SIZE) return;
    print_dbg(label, b);
}

void kr_bmp_msg_print_info(const char *label, const bmp4096_t *b, uint32_t size)
{
    if (label == nullptr || size != KR_BMP4096_SIZE) return;
    print_info(label, b);
}

void kr_dump_bmp(const bmp4096_t *b)
{
    char buf[1024];
    if (b == nullptr || bmp4096_bitcount(b) == 0) {
        kr_log_file_printf("List <empty>\n");
        return;
    }
    int done = 0;
    bmp4096_snprintf(buf, sizeof buf, b, 1, &done);
    kr_log_file_printf("List : %s", buf);
    while (!done) {
        bmp4096_snprintf(buf, sizeof buf, b, 0, &done);
        kr_log_file_printf("%s", buf);
    }
    kr_log_file_printf("\n");
}

// A missing pair prints <Empty>, while a missing bitmap within a pair prints as an empty list
// after its own label.
void kr_print_bmp_cache(const char *title, const kr_bmp_cache_t *pair)
{
    if (title == nullptr) return;
    kr_log_file_printf("%s\n", title);
    if (pair == nullptr) {
        kr_log_file_printf("<Empty>\n");
        return;
    }
    kr_log_file_printf("Temp   : ");
    kr_dump_bmp(pair->temp);
    kr_log_file_printf("Cached : ");
    kr_dump_bmp(pair->cached);
}
