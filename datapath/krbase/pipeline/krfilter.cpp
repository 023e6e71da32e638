// Capture filters: the compiled filter of the ingress, egress and drop capture
// points, its evaluation for a frame, and the operations that set and read
// filters.
#include <cstring>

#include "kr_bytes.h"
#include "krbd.h"
#include "krlog.h"
#include "krpacket.h"
#include "krpktcapture.h"

// Keeps one capture filter each for the ingress, egress and drop points and decides whether a
// frame matches it. A filter has two parts set by separate operations: the compiled stream that is
// evaluated and the text that describes it. While the text equals KR_FILTER_UNSPECIFIED,
// prefix_evaluation accepts every frame and ignores the stream, so a stream takes effect only once
// a text is set too. Setters hold the write lock, evaluation and reading the read lock;
// kr_rix_filter_init creates that lock and kr_rix_filter_exit destroys it.
uint32_t kr_debug_print_krfilter = KR_DEBUG_DEFAULT;

// No filter from the load on.
kr_pkt_filter_t filter_data[KR_FILTERS] = {{0, {}, "Unspecified"}, {0, {}, "Unspecified"}, {0, {}, "Unspecified"}};
vmk_Lock kr_filter_lock = nullptr;

static constexpr uint32_t KR_FILTER_LOCK_RANK = 4;

#define FILTER_ERR(...) KR_LOG(kr_debug_print_krfilter, KR_LVL_LOG, __VA_ARGS__)
#define FILTER_DEBUG(...) KR_LOG(kr_debug_print_krfilter, KR_LVL_DEBUG, __VA_ARGS__)

// ---- The store ---------------------------------------------------------------------------------

int kr_get_stage_index(uint32_t point)
{
    // The result is the point's place in filter_data. An unknown point is logged and gives -1,
    // which callers turn into their return code 4.
    switch (point) {
    case KR_CAP_POINT_INGRESS:
        return 0;
    case KR_CAP_POINT_EGRESS:
        return 1;
    case KR_CAP_POINT_DROP:
        return 2;
    default:
        FILTER_ERR("FILTER_CAP_STAGE %s: Filter does not exist for stage - %d", __func__, (int)point);
        return -1;
    }
}

// The lock exists from the data path's start to its stop; before the start
// nothing can change a filter.
static void read_lock(void)
{
    if (kr_filter_lock != nullptr) vmk_SpinlockReadLock(kr_filter_lock);
}
static void read_unlock(void)
{
    if (kr_filter_lock != nullptr) vmk_SpinlockReadUnlock(kr_filter_lock);
}
static void write_lock(void)
{
    if (kr_filter_lock != nullptr) vmk_SpinlockWriteLock(kr_filter_lock);
}
static void write_unlock(void)
{
    if (kr_filter_lock != nullptr) vmk_SpinlockWriteUnlock(kr_filter_lock);
}

// The caller holds the write lock. A length of 0 is enough to empty the stream, because evaluation
// starts from the length.
static void clear_filter(kr_pkt_filter_t *f)
{
    f->length = 0;
    f->stream[0] = 0;
    strncpy(f->string, KR_FILTER_UNSPECIFIED, KR_FILTER_STRING_SIZE);
    // strncpy leaves no terminator when the source fills the field, so the last byte is set
    // separately.
    f->string[KR_FILTER_STRING_SIZE - 1] = '\0';
}

void kr_clear_all_filters(void)
{
    write_lock();
    for (kr_pkt_filter_t &f : filter_data) clear_filter(&f);
    write_unlock();
}

int kr_rix_filter_init(void)
{
    if (kr_bd_lock_create(&kr_filter_lock, __func__, VMK_SPINLOCK_RW, KR_FILTER_LOCK_RANK) != 0) return -1;
    // Clearing after the lock exists drops filters left from an earlier start.
    kr_clear_all_filters();
    return 0;
}

// No evaluation or setter may still be running, since the lock helpers test the pointer and then
// use it. Resetting it turns later helper calls into no-ops and makes a second exit harmless.
int kr_rix_filter_exit(void)
{
    if (kr_filter_lock != nullptr) vmk_SpinlockDestroy(kr_filter_lock);
    kr_filter_lock = nullptr;
    return 0;
}

// ---- Evaluation ----------------------------------------------------------------------------------

