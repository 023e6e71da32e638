// The IGMP snooping view (a VLAN's snooping state and group table, with the
// member ports of each group's LTL on request) and the private-VLAN table,
// in the tool and, paged by a cookie, for the supervisor.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

constexpr uint32_t KR_FLAGS_OUT = 0x01;
constexpr uint32_t KR_FLAGS_IN_OUT = 0x03;

constexpr uint32_t WORK_SIZE = 240;
constexpr uint32_t VLAN_LIMIT = 4095;
constexpr uint32_t PVLAN_END = 4102;

#define DUMP_DEBUG(...) KR_LOG(kr_debug_print_krdump, KR_LVL_DEBUG, __VA_ARGS__)
#define IP4(g) (int)((g) >> 24), (int)(((g) >> 16) & 0xFF), (int)(((g) >> 8) & 0xFF), (int)((g) & 0xFF)

const char *const pvlan_type_string[6] = {"NORMAL", "", "", "PRIMARY", "ISOLATED", "COMMUNITY"};

// The words of 'args' (at most 239 characters), split at blanks and newlines.
std::vector<std::string> words(const char *args)
{
    char work[WORK_SIZE] = {};
    strncpy(work, args, WORK_SIZE - 1);
    std::vector<std::string> out;
    char *save = nullptr;
    for (char *w = strtok_r(work, " \n", &save); w != nullptr; w = strtok_r(nullptr, " \n", &save)) out.emplace_back(w);
    return out;
}

int call(uint32_t op, uint32_t ident, uint32_t flags, uint8_t *buf, uint32_t size)
{
    return rix_dpa_call1(op, ident, flags, buf, size, nullptr);
}

// Op 355 for 'group' of 'vlan': 0 and the LTL, or the status.
int group_ltl(uint32_t vlan, uint32_t group, uint32_t *ltl)
{
    uint8_t rec[8];
    kr_put_le32(rec, vlan);
    kr_put_le32(rec + 4, 0);
    int status = call(KR_OP_GROUP_GET_LTL, group, KR_FLAGS_IN_OUT, rec, sizeof rec);
    *ltl = kr_get_le32(rec + 4);
    return status;
}

void print_pvlan_row(const uint8_t *row)
{
    uint32_t primary = kr_get_le16(row);
    uint32_t vlan = kr_get_le16(row + 2);
    uint32_t type = kr_get_le32(row + 4);
    if (type > 5) kr_rcli_print("%5d %5d %5d\n", (int)vlan, (int)primary, (int)type);
    else kr_rcli_print("%5d %5d %9s\n", (int)vlan, (int)primary, pvlan_type_string[type]);
}

}  // namespace

// ---- show igmp ------------------------------------------------------------------------------------

void kr_mcast_print_ltl_members(uint32_t ltl)
{
    kr_rcli_print("    Members: ");
    uint8_t w[4];
    kr_put_le32(w, 0xFFFFFFFF);
    bool first = true;
    while (call(KR_OP_MD_GET_NEXT_LTL, ltl, KR_FLAGS_IN_OUT, w, sizeof w) == 0) {
        kr_rcli_print(first ? "%d" : ", %d", (int)kr_get_le32(w));
        first = false;
    }
    kr_rcli_print("\n");
}

void kr_mcast_dump_vlan(uint32_t vlan, int detail)
{
    uint8_t w[4] = {};
    if (call(KR_OP_L2MCAST_GET_CONFIG, vlan, KR_FLAGS_IN_OUT, w, sizeof w) != 0) {
        kr_rcli_print("Cannot read VLAN data.\n");
        return;
    }
    kr_rcli_print("\nIGMP is %s on VLAN %d\n\n", kr_get_le32(w) != 0 ? "ENABLED" : "DISABLED", (int)vlan);
    bool header = false;
    uint8_t g[4] = {};
    while (call(KR_OP_GET_NEXT_VLAN_V4_GROUP, vlan, KR_FLAGS_IN_OUT, g, sizeof g) == 0) {
        uint32_t group = kr_get_le32(g);
        DUMP_DEBUG("dpa_kr_get_next_vlan_v4_group(%d) = 0x%08x)\n", (int)vlan, group);
        if (group == 0) break;
        uint32_t ltl = 0;
        if (group_ltl(vlan, group, &ltl) != 0) {
            DUMP_DEBUG("Group %d.%d.%d.%d LTL Unknown\n", IP4(group));
            continue;
        }
        if (!header) kr_rcli_print("Multicast Group Table:\n\n");
        header = true;
        kr_rcli_print(" Group %d.%d.%d.%d, Multicast LTL: %d\n", IP4(group), (int)ltl);
        if (detail) kr_mcast_print_ltl_members(ltl);
    }
    uint32_t ltl = 0;
    if (group_ltl(vlan, 0, &ltl) == 0) {
        if (!header) kr_rcli_print("Multicast Group Table:\n\n");
        kr_rcli_print(" Group */*, Multicast LTL: %d\n", (int)ltl);
        if (detail) kr_mcast_print_ltl_members(ltl);
        kr_rcli_print("\n");
    } else {
        DUMP_DEBUG("Group %d.%d.%d.%d LTL Unknown\n", IP4(0u));
        if (header) kr_rcli_print("\n");
    }
}

