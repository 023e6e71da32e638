// The layer-3 LISP views: the tunnel router's configuration, its global
// counters, and the map cache of EID-to-locator mappings with the packet
// counts of the remote ones; and the commands that clear the counters and the
// remote mappings. The supervisor gets the counters in two halves and the map
// cache one entry per call.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kr_bytes.h"
#include "kr_view_util.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

constexpr uint32_t KR_FLAGS_OUT = 0x01, KR_FLAGS_IN = 0x02, KR_FLAGS_IN_OUT = 0x03, KR_FLAGS_NO_BUF = 0x10;

// The map-cache query record as the views fill and read it.
constexpr uint32_t MCQ_SIZE = 60;
constexpr size_t Q_KIND = 0, Q_EID_OR_CONTINUE = 4, Q_FLAGS = 8, Q_PREV_KEY = 12, Q_PREV_LEN = 16, Q_EXISTS = 20,
                 Q_COUNT = 24, Q_EID = 28, Q_IS_LOCAL = 32, Q_MAC_OR_RLOC = 36, Q_STATE = 40, Q_VLAN = 42,
                 Q_LTL_OR_IN = 44, Q_ADDR_OR_OUT = 48, Q_KEY = 52, Q_LEN = 56;
constexpr uint8_t Q_WALK = 0x01;
constexpr uint8_t STATE_INCOMPLETE = 1, STATE_NON_LISP = 5;
constexpr uint32_t KIND_ANY = 0, KIND_LOCAL = 1, KIND_REMOTE = 2;
constexpr uint32_t DELETE_ALL_REMOTE = 0, DELETE_ONE = 1;
constexpr uint32_t DELETE_REQ_SIZE = 8;

using query_t = uint8_t[MCQ_SIZE];

void trace_args(const char *fn, const char *args)
{
    KR_LOG(kr_debug_print_krdump, KR_LVL_DEBUG, "In %s: args =%s\n", fn, args != nullptr ? args : "");
}

// Addresses in the records are numbers with the first octet on top.
struct ip_text {
    char s[20];
    explicit ip_text(uint32_t address) { snprintf_ip_address(s, sizeof s, htonl(address)); }
};

const char *on_off(uint8_t v) { return v != 0 ? "enabled" : "disabled"; }
const char *up_down(uint32_t v) { return v == 1 ? "Up" : "Down"; }

// Four decimal numbers of at most 255 with dots between them (dots before a
// number are skipped) and nothing after the fourth.
bool parse_eid(const char *text, uint32_t *eid)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        while (*text == '.') text++;
        if (*text < '0' || *text > '9') return false;
        uint32_t n = 0;
        for (; *text >= '0' && *text <= '9'; text++) {
            n = n * 10 + (uint32_t)(*text - '0');
            if (n > 255) return false;
        }
        v = v << 8 | n;
    }
    if (*text != '\0') return false;
    *eid = v;
    return true;
}

int bad_argument()
{
    kr_rcli_print("Bad argument.\n");
    return rix_cmd_refuse();
}

// 1 local, 2 remote, 0 for a word that names neither.
uint32_t kind_of(const char *word)
{
    if (strncmp(word, "local", 5) == 0) return KIND_LOCAL;
    if (strncmp(word, "remote", 6) == 0) return KIND_REMOTE;
    return KIND_ANY;
}

bool is_cookie(const char *word) { return strncmp(word, "cookie", 6) == 0; }

// A lookup of 'eid', or the first step of a walk.
int query(uint8_t *q, uint32_t kind, uint32_t eid, bool walk)
{
    memset(q, 0, MCQ_SIZE);
    q[Q_KIND] = (uint8_t)kind;
    kr_put_le32(q + Q_EID_OR_CONTINUE, eid);
    q[Q_FLAGS] = walk ? Q_WALK : 0;
    return rix_dpa_call1(KR_OP_GET_LISP_MAPCACHE, 0, KR_FLAGS_IN_OUT, q, MCQ_SIZE, nullptr);
}

