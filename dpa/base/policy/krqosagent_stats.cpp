// The QoS agent's statistics requests: the instances asked for checked
// against those installed, their class, policer and match-any counters read
// from the data path, and one big-endian reply built in a buffer sized from a
// preparation pass.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kr_bytes.h"
#include "kr_qos_codecs.h"
#include "kr_qos_converters.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krpdlagent.h"
#include "krportagent.h"
#include "krqosagent.h"
#include "krqosagent_int.h"
#include "krtableagent.h"
#include "rix_cmd_handlers.h"

namespace {

constexpr uint32_t kHead = 4, kEntry = 12, kClassSub = 56, kPolicerSub = 32, kMatchSub = 16;
constexpr uint32_t kOlderHead = 8, kOlderEntry = 8;

// The request as the agent reads it: the kind, and per instance asked for
// its id and interface index (host order).
struct stats_req {
    uint8_t type = 0;
    std::vector<uint32_t> ids;
    std::vector<uint32_t> ifindex;
};

uint32_t bswap32(uint32_t v) { return __builtin_bswap32(v); }

// The elements of 'each' bytes from 'from' that lie before 'end'.
uint32_t held(const uint8_t *from, const uint8_t *end, uint32_t each)
{
    return from != nullptr && end > from ? (uint32_t)((size_t)(end - from) / each) : 0;
}

bool decode_current(const uint8_t *payload, uint32_t len, stats_req *out)
{
    const int32_t size = kr_qos_stats_req_get_struct_sz(payload, (int32_t)len);
    if (size <= 0) return false;
    kr_qos_stats_req_t *r = nullptr;
    if (kr_qos_stats_req_to_struct(&r, payload, (int32_t)len, 0) != 0 || r == nullptr) return false;
    out->type = r->kind;
    // The counts are the sender's words: the lists are read only as far as
    // the record holds them (the identifiers up to the instance list).
    const uint8_t *base = reinterpret_cast<const uint8_t *>(r), *end = base + size;
    const uint8_t *ids = r->list != nullptr ? reinterpret_cast<const uint8_t *>(r->list) + 4 : nullptr;
    const uint8_t *ents = r->pinst != nullptr ? reinterpret_cast<const uint8_t *>(r->pinst) + 4 : nullptr;
    const uint8_t *ids_end = ents != nullptr && ents > ids ? ents - 4 : end;
    const uint32_t n = std::min(r->list != nullptr ? r->list->cnt : 0, held(ids, std::min(ids_end, end), 4));
    const uint32_t m = std::min(r->pinst != nullptr ? r->pinst->cnt : 0, held(ents, end, 8));
    for (uint32_t i = 0; i < n; i++) {
        out->ids.push_back(kr_get_le32(ids + 4 * i));
        // The codec gives the index in host order of bytes sent least
        // significant first.
        out->ifindex.push_back(i < m ? bswap32(kr_get_le32(ents + 8 * i + 4)) : 0);
    }
    kr_heap_free(kr_agent_heap, r);
    return true;
}

// The older packed form: little-endian count and ids, big-endian indexes.
bool decode_older(const uint8_t *payload, uint32_t len, stats_req *out)
{
    if (len < kOlderHead) return false;
    const uint32_t n = kr_get_le32(payload);
    if ((uint64_t)n * (4 + kOlderEntry) > len - kOlderHead) return false;
    out->type = payload[4];
    const uint8_t *ents = payload + kOlderHead + 4 * n;
    for (uint32_t i = 0; i < n; i++) {
        out->ids.push_back(kr_get_le32(payload + kOlderHead + 4 * i));
        out->ifindex.push_back(kr_get_be32(ents + kOlderEntry * i + 4));
    }
    return true;
}

int prep(const kr_qos_pinst_node_t *node, uint32_t *classes, uint32_t *filters)
{
    uint8_t rec[KR_QOS_REC], out[KR_QOS_STATS_PREP_SIZE] = {};
    memcpy(rec, node->rec, sizeof rec);
    const int rc = kr_qosagent_dpa2(KR_OP_QOS_GET_STATS_PREP, 0, rec, sizeof rec, out, sizeof out);
    *classes = kr_get_le32(out + KR_QOS_PREP_CLASSES);
    *filters = kr_get_le32(out + KR_QOS_PREP_FILTERS);
    return rc;
}

// 19 bytes of instance record then 'each' bytes per element, read with 'op'.
uint8_t *read_counters(uint32_t op, uint32_t type, const kr_qos_pinst_node_t *node, uint32_t n, uint32_t each)
{
    const uint64_t size = KR_QOS_REC + (uint64_t)n * each;
    if (size > KR_DPA_MAX_COPY) return nullptr;
    auto *buf = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, (uint32_t)size));
    if (buf == nullptr) return nullptr;
    memset(buf, 0, size);
    memcpy(buf, node->rec, KR_QOS_REC);
    uint32_t count = n * each;
    if (kr_qosagent_dpa(op, type, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED, buf, KR_QOS_REC, &count) != 0) {
        kr_heap_free(kr_agent_heap, buf);
        return nullptr;
    }
    return buf;
}

