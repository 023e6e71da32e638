// AIPC reliable delivery: sending with fragmentation, acknowledgements and
// retransmission; receiving with reassembly, duplicate suppression and
// acknowledgement; the counters.
#include <cstdio>
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krlog.h"
#include "krprint.h"

uint32_t aipc_stats[AIPC_STAT_COUNT];
aipc_guard_stats_t aipc_guard_stats;
uint32_t aipc_is_eobc_failed = 0;
uint32_t aipc_id = 0;
uint32_t aipc_seq_no = 0;

const char *const aipc_stat_labels[AIPC_STAT_COUNT] = {
    "AIPC RX pkts",
    "AIPC TX pkts",
    "AIPC TX mcast pkts",
    "AIPC RX mcast pkts",
    "AIPC TX retransmit pkts",
    "AIPC ucast TX retransmit pkts",
    "AIPC mcast TX retransmit pkts",
    "AIPC RX dup pkts",
    "AIPC TX frags",
    "AIPC RX frags",
    "AIPC TX bytes",
    "AIPC RX bytes",
    "AIPC TX acks",
    "AIPC RX acks",
    "AIPC TX nacks",
    "AIPC RX nacks",
    "AIPC RX errors",
    "AIPC TX errors",
    "AIPC ucast TX errors",
    "AIPC mcast TX errors",
    "AIPC frag cleanup tos",
    "AIPC frag cleanup errors",
    "AIPC TX timeout errors",
    "AIPC TX ENOTCONN errors",
    "AIPC TX ENOMEM errors",
    "AIPC RX wrong Domain ID drops",
};

static uint32_t next_nonzero(uint32_t *counter)
{
    if (++*counter == 0) *counter = 1;
    return *counter;
}

void aipc_set_eobc_status(uint32_t value) { aipc_is_eobc_failed = value; }

int timer_pending_handle(const void *handle) { return handle != nullptr ? 1 : 0; }

void drop_pkt(kr_upacket_t *pak, kr_upacket_t **ref)
{
    kr_upacket_release(pak);
    if (ref != nullptr) *ref = nullptr;
}

// ---- The three tables --------------------------------------------------------------

struct aipc_ack_pend_t {
    aipc_ack_pend_t *next, *prev;
    aipc_ack_pend_t *older, *newer;         // age list
    uint32_t bucket;
    uint32_t daddr;
    uint32_t msg_id;
    uint32_t proto;
    uint32_t nfrags;
    kr_upacket_queue_t work_q;
    kr_upacket_queue_t clone_q;
    uint32_t nrecip;
    aipc_recipient_t *recips;
    uint32_t retries;
    kr_timer_handle_t timer;
};

struct aipc_frag_entry_t {
    aipc_frag_entry_t *next, *prev;         // bucket
    aipc_frag_entry_t *older, *newer;       // age list
    uint32_t bucket;
    uint32_t saddr, daddr, msg_id;
    uint32_t done;
    uint32_t len;                           // sum of the held fragments' total_len
    uint32_t bytes;                         // buffer bytes held
    kr_upacket_queue_t frags;               // in order of offset
    kr_timer_handle_t timer;
};

struct aipc_dup_entry_t {
    aipc_dup_entry_t *next, *prev;
    aipc_dup_entry_t *older, *newer;
    uint32_t bucket;
    uint32_t saddr, msg_id;
    kr_timer_handle_t timer;
    uint32_t count;
    aipc_recipient_t entries[AIPC_RX_RECIPIENTS];
};

template <typename T> struct bucket_t {
    T *head;
    uint32_t count;
};

template <typename T> struct age_list_t {
    T *oldest, *newest;
    uint32_t count;
};

static bucket_t<aipc_ack_pend_t> aipc_ack_pend_hash_table[AIPC_HASH_BUCKETS];
static bucket_t<aipc_frag_entry_t> aipc_frag_hash_table[AIPC_HASH_BUCKETS];
static bucket_t<aipc_dup_entry_t> aipc_rx_id_hash_table[AIPC_HASH_BUCKETS];
static age_list_t<aipc_frag_entry_t> frag_age;
static age_list_t<aipc_dup_entry_t> dup_age;
static age_list_t<aipc_ack_pend_t> ack_age;
static uint32_t frag_bytes_held = 0;
static uint32_t ack_frames_held = 0;

template <typename T> static void bucket_push(bucket_t<T> *b, T *e)
{
    e->prev = nullptr;
    e->next = b->head;
    if (b->head != nullptr) b->head->prev = e;
    b->head = e;
    b->count++;
}

template <typename T> static void bucket_unlink(bucket_t<T> *b, T *e)
{
    if (e->prev != nullptr)
        e->prev->next = e->next;
    else
        b->head = e->next;
    if (e->next != nullptr) e->next->prev = e->prev;
    e->next = e->prev = nullptr;
    b->count--;
}

template <typename T> static void age_push(age_list_t<T> *a, T *e)
{
    e->newer = nullptr;
    e->older = a->newest;
    if (a->newest != nullptr) a->newest->newer = e;
    a->newest = e;
    if (a->oldest == nullptr) a->oldest = e;
    a->count++;
}

template <typename T> static void age_unlink(age_list_t<T> *a, T *e)
{
    if (e->older != nullptr)
        e->older->newer = e->newer;
    else
        a->oldest = e->newer;
    if (e->newer != nullptr)
        e->newer->older = e->older;
    else
        a->newest = e->older;
    e->older = e->newer = nullptr;
    a->count--;
}

void aipc_tables_init(void)
{
    memset(aipc_ack_pend_hash_table, 0, sizeof aipc_ack_pend_hash_table);
    memset(aipc_frag_hash_table, 0, sizeof aipc_frag_hash_table);
    memset(aipc_rx_id_hash_table, 0, sizeof aipc_rx_id_hash_table);
    frag_age = {};
    dup_age = {};
    ack_age = {};
    frag_bytes_held = 0;
    ack_frames_held = 0;
}

