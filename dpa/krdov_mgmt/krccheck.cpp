// The consistency checker: per-port pending flags set by triggers, one run
// per node-id timer tick (or trigger) that checks VLANs, pinning, private
// VLANs and uplinks against the data path, and the reports.
#include "krccheck.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "bitset.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "krdebug.h"
#include "krdov_internal.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krlog.h"
#include "krsyslogagent.h"

// Compares what the data path reports for each port with what its mode and VLANs require, and
// reports mismatches to the log and syslog. Triggers mark ports in a table of heap-allocated flags
// and set two global "needed" words; kr_ccheck_run consumes them, sending marked ports through
// ccheck_port and uplinks through eth_ports. Each check reads fresh records and hands a numbered
// finding to ccheck_log. kr_ccheck_init must come first, then kr_ccheck_add_veth for a port,
// before a trigger can mark it.
#define CC_ERR(...) KR_LOG(kr_debug_print_krccheckagent, KR_LVL_LOG, __VA_ARGS__)
#define CC_DETAIL(...) KR_LOG(kr_debug_print_krccheckagent, KR_LVL_DEBUG, __VA_ARGS__)
#define CC_RUN(...) KR_LOG(kr_debug_print_krccheckagent, KR_LVL_NOTICE, __VA_ARGS__)

kr_heap_t *kr_ccheck_heap = nullptr;
// Indexed by LTL minus KR_CCHECK_FIRST_LTL. A null slot means the port is not registered;
// otherwise the slot points at a word that is 1 while a check is pending.
uint32_t **kr_ccheck_port_table = nullptr;
// need_ccheck_global covers the internal ports and uplinks, need_ccheck_ports says the table may
// hold pending flags. The last two words both silence syslog, while the log itself still gets each
// report.
uint32_t need_ccheck_global = 0, need_ccheck_ports = 0, skip_syslog = 0, rix_in_headless_mode = 0;
kr_ccheck_syslog_fn_t kr_ccheck_syslog = dpa_syslog_print;
// The syslog sender and the MAC lookup are reached through these pointers, so assigning another
// function redirects them.
kr_ccheck_dpa_call2_fn_t kr_ccheck_dpa_call2 = kr_dpa_call_indirect2;

namespace {

// The ranges decide how an LTL is treated: 17 to 48 are uplinks, 561 to 568 are port channels, and
// the port table accepts nothing above 560.
constexpr uint32_t LTL_CTRL = 10, LTL_PKT = 12, LTL_UPLINK_FIRST = 17, LTL_UPLINK_LAST = 48, LTL_VETH_LAST = 560,
                   LTL_PC_FIRST = 561, LTL_PC_LAST = 568;
constexpr uint32_t OP_MAC_LOOKUP = 16, OP_NEXT_PORT = 25, OP_PORT_INFO = 44, OP_BD_INFO = 48, OP_PORT_MAC = 68,
                   OP_CARD_MAC = 75, OP_MEMBERS = 120, OP_PC_ENTRY = 122, OP_PC_LTL = 124, OP_PVLAN = 148,
                   OP_AGENT_HB = 193, OP_ISCSI_PIN = 386, OP_TUNNEL_MODE = 390, OP_DVS_STATUS = 397,
                   OP_PD_PORT_INFO = 428, OP_BEACON_CFG = 519, OP_BD_CHECK_PORT = 589, OP_DR_SANITY = 590,
                   OP_ASYNC_EVENT = 592, OP_VLAN_LIST = 595, OP_SGID_STATE = 596, OP_VLAN_TO_BD = 621;
constexpr uint32_t KR_LTL_ACTUAL = 0x2000000;
constexpr uint32_t PORT_INFO_SIZE = 1044, BD_INFO_SIZE = 172, MEMBERS_SIZE = 1280, PD_PORT_INFO_SIZE = 705,
                   VLAN_SET_BYTES = 516, FT_ENTRY_SIZE = 32, BEACON_CFG_SIZE = 8;
constexpr size_t PI_IF_INDEX = 4, PI_MODE = 24, PI_LINK = 26, PI_ADMIN = 27, PI_VLAN = 30, PI_PVLAN_SEC = 32,
                 PI_PVLAN_PRI = 34, PI_PVLAN_BMP = 40, PI_FWD = 588, PI_PINNED_SGID = 596, PI_PINNED_PC = 732;
constexpr size_t BDI_HWBD = 0, BDI_VLAN = 4, BDI_DR_LTL = 8;
constexpr size_t FTE_LTL = 0, FTE_SEC_VLAN = 4, FTE_FLAGS = 22;
constexpr size_t PD_VLAN_BITMAP = 193;
// The hardware VLAN bitmap is the last 512 bytes of its record: 193 + 512 = 705. That gives 4096
// bits, one for each VLAN from 0 to 4095.
static_assert(PD_VLAN_BITMAP + 512 == PD_PORT_INFO_SIZE && PI_PINNED_PC + 4 <= PORT_INFO_SIZE);
constexpr uint8_t FT_STATIC = 0x01, FT_PVLAN = 0x04, FT_PASS = 0x08;
constexpr uint32_t NO_PC_ENTRY = 8, SUB_GROUPS = 32, MEMBERS = 8;
// Limits how long one run may spend on the port table; ports left over keep their flags for the
// next run.
constexpr uint32_t WALK_SECONDS = 2;

enum : uint32_t { MODE_ACCESS = 0, MODE_TRUNK = 1, MODE_PROMISC = 2, MODE_HOST = 3 };

// A decoded snapshot of one data path port record, taken by get_port. It does not follow later
// changes, so the checks on one port all judge the same state.
struct port_t {
    uint32_t ltl;
    uint32_t ifindex;
    uint8_t mode, link, admin, fwd;
    uint16_t vlan, pvlan_sec, pvlan_pri;
    uint32_t pinned_sgid, pinned_pc;
    uint8_t pvlan_bmp[4 + 512];   // a bitset: u32 size, then the bits
};

int dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size) { return kr_dov_dpa(op, arg, flags, buf, size); }

