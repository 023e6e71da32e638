// The show and dump operations of flow monitoring: processor counts, cache
// statistics and entry pages, the statistics block, monitors and the
// monitors of an LTL, and the policy, packet-store and cache dumps with the
// display of one flow.
#include "krnf_show.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "krlog.h"
#include "krlog_ring.h"
#include "krsched.h"
#include "krnf_config.h"
#include "krnf_pakstore.h"
#include "xty_status.h"

// Answers show requests and writes the dumps of flow monitoring. A request uses the caller's
// buffer for both input and reply, as little-endian words, so the ids in it must be read before
// the reply goes over them. Requests about a monitor look it up by table and id and then read its
// cache. The policy and cache dumps start from an LTL's entry in the table in force, visit its
// monitors and print to the log ring. A flow is printed by walking its definition's fields and
// turning the bytes at each offset into text.
#define NFCONFIG_ERR(...) KR_LOG(kr_debug_print_krnetflow_config, KR_LVL_LOG, __VA_ARGS__)
#define NFCONFIG_TRACE(...) KR_LOG(kr_debug_print_krnetflow_config, KR_LVL_DEBUG, __VA_ARGS__)
#define NFCACHE_ERR(...) KR_LOG(kr_debug_print_krnetflow_cache, KR_LVL_LOG, __VA_ARGS__)
#define NFFLOWAPI_ERR(...) KR_LOG(kr_debug_print_krnetflow_flowapi, KR_LVL_LOG, __VA_ARGS__)
// Every dump line goes to the data-path log ring.
#define DUMP(...) kr_log_print(2, 0x10, __VA_ARGS__)

namespace {

// Request counters, and below them their failure counters, each 11 further on: 6 goes with 17.
constexpr uint32_t kStatCacheStats = 6, kStatCpuStats = 7, kStatShowCache = 8;
constexpr uint32_t kStatCacheStatsFail = 17, kStatCpuStatsFail = 18, kStatShowCacheFail = 19;
// A step that left its record unfilled returns 0, the reverse of the request functions, where 0 is
// success. Callers therefore compare with this value.
constexpr uint32_t kDone = 3;   // a cache step that filled its record

void count_stat(uint32_t k) { kr_count_add(kr_nf_session_stats.counter[k], 1); }

// atomic_ref needs a non-const object, hence the cast; nothing is written. The relaxed load gives
// one whole value of a counter that may be changing, but no order between two counters, so a set
// of them is not a snapshot.
uint32_t ld32(const uint32_t &w) { return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(w)).load(std::memory_order_relaxed); }
uint64_t ld64(const uint64_t &w) { return std::atomic_ref<uint64_t>(const_cast<uint64_t &>(w)).load(std::memory_order_relaxed); }

// A name into 64 bytes, NUL-terminated, at most 63 characters kept.
void copy_name(uint8_t *to, const char *name)
{
    // Clearing the whole field first supplies the NUL and keeps old bytes out of the reply. A name
    // of 70 characters keeps its first 63.
    memset(to, 0, KR_NF_MON_NAME_SIZE);
    memcpy(to, name, strnlen(name, KR_NF_MON_NAME_SIZE - 1));
}

// A processor's two counts, read under its cache lock: the packet path
// writes them as plain words under that lock.
void cpu_counts(const xty_cache_t *cache, uint32_t i, uint32_t *active, uint32_t *free_flows)
{
    xty_cpu_cache_t *cpu = &cache->cpu_caches[i];
    xty_cache_lock_cpu_cache(cpu);
    *active = cpu->active_flows;
    *free_flows = cpu->free_flows;
    xty_cache_unlock_cpu_cache(cpu);
}

const char *dir_name(uint32_t d) { return d == 0 ? "INPUT" : "OUTPUT"; }
const char *traffic_name(uint32_t t)
{
    static const char *const names[] = {"Invalid", "IPV4", "IPV6", "MPLS", "L2"};
    return t < 5 ? names[t] : "Invalid";
}

// The record's monitor and its cache for ops 228, 197 and 196: the cache, or
// null with the failure counted and logged.
xty_cache_t *stats_cache(uint32_t table_id, uint32_t monitor_id, uint32_t failures, bool show)
{
    // Both misses are counted here as XTY_STATUS_DOESNT_EXIST, so a caller that gets null just
    // returns 1 and must not count again. 'show' changes the log text and nothing else.
    kr_nf_mont_t *m = kr_get_nf_mon(table_id, monitor_id);
    const char *what = show ? "show cache" : "cache stats";
    if (m == nullptr) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Invalid mon id [%d] in DPA %s request", __func__, (int)monitor_id, what);
        kr_nf_count_failure(failures, XTY_STATUS_DOESNT_EXIST);
        return nullptr;
    }
    if (m->cache == nullptr) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Cache not present mon id [%d] in DPA %s request", __func__,
                     (int)monitor_id, what);
        kr_nf_count_failure(failures, XTY_STATUS_DOESNT_EXIST);
        return nullptr;
    }
    return m->cache;
}

}  // namespace

// ---- Processors and caches ----------------------------------------------------------------------------