uint32_t aipc_ack_pending_count(void)
{
    uint32_t n = 0;
    for (const auto &b : aipc_ack_pend_hash_table) n += b.count;
    return n;
}
uint32_t aipc_ack_pending_frames(void) { return ack_frames_held; }
uint32_t aipc_reasm_count(void) { return frag_age.count; }
uint32_t aipc_reasm_bytes(void) { return frag_bytes_held; }
uint32_t aipc_dup_count(void) { return dup_age.count; }

static void cancel_timer(kr_timer_handle_t *t, bool from_own_callback)
{
    if (*t == nullptr) return;
    if (from_own_callback)
        kr_platform_timer_cancel_from_timeout(*t);
    else
        kr_platform_timer_cancel(*t);
    *t = nullptr;
}

// ---- Acknowledgement-pending entries -------------------------------------------------

static void free_ack_entry(aipc_ack_pend_t *e, bool from_own_callback)
{
    bucket_unlink(&aipc_ack_pend_hash_table[e->bucket], e);
    age_unlink(&ack_age, e);
    ack_frames_held -= e->nfrags;
    kr_upacket_queue_purge(&e->work_q);
    kr_upacket_queue_purge(&e->clone_q);
    cancel_timer(&e->timer, from_own_callback);
    aipc_kfree(e->recips);
    aipc_kfree(e);
}

static void aipc_retrans_timeout_handler(void *arg);

static uint32_t retrans_interval(const aipc_client_t *c, int frames)
{
    return c->retrans_interval + (uint32_t)((frames > 0 ? frames : 0) / 8) * 20000u;
}

static void aipc_retrans_timeout_handler(void *arg)
{
    auto *e = static_cast<aipc_ack_pend_t *>(arg);
    if (e == nullptr) return;
    aipc_client_t *client = e->proto < MAX_PROTOCOLS ? aipc_services[e->proto] : nullptr;
    if (e->retries == 0 || client == nullptr) {
        for (uint32_t i = 0; i < e->nrecip; i++)
            if (e->recips[i].status == AIPC_RCPT_PENDING) e->recips[i].status = AIPC_RCPT_TIMED_OUT;
        KR_LOG(kr_debug_print_aipc_send, KR_LVL_DEBUG, "timeout cleanup retransmit fragments -- 1");
        free_ack_entry(e, true);
        return;
    }
    bool attempted = false;
    int remembered = 0;
    for (uint32_t k = e->nrecip; k-- > 0;) {
        aipc_recipient_t *r = &e->recips[k];
        if (r->status != AIPC_RCPT_PENDING) continue;
        if (kr_upacket_queue_empty(&e->clone_q)) {
            r->status = AIPC_RCPT_NO_COPY;
            continue;
        }
        bool use_stored = k == 0 && e->retries == 1;
        if (!use_stored && clone_aipc_packet(&e->clone_q, &e->work_q) != 0) use_stored = true;
        if (use_stored) {
            kr_upacket_queue_purge(&e->work_q);
            e->work_q = e->clone_q;
            kr_upacket_queue_init(&e->clone_q);
        }
        aipc_stats[AIPC_STAT_TX_RETRANS]++;
        aipc_stats[e->nrecip > 1 ? AIPC_STAT_TX_MCAST_RETRANS : AIPC_STAT_TX_UCAST_RETRANS]++;
        int rc = transmit_one_aipc_packet(&e->work_q, r->addr);
        kr_upacket_queue_purge(&e->work_q);
        attempted = true;
        if (remembered == 0) remembered = rc;
    }
    // This run's timer is freed by the expiry run once this returns.
    kr_platform_timer_cancel_from_timeout(e->timer);
    e->timer = nullptr;
    if (!attempted) {
        KR_LOG(kr_debug_print_aipc_send, KR_LVL_DEBUG, "timeout cleanup retransmit fragments -- 2");
        free_ack_entry(e, true);
        return;
    }
    e->retries--;
    e->timer = kr_platform_timer_start(aipc_retrans_timeout_handler, e,
                                       retrans_interval(client, remembered > 0 ? remembered : (int)e->nfrags),
                                       "aipc_retrans_timeout_handler");
}

int aipc_tx_remove_q_entry(uint32_t bucket, aipc_ack_pend_t *entry)
{
    if (bucket >= AIPC_HASH_BUCKETS || aipc_ack_pend_hash_table[bucket].count == 0) return -1;
    bucket_unlink(&aipc_ack_pend_hash_table[bucket], entry);
    age_unlink(&ack_age, entry);
    ack_frames_held -= entry->nfrags;
    return 0;
}

static void evict_ack_entry(aipc_ack_pend_t *e, const char *why)
{
    uint32_t n = ++aipc_guard_stats.ack_evicted;
    // A flood would fill the log: its first eviction and every 1,000th.
    if (n == 1 || n % 1000 == 0)
        KR_LOG(kr_debug_print_aipc_send, KR_LVL_LOG,
               "AIPC_TX_ERR aipc_send: %s, message %u to 0x%x no longer retransmitted (%u so far)", why, e->msg_id,
               e->daddr, n);
    free_ack_entry(e, false);
}

// Room for a new entry of 'nframes' frames to 'daddr' once the table is
// full: the destination's own oldest entry goes first when it holds its
// share, then the oldest of all, so that a node that never acknowledges
// cannot take the table from the others. While there is room nothing goes:
// a burst to one supervisor (a host's port attaches) outgrows the share
// before its acknowledgements are read, and an entry dropped then is a
// message lost for good when the link loses its frame.
static void make_ack_room(uint32_t daddr, uint32_t nframes)
{
    auto full = [nframes] {
        return ack_age.count >= AIPC_ACK_PEND_MAX_ENTRIES || ack_frames_held + nframes > AIPC_ACK_PEND_MAX_FRAMES;
    };
    if (!full()) return;
    uint32_t mine = 0;
    aipc_ack_pend_t *my_oldest = nullptr;
    for (aipc_ack_pend_t *e = ack_age.oldest; e != nullptr; e = e->newer)
        if (e->daddr == daddr) {
            if (my_oldest == nullptr) my_oldest = e;
            mine++;
        }
    if (mine >= AIPC_ACK_PEND_MAX_PER_NODE) evict_ack_entry(my_oldest, "too many unacknowledged messages to one node");
    while (ack_age.oldest != nullptr && full())
        evict_ack_entry(ack_age.oldest, "too many unacknowledged messages");
}

