// DHCP snooping, ARP inspection and IP source guard views of the inspection
// table: the VLANs each feature is on for, every port's trust, limits and
// source guard state, the option 82 strings, the binding table, the counters
// (and their clearing), the log level and the static filter mode.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bitset.h"
#include "kr_bytes.h"
#include "kr_view_util.h"
#include "krdpa_contract.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

// Each low bit has one meaning: 0x01 returns data, 0x02 sends it and 0x04 takes the length through
// the count pointer. The paged queries need all three, giving 0x07.
constexpr uint32_t KR_FLAGS_OUT = 0x01;
constexpr uint32_t KR_FLAGS_IN = 0x02;
constexpr uint32_t KR_FLAGS_IN_OUT_COUNTED = 0x07;
constexpr uint32_t KR_FLAGS_NO_BUF = 0x10;

// The port ranges are inclusive at both ends and adjoin one another: uplinks 17 to 48, virtual
// ports 49 to 560, port channels 561 to 568. The trust and option 82 views classify a port by
// these numbers alone.
constexpr uint32_t FIRST_UPLINK = 17, LAST_UPLINK = 48;
constexpr uint32_t FIRST_VETH = 49, LAST_VETH = 560;
constexpr uint32_t FIRST_PC = 561, LAST_PC = 568;
// One bit per VLAN, 0 to 4095, which makes a bitmap of 512 bytes.
constexpr uint32_t VLAN_BITS = 4096;

// Bindings come three to a call: a 100-byte export.
constexpr uint32_t BINDINGS_PER_CALL = 3;
// The buffer holds the export header and three entries. The binding loop relies on this size when
// it caps the entry count.
constexpr uint32_t BINDING_EXPORT_SIZE = KR_DHCPS_EXPORT_HDR + KR_DHCPS_BE_SIZE * BINDINGS_PER_CALL;
constexpr uint8_t EXPORT_ALL_AS_LTL = 1;
constexpr uint8_t BINDING_DYNAMIC = 1;

// The ARP inspection counter page (op 344): two VLANs of 124 bytes a call.
constexpr uint32_t DAI_PAGE_WANTED = 0, DAI_PAGE_VLAN = 4, DAI_PAGE_HDR = 8;
// The VLAN number is the last word of a row, at byte 120, behind the 64-bit counters.
constexpr uint32_t DAI_ROW_SIZE = 124, DAI_ROW_VLAN = 120;
constexpr uint32_t DAI_ROWS_PER_CALL = 2;
// Comes to 8 + 124 * 2 = 256 bytes.
constexpr uint32_t DAI_PAGE_SIZE = DAI_PAGE_HDR + DAI_ROW_SIZE * DAI_ROWS_PER_CALL;

// Pairs a counter's byte offset in a row with its print format. Each label must contain exactly
// one %llu, since it is passed directly as the format string.
struct dai_counter_t {
    uint32_t offset;
    const char *label;
};
// The offsets are explicit because the view does not show every 8-byte slot: 40, 48, 64 and 72 are
// passed over. The last counter, at 112, ends at 120 where the VLAN word begins.
const dai_counter_t kDaiCounters[] = {
    {0, "ARP Req Forwarded  = %llu\n"},   {8, "ARP Res Forwarded  = %llu\n"},  {16, "ARP Req Dropped    = %llu\n"},
    {24, "ARP Res Dropped    = %llu\n"},  {32, "DHCP Drops         = %llu\n"}, {56, "DHCP Permits       = %llu\n"},
    {80, "SMAC Fails-ARP Req = %llu\n"},  {88, "SMAC Fails-ARP Res = %llu\n"}, {96, "DMAC Fails-ARP Res = %llu\n"},
    {104, "IP Fails-ARP Req   = %llu\n"}, {112, "IP Fails-ARP Res   = %llu\n"},
};

// The order follows the record: label i describes the 32-bit counter at byte 4 * i. A label
// inserted in the middle would shift the meaning of those after it.
const char *const kDhcpCounters[] = {
    "Packets processed %d\n",
    "Packets forwarded %d\n",
    "Total packets dropped %d\n",
    "Packets dropped from untrusted ports %d\n",
    "Packets dropped due to MAC address check failure %d\n",
    "Packets dropped due to Option 82 insertion failure %d\n",
    "Packets dropped due to o/p intf unknown %d\n",
    "Packets dropped which were unknown %d\n",
};
// Derived from the label table, so eight labels give 32 bytes and adding a label also enlarges the
// record requested.
constexpr uint32_t DHCP_STATS_SIZE = 4 * (sizeof kDhcpCounters / sizeof kDhcpCounters[0]);

