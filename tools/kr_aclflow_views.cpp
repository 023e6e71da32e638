// ACL-flow and ACL-log views of the inspection table: the flow counts, the
// flows themselves, the logging configuration and the debug counters of the
// flow table and of the agent's ACL-log helper, with the flush of the flows
// and the clear of the counters. From the supervisor they print everything
// at once, as far as the output buffer holds it.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "if_index.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

// Fetches flow, configuration and counter records from the data path and prints them after
// decoding fields at fixed byte offsets. Single records go through read_rec, which zeroes the
// buffer first and ignores the call's result, so nothing uninitialized is printed. The flow
// listing instead repeats a two-buffer call and carries a cookie from each reply into the next
// request until the reply's cookie is no longer valid. The flush and the clear send an operation
// without a buffer. Several commands end in remote_done, which changes the shared output state
// only for a remote request.
constexpr uint32_t KR_FLAGS_OUT = 0x01;
constexpr uint32_t KR_FLAGS_TWO_BUFFERS = 0x0B;
constexpr uint32_t KR_FLAGS_ARG_ONLY = 0x10;

// These values go into the detail request as they are; FILTER_BOTH applies when the command has no
// argument.
constexpr uint32_t FILTER_PERMIT = 0, FILTER_DENY = 1, FILTER_BOTH = 2;

// The logging configuration (667): the servers' records are 24 bytes apart,
// each an address record (u32 type, u32 IPv4 address) with a u16 level at +22.
constexpr uint32_t CFG_TIMEOUT = 6, CFG_FACILITY = 10, CFG_SEVERITY = 11, CFG_DOV_ADDR = 16;
// Both offsets are those of the first server: its record starts at 32, with the address at +4 and
// the level at +22. The second server's fields are therefore at 60 and 78, the third's at 84 and
// 102.
constexpr uint32_t CFG_SERVER_ADDR = 36, CFG_SERVER_LEVEL = 54, CFG_SERVER_STEP = 24, CFG_SERVERS = 3;

// The flow debug counters (668).
constexpr uint32_t DBG_TOTAL_ALLOW = 0, DBG_TOTAL_DENY = 8, DBG_NEW_NTFY = 40, DBG_NEW_REQ_IN = 48;
constexpr uint32_t DBG_NEW_REQ_OUT = 56, DBG_NEW_REPORTED = 64, DBG_PER_REQ_IN = 72, DBG_PER_REQ_OUT = 80;
constexpr uint32_t DBG_PER_REQ_START = 88, DBG_COOKIE_HIT = 96, DBG_COOKIE_MISS = 104, DBG_PER_REPORTED = 112;
constexpr uint32_t DBG_CURR_NEW = 120, DBG_CREATE_CMPS = 136, DBG_CREATE_MATCH = 144, DBG_TIMED = 152;
// The two CYCLES fields are totals that the view divides by DBG_TIMED; the two MAX fields are
// printed as they are.
constexpr uint32_t DBG_LOOKUP_CYCLES = 160, DBG_LOOKUP_MAX = 168, DBG_PROCESS_CYCLES = 176, DBG_PROCESS_MAX = 184;

// The helper's counters (685); per server 1 to 3, 8 bytes apart.
constexpr uint32_t HLP_NEW = 0, HLP_UPDATES = 8, HLP_NOTIFY = 16, HLP_NOTIFY_DONE = 24;
// Each offset is that of server 1, and a group takes 24 bytes: the new-flow counters are at 32, 40
// and 48, and the next group starts at 56.
constexpr uint32_t HLP_SRV_NEW = 32, HLP_SRV_FULL = 56, HLP_SRV_PERIODIC = 80, HLP_SRV_FAIL = 104;

// Sizes of the records, as the debug line reports them.
constexpr int SIZE_COOKIE = (int)KR_ACLFLOW_COOKIE_SIZE;

// The result of the call is dropped, so the zeroing matters: if the call fails without writing,
// the view shows zeros instead of leftover stack contents.
void read_rec(uint32_t op, uint8_t *rec, uint32_t size)
{
    memset(rec, 0, size);
    (void)rix_dpa_call1(op, 0, KR_FLAGS_OUT, rec, size, nullptr);
}

// Gives the signed type that the %lld formats expect; a counter of 2^63 or more would print as
// negative.
long long s64(const uint8_t *rec, uint32_t at) { return (long long)kr_get_le64(rec + at); }

// Dotted, first octet in the word's most significant byte.
void dotted(char *buf, size_t size, uint32_t host_order) { snprintf_ip_address(buf, size, htonl(host_order)); }