namespace {

// Bytes of operands before each code; -1: not a code.
constexpr int operand_bytes(uint16_t code)
{
    switch (code) {
    case KR_FILTER_SRC_HOST:
    case KR_FILTER_DST_HOST:
    case KR_FILTER_HOST:
    case KR_FILTER_LESSER:
    case KR_FILTER_GREATER:
    case KR_FILTER_SRC_PORTRANGE:
    case KR_FILTER_DST_PORTRANGE:
    case KR_FILTER_PORTRANGE:
        return 4;
    case KR_FILTER_SRC_NET:
    case KR_FILTER_DST_NET:
    case KR_FILTER_NET:
    case KR_FILTER_SRC_HOSTRANGE:
    case KR_FILTER_DST_HOSTRANGE:
    case KR_FILTER_HOSTRANGE:
        return 8;
    case KR_FILTER_ETHER_SRC:
    case KR_FILTER_ETHER_DST:
    case KR_FILTER_ETHER_HOST:
        return 6;
    case KR_FILTER_SRC_PORT:
    case KR_FILTER_DST_PORT:
    case KR_FILTER_PORT:
    case KR_FILTER_ETHER_PROTO:
        return 2;
    case KR_FILTER_IP_PROTO:
        return 1;
    case KR_FILTER_IP_BROADCAST:
    case KR_FILTER_IP_MULTICAST:
    case KR_FILTER_ETHER_MULTICAST:
    case KR_FILTER_ETHER_BROADCAST:
        return 0;
    default:
        return -1;
    }
}

// Which of a pair the predicate looks at.
enum which { SRC, DST, EITHER };

// Relies on each family's codes being consecutive: source, destination, either. If the source code
// were 10, then 11 would give DST and 12 EITHER.
which which_of(uint16_t code, uint16_t src_code)
{
    return code == src_code ? SRC : code == src_code + 1 ? DST : EITHER;
}

// Header groups: layer 2 first, then, for IPv4 frames, what the predicate
// reads of the network or transport header.
constexpr uint32_t KR_HDR_L2_FILTER = 0x3;
constexpr uint32_t KR_HDR_L2_DMAC_ONLY = 0x2;
// The bits for EITHER are the union of the two sides: 0x40 | 0x20 = 0x60, and likewise 0xc00 for
// ports.
constexpr uint32_t net_bits(which w) { return w == SRC ? 0x40 : w == DST ? 0x20 : 0x60; }
constexpr uint32_t port_bits(which w) { return w == SRC ? 0x800 : w == DST ? 0x400 : 0xc00; }

// True only when the requested headers are available; without a platform packet it is false at
// once. Fields of the context are read only after this has succeeded for their bits.
bool request(kr_packet_ctx_t *ctx, uint32_t bits)
{
    return ctx->platform_pkt != nullptr && kr_packet_request_headers(ctx, bits) != 0;
}

bool is_bcast(const uint8_t *mac) { return kr_mac_is_bcast(mac); }

bool in_range(uint32_t v, uint32_t lo, uint32_t hi) { return lo <= v && v <= hi; }

// An IPv4 address predicate over ip_sa / ip_da (host order).
template <typename F>
bool ip_pair(const kr_packet_ctx_t *ctx, which w, F test)
{
    return (w != DST && test(ctx->ip_sa)) || (w != SRC && test(ctx->ip_da));
}

// The evaluation of one predicate: 1 or 0, or -1 to end the evaluation.
int eval_token(uint16_t code, const uint8_t *op, kr_packet_ctx_t *ctx)
{
    // The groups run from the least header data needed to the most: length, destination MAC, whole
    // layer 2, IPv4 addresses, ports. Each group asks only for what it reads.
    switch (code) {
    case KR_FILTER_LESSER:
    case KR_FILTER_GREATER: {
        ctx->unmatchable = 1;
        uint32_t n = kr_get_le32(op);
        // The limit itself belongs to LESSER: with n = 100, a frame of 100 bytes matches LESSER
        // and one of 101 matches GREATER.
        return code == KR_FILTER_LESSER ? ctx->length <= n : ctx->length > n;
    }
    case KR_FILTER_ETHER_PROTO:
    case KR_FILTER_ETHER_MULTICAST:
    case KR_FILTER_ETHER_BROADCAST:
        if (!request(ctx, KR_HDR_L2_DMAC_ONLY)) return 0;
        if (code == KR_FILTER_ETHER_PROTO) return ctx->ethertype == kr_get_le16(op);
        if (code == KR_FILTER_ETHER_MULTICAST) return ctx->mcast != 0;
        return is_bcast(ctx->dmac);
    default:
        break;
    }

    // Without the layer-2 header none of the remaining predicates can be decided, so the whole
    // evaluation ends; the narrower requests elsewhere merely make their own predicate false.
    if (!request(ctx, KR_HDR_L2_FILTER)) return -1;
    switch (code) {
    case KR_FILTER_ETHER_SRC:
        return memcmp(ctx->smac, op, 6) == 0;
    case KR_FILTER_ETHER_DST:
        return memcmp(ctx->dmac, op, 6) == 0;
    case KR_FILTER_ETHER_HOST:
        return memcmp(ctx->smac, op, 6) == 0 || memcmp(ctx->dmac, op, 6) == 0;
    default:
        break;
    }

    // Everything below reads IPv4 or port fields, so a frame of another type simply doesn't match.
    if (ctx->rx_type != KR_RX_TYPE_IPV4) return 0;
    switch (code) {
    case KR_FILTER_IP_BROADCAST:
        return is_bcast(ctx->dmac);
    case KR_FILTER_IP_MULTICAST:
        if (!request(ctx, net_bits(DST))) return 0;
        return (ctx->ip_da >> 28) == 0xE;
    case KR_FILTER_IP_PROTO:
        if (!request(ctx, 0x80)) return 0;
        return ctx->ip_proto == op[0];
    case KR_FILTER_SRC_HOST:
    case KR_FILTER_DST_HOST:
    case KR_FILTER_HOST: {
        which w = which_of(code, KR_FILTER_SRC_HOST);
        if (!request(ctx, net_bits(w))) return 0;
        // Addresses are big-endian in the stream, while codes, ports and lengths are
        // little-endian.
        uint32_t a = kr_get_be32(op);
        return ip_pair(ctx, w, [a](uint32_t v) { return v == a; });
    }
    case KR_FILTER_SRC_NET:
    case KR_FILTER_DST_NET:
    case KR_FILTER_NET: {
        which w = which_of(code, KR_FILTER_SRC_NET);
        if (!request(ctx, net_bits(w))) return 0;
        uint32_t mask = kr_get_be32(op), a = kr_get_be32(op + 4);
        return ip_pair(ctx, w, [mask, a](uint32_t v) { return ((v ^ a) & mask) == 0; });
    }
    case KR_FILTER_SRC_HOSTRANGE:
    case KR_FILTER_DST_HOSTRANGE:
    case KR_FILTER_HOSTRANGE: {
        which w = which_of(code, KR_FILTER_SRC_HOSTRANGE);
        if (!request(ctx, net_bits(w))) return 0;
        // The upper end is stored first, as in the port ranges below; both ends belong to the
        // range.
        uint32_t hi = kr_get_be32(op), lo = kr_get_be32(op + 4);
        return ip_pair(ctx, w, [lo, hi](uint32_t v) { return in_range(v, lo, hi); });
    }
    default:
        break;
    }

    // Ports: only a decoded TCP or UDP header has them; the words are left
    // from an earlier frame otherwise.
    which w = code <= KR_FILTER_PORT ? which_of(code, KR_FILTER_SRC_PORT) : which_of(code, KR_FILTER_SRC_PORTRANGE);
    if (!request(ctx, port_bits(w)) || ctx->l4_valid != KR_L4_VALID_TCP_UDP) return 0;
    uint32_t lo, hi;
    // A single port is handled as a range whose ends are equal. The test depends on the
    // single-port codes being numbered below the range codes.
    if (code <= KR_FILTER_PORT) {
        lo = hi = kr_get_le16(op);
    } else {
        hi = kr_get_le16(op);
        lo = kr_get_le16(op + 2);
    }
    return (w != DST && in_range(ctx->l4_sport, lo, hi)) || (w != SRC && in_range(ctx->l4_dport, lo, hi));
}

// The stream from its end: -1, or the result of its first token.
int eval_stream(const kr_pkt_filter_t &f, kr_packet_ctx_t *ctx)
{
    uint32_t stack[KR_FILTER_STACK_SIZE];
    uint32_t top = 0;
    uint32_t pos = f.length <= KR_FILTER_STREAM_SIZE ? f.length : KR_FILTER_STREAM_SIZE;
    // Reads tokens backwards. A lone source port predicate has length 4: the code is read at 2,
    // its two operand bytes at 0, and the loop ends with pos at 0.
    while (pos != 0) {
        if (pos < 2) {
            FILTER_DEBUG(" Beginning of the byte stream not found ");
            return -1;
        }
        pos -= 2;
        uint16_t code = kr_get_le16(f.stream + pos);
        int n = code == KR_FILTER_NOT_A_CODE ? -1 : operand_bytes(code);
        if (n < 0) {
            FILTER_ERR("FILTER_INVAL_OPCODE Invalid opcode[%d]", (int)code);
            // Only the two code bytes are skipped, so reading resumes directly in front of them.
            continue;
        }
        // Checked before pos is lowered, which would otherwise wrap below zero, and before a push
        // that would overrun the stack.
        if ((uint32_t)n > pos || top == KR_FILTER_STACK_SIZE) {
            FILTER_DEBUG(" Beginning of the byte stream not found ");
            return -1;
        }
        pos -= (uint32_t)n;
        int r = eval_token(code, f.stream + pos, ctx);
        if (r < 0) return -1;
        stack[top++] = (uint32_t)r;
        FILTER_DEBUG("Top = %d Stack-top =stack[%d] %d ", (int)top, (int)top - 1, (int)stack[top - 1]);
    }
    // Nothing evaluated (no token, or unknown codes only): nothing decides.
    if (top == 0) return -1;
    FILTER_DEBUG("Result : stack[%d] = %d ,", (int)top - 1, (int)stack[top - 1]);
    if (stack[top - 1] == 1) FILTER_DEBUG("Packet captured successfully ");
    return (int)stack[top - 1];
}

}  // namespace

