// The tunnel's seven ports and their queues: the data path's transmit hooks
// copy frames into a port's receive queue, the tunnel thread classifies each
// frame, runs it through the encapsulation layers, queues it on its
// destination port and transmits every port's queue (into the data path, or
// through plessor's raw UDP and GRE sockets).
//
// Every queue holds at most queueMax frames: a frame that finds its queue
// full is released and counted, so that a port nobody empties (no host port
// behind its LTL, a supervisor that floods) cannot take the host's memory.
#include <cstring>

#include "kr_bytes.h"
#include "plessor.h"
#include "rq9v.h"
#include "stun_imports.h"
#include "stun_internal.h"

VMK_NAMESPACE_REQUIRED(VMK_NAMESPACE_VMKAPI)

stun_port_t stun_ports[STUN_PORTS];
stun_hook_rec_t stun_hook_recs[STUN_PORTS];
std::atomic<uint32_t> stun_enqueued, stun_dequeued, stun_freed;
int32_t queueMax = STUN_QUEUE_MAX_DEFAULT;
VMK_MODPARAM(queueMax, int, "most frames one queue of a tunnel port holds");

#define KRSTUN_TRACE(...) stun_log(kr_debug_print_krstun, STUN_TRACE, __VA_ARGS__)
#define KRSTUN_NOTE1(...) stun_log(kr_debug_print_krstun, STUN_NOTE, __VA_ARGS__)
#define KRSTUN_DROP(...) stun_log(kr_debug_print_krstun, STUN_DROP_NOTE, __VA_ARGS__)
#define STUN_ERROR(...) stun_log(kr_debug_print_stun, STUN_ERR, __VA_ARGS__)
#define STUN_TRACE_MSG(...) stun_log(kr_debug_print_stun, STUN_TRACE, __VA_ARGS__)

