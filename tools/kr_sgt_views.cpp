// Security-group tag views of the inspection table: whether the feature and
// device tracking are on, and the tag of every address the IP database
// learnt (the tag belongs to the address's port). With device tracking off
// only the addresses that DHCP snooping taught are listed.
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

constexpr uint32_t KR_FLAGS_OUT = 0x01;
constexpr uint32_t KR_FLAGS_IN_OUT = 0x03;

constexpr uint8_t IPDB_REASON_DHCP = 1;
constexpr uint16_t BD_TYPE_SEGMENT = 1;

// The global record: byte 0 non-zero while the feature is off, byte 1
// non-zero while device tracking is on. A failed read leaves it cleared:
// the feature on, tracking off.
void read_state(uint8_t state[KR_WQS_GLOBAL_SIZE])
{
    memset(state, 0, KR_WQS_GLOBAL_SIZE);
    rix_dpa_call1(KR_OP_WQS_SXP_GET_CONFIG_STATE, 0, KR_FLAGS_OUT, state, KR_WQS_GLOBAL_SIZE, nullptr);
}

}  // namespace

int kr_show_wqs_config(const char *)
{
    uint8_t state[KR_WQS_GLOBAL_SIZE];
    kr_rcli_print("WQS Global Configuration:\n");
    read_state(state);
    kr_rcli_print("WQS is: %s\n", state[KR_WQS_GLOBAL_STATE] != 0 ? "Disabled" : "Enabled");
    kr_rcli_print("WQS Device Tracking is: %s\n", state[KR_WQS_GLOBAL_TRACKING] != 0 ? "Enabled" : "Disabled");
    return 0;
}

int kr_show_wqs_ipsgt(const char *)
{
    uint8_t state[KR_WQS_GLOBAL_SIZE];
    read_state(state);
    if (state[KR_WQS_GLOBAL_STATE] != 0) {
        kr_rcli_print("feature WQS is turned off! \n");
        return 0;
    }
    kr_rcli_print("      IP Address LTL   VLAN    BD    SGT    Learnt\n");
    uint8_t rec[KR_IPDB_RECORD_SIZE] = {};
    while (rix_dpa_call1(KR_OP_IPDB_GET_NEXT_IP_TABLE_ENTRY, 0, KR_FLAGS_IN_OUT, rec, sizeof rec, nullptr) == KR_DPA_STATUS_OK) {
        const uint32_t ip = kr_get_le32(rec + KR_IPDB_REC_IP);
        if (ip == 0) break;
        const uint32_t ltl = kr_get_le32(rec + KR_IPDB_REC_LTL), bd = kr_get_le32(rec + KR_IPDB_REC_BD);
        const bool dhcp = rec[KR_IPDB_REC_REASON] == IPDB_REASON_DHCP;
        if (state[KR_WQS_GLOBAL_TRACKING] == 0 && !dhcp) continue;
        // A segment's address, or one whose domain cannot be read, shows VLAN 0.
        uint32_t vlan = 0;
        uint8_t info[KR_BD_INFO_SIZE] = {};
        if (rix_dpa_call1(KR_OP_GET_BD_INFO, bd, KR_FLAGS_OUT, info, sizeof info, nullptr) == KR_DPA_STATUS_OK &&
            kr_get_le16(info + KR_BDI_BD_TYPE) != BD_TYPE_SEGMENT)
            vlan = kr_get_le16(info + KR_BDI_VLAN);
        uint8_t tag[KR_WQS_SGT_SIZE] = {};
        if (rix_dpa_call1(KR_OP_WQS_SXP_GET_SGT, ltl, KR_FLAGS_OUT, tag, sizeof tag, nullptr) != KR_DPA_STATUS_OK) continue;
        const uint16_t sgt = kr_get_le16(tag);
        if (sgt == 0) continue;
        char text[20];
        snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
        kr_rcli_print("%16s %3d  %5d %5d %5d", text, (int)ltl, (int)vlan, (int)bd, (int)sgt);
        if (dhcp)
            kr_rcli_print("%9s\n", "DHCP");
        else
            kr_rcli_print("%20s\n", "Device Tracking");
    }
    return 0;
}