// ---- Sending ---------------------------------------------------------------------

uint32_t create_aipc_fragments(aipc_client_t *client, kr_upacket_queue_t *queue, kr_upacket_t *pak, uint32_t length)
{
    uint32_t chunk = aipc_physical_dev->hard_header_len + aipc_physical_dev->mtu - client->datalink_hdr_len;
    if (chunk > 1452) {
        KR_LOG(kr_debug_print_aipc_send, KR_LVL_ERROR, "%s: Error AIPC fragmentation, chunk_len %d", __func__,
               (int)chunk);
        chunk = 1452;
    }
    uint32_t n = 0;
    for (uint32_t off = 0; off < length; off += chunk) {
        uint32_t take = length - off < chunk ? length - off : chunk;
        kr_upacket_t *f = kr_alloc_upacket();
        if (f == nullptr) {
            kr_upacket_queue_purge(queue);
            return 0;
        }
        uint32_t size = chunk + client->datalink_hdr_len + 100;
        f->pkt = kr_platform_alloc_packet(size);
        if (f->pkt == nullptr) {
            kr_free_upacket(f);
            kr_upacket_queue_purge(queue);
            return 0;
        }
        f->pkt_size = size;
        f->data_start = f->network_start = f->pkt + client->datalink_hdr_len;
        memcpy(f->data_start, pak->data_start + off, take);
        f->length = take;
        f->dev = aipc_physical_dev;
        kr_upacket_enqueue(queue, f);
        n++;
    }
    return n;
}

int transmit_one_aipc_packet(kr_upacket_queue_t *queue, uint32_t daddr)
{
    aipc_stats[AIPC_STAT_TX_PKTS]++;
    int sent = 0;
    kr_upacket_t *f;
    while ((f = kr_upacket_dequeue(queue)) != nullptr) {
        compose_aipc_datalink_hdr(f, daddr);
        aipc_stats[AIPC_STAT_TX_FRAGS]++;
        aipc_stats[AIPC_STAT_TX_BYTES] += f->length;
        int rc = aipc_xmt(f);
        if (rc < 0) return rc;
        sent++;
    }
    return sent;
}

int clone_aipc_packet(kr_upacket_queue_t *from, kr_upacket_queue_t *to)
{
    for (kr_upacket_t *p = from->head; p != nullptr; p = p->nxt) {
        kr_upacket_t *c = kr_replicate_upacket(p);
        if (c == nullptr) {
            kr_upacket_queue_purge(to);
            return -12;
        }
        c->replica = 0;
        kr_upacket_enqueue(to, c);
    }
    return 0;
}

int strip_aipc_headers(kr_upacket_queue_t *queue)
{
    for (kr_upacket_t *p = queue->head; p != nullptr; p = p->nxt) p->network_start += AIPC_HDR_LEN;
    return 0;
}

static void count_tx_refused(uint32_t daddr)
{
    aipc_stats[AIPC_STAT_TX_ENOTCONN_ERRORS]++;
    aipc_stats[aipc_is_group(daddr) ? AIPC_STAT_TX_MCAST_ERRORS : AIPC_STAT_TX_UCAST_ERRORS]++;
    aipc_stats[AIPC_STAT_TX_ERRORS]++;
}

// Every failed send is seen in the counters, not only a refusal of a link
// marked failed: a caller that ignores the result loses the message quietly.
static int tx_failed(int rc, uint32_t daddr)
{
    if (rc == -12) aipc_stats[AIPC_STAT_TX_ENOMEM_ERRORS]++;
    aipc_stats[aipc_is_group(daddr) ? AIPC_STAT_TX_MCAST_ERRORS : AIPC_STAT_TX_UCAST_ERRORS]++;
    aipc_stats[AIPC_STAT_TX_ERRORS]++;
    return rc;
}

int aipc_send(uint32_t type, uint32_t saddr, uint32_t daddr, kr_upacket_t *pak, aipc_recipient_list_t *list,
              uint32_t flags)
{
    if (aipc_is_eobc_failed != 0) {
        kr_upacket_release(pak);
        count_tx_refused(daddr);
        if (list != nullptr && list->word3 == 2 && list->count > 1) return 0;
        return -107;
    }
    return lcl_aipc_send(type, saddr, daddr, pak, list, flags);
}

