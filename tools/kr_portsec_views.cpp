// Port security views of the inspection table: each port's security
// settings (all ports, or those of a VLAN's or a named bridge domain), the
// secure MAC entries of one or all bridge domains, and the removal of one
// secure entry.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kr_bytes.h"
#include "kr_mac_age.h"
#include "krdpa_contract.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {


constexpr uint32_t KR_FLAGS_OUT = 0x01;
constexpr uint32_t KR_FLAGS_IN = 0x02;
constexpr uint32_t KR_FLAGS_IN_OUT = 0x03;
constexpr uint32_t KR_FLAGS_TWO_BUFFERS = 0x0B;
constexpr uint32_t KR_LTL_ACTUAL = 0x2000000;

// The port-security record (op 222).
constexpr uint8_t PSEC_DSM = 0x02, PSEC_ABSOLUTE = 0x04, PSEC_INACTIVE = 0x08, PSEC_STICKY = 0x20;

// A MAC entry (op 15).

// The bridge-domain information record (op 48, and the lookups 621 and 629).

constexpr size_t WORK_SIZE = 240;

const char *const kInsufficient = "Insufficient arguments provided to the command\n";

bool has_args(const char *args) { return args != nullptr; }

// The settings row of one port; nothing for a port without port security.
void settings_row(uint32_t ltl)
{
    uint8_t rec[KR_PORT_SEC_INFO_SIZE] = {};
    if (rix_dpa_call1(KR_OP_GET_PORT_SEC_INFO, ltl | KR_LTL_ACTUAL, KR_FLAGS_OUT, rec, KR_PORT_SEC_INFO_SIZE, nullptr) !=
        KR_DPA_STATUS_OK)
        return;
    const uint8_t flags = rec[KR_PSI_FLAGS_OFF];
    char name[KR_PSI_DEV_NAME_SIZE + 1];
    memcpy(name, rec + KR_PSI_DEV_NAME_OFF, KR_PSI_DEV_NAME_SIZE);
    name[KR_PSI_DEV_NAME_SIZE] = '\0';
    const char *type = (flags & PSEC_ABSOLUTE) ? "Absolute" : (flags & PSEC_INACTIVE) ? "Inactive" : "None";
    kr_rcli_print("%5d   %8x  %9d   %5d   %8s  %3s  %7s  %7s\n", (int)ltl, kr_get_le32(rec + KR_PSI_IF_INDEX_OFF),
                  (int)kr_get_le16(rec + KR_PSI_MAX_ADDR_OFF), (int)kr_get_le32(rec + KR_PSI_AGING_TIME_OFF), type,
                  (flags & PSEC_DSM) ? "Set" : "Clr", (flags & PSEC_STICKY) ? "Yes" : "No",
                  name[0] != '\0' ? name : "None");
}

// The bridge domain of a VLAN (op 621); 0 with the status on failure.
int lookup_vlan(uint32_t ident, uint16_t vlan, uint32_t *hwbd)
{
    uint8_t rec[KR_BD_INFO_SIZE] = {};
    kr_put_le16(rec + KR_BDI_VLAN, vlan);
    kr_put_le16(rec + KR_BDI_VDC, 1);
    int status = rix_dpa_call1(KR_OP_VLAN_LOOKUP_HWBD, ident, KR_FLAGS_IN_OUT, rec, KR_BD_INFO_SIZE, nullptr);
    *hwbd = status == KR_DPA_STATUS_OK ? kr_get_le32(rec + KR_BDI_HWBD) : 0;
    return status;
}

// The bridge domain of a name (op 629): 0 when none.
uint32_t lookup_name(const char *name)
{
    uint8_t rec[KR_BD_INFO_SIZE] = {};
    kr_put_le16(rec + KR_BDI_VDC, 1);
    strncpy(reinterpret_cast<char *>(rec + KR_BDI_NAME), name, (KR_BD_NAME_SIZE - 1));
    rec[KR_BDI_NAME + (KR_BD_NAME_SIZE - 1)] = '\0';
    if (rix_dpa_call1(KR_OP_GET_HWBD_FOR_BDNAME, 0, KR_FLAGS_IN_OUT, rec, KR_BD_INFO_SIZE, nullptr) != KR_DPA_STATUS_OK)
        return 0;
    return kr_get_le32(rec + KR_BDI_HWBD);
}

// The words of 'args' (a copy of at most WORK_SIZE - 1 characters) split at
// blanks and newlines; 'words' has room for 'max'.
size_t split_words(const char *args, char *work, const char **words, size_t max)
{
    memset(work, 0, WORK_SIZE);
    strncpy(work, args, WORK_SIZE - 1);
    size_t n = 0;
    for (char *save = nullptr, *w = strtok_r(work, " \n", &save); w != nullptr && n < max;
         w = strtok_r(nullptr, " \n", &save))
        words[n++] = w;
    return n;
}

