// The ACL-log texts: one per flow, and the reports of the flow table's fill
// levels, sent through the syslog client to the configured servers.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "if_index.h"
#include "kr_bytes.h"
#include "kracllog_int.h"
#include "kracllogagent.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krlog.h"

namespace {

#define ACLLOG_ERR(...) KR_LOG(kr_debug_print_kracllog, KR_LVL_ERROR, __VA_ARGS__)
#define ACLLOG_DBG(...) KR_LOG(kr_debug_print_kracllog, KR_LVL_DEBUG, __VA_ARGS__)

// Percent for each fill level, indexed by the level that kr_acllog_calc_flow_level returns. Level
// 0 means below 75 percent, nothing to report. The values must ascend, because the search runs
// from the top down.
constexpr uint32_t kFlowfullLevel[4] = {0, 75, 90, 100};

// Last reported fill levels: permit, then deny.
uint8_t gflowfull_limits[2];

// The registry's keywords, numbers 0 to 140; the numbers it lists without a
// keyword carry their description.
const char *const protocols[141] = {
    "HOPOPT", "ICMP", "IGMP", "GGP", "IP", "ST", "TCP", "CBT", "EGP", "IGP",
    "BBN-RCC-MON", "NVP-II", "PUP", "ARGUS", "EMCON", "XNET", "CHAOS", "UDP", "MUX", "DCN-MEAS",
    "HMP", "PRM", "XNS-IDP", "TRUNK-1", "TRUNK-2", "LEAF-1", "LEAF-2", "RDP", "IRTP", "ISO-TP4",
    "NETBLT", "MFE-NSP", "MERIT-INP", "DCCP", "3PC", "IDPR", "XTP", "DDP", "IDPR-CMTP", "TP++",
    "IL", "IPv6", "SDRP", "IPv6-Route", "IPv6-Frag", "IDRP", "RSVP", "GRE", "DSR", "BNA",
    "ESP", "AH", "I-NLSP", "SWIPE", "NARP", "Min-IPv4", "TLSP", "SKIP", "IPv6-ICMP", "IPv6-NoNxt",
    "IPv6-Opts", "any host internal protocol", "CFTP", "any local network", "SAT-EXPAK", "KRYPTOLAN", "RVD",
    "IPPC", "any distributed file system", "SAT-MON",
    "VISA", "IPCV", "CPNX", "CPHB", "WSN", "PVP", "BR-SAT-MON", "SUN-ND", "WB-MON", "WB-EXPAK",
    "ISO-IP", "VMTP", "SECURE-VMTP", "VINES", "TTP", "NSFNET-IGP", "DGP", "TCF", "EIGRP", "OSPFIGP",
    "Sprite-RPC", "LARP", "MTP", "AX.25", "IPIP", "MICP", "SCC-SP", "ETHERIP", "ENCAP",
    "any private encryption scheme",
    "GMTP", "IFMP", "PNNI", "PIM", "ARIS", "SCPS", "QNX", "A/N", "IPComp", "SNP",
    "Compaq-Peer", "IPX-in-IP", "VRRP", "PGM", "any 0-hop protocol", "L2TP", "DDX", "IATP", "STP", "SRP",
    "UTI", "SMP", "SM", "PTP", "ISIS over IPv4", "FIRE", "CRTP", "CRUDP", "SSCOPMCE", "IPLT",
    "SPS", "PIPE", "SCTP", "FC", "RSVP-E2E-IGNORE", "Mobility Header", "UDPLite", "MPLS in IP", "manet", "HIP",
    "Shim6",
};

void ipv4_text(uint32_t a, char out[16]) { (void)kr_acllog_ipv4_to_a(a, out, 16); }

// The interface name of 'if_index', empty for 0.
void if_name(uint32_t if_index, char out[16])
{
    // Emptied first, so an index of 0 and a failed lookup both leave a valid empty string.
    out[0] = '\0';
    if (if_index == 0) return;
    char buf[IF_INDEX_NAME_ROOM] = {};
    if (snprintf_if_index_short(buf, sizeof buf, if_index) <= 0) return;
    // Cuts a longer name to 15 characters and the terminator.
    snprintf(out, 16, "%s", buf);
}

// Logs the text one line at a time, at most 100 characters of each; the text itself is not
// changed.
void trace_lines(const char *text)
{
    if ((kr_debug_print_kracllog & KR_LVL_DEBUG) == 0) return;
    const char *p = text;
    while (*p != '\0') {
        const char *nl = strchr(p, '\n');
        size_t n = nl != nullptr ? (size_t)(nl - p) : strlen(p);
        KR_LOG(kr_debug_print_kracllog, KR_LVL_DEBUG, "%s: %.*s\n", "prepare_flow_message", (int)(n > 100 ? 100 : n), p);
        p += n;
        // Steps over the newline. Without this the next round would find the same newline at
        // distance 0 and the loop would not end.
        if (*p == '\n') p++;
    }
}

// A threshold of the table-full notification: 100 from 100 percent, 90 from
// 91, 75 from 76, else none (0). A limit of 0 reports nothing.
uint32_t ntfy_threshold(uint32_t count, uint32_t limit)
{
    if (limit == 0) return 0;
    // The callers pass 16-bit counts, so the product is at most 6553500 and fits. The division
    // rounds down: 909 of 1000 gives 90, which is still below 91 and yields the threshold 75.
    uint32_t pct = count * 100 / limit;
    if (pct >= 100) return 100;
    if (pct >= 91) return 90;
    if (pct >= 76) return 75;
    return 0;
}

}  // namespace