int lcl_aipc_send(uint32_t type, uint32_t saddr, uint32_t daddr, kr_upacket_t *pak, aipc_recipient_list_t *list,
                  uint32_t flags)
{
    if (pak == nullptr) return tx_failed(-22, daddr);
    if ((kr_debug_print_aipc_send & KR_LVL_TEMP) != 0) krprint_hex(pak->data_start, pak->length, 16, 0);
    if (aipc_physical_dev == nullptr) {
        kr_upacket_release(pak);
        return tx_failed(-107, daddr);
    }
    aipc_client_t *client = type < MAX_PROTOCOLS ? aipc_services[type] : nullptr;
    if (client == nullptr || client->proto != type || client->max_msg_len < pak->length ||
        client->datalink_hdr_len == 0) {
        kr_upacket_release(pak);
        return tx_failed(-22, daddr);
    }

    aipc_recipient_t local_entry;
    aipc_recipient_list_t local_list = {0, &local_entry, 0, 1};
    aipc_recipient_list_t *rl = list != nullptr ? list : &local_list;
    bool transmit = true;
    if (daddr == AIPC_BCAST_ADDR || !aipc_is_group(daddr)) {
        if (daddr != AIPC_BCAST_ADDR && (aipc_slot(daddr) < 1 || aipc_slot(daddr) > 234)) {
            kr_upacket_release(pak);
            return tx_failed(-107, daddr);
        }
        if (rl->entries == nullptr || rl->capacity < 1) {
            kr_upacket_release(pak);
            return tx_failed(-22, daddr);
        }
        memset(&rl->entries[0], 0, sizeof rl->entries[0]);
        rl->entries[0].addr = daddr;
        rl->count = 1;
    } else {
        if (list == nullptr) {
            kr_upacket_release(pak);
            return tx_failed(-22, daddr);
        }
        if (!aipc_group_valid(daddr)) {
            kr_upacket_release(pak);
            return tx_failed(-107, daddr);
        }
        const aipc_mcast_group_t &g = aipc_mcast_groups[daddr & 0x1F];
        uint32_t c = list->count, m = g.num_mcast_members;
        if (m > list->capacity || c > list->capacity) {
            kr_upacket_release(pak);
            return tx_failed(-22, daddr);
        }
        for (uint32_t i = 0; i < c && i < m; i++) list->entries[i].status = AIPC_RCPT_ACKED;
        for (uint32_t i = c; i < m; i++) {
            uint32_t member = g.members[i];
            memset(&list->entries[i], 0, sizeof list->entries[i]);
            list->entries[i].addr = member;
            // Members that never answer for themselves are not waited for.
            if (aipc_my_addr_srch(member) || member == AIPC_LOCAL_ANY || (aipc_is_group(member) && aipc_group_valid(member)))
                list->entries[i].status = AIPC_RCPT_ACKED;
        }
        list->count = m;
        transmit = c < m;
    }

    uint32_t length = pak->length;
    kr_upacket_queue_t frames;
    kr_upacket_queue_init(&frames);
    bool copied = false;
    uint32_t single = aipc_physical_dev->hard_header_len - client->datalink_hdr_len + aipc_physical_dev->mtu;
    if (length <= single && pak->data_start - pak->pkt >= (long)client->datalink_hdr_len) {
        KR_LOG(kr_debug_print_aipc_send, KR_LVL_DEBUG, "<1> inside aipc_send routine no need to copy");
        kr_upacket_enqueue(&frames, pak);
    } else {
        uint32_t n = create_aipc_fragments(client, &frames, pak, length);
        KR_LOG(kr_debug_print_aipc_send, KR_LVL_DEBUG, "<1> inside aipc_send routine need to copy frags = %d", (int)n);
        if (n == 0) {
            kr_upacket_release(pak);
            return tx_failed(-12, daddr);
        }
        copied = true;
    }
    auto release_all = [&]() {
        kr_upacket_queue_purge(&frames);
        if (copied) kr_upacket_release(pak);
    };

    bool reliable = flags != 0 && daddr != AIPC_BCAST_ADDR;
    if (saddr == 0) saddr = aipc_my_addr.aipc_addrs[0];
    if (aipc_verify_domain_id() == -1) {
        release_all();
        return tx_failed(-22, daddr);
    }

    uint32_t msg_id = next_nonzero(&aipc_id);
    uint32_t offset = 0, nframes = 0;
    for (kr_upacket_t *f = frames.head; f != nullptr; f = f->nxt) {
        aipc_hdr_t h = {};
        h.flags = (reliable ? AIPC_FLAG_ACK_REQ : 0) | (f->nxt != nullptr ? AIPC_FLAG_MORE_FRAGS : 0);
        f->data_start -= AIPC_HDR_LEN;
        f->network_start = f->data_start;
        f->length += AIPC_HDR_LEN;
        if (f->length > 1492) {
            KR_LOG(kr_debug_print_aipc_send, KR_LVL_ERROR, "%s: Error packet length %d", "prepend_aipc_hdr",
                   (int)f->length);
            f->length = 1492;
        }
        h.seq_no = next_nonzero(&aipc_seq_no);
        h.total_len = f->length;
        h.offset = offset;
        h.type = (uint16_t)type;
        h.saddr = saddr;
        h.daddr = daddr;
        h.msg_id = msg_id;
        h.domain_id = (uint16_t)aipc_domain_id;
        h.remote_mac_learning = (uint8_t)aipc_remote_mac_learning;
        hton_aipc_hdr(&h, f->data_start);
        offset += h.total_len;
        nframes++;
    }

    aipc_ack_pend_t *entry = nullptr;
    if (reliable) {
        make_ack_room(daddr, nframes);
        entry = static_cast<aipc_ack_pend_t *>(aipc_kmalloc(sizeof *entry));
        aipc_recipient_t *recips =
            static_cast<aipc_recipient_t *>(aipc_kmalloc((uint32_t)(sizeof(aipc_recipient_t) * (rl->count ? rl->count : 1))));
        if (entry == nullptr || recips == nullptr) {
            aipc_kfree(entry);
            aipc_kfree(recips);
            release_all();
            return tx_failed(-12, daddr);
        }
        memset(entry, 0, sizeof *entry);
        memcpy(recips, rl->entries, sizeof(aipc_recipient_t) * rl->count);
        entry->recips = recips;
        entry->nrecip = rl->count;
        entry->msg_id = msg_id;
        entry->daddr = daddr;
        entry->proto = type;
        entry->nfrags = nframes;
        entry->retries = client->retry_count;
        kr_upacket_queue_init(&entry->work_q);
        kr_upacket_queue_init(&entry->clone_q);
        if (clone_aipc_packet(&frames, &entry->clone_q) != 0) {
            aipc_kfree(recips);
            aipc_kfree(entry);
            release_all();
            return tx_failed(-12, daddr);
        }
        entry->bucket = msg_id & (AIPC_HASH_BUCKETS - 1);
        bucket_push(&aipc_ack_pend_hash_table[entry->bucket], entry);
        age_push(&ack_age, entry);
        ack_frames_held += nframes;
    }

    if (aipc_is_group(daddr)) aipc_stats[AIPC_STAT_TX_MCAST_PKTS]++;
    int rc = 0;
    if (transmit) rc = transmit_one_aipc_packet(&frames, daddr);
    release_all();

    if (reliable) {
        if (transmit) {
            // A write that failed is covered by the retransmissions of the stored copies.
            entry->timer = kr_platform_timer_start(aipc_retrans_timeout_handler, entry,
                                                   retrans_interval(client, (int)nframes),
                                                   "aipc_retrans_timeout_handler");
        } else {
            free_ack_entry(entry, false);
        }
        return (int)length;
    }
    if (rc != 0) {
        if (type == 1 && rc == -111) KR_LOG(kr_debug_print_aipc_send, KR_LVL_DEBUG, "Error in aipc_send(): Connection refused.");
        if (type == 1 && rc == -110) KR_LOG(kr_debug_print_aipc_send, KR_LVL_DEBUG, "Error in aipc_send(): Timeout.");
        return rc < 0 ? tx_failed(rc, daddr) : rc;
    }
    return (int)length;
}