// For INOUT operations, in is the word sent and value the word returned. On failure value keeps
// what the caller put there, which is why callers preset it to a "not found" value such as
// NO_PC_ENTRY.
bool read_u32(uint32_t op, uint32_t arg, uint32_t flags, uint32_t &value, uint32_t in = 0)
{
    uint8_t w[4];
    kr_put_le32(w, in);
    if (dpa(op, arg, flags, w, sizeof w) != 0) return false;
    value = kr_get_le32(w);
    return true;
}

// Fills p from the record at fixed offsets, reading multi-byte fields as little-endian. On false p
// has not been written and must not be used.
bool get_port(uint32_t ltl, port_t &p)
{
    uint8_t rec[PORT_INFO_SIZE];
    if (dpa(OP_PORT_INFO, ltl | KR_LTL_ACTUAL, KR_DOV_DPA_OUT, rec, sizeof rec) != 0) return false;
    p.ltl = ltl;
    p.ifindex = kr_get_le32(rec + PI_IF_INDEX);
    p.mode = rec[PI_MODE];
    p.link = rec[PI_LINK];
    p.admin = rec[PI_ADMIN];
    p.vlan = kr_get_le16(rec + PI_VLAN);
    p.pvlan_sec = kr_get_le16(rec + PI_PVLAN_SEC);
    p.pvlan_pri = kr_get_le16(rec + PI_PVLAN_PRI);
    p.fwd = rec[PI_FWD];
    p.pinned_sgid = kr_get_le32(rec + PI_PINNED_SGID);
    p.pinned_pc = kr_get_le32(rec + PI_PINNED_PC);
    memcpy(p.pvlan_bmp, rec + PI_PVLAN_BMP, sizeof p.pvlan_bmp);
    uint32_t bits = kr_get_le32(p.pvlan_bmp);
    kr_put_le32(p.pvlan_bmp, bits > 512 ? 512 : bits);   // never trust a length past the record
    return true;
}

// The buffer must start with the size word, and that word must already be limited to 512, as
// get_port and vlan_list do, because the bitset functions go by it.
const bitset_t *as_bitset(const uint8_t *b) { return reinterpret_cast<const bitset_t *>(b); }

// The port's forwarding VLANs (516 bytes: size word, bits); false when unreadable.
bool vlan_list(uint32_t ltl, uint8_t (&set)[VLAN_SET_BYTES])
{
    memset(set, 0, sizeof set);
    // The count goes in as the room in the buffer: 4 bytes of size word plus 512 bytes of bits.
    uint32_t count = VLAN_SET_BYTES;
    if (kr_agent_dpa_call(OP_VLAN_LIST, ltl | KR_LTL_ACTUAL, 0x05, set, 0, &count) != 0) return false;
    uint32_t size = kr_get_le32(set);
    kr_put_le32(set, size > 512 ? 512 : size);
    return true;
}

// The bridge domain of a VLAN with its record; false when either read fails.
bool vlan_bd(uint32_t vlan, uint8_t (&bd)[BD_INFO_SIZE])
{
    // One buffer serves both calls. The VLAN goes in at offset 4 and the bridge domain number
    // comes back at offset 0; the second call then overwrites the buffer with the full record.
    memset(bd, 0, sizeof bd);
    kr_put_le16(bd + BDI_VLAN, (uint16_t)vlan);
    if (dpa(OP_VLAN_TO_BD, 0, KR_DOV_DPA_INOUT, bd, sizeof bd) != 0) return false;
    // Must be taken out before the next call, which writes over the same bytes.
    uint32_t hwbd = kr_get_le32(bd + BDI_HWBD);
    return dpa(OP_BD_INFO, hwbd, KR_DOV_DPA_OUT, bd, sizeof bd) == 0;
}

// Gives the name and index that reports print. The two internal ports may have no interface index,
// so they get fixed names and numbers; an index that cannot be formatted is printed in hex.
void port_name(const port_t &p, char *name, size_t room, uint32_t &index)
{
    index = p.ifindex;
    if (p.ifindex == 0 && p.ltl == LTL_CTRL) {
        snprintf(name, room, "Internal Ctrl Port");
        index = 0x1b000001;
    } else if (p.ifindex == 0 && p.ltl == LTL_PKT) {
        snprintf(name, room, "Internal Pkt Port");
        index = 0x1b000002;
    } else if (snprintf_if_index_short(name, room, (if_index_t)p.ifindex) < 0) {
        snprintf(name, room, "0x%x", p.ifindex);
    }
}

// The attribute lets the compiler check the arguments against log_fmt only. sys_fmt is not
// checked, so it must take the same arguments in the same order.
void report(const char *log_fmt, const char *sys_fmt, ...) __attribute__((format(printf, 1, 3)));
// Formats the arguments twice, once for the log and once for syslog. Text beyond 511 characters is
// cut off.
void report(const char *log_fmt, const char *sys_fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, sys_fmt);
    vsnprintf(text, sizeof text, log_fmt, ap);
    va_end(ap);
    CC_ERR("%s", text);
    if (skip_syslog != 0 || rix_in_headless_mode != 0) return;
    // The first vsnprintf used up ap, so it has to be started again before a second pass over the
    // arguments.
    va_start(ap, sys_fmt);
    vsnprintf(text, sizeof text, sys_fmt, ap);
    va_end(ap);
    // The finished text is passed through "%s" so that a percent sign in a port name is not taken
    // as a format.
    kr_ccheck_syslog(2, "CONSISTENCY_CHECK", "%s", text);
}

