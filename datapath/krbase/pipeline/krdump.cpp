// The table dumps and consistency checks of the text commands. Every line is
// one record of the host log, ended by two line ends unless it is a piece of
// a line (one line end).
#include "krdump.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bitset.h"
#include "kr_bytes.h"
#include "krbd.h"
#include "krcard.h"
#include "krdatapath.h"
#include "krdump_neighbours.h"
#include "krflood.h"
#include "krheap.h"
#include "krl2table.h"
#include "krlog.h"
#include "krpixmtable.h"
#include "krport_egress.h"
#include "krport_ingress.h"
#include "krport_stats.h"
#include "krportchannel.h"
#include "krporttable.h"
#include "krpktcapture.h"
#include "krportvlan.h"
#include "krspan.h"
#include "krstrings.h"
#include "vmkapi.h"

// Prints the switch's tables, counters and settings to the host log and shows how views of the
// same port differ. The command rows bind typed words to handlers. A handler walks ports or bridge
// domains with the two walk templates, has the kr_get_* operations fill byte buffers, and prints
// the decoded fields through put. A port's record exists in several views, picked by flag bits
// ORed into its LTL: actual, priv, or neither flag. No lock is held here across a walk, so a table
// that changes meanwhile can appear partly old and partly new.
uint32_t kr_debug_print_krdump = KR_DEBUG_DEFAULT;

// The switches the stats dump prints, each owned by its stage or by the text
// commands.
extern uint32_t kr_drop_egress;
extern uint32_t kr_drop_cpu;
extern uint32_t kr_drop_flood;

// Passes this file's own debug word to KR_LOG, while LINE and PIECE write to the host log without
// consulting it.
#define DUMP_DEBUG(...) KR_LOG(kr_debug_print_krdump, KR_LVL_DEBUG, __VA_ARGS__)

// Each keyword list ends in nullptr and the KRCMD_END row closes the table, so a new command
// belongs above that row. The two L2 rows differ in their handlers: one needs a bridge domain
// number in its text, the other ignores its text.
const krcmd_entry_t kr_dump_cmd_rows[] = {
    {KRCMD_CMD, kr_l2_table_dump_bd, nullptr, "Dump the L2 table", "<bd-number>", {"dump", "l2", nullptr}, 0},
    {KRCMD_CMD, kr_l2_table_dump_all, nullptr, "Dump the L2 table", nullptr, {"dump", "l2", "all", nullptr}, 0},
    {KRCMD_CMD, kr_card_dump, nullptr, "Dump the card's global info", nullptr, {"dump", "card", nullptr}, 0},
    {KRCMD_CMD, kr_port_table_dump, nullptr, "Dump the port table", "<priv|dpa|cp>", {"dump", "port", nullptr}, 0},
    {KRCMD_CMD, kr_pc_table_dump, nullptr, "Dump the port channel table", nullptr, {"dump", "pc", nullptr}, 0},
    {KRCMD_CMD, kr_port_table_mac_dump, nullptr, "Dump the port table MAC entries", nullptr,
     {"dump", "portmac", nullptr}, 0},
    {KRCMD_CMD, kr_trunk_table_dump, nullptr, "Dump the trunk ports in the port table", "<priv|dpa|cp>)",
     {"dump", "trunk", nullptr}, 0},
    {KRCMD_CMD, kr_bd_table_dump, nullptr, "Dump the BD table", nullptr, {"dump", "bd", nullptr}, 0},
    {KRCMD_CMD, kr_datapath_print_stats, nullptr, "Dump the data path stats", nullptr, {"dump", "datapath", nullptr},
     0},
    {KRCMD_CMD, kr_porttable_print_stats, nullptr, "Dump port stats", nullptr, {"dump", "stats", nullptr}, 0},
    {KRCMD_CMD, kr_ccheck_port, nullptr, "Consistency checker on KR ports", nullptr, {"ccheck", "port", nullptr}, 0},
    {KRCMD_CMD, kr_ccheck_bd, nullptr, "Consistency checker on KR BDs", nullptr, {"ccheck", "bd", nullptr}, 0},
    {KRCMD_CMD, kr_dump_span_sessions, nullptr, "Dump SPAN Session info", nullptr, {"dump", "span", nullptr}, 0},
    {KRCMD_END, nullptr, nullptr, nullptr, nullptr, {nullptr}, 0},
};