// The table covers 0 to 140, so 6 gives "TCP", 17 gives "UDP", and 141 or more gives "unknown"
// without touching the table.
const char *kr_acllog_protocol_name(uint32_t number) { return number < 141 ? protocols[number] : "unknown"; }

// Picks one of three layouts by the record's type byte: 1 for IPv4, 0 for MAC addresses, 2 for
// IPv6. Returns -1 for a null argument, another type or a formatting error, else 0. A text too
// long for the buffer is cut and still counts as success.
int prepare_flow_message(const uint8_t *flow, char *text)
{
    if (flow == nullptr || text == nullptr) {
        ACLLOG_ERR("DPAACL_INVALID_ARG %s: invalid args\n", __func__);
        return -1;
    }
    char dov[KR_ACLLOG_DOV_IP_SIZE];
    kr_acllog_copy_dov_ip(dov);
    if (dov[0] == '\0') strcpy(dov, "unknown");
    const char *rix = kr_acllog_uuid();
    // The fields are stored little-endian and read by offset, so the record needs no alignment.
    uint64_t hits = kr_get_le64(flow + KR_ACLFLOW_DATA_PACKETS);
    uint32_t ltl = kr_get_le16(flow + KR_ACLFLOW_KEY_LTL);
    uint8_t type = flow[KR_ACLFLOW_KEY_TYPE];
    int n = -1;
    if (type == 1) {
        char src[16], dst[16], ifn[16];
        ipv4_text(kr_get_le32(flow + KR_ACLFLOW_KEY_SRCIP), src);
        ipv4_text(kr_get_le32(flow + KR_ACLFLOW_KEY_DSTIP), dst);
        // This layout prints the interface's name, looked up from the flow's data; the other two
        // print the number from the flow's key instead.
        if_name(kr_get_le32(flow + KR_ACLFLOW_DATA_IF_INDEX), ifn);
        uint32_t proto = kr_get_le16(flow + KR_ACLFLOW_KEY_PROTO);
        n = snprintf(text, KR_ACLLOG_TEXT_SIZE,
                     "DOV ID: %s, RIX ID: %s\nSource IP: %s, Destination IP: %s\nSource Port: %u, Destination Port: %u\n"
                     "Source Interface: %s, Protocol: \"%s\"(%u), Hit-count = %" PRIu64 "\n",
                     dov, rix, src, dst, (unsigned)kr_get_le16(flow + KR_ACLFLOW_KEY_SRCPORT),
                     (unsigned)kr_get_le16(flow + KR_ACLFLOW_KEY_DSTPORT), ifn, kr_acllog_protocol_name(proto), proto,
                     hits);
    } else if (type == 0) {
        // The record holds each MAC as the frame carried it: printed in that order.
        const uint8_t *s = flow + KR_ACLFLOW_KEY_SMAC, *d = flow + KR_ACLFLOW_KEY_DMAC;
        n = snprintf(text, KR_ACLLOG_TEXT_SIZE,
                     "DOV ID: %s, RIX ID: %s\nSource MAC: %X:%X:%X:%X:%X:%X\nDestination MAC: %X:%X:%X:%X:%X:%X\n"
                     "Source Interface: %u, EtherType: %u, Hit-count = %" PRIu64 "\n",
                     dov, rix, s[0], s[1], s[2], s[3], s[4], s[5], d[0], d[1], d[2], d[3], d[4], d[5], ltl,
                     (unsigned)kr_get_le16(flow + KR_ACLFLOW_KEY_ETHERTYPE), hits);
    } else if (type == 2) {
        // Eight groups of up to four hex digits, seven colons and the terminator make exactly 40
        // bytes. Both arrays must stay the same size, because the loop below uses the size of
        // 'src' for either one.
        char src[40], dst[40];
        for (int which = 0; which < 2; which++) {
            // The source address stands at the very start of the record's key, hence the offset 0.
            const uint8_t *a = flow + (which == 0 ? 0 : KR_ACLFLOW_KEY_V6_DST);
            char *o = which == 0 ? src : dst;
            int at = 0;
            for (int g = 0; g < 8; g++)
                at += snprintf(o + at, sizeof src - (size_t)at, g == 0 ? "%X%X" : ":%X%X", a[2 * g], a[2 * g + 1]);
        }
        uint32_t proto = kr_get_le16(flow + KR_ACLFLOW_KEY_V6_PROTO);
        n = snprintf(text, KR_ACLLOG_TEXT_SIZE,
                     "DOV ID: %s, RIX ID: %s\nSource IP: %s\nDestination IP: %s\nSource Port: %u, Destination Port: %u\n"
                     "Source Interface: %u, Protocol: \"%s\"(%u), Hit-count = %" PRIu64 "\n",
                     dov, rix, src, dst, (unsigned)kr_get_le16(flow + KR_ACLFLOW_KEY_V6_SRCPORT),
                     (unsigned)kr_get_le16(flow + KR_ACLFLOW_KEY_V6_DSTPORT), ltl, kr_acllog_protocol_name(proto), proto,
                     hits);
    } else {
        ACLLOG_ERR("DPAACL_INTERNAL_ERROR acllog: prepare flow - invalid flow type: %d\n", (int)type);
        return -1;
    }
    if (n < 0) return -1;
    trace_lines(text);
    return 0;
}

