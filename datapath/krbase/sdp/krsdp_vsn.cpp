// The service-node table: node configuration (operation 697), the hash by
// (address, bridge domain), the ARP cache's answers, the node timer, the ping
// and the version probe, the counters and the per-bridge-domain counts with
// their queries (operations 459, 564, 575, 606, 699).
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "krpc_loadbal.h"
#include "krporttable.h"
#include "krsdp.h"
#include "krsdp_internal.h"
#include "krsdp_neighbours.h"

uint16_t kr_vns_sdp_vsnbd_refcount[KR_VNS_MAX_HWBDS];

namespace {

// The header version of each node type.
constexpr uint8_t vs_lanyxver_default[KR_VSN_TYPE_MAX + 1] = {0, 1, 1, 2, 2, 2, 2};

inline kr_vns_sdp_vsn_t &node(uint32_t index) { return kr_vns_sdp_vsn_table->vsn[index]; }

inline uint32_t flags_of(const kr_vns_sdp_vsn_t &n) { return kr_vsn_get(n.flags); }

inline void *index_arg(uint32_t index) { return reinterpret_cast<void *>(static_cast<uintptr_t>(index)); }

// The node a cookie names: an entry of 1 to 255 of the table, else 0.
uint32_t cookie_index(const void *cookie)
{
    const kr_vns_sdp_vsn_table_t *t = kr_vns_sdp_vsn_table;
    if (cookie == nullptr || t == nullptr) return 0;
    const uintptr_t first = reinterpret_cast<uintptr_t>(&t->vsn[0]);
    const uintptr_t at = reinterpret_cast<uintptr_t>(cookie);
    if (at < first || (at - first) % sizeof(kr_vns_sdp_vsn_t) != 0) return 0;
    const uintptr_t index = (at - first) / sizeof(kr_vns_sdp_vsn_t);
    return index >= 1 && index < KR_VNS_MAX_VSN ? (uint32_t)index : 0;
}

bool mac_is_zero(const uint8_t *mac)
{
    for (int i = 0; i < 6; i++)
        if (mac[i] != 0) return false;
    return true;
}

inline uint16_t count_of(uint32_t bd) { return kr_vsn_get(kr_vns_sdp_vsnbd_refcount[bd]); }

// Forgets the node's sticky entry in 'bd' and its address.
void forget_arp(uint32_t index, uint16_t bd, uint32_t ip)
{
    kr_vns_sdp_vsn_t &n = node(index);
    uint8_t key[KR_ARP_STICKY_KEY_SIZE] = {};
    kr_put_le32(key + KR_ARP_STICKY_KEY_IP, ip);
    kr_arp_sticky_del_entry(bd, key, KR_VNS_SDP_APP, &n);
    static constexpr uint8_t zero[6] = {};
    kr_vsn_mac_set(n.resolved_mac, zero);
    kr_vsn_flags_clear(n.mac_flags, KR_VSN_MAC_RESOLVED);
    kr_vsn_set(n.ip, 0);
}

// A version probe to a node from inside: the record of operation 699.
void probe(uint32_t index, uint16_t bd, uint32_t ip)
{
    uint8_t rec[KR_VNS_PROBE_REQ_SIZE];
    kr_put_le16(rec + KR_VNSV_INDEX, (uint16_t)index);
    kr_put_le16(rec + KR_VNSV_BD, bd);
    kr_put_be32(rec + KR_VNSV_IP, ip);
    (void)kr_vns_sdp_vsn_version_probe(0, rec);
}

// The MAC is known: stored, retries zeroed, the node probed.
void resolved(uint32_t index, const uint8_t *mac, uint16_t bd, uint32_t ip)
{
    kr_vns_sdp_vsn_t &n = node(index);
    kr_vsn_mac_set(n.resolved_mac, mac);
    kr_vsn_flags_set(n.mac_flags, KR_VSN_MAC_RESOLVED);
    kr_vsn_set(n.arp_retries, 0);
    probe(index, bd, ip);
}

// Asks the ARP cache for the node's MAC with the node as cookie. True when
// it was known at once (and stored).
bool ask_arp(uint32_t index, uint16_t bd, uint32_t ip)
{
    uint8_t mac[6] = {};
    if (kr_arp_sticky_resolve(KR_LTL_SDP, 0, bd, ip, KR_VNS_SDP_APP, &node(index), mac) != 0) return false;
    resolved(index, mac, bd, ip);
    return true;
}

// What a notification says, when it is about a node: its index, else 0.
uint32_t arp_notice_node(const uint8_t *p, uint8_t *mac)
{
    if (kr_vns_sdp_control.exiting.load(std::memory_order_acquire) != 0) return 0;
    if (kr_get_le32(p + KR_ARPN_APP) != KR_VNS_SDP_APP) return 0;
    const uint32_t index = cookie_index(reinterpret_cast<const void *>((uintptr_t)kr_get_le64(p + KR_ARPN_COOKIE)));
    if (index == 0) return 0;
    const kr_vns_sdp_vsn_t &n = node(index);
    if ((flags_of(n) & KR_VSN_CONFIGURED) == 0) return 0;
    if (kr_get_le32(p + KR_ARPN_BD) != kr_vsn_get(n.bd) || kr_get_le32(p + KR_ARPN_IP) != kr_vsn_get(n.ip)) return 0;
    memcpy(mac, p + KR_ARPN_MAC, 6);
    return index;
}

void set_flag(kr_vns_sdp_vsn_t &n, uint32_t bit, bool on)
{
    if (on)
        kr_vsn_flags_set(n.flags, bit);
    else
        kr_vsn_flags_clear(n.flags, bit);
}

}  // namespace

