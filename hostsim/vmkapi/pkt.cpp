// Packets and packet lists of the kernel-API stand-in: frames in reference-
// counted buffer pieces, the mapped part, headroom, metadata and lists.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "vmk_internal.h"
#include "vmkapi_pkt.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using Buf = vmk_PktBuf;
using Seg = vmk_PktSeg;

Buf *buf_new(uint32_t size);
inline void buf_put(Buf *b);
void buf_gone(Buf *b);

void buf_get(Buf *b) { b->refs.fetch_add(1, std::memory_order_relaxed); }

constexpr uint32_t MAX_SEGS = VMK_PKT_MAX_SEGS;
constexpr uint32_t PKT_MAGIC = VMK_PKT_MAGIC;
constexpr uint32_t LIST_MAGIC = VMK_PKTLIST_MAGIC;

struct FailRule {
    uint32_t pass;
    uint32_t count;
};
std::mutex g_fail_mutex;
std::map<std::string, FailRule> g_fail;
std::atomic<bool> g_fail_any{false};

[[gnu::noinline]] bool fails_armed(const char *function)
{
    std::lock_guard<std::mutex> g(g_fail_mutex);
    auto it = g_fail.find(function);
    if (it == g_fail.end()) return false;
    if (it->second.pass > 0) {
        it->second.pass--;
        return false;
    }
    if (--it->second.count == 0) g_fail.erase(it);
    if (g_fail.empty()) g_fail_any.store(false, std::memory_order_release);
    return true;
}

// A failure injected with vmksim_PktFailAfter or vmksim_FailNext.
inline bool fails(const char *function)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail(function, &st)) return true;
    return g_fail_any.load(std::memory_order_relaxed) && fails_armed(function);
}

}  // namespace

struct vmk_PktListIterInternal {
    vmk_PktListInternal *list;
    vmk_PktHandle *prev;
    vmk_PktHandle *cur;
};
static_assert(sizeof(vmk_PktListIterInternal) <= VMK_PKTLIST_ITER_STACK_SIZE);

const uint32_t vmk_PktListSizeInBytes = sizeof(vmk_PktListInternal);

namespace {

// Released handles kept per thread for the next packet made there: a flood
// makes and releases one clone per copy. Poisoned while cached, so that a use
// after release is still caught in sanitizer builds.
// A list of 32 replicated to 64 VTEPs keeps 2,048 copies live at once.
constexpr uint32_t kPktCacheMax = 4096;
// Pieces of two size classes are kept per thread too: full frames behind room
// for headers, so that a port's receive path allocates nothing per frame, and
// the private heads of partial copies, so that a replication's copies take
// none of the large pieces.
constexpr uint32_t kBufClassBytes = 2304;
constexpr uint32_t kBufCacheMax = 512;
constexpr uint32_t kHeadClassBytes = 240;   // with the piece's header, 256 bytes
constexpr uint32_t kHeadCacheMax = 4096;
// Pieces for a large packet (a GSO packet of up to 64 KB behind room for
// headers): one class for every size from kLargeMinBytes on, kept in a depot
// of their own and never given back to the C library, which would hand
// their pages back to the kernel and fault them in again at the next one.
constexpr uint32_t kLargeMinBytes = 16384;
constexpr uint32_t kLargeClassBytes = 65792;
constexpr uint32_t kLargeDepotMax = 256;

// Where a thread whose cache is full leaves a batch, and where one whose
// cache ran dry takes one: a ring lane's receiving thread makes the packets
// that its sending thread lets go, and neither then allocates per frame.
constexpr uint32_t kDepotBatch = 256;
template <uint32_t N> struct Depot {
    std::mutex m;
    uint32_t n = 0;   // under m
    void *items[N];
};
Depot<16384> g_pkt_depot;
Depot<4096> g_buf_depot;
Depot<8192> g_head_depot;
Depot<kLargeDepotMax> g_large_depot;

// Moves up to kDepotBatch items from the top of a cache of 'n' into the
// depot; the number moved (0: the depot is full).
template <uint32_t N, typename T> uint32_t depot_put(Depot<N> &d, T **cache, uint32_t n)
{
    std::lock_guard<std::mutex> g(d.m);
    const uint32_t k = std::min({kDepotBatch, n, N - d.n});
    for (uint32_t i = 0; i < k; i++) d.items[d.n++] = cache[n - k + i];
    return k;
}

// Moves up to 'room' (at most kDepotBatch) items from the depot to the top
// of a cache of 'n'; the number moved.
template <uint32_t N, typename T> uint32_t depot_take(Depot<N> &d, T **cache, uint32_t n, uint32_t room)
{
    std::lock_guard<std::mutex> g(d.m);
    const uint32_t k = std::min({kDepotBatch, room, d.n});
    for (uint32_t i = 0; i < k; i++) cache[n + i] = static_cast<T *>(d.items[--d.n]);
    return k;
}

void cache_poison(vmk_PktHandle *p)
{
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(p, sizeof *p);
#else
    (void)p;
#endif
}

void cache_unpoison(vmk_PktHandle *p)
{
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(p, sizeof *p);
#else
    (void)p;
#endif
}

void cache_poison_buf(Buf *b, uint32_t cap)
{
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(b, sizeof(Buf) + cap);
#else
    (void)b;
    (void)cap;
#endif
}

void cache_unpoison_buf(Buf *b, uint32_t cap)
{
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(b, sizeof(Buf) + cap);
#else
    (void)b;
    (void)cap;
#endif
}

// A thread's packet state: its cached handles and its share of the live
// count (written by the thread alone, so no locked update per packet). Plain
// data, so that reaching it costs no call; the thread-exit work is a separate
// object, made at the thread's first packet. The share is the handles the
// thread allocated and did not free less those it keeps cached: a packet
// made from the cache or released into it changes the count by itself.
enum : uint8_t { PKT_THREAD_NEW, PKT_THREAD_LIVE, PKT_THREAD_GONE };

struct PktThread {
    vmk_PktHandle *slots[kPktCacheMax];
    std::atomic<uint32_t> n;     // cached handles, 0 unless LIVE (read by vmksim_PktLiveCount)
    Buf *bufs[kBufCacheMax];
    uint32_t nbufs;
    Buf *heads[kHeadCacheMax];
    uint32_t nheads;
    uint8_t state;
    std::atomic<int64_t> held;   // handles allocated minus handles freed here
    PktThread *prev;             // on g_pkt_threads while LIVE
    PktThread *next;
};

// constinit: a constant-initialised thread_local is reached without the
// per-access initialisation check of the file's dynamic thread_locals.
[[gnu::tls_model("initial-exec")]] constinit thread_local PktThread t_pkt{};

std::mutex g_pkt_threads_mutex;
PktThread *g_pkt_threads;             // with g_pkt_threads_mutex
std::atomic<int64_t> g_live_gone{0};  // the shares of threads that ended

struct PktThreadExit {
    ~PktThreadExit()
    {
        PktThread &t = t_pkt;
        const uint32_t cached = t.n.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < cached; i++) {
            cache_unpoison(t.slots[i]);
            free(t.slots[i]);
        }
        // t.n is 0 from here: what later thread-exit code releases goes
        // straight back (the state says so), and what it makes is never taken
        // from here.
        while (t.nbufs > 0) {
            Buf *b = t.bufs[--t.nbufs];
            cache_unpoison_buf(b, kBufClassBytes);
            free(b);
        }
        t.nbufs = kBufCacheMax;
        while (t.nheads > 0) {
            Buf *b = t.heads[--t.nheads];
            cache_unpoison_buf(b, kHeadClassBytes);
            free(b);
        }
        t.nheads = kHeadCacheMax;
        std::lock_guard<std::mutex> g(g_pkt_threads_mutex);
        t.n.store(0, std::memory_order_relaxed);
        g_live_gone.fetch_add(t.held.load(std::memory_order_relaxed) - cached, std::memory_order_relaxed);
        t.held.store(0, std::memory_order_relaxed);
        if (t.prev != nullptr) t.prev->next = t.next;
        else g_pkt_threads = t.next;
        if (t.next != nullptr) t.next->prev = t.prev;
        t.state = PKT_THREAD_GONE;
    }
};

