// Port-channel, trunk, LTL map and pinning views of the inspection table: the
// eight port-channel entries with their sub-groups, members and pinned
// interfaces, the VLANs or bridge domains each trunk forwards on, the map from
// local to global LTLs, the pinning of virtual ports, and the ports that may
// carry several MAC addresses.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kr_bytes.h"
#include "krdebug.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {


constexpr uint32_t KR_FLAGS_OUT = 0x01;
constexpr uint32_t KR_FLAGS_IN_OUT = 0x03;
constexpr uint32_t KR_LTL_PRIV = 0x1000000;
constexpr uint32_t KR_LTL_ACTUAL = 0x2000000;

constexpr uint32_t PC_ENTRIES = 8;
constexpr uint32_t NO_SUB_GROUP = 32;

// The port-channel record (op 628).

// The port-channel debug record (op 605).

// The port information record (op 44): the fields these views read.
static_assert(KR_PI_DEVICE_NAME + KR_PI_DEVICE_NAME_SIZE <= KR_PORT_INFO_SIZE && KR_PI_PINNED_SGIDS_DOV + 4 * KR_PC_MAX_SUB_GROUPS <= KR_PI_PC_LTL_USED);
constexpr uint8_t MODE_TRUNK = 1;

// The bridge-domain record (op 48): number, VLAN, encapsulation word, segment flag.

// The forwarding-state query (op 96): u16 VLAN (or bridge domain) in, u8 state out.
constexpr size_t CBL_REC_SIZE = 6;
constexpr size_t CBL_STATE = 2;

constexpr size_t WORK_SIZE = 240;

int call(uint32_t op, uint32_t ident, uint32_t flags, uint8_t *rec, size_t size)
{
    return rix_dpa_call1(op, ident, flags, rec, (uint32_t)size, nullptr);
}

// A u32 answer; 'fallback' when the call fails.
uint32_t read_u32(uint32_t op, uint32_t ident, uint32_t fallback)
{
    uint8_t word[4] = {};
    return call(op, ident, KR_FLAGS_OUT, word, 4) == KR_DPA_STATUS_OK ? kr_get_le32(word) : fallback;
}

// The next port after 'prev' (op 25); false at the end.
bool next_port(uint32_t prev, uint32_t *ltl)
{
    uint8_t word[4] = {};
    if (call(KR_OP_GET_NEXT_VALID_PORT, prev, KR_FLAGS_OUT, word, 4) != KR_DPA_STATUS_OK) return false;
    *ltl = kr_get_le32(word);
    return true;
}

// The next bridge domain after 'prev' (op 619) with its record (op 48): false
// at the end; '*usable' false when its record cannot be read.
bool next_bd(uint32_t *prev, uint8_t rec[KR_BD_INFO_SIZE], bool *usable)
{
    uint8_t word[4] = {};
    if (call(KR_OP_GET_NEXT_HWBD, *prev, KR_FLAGS_OUT, word, 4) != KR_DPA_STATUS_OK) return false;
    *prev = kr_get_le32(word);
    memset(rec, 0, KR_BD_INFO_SIZE);
    *usable = call(KR_OP_GET_BD_INFO, *prev, KR_FLAGS_OUT, rec, KR_BD_INFO_SIZE) == KR_DPA_STATUS_OK;
    return true;
}

bool port_info(uint32_t ident, uint8_t rec[KR_PORT_INFO_SIZE])
{
    memset(rec, 0, KR_PORT_INFO_SIZE);
    return call(KR_OP_GET_PORT_INFO, ident, KR_FLAGS_OUT, rec, KR_PORT_INFO_SIZE) == KR_DPA_STATUS_OK;
}

void device_name(const uint8_t *rec, char out[KR_PI_DEVICE_NAME_SIZE + 1])
{
    memcpy(out, rec + KR_PI_DEVICE_NAME, KR_PI_DEVICE_NAME_SIZE);
    out[KR_PI_DEVICE_NAME_SIZE] = '\0';
}

// The forwarding state of port 'ident' (view bits included) for 'key'; false
// when the call fails.
bool cbl_state(uint32_t ident, uint16_t key, uint8_t *state)
{
    uint8_t rec[CBL_REC_SIZE] = {};
    kr_put_le16(rec, key);
    if (call(KR_OP_GET_PORT_CBL_STATE, ident, KR_FLAGS_IN_OUT, rec, CBL_REC_SIZE) != KR_DPA_STATUS_OK) return false;
    *state = rec[CBL_STATE];
    return true;
}

// ---- Port channels ---------------------------------------------------------------------------------