// The syslog text of a report is its log line without the tag.
const char *untagged(const char *fmt)
{
    // Cuts at the first space: "DPA_VLAN_ERR %s(0x%x): ..." becomes "%s(0x%x): ...". A format
    // without the DPA_ prefix is returned whole.
    const char *sp = strchr(fmt, ' ');
    return sp != nullptr && strncmp(fmt, "DPA_", 4) == 0 ? sp + 1 : fmt;
}

// Reports 'code' for 'port'. 'other' names the second port of reports 5 to 9,
// 'a' and 'b' are the numbers the text carries, 'text' the MAC of report 10.
void ccheck_log(uint32_t code, const port_t &port, uint32_t other_ltl = 0, uint32_t a = 0, uint32_t b = 0,
                const char *text = "")
{
    // The table below has 17 texts, codes 0 to 16, and is indexed by code without another test.
    if (code > 16) return;
    char name[64], oname[64] = "";
    uint32_t idx, oidx = 0;
    port_name(port, name, sizeof name, idx);
    if (code >= 5 && code <= 9) {
        port_t other;
        // Reports 5 to 9 are dropped when the second port cannot be read, since their text names
        // it. Report 14 differs: it still goes out, with an empty name and index 0.
        if (!get_port(other_ltl, other)) return;
        port_name(other, oname, sizeof oname, oidx);
    }
    // The position in this table is the code, and the switch below must pass exactly the arguments
    // each text expects. A new text needs both its place here and a matching case.
    static const char *const fmt[] = {
        "DPA_VLAN_ERR %s(0x%x): VLAN %d not created on RIX\n",
        "DPA_VLAN_ERR %s(0x%x): Blocking on VLAN (%d), but still present in flood list of VLAN\n",
        "DPA_VLAN_ERR %s(0x%x): Forwarding on VLAN (%d), but not present in flood list of VLAN\n",
        "DPA_INTERNAL_ERR %s(0x%x): VLAN (%d) has no DR\n",
        "DPA_VLAN_ERR %s(0x%x): VLAN (%d) has failed the sanity checks for DR Election\n",
        "DPA_VLAN_ERR %s(0x%x): DR %s(0x%x) for VLAN %d does not have vlan setup in hardware VLAN table\n",
        "DPA_PORT_ERR %s(0x%x): DR %s(0x%x) for VLAN %d does not have any member ports programmed\n",
        "DPA_SGID_ERR %s(0x%x): Pinned to %s(0x%x), but no SGID available\n",
        "DPA_SGID_ERR %s(0x%x): Pinned to %s(0x%x) on SGID %d, but no ethernet port part of this SGID\n",
        "DPA_SGID_ERR %s(0x%x): Pinned to %s(0x%x) on Inactive SGID %d(Recovery Action configured:%s)\n",
        "DPA_MAC_ERR %s(0x%x): Burnt in MAC %s incorrectly programmed on VLAN %d\n",
        "DPA_VLAN_ERR %s(0x%x): Secondary VLAN %d not created on RIX\n",
        "DPA_VLAN_ERR %s(0x%x): Primary VLAN %d - Secondary VLAN %d association not setup correctly on RIX\n",
        "DPA_PORTMODE_ERR %s(0x%x): has an invalid port mode\n",
        "DPA_UPLINK_ERR %s(0x%x): ISCSI Pinned Uplink %s(0x%08x) programmed incorrectly\n",
        "DPA_UPLINK_ERR %s(0x%x): is administratively down. If this is not an LACP link, upstream switch will "
        "continue to forward traffic on this link which will be dropped by RIX\n",
        "DPA_VLAN_ERR %s(0x%x): Native VLAN %d not created. All LACP and HVR PDUs on this link will be dropped\n",
    };
    const char *f = fmt[code];
    const char *s = code == 6 ? "%s(0x%x): DR %s(0x%x) for VLAN %d does not have member ports programmed\n" : untagged(f);
    switch (code) {
    case 0: case 1: case 2: case 3: case 4: case 11: case 16: report(f, s, name, idx, (int)a); break;
    case 5: case 6: report(f, s, name, idx, oname, oidx, (int)a); break;
    case 7: report(f, s, name, idx, oname, oidx); break;
    case 8: report(f, s, name, idx, oname, oidx, (int)a); break;
    // b is the recovery action from the beacon configuration; 2 prints as "Repin", other values as
    // "Log only".
    case 9: report(f, s, name, idx, oname, oidx, (int)a, b == 2 ? "Repin" : "Log only"); break;
    case 10: report(f, s, name, idx, text, (int)a); break;
    case 12: report(f, s, name, idx, (int)a, (int)b); break;
    case 13: case 15: report(f, s, name, idx); break;
    case 14: {
        port_t up;
        char uname[64] = "";
        uint32_t uidx = 0;
        if (get_port(other_ltl, up)) port_name(up, uname, sizeof uname, uidx);
        report(f, s, name, idx, uname, uidx);
        break;
    }
    default: break;
    }
}

// True while more connections have been started than are online: 3 started and 2 online gives 1,
// so checks wait.
bool mod_ins_in_progress() { return kr_get_modins_start_dov_connections() - kr_get_online_dov_connections() > 0; }

// Tells whether checking must be held off. It is asked at the start of a run and again in
// ltl_vlan, pinning and pvlan_assoc, so a condition that begins mid-run also quiets the rest of
// it.
bool skip()
{
    if (kr_rix_rt_info.ccheck_enabled == 0) return true;
    if (mod_ins_in_progress()) {
        CC_DETAIL("Skipping Consistency Check as Mod Ins in progress\n");
        return true;
    }
    uint32_t dvs = 0;
    // An unreadable status holds the checks off here, while an unreadable async event word below
    // does not.
    if (!read_u32(OP_DVS_STATUS, 0, KR_DOV_DPA_INOUT, dvs) || dvs == 0) return true;
    uint32_t async = 0;
    if (read_u32(OP_ASYNC_EVENT, 0, KR_DOV_DPA_INOUT, async) && async == 1) {
        CC_DETAIL("Skipping Consistency Check during async. DP Event\n");
        return true;
    }
    return false;
}

