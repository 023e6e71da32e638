// The agent's and the tools' log statement, log entries and log ring.
//
// Locking: one mutex guards the ring object and the shared dpa_log_entry; it
// is never held across the forwarding call or a print.
#include "krlog.h"
#include "kr_bytes.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>

#include "kr_platform.h"
#ifndef KR_DATAPATH   // the data path has its own log ring; the record encoders are shared
#include "krdpa_indirect.h"

// Turns log statements into fixed-size entries, keeps them in a ring in this process, forwards
// them to the data path, and can print them to a stream instead or as well. A statement is
// formatted and put in the ring under log_lock, copied out in encoded form, and forwarded once the
// lock is released. Further functions start, stop and read the ring and list or set the levels of
// the log modules, exchanging little-endian records. A data path build keeps just the record
// encoders and size checks.
uint32_t kr_debug_print_krlog = KR_DEBUG_DEFAULT;
uint32_t kr_debug_log_file = 0;
// Takes precedence over the ring and the data path: when set, statements are only printed.
uint32_t kr_log_print_only = 0;
long kr_log_rewind_bytes = KR_LOG_REWIND_BYTES_DEFAULT;
// Called through a pointer, and without log_lock held, so the function behind it may log in turn.
kr_log_forward_fn_t kr_log_forward = kr_dpa_call_indirect1;

kr_log_t kr_log = {0xEF442AD8, 0x9007BB41, 0, 0x00010001, {}, 0xA62E9A31, 0x4A55F7F8, nullptr};
// Scratch entry of log_print_locked_v; whatever must outlast the lock has to be copied out of it.
kr_log_entry_t dpa_log_entry;

static std::mutex log_lock;
// Null stands for standard output, which output() then returns.
static std::atomic<FILE *> log_out{nullptr};
// Set while this thread forwards an entry: the call channel's own messages
// must not be forwarded again.
static thread_local bool forwarding = false;
#endif

static_assert(sizeof(kr_log_entry_t) == KR_LOG_ENTRY_SIZE);
// The terms follow the order of the encoded fields, so the text starts at 4 + 4 + 2 + 2 + 4 = 16,
// the offset used by kr_log_entry_encode.
static_assert(4 + 4 + 2 + 2 + 4 + KR_LOG_TEXT_SIZE == KR_LOG_ENTRY_SIZE);
static_assert(4 + 4 + 8 * 5 == KR_LOG_INFO_SIZE);
static_assert(4 + 4 + 8 + 4 + 2 + 2 + KR_LOG_TEXT_SIZE == KR_LOG_ENTRY_REC_SIZE);
static_assert(4 * 4 + KR_LOG_MODULE_NAME_SIZE == KR_LOG_MODULE_REC_SIZE);
#ifndef KR_DATAPATH
// Stops the build if a changed entry, slot header or block size alters the number of slots that
// fit.
static_assert(KR_LOG_BLOCK_SIZE / (KR_LOG_ENTRY_SIZE + KR_CBUF_SLOT_HEADER_SIZE) == 6898);
#endif

// Fields are written singly at fixed offsets, so the record does not depend on how the compiler
// lays out the struct. The decoder must use the same offsets.
void kr_log_entry_encode(const kr_log_entry_t *e, uint8_t out[KR_LOG_ENTRY_SIZE])
{
    kr_put_le32(out + 0, e->sec);
    kr_put_le32(out + 4, e->usec);
    kr_put_le16(out + 8, e->cpu);
    kr_put_le16(out + 10, e->level);
    kr_put_le32(out + 12, e->module);
    kr_put_text(out + 16, KR_LOG_TEXT_SIZE, e->text);
}

void kr_log_entry_decode(const uint8_t in[KR_LOG_ENTRY_SIZE], kr_log_entry_t *e)
{
    e->sec = kr_get_le32(in + 0);
    e->usec = kr_get_le32(in + 4);
    e->cpu = kr_get_le16(in + 8);
    e->level = kr_get_le16(in + 10);
    e->module = kr_get_le32(in + 12);
    kr_get_text(in + 16, KR_LOG_TEXT_SIZE, e->text);
}

