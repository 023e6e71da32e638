// The flow manager's hash: two candidate head buckets per flow (one in each
// half of vns_flowhashtable), four slots a bucket with a 32-bit signature
// each, overflow chains from vns_flowhashchaintable, and the embryonic
// flows filed under a hash of their endpoint B. Every bucket is
// preallocated and owned by its slot for good: nothing here allocates.
#include <cstring>

#include "kr_bytes.h"
#include "krbd.h"
#include "krlog.h"
#include "krsdp.h"
#include "krsdpfm.h"

#define FM_TRACE(...) KR_LOG(kr_debug_print_lanyxfm, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// Masking with a count minus one works as a modulo only when that count is a power of two.
constexpr uint32_t kLockMask = VNS_HASH_LOCKS - 1;
constexpr uint32_t kHashMask = VNS_HASH_HALF - 1;
constexpr uint32_t kEmbMask = VNS_HASH_TABLE_SIZE - 1;
constexpr uint32_t kVacant = 0x3FFFFF;   // the flow-index bits of a vacated slot
constexpr uint8_t kNoAction = 5;         // "redirect": nothing cached

// ---- Bucket words: bits 0-7 of each slot word belong to the bucket -----------------------------

inline uint32_t bkt_count(const vns_hashbucket_t *b) { return b->word[0] & 0xF; }
inline void bkt_set_count(vns_hashbucket_t *b, uint32_t n) { b->word[0] = (b->word[0] & ~0xFu) | (n & 0xF); }
inline uint32_t bkt_emb(const vns_hashbucket_t *b, uint32_t i) { return (b->word[0] >> (4 + i)) & 1; }
inline void bkt_set_emb(vns_hashbucket_t *b, uint32_t i, uint32_t on)
{
    b->word[0] = (b->word[0] & ~(1u << (4 + i))) | (on & 1) << (4 + i);
}
// The chain link is split over two low bytes: 0x1234 is kept as 0x34 in word 1 and 0x12 in word 2.
// Link 0 means the end of the chain.
inline uint32_t bkt_link(const vns_hashbucket_t *b) { return (b->word[1] & 0xFF) | (b->word[2] & 0xFF) << 8; }
inline void bkt_set_link(vns_hashbucket_t *b, uint32_t link)
{
    b->word[1] = (b->word[1] & ~0xFFu) | (link & 0xFF);
    b->word[2] = (b->word[2] & ~0xFFu) | (link >> 8 & 0xFF);
}
// Counts the entries of the whole chain and is kept in the head bucket. It has 8 bits and wraps
// past 255, so it guides the choice of bucket but must not bound a walk.
inline uint32_t bkt_chain_count(const vns_hashbucket_t *b) { return b->word[3] & 0xFF; }
inline void bkt_set_chain_count(vns_hashbucket_t *b, uint32_t n) { b->word[3] = (b->word[3] & ~0xFFu) | (n & 0xFF); }
// The flow index has the top 22 bits of the word and the layer minus one has bits 8 and 9. Index 5
// with layer bits 2 is stored as 0x1600 above the bucket's low byte.
inline uint32_t slot_index(const vns_hashbucket_t *b, uint32_t i) { return b->word[i] >> 10; }
inline uint32_t slot_layer_bits(const vns_hashbucket_t *b, uint32_t i) { return (b->word[i] >> 8) & 3; }
// The slot's flow index and layer bits; the bucket's low byte stays.
inline void slot_set(vns_hashbucket_t *b, uint32_t i, uint32_t index, uint32_t layer_bits)
{
    // Keeping the low byte matters because the count, the marks and the link live there; a plain
    // assignment would break the chain.
    b->word[i] = (b->word[i] & 0xFF) | index << 10 | (layer_bits & 3) << 8;
}

// The next bucket of a chain, or null at its end (a link outside the chain
// table ends it too).
inline vns_hashbucket_t *bkt_next(const vns_hashbucket_t *b)
{
    const uint32_t link = bkt_link(b);
    if (link == 0 || link >= VNS_CHAIN_TABLE_SIZE) return nullptr;
    return vns_flowhashchaintable[link];
}

// Callers may have no packet context; the statistics are then skipped.
inline void count(vns_flow_pktctx_t *ctx, uint32_t index)
{
    if (ctx != nullptr) ctx->stats[index]++;
}

inline uint16_t ctx_node(const vns_flow_pktctx_t *ctx) { return ctx != nullptr ? ctx->node : 0; }
inline uint8_t *ctx_stats(vns_flow_pktctx_t *ctx) { return ctx != nullptr ? ctx->stats : nullptr; }