uint32_t kr_nf_platform_cpus(uint32_t, void *buf)
{
    NFCONFIG_TRACE("%s Entered\n", __func__);
    if (buf == nullptr) return 1;
    kr_put_le32(static_cast<uint8_t *>(buf), kr_platform_cpus());
    return 0;
}

// Fills the words at 4 and 8 and leaves the processor index at 0 as it was sent. A processor the
// cache does not have gives 0 and no write.
uint32_t kr_nf_show_cpu_cache_stats(xty_cache_t *cache, uint32_t cpu, uint8_t *rec)
{
    if (cache == nullptr || cpu >= cache->processors) return 0;
    uint32_t active = 0, free_flows = 0;
    cpu_counts(cache, cpu, &active, &free_flows);
    kr_put_le32(rec + 4, active);
    kr_put_le32(rec + 8, free_flows);
    return kDone;
}

uint32_t kr_nf_get_cpu_cache_stats(uint32_t table_id, void *buf, uint32_t *)
{
    count_stat(kStatCpuStats);
    auto *rec = static_cast<uint8_t *>(buf);
    if (table_id >= KR_NF_TABLES || rec == nullptr) {
        if (table_id >= KR_NF_TABLES)
            NFCONFIG_ERR("NFCONFIG_INV_ARGS %s: Invalide table_id %d", __func__, (int)table_id);
        else
            NFCONFIG_ERR("NFCONFIG_INV_ARGS %s: Invalid argument cache stats", __func__);
        kr_nf_count_failure(kStatCpuStatsFail, XTY_STATUS_INV_ARG);
        return 1;
    }
    // The id must be read now: its word is zeroed next and later takes the active count. If a
    // later step fails, the word stays zero.
    const uint32_t cpu = kr_get_le32(rec), monitor_id = kr_get_le32(rec + 4);
    NFCONFIG_TRACE("%s : mon_id[%d] cpu[%d] Table[%d]\n", __func__, (int)monitor_id, (int)cpu, (int)table_id);
    kr_put_le32(rec + 4, 0);
    xty_cache_t *cache = stats_cache(table_id, monitor_id, kStatCpuStatsFail, false);
    if (cache == nullptr) return 1;
    if (kr_nf_show_cpu_cache_stats(cache, cpu, rec) != kDone) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Error exporting cache stats request for mon [%d]", __func__,
                     (int)monitor_id);
        kr_nf_count_failure(kStatCpuStatsFail, XTY_STATUS_INV_ARG);
        return 1;
    }
    return 0;
}

uint32_t kr_nf_show_cache_stats(xty_cache_t *cache, uint8_t *rec)
{
    if (cache == nullptr) {
        NFCACHE_ERR("NFCACHE_INV_ARGS %s: Invalid cache argument", __func__);
        return 0;
    }
    // Loaded once, so that the 32-bit word at 8 and the 64-bit one at 12 agree. With 4294967301
    // flows added the first holds 5 and the second the full count.
    const uint64_t added = ld64(cache->flows_added);
    kr_put_le32(rec + 0, cache->cache_type);
    kr_put_le32(rec + 4, cache->cache_size_max);
    kr_put_le32(rec + 8, (uint32_t)added);
    kr_put_le64(rec + 12, added);
    kr_put_le64(rec + 20, ld64(cache->packets_added));
    kr_put_le64(rec + 28, ld64(cache->ager_polls));
    kr_put_le64(rec + 36, ld64(cache->no_flows_created));
    // Eight bytes a counter from 52 on. The next field sits at 116, so there is room for eight of
    // them.
    for (uint32_t i = 0; i < XTY_AGED_COUNTERS; i++) kr_put_le64(rec + 52 + 8 * i, ld64(cache->aged[i]));
    kr_put_le32(rec + 116, ld32(cache->per_sec_high_mark));
    kr_put_le32(rec + 120, cache->high_watermark);
    kr_put_le32(rec + 124, ld32(cache->hash_collision));
    kr_put_le32(rec + 128, ld32(cache->max_hash_depth));
    kr_put_le32(rec + 132, cache->seconds);
    kr_put_le32(rec + 136, cache->minutes);
    kr_put_le32(rec + 140, cache->hours);
    return kDone;
}

uint32_t kr_nf_get_cache_stats(uint32_t table_id, void *buf, uint32_t *)
{
    count_stat(kStatCacheStats);
    auto *rec = static_cast<uint8_t *>(buf);
    if (table_id >= KR_NF_TABLES || rec == nullptr) {
        if (table_id >= KR_NF_TABLES)
            NFCONFIG_ERR("NFCONFIG_INV_ARGS %s: Invalide table_id %d", __func__, (int)table_id);
        else
            NFCONFIG_ERR("NFCONFIG_INV_ARGS %s: Invalid argument cache stats", __func__);
        kr_nf_count_failure(kStatCacheStatsFail, XTY_STATUS_INV_ARG);
        return 1;
    }
    // Read before kr_nf_show_cache_stats puts the cache type over it.
    const uint32_t monitor_id = kr_get_le32(rec);
    NFCONFIG_TRACE("%s : mon_id[%d]\n", __func__, (int)monitor_id);
    xty_cache_t *cache = stats_cache(table_id, monitor_id, kStatCacheStatsFail, false);
    if (cache == nullptr) return 1;
    if (kr_nf_show_cache_stats(cache, rec) != kDone) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Error exporting cache stats request for mon [%d]", __func__,
                     (int)monitor_id);
        kr_nf_count_failure(kStatCacheStatsFail, XTY_STATUS_INV_ARG);
        return 1;
    }
    return 0;
}

