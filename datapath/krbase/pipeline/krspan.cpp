// Mirroring sessions: the session table, the mirroring port LTL 3, the
// feature's start and stop, and the operations that create, remove,
// parameterise and report sessions.
#include "krspan.h"

#include <cstring>

#include "kr_bytes.h"
#include "krheap.h"
#include "krlog.h"
#include "krpixmtable.h"
#include "krport_link.h"
#include "krporttable.h"
#include "vmkapi.h"

uint32_t kr_debug_print_krspan = KR_DEBUG_DEFAULT;

kr_span_session_t *sessions_array = nullptr;
uint32_t dp_ipAddr = 0;
uint32_t span_vlan = 0;

#define SPAN_ERR(...) KR_LOG(kr_debug_print_krspan, KR_LVL_LOG, __VA_ARGS__)
#define SPAN_TRACE(...) KR_LOG(kr_debug_print_krspan, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

uint32_t in_u32(const void *buf, uint32_t off) { return kr_get_le32(static_cast<const uint8_t *>(buf) + off); }
void out_u32(void *buf, uint32_t off, uint32_t v) { kr_put_le32(static_cast<uint8_t *>(buf) + off, v); }

bool md_ltl(uint32_t ltl) { return ltl >= KR_LTL_MD_FIRST && ltl <= KR_LTL_MD_LAST; }

// Releases a destination list (empties it and drops its global mapping).
void free_md_ltl(uint32_t ltl) { kr_pixm_list_ltl_free(ltl, nullptr); }

void mark_unused(kr_span_session_t &s)
{
    kr_span_st(s.hw_ssn_id, KR_SPAN_SSN_UNUSED);
    kr_span_st(s.dst, 0u);
    kr_span_st(s.ssn_type, KR_SPAN_TYPE_LOCAL);
}

void release_dst_md_ltl(kr_span_session_t &s)
{
    uint32_t md = kr_span_ld(s.dst_md_ltl);
    if (md == 0) return;
    kr_span_st(s.dst_md_ltl, 0u);
    free_md_ltl(md);
}

