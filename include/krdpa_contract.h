// The call contract of the data path: the operation numbers of its call
// interface and the byte layouts of the records that cross it. The data
// path's operation table and its callers (the tools, the agent) use these
// names, so that a number or a record changed here changes both sides, and a
// row of the table whose number is not named here does not build. Every new
// operation, and every record a caller reads or writes, is added here.
//
// Records are little-endian and read and written field by field
// (kr_bytes.h); each layout below lists its fields' offsets, and a
// static_assert pins its size. The heap and pool statistics records
// (operations 298, 299) and the heap dump entries are the infrastructure
// library's own, in krheap.h and krmempool.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krheap.h"   // the heap dump entries of the heap usage record

// ---- Operation numbers --------------------------------------------------------------------------
// One per row of the operation table (datapath/krbase/control/krdpa_ops.cpp),
// named after the row's handler.
enum kr_dpa_opnum_t : uint16_t {
    KR_OP_GET_PORT_MTU = 1,
    KR_OP_GET_NUMBER_OF_BDS = 2,
    KR_OP_CREATE_BD = 4,
    KR_OP_DESTROY_HWBD = 5,
    KR_OP_ADD_BD_PORT = 6,
    KR_OP_REMOVE_BD_PORT = 7,
    KR_OP_GET_BD_PORT_COUNT = 8,
    KR_OP_GET_NEXT_BD_PORT = 9,
    KR_OP_GET_BD_FT_ENTRY_COUNT = 10,
    KR_OP_GET_BD_FT_ENTRY_MAX = 11,
    KR_OP_SET_BD_FT_ENTRY_MAX = 12,
    KR_OP_GET_BD_FT_TIMEOUT = 13,
    KR_OP_SET_BD_FT_TIMEOUT = 14,
    KR_OP_GET_NEXT_BD_FT_ENTRY = 15,
    KR_OP_LOOKUP_BD_FT_ENTRY = 16,
    KR_OP_ADD_BD_FT_ENTRY = 17,
    KR_OP_REMOVE_BD_FT_ENTRY = 18,
    KR_OP_FLUSH_BD_FT = 19,
    KR_OP_REMOVE_BD_FT_PORT = 20,
    KR_OP_AGE_BD = 21,
    KR_OP_GET_BD_STATS = 22,
    KR_OP_CLEAR_BD_STATS = 23,
    KR_OP_GET_NUMBER_OF_VALID_PORTS = 24,
    KR_OP_GET_NEXT_VALID_PORT = 25,
    KR_OP_MATCH_NEXT_VALID_PORT = 26,
    KR_OP_GET_PORT_IF_INDEX = 27,
    KR_OP_SET_PORT_IF_INDEX = 28,
    KR_OP_GET_PORT_ADMIN_STATE = 29,
    KR_OP_SET_PORT_ADMIN_STATE = 30,
    KR_OP_GET_PORT_MODE = 31,
    KR_OP_SET_PORT_MODE = 32,
    KR_OP_GET_PORT_AUTO_NEG = 33,
    KR_OP_SET_PORT_AUTO_NEG = 34,
    KR_OP_GET_PORT_SPEED = 35,
    KR_OP_SET_PORT_SPEED = 36,
    KR_OP_GET_PORT_DUPLEX = 37,
    KR_OP_SET_PORT_DUPLEX = 38,
    KR_OP_GET_PORT_LINK_STATE = 39,
    KR_OP_SET_PORT_MTU = 41,
    KR_OP_GET_PORT_NATIVE_VLAN = 42,
    KR_OP_SET_PORT_NATIVE_VLAN = 43,
    KR_OP_GET_PORT_INFO = 44,
    KR_OP_GET_PORT_STATS = 45,
    KR_OP_CLEAR_PORT_STATS = 47,
    KR_OP_GET_BD_INFO = 48,
    KR_OP_GET_CARD_UUID = 49,
    KR_OP_GET_CARD_UUID_TYPE = 50,
    KR_OP_SET_CARD_UUID = 51,
    KR_OP_GET_CARD_NAME = 52,
    KR_OP_SET_CARD_NAME = 53,
    KR_OP_GET_CARD_NUMBER = 54,
    KR_OP_SET_CARD_NUMBER = 55,
    KR_OP_GET_CARD_MANAGEMENT_IP = 56,
    KR_OP_SET_CARD_MANAGEMENT_IP = 57,
    KR_OP_GET_CARD_STATS = 59,
    KR_OP_CLEAR_CARD_STATS = 60,
    KR_OP_GET_CARD_MAX_PORTS = 61,
    KR_OP_SET_CARD_MAX_PORTS = 62,
    KR_OP_GET_CARD_DOMAIN = 63,
    KR_OP_SET_CARD_DOMAIN = 64,
    KR_OP_GET_INB_MAC = 65,
    KR_OP_SET_QARN_INB_MAC = 66,
    KR_OP_SET_PORT_MAC_ADDR = 67,
    KR_OP_GET_PORT_MAC_ADDR = 68,
    KR_OP_SET_PORT_CBL_STATE = 74,
    KR_OP_GET_CARD_MAC_ADDRESS = 75,
    KR_OP_SET_CAPTURE_FLAG_STATE = 76,
    KR_OP_SET_INBAND_VLAN = 79,
    KR_OP_GET_INBAND_VLAN = 80,
    KR_OP_GET_SLOT_MAC = 81,
    KR_OP_ADD_SLOT_MAC = 83,
    KR_OP_REMOVE_SLOT_MAC = 84,
    KR_OP_OPEN_ACL_SES = 85,
    KR_OP_ADD_ACL = 86,
    KR_OP_DEL_ACL = 87,
    KR_OP_REPLACE_ACL = 88,
    KR_OP_ADD_ACL_PINST = 89,
    KR_OP_DEL_ACL_PINST = 90,
    KR_OP_ADD_ACL_NODE = 91,
    KR_OP_DEL_ACL_NODE = 92,
    KR_OP_REPLACE_ACL_NODE = 93,
    KR_OP_CREATE_PORT = 94,
    KR_OP_DESTROY_PORT = 95,
    KR_OP_GET_PORT_CBL_STATE = 96,
    KR_OP_ADD_TRUNK_VLAN = 97,
    KR_OP_REMOVE_TRUNK_VLAN = 98,
    KR_OP_ADD_SPAN_DATA = 99,
    KR_OP_REMOVE_SPAN_DATA = 100,
    KR_OP_GET_SPAN_VLAN = 105,
    KR_OP_SET_SPAN_VLAN = 106,
    KR_OP_GET_SPAN_MAC = 107,
    KR_OP_SES_VERIFY = 109,
    KR_OP_SES_COMMIT = 110,
    KR_OP_SES_ABORT = 111,
    KR_OP_SET_PORT_LINK_STATE = 113,
    KR_OP_GET_CHANNEL_MEMBERS = 120,
    KR_OP_SET_CHANNEL_MEMBERS = 121,
    KR_OP_GET_PORT_PC_ENTRY_INDEX = 122,
    KR_OP_SET_PORT_PC_ENTRY_INDEX = 123,
    KR_OP_GET_CHANNEL_PORT_INDEX = 124,
    KR_OP_SET_CHANNEL_PORT_INDEX = 125,
    KR_OP_GET_PORT_PC_LTL = 126,
    KR_OP_SET_PORT_PC_LTL = 127,
    KR_OP_SET_PORT_BUNDLE_PORT = 132,
    KR_OP_GET_PORT_BUNDLE_PORT = 133,
    KR_OP_GET_NUM_PORTS_IN_PC = 134,
    KR_OP_SET_NUM_PORTS_IN_PC = 135,
    KR_OP_SET_PORT_STATS = 136,
    KR_OP_SET_ONLY_PORT_ADMIN_STATE = 137,
    KR_OP_REGISTER_NOTIFICATION = 138,
    KR_OP_DEREGISTER_NOTIFICATION = 139,
    KR_OP_PIXM_LIST_GET_STATS = 143,
    KR_OP_PIXM_GLTL_SET_LLTL = 144,
    KR_OP_PIXM_GLTL_GET_LLTL = 145,
    KR_OP_PIXM_LIST_LTL_ALLOC = 146,
    KR_OP_PIXM_LIST_ADD_LLTL = 147,
    KR_OP_LOOKUP_PVLAN_TABLE = 148,
    KR_OP_INSERT_PVLAN_TABLE = 149,
    KR_OP_SET_PORT_PC_LOAD_BALANCE_ALGO = 150,
    KR_OP_GET_PORT_PC_LOAD_BALANCE_ALGO = 151,
    KR_OP_SET_USER_DPA_MAC = 152,
    KR_OP_GET_USER_DPA_MAC = 153,
    KR_OP_NOTIFY_ALL_CONNECTED_PORTS = 154,
    KR_OP_PIXM_LIST_LTL_FREE = 155,
    KR_OP_L2MCAST_CONFIG = 157,
    KR_OP_SPAN_ADD_DEST = 158,
    KR_OP_SPAN_REMOVE_DEST = 159,
    KR_OP_SPAN_ADD_SOURCE = 160,
    KR_OP_SPAN_REMOVE_SOURCE = 161,
    KR_OP_PIXM_LLTL_GET_GLTL = 163,
    KR_OP_GET_PORT_PVLAN_PROMISCUOUS_TABLE = 165,
    KR_OP_HCUTS_GET_NUMRULES = 166,
    KR_OP_HCUTS_GET_MAXDIM = 167,
    KR_OP_SET_SPAN_FILTER = 168,
    KR_OP_PVLAN_PORT_CLEANUP = 169,
    KR_OP_PIXM_CLEAR_TABLES = 170,
    KR_OP_GET_CARD_SWITCH_NAME = 171,
    KR_OP_SET_CARD_SWITCH_NAME = 172,
    KR_OP_PVLAN_TABLE_INIT = 174,
    KR_OP_GET_CARD_SWITCH_UUID = 175,
    KR_OP_SET_CARD_SWITCH_UUID = 176,
    KR_OP_GET_CARD_CONTROL_VLAN = 177,
    KR_OP_SET_CARD_CONTROL_VLAN = 178,
    KR_OP_GET_CARD_PACKET_VLAN = 179,
    KR_OP_SET_CARD_PACKET_VLAN = 180,
    KR_OP_ADD_VACL = 181,
    KR_OP_DEL_VACL = 182,
    KR_OP_REPLACE_VACL = 183,
    KR_OP_NF_SES_VERIFY = 185,
    KR_OP_NF_SES_COMMIT = 186,
    KR_OP_NF_SES_ABORT = 187,
    KR_OP_NF_ADD_MONITOR_CONFIG = 188,
    KR_OP_NF_DEL_MONITOR_FROM_INTF = 189,
    KR_OP_ADD_VACL_PINST = 191,
    KR_OP_DEL_VACL_PINST = 192,
    KR_OP_GET_DPA_HEARTBEAT = 193,
    KR_OP_SET_DPA_HEARTBEAT = 194,
    KR_OP_NF_CACHE_AGE = 195,
    KR_OP_NF_SHOW_MONITOR_CACHE_ENTRIES = 196,
    KR_OP_NF_GET_CACHE_STATS = 197,
    KR_OP_NF_PLATFORM_CPUS = 198,
    KR_OP_NF_SES_OPEN = 199,
    KR_OP_QOS_ADD_POLICY = 200,
    KR_OP_QOS_GET_POLICY = 201,
    KR_OP_QOS_DEL_POLICY = 202,
    KR_OP_QOS_ADD_PNODE = 203,
    KR_OP_QOS_DEL_PNODE = 204,
    KR_OP_QOS_ADD_INST = 205,
    KR_OP_QOS_DEL_INST = 206,
    KR_OP_QOS_COMMIT = 207,
    KR_OP_QOS_ABORT = 208,
    KR_OP_IS_PRIV_PORT = 209,
    KR_OP_APPLY_MBR_PROFILE_TO_PC = 210,
    KR_OP_SAVE_CARD_DATA = 211,
    KR_OP_ACL_CLEANUP = 212,
    KR_OP_CONVERT_DYNAMIC_TO_STATIC = 213,
    KR_OP_CONVERT_STATIC_TO_DYNAMIC = 214,
    KR_OP_SET_CLEAR_PS_ENABLE = 217,
    KR_OP_SET_CLEAR_PS_DSM = 218,
    KR_OP_SET_PS_MAX_SEC_ADDR_PORT = 219,
    KR_OP_SET_PS_AGING_TIME_TYPE_DYN_SEC_ADDR_PORT = 220,
    KR_OP_PS_ENABLE_DISABLE_STICKY_SEC_ADDR_PORT = 221,
    KR_OP_GET_PORT_SEC_INFO = 222,
    KR_OP_NF_CLEANUP = 224,
    KR_OP_ACL_SEND_STATS_REQ = 225,
    KR_OP_ACL_GET_STATS = 226,
    KR_OP_NF_GET_CPU_CACHE_STATS = 228,
    KR_OP_PSEC_INIT = 229,
    KR_OP_QOS_OPEN = 230,
    KR_OP_QOS_VERIFY = 231,
    KR_OP_REMOVE_ALL_TRUNK_VLANS_EXCEPT_NATIVE = 232,
    KR_OP_GET_LOG_INFO = 233,
    KR_OP_GET_LOG_ENTRY = 234,
    KR_OP_GET_LOG_ENTRIES = 235,
    KR_OP_SET_LOG = 236,
    KR_OP_GET_L3_CONTROL_IF = 237,
    KR_OP_SET_L3_CONTROL_IF = 238,
    KR_OP_QOS_GET_STATS_PREP = 239,
    KR_OP_QOS_GET_STATS_DATA = 240,
    KR_OP_GET_NEXT_PVLAN = 241,
    KR_OP_QOS_CLEAR_TABLES = 242,
    KR_OP_QOS_SET_TMAP = 243,
    KR_OP_MD_GET_NEXT_LTL = 245,
    KR_OP_SPAN_CLEANUP = 246,
    KR_OP_ACL_INC_REF_CNT = 247,
    KR_OP_ACL_DEC_REF_CNT = 248,
    KR_OP_QOS_GET_PNODE = 249,
    KR_OP_GET_PORT_SUB_GRP_ID = 250,
    KR_OP_SET_PORT_SUB_GRP_ID = 251,
    KR_OP_GET_LLTL_FOR_CHANNEL = 253,
    KR_OP_SET_CHANNEL_NUMBER = 254,
    KR_OP_GET_PCE_INDEX_FROM_CHANNEL = 255,
    KR_OP_GET_CARD_SWITCH_ALIAS = 256,
    KR_OP_SET_CARD_SWITCH_ALIAS = 257,
    KR_OP_GET_CHANNEL_NUMBER = 258,
    KR_OP_QOS_GET_PNODE_SZ = 259,
    KR_OP_QOS_GET_MATCHANY_DATA = 260,
    KR_OP_GET_PACKET_LOG_INFO = 261,
    KR_OP_GET_PACKET_ENTRY = 262,
    KR_OP_GET_PACKET_ENTRIES = 263,
    KR_OP_SET_PACKET_LOG = 264,
    KR_OP_GET_PACKET_CAPTURE_FIELDS = 265,
    KR_OP_SET_PACKET_CAPTURE_FIELDS = 266,
    KR_OP_CONTROL_HASBEL_PACKET_CAPTURE = 267,
    KR_OP_GET_PORT_INFO_FROM_IFNAME = 268,
    KR_OP_ISEC_SHOW = 269,
    KR_OP_ISEC_SET = 270,
    KR_OP_GET_PC_IFIDX_TO_LLTL = 271,
    KR_OP_GET_SCHED_CONTROL = 272,
    KR_OP_GET_SCHED_LOG = 273,
    KR_OP_GET_SCHED_STATS = 274,
    KR_OP_GET_SCHED_STAGE = 275,
    KR_OP_SET_SCHED = 276,
    KR_OP_SET_SCHED_LOG = 277,
    KR_OP_ENABLE_SW_VLAN = 278,
    KR_OP_DISABLE_SW_VLAN = 279,
    KR_OP_STATUS_SW_VLAN = 280,
    KR_OP_GET_PORT_VETH_IF_INDEX = 281,
    KR_OP_READ_PORT_VETH_IF_INDEX = 282,
    KR_OP_SET_PORT_VETH_IF_INDEX = 283,
    KR_OP_GET_CARD_VERSION = 284,
    KR_OP_SET_CARD_VERSION = 285,
    KR_OP_GET_CARD_SYSTEM_INFO = 286,
    KR_OP_GET_SECURE_PORT_TIMEOUT = 287,
    KR_OP_QOS_GET_POLICY_SIZE = 288,
    KR_OP_NF_GET_MONITOR = 291,
    KR_OP_NF_GET_INTERFACE = 292,
    KR_OP_NF_GET_SESSION_STATS = 293,
    KR_OP_NF_DUMP_NF_POLICY = 294,
    KR_OP_NF_DUMP_PAK_STORE = 295,
    KR_OP_NF_DUMP_CACHE = 296,
    KR_OP_REPIN_VIRTUAL_PORTS = 297,
    KR_OP_GET_HEAP_INFO = 298,
    KR_OP_GET_MEMPOOL_INFO = 299,
    KR_OP_GET_PROFILE_COUNT = 300,
    KR_OP_GET_PROFILE_DATA = 301,
    KR_OP_SET_CARD_SYSTEM_INFO = 302,
    KR_OP_QOS_UPDATE_POLICERS = 303,
    KR_OP_SPAN_GET_ALL_SESSIONS_INFO = 305,
    KR_OP_GET_NUM_ACLS = 306,
    KR_OP_ACL_GET_ID_INFO = 307,
    KR_OP_GET_NUM_ACL_PINSTS = 308,
    KR_OP_ACL_GET_PINST_INFO = 309,
    KR_OP_PRINT_ACL = 310,
    KR_OP_GET_LOG_MODULE = 311,
    KR_OP_FIND_LOG_MODULE = 312,
    KR_OP_SET_LOG_MODULE = 313,
    KR_OP_UPDATE_RATE_ETH_VETH_ALL = 314,
    KR_OP_SET_PORT_RATE_STATS = 315,
    KR_OP_UPDATE_RATE_ETH_VETH = 316,
    KR_OP_GET_PORT_PINNED_SUB_GRP_ID = 317,
    KR_OP_SET_PORT_PINNED_SUB_GRP_ID = 318,
    KR_OP_DHCPS_ENABLE_DHCP_SNOOP = 319,
    KR_OP_DHCPS_ENABLE_DHCP_VLAN = 320,
    KR_OP_DHCPS_SET_DHCP_TRUST_STATE = 321,
    KR_OP_DHCPS_SET_DHCP_RATE_LIMIT = 322,
    KR_OP_DHCPS_ENABLE_DAI_VLAN = 323,
    KR_OP_DHCPS_DAI_SET_VALIDATE_ON = 324,
    KR_OP_DHCPS_SET_DAI_TRUST_STATE = 325,
    KR_OP_DHCPS_SET_DAI_RATE_LIMIT = 326,
    KR_OP_DHCPS_ENABLE_IPSG_INTF = 327,
    KR_OP_DHCPS_UPDATE_BIND_ENTRY = 328,
    KR_OP_DHCPS_BULK_EXPORT_BIND_TABLE = 329,
    KR_OP_DHCPS_BT_AGE = 330,
    KR_OP_DHCPS_GET_DHCP_VLAN_EN = 331,
    KR_OP_DHCPS_GET_DHCP_INTF_STATUS = 332,
    KR_OP_DHCPS_GET_DHCP_INTF_RATE = 333,
    KR_OP_DHCPS_GET_DAI_INTF_RATE = 334,
    KR_OP_DHCPS_GET_DAI_VLAN_EN = 335,
    KR_OP_DHCPS_GET_DAI_INTF_STATUS = 336,
    KR_OP_DHCPS_GET_IPSG_INTF_STATUS = 337,
    KR_OP_VSIM_INSERT_VZONE_ENTRY = 338,
    KR_OP_VSIM_MODIFY_VZONE_ENTRY = 339,
    KR_OP_VSIM_DELETE_VZONE_ENTRY = 340,
    KR_OP_VSIM_CLEANUP = 341,
    KR_OP_DHCPS_CLEAR_DAI_STATS = 342,
    KR_OP_DHCPS_GET_DHCP_STATS = 343,
    KR_OP_DHCPS_GET_DAI_STATS = 344,
    KR_OP_DHCPS_CLEAR_DHCP_STATS = 345,
    KR_OP_DHCPS_SET_MAC_ADDR_VERIFY = 346,
    KR_OP_DHCPS_GET_DAI_INTF_BURST = 347,
    KR_OP_VSIM_GET_NEXT_VZONE = 350,
    KR_OP_DHCPS_MARK_STATIC_INVALID = 351,
    KR_OP_DHCPS_DELETE_STATIC_INVALID = 352,
    KR_OP_CLEANUP_PINNING_FOR_PC = 353,
    KR_OP_GROUP_GET_LTL = 355,
    KR_OP_L2MCAST_SET_GROUP = 356,
    KR_OP_L2MCAST_CLEANUP = 357,
    KR_OP_L2MCAST_RECONNECT_END = 359,
    KR_OP_SET_PVLAN_TYPE = 360,
    KR_OP_CREATE_BD_LIST = 361,
    KR_OP_DESTROY_BD_LIST = 362,
    KR_OP_SET_PORT_CONFIG = 363,
    KR_OP_PC_REMOVE_PRIV_CONFIG = 364,
    KR_OP_L2MCAST_CONFIG_LIST = 365,
    KR_OP_ACL_GET_LOOKUP_TABLE = 366,
    KR_OP_CLEANUP_PACL_TABLE = 367,
    KR_OP_ACL_PRINT_PACL_INFO = 368,
    KR_OP_CLEAR_ACL = 369,
    KR_OP_ACL_SWITCH_PINST_TABLE = 370,
    KR_OP_QOS_DUMP_PINST_TBLS = 371,
    KR_OP_QOS_CLEANUP_TBL = 372,
    KR_OP_QOS_GET_LOOKUP_PINST_TBL_ID = 373,
    KR_OP_QOS_SWITCH_PINST_TABLE = 374,
    KR_OP_VSIM_GET_QBM_INFO = 375,
    KR_OP_NF_GET_NEXT_VALID_MONITOR_ID = 376,
    KR_OP_VSIM_IS_VSIM_PORT_LLTL = 377,
    KR_OP_DHCPS_CLEAR_DYNAMIC_BE = 378,
    KR_OP_CHANGE_EXPIRATION_TIME = 379,
    KR_OP_SET_DOV_UPTIME = 380,
    KR_OP_GET_DOV_UPTIME = 381,
    KR_OP_GET_CARD_MANAGEMENT_IPV6 = 382,
    KR_OP_SET_CARD_MANAGEMENT_IPV6 = 383,
    KR_OP_SET_PORT_REPIN_VETH_TO_PHYS_PINNING = 384,
    KR_OP_SET_PORT_VETH_TO_PHYS_PINNING = 385,
    KR_OP_GET_PORT_VETH_TO_PHYS_PINNING = 386,
    KR_OP_DHCPS_SET_SYSLOG_LEVEL = 387,
    KR_OP_DHCPS_GET_SYSLOG_LEVEL = 388,
    KR_OP_GET_CARD_TUNNEL_MODE = 390,
    KR_OP_GET_CARD_L3_CTRL_LTL = 391,
    KR_OP_GET_DESIGNATED_SUB_GROUP_IN_APC = 392,
    KR_OP_SET_PORT_IS_LACP = 393,
    KR_OP_GET_PORT_IS_LACP = 394,
    KR_OP_VSIM_REMOVE_PC = 395,
    KR_OP_VSIM_ADD_MEMBER_LTL_TO_VZONE = 396,
    KR_OP_GET_CARD_DVS_STATUS = 397,
    KR_OP_SET_CARD_DVS_STATUS = 398,
    KR_OP_GET_CARD_PRI_DOV_MAC = 399,
    KR_OP_SET_CARD_PRI_DOV_MAC = 400,
    KR_OP_GET_CARD_SEC_DOV_MAC = 401,
    KR_OP_SET_CARD_SEC_DOV_MAC = 402,
    KR_OP_GET_CARD_UPGRADE_STATE = 407,
    KR_OP_SET_CARD_UPGRADE_STATE = 408,
    KR_OP_GET_CARD_SEC_L3CONTROL_IP = 409,
    KR_OP_SET_CARD_SEC_L3CONTROL_IP = 410,
    KR_OP_STUN_SWITCH_DOV = 413,
    KR_OP_STUN_REMOVE_SECONDARY_DOV = 414,
    KR_OP_PROGRAM_PC_MEMBER = 415,
    KR_OP_SET_INB_MUX_MAC = 416,
    KR_OP_PIXM_GLTL_SET_FLOOD_BASE = 417,
    KR_OP_PIXM_GLTL_SET_DYN_POOL_BASE = 418,
    KR_OP_CLEAR_INB_MUX_MAC = 419,
    KR_OP_ARP_ADD_ENTRY = 420,
    KR_OP_ARP_DEL_ENTRY = 421,
    KR_OP_ARP_GET_NEXT_ENTRY = 422,
    KR_OP_DHCPS_ENABLE_DHCP_VLAN_NEW = 424,
    KR_OP_DHCPS_ENABLE_DAI_VLAN_NEW = 425,
    KR_OP_SET_SYS_VLAN = 426,
    KR_OP_CLEAR_BD_LIST = 427,
    KR_OP_GET_DRAVIK_PORT_INFO = 428,
    KR_OP_SET_TAG_NATIVE = 429,
    KR_OP_CHANGE_PORT_MTU = 430,
    KR_OP_IPDB_GET_IP_TABLE_INFO = 432,
    KR_OP_IPDB_GET_NEXT_IP_TABLE_ENTRY = 433,
    KR_OP_LISP_SET_ENABLE = 434,
    KR_OP_LISP_SET_RLOC_IP_MAC = 435,
    KR_OP_LISP_SET_RLOC_VLAN = 436,
    KR_OP_LISP_SET_RLOC_DEFGW = 437,
    KR_OP_LISP_GET_CONFIG = 438,
    KR_OP_LISP_SET_IPV4_PORT_CONFIG = 439,
    KR_OP_LISP_SET_GLOBAL_CONFIG = 440,
    KR_OP_LISP_PROCESS_CACHE_OP = 441,
    KR_OP_ARP_GET_ENTRY = 442,
    KR_OP_ARP_AGE = 443,
    KR_OP_LISP_SET_RLOC_LTL = 444,
    KR_OP_IPDB_TIMER_NOTIFY = 445,
    KR_OP_ADD_ERSPAN_DATA = 448,
    KR_OP_SET_PORT_LINK_UP_TIMER_INTERVAL = 452,
    KR_OP_GET_PORT_LINK_UP_TIMER_INTERVAL = 453,
    KR_OP_VNS_SDP_SET = 454,
    KR_OP_VNS_SDP_PPCFG = 456,
    KR_OP_VNS_SDP_GET_STATS = 457,
    KR_OP_VNS_SDP_GET_INFO = 458,
    KR_OP_VNS_SDP_GET_VSN_INFO = 459,
    KR_OP_GET_LISP_MAPCACHE = 460,
    KR_OP_TEST_QOS_ADD_PLAT_RESPOOL = 461,
    KR_OP_TEST_QOS_ADD_QUEUE = 462,
    KR_OP_TEST_QOS_GET_UPLINK_STATS = 463,
    KR_OP_QOS_GET_QSTATS = 464,
    KR_OP_GET_CARD_FIXED_MAC_ADDRESS = 465,
    KR_OP_L2MCAST_MOD_INS_START = 466,
    KR_OP_L2MCAST_MOD_INS_END = 467,
    KR_OP_NF_SWITCH_PINST_TABLE = 468,
    KR_OP_NF_GET_LOOKUP_TABLE = 469,
    KR_OP_QOS_DUMP_QUEUE_INFO = 470,
    KR_OP_DELETE_LISP_MAPCACHE = 471,
    KR_OP_LISP_SET_RLOC_NETMASK = 472,
    KR_OP_LISP_GET_STATS = 473,
    KR_OP_DHCPS_DISABLE_FEATURE = 474,
    KR_OP_QOS_ENABLE_QUEUE = 475,
    KR_OP_L2MCAST_DO_SWITCHOVER = 476,
    KR_OP_RID_SET_LTL_AV = 477,
    KR_OP_GROUP_SET_RID_AV = 478,
    KR_OP_PIXM_GLTL_GET_LLTL_AV = 479,
    KR_OP_SPAN_ADD_REM_DEST_LIST = 480,
    KR_OP_SPAN_ADD_REM_SRC_LIST = 481,
    KR_OP_LISP_REG_LOCAL_EIDS = 482,
    KR_OP_BATCH_SET_PORT_CBL_STATES = 483,
    KR_OP_GET_LACP_PORT_INFO = 484,
    KR_OP_AGE_LISP_MAPCACHE = 485,
    KR_OP_REQUEST_SECURED_DYNAMIC_MACS = 486,
    KR_OP_L2MCAST_GET_CONFIG = 487,
    KR_OP_LISP_SET_LISP_INT_VLAN = 488,
    KR_OP_LISP_CLEAR_STATS = 489,
    KR_OP_SET_PORT_HW_ISCSI = 490,
    KR_OP_SET_PORT_ISCSI_PINNING = 491,
    KR_OP_GET_FEATURE_VETH_IF = 492,
    KR_OP_SET_FEATURE_VETH_IF = 493,
    KR_OP_LISP_SET_ITR_ETR_ENABLED = 495,
    KR_OP_LISP_SET_IPV4_PETR = 496,
    KR_OP_LISP_CLEANUP = 497,
    KR_OP_IPDB_POD_GET = 498,
    KR_OP_IPDB_POD_SET = 499,
    KR_OP_IPDB_POD_SHOW = 500,
    KR_OP_IPDB_DOV_RESP_PORT_INFO = 501,
    KR_OP_ADD_LOG_ENTRY = 502,
    KR_OP_SET_CHANNEL_STATS_ADD = 504,
    KR_OP_SET_CHANNEL_STATS_DEL = 505,
    KR_OP_QOS_GET_QRATE = 506,
    KR_OP_QOS_DQ_START = 507,
    KR_OP_LISP_SET_RLOC_IP_POOL_CFG = 508,
    KR_OP_LISP_DEL_RLOC_IP_POOL_CFG = 509,
    KR_OP_GET_SCHED_PORT_INFO = 511,
    KR_OP_GET_SCHED_MCAST_PORT_INFO = 512,
    KR_OP_GET_SCHED_FLOOD_PORT_INFO = 513,
    KR_OP_DHCPS_ENABLE_DHCP_RELAY = 514,
    KR_OP_DHCPS_ENABLE_GLOBAL_OPT82 = 515,
    KR_OP_DHCPS_ENABLE_RELAY_OPT82 = 516,
    KR_OP_DHCPS_SET_RELAY_HELPER_ADDR = 517,
    KR_OP_DHCPS_SET_VMK_INFO_CFG = 518,
    KR_OP_BEACON_GET_CONFIG = 519,
    KR_OP_BEACON_GET_STATE = 520,
    KR_OP_BEACON_SET_CFG = 521,
    KR_OP_BEACON_SET_CFG_DEFAULTS = 522,
    KR_OP_BEACON_RESET_STATE = 523,
    KR_OP_BEACON_SET_BEACON_VLAN = 524,
    KR_OP_GET_BEACON_VLAN = 525,
    KR_OP_GET_CHANNEL_IS_ASYM_PC = 526,
    KR_OP_SET_PORT_IFNAME = 527,
    KR_OP_DHCPS_UPDATE_DHCP_RELAY_OPT82_STR = 528,
    KR_OP_LACP_TX_PDU = 529,
    KR_OP_SET_LACP_OFFLOAD_STATE = 530,
    KR_OP_GET_LACP_OFFLOAD_STATE = 531,
    KR_OP_GET_PORT_CP_PVLAN_LIST = 533,
    KR_OP_LACP_SET_HOST_CONFIG = 535,
    KR_OP_LACP_GET_HOST_CONFIG = 536,
    KR_OP_KRQOS_DQ_TIMER_HDL = 537,
    KR_OP_LISPDB_RL_AGER = 538,
    KR_OP_DHCPS_RELAY_GET_CONFIG = 539,
    KR_OP_DHCPS_GET_DHCP_INTF_OPT82_STR = 540,
    KR_OP_DHCPS_GET_GLOBAL_OPT82 = 541,
    KR_OP_DHCPS_GET_RELAY_OPT82 = 542,
    KR_OP_DHCPS_RELAY_GET_STATE = 543,
    KR_OP_SET_LACP_UPGRADE_NOTIFY = 544,
    KR_OP_GET_LACP_UPGRADE_NOTIFY = 545,
    KR_OP_INB_PHYS_GET_FIRST_PORT = 546,
    KR_OP_GET_CARD_ACTIVE_DOV_PKT_MAC = 547,
    KR_OP_GET_CARD_ACTIVE_DOV_MGMT_MAC = 548,
    KR_OP_GET_CARD_STBY_DOV_CTRL_MAC = 549,
    KR_OP_INB_PHYS_GET_INFO = 550,
    KR_OP_DHCPS_CLEAR_DYN_BINDING = 551,
    KR_OP_VNS_SDP_ORGCFG = 552,
    KR_OP_QOS_IS_QUEUE_SUPPORTED = 553,
    KR_OP_QOS_Q_CLEANUP = 554,
    KR_OP_SET_CARD_STBY_DOV_CTRL_MAC = 555,
    KR_OP_SET_PORT_MODE_AND_NATIVE_VLAN = 556,
    KR_OP_PORTBLOCK_SET = 560,
    KR_OP_PORTBLOCK_CLEAR = 561,
    KR_OP_PORTBLOCK_GET = 562,
    KR_OP_VNS_SDP_GET_FLOWSTATS = 563,
    KR_OP_VNS_SDP_GET_PKTSTATS = 564,
    KR_OP_SET_LOG_INB_MAC_MOVE = 565,
    KR_OP_QOS_GET_CURRENT_LOOKUP_TBL_ID = 566,
    KR_OP_CLEAR_PORT_HW_ISCSI = 567,
    KR_OP_QOS_Q_ADD_PC_MEMBER = 568,
    KR_OP_QOS_Q_DELETE_PC_MEMBER = 569,
    KR_OP_GET_DEVICE_PATH = 570,
    KR_OP_VNS_SDP_GET_CONNS_V2 = 572,
    KR_OP_GET_NEXT_BD_FT_ENTRY_SLOTWISE = 573,
    KR_OP_GET_FT_EMERGENCY_AGING_STATS = 574,
    KR_OP_VNS_SDP_GET_GENERICDATA = 575,
    KR_OP_GET_SPAN_SSN_DESTS = 576,
    KR_OP_SET_PORT_VM_UUID = 577,
    KR_OP_PORT_AGENT_CLEANUP = 578,
    KR_OP_SET_PORT_CHANNEL_TYPE = 579,
    KR_OP_GET_PORT_CHANNEL_TYPE = 580,
    KR_OP_BD_FT_ENTRY_EXISTS = 582,
    KR_OP_SET_PORT_MORRIN_WADU = 583,
    KR_OP_CLEAR_PORT_MORRIN_WADU = 584,
    KR_OP_SET_PD_LOGGING = 585,
    KR_OP_GET_PD_LOGGING = 587,
    KR_OP_GET_SCHED_CYCLES_PER_SEC = 588,
    KR_OP_BD_CHECK_PORT = 589,
    KR_OP_BD_CHECK_DR_SANITY = 590,
    KR_OP_SET_BD_DR = 591,
    KR_OP_CARD_GET_ASYNC_EVENT_STATE = 592,
    KR_OP_CARD_SET_ASYNC_EVENT_STATE = 593,
    KR_OP_SET_PORT_PC_LTL_USED = 594,
    KR_OP_GET_PORT_VLAN_LIST = 595,
    KR_OP_GET_PC_SGID_STATE = 596,
    KR_OP_ADD_BD_FT_ENTRY_TEST = 597,
    KR_OP_GET_NUM_FT_ENTRIES = 598,
    KR_OP_ARP_TEST_STICKY_RESOLVE = 599,
    KR_OP_ARP_SET_STICKY_AGE = 600,
    KR_OP_GET_PORT_PINNED_SGIDS_DOV = 601,
    KR_OP_SET_PORT_PINNED_SGIDS_DOV = 602,
    KR_OP_UPDATE_CHANNEL_MEMBERS_SGID_CHG = 603,
    KR_OP_QOS_DEL_PLAT_RESPOOL = 604,
    KR_OP_GET_PCE_INFO = 605,
    KR_OP_VNS_SDP_VSN_PING = 606,
    KR_OP_SET_HOSTPROF_ISCSIPINNING = 607,
    KR_OP_GET_SCHED_IDS_STATE = 608,
    KR_OP_GET_SRG_PATH = 609,
    KR_OP_GET_DPA_HEAP_USAGE = 610,
    KR_OP_SET_DPA_HEAP_USAGE = 611,
    KR_OP_L2LISP_SET_XFACE_IP = 612,
    KR_OP_GET_NEXT_L2LISP_XFACE = 613,
    KR_OP_GET_L2LISP_XFACE_INFO = 614,
    KR_OP_L2LISP_GET_PORT_STATS = 615,
    KR_OP_GET_NUMBER_OF_VLANS = 617,
    KR_OP_GET_NEXT_VLAN = 618,
    KR_OP_GET_NEXT_HWBD = 619,
    KR_OP_DESTROY_HWBD_FOR_SWBD = 620,
    KR_OP_VLAN_LOOKUP_HWBD = 621,
    KR_OP_UPDATE_SEG_SWBD = 622,
    KR_OP_GET_HWBD_FOR_SWBD = 623,
    KR_OP_GET_PORT_SW_BD = 624,
    KR_OP_SET_PORT_SW_BD = 625,
    KR_OP_L2LISP_SET_INTERFACE = 626,
    KR_OP_GET_NEXT_VLAN_V4_GROUP = 627,
    KR_OP_GET_PC_INFO = 628,
    KR_OP_GET_HWBD_FOR_BDNAME = 629,
    KR_OP_GET_HWBD_FOR_SEGID = 630,
    KR_OP_GET_SPAN_SSN_FILTER_RX = 631,
    KR_OP_GET_SPAN_SSN_RX_SOURCES = 632,
    KR_OP_GET_SPAN_SSN_TX_SOURCES = 633,
    KR_OP_SET_PORT_AUTOMAC_LEARNING_DISABLE = 634,
    KR_OP_GET_PORT_AUTOMAC_LEARNING_DISABLE = 635,
    KR_OP_L2LISP_GET_PORT_BD_STATS = 636,
    KR_OP_L2LISP_GET_ENCAP_INFO = 637,
    KR_OP_CARD_GET_UUFB_ENABLED = 640,
    KR_OP_CARD_SET_UUFB_ENABLED = 641,
    KR_OP_SET_PORT_UUFB_OVERRIDE = 644,
    KR_OP_GET_PORT_UUFB_OVERRIDE = 645,
    KR_OP_GET_PD_PKTSTATS = 646,
    KR_OP_CLEAR_PD_PKTSTATS = 647,
    KR_OP_GET_NUM_VIRT_PORTS = 648,
    KR_OP_GET_ACLFLOW_STATS = 650,
    KR_OP_FLUSH_ACLFLOWS = 651,
    KR_OP_GET_ACLFLOWS_DETAIL = 652,
    KR_OP_GET_ACLFLOWS_ACTIVE = 653,
    KR_OP_GET_ACLFLOWS_NEW = 654,
    KR_OP_SET_PACKET_FILTER = 661,
    KR_OP_SET_FILTER_STRING = 662,
    KR_OP_GET_FILTER_STRING = 663,
    KR_OP_GET_PORT_DIS_LOOP_CFG = 664,
    KR_OP_SET_PORT_DIS_LOOP_CFG = 665,
    KR_OP_SET_ACLLOG_CONFIG = 666,
    KR_OP_GET_ACLLOG_CONFIG = 667,
    KR_OP_GET_ACLFLOW_DBGSTATS = 668,
    KR_OP_CLEAR_ACLFLOW_DBGSTATS = 669,
    KR_OP_GET_PORT_SEGMENT_ID = 670,
    KR_OP_IS_SPAN_DEST_REMOVE = 671,
    KR_OP_SET_NIC_SETTINGS = 672,
    KR_OP_SET_DOV_TIME_AT_STARTUP = 673,
    KR_OP_GET_DOV_TIME_AT_STARTUP = 674,
    KR_OP_GET_DOV_TIME = 675,
    KR_OP_LISP_PREFRAG_SET = 676,
    KR_OP_DROP_INIT = 677,
    KR_OP_PC_GET_RBH_FWD = 678,
    KR_OP_VXLAN_THREAD_INFO = 679,
    KR_OP_VXLAN_THR_SET = 680,
    KR_OP_VNS_SDP_SET_L3_INTERFACE = 681,
    KR_OP_VNS_SDP_SET_L3_INTERFACE_IP = 682,
    KR_OP_UPDATE_ACLLOG_DBGSTATS = 683,
    KR_OP_CLEAR_ACLLOG_DBGSTATS = 684,
    KR_OP_GET_ACLLOG_DBGSTATS = 685,
    KR_OP_INCR_DPA_INIT = 687,
    KR_OP_QOS_DELETE_QUEUE_FROM_NODE = 688,
    KR_OP_VLAN_GET_EXACT_HWBD = 689,
    KR_OP_GET_NEXT_SEG_HWBD = 690,
    KR_OP_VNS_SDP_GET_NEXT_L3_INTERFACE = 691,
    KR_OP_VNS_SDP_GET_PROBE_INTERFACE = 692,
    KR_OP_CARD_API_GET_VRRP_PORT_COUNT = 693,
    KR_OP_QOS_REPROGRAM_Q = 694,
    KR_OP_PER_QRATE_UPDATE = 695,
    KR_OP_SET_PC_BCAST_SGID = 696,
    KR_OP_VNS_SDP_VSN_CFG = 697,
    KR_OP_VNS_SDP_SVCPATH_CFG = 698,
    KR_OP_VNS_SDP_VSN_VERSION_PROBE = 699,
    KR_OP_GET_INB_MUX_MAC = 701,
    KR_OP_VNS_GET_SVCPATH_INFO = 702,
    KR_OP_DHCPS_SET_FILTER_MODE = 704,
    KR_OP_DHCPS_GET_FILTER_MODE = 705,
    KR_OP_GET_SPAN_SSN_FILTER_TX = 706,
    KR_OP_QOS_CLEAR_QSTATS = 707,
    KR_OP_GET_QOS_QUEUE_POLICYID = 708,
    KR_OP_WQS_SXP_SET_SGT = 709,
    KR_OP_WQS_SXP_GET_SGT = 710,
    KR_OP_WQS_SXP_RESET_SGT = 711,
    KR_OP_WQS_SXP_GET_CONFIG_STATE = 712,
    KR_OP_WQS_SXP_SET_CONFIG_STATE = 713,
    KR_OP_VNS_SDP_GET_CONNS = 714,
    KR_OP_GET_CARD_PRI_L3CONTROL_IP = 715,
    KR_OP_SET_CARD_PRI_L3CONTROL_IP = 716,
    KR_OP_GET_CARD_MCAST = 717,
    KR_OP_SET_CARD_MCAST = 718,
    KR_OP_VTEP_GET_NEXT = 719,
    KR_OP_VTEP_LIST_ADD_ENTRY = 720,
    KR_OP_VTEP_LIST_REMOVE_ENTRY = 721,
    KR_OP_SET_VXLAN_SEGMENT_MODE = 722,
    KR_OP_GET_VXLAN_SEGMENT_MODE = 723,
    KR_OP_MAC_LEARN_BULK_EXPORT_ENTRIES = 724,
    KR_OP_UPDATE_BULK_SWINSTALL_MACS = 725,
    KR_OP_SET_VXLAN_SEGMENT_FEATURE = 726,
    KR_OP_GET_VXLAN_SEGMENT_FEATURE = 727,
    KR_OP_VTEP_LIST_SET_DIRTY = 728,
    KR_OP_REMOVE_DIRTY_VTEPS = 729,
    KR_OP_SWINSTALL_MACS_SET_DIRTY = 730,
    KR_OP_REMOVE_DIRTY_MACS = 731,
    KR_OP_INFORM_DPA_VXLAN_MACS = 732,
    KR_OP_NF_MONITOR_IMMEDIATE_DELETE = 733,
    KR_OP_SET_PORT_VLAN_VXLAN_MAPPING = 734,
    KR_OP_MULTI_MAC_SET_INTERFACE = 735,
    KR_OP_VXLAN_POD_GET = 736,
    KR_OP_VXLAN_POD_SET = 737,
    KR_OP_VXLAN_POD_SHOW = 738,
    KR_OP_MULTI_MAC_GET_INTERFACE = 739,
    KR_OP_GET_LTL_VLAN_VXLAN_FLAG = 740,
    KR_OP_GET_VLAN_VXLAN_MAPPING = 741,
    KR_OP_FIND_MACDISTR_VXLAN = 742,
    KR_OP_MARK_AND_DELETE = 743,
    KR_OP_CREATE_BD_BATCHED = 744,
    KR_OP_DESTROY_HWBD_FOR_SWBD_BATCHED = 745,
    KR_OP_COUNT_L2_MD_ENTRIES = 746,
    KR_OP_FIND_UNICAST_VXLAN = 747,
    KR_OP_INCREMENT_MAC_BD_DSN_BATCHED = 748,
    KR_OP_INCREMENT_MAC_BD_DSN = 749,
    KR_OP_UPDATE_PORT_SEGMENT_ID = 750,
    KR_OP_IPDB_GET_PORT_TABLE = 751,
    KR_OP_INCREMENT_VTEP_BD_DSN_BATCHED = 752,
    KR_OP_INCREMENT_VTEP_BD_DSN = 753,
    KR_OP_GET_PORT_PNIC_NAME = 754,
    KR_OP_SET_PORT_PNIC_NAME = 755,
    KR_OP_GET_PORT_PNIC_COUNT = 756,
    KR_OP_SET_PORT_PNIC_COUNT = 757,
    KR_OP_PORT_GET_HEADROOM = 758,
    KR_OP_GET_NEXT_BD_FT_ENTRIES = 759,
    KR_OP_SET_VNS_MAC_MOVE_REFRESH_TIMER_INTERVAL = 760,
    KR_OP_ECP_TX_PDU = 761,
    KR_OP_GET_BDINFO_FOR_HWBD = 762,
    KR_OP_GET_ENCAP_MODE_FOR_SWBD = 764,
    KR_OP_VDP_PROVISION_RESOURCES = 765,
    KR_OP_GET_VFF_MODE_FOR_SWBD = 766,
    KR_OP_SET_DORSEL_GW_MAC = 767,
    KR_OP_CLEAR_DORSEL_GW_MAC = 768,
    KR_OP_ECP_PROTOCOL_STATUS = 769,
    KR_OP_GET_NIC_LINK_PARAMS = 770,
    KR_OP_VXLAN_THR_SET_THROTTLE_LIMIT = 771,
};