// Returns 1 for a match or when no filter is set, 0 for no match, -1 when nothing could be
// decided, 2 for a missing context and 4 for an unknown point. The read lock is held throughout,
// so a setter can't swap the stream in the middle of a walk.
int prefix_evaluation(uint32_t point, kr_packet_ctx_t *ctx)
{
    int index = kr_get_stage_index(point);
    if (index < 0) return 4;
    const kr_pkt_filter_t &f = filter_data[index];
    read_lock();
    int result;
    if (strncmp(f.string, KR_FILTER_UNSPECIFIED, KR_FILTER_STRING_SIZE) == 0)
        result = 1;
    else if (ctx == nullptr)
        result = 2;
    else
        result = eval_stream(f, ctx);
    read_unlock();
    return result;
}

// ---- Operations (661 to 663) ------------------------------------------------------------------------

int kr_set_packet_filter(uint32_t point, uint8_t *stream, uint32_t *count)
{
    int index = kr_get_stage_index(point);
    if (index < 0) return 4;
    if (stream == nullptr || count == nullptr) {
        FILTER_ERR("FILTER_INVAL_ARGS Byte-stream/Length of the filter is NULL");
        return 2;
    }
    // Refused before the lock is taken, so a bad count leaves the earlier filter in place. A count
    // of 0 is accepted and stores an empty stream.
    if (*count > KR_FILTER_STREAM_SIZE) return 2;
    kr_pkt_filter_t &f = filter_data[index];
    write_lock();
    // Clearing first leaves no bytes of a longer earlier filter behind the new one.
    memset(f.stream, 0, sizeof f.stream);
    memcpy(f.stream, stream, *count);
    f.length = *count;
    write_unlock();
    return 0;
}

