// The ager: operation 195's pass over a table's normal caches, each
// processor's walk of its in-use list by the over-limit, active and inactive
// rules, the emergency age, immediate records, the flush before deletion,
// and the ager callback that copies records into an export context.
#include "krnf_ager.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "krcard.h"
#include "krlog.h"
#include "krnf_config.h"
#include "krsched.h"

#define NFCACHE_ERR(...) KR_LOG(kr_debug_print_krnetflow_cache, KR_LVL_LOG, __VA_ARGS__)
#define NFCONFIG_ERR(...) KR_LOG(kr_debug_print_krnetflow_config, KR_LVL_LOG, __VA_ARGS__)
#define NFCONFIG_TRACE(...) KR_LOG(kr_debug_print_krnetflow_config, KR_LVL_DEBUG, __VA_ARGS__)

xty_export_ctx_t kr_nf_export;

namespace {

constexpr uint32_t kStatAgerPolls = 9;
constexpr uint32_t kStatAgerPollsFail = 20;
constexpr uint32_t kStatNoAgerOffset = 95;
constexpr uint32_t kStatNormalAgerFail = 96;
constexpr uint32_t kStatusInvArg = XTY_STATUS_INV_ARG;
// A notification's records follow the buffer header and one section header.
constexpr uint32_t kNotifyRoom = KR_DP_NOTIFY_MAX_LEN - XTY_EXPORT_HDR_SIZE;

void count_stat(uint32_t k) { kr_count_add(kr_nf_session_stats.counter[k], 1); }

uint32_t now_ms()
{
    uint8_t b[4] = {};
    kr_get_dov_uptime(0, b);
    return kr_get_le32(b);
}

uint32_t entry_time(const xty_cache_entry_t *e, uint32_t offset)
{
    return kr_get_be32(reinterpret_cast<const uint8_t *>(e) + offset);
}

// ---- Export contexts ------------------------------------------------------------------------------

uint32_t ctx_records(const xty_export_ctx_t *ctx) { return kr_get_le32(ctx->section + KR_NF_SECT_COUNT); }

// An empty buffer of one section for records of 'size' bytes.
void ctx_reset(xty_export_ctx_t *ctx, uint32_t size)
{
    ctx->space_left = ctx->total;
    kr_put_le32(ctx->buffer + KR_NF_AGED_TABLE_ID, 0);
    kr_put_le32(ctx->buffer + KR_NF_AGED_SECTIONS, 0);
    ctx->section = ctx->buffer + KR_NF_AGED_FIRST;
    kr_put_le32(ctx->section + KR_NF_SECT_MONITOR_ID, 0);
    kr_put_le32(ctx->section + KR_NF_SECT_COUNT, 0);
    kr_put_le32(ctx->section + KR_NF_SECT_SIZE, size);
    ctx->write_pos = ctx->buffer + XTY_EXPORT_HDR_SIZE;
}

// The table whose monitor list holds the cache's monitor. A monitor never
// moves between tables and leaves its list only after its cache is gone, so
// the link is steady while the cache exports.
uint32_t owning_table(const xty_cache_t *cache)
{
    const auto *m = static_cast<const kr_nf_mont_t *>(cache->ager_context);
    const kr_list_t *list = m != nullptr ? m->link.list : nullptr;
    for (uint32_t t = 0; t < KR_NF_TABLES; t++)
        if (list == &kr_nf_monitor_list[t]) return t;
    return 0;
}

// Records a full device 0 refused: counted where the agent's statistics and
// the cache's dump show them. The line goes out at most once a second, with
// what was lost since the last one: a flood must not fill the log ring.
constexpr uint32_t kLostLogMs = 1000;
std::atomic<uint64_t> g_lost_unlogged{0};
std::atomic<uint32_t> g_lost_logged_at{0};
std::atomic<bool> g_lost_logged{false};

void count_lost(xty_cache_t *cache, uint32_t n)
{
    kr_count_add(kr_nf_session_stats.counter[KR_NF_STAT_LOST_FLOWS], n);
    kr_count_add(cache->records_lost, n);
    g_lost_unlogged.fetch_add(n, std::memory_order_relaxed);
    const uint32_t now = now_ms();
    uint32_t last = g_lost_logged_at.load(std::memory_order_relaxed);
    if (g_lost_logged.load(std::memory_order_relaxed) && now - last < kLostLogMs) return;
    if (!g_lost_logged_at.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
    g_lost_logged.store(true, std::memory_order_relaxed);
    const uint64_t lost = g_lost_unlogged.exchange(0, std::memory_order_relaxed);
    if (lost != 0)
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: %llu aged records not sent", "xty_cache_emergency_age",
                    (unsigned long long)lost);
}

// Sends an emergency buffer's records as one notification 5 and empties it.
// The buffer holds one monitor's records, so it names that monitor's table:
// the agent finds the monitor by id within the table the payload names.
void notify_send(xty_cache_t *cache, xty_export_ctx_t *ctx)
{
    const uint32_t n = ctx_records(ctx);
    if (n == 0) return;
    const uint32_t size = (uint32_t)cache->total_entry_size;
    kr_put_le32(ctx->buffer + KR_NF_AGED_TABLE_ID, owning_table(cache));
    kr_put_le32(ctx->buffer + KR_NF_AGED_SECTIONS, 1);
    if (kr_dp_send_notify(KR_DP_NOTIFY_NF_AGED, ctx->buffer, XTY_EXPORT_HDR_SIZE + n * size) != 0)
        count_lost(cache, n);
    ctx_reset(ctx, size);
}

// Records of 'size' bytes one notification holds: at least 1, so that a
// record too long for any notification is refused by the send, not by a
// loop that never sends.
uint32_t notify_capacity(const xty_export_ctx_t *ctx, uint32_t size)
{
    const uint32_t room = std::min(ctx->total, kNotifyRoom);
    return std::max<uint32_t>(room / size, 1);
}

// ---- Retiring entries -------------------------------------------------------------------------------

// Takes 'cur' (after 'pred' on the in-use list) out of the hash with its
// export and onto the free list, and advances: the removal's result. A held
// entry (21) stays, and the walk moves past it.
uint32_t retire(xty_cache_t *cache, xty_cpu_cache_t *cpu, xty_cache_entry_t *&cur, xty_cache_entry_t *&pred)
{
    const uint32_t rc = xty_cache_remove_cache_entry(cache, cpu, cur);
    if (rc == XTY_STATUS_LOCKED) {
        pred = cur;
        cur = cur->list_link;
        return rc;
    }
    xty_cache_entry_t *next = cur->list_link;
    pred->list_link = next;
    cpu->unlinks++;
    if (cpu->inuse_tail == cur) cpu->inuse_tail = pred;
    cur->list_link = nullptr;
    xty_cache_add_to_free_list_of_cpu(cache, cpu, cur);
    cur = next;
    return rc;
}

// An entry already out of the hash goes to the free list; the walk goes on.
void tidyup(xty_cache_t *cache, xty_cpu_cache_t *cpu, xty_cache_entry_t *&cur, xty_cache_entry_t *&pred)
{
    retire(cache, cpu, cur, pred);
}

bool in_hash(const xty_cache_entry_t *e) { return (e->flags & XTY_ENTRY_IN_HASH) != 0; }

void save_resume(xty_cpu_cache_t *cpu, xty_cache_entry_t *cur, xty_cache_entry_t *pred)
{
    xty_cache_lock_user_entry(cur);
    xty_cache_lock_user_entry(pred);
    cpu->resume_entry = cur;
    cpu->resume_pred = pred;
}

void drop_resume(xty_cpu_cache_t *cpu)
{
    xty_cache_unlock_user_entry(cpu->resume_entry);
    xty_cache_unlock_user_entry(cpu->resume_pred);
    cpu->resume_entry = nullptr;
    cpu->resume_pred = nullptr;
}

// Whether the entry's time at 'offset' is at least 'limit' ms before now. A
// definition without that time field never makes an entry due by it.
bool due(const xty_cache_entry_t *e, uint32_t offset, uint32_t now, uint64_t limit)
{
    return offset != 0 && (uint64_t)(now - entry_time(e, offset)) >= limit;
}

}  // namespace

