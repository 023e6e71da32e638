// VDP, the station side: the virtual station interfaces (VSIs) of the host's
// virtual ports toward the adjacent bridge, their PDUs and TLVs carried over
// the ECP session (subtype 1), the per-VSI station machine, and the store that
// holds the VSIs with the keep-alive and the VLANs the bridge assigns.
//
// Locking: none. Everything runs on the agent's main thread: the ECP
// indication, the timers and the callers of the port agent's hooks.
#pragma once

#include <array>
#include <cstdint>

#include "krecp_api.h"
#include "krheap.h"
#include "kr_platform.h"

extern uint32_t kr_debug_print_krvdp_station;     // PDUs, TLVs, matching
extern uint32_t kr_debug_print_krvdp_ecp;         // VDP over ECP
extern uint32_t kr_debug_print_krvdp_stn_machine; // the station machine
extern uint32_t kr_debug_print_krvdp_stn_api;     // the store

// "VDP_Heap" while VDP runs, else null (the VDP agent makes it).
extern kr_heap_t *vdp_heap;

// ---- TLVs -------------------------------------------------------------------------------------
// Header: 16 bits network order, type in bits 15-9, length (bytes after the
// header) in bits 8-0.
enum : uint8_t {
    VDP_TLV_PREASSOC = 1,
    VDP_TLV_PREASSOC_RR = 2,
    VDP_TLV_ASSOC = 3,
    VDP_TLV_DEASSOC = 4,
    VDP_TLV_MGR_ID = 5,
    VDP_TLV_ORG = 127,
};
inline uint8_t vdp_tlv_type(const uint8_t *tlv) { return (uint8_t)(tlv[0] >> 1); }
inline uint16_t vdp_tlv_len(const uint8_t *tlv) { return (uint16_t)(((tlv[0] & 1) << 8) | tlv[1]); }
inline uint32_t vdp_tlv_size(const uint8_t *tlv) { return vdp_tlv_len(tlv) + 2u; }

constexpr uint32_t VDP_MGR_ID_TLV_SIZE = 18;
constexpr uint16_t VDP_MGR_ID_TLV_HDR = 0x0A10;

// VSI TLV offsets.
constexpr uint32_t VDP_VSI_STATUS = 2;
constexpr uint32_t VDP_VSI_TYPE_ID = 3;
constexpr uint32_t VDP_VSI_TYPE_VER = 6;
constexpr uint32_t VDP_VSI_ID_FMT = 7;
constexpr uint32_t VDP_VSI_ID = 8;            // 16 bytes
constexpr uint32_t VDP_VSI_ID_SEG = VDP_VSI_ID + 6;
constexpr uint32_t VDP_VSI_ID_MAC = VDP_VSI_ID + 10;
constexpr uint32_t VDP_VSI_FILTER_FMT = 24;
constexpr uint32_t VDP_VSI_FILTER_COUNT = 25;
constexpr uint32_t VDP_VSI_GROUP_ID = 27;
constexpr uint32_t VDP_VSI_MAC = 31;
constexpr uint32_t VDP_VSI_VID = 37;
constexpr uint32_t VDP_VSI_ADDR = 39;         // format 244's address block, 7 bytes
constexpr uint32_t VDP_VSI_ID_SIZE = 16;
constexpr uint32_t VDP_VSI_MIN_SIZE = VDP_VSI_ID + VDP_VSI_ID_SIZE;   // 24: up to the VSI ID

constexpr uint8_t VDP_VSIID_FMT_LOCAL = 4;
constexpr uint8_t VDP_FILTER_GMV = 4;         // group, MAC, VID
constexpr uint8_t VDP_FILTER_GMVIP = 244;     // group, MAC, VID, IPv4
constexpr uint16_t VDP_GMV_LEN = 37;          // TLV length of format 4
constexpr uint16_t VDP_GMVIP_LEN = 44;        // TLV length of format 244

// Status byte of a response.
constexpr uint8_t VDP_STATUS_ERROR = 0x0F;    // bits 3-0
constexpr uint8_t VDP_STATUS_KEEP = 0x08;     // bit 3, also in the error field
constexpr uint8_t VDP_STATUS_HARD = 0x10;
constexpr uint8_t VDP_STATUS_RESPONSE = 0x40;

// VID word: PS bit 15, PCP bits 14-12, VID bits 11-0.
inline uint16_t vdp_vid_of(uint16_t w) { return (uint16_t)(w & 0x0FFF); }
inline uint16_t vdp_pcp_of(uint16_t w) { return (uint16_t)((w >> 12) & 7); }
inline uint16_t vdp_ps_of(uint16_t w) { return (uint16_t)(w >> 15); }

// Organizationally specific TLV of a system command: OUI 02-A7-C3, subtype 0xF1.
constexpr uint32_t VDP_ORG_FIXED = 40;        // its size without the name
constexpr uint8_t VDP_ORG_SUBTYPE = 0xF1;

// ---- The VSI ------------------------------------------------------------------------------------