// ---- Entries -----------------------------------------------------------------------------------------

void kr_vsn_mac_get(const uint8_t *field, uint8_t *out)
{
    for (int i = 0; i < 6; i++) out[i] = kr_vsn_get(field[i]);
}

void kr_vsn_mac_set(uint8_t *field, const uint8_t *mac)
{
    for (int i = 0; i < 6; i++) kr_vsn_set(field[i], mac[i]);
}


// ---- The hash -----------------------------------------------------------------------------------------

uint32_t kr_vns_sdp_vsn_hash_index(uint32_t ip, uint16_t bd)
{
    const uint64_t key = (uint64_t)bd << 16 | (uint64_t)ip << 32;
    const uint32_t bucket = (kr_compute_hash_value(&key) & 0xFF) >> 2;
    SDP_TRACE("%s: ip %x bd %d bucket index %d", "kr_vns_sdp_vsn_hash_index", ip, (int)bd, (int)bucket);
    return bucket;
}

int kr_vns_sdp_vsn_hash_add(uint32_t ip, uint16_t bd, uint16_t index)
{
    if (kr_vns_sdp_vsn_hash_table == nullptr) return -1;
    auto *e = static_cast<kr_vns_vsn_hash_node_t *>(kr_heap_alloc(kr_vns_sdp_heap, sizeof(kr_vns_vsn_hash_node_t)));
    if (e == nullptr) {
        SDP_ERR("%s: failed to alloc entry!", __func__);
        return -1;
    }
    e->index = index;
    e->bd = bd;
    e->ip = ip;
    const uint32_t i = kr_vns_sdp_vsn_hash_index(ip, bd);
    kr_vns_vsn_hash_bucket_t &b = kr_vns_sdp_vsn_hash_table[i];
    vmk_SpinlockWriteLock(b.lock);
    kr_vns_vsn_hash_node_t *head = b.head;
    e->next = head->next;
    e->prev = &head->next;
    if (head->next != nullptr) head->next->prev = &e->next;
    head->next = e;
    const uint32_t count = ++b.count;
    vmk_SpinlockWriteUnlock(b.lock);
    SDP_TRACE("%s: insert ip %x bd %d vsn %d bucket index %d cnt %d", __func__, ip, (int)bd, (int)index, (int)i,
              (int)count);
    return 0;
}

uint16_t kr_vns_sdp_vsn_hash_lookup(uint32_t ip, uint16_t bd)
{
    if (kr_vns_sdp_vsn_hash_table == nullptr) return 0;
    const uint32_t i = kr_vns_sdp_vsn_hash_index(ip, bd);
    kr_vns_vsn_hash_bucket_t &b = kr_vns_sdp_vsn_hash_table[i];
    uint16_t found = 0;
    vmk_SpinlockReadLock(b.lock);
    for (const kr_vns_vsn_hash_node_t *e = b.head->next; e != nullptr; e = e->next) {
        if (e->bd == bd && e->ip == ip) {
            found = e->index;
            break;
        }
    }
    const uint32_t count = b.count;
    vmk_SpinlockReadUnlock(b.lock);
    SDP_TRACE("%s: lookup ip %x bd %d vsn %d bucket index %d cnt %d", __func__, ip, (int)bd, (int)found, (int)i,
              (int)count);
    return found;
}

int kr_vns_sdp_vsn_hash_delete(uint32_t ip, uint16_t bd, uint16_t index)
{
    if (kr_vns_sdp_vsn_hash_table == nullptr) return -1;
    const uint32_t i = kr_vns_sdp_vsn_hash_index(ip, bd);
    kr_vns_vsn_hash_bucket_t &b = kr_vns_sdp_vsn_hash_table[i];
    SDP_TRACE("%s: delete ip %x bd %d vsn %d bucket index %d", __func__, ip, (int)bd, (int)index, (int)i);
    kr_vns_vsn_hash_node_t *gone = nullptr;
    vmk_SpinlockWriteLock(b.lock);
    for (kr_vns_vsn_hash_node_t *e = b.head->next; e != nullptr; e = e->next) {
        if (e->bd == bd && e->ip == ip && e->index == index) {
            *e->prev = e->next;
            if (e->next != nullptr) e->next->prev = e->prev;
            b.count--;
            gone = e;
            break;
        }
    }
    const uint32_t count = b.count;
    vmk_SpinlockWriteUnlock(b.lock);
    if (gone == nullptr) return -1;
    kr_heap_free(kr_vns_sdp_heap, gone);
    SDP_TRACE("%s: deleted cnt %d", __func__, (int)count);
    return 0;
}