// The sub-group entries of a channel's row, from one of its two records: the
// member counts at 'nports', the member slots at 'slots'. 'first' and 'later'
// (with their designated forms) are the widths of the entries; 'counts'
// prints the sub-group's counters; 'member' formats one member.
struct sg_layout_t {
    const char *first, *first_designated, *later, *later_designated, *member;
};

template <typename Counts>
void sub_group_lines(const uint8_t *rec, size_t nports, size_t slots, uint32_t designated, const sg_layout_t &l,
                     Counts counts)
{
    bool first = true;
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
        uint32_t n = kr_get_le32(rec + nports + 4 * sg);
        if (n == 0) continue;
        const char *fmt = first ? (sg == designated ? l.first_designated : l.first)
                                : (sg == designated ? l.later_designated : l.later);
        kr_rcli_print(fmt, (int)sg);
        first = false;
        counts(sg);
        for (uint32_t k = 0; k < n && k < KR_PC_MAX_MEMBERS; k++)
            kr_rcli_print(l.member, (int)kr_get_le32(rec + slots + 4 * (KR_PC_MAX_MEMBERS * sg + k)));
        kr_rcli_print("\n");
    }
}

bool read_pc_info(uint32_t index, uint8_t rec[KR_PC_INFO_SIZE])
{
    memset(rec, 0, KR_PC_INFO_SIZE);
    return call(KR_OP_GET_PC_INFO, index, KR_FLAGS_OUT, rec, KR_PC_INFO_SIZE) == KR_DPA_STATUS_OK;
}

// ---- Trunks ------------------------------------------------------------------------------------------

// The lines of one trunk: its own line, then each bridge domain's VLAN it
// forwards on. 'skip_unset_segments' also leaves out segment domains of VLAN 0.
void trunk_lines(uint32_t ltl, uint32_t view, const uint8_t *info, bool skip_unset_segments)
{
    kr_rcli_print("Trunk port %d native_vlan %d CBL %d\n", (int)ltl, (int)kr_get_le16(info + KR_PI_NATIVE_VLAN),
                  (int)info[KR_PI_CBL_STATE]);
    uint8_t bd[KR_BD_INFO_SIZE];
    bool usable;
    for (uint32_t hwbd = 0; next_bd(&hwbd, bd, &usable);) {
        if (!usable) continue;
        const bool segment = kr_get_le16(bd + KR_BDI_BD_TYPE) == 1;
        if (segment && kr_get_le32(bd + KR_BDI_ENCAP_MODE) == 0) continue;
        const uint16_t vlan = kr_get_le16(bd + KR_BDI_VLAN);
        if (skip_unset_segments && segment && vlan == 0) continue;
        uint8_t state = 0;
        if (cbl_state(view | ltl, vlan, &state) && state != 0) kr_rcli_print("vlan(%d) cbl %d, ", (int)vlan, (int)state);
    }
    kr_rcli_print("\n");
}

uint32_t view_of(const char *word)
{
    if (strncmp(word, "priv", 4) == 0) return KR_LTL_PRIV;
    if (strncmp(word, "dov", 3) == 0) return 0;
    return KR_LTL_ACTUAL;
}

// ---- Pinning -----------------------------------------------------------------------------------------

// The ports the pinning views list, with their records: LTLs 1 to 16 and the
// virtual ports, left out when the port information cannot be read or when
// neither uplink pinning nor an effective sub-group exists.
template <typename Row>
void pinned_ports(Row row)
{
    uint32_t ltl = 0xFFFFFFFF;
    uint8_t info[KR_PORT_INFO_SIZE];
    while (next_port(ltl, &ltl)) {
        if (!((ltl >= 1 && ltl <= 16) || (ltl >= 49 && ltl <= 560))) continue;
        uint8_t word[4] = {};
        int status = call(KR_OP_GET_PORT_VETH_TO_PHYS_PINNING, ltl, KR_FLAGS_OUT, word, 4);
        uint32_t uplink = status == KR_DPA_STATUS_OK ? kr_get_le32(word) : 0;
        if (!port_info(KR_LTL_ACTUAL | ltl, info)) continue;
        if (status != KR_DPA_STATUS_OK && kr_get_le32(info + KR_PI_PINNED_SUB_GRP_ID) == NO_SUB_GROUP) continue;
        row(ltl, info, uplink);
    }
}

}  // namespace

