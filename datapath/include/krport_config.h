// The whole-port configuration apply (operation 363): one record carries a
// value and a change flag for every configurable property of a port; a fixed
// sequence of steps applies each flagged property through the setter that
// owns it, in the control-plane view.
//
// Locking: the operation takes no lock of its own; each setter takes the
// locks it needs, one setter at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// kr_port_config_t, 20,792 bytes little-endian; offsets of the values.
constexpr uint32_t KR_PORT_CONFIG_SIZE = 20792;
constexpr size_t KR_PC_CFG_LTL = 0;              // u32
constexpr size_t KR_PC_CFG_PORT_MODE = 4;        // u32, 0..3, 4 trunk with tagged native VLAN
constexpr size_t KR_PC_CFG_MTU = 8;              // u32
constexpr size_t KR_PC_CFG_AUTO_NEG = 12;        // u32
constexpr size_t KR_PC_CFG_DUPLEX = 16;          // u32
constexpr size_t KR_PC_CFG_SPEED = 20;           // u32
constexpr size_t KR_PC_CFG_ADMIN_STATE = 24;     // u32, 1 up, 2 down
constexpr size_t KR_PC_CFG_PC_LTL = 28;          // u32
constexpr size_t KR_PC_CFG_PORT_VLAN = 32;       // u32, below 4096 a VLAN, else a software bridge domain
constexpr size_t KR_PC_CFG_PSEC_ENABLE = 36;     // u32
constexpr size_t KR_PC_CFG_PSEC_LEARN = 40;      // u32, never applied
constexpr size_t KR_PC_CFG_PSEC_MAX_ADDR = 44;   // u32, low 16 bits
constexpr size_t KR_PC_CFG_PSEC_AGE_TIME = 48;   // u32
constexpr size_t KR_PC_CFG_PSEC_AGE_TYPE = 52;   // u32, low byte
constexpr size_t KR_PC_CFG_PSEC_STICKY = 56;     // u32
constexpr size_t KR_PC_CFG_SGID = 60;            // u32, 0..32
constexpr size_t KR_PC_CFG_VLAN_VXLAN_MAP = 64;  // u16[4096]
constexpr size_t KR_PC_CFG_PINNED_SGIDS = 8256;  // u32[32]
constexpr size_t KR_PC_CFG_VLAN_LIST = 8384;     // u8[4096]
constexpr size_t KR_PC_CFG_PVLAN_LIST = 12480;   // u8[4096]
constexpr size_t KR_PC_CFG_FLAGS = 16576;        // 4096 change-flag bytes
constexpr size_t KR_PC_CFG_DHCPS_TRUST = 20672;  // u8
constexpr size_t KR_PC_CFG_DHCPS_RATE = 20676;   // u32
constexpr size_t KR_PC_CFG_DAI_TRUST = 20680;    // u8
constexpr size_t KR_PC_CFG_DAI_RATE = 20684;     // u32
constexpr size_t KR_PC_CFG_DAI_BURST = 20688;    // u32
constexpr size_t KR_PC_CFG_IPSG_STATE = 20692;   // u8
constexpr size_t KR_PC_CFG_LISP_ENABLE = 20693;  // u8
constexpr size_t KR_PC_CFG_LISP_GATEWAY = 20696; // u32
constexpr size_t KR_PC_CFG_LISP_MASK = 20700;    // u32
constexpr size_t KR_PC_CFG_ISCSI_MP = 20704;     // u32
constexpr size_t KR_PC_CFG_UUFB_OVERRIDE = 20708;    // u32
constexpr size_t KR_PC_CFG_L2LISP = 20712;           // u32
constexpr size_t KR_PC_CFG_L3VNSERVICE = 20716;      // u32
constexpr size_t KR_PC_CFG_AUTOMAC_DISABLE = 20720;  // u32
constexpr size_t KR_PC_CFG_DIS_LOOP_CFG = 20724;     // 24 bytes
constexpr size_t KR_PC_CFG_VNS_ORG = 20748;          // u8
constexpr size_t KR_PC_CFG_SERVICE_BIND = 20764;     // u8
constexpr size_t KR_PC_CFG_SERVICE_PATH = 20766;     // u16
constexpr size_t KR_PC_CFG_SGT = 20768;              // u16
constexpr size_t KR_PC_CFG_MULTI_MAC = 20788;        // u8
constexpr uint32_t KR_PC_CFG_VLANS = 4096;
static_assert(KR_PC_CFG_VLAN_VXLAN_MAP + 2 * KR_PC_CFG_VLANS + 32 * 4 == KR_PC_CFG_VLAN_LIST);
static_assert(KR_PC_CFG_PVLAN_LIST + KR_PC_CFG_VLANS == KR_PC_CFG_FLAGS);
static_assert(KR_PC_CFG_FLAGS + 4096 == KR_PC_CFG_DHCPS_TRUST);
static_assert(KR_PC_CFG_DIS_LOOP_CFG + 24 == KR_PC_CFG_VNS_ORG);
static_assert(KR_PC_CFG_MULTI_MAC + 4 == KR_PORT_CONFIG_SIZE);

