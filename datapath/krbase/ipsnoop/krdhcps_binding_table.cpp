// The DHCP binding table and its static binding filter: the records, the
// hash, the entry and filter operations, notification 9 and the syslog
// record; and the work on the table as a whole: bulk removals, aging (op
// 330), export (op 329), the reconciliation of static entries after a replay
// (ops 351 and 352) and op 551.
#include "krdhcps_binding_table.h"

#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_platform.h"
#include "krbd.h"
#include "krdatapath.h"
#include "krdebug.h"
#include "krdhcps.h"
#include "krheap.h"
#include "krlog.h"
#include "krmempool.h"
#include "krporttable.h"

kr_dhcps_bt_t kr_dhcp_bt;
kr_dhcps_sbt_t kr_dhcps_sbt_filter;
void (*kr_dhcps_walk_watch)(const kr_dhcps_walk_t *walk) = nullptr;

#define BT_ERR(...) KR_LOG(kr_debug_print_krdhcpsbindingtable, KR_LVL_LOG, __VA_ARGS__)
#define BT_TRACE(...) KR_LOG(kr_debug_print_krdhcpsbindingtable, KR_LVL_DEBUG, __VA_ARGS__)
#define BT_WARN(...) KR_LOG(kr_debug_print_krdhcpsbindingtable, KR_LVL_INFO, __VA_ARGS__)