int kr_pc_table_dump(const char *args)
{
    uint32_t start = 0;
    if (rix_rcli_fromdpa != 0 && args != nullptr) {
        start = (uint32_t)strtoul(args, nullptr, 0);
        if (start > PC_ENTRIES) {
            kr_rcli_print("Invalid cookie param \n");
            return -1;
        }
    } else {
        kr_rcli_print("pce_ind    chan   pc_ltl   pce_in_pc   LACP   SG_ID   NumVethsPinned   mbrs\n"
                      "-------    ----   ------   ---------   ----   -----   --------------   ----\n");
    }
    static const sg_layout_t layout = {"%5d    ", "%4d*    ", "%51d    ", "%51d*   ", "%d,"};
    bool printed = false;
    uint8_t rec[KR_PC_INFO_SIZE];
    for (uint32_t index = start; index < PC_ENTRIES; index++) {
        read_pc_info(index, rec);
        const uint32_t ltl = kr_get_le32(rec + KR_PC_INFO_PC_LTL_OFF);
        if (ltl != 0) {
            const uint32_t lacp = read_u32(KR_OP_GET_PORT_IS_LACP, ltl, 0);
            const uint32_t entry = read_u32(KR_OP_GET_PORT_PC_ENTRY_INDEX, ltl, 8);
            kr_rcli_print("%7d    %4d   %6d   %9d   %4s   ", (int)index, (int)(kr_get_le32(rec + KR_PC_INFO_CHANNEL_OFF) + 1),
                          (int)ltl, (int)entry, lacp != 0 ? "Y" : "N");
            sub_group_lines(rec, KR_PC_INFO_NUM_PORTS_OFF, KR_PC_INFO_MEM_LLTL_OFF, kr_get_le32(rec + KR_PC_INFO_BCAST_SGID_OFF), layout, [&](uint32_t sg) {
                kr_rcli_print("%13d    ", (int)kr_get_le32(rec + KR_PC_INFO_NUM_PINNED_OFF + 4 * sg));
            });
            printed = true;
        }
        if (rix_rcli_fromdpa != 0) {
            rix_rcli_more_output = index + 1;
            return 0;
        }
    }
    if (printed || rix_rcli_fromdpa != 0) kr_rcli_print("* denotes a designated sub-group \n");
    rix_rcli_more_output = 0;
    return 0;
}

int kr_pc_table_debug_dump(const char *)
{
    uint8_t rec[KR_PCE_INFO_SIZE];
    for (uint32_t index = 0; index < PC_ENTRIES; index++) {
        memset(rec, 0, sizeof rec);
        call(KR_OP_GET_PCE_INFO, index, KR_FLAGS_OUT, rec, KR_PCE_INFO_SIZE);
        kr_rcli_print("\nPort_channel Table Entry %u\n", index);
        kr_rcli_print("PC LTL: %u\n", kr_get_le32(rec + KR_PCE_INFO_PC_LTL_OFF));
        kr_rcli_print("Channel number: %u\n", kr_get_le32(rec + KR_PCE_INFO_CHANNEL_OFF));
        kr_rcli_print("Designated SG: %u\n", kr_get_le32(rec + KR_PCE_INFO_BCAST_SGID_OFF));
        for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
            kr_rcli_print("Sub-group %u\n", sg);
            kr_rcli_print("Num ports in sub-group %u: %u\n", sg, kr_get_le32(rec + KR_PCE_INFO_NUM_PORTS_OFF + 4 * sg));
            kr_rcli_print("Num ports pinned to sub-group %u: %u\n", sg, kr_get_le32(rec + KR_PCE_INFO_NUM_PINNED_OFF + 4 * sg));
            kr_rcli_print("Member LTLs for sub-group %u: ", sg);
            for (uint32_t k = 0; k < KR_PC_MAX_MEMBERS; k++)
                kr_rcli_print("%u ", kr_get_le32(rec + KR_PCE_INFO_MEM_LLTL_OFF + 4 * (KR_PC_MAX_MEMBERS * sg + k)));
            kr_rcli_print("\n");
        }
    }
    return 0;
}