int kr_set_filter_string(uint32_t point, uint8_t *text, uint32_t *count)
{
    int index = kr_get_stage_index(point);
    if (index < 0) return 4;
    if (text == nullptr || count == nullptr) {
        FILTER_ERR("FILTER_INVAL_ARGS Filter String/Length is NULL");
        return 2;
    }
    uint32_t n = *count;
    // The count includes the terminator: the four bytes of "tcp" with its zero are kept whole,
    // while "port" given as 4 is stored as "por".
    if (n == 0 || n > KR_FILTER_STRING_SIZE) return 2;
    kr_pkt_filter_t &f = filter_data[index];
    write_lock();
    memset(f.string, 0, sizeof f.string);
    memcpy(f.string, text, strnlen(reinterpret_cast<const char *>(text), n));
    f.string[n - 1] = '\0';
    write_unlock();
    return 0;
}

int kr_get_filter_string(uint32_t point, uint8_t *text, uint32_t *count)
{
    int index = kr_get_stage_index(point);
    if (index < 0) return 4;
    if (text == nullptr || count == nullptr) {
        FILTER_ERR("FILTER_INVAL_ARGS Filter String/Length is NULL");
        return 2;
    }
    uint32_t n = *count;
    if (n == 0) return 2;
    const kr_pkt_filter_t &f = filter_data[index];
    read_lock();
    uint32_t len = (uint32_t)strnlen(f.string, KR_FILTER_STRING_SIZE);
    if (len > n) len = n;
    // The whole buffer of the caller is cleared, so the bytes after the text are zero. A text that
    // doesn't fit is cut to leave room for the terminator: "Unspecified" read with a count of 5
    // returns "Unsp".
    memset(text, 0, n);
    memcpy(text, f.string, len);
    text[n - 1] = '\0';
    read_unlock();
    return 0;
}