void kr_log_info_encode(const kr_log_info_t *i, uint8_t out[KR_LOG_INFO_SIZE])
{
    kr_put_le32(out + 0, i->total_elements);
    kr_put_le32(out + 4, i->running);
    // Five 8-byte values start at offset 8, so each lies on a multiple of 8 and the last ends at
    // 48.
    kr_put_le64(out + 8, i->write_count);
    kr_put_le64(out + 16, i->wrap_base);
    kr_put_le64(out + 24, i->overflows);
    kr_put_le64(out + 32, i->suspended_drops);
    kr_put_le64(out + 40, i->stop_at);
}

void kr_log_info_decode(const uint8_t in[KR_LOG_INFO_SIZE], kr_log_info_t *i)
{
    i->total_elements = kr_get_le32(in + 0);
    i->running = kr_get_le32(in + 4);
    i->write_count = kr_get_le64(in + 8);
    i->wrap_base = kr_get_le64(in + 16);
    i->overflows = kr_get_le64(in + 24);
    i->suspended_drops = kr_get_le64(in + 32);
    i->stop_at = kr_get_le64(in + 40);
}

// Not the layout of the ring entry: the cursor comes in at offset 8, level precedes cpu, and the
// text starts at 24 instead of 16. One form cannot be decoded as the other.
void kr_log_entry_rec_encode(const kr_log_entry_rec_t *r, uint8_t out[KR_LOG_ENTRY_REC_SIZE])
{
    kr_put_le32(out + 0, r->sec);
    kr_put_le32(out + 4, r->usec);
    kr_put_le64(out + 8, r->cursor);
    kr_put_le32(out + 16, r->module);
    kr_put_le16(out + 20, r->level);
    kr_put_le16(out + 22, r->cpu);
    kr_put_text(out + 24, KR_LOG_TEXT_SIZE, r->text);
}

void kr_log_entry_rec_decode(const uint8_t in[KR_LOG_ENTRY_REC_SIZE], kr_log_entry_rec_t *r)
{
    r->sec = kr_get_le32(in + 0);
    r->usec = kr_get_le32(in + 4);
    r->cursor = kr_get_le64(in + 8);
    r->module = kr_get_le32(in + 16);
    r->level = kr_get_le16(in + 20);
    r->cpu = kr_get_le16(in + 22);
    kr_get_text(in + 24, KR_LOG_TEXT_SIZE, r->text);
}

void kr_log_module_rec_encode(const kr_log_module_rec_t *r, uint8_t out[KR_LOG_MODULE_REC_SIZE])
{
    kr_put_le32(out + 0, r->index);
    kr_put_le32(out + 4, r->available);
    kr_put_le32(out + 8, r->current);
    kr_put_le32(out + 12, r->default_levels);
    // The name sits at the offset from which kr_find_log_module reads the name it is asked for.
    kr_put_text(out + KR_LOG_MODULE_NAME_OFFSET, KR_LOG_MODULE_NAME_SIZE, r->name);
}

void kr_log_module_rec_decode(const uint8_t in[KR_LOG_MODULE_REC_SIZE], kr_log_module_rec_t *r)
{
    r->index = kr_get_le32(in + 0);
    r->available = kr_get_le32(in + 4);
    r->current = kr_get_le32(in + 8);
    r->default_levels = kr_get_le32(in + 12);
    kr_get_text(in + KR_LOG_MODULE_NAME_OFFSET, KR_LOG_MODULE_NAME_SIZE, r->name);
}

#ifndef KR_DATAPATH
// ---- The log output ------------------------------------------------------------

void kr_log_set_output(FILE *out) { log_out.store(out, std::memory_order_relaxed); }

static FILE *output(void)
{
    FILE *out = log_out.load(std::memory_order_relaxed);
    return out != nullptr ? out : stdout;
}

// Builds "Jun 30 21:49:08.000042: " out of the system time, without weekday and year. If the time
// cannot be converted, the stamp is empty and just the microseconds remain. The result is that of
// snprintf, the length needed.
int kr_log_time_prefix(char *buf, size_t size)
{
    uint32_t sec, usec;
    kr_platform_current_time(&sec, &usec);
    time_t t = (time_t)sec;
    char full[32];
    char stamp[16] = "";
    if (ctime_r(&t, full) != nullptr) {   // "Www Mmm dd hh:mm:ss yyyy\n"
        // Skips the weekday and its space, then takes the 15 characters of month, day and time.
        memcpy(stamp, full + 4, 15);
        stamp[15] = '\0';
    }
    return snprintf(buf, size, "%s.%06d: ", stamp, (int)usec);
}

