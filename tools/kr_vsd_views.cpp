// Virtual service domain and VLAN-to-segment mapping views of the inspection
// table: the installed virtual service domains with their ports and members,
// the ports that belong to one with their role, and each mapping port's VLANs
// with the bridge domain each maps to.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "if_index.h"
#include "kr_bytes.h"
#include "krdebug.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {


// Each view walks the data path with a cursor: the last zone id or port LTL goes in and the next
// one comes back, until a call fails. The port views then fetch each port's record and print a row
// from it. When rix_rcli_fromdpa is set, those views stop early and leave the last LTL in
// rix_rcli_more_output; the next call must bring it back as the argument's value, and 0 reports
// the end. The zone view has no such paging.
constexpr uint32_t KR_FLAGS_OUT = 0x01;
constexpr uint32_t KR_FLAGS_TWO_BUFFERS = 0x0B;
// Combined with the LTL in port_info; LTL 561 (0x231) is asked for as 0x2000231.
constexpr uint32_t KR_LTL_ACTUAL = 0x2000000;

// The virtual-zone record (op 350).
constexpr size_t VZONE_SIZE = 3104;
constexpr size_t VZ_ID = 0, VZ_ILTL = 4, VZ_OLTL = 8, VZ_DROP = 12, VZ_STATE = 13, VZ_NMLTL = 14, VZ_MEMBERS = 16;
// The room is what remains after the 16-byte head: (3104 - 16) / 4 = 772 LTLs.
constexpr size_t VZ_MEMBER_ROOM = 772;
static_assert(VZ_MEMBERS + 4 * VZ_MEMBER_ROOM == VZONE_SIZE);

// The port information record (op 44): interface index, VSD id and port type.

// The mapping's bridge domain (op 741): its name, at most 128 characters.
constexpr int MAPPING_FORWARD_REFERENCE = 4;

// Both ends are inclusive: the port views show LTLs 17 to 568 and walk past the others.
constexpr uint32_t FIRST_UPLINK = 17, LAST_CHANNEL = 568;
constexpr uint32_t LAST_VLAN = 4095;

int call(uint32_t op, uint32_t ident, uint8_t *rec, size_t size)
{
    return rix_dpa_call1(op, ident, KR_FLAGS_OUT, rec, (uint32_t)size, nullptr);
}

// 'prev' is passed by value, so callers may give the same variable for both parameters. Any
// failure ends the walk just as the last port does, and *ltl then keeps its value.
bool next_port(uint32_t prev, uint32_t *ltl)
{
    uint8_t word[4] = {};
    if (call(KR_OP_GET_NEXT_VALID_PORT, prev, word, 4) != KR_DPA_STATUS_OK) return false;
    *ltl = kr_get_le32(word);
    return true;
}

// The record is cleared first, so a reused buffer carries nothing over from the previous port.
bool port_info(uint32_t ltl, uint8_t rec[KR_PORT_INFO_SIZE])
{
    memset(rec, 0, KR_PORT_INFO_SIZE);
    return call(KR_OP_GET_PORT_INFO, KR_LTL_ACTUAL | ltl, rec, KR_PORT_INFO_SIZE) == KR_DPA_STATUS_OK;
}

bool debug_traces() { return (kr_debug_print_krdump & KR_LVL_DEBUG) != 0; }

// The row of a port that belongs to a virtual service domain; false (and
// nothing printed) for a port of none.
bool vsd_port_row(uint32_t ltl, const uint8_t *info)
{
    // A zone id of 0 means the port belongs to no virtual service domain.
    const uint16_t vsd = kr_get_le16(info + KR_PI_VZONE_ID);
    if (vsd == 0) {
        if (debug_traces()) KR_LOG(kr_debug_print_krdump, KR_LVL_DEBUG, "krvsim: skipping vsd default port\n");
        return false;
    }
    kr_rcli_print("%5d   %8x  %4d  ", (int)ltl, kr_get_le32(info + KR_PI_IF_INDEX), (int)vsd);
    switch (info[KR_PI_VZONE_SIDE]) {
    case 0: kr_rcli_print("\tINSIDE\n"); break;
    case 1: kr_rcli_print("\tOUTSIDE\n"); break;
    case 2: kr_rcli_print("\tREGULAR\n"); break;
    default: KR_LOG(kr_debug_print_krdump, KR_LVL_DEBUG, "krvsim: Uknown port type\n"); break;
    }
    return true;
}

