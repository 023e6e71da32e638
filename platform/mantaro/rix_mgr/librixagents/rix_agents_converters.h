// Hand-written converters of the custom fields of the agent message family:
// bridge-domain names, 6-byte MAC addresses, the IP address of inet_addr_t,
// the port command's parameter union and the security-group address union.
// The engine reaches them through their table entries with the converter
// contract of tlv_utils.h: for a scalar field the address of the whole
// record, which each converter offsets to its own field.
//
// Values the engine must free come from kr_agent_heap. Nothing here keeps
// state between calls; like the codecs, they run on the agent's main thread.
#pragma once

#include <cstdint>

// Out of memory in the bridge-domain name converters.
constexpr uint32_t RIX_AGENTS_NAME_E_NOMEM = 0x41E80002;
// Bytes of a bridge-domain name field: at most 128 characters and the NUL.
constexpr uint32_t RIX_AGENTS_BD_NAME_SIZE = 129;

// ---- Bridge-domain names (TLV 149; 200 in the VLAN-to-segment mapping) ----
// Size: the name's length plus its terminator, 0 for an empty name. To-TLV:
// an empty name sends no value; otherwise a copy with its terminator.
// To-record: the value's bytes from the field's start, cut to the field, whose
// last byte is always 0 afterwards; an empty value changes nothing.

uint32_t bd_name_struct_to_tlv(const void *record, uint32_t convert, void **value, uint32_t *length,
                               uint32_t *must_free);
uint32_t bd_name_tlv_to_struct(void *record, const void *value, uint32_t length, uint32_t convert);
uint32_t bd_name_get_tlv_data_sz(const void *record);
uint32_t fwm_flush_mac_bd_name_struct_to_tlv(const void *record, uint32_t convert, void **value,
                                             uint32_t *length, uint32_t *must_free);
uint32_t fwm_flush_mac_bd_name_tlv_to_struct(void *record, const void *value, uint32_t length,
                                             uint32_t convert);
uint32_t fwm_flush_mac_bd_name_get_tlv_data_sz(const void *record);
uint32_t fwm_get_mac_bd_name_struct_to_tlv(const void *record, uint32_t convert, void **value,
                                           uint32_t *length, uint32_t *must_free);
uint32_t fwm_get_mac_bd_name_tlv_to_struct(void *record, const void *value, uint32_t length,
                                           uint32_t convert);
uint32_t fwm_get_mac_bd_name_get_tlv_data_sz(const void *record);
uint32_t vlan_vxlan_mapping_config_bd_name_struct_to_tlv(const void *record, uint32_t convert,
                                                         void **value, uint32_t *length,
                                                         uint32_t *must_free);
uint32_t vlan_vxlan_mapping_config_bd_name_tlv_to_struct(void *record, const void *value,
                                                         uint32_t length, uint32_t convert);
uint32_t vlan_vxlan_mapping_config_bd_name_get_tlv_data_sz(const void *record);

// ---- MAC addresses (TLV 229): six bytes exactly as stored ----

// To-TLV core: the 6 bytes at 'mac' themselves, must-free 0 (nothing is
// allocated). Returns 0, or -1 for a missing argument (each one writes an
// assertion record).
int rix_agents_mac_addr_to_data_buf(const void *mac, uint32_t convert, void **value, uint32_t *length,
                                    uint32_t *must_free);
// To-record core: copies a value of exactly 6 bytes to 'mac'. Returns 0, or
// -1 (with an assertion record) for a missing argument or another length,
// which leaves 'mac' as it was.
int rix_agents_mac_addr_from_data_buf(void *mac, const void *value, uint32_t length);
uint32_t rix_agents_get_mac_tlv_sz(const void *record);

uint32_t rix_agents_mac_entry_mac_to_data_buf(const void *record, uint32_t convert, void **value,
                                              uint32_t *length, uint32_t *must_free);
uint32_t rix_agents_mac_entry_mac_from_data_buf(void *record, const void *value, uint32_t length,
                                                uint32_t convert);
uint32_t rix_agents_mac_entry_rsp_mac_to_data_buf(const void *record, uint32_t convert, void **value,
                                                  uint32_t *length, uint32_t *must_free);
