// The module's text command interface "pontak": its table, its entry's
// handlers and the commands' own handlers.
#include "krpontak.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "krbd.h"
#include "krcard.h"
#include "krdatapath.h"
#include "krdebug.h"
#include "krdump.h"
#include "krheap.h"
#include "krinband.h"
#include "krl2table.h"
#include "krlog_ring.h"
#include "krlog.h"
#include "krpixmtable.h"
#include "krpktcapture.h"
#include "krport_data.h"
#include "krport_info.h"
#include "krport_ingress.h"
#include "krport_link.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "krspan.h"
#include "krcontrol_neighbours.h"
#include <initializer_list>

// Lets an operator drive the module by writing text commands to a proc entry. pontak_write_proc
// hands the text to the krcmd parser with pontak_cmd_table; the handler of the matching row splits
// its arguments with next_word, checks them, and calls the port, VLAN, card or debug functions,
// mostly with little-endian records. Interface names become LTLs through pontak_ifname_to_ltl,
// where 0 means no such port. Output and errors go to the log, not back to the writer; reading the
// entry returns the help text made from the same table.
uint32_t kr_debug_print_pontak_proc = KR_DEBUG_DEFAULT;

// The drop switches of the text commands (0 at load).
uint32_t kr_drop_aipc = 0;
uint32_t kr_drop_egress = 0;
uint32_t kr_drop_cpu = 0;
uint32_t kr_drop_flood = 0;

#define PONTAK_TRACE(...) KR_LOG(kr_debug_print_pontak_proc, KR_LVL_DEBUG, __VA_ARGS__)
#define PONTAK_ERR(...) KR_LOG(kr_debug_print_pontak_proc, KR_LVL_LOG, __VA_ARGS__)
// Command output uses the same level as errors, so it shows without debug levels being raised.
#define PONTAK_OUT(...) KR_LOG(kr_debug_print_pontak_proc, KR_LVL_LOG, __VA_ARGS__)

