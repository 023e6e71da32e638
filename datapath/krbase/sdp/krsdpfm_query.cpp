// What the agent and the tools read of the flow manager, and its clearing:
// the connection listings of a node (format 1) and of a service path (format
// 2), a node's flow counters, and the clearing of those counters or of the
// whole flow table; with their operations 563, 572 and 714.
//
// The listings take no flow-manager lock: a record may mix values from before
// and after a change made meanwhile.
#include <atomic>
#include <cstring>

#include "kr_bytes.h"
#include "krheap.h"
#include "krlog.h"
#include "krporttable.h"
#include "krsdp.h"
#include "krsdp_neighbours.h"
#include "krsdpfm.h"

#define FM_ERR(...) KR_LOG(kr_debug_print_lanyxfm, KR_LVL_ERROR, __VA_ARGS__)

namespace {

constexpr uint8_t PROTO_TCP = 6;

// The connection reply: a head of {u64 position, u32 count}, then the records.
constexpr uint32_t CONNS_HEAD = 12;
constexpr uint32_t CONN_REC = 106;
// The two flows' parts of a record: slot 0 at 52, slot 1 at 78.
constexpr uint32_t REC_FLOW0 = 52, REC_FLOW1 = 78;

// The counters that freeing a flow and its connection advances, in the
// order of a scratch row.
constexpr uint32_t kClearedCounters[] = {VNS_FS_TCP_DESTROYED, VNS_FS_UDP_DESTROYED, VNS_FS_L4_DESTROYED,
                                         VNS_FS_L3_DESTROYED,  VNS_FS_L2_DESTROYED,  VNS_FS_DESTROYED_SLOT1,
                                         VNS_FS_DESTROYED_SLOT0, VNS_FS_FID_FREE,    VNS_FS_CID_FREE};
constexpr uint32_t kRowWidth = sizeof kClearedCounters / sizeof kClearedCounters[0];
static_assert(kRowWidth == 9 && VNS_FLOWSTATS_NODES * kRowWidth * 4 == 9216);

// Created and destroyed counters whose difference is what is still alive.
constexpr uint32_t kLivePairs[][2] = {
    {VNS_FS_TCP_CREATED, VNS_FS_TCP_DESTROYED}, {VNS_FS_UDP_CREATED, VNS_FS_UDP_DESTROYED},
    {VNS_FS_L4_CREATED, VNS_FS_L4_DESTROYED},   {VNS_FS_L3_CREATED, VNS_FS_L3_DESTROYED},
    {VNS_FS_L2_CREATED, VNS_FS_L2_DESTROYED},   {VNS_FS_FID_ALLOC, VNS_FS_FID_FREE},
    {VNS_FS_CID_ALLOC, VNS_FS_CID_FREE},
};

// The entry that still holds flow 'fid' (in use or freed since, but not
// reused), or null.
const vns_flowentry_t *flow_named(uint32_t fid)
{
    if (!vns_fid_valid(fid) || vns_flowtable == nullptr) return nullptr;
    const vns_flowentry_t *flow = vns_flowtable[vns_id_index(fid)];
    return flow != nullptr && flow->fid == fid ? flow : nullptr;
}

bool live(const vns_flowentry_t *flow) { return flow != nullptr && flow->in_use != 0; }

// One side's cached actions (or offload flags) as format 2 lists them: the
// positions of the path's services that the side did not bypass.
void put_positions(uint8_t *out, const uint8_t *values, uint8_t services, uint8_t bypass)
{
    for (uint32_t i = 0; i < VNS_FLOW_CACHED_SVCS; i++)
        out[i] = i < services && (bypass >> i & 1) == 0 ? values[i] : 0;
}

void put_flow(uint8_t *out, const vns_connentry_t &conn, uint32_t slot, const vns_flowentry_t *flow, uint32_t flags)
{
    kr_put_le32(out, conn.fid[slot]);
    if (flow == nullptr) return;
    kr_put_le32(out + 4, flags);
    kr_put_le64(out + 8, flow->bytes);
    if (conn.protocol == PROTO_TCP) {
        kr_put_le64(out + 16, conn.fsm.tcp[slot].nxt);
        kr_put_le16(out + 24, conn.fsm.tcp[slot].flags);
    }
}

// Writes the record of 'conn' (the caller zeroed it). 'tested' is the flow
// whose path decided a format-2 listing (null for format 1, or when neither
// flow is live); its flags keep a side's evaluation bit only for 'path'.
void put_conn(uint8_t *rec, const vns_connentry_t &conn, const vns_flowentry_t *flow0, const vns_flowentry_t *flow1,
              int format, const vns_flowentry_t *tested, uint16_t path)
{
    kr_put_le32(rec, conn.cid);
    rec[4] = !live(flow0) || !live(flow1) ? 1 : 0;
    rec[6] = conn.protocol;
    kr_put_le16(rec + 10, conn.flags);
    if (flow1 != nullptr) {
        const vns_flowentry_t &f = *flow1;
        rec[7] = f.layer;
        kr_put_le16(rec + 8, f.ethertype);
        kr_put_le32(rec + 12, f.addr_a);
        kr_put_le32(rec + 16, f.addr_b);
        kr_put_le16(rec + 20, f.port_a);
        kr_put_le16(rec + 22, f.port_b);
        kr_put_le32(rec + 24, f.ltl_a);
        kr_put_le32(rec + 28, f.ltl_b);
        if (format == 1) {
            rec[32] = f.actions_a[0];
            rec[33] = f.actions_b[0];
            rec[34] = f.offload_a[0];
            rec[35] = f.offload_b[0];
        } else {
            put_positions(rec + 36, f.actions_a, f.services_a, f.bypass_a);
            put_positions(rec + 39, f.actions_b, f.services_b, f.bypass_b);
            put_positions(rec + 42, f.offload_a, f.services_a, f.bypass_a);
            put_positions(rec + 45, f.offload_b, f.services_b, f.bypass_b);
        }
        kr_put_le32(rec + 48, f.context);
        rec[104] = f.services_a;
        rec[105] = f.services_b;
    }
    const vns_flowentry_t *flows[2] = {flow0, flow1};
    for (uint32_t slot = 0; slot < 2; slot++) {
        const vns_flowentry_t *f = flows[slot];
        uint32_t flags = f != nullptr ? f->flags : 0;
        if (f != nullptr && f == tested) {
            if (f->eval_path_a != path) flags &= ~VNS_FLOW_SIDE_A;
            if (f->eval_path_b != path) flags &= ~VNS_FLOW_SIDE_B;
        }
        put_flow(rec + (slot == 0 ? REC_FLOW0 : REC_FLOW1), conn, slot, f, flags);
    }
}

// Both listings: connections of node 'key' (format 1) or of path 'key'
// (format 2) from table position 'start' on, at most 'n' records. The
// position returned is that of the first connection not listed, so that the
// next call starts there.
int list_conns(int format, uint32_t key, uint64_t start, uint16_t n, void *reply)
{
    uint8_t *out = static_cast<uint8_t *>(reply);
    uint64_t resume = 0;
    uint32_t written = 0;
    if (start < VNS_CONN_TABLE_SIZE && vns_conntable != nullptr) {
        for (uint32_t index = (uint32_t)start; index < VNS_CONN_TABLE_SIZE; index++) {
            const vns_connentry_t *conn = vns_conntable[index];
            if (conn == nullptr || conn->in_use == 0) continue;
            const vns_flowentry_t *flow0 = flow_named(conn->fid[0]);
            const vns_flowentry_t *flow1 = flow_named(conn->fid[1]);
            const vns_flowentry_t *tested = live(flow1) ? flow1 : live(flow0) ? flow0 : nullptr;
            bool listed = tested == nullptr;
            if (tested != nullptr)
                listed = format == 1 ? tested->node_index == key
                                     : tested->eval_path_a == key || tested->eval_path_b == key;
            if (!listed) continue;
            if (written >= n) {
                resume = index;
                break;
            }
            uint8_t *rec = out + CONNS_HEAD + CONN_REC * written;
            memset(rec, 0, CONN_REC);
            put_conn(rec, *conn, flow0, flow1, format, format == 2 ? tested : nullptr, (uint16_t)key);
            written++;
        }
    }
    kr_put_le64(out, resume);
    kr_put_le32(out + 8, written);
    return 0;
}

// The listings' operations: the record's count must fill the buffer exactly.
uint32_t conns_op(int format, uint32_t index, void *record, const uint32_t *length)
{
    if (record == nullptr || length == nullptr || *length < CONNS_HEAD) return KR_DPA_STATUS_BAD_ARG;
    const uint8_t *head = static_cast<const uint8_t *>(record);
    const uint32_t count = kr_get_le32(head + 8);
    if (count == 0 || *length != CONNS_HEAD + (uint64_t)CONN_REC * count) return KR_DPA_STATUS_BAD_ARG;
    const uint64_t start = kr_get_le64(head);
    if (format == 1)
        (void)vns_get_conns(index, start, (uint16_t)count, record);
    else
        (void)vns_get_conns_v2(index, start, (uint16_t)count, record);
    return KR_DPA_STATUS_OK;
}

// A flow found in a bucket being cleared, released as a timer would release it.
void clear_flow(vns_flowentry_t *flow, uint32_t *rows, uint32_t *embryonic)
{
    vns_flow_pktctx_t ctx;
    vns_flow_pktctx_start(&ctx, flow->node_index, nullptr);
    const uint32_t cid = flow->cid;
    const uint8_t slot = flow->slot & 1;
    const uint8_t action_a = flow->actions_a[0], action_b = flow->actions_b[0];
    if ((flow->flags & VNS_FLOW_EMBRYONIC) != 0) ++*embryonic;
    vns_update_flowdestroy_stats(flow, ctx.node, ctx.stats);
    vns_free_flowentry(vns_id_index(flow->fid), ctx.node, ctx.stats);
    const uint32_t cindex = vns_id_index(cid);
    if (cindex != 0 && cindex < VNS_CONN_TABLE_SIZE && vns_conntable != nullptr && vns_conntable[cindex] != nullptr) {
        vns_conn_table_lock(cid);
        vns_connentry_t *conn = vns_conntable[cindex];
        if (conn->in_use != 0 && conn->cid == cid) {
            conn->final_action_a[slot] = action_a;
            conn->final_action_b[slot] = action_b;
            conn->flags |= slot == 0 ? VNS_CONN_REL0 : VNS_CONN_REL1;
            ctx.credit_node = vns_free_connentry(cid, ctx.node, ctx.stats);
        }
        vns_conn_table_unlock(cid);
    }
    const uint16_t nodes[2] = {ctx.node, ctx.credit_node};
    for (uint32_t i = 0; i < kRowWidth; i++) {
        const uint16_t node = nodes[kClearedCounters[i] == VNS_FS_CID_FREE ? 1 : 0];
        if (node < VNS_FLOWSTATS_NODES) rows[node * kRowWidth + i] += ctx.stats[kClearedCounters[i]];
    }
}

// Takes every flow of head bucket 'b' and its chain; the caller holds its
// lock. The number of slots taken.
uint32_t clear_bucket(uint32_t b, uint32_t *rows, uint32_t *freed, uint32_t *embryonic)
{
    vns_hashbucket_t *head = vns_flowhashtable[b];
    uint32_t taken = 0;
    uint32_t own = 0;   // the chain index of the bucket walked, 0 for the head
    for (vns_hashbucket_t *bucket = head; bucket != nullptr;) {
        const uint32_t n = bucket->word[0] & 0xF;
        for (uint32_t i = 0; i < n && i < VNS_HASH_BUCKET_SLOTS; i++) {
            taken++;
            const uint32_t index = bucket->word[i] >> 10;
            vns_flowentry_t *flow = index < VNS_FLOW_TABLE_SIZE ? vns_flowtable[index] : nullptr;
            if (flow == nullptr || flow->in_use == 0 || vns_id_index(flow->fid) != index) continue;
            clear_flow(flow, rows, embryonic);
            ++*freed;
        }
        const uint32_t link = (bucket->word[1] & 0xFF) | (bucket->word[2] & 0xFF) << 8;
        vns_hashbucket_t *next = link != 0 && link < VNS_CHAIN_TABLE_SIZE ? vns_flowhashchaintable[link] : nullptr;
        if (own != 0) {
            memset(bucket, 0, sizeof *bucket);
            vns_free_chainhashbucket(own);
        }
        own = link;
        bucket = next;
    }
    // The head keeps its chain count, less what was taken, so that a count
    // that was out of step shows.
    const uint32_t chain = ((head->word[3] & 0xFF) - taken) & 0xFF;
    for (uint32_t i = 0; i < VNS_HASH_BUCKET_SLOTS; i++) {
        head->word[i] = 0x3FFFFFu << 10;
        head->sig[i] = 0;
    }
    head->word[3] |= chain;
    return chain;
}

}  // namespace