// Copies one page of a processor's flow entries behind the header. In: start index at 4, processor
// at 8, maximum at 16, entry size at 20. Out: the next start index at 4, 1 at 12 when the list is
// finished and 0 when entries remain, the number copied at 16. With 90 entries, a maximum of 100
// and room for 40, the pages start at 0, 40 and 80 and hold 40, 40 and 10; the last one sets 12 to
// 1 and the index back to 0.
uint32_t kr_nf_show_cache(xty_cache_t *cache, uint8_t *rec, uint32_t room)
{
    if (cache == nullptr) {
        NFCACHE_ERR("NFCACHE_INV_ARGS %s: Invalid cache argument", __func__);
        return 0;
    }
    const uint32_t cpu_index = kr_get_le32(rec + 8);
    if (cpu_index >= cache->processors) return 0;
    // The caller must state the entry size it expects. With another size it would split the page
    // at the wrong places, so nothing is copied.
    if (kr_get_le32(rec + 20) != cache->total_entry_size) {
        kr_assert_bad("show_cache->entry_size == cache->total_entry_size", __FILE__, __LINE__);
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s %d: KR_ASSERT FAILURE", __func__, __LINE__);
        return 0;
    }
    const uint32_t size = (uint32_t)cache->total_entry_size;
    // Start and maximum are taken before the reply is preset to no entries and finished; the
    // branches below change what differs.
    uint32_t start = kr_get_le32(rec + 4);
    const uint32_t max = kr_get_le32(rec + 16);
    kr_put_le32(rec + 20, size);
    kr_put_le32(rec + 16, 0);
    kr_put_le32(rec + 12, 1);
    xty_cpu_cache_t *cpu = &cache->cpu_caches[cpu_index];
    xty_cache_lock_cpu_cache(cpu);
    // The next page of a display resumes where the last one stopped, as the
    // ager does, unless an entry has left the list since; the walk from the
    // head under the lock would make a whole display quadratic.
    xty_cache_entry_t *e = cpu->anchor.list_link;
    // The saved place counts only for the very index it was saved at, and only while the unlink
    // count is unchanged; otherwise show_next could point at an entry that has left the list. Any
    // other start is reached by that many steps from the head.
    if (start != 0 && cpu->show_next != nullptr && cpu->show_index == start && cpu->show_unlinks == cpu->unlinks)
        e = cpu->show_next;
    else
        for (uint32_t k = 0; k < start && e != nullptr; k++) e = e->list_link;
    // A saved place serves one call. It is set again below if this page, too, ends before the list
    // does.
    cpu->show_next = nullptr;
    if (e == nullptr) {
        // The list is empty or ends before the start index: the preset count of 0 and the finished
        // mark stand.
        kr_put_le32(rec + 4, 0);
    } else if (max == 0) {
        // A maximum of 0 copies nothing but still tells the caller that entries remain.
        kr_put_le32(rec + 12, 0);
    } else {
        uint32_t n = 0;
        const uint32_t limit = max < room ? max : room;
        xty_cache_entry_t *last = nullptr;
        for (; e != nullptr && n < limit; e = e->list_link, n++) {
            // The first entry lands on the monitor id that came in behind the header, so
            // kr_nf_show_monitor_cache_entries reads the id before it calls here.
            memcpy(rec + KR_NF_SHOW_CACHE_HDR + (size_t)n * size, e, size);
            last = e;
        }
        // Testing the last entry's link, not the count, lets a list of exactly 80 finish on its
        // second page of 40, without an empty third one.
        if (last == nullptr || last->list_link == nullptr) {
            kr_put_le32(rec + 16, n);
            kr_put_le32(rec + 4, 0);
        } else {
            // The maximum, or what the buffer holds, was reached.
            kr_put_le32(rec + 16, n);
            kr_put_le32(rec + 4, start + n);
            kr_put_le32(rec + 12, 0);
            // Saved while the lock is still held, so that place, index and unlink count belong
            // together.
            cpu->show_next = last->list_link;
            cpu->show_index = start + n;
            cpu->show_unlinks = cpu->unlinks;
        }
    }
    xty_cache_unlock_cpu_cache(cpu);
    return kDone;
}

