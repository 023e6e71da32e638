// The packet capture log: the ring of captured frames, its markers, its
// control, and the writer that the packet printing calls on every processor.
#include "krpktlog.h"

#include <cstring>
#include <mutex>

#include "kr_bytes.h"
#include "krdatapath.h"
#include "kr_platform.h"
#include "kr_platform_pkt.h"
#include "krlog.h"
#include "krlog_ring.h"
#include "krpacket.h"
#include "krporttable.h"

uint32_t kr_debug_print_krpktlog = KR_DEBUG_DEFAULT;

kr_pktlog_t kr_pktlog = {KR_PKTLOG_HEAD_MARKER, {0}, {0}, {0}, {1, 1}, {}, KR_PKTLOG_TAIL_MARKER, nullptr};

static constexpr auto relaxed = std::memory_order_relaxed;

// The ring's own lines go to the kernel log ring, never into the capture ring.
#define PKTLOG_TRACE(...) KR_LOG(kr_debug_print_krpktlog, KR_LVL_DEBUG, __VA_ARGS__)
#define PKTLOG_ERR(...) KR_LOG(kr_debug_print_krpktlog, KR_LVL_ERROR, __VA_ARGS__)

// The buffer size the ring storage was placed with.
static uint32_t kr_pktlog_buf_size;

// Serialises the writers: each claims and fills its slot under it, so that a
// writer the others lap on a full ring never shares its slot.
static std::atomic_flag kr_pktlog_claim = ATOMIC_FLAG_INIT;
// Writers between their first look at the ring and the end of their entry.
// A steering function that rebuilds the ring suspends it and waits for 0.
static std::atomic<uint32_t> kr_pktlog_writers{0};

static void wait_for_writers(void)
{
    while (kr_pktlog_writers.load(std::memory_order_seq_cst) != 0) {
    }
}

// Serialises the steering functions and the readers, which all run from
// data-path operations on the callers' threads: no reader copies from a
// buffer that a resize frees or from a ring that a start or a rebuild hands
// back to the writers.
static std::mutex kr_pktlog_control;
using control_guard = std::lock_guard<std::mutex>;

// ---- Markers ---------------------------------------------------------------------------------

void kr_pktlog_set_buffer_ptr(void *buffer, uint32_t size)
{
    auto *b = static_cast<uint8_t *>(buffer);
    if (b == nullptr) {
        kr_pktlog.storage = nullptr;
        kr_pktlog_buf_size = 0;
        return;
    }
    kr_put_le64(b, KR_PKTLOG_BUF_HEAD_MARKER);
    kr_put_le64(b + 8 + (size_t)size, KR_PKTLOG_BUF_TAIL_MARKER);
    kr_pktlog.storage = b + 8;
    kr_pktlog_buf_size = size;
}

void kr_pktlog_clear_magic_nos(void *buffer, uint32_t size)
{
    auto *b = static_cast<uint8_t *>(buffer);
    if (b == nullptr) return;
    kr_put_le64(b, 0);
    kr_put_le64(b + 8 + (size_t)size, 0);
}

// ---- Life ----------------------------------------------------------------------------------------

static void start_locked(uint32_t count);
static int suspend_locked(void);

static int init_locked(uint32_t capture_size, uint32_t buffer_size)
{
    if (kr_pktlog.initialised.load(std::memory_order_acquire) != 0) return 0;
    if (kr_pktlog.storage == nullptr || capture_size > KR_PKTLOG_MAX_CAPTURE_SIZE) return -1;
    if (kr_cbuf_create(&kr_pktlog.ring, "packet log", 0, capture_size + KR_PKTLOG_ENTRY_EXTRA, kr_pktlog.storage,
                       buffer_size) != 0)
        return -1;
    kr_pktlog.capture_size.store(capture_size, relaxed);
    kr_pktlog_buf_size = buffer_size;
    kr_pktlog.initialised.store(1, std::memory_order_release);
    start_locked(0);
    PKTLOG_TRACE("Initialized packet log\n");
    return 0;
}

int kr_pktlog_init(uint32_t capture_size, uint32_t buffer_size)
{
    control_guard g(kr_pktlog_control);
    return init_locked(capture_size, buffer_size);
}

int kr_pktlog_exit(int)
{
    control_guard g(kr_pktlog_control);
    kr_pktlog.initialised.store(0, std::memory_order_seq_cst);
    wait_for_writers();
    return 0;
}

// ---- Control ---------------------------------------------------------------------------------------

