// The LACP view of the inspection table: whether LACP is offloaded to the
// host, the uplinks that carry it, and per uplink the offloaded channel
// configuration or the PDU cache the data path keeps of it; from the
// supervisor, one uplink per call.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

constexpr uint32_t KR_FLAGS_OUT = 0x01;
constexpr uint32_t FIRST_UPLINK = 17, LAST_UPLINK = 48;
constexpr uint32_t INB_PHYS_INFO_SIZE = 36, INB_PHYS_LTLS = 8, INB_PHYS_PC_LTL = 32;
constexpr size_t ARG_MAX = 239;

int call(uint32_t op, uint32_t ident, uint8_t *rec, size_t size)
{
    memset(rec, 0, size);
    return rix_dpa_call1(op, ident, KR_FLAGS_OUT, rec, (uint32_t)size, nullptr);
}

bool read_word(uint32_t op, uint32_t ident, uint32_t *value)
{
    uint8_t w[4];
    const int st = call(op, ident, w, sizeof w);
    *value = kr_get_le32(w);
    return st == KR_DPA_STATUS_OK;
}

bool offloaded()
{
    uint32_t v = 0;
    return read_word(KR_OP_GET_LACP_OFFLOAD_STATE, 0, &v) && v == 1;
}

void print_heading(const char *what, uint32_t ltl)
{
    kr_rcli_print("\n");
    kr_rcli_print("---------------------------------------------------\n");
    kr_rcli_print("%s for LTL %d\n", what, (int)ltl);
    kr_rcli_print("---------------------------------------------------\n");
}

// The next port after 'prev' (op 25); false at the end.
bool next_port(uint32_t prev, uint32_t *ltl) { return read_word(KR_OP_GET_NEXT_VALID_PORT, prev, ltl); }

void show_from(uint32_t after)
{
    uint32_t ltl = after;
    while (next_port(ltl, &ltl) && ltl <= LAST_UPLINK) kr_show_lacp_ltl(ltl);
}

}  // namespace

void kr_show_lacp_internal(const uint8_t *block, uint8_t state)
{
    char mac[32];
    snprintf_mac_address(mac, sizeof mac, block + KR_LACP_PORT_INFO_REC_MAC);
    kr_rcli_print("%10s : Sys Pri(%d), Sys MAC(%s)\n", "Sys ID", (int)kr_get_le32(block + KR_LACP_PORT_INFO_REC_PRIORITY),
                  mac);
    kr_rcli_print("%10s : Key(%d), Port Num(0x%x), Port Pri(%d)\n", "Port ID",
                  (int)kr_get_le32(block + KR_LACP_PORT_INFO_REC_KEY),
                  kr_get_le32(block + KR_LACP_PORT_INFO_REC_PORT_NUMBER),
                  (int)kr_get_le32(block + KR_LACP_PORT_INFO_REC_PORT_PRIORITY));
    kr_rcli_print("%10s : %x\n", "State", state);
}

void kr_show_lacp_offload_state(void)
{
    if (offloaded()) {
        kr_rcli_print("LACP Offload is Enabled\n");
        return;
    }
    kr_rcli_print("LACP Offload is Disabled\n");
    uint8_t rec[INB_PHYS_INFO_SIZE];
    if (call(KR_OP_INB_PHYS_GET_INFO, 0, rec, sizeof rec) != KR_DPA_STATUS_OK) {
        kr_rcli_print("No LACP Carrier Information\n");
        return;
    }
    kr_rcli_print("Phy LTL List : ");
    bool first = true;
    for (uint32_t i = 0; i < INB_PHYS_LTLS; i++) {
        const uint32_t ltl = kr_get_le32(rec + 4 * i);
        if (ltl < FIRST_UPLINK || ltl > LAST_UPLINK) continue;
        kr_rcli_print(first ? "%d" : ", %d", (int)ltl);
        first = false;
    }
    kr_rcli_print("\n");
    kr_rcli_print("PC LTL in LACP Carrier List : %d\n", (int)kr_get_le32(rec + INB_PHYS_PC_LTL));
}