enum : uint8_t {
    VDP_STATION_BEGIN = 0,
    VDP_STATION_END = 1,
    VDP_STATION_INIT = 2,
    VDP_STATION_PROCESSING = 3,
    VDP_STATION_PREASSOC_NEW = 4,
    VDP_STATION_ASSOC_NEW = 5,
    VDP_STATION_ASSOC_COMPLETE = 6,
    VDP_STATION_WAIT_SYS_CMD = 7,
    VDP_STATION_XMIT_KEEPALIVE = 8,
    VDP_STATION_XMIT_DEASSOC = 9,
    VDP_STATION_STATES = 10,
};
extern const char *const vdp_station_states[VDP_STATION_STATES];

struct vdp_store_t;

struct vdp_time_t {
    uint32_t sec;
    uint32_t nsec;
};

struct vdp_vsi_t {
    vdp_vsi_t *next;              // chain of its bucket
    vdp_store_t *store;
    uint8_t vsi_id[VDP_VSI_ID_SIZE];
    uint8_t instance_id[16];
    char name[64];                // at most 63 characters, terminated
    uint8_t mgr_id[16];           // all zero
    uint32_t ltl;
    uint32_t relay_port;          // where the last system command went; 0 after deprovisioning
    uint32_t segment_id;
    uint8_t mac[6];
    uint16_t vlan;                // assigned by the bridge, 0 while none is provisioned
    uint32_t ipv4;
    uint32_t cmd_pending;
    uint32_t waiting;
    uint8_t state;                // machine state
    uint8_t vsi_state;            // type of the last completed command, 4 at creation
    uint8_t prev_state;
    uint8_t prev_vsi_state;
    uint8_t invalid;
    // Each a buffer of exactly its TLV's size from vdp_heap, or null.
    uint8_t *cur_cmd;
    uint8_t *new_cmd;
    uint8_t *oper_cmd;
    uint8_t *response;
    kr_timer_handle_t deassoc_timer;
    kr_timer_handle_t rwd_timer;
    vdp_time_t last_cmd_time;
    vdp_time_t last_rsp_time;
    uint32_t rwd_expiries;
};

// ---- The store -------------------------------------------------------------------------------

constexpr uint32_t VDP_VSI_BUCKETS = 64;
constexpr uint32_t VDP_RELAY_ROWS = 40;
constexpr uint16_t VDP_PDU_LIMIT = 1492;
constexpr uint32_t VDP_DEFAULT_RKA = 20;
constexpr uint32_t VDP_DEFAULT_RWD = 20;
constexpr uint32_t VDP_DEASSOC_DELAY_S = 5;
constexpr uint32_t VDP_RKA_TICK_US = 10485760;     // 10 x 2^20
constexpr uint32_t VDP_RWD_CAP_US = 0x7FFFFFFF;

struct vdp_relay_row_t {
    uint32_t ltl;
    uint32_t enabled;
    uint32_t tx_count;
    uint32_t rx_count;
};

struct vdp_store_t {
    uint32_t active;
    uint16_t pdu_limit;           // at most VDP_PDU_LIMIT
    std::array<vdp_vsi_t *, VDP_VSI_BUCKETS> vsi_table;
    uint32_t rka;
    uint32_t rwd;
    uint32_t deassoc_delay;       // seconds
    uint32_t active_urp;          // 0 when none
    std::array<vdp_relay_row_t, VDP_RELAY_ROWS> urp_rows;
    kr_timer_handle_t rka_timer;
    int16_t rka_ticks;
};

// The EVB agent's state: 1 on, 2 off (2 from the agent's start), and the
// store while VDP runs.
struct evb_global_t {
    uint32_t state;
    vdp_store_t *vdp_store;
};
extern evb_global_t evb_global;

// The relay row of an LTL: 32-39 for the port channels 561-568, else
// (LTL - 17) modulo 32.
uint32_t vdp_urp_row(uint32_t ltl);

// ---- PDUs and TLVs (krvdp_pdu.cpp) --------------------------------------------------------------

extern uint8_t vdp_destination_mac[6];

int vdp_prepare_vsi_manager_id_tlv(const vdp_vsi_t *vsi, uint8_t *out);
// Builds the VSI's associate (format 4 without an IPv4 address, else 244),
// makes it the new system command and runs the machine. 0, -1 when it
// cannot be built.
int vdp_vsi_build_and_schedule_associate(vdp_vsi_t *vsi);
int vdp_vsi_xmit_new_sysCmd(vdp_vsi_t *vsi);
int vdp_vsi_build_and_xmit_deassoc(vdp_vsi_t *vsi);
// 0 when handed to ECP or when there is no active relay port, -1 when ECP refused it.
int vdp_transmit_pdu_to_bridge(vdp_store_t *store, const uint8_t *pdu, uint16_t len);
void kr_vdp_process_vdp_payload(const ecp_ulp_ind_t *ind, const uint8_t *payload);
int vdp_store_demux_vdpdu(vdp_store_t *store, uint16_t len, const uint8_t *pdu);
int vdp_tlv_match_fields(const uint8_t *rsp, const uint8_t *cmd, int mode);
int vdp_tlv_match_exceptStatusVidPs(const uint8_t *rsp, const uint8_t *cmd);
int vdp_tlv_match_exceptStatus(const uint8_t *rsp, const uint8_t *cmd);
// Whether a VSI TLV of 'size' bytes holds what its filter format needs: one
// entry, format 4 or 244 of exactly its length (another format: up to the
// entry count). Only such TLVs are matched or used.
bool vdp_vsi_tlv_complete(const uint8_t *tlv, uint32_t size);
int kr_vdp_register_with_ecp(void);
int kr_vdp_set_ecp_destmac(const uint8_t *mac);

