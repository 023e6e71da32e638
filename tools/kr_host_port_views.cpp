// Host port and port statistics views of the inspection table: the traffic
// counters of every port, the host's own port table and its VLANs per uplink,
// a port's headroom, the channel type of each uplink and the host switch
// integration's drop counters.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bitset.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {


constexpr uint32_t KR_FLAGS_OUT = 0x01;
constexpr uint32_t KR_FLAGS_ARG_ONLY = 0x10;

// The view selector of op 44: the resolved settings.
constexpr uint32_t KR_VIEW_RESOLVED = 1u << 25;

// This value asks the walk for its first port. The host port table views also use it to recognise
// a fresh listing, which is when they print their heading.
constexpr uint32_t KR_WALK_START = 0xFFFFFFFF;
// Both ranges include their end points: 32 uplinks and 8 port channels.
constexpr uint32_t KR_FIRST_UPLINK_LTL = 17;
constexpr uint32_t KR_LAST_UPLINK_LTL = 48;
constexpr uint32_t KR_FIRST_PC_LTL = 561;
constexpr uint32_t KR_LAST_PC_LTL = 568;

bool is_pc_ltl(uint32_t ltl) { return ltl >= KR_FIRST_PC_LTL && ltl <= KR_LAST_PC_LTL; }
bool is_uplink_ltl(uint32_t ltl) { return ltl >= KR_FIRST_UPLINK_LTL && ltl <= KR_LAST_UPLINK_LTL; }

// ---- Records ------------------------------------------------------------------------

// Port information record (op 44): the fields these views read.
constexpr size_t NAME_SIZE = 64;
// Compared with the type byte of the port information record to decide whether a port's members
// have to be added up.
constexpr uint8_t PORT_TYPE_CHANNEL = 3;
// Guarantees that copying the full name field cannot run past the end of the record.
static_assert(KR_PI_DEVICE_NAME + NAME_SIZE <= KR_PORT_INFO_SIZE);

// Port counters record (op 45): u64 counters.

struct port_counters_t {
    uint64_t rx, rx_ucast, rx_bcast, rx_mcast, rx_bytes, rx_drop;
    uint64_t tx, tx_ucast, tx_bcast, tx_mcast, tx_bytes, tx_drop, tx_flood;
};

// Decodes the counters the views use and passes over the rest of the record. The transmit block
// repeats the receive layout 88 bytes further on: drops are at 64 for receive and at 88 + 64 = 152
// for transmit. The record must be at least 168 bytes long.
void port_counters_decode(const uint8_t *rec, port_counters_t *c)
{
    c->rx = kr_get_le64(rec + 0);
    c->rx_ucast = kr_get_le64(rec + 8);
    c->rx_bcast = kr_get_le64(rec + 16);
    c->rx_mcast = kr_get_le64(rec + 24);
    c->rx_bytes = kr_get_le64(rec + 32);
    c->rx_drop = kr_get_le64(rec + 64);
    c->tx = kr_get_le64(rec + 88);
    c->tx_ucast = kr_get_le64(rec + 96);
    c->tx_bcast = kr_get_le64(rec + 104);
    c->tx_mcast = kr_get_le64(rec + 112);
    c->tx_bytes = kr_get_le64(rec + 120);
    c->tx_drop = kr_get_le64(rec + 152);
    c->tx_flood = kr_get_le64(rec + 160);
}

// Channel member record (op 120).
constexpr size_t MEMBERS_LTLS = 128;
// Pins the layout the member walk depends on: 128 bytes ahead of the LTL table, the table itself,
// and one more word per sub-group at the end.
static_assert(MEMBERS_LTLS + KR_PC_MAX_SUB_GROUPS * KR_PC_MAX_MEMBERS * 4 + KR_PC_MAX_SUB_GROUPS * 4 == KR_CHANNEL_MEMBERS_SIZE);

// Host port record (op 428), packed.
constexpr size_t PG_NAME_SIZE = 81;
// 64 words of 64 bits give one bit for each of 4096 VLANs.
constexpr size_t VLAN_WORDS = 64;