bool members(uint32_t pce, uint8_t (&rec)[MEMBERS_SIZE]) { return dpa(OP_MEMBERS, pce, KR_DOV_DPA_OUT, rec, sizeof rec) == 0; }

// 1 when the VLAN is missing from the hardware behind 'ltl'.
int phy_hw_vlan_prog(uint32_t ltl, uint32_t vlan, uint32_t &no_members)
{
    // A port channel is checked by calling this function on each member, and the first member
    // lacking the VLAN decides the result. A channel that cannot be looked up counts as lacking it
    // too.
    if (ltl >= LTL_PC_FIRST && ltl <= LTL_PC_LAST) {
        uint32_t pce = NO_PC_ENTRY;
        uint8_t rec[MEMBERS_SIZE];
        if (!read_u32(OP_PC_ENTRY, ltl, KR_DOV_DPA_OUT, pce) || pce == NO_PC_ENTRY || !members(pce, rec)) return 1;
        bool any = false;
        for (uint32_t sg = 0; sg < SUB_GROUPS; sg++) {
            uint32_t n = kr_get_le32(rec + 4 * sg);
            // The m < MEMBERS test keeps the reads inside the sub-group's own eight slots even if
            // its count is larger. Sub-group 2, member 3 is at 128 + 4 * (2 * 8 + 3) = 204.
            for (uint32_t m = 0; m < n && m < MEMBERS; m++) {
                any = true;
                uint32_t dummy = 0;
                if (phy_hw_vlan_prog(kr_get_le32(rec + 128 + 4 * (sg * MEMBERS + m)), vlan, dummy) == 1) return 1;
            }
        }
        // An empty channel is not a missing VLAN: the result is 0 and the caller learns of it
        // through no_members, which gets a report of its own.
        if (!any) no_members = 1;
        return 0;
    }
    if (ltl >= LTL_UPLINK_FIRST && ltl <= LTL_UPLINK_LAST) {
        port_t p;
        // Unreadable port information counts as programmed, whereas an unreadable hardware record
        // further down counts as missing.
        if (!get_port(ltl, p)) {
            CC_DETAIL("%s: Failed to get port info for LTL %d\n", "kr_ccheck_phy_hw_vlan_prog", (int)ltl);
            return 0;
        }
        // The bitmap is consulted for trunk uplinks alone; in other modes the VLAN is taken as
        // present.
        if (p.mode != MODE_TRUNK) return 0;
        uint8_t rec[PD_PORT_INFO_SIZE];
        if (dpa(OP_PD_PORT_INFO, ltl, KR_DOV_DPA_OUT, rec, sizeof rec) != 0) {
            CC_ERR("DPA_PORT_ERR %s: Failed to get pd port info for %d\n", "kr_ccheck_phy_hw_vlan_prog", (int)ltl);
            return 1;
        }
        // Keeps the word index within the 64 words of the bitmap.
        if (vlan >= 4096) return 1;
        // VLAN 100 is bit 36 of word 1, which starts at offset 193 + 8 = 201.
        uint64_t word = kr_get_le64(rec + PD_VLAN_BITMAP + 8 * (vlan / 64));
        return ((word >> (vlan % 64)) & 1) == 0 ? 1 : 0;
    }
    return 0;
}

