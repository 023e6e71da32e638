// Port table views of the inspection table: the port table in its two
// layouts, the VLANs, segments, security and private-VLAN membership, loop
// detection exemptions, per-port flags and MAC address of every port, the
// drop counters of each scheduler stage, the distributed-switch port ids, the
// division of the LTL space and the host device of each port. Everything is
// read from the data path per call; for the supervisor the listings print one
// port per call and carry the last LTL shown in the cookie.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bitset.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"
#include "kr_view_util.h"

namespace {


// The three ways these views use rix_dpa_call1: a zeroed record that the call fills; a record that
// carries a key in and the answer out; and a size of 0 with the buffer's capacity passed through
// the count pointer, as the MAC address read does.
constexpr uint32_t KR_FLAGS_OUT = 0x01;
constexpr uint32_t KR_FLAGS_IN_OUT = 0x03;
constexpr uint32_t KR_FLAGS_OUT_COUNTED = 0x05;

// The view selector of ops 44 and 96.
constexpr uint32_t KR_VIEW_SUPERVISOR = 0;
// The view bits sit far above the highest LTL, so a view and an LTL can share one identifier word:
// the resolved view of LTL 49 is 0x02000000 | 0x31 = 0x02000031.
constexpr uint32_t KR_VIEW_SYSTEM = 1u << 24;
constexpr uint32_t KR_VIEW_RESOLVED = 1u << 25;

// Serves both as the "previous LTL" that asks for the first port and as the sign of a first call,
// on which the listings print their header. It cannot be 0, because a cookie of 0 tells the
// supervisor that the listing is finished.
constexpr uint32_t KR_WALK_START = 0xFFFFFFFF;
constexpr uint32_t KR_LAST_INTERNAL_LTL = 16;
constexpr uint32_t KR_FIRST_UPLINK_LTL = 17;
constexpr uint32_t KR_FIRST_VIRT_LTL = 49;
constexpr uint32_t KR_LAST_VIRT_LTL = 560;


// ---- Records ------------------------------------------------------------------------

// Port information record (op 44).
constexpr size_t PI_PVLAN_BITSET = 40;
constexpr size_t DIS_LOOP_SIZE = 24;
// The private-VLAN field is a 4-byte size followed by the bitmap. It has to end before the
// forwarding state byte, or vlan_set_t::load would copy foreign fields into the set.
static_assert(PI_PVLAN_BITSET + 4 + KR_VLAN_BM_SIZE <= KR_PI_CBL_STATE);
static_assert(KR_PI_DIS_LOOP_CFG + DIS_LOOP_SIZE <= KR_PORT_INFO_SIZE);

constexpr uint8_t MODE_ACCESS = 0, MODE_TRUNK = 1, MODE_PV_PROM = 2, MODE_PV_HOST = 3;
constexpr uint8_t TYPE_PHYS = 1, TYPE_VIRT = 2;
constexpr uint8_t STATE_UP = 1;
constexpr uint32_t PVLAN_PROM_TRUNK = 3, PVLAN_ISOLATED = 4, PVLAN_COMMUNITY = 5;
// Sub-group ids below 32 are real ones; the port table leaves the SGID column blank for 32 and
// above.
constexpr uint32_t NO_SUB_GROUP = 32;

// Bridge-domain information record (op 48): the fields these views read.

// Stage record (op 275) and scheduler port record (ops 511 to 513).
constexpr size_t ST_REGISTERED = 1, ST_NAME = 72, ST_NAME_SIZE = 32;
static_assert(ST_NAME + ST_NAME_SIZE == KR_SCHED_STAGE_REC_SIZE);
// Stages 0 to 18 are ingress and 19 to 30 egress. The scheduler port record has a 4-byte head and
// one 8-byte element per stage, so 4 + 8 * 31 = 252 bytes, which the assertion below ties to the
// record size.
constexpr uint32_t STAGES = 31, LAST_INGRESS_STAGE = 18, FIRST_EGRESS_STAGE = 19;
static_assert(4 + 8 * STAGES == KR_SCHED_PORT_REC_SIZE);

// Port-security record (op 222).
constexpr uint8_t PS_ENABLED = 0x01;

// One port's LTL with the raw information record. Fields are decoded at each use through the
// little-endian readers, so the record needs no alignment and no matching struct; offsets must
// stay within KR_PORT_INFO_SIZE, as nothing checks them here.
struct port_t {
    uint32_t ltl;
    uint8_t rec[KR_PORT_INFO_SIZE];
    uint32_t u32(size_t off) const { return kr_get_le32(rec + off); }
    uint16_t u16(size_t off) const { return kr_get_le16(rec + off); }
    uint8_t mode() const { return rec[KR_PI_PORT_MODE]; }
    uint8_t type() const { return rec[KR_PI_PORT_TYPE]; }
};

bool is_virt_ltl(uint32_t ltl) { return ltl >= KR_FIRST_VIRT_LTL && ltl <= KR_LAST_VIRT_LTL; }
bool is_internal_ltl(uint32_t ltl) { return ltl <= KR_LAST_INTERNAL_LTL; }

// ---- Data-path calls ------------------------------------------------------------------

int call_out(uint32_t op, uint32_t ident, uint8_t *rec, size_t size)
{
    // Bytes that the call does not fill read as zero instead of stack contents.
    memset(rec, 0, size);
    return rix_dpa_call1(op, ident, KR_FLAGS_OUT, rec, (uint32_t)size, nullptr);
}

bool next_port(uint32_t prev, uint32_t *ltl) { return kr_dpa_next_port(prev, ltl); }

bool read_port(uint32_t view, uint32_t ltl, port_t *p)
{
    p->ltl = ltl;
    // On failure the record holds no usable port, so callers must test the result before they look
    // at any field.
    return call_out(KR_OP_GET_PORT_INFO, view | ltl, p->rec, sizeof p->rec) == KR_DPA_STATUS_OK;
}

// Calls 'fn(hwbd, info)' for every bridge domain whose information can be
// read, in the data path's order; stops when 'fn' answers false.
template <typename Fn>
void each_bd(Fn fn)
{
    uint8_t word[4];
    // The last bridge domain returned is the key for the next call, starting from 0. Any status
    // other than OK ends the walk, so the end of the list and a failed call look the same to the
    // caller.
    for (uint32_t hwbd = 0; call_out(KR_OP_GET_NEXT_HWBD, hwbd, word, sizeof word) == KR_DPA_STATUS_OK;) {
        hwbd = kr_get_le32(word);
        uint8_t info[KR_BD_INFO_SIZE];
        // hwbd has already moved on at this point, so skipping an unreadable domain cannot repeat
        // it.
        if (call_out(KR_OP_GET_BD_INFO, hwbd, info, sizeof info) != KR_DPA_STATUS_OK) continue;
        if (!fn(hwbd, info)) return;
    }
}

bool is_segment_bd(const uint8_t *info) { return kr_get_le16(info + KR_BDI_BD_TYPE) == 1; }

// The port's forwarding state on 'key' (a VLAN); false when the call fails.
bool cbl_forwards(uint32_t view, uint32_t ltl, uint16_t key, bool *forwards)
{
    // Key and answer share the record: the VLAN goes in at bytes 0 and 1, and the state comes back
    // in byte 2, where any non-zero value means forwarding.
    uint8_t rec[6] = {};
    kr_put_le16(rec, key);
    if (rix_dpa_call1(KR_OP_GET_PORT_CBL_STATE, view | ltl, KR_FLAGS_IN_OUT, rec, sizeof rec, nullptr) !=
        KR_DPA_STATUS_OK)
        return false;
    *forwards = rec[2] != 0;
    return true;
}

// The VLAN a promiscuous port maps 'vlan' to; false when the call fails.
bool pvlan_mapping(uint32_t ltl, uint16_t vlan, uint16_t *mapped)
{
    // The VLAN asked about goes in at offset 2 and the mapped one comes back at offset 0. Callers
    // treat an answer equal to the question as "not mapped".
    uint8_t rec[4] = {};
    kr_put_le16(rec + 2, vlan);
    if (rix_dpa_call1(KR_OP_GET_PORT_PVLAN_PROMISCUOUS_TABLE, ltl, KR_FLAGS_IN_OUT, rec, sizeof rec, nullptr) !=
        KR_DPA_STATUS_OK)
        return false;
    *mapped = kr_get_le16(rec);
    return true;
}

// ---- Shared tests and texts ----------------------------------------------------------------

bool is_idle(const port_t &p) { return kr_port_is_idle(p.ltl, p.rec); }

// Record fields may fill their full width without a terminator, so 'out' must have room for size +
// 1 bytes.
void field_text(const uint8_t *field, size_t size, char *out)
{
    memcpy(out, field, size);
    out[size] = '\0';
}

struct names_t {
    char name[16];                    // the name column
    char device[KR_PI_DEVICE_NAME_SIZE + 1];   // the host's device name
};

// The name column: the interface's short name, at most 15 characters; an
// internal port without interface index shows "Internal".
names_t port_names(const port_t &p)
{
    // Zeroing both buffers leaves the name empty for a port that has neither an interface index
    // nor an internal LTL.
    names_t n = {};
    const uint32_t if_index = p.u32(KR_PI_IF_INDEX);
    if (if_index != 0) {
        snprintf_if_index_short(n.name, sizeof n.name, if_index);
        n.name[sizeof n.name - 1] = '\0';
    } else if (is_internal_ltl(p.ltl)) {
        strcpy(n.name, "Internal");
    }
    field_text(p.rec + KR_PI_DEVICE_NAME, KR_PI_DEVICE_NAME_SIZE, n.device);
    return n;
}

const char *up_down(uint8_t state) { return state == STATE_UP ? "UP" : "DOWN"; }

const char *port_type_text(uint8_t type)
{
    static const char *const texts[] = {"NONE", "PHYS", "VIRT", "CHAN"};
    // Type 0 and unknown types above 3 both show as "NONE", which keeps the index inside the
    // table.
    return type >= 1 && type <= 3 ? texts[type] : texts[0];
}

const char *mode_text(uint8_t mode)
{
    static const char *const texts[] = {"Access", "Trunk", "PVProm", "PVHost"};
    return mode <= MODE_PV_HOST ? texts[mode] : "";
}

// The selector of show port and show port vlans.
struct selector_t {
    uint32_t view;
    bool internal;
};

// Only the start of the argument text is compared, so "internal cookie 49" still selects the
// internal listing and leaves the cookie for walk_start. Each of the three words lets internal
// ports through; without one the resolved view is used and they are hidden.
selector_t port_selector(const char *args)
{
    if (args != nullptr) {
        if (strncmp(args, "internal", 8) == 0) return {KR_VIEW_RESOLVED, true};
        if (strncmp(args, "system", 6) == 0) return {KR_VIEW_SYSTEM, true};
        if (strncmp(args, "dov", 3) == 0) return {KR_VIEW_SUPERVISOR, true};
    }
    return {KR_VIEW_RESOLVED, false};
}

// The selector of the older table, which knows "priv" in place of "system". It returns no internal
// flag because that table does not filter internal ports.
uint32_t old_selector(const char *word)
{
    if (word != nullptr && strncmp(word, "priv", 4) == 0) return KR_VIEW_SYSTEM;
    if (word != nullptr && strncmp(word, "dov", 3) == 0) return KR_VIEW_SUPERVISOR;
    return KR_VIEW_RESOLVED;
}

bool starts_internal(const char *args) { return args != nullptr && strncmp(args, "internal", 8) == 0; }

// The start of a paged walk: from the supervisor the cookie, else the beginning.
uint32_t walk_start(const char *args)
{
    // Run locally, a cookie in the arguments has no effect and the whole table is listed in one
    // call.
    return rix_rcli_fromdpa == 1 ? kr_get_ltl_cookie_frm_args(args) : KR_WALK_START;
}

// The paged walk of the port views from 'start': 'row(p)' prints a port
// and answers false for one it leaves out within the call. For the
// supervisor the walk stops after one port that counted, or whose record
// could not be read, with its LTL in the cookie; the cookie is 0 once the
// walk is done. True when the walk is done.
template <typename Row>
bool paged_walk(uint32_t start, uint32_t view, Row row)
{
    uint32_t ltl;
    // The cookie names the last port handled, so a walk resumes after it. With ports 17, 49 and 50
    // and a start of 17, the first port read is 49; once its row counts, the cookie becomes 49 and
    // the next call begins at 50.
    for (uint32_t prev = start; next_port(prev, &ltl); prev = ltl) {
        port_t p;
        const bool read = read_port(view, ltl, &p);
        // For a readable port the row function decides whether it counts. An unreadable one is
        // passed over locally but ends the call for the supervisor, with the cookie already moved
        // past it, so the listing cannot get stuck there.
        if (read ? !row(p) : rix_rcli_fromdpa != 1) continue;
        if (rix_rcli_fromdpa == 1) {
            rix_rcli_more_output = ltl;
            return false;
        }
    }
    // Reached when no further port exists. Local runs leave the shared cookie variable untouched.
    if (rix_rcli_fromdpa == 1) rix_rcli_more_output = 0;
    return true;
}

// A VLAN bitset on the stack.
struct vlan_set_t {
    // One word for the size followed by the bitmap. An array of 32-bit words gives the storage the
    // alignment that the view as a bitset_t needs.
    uint32_t storage[1 + KR_VLAN_BM_SIZE / 4];
    vlan_set_t() { clear(); }
    bitset_t *bits() { return reinterpret_cast<bitset_t *>(storage); }
    void clear()
    {
        memset(storage, 0, sizeof storage);
        // The memset above wipes the size word as well, so it has to be set again after every
        // clear.
        bits()->size = KR_VLAN_BM_SIZE;
    }
    // The secondary VLANs of a promiscuous port's record, as far as its size allows.
    void load(const uint8_t *bitset_field)
    {
        clear();
        uint32_t size = kr_get_le32(bitset_field);
        // The size comes from the data path's record; capping it keeps the copy inside both the
        // record's field and this storage. A shorter bitmap leaves the remaining VLANs clear.
        if (size > KR_VLAN_BM_SIZE) size = KR_VLAN_BM_SIZE;
        memcpy(bits()->bits, bitset_field + 4, size);
    }
};

// The first piece of a VLAN list that fits 'size' bytes.
void first_piece(vlan_set_t &set, char *text, size_t size)
{
    int done = 0;
    text[0] = '\0';
    // An empty set yields an empty string. 'done' is dropped, so a list longer than the buffer
    // shows its first piece and nothing tells the reader that more follows.
    if (bitset_bitcount(set.bits()) != 0) bitset_snprintf(text, size, set.bits(), 1, &done);
}

// ---- show port --------------------------------------------------------------------------

// FWD, BLK or F/B for a trunk: blocked on its native VLAN yet forwarding on
// some other bridge domain's VLAN.
const char *trunk_state(uint32_t view, const port_t &p)
{
    // Starts from the state in the port's own record and then looks for a domain that forwards.
    // With a blocked record and a domain on VLAN 20 that forwards, the answer is "F/B". A port
    // whose record already forwards can only end as "FWD".
    const bool blocked = p.rec[KR_PI_CBL_STATE] == 0;
    bool forwarding = !blocked;
    bool both = false;
    each_bd([&](uint32_t, const uint8_t *info) {
        if (is_segment_bd(info) && kr_get_le32(info + KR_BDI_ENCAP_MODE) == 0) return true;
        bool fwd = false;
        // A failed state query counts as not forwarding, so it cannot turn a blocked trunk into
        // "FWD" or "F/B".
        if (cbl_forwards(view, p.ltl, kr_get_le16(info + KR_BDI_VLAN), &fwd) && fwd) forwarding = true;
        if (forwarding && blocked) {
            both = true;
            // One forwarding domain settles the answer for a blocked trunk, so the remaining
            // data-path calls are saved.
            return false;
        }
        return true;
    });
    if (both) return "F/B";
    return forwarding ? "FWD" : "BLK";
}

void print_port_row(uint32_t view, const port_t &p, bool *fb_seen)
{
    // Just trunks need the walk over the bridge domains; every other mode is judged by the state
    // byte of its record.
    const char *state = p.mode() == MODE_TRUNK ? trunk_state(view, p) : p.rec[KR_PI_CBL_STATE] != 0 ? "FWD" : "BLK";
    const bool fb = strcmp(state, "F/B") == 0;
    // Set but never cleared here, so one such row anywhere in the walk is enough to make the
    // caller print the footnote.
    if (fb) *fb_seen = true;
    char sgid[12] = "";
    uint32_t sg = NO_SUB_GROUP;
    // Physical ports report their own sub-group and virtual ports the one they are pinned to.
    // Other types keep NO_SUB_GROUP and get a blank column.
    if (p.type() == TYPE_PHYS) sg = p.u32(KR_PI_SUB_GRP_ID);
    if (p.type() == TYPE_VIRT) sg = p.u32(KR_PI_PINNED_SUB_GRP_ID);
    if (sg < NO_SUB_GROUP) snprintf(sgid, sizeof sgid, "%u", sg);
    // The first non-zero field wins, so a port marked both for VXLAN and VMOTION shows "VXLAN".
    const char *kind = p.u32(KR_PI_L2LISP) != 0     ? "VXLAN"
                       : p.u32(KR_PI_VMOTION) != 0 ? "VMOTION"
                       : p.u32(KR_PI_L3_VNSERVICE) != 0   ? "L3VNSERVICE"
                                                : "";
    names_t n = port_names(p);
    kr_rcli_print("%5u   %8s   %4s %4s  %5s%s %6u  %4s  %8s  %s\n", p.ltl, n.name, up_down(p.rec[KR_PI_ADMIN_STATE]),
                  up_down(p.rec[KR_PI_PORT_STATE]), state, fb ? "*" : " ", p.u32(KR_PI_PC_LTL), sgid, n.device, kind);
}

void print_fb_footnote()
{
    kr_rcli_print("\n* %s: Port is BLOCKED on some of the vlans.\n       One or more vlans are either not created or\n"
                  "       not in the list of allowed vlans for this port.\n Please run \"keltar show port vlans\" to see "
                  "the details. \n",
                  "F/B");
}

// ---- show port-old ----------------------------------------------------------------------

void print_old_header()
{
    kr_rcli_print("  LTL    IfIndex   Vlan/    Bndl  SG_ID Pinned_SGID  Type  Admin State      CBL Mode   Name\n");
    kr_rcli_print("                  SegId\n");
}

void print_old_row(const port_t &p, bool remote_modes)
{
    uint32_t vlan = p.u16(KR_PI_NATIVE_VLAN);
    uint8_t info[KR_BD_INFO_SIZE];
    // On a segment-based bridge domain the column shows the segment id. If the domain cannot be
    // read, the native VLAN stays in place.
    if (call_out(KR_OP_GET_BD_INFO, p.u32(KR_PI_HW_BD), info, sizeof info) == KR_DPA_STATUS_OK && is_segment_bd(info))
        vlan = kr_get_le32(info + KR_BDI_SEGMENT_ID);
    // With remote_modes every mode but trunk reads "Access", private-VLAN ports included; the
    // switch below still prints their private-VLAN lines from the real mode.
    const char *mode = remote_modes ? (p.mode() == MODE_TRUNK ? "Trunk" : "Access") : mode_text(p.mode());
    names_t n = port_names(p);
    kr_rcli_print("%5d   %8x  %5d %1s %5d  %5d %11d  %4s   %4s  %4s  %3d %6s %s\n", (int)p.ltl, p.u32(KR_PI_IF_INDEX),
                  (int)vlan, p.mode() == MODE_TRUNK ? "T" : " ", (int)p.u32(KR_PI_PC_LTL), (int)p.u32(KR_PI_SUB_GRP_ID),
                  (int)p.u32(KR_PI_PINNED_SUB_GRP_ID), port_type_text(p.type()), up_down(p.rec[KR_PI_ADMIN_STATE]),
                  up_down(p.rec[KR_PI_PORT_STATE]), (int)p.rec[KR_PI_CBL_STATE], mode, n.device);
    switch (p.mode()) {
    case MODE_TRUNK:
        if (p.u32(KR_PI_PVLAN_TYPE) == PVLAN_PROM_TRUNK) kr_rcli_print("        pvlan promiscuous trunk port\n");
        each_bd([&](uint32_t, const uint8_t *bd) {
            if (is_segment_bd(bd)) return true;
            const uint16_t v = kr_get_le16(bd + KR_BDI_VLAN);
            uint16_t mapped;
            // A VLAN mapped to itself is no mapping and is left out. For VLAN 20 mapped to 100 the
            // line reads "20 --> 100".
            if (pvlan_mapping(p.ltl, v, &mapped) && mapped != v) kr_rcli_print("            %d --> %d\n", v, mapped);
            return true;
        });
        break;
    case MODE_PV_HOST:
        if (p.u32(KR_PI_PVLAN_TYPE) == PVLAN_COMMUNITY)
            kr_rcli_print("        pvlan community %d %d\n", p.u16(KR_PI_PVLAN_PRIMARY), p.u16(KR_PI_PVLAN_SECONDARY));
        else if (p.u32(KR_PI_PVLAN_TYPE) == PVLAN_ISOLATED)
            kr_rcli_print("        pvlan isolated %d %d\n", p.u16(KR_PI_PVLAN_PRIMARY), p.u16(KR_PI_PVLAN_SECONDARY));
        break;
    case MODE_PV_PROM:
        kr_rcli_print("            pvlan promiscuous %d\n", p.u16(KR_PI_PVLAN_PRIMARY));
        // This is the size word of the bitset; zero means the record carries no secondary VLANs,
        // and then only the primary is shown.
        if (p.u32(PI_PVLAN_BITSET) != 0) {
            vlan_set_t set;
            set.load(p.rec + PI_PVLAN_BITSET);
            for (int v = 0; v < (int)(KR_VLAN_BM_SIZE * 8); v++)
                if (bitset_is_bit_set(set.bits(), v)) kr_rcli_print("            %d\n", v);
        }
        break;
    default:
        break;
    }
}

// ---- show port-drops --------------------------------------------------------------------------

constexpr int DROP_BUDGET = 128, DROP_COLUMN = 8;
constexpr size_t DROP_LINE_SIZE = KR_PORT_DROPS_LINE_SIZE;

struct drop_line_t {
    char text[DROP_LINE_SIZE];
    size_t len = 0;
    int budget = DROP_BUDGET;
    drop_line_t() { text[0] = '\0'; }
    // Adds one column; false once the budget is spent.
    bool add(const char *column)
    {
        // The check comes before any text is written, so a refused column leaves the line as it
        // was.
        if (budget < DROP_COLUMN) return false;
        budget -= DROP_COLUMN;
        len += (size_t)snprintf(text + len, sizeof text - len, "%7s  ", column);
        // snprintf returns the length it wanted, which can exceed the space left. Pulling len back
        // to the terminator keeps the next write position and the later copy within the buffer.
        if (len >= sizeof text) len = sizeof text - 1;
        return true;
    }
};

// The titles of the registered stages of one direction.
void drop_header(bool egress, drop_line_t *line)
{
    const char *prefix = egress ? "Egress " : "Ingress ";
    // The ingress loop is bounded by its last stage. The egress loop has no bound of its own and
    // ends at the first stage that the data path does not answer, or when the line is full.
    for (uint32_t k = 0; egress || k <= LAST_INGRESS_STAGE; k++) {
        uint8_t rec[KR_SCHED_STAGE_REC_SIZE];
        if (call_out(KR_OP_GET_SCHED_STAGE, k, rec, sizeof rec) != KR_DPA_STATUS_OK) return;
        // Unregistered stages get no title, just as drops_row skips elements whose first byte is
        // zero; the two tests must agree for counters to stand under their titles.
        if (rec[ST_REGISTERED] == 0 || (egress && k < FIRST_EGRESS_STAGE)) continue;
        char name[ST_NAME_SIZE + 1];
        field_text(rec + ST_NAME, ST_NAME_SIZE, name);
        // The direction is already clear from the command, so the prefix is cut: "Egress Queue"
        // becomes "Queue". Names without the prefix are kept whole.
        const char *title = strncmp(name, prefix, strlen(prefix)) == 0 ? name + strlen(prefix) : name;
        char cut[8];
        // Seven characters and the terminator, the width of a column, so that a long stage name
        // cannot push the later titles to the right.
        snprintf(cut, sizeof cut, "%.7s", title);
        if (!line->add(cut)) return;
    }
}

void drops_row(const uint8_t *rec, uint32_t first, uint32_t last, char *out)
{
    drop_line_t line;
    for (uint32_t k = first; k <= last; k++) {
        // Stage 19 has its element at 4 + 8 * 19 = 156: byte 156 tells whether the stage is
        // present and bytes 160 to 163 hold its counter.
        const uint8_t *element = rec + 4 + 8 * k;
        if (element[0] == 0) continue;
        char count[12];
        snprintf(count, sizeof count, "%u", kr_get_le32(element + 4));
        if (!line.add(count)) break;
    }
    // Copies the used part with its terminator. 'out' must be able to hold DROP_LINE_SIZE bytes,
    // the longest line that can be built.
    memcpy(out, line.text, line.len + 1);
}

bool read_sched_port(uint32_t op, uint32_t ltl, uint8_t rec[KR_SCHED_PORT_REC_SIZE])
{
    // The size is spelled out because the array parameter is really a pointer, and sizeof would
    // give the pointer's size.
    return call_out(op, ltl, rec, KR_SCHED_PORT_REC_SIZE) == KR_DPA_STATUS_OK;
}

using drop_row_fn = void (*)(char *line, const uint8_t *record);

int port_drops_dump(const char *args, bool egress)
{
    const bool internal = starts_internal(args);
    const uint32_t cookie = walk_start(args);
    const drop_row_fn row = egress ? kr_port_drops_out_row : kr_port_drops_in_row;
    drop_line_t header;
    drop_header(egress, &header);
    char line[DROP_LINE_SIZE];
    uint8_t rec[KR_SCHED_PORT_REC_SIZE];
    // The walk after the internal LTLs starts after LTL 16, so that the first
    // uplink is listed; a cookie of 1 to 16 is the next internal LTL to show,
    // any higher one the last port shown.
    uint32_t prev = KR_LAST_INTERNAL_LTL;
    if (cookie == KR_WALK_START) kr_rcli_print("  LTL   DOV Port  %s\n", header.text);
    if (internal && (cookie == KR_WALK_START || cookie <= KR_LAST_INTERNAL_LTL)) {
        for (uint32_t ltl = cookie == KR_WALK_START ? 0 : cookie; ltl <= KR_LAST_INTERNAL_LTL; ltl++) {
            // An internal LTL without a scheduler record is passed over within the same call, so
            // the supervisor gets no empty piece for it.
            if (!read_sched_port(KR_OP_GET_SCHED_PORT_INFO, ltl, rec)) continue;
            row(line, rec);
            kr_rcli_print("%5u   %8s  %s\n", ltl, "Internal", line);
            // The last internal LTL goes on with the first port in the same
            // piece, so that no cookie of 17 stands for two places.
            if (rix_rcli_fromdpa == 1 && ltl < KR_LAST_INTERNAL_LTL) {
                // In this part the cookie names the next LTL, not the last one. After LTL 3 it is
                // 4. The call with cookie 16 prints LTL 16 and then the first port after it, say
                // 17, and from there on the cookie is the last port shown.
                rix_rcli_more_output = ltl + 1;
                return 0;
            }
        }
    } else if (cookie != KR_WALK_START && cookie > KR_LAST_INTERNAL_LTL) {
        prev = cookie;
    }
    const bool done = paged_walk(prev, KR_VIEW_RESOLVED, [&](const port_t &p) {
        // Idle ports are left out of the ingress table but stay in the egress one. A port without
        // a scheduler record answers false too, so the walk goes on to the next in the same call.
        if ((!egress && is_idle(p)) || !read_sched_port(KR_OP_GET_SCHED_PORT_INFO, p.ltl, rec)) return false;
        row(line, rec);
        kr_rcli_print("%5u   %8s  %s\n", p.ltl, port_names(p).name, line);
        return true;
    });
    // More ports may follow, so the closing multicast and flood rows have to wait for the call
    // that finds no further port.
    if (!done) return 0;
    if (egress) {
        // The multicast and flood counters belong to no single port, hence the identifier 0 and
        // the blank LTL column. Each row is dropped if its record cannot be read.
        if (read_sched_port(KR_OP_GET_SCHED_MCAST_PORT_INFO, 0, rec)) {
            row(line, rec);
            kr_rcli_print("        %8s  %s\n", "Mcast", line);
        }
        if (read_sched_port(KR_OP_GET_SCHED_FLOOD_PORT_INFO, 0, rec)) {
            row(line, rec);
            kr_rcli_print("        %8s  %s\n", "Flood", line);
        }
    }
    return 0;
}

// ---- show port disable-loop-detect ------------------------------------------------------------

struct loop_words_t {
    const char *w[5];
};

// 'single' selects the form with a colon, used when the range, address and port of the custom rule
// follow on their own lines. The texts are string literals, so the returned pointers stay valid.
loop_words_t loop_words(uint32_t flags, bool single)
{
    return {{(flags & 0x02) ? "VRRP " : "", (flags & 0x04) ? "CARP " : "", (flags & 0x08) ? "HSRP " : "",
             (flags & 0x10) ? "QUMA " : "", (flags & 0x01) ? (single ? "CUST-RP:" : "CUST-RP") : ""}};
}

}  // namespace

