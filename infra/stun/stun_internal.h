// What the tunnel module's sources share: the value lists of its layers, the
// work record of a frame, the seven tunnel ports, the tunnel settings, the
// module record and its log. White-box tests include it too.
#pragma once

#include <atomic>
#include <cstdint>

#include "krstun_hooks.h"
#include "vmkapi.h"
#include "vmkapi_pkt.h"

#define STUN_VERSION "4.2.1.2.2.2.0-3.2.1"

// ---- Debug words and the log ----------------------------------------------------------------

extern uint32_t kr_debug_print_stun;
extern uint32_t kr_debug_print_krstun;
extern uint32_t kr_debug_print_isec;
extern uint32_t kr_debug_print_isecdp;

enum : uint32_t {
    STUN_ERR = 0x80,
    STUN_TRACE = 0x10,
    STUN_CPU_NOTE = 0x08,
    STUN_DROP_NOTE = 0x04,
    STUN_START_NOTE = 0x02,
    STUN_NOTE = 0x01,
};

// Logs under 'word' when 'cls' is set in it: into the data path's log ring and
// to the module's own host log (at most 25 lines a second, the data path's
// shared limit).
void stun_log(const uint32_t &word, uint32_t cls, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Adds one of the module's words to the data path's debug control.
void stun_debug_add(const char *name, uint32_t *word);

// ---- Value lists ------------------------------------------------------------------------------

enum : uint32_t {
    STUN_AIPC = 0,
    STUN_INBAND = 1,
    STUN_SPAN = 2,
    STUN_FTP = 3,
    STUN_HA_HB_1 = 4,
    STUN_HA_HB_2 = 5,
    STUN_ANY = 6,
    STUN_BEACON = 7,
};
enum : uint32_t { TO_PEER = 0, FROM_PEER = 1 };
enum : uint32_t { FROM_DP = 0, FROM_CP = 1 };
enum : uint32_t { STUN_PAYLOAD_RAW = 0, STUN_PAYLOAD_ENCRYPTED = 1 };
enum stun_transport_t : uint32_t {
    L2_TRANSPORT = 0,
    L2_SNAP_TRANSPORT = 1,
    L2_TUNNEL_TRANSPORT = 2,
    L3_TUNNEL_TRANSPORT = 3,
    RAW_TRANSPORT = 4,
};

const char *stun_protocol_name(uint32_t protocol);
const char *stun_direction_name(uint32_t direction);
const char *stun_source_name(uint32_t source);
const char *stun_payload_name(uint32_t payload);
const char *stun_transport_name(uint32_t transport);

// ---- Tunnel ports --------------------------------------------------------------------------------

enum : uint32_t {
    STUN_PORT_AIPC_INT = 0,
    STUN_PORT_AIPC_EXT = 1,
    STUN_PORT_INBD_INT = 2,
    STUN_PORT_INBD_EXT = 3,
    STUN_PORT_SPAN_INT = 4,
    STUN_PORT_SOCKET_GRE_EXT = 5,
    STUN_PORT_SOCKET_EXT = 6,
    STUN_PORT_INVALID = 7,
};
constexpr uint32_t STUN_PORTS = 7;
constexpr uint32_t STUN_LTL_BASE = 9;   // the data path's LTL of port 0
enum : uint32_t { STUN_SIDE_INTERNAL = 0, STUN_SIDE_EXTERNAL = 1 };

struct stun_hook_rec_t {
    uint32_t hooked;
    uint32_t port;
};

typedef int (*stun_tx_fn_t)(uint32_t port, vmk_PktList queue, vmk_Lock lock);

struct stun_port_t {
    uint32_t index;
    uint32_t initialised;
    uint32_t start_slot;
    uint32_t hooked;
    uint32_t protected_port;
    uint32_t headroom;
    uint32_t peer_port;
    uint32_t side;
    uint32_t transport;
    uint32_t protocol;
    stun_tx_fn_t transmit;
    vmk_Lock rx_lock;
    vmk_Lock tx_lock;            // none is made: the thread alone transmits
    stun_hook_rec_t *hook;
    vmk_PktList rx_queue;        // filled by the hooks, emptied by the thread (rx_lock)
    vmk_PktList tx_queue;        // the thread's alone
    std::atomic<uint64_t> rx_dropped;   // refused while the receive queue was full
    std::atomic<uint64_t> tx_dropped;   // refused while the transmit queue was full
};

extern stun_port_t stun_ports[STUN_PORTS];
extern stun_hook_rec_t stun_hook_recs[STUN_PORTS];
extern std::atomic<uint32_t> stun_enqueued, stun_dequeued, stun_freed;
// The most frames one queue of a port holds (module parameter queueMax).
extern int32_t queueMax;
constexpr int32_t STUN_QUEUE_MAX_DEFAULT = 4096;

const char *stun_port_name(uint32_t index);
int stun_init_ports(void);
void stun_cleanup_ports(void);
int stun_init_port(stun_port_t *port);
void stun_cleanup_port(stun_port_t *port);
void stun_hook_port_to_switch(uint32_t index);
void stun_unhook_port_from_switch(uint32_t index);
// The transmit hooks (slots 11 and 12): 0, 0xFFFFFFFF for no such port,
// 0xbad0039 once the thread has ended (the frames stay the caller's).
uint32_t stun_callback_pkt(uint32_t port, vmk_PktHandle *pkt);
uint32_t stun_callback(uint32_t port, vmk_PktList list);
int stun_receive(stun_hook_rec_t *hook, vmk_PktList list);
void stun_process_message_q(void);
void stun_empty_message_q(void);
void stun_process_port_rx(stun_port_t *port);
void stun_process_port_tx(stun_port_t *port);
uint32_t stun_find_dst_port_by_attributes(uint32_t direction, uint32_t protocol, uint32_t mode);

// ---- The work record ------------------------------------------------------------------------------

struct stun_pkt_t {
    vmk_PktHandle *pkt;
    uint8_t *data;
    uint32_t len;
    uint32_t headRoomLen;
    uint32_t source;
    uint32_t direction;
    uint32_t protocol;
    uint32_t payload;
    uint32_t transport;
    uint32_t mode;
    stun_port_t *port;
    uint8_t ethHdr[14];
    uint8_t snapHdr[8];
    uint8_t ipHdr[20];
    uint8_t udpHdr[8];
};

// Frame classification: the frame ends on a transmit queue (0) or is released (-1).
int stun_process_pkt_rx(stun_pkt_t *rec);

// ---- Encapsulation layers --------------------------------------------------------------------------

constexpr uint32_t STUN_ETH_HDR_LEN = 14;
constexpr uint32_t STUN_SNAP_HDR_LEN = 8;
constexpr uint32_t STUN_TRANSPORT_HDR_LEN = 4;
constexpr uint32_t STUN_ETH_SNAP_LEN = 22;
constexpr uint32_t STUN_IP_UDP_LEN = 28;
constexpr uint16_t STUN_UDP_PORT = 4785;
constexpr uint16_t STUN_SNAP_L2_TUNNEL = 0x0132;
constexpr uint16_t STUN_SNAP_DBUS = 0x0115;
constexpr uint16_t STUN_SNAP_AIPC = 0x0120;

// Open: the frame grows by headRoomLen bytes at its front. Strip: headRoomLen
// bytes leave its front (nothing for 0) and headRoomLen becomes 0. 0, or -1
// with headRoomLen as it was.
int stun_open(stun_pkt_t *rec, uint32_t bytes);
int stun_strip(stun_pkt_t *rec);
int stun_process_transport(stun_pkt_t *rec);
int stun_process_ethernet_snap(stun_pkt_t *rec);
int stun_process_ethernet(stun_pkt_t *rec);
int stun_process_ip(stun_pkt_t *rec);
int stun_process_security(stun_pkt_t *rec);
void stun_parse_ethernet(stun_pkt_t *rec);
void stun_parse_ethernet_snap(stun_pkt_t *rec);

// ---- Message protection ---------------------------------------------------------------------------

enum : uint32_t { ISEC_DONE = 1, ISEC_NOT_APPLIED = 2, ISEC_DROP = 3 };
constexpr uint32_t ISEC_HEADROOM = 34;
constexpr uint32_t ISEC_KEY_SLOTS = 8;
constexpr uint32_t ISEC_MAX_KEY_LEN = 32;
constexpr uint32_t ISEC_PLAIN_HDR_LEN = 4;
constexpr uint32_t ISEC_CORE_HDR_LEN = 18;
constexpr uint16_t ISEC_OPCODE_PLAINTEXT = 0xD803;
// The host's settings file that holds the key and IV of slot 0.
#define ISEC_KEY_FILE "stun_isec_key"

extern std::atomic<uint32_t> isec_enable;
extern std::atomic<uint32_t> isec_got_num_keys;
extern uint32_t isec_send_key_idx;

void isec_init(void);
void isec_exit(void);
uint32_t isec(stun_pkt_t *rec);
uint32_t isec_get_headroom(void);
uint32_t isec_rix_send_policy(stun_pkt_t *rec);
uint32_t isec_dov_send_policy(stun_pkt_t *rec);
bool isec_recv_policy_check(stun_pkt_t *rec, uint32_t policy);
// The MTS header inside an AIPC frame, or null.
const uint8_t *isec_parse_mts_msg(stun_pkt_t *rec);
// Loads slot 'slot' from the host's key file. 0, or -1 with the slot empty.
int isec_gather_key_from_parts(uint32_t slot);
// The data path's callbacks: the enable flag into / from '*value'.
int isec_get_enable(void *arg, uint32_t *value);
int isec_set_enable(void *arg, uint32_t *value);

// ---- Tunnel settings ------------------------------------------------------------------------------

struct stun_arp_entry_t {
    uint16_t valid;
    uint16_t kind;      // 20 once an address was set
    uint32_t addr;      // network byte order
};
enum : uint32_t { STUN_ARP_PRIMARY = 0, STUN_ARP_SECONDARY = 1, STUN_ARP_BROADCAST = 2, STUN_ARP_ENTRIES = 3 };
enum : uint32_t { STUN_MAC_PRI_AIPC = 0, STUN_MAC_PRI_INB = 1, STUN_MAC_SEC_AIPC = 2, STUN_MAC_SEC_INB = 3 };
enum : uint32_t { STUN_HR_SECURITY = 0, STUN_HR_TRANSPORT = 1, STUN_HR_ETHERNET = 2, STUN_HR_IP = 3 };
constexpr uint32_t STUN_L3_IF_SIZE = 20;
constexpr uint32_t STUN_IP_TIMER_US = 2000000;

struct stun_info_t {
    std::atomic<uint32_t> domainId;
    std::atomic<uint32_t> tunnelMode;
    std::atomic<uint32_t> dpIpAddr;       // network byte order
    std::atomic<uint32_t> udpSocketReady;
    std::atomic<uint32_t> greSocketReady;
    uint32_t headrooms[4];
    void *ipAddrTimer;
    // The supervisor tables and the control interface, under 'lock'.
    vmk_Lock lock;
    char l3ControlIf[STUN_L3_IF_SIZE];
    stun_arp_entry_t arp[STUN_ARP_ENTRIES];
    uint8_t mac[4][6];
};
extern stun_info_t stun_info;

void stun_init_info(void);
void stun_cleanup_info(void);
void stun_set_transport_type(uint32_t type);
void stun_set_self_ip_addr(uint32_t ip);
void stun_update_dp_ip_addr(void);
uint32_t stun_parse_ip_addr(const char *text);
// Strict dotted IPv4 text (four decimal fields 0 to 255, ended by the end of
// the text, a zero byte, a blank or a newline) into '*ip' in network byte
// order. False for anything else.
bool stun_valid_ip_addr(const char *text, uint32_t *ip);
uint32_t stun_resolve_mac_to_ip(const uint8_t *eth_header);
uint32_t stun_get_security_head_room(void);
// One supervisor address entry, read whole.
stun_arp_entry_t stun_arp_get(uint32_t entry);

// The hook table's setters (slots 0 to 10 and 13).
int stun_set_tunnel_mode(const char *text);
int stun_set_cp_ip_addr(const char *text);
int stun_set_cp_aipc_mac_addr(const uint8_t *mac);
int stun_set_cp_inb_mac_addr(const uint8_t *mac);
int stun_set_cp_ip_addr_secondary(const char *text);
int stun_set_cp_aipc_mac_addr_secondary(const uint8_t *mac);
int stun_set_cp_inb_mac_addr_secondary(const uint8_t *mac);
void stun_set_l3control_if(const char *text);
int stun_set_domain_id(uint32_t id);
int stun_switch_dov(uint32_t arg);
int stun_remove_secondary_dov(uint32_t arg);
uint32_t stun_get_tunnel_mode(uint32_t unused);

// ---- The module -------------------------------------------------------------------------------------

constexpr uint32_t STUN_FILE_BUFFER_SIZE = 200;
constexpr uint32_t STUN_COMMAND_MAX = 99;
constexpr uint32_t STUN_YIELD_FRAMES = 1001;

struct stun_module_t {
    uint32_t devMajor;
    std::atomic<uint32_t> runFlag;
    std::atomic<uint32_t> threadRunning;
    vmk_ModuleID moduleID = VMK_INVALID_MODULE_ID;
    std::atomic<vmk_WorldID> threadWorld;
    vmk_LockDomainID lockDomain = VMK_LOCKDOMAIN_INVALID;
    vmk_HeapID heap = VMK_INVALID_HEAP_ID;
    vmk_CharDev charDev = VMK_INVALID_CHARDEV;
    vmk_LogComponent log = VMK_INVALID_LOG_HANDLE;
};
extern stun_module_t stun_module;

// The module's start and stop (init_module and cleanup_module of stun.so; a
// test that links stun_core calls them itself).
int stun_module_start(void);
int stun_module_stop(void);
VMK_ReturnStatus stun_thread(void *data);
// Wakes the thread when it exists.
void stun_wake_thread(void);
int stun_reserve_cpu(uint32_t min, uint32_t max);
int stun_create_lock(vmk_Lock *lock);
void stun_lock(vmk_Lock lock);
void stun_unlock(vmk_Lock lock);
void stun_destroy_lock(vmk_Lock *lock);
int stun_pktlist_init(vmk_PktList *list);
void stun_pktlist_free(vmk_PktList *list);
// The device's write, as the host calls it: the command in 'text' of
// 'length' bytes. VMK_OK, or VMK_BAD_PARAM for an "L3IP" whose address is
// not dotted IPv4 (nothing changes then).
VMK_ReturnStatus stun_command(const char *text, uint32_t length);