uint32_t kr_nf_show_monitor_cache_entries(uint32_t table_id, void *buf, uint32_t *count)
{
    count_stat(kStatShowCache);
    auto *rec = static_cast<uint8_t *>(buf);
    if (table_id >= KR_NF_TABLES) {
        NFCONFIG_ERR("NFCONFIG_INV_ARGS %s: Invalide table_id %d", __func__, (int)table_id);
        kr_nf_count_failure(kStatShowCacheFail, XTY_STATUS_INV_ARG);
        return 1;
    }
    // The record holds its header and the monitor id at least.
    if (rec == nullptr || count == nullptr || *count < KR_NF_SHOW_CACHE_HDR + 4) {
        NFCONFIG_ERR("NFCONFIG_INV_ARGS %s: Invalid arguments in DPA show cache request", __func__);
        kr_nf_count_failure(kStatShowCacheFail, XTY_STATUS_INV_ARG);
        return 1;
    }
    const uint32_t monitor_id = kr_get_le32(rec + KR_NF_SHOW_CACHE_HDR);
    NFCONFIG_TRACE("%s: mon_id[%d]\n", __func__, (int)monitor_id);
    xty_cache_t *cache = stats_cache(table_id, monitor_id, kStatShowCacheFail, true);
    if (cache == nullptr) return 1;
    const uint32_t size = (uint32_t)cache->total_entry_size;
    // '*count' is the buffer's size in bytes: 1050 bytes behind the header and entries of 100 give
    // room for 10. The size test above keeps the subtraction from wrapping, and an entry size of 0
    // is kept out of the division.
    const uint32_t room = size == 0 ? 0 : (*count - KR_NF_SHOW_CACHE_HDR) / size;
    if (kr_nf_show_cache(cache, rec, room) != kDone) {
        NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: Error exporting show cache request for mon [%d]", __func__,
                     (int)monitor_id);
        kr_nf_count_failure(kStatShowCacheFail, XTY_STATUS_INV_ARG);
        return 1;
    }
    return 0;
}

// ---- Monitors ------------------------------------------------------------------------------------------

uint32_t kr_nf_get_monitor(uint32_t table_id, void *buf)
{
    if (table_id >= KR_NF_TABLES) {
        NFFLOWAPI_ERR("NFFLOWAPI_INV_ARGS %s: Invalid table_id %d\n", __func__, (int)table_id);
        return 1;
    }
    auto *rec = static_cast<uint8_t *>(buf);
    if (rec == nullptr) return 1;
    const uint32_t id = kr_get_le32(rec + 4);
    kr_nf_mont_t *m = kr_get_nf_mon(table_id, id);
    if (m == nullptr) {
        NFFLOWAPI_ERR("NFFLOWAPI_INV_ARGS %s: Invalid mon id [%d] in DPA show monitor request\n", __func__, (int)id);
        return 1;
    }
    // With a cache the reply gives the cache's own size and timeouts, without one those set in the
    // monitor; the word at 84 tells which.
    const xty_cache_t *c = m->cache;
    kr_put_le32(rec + 4, m->monitor_id);
    copy_name(rec + 8, m->name);
    kr_put_le32(rec + 72, m->applied_cfgs.count);
    kr_put_le32(rec + 76, m->cache_type);
    kr_put_le32(rec + 80, c != nullptr ? c->cache_size_max : m->cache_size);
    kr_put_le32(rec + 84, c != nullptr ? 1 : 0);
    kr_put_le32(rec + 88, xty_cache_is_being_deleted(c));
    kr_put_le32(rec + 92, c != nullptr ? c->inactive_timeout : m->inactive_timeout);
    kr_put_le32(rec + 96, c != nullptr ? c->active_timeout : m->active_timeout);
    return 0;
}

// Steps through a table's monitors with no state kept between calls. With monitors 5 and 9 in the
// list, KR_NF_FIRST_MONITOR gives 5, then 5 gives 9, and 9 gives return code 3 for the end. An id
// that has left the list also gives 3, so the caller cannot go on from it.
uint32_t kr_nf_get_next_valid_monitor_id(uint32_t table_id, void *buf)
{
    if (table_id >= KR_NF_TABLES || buf == nullptr) return 1;
    auto *rec = static_cast<uint8_t *>(buf);
    const uint32_t prev = kr_get_le32(rec);
    kr_list_element_t *e = kr_nf_monitor_list[table_id].head;
    if (prev != KR_NF_FIRST_MONITOR) {
        while (e != nullptr && static_cast<kr_nf_mont_t *>(e->data)->monitor_id != prev) e = e->next;
        if (e != nullptr) e = e->next;
    }
    if (e == nullptr) return 3;
    kr_put_le32(rec, static_cast<kr_nf_mont_t *>(e->data)->monitor_id);
    return 0;
}