// ---- Shared by the port views ----------------------------------------------------------------

uint32_t kr_get_ltl_cookie_frm_args(const char *args)
{
    if (args == nullptr) return KR_WALK_START;
    char work[KR_ARG_WORK_SIZE];
    // Every word needs at least one character and a separator, so half the size of the work buffer
    // is enough entries.
    const char *words[KR_ARG_WORK_SIZE / 2];
    const size_t n = kr_split_args(args, work, words, sizeof words / sizeof words[0]);
    uint32_t value = KR_WALK_START;
    bool seen = false;
    for (size_t i = 0; i < n; i++) {
        // The number is taken from after the word "cookie", so "internal cookie 49" gives 49.
        // Without that word, or with nothing behind it, the walk starts at the beginning. Base 0
        // also accepts hexadecimal such as 0x31.
        if (seen)
            value = (uint32_t)strtoul(words[i], nullptr, 0);
        else if (strncmp(words[i], "cookie", 6) == 0)
            seen = true;
    }
    return value;
}

void kr_port_drops_in_row(char *line, const uint8_t *record)
{
    // With either pointer null 'line' is left as it was. Otherwise it must offer
    // KR_PORT_DROPS_LINE_SIZE bytes, since no length is passed.
    if (line == nullptr || record == nullptr) return;
    drops_row(record, 0, LAST_INGRESS_STAGE, line);
}