// Any value other than 0 reads as deny.
const char *action_text(const uint8_t *flow) { return flow[KR_ACLFLOW_KEY_ACTION] == 0 ? "permit" : "deny"; }
const char *dir_text(const uint8_t *flow) { return flow[KR_ACLFLOW_KEY_DIR] == 0 ? "Ingress" : "Egress"; }

// Prints one flow in one of two line layouts. Type 0 shows an EtherType and MAC addresses; the
// other types show addresses, ports and protocol in the columns of the listing's heading. Type 2
// is decoded as IPv6 and whatever remains as IPv4, so a new type needs its own branch before the
// final else.
void print_flow(const uint8_t *flow)
{
    char name[16] = "";
    const uint32_t ifidx = kr_get_le32(flow + KR_ACLFLOW_DATA_IF_INDEX);
    // An interface index of 0 leaves the name empty, and the padded format still keeps the column.
    if (ifidx != 0) snprintf_if_index_short(name, sizeof name, ifidx);
    const unsigned long long packets = (unsigned long long)kr_get_le64(flow + KR_ACLFLOW_DATA_PACKETS);
    const uint8_t type = flow[KR_ACLFLOW_KEY_TYPE];
    if (type == 0) {
        // A MAC address is printed as its first four bytes and then its last two, both read in
        // big-endian order so the digits keep their order: 02:00:00:00:03:01 comes out as
        // 020000000301.
        kr_rcli_print("%-8s proto %5d srcmac %08x%04x dstmac %08x%04x%s %s pktstats %llu\n", name,
                      (int)kr_get_le16(flow + KR_ACLFLOW_KEY_ETHERTYPE), kr_get_be32(flow + KR_ACLFLOW_KEY_SMAC),
                      (unsigned)kr_get_be16(flow + KR_ACLFLOW_KEY_SMAC + 4), kr_get_be32(flow + KR_ACLFLOW_KEY_DMAC),
                      (unsigned)kr_get_be16(flow + KR_ACLFLOW_KEY_DMAC + 4), dir_text(flow), action_text(flow), packets);
        return;
    }
    // The longest IPv6 text needs 46 bytes with its terminating zero, so 48 is enough for either
    // family.
    char src[48], dst[48];
    // Start with the IPv4 offsets; the IPv6 branch replaces all three, so the print below serves
    // both layouts.
    uint32_t sport_at = KR_ACLFLOW_KEY_SRCPORT, dport_at = KR_ACLFLOW_KEY_DSTPORT, proto_at = KR_ACLFLOW_KEY_PROTO;
    if (type == 2) {
        // An IPv6 key holds whole addresses where an IPv4 key holds its ports.
        inet_ntop(AF_INET6, flow, src, sizeof src);
        // The IPv6 addresses are used in place, since inet_ntop wants the 16 bytes in network
        // order; the source address is at the very start of the key.
        inet_ntop(AF_INET6, flow + KR_ACLFLOW_KEY_V6_DST, dst, sizeof dst);
        sport_at = KR_ACLFLOW_KEY_V6_SRCPORT;
        dport_at = KR_ACLFLOW_KEY_V6_DSTPORT;
        proto_at = KR_ACLFLOW_KEY_V6_PROTO;
    } else {
        // The IPv4 address is stored as a little-endian word: bytes 01 00 00 0A read as
        // 0x0A000001, which dotted turns into 10.0.0.1.
        dotted(src, sizeof src, kr_get_le32(flow + KR_ACLFLOW_KEY_SRCIP));
        dotted(dst, sizeof dst, kr_get_le32(flow + KR_ACLFLOW_KEY_DSTIP));
    }
    kr_rcli_print("%-8s %-15s %-15s %7d %7d %5d %-8s  %-8s %llu\n", name, src, dst, (int)kr_get_le16(flow + sport_at),
                  (int)kr_get_le16(flow + dport_at), (int)kr_get_le16(flow + proto_at), dir_text(flow),
                  action_text(flow), packets);
}

// Marks the output as complete for a remote request by clearing the flag for more output. For a
// local request the flag keeps its value.
void remote_done()
{
    if (rix_rcli_fromdpa != 0) rix_rcli_more_output = 0;
}

}  // namespace