// Gives the highest level whose percentage is reached, as an index into kFlowfullLevel. Returns -1
// only for a null 'level'.
int kr_acllog_calc_flow_level(uint16_t count, uint16_t max, uint16_t *level)
{
    if (level == nullptr) return -1;
    *level = 0;
    // No limit, no fill level: a limit of 0 is accepted by the configuration.
    if (max == 0) return 0;
    // Rounds down: 899 of 1000 is 89 percent and level 1, 900 is level 2. The exact 90 counts
    // here, while ntfy_threshold asks for 91.
    uint32_t pct = (uint32_t)count * 100 / max;
    for (uint16_t i = 3; i > 0; i--)
        if (kFlowfullLevel[i] <= pct) {
            *level = i;
            break;
        }
    return 0;
}

// Nothing else lowers the remembered levels. After this call the next check reports again any
// level that is still reached.
void kr_acllog_reset_flowfull_limits(void) { gflowfull_limits[0] = gflowfull_limits[1] = 0; }

// Reports a fill level only when it rises above the last one reported for that kind of flow. With
// a limit of 1000, a count of 800 sends the 75 percent text, 850 sends nothing, 950 sends the 90
// percent text, and a fall back to 800 is silent.
int kr_acllog_chk_send_flowfull(const uint8_t *stats)
{
    if (stats == nullptr) return 0;
    // Starts with limits and addresses of 0, which stand for no report and no server; the status
    // of the read that follows is not looked at.
    kr_acllog_cur_config c;
    (void)kr_acllog_get_curr_config(&c);
    // Ties each count to its limit and, through 'last', to its slot in gflowfull_limits, so that
    // permit and deny are tracked apart.
    struct Kind {
        uint16_t count, max;
        uint8_t *last;
        const char *what, *debug, *msgid;
    } kinds[] = {
        {kr_get_le16(stats + KR_ACLFLOW_STATS_ALLOW), c.max_permit, &gflowfull_limits[0], "permit",
         "%s: Sending Permit flowfull message  flowstats %d percent %d \n", "ACLLOG-MAX-PERMIT-FLOW-REACHED"},
        {kr_get_le16(stats + KR_ACLFLOW_STATS_DENY), c.max_deny, &gflowfull_limits[1], "deny",
         "%s: Sending Deny flowfull message  flowstats %d percent %d \n", "ACLLOG-MAX-DENY-FLOW-REACHED"},
    };
    for (Kind &k : kinds) {
        uint16_t level = 0;
        (void)kr_acllog_calc_flow_level(k.count, k.max, &level);
        // Equal or lower levels end here. A jump from below 75 straight to 100 percent sends the
        // 100 percent text alone.
        if (level <= *k.last) continue;
        KR_LOG(kr_debug_print_kracllog, KR_LVL_DEBUG, k.debug, __func__, (int)k.count, (int)kFlowfullLevel[level]);
        // The longest result, for permit flows at 100 percent with a count of 65535, has 72
        // characters.
        char text[128];
        snprintf(text, sizeof text, "The number of ACL log %s-flows has reached %u percent limit (%u)", k.what,
                 (unsigned)kFlowfullLevel[level], (unsigned)k.count);
        uint8_t now[8] = {};
        const void *ts = nullptr;
        // The time is asked for only when there is something to send. If the call fails, 'ts'
        // stays null and the message goes out without a timestamp.
        if (kr_acllog_dpa(KR_OP_GET_DOV_TIME, KR_DPA_COPY_OUT, now, sizeof now) == 0) ts = now;
        uint64_t ms = kr_get_le64(now);
        // The result is not used: the level is recorded as reported even when a send failed, so
        // the same level is not tried again on the next check.
        kr_acllog_send_all(c, k.msgid, text, ts != nullptr ? &ms : nullptr, KR_ACLLOG_DBG_FLOWFULL);
        *k.last = (uint8_t)level;
    }
    return 0;
}

