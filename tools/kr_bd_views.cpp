// Bridge-domain views of the inspection table: the bridge domains by VLAN,
// by number, by name and by segment id, and the designated receiver of each.
// A block is a heading, the member ports and, for a VLAN bridge domain, its
// IPv4 multicast groups. For the supervisor the listings print one bridge
// domain per call and carry the VLAN or bridge domain shown in the cookie.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"
#include "kr_view_util.h"

namespace {


// Turns a VLAN, bridge-domain number, name or segment id into a hardware bridge domain and prints
// what the data path holds for it. The commands near the end pick a form by rix_rcli_fromdpa: the
// tool's form walks the whole list, while the supervisor's handles one item and leaves its
// position in rix_rcli_more_output. Blocks are printed by kr_bd_vlan_dump or kr_bd_dump_dr, which
// read the domain's record and then walk its ports. Walks keep their cursor on this side: the last
// item goes in and the next comes out.
constexpr uint32_t KR_FLAGS_OUT = 0x01;
constexpr uint32_t KR_FLAGS_IN_OUT = 0x03;
constexpr uint32_t KR_VIEW_RESOLVED = 1u << 25;

// These two limits are exclusive, so 4094 and 4101 are the largest accepted; the segment id and
// swbd ranges below include both ends.
constexpr uint32_t VLAN_LIMIT = 4095;
constexpr uint32_t BD_LIMIT = 4102;
constexpr uint32_t SEGID_FIRST = 1, SEGID_LAST = 16777216;
constexpr uint32_t SWBD_FIRST = 1, SWBD_LAST = 4095;

// Bridge-domain information record (op 48, and the lookups' buffer).


int call(uint32_t op, uint32_t ident, uint32_t flags, uint8_t *rec, size_t size)
{
    return rix_dpa_call1(op, ident, flags, rec, (uint32_t)size, nullptr);
}

// The next item of a list walked by 'op' after 'prev'; false at its end.
bool next_of(uint32_t op, uint32_t prev, uint32_t *next) { return kr_dpa_get_u32(op, prev, next); }

// A cursor walk (ops 9 and 245): the word goes in and comes back.
bool next_member(uint32_t op, uint32_t ident, uint32_t *cursor)
{
    uint8_t word[4];
    kr_put_le32(word, *cursor);
    // On failure the cursor keeps its last value; callers start it at 0xFFFFFFFF to get the first
    // member.
    if (call(op, ident, KR_FLAGS_IN_OUT, word, 4) != KR_DPA_STATUS_OK) return false;
    *cursor = kr_get_le32(word);
    return true;
}

bool bd_info(uint32_t hwbd, uint8_t info[KR_BD_INFO_SIZE])
{
    memset(info, 0, KR_BD_INFO_SIZE);
    return call(KR_OP_GET_BD_INFO, hwbd, KR_FLAGS_OUT, info, KR_BD_INFO_SIZE) == KR_DPA_STATUS_OK;
}

// Copies the full KR_BD_NAME_SIZE bytes and adds a terminator, so out needs one byte more than the
// field and a name filling it still prints.
void bd_name(const uint8_t *info, char out[(KR_BD_NAME_SIZE - 1) + 2])
{
    memcpy(out, info + KR_BDI_NAME, (KR_BD_NAME_SIZE - 1) + 1);
    out[(KR_BD_NAME_SIZE - 1) + 1] = '\0';
}

uint32_t port_count(uint32_t hwbd)
{
    // A failed call yields 0xFFFFFFFF, which the headings print through an int as -1.
    uint32_t count = 0xFFFFFFFF;
    if (!kr_dpa_get_u32(KR_OP_GET_BD_PORT_COUNT, hwbd, &count)) count = 0xFFFFFFFF;
    return count;
}

void device_name(uint32_t ltl, char out[KR_PI_DEVICE_NAME_SIZE + 1])
{
    uint8_t rec[KR_PORT_INFO_SIZE] = {};
    // An unreadable port gives an empty name, so its row still prints the number.
    out[0] = '\0';
    if (call(KR_OP_GET_PORT_INFO, KR_VIEW_RESOLVED | ltl, KR_FLAGS_OUT, rec, sizeof rec) != KR_DPA_STATUS_OK) return;
    memcpy(out, rec + KR_PI_DEVICE_NAME, KR_PI_DEVICE_NAME_SIZE);
    out[KR_PI_DEVICE_NAME_SIZE] = '\0';
}

// The member ports of a bridge domain, a blank line after every tenth and
// after an unfinished ten; 'dr' marks the designated receiver when set.
void port_list(uint32_t hwbd, bool with_dr, uint32_t dr)
{
    // n counts ports for the blank lines: 23 ports get one after 10, 20 and 23, while 20 ports get
    // two, as the last ten is already closed. An empty domain prints none.
    uint32_t n = 0;
    for (uint32_t ltl = 0xFFFFFFFF; next_member(KR_OP_GET_NEXT_BD_PORT, hwbd, &ltl);) {
        char name[KR_PI_DEVICE_NAME_SIZE + 1];
        device_name(ltl, name);
        if (with_dr)
            kr_rcli_print("  %5d  %s %s\n", (int)ltl, ltl == dr ? "DR" : "  ", name);
        else
            kr_rcli_print("  %5d  %s\n", (int)ltl, name);
        if (++n % 10 == 0) kr_rcli_print("\n");
    }
    if (n % 10 != 0) kr_rcli_print("\n");
}

// A bridge-domain lookup through the 172-byte record; the record comes back.
bool lookup(uint32_t op, uint8_t rec[KR_BD_INFO_SIZE])
{
    // True says the call worked, not that a domain was found; segment_by_id also tests the number
    // for 0.
    return call(op, 0, KR_FLAGS_IN_OUT, rec, KR_BD_INFO_SIZE) == KR_DPA_STATUS_OK;
}

uint32_t number(const char *text) { return (uint32_t)strtoul(text, nullptr, 0); }

// The cookie value of a from-supervisor listing: the second word, or 0.
uint32_t cookie_value(size_t n, const char *const *words) { return n >= 2 ? number(words[1]) : 0; }

void print_segment_heading(uint32_t hwbd, const uint8_t *info, uint32_t ports)
{
    // The group word has the first octet as its most significant byte.
    uint8_t group[4];
    // 0xEF010203 becomes the bytes 239, 1, 2, 3; copying them into the word keeps that order in
    // memory on a host of either byte order.
    const uint32_t g = kr_get_le32(info + KR_BDI_GROUP_IP);
    group[0] = (uint8_t)(g >> 24), group[1] = (uint8_t)(g >> 16), group[2] = (uint8_t)(g >> 8), group[3] = (uint8_t)g;
    uint32_t address;
    memcpy(&address, group, 4);
    char group_text[20];
    snprintf_ip_address(group_text, sizeof group_text, address);
    char name[(KR_BD_NAME_SIZE - 1) + 2];
    bd_name(info, name);
    kr_rcli_print("BD %d, vdc %d, segment id %d, segment group IP %s, encap %s, vff_mode %s,swbd %d, VLAN %d, %d "
                  "ports, \"%s\"\n",
                  (int)hwbd, (int)kr_get_le16(info + KR_BDI_VDC), (int)kr_get_le32(info + KR_BDI_SEGMENT_ID), group_text,
                  kr_get_le32(info + KR_BDI_ENCAP_MODE) != 0 ? "NATIVE" : "VXLAN",
                  kr_get_le32(info + KR_BDI_VFF_MODE) != 0 ? "Proxy" : "Anycast", (int)kr_get_le32(info + KR_BDI_SWBD),
                  (int)kr_get_le16(info + KR_BDI_VLAN), (int)ports, name);
    // Modes other than 0 and 1 print no mode text. The line is left open here; the newline that
    // starts the Portlist heading in kr_bd_vlan_dump closes it.
    const uint8_t mode = info[KR_BDI_SEGMENT_MODE];
    if (mode == 0) kr_rcli_print("Segment Mode: Multicast");
    if (mode == 1) kr_rcli_print("Segment Mode: Unicast");
    if (info[KR_BDI_SEGMENT_FEATURE] & 0x01) kr_rcli_print(", Mac-Distribution");
    if (info[KR_BDI_SEGMENT_FEATURE] & 0x02) kr_rcli_print(", Local ARP Termination");
    if (mode == 1) kr_rcli_print("\nVTEP DSN: %u , MAC DSN: %u", info[KR_BDI_VTEP_DSN], info[KR_BDI_MAC_DSN]);
}

}  // namespace