// Shared by the tool's walk and the paged one, so both print the same columns.
const char *const kVsdPortsHeader = "  LTL   IfIndex    VSD_ID     VSD_PORT_TYPE\n";

}  // namespace

int kr_vsim_show_vsds(const char *)
{
    kr_rcli_print(" ID  Def_Act ILTL  OLTL  NMLTL  State    Member LTLs\n");
    uint8_t rec[VZONE_SIZE];
    for (uint32_t prev = 0;;) {
        // Cleared each round because the same buffer receives every zone.
        memset(rec, 0, sizeof rec);
        if (call(KR_OP_VSIM_GET_NEXT_VZONE, prev, rec, VZONE_SIZE) != KR_DPA_STATUS_OK) break;
        const uint16_t id = kr_get_le16(rec + VZ_ID);
        const uint8_t members = rec[VZ_NMLTL];
        kr_rcli_print("%3d   %4s  %4d  %4d  %4d  %6s", (int)id, rec[VZ_DROP] != 0 ? "DROP" : "FRWD",
                      (int)kr_get_le32(rec + VZ_ILTL), (int)kr_get_le32(rec + VZ_OLTL), (int)members,
                      rec[VZ_STATE] != 0 ? "ENA" : "DIS");
        kr_rcli_print("\t");
        // The count comes from a single byte, at most 255, so the room of 772 is never reached.
        // The first LTL goes without a comma, giving "20,21,22".
        for (uint32_t i = 0; i < members && i < VZ_MEMBER_ROOM; i++)
            kr_rcli_print(i == 0 ? "%d" : ",%d", (int)kr_get_le32(rec + VZ_MEMBERS + 4 * i));
        // An answer with the id that was just asked from would repeat forever; the walk stops
        // after printing that row.
        kr_rcli_print("\n");
        // The next call asks for the zone after this one.
        if (id == prev) break;
        prev = id;
    }
    return 0;
}

// Prints at most one row per call. A null argument is the first page, with the header and a start
// from all ones; otherwise the walk resumes after the LTL given as the argument's value.
int kr_port_fromdpa_vsd_ports(const char *args)
{
    uint32_t ltl = 0xFFFFFFFF;
    if (args != nullptr) {
        const char *value = kr_find_next_arg(args);
        if (value == nullptr) {
            kr_rcli_print("Error : no cookie param received \n");
            return -1;
        }
        ltl = (uint32_t)strtoul(value, nullptr, 0);
    } else {
        kr_rcli_print("%s", kVsdPortsHeader);
    }
    uint8_t info[KR_PORT_INFO_SIZE];
    while (next_port(ltl, &ltl)) {
        if (ltl < FIRST_UPLINK || ltl > LAST_CHANNEL) continue;
        // An unreadable port ends the page without a row, but the walk can resume after it. The
        // tool's walk simply goes on to the next port.
        if (!port_info(ltl, info)) {
            rix_rcli_more_output = ltl;
            return 0;
        }
        if (!vsd_port_row(ltl, info)) continue;
        rix_rcli_more_output = ltl;
        return 0;
    }
    // 0 is unambiguous as the end mark, since the LTLs reported above lie between 17 and 568.
    rix_rcli_more_output = 0;
    return 0;
}

