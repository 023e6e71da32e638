// Settings commands of dalmek for the ARP cache (add, delete, a test resolve
// through the sticky path, the sticky age), IGMP snooping of a VLAN,
// network-state tracking between a port channel's sub-groups and the worker
// threads. As the other settings commands, every message is written straight
// to standard output with the log's time stamp (kr_log_file_printf).
#include <cstdlib>
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

constexpr uint32_t KR_FLAGS_OUT = 0x01;
constexpr uint32_t KR_FLAGS_IN = 0x02;
constexpr uint32_t KR_FLAGS_IN_OUT_COUNTED = 0x07;

constexpr uint32_t ARP_APP_VNS = 1;
constexpr uint32_t ARP_TEST_LTL = 6;
constexpr uint32_t ARP_TEST_CONTEXT = 0xcacabeef;

constexpr uint32_t PC_LTL_FIRST = 561;
constexpr uint32_t PC_LTL_LAST = 568;
constexpr uint32_t PC_ALL = 8;
constexpr uint32_t TRACKING_VLAN_MAX = 4095;
constexpr uint32_t TRACKING_ENABLE_FIELD = 1;
constexpr int TRACKING_SET_ERR = 721;
constexpr int TRACKING_RESET_ERR = 764;
constexpr size_t TRACKING_WORD_MAX = 9;

constexpr uint32_t THROTTLE_MIN = 1000;
constexpr uint32_t THROTTLE_MAX = 5000;
constexpr size_t THREADLB_WORD_MAX = 49;

uint32_t number(const char *text) { return (uint32_t)strtoul(text, nullptr, 0); }

int call(uint32_t op, uint32_t ident, uint32_t flags, uint8_t *rec, size_t size)
{
    return rix_dpa_call1(op, ident, flags, rec, (uint32_t)size, nullptr);
}

// The address and MAC words of "arp add" / "arp del" after the VLAN: false
// when a word is missing or does not parse.
bool arp_words(const char *args, bool with_mac, uint32_t *vlan, uint32_t *ip, uint8_t *mac)
{
    *vlan = number(args);
    const char *ip_word = kr_find_next_arg(args);
    uint32_t net = 0;
    if (ip_word == nullptr || kr_parse_ip_address(&net, ip_word) != 0) return false;
    uint8_t b[4];
    memcpy(b, &net, 4);
    *ip = kr_get_be32(b);
    if (!with_mac) return true;
    const char *mac_word = kr_find_next_arg(ip_word);
    return mac_word != nullptr && kr_parse_mac_address(mac, mac_word) == 0;
}

void tracking_usage()
{
    kr_log_file_printf("Usage: tracking vlan <vlan-id> ltl <port-num>.\n(ltl has to be vPC-HM port-channel (between %d "
                       "and %d) and vlan has to be from its configured allowed vlan list. Use 0 as vlan to clear "
                       "existing tracking vlan)\n",
                       (int)PC_LTL_FIRST, (int)PC_LTL_LAST);
}

}  // namespace

// ---- The ARP cache -------------------------------------------------------------------------------

int dalmek_add_arp_entry(const char *args)
{
    if (args == nullptr) return 0;
    uint32_t vlan = 0, ip = 0;
    uint8_t mac[6];
    if (!arp_words(args, true, &vlan, &ip, mac)) return 0;
    KR_LOG(kr_debug_print_rix_sets, KR_LVL_DEBUG, "%s: vlan %u ip %x\n", __func__, vlan, ip);
    uint8_t rec[KR_ARP_ENTRY_INFO_SIZE] = {};
    kr_put_le32(rec + KR_ARPE_IP, ip);
    memcpy(rec + KR_ARPE_MAC, mac, 6);
    if (call(KR_OP_ARP_ADD_ENTRY, vlan, KR_FLAGS_IN, rec, sizeof rec) != KR_DPA_STATUS_OK)
        kr_log_file_printf("Error adding entry\n");
    return 0;
}

int dalmek_del_arp_entry(const char *args)
{
    if (args == nullptr) return 0;
    uint32_t vlan = 0, ip = 0;
    if (!arp_words(args, false, &vlan, &ip, nullptr)) return 0;
    KR_LOG(kr_debug_print_rix_sets, KR_LVL_DEBUG, "%s: vlan %u ip %x\n", __func__, vlan, ip);
    uint8_t rec[KR_ARP_ENTRY_INFO_SIZE] = {};
    kr_put_le32(rec + KR_ARPE_IP, ip);
    if (call(KR_OP_ARP_DEL_ENTRY, vlan, KR_FLAGS_IN, rec, sizeof rec) != KR_DPA_STATUS_OK)
        kr_log_file_printf("Error deleting entry\n");
    return 0;
}