namespace {

constexpr uint32_t KR_LOOKUP2_GOLDEN = 0x9e3779b9;
constexpr uint32_t KR_DHCPS_SEVERITY_CONFLICT = 3;
constexpr uint32_t KR_DHCPS_SEVERITY_EXPIRED = 6;

// Bob Jenkins' lookup2 mix.
inline void mix(uint32_t &a, uint32_t &b, uint32_t &c)
{
    a -= b; a -= c; a ^= c >> 13;
    b -= c; b -= a; b ^= a << 8;
    c -= a; c -= b; c ^= b >> 13;
    a -= b; a -= c; a ^= c >> 12;
    b -= c; b -= a; b ^= a << 16;
    c -= a; c -= b; c ^= b >> 5;
    a -= b; a -= c; a ^= c >> 3;
    b -= c; b -= a; b ^= a << 10;
    c -= a; c -= b; c ^= b >> 15;
}

uint32_t veth_if_index(uint32_t ltl)
{
    uint8_t word[4] = {};
    return kr_get_port_veth_if_index(ltl, word) == 0 ? kr_get_le32(word) : 0;
}

bool same_key(const kr_dhcps_be_t &be, const uint8_t mac[6], uint32_t vlan)
{
    return memcmp(be.mac, mac, 6) == 0 && be.vlan == (uint16_t)vlan;
}

void conflict_syslog(const kr_dhcps_be_t *record, uint32_t ltl)
{
    kr_dhcps_syslog_rec_t rec{};
    rec.type = KR_DHCPS_SYSLOG_STATIC_CONFLICT;
    rec.severity = KR_DHCPS_SEVERITY_CONFLICT;
    rec.count = 1;
    rec.if_index = veth_if_index(ltl);
    memcpy(rec.ip_addr, &record->ip_addr, 4);
    kr_put_le32(rec.ip_addr2, record->lease);
    memcpy(rec.mac, record->mac, 6);
    rec.vlan = record->vlan;
    kr_dhcps_send_syslog(&rec);
}

void trace_unlearn(const kr_ipdb_entry_t &r)
{
    BT_TRACE("Unlearning IP through DHCP snooping \n");
    BT_TRACE("%s: Unlearn ltl %d ip %x bd %d\n", "kr_dhcps_ipdb_unlearn", (int)r.ltl, r.ip_addr, (int)r.bd);
}

void trace_learn(const kr_ipdb_entry_t &r, const char *why)
{
    BT_TRACE("%s", why);
    BT_TRACE("%s: Learn ltl %d ip %x bd %d\n", "kr_dhcps_ipdb_learn", (int)r.ltl, r.ip_addr, (int)r.bd);
}

// The IP database requests of one whole-table walk, made under
// dhcps_bt_lock and carried out once it is released: the walk never follows
// an entry that somebody removed while the lock was down, and the IP
// database is never called with the lock held.
class walk_requests {
public:
    // Room for 'cap' requests, taken under the lock (the table cannot grow
    // meanwhile). False when the memory is not there: the walk must then
    // change nothing.
    bool reserve(uint32_t cap)
    {
        entries_ = kr_dhcp_bt.cur_cnt;
        cap_ = cap;
        if (cap == 0) return true;
        recs_ = static_cast<kr_ipdb_entry_t *>(kr_heap_alloc(kr_datapath_heap, cap * (uint32_t)sizeof(kr_ipdb_entry_t)));
        learn_ = static_cast<uint8_t *>(kr_heap_alloc(kr_datapath_heap, cap));
        if (recs_ != nullptr && learn_ != nullptr) return true;
        BT_ERR("DHCPS_MEMORY_FAIL %s: Heap allocation failure\n", "kr_dhcps_binding_table_walk");
        release();
        return false;
    }
    void add(const kr_dhcps_be_t &be, bool learn)
    {
        if (n_ >= cap_) return;
        kr_dhcps_ipdb_record(&be, learn, &recs_[n_]);
        learn_[n_++] = learn ? 1 : 0;
    }
    // After the lock is released.
    void run(const char *learn_why)
    {
        if (kr_dhcps_walk_watch != nullptr) {
            kr_dhcps_walk_t w{entries_, n_, recs_, learn_};
            kr_dhcps_walk_watch(&w);
        }
        for (uint32_t i = 0; i < n_; i++) {
            if (learn_[i] != 0) {
                trace_learn(recs_[i], learn_why);
                kr_ipdb_learn_ip(&recs_[i]);
            } else {
                trace_unlearn(recs_[i]);
                kr_ipdb_unlearn_ip(&recs_[i]);
            }
        }
        release();
    }
    ~walk_requests() { release(); }

private:
    void release()
    {
        if (recs_ != nullptr) kr_heap_free(kr_datapath_heap, recs_);
        if (learn_ != nullptr) kr_heap_free(kr_datapath_heap, learn_);
        recs_ = nullptr;
        learn_ = nullptr;
    }
    kr_ipdb_entry_t *recs_ = nullptr;
    uint8_t *learn_ = nullptr;
    uint32_t n_ = 0, cap_ = 0, entries_ = 0;
};

enum class removal { flush, ltl, vlan };

void remove_dynamic(kr_dhcps_bt_t *table, removal kind, uint32_t key, uint8_t notify)
{
    if (dhcps_bt_lock == nullptr) return;
    walk_requests reqs;
    vmk_SpinlockLock(dhcps_bt_lock);
    if (!reqs.reserve(table->cur_cnt)) {
        vmk_SpinlockUnlock(dhcps_bt_lock);
        return;
    }
    for (kr_dhcps_bind_entry_t *e = table->list_head, *next; e != nullptr; e = next) {
        next = e->list_next;
        if (e->be.type != KR_DHCPS_BE_DYNAMIC) continue;
        if (kind == removal::ltl) {
            if (e->be.lltl != key) continue;
            BT_TRACE("Calling binding_entry_destroy from delete_ltl_be  ltl %d \n", (int)key);
        } else if (kind == removal::vlan) {
            if (e->be.vlan != (uint16_t)key) continue;
            BT_TRACE("Calling binding_entry_destroy from delete_vlan_bes  vlan %d \n", (int)key);
        } else {
            BT_TRACE("Calling binding_entry_destroy from flush\n");
        }
        if (notify != 0) {
            kr_dhcps_notify_dpa(&e->be, KR_DHCPS_OP_REMOVE);
            BT_TRACE("%s notification sent to DPA\n", __func__);
        }
        reqs.add(e->be, false);
        kr_dhcps_btnode_destroy(table, e);
    }
    vmk_SpinlockUnlock(dhcps_bt_lock);
    reqs.run("");
}

// The checks that ops 329 and 330 share: the number of records, or -1.
int64_t export_records(const void *buf, const uint32_t *length, const char *fn)
{
    if (buf == nullptr || length == nullptr) {
        BT_ERR("DHCPS_NULL_POINTER %s: called with null ptrs\n", fn);
        return -1;
    }
    if (*length < KR_DHCPS_EXPORT_HDR) {
        BT_ERR("DHCPS_SIZE_ERROR %s: exp_table smaller than minimum size\n", fn);
        return -1;
    }
    const uint32_t n = kr_get_le32(static_cast<const uint8_t *>(buf) + KR_DHCPS_EXP_NUM_ENTRIES);
    if (n > KR_DHCPS_EXPORT_MAX) {
        BT_ERR("DHCPS_NUM_ENTRY_ERROR %s: num_entries passed are invalid\n", fn);
        return -1;
    }
    if (*length != KR_DHCPS_EXPORT_HDR + KR_DHCPS_BE_SIZE * n) {
        BT_ERR("DHCPS_COPY_PACKET_FAIL %s: Not enough exp_table size\n", fn);
        return -1;
    }
    if (n == 0) {
        BT_ERR("DHCPS_FAIL %s: nothing to do\n", fn);
        return -1;
    }
    return n;
}

uint8_t *export_record(void *buf, uint32_t k)
{
    return static_cast<uint8_t *>(buf) + KR_DHCPS_EXPORT_HDR + KR_DHCPS_BE_SIZE * k;
}

}  // namespace

// ---- Records ------------------------------------------------------------------------------------------

void kr_dhcps_be_encode(const kr_dhcps_be_t *be, uint8_t out[KR_DHCPS_BE_SIZE])
{
    memcpy(out + KR_DHCPS_BE_IP, &be->ip_addr, 4);
    kr_put_le16(out + KR_DHCPS_BE_VLAN, be->vlan);
    memcpy(out + KR_DHCPS_BE_MAC, be->mac, 6);
    kr_put_le32(out + KR_DHCPS_BE_LTL, be->lltl);
    kr_put_le32(out + KR_DHCPS_BE_LEASE, be->lease);
    kr_put_le32(out + KR_DHCPS_BE_LEARN_TIME, be->learn_time);
    out[KR_DHCPS_BE_TYPE] = be->type;
    kr_put_le32(out + KR_DHCPS_BE_STATE, be->state);
}

