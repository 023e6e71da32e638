// The VLAN row of a supervisor's cache: the VLANs that supervisor created, as
// a cached and a temporary 4096-bit set. Apply and switch create the VLANs to
// add at once; the ones to remove stay pending in the temporary set until the
// static-MAC row, after the ports have been re-sent, destroys them.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdebug.h"
#include "krdov_internal.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krintf_cache.h"
#include "krlog.h"
#include "krvlan_caches.h"
#include "krvlan_wire.h"


// Keeps a supervisor's VLAN list as two bitmaps and turns the difference between two lists into
// data-path create and delete calls. Updates write the temp set while the supervisor reconnects
// and the cached set otherwise. Apply compares cached with temp inside one cache, while switch
// compares the cached sets of two caches. Both reuse temp to carry the deletions, so
// kr_vlan_post_apply_switchover_processing has to run before temp is filled with a new list. VLANs
// the data path refused are folded back into the cached set, which makes the next comparison find
// them again.
void kr_vlan_cache_msg(uint32_t mask, uint32_t level, const char *fn, int line, const char *fmt, ...)
{
    if ((mask & level) == 0) return;
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    // Longer messages are cut to 1023 characters and the terminator, so a printed text may be
    // incomplete.
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    kr_log_emit(KR_LOG_MOD_DEFAULT, level, "%s(%d) : %s", fn, line, text);
}

#define VL_TRACE(...) KR_CACHE_TRACE(kr_debug_print_krvlan_cache, __VA_ARGS__)
// Being a macro, it takes the function and line of the place that reports, which a wrapper
// function would replace with its own.
#define VL_FAIL(...) kr_vlan_cache_msg(kr_debug_print_krvlan_cache, KR_LVL_WARNING, __func__, __LINE__, __VA_ARGS__)
#define VL_ARG(...) KR_LOG(kr_debug_print_krvlan_cache, KR_LVL_ERROR, __VA_ARGS__)
#define VL_PRINT(label, b) kr_bmp_msg_print((label), (b), KR_BMP4096_SIZE)

namespace kr_vlan_wire {

void release(bmp4096_t *&b)
{
    // The pointer is taken by reference because a null field means "no such set". Apply, switch
    // and the post step choose their case by it, and a stale pointer would be read as a set and
    // freed again.
    if (b != nullptr) kr_heap_free(kr_dov_info_heap, b);
    b = nullptr;
}

int bmp_call(uint32_t op, uint32_t arg, bmp4096_t *b)
{
    uint8_t w[KR_BMP4096_SIZE];
    // Only the leading size word is converted to little-endian. The 512 bytes of bits after it
    // travel unchanged, which gives the 516 bytes of the buffer.
    kr_put_le32(w, b->size);
    memcpy(w + 4, reinterpret_cast<const uint8_t *>(b) + 4, KR_BMP4096_SIZE - 4);
    uint32_t len = KR_BMP4096_SIZE;
    int st = kr_agent_dpa_call(op, arg, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED, w, 0, &len);
    // The bits are copied back whatever the status, so the caller's set is overwritten even by a
    // failed call. Callers that need the request afterwards copy it first.
    memcpy(reinterpret_cast<uint8_t *>(b) + 4, w + 4, KR_BMP4096_SIZE - 4);
    return st;
}

// A missing set and a set without bits count as the same here, although apply and switch treat a
// null pointer as a separate case.
bool empty(const bmp4096_t *b) { return b == nullptr || bmp4096_bitcount(b) == 0; }

}  // namespace kr_vlan_wire

using namespace kr_vlan_wire;

static const char *which(bool temp) { return temp ? "temp" : "cached"; }

