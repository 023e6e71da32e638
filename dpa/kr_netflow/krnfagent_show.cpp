// The supervisor's show request (MTS 9100) and the display of a monitor's
// cache: its statistics or its records, one reply of at most 1000
// characters at a time, the cookie carrying where the display stopped.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "aipc.h"
#include "flow_def_show.h"
#include "flow_transform.h"
#include "kr_bytes.h"
#include "kr_nf_codecs.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krlog.h"
#include "krnfagent.h"
#include "krtableagent.h"
#include "tlv_utils.h"
#include "xty_build_program.h"

#define SHOW_ERR(...) KR_LOG(kr_debug_print_krnfagent, KR_LVL_LOG, __VA_ARGS__)
#define SHOW_DBG(...) KR_LOG(kr_debug_print_krnfagent, KR_LVL_DEBUG, __VA_ARGS__)
#define DISP_ERR(...) KR_LOG(kr_debug_print_misc, KR_LVL_LOG, __VA_ARGS__)
#define DISP_DBG(...) KR_LOG(kr_debug_print_misc, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t kAgers = 8;
constexpr uint32_t kMaxEntry = 65536;
constexpr char kUnknownMonitor[] = "The specified monitor has not been applied to any interface on this module\n";
static_assert(sizeof kUnknownMonitor - 1 == KR_NF_SHOW_UNKNOWN_LEN);

// Offsets of operation 197's record and operation 196's head.
constexpr uint32_t CS_TYPE = 0, CS_SIZE = 4, CS_ADDED = 12, CS_NOT_ADDED = 36, CS_AGED = 52, CS_WATERMARK = 116;
constexpr uint32_t SC_KEY = 4, SC_CPU = 8, SC_LAST = 12, SC_COUNT = 16, SC_ENTRY_SIZE = 20;

enum : uint32_t { CACHE_NORMAL = 1, CACHE_PERMANENT = 2, CACHE_IMMEDIATE = 3 };

int nf_dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    return kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, arg, flags, buf, size, count) : (int)KR_DPA_BAD_ARG;
}

// A counted call handing the whole buffer in and back; the cache operations
// take the config table as their argument.
int whole(uint32_t op, uint32_t arg, uint8_t *buf, uint32_t n)
{
    uint32_t count = n;
    return nf_dpa(op, arg, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED, buf, 0, &count);
}

bool append(char *buf, uint32_t len, uint32_t *printed, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
bool append(char *buf, uint32_t len, uint32_t *printed, const char *fmt, ...)
{
    if (*printed >= len) return false;
    const uint32_t left = len - *printed;
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf + *printed, left, fmt, ap);
    va_end(ap);
    if (n < 0 || (uint32_t)n >= left) {
        buf[*printed] = 0;
        return false;
    }
    *printed += (uint32_t)n;
    return true;
}

const char *ager_name(uint32_t i)
{
    static const char *const names[kAgers] = {"Active timeout", "Inactive timeout", "Event aged", "Watermark aged",
                                             "Emergency aged", "Permanent", "Immediate aged", "Fast aged"};
    return i < kAgers ? names[i] : "invalid";
}

uint32_t num_caches()
{
    uint8_t b[4] = {};
    return nf_dpa(KR_OP_NF_PLATFORM_CPUS, 0, KR_DPA_COPY_OUT, b, sizeof b, nullptr) == 0 ? kr_get_le32(b) : 0;
}