void kr_port_drops_out_row(char *line, const uint8_t *record)
{
    if (line == nullptr || record == nullptr) return;
    drops_row(record, FIRST_EGRESS_STAGE, STAGES - 1, line);
}

// ---- Port table -------------------------------------------------------------------------------

int kr_port_table_dump(const char *args)
{
    const selector_t sel = port_selector(args);
    const uint32_t start = walk_start(args);
    // Later pieces arrive with a real cookie, which keeps the header from being repeated between
    // the rows.
    if (start == KR_WALK_START)
        kr_rcli_print("  LTL   DOV Port  Admin Link  State  PC-LTL  SGID  Rix Port  Type\n");
    bool fb_seen = false;
    const bool done = paged_walk(start, sel.view, [&](const port_t &p) {
        // Answering false lets the walk move on without ending the supervisor's call, so filtered
        // ports cost no extra round trip.
        if (is_idle(p) || (is_internal_ltl(p.ltl) && !sel.internal)) return false;
        print_port_row(sel.view, p, &fb_seen);
        return true;
    });
    if (!done) return 0;
    // The supervisor's last call prints no row, and fb_seen does not survive between calls. It
    // therefore cannot tell whether an earlier piece showed "F/B", and the footnote is printed in
    // any case.
    if (rix_rcli_fromdpa == 1 || fb_seen) print_fb_footnote();
    return 0;
}

