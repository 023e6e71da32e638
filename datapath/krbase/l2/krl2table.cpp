// A bridge domain's MAC entries as the agent and the tools see them: the
// copy-out record and its flag encoding, the forwarding-entry operations and
// the thin layer other data-path code removes entries through.
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "krbd.h"
#include "krbd_neighbours.h"
#include "krl2_neighbours.h"
#include "krl2table.h"
#include "krlog.h"

#define L2_ERR(...) KR_LOG(kr_debug_print_krbd, KR_LVL_LOG, __VA_ARGS__)
#define L2_TRACE(...) KR_LOG(kr_debug_print_krbd, KR_LVL_DEBUG, __VA_ARGS__)
#define L2_EVENT(...) KR_LOG(kr_debug_print_krbd, KR_LVL_INFO, __VA_ARGS__)

static constexpr uint32_t L2_AGE_BOUNDED = 65535;

// ---- The copy-out record -----------------------------------------------------------------

uint8_t kr_fte_flags_from_entry(uint8_t f)
{
    uint8_t out = 0;
    if (f & IFBAF_STATIC) out |= KR_FTE_F_STATIC;
    if (f & IFBAF_SWINSTALL) out |= KR_FTE_F_SWINSTALL;
    if (f & IFBAF_PVLAN) out |= KR_FTE_F_PVLAN;
    if (f & IFBAF_SECURE) out |= KR_FTE_F_SECURE;
    if (f & IFBAF_PENDING) out |= KR_FTE_F_PENDING;
    if (f & IFBAF_DROP) out |= KR_FTE_F_DROP;
    return out;
}

uint8_t kr_fte_flags_to_entry(uint8_t x)
{
    uint8_t f = 0;
    if (x & KR_FTE_F_STATIC) f |= IFBAF_STATIC;
    if (x & KR_FTE_F_PVLAN) f |= IFBAF_PVLAN;
    if (x & KR_FTE_F_SECURE) f |= IFBAF_SECURE;
    if (x & KR_FTE_F_PENDING) f |= IFBAF_PENDING;
    if (x & KR_FTE_F_DROP) f |= IFBAF_DROP;
    return f;
}

// A flush mask: the exported bit 0x40 means every entry.
static uint8_t l2_flush_mask(uint8_t x) { return (x & KR_FTE_F_ALL) != 0 ? 0xFF : kr_fte_flags_to_entry(x); }

void kr_bd_ft_entry_encode(const kr_bd_ft_entry_t *e, uint8_t out[KR_BD_FT_ENTRY_SIZE])
{
    kr_put_le32(out + KR_FTE_LTL, e->ltl);
    kr_put_le32(out + KR_FTE_SEC_VLAN, e->sec_vlan);
    kr_put_le32(out + KR_FTE_LAST_SEEN, e->last_seen);
    kr_put_le32(out + KR_FTE_NOW, e->now);
    memcpy(out + KR_FTE_MAC, e->mac, 6);
    out[KR_FTE_FLAGS] = e->flags;
    out[KR_FTE_MAC_DSN] = e->mac_dsn;
    kr_put_le32(out + KR_FTE_REMOVE_KIND, e->remove_kind);
    kr_put_le32(out + KR_FTE_REMOTE_VTEP, e->remote_vtep_ip);
}

void kr_bd_ft_entry_decode(const uint8_t in[KR_BD_FT_ENTRY_SIZE], kr_bd_ft_entry_t *e)
{
    e->ltl = kr_get_le32(in + KR_FTE_LTL);
    e->sec_vlan = kr_get_le32(in + KR_FTE_SEC_VLAN);
    e->last_seen = kr_get_le32(in + KR_FTE_LAST_SEEN);
    e->now = kr_get_le32(in + KR_FTE_NOW);
    memcpy(e->mac, in + KR_FTE_MAC, 6);
    e->flags = in[KR_FTE_FLAGS];
    e->mac_dsn = in[KR_FTE_MAC_DSN];
    e->remove_kind = kr_get_le32(in + KR_FTE_REMOVE_KIND);
    e->remote_vtep_ip = kr_get_le32(in + KR_FTE_REMOTE_VTEP);
}

