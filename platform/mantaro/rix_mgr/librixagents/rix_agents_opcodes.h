// The agent message family's map: which MTS opcode carries which records in
// which direction and which agent serves it, and the TLV numbers that the
// family's records share. A reply is the MTS response to its request.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Opcodes the system names ----
constexpr uint32_t MTS_OPC_RIX_AGENTS_BD_CREATE = 148496;
constexpr uint32_t MTS_OPC_RIX_MGR_STATIC_MAC_REQ = 148498;
constexpr uint32_t MTS_OPC_RIX_MGR_DNLD_SMLIST_CFG = 148499;
constexpr uint32_t MTS_OPC_RIX_MGR_GET_MAC = 148500;
constexpr uint32_t MTS_OPC_RIX_MGR_PVLAN_ASSOCIATION_UPDATE = 148503;
constexpr uint32_t MTS_OPC_RIX_MGR_AGING_TIME_SET = 148514;
constexpr uint32_t MTS_OPC_RIX_MGR_PSEC_CONFIG = 148515;
constexpr uint32_t MTS_OPC_RIX_MGR_FLUSH_MAC = 148516;
constexpr uint32_t MTS_OPC_RIX_MGR_SDB_GET_MAC = 148520;
constexpr uint32_t MTS_OPC_RIX_MGR_UUFB_SET = 148537;
constexpr uint32_t MTS_OPC_RIX_MGR_SEG_BD_CONFIG = 148538;
constexpr uint32_t MTS_OPC_RIX_MGR_SWBD_VTEP_INFO_UPDATE = 148553;
constexpr uint32_t MTS_OPC_RIX_MGR_GET_VTEP_INFO_UPDATE = 148554;
constexpr uint32_t MTS_OPC_RIX_MGR_DOV_MAC_UPDATE = 148557;
constexpr uint32_t MTS_OPC_RIX_MGR_RIX_MAC_UPDATE = 148558;
constexpr uint32_t MTS_OPC_RIX_MGR_SWBD_VERSION_PUBLISH_PLD = 148559;
constexpr uint32_t MTS_OPC_RIX_MGR_DNLD_DOV_MAC_UPDATE = 148560;
constexpr uint32_t MTS_OPC_RIX_MGR_DNLD_SWBD_VTEP_INFO_UPDATE = 148561;
constexpr uint32_t MTS_OPC_RIX_MGR_VLAN_VXLAN_MAPPING_CONFIG = 148562;
constexpr uint32_t MTS_OPC_RIX_MGR_GET_DOV_MAC_UPDATE = 148563;
constexpr uint32_t MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_MAC = 148564;
constexpr uint32_t MTS_OPC_RIX_MGR_GET_SWBD_VTEP_INFO_UPDATE = 148565;
constexpr uint32_t MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_VTEP = 148566;
constexpr uint32_t MTS_OPC_VFF_SET_CONFIG = 284674;

// ---- TLV numbers shared across the family (the SPAN and hulvey records
// number their fields on their own) ----
constexpr uint16_t RIX_AGENTS_TLV_IFINDEX = 2;          // interface index of a port
constexpr uint16_t RIX_AGENTS_TLV_VLAN = 3;             // 16 or 32 bits by record
constexpr uint16_t RIX_AGENTS_TLV_VLAN_SET = 5;         // 4-byte size and 512 bytes of bits
constexpr uint16_t RIX_AGENTS_TLV_TOKEN = 9;            // request token, echoed in the reply
constexpr uint16_t RIX_AGENTS_TLV_STATUS = 14;
constexpr uint16_t RIX_AGENTS_TLV_FLAGS = 46;
constexpr uint16_t RIX_AGENTS_TLV_MAC_BYTE = 47;        // a MAC travels as six of these
constexpr uint16_t RIX_AGENTS_TLV_RESULT = 51;          // 0 success, else the agent's error
constexpr uint16_t RIX_AGENTS_TLV_COUNT_52 = 52;        // entries of the list that follows
constexpr uint16_t RIX_AGENTS_TLV_COUNT_57 = 57;
constexpr uint16_t RIX_AGENTS_TLV_COUNT_182 = 182;
constexpr uint16_t RIX_AGENTS_TLV_PHYS_IFINDEX = 92;    // LACP records
constexpr uint16_t RIX_AGENTS_TLV_LACP_TOKEN = 140;     // LACP information requests
constexpr uint16_t RIX_AGENTS_TLV_SWBD = 148;           // software bridge-domain number
constexpr uint16_t RIX_AGENTS_TLV_BD_NAME = 149;        // up to 128 characters, custom
constexpr uint16_t RIX_AGENTS_TLV_MAC = 229;            // one 6-byte custom field

enum rix_agents_dir_t : uint8_t {
    RIX_AGENTS_TO_AGENT,        // supervisor to agent
    RIX_AGENTS_TO_SUPERVISOR,   // agent to supervisor
};

enum rix_agents_agent_t : uint8_t {
    RIX_AGENTS_L2,
    RIX_AGENTS_MCAST,
    RIX_AGENTS_VXLAN,
    RIX_AGENTS_PORT,
    RIX_AGENTS_LACP,
    RIX_AGENTS_SPAN,
    RIX_AGENTS_EVB,
    RIX_AGENTS_HULVEY,
};

struct rix_agents_opcode_t {
    uint32_t opcode;
    const char *name;           // the system's name, or null
    rix_agents_dir_t dir;
    uint16_t sap;               // destination SAP when the opcode has one, else 0
    const char *request;        // record type, or the message's description
    const char *reply;          // record type, or null when none is sent
    rix_agents_agent_t agent;
};

// The map, ascending by opcode.
extern const rix_agents_opcode_t rix_agents_opcodes[];
extern const size_t rix_agents_opcodes_len;

// The row of 'opcode', or null.
const rix_agents_opcode_t *rix_agents_opcode_find(uint32_t opcode);