// Looks up the LTL of a group in a VLAN and lists that LTL's members. first must point to 1 before
// the first group; it turns 0 with the first group found, so the table heading appears once and
// the caller can tell whether a group was printed.
void kr_bd_vlan_mcast_group_dump(uint32_t vlan, uint32_t group, int *first)
{
    // The VLAN goes in at offset 0 and the LTL comes back at offset 4; the group itself travels as
    // the call's ident.
    uint8_t query[8] = {};
    kr_put_le32(query, vlan);
    const unsigned a = group >> 24, b = (group >> 16) & 0xff, c = (group >> 8) & 0xff, d = group & 0xff;
    if (call(KR_OP_GROUP_GET_LTL, group, KR_FLAGS_IN_OUT, query, sizeof query) != KR_DPA_STATUS_OK) {
        KR_LOG_SHOW(kr_debug_print_krdump, KR_LOG_MOD_DUMP, KR_LVL_DEBUG, "Group %d.%d.%d.%d LTL Unknown\n", a, b, c, d);
        return;
    }
    const uint32_t ltl = kr_get_le32(query + 4);
    if (*first == 1) {
        *first = 0;
        kr_rcli_print("Multicast Group Table:\n");
    }
    kr_rcli_print("Group %d.%d.%d.%d Multicast LTL %d\n", a, b, c, d, (int)ltl);
    for (uint32_t member = 0xFFFFFFFF; next_member(KR_OP_MD_GET_NEXT_LTL, ltl, &member);)
        kr_rcli_print("    %d\n", (int)member);
}