uint32_t global_low(uint32_t lnode)
{
    return lnode < KR_QOSAGENT_MAX_NODES ? (uint32_t)pnode_id_map[lnode].gnode_id : 0;
}

void put_u64(uint8_t *dst, const uint8_t *src_le) { kr_put_be64(dst, kr_get_le64(src_le)); }

void over_limit(uint32_t size)
{
    char text[128];
    snprintf(text, sizeof text, "QoS Agent: Configured QoS stats exceed limit that can be retrieved (%d)", (int)size);
    QOS_ERR("DPAQOS_INTERNAL_WARN %s\n", text);
    kr_qos_syslog(text);
}

}  // namespace

uint32_t kr_stats_resp_size(uint32_t r, uint32_t c, uint32_t m, uint32_t p, uint32_t type)
{
    const uint64_t n = type == KR_QOS_STATS_MODE_CLEAR
                           ? kHead + (uint64_t)kEntry * r
                           : kHead + (uint64_t)kEntry * r + (uint64_t)kClassSub * c + (uint64_t)kPolicerSub * p +
                                 (uint64_t)kMatchSub * m;
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)n;
}

void kr_stats_encode(uint8_t *dst, uint32_t low, uint32_t high)
{
    kr_put_be32(dst, high);
    kr_put_be32(dst + 4, low);
}