// ---- Nodes per bridge domain ------------------------------------------------------------------------

uint16_t kr_vns_sdp_vsnbd(uint32_t bd) { return bd < KR_VNS_MAX_HWBDS ? count_of(bd) : 0; }

namespace {

// The bridge domains a layer-3 node's next hop was seen in, never cleared:
// one byte answers for every other domain.
std::atomic<uint8_t> next_hop_bds[KR_VNS_MAX_HWBDS];

}  // namespace

void kr_vns_sdp_note_next_hop(uint32_t index, uint16_t bd, const uint8_t *mac)
{
    kr_vns_sdp_vsn_t *n = kr_vns_sdp_vsn(index);
    if (n == nullptr || mac == nullptr || bd == 0 || bd >= KR_VNS_MAX_HWBDS) return;
    uint8_t held[6];
    kr_vsn_mac_get(n->next_hop_mac, held);
    if (kr_vsn_get(n->next_hop_bd) == bd && memcmp(held, mac, 6) == 0) return;
    // Zero first: a reader sees the old next hop, none, or the new one.
    kr_vsn_set(n->next_hop_bd, 0);
    kr_vsn_mac_set(n->next_hop_mac, mac);
    kr_vsn_set(n->next_hop_bd, bd);
    next_hop_bds[bd].store(1, std::memory_order_relaxed);
}

bool kr_vns_sdp_is_node_mac(uint16_t bd, const uint8_t *mac)
{
    // Most domains hold no node and no next hop: a word and a byte answer for them.
    if (mac == nullptr || bd >= KR_VNS_MAX_HWBDS) return false;
    const bool l2 = kr_vns_sdp_vsnbd(bd) != 0, l3 = next_hop_bds[bd].load(std::memory_order_relaxed) != 0;
    if (!l2 && !l3) return false;
    if (kr_vns_sdp_control.exiting.load(std::memory_order_acquire) != 0) return false;
    constexpr uint32_t up = KR_VSN_USABLE | KR_VSN_ONLINE;
    for (uint32_t i = 1; i < KR_VNS_MAX_VSN; i++) {
        const kr_vns_sdp_vsn_t *n = kr_vns_sdp_vsn(i);
        if (n == nullptr) return false;
        const uint32_t flags = kr_vsn_get(n->flags);
        if ((flags & up) != up) continue;
        if ((flags & KR_VSN_L3) != 0) {
            uint8_t m[6];
            if (!l3 || kr_vsn_get(n->next_hop_bd) != bd) continue;
            kr_vsn_mac_get(n->next_hop_mac, m);
            if (memcmp(m, mac, 6) == 0) return true;
            continue;
        }
        if (kr_vsn_get(n->bd) != bd) continue;
        const uint8_t held = kr_vsn_get(n->mac_flags);
        uint8_t m[6];
        if ((held & KR_VSN_MAC_RESOLVED) != 0) {
            kr_vsn_mac_get(n->resolved_mac, m);
            if (memcmp(m, mac, 6) == 0) return true;
        }
        if ((held & KR_VSN_MAC_CONFIGURED) != 0) {
            kr_vsn_mac_get(n->configured_mac, m);
            if (memcmp(m, mac, 6) == 0) return true;
        }
    }
    return false;
}

void kr_vns_sdp_vsnbd_update(uint32_t oldbd, uint32_t newbd)
{
    if (oldbd != 0 && oldbd < KR_VNS_MAX_HWBDS) {
        std::atomic_ref<uint16_t> c(kr_vns_sdp_vsnbd_refcount[oldbd]);
        uint16_t v = c.load(std::memory_order_relaxed);
        while (v > 0 && !c.compare_exchange_weak(v, (uint16_t)(v - 1), std::memory_order_relaxed)) {
        }
        if (v == 0) (void)kr_assert_bad("kr_vns_sdp_vsnbd_refcount[oldbd] > 0", __FILE__, __LINE__);
    }
    if (newbd != 0 && newbd < KR_VNS_MAX_HWBDS)
        std::atomic_ref<uint16_t>(kr_vns_sdp_vsnbd_refcount[newbd]).fetch_add(1, std::memory_order_relaxed);
}

int kr_vns_sdp_api_init(void)
{
    for (uint16_t &c : kr_vns_sdp_vsnbd_refcount) kr_vsn_set(c, 0);
    return 0;
}

// ---- Liveness, ARP and the timer -------------------------------------------------------------------

bool kr_vns_sdp_vsn_is_alive(void *entry)
{
    if (kr_vns_sdp_control.exiting.load(std::memory_order_acquire) != 0) return true;
    const uint32_t index = cookie_index(entry);
    if (index == 0) return false;
    return (flags_of(node(index)) & KR_VSN_TRAFFIC) != 0;
}

