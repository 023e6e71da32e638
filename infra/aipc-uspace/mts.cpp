// MTS messaging, the MTS client of the transport, and the transport's start,
// stop, heap, client registry and control calls.
#include <sys/select.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_thread.h"
#include "krlog.h"
#include "krprint.h"
#include "mts.h"

mts_addr_t my_mts_addr = {0, 0};
static uint32_t my_mts_sap_index = 0;
uint32_t mts_msg_counter = 0;
uint32_t my_aipc_addr = 0;
aipc_client_t *mts_aipc_ops = nullptr;
kr_upacket_queue_t mts_recv_q = {nullptr, nullptr, 0};
uint32_t mts_receiving = 0;
uint32_t mts_rx_bad = 0;
static uint32_t mts_bound = 0;
mts_recv_pass_fn_t mts_recv_pass = aipc_process_recv_queue;

aipc_client_t *aipc_services[MAX_PROTOCOLS];
kr_heap_t *kr_aipc_heap = KR_HEAP_NULL;
uint32_t dpa_max_aipc_message_processed = 0;

// ---- Heap ----------------------------------------------------------------------

int kr_aipc_heap_init(void)
{
    kr_aipc_heap = kr_heap_create("aipc", 204800, 4096000);
    return kr_aipc_heap == KR_HEAP_NULL ? -1 : 0;
}

int kr_aipc_heap_exit(void)
{
    if (KR_ASSERT_FAILS(kr_aipc_heap != KR_HEAP_NULL)) return -1;
    kr_heap_destroy(kr_aipc_heap, 1);
    kr_aipc_heap = KR_HEAP_NULL;
    return 0;
}

void *aipc_kmalloc(uint32_t size)
{
    if (kr_aipc_heap == KR_HEAP_NULL) return nullptr;
    void *p = kr_heap_alloc_wait(kr_aipc_heap, size);
    KR_LOG(kr_debug_print_aipc_init, KR_LVL_DEBUG, "aipc_kmalloc 0x%08x", (unsigned)(uintptr_t)p);
    return p;
}

void aipc_kfree(void *p)
{
    if (p == nullptr || kr_aipc_heap == KR_HEAP_NULL) return;
    KR_LOG(kr_debug_print_aipc_init, KR_LVL_DEBUG, "aipc_mfree 0x%08x", (unsigned)(uintptr_t)p);
    kr_heap_free(kr_aipc_heap, p);
}

// ---- Transport start and stop -----------------------------------------------------

int aipc_init(void)
{
    KR_LOG(kr_debug_print_aipc_init, KR_LVL_DEBUG, "aipc_init()");
    if (kr_aipc_heap_init() != 0) return -1;
    dpa_timer_set_allocator(aipc_kmalloc, aipc_kfree);
    aipc_send_pak = nullptr;
    uint8_t buf[4] = {};
    if (kr_agent_dpa_call(63, 0, 1, buf, sizeof buf, nullptr) == 0) {
        aipc_domain_id = kr_get_le32(buf);
        kr_log_file_printf("%s: AIPC Domain ID set to %d\n", "aipc_init", (int)aipc_domain_id);
    } else {
        aipc_domain_id = 0;
    }
    aipc_is_eobc_failed = 0;
    aipc_link_lost = 0;
    memset(aipc_mcast_groups, 0, sizeof aipc_mcast_groups);
    for (uint32_t i = 0; i <= 16; i++) aipc_mcast_groups[i].group = 0xFF000000 + i;
    memset(aipc_dest_mac_addrs, 0xFF, sizeof aipc_dest_mac_addrs);
    memset(&aipc_my_addr, 0, sizeof aipc_my_addr);
    memset(aipc_active_nodes, 0, sizeof aipc_active_nodes);
    aipc_num_active_nodes = 0;
    memset(aipc_stats, 0, sizeof aipc_stats);
    memset(&aipc_guard_stats, 0, sizeof aipc_guard_stats);
    aipc_tables_init();
    aipc_mux_init();
    aipc_dll_new = static_cast<aipc_dll_t *>(aipc_kmalloc(sizeof(aipc_dll_t)));
    if (aipc_dll_new == nullptr)
        printf("WARNING: aipc_dll_new == NULL\n");
    else
        aipc_dll_new->hdr_len = AIPC_LLC_SNAP_LEN;
    aipc_physical_dev = nullptr;
    aipc_remote_mac_learning = 1;
    aipc_cfg_rcvd = 0;
    aipc_mcast_cfg_sent = 0;
    aipc_error = 0;
    aipc_id = aipc_seq_no = 0;
    aipc_add_node(0x0601);
    aipc_add_node(0x0501);
    return 0;
}