// The decoded form of the packed record. Both names have an extra byte, so they are terminated
// even when the field in the record is full.
struct dravik_port_t {
    uint32_t kind, port_id, ltl;
    char client_name[NAME_SIZE + 1];
    char pg_name[PG_NAME_SIZE + 1];
    uint32_t dvport_id, attach_status, notify_sent, notify_needed, morrin_wadu;
    uint32_t duplex, speed, link_state, offload_flags;
    uint64_t vlans[VLAN_WORDS];
};

// A text field of 'size' bytes as a terminated string, whether or not the
// field holds its own terminator ('out' has size + 1 bytes).
void field_text(const uint8_t *field, size_t size, char *out)
{
    memcpy(out, field, size);
    out[size] = '\0';
    out[strnlen(out, size)] = '\0';
}

// Decodes by byte offset instead of overlaying a struct. The 81-byte group name puts the following
// words at odd offsets such as 157, where a direct 32-bit access would be misaligned.
void dravik_port_decode(const uint8_t *rec, dravik_port_t *p)
{
    p->kind = kr_get_le32(rec + 0);
    p->port_id = kr_get_le32(rec + 4);
    p->ltl = kr_get_le32(rec + 8);
    field_text(rec + 12, NAME_SIZE, p->client_name);
    field_text(rec + 76, PG_NAME_SIZE, p->pg_name);
    p->dvport_id = kr_get_le32(rec + 157);
    p->attach_status = kr_get_le32(rec + 161);
    p->notify_sent = kr_get_le32(rec + 165);
    p->notify_needed = kr_get_le32(rec + 169);
    p->morrin_wadu = kr_get_le32(rec + 173);
    p->duplex = kr_get_le32(rec + 177);
    p->speed = kr_get_le32(rec + 181);
    p->link_state = kr_get_le32(rec + 185);
    p->offload_flags = kr_get_le32(rec + 189);
    for (size_t k = 0; k < VLAN_WORDS; k++) p->vlans[k] = kr_get_le64(rec + 193 + 8 * k);
}
// These checks tie the literal offsets above to the field sizes, so changing a name length or the
// VLAN word count without moving the offsets fails the build.
static_assert(12 + NAME_SIZE == 76 && 76 + PG_NAME_SIZE == 157);
static_assert(193 + VLAN_WORDS * 8 == KR_DRAVIK_PORT_INFO_SIZE);

constexpr uint32_t OFFLOAD_VXLAN = 0x1;

// Packet drop record (op 646).
constexpr size_t PD_LAST_DROP = 68;
// The record holds the 64-bit counters, then one word for the time of the last clearing, then a
// last-drop time per counter. The drop times therefore start one word after KR_PD_PKTSTATS_TIMES.
static_assert(KR_PD_PKTSTATS_COUNTERS * 8 == KR_PD_PKTSTATS_TIMES && PD_LAST_DROP + KR_PD_PKTSTATS_COUNTERS * 4 == KR_PD_PKTSTATS_SIZE);

// ---- Texts ----------------------------------------------------------------------------

const char *port_kind_text(uint32_t kind)
{
    switch (kind) {
    case 1: return "PHYS";
    case 2: return "VIRT";
    case 3: return "CHAN";
    default: return "NONE";
    }
}

const char *link_text(uint32_t state)
{
    // Zero is a named state of its own here, "INVL", while numbers above 2 fall to "NONE".
    switch (state) {
    case 0: return "INVL";
    case 1: return "UP";
    case 2: return "DOWN";
    default: return "NONE";
    }
}

const char *attach_text(uint32_t status)
{
    // The status is the index, so 0 is "Success" and 6 is "Send failed"; from 7 on the text is
    // "n/a". The bound follows the table size.
    static const char *const texts[] = {"Success",          "DPA Not Connected", "Get MAC Failed", "Set MAC Failed",
                                        "Zero MAC Address", "No port profile",   "Send failed"};
    return status < sizeof texts / sizeof texts[0] ? texts[status] : "n/a";
}