// The string occupies bytes 4 to 83 of the 88-byte record.
constexpr uint32_t OPT82_REC_SIZE = 88, OPT82_STR = 4, OPT82_STR_SIZE = 80;
constexpr uint32_t LOG_LEVEL_MAX = 6;

// One byte of a per-VLAN or per-port query; 0 when the call fails.
uint8_t get_u8(uint32_t op, uint32_t ident)
{
    // Failure and a real 0 look the same to the caller, so this suits views where 0 is an
    // acceptable thing to show.
    uint8_t b = 0;
    if (rix_dpa_call1(op, ident, KR_FLAGS_OUT, &b, 1, nullptr) != KR_DPA_STATUS_OK) return 0;
    return b;
}

// A u32 of a per-port query; 0 when the call fails.
uint32_t get_u32(uint32_t op, uint32_t ident)
{
    uint32_t v = 0;
    return kr_dpa_get_u32(op, ident, &v) ? v : 0;
}

// The trust text of a port: uplinks and port channels are trusted by the data
// path whatever their setting, and so are the service ports of a virtual zone.
const char *trust_text(uint32_t ltl, uint32_t status_op)
{
    // Virtual ports are the only ones asked about. The zone test comes before the configured
    // status because a service port is trusted even when its own setting says otherwise. A failed
    // status query yields 0 and prints "Untrusted".
    if (ltl >= FIRST_VETH && ltl <= LAST_VETH) {
        if (get_u8(KR_OP_VSIM_IS_VSIM_PORT_LLTL, ltl) == 1) return "Trusted";
        return get_u8(status_op, ltl) == 1 ? "Trusted" : "Untrusted";
    }
    // These ranges are answered without a data-path call.
    if ((ltl >= FIRST_PC && ltl <= LAST_PC) || (ltl >= FIRST_UPLINK && ltl <= LAST_UPLINK)) return "Trusted";
    // Ports outside the three ranges, such as LTL 10, have no trust state to show.
    return "N/A";
}

// Lists VLANs in ascending order with the on/off byte read through the given operation; both
// feature views differ only in that operation and the heading.
void show_vlan_enables(const char *header, uint32_t enable_op)
{
    kr_rcli_print("%s", header);
    uint32_t vlan = 0, next = 0;
    // The next VLAN must be greater than the last one. This ends the walk if the data path returns
    // the same or a lower number, which would otherwise loop forever. Starting from 0 also means
    // VLAN 0 itself is not listed.
    while (kr_dpa_get_u32(KR_OP_GET_NEXT_VLAN, vlan, &next) && next > vlan) {
        vlan = next;
        kr_rcli_print("%6d         %4d\n", (int)vlan, (int)get_u8(enable_op, vlan));
    }
}

// Prints one binding from a raw entry, which must be KR_DHCPS_BE_SIZE bytes long. The IP octets
// are taken in memory order, and MAC bytes print without padding, so 0x0a appears as "a".
void print_binding(const uint8_t *e)
{
    const uint8_t *m = e + KR_DHCPS_BE_MAC;
    const uint8_t *ip = e + KR_DHCPS_BE_IP;
    kr_rcli_print(" %x:%x:%x:%x:%x:%x", m[0], m[1], m[2], m[3], m[4], m[5]);
    kr_rcli_print("   %d.%d.%d.%d      ", ip[0], ip[1], ip[2], ip[3]);
    kr_rcli_print(" %4u", kr_get_le32(e + KR_DHCPS_BE_LEASE));
    // Only the value 1 is dynamic; any other type prints as Static.
    kr_rcli_print("   %s  ", e[KR_DHCPS_BE_TYPE] == BINDING_DYNAMIC ? "Dynamic" : "Static");
    kr_rcli_print("  %5d", (int)kr_get_le16(e + KR_DHCPS_BE_VLAN));
    kr_rcli_print("  %10d\n", (int)kr_get_le32(e + KR_DHCPS_BE_LTL));
}