void aipc_exit(void)
{
    aipc_dll_new = nullptr;
    cleanup_reassembly_timers();
    cleanup_ack_timers();
    cleanup_dup_pkt_timers();
    for (uint32_t p = 0; p < MAX_PROTOCOLS; p++) aipc_services[p] = nullptr;
    mts_aipc_ops = nullptr;
    if (kr_aipc_heap != KR_HEAP_NULL) kr_aipc_heap_exit();
    // Timers of other agents still queued went with the heap.
    o_init(&dpa_timer_q);
    dpa_timer_set_allocator(nullptr, nullptr);
    KR_LOG(kr_debug_print_aipc_init, KR_LVL_DEBUG, "<1> unregister(aipc) returned");
}

aipc_client_t *register_aipc_client(uint32_t proto, aipc_rcv_fn_t rcv)
{
    KR_LOG(kr_debug_print_aipc_init, KR_LVL_DEBUG, "<1> inside register_aipc_client routine");
    if (rcv == nullptr || proto >= MAX_PROTOCOLS || aipc_dll_new == nullptr || aipc_physical_dev == nullptr)
        return nullptr;
    if (aipc_physical_dev->mtu < 576) {
        KR_LOG(kr_debug_print_aipc_init, KR_LVL_ERROR, "aipc_physical_dev (%08x) mtu %d is too small",
               (unsigned)(uintptr_t)aipc_physical_dev, (int)aipc_physical_dev->mtu);
        return nullptr;
    }
    if (aipc_services[proto] != nullptr) return nullptr;
    auto *c = static_cast<aipc_client_t *>(aipc_kmalloc(sizeof(aipc_client_t)));
    if (c == nullptr) return nullptr;
    memset(c, 0, sizeof *c);
    c->proto = proto;
    aipc_client_size(c);
    c->retry_count = 6;
    c->retrans_interval = 1000000;
    c->cleanup_interval = 12000000;
    c->send = aipc_send;
    c->rcv = rcv;
    c->ioctl = aipc_ioctl;
    aipc_services[proto] = c;
    KR_LOG(kr_debug_print_aipc_init, KR_LVL_DEBUG, "proto %d registered", (int)proto);
    return c;
}

int unregister_aipc_client(uint32_t proto)
{
    if (proto >= MAX_PROTOCOLS || aipc_services[proto] == nullptr) return -22;
    KR_LOG(kr_debug_print_aipc_init, KR_LVL_DEBUG, "<1> unregister_aipc_client before freeing aipc_services entry");
    aipc_kfree(aipc_services[proto]);
    aipc_services[proto] = nullptr;
    return 0;
}

int aipc_ioctl(uint32_t cmd, uint32_t, void *arg)
{
    KR_LOG(kr_debug_print_aipc_ioctl, KR_LVL_DEBUG, "aipc_ioctl()");
    auto *w = static_cast<uint32_t *>(arg);
    if (arg == nullptr && cmd != MTSIOC_AIPC_CLRSTATS) return -22;
    switch (cmd) {
    case MTSIOC_AIPC_SETADDR:
        KR_LOG(kr_debug_print_aipc_ioctl, KR_LVL_DEBUG, "MTSIOC_AIPC_SETADDR");
        aipc_my_addr_add(w[0]);
        aipc_kr_send_config_packet();
        return 0;
    case MTSIOC_AIPC_DELADDR:
        aipc_my_addr_rem(w[0]);
        aipc_kr_send_config_packet();
        return 0;
    case MTSIOC_AIPC_GETADDR:
        w[0] = aipc_my_addr_first();
        return 0;
    case MTSIOC_AIPC_CLRSTATS:
        memset(aipc_stats, 0, sizeof aipc_stats);
        return 0;
    case MTSIOC_AIPC_ADDMEMBER:
    case MTSIOC_AIPC_DELMEMBER: {
        bool add = cmd == MTSIOC_AIPC_ADDMEMBER;
        KR_LOG(kr_debug_print_aipc_ioctl, KR_LVL_DEBUG,
               add ? "<1> aipc_ioctl add mcast member group %08x member %08x"
                   : "<1> aipc_ioctl remove mcast member group %08x member %08x",
               w[0], w[1]);
        int rc = add ? aipc_add_mcast_member(w) : aipc_remove_mcast_member(w);
        if (rc == 0 && !aipc_my_addr_srch(w[1])) aipc_generate_mcast_cfg_pkt(w[1], w[0], cmd);
        return rc;
    }
    case 0x40044144:
    case 0x40044145:
        return -14;
    default:
        return -95;
    }
}