int kr_qosagent_stats_req(uint32_t dov_id, mts_msg_t *msg, uint64_t, uint64_t, uint64_t, uint8_t *payload,
                          uint32_t len, void **resp, uint32_t *resp_len)
{
    const uint32_t t = kr_tableagent_get_tbl_id(dov_id);
    if (t >= KR_QOSAGENT_MAX_TBLS || resp == nullptr || resp_len == nullptr) return 2;
    stats_req req;
    const uint32_t opc = msg != nullptr ? (uint32_t)mts_opc_get(msg) : 0;
    bool ok = false;
    if (opc == MTS_OPC_PDL32) {
        ok = payload != nullptr && len > 0 && len <= 0x7FFFFFFF && decode_current(payload, len, &req);
    } else if (opc == MTS_OPC_PDL) {
        ok = payload != nullptr && decode_older(payload, len, &req);
    } else {
        QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: stat req - DOV(unknown)\n");
        return 1;
    }
    if (!ok) {
        QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: stat req - error un-tlvizing kr_qos_stats_req_t\n");
        return 1;
    }
    *resp = nullptr;
    *resp_len = 0;
    if (req.ids.empty() || pinst_list[t].pool == nullptr) return 0;

    // Preparation: the instances to report and the reply's size.
    struct accepted {
        kr_qos_pinst_node_t *node;
        uint32_t id;
    };
    std::vector<accepted> acc;
    uint32_t R = 0, C = 0, M = 0;
    for (size_t i = 0; i < req.ids.size(); i++) {
        const uint32_t ltl = kr_ifindex_to_lltl(req.ifindex[i]);
        if (ltl == 0) continue;
        kr_qos_pinst_node_t *node = nullptr;
        if (kr_int32_list_get_data(&pinst_list[t], req.ids[i], &node) != 0 || node == nullptr) {
            qos_debug_stats[0]++;
            continue;
        }
        if (kr_qos_rec_target(node->rec) != ltl) {
            qos_debug_stats[1]++;
            continue;
        }
        uint32_t c = 0, m = 0;
        if (prep(node, &c, &m) != 0) {
            QOS_DBG("qosagent: stat req - Prep failed for lltl %d dir %d\n", (int)ltl, (int)kr_qos_rec_use(node->rec));
            continue;
        }
        acc.push_back({node, req.ids[i]});
        R++;
        C += c;
        M += m;
    }
    if (R == 0) return 0;
    if (uint32_t size = kr_stats_resp_size(R, C, M, 0, req.type); size > KR_QOSAGENT_STATS_MAX) {
        over_limit(size);
        return 0;
    }
    const uint32_t room = kr_stats_resp_size(R, C, M, C, req.type);
    auto *out = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, room));
    if (out == nullptr) {
        QOS_DBG("QoS Agent: Stats Error");
        return 1;
    }
    memset(out, 0, room);

    // Fetch, within the buffer the preparation sized.
    uint32_t at = kHead, written = 0, classes = 0, policers = 0, matches = 0;
    bool error = false;
    for (const accepted &a : acc) {
        if (written == R) break;
        uint32_t c = 0, m = 0;
        if (prep(a.node, &c, &m) != 0) continue;
        if (at + kEntry > room) {
            QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: stat req - Stats response overflow! %d vs %d\n", (int)(at + kEntry),
                    (int)room);
            error = true;
            break;
        }
        uint8_t *ent = out + at;
        ent[0] = 2;
        ent[1] = a.node->stats_reported == 0 ? 1 : 0;
        a.node->stats_reported = 1;
        kr_put_be32(ent + 4, a.id);
        at += kEntry;
        written++;
        uint8_t *cls = read_counters(KR_OP_QOS_GET_STATS_DATA, req.type, a.node, c, KR_QOS_CS_SIZE);
        uint8_t *ma = nullptr;
        if (cls == nullptr || (m > 0 && (ma = read_counters(KR_OP_QOS_GET_MATCHANY_DATA, req.type, a.node, m,
                                                            2 * KR_QOS_MA_SIZE)) == nullptr)) {
            if (cls != nullptr) kr_heap_free(kr_agent_heap, cls);
            error = true;
            break;
        }
        uint32_t subs = 0, used_ma = 0;
        if (req.type == KR_QOS_STATS_MODE_DROPS) {
            for (uint32_t k = 0; k < c && !error; k++) {
                const uint8_t *cr = cls + KR_QOS_REC + k * KR_QOS_CS_SIZE;
                const uint32_t pol = kr_get_le32(cr + KR_QOS_CS_POLICER);
                uint32_t nf = kr_get_le32(cr + KR_QOS_CS_NFILTERS);
                if (nf > m - used_ma) nf = m - used_ma;
                const uint64_t need = kClassSub + (pol != 0xFFFFFFFFu ? kPolicerSub : 0) + (uint64_t)kMatchSub * nf;
                if (at + need > room) {
                    QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: stat req - Stats response overflow! %d vs %d\n",
                            (int)(at + need), (int)room);
                    error = true;
                    break;
                }
                uint8_t *s = out + at;
                kr_put_be32(s, global_low(kr_get_le32(cr + KR_QOS_CS_CLASSMAP)));
                kr_put_be16(s + 4, 1);
                kr_put_be16(s + 6, 6);
                const uint32_t order[6] = {KR_QOS_CS_PKTS,       KR_QOS_CS_BYTES,   KR_QOS_CS_DROP_PKTS,
                                           KR_QOS_CS_DROP_BYTES, KR_QOS_CS_RATE_IN, KR_QOS_CS_RATE_OUT};
                for (uint32_t j = 0; j < 6; j++) put_u64(s + 8 + 8 * j, cr + order[j]);
                at += kClassSub;
                classes++;
                subs++;
                if (pol != 0xFFFFFFFFu) {
                    s = out + at;
                    kr_put_be32(s, global_low(pol));
                    kr_put_be16(s + 4, 4);
                    kr_put_be16(s + 6, 3);
                    put_u64(s + 8, cr + KR_QOS_CS_CONFORM_BYTES);
                    put_u64(s + 16, cr + KR_QOS_CS_EXCEED_BYTES);
                    put_u64(s + 24, cr + KR_QOS_CS_VIOLATE_BYTES);
                    at += kPolicerSub;
                    policers++;
                    subs++;
                }
                for (uint32_t f = 0; f < nf; f++, used_ma++) {
                    const uint8_t *mr = ma + KR_QOS_REC + used_ma * KR_QOS_MA_SIZE;
                    s = out + at;
                    kr_put_be32(s, kr_get_le32(mr + KR_QOS_MA_ID));
                    kr_put_be16(s + 4, 2);
                    kr_put_be16(s + 6, 1);
                    put_u64(s + 8, mr + KR_QOS_MA_PKTS);
                    at += kMatchSub;
                    matches++;
                    subs++;
                }
            }
        }
        kr_put_be32(ent + 8, subs);
        kr_heap_free(kr_agent_heap, cls);
        if (ma != nullptr) kr_heap_free(kr_agent_heap, ma);
        if (error) break;
    }
    if (error) {
        QOS_DBG("QoS Agent: Stats Error");
        kr_heap_free(kr_agent_heap, out);
        return 1;
    }
    if (req.type == KR_QOS_STATS_MODE_CLEAR) kr_clear_qos_queue_stats(nullptr);
    kr_put_be32(out, written);
    const uint32_t length = kr_stats_resp_size(written, classes, matches, policers, req.type);
    if (length > KR_QOSAGENT_STATS_MAX) {
        kr_heap_free(kr_agent_heap, out);
        over_limit(length);
        return 0;
    }
    *resp = out;
    *resp_len = length;
    return 0;
}