// Uses up ap, so a caller that needs the arguments again must hand over a copy or call this last.
static void print_line_v(const char *fmt, va_list ap)
{
    char prefix[40];
    kr_log_time_prefix(prefix, sizeof prefix);
    FILE *out = output();
    // Keeps the prefix and the text together when several threads print. The stream lock may be
    // taken again by its holder, so the calls below still work.
    flockfile(out);
    fputs(prefix, out);
    vfprintf(out, fmt, ap);
    // Each line reaches the file at once. A later rewind does not shorten the file, so older lines
    // can follow the newest one.
    fflush(out);
    // Only the agent's log file is bounded by rewinding; a tool's standard
    // output may be a file the operator keeps, and must not be overwritten.
    if (out == log_out.load(std::memory_order_relaxed) && ftell(out) > kr_log_rewind_bytes) rewind(out);
    funlockfile(out);
}

void kr_log_file_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    print_line_v(fmt, ap);
    va_end(ap);
}

// ---- Entries -------------------------------------------------------------------

static void fill_entry_v(kr_log_entry_t *e, uint32_t module, uint32_t level, const char *fmt,
                         va_list ap)
{
    // Zeroes the bytes behind the text, which vsnprintf would leave as they were. Text too long
    // for the entry is cut and still ends in a NUL.
    memset(e, 0, sizeof *e);
    kr_platform_current_time(&e->sec, &e->usec);
    e->cpu = 0;
    e->level = (uint16_t)level;
    e->module = module;
    vsnprintf(e->text, sizeof e->text, fmt, ap);
}

// Caller holds log_lock.
static kr_log_entry_t *log_print_locked_v(uint32_t module, uint32_t level, const char *fmt,
                                          va_list ap)
{
    // While the ring is disabled nothing is formatted and ap stays unused; callers take null to
    // mean that they must build an entry themselves.
    if (kr_log.enabled == 0) return nullptr;
    fill_entry_v(&dpa_log_entry, module, level, fmt, ap);
    return &dpa_log_entry;
}

// The result points to the shared entry, not a copy, and the next statement of any thread may
// overwrite it. It is null while the ring is disabled.
kr_log_entry_t *kr_log_print(uint32_t module, uint32_t level, const char *fmt, ...)
{
    std::lock_guard<std::mutex> guard(log_lock);
    va_list ap;
    va_start(ap, fmt);
    kr_log_entry_t *e = log_print_locked_v(module, level, fmt, ap);
    va_end(ap);
    return e;
}

// Caller holds log_lock.
static int ring_append_locked(const kr_log_entry_t *entry)
{
    if (kr_log.enabled == 0) return -1;
    uint8_t *slot = kr_cbuf_next_slot(&kr_log.ring);
    // No slot means the ring is not accepting entries now; the entry is then missing from the ring
    // but can still be forwarded.
    if (slot == nullptr) return -1;
    kr_log_entry_encode(entry, slot);
    return 0;
}

int kr_log_ring_append(const kr_log_entry_t *entry)
{
    if (KR_ASSERT_FAILS(entry != NULL)) return -1;
    std::lock_guard<std::mutex> guard(log_lock);
    return ring_append_locked(entry);
}

static int forward_wire(uint8_t wire[KR_LOG_ENTRY_SIZE])
{
    // Reached when the forwarding call logs something itself: that line may still enter the ring,
    // but is not sent, which would recurse without end. The flag is per thread, so other threads
    // go on forwarding.
    if (forwarding) return 2;
    forwarding = true;
    // Must run without log_lock, because logging inside this call takes that lock and would block
    // on itself.
    int status = kr_log_forward(KR_LOG_OP_ADD_ENTRY, 0, KR_DPA_COPY_IN, wire, KR_LOG_ENTRY_SIZE, nullptr);
    forwarding = false;
    return status;
}

static int print_to_dp_v(kr_log_entry_t *entry, uint32_t module, uint32_t level, const char *fmt,
                         va_list ap)
{
    if (forwarding) return 2;
    uint8_t wire[KR_LOG_ENTRY_SIZE];
    // A given entry is sent as it is, and module, level and text arguments are then ignored.
    if (entry != nullptr) {
        kr_log_entry_encode(entry, wire);
    } else {
        kr_log_entry_t own;
        fill_entry_v(&own, module, level, fmt, ap);
        kr_log_entry_encode(&own, wire);
    }
    return forward_wire(wire);
}