// ---- Message layer ------------------------------------------------------------------

int mts_init(void)
{
    kr_upacket_queue_purge(&mts_recv_q);
    mts_receiving = 0;
    mts_bound = 0;
    mts_msg_counter = 0;
    mts_rx_bad = 0;
    o_init(&dpa_timer_q);
    return 0;
}

void mts_exit(void)
{
    mts_receiving = 0;
    kr_upacket_queue_purge(&mts_recv_q);
    if (mts_aipc_ops != nullptr) {
        unregister_aipc_client(0);
        mts_aipc_ops = nullptr;
    }
}

int mts_bind(uint32_t, uint32_t sap, const uint32_t *, const char *)
{
    my_mts_addr.sap = sap;
    my_mts_sap_index = 0;
    mts_bound = 1;
    return (int)my_mts_sap_index;
}

int mts_unbind(void)
{
    mts_bound = 0;
    my_mts_sap_index = 0;
    return 0;
}

int mts_set_my_addr(uint32_t, uint32_t node)
{
    my_mts_addr.node = node;
    return 0;
}

uint32_t mts_my_addr_get(void) { return my_mts_addr.node; }

static bool mts_client_ready(void)
{
    if (mts_aipc_ops == nullptr) mts_aipc_ops = register_aipc_client(0, mts_rx);
    return mts_aipc_ops != nullptr;
}

int mts_set_state(void)
{
    if (!mts_client_ready()) {
        KR_LOG(kr_debug_print_aipc_mts, KR_LVL_LOG, "mts_set_state: mts_aipc_ops == NULL");
        return -1;
    }
    uint32_t node = my_mts_addr.node;
    if (aipc_ioctl(MTSIOC_AIPC_SETADDR, 0, &node) == 0) my_aipc_addr = node;
    return 0;
}

int mts_set_remote_mac_learning(uint32_t, uint32_t value)
{
    aipc_remote_mac_learning = value;
    if (value == 1) aipc_cfg_rcvd = 0;
    return 0;
}

int kr_set_aipc_nodeaddr_state(uint32_t node)
{
    mts_set_remote_mac_learning(0, 0);
    mts_set_my_addr(0, node);
    return mts_set_state();
}

int mts_get_aipc_cfg_rcvf(void) { return aipc_remote_mac_learning == 0 && aipc_cfg_rcvd != 0 ? 1 : 0; }

static int mts_member(bool add, uint32_t group, uint32_t member)
{
    if (!mts_client_ready()) {
        KR_LOG(kr_debug_print_aipc_mts, KR_LVL_LOG,
               add ? "mts_add_mcast_member: mts_aipc_ops == NULL" : "mts_remove_mcast_member: mts_aipc_ops == NULL");
        return -1;
    }
    uint32_t pair[2] = {group, member};
    return aipc_ioctl(add ? MTSIOC_AIPC_ADDMEMBER : MTSIOC_AIPC_DELMEMBER, 0, pair);
}

int mts_add_mcast_member(uint32_t, uint32_t group, uint32_t member) { return mts_member(true, group, member); }
int mts_remove_mcast_member(uint32_t, uint32_t group, uint32_t member) { return mts_member(false, group, member); }