// ==== Records ====================================================================================

// ---- LACP host configuration: operations 535 and 536 and notification 20 --------------------------
// kr_lacp_host_config_t, an uplink's LACP configuration as the host keeps it
// (535 in, 536 out), 12 bytes: +0 u32 channel number plus one (0: none), +4
// u32 mode (1 active, 2 passive), +8 u32 port priority (low 16 bits used).
constexpr uint32_t KR_LACP_HOST_CFG_CHANNEL = 0;
constexpr uint32_t KR_LACP_HOST_CFG_MODE = 4;
constexpr uint32_t KR_LACP_HOST_CFG_PRIORITY = 8;
constexpr uint32_t KR_LACP_HOST_CFG_SIZE = 12;
// Notification 20, a changed host configuration, 516 bytes: +0 u32 count of
// entries (at most 32), then from +4 entries of 16 bytes: +0 u32 LTL, then a
// configuration record as above (mode and priority in u32 words).
constexpr uint32_t KR_LACP_HOST_DATA_COUNT = 0;
constexpr uint32_t KR_LACP_HOST_DATA_FIRST = 4;
constexpr uint32_t KR_LACP_HOST_DATA_ENTRY_LTL = 0;
constexpr uint32_t KR_LACP_HOST_DATA_ENTRY_CFG = 4;
constexpr uint32_t KR_LACP_HOST_DATA_ENTRY_SIZE = 16;
constexpr uint32_t KR_LACP_HOST_DATA_ENTRIES = 32;
constexpr uint32_t KR_LACP_HOST_DATA_SIZE = 516;
static_assert(KR_LACP_HOST_DATA_ENTRY_CFG + KR_LACP_HOST_CFG_SIZE == KR_LACP_HOST_DATA_ENTRY_SIZE);
static_assert(KR_LACP_HOST_DATA_FIRST + KR_LACP_HOST_DATA_ENTRIES * KR_LACP_HOST_DATA_ENTRY_SIZE ==
              KR_LACP_HOST_DATA_SIZE);