int kr_mcast_dump(const char *args)
{
    if (args == nullptr) {
        kr_rcli_print("Please specify a VLAN ID.\n");
        return 0;
    }
    std::vector<std::string> w = words(args);
    uint32_t vlan = w.empty() ? 0 : (uint32_t)strtoul(w[0].c_str(), nullptr, 0);
    if (vlan >= VLAN_LIMIT) {
        kr_rcli_print("Invalid VLAN ID. VLAN ID has to be less than %d\n", (int)VLAN_LIMIT);
        return 0;
    }
    kr_mcast_dump_vlan(vlan, w.size() > 1 ? 1 : 0);
    return 0;
}

// ---- show pvlan ---------------------------------------------------------------------------------

int kr_pvlan_list_fromdpa_dump(const char *args)
{
    uint32_t start = 0, length = PVLAN_END, cookie = 0;
    bool have_start = false;
    if (args != nullptr) {
        std::vector<std::string> w = words(args);
        for (size_t i = 0; i < w.size(); i++) {
            if (w[i].compare(0, 6, "cookie") == 0) {
                if (i + 1 >= w.size()) {
                    kr_rcli_print("Invalid arg\n");
                    return 0;
                }
                cookie = (uint32_t)strtoul(w[i + 1].c_str(), nullptr, 0);
                break;
            }
            if (!have_start) {
                start = (uint32_t)strtoul(w[i].c_str(), nullptr, 0);
                have_start = true;
            } else {
                length = (uint32_t)strtoul(w[i].c_str(), nullptr, 0);
            }
        }
    }
    uint64_t end = (uint64_t)start + length;
    if (end > PVLAN_END) end = PVLAN_END;
    if (cookie == 0) kr_rcli_print("svlan pvlan      type\n");
    uint8_t row[KR_PVLAN_ENTRY_SIZE] = {};
    if (call(KR_OP_GET_NEXT_PVLAN, cookie > start ? cookie : start, KR_FLAGS_OUT, row, sizeof row) != 0) {
        rix_rcli_more_output = 0;
        return 0;
    }
    print_pvlan_row(row);
    uint32_t vlan = kr_get_le16(row + 2);
    rix_rcli_more_output = vlan <= end ? vlan : 0;
    return 0;
}

int dravik_cmd_pvlan_list(const char *args)
{
    if (rix_rcli_fromdpa == 1) return kr_pvlan_list_fromdpa_dump(args);
    DUMP_DEBUG("dravik_cmd_pvlan_list(%s)\n", args != nullptr ? args : "");
    uint32_t start = 0;
    uint64_t end = PVLAN_END;
    if (args != nullptr) {
        start = (uint32_t)strtoul(args, nullptr, 0);
        const char *next = kr_find_next_arg(args);
        uint32_t length = next != nullptr && *next != '\0' ? (uint32_t)strtoul(next, nullptr, 0) : PVLAN_END;
        DUMP_DEBUG("start = %d\n", (int)start);
        DUMP_DEBUG("length = %d\n", (int)length);
        end = (uint64_t)start + length;
        if (end > PVLAN_END) end = PVLAN_END;
    }
    kr_rcli_print("svlan pvlan      type\n");
    uint32_t cursor = start;
    uint8_t row[KR_PVLAN_ENTRY_SIZE] = {};
    while (call(KR_OP_GET_NEXT_PVLAN, cursor, KR_FLAGS_OUT, row, sizeof row) == 0) {
        print_pvlan_row(row);
        cursor = kr_get_le16(row + 2);
        if (cursor > end) break;
    }
    return 0;
}