void kr_dhcps_be_decode(const uint8_t in[KR_DHCPS_BE_SIZE], kr_dhcps_be_t *be)
{
    memcpy(&be->ip_addr, in + KR_DHCPS_BE_IP, 4);
    be->vlan = kr_get_le16(in + KR_DHCPS_BE_VLAN);
    memcpy(be->mac, in + KR_DHCPS_BE_MAC, 6);
    be->lltl = kr_get_le32(in + KR_DHCPS_BE_LTL);
    be->lease = kr_get_le32(in + KR_DHCPS_BE_LEASE);
    be->learn_time = kr_get_le32(in + KR_DHCPS_BE_LEARN_TIME);
    be->type = in[KR_DHCPS_BE_TYPE];
    be->state = kr_get_le32(in + KR_DHCPS_BE_STATE);
}

void kr_dhcps_syslog_encode(const kr_dhcps_syslog_rec_t *rec, uint8_t out[KR_DHCPS_SYSLOG_SIZE])
{
    memset(out, 0, KR_DHCPS_SYSLOG_SIZE);
    kr_put_le32(out + KR_DHCPS_SYS_TYPE, rec->type);
    kr_put_le32(out + KR_DHCPS_SYS_SEVERITY, rec->severity);
    kr_put_le32(out + KR_DHCPS_SYS_COUNT, rec->count);
    kr_put_le32(out + KR_DHCPS_SYS_IF_INDEX, rec->if_index);
    memcpy(out + KR_DHCPS_SYS_IP, rec->ip_addr, 4);
    memcpy(out + KR_DHCPS_SYS_IP2, rec->ip_addr2, 4);
    memcpy(out + KR_DHCPS_SYS_MAC, rec->mac, 6);
    memcpy(out + KR_DHCPS_SYS_MAC2, rec->mac2, 6);
    out[KR_DHCPS_SYS_ARP_OPCODE] = rec->arp_opcode;
    kr_put_le32(out + KR_DHCPS_SYS_TIME, rec->time_sec);
    kr_put_le16(out + KR_DHCPS_SYS_VLAN, rec->vlan);
}

void kr_dhcps_send_syslog(const kr_dhcps_syslog_rec_t *rec)
{
    if (kr_dhcps_syslog < rec->severity) return;
    uint8_t wire[KR_DHCPS_SYSLOG_SIZE];
    kr_dhcps_syslog_encode(rec, wire);
    kr_dp_send_notify(KR_DP_NOTIFY_DHCPS_SYSLOG, wire, sizeof wire);
}

void kr_dhcps_notify_dpa(const kr_dhcps_be_t *record, uint32_t operation)
{
    BT_TRACE("%s: export_data_size %d\n", __func__, (int)(KR_DHCPS_EXPORT_HDR + KR_DHCPS_BE_SIZE));
    auto *block = static_cast<uint8_t *>(kr_heap_alloc(binding_table_heap, KR_DHCPS_NOTIFY_SIZE));
    if (block == nullptr) {
        BT_ERR("DHCPS_MEMORY_FAIL %s: Heap allocation failure\n", __func__);
        return;
    }
    memset(block, 0, KR_DHCPS_NOTIFY_SIZE);
    kr_put_le32(block + KR_DHCPS_EXP_NUM_ENTRIES, 1);
    kr_dhcps_be_t be = *record;
    be.lltl = veth_if_index(record->lltl);
    be.state = operation;
    kr_dhcps_be_encode(&be, block + KR_DHCPS_EXPORT_HDR);
    const uint8_t *ip = reinterpret_cast<const uint8_t *>(&record->ip_addr);
    BT_TRACE("IPADDR: %u.%u.%u.%u\n", ip[0], ip[1], ip[2], ip[3]);
    BT_TRACE("VLAN: %u\n", record->vlan);
    BT_TRACE("LLTL: %u\n", be.lltl);
    BT_TRACE("MAC : %x:%x:%x:%x:%x:%x\n", record->mac[0], record->mac[1], record->mac[2], record->mac[3],
             record->mac[4], record->mac[5]);
    BT_TRACE("Lease time: %u\n", record->lease);
    kr_dp_send_notify(KR_DP_NOTIFY_DHCPS_BINDING, block, KR_DHCPS_NOTIFY_SIZE);
    kr_heap_free(binding_table_heap, block);
}

// ---- Hashes ---------------------------------------------------------------------------------------------

uint32_t kr_dhcps_bt_hash(const kr_dhcps_bt_t *table, const uint8_t mac[6], uint32_t vlan)
{
    uint32_t a = KR_LOOKUP2_GOLDEN + mac[0] + ((uint32_t)mac[1] << 8) + ((uint32_t)mac[2] << 16) +
                 ((uint32_t)mac[3] << 24);
    uint32_t b = KR_LOOKUP2_GOLDEN + mac[4] + ((uint32_t)mac[5] << 8) + ((vlan & 0xFF) << 16);
    uint32_t c = table->seed;
    mix(a, b, c);
    return c & table->mask;
}