// Bytes 2-5 of a MAC, big-endian: a layer-2 flow's signature.
inline uint32_t mac_low32(const uint8_t *mac) { return kr_get_be32(mac + 2); }

inline uint32_t key_layer(const vns_flow_key_t *key) { return key->layer_ingress & 0xF; }

// Address A of the key in 'direction': the destination for 0, the source for 1.
inline uint32_t key_sig(const vns_flow_key_t *key, int direction)
{
    // Any other direction gives a fixed signature, and the search then compares signature and
    // layer without looking at the entry.
    if (direction != 0 && direction != 1) return 0xFFFFFFFF;
    if (key_layer(key) == VNS_FLOW_L2) return mac_low32(direction == 1 ? key->src_mac : key->dst_mac);
    return direction == 1 ? key->src_ip : key->dst_ip;
}

// Must agree with key_sig for a matching key, or the search would pass over the flow. It covers
// address A alone; entry_match settles the rest.
inline uint32_t flow_sig(const vns_flowentry_t *flow)
{
    return flow->layer == VNS_FLOW_L2 ? mac_low32(flow->mac_a) : flow->addr_a;
}

// The per-entry test of a search, for direction 0 or 1: 0 on a match.
int entry_match(const vns_flow_key_t *key, const vns_flowentry_t *flow, int direction)
{
    // One entry serves both directions of traffic. Direction 1 compares the key's source with side
    // A, and direction 0 compares its destination with side A, as for a reply.
    const bool fwd = direction == 1;
    switch (key_layer(key)) {
    case VNS_FLOW_L2:
        return flow->in_use != 0 && kr_mac_equal(flow->mac_a, fwd ? key->src_mac : key->dst_mac) &&
                       kr_mac_equal(flow->mac_b, fwd ? key->dst_mac : key->src_mac) &&
                       flow->context == key->context && flow->ethertype == key->ethertype
                   ? 0
                   : -1;
    case VNS_FLOW_L3:
    case VNS_FLOW_L4:
        if (flow->in_use == 0 || flow->addr_a != (fwd ? key->src_ip : key->dst_ip) ||
            flow->addr_b != (fwd ? key->dst_ip : key->src_ip) || flow->context != key->context ||
            flow->protocol != key->protocol)
            return -1;
        // Layer 3 flows match on addresses, context and protocol; ports are compared for layer 4
        // alone.
        if (key_layer(key) == VNS_FLOW_L3) return 0;
        return flow->port_a == (fwd ? key->src_port : key->dst_port) &&
                       flow->port_b == (fwd ? key->dst_port : key->src_port)
                   ? 0
                   : -1;
    default:
        return -1;
    }
}

// The flow context of a packet: its segment, else the primary VLAN of a
// VLAN 1 to 4094, else 0.
uint32_t packet_context(const kr_packet_ctx_t *packet)
{
    // The top bit keeps segments apart from VLANs, so segment 5 becomes 0x80000005 and cannot
    // match a VLAN's context.
    if (packet->segment_id != 0) return 0x80000000u | (packet->segment_id & 0xFFFFFF);
    if (packet->vlan >= 1 && packet->vlan <= 4094) return kr_pvlan_primary(packet->vlan);
    return 0;
}

inline uint8_t packet_layer(const kr_packet_ctx_t *packet)
{
    return packet->vns_result != nullptr ? packet->vns_result->flow_layer : 0;
}

// An IPv4 packet whose IP header has a fragment offset or more-fragments.
bool packet_is_ipfrag(const kr_packet_ctx_t *packet)
{
    if (packet->l3_valid != KR_L3_VALID_IPV4 || packet->nh.raw == nullptr) return false;
    // The test below reads bytes 6 and 7 of the IP header, so the first 8 bytes must be mapped. A
    // shorter packet is reported as not a fragment.
    if ((uint32_t)packet->l3_offset + 8 > packet->mapped_len) return false;
    // The mask drops the reserved and don't-fragment bits and keeps more-fragments and the 13-bit
    // offset. 0x4000 is therefore no fragment, 0x2000 is a first fragment, and 0x00B9 is a last
    // one at 185 x 8 = 1480 bytes.
    return (kr_get_be16(packet->nh.raw + 6) & 0x3FFF) != 0;
}