int mts_send(int, uint32_t dst_node, uint32_t dst_sap, uint32_t opcode, const void *payload, uint32_t size,
             mts_msg_t *out, mts_msg_t *request, const mts_send_opt_t *options)
{
    KR_LOG(kr_debug_print_aipc_mts, KR_LVL_DEBUG, "mts_send(payload_size %d)", (int)size);
    if (mts_aipc_ops == nullptr) {
        KR_LOG(kr_debug_print_aipc_mts, KR_LVL_WARNING, "mts_send() mts_aipc_ops is NULL");
        return -1;
    }
    if (out != nullptr) out->pak = nullptr;
    uint32_t header_size = mts_aipc_ops->datalink_hdr_len;
    if (KR_ASSERT_FAILS(header_size != 0)) {
        KR_LOG(kr_debug_print_aipc_mts, KR_LVL_LOG, "mts_ops header size is zero");
        return -1;
    }
    if (size > mts_aipc_ops->max_msg_len || (size != 0 && payload == nullptr)) return -1;
    // A message lost for lack of memory is counted with the transport's own.
    auto no_memory = [] {
        aipc_stats[AIPC_STAT_TX_ENOMEM_ERRORS]++;
        aipc_stats[AIPC_STAT_TX_ERRORS]++;
        return -1;
    };
    kr_upacket_t *pak = kr_alloc_upacket();
    if (pak == nullptr) {
        KR_LOG(kr_debug_print_aipc_mts, KR_LVL_LOG, "mts_send: can't allocate kr_upacket_t");
        return no_memory();
    }
    uint32_t bufsize = size + header_size + 144;
    pak->pkt = kr_platform_alloc_packet(bufsize);
    if (pak->pkt == nullptr) {
        KR_LOG(kr_debug_print_aipc_mts, KR_LVL_LOG, "mts_send: can't allocate pak of size %d", (int)(size + 44));
        kr_free_upacket(pak);
        return no_memory();
    }
    pak->pkt_size = bufsize;
    pak->dev = aipc_physical_dev;
    pak->data_start = pak->network_start = pak->pkt + header_size;
    uint8_t *h = pak->data_start;
    uint32_t src_sap = my_mts_addr.sap, token = 0;
    if (request != nullptr && request->pak != nullptr && request->pak->network_start != nullptr) {
        const uint8_t *rh = request->pak->network_start;
        uint32_t rtoken = kr_get_be32(rh + MTS_OFF_RR_TOKEN);
        if (rtoken != 0) {
            token = rtoken | MTS_RR_RESPONSE;
            src_sap = kr_get_be32(rh + MTS_OFF_DST_SAP);
        }
    }
    kr_put_be32(h + MTS_OFF_VERSION, MTS_VERSION);
    kr_put_be32(h + MTS_OFF_DST_NODE, dst_node);
    kr_put_be32(h + MTS_OFF_SRC_NODE, my_mts_addr.node);
    kr_put_be32(h + MTS_OFF_DST_SAP, dst_sap);
    kr_put_be32(h + MTS_OFF_SRC_SAP, src_sap);
    kr_put_be32(h + MTS_OFF_OPCODE, opcode);
    if (++mts_msg_counter == 0) mts_msg_counter = 1;
    kr_put_be32(h + MTS_OFF_MSG_ID, mts_msg_counter);
    kr_put_be32(h + MTS_OFF_RR_TOKEN, token);
    kr_put_be32(h + MTS_OFF_TOTAL_LEN, size + MTS_HDR_LEN);
    if (size != 0) memcpy(h + MTS_HDR_LEN, payload, size);
    pak->length = MTS_HDR_LEN + size;
    if ((kr_debug_print_aipc_mts & KR_LVL_DEBUG) != 0) krprint_hex(h, pak->length, 16, 0);
    uint32_t ask = options != nullptr && options->words[1] == 1 ? 0 : 1;
    if (mts_aipc_ops->send == nullptr) {
        kr_upacket_release(pak);
        return -1;
    }
    return mts_aipc_ops->send(0, my_mts_addr.node, dst_node, pak, nullptr, ask);
}

int mts_recv(int, mts_msg_t *handle)
{
    if (handle == nullptr) return -1;
    for (;;) {
        if (mts_receiving == 0) return -1;
        mts_recv_pass();
        kr_upacket_t *pak = kr_upacket_dequeue(&mts_recv_q);
        if (pak != nullptr) {
            *handle = {MTS_MSG_MAGIC, pak, 0, 0};
            return 0;
        }
    }
}