// The filter read of operations 631 and 706.
uint32_t get_filter(const char *fn, const char *dir, uint32_t ssn, void *buf, const uint32_t *count, bool rx)
{
    (void)fn;
    if (ssn == KR_SPAN_SSN_UNUSED) {
        SPAN_TRACE("Requested %s filter info for invalid span session id", dir);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (ssn > KR_SPAN_MAX_SSN_NO || sessions_array == nullptr) return KR_DPA_STATUS_BAD_ARG;
    if (buf == nullptr) {
        SPAN_TRACE("ssn_filter_%s argument passed is NULL", dir);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (count == nullptr || *count != KR_SPAN_FILTER_SIZE) {
        SPAN_TRACE("Invalid ssn_filter_%s array size passed", dir);
        return KR_DPA_STATUS_BAD_ARG;
    }
    const kr_span_session_t &s = sessions_array[ssn];
    memcpy(buf, rx ? s.ssn_filter_rx : s.ssn_filter_tx, KR_SPAN_FILTER_SIZE);
    return KR_DPA_STATUS_OK;
}

void log_filter_vlans(const uint8_t *filter, const char *what, const char *dir)
{
    for (uint32_t v = 1; v < 4096; v++)
        if ((filter[v >> 3] & (1u << (v & 7))) != 0) SPAN_TRACE("VLAN %d %s (%s)", (int)v, what, dir);
}

}  // namespace

bool kr_span_remote_dst_ok(uint32_t ip)
{
    uint32_t first = ip >> 24;
    return ip != 0 && ip != 0xFFFFFFFF && first != 127 && (first & 0xF0) != 0xE0;
}

kr_span_session_t *kr_span_session_in_use(uint32_t ssn)
{
    if (ssn > KR_SPAN_MAX_SSN_NO || sessions_array == nullptr) return nullptr;
    kr_span_session_t *s = &sessions_array[ssn];
    return kr_span_ld(s->hw_ssn_id) != KR_SPAN_SSN_UNUSED ? s : nullptr;
}

// ---- Start and stop ------------------------------------------------------------------------

int kr_span_init(void)
{
    sessions_array = static_cast<kr_span_session_t *>(
        kr_heap_alloc(kr_datapath_heap, (uint32_t)(sizeof(kr_span_session_t) * KR_SPAN_MAX_SESSIONS)));
    if (sessions_array == nullptr) {
        SPAN_TRACE("%s: Creating sessions_array failed", __func__);
        kr_span_do_exit(3);
        return 1;
    }
    // The remote settings and filters of a session never set read as 0.
    memset(sessions_array, 0, sizeof(kr_span_session_t) * KR_SPAN_MAX_SESSIONS);
    for (uint32_t i = 0; i < KR_SPAN_MAX_SESSIONS; i++) {
        mark_unused(sessions_array[i]);
        sessions_array[i].dst_md_ltl = 0;
    }
    SPAN_TRACE("(%s) About to create SPAN ltl", __func__);
    uint8_t rec[4];
    kr_put_le32(rec, KR_PORT_TYPE_VIRT);
    if (kr_create_port(KR_LTL_SPAN, rec) != 0) {
        SPAN_TRACE("(%s) kr_create_port() failed for SPAN LTL", __func__);
        kr_span_do_exit(2);
        return 1;
    }
    kr_put_le32(rec, KR_PORT_STATE_UP);
    if (kr_set_port_admin_state(KR_LTL_SPAN, rec) != 0) {
        SPAN_TRACE("(%s) kr_set_port_admin_state() failed for SPAN LTL", __func__);
        kr_span_do_exit(1);
        return 1;
    }
    return 0;
}

int kr_span_do_exit(uint32_t code)
{
    if (code > 4) {
        SPAN_ERR("SPAN_EXIST_CODE_ERROR Invalid failure code %d given to %s", (int)code, __func__);
        return 1;
    }
    if (code == 0 || code == 4) {
        if (sessions_array != nullptr)
            for (uint32_t i = 0; i < KR_SPAN_MAX_SESSIONS; i++) release_dst_md_ltl(sessions_array[i]);
    }
    if (code == 0 || code == 4 || code == 1) {
        if (kr_destroy_port(KR_LTL_SPAN, nullptr) != 0) SPAN_TRACE("(%s) Cannot destroy SPAN port", __func__);
    }
    if (code != 3) {
        if (sessions_array != nullptr) kr_heap_free(kr_datapath_heap, sessions_array);
        sessions_array = nullptr;
    }
    return code == 0 ? 0 : 1;
}

void kr_span_exit(void) { kr_span_do_exit(0); }

// ---- Session operations -----------------------------------------------------------------------

uint32_t kr_add_span_data(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        SPAN_ERR("SPAN_NULL_PARAM (%s) Cannot add NULL SPAN data", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t ssn = in_u32(buf, 0);
    SPAN_TRACE("(%s) Adding LOCAL SPAN data, ssn_id = %d ", __func__, (int)ssn);
    if (ssn > KR_SPAN_MAX_SSN_NO || sessions_array == nullptr) {
        SPAN_ERR("SPAN_INVALID_PARAM (%s) Invalid ssn_no, %d", __func__, (int)ssn);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t type = in_u32(buf, 8);
    if (type != KR_SPAN_TYPE_LOCAL) {
        SPAN_ERR("SPAN_INVALID_PARAM (%s) Invalid ssn_type, %d", __func__, (int)type);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_span_session_t &s = sessions_array[ssn];
    uint32_t dst = in_u32(buf, 4);
    if (dst != 0) {
        uint32_t lltl = kr_gltl_to_lltl_upgrade_AV(dst);
        kr_span_st(s.dst, lltl);
        if (lltl != 0)
            SPAN_TRACE("(%s) Dest LTL is %d", __func__, (int)lltl);
        else
            SPAN_TRACE("(%s) Dest LTL is KR_LTL_DROP_INDEX", __func__);
    }
    if (kr_span_ld(s.dst_md_ltl) == 0) {
        uint8_t out[4] = {};
        uint32_t md = 0;
        if (kr_pixm_list_ltl_alloc(0, out) == 0) md = kr_get_le32(out);
        if (md == 0) {
            // The session exists without destinations until a list can be had.
            kr_span_st(s.hw_ssn_id, ssn);
            SPAN_ERR("SPAN_LTL_ALLOC_ERROR %s: Creating ltl dest list failed", __func__);
            return KR_DPA_STATUS_FAIL;
        }
        kr_span_st(s.dst_md_ltl, md);
    }
    kr_span_st(s.hw_ssn_id, ssn);
    SPAN_TRACE("(%s) Local SPAN data added, hw_ssn_id = %d ", __func__, (int)ssn);
    return KR_DPA_STATUS_OK;
}

uint32_t kr_add_erspan_data(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        SPAN_ERR("SPAN_NULL_PARAM (%s) Cannot add NULL SPAN data", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t ssn = in_u32(buf, 0);
    SPAN_TRACE("(%s) Adding ERSPAN data hw_ssn_id = %d", __func__, (int)ssn);
    if (ssn > KR_SPAN_MAX_SSN_NO || sessions_array == nullptr) {
        SPAN_ERR("SPAN_INVALID_PARAM (%s) Invalid ssn_no, %d", __func__, (int)ssn);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (in_u32(buf, 8) != KR_SPAN_TYPE_REMOTE) {
        SPAN_ERR("SPAN_INVALID_PARAM (%s) Cannot handle LOCAL SPAN data here, hw_ssn_id %d", __func__, (int)ssn);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t dst = in_u32(buf, 4);
    uint32_t hdr_ver = in_u32(buf, 32) != 0 ? in_u32(buf, 32) : 2;
    uint32_t mtu = in_u32(buf, 28);
    // A datagram no longer than its headers holds no frame byte: the copy
    // length would be negative.
    if (mtu <= kr_erspan_encap_len(hdr_ver)) {
        SPAN_ERR("SPAN_INVALID_PARAM (%s) mtu %u does not exceed the %u-byte encapsulation, hw_ssn_id %d",
                 __func__, mtu, kr_erspan_encap_len(hdr_ver), (int)ssn);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (dst != 0 && !kr_span_remote_dst_ok(dst)) {
        SPAN_ERR("SPAN_INVALID_PARAM (%s) Invalid ERSPAN Dest IP %8.8x for ssn %d", __func__, dst, (int)ssn);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_span_session_t &s = sessions_array[ssn];
    if (dst != 0) SPAN_TRACE("(%s) Set ERSPAN Dest IP %d for ssn %d", __func__, (int)dst, (int)ssn);
    uint32_t new_dst = dst != 0 ? dst : kr_span_ld(s.dst);
    kr_span_st(s.erspan_id, in_u32(buf, 12));
    kr_span_st(s.ttl, (uint8_t)in_u32(buf, 16));
    kr_span_st(s.ipp, (uint8_t)in_u32(buf, 20));
    kr_span_st(s.dscp, (uint8_t)in_u32(buf, 24));
    kr_span_st(s.mtu, mtu);
    kr_span_st(s.hdr_ver, hdr_ver);
    kr_span_st(s.dst, new_dst);
    kr_span_st(s.ssn_type, KR_SPAN_TYPE_REMOTE);
    kr_span_st(s.hw_ssn_id, ssn);
    SPAN_TRACE("(%s) ERSPAN data added, hw_ssn_id = %d ", __func__, (int)ssn);
    return KR_DPA_STATUS_OK;
}

uint32_t kr_remove_span_data(uint32_t ssn)
{
    if (ssn > KR_SPAN_MAX_SSN_NO || sessions_array == nullptr) {
        SPAN_ERR("SPAN_INVALID_PARAM (%s) Invalid ssn_no, %d", __func__, (int)ssn);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_span_session_t &s = sessions_array[ssn];
    uint32_t dst = kr_span_ld(s.dst);
    if (kr_span_ld(s.ssn_type) == KR_SPAN_TYPE_LOCAL && dst != 0) {
        SPAN_TRACE("(%s) Clearing LTL %d for SSN %d", __func__, (int)dst, (int)ssn);
        if (md_ltl(dst)) free_md_ltl(dst);
    }
    mark_unused(s);
    release_dst_md_ltl(s);
    SPAN_TRACE("(%s) Removed SPAN session %d", __func__, (int)ssn);
    return KR_DPA_STATUS_OK;
}

uint32_t kr_set_span_filter(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        SPAN_ERR("SPAN_NULL_PARAM (%s) Cannot add NULL SPAN data", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t ssn = in_u32(buf, 0);
    if (ssn > KR_SPAN_MAX_SSN_NO || sessions_array == nullptr) {
        SPAN_ERR("SPAN_INVALID_PARAM (%s) Invalid ssn_no %d", __func__, (int)ssn);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_span_session_t *s = kr_span_session_in_use(ssn);
    if (s == nullptr) {
        SPAN_ERR("SPAN_INVALID_PARAM (%s) hw_ssn_id %d not found", __func__, (int)ssn);
        return KR_DPA_STATUS_BAD_ARG;
    }
    SPAN_TRACE("Setting VLAN filter...");
    uint32_t direction = in_u32(buf, 4);
    if (direction > 1) {
        SPAN_TRACE("Unknown direction: %d", (int)direction);
        return KR_DPA_STATUS_OK;
    }
    uint8_t *filter = direction == 0 ? s->ssn_filter_rx : s->ssn_filter_tx;
    const char *dir = direction == 0 ? "RX" : "TX";
    bool tracing = (kr_debug_print_krspan & KR_LVL_DEBUG) != 0;
    if (tracing) log_filter_vlans(filter, "was in old filter", dir);
    memcpy(filter, static_cast<const uint8_t *>(buf) + 8, KR_SPAN_FILTER_SIZE);
    if (tracing) log_filter_vlans(filter, "added to new filter", dir);
    return KR_DPA_STATUS_OK;
}

uint32_t kr_get_span_ssn_filter_rx(uint32_t ssn, void *buf, uint32_t *count)
{
    return get_filter(__func__, "rx", ssn, buf, count, true);
}

uint32_t kr_get_span_ssn_filter_tx(uint32_t ssn, void *buf, uint32_t *count)
{
    return get_filter(__func__, "tx", ssn, buf, count, false);
}

uint32_t kr_span_get_all_sessions_info(uint32_t, void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr || *count < KR_SPAN_ALL_INFO_SIZE || sessions_array == nullptr)
        return KR_DPA_STATUS_BAD_ARG;
    out_u32(buf, 0, kr_span_ld(dp_ipAddr));
    for (uint32_t n = 0; n < KR_SPAN_MAX_SESSIONS; n++) {
        const kr_span_session_t &s = sessions_array[n];
        uint32_t off = 4 + n * KR_SPAN_INFO_WORDS * 4;
        out_u32(buf, off, kr_span_ld(s.hw_ssn_id));
        out_u32(buf, off + 4, kr_span_ld(s.dst));
        out_u32(buf, off + 8, kr_span_ld(s.dst_md_ltl));
        out_u32(buf, off + 12, kr_span_ld(s.ssn_type));
        out_u32(buf, off + 16, kr_span_ld(s.erspan_id));
        out_u32(buf, off + 20, kr_span_ld(s.hdr_ver));
    }
    return KR_DPA_STATUS_OK;
}

uint32_t kr_set_span_vlan(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        SPAN_TRACE("VLAN pointer is NULL (%s/%d)", __FILE__, __LINE__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_span_st(span_vlan, in_u32(buf, 0));
    return KR_DPA_STATUS_OK;
}

uint32_t kr_get_span_vlan(uint32_t, void *buf)
{
    if (buf == nullptr) {
        SPAN_TRACE("VLAN pointer is NULL (%s/%d)", __FILE__, __LINE__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    out_u32(buf, 0, kr_span_ld(span_vlan));
    return KR_DPA_STATUS_OK;
}

uint32_t kr_get_span_mac(uint32_t, void *buf)
{
    if (buf == nullptr) {
        SPAN_ERR("mac pointer is NULL (%s/%d)", __FILE__, __LINE__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_port_entry_t *e = kr_get_valid_port_entry(KR_LTL_SPAN);
    if (e == nullptr) {
        SPAN_ERR("SPAN_NULL_PARAM (%s) port_entry is NULL or invalid", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    memcpy(buf, e->mac, 6);
    return KR_DPA_STATUS_OK;
}

int kr_dump_span_sessions(const char *)
{
    vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "hw_ssn_id     dst_ltl       erspan_id\n");
    if (sessions_array == nullptr) return 0;
    for (uint32_t n = 0; n < KR_SPAN_MAX_SESSIONS; n++) {
        const kr_span_session_t &s = sessions_array[n];
        if (kr_span_ld(s.hw_ssn_id) == KR_SPAN_SSN_UNUSED) continue;
        uint32_t id = kr_span_ld(s.ssn_type) == KR_SPAN_TYPE_LOCAL ? 0 : kr_span_ld(s.erspan_id);
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, " %8d  %8d  %8d\n", (int)kr_span_ld(s.hw_ssn_id),
                       (int)kr_span_ld(s.dst), (int)id);
    }
    return 0;
}