// Records a side's evaluation: the packet's path and its services.
void record_side(const kr_packet_ctx_t *packet, uint8_t *services, uint16_t *path, uint8_t *version,
                 uint16_t *eval_path, uint8_t *bypass)
{
    *services = packet->vns_num_svcs;
    *path = packet->vns_path_index;
    *version = packet->vns_path_version;
    *eval_path = packet->vns_path_index;
    *bypass = packet->vns_result != nullptr ? packet->vns_result->bypass_mask : 0;
}

}  // namespace

// ---- Hash functions ----------------------------------------------------------------------------

namespace {

// The mix, on one word or on four lanes at once.
template <typename T>
inline T mix(T a, T b, T c)
{
    // The steps feed each other, so their order and shifts decide where flows are filed. The
    // operators work the same on a plain word and on a vector, so both uses give equal results
    // lane by lane.
    a -= b; a -= c; a ^= c >> 13;
    b -= c; b -= a; b ^= a << 8;
    c -= a; c -= b; c ^= b >> 13;
    a -= b; a -= c; a ^= c >> 12;
    b -= c; b -= a; b ^= a << 16;
    c -= a; c -= b; c ^= b >> 5;
    a -= b; a -= c; a ^= c >> 3;
    b -= c; b -= a; b ^= a << 10;
    c -= a; c -= b; c ^= b >> 15;
    return c;
}
// 16 bytes hold four 32-bit lanes, using the compiler's vector extension.
typedef uint32_t mix4_t __attribute__((vector_size(16)));

}  // namespace

uint32_t vns_mix(uint32_t a, uint32_t b, uint32_t c) { return mix(a, b, c); }

// Gives one candidate in each half, so the two are never the same bucket. Direction 0 swaps the
// key's two sides, so a reply hashed with 0 finds the buckets of a flow filed with 1.
void vns_flow_hash(const vns_flow_key_t *key, int direction, uint32_t *hash1, uint32_t *hash2)
{
    const uint32_t layer = key_layer(key);
    // A key without a usable layer gets the first bucket of each half, so both results stay valid
    // indices.
    if (layer < VNS_FLOW_L2) {
        FM_TRACE("{%05d-->%05d} FLOW-LOOKUP bad layer %d ingress %d etype %d", (int)key->src_ltl, (int)key->dst_ltl,
                 (int)layer, (int)(key->layer_ingress >> 4 & 1), (int)key->ethertype);
        *hash1 = 0;
        *hash2 = VNS_HASH_HALF;
        return;
    }
    const bool oriented = direction == 0 || direction == 1;
    // Layer 3 leaves p and q at 0, so ports do not affect its hash. For layer 2 they carry the
    // first two bytes of each MAC, which brings in all 48 bits.
    uint32_t a = 0, b = 0, p = 0, q = 0, tag;
    if (layer == VNS_FLOW_L2) {
        if (oriented) {
            const uint8_t *m1 = direction == 0 ? key->dst_mac : key->src_mac;
            const uint8_t *m2 = direction == 0 ? key->src_mac : key->dst_mac;
            a = mac_low32(m1);
            b = mac_low32(m2);
            p = kr_get_be16(m1);
            q = kr_get_be16(m2);
        }
        tag = key->ethertype;
    } else {
        if (oriented) {
            a = direction == 0 ? key->dst_ip : key->src_ip;
            b = direction == 0 ? key->src_ip : key->dst_ip;
            if (layer == VNS_FLOW_L4) {
                p = direction == 0 ? key->dst_port : key->src_port;
                q = direction == 0 ? key->src_port : key->dst_port;
            }
        }
        tag = key->protocol;
    }
    // The four mixes side by side, one in each lane.
    const mix4_t m = mix(mix4_t{a, a, b, b}, mix4_t{b, b, a, a}, mix4_t{p << 16 | q, tag, tag | q << 16, p});
    *hash1 = (m[0] ^ m[1]) & kHashMask;
    *hash2 = ((m[2] ^ m[3]) & kHashMask) + VNS_HASH_HALF;
}

// Hashes endpoint B alone, since the lookup gets just one address and port. The result ranges over
// both halves, so embryonic and ordinary flows can share a bucket; the slot's embryonic mark tells
// them apart.
uint32_t vns_emb_flow_hash(uint32_t address, uint16_t port, uint8_t protocol)
{
    return ((address >> 10) ^ (address >> 20) ^ address ^ port ^ ((uint32_t)port >> 10) ^ protocol) & kEmbMask;
}

// ---- Locks -------------------------------------------------------------------------------------

