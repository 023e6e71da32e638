// The agent's AIPC transport: frames on layer-2 device 0 (802.3 header,
// LLC/SNAP marker, 40-byte big-endian AIPC header, data), the node tables, the
// configuration frames, and reliable delivery of a client's messages with
// fragmentation, reassembly, acknowledgements, retransmission and duplicate
// suppression.
//
// Locking: none. Everything runs on the agent's main thread (the select loop,
// its timers and the message handlers).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "dpa_timer.h"
#include "kr_upacket.h"
#include "krheap.h"

extern uint32_t kr_debug_print_aipc_recv;
extern uint32_t kr_debug_print_aipc_send;
extern uint32_t kr_debug_print_aipc_utils;
extern uint32_t kr_debug_print_aipc_ioctl;
extern uint32_t kr_debug_print_aipc_kr;
extern uint32_t kr_debug_print_aipc_mts;
extern uint32_t kr_debug_print_aipc_init;
extern uint32_t kr_debug_print_aipc_mux;

// ---- Frame layout --------------------------------------------------------------

constexpr uint32_t AIPC_ETH_HDR_LEN = 14;
constexpr uint32_t AIPC_LLC_SNAP_LEN = 8;
constexpr uint32_t AIPC_HDR_LEN = 40;
constexpr uint32_t AIPC_FRAME_HDR_LEN = AIPC_ETH_HDR_LEN + AIPC_LLC_SNAP_LEN + AIPC_HDR_LEN;   // 62
constexpr uint32_t AIPC_MTU = 1514;            // the largest frame
constexpr uint32_t AIPC_READ_SIZE = 2048;      // one device read
constexpr uint32_t MAX_PROTOCOLS = 16;         // also the type of configuration frames
constexpr uint32_t AIPC_NODE_CFG_DATA_LEN = 16;
static_assert(AIPC_FRAME_HDR_LEN == 62);

// Offsets inside the AIPC header.
enum : uint32_t {
    AIPC_OFF_VERSION = 0,
    AIPC_OFF_FLAGS = 1,
    AIPC_OFF_TYPE = 2,
    AIPC_OFF_TOTAL_LEN = 4,
    AIPC_OFF_SADDR = 8,
    AIPC_OFF_DADDR = 12,
    AIPC_OFF_SEQ_NO = 16,
    AIPC_OFF_RESERVED = 20,
    AIPC_OFF_MSG_ID = 24,
    AIPC_OFF_OFFSET = 28,
    AIPC_OFF_ACK_STATUS = 32,
    AIPC_OFF_REMOTE_MAC_LEARNING = 33,
    AIPC_OFF_DOMAIN_ID = 34,
    AIPC_OFF_RESERVED2 = 36,
};
static_assert(AIPC_OFF_RESERVED2 + 4 == AIPC_HDR_LEN);

enum : uint8_t {
    AIPC_FLAG_ACK_REQ = 0x01,
    AIPC_FLAG_ACK = 0x02,
    AIPC_FLAG_NACK = 0x04,
    AIPC_FLAG_MORE_FRAGS = 0x20,
};

constexpr uint32_t AIPC_CMD_ADD_MEMBER = 0x40084134;
constexpr uint32_t AIPC_CMD_DEL_MEMBER = 0x40084135;

// The header in host order. Bytes 16-23 (seq_no and reserved) are carried as
// two words here and written big-endian like the rest: every 16- and 32-bit
// field of the header is big-endian on the wire, and the conversion that
// leaves these bytes out of its list would otherwise leave their order to the
// sender's processor. An acknowledgement copies them byte for byte from the
// acknowledged message (bytes 32-39 of its MTS header), never converted.
struct aipc_hdr_t {
    uint8_t version;
    uint8_t flags;
    uint16_t type;
    uint32_t total_len;
    uint32_t saddr;
    uint32_t daddr;
    uint32_t seq_no;
    uint32_t reserved;
    uint32_t msg_id;
    uint32_t offset;
    int8_t ack_status;
    uint8_t remote_mac_learning;
    uint16_t domain_id;
    uint32_t reserved2;
};

// Field-by-field conversion between the 40 wire bytes and the record.
void hton_aipc_hdr(const aipc_hdr_t *hdr, uint8_t *wire);
void ntoh_aipc_hdr(const uint8_t *wire, aipc_hdr_t *hdr);

// The LLC/SNAP marker AA AA 03 02 A7 C3 01 20, and the five bytes of OUI and
// protocol identifier the transmit path writes.
extern const uint8_t aipc_llc_snap_header[AIPC_LLC_SNAP_LEN];
extern const uint8_t aipc_snap_id_new[5];