// Returns 0 only when the cached set was changed and the supervisor may configure. A 1 does not
// always mean failure: it is also returned after a successful write to temp in reconnect mode, and
// when configuration is not allowed. A failed allocation gives KR_CACHE_REFUSED.
int kr_vlan_update_cache(kr_dov_cache_t *cache, kr_cfg_spec_t *item)
{
    if (item == nullptr || cache == nullptr || item->value == nullptr) {
        VL_ARG("%s:Invalid input argument\n", __func__);
        return 1;
    }
    auto *node = static_cast<kr_bmp_cache_t *>(
        kr_get_vlan_cache_node(&cache->vlan_cache, item->cfg_type, item->ltl_or_vlan));
    if (node == nullptr) {
        VL_FAIL("VLAN Bitmap node is NULL\n");
        return 1;
    }
    VL_TRACE("VLAN BMP OP : %d\n", (int)item->bitmap_op);
    char s[18];
    kr_dov_mac_str(item->mac, s);
    int reconn = kr_dov_in_reconn_mode(kr_mac(item->mac));
    VL_TRACE("Reconn mode = %d for DOV %s\n", reconn, s);
    // This is a reference to the node's own pointer, so a set allocated just below is stored in
    // the node and not in a local copy.
    bmp4096_t *&target = reconn ? node->temp : node->cached;
    if (target == nullptr && kr_alloc_bmp(KR_BMP4096_SIZE, &target) != 0) {
        VL_FAIL("Could not allocate vlan bitmap (%s) \n", which(reconn));
        return KR_CACHE_REFUSED;
    }
    VL_TRACE("Got vlan bitmap (%s) \n", which(reconn));
    kr_or_clear_bmp(target, static_cast<const bmp4096_t *>(item->value), KR_BMP4096_SIZE, item->bitmap_op);
    VL_PRINT("After cache update, VLAN bitmap", target);
    if (reconn) return 1;
    // The cached set has already been changed at this point, so a supervisor that may not
    // configure still has its list recorded.
    if (kr_dov_config_allowed(kr_mac(item->mac))) {
        VL_TRACE("Config allowed from DOV %s\n", s);
        return 0;
    }
    VL_TRACE("Config not allowed from DOV %s\n", s);
    return 1;
}

// Only logs. With status 0 the returned set tells which VLANs were created: for a request of 10,
// 20 and 30 and a return of 10 and 30, VLAN 20 is printed as failed. With any other status the
// whole request is printed and the returned set is not used.
void kr_check_vlan_add_status(int status, const bmp4096_t *returned, const bmp4096_t *requested)
{
    if (returned == nullptr || requested == nullptr) return;
    if (status != 0) {
        VL_PRINT("VLAN List Creation Failed", requested);
        return;
    }
    VL_PRINT("VLAN List Creation Successfull", returned);
    if (!bmp4096_equal(returned, requested)) {
        bmp4096_t failed;
        bmp4096_init(&failed);
        bmp4096_copy(&failed, requested);
        bmp4096_subtract(&failed, returned);
        VL_PRINT("VLAN List Creation Failed", &failed);
    }
}

// What of 'request' the data path did not do: all of it when the call
// failed, else the VLANs it cleared from the set it returned.
static void not_done(int st, const bmp4096_t *returned, const bmp4096_t *request, bmp4096_t *out)
{
    bmp4096_init(out);
    bmp4096_copy(out, request);
    // With request 5, 6, 7 and returned 5, 7, status 0 leaves 6. A failed call leaves all three,
    // because the returned bits are then not relied on.
    if (st == 0) bmp4096_subtract(out, returned);
}

// Creates the add set in the data path; the creation's status, or 0 when
// there is nothing to add. A VLAN it failed to create leaves 'cached', the
// set the data path is taken to hold, so that the next apply asks again.
static int create_added(bmp4096_t *add, bmp4096_t *request, bmp4096_t *cached)
{
    if (empty(add)) return 0;
    // The call overwrites the add set with the result, so the request is saved first; without it
    // there would be nothing to compare the result with.
    bmp4096_copy(request, add);
    int st = bmp_call(361, 0, add);
    kr_check_vlan_add_status(st, add, request);
    if (cached != nullptr) {
        bmp4096_t failed;
        not_done(st, add, request, &failed);
        bmp4096_subtract(cached, &failed);
    }
    return st;
}