void kr_copy_rtnode_to_fte(kr_bd_ft_entry_t *out, const kr_bridge_rtnode_t *entry)
{
    out->ltl = entry->brt_ltl;
    out->sec_vlan = entry->brt_svlan;
    out->last_seen = (uint32_t)entry->brt_seen;
    memcpy(out->mac, entry->brt_addr, 6);
    out->flags = kr_fte_flags_from_entry(entry->brt_flags);
    out->mac_dsn = entry->brt_dsn;
    out->remote_vtep_ip = entry->brt_remote_ip;
}

void kr_copy_rtnode_to_fte_rec(uint8_t *rec, const kr_bridge_rtnode_t *entry)
{
    kr_put_le32(rec + KR_FTE_LTL, entry->brt_ltl);
    kr_put_le32(rec + KR_FTE_SEC_VLAN, entry->brt_svlan);
    kr_put_le32(rec + KR_FTE_LAST_SEEN, (uint32_t)entry->brt_seen);
    memcpy(rec + KR_FTE_MAC, entry->brt_addr, 6);
    rec[KR_FTE_FLAGS] = kr_fte_flags_from_entry(entry->brt_flags);
    rec[KR_FTE_MAC_DSN] = entry->brt_dsn;
    kr_put_le32(rec + KR_FTE_REMOTE_VTEP, entry->brt_remote_ip);
}

// ---- The frame of the locked operations ----------------------------------------------------

// Takes the record lock of a live domain. null (and *rc 4) for a bad domain
// or one not in use; otherwise the record, locked.
static kr_bd_t *l2_lock_bd(uint32_t bd, uint32_t *rc)
{
    *rc = 4;
    if (KR_ASSERT_FAILS(bd < KR_MAX_HWBDS)) return nullptr;
    kr_bd_t *rec = &kr_bd_table[bd];
    uint32_t held = 0;
    if (!kr_bd_ft_lock_ptr(rec, &held)) return nullptr;
    *rc = 0;
    return rec;
}

static void l2_unlock_bd(kr_bd_t *rec)
{
    uint32_t held = 1;
    kr_bd_ft_unlock_ptr(rec, &held);
}

static bool l2_mac_is_zero(const uint8_t *mac)
{
    static const uint8_t zero[6] = {0, 0, 0, 0, 0, 0};
    return memcmp(mac, zero, 6) == 0;
}

// ---- Operations -------------------------------------------------------------------------------

uint32_t kr_set_bd_ft_entry_max(uint32_t, const void *)
{
    L2_TRACE("%s Not supported yet", __func__);
    return 0;
}

uint32_t kr_set_bd_ft_timeout(uint32_t bd, const void *buf)
{
    if (buf == nullptr) return 2;
    uint32_t seconds = kr_get_le32(static_cast<const uint8_t *>(buf));
    if (bd == 0) {
        kr_word_set(kr_global_aging_counter, seconds);
        return 0;
    }
    uint32_t rc;
    kr_bd_t *rec = l2_lock_bd(bd, &rc);
    if (rec == nullptr) return rc;
    kr_word_set(rec->ft_timeout, seconds);
    l2_unlock_bd(rec);
    return 0;
}

uint32_t kr_get_next_bd_ft_entry(uint32_t bd, void *mac, void *entry)
{
    if (mac == nullptr || entry == nullptr) return 2;
    uint32_t rc;
    kr_bd_t *rec = l2_lock_bd(bd, &rc);
    if (rec == nullptr) return rc;
    const uint8_t *cookie = static_cast<const uint8_t *>(mac);
    kr_bridge_rtnode_t found;
    int ok = l2_mac_is_zero(cookie) ? bridge_rtnode_first(&ft, (uint16_t)bd, &found)
                                    : bridge_rtnode_next(&ft, cookie, (uint16_t)bd, &found);
    l2_unlock_bd(rec);
    if (!ok) return 3;
    uint8_t *out = static_cast<uint8_t *>(entry);
    kr_copy_rtnode_to_fte_rec(out, &found);
    kr_put_le32(out + KR_FTE_NOW, kr_platform_uptime());
    return 0;
}

uint32_t kr_lookup_bd_ft_entry(uint32_t bd, void *mac, void *entry)
{
    if (mac == nullptr || entry == nullptr) return 2;
    uint32_t rc;
    kr_bd_t *rec = l2_lock_bd(bd, &rc);
    if (rec == nullptr) return rc;
    kr_bridge_rtnode_t found;
    int ok = kr_ft_copy_entry(&ft, static_cast<const uint8_t *>(mac), (uint16_t)bd, &found);
    l2_unlock_bd(rec);
    if (!ok) return 1;
    kr_copy_rtnode_to_fte_rec(static_cast<uint8_t *>(entry), &found);
    return 0;
}