// ---- Node addresses ------------------------------------------------------------

constexpr uint32_t AIPC_BCAST_ADDR = 0xFFFFFFFF;
constexpr uint32_t AIPC_LOCAL_ANY = 0x0000FFFF;
constexpr uint32_t AIPC_SUP_VNODE0 = 0xE901;
constexpr uint32_t AIPC_SUP_VNODE1 = 0xEA01;
constexpr uint32_t AIPC_NODE_ALL_LC = 0xFF000001;
constexpr uint32_t AIPC_NODE_ALL_PQ4_LC = 0xFF00000D;

inline uint32_t aipc_slot(uint32_t node) { return (node >> 8) & 0xFF; }
inline bool aipc_is_group(uint32_t node) { return node != AIPC_BCAST_ADDR && (node >> 24) != 0; }
inline bool aipc_group_valid(uint32_t group) { return (group & 0xFFFFFF) <= 256; }

// ---- Device --------------------------------------------------------------------

struct aipc_physical_dev_t {
    char name[16];
    uint16_t hard_header_len;   // 102
    uint32_t mtu;               // 1412
    uint8_t mac[6];
};

struct aipc_dll_t {
    uint16_t hdr_len;           // the LLC/SNAP length, 8
};

extern aipc_physical_dev_t *aipc_physical_dev;
extern aipc_dll_t *aipc_dll_new;
extern uint32_t aipc_mtu;
extern uint32_t aipc_header_length;
extern uint8_t aipc_mac_address[6];
extern char aipc_interface[16];

// The descriptor of layer-2 device 0 (-1 while closed) and how frames are
// written to and read from it: the host's character-device calls by default;
// a test over a socket pair puts write(2) and read(2) here.
extern int aipc_socket;
typedef ssize_t (*aipc_dev_write_fn_t)(int fd, const void *buf, size_t len);
typedef ssize_t (*aipc_dev_read_fn_t)(int fd, void *buf, size_t len);
typedef int (*aipc_dev_close_fn_t)(int fd);
extern aipc_dev_write_fn_t aipc_dev_write;
extern aipc_dev_read_fn_t aipc_dev_read;
extern aipc_dev_close_fn_t aipc_dev_close;
// 1 once device 0 reached its end or failed under a read: the host went away,
// the link is closed for good and the agent stops (the device is never opened
// again, as the data path behind it is gone too).
extern uint32_t aipc_link_lost;

// Installs the device record (null clears it) and recomputes every client's
// header room and largest message. 0, or -1 when an assertion reports.
int aipc_kr_set_device(aipc_physical_dev_t *dev);
void aipc_kr_get_mac_address(uint8_t *mac);
uint32_t aipc_kr_get_mtu(void);
void aipc_kr_set_mtu(uint32_t v);
uint32_t aipc_kr_get_header_length(void);
void aipc_kr_set_header_length(uint32_t v);
void aipc_kr_set_mac_address(const uint8_t *mac);
int aipc_kr_set_local_address(uint32_t addr);
int aipc_kr_set_remote_address(uint32_t addr);
int aipc_kr_device_up(void);
int aipc_kr_device_down(void);
void aipc_kr_enable(void);
void aipc_kr_disable(void);

typedef int (*aipc_send_pak_fn_t)(kr_upacket_t *pak);
extern aipc_send_pak_fn_t aipc_send_pak;
int aipc_register_send_function(aipc_send_pak_fn_t fn);
int aipc_unregister_send_function(aipc_send_pak_fn_t fn);

// Prepends the LLC/SNAP marker and the 802.3 header to a packet whose data
// starts at its AIPC header. 0; -1 without a device (the header is still
// written, with a zero source) or without 22 bytes of room in front.
int compose_aipc_datalink_hdr(kr_upacket_t *pak, uint32_t daddr);
// The last step of every transmission: the source check, the redundant-pair
// rewrite, then the write. Consumes the packet. The write's result, or -1
// after a failed source check.
int aipc_xmt(kr_upacket_t *pak);
// Writes the whole frame to aipc_socket and releases the packet. 0 when the
// whole frame was written; -1 for a frame above 1514 bytes; -5 (EIO) when the
// write failed or was short.
int aipc_kr_send_pak(kr_upacket_t *pak);

// ---- Domain --------------------------------------------------------------------

extern uint32_t aipc_domain_id;
void aipc_update_domain_id(uint32_t id);
// 0 when the domain is known or could be read from the data path, else -1.
int aipc_verify_domain_id(void);