int kr_show_pc_internal(const char *)
{
    kr_rcli_print("chan  pc_ltl  SG_ID  NumVeths  NumVmotion  NumL2lisp  NumL3VNS  NumSpe  mbrs\n"
                  "----  ------  -----  --------  ----------  ---------  --------  ------  ----\n");
    static const sg_layout_t layout = {"%5d  ", "%4d*  ", "%28d  ", "%27d*  ", "%4d,"};
    uint8_t rec[KR_PC_INFO_SIZE];
    for (uint32_t index = 0; index < PC_ENTRIES; index++) {
        if (!read_pc_info(index, rec)) continue;
        const uint32_t ltl = kr_get_le32(rec + KR_PC_INFO_PC_LTL_OFF);
        if (ltl == 0) continue;
        kr_rcli_print("%4d  %6d  ", (int)(kr_get_le32(rec + KR_PC_INFO_CHANNEL_OFF) + 1), (int)ltl);
        sub_group_lines(rec, KR_PC_INFO_NUM_PORTS_OFF, KR_PC_INFO_MEM_LLTL_OFF, kr_get_le32(rec + KR_PC_INFO_BCAST_SGID_OFF), layout, [&](uint32_t sg) {
            kr_rcli_print("%8d  %10d  %9d  %8d  %6d  ", (int)kr_get_le32(rec + KR_PC_INFO_NUM_PINNED_OFF + 4 * sg),
                          (int)kr_get_le32(rec + KR_PC_INFO_NUM_VMOTION_OFF + 4 * sg), (int)kr_get_le32(rec + KR_PC_INFO_NUM_L2LISP_OFF + 4 * sg),
                          (int)kr_get_le32(rec + KR_PC_INFO_NUM_L3VNS_OFF + 4 * sg), (int)kr_get_le32(rec + KR_PC_INFO_NUM_SPECIAL_OFF + 4 * sg));
        });
    }
    return 0;
}

int kr_trunk_fromdpa_table_dump(const char *args)
{
    uint32_t view = KR_LTL_ACTUAL;
    uint32_t start = 0xFFFFFFFF;
    if (args != nullptr) {
        char work[WORK_SIZE] = {};
        strncpy(work, args, WORK_SIZE - 1);
        const char *words[3] = {};
        size_t n = 0;
        for (char *save = nullptr, *w = strtok_r(work, " \n", &save); w != nullptr && n < 3;
             w = strtok_r(nullptr, " \n", &save))
            words[n++] = w;
        if (n == 0) {
            kr_rcli_print("Error : invalid param received \n");
            return -1;
        }
        size_t cookie_at = n;   // the word that says cookie, if any
        if (strncmp(words[0], "priv", 4) == 0 || strncmp(words[0], "dov", 3) == 0) {
            view = view_of(words[0]);
            if (n > 1 && strncmp(words[1], "cookie", 6) == 0) cookie_at = 1;
        } else if (strncmp(words[0], "cookie", 6) == 0) {
            cookie_at = 0;
        } else {
            kr_rcli_print("Error : invalid param received \n");
            return -1;
        }
        if (cookie_at < n) {
            if (cookie_at + 1 >= n) {
                kr_rcli_print("Error : no cookie param received \n");
                return -1;
            }
            start = (uint32_t)strtoul(words[cookie_at + 1], nullptr, 0);
        }
    }
    uint32_t counted = 0;
    uint8_t info[KR_PORT_INFO_SIZE];
    for (uint32_t ltl = start;;) {
        if (!next_port(ltl, &ltl)) {
            rix_rcli_more_output = 0;
            return 0;
        }
        if (port_info(view | ltl, info)) {
            if (info[KR_PI_BD_TRUNK] != 0) continue;
            if (info[KR_PI_PORT_MODE] == MODE_TRUNK) trunk_lines(ltl, view, info, true);
        }
        if (++counted == 2) {
            rix_rcli_more_output = ltl;
            return 0;
        }
    }
}

int kr_trunk_table_dump(const char *args)
{
    if (rix_rcli_fromdpa != 0) return kr_trunk_fromdpa_table_dump(args);
    const uint32_t view = args != nullptr ? view_of(args) : KR_LTL_ACTUAL;
    uint8_t info[KR_PORT_INFO_SIZE];
    for (uint32_t ltl = 0xFFFFFFFF; next_port(ltl, &ltl);) {
        if (!port_info(view | ltl, info) || info[KR_PI_BD_TRUNK] != 0 || info[KR_PI_PORT_MODE] != MODE_TRUNK) continue;
        trunk_lines(ltl, view, info, false);
    }
    return 0;
}

int kr_bd_trunk_table_dump(const char *)
{
    uint8_t info[KR_PORT_INFO_SIZE];
    for (uint32_t ltl = 0xFFFFFFFF; next_port(ltl, &ltl);) {
        if (!port_info(KR_LTL_ACTUAL | ltl, info) || info[KR_PI_BD_TRUNK] == 0 || info[KR_PI_PORT_MODE] != MODE_TRUNK) continue;
        kr_rcli_print("BD Trunk port %d\n", (int)ltl);
        uint8_t bd[KR_BD_INFO_SIZE];
        bool usable;
        for (uint32_t hwbd = 0; next_bd(&hwbd, bd, &usable);) {
            if (!usable) continue;
            const uint32_t number = kr_get_le32(bd + KR_BDI_HWBD);
            uint8_t state = 0;
            if (cbl_state(KR_LTL_ACTUAL | ltl, (uint16_t)number, &state) && state != 0)
                kr_rcli_print("BD(%d) cbl %d, ", (int)number, (int)state);
        }
        kr_rcli_print("\n");
    }
    return 0;
}