int mts_drop(int, mts_msg_t *handle)
{
    if (handle == nullptr) return 0;
    kr_upacket_release(handle->pak);
    handle->pak = nullptr;
    return 0;
}

// Refuses a message whose header is cut or whose total_len is not the bytes
// that came, so that a bad message is never handed to a handler.
static bool mts_msg_sound(const kr_upacket_t *pak)
{
    uint32_t have = pak->length - (uint32_t)(pak->network_start - pak->data_start);
    if (have < MTS_HDR_LEN) return false;
    return kr_get_be32(pak->network_start + MTS_OFF_TOTAL_LEN) == have;
}

static void mts_refuse(aipc_recipient_list_t *list, const char *why, uint32_t a)
{
    KR_LOG(kr_debug_print_aipc_mts, KR_LVL_LOG, "MTS_RX_ERR mts_rx: %s (%u)", why, a);
    mts_rx_bad++;
    list->count = 1;
    memset(&list->entries[0], 0, sizeof list->entries[0]);
    list->entries[0].addr = my_mts_addr.node;
    list->entries[0].status_code = -1;
}

int mts_rx(kr_upacket_queue_t *queue, aipc_recipient_list_t *list)
{
    kr_upacket_t *pak;
    if (kr_upacket_queue_len(queue) <= 1) {
        pak = kr_upacket_dequeue(queue);
        if (pak == nullptr) {
            KR_LOG(kr_debug_print_aipc_mts, KR_LVL_LOG, "mts_rx !pak");
            return -1;
        }
    } else {
        uint32_t total = 0;
        for (kr_upacket_t *f = queue->head; f != nullptr; f = f->nxt) total += f->length - AIPC_FRAME_HDR_LEN;
        if (total == 0) {
            KR_LOG(kr_debug_print_aipc_mts, KR_LVL_LOG, "MTS: 0-sized packet received from AIPC");
            return -22;
        }
        kr_upacket_t *big = kr_alloc_upacket();
        if (big == nullptr) {
            KR_LOG(kr_debug_print_aipc_mts, KR_LVL_LOG, "mts_rx can't allocate big_pak");
            return -1;
        }
        big->pkt = kr_platform_alloc_packet(total + 100);
        if (big->pkt == nullptr) {
            KR_LOG(kr_debug_print_aipc_mts, KR_LVL_LOG, "mts_rx can't allocate big_pak->pkt size %d", (int)total);
            kr_free_upacket(big);
            return -1;
        }
        big->pkt_size = total + 100;
        big->data_start = big->network_start = big->pkt;
        auto *mac = static_cast<uint8_t *>(kr_agent_heap != KR_HEAP_NULL ? kr_heap_alloc(kr_agent_heap, 14) : nullptr);
        if (mac == nullptr) {
            KR_LOG(kr_debug_print_aipc_mts, KR_LVL_LOG, "Could not allocate MAC Header for big pkt");
            kr_upacket_release(big);
            return -1;
        }
        big->mac_start = mac;
        big->flags |= KR_UPACKET_OWN_MAC_HDR;
        bool mac_copied = false;
        uint32_t copied = 0;
        big->dev = queue->head->dev;
        while ((pak = kr_upacket_dequeue(queue)) != nullptr) {
            uint32_t n = pak->length - AIPC_FRAME_HDR_LEN;
            memcpy(big->pkt + copied, pak->network_start, n);
            copied += n;
            if (!mac_copied && pak->mac_start != nullptr) {
                memcpy(mac, pak->mac_start, 14);
                mac_copied = true;
                KR_LOG(kr_debug_print_aipc_mts, KR_LVL_DEBUG, "Copied MAC Header into big pak");
            }
            kr_upacket_release(pak);
        }
        if (!mac_copied) KR_LOG(kr_debug_print_aipc_mts, KR_LVL_DEBUG, "MAC Hdr not copied");
        if (copied != total) KR_LOG(kr_debug_print_aipc_mts, KR_LVL_WARNING, "memcpy error %d != %d", (int)copied, (int)total);
        big->length = copied;
        pak = big;
    }
    if (!mts_msg_sound(pak)) {
        uint32_t have = pak->length - (uint32_t)(pak->network_start - pak->data_start);
        mts_refuse(list, have < MTS_HDR_LEN ? "message shorter than its header" : "total length differs from the message",
                   have);
        kr_upacket_release(pak);
        return -22;
    }
    list->count = 1;
    memset(&list->entries[0], 0, sizeof list->entries[0]);
    list->entries[0].addr = my_mts_addr.node;
    memcpy(list->entries[0].raw, pak->network_start + MTS_OFF_RESERVED, 8);
    kr_upacket_enqueue(&mts_recv_q, pak);
    return 0;
}