int kr_port_fromdpa_table_dump(const char *args)
{
    uint32_t view = KR_VIEW_RESOLVED;
    uint32_t start = KR_WALK_START;
    if (args != nullptr) {
        char work[KR_ARG_WORK_SIZE];
        // Three words cover the longest form: a view, "cookie" and its value.
        const char *words[3];
        const size_t n = kr_split_args(args, work, words, 3);
        // Missing arguments mean a fresh listing, but an argument text without a single word is
        // refused.
        if (n == 0) {
            kr_rcli_print("Error : invalid param received \n");
            return rix_cmd_refuse();
        }
        // An index of n stands for "no cookie given". For "priv cookie 49" it becomes 1 and the
        // walk starts after 49; for "cookie 49" it becomes 0 and the view stays resolved.
        size_t cookie_at = n;
        if (strncmp(words[0], "priv", 4) == 0 || strncmp(words[0], "dov", 3) == 0) {
            view = old_selector(words[0]);
            if (n > 1 && strncmp(words[1], "cookie", 6) == 0) cookie_at = 1;
        } else if (strncmp(words[0], "cookie", 6) == 0) {
            cookie_at = 0;
        } else {
            kr_rcli_print("Error : invalid param received \n");
            return rix_cmd_refuse();
        }
        if (cookie_at < n) {
            if (cookie_at + 1 >= n) {
                kr_rcli_print("Error : no cookie param received \n");
                return rix_cmd_refuse();
            }
            start = (uint32_t)strtoul(words[cookie_at + 1], nullptr, 0);
        }
    }
    if (start == KR_WALK_START) print_old_header();
    for (uint32_t ltl = start;;) {
        // The same variable is both the key and the result; the key is passed by value, so the
        // call may overwrite it.
        if (!next_port(ltl, &ltl)) {
            rix_rcli_more_output = 0;
            return 0;
        }
        port_t p;
        if (!read_port(view, ltl, &p)) {
            // An unreadable port ends the piece without a row, but the cookie has moved past it,
            // so the next call carries on behind it.
            rix_rcli_more_output = ltl;
            return 0;
        }
        // Idle ports are skipped inside the call, so the supervisor does not receive an empty
        // piece for each of them.
        if (is_idle(p)) continue;
        print_old_row(p, true);
        rix_rcli_more_output = ltl;
        return 0;
    }
}