namespace {

constexpr uint32_t kPortHeadroom = 88;   // 34 + 4 + 22 + 28

int send_ethernet(uint32_t port, vmk_PktList queue, vmk_Lock lock);
int send_ip_list(uint32_t port, vmk_PktList queue, vmk_Lock lock);
int send_gre_list(uint32_t port, vmk_PktList queue, vmk_Lock lock);

struct port_attrs_t {
    const char *name;
    uint32_t side, protocol, transport, protected_port, peer;
    stun_tx_fn_t transmit;
};
constexpr port_attrs_t kPorts[STUN_PORTS] = {
    {"STUN_PORT_AIPC_INT", STUN_SIDE_INTERNAL, STUN_AIPC, L2_SNAP_TRANSPORT, 1, 1, send_ethernet},
    {"STUN_PORT_AIPC_EXT", STUN_SIDE_EXTERNAL, STUN_AIPC, L2_TUNNEL_TRANSPORT, 1, 0, send_ethernet},
    {"STUN_PORT_INBD_INT", STUN_SIDE_INTERNAL, STUN_INBAND, L2_SNAP_TRANSPORT, 1, 3, send_ethernet},
    {"STUN_PORT_INBD_EXT", STUN_SIDE_EXTERNAL, STUN_INBAND, L2_TUNNEL_TRANSPORT, 1, 2, send_ethernet},
    {"STUN_PORT_SPAN_INT", STUN_SIDE_INTERNAL, STUN_SPAN, L3_TUNNEL_TRANSPORT, 0, 5, nullptr},
    {"STUN_PORT_SOCKET_GRE_EXT", STUN_SIDE_EXTERNAL, STUN_SPAN, L3_TUNNEL_TRANSPORT, 0, 7, send_gre_list},
    {"STUN_PORT_SOCKET_EXT", STUN_SIDE_EXTERNAL, STUN_ANY, L3_TUNNEL_TRANSPORT, 1, 7, send_ip_list},
};

uint32_t queue_max(void)
{
    int32_t n = __atomic_load_n(&queueMax, __ATOMIC_RELAXED);
    return n > 0 ? static_cast<uint32_t>(n) : static_cast<uint32_t>(STUN_QUEUE_MAX_DEFAULT);
}

void release(vmk_PktHandle *pkt)
{
    kr_platform_packet_free(pkt);
    stun_freed.fetch_add(1, std::memory_order_relaxed);
}

// Releases a frame the classifier refused and forgets the record.
int drop(stun_pkt_t *rec)
{
    if (rec->pkt != nullptr) release(rec->pkt);
    memset(rec, 0, sizeof *rec);
    return -1;
}

// Releases every frame of 'queue'.
void release_all(vmk_PktList queue)
{
    uint32_t n = kr_platform_pktlist_size(queue);
    kr_platform_pktlist_free(queue);
    stun_freed.fetch_add(n, std::memory_order_relaxed);
}

// Frames into the data path as received from the port's LTL.
int send_ethernet(uint32_t port, vmk_PktList queue, vmk_Lock)
{
    uint32_t ltl = port + STUN_LTL_BASE;
    if (__atomic_load_n(&wyr_do_packet_list, __ATOMIC_RELAXED) != 0) {
        void *device = kr_get_port_platform_device(ltl);
        vmk_PortID host_port = device != nullptr ? kr_platform_dev_port_id(device) : 0;
        if (host_port == 0) return 0;   // the frames wait for a host port
        STUN_TRACE_MSG("%s: Sending list for port %d (%x)\n", __func__, static_cast<int>(port), host_port);
        vmk_Portset *ps = nullptr;
        VMK_ReturnStatus st = vmk_PortsetAcquireByPortID(host_port, VMK_PORTSET_IMMUTABLE, &ps);
        if (st == VMK_OK) {
            st = vmk_PortInput(host_port, queue);
            vmk_PortsetRelease(ps);
        }
        if (st != VMK_OK) STUN_ERROR("PLFMESX_VMW_ERR %s: Error injecting STUN packets: %d\n", __func__, st);
        // What the switch did not take is not tried again.
        release_all(queue);
        return 0;
    }
    for (;;) {
        vmk_PktHandle *pkt = kr_platform_pktlist_dequeue(queue, nullptr);
        if (pkt == nullptr) return 0;
        // A full reset: the short one leaves the previous packet's parse and
        // lookup state, which the single-packet stages would read as this one's.
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        if (ctx == nullptr) {
            release(pkt);
            return -1;
        }
        kr_packet_setup_context(ctx, pkt, ltl);
        kr_datapath_sched(ctx);
    }
}

// Layer-3 tunnel datagrams through the raw UDP socket; a broadcast goes to
// each supervisor whose address is set.
int send_ip_list(uint32_t port, vmk_PktList queue, vmk_Lock)
{
    if (port >= STUN_PORT_INVALID) {
        KRSTUN_DROP("%s: Bad port number: %d\n", "stun_send_ip_list", static_cast<int>(port));
        return 0;
    }
    if (stun_info.udpSocketReady.load() == 0) {
        KRSTUN_TRACE("STUN: Socket not created. Dropping packets");
        release_all(queue);
        return 0;
    }
    int rc = 0;
    for (;;) {
        vmk_PktHandle *pkt = kr_platform_pktlist_dequeue(queue, nullptr);
        if (pkt == nullptr) break;
        stun_dequeued.fetch_add(1, std::memory_order_relaxed);
        uint8_t *d = kr_platform_packet_contents(pkt);
        uint32_t len = kr_platform_packet_length(pkt);
        if (d == nullptr || len < STUN_IP_UDP_LEN) {
            release(pkt);
            continue;
        }
        uint32_t dest;
        memcpy(&dest, d + 16, 4);
        if (dest == 0xFFFFFFFF) {
            for (uint32_t slot = STUN_ARP_PRIMARY; slot <= STUN_ARP_SECONDARY; slot++) {
                uint32_t addr = stun_arp_get(slot).addr;
                if (addr == 0) continue;
                memcpy(d + 16, &addr, 4);
                KRSTUN_TRACE("STUN: Sending packet to slot (%d) IP 0x%x\n", static_cast<int>(slot), addr);
                rc = kr_socket_send(d, len);
                if (rc != 0)
                    KRSTUN_TRACE("STUN: Error in socket send, type (%s) slot(%d), errno (%d)\n", "resolved",
                                 static_cast<int>(slot), rc);
            }
        } else {
            KRSTUN_TRACE("STUN: Sending UDP packet to IP 0x%x\n", dest);
            rc = kr_socket_send(d, len);
            if (rc != 0) KRSTUN_TRACE("STUN: Error in sending unicast, errno (%d)\n", rc);
        }
        release(pkt);
    }
    return rc;
}

// Encapsulated remote SPAN through the raw GRE socket.
int send_gre_list(uint32_t, vmk_PktList queue, vmk_Lock)
{
    if (stun_info.greSocketReady.load() == 0) {
        KRSTUN_TRACE("STUN: GRE Socket not created. Dropping packets");
        release_all(queue);
        return 0;
    }
    for (;;) {
        vmk_PktHandle *pkt = kr_platform_pktlist_dequeue(queue, nullptr);
        if (pkt == nullptr) break;
        stun_dequeued.fetch_add(1, std::memory_order_relaxed);
        uint8_t *d = kr_platform_packet_contents(pkt);
        uint32_t len = kr_platform_packet_length(pkt);
        if (d != nullptr && len >= 20) {
            uint32_t dest;
            memcpy(&dest, d + 16, 4);
            KRSTUN_TRACE("STUN: Sending GRE packet to IP 0x%x\n", dest);
            if (kr_socket_gre_send(d, len) != 0) KRSTUN_TRACE("STUN: Failed to send GRE packets on socket\n");
        }
        release(pkt);
    }
    return 0;
}

}  // namespace