int dalmek_resolve_sticky_arp_entry(const char *args)
{
    if (args == nullptr) return 0;
    uint32_t bd = 0, ip = 0;
    if (!arp_words(args, false, &bd, &ip, nullptr)) return 0;
    uint8_t rec[KR_ARP_TEST_REQ_SIZE] = {};
    kr_put_le32(rec + KR_ARPT_LTL, ARP_TEST_LTL);
    kr_put_le16(rec + KR_ARPT_BD, (uint16_t)bd);
    kr_put_le32(rec + KR_ARPT_IP, ip);
    kr_put_le32(rec + KR_ARPT_APP, ARP_APP_VNS);
    kr_put_le32(rec + KR_ARPT_CONTEXT, ARP_TEST_CONTEXT);
    uint32_t count = sizeof rec;
    if (rix_dpa_call1(KR_OP_ARP_TEST_STICKY_RESOLVE, 0, KR_FLAGS_IN_OUT_COUNTED, rec, 0, &count) !=
        KR_DPA_STATUS_OK) {
        kr_log_file_printf("Entry not resolved!\n");
        return 0;
    }
    char mac[24];
    snprintf_mac_address(mac, sizeof mac, rec + KR_ARPT_MAC);
    KR_LOG(kr_debug_print_rix_sets, KR_LVL_DEBUG, "Resolved mac:%s \n", mac);
    return 0;
}

int dalmek_change_sticky_age(const char *args)
{
    if (args == nullptr) return 0;
    const uint32_t seconds = number(args);
    uint8_t rec[KR_ARP_STICKY_AGE_REC_SIZE];
    kr_put_le32(rec, ARP_APP_VNS);
    if (call(KR_OP_ARP_SET_STICKY_AGE, seconds, KR_FLAGS_IN, rec, sizeof rec) != KR_DPA_STATUS_OK) {
        kr_log_file_printf("Error setting age[%d]\n", (int)seconds);
        return 0;
    }
    KR_LOG(kr_debug_print_rix_sets, KR_LVL_DEBUG, "%s: Sticky age changed succesfully\n", __func__);
    return 0;
}

// ---- IGMP snooping -------------------------------------------------------------------------------

int dalmek_igmp_state(const char *args)
{
    if (args == nullptr) return 0;
    const uint32_t vlan = number(args);
    const char *word = kr_find_next_arg(args);
    uint32_t state;
    if (word != nullptr && strncmp(word, "enable", 6) == 0) {
        state = 1;
    } else if (word != nullptr && strncmp(word, "disable", 7) == 0) {
        state = 0;
    } else {
        kr_log_file_printf("Invalid option for: \"igmp <vlan> <enable|disable>\".\n");
        return 0;
    }
    uint8_t rec[4];
    kr_put_le32(rec, state);
    (void)call(KR_OP_L2MCAST_CONFIG, vlan, KR_FLAGS_IN, rec, sizeof rec);
    kr_log_file_printf(state == 1 ? "IGMP Snooping is enabled on VLAN %d.\n" : "IGMP Snooping is disabled on VLAN %d.\n",
                       (int)vlan);
    return 0;
}

// ---- Network-state tracking ----------------------------------------------------------------------

int dalmek_beacon_cfg(const char *args)
{
    if (args == nullptr) {
        kr_log_file_printf("enable/disable missing\n");
        return 0;
    }
    uint8_t enable;
    if (strncmp(args, "enable", 6) == 0) {
        enable = 1;
    } else if (strncmp(args, "disable", 7) == 0) {
        enable = 0;
    } else {
        kr_log_file_printf("Invalid option for: \"tracking <enable|disable>\".\n");
        return 0;
    }
    KR_LOG(kr_debug_print_rix_sets, KR_LVL_DEBUG, enable != 0 ? "Enable network-state tracking\n"
                                                              : "Disable network-state tracking\n");
    uint8_t rec[KR_BEACON_CFG_SIZE] = {};
    kr_put_le32(rec, TRACKING_ENABLE_FIELD);
    rec[4] = enable;
    if (call(KR_OP_BEACON_SET_CFG, 0, KR_FLAGS_IN, rec, sizeof rec) != KR_DPA_STATUS_OK)
        kr_log_file_printf("Error: api failed to set(%d)\n\n", TRACKING_SET_ERR);
    return 0;
}

int dalmek_beacon_defaults(const char *)
{
    if (rix_dpa_call1(KR_OP_BEACON_SET_CFG_DEFAULTS, 0, 0, nullptr, 0, nullptr) != KR_DPA_STATUS_OK)
        kr_log_file_printf("Error: Failed to set the default network-state tracking configuration\n\n");
    return 0;
}