// ---- LACP data units: notification 19 and operation 484 -------------------------------------------
// Notification 19, a data unit received on an uplink, 36 bytes: +0 u32 LTL,
// +4 the unit's actor, +20 its partner, each an LACP information block in
// host byte order (little-endian): +0 u16 system priority, +2 system MAC,
// +8 u16 key, +10 u16 port priority, +12 u16 port number, +14 u8 state,
// +15 one pad byte.
constexpr uint32_t KR_LACP_PDU_NOTIF_LTL = 0;
constexpr uint32_t KR_LACP_PDU_NOTIF_ACTOR = 4;
constexpr uint32_t KR_LACP_PDU_NOTIF_PARTNER = 20;
constexpr uint32_t KR_LACP_PDU_NOTIF_SIZE = 36;
constexpr uint32_t KR_LACP_INFO_SYS_PRIORITY = 0;
constexpr uint32_t KR_LACP_INFO_SYS_MAC = 2;
constexpr uint32_t KR_LACP_INFO_KEY = 8;
constexpr uint32_t KR_LACP_INFO_PORT_PRIORITY = 10;
constexpr uint32_t KR_LACP_INFO_PORT_NUMBER = 12;
constexpr uint32_t KR_LACP_INFO_STATE = 14;
constexpr uint32_t KR_LACP_INFO_SIZE = 16;
static_assert(KR_LACP_PDU_NOTIF_PARTNER + KR_LACP_INFO_SIZE == KR_LACP_PDU_NOTIF_SIZE);
static_assert(KR_LACP_INFO_STATE + 2 == KR_LACP_INFO_SIZE);
// Operation 484, the data units the data path last saw on an uplink, 112
// bytes: four records of 28 (the supervisor's actor and partner, then the
// upstream switch's actor and partner), each +0 u32 system priority, +4 the
// system MAC (6 bytes, 2 of padding), +12 u32 key, +16 u32 port priority, +20
// u32 port number, +24 u32 state (low byte).
constexpr uint32_t KR_LACP_PORT_INFO_REC_PRIORITY = 0;
constexpr uint32_t KR_LACP_PORT_INFO_REC_MAC = 4;
constexpr uint32_t KR_LACP_PORT_INFO_REC_KEY = 12;
constexpr uint32_t KR_LACP_PORT_INFO_REC_PORT_PRIORITY = 16;
constexpr uint32_t KR_LACP_PORT_INFO_REC_PORT_NUMBER = 20;
constexpr uint32_t KR_LACP_PORT_INFO_REC_STATE = 24;
constexpr uint32_t KR_LACP_PORT_INFO_REC_SIZE = 28;
constexpr uint32_t KR_LACP_PORT_INFO_SIZE = 4 * KR_LACP_PORT_INFO_REC_SIZE;
static_assert(KR_LACP_PORT_INFO_REC_STATE + 4 == KR_LACP_PORT_INFO_REC_SIZE);

// ---- ECP frames: operation 761 and notification 34 ------------------------------------------------
// kr_ecp_tx_pdu_t, the agent's frame (761) and each piece of a received one
// (notification 34): an 8-byte head, then the frame's bytes. Head: +0 u32
// LTL (the egress uplink; the ingress LTL of a piece), +4 u16 VLAN (0: the
// uplink's native VLAN), +6 u16 length word: bits 15-1 the bytes after the
// head, bit 0 the last piece of a notification. The last 4 bytes of a 761
// frame are room for the data path's trailer; a received frame's EtherType
// is not carried and its ECP sequence is in host order.
constexpr uint32_t KR_ECP_REC_LTL = 0;
constexpr uint32_t KR_ECP_REC_DP_WORD = 4;
constexpr uint32_t KR_ECP_REC_LEN = 6;
constexpr uint32_t KR_ECP_REC_HEAD = 8;
constexpr uint32_t KR_ECP_PIECE_DATA = 1015;   // the data of a piece that is not the last

// ---- Attach record (notifications 2 and 31) ------------------------------------------------
// 457 bytes without gaps, integers little-endian, texts NUL-terminated in
// their fields; zero where a kind of record names nothing. Built by the host
// switch integration, read by the port agent.
constexpr uint32_t KR_ATTACH_REC_SIZE = 457;
constexpr uint32_t KR_ATTACH_OP_OFF = 0;            // u8: 1 attach, 2 detach, 3 update
constexpr uint32_t KR_ATTACH_UUID_TYPE_OFF = 1;     // u8
constexpr uint32_t KR_ATTACH_ALIAS_TYPE_OFF = 2;    // u8
constexpr uint32_t KR_ATTACH_PARAM1_OFF = 3;        // u8, the port type
constexpr uint32_t KR_ATTACH_PARAM2_OFF = 4;        // u8, the port attributes
constexpr uint32_t KR_ATTACH_DS_PORT_OFF = 8;       // u32
constexpr uint32_t KR_ATTACH_PORT_INDEX_OFF = 12;   // u32, the "lveth"
constexpr uint32_t KR_ATTACH_PC_LTL_OFF = 16;       // u32
constexpr uint32_t KR_ATTACH_MAC_OFF = 20;          // 6 bytes
constexpr uint32_t KR_ATTACH_PORT_KIND_OFF = 26;    // u8
constexpr uint32_t KR_ATTACH_NIC_NUMBER_OFF = 27;   // u8
constexpr uint32_t KR_ATTACH_SEGMENT_OFF = 28;      // u32
constexpr uint32_t KR_ATTACH_UUID_OFF = 32;         // char[48], the VM UUID
constexpr uint32_t KR_ATTACH_UUID_SIZE = 48;
constexpr uint32_t KR_ATTACH_CLIENT_NAME_OFF = 80;  // char[64], the VM or client name
constexpr uint32_t KR_ATTACH_CLIENT_NAME_SIZE = 64;
constexpr uint32_t KR_ATTACH_DS_UUID_OFF = 144;     // char[48], the switch UUID
constexpr uint32_t KR_ATTACH_DS_UUID_SIZE = 48;
constexpr uint32_t KR_ATTACH_PROFILE_OFF = 192;     // char[81], the port profile's alias
constexpr uint32_t KR_ATTACH_PROFILE_SIZE = 81;
constexpr uint32_t KR_ATTACH_STATS_OFF = 273;       // the 184-byte port counters record (operation 45)
constexpr uint32_t KR_ATTACH_STATS_SIZE = 184;
static_assert(KR_ATTACH_MAC_OFF + 6 == KR_ATTACH_PORT_KIND_OFF);
static_assert(KR_ATTACH_UUID_OFF + KR_ATTACH_UUID_SIZE == KR_ATTACH_CLIENT_NAME_OFF);
static_assert(KR_ATTACH_CLIENT_NAME_OFF + KR_ATTACH_CLIENT_NAME_SIZE == KR_ATTACH_DS_UUID_OFF);
static_assert(KR_ATTACH_DS_UUID_OFF + KR_ATTACH_DS_UUID_SIZE == KR_ATTACH_PROFILE_OFF);
static_assert(KR_ATTACH_PROFILE_OFF + KR_ATTACH_PROFILE_SIZE == KR_ATTACH_STATS_OFF);
static_assert(KR_ATTACH_STATS_OFF + KR_ATTACH_STATS_SIZE == KR_ATTACH_REC_SIZE);

// ---- VDP provisioning: operation 765 ------------------------------------------------------------
// The request, 16 bytes little-endian: +0 u32 the VSI's LTL (0xFFFFFFFF: no
// VSI, only the URP), +4 u32 the uplink relay port's LTL, +8 u32 segment ID,
// +12 u32 VLAN (0 withdraws).
constexpr uint32_t KR_VDP_REQ_SIZE = 16;
constexpr size_t KR_VDP_REQ_VSI_LTL = 0;
constexpr size_t KR_VDP_REQ_URP_LTL = 4;
constexpr size_t KR_VDP_REQ_SEGMENT_ID = 8;
constexpr size_t KR_VDP_REQ_VLAN = 12;
static_assert(KR_VDP_REQ_VLAN + 4 == KR_VDP_REQ_SIZE);
constexpr uint32_t KR_VDP_NO_VSI = 0xFFFFFFFF;

// ---- Port information record (operation 44) ------------------------------------------------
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
constexpr size_t KR_PI_SGT = 1020;              // u16, the security-group tag (the word that feeds the IP database)
constexpr size_t KR_PI_RESERVED_1024 = 1024;    // 16 bytes
constexpr size_t KR_PI_MULTI_MAC = 1040;        // u8
static_assert(KR_PI_PVLAN_BMP + KR_PI_PVLAN_BMP_BYTES + 32 == KR_PI_CBL_STATE);
static_assert(KR_PI_PINNED_SGIDS_DOV + 32 * 4 == KR_PI_SUB_GRP_ID_OTHER);
static_assert(KR_PI_PG_NAME + KR_PI_PG_NAME_SIZE + 3 == KR_PI_AUTOMAC_DISABLE);
static_assert(KR_PI_DIS_LOOP_CFG + 24 == KR_PI_SGT);
static_assert(KR_PI_MULTI_MAC + 4 == KR_PORT_INFO_SIZE);

// ---- Host port record (operation 428) and packet drop record (646) -------------------------
// kr_dravik_port_info_t, 705 bytes packed, host byte order (little-endian),
// texts NUL-terminated in their fields; zero before it is filled.
constexpr uint32_t KR_DRAVIK_PORT_INFO_SIZE = 705;
constexpr size_t KR_DPI_PORT_TYPE = 0;        // 1 uplink, 2 virtual port
constexpr size_t KR_DPI_PORT_ID = 4;          // host port id
constexpr size_t KR_DPI_LTL = 8;
constexpr size_t KR_DPI_NAME = 12;            // NIC name / client name
constexpr uint32_t KR_DPI_NAME_SIZE = 64;
constexpr size_t KR_DPI_PG_NAME = 76;
constexpr uint32_t KR_DPI_PG_NAME_SIZE = 81;
constexpr size_t KR_DPI_DV_PORT_ID = 157;
constexpr size_t KR_DPI_ATTACH_STATUS = 161;
constexpr size_t KR_DPI_ATTACH_SENT = 165;
constexpr size_t KR_DPI_FLAGS2 = 169;         // uplink: second flag word; virtual: VM-info-set word
constexpr size_t KR_DPI_MORRIN_WADU = 173;    // uplinks only
constexpr size_t KR_DPI_DUPLEX = 177;         // uplinks only
constexpr size_t KR_DPI_SPEED = 181;          // Mb/s, uplinks only
constexpr size_t KR_DPI_LINK_STATE = 185;     // uplink: link state; virtual: enabled byte
constexpr size_t KR_DPI_OFFLOAD_FLAGS = 189;  // uplinks only
constexpr size_t KR_DPI_VLAN_BITMAP = 193;    // 4096 bits, uplinks only
constexpr uint32_t KR_DPI_VLAN_BITMAP_SIZE = 512;
static_assert(KR_DPI_NAME + KR_DPI_NAME_SIZE == KR_DPI_PG_NAME);
static_assert(KR_DPI_PG_NAME + KR_DPI_PG_NAME_SIZE == KR_DPI_DV_PORT_ID);
static_assert(KR_DPI_VLAN_BITMAP + KR_DPI_VLAN_BITMAP_SIZE == KR_DRAVIK_PORT_INFO_SIZE);