void kr_cache_remove_bad_vlans(kr_dov_cache_t *cache, const bmp4096_t *vlans, uint32_t applying)
{
    if (cache == nullptr || vlans == nullptr) return;
    kr_pvlan_cache_remove_bad_vlans(cache, vlans, applying);
    kr_intf_cache_remove_bad_vlans(cache, vlans, applying);
}

static int apply_result(int r)
{
    // The function name is written out because __func__ would give the name of this helper.
    if (r != 0) VL_ARG("%s:retval = %d during cache application\n", "kr_vlan_apply_cache", r);
    return r;
}

// Chooses by which of the two sets exist. With cached 10, 20 and temp 20, 30 it creates 30, leaves
// cached as 20, 30 and turns temp into the pending deletion of 10. Should the creation of 30 fail,
// cached ends as 20 alone. The result is the creation status, 0 when nothing had to be created, -1
// for a missing cache or node, 2 for a failed allocation.
int kr_vlan_apply_cache(kr_dov_cache_t *cache)
{
    bmp4096_t add, del, request;
    bmp4096_init(&add);
    bmp4096_init(&del);
    bmp4096_init(&request);
    if (cache == nullptr) {
        VL_ARG("%s:NULL Cache pointer\n", __func__);
        return apply_result(-1);
    }
    auto *node = static_cast<kr_bmp_cache_t *>(kr_get_vlan_cache_node(&cache->vlan_cache, KR_CFG_TYPE_VLAN, 0));
    if (node == nullptr) {
        VL_FAIL("VLAN Bitmap node is NULL\n");
        return apply_result(-1);
    }
    if (node->cached != nullptr && node->temp != nullptr) {
        if (bmp4096_equal(node->cached, node->temp)) {
            VL_TRACE("No change in VLAN Create list\n");
            // An unchanged list must not stay in temp: the post step takes whatever it finds there
            // as VLANs to delete and would destroy the whole list.
            release(node->temp);
            return 0;
        }
        VL_PRINT("Cached VLAN bitmap", node->cached);
        VL_PRINT("Temp VLAN bitmap", node->temp);
        int rc = kr_get_add_del_vlan_bmp(node->cached, node->temp, &add, &del);
        if (rc != 0) {
            VL_FAIL("Get add_del bitmap failed,  retval = %d\n", rc);
            release(node->temp);
            return apply_result(rc);
        }
    } else if (node->cached != nullptr) {
        VL_PRINT("Temp bitmap is NULL, Deleting all VLANs in cached bitmap", node->cached);
        if (kr_alloc_bmp(KR_BMP4096_SIZE, &node->temp) != 0) {
            VL_FAIL("Allocation of temp bitmap failed\n");
            release(node->cached);
            return apply_result(2);
        }
        // No new list arrived, so each cached VLAN becomes a pending deletion. The copy has to be
        // made before cached is released, and cached is then null, meaning that the supervisor has
        // no VLANs.
        bmp4096_copy(node->temp, node->cached);
        kr_cache_remove_bad_vlans(cache, node->temp, 1);
        release(node->cached);
        return 0;
    } else if (node->temp == nullptr) {
        VL_FAIL("Cached and temp bitmap are NULL. Nothing to do.\n");
        return 0;
    } else {
        VL_PRINT("Cached bitmap is NULL, Creating all VLANs in temp bmp", node->temp);
        if (kr_alloc_bmp(KR_BMP4096_SIZE, &node->cached) != 0) {
            VL_FAIL("Allocation of cached bitmap failed\n");
            release(node->temp);
            return apply_result(2);
        }
        // The del set stays empty from its initialisation, so this case ends by releasing temp.
        bmp4096_copy(&add, node->temp);
    }
    VL_PRINT("Adding", &add);
    VL_PRINT("Deleting", &del);
    bmp4096_clear(node->cached);
    // The wanted list goes into cached before the creation, because create_added then takes the
    // failed VLANs out of it. Copying afterwards would put them back and hide them from the next
    // comparison.
    bmp4096_copy(node->cached, node->temp);
    int result = create_added(&add, &request, node->cached);
    if (!empty(&del)) {
        // From here temp no longer holds the wanted list but the VLANs to destroy. The wanted list
        // is already in cached.
        bmp4096_copy(node->temp, &del);
        kr_cache_remove_bad_vlans(cache, &del, 1);
        return apply_result(result);
    }
    release(node->temp);
    return apply_result(result);
}