namespace {

// One record: 'ends' is "\n" for a piece of a line, "\n\n" otherwise.
void put(const char *ends, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into a stack buffer first so that a text and its line ends reach the log in one call. A
// text longer than 511 characters is cut there, but the ends are added afterwards and so survive
// the cut.
void put(const char *ends, const char *fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // The finished text is an argument and not the format, so a percent sign inside a port or card
    // name is printed as it stands.
    vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "%s%s", text, ends);
}
// LINE("%s", "") writes the line ends alone; the dumps use it to close a line built from PIECE
// calls and to separate blocks.
#define LINE(...) put("\n\n", __VA_ARGS__)
#define PIECE(...) put("\n", __VA_ARGS__)

uint32_t u32_of(const uint8_t *w) { return kr_get_le32(w); }

// The valid ports from 'first' on (0xFFFFFFFF: from LTL 0), ascending.
template <typename F>
void each_valid_port(uint32_t first, F f)
{
    uint8_t w[4];
    // The operation is given the previous LTL and writes the next valid one into w; any nonzero
    // return ends the walk.
    for (uint32_t prev = first; kr_get_next_valid_port(prev, w) == 0;) {
        uint32_t ltl = u32_of(w);
        // Each LTL must be above the last, which keeps the walk finite if the operation wraps
        // round. The start value 0xFFFFFFFF is exempt, since no LTL could be above it. Starting
        // from 0 instead means LTL 0 is never visited.
        if (prev != 0xFFFFFFFF && ltl <= prev) break;
        prev = ltl;
        f(ltl);
    }
}

// Every bridge domain in use, ascending.
template <typename F>
void each_bd(F f)
{
    uint8_t w[4];
    // The walk asks for the bridge domain after 0, so f is never called with 0.
    for (uint32_t bd = 0; kr_get_next_hwbd(bd, w) == 0;) {
        uint32_t next = u32_of(w);
        // A number that doesn't rise ends the walk: after 5, a reply of 2 stops it instead of
        // starting a second round.
        if (next == 0 || next <= bd) break;
        bd = next;
        f(bd);
    }
}

// The bridge domain's VLAN, or -1 when its information cannot be read.
int bd_vlan(uint32_t bd)
{
    uint8_t info[KR_BD_INFO_SIZE] = {};
    // The int result keeps -1 apart from every 16-bit VLAN, so callers have to test the sign
    // before they narrow it to uint16_t.
    if (kr_get_bd_info(bd, info) != 0) return -1;
    return kr_get_le16(info + KR_BDI_VLAN);
}

// The view a dump's text asks for, as LTL bits.
uint32_t view_bits(const char *text)
{
    // Only the first letters are compared, so "private" selects the same view as "priv". Both
    // "dpa" and "cp" give no flag at all, and a missing or different text gives the actual view.
    if (text != nullptr && vmk_Strncmp(text, "priv", 4) == 0) return KR_LTL_PRIV_FLAG;
    if (text != nullptr && (vmk_Strncmp(text, "dpa", 3) == 0 || vmk_Strncmp(text, "cp", 2) == 0)) return 0;
    return KR_LTL_ACTUAL_FLAG;
}

// The port's forwarding state of 'vlan' in the view of 'bits': 1 forwarding,
// else 0 (also when it cannot be read).
int cbl_state(uint32_t ltl, uint32_t bits, uint16_t vlan)
{
    uint8_t rec[KR_PORT_CBL_STATE_SIZE] = {};
    // The record is input and output at once: the VLAN asked about goes in before the call, and
    // the state is read from the same buffer after it.
    kr_put_le16(rec + KR_CBL_REC_VLAN_OFF, vlan);
    if (kr_get_port_cbl_state(ltl | bits, rec) != 0) return 0;
    return rec[KR_CBL_REC_STATE_OFF] == 1 ? 1 : 0;
}

// Takes a buffer for one port information record, which holds nothing meaningful until
// kr_get_port_info has succeeded on it. A failure is logged here under the caller's name, so the
// caller only tests for nullptr and leaves. Each buffer obtained has to go back through
// free_record.
uint8_t *alloc_record(const char *fn)
{
    uint8_t *rec = static_cast<uint8_t *>(kr_heap_alloc(kr_datapath_heap, KR_PORT_INFO_SIZE));
    if (rec == nullptr) DUMP_DEBUG("%s: Error in alloc from datapath heap", fn);
    return rec;
}

void free_record(uint8_t *rec) { kr_heap_free(kr_datapath_heap, rec); }

// Folds every value but 1 into DOWN, whereas state_name keeps 2 apart from values such as 0, which
// it prints as NONE.
const char *up_down(uint8_t v) { return v == 1 ? "UP" : "DOWN"; }
// Uses the same mode numbers that the port dumps branch on: 1 for a trunk, 2 for a promiscuous
// port, 3 for a host port.
const char *mode_name(uint8_t m)
{
    switch (m) {
    case 0: return "ACCESS";
    case 1: return "TRUNK";
    case 2: return "PVLAN-PROM";
    case 3: return "PVLAN-HOST";
    default: return "NONE";
    }
}
const char *type_name(uint8_t t) { return t == 1 ? "PHY" : t == 2 ? "VIR" : t == 3 ? "CHN" : "NONE"; }
const char *state_name(uint8_t s) { return s == 1 ? "UP" : s == 2 ? "DOWN" : "NONE"; }

// The number a command's text names (base 0; no number reads as 0).
unsigned long number_of(const char *text) { return vmk_Strtoul(text, nullptr, 0); }

}  // namespace