uint32_t kr_add_bd_ft_entry(uint32_t bd, const void *buf)
{
    if (buf == nullptr) return 2;
    if (KR_ASSERT_FAILS(bd < KR_MAX_HWBDS)) return 4;
    kr_bd_ft_entry_t e;
    kr_bd_ft_entry_decode(static_cast<const uint8_t *>(buf), &e);
    uint32_t svlan = e.sec_vlan;
    int rc = bridge_rtinsert(&ft, e.mac, kr_fte_flags_to_entry(e.flags), e.ltl, &svlan, (uint16_t)bd);
    return rc != 0 ? 1 : 0;
}

uint32_t kr_add_bd_ft_entry_test(uint32_t bd, const void *buf)
{
    if (buf == nullptr) return 2;
    if (KR_ASSERT_FAILS(bd < KR_MAX_HWBDS)) return 4;
    kr_bd_ft_entry_t e;
    kr_bd_ft_entry_decode(static_cast<const uint8_t *>(buf), &e);
    int rc = bridge_rtinsert_test(&ft, e.mac, kr_fte_flags_to_entry(e.flags), e.ltl, e.sec_vlan, (uint16_t)bd);
    return rc != 0 ? 1 : 0;
}

// The removal rule of op 18: true deletes the entry.
static bool l2_remove_rule(kr_bridge_rtnode_t *e, void *arg)
{
    uint32_t kind = *static_cast<uint32_t *>(arg);
    if ((e->brt_flags & IFBAF_PENDING) != 0) return true;
    if (kind == 1) {
        if ((e->brt_flags & IFBAF_SECURE) == 0) return true;
        bool other_feature = (e->brt_flags & (IFBAF_SWINSTALL | IFBAF_PVLAN)) != 0;
        if (other_feature || (e->brt_macflags & IFBMF_OWN_ADDR) != 0) {
            if (other_feature) L2_TRACE("Some feature other than PSEC is enabled on the MAC.Hence only disable PSEC flags ");
            e->brt_flags = (uint8_t)((e->brt_flags & ~IFBAF_SECURE) | IFBAF_STATIC);
            return false;
        }
        return true;
    }
    if (kind == 2 && (e->brt_macflags & IFBMF_VNIC) != 0) {
        e->brt_flags = (uint8_t)((e->brt_flags & ~(IFBAF_DROP | IFBAF_SECURE | IFBAF_PVLAN)) | IFBAF_STATIC);
        return false;
    }
    return true;
}

uint32_t kr_remove_bd_ft_entry(uint32_t bd, const void *buf)
{
    if (buf == nullptr) return 2;
    uint32_t rc;
    kr_bd_t *rec = l2_lock_bd(bd, &rc);
    if (rec == nullptr) return rc;
    kr_bd_ft_entry_t e;
    kr_bd_ft_entry_decode(static_cast<const uint8_t *>(buf), &e);
    uint32_t kind = e.remove_kind;
    int found = kr_ft_update_entry(&ft, e.mac, (uint16_t)bd, l2_remove_rule, &kind);
    l2_unlock_bd(rec);
    return found ? 0 : 1;
}

uint32_t kr_flush_bd_ft(uint32_t bd, const void *buf)
{
    if (buf == nullptr) return 2;
    uint32_t rc;
    kr_bd_t *rec = l2_lock_bd(bd, &rc);
    if (rec == nullptr) return rc;
    bridge_rtflush(&ft, l2_flush_mask(*static_cast<const uint8_t *>(buf)), (uint16_t)bd);
    l2_unlock_bd(rec);
    return 0;
}

uint32_t kr_remove_bd_ft_port(uint32_t bd, const void *buf)
{
    if (buf == nullptr) return 2;
    uint32_t rc;
    kr_bd_t *rec = l2_lock_bd(bd, &rc);
    if (rec == nullptr) return rc;
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    uint32_t ltl = kr_get_le32(p);
    uint8_t kind = p[4];
    if (kind == 1) {
        L2_TRACE("rtdelete both remove_bd_ft_port bd %d ltl %d", bd, ltl);
        bridge_rtdelete(&ft, ltl, (uint16_t)bd, 1);
    } else if (kind == 2) {
        L2_TRACE("rtdelete dynamic remove_bd_ft_port bd %d ltl %d", bd, ltl);
        bridge_rtdelete(&ft, ltl, (uint16_t)bd, 0);
    }
    l2_unlock_bd(rec);
    return 0;
}

