// The in-band port (LTL 1), the in-band port-security port (LTL 5) and the
// control-channel port (LTL 2), with the in-band state the supervisor-bound
// encapsulation and the ingress stages read: the supervisor multiplexer
// table, the in-band VLAN and capture counter, the supervisor's in-band MAC
// and the slot MAC list. The agent reads and writes them through the
// operations below.
#pragma once

#include <cstdint>

#include "krint32list.h"
#include "krmempool.h"

extern uint32_t kr_debug_print_krinband;
extern uint32_t kr_debug_print_kraipcinit;

// ---- State ----------------------------------------------------------------------------------

// One multiplexer entry (index 0 the primary supervisor, 1 the secondary) in
// the 8-byte form the operations exchange: MAC, valid, version.
constexpr uint32_t KR_INB_MUX_ENTRIES = 2;
constexpr uint32_t KR_INB_MUX_REC_SIZE = 8;
struct kr_inb_mux_entry_t {
    uint8_t mac[6];
    uint8_t valid;
    uint8_t version;
};
static_assert(sizeof(kr_inb_mux_entry_t) == KR_INB_MUX_REC_SIZE);
// Plain words without a lock: a reader may see an entry while it is rewritten.
extern kr_inb_mux_entry_t kr_inb_mux_tbl[KR_INB_MUX_ENTRIES];

extern uint32_t inband_vlan;      // operations 79 and 80
extern uint32_t inband_capture;   // operation 76
extern uint8_t qarn_inb_mac[6];   // operation 66

// The slot MAC list: at most 512 slots, each with its in-band, SPAN and
// capture MACs (20 bytes of data), entries from the pool "Inband".
constexpr uint32_t KR_INB_SLOTS_MAX = 512;
constexpr uint32_t KR_INB_SLOT_DATA_SIZE = 20;
constexpr uint32_t KR_INB_SLOT_REC_SIZE = 24;   // three MACs, 2 spare, u32 slot number
constexpr uint32_t KR_INB_SLOT_NUMBER_OFF = 20;
extern kr_int32_list_t inb_mac_list;
extern kr_mempool_t *inb_mac_pool;

// ---- Operations (results 0, 1 failure, 2 bad argument) -----------------------------------------

int kr_get_inb_mac(uint32_t arg, void *buf);                 // 65: 6 bytes out, LTL 1's MAC
int kr_set_qarn_inb_mac(uint32_t arg, const void *buf);      // 66: 6 bytes in
int kr_set_capture_flag_state(uint32_t arg, const void *buf);  // 76: u32 in
int kr_set_inband_vlan(uint32_t arg, const void *buf);       // 79: u32 in
int kr_get_inband_vlan(uint32_t arg, void *buf);             // 80: u32 out
int kr_get_slot_mac(uint32_t slot, void *buf);               // 81: 24-byte slot record out
int kr_add_slot_mac(uint32_t arg, const void *buf);          // 83: 24-byte slot record in
int kr_remove_slot_mac(uint32_t arg, const void *buf);       // 84: u32 slot number in
int kr_set_inb_mux_mac(uint32_t index, const void *buf);     // 416: 8-byte entry in
int kr_clear_inb_mux_mac(uint32_t arg, const void *buf);     // 419: 6-byte MAC in
int kr_get_inb_mux_mac(uint32_t index, void *buf);           // 701: 8-byte entry out

// ---- For the data path ------------------------------------------------------------------------

uint8_t kr_inb_mux_version_get(uint32_t index);
uint8_t kr_inb_mux_is_valid(uint32_t index);
// 1 when a valid entry holds 'mac' (entry 0 looked at first).
int kr_inb_mux_is_mac_valid(const uint8_t *mac);
// The version of the first valid entry holding 'mac', else 0.
uint8_t kr_inb_mux_get_version_from_mac(const uint8_t *mac);
// 0 and the MAC of a valid entry; -1 for a bad index, no buffer or an entry
// not valid.
int kr_inb_mux_mac_get(uint32_t index, uint8_t *mac);
// Clears entry 0's valid flag. 0.
int kr_inband_mux_tbl_init(void);

// The data path's start and stop (the control-channel port first): 0, or 1
// after undoing what the start made.
int kr_inband_init(void);
int kr_inband_exit(void);
int kr_aipcinit_init(void);
int kr_aipcinit_exit(void);
// The unwinding from a failure stage: 0 for stage 0, else 1.
int kr_inband_do_exit(uint32_t stage);
int kr_aipc_do_exit(uint32_t stage);

// The in-band listing to the module's log (the text command "dump inband"). 0.
int kr_inband_list_mac_table(void);