uint32_t rix_agents_mac_entry_rsp_mac_from_data_buf(void *record, const void *value, uint32_t length,
                                                    uint32_t convert);
uint32_t rix_agents_rix_mac_cookie_to_data_buf(const void *record, uint32_t convert, void **value,
                                               uint32_t *length, uint32_t *must_free);
uint32_t rix_agents_rix_mac_cookie_from_data_buf(void *record, const void *value, uint32_t length,
                                                 uint32_t convert);
uint32_t rix_agents_dov_mac_cookie_to_data_buf(const void *record, uint32_t convert, void **value,
                                               uint32_t *length, uint32_t *must_free);
uint32_t rix_agents_dov_mac_cookie_from_data_buf(void *record, const void *value, uint32_t length,
                                                 uint32_t convert);

// ---- The address of inet_addr_t (TLV 230) ----
// Family 1: 4 bytes (with 'convert', the host-order u32 in network order);
// family 2: the 16 bytes as stored; any other family: no value. Decoding reads
// the family from the record, so its TLV must come first; a value longer than
// the address is cut to it. The encoded value is the calling thread's own
// copy, must-free 0, valid until its next call.

uint32_t rix_agents_inet_addr_a_to_data_buf(const void *record, uint32_t convert, void **value,
                                            uint32_t *length, uint32_t *must_free);
uint32_t rix_agents_inet_addr_a_from_data_buf(void *record, const void *value, uint32_t length,
                                              uint32_t convert);
uint32_t rix_agents_inet_addr_a_get_tlv_sz(const void *record);

// ---- The port command's parameter (TLV 62): one inner TLV ----
// Command 19, 24, 30, 32: inner TLV 90, 146, 159, 224 holding the parameter
// record's own TLV array; any other command: inner TLV 64 with the first u32.

// Computes the parameter's size into '*size' and, with a buffer of that many
// bytes, writes it there. Returns 0, or 73 for a missing record or size
// (asserted; the size is then -1).
uint32_t rix_agents_port_cmd_param_build(const void *record, int32_t *size, uint8_t *buf);
uint32_t rix_agents_port_cmd_param_to_tlv(const void *record, uint32_t convert, void **value,
                                          uint32_t *length, uint32_t *must_free);
// Decodes every inner TLV of the value by its type (64, 90, 146, 159, 224;
// others skipped). Returns 0, or 73 for a missing argument, an empty value or
// an inner TLV that runs past the value.
uint32_t rix_agents_port_cmd_param_to_struct(void *record, const void *value, uint32_t length,
                                             uint32_t convert);
uint32_t rix_agents_port_cmd_param_get_tlv_sz(const void *record);

// ---- The security-group address union (TLV 13) ----
// Address type 0 or 1: inner TLV 14 with the u32 in network order; 2: inner
// TLV 15 with the 16 bytes as stored; a larger type is refused (73).

uint32_t kr_wqs_sxp_iaddr_u_build(const void *record, int32_t *size, uint8_t *buf);
uint32_t kr_wqs_sxp_iaddr_u_to_tlv(const void *record, uint32_t convert, void **value,
                                   uint32_t *length, uint32_t *must_free);
uint32_t kr_wqs_sxp_iaddr_u_to_struct(void *record, const void *value, uint32_t length,
                                      uint32_t convert);
uint32_t kr_wqs_sxp_iaddr_u_get_tlv_sz(const void *record);

// ---- Assertion records ----

// Appends an assertion record for 'function' at 'line' of 'file' to
// "/log/assert-backtrace" below the host root (KR_HOST_ROOT), unless that file
// cannot be opened or is larger than 1 MiB, and sends "Exception at: %s/%d" to
// syslog at debug priority.
void rix_agents_assert_record(const char *file, const char *function, int line);

// The family's trace hook; it does nothing.
void _rix_agents_debug_log(const char *function, int line, const char *fmt, ...);