void vns_flow_hashtable_lock(uint32_t bucket) { vmk_SpinlockLock(vns_flowhashtable_spinlock[bucket & kLockMask]); }
// Buckets whose numbers differ only above the lock mask share a lock. Code that holds one bucket's
// lock must not take another's, as both may be the same spinlock.
void vns_flow_hashtable_unlock(uint32_t bucket) { vmk_SpinlockUnlock(vns_flowhashtable_spinlock[bucket & kLockMask]); }

// ---- Keys and search -----------------------------------------------------------------------------

void vns_build_flow_key(const kr_packet_ctx_t *packet, vns_flow_key_t *key)
{
    const uint8_t layer = packet_layer(packet);
    // The low four bits hold the layer and bit 4 the ingress mark, which key_layer masks off
    // again.
    key->layer_ingress = (uint8_t)((layer & 0xF) | ((packet->vns_flags & KR_VNS_PKT_INGRESS) != 0 ? 0x10 : 0));
    key->protocol = packet->ip_proto;
    key->ethertype = packet->ethertype;
    key->context = packet_context(packet);
    key->dst_ip = packet->ip_da;
    key->src_ip = packet->ip_sa;
    // Ports are taken for layer 4 alone, so a layer 3 key does not carry values that mean nothing
    // to it.
    key->dst_port = layer == VNS_FLOW_L4 ? packet->l4_dport : 0;
    key->src_port = layer == VNS_FLOW_L4 ? packet->l4_sport : 0;
    key->dst_ltl = packet->dest_ltl;
    key->src_ltl = packet->src_ltl;
    memcpy(key->dst_mac, packet->dmac, 6);
    memcpy(key->src_mac, packet->smac, 6);
    key->svc_path = packet->vns_path_index;
}

// Takes no lock: the caller holds the head bucket's lock, which covers the whole chain. Chain
// buckets have no lock of their own.
vns_flowentry_t *vns_flowhash_bucket_search(const vns_flow_key_t *key, vns_hashbucket_t *head, int direction)
{
    const uint32_t sig = key_sig(key, direction);
    // Four bits are kept although a slot has two, so layer 0 becomes 15, a value no slot can hold,
    // and finds nothing.
    const uint32_t layer_bits = (key_layer(key) - 1) & 0xF;
    const bool oriented = direction == 0 || direction == 1;
    for (vns_hashbucket_t *b = head; b != nullptr; b = bkt_next(b)) {
        const uint32_t n = bkt_count(b);
        for (uint32_t i = 0; i < n && i < VNS_HASH_BUCKET_SLOTS; i++) {
            // The signature decides most misses without touching the entry.
            if (b->sig[i] != sig || slot_layer_bits(b, i) != layer_bits) continue;
            const uint32_t index = slot_index(b, i);
            // A vacated or out-of-range index is skipped before it can reach the flow table.
            if (index >= VNS_FLOW_TABLE_SIZE) continue;
            vns_flowentry_t *flow = vns_flowtable[index];
            if (flow == nullptr) continue;
            if (!oriented || entry_match(key, flow, direction) == 0) return flow;
        }
    }
    return nullptr;
}

int vns_flow_match_key(const vns_flow_key_t *key, const vns_flowentry_t *flow, int direction)
{
    // Any other direction counts as a match, as it does in the bucket search.
    if (direction != 0 && direction != 1) return 0;
    return entry_match(key, flow, direction);
}