// ---- The ager callback -----------------------------------------------------------------------------------

void xty_mon_sw_ager_callback_standard(void *context, xty_cpu_cache_t *cpu, xty_cache_entry_t *entry)
{
    auto *monitor = static_cast<kr_nf_mont_t *>(context);
    if (monitor == nullptr || cpu == nullptr || entry == nullptr || monitor->cache == nullptr) return;
    xty_cache_t *cache = monitor->cache;
    const uint32_t size = (uint32_t)cache->total_entry_size;
    xty_export_ctx_t *ctx = cpu->export_ctx;
    const bool alone = ctx == nullptr;
    if (alone) {
        // A single removal outside a pass or batch: a notification of its own.
        ctx = cpu->emergency_export;
        if (ctx == nullptr) return;
        ctx_reset(ctx, size);
    }
    if (ctx->notify && (ctx_records(ctx) >= notify_capacity(ctx, size) || ctx->space_left < size)) notify_send(cache, ctx);
    // The pass's quota keeps its records inside the agent's buffer; a record
    // that would pass its end is dropped, never written.
    if (ctx->space_left < size) {
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s: no room for a %d-byte record of '%s'", __func__, (int)size, monitor->name);
        return;
    }
    kr_put_le32(ctx->section + KR_NF_SECT_MONITOR_ID, monitor->monitor_id);
    kr_put_le32(ctx->section + KR_NF_SECT_COUNT, ctx_records(ctx) + 1);
    memcpy(ctx->write_pos, entry, size);
    ctx->write_pos += size;
    ctx->space_left -= size;
    if (alone) notify_send(cache, ctx);
}