// The walk's step after the prefix (key, len); false at the end, and when
// the data path answers with the prefix sent, which would never end.
bool walk_after(uint8_t *q, uint32_t kind, uint32_t key, uint32_t len)
{
    memset(q, 0, MCQ_SIZE);
    q[Q_KIND] = (uint8_t)kind;
    kr_put_le32(q + Q_EID_OR_CONTINUE, 1);
    q[Q_FLAGS] = Q_WALK;
    kr_put_le32(q + Q_PREV_KEY, key);
    kr_put_le32(q + Q_PREV_LEN, len);
    if (rix_dpa_call1(KR_OP_GET_LISP_MAPCACHE, 0, KR_FLAGS_IN_OUT, q, MCQ_SIZE, nullptr) != KR_DPA_STATUS_OK)
        return false;
    // Two prefixes may share their address; only the length tells them apart.
    return kr_get_le32(q + Q_KEY) != key || kr_get_le32(q + Q_LEN) != len;
}

// The status, existence and count tests that every map-cache view makes
// before it lists; false after the line that ends the view.
bool cache_answered(int status, const uint8_t *q, bool error_line, bool count_line)
{
    if (error_line && status != KR_DPA_STATUS_OK && status != KR_LISP_MCQ_END) {
        kr_rcli_print("Error retrieving map-cache.\n");
        return false;
    }
    if ((q[Q_EXISTS] & 1) == 0) {
        kr_rcli_print("Mapcache not initialised.\n");
        return false;
    }
    if (count_line) kr_rcli_print("Mapcache contains %d entries\n", (int)kr_get_le32(q + Q_COUNT));
    if (status != KR_DPA_STATUS_OK || kr_get_le32(q + Q_COUNT) == 0) {
        kr_rcli_print("No matching entry found.\n");
        return false;
    }
    return true;
}

void print_entry(const uint8_t *q, uint32_t kind, bool from_sup)
{
    const ip_text eid(kr_get_le32(q + Q_EID));
    if (q[Q_IS_LOCAL] == 0) {
        if (kind == KIND_LOCAL) return;
        const uint8_t state = q[Q_STATE];
        kr_rcli_print("%-15.15s %-6.6s ", eid.s, "Remote");
        if (state == STATE_NON_LISP && !from_sup) {
            kr_rcli_print("%-17.17s %-10.10s\n", "Non-LISP", "Complete");
        } else {
            const ip_text rloc(kr_get_le32(q + Q_MAC_OR_RLOC));
            kr_rcli_print("%-17.17s %-10.10s\n", rloc.s, state == STATE_INCOMPLETE ? "Incomplete" : "Complete");
        }
        return;
    }
    if (kind == KIND_REMOTE) return;
    kr_rcli_print("%-15.15s %-6.6s ", eid.s, "Local");
    const int vlan = (int)kr_get_le16(q + Q_VLAN);
    const uint32_t ltl = kr_get_le32(q + Q_LTL_OR_IN);
    if (from_sup) {
        char mac[24];
        snprintf_mac_address(mac, sizeof mac, q + Q_MAC_OR_RLOC);
        kr_rcli_print("%17.17s %10.10d 0x%08x\n", mac, vlan, ltl);
    } else {
        const ip_text gw(kr_get_le32(q + Q_ADDR_OR_OUT));
        kr_rcli_print("%-17.17s %10.10d 0x%08x\n", gw.s, vlan, ltl);
    }
}

void print_stats_entry(const uint8_t *q)
{
    if (q[Q_IS_LOCAL] != 0) return;
    const ip_text eid(kr_get_le32(q + Q_EID)), rloc(kr_get_le32(q + Q_MAC_OR_RLOC));
    kr_rcli_print("%-15.15s %-6.6s ", eid.s, "Remote");
    kr_rcli_print("%-10.10s ", rloc.s);
    kr_rcli_print("%12.12u %12.12u\n", kr_get_le32(q + Q_LTL_OR_IN), kr_get_le32(q + Q_ADDR_OR_OUT));
}

// Prints the entry in 'q' and, when listing, every entry after it.
void list_from(uint8_t *q, uint32_t kind, bool listing, void (*print)(const uint8_t *, uint32_t))
{
    print(q, kind);
    if (!listing) return;
    query_t next;
    uint32_t key = kr_get_le32(q + Q_KEY), len = kr_get_le32(q + Q_LEN);
    while (walk_after(next, kind, key, len)) {
        print(next, kind);
        key = kr_get_le32(next + Q_KEY);
        len = kr_get_le32(next + Q_LEN);
    }
}

// The supervisor's listing keeps its query record between calls: the look-ahead
// of one call leaves there the key from which the next call goes on.
query_t kept_query;
// The key the look-ahead was sent: the walk step that finds the next entry.
uint32_t kept_sent_key, kept_sent_len;