// ---- Listings ------------------------------------------------------------------------------------------

int vns_get_conns(uint32_t node, uint64_t start, uint16_t n, void *reply)
{
    return list_conns(1, node, start, n, reply);
}

int vns_get_conns_v2(uint32_t path, uint64_t start, uint16_t n, void *reply)
{
    return list_conns(2, path, start, n, reply);
}

// ---- Flow counters ------------------------------------------------------------------------------------

int vns_get_flowstats(uint32_t node, void *buffer, uint32_t *length)
{
    if (buffer == nullptr || length == nullptr || node >= VNS_FLOWSTATS_NODES) return -1;
    if (*length < sizeof(vns_flowstatsblk_t)) return -1;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    int rc = -1;
    vns_spin_lock(node);
    const vns_flowstatsblk_t *blk = vns_flowstats_table.flowstatsblk[node];
    if (blk != nullptr) {
        for (uint32_t i = 0; i < VNS_FLOWSTATS_COUNT; i++) kr_put_le64(out + 8 * i, blk->counter[i]);
        *length = sizeof(vns_flowstatsblk_t);
        rc = 0;
    }
    vns_spin_unlock(node);
    return rc;
}

int vns_clear_flowstats(uint32_t node)
{
    if (node >= VNS_FLOWSTATS_NODES) return -1;
    vns_spin_lock(node);
    vns_flowstatsblk_t *blk = vns_flowstats_table.flowstatsblk[node];
    if (blk != nullptr) {
        uint64_t alive[sizeof kLivePairs / sizeof kLivePairs[0]];
        for (size_t i = 0; i < sizeof kLivePairs / sizeof kLivePairs[0]; i++) {
            const uint64_t made = blk->counter[kLivePairs[i][0]], gone = blk->counter[kLivePairs[i][1]];
            // A connection freed on another node's account can leave more
            // freed than made here; nothing is alive then, not 2^64 - k.
            alive[i] = made > gone ? made - gone : 0;
        }
        memset(blk, 0, sizeof *blk);
        for (size_t i = 0; i < sizeof kLivePairs / sizeof kLivePairs[0]; i++) blk->counter[kLivePairs[i][0]] = alive[i];
    }
    vns_spin_unlock(node);
    return 0;
}