// The statistics record of 646: 8 u64 counters, then 9 u32 seconds (the last
// clear first, then each counter's last increase, 0 when never).
constexpr uint32_t KR_PD_PKTSTATS_SIZE = 100;
constexpr uint32_t KR_PD_PKTSTATS_COUNTERS = 8;
constexpr size_t KR_PD_PKTSTATS_TIMES = 64;
static_assert(KR_PD_PKTSTATS_TIMES + 4 * (KR_PD_PKTSTATS_COUNTERS + 1) == KR_PD_PKTSTATS_SIZE);

// 615 and 636: one overlay counter row, 28 u64 (LE), in the order of the
// counters' indexes.
constexpr uint32_t KR_L2LISP_STATS_REC_SIZE = 224;
// 679: u32 worker count, u32 throttle limit, then per worker (17 at most)
// u32 lists in, lists out and ring-full refusals.
constexpr uint32_t KR_VXLAN_THREAD_INFO_SIZE = 212;
constexpr uint32_t KR_VXLAN_THREAD_ROWS = 17;
static_assert(8 + 12 * KR_VXLAN_THREAD_ROWS == KR_VXLAN_THREAD_INFO_SIZE);

// ---- Bridge-domain information record (operation 48) ---------------------------------------
constexpr uint32_t KR_BD_NAME_SIZE = 129;
constexpr uint32_t KR_BD_INFO_SIZE = 172;
constexpr size_t KR_BDI_HWBD = 0;
constexpr size_t KR_BDI_VLAN = 4;
constexpr size_t KR_BDI_VDC = 6;
constexpr size_t KR_BDI_DR_LTL = 8;
constexpr size_t KR_BDI_MULTI_UPLINKS = 12;
constexpr size_t KR_BDI_SEGMENT_ID = 16;
constexpr size_t KR_BDI_GROUP_IP = 20;
constexpr size_t KR_BDI_ENCAP_MODE = 24;
constexpr size_t KR_BDI_VFF_MODE = 28;
constexpr size_t KR_BDI_SWBD = 32;
constexpr size_t KR_BDI_BD_TYPE = 36;
constexpr size_t KR_BDI_SEGMENT_MODE = 38;
constexpr size_t KR_BDI_SEGMENT_FEATURE = 39;
constexpr size_t KR_BDI_NAME = 40;
constexpr size_t KR_BDI_VTEP_DSN = 169;
constexpr size_t KR_BDI_MAC_DSN = 170;
static_assert(KR_BDI_NAME + KR_BD_NAME_SIZE == KR_BDI_VTEP_DSN);
static_assert(KR_BDI_MAC_DSN + 2 == KR_BD_INFO_SIZE);

// ---- Private-VLAN table entry (operations 220 to 223) --------------------------------------
constexpr uint32_t KR_PVLAN_ENTRY_SIZE = 8;
constexpr size_t KR_PVLAN_ENTRY_PRIMARY = 0;   // u16 primary VLAN
constexpr size_t KR_PVLAN_ENTRY_VLAN = 2;      // u16 VLAN
constexpr size_t KR_PVLAN_ENTRY_TYPE = 4;      // u32 private-VLAN type

// ---- MAC table entry and its listings (operations 15 to 20, 573, 598, 759) -----------------
constexpr uint32_t KR_BD_FT_ENTRY_SIZE = 32;
constexpr size_t KR_FTE_LTL = 0;
constexpr size_t KR_FTE_SEC_VLAN = 4;
constexpr size_t KR_FTE_LAST_SEEN = 8;
constexpr size_t KR_FTE_NOW = 12;
constexpr size_t KR_FTE_MAC = 16;
constexpr size_t KR_FTE_FLAGS = 22;
constexpr size_t KR_FTE_MAC_DSN = 23;
constexpr size_t KR_FTE_REMOVE_KIND = 24;
constexpr size_t KR_FTE_REMOTE_VTEP = 28;
static_assert(KR_FTE_REMOTE_VTEP + 4 == KR_BD_FT_ENTRY_SIZE);
// The buffer a caller sends for one entry: the entry and 4 bytes the data
// path leaves as they were.
constexpr uint32_t KR_BD_FT_ENTRY_BUF_SIZE = 36;
static_assert(KR_BD_FT_ENTRY_SIZE + 4 == KR_BD_FT_ENTRY_BUF_SIZE);
// Those 4 bytes of an entry the layer-2 agent hands in (17, 18, 213, 214)
// and keeps in its cache: the entry's software bridge domain.
constexpr size_t KR_FTE_BUF_SWBD = KR_BD_FT_ENTRY_SIZE;
// Exported flag bits of the copy-out entry.
enum : uint8_t {
    KR_FTE_F_STATIC = 0x01,
    KR_FTE_F_PVLAN = 0x04,
    KR_FTE_F_SECURE = 0x08,
    KR_FTE_F_DROP = 0x10,
    KR_FTE_F_PENDING = 0x20,
    KR_FTE_F_ALL = 0x40,       // input only: every entry
    KR_FTE_F_SWINSTALL = 0x80, // output only
};
// Op 759 buffer: u8 cookie MAC[6], u8 done, u8 (untouched), u32 cookie
// domain, u32 count, then entries of 36 bytes (a copy-out entry and 4 bytes
// left as they were).
constexpr uint32_t KR_FT_BATCH_HDR_SIZE = 16;
constexpr uint32_t KR_FT_BATCH_STRIDE = KR_BD_FT_ENTRY_BUF_SIZE;
constexpr size_t KR_FT_BATCH_COOKIE_MAC = 0;
constexpr size_t KR_FT_BATCH_DONE = 6;
constexpr size_t KR_FT_BATCH_COOKIE_BD = 8;
constexpr size_t KR_FT_BATCH_COUNT = 12;
static_assert(KR_FT_BATCH_COUNT + 4 == KR_FT_BATCH_HDR_SIZE);

// Op 573 record, 40 bytes: u32 domain, u32 slot, then the copy-out entry.
constexpr uint32_t KR_FT_SLOTWISE_REC_SIZE = 40;
// Op 598 record, 12 bytes: u64 total entries, u32 virtual-port entries.
constexpr uint32_t KR_FT_NUM_ENTRIES_REC_SIZE = 12;
constexpr size_t KR_FT_NUM_ENTRIES_TOTAL = 0;
constexpr size_t KR_FT_NUM_ENTRIES_VNIC = 8;
// Op 20 record, 5 bytes: u32 LTL, u8 kind.
constexpr uint32_t KR_FT_REMOVE_PORT_REC_SIZE = 5;
constexpr uint32_t KR_MAC_LEN = 6;

// ---- Secure MAC notifications (6, 14, 17) ---------------------------------------------------
// Notification 6, an aged secure entry, 16 bytes: u32 LTL, u32 the port's
// interface index, u16 VLAN (the entry's own, else its domain's), MAC.
constexpr uint32_t KR_MAC_AGED_NOTIF_SIZE = 16;
constexpr size_t KR_MAC_AGED_LTL = 0;
constexpr size_t KR_MAC_AGED_IF_INDEX = 4;
constexpr size_t KR_MAC_AGED_VLAN = 8;
constexpr size_t KR_MAC_AGED_MAC = 10;
// Notification 14, a learned secure MAC, and each entry of notification 17,
// 20 bytes: u32 LTL, u32 the port's interface index (a virtual port's local
// one), u32 port mode, u16 VLAN, MAC. Notification 17: u32 n (1 to 10), then
// n entries, always 204 bytes.
constexpr uint32_t KR_SMAC_LEARN_REC_SIZE = 20;
constexpr size_t KR_SMAC_LEARN_LTL = 0;
constexpr size_t KR_SMAC_LEARN_IF_INDEX = 4;
constexpr size_t KR_SMAC_LEARN_MODE = 8;
constexpr size_t KR_SMAC_LEARN_VLAN = 12;
constexpr size_t KR_SMAC_LEARN_MAC = 14;
constexpr uint32_t KR_SMAC_LEARN_BATCH_SIZE = 204;
constexpr uint32_t KR_SMAC_LEARN_BATCH_RECS = 10;
static_assert(4 + KR_SMAC_LEARN_BATCH_RECS * KR_SMAC_LEARN_REC_SIZE == KR_SMAC_LEARN_BATCH_SIZE);
static_assert(KR_SMAC_LEARN_MAC + 6 == KR_SMAC_LEARN_REC_SIZE && KR_MAC_AGED_MAC + 6 == KR_MAC_AGED_NOTIF_SIZE);

// ---- Port counters record (operation 45) ---------------------------------------------------
// kr_port_stats_t: 23 little-endian u64, in this order.
constexpr uint32_t KR_PORT_STATS_SIZE = 184;
constexpr uint32_t KR_PORT_STATS_FIELDS = 23;
constexpr size_t KR_PORT_STATS_RX_PACKETS_OFF = 0;
constexpr size_t KR_PORT_STATS_RX_BYTES_OFF = 32;
constexpr size_t KR_PORT_STATS_RX_DROPS_OFF = 64;
constexpr size_t KR_PORT_STATS_RX_BYTE_RATE_OFF = 72;
constexpr size_t KR_PORT_STATS_RX_PACKET_RATE_OFF = 80;
constexpr size_t KR_PORT_STATS_TX_PACKETS_OFF = 88;
constexpr size_t KR_PORT_STATS_TX_BYTES_OFF = 120;
constexpr size_t KR_PORT_STATS_TX_DROPS_OFF = 152;
constexpr size_t KR_PORT_STATS_TX_FLOOD_OFF = 160;
constexpr size_t KR_PORT_STATS_TX_BYTE_RATE_OFF = 168;
constexpr size_t KR_PORT_STATS_TX_PACKET_RATE_OFF = 176;
static_assert(KR_PORT_STATS_FIELDS * 8 == KR_PORT_STATS_SIZE);
static_assert(KR_PORT_STATS_TX_PACKET_RATE_OFF + 8 == KR_PORT_STATS_SIZE);

// ---- Port-channel sizes and records (operations 120, 121, 127, 128) ------------------------
constexpr uint32_t KR_PC_MAX_SUB_GROUPS = 32;
constexpr uint32_t KR_PC_MAX_MEMBERS = 8;
// kr_channel_members_t (operations 120, 121): u32 num_ports[32], u32
// mem_lltl[32][8], u32 num_pinned[32].
constexpr uint32_t KR_CHANNEL_MEMBERS_SIZE = 1280;
constexpr size_t KR_CHANNEL_MEMBERS_NUM_PORTS_OFF = 0x000;
constexpr size_t KR_CHANNEL_MEMBERS_MEM_LLTL_OFF = 0x080;
constexpr size_t KR_CHANNEL_MEMBERS_NUM_PINNED_OFF = 0x480;
static_assert(KR_CHANNEL_MEMBERS_NUM_PINNED_OFF + 4 * KR_PC_MAX_SUB_GROUPS == KR_CHANNEL_MEMBERS_SIZE);

constexpr uint32_t KR_PCE_INFO_SIZE = 1292;
constexpr size_t KR_PCE_INFO_PC_LTL_OFF = 0x000;
constexpr size_t KR_PCE_INFO_CHANNEL_OFF = 0x004;
constexpr size_t KR_PCE_INFO_NUM_PORTS_OFF = 0x008;
constexpr size_t KR_PCE_INFO_NUM_PINNED_OFF = 0x088;
constexpr size_t KR_PCE_INFO_MEM_LLTL_OFF = 0x108;
constexpr size_t KR_PCE_INFO_BCAST_SGID_OFF = 0x508;
static_assert(KR_PCE_INFO_BCAST_SGID_OFF + 4 == KR_PCE_INFO_SIZE);

constexpr uint32_t KR_PC_INFO_SIZE = 1804;
constexpr size_t KR_PC_INFO_PC_LTL_OFF = 0x000;
constexpr size_t KR_PC_INFO_CHANNEL_OFF = 0x004;
constexpr size_t KR_PC_INFO_BCAST_SGID_OFF = 0x008;
constexpr size_t KR_PC_INFO_NUM_PORTS_OFF = 0x00c;
constexpr size_t KR_PC_INFO_NUM_PINNED_OFF = 0x08c;
constexpr size_t KR_PC_INFO_NUM_VMOTION_OFF = 0x10c;
constexpr size_t KR_PC_INFO_NUM_L2LISP_OFF = 0x18c;
constexpr size_t KR_PC_INFO_NUM_L3VNS_OFF = 0x20c;
constexpr size_t KR_PC_INFO_NUM_SPECIAL_OFF = 0x28c;
constexpr size_t KR_PC_INFO_MEM_LLTL_OFF = 0x30c;
static_assert(KR_PC_INFO_MEM_LLTL_OFF + 4 * KR_PC_MAX_SUB_GROUPS * KR_PC_MAX_MEMBERS == KR_PC_INFO_SIZE);

// kr_pc_sgid_state_t: u32 sub-group id in, u32 state out (0 active, 1 inactive).
constexpr uint32_t KR_PC_SGID_STATE_SIZE = 8;

// ---- Per-VLAN forwarding state request (operation 74) --------------------------------------
// VLAN forwarding states. Operation 74 takes the 6-byte request record: +0
// u16 VLAN, +2 u8 state (1 forwarding, 0 not), +3 u8 spare, +4 u16 flags (4 a
// promiscuous trunk mapping).
constexpr uint32_t KR_PORT_CBL_STATE_SIZE = 6;
constexpr size_t KR_CBL_REC_VLAN_OFF = 0;
constexpr size_t KR_CBL_REC_STATE_OFF = 2;
constexpr size_t KR_CBL_REC_SPARE_OFF = 3;
constexpr size_t KR_CBL_REC_FLAGS_OFF = 4;
static_assert(KR_CBL_REC_FLAGS_OFF + 2 == KR_PORT_CBL_STATE_SIZE);

// ---- Port security records (operations 220, 222) -------------------------------------------
// Operation 220's record, 12 bytes: u8 kind (0 aging time, 1 aging type),
// u32 time at 4, u8 type at 8.
constexpr uint32_t KR_PSEC_AGING_REC_SIZE = 12;
constexpr size_t KR_PSEC_AGING_KIND_OFF = 0;
constexpr size_t KR_PSEC_AGING_TIME_OFF = 4;
constexpr size_t KR_PSEC_AGING_TYPE_OFF = 8;

// kr_port_sec_info_t, 84 bytes (operation 222).
constexpr uint32_t KR_PORT_SEC_INFO_SIZE = 84;
constexpr size_t KR_PSI_LTL_OFF = 0;
constexpr size_t KR_PSI_IF_INDEX_OFF = 4;
constexpr size_t KR_PSI_NATIVE_VLAN_OFF = 8;   // u16
constexpr size_t KR_PSI_DEV_NAME_OFF = 10;
constexpr uint32_t KR_PSI_DEV_NAME_SIZE = 64;
constexpr size_t KR_PSI_MAX_ADDR_OFF = 74;     // u16
constexpr size_t KR_PSI_AGING_TIME_OFF = 76;
constexpr size_t KR_PSI_FLAGS_OFF = 80;        // u8
static_assert(KR_PSI_DEV_NAME_OFF + KR_PSI_DEV_NAME_SIZE == KR_PSI_MAX_ADDR_OFF);
static_assert(KR_PSI_FLAGS_OFF + 4 == KR_PORT_SEC_INFO_SIZE);
// The flags byte at KR_PSI_FLAGS_OFF (the port entry's portsec_flags).
enum : uint8_t {
    KR_PSEC_ENABLED = 0x01,
    KR_PSEC_DSM = 0x02,          // no new secure addresses are learnt
    KR_PSEC_AGING_TYPE1 = 0x04,  // absolute aging
    KR_PSEC_AGING_TYPE2 = 0x08,  // aging by inactivity
    KR_PSEC_AGING_OFF = 0x10,    // aging time 0
    KR_PSEC_STICKY = 0x20,
};

// ---- Scheduler records (operations 272 to 277, 511 to 513, 588, 608) -----------------------
constexpr uint32_t KR_SCHED_CONTROL_REC_SIZE = 28;   // 272 out
constexpr uint32_t KR_SCHED_LOG_REC_SIZE = 6;        // 273 out
constexpr uint32_t KR_SCHED_STATS_REC_SIZE = 1024;   // 274 out
constexpr uint32_t KR_SCHED_STAGE_REC_SIZE = 104;    // 275 out
constexpr uint32_t KR_SCHED_VALUE_SIZE = 8;          // 276, 277 in: u64 value
constexpr uint32_t KR_SCHED_PORT_REC_SIZE = 252;     // 511-513 out
constexpr uint32_t KR_SCHED_CYCLES_REC_SIZE = 8;     // 588 out: u64
constexpr uint32_t KR_SCHED_IDS_REC_SIZE = 1;        // 608 out
constexpr uint32_t KR_SCHED_STATS_VERSION = 1;
// ---- Mirroring records (operations 99, 158 to 161, 168, 305, 448, 480) --------------------
constexpr uint32_t KR_SPAN_DATA_SIZE = 36;          // 99, 448: ssn_no, dst, ssn_type, erspan_id, ttl, ipp, dscp, mtu, hdr_ver
constexpr uint32_t KR_SPAN_FILTER_REC_SIZE = 520;   // 168: ssn_no, direction, 512-byte bitmap
constexpr uint32_t KR_SPAN_ALL_INFO_SIZE = 1564;    // 305: dp_ipAddr, then 6 words per session
constexpr uint32_t KR_SPAN_INFO_WORDS = 6;
constexpr uint32_t KR_SPAN_SRC_SIZE = 12;           // 160, 161: ssn_no, src_ltl, direction
constexpr uint32_t KR_SPAN_DST_SIZE = 24;           // 158, 159: ssn_no, -, dst_ip, dst_ltl, -, -
constexpr uint32_t KR_SPAN_DST_LIST_HDR = 8;        // 480: ssn_no, count, then count LTLs

// ---- Virtual-zone record (operation 338, 3,104 bytes in and out) ---------------------------
// +0 u16 zone id, +4 u32 inside port LTL, +8 u32 outside port LTL, +12 u8
// default action, +13 u8 enabled, +14 u8 member count (its low 8 bits), +16
// one u32 member LTL each, ascending.
constexpr uint32_t KR_VSIM_VZONE_REC_SIZE = 3104;
constexpr uint32_t KR_VZR_ZONE_ID = 0;
constexpr uint32_t KR_VZR_INSIDE = 4;
constexpr uint32_t KR_VZR_OUTSIDE = 8;
constexpr uint32_t KR_VZR_ACTION = 12;
constexpr uint32_t KR_VZR_ENABLED = 13;
constexpr uint32_t KR_VZR_COUNT = 14;
constexpr uint32_t KR_VZR_MEMBERS = 16;
constexpr uint32_t KR_VZR_MAX_MEMBERS = (KR_VSIM_VZONE_REC_SIZE - KR_VZR_MEMBERS) / 4;
static_assert(KR_VZR_MEMBERS + 4 * KR_VZR_MAX_MEMBERS == KR_VSIM_VZONE_REC_SIZE);