// ---- Lists reached through pointer fields (rix_agents_lists.cpp) ----
// The value of such a field is the pointed-to list's complete TLV array, in
// the header width of the list's own codec set: 32 bits for the MAC, MAC
// status and VTEP lists, 16 bits for the VM address list and the cookies. A
// null pointer (a cookie of type 0) travels as an empty value and decodes
// back to null. A decoded list belongs to the record that points to it; a
// list that fails to decode is released, the pointer stays null, and the
// record's decode fails with the list's code. A pointer TLV received twice
// replaces the earlier list, which is released.
// Size: the list's encoded size, 0 for null. To-TLV: 0, 73 for a missing
// argument or a cookie type other than 0, 1 or 2 with a cookie, or the list
// encoder's code. To-record: 0, 73 for a missing argument or an unknown
// cookie type, or the list decoder's code.

uint32_t rix_agents_mac_update_cookie_to_tlv(const void *record, uint32_t convert, void **value,
                                             uint32_t *length, uint32_t *must_free);
uint32_t rix_agents_mac_update_cookie_to_struct(void *record, const void *value, uint32_t length,
                                                uint32_t convert);
uint32_t rix_agents_mac_update_cookie_get_tlv_sz(const void *record);
uint32_t rix_agents_mac_update_rsp_cookie_to_tlv(const void *record, uint32_t convert, void **value,
                                                 uint32_t *length, uint32_t *must_free);
uint32_t rix_agents_mac_update_rsp_cookie_to_struct(void *record, const void *value, uint32_t length,
                                                    uint32_t convert);
uint32_t rix_agents_mac_update_rsp_cookie_get_tlv_sz(const void *record);
// The check after a decode of a MAC update or its reply (32-bit headers):
// TLVU_E_INVALID when a cookie type TLV (189) comes after the cookie (188),
// which would label a cookie decoded as one kind with the other; else 0.
uint32_t rix_agents_mac_update_cookie_check(const void *record, const uint8_t *tlv_array, int32_t tlv_len);
uint32_t rix_agents_swbd_mac_list_mac_list_to_tlv(const void *record, uint32_t convert, void **value,
                                                  uint32_t *length, uint32_t *must_free);
uint32_t rix_agents_swbd_mac_list_mac_list_to_struct(void *record, const void *value, uint32_t length,
                                                     uint32_t convert);
uint32_t rix_agents_swbd_mac_list_mac_list_get_tlv_sz(const void *record);
uint32_t rix_agents_swbd_mac_list_rsp_mac_list_to_tlv(const void *record, uint32_t convert, void **value,
                                                      uint32_t *length, uint32_t *must_free);
uint32_t rix_agents_swbd_mac_list_rsp_mac_list_to_struct(void *record, const void *value,
                                                         uint32_t length, uint32_t convert);
uint32_t rix_agents_swbd_mac_list_rsp_mac_list_get_tlv_sz(const void *record);
uint32_t rix_agents_mac_entry_vm_ip_list_to_tlv(const void *record, uint32_t convert, void **value,
                                                uint32_t *length, uint32_t *must_free);
uint32_t rix_agents_mac_entry_vm_ip_list_to_struct(void *record, const void *value, uint32_t length,
                                                   uint32_t convert);
uint32_t rix_agents_mac_entry_vm_ip_list_get_tlv_sz(const void *record);
uint32_t rix_agents_swbd_vtep_list_update_vtep_list_to_tlv(const void *record, uint32_t convert,
                                                           void **value, uint32_t *length,
                                                           uint32_t *must_free);
uint32_t rix_agents_swbd_vtep_list_update_vtep_list_to_struct(void *record, const void *value,
                                                              uint32_t length, uint32_t convert);
uint32_t rix_agents_swbd_vtep_list_update_vtep_list_get_tlv_sz(const void *record);

// Release what one element owns and set its pointers to null: a MAC entry
// its VM address list, a bridge domain's MAC list (with the entries' address
// lists), MAC status list or VTEP list.
void rix_agents_mac_entry_release(void *element);
void rix_agents_swbd_mac_list_release(void *element);
void rix_agents_swbd_mac_list_rsp_release(void *element);
void rix_agents_swbd_vtep_list_update_release(void *element);