// ---- Acknowledgements ------------------------------------------------------------

static int aipc_generate_ack(uint32_t room, const aipc_hdr_t *hdr, uint8_t kind, uint32_t src, aipc_recipient_t *entry)
{
    kr_upacket_t *pak = kr_alloc_upacket();
    if (pak == nullptr) return -12;
    uint32_t size = room + 140;
    pak->pkt = kr_platform_alloc_packet(size);
    if (pak->pkt == nullptr) {
        kr_free_upacket(pak);
        return -12;
    }
    pak->pkt_size = size;
    pak->dev = aipc_physical_dev;
    aipc_stats[kind == AIPC_FLAG_ACK ? AIPC_STAT_TX_ACKS : AIPC_STAT_TX_NACKS]++;
    aipc_hdr_t h = {};
    h.version = hdr->version;
    h.type = hdr->type;
    h.domain_id = hdr->domain_id;
    h.flags = kind;
    h.total_len = AIPC_HDR_LEN;
    h.saddr = src;
    h.daddr = hdr->saddr;
    h.seq_no = kr_get_be32(entry->raw);
    h.reserved = kr_get_be32(entry->raw + 4);
    h.msg_id = hdr->msg_id;
    h.ack_status = (int8_t)entry->status_code;
    entry->ack_kind = kind;
    pak->data_start = pak->network_start = pak->pkt + size - AIPC_HDR_LEN;
    hton_aipc_hdr(&h, pak->data_start);
    pak->length = AIPC_HDR_LEN;
    compose_aipc_datalink_hdr(pak, hdr->saddr);
    aipc_stats[AIPC_STAT_TX_FRAGS]++;
    aipc_stats[AIPC_STAT_TX_BYTES] += pak->length;
    aipc_xmt(pak);
    return 0;
}

static uint8_t ack_kind_of(const aipc_recipient_t *e) { return e->status_code < 0 ? AIPC_FLAG_NACK : AIPC_FLAG_ACK; }

static int aipc_generate_ack_all(uint32_t room, const aipc_hdr_t *hdr, aipc_recipient_list_t *list)
{
    if (list == nullptr || list->entries == nullptr) return -22;
    if (hdr->daddr == AIPC_BCAST_ADDR) return aipc_generate_ack(room, hdr, AIPC_FLAG_ACK, aipc_my_addr_first(), &list->entries[0]);
    if (aipc_is_group(hdr->daddr)) {
        int rc = 0;
        for (uint32_t i = 0; i < list->count && i < list->capacity; i++) {
            rc = aipc_generate_ack(room, hdr, ack_kind_of(&list->entries[i]), list->entries[i].addr, &list->entries[i]);
            if (rc != 0) break;
        }
        return rc;
    }
    return aipc_generate_ack(room, hdr, ack_kind_of(&list->entries[0]), hdr->daddr, &list->entries[0]);
}

static void process_ack(kr_upacket_t *pak, const aipc_hdr_t *h)
{
    aipc_stats[(h->flags & AIPC_FLAG_ACK) != 0 ? AIPC_STAT_RX_ACKS : AIPC_STAT_RX_NACKS]++;
    aipc_ack_pend_t *e = aipc_ack_pend_hash_table[h->msg_id & (AIPC_HASH_BUCKETS - 1)].head;
    while (e != nullptr && e->msg_id != h->msg_id) e = e->next;
    if (e != nullptr) {
        const uint8_t *w = pak->network_start;
        bool all = true;
        for (uint32_t i = 0; i < e->nrecip; i++) {
            aipc_recipient_t *r = &e->recips[i];
            if (r->addr == h->saddr) {
                r->status = (h->flags & AIPC_FLAG_ACK) != 0 ? AIPC_RCPT_ACKED : AIPC_RCPT_NACKED;
                r->status_code = h->ack_status;
                memcpy(r->raw, w + AIPC_OFF_SEQ_NO, 8);
            }
            if (r->status == AIPC_RCPT_PENDING) all = false;
        }
        if (all) free_ack_entry(e, false);
    }
    kr_upacket_release(pak);
}

// ---- Duplicate records -------------------------------------------------------------

static uint32_t rx_bucket(uint32_t msg_id, uint32_t saddr) { return (msg_id ^ saddr) & (AIPC_HASH_BUCKETS - 1); }

static void free_dup_entry(aipc_dup_entry_t *e, bool from_own_callback)
{
    bucket_unlink(&aipc_rx_id_hash_table[e->bucket], e);
    age_unlink(&dup_age, e);
    cancel_timer(&e->timer, from_own_callback);
    aipc_kfree(e);
}

static void aipc_dup_cleanup_timeout_handler(void *arg)
{
    auto *e = static_cast<aipc_dup_entry_t *>(arg);
    if (e != nullptr) free_dup_entry(e, true);
}

