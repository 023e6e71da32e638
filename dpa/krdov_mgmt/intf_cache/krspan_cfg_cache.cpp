// The SPAN row of the cache: 65 mirroring sessions per supervisor indexed by
// session number, their sources and destinations in lists drawn from a pool
// of the context's own; a session that differs in anything is removed from
// the data path and made again whole at apply and switchover.
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "krdebug.h"
#include "krdov_internal.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krlog.h"
#include "krmempool.h"
#include "krtbl_caches.h"

#define SPAN_TRACE(...) KR_LOG(kr_debug_print_krspan_cfg_cache, KR_LVL_DEBUG, __VA_ARGS__)
#define SPAN_LOG(...) KR_LOG(kr_debug_print_krspan_cfg_cache, KR_LVL_LOG, __VA_ARGS__)
#define SPAN_ARG(...) KR_LOG(kr_debug_print_krspan_cfg_cache, KR_LVL_ERROR, __VA_ARGS__)

uint32_t kr_span_pool_name_counter = 0;

namespace {

constexpr uint32_t kDataSize = 4;
constexpr uint32_t kFilterSize = 512;

uint32_t word(const void *v, uint32_t i)
{
    uint32_t w;
    memcpy(&w, static_cast<const uint8_t *>(v) + 4 * i, 4);
    return w;
}

// Lists of a context whose pool could not be made were never created.
bool made(const kr_int32_list_t *l) { return l->pool != nullptr; }

void add_key(kr_int32_list_t *l, uint32_t key)
{
    if (made(l) && kr_int32_list_add(l, key) != 0)
        SPAN_LOG("SPAN_CACHE_NO_MEM Cannot add %u to a SPAN cache list\n", (unsigned)key);
}

bool remove_key(kr_int32_list_t *l, uint32_t key) { return made(l) && kr_int32_list_remove(l, key) == 0; }

void empty(kr_int32_list_t *l)
{
    if (made(l)) kr_int32_list_remove_entries(l);
}

uint32_t count(kr_int32_list_t *l) { return made(l) ? kr_int32_list_count(l) : 0; }

// The list's keys, ascending, after 'hdr' header words at 'buf'.
void put_keys(kr_int32_list_t *l, uint8_t *buf, uint32_t n)
{
    uint32_t i = 0;
    for (uint32_t k = made(l) ? kr_int32_list_find_next(l, 0) : 0; k != 0 && i < n; k = kr_int32_list_next(l, k))
        kr_put_le32(buf + 4 * i++, k);
}

const char *mac_text(const uint8_t *mac, char buf[18])
{
    snprintf(buf, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return buf;
}

bool bad_session(const char *fn, uint32_t ssn)
{
    if (ssn <= KR_SPAN_MAX_SESSION) return false;
    SPAN_LOG("SPAN_CACHE_WRONG_PARAM %s: Invalid ssn_no, %d\n", fn, (int)ssn);
    return true;
}

// One list call: op 481 (a direction) or op 480 (none), the list's LTLs.
bool send_list(uint32_t op, uint32_t ssn, uint32_t dir, kr_int32_list_t *l, uint32_t unprogram, const char *nomem)
{
    const uint32_t hdr = op == KR_OP_SPAN_ADD_REM_SRC_LIST ? 12 : 8;
    const uint32_t n = count(l);
    uint32_t len = hdr + 4 * n;
    auto *buf = static_cast<uint8_t *>(kr_heap_alloc(kr_dov_info_heap, len));
    if (buf == nullptr) {
        SPAN_LOG("%s", nomem);
        return false;
    }
    memset(buf, 0, len);
    kr_put_le32(buf, ssn);
    if (hdr == 12) {
        kr_put_le32(buf + 4, dir);
        kr_put_le32(buf + 8, n);
    } else {
        kr_put_le32(buf + 4, n);
    }
    put_keys(l, buf + hdr, n);
    if (kr_agent_dpa_call != nullptr)
        kr_agent_dpa_call(op, unprogram, KR_DPA_COPY_IN | KR_DPA_COUNTED, buf, 0, &len);
    kr_heap_free(kr_dov_info_heap, buf);
    return true;
}

bool same_session(kr_span_session_t &a, kr_span_session_t &b)
{
    return a.session == b.session && a.dest == b.dest && a.type == b.type && a.erspan_id == b.erspan_id &&
           a.ttl == b.ttl && a.ip_prec == b.ip_prec && a.dscp == b.dscp && a.mtu == b.mtu &&
           a.hdr_version == b.hdr_version && memcmp(a.rx_filter, b.rx_filter, kFilterSize) == 0 &&
           memcmp(a.tx_filter, b.tx_filter, kFilterSize) == 0 && kr_span_comp_lists(&a.rx_src, &b.rx_src) == 0 &&
           kr_span_comp_lists(&a.tx_src, &b.tx_src) == 0 && kr_span_comp_lists(&a.dest_list, &b.dest_list) == 0;
}

void copy_scalars(kr_span_session_t &d, const kr_span_session_t &s)
{
    d.session = s.session;
    d.dest = s.dest;
    d.type = s.type;
    d.erspan_id = s.erspan_id;
    d.ttl = s.ttl;
    d.ip_prec = s.ip_prec;
    d.dscp = s.dscp;
    d.mtu = s.mtu;
    d.hdr_version = s.hdr_version;
    memcpy(d.rx_filter, s.rx_filter, kFilterSize);
    memcpy(d.tx_filter, s.tx_filter, kFilterSize);
}

// A free pool name: the counter's next number whose name no pool holds.
bool pool_name(char name[24])
{
    for (uint32_t tries = 0; tries < KR_SPAN_POOL_NUMBERS; tries++) {
        const uint32_t n = kr_span_pool_name_counter % KR_SPAN_POOL_NUMBERS;
        kr_span_pool_name_counter = (n + 1) % KR_SPAN_POOL_NUMBERS;
        snprintf(name, 24, "span_cache_%u", (unsigned)n);
        if (kr_mempool_find(name) == nullptr) return true;
    }
    return false;
}

}  // namespace

// ---- Sessions and their lists --------------------------------------------------------------

void kr_span_cache_init_lists(kr_span_session_t *rec, kr_mempool_t *pool)
{
    kr_int32_list_create_data(&rec->rx_src, kDataSize, pool);
    kr_int32_list_create_data(&rec->tx_src, kDataSize, pool);
    kr_int32_list_create_data(&rec->dest_list, kDataSize, pool);
}

void kr_span_cache_destroy_lists(kr_span_session_t *rec)
{
    for (kr_int32_list_t *l : {&rec->rx_src, &rec->tx_src, &rec->dest_list}) {
        if (made(l)) kr_int32_list_destroy(l);
        memset(static_cast<void *>(l), 0, sizeof *l);
    }
}

void kr_span_ssn_clear(kr_span_session_t *rec)
{
    if (rec == nullptr) return;
    rec->session = rec->dest = rec->type = rec->erspan_id = 0;
    rec->ttl = rec->ip_prec = rec->dscp = 0;
    rec->mtu = rec->hdr_version = 0;
    memset(rec->rx_filter, 0, kFilterSize);
    memset(rec->tx_filter, 0, kFilterSize);
    empty(&rec->rx_src);
    empty(&rec->tx_src);
    empty(&rec->dest_list);
}

void kr_span_cache_copy_list(kr_int32_list_t *dst, kr_int32_list_t *src)
{
    if (!made(dst)) return;
    kr_int32_list_remove_entries(dst);
    if (!made(src)) return;
    for (uint32_t k = kr_int32_list_find_next(src, 0); k != 0; k = kr_int32_list_next(src, k)) add_key(dst, k);
}

void kr_span_tbl_copy_cache(kr_span_session_t *dst, kr_span_session_t *src)
{
    if (dst == nullptr || src == nullptr) return;
    for (uint32_t i = 0; i < KR_SPAN_SESSIONS; i++) {
        copy_scalars(dst[i], src[i]);
        kr_span_cache_copy_list(&dst[i].rx_src, &src[i].rx_src);
        kr_span_cache_copy_list(&dst[i].tx_src, &src[i].tx_src);
        kr_span_cache_copy_list(&dst[i].dest_list, &src[i].dest_list);
    }
    for (uint32_t i = 0; i < KR_SPAN_SESSIONS; i++) kr_span_ssn_clear(&src[i]);
}

int kr_span_comp_lists(kr_int32_list_t *a, kr_int32_list_t *b)
{
    if (count(a) != count(b)) return -1;
    if (count(a) == 0) return 0;
    uint32_t x = kr_int32_list_find_next(a, 0), y = kr_int32_list_find_next(b, 0);
    while (x != 0 && y != 0) {
        if (x != y) return -1;
        x = kr_int32_list_next(a, x);
        y = kr_int32_list_next(b, y);
    }
    return x == y ? 0 : -1;
}

int kr_span_remove_dest(kr_span_session_t *table, uint32_t ssn, const void *value)
{
    if (table == nullptr || value == nullptr || bad_session("kr_span_remove_dest", ssn)) return -1;
    SPAN_TRACE("%s: Removing a dest from SSN %d cache.\n", __func__, (int)ssn);
    const uint32_t ltl = word(value, 3);
    if (remove_key(&table[ssn].dest_list, ltl)) SPAN_TRACE("%s: Dest %d removed.\n", __func__, (int)ltl);
    return 0;
}

int kr_span_remove_source(kr_span_session_t *table, uint32_t ssn, const void *value)
{
    if (table == nullptr || value == nullptr || bad_session("kr_span_remove_source", ssn)) return -1;
    SPAN_TRACE("%s: Removing a src from SSN %d cache.\n", __func__, (int)ssn);
    const uint32_t ltl = word(value, 1), dir = word(value, 2);
    if ((dir == 1 || dir == 3) && remove_key(&table[ssn].rx_src, ltl))
        SPAN_TRACE("%s: RX Src %d removed.\n", __func__, (int)ltl);
    if ((dir == 2 || dir == 3) && remove_key(&table[ssn].tx_src, ltl))
        SPAN_TRACE("%s: TX Src %d removed.\n", __func__, (int)ltl);
    return 0;
}

// ---- Programming ---------------------------------------------------------------------------

int kr_span_program_ssn_data(kr_span_session_t *rec, uint32_t unprogram)
{
    SPAN_TRACE("%s SSN %d of type %s.\n", unprogram != 0 ? "UNPROGRAM" : "PROGRAM", (int)rec->session,
               rec->type != 0 ? "ERSPAN" : "LOCAL SPAN");
    if (unprogram != 0) return kr_dov_dpa(KR_OP_REMOVE_SPAN_DATA, rec->session, KR_DPA_ARG_ONLY, nullptr, 0);
    uint8_t d[KR_SPAN_DATA_SIZE];
    const uint32_t w[9] = {rec->session, rec->dest, rec->type, rec->erspan_id, rec->ttl,
                           rec->ip_prec, rec->dscp, rec->mtu,  rec->hdr_version};
    for (uint32_t i = 0; i < 9; i++) kr_put_le32(d + 4 * i, w[i]);
    return kr_dov_dpa(rec->type == 0 ? KR_OP_ADD_SPAN_DATA : KR_OP_ADD_ERSPAN_DATA, 0, KR_DOV_DPA_IN, d, sizeof d);
}

void kr_span_program_ssn_src_n_dsts(kr_span_session_t *rec, uint32_t unprogram)
{
    if (!send_list(KR_OP_SPAN_ADD_REM_SRC_LIST, rec->session, 1, &rec->rx_src, unprogram,
                   "SPAN_CACHE_WRONG_PARAM Cannot alloc src_list data.\n"))
        return;
    if (!send_list(KR_OP_SPAN_ADD_REM_SRC_LIST, rec->session, 2, &rec->tx_src, unprogram,
                   "SPAN_CACHE_NO_MEM Cannot alloc src_list data.\n"))
        return;
    if (rec->type == 0)
        send_list(KR_OP_SPAN_ADD_REM_DEST_LIST, rec->session, 0, &rec->dest_list, unprogram,
                  "SPAN_CACHE_NO_MEM Cannot alloc dst_list data.\n");
}

void kr_span_program_ssn_filter(kr_span_session_t *rec, uint32_t unprogram)
{
    if (unprogram != 0) return;
    SPAN_TRACE("PROGRAM filter for SSN %d\n", (int)rec->session);
    uint8_t f[KR_SPAN_FILTER_REC_SIZE];
    for (uint32_t dir = 0; dir < 2; dir++) {
        kr_put_le32(f, rec->session);
        kr_put_le32(f + 4, dir);
        memcpy(f + 8, dir == 0 ? rec->rx_filter : rec->tx_filter, kFilterSize);
        kr_dov_dpa(KR_OP_SET_SPAN_FILTER, 0, KR_DOV_DPA_IN, f, sizeof f);
    }
}

int kr_span_prog_cache_diff(kr_span_session_t *old_tbl, kr_span_session_t *new_tbl, uint32_t *equal)
{
    if (old_tbl == nullptr || new_tbl == nullptr || equal == nullptr) {
        SPAN_LOG("SPAN_CACHE_NULL_PARAM %s NULL Arg\n", __func__);
        return -1;
    }
    *equal = 1;
    for (uint32_t i = 0; i < KR_SPAN_SESSIONS; i++) {
        kr_span_session_t &o = old_tbl[i], &n = new_tbl[i];
        if (o.session == 0 && n.session == 0) continue;
        if (o.session != 0 && same_session(o, n)) continue;
        *equal = 0;
        SPAN_TRACE("Config changed for SSN %d\n", (int)i);
        if (o.session != 0) {
            SPAN_TRACE("Unprogram SSN %d\n", (int)o.session);
            kr_span_program_ssn_filter(&o, 1);
            kr_span_program_ssn_src_n_dsts(&o, 1);
            kr_span_program_ssn_data(&o, 1);
        }
        if (n.session != 0) {
            SPAN_TRACE("Program SSN %d\n", (int)n.session);
            kr_span_program_ssn_data(&n, 0);
            kr_span_program_ssn_src_n_dsts(&n, 0);
            kr_span_program_ssn_filter(&n, 0);
        }
    }
    return 0;
}

// ---- The row ---------------------------------------------------------------------------------

int kr_span_cache_init(kr_dov_cache_t *cache)
{
    if (cache == nullptr) {
        SPAN_LOG("SPAN_CACHE_NULL_PARAM %s: NULL params passed.\n", __func__);
        return -1;
    }
    if (cache->span_pool == nullptr) {
        char name[24];
        if (pool_name(name)) {
            SPAN_TRACE("%s: Creating SPAN cache mempool: %s\n", __func__, name);
            cache->span_pool = kr_mempool_create(name, KR_INT32_ENTRY_HDR_SIZE + kDataSize);
        }
        if (cache->span_pool == nullptr) {
            SPAN_LOG("SPAN_CACHE_NO_MEM %s: SPAN cache mempool creation failed because of heap failure \n", __func__);
            return -1;
        }
    }
    for (uint32_t i = 0; i < KR_SPAN_SESSIONS; i++) {
        kr_span_cache_init_lists(&cache->span_cfg[i], cache->span_pool);
        kr_span_cache_init_lists(&cache->temp_span_cfg[i], cache->span_pool);
    }
    SPAN_TRACE("SPAN cache src/dst lists allocated\n");
    return 0;
}

int kr_span_cfg_update_cache(kr_dov_cache_t *cache, kr_cfg_spec_t *item)
{
    if (cache == nullptr || item == nullptr || item->value == nullptr) {
        SPAN_ARG("%s:Invalid input argument\n", __func__);
        return 1;
    }
    // Without its pool the context has no lists to record into.
    if (cache->span_pool == nullptr) {
        SPAN_LOG("SPAN_CACHE_NO_MEM %s: no SPAN cache for this supervisor, update refused\n", __func__);
        return 1;
    }
    char s[18];
    mac_text(item->mac, s);
    const bool replay = kr_dov_in_reconn_mode(kr_mac(item->mac)) != 0;
    SPAN_TRACE("Reconn mode = %d for DOV %s\n", replay ? 1 : 0, s);
    kr_span_session_t *table = replay ? cache->temp_span_cfg : cache->span_cfg;
    const uint32_t ssn = item->ltl_or_vlan;
    const void *v = item->value;
    switch (item->sub_type) {
    case KR_SPAN_SUB_ADD_SSN:
        SPAN_TRACE("Add SSN#%d\n", (int)ssn);
        if (bad_session("kr_span_add_ssn", ssn)) break;
        SPAN_TRACE("%s: Adding SSN %d to cache.\n", "kr_span_add_ssn", (int)ssn);
        table[ssn].session = ssn;
        if (word(v, 1) != 0) table[ssn].dest = word(v, 1);
        table[ssn].type = word(v, 2);
        table[ssn].erspan_id = word(v, 3);
        table[ssn].ttl = (uint8_t)word(v, 4);
        table[ssn].ip_prec = (uint8_t)word(v, 5);
        table[ssn].dscp = (uint8_t)word(v, 6);
        table[ssn].mtu = word(v, 7);
        table[ssn].hdr_version = word(v, 8);
        break;
    case KR_SPAN_SUB_REM_SSN:
        SPAN_TRACE("Remove SSN#%d\n", (int)ssn);
        if (bad_session("kr_span_remove_ssn", ssn)) break;
        SPAN_TRACE("%s: Removing SSN %d from cache.\n", "kr_span_remove_ssn", (int)ssn);
        kr_span_ssn_clear(&table[ssn]);
        break;
    case KR_SPAN_SUB_ADD_SRC: {
        SPAN_TRACE("Add Source SSN#%d\n", (int)ssn);
        if (bad_session("kr_span_add_source", ssn)) break;
        SPAN_TRACE("%s: Adding a src to SSN %d cache.\n", "kr_span_add_source", (int)ssn);
        const uint32_t ltl = word(v, 1), dir = word(v, 2);
        if (dir == 1 || dir == 3) {
            add_key(&table[ssn].rx_src, ltl);
            SPAN_TRACE("%s: RX Src %d added.\n", "kr_span_add_source", (int)ltl);
        }
        if (dir == 2 || dir == 3) {
            add_key(&table[ssn].tx_src, ltl);
            SPAN_TRACE("%s: TX Src %d added.\n", "kr_span_add_source", (int)ltl);
        }
        break;
    }
    case KR_SPAN_SUB_REM_SRC:
        SPAN_TRACE("Remove Source SSN#%d\n", (int)ssn);
        kr_span_remove_source(table, ssn, v);
        break;
    case KR_SPAN_SUB_ADD_DST:
        SPAN_TRACE("Add Dest SSN#%d\n", (int)ssn);
        if (bad_session("kr_span_add_dest", ssn)) break;
        SPAN_TRACE("%s: Adding a dest to SSN %d cache.\n", "kr_span_add_dest", (int)ssn);
        if (table[ssn].type != KR_SPAN_ERSPAN) {
            add_key(&table[ssn].dest_list, word(v, 3));
            SPAN_TRACE("%s: Dest 0x%x added.\n", "kr_span_add_dest", (unsigned)word(v, 3));
        } else {
            table[ssn].dest = word(v, 2);
            SPAN_TRACE("(%s) Added Dest IP %d to ssn %d\n", "kr_span_add_dest", (int)word(v, 2), (int)ssn);
        }
        break;
    case KR_SPAN_SUB_REM_DST:
        SPAN_TRACE("Remove Dest SSN#%d\n", (int)ssn);
        kr_span_remove_dest(table, ssn, v);
        break;
    case KR_SPAN_SUB_ADD_FILTER:
    case KR_SPAN_SUB_REM_FILTER: {
        const bool add = item->sub_type == KR_SPAN_SUB_ADD_FILTER;
        SPAN_TRACE(add ? "Add Filter SSN#%d\n" : "Remove Filter SSN#%d\n", (int)ssn);
        if (bad_session(add ? "kr_span_add_filter" : "kr_span_remove_filter", ssn)) break;
        SPAN_TRACE(add ? "%s: Adding filter to SSN %d cache.\n" : "%s: Clearing filter from SSN %d cache.\n",
                   add ? "kr_span_add_filter" : "kr_span_remove_filter", (int)ssn);
        const uint32_t dir = word(v, 1);
        if (dir > 1) {
            SPAN_TRACE("Unknown direction: %d\n", (int)dir);
            break;
        }
        uint8_t *f = dir == 0 ? table[ssn].rx_filter : table[ssn].tx_filter;
        if (add)
            memcpy(f, static_cast<const uint8_t *>(v) + 8, kFilterSize);
        else
            memset(f, 0, kFilterSize);
        break;
    }
    default: SPAN_LOG("SPAN_CACHE_WRONG_PARAM Unknown SPAN cfg_sub_type %d\n", (int)item->sub_type); break;
    }
    if (replay) return 1;
    if (kr_dov_config_allowed(kr_mac(item->mac)) != 0) {
        SPAN_TRACE("Config allowed from [%s]\n", s);
        return 0;
    }
    SPAN_TRACE("Config not allowed from [%s]\n", s);
    return 1;
}

int kr_span_cfg_apply_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) {
        SPAN_ARG("%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    SPAN_TRACE("Applying SPAN Cache...\n");
    uint32_t equal = 1;
    kr_span_prog_cache_diff(cache->span_cfg, cache->temp_span_cfg, &equal);
    if (equal != 0) {
        for (uint32_t i = 0; i < KR_SPAN_SESSIONS; i++) kr_span_ssn_clear(&cache->temp_span_cfg[i]);
        SPAN_TRACE("No SPAN config changes...\n");
    } else {
        kr_span_tbl_copy_cache(cache->span_cfg, cache->temp_span_cfg);
        SPAN_TRACE("SPAN Config changes programmed...\n");
    }
    return 0;
}

int kr_span_cfg_switch_cache(kr_dov_cache_t *from, kr_dov_cache_t *to)
{
    if (from == nullptr || to == nullptr) {
        SPAN_ARG("%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    SPAN_TRACE("Switch SPAN Caches...\n");
    uint32_t equal = 1;
    kr_span_prog_cache_diff(from->span_cfg, to->span_cfg, &equal);
    return 0;
}

int kr_span_cfg_temp_cleanup_cache(kr_dov_cache_t *cache, uint32_t update)
{
    if (cache == nullptr) {
        SPAN_LOG("SPAN_CACHE_NULL_PARAM SPAN Config table(C) is NULL\n");
        return -1;
    }
    SPAN_TRACE("%s SPAN Cache...\n", update != 0 ? "Update & clean up" : "Clean up");
    if (update != 0) kr_span_tbl_copy_cache(cache->span_cfg, cache->temp_span_cfg);
    for (uint32_t i = 0; i < KR_SPAN_SESSIONS; i++) kr_span_ssn_clear(&cache->temp_span_cfg[i]);
    return 0;
}

int kr_span_cfg_delete_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) {
        SPAN_LOG("SPAN_CACHE_NULL_PARAM SPAN Config table(C) is NULL\n");
        return -1;
    }
    SPAN_TRACE("Deleting SPAN Cache...\n");
    for (uint32_t i = 0; i < KR_SPAN_SESSIONS; i++) {
        kr_span_cache_destroy_lists(&cache->span_cfg[i]);
        kr_span_cache_destroy_lists(&cache->temp_span_cfg[i]);
    }
    if (cache->span_pool != nullptr) kr_mempool_destroy(cache->span_pool);
    cache->span_pool = nullptr;
    return 0;
}

// ---- The SPAN agent's removal of a destination -------------------------------------------------

int kr_remove_src_dest_from_span_cache(uint32_t ltl)
{
    uint8_t macs[10][6] = {};
    uint32_t n = 0;
    if (kr_get_dov_mac_info_all(macs, &n) != 0) {
        SPAN_LOG("SPAN_CACHE_NOT_FOUND Failed to get DOV MAC Info \n");
        return -1;
    }
    if (n == 0) {
        SPAN_TRACE("num_conns=0, nothing to do\n");
        return 0;
    }
    SPAN_TRACE("Num of DOV connections %d\n", (int)n);
    uint32_t dst[6] = {0, 0, 0, ltl, 0, 0};
    const uint32_t src[3] = {0, ltl, 3};
    for (uint32_t i = 0; i < n && i < 10; i++) {
        dov_info *info = nullptr;
        if (kr_dov_info_get(macs[i], &info) != 0 || info == nullptr) {
            char s[18];
            SPAN_LOG("SPAN_CACHE_NULL_PARAM DOV INFO NULL for %s\n", mac_text(macs[i], s));
            continue;
        }
        if (info->cache.span_pool == nullptr) continue;
        for (uint32_t ssn = 0; ssn < KR_SPAN_SESSIONS; ssn++) {
            kr_span_remove_dest(info->cache.span_cfg, ssn, dst);
            kr_span_remove_source(info->cache.span_cfg, ssn, src);
        }
    }
    return 0;
}