// The cache summary of operation 197: 0, or the status it refused with.
uint32_t print_summary(uint32_t table, const kr_nf_dpa_mon_t *m, char *buf, uint32_t len, uint32_t *printed)
{
    static const char fn[] = "kr_nf_cache_show_summary";
    auto *s = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, KR_NF_CACHE_STATS_SIZE));
    if (s == nullptr) {
        DISP_ERR("DPANF_INTERNAL_ERR %s : failed to allocate memory for getting host_stats\n", fn);
        return 1;
    }
    memset(s, 0, KR_NF_CACHE_STATS_SIZE);
    kr_put_le32(s, m->monitor_id);
    const int rc = whole(KR_OP_NF_GET_CACHE_STATS, table, s, KR_NF_CACHE_STATS_SIZE);
    if (rc != 0) {
        kr_heap_free(kr_agent_heap, s);
        return (uint32_t)rc;
    }
    const uint32_t type = kr_get_le32(s + CS_TYPE);
    char tname[32];
    snprintf(tname, sizeof tname, "%s", kr_nf_cache_type_to_string(type));
    tname[0] = (char)toupper((unsigned char)tname[0]);
    const uint32_t watermark = std::max(kr_get_le32(s + CS_WATERMARK), kr_get_le32(s + CS_WATERMARK + 4));
    append(buf, len, printed,
           "Cache type:                          %-10s\nCache size (per-processor):          %-10u\nHigh Watermark:  "
           "                    %-10u\nFlows added:                         %-10llu\n",
           tname, (unsigned)kr_get_le32(s + CS_SIZE), (unsigned)watermark,
           (unsigned long long)kr_get_le64(s + CS_ADDED));
    if (type == CACHE_NORMAL) {
        unsigned long long aged = 0;
        for (uint32_t i = 0; i < kAgers; i++) aged += kr_get_le64(s + CS_AGED + 8 * i);
        append(buf, len, printed, "Flows aged:                          %-10llu\n", aged);
        for (uint32_t i = 0; i < kAgers; i++)
            append(buf, len, printed, "    - %-30s %-10llu\n", ager_name(i),
                   (unsigned long long)kr_get_le64(s + CS_AGED + 8 * i));
    } else if (type == CACHE_PERMANENT) {
        const uint64_t refused = kr_get_le64(s + CS_NOT_ADDED);
        if (refused != 0)
            append(buf, len, printed, "Flows not added:                     %-10llu\n", (unsigned long long)refused);
    } else if (type == CACHE_IMMEDIATE) {
        append(buf, len, printed, "    - Immediate timeout              %-10llu\n",
               (unsigned long long)kr_get_le64(s + CS_AGED + 8 * 6));
    }
    kr_heap_free(kr_agent_heap, s);
    return 0;
}

// The line width of the monitor's definition as its records display.
uint32_t line_width(const flow_def_st *def)
{
    uint32_t w = 1, n = 0;
    if (def != nullptr && def->field_list != nullptr)
        for (const kr_list_element_t *e = def->field_list->list.head; e != nullptr; e = e->next) {
            w += flow_def_field_table_width(static_cast<const flow_def_field_st *>(e->data));
            n++;
        }
    return n > 0 ? w + 2 * n - 2 : w;
}

struct show_context {
    uint8_t *show_data;
    const flow_transform_t *transform;
    flow_def_st *def;
    uint32_t format;
    char *buf;
    uint32_t buf_len;
    uint32_t *printed_len_ptr;
};

}  // namespace

uint32_t kr_nf_mon_get_cpu_cache_stats(uint32_t table, uint32_t monitor_id, uint32_t cpu, char *buf, uint32_t len,
                                       uint32_t *printed, uint32_t *active)
{
    static const char fn[] = "kr_nf_mon_get_cpu_cache_stats";
    *active = 0;
    if (table >= KR_NF_CONF_TABLES) {
        DISP_ERR("DPANF_INVALID_ARG %s: Invalid table id %d\n", fn, (int)table);
        return 8;
    }
    auto *r = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, KR_NF_CPU_STATS_SIZE));
    if (r == nullptr) {
        DISP_ERR("DPANF_INTERNAL_ERR %s: failed to allocate memory for getting cpu stats\n", fn);
        return 8;
    }
    memset(r, 0, KR_NF_CPU_STATS_SIZE);
    kr_put_le32(r, cpu);
    kr_put_le32(r + 4, monitor_id);
    if (whole(KR_OP_NF_GET_CPU_CACHE_STATS, table, r, KR_NF_CPU_STATS_SIZE) != 0) memset(r + 4, 0, 8);
    const uint32_t act = kr_get_le32(r + 4), free_flows = kr_get_le32(r + 8);
    kr_heap_free(kr_agent_heap, r);
    if (!append(buf, len, printed,
                "\nCache entries on Processor%u              \n    - Active Flows:                  %-10u\n    - "
                "Free Flows:                    %-10u\n",
                (unsigned)cpu, (unsigned)act, (unsigned)free_flows)) {
        DISP_DBG("DPANF_INTERNAL_ERR %s: ERROR no space for %u \n", fn, (unsigned)cpu);
        return 8;
    }
    *active = act;
    return 0;
}