// ---- Beacon records (operations 521, 522) --------------------------------------------------
constexpr uint32_t KR_BEACON_HIST_SLOTS = 7;
// rix_mgr_beacon_cfg_t: u32 field mask (521: bit 0 enable, 1 interval, 2
// threshold, 3 action), u8 enable, u8 interval s, u8 threshold, u8 action.
constexpr uint32_t KR_BEACON_CFG_SIZE = 8;
// kr_beacon_state_t.
constexpr uint32_t KR_BEACON_STATE_SIZE = 6028;
constexpr uint32_t KR_BEACON_STATE_VLAN_OFF = 0;
constexpr uint32_t KR_BEACON_STATE_SPLIT_OFF = 4;
constexpr uint32_t KR_BEACON_STATE_INACTIVE_OFF = 8;
constexpr uint32_t KR_BEACON_STATE_MISS_OFF = 136;
constexpr uint32_t KR_BEACON_STATE_HIST_OFF = 4232;
constexpr uint32_t KR_BEACON_STATE_CONFIGURED_OFF = 6024;
static_assert(KR_BEACON_STATE_HIST_OFF + 8 * KR_PC_MAX_SUB_GROUPS * KR_BEACON_HIST_SLOTS == KR_BEACON_STATE_CONFIGURED_OFF);

// ---- Heap usage record (operations 610, 611) -----------------------------------------------
// The heap usage record of operations 610 and 611 (little-endian): u32 count
// of heap dump entries, u32 done, u64 instance (the collection's number), 25
// dump entries of 348 bytes, the heap's name (16 bytes), 4 bytes not used.
constexpr uint32_t KR_HEAP_USAGE_REC_SIZE = 8736;
constexpr uint32_t KR_HEAP_USAGE_COUNT_OFF = 0;
constexpr uint32_t KR_HEAP_USAGE_DONE_OFF = 4;
constexpr uint32_t KR_HEAP_USAGE_INSTANCE_OFF = 8;
constexpr uint32_t KR_HEAP_USAGE_ENTRIES_OFF = 16;
constexpr uint32_t KR_HEAP_USAGE_NAME_OFF = 8716;
constexpr uint32_t KR_HEAP_USAGE_NAME_SIZE = 16;
static_assert(KR_HEAP_USAGE_ENTRIES_OFF + KR_HEAP_DUMP_BATCH * KR_HEAP_DUMP_ENTRY_SIZE == KR_HEAP_USAGE_NAME_OFF);
static_assert(KR_HEAP_USAGE_NAME_OFF + KR_HEAP_USAGE_NAME_SIZE + 4 == KR_HEAP_USAGE_REC_SIZE);

// ---- System profile record (operation 301) -------------------------------------------------
// The system profile record of operation 301 (little-endian).
constexpr uint32_t KR_SYS_PROFILE_REC_SIZE = 600;
constexpr size_t KR_SPR_NAME_OFF = 0;
constexpr size_t KR_SPR_NAME_SIZE = 64;
constexpr size_t KR_SPR_ID_OFF = 64;
constexpr size_t KR_SPR_VLAN_OFF = 68;
constexpr size_t KR_SPR_DUPLEX_OFF = 72;
constexpr size_t KR_SPR_SPEED_OFF = 76;
constexpr size_t KR_SPR_MODE_OFF = 80;
constexpr size_t KR_SPR_MTU_OFF = 84;
constexpr size_t KR_SPR_LIST_OFF = 88;
constexpr size_t KR_SPR_LIST_SIZE = 512;
static_assert(KR_SPR_LIST_OFF + KR_SPR_LIST_SIZE == KR_SYS_PROFILE_REC_SIZE);

// ---- Load-balancing query (operation 678) ---------------------------------------------------
// kr_pc_rbh_fwd_t, 52 bytes, little-endian; bytes 0 to 31 the flow description.
constexpr uint32_t KR_PC_RBH_FWD_SIZE = 52;
constexpr uint32_t KR_PC_RBH_PARAMS_SIZE = 32;
constexpr size_t KR_RBH_VLAN_OFF = 0;        // u16
constexpr size_t KR_RBH_SRC_IP_OFF = 4;      // u32
constexpr size_t KR_RBH_DST_IP_OFF = 8;      // u32
constexpr size_t KR_RBH_SRC_PORT_OFF = 12;   // u16
constexpr size_t KR_RBH_DST_PORT_OFF = 14;   // u16
constexpr size_t KR_RBH_FLAGS_OFF = 16;      // u32
constexpr size_t KR_RBH_SRC_MAC_OFF = 20;
constexpr size_t KR_RBH_DST_MAC_OFF = 26;
constexpr size_t KR_RBH_SG_ID_OFF = 32;      // u32
constexpr size_t KR_RBH_PC_LTL_OFF = 36;     // u32
constexpr size_t KR_RBH_OUT_LTL_OFF = 40;    // u32, returned
constexpr size_t KR_RBH_OUT_MEM_INT_OFF = 44;   // u32, returned
constexpr size_t KR_RBH_RBH_OFF = 48;        // u32, returned
static_assert(KR_RBH_DST_MAC_OFF + 6 == KR_PC_RBH_PARAMS_SIZE);
static_assert(KR_RBH_RBH_OFF + 4 == KR_PC_RBH_FWD_SIZE);

// ---- VLAN-to-segment map request (operation 734) --------------------------------------------
// Operation 734 request, kr_vlan_vxlan_mapping_req_t: 216 + 8 x N bytes.
constexpr uint32_t KR_SEGMAP_REQ_HDR_SIZE = 216;
constexpr uint32_t KR_SEGMAP_REQ_ENTRY_SIZE = 8;
constexpr uint32_t KR_SEGMAP_REQ_MAX_PORTS = 50;
constexpr size_t KR_SEGMAP_REQ_ACTION_OFF = 0;    // u8, non-zero add
constexpr size_t KR_SEGMAP_REQ_NUM_ENTRIES_OFF = 8;
constexpr size_t KR_SEGMAP_REQ_NUM_PORTS_OFF = 12;
constexpr size_t KR_SEGMAP_REQ_PORTS_OFF = 16;    // 50 x u32
constexpr size_t KR_SEGMAP_REQ_ENTRIES_OFF = 216; // u32 swbd, u32 VLAN
static_assert(KR_SEGMAP_REQ_PORTS_OFF + 4 * KR_SEGMAP_REQ_MAX_PORTS == KR_SEGMAP_REQ_HDR_SIZE);

// ---- LISP overlay records (operations 438, 439, 460, 473, 508, 509) ---------------------------
// kr_lisp_cfg (operation 438, out): host order, addresses as numbers.
constexpr uint32_t KR_LISP_CFG_SIZE = 48;
constexpr size_t KR_LISP_CFG_IS_ON = 0;         // u8
constexpr size_t KR_LISP_CFG_ITR_ETR = 1;       // u8
constexpr size_t KR_LISP_CFG_GLEAN = 2;         // u8
constexpr size_t KR_LISP_CFG_INT_MAC = 3;
constexpr size_t KR_LISP_CFG_RLOC_MAC = 9;      // then 1 pad byte
constexpr size_t KR_LISP_CFG_RLOC_VLAN = 16;    // u16, then 2 pad bytes
constexpr size_t KR_LISP_CFG_RLOC_IP = 20;
constexpr size_t KR_LISP_CFG_RLOC_NETMASK = 24;
constexpr size_t KR_LISP_CFG_RLOC_DEFGW = 28;
constexpr size_t KR_LISP_CFG_RLOC_LTL = 32;
constexpr size_t KR_LISP_CFG_LINK_STATE = 36;   // 1 up, 2 down
constexpr size_t KR_LISP_CFG_ADMIN_STATE = 40;
constexpr size_t KR_LISP_CFG_PETR = 44;
static_assert(KR_LISP_CFG_PETR + 4 == KR_LISP_CFG_SIZE);
// kr_lisp_dpstats (operation 473, out): 36 u64 counters.
constexpr uint32_t KR_LISP_DPSTATS_SIZE = 288;
// kr_lisp_global_config_t (operation 440, in): u32 which (1 all, 2 ITR/ETR,
// 3 PETR, 4 gleaning), ITR/ETR flag, PETR address, gleaning flag.
constexpr uint32_t KR_LISP_GLOBAL_CFG_SIZE = 16;
// kr_lisp_port_ipv4_config_t (operation 439): u32 enabled, gateway, subnet
// mask, number of interfaces, then a u32 LTL per interface; its whole length
// is the operation's count.
constexpr uint32_t KR_LISP_PORT_CFG_HEAD = 16;
constexpr size_t KR_LISP_PORT_CFG_ENABLED = 0;
constexpr size_t KR_LISP_PORT_CFG_GATEWAY = 4;
constexpr size_t KR_LISP_PORT_CFG_MASK = 8;
constexpr size_t KR_LISP_PORT_CFG_COUNT = 12;
constexpr size_t KR_LISP_PORT_CFG_LTLS = 16;
// kr_lisp_mapcache_query_t (operation 460, in and back): the walk's cursor in,
// one mapping and the next cursor out.
constexpr uint32_t KR_LISP_MCQ_SIZE = 60;
constexpr size_t KR_LISP_MCQ_SELECT = 0;        // u32, 2
constexpr size_t KR_LISP_MCQ_CURSOR_VALID = 4;  // u32, 0 for the first call
constexpr size_t KR_LISP_MCQ_FLAGS = 8;         // u32, 3
constexpr size_t KR_LISP_MCQ_CURSOR_PREFIX = 12;
constexpr size_t KR_LISP_MCQ_CURSOR_LEN = 16;
constexpr size_t KR_LISP_MCQ_EXISTS = 20;       // bit 0: the map cache exists
constexpr size_t KR_LISP_MCQ_COUNT = 24;        // map-cache entries
constexpr size_t KR_LISP_MCQ_EID = 28;
constexpr size_t KR_LISP_MCQ_ADDRESS = 36;
constexpr size_t KR_LISP_MCQ_COUNTER_1 = 44;    // both reset by the read
constexpr size_t KR_LISP_MCQ_COUNTER_2 = 48;
constexpr size_t KR_LISP_MCQ_NEXT_PREFIX = 52;
constexpr size_t KR_LISP_MCQ_NEXT_LEN = 56;
static_assert(KR_LISP_MCQ_NEXT_LEN + 4 == KR_LISP_MCQ_SIZE);
// kr_lisp_rloc_pool_cfg_t (operations 508, 509): u16 operation, u16 VLAN,
// u32 address, netmask and gateway (byte-swapped from the supervisor's), u32
// LTL, the MAC, 2 bytes 0.
constexpr uint32_t KR_LISP_RLOC_SIZE = 28;
constexpr size_t KR_LISP_RLOC_OP = 0;
constexpr size_t KR_LISP_RLOC_VLAN = 2;
constexpr size_t KR_LISP_RLOC_ADDR = 4;
constexpr size_t KR_LISP_RLOC_NETMASK = 8;
constexpr size_t KR_LISP_RLOC_GATEWAY = 12;
constexpr size_t KR_LISP_RLOC_LTL = 16;
constexpr size_t KR_LISP_RLOC_MAC = 20;
static_assert(KR_LISP_RLOC_MAC + 8 == KR_LISP_RLOC_SIZE);
// The map-cache walk's end (operation 460's status).
constexpr int KR_LISP_MCQ_END = 4;
// Notification 15 (kr_lisp_notify_msg_t): five u32 head words, then five u32
// words per record.
constexpr uint32_t KR_LISP_NOTIFY_HEAD = 20;
constexpr uint32_t KR_LISP_NOTIFY_RECORD = 20;

// ---- Card record fields --------------------------------------------------------------------
constexpr uint32_t KR_CARD_STR_SIZE = 48;        // 47 characters and the NUL
constexpr uint32_t KR_CARD_VERSION_SIZE = 128;   // 127 characters and the NUL
constexpr uint32_t KR_CARD_SYSINFO_SIZE = 16;     // record of operation 286
constexpr uint32_t KR_CARD_IPV6_SIZE = 16;
constexpr uint32_t KR_CARD_MAC_SIZE = 6;

// ---- Packet log records (operations 261 to 267) --------------------------------------------
constexpr uint32_t KR_PKT_LOG_INFO_SIZE = 56;         // 261
constexpr uint32_t KR_PKT_ENTRY_REC_SIZE = 196;       // 262: the fixed part; frame data from offset 194
constexpr uint32_t KR_PKT_ENTRY_FRAME_OFFSET = 194;
constexpr uint32_t KR_PKT_CAPTURE_FIELDS_SIZE = 8;    // 265, 266: field, ltl, vlan, state (u16 each)
constexpr uint32_t KR_PKT_LOG_VALUE_SIZE = 8;         // 264, 267: one u64

// ---- iSCSI pinning request (operation 630) -------------------------------------------------
constexpr uint32_t KR_ISCSI_PIN_REQ_SIZE = 7;   // u32 uplink LTL, u8 source (3), 2 zero bytes

// ---- IP snooping and address tracking --------------------------------------------------------------
// Notifications of the IP database and of DHCP snooping.
constexpr uint32_t KR_DP_NOTIFY_DHCPS_BINDING = 9;    // 55 bytes: an export buffer of one binding, 13 zeros
constexpr uint32_t KR_DP_NOTIFY_DHCPS_SYSLOG = 11;    // 48 bytes: kr_dhcps_syslog_rec_t
constexpr uint32_t KR_DP_NOTIFY_IPDB = 16;            // 26 bytes: kr_ipdb_notify_t
constexpr uint32_t KR_DP_NOTIFY_DHCPS_CLEARED = 22;   // 4 bytes: operation 551's word
// Notification 18, the IP database's query for a port's addresses (12
// bytes): +0 u32 count (1), +4 u32 dvport, +8 u32 0.
constexpr uint32_t KR_DP_NOTIFY_IPDB_QUERY = 18;
constexpr uint32_t KR_IPDB_QUERY_SIZE = 12;
constexpr uint32_t KR_IPDBQ_COUNT = 0;
constexpr uint32_t KR_IPDBQ_DVPORT = 4;
static_assert(KR_IPDBQ_DVPORT + 8 == KR_IPDB_QUERY_SIZE);
// Operation 501's answer element (8 bytes): +0 u32 dvport, +4 u32 address.
constexpr uint32_t KR_IPDB_PORT_INFO_SIZE = 8;
constexpr uint32_t KR_IPDBP_DVPORT = 0;
constexpr uint32_t KR_IPDBP_IP = 4;
static_assert(KR_IPDBP_IP + 4 == KR_IPDB_PORT_INFO_SIZE);

// kr_ipdb_notify_t, an IP database change (notification 16): +0 u32 address
// (host-order value), +4 u32 LTL now (a delete: the LTL it was on), +8 u32
// old LTL (0 for add and delete), +12 u32 bridge domain, +16 u8 detach, +17
// u8 0, +18 u8 opcode (1 add, 2 delete, 3 change), +19 u8 learn reason (0
// default, 1 DHCP snooping), +20 MAC.
constexpr uint32_t KR_IPDB_NOTIFY_SIZE = 26;
constexpr uint32_t KR_IPDB_NTF_IP = 0;
constexpr uint32_t KR_IPDB_NTF_LTL = 4;
constexpr uint32_t KR_IPDB_NTF_OLD_LTL = 8;
constexpr uint32_t KR_IPDB_NTF_BD = 12;
constexpr uint32_t KR_IPDB_NTF_DETACH = 16;
constexpr uint32_t KR_IPDB_NTF_OPCODE = 18;
constexpr uint32_t KR_IPDB_NTF_REASON = 19;
constexpr uint32_t KR_IPDB_NTF_MAC = 20;
static_assert(KR_IPDB_NTF_MAC + 6 == KR_IPDB_NOTIFY_SIZE);

// kr_ipdb_record_t, operations 432 and 433: +0 u32 address, +4 u32 LTL, +8
// 2 bytes 0, +10 u8 keepalive count, +11 u8 learn reason (1: DHCP snooping,
// else device tracking), +12 u32 bridge domain, +16 MAC.
constexpr uint32_t KR_IPDB_RECORD_SIZE = 22;
constexpr uint32_t KR_IPDB_REC_IP = 0;
constexpr uint32_t KR_IPDB_REC_LTL = 4;
constexpr uint32_t KR_IPDB_REC_KA = 10;
constexpr uint32_t KR_IPDB_REC_REASON = 11;
constexpr uint32_t KR_IPDB_REC_BD = 12;
constexpr uint32_t KR_IPDB_REC_MAC = 16;
static_assert(KR_IPDB_REC_MAC + 6 == KR_IPDB_RECORD_SIZE);
// kr_ipdb_port_record_t, ten of them for operation 751 (the LTL in record
// 0's ltl): +0 u32 address, +4 u32 LTL (not written), +8 u32 bridge domain.
constexpr uint32_t KR_IPDB_PORT_RECORD_SIZE = 12;
constexpr uint32_t KR_IPDB_PORT_REC_IP = 0;
constexpr uint32_t KR_IPDB_PORT_REC_LTL = 4;
constexpr uint32_t KR_IPDB_PORT_REC_BD = 8;
constexpr uint32_t KR_IPDB_PORT_RECORDS = 10;
constexpr uint32_t KR_IPDB_PORT_TABLE_SIZE = KR_IPDB_PORT_RECORD_SIZE * KR_IPDB_PORT_RECORDS;
static_assert(KR_IPDB_PORT_REC_BD + 4 == KR_IPDB_PORT_RECORD_SIZE);

// kr_wqs_sxp_sgt_config_t, operation 709 (counted, 18 + 4 x count bytes): +0
// u16 message id, +2 u32 token (both the agent's only), +6 u16 tag, +8 u16
// old tag (the agent's only), +10 u32 action (0 set, 2 overwrite, other
// values delete), +14 u32 count, +18 u32 LTL x count.
constexpr uint32_t KR_WQS_SGT_CFG_HDR = 18;
constexpr uint32_t KR_WQS_CFG_MSG_ID = 0;
constexpr uint32_t KR_WQS_CFG_TOKEN = 2;
constexpr uint32_t KR_WQS_CFG_SGT = 6;
constexpr uint32_t KR_WQS_CFG_OLD_SGT = 8;
constexpr uint32_t KR_WQS_CFG_ACTION = 10;
constexpr uint32_t KR_WQS_CFG_COUNT = 14;
constexpr uint32_t KR_WQS_CFG_LTLS = 18;
static_assert(KR_WQS_CFG_COUNT + 4 == KR_WQS_SGT_CFG_HDR);
constexpr uint32_t KR_WQS_ACTION_SET = 0;
constexpr uint32_t KR_WQS_ACTION_OVERWRITE = 2;
// Operation 710's answer: the u16 tag.
constexpr uint32_t KR_WQS_SGT_SIZE = 2;
// kr_wqs_sxp_global_config_t, operations 712 and 713: +0 u8 SXP state (0
// enabled, other values disabled), +1 u8 device tracking (non-zero on).
constexpr uint32_t KR_WQS_GLOBAL_SIZE = 2;
constexpr uint32_t KR_WQS_GLOBAL_STATE = 0;
constexpr uint32_t KR_WQS_GLOBAL_TRACKING = 1;

