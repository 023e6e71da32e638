// The ACL agent's statistics requests: the supervisor's request to the data
// path (225, 226) and its answer back in network order. No session is used.
#include <algorithm>
#include <cstring>

#include "kr_bytes.h"
#include "kraclagent.h"
#include "kraclagent_int.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"

namespace {

// The type byte of a request selects one of these; kr_aclagent_stats_req refuses other values with
// -22 before it makes a data-path call.
constexpr uint32_t kCollect = 1, kClear = 2;
constexpr uint32_t kReqHead = KR_ACL_STATS_REQ_IDS;   // n and the type: 5 bytes
constexpr uint32_t kWord = 12;                        // each header and counter: three words

// Turns three little-endian words into big-endian ones. The byte-wise accessors are needed because
// the offsets come from sizes in the answer and need not be multiples of four.
void hton3(uint8_t *dst, const uint8_t *src)
{
    for (uint32_t i = 0; i < kWord; i += 4) kr_put_be32(dst + i, kr_get_le32(src + i));
}

// The result is null when the heap is exhausted, so callers test it before use; the caller frees
// it to kr_agent_heap.
uint8_t *zeroed(uint32_t size)
{
    auto *p = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, size));
    if (p != nullptr) memset(p, 0, size);
    return p;
}

}  // namespace

// Walks the answer at three nested levels: entries, the ACL blocks of an entry, the counters of a
// block. 'dst' must hold 'size' bytes. When a size does not fit, the walk stops and the rest of
// 'dst' keeps what it held, so the caller passes a zeroed buffer. The result is 0 in every case.
int kr_aclagent_hton_stats_resp(uint8_t *dst, const uint8_t *src, uint32_t size)
{
    ACL_DBG("kraclagent: entering %s\n", "kr_aclagent_hton_stats_resp");
    if (dst == nullptr || src == nullptr || size < KR_ACL_STATS_RESP_HDR_SIZE) return 0;
    const uint32_t entries = kr_get_le32(src), total = kr_get_le32(src + 4);
    kr_put_be32(dst, entries);
    kr_put_be32(dst + 4, total);
    ACL_DBG("kraclagent: num of resp %d\n", (int)entries);
    ACL_DBG("kraclagent: size of resp %d\n", (int)total);
    // Sizes come from the data path's answer: nothing is read beyond the
    // smaller of what it says and what it sent.
    const uint64_t limit = std::min<uint64_t>(total, size);
    // Offsets are 64 bits wide so that adding a 32-bit size cannot wrap. With at = 100 and esize =
    // 0xFFFFFFF0, a 32-bit sum would be 84 and pass the limit test.
    uint64_t at = KR_ACL_STATS_RESP_HDR_SIZE;
    for (uint32_t e = 0; e < entries && at + kWord <= limit; e++) {
        const uint32_t node = kr_get_le32(src + at), blocks = kr_get_le32(src + at + 4);
        const uint32_t esize = kr_get_le32(src + at + 8);
        // An entry must at least cover its own header and end within the limit. The lower bound
        // also keeps the walk moving: with esize 0 the next round would read the same entry again.
        if (esize < KR_ACL_STATS_ENTRY_HDR_SIZE || at + esize > limit) break;
        hton3(dst + at, src + at);
        ACL_DBG("kraclagent: resp ent for node id %d\n", (int)node);
        ACL_DBG("kraclagent: size of resp ent %d\n", (int)esize);
        ACL_DBG("kraclagent: num of acl %d\n", (int)blocks);
        const uint64_t end = at + esize;
        uint64_t b = at + KR_ACL_STATS_ENTRY_HDR_SIZE;
        // Blocks are bounded by the end of their entry, not by the whole answer, so a wrong block
        // count cannot run into the next entry.
        for (uint32_t k = 0; k < blocks && b + kWord <= end; k++) {
            const uint32_t root = kr_get_le32(src + b), counters = kr_get_le32(src + b + 4);
            const uint32_t bsize = kr_get_le32(src + b + 8);
            if (bsize < KR_ACL_STATS_BLOCK_HDR_SIZE || b + bsize > end) break;
            hton3(dst + b, src + b);
            ACL_DBG("kraclagent: acl id %d num_ent %d sz %d\n", (int)root, (int)counters, (int)bsize);
            uint64_t c = b + KR_ACL_STATS_BLOCK_HDR_SIZE;
            for (uint32_t i = 0; i < counters && c + KR_ACL_STATS_COUNTER_SIZE <= b + bsize; i++) {
                hton3(dst + c, src + c);
                ACL_DBG("kraclagent: node id %d hi %d lo %d\n", (int)kr_get_le32(src + c),
                        (int)kr_get_le32(src + c + 4), (int)kr_get_le32(src + c + 8));
                c += KR_ACL_STATS_COUNTER_SIZE;
            }
            // Moves by the declared block size, not to where the counter loop stopped, so bytes
            // behind the last counter are stepped over.
            b += bsize;
        }
        at = end;
    }
    return 0;
}

