// Numbers of the DHCP snooping family that its records carry: binding
// operations and states, the port shutdown causes, the VLAN set actions, the
// policy-download item types and the notifications sent up to SAP 360.
#pragma once

#include <cstdint>

// A binding entry's operation (item type 6) or, exported, its state.
enum : uint32_t {
    KR_DHCP_SNOOP_ENTRY_ADD = 1,
    KR_DHCP_SNOOP_ENTRY_DEL = 2,
    KR_DHCP_SNOOP_ENTRY_UPDATE = 3,
    KR_DHCP_SNOOP_ENTRY_STATIC_INVALID = 5,
};

// A binding entry's type.
enum : uint8_t {
    KR_DHCP_SNOOP_ENTRY_DYNAMIC = 1,
    KR_DHCP_SNOOP_ENTRY_STATIC = 2,
};

// Why the data path shut a port.
enum : uint32_t {
    KR_DHCPS_ERR_DIS_DHCP_RATE = 1,
    KR_DHCPS_ERR_DIS_ARP_RATE = 2,
    KR_DHCPS_ERR_DIS_BINDING = 3,
};

// What a VLAN set record does with its set: on for the listed VLANs, off for
// them, or on for exactly them.
enum : uint32_t {
    KR_DHCPS_VLAN_ENABLE = 0,
    KR_DHCPS_VLAN_DISABLE = 1,
    KR_DHCPS_VLAN_EXACT = 2,
};

// Policy-download item types of the DHCP snooping user; 32 to 36 repeat
// 8, 9, 12, 13 and 15, and there is no 30.
enum : uint32_t {
    KR_DHCPS_ITEM_BINDING = 6,
    KR_DHCPS_ITEM_SNOOP_VLAN = 7,
    KR_DHCPS_ITEM_TRUST = 8,
    KR_DHCPS_ITEM_RATE = 9,
    KR_DHCPS_ITEM_DAI_VLAN = 10,
    KR_DHCPS_ITEM_DAI_VALIDATE = 11,
    KR_DHCPS_ITEM_DAI_TRUST = 12,
    KR_DHCPS_ITEM_DAI_RATE = 13,
    KR_DHCPS_ITEM_DAI_ERR_DISABLE = 14,
    KR_DHCPS_ITEM_IPSG = 15,
    KR_DHCPS_ITEM_STATE = 16,
    KR_DHCPS_ITEM_VERIFY_MAC = 17,
    KR_DHCPS_ITEM_CLEAR_BINDINGS = 18,
    KR_DHCPS_ITEM_CLEAR_DHCP_STATS = 19,
    KR_DHCPS_ITEM_CLEAR_DAI_STATS = 20,
    KR_DHCPS_ITEM_INTF = 21,
    KR_DHCPS_ITEM_GET_DHCP_STATS = 22,
    KR_DHCPS_ITEM_GET_DAI_STATS = 23,
    KR_DHCPS_ITEM_LOG_LEVEL = 24,
    KR_DHCPS_ITEM_DISABLE = 25,
    KR_DHCPS_ITEM_RELAY = 26,
    KR_DHCPS_ITEM_GLOBAL_OPT82 = 27,
    KR_DHCPS_ITEM_RELAY_OPT82 = 28,
    KR_DHCPS_ITEM_HELPER_ADDR = 29,
    KR_DHCPS_ITEM_OPT82_STR = 31,
    KR_DHCPS_ITEM_TRUST_2 = 32,
    KR_DHCPS_ITEM_RATE_2 = 33,
    KR_DHCPS_ITEM_DAI_TRUST_2 = 34,
    KR_DHCPS_ITEM_DAI_RATE_2 = 35,
    KR_DHCPS_ITEM_IPSG_2 = 36,
    KR_DHCPS_ITEM_FILTER_MODE = 37,
};

// Notifications to the supervisor.
constexpr uint32_t KR_DHCPS_SAP = 360;
constexpr uint32_t KR_DHCPS_OPC_BINDINGS = 26634;     // 0x680A, kr_dhcps_be_list_t
constexpr uint32_t KR_DHCPS_OPC_ERR_DISABLE = 26650;  // 0x681A, kr_dhcps_err_disable_t
constexpr uint32_t KR_DHCPS_OPC_DHCP_STATS = 26652;   // 0x681C, kr_dhcp_snoop_dhcp_stats_t
constexpr uint32_t KR_DHCPS_OPC_DAI_STATS = 26654;    // 0x681E, kr_dhcps_get_dai_stats_t

// At most this many entries in one exported binding list, and VLANs in one
// ARP inspection counters answer.
constexpr uint32_t KR_DHCPS_BT_LIST_MAX = 20;
constexpr uint32_t KR_DHCPS_DAI_STATS_MAX_VLANS = 10;

// Length of the option-82 circuit string, its terminator included.
uint32_t dhcp_relay_opt82_str_get_len(void);