int kr_show_aclflow_stats(const char *)
{
    uint8_t rec[KR_ACLFLOW_STATS_SIZE];
    read_rec(KR_OP_GET_ACLFLOW_STATS, rec, sizeof rec);
    // The permit and deny counts are 16-bit fields, the count of new flows is a 32-bit one, so
    // each needs its own reader.
    kr_rcli_print("Current Flow stats: \n    Permit Flows:       %5d \n    Deny Flows:         %5d \n"
                  "    Current New Flows:  %5d \n",
                  (int)kr_get_le16(rec + KR_ACLFLOW_STATS_ALLOW), (int)kr_get_le16(rec + KR_ACLFLOW_STATS_DENY),
                  (int)kr_get_le32(rec + KR_ACLFLOW_STATS_NEW));
    // The sizes are this program's own constants, not values from the reply, so the line shows
    // which record layout the tool was built with.
    KR_LOG_SHOW(kr_debug_print_krdump, KR_LOG_MOD_DUMP, KR_LVL_DEBUG,
                "%s: size of kr_aclflow_data_t %d kr_aclflow_cookie_t %d kr_aclflow_updmsg_t %d kr_aclflow_stats_t %d "
                "kr_aclflow_resp_new_t %d \n",
                __func__, (int)KR_ACLFLOW_DATA_SIZE, SIZE_COOKIE, (int)KR_ACLFLOW_UPDMSG_SIZE,
                (int)KR_ACLFLOW_STATS_SIZE, (int)KR_ACLFLOW_RESP_NEW_SIZE);
    remote_done();
    return 0;
}

// Lists the flows in rounds, at most KR_ACLFLOW_REPLY_MAX at a time. An unknown filter word
// returns -1 before the heading or any call, and no argument selects both kinds.
int kr_show_aclflow_detail(const char *args)
{
    uint32_t filter = FILTER_BOTH;
    if (args != nullptr && *args != '\0') {
        // Only the first letters are compared, so "permit" followed by other text is accepted,
        // while a shortened "perm" is refused.
        if (strncmp(args, "permit", 6) == 0)
            filter = FILTER_PERMIT;
        else if (strncmp(args, "deny", 4) == 0)
            filter = FILTER_DENY;
        else
            return -1;
    }
    kr_rcli_print("%-8s %-15s %-15s %-7s %-7s %-5s %-8s %-8s %-5s\n", "If", "SrcIP", "DstIP", "SrcPort", "DstPort",
                  "Proto", "Direction", "Action", "Stats");
    // The zeroed request also holds the first cookie, so the first round starts with an all-zero
    // one.
    uint8_t req[KR_ACLFLOW_DETAIL_REQ_SIZE] = {};
    kr_put_le32(req + KR_ACLFLOW_DETAIL_FILTER, filter);
    kr_put_le32(req + KR_ACLFLOW_DETAIL_COUNT, KR_ACLFLOW_REPLY_MAX);
    std::vector<uint8_t> reply(KR_ACLFLOW_UPDMSG_SIZE);
    // Points into the reply's own storage, so the vector must not be resized while the loop runs.
    const uint8_t *cookie = reply.data() + KR_ACLFLOW_UPD_COOKIE;
    do {
        // Zeroing in each round also ends the loop on failure: the call's result is ignored, and
        // if it wrote nothing, the count and the cookie's valid field are both 0. Without it the
        // previous round's flows would be printed again and its cookie would keep the loop going.
        memset(reply.data(), 0, reply.size());
        // Both lengths are set again in each round because the call receives pointers to them and
        // may change them.
        uint32_t n1 = sizeof req, n2 = (uint32_t)reply.size();
        (void)rix_dpa_call2(KR_OP_GET_ACLFLOWS_DETAIL, 0, KR_FLAGS_TWO_BUFFERS, req, sizeof req, &n1, reply.data(),
                            (uint32_t)reply.size(), &n2);
        // The data path's count is trusted no further than the reply holds.
        uint32_t n = kr_get_le32(reply.data() + KR_ACLFLOW_UPD_COUNT);
        if (n > KR_ACLFLOW_REPLY_MAX) n = KR_ACLFLOW_REPLY_MAX;
        KR_LOG_SHOW(kr_debug_print_krdump, KR_LOG_MOD_DUMP, KR_LVL_DEBUG, "Received flow-info for %d flows: cookie: %d\n",
                    (int)n, (int)kr_get_le32(cookie + KR_ACLFLOW_COOKIE_VALID));
        for (uint32_t i = 0; i < n; i++) print_flow(reply.data() + KR_ACLFLOW_UPD_FLOWS + i * KR_ACLFLOW_DATA_SIZE);
        // Hands the position back to the data path and has to come before the next round clears
        // the reply. With the valid field set in two replies and 0 in the third, the loop makes
        // three calls.
        memcpy(req + KR_ACLFLOW_DETAIL_COOKIE, cookie, KR_ACLFLOW_COOKIE_SIZE);
    } while (kr_get_le32(cookie + KR_ACLFLOW_COOKIE_VALID) != 0);
    remote_done();
    return 0;
}