const char *stun_port_name(uint32_t index) { return index < STUN_PORTS ? kPorts[index].name : "STUN_PORT_INVALID"; }

// ---- Ports ----------------------------------------------------------------------------------------

void stun_hook_port_to_switch(uint32_t index)
{
    if (index >= STUN_PORTS) return;
    stun_hook_recs[index].hooked = 1;
    stun_hook_recs[index].port = index;
}

void stun_unhook_port_from_switch(uint32_t index)
{
    if (index >= STUN_PORTS) return;
    stun_hook_recs[index].hooked = 0;
    stun_hook_recs[index].port = 0;
}

static void clear_port(stun_port_t *port)
{
    uint32_t index = port->index;
    port->initialised = 0;
    port->start_slot = 0;
    port->hooked = 0;
    port->protected_port = 0;
    port->headroom = 0;
    port->peer_port = 0;
    port->side = 0;
    port->transport = 0;
    port->protocol = 0;
    port->transmit = nullptr;
    port->rx_lock = nullptr;
    port->tx_lock = nullptr;
    port->hook = nullptr;
    port->rx_queue = nullptr;
    port->tx_queue = nullptr;
    port->rx_dropped.store(0);
    port->tx_dropped.store(0);
    port->index = index;
}

int stun_init_port(stun_port_t *port)
{
    uint32_t i = port->index;
    if (i >= STUN_PORTS) {
        KRSTUN_NOTE1("%s : Impossible situation - port (%d)\n", __func__, static_cast<int>(i));
        return -1;
    }
    clear_port(port);
    if (stun_pktlist_init(&port->rx_queue) != 0 || stun_pktlist_init(&port->tx_queue) != 0) return -1;
    const port_attrs_t &a = kPorts[i];
    port->side = a.side;
    port->protocol = a.protocol;
    port->transport = a.transport;
    port->protected_port = a.protected_port;
    port->peer_port = a.peer;
    port->transmit = a.transmit;
    port->headroom = kPortHeadroom;
    stun_hook_port_to_switch(i);
    port->hook = &stun_hook_recs[i];
    port->hooked = 1;
    if (stun_create_lock(&port->rx_lock) != 0) return -1;
    port->initialised = 1;
    return 0;
}

void stun_cleanup_port(stun_port_t *port)
{
    if (port->hooked != 0) stun_unhook_port_from_switch(port->index);
    port->initialised = 0;
    stun_lock(port->rx_lock);
    stun_pktlist_free(&port->rx_queue);
    stun_unlock(port->rx_lock);
    stun_pktlist_free(&port->tx_queue);
    stun_destroy_lock(&port->rx_lock);
    clear_port(port);
}