// Offsets of the change flags (bytes of the flag block that are not listed
// are never tested).
constexpr size_t KR_PC_FLAG_PORT_MODE = 16577;
constexpr size_t KR_PC_FLAG_MTU = 16578;
constexpr size_t KR_PC_FLAG_AUTO_NEG = 16579;
constexpr size_t KR_PC_FLAG_DUPLEX = 16580;
constexpr size_t KR_PC_FLAG_SPEED = 16581;
constexpr size_t KR_PC_FLAG_ADMIN_STATE = 16582;
constexpr size_t KR_PC_FLAG_PC_LTL = 16583;
constexpr size_t KR_PC_FLAG_PORT_VLAN = 16584;
constexpr size_t KR_PC_FLAG_VLAN_LIST = 16585;
constexpr size_t KR_PC_FLAG_PVLAN_LIST = 16586;
constexpr size_t KR_PC_FLAG_PSEC_ENABLE = 16587;
constexpr size_t KR_PC_FLAG_PSEC_LEARN = 16588;
constexpr size_t KR_PC_FLAG_PSEC_MAX_ADDR = 16589;
constexpr size_t KR_PC_FLAG_PSEC_AGE_TIME = 16590;
constexpr size_t KR_PC_FLAG_PSEC_AGE_TYPE = 16591;
constexpr size_t KR_PC_FLAG_PSEC_STICKY = 16592;
constexpr size_t KR_PC_FLAG_SGID = 16593;
constexpr size_t KR_PC_FLAG_PINNED_SGIDS = 16594;
constexpr size_t KR_PC_FLAG_DHCPS_TRUST = 16595;
constexpr size_t KR_PC_FLAG_DHCPS_RATE = 16596;
constexpr size_t KR_PC_FLAG_DAI_TRUST = 16597;
constexpr size_t KR_PC_FLAG_DAI_RATE = 16598;
constexpr size_t KR_PC_FLAG_IPSG_STATE = 16599;
constexpr size_t KR_PC_FLAG_VLAN_VXLAN_MAP = 16600;
constexpr size_t KR_PC_FLAG_LISP = 16601;
constexpr size_t KR_PC_FLAG_ISCSI_MP = 16602;
constexpr size_t KR_PC_FLAG_UUFB_OVERRIDE = 16603;
constexpr size_t KR_PC_FLAG_L2LISP = 16604;
constexpr size_t KR_PC_FLAG_L3VNSERVICE = 16605;
constexpr size_t KR_PC_FLAG_AUTOMAC_DISABLE = 16606;
constexpr size_t KR_PC_FLAG_DIS_LOOP_CFG = 16607;
constexpr size_t KR_PC_FLAG_VNS_ORG = 16608;
constexpr size_t KR_PC_FLAG_SERVICE_BIND = 16609;
constexpr size_t KR_PC_FLAG_SGT = 16610;
constexpr size_t KR_PC_FLAG_MULTI_MAC = 16612;

// 363: applies the flagged properties of 'cfg' to port 'ltl' (no view bits).
// 2 for a missing record, an LTL above 568, no table or a free entry
// (nothing logged or changed); 1 when the admin-state step finds no memory;
// else the status of the last setter called (0 when none was). A failing
// setter clears its step's flag in 'cfg'.
int kr_set_port_config(uint32_t ltl, void *cfg);