void xty_cache_export_begin(xty_cache_t *cache, xty_cpu_cache_t *cpu)
{
    if (cache == nullptr || cpu == nullptr || cpu->emergency_export == nullptr) return;
    ctx_reset(cpu->emergency_export, (uint32_t)cache->total_entry_size);
    cpu->export_ctx = cpu->emergency_export;
}

void xty_cache_export_end(xty_cache_t *cache, xty_cpu_cache_t *cpu)
{
    if (cache == nullptr || cpu == nullptr || cpu->export_ctx == nullptr) return;
    if (cpu->export_ctx == cpu->emergency_export) notify_send(cache, cpu->export_ctx);
    cpu->export_ctx = nullptr;
}

// ---- One processor ---------------------------------------------------------------------------------------

uint32_t xty_cpu_cache_ager_inline(xty_cache_t *cache, xty_cpu_cache_t *cpu, uint32_t *quota)
{
    if (cache == nullptr || cpu == nullptr || quota == nullptr) return XTY_STATUS_INV_ARG;
    if (cache->create_time_offset == 0 && cache->update_time_offset == 0) {
        count_stat(kStatNoAgerOffset);
        return XTY_STATUS_SUCCESS;
    }
    xty_cache_entry_t *cur, *pred;
    if (cpu->resume_entry != nullptr) {
        cur = cpu->resume_entry;
        pred = cpu->resume_pred;
        drop_resume(cpu);
    } else {
        pred = &cpu->anchor;
        cur = pred->list_link;
    }
    const bool drain = cache->delayed_delete != 0;

    // Over limit: free entries up to the mark, oldest first.
    while (cur != nullptr && cpu->free_flows < cache->free_flows_mark) {
        if (*quota == 0) {
            save_resume(cpu, cur, pred);
            return XTY_STATUS_SUCCESS;
        }
        (*quota)--;
        if (retire(cache, cpu, cur, pred) == XTY_STATUS_SUCCESS) kr_count_add(cache->aged[XTY_AGED_OVER_LIMIT], 1);
    }

    // Active timeout: the list is in insertion order, so the first young
    // entry still in a hash ends this phase.
    uint32_t now = now_ms();
    uint64_t limit = (uint64_t)cache->active_timeout * 1000;
    while (cur != nullptr) {
        if (*quota == 0) {
            save_resume(cpu, cur, pred);
            return XTY_STATUS_SUCCESS;
        }
        if (!drain && !due(cur, cache->create_time_offset, now, limit)) {
            if (in_hash(cur)) break;
            tidyup(cache, cpu, cur, pred);
            continue;
        }
        (*quota)--;
        if (retire(cache, cpu, cur, pred) == XTY_STATUS_SUCCESS) kr_count_add(cache->aged[XTY_AGED_ACTIVE], 1);
    }

    // Inactive timeout: the rest of the list.
    now = now_ms();
    limit = (uint64_t)cache->inactive_timeout * 1000;
    while (cur != nullptr) {
        if (*quota == 0) {
            // A young first packet: the next pass may as well start at the head.
            if (!drain && !due(cur, cache->create_time_offset, now, limit)) return XTY_STATUS_SUCCESS;
            save_resume(cpu, cur, pred);
            return XTY_STATUS_SUCCESS;
        }
        if (!drain && !due(cur, cache->update_time_offset, now, limit)) {
            if (in_hash(cur)) {
                pred = cur;
                cur = cur->list_link;
            } else {
                tidyup(cache, cpu, cur, pred);
            }
            continue;
        }
        (*quota)--;
        if (retire(cache, cpu, cur, pred) == XTY_STATUS_SUCCESS) kr_count_add(cache->aged[XTY_AGED_INACTIVE], 1);
    }
    return XTY_STATUS_SUCCESS;
}