static void start_locked(uint32_t count)
{
    kr_cbuf_t *r = &kr_pktlog.ring;
    if (count == 0 || count == 0xFFFFFFFFu) {
        r->stop_at.store(KR_CBUF_NO_STOP, relaxed);
        r->running.store(1, std::memory_order_seq_cst);
        PKTLOG_TRACE("Started packet log\n");
        return;
    }
    // The entry that reaches stop-at is still written: count + 1 entries.
    r->stop_at.store(r->write_count.load(relaxed) + count + 1, relaxed);
    r->running.store(1, std::memory_order_seq_cst);
    PKTLOG_TRACE("Started log - will stop after next %d entries\n", (int)(count + 1));
}

void kr_pktlog_start(uint32_t count)
{
    control_guard g(kr_pktlog_control);
    start_locked(count);
}

int kr_pktlog_stop_after(uint32_t count)
{
    control_guard g(kr_pktlog_control);
    PKTLOG_TRACE("Marker - Packet log will stop after next %d packets\n", (int)count);
    kr_cbuf_t *r = &kr_pktlog.ring;
    if (r->running.load(relaxed) == 0) return 0;
    r->stop_at.store(r->write_count.load(relaxed) + count, relaxed);
    return 1;
}

static int suspend_locked(void)
{
    PKTLOG_TRACE("Suspending packet log\n");
    return kr_pktlog.ring.running.exchange(0, std::memory_order_seq_cst) != 0 ? 1 : 0;
}

int kr_pktlog_suspend(void)
{
    control_guard g(kr_pktlog_control);
    return suspend_locked();
}

void kr_pktlog_resume(void)
{
    control_guard g(kr_pktlog_control);
    kr_pktlog.ring.running.store(1, std::memory_order_seq_cst);
    PKTLOG_TRACE("Resumed packet log\n");
}

// A writer still filling a slot must not share it with one that claims it
// after the ring was emptied: the ring is quiet while it is emptied.
static void clear_locked(void)
{
    uint32_t was = kr_pktlog.ring.running.exchange(0, std::memory_order_seq_cst);
    wait_for_writers();
    kr_cbuf_clear(&kr_pktlog.ring);
    if (was != 0) kr_pktlog.ring.running.store(1, std::memory_order_seq_cst);
}

void kr_pktlog_clear(void)
{
    control_guard g(kr_pktlog_control);
    clear_locked();
}

void kr_pktlog_dump(void) {}

// Suspends the ring and waits until no writer is inside it, so that it can be
// made anew.
static void quiesce(void)
{
    suspend_locked();
    wait_for_writers();
}

int kr_pktlog_set_capture_size(uint32_t capture_size)
{
    if (capture_size > KR_PKTLOG_MAX_CAPTURE_SIZE) return -1;
    control_guard g(kr_pktlog_control);
    uint32_t old = kr_pktlog.capture_size.load(relaxed);
    quiesce();
    clear_locked();
    kr_pktlog.initialised.store(0, std::memory_order_seq_cst);
    if (init_locked(capture_size, kr_pktlog_buf_size) == 0) return 0;
    // Entries must never outgrow their slots: the ring goes on with the old size.
    (void)init_locked(old, kr_pktlog_buf_size);
    return -1;
}

static uint64_t round_up_pow2(uint64_t v)
{
    if (v == 0) return 0;
    uint64_t p = 1;
    while (p < v) p <<= 1;
    return p;
}