// Prints one VLAN's counters from a row of DAI_ROW_SIZE bytes, with the table of offsets and
// labels deciding what is shown and in which order.
void print_dai_row(const uint8_t *row)
{
    kr_rcli_print("\nVlan : %d\n", (int)kr_get_le32(row + DAI_ROW_VLAN));
    kr_rcli_print("-----------\n");
    for (const dai_counter_t &c : kDaiCounters) kr_rcli_print(c.label, (unsigned long long)kr_get_le64(row + c.offset));
}

}  // namespace

int kr_dhcps_show_dhcp_vlan(const char *)
{
    show_vlan_enables("  VLAN      DHCP Snoop Enable\n", KR_OP_DHCPS_GET_DHCP_VLAN_EN);
    return 0;
}

int kr_dhcps_show_dai_vlan(const char *)
{
    show_vlan_enables("  VLAN   DAI Enable\n", KR_OP_DHCPS_GET_DAI_VLAN_EN);
    return 0;
}

// Walks every port and prints its trust and rate. A rate query that fails shows as 0, so the port
// still gets its line.
int kr_dhcps_show_dhcp_intf(const char *)
{
    kr_rcli_print("  LTL     DHCP Trust     Pkt Limit\n");
    // The all-ones value starts the walk, and each step then replaces the LTL in place. The loop
    // body must leave ltl unchanged or the walk would resume from the wrong port.
    uint32_t ltl = 0xFFFFFFFF;
    while (kr_dpa_next_port(ltl, &ltl)) {
        const char *trust = trust_text(ltl, KR_OP_DHCPS_GET_DHCP_INTF_STATUS);
        kr_rcli_print("%5d          %10s  %10d\n", (int)ltl, trust, (int)get_u32(KR_OP_DHCPS_GET_DHCP_INTF_RATE, ltl));
    }
    return 0;
}

// Works like the DHCP port view but takes its trust from the ARP inspection setting and adds the
// burst interval.
int kr_dhcps_show_dai_intf(const char *)
{
    kr_rcli_print("  LTL     DAI Trust     Pkt Limit     Burst Interval\n");
    uint32_t ltl = 0xFFFFFFFF;
    while (kr_dpa_next_port(ltl, &ltl)) {
        const char *trust = trust_text(ltl, KR_OP_DHCPS_GET_DAI_INTF_STATUS);
        const uint32_t limit = get_u32(KR_OP_DHCPS_GET_DAI_INTF_RATE, ltl);
        const uint32_t burst = get_u32(KR_OP_DHCPS_GET_DAI_INTF_BURST, ltl);
        kr_rcli_print("%5d        %10s  %5d   %10d\n", (int)ltl, trust, (int)limit, (int)burst);
    }
    return 0;
}

int kr_dhcps_show_ipsg_intf(const char *)
{
    kr_rcli_print("  LTL        IPSG Status\n");
    uint32_t ltl = 0xFFFFFFFF;
    while (kr_dpa_next_port(ltl, &ltl)) {
        const uint8_t state = get_u8(KR_OP_DHCPS_GET_IPSG_INTF_STATUS, ltl);
        // The state has two known values; 2 and above print "Inval". A failed query reads as 0 and
        // so prints "Disabled".
        const char *text = state == 0 ? "Disabled" : state == 1 ? "Enabled" : "Inval";
        kr_rcli_print("%5d        %4s\n", (int)ltl, text);
    }
    return 0;
}

int kr_dhcps_show_dhcp_opt82_intf(const char *)
{
    uint8_t on = 0;
    // The global switch is called directly instead of through get_u8 so that a failure can be told
    // apart from "Disabled". Either way the per-port list still follows.
    if (rix_dpa_call1(KR_OP_DHCPS_GET_GLOBAL_OPT82, 0, KR_FLAGS_OUT, &on, 1, nullptr) != KR_DPA_STATUS_OK)
        kr_rcli_print("Error retrieving DHCP Snooping Opt82 configuration\n");
    else
        kr_rcli_print("Snooping Information Option = %s\n", on != 0 ? "Enabled" : "Disabled");
    kr_rcli_print("  LTL     Opt82 String\n");
    uint32_t ltl = 0xFFFFFFFF;
    while (kr_dpa_next_port(ltl, &ltl)) {
        // The string is shown for virtual ports only.
        if (ltl < FIRST_VETH || ltl > LAST_VETH) continue;
        // Declared inside the loop so each port starts from zeros; a port whose query fails prints
        // an empty string, not the previous port's.
        uint8_t rec[OPT82_REC_SIZE] = {};
        rix_dpa_call1(KR_OP_DHCPS_GET_DHCP_INTF_OPT82_STR, ltl, KR_FLAGS_OUT, rec, sizeof rec, nullptr);
        // The precision stops printing after 80 bytes, so a string that fills its field needs no
        // terminator.
        kr_rcli_print("%5d       %.*s\n", (int)ltl, (int)OPT82_STR_SIZE, reinterpret_cast<const char *>(rec + OPT82_STR));
    }
    return 0;
}