const char *channel_type_text(uint32_t type)
{
    // Type 0 maps to an empty text; the channel type view leaves such ports out before it gets
    // here.
    static const char *const texts[] = {"", "Static", "MAC Pinning", "HVR", "Manual", "Active", "Passive"};
    return type < sizeof texts / sizeof texts[0] ? texts[type] : "Invalid Channel type";
}

// ---- Data-path calls ------------------------------------------------------------------

int call_out(uint32_t op, uint32_t ident, uint8_t *rec, size_t size)
{
    // Zeroing the record first means callers see zeros, not stack contents, in any part the call
    // does not fill.
    memset(rec, 0, size);
    return rix_dpa_call1(op, ident, KR_FLAGS_OUT, rec, (uint32_t)size, nullptr);
}

// The next port of the walk after 'prev'; false at its end.
bool next_port(uint32_t prev, uint32_t *ltl)
{
    // On failure *ltl is left as it was. Every failure counts as the end of the walk, so callers
    // cannot tell an error from the last port.
    uint8_t word[4];
    if (call_out(KR_OP_GET_NEXT_VALID_PORT, prev, word, sizeof word) != KR_DPA_STATUS_OK) return false;
    *ltl = kr_get_le32(word);
    return true;
}

// Reads and decodes one port's counters. On failure *c is not written, so a caller must check the
// result before using it.
bool read_counters(uint32_t ltl, port_counters_t *c)
{
    uint8_t rec[KR_PORT_STATS_SIZE];
    if (call_out(KR_OP_GET_PORT_STATS, ltl, rec, sizeof rec) != KR_DPA_STATUS_OK) return false;
    port_counters_decode(rec, c);
    return true;
}

// The port's type and device name from its information record; false (name
// empty, type 0) when the record cannot be read.
bool read_port_name(uint32_t ltl, uint8_t *type, char name[NAME_SIZE + 1])
{
    uint8_t rec[KR_PORT_INFO_SIZE];
    // The outputs are set before the call, which lets the statistics views ignore the result and
    // simply print an empty name.
    name[0] = '\0';
    *type = 0;
    if (call_out(KR_OP_GET_PORT_INFO, KR_VIEW_RESOLVED | ltl, rec, sizeof rec) != KR_DPA_STATUS_OK) return false;
    *type = rec[KR_PI_PORT_TYPE];
    field_text(rec + KR_PI_DEVICE_NAME, NAME_SIZE, name);
    return true;
}

// The starting LTL of the host port table views: from the supervisor the
// number after the word cookie, else the walk's start. False, after the error
// line, when the cookie has no number.
bool pd_port_start(const char *args, uint32_t *start)
{
    *start = KR_WALK_START;
    // The cookie matters only when the command comes from the supervisor. In every other case the
    // listing starts from the beginning and the arguments are ignored.
    if (rix_rcli_fromdpa != 1 || args == nullptr || strncmp(args, "cookie", 6) != 0) return true;
    const char *value = kr_find_next_arg(args);
    if (value == nullptr) {
        kr_rcli_print("Error : no cookie param received \n");
        return false;
    }
    *start = (uint32_t)strtoul(value, nullptr, 0);
    return true;
}

}  // namespace

// Fetches a channel's member record by its channel index, not by LTL, and returns the data-path
// status. The array is cleared first, so the caller's buffer must have the full size.
int dpa_kr_get_channel_members(uint32_t index, uint8_t members[KR_CHANNEL_MEMBERS_SIZE])
{
    static_assert(KR_CHANNEL_MEMBERS_SIZE == KR_CHANNEL_MEMBERS_SIZE);
    return call_out(KR_OP_GET_CHANNEL_MEMBERS, index, members, KR_CHANNEL_MEMBERS_SIZE);
}