// number_in is a VLAN when is_hwbd is 0 and a hardware bridge domain otherwise. A VLAN is
// translated first, then all cases share one path with three headings: VLAN, segment or plain
// bridge domain. An unknown VLAN gets a message, but an unreadable domain record prints nothing.
void kr_bd_vlan_dump(uint32_t number_in, int is_hwbd)
{
    int header = 1;
    uint32_t hwbd = number_in;
    if (!is_hwbd) {
        uint8_t rec[KR_BD_INFO_SIZE] = {};
        kr_put_le16(rec + KR_BDI_VLAN, (uint16_t)number_in);
        kr_put_le16(rec + KR_BDI_VDC, 1);
        if (!lookup(KR_OP_VLAN_LOOKUP_HWBD, rec)) {
            kr_rcli_print("Can't find BD for VLAN %d\n", (int)number_in);
            return;
        }
        hwbd = kr_get_le32(rec + KR_BDI_HWBD);
    }
    uint8_t info[KR_BD_INFO_SIZE];
    if (!bd_info(hwbd, info)) return;
    const uint32_t ports = port_count(hwbd);
    // Stays 0 for a segment, which skips the group walk.
    uint32_t mcast_vlan = 0;
    char name[(KR_BD_NAME_SIZE - 1) + 2];
    bd_name(info, name);
    if (!is_hwbd) {
        kr_rcli_print("VLAN %d, vdc %d, swbd %d, hwbd %d, %d ports\n", (int)number_in, (int)kr_get_le16(info + KR_BDI_VDC),
                      (int)kr_get_le32(info + KR_BDI_SWBD), (int)hwbd, (int)ports);
        mcast_vlan = number_in;
    } else if (kr_get_le16(info + KR_BDI_BD_TYPE) != 0) {
        print_segment_heading(hwbd, info, ports);
    } else {
        kr_rcli_print("BD %d, vdc %d, vlan %d, swbd %d, %d ports, \"%s\"\n", (int)hwbd, (int)kr_get_le16(info + KR_BDI_VDC),
                      (int)kr_get_le16(info + KR_BDI_VLAN), (int)kr_get_le32(info + KR_BDI_SWBD), (int)ports, name);
        mcast_vlan = kr_get_le16(info + KR_BDI_VLAN);
    }
    kr_rcli_print("\nPortlist:\n");
    port_list(hwbd, false, 0);
    if (mcast_vlan != 0) {
        uint8_t word[4];
        // group is the cursor: it goes in as the last group and comes back as the next. A failed
        // call or group 0 ends the walk.
        for (uint32_t group = 0;;) {
            kr_put_le32(word, group);
            if (call(KR_OP_GET_NEXT_VLAN_V4_GROUP, mcast_vlan, KR_FLAGS_IN_OUT, word, 4) != KR_DPA_STATUS_OK) break;
            group = kr_get_le32(word);
            KR_LOG_SHOW(kr_debug_print_krdump, KR_LOG_MOD_DUMP, KR_LVL_DEBUG, "dpa_kr_get_next_vlan_v4_group(%d) = 0x%08x)\n",
                        (int)mcast_vlan, group);
            if (group == 0) break;
            kr_bd_vlan_mcast_group_dump(mcast_vlan, group, &header);
        }
        // The walk cannot deliver group 0, as 0 ends it, so that group is looked up separately.
        kr_bd_vlan_mcast_group_dump(mcast_vlan, 0, &header);
    }
    if (header == 0) kr_rcli_print("\n");
}