int kr_port_old_table_dump(const char *args)
{
    // The supervisor's form parses its own arguments and prints one port per call; the loop below
    // is for local use, where unreadable ports are simply skipped.
    if (rix_rcli_fromdpa == 1) return kr_port_fromdpa_table_dump(args);
    const uint32_t view = old_selector(args);
    print_old_header();
    uint32_t ltl;
    for (uint32_t prev = KR_WALK_START; next_port(prev, &ltl); prev = ltl) {
        port_t p;
        if (!read_port(view, ltl, &p) || is_idle(p)) continue;
        print_old_row(p, false);
    }
    return 0;
}

// ---- VLANs, segments, security and flags of the ports -------------------------------------------

int kr_port_vlan_table_dump(const char *args)
{
    const selector_t sel = port_selector(args);
    const uint32_t start = walk_start(args);
    if (start == KR_WALK_START) {
        kr_rcli_print("                          Native  VLAN   Allowed\n");
        kr_rcli_print("  LTL   DOV Port  Mode    VLAN    State* Vlans\n");
    }
    const bool done = paged_walk(start, sel.view, [&](const port_t &p) {
        const uint32_t ltl = p.ltl;
        // Ports on a segment or carrying a bridge-domain trunk have no plain VLAN list and are
        // left out; segment ports have their own table. Internal ports need one of the selector
        // words.
        if (is_idle(p) || p.u32(KR_PI_SEG_ID) != 0 || p.rec[KR_PI_BD_TRUNK] != 0 || (is_internal_ltl(ltl) && !sel.internal))
            return false;
        names_t n = port_names(p);
        const unsigned native = p.u16(KR_PI_NATIVE_VLAN);
        if (p.mode() == MODE_TRUNK) {
            vlan_set_t set;
            each_bd([&](uint32_t, const uint8_t *info) {
                if (is_segment_bd(info)) return true;
                const uint16_t v = kr_get_le16(info + KR_BDI_VLAN);
                bool fwd = false;
                // The allowed list is built from what actually forwards: a VLAN enters the set if
                // its bridge domain exists and the port forwards on it. That is why a trunk's
                // state column can be the fixed text "FWD".
                if (cbl_forwards(sel.view, ltl, v, &fwd) && fwd) bitset_set_bit(set.bits(), v);
                return true;
            });
            if (bitset_bitcount(set.bits()) != 0) {
                char text[128];
                int done = 0;
                // The argument 1 asks for the first piece of the list and 0 for the next one. Long
                // lists run over several lines, and the loop below goes on until 'done' is set.
                bitset_snprintf(text, sizeof text, set.bits(), 1, &done);
                kr_rcli_print("%5u   %8s  %2s   %8u   %3s    %s\n", ltl, n.name, "T", native, "FWD", text);
                while (!done) {
                    bitset_snprintf(text, sizeof text, set.bits(), 0, &done);
                    kr_rcli_print("\t\t\t\t       %s\n", text);
                }
            }
        } else {
            char text[12];
            // A port that is not a trunk has a single allowed VLAN, its native one, so the last
            // column repeats it and the state comes from the record.
            snprintf(text, sizeof text, "%d", (int)native);
            kr_rcli_print("%5u   %8s  %2s   %8u   %3s    %s\n", ltl, n.name, "A", native,
                          p.rec[KR_PI_CBL_STATE] != 0 ? "FWD" : "BLK", text);
        }
        return true;
    });
    // The footnote belongs under the complete table, so it waits for the call that ends the walk.
    if (!done) return 0;
    kr_rcli_print("\n* VLAN State: VLAN State represents the state of allowed vlans. \n");
    return 0;
}