// ---- Layer-2 tables ----------------------------------------------------------------------------

int kr_l2_table_dump_bd(const char *text)
{
    if (text == nullptr) return -1;
    // Base 0 accepts the usual C prefixes, so "16" and "0x10" name the same bridge domain.
    kr_l2_table_dump((uint16_t)number_of(text));
    return 0;
}

int kr_l2_table_dump_all(const char *)
{
    each_bd([](uint32_t bd) { kr_l2_table_dump((uint16_t)bd); });
    return 0;
}

// Prints one bridge domain's limits and then its addresses. If one of the three limits can't be
// read the bridge domain is passed over without a line, and a dump of all of them goes on with the
// next.
void kr_l2_table_dump(uint16_t bd)
{
    uint8_t max[4], count[4], timeout[4];
    if (kr_get_bd_ft_entry_max(bd, max) != 0 || kr_get_bd_ft_entry_count(bd, count) != 0 ||
        kr_get_bd_ft_timeout(bd, timeout) != 0)
        return;
    LINE("Bridge domain %d brtmax %d, brtcnt %d, timeout %d", (int)bd, (int)u32_of(max), (int)u32_of(count),
         (int)u32_of(timeout));
    DUMP_DEBUG("kr_l2_table_dump");
    // The cursor is the address last printed. All zeros ask for the first entry, and each round
    // copies the entry's address back so that the next call moves past it.
    uint8_t cursor[6] = {};
    uint8_t rec[KR_BD_FT_ENTRY_SIZE];
    static const uint8_t zero[6] = {};
    while (kr_get_next_bd_ft_entry(bd, cursor, rec) == 0) {
        kr_bd_ft_entry_t e;
        kr_bd_ft_entry_decode(rec, &e);
        // The PVLAN bit is tested before the static bit, so flags of 0x05 print PVLAN, 0x01 prints
        // Static and 0x00 prints Dynamic.
        const char *kind = (e.flags & 0x04) != 0 ? "PVLAN" : (e.flags & 0x01) != 0 ? "Static" : "Dynamic";
        const uint8_t *m = e.mac;
        LINE("    %7.7s MAC %02x:%02x:%02x:%02x:%02x:%02x  LTL %5d pvlan %5d ", kind, m[0], m[1], m[2], m[3], m[4],
             m[5], (int)e.ltl, (int)e.sec_vlan);
        // An all-zero address would start the walk again: it ends it.
        if (memcmp(m, zero, 6) == 0) break;
        memcpy(cursor, m, 6);
    }
}

// ---- Bridge-domain table -----------------------------------------------------------------------

int kr_bd_table_dump(const char *)
{
    // The buffer starts as zero, so a count that the operation doesn't write prints as 0. The
    // number comes from its own operation and not from the walk below.
    uint8_t w[4] = {};
    kr_get_number_of_bds(0, w);
    LINE("Number of valid BDS: %d", (int)u32_of(w));
    each_bd([](uint32_t bd) { kr_bd_dump(bd); });
    return 0;
}