int64_t kr_pktlog_set_buf_size(uint64_t requested)
{
    kr_platform_modules_t *pm = kr_get_platform_modules();
    if (pm == nullptr || pm->pktlog_heap == nullptr || pm->pktlog_buf == nullptr) {
        PKTLOG_ERR("Module globals NULL\n");
        return -1;
    }
    uint64_t size = round_up_pow2(requested);
    control_guard g(kr_pktlog_control);
    const uint32_t current = kr_pktlog_buf_size;
    if (size == current) return (int64_t)size;
    // A buffer that holds no slot would leave the ring unmade: refused before
    // anything changes.
    uint64_t slot = kr_cbuf_size_needed(1, kr_pktlog.capture_size.load(relaxed) + KR_PKTLOG_ENTRY_EXTRA);
    if (size < KR_CBUF_MIN_BUFFER_SIZE || size < slot) return -1;

    kr_pktlog.print.store(0, relaxed);
    quiesce();
    uint32_t capture_size = kr_pktlog.capture_size.load(relaxed);
    void *old_buf = pm->pktlog_buf;
    kr_pktlog_clear_magic_nos(old_buf, current);

    if (size < current) {
        kr_pktlog_set_buffer_ptr(old_buf, (uint32_t)size);
        kr_pktlog.initialised.store(0, std::memory_order_seq_cst);
        if (init_locked(capture_size, (uint32_t)size) != 0) return -1;
        return (int64_t)size;
    }

    // Larger than any buffer the ring can have: start from the largest.
    while (size > KR_CBUF_MAX_BUFFER_SIZE) size >>= 1;
    void *buf = nullptr;
    while (size >= KR_PKTLOG_RING_SIZE) {
        buf = kr_platform_heap_alloc(pm->pktlog_heap, (uint32_t)size + 16);
        if (buf != nullptr) break;
        size >>= 1;
    }
    if (buf == nullptr) {
        PKTLOG_TRACE("Memory was not allocated, system running low !\n");
        kr_pktlog_set_buffer_ptr(old_buf, current);   // markers back; the ring stays suspended
        return -1;
    }
    PKTLOG_TRACE("Memory allocated : %ld\n", (long)(size + 16));
    kr_platform_heap_free(pm->pktlog_heap, old_buf);
    pm->pktlog_buf = buf;
    kr_pktlog_set_buffer_ptr(buf, (uint32_t)size);
    kr_pktlog.initialised.store(0, std::memory_order_seq_cst);
    if (init_locked(capture_size, (uint32_t)size) != 0) return -1;
    return (int64_t)size;
}

// ---- Reading -------------------------------------------------------------------------------------

int kr_pktlog_read_next(uint64_t *cursor, void (*copy)(const uint8_t *entry, void *arg), void *arg)
{
    control_guard g(kr_pktlog_control);
    if (kr_pktlog.ring.running.load(std::memory_order_seq_cst) != 0) return 1;
    if (kr_pktlog.initialised.load(std::memory_order_acquire) == 0) return 4;   // the buffer may be gone
    // A writer that claimed its slot before the ring stopped may still be filling it.
    wait_for_writers();
    const uint8_t *slot = kr_cbuf_get_next_entry_ptr(&kr_pktlog.ring, cursor);
    if (slot == nullptr) return 4;
    copy(slot + KR_CBUF_SLOT_HEADER_SIZE, arg);
    return 0;
}

void kr_pktlog_read_info(kr_pktlog_info_t *info)
{
    control_guard g(kr_pktlog_control);
    const kr_cbuf_t *r = &kr_pktlog.ring;
    info->entries = r->total_elements;
    info->capture_size = kr_pktlog.capture_size.load(relaxed);
    info->running = r->running.load(relaxed);
    info->written = r->write_count.load(relaxed);
    info->wrap_base = r->wrap_base.load(relaxed);
    info->overflows = r->overflows.load(relaxed);
    info->suspended_drops = r->suspended_drops.load(relaxed);
    info->stop_at = r->stop_at.load(relaxed);
}

// ---- Recording -------------------------------------------------------------------------------------

// The next slot's entry, with the writers' lock held until release_slot, or
// null (lock released) when nothing is to be written: the drop or the
// refusal is counted. The entry that reaches stop-at is still written and
// stops the ring.
static void release_slot(void) { kr_pktlog_claim.clear(std::memory_order_release); }

static uint8_t *claim_slot(void)
{
    while (kr_pktlog_claim.test_and_set(std::memory_order_acquire)) {
    }
    uint8_t *entry = kr_log_ring_claim_slot(&kr_pktlog.ring);
    if (entry == nullptr) release_slot();
    return entry;
}

// The port channel of a destination port that is a member of one, else 0.
static uint32_t dest_pc_ltl(uint32_t dest_ltl)
{
    kr_port_entry_t *e = kr_get_valid_port_entry(dest_ltl);
    return e != nullptr ? e->pc_ltl : 0;
}