uint32_t kr_nf_get_interface(uint32_t ltl, void *buf)
{
    auto *rec = static_cast<uint8_t *>(buf);
    if (rec == nullptr) return 1;
    const uint32_t table_id = kr_nf_get_lookup_table_id();
    if (table_id >= KR_NF_TABLES) {
        NFFLOWAPI_ERR("NFFLOWAPI_INTERNAL_ERR %s: Invalid table_id %d\n", __func__, (int)table_id);
        return 1;
    }
    if (ltl >= KR_NF_LTLS) return 3;
    // Cleared as a whole, so that a direction without a monitor reads as id 0 and an empty name.
    memset(rec, 0, KR_NF_INTERFACE_REPLY_SIZE);
    kr_put_le32(rec + 4, ltl);
    kr_nf_port_policy_t *pe = kr_nf_policy_entry(table_id, ltl);
    if (pe == nullptr) return 1;
    for (uint32_t d = 0; d < KR_NF_DIRECTIONS; d++) {
        // Traffic type 1 alone is reported, with the first of its configs. A count with no config
        // or monitor behind it ends the request with 1.
        if (pe->count[d][1] == 0) continue;
        const kr_nf_applied_cfg_t *a = pe->cfg[d][1];
        if (a == nullptr || a->monitor == nullptr) return 1;
        // A direction takes 68 bytes, 4 for the id and 64 for the name, so direction 1 starts at
        // 12 + 68 = 80.
        uint8_t *at = rec + (d == 0 ? 12 : 80);
        kr_put_le32(rec + 8, 1);
        kr_put_le32(at, a->monitor->monitor_id);
        copy_name(at + 4, a->monitor->name);
    }
    return 0;
}

uint32_t kr_nf_get_session_stats(uint32_t, void *buf)
{
    auto *rec = static_cast<uint8_t *>(buf);
    if (rec == nullptr) return 1;
    kr_put_le32(rec, 0);
    for (uint32_t k = 0; k < KR_NF_STATS_COUNTERS; k++)
        kr_put_le64(rec + kr_nf_stats_counter_off(k), ld64(kr_nf_session_stats.counter[k]));
    return 0;
}

// ---- Flow display --------------------------------------------------------------------------------------

namespace {

// Takes the first byte as the highest: 01 02 gives 258. Past eight bytes the first ones would be
// shifted out, so the callers limit the size.
uint64_t be_value(const uint8_t *v, uint32_t size)
{
    uint64_t x = 0;
    for (uint32_t i = 0; i < size; i++) x = x << 8 | v[i];
    return x;
}

// Ids shown as plain decimal numbers. 174 and 175 are shown the same way but are tested beside
// this call, in both the width and the text function.
bool counter_id(uint32_t id)
{
    switch (id) {
    case 2: case 3: case 5: case 12: case 14: case 28: case 111: case 112: case 157: case 158: case 159: case 160:
        return true;
    default: return false;
    }
}

// The digits of the largest value of that size: 255 takes 3, 65535 takes 5, 16777215 takes 8. 0
// marks a size without a width, for which flow_field_value_to_string prints 0.
uint32_t counter_width(uint32_t size)
{
    switch (size) {
    case 1: return 3;
    case 2: return 5;
    case 3: return 8;
    case 4: return 10;
    case 8: return 20;
    default: return 0;
    }
}

// Each group of four bytes after the first adds 3 characters, a space and "0x". Five bytes take 2
// + 10 + 3 = 15, as in "0x01020304 0x05".
uint32_t hex_width(uint32_t size) { return size == 0 ? 2 : 2 + 2 * size + 3 * ((size - 1) / 4); }

// Groups of up to four bytes, "0x" and two digits a byte, one space apart.
void hex_text(const uint8_t *v, uint32_t size, char *out, uint32_t room)
{
    // snprintf returns the length it wanted to write, so 'at' can pass 'room' when the text is
    // cut. The tests of at + 1 end both loops before room - at could wrap.
    uint32_t at = 0;
    for (uint32_t i = 0; i < size && at + 1 < room; i += 4) {
        if (i != 0) at += snprintf(out + at, room - at, " ");
        at += snprintf(out + at, room - at, "0x");
        for (uint32_t j = i; j < size && j < i + 4 && at + 1 < room; j++) at += snprintf(out + at, room - at, "%02X", v[j]);
    }
}

}  // namespace

uint32_t flow_field_get_display_width(uint32_t id, uint32_t size)
{
    if (id == 0) return 0;
    if (id == 1) return hex_width(size);
    if (counter_id(id) || id == 174 || id == 175) return counter_width(size);
    if (id == 20 || id == 21) return 14;
    if (id == 25 || id == 125) return size == 8 ? 19 : hex_width(size);
    if (id == 74 || id == 77) return 15;
    if (id == 133 || id == 134) return 10;
    if (id == 139) return 7;
    return 15;
}