uint32_t kr_dhcps_sbt_hash(const kr_dhcps_sbt_t *sbt, uint32_t ltl, uint32_t vlan)
{
    uint32_t a = KR_LOOKUP2_GOLDEN + ltl;
    uint32_t b = KR_LOOKUP2_GOLDEN + ((vlan & 0xFF) << 16) + (ltl != 0 ? 0x100 : 0);
    uint32_t c = sbt->seed;
    mix(a, b, c);
    return c & sbt->mask;
}

// ---- Set-up and tear-down -----------------------------------------------------------------------------

uint32_t kr_dhcps_static_binding_filter_table_init(kr_dhcps_sbt_t *sbt)
{
    if (KR_ASSERT_FAILS(KR_HEAP_NULL != static_binding_filter_table_heap)) return KR_DHCPS_FAIL;
    sbt->max_cnt = KR_DHCPS_BT_ENTRIES;
    sbt->cur_cnt = 0;
    sbt->num_buckets = KR_DHCPS_BT_BUCKETS;
    sbt->mask = KR_DHCPS_BT_BUCKETS - 1;
    const uint32_t bytes = KR_DHCPS_BT_BUCKETS * (uint32_t)sizeof(kr_dhcps_sbt_filternode_t *);
    sbt->buckets = static_cast<kr_dhcps_sbt_filternode_t **>(kr_heap_alloc(static_binding_filter_table_heap, bytes));
    if (sbt->buckets == nullptr) return KR_DHCPS_FAIL;
    memset(sbt->buckets, 0, bytes);
    sbt->seed = KR_DHCPS_BT_SEED;
    return 0;
}

uint32_t kr_dhcps_binding_table_init(kr_dhcps_bt_t *table)
{
    BT_TRACE("%s: Entered\n", __func__);
    if (KR_ASSERT_FAILS(KR_HEAP_NULL != binding_table_heap)) return KR_DHCPS_FAIL;
    table->max_cnt = KR_DHCPS_BT_ENTRIES;
    table->cur_cnt = 0;
    table->num_buckets = KR_DHCPS_BT_BUCKETS;
    table->mask = KR_DHCPS_BT_BUCKETS - 1;
    const uint32_t bytes = KR_DHCPS_BT_BUCKETS * (uint32_t)sizeof(kr_dhcps_bind_entry_t *);
    table->buckets = static_cast<kr_dhcps_bind_entry_t **>(kr_heap_alloc(binding_table_heap, bytes));
    if (table->buckets == nullptr) return KR_DHCPS_FAIL;
    memset(table->buckets, 0, bytes);
    table->seed = KR_DHCPS_BT_SEED;
    table->list_head = nullptr;
    BT_TRACE("%s: Exiting\n", __func__);
    if (kr_dhcps_static_binding_filter_table_init(&kr_dhcps_sbt_filter) != 0) {
        kr_heap_free(binding_table_heap, table->buckets);
        table->buckets = nullptr;
        return KR_DHCPS_FAIL;
    }
    return 0;
}

void kr_dhcps_static_binding_filter_table_destroy(kr_dhcps_sbt_t *sbt)
{
    if (sbt->buckets != nullptr) kr_heap_free(static_binding_filter_table_heap, sbt->buckets);
    sbt->buckets = nullptr;
    sbt->cur_cnt = 0;
}

void kr_dhcps_binding_table_destroy(kr_dhcps_bt_t *table)
{
    for (kr_dhcps_bind_entry_t *e = table->list_head, *next; e != nullptr; e = next) {
        next = e->list_next;
        if (e->be.type == KR_DHCPS_BE_STATIC)
            kr_dhcps_static_binding_filter_entry_remove(&kr_dhcps_sbt_filter, e->be.mac, e->be.lltl, e->be.vlan);
        kr_dhcps_btnode_destroy(table, e);
    }
    if (table->buckets != nullptr) kr_heap_free(binding_table_heap, table->buckets);
    table->buckets = nullptr;
    table->list_head = nullptr;
    kr_dhcps_static_binding_filter_table_destroy(&kr_dhcps_sbt_filter);
}

// ---- Entries --------------------------------------------------------------------------------------------

kr_dhcps_bind_entry_t *kr_dhcps_btnode_alloc(void)
{
    auto *e = static_cast<kr_dhcps_bind_entry_t *>(kr_mempool_alloc(binding_table_mempool));
    if (e == nullptr) {
        BT_ERR("DHCPS_MEMORY_FAIL kr_dhcps_btnode_alloc: out of mem\n");
        return nullptr;
    }
    memset(e, 0, sizeof *e);
    return e;
}

void kr_dhcps_btnode_insert(kr_dhcps_bt_t *table, kr_dhcps_bind_entry_t *e)
{
    kr_dhcps_bind_entry_t **head = &table->buckets[kr_dhcps_bt_hash(table, e->be.mac, e->be.vlan)];
    e->hash_next = *head;
    if (*head != nullptr) (*head)->hash_pprev = &e->hash_next;
    *head = e;
    e->hash_pprev = head;
    e->list_next = table->list_head;
    if (table->list_head != nullptr) table->list_head->list_pprev = &e->list_next;
    table->list_head = e;
    e->list_pprev = &table->list_head;
    table->cur_cnt++;
}

