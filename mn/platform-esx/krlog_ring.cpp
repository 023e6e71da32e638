// The kernel log ring: every log line of the module, and the agent's lines
// forwarded to it, in one ring in time order; its control and read operations;
// the rate-limited echo of its lines to the host log.
#include "krlog_ring.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "kr_platform.h"

kr_klog_t kr_log = {KR_KLOG_HEAD_MARKER, 0, {1, 1}, {}, KR_KLOG_TAIL_MARKER, nullptr};

KR_DP_EXPORT uint32_t log_ts_sec = 0;
uint32_t log_ts_usec = 0;
KR_DP_EXPORT uint32_t log_count_in_interval = 0;
vmk_LogComponent dravik_log_handle = VMK_INVALID_LOG_HANDLE;

static constexpr auto relaxed = std::memory_order_relaxed;

// The flag is read by writers on every processor while load and unload set it.
static uint32_t initialised(void) { return __atomic_load_n(&kr_log.initialised, __ATOMIC_ACQUIRE); }
static void set_initialised(uint32_t v) { __atomic_store_n(&kr_log.initialised, v, __ATOMIC_RELEASE); }

static_assert(KR_KLOG_SLOTS == 27594);
static_assert(sizeof(kr_log_entry_t) == KR_LOG_ENTRY_SIZE && offsetof(kr_log_entry_t, cpu) == 8 &&
                  offsetof(kr_log_entry_t, level) == 10 && offsetof(kr_log_entry_t, module) == 12 &&
                  offsetof(kr_log_entry_t, text) == 16,
              "an entry lies in its slot in this layout");

// Ring storage and its size as the platform-module start handed them over.
static uint32_t kr_log_storage_size;

// Serialises the writers' claim of a slot (a few loads and stores); the entry
// itself is filled after it, in the slot the writer owns.
static std::atomic_flag kr_log_claim = ATOMIC_FLAG_INIT;

static void put_le64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}

static uint64_t get_le64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v |= (uint64_t)p[i] << (8 * i);
    return v;
}

uint8_t *kr_log_ring_claim_slot(kr_cbuf_t *r)
{
    // Sequentially consistent: a ring being rebuilt is stopped before its
    // steering function waits for the writers inside (the capture log).
    if (r->running.load(std::memory_order_seq_cst) == 0) {
        r->suspended_drops.fetch_add(1, relaxed);
        return nullptr;
    }
    uint32_t p = r->write_index.load(relaxed);
    uint64_t written = r->write_count.load(relaxed) + 1;
    r->write_count.store(written, relaxed);
    if (p + 1 >= r->total_elements) {
        r->write_index.store(0, relaxed);
        r->wrap_base.store(written, relaxed);
    } else {
        r->write_index.store(p + 1, relaxed);
    }
    if (p >= r->total_elements) {
        r->overflows.fetch_add(1, relaxed);
        return nullptr;
    }
    uint8_t *slot = r->buffer + (size_t)p * r->entry_size;
    memset(slot, 0, KR_CBUF_SLOT_HEADER_SIZE);
    if (written >= r->stop_at.load(relaxed)) r->running.store(0, relaxed);
    return slot + KR_CBUF_SLOT_HEADER_SIZE;
}

// Takes the next slot for one entry, the claim serialised by the ring's flag.
static kr_log_entry_t *claim_slot(void)
{
    while (kr_log_claim.test_and_set(std::memory_order_acquire)) {
    }
    uint8_t *entry = kr_log_ring_claim_slot(&kr_log.ring);
    kr_log_claim.clear(std::memory_order_release);
    return reinterpret_cast<kr_log_entry_t *>(entry);
}

kr_log_entry_t *kr_log_vprint(uint32_t module, uint32_t level, const char *fmt, va_list ap)
{
    if (initialised() == 0) return nullptr;
    kr_log_entry_t *e = claim_slot();
    if (e == nullptr) return nullptr;
    kr_platform_current_time(&e->sec, &e->usec);
    e->cpu = (uint16_t)kr_platform_current_cpu();
    e->level = (uint16_t)level;
    e->module = module;
    vmk_Vsnprintf(e->text, sizeof e->text, fmt, ap);
    return e;
}

KR_DP_EXPORT kr_log_entry_t *kr_log_print(uint32_t module, uint32_t level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    kr_log_entry_t *e = kr_log_vprint(module, level, fmt, ap);
    va_end(ap);
    return e;
}

int kr_add_log_entry(uint32_t, uint8_t *entry)
{
    if (entry == nullptr || initialised() == 0) return -1;
    kr_log_entry_t copy;
    kr_log_entry_decode(entry, &copy);
    copy.module = KR_LOG_MOD_AGENT;
    copy.text[KR_LOG_TEXT_SIZE - 1] = '\0';
    kr_log_entry_t *e = claim_slot();
    if (e == nullptr) return -1;
    *e = copy;
    return 0;
}

// ---- Life and control ---------------------------------------------------------------

// The ring's own lines: module 0, level 0, never echoed.
#define KR_LOG_CONTROL(...) kr_log_print(KR_LOG_MOD_CONTROL, 0, __VA_ARGS__)

void kr_log_set_buffer_ptr(void *buffer, uint32_t size)
{
    auto *b = static_cast<uint8_t *>(buffer);
    if (b == nullptr) {
        kr_log.storage = nullptr;
        kr_log_storage_size = 0;
        return;
    }
    put_le64(b, KR_KLOG_BUF_HEAD_MARKER);
    put_le64(b + 8 + (size_t)size, KR_KLOG_BUF_TAIL_MARKER);
    kr_log.storage = b + 8;
    kr_log_storage_size = size;
}