// Checks the request, turns it to host order inside the caller's buffer, and sends a copy placed
// behind a fixed part. A clear ends there; a collect reads the answer's size, fetches the answer
// and converts it. Apart from the clear branch, a return of -22 leaves 'resp' and 'resp_len'
// unwritten.
int kr_aclagent_stats_req(uint32_t, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *data, uint32_t len,
                          void **resp, uint32_t *resp_len)
{
    ACL_DBG("kraclagent: ACL stats handler getting called\n");
    if (data == nullptr || len < kReqHead) {
        ACL_DBG("kraclagent: stats req of %u bytes, %u at least\n", data == nullptr ? 0u : len, kReqHead);
        return -22;
    }
    const uint32_t n = kr_get_be32(data);
    ACL_DBG("kraclagent: number of req %d\n", (int)n);
    // Dividing the room avoids the overflow of 4 * n: for n = 0x40000000 that product is 0 in 32
    // bits and would pass. With len 13 there is room for (13 - 5) / 4 = 2 ids, so n = 3 is
    // refused. n = 0 passes and names no node.
    if (n > (len - kReqHead) / 4) {
        ACL_DBG("kraclagent: stats req names %u node ids in %u bytes\n", n, len);
        return -22;
    }
    kr_put_le32(data, n);
    for (uint32_t i = 0; i < n; i++) {
        uint8_t *id = data + kReqHead + 4 * i;
        // The ids start at byte 5, so they are unaligned and go through the byte accessors. After
        // this loop the caller's buffer is no longer in network order.
        kr_put_le32(id, kr_get_be32(id));
        ACL_DBG("kraclagent: stats req for node id %d\n", (int)kr_get_le32(id));
    }
    // Room for the fixed part, which starts as zeros, followed by the whole request of 'len'
    // bytes.
    uint8_t *req = zeroed(len + KR_ACL_STATS_REQ_FIXED_SIZE);
    if (req == nullptr) {
        ACL_DBG("kraclagent: malloc failed for stats_req_data\n");
        return -22;
    }
    memcpy(req + KR_ACL_STATS_REQ_FIXED_SIZE, data, len);
    const uint32_t type = data[KR_ACL_STATS_REQ_TYPE];
    ACL_DBG("kraclagent: stats ses type %d\n", (int)type);
    uint32_t count = len;
    const uint32_t flags = KR_DPA_COPY_OUT | KR_DPA_COPY_IN | KR_DPA_COUNTED;
    if (type == kClear) {
        ACL_DBG("kraclagent: stats clear request\n");
        int result = 0;
        if (kr_aclagent_dpa(KR_OP_ACL_SEND_STATS_REQ, 1, flags, req, KR_ACL_STATS_REQ_FIXED_SIZE, &count) != 0) {
            ACL_DBG("kraclagent:  Error in clearing stat\n");
            result = -22;
        }
        ACL_DBG("kraclagent: sending response for clear stats rqst\n");
        ACL_DBG("kraclagent: resp size%d\n", (int)kr_get_le32(req));
        kr_heap_free(kr_agent_heap, req);
        // A clear has no answer body, so the outputs are emptied whether or not the call
        // succeeded.
        if (resp != nullptr) *resp = nullptr;
        if (resp_len != nullptr) *resp_len = 0;
        return result;
    }
    if (type != kCollect) {
        ACL_DBG("kraclagent:  invalid stats ses type\n");
        kr_heap_free(kr_agent_heap, req);
        return -22;
    }
    ACL_DBG("kraclagent: stats request\n");
    // Declared ahead of the first goto, since C++ does not let a jump to 'fail' pass over an
    // initialised variable.
    uint8_t *host = nullptr, *net = nullptr;
    uint32_t size = 0;
    if (kr_aclagent_dpa(KR_OP_ACL_SEND_STATS_REQ, 1, flags, req, KR_ACL_STATS_REQ_FIXED_SIZE, &count) != 0) {
        ACL_DBG("kraclagent: call to send stats failed!!!\n");
        goto fail;
    }
    // The send call has copied the fixed part back, and the size of the waiting answer is read
    // from it.
    size = kr_get_le32(req + KR_ACL_STATS_REQ_RESP_SIZE);
    ACL_DBG("kraclagent: resp size %d\n", (int)size);
    // The range tests come first, so nothing is allocated for a size that is too small for the
    // header or above the copy limit.
    if (size < KR_ACL_STATS_RESP_HDR_SIZE || size > KR_DPA_MAX_COPY || (host = zeroed(size)) == nullptr) {
        ACL_DBG("kraclagent: Malloc failed for stats_resp\n");
        goto fail;
    }
    count = size;
    if (kr_aclagent_dpa(KR_OP_ACL_GET_STATS, 1, KR_DPA_COPY_OUT | KR_DPA_COUNTED, host, 0, &count) != 0) {
        ACL_DBG("kraclagent: resp struct received from DP is null\n");
        kr_heap_free(kr_agent_heap, host);
        goto fail;
    }
    // A second zeroed buffer: whatever the conversion does not reach goes back as zeros instead of
    // old heap contents.
    net = zeroed(size);
    if (net == nullptr) {
        ACL_DBG("kraclagent: Malloc failed for stats_resp_ser\n");
        kr_heap_free(kr_agent_heap, host);
        goto fail;
    }
    kr_aclagent_hton_stats_resp(net, host, size);
    ACL_DBG("kraclagent: testing - n/w order values number of resp %d stats_resp_size %d\n", (int)kr_get_be32(net),
            (int)kr_get_be32(net + 4));
    // The caller takes over the buffer, which belongs to kr_agent_heap; without a 'resp' to
    // receive it, it is released here.
    if (resp != nullptr) *resp = net;
    else kr_heap_free(kr_agent_heap, net);
    if (resp_len != nullptr) *resp_len = size;
    kr_heap_free(kr_agent_heap, req);
    kr_heap_free(kr_agent_heap, host);
    return 0;
// Frees 'req' alone. A path that already holds 'host' must free it before jumping here.
fail:
    kr_heap_free(kr_agent_heap, req);
    return -22;
}
