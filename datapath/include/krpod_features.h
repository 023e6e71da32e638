// The records that the IP database, iSCSI pinning and VXLAN put into the
// state property of a virtual port, so that what the module learned about a
// port follows it when it reconnects, also on another host.
//
// IP database record {2, 48n + 12, 0, n, n entries, 0xFFFFFFFF}; an entry is
// {2, 40, 3, {3, 4, address}, {4, 4, VLAN}, {5, 4, bridge domain}}.
// iSCSI record {4, n + 16, 0, {0, n, device name padded to n}, 0xFFFFFFFF}.
// VXLAN record {5, 4c + 44, 0, 3, {0, 4, c}, {1, 4c, addresses}, {2, 4, card},
// 0xFFFFFFFF}. Words little-endian; addresses in network byte order.
//
// A stored record is read only inside its own length: a count or length that
// would lead past its closing marker refuses the record.
#pragma once

#include <cstdint>

#include "krpod.h"

extern uint32_t kr_debug_print_kripdb_pod;
extern uint32_t kr_debug_print_kriscsi_pod;
extern uint32_t kr_debug_print_krvxlan_pod;

constexpr uint32_t KR_IPDB_POD_ENTRY_SIZE = 48;
constexpr uint32_t KR_IPDB_POD_DATA_SIZE = 1000;
constexpr uint32_t KR_VXLAN_POD_DATA_SIZE = 100;
constexpr uint32_t KR_VXLAN_POD_MAX_VTEPS = 4;
constexpr uint32_t KR_ISCSI_POD_NAME_MAX = 64;

enum : uint32_t {
    KR_IPDB_TLV_ENTRY = 2,
    KR_IPDB_TLV_IP = 3,
    KR_IPDB_TLV_VLAN = 4,
    KR_IPDB_TLV_BD = 5,
    KR_ISCSI_TLV_UPLINK = 0,
    KR_VXLAN_TLV_NUM_VTEPS = 0,
    KR_VXLAN_TLV_VTEPS = 1,
    KR_VXLAN_TLV_SLOT = 2,
};

// ---- IP database record ----
// The handlers' get writes the record (48n + 20 bytes) or answers -1; set
// applies a stored one: its addresses join the port's restored-address table.
int krpod_ipdb_state_get(uint32_t ltl, void *out, uint32_t max);
int krpod_ipdb_state_set(uint32_t ltl, const krpod_tlv_t *rec, uint32_t len);
// 'len' is the record's len field or, from operation 499, its whole length;
// show 1 logs the entries and adds nothing. 0, or -1.
int kripdb_set_internal(uint32_t ltl, const krpod_tlv_t *rec, uint32_t len, uint8_t show);
// The array at offset 12 of a record (count, entries); 'size' is the number
// of bytes from 'array' to the record's closing marker. 0, or -1.
int kr_ipdb_ip_array_to_struct(uint32_t ltl, const uint8_t *array, uint32_t size, uint8_t show);

// ---- iSCSI record ----
int krpod_iscsi_state_get(uint32_t ltl, void *out, uint32_t max);
int krpod_iscsi_state_set(uint32_t ltl, const krpod_tlv_t *rec, uint32_t len);

// ---- VXLAN record ----
int krpod_vxlan_state_get(uint32_t ltl, void *out, uint32_t max);
int krpod_vxlan_state_set(uint32_t ltl, const krpod_tlv_t *rec, uint32_t len);
// 'len' at least the record's len field. show 1 also logs what it read.
int krvxlan_set_internal(uint32_t ltl, const krpod_tlv_t *rec, uint32_t len, uint32_t show);
// The sub-record array at offset 12 (count, sub-records) of 'size' bytes up
// to the closing marker. 0, or -1.
int kr_vxlan_to_struct(uint32_t ltl, const uint8_t *array, uint32_t size, uint32_t show);

// ---- Data-path operations over the module buffers (argument: the LTL; always 0) ----
extern uint8_t kr_ipdb_pod_data[KR_IPDB_POD_DATA_SIZE];
extern int kr_ipdb_pod_last_written_len;
// Operations 498 to 500 (kr_ipdb_pod_get, _set, _show): kripdb.h.
extern uint8_t kr_vxlan_pod_data[KR_VXLAN_POD_DATA_SIZE];
extern int kr_vxlan_pod_last_written_len;
int kr_vxlan_pod_get(uint32_t ltl);   // 736
int kr_vxlan_pod_set(uint32_t ltl);   // 737
int kr_vxlan_pod_show(uint32_t ltl);  // 738