// ---- One cache, one table ---------------------------------------------------------------------------------

uint32_t xty_cache_ager(xty_cache_t *cache, uint32_t quota)
{
    if (cache == nullptr) return XTY_STATUS_INV_ARG;
    if (xty_cache_is_being_deleted(cache)) return XTY_STATUS_BEING_DELETED;
    if (cache->cache_type == XTY_CACHE_TYPE_IMMEDIATE) return XTY_STATUS_SUCCESS;
    if (cache->cache_type == XTY_CACHE_TYPE_PERMANENT || cache->cache_type == XTY_CACHE_TYPE_WORKSPACE)
        return XTY_STATUS_PERMANENT;
    kr_count_add(cache->ager_polls, 1);
    uint32_t rc = XTY_STATUS_SUCCESS;
    for (uint32_t i = 0; i < cache->processors; i++) {
        xty_cpu_cache_t *cpu = &cache->cpu_caches[i];
        xty_cache_lock_cpu_cache(cpu);
        cpu->export_ctx = &kr_nf_export;
        rc = xty_cpu_cache_ager_inline(cache, cpu, &quota);
        // The agent's buffer is the target of this pass only.
        cpu->export_ctx = nullptr;
        xty_cache_unlock_cpu_cache(cpu);
        if (rc != XTY_STATUS_SUCCESS) count_stat(kStatNormalAgerFail);
    }
    return rc;
}

void xty_cache_run_ager_all(uint32_t table_id)
{
    if (table_id >= KR_NF_TABLES) {
        NFCACHE_ERR("NFCACHE_INV_ARGS %s: Invalid table id %d", __func__, (int)table_id);
        return;
    }
    xty_export_ctx_t &ex = kr_nf_export;
    ex.section = ex.buffer + KR_NF_AGED_FIRST;
    kr_list_t *list = &kr_nf_monitor_list[table_id];
    uint32_t remaining = list->count;
    for (kr_list_element_t *el = list->head; el != nullptr; remaining--) {
        kr_list_element_t *next = el->next;
        auto *m = static_cast<kr_nf_mont_t *>(el->data);
        el = next;
        xty_cache_t *cache = m->cache;
        if (cache == nullptr || remaining == 0) continue;
        const uint32_t size = (uint32_t)cache->total_entry_size;
        // The header goes in only where it and a record fit: a share too
        // small for both writes nothing.
        const uint32_t share = ex.space_left / remaining;
        const uint32_t quota = share < KR_NF_SECT_HDR_SIZE ? 0 : (share - KR_NF_SECT_HDR_SIZE) / size;
        const bool room = ex.space_left >= KR_NF_SECT_HDR_SIZE;
        if (room) {
            kr_put_le32(ex.section + KR_NF_SECT_MONITOR_ID, m->monitor_id);
            kr_put_le32(ex.section + KR_NF_SECT_COUNT, 0);
            kr_put_le32(ex.section + KR_NF_SECT_SIZE, size);
            ex.write_pos = ex.section + KR_NF_SECT_HDR_SIZE;
            // The callback's room is what the quota gave.
            const uint32_t keep = ex.space_left;
            ex.space_left = quota * size;
            cache->delayed_delete = m->delayed_delete;
            xty_cache_ager(cache, quota);
            const uint32_t used = quota * size - ex.space_left;
            ex.space_left = keep - used;
            if (ctx_records(&ex) != 0) {
                ex.space_left -= KR_NF_SECT_HDR_SIZE;
                kr_put_le32(ex.buffer + KR_NF_AGED_SECTIONS, kr_get_le32(ex.buffer + KR_NF_AGED_SECTIONS) + 1);
                ex.section = ex.write_pos;
            }
        }
        if (m->delayed_delete && xty_cache_is_empty(cache) && m->applied_cfgs.count == 0) {
            NFCONFIG_TRACE("Delayed Delete complete. Send notification\n");
            m->delayed_delete = 0;
            cache->delayed_delete = 0;
            uint8_t note[KR_NF_MON_DELETED_SIZE];
            kr_put_le32(note, m->monitor_id);
            kr_put_le32(note + 4, table_id);
            if (kr_dp_send_notify(KR_DP_NOTIFY_NF_MON_DELETED, note, sizeof note) != 0)
                NFCONFIG_ERR("NFCONFIG_INTERNAL_ERR %s: notification of monitor %d's delete not sent", __func__,
                             (int)m->monitor_id);
            NFCONFIG_TRACE("Now cleanup monitor\n");
            kr_nf_monitor_cleanup(m);
            kr_nf_monitor_delete(table_id, &m);
        }
    }
}