// The first word of 'args', at most 128 characters, into 'name'; false when there is none.
bool first_word(const char *args, char name[(KR_BD_NAME_SIZE - 1) + 1])
{
    char work[WORK_SIZE];
    const char *words[1];
    if (split_words(args, work, words, 1) == 0) return false;
    strncpy(name, words[0], (KR_BD_NAME_SIZE - 1));
    name[(KR_BD_NAME_SIZE - 1)] = '\0';
    return true;
}

}  // namespace

int kr_show_portsec_stats_bd(uint32_t hwbd)
{
    uint8_t ltl[4];
    kr_put_le32(ltl, 0xFFFFFFFF);
    while (rix_dpa_call1(KR_OP_GET_NEXT_BD_PORT, hwbd, KR_FLAGS_IN_OUT, ltl, 4, nullptr) == KR_DPA_STATUS_OK)
        settings_row(kr_get_le32(ltl));
    return 0;
}

int kr_show_portsec_stats(const char *)
{
    kr_rcli_print("  LTL   if_index  Max         Aging   Aging     DSM  Sticky   VM\n"
                  "                  Secure      Time    Type      Bit  Enabled  Name\n"
                  "                  Addresses\n");
    uint32_t prev = 0xFFFFFFFF;
    uint8_t next[4];
    while (rix_dpa_call1(KR_OP_GET_NEXT_VALID_PORT, prev, KR_FLAGS_OUT, next, 4, nullptr) == KR_DPA_STATUS_OK) {
        prev = kr_get_le32(next);
        settings_row(prev);
    }
    return 0;
}

int kr_show_portsec_stats_vlan(const char *args)
{
    if (!has_args(args)) {
        kr_rcli_print("%s", kInsufficient);
        return -1;
    }
    const uint32_t vlan = (uint32_t)strtoul(args, nullptr, 0);
    uint32_t hwbd;
    if (lookup_vlan(vlan, (uint16_t)vlan, &hwbd) != KR_DPA_STATUS_OK) {
        kr_rcli_print("Unable to lookup HWBD for vlan %d\n", (int)vlan);
        return -1;
    }
    return kr_show_portsec_stats_bd(hwbd);
}

int kr_show_portsec_stats_bd_name(const char *args)
{
    if (!has_args(args)) {
        kr_rcli_print("%s", kInsufficient);
        return -1;
    }
    char name[(KR_BD_NAME_SIZE - 1) + 1];
    if (!first_word(args, name)) return 0;
    const uint32_t hwbd = lookup_name(name);
    if (hwbd == 0) {
        kr_rcli_print("Unable to lookup HWBD for bd-name %s\n", name);
        return -1;
    }
    return kr_show_portsec_stats_bd(hwbd);
}

int kr_show_portsec_macs(uint32_t hwbd)
{
    uint8_t info[KR_BD_INFO_SIZE] = {};
    if (rix_dpa_call1(KR_OP_GET_BD_INFO, hwbd, KR_FLAGS_OUT, info, KR_BD_INFO_SIZE, nullptr) != KR_DPA_STATUS_OK) {
        kr_rcli_print("Unable to get BD info for BD %d\n", (int)hwbd);
        return -1;
    }
    bool header = true;
    uint8_t cursor[KR_MAC_LEN] = {};
    uint8_t e[KR_BD_FT_ENTRY_BUF_SIZE];
    uint32_t count1 = 0, count2 = 0;
    while (rix_dpa_call2(KR_OP_GET_NEXT_BD_FT_ENTRY, hwbd, KR_FLAGS_TWO_BUFFERS, cursor, KR_MAC_LEN, &count1, e,
                         KR_BD_FT_ENTRY_BUF_SIZE, &count2) == KR_DPA_STATUS_OK) {
        const uint32_t ltl = kr_get_le32(e + KR_FTE_LTL);
        const uint8_t flags = e[KR_FTE_FLAGS];
        const uint32_t age =
            kr_get_mac_age(rix_dpa_call1, ltl, flags, kr_get_le32(e + KR_FTE_LAST_SEEN), kr_get_le32(e + KR_FTE_NOW));
        const char *label = (flags & KR_FTE_F_SECURE) ? "Secure" : (flags & KR_FTE_F_PENDING) ? "cp" : nullptr;
        memcpy(cursor, e + KR_FTE_MAC, KR_MAC_LEN);
        if (label == nullptr) continue;
        if (header) {
            header = false;
            char name[(KR_BD_NAME_SIZE - 1) + 1];
            memcpy(name, info + KR_BDI_NAME, (KR_BD_NAME_SIZE - 1));
            name[(KR_BD_NAME_SIZE - 1)] = '\0';
            char vlan[8];
            snprintf(vlan, sizeof vlan, "%d", (int)kr_get_le16(info + KR_BDI_VLAN));
            const bool segment = kr_get_le16(info + KR_BDI_BD_TYPE) == 1;
            kr_rcli_print("HWBD %d[%s %s]'s Secure MAC list:\n", (int)hwbd, segment ? "SEG" : "VLAN",
                          segment ? name : vlan);
        }
        const uint8_t *m = e + KR_FTE_MAC;
        kr_rcli_print("    %7.7s MAC %02x:%02x:%02x:%02x:%02x:%02x  LTL %5d timeout %9d ", label, m[0], m[1], m[2],
                      m[3], m[4], m[5], (int)ltl, (int)age);
        const uint32_t pvlan = kr_get_le32(e + KR_FTE_SEC_VLAN);
        if (pvlan != 0) kr_rcli_print(" pvlan %5d ", (int)pvlan);
        kr_rcli_print("\n");
    }
    return 0;
}

