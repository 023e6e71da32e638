// The agent debug commands: the handlers of the agent debug table, run from
// the debug FIFO and, for the rows that allow it, by the supervisor. They act
// on the agent's own state and print through the output rule; a few write
// straight to standard output, the agent's log.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "aipc.h"
#include "kr_bytes.h"
#include "kr_lacp_db.h"
#include "krcardchange.h"
#include "krccheck.h"
#include "krdebug.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krecp_api.h"
#include "krlog.h"
#include "krpdlagent.h"
#include "krpfmagent.h"
#include "krstrings.h"
#include "krtableagent.h"
#include "krvxlanagent.h"
#include "pekdpa_debug_neighbours.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

#define DEBUG_LOG(...) KR_LOG(kr_debug_print_dpa_debug, KR_LVL_LOG, __VA_ARGS__)
#define DEBUG_WARN(...) KR_LOG(kr_debug_print_dpa_debug, KR_LVL_WARNING, __VA_ARGS__)
#define DEBUG_TRACE(...) KR_LOG(kr_debug_print_dpa_debug, KR_LVL_DEBUG, __VA_ARGS__)

uint32_t kr_debug_log_to_dp = 0;

namespace {

constexpr uint32_t VLTL_FIRST = 49, VLTL_LAST = 560;

// The words of an argument, split at blanks and line ends in a zeroed
// 240-byte work area (at most 239 characters count).
struct words {
    char area[240] = {};
    const char *w[16] = {};
    int n = 0;
    explicit words(const char *text)
    {
        if (text == nullptr) return;
        strncpy(area, text, sizeof area - 1);
        for (char *p = area; *p != '\0' && n < 16;) {
            while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') *p++ = '\0';
            if (*p == '\0') break;
            w[n++] = p;
            while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') p++;
        }
    }
};

uint32_t number(const char *text) { return (uint32_t)strtoul(text, nullptr, 0); }
uint32_t decimal(const char *text) { return (uint32_t)strtoul(text, nullptr, 10); }

int attach_op(const char *args, const char *what, int (*op)(if_index_t))
{
    if (args == nullptr) {
        DEBUG_LOG("DPADEBUG_NULL_ARG %s: interface not specified\n", what);
        return 0;
    }
    if_index_t idx = 0;
    if (!ifname_to_ifindex(args, &idx)) {
        DEBUG_LOG("DPADEBUG_INVALID_ARG %s: bad interface specified\n", what);
        return 0;
    }
    return op(idx);
}

int set_flag_word(const char *args, uint32_t *flag)
{
    // Only the word enable with nothing after it turns the switch on.
    *flag = args != nullptr && strcmp(args, "enable") == 0 ? 1 : 0;
    return 0;
}

const char *yes_no(uint32_t v) { return v != 0 ? "Yes" : "No"; }
const char *true_false(uint32_t v) { return v != 0 ? "TRUE" : "FALSE"; }

const char *reconnect_reason(uint32_t code)
{
    switch (code) {
    case 0: return "Hitless";
    case 1: return "Non-Hitless, HR Disabled";
    case 2: return "Non-Hitless, MODINS_END Not seen";
    case 3: return "Non-Hitless, DOV Reloaded";
    case 4: return "Non-Hitless, Forced";
    case 6: return "Non-Hitless, GCV Mismatch";
    case 7: return "Non-Hitless, Asynchronous Config";
    case 8: return "Non-Hitless, Feature Config Failed";
    case 9: return "Non-Hitless, QoS Feature Config on lacp channel";
    case 10: return "Non-Hitless, VSD Config";
    case 11: return "Non-Hitless, Port Detach Failed";
    default: return "Unknown";
    }
}

uint64_t words64(const uint32_t *w) { return (uint64_t)w[0] | (uint64_t)w[1] << 32; }

void dotted(char *buf, size_t size, uint32_t a)
{
    snprintf(buf, size, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

}  // namespace

bool ifname_to_ifindex(const char *name, if_index_t *index)
{
    if (name == nullptr || index == nullptr) return false;
    while (*name == ' ' || *name == '\t' || *name == '\n' || *name == '\r') name++;
    int type = -1;
    size_t tlen = 0;
    for (int k = 0; k < IF_NAME_TYPE_COUNT; k++) {
        const char *t = interface_type_names[k];
        if (t == nullptr) continue;
        size_t l = strlen(t);
        if (strncasecmp(name, t, l) != 0) continue;
        unsigned char after = (unsigned char)name[l];
        if (!isspace(after) && !isdigit(after)) continue;
        // The longest type wins; a later one wins a tie.
        if (l >= tlen) {
            type = k;
            tlen = l;
        }
    }
    if (type >= 0) {
        int32_t numbers[2] = {};
        int count = 0;
        bool usable = true;
        for (const char *p = name + tlen; *p != '\0';) {
            if (!isdigit((unsigned char)*p)) {
                p++;
                continue;
            }
            if (count == 2) {
                usable = false;
                break;
            }
            int64_t v = 0;
            for (; isdigit((unsigned char)*p); p++)
                if (v <= INT32_MAX) v = v * 10 + (*p - '0');
            numbers[count++] = v > INT32_MAX ? INT32_MAX : (int32_t)v;
        }
        if_index_t idx = 0;
        if (usable && vsh_interface_coordinates_to_ifindex(type, numbers, count, &idx) != 0) {
            *index = idx;
            return true;
        }
    }
    // An uplink of the host: vmnicN or ethN.
    const char *digits = nullptr;
    if (strncmp(name, "vmnic", 5) == 0 && isdigit((unsigned char)name[5])) digits = name + 5;
    else if (strncmp(name, "eth", 3) == 0 && isdigit((unsigned char)name[3])) digits = name + 3;
    if (digits == nullptr) return false;
    uint8_t card[4] = {};
    if (kr_agent_dpa_call(KR_OP_GET_CARD_NUMBER, 0, 1, card, sizeof card, nullptr) != 0) return false;
    if_index_t idx = 0;
    if (if_index_rix_eth_init(&idx, kr_get_le32(card), number(digits), 0) != 0) return false;
    *index = idx;
    return true;
}

int pekdpa_cmd_attach_mask(const char *args) { return attach_op(args, "attach mask", kr_port_debug_attach_mask); }
int pekdpa_cmd_attach_unmask(const char *args)
{
    return attach_op(args, "attach unmask", kr_port_debug_attach_unmask);
}

int pekdpa_cmd_debug(const char *args)
{
    if (args != nullptr) krdebug_cmd_set_print(krdebug_control_pekdpa, args);
    return 0;
}

int pekdpa_cmd_dump_debug(const char *)
{
    krdebug_cmd_print_settings(krdebug_control_pekdpa);
    return 0;
}

int pekdpa_cmd_dump_attach(const char *args)
{
    if_index_t idx = 0;
    if (args != nullptr && !ifname_to_ifindex(args, &idx)) {
        printf("dump attach: bad interface specified\n");
        return -1;
    }
    return kr_port_debug_attach_dump(idx);
}

int pekdpa_cmd_dump_aipc_info(const char *)
{
    aipc_dump_debug();
    aipc_dump_mcast_info();
    return 0;
}

int pekdpa_cmd_show_hr(const char *)
{
    uint32_t r[KR_HR_DUMP_WORDS] = {};
    kr_hr_debug_dump(r);
    kr_rcli_print("HR Status                               : %s\n", r[0] != 0 || r[1] != 0 ? "Enabled" : "Disabled");
    kr_rcli_print("Current GCV on this Module              : %lld\n", (long long)words64(&r[2]));
    kr_rcli_print("DOV GCV received on Module Insertion    : %lld\n", (long long)words64(&r[4]));
    kr_rcli_print("DOV Reload received on Module Insertion : %d\n", (int)r[12]);
    kr_rcli_print("Last Module Reconnect                   : %s\n", reconnect_reason(r[6]));
    kr_rcli_print("Async configuration present             : %s\n", true_false(r[7]));
    kr_rcli_print("Ignore GCV update                       : %s\n", true_false(r[8]));
    kr_rcli_print("Number of GCVs updates received         : %d\n", (int)r[9]);
    kr_rcli_print("Time since Last Config change           : %lld secs\n", (long long)words64(&r[10]));
    return 0;
}

int kr_nf_show_monitor_command(const char *args)
{
    words w(args);
    if (w.n < 2 || strlen(w.w[0]) > 63) return -1;
    uint8_t kind;
    if (strcasecmp(w.w[1], "stats") == 0) kind = 1;
    else if (strcasecmp(w.w[1], "cache") == 0) kind = 2;
    else return -1;
    uint8_t req[KR_NF_SHOW_REQ_SIZE] = {};
    req[KR_NF_SHOW_KIND] = kind;
    memcpy(req + KR_NF_SHOW_NAME, w.w[0], strlen(w.w[0]));
    char text[1000];
    for (uint32_t table = 0; table < 4; table++) {
        printf("Cache dump from config table id %d\n", (int)table);
        for (;;) {
            memset(text, 0, sizeof text);
            kr_nf_show_monitor_display(req, text, sizeof text, table);
            text[sizeof text - 1] = '\0';
            printf("%s \n", text);
            if (kind != 2) break;
            uint32_t more = kr_get_le32(req + KR_NF_SHOW_MORE);
            printf("more data is %u\n", more);
            if (more == 0) break;
        }
    }
    return 0;
}

int kr_nf_show_monitor_all_command(const char *args)
{
    if (args == nullptr) return -1;
    for (uint32_t table = 0; table < 4; table++) {
        printf("Monitors in Config table id %d\n", (int)table);
        kr_nf_show_monitor_all(table);
    }
    return 0;
}

int pekdpa_cmd_disable_hr(const char *) { return kr_hr_disable(); }
int pekdpa_cmd_enable_hr(const char *) { return kr_hr_enable(); }
int pekdpa_cmd_logfile(const char *args) { return set_flag_word(args, &kr_debug_log_file); }
int pekdpa_cmd_log2dp(const char *args) { return set_flag_word(args, &kr_debug_log_to_dp); }

int kr_aclagent_dump_gid_cmd(const char *) { return kr_aclagent_dump_gid(); }
int kr_aclagent_clear_table_acls_cmd(const char *args)
{
    if (args == nullptr) return -1;
    return kr_aclagent_clear_acls(number(args));
}
int kr_qosagent_dump_pnode_id_cmd(const char *) { return kr_qosagent_dump_pnode_id(); }
int kr_qosagent_dump_pid_cmd(const char *) { return kr_qosagent_dump_pid(); }
int kr_tableagnet_dump_tables_cmd(const char *)
{
    kr_tableagent_dump_tables();
    return 0;
}
int kr_ipdbagent_send_dov_query_resp_cmd(const char *) { return kr_ipdbagent_send_dov_query_resp(); }

int pekdpa_cmd_show_dov_info(const char *) { return kr_dov_info_display_all(); }

int pekdpa_cmd_show_dov_cache(const char *args)
{
    if (args == nullptr) {
        kr_rcli_print("Invalid Argument specified\n");
        return -1;
    }
    words w(args);
    char first[20] = {};
    if (w.n > 0) strncpy(first, w.w[0], sizeof first - 1);
    uint8_t mac[6] = {};
    if (kr_parse_mac_address(mac, first) != 0) {
        kr_rcli_print("Failed to parse MAC Address from %s\n", args);
        return -1;
    }
    uint32_t cookie = w.n > 2 ? number(w.w[2]) : 0;
    return kr_dov_cache_display(mac, cookie);
}

int pekdpa_cmd_enable_cache(const char *) { return kr_dov_cache_control(1); }
int pekdpa_cmd_disable_cache(const char *) { return kr_dov_cache_control(0); }
int pekdpa_cmd_enable_cache_debug(const char *)
{
    kr_debug_log_file = 1;
    return kr_cache_detail_debug_control(1);
}
int pekdpa_cmd_disable_cache_debug(const char *)
{
    kr_debug_log_file = 0;
    return kr_cache_detail_debug_control(0);
}

int pekdpa_cmd_write_logfile(const char *)
{
    kr_rcli_print("Warning: Command \"corvald writelogs\" deprecated, please use \"hasbel show all\"\n");
    return 0;
}

int pekdpa_cmd_delete_dov_info(const char *)
{
    kr_dov_info_delete_test();
    return 0;
}
int pekdpa_cmd_upgrade_start(const char *)
{
    kr_upgrade_start();
    return 0;
}
int pekdpa_cmd_upgrade_complete(const char *)
{
    kr_upgrade_complete();
    return 0;
}

int pekdpa_cmd_upgrade_dov_mac(const char *args)
{
    if (args == nullptr) {
        DEBUG_LOG("DPADEBUG_NULL_ARG NULL Argument for MAC\n");
        return -1;
    }
    // A text that is no MAC would program whatever the buffer held as the
    // supervisor to follow during the upgrade.
    uint8_t mac[6] = {};
    if (kr_parse_mac_address(mac, args) != 0) {
        kr_rcli_print("Failed to parse MAC Address from %s\n", args);
        return -1;
    }
    kr_upgrade_dov_mac(mac);
    return 0;
}

int pekdpa_cmd_set_lisp_mapcache_timer(const char *args)
{
    uint32_t seconds = 600;
    if (args == nullptr) {
        DEBUG_WARN("DPADEBUG_INTERNAL_WARN setting LISP mapcache timer to default value of 600\n");
    } else {
        seconds = decimal(args);
        if (seconds < 30) {
            DEBUG_LOG("DPADEBUG_INVALID_ARG Minimum allowed timer value is 30 seconds.\n");
            return -1;
        }
    }
    return kr_restart_lisp_timer(seconds);
}

int kr_show_pfm_stats(const char *)
{
    kr_pfmagent_dump_stats();
    return 0;
}

int pekdpa_cmd_enable_lacp(const char *args)
{
    if (args == nullptr) return -1;
    words w(args);
    // The operator counts channels from 1, as the LACP views show them; the
    // entry holds them from 0, 4096 meaning none.
    uint32_t ltl = 0, priority = 0, mode = 0;
    unsigned long channel = 0;
    const char *channel_word = "";
    for (int i = 0; i < w.n; i++) {
        const char *k = w.w[i];
        bool keyword = strcmp(k, "ltl") == 0 || strcmp(k, "channel") == 0 || strcmp(k, "priority") == 0 ||
                       strcmp(k, "mode") == 0;
        if (!keyword) continue;
        if (i + 1 >= w.n) break;
        const char *v = w.w[++i];
        if (strcmp(k, "ltl") == 0) {
            ltl = number(v);
        } else if (strcmp(k, "channel") == 0) {
            // Decimal digits only, as the views show it: "010" is channel 10
            // and "0x10" no channel at all.
            char *end = nullptr;
            channel_word = v;
            channel = *v >= '0' && *v <= '9' ? strtoul(v, &end, 10) : 0;
            if (end == nullptr || *end != '\0') channel = 0;
        } else if (strcmp(k, "priority") == 0) {
            priority = number(v);
        } else if (strcmp(v, "active") == 0) {
            mode = 1;
        } else if (strcmp(v, "passive") == 0) {
            mode = 2;
        }
    }
    // A channel 0 would wrap to no channel at all, and an entry without a
    // mode could not be stopped again: neither is a configuration.
    if (channel < 1 || channel > KR_LACP_MAX_CHANNELS) {
        kr_rcli_print("Invalid channel '%s': has to be 1 to %u\n", channel_word, (unsigned)KR_LACP_MAX_CHANNELS);
        return -1;
    }
    if (mode == 0) {
        kr_rcli_print("Invalid mode: has to be active or passive\n");
        return -1;
    }
    return kr_lacp_debug_enable_lacp(ltl, (uint32_t)channel - 1, mode, priority);
}

int pekdpa_cmd_disable_lacp(const char *args)
{
    if (args == nullptr) return -1;
    return kr_lacp_debug_disable_lacp(number(args));
}
int pekdpa_cmd_enable_lacp_offload(const char *) { return kr_lacp_debug_enable_disable_offload(1); }
int pekdpa_cmd_disable_lacp_offload(const char *) { return kr_lacp_debug_enable_disable_offload(0); }

int pekdpa_cmd_rix_state(const char *args)
{
    if (args == nullptr) return 0;
    uint32_t state = decimal(args) & 0xFF;
    if (state != 1 && state != 3 && state != 5) {
        kr_rcli_print("Trying to set invalid rix state %d\n", (int)state);
        return -1;
    }
    rix_state = state;
    return 0;
}

int pekdpa_show_rix_state(const char *)
{
    printf("RIX state is %d\n", (int)rix_state);
    return 0;
}

int pekdpa_aipc_set_error(const char *args)
{
    if (args == nullptr) return 0;
    aipc_error = decimal(args);
    printf("Set AIPC error to %d\n", (int)aipc_error);
    return 0;
}

int pekdpa_set_slot(const char *args)
{
    if (args == nullptr) return 0;
    uint32_t slot = decimal(args);
    printf("Set slot to %d\n", (int)slot);
    kr_rix_update_slot_id(slot);
    return 0;
}

int pekdpa_ccheck_trigger(const char *)
{
    kr_ccheck_trigger(0);
    return 0;
}

int pekdpa_ccheck_trigger_veth(const char *args)
{
    if (args == nullptr) {
        kr_rcli_print("No veth no specified\n");
        return -1;
    }
    uint32_t n = number(args);
    if (n == 0 || n > 1048576) {
        kr_rcli_print("Invalid Veth num %u specified\n", n);
        return -1;
    }
    if_index_t idx = 0;
    if_index_veth_init(&idx, n - 1, 0);
    uint32_t ltl = kr_ifindex_to_lltl(idx);
    if (ltl == 0) {
        kr_rcli_print("No valid port bound to Veth %d(0x%x)\n", (int)n, (unsigned)idx);
        return -1;
    }
    kr_ccheck_trigger(ltl);
    return 0;
}

int pekdpa_ccheck_trigger_ltl(const char *args)
{
    if (args == nullptr) {
        kr_rcli_print("No LTL specified\n");
        return -1;
    }
    uint32_t ltl = number(args);
    if (ltl < VLTL_FIRST || ltl > VLTL_LAST) {
        kr_rcli_print("Invalid LTL %d specified\n", (int)ltl);
        return -1;
    }
    kr_ccheck_trigger(ltl);
    return 0;
}

int pekdpa_ccheck_syslog_control(const char *args)
{
    if (args == nullptr) {
        kr_rcli_print("Invalid Argument\n");
        return -1;
    }
    if (strncmp(args, "enable", 6) == 0) {
        kr_ccheck_syslog_control(1);
    } else if (strncmp(args, "disable", 7) == 0) {
        kr_ccheck_syslog_control(0);
    } else {
        kr_rcli_print("Invalid arguments(%s), should pass either enable or disable\n", args);
        return -1;
    }
    return 0;
}

int pekdpa_ccheck_show_info(const char *)
{
    uint8_t info[4] = {};
    kr_ccheck_get_info(info);
    kr_rcli_print("Enabled              : %s\n", yes_no(info[0]));
    kr_rcli_print("Global CCHECK Needed : %s\n", yes_no(info[1]));
    kr_rcli_print("Ports CCHECK Needed  : %s\n", yes_no(info[2]));
    kr_rcli_print("Syslog Enabled       : %s\n", yes_no(info[3]));
    return 0;
}

int pekdpa_set_pdl_returncode(const char *args)
{
    if (args == nullptr) return -1;
    struct word_value {
        const char *word;
        int kind;   // 0 operation, 1 result, 2 user
        int32_t value;
    };
    static const word_value table[] = {
        {"verify", 0, 16}, {"commit", 0, 19}, {"abort", 0, 22},  {"program", 0, 37}, {"default", 1, 0},
        {"error", 1, -1},  {"retry", 1, -2},  {"acl", 2, 3},     {"qos", 2, 4},      {"netflow", 2, 5},
        {"aclqos", 2, 6},  {"dhcp", 2, 7},    {"vsim", 2, 8},
    };
    int32_t v[3] = {0, 0, 0};
    words w(args);
    for (int i = 0; i < w.n; i++)
        for (const word_value &e : table)
            if (strcmp(w.w[i], e.word) == 0) v[e.kind] = e.value;
    printf("PDL instrumentation called with opcode: %d, status: %d, user: %d\n", (int)v[0], (int)v[1], (int)v[2]);
    kr_pdl_instrument_code((uint32_t)v[0], v[1], (uint32_t)v[2]);
    return 0;
}

int pekdpa_show_vdp_vsi(const char *args)
{
    if (args == nullptr) return -1;
    uint32_t ltl = number(args);
    if (ltl < VLTL_FIRST || ltl > VLTL_LAST) {
        kr_rcli_print("LTL %d is not a virtual LTL\n", (int)ltl);
        return -1;
    }
    return krvdp_show_vsi_info(ltl);
}

int pekdpa_show_evb_ecp_info(const char *)
{
    ecp_sess_show();
    return 0;
}

int pekdpa_show_evb_urp_info(const char *)
{
    kr_evb_show_urp_info();
    return 0;
}

int kr_show_vxlan_table(const char *)
{
    kr_rcli_print("Flags:  R - Report to DOV  I - DOV Informed \n");
    kr_rcli_print("Del* - Stale entry in DOV\n");
    kr_rcli_print("No VTEP - NO VTEP. Entry to be removed from DOV\n");
    kr_rcli_print("     BD       MAC Address       Ifindex          Id          VTEP           Flags    VM-IP Count    "
                  "Retry Count\n");
    for (uint32_t b = 0; dov_report_tbl.buckets != nullptr && b < dov_report_tbl.bucket_count; b++) {
        for (const vxlan_mac_node_t *e = dov_report_tbl.buckets[b].head; e != nullptr; e = e->next) {
            char vtep[16], flags[16];
            dotted(vtep, sizeof vtep, e->vtep_addr[0]);
            const char *mark = (e->flags & VXLAN_NODE_REPORT) != 0 ? "R" : e->vtep_addr[0] != 0 ? "I" : "-";
            const char *tail = "";
            if ((e->flags & VXLAN_NODE_LOCAL) == 0)
                tail = (e->flags & VXLAN_NODE_DOV_ONLY) != 0 ? "(Del*)" : "(Del)";
            else if ((e->flags & VXLAN_NODE_WITHDRAW) != 0)
                tail = "(No VTEP)";
            snprintf(flags, sizeof flags, "%s%s", mark, tail);
            // The id column is the tick the node was last sent at.
            kr_rcli_print("    %d   %02x:%02x:%02x:%02x:%02x:%02x   0x%05x   %7d   %10s %8s %8d %5d\n", (int)e->swbd,
                          e->mac[0], e->mac[1], e->mac[2], e->mac[3], e->mac[4], e->mac[5], (unsigned)e->ifindex,
                          (int)e->report_tick, vtep, flags, (int)e->num_ips, (int)e->retry_count);
        }
    }
    return 0;
}

int kr_show_vxlan_version_table(const char *)
{
    kr_rcli_print("Global Variables \n");
    vxlan_dump_global_var();
    kr_rcli_print("Slot      SWBD      VTEP Version      MAC Version \n");
    for (uint32_t b = 0; vtep_mac_version_tbl.buckets != nullptr && b < vtep_mac_version_tbl.bucket_count; b++)
        for (const vxlan_version_node_t *n = vtep_mac_version_tbl.buckets[b].head; n != nullptr; n = n->next)
            kr_rcli_print("    %3d      %7d      %7d      %7d \n", (int)b, (int)n->swbd, (int)n->vtep_version,
                          (int)n->mac_version);
    return 0;
}

int dalmek_vxlan_retry_interval(const char *args)
{
    if (args == nullptr) return 0;
    uint32_t seconds = number(args);
    if (seconds < 15 || seconds > 300) {
        kr_rcli_print("Timer interval %d is not in the range [%d..%d]\n", (int)seconds, 15, 300);
        return 1;
    }
    DEBUG_TRACE("timer interval %u\n", seconds);
    return vxlan_set_retry_timer_interval(seconds);
}