int kr_log_init(void)
{
    if (initialised() != 0) return 0;
    if (kr_log.storage == nullptr || kr_log_storage_size < KR_KLOG_RING_SIZE ||
        kr_cbuf_create(&kr_log.ring, "log", 0, KR_LOG_ENTRY_SIZE, kr_log.storage, KR_KLOG_RING_SIZE) != 0) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "%s: Failed to initialize log.\n\n", "kr_log_init");
        return -1;
    }
    set_initialised(1);
    kr_cbuf_start(&kr_log.ring, 0);
    KR_LOG_CONTROL("Initialized log\n");
    return 0;
}

int kr_log_exit(int)
{
    set_initialised(0);
    return 0;
}

void kr_log_start(uint32_t count)
{
    uint32_t n = count + 1;   // count all ones wraps to 0: no stop
    if (count == 0 || n == 0) {
        kr_cbuf_start(&kr_log.ring, 0);
        KR_LOG_CONTROL("Started log\n");
        return;
    }
    kr_cbuf_start(&kr_log.ring, n);
    KR_LOG_CONTROL("Started log - will stop after next %d entries\n", (int)n);
}

int kr_log_stop_after(uint32_t count)
{
    KR_LOG_CONTROL("Marker - log will stop after next %d entries\n", (int)count);
    return kr_cbuf_stop_after(&kr_log.ring, count) == 1 ? 1 : 0;
}

int kr_log_suspend(void)
{
    KR_LOG_CONTROL("Suspending log\n");
    return kr_log_suspend_noprint();
}

void kr_log_resume(void)
{
    kr_log_resume_noprint();
    KR_LOG_CONTROL("Resumed log\n");
}

int kr_log_suspend_noprint(void) { return kr_log.ring.running.exchange(0, relaxed) != 0 ? 1 : 0; }

void kr_log_resume_noprint(void) { kr_log.ring.running.store(1, relaxed); }

void kr_log_clear(void) { kr_cbuf_clear(&kr_log.ring); }

void kr_log_dump(void) {}

// ---- Host-log echo ---------------------------------------------------------------------

// The window rule: a second more than one past the window's start opens a new
// window; within a window the count before this line must be 24 or less.
static bool echo_admitted(void)
{
    std::atomic_ref<uint32_t> start(log_ts_sec);
    std::atomic_ref<uint32_t> count(log_count_in_interval);
    uint32_t sec = 0, usec = 0;
    kr_platform_current_time(&sec, &usec);
    if (sec > start.load(relaxed) + 1) {
        start.store(sec, relaxed);
        std::atomic_ref<uint32_t>(log_ts_usec).store(usec, relaxed);
        count.store(0, relaxed);
        return true;
    }
    return count.fetch_add(1, relaxed) <= 24;
}

void kr_log_echo_v(uint32_t level, const char *fmt, va_list ap)
{
    if ((level & KR_LVL_DEBUG) != 0 || !echo_admitted()) return;
    char text[1024];
    vmk_Vsnprintf(text, sizeof text, fmt, ap);
    if (dravik_log_handle != VMK_INVALID_LOG_HANDLE)
        vmk_LogMessage(dravik_log_handle, VMK_LOG_URGENCY_NORMAL, "%s\n", text);
    else
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "%s\n", text);
}

// ---- Read operations ---------------------------------------------------------------------

int kr_get_log_info(uint32_t, uint8_t *record)
{
    if (record == nullptr) return 2;
    const kr_cbuf_t *r = &kr_log.ring;
    kr_log_info_t info;
    info.total_elements = r->total_elements;
    info.running = r->running.load(relaxed);
    info.write_count = r->write_count.load(relaxed);
    info.wrap_base = r->wrap_base.load(relaxed);
    info.overflows = r->overflows.load(relaxed);
    info.suspended_drops = r->suspended_drops.load(relaxed);
    info.stop_at = r->stop_at.load(relaxed);
    kr_log_info_encode(&info, record);
    return 0;
}

int kr_get_log_entries(uint32_t, void *, uint32_t *) { return 2; }

int kr_get_log_entry(uint32_t, uint8_t *record)
{
    if (record == nullptr) return 2;
    if (initialised() == 0) return 4;   // the buffer may be gone
    kr_log_entry_rec_t rec;
    kr_log_entry_rec_decode(record, &rec);
    uint64_t cursor = rec.cursor;
    const uint8_t *slot = kr_cbuf_get_next_entry_ptr(&kr_log.ring, &cursor);
    if (slot == nullptr) return 4;
    kr_log_entry_t e;
    kr_log_entry_decode(slot + KR_CBUF_SLOT_HEADER_SIZE, &e);
    rec.sec = e.sec;
    rec.usec = e.usec;
    rec.cursor = cursor;
    rec.module = e.module;
    rec.level = e.level;
    rec.cpu = e.cpu;
    memcpy(rec.text, e.text, sizeof rec.text);
    rec.text[KR_LOG_TEXT_SIZE - 1] = '\0';
    kr_log_entry_rec_encode(&rec, record);
    return 0;
}

int kr_set_log(uint32_t command, uint8_t *arg)
{
    uint64_t count = arg != nullptr ? get_le64(arg) : 0;
    switch (command) {
    case 1:
        kr_log_start(count != 0 ? (uint32_t)count : 0);
        return 0;
    case 2: {
        int r = count == 0 ? kr_log_suspend() : kr_log_stop_after((uint32_t)count);
        if (arg != nullptr) put_le64(arg, (uint64_t)(int64_t)r);
        return 0;
    }
    case 3:
        kr_log_resume();
        return 0;
    case 4:
        kr_log_clear();
        return 0;
    case 5:
        kr_log_suspend_noprint();
        return 0;
    case 6:
        kr_log_resume_noprint();
        return 0;
    default:
        return 2;
    }
}