// On a hit it returns with the lock of bucket *hash_index still held, and the caller must release
// it. On a miss it holds no lock, and *hash_index names the bucket to file a new flow in.
vns_flowentry_t *vns_flow_lookup(const vns_flow_key_t *key, vns_flow_pktctx_t *ctx, uint32_t *hash_index,
                                 int direction)
{
    *hash_index = 0;
    uint32_t hash1, hash2;
    vns_flow_hash(key, direction, &hash1, &hash2);
    const int layer = (int)key_layer(key);

    // A flow is filed under one of its two candidates, and a miss files it
    // under hash2 unless hash1 holds fewer: hash2 is searched first, as
    // most flows are there. The counters come out as a search of hash1
    // first would leave them.
    vns_flow_hashtable_lock(hash2);
    vns_flowentry_t *flow = vns_flowhash_bucket_search(key, vns_flowhashtable[hash2], direction);
    // The chain counts only steer the choice on a miss; each is read under its lock.
    const uint32_t n2 = bkt_chain_count(vns_flowhashtable[hash2]);
    if (flow != nullptr) {
        *hash_index = hash2;
        count(ctx, VNS_FS_LOOKUP_MISS1);
        count(ctx, VNS_FS_LOOKUP_HIT);
        FM_TRACE("[%010d.%02d] L%d-FLOW-HIT(2) hash2 %d", (int)vns_id_index(flow->fid), (int)vns_id_inc(flow->fid),
                 layer, (int)hash2);
        return flow;
    }
    // Released before hash1 is locked, because the two buckets may share a spinlock.
    vns_flow_hashtable_unlock(hash2);

    vns_flow_hashtable_lock(hash1);
    flow = vns_flowhash_bucket_search(key, vns_flowhashtable[hash1], direction);
    // On a miss, counts of 2 and 3 choose hash1, while 3 and 3 choose hash2. Both locks are free
    // by then, so the counts, and the miss itself, may be out of date when the caller acts.
    const uint32_t n1 = bkt_chain_count(vns_flowhashtable[hash1]);
    if (flow != nullptr) {
        *hash_index = hash1;
        count(ctx, VNS_FS_LOOKUP_HIT);
        FM_TRACE("[%010d.%02d] L%d-FLOW-HIT(1) hash1 %d", (int)vns_id_index(flow->fid), (int)vns_id_inc(flow->fid),
                 layer, (int)hash1);
        return flow;
    }
    vns_flow_hashtable_unlock(hash1);
    count(ctx, VNS_FS_LOOKUP_MISS1);

    *hash_index = n1 < n2 ? hash1 : hash2;
    count(ctx, VNS_FS_LOOKUP_MISS);
    FM_TRACE("{%05d-->%05d} L%d-FLOW-MISS candidates %d(%d):%d(%d), sel %d", (int)key->src_ltl, (int)key->dst_ltl,
             layer, (int)hash1, (int)n1, (int)hash2, (int)n2, (int)*hash_index);
    return nullptr;
}

// Follows the lock rule of vns_flow_lookup: held on a hit, released on a miss. Side A is not
// compared, so the first embryonic flow with this endpoint B, whatever its side A, is returned.
vns_flowentry_t *vns_emb_flow_lookup(uint32_t address, uint16_t port, uint8_t protocol, uint32_t *hash_index)
{
    const uint32_t h = vns_emb_flow_hash(address, port, protocol);
    *hash_index = h;
    vns_flow_hashtable_lock(h);
    vns_hashbucket_t *head = vns_flowhashtable[h];
    for (vns_hashbucket_t *b = head; b != nullptr; b = bkt_next(b)) {
        const uint32_t n = bkt_count(b);
        for (uint32_t i = 0; i < n && i < VNS_HASH_BUCKET_SLOTS; i++) {
            // The slot's layer and mark rule out ordinary flows without touching their entries.
            if (slot_layer_bits(b, i) != VNS_FLOW_L4 - 1 || bkt_emb(b, i) == 0) continue;
            const uint32_t index = slot_index(b, i);
            if (index >= VNS_FLOW_TABLE_SIZE) continue;
            vns_flowentry_t *flow = vns_flowtable[index];
            if (flow == nullptr) continue;
            // The entry's own flag is tested too, so the slot mark alone is not enough for a hit.
            if ((flow->flags & VNS_FLOW_EMBRYONIC) != 0 && flow->addr_b == address && flow->port_b == port &&
                flow->protocol == protocol) {
                FM_TRACE("[%010d.%02d] EMB-FLOW-HIT(1) hash %d", (int)vns_id_index(flow->fid),
                         (int)vns_id_inc(flow->fid), (int)h);
                return flow;
            }
        }
    }
    // Read while the lock is still held, for the trace below.
    const uint32_t n = bkt_chain_count(head);
    vns_flow_hashtable_unlock(h);
    FM_TRACE("{%05d-->%05d} EMB-FLOW-MISS candidate %d (%d)", 0, 0, (int)h, (int)n);
    return nullptr;
}

// ---- Filing ------------------------------------------------------------------------------------