// Prints the ports and multicast groups of one bridge domain. If its information can't be read,
// that error is returned and nothing is printed. Otherwise the result is the code that ended the
// group walk, which is nonzero even after a complete dump; each_bd's callback drops it.
int kr_bd_dump(uint32_t bd)
{
    uint8_t info[KR_BD_INFO_SIZE] = {};
    uint32_t rc = kr_get_bd_info(bd, info);
    if (rc != 0) return (int)rc;
    uint16_t vlan = kr_get_le16(info + KR_BDI_VLAN);
    uint8_t w[4];
    // A count of -1 tells a failed read from a bridge domain without ports.
    int count = kr_get_bd_port_count(bd, w) == 0 ? (int)u32_of(w) : -1;
    LINE("BD %d, vdc %d, vlan %d, %d ports", (int)bd, (int)kr_get_le16(info + KR_BDI_VDC), (int)vlan, count);
    LINE("Portlist:");
    uint32_t printed = 0;
    // The same four bytes now serve as the cursor of the port walk: 0xFFFFFFFF asks for the first
    // port, and each call replaces the port in w by the one after it.
    kr_put_le32(w, 0xFFFFFFFF);
    while (kr_get_next_bd_port(bd, w) == 0) {
        LINE("  %5d", (int)u32_of(w));
        // An empty record follows every tenth port, and the test after the loop closes a last
        // group that isn't full. With 23 ports they come after the 10th, 20th and 23rd; with 20
        // ports or none the later test adds nothing.
        if (++printed % 10 == 0) LINE("%s", "");
    }
    if (printed % 10 != 0) LINE("%s", "");
    LINE("Multicast Group Table:");
    uint8_t gw[4] = {};
    int walk;
    // The call in the condition advances gw in place, so the continue below still moves on to the
    // next group. The code is kept because it becomes the return value.
    while ((walk = (int)kr_get_next_vlan_v4_group(vlan, gw)) == 0) {
        uint32_t group = kr_get_le32(gw);
        uint8_t rec[KR_L2MCAST_GROUP_LTL_REC];
        // The lookup record carries the VLAN in its first word; the second is cleared beforehand
        // and holds the group's LTL after a successful call.
        kr_put_le32(rec, vlan);
        kr_put_le32(rec + 4, 0);
        if (kr_group_get_ltl(group, rec) != 0) {
            DUMP_DEBUG("Group %d.%d.%d.%d LTL Unknown", (int)(group >> 24), (int)((group >> 16) & 0xFF),
                       (int)((group >> 8) & 0xFF), (int)(group & 0xFF));
            continue;
        }
        // The group number has its first octet in the top byte: 0xE0000105 prints as 224.0.1.5.
        LINE("Group %d.%d.%d.%d Multicast LTL %d ", (int)(group >> 24), (int)((group >> 16) & 0xFF),
             (int)((group >> 8) & 0xFF), (int)(group & 0xFF), (int)kr_get_le32(rec + 4));
        // Without a destination list only the group line appears. The member walk starts after 0
        // and stops at the first result that isn't positive.
        if (kr_int32_list_t *list = kr_pixm_get_md_list(kr_get_le32(rec + 4)))
            for (int32_t m = kr_int32_list_next(list, 0); m > 0; m = kr_int32_list_next(list, m)) LINE("    %d", m);
    }
    return walk;
}

int kr_ccheck_bd(const char *)
{
    LINE("Running consistency checker on BDs");
    uint8_t w[4] = {};
    kr_get_number_of_bds(0, w);
    LINE("Number of valid BDS: %d", (int)u32_of(w));
    each_bd([](uint32_t bd) {
        uint8_t flag = 0;
        // The VLAN itself isn't printed; reading it only tests that the bridge domain's
        // information is available. A failed read skips this bridge domain and not the rest of the
        // walk.
        if (bd_vlan(bd) < 0 || kr_get_bd_flag(bd, &flag) != 0) return;
        // The two flag bits are independent: 0x03 prints both PRIV and CP, 0x01 only CP.
        LINE("BD         : %4d,  Creator: %6s, %6s", (int)bd, (flag & 0x02) != 0 ? "PRIV" : "    ",
             (flag & 0x01) != 0 ? "CP  " : "    ");
    });
    return 0;
}

// ---- Port table --------------------------------------------------------------------------------