// ---- Accessors ----------------------------------------------------------------------

static const uint8_t *hdr_of(const mts_msg_t *h)
{
    return h == nullptr || h->pak == nullptr ? nullptr : h->pak->network_start;
}

uint8_t *mts_payload_get(const mts_msg_t *handle)
{
    if (handle == nullptr || handle->pak == nullptr) return nullptr;
    return handle->pak->network_start + MTS_HDR_LEN;
}

uint32_t mts_payload_size(const mts_msg_t *handle)
{
    if (handle == nullptr || handle->pak == nullptr) return 0;
    const kr_upacket_t *p = handle->pak;
    return p->length - (uint32_t)(p->network_start - p->data_start) - MTS_HDR_LEN;
}

int32_t mts_opc_get(const mts_msg_t *handle)
{
    const uint8_t *h = hdr_of(handle);
    return h == nullptr ? -1 : (int32_t)kr_get_be32(h + MTS_OFF_OPCODE);
}

int mts_opc_set(mts_msg_t *handle, uint32_t opcode)
{
    if (handle == nullptr || handle->pak == nullptr || handle->pak->network_start == nullptr) return -1;
    kr_put_be32(handle->pak->network_start + MTS_OFF_OPCODE, opcode);
    return 0;
}

int mts_saddr_get(const mts_msg_t *handle, mts_addr_t *addr)
{
    if (addr == nullptr) return -22;
    const uint8_t *h = hdr_of(handle);
    if (h == nullptr) return -22;
    addr->node = kr_get_be32(h + MTS_OFF_SRC_NODE);
    addr->sap = kr_get_be32(h + MTS_OFF_SRC_SAP);
    return 0;
}

int mts_saddr_set(mts_msg_t *handle, const mts_addr_t *addr)
{
    if (handle == nullptr || handle->pak == nullptr || handle->pak->network_start == nullptr || addr == nullptr)
        return -1;
    kr_put_be32(handle->pak->network_start + MTS_OFF_SRC_NODE, addr->node);
    kr_put_be32(handle->pak->network_start + MTS_OFF_SRC_SAP, addr->sap);
    return 0;
}

int mts_daddr_get(const mts_msg_t *handle, mts_addr_t *addr)
{
    if (addr == nullptr) return -22;
    const uint8_t *h = hdr_of(handle);
    if (h == nullptr) return -22;
    addr->node = kr_get_be32(h + MTS_OFF_DST_NODE);
    addr->sap = kr_get_be32(h + MTS_OFF_DST_SAP);
    return 0;
}

uint32_t mts_rrtoken_get(const mts_msg_t *handle)
{
    if (handle == nullptr || handle->pak == nullptr) {
        KR_LOG(kr_debug_print_aipc_mts, KR_LVL_WARNING, "%s: MTS MSG PAYLOAD NULL !! ", __func__);
        return 0;
    }
    if (handle->pak->network_start == nullptr) {
        KR_LOG(kr_debug_print_aipc_mts, KR_LVL_WARNING, "%s: Network header for MTS MSG NULL !! ", __func__);
        return 0;
    }
    return kr_get_be32(handle->pak->network_start + MTS_OFF_RR_TOKEN) & ~MTS_RR_RESPONSE;
}