void kr_dhcps_btnode_destroy(kr_dhcps_bt_t *table, kr_dhcps_bind_entry_t *e)
{
    *e->hash_pprev = e->hash_next;
    if (e->hash_next != nullptr) e->hash_next->hash_pprev = e->hash_pprev;
    *e->list_pprev = e->list_next;
    if (e->list_next != nullptr) e->list_next->list_pprev = e->list_pprev;
    table->cur_cnt--;
    kr_mempool_free(binding_table_mempool, e);
}

kr_dhcps_bind_entry_t *kr_dhcps_binding_node_lookup(kr_dhcps_bt_t *table, const uint8_t mac[6], uint32_t vlan)
{
    for (kr_dhcps_bind_entry_t *e = table->buckets[kr_dhcps_bt_hash(table, mac, vlan)]; e != nullptr; e = e->hash_next)
        if (same_key(e->be, mac, vlan)) return e;
    return nullptr;
}

namespace {

// Steps 2.2 to 2.4 of an insertion that finds the client's entry of the same
// type: 0, or 0xFFFFFFFF. 'no_mem' is the message of a failed node.
uint32_t update_entry(kr_dhcps_bind_entry_t *e, const kr_dhcps_be_t *record, uint32_t *old_ip, const char *no_mem,
                      const char *fn)
{
    bool moved = false;
    if (e->be.type == KR_DHCPS_BE_STATIC && (e->be.lltl != record->lltl || e->be.vlan != record->vlan)) {
        BT_TRACE("SBT hash has changed. Update the entries.\n");
        if (kr_dhcps_static_binding_filter_entry_remove(&kr_dhcps_sbt_filter, e->be.mac, e->be.lltl, e->be.vlan) == 0) {
            BT_ERR("DHCPSBINDTABLE_INTERNAL_ERR %s: Could not find the old entry in SBT.\n", fn);
            return KR_DHCPS_FAIL;
        }
        moved = true;
    }
    e->be.type = record->type;
    memcpy(e->be.mac, record->mac, 6);
    e->be.vlan = record->vlan;
    e->be.lltl = record->lltl;
    if (e->be.ip_addr != record->ip_addr) {
        if (old_ip != nullptr) *old_ip = e->be.ip_addr;
        e->be.ip_addr = record->ip_addr;
    }
    e->be.lease = record->lease;
    e->be.state = KR_DHCPS_STATE_ACTIVE;
    e->be.learn_time = kr_platform_uptime();
    if (moved) {
        BT_TRACE("%s: SBT hash changed. Updating the entry.\n", fn);
        kr_dhcps_sbt_filternode_t *node = kr_dhcps_sbt_filternode_alloc();
        if (node == nullptr) {
            BT_ERR(no_mem, fn);
            return KR_DHCPS_FAIL;
        }
        node->entry = e;
        kr_dhcps_sbt_filternode_insert(&kr_dhcps_sbt_filter, node);
    }
    return 0;
}

}  // namespace

uint32_t kr_dhcps_binding_entry_insert(kr_dhcps_bt_t *table, const kr_dhcps_be_t *record, uint8_t notify,
                                       uint32_t *old_ip)
{
    uint32_t operation;
    kr_dhcps_bind_entry_t *e = kr_dhcps_binding_node_lookup(table, record->mac, record->vlan);
    if (e != nullptr) {
        BT_TRACE("%s: Entry exists. Updating the entry\n", __func__);
        if (e->be.type != record->type) {
            BT_ERR("DHCPS_ENTRY_TYPE_FAIL %s: Entry update not possible, entry types differ\n", __func__);
            if (e->be.lltl == record->lltl) {
                conflict_syslog(record, e->be.lltl);
                return KR_DHCPS_FAIL;
            }
            BT_ERR("DHCPS_ENTRY_TYPE_FAIL %s: Entries on different ltls\n", __func__);
            return KR_DHCPS_CONFLICT;
        }
        if (update_entry(e, record, old_ip, "DHCPSBINDTABLE_INTERNAL_ERR %s: kr_dhcps_sbt_filternode_alloc failed\n",
                         __func__) != 0)
            return KR_DHCPS_FAIL;
        operation = KR_DHCPS_OP_UPDATE;
    } else {
        BT_TRACE("%s:No entry found. Inserting new entry. cur_cnt = %d\n", __func__, (int)table->cur_cnt);
        if (table->cur_cnt >= table->max_cnt) {
            BT_TRACE("%s Max cnt reached for SBT\n", __func__);
            return KR_DHCPS_FAIL;
        }
        e = kr_dhcps_btnode_alloc();
        if (e == nullptr) {
            BT_ERR("DHCPSBINDTABLE_INTERNAL_ERR %s: kr_dhcps_btnode_alloc failed\n", __func__);
            return KR_DHCPS_FAIL;
        }
        e->be = *record;
        e->be.state = KR_DHCPS_STATE_ACTIVE;
        e->be.learn_time = kr_platform_uptime();
        kr_dhcps_btnode_insert(table, e);
        BT_TRACE("%s Checking if its a static entry.\n", __func__);
        if (e->be.type == KR_DHCPS_BE_STATIC) {
            BT_TRACE("%s Its a static entry.\n", __func__);
            kr_dhcps_sbt_filternode_t *node = kr_dhcps_sbt_filternode_alloc();
            if (node == nullptr) {
                BT_ERR("DHCPSBINDTABLE_INTERNAL_ERR %s: kr_dhcps_sbt_filternode_alloc failed\n", __func__);
                return KR_DHCPS_FAIL;
            }
            node->entry = e;
            kr_dhcps_sbt_filternode_insert(&kr_dhcps_sbt_filter, node);
        }
        operation = KR_DHCPS_OP_ADD;
    }
    if (notify != 0) {
        kr_dhcps_notify_dpa(&e->be, operation);
        BT_TRACE("%s notification sent to DPA\n", __func__);
    }
    return 0;
}