uint32_t kr_nf_cache_age(uint32_t table_id, void *buf, uint32_t *size)
{
    count_stat(kStatAgerPolls);
    if (table_id >= KR_NF_TABLES) {
        NFCONFIG_ERR("NFCONFIG_INV_ARGS %s: Invalide table_id %d", __func__, (int)table_id);
        kr_nf_count_failure(kStatAgerPollsFail, kStatusInvArg);
        return 1;
    }
    // A buffer shorter than its own header cannot carry the section count.
    if (buf == nullptr || size == nullptr || *size < KR_NF_AGED_FIRST) {
        NFCONFIG_ERR("NFCONFIG_INV_ARGS %s: Invalid args", __func__);
        kr_nf_count_failure(kStatAgerPollsFail, kStatusInvArg);
        return 1;
    }
    if (*size != KR_NF_AGED_CACHE_SIZE) {
        kr_assert_bad("*size == KR_NF_AGED_CACHE_SIZE", __FILE__, __LINE__);
        NFCONFIG_ERR("NFCONFIG_INTERNAL_MSG %s: %d size expected, %d size received", __func__,
                     (int)KR_NF_AGED_CACHE_SIZE, (int)*size);
    }
    auto *b = static_cast<uint8_t *>(buf);
    kr_put_le32(b + KR_NF_AGED_SECTIONS, 0);
    kr_nf_export = {};
    kr_nf_export.total = *size;
    kr_nf_export.buffer = b;
    kr_nf_export.space_left = *size - KR_NF_AGED_FIRST;
    xty_cache_run_ager_all(table_id);
    // The call's buffer goes back to the agent and is freed.
    kr_nf_export = {};
    return 0;
}

// ---- Emergency, immediate and single exports -------------------------------------------------------------

uint32_t xty_cache_emergency_age(xty_cache_t *cache)
{
    xty_cpu_cache_t *cpu = xty_cache_current_cpu(cache);
    if (cpu == nullptr) return XTY_STATUS_FAILURE;
    if (cpu->anchor.list_link == nullptr) return XTY_STATUS_NO_FREE_FLOWS;
    xty_export_ctx_t *ctx = cpu->emergency_export;
    const uint32_t n = cache->flows_per_emergency_age;
    if (ctx == nullptr || n == 0) return XTY_STATUS_FAILURE;
    xty_cache_export_begin(cache, cpu);
    uint32_t freed = 0;
    xty_cache_entry_t *pred = &cpu->anchor, *cur = pred->list_link;
    while (cur != nullptr && freed < n) {
        const uint32_t rc = retire(cache, cpu, cur, pred);
        if (rc == XTY_STATUS_LOCKED) continue;
        freed++;
        if (rc == XTY_STATUS_SUCCESS) kr_count_add(cache->aged[XTY_AGED_EMERGENCY], 1);
    }
    xty_cache_export_end(cache, cpu);
    return freed != 0 ? XTY_STATUS_SUCCESS : XTY_STATUS_FAILURE;
}