int kr_vsim_show_vsd_ports(const char *args)
{
    if (rix_rcli_fromdpa == 1) return kr_port_fromdpa_vsd_ports(args);
    kr_rcli_print("%s", kVsdPortsHeader);
    uint8_t info[KR_PORT_INFO_SIZE];
    for (uint32_t ltl = 0xFFFFFFFF; next_port(ltl, &ltl);) {
        if (ltl < FIRST_UPLINK || ltl > LAST_CHANNEL) continue;
        if (port_info(ltl, info)) vsd_port_row(ltl, info);
    }
    return 0;
}

// The tool takes no argument here; only a paged call may pass one, and it must begin with
// "cookie". Each paged call covers one port that has the mapping flag set.
int kr_show_vlan_vxlan_mapping(const char *args)
{
    KR_LOG(kr_debug_print_krdump, KR_LVL_DEBUG, "In %s: args =%s\n", "kr_show_vlan_vxlan_mapping",
           args != nullptr ? args : "(null)");
    uint32_t ltl = 0;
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
        ltl = (uint32_t)strtoul(value, nullptr, 0);
        // 0 is the starting position of a call without arguments, so it is refused as a resume
        // value.
        if (ltl == 0) {
            kr_rcli_print("Invalid LTL\n");
            return -1;
        }
    }
    uint8_t *info = static_cast<uint8_t *>(malloc(KR_PORT_INFO_SIZE));
    if (info == nullptr) {
        kr_rcli_print("%s: malloc failed\n", "kr_show_vlan_vxlan_mapping");
        return 0;
    }
    // Only the first page carries the header, since resumed calls have an argument.
    if (args == nullptr)
        kr_rcli_print("* -> Indicates forward-referenced BD\n"
                      "LTL     DOV Port    VLAN      Segment\n"
                      "--------------------------------------\n");
    while (next_port(ltl, &ltl)) {
        uint8_t flag[4] = {};
        if (call(KR_OP_GET_LTL_VLAN_VXLAN_FLAG, ltl, flag, 4) != KR_DPA_STATUS_OK || kr_get_le32(flag) == 0) continue;
        kr_rcli_print("%d", (int)ltl);
        // The LTL is already printed without a line end, so both branches must finish the line.
        if (port_info(ltl, info) && kr_get_le32(info + KR_PI_IF_INDEX) != 0) {
            char name[16] = {};
            snprintf_if_index_short(name, sizeof name, kr_get_le32(info + KR_PI_IF_INDEX));
            name[sizeof name - 1] = '\0';
            kr_rcli_print("%12s\n", name);
        } else {
            kr_rcli_print("\n");
        }
        // Every VLAN is asked for singly, up to 4095 calls per port; statuses other than the two
        // handled print nothing.
        for (uint32_t vlan = 1; vlan <= LAST_VLAN; vlan++) {
            uint8_t key[4];
            kr_put_le32(key, vlan);
            uint8_t bd[KR_BD_INFO_SIZE] = {};
            int status = rix_dpa_call2(KR_OP_GET_VLAN_VXLAN_MAPPING, ltl, KR_FLAGS_TWO_BUFFERS, key, sizeof key,
                                       nullptr, bd, sizeof bd, nullptr);
            if (status == KR_DPA_STATUS_OK) {
                char name[(KR_BD_NAME_SIZE - 1) + 1];
                // The copy adds its own terminator, so a name that fills its whole field still
                // prints correctly.
                memcpy(name, bd + KR_BDI_NAME, (KR_BD_NAME_SIZE - 1));
                name[(KR_BD_NAME_SIZE - 1)] = '\0';
                kr_rcli_print("%22d %12s\n", (int)vlan, name);
            } else if (status == MAPPING_FORWARD_REFERENCE) {
                kr_rcli_print("%22d %12s\n", (int)vlan, "*");
            }
        }
        // This exit leaves the loop early and has to free the record itself. The page ends after a
        // flagged port even if none of its VLANs was mapped.
        if (rix_rcli_fromdpa != 0) {
            rix_rcli_more_output = ltl;
            free(info);
            return 0;
        }
    }
    if (rix_rcli_fromdpa != 0) rix_rcli_more_output = 0;
    kr_rcli_print("\n");
    free(info);
    return 0;
}