void kr_bd_dump_dr(uint32_t hwbd)
{
    uint8_t info[KR_BD_INFO_SIZE];
    if (!bd_info(hwbd, info)) return;
    const uint32_t ports = port_count(hwbd);
    const uint32_t dr = kr_get_le32(info + KR_BDI_DR_LTL);
    kr_rcli_print("BD %d, vdc %d, vlan %d, %d ports, DR %d, multi_uplinks %s\n", (int)hwbd,
                  (int)kr_get_le16(info + KR_BDI_VDC), (int)kr_get_le16(info + KR_BDI_VLAN), (int)ports, (int)dr,
                  kr_get_le32(info + KR_BDI_MULTI_UPLINKS) != 0 ? "TRUE" : "FALSE");
    kr_rcli_print("Portlist:\n");
    port_list(hwbd, true, dr);
}

namespace {

// format must hold one %d and nothing else to fill in. A failed call prints no line.
void print_count(uint32_t op, const char *format)
{
    uint32_t n;
    if (kr_dpa_get_u32(op, 0, &n)) kr_rcli_print(format, (int)n);
}

// Every bridge domain of the data path's list, in its order.
template <typename Fn>
void each_hwbd(Fn fn)
{
    uint32_t hwbd;
    // The domain just handled is the key for the next; a failed call or domain 0 ends the list.
    for (uint32_t prev = 0; next_of(KR_OP_GET_NEXT_HWBD, prev, &hwbd) && hwbd != 0; prev = hwbd) fn(hwbd);
}

// One segment's block by its id; -1 after the range line.
int segment_by_id(uint32_t segid)
{
    if (segid < SEGID_FIRST || segid > SEGID_LAST) {
        kr_rcli_print("Segment id %u is out of range \n", segid);
        return rix_cmd_refuse();
    }
    uint8_t rec[KR_BD_INFO_SIZE] = {};
    kr_put_le32(rec + KR_BDI_SEGMENT_ID, segid);
    // A segment without a bridge domain prints nothing and still returns 0.
    if (lookup(KR_OP_GET_HWBD_FOR_SEGID, rec) && kr_get_le32(rec + KR_BDI_HWBD) != 0)
        kr_bd_vlan_dump(kr_get_le32(rec + KR_BDI_HWBD), 1);
    return 0;
}

// One designated-receiver block by the supervisor's bridge-domain number;
// -1 after the range line.
int dr_by_swbd(uint32_t swbd)
{
    if (swbd < SWBD_FIRST || swbd > SWBD_LAST) {
        kr_rcli_print("vlan %u is out of range \n", swbd);
        return rix_cmd_refuse();
    }
    uint8_t rec[KR_BD_INFO_SIZE] = {};
    kr_put_le32(rec + KR_BDI_SWBD, swbd);
    if (lookup(KR_OP_GET_HWBD_FOR_SWBD, rec)) kr_bd_dump_dr(kr_get_le32(rec + KR_BDI_HWBD));
    return 0;
}

// The supervisor's form of show segment and show dr: a word alone is
// handled by 'one' with cookie 0; otherwise the bridge domain after the cookie
// value goes to 'block' and becomes the cookie (0 after the last).
int fromdpa_by_bd(const char *args, int (*one)(uint32_t), void (*block)(uint32_t hwbd))
{
    char work[KR_ARG_WORK_SIZE];
    const char *words[2];
    const size_t n = kr_split_args(args, work, words, 2);
    // Cleared ahead of any return, so an earlier call's cookie cannot ask for another round.
    rix_rcli_more_output = 0;
    // The word count picks the form: one word names an item, two words carry the cookie in the
    // second, and none starts the listing.
    if (n == 1) return one(number(words[0]));
    uint32_t hwbd;
    if (next_of(KR_OP_GET_NEXT_HWBD, cookie_value(n, words), &hwbd)) {
        block(hwbd);
        // Set even if block printed nothing, as for a domain that is no segment, so the listing
        // goes on past it.
        rix_rcli_more_output = hwbd;
    }
    return 0;
}

// show vlan and show bd: the tool's form.
int list_dump(const char *args, bool bds)
{
    const uint32_t limit = bds ? BD_LIMIT : VLAN_LIMIT;
    if (args != nullptr) {
        const uint32_t n = number(args);
        if (n >= limit) {
            kr_rcli_print(bds ? "Invalid BD, BD has to be less than %d\n" : "Invalid VLAN, VLAN has to be less than %d\n",
                          (int)limit);
            return rix_cmd_refuse();
        }
        // bds doubles as is_hwbd: true becomes 1 and the number is used as a bridge domain, false
        // becomes 0 and it is looked up as a VLAN.
        kr_bd_vlan_dump(n, bds);
        return 0;
    }
    print_count(bds ? KR_OP_GET_NUMBER_OF_BDS : KR_OP_GET_NUMBER_OF_VLANS,
                bds ? "Number of valid BDS: %d\n" : "Number of valid VLANs: %d\n");
    const uint32_t op = bds ? KR_OP_GET_NEXT_HWBD : KR_OP_GET_NEXT_VLAN;
    uint32_t next;
    for (uint32_t prev = 0; next_of(op, prev, &next) && next != 0; prev = next) kr_bd_vlan_dump(next, bds);
    return 0;
}

// show vlan and show bd for the supervisor: one item per call.
int list_fromdpa_dump(const char *args, bool bds)
{
    const uint32_t limit = bds ? BD_LIMIT : VLAN_LIMIT;
    const char *invalid = bds ? "Invalid BD, BD has to be less than %d\n" : "Invalid VLAN, VLAN has to be less than %d\n";
    char work[KR_ARG_WORK_SIZE];
    const char *words[2];
    const size_t n = kr_split_args(args, work, words, 2);
    rix_rcli_more_output = 0;
    if (n == 1) {
        const uint32_t item = number(words[0]);
        if (item >= limit) {
            kr_rcli_print(invalid, (int)limit);
            return rix_cmd_refuse();
        }
        kr_bd_vlan_dump(item, bds);
        return 0;
    }
    // The cookie obeys the same limit as an item. With VLANs 5 and 9, a call without words shows 5
    // and leaves cookie 5, and a call with cookie 5 shows 9 and leaves 9. When the walk then fails
    // to give a next one, the cookie stays 0.
    const uint32_t cookie = cookie_value(n, words);
    if (cookie >= limit) {
        kr_rcli_print(invalid, (int)limit);
        return rix_cmd_refuse();
    }
    uint32_t next;
    if (next_of(bds ? KR_OP_GET_NEXT_HWBD : KR_OP_GET_NEXT_VLAN, cookie, &next)) {
        kr_bd_vlan_dump(next, bds);
        rix_rcli_more_output = next;
    }
    return 0;
}

}  // namespace