uint32_t kr_age_bd(uint32_t arg, const void *buf)
{
    if (buf == nullptr) return 2;
    if (arg == L2_AGE_BOUNDED) {
        L2_TRACE("kr_age_bd: %d", arg);
        bridge_rtage(&ft, 0);
    } else {
        bridge_rtage(&ft, (uint16_t)arg);
    }
    return 0;
}

struct l2_convert_arg_t {
    bool to_static;
    bool found;
};

// The conversions of ops 213 and 214: only a secure entry on a secure port changes.
static bool l2_convert_rule(kr_bridge_rtnode_t *e, void *arg)
{
    auto *c = static_cast<l2_convert_arg_t *>(arg);
    c->found = true;
    if ((e->brt_flags & IFBAF_SECURE) == 0 || !kr_l2_port_is_secure(e->brt_ltl)) return false;
    if (c->to_static) {
        e->brt_flags |= IFBAF_STATIC;
        e->brt_seen = 0;
    } else {
        e->brt_flags &= (uint8_t)~IFBAF_STATIC;
        uint32_t timeout = 0;
        kr_l2_secure_port_timeout(e->brt_ltl, &timeout);
        e->brt_seen = timeout != 0 ? kr_platform_uptime() : 0;
    }
    return false;
}

static uint32_t l2_convert(uint32_t bd, const void *buf, bool to_static)
{
    if (buf == nullptr) return 2;
    uint32_t rc;
    kr_bd_t *rec = l2_lock_bd(bd, &rc);
    if (rec == nullptr) return rc;
    kr_bd_ft_entry_t e;
    kr_bd_ft_entry_decode(static_cast<const uint8_t *>(buf), &e);
    l2_convert_arg_t c{to_static, false};
    kr_ft_update_entry(&ft, e.mac, (uint16_t)bd, l2_convert_rule, &c);
    l2_unlock_bd(rec);
    return c.found ? 0 : 1;
}

uint32_t kr_convert_dynamic_to_static(uint32_t bd, const void *buf) { return l2_convert(bd, buf, true); }
uint32_t kr_convert_static_to_dynamic(uint32_t bd, const void *buf) { return l2_convert(bd, buf, false); }

uint32_t kr_change_expiration_time(uint32_t bd, const void *buf)
{
    if (buf == nullptr) return 2;
    if (KR_ASSERT_FAILS(bd < KR_MAX_HWBDS)) return 4;
    uint32_t ltl = kr_get_le32(static_cast<const uint8_t *>(buf));
    return (uint32_t)kr_bridge_change_expiration_time(&ft, (uint16_t)bd, &ltl);
}

uint32_t kr_request_secured_dynamic_macs(uint32_t)
{
    L2_EVENT("kr_request_secured_dynamic_macs");
    kr_word_set(kr_request_dynamic_secured_entries, 1);
    return 0;
}

uint32_t kr_get_next_bd_ft_entry_slotwise(uint32_t bd, void *mac, void *out)
{
    if (mac == nullptr || out == nullptr) return 2;
    const uint8_t *cookie = static_cast<const uint8_t *>(mac);
    kr_bridge_rtnode_t found;
    uint32_t slot = 0;
    int ok = l2_mac_is_zero(cookie) ? bridge_rtnode_first_slotwise(&ft, &slot, &found)
                                    : bridge_rtnode_next_slotwise(&ft, cookie, (uint16_t)(bd < KR_MAX_HWBDS ? bd : 0),
                                                                  &slot, &found);
    if (!ok) return 3;
    uint8_t *rec = static_cast<uint8_t *>(out);
    kr_put_le32(rec + 0, found.bd);
    kr_put_le32(rec + 4, slot);
    kr_copy_rtnode_to_fte_rec(rec + 8, &found);
    kr_put_le32(rec + 8 + KR_FTE_NOW, kr_platform_uptime());
    return 0;
}