static void fill_entry(uint8_t *e, uint32_t type, uint16_t subtype, uint32_t captured, uint32_t buflen,
                       uint32_t mapped, uint16_t point, uint8_t print_flags, const uint8_t *hdr_data,
                       kr_packet_ctx_t *ctx, const uint8_t *frame, const char *debug_msg)
{
    // A reused slot holds an older entry: nothing of it may show through.
    memset(e, 0, KR_PKTLOG_ENTRY_HEADER);
    uint32_t sec = 0, usec = 0;
    kr_platform_current_time(&sec, &usec);
    kr_put_le32(e + KR_PLE_SEC, sec);
    kr_put_le32(e + KR_PLE_USEC, usec);
    kr_put_le16(e + KR_PLE_CPU, (uint16_t)kr_platform_current_cpu());
    kr_put_le16(e + KR_PLE_SUBTYPE, subtype);
    kr_put_le32(e + KR_PLE_TYPE, type);
    kr_put_le32(e + KR_PLE_LENGTH, ctx->length);
    kr_put_le32(e + KR_PLE_CAPTURED, captured);
    kr_put_le32(e + KR_PLE_BUFLEN, buflen);
    kr_put_le32(e + KR_PLE_MAPPED, mapped);
    kr_put_le32(e + KR_PLE_ORIG_SRC_LTL, ctx->orig_src_ltl);
    kr_put_le32(e + KR_PLE_SRC_LTL, ctx->src_ltl);
    kr_put_le32(e + KR_PLE_PC_LTL, dest_pc_ltl(ctx->dest_ltl));
    kr_put_le32(e + KR_PLE_DEST_LTL, ctx->dest_ltl);
    kr_put_le16(e + KR_PLE_DEST_SEC_VLAN, (uint16_t)ctx->dest_sec_vlan);
    kr_put_le16(e + KR_PLE_BD, ctx->bd);
    bool no_segment = ctx->segment_id == 0 || (ctx->lisp_flags & 0x4040) != 0;
    kr_put_le32(e + KR_PLE_VLAN_SEG, no_segment ? ctx->vlan : ctx->segment_id);
    kr_put_le16(e + KR_PLE_OLD_INGRESS, ctx->old_ingress);
    if (kr_platform_tag_required() == 0) e[KR_PLE_COS] = ctx->cos;
    memcpy(e + KR_PLE_SMAC, ctx->smac, 6);
    memcpy(e + KR_PLE_DMAC, ctx->dmac, 6);
    kr_put_le16(e + KR_PLE_ETHERTYPE, ctx->l2_valid != 0 ? ctx->ethertype : 0);
    kr_put_le16(e + KR_PLE_POINT, point);
    kr_put_le16(e + KR_PLE_FLAGS, ctx->flags);
    kr_put_le16(e + KR_PLE_PRINT_FLAGS, print_flags);
    kr_put_le32(e + KR_PLE_IP_SA, ctx->ip_sa);
    kr_put_le32(e + KR_PLE_IP_DA, ctx->ip_da);
    e[KR_PLE_IP_PROTO] = ctx->ip_proto;
    e[KR_PLE_RX_TYPE] = ctx->rx_type;
    if (hdr_data != nullptr) memcpy(e + KR_PLE_HDR_DATA, hdr_data, KR_PKTLOG_HDR_DATA_SIZE);
    if (debug_msg != nullptr)
        memcpy(e + KR_PLE_DEBUG_MSG, debug_msg, strnlen(debug_msg, KR_PKTLOG_DEBUG_MSG_SIZE - 1));
    if (captured != 0 && frame != nullptr) memcpy(e + KR_PLE_FRAME, frame, captured);
}

void kr_pktlog_print(uint32_t type, uint16_t subtype, uint32_t captured, uint32_t buflen, uint32_t mapped,
                     uint16_t point, uint8_t print_flags, const uint8_t *hdr_data, kr_packet_ctx_t *ctx,
                     const uint8_t *frame, const char *debug_msg)
{
    kr_pktlog_writers.fetch_add(1, std::memory_order_seq_cst);
    if (kr_pktlog.initialised.load(std::memory_order_seq_cst) == 0) {
        kr_pktlog_writers.fetch_sub(1, std::memory_order_release);
        return;
    }
    if (ctx == nullptr) {
        kr_pktlog_writers.fetch_sub(1, std::memory_order_release);
        PKTLOG_ERR("KR Packet Pointer NULL\n");
        return;
    }
    // Read the headers so that the entry can say what the frame is (before
    // the lock; nothing to read while the ring is stopped).
    if (kr_pktlog.ring.running.load(relaxed) != 0 && ctx->platform_pkt != nullptr)
        kr_packet_request_headers(ctx, 0xff);
    uint8_t *e = claim_slot();
    if (e != nullptr) {
        // Never more than a slot holds, whatever the caller asked for.
        uint32_t cap = kr_pktlog.capture_size.load(relaxed);
        if (captured > cap) captured = cap;
        if (frame == nullptr) captured = 0;
        fill_entry(e, type, subtype, captured, buflen, mapped, point, print_flags, hdr_data, ctx, frame, debug_msg);
        release_slot();
    }
    kr_pktlog_writers.fetch_sub(1, std::memory_order_release);
}