// kr_dhcps_be_t, a DHCP binding (29 bytes, in the export buffer and in
// notification 9): +0 address (network byte order), +4 u16 VLAN, +6 MAC, +12
// u32 LTL (a virtual interface index in notification 9 and in a mode-0
// export), +16 u32 lease (0xFFFFFFFF infinite; an export gives the seconds
// left of a dynamic binding), +20 u32 learn time (uptime), +24 u8 type (1
// dynamic, 2 static), +25 u32 state (the table's 4 active or 5 unconfirmed;
// notification 9's operation 1 add, 2 remove, 3 update; 2 for aged).
constexpr uint32_t KR_DHCPS_BE_SIZE = 29;
constexpr uint32_t KR_DHCPS_BE_IP = 0;
constexpr uint32_t KR_DHCPS_BE_VLAN = 4;
constexpr uint32_t KR_DHCPS_BE_MAC = 6;
constexpr uint32_t KR_DHCPS_BE_LTL = 12;
constexpr uint32_t KR_DHCPS_BE_LEASE = 16;
constexpr uint32_t KR_DHCPS_BE_LEARN_TIME = 20;
constexpr uint32_t KR_DHCPS_BE_TYPE = 24;
constexpr uint32_t KR_DHCPS_BE_STATE = 25;
static_assert(KR_DHCPS_BE_STATE + 4 == KR_DHCPS_BE_SIZE);
// kr_dhcps_bt_export_t, operations 329 and 330 (counted, exactly 13 + 29 x
// num_entries bytes): +0 u32 num_entries (in: 1 to 2047; out: written), +4
// u32 start_index, +8 u32 remaining, +12 u8 mode (1 every binding with its
// LTL; 0 dynamic ones with the virtual interface index; other values
// dynamic ones with their LTLs), +13 the bindings.
constexpr uint32_t KR_DHCPS_EXPORT_HDR = 13;
constexpr uint32_t KR_DHCPS_EXP_NUM_ENTRIES = 0;
constexpr uint32_t KR_DHCPS_EXP_START_INDEX = 4;
constexpr uint32_t KR_DHCPS_EXP_REMAINING = 8;
constexpr uint32_t KR_DHCPS_EXP_MODE = 12;
constexpr uint32_t KR_DHCPS_EXPORT_MAX = 2047;
static_assert(KR_DHCPS_EXP_MODE + 1 == KR_DHCPS_EXPORT_HDR);
constexpr uint32_t KR_DHCPS_NOTIFY_SIZE = KR_DHCPS_EXPORT_HDR + KR_DHCPS_BE_SIZE + 13;
static_assert(KR_DHCPS_NOTIFY_SIZE == 55);
// kr_dhcps_syslog_rec_t (notification 11): +0 u32 type, +4 u32 severity, +8
// u32 count, +12 u32 virtual interface index, +16 address and +20 second
// address (a binding's lease, little-endian) as received, +24 MAC, +30 second
// MAC, +36 u8 ARP opcode, +40 u32 time, +44 u16 VLAN, +46 2 bytes 0.
constexpr uint32_t KR_DHCPS_SYSLOG_SIZE = 48;
constexpr uint32_t KR_DHCPS_SYS_TYPE = 0;
constexpr uint32_t KR_DHCPS_SYS_SEVERITY = 4;
constexpr uint32_t KR_DHCPS_SYS_COUNT = 8;
constexpr uint32_t KR_DHCPS_SYS_IF_INDEX = 12;
constexpr uint32_t KR_DHCPS_SYS_IP = 16;
constexpr uint32_t KR_DHCPS_SYS_IP2 = 20;
constexpr uint32_t KR_DHCPS_SYS_MAC = 24;
constexpr uint32_t KR_DHCPS_SYS_MAC2 = 30;
constexpr uint32_t KR_DHCPS_SYS_ARP_OPCODE = 36;
constexpr uint32_t KR_DHCPS_SYS_TIME = 40;
constexpr uint32_t KR_DHCPS_SYS_VLAN = 44;
static_assert(KR_DHCPS_SYS_VLAN + 4 == KR_DHCPS_SYSLOG_SIZE);
// Operation 551's record: the u32 handed on as notification 22.
constexpr uint32_t KR_DHCPS_CLEARED_SIZE = 4;

// ---- ACL engine: policy records, references, id information, instances ---------------------------------
// The policy-download response record kr_pdl_resp_t (16 bytes): +0 u32 code
// (1000 success), +4 u32 site (which check wrote it), +8 u32 flag (0
// recoverable, 0xFFFFFFFF not), +12 a word nobody reads. The data path
// writes the first three words only.
constexpr uint32_t KR_PDL_RESP_CODE = 0;
constexpr uint32_t KR_PDL_RESP_SITE = 4;
constexpr uint32_t KR_PDL_RESP_FLAG = 8;
constexpr uint32_t KR_PDL_RESP_SIZE = 16;
// The local ACL id of operations 247 and 248 (u32), and 248's answer byte (1:
// the release destroyed the list).
constexpr uint32_t KR_ACL_ID_REC_SIZE = 4;
constexpr uint32_t KR_ACL_ANSWER_SIZE = 1;
// Policy record of operations 86 and 88 (22 bytes, packed): +0 u32 local id,
// +4 u32 algorithm type, +8 u8 statistics enabled, +9 u32 number of rules,
// +13 u32 root node id, +17 u8 kind (0 IPv4, 2 MAC), +18 u32 not read. The
// data path reads the first 18 bytes.
constexpr uint32_t KR_ACL_PLCY_ID = 0;
constexpr uint32_t KR_ACL_PLCY_ALGO = 4;
constexpr uint32_t KR_ACL_PLCY_STATS = 8;
constexpr uint32_t KR_ACL_PLCY_NUMRULES = 9;
constexpr uint32_t KR_ACL_PLCY_ROOT = 13;
constexpr uint32_t KR_ACL_PLCY_KIND = 17;
constexpr uint32_t KR_ACL_PLCY_HDR_SIZE = 18;
constexpr uint32_t KR_ACL_PLCY_REC_SIZE = 22;
static_assert(KR_ACL_PLCY_KIND + 1 == KR_ACL_PLCY_HDR_SIZE && KR_ACL_PLCY_HDR_SIZE + 4 == KR_ACL_PLCY_REC_SIZE);
// Id-information record of operation 307, one per installed list (16 bytes):
// +0 u32 local id, +4 u32 ref_cnt, +8 u32 the classifier's orig_numrules (0
// without one), +12 u8 kind, +13 u8 1 when the list has a statistics entry,
// +14 u16 stat_id. The length of 307 counts bytes: 16 times the lists.
constexpr uint32_t KR_ACL_INFO_ID = 0;
constexpr uint32_t KR_ACL_INFO_REF_CNT = 4;
constexpr uint32_t KR_ACL_INFO_NUMRULES = 8;
constexpr uint32_t KR_ACL_INFO_KIND = 12;
constexpr uint32_t KR_ACL_INFO_STATS = 13;
constexpr uint32_t KR_ACL_INFO_STAT_ID = 14;
constexpr uint32_t KR_ACL_ID_INFO_SIZE = 16;
static_assert(KR_ACL_INFO_STAT_ID + 2 == KR_ACL_ID_INFO_SIZE);
// Port-ACL instance record of operations 89, 90 and 309 (13 bytes, packed):
// +0 u32 LTL, +4 u16 not read, +6 u8 direction (1 ingress, 2 egress), +7 u8
// not read, +8 u32 local id, +12 u8 operation 90's answer.
constexpr uint32_t KR_ACL_PINST_LTL = 0;
constexpr uint32_t KR_ACL_PINST_DIR = 6;
constexpr uint32_t KR_ACL_PINST_ACL_ID = 8;
constexpr uint32_t KR_ACL_PINST_ANSWER = 12;
constexpr uint32_t KR_ACL_PINST_REC_SIZE = 13;
static_assert(KR_ACL_PINST_ANSWER + 1 == KR_ACL_PINST_REC_SIZE);
// Open record of operation 85 (5 bytes, packed, in and out): +0 u32 session
// slot (written back), +4 u8 the instance table the session changes.
constexpr uint32_t KR_ACL_OPEN_SES_ID = 0;
constexpr uint32_t KR_ACL_OPEN_TBL = 4;
constexpr uint32_t KR_ACL_OPEN_REC_SIZE = 5;
static_assert(KR_ACL_OPEN_TBL + 1 == KR_ACL_OPEN_REC_SIZE);
// Operations 86 and 88 carry the policy record with its local id as the
// fixed part and the rest counted in bytes.
constexpr uint32_t KR_ACL_PLCY_FIXED_SIZE = 4;
static_assert(KR_ACL_PLCY_ID + 4 == KR_ACL_PLCY_FIXED_SIZE);
// Node request of operations 91 to 93: +0 u32 local id, +4 u32 node id (the
// fixed part), then counted: +8 u8 piece kind (1 trie header, 100 rules, 101
// node) and the piece's big-endian TLV array.
constexpr uint32_t KR_ACL_NODE_REQ_ID = 0;
constexpr uint32_t KR_ACL_NODE_REQ_NODE_ID = 4;
constexpr uint32_t KR_ACL_NODE_REQ_FIXED_SIZE = 8;
constexpr uint32_t KR_ACL_NODE_REQ_KIND = 8;
constexpr uint32_t KR_ACL_NODE_REQ_TLV = 9;
static_assert(KR_ACL_NODE_REQ_KIND == KR_ACL_NODE_REQ_FIXED_SIZE && KR_ACL_NODE_REQ_TLV == KR_ACL_NODE_REQ_KIND + 1);
// Operations 166 and 167 answer a u16.
constexpr uint32_t KR_ACL_HCUTS_ANSWER_SIZE = 2;
// Result record of verify, commit and abort (109 to 111) and of the
// installs and uninstalls inside commit: kr_pdl_resp_t above.
// VLAN-ACL instance record of operations 191 and 192 (11 bytes, packed): +0
// u32 not read, +4 u16 VLAN, +6 u8 not read, +7 u32 VLAN-ACL id.
constexpr uint32_t KR_ACL_VPINST_VLAN = 4;
constexpr uint32_t KR_ACL_VPINST_VACL_ID = 7;
constexpr uint32_t KR_ACL_VPINST_REC_SIZE = 11;
static_assert(KR_ACL_VPINST_VACL_ID + 4 == KR_ACL_VPINST_REC_SIZE);
// VLAN-ACL policy record of operations 181 and 183 (21 bytes, packed), the
// count word counting the whole buffer: +0 u32 VLAN-ACL id, +4 u32 not read,
// +8 u8 statistics enabled, +9 u32 number of entries n, +13 8 bytes that
// once named the entries by address and are not read. The n entries of 270
// bytes follow in the same buffer: +0 u32 local ACL id, +4 u8 entry type,
// the rest carried unread. The buffer is exactly 21 + 270 n bytes.
constexpr uint32_t KR_ACL_VACL_ID = 0;
constexpr uint32_t KR_ACL_VACL_STATS = 8;
constexpr uint32_t KR_ACL_VACL_NUM = 9;
constexpr uint32_t KR_ACL_VACL_ADDR = 13;
constexpr uint32_t KR_ACL_VACL_REC_SIZE = 21;
constexpr uint32_t KR_ACL_VACL_ENTRY_SIZE = 270;
constexpr uint32_t KR_ACL_VACL_ENTRY_ACL_ID = 0;
constexpr uint32_t KR_ACL_VACL_ENTRY_TYPE = 4;
static_assert(KR_ACL_VACL_ADDR + 8 == KR_ACL_VACL_REC_SIZE);
// Operation 370's buffer: u32 the caller's old table.
constexpr uint32_t KR_ACL_SWITCH_REC_SIZE = 4;
// Statistics request of operation 225: +0 u32 response size (the fixed part,
// written by a collect), then the counted request: +4 u32 n, +8 u8 type (1
// collect, 2 clear), +9 n u32 root node ids, unaligned.
constexpr uint32_t KR_ACL_STATS_REQ_RESP_SIZE = 0;
constexpr uint32_t KR_ACL_STATS_REQ_FIXED_SIZE = 4;
constexpr uint32_t KR_ACL_STATS_REQ_COUNT = 0;   // offsets within the counted request
constexpr uint32_t KR_ACL_STATS_REQ_TYPE = 4;
constexpr uint32_t KR_ACL_STATS_REQ_IDS = 5;
// Statistics response of operation 226, u32 words: header {entries, total
// bytes}; per mapped id an entry {root node id, blocks (1), entry bytes}
// followed by its block {list's root node id, counters c, block bytes = 12 +
// 12 c} and c counters {rule id, count high word (0), count low word}.
// Behind the last entry, 8 bytes of zeros per requested id beyond the first.
constexpr uint32_t KR_ACL_STATS_RESP_HDR_SIZE = 8;
constexpr uint32_t KR_ACL_STATS_ENTRY_HDR_SIZE = 12;
constexpr uint32_t KR_ACL_STATS_BLOCK_HDR_SIZE = 12;
constexpr uint32_t KR_ACL_STATS_COUNTER_SIZE = 12;

// ---- ACL-log flow table: operations 650 to 654, 666 to 669, 683 to 685 ------------------------------
// All little-endian. Flow key kr_aclflow_ctx_t (48 bytes), zero where its
// flow type uses nothing: layer-2 +0 source MAC, +6 destination MAC, +12 u16
// Ethertype; IPv4 +0 u32 source, +4 u32 destination (host order), +8 u16
// source port, +10 u16 destination port, +12 u16 protocol; IPv6 +0 and +16
// the addresses, +32, +34 the ports, +36 the protocol; then for every type
// +40 u16 LTL, +42 u8 direction (0 ingress, 1 egress), +43 u8 action (0
// permit, 1 deny), +44 u8 flow type (0 layer-2, 1 IPv4, 2 IPv6).
constexpr uint32_t KR_ACLFLOW_KEY_SMAC = 0;
constexpr uint32_t KR_ACLFLOW_KEY_DMAC = 6;
constexpr uint32_t KR_ACLFLOW_KEY_ETHERTYPE = 12;
constexpr uint32_t KR_ACLFLOW_KEY_SRCIP = 0;
constexpr uint32_t KR_ACLFLOW_KEY_DSTIP = 4;
constexpr uint32_t KR_ACLFLOW_KEY_SRCPORT = 8;
constexpr uint32_t KR_ACLFLOW_KEY_DSTPORT = 10;
constexpr uint32_t KR_ACLFLOW_KEY_PROTO = 12;
constexpr uint32_t KR_ACLFLOW_KEY_V6_DST = 16;
constexpr uint32_t KR_ACLFLOW_KEY_V6_SRCPORT = 32;
constexpr uint32_t KR_ACLFLOW_KEY_V6_DSTPORT = 34;
constexpr uint32_t KR_ACLFLOW_KEY_V6_PROTO = 36;
constexpr uint32_t KR_ACLFLOW_KEY_LTL = 40;
constexpr uint32_t KR_ACLFLOW_KEY_DIR = 42;
constexpr uint32_t KR_ACLFLOW_KEY_ACTION = 43;
constexpr uint32_t KR_ACLFLOW_KEY_TYPE = 44;
constexpr uint32_t KR_ACLFLOW_KEY_SIZE = 48;
// One flow of a reply (72 bytes): +0 key, +48 u64 packets, +56 u64 time
// (ms), +64 u32 interface index, +68 unused.
constexpr uint32_t KR_ACLFLOW_DATA_PACKETS = 48;
constexpr uint32_t KR_ACLFLOW_DATA_TIME = 56;
constexpr uint32_t KR_ACLFLOW_DATA_IF_INDEX = 64;
constexpr uint32_t KR_ACLFLOW_DATA_SIZE = 72;
// Cookie (52 bytes): +0 key, +48 u32 valid.
constexpr uint32_t KR_ACLFLOW_COOKIE_VALID = 48;
constexpr uint32_t KR_ACLFLOW_COOKIE_SIZE = 52;
// 650's counts (8 bytes): +0 u16 permit flows, +2 u16 deny flows, +4 u32 new flows.
constexpr uint32_t KR_ACLFLOW_STATS_ALLOW = 0;
constexpr uint32_t KR_ACLFLOW_STATS_DENY = 2;
constexpr uint32_t KR_ACLFLOW_STATS_NEW = 4;
constexpr uint32_t KR_ACLFLOW_STATS_SIZE = 8;
constexpr uint32_t KR_ACLFLOW_REPLY_MAX = 3000;   // flows of one reply at most
// 654: request u32 count; reply +0 u32 count, +4 u32 remaining, flows from +8.
constexpr uint32_t KR_ACLFLOW_NEW_REQ_SIZE = 4;
constexpr uint32_t KR_ACLFLOW_NEW_COUNT = 0;
constexpr uint32_t KR_ACLFLOW_NEW_REMAINING = 4;
constexpr uint32_t KR_ACLFLOW_NEW_FLOWS = 8;
constexpr uint32_t KR_ACLFLOW_RESP_NEW_SIZE = KR_ACLFLOW_NEW_FLOWS + KR_ACLFLOW_REPLY_MAX * KR_ACLFLOW_DATA_SIZE;
static_assert(KR_ACLFLOW_RESP_NEW_SIZE == 216008);
// 652 and 653 reply: +0 u32 count, +4 cookie, flows from +56.
constexpr uint32_t KR_ACLFLOW_UPD_COUNT = 0;
constexpr uint32_t KR_ACLFLOW_UPD_COOKIE = 4;
constexpr uint32_t KR_ACLFLOW_UPD_FLOWS = 56;
constexpr uint32_t KR_ACLFLOW_UPDMSG_SIZE = KR_ACLFLOW_UPD_FLOWS + KR_ACLFLOW_REPLY_MAX * KR_ACLFLOW_DATA_SIZE;
static_assert(KR_ACLFLOW_UPD_COOKIE + KR_ACLFLOW_COOKIE_SIZE == KR_ACLFLOW_UPD_FLOWS && KR_ACLFLOW_UPDMSG_SIZE == 216056);
// 652 request (60 bytes): +0 u32 action filter (0 permit, 1 deny, 2 both),
// +4 u32 count, +8 cookie. 653 request (56 bytes): +0 u32 count, +4 cookie.
constexpr uint32_t KR_ACLFLOW_DETAIL_FILTER = 0;
constexpr uint32_t KR_ACLFLOW_DETAIL_COUNT = 4;
constexpr uint32_t KR_ACLFLOW_DETAIL_COOKIE = 8;
constexpr uint32_t KR_ACLFLOW_DETAIL_REQ_SIZE = 60;
constexpr uint32_t KR_ACLFLOW_PROBE_COUNT = 0;
constexpr uint32_t KR_ACLFLOW_PROBE_COOKIE = 4;
constexpr uint32_t KR_ACLFLOW_PROBE_REQ_SIZE = 56;
// The agent's ACL-logging configuration (104 bytes, 666 and 667), kept whole;
// the data path reads +0 u8 disable, +2 u16 deny limit, +4 u16 permit limit.
constexpr uint32_t KR_ACLLOG_CFG_DISABLE = 0;
constexpr uint32_t KR_ACLLOG_CFG_MAX_DENY = 2;
constexpr uint32_t KR_ACLLOG_CFG_MAX_ALLOW = 4;
constexpr uint32_t KR_ACLLOG_CONFIG_SIZE = 104;
// Debug counters of 668 (208 bytes): 24 u64, then 8 u16 of the chain-length
// histogram at +192. The agent's own counters (683 to 685): 128 bytes.
constexpr uint32_t KR_ACLFLOW_DBG_COUNTERS = 24;
constexpr uint32_t KR_ACLFLOW_DBG_HIST = 192;
constexpr uint32_t KR_ACLFLOW_DBG_HIST_SLOTS = 8;
constexpr uint32_t KR_ACLFLOW_DBGSTATS_SIZE = 208;
static_assert(KR_ACLFLOW_DBG_COUNTERS * 8 == KR_ACLFLOW_DBG_HIST && KR_ACLFLOW_DBG_HIST + 16 == KR_ACLFLOW_DBGSTATS_SIZE);
constexpr uint32_t KR_ACLLOG_DBGSTATS_SIZE = 128;
// Helper notification (272 bytes) on the agent's layer-2 device: +0 u16
// helper (1 the ACL-log thread), +2 u16 payload length 80, +14 u16 magic
// 0x2011, +16 the payload (+16 u8 opcode: 0 new flows, 1 table full, 2 clear
// the ACL-log debug statistics; for 1 +24 u16 permit and +26 u16 deny flows);
// every other byte zero.
constexpr uint32_t KR_HELPER_NTFY_HELPER = 0;
constexpr uint32_t KR_HELPER_NTFY_LEN = 2;
constexpr uint32_t KR_HELPER_NTFY_MAGIC = 14;
constexpr uint32_t KR_HELPER_NTFY_PAYLOAD = 16;
constexpr uint32_t KR_HELPER_NTFY_PAYLOAD_SIZE = 80;
constexpr uint32_t KR_HELPER_NTFY_SIZE = 272;
constexpr uint16_t KR_HELPER_NTFY_MAGIC_VALUE = 0x2011;
constexpr uint16_t KR_HELPER_ACLLOG = 1;
static_assert(KR_HELPER_NTFY_PAYLOAD + KR_HELPER_NTFY_PAYLOAD_SIZE + 176 == KR_HELPER_NTFY_SIZE);