uint32_t kr_dhcps_binding_table_update(kr_dhcps_bt_t *table, const kr_dhcps_be_t *record, uint8_t notify)
{
    kr_dhcps_bind_entry_t *e = kr_dhcps_binding_node_lookup(table, record->mac, record->vlan);
    if (e == nullptr) {
        BT_ERR("DHCPS_BT_ENTRY_MISSING %s : Entry to be updated doesnot exist\n", __func__);
        return KR_DHCPS_FAIL;
    }
    if (e->be.type != record->type) {
        BT_WARN("%s: Update not possible, entry type differs\n", __func__);
        return 0;
    }
    if (update_entry(e, record, nullptr, "DHCPSBINDTABLE_NO_MEM %s: kr_dhcps_sbt_filternode_alloc failed\n",
                     __func__) != 0)
        return KR_DHCPS_FAIL;
    if (notify != 0) kr_dhcps_notify_dpa(&e->be, KR_DHCPS_OP_UPDATE);
    return 0;
}

uint32_t kr_dhcps_binding_entry_remove(kr_dhcps_bt_t *table, const uint8_t mac[6], uint32_t vlan, uint8_t type,
                                       uint8_t notify)
{
    kr_dhcps_bind_entry_t *e = kr_dhcps_binding_node_lookup(table, mac, vlan & 0xFFFF);
    if (e == nullptr || e->be.type != type) return KR_DHCPS_FAIL;
    if (notify != 0) kr_dhcps_notify_dpa(&e->be, KR_DHCPS_OP_REMOVE);
    if (e->be.type == KR_DHCPS_BE_STATIC) {
        BT_TRACE("Static entry. Removing from filter_table.\n");
        kr_dhcps_static_binding_filter_entry_remove(&kr_dhcps_sbt_filter, e->be.mac, e->be.lltl, e->be.vlan);
    }
    BT_TRACE("Calling binding_entry_destroy from  entry_remove\n");
    kr_dhcps_btnode_destroy(table, e);
    return 0;
}

// ---- The static binding filter ---------------------------------------------------------------------------

kr_dhcps_sbt_filternode_t *kr_dhcps_sbt_filternode_alloc(void)
{
    auto *n = static_cast<kr_dhcps_sbt_filternode_t *>(kr_mempool_alloc(static_binding_filter_table_mempool));
    if (n == nullptr) {
        BT_ERR("DHCPSBINDTABLE_NO_MEM %s: out of mem\n", __func__);
        return nullptr;
    }
    memset(n, 0, sizeof *n);
    return n;
}

uint32_t kr_dhcps_sbt_filternode_insert(kr_dhcps_sbt_t *sbt, kr_dhcps_sbt_filternode_t *node)
{
    kr_dhcps_sbt_filternode_t **head = &sbt->buckets[kr_dhcps_sbt_hash(sbt, node->entry->be.lltl, node->entry->be.vlan)];
    node->hash_next = *head;
    if (*head != nullptr) (*head)->hash_pprev = &node->hash_next;
    *head = node;
    node->hash_pprev = head;
    sbt->cur_cnt++;
    return 0;
}

void kr_dhcps_sbt_filternode_destroy(kr_dhcps_sbt_t *sbt, kr_dhcps_sbt_filternode_t *node)
{
    *node->hash_pprev = node->hash_next;
    if (node->hash_next != nullptr) node->hash_next->hash_pprev = node->hash_pprev;
    sbt->cur_cnt--;
    kr_mempool_free(static_binding_filter_table_mempool, node);
}

uint32_t kr_dhcps_static_binding_filter_node_lookup(kr_dhcps_sbt_t *sbt, uint32_t ltl, uint32_t vlan, uint32_t ip)
{
    const uint32_t h = kr_dhcps_sbt_hash(sbt, ltl, vlan);
    BT_TRACE("%s: hash = %d\n", __func__, (int)h);
    for (const kr_dhcps_sbt_filternode_t *n = sbt->buckets[h]; n != nullptr; n = n->hash_next) {
        const kr_dhcps_be_t &be = n->entry->be;
        if (be.lltl != ltl || be.vlan != (uint16_t)vlan) continue;
        BT_TRACE("%s:Found an entry. Verifying the IP\n", __func__);
        if (be.ip_addr == ip) {
            BT_TRACE("%s:Found a match.\n", __func__);
            return 1;
        }
    }
    BT_TRACE("%s:Did not find a match.\n", __func__);
    return 0;
}