int kr_show_portsec_macs_all(const char *)
{
    uint32_t hwbd = 0;
    uint8_t next[4];
    while (rix_dpa_call1(KR_OP_GET_NEXT_HWBD, hwbd, KR_FLAGS_OUT, next, 4, nullptr) == KR_DPA_STATUS_OK) {
        hwbd = kr_get_le32(next);
        if (hwbd == 0) break;
        kr_show_portsec_macs(hwbd);
    }
    return 0;
}

int kr_show_portsec_macs_vlan(const char *args)
{
    if (!has_args(args)) return -1;
    const uint32_t vlan = (uint32_t)strtoul(args, nullptr, 0);
    uint32_t hwbd;
    if (lookup_vlan(vlan, (uint16_t)vlan, &hwbd) != KR_DPA_STATUS_OK) {
        kr_rcli_print("Unable to lookup HWBD for vlan %d\n", (int)vlan);
        return -1;
    }
    return kr_show_portsec_macs(hwbd);
}

int kr_show_portsec_macs_bd_name(const char *args)
{
    if (!has_args(args)) {
        kr_rcli_print("%s", kInsufficient);
        return -1;
    }
    char name[(KR_BD_NAME_SIZE - 1) + 1];
    if (!first_word(args, name)) return 0;
    const uint32_t hwbd = lookup_name(name);
    if (hwbd != 0) return kr_show_portsec_macs(hwbd);
    return 0;
}

int kr_clear_portsec_entry(const char *args)
{
    uint8_t entry[KR_BD_FT_ENTRY_BUF_SIZE] = {};
    uint32_t hwbd = 0;
    if (has_args(args)) {
        if (kr_parse_mac_address(entry + KR_FTE_MAC, args) != 0) {
            kr_rcli_print("Incorrect MAC Address \n");
            return 0;
        }
        char work[WORK_SIZE];
        const char *words[3] = {};
        const size_t n = split_words(args, work, words, 3);
        if (n >= 2 && strncmp(words[1], "bd-nam", 6) == 0) {
            if (n < 3) {
                kr_rcli_print("Missing bd-name\n");
                return 0;
            }
            char name[(KR_BD_NAME_SIZE - 1) + 1];
            strncpy(name, words[2], (KR_BD_NAME_SIZE - 1));
            name[(KR_BD_NAME_SIZE - 1)] = '\0';
            hwbd = lookup_name(name);
            if (hwbd == 0) {
                kr_rcli_print("Could not find bd %s. Command failed\n", words[2]);
                return 0;
            }
        } else if (n >= 2 && strncmp(words[1], "vlan", 4) == 0) {
            if (n < 3) {
                kr_rcli_print("Missing vlan id. Command failed\n");
                return 0;
            }
            const uint16_t vlan = (uint16_t)strtoul(words[2], nullptr, 0);
            if (lookup_vlan(0, vlan, &hwbd) != KR_DPA_STATUS_OK || hwbd == 0) {
                kr_rcli_print("Could not find vlan %s. Command failed\n", words[2]);
                return 0;
            }
        } else {
            kr_rcli_print("Specify a vlan or bd-name\n");
            return 0;
        }
    }
    if (rix_dpa_call1(KR_OP_REMOVE_BD_FT_ENTRY, hwbd, KR_FLAGS_IN, entry, KR_BD_FT_ENTRY_BUF_SIZE, nullptr) == KR_DPA_STATUS_OK)
        kr_rcli_print("Secure mac entry cleared\n");
    else
        kr_rcli_print("Command failed\n");
    return 0;
}