int kr_port_table_dump(const char *text)
{
    uint32_t bits = view_bits(text);
    LINE("  LTL   if_index   vlan    bndl    device  type  admin state cbl   mode      VM, vmknic, or vswif name");
    // One buffer serves the whole walk and is filled anew for each port, so it may be freed only
    // after the walk has returned.
    uint8_t *rec = alloc_record(__func__);
    if (rec == nullptr) return 1;
    each_valid_port(0xFFFFFFFF, [&](uint32_t ltl) {
        // Returning from the callback skips this port alone.
        if (kr_get_port_info(ltl | bits, rec) != 0) return;
        uint8_t mode = rec[KR_PI_PORT_MODE];
        char name[KR_PI_DEVICE_NAME_SIZE];
        memcpy(name, rec + KR_PI_DEVICE_NAME, sizeof name);
        // The name field is copied at its full size and may have no terminator, so the last byte
        // is forced to zero before the name is printed as a string.
        name[sizeof name - 1] = 0;
        LINE("%5d   %8x  %5d %1s %5d  %08x  %4s   %4s  %4s  %2d %6s %-30s", (int)ltl, u32_of(rec + KR_PI_IF_INDEX),
             (int)kr_get_le16(rec + KR_PI_NATIVE_VLAN), mode == 1 ? "T" : " ", (int)u32_of(rec + KR_PI_PC_LTL),
             (unsigned)mode, rec[KR_PI_PORT_TYPE] == 1 ? "PHYS" : "VIRT", up_down(rec[KR_PI_ADMIN_STATE]),
             up_down(rec[KR_PI_PORT_STATE]), (int)rec[KR_PI_CBL_STATE], mode == 1 ? "TRUNK" : "ACCESS", name);
        uint16_t primary = kr_get_le16(rec + KR_PI_PVLAN_PRIMARY);
        uint16_t secondary = kr_get_le16(rec + KR_PI_PVLAN_SECONDARY);
        uint32_t type = u32_of(rec + KR_PI_PVLAN_TYPE);
        if (mode == 1) {
            if (type == 3) LINE("        pvlan promiscuous trunk port %d", (int)primary);
            // Each of the 4096 VLAN numbers is looked up in the port's promiscuous table, and only
            // a VLAN mapped to a different one is printed. An entry of 100 to 100 stays silent,
            // 100 to 200 gives a line.
            for (uint32_t v = 0; v < 4096; v++) {
                uint8_t t[KR_PVLAN_PROMIS_REC_SIZE] = {};
                kr_put_le16(t + KR_PVLAN_PROMIS_VLAN_OFF, (uint16_t)v);
                if (kr_get_port_pvlan_promiscuous_table(ltl, t) != 0) continue;
                uint16_t to = kr_get_le16(t + KR_PVLAN_PROMIS_VALUE_OFF);
                if (to != v) LINE("            %d --> %d", (int)v, (int)to);
            }
        } else if (mode == 3) {
            // For a host port, type 5 prints as community and type 4 as isolated; other types add
            // no line.
            if (type == 5) LINE("     pvlan community %d %d", (int)primary, (int)secondary);
            if (type == 4) LINE("     pvlan isolated %d %d", (int)primary, (int)secondary);
        } else if (mode == 2) {
            LINE("            pvlan promiscuous %d", (int)primary);
            // The bitmap is read only at its full size: 4096 VLANs at one bit each make 512 bytes.
            if (u32_of(rec + KR_PI_PVLAN_BMP_SIZE) == 512) {
                const uint8_t *bmp = rec + KR_PI_PVLAN_BMP;
                // VLAN v is bit v & 7 of byte v >> 3: VLAN 100 is byte 12, mask 0x10.
                for (uint32_t v = 0; v < 4096; v++)
                    if ((bmp[v >> 3] & (1u << (v & 7))) != 0) LINE("            %d", (int)v);
            }
        }
    });
    free_record(rec);
    return 0;
}

int kr_trunk_table_dump(const char *text)
{
    uint32_t bits = view_bits(text);
    uint8_t *rec = alloc_record(__func__);
    if (rec == nullptr) return 1;
    each_valid_port(0xFFFFFFFF, [&](uint32_t ltl) {
        if (kr_get_port_info(ltl | bits, rec) != 0 || rec[KR_PI_PORT_MODE] != 1) return;
        LINE("Trunk port %d native_vlan %d CBL %d", (int)ltl, (int)kr_get_le16(rec + KR_PI_NATIVE_VLAN),
             (int)rec[KR_PI_CBL_STATE]);
        // The VLANs tried are those of the bridge domains in use, so this inner walk runs once per
        // trunk port.
        each_bd([&](uint32_t bd) {
            int vlan = bd_vlan(bd);
            // The sign test comes first because -1 narrowed to 16 bits would be asked about as
            // VLAN 65535. The state is read in the same view as the port record.
            if (vlan >= 0 && cbl_state(ltl, bits, (uint16_t)vlan) == 1) PIECE("vlan(%d) cbl %d, ", vlan, 1);
        });
        LINE("%s", "");
    });
    free_record(rec);
    return 0;
}

int kr_port_table_mac_dump(const char *)
{
    LINE("LTL     mac address");
    each_valid_port(0xFFFFFFFF, [](uint32_t ltl) {
        uint8_t m[6];
        // The operation gets the count by pointer, so it is set to the room in m again for every
        // port.
        uint32_t count = 6;
        if (kr_get_port_mac_addr(ltl, m, &count) != 0) return;
        LINE("%5d     %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", (int)ltl, m[0], m[1], m[2], m[3], m[4], m[5]);
    });
    return 0;
}