uint32_t kr_dhcps_static_binding_filter_entry_remove(kr_dhcps_sbt_t *sbt, const uint8_t mac[6], uint32_t ltl,
                                                     uint32_t vlan)
{
    for (kr_dhcps_sbt_filternode_t *n = sbt->buckets[kr_dhcps_sbt_hash(sbt, ltl, vlan)]; n != nullptr; n = n->hash_next) {
        const kr_dhcps_be_t &be = n->entry->be;
        if (memcmp(be.mac, mac, 6) == 0 && be.lltl == ltl && be.vlan == (uint16_t)vlan) {
            BT_TRACE("Found the entry. Destroying it.\n");
            kr_dhcps_sbt_filternode_destroy(sbt, n);
            return 1;
        }
    }
    BT_TRACE("%s: Didnt find the entry. Returning\n", __func__);
    return 0;
}

// ---- The IP database ------------------------------------------------------------------------------------

void kr_dhcps_ipdb_record(const kr_dhcps_be_t *be, bool with_mac, kr_ipdb_entry_t *out)
{
    memset(out, 0, sizeof *out);
    out->ip_addr = kr_get_be32(reinterpret_cast<const uint8_t *>(&be->ip_addr));
    out->ltl = be->lltl;
    out->bd = kr_vlan_primary_to_hwbd(be->vlan);
    out->reason = KR_IPDB_REASON_DHCPS;
    if (with_mac) memcpy(out->mac, be->mac, 6);
}

void kr_dhcps_ipdb_learn(const kr_dhcps_be_t *be)
{
    kr_ipdb_entry_t r;
    kr_dhcps_ipdb_record(be, true, &r);
    trace_learn(r, "Learning IP through DHCP snooping \n");
    kr_ipdb_learn_ip(&r);
}

void kr_dhcps_ipdb_unlearn(const kr_dhcps_be_t *be)
{
    kr_ipdb_entry_t r;
    kr_dhcps_ipdb_record(be, false, &r);
    trace_unlearn(r);
    kr_ipdb_unlearn_ip(&r);
}

// ---- Whole-table removals --------------------------------------------------------------------------------

void kr_dhcps_binding_table_flush(kr_dhcps_bt_t *table) { remove_dynamic(table, removal::flush, 0, 0); }

void kr_dhcps_delete_ltl_be(kr_dhcps_bt_t *table, uint32_t ltl, uint8_t notify)
{
    remove_dynamic(table, removal::ltl, ltl, notify);
}

void kr_dhcps_delete_vlan_bes(kr_dhcps_bt_t *table, uint32_t vlan, uint8_t notify)
{
    remove_dynamic(table, removal::vlan, vlan & 0xFFFF, notify);
}

// ---- Operations ------------------------------------------------------------------------------------------

uint32_t kr_dhcps_bulk_export_bind_table(uint32_t, void *buf, uint32_t *length)
{
    if (dhcps_bt_lock == nullptr) return KR_DHCPS_FAIL;   // not started
    const int64_t n = export_records(buf, length, __func__);
    if (n < 0) return KR_DHCPS_FAIL;
    uint8_t *hdr = static_cast<uint8_t *>(buf);
    const uint32_t start = kr_get_le32(hdr + KR_DHCPS_EXP_START_INDEX);
    const uint8_t mode = hdr[KR_DHCPS_EXP_MODE];
    const uint32_t now = kr_platform_uptime();
    vmk_SpinlockLock(dhcps_bt_lock);
    kr_dhcps_bt_t *table = &kr_dhcp_bt;
    if (table->cur_cnt == 0) {
        kr_put_le32(hdr + KR_DHCPS_EXP_NUM_ENTRIES, 0);
        kr_put_le32(hdr + KR_DHCPS_EXP_REMAINING, 0);
        vmk_SpinlockUnlock(dhcps_bt_lock);
        return 0;
    }
    uint32_t p = 0, k = 0;
    bool full = false;
    for (const kr_dhcps_bind_entry_t *e = table->list_head; e != nullptr; e = e->list_next) {
        if (p < start || (mode != KR_DHCPS_EXPORT_ALL && e->be.type == KR_DHCPS_BE_STATIC)) {
            p++;
            continue;
        }
        kr_dhcps_be_t copy = e->be;
        if (mode == KR_DHCPS_EXPORT_DYNAMIC_IFINDEX) copy.lltl = veth_if_index(e->be.lltl);
        if (e->be.type == KR_DHCPS_BE_DYNAMIC && e->be.lease != KR_DHCPS_LEASE_INFINITE)
            copy.lease = e->be.lease + e->be.learn_time - now;
        kr_dhcps_be_encode(&copy, export_record(buf, k));
        if (k == (uint32_t)n - 1) {
            full = true;
            break;
        }
        k++;
        p++;
    }
    if (!full) {
        kr_put_le32(hdr + KR_DHCPS_EXP_NUM_ENTRIES, k);
        kr_put_le32(hdr + KR_DHCPS_EXP_REMAINING, 0);
    } else if (table->cur_cnt > p) {
        kr_put_le32(hdr + KR_DHCPS_EXP_START_INDEX, p + 1);
        kr_put_le32(hdr + KR_DHCPS_EXP_REMAINING, table->cur_cnt - p - 1);
    } else {
        kr_put_le32(hdr + KR_DHCPS_EXP_REMAINING, table->cur_cnt - p);
    }
    vmk_SpinlockUnlock(dhcps_bt_lock);
    return 0;
}