uint32_t xty_cache_age_immediate_entry(xty_cache_t *cache, xty_cache_entry_t *entry)
{
    if (cache == nullptr || entry == nullptr) return XTY_STATUS_INV_ARG;
    if (cache->cache_type != XTY_CACHE_TYPE_IMMEDIATE) return XTY_STATUS_SUCCESS;
    if (entry->user_holds != 0 || entry->walker_holds != 0) return XTY_STATUS_LOCKED;
    xty_cpu_cache_t *cpu = xty_cache_current_cpu(cache);
    if (cpu == nullptr) return XTY_STATUS_INV_ARG;
    kr_count_add(cache->aged[XTY_AGED_IMMEDIATE], 1);
    xty_cache_call_ager_callback(cache, cpu, entry);
    xty_cache_add_to_free_list_of_cpu(cache, cpu, entry);
    return XTY_STATUS_SUCCESS;
}

uint32_t xty_cache_age_entry(xty_cache_t *cache, xty_cache_entry_t *entry)
{
    if (cache == nullptr || entry == nullptr) return XTY_STATUS_INV_ARG;
    xty_cpu_cache_t *cpu = xty_cache_current_cpu(cache);
    if (cpu == nullptr || entry->user_holds != 0 || entry->walker_holds != 0) return XTY_STATUS_SUCCESS;
    kr_count_add(cache->aged[cache->cache_type == XTY_CACHE_TYPE_IMMEDIATE ? XTY_AGED_IMMEDIATE : XTY_AGED_REMOVED], 1);
    xty_cache_call_ager_callback(cache, cpu, entry);
    xty_cache_add_to_free_list_of_cpu(cache, cpu, entry);
    return XTY_STATUS_SUCCESS;
}

uint32_t xty_cache_age_all_entries(xty_cache_t *cache)
{
    if (cache == nullptr) return XTY_STATUS_INV_ARG;
    if (cache->entries_deleted) return XTY_STATUS_SUCCESS;
    cache->entries_deleted = 1;
    if (!xty_cache_is_being_deleted(cache)) {
        kr_assert_bad("cache->being_deleted", __FILE__, __LINE__);
        NFCACHE_ERR("NFCACHE_INTERNAL_ERR %s %d: KR_ASSERT FAILURE", __func__, __LINE__);
        return XTY_STATUS_SUCCESS;
    }
    uint32_t last = XTY_STATUS_SUCCESS;
    for (uint32_t i = 0; i < cache->processors; i++) {
        xty_cpu_cache_t *cpu = &cache->cpu_caches[i];
        xty_cache_lock_cpu_cache(cpu);
        drop_resume(cpu);
        xty_cache_export_begin(cache, cpu);
        xty_cache_entry_t *pred = &cpu->anchor, *cur = pred->list_link;
        while (cur != nullptr) {
            xty_cache_entry_t *was = cur, *was_pred = pred;
            uint32_t rc = retire(cache, cpu, cur, pred);
            if (rc == XTY_STATUS_LOCKED && was->walker_holds == 0) {
                // Only the ager's hold: it goes, and the entry is tried once more.
                was->user_holds = 0;
                cur = was;
                pred = was_pred;
                rc = retire(cache, cpu, cur, pred);
            }
            if (rc == XTY_STATUS_SUCCESS) kr_count_add(cache->aged[XTY_AGED_INACTIVE], 1);
            else if (rc != XTY_STATUS_NOT_HASHED) last = rc;
        }
        xty_cache_export_end(cache, cpu);
        xty_cache_unlock_cpu_cache(cpu);
    }
    return last;
}

uint32_t xty_cache_is_timer_ageable(uint32_t now, uint32_t timeout, uint32_t offset, const xty_cache_entry_t *entry)
{
    return entry != nullptr && now - entry_time(entry, offset) >= timeout ? 1 : 0;
}

uint32_t xty_cache_is_timer_older(uint32_t time, uint32_t offset, const xty_cache_entry_t *entry)
{
    return entry != nullptr && (int32_t)(entry_time(entry, offset) - time) < 0 ? 1 : 0;
}