// ---- Port channels -----------------------------------------------------------------------------

int kr_pc_table_dump(const char *)
{
    LINE("pce_ind    chan   pc_ltl   pce_in_pc   SG_ID   mbrs");
    LINE("-------    ----   ------   ---------   -----   ----");
    for (uint32_t i = 0; i < KR_MAX_PC; i++) {
        uint8_t w[4] = {};
        uint32_t ltl = kr_get_channel_port_index(i, w) == 0 ? u32_of(w) : 0;
        uint32_t chan = kr_get_channel_number(i, w) == 0 ? u32_of(w) : 0;
        // A slot without a port LTL, or one whose entry can't be read, keeps KR_PC_INDEX_NONE in
        // the pce_in_pc column.
        uint32_t index = KR_PC_INDEX_NONE;
        if (ltl != 0 && kr_get_port_pc_entry_index(ltl, w) == 0) index = u32_of(w);
        // Channel numbers are counted from 0 and printed from 1: a stored 4 appears as 5.
        PIECE("%7d    %4d   %6d   %9d   ", (int)i, (int)(chan + 1), (int)ltl, (int)index);
        // The member record starts as zeros and the return code isn't needed: if nothing is
        // written, each sub-group shows a count of zero and no members.
        uint8_t members[KR_CHANNEL_MEMBERS_SIZE] = {};
        kr_get_channel_members(i, members);
        // The first sub-group's number follows the slot's columns. Those take 7+4+4+3+6+3+9+3 = 39
        // characters and the number 5, so later sub-groups are padded to 44 to end in the same
        // column.
        for (uint32_t g = 0; g < KR_PC_MAX_SUB_GROUPS; g++) {
            if (g == 0)
                PIECE("%5d    ", 0);
            else
                PIECE("%44d    ", (int)g);
            uint32_t n = u32_of(members + KR_CHANNEL_MEMBERS_NUM_PORTS_OFF + 4 * g);
            // The count is capped at the row's size so that a larger stored value can't read into
            // the next sub-group. Members lie row after row: if KR_PC_MAX_MEMBERS were 8, member 3
            // of sub-group 2 would be word 19.
            for (uint32_t k = 0; k < n && k < KR_PC_MAX_MEMBERS; k++)
                PIECE("%d,", (int)u32_of(members + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 4 * (g * KR_PC_MAX_MEMBERS + k)));
            LINE("%s", "");
        }
    }
    return 0;
}

// ---- Card record -------------------------------------------------------------------------------

int kr_card_dump(const char *)
{
    uint8_t w[4];
    // This first read doubles as a probe: if it fails, the rest of the dump is dropped, with a
    // debug message and a result of 0.
    if (kr_get_card_uuid_type(0, w) != 0) {
        DUMP_DEBUG("kr_card_dmp: card API is not working");
        return 0;
    }
    uint32_t uuid_type = u32_of(w);
    char text[256];
    // The length tells each call how much of text it may fill and is passed by pointer, so it is
    // set again before every call. From here on a field that can't be read merely loses its line.
    uint32_t len = 48;
    if (kr_get_card_uuid(0, text, &len) == 0) LINE("Card UUID type %2d: %s", (int)uuid_type, text);
    len = 256;
    if (kr_get_card_name(0, text, &len) == 0) LINE("Card name: %s", text);
    len = 256;
    if (kr_get_card_switch_name(0, text, &len) == 0) LINE("Switch name: %s", text);
    len = 48;
    if (kr_get_card_switch_uuid(0, text, &len) == 0) LINE("Switch uuid: %s", text);
    if (kr_get_card_domain(0, w) == 0) LINE("Card domain: %d", (int)u32_of(w));
    if (kr_get_card_number(0, w) == 0) LINE("Card slot: %d", (int)u32_of(w));
    static const char *const mac_lines[] = {"AIPC MAC: %s", "Inband MAC: %s", "SPAN MAC: %s"};
    // Indexes 1 to 3 select the card's addresses in the order of mac_lines, hence the i - 1.
    for (uint32_t i = 1; i <= 3; i++) {
        uint8_t mac[6];
        if (kr_get_card_mac_address(i, mac) != 0) continue;
        char t[20];
        snprintf_mac_address(t, sizeof t, mac);
        put("\n\n", mac_lines[i - 1], t);
    }
    uint8_t mac[6];
    if (kr_get_user_dpa_mac(0, mac) == 0) {
        char t[20];
        snprintf_mac_address(t, sizeof t, mac);
        LINE("USER DPA MAC: %s", t);
    }
    if (kr_get_card_management_ip(0, w) == 0) {
        char t[20];
        uint32_t ip;
        // The address is copied byte for byte, so it reaches the formatter in the order in which
        // the operation stored it.
        memcpy(&ip, w, 4);
        snprintf_ip_address(t, sizeof t, ip);
        LINE("Management IPv4 address: %s", t);
    }
    uint8_t v6[16];
    if (kr_get_card_management_ipv6(0, v6) == 0) {
        char t[50];
        snprintf_ipv6_address(t, sizeof t, v6);
        LINE("Management IPv6 address: %s", t);
    }
    // The first argument chooses the kind of port: 1 for physical, 2 for virtual.
    if (kr_get_card_max_ports(1, w) == 0) LINE("Max physical ports: %d", (int)u32_of(w));
    if (kr_get_card_max_ports(2, w) == 0) LINE("Max virtual ports: %d", (int)u32_of(w));
    if (kr_get_card_control_vlan(0, w) == 0) LINE("Card control VLAN: %d", (int)u32_of(w));
    if (kr_get_card_packet_vlan(0, w) == 0) LINE("Card packet VLAN: %d", (int)u32_of(w));
    if (kr_get_card_stats(0, w) == 0) LINE("Card stats: %d", (int)u32_of(w));
    return 0;
}