// Data-path operations of the transport and the framework go through this
// call (kr_dpa_call_indirect1's form); tests put a stand-in here.
typedef int (*kr_agent_dpa_call_fn_t)(uint32_t opcode, uint32_t ident, uint32_t flags, void *buffer,
                                      uint32_t size, uint32_t *count);
extern kr_agent_dpa_call_fn_t kr_agent_dpa_call;
// The same for two-buffer operations (kr_dpa_call_indirect2's form).
typedef int (*kr_agent_dpa_call2_fn_t)(uint32_t opcode, uint32_t ident, uint32_t flags, void *buffer1,
                                       uint32_t size1, uint32_t *count1, void *buffer2, uint32_t size2,
                                       uint32_t *count2);
extern kr_agent_dpa_call2_fn_t kr_agent_dpa_call2;

// ---- Node tables ---------------------------------------------------------------

constexpr uint32_t AIPC_DEST_MAC_ENTRIES = 235;
constexpr uint32_t AIPC_MAX_ACTIVE_NODES = 928;
constexpr uint32_t AIPC_MCAST_GROUPS = 256;
constexpr uint32_t AIPC_MCAST_MAX_MEMBERS = 232;

struct aipc_my_addr_t {
    uint32_t bitm;              // bits 0-2: which slots are valid
    uint32_t aipc_addrs[3];
};

struct aipc_mcast_group_t {
    uint8_t num_mcast_members;
    uint32_t group;
    uint32_t members[AIPC_MCAST_MAX_MEMBERS];
};

struct aipc_vpc_sup_t {
    uint32_t sup_node_id;
    uint32_t sup_node_id_orig;
    uint32_t flags;             // 1: valid
    uint8_t mac[6];
};

extern uint8_t aipc_dest_mac_addrs[AIPC_DEST_MAC_ENTRIES][6];
extern aipc_my_addr_t aipc_my_addr;
extern uint32_t aipc_active_nodes[AIPC_MAX_ACTIVE_NODES];
extern uint32_t aipc_num_active_nodes;
extern aipc_mcast_group_t aipc_mcast_groups[AIPC_MCAST_GROUPS];
extern aipc_vpc_sup_t vpc_sup[2];
extern uint32_t aipc_remote_mac_learning;
extern uint32_t aipc_cfg_rcvd;
extern uint32_t aipc_mcast_cfg_sent;
extern uint32_t aipc_error;

// The destination MAC table entry of a node (slot - 1, capped at 234; slot 0
// gives 234).
uint32_t aipc_dest_mac_index(uint32_t node);
int aipc_set_dest_mac_addrs(uint32_t node, uint32_t op, const uint8_t *mac);
int aipc_get_dest_mac_addrs(uint32_t node, uint8_t *mac);

int aipc_my_addr_add(uint32_t addr);
int aipc_my_addr_rem(uint32_t addr);
uint32_t aipc_my_addr_first(void);
int aipc_my_addr_srch(uint32_t addr);

int aipc_add_node(uint32_t addr);
int aipc_del_node(uint32_t addr);
int aipc_is_node_active(uint32_t addr);

// 'pair' is {group, member}. 0, -22 (invalid group, full, absent) or -98
// (already a member).
int aipc_add_mcast_member(const uint32_t pair[2]);
int aipc_remove_mcast_member(const uint32_t pair[2]);
int is_in_aipc_mcast(uint32_t group, uint32_t member);
int is_lcl_in_aipc_mcast(uint32_t group);

// Configuration frames: 0, -12 (no memory) or -22 (no device, domain unknown).
int aipc_generate_cfg_pkt(uint32_t daddr, uint32_t cmd);
int aipc_kr_send_config_packet(void);
int aipc_generate_mcast_cfg_pkt(uint32_t member, uint32_t group, uint32_t cmd);
// Handles a received configuration frame (type MAX_PROTOCOLS); consumes it.
void aipc_rcv_cfg_pkt(kr_upacket_t *pak, const aipc_hdr_t *hdr);
// The group announcement sent once, on the first other frame received.
void aipc_send_first_mcast_cfg(void);

// The redundant supervisor pair.
void aipc_mux_init(void);
int kr_set_aipc_mux_sup_node_id(uint32_t x, const uint8_t *mac, uint32_t node, uint32_t orig);
int kr_get_aipc_mux_sup_mac(uint32_t node, uint8_t *mac);
void aipc_mux_xmt(kr_upacket_t *pak);
void aipc_mux_rcv(kr_upacket_t *pak);
void aipc_mux_modify_dst(kr_upacket_t *pak, uint32_t node);
void aipc_mux_modify_src(kr_upacket_t *pak, uint32_t vnode, uint32_t orig);