struct stats_line {
    uint32_t off;   // 0xFFFF: a heading without a counter
    const char *text;
};

constexpr uint32_t HEADING = 0xFFFF;

const stats_line first_half[] = {
    {HEADING, "LISP RIX STATS:\n"},
    {0, "Decapsulations: %llu\n"},
    {8, "Encapsulations to remote RLOC: %llu\n"},
    {16, "Native sends to non-LISP destinations: %llu\n"},
    {24, "PETR encapsulations to non-LISP destinations: %llu\n"},
    {32, "Native sends to local receivers on this RIX: %llu\n"},
    {HEADING, "\nLISP PROCESSING STATS:\n"},
    {40, "Subscribes to DOV for remote EIDs: %llu\n"},
    {48, "Unsubscribes to DOV for remote EIDs: %llu\n"},
    {56, "Control packets punted to DOV: %llu\n"},
    {64, "ICMP Unreachable: Packet Too Big: sent: %llu\n"},
    {HEADING, "\nVSEGMENT PROCESSING STATS:\n"},
    {72, "VXLAN Decapsulations: %llu\n"},
    {80, "VXLAN Unicast Encapsulations: %llu\n"},
    {88, "VXLAN Multicast Encapsulations: %llu\n"},
    {96, "VXLAN Local Floods: %llu\n"},
    {112, "VXLAN NO ENCAP Pkts Received: %llu\n"},
    {104, "VXLAN ICMP Too Big Received: %llu\n"},
    {HEADING, "\nCOMMON PROCESSING FAILURE STATS:\n"},
    {128, "Can't map enough of packet: %llu\n"},
    {240, "No port entry for incoming port: %llu\n"},
    {248, "Encapsulating interface is down: %llu\n"},
};

const stats_line second_half[] = {
    {HEADING, "\nENCAPSULATION FAILURE STATS:\n"},
    {192, "Pkts dropped due to Path MTU exceeded: %llu\n"},
    {200, "Multicast/broadcast pkts on LISP internal VLAN: %llu\n"},
    {208, "Map Cache Misses (Remote Entries): %llu\n"},
    {216, "No port entry for local receiver: %llu\n"},
    {224, "ARP Miss for DRLOC/native send: %llu\n"},
    {232, "Encap packet manipulation failed: %llu\n"},
    {256, "Non-IP packets: %llu\n"},
    {264, "Packets with DMAC not LISP well-known MAC: %llu\n"},
    {280, "BD Lookup/Config Error: %llu\n"},
    {HEADING, "\nDECAPSULATION FAILURE STATS:\n"},
    {136, "LISP Encap'ed pkt received on non-RLOC VLAN: %llu\n"},
    {144, "Cannot map enough packet memory: %llu\n"},
    {152, "Drop encapsulated multicast/broadcast on RLOC VLAN: %llu\n"},
    {160, "Outer IP header checksum bad: %llu\n"},
    {168, "Map Cache Misses (Local Entries): %llu\n"},
    {176, "Decap for EID with remote RLOC: %llu\n"},
    {184, "No port entry for local receiver: %llu\n"},
    {272, "Decapsulation routine failed: %llu\n"},
};

template <size_t N>
void print_lines(const stats_line (&lines)[N], const uint8_t *rec)
{
    for (const stats_line &l : lines) {
        if (l.off == HEADING)
            kr_rcli_print("%s", l.text);
        else
            kr_rcli_print(l.text, (unsigned long long)kr_get_le64(rec + l.off));
    }
}

}  // namespace