// Checks one VLAN on one port; forwarding says whether the port is expected to forward on it. The
// steps build on each other, so the first failure is reported and ends the check: a VLAN yields at
// most one report from here.
void ltl_vlan(const port_t &p, uint32_t vlan, uint32_t forwarding)
{
    if (skip()) return;
    uint8_t bd[BD_INFO_SIZE];
    if (!vlan_bd(vlan, bd)) {
        ccheck_log(0, p, 0, vlan);
        return;
    }
    uint32_t hwbd = kr_get_le32(bd + BDI_HWBD);
    uint32_t in_list = p.ltl;
    // Membership is the success of the call itself. The word it returns is not looked at, so a
    // call that fails for another reason also reads as "not a member".
    bool member = read_u32(OP_BD_CHECK_PORT, hwbd, KR_DOV_DPA_INOUT, in_list, p.ltl);
    // Absent from the flood list and not forwarding agree, so this is a good result. The two mixed
    // cases below are reports 2 and 1.
    if (!member && forwarding == 0) {
        CC_DETAIL("LTL %d not FWD on VLAN %d\n", (int)p.ltl, (int)vlan);
        return;
    }
    if (!member) {
        ccheck_log(2, p, 0, vlan);
        return;
    }
    if (forwarding == 0) {
        ccheck_log(1, p, 0, vlan);
        return;
    }
    // vlan_bd left the full bridge domain record in bd, so the designated LTL comes from there; 0
    // means there is none.
    uint32_t dr = kr_get_le32(bd + BDI_DR_LTL);
    if (dr == 0) {
        ccheck_log(3, p, 0, vlan);
        return;
    }
    uint32_t sane = 0;
    if (!read_u32(OP_DR_SANITY, hwbd, KR_DOV_DPA_INOUT, sane) || sane == 0) {
        ccheck_log(4, p, 0, vlan);
        return;
    }
    // Set by phy_hw_vlan_prog when dr is a port channel without members, which is told apart from
    // a missing VLAN by the next two tests.
    uint32_t no_members = 0;
    if (phy_hw_vlan_prog(dr, vlan, no_members) == 1) {
        ccheck_log(5, p, dr, vlan);
        return;
    }
    if (no_members != 0) {
        ccheck_log(6, p, dr, vlan);
        return;
    }
    CC_DETAIL("LTL(%d): VLAN(%d) Sanity passed\n", (int)p.ltl, (int)vlan);

    uint8_t mac[6];
    bool have_mac;
    // The two internal ports take their MAC from the card, other ports from the port itself.
    // Without a MAC the lookup has no key, and the check ends without a report.
    if (p.ltl == LTL_CTRL || p.ltl == LTL_PKT)
        have_mac = dpa(OP_CARD_MAC, p.ltl == LTL_CTRL ? 4 : 2, KR_DOV_DPA_OUT, mac, sizeof mac) == 0;
    else {
        uint32_t count = sizeof mac;
        have_mac = kr_agent_dpa_call(OP_PORT_MAC, p.ltl, 0x05, mac, 0, &count) == 0;
    }
    if (!have_mac) return;
    uint8_t key[6], entry[FT_ENTRY_SIZE] = {};
    memcpy(key, mac, 6);
    uint32_t c1 = 0, c2 = 0;
    bool pass = false;
    // A failed lookup leaves pass false, so a MAC missing from the table is reported the same way
    // as a wrong entry.
    if (kr_ccheck_dpa_call2(OP_MAC_LOOKUP, hwbd, 11, key, sizeof key, &c1, entry, sizeof entry, &c2) == 0) {
        uint32_t ltl = kr_get_le32(entry + FTE_LTL);
        uint8_t flags = entry[FTE_FLAGS];
        // The order matters: the entry must belong to this port, and for a host port carry the
        // private VLAN flag and the right secondary VLAN, before either the pass or the static
        // flag can accept it.
        if (ltl != p.ltl) {
            CC_DETAIL("LTL %d : Burnt-in-mac's ltl (%d) incorrect\n", (int)p.ltl, (int)ltl);
        } else if (p.mode == MODE_HOST && (flags & FT_PVLAN) == 0) {
            CC_DETAIL("LTL %d : Burnt-in-mac's pvlan flag not set\n", (int)p.ltl);
        } else if (p.mode == MODE_HOST && kr_get_le32(entry + FTE_SEC_VLAN) != p.pvlan_sec) {
            CC_DETAIL("LTL %d : Burnt-in-mac's svlan (%d) != %d\n", (int)p.ltl, (int)kr_get_le32(entry + FTE_SEC_VLAN),
                      (int)p.pvlan_sec);
        } else if ((flags & FT_PASS) != 0) {
            pass = true;
        } else if ((flags & FT_STATIC) != 0) {
            CC_DETAIL("LTL(%d) : Static MAC Sanity passed\n", (int)p.ltl);
            pass = true;
        } else {
            CC_DETAIL("LTL %d : Burnt-in-mac's static flag not set\n", (int)p.ltl);
        }
    }
    if (!pass) {
        // Six pairs of hex digits, five colons and the terminator: 12 + 5 + 1 = 18.
        char text[18];
        snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        ccheck_log(10, p, 0, vlan, 0, text);
    }
}

// Checks that the port's sub-group on its port channel exists, has members and is active. Ports
// pinned for iSCSI are left to iscsi_pinning, and a port with no pinned channel has nothing to
// check.
void pinning(const port_t &p)
{
    if (skip()) return;
    uint32_t phys = 0;
    if (read_u32(OP_ISCSI_PIN, p.ltl, KR_DOV_DPA_OUT, phys) && phys != 0) {
        CC_DETAIL("LTL %d: Skipping pinning checks as this is a iscsi vmk pinned to Phys. LTL %d\n", (int)p.ltl,
                  (int)phys);
        return;
    }
    if (p.pinned_pc == 0) return;
    // Also guards the count lookup below, which uses pinned_sgid as an index into 32 words.
    if (p.pinned_sgid >= SUB_GROUPS) {
        ccheck_log(7, p, p.pinned_pc);
        return;
    }
    uint32_t pce = NO_PC_ENTRY, pc_ltl = 0;
    uint8_t rec[MEMBERS_SIZE];
    const char *fail = nullptr;
    // Each step needs the one before it: the entry index, then the entry's LTL, which must lead
    // back to the same channel, then the members. rec is read only after members() has filled it.
    if (!read_u32(OP_PC_ENTRY, p.pinned_pc, KR_DOV_DPA_OUT, pce) || pce == NO_PC_ENTRY) fail = "get_pce failed";
    else if (!read_u32(OP_PC_LTL, pce, KR_DOV_DPA_OUT, pc_ltl) || pc_ltl != p.pinned_pc) fail = "port_index";
    else if (!members(pce, rec)) fail = "get_pc_mbrs failed";
    else if (kr_get_le32(rec + 4 * p.pinned_sgid) == 0) fail = "no members";
    if (fail != nullptr) {
        if (strcmp(fail, "port_index") == 0)
            CC_DETAIL("LTL %d: pce->port_index(%d) doesn't match pc_ltl(%d)\n", (int)p.ltl, (int)pc_ltl,
                      (int)p.pinned_pc);
        else if (strcmp(fail, "no members") == 0)
            CC_DETAIL("LTL %d: No Ethernet ports part of SGID %d on PC %d\n", (int)p.ltl, (int)p.pinned_sgid,
                      (int)p.pinned_pc);
        else
            CC_DETAIL("LTL %d: %s\n", (int)p.ltl, fail);
        ccheck_log(8, p, p.pinned_pc, p.pinned_sgid);
        return;
    }
    uint8_t beacon[BEACON_CFG_SIZE] = {};
    // Stays 2, printed as "Repin" in report 9, when the beacon configuration cannot be read.
    uint32_t action = 2;
    if (dpa(OP_BEACON_CFG, p.pinned_pc, KR_DOV_DPA_OUT, beacon, sizeof beacon) == 0) action = beacon[7];
    uint8_t state[8];
    // The sub-group goes in as the first word and the state comes back in the second, where 1
    // means inactive. A failed call is treated as inactive as well.
    kr_put_le32(state, p.pinned_sgid);
    kr_put_le32(state + 4, 0);
    if (dpa(OP_SGID_STATE, p.pinned_pc, KR_DOV_DPA_INOUT, state, sizeof state) != 0 || kr_get_le32(state + 4) == 1) {
        CC_DETAIL("LTL %d: SGID %d on PC %d is INACTIVE\n", (int)p.ltl, (int)p.pinned_sgid, (int)p.pinned_pc);
        ccheck_log(9, p, p.pinned_pc, p.pinned_sgid, action);
        return;
    }
    CC_DETAIL("LTL %d: Pinning Sanity passed\n", (int)p.ltl);
}