// ---- The station machine (krvdp_machine.cpp) ------------------------------------------------------

int vdp_store_vsi_machine(vdp_store_t *store, vdp_vsi_t *vsi);
void vdp_execute_state_action(vdp_vsi_t *vsi, uint8_t state);
uint32_t vdp_get_rwd_timer_val(const vdp_vsi_t *vsi);
void vdp_vsi_rwd_timer_exp_hdlr(void *vsi);
void vdp_vsi_cancel_rwd_timer(vdp_vsi_t *vsi);
void vdp_vsi_start_rwd_timer(vdp_vsi_t *vsi);
// The response-wait time of ECP retries R, acknowledgement exponent A and
// resource wait exponent RWD, in microseconds, capped.
uint32_t vdp_rwd_time_us(uint32_t retries, uint32_t ack_exp, uint32_t rwd);

// ---- The relay port election (krvdp_urp.cpp) -------------------------------------------------------

// The active relay port, elected from the enabled rows (channels first, the
// highest row first) when there is none; 0 when none is eligible.
uint32_t vdp_store_elect_urp(vdp_store_t *store);
int vdp_store_enable_urp(vdp_store_t *store, uint32_t ltl);
int vdp_store_disable_urp(vdp_store_t *store, uint32_t ltl);
int vdp_store_urp_state_change(vdp_store_t *store, uint32_t ltl);
int vdp_store_pc_urp_state_change(vdp_store_t *store, uint32_t pc_ltl);
int vdp_store_urp_pc_member_change(vdp_store_t *store, uint32_t pc_ltl, uint32_t member_ltl, uint32_t op);

// ---- The VDP agent (krvdp_agent.cpp) -----------------------------------------------------------------

// A VSI for the virtual port 'ltl' on its segment, at the head of its
// bucket; null when the port cannot be read, has no segment or no memory.
vdp_vsi_t *vdp_create_vsi_from_ltl(vdp_store_t *store, uint32_t ltl, const uint8_t *instance, const char *name);

// ---- The store (krvdp_store.cpp) -----------------------------------------------------------------

vdp_store_t *vdp_store_create(void);
int vdp_store_init(vdp_store_t *store);
// Terminates nothing: the caller has terminated every VSI. Frees what is
// left (VSIs included) and clears the pointer.
void vdp_store_destroy(vdp_store_t **store);
void vdp_store_set_evb_parameters(vdp_store_t *store, uint32_t rwd, uint32_t rka);
vdp_vsi_t *vdp_get_vsi_from_seg_mac(vdp_store_t *store, uint32_t segment, const uint8_t *mac);
vdp_vsi_t *vdp_get_vsi_from_veth_ltl(vdp_store_t *store, uint32_t ltl);
int vdp_del_vsi_from_table(vdp_store_t *store, vdp_vsi_t *vsi);
void vdp_store_delete_vsi(vdp_store_t *store, vdp_vsi_t *vsi);
void vdp_vsi_schedule_deassociate(vdp_vsi_t *vsi, int immediate);
void vdp_vsi_deassoc_delay_tmr_exp_hdlr(void *vsi);
void vdp_vsi_terminate(vdp_vsi_t *vsi, int flag);
void vdp_store_refresh_vsis(vdp_store_t *store);
void vdp_store_vsi_urp_lost(vdp_store_t *store);
void vdp_store_start_rka_timer(vdp_store_t *store);
void vdp_store_cancel_rka_timer(vdp_store_t *store);
void vdp_vsi_rka_timer_exp_hdlr(void *store);
// The keep-alive timer's expiry: the tick count, then the run when it is due.
void vdp_store_rka_tick(void *store);
// The tick count of 'rka': the low 16 bits, signed, of 1 << ((rka - 20) mod 32).
int16_t vdp_rka_ticks(uint32_t rka);
void vdp_vsi_provision_resources(vdp_vsi_t *vsi);
void vdp_vsi_deprovision_resources(vdp_vsi_t *vsi);
// Frees a TLV buffer of vdp_heap and clears the pointer.
void vdp_free_tlv(uint8_t **tlv);
// A copy of 'tlv' (its size from its header) from vdp_heap, or null.
uint8_t *vdp_copy_tlv(const uint8_t *tlv);