uint32_t kr_get_ft_emergency_aging_stats(uint32_t, void *buf)
{
    if (buf == nullptr) return 2;
    const kr_ft_aging_stats_t *s = kr_get_emergency_aging_stats();
    uint8_t *p = static_cast<uint8_t *>(buf);
    kr_put_le32(p + 0, kr_word_get(s->emergency_runs));
    kr_put_le32(p + 4, kr_word_get(s->entries_aged));
    kr_put_le32(p + 8, kr_word_get(s->emergency_failures));
    kr_put_le32(p + 12, kr_word_get(s->last_emergency_sec));
    kr_put_le32(p + 16, kr_word_get(s->last_emergency_msec));
    kr_put_le32(p + 20, kr_word_get(s->no_space_refusals));
    return 0;
}

uint32_t kr_bd_ft_entry_exists(uint32_t bd, void *buf, uint32_t *count)
{
    if (buf == nullptr) {
        L2_ERR("BD_INVAL_ARGS MAC argument NULL");
        return 2;
    }
    if (count == nullptr || *count != KR_MAC_LEN) {
        L2_ERR("BD_INVAL_ARGS Invalid value for MAC Addr len %p", (void *)count);
        return 2;
    }
    if (KR_ASSERT_FAILS(bd < KR_MAX_HWBDS)) return 4;
    if (!kr_bd_is_live(&kr_bd_table[bd])) return 4;
    return bridge_rtexist(&ft, static_cast<const uint8_t *>(buf), (uint16_t)bd) ? 0 : 4;
}

uint32_t kr_get_num_ft_entries(uint32_t, void *buf)
{
    if (buf == nullptr) return 2;
    uint8_t *p = static_cast<uint8_t *>(buf);
    kr_put_le64(p, kr_ft_total_l2_entries(&ft));
    kr_put_le32(p + 8, kr_ft_vnic_l2_entries(&ft));
    return 0;
}

uint32_t kr_drop_init(uint32_t, const void *)
{
    uint8_t next[4];
    uint32_t hwbd = 0;
    while (kr_get_next_hwbd(hwbd, next) == 0) {
        hwbd = kr_get_le32(next);
        kr_clear_drop_macs((uint16_t)hwbd);
    }
    return 0;
}

uint32_t kr_port_get_headroom(uint32_t ltl, void *buf)
{
    if (buf == nullptr) return 2;
    kr_port_entry_t *entry = ltl < KR_PORT_TABLE_SIZE ? kr_get_valid_port_entry(ltl) : nullptr;
    if (entry == nullptr) {
        L2_TRACE("%s: Port Entry is NULL", __func__);
        return 1;
    }
    uint32_t headroom = 0;
    int rc = kr_platform_get_headroom_on_veth(entry->platform_device, &headroom);
    if (rc != 0) {
        L2_TRACE("%s:Failed to get headroom for ltl %d", __func__, ltl);
        return (uint32_t)rc;
    }
    kr_put_le32(static_cast<uint8_t *>(buf), headroom);
    L2_TRACE("%s: Headroom for ltl %d is %d", __func__, ltl, headroom);
    return 0;
}

uint32_t kr_get_next_bd_ft_entries(uint32_t bd, void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr) {
        L2_ERR("MACDISTR_NULL_POINTER %s: called with null ptrs", __func__);
        return 2;
    }
    uint8_t *p = static_cast<uint8_t *>(buf);
    uint32_t wanted = kr_get_le32(p + KR_FT_BATCH_COUNT);
    L2_TRACE("size = %d ", *count);
    L2_TRACE("num_entries %d ", wanted);
    if ((uint64_t)wanted * KR_FT_BATCH_STRIDE != *count) {
        L2_ERR("MACDISTR_SIZE_ERROR %s: Information error between DPA and DP", __func__);
        return 2;
    }
    kr_put_le32(p + KR_FT_BATCH_COUNT, 0);
    uint32_t rc;
    kr_bd_t *rec = l2_lock_bd(bd, &rc);
    if (rec == nullptr) return rc;
    uint32_t cookie_bd = kr_get_le32(p + KR_FT_BATCH_COOKIE_BD);
    uint8_t cookie_mac[6];
    memcpy(cookie_mac, p + KR_FT_BATCH_COOKIE_MAC, 6);
    uint32_t n = wanted;
    uint8_t done = 0;
    uint8_t *entries = p + KR_FT_BATCH_HDR_SIZE;
    int lrc = bridge_rtnode_list(&ft, (uint16_t)bd, &cookie_bd, cookie_mac, &n, entries, KR_FT_BATCH_STRIDE, &done);
    l2_unlock_bd(rec);
    if (lrc != 0) return 1;
    memcpy(p + KR_FT_BATCH_COOKIE_MAC, cookie_mac, 6);
    p[KR_FT_BATCH_DONE] = done;
    kr_put_le32(p + KR_FT_BATCH_COOKIE_BD, cookie_bd);
    kr_put_le32(p + KR_FT_BATCH_COUNT, n);
    uint32_t now = kr_platform_uptime();
    for (uint32_t i = 0; i < n; i++) kr_put_le32(entries + (size_t)i * KR_FT_BATCH_STRIDE + KR_FTE_NOW, now);
    L2_TRACE("Number of MACs received %d ", n);
    return 0;
}