static aipc_dup_entry_t *find_dup(uint32_t saddr, uint32_t msg_id)
{
    for (aipc_dup_entry_t *e = aipc_rx_id_hash_table[rx_bucket(msg_id, saddr)].head; e != nullptr; e = e->next)
        if (e->saddr == saddr && e->msg_id == msg_id) return e;
    return nullptr;
}

static int is_duplicate_aipc_packet(const aipc_hdr_t *h, aipc_recipient_list_t *list)
{
    aipc_dup_entry_t *e = find_dup(h->saddr, h->msg_id);
    if (e == nullptr) return 0;
    aipc_stats[AIPC_STAT_RX_DUP]++;
    list->count = e->count;
    memcpy(list->entries, e->entries, sizeof e->entries);
    return 1;
}

static int add_an_entry_for_dup_check(aipc_client_t *client, const aipc_hdr_t *h, const aipc_recipient_list_t *list)
{
    while (dup_age.count >= AIPC_DUP_MAX_ENTRIES) {
        aipc_guard_stats.dup_evicted++;
        free_dup_entry(dup_age.oldest, false);
    }
    auto *e = static_cast<aipc_dup_entry_t *>(aipc_kmalloc(sizeof(aipc_dup_entry_t)));
    if (e == nullptr) return -12;
    memset(e, 0, sizeof *e);
    e->saddr = h->saddr;
    e->msg_id = h->msg_id;
    e->count = list->count > AIPC_RX_RECIPIENTS ? AIPC_RX_RECIPIENTS : list->count;
    memcpy(e->entries, list->entries, sizeof e->entries);
    e->bucket = rx_bucket(h->msg_id, h->saddr);
    bucket_push(&aipc_rx_id_hash_table[e->bucket], e);
    age_push(&dup_age, e);
    e->timer = kr_platform_timer_start(aipc_dup_cleanup_timeout_handler, e, client->cleanup_interval,
                                       "aipc_dup_cleanup_timeout_handler");
    return 0;
}

// ---- Reassembly ------------------------------------------------------------------

static void free_frag_entry(aipc_frag_entry_t *e, bool from_own_callback)
{
    bucket_unlink(&aipc_frag_hash_table[e->bucket], e);
    age_unlink(&frag_age, e);
    frag_bytes_held -= e->bytes;
    kr_upacket_queue_purge(&e->frags);
    cancel_timer(&e->timer, from_own_callback);
    aipc_kfree(e);
}

static void aipc_reassemble_cleanup_timeout_handler(void *arg)
{
    auto *e = static_cast<aipc_frag_entry_t *>(arg);
    if (e == nullptr) return;
    aipc_stats[AIPC_STAT_FRAG_CLEANUP_TOS]++;
    if (e->done == 0) aipc_stats[AIPC_STAT_FRAG_CLEANUP_ERRORS]++;
    free_frag_entry(e, true);
}

static void drop_bad_reassembly(aipc_frag_entry_t *e, const char *why)
{
    KR_LOG(kr_debug_print_aipc_recv, KR_LVL_LOG,
           "AIPC_RX_ERR aipc_rcv: %s, message %u from 0x%x dropped", why, e->msg_id, e->saddr);
    aipc_guard_stats.frag_bad++;
    aipc_stats[AIPC_STAT_RX_ERRORS]++;
    free_frag_entry(e, false);
}

static void evict_oldest_reassembly(void)
{
    aipc_frag_entry_t *e = frag_age.oldest;
    KR_LOG(kr_debug_print_aipc_recv, KR_LVL_LOG,
           "AIPC_RX_ERR aipc_rcv: too many unfinished messages, message %u from 0x%x dropped", e->msg_id, e->saddr);
    aipc_guard_stats.frag_evicted++;
    free_frag_entry(e, false);
}

static void rx_error(kr_upacket_t *pak, const char *why, uint32_t a, uint32_t b)
{
    KR_LOG(kr_debug_print_aipc_recv, KR_LVL_LOG, "AIPC_RX_ERR aipc_rcv: %s (%u, %u)", why, a, b);
    aipc_guard_stats.rx_malformed++;
    aipc_stats[AIPC_STAT_RX_ERRORS]++;
    kr_upacket_release(pak);
}

static uint32_t frame_offset(const kr_upacket_t *f) { return kr_get_be32(f->network_start + AIPC_OFF_OFFSET); }
static uint32_t frame_total(const kr_upacket_t *f) { return kr_get_be32(f->network_start + AIPC_OFF_TOTAL_LEN); }
static bool frame_more(const kr_upacket_t *f) { return (f->network_start[AIPC_OFF_FLAGS] & AIPC_FLAG_MORE_FRAGS) != 0; }

// Steps 9.3-9.4 of a delivered message: the acknowledgement and the record
// that suppresses repeats.
static void after_delivery(aipc_client_t *client, const aipc_hdr_t *h, aipc_recipient_list_t *list, int result)
{
    if ((h->flags & AIPC_FLAG_ACK_REQ) == 0) {
        if (result < 0) aipc_stats[AIPC_STAT_RX_ERRORS]++;
        return;
    }
    if (aipc_generate_ack_all(client->datalink_hdr_len, h, list) < 0) {
        KR_LOG(kr_debug_print_aipc_recv, KR_LVL_DEBUG, "<1> inside aipc_rcv no mem for ack");
        aipc_stats[AIPC_STAT_RX_ERRORS]++;
    }
    bool keep = false;
    for (uint32_t i = 0; i < list->count && i < AIPC_RX_RECIPIENTS; i++)
        if (list->entries[i].status_code >= 0) keep = true;
    if (list->count != 0 && keep) add_an_entry_for_dup_check(client, h, list);
}

static void deliver(aipc_client_t *client, kr_upacket_queue_t *q, const aipc_hdr_t *h, aipc_recipient_list_t *list)
{
    if (aipc_is_group(h->daddr)) aipc_stats[AIPC_STAT_RX_MCAST_PKTS]++;
    aipc_stats[AIPC_STAT_RX_PKTS]++;
    int result = client->rcv(q, list);
    // What the client did not take stays with the transport.
    kr_upacket_queue_purge(q);
    after_delivery(client, h, list, result);
}