thread_local PktThreadExit t_pkt_exit;

[[gnu::noinline]] void pkt_thread_start(PktThread &t)
{
    static_cast<void>(&t_pkt_exit);   // odr-use: constructs it and registers its destructor
    std::lock_guard<std::mutex> g(g_pkt_threads_mutex);
    t.prev = nullptr;
    t.next = g_pkt_threads;
    if (g_pkt_threads != nullptr) g_pkt_threads->prev = &t;
    g_pkt_threads = &t;
    t.state = PKT_THREAD_LIVE;
}

}  // namespace

namespace {

// A large piece from the depot, poisoned no more; null when it has none.
Buf *large_take()
{
    Buf *b = nullptr;
    if (depot_take(g_large_depot, &b, 0, 1) == 0) return nullptr;
    cache_unpoison_buf(b, kLargeClassBytes);
    return b;
}

Buf *buf_new(uint32_t size)
{
    PktThread &t = t_pkt;
    Buf *b = nullptr;
    const bool live = t.state == PKT_THREAD_LIVE;
    if (size <= kHeadClassBytes && live) {
        if (t.nheads == 0) t.nheads = depot_take(g_head_depot, t.heads, 0, kHeadCacheMax);
        if (t.nheads > 0) {
            b = t.heads[--t.nheads];
            cache_unpoison_buf(b, kHeadClassBytes);
        }
    } else if (size > kHeadClassBytes && size <= kBufClassBytes && live) {
        if (t.nbufs == 0) t.nbufs = depot_take(g_buf_depot, t.bufs, 0, kBufCacheMax);
        if (t.nbufs > 0) {
            b = t.bufs[--t.nbufs];
            cache_unpoison_buf(b, kBufClassBytes);
        }
    } else if (size >= kLargeMinBytes && size <= kLargeClassBytes) {
        b = large_take();
    }
    if (b == nullptr) {
        const uint32_t cap = size <= kHeadClassBytes              ? kHeadClassBytes
                             : size <= kBufClassBytes             ? kBufClassBytes
                             : size >= kLargeMinBytes && size <= kLargeClassBytes ? kLargeClassBytes
                                                                  : size;
        b = static_cast<Buf *>(malloc(sizeof(Buf) + (cap != 0 ? cap : 1)));
        if (b == nullptr) return nullptr;
        b->cap = cap;
    }
    new (&b->refs) std::atomic<uint32_t>(1);
    b->size = size;
    return b;
}

// The piece's last reference gone: back to the thread's cache (a full one
// first passes a batch to the depot), to the large depot, or freed.
[[gnu::noinline]] void buf_gone(Buf *b)
{
    PktThread &t = t_pkt;
    if (t.state == PKT_THREAD_LIVE) {
        if (b->cap == kHeadClassBytes) {
            if (t.nheads == kHeadCacheMax) t.nheads -= depot_put(g_head_depot, t.heads, t.nheads);
            if (t.nheads < kHeadCacheMax) {
                cache_poison_buf(b, kHeadClassBytes);
                t.heads[t.nheads++] = b;
                return;
            }
        }
        if (b->cap == kBufClassBytes) {
            if (t.nbufs == kBufCacheMax) t.nbufs -= depot_put(g_buf_depot, t.bufs, t.nbufs);
            if (t.nbufs < kBufCacheMax) {
                cache_poison_buf(b, kBufClassBytes);
                t.bufs[t.nbufs++] = b;
                return;
            }
        }
    }
    if (b->cap == kLargeClassBytes) {
        cache_poison_buf(b, kLargeClassBytes);
        if (depot_put(g_large_depot, &b, 1) == 1) return;
        cache_unpoison_buf(b, kLargeClassBytes);
    }
    free(b);
}

// Inline: a shared piece (every flood copy's) only loses a reference.
// 'b' is a piece a packet holds, never null.
[[gnu::always_inline]] inline void buf_drop(Buf *b)
{
    if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) [[unlikely]]
        buf_gone(b);
}