namespace {

kr_proc_entry_t *pontak_entry = nullptr;

constexpr uint32_t kPortArg = 0x01000000;   // ports named to the port operations by LTL + this
constexpr uint32_t kMaxVlan = 4095;

// ---- Words ---------------------------------------------------------------------------------------

// The next word of 'p' (up to a blank, a control character or the end) into
// 'word'; the position after it, or null when no word is left.
const char *next_word(const char *p, char *word, size_t size)
{
    // Passing null through lets callers chain calls and loop without testing each step: once the
    // words run out, each later call answers null as well.
    if (p == nullptr) return nullptr;
    while (*p == ' ' || *p == '\t') p++;
    // A newline is a control character, so it ends the argument list. The cast is needed because
    // iscntrl is undefined for negative char values.
    if (*p == '\0' || iscntrl((unsigned char)*p)) return nullptr;
    size_t n = 0;
    while (*p != '\0' && *p != ' ' && !iscntrl((unsigned char)*p)) {
        // A word too long for the buffer is cut but still consumed to its end. With size 4,
        // "vmnic1 trunk" gives "vmn" and then "trunk", not the leftover "ic1".
        if (n + 1 < size) word[n++] = *p;
        p++;
    }
    word[n] = '\0';
    return p;
}

bool to_u32(const char *w, uint32_t *out)
{
    if (w == nullptr || *w == '\0') return false;
    char *end = nullptr;
    // Base 0 takes decimal, 0x hexadecimal and, after a leading 0, octal: "010" is 8, not 10.
    unsigned long v = strtoul(w, &end, 0);
    // Refuses a word without digits, one with trailing text such as "12x", and a value above 32
    // bits, which a 64-bit unsigned long could hold and the cast would silently cut. '*out' is
    // left untouched.
    if (end == w || *end != '\0' || v > 0xFFFFFFFFul) return false;
    *out = (uint32_t)v;
    return true;
}

bool parse_mac(const char *w, uint8_t mac[6])
{
    unsigned v[6];
    char tail;
    // The extra %c catches trailing text: "1:2:3:4:5:6x" converts seven items instead of six and
    // is refused.
    if (sscanf(w, "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6) return false;
    for (int i = 0; i < 6; i++) {
        // %x reads more than two digits, so the range needs its own test. Bytes before the bad one
        // are already in 'mac' when this returns false.
        if (v[i] > 0xFF) return false;
        mac[i] = (uint8_t)v[i];
    }
    return true;
}

bool parse_ipv4(const char *w, uint32_t *ip)
{
    unsigned a, b, c, d;
    char tail;
    if (sscanf(w, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
        return false;
    *ip = a << 24 | b << 16 | c << 8 | d;
    return true;
}

// Logs and gives -1 in one step, so a handler can end with "return invalid_args()".
int invalid_args(void)
{
    PONTAK_ERR("PONTAK_INV_ARGS Invalid argument");
    return -1;
}

// The first three words of 'args' as numbers; false when one is missing or bad.
bool three_u32(const char *args, uint32_t v[3])
{
    char w[32];
    for (int i = 0; i < 3; i++) {
        args = next_word(args, w, sizeof w);
        // Words after the third are ignored. On false, the numbers before the bad word are already
        // stored in 'v'.
        if (args == nullptr || !to_u32(w, &v[i])) return false;
    }
    return true;
}

// Runs 'fn' for each VLAN of the list words of 'p'; false on a bad word.
template <typename Fn>
bool each_vlan(const char *p, Fn fn)
{
    char w[32];
    bool any = false;
    while ((p = next_word(p, w, sizeof w)) != nullptr) {
        uint32_t v;
        // 'fn' has already run for the words before a bad one: "10 20 x 30" handles 10 and 20,
        // then fails without reaching 30. A caller that must change nothing on bad input has to
        // run the list once with an empty 'fn' first, as cmd_port does.
        if (!to_u32(w, &v) || v == 0 || v > kMaxVlan) return false;
        fn(v);
        any = true;
    }
    // An empty list counts as a failure too, which makes "vlan" without numbers an invalid
    // command.
    return any;
}

// ---- Bridge domains --------------------------------------------------------------------------------

uint32_t vlan_hwbd(uint32_t vlan) { return vlan <= 4094 ? kr_vlan_to_hwbd(vlan) : 0; }

int cmd_vlan(const char *args)
{
    bool ok = each_vlan(args, [](uint32_t v) {
        PONTAK_TRACE("vlan %u", v);
        kr_bd_info_t r{};
        r.vdc = 1;
        r.vlan = (uint16_t)v;
        r.swbd = v;
        r.bd_type = KR_BD_TYPE_VLAN;
        // A VLAN that cannot be created is logged and the loop goes on; the command still returns
        // 0, because only a bad argument list makes it fail.
        if (kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) != 0) PONTAK_ERR("Can't create vlan %d", (int)v);
    });
    return ok ? 0 : invalid_args();
}

int cmd_no_vlan(const char *args)
{
    bool ok = each_vlan(args, [](uint32_t v) {
        PONTAK_TRACE("no vlan %u", v);
        uint32_t hwbd = vlan_hwbd(v);
        if (hwbd == 0) {
            PONTAK_ERR("PONTAK_NO_VLAN Can't find vlan %d", (int)v);
            return;
        }
        uint8_t destroyer[4];
        // Names the same creator that cmd_vlan uses when it makes the domain.
        kr_put_le32(destroyer, KR_BD_CREATOR_AGENT);
        if (kr_destroy_hwbd(hwbd, destroyer) != 0) PONTAK_ERR("PONTAK_REM_HWID Can't destroy vlan %d bd %d", (int)v, (int)hwbd);
    });
    return ok ? 0 : invalid_args();
}

// age vlan and clear l2 ('what'): the argument a VLAN, for whose domain, when
// it has one, 'op' runs; "all" does nothing.
int on_vlan_bd(const char *args, const char *what, void (*op)(uint32_t bd))
{
    char w[32];
    uint32_t vlan = 0;
    if (next_word(args, w, sizeof w) == nullptr) return invalid_args();
    if (strcmp(w, "all") == 0) return 0;
    if (!to_u32(w, &vlan) || vlan > kMaxVlan) return invalid_args();
    PONTAK_TRACE("%s vlan %u", what, vlan);
    uint32_t bd = vlan_hwbd(vlan);
    if (bd == 0) return 0;
    PONTAK_TRACE("%s bd %u", what, bd);
    op(bd);
    return 0;
}

// age_bd and flush_bd give two differently shaped calls the single signature that on_vlan_bd takes
// as 'op'.
void age_bd(uint32_t bd)
{
    uint8_t dummy[4] = {};
    kr_age_bd(bd, dummy);
}

void flush_bd(uint32_t bd)
{
    uint8_t mask = 0xFF;
    kr_flush_bd_ft(bd, &mask);
}

int cmd_age_vlan(const char *args) { return on_vlan_bd(args, "age", age_bd); }
int cmd_clear_l2(const char *args) { return on_vlan_bd(args, "clear l2", flush_bd); }

// ---- Ports ---------------------------------------------------------------------------------------

void set_port_u32(int (*op)(uint32_t, const void *), uint32_t ltl, uint32_t value)
{
    uint8_t b[4];
    kr_put_le32(b, value);
    op(kPortArg + ltl, b);
}

void set_cbl(uint32_t ltl, uint32_t vlan, uint8_t state)
{
    kr_port_cbl_state_t r{};
    // Callers keep the VLAN at or below 4095, so the 16-bit cast loses nothing.
    r.vlan = (uint16_t)vlan;
    r.state = state;
    uint8_t rec[KR_PORT_CBL_STATE_SIZE];
    kr_port_cbl_state_encode(&r, rec);
    kr_set_port_cbl_state(kPortArg + ltl, rec);
}

void add_vlan(uint32_t ltl, uint32_t vlan)
{
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) return;
    // The port's current mode decides how it joins the VLAN, so cmd_port must set the mode before
    // it calls this. A trunk gets the VLAN added to its list; another port becomes a member of the
    // VLAN's bridge domain.
    if (e->port_mode == KR_PORT_MODE_TRUNK) {
        uint8_t b[4];
        kr_put_le32(b, vlan);
        // This call and kr_add_bd_port below take the plain LTL, without the kPortArg offset used
        // by set_port_u32 and set_cbl.
        kr_add_trunk_vlan(ltl, b);
    } else {
        uint32_t bd = vlan_hwbd(vlan);
        // Without a domain there is nothing to join, so the access port's CBL state for this VLAN
        // is left alone as well.
        if (bd == 0) return;
        uint8_t b[4];
        kr_put_le32(b, ltl);
        kr_add_bd_port(bd, b);
    }
    // Done for both modes, after the port has been given the VLAN.
    set_cbl(ltl, vlan, 1);
}

int cmd_port(const char *args)
{
    char name[64], mode[32];
    const char *p = next_word(args, name, sizeof name);
    if (p == nullptr || (p = next_word(p, mode, sizeof mode)) == nullptr) return invalid_args();
    uint32_t ltl = pontak_ifname_to_ltl(name);
    // An unknown name changes nothing and is not reported as a failed command.
    if (ltl == 0) return 0;
    if (strcmp(mode, "trunk") == 0) {
        // A bad word in the list refuses the command before the port changes,
        // rather than reading as no list, which would add every VLAN.
        char w[32];
        // Only peeks: 'p' is not moved, so the dry run and the real run below both start at the
        // first VLAN.
        const bool listed = next_word(p, w, sizeof w) != nullptr;
        // The empty function makes this a dry run that checks the whole list. "trunk 43 x" is
        // refused here with the port's mode still as it was.
        if (listed && !each_vlan(p, [](uint32_t) {})) return invalid_args();
        PONTAK_TRACE("Setting trunk for ltl %d", (int)ltl);
        set_port_u32(kr_set_port_mode, ltl, KR_PORT_MODE_TRUNK);
        set_port_u32(kr_set_port_native_vlan, ltl, 1);
        if (listed)
            each_vlan(p, [ltl](uint32_t v) {
                PONTAK_TRACE("add vlan %d to trunk", (int)v);
                add_vlan(ltl, v);
            });
        else
            for (uint32_t v = 1; v <= kMaxVlan; v++) add_vlan(ltl, v);
    } else if (strcmp(mode, "access") == 0) {
        PONTAK_TRACE("Setting access for ltl %d", (int)ltl);
        char w[32];
        uint32_t vlan;
        // Checked before the first setter for the same reason as the trunk list. Access takes one
        // VLAN from 1 to 4095; further words are not read.
        if (next_word(p, w, sizeof w) == nullptr || !to_u32(w, &vlan) || vlan == 0 || vlan > kMaxVlan)
            return invalid_args();
        set_port_u32(kr_set_port_mode, ltl, KR_PORT_MODE_ACCESS);
        set_port_u32(kr_set_port_native_vlan, ltl, vlan);
        PONTAK_TRACE("add vlan %d to %s", (int)vlan, name);
        add_vlan(ltl, vlan);
        // The in-band port keeps a VLAN of its own besides its port settings, so both have to be
        // given the same number. A failure here is logged but does not stop the port from being
        // enabled.
        if (ltl == KR_LTL_INBAND) {
            PONTAK_TRACE("%s: Setting Inband VLAN to %d", __func__, (int)vlan);
            uint8_t b[4];
            kr_put_le32(b, vlan);
            if (kr_set_inband_vlan(0, b) != 0) PONTAK_ERR("Setting Inband VLAN failed");
        }
    } else {
        // Any mode other than trunk or access lands here, "disable" among them. The port gets
        // admin state 2, and the return skips the step at the end that would set it to 1.
        set_port_u32(kr_set_port_admin_state, ltl, 2);
        set_port_u32(kr_set_port_mode, ltl, KR_PORT_MODE_ACCESS);
        return 0;
    }
    // Comes last, so the port is enabled only once its mode, native VLAN and membership have been
    // set.
    set_port_u32(kr_set_port_admin_state, ltl, 1);
    return 0;
}

// ---- Attach notifications ---------------------------------------------------------------------------

int attach(const char *args, bool is_attach)
{
    // Zeroed so that fields the command line does not supply reach the receivers as zero. Attach
    // reads six words: UUID, port number, VM name, MAC, profile and interface; detach reads three:
    // UUID, port number and interface.
    uint8_t rec[KR_ATTACH_REC_SIZE] = {};
    rec[KR_ATTACH_OP_OFF] = is_attach ? 1 : 2;
    rec[KR_ATTACH_UUID_TYPE_OFF] = 1;
    rec[KR_ATTACH_ALIAS_TYPE_OFF] = 1;
    rec[3] = 1;
    rec[26] = 4;
    PONTAK_TRACE("attach %s", args != nullptr ? args : "");
    // Starts out empty, so that a word left off the end is copied into the record as an empty
    // string rather than as stack contents.
    char w[6][96] = {};
    const char *p = args;
    int n = 0;
    while (n < (is_attach ? 6 : 3) && (p = next_word(p, w[n], sizeof w[n])) != nullptr) n++;
    // Only the UUID is required; each later word is used when it is there.
    if (n == 0) return invalid_args();
    kr_put_text(rec + KR_ATTACH_UUID_OFF, KR_ATTACH_UUID_SIZE, w[0]);
    uint32_t port = 0;
    // A port word that is not a number leaves the field at zero and does not fail the command.
    if (n > 1 && to_u32(w[1], &port)) kr_put_le32(rec + 8, port);
    // Index of the interface name, the last word of either form. 'n > last' below is then true
    // only when the full set of words was given.
    int last = is_attach ? 5 : 2;
    if (is_attach) {
        kr_put_text(rec + KR_ATTACH_CLIENT_NAME_OFF, KR_ATTACH_CLIENT_NAME_SIZE, w[2]);
        if (n > 3) parse_mac(w[3], rec + KR_ATTACH_MAC_OFF);
        kr_put_text(rec + KR_ATTACH_PROFILE_OFF, KR_ATTACH_PROFILE_SIZE, w[4]);
    }
    if (n > last) {
        uint32_t ltl = pontak_ifname_to_ltl(w[last]);
        // The record holds the port's index among the virtual ports, not its LTL:
        // KR_LTL_VIRT_FIRST + 23 becomes 23. An LTL below that range, including 0 for an unknown
        // name, is written as 0.
        kr_put_le32(rec + KR_ATTACH_PORT_INDEX_OFF, ltl >= KR_LTL_VIRT_FIRST ? ltl - KR_LTL_VIRT_FIRST : 0);
    }
    return kr_datapath_attach(rec) == 0 ? 0 : -1;
}

int cmd_attach_vm(const char *args) { return attach(args, true); }
int cmd_detach_vm(const char *args) { return attach(args, false); }

// ---- Card --------------------------------------------------------------------------------------

int card_string(const char *args, int (*set)(uint32_t, const void *, uint32_t *), uint32_t arg, const char *trace)
{
    // The string is a single word: it ends at the first blank, and anything beyond
    // KR_CARD_STR_SIZE - 1 characters is cut.
    char w[KR_CARD_STR_SIZE];
    if (next_word(args, w, sizeof w) == nullptr) return invalid_args();
    PONTAK_TRACE(trace, w);
    // The length includes the terminating NUL, and is passed by address because the setters take a
    // pointer to it.
    uint32_t len = (uint32_t)strlen(w) + 1;
    return set(arg, w, &len) == 0 ? 0 : -1;
}

int cmd_card_uuid(const char *args) { return card_string(args, kr_set_card_uuid, 1, "Set card uuid %s"); }
int cmd_card_name(const char *args) { return card_string(args, kr_set_card_name, 0, "Set card name %s"); }
int cmd_card_switch(const char *args) { return card_string(args, kr_set_card_switch_name, 0, "Set card switch name %s"); }
int cmd_card_switchuuid(const char *args)
{
    return card_string(args, kr_set_card_switch_uuid, 0, "Set card switch uuid %s");
}

// The card's u32 settings: the first word as 'parse' reads it, traced by
// 'trace' and 'trace2', handed to 'set' as its record.
int card_u32(const char *args, bool (*parse)(const char *, uint32_t *), int (*set)(uint32_t, const void *),
             const char *trace, const char *trace2)
{
    char w[32];
    uint32_t v;
    if (next_word(args, w, sizeof w) == nullptr || !parse(w, &v)) return invalid_args();
    PONTAK_TRACE(trace, v);
    PONTAK_TRACE(trace2, v);
    uint8_t b[4];
    kr_put_le32(b, v);
    return set(0, b) == 0 ? 0 : -1;
}

int cmd_card_domain(const char *args)
{
    return card_u32(args, to_u32, kr_set_card_domain, "card domain %u", "Set card domain %d");
}
int cmd_card_slot(const char *args) { return card_u32(args, to_u32, kr_set_card_number, "card slot %u", "Set card slot %d"); }
int cmd_card_ip(const char *args)
{
    return card_u32(args, parse_ipv4, kr_set_card_management_ip, "card ip %u", "Set card ip %08x");
}

int cmd_aipc_mac(const char *) { return 0; }

int cmd_primary_mac(const char *args)
{
    char w[32];
    uint8_t mac[6];
    // The address is parsed completely before the setter sees it; it goes over as six raw bytes in
    // the order typed, not as a number.
    if (next_word(args, w, sizeof w) == nullptr || !parse_mac(w, mac)) return invalid_args();
    PONTAK_TRACE("qarn mac %02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    if (kr_set_card_pri_dov_mac(0, mac) != 0) {
        PONTAK_ERR("PONTAK_PRI_DOV_MAC Problem setting Pri DOV MAC Address");
        return -1;
    }
    return 0;
}

// ---- Packet switches -------------------------------------------------------------------------------

// The frame path reads these words while the command runs: each is stored whole.
struct switch_row_t {
    const char *stage;
    uint32_t *on;
    uint32_t *vlan;   // null: no VLAN filter
    uint32_t *ltl;    // null: no LTL filter
};

// Maps each stage name to the words that switch its printing and narrow it. A filter typed for a
// stage with a null column is parsed and traced, but stored nowhere.
const switch_row_t kPrint[] = {
    {"ingress", &kr_print_ingress, &kr_print_ingress_vlan, &kr_print_ingress_ltl},
    {"egress", &kr_print_egress, &kr_print_egress_vlan, &kr_print_egress_ltl},
    {"flood", &kr_print_flood, nullptr, nullptr},
    {"aipc", &kr_print_aipc, nullptr, nullptr},
    {"cpu", &kr_print_cpu, nullptr, nullptr},
    {"inband", &kr_print_inband, nullptr, nullptr},
    {"span", &kr_print_span, nullptr, nullptr},
    {"dbus", &kr_print_dbus, nullptr, nullptr},
    {"bad", &kr_print_bad, nullptr, &kr_print_bad_ltl},
    {"drop", &kr_print_drop, nullptr, &kr_print_drop_ltl},
};
// Uses the same row type as the print table, with both filter columns null, since cmd_drop calls
// set_switch with filters off.
const switch_row_t kDrop[] = {
    {"ingress", &kr_drop_ingress, nullptr, nullptr}, {"egress", &kr_drop_egress, nullptr, nullptr},
    {"flood", &kr_drop_flood, nullptr, nullptr},     {"aipc", &kr_drop_aipc, nullptr, nullptr},
    {"cpu", &kr_drop_cpu, nullptr, nullptr},
};

template <size_t N>
int set_switch(const switch_row_t (&rows)[N], const char *args, bool filters)
{
    char w[64];
    const char *p = next_word(args, w, sizeof w);
    if (p == nullptr) return invalid_args();
    // "-ingress" turns the stage off; the name compared with the table starts after the dash.
    bool off = w[0] == '-';
    const char *stage = off ? w + 1 : w;
    for (const switch_row_t &r : rows) {
        if (strcmp(r.stage, stage) != 0) continue;
        // The switch is set before the filter words are read. A bad filter, as in "print ingress
        // vlan x", is reported as invalid with printing already on and the earlier filters still
        // in place.
        kr_word_set(*r.on, off ? 0 : 1);
        if (!filters) return 0;
        // Turning a stage off also clears its filters, so that the next plain "print" of the stage
        // is not narrowed by an old one.
        if (off) {
            if (r.vlan != nullptr) kr_word_set(*r.vlan, 0);
            if (r.ltl != nullptr) kr_word_set(*r.ltl, 0);
            return 0;
        }
        char f[64], n[32];
        const char *q = next_word(p, f, sizeof f);
        // No filter word leaves the stored filters as they are: "print ingress vlan 10" followed
        // by "print ingress" still has 10 as its VLAN.
        if (q == nullptr) return 0;
        uint32_t v = 0;
        if (strcmp(f, "vlan") == 0) {
            if (next_word(q, n, sizeof n) == nullptr || !to_u32(n, &v)) return invalid_args();
            if (r.vlan != nullptr) kr_word_set(*r.vlan, v);
            // Picking a VLAN drops a port filter set earlier, so the two do not combine.
            if (r.ltl != nullptr) kr_word_set(*r.ltl, 0);
            PONTAK_TRACE("print vlan %d", (int)v);
        } else if (strcmp(f, "ltl") == 0) {
            if (next_word(q, n, sizeof n) == nullptr || !to_u32(n, &v)) return invalid_args();
            if (r.ltl != nullptr) kr_word_set(*r.ltl, v);
            PONTAK_TRACE("print ltl %d", (int)v);
        } else {
            // Any other word is taken as an interface name. An unknown one gives 0, the same value
            // that clearing the filter stores.
            v = pontak_ifname_to_ltl(f);
            if (r.ltl != nullptr) kr_word_set(*r.ltl, v);
            if (r.vlan != nullptr) kr_word_set(*r.vlan, 0);
            PONTAK_TRACE("print interface %s ltl %d", f, (int)v);
        }
        return 0;
    }
    return 0;   // an unknown stage changes nothing
}

int cmd_print(const char *args) { return set_switch(kPrint, args, true); }
int cmd_drop(const char *args) { return set_switch(kDrop, args, false); }

// ---- Debug levels -------------------------------------------------------------------------------

int cmd_debug(const char *args)
{
    char name[32], w[32];
    const char *p = next_word(args, name, sizeof name);
    if (p == nullptr) return invalid_args();
    bool all = strcmp(name, "all") == 0;
    bool found = false;
    // The table ends at the first row without a name, or at its last slot when it is full.
    for (uint32_t i = 0; i < KRDEBUG_DRAVIK_SLOTS && krdebug_control_dravik[i].name != nullptr; i++) {
        krdebug_entry_t &row = krdebug_control_dravik[i];
        if (!all && strcmp(row.name, name) != 0) continue;
        found = true;
        // A row without a control word still counts as found, so the module is not reported as
        // missing, but there is nothing to set.
        if (row.ctrl == nullptr) continue;
        uint32_t v = *row.ctrl;
        // Starts again at 'p' for each row, because "debug all ..." applies the same words to
        // several modules. Words act from left to right on the current value: "none e w" leaves
        // just errors and warnings, and "all -d" gives 0xFF without the debug bit.
        for (const char *q = p; (q = next_word(q, w, sizeof w)) != nullptr;) {
            bool off = w[0] == '-';
            const char *word = off ? w + 1 : w;
            // The whole words are compared before the single letters; otherwise "none" would be
            // read as 'n' for notice and "default" as 'd' for debug. A dash reverses them: "-none"
            // gives 0xFF.
            if (strcmp(word, "all") == 0) {
                v = off ? 0 : 0xFF;
            } else if (strcmp(word, "none") == 0) {
                v = off ? 0xFF : 0;
            } else if (strcmp(word, "default") == 0) {
                v = off ? 0 : KR_DEBUG_DEFAULT;
            } else {
                uint32_t bits = 0;
                // Only the first letter counts, in either case, so "error" and "E" mean the same.
                // An unknown letter leaves 'bits' at 0 and the value unchanged.
                switch (tolower((unsigned char)word[0])) {
                case 'e': bits = KR_LVL_ERROR; break;
                case 'w': bits = KR_LVL_WARNING; break;
                case 'n': bits = KR_LVL_NOTICE; break;
                case 'i': bits = KR_LVL_INFO; break;
                case 'd': bits = KR_LVL_DEBUG; break;
                case 't': bits = KR_LVL_TEMP; break;
                default: break;
                }
                v = off ? v & ~bits : v | bits;
            }
        }
        *row.ctrl = v & row.available;
    }
    if (!found) PONTAK_ERR("Module %s does not exist.", name);
    return 0;
}

int cmd_dump_debug(const char *)
{
    PONTAK_OUT("              Module           Available            Printing");
    for (uint32_t i = 0; i < KRDEBUG_DRAVIK_SLOTS && krdebug_control_dravik[i].name != nullptr; i++) {
        const krdebug_entry_t &row = krdebug_control_dravik[i];
        // A row without a control word prints 0 as its current setting.
        PONTAK_OUT("%20s  (%3d)  (%3d)", row.name, (int)row.available, row.ctrl != nullptr ? (int)*row.ctrl : 0);
    }
    return 0;
}

// ---- Port and table commands -------------------------------------------------------------------

int cmd_cbl_state(const char *args)
{
    uint32_t v[3];   // LTL, VLAN, state
    // The limits make sure that the casts to 16 bits for the VLAN and 8 bits for the state cut
    // nothing off.
    if (!three_u32(args, v) || v[1] > kMaxVlan || v[2] > 0xFF) return invalid_args();
    set_cbl(v[0], v[1], (uint8_t)v[2]);
    return 0;
}

int cmd_cbl_checking(const char *)
{
    PONTAK_ERR("dravik_cmd_cbl_checking has been deprecated");
    return 0;
}

const char *pvlan_type_name(uint32_t t)
{
    switch (t) {
    case 0: return "NORMAL";
    case 3: return "PRIMARY";
    case 4: return "ISOLATED";
    case 5: return "COMMUNITY";
    // Reached for types 1 and 2, which print as a blank name; pvlan_row shows a type above 5 as a
    // number and does not ask for its name.
    default: return "";
    }
}

void pvlan_row(uint32_t vlan)
{
    const kr_pvlan_entry_t &e = kr_pvlan_table[vlan];
    // Each word is read once, so the type that is tested is also the type that is printed, even if
    // the table changes meanwhile. The index is not checked here: callers keep it below
    // KR_PVLAN_TABLE_ENTRIES.
    uint32_t type = kr_word_get(e.pvlan_type);
    uint32_t primary = kr_word_get(e.primary_vlan);
    if (type > 5)
        PONTAK_OUT("%5d %5d %9d", (int)vlan, (int)primary, (int)type);
    else
        PONTAK_OUT("%5d %5d %9s", (int)vlan, (int)primary, pvlan_type_name(type));
}

int cmd_pvlan_list(const char *args)
{
    PONTAK_TRACE("dravik_cmd_pvlan_list(%s)", args != nullptr ? args : "");
    char a[32], b[32];
    uint32_t start, length;
    const char *p = next_word(args, a, sizeof a);
    // A range needs both words, and both must be numbers. Otherwise the command does not fail but
    // lists the rows whose type is not zero.
    bool ranged = p != nullptr && next_word(p, b, sizeof b) != nullptr && to_u32(a, &start) && to_u32(b, &length);
    PONTAK_OUT("svlan pvlan      type");
    if (ranged) {
        PONTAK_TRACE("start = %d", (int)start);
        PONTAK_TRACE("length = %d", (int)length);
        // The sum is taken in 64 bits. From 10 with length 0xFFFFFFFF, a 32-bit sum would wrap to
        // 9 and print nothing; here the loop runs to the end of the table. A range also shows rows
        // of type 0.
        for (uint64_t v = start; v < (uint64_t)start + length && v < KR_PVLAN_TABLE_ENTRIES; v++) pvlan_row((uint32_t)v);
    } else {
        for (uint32_t v = 0; v < KR_PVLAN_TABLE_ENTRIES; v++)
            if (kr_word_get(kr_pvlan_table[v].pvlan_type) != 0) pvlan_row(v);
    }
    return 0;
}

int cmd_pvlan_set(const char *args)
{
    PONTAK_TRACE("dravik_cmd_pvlan_set(%s)", args != nullptr ? args : "");
    uint32_t v[3];   // secondary, primary, type
    // The secondary VLAN indexes the table, so it has to be inside it; the primary is limited to
    // what its 16-bit field holds.
    if (!three_u32(args, v) || v[0] >= KR_PVLAN_TABLE_ENTRIES || v[1] > 0xFFFF) return invalid_args();
    const uint32_t sec = v[0], pri = v[1], type = v[2];
    PONTAK_TRACE("sec_vlan = %d", (int)sec);
    PONTAK_TRACE("pri_vlan = %d", (int)pri);
    PONTAK_TRACE("vlan_type = %d", (int)type);
    // Two separate stores, the primary first: a reader between them sees the new primary with the
    // old type.
    kr_word_set(kr_pvlan_table[sec].primary_vlan, (uint16_t)pri);
    kr_word_set(kr_pvlan_table[sec].pvlan_type, type);
    return 0;
}

int cmd_pvlan_prom(const char *args)
{
    PONTAK_TRACE("dravik_cmd_pvlan_prom_list(%s)", args != nullptr ? args : "");
    // The argument text can be passed as it is, because the lookup takes its first word itself and
    // answers 0 when there is none.
    uint32_t ltl = pontak_ifname_to_ltl(args);
    if (ltl == 0) return 0;
    PONTAK_OUT("PVLAN promiscuous table of ltl %d", (int)ltl);
    for (uint32_t v = 1; v < KR_PVLAN_TABLE_ENTRIES; v++) {
        uint8_t rec[4];
        // The record carries the VLAN in its first two bytes and gets the mapped VLAN back in the
        // other two, which are cleared on each pass so that an old answer cannot be printed again.
        kr_put_le16(rec, (uint16_t)v);
        kr_put_le16(rec + 2, 0);
        // The first refusal ends the listing, and the command still counts as done.
        if (kr_get_port_pvlan_promiscuous_table(ltl, rec) != 0) return 0;
        uint16_t mapped = kr_get_le16(rec + 2);
        if (mapped != 0) PONTAK_OUT("%5d %5d", (int)v, (int)mapped);
    }
    return 0;
}

int cmd_multicast_table(const char *)
{
    for (uint32_t i = 0; i < KR_PIXM_MD_ROWS; i++) {
        // Rows not in use hold no group; the index of a row that is in use, added to
        // KR_LTL_MD_FIRST, is the group's LTL.
        if ((pixm_md_ltl_table[i].flags & KR_PIXM_FLAG_IN_USE) == 0) continue;
        uint32_t ltl = KR_LTL_MD_FIRST + i;
        char line[256];
        int n = snprintf(line, sizeof line, "%10d ", (int)ltl);
        // Walks the member list, where 0 both starts the walk and ends it. One member takes at
        // most 15 characters and a NUL, so stopping at 240 of 256 keeps each snprintf whole and
        // 'n' the true length. Members that no longer fit are left off the line.
        for (uint32_t m = kr_pixm_next_list_entry(ltl, 0); m != 0 && n < (int)sizeof line - 16;
             m = kr_pixm_next_list_entry(ltl, m))
            n += snprintf(line + n, sizeof line - (size_t)n, "    %d", (int)m);
        PONTAK_OUT("%s", line);
    }
    return 0;
}

int cmd_connect_ports(const char *)
{
    uint8_t dummy[4] = {};
    return kr_notify_all_connected_ports(0, dummy) == 0 ? 0 : -1;
}

int cmd_dump_inband(const char *) { return kr_inband_list_mac_table(); }

constexpr krcmd_entry_t cmd(std::initializer_list<const char *> keywords, const char *syntax, const char *help,
                            krcmd_handler_t handler)
{
    krcmd_entry_t row{KRCMD_CMD, handler, nullptr, help, syntax, {}, 0};
    // Keywords fill the array from the front; the places after them stay null from the empty
    // initialiser above.
    size_t k = 0;
    for (const char *word : keywords) row.keyword[k++] = word;
    return row;
}
// Headings, extra help lines and the end marker have no handler and no keywords; their kind tells
// the parser and the help printer what they are.
constexpr krcmd_entry_t heading(const char *text) { return krcmd_entry_t{KRCMD_HEADING, nullptr, nullptr, text, nullptr, {}, 0}; }
constexpr krcmd_entry_t more(const char *text) { return krcmd_entry_t{KRCMD_HELP, nullptr, nullptr, text, nullptr, {}, 0}; }
constexpr krcmd_entry_t end_row() { return krcmd_entry_t{KRCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0}; }

}  // namespace

// One table serves both directions: writes are matched against its keywords, and reads print its
// syntax and help. A new command is therefore one row here and a handler, with its example lines
// placed right after it. The end row has to stay last, since the table is handed over without a
// length.
const krcmd_entry_t pontak_cmd_table[] = {
    heading("dravik help - write the following commands to /proc/dravik:"),
    heading(""),
    cmd({"attach", "vm"}, "<uuid> <port-number> <vmname> <macaddr> <pgname> <vethname>",
        "Send an attach notification for a VM port", cmd_attach_vm),
    cmd({"detach", "vm"}, "<uuid> <port-number> <vethname>", "Send a detach notification for a VM port", cmd_detach_vm),
    cmd({"vlan"}, "<vlan list>", "Add one or more vlans", cmd_vlan),
    cmd({"no", "vlan"}, "<vlan list>", "Remove one or more vlans", cmd_no_vlan),
    cmd({"port"}, "<ifname> <mode> <vlan list>", "Enable a port", cmd_port),
    more("e.g. vmnic1 veth23 aipc inband"),
    more("e.g. port vmnic1 trunk 43 44 45"),
    more("e.g. port aipc access 44"),
    more("e.g. port vmnic1 disable"),
    cmd({"age", "vlan"}, "[<bd-number> | all", "Run aging on the given VLAN (dynamic only)", cmd_age_vlan),
    cmd({"clear", "l2"}, "[<bd-number> | all", "Clear l2 table for BD (dynamic only)", cmd_clear_l2),
    cmd({"card", "uuid", "vmware"}, "<string>", "Set the host UUID string", cmd_card_uuid),
    cmd({"card", "name"}, "<string>", "Set the host name string", cmd_card_name),
    cmd({"card", "switch"}, "<string>", "Set the switch name string", cmd_card_switch),
    cmd({"card", "switchuuid"}, "<string>", "Set the switch uuid string", cmd_card_switchuuid),
    cmd({"card", "domain"}, "<1..4094>", "Set the domain number", cmd_card_domain),
    cmd({"card", "slot"}, "<2..254>", "Set the slot number", cmd_card_slot),
    cmd({"card", "ip"}, "ddd.ddd.ddd.ddd", "Set the management IP address", cmd_card_ip),
    cmd({"aipc", "mac"}, "xx:xx:xx:xx:xx:xx", "Set our AIPC MAC address", cmd_aipc_mac),
    cmd({"system-primary-mac"}, "xx:xx:xx:xx:xx:xx", "Set the QARN MAC address", cmd_primary_mac),
    cmd({"cp-version"}, "<version string>", "CP Version", switch_cmd_cp_version),
    cmd({"dump", "l2", "all"}, nullptr, "Dump the L2 table", kr_l2_table_dump_all),
    cmd({"dump", "l2"}, "<bd-number>", "Dump the L2 table", kr_l2_table_dump_bd),
    cmd({"dump", "card"}, nullptr, "Dump the card's global info", kr_card_dump),
    cmd({"dump", "port"}, "<priv|dpa|cp>", "Dump the port table", kr_port_table_dump),
    cmd({"dump", "pc"}, nullptr, "Dump the port channel table", kr_pc_table_dump),
    cmd({"dump", "portmac"}, nullptr, "Dump the port table MAC entries", kr_port_table_mac_dump),
    cmd({"dump", "trunk"}, "<priv|dpa|cp>)", "Dump the trunk ports in the port table", kr_trunk_table_dump),
    cmd({"dump", "bd"}, nullptr, "Dump the BD table", kr_bd_table_dump),
    cmd({"dump", "datapath"}, nullptr, "Dump the data path stats", kr_datapath_print_stats),
    cmd({"dump", "stats"}, nullptr, "Dump port stats", kr_porttable_print_stats),
    cmd({"dump", "inband"}, nullptr, "Dump the Inband MAC table", cmd_dump_inband),
    cmd({"dump", "span"}, nullptr, "Dump SPAN Session info", kr_dump_span_sessions),
    cmd({"print"}, "<stage>", "Print packets", cmd_print),
    more("Stages: ingress, egress, flood, aipc"),
    more("Stages: inband, dbus, bad, drop"),
    more("Use \"-\" to disable; e.g. print -ingress"),
    cmd({"drop"}, "<stage>", "Drop packets", cmd_drop),
    more("Stages: ingress, egress, flood, aipc"),
    more("Stages: inband, dbus, bad, drop"),
    more("Use \"-\" to disable; e.g. drop -ingress"),
    cmd({"debug"}, "<module|all> [-][all|none|default|e|w|n|i|d|t]", "Enable and disable debug levels", cmd_debug),
    cmd({"dump", "debug"}, nullptr, "Display debug settings", cmd_dump_debug),
    cmd({"acl", "list"}, nullptr, "List all ACL ids", dravik_cmd_list_acls),
    cmd({"acl", "print"}, nullptr, "Print the ACL tree", dravik_cmd_print_acl),
    cmd({"acl", "install"}, nullptr, "Install PACL <acl_id> <ltl>", dravik_cmd_install_pacl),
    cmd({"acl", "uninstall"}, nullptr, "Uninstall PACL <acl_id> <ltl>", dravik_cmd_uninstall_pacl),
    cmd({"acl", "list", "pacls"}, nullptr, "List all installed PACLs", dravik_cmd_list_pacls),
    cmd({"acl", "stats"}, nullptr, "Display acl stats <acl_id>", dravik_cmd_acl_stats),
    cmd({"acl", "stats", "enable"}, nullptr, "Enable acl stats enable <acl_id>", dravik_cmd_acl_enable_stats),
    cmd({"acl", "stats", "clear"}, nullptr, "Enable acl stats enable <acl_id>", dravik_cmd_acl_clear_stats),
    cmd({"cbl", "state"}, "<ltl> <vlan> <state>", "Set CBL state for a LTL/VLAN", cmd_cbl_state),
    cmd({"cbl", "checking"}, "<ltl> <dir> <enable>", "Set CBL checking for a LTL", cmd_cbl_checking),
    cmd({"pvlan", "list"}, "<start> <length>", "List PVLAN table", cmd_pvlan_list),
    cmd({"pvlan", "table"}, "[<start> <length>]", "Print PVLAN table", cmd_pvlan_list),
    cmd({"pvlan", "prom"}, "<ifname>", "List PVLAN promiscuous table", cmd_pvlan_prom),
    cmd({"pvlan", "set"}, "<sec-vlan> <pri-vlan> <type>", "Set PVLAN table", cmd_pvlan_set),
    cmd({"multicast", "table"}, "<group-addr>", "Print multicast table", cmd_multicast_table),
    cmd({"connect"}, "ports", "Connect all ports", cmd_connect_ports),
    cmd({"profile", "print"}, nullptr, "Print all privileged profiles", dravik_cmd_profile_print),
    cmd({"system", "profile"},
        "<name> <physical|virtual|access <vlan>|trunk <vlan list>|duplex <full|half>|speed <10|100|1000|auto>|channel-group auto>",
        "Switch profile", switch_cmd_profile),
    cmd({"profile", "install"}, nullptr, "Install privileged profile <ltl> <profile>", dravik_cmd_profile_install),
    cmd({"ccheck", "port"}, nullptr, "Consistency checker on KR ports", kr_ccheck_port),
    cmd({"ccheck", "bd"}, nullptr, "Consistency checker on KR BDs", kr_ccheck_bd),
    cmd({"inband-vlan"}, "<1..4094>", "Set Packet VLAN", switch_cmd_inband_vlan),
    cmd({"control-vlan"}, "<1..4094>", "Control VLAN", switch_cmd_control_vlan),
    end_row(),
};
// The count includes the headings, the help lines and the end row, not just the commands.
static_assert(sizeof pontak_cmd_table / sizeof pontak_cmd_table[0] <= PONTAK_CMD_ROWS);

// ---- Interface names ------------------------------------------------------------------------------

uint32_t pontak_ifname_to_ltl(const char *name)
{
    // Works in two stages. First it asks for the valid ports one by one and takes the first whose
    // device name begins with the typed word. Only when none does, it computes the LTL from the
    // name's prefix and number, which gives an answer for ports that do not exist yet.
    char word[KR_PI_DEVICE_NAME_SIZE];
    if (next_word(name, word, sizeof word) == nullptr) return 0;
    size_t len = strlen(word);
    PONTAK_TRACE("Checking for platform device ports for \"%s\" len %d", word, (int)len);
    uint8_t *info = static_cast<uint8_t *>(kr_heap_alloc(kr_datapath_heap, KR_PORT_INFO_SIZE));
    if (info == nullptr) {
        // No answer rather than the in-band port's LTL: a command must not
        // change a port it was not meant for.
        PONTAK_ERR("PONTAK_NO_MEM %s: Error in alloc from datapath heap", __func__);
        return 0;
    }
    uint32_t found = 0;
    uint8_t w[4];
    // 0xFFFFFFFF stands before the first port. The loop ends on a match or when no further port is
    // reported.
    for (uint32_t prev = 0xFFFFFFFFu; found == 0 && kr_get_next_valid_port(prev, w) == 0;) {
        uint32_t ltl = kr_get_le32(w);
        // If the same port came back twice the walk would make no progress and never end.
        if (ltl == prev) break;
        prev = ltl;
        PONTAK_TRACE("Checking ltl %d", (int)ltl);
        // 'prev' has already moved on, so skipping a port without readable information cannot
        // repeat it.
        if (kr_get_port_info(ltl, info) != 0) continue;
        char port_name[KR_PI_DEVICE_NAME_SIZE];
        kr_get_text(info + KR_PI_DEVICE_NAME, KR_PI_DEVICE_NAME_SIZE, port_name);
        PONTAK_TRACE("Checking ltl %d name \"%s\"", (int)ltl, port_name);
        if (strncmp(port_name, word, len) == 0) {
            PONTAK_TRACE("Found matching ltl %d", (int)ltl);
            found = ltl;
        }
    }
    // Released before either result is returned, so the formula stage below has nothing to free on
    // its several exits.
    kr_heap_free(kr_datapath_heap, info);
    if (found != 0) return found;

    PONTAK_TRACE("No match for \"%s\"; using formula", word);
    // Each prefix covers 'count' ports starting at 'base': "veth23" gives KR_LTL_VIRT_FIRST + 23,
    // while "vmnic32" is one past its 32 ports and gives 0. "eth" does not catch "veth", as
    // prefixes are compared from the first character.
    struct rule_t {
        const char *prefix;
        uint32_t base, count;
    } rules[] = {{"vmnic", KR_LTL_PHYS_FIRST, 32}, {"eth", KR_LTL_PHYS_FIRST, 32},
                 {"tap", KR_LTL_VIRT_FIRST, 512}, {"veth", KR_LTL_VIRT_FIRST, 512},
                 {"l2", KR_LTL_L2DEV_FIRST, 9}};
    for (const rule_t &r : rules) {
        size_t pl = strlen(r.prefix);
        if (strncmp(word, r.prefix, pl) != 0) continue;
        const char *digits = word + pl;
        // strtoul would accept a sign or leading blanks, so the first character must be a digit.
        if (*digits == '\0' || !isdigit((unsigned char)*digits)) return 0;
        char *end = nullptr;
        unsigned long n = strtoul(digits, &end, 10);
        // Trailing text is refused. A number too large for strtoul comes back as the greatest
        // unsigned long and fails the count test too.
        if (*end != '\0' || n >= r.count) return 0;
        return r.base + (uint32_t)n;
    }
    if (strcmp(word, "aipc") == 0) return KR_LTL_AIPC;
    if (strcmp(word, "inband") == 0) return KR_LTL_INBAND;
    if (strcmp(word, "span") == 0) return KR_LTL_SPAN;
    if (strcmp(word, "inband-ps") == 0) return KR_LTL_INBAND_PSEC;
    return 0;
}

// ---- The entry ------------------------------------------------------------------------------------

int pontak_read_proc(char *buffer, int length, int *eof)
{
    PONTAK_TRACE("read_proc(buffer %p, length %d, eof %p, *eof %d, data %p)", (void *)buffer, length, (void *)eof,
                 eof != nullptr ? *eof : 0, (void *)nullptr);
    // The help is produced in a single read, so the end is signalled at once, even when the buffer
    // is unusable and 0 bytes are returned.
    if (eof != nullptr) *eof = 1;
    if (buffer == nullptr || length <= 0) return 0;
    return krcmd_snprintf_help(pontak_cmd_table, buffer, length);
}

int pontak_write_proc(const char *buffer, int length)
{
    PONTAK_TRACE("read_proc(buffer %p, length %d, data %p)", (const void *)buffer, length, (void *)nullptr);
    // Nothing to parse; the length goes back unchanged, negative values included.
    if (buffer == nullptr || length <= 0) return length;
    // The length bounds the print, so the text needs no terminating NUL.
    PONTAK_TRACE("buff:%.*s", length, buffer);
    krcmd_parse_multiple(pontak_cmd_table, buffer, length, 0);
    // The whole write counts as taken, whatever the commands did. A failed command is seen in the
    // log, not in the writer's result.
    return length;
}

namespace {
int proc_read(kr_proc_entry_t *, char *buf, int size, void *)
{
    // The entry's callback has no end-of-file argument, so the flag stops here.
    int eof = 0;
    return pontak_read_proc(buf, size, &eof);
}
int proc_write(kr_proc_entry_t *, const char *text, int len, void *) { return pontak_write_proc(text, len); }
}  // namespace

int pontak_procfs_init(void)
{
    pontak_entry = kr_create_proc(nullptr, "pontak", nullptr, proc_read, proc_write);
    if (pontak_entry == nullptr) {
        PONTAK_ERR("PONTAK_DRAVIK Can't create dravik /proc entry");
        return -1;
    }
    return 0;
}

void pontak_procfs_exit(void)
{
    // Makes the exit harmless after a failed init and when called twice; the pointer is cleared
    // below for that reason.
    if (pontak_entry == nullptr) return;
    kr_destroy_proc(pontak_entry);
    pontak_entry = nullptr;
}