int mts_mac_saddr_get(const mts_msg_t *handle, uint8_t *mac)
{
    if (mac == nullptr) return -22;
    if (handle == nullptr || handle->pak == nullptr) {
        KR_LOG(kr_debug_print_aipc_mts, KR_LVL_WARNING, "pak is NULL");
        return -22;
    }
    if (handle->pak->mac_start == nullptr) {
        KR_LOG(kr_debug_print_aipc_mts, KR_LVL_WARNING, "pak->mac.ethernet is NULL");
        return -22;
    }
    memcpy(mac, handle->pak->mac_start + 6, 6);
    return 0;
}

int mts_mac_daddr_get(const mts_msg_t *handle, uint8_t *mac)
{
    if (mac == nullptr || handle == nullptr || handle->pak == nullptr || handle->pak->mac_start == nullptr) return -22;
    memcpy(mac, handle->pak->mac_start, 6);
    return 0;
}

// ---- The select loop's pass, as far as the transport goes ----------------------------

int dpa_fifo_fd = -1;
int platform_fd = -1;
uint32_t dvs_created = 0;
aipc_loop_ops_t aipc_loop_ops = {};

static void loop_say(const char *what)
{
    KR_LOG(kr_debug_print_aipc_recv, KR_LVL_DEBUG, "%s: %s", "aipc_process_recv_queue", what);
}

// The switch's state once the domain is known again (or the link came up).
static void check_dvs(void)
{
    if (aipc_loop_ops.verify_dvs_created == nullptr || aipc_loop_ops.handle_dvs_added == nullptr) return;
    if (dvs_created == 0 && aipc_loop_ops.verify_dvs_created() == 0) aipc_loop_ops.handle_dvs_added();
}

// One turn's link state: true when the device is waited on this turn.
static bool link_turn(void)
{
    if (aipc_link_lost != 0) return false;
    if (aipc_socket >= 0) {
        if (aipc_domain_id != 0) return true;
        if (aipc_verify_domain_id() == 0) {
            loop_say("checking dvs status change");
            check_dvs();
        }
        return false;
    }
    if (aipc_domain_id == 0 && aipc_verify_domain_id() != 0) return false;
    if (aipc_loop_ops.link_init == nullptr) return false;
    loop_say("aipc_socket -1, initializing");
    if (aipc_loop_ops.link_init() != 0) return false;
    loop_say("Platform init worked, calling module init");
    aipc_kr_send_config_packet();
    KR_LOG(kr_debug_print_aipc_recv, KR_LVL_INFO, "Caling DPA module do Init");
    if (aipc_loop_ops.module_init != nullptr) aipc_loop_ops.module_init();
    if (aipc_loop_ops.verify_dvs_created != nullptr && aipc_loop_ops.verify_dvs_created() != 0) {
        KR_ASSERT_FAILS(false && "kr_verify_dvs_created() == 0");
        KR_LOG(kr_debug_print_aipc_recv, KR_LVL_WARNING,
               "Domain ID and AIPC Socket are set, but DVS Status is not UP. Invalid Scenario. Asserting now !! ");
    }
    if (aipc_loop_ops.handle_dvs_added != nullptr) aipc_loop_ops.handle_dvs_added();
    return aipc_socket >= 0 && aipc_socket < FD_SETSIZE;
}

// A read that failed without the device being gone: nothing was queued after
// all, or the host refused this one read.
static bool read_failure_passes(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == EIO || err == ENOMEM || err == ENOBUFS;
}

// Device 0 is at its end (the host went away) and stays readable: waiting on
// it again would turn the loop into a busy loop. The link is closed for good
// and the receive loop ends, so that the agent stops.
static void lose_link(ssize_t got, int err)
{
    const char *why = got == 0 ? "reached its end" : strerror(err);
    KR_LOG(kr_debug_print_aipc_recv, KR_LVL_LOG,
           "AIPC_RX_ERR %s: layer-2 device 0 %s: the host is gone, the supervisor link is closed and the agent stops",
           "aipc_process_recv_queue", why);
    kr_log_file_printf("%s: layer-2 device 0 %s: the host is gone, the supervisor link is closed and the agent "
                       "stops\n",
                       "aipc_process_recv_queue", why);
    if (aipc_dev_close != nullptr) aipc_dev_close(aipc_socket);
    aipc_socket = -1;
    aipc_link_lost = 1;
    mts_receiving = 0;
}