// Pages through the binding table, reusing one buffer as both request and answer. The start index
// is not written again inside the loop: the value the data path leaves there is what the next call
// sends.
int kr_dhcps_show_binding(const char *)
{
    uint8_t *buf = static_cast<uint8_t *>(calloc(1, BINDING_EXPORT_SIZE));
    if (buf == nullptr) return 0;
    kr_put_le32(buf + KR_DHCPS_EXP_NUM_ENTRIES, BINDINGS_PER_CALL);
    kr_put_le32(buf + KR_DHCPS_EXP_START_INDEX, 0);
    buf[KR_DHCPS_EXP_MODE] = EXPORT_ALL_AS_LTL;
    kr_rcli_print("   MacAddress        IpAddress     LeaseSec     Type        VLAN  Local Ltl\n");
    // The whole export is the counted part; no fixed part is sent beside it,
    // so exactly the buffer is copied.
    for (uint32_t position = 0;;) {
        // The entry count is the number wanted on the way in and the number delivered on the way
        // out, so it must be restored before each call. Otherwise a short page would shrink the
        // requests that follow.
        kr_put_le32(buf + KR_DHCPS_EXP_NUM_ENTRIES, BINDINGS_PER_CALL);
        // The byte count is also passed by pointer and therefore set afresh each round.
        uint32_t total = BINDING_EXPORT_SIZE;
        if (rix_dpa_call1(KR_OP_DHCPS_BULK_EXPORT_BIND_TABLE, 0, KR_FLAGS_IN_OUT_COUNTED, buf, 0, &total) !=
            KR_DPA_STATUS_OK)
            break;
        uint32_t n = kr_get_le32(buf + KR_DHCPS_EXP_NUM_ENTRIES);
        // Caps the returned count at what the buffer can hold, so the print loop cannot read past
        // its end.
        if (n > BINDINGS_PER_CALL) n = BINDINGS_PER_CALL;
        for (uint32_t i = 0; i < n; i++) print_binding(buf + KR_DHCPS_EXPORT_HDR + KR_DHCPS_BE_SIZE * i);
        if (kr_get_le32(buf + KR_DHCPS_EXP_REMAINING) == 0) break;
        // A position that does not move on would list the same bindings forever.
        const uint32_t next = kr_get_le32(buf + KR_DHCPS_EXP_START_INDEX);
        // With position 0, a returned index of 3 continues from there; if the following call
        // returns 3 again, the listing stops.
        if (next <= position) break;
        position = next;
    }
    free(buf);
    return 0;
}

// Prints the eight global counters from one record. If the call fails nothing is printed, so zeros
// always come from the data path.
int kr_dhcps_show_dhcp_stats(const char *)
{
    uint8_t rec[DHCP_STATS_SIZE] = {};
    if (rix_dpa_call1(KR_OP_DHCPS_GET_DHCP_STATS, 0, KR_FLAGS_OUT, rec, sizeof rec, nullptr) != KR_DPA_STATUS_OK)
        return 0;
    for (uint32_t i = 0; i < sizeof kDhcpCounters / sizeof kDhcpCounters[0]; i++)
        kr_rcli_print(kDhcpCounters[i], (int)kr_get_le32(rec + 4 * i));
    return 0;
}

// The command carries no data, hence the null buffer and the no-buffer flag.
int kr_dhcps_clear_dhcp_stats(const char *)
{
    rix_dpa_call1(KR_OP_DHCPS_CLEAR_DHCP_STATS, 0, KR_FLAGS_NO_BUF, nullptr, 0, nullptr);
    return 0;
}