void aipc_dump_dest_mac_tbl(void);
void aipc_mux_dump_debug(void);
void aipc_dump_mcast_info(void);
void dump_aipc_mcast(uint32_t group);

// ---- Clients and reliable delivery ---------------------------------------------

enum : uint32_t {
    AIPC_RCPT_PENDING = 0,
    AIPC_RCPT_ACKED = 1,
    AIPC_RCPT_NACKED = 2,
    AIPC_RCPT_TIMED_OUT = 3,
    AIPC_RCPT_NO_COPY = 4,
};

struct aipc_recipient_t {
    uint32_t addr;
    uint32_t status;            // AIPC_RCPT_*
    uint8_t raw[8];             // bytes 16-23 of the acknowledgement
    uint32_t ack_kind;          // AIPC_FLAG_ACK or AIPC_FLAG_NACK as sent
    int32_t status_code;        // the recipient's ack_status; negative: a negative acknowledgement
};

// A recipient list: 'entries' has room for 'capacity' entries (a list that
// grows to a group's members is refused beyond it).
struct aipc_recipient_list_t {
    uint32_t count;
    aipc_recipient_t *entries;
    uint32_t word3;
    uint32_t capacity;
};

constexpr uint32_t AIPC_RX_RECIPIENTS = 3;

struct aipc_client_t;
typedef int (*aipc_rcv_fn_t)(kr_upacket_queue_t *queue, aipc_recipient_list_t *list);
typedef int (*aipc_send_fn_t)(uint32_t type, uint32_t saddr, uint32_t daddr, kr_upacket_t *pak,
                              aipc_recipient_list_t *list, uint32_t flags);
typedef int (*aipc_ioctl_fn_t)(uint32_t cmd, uint32_t x, void *arg);

struct aipc_client_t {
    uint32_t proto;
    uint32_t max_msg_len;       // 116,660 with the usual device
    uint32_t datalink_hdr_len;  // 150
    uint32_t retry_count;       // 6
    uint32_t retrans_interval;  // 1,000,000 us
    uint32_t cleanup_interval;  // 12,000,000 us
    aipc_send_fn_t send;
    aipc_rcv_fn_t rcv;
    aipc_ioctl_fn_t ioctl;
};

extern aipc_client_t *aipc_services[MAX_PROTOCOLS];

// The header room and largest message of a client, from the device.
void aipc_client_size(aipc_client_t *client);

// Counters, in the order of their labels.
enum : uint32_t {
    AIPC_STAT_RX_PKTS,
    AIPC_STAT_TX_PKTS,
    AIPC_STAT_TX_MCAST_PKTS,
    AIPC_STAT_RX_MCAST_PKTS,
    AIPC_STAT_TX_RETRANS,
    AIPC_STAT_TX_UCAST_RETRANS,
    AIPC_STAT_TX_MCAST_RETRANS,
    AIPC_STAT_RX_DUP,
    AIPC_STAT_TX_FRAGS,
    AIPC_STAT_RX_FRAGS,
    AIPC_STAT_TX_BYTES,
    AIPC_STAT_RX_BYTES,
    AIPC_STAT_TX_ACKS,
    AIPC_STAT_RX_ACKS,
    AIPC_STAT_TX_NACKS,
    AIPC_STAT_RX_NACKS,
    AIPC_STAT_RX_ERRORS,
    AIPC_STAT_TX_ERRORS,
    AIPC_STAT_TX_UCAST_ERRORS,
    AIPC_STAT_TX_MCAST_ERRORS,
    AIPC_STAT_FRAG_CLEANUP_TOS,
    AIPC_STAT_FRAG_CLEANUP_ERRORS,
    AIPC_STAT_TX_TIMEOUT_ERRORS,
    AIPC_STAT_TX_ENOTCONN_ERRORS,
    AIPC_STAT_TX_ENOMEM_ERRORS,
    AIPC_STAT_RX_WRONG_DOMAIN,
    AIPC_STAT_COUNT,
};
extern uint32_t aipc_stats[AIPC_STAT_COUNT];
extern const char *const aipc_stat_labels[AIPC_STAT_COUNT];

// Received input refused or dropped beyond the counters above: fragments
// that overlap, leave a hole or run past the message (bad), reassemblies and
// duplicate records dropped to keep the tables within their caps (evicted),
// and reliable messages given up early to keep the acknowledgement-pending
// table within its caps (ack_evicted).
struct aipc_guard_stats_t {
    uint32_t frag_bad;
    uint32_t frag_evicted;
    uint32_t dup_evicted;
    uint32_t rx_malformed;
    uint32_t ack_evicted;
};
extern aipc_guard_stats_t aipc_guard_stats;