static int switch_result(int r)
{
    if (r != 0) VL_ARG("%s:retval = %d during cache switchover\n", "kr_vlan_switch_cache", r);
    return r;
}

// Compares the cached lists of the two caches and leaves the one in 'from' unchanged. With 20, 30
// in 'to' and 10, 20 in 'from' it creates 30 and puts 10 into the temp set of 'to', so the post
// step must be run on 'to'.
int kr_vlan_switch_cache(kr_dov_cache_t *from, kr_dov_cache_t *to)
{
    bmp4096_t add, del, request;
    bmp4096_init(&add);
    bmp4096_init(&del);
    bmp4096_init(&request);
    if (from == nullptr || to == nullptr) {
        VL_ARG("%s:NULL Cache pointer\n", __func__);
        return switch_result(-1);
    }
    auto *f = static_cast<kr_bmp_cache_t *>(kr_get_vlan_cache_node(&from->vlan_cache, KR_CFG_TYPE_VLAN, 0));
    auto *t = static_cast<kr_bmp_cache_t *>(kr_get_vlan_cache_node(&to->vlan_cache, KR_CFG_TYPE_VLAN, 0));
    if (f == nullptr) {
        VL_FAIL("From_VLAN Bitmap node is NULL\n");
        return switch_result(-1);
    }
    if (t == nullptr) {
        VL_FAIL("To_VLAN Bitmap node is NULL\n");
        return switch_result(-1);
    }
    if (f->cached != nullptr && t->cached != nullptr) {
        if (bmp4096_equal(f->cached, t->cached)) {
            VL_TRACE("No change in VLAN Create list\n");
            // Neither temp set is needed when the lists agree, and one left in 'to' would be
            // destroyed by the post step as a pending deletion.
            release(f->temp);
            release(t->temp);
            return 0;
        }
        VL_PRINT("From_Cached VLAN bitmap", f->cached);
        VL_PRINT("To_Cached VLAN bitmap", t->cached);
        int rc = kr_get_add_del_vlan_bmp(f->cached, t->cached, &add, &del);
        if (rc != 0) {
            VL_FAIL("Get add_del bitmap failed,  retval = %d\n", rc);
            release(f->temp);
            release(t->temp);
            return switch_result(rc);
        }
    } else if (f->cached != nullptr) {
        VL_PRINT("To_bitmap is empty, Deleting all VLANs in old cache", f->cached);
        // An existing temp set is reused and its content overwritten by the copy below.
        if (t->temp == nullptr && kr_alloc_bmp(KR_BMP4096_SIZE, &t->temp) != 0) {
            VL_FAIL("Allocation of To_Temp bitmap failed\n");
            return switch_result(2);
        }
        bmp4096_copy(t->temp, f->cached);
        kr_cache_remove_bad_vlans(to, t->temp, 0);
        return 0;
    } else if (t->cached != nullptr) {
        VL_PRINT("From_Bitmap is NULL, Creating all VLANs in To_Bitmap", t->cached);
        bmp4096_copy(&add, t->cached);
    } else {
        VL_TRACE("From_ & To_ VLAN bitmaps are empty. Nothing to do.\n");
        return 0;
    }
    VL_PRINT("Adding", &add);
    VL_PRINT("Deleting", &del);
    // Failed VLANs are taken out of the cached set of 'to', the list that the next apply or switch
    // starts from.
    int result = create_added(&add, &request, t->cached);
    if (empty(&del)) {
        release(f->temp);
        release(t->temp);
        return switch_result(result);
    }
    if (t->temp == nullptr && kr_alloc_bmp(KR_BMP4096_SIZE, &t->temp) != 0) {
        VL_FAIL("Allocation of To_Temp bitmap failed\n");
        return switch_result(2);
    }
    bmp4096_copy(t->temp, &del);
    kr_cache_remove_bad_vlans(to, &del, 0);
    return switch_result(result);
}