int stun_init_ports(void)
{
    for (uint32_t i = 0; i < STUN_PORTS; i++) {
        stun_ports[i].index = i;
        if (stun_init_port(&stun_ports[i]) != 0) {
            stun_cleanup_port(&stun_ports[i]);
            KRSTUN_NOTE1("Failed to initialize port %d\n", static_cast<int>(i));
            for (uint32_t j = 0; j < i; j++) stun_cleanup_port(&stun_ports[j]);
            return -1;
        }
    }
    return 0;
}

void stun_cleanup_ports(void)
{
    for (uint32_t i = 0; i < STUN_PORTS; i++) stun_cleanup_port(&stun_ports[i]);
}

// ---- Transmit hooks ---------------------------------------------------------------------------------

namespace {

// The port whose hook record is 'hook', or null.
stun_port_t *port_of(const stun_hook_rec_t *hook)
{
    for (stun_port_t &p : stun_ports)
        if (p.hook == hook && p.initialised != 0) return &p;
    return nullptr;
}

// A copy of 'pkt' with the tunnel's headroom on the port's receive queue.
void queue_copy(stun_port_t *port, vmk_PktHandle *pkt)
{
    vmk_PktHandle *copy = nullptr;
    if (vmk_PktDupLenWithHeadroomAndTailroom(pkt, kr_platform_packet_length(pkt), kPortHeadroom, 0, &copy) !=
            VMK_OK ||
        copy == nullptr) {
        STUN_ERROR("PLFMESX_VMW_ERR Packet Copy Failed\n");
        return;
    }
    stun_lock(port->rx_lock);
    bool full = kr_platform_pktlist_size(port->rx_queue) >= queue_max();
    if (!full) kr_platform_pktlist_enqueue(port->rx_queue, copy, nullptr);
    stun_unlock(port->rx_lock);
    if (full) {
        port->rx_dropped.fetch_add(1, std::memory_order_relaxed);
        release(copy);
    }
}

uint32_t receive_one(uint32_t index, vmk_PktHandle *pkt, vmk_PktList list)
{
    if (stun_module.runFlag.load() == 0) return VMK_SHUTTING_DOWN;
    STUN_TRACE_MSG("%s : Entered for port %d\n", list != nullptr ? "stun_callback" : "stun_callback_pkt",
                   static_cast<int>(index));
    int rc;
    stun_port_t *port = index < STUN_PORTS ? port_of(&stun_hook_recs[index]) : nullptr;
    if (port == nullptr) {
        KRSTUN_TRACE("Packet received from Unknown device\n");
        rc = -1;
    } else {
        KRSTUN_TRACE("Packet received on port (%s)\n", stun_port_name(port->index));
        if (pkt != nullptr) queue_copy(port, pkt);
        if (list != nullptr) stun_receive(port->hook, list);
        rc = 0;
    }
    if (pkt != nullptr) kr_platform_packet_free(pkt);
    if (list != nullptr) kr_platform_pktlist_free(list);
    if (rc != 0) STUN_TRACE_MSG("STUN Receive processing error for port %d\n", static_cast<int>(index));
    stun_wake_thread();
    return static_cast<uint32_t>(rc);
}

}  // namespace

int stun_receive(stun_hook_rec_t *hook, vmk_PktList list)
{
    stun_port_t *port = port_of(hook);
    if (port == nullptr) {
        KRSTUN_TRACE("Packet received from Unknown device\n");
        return -1;
    }
    // Each frame is copied in list order and the data path's frame released.
    while (vmk_PktHandle *p = kr_platform_pktlist_dequeue(list, nullptr)) {
        queue_copy(port, p);
        kr_platform_packet_free(p);
    }
    return 0;
}

uint32_t stun_callback_pkt(uint32_t port, vmk_PktHandle *pkt)
{
    if (pkt == nullptr) return stun_module.runFlag.load() == 0 ? VMK_SHUTTING_DOWN : 0xFFFFFFFF;
    return receive_one(port, pkt, nullptr);
}

uint32_t stun_callback(uint32_t port, vmk_PktList list)
{
    if (list == nullptr) return stun_module.runFlag.load() == 0 ? VMK_SHUTTING_DOWN : 0xFFFFFFFF;
    return receive_one(port, nullptr, list);
}