static void receive_fragment(aipc_client_t *client, kr_upacket_t *pak, const aipc_hdr_t *h,
                             aipc_recipient_list_t *list)
{
    uint32_t bucket = rx_bucket(h->msg_id, h->saddr);
    aipc_frag_entry_t *e = aipc_frag_hash_table[bucket].head;
    while (e != nullptr && !(e->saddr == h->saddr && e->daddr == h->daddr && e->msg_id == h->msg_id)) e = e->next;
    if (e == nullptr) {
        while (frag_age.count >= AIPC_REASM_MAX_ENTRIES) evict_oldest_reassembly();
        e = static_cast<aipc_frag_entry_t *>(aipc_kmalloc(sizeof *e));
        if (e == nullptr) {
            rx_error(pak, "no memory for a reassembly", h->msg_id, h->saddr);
            return;
        }
        memset(e, 0, sizeof *e);
        e->saddr = h->saddr;
        e->daddr = h->daddr;
        e->msg_id = h->msg_id;
        e->bucket = bucket;
        kr_upacket_queue_init(&e->frags);
        bucket_push(&aipc_frag_hash_table[bucket], e);
        age_push(&frag_age, e);
        e->timer = kr_platform_timer_start(aipc_reassemble_cleanup_timeout_handler, e, client->cleanup_interval,
                                           "aipc_reassemble_cleanup_timeout_handler");
    }

    // Find the place by offset and refuse what cannot belong to one message.
    kr_upacket_t *before = nullptr, *after = e->frags.head;
    while (after != nullptr && frame_offset(after) <= h->offset) {
        before = after;
        after = after->nxt;
    }
    if (before != nullptr && frame_offset(before) == h->offset) {
        if (frame_total(before) == h->total_len) {
            rx_error(pak, "duplicate fragment", h->msg_id, h->offset);
            return;
        }
        kr_upacket_release(pak);
        drop_bad_reassembly(e, "fragments overlap");
        return;
    }
    if ((before != nullptr && frame_offset(before) + frame_total(before) > h->offset) ||
        (after != nullptr && h->offset + h->total_len > frame_offset(after))) {
        kr_upacket_release(pak);
        drop_bad_reassembly(e, "fragments overlap");
        return;
    }
    if ((before != nullptr && !frame_more(before)) || (after != nullptr && (h->flags & AIPC_FLAG_MORE_FRAGS) == 0)) {
        kr_upacket_release(pak);
        drop_bad_reassembly(e, "fragment past the last one");
        return;
    }

    // Keep the tables within their byte cap, the oldest messages going first.
    while (frag_bytes_held + pak->pkt_size > AIPC_REASM_MAX_BYTES && frag_age.oldest != e) evict_oldest_reassembly();
    if (frag_bytes_held + pak->pkt_size > AIPC_REASM_MAX_BYTES) {
        kr_upacket_release(pak);
        aipc_guard_stats.frag_evicted++;
        free_frag_entry(e, false);
        return;
    }

    if (before == nullptr)
        kr_upacket_insqueue(e->frags.head, pak, &e->frags);
    else if (after == nullptr)
        kr_upacket_enqueue(&e->frags, pak);
    else
        kr_upacket_insqueue(after, pak, &e->frags);
    e->len += h->total_len;
    e->bytes += pak->pkt_size;
    frag_bytes_held += pak->pkt_size;

    kr_upacket_t *last = e->frags.tail;
    if (frame_more(last) || e->len != frame_offset(last) + frame_total(last)) return;
    KR_LOG(kr_debug_print_aipc_recv, KR_LVL_DEBUG, "REASSEMBLY_DONE");

    e->done = 1;
    kr_upacket_queue_t q = e->frags;
    kr_upacket_queue_init(&e->frags);
    frag_bytes_held -= e->bytes;
    e->bytes = 0;
    free_frag_entry(e, false);

    if ((h->flags & AIPC_FLAG_ACK_REQ) != 0 && is_duplicate_aipc_packet(h, list)) {
        KR_LOG(kr_debug_print_aipc_recv, KR_LVL_DEBUG, "<1> inside aipc_rcv duplicate reassembled packet rx");
        aipc_generate_ack_all(client->datalink_hdr_len, h, list);
        kr_upacket_queue_purge(&q);
        return;
    }
    strip_aipc_headers(&q);
    deliver(client, &q, h, list);
}

// ---- Receiving -------------------------------------------------------------------