// Returns 0 with the text in 'out', or 8 when the id is 0, a format refuses the size, or the text
// came out empty. 'room' must be at least 1, since out[0] is written before anything else; that
// empty start is what the last line tests, for example for id 1 with size 0.
uint32_t flow_field_value_to_string(uint32_t id, uint32_t size, const uint8_t *v, char *out, uint32_t room)
{
    out[0] = 0;
    if (id == 0) {
        kr_assert_bad("flow_field", __FILE__, __LINE__);
        NFFLOWAPI_ERR("NFFLOWAPI_INTERNAL_ERR %s/%d: KR_ASSERT FAILURE\n", __func__, __LINE__);
        return 8;
    }
    if (id == 1) {
        hex_text(v, size, out, room);
    } else if (counter_id(id) || id == 174 || id == 175) {
        // A size of 5, say, prints 0 instead of being refused. Its width is 0, and show_field's
        // buffer then has just the two bytes that "0" and the NUL need.
        const bool known = counter_width(size) != 0;
        snprintf(out, room, "%" PRIu64, known ? be_value(v, size) : 0);
    } else if (id == 20 || id == 21) {
        if (size < 6) return 8;
        snprintf(out, room, "%04X.%04X.%04X", v[0] << 8 | v[1], v[2] << 8 | v[3], v[4] << 8 | v[5]);
    } else if (id == 25 || id == 125) {
        switch (size) {
        case 1: snprintf(out, room, "0x%02X", v[0]); break;
        case 2: snprintf(out, room, "0x%04X", (unsigned)be_value(v, 2)); break;
        case 4: snprintf(out, room, "0x%08X", (unsigned)be_value(v, 4)); break;
        case 8: snprintf(out, room, "0x%0X%0X", (unsigned)be_value(v, 4), (unsigned)be_value(v + 4, 4)); break;
        default: return 8;
        }
    } else if (id == 74 || id == 77) {
        if (size < 4) return 8;
        snprintf(out, room, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
    } else if (id == 133 || id == 134) {
        snprintf(out, room, "%d", (int)(uint32_t)be_value(v, size < 4 ? size : 4));
    } else if (id == 139) {
        const uint64_t d = be_value(v, size < 8 ? size : 8);
        snprintf(out, room, "%s", d == 0 ? "Input" : d == 1 ? "Output" : "Invalid");
    } else {
        snprintf(out, room, "%15u", (unsigned)be_value(v, size < 4 ? size : 4));
    }
    return out[0] == 0 ? 8 : 0;
}

namespace {

// One field in style 3: the prefix, then the value left-aligned in a column
// of the display width + 1. 0; 1 without memory; 8 without a value text.
uint32_t show_field(const flow_def_field_st *f, const xty_cache_entry_t *entry, uint32_t entry_size,
                    const char *prefix)
{
    const uint32_t width = flow_field_get_display_width(f->field, f->size);
    // A field that reaches past the entry has no value to show.
    if ((uint64_t)f->offset + f->size > entry_size) return 8;
    // Room for the width, one more character and the NUL. The text is freed below whether or not
    // it was printed.
    auto *text = static_cast<char *>(kr_heap_alloc(kr_netflow_heap, width + 2));
    if (text == nullptr) return 1;
    const auto *v = reinterpret_cast<const uint8_t *>(entry) + f->offset;
    uint32_t rc = flow_field_value_to_string(f->field, f->size, v, text, width + 2);
    if (rc == 0) DUMP("%s%-*s", prefix, (int)(width + 1), text);
    kr_heap_free(kr_netflow_heap, text);
    return rc;
}

}  // namespace

// Prints one flow as one line, the key fields first and then the other kinds up to
// FLOW_DEF_FIELD_TYPE_INTERNAL, with two spaces between fields. The first field that cannot be
// shown ends it with 1, and the newline is then not written.
uint32_t xty_mon_flow_def_show_flow(const flow_def *fd, const xty_cache_entry_t *entry, uint32_t entry_size)
{
    if (fd == nullptr || entry == nullptr) return 1;
    const char *prefix = "";
    for (uint32_t kind = FLOW_DEF_FIELD_TYPE_KEY; kind <= FLOW_DEF_FIELD_TYPE_INTERNAL; kind++) {
        for (const flow_def_field_st *f = flow_def_field_list_walk(fd->field_list, nullptr, kind); f != nullptr;
             f = flow_def_field_list_walk(fd->field_list, f, kind)) {
            if (show_field(f, entry, entry_size, prefix) != 0) return 1;
            prefix = "  ";
        }
    }
    DUMP("\n");
    return 0;
}

// ---- Dumps -----------------------------------------------------------------------------------------------

namespace {

// Prints without a lock on the cache as a whole, so two lines may come from different moments. The
// per-processor counts at the end go through cpu_counts, which lets go of the lock before they are
// printed.
void dump_cache_config(const xty_cache_t *c)
{
    if (c == nullptr) {
        DUMP("  Cache not created\n");
        return;
    }
    DUMP("  Cache Control:\n");
    DUMP("    Hash Size:         %d\n", (int)c->hash_size);
    DUMP("    Hash Mask:         %d\n", (int)c->hash_mask);
    DUMP("    Hash Mask Bits:    %d\n", (int)c->hash_mask_bits);
    DUMP("    Block Size:        %d\n", (int)c->block_size);
    DUMP("    Block Count:       %d\n", (int)ld32(c->block_count));
    DUMP("    Block Count Max:   %d\n", (int)c->block_count_max);
    DUMP("    Entries/Block:     %d\n", (int)c->entries_per_block);
    DUMP("  Cache Config:\n");
    DUMP("    On Demand:         %d\n", (int)c->on_demand);
    DUMP("    Cache Mem Size:    %d\n", (int)ld64(c->cache_mem_size));
    DUMP("    Cache Size Max:    %d\n", (int)c->cache_size_max);
    DUMP("    Cache Size Cur:    %d\n", (int)ld32(c->cache_size_cur));
    DUMP("    Key Entry Size:    %d\n", (int)c->key_entry_size);
    DUMP("    Total Entry Size:  %d\n", (int)c->total_entry_size);
    DUMP("    Flows Emg Age:     %d\n", (int)c->flows_per_emergency_age);
    DUMP("    Free flows mark:   %d\n", (int)c->free_flows_mark);
    DUMP("    Perm flows/exp:    %d\n", (int)c->permanent_flows_per_export);
    DUMP("    Being deleted:     %d\n", (int)c->being_deleted);
    DUMP("    Entries deleted:   %d\n", (int)c->entries_deleted);
    DUMP("  Cache Optimization:\n");
    DUMP("    Key Ulongs:        %d\n", (int)c->key_ulongs);
    DUMP("    Create time offset:%d\n", (int)c->create_time_offset);
    DUMP("    Update time offset:%d\n", (int)c->update_time_offset);
    DUMP("    Active flows:      %d\n", (int)c->active_flows);
    DUMP("    Last cleared:      %d\n", (int)c->last_cleared);
    DUMP("    Perm upd last sent:%d\n", (int)c->perm_upd_last_sent);
    DUMP("    Walker Locked:     %d\n", (int)ld32(c->walker_locked));
    DUMP("  Cache Stats:\n");
    DUMP("    Flows added:       %d\n", (int)ld64(c->flows_added));
    DUMP("    Packets added:     %d\n", (int)ld64(c->packets_added));
    DUMP("    Ager Polls:        %d\n", (int)ld64(c->ager_polls));
    DUMP("    No Flows Created:  %d\n", (int)ld64(c->no_flows_created));
    DUMP("    No Flows Free:     %d\n", (int)ld64(c->no_flows_free));
    DUMP("    Records Lost:      %d\n", (int)ld64(c->records_lost));
    DUMP("    Hash Collision:    %d\n", (int)ld32(c->hash_collision));
    DUMP("    Per sec high mark: %d\n", (int)ld32(c->per_sec_high_mark));
    DUMP("    High watermark:    %d\n", (int)c->high_watermark);
    DUMP("    Max Hash depth:    %d\n", (int)ld32(c->max_hash_depth));
    DUMP("    Seconds:           %d\n", (int)c->seconds);
    DUMP("    Minutes:           %d\n", (int)c->minutes);
    DUMP("    Hours:             %d\n", (int)c->hours);
    DUMP("\n");
    for (uint32_t n = 0; n < c->processors; n++) {
        uint32_t active = 0, free_flows = 0;
        cpu_counts(c, n, &active, &free_flows);
        DUMP("    Cache stats for CPU%d\n", (int)n);
        DUMP("        Active Flows:             %d\n", (int)active);
        DUMP("        Free Flows:               %d\n", (int)free_flows);
    }
}

// As in kr_nf_get_monitor, the cache's own size and timeouts go before the configured ones. The 3
// for a missing monitor is not used by dump_port_monitors, which goes on to the next one.
uint32_t dump_monitor(const kr_nf_mont_t *m)
{
    if (m == nullptr) {
        DUMP("Monitor missing, could not be shown.");
        return 3;
    }
    const xty_cache_t *c = m->cache;
    DUMP("Flow Monitor %s:\n", m->name);
    DUMP("  Description:       %s\n", m->description);
    DUMP("  Monitor ID:        %d\n", (int)m->monitor_id);
    DUMP("  Cache:\n");
    DUMP("    Type:              %s\n", kr_nf_cache_type_to_string(m->cache_type));
    DUMP("    Status:            %s\n", c == nullptr ? "not allocated" : xty_cache_is_being_deleted(c) ? "being deleted"
                                                                                                        : "allocated");
    DUMP("    Size:              %d entries\n", (int)(c != nullptr ? c->cache_size_max : m->cache_size));
    DUMP("    Inactive Timeout:  %d secs\n", (int)(c != nullptr ? c->inactive_timeout : m->inactive_timeout));
    DUMP("    Active Timeout:    %d secs\n", (int)(c != nullptr ? c->active_timeout : m->active_timeout));
    DUMP("    Update Timeout:    %d secs\n", (int)(c != nullptr ? c->permanent_timeout : m->permanent_timeout));
    dump_cache_config(c);
    DUMP("Applied config:\n");
    for (const kr_list_element_t *e = m->applied_cfgs.head; e != nullptr; e = e->next) {
        const auto *a = static_cast<const kr_nf_applied_cfg_t *>(e->data);
        DUMP("  LTL:            %d\n", (int)a->ltl);
        DUMP("  XTY monitor:    %s\n", a->monitor != nullptr ? a->monitor->name : "NULL");
        DUMP("        direction:%s\n", dir_name(a->direction));
        DUMP("        traffic:%s\n", traffic_name(a->traffic));
    }
    return 0;
}

// What show_flow_cb needs for an entry: the definition that names the fields, and the size that
// show_field checks their offsets against. It lives on the stack of dump_cache_flows while the
// walk runs.
struct show_ctx_t {
    const flow_def *fd;
    uint32_t entry_size;
};

uint32_t show_flow_cb(void *context, xty_cache_entry_t *entry)
{
    const auto *s = static_cast<const show_ctx_t *>(context);
    return xty_mon_flow_def_show_flow(s->fd, entry, s->entry_size);
}

// Steps 1 to 3 of both dumps: the policy entry of the LTL in the table in
// force, or null (1) after the message.
kr_nf_port_policy_t *dump_entry(uint32_t ltl, const char *fn, const char *head)
{
    const uint32_t table_id = kr_nf_get_lookup_table_id();
    if (table_id >= KR_NF_TABLES) {
        NFFLOWAPI_ERR("NFFLOWAPI_INTERNAL_ERR %s: Invalid table_id %d\n", fn, (int)table_id);
        return nullptr;
    }
    // 'head' is a format and must take two ints, the table id and then the LTL. It is printed
    // before the LTL is checked, so a bad LTL still leaves its heading in the ring.
    DUMP(head, (int)table_id, (int)ltl);
    kr_nf_port_policy_t *pe = ltl < KR_NF_LTLS ? kr_nf_policy_entry(table_id, ltl) : nullptr;
    if (pe == nullptr) NFFLOWAPI_ERR("NFFLOWAPI_INTERNAL_ERR %s: Could not get policy for LTL %d.\n", fn, (int)ltl);
    return pe;
}

void dump_cache_flows(kr_nf_mont_t *m)
{
    if (m == nullptr) {
        DUMP("Monitor does not exist\n");
        return;
    }
    if (m->cache == nullptr) {
        DUMP("Cache does not exist\n");
        return;
    }
    if (xty_cache_is_being_deleted(m->cache)) {
        DUMP("Cache is being deleted\n");
        return;
    }
    dump_cache_config(m->cache);
    DUMP("\n");
    show_ctx_t s{m->cache->fd, (uint32_t)m->cache->total_entry_size};
    // The walk gets the address of the monitor's cache pointer, not the pointer itself, so the
    // monitor must stay in place while it runs.
    xty_cache_walk(&m->cache, &s, show_flow_cb);
}

// Every direction and traffic type of a port's entry, 'each' on each monitor.
template <typename Each>
void dump_port_monitors(uint32_t ltl, const kr_nf_port_policy_t *pe, Each each)
{
    for (uint32_t d = 0; d < KR_NF_DIRECTIONS; d++) {
        // Type 0 is the one named "Invalid", so the loop starts at 1.
        for (uint32_t t = 1; t < KR_NF_TRAFFIC_TYPES; t++) {
            const uint32_t n = pe->count[d][t];
            DUMP("Port %d has %d monitors for dir %s traffic %s\n", (int)ltl, (int)n, dir_name(d), traffic_name(t));
            // cfg points to an array of n configs. A count without an array prints its line above
            // and visits nothing.
            for (uint32_t k = 0; k < n && pe->cfg[d][t] != nullptr; k++) each(pe->cfg[d][t][k].monitor);
        }
    }
}

}  // namespace

// Takes the same path as kr_nf_dump_cache, with a visitor that prints a monitor's settings instead
// of its flows. It returns 1 if there is no entry; a missing monitor is a line in the dump, not an
// error.
uint32_t kr_nf_dump_nf_policy(uint32_t ltl)
{
    kr_nf_port_policy_t *pe = dump_entry(ltl, __func__, "Printing config for table_id %d LTL %d \n");
    if (pe == nullptr) return 1;
    dump_port_monitors(ltl, pe, dump_monitor);
    return 0;
}

uint32_t kr_nf_dump_cache(uint32_t ltl)
{
    kr_nf_port_policy_t *pe = dump_entry(ltl, __func__, "Printing config for table_id %d LTL %d\n");
    if (pe == nullptr) return 1;
    dump_port_monitors(ltl, pe, dump_cache_flows);
    return 0;
}

uint32_t kr_nf_dump_pak_store(uint32_t key)
{
    DUMP("XTY Packet Storage:\n");
    pak_info_t *info = nullptr;
    // A key without a store is an answer and not an error, so 0 comes back either way.
    if (kr_nf_pak_store_list_lookup(key, &info) != 0 || info == nullptr) {
        DUMP("  System is not in use\n");
        return 0;
    }
    DUMP("  Pak Store:        %p\n", (void *)info);
    DUMP("  Pak ID:           %d\n", (int)info->current);
    DUMP("  #Clients:         %d\n", (int)info->clients);
    // A slot's store is null until the ring first reaches it. Its ref is null until then too, and
    // again after kr_nf_pak_store_clear, while the store stays set.
    for (uint32_t i = 0; i < KR_NF_PAK_SLOTS; i++) {
        DUMP("  ID:               %d\n", (int)info->slots[i].id);
        DUMP("  Pak Store:        %p\n", (void *)info->slots[i].store);
        DUMP("  Pak Ref:          %p\n", (void *)info->slots[i].ref);
        DUMP("\n");
    }
    for (const kr_list_element_t *e = info->client_list.head; e != nullptr; e = e->next)
        kr_nf_dump_pak_client(static_cast<const pak_client_t *>(e->data));
    return 0;
}