int kr_log_print_to_dp(kr_log_entry_t *entry, uint32_t module, uint32_t level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int status = print_to_dp_v(entry, module, level, fmt, ap);
    va_end(ap);
    return status;
}

// Steps 1 and 2 of the log statement: the ring (when enabled) and the data path.
static void log_and_forward_v(uint32_t module, uint32_t level, const char *fmt, va_list ap)
{
    uint8_t wire[KR_LOG_ENTRY_SIZE];
    bool have = false;
    {
        // The block ends the lock before anything is forwarded.
        std::lock_guard<std::mutex> guard(log_lock);
        va_list aq;
        // Works on a copy, because formatting uses up a va_list and kr_log_emit may still print
        // with the original.
        va_copy(aq, ap);
        kr_log_entry_t *e = log_print_locked_v(module, level, fmt, aq);
        va_end(aq);
        if (e != nullptr) {
            // The result is ignored on purpose of the flow below: an entry the ring turned away is
            // still forwarded.
            ring_append_locked(e);
            // Encoded while the lock is held, as another thread may reuse the shared entry right
            // after. Ring and data path thus get the same text and time stamp.
            kr_log_entry_encode(e, wire);
            have = true;
        }
    }
    if (have) {
        forward_wire(wire);
    } else {
        va_list aq;
        va_copy(aq, ap);
        print_to_dp_v(nullptr, module, level, fmt, aq);
        va_end(aq);
    }
}

// With kr_log_print_only set the line is just printed. Otherwise it goes to the ring and the data
// path, and is printed as well if kr_debug_log_file is set.
void kr_log_emit(uint32_t module, uint32_t level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    if (kr_log_print_only != 0) {
        print_line_v(fmt, ap);
    } else {
        log_and_forward_v(module, level, fmt, ap);
        if (kr_debug_log_file != 0) print_line_v(fmt, ap);
    }
    va_end(ap);
}

// Takes one way or the other: if either print setting is on the line is printed and not logged,
// where kr_log_emit with kr_debug_log_file would do both.
void kr_log_emit_show(uint32_t module, uint32_t level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    if (kr_log_print_only != 0 || kr_debug_log_file != 0)
        print_line_v(fmt, ap);
    else
        log_and_forward_v(module, level, fmt, ap);
    va_end(ap);
}

// ---- The ring ------------------------------------------------------------------

// A control line of the ring itself (module 0, level 0). Caller holds log_lock.
static void control_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void control_line(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    kr_log_entry_t *e = log_print_locked_v(KR_LOG_MOD_CONTROL, 0, fmt, ap);
    va_end(ap);
    if (e != nullptr) ring_append_locked(e);
}

// Must be called before kr_log_init, which hands the block to the ring as KR_LOG_BLOCK_SIZE bytes.
// The block has to stay in place as long as the ring is used.
void kr_log_set_buffer_ptr(void *block)
{
    std::lock_guard<std::mutex> guard(log_lock);
    kr_log.block = static_cast<uint8_t *>(block);
}

int kr_log_init(void)
{
    std::unique_lock<std::mutex> guard(log_lock);
    // A repeated init succeeds and leaves the running ring and its entries alone.
    if (kr_log.enabled != 0) return 0;
    if (kr_cbuf_create(&kr_log.ring, "log", 0, KR_LOG_ENTRY_SIZE, kr_log.block, KR_LOG_BLOCK_SIZE) != 0) {
        // Released first, since the lock is not held while printing.
        guard.unlock();
        kr_log_file_printf("%s: Failed to initialize log.\n", "kr_log_init");
        return -1;
    }
    // Must precede the control line, which is dropped while the ring is disabled.
    kr_log.enabled = 1;
    kr_cbuf_start(&kr_log.ring, 0);
    control_line("Initialized log\n");
    return 0;
}

int kr_log_exit(void)
{
    std::lock_guard<std::mutex> guard(log_lock);
    // Only the flag changes; ring and block stay as they are. Later statements are still
    // forwarded, from an entry of their own.
    kr_log.enabled = 0;
    return 0;
}