int aipc_rcv(kr_upacket_t *pak, void *dev, uint32_t)
{
    if (pak == nullptr) return 0;
    KR_LOG(kr_debug_print_aipc_recv, KR_LVL_DEBUG, "aipc_rcv(len %d, %s)", (int)pak->length,
           dev != nullptr ? static_cast<aipc_physical_dev_t *>(dev)->name : "none");
    if ((kr_debug_print_aipc_recv & KR_LVL_TEMP) != 0) krprint_hex(pak->data_start, pak->length, 16, 0);

    // Everything below reads the 62 bytes of headers and trusts total_len only
    // once it is known to lie inside the frame.
    uint32_t hdr_at = (uint32_t)(pak->network_start - pak->data_start);
    if (pak->mac_start == nullptr || hdr_at != AIPC_ETH_HDR_LEN + AIPC_LLC_SNAP_LEN ||
        pak->length < AIPC_FRAME_HDR_LEN) {
        rx_error(pak, "truncated frame", pak->length, hdr_at);
        return 0;
    }
    aipc_mux_rcv(pak);
    aipc_hdr_t h;
    ntoh_aipc_hdr(pak->network_start, &h);
    if (h.domain_id == 0 || aipc_domain_id == 0 || h.domain_id != (uint16_t)aipc_domain_id) {
        KR_LOG(kr_debug_print_aipc_recv, KR_LVL_DEBUG, "%s: Dropping packet from domain_id %d (local domain_id is %d)",
               "aipc_rcv", h.domain_id, (int)aipc_domain_id);
        kr_upacket_release(pak);
        aipc_stats[AIPC_STAT_RX_WRONG_DOMAIN]++;
        return 0;
    }
    aipc_stats[AIPC_STAT_RX_FRAGS]++;
    aipc_stats[AIPC_STAT_RX_BYTES] +=
        pak->length + AIPC_LLC_SNAP_LEN + (aipc_physical_dev != nullptr ? aipc_physical_dev->hard_header_len : 0) - 22;

    uint32_t room = pak->length - hdr_at;
    if (h.type == MAX_PROTOCOLS) {
        bool node_frame = h.saddr == AIPC_BCAST_ADDR || (h.saddr >> 24) == 0;
        if (node_frame && room < AIPC_HDR_LEN + AIPC_NODE_CFG_DATA_LEN) {
            rx_error(pak, "truncated configuration frame", pak->length, 0);
            return 0;
        }
        aipc_rcv_cfg_pkt(pak, &h);
        return 0;
    }
    if (h.total_len < AIPC_HDR_LEN || h.total_len > room) {
        rx_error(pak, "length past the frame", h.total_len, room);
        return 0;
    }
    // Bytes behind the AIPC data (padding) are not part of the message.
    pak->length = hdr_at + h.total_len;

    if (aipc_mcast_cfg_sent == 0) aipc_send_first_mcast_cfg();

    bool whole = (h.flags & AIPC_FLAG_MORE_FRAGS) == 0 && h.offset == 0;
    aipc_client_t *client = h.type < MAX_PROTOCOLS ? aipc_services[h.type] : nullptr;
    if (client == nullptr || client->rcv == nullptr) {
        if ((h.flags & AIPC_FLAG_ACK_REQ) != 0 && whole)
            KR_LOG(kr_debug_print_aipc_recv, KR_LVL_DEBUG, "<1> skip nack generation");
        else
            KR_LOG(kr_debug_print_aipc_recv, KR_LVL_DEBUG, "<1> aipc_recv could not find matching protocol or service.");
        kr_upacket_release(pak);
        return 0;
    }
    bool for_us = aipc_my_addr_srch(h.daddr) || h.daddr == AIPC_LOCAL_ANY || h.daddr == AIPC_BCAST_ADDR ||
                  (aipc_is_group(h.daddr) && aipc_group_valid(h.daddr));
    if (!for_us) {
        KR_LOG(kr_debug_print_aipc_recv, KR_LVL_DEBUG, "<1> aipc_recv could not find matching protocol or service.");
        kr_upacket_release(pak);
        return 0;
    }
    if ((h.flags & (AIPC_FLAG_ACK | AIPC_FLAG_NACK)) != 0) {
        process_ack(pak, &h);
        return 0;
    }

    aipc_recipient_t entries[AIPC_RX_RECIPIENTS] = {};
    aipc_recipient_list_t list = {0, entries, 0, AIPC_RX_RECIPIENTS};
    if (whole) {
        if ((h.flags & AIPC_FLAG_ACK_REQ) != 0 && is_duplicate_aipc_packet(&h, &list)) {
            aipc_generate_ack_all(client->datalink_hdr_len, &h, &list);
            kr_upacket_release(pak);
            return 0;
        }
        pak->network_start += AIPC_HDR_LEN;
        kr_upacket_queue_t q;
        kr_upacket_queue_init(&q);
        kr_upacket_enqueue(&q, pak);
        deliver(client, &q, &h, &list);
        return 0;
    }
    if (h.offset > AIPC_REASM_MAX_TOTAL || h.total_len > AIPC_REASM_MAX_TOTAL - h.offset) {
        rx_error(pak, "fragment offset past the message", h.offset, h.total_len);
        return 0;
    }
    receive_fragment(client, pak, &h, &list);
    return 0;
}

// ---- Stop ------------------------------------------------------------------------

void cleanup_ack_timers(void)
{
    for (auto &b : aipc_ack_pend_hash_table) {
        while (b.head != nullptr) {
            KR_LOG(kr_debug_print_aipc_init, KR_LVL_DEBUG, "%s: Freeing entry %p", __func__, static_cast<void *>(b.head));
            free_ack_entry(b.head, false);
        }
    }
    KR_LOG(kr_debug_print_aipc_init, KR_LVL_DEBUG, "<1> inside cleanup_ack_timers after freeing clone_fragments");
}

void cleanup_reassembly_timers(void)
{
    KR_LOG(kr_debug_print_aipc_init, KR_LVL_DEBUG, "%s: About to reassemble", __func__);
    for (auto &b : aipc_frag_hash_table)
        while (b.head != nullptr) free_frag_entry(b.head, false);
}

void cleanup_dup_pkt_timers(void)
{
    for (auto &b : aipc_rx_id_hash_table)
        while (b.head != nullptr) free_dup_entry(b.head, false);
}

// ---- Debug print -----------------------------------------------------------------

int aipc_dump_debug(void)
{
    static const uint32_t order[AIPC_STAT_COUNT] = {0, 1, 3, 2, 4, 5, 6, 7, 9, 8, 11, 10, 13, 12, 15, 14,
                                                    16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
    kr_log_file_printf("Internal AIPC Inforamation:\n");
    for (uint32_t i : order) {
        char label[64];
        snprintf(label, sizeof label, "%s:", aipc_stat_labels[i]);
        kr_log_file_printf("%-32s%d\n", label, (int)aipc_stats[i]);
    }
    kr_log_file_printf("%-32s%s\n", "AIPC interface:", aipc_interface);
    kr_log_file_printf("%-32s%d\n", "AIPC domain ID:", (int)aipc_domain_id);
    kr_log_file_printf("Current timer to packet count   %d:%d\n", 1,
                       (int)(dpa_max_aipc_message_processed == 0 ? 1 : dpa_max_aipc_message_processed));
    aipc_mux_dump_debug();
    aipc_dump_dest_mac_tbl();
    return 0;
}