int kr_show_ip_lisp(const char *args)
{
    trace_args("kr_show_ip_lisp", args);
    kr_rcli_print("LISP Configuration:\n");
    uint8_t c[KR_LISP_CFG_SIZE] = {};
    if (rix_dpa_call1(KR_OP_LISP_GET_CONFIG, 0, KR_FLAGS_OUT, c, sizeof c, nullptr) != KR_DPA_STATUS_OK) {
        kr_rcli_print("Error retrieving LISP configuration\n");
        return 0;
    }
    char mac[24];
    snprintf_mac_address(mac, sizeof mac, c + KR_LISP_CFG_RLOC_MAC);
    kr_rcli_print("LISP RIX knob is %s. This will be removed.\n", on_off(c[KR_LISP_CFG_IS_ON]));
    kr_rcli_print("LISP ITR/ETR is globally %s\n", on_off(c[KR_LISP_CFG_ITR_ETR]));
    kr_rcli_print("RLOC IP: %s\n", ip_text(kr_get_le32(c + KR_LISP_CFG_RLOC_IP)).s);
    kr_rcli_print("RLOC MAC: %s\n", mac);
    kr_rcli_print("RLOC VLAN: %d\n", (int)kr_get_le16(c + KR_LISP_CFG_RLOC_VLAN));
    kr_rcli_print("RLOC Default Gateway: %s\n", ip_text(kr_get_le32(c + KR_LISP_CFG_RLOC_DEFGW)).s);
    kr_rcli_print("RLOC vmknic LTL: %d\n", (int)kr_get_le32(c + KR_LISP_CFG_RLOC_LTL));
    kr_rcli_print("RLOC vmknic link state: %s\n", up_down(kr_get_le32(c + KR_LISP_CFG_LINK_STATE)));
    kr_rcli_print("RLOC vmknic admin state: %s\n", up_down(kr_get_le32(c + KR_LISP_CFG_ADMIN_STATE)));
    kr_rcli_print("PETR IP: %s\n", ip_text(kr_get_le32(c + KR_LISP_CFG_PETR)).s);
    kr_rcli_print("LISP Gleaning is globally %s\n", on_off(c[KR_LISP_CFG_GLEAN]));
    return 0;
}

int kr_show_ip_lisp_stats(const char *args)
{
    trace_args("kr_show_ip_lisp_stats", args);
    bool second_only = false;
    if (args != nullptr) {
        char work[KR_ARG_WORK_SIZE];
        const char *words[1];
        if (kr_split_args(args, work, words, 1) == 0) {
            kr_rcli_print("No argument supplied for cookie\n");
            return rix_cmd_refuse();
        }
        const unsigned long cookie = strtoul(words[0], nullptr, 10);
        if (cookie != 1) {
            kr_rcli_print("Invalid cookie %d \n", (int)cookie);
            rix_rcli_more_output = 0;
            return rix_cmd_refuse();
        }
        second_only = true;
    }
    uint8_t rec[KR_LISP_DPSTATS_SIZE] = {};
    if (rix_dpa_call1(KR_OP_LISP_GET_STATS, 0, KR_FLAGS_OUT, rec, sizeof rec, nullptr) != KR_DPA_STATUS_OK) {
        kr_rcli_print("Could not retrieve LISP RIX stats\n");
        return 0;
    }
    if (!second_only) {
        print_lines(first_half, rec);
        // The whole text does not fit one answer to the supervisor.
        if (rix_rcli_fromdpa != 0) {
            rix_rcli_more_output = 1;
            return 0;
        }
    }
    print_lines(second_half, rec);
    rix_rcli_more_output = 0;
    return 0;
}

int kr_show_ip_lisp_mapcache(const char *args)
{
    trace_args("kr_show_ip_lisp_mapcache", args);
    if (rix_rcli_fromdpa != 0) return kr_show_ip_lisp_mapcache_fromdpa(args);
    char work[KR_ARG_WORK_SIZE];
    const char *words[2];
    const size_t n = kr_split_args(args, work, words, 2);
    uint32_t kind = KIND_ANY, eid = 0;
    bool listing = true;
    if (n > 0) {
        kind = kind_of(words[0]);
        const char *eid_word = kind == KIND_ANY ? words[0] : n > 1 ? words[1] : nullptr;
        if (eid_word != nullptr) {
            if (!parse_eid(eid_word, &eid)) return bad_argument();
            listing = false;
        }
    }
    query_t q;
    const int status = query(q, kind, eid, listing);
    if (!cache_answered(status, q, true, true)) return 0;
    kr_rcli_print("%-15.15s %-6.6s %-17.17s %-10.10s %-8.8s\n", "EID", "Type", "Locator/GW", "State/VLAN", "LTL");
    list_from(q, kind, listing, [](const uint8_t *e, uint32_t k) { print_entry(e, k, false); });
    return 0;
}