// ---- Switches and counters -----------------------------------------------------------------------

int kr_datapath_print_stats(const char *)
{
    // Each switch is read by itself, so a change made during the dump may show in the later lines
    // only.
    LINE("Data path enabled: %d", (int)kr_get_datapath_enabled());
    LINE(" Drop all ingress: %d", (int)kr_word_get(kr_drop_ingress));
    LINE("  Drop all egress: %d", (int)kr_word_get(kr_drop_egress));
    LINE("   Drop all flood: %d", (int)kr_word_get(kr_drop_flood));
    LINE("    Drop all aipc: %d", (int)kr_word_get(kr_drop_aipc));
    LINE("     Drop all cpu: %d", (int)kr_word_get(kr_drop_cpu));
    LINE("Print all ingress: %d", (int)kr_word_get(kr_print_ingress));
    LINE(" Print all egress: %d", (int)kr_word_get(kr_print_egress));
    LINE("  Print all flood: %d", (int)kr_word_get(kr_print_flood));
    LINE("   Print all aipc: %d", (int)kr_word_get(kr_print_aipc));
    LINE("   Print all dbus: %d", (int)kr_word_get(kr_print_dbus));
    LINE("    Print all cpu: %d", (int)kr_word_get(kr_print_cpu));
    return 0;
}

int kr_porttable_print_stats(const char *)
{
    LINE("  LTL  received     bytes      sent     bytes   txflood    rxdrop    txdrop");
    // This walk starts after LTL 0, unlike the other port walks, which begin with the lowest valid
    // port.
    each_valid_port(0, [](uint32_t ltl) {
        uint8_t s[KR_PORT_STATS_SIZE];
        if (kr_get_port_stats(ltl, s) != 0) return;
        // Reads one 64-bit little-endian counter at its offset in the record; the cast to long
        // matches the %ld columns.
        auto q = [&](size_t off) { return (long)kr_get_le64(s + off); };
        LINE("%5d %9ld %9ld %9ld %9ld %9ld %9ld %9ld", (int)ltl, q(KR_PORT_STATS_RX_PACKETS_OFF),
             q(KR_PORT_STATS_RX_BYTES_OFF), q(KR_PORT_STATS_TX_PACKETS_OFF), q(KR_PORT_STATS_TX_BYTES_OFF),
             q(KR_PORT_STATS_TX_FLOOD_OFF), q(KR_PORT_STATS_RX_DROPS_OFF), q(KR_PORT_STATS_TX_DROPS_OFF));
    });
    LINE("%s", "");
    LINE("  LTL  accessed");
    // The second table covers the LTLs from KR_LTL_MD_FIRST up to but not including
    // KR_LTL_MD_LAST. Counters of zero are left out to keep the list short.
    for (uint32_t ltl = KR_LTL_MD_FIRST; ltl < KR_LTL_MD_LAST; ltl++) {
        uint8_t c[8];
        if (kr_pixm_list_get_stats(ltl, c) != 0) continue;
        uint64_t n = kr_get_le64(c);
        if (n != 0) LINE("%5d %9ld", (int)ltl, (long)n);
    }
    return 0;
}

// ---- Consistency checks of ports -------------------------------------------------------------------

