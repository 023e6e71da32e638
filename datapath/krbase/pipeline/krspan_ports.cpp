// Mirroring sources and destinations: the slots of each port entry that say
// which sessions mirror the port in which direction, the destination mark of
// ports that receive local copies, the destination lists of local sessions,
// and their operations.
#include <cstring>

#include "kr_bytes.h"
#include "krbd.h"
#include "krlog.h"
#include "krpixmtable.h"
#include "krporttable.h"
#include "krspan.h"
#include "rq9v.h"

#define SPAN_ERR(...) KR_LOG(kr_debug_print_krspan, KR_LVL_LOG, __VA_ARGS__)
#define SPAN_TRACE(...) KR_LOG(kr_debug_print_krspan, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

uint32_t in_u32(const void *buf, uint32_t off) { return kr_get_le32(static_cast<const uint8_t *>(buf) + off); }
void out_u32(void *buf, uint32_t off, uint32_t v) { kr_put_le32(static_cast<uint8_t *>(buf) + off, v); }

bool md_ltl(uint32_t ltl) { return ltl >= KR_LTL_MD_FIRST && ltl <= KR_LTL_MD_LAST; }
bool has_rx(uint32_t dir) { return dir == KR_SPAN_DIR_RX || dir == KR_SPAN_DIR_BI; }
bool has_tx(uint32_t dir) { return dir == KR_SPAN_DIR_TX || dir == KR_SPAN_DIR_BI; }

uint32_t if_index_of(uint32_t ltl)
{
    uint8_t word[4] = {};
    return kr_get_port_if_index(ltl, word) == 0 ? kr_get_le32(word) : 0;
}

kr_port_entry_t *port_in_use(uint32_t ltl) { return kr_get_valid_port_entry(ltl); }

void add_count(uint8_t &count, int delta) { kr_span_st(count, (uint8_t)(kr_span_ld(count) + delta)); }

// Clears slot 'i' as a removal in both directions would.
void clear_slot(kr_port_entry_t *e, uint32_t i)
{
    uint32_t c = kr_span_ld(e->span_dir[i]);
    if (has_rx(c)) add_count(e->span_rx_cnt, -1);
    if (has_tx(c)) add_count(e->span_tx_cnt, -1);
    kr_span_st(e->span_dir[i], KR_SPAN_DIR_INVALID);
}

// The first slot (0 to 3) that holds session 'ssn', or KR_SPAN_SLOTS.
uint32_t slot_of(const kr_port_entry_t *e, uint32_t ssn)
{
    for (uint32_t i = 0; i < KR_SPAN_SLOTS; i++)
        if (kr_span_ld(e->span_dir[i]) != KR_SPAN_DIR_INVALID && kr_span_ld(e->span_ssn[i]) == ssn) return i;
    return KR_SPAN_SLOTS;
}

// The checks the destination operations share: the record and an existing
// session.
kr_span_session_t *dest_session(const char *fn, uint32_t ssn, const void *buf, uint32_t *status)
{
    *status = KR_DPA_STATUS_BAD_ARG;
    if (buf == nullptr) {
        SPAN_ERR("SPAN_NULL_PARAM (%s) dst_ltl data is NULL", fn);
        return nullptr;
    }
    if (ssn > KR_SPAN_MAX_SSN_NO) {
        SPAN_ERR("SPAN_INVALID_PARAM (%s) Invalid ssn_no, %d", fn, (int)ssn);
        return nullptr;
    }
    kr_span_session_t *s = kr_span_session_in_use(ssn);
    if (s == nullptr) SPAN_ERR("SPAN_INVALID_PARAM (%s) hw_ssn_id %d not found", fn, (int)ssn);
    return s;
}