// ---- In-module users -----------------------------------------------------------------------------

static void l2_clear_flags(uint16_t bd, uint32_t mask)
{
    uint32_t rc;
    kr_bd_t *rec = l2_lock_bd(bd, &rc);
    if (rec == nullptr) return;
    bridge_rtflush(&ft, mask, bd);
    l2_unlock_bd(rec);
}

void kr_clear_secure_macs(uint16_t bd) { l2_clear_flags(bd, IFBAF_SECURE); }
void kr_clear_drop_macs(uint16_t bd) { l2_clear_flags(bd, IFBAF_DROP); }

uint32_t kr_match_next_bd_ft(uint32_t bd, const uint8_t *mac, void *out)
{
    if (mac == nullptr || out == nullptr) return 2;
    return bd < KR_MAX_HWBDS && kr_bd_is_live(&kr_bd_table[bd]) ? 3 : 4;
}

// ---- The thin layer ---------------------------------------------------------------------------------

// 0 for a live domain; 1 for one not in use or out of range (reported).
static int l2_layer_bd(uint16_t bd)
{
    if (KR_ASSERT_FAILS(bd < KR_MAX_HWBDS)) return 1;
    return kr_bd_is_live(&kr_bd_table[bd]) ? 0 : 1;
}

int kr_l2_table_init(void) { return kr_rtnode_init(); }
int kr_l2_table_exit(void) { return kr_rtnode_exit(); }

int kr_l2_table_create(uint16_t bd)
{
    if (KR_ASSERT_FAILS(bd < KR_MAX_HWBDS)) return -1;
    if (!kr_bd_is_live(&kr_bd_table[bd])) return 1;
    // The table is shared: made once, never made again over live entries.
    if (ft.rt_slots != nullptr) return 0;
    return bridge_rtable_init(&ft, 0, KR_FT_NSLOTS);
}

int kr_l2_remove_all(uint16_t bd)
{
    if (l2_layer_bd(bd) != 0) return 1;
    bridge_rtflush(&ft, 0xFF, bd);
    return 0;
}

int kr_l2_table_destroy(uint16_t bd) { return kr_l2_remove_all(bd); }

int kr_l2_remove_dynamic(uint16_t bd)
{
    if (l2_layer_bd(bd) != 0) return 1;
    bridge_rtflush(&ft, 0, bd);
    return 0;
}

int kr_l2_remove_ltl_all(uint16_t bd, uint32_t ltl)
{
    if (l2_layer_bd(bd) != 0) return 1;
    bridge_rtdelete(&ft, ltl, bd, 1);
    return 0;
}

int kr_l2_remove_ltl_dynamic(uint16_t bd, uint32_t ltl)
{
    if (l2_layer_bd(bd) != 0) return 1;
    bridge_rtdelete(&ft, ltl, bd, 0);
    return 0;
}

int kr_l2_unlearn_port_addr(uint16_t bd, const uint8_t *mac)
{
    if (l2_layer_bd(bd) != 0) return 1;
    return bridge_rtdaddr(&ft, mac, 1, bd) == 0 ? 0 : 1;
}

int kr_l2_remove_addr(uint16_t bd, const uint8_t *mac)
{
    if (l2_layer_bd(bd) != 0) return 1;
    return bridge_rtdaddr(&ft, mac, 0, bd) == 0 ? 0 : 1;
}

int kr_l2_age(uint16_t bd)
{
    if (l2_layer_bd(bd) != 0) return 1;
    bridge_rtage(&ft, bd);
    return 0;
}