int kr_show_ip_lisp_mapcache_fromdpa(const char *args)
{
    rix_rcli_more_output = 0;
    char work[KR_ARG_WORK_SIZE];
    const char *words[3];
    const size_t n = kr_split_args(args, work, words, 3);
    uint32_t kind = KIND_ANY, eid = 0;
    bool start = true, named = false;
    if (n > 0) {
        kind = kind_of(words[0]);
        if (kind != KIND_ANY) {
            if (n == 2) {
                kr_rcli_print("Error: no cookie param found \n");
                return rix_cmd_refuse();
            }
            if (n == 3 && !is_cookie(words[1])) {
                kr_rcli_print("Invalid argument %s \n", words[1]);
                return rix_cmd_refuse();
            }
            if (n == 3) {
                eid = (uint32_t)strtoul(words[2], nullptr, 10);
                start = false;
            }
        } else if (is_cookie(words[0])) {
            if (n > 1) {
                eid = (uint32_t)strtoul(words[1], nullptr, 10);
                start = false;
            }
        } else {
            if (!parse_eid(words[0], &eid)) return bad_argument();
            start = false;
            named = true;
        }
    }
    query_t q;
    int status;
    // The lookup of an address finds its /32 only: an entry of a shorter
    // prefix is fetched again by the walk step that found it last call.
    if (!start && !named && kr_get_le32(kept_query + Q_EID) == eid && kr_get_le32(kept_query + Q_LEN) != 32 &&
        walk_after(q, kind, kept_sent_key, kept_sent_len) && kr_get_le32(q + Q_EID) == eid)
        status = KR_DPA_STATUS_OK;
    else
        status = query(q, kind, eid, start);
    if (!cache_answered(status, q, true, start || named)) return 0;
    if (start || named)
        kr_rcli_print("%-15.15s %-6.6s %-17.17s %-10.10s %-8.8s\n", "EID", "Type", "Locator/MAC", "State/VLAN", "LTL");
    print_entry(q, kind, true);
    if (named) return 0;
    const uint32_t key = kr_get_le32((start ? q : kept_query) + Q_KEY);
    const uint32_t len = kr_get_le32((start ? q : kept_query) + Q_LEN);
    kept_sent_key = key;
    kept_sent_len = len;
    if (walk_after(kept_query, kind, key, len)) rix_rcli_more_output = kr_get_le32(kept_query + Q_EID);
    return 0;
}

int kr_show_ip_lisp_mapcache_stats(const char *args)
{
    trace_args("kr_show_ip_lisp_mapcache_stats", args);
    char work[KR_ARG_WORK_SIZE];
    const char *words[1];
    uint32_t eid = 0;
    const bool listing = kr_split_args(args, work, words, 1) == 0;
    if (!listing && !parse_eid(words[0], &eid)) return bad_argument();
    query_t q;
    const int status = query(q, KIND_ANY, eid, listing);
    if (!cache_answered(status, q, false, false)) return 0;
    kr_rcli_print("%-15.15s %-6.6s %-10.10s %-12.12s %-12.12s\n", "EID", "Type", "Locator", "Packets In", "Packets Out");
    list_from(q, KIND_ANY, listing, [](const uint8_t *e, uint32_t) { print_stats_entry(e); });
    return 0;
}

int kr_clear_ip_lisp_stats(const char *args)
{
    trace_args("kr_clear_ip_lisp_stats", args);
    if (rix_dpa_call1(KR_OP_LISP_CLEAR_STATS, 0, KR_FLAGS_NO_BUF, nullptr, 0, nullptr) != KR_DPA_STATUS_OK)
        kr_rcli_print("Error clearing LISP RIX statistics.\n");
    return 0;
}

int kr_clear_ip_lisp_mapcache(const char *args)
{
    trace_args("kr_clear_ip_lisp_mapcache", args);
    char work[KR_ARG_WORK_SIZE];
    const char *words[1];
    uint8_t req[DELETE_REQ_SIZE] = {};
    req[0] = DELETE_ALL_REMOTE;
    if (kr_split_args(args, work, words, 1) == 1) {
        uint32_t eid;
        if (!parse_eid(words[0], &eid)) return bad_argument();
        req[0] = DELETE_ONE;
        kr_put_le32(req + 4, eid);
    }
    if (rix_dpa_call1(KR_OP_DELETE_LISP_MAPCACHE, 0, KR_FLAGS_IN, req, sizeof req, nullptr) == KR_LISP_MCQ_END)
        kr_rcli_print("No matching entry found.\n");
    return 0;
}