static void log_start_locked(uint32_t n)
{
    // The control line below is itself an entry of the started ring, so n 10 starts with a count
    // of 11 and leaves 10 for others. An n of UINT32_MAX wraps to 0 and is treated like 0, a start
    // without a stop.
    uint32_t count = n + 1;
    if (n == 0 || count == 0) {
        kr_cbuf_start(&kr_log.ring, 0);
        control_line("Started log\n");
    } else {
        kr_cbuf_start(&kr_log.ring, count);
        control_line("Started log - will stop after next %d entries\n", (int)count);
    }
}

void kr_log_start(uint32_t n)
{
    std::lock_guard<std::mutex> guard(log_lock);
    log_start_locked(n);
}

static int log_stop_after_locked(uint32_t n)
{
    // Written before the limit is set, so the marker does not use up one of the n entries.
    control_line("Marker - log will stop after next %d entries\n", (int)n);
    return kr_cbuf_stop_after(&kr_log.ring, n);
}

int kr_log_stop_after(uint32_t n)
{
    std::lock_guard<std::mutex> guard(log_lock);
    return log_stop_after_locked(n);
}

static int log_suspend_locked(bool print)
{
    // Written before the suspension, as a suspended ring would not take it; for the same reason
    // log_resume_locked writes its line after resuming.
    if (print) control_line("Suspending log\n");
    return kr_cbuf_suspend(&kr_log.ring);
}

static void log_resume_locked(bool print)
{
    kr_cbuf_resume(&kr_log.ring);
    if (print) control_line("Resumed log\n");
}

int kr_log_suspend(void)
{
    std::lock_guard<std::mutex> guard(log_lock);
    return log_suspend_locked(true);
}

void kr_log_resume(void)
{
    std::lock_guard<std::mutex> guard(log_lock);
    log_resume_locked(true);
}

int kr_log_suspend_noprint(void)
{
    std::lock_guard<std::mutex> guard(log_lock);
    return log_suspend_locked(false);
}

void kr_log_resume_noprint(void)
{
    std::lock_guard<std::mutex> guard(log_lock);
    log_resume_locked(false);
}

void kr_log_clear(void)
{
    std::lock_guard<std::mutex> guard(log_lock);
    kr_cbuf_clear(&kr_log.ring);
}

void kr_log_dump(void) {}

// Carries out a numbered ring command under one hold of the lock, which is why it calls the
// _locked forms; the public functions would lock again and block. An unknown command gives 2.
int kr_set_log(uint32_t command, uint8_t *arg)
{
    std::lock_guard<std::mutex> guard(log_lock);
    switch (command) {
    case 1:
        // The argument is a 64-bit little-endian count cut to 32 bits; without one the log starts
        // with no stop.
        log_start_locked(arg != nullptr ? (uint32_t)kr_get_le64(arg) : 0);
        return 0;
    case 2: {
        if (arg == nullptr) {
            log_suspend_locked(true);
            return 0;
        }
        uint64_t count = kr_get_le64(arg);
        // A count of 0 stops at once, any other count after that many entries. The outcome goes
        // back in arg, sign-extended so that -1 stays -1 in 64 bits, while the command itself
        // returns 0.
        int result = count == 0 ? log_suspend_locked(true) : log_stop_after_locked((uint32_t)count);
        kr_put_le64(arg, (uint64_t)(int64_t)result);
        return 0;
    }
    case 3:
        log_resume_locked(true);
        return 0;
    case 4:
        kr_cbuf_clear(&kr_log.ring);
        return 0;
    case 5:
        log_suspend_locked(false);
        return 0;
    case 6:
        log_resume_locked(false);
        return 0;
    default:
        return 2;
    }
}

int kr_get_log_info(uint32_t, uint8_t *record)
{
    if (record == nullptr) return 2;
    // The functions here that write to the ring hold this lock too, so the seven values belong to
    // one moment and the loads need no ordering of their own.
    std::lock_guard<std::mutex> guard(log_lock);
    const kr_cbuf_t &r = kr_log.ring;
    constexpr auto relaxed = std::memory_order_relaxed;
    kr_log_info_t info = {r.total_elements,          r.running.load(relaxed),
                          r.write_count.load(relaxed), r.wrap_base.load(relaxed),
                          r.overflows.load(relaxed),   r.suspended_drops.load(relaxed),
                          r.stop_at.load(relaxed)};
    kr_log_info_encode(&info, record);
    return 0;
}