// The counterpart of the early return in pinning: this one acts only on ports that do have an
// iSCSI uplink. That uplink must forward the VLAN and, if it is a trunk, have it in hardware.
void iscsi_pinning(const port_t &p, uint32_t vlan)
{
    uint32_t phys = 0;
    if (!read_u32(OP_ISCSI_PIN, p.ltl, KR_DOV_DPA_OUT, phys) || phys == 0) return;
    // An LTL outside 17 to 48 is logged as detail and not reported. The same goes for an uplink
    // whose record cannot be read.
    if (phys < LTL_UPLINK_FIRST || phys > LTL_UPLINK_LAST) {
        CC_DETAIL("LTL %d: ISCSI Pinned LTL %d not physical port\n", (int)p.ltl, (int)phys);
        return;
    }
    port_t up;
    if (!get_port(phys, up)) {
        CC_DETAIL("LTL %d: ISCSI Pinned LTL %d invalid\n", (int)p.ltl, (int)phys);
        return;
    }
    uint8_t set[VLAN_SET_BYTES];
    uint32_t no_members = 0;
    if (!vlan_list(phys, set) || bitset_bitcount(as_bitset(set)) == 0) {
        CC_DETAIL("LTL %d: ISCSI Pinned LTL %d not carrying any VLANS\n", (int)p.ltl, (int)phys);
        ccheck_log(14, p, phys);
    } else if (bitset_is_bit_set(as_bitset(set), (int)vlan) == 0 || phy_hw_vlan_prog(phys, vlan, no_members) == 1) {
        ccheck_log(14, p, phys);
    } else {
        CC_DETAIL("LTL (%d): ISCSI Pinning Sanity passed\n", (int)p.ltl);
    }
}

// The set of checks for modes that carry one VLAN. Trunks bypass it, because iscsi_pinning needs a
// single VLAN to look for.
void access_check(const port_t &p, uint32_t vlan, uint32_t forwarding)
{
    ltl_vlan(p, vlan, forwarding);
    pinning(p);
    iscsi_pinning(p, vlan);
}

// Checks that the data path maps the secondary VLAN to this primary. A secondary without a bridge
// domain is reported as not created, and the mapping is then not tried.
void pvlan_assoc(const port_t &p, uint32_t primary, uint32_t secondary)
{
    if (skip()) return;
    uint8_t bd[BD_INFO_SIZE];
    if (!vlan_bd(secondary, bd)) {
        ccheck_log(11, p, 0, secondary);
        return;
    }
    uint8_t rec[8] = {};
    // The secondary goes in at offset 2; the primary comes back at offset 0 and the type at offset
    // 4. Types 4 and 5 are accepted, so any other value fails even if the primary matches.
    kr_put_le16(rec + 2, (uint16_t)secondary);
    bool ok = dpa(OP_PVLAN, 0, KR_DOV_DPA_INOUT, rec, sizeof rec) == 0;
    uint32_t type = kr_get_le32(rec + 4);
    if (!ok || (type != 4 && type != 5) || kr_get_le16(rec) != primary) {
        ccheck_log(12, p, 0, primary, secondary);
        return;
    }
    CC_DETAIL("LTL %d: PVLAN %d-%d(%s) Sanity passed\n", (int)p.ltl, (int)primary, (int)secondary,
              type == 4 ? "I" : "C");
}

// Picks the checks by port mode. A port that is down is not judged and counts as done (0); -1
// means its record could not be read.
int ccheck_port(uint32_t ltl)
{
    port_t p;
    if (!get_port(ltl, p)) {
        CC_DETAIL("Failed to get Port Info for LTL %d\n", (int)ltl);
        return -1;
    }
    if (p.link != 1 || p.admin != 1) {
        CC_DETAIL("LTL %d has Admin(%s)/Link(%s)\n", (int)ltl, p.admin == 1 ? "UP" : "DN", p.link == 1 ? "UP" : "DN");
        return 0;
    }
    switch (p.mode) {
    case MODE_TRUNK: {
        uint8_t set[VLAN_SET_BYTES];
        // A trunk's VLANs come from its forwarding list, so each is checked as one the port should
        // forward on.
        if (vlan_list(ltl, set))
            for (int v = bitset_first_bit(as_bitset(set)); v >= 0; v = bitset_next_bit(as_bitset(set), v))
                ltl_vlan(p, (uint32_t)v, 1);
        pinning(p);
        break;
    }
    case MODE_ACCESS: access_check(p, p.vlan, p.fwd == 1 ? 1 : 0); break;
    case MODE_PROMISC:
        // The bitmap may hold 0 and the primary itself; neither is a secondary, so both are passed
        // over. The primary is then checked once by access_check.
        for (int v = bitset_first_bit(as_bitset(p.pvlan_bmp)); v >= 0; v = bitset_next_bit(as_bitset(p.pvlan_bmp), v))
            if (v != 0 && v != p.pvlan_pri) pvlan_assoc(p, p.pvlan_pri, (uint32_t)v);
        access_check(p, p.pvlan_pri, p.fwd == 1 ? 1 : 0);
        break;
    case MODE_HOST:
        pvlan_assoc(p, p.pvlan_pri, p.pvlan_sec);
        access_check(p, p.pvlan_pri, p.fwd == 1 ? 1 : 0);
        break;
    default: ccheck_log(13, p); break;
    }
    return 0;
}