void kr_vns_sdp_arp_entry_resolved(void *notification)
{
    if (notification == nullptr) return;
    const uint8_t *p = static_cast<const uint8_t *>(notification);
    uint8_t mac[6];
    const uint32_t index = arp_notice_node(p, mac);
    if (index == 0) return;
    kr_vns_sdp_vsn_t &n = node(index);
    uint8_t held[6];
    kr_vsn_mac_get(n.resolved_mac, held);
    if ((kr_vsn_get(n.mac_flags) & KR_VSN_MAC_RESOLVED) != 0 && memcmp(held, mac, 6) == 0) return;
    const uint16_t bd = kr_vsn_get(n.bd);
    const uint32_t ip = kr_vsn_get(n.ip);
    SDP_CFG("{VSN-%03d} ARP-RESOLVED bd %d, ip 0x%0x", (int)index, (int)bd, ip);
    resolved(index, mac, bd, ip);
}

void kr_vns_sdp_arp_entry_deleted(void *notification)
{
    if (notification == nullptr) return;
    const uint8_t *p = static_cast<const uint8_t *>(notification);
    uint8_t mac[6];
    const uint32_t index = arp_notice_node(p, mac);
    if (index == 0) return;
    kr_vns_sdp_vsn_t &n = node(index);
    if ((kr_vsn_get(n.mac_flags) & KR_VSN_MAC_RESOLVED) == 0) return;
    SDP_CFG("{VSN-%03d} ARP-DELETED bd %d, ip 0x%0x", (int)index, (int)kr_vsn_get(n.bd), kr_vsn_get(n.ip));
    static constexpr uint8_t zero[6] = {};
    kr_vsn_mac_set(n.resolved_mac, zero);
    kr_vsn_flags_clear(n.mac_flags, KR_VSN_MAC_RESOLVED);
}

// The timer's entry is armed and disarmed under the node's lock: the node's
// timer and the operations re-arm it from different threads.
int kr_vns_vsn_timer_rearm(uint32_t index)
{
    kr_vns_sdp_vsn_t &n = node(index);
    vns_spin_lock(index);
    (void)aid_timer_del(kr_vns_sdp_timer, &n.timer);
    const int rc = aid_timer_add(kr_vns_sdp_timer, &n.timer, KR_VSN_TIMER_TICKS, index_arg(index));
    if (rc == AID_OK) kr_vsn_flags_clear(n.flags, KR_VSN_TRAFFIC);
    vns_spin_unlock(index);
    return rc;
}

void kr_vns_vsn_timer_stop(uint32_t index)
{
    vns_spin_lock(index);
    (void)aid_timer_del(kr_vns_sdp_timer, &node(index).timer);
    vns_spin_unlock(index);
}

void kr_vns_sdp_vsn_timer_handler(aid_timer_entry_t *, void *arg)
{
    const uint32_t index = (uint32_t)reinterpret_cast<uintptr_t>(arg);
    if (kr_vns_sdp_vsn(index) == nullptr) return;
    kr_vns_sdp_vsn_t &n = node(index);
    vns_spin_lock(index);
    if ((flags_of(n) & KR_VSN_CONFIGURED) == 0) {
        vns_spin_unlock(index);
        return;
    }
    vns_tun_flush_ctrlpdus(index);
    const uint32_t ip = kr_vsn_get(n.ip);
    const uint16_t bd = kr_vsn_get(n.bd);
    vns_spin_unlock(index);

    const uint32_t flags = flags_of(n);
    if ((flags & KR_VSN_L3) != 0) {
        if ((flags & (KR_VSN_UP | KR_VSN_TRAFFIC)) != (KR_VSN_UP | KR_VSN_TRAFFIC)) {
            if ((flags & KR_VSN_UP) != 0) {
                const uint8_t credit = kr_vsn_get(n.ping_credit);
                if (credit != 0) {
                    kr_vsn_set(n.ping_credit, credit - 1);
                } else {
                    SDP_CFG("{VSN-%03d} is down", (int)index);
                    kr_vsn_flags_clear(n.flags, KR_VSN_UP);
                }
            }
            uint8_t req[KR_VNS_PING_REQ_SIZE] = {};
            kr_put_be32(req + KR_VNSP_IP, ip);
            (void)kr_vns_sdp_vsn_ping(index, req);
        }
    } else if ((kr_vsn_get(n.mac_flags) & KR_VSN_MAC_RESOLVED) == 0) {
        kr_vsn_set(n.arp_retries, kr_vsn_get(n.arp_retries) + 1);
        uint8_t mac[6] = {};
        if (kr_arp_sticky_resolve(KR_LTL_SDP, 0, bd, ip, KR_VNS_SDP_APP, &n, mac) == 0) {
            SDP_CFG("{VSN-%03d} ARP-RESOLVED after retry! bd %d, ip 0x%0x)", (int)index, (int)bd, ip);
            resolved(index, mac, bd, ip);
        }
    }
    // A failed add leaves the node without a timer until it is configured again.
    (void)kr_vns_vsn_timer_rearm(index);
}

int kr_vns_sdp_get_resolved_vsnmac(uint32_t index, uint8_t *mac)
{
    const kr_vns_sdp_vsn_t &n = node(index);
    if ((kr_vsn_get(n.mac_flags) & KR_VSN_MAC_CONFIGURED) != 0)
        kr_vsn_mac_get(n.configured_mac, mac);
    else
        kr_vsn_mac_get(n.resolved_mac, mac);
    return mac_is_zero(mac) ? -1 : 0;
}