int kr_show_lacp_ltl(uint32_t ltl)
{
    uint32_t is_lacp = 0;
    if (offloaded()) {
        uint8_t cfg[KR_LACP_HOST_CFG_SIZE];
        if (call(KR_OP_LACP_GET_HOST_CONFIG, ltl, cfg, sizeof cfg) != KR_DPA_STATUS_OK) return 0;
        read_word(KR_OP_GET_PORT_IS_LACP, ltl, &is_lacp);
        print_heading("LACP Offload Config", ltl);
        const uint32_t channel = kr_get_le32(cfg + KR_LACP_HOST_CFG_CHANNEL);
        if (channel != 0) {
            const uint32_t mode = kr_get_le32(cfg + KR_LACP_HOST_CFG_MODE);
            kr_rcli_print("Channel No      : %d\n", (int)channel);
            kr_rcli_print("Channel Mode    : %s\n", mode == 1 ? "Active" : mode == 2 ? "Passive" : "Invalid");
            kr_rcli_print("Port Priority   : 0x%x\n", kr_get_le32(cfg + KR_LACP_HOST_CFG_PRIORITY));
        } else {
            kr_rcli_print("No LACP Offload Config\n");
        }
        kr_rcli_print("LACP Bit Set    : %s\n", is_lacp != 0 ? "Yes" : "No");
        return 0;
    }
    uint8_t cache[KR_LACP_PORT_INFO_SIZE];
    uint32_t notify = 0;
    if (call(KR_OP_GET_LACP_PORT_INFO, ltl, cache, sizeof cache) != KR_DPA_STATUS_OK) return 0;
    if (!read_word(KR_OP_GET_LACP_UPGRADE_NOTIFY, ltl, &notify)) return 0;
    read_word(KR_OP_GET_PORT_IS_LACP, ltl, &is_lacp);
    print_heading("LACP PDU Cache", ltl);
    kr_rcli_print("Upgrade Notify is %s\n", notify != 0 ? "Enabled" : "Disabled");
    kr_rcli_print("LACP Bit Set : %s\n", is_lacp != 0 ? "Yes" : "No");
    static const char *const titles[4][2] = {{"DOV Actor Info\n", "--------------\n"},
                                             {"DOV Partner Info\n", "----------------\n"},
                                             {"Upstream Actor Info\n", "-------------------\n"},
                                             {"Upstream Partner Info\n", "---------------------\n"}};
    for (uint32_t b = 0; b < 4; b++) {
        const uint8_t *block = cache + b * KR_LACP_PORT_INFO_REC_SIZE;
        kr_rcli_print("%s", titles[b][0]);
        kr_rcli_print("%s", titles[b][1]);
        kr_show_lacp_internal(block, block[KR_LACP_PORT_INFO_REC_STATE]);
    }
    return 0;
}

int kr_show_lacp(const char *args)
{
    const bool text = args != nullptr && *args != 0;
    if (rix_rcli_fromdpa == 0) {
        kr_show_lacp_offload_state();
        if (text) {
            const uint32_t ltl = (uint32_t)strtoul(args, nullptr, 0);
            if (ltl <= LAST_UPLINK) kr_show_lacp_ltl(ltl);
            else kr_rcli_print("Invalid LTL, LTL has to be less than %d\n", (int)LAST_UPLINK + 1);
        } else {
            show_from(FIRST_UPLINK - 1);
        }
        return 0;
    }
    uint32_t cookie = FIRST_UPLINK - 1;
    if (!text) {
        kr_show_lacp_offload_state();
    } else {
        std::string copy(args, strnlen(args, ARG_MAX));
        std::vector<std::string> words;
        for (size_t i = 0; i < copy.size();) {
            while (i < copy.size() && (copy[i] == ' ' || copy[i] == '\t' || copy[i] == '\n')) i++;
            size_t j = i;
            while (j < copy.size() && copy[j] != ' ' && copy[j] != '\t' && copy[j] != '\n') j++;
            if (j > i) words.push_back(copy.substr(i, j - i));
            i = j;
        }
        if (words.empty()) {
            kr_rcli_print("Invalid arg\n");
            rix_rcli_more_output = 0;
            return 0;
        }
        if (words.size() == 1) {
            const uint32_t ltl = (uint32_t)strtoul(words[0].c_str(), nullptr, 0);
            if (ltl > LAST_UPLINK) {
                kr_rcli_print("Invalid LTL, LTL has to be less than %d\n", (int)LAST_UPLINK + 1);
            } else {
                kr_show_lacp_offload_state();
                kr_show_lacp_ltl(ltl);
            }
            rix_rcli_more_output = 0;
            return 0;
        }
        cookie = (uint32_t)strtoul(words[1].c_str(), nullptr, 0);
    }
    uint32_t ltl = 0;
    if (next_port(cookie, &ltl) && ltl >= FIRST_UPLINK && ltl <= LAST_UPLINK) {
        kr_show_lacp_ltl(ltl);
        rix_rcli_more_output = ltl;
    } else {
        rix_rcli_more_output = 0;
    }
    return 0;
}