uint32_t kr_dhcps_bt_age(uint32_t, void *buf, uint32_t *length)
{
    if (dhcps_bt_lock == nullptr) return KR_DHCPS_FAIL;   // not started
    const int64_t n = export_records(buf, length, __func__);
    if (n < 0) return KR_DHCPS_FAIL;
    uint8_t *hdr = static_cast<uint8_t *>(buf);
    const uint32_t now = kr_platform_uptime();
    kr_dhcps_bt_t *table = &kr_dhcp_bt;
    walk_requests reqs;
    vmk_SpinlockLock(dhcps_bt_lock);
    if (!reqs.reserve(table->cur_cnt < (uint32_t)n ? table->cur_cnt : (uint32_t)n)) {
        vmk_SpinlockUnlock(dhcps_bt_lock);
        return KR_DHCPS_FAIL;
    }
    uint32_t k = 0;
    for (kr_dhcps_bind_entry_t *e = table->list_head, *next; e != nullptr && k < (uint32_t)n; e = next) {
        next = e->list_next;
        const kr_dhcps_be_t &be = e->be;
        if (be.type != KR_DHCPS_BE_DYNAMIC || be.lease == KR_DHCPS_LEASE_INFINITE || be.lease > now - be.learn_time)
            continue;
        BT_TRACE("%s Aging out entry\n", __func__);
        kr_dhcps_be_t out = be;
        out.state = KR_DHCPS_OP_REMOVE;
        kr_dhcps_be_encode(&out, export_record(buf, k));
        kr_dhcps_notify_dpa(&be, KR_DHCPS_OP_REMOVE);
        kr_dhcps_syslog_rec_t rec{};
        rec.type = KR_DHCPS_SYSLOG_LEASE_EXPIRED;
        rec.severity = KR_DHCPS_SEVERITY_EXPIRED;
        rec.count = 1;
        rec.if_index = veth_if_index(be.lltl);
        memcpy(rec.ip_addr, &be.ip_addr, 4);
        kr_put_le32(rec.ip_addr2, be.lease);
        memcpy(rec.mac, be.mac, 6);
        rec.vlan = be.vlan;
        kr_dhcps_send_syslog(&rec);
        reqs.add(be, false);
        kr_dhcps_btnode_destroy(table, e);
        k++;
    }
    kr_put_le32(hdr + KR_DHCPS_EXP_NUM_ENTRIES, k);
    vmk_SpinlockUnlock(dhcps_bt_lock);
    reqs.run("");
    return 0;
}

uint32_t kr_dhcps_mark_static_invalid(uint32_t)
{
    if (dhcps_bt_lock == nullptr) return 0;
    vmk_SpinlockLock(dhcps_bt_lock);
    for (kr_dhcps_bind_entry_t *e = kr_dhcp_bt.list_head; e != nullptr; e = e->list_next)
        if (e->be.type == KR_DHCPS_BE_STATIC) e->be.state = KR_DHCPS_STATE_UNCONFIRMED;
    vmk_SpinlockUnlock(dhcps_bt_lock);
    return 0;
}

uint32_t kr_dhcps_delete_static_invalid(uint32_t)
{
    if (dhcps_bt_lock == nullptr) return 0;
    kr_dhcps_bt_t *table = &kr_dhcp_bt;
    walk_requests reqs;
    vmk_SpinlockLock(dhcps_bt_lock);
    if (!reqs.reserve(table->cur_cnt)) {
        vmk_SpinlockUnlock(dhcps_bt_lock);
        return 0;
    }
    for (kr_dhcps_bind_entry_t *e = table->list_head, *next; e != nullptr; e = next) {
        next = e->list_next;
        if (e->be.type == KR_DHCPS_BE_STATIC && e->be.state == KR_DHCPS_STATE_UNCONFIRMED) {
            kr_dhcps_static_binding_filter_entry_remove(&kr_dhcps_sbt_filter, e->be.mac, e->be.lltl, e->be.vlan);
            reqs.add(e->be, false);
            kr_dhcps_btnode_destroy(table, e);
        } else {
            reqs.add(e->be, true);
        }
    }
    vmk_SpinlockUnlock(dhcps_bt_lock);
    reqs.run("Learning IP through DHCP snooping after mod_ins end\n");
    return 0;
}

uint32_t kr_dhcps_clear_dyn_binding(uint32_t, void *buf)
{
    // The flag travels in the buffer: without it there is nothing to tell.
    if (buf == nullptr) {
        BT_ERR("DHCPS_NULL_POINTER %s: called with null ptrs\n", __func__);
        return KR_DHCPS_FAIL;
    }
    BT_TRACE("%s:Sending notify to DPA for clear_binding.\n", __func__);
    kr_dp_send_notify(KR_DP_NOTIFY_DHCPS_CLEARED, buf, KR_DHCPS_CLEARED_SIZE);
    return 0;
}