int kr_vns_sdp_get_vsnmac(uint16_t bd, uint32_t ip, uint8_t *mac)
{
    memset(mac, 0, 6);
    (void)kr_arp_sticky_resolve(KR_LTL_SDP, 0, bd, ip, 0, nullptr, mac);
    return mac_is_zero(mac) ? -1 : 0;
}

int vns_clear_pktstats(uint32_t index)
{
    if (index >= KR_VNS_MAX_VSN) return -1;
    if (kr_vns_sdp_vsn_table == nullptr) return -1;
    vns_spin_lock(index);
    memset(node(index).counters, 0, sizeof node(index).counters);
    vns_spin_unlock(index);
    return 0;
}

void kr_vns_sdp_vsn_count(uint32_t index, uint32_t slot)
{
    kr_vns_sdp_vsn_t *n = kr_vns_sdp_vsn(index);
    if (n == nullptr || slot >= KR_VNS_VSN_COUNTERS) return;
    vns_spin_lock(index);
    n->counters[slot]++;
    vns_spin_unlock(index);
}

// ---- Ping and version probe --------------------------------------------------------------------------

uint32_t kr_vns_sdp_vsn_ping(uint32_t index, const void *request)
{
    if (request == nullptr || kr_vns_sdp_vsn_table == nullptr) return KR_DPA_STATUS_BAD_ARG;
    const uint8_t *req = static_cast<const uint8_t *>(request);
    const uint16_t cmd_id = (uint16_t)kr_get_le32(req + KR_VNSP_CMD_ID);
    const uint16_t bd = kr_get_le16(req + KR_VNSP_BD);
    const uint32_t ip = kr_get_be32(req + KR_VNSP_IP);
    const uint32_t seq = kr_get_le32(req + KR_VNSP_SEQ);
    uint32_t dest = index;
    if (index == 0) {
        SDP_TRACE("VSN ping, cmd_id %d vsn_bd %d vsn_ip %x seq_no %d", (int)cmd_id, (int)bd, ip, (int)seq);
        dest = kr_vns_sdp_vsn_hash_lookup(ip, bd);
    }
    const uint32_t version = dest < KR_VNS_MAX_VSN && kr_vns_sdp_vsn_usable(dest)
                                 ? (kr_vsn_get(node(dest).version) & 7)
                                 : kr_vns_sdp_control.default_version.load(std::memory_order_relaxed);
    kr_vns_ctrlpkt_t *pkt = vns_tun_alloc_controlpkt(bd == 0, KR_LANYX_PDU_PING, version);
    if (pkt == nullptr) {
        SDP_ERR("OUT OF CTRLPKT BUFFERS");
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint8_t *body = pkt->data + pkt->len;
    uint32_t sec = 0, usec = 0;
    kr_platform_current_time(&sec, &usec);
    // The node hands the time back: the 32 bits of microseconds it wraps in.
    const uint32_t sent_us = sec * 1000000u + usec;
    kr_put_be16(body + 0, (uint16_t)KR_VNS_PING_TEXT_LEN);
    kr_put_be16(body + 2, (uint16_t)index);
    kr_put_be32(body + 4, seq);
    kr_put_be16(body + 8, cmd_id);
    kr_put_be16(body + 10, bd);
    memcpy(body + 12, req + KR_VNSP_IP, 4);
    kr_put_be64(body + 16, sent_us);
    memcpy(body + KR_VNS_PING_BODY_SIZE, KR_VNS_PING_TEXT, KR_VNS_PING_TEXT_LEN);
    pkt->len = (uint16_t)(pkt->len + KR_VNS_PING_BODY_SIZE + KR_VNS_PING_TEXT_LEN);
    const vs_vsn_addr_t to = {(uint16_t)dest, bd, ip};
    // The header writer copies the body into the ping header, which the node echoes.
    const int rc = vns_tun_controlpkt_encap_send(&to, KR_LANYX_PDU_PING, pkt, body);
    kr_mempool_free(lanyx_ctrlpkt_mempool, pkt);
    if (rc != 0) {
        SDP_ERR("VSN Ping encap failed, rc %d", rc);
        return KR_DPA_STATUS_FAIL;
    }
    return KR_DPA_STATUS_OK;
}

uint32_t kr_vns_sdp_vsn_ping_op(uint32_t, const void *request) { return kr_vns_sdp_vsn_ping(0, request); }

uint32_t kr_vns_sdp_vsn_version_probe(uint32_t, const void *request)
{
    if (request == nullptr || kr_vns_sdp_vsn_table == nullptr) return KR_DPA_STATUS_BAD_ARG;
    const uint8_t *req = static_cast<const uint8_t *>(request);
    const uint16_t index = kr_get_le16(req + KR_VNSV_INDEX);
    const uint16_t bd = kr_get_le16(req + KR_VNSV_BD);
    const uint32_t ip = kr_get_be32(req + KR_VNSV_IP);
    SDP_TRACE("%s: Vsn id %d bd %d IP 0x%x", __func__, (int)index, (int)bd, ip);
    // The tunnel finds a layer-2 node's MAC by this index.
    if (index >= KR_VNS_MAX_VSN) {
        SDPAPI_ERR("SDPAPI_INV_ARGS %s: Invalid VSN index %u", __func__, (unsigned)index);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_vns_ctrlpkt_t *pkt = vns_tun_alloc_controlpkt(bd == 0, KR_LANYX_PDU_VERSION_PROBE,
                                                     kr_vns_sdp_control.default_version.load(std::memory_order_relaxed));
    if (pkt == nullptr) {
        SDP_ERR("OUT OF CTRLPKT BUFFERS");
        return KR_DPA_STATUS_BAD_ARG;
    }
    const vs_vsn_addr_t to = {index, bd, ip};
    const int rc = vns_tun_controlpkt_encap_send(&to, KR_LANYX_PDU_VERSION_PROBE, pkt, nullptr);
    kr_mempool_free(lanyx_ctrlpkt_mempool, pkt);
    if (rc != 0) {
        SDP_ERR("VSN Version Probe encap failed, rc %d", rc);
        return KR_DPA_STATUS_FAIL;
    }
    return KR_DPA_STATUS_OK;
}

// ---- Node configuration, operation 697 ---------------------------------------------------------------

uint32_t kr_vns_sdp_vsn_cfg(uint32_t, const void *record)
{
    if (record == nullptr) return KR_DPA_STATUS_BAD_ARG;
    const uint8_t *rec = static_cast<const uint8_t *>(record);
    const uint32_t index = kr_get_le16(rec + KR_VSNC_INDEX);
    const uint8_t valid = rec[KR_VSNC_VALID];
    SDPAPI_TRACE("vsn_cfg, valid %d indx %d", (int)valid, (int)index);
    if (index < 1 || index >= KR_VNS_MAX_VSN) {
        SDPAPI_ERR("Invalid VSN index %u", index);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (kr_vns_sdp_vsn_table == nullptr) return KR_DPA_STATUS_FAIL;
    kr_vns_sdp_vsn_t &n = node(index);
    const bool was_online = (flags_of(n) & KR_VSN_ONLINE) != 0;
    uint32_t rc = KR_DPA_STATUS_OK;

    if (valid != 0) {
        const uint16_t bd = kr_get_le16(rec + KR_VSNC_BD);
        const uint16_t old_bd = kr_vsn_get(n.bd);
        if (bd != old_bd) {
            if (bd >= KR_VNS_MAX_HWBDS) {
                SDPAPI_ERR("SDPAPI_INTERNAL_ERR %s: Invalid VSN bd %d", __func__, (int)bd);
                return KR_DPA_STATUS_BAD_ARG;
            }
            SDPAPI_CFG("{%3d} Changing VSN bd to %d (old:%d) (ref %d:%d)", (int)index, (int)bd, (int)old_bd,
                       (int)count_of(old_bd), (int)count_of(bd));
            const uint32_t ip = kr_vsn_get(n.ip);
            (void)kr_vns_sdp_vsn_hash_delete(ip, old_bd, (uint16_t)index);
            if (old_bd != 0 && ip != 0) forget_arp(index, old_bd, ip);
            kr_vns_sdp_vsnbd_update(old_bd, bd);
            kr_vsn_set(n.bd, bd);
        }
        const bool l3 = rec[KR_VSNC_L3] != 0;
        if (l3 != ((flags_of(n) & KR_VSN_L3) != 0)) {
            SDPAPI_CFG("{%3d} L3 mode %d (old:%d)", (int)index, l3 ? 1 : 0, l3 ? 0 : 1);
            set_flag(n, KR_VSN_L3, l3);
            if (!l3) (void)kr_vns_sdp_vsn_hash_delete(kr_vsn_get(n.ip), 0, (uint16_t)index);
        }
        const uint32_t ip = kr_get_be32(rec + KR_VSNC_IP);
        const uint32_t old_ip = kr_vsn_get(n.ip);
        if (ip != old_ip) {
            SDPAPI_CFG("{%3d} Changing VSN IP to 0x%x (old:0x%x)", (int)index, ip, old_ip);
            const uint16_t cur_bd = kr_vsn_get(n.bd);
            if (old_ip != 0 && cur_bd != 0) forget_arp(index, cur_bd, old_ip);
            (void)kr_vns_sdp_vsn_hash_delete(old_ip, cur_bd, (uint16_t)index);
            kr_vsn_set(n.ip, ip);
        }
        const uint8_t type = rec[KR_VSNC_TYPE];
        if (type != kr_vsn_get(n.type)) {
            if (type > KR_VSN_TYPE_MAX) {
                SDPAPI_ERR("Invalid VSN type %d", (int)type);
                return KR_DPA_STATUS_BAD_ARG;
            }
            SDPAPI_CFG("{%3d} Changing VSN type to %d (old:%d)", (int)index, (int)type, (int)kr_vsn_get(n.type));
            kr_vsn_set(n.type, type);
        }
        const bool open = rec[KR_VSNC_FAILMODE] != 0;
        if (open != ((flags_of(n) & KR_VSN_FAILMODE_OPEN) != 0)) {
            SDPAPI_CFG("{%3d} Failmode %d (old:%d)", (int)index, open ? 1 : 0, open ? 0 : 1);
            set_flag(n, KR_VSN_FAILMODE_OPEN, open);
        }
        const uint16_t tcp = rec[KR_VSNC_TCP_STATE_CHECK];
        if (tcp != kr_vsn_get(n.tcp_state_check)) {
            SDPAPI_CFG("{%3d} TCP state check %x (old:%x)", (int)index, tcp, kr_vsn_get(n.tcp_state_check));
            kr_vsn_set(n.tcp_state_check, tcp);
        }
        const uint16_t frag = rec[KR_VSNC_L3_FRAG_CHECK];
        if (frag != kr_vsn_get(n.l3_frag_check)) {
            SDPAPI_CFG("{%3d} L3-Fragmentation check %x (old:%x)", (int)index, frag, kr_vsn_get(n.l3_frag_check));
            kr_vsn_set(n.l3_frag_check, frag);
        }
        const uint16_t port = kr_get_le16(rec + KR_VSNC_L3_PORT);
        if (port != kr_vsn_get(n.l3_port)) {
            SDPAPI_CFG("{%3d} VSN L3 port %d (old:%d)", (int)index, (int)port, (int)kr_vsn_get(n.l3_port));
            kr_vsn_set(n.l3_port, port);
        }
        const bool bypass = rec[KR_VSNC_BYPASS_PELLAM] != 0;
        if (bypass != ((flags_of(n) & KR_VSN_BYPASS_PELLAM) != 0)) {
            SDPAPI_CFG("{%3d} bypass pellam-traffic %d (old:%d)", (int)index, bypass ? 1 : 0, bypass ? 0 : 1);
            set_flag(n, KR_VSN_BYPASS_PELLAM, bypass);
        }
        if ((flags_of(n) & KR_VSN_CONFIGURED) == 0) {
            kr_vsn_flags_set(n.flags, KR_VSN_CONFIGURED | KR_VSN_ENABLED);
            SDPAPI_CFG("{%3d} VSN admin state enabled", (int)index);
        }

        // Online when it can be reached at layer 2 or 3 and has an address or a MAC.
        const uint32_t f = flags_of(n);
        const uint16_t cur_bd = kr_vsn_get(n.bd);
        const uint32_t cur_ip = kr_vsn_get(n.ip);
        if (((f & KR_VSN_L3) != 0 || cur_bd != 0) &&
            (cur_ip != 0 || (kr_vsn_get(n.mac_flags) & KR_VSN_MAC_CONFIGURED) != 0)) {
            kr_vsn_flags_set(n.flags, KR_VSN_ONLINE);
            if (!was_online) {
                const uint32_t count =
                    std::atomic_ref<uint16_t>(kr_vns_sdp_vsn_table->active_count).fetch_add(1, std::memory_order_relaxed) + 1;
                SDPAPI_CFG("{%3d} VSN is now online, active VSN count %d", (int)index, (int)count);
                if ((f & KR_VSN_L3) == 0 && !ask_arp(index, cur_bd, cur_ip))
                    kr_vsn_flags_clear(n.mac_flags, KR_VSN_MAC_RESOLVED);
            }
            // The version goes straight to the type's default below: a frame
            // or a flow note on another processor never sees a version 0 in
            // between, which would drop the frame or flush the node's notes.
            const uint16_t filed = kr_vns_sdp_vsn_hash_lookup(cur_ip, cur_bd);
            if (filed != 0 && filed != index) {
                SDPAPI_ERR("hash table inconsistent id %d", (int)filed);
                rc = KR_DPA_STATUS_FAIL;
            } else if (filed == 0) {
                (void)kr_vns_sdp_vsn_hash_add(cur_ip, cur_bd, (uint16_t)index);
            }
            const uint8_t version = vs_lanyxver_default[kr_vsn_get(n.type)] & 7;
            kr_vsn_set(n.version, version);
            kr_vsn_set(n.version_bitmap, (uint8_t)(1u << version));
            if (kr_vns_vsn_timer_rearm(index) != AID_OK) {
                SDPAPI_ERR("{VSN-%03d} Timer Add failed", (int)index);
                return KR_DPA_STATUS_FAIL;
            }
            return rc;
        }
    } else {
        if ((flags_of(n) & KR_VSN_CONFIGURED) == 0) {
            SDPAPI_ERR("{%3d} VSN deleted already", (int)index);
            return KR_DPA_STATUS_FAIL;
        }
        SDPAPI_CFG("{%3d} Deleting VSN", (int)index);
        (void)vns_clear_pktstats(index);
        (void)vns_clear_flowstats(index);
        const uint16_t bd = kr_vsn_get(n.bd);
        const uint32_t ip = kr_vsn_get(n.ip);
        (void)kr_vns_sdp_vsn_hash_delete(ip, bd, (uint16_t)index);
        if (bd != 0) {
            if (ip != 0) forget_arp(index, bd, ip);
            SDPAPI_CFG("{%3d} Removing VSN bd %d", (int)index, (int)bd);
            kr_vns_sdp_vsnbd_update(bd, 0);
            kr_vsn_set(n.bd, 0);
        }
        kr_vsn_flags_clear(n.flags, KR_VSN_CONFIGURED);
        vns_spin_lock(index);
        if (n.ctrl_pkt != nullptr) {
            kr_mempool_free(lanyx_ctrlpkt_mempool, n.ctrl_pkt);
            n.ctrl_pkt = nullptr;
        }
        vns_spin_unlock(index);
    }

    kr_vsn_flags_clear(n.flags, KR_VSN_ONLINE);
    if (was_online) {
        const uint32_t count =
            std::atomic_ref<uint16_t>(kr_vns_sdp_vsn_table->active_count).fetch_sub(1, std::memory_order_relaxed) - 1;
        SDPAPI_CFG("{%3d} VSN is now offline, active VSN count %d", (int)index, (int)count);
        kr_vns_vsn_timer_stop(index);
    }
    return KR_DPA_STATUS_OK;
}

// ---- Queries ------------------------------------------------------------------------------------------

uint32_t kr_vns_sdp_get_vsn_info(uint32_t index, void *reply)
{
    if (reply == nullptr || index >= KR_VNS_MAX_VSN) return KR_DPA_STATUS_BAD_ARG;
    if (kr_vns_sdp_vsn_table == nullptr) return KR_DPA_STATUS_FAIL;
    uint8_t *out = static_cast<uint8_t *>(reply);
    memset(out, 0, KR_VNS_VSN_INFO_SIZE);
    const kr_vns_sdp_vsn_t &n = node(index);
    const uint32_t f = flags_of(n);
    const uint8_t mac_flags = kr_vsn_get(n.mac_flags);
    out[KR_VSNI_CONFIGURED] = (f & KR_VSN_CONFIGURED) != 0;
    out[KR_VSNI_UP] = (f & KR_VSN_UP) != 0;
    out[KR_VSNI_ONLINE] = (f & KR_VSN_ONLINE) != 0;
    out[KR_VSNI_FAILMODE] = (f & KR_VSN_FAILMODE_OPEN) != 0;
    kr_put_be32(out + KR_VSNI_IP, kr_vsn_get(n.ip));
    kr_vsn_mac_get(n.configured_mac, out + KR_VSNI_CONFIGURED_MAC);
    if ((f & KR_VSN_CONFIGURED) != 0) kr_vsn_mac_get(n.resolved_mac, out + KR_VSNI_RESOLVED_MAC);
    kr_put_le16(out + KR_VSNI_BD, kr_vsn_get(n.bd));
    out[KR_VSNI_L3] = (f & KR_VSN_L3) != 0;
    out[KR_VSNI_TYPE] = kr_vsn_get(n.type);
    out[KR_VSNI_VERSION] = kr_vsn_get(n.version);
    out[KR_VSNI_VERSION_BITMAP] = kr_vsn_get(n.version_bitmap);
    out[KR_VSNI_HAS_CONFIGURED_MAC] = (mac_flags & KR_VSN_MAC_CONFIGURED) != 0;
    const uint8_t *m = out + KR_VSNI_RESOLVED_MAC;
    SDP_TRACE("VNSSDP: vsnindx %d bd %d ip 0x%x mac %02x:%02x:%02x:%02x:%02x:%02x ver %d bmap 0x%x", (int)index,
              (int)kr_vsn_get(n.bd), kr_vsn_get(n.ip), m[0], m[1], m[2], m[3], m[4], m[5],
              (int)out[KR_VSNI_VERSION], out[KR_VSNI_VERSION_BITMAP]);
    return KR_DPA_STATUS_OK;
}

uint32_t vns_sdp_get_pktstats(uint32_t index, void *buffer, uint32_t *length)
{
    if (buffer == nullptr || length == nullptr || index >= KR_VNS_MAX_VSN || *length < KR_VNS_PKTSTATS_SIZE)
        return KR_DPA_STATUS_BAD_ARG;
    if (kr_vns_sdp_vsn_table == nullptr) return KR_DPA_STATUS_FAIL;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    const kr_vns_sdp_vsn_t &n = node(index);
    vns_spin_lock(index);
    for (uint32_t i = 0; i < KR_VNS_VSN_COUNTERS; i++) kr_put_le64(out + 8 * i, n.counters[i]);
    vns_spin_unlock(index);
    *length = KR_VNS_PKTSTATS_SIZE;
    return KR_DPA_STATUS_OK;
}

uint32_t kr_vns_sdp_get_genericdata(uint32_t type, void *buffer, uint32_t *length)
{
    if (buffer == nullptr || length == nullptr || type != KR_VNS_GENERICDATA_VSNBD || *length < KR_VNS_VSNBD_SIZE)
        return KR_DPA_STATUS_BAD_ARG;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    for (uint32_t bd = 0; bd < KR_VNS_MAX_HWBDS; bd++) kr_put_le16(out + 2 * bd, count_of(bd));
    *length = KR_VNS_VSNBD_SIZE;
    return KR_DPA_STATUS_OK;
}