[[gnu::always_inline]] inline void buf_put(Buf *b)
{
    if (b != nullptr) buf_drop(b);
}

// A handle allocated (+1) or freed (-1) by this thread.
inline void held_add(PktThread &t, int64_t delta)
{
    if (t.state != PKT_THREAD_LIVE) [[unlikely]] {
        if (t.state == PKT_THREAD_NEW) pkt_thread_start(t);
        if (t.state == PKT_THREAD_GONE) {
            g_live_gone.fetch_add(delta, std::memory_order_relaxed);
            return;
        }
    }
    t.held.store(t.held.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

// A full cache passes a batch of its handles to the depot; they leave the
// thread's share with it. False when the depot is full.
bool pkt_spill(PktThread &t)
{
    const uint32_t n = t.n.load(std::memory_order_relaxed);
    const uint32_t k = depot_put(g_pkt_depot, t.slots, n);
    if (k == 0) return false;
    t.n.store(n - k, std::memory_order_relaxed);
    t.held.store(t.held.load(std::memory_order_relaxed) - k, std::memory_order_relaxed);
    return true;
}

// pkt_take without a cached handle: a batch from the depot, else a fresh
// zeroed one on a line of its own.
[[gnu::noinline]] vmk_PktHandle *pkt_take_new(void)
{
    PktThread &t = t_pkt;
    if (t.state == PKT_THREAD_NEW) pkt_thread_start(t);
    if (t.state == PKT_THREAD_LIVE) {
        const uint32_t k = depot_take(g_pkt_depot, t.slots, 0, kPktCacheMax);
        if (k != 0) {
            t.held.store(t.held.load(std::memory_order_relaxed) + k, std::memory_order_relaxed);
            vmk_PktHandle *p = t.slots[k - 1];
            t.n.store(k - 1, std::memory_order_relaxed);
            cache_unpoison(p);
            return p;
        }
    }
    static_assert(sizeof(vmk_PktHandle) % alignof(vmk_PktHandle) == 0);
    auto *p = static_cast<vmk_PktHandle *>(aligned_alloc(alignof(vmk_PktHandle), sizeof(vmk_PktHandle)));
    if (p == nullptr) return nullptr;
    memset(static_cast<void *>(p), 0, sizeof *p);
    held_add(t_pkt, 1);
    return p;
}

// A handle whose every field the caller writes: a cached one as it was left,
// else a fresh zeroed one. Counted as live.
[[gnu::always_inline]] inline vmk_PktHandle *pkt_take(void)
{
    PktThread &t = t_pkt;
    const uint32_t n = t.n.load(std::memory_order_relaxed);
    if (n > 0) [[likely]] {   // a thread not live has no handle cached
        vmk_PktHandle *p = t.slots[n - 1];
        t.n.store(n - 1, std::memory_order_relaxed);
        cache_unpoison(p);
        return p;
    }
    return pkt_take_new();
}

vmk_PktHandle *pkt_new(void)
{
    vmk_PktHandle *p = pkt_take();
    if (p == nullptr) return nullptr;
    memset(static_cast<void *>(p), 0, sizeof *p);
    p->magic = PKT_MAGIC;
    return p;
}

inline bool pkt_ok(vmk_PktHandle *p, const char *what) { return vmksim_PktOk(p, what); }

[[gnu::always_inline]] inline void pkt_free(vmk_PktHandle *p)
{
    for (uint32_t i = 0; i < p->nsegs; i++) buf_put(p->segs[i].buf);
    p->magic = 0;
    PktThread &t = t_pkt;
    uint32_t n = t.n.load(std::memory_order_relaxed);
    if (n == kPktCacheMax && t.state == PKT_THREAD_LIVE && pkt_spill(t)) [[unlikely]]
        n = t.n.load(std::memory_order_relaxed);
    if (n < kPktCacheMax && t.state == PKT_THREAD_LIVE) {
        cache_poison(p);
        t.slots[n] = p;
        t.n.store(n + 1, std::memory_order_relaxed);
    } else {
        free(p);
        held_add(t, -1);
    }
}

void copy_meta(const vmk_PktHandle *from, vmk_PktHandle *to)
{
    to->vlan = from->vlan;
    to->priority = from->priority;
    to->must_csum = from->must_csum;
    to->large_tcp = from->large_tcp;
    to->encapsulated = from->encapsulated;
    to->mss = from->mss;
    to->src_port = from->src_port;
    to->respool_tag = from->respool_tag;
}

// Copies frame bytes [offset, offset + len) of 'p' into 'dst'; false when
// they are not all inside the frame.
bool copy_out(const vmk_PktHandle *p, uint8_t *dst, uint32_t offset, uint32_t len)
{
    if (offset > p->frame_len || len > p->frame_len - offset) return false;
    // Mostly a header inside the first piece.
    if (p->nsegs > 0 && offset + len <= p->segs[0].len) {
        memcpy(dst, p->segs[0].buf->data + p->segs[0].off + offset, len);
        return true;
    }
    uint32_t pos = 0;
    for (uint32_t i = 0; i < p->nsegs && len > 0; i++) {
        const Seg &s = p->segs[i];
        if (offset < pos + s.len) {
            uint32_t from = offset - pos;
            uint32_t n = std::min(s.len - from, len);
            memcpy(dst, s.buf->data + s.off + from, n);
            dst += n;
            offset += n;
            len -= n;
        }
        pos += s.len;
    }
    return len == 0;
}

// A packet whose fragment 0 is a fresh piece of room + len bytes (the first
// 'len' frame bytes of 'src' copied into it), with 'tailroom' behind.
vmk_PktHandle *private_head(vmk_PktHandle *src, uint32_t len, uint16_t headroom, uint32_t tailroom)
{
    vmk_PktHandle *p = pkt_new();
    if (p == nullptr) return nullptr;
    Buf *b = buf_new(headroom + len + tailroom);
    if (b == nullptr) {
        pkt_free(p);
        return nullptr;
    }
    if (headroom != 0) memset(b->data, 0, headroom);
    copy_out(src, b->data + headroom, 0, len);
    p->segs[0] = Seg{b, headroom, len};
    p->nsegs = 1;
    p->frame_len = len;
    p->writable = true;
    copy_meta(src, p);
    return p;
}

// Appends to 'p' shared references to frame bytes [from, frame end) of
// 'src'; when more pieces would be needed than a packet holds, the bytes are
// copied into one private piece instead.
bool share_tail(vmk_PktHandle *p, vmk_PktHandle *src, uint32_t from)
{
    uint32_t pos = 0;
    uint32_t needed = 0;
    for (uint32_t i = 0; i < src->nsegs; i++) {
        if (from < pos + src->segs[i].len) needed++;
        pos += src->segs[i].len;
    }
    if (p->nsegs + needed > MAX_SEGS) {
        uint32_t rest = src->frame_len - from;
        Buf *b = buf_new(rest);
        if (b == nullptr) return false;
        copy_out(src, b->data, from, rest);
        p->segs[p->nsegs++] = Seg{b, 0, rest};
        p->frame_len += rest;
        return true;
    }
    pos = 0;
    for (uint32_t i = 0; i < src->nsegs; i++) {
        const Seg &s = src->segs[i];
        if (from < pos + s.len) {
            uint32_t skip = from > pos ? from - pos : 0;
            buf_get(s.buf);
            p->segs[p->nsegs++] = Seg{s.buf, s.off + skip, s.len - skip};
            p->frame_len += s.len - skip;
        }
        pos += s.len;
    }
    return true;
}

inline bool list_ok(vmk_PktList l, const char *what) { return vmksim_PktListOk(l, what); }

}  // namespace

// ---- Misuse reports of the calls -------------------------------------------------------

VMK_API bool vmksim_PktBad(vmk_PktHandle *pkt, const char *what)
{
    vmksim::report(vmksim::current_context_module(), "%s: %s packet", what, pkt == nullptr ? "null" : "bad");
    return false;
}

VMK_API bool vmksim_PktListBad(vmk_PktList list, const char *what)
{
    vmksim::report(vmksim::current_context_module(), "%s: %s packet list", what,
                   list == nullptr ? "null" : "uninitialised");
    return false;
}

// ---- Life, copies and clones -------------------------------------------------------

VMK_API VMK_ReturnStatus vmk_PktAlloc(uint32_t size, vmk_PktHandle **pkt)
{
    if (pkt == nullptr) return VMK_BAD_PARAM;
    *pkt = nullptr;
    if (fails("vmk_PktAlloc")) return VMK_NO_MEMORY;
    vmk_PktHandle *p = pkt_new();
    if (p == nullptr) return VMK_NO_MEMORY;
    Buf *b = buf_new(size);
    if (b == nullptr) {
        pkt_free(p);
        return VMK_NO_MEMORY;
    }
    p->segs[0] = Seg{b, 0, 0};
    p->nsegs = 1;
    p->writable = true;
    *pkt = p;
    return VMK_OK;
}

VMK_API void vmk_PktRelease(vmk_PktHandle *pkt)
{
    if (!pkt_ok(pkt, "vmk_PktRelease")) return;
    pkt_free(pkt);
}

namespace {

// The bytes of a handle's first line.
constexpr size_t kPktHeadLine = 64;
static_assert(alignof(vmk_PktHandle) == kPktHeadLine && offsetof(vmk_PktHandle, segs) + sizeof(Seg) <= kPktHeadLine);

// The clone's first line, with its length, metadata and first piece: it
// shares the pieces read-only and starts unlisted. The line is taken whole
// (a good packet's magic, its piece count, length, metadata and first piece)
// and then cleared of what a clone does not take.
[[gnu::always_inline]] inline void clone_line(vmk_PktHandle *p, const vmk_PktHandle *pkt)
{
    memcpy(static_cast<void *>(p), pkt, kPktHeadLine);
    p->next = nullptr;
    p->invalidations = 0;
    p->writable = false;
}

// The whole clone, of any number of pieces. Pieces past nsegs are never
// read, so they are neither copied nor cleared.
void clone_fill(vmk_PktHandle *p, const vmk_PktHandle *pkt)
{
    clone_line(p, pkt);
    const uint32_t n = pkt->nsegs;
    for (uint32_t i = 1; i < n; i++) p->segs[i] = pkt->segs[i];
    for (uint32_t i = 0; i < n; i++) buf_get(pkt->segs[i].buf);
}

// Every case but a good one-piece packet cloned into a cached handle with no
// failure injected: the checks, reports and failures in their order.
[[gnu::noinline]] VMK_ReturnStatus clone_slow(vmk_PktHandle *pkt, vmk_PktHandle **clone)
{
    if (clone == nullptr || !pkt_ok(pkt, "vmk_PktClone")) return VMK_BAD_PARAM;
    *clone = nullptr;
    if (fails("vmk_PktClone")) return VMK_NO_MEMORY;
    vmk_PktHandle *p = pkt_take();
    if (p == nullptr) return VMK_NO_MEMORY;
    clone_fill(p, pkt);
    *clone = p;
    return VMK_OK;
}

}  // namespace

// A flood clones once per copy: the common case (a packet of one piece)
// calls nothing and so keeps no registers.
VMK_API VMK_ReturnStatus vmk_PktClone(vmk_PktHandle *pkt, vmk_PktHandle **clone)
{
    PktThread &t = t_pkt;
    const uint32_t cached = t.n.load(std::memory_order_relaxed);   // 0 on a thread not live
    if (clone == nullptr || pkt == nullptr || pkt->magic != PKT_MAGIC || pkt->nsegs != 1 ||
        vmksim::fail_armed.load(std::memory_order_relaxed) || g_fail_any.load(std::memory_order_relaxed) ||
        cached == 0) [[unlikely]]
        return clone_slow(pkt, clone);
    vmk_PktHandle *p = t.slots[cached - 1];
    t.n.store(cached - 1, std::memory_order_relaxed);
    cache_unpoison(p);
    clone_line(p, pkt);
    buf_get(pkt->segs[0].buf);
    *clone = p;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PktDup(vmk_PktHandle *pkt, vmk_PktHandle **dup)
{
    if (dup == nullptr || !pkt_ok(pkt, "vmk_PktDup")) return VMK_BAD_PARAM;
    *dup = nullptr;
    if (fails("vmk_PktDup")) return VMK_NO_MEMORY;
    vmk_PktHandle *p = private_head(pkt, pkt->frame_len, (uint16_t)pkt->segs[0].off, 0);
    if (p == nullptr) return VMK_NO_MEMORY;
    *dup = p;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PktPartialCopyWithHeadroom(vmk_PktHandle *pkt, uint32_t len, uint16_t headroom,
                                                       vmk_PktHandle **copy)
{
    if (copy == nullptr || !pkt_ok(pkt, "vmk_PktPartialCopyWithHeadroom")) return VMK_BAD_PARAM;
    *copy = nullptr;
    if (fails("vmk_PktPartialCopyWithHeadroom")) return VMK_NO_MEMORY;
    uint32_t head = std::min(len, pkt->frame_len);
    vmk_PktHandle *p = private_head(pkt, head, headroom, 0);
    if (p == nullptr) return VMK_NO_MEMORY;
    if (head < pkt->frame_len && !share_tail(p, pkt, head)) {
        pkt_free(p);
        return VMK_NO_MEMORY;
    }
    *copy = p;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PktDupLenWithHeadroomAndTailroom(vmk_PktHandle *pkt, uint32_t len,
                                                             uint16_t headroom, uint16_t tailroom,
                                                             vmk_PktHandle **copy)
{
    if (copy == nullptr || !pkt_ok(pkt, "vmk_PktDupLenWithHeadroomAndTailroom")) return VMK_BAD_PARAM;
    *copy = nullptr;
    if (fails("vmk_PktDupLenWithHeadroomAndTailroom")) return VMK_NO_MEMORY;
    vmk_PktHandle *p = private_head(pkt, std::min(len, pkt->frame_len), headroom, tailroom);
    if (p == nullptr) return VMK_NO_MEMORY;
    *copy = p;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PktCopyMetaData(vmk_PktHandle *from, vmk_PktHandle *to)
{
    if (!pkt_ok(from, "vmk_PktCopyMetaData") || !pkt_ok(to, "vmk_PktCopyMetaData")) return VMK_BAD_PARAM;
    copy_meta(from, to);
    return VMK_OK;
}

// ---- Frame --------------------------------------------------------------------------

VMK_API VMK_ReturnStatus vmk_PktFrameLenSet(vmk_PktHandle *pkt, uint32_t len)
{
    if (!pkt_ok(pkt, "vmk_PktFrameLenSet")) return VMK_BAD_PARAM;
    if (len <= pkt->frame_len) {
        uint32_t cut = pkt->frame_len - len;
        while (cut > 0) {
            Seg &s = pkt->segs[pkt->nsegs - 1];
            uint32_t n = std::min(cut, s.len);
            s.len -= n;
            cut -= n;
            if (s.len == 0 && pkt->nsegs > 1) {
                buf_put(s.buf);
                pkt->nsegs--;
            }
        }
        pkt->frame_len = len;
        return VMK_OK;
    }
    Seg &last = pkt->segs[pkt->nsegs - 1];
    uint32_t grow = len - pkt->frame_len;
    if (last.buf->size - last.off - last.len < grow) return VMK_BAD_PARAM;
    last.len += grow;
    pkt->frame_len = len;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PktFragGet(vmk_PktHandle *pkt, vmk_PktFrag *frag, uint16_t index)
{
    if (frag == nullptr || !pkt_ok(pkt, "vmk_PktFragGet")) return VMK_BAD_PARAM;
    if (index >= pkt->nsegs) return VMK_NOT_FOUND;
    frag->addr = pkt->segs[index].buf->data + pkt->segs[index].off;
    frag->length = pkt->segs[index].len;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PktCopyBytesOut(void *dst, uint32_t len, uint32_t offset, vmk_PktHandle *pkt)
{
    if (dst == nullptr || !pkt_ok(pkt, "vmk_PktCopyBytesOut")) return VMK_BAD_PARAM;
    return copy_out(pkt, static_cast<uint8_t *>(dst), offset, len) ? VMK_OK : VMK_BAD_PARAM;
}

VMK_API VMK_ReturnStatus vmk_PktPullHeadroom(vmk_PktHandle *pkt, uint16_t len)
{
    if (!pkt_ok(pkt, "vmk_PktPullHeadroom")) return VMK_BAD_PARAM;
    if (!pkt->writable) return VMK_NO_PERMISSION;
    if (fails("vmk_PktPullHeadroom")) return VMK_FAILURE;
    Seg &s = pkt->segs[0];
    if (len > s.off) return VMK_BAD_PARAM;
    s.off -= len;
    s.len += len;
    pkt->frame_len += len;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PktPushHeadroom(vmk_PktHandle *pkt, uint16_t len)
{
    if (!pkt_ok(pkt, "vmk_PktPushHeadroom")) return VMK_BAD_PARAM;
    if (!pkt->writable) return VMK_NO_PERMISSION;
    if (fails("vmk_PktPushHeadroom")) return VMK_FAILURE;
    Seg &s = pkt->segs[0];
    if (len > s.len) return VMK_BAD_PARAM;
    s.off += len;
    s.len -= len;
    pkt->frame_len -= len;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PktPullHdrIntoMappedSpace(vmk_PktHandle *pkt, uint32_t len)
{
    if (!pkt_ok(pkt, "vmk_PktPullHdrIntoMappedSpace")) return VMK_BAD_PARAM;
    if (len > pkt->frame_len) return VMK_BAD_PARAM;
    if (pkt->segs[0].len >= len) return VMK_OK;
    if (fails("vmk_PktPullHdrIntoMappedSpace")) return VMK_NO_MEMORY;
    // A private first piece holds the first 'len' bytes behind the same room;
    // the pieces after it keep what follows.
    uint32_t room = pkt->segs[0].off;
    Buf *b = buf_new(room + len);
    if (b == nullptr) return VMK_NO_MEMORY;
    memset(b->data, 0, room);
    copy_out(pkt, b->data + room, 0, len);
    Seg segs[MAX_SEGS];
    uint32_t n = 0;
    segs[n++] = Seg{b, room, len};
    uint32_t skip = len;
    for (uint32_t i = 0; i < pkt->nsegs; i++) {
        Seg s = pkt->segs[i];
        if (skip >= s.len) {
            skip -= s.len;
            buf_put(s.buf);
            continue;
        }
        s.off += skip;
        s.len -= skip;
        skip = 0;
        segs[n++] = s;
    }
    memcpy(pkt->segs, segs, n * sizeof(Seg));
    pkt->nsegs = n;
    pkt->writable = true;
    return VMK_OK;
}

// ---- Metadata -----------------------------------------------------------------------

#define PKT_SET(name, stmt)                                   \
    if (!pkt_ok(pkt, name)) return VMK_BAD_PARAM;             \
    stmt;                                                     \
    return VMK_OK

VMK_API VMK_ReturnStatus vmk_PktVlanIDSet(vmk_PktHandle *pkt, uint16_t vlan) { PKT_SET("vmk_PktVlanIDSet", pkt->vlan = vlan & 0xFFF); }
VMK_API VMK_ReturnStatus vmk_PktPrioritySet(vmk_PktHandle *pkt, uint8_t priority)
{
    PKT_SET("vmk_PktPrioritySet", pkt->priority = priority & 7);
}
VMK_API VMK_ReturnStatus vmk_PktSrcPortIDSet(vmk_PktHandle *pkt, uint32_t port) { PKT_SET("vmk_PktSrcPortIDSet", pkt->src_port = port); }
VMK_API uint32_t vmk_PktSrcPortIDGet(vmk_PktHandle *pkt) { return pkt_ok(pkt, "vmk_PktSrcPortIDGet") ? pkt->src_port : 0; }
VMK_API VMK_ReturnStatus vmk_PktSetEncapsulatedFrame(vmk_PktHandle *pkt) { PKT_SET("vmk_PktSetEncapsulatedFrame", pkt->encapsulated = true); }
VMK_API vmk_Bool vmk_PktIsEncapsulatedFrame(vmk_PktHandle *pkt)
{
    return pkt_ok(pkt, "vmk_PktIsEncapsulatedFrame") && pkt->encapsulated ? VMK_TRUE : VMK_FALSE;
}
VMK_API uint32_t vmk_PktGetLargeTcpPacketMss(vmk_PktHandle *pkt) { return pkt_ok(pkt, "vmk_PktGetLargeTcpPacketMss") ? pkt->mss : 0; }
VMK_API VMK_ReturnStatus vmk_PktSetLargeTcpPacket(vmk_PktHandle *pkt, uint32_t mss)
{
    PKT_SET("vmk_PktSetLargeTcpPacket", (pkt->large_tcp = true, pkt->mss = mss));
}
VMK_API VMK_ReturnStatus vmk_PktClearLargeTcpPacket(vmk_PktHandle *pkt)
{
    PKT_SET("vmk_PktClearLargeTcpPacket", (pkt->large_tcp = false, pkt->mss = 0));
}
VMK_API VMK_ReturnStatus vmk_PktSetMustCsum(vmk_PktHandle *pkt) { PKT_SET("vmk_PktSetMustCsum", pkt->must_csum = true); }
VMK_API VMK_ReturnStatus vmk_PktClearMustCsum(vmk_PktHandle *pkt) { PKT_SET("vmk_PktClearMustCsum", pkt->must_csum = false); }

VMK_API VMK_ReturnStatus vmk_PktHeaderAllHeadersLenGet(vmk_PktHandle *pkt, uint32_t *len)
{
    if (len == nullptr || !pkt_ok(pkt, "vmk_PktHeaderAllHeadersLenGet")) return VMK_BAD_PARAM;
    const uint8_t *f = pkt->segs[0].buf->data + pkt->segs[0].off;
    uint32_t mapped = pkt->segs[0].len;
    *len = 0;
    if (mapped < 14) return VMK_OK;
    uint32_t off = 12;
    uint16_t type = (uint16_t)(f[off] << 8 | f[off + 1]);
    if (type == 0x8100 && mapped >= 18) {
        off += 4;
        type = (uint16_t)(f[off] << 8 | f[off + 1]);
    }
    off += 2;
    *len = off;
    if (type != 0x0800 || mapped < off + 20) return VMK_OK;
    uint32_t ihl = (f[off] & 0xF) * 4u;
    uint8_t proto = f[off + 9];
    if (ihl < 20 || mapped < off + ihl) return VMK_OK;
    off += ihl;
    *len = off;
    if (proto == 17 && mapped >= off + 8) *len = off + 8;
    if (proto == 6 && mapped >= off + 20) {
        uint32_t thl = (f[off + 12] >> 4) * 4u;
        if (thl >= 20 && mapped >= off + thl) *len = off + thl;
    }
    return VMK_OK;
}

// ---- Packet lists ---------------------------------------------------------------------

VMK_API VMK_ReturnStatus vmk_PktListAlloc(vmk_PktList *list)
{
    if (list == nullptr) return VMK_BAD_PARAM;
    *list = nullptr;
    if (fails("vmk_PktListAlloc")) return VMK_NO_MEMORY;
    auto *l = static_cast<vmk_PktListInternal *>(calloc(1, sizeof(vmk_PktListInternal)));
    if (l == nullptr) return VMK_NO_MEMORY;
    *list = l;
    return VMK_OK;
}

VMK_API void vmk_PktListFree(vmk_PktList list)
{
    if (list == nullptr) return;
    if (list->magic == LIST_MAGIC && list->count != 0)
        vmksim::report(vmksim::current_context_module(), "vmk_PktListFree: list still holds %u packets", list->count);
    free(list);
}

namespace {

[[gnu::noinline]] VMK_ReturnStatus release_bad_list(vmk_PktList list)
{
    list_ok(list, "vmk_PktListReleaseAllPkts");
    return VMK_BAD_PARAM;
}

// The release of the packets from 'p' to the end, every case: a bad packet
// reported and skipped, pieces let go to the last, a full cache, a thread
// not (or no longer) live. 'gone' is p's one piece when its last reference
// was dropped already (p itself still to release), else null.
[[gnu::noinline]] VMK_ReturnStatus release_walk(vmk_PktList list, vmk_PktHandle *p, Buf *gone)
{
    PktThread &t = t_pkt;
    if (gone != nullptr) {
        vmk_PktHandle *next = p->next;
        buf_gone(gone);
        // pkt_free without its pieces: the one it had is let go.
        p->nsegs = 0;
        pkt_free(p);
        p = next;
    }
    if (p != nullptr && t.state == PKT_THREAD_LIVE) {
        // pkt_free for each, the thread's state read once and its count of
        // handles changed once: nothing of the loop ends the thread's share.
        int64_t freed = 0;
        while (p != nullptr) {
            vmk_PktHandle *next = p->next;
            if (pkt_ok(p, "vmk_PktListReleaseAllPkts")) {
                for (uint32_t i = 0; i < p->nsegs; i++) buf_drop(p->segs[i].buf);
                p->magic = 0;
                uint32_t n = t.n.load(std::memory_order_relaxed);
                if (n == kPktCacheMax && pkt_spill(t)) n = t.n.load(std::memory_order_relaxed);
                if (n < kPktCacheMax) {
                    cache_poison(p);
                    t.slots[n] = p;
                    t.n.store(n + 1, std::memory_order_relaxed);
                } else {
                    free(p);
                    freed++;
                }
            }
            p = next;
        }
        t.held.store(t.held.load(std::memory_order_relaxed) - freed, std::memory_order_relaxed);
    }
    while (p != nullptr) {
        vmk_PktHandle *next = p->next;
        if (pkt_ok(p, "vmk_PktListReleaseAllPkts")) pkt_free(p);
        p = next;
    }
    list->head = list->tail = nullptr;
    list->count = 0;
    return VMK_OK;
}

}  // namespace

// The frame path releases many short lists (a flood's copies, port by port):
// the walk of good one-piece packets that others still share, into a cache
// with room, calls nothing and so keeps no registers; at anything else it
// hands over to release_walk.
VMK_API VMK_ReturnStatus vmk_PktListReleaseAllPkts(vmk_PktList list)
{
    if (list == nullptr || list->magic != LIST_MAGIC) [[unlikely]]
        return release_bad_list(list);
    vmk_PktHandle *p = list->head;
    if (p == nullptr) {
        list->tail = nullptr;
        list->count = 0;
        return VMK_OK;
    }
    PktThread &t = t_pkt;
    if (t.state != PKT_THREAD_LIVE) [[unlikely]]
        return release_walk(list, p, nullptr);
    uint32_t cached = t.n.load(std::memory_order_relaxed);   // kept here: the handles' stores could alias it
    Buf *gone = nullptr;
    do {
        vmk_PktHandle *next = p->next;
        // The next handle's line, while this one's piece is let go.
        __builtin_prefetch(next);
        if (p->magic != PKT_MAGIC || p->nsegs != 1 || cached >= kPktCacheMax) [[unlikely]]
            break;
        Buf *b = p->segs[0].buf;
        if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) [[unlikely]] {
            gone = b;
            break;
        }
        p->magic = 0;
        cache_poison(p);
        t.slots[cached++] = p;
        p = next;
    } while (p != nullptr);
    t.n.store(cached, std::memory_order_relaxed);
    if (p != nullptr) [[unlikely]]
        return release_walk(list, p, gone);
    list->head = list->tail = nullptr;
    list->count = 0;
    return VMK_OK;
}

VMK_API vmk_Bool vmk_PktListIsConsistent(vmk_PktList list)
{
    if (list == nullptr || list->magic != LIST_MAGIC) return VMK_FALSE;
    uint32_t n = 0;
    vmk_PktHandle *last = nullptr;
    for (vmk_PktHandle *p = list->head; p != nullptr; p = p->next) {
        if (p->magic != PKT_MAGIC || ++n > list->count) return VMK_FALSE;
        last = p;
    }
    return n == list->count && last == list->tail ? VMK_TRUE : VMK_FALSE;
}

// ---- Iterators ---------------------------------------------------------------------------

VMK_API uint32_t vmk_PktListIterSizeOf(void) { return sizeof(vmk_PktListIterInternal); }

VMK_API VMK_ReturnStatus vmk_PktListIterStart(vmk_PktListIter iter, vmk_PktList list)
{
    if (iter == nullptr || !list_ok(list, "vmk_PktListIterStart")) return VMK_BAD_PARAM;
    iter->list = list;
    iter->prev = nullptr;
    iter->cur = list->head;
    return VMK_OK;
}

VMK_API vmk_PktHandle *vmk_PktListIterGetPkt(vmk_PktListIter iter) { return iter != nullptr ? iter->cur : nullptr; }

VMK_API vmk_Bool vmk_PktListIterIsAtEnd(vmk_PktListIter iter) { return iter == nullptr || iter->cur == nullptr; }

VMK_API VMK_ReturnStatus vmk_PktListIterMove(vmk_PktListIter iter)
{
    if (iter == nullptr || iter->cur == nullptr) return VMK_FAILURE;
    iter->prev = iter->cur;
    iter->cur = iter->cur->next;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PktListIterInsertPktBefore(vmk_PktListIter iter, vmk_PktHandle *pkt)
{
    if (iter == nullptr || !pkt_ok(pkt, "vmk_PktListIterInsertPktBefore")) return VMK_BAD_PARAM;
    vmk_PktListInternal *l = iter->list;
    pkt->next = iter->cur;
    if (iter->prev != nullptr)
        iter->prev->next = pkt;
    else
        l->head = pkt;
    if (iter->cur == nullptr) l->tail = pkt;
    iter->prev = pkt;
    l->count++;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PktListIterInsertPktAfter(vmk_PktListIter iter, vmk_PktHandle *pkt)
{
    if (iter == nullptr || !pkt_ok(pkt, "vmk_PktListIterInsertPktAfter")) return VMK_BAD_PARAM;
    if (iter->cur == nullptr) return vmk_PktListIterInsertPktBefore(iter, pkt);
    vmk_PktListInternal *l = iter->list;
    pkt->next = iter->cur->next;
    iter->cur->next = pkt;
    if (l->tail == iter->cur) l->tail = pkt;
    l->count++;
    iter->prev = iter->cur;
    iter->cur = pkt;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PktListIterRemovePkt(vmk_PktListIter iter, vmk_PktHandle **pkt)
{
    if (iter == nullptr || iter->cur == nullptr) return VMK_FAILURE;
    vmk_PktListInternal *l = iter->list;
    vmk_PktHandle *p = iter->cur;
    if (iter->prev != nullptr)
        iter->prev->next = p->next;
    else
        l->head = p->next;
    if (l->tail == p) l->tail = iter->prev;
    l->count--;
    iter->cur = p->next;
    p->next = nullptr;
    if (pkt != nullptr) *pkt = p;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PktListIterReplace(vmk_PktListIter iter, vmk_PktHandle *pkt, vmk_PktHandle **old)
{
    if (iter == nullptr || iter->cur == nullptr) return VMK_FAILURE;
    if (!pkt_ok(pkt, "vmk_PktListIterReplace")) return VMK_BAD_PARAM;
    vmk_PktListInternal *l = iter->list;
    vmk_PktHandle *o = iter->cur;
    pkt->next = o->next;
    if (iter->prev != nullptr)
        iter->prev->next = pkt;
    else
        l->head = pkt;
    if (l->tail == o) l->tail = pkt;
    o->next = nullptr;
    iter->cur = pkt;
    if (old != nullptr) *old = o;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PktListIterSplitListBefore(vmk_PktListIter iter, vmk_PktList tail)
{
    if (iter == nullptr || !list_ok(tail, "vmk_PktListIterSplitListBefore")) return VMK_BAD_PARAM;
    if (iter->cur == nullptr) return VMK_OK;
    vmk_PktListInternal *l = iter->list;
    uint32_t moved = 0;
    for (vmk_PktHandle *p = iter->cur; p != nullptr; p = p->next) moved++;
    if (tail->tail != nullptr)
        tail->tail->next = iter->cur;
    else
        tail->head = iter->cur;
    tail->tail = l->tail;
    tail->count += moved;
    if (iter->prev != nullptr)
        iter->prev->next = nullptr;
    else
        l->head = nullptr;
    l->tail = iter->prev;
    l->count -= moved;
    iter->cur = nullptr;
    return VMK_OK;
}

// ---- Harness ----------------------------------------------------------------------------

VMK_API vmk_PktHandle *vmksim_PktCreate(const void *frame, uint32_t len, uint32_t mapped, uint16_t headroom)
{
    uint32_t head = std::min(mapped, len);
    vmk_PktHandle *p = pkt_new();
    if (p == nullptr) return nullptr;
    Buf *b0 = buf_new(headroom + head);
    Buf *b1 = head < len ? buf_new(len - head) : nullptr;
    if (b0 == nullptr || (head < len && b1 == nullptr)) {
        buf_put(b0);
        buf_put(b1);
        pkt_free(p);
        return nullptr;
    }
    memset(b0->data, 0, headroom + head);
    if (frame != nullptr) memcpy(b0->data + headroom, frame, head);
    p->segs[0] = Seg{b0, headroom, head};
    p->nsegs = 1;
    if (b1 != nullptr) {
        if (frame != nullptr)
            memcpy(b1->data, static_cast<const uint8_t *>(frame) + head, len - head);
        else
            memset(b1->data, 0, len - head);
        p->segs[1] = Seg{b1, 0, len - head};
        p->nsegs = 2;
    }
    p->frame_len = len;
    p->writable = true;
    return p;
}

VMK_API uint64_t vmksim_PktLiveCount(void)
{
    std::lock_guard<std::mutex> g(g_pkt_threads_mutex);
    int64_t n = g_live_gone.load(std::memory_order_relaxed);
    for (PktThread *t = g_pkt_threads; t != nullptr; t = t->next) n += t->held.load(std::memory_order_relaxed) - t->n.load(std::memory_order_relaxed);
    return static_cast<uint64_t>(n);
}

VMK_API uint32_t vmksim_PktHeaderInvalidations(vmk_PktHandle *pkt)
{
    return pkt_ok(pkt, "vmksim_PktHeaderInvalidations") ? pkt->invalidations : 0;
}

VMK_API bool vmksim_PktSharesData(vmk_PktHandle *a, vmk_PktHandle *b)
{
    if (!pkt_ok(a, "vmksim_PktSharesData") || !pkt_ok(b, "vmksim_PktSharesData")) return false;
    for (uint32_t i = 0; i < a->nsegs; i++)
        for (uint32_t j = 0; j < b->nsegs; j++)
            if (a->segs[i].buf == b->segs[j].buf) return true;
    return false;
}

VMK_API void vmksim_PktFailAfter(const char *function, uint32_t pass, uint32_t count)
{
    if (function == nullptr || count == 0) return;
    std::lock_guard<std::mutex> g(g_fail_mutex);
    g_fail[function] = FailRule{pass, count};
    g_fail_any.store(true, std::memory_order_release);
}

VMK_API void vmksim_PktFailClear(void)
{
    std::lock_guard<std::mutex> g(g_fail_mutex);
    g_fail.clear();
    g_fail_any.store(false, std::memory_order_release);
}