// Handles the notification by itself, without reading or changing gflowfull_limits, so each
// notification over a threshold is reported, even if the one before said the same. 'payload' must
// not be null and must reach past the deny count.
int kr_acllog_ntfy_flowfull(const uint8_t *payload)
{
    kr_acllog_cur_config c;
    (void)kr_acllog_get_curr_config(&c);
    uint32_t permit = kr_get_le16(payload + KR_ACLLOG_NTFY_PERMIT), deny = kr_get_le16(payload + KR_ACLLOG_NTFY_DENY);
    int rc = 0;
    struct Kind {
        uint32_t count, limit;
        const char *what, *debug, *msgid;
    } kinds[] = {
        {deny, c.max_deny, "deny", "%s: deny flow limit reached\n", "ACLLOG-MAX-DENY-FLOW-REACHED"},
        {permit, c.max_permit, "permit", "%s: permit flow limit reached\n", "ACLLOG-MAX-PERMIT-FLOW-REACHED"},
    };
    // Deny is reported before permit, and a failed send for one does not keep the other from being
    // tried.
    for (const Kind &k : kinds) {
        uint32_t th = ntfy_threshold(k.count, k.limit);
        if (th == 0) continue;
        KR_LOG(kr_debug_print_kracllog, KR_LVL_DEBUG, k.debug, __func__);
        char text[128];
        snprintf(text, sizeof text, "The number of ACL log %s-flows has reached %u%% limit (%u)", k.what, th, k.count);
        // No timestamp is passed, and -1 means successes are not counted; failures still reach the
        // server's failure counter.
        if (kr_acllog_send_all(c, k.msgid, text, nullptr, -1) != 0) rc = -1;
    }
    return rc;
}