// ---- QoS download: operations 200 to 208, 230, 231, 242, 243, 249, 259, 288, 303, 372 to 374 --------
// The records the QoS agent stages and reads back, byte images stored as
// received; the result record of operations 202, 205, 207 and 231 and its codes.
constexpr uint32_t KR_QOS_MAX_POLICIES = 384;        // policy ids 0..383
constexpr uint32_t KR_QOS_MAX_NODES_PER_LC = 3072;   // node ids 0..3071, class maps and policers
constexpr uint32_t KR_QOS_MAX_TABLES = 4;
constexpr uint32_t KR_QOS_SESSIONS = 3;
constexpr uint32_t KR_QOS_TMAPS = 15;
constexpr uint32_t KR_QOS_NO_TABLE = 255;            // op 374: switch to no table

// Policy: u32 class count, then one 88-byte action group per class.
constexpr uint32_t KR_QOS_POLICY_HDR = 4;
constexpr uint32_t KR_QOS_AG_SIZE = 88;
constexpr uint32_t KR_QOS_AG_CLASSMAP = 0;    // u64, the low 32 bits name the class map
constexpr uint32_t KR_QOS_AG_POLICER = 8;     // u64, below 3072 names the policer
constexpr uint32_t KR_QOS_AG_THIRD = 16;      // u64, stored only
constexpr uint32_t KR_QOS_AG_NUM_SET = 24;    // u32, set actions in use (0..2)
constexpr uint32_t KR_QOS_AG_SET = 32;        // two set actions
constexpr uint32_t KR_QOS_AG_MAX_SET = 2;
// Set action: u32 type, 24-byte value.
constexpr uint32_t KR_QOS_SA_SIZE = 28;
constexpr uint32_t KR_QOS_SA_TYPE = 0;
constexpr uint32_t KR_QOS_SA_VALUE = 4;
constexpr uint32_t KR_QOS_SA_BW = KR_QOS_SA_VALUE + 5;       // u64 bandwidth, percent of the link
constexpr uint32_t KR_QOS_SA_QLIMIT = KR_QOS_SA_VALUE + 8;   // u64 queue limit
enum : uint32_t {
    KR_QOS_SET_DSCP = 0,
    KR_QOS_SET_DISCARD_CLASS = 1,
    KR_QOS_SET_COS = 2,
    KR_QOS_SET_PREC = 3,
    KR_QOS_SET_QOS_GROUP = 4,
    KR_QOS_SET_BW = 5,
    KR_QOS_SET_QLIMIT = 6,
};
static_assert(KR_QOS_AG_SET + KR_QOS_AG_MAX_SET * KR_QOS_SA_SIZE == KR_QOS_AG_SIZE);

// Policy node: u8 type, 3 pad bytes, the body from byte 4.
constexpr uint32_t KR_QOS_NODE_TYPE = 0;
constexpr uint32_t KR_QOS_NODE_BODY = 4;
enum : uint8_t {
    KR_QOS_NODE_CLASSMAP = 0,
    KR_QOS_NODE_POLICER = 1,
    KR_QOS_NODE_POLICY = 2,
};
// Class map body: u8 op, one unused byte, u8 filter count, the filters.
constexpr uint32_t KR_QOS_CM_OP = 0;
constexpr uint32_t KR_QOS_CM_COUNT = 2;
constexpr uint32_t KR_QOS_CM_FILTERS = 3;
constexpr uint32_t KR_QOS_CM_NODE_HDR = KR_QOS_NODE_BODY + KR_QOS_CM_FILTERS;   // 7
enum : uint8_t {
    KR_QOS_OP_DEFAULT = 0,
    KR_QOS_OP_OR = 1,
    KR_QOS_OP_AND = 2,
};
// Filter: u32 id, u8 negate, u8 match type, 20-byte match value; types 8
// and 9 carry a u32 range count at byte 6 and 8-byte ranges from byte 10, and
// occupy 26 + 8 x count bytes.
constexpr uint32_t KR_QOS_FILTER_SIZE = 26;
constexpr uint32_t KR_QOS_FLT_ID = 0;
constexpr uint32_t KR_QOS_FLT_NEGATE = 4;
constexpr uint32_t KR_QOS_FLT_TYPE = 5;
constexpr uint32_t KR_QOS_FLT_VALUE = 6;
constexpr uint32_t KR_QOS_FLT_NRANGES = 6;
constexpr uint32_t KR_QOS_FLT_RANGES = 10;
constexpr uint32_t KR_QOS_RANGE_SIZE = 8;
enum : uint8_t {
    KR_QOS_MATCH_ANY = 0,
    KR_QOS_MATCH_ACL = 1,
    KR_QOS_MATCH_COS = 2,
    KR_QOS_MATCH_DSCP = 3,
    KR_QOS_MATCH_PREC = 4,
    KR_QOS_MATCH_DISCARD = 5,
    KR_QOS_MATCH_QOS_GROUP = 6,
    KR_QOS_MATCH_CLASSMAP = 7,
    KR_QOS_MATCH_PKTLEN = 8,
    KR_QOS_MATCH_RTP = 9,
    KR_QOS_MATCH_QUEUE = 10,
    KR_QOS_MATCH_PROTOCOL = 11,
};
// Policer body (from node byte 4): committed and peak rate, committed and
// peak burst (u64 each), rate and burst unit (u32), action flags, the conform
// set action at body byte 44. The node is 76 bytes.
constexpr uint32_t KR_QOS_PLC_CIR = 0;
constexpr uint32_t KR_QOS_PLC_PIR = 8;
constexpr uint32_t KR_QOS_PLC_BC = 16;
constexpr uint32_t KR_QOS_PLC_BE = 24;
constexpr uint32_t KR_QOS_PLC_RATE_UNIT = 32;
constexpr uint32_t KR_QOS_PLC_BURST_UNIT = 36;
constexpr uint32_t KR_QOS_PLC_FLAGS = 40;
constexpr uint32_t KR_QOS_PLC_CONFORM = 44;
constexpr uint32_t KR_QOS_POLICER_NODE_SIZE = 76;
static_assert(KR_QOS_NODE_BODY + KR_QOS_PLC_CONFORM + KR_QOS_SA_SIZE == KR_QOS_POLICER_NODE_SIZE);
enum : uint8_t {
    KR_QOS_PLC_MARKDOWN = 0x01,
    KR_QOS_PLC_DROP = 0x02,           // exceed and violate
    KR_QOS_PLC_CONFORM_DROP = 0x04,
    KR_QOS_PLC_CONFORM_SET = 0x08,
    KR_QOS_PLC_UNUSABLE = 0x10,       // refused in an instance
};
// Table map (op 243, 72 bytes): the new DSCP of each DSCP, then two u32
// words stored as received.
constexpr uint32_t KR_QOS_TMAP_SIZE = 72;
constexpr uint32_t KR_QOS_TMAP_MARKDOWN_EXCEED = 13;
constexpr uint32_t KR_QOS_TMAP_MARKDOWN_VIOLATE = 14;

// ---- QoS statistics and uplink queues: operations 239, 240, 260, 462 to 464, 506, 507, 707 ---------
// Instance descriptor (19 bytes): u64 policy id, u32 instance id, u8 use,
// u8 non_port, u8 flags (bit 0: no per-class statistics), u32 LTL.
constexpr uint32_t KR_QOS_PINST_SIZE = 19;
constexpr uint32_t KR_QOS_PI_POLICY = 0;
constexpr uint32_t KR_QOS_PI_ID = 8;
constexpr uint32_t KR_QOS_PI_USE = 12;
constexpr uint32_t KR_QOS_PI_NON_PORT = 13;
constexpr uint32_t KR_QOS_PI_FLAGS = 14;
constexpr uint32_t KR_QOS_PI_LTL = 15;
constexpr uint8_t KR_QOS_PI_NO_STATS = 0x01;
enum : uint8_t {
    KR_QOS_USE_INGRESS = 1,
    KR_QOS_USE_EGRESS = 2,
    KR_QOS_USE_INGRESS_Q = 4,
    KR_QOS_USE_EGRESS_Q = 5,
};
// Add-instance record (59 bytes): u32 instance id, u32 port-channel member
// count, 8 u32 member LTLs, the descriptor.
constexpr uint32_t KR_QOS_INST_REQ_SIZE = 59;
constexpr uint32_t KR_QOS_IR_ID = 0;
constexpr uint32_t KR_QOS_IR_NMEMBERS = 4;
constexpr uint32_t KR_QOS_IR_MEMBERS = 8;
constexpr uint32_t KR_QOS_IR_PINST = 40;
static_assert(KR_QOS_IR_PINST + KR_QOS_PINST_SIZE == KR_QOS_INST_REQ_SIZE);

// Statistics of one policy instance, named by its 19-byte descriptor at the
// head of the buffer. Op 239's answer: u32 classes, u32 match-any filters.
constexpr uint32_t KR_QOS_STATS_PREP_SIZE = 8;
constexpr uint32_t KR_QOS_PREP_CLASSES = 0;
constexpr uint32_t KR_QOS_PREP_FILTERS = 4;
// Op 240: one 160-byte class entry per class after the descriptor. Bytes 60
// to 159 are written only for a policed class; 140 to 143 never.
constexpr uint32_t KR_QOS_CS_SIZE = 160;
constexpr uint32_t KR_QOS_CS_CLASSMAP = 0;
constexpr uint32_t KR_QOS_CS_NFILTERS = 4;
constexpr uint32_t KR_QOS_CS_BYTES = 8;
constexpr uint32_t KR_QOS_CS_PKTS = 16;
constexpr uint32_t KR_QOS_CS_DROP_BYTES = 24;
constexpr uint32_t KR_QOS_CS_DROP_PKTS = 32;
constexpr uint32_t KR_QOS_CS_RATE_IN = 40;
constexpr uint32_t KR_QOS_CS_RATE_OUT = 48;
constexpr uint32_t KR_QOS_CS_POLICER = 56;    // all ones: no policer
constexpr uint32_t KR_QOS_CS_FILL1 = 60;
constexpr uint32_t KR_QOS_CS_FILL2 = 68;
constexpr uint32_t KR_QOS_CS_MAX1 = 76;
constexpr uint32_t KR_QOS_CS_MAX2 = 84;
constexpr uint32_t KR_QOS_CS_TOKENS1 = 92;
constexpr uint32_t KR_QOS_CS_TOKENS2 = 100;
constexpr uint32_t KR_QOS_CS_CONFORM_BYTES = 108;
constexpr uint32_t KR_QOS_CS_CONFORM_PKTS = 116;
constexpr uint32_t KR_QOS_CS_EXCEED_BYTES = 124;
constexpr uint32_t KR_QOS_CS_EXCEED_PKTS = 132;
constexpr uint32_t KR_QOS_CS_VIOLATE_BYTES = 144;
constexpr uint32_t KR_QOS_CS_VIOLATE_PKTS = 152;
static_assert(KR_QOS_CS_VIOLATE_PKTS + 8 == KR_QOS_CS_SIZE);
// Op 260: 20-byte entries after the descriptor, u32 filter id, u64 bytes, u64 packets.
constexpr uint32_t KR_QOS_MA_SIZE = 20;
constexpr uint32_t KR_QOS_MA_ID = 0;
constexpr uint32_t KR_QOS_MA_BYTES = 4;
constexpr uint32_t KR_QOS_MA_PKTS = 12;
// The statistics mode (the argument of ops 240 and 260).
constexpr uint32_t KR_QOS_STATS_MODE_DROPS = 3;   // op 260: queue drops of queuing classes
constexpr uint32_t KR_QOS_STATS_MODE_CLEAR = 4;   // clear what was read
constexpr uint32_t KR_QOS_STATS_MODE_OWN = 5;     // op 240: the instance's own counters for queuing classes

// Op 464 (in and out, 56 bytes): u32 class id, 4 bytes not read, then the
// counters since the last clear.
constexpr uint32_t KR_QOS_QSTATS_SIZE = 56;
constexpr uint32_t KR_QOS_QS_CLASS = 0;
constexpr uint32_t KR_QOS_QS_PKTS_IN = 8;
constexpr uint32_t KR_QOS_QS_PKTS_OUT = 16;
constexpr uint32_t KR_QOS_QS_BYTES_IN = 24;
constexpr uint32_t KR_QOS_QS_BYTES_OUT = 32;
constexpr uint32_t KR_QOS_QS_PKTS_DROP = 40;
constexpr uint32_t KR_QOS_QS_BYTES_DROP = 48;
// Op 506 (in and out, 33 bytes): u32 class id, 4 bytes not read, six u32
// rates per second, a byte the data path sets to 3.
constexpr uint32_t KR_QOS_QRATE_SIZE = 33;
constexpr uint32_t KR_QOS_QR_CLASS = 0;
constexpr uint32_t KR_QOS_QR_PKTS_IN = 8;
constexpr uint32_t KR_QOS_QR_PKTS_OUT = 12;
constexpr uint32_t KR_QOS_QR_BYTES_IN = 16;
constexpr uint32_t KR_QOS_QR_BYTES_OUT = 20;
constexpr uint32_t KR_QOS_QR_PKTS_DROP = 24;
constexpr uint32_t KR_QOS_QR_BYTES_DROP = 28;
constexpr uint32_t KR_QOS_QR_MARK = 32;
// Op 707: u32 class id. Ops 568 and 569: the add-instance record, u32 port-channel LTL.
constexpr uint32_t KR_QOS_QCLEAR_SIZE = 4;
constexpr uint32_t KR_QOS_PC_MEMBER_DEL_SIZE = 4;
// Op 462's request (16 bytes, the class id at 12 as op 461's): u32 bw, queue depth, LTL.
constexpr uint32_t KR_QOS_TQ_BW = 0;
constexpr uint32_t KR_QOS_TQ_DEPTH = 4;
constexpr uint32_t KR_QOS_TQ_LTL = 8;
// Notification 21, dynamic fair queuing switched: u32 in host order, 4 zero bytes.
constexpr uint32_t KR_DP_NOTIFY_QOS_DQ = 21;
constexpr uint32_t KR_QOS_DQ_NOTIFY_SIZE = 8;
constexpr uint32_t KR_QOS_DQ_ON = 10;
constexpr uint32_t KR_QOS_DQ_OFF = 20;

// ---- Flow monitoring: the serialised flow records, the cache entry, the statistics block ----------
// The agent hands a monitor's flow definition and build to the data path as
// flat records inside the payload of operation 188: each begins with a u32
// tag, fields follow each other without padding, and a record that holds
// others holds them directly after its own fixed part.
constexpr uint32_t KR_NF_SER_TAG_FIELD = 1;
constexpr uint32_t KR_NF_SER_TAG_FIELD_LIST = 2;
constexpr uint32_t KR_NF_SER_TAG_FLOW_DEF = 7;
constexpr uint32_t KR_NF_SER_TAG_PROGRAM = 9;
constexpr uint32_t KR_NF_SER_TAG_BUILD = 10;
// Field (tag 1): +0 tag, +4 field id (1 to 176), +8 kind (1 key, 2 non-key,
// 3 internal), +12 size, +16 offset in the flow record, +20 param.
constexpr uint32_t KR_NF_SER_FIELD_TAG = 0;
constexpr uint32_t KR_NF_SER_FIELD_ID = 4;
constexpr uint32_t KR_NF_SER_FIELD_KIND = 8;
constexpr uint32_t KR_NF_SER_FIELD_SIZE_OF = 12;
constexpr uint32_t KR_NF_SER_FIELD_OFFSET = 16;
constexpr uint32_t KR_NF_SER_FIELD_PARAM = 20;
constexpr uint32_t KR_NF_SER_FIELD_SIZE = 24;
static_assert(KR_NF_SER_FIELD_PARAM + 4 == KR_NF_SER_FIELD_SIZE);
// Field list (tag 2), 22 bytes and n field records: +0 tag, +4 list id, +8
// u16 list flags, +10 list element count, +14 list maximum (0 none), +18 n,
// +22 the n fields in list order.
constexpr uint32_t KR_NF_SER_FL_TAG = 0;
constexpr uint32_t KR_NF_SER_FL_ID = 4;
constexpr uint32_t KR_NF_SER_FL_FLAGS = 8;
constexpr uint32_t KR_NF_SER_FL_ELEMENTS = 10;
constexpr uint32_t KR_NF_SER_FL_MAX = 14;
constexpr uint32_t KR_NF_SER_FL_COUNT = 18;
constexpr uint32_t KR_NF_SER_FL_HDR_SIZE = 22;
static_assert(KR_NF_SER_FL_COUNT + 4 == KR_NF_SER_FL_HDR_SIZE);
// Flow definition (tag 7), 40 bytes and the field list: +0 tag, +4 key
// offset, +8 key fields, +12 non-key fields, +16 internal fields, +20 key
// size, +24 non-key size, +28 internal size, +32 record size, +36 table
// width, +40 the field list (tag 2).
constexpr uint32_t KR_NF_SER_FD_TAG = 0;
constexpr uint32_t KR_NF_SER_FD_WORDS = 4;   // the nine words, in this order
constexpr uint32_t KR_NF_SER_FD_WORD_COUNT = 9;
constexpr uint32_t KR_NF_SER_FD_FIELD_LIST = 40;
static_assert(KR_NF_SER_FD_WORDS + 4 * KR_NF_SER_FD_WORD_COUNT == KR_NF_SER_FD_FIELD_LIST);
// Build program (tag 9), 8 bytes and the code: +0 tag, +4 code size in bytes,
// +8 the code, consecutive 16-byte commands {opcode, offset, size, param}.
constexpr uint32_t KR_NF_SER_PROG_TAG = 0;
constexpr uint32_t KR_NF_SER_PROG_CODE_SIZE = 4;
constexpr uint32_t KR_NF_SER_PROG_CODE = 8;
// Build (tag 10), 8 bytes and twelve programs: +0 tag, +4 total length of
// the record, +8 the programs back to back: input layer 2 FIRST and LAST,
// MPLS FIRST and LAST, layer 3 FIRST and LAST, then the same six for output.
constexpr uint32_t KR_NF_SER_BUILD_TAG = 0;
constexpr uint32_t KR_NF_SER_BUILD_LEN = 4;
constexpr uint32_t KR_NF_SER_BUILD_PROGRAMS = 8;
constexpr uint32_t KR_NF_SER_BUILD_PROGRAM_COUNT = 12;

// A flow cache entry as records carry it (the aged-record buffer of operation
// 195, notification 5, operation 196): a 28-byte header of the data path's
// own, its three links as 8-byte pointers, then the flow key and the rest of
// the record at the offsets of the monitor's flow definition, counted from the
// entry's first byte. +0 hash link, +8 back link, +16 in-use list link, +24
// u8 user holds, +25 u8 walker holds, +26 u16 flags (bit 0 in a hash), +28
// the key.
constexpr uint32_t KR_NF_ENTRY_LINK = 0;
constexpr uint32_t KR_NF_ENTRY_BACK_LINK = 8;
constexpr uint32_t KR_NF_ENTRY_LIST_LINK = 16;
constexpr uint32_t KR_NF_ENTRY_USER_HOLDS = 24;
constexpr uint32_t KR_NF_ENTRY_WALKER_HOLDS = 25;
constexpr uint32_t KR_NF_ENTRY_FLAGS = 26;
constexpr uint32_t KR_NF_ENTRY_KEY = 28;