int dalmek_beacon_clear_state(const char *args)
{
    uint32_t index = PC_ALL;
    if (args != nullptr) {
        const uint32_t ltl = number(args);
        if (ltl < PC_LTL_FIRST || ltl > PC_LTL_LAST) {
            kr_log_file_printf("LTL number must be pc-ltl between %d and %d inclusive.\n", (int)PC_LTL_FIRST,
                               (int)PC_LTL_LAST);
            return 0;
        }
        uint8_t out[4] = {};
        if (call(KR_OP_GET_PORT_PC_ENTRY_INDEX, ltl, KR_FLAGS_OUT, out, sizeof out) != KR_DPA_STATUS_OK) {
            kr_log_file_printf("Failed to get the port-channel index for ltl %d\n", (int)ltl);
            return 0;
        }
        index = kr_get_le32(out);
    }
    uint8_t rec[4];
    kr_put_le32(rec, index);
    if (call(KR_OP_BEACON_RESET_STATE, 0, KR_FLAGS_IN, rec, sizeof rec) != KR_DPA_STATUS_OK)
        kr_log_file_printf("Error: api failed to set(%d)\n\n", TRACKING_RESET_ERR);
    return 0;
}

int dalmek_beacon_set_vlan(const char *args)
{
    if (args == nullptr) {
        kr_log_file_printf("No valid parameters specified.\n");
        tracking_usage();
        return 0;
    }
    uint32_t vlan = 0, ltl = 0;
    bool have_ltl = false;
    int pos = 0;
    for (const char *w = args; w != nullptr && *w != '\0'; w = kr_find_next_arg(w), pos++) {
        while (*w == ' ' || *w == '\t') w++;
        if (*w == '\0') break;
        char copy[TRACKING_WORD_MAX + 1];
        strncpy_until_space(copy, sizeof copy, w);
        if (pos == 0) {
            vlan = number(copy);
            if (vlan > TRACKING_VLAN_MAX) {
                kr_log_file_printf("VLAN %d can be set with 0 or 1-%d.\n", (int)vlan, (int)TRACKING_VLAN_MAX);
                return 0;
            }
        } else if (pos == 1) {
            if (strncmp(w, "ltl", 3) != 0) {
                tracking_usage();
                return 0;
            }
        } else if (pos == 2) {
            ltl = number(copy);
            if (ltl < PC_LTL_FIRST || ltl > PC_LTL_LAST) {
                kr_log_file_printf("LTL number must be pc-ltl between %d and %d inclusive.\n", (int)PC_LTL_FIRST,
                                   (int)PC_LTL_LAST);
                return 0;
            }
            have_ltl = true;
        } else {
            kr_log_file_printf("Too many parameters to the command.\n");
            tracking_usage();
            return 0;
        }
    }
    if (!have_ltl) {
        kr_log_file_printf("LTL not specified.\n");
        tracking_usage();
        return 0;
    }
    uint8_t rec[4];
    kr_put_le32(rec, vlan);
    if (call(KR_OP_BEACON_SET_BEACON_VLAN, ltl, KR_FLAGS_IN, rec, sizeof rec) != KR_DPA_STATUS_OK) {
        kr_log_file_printf("Error: Failed to set %d as tracking vlan on ltl %d\n\n", (int)vlan, (int)ltl);
        tracking_usage();
    }
    return 0;
}

// ---- Worker threads ------------------------------------------------------------------------------

int kr_vxlan_thread_throttle_limit(const char *args)
{
    const uint32_t limit = args != nullptr ? number(args) : 0;
    if (args == nullptr || limit < THROTTLE_MIN || limit > THROTTLE_MAX) {
        kr_log_file_printf("Invalid limit! limit valid range is [1000-5000]\r\n");
        return 0;
    }
    if (rix_dpa_call1(KR_OP_VXLAN_THR_SET_THROTTLE_LIMIT, limit, 0, nullptr, 0, nullptr) == KR_DPA_STATUS_OK)
        kr_log_file_printf("Done!\n");
    else
        kr_log_file_printf("Error executing command\n");
    return 0;
}

int kr_vxlan_threadlb_cmd(const char *args)
{
    if (args == nullptr) return 0;
    char word[THREADLB_WORD_MAX + 1];
    strncpy_until_space(word, sizeof word, args);
    uint32_t mode;
    if (strncmp(word, "disable", 7) == 0) {
        mode = 0;
    } else if (strncmp(word, "enable", 6) == 0) {
        mode = 1;
    } else if (strncmp(word, "force", 5) == 0) {
        mode = 2;
    } else {
        kr_log_file_printf("Unrecognized argument\n");
        return 0;
    }
    if (rix_dpa_call1(KR_OP_VXLAN_THR_SET, mode, 0, nullptr, 0, nullptr) == KR_DPA_STATUS_OK)
        kr_log_file_printf("Done!\n");
    else
        kr_log_file_printf("Error executing command\n");
    return 0;
}