uint32_t list_sources(const char *which, uint32_t ssn, void *buf, const uint32_t *count, bool rx)
{
    if (ssn == KR_SPAN_SSN_UNUSED) {
        SPAN_TRACE("Requested %s src info for invalid span session id", which);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (buf == nullptr) {
        SPAN_TRACE("src_ltl argument passed is NULL");
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (count == nullptr || *count != KR_SPAN_SRC_LISTING) {
        SPAN_TRACE("Invalid src_ltl array size passed");
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t n = 0;
    uint8_t word[4];
    for (uint32_t prev = 0xFFFFFFFF; kr_get_next_valid_port(prev, word) == 0;) {
        uint32_t ltl = kr_get_le32(word);
        if (ltl <= prev && prev != 0xFFFFFFFF) break;
        prev = ltl;
        kr_port_entry_t *e = port_in_use(ltl);
        if (e == nullptr) continue;
        bool listed = false;
        for (uint32_t i = 0; i < KR_SPAN_SLOTS && !listed; i++) {
            uint32_t dir = kr_span_ld(e->span_dir[i]);
            listed = kr_span_ld(e->span_ssn[i]) == ssn && (rx ? has_rx(dir) : has_tx(dir));
        }
        if (!listed) continue;
        if (n == KR_SPAN_MAX_SRC_LISTED) {
            if (rx)
                SPAN_ERR("SPAN_RX_SRC_EXCEEDED Exceeded max allowed rx sources");
            else
                SPAN_ERR("SPAN_MAX_TX_SRC_EXCEEDED Exceeded max allowed tx sources");
            return KR_DPA_STATUS_OK;
        }
        out_u32(buf, n * 4, ltl);
        n++;
    }
    for (; n < KR_SPAN_MAX_SRC_LISTED; n++) out_u32(buf, n * 4, 0xFFFFFFFF);
    return KR_DPA_STATUS_OK;
}

}  // namespace

void kr_write_lock_port(kr_port_entry_t *entry)
{
    if (KR_ASSERT_FAILS(entry->port_lock != NULL)) return;
    vmk_SpinlockWriteLock(entry->port_lock);
    wyr_platform_incr_rq9_lock_count(1, __func__, __LINE__);
}

void kr_write_unlock_port(kr_port_entry_t *entry)
{
    if (entry->port_lock == nullptr) return;
    vmk_SpinlockWriteUnlock(entry->port_lock);
    wyr_platform_incr_rq9_lock_count(-1, __func__, __LINE__);
}

// ---- Sources ------------------------------------------------------------------------------

uint32_t kr_span_add_source(uint32_t ssn, const void *buf)
{
    if (buf == nullptr) {
        SPAN_ERR("SPAN_NULL_PARAM (%s) src_ltl is NULL", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (ssn > KR_SPAN_MAX_SSN_NO) {
        SPAN_ERR("SPAN_INVALID_PARAM (%s) Invalid ssn_no, %d", __func__, (int)ssn);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (kr_span_session_in_use(ssn) == nullptr) {
        SPAN_ERR("SPAN_INVALID_PARAM (%s) hw_ssn_id %d not found", __func__, (int)ssn);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t ltl = in_u32(buf, 4);
    uint32_t want = in_u32(buf, 8);
    SPAN_TRACE("(%s) adding src_ltl %d (if_index %8.8x), dir %d to ssn %d", __func__, (int)ltl, if_index_of(ltl),
               (int)want, (int)ssn);
    kr_port_entry_t *e = port_in_use(ltl);
    if (e == nullptr) return KR_DPA_STATUS_OK;

    kr_write_lock_port(e);
    uint32_t slot = slot_of(e, ssn);
    if (slot != KR_SPAN_SLOTS) {
        SPAN_TRACE("Source already configured at %d.", (int)slot);
    } else {
        for (uint32_t i = KR_SPAN_SLOTS; i-- > 0;) {
            if (kr_span_ld(e->span_dir[i]) == KR_SPAN_DIR_INVALID) {
                slot = i;
                break;
            }
        }
    }
    if (slot == KR_SPAN_SLOTS) {
        kr_write_unlock_port(e);
        return KR_SPAN_SLOTS_FULL;
    }
    SPAN_TRACE("Adding at %d.", (int)slot);
    kr_span_st(e->span_ssn[slot], ssn);
    uint32_t c = kr_span_ld(e->span_dir[slot]);
    switch (want) {
    case KR_SPAN_DIR_RX:
        if (c == KR_SPAN_DIR_TX || c == KR_SPAN_DIR_INVALID) {
            kr_span_st(e->span_dir[slot], c == KR_SPAN_DIR_TX ? KR_SPAN_DIR_BI : KR_SPAN_DIR_RX);
            add_count(e->span_rx_cnt, 1);
            SPAN_TRACE(c == KR_SPAN_DIR_TX ? "New direction: KR_SPAN_DIR_BI" : "New direction: KR_SPAN_DIR_RX");
        }
        break;
    case KR_SPAN_DIR_TX:
        SPAN_TRACE("EGRESS is on !!!");
        if (c == KR_SPAN_DIR_RX || c == KR_SPAN_DIR_INVALID) {
            kr_span_st(e->span_dir[slot], c == KR_SPAN_DIR_RX ? KR_SPAN_DIR_BI : KR_SPAN_DIR_TX);
            add_count(e->span_tx_cnt, 1);
            SPAN_TRACE(c == KR_SPAN_DIR_RX ? "New direction: KR_SPAN_DIR_BI" : "New direction: KR_SPAN_DIR_TX");
        }
        break;
    case KR_SPAN_DIR_BI:
        SPAN_TRACE("Got direction KR_SPAN_DIR_BI");
        break;
    default:
        clear_slot(e, slot);
        SPAN_TRACE("New direction: KR_SPAN_DIR_INVALID");
        break;
    }
    kr_write_unlock_port(e);
    return KR_DPA_STATUS_OK;
}

uint32_t kr_span_remove_source(uint32_t ssn, const void *buf)
{
    if (buf == nullptr) {
        SPAN_ERR("SPAN_NULL_PARAM (%s) src_ltl is NULL", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t ltl = in_u32(buf, 4);
    uint32_t want = in_u32(buf, 8);
    SPAN_TRACE("(%s) removing src_ltl %d (if_index %8.8x) to ssn %d", __func__, (int)ltl, if_index_of(ltl),
               (int)ssn);
    kr_port_entry_t *e = port_in_use(ltl);
    if (e == nullptr) return KR_DPA_STATUS_OK;

    kr_write_lock_port(e);
    uint32_t slot = slot_of(e, ssn);
    if (slot == KR_SPAN_SLOTS) {
        kr_write_unlock_port(e);
        return KR_SPAN_NOT_SOURCE;
    }
    SPAN_TRACE("Removing at %d.", (int)slot);
    uint32_t c = kr_span_ld(e->span_dir[slot]);
    if (want == KR_SPAN_DIR_RX) {
        if (has_rx(c)) {
            kr_span_st(e->span_dir[slot], c == KR_SPAN_DIR_BI ? KR_SPAN_DIR_TX : KR_SPAN_DIR_INVALID);
            add_count(e->span_rx_cnt, -1);
            SPAN_TRACE(c == KR_SPAN_DIR_BI ? "New direction: KR_SPAN_DIR_TX" : "New direction: KR_SPAN_DIR_INVALID");
        }
    } else if (want == KR_SPAN_DIR_TX) {
        if (has_tx(c)) {
            kr_span_st(e->span_dir[slot], c == KR_SPAN_DIR_BI ? KR_SPAN_DIR_RX : KR_SPAN_DIR_INVALID);
            add_count(e->span_tx_cnt, -1);
            SPAN_TRACE(c == KR_SPAN_DIR_BI ? "New direction: KR_SPAN_DIR_RX" : "New direction: KR_SPAN_DIR_INVALID");
        }
    } else {
        clear_slot(e, slot);
        SPAN_TRACE("New direction: KR_SPAN_DIR_INVALID");
    }
    kr_write_unlock_port(e);
    return KR_DPA_STATUS_OK;
}

// ---- Destinations ---------------------------------------------------------------------------

uint32_t kr_span_add_dest(uint32_t ssn, const void *buf)
{
    uint32_t status;
    kr_span_session_t *s = dest_session(__func__, ssn, buf, &status);
    if (s == nullptr) return status;
    if (kr_span_ld(s->ssn_type) == KR_SPAN_TYPE_REMOTE) {
        uint32_t ip = in_u32(buf, 8);
        // Copies of any port must not go to every host, a group or this host.
        if (!kr_span_remote_dst_ok(ip)) {
            SPAN_ERR("SPAN_INVALID_PARAM (%s) Invalid ERSPAN Dest IP %8.8x for ssn %d", __func__, ip, (int)ssn);
            return KR_DPA_STATUS_BAD_ARG;
        }
        kr_span_st(s->dst, ip);
        SPAN_TRACE("(%s) Added Dest IP %d to ssn %d", __func__, (int)ip, (int)ssn);
        return KR_DPA_STATUS_OK;
    }
    uint32_t d = in_u32(buf, 12);
    SPAN_TRACE("(%s) Adding Dest IF %d to ssn %d", __func__, (int)d, (int)ssn);
    if (!kr_ltl_is_phys(d)) {
        if (kr_port_entry_t *e = port_in_use(d)) {
            kr_write_lock_port(e);
            kr_span_st(e->span_dest, (uint8_t)1);
            kr_write_unlock_port(e);
            if (kr_ltl_is_pc(d)) {
                uint8_t word[4];
                kr_put_le32(word, d);
                kr_cleanup_pinning_for_pc(d, word);
                kr_cleanup_bd_dr_port(d);
            }
            SPAN_TRACE("(%s) Dest IF %d added to ssn %d", __func__, (int)d, (int)ssn);
        }
    }
    uint32_t md = kr_span_ld(s->dst_md_ltl);
    if (!md_ltl(md)) {
        SPAN_ERR("SPAN_INVALID_PARAM (%s) ltl for hw_ssn_id %d not found", __func__, (int)ssn);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_pixm_add_list_entry(md, d);
    SPAN_TRACE("(%s) Dest IF dest_lltl is %d", __func__, (int)md);
    return KR_DPA_STATUS_OK;
}

uint32_t kr_span_remove_dest(uint32_t ssn, const void *buf)
{
    uint32_t status;
    kr_span_session_t *s = dest_session(__func__, ssn, buf, &status);
    if (s == nullptr) return status;
    if (kr_span_ld(s->ssn_type) == KR_SPAN_TYPE_REMOTE) {
        SPAN_TRACE("(%s) Removing Dest IP %i from ssn %d", __func__, (int)in_u32(buf, 8), (int)ssn);
        return KR_DPA_STATUS_OK;
    }
    uint32_t d = in_u32(buf, 12);
    SPAN_TRACE("(%s) Removing Dest IF %d from ssn %d", __func__, (int)d, (int)ssn);
    if (!kr_ltl_is_phys(d)) {
        if (kr_port_entry_t *e = port_in_use(d)) {
            kr_write_lock_port(e);
            kr_span_st(e->span_dest, (uint8_t)0);
            kr_write_unlock_port(e);
            SPAN_TRACE("(%s) Dest IF %d removed from ssn %d", __func__, (int)d, (int)ssn);
        }
    }
    if (kr_pixm_del_list_entry(kr_span_ld(s->dst_md_ltl), d) == -1) {
        SPAN_ERR("SPAN_LTL_DELETE_ERR (%s) Could not remove dst %x in ssn_no %d", __func__, d, (int)ssn);
        return KR_DPA_STATUS_BAD_ARG;
    }
    return KR_DPA_STATUS_OK;
}

// ---- Lists ----------------------------------------------------------------------------------

uint32_t kr_span_add_rem_dest_list(uint32_t remove, const void *buf, uint32_t *count)
{
    if (buf == nullptr) return KR_DPA_STATUS_FAIL;
    uint32_t got = count != nullptr ? *count : 0;
    if (got < KR_SPAN_DST_LIST_HDR) return KR_DPA_STATUS_BAD_ARG;
    uint32_t ssn = in_u32(buf, 0);
    uint32_t n = in_u32(buf, 4);
    if (n == 0) return KR_DPA_STATUS_OK;
    // The list must lie inside the bytes received.
    if (n > (got - KR_SPAN_DST_LIST_HDR) / 4) {
        SPAN_ERR("SPAN_INVALID_PARAM (%s) count %u exceeds the %u bytes received", __func__, n, got);
        return KR_DPA_STATUS_BAD_ARG;
    }
    for (uint32_t i = 0; i < n; i++) {
        uint8_t rec[KR_SPAN_DST_SIZE] = {};
        kr_put_le32(rec, ssn);
        kr_put_le32(rec + 12, in_u32(buf, KR_SPAN_DST_LIST_HDR + 4 * i));
        if (remove == 0)
            kr_span_add_dest(ssn, rec);
        else
            kr_span_remove_dest(ssn, rec);
    }
    return KR_DPA_STATUS_OK;
}

uint32_t kr_span_add_rem_src_list(uint32_t remove, const void *buf, uint32_t *count)
{
    if (buf == nullptr) return KR_DPA_STATUS_FAIL;
    uint32_t got = count != nullptr ? *count : 0;
    if (got < KR_SPAN_SRC_LIST_HDR) return KR_DPA_STATUS_BAD_ARG;
    uint32_t ssn = in_u32(buf, 0);
    uint32_t dir = in_u32(buf, 4);
    uint32_t n = in_u32(buf, 8);
    if (n == 0) return KR_DPA_STATUS_OK;
    if (n > (got - KR_SPAN_SRC_LIST_HDR) / 4) {
        SPAN_ERR("SPAN_INVALID_PARAM (%s) count %u exceeds the %u bytes received", __func__, n, got);
        return KR_DPA_STATUS_BAD_ARG;
    }
    for (uint32_t i = 0; i < n; i++) {
        uint8_t rec[KR_SPAN_SRC_SIZE];
        kr_put_le32(rec, ssn);
        kr_put_le32(rec + 4, in_u32(buf, KR_SPAN_SRC_LIST_HDR + 4 * i));
        kr_put_le32(rec + 8, dir);
        if (remove == 0)
            kr_span_add_source(ssn, rec);
        else
            kr_span_remove_source(ssn, rec);
    }
    return KR_DPA_STATUS_OK;
}

// ---- Listings ---------------------------------------------------------------------------------

uint32_t kr_get_span_ssn_rx_sources(uint32_t ssn, void *buf, uint32_t *count)
{
    return list_sources("rx", ssn, buf, count, true);
}

uint32_t kr_get_span_ssn_tx_sources(uint32_t ssn, void *buf, uint32_t *count)
{
    return list_sources("tx", ssn, buf, count, false);
}

uint32_t kr_get_span_ssn_dests(uint32_t md, void *buf, uint32_t *count)
{
    if (buf == nullptr) {
        SPAN_TRACE("ssn_dests argument passed is NULL");
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (count == nullptr || *count != KR_SPAN_DST_LISTING) {
        SPAN_TRACE("Invalid ssn_dests array size passed");
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t n = 0;
    for (uint32_t m = kr_pixm_next_list_entry(md, 0); m != 0; m = kr_pixm_next_list_entry(md, m)) {
        if (n == KR_SPAN_MAX_DST_LISTED) {
            SPAN_ERR("SPAN_MAX_DEST_EXCEEDED Exceeded max allowed destinations");
            return KR_DPA_STATUS_OK;
        }
        out_u32(buf, n * 4, m);
        n++;
    }
    for (; n < KR_SPAN_MAX_DST_LISTED; n++) out_u32(buf, n * 4, 0xFFFFFFFF);
    return KR_DPA_STATUS_OK;
}

uint32_t kr_is_span_dest_remove(uint32_t d)
{
    bool removed = false;
    for (uint32_t n = 0; n <= KR_SPAN_MAX_SSN_NO; n++) {
        kr_span_session_t *s = kr_span_session_in_use(n);
        if (s == nullptr || kr_span_ld(s->ssn_type) != KR_SPAN_TYPE_LOCAL) continue;
        uint32_t md = kr_span_ld(s->dst_md_ltl);
        if (md != 0 && kr_pixm_del_list_entry(md, d) == 0) removed = true;
    }
    return removed ? KR_DPA_STATUS_OK : KR_DPA_STATUS_BAD_ARG;
}

uint32_t kr_span_cleanup(uint32_t)
{
    SPAN_TRACE("Cleaning up sessions...");
    if (sessions_array != nullptr) {
        for (uint32_t n = 0; n < KR_SPAN_MAX_SESSIONS; n++) {
            kr_span_session_t &s = sessions_array[n];
            kr_span_st(s.hw_ssn_id, KR_SPAN_SSN_UNUSED);
            kr_span_st(s.dst, 0u);
            kr_span_st(s.ssn_type, KR_SPAN_TYPE_LOCAL);
            uint32_t md = kr_span_ld(s.dst_md_ltl);
            if (md != 0) {
                kr_span_st(s.dst_md_ltl, 0u);
                kr_pixm_list_ltl_free(md, nullptr);
            }
        }
    }
    uint8_t word[4];
    for (uint32_t prev = 0xFFFFFFFF; kr_get_next_valid_port(prev, word) == 0;) {
        uint32_t ltl = kr_get_le32(word);
        if (ltl <= prev && prev != 0xFFFFFFFF) break;
        prev = ltl;
        kr_port_entry_t *e = port_in_use(ltl);
        if (e == nullptr) continue;
        SPAN_TRACE("Cleaning up the port entry for ltl %d ", (int)ltl);
        // Under the lock, so that no source change interleaves with it.
        kr_write_lock_port(e);
        kr_span_st(e->span_rx_cnt, (uint8_t)0);
        kr_span_st(e->span_tx_cnt, (uint8_t)0);
        kr_span_st(e->span_dest, (uint8_t)0);
        for (uint32_t &d : e->span_dir) kr_span_st(d, KR_SPAN_DIR_INVALID);
        kr_write_unlock_port(e);
    }
    return KR_DPA_STATUS_OK;
}