uint32_t kr_nf_cache_show_summary(uint32_t table, const kr_nf_dpa_mon_t *m, kr_nf_show_cookie_t *cookie, char *buf,
                                  uint32_t len, uint32_t *printed, uint32_t per_cpu)
{
    static const char fn[] = "kr_nf_cache_show_summary";
    if (table >= KR_NF_CONF_TABLES) {
        DISP_ERR("DPANF_INVALID_ARG %s: Invalid table id %d\n", fn, (int)table);
        return 1;
    }
    if (cookie->more_data == 0) {
        const uint32_t st = print_summary(table, m, buf, len, printed);
        if (st != 0) return st;
    }
    if (per_cpu != 1) return 0;
    if (cookie->num_caches == 0) cookie->num_caches = num_caches();
    for (uint32_t cpu = cookie->cur_cpu; cpu < cookie->num_caches; cpu++) {
        uint32_t active = 0;
        if (kr_nf_mon_get_cpu_cache_stats(table, m->monitor_id, cpu, buf, len, printed, &active) != 0) {
            DISP_DBG("DPANF_INTERNAL_ERR %s: Not enuf space in show_buf returning from %d\n", fn, (int)cpu);
            cookie->cur_cpu = cpu;
            cookie->more_data = 1;
            return 0;
        }
    }
    cookie->more_data = 0;
    return 0;
}

uint32_t kr_nf_flow_def_show_header_table(const flow_def_st *def, char *buf, uint32_t len, uint32_t *printed)
{
    if (def == nullptr) return 2;
    char *text = nullptr;
    const flow_status st = flow_def_get_header_string_table(def, &text);
    if (st != FLOW_STATUS_SUCCESS) return st;
    const bool ok = append(buf, len, printed, "\n%s\n", text);
    kr_heap_free(kr_agent_heap, text);
    return ok ? 0 : 7;
}

uint32_t kr_nf_mon_flow_def_show_flow(show_context *ctx, const uint8_t *record)
{
    static const char fn[] = "kr_nf_mon_flow_def_show_flow";
    flow_status st = flow_transform(ctx->transform, record, ctx->show_data);
    if (st != FLOW_STATUS_SUCCESS) {
        DISP_ERR("DPANF_INTERNAL_ERR %s, flow_transform failed returned error %d\n", fn, (int)st);
        return st;
    }
    st = flow_def_show_flow(ctx->def, ctx->format, ctx->show_data, ctx->buf, ctx->buf_len, ctx->printed_len_ptr);
    if (st != FLOW_STATUS_SUCCESS) {
        DISP_DBG("DPANF_INTERNAL_ERR %s, flow_def_show_flow failed returned error %d\n", fn, (int)st);
        return st;
    }
    return 0;
}