// ---- Classification -------------------------------------------------------------------------------------

uint32_t stun_find_dst_port_by_attributes(uint32_t direction, uint32_t protocol, uint32_t mode)
{
    if (direction == FROM_PEER) {
        if (protocol == STUN_AIPC) return STUN_PORT_AIPC_INT;
        if (protocol == STUN_INBAND) return STUN_PORT_INBD_INT;
        return STUN_PORT_INVALID;
    }
    if (protocol == STUN_AIPC) return mode == L3_TUNNEL_TRANSPORT ? STUN_PORT_SOCKET_EXT : STUN_PORT_AIPC_EXT;
    if (protocol == STUN_INBAND) return mode == L3_TUNNEL_TRANSPORT ? STUN_PORT_SOCKET_EXT : STUN_PORT_INBD_EXT;
    if (protocol == STUN_SPAN) return STUN_PORT_SOCKET_GRE_EXT;
    return STUN_PORT_INVALID;
}

int stun_process_pkt_rx(stun_pkt_t *rec)
{
    stun_port_t *port = rec->port;
    if (port == nullptr) {
        KRSTUN_TRACE("%s : stun_port is NULL, dropping packet\n", __func__);
        return drop(rec);
    }
    if (rec->protocol > STUN_BEACON) {
        KRSTUN_TRACE("%s: Bad protocol value %d\n", __func__, static_cast<int>(rec->protocol));
        return drop(rec);
    }
    if (rec->direction > FROM_PEER) {
        KRSTUN_TRACE("%s: Bad direction value %d\n", __func__, static_cast<int>(rec->direction));
        return drop(rec);
    }
    uint32_t index = port->index;
    if (rec->mode == L3_TUNNEL_TRANSPORT) {
        if (index == STUN_PORT_AIPC_EXT || index == STUN_PORT_INBD_EXT) return drop(rec);
    } else if (port->transport == L3_TUNNEL_TRANSPORT && rec->protocol != STUN_SPAN) {
        return drop(rec);
    }
    KRSTUN_TRACE("Found packet (%p) Protocol (%s) Transport (%s) Direction (%s) Mode (%s)\n",
                 static_cast<void *>(rec->pkt), stun_protocol_name(rec->protocol),
                 stun_transport_name(rec->transport), stun_direction_name(rec->direction),
                 stun_transport_name(rec->mode));
    uint32_t dest = STUN_PORT_INVALID;
    if (rec->direction == TO_PEER && rec->protocol == STUN_SPAN) {
        KRSTUN_TRACE("Processing ERSPAN Packet (%p)\n", static_cast<void *>(rec->pkt));
        if (stun_process_ip(rec) != 0) return drop(rec);
        dest = STUN_PORT_SOCKET_GRE_EXT;
    } else if (rec->direction == FROM_PEER) {
        KRSTUN_TRACE("Processing Packet from peer (%p)\n", static_cast<void *>(rec->pkt));
        if (rec->transport == L2_TUNNEL_TRANSPORT) {
            KRSTUN_TRACE("Removing Ethernet SNAP Header (%p)\n", static_cast<void *>(rec->pkt));
            if (stun_process_ethernet_snap(rec) != 0 || stun_strip(rec) != 0) return drop(rec);
        } else if (rec->transport == L3_TUNNEL_TRANSPORT) {
            KRSTUN_TRACE("Removing Ethernet Header (%p)\n", static_cast<void *>(rec->pkt));
            if (stun_process_ethernet(rec) != 0 || stun_strip(rec) != 0) return drop(rec);
            KRSTUN_TRACE("Remove IP/UDP Header (%p)\n", static_cast<void *>(rec->pkt));
            if (stun_process_ip(rec) != 0 || stun_strip(rec) != 0) return drop(rec);
        }
        if (rec->transport == L2_TUNNEL_TRANSPORT || rec->transport == L3_TUNNEL_TRANSPORT) {
            KRSTUN_TRACE("Removing Transport Header (%p)\n", static_cast<void *>(rec->pkt));
            if (stun_process_transport(rec) != 0 || stun_strip(rec) != 0) return drop(rec);
            if (index == STUN_PORT_AIPC_EXT && rec->protocol != STUN_AIPC && rec->protocol != STUN_FTP &&
                rec->protocol != STUN_HA_HB_1) {
                KRSTUN_TRACE("DROP : Non AIPC packet received on AIPC interface\n");
                return drop(rec);
            }
            if (index == STUN_PORT_INBD_EXT && rec->protocol != STUN_INBAND) {
                KRSTUN_TRACE("DROP : Non INBAND packet received on INBAND interface\n");
                return drop(rec);
            }
        }
        if (rec->payload == STUN_PAYLOAD_ENCRYPTED) {
            if (port->protected_port == 0) {
                KRSTUN_TRACE("%s: Isec message recv'd on non-Isec port %d.\n", __func__, static_cast<int>(index));
                return drop(rec);
            }
            KRSTUN_TRACE("Removing Security Header (%p)\n", static_cast<void *>(rec->pkt));
            if (stun_process_security(rec) != 0 || stun_strip(rec) != 0) return drop(rec);
        } else if (port->protected_port != 0 && isec_enable.load(std::memory_order_relaxed) != 0) {
            // With protection switched off the supervisor's frames come plain.
            KRSTUN_TRACE("%s: Non-Isec message recv'd on Isec port %d.\n", __func__, static_cast<int>(index));
            return drop(rec);
        }
        if (rec->transport == L3_TUNNEL_TRANSPORT) {
            if (stun_process_ethernet_snap(rec) != 0) return drop(rec);
            rec->headRoomLen = 0;   // the inner frame keeps its header
        }
        dest = stun_find_dst_port_by_attributes(FROM_PEER, rec->protocol, rec->mode);
        if (dest == STUN_PORT_INVALID) return drop(rec);
    } else {
        KRSTUN_TRACE("Processing Packet (%p) to peer\n", static_cast<void *>(rec->pkt));
        if (rec->transport == L2_TRANSPORT || rec->transport == L2_SNAP_TRANSPORT) {
            stun_parse_ethernet(rec);
            if (rec->transport == L2_SNAP_TRANSPORT) stun_parse_ethernet_snap(rec);
        }
        dest = stun_find_dst_port_by_attributes(TO_PEER, rec->protocol, rec->mode);
        if (dest == STUN_PORT_INVALID) {
            KRSTUN_NOTE1("Unable to find a destination for the packet\n");
            return drop(rec);
        }
        const stun_port_t &d = stun_ports[dest];
        if (d.protected_port != 0) {
            if (stun_open(rec, ISEC_HEADROOM) != 0 || stun_process_security(rec) != 0 || stun_strip(rec) != 0)
                return drop(rec);
        }
        if (d.transport == L2_TUNNEL_TRANSPORT || d.transport == L3_TUNNEL_TRANSPORT) {
            KRSTUN_TRACE("Adding Transport Header (%p) headroom (%d)\n", static_cast<void *>(rec->pkt),
                         static_cast<int>(STUN_TRANSPORT_HDR_LEN));
            if (stun_open(rec, STUN_TRANSPORT_HDR_LEN) != 0 || stun_process_transport(rec) != 0) return drop(rec);
            if (d.transport == L2_TUNNEL_TRANSPORT) {
                KRSTUN_TRACE("Adding Ethernet SNAP Header (%p)\n", static_cast<void *>(rec->pkt));
                if (stun_open(rec, STUN_ETH_SNAP_LEN) != 0 || stun_process_ethernet_snap(rec) != 0) return drop(rec);
            } else {
                KRSTUN_TRACE("Adding IP/UDP Header (%p)\n", static_cast<void *>(rec->pkt));
                if (stun_open(rec, STUN_IP_UDP_LEN) != 0 || stun_process_ip(rec) != 0) return drop(rec);
            }
        }
    }
    stun_port_t &d = stun_ports[dest];
    KRSTUN_TRACE("Sending packet (%p) on port (%s) transport (%s) proto (%s) ", static_cast<void *>(rec->pkt),
                 stun_port_name(dest), stun_transport_name(d.transport), stun_protocol_name(rec->protocol));
    if (d.initialised == 0 || kr_platform_pktlist_size(d.tx_queue) >= queue_max()) {
        d.tx_dropped.fetch_add(1, std::memory_order_relaxed);
        return drop(rec);
    }
    kr_platform_pktlist_enqueue(d.tx_queue, rec->pkt, nullptr);
    stun_enqueued.fetch_add(1, std::memory_order_relaxed);
    memset(rec, 0, sizeof *rec);
    return 0;
}

