// The per-VLAN snooping rows of a supervisor's cache: IGMP snooping (a set
// bit: disabled), DHCP snooping and ARP inspection (a set bit: enabled). At
// apply and switch the differing VLANs are enabled and disabled with at most
// two bulk calls; the IGMP row leaves out the VLANs the VLAN row of the same
// pass is about to destroy.
#include <cstring>
#include <string>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdebug.h"
#include "krdov_internal.h"
#include "krdpa_indirect.h"
#include "krlog.h"
#include "krvlan_caches.h"
#include "krvlan_wire.h"

uint32_t kr_debug_print_krdhcps_vlancache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krdai_vlancache = KR_DEBUG_DEFAULT;

using namespace kr_vlan_wire;

namespace {

// What differs between the three rows.
struct snoop_row {
    kr_bmp_cache_t kr_vlan_cache_t::*node;
    uint32_t *mask;
    bool igmp;        // a set bit disables; operation 365; pending deletions left out
    uint32_t op;      // 424, 425 (IGMP: 365)
    const char *stem;
    const char *upd_op, *upd_got, *upd_after, *upd_alloc, *upd_null;
    const char *apply_null, *from_null, *to_null;
    const char *no_change, *temp_none, *cached_none, *to_none, *from_none;
    const char *enabling_apply, *enabling_switch, *disabling;
    const char *enable_ok, *enable_failed, *disable_failed;   // disable_failed: none for IGMP
};

const snoop_row igmp_row = {
    &kr_vlan_cache_t::igmp_vlan, &kr_debug_print_krigmp_vlancache, true, 365, "igmp_vlan",
    "IGMP VLAN BMP OP : %d\n", "Got igmp vlan bitmap (%s) \n", "After cache update, IGMP VLAN disabled bitmap",
    "Could not allocate igmp vlan bitmap (%s) \n", "VLAN IGMP Bitmap node is NULL\n",
    "IGMP VLAN Bitmap node is NULL\n", "From IGMP VLAN Bitmap node is NULL\n", "To IGMP VLAN Bitmap node is NULL\n",
    "No change in Snooping VLAN list\n", "Temp bitmap is NULL, Enabling Snooping on all VLANs in cached bitmap",
    "Cached bitmap is NULL, Disabling Snooping all VLANs in temp bmp",
    "To_Cached IGMP VLAN bitmap is empty, Enabling Snooping on all VLANs in From_ bitmap",
    "From_Cached bitmap is empty, Disabling Snooping all VLANs in To_ bmp", "Enabling IGMP Snooping",
    "Enabling IGMP Snooping", "Disabling IGMP Snooping", "IGMP Snooping Enable Successfull",
    "IGMP Snooping Enable Failed", nullptr};

const snoop_row dhcps_row = {
    &kr_vlan_cache_t::dhcps_vlan, &kr_debug_print_krdhcps_vlancache, false, 424, "dhcps_vlan",
    "DHCP VLAN BMP OP : %d\n", "Got dhcp vlan bitmap (%s) \n", "After cache update, DHCP VLAN enabled bitmap",
    "Could not allocate dhcp vlan bitmap (%s) \n", "VLAN DHCP Bitmap node is NULL\n",
    "DHCPS VLAN Bitmap node is NULL\n", "From DHCPS VLAN Bitmap node is NULL\n",
    "To DHCPS VLAN Bitmap node is NULL\n", "No change in Snooping VLAN list\n",
    "Temp bitmap is NULL, Disabling Snooping on all VLANs in cached bitmap",
    "Cached bitmap is NULL, Enabling Snooping all VLANs in temp bmp",
    "To_Cached DHCPS VLAN bitmap is empty, Disabling Snooping on all VLANs in From_ bitmap",
    "From_Cached bitmap is empty, Enabling Snooping all VLANs in To_ bmp", "Enabling DHCP Snooping",
    "Enabling DHCP Snooping", "Disabling DHCP Snooping", "DHCP Snooping Enable Successful",
    "DHCP Snooping Enable Failed", "DHCP Snooping Disable Failed"};

const snoop_row dai_row = {
    &kr_vlan_cache_t::dai_vlan, &kr_debug_print_krdai_vlancache, false, 425, "dai_vlan", "DAI VLAN BMP OP : %d\n",
    "Got dai vlan bitmap (%s) \n", "After cache update, DAI VLAN enabled bitmap",
    "Could not allocate dai vlan bitmap (%s) \n", "VLAN DAI Bitmap node is NULL\n", "DAI VLAN Bitmap node is NULL\n",
    "From DAI VLAN Bitmap node is NULL\n", "To DAI VLAN Bitmap node is NULL\n", "No change in dai VLAN list\n",
    "Temp bitmap is NULL, Disabling dai on all VLANs in cached bitmap",
    "Cached bitmap is NULL, Enabling dai on all VLANs in temp bmp",
    "To_Cached DAI VLAN bitmap is empty, Disabling dai on all VLANs in From_ bitmap",
    "From_Cached bitmap is empty, Enabling dai all VLANs in To_ bmp", "Enabling DAI ", "Enabling DAI",
    "Disabling DAI", "DAI Enable Successful", "DAI Enable Failed", "DAI Disable Failed"};

#define S_TRACE(r, fn, ...) kr_cache_trace(*(r).mask, (fn), __LINE__, __VA_ARGS__)
#define S_FAIL(r, fn, ...) kr_vlan_cache_msg(*(r).mask, KR_LVL_WARNING, (fn), __LINE__, __VA_ARGS__)
#define S_ARG(r, ...) KR_LOG(*(r).mask, KR_LVL_ERROR, __VA_ARGS__)
#define S_PRINT(label, b) kr_bmp_msg_print((label), (b), KR_BMP4096_SIZE)

std::string fn_name(const snoop_row &r, const char *op) { return std::string("kr_") + r.stem + "_" + op + "_cache"; }

kr_bmp_cache_t *row_node(const snoop_row &r, kr_dov_cache_t *cache) { return &(cache->vlan_cache.*(r.node)); }

int update(const snoop_row &r, kr_dov_cache_t *cache, kr_cfg_spec_t *item)
{
    const std::string fn = fn_name(r, "update");
    if (item == nullptr || cache == nullptr || item->value == nullptr) {
        S_ARG(r, "%s:Invalid input argument\n", fn.c_str());
        return 1;
    }
    auto answer1 = [&]() {
        S_FAIL(r, fn.c_str(), "%s:retval = %d during cache update \n", fn.c_str(), 1);
        return 1;
    };
    auto *node =
        static_cast<kr_bmp_cache_t *>(kr_get_vlan_cache_node(&cache->vlan_cache, item->cfg_type, item->ltl_or_vlan));
    if (node == nullptr) {
        S_FAIL(r, fn.c_str(), "%s", r.upd_null);
        return answer1();
    }
    S_TRACE(r, fn.c_str(), r.upd_op, (int)item->bitmap_op);
    char s[18];
    kr_dov_mac_str(item->mac, s);
    int reconn = kr_dov_in_reconn_mode(kr_mac(item->mac));
    S_TRACE(r, fn.c_str(), "Reconn mode = %d for DOV %s\n", reconn, s);
    bmp4096_t *&target = reconn ? node->temp : node->cached;
    const char *which = reconn ? "temp" : "cached";
    if (target == nullptr && kr_alloc_bmp(KR_BMP4096_SIZE, &target) != 0) {
        S_FAIL(r, fn.c_str(), r.upd_alloc, which);
        return KR_CACHE_REFUSED;
    }
    S_TRACE(r, fn.c_str(), r.upd_got, which);
    kr_or_clear_bmp(target, static_cast<const bmp4096_t *>(item->value), KR_BMP4096_SIZE, item->bitmap_op);
    S_PRINT(r.upd_after, target);
    if (reconn) return answer1();
    if (kr_dov_config_allowed(kr_mac(item->mac))) {
        S_TRACE(r, fn.c_str(), "Config allowed from DOV %s\n", s);
        return 0;
    }
    S_TRACE(r, fn.c_str(), "Config not allowed from DOV %s\n", s);
    return answer1();
}

// One bulk call: enable (1) or disable (0) the feature on 'set'.
int send(const snoop_row &r, uint32_t enable, bmp4096_t *set)
{
    if (r.igmp) return bmp_call(r.op, enable, set);
    uint8_t req[KR_BMP4096_SIZE + 4];
    kr_put_le32(req, set->size);
    memcpy(req + 4, reinterpret_cast<const uint8_t *>(set) + 4, KR_BMP4096_SIZE - 4);
    kr_put_le32(req + KR_BMP4096_SIZE, enable != 0 ? 0 : 1);
    return kr_agent_dpa_call(r.op, 0, KR_DPA_COPY_IN, req, sizeof req, nullptr);
}

void report(const snoop_row &r, uint32_t enable, int status, const bmp4096_t *returned, const bmp4096_t *requested)
{
    if (!enable) {
        if (r.disable_failed != nullptr && status != 0) S_PRINT(r.disable_failed, requested);
        return;
    }
    if (status != 0) {
        S_PRINT(r.enable_failed, requested);
        return;
    }
    S_PRINT(r.enable_ok, returned);
    if (!bmp4096_equal(returned, requested)) {
        bmp4096_t failed;
        bmp4096_init(&failed);
        bmp4096_copy(&failed, requested);
        bmp4096_subtract(&failed, returned);
        S_PRINT(r.enable_failed, &failed);
    }
}

// Sends one of the two sets when it is not empty; 'result' becomes the status.
void program(const snoop_row &r, uint32_t enable, bmp4096_t *set, const bmp4096_t *pending, const char *label,
             int &result)
{
    if (r.igmp && pending != nullptr) bmp4096_subtract(set, pending);
    S_PRINT(label, set);
    if (empty(set)) return;
    bmp4096_t request;
    bmp4096_init(&request);
    bmp4096_copy(&request, set);
    result = send(r, enable, set);
    report(r, enable, result, set, &request);
}

// The VLANs the VLAN row left pending deletion, or -1 without the VLAN node.
int pending_of(const snoop_row &r, kr_dov_cache_t *cache, const char *fn, bmp4096_t *pending, bool &have)
{
    have = false;
    if (!r.igmp) return 0;
    auto *vnode = static_cast<kr_bmp_cache_t *>(kr_get_vlan_cache_node(&cache->vlan_cache, KR_CFG_TYPE_VLAN, 0));
    if (vnode == nullptr) {
        S_FAIL(r, fn, "VLAN Bitmap is NULL, asserting now\n");
        return -1;
    }
    if (vnode->temp != nullptr) {
        bmp4096_copy(pending, vnode->temp);
        have = true;
    }
    return 0;
}

int apply(const snoop_row &r, kr_dov_cache_t *cache)
{
    const std::string fn = fn_name(r, "apply");
    bmp4096_t on, off, pending;
    bmp4096_init(&on);
    bmp4096_init(&off);
    bmp4096_init(&pending);
    auto done = [&](int res) {
        if (res != 0) S_ARG(r, "%s:retval = %d during cache application\n", fn.c_str(), res);
        return res;
    };
    if (cache == nullptr) {
        S_ARG(r, "%s:NULL Cache pointer\n", fn.c_str());
        return done(-1);
    }
    bool have_pending = false;
    if (pending_of(r, cache, fn.c_str(), &pending, have_pending) != 0) return done(-1);
    kr_bmp_cache_t *node = row_node(r, cache);
    // A set bit newly set goes to 'set_side', a bit newly cleared to 'clear_side'.
    bmp4096_t *set_side = r.igmp ? &off : &on;
    bmp4096_t *clear_side = r.igmp ? &on : &off;
    if (node->cached != nullptr && node->temp != nullptr) {
        if (bmp4096_equal(node->cached, node->temp)) {
            S_TRACE(r, fn.c_str(), "%s", r.no_change);
            release(node->temp);
            return 0;
        }
        S_PRINT("Cached VLAN bitmap", node->cached);
        S_PRINT("Temp VLAN bitmap", node->temp);
        int rc = kr_get_add_del_vlan_bmp(node->cached, node->temp, set_side, clear_side);
        if (rc != 0) {
            S_FAIL(r, fn.c_str(), "Get add_del bitmap failed,  retval = %d\n", rc);
            release(node->temp);
            return done(rc);
        }
    } else if (node->cached != nullptr) {
        S_PRINT(r.temp_none, node->cached);
        bmp4096_copy(clear_side, node->cached);
        release(node->cached);
    } else if (node->temp == nullptr) {
        S_FAIL(r, fn.c_str(), "Cached and temp bitmap are NULL. Nothing to do.\n");
        return 0;
    } else {
        S_PRINT(r.cached_none, node->temp);
        if (kr_alloc_bmp(KR_BMP4096_SIZE, &node->cached) != 0) {
            S_FAIL(r, fn.c_str(), "Allocation of cached bitmap failed\n");
            release(node->temp);
            return done(2);
        }
        bmp4096_copy(set_side, node->temp);
    }
    const bmp4096_t *pend = have_pending ? &pending : nullptr;
    int result = 0;
    program(r, 0, &off, pend, r.disabling, result);
    program(r, 1, &on, pend, r.enabling_apply, result);
    if (node->temp != nullptr) {
        if (node->cached == nullptr && kr_alloc_bmp(KR_BMP4096_SIZE, &node->cached) != 0) {
            release(node->temp);
            return done(result);
        }
        bmp4096_copy(node->cached, node->temp);
    }
    release(node->temp);
    return done(result);
}

int sw(const snoop_row &r, kr_dov_cache_t *from, kr_dov_cache_t *to)
{
    const std::string fn = fn_name(r, "switch");
    bmp4096_t on, off, pending;
    bmp4096_init(&on);
    bmp4096_init(&off);
    bmp4096_init(&pending);
    auto done = [&](int res) {
        if (res != 0) S_ARG(r, "%s:retval = %d during cache switchover\n", fn.c_str(), res);
        return res;
    };
    if (from == nullptr || to == nullptr) {
        S_ARG(r, "%s:NULL Cache pointer\n", fn.c_str());
        return done(-1);
    }
    bool have_pending = false;
    if (pending_of(r, to, fn.c_str(), &pending, have_pending) != 0) return done(-1);
    kr_bmp_cache_t *f = row_node(r, from), *t = row_node(r, to);
    bmp4096_t *set_side = r.igmp ? &off : &on;
    bmp4096_t *clear_side = r.igmp ? &on : &off;
    if (f->cached != nullptr && t->cached != nullptr) {
        if (bmp4096_equal(f->cached, t->cached)) {
            S_TRACE(r, fn.c_str(), "%s", r.no_change);
            release(f->temp);
            release(t->temp);
            return 0;
        }
        S_PRINT("From_Cached VLAN bitmap", f->cached);
        S_PRINT("To_Cached VLAN bitmap", t->cached);
        int rc = kr_get_add_del_vlan_bmp(f->cached, t->cached, set_side, clear_side);
        if (rc != 0) {
            S_FAIL(r, fn.c_str(), "Get add_del bitmap failed,  retval = %d\n", rc);
            release(f->temp);
            release(t->temp);
            return done(rc);
        }
    } else if (f->cached != nullptr) {
        S_PRINT(r.to_none, f->cached);
        bmp4096_copy(clear_side, f->cached);
    } else if (t->cached != nullptr) {
        S_PRINT(r.from_none, t->cached);
        bmp4096_copy(set_side, t->cached);
    } else {
        S_FAIL(r, fn.c_str(), "Both From_ && To_ Cached bitmaps are empty. Nothing to do.\n");
        return 0;
    }
    const bmp4096_t *pend = have_pending ? &pending : nullptr;
    int result = 0;
    program(r, 1, &on, pend, r.enabling_switch, result);
    program(r, 0, &off, pend, r.disabling, result);
    release(f->temp);
    release(t->temp);
    return done(result);
}

int temp_cleanup(const snoop_row &r, kr_dov_cache_t *cache, uint32_t update_flag)
{
    if (cache == nullptr) return -1;
    kr_bmp_cache_t *node = row_node(r, cache);
    if (update_flag != 0) {
        if (node->temp != nullptr) {
            if (node->cached != nullptr || kr_alloc_bmp(KR_BMP4096_SIZE, &node->cached) == 0)
                bmp4096_copy(node->cached, node->temp);
        } else if (node->cached != nullptr) {
            bmp4096_clear(node->cached);
        }
    }
    release(node->temp);
    return 0;
}

int del(const snoop_row &r, kr_dov_cache_t *cache)
{
    if (cache == nullptr) return -1;
    kr_delete_bmp(row_node(r, cache));
    return 0;
}

}  // namespace

#define SNOOP_ROW(stem, row)                                                                                  \
    int kr_##stem##_update_cache(kr_dov_cache_t *c, kr_cfg_spec_t *s) { return update(row, c, s); }          \
    int kr_##stem##_apply_cache(kr_dov_cache_t *c) { return apply(row, c); }                                 \
    int kr_##stem##_switch_cache(kr_dov_cache_t *f, kr_dov_cache_t *t) { return sw(row, f, t); }             \
    int kr_##stem##_temp_cleanup_cache(kr_dov_cache_t *c, uint32_t u) { return temp_cleanup(row, c, u); }    \
    int kr_##stem##_delete_cache(kr_dov_cache_t *c) { return del(row, c); }

SNOOP_ROW(igmp_vlan, igmp_row)
SNOOP_ROW(dhcps_vlan, dhcps_row)
SNOOP_ROW(dai_vlan, dai_row)