uint32_t kr_nf_mon_show_cache(uint32_t table, kr_nf_dpa_mon_t *m, uint32_t format, kr_nf_show_cookie_t *cookie,
                              char *buf, uint32_t len, uint32_t *printed)
{
    static const char fn[] = "kr_nf_mon_show_cache";
    if (table >= KR_NF_CONF_TABLES || m == nullptr) {
        DISP_ERR("DPANF_INVALID_ARG %s: Invalid table id %d\n", fn, (int)table);
        return 9;
    }
    uint32_t status = 0;
    auto end = [&](uint32_t st) {
        cookie->more_data = cookie->num_caches > cookie->cur_cpu ? 1 : 0;
        return st;
    };
    // A page that cannot be had ends the display: asked again, it would fail
    // again, and the supervisor would ask for ever.
    auto fail = [&](uint32_t st) {
        cookie->more_data = 0;
        return st;
    };
    if (cookie->summary_shown == 0) {
        cookie->summary_shown = 1;
        const uint32_t st = print_summary(table, m, buf, len, printed);
        if (st != 0) return st;
        cookie->num_caches = num_caches();
        cookie->cur_cpu = 0;
        cookie->show_header = 1;
    }
    if (m->transform == nullptr) DISP_ERR("DPANF_INTERNAL_ERR %s: ERROR monitor has no transform\n", fn);
    if (cookie->show_header == 1) {
        const uint32_t mark = *printed;
        uint32_t active = 0;
        const uint32_t st = kr_nf_mon_get_cpu_cache_stats(table, m->monitor_id, cookie->cur_cpu, buf, len, printed,
                                                          &active);
        if (st != 0) return end(st);
        cookie->show_header = 0;
        if (active == 0) {
            cookie->show_header = 1;
            cookie->cur_cpu++;
            return end(0);
        }
        const uint32_t hst = kr_nf_flow_def_show_header_table(m->show_def, buf, len, printed);
        if (hst == 7) {
            *printed = mark;
            buf[mark] = 0;
            cookie->show_header = 1;
            return end(7);
        }
        if (hst != 0) return end(hst);
    }
    uint32_t record_size = 0;
    if (flow_def_get_record_size(m->def, &record_size) != FLOW_STATUS_SUCCESS || record_size == 0) return fail(2);
    // The data path pages its entries as its cache spaces them; no cache
    // takes an entry above 64 KiB.
    const uint64_t spacing = kr_nf_entry_spacing(record_size);
    if (spacing > kMaxEntry) return fail(2);
    const auto entry_size = (uint32_t)spacing;
    const uint32_t width = line_width(m->def);
    const uint32_t n = *printed < len ? (len - *printed) / width : 0;
    if (n == 0) return end(status);
    const uint32_t total = KR_NF_SHOW_CACHE_HDR + n * entry_size;
    auto *req = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, total));
    if (req == nullptr) {
        DISP_ERR("DPANF_INTERNAL_ERR %s: memory allocation failed\n", "kr_nf_mon_get_flows");
        return fail(1);
    }
    memset(req, 0, total);
    kr_put_le32(req + SC_KEY, cookie->entry_key);
    kr_put_le32(req + SC_CPU, cookie->cur_cpu);
    kr_put_le32(req + SC_COUNT, n);
    kr_put_le32(req + SC_ENTRY_SIZE, entry_size);
    kr_put_le32(req + KR_NF_SHOW_CACHE_HDR, m->monitor_id);
    if (whole(KR_OP_NF_SHOW_MONITOR_CACHE_ENTRIES, table, req, total) != 0) {
        kr_heap_free(kr_agent_heap, req);
        return fail(8);
    }
    if (kr_get_le32(req + SC_LAST) != 0) {
        cookie->cur_cpu++;
        cookie->show_header = 1;
    }
    cookie->entry_key = kr_get_le32(req + SC_KEY);
    // The page is the data path's: never more records than asked for,
    // each of the size asked for, whatever its count says.
    const uint32_t got = std::min(kr_get_le32(req + SC_COUNT), n);
    show_context ctx{m->show_record, m->transform, m->show_def, format, buf, len, printed};
    for (uint32_t i = 0; i < got && ctx.transform != nullptr && ctx.show_data != nullptr; i++) {
        const uint32_t mark = *printed;
        const uint32_t st = kr_nf_mon_flow_def_show_flow(&ctx, req + KR_NF_SHOW_CACHE_HDR + i * entry_size);
        if (st != 0) {
            // A record that cannot be shown (an interface without an
            // index) leaves no part of its line, and while a line still
            // fits the page's other records are shown: the next page
            // starts past them all.
            *printed = mark;
            buf[mark] = 0;
            status = st;
            if (len - mark <= width) break;
        }
    }
    kr_heap_free(kr_agent_heap, req);
    return end(status);
}

int kr_nf_show_monitor_display(uint8_t *request, char *buf, uint32_t len, uint32_t table)
{
    static const char fn[] = "kr_nf_show_monitor_display";
    if (table >= KR_NF_CONF_TABLES) {
        DISP_ERR("DPANF_INVALID_ARG %s: Invalid table id %d\n", fn, (int)table);
        return -1;
    }
    if (request == nullptr) {
        DISP_ERR("DPANF_NULL_ARG %s: ERROR: Rxed null kr_nf_show_msg_t \n", fn);
        return -1;
    }
    if (buf == nullptr || len == 0) {
        DISP_ERR("DPANF_NULL_ARG %s: ERROR: Rxed null show_buf to print \n", fn);
        return -1;
    }
    auto *req = reinterpret_cast<kr_nf_show_msg_t *>(request);
    char name[KR_NF_MON_NAME_SIZE];
    const size_t nl = strnlen(reinterpret_cast<const char *>(req->monitor), KR_NF_MON_NAME_SIZE - 1);
    memcpy(name, req->monitor, nl);
    name[nl] = 0;
    kr_nf_dpa_mon_t *m = nullptr;
    if (kr_nf_dpa_mon_lookup(&m, name, table) != 0) {
        DISP_ERR("DPANF_INTERNAL_ERR %s: ERROR: Monitor %s not found\n", fn, name);
        snprintf(buf, len, "%s", kUnknownMonitor);
        return std::min<int>(KR_NF_SHOW_UNKNOWN_LEN, (int)len - 1);
    }
    req->format = FLOW_DEF_SHOW_TABLE;
    uint32_t printed = 0;
    uint32_t st;
    if (req->msg_type == 1) {
        st = kr_nf_cache_show_summary(table, m, &req->cookie, buf, len, &printed, 1);
    } else if (req->msg_type == 2) {
        st = kr_nf_mon_show_cache(table, m, FLOW_DEF_SHOW_TABLE, &req->cookie, buf, len, &printed);
    } else {
        DISP_DBG("%s: ERROR: Rxed unkown mesg type %d\n", fn, (int)req->msg_type);
        return -1;
    }
    if (st == 9 && !append(buf, len, &printed, "%s '%s' has no cache.", fn, name)) return -1;
    if (st == 25 && !append(buf, len, &printed, "%s '%s' cache is currently being deleted.", fn, name)) return -1;
    if (st != 0 && st != 3 && st != 9 && st != 25) DISP_DBG("%s: unexpected status %u\n", fn, (unsigned)st);
    return (int)printed;
}