int vns_flowhash_insert(vns_flowentry_t *flow, vns_hashbucket_t *head, int embryonic, vns_flow_pktctx_t *ctx)
{
    vns_hashbucket_t *b = head;
    // Fills the first bucket with room, so gaps left by deletes are used before the chain grows.
    // The caller holds the head's lock; the free-list lock is taken inside it. With four entries
    // in the head, a fifth goes to slot 0 of a chain bucket and the chain count becomes 5.
    while (bkt_count(b) >= VNS_HASH_BUCKET_SLOTS) {
        vns_hashbucket_t *next = bkt_next(b);
        if (next == nullptr) {
            vmk_SpinlockLock(vns_flowhashchaintable_fl_spinlock);
            const uint32_t link = aid_fl_alloc(vns_flowhashchaintable_fl);
            vmk_SpinlockUnlock(vns_flowhashchaintable_fl_spinlock);
            // The signed test catches a negative result from the allocator. Link 0 is refused
            // because it marks the end of a chain. On failure nothing has been linked, so the
            // chain is unchanged.
            if ((int32_t)link < 1 || link >= VNS_CHAIN_TABLE_SIZE) {
                count(ctx, VNS_FS_NO_CHAIN);
                count(ctx, VNS_FS_NO_CHAIN2);
                return -1;
            }
            count(ctx, VNS_FS_CHAIN_TAKEN);
            next = vns_flowhashchaintable[link];
            // A chain bucket comes back zeroed; make sure it starts empty.
            memset(next, 0, sizeof *next);
            bkt_set_link(b, link);
        }
        b = next;
    }
    // Entries sit without gaps from slot 0, so the count is also the index of the next vacant
    // slot.
    const uint32_t i = bkt_count(b);
    b->sig[i] = flow_sig(flow);
    slot_set(b, i, vns_id_index(flow->fid), (uint32_t)flow->layer - 1);
    // The mark is set but not cleared here; it relies on a delete having cleared the vacated
    // slot's mark.
    if (embryonic != 0) bkt_set_emb(b, i, 1);
    bkt_set_count(b, i + 1);
    bkt_set_chain_count(head, bkt_chain_count(head) + 1);
    FM_TRACE("[%010d.%02d] L%d-HASH-INSERT entries %d(%d) (emb %d)", (int)vns_id_index(flow->fid),
             (int)vns_id_inc(flow->fid), (int)flow->layer, (int)bkt_count(b), (int)bkt_chain_count(head), embryonic);
    return 0;
}

// Takes the free-list lock itself. The bucket must already be unlinked and zeroed, as another
// chain may get it at once.
void vns_free_chainhashbucket(uint32_t index)
{
    vmk_SpinlockLock(vns_flowhashchaintable_fl_spinlock);
    (void)aid_fl_free(vns_flowhashchaintable_fl, (int32_t)index);
    vmk_SpinlockUnlock(vns_flowhashchaintable_fl_spinlock);
}

// Takes the flow out of the chain at its hash_index, whose lock the caller holds. A nonzero free
// also gives back the entry; with 0 the entry is kept, so it can be filed again elsewhere.
int vns_flowhash_delete(vns_flowentry_t *flow, int free, vns_flow_pktctx_t *ctx)
{
    if (flow->hash_index >= VNS_HASH_TABLE_SIZE) {
        count(ctx, VNS_FS_DELETE_NOT_FOUND);
        return -1;
    }
    const uint32_t index = vns_id_index(flow->fid);
    vns_hashbucket_t *head = vns_flowhashtable[flow->hash_index];
    vns_hashbucket_t *prev = nullptr;
    vns_hashbucket_t *b = head;
    uint32_t i = 0;
    for (;;) {
        const uint32_t n = bkt_count(b);
        // Compares the flow index, not the signature, so it finds embryonic and ordinary flows
        // alike.
        for (i = 0; i < n && i < VNS_HASH_BUCKET_SLOTS; i++)
            if (slot_index(b, i) == index) break;
        if (i < n && i < VNS_HASH_BUCKET_SLOTS) break;
        vns_hashbucket_t *next = bkt_next(b);
        if (next == nullptr) {
            count(ctx, VNS_FS_DELETE_NOT_FOUND);
            return -1;
        }
        prev = b;
        b = next;
    }

    // The bucket's last entry moves into the hole to keep the slots without gaps. With three
    // entries, deleting slot 0 moves slot 2 there and leaves two. If the flow is itself the last,
    // it is copied onto itself and then vacated.
    const uint32_t last = bkt_count(b) - 1;
    slot_set(b, i, slot_index(b, last), slot_layer_bits(b, last));
    b->sig[i] = b->sig[last];
    // The mark moves with its entry and must be copied before the next line clears the old one.
    bkt_set_emb(b, i, bkt_emb(b, last));
    bkt_set_emb(b, last, 0);
    slot_set(b, last, kVacant, 0);
    b->sig[last] = 0;
    bkt_set_count(b, last);
    bkt_set_chain_count(head, bkt_chain_count(head) - 1);
    FM_TRACE("[%010d.%02d] L%d-HASH-DELETE new-entries %d", (int)index, (int)vns_id_inc(flow->fid), (int)flow->layer,
             (int)bkt_count(b));

    // Head buckets belong to the table and stay; an emptied chain bucket is given back. Its own
    // link is copied to the bucket before it prior to the clearing, or the rest of the chain would
    // be lost.
    if (prev != nullptr && bkt_count(b) == 0) {
        const uint32_t own = bkt_link(prev);
        bkt_set_link(prev, bkt_link(b));
        memset(b, 0, sizeof *b);
        vns_free_chainhashbucket(own);
    }

    if (free != 0) {
        // The statistics read the flow, so they come before the entry is freed.
        vns_update_flowdestroy_stats(flow, ctx_node(ctx), ctx_stats(ctx));
        vns_free_flowentry(index, ctx_node(ctx), ctx_stats(ctx));
    }
    return 0;
}