int kr_ccheck_port(const char *text)
{
    if (text != nullptr) {
        uint32_t ltl = (uint32_t)number_of(text);
        // A text without a number also reads as 0, so both are refused here; LTL 0 can be reached
        // only through the walk over all ports.
        if (ltl == 0)
            LINE("Invalid LTL");
        else
            kr_dump_port_info(ltl, 0);
        return 0;
    }
    LINE("Running consisteny checker on ports...");
    LINE("inconsistencies are printed as (real, priv, cp)");
    // The second argument selects the short form with names; a single port asked for by number
    // gets the full form with raw values.
    each_valid_port(0xFFFFFFFF, [](uint32_t ltl) { kr_dump_port_info(ltl, 1); });
    return 0;
}

// Prints one port's settings as triples in the order actual, priv, cp. With ccheck 0 it gives
// numbers and the forwarding states, otherwise names only. It compares nothing itself: the reader
// looks for triples whose values differ.
void kr_dump_port_info(uint32_t ltl, uint32_t ccheck)
{
    LINE("%s", "");
    kr_port_settings_t priv{}, cp{};
    // The second argument picks the priv settings with 1 and the cp settings with 0. If either is
    // missing no triple can be formed, so the port gets just the empty record above.
    if (kr_get_port_priv_info(ltl, 1, &priv) != 0 || kr_get_port_priv_info(ltl, 0, &cp) != 0) return;
    uint8_t *rec = alloc_record(__func__);
    if (rec == nullptr) return;
    if (kr_get_port_info(ltl | KR_LTL_ACTUAL_FLAG, rec) != 0) {
        // This exit comes after the allocation, so the buffer has to be returned here as well.
        free_record(rec);
        return;
    }
    uint8_t mode = rec[KR_PI_PORT_MODE], type = rec[KR_PI_PORT_TYPE];
    uint8_t state = rec[KR_PI_PORT_STATE], admin = rec[KR_PI_ADMIN_STATE];
    uint16_t native = kr_get_le16(rec + KR_PI_NATIVE_VLAN);
    LINE("LTL              : %d", (int)ltl);
    LINE("if_index         : %d", (int)u32_of(rec + KR_PI_IF_INDEX));
    LINE("vlan             : %d, %d, %d", (int)native, (int)priv.native_vlan, (int)cp.native_vlan);
    if (ccheck == 0) {
        LINE("CBL Access       :");
        if (mode == 1) {
            each_bd([&](uint32_t bd) {
                int vlan = bd_vlan(bd);
                if (vlan < 0) return;
                PIECE("Vlan(%4d) : ", vlan);
                // A letter appears only for a view in which the VLAN is forwarding. A line with
                // A(1) and C(1) but no P means the priv view isn't forwarding it or couldn't be
                // read.
                if (cbl_state(ltl, KR_LTL_ACTUAL_FLAG, (uint16_t)vlan) == 1) PIECE("A(%d), ", 1);
                if (cbl_state(ltl, KR_LTL_PRIV_FLAG, (uint16_t)vlan) == 1) PIECE("P(%d), ", 1);
                if (cbl_state(ltl, 0, (uint16_t)vlan) == 1) PIECE("C(%d)", 1);
                LINE("%s", "");
            });
        } else {
            // A port that isn't a trunk has one line, for its native VLAN, with the states as
            // stored.
            LINE("Vlan(%d) : A(%d), P(%d), C(%d)", (int)native, (int)rec[KR_PI_CBL_STATE], (int)priv.cbl_state,
                 (int)cp.cbl_state);
        }
        LINE("Port Mode        : %d, %d, %d", (int)mode, (int)priv.port_mode, (int)cp.port_mode);
        LINE("Port Type        : %d, %d, %d", (int)type, (int)priv.port_type, (int)cp.port_type);
        LINE("Port State       : %d, %d, %d", (int)state, (int)priv.port_state, (int)cp.port_state);
        LINE("Port Admin State : %d, %d, %d", (int)admin, (int)priv.admin_state, (int)cp.admin_state);
    } else {
        LINE("Port Mode        : %s, %s, %s", mode_name(mode), mode_name(priv.port_mode), mode_name(cp.port_mode));
        LINE("Port Type        : %s, %s, %s", type_name(type), type_name(priv.port_type), type_name(cp.port_type));
        LINE("Port State       : %s, %s, %s", state_name(state), state_name(priv.port_state),
             state_name(cp.port_state));
        LINE("Port Admin State : %s, %s, %s", state_name(admin), state_name(priv.admin_state),
             state_name(cp.admin_state));
    }
    free_record(rec);
}