// Formats a time in the local time zone into the caller's buffer and returns that buffer, which
// lets it be used directly as a print argument. The buffer must hold KR_LOCAL_CTIME_SIZE bytes. A
// null buffer returns null.
char *kr_local_ctime(uint32_t seconds, char *buf)
{
    if (buf == nullptr) return nullptr;
    memset(buf, 0, KR_LOCAL_CTIME_SIZE);
    time_t t = (time_t)seconds;
    struct tm tm;
    // The buffer is already cleared at this point, so a time that cannot be converted yields an
    // empty string.
    if (localtime_r(&t, &tm) == nullptr) return buf;
    // The classic "Www Mmm dd hh:mm:ss yyyy" layout without its year.
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The text is 19 characters plus the terminator, exactly 20 bytes, as in "Mon Jan  5 03:04:05"
    // with the day padded to width 3.
    snprintf(buf, 20, "%.3s %.3s%3d %.2d:%.2d:%.2d", days[tm.tm_wday % 7], months[tm.tm_mon % 12], tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Prints traffic totals per port. For the supervisor the output comes in pieces of at most two
// ports: the last LTL handled is left in rix_rcli_more_output, and a call given that number as its
// argument resumes after it. A local call prints everything at once.
int kr_porttable_print_stats(const char *args)
{
    uint32_t prev = 0;
    // A supervisor call with an argument is a continuation, so it takes over the position and
    // omits the heading.
    if (rix_rcli_fromdpa == 1 && args != nullptr)
        prev = (uint32_t)strtoul(args, nullptr, 0);
    else
        kr_rcli_print("  LTL  Received        Bytes      Sent        Bytes   Txflood    Rxdrop    Txdrop  Name\n");
    int reported = 0;
    uint32_t ltl;
    for (; next_port(prev, &ltl); prev = ltl) {
        port_counters_t c;
        bool read = read_counters(ltl, &c);
        if (read) {
            // Port channels are skipped here. The loop step still runs on continue, so the walk
            // moves past them.
            if (is_pc_ltl(ltl)) continue;
            // Idle ports are dropped before the piece counter is reached, so a run of idle ports
            // does not use up a piece.
            if (c.rx == 0 && c.rx_bytes == 0 && c.tx == 0 && c.tx_bytes == 0 && c.tx_flood == 0 && c.rx_drop == 0 &&
                c.tx_drop == 0)
                continue;
            uint8_t type;
            char name[NAME_SIZE + 1];
            read_port_name(ltl, &type, name);
            kr_rcli_print("%5d %9lld %12lld %9lld %12lld %9lld %9lld %9lld  %s\n", (int)ltl, (long long)c.rx,
                          (long long)c.rx_bytes, (long long)c.tx, (long long)c.tx_bytes, (long long)c.tx_flood,
                          (long long)c.rx_drop, (long long)c.tx_drop, name);
        }
        // A port whose counters cannot be read still counts toward the piece.
        if (rix_rcli_fromdpa == 1 && ++reported == 2) {
            rix_rcli_more_output = ltl;
            return 0;
        }
    }
    // Zero tells the supervisor that nothing is left to fetch.
    if (rix_rcli_fromdpa == 1) rix_rcli_more_output = 0;
    kr_rcli_print("\n");
    return 0;
}

// Prints the unicast, multicast and broadcast split per port. For a channel, the members' counters
// are added to the channel's own before the row is printed.
int kr_porttable_print_packet_stats(const char *)
{
    static const char *const name_of_view = "kr_porttable_print_packet_stats";
    kr_rcli_print("  LTL   RxUcast   TxUcast   RxMcast   TxMcast   RxBcast   TxBcast   Txflood    Rxdrop    Txdrop  Name\n");
    uint32_t ltl;
    for (uint32_t prev = 0; next_port(prev, &ltl); prev = ltl) {
        port_counters_t c;
        if (!read_counters(ltl, &c)) continue;
        // An idle channel is kept, because its own counters can be zero while its members carry
        // traffic.
        if (!is_pc_ltl(ltl) && c.rx == 0 && c.tx == 0 && c.tx_flood == 0 && c.rx_drop == 0 && c.tx_drop == 0)
            continue;
        uint8_t type;
        char name[NAME_SIZE + 1];
        read_port_name(ltl, &type, name);
        // The decision uses the type from the port record, not the LTL range. If that record
        // cannot be read the type is 0, and a channel prints just its own counters.
        if (type == PORT_TYPE_CHANNEL) {
            uint8_t word[4];
            // The member query needs the channel's index, so the LTL is translated first. If
            // either step fails, a message takes the place of the row, since the sum would lack
            // all members.
            if (call_out(KR_OP_GET_PORT_PC_ENTRY_INDEX, ltl, word, sizeof word) != KR_DPA_STATUS_OK) {
                kr_rcli_print("%s: could not get pc index for ltl %d \n", name_of_view, (int)ltl);
                continue;
            }
            uint8_t members[KR_CHANNEL_MEMBERS_SIZE];
            if (dpa_kr_get_channel_members(kr_get_le32(word), members) != KR_DPA_STATUS_OK) {
                kr_rcli_print("%s: could not get the channel members for \t\t\t\t ltl %d \n", name_of_view, (int)ltl);
                continue;
            }
            for (size_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
                uint32_t count = kr_get_le32(members + 4 * sg);
                // Caps the reported count so that the index below stays within this sub-group's
                // LTLs.
                if (count > KR_PC_MAX_MEMBERS) count = KR_PC_MAX_MEMBERS;
                for (uint32_t m = 0; m < count; m++) {
                    uint32_t member = kr_get_le32(members + MEMBERS_LTLS + 32 * sg + 4 * m);
                    port_counters_t mc;
                    // A member that cannot be read is left out of the sum and noted in the debug
                    // log; the channel's row still appears.
                    if (!read_counters(member, &mc)) {
                        KR_LOG(kr_debug_print_krdump, KR_LVL_DEBUG, "%s: could not get stats for member ltl \t\t\t\t\t\t %d \n",
                               name_of_view, (int)member);
                        continue;
                    }
                    // Only the columns of this view are added up. The overall rx and tx totals of
                    // c remain the channel's own.
                    c.rx_ucast += mc.rx_ucast;
                    c.tx_ucast += mc.tx_ucast;
                    c.rx_mcast += mc.rx_mcast;
                    c.tx_mcast += mc.tx_mcast;
                    c.rx_bcast += mc.rx_bcast;
                    c.tx_bcast += mc.tx_bcast;
                    c.tx_flood += mc.tx_flood;
                    c.rx_drop += mc.rx_drop;
                    c.tx_drop += mc.tx_drop;
                }
            }
        }
        kr_rcli_print("%5d %9lld %9lld %9lld %9lld %9lld %9lld %9lld %9lld %9lld  %s\n", (int)ltl, (long long)c.rx_ucast,
                      (long long)c.tx_ucast, (long long)c.rx_mcast, (long long)c.tx_mcast, (long long)c.rx_bcast,
                      (long long)c.tx_bcast, (long long)c.tx_flood, (long long)c.rx_drop, (long long)c.tx_drop, name);
    }
    kr_rcli_print("\n");
    return 0;
}

// Lists the host's port records. A supervisor call returns one port per piece and leaves its LTL
// in rix_rcli_more_output for the next call's cookie; a local call walks all ports.
int kr_show_dravik_port_table(const char *args)
{
    uint32_t start;
    if (!pd_port_start(args, &start)) return -1;
    // Continuation pieces start from a real LTL and so omit the heading.
    if (start == KR_WALK_START)
        kr_rcli_print("%-3s %8s %10s %4s %2s %2s %4s %6s %5s %15s %16s %6s %-8s\n", "LTL", "Port", "DVport", "Type", "NS",
                      "NN", "Link", "Duplex", "Speed", "PG-Name", "Attach-Status", "Flags", "Client");
    bool piece_done = false;
    uint32_t ltl;
    for (uint32_t prev = start; next_port(prev, &ltl); prev = ltl) {
        uint8_t rec[KR_DRAVIK_PORT_INFO_SIZE];
        // A port without a readable host record is passed over and does not end the piece, so the
        // walk carries on to the next one that has a row.
        if (call_out(KR_OP_GET_DRAVIK_PORT_INFO, ltl, rec, sizeof rec) != KR_DPA_STATUS_OK) continue;
        dravik_port_t p;
        dravik_port_decode(rec, &p);
        kr_rcli_print("%-3d %8d %#10x %4s %2d %2d %4s %6d %5d %15s %16s %6s %-s\n", (int)ltl, (int)p.port_id,
                      p.dvport_id, port_kind_text(p.kind), (int)p.notify_sent, (int)p.notify_needed,
                      link_text(p.link_state), (int)p.duplex, (int)p.speed, p.pg_name, attach_text(p.attach_status),
                      (p.offload_flags & OFFLOAD_VXLAN) != 0 ? "V" : "", p.client_name);
        // The loop is left by break, not return, because the legend below still has to be printed.
        if (rix_rcli_fromdpa == 1) {
            rix_rcli_more_output = ltl;
            piece_done = true;
            break;
        }
    }
    // No row was printed in this piece, which means the walk is finished. Without the flag, this
    // would erase the position just stored.
    if (rix_rcli_fromdpa == 1 && !piece_done) rix_rcli_more_output = 0;
    kr_rcli_print("\n NS = Notify Sent, NN = Notify Needed\n");
    kr_rcli_print(" Flags: V == VXLAN Offload\n");
    return 0;
}

// Lists the VLANs of each uplink, using the same cookie and one-port-per-piece scheme as the host
// port table. It can return straight after a row because no legend follows.
int kr_show_dravik_port_vlan_table(const char *args)
{
    uint32_t start;
    if (!pd_port_start(args, &start)) return -1;
    if (start == KR_WALK_START)
        kr_rcli_print("%-5s %8s %6s %18s %-12s %-s\n", "LTL", "Port", "DVport", "PG-Name", "Client-Name", "Vlans");
    uint32_t ltl;
    for (uint32_t prev = start; next_port(prev, &ltl); prev = ltl) {
        if (!is_uplink_ltl(ltl)) continue;
        uint8_t rec[KR_DRAVIK_PORT_INFO_SIZE];
        if (call_out(KR_OP_GET_DRAVIK_PORT_INFO, ltl, rec, sizeof rec) != KR_DPA_STATUS_OK) continue;
        dravik_port_t p;
        dravik_port_decode(rec, &p);
        // Room for a bitset: one size word followed by the VLAN bitmap. Using 32-bit words keeps
        // the size field aligned.
        uint32_t storage[1 + KR_VLAN_BM_SIZE / 4] = {};
        bitset_t *vlans = reinterpret_cast<bitset_t *>(storage);
        vlans->size = KR_VLAN_BM_SIZE;
        // Bit j of word k stands for VLAN 64 * k + j, so bit 36 of word 1 is VLAN 100. Setting
        // bits one at a time keeps this view independent of how the bitset arranges them.
        for (size_t k = 0; k < VLAN_WORDS; k++)
            for (int j = 0; j < 64; j++)
                if ((p.vlans[k] >> j) & 1) bitset_set_bit(vlans, (int)(64 * k) + j);
        char list[KR_VLAN_BM_SIZE];
        int done;
        bitset_snprintf(list, sizeof list, vlans, 1, &done);
        kr_rcli_print("%-5d %8d %6d %18s %-12s %-s\n", (int)ltl, (int)p.port_id, (int)p.dvport_id, p.pg_name,
                      p.client_name, list);
        if (rix_rcli_fromdpa == 1) {
            rix_rcli_more_output = ltl;
            return 0;
        }
    }
    if (rix_rcli_fromdpa == 1) rix_rcli_more_output = 0;
    return 0;
}

// Prints one port's headroom. A missing argument returns -1 after the usage line, whereas a failed
// query is reported in text and still returns 0.
int kr_show_headroom(const char *args)
{
    if (args == nullptr) {
        kr_rcli_print("%s: Usage: rixdebug show headroom <ltl> \n", "kr_show_headroom");
        return -1;
    }
    uint32_t ltl = (uint32_t)strtoul(args, nullptr, 0);
    uint8_t word[4];
    if (call_out(KR_OP_PORT_GET_HEADROOM, ltl, word, sizeof word) != KR_DPA_STATUS_OK)
        kr_rcli_print("Failed to get headroom for ltl %d\n", (int)ltl);
    else
        kr_rcli_print("Headroom for ltl %d is (%d)\n", (int)ltl, (int)kr_get_le32(word));
    return 0;
}

int kr_show_channel_type(const char *)
{
    bool heading = false;
    uint32_t ltl;
    // The walk begins just below the first uplink, at 16, and ends at the first port beyond the
    // uplink range. This relies on ports being returned in ascending order.
    for (uint32_t prev = KR_FIRST_UPLINK_LTL - 1; next_port(prev, &ltl) && is_uplink_ltl(ltl); prev = ltl) {
        uint8_t word[4];
        if (call_out(KR_OP_GET_PORT_CHANNEL_TYPE, ltl, word, sizeof word) != KR_DPA_STATUS_OK) continue;
        uint32_t type = kr_get_le32(word);
        // Type 0 has no channel to report, so the port gets no line.
        if (type == 0) continue;
        // The heading waits for the first row, so a host without channels prints nothing.
        if (!heading) {
            kr_rcli_print("LTL   Channel_Type\n");
            kr_rcli_print("------------------\n");
            heading = true;
        }
        kr_rcli_print("%3d   %s\n", (int)ltl, channel_type_text(type));
    }
    return 0;
}

// Prints the drop counters with the time of the last drop for each. A failed query returns 1
// without any output.
int kr_show_pd_pktstats(const char *)
{
    uint8_t rec[KR_PD_PKTSTATS_SIZE];
    if (call_out(KR_OP_GET_PD_PKTSTATS, 0, rec, sizeof rec) != KR_DPA_STATUS_OK) return 1;
    // Row i labels counter i and drop time i, so the order, five TX reasons and then three RX
    // reasons, must match the record.
    static const char *const rows[KR_PD_PKTSTATS_COUNTERS][2] = {
        {"TX", "PortDisabled"}, {"TX", "PortInvalid"},  {"TX", "No Resources"}, {"TX", "OutofSlots"},
        {"TX", "Other"},        {"RX", "PortDisabled"}, {"RX", "PortInvalid"},  {"RX", "Other"},
    };
    // One buffer serves every time in this view. That works because each print call formats a
    // single time and uses it before the next one overwrites it.
    char when[KR_LOCAL_CTIME_SIZE];
    uint32_t cleared = kr_get_le32(rec + KR_PD_PKTSTATS_TIMES);
    kr_rcli_print("Last time stats were cleared: %-20s\n %-3s %-20s %20s %20s\n",
                  cleared == 0 ? "Never" : kr_local_ctime(cleared, when), "Dir", "Packet_Drop_Reason", "Count",
                  "Time_of_Last_Drop");
    for (size_t i = 0; i < KR_PD_PKTSTATS_COUNTERS; i++) {
        unsigned long long count = kr_get_le64(rec + 8 * i);
        uint32_t last = kr_get_le32(rec + PD_LAST_DROP + 4 * i);
        // A time of zero means the event has not happened, so it prints "Never" instead of the
        // start of the epoch.
        kr_rcli_print(" %-2s  %-20s %20llu %20s\n", rows[i][0], rows[i][1], count,
                      last == 0 ? "Never" : kr_local_ctime(last, when));
    }
    return 0;
}

// The clear command sends no buffer, only the operation number with a zero argument.
int kr_clear_pd_pktstats(const char *)
{
    kr_rcli_print("Clearing Platform Dependent Packet Stats\n");
    (void)rix_dpa_call1(KR_OP_CLEAR_PD_PKTSTATS, 0, KR_FLAGS_ARG_ONLY, nullptr, 0, nullptr);
    return 0;
}