int kr_get_log_entries(uint32_t, void *, uint32_t *) { return 2; }

int kr_get_log_entry(uint32_t, uint8_t *record)
{
    if (record == nullptr) return 2;
    // The agent's ring is small and rarely written: reading under the lock
    // keeps a reader from copying a slot that a writer is filling.
    std::lock_guard<std::mutex> guard(log_lock);
    // The record is both request and answer: the caller's cursor is read from offset 8, where the
    // reply puts the new one. Passing the same record back walks the ring, until 4 says there is
    // nothing more and leaves the record unchanged.
    uint64_t cursor = kr_get_le64(record + 8);
    uint8_t *slot = kr_cbuf_get_next_entry_ptr(&kr_log.ring, &cursor);
    if (slot == nullptr) return 4;
    kr_log_entry_t e;
    // The reader's pointer is to the slot with its header, which must be skipped here, whereas the
    // writer stores directly at the pointer it gets.
    kr_log_entry_decode(slot + KR_CBUF_SLOT_HEADER_SIZE, &e);
    kr_log_entry_rec_t rec;
    rec.sec = e.sec;
    rec.usec = e.usec;
    rec.cursor = cursor;
    rec.module = e.module;
    rec.level = e.level;
    rec.cpu = e.cpu;
    memcpy(rec.text, e.text, sizeof rec.text);
    kr_log_entry_rec_encode(&rec, record);
    return 0;
}

// ---- Log modules ---------------------------------------------------------------

// The row at 'index' of the agent's table, or null when a row without a name
// comes first.
static const krdebug_entry_t *module_row(uint64_t index)
{
    for (uint64_t i = 0;; i++) {
        // Walks from the first row because only the row without a name marks the end; an index too
        // large ends there instead of reading past the table.
        const krdebug_entry_t *row = &krdebug_control_pekdpa[i];
        if (row->name == nullptr) return nullptr;
        if (i == index) return row;
    }
}

static void fill_module(uint8_t *record, uint32_t index, const krdebug_entry_t *row)
{
    kr_log_module_rec_t rec;
    rec.index = index;
    rec.available = row->available;
    // A row without a control variable is reported with level 0.
    rec.current = row->ctrl != nullptr ? *row->ctrl : 0;
    rec.default_levels = KR_LOG_MODULE_DEFAULT_LEVELS;
    memset(rec.name, 0, sizeof rec.name);
    // Leaves the last byte at zero, so a longer name is cut and still terminated.
    strncpy(rec.name, row->name, sizeof rec.name - 1);
    kr_log_module_rec_encode(&rec, record);
}

int kr_get_log_module(uint32_t, uint8_t *record)
{
    if (record == nullptr) return 2;
    uint32_t prev = kr_get_le32(record);
    // UINT32_MAX asks for the first module, any other value for the one after it: 0 gives row 1.
    // The reply holds the row's own index in the same place, so handing the record back steps
    // through the table until 4 is returned.
    uint64_t index = prev == UINT32_MAX ? 0 : (uint64_t)prev + 1;
    const krdebug_entry_t *row = module_row(index);
    if (row == nullptr) return 4;
    fill_module(record, (uint32_t)index, row);
    return 0;
}

int kr_find_log_module(uint32_t, uint8_t *record)
{
    if (record == nullptr) return 2;
    const char *name = reinterpret_cast<const char *>(record + KR_LOG_MODULE_NAME_OFFSET);
    for (uint32_t i = 0; krdebug_control_pekdpa[i].name != nullptr; i++) {
        // The length limit keeps the comparison inside the name field even if the request has no
        // NUL. On a match the whole record is overwritten with the module's data.
        if (strncmp(krdebug_control_pekdpa[i].name, name, KR_LOG_MODULE_NAME_SIZE) == 0) {
            fill_module(record, i, &krdebug_control_pekdpa[i]);
            return 0;
        }
    }
    return 4;
}

int kr_set_log_module(uint32_t index, uint8_t *levels)
{
    if (levels == nullptr) return 2;
    const krdebug_entry_t *row = module_row(index);
    if (row == nullptr) return 4;
    // Replaces the whole level word rather than adding bits to it. A row without a control
    // variable has nothing to set, and the call still returns 0.
    if (row->ctrl != nullptr) *row->ctrl = kr_get_le32(levels);
    return 0;
}
#endif   // KR_DATAPATH