void eth_ports()
{
    // The walk asks for the port after a given LTL, so it begins one below the first uplink, at
    // 16.
    uint32_t ltl = LTL_UPLINK_FIRST - 1;
    uint32_t next = 0;
    // Requiring next > ltl guarantees progress: an answer that repeats or goes back ends the loop
    // instead of running it forever.
    while (read_u32(OP_NEXT_PORT, ltl, KR_DOV_DPA_OUT, next) && next >= LTL_UPLINK_FIRST && next <= LTL_UPLINK_LAST &&
           next > ltl) {
        ltl = next;
        port_t p;
        if (!get_port(ltl, p)) continue;
        // An uplink that is administratively down gets report 15 and no native VLAN check.
        if (p.admin != 1) {
            ccheck_log(15, p);
            continue;
        }
        uint8_t bd[BD_INFO_SIZE];
        if (!vlan_bd(p.vlan, bd)) ccheck_log(16, p, 0, p.vlan);
    }
}

// Null covers three cases: no table yet, an LTL outside the table's range, and a port that was
// never added or was deleted.
uint32_t *slot_of(uint32_t ltl)
{
    if (kr_ccheck_port_table == nullptr || ltl < KR_CCHECK_FIRST_LTL || ltl > LTL_VETH_LAST) return nullptr;
    return kr_ccheck_port_table[ltl - KR_CCHECK_FIRST_LTL];
}

uint32_t now_seconds()
{
    struct timespec ts;
    kr_agent_clock_gettime(CLOCK_REALTIME, &ts);
    return (uint32_t)ts.tv_sec;
}

}  // namespace


int kr_ccheck_init(void)
{
    if (kr_ccheck_heap != nullptr) kr_ccheck_do_exit(0);   // a start without its exit before
    kr_ccheck_heap = kr_heap_create("CCHECK Agent", 102400, 1024000);
    if (kr_ccheck_heap == nullptr) {
        CC_ERR("DPA_NO_MEMORY %s:Failed to create heap\n", __func__);
        return 1;
    }
    kr_ccheck_port_table = static_cast<uint32_t **>(kr_heap_alloc(kr_ccheck_heap, KR_CCHECK_PORTS * sizeof(uint32_t *)));
    if (kr_ccheck_port_table == nullptr) {
        CC_ERR("DPA_INVALID_ARG %s: Failed to allocate ccheck port table\n", __func__);
        CC_ERR("DPA_INVALID_ARG Failed to allocate C-check Port Table\n");
        kr_heap_destroy(kr_ccheck_heap, 1);
        kr_ccheck_heap = nullptr;
        return 1;
    }
    // Null has to mean "not registered" from the start, since the exit path frees each slot that
    // is not null.
    memset(kr_ccheck_port_table, 0, KR_CCHECK_PORTS * sizeof(uint32_t *));
    need_ccheck_global = need_ccheck_ports = 0;
    return 0;
}

int kr_ccheck_exit(void) { return kr_ccheck_do_exit(0); }

// The code says how much there is to undo: 0 frees the flags, the table and the heap, 1 the heap
// alone, 2 nothing. Only code 0 returns 0.
int kr_ccheck_do_exit(int code)
{
    switch (code) {
    case 0:
        if (kr_ccheck_port_table != nullptr) {
            // The flags go before the table that holds their pointers, and both go before the heap
            // they came from.
            for (uint32_t i = 0; i < KR_CCHECK_PORTS; i++)
                if (kr_ccheck_port_table[i] != nullptr) kr_heap_free(kr_ccheck_heap, kr_ccheck_port_table[i]);
            kr_heap_free(kr_ccheck_heap, kr_ccheck_port_table);
            kr_ccheck_port_table = nullptr;
        }
        [[fallthrough]];
    case 1:
        if (kr_ccheck_heap != nullptr) kr_heap_destroy(kr_ccheck_heap, 1);
        kr_ccheck_heap = nullptr;
        kr_ccheck_port_table = nullptr;
        return code == 0 ? 0 : 1;
    case 2: return 1;
    default:
        CC_ERR("DPA_INTERNAL_ERR Invalid failure code %d given to kr_ccheck_do_exit()\n", code);
        return 1;
    }
}

// Registers a port with its flag clear. An existing slot is reused and its pending check dropped.
// Without a table or for an LTL out of range it does nothing and returns 0; -1 means the
// allocation failed.
int kr_ccheck_add_veth(uint32_t ltl)
{
    if (kr_ccheck_port_table == nullptr || ltl < KR_CCHECK_FIRST_LTL || ltl > LTL_VETH_LAST) return 0;
    uint32_t idx = ltl - KR_CCHECK_FIRST_LTL;
    if (uint32_t *e = kr_ccheck_port_table[idx]) {
        CC_DETAIL("%s: Port Info already setup for LTL %d\n", __func__, (int)ltl);
        *e = 0;
        return 0;
    }
    auto *e = static_cast<uint32_t *>(kr_heap_alloc(kr_ccheck_heap, sizeof(uint32_t)));
    if (e == nullptr) {
        CC_ERR("DPA_INVALID_ARG %s: Failed to allocate Port info for LTL %d\n", __func__, (int)ltl);
        return -1;
    }
    *e = 0;
    kr_ccheck_port_table[idx] = e;
    CC_DETAIL("Adding ccheck entry for LTL %d at idx %d\n", (int)ltl, (int)idx);
    return 0;
}