// Prints nothing, and returns 0 whether or not the data path carried out the flush.
int kr_flush_aclflows(const char *)
{
    (void)rix_dpa_call1(KR_OP_FLUSH_ACLFLOWS, 0, KR_FLAGS_ARG_ONLY, nullptr, 0, nullptr);
    remote_done();
    return 0;
}

int kr_show_acllog_config(const char *)
{
    uint8_t rec[KR_ACLLOG_CONFIG_SIZE];
    read_rec(KR_OP_GET_ACLLOG_CONFIG, rec, sizeof rec);
    char srv[CFG_SERVERS][16], dov[16];
    int level[CFG_SERVERS];
    for (uint32_t i = 0; i < CFG_SERVERS; i++) {
        dotted(srv[i], sizeof srv[i], kr_get_le32(rec + CFG_SERVER_ADDR + i * CFG_SERVER_STEP));
        level[i] = (int)kr_get_le16(rec + CFG_SERVER_LEVEL + i * CFG_SERVER_STEP);
    }
    dotted(dov, sizeof dov, kr_get_le32(rec + CFG_DOV_ADDR));
    // The record stores a disable flag, so the test is inverted: nonzero prints "disabled".
    kr_rcli_print("ACL-Log Config: \n    Status:             %s \n    Reporting Interval: %d \n"
                  "    Max Permit Flows:   %d \n    Max Deny   Flows:   %d \n    Syslog Facility :   %d \n"
                  "    Syslog Severity:    %d \n    Syslog Srvr 1:      %s -- Level %d \n"
                  "    Syslog Srvr 2:      %s -- Level %d\n    Syslog Srvr 3:      %s -- Level %d\n"
                  "    DOV:                %s \n",
                  rec[KR_ACLLOG_CFG_DISABLE] != 0 ? "disabled" : "enabled", (int)kr_get_le32(rec + CFG_TIMEOUT),
                  (int)kr_get_le16(rec + KR_ACLLOG_CFG_MAX_ALLOW), (int)kr_get_le16(rec + KR_ACLLOG_CFG_MAX_DENY),
                  (int)rec[CFG_FACILITY], (int)rec[CFG_SEVERITY], srv[0], level[0], srv[1], level[1], srv[2],
                  level[2], dov);
    remote_done();
    return 0;
}