// Caps of what received frames can make the transport hold: unfinished
// reassemblies in number and in buffer bytes, and duplicate records. The
// oldest entry goes first.
constexpr uint32_t AIPC_REASM_MAX_ENTRIES = 256;
constexpr uint32_t AIPC_REASM_MAX_BYTES = 1048576;
constexpr uint32_t AIPC_DUP_MAX_ENTRIES = 1024;
// Caps of the acknowledgement-pending table, which any node fills that asks
// for replies and never acknowledges them: entries per destination node,
// entries in all, and the stored frames they hold (a share of the 2,000
// packet descriptors). Once the table is full, a destination at its share
// loses its own oldest entry first, and otherwise the oldest entry of all
// goes; the message is then no longer retransmitted.
constexpr uint32_t AIPC_ACK_PEND_MAX_PER_NODE = 32;
constexpr uint32_t AIPC_ACK_PEND_MAX_ENTRIES = 256;
constexpr uint32_t AIPC_ACK_PEND_MAX_FRAMES = 512;
// No fragment may reach past this many bytes of AIPC message.
constexpr uint32_t AIPC_REASM_MAX_TOTAL = 131060;
constexpr uint32_t AIPC_HASH_BUCKETS = 64;

extern uint32_t aipc_is_eobc_failed;
void aipc_set_eobc_status(uint32_t value);

// A failed send is counted: "AIPC TX errors", "AIPC ucast TX errors" or
// "AIPC mcast TX errors", and for a lack of memory (-12) "AIPC TX ENOMEM
// errors" too.
int aipc_send(uint32_t type, uint32_t saddr, uint32_t daddr, kr_upacket_t *pak, aipc_recipient_list_t *list,
              uint32_t flags);
int lcl_aipc_send(uint32_t type, uint32_t saddr, uint32_t daddr, kr_upacket_t *pak,
                  aipc_recipient_list_t *list, uint32_t flags);
uint32_t create_aipc_fragments(aipc_client_t *client, kr_upacket_queue_t *queue, kr_upacket_t *pak,
                               uint32_t length);
int transmit_one_aipc_packet(kr_upacket_queue_t *queue, uint32_t daddr);
int clone_aipc_packet(kr_upacket_queue_t *from, kr_upacket_queue_t *to);
int strip_aipc_headers(kr_upacket_queue_t *queue);
// The receive path for one frame: data start at the frame's start, network
// header at the AIPC header, length counting the whole frame. Consumes the
// packet; 0.
int aipc_rcv(kr_upacket_t *pak, void *dev, uint32_t x);

void aipc_tables_init(void);
void cleanup_ack_timers(void);
void cleanup_reassembly_timers(void);
void cleanup_dup_pkt_timers(void);
// Entries held now (for tests and the debug print).
uint32_t aipc_ack_pending_count(void);
uint32_t aipc_ack_pending_frames(void);
uint32_t aipc_reasm_count(void);
uint32_t aipc_reasm_bytes(void);
uint32_t aipc_dup_count(void);

void drop_pkt(kr_upacket_t *pak, kr_upacket_t **ref);
int timer_pending_handle(const void *handle);
int aipc_dump_debug(void);

// Sequence and message counters: never 0.
extern uint32_t aipc_id;
extern uint32_t aipc_seq_no;

// ---- Transport heap, start and stop, clients -----------------------------------

extern kr_heap_t *kr_aipc_heap;
int kr_aipc_heap_init(void);
int kr_aipc_heap_exit(void);
void *aipc_kmalloc(uint32_t size);
void aipc_kfree(void *p);

int aipc_init(void);
void aipc_exit(void);
aipc_client_t *register_aipc_client(uint32_t proto, aipc_rcv_fn_t rcv);
int unregister_aipc_client(uint32_t proto);

enum : uint32_t {
    MTSIOC_AIPC_SETADDR = 0x40044132,
    MTSIOC_AIPC_DELADDR = 0x40044143,
    MTSIOC_AIPC_GETADDR = 0x80044133,
    MTSIOC_AIPC_CLRSTATS = 0x4004413c,
    MTSIOC_AIPC_ADDMEMBER = 0x40084134,
    MTSIOC_AIPC_DELMEMBER = 0x40084135,
};
int aipc_ioctl(uint32_t cmd, uint32_t x, void *arg);

// Hooks of the agent's parts around the transport (built elsewhere).
int kr_rix_reset(void);
void kr_dpa_platform_clear_aipc_mac(void);
int kr_dpa_aipc_recover_select_error(void);
extern uint32_t rix_state;
extern uint32_t dpa_max_aipc_message_processed;