int kr_port_seg_table_dump(const char *args)
{
    uint32_t start = KR_WALK_START;
    if (rix_rcli_fromdpa == 1 && args != nullptr) {
        // Here the supervisor passes the last LTL as a bare number, without the word "cookie".
        // Text that is not a number becomes 0 and is refused, as is the start value; a fresh
        // listing passes no argument at all.
        start = (uint32_t)strtoul(args, nullptr, 0);
        if (start == 0 || start == KR_WALK_START) {
            kr_rcli_print("Invalid ltl\n");
            return rix_cmd_refuse();
        }
    } else {
        kr_rcli_print("                          Native  Seg\n");
        kr_rcli_print("  LTL   DOV Port  Mode    SegID   State   Rix Port\n");
    }
    paged_walk(start, KR_VIEW_RESOLVED, [](const port_t &p) {
        // Only ports bound to a segment are listed, and internal LTLs are left out without any
        // option to show them.
        if (is_idle(p) || p.u32(KR_PI_SEG_ID) == 0 || p.ltl < KR_FIRST_UPLINK_LTL) return false;
        names_t n = port_names(p);
        kr_rcli_print("%5u   %8s  %2s   %8u   %3s     %s\n", p.ltl, n.name, "A", p.u32(KR_PI_SEG_ID),
                      p.rec[KR_PI_CBL_STATE] != 0 ? "FWD" : "BLK", n.device);
        return true;
    });
    return 0;
}