// Pages through the ARP inspection counters, starting at VLAN 1. The page header holds the number
// of rows wanted and the VLAN to start from, and the call rewrites both.
int kr_dhcps_show_dai_stats(const char *)
{
    uint8_t *page = static_cast<uint8_t *>(calloc(1, DAI_PAGE_SIZE));
    if (page == nullptr) return 0;
    kr_put_le32(page + DAI_PAGE_VLAN, 1);
    for (;;) {
        // Saved before the call overwrites it, since the end test compares the new VLAN against
        // this one.
        const uint32_t from = kr_get_le32(page + DAI_PAGE_VLAN);
        // Restored each round because the previous answer replaced it with the number of rows
        // delivered.
        kr_put_le32(page + DAI_PAGE_WANTED, DAI_ROWS_PER_CALL);
        uint32_t total = DAI_PAGE_SIZE;
        if (rix_dpa_call1(KR_OP_DHCPS_GET_DAI_STATS, 0, KR_FLAGS_IN_OUT_COUNTED, page, 0, &total) != KR_DPA_STATUS_OK)
            break;
        uint32_t n = kr_get_le32(page + DAI_PAGE_WANTED);
        if (n == 0) break;
        if (n > DAI_ROWS_PER_CALL) n = DAI_ROWS_PER_CALL;
        for (uint32_t i = 0; i < n; i++) print_dai_row(page + DAI_PAGE_HDR + DAI_ROW_SIZE * i);
        // A page with fewer than two rows is the last. A full page continues only if the VLAN word
        // moved forward: from 1 to 3 goes on, from 1 to 1 stops.
        if (n < DAI_ROWS_PER_CALL || kr_get_le32(page + DAI_PAGE_VLAN) <= from) break;
    }
    free(page);
    return 0;
}

int kr_dhcps_clear_dai_stats(const char *args)
{
    // The VLAN argument is mandatory; without it the command is refused and no counters are
    // cleared.
    if (args == nullptr) return rix_cmd_refuse();
    const uint16_t vlan = (uint16_t)strtoul(args, nullptr, 0);
    if (vlan >= VLAN_BITS) return rix_cmd_refuse();
    // The request is a length word followed by the whole VLAN bitmap, 4 + 512 = 516 bytes, even
    // though just one bit is set.
    uint8_t rec[4 + VLAN_BITS / 8] = {};
    kr_put_le32(rec, VLAN_BITS / 8);
    // The record is viewed as a bitset whose size word is the length just written, so the bit
    // lands in the bitmap behind it.
    bitset_set_bit(reinterpret_cast<bitset_t *>(rec), vlan);
    rix_dpa_call1(KR_OP_DHCPS_CLEAR_DAI_STATS, 0, KR_FLAGS_IN, rec, sizeof rec, nullptr);
    return 0;
}

int kr_dhcps_show_log_level(const char *)
{
    uint32_t level = 0;
    if (kr_dpa_get_u32(KR_OP_DHCPS_GET_SYSLOG_LEVEL, 0, &level))
        kr_rcli_print("DHCP snooping feature log level : %u\n", level);
    return 0;
}

int kr_dhcps_set_log_level(const char *args)
{
    if (args == nullptr) return rix_cmd_refuse();
    // The level is kept at full width for the range test and narrowed afterwards. A negative entry
    // such as -1 converts to a huge unsigned value and is rejected too.
    const unsigned long level = strtoul(args, nullptr, 0);
    // The limit is inclusive, so 0 to 6 are sent. An out-of-range level gets a hint and returns 0,
    // while a missing argument goes through rix_cmd_refuse.
    if (level > LOG_LEVEL_MAX) {
        kr_rcli_print("Provide a value between 0-6\n");
        return 0;
    }
    uint8_t rec[4];
    kr_put_le32(rec, (uint32_t)level);
    rix_dpa_call1(KR_OP_DHCPS_SET_SYSLOG_LEVEL, 0, KR_FLAGS_IN, rec, sizeof rec, nullptr);
    return 0;
}

int kr_dhcps_show_filter_mode(const char *)
{
    uint32_t mode = 0;
    // A failure has its own message because the initial 0 would otherwise read as "IP-MAC".
    if (!kr_dpa_get_u32(KR_OP_DHCPS_GET_FILTER_MODE, 0, &mode)) {
        kr_rcli_print("Error retrieving DHCPS Filter-Mode\n");
        return 0;
    }
    kr_rcli_print("Filter-Mode (for static entries) = %s\n", mode != 0 ? "IP" : "IP-MAC");
    return 0;
}