int kr_vlan_post_apply_switchover_processing(kr_dov_cache_t *cache)
{
    auto *node = cache == nullptr ? nullptr
                                  : static_cast<kr_bmp_cache_t *>(
                                        kr_get_vlan_cache_node(&cache->vlan_cache, KR_CFG_TYPE_VLAN, 0));
    if (node == nullptr) {
        KR_LOG(kr_debug_print_krvlan_cache, KR_LVL_LOG, "DPAVLAN_NULL_ARG VLAN List cache node is NULL\n");
        return -1;
    }
    // A null temp means that apply or switch left nothing to delete, so no call is made.
    if (node->temp == nullptr) return 0;
    VL_PRINT("Delayed VLAN Deletion", node->temp);
    bmp4096_t request;
    bmp4096_init(&request);
    // The call replaces temp with the VLANs it deleted, so the request is kept to work out the
    // rest.
    bmp4096_copy(&request, node->temp);
    int st = bmp_call(362, 0, node->temp);
    bmp4096_t failed;
    // For a request of 10 and 11 of which only 10 was deleted, this gives 11, which is added back
    // to cached below.
    not_done(st, node->temp, &request, &failed);
    if (st == 0) {
        VL_PRINT("VLAN List Deletion Successfull", node->temp);
        if (!empty(&failed)) VL_PRINT("VLAN List Deletion Failed", &failed);
    } else {
        VL_PRINT("VLAN List Deletion Failed", &request);
    }
    // A VLAN the data path still holds goes back to the cached set, so that
    // the next apply or switchover that leaves it out deletes it again.
    if (!empty(&failed) && (node->cached != nullptr || kr_alloc_bmp(KR_BMP4096_SIZE, &node->cached) == 0))
        bmp4096_union(node->cached, &failed);
    // Released on failure too. If it stayed, a later update in reconnect mode would find it and
    // build the new list on top of the old deletions.
    release(node->temp);
    return st;
}

// Drops temp without calling the data path. A nonzero 'update' first makes temp the cached list. A
// missing node gives 0, and only a null cache gives -1.
int kr_vlan_temp_cleanup_cache(kr_dov_cache_t *cache, uint32_t update)
{
    if (cache == nullptr) return -1;
    auto *node = static_cast<kr_bmp_cache_t *>(kr_get_vlan_cache_node(&cache->vlan_cache, KR_CFG_TYPE_VLAN, 0));
    if (node == nullptr) return 0;
    if (update != 0) {
        if (node->temp != nullptr) {
            if (node->cached != nullptr || kr_alloc_bmp(KR_BMP4096_SIZE, &node->cached) == 0)
                bmp4096_copy(node->cached, node->temp);
        } else if (node->cached != nullptr) {
            // When committing, a missing temp stands for an empty list, so cached is emptied but
            // its allocation is kept.
            bmp4096_clear(node->cached);
        }
    }
    release(node->temp);
    return 0;
}

int kr_vlan_delete_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) return -1;
    // The node is part of the cache structure and is reached directly, so unlike in the functions
    // above there is no missing node to handle.
    kr_delete_bmp(&cache->vlan_cache.vlan);
    return 0;
}

int kr_vlan_print_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) return -1;
    kr_print_bmp_cache("VLAN List", &cache->vlan_cache.vlan);
    return 0;
}