int kr_port_security_table_dump(const char *args)
{
    const bool internal = starts_internal(args);
    const uint32_t start = walk_start(args);
    if (start == KR_WALK_START) {
        kr_rcli_print("  *T = Trunk \n");
        kr_rcli_print("  *A = Access \n");
        kr_rcli_print("  *P = Promiscous \n");
        kr_rcli_print("  *I = Isolated \n");
        kr_rcli_print("  *C = Community \n");
        kr_rcli_print("  LTL   DOV Port  Mode  PortSec  PVLAN  SVLAN\n");
    }
    static const char *const row_format = "%5u   %8s  %s %3s  %6s  %4s  %s\n";
    paged_walk(start, KR_VIEW_RESOLVED, [&](const port_t &p) {
        const uint32_t ltl = p.ltl;
        if (is_idle(p) || (is_internal_ltl(ltl) && !internal)) return false;
        names_t n = port_names(p);
        uint8_t sec[KR_PORT_SEC_INFO_SIZE];
        // A failed query shows the same blank as port security being off, so the rest of the row
        // still appears.
        const bool psec_on = call_out(KR_OP_GET_PORT_SEC_INFO, KR_VIEW_RESOLVED | ltl, sec, sizeof sec) ==
                                 KR_DPA_STATUS_OK &&
                             (sec[KR_PSI_FLAGS_OFF] & PS_ENABLED) != 0;
        const char *psec = psec_on ? "ON" : " ";
        char pvlan[16] = "";
        char svlan[64] = "";
        switch (p.mode()) {
        case MODE_PV_HOST: {
            snprintf(pvlan, sizeof pvlan, "%d", p.u16(KR_PI_PVLAN_PRIMARY));
            const uint32_t kind = p.u32(KR_PI_PVLAN_TYPE);
            // A host port that is neither community nor isolated keeps an empty SVLAN column.
            if (kind == PVLAN_COMMUNITY) snprintf(svlan, sizeof svlan, "%d (C)", p.u16(KR_PI_PVLAN_SECONDARY));
            if (kind == PVLAN_ISOLATED) snprintf(svlan, sizeof svlan, "%d (I)", p.u16(KR_PI_PVLAN_SECONDARY));
            kr_rcli_print(row_format, ltl, n.name, "A", " ", psec, pvlan, svlan);
            break;
        }
        case MODE_PV_PROM: {
            snprintf(pvlan, sizeof pvlan, "%d", p.u16(KR_PI_PVLAN_PRIMARY));
            vlan_set_t set;
            set.load(p.rec + PI_PVLAN_BITSET);
            first_piece(set, svlan, sizeof svlan);
            kr_rcli_print("%5u   %8s  %s %3s  %6s %4s  %s\n", ltl, n.name, "A", "(P)", psec, pvlan, svlan);
            break;
        }
        case MODE_TRUNK: {
            // One row per primary VLAN that the trunk maps secondary VLANs to.
            constexpr uint32_t NONE = 0xFFFFFFFF;
            // The primary VLAN whose secondaries are being collected. With 10 and 11 mapped to 100
            // and then 20 to 200, the first row shows 100 with the set {10, 11}, printed when 20
            // arrives, and the last row shows 200 with {20}.
            uint32_t current = NONE;
            vlan_set_t set;
            each_bd([&](uint32_t, const uint8_t *info) {
                if (is_segment_bd(info)) return true;
                const uint16_t v = kr_get_le16(info + KR_BDI_VLAN);
                uint16_t mapped;
                if (!pvlan_mapping(ltl, v, &mapped) || mapped == v) return true;
                if (current == NONE) current = mapped;
                // A change of primary closes the group. Grouping follows the order of the bridge
                // domains, so a primary that comes back after another one gets a second row.
                if (mapped != current) {
                    snprintf(pvlan, sizeof pvlan, "%d", (int)current);
                    first_piece(set, svlan, sizeof svlan);
                    kr_rcli_print(row_format, ltl, n.name, "T", "(P)", psec, pvlan, svlan);
                    set.clear();
                    current = mapped;
                }
                // Must come after the group change above, so that the VLAN lands in the set of its
                // own primary and not in the one just printed.
                bitset_set_bit(set.bits(), v);
                return true;
            });
            pvlan[0] = svlan[0] = '\0';
            if (current != NONE) {
                snprintf(pvlan, sizeof pvlan, "%d", (int)current);
                first_piece(set, svlan, sizeof svlan);
            }
            // Prints the group still open when the walk ends, which no later change of primary
            // would flush. A trunk without mappings gets its single plain row here.
            kr_rcli_print(row_format, ltl, n.name, "T", current != NONE ? "(P)" : " ", psec, pvlan, svlan);
            break;
        }
        default:
            kr_rcli_print(row_format, ltl, n.name, "A", " ", psec, pvlan, svlan);
            break;
        }
        return true;
    });
    return 0;
}

void kr_port_print_dis_loop_cfg(const uint8_t *record)
{
    // The record is DIS_LOOP_SIZE bytes: flags at 0, the lowest and highest MAC address at 4 and
    // 10, port number at 16, IP protocol at 18 and destination address at 20.
    const uint32_t flags = kr_get_le32(record);
    const loop_words_t w = loop_words(flags, true);
    kr_rcli_print("Protocols: %s%s%s%s%s\n", w.w[0], w.w[1], w.w[2], w.w[3], w.w[4]);
    // The range, address and port belong to the custom rule of bit 0x01; for the named protocols
    // alone there is nothing more to print.
    if ((flags & 0x01) == 0) return;
    const uint8_t *lo = record + 4, *hi = record + 10, *ip = record + 20;
    kr_rcli_print("\tmac_range: %02x:%02x:%02x:%02x:%02x:%02x-%02x:%02x:%02x:%02x:%02x:%02x\n", lo[0], lo[1], lo[2],
                  lo[3], lo[4], lo[5], hi[0], hi[1], hi[2], hi[3], hi[4], hi[5]);
    kr_rcli_print("\tdest_ip: %d.%d.%d.%d\n", ip[0], ip[1], ip[2], ip[3]);
    kr_rcli_print("\tip_proto: %d, port_no: %d\n", kr_get_le16(record + 18), kr_get_le16(record + 16));
}

int kr_port_dis_loop_detect_dump(const char *args)
{
    if (args != nullptr) {
        const uint32_t ltl = (uint32_t)strtoul(args, nullptr, 0);
        uint8_t rec[DIS_LOOP_SIZE];
        // Text that is not a number also becomes 0, so it is refused by the same test before any
        // data-path call is made.
        if (ltl == 0 || call_out(KR_OP_GET_PORT_DIS_LOOP_CFG, ltl, rec, sizeof rec) != KR_DPA_STATUS_OK) {
            kr_rcli_print("Invalid LTL.\n");
            return rix_cmd_refuse();
        }
        kr_port_print_dis_loop_cfg(rec);
        return 0;
    }
    uint8_t word[4];
    // The number comes from the data path and falls back to 0 if that call fails. It is not a
    // count of the rows below, which include every readable virtual port, also those without an
    // exemption.
    const uint32_t count =
        call_out(KR_OP_CARD_API_GET_VRRP_PORT_COUNT, 0, word, sizeof word) == KR_DPA_STATUS_OK ? kr_get_le32(word) : 0;
    kr_rcli_print("\n No of ports with disabling loop detection config: %d\n\n", (int)count);
    kr_rcli_print("  LTL   DOV Port  Protocols:\n");
    uint32_t ltl;
    for (uint32_t prev = KR_WALK_START; next_port(prev, &ltl); prev = ltl) {
        port_t p;
        if (!is_virt_ltl(ltl) || !read_port(KR_VIEW_RESOLVED, ltl, &p)) continue;
        const loop_words_t w = loop_words(p.u32(KR_PI_DIS_LOOP_CFG), false);
        kr_rcli_print("%5u   %8s  %s%s%s%s%s\n", ltl, port_names(p).name, w.w[0], w.w[1], w.w[2], w.w[3], w.w[4]);
    }
    return 0;
}