int kr_vlan_fromdpa_list_dump(const char *args) { return list_fromdpa_dump(args, false); }

int kr_vlan_list_dump(const char *args)
{
    if (rix_rcli_fromdpa == 1) return kr_vlan_fromdpa_list_dump(args);
    return list_dump(args, false);
}

int kr_bd_fromdpa_table_dump(const char *args) { return list_fromdpa_dump(args, true); }

int kr_bd_table_dump(const char *args)
{
    if (rix_rcli_fromdpa == 1) return kr_bd_fromdpa_table_dump(args);
    return list_dump(args, true);
}

// kr_bd_by_name is given the printer as a callback, so the parameters of kr_bd_vlan_dump cannot
// change without it.
int kr_bd_table_dump_bdname(const char *args) { return kr_bd_by_name(args, kr_bd_vlan_dump); }

int kr_segment_fromdpa_table_dump(const char *args)
{
    // A single word goes to segment_by_id; in the listing, domains of a type other than 1 are
    // passed over without output.
    return fromdpa_by_bd(args, segment_by_id, [](uint32_t hwbd) {
        uint8_t info[KR_BD_INFO_SIZE];
        if (bd_info(hwbd, info) && kr_get_le16(info + KR_BDI_BD_TYPE) == 1) kr_bd_vlan_dump(hwbd, 1);
    });
}