// Drops the port together with its pending check. need_ccheck_ports may stay set; the next
// complete walk finds nothing for this port and clears it.
int kr_ccheck_delete_veth(uint32_t ltl)
{
    uint32_t *e = slot_of(ltl);
    if (e == nullptr) return 0;
    uint32_t idx = ltl - KR_CCHECK_FIRST_LTL;
    CC_DETAIL("Del ccheck entry for LTL %d at idx %d\n", (int)ltl, (int)idx);
    kr_heap_free(kr_ccheck_heap, e);
    kr_ccheck_port_table[idx] = nullptr;
    return 0;
}

// LTL 0 clears all pending work. For a single port just its own flag is cleared, because other
// ports may still need need_ccheck_ports.
void kr_ccheck_reset_info(uint32_t ltl)
{
    if (ltl == 0) {
        if (kr_ccheck_port_table != nullptr)
            for (uint32_t i = 0; i < KR_CCHECK_PORTS; i++)
                if (kr_ccheck_port_table[i] != nullptr) *kr_ccheck_port_table[i] = 0;
        need_ccheck_global = need_ccheck_ports = 0;
        return;
    }
    if (uint32_t *e = slot_of(ltl)) {
        CC_DETAIL("Resetting ccheck info for LTL %d, idx %d\n", (int)ltl, (int)(ltl - KR_CCHECK_FIRST_LTL));
        *e = 0;
    }
}

// Marks one port, or everything for LTL 0, and runs the checks at once. A port without a slot is
// logged as an error, but the run still takes place for whatever was pending.
void kr_ccheck_trigger(uint32_t ltl)
{
    if (ltl == 0) {
        bool any = false;
        if (kr_ccheck_port_table != nullptr)
            for (uint32_t i = 0; i < KR_CCHECK_PORTS; i++)
                if (kr_ccheck_port_table[i] != nullptr) {
                    *kr_ccheck_port_table[i] = 1;
                    any = true;
                }
        // With no ports registered, only the global part is requested.
        if (any) need_ccheck_ports = 1;
        need_ccheck_global = 1;
    } else if (uint32_t *e = slot_of(ltl)) {
        CC_DETAIL("Enabling cccheck for LTL %d\n", (int)ltl);
        *e = 1;
        CC_DETAIL("setting need_ccheck_ports\n");
        need_ccheck_ports = 1;
    } else {
        CC_ERR("DPA_INVALID_ARG Couldn't get C-Check port info for ltl %d\n", (int)ltl);
    }
    kr_ccheck_run();
}

// When skip() holds, it returns before touching the flags, so the pending work waits for a later
// call.
void kr_ccheck_run(void)
{
    rix_in_headless_mode = 0;
    if (kr_ccheck_port_table == nullptr || (need_ccheck_global == 0 && need_ccheck_ports == 0) || skip()) return;
    uint32_t hb = 0;
    // A failed read or a zero low byte sets headless mode, in which report() writes to the log but
    // not to syslog. It is worked out anew on each run.
    if (!read_u32(OP_AGENT_HB, 0, KR_DOV_DPA_OUT, hb) || (hb & 0xFF) == 0) rix_in_headless_mode = 1;
    CC_RUN("Consistency check starting\n");
    if (need_ccheck_global != 0) {
        uint32_t mode = 0;
        // Mode 3 leaves out the two internal ports. If the mode cannot be read, they are checked.
        if (!read_u32(OP_TUNNEL_MODE, 0, KR_DOV_DPA_OUT, mode) || mode != 3) {
            ccheck_port(LTL_CTRL);
            ccheck_port(LTL_PKT);
        }
        eth_ports();
        need_ccheck_global = 0;
    }
    int checked = 0, first = 0, last = 0;
    bool exceeded = false, walked = false;
    if (need_ccheck_ports != 0) {
        uint32_t start = now_seconds();
        uint32_t i = 0;
        for (; i < KR_CCHECK_PORTS; i++) {
            // Tested before each slot and in whole seconds, so a walk that began at second 100
            // stops at 103. A port check already under way is not interrupted.
            if (now_seconds() - start > WALK_SECONDS) {
                exceeded = true;
                break;
            }
            uint32_t *e = kr_ccheck_port_table[i];
            // Flags are cleared one by one as ports are checked, so after a timeout the next walk
            // starts at slot 0 again but passes over those already done.
            if (e == nullptr || *e == 0) continue;
            uint32_t ltl = i + KR_CCHECK_FIRST_LTL;
            ccheck_port(ltl);
            *e = 0;
            if (checked++ == 0) first = (int)ltl;
            last = (int)ltl;
        }
        // True only if the loop reached the end of the table. After a timeout need_ccheck_ports
        // stays set, which is what makes the next run continue.
        walked = i == KR_CCHECK_PORTS;
    }
    CC_RUN("Consistency check ended%s: started at ltl %d, ended at ltl %d, checked %d ltls\n",
           exceeded ? "(time_exceeded)" : "", first, last, checked);
    if (walked) {
        CC_DETAIL("clearing need_ccheck_ports\n");
        need_ccheck_ports = 0;
    }
}

// Writes four bytes, so out needs room for them; a null pointer is ignored. The last byte is the
// inverse of skip_syslog: 1 means syslog is on.
void kr_ccheck_get_info(uint8_t *out)
{
    if (out == nullptr) return;
    out[0] = (uint8_t)kr_rix_rt_info.ccheck_enabled;
    out[1] = (uint8_t)need_ccheck_global;
    out[2] = (uint8_t)need_ccheck_ports;
    out[3] = skip_syslog == 0 ? 1 : 0;
}

void kr_ccheck_syslog_control(uint32_t on)
{
    skip_syslog = on ? 0 : 1;
    CC_DETAIL("Setting skip_syslog to %d\n", (int)skip_syslog);
}