// ---- Clearing the flow table --------------------------------------------------------------------------

uint32_t vns_clear_flowtable(void)
{
    if (vns_flowhashtable == nullptr || vns_flowtable == nullptr) return 0;
    constexpr uint32_t scratch_size = VNS_FLOWSTATS_NODES * kRowWidth * sizeof(uint32_t);
    auto *rows = static_cast<uint32_t *>(kr_heap_alloc(kr_vns_sdp_heap, scratch_size));
    if (rows == nullptr) return 0;
    memset(rows, 0, scratch_size);

    uint32_t freed = 0, embryonic = 0;
    for (uint32_t b = 0; b < VNS_HASH_TABLE_SIZE; b++) {
        vns_hashbucket_t *head = vns_flowhashtable[b];
        if (head == nullptr) continue;
        // Peeked at without the lock: only buckets that hold something are
        // locked and walked.
        const uint32_t w0 = std::atomic_ref<uint32_t>(head->word[0]).load(std::memory_order_relaxed);
        const uint32_t w1 = std::atomic_ref<uint32_t>(head->word[1]).load(std::memory_order_relaxed);
        const uint32_t w2 = std::atomic_ref<uint32_t>(head->word[2]).load(std::memory_order_relaxed);
        const uint32_t w3 = std::atomic_ref<uint32_t>(head->word[3]).load(std::memory_order_relaxed);
        if ((w0 & 0xF) == 0 && (w1 & 0xFF) == 0 && (w2 & 0xFF) == 0 && (w3 & 0xFF) == 0) continue;
        vns_flow_hashtable_lock(b);
        const uint32_t left = clear_bucket(b, rows, &freed, &embryonic);
        if (left != 0) FM_ERR("%s: bucket %p is not cleared %d", "vns_clear_flowtable", (void *)head, (int)left);
        vns_flow_hashtable_unlock(b);
    }

    for (uint32_t node = 1; node < VNS_FLOWSTATS_NODES; node++) {
        vns_spin_lock(node);
        vns_flowstatsblk_t *blk = vns_flowstats_table.flowstatsblk[node];
        if (blk != nullptr)
            for (uint32_t i = 0; i < kRowWidth; i++) blk->counter[kClearedCounters[i]] += rows[node * kRowWidth + i];
        vns_spin_unlock(node);
    }
    kr_heap_free(kr_vns_sdp_heap, rows);

    // The packet path looks for embryonic flows only while this count says
    // some are filed.
    uint32_t count = vns_emb_flow_count.load(std::memory_order_relaxed);
    while (!vns_emb_flow_count.compare_exchange_weak(count, count > embryonic ? count - embryonic : 0,
                                                     std::memory_order_relaxed)) {
    }
    return freed;
}

// ---- Operations 563, 572, 714 ---------------------------------------------------------------------------

uint32_t vns_sdp_get_flowstats(uint32_t index, void *buffer, uint32_t *length)
{
    if (buffer == nullptr || length == nullptr || *length == 0 || index >= VNS_FLOWSTATS_NODES)
        return KR_DPA_STATUS_BAD_ARG;
    return vns_get_flowstats(index, buffer, length) < 0 ? KR_DPA_STATUS_FAIL : KR_DPA_STATUS_OK;
}

uint32_t kr_vns_sdp_get_conns_v2(uint32_t index, void *record, uint32_t *length)
{
    return conns_op(2, index, record, length);
}

uint32_t kr_vns_sdp_get_conns(uint32_t index, void *record, uint32_t *length)
{
    return conns_op(1, index, record, length);
}

uint32_t kr_vns_sdp_get_fsm(uint32_t argument, void *buffer)
{
    if (buffer == nullptr) return KR_DPA_STATUS_BAD_ARG;
    vns_fsm_dump((uint8_t)argument, static_cast<char *>(buffer));
    return KR_DPA_STATUS_OK;
}