// The aged-record buffer (operation 195, 16384 bytes; notification 5), host
// order: +0 table id (the agent's), +4 section count, +8 the sections back to
// back, each +0 monitor id, +4 record count, +8 record size, +12 the records,
// whole cache entries.
constexpr uint32_t KR_NF_AGED_CACHE_SIZE = 16384;
constexpr uint32_t KR_NF_AGED_TABLE_ID = 0;
constexpr uint32_t KR_NF_AGED_SECTIONS = 4;
constexpr uint32_t KR_NF_AGED_FIRST = 8;
constexpr uint32_t KR_NF_SECT_MONITOR_ID = 0;
constexpr uint32_t KR_NF_SECT_COUNT = 4;
constexpr uint32_t KR_NF_SECT_SIZE = 8;
constexpr uint32_t KR_NF_SECT_HDR_SIZE = 12;
// Notification 7: +0 monitor id, +4 table id.
constexpr uint32_t KR_NF_MON_DELETED_SIZE = 8;
// Operation 228 (12 bytes): +0 processor, +4 monitor id in, active flows out,
// +8 free flows. Operation 197 (144 bytes): the monitor id in at +0; out the
// cache's statistics. Operation 196: a 24-byte header (+4 start index, +8
// processor, +12 end of list, +16 maximum in and entries out, +20 entry
// size), the monitor id in at +24, the entries out from +24; its count word
// is the buffer's length in bytes.
constexpr uint32_t KR_NF_CPU_STATS_SIZE = 12;
constexpr uint32_t KR_NF_CACHE_STATS_SIZE = 144;
constexpr uint32_t KR_NF_SHOW_CACHE_HDR = 24;
// The entries' spacing in a flow cache, and so in operation 196's pages and
// its entry size: the definition's record size up to a multiple of 8
// (entries hold pointers).
constexpr uint32_t KR_NF_ENTRY_ALIGN = 8;
constexpr uint64_t kr_nf_entry_spacing(uint64_t record_size)
{
    return (record_size + KR_NF_ENTRY_ALIGN - 1) / KR_NF_ENTRY_ALIGN * KR_NF_ENTRY_ALIGN;
}
static_assert(kr_nf_entry_spacing(77) == 80 && kr_nf_entry_spacing(80) == 80);
// Operation 291 (100 bytes), 292 (148 bytes), 376 (4 bytes).
constexpr uint32_t KR_NF_MONITOR_REPLY_SIZE = 100;
constexpr uint32_t KR_NF_INTERFACE_REPLY_SIZE = 148;
constexpr uint32_t KR_NF_FIRST_MONITOR = 65535;

// The flow-monitoring statistics block (operation 293), 780 bytes: a u32,
// then 97 u64 counters, counter i at 4 + 8 i.
constexpr uint32_t KR_NF_STATS_SIZE = 780;
constexpr uint32_t KR_NF_STATS_COUNTERS = 97;
constexpr uint32_t kr_nf_stats_counter_off(uint32_t i) { return 4 + 8 * i; }
static_assert(kr_nf_stats_counter_off(KR_NF_STATS_COUNTERS) == KR_NF_STATS_SIZE);
// The counters the flow caches keep: "No Free Entry", "Being Deleted",
// "Emergency Age Failure".
constexpr uint32_t KR_NF_STAT_NO_FREE_ENTRY = 92;
constexpr uint32_t KR_NF_STAT_BEING_DELETED = 93;
constexpr uint32_t KR_NF_STAT_EMERGENCY_AGE_FAILURE = 94;
static_assert(kr_nf_stats_counter_off(KR_NF_STAT_NO_FREE_ENTRY) == 740);
static_assert(kr_nf_stats_counter_off(KR_NF_STAT_BEING_DELETED) == 748);
static_assert(kr_nf_stats_counter_off(KR_NF_STAT_EMERGENCY_AGE_FAILURE) == 756);

// ---- Service insertion: operations 454, 456 to 459, 552, 564, 575, 606, 697 to 699, 702 ----------
// Operation 454 (8 bytes in and out): the operation is the call's argument;
// index or value in the first u32, the index of operation 2 in the second.
constexpr uint32_t KR_VNS_SET_REC_SIZE = 8;
enum : uint32_t {
    KR_VNS_SET_ENABLE = 0,
    KR_VNS_SET_DISABLE = 1,
    KR_VNS_SET_VALUE = 2,
    KR_VNS_SET_GLOBAL_VALUE = 3,
    KR_VNS_SET_VSNBD_ADD = 4,
    KR_VNS_SET_VSNBD_DEL = 5,
    KR_VNS_SET_CLEAR_STATS = 9,
    KR_VNS_SET_CLEAR_FLOWSTATS = 12,
    KR_VNS_SET_CLEAR_PKTSTATS = 13,
    KR_VNS_SET_CLEAR_FLOWTABLE = 14,
};
constexpr uint32_t KR_VNS_SETTINGS = 7;            // enable and value indexes 0 to 6
// Operation 457: the 33 global counters, u64 each.
constexpr uint32_t KR_VNS_STATS_COUNT = 33;
constexpr uint32_t KR_VNS_STATS_SIZE = KR_VNS_STATS_COUNT * 8;
// Operation 458 (8 bytes out, bytes 1 to 3 left as they were): +0 u8 enable,
// +4 u16 low half of the value, +6 u16 global value.
constexpr uint32_t KR_VNS_INFO_SIZE = 8;
constexpr uint32_t KR_VNS_INFO_ENABLE = 0;
constexpr uint32_t KR_VNS_INFO_VALUE = 4;
constexpr uint32_t KR_VNS_INFO_GLOBAL = 6;

// Service nodes: indexes 1 to 255 of a 256-entry table; hardware bridge
// domains 0 to 4101.
constexpr uint32_t KR_VNS_MAX_VSN = 256;
constexpr uint32_t KR_VNS_MAX_HWBDS = 4102;
// Operation 697, node configuration (24 bytes in): +0 u16 index, +2 u8 valid
// (0 deletes), +3 u8 layer-3 mode, +4 u32 address (network byte order), +8
// u8 type (0 to 6), +10 u16 layer-3 port, +12 u8 fail mode (1 open), +13 u8
// TCP state check, +14 u8 layer-3 fragmentation check, +16 u16 hardware
// bridge domain, +18 u8 bypass Pellam traffic; the rest reserved.
constexpr uint32_t KR_VNS_VSN_CFG_SIZE = 24;
constexpr uint32_t KR_VSNC_INDEX = 0;
constexpr uint32_t KR_VSNC_VALID = 2;
constexpr uint32_t KR_VSNC_L3 = 3;
constexpr uint32_t KR_VSNC_IP = 4;
constexpr uint32_t KR_VSNC_TYPE = 8;
constexpr uint32_t KR_VSNC_L3_PORT = 10;
constexpr uint32_t KR_VSNC_FAILMODE = 12;
constexpr uint32_t KR_VSNC_TCP_STATE_CHECK = 13;
constexpr uint32_t KR_VSNC_L3_FRAG_CHECK = 14;
constexpr uint32_t KR_VSNC_BD = 16;
constexpr uint32_t KR_VSNC_BYPASS_PELLAM = 18;
static_assert(KR_VSNC_BYPASS_PELLAM + 6 == KR_VNS_VSN_CFG_SIZE);
// Operation 459, node information (44 bytes out, 0 where not listed): +0 u8
// configured, +1 u8 up, +2 u8 online, +3 u8 fail mode open, +4 u32 address
// (network byte order), +8 configured MAC, +14 resolved MAC, +20 u16 bridge
// domain, +23 u8 layer-3 mode, +24 u8 type, +25 u8 header version, +26 u8
// version bitmap, +27 u8 1 when a configured MAC is set.
constexpr uint32_t KR_VNS_VSN_INFO_SIZE = 44;
constexpr uint32_t KR_VSNI_CONFIGURED = 0;
constexpr uint32_t KR_VSNI_UP = 1;
constexpr uint32_t KR_VSNI_ONLINE = 2;
constexpr uint32_t KR_VSNI_FAILMODE = 3;
constexpr uint32_t KR_VSNI_IP = 4;
constexpr uint32_t KR_VSNI_CONFIGURED_MAC = 8;
constexpr uint32_t KR_VSNI_RESOLVED_MAC = 14;
constexpr uint32_t KR_VSNI_BD = 20;
constexpr uint32_t KR_VSNI_L3 = 23;
constexpr uint32_t KR_VSNI_TYPE = 24;
constexpr uint32_t KR_VSNI_VERSION = 25;
constexpr uint32_t KR_VSNI_VERSION_BITMAP = 26;
constexpr uint32_t KR_VSNI_HAS_CONFIGURED_MAC = 27;
static_assert(KR_VSNI_HAS_CONFIGURED_MAC + 17 == KR_VNS_VSN_INFO_SIZE);
// Operation 564 (counted, at least 344 bytes): a node's 43 packet counters, u64 each.
constexpr uint32_t KR_VNS_VSN_COUNTERS = 43;
constexpr uint32_t KR_VNS_PKTSTATS_SIZE = KR_VNS_VSN_COUNTERS * 8;
// Operation 575 (counted, at least 8204 bytes), type 15: the node count of
// every hardware bridge domain, u16 each.
constexpr uint32_t KR_VNS_GENERICDATA_VSNBD = 15;
constexpr uint32_t KR_VNS_VSNBD_SIZE = KR_VNS_MAX_HWBDS * 2;
static_assert(KR_VNS_VSNBD_SIZE == 8204);
// Operation 606, ping (16 bytes in): +0 u32 command id (its low 16 bits are
// used), +6 u16 bridge domain, +8 u32 address (network byte order), +12 u32
// sequence number.
constexpr uint32_t KR_VNS_PING_REQ_SIZE = 16;
constexpr uint32_t KR_VNSP_CMD_ID = 0;
constexpr uint32_t KR_VNSP_BD = 6;
constexpr uint32_t KR_VNSP_IP = 8;
constexpr uint32_t KR_VNSP_SEQ = 12;
// Operation 699, version probe (8 bytes in): +0 u16 node index, +2 u16
// bridge domain, +4 u32 address (network byte order).
constexpr uint32_t KR_VNS_PROBE_REQ_SIZE = 8;
constexpr uint32_t KR_VNSV_INDEX = 0;
constexpr uint32_t KR_VNSV_BD = 2;
constexpr uint32_t KR_VNSV_IP = 4;
// Notification 29, a node's answer to the agent's ping (20 bytes, host order
// but the address): +0 u16 command id, +2 u16 bridge domain, +4 u32 address
// as the ping carried it (network byte order), +8 u16 ping text length, +10
// u16 zero, +12 u32 sequence number, +16 u32 microseconds from the ping's
// sending to the reply.
constexpr uint32_t KR_VNS_PING_NOTIFY = 29;
constexpr uint32_t KR_VNS_PING_NOTIFY_SIZE = 20;
constexpr uint32_t KR_VNSN_CMD_ID = 0;
constexpr uint32_t KR_VNSN_BD = 2;
constexpr uint32_t KR_VNSN_IP = 4;
constexpr uint32_t KR_VNSN_TEXT_LEN = 8;
constexpr uint32_t KR_VNSN_SEQ = 12;
constexpr uint32_t KR_VNSN_RTT = 16;
static_assert(KR_VNSN_RTT + 4 == KR_VNS_PING_NOTIFY_SIZE);

// Service paths: indexes 1 to 511 of a 512-entry table, at most four services each.
constexpr uint32_t KR_VNS_MAX_SVCPATH = 512;
constexpr uint32_t KR_VNS_MAX_SVCS = 4;
// Operation 698, path definition (60 bytes in): +0 u16 index, +2 u8 valid,
// +3 u8 update version, +4 u32 port-profile id, +8 u8 single node, +9 u8
// number of services, +10 u8 Pellam position, +12 four services of 12
// bytes: +0 u8 cluster flag, +2 u16 node index, +4 u32 profile type, +8 u32
// profile id.
constexpr uint32_t KR_VNS_SVCPATH_CFG_SIZE = 60;
constexpr uint32_t KR_SPC_INDEX = 0;
constexpr uint32_t KR_SPC_VALID = 2;
constexpr uint32_t KR_SPC_UPDATE_VER = 3;
constexpr uint32_t KR_SPC_PROFILE_ID = 4;
constexpr uint32_t KR_SPC_SINGLE_NODE = 8;
constexpr uint32_t KR_SPC_NUM_SVCS = 9;
constexpr uint32_t KR_SPC_PELLAM_POS = 10;
constexpr uint32_t KR_SPC_SVCS = 12;
constexpr uint32_t KR_SPC_SVC_SIZE = 12;
constexpr uint32_t KR_SPC_SVC_CLUSTER = 0;
constexpr uint32_t KR_SPC_SVC_VSN = 2;
constexpr uint32_t KR_SPC_SVC_PROFILE_TYPE = 4;
constexpr uint32_t KR_SPC_SVC_PROFILE_ID = 8;
static_assert(KR_SPC_SVCS + KR_VNS_MAX_SVCS * KR_SPC_SVC_SIZE == KR_VNS_SVCPATH_CFG_SIZE);
// Operation 702, path information (72 bytes out, zeroed first): +0 u8
// valid, +1 u8 single node, +2 u8 number of services, +4 u32 port-profile
// id, +8 four services of 16 bytes: +0 u16 node index, +2 u8 cluster flag,
// +8 u32 profile type, +12 u32 profile id.
constexpr uint32_t KR_VNS_SVCPATH_INFO_SIZE = 72;
constexpr uint32_t KR_SPI_VALID = 0;
constexpr uint32_t KR_SPI_SINGLE_NODE = 1;
constexpr uint32_t KR_SPI_NUM_SVCS = 2;
constexpr uint32_t KR_SPI_PROFILE_ID = 4;
constexpr uint32_t KR_SPI_SVCS = 8;
constexpr uint32_t KR_SPI_SVC_SIZE = 16;
constexpr uint32_t KR_SPI_SVC_VSN = 0;
constexpr uint32_t KR_SPI_SVC_CLUSTER = 2;
constexpr uint32_t KR_SPI_SVC_PROFILE_TYPE = 8;
constexpr uint32_t KR_SPI_SVC_PROFILE_ID = 12;
static_assert(KR_SPI_SVCS + KR_VNS_MAX_SVCS * KR_SPI_SVC_SIZE == KR_VNS_SVCPATH_INFO_SIZE);
// Operation 456, port binding (16 bytes in; the operation is the argument):
// +0 u16 node index (operation 6), +2 u16 path index (7), +8 u32 LTL (7
// and 8), +8 the node's MAC (6).
constexpr uint32_t KR_VNS_PPCFG_SIZE = 16;
constexpr uint32_t KR_VNSB_VSN = 0;
constexpr uint32_t KR_VNSB_SVCPATH = 2;
constexpr uint32_t KR_VNSB_LTL = 8;
constexpr uint32_t KR_VNSB_MAC = 8;
enum : uint32_t {
    KR_VNS_PPCFG_VSN_MAC = 6,
    KR_VNS_PPCFG_BIND = 7,
    KR_VNS_PPCFG_UNBIND = 8,
};
// Operation 552, organisation ports (8 bytes in; the operation is the
// argument, 10 the only one that acts): +0 u32 LTL, +4 u8 organisation enabled.
constexpr uint32_t KR_VNS_ORGCFG_SIZE = 8;
constexpr uint32_t KR_VNSO_LTL = 0;
constexpr uint32_t KR_VNSO_ENABLED = 4;
constexpr uint32_t KR_VNS_ORGCFG_SET = 10;

// The layer-3 service interfaces (the argument is the interface's LTL for
// 681 and 682). Operation 681 (4 bytes in): u32 1 adds, any other value
// removes. Operation 682 (8 bytes in): +0 the IPv4 address in network
// order, +4 u8 set by a caller that holds the table lock (never believed
// from outside). Operation 691 (12 bytes in and out): +0 u32 index, +4 u32
// LTL, +8 u32 address in host order. Operation 692 (4 bytes out): u32 LTL.
// Operation 760 (4 bytes in): u32 seconds.
constexpr uint32_t KR_VNS_L3_IF_SIZE = 4;
constexpr uint32_t KR_VNS_L3_IP_SIZE = 8;
constexpr uint32_t KR_VNSL_IP = 0;
constexpr uint32_t KR_VNSL_LOCKED = 4;
constexpr uint32_t KR_VNS_L3_NEXT_SIZE = 12;
constexpr uint32_t KR_VNSN3_INDEX = 0;
constexpr uint32_t KR_VNSN3_LTL = 4;
constexpr uint32_t KR_VNSN3_IP = 8;
constexpr uint32_t KR_VNS_PROBE_IF_SIZE = 4;
constexpr uint32_t KR_VNS_MAC_MOVE_TIMER_SIZE = 4;

// Notifications 26 (an ARP entry resolved) and 25 (deleted) of the ARP
// cache's sticky entries, 32 bytes: +0 u32 bridge domain, +4 u32 address
// (host order), +8 MAC (resolved only), +16 u32 application, +24 u64 the
// requester's cookie.
constexpr uint32_t KR_DP_NOTIFY_ARP_DELETED = 25;
constexpr uint32_t KR_DP_NOTIFY_ARP_RESOLVED = 26;
constexpr uint32_t KR_ARP_NOTIFY_SIZE = 32;
constexpr uint32_t KR_ARPN_BD = 0;
constexpr uint32_t KR_ARPN_IP = 4;
constexpr uint32_t KR_ARPN_MAC = 8;
constexpr uint32_t KR_ARPN_APP = 16;
constexpr uint32_t KR_ARPN_COOKIE = 24;
static_assert(KR_ARPN_COOKIE + 8 == KR_ARP_NOTIFY_SIZE);

// The entry record of operations 420, 421, 422 and 442 (28 bytes): +4 u32
// address (host order), +8 u16 flags (out), +10 MAC, +16 u32 time (out: a
// sticky entry's timeout, else the seconds left), +20 u32 application (out);
// +0 and +24 reserved in, and out of 422 and 442 the high and low words of
// the entry's table's received ARPs refused for a full bucket (a data path
// that predates them leaves them as they came, 0 from the tools).
constexpr uint32_t KR_ARP_ENTRY_INFO_SIZE = 28;
constexpr uint32_t KR_ARPE_REFUSED_HIGH = 0;
constexpr uint32_t KR_ARPE_IP = 4;
constexpr uint32_t KR_ARPE_FLAGS = 8;
constexpr uint32_t KR_ARPE_MAC = 10;
constexpr uint32_t KR_ARPE_TIME = 16;
constexpr uint32_t KR_ARPE_APP = 20;
constexpr uint32_t KR_ARPE_REFUSED_LOW = 24;
static_assert(KR_ARPE_APP + 4 == KR_ARPE_REFUSED_LOW && KR_ARPE_REFUSED_LOW + 4 == KR_ARP_ENTRY_INFO_SIZE);
// The test resolve of operation 599 (28 bytes, in and out): +0 u32 LTL of
// the sender MAC, +4 u16 bridge domain, +8 u32 target address, +12 u32
// application (0 or 1), +16 u32 context word (its place in the data path's
// copy is the context), +20 MAC (out).
constexpr uint32_t KR_ARP_TEST_REQ_SIZE = 28;
constexpr uint32_t KR_ARPT_LTL = 0;
constexpr uint32_t KR_ARPT_BD = 4;
constexpr uint32_t KR_ARPT_IP = 8;
constexpr uint32_t KR_ARPT_APP = 12;
constexpr uint32_t KR_ARPT_CONTEXT = 16;
constexpr uint32_t KR_ARPT_MAC = 20;
static_assert(KR_ARPT_MAC + 8 == KR_ARP_TEST_REQ_SIZE);
// Operation 600: u32 application; the timeout in seconds is the argument.
constexpr uint32_t KR_ARP_STICKY_AGE_REC_SIZE = 4;
// Operation 443's argument that ages every bridge domain.
constexpr uint32_t KR_ARP_AGE_ALL_BDS = 65535;
