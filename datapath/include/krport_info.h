// The port information record: one picture of a port (its numbers, its
// settings in one chosen view, its forwarding state on the native VLAN, its
// private-VLAN, pinning, bridge-domain and feature words, the host's names
// for it), filled for one LTL (operation 44) or found by device name
// (operation 268).
//
// Locking: the record is filled without the port table's lock; only the read
// of a virtual port's actual per-VLAN forwarding set takes the entry's read
// lock. A record read while another context changes the port may mix old and
// new values.
#pragma once

#include <cstddef>
#include <cstdint>

// kr_port_info_t, 1044 bytes little-endian; every byte not listed is 0.
constexpr uint32_t KR_PORT_INFO_SIZE = 1044;
constexpr size_t KR_PI_LTL = 0;               // u32, flag bits removed
constexpr size_t KR_PI_IF_INDEX = 4;          // u32, veth_if_index of a virtual port, else if_index
constexpr size_t KR_PI_DV_PORT_ID = 8;        // u32
constexpr size_t KR_PI_MTU = 12;              // u32, actual
constexpr size_t KR_PI_PC_LTL = 16;           // u32
constexpr size_t KR_PI_PROFILE_ID = 20;       // u32
constexpr size_t KR_PI_PORT_MODE = 24;        // u8, chosen view
constexpr size_t KR_PI_PORT_TYPE = 25;        // u8, actual
constexpr size_t KR_PI_PORT_STATE = 26;       // u8, 1 up, 2 down
constexpr size_t KR_PI_ADMIN_STATE = 27;      // u8, chosen view
constexpr size_t KR_PI_RESERVED_28 = 28;      // u16, 0
constexpr size_t KR_PI_NATIVE_VLAN = 30;      // u16, chosen view
constexpr size_t KR_PI_PVLAN_SECONDARY = 32;  // u16
constexpr size_t KR_PI_PVLAN_PRIMARY = 34;    // u16
constexpr size_t KR_PI_PVLAN_TYPE = 36;       // u32
constexpr size_t KR_PI_PVLAN_BMP_SIZE = 40;   // u32, 512 when the port has a bitmap
constexpr size_t KR_PI_PVLAN_BMP = 44;        // 512 bytes
constexpr uint32_t KR_PI_PVLAN_BMP_BYTES = 512;
constexpr size_t KR_PI_CBL_STATE = 588;       // u8
constexpr size_t KR_PI_SUB_GRP_ID = 592;      // u32
constexpr size_t KR_PI_PINNED_SUB_GRP_ID = 596;   // u32
constexpr size_t KR_PI_PINNED_SGIDS_DOV = 600;    // 32 x u32
constexpr size_t KR_PI_SUB_GRP_ID_OTHER = 728;    // u32
constexpr size_t KR_PI_PC_LTL_USED = 732;     // u32
constexpr size_t KR_PI_SW_BD = 736;           // u32
constexpr size_t KR_PI_HW_BD = 740;           // u32
constexpr size_t KR_PI_SEG_ID = 744;          // u32
constexpr size_t KR_PI_L2LISP = 748;          // u32
constexpr size_t KR_PI_VMOTION = 752;         // u32
constexpr size_t KR_PI_L3_VNSERVICE = 756;    // u32
constexpr size_t KR_PI_VZONE_ID = 760;        // u16
constexpr size_t KR_PI_HW_ISCSI = 762;        // u8
constexpr size_t KR_PI_VZONE_SIDE = 764;      // u8
constexpr size_t KR_PI_DHCPS_FLAGS = 765;     // u8
constexpr size_t KR_PI_RESERVED_768 = 768;    // u32, 0
constexpr size_t KR_PI_SERVICE_PATH = 772;    // u16
constexpr size_t KR_PI_VNS_ORG = 774;         // u8
constexpr size_t KR_PI_BD_TRUNK = 775;        // u8
constexpr size_t KR_PI_DEVICE_NAME = 776;     // 64 bytes, NUL-terminated
constexpr uint32_t KR_PI_DEVICE_NAME_SIZE = 64;
constexpr size_t KR_PI_DEVICE_TYPE = 840;     // 64 bytes, NUL-terminated
constexpr uint32_t KR_PI_DEVICE_TYPE_SIZE = 64;
constexpr size_t KR_PI_PG_NAME = 904;         // 81 bytes
constexpr uint32_t KR_PI_PG_NAME_SIZE = 81;
constexpr size_t KR_PI_AUTOMAC_DISABLE = 988;   // u32
constexpr size_t KR_PI_UUFB_OVERRIDE = 992;     // u32
constexpr size_t KR_PI_DIS_LOOP_CFG = 996;      // 24 bytes
constexpr size_t KR_PI_IP_LEARN = 1020;         // u16
constexpr size_t KR_PI_RESERVED_1024 = 1024;    // 16 bytes
constexpr size_t KR_PI_MULTI_MAC = 1040;        // u8
static_assert(KR_PI_PVLAN_BMP + KR_PI_PVLAN_BMP_BYTES + 32 == KR_PI_CBL_STATE);
static_assert(KR_PI_PINNED_SGIDS_DOV + 32 * 4 == KR_PI_SUB_GRP_ID_OTHER);
static_assert(KR_PI_PG_NAME + KR_PI_PG_NAME_SIZE + 3 == KR_PI_AUTOMAC_DISABLE);
static_assert(KR_PI_DIS_LOOP_CFG + 24 == KR_PI_IP_LEARN);
static_assert(KR_PI_MULTI_MAC + 4 == KR_PORT_INFO_SIZE);

// 44: zeroes 'info' (1044 bytes) and fills it for the LTL of 'arg' (bit 24
// the private view, else bit 25 the actual view, else the control-plane
// view). 2 without 'info'; 4 for an LTL above 568, no table or a free entry
// (the record stays zeroed); else 0.
int kr_get_port_info(uint32_t arg, void *info);
// 268: finds the port whose device name equals the 64 bytes at offset 776 of
// 'info' and leaves its control-plane record there. 0 found, 2 without
// 'info', 3 no match ('info' then holds the last port visited).
int kr_get_port_info_from_ifname(uint32_t arg, void *info);