// Combines two records fetched by separate calls, one for the flow table and one for the helper.
// The two sets of counters are thus not from the same instant, and small differences between them
// are to be expected while flows arrive.
int kr_show_aclflow_dbgstats(const char *)
{
    uint8_t f[KR_ACLFLOW_DBGSTATS_SIZE], h[KR_ACLLOG_DBGSTATS_SIZE];
    read_rec(KR_OP_GET_ACLFLOW_DBGSTATS, f, sizeof f);
    read_rec(KR_OP_GET_ACLLOG_DBGSTATS, h, sizeof h);
    const uint64_t timed = kr_get_le64(f + DBG_TIMED);
    // The check avoids a division by zero before anything has been timed, or when the record
    // stayed zeroed. The division drops the remainder: 1000 cycles over 3 timed flows show as 333.
    const uint64_t lookup_avg = timed != 0 ? kr_get_le64(f + DBG_LOOKUP_CYCLES) / timed : 0;
    const uint64_t process_avg = timed != 0 ? kr_get_le64(f + DBG_PROCESS_CYCLES) / timed : 0;
    // The arguments follow the labels, not the record's order: CurrNewFlow comes third although
    // its field is at 120. A label added or moved needs the same change in the argument list,
    // because the formats are all alike and a swap would go unnoticed.
    kr_rcli_print("ACLFlow Dbg stats: \n    TotalAllowFlows     :  %lld \n    TotalDenyFlows      :  %lld \n"
                  "    CurrNewFlow         :  %lld \n    NewFlowReqIn        :  %lld \n    NewFlowReqOut       :  %lld \n"
                  "    NewFlowNtfy         :  %lld \n    NewFlowsReported    :  %lld \n    PerFlowReqIn        :  %lld \n"
                  "    PerFlowReqOut       :  %lld \n    PerFlowReqStart     :  %lld \n    PerFlowCookiehit    :  %lld \n"
                  "    PerFlowCookiemiss   :  %lld \n    PerFlowReported     :  %lld \n    FlowCreateCmps      :  %lld \n"
                  "    FlowCreateCmpMatch  :  %lld \n    FlowLookupAvgCycles :  %lld \n    FlowLookupMaxCycles :  %lld \n"
                  "    FlowProcessAvgCycles:  %lld \n    FlowProcessMaxCycles:  %lld \n",
                  s64(f, DBG_TOTAL_ALLOW), s64(f, DBG_TOTAL_DENY), s64(f, DBG_CURR_NEW), s64(f, DBG_NEW_REQ_IN),
                  s64(f, DBG_NEW_REQ_OUT), s64(f, DBG_NEW_NTFY), s64(f, DBG_NEW_REPORTED), s64(f, DBG_PER_REQ_IN),
                  s64(f, DBG_PER_REQ_OUT), s64(f, DBG_PER_REQ_START), s64(f, DBG_COOKIE_HIT), s64(f, DBG_COOKIE_MISS),
                  s64(f, DBG_PER_REPORTED), s64(f, DBG_CREATE_CMPS), s64(f, DBG_CREATE_MATCH), (long long)lookup_avg,
                  s64(f, DBG_LOOKUP_MAX), (long long)process_avg, s64(f, DBG_PROCESS_MAX));
    int bucket[KR_ACLFLOW_DBG_HIST_SLOTS];
    // The slots are 16-bit counts stored two bytes apart.
    for (uint32_t i = 0; i < KR_ACLFLOW_DBG_HIST_SLOTS; i++) bucket[i] = (int)kr_get_le16(f + KR_ACLFLOW_DBG_HIST + 2 * i);
    // The last row adds slots 5 to 7, so counts of 3, 1 and 0 there show as 4. These fixed indexes
    // need KR_ACLFLOW_DBG_HIST_SLOTS to be at least 8.
    kr_rcli_print("ACLFlow HashTable Load \n  0-Entry %d \n  1-Entry %d \n  2-Entry %d \n  3-Entry %d \n  4-Entry %d \n"
                  "  Above4  %d \n",
                  bucket[0], bucket[1], bucket[2], bucket[3], bucket[4], bucket[5] + bucket[6] + bucket[7]);
    kr_rcli_print("\nACLLog Helper Stats: \n    NewFlows             :  %lld\n    FlowUpdates          :  %lld\n"
                  "    NotifyMsgs           :  %lld\n    NotifyMsgsProcessed  :  %lld\n",
                  s64(h, HLP_NEW), s64(h, HLP_UPDATES), s64(h, HLP_NOTIFY), s64(h, HLP_NOTIFY_DONE));
    // Each row prints servers 1 to 3 from left to right, at +0, +8 and +16. The periodic updates
    // are printed before the flow-full counters, the reverse of their order in the record.
    kr_rcli_print("Syslog msg stats (per Server): \n    NewFlows         :  %8lld   %8lld   %8lld\n"
                  "    PeriodicUpdates  :  %8lld   %8lld   %8lld\n    FlowFull         :  %8lld   %8lld   %8lld\n"
                  "    Failures         :  %8lld   %8lld   %8lld\n",
                  s64(h, HLP_SRV_NEW), s64(h, HLP_SRV_NEW + 8), s64(h, HLP_SRV_NEW + 16), s64(h, HLP_SRV_PERIODIC),
                  s64(h, HLP_SRV_PERIODIC + 8), s64(h, HLP_SRV_PERIODIC + 16), s64(h, HLP_SRV_FULL),
                  s64(h, HLP_SRV_FULL + 8), s64(h, HLP_SRV_FULL + 16), s64(h, HLP_SRV_FAIL), s64(h, HLP_SRV_FAIL + 8),
                  s64(h, HLP_SRV_FAIL + 16));
    return 0;
}

// Clears both sets of counters that kr_show_aclflow_dbgstats prints. The second call is made
// whatever the first one returned, so one set can be cleared without the other.
int kr_clear_aclflow_dbgstats(const char *)
{
    (void)rix_dpa_call1(KR_OP_CLEAR_ACLFLOW_DBGSTATS, 0, KR_FLAGS_ARG_ONLY, nullptr, 0, nullptr);
    (void)rix_dpa_call1(KR_OP_CLEAR_ACLLOG_DBGSTATS, 0, KR_FLAGS_ARG_ONLY, nullptr, 0, nullptr);
    return 0;
}