// ---- The thread's pass -------------------------------------------------------------------------------------

// Senders on other threads fill the receive queue: its count is read under their lock too.
static uint32_t queued_locked(vmk_PktList queue, vmk_Lock lock)
{
    stun_lock(lock);
    const uint32_t n = kr_platform_pktlist_size(queue);
    stun_unlock(lock);
    return n;
}

void stun_process_port_rx(stun_port_t *port)
{
    if (port->initialised == 0) return;
    const uint32_t queued = queued_locked(port->rx_queue, port->rx_lock);
    if (queued == 0) return;
    KRSTUN_TRACE("\nProcessing RX queue on port (%s) rxPkt_list(%d)\n", stun_port_name(port->index),
                 static_cast<int>(queued));
    uint32_t handled = 0;
    for (;;) {
        stun_lock(port->rx_lock);
        vmk_PktHandle *pkt = kr_platform_pktlist_dequeue(port->rx_queue, nullptr);
        stun_unlock(port->rx_lock);
        if (pkt == nullptr) return;
        stun_dequeued.fetch_add(1, std::memory_order_relaxed);
        stun_pkt_t rec;
        memset(&rec, 0, sizeof rec);
        rec.pkt = pkt;
        rec.data = kr_platform_packet_contents(pkt);
        rec.len = kr_platform_packet_length(pkt);
        rec.direction = port->side == STUN_SIDE_INTERNAL ? TO_PEER : FROM_PEER;
        rec.protocol = port->protocol;
        rec.payload = STUN_PAYLOAD_RAW;
        rec.transport = port->transport;
        rec.mode = stun_info.tunnelMode.load(std::memory_order_relaxed);
        rec.port = port;
        KRSTUN_TRACE("Found packet (%p) size(%d) on port (%s) Protocol (%s) \n                     Transport (%s) "
                     "Direction (%s) \n",
                     static_cast<void *>(pkt), static_cast<int>(rec.len), stun_port_name(port->index),
                     stun_protocol_name(rec.protocol), stun_transport_name(rec.transport),
                     stun_direction_name(rec.direction));
        if (++handled >= STUN_YIELD_FRAMES) {
            KRSTUN_NOTE1("%s: The CPU hasn't been yielded in sometime, yielding now \n", __func__);
            vmk_WorldYield();
            handled = 0;
        }
        stun_process_pkt_rx(&rec);
    }
}

void stun_process_port_tx(stun_port_t *port)
{
    if (port->initialised == 0 || kr_platform_pktlist_is_empty(port->tx_queue) != 0) return;
    KRSTUN_TRACE("\nProcessing TX queue on port (%s) packets (%d)\n", stun_port_name(port->index),
                 static_cast<int>(kr_platform_pktlist_size(port->tx_queue)));
    if (port->transmit != nullptr) port->transmit(port->index, port->tx_queue, port->tx_lock);
}

void stun_process_message_q(void)
{
    for (stun_port_t &p : stun_ports) stun_process_port_rx(&p);
    for (stun_port_t &p : stun_ports) stun_process_port_tx(&p);
    KRSTUN_TRACE("Enqueued (%d) Dequeued (%d) Freed (%d)\n", static_cast<int>(stun_enqueued.load()),
                 static_cast<int>(stun_dequeued.load()), static_cast<int>(stun_freed.load()));
}

void stun_empty_message_q(void)
{
    for (stun_port_t &p : stun_ports) {
        if (p.initialised == 0) continue;
        stun_lock(p.rx_lock);
        release_all(p.rx_queue);
        stun_unlock(p.rx_lock);
        release_all(p.tx_queue);
    }
}