int kr_segment_table_dump(const char *args)
{
    if (rix_rcli_fromdpa == 1) return kr_segment_fromdpa_table_dump(args);
    char work[KR_ARG_WORK_SIZE];
    const char *words[1];
    if (kr_split_args(args, work, words, 1) == 1) return segment_by_id(number(words[0]));
    // The count is of bridge domains, not of segments, so it can exceed the number of blocks that
    // follow.
    print_count(KR_OP_GET_NUMBER_OF_BDS, "Number of valid BDS: %d\n");
    each_hwbd([](uint32_t hwbd) {
        uint8_t info[KR_BD_INFO_SIZE];
        if (bd_info(hwbd, info) && kr_get_le16(info + KR_BDI_BD_TYPE) == 1) kr_bd_vlan_dump(hwbd, 1);
    });
    return 0;
}

int kr_bd_fromdpa_table_dump_dr(const char *args) { return fromdpa_by_bd(args, dr_by_swbd, kr_bd_dump_dr); }

int kr_bd_table_dump_dr(const char *args)
{
    if (rix_rcli_fromdpa == 1) return kr_bd_fromdpa_table_dump_dr(args);
    // The argument is the supervisor's number, swbd, not the hardware one that the walk below
    // passes to kr_bd_dump_dr.
    if (args != nullptr) return dr_by_swbd(number(args));
    print_count(KR_OP_GET_NUMBER_OF_BDS, "Number of valid BDS: %d\n");
    each_hwbd([](uint32_t hwbd) { kr_bd_dump_dr(hwbd); });
    return 0;
}