// ---- Creation ------------------------------------------------------------------------------------

vns_flowentry_t *vns_init_flowentry(kr_packet_ctx_t *packet, vns_flow_pktctx_t *ctx, uint32_t hash_index,
                                    int direction, uint8_t slot, uint32_t fid)
{
    // A valid fid passed in is reused, as when an embryonic flow is completed; otherwise a new one
    // is taken.
    if (!vns_fid_valid(fid)) {
        fid = vns_alloc_flowid(ctx);
        if (fid == 0) {
            FM_TRACE("!%13s! could not allocate fid - hi %x dir %d fi %d", "ERROR", hash_index, direction, (int)slot);
            return nullptr;
        }
    }
    const uint32_t index = vns_id_index(fid);
    vns_flowentry_t *flow = vns_flowtable[index];
    if (flow == nullptr) {
        vns_free_flowid(index, ctx_node(ctx), ctx_stats(ctx));
        return nullptr;
    }

    // An embryonic entry completed under its own fid keeps its evaluation.
    if ((flow->flags & VNS_FLOW_EMBRYONIC) == 0) {
        // An entry still in use is left untouched and the call fails, so a live flow is not
        // overwritten.
        if (flow->in_use != 0) {
            FM_TRACE("[%010d.%02d] !ERROR! init_flowentry. A valid flow entry exists[%010d.%02d]", (int)index,
                     (int)vns_id_inc(fid), (int)vns_id_index(flow->fid), (int)vns_id_inc(flow->fid));
            count(ctx, VNS_FS_VALID_AT_INDEX);
            vns_free_flowid(index, ctx_node(ctx), ctx_stats(ctx));
            return nullptr;
        }
        for (uint32_t k = 0; k < VNS_FLOW_CACHED_SVCS; k++) {
            flow->actions_a[k] = kNoAction;
            flow->actions_b[k] = kNoAction;
            flow->offload_a[k] = 0;
            flow->offload_b[k] = 0;
        }
        flow->services_a = flow->services_b = 0;
        flow->path_a = flow->path_b = 0;
        flow->version_a = flow->version_b = 0;
        flow->eval_path_a = flow->eval_path_b = 0;
        flow->bypass_a = flow->bypass_b = 0;
    }

    const uint8_t layer = packet_layer(packet);
    flow->in_use = 1;
    flow->ethertype = packet->ethertype;
    flow->context = packet_context(packet);
    flow->bytes = 0;
    flow->fid = fid;
    flow->hash_index = hash_index;
    // Clears the embryonic flag too, so this has to come after the test above that reads it.
    flow->flags = 0;
    flow->cid = 0;
    flow->slot = slot;
    flow->protocol = packet->ip_proto;
    flow->node_index = packet->vsn_index;
    memcpy(flow->mac_a, direction == 0 ? packet->dmac : packet->smac, 6);
    memcpy(flow->mac_b, direction == 0 ? packet->smac : packet->dmac, 6);
    flow->timer.flags = 0;
    flow->timer.expiry = 0;
    flow->timer.arg = nullptr;
    flow->fraglist = nullptr;
    flow->frags = 0;   // a reused entry's count would hold back this flow's fragments
    flow->layer = layer;

    const bool ingress = (packet->vns_flags & KR_VNS_PKT_INGRESS) != 0;
    const bool egress = (packet->vns_flags & KR_VNS_PKT_EGRESS) != 0;
    if (direction == 0 || direction == 1) {
        // Direction 1 makes the sender side A, so an ingress packet fills side A and an egress one
        // side B. Direction 0 turns this round. A packet with both marks fills both sides.
        const bool side_a = direction == 1 ? ingress : egress;
        const bool side_b = direction == 1 ? egress : ingress;
        if (side_a) {
            flow->flags |= VNS_FLOW_SIDE_A;
            record_side(packet, &flow->services_a, &flow->path_a, &flow->version_a, &flow->eval_path_a,
                        &flow->bypass_a);
        }
        if (side_b) {
            flow->flags |= VNS_FLOW_SIDE_B;
            record_side(packet, &flow->services_b, &flow->path_b, &flow->version_b, &flow->eval_path_b,
                        &flow->bypass_b);
        }
        const bool fwd = direction == 1;
        flow->addr_a = fwd ? packet->ip_sa : packet->ip_da;
        flow->addr_b = fwd ? packet->ip_da : packet->ip_sa;
        flow->port_a = fwd ? packet->l4_sport : packet->l4_dport;
        flow->port_b = fwd ? packet->l4_dport : packet->l4_sport;
        flow->ltl_a = fwd ? packet->src_ltl : packet->dest_ltl;
        flow->ltl_b = fwd ? packet->dest_ltl : packet->src_ltl;
    }

    // A fragment of a layer 3 or 4 flow is marked and keeps the ports set above. An unfragmented
    // layer 3 flow, or a layer 2 one, has its ports set to 0.
    if (layer > VNS_FLOW_L2 && packet_is_ipfrag(packet)) {
        flow->flags |= VNS_FLOW_IPFRAG;
    } else if (layer <= VNS_FLOW_L3) {
        flow->port_a = 0;
        flow->port_b = 0;
    }

    switch (layer) {
    case VNS_FLOW_L4:
        count(ctx, flow->protocol == 6 ? VNS_FS_TCP_CREATED : flow->protocol == 17 ? VNS_FS_UDP_CREATED
                                                                                    : VNS_FS_L4_CREATED);
        break;
    case VNS_FLOW_L3:
        count(ctx, VNS_FS_L3_CREATED);
        break;
    case VNS_FLOW_L2:
        count(ctx, VNS_FS_L2_CREATED);
        break;
    default:
        break;
    }
    FM_TRACE("[%010d.%02d] FLOW-ALLOC {%05d-->%05d} et/ec:%x/%x,v:%x,p:%d,0x%08x:%u::0x%08x:%u,%04x%08x::%04x%08x",
             (int)index, (int)vns_id_inc(fid), (int)flow->ltl_a, (int)flow->ltl_b, (unsigned)flow->ethertype,
             (unsigned)packet->l2_encap, flow->context, (int)flow->protocol, flow->addr_a, (unsigned)flow->port_a,
             flow->addr_b, (unsigned)flow->port_b, (unsigned)kr_get_be16(flow->mac_a), mac_low32(flow->mac_a),
             (unsigned)kr_get_be16(flow->mac_b), mac_low32(flow->mac_b));
    FM_TRACE("[%010d.%02d] sei %d dei %d sbp %x dbp %x", (int)index, (int)vns_id_inc(fid), (int)flow->path_a,
             (int)flow->path_b, (unsigned)flow->bypass_a, (unsigned)flow->bypass_b);

    // Filed after the fields are filled in, so a search that finds the flow sees a complete entry.
    // No lock is taken here: the caller must hold the one for hash_index.
    vns_hashbucket_t *head = vns_flowhashtable[hash_index];
    if (vns_flowhash_insert(flow, head, 0, ctx) != 0) {
        FM_TRACE("[%010d.%02d] L%d-FLOW-INSERT failed dir %d, (hb entries %d)", (int)index, (int)vns_id_inc(fid),
                 (int)layer, direction, (int)bkt_count(head));
        // The flow has already been counted as created, so the destroy statistics run before the
        // entry is freed. The caller gets null and holds nothing to release but its bucket lock.
        vns_update_flowdestroy_stats(flow, ctx_node(ctx), ctx_stats(ctx));
        vns_free_flowentry(index, ctx_node(ctx), ctx_stats(ctx));
        return nullptr;
    }
    return flow;
}

// Gives other files the same context value that keys and entries use, so all of them agree.
uint32_t vns_flow_context(const kr_packet_ctx_t *packet) { return packet_context(packet); }

bool vns_packet_is_ipfrag(const kr_packet_ctx_t *packet) { return packet_is_ipfrag(packet); }