int kr_nf_handle_show_cli_request(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    static const char fn[] = "kr_nf_handle_show_cli_request";
    kr_nf_show_rsp_t *rsp = nullptr;
    kr_nf_show_msg_t *req = nullptr;
    uint8_t *enc = nullptr;
    uint32_t enc_len = 0;
    auto answer = [&]() {
        if (kr_agent_send_response(msg, enc, enc != nullptr ? enc_len : 0) < 0)
            SHOW_ERR("DPANF_MTS_ERR %s: kr_agent_send_response failed\n", fn);
        if (enc != nullptr) kr_heap_free(kr_agent_heap, enc);
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        if (rsp != nullptr) kr_heap_free(kr_agent_heap, rsp);
        return 0;
    };
    if (length == 0 || payload == nullptr) {
        SHOW_ERR("DPANF_INVALID_ARG %s: Ignoring this msg as reqlen = %d\n", fn, (int)length);
        return answer();
    }
    uint32_t dov = 0;
    if (kr_get_dov_mac_hash(msg, &dov) != 0) {
        SHOW_ERR("DPANF_INVALID_ARG %s: Unable to get DOV Id\n", fn);
        return answer();
    }
    const uint32_t table = kr_tableagent_get_tbl_id(dov);
    rsp = static_cast<kr_nf_show_rsp_t *>(kr_heap_alloc(kr_agent_heap, sizeof(kr_nf_show_rsp_t) + KR_NF_SHOW_TEXT));
    if (rsp == nullptr) {
        SHOW_ERR("DPANF_NO_MEMORY %s: Malloc failed for show_resp\n", fn);
        return answer();
    }
    memset(rsp, 0, sizeof(kr_nf_show_rsp_t) + KR_NF_SHOW_TEXT);
    const uint32_t drc = length >= 4 ? kr_nf_show_msg_to_struct(&req, payload, (int32_t)length, 0) : 1;
    if (drc != 0 || req == nullptr) {
        SHOW_ERR("DPANF_INTERNAL_ERR %s : UnTLVising show_msg failed for mts opcode %d\n", fn, (int)opcode);
    } else {
        SHOW_DBG("%s: DOV id %u table %u monitor %.64s more_data %u\n", fn, (unsigned)dov, (unsigned)table,
                 (const char *)req->monitor, (unsigned)req->cookie.more_data);
        const int n = kr_nf_show_monitor_display(reinterpret_cast<uint8_t *>(req), reinterpret_cast<char *>(rsp->data),
                                                 KR_NF_SHOW_TEXT, table);
        if (n != -1) {
            rsp->data_size = KR_NF_SHOW_TEXT;
            rsp->cookie = req->cookie;
        } else {
            SHOW_ERR("DPANF_INTERNAL_ERR %s: kr_nf_show_monitor_display failed\n", fn);
        }
        SHOW_DBG("%s: after display more_data %u\n", fn, (unsigned)req->cookie.more_data);
    }
    uint32_t alloc = 0;
    if (kr_nf_show_rsp_to_tlv(rsp, &enc, &alloc, 0, &enc_len, 0) != 0) {
        SHOW_ERR("DPANF_INTERNAL_ERR %s:TLVising of show resp failed\n", fn);
        if (enc != nullptr) kr_heap_free(kr_agent_heap, enc);
        enc = nullptr;
    }
    return answer();
}