namespace {

// Shared body of the tables that show one 32-bit port field as a word. 'offset' is the field's
// place in the port record, and any non-zero value reads "ENABLED". These tables are printed
// whole, without a cookie.
int virt_flag_dump(const char *header, size_t offset)
{
    kr_rcli_print("%s", header);
    uint32_t ltl;
    for (uint32_t prev = KR_WALK_START; next_port(prev, &ltl); prev = ltl) {
        port_t p;
        if (!is_virt_ltl(ltl) || !read_port(KR_VIEW_RESOLVED, ltl, &p)) continue;
        kr_rcli_print("%5u   %8s   %8s\n", ltl, port_names(p).name, p.u32(offset) != 0 ? "ENABLED" : "DISABLED");
    }
    return 0;
}

}  // namespace

int kr_port_uufb_override_dump(const char *)
{
    return virt_flag_dump("  LTL   DOV Port  UUFB Override\n", KR_PI_UUFB_OVERRIDE);
}

int kr_port_auto_static_mac_learning_dump(const char *)
{
    return virt_flag_dump("  LTL   DOV Port  Auto Static MAC Learning\n", KR_PI_AUTOMAC_DISABLE);
}

int kr_port_table_mac_dump(const char *)
{
    kr_rcli_print("  LTL     Mac Address\n");
    uint32_t ltl;
    for (uint32_t prev = KR_WALK_START; next_port(prev, &ltl); prev = ltl) {
        uint8_t mac[6] = {};
        // Goes in as the buffer's capacity, which is why the size argument of the call is 0. A
        // port whose address cannot be read gets no row.
        uint32_t count = sizeof mac;
        if (rix_dpa_call1(KR_OP_GET_PORT_MAC_ADDR, ltl, KR_FLAGS_OUT_COUNTED, mac, 0, &count) != KR_DPA_STATUS_OK)
            continue;
        kr_rcli_print("%5d     %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x\n", (int)ltl, mac[0], mac[1], mac[2], mac[3], mac[4],
                      mac[5]);
    }
    return 0;
}

// ---- Drop counters, dvports, LTL ranges and port devices ------------------------------------------

int kr_port_drops_in_table_dump(const char *args) { return port_drops_dump(args, false); }

int kr_port_drops_out_table_dump(const char *args) { return port_drops_dump(args, true); }

int kr_port_dvport_info_table_dump(const char *args)
{
    const bool internal = starts_internal(args);
    const uint32_t start = walk_start(args);
    if (start == KR_WALK_START) kr_rcli_print("  LTL  DOV Port  DVPortID       DVPortGroup  Rix Port\n");
    paged_walk(start, KR_VIEW_RESOLVED, [&](const port_t &p) {
        // Filtering comes before any text is built, and a rejected port does not use up the
        // supervisor's call.
        if (is_idle(p) || (is_internal_ltl(p.ltl) && !internal)) return false;
        names_t n = port_names(p);
        char group[KR_PI_PG_NAME_SIZE + 1];
        // The group name may fill its field completely, so it is copied into a buffer with room
        // for the terminator before it is printed.
        field_text(p.rec + KR_PI_PG_NAME, KR_PI_PG_NAME_SIZE, group);
        kr_rcli_print("%5u  %8s  %8u  %16s  %s\n", p.ltl, n.name, p.u32(KR_PI_DV_PORT_ID), group, n.device);
        return true;
    });
    return 0;
}

int kr_show_ltl_range(const char *args)
{
    // Both ends of each range are inclusive. The first four rows repeat the borders that the
    // KR_*_LTL constants use for filtering, so a change to one must be made in the other.
    static const struct {
        uint32_t first, last;
        const char *text;
    } ranges[] = {
        {0, 0, "Packet Drop"},
        {1, 16, "Internal Use"},
        {17, 48, "Physical NICs"},
        {49, 560, "Virtual NICs"},
        {561, 568, "Port Channel"},
        {569, 4670, "VLAN broadcast and flooding"},
        {4671, 9604, "Multicast Groups"},
    };
    kr_rcli_print("     LTL Range   Description %s\n", args != nullptr ? args : "");
    for (const auto &r : ranges) {
        // Just large enough: the longest text, "4671 - 9604", has 11 characters plus the
        // terminator. A range with five-digit LTLs would be cut.
        char range[12];
        snprintf(range, sizeof range, "%4u - %u", r.first, r.last);
        kr_rcli_print("  %12s   %s\n", range, r.text);
    }
    // The whole table fits one call, so the supervisor is told at once that nothing follows.
    if (rix_rcli_fromdpa == 1) rix_rcli_more_output = 0;
    return 0;
}

namespace {

// Covers physical and virtual NICs, LTL 17 to 560. Internal ports and everything from the port
// channels at 561 upwards are left out.
bool is_device_port(const port_t &p) { return p.ltl >= KR_FIRST_UPLINK_LTL && p.ltl <= KR_LAST_VIRT_LTL && !is_idle(p); }

void print_device_row(const port_t &p)
{
    char type[KR_PI_DEVICE_NAME_SIZE + 1];
    field_text(p.rec + KR_PI_DEVICE_TYPE, KR_PI_DEVICE_NAME_SIZE, type);
    kr_rcli_print("%5d %24s  %s\n", (int)p.ltl, type, port_names(p).device);
}

constexpr const char *DEVICE_HEADER = "  LTL              Device Type  Device Name\n";

}  // namespace

int kr_portdevice_type_fromdpa_table_dump(const char *args)
{
    // The argument is the last LTL as a bare number. Without one the walk starts at the beginning
    // and the header is printed.
    uint32_t start = args != nullptr ? (uint32_t)strtoul(args, nullptr, 0) : KR_WALK_START;
    if (start == KR_WALK_START) kr_rcli_print("%s", DEVICE_HEADER);
    for (uint32_t ltl = start;;) {
        if (!next_port(ltl, &ltl)) {
            rix_rcli_more_output = 0;
            return 0;
        }
        port_t p;
        // Unlike in paged_walk, an unreadable port does not end the call here; the search goes on
        // to the next port that can be shown.
        if (!read_port(KR_VIEW_RESOLVED, ltl, &p) || !is_device_port(p)) continue;
        print_device_row(p);
        // Set after the row is printed, so the next call resumes behind this port. When no port is
        // left, the branch above sets 0 and the listing ends.
        rix_rcli_more_output = ltl;
        return 0;
    }
}

int kr_show_port_device_type(const char *args)
{
    // The supervisor's form prints its own header on the first call, so this test has to come
    // before the header below.
    if (rix_rcli_fromdpa == 1) return kr_portdevice_type_fromdpa_table_dump(args);
    kr_rcli_print("%s", DEVICE_HEADER);
    uint32_t ltl;
    for (uint32_t prev = KR_WALK_START; next_port(prev, &ltl); prev = ltl) {
        port_t p;
        if (read_port(KR_VIEW_RESOLVED, ltl, &p) && is_device_port(p)) print_device_row(p);
    }
    return 0;
}