static void add_fd(int fd, fd_set *rd, int *maxfd)
{
    // The set has FD_SETSIZE bits: a descriptor beyond it cannot be waited on.
    if (fd < 0 || fd >= FD_SETSIZE) return;
    FD_SET(fd, rd);
    if (fd > *maxfd) *maxfd = fd;
}

void aipc_process_recv_queue(void)
{
    for (;;) {
        fd_set rd;
        FD_ZERO(&rd);
        int maxfd = -1;
        if (link_turn()) add_fd(aipc_socket, &rd, &maxfd);
        add_fd(dpa_fifo_fd, &rd, &maxfd);
        add_fd(platform_fd, &rd, &maxfd);
        dpa_timer_read_clock();
        struct timeval tv = {1, 0};
        if (dpa_timer_q.next != &dpa_timer_q) {
            int32_t d = dpa_time_diff_ns(&dpa_timer_q.next->expiry, &dpa_current_time);
            uint32_t us = d <= 1000000 ? 0 : (uint32_t)d >> 10;
            tv = {(time_t)(us / 1000000), (suseconds_t)(us % 1000000)};
        }
        int n = select(maxfd + 1, &rd, nullptr, nullptr, &tv);
        int err = errno;
        dpa_timer_read_clock();
        if (n < 0) {
            dpa_max_aipc_message_processed = 0;
            if (err == EINTR || err == EINVAL) {
                if (kr_dpa_shutdown_flag_is_set()) {
                    KR_LOG(kr_debug_print_aipc_recv, KR_LVL_ERROR, "%s: DPA was interrupted", "aipc_process_recv_queue");
                    kr_log_file_printf("%s: DPA was interrupted\n", "aipc_process_recv_queue");
                }
                return;
            }
            dpa_timer_run_expired();
            continue;
        }
        if (n == 0 || dpa_max_aipc_message_processed > 49) {
            dpa_max_aipc_message_processed = 0;
            dpa_timer_run_expired();
            if (n == 0 && mts_receiving == 0) return;
            continue;
        }
        dpa_max_aipc_message_processed++;
        if (dpa_fifo_fd >= 0 && FD_ISSET(dpa_fifo_fd, &rd)) {
            if (aipc_loop_ops.fifo_read != nullptr) aipc_loop_ops.fifo_read();
            return;
        }
        if (platform_fd >= 0 && FD_ISSET(platform_fd, &rd)) {
            if (aipc_loop_ops.platform_read != nullptr) aipc_loop_ops.platform_read();
            return;
        }
        if (aipc_socket < 0 || !FD_ISSET(aipc_socket, &rd)) continue;
        kr_upacket_t *pak = kr_alloc_upacket();
        if (pak == nullptr) continue;
        pak->pkt = kr_platform_alloc_packet(AIPC_READ_SIZE);
        if (pak->pkt == nullptr) {
            kr_free_upacket(pak);
            continue;
        }
        pak->pkt_size = AIPC_READ_SIZE;
        ssize_t got = aipc_dev_read(aipc_socket, pak->pkt, AIPC_READ_SIZE);
        int read_errno = errno;
        if (got <= 0) {
            kr_upacket_release(pak);
            if (got < 0 && read_failure_passes(read_errno)) continue;
            lose_link(got, read_errno);
            return;
        }
        pak->length = (uint32_t)got;
        pak->data_start = pak->mac_start = pak->pkt;
        pak->dev = aipc_physical_dev;
        if (got >= (ssize_t)(AIPC_ETH_HDR_LEN + AIPC_LLC_SNAP_LEN) &&
            memcmp(pak->pkt + AIPC_ETH_HDR_LEN, aipc_llc_snap_header, AIPC_LLC_SNAP_LEN) == 0) {
            pak->network_start = pak->pkt + AIPC_ETH_HDR_LEN + AIPC_LLC_SNAP_LEN;
            aipc_rcv(pak, aipc_physical_dev, 0);
            return;
        }
        // The helper's notify function copies what it keeps: the frame is
        // released here whether a helper took it or not.
        if (kr_chk_and_ntfy_helper(pak->pkt, (uint32_t)got) == 1) loop_say("Feature NTFY message");
        kr_upacket_release(pak);
    }
}