int kr_show_ltl_map(const char *)
{
    kr_rcli_print("Local-LTL Global LTL\n"
                  "--------------------\n");
    for (uint32_t ltl = 16; next_port(ltl, &ltl);) {
        uint8_t word[4] = {};
        if (call(KR_OP_PIXM_LLTL_GET_GLTL, ltl, KR_FLAGS_OUT, word, 4) == KR_DPA_STATUS_OK)
            kr_rcli_print("%9d %10x \n", (int)ltl, kr_get_le32(word));
        else
            kr_rcli_print("Could not get GLTL for LTL %d\n", (int)ltl);
    }
    return 0;
}

int kr_show_pinning(const char *)
{
    kr_rcli_print("  LTL    IfIndex  PC_LTL  DOV_SGID  Eff_SGID  iSCSI_LTL*  Name\n");
    pinned_ports([](uint32_t ltl, const uint8_t *info, uint32_t uplink) {
        char name[KR_PI_DEVICE_NAME_SIZE + 1];
        device_name(info, name);
        kr_rcli_print("%5d   %8x  %6d  %8d  %8d  %9d   %s\n", (int)ltl, kr_get_le32(info + KR_PI_IF_INDEX),
                      (int)kr_get_le32(info + KR_PI_PC_LTL_USED), (int)kr_get_le32(info + KR_PI_PINNED_SGIDS_DOV),
                      (int)kr_get_le32(info + KR_PI_PINNED_SUB_GRP_ID), (int)uplink, name);
    });
    kr_rcli_print("\niSCSI_LTL* : iSCSI pinning overrides VPC-HM pinning\n");
    return 0;
}

int kr_show_pinning_dov_cfg(const char *)
{
    kr_rcli_print("  LTL    IfIndex  DOV_SGID  Backup_SGID\n");
    pinned_ports([](uint32_t ltl, const uint8_t *info, uint32_t) {
        char backups[80] = {};
        size_t used = 0;
        for (uint32_t slot = 1; slot < 8; slot++) {
            uint32_t sg = kr_get_le32(info + KR_PI_PINNED_SGIDS_DOV + 4 * slot);
            if (sg == NO_SUB_GROUP) continue;
            int n = snprintf(backups + used, sizeof backups - used, "%s%u", used != 0 ? "," : "", sg);
            if (n < 0 || (size_t)n >= sizeof backups - used) break;
            used += (size_t)n;
        }
        kr_rcli_print("%5d   %8x  %8d  %s\n", (int)ltl, kr_get_le32(info + KR_PI_IF_INDEX),
                      (int)kr_get_le32(info + KR_PI_PINNED_SGIDS_DOV), backups);
    });
    return 0;
}

int kr_show_multi_mac_capable_interfaces(const char *args)
{
    KR_LOG(kr_debug_print_krdump, KR_LVL_DEBUG, "In %s: args =%s\n", __func__, args != nullptr ? args : "(null)");
    uint32_t start = 0xFFFFFFFF;
    if (args != nullptr) {
        if (rix_rcli_fromdpa == 0 || strlen(args) <= 5 || strncmp(args, "cookie", 6) != 0) {
            kr_rcli_print("Syntax Error\n");
            return -1;
        }
        const char *value = kr_find_next_arg(args);
        if (value == nullptr) {
            kr_rcli_print("Error : no cookie param received\n");
            return -1;
        }
        start = (uint32_t)strtoul(value, nullptr, 0);
        if (start == 0) {
            kr_rcli_print("Invalid LTL\n");
            return -1;
        }
    } else {
        kr_rcli_print("Multi-Mac Capable Interfaces\n"
                      "-----------------------------\n");
    }
    for (uint32_t ltl = start; next_port(ltl, &ltl);) {
        uint8_t word[4] = {};
        if (call(KR_OP_MULTI_MAC_GET_INTERFACE, ltl, KR_FLAGS_OUT, word, 4) == KR_DPA_STATUS_OK &&
            kr_get_le32(word) != 0)
            kr_rcli_print("%d\n", (int)ltl);
        if (rix_rcli_fromdpa != 0) {
            rix_rcli_more_output = ltl;
            return 0;
        }
    }
    if (rix_rcli_fromdpa != 0) rix_rcli_more_output = 0;
    kr_rcli_print("\n");
    return 0;
}
