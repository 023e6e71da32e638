// Settings commands of dalmek for the host card and its ports, and their five
// twins among the set commands of keltar. Every message is printed straight
// to standard output with the log's time stamp (kr_log_file_printf), not
// through the output rule, so a supervisor running one of them gets an empty
// answer while the change itself is made.
#include <cctype>
#include <cerrno>
#include <climits>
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
constexpr uint32_t KR_FLAGS_IN_OUT = 0x03;
constexpr uint32_t KR_FLAGS_IN_COUNTED = 0x06;

constexpr uint32_t KR_CARD_UUID_KIND_VMWARE = 2;
constexpr uint32_t KR_SET_SCHED_CLEAR_PORT_DROPS = 11;
constexpr uint32_t KR_HOSTPROF_ISCSIPINNING_ARG = 2;

// Bytes the data path receives for each text argument; the text is copied
// into a zeroed area of that size first, so that nothing beyond the
// argument's own bytes is ever sent.
constexpr size_t CARD_UUID_SIZE = 48;
constexpr size_t CARD_NAME_SIZE = 256;
constexpr size_t NIC_NAME_SIZE = 64;
static_assert(CARD_UUID_SIZE <= CARD_NAME_SIZE && NIC_NAME_SIZE <= CARD_NAME_SIZE);

constexpr size_t PORT_INFO_SIZE = 1044;
constexpr size_t SYS_VLAN_REC_SIZE = 8;
constexpr size_t ISCSI_PINNING_REC_SIZE = 7;
constexpr size_t PORT_MODE_REC_SIZE = 8;
constexpr size_t SCHED_VALUE_SIZE = 8;
constexpr size_t IPV6_SIZE = 16;
constexpr size_t HOSTPROF_MAX_PAIRS = 64;
constexpr size_t HOSTPROF_REC_SIZE = 4 + 2 * HOSTPROF_MAX_PAIRS;
static_assert(HOSTPROF_REC_SIZE == 132);
static_assert(4 + 1 + 2 == ISCSI_PINNING_REC_SIZE);

constexpr uint32_t KR_MAX_VLAN = 4095;
constexpr uint32_t KR_TRUNK_KEEP_NATIVE_VLAN = 4096;
constexpr uint32_t KR_FIRST_UPLINK_LTL = 17;
constexpr uint32_t KR_LAST_UPLINK_LTL = 48;
constexpr uint32_t KR_FIRST_PC_LTL = 561;
constexpr uint32_t KR_LAST_LTL = 568;
constexpr uint32_t KR_MIN_MTU = 576;
constexpr uint32_t KR_MAX_MTU = 9216;
constexpr uint32_t KR_MIN_LINK_UP_DELAY = 1;
constexpr uint32_t KR_MAX_LINK_UP_DELAY = 10;
constexpr uint32_t KR_MAX_SUB_GROUP = 31;

// ---- Words of the argument ------------------------------------------------------

constexpr size_t WORK_AREA_SIZE = 240;
constexpr int MAX_WORDS = 16;

// The argument copied into a zeroed work area (at most 239 characters count)
// and split at blanks and line ends. 'count' counts every word, also those
// past MAX_WORDS, whose starts are not kept.
struct words_t {
    char area[WORK_AREA_SIZE];
    const char *word[MAX_WORDS];
    int count;
};

void split_words(const char *args, words_t *w)
{
    memset(w, 0, sizeof *w);
    if (args == nullptr) return;
    memcpy(w->area, args, strnlen(args, WORK_AREA_SIZE - 1));
    char *p = w->area;
    while (*p != '\0') {
        while (*p != '\0' && isspace((unsigned char)*p)) *p++ = '\0';
        if (*p == '\0') break;
        if (w->count < MAX_WORDS) w->word[w->count] = p;
        w->count++;
        while (*p != '\0' && !isspace((unsigned char)*p)) p++;
    }
}

// The first 'width' characters of the word at 'pos', for keyword tests and
// messages; 'out' has width + 1 bytes.
void word_prefix(const words_t &w, int pos, char *out, size_t width)
{
    strncpy_until_space(out, width + 1, w.word[pos]);
}

// A number word, base 0. The whole word is read: a number longer than its
// position's width is never read as a shorter, different value.
uint32_t number(const char *word) { return (uint32_t)strtoul(word, nullptr, 0); }

// ---- Data-path calls ----------------------------------------------------------------

int call_rec(uint32_t op, uint32_t ident, uint32_t flags, uint8_t *rec, size_t size)
{
    return rix_dpa_call1(op, ident, flags, rec, (uint32_t)size, nullptr);
}

int call_u32(uint32_t op, uint32_t ident, uint32_t value)
{
    uint8_t rec[4];
    kr_put_le32(rec, value);
    return call_rec(op, ident, KR_FLAGS_IN, rec, sizeof rec);
}

// Sends 'text' as a counted input of 'size' bytes (at most CARD_NAME_SIZE).
int call_text(uint32_t op, uint32_t ident, const char *text, size_t size)
{
    uint8_t area[CARD_NAME_SIZE] = {};
    memcpy(area, text, strnlen(text, size));
    uint32_t count = (uint32_t)size;
    return rix_dpa_call1(op, ident, KR_FLAGS_IN_COUNTED, area, 0, &count);
}

// ---- What differs between dalmek and keltar ---------------------------------------

struct set_flavour_t {
    const char *name;               // the handler's name in trace lines
    uint32_t *debug;                // the source's debug word
    const char *port_mode_usage;    // the port-mode usage line
    bool trace_port_mode_words;     // "%s: argc=%d args=(%s)" per word taken
};

const set_flavour_t dalmek_flavour = {"dalmek_port_mode_and_native_vlan", &kr_debug_print_rix_sets,
                                      "Usage: dalmek port-mode {trunk|access} [native-vlan <vlan>] ltl <ltl-num>\n",
                                      false};
const set_flavour_t keltar_flavour = {"dravik_cmd_set_port_mode_and_native_vlan", &kr_debug_print_krdump,
                                      "Usage: keltar set port-mode {trunk|access} [native-vlan <vlan>] ltl <ltl-num>\n",
                                      true};

// ---- Card identity and addresses ------------------------------------------------------

int card_uuid(const set_flavour_t &f, const char *args)
{
    // Without a text nothing is sent: the data path would take an empty text
    // and lose the UUID it holds.
    if (args == nullptr) return 0;
    if (call_text(KR_OP_SET_CARD_UUID, KR_CARD_UUID_KIND_VMWARE, args, CARD_UUID_SIZE) == KR_DPA_STATUS_OK)
        KR_LOG(*f.debug, KR_LVL_INFO, "Set card uuid %s\n", args);
    return 0;
}

int card_name(const set_flavour_t &f, const char *args)
{
    if (args == nullptr) return 0;
    if (call_text(KR_OP_SET_CARD_NAME, 0, args, CARD_NAME_SIZE) == KR_DPA_STATUS_OK)
        KR_LOG(*f.debug, KR_LVL_INFO, "Set card name %s\n", args);
    return 0;
}

int card_ip(const set_flavour_t &f, const char *args)
{
    if (args == nullptr) return 0;
    uint32_t address;   // network byte order: its first byte in memory is the first number
    if (kr_parse_ip_address(&address, args) != 0) {
        kr_log_file_printf("card ip (%s) parsing failed\n", args);
        return -1;
    }
    KR_LOG(*f.debug, KR_LVL_DEBUG, "card ip %u\n", address);
    uint8_t rec[4];
    memcpy(rec, &address, sizeof rec);
    if (call_rec(KR_OP_SET_CARD_MANAGEMENT_IP, 0, KR_FLAGS_IN, rec, sizeof rec) == KR_DPA_STATUS_OK)
        KR_LOG(*f.debug, KR_LVL_DEBUG, "Set card ip %08x\n", address);
    return 0;
}

int card_ipv6(const set_flavour_t &f, const char *args)
{
    if (args == nullptr) return 0;
    uint8_t address[IPV6_SIZE];
    if (kr_parse_ipv6_address(address, args) != 0) {
        kr_log_file_printf("card ipv6 (%s) parsing failed\n", args);
        return -1;
    }
    if (call_rec(KR_OP_SET_CARD_MANAGEMENT_IPV6, 0, KR_FLAGS_IN, address, sizeof address) == KR_DPA_STATUS_OK) {
        char text[48];
        snprintf_ipv6_address(text, sizeof text, address);
        KR_LOG(*f.debug, KR_LVL_DEBUG, "card ip v6 %s\n", text);
    }
    return 0;
}

// ---- Port mode and native VLAN ----------------------------------------------------------

int port_mode(const set_flavour_t &f, const char *args)
{
    if (args == nullptr) {
        kr_log_file_printf("No valid parameters specified.\n");
        kr_log_file_printf("%s", f.port_mode_usage);
        return -1;
    }
    words_t w;
    split_words(args, &w);
    uint32_t mode = 0xFFFFFFFF;
    uint32_t vlan = 0xFFFFFFFF;
    uint32_t ltl = 0;
    bool have_ltl_word = false;
    bool have_vlan = false;
    enum { NOTHING, LTL_NEXT, VLAN_NEXT } expect = NOTHING;

    for (int pos = 0; pos < w.count; pos++) {
        if (pos >= 5) {
            kr_log_file_printf("Too many parameters to the command.\n");
            kr_log_file_printf("%s", f.port_mode_usage);
            return -1;
        }
        if (f.trace_port_mode_words) KR_LOG(*f.debug, KR_LVL_DEBUG, "%s: argc=%d args=(%s)\n", f.name, pos, w.word[pos]);
        if (pos == 0) {
            char word[10];
            word_prefix(w, pos, word, 9);
            if (strncmp(word, "trunk", 5) == 0) {
                mode = 1;
            } else if (strncmp(word, "access", 6) == 0) {
                mode = 0;
            } else {
                kr_log_file_printf("Invalid port mode %s\n", word);
                kr_log_file_printf("%s", f.port_mode_usage);
                return -1;
            }
        } else if (pos == 1 || pos == 3) {
            char word[12];
            word_prefix(w, pos, word, 11);
            if (strncmp(word, "native-vlan", 11) == 0) {
                if (have_ltl_word) {
                    kr_log_file_printf("Specify the native-vlan before the LTL.\n");
                    kr_log_file_printf("%s", f.port_mode_usage);
                    return -1;
                }
                expect = VLAN_NEXT;
            } else if (strncmp(word, "ltl", 3) == 0) {
                have_ltl_word = true;
                expect = LTL_NEXT;
            } else {
                kr_log_file_printf("Unknown argument %s\n", word);
                kr_log_file_printf("%s", f.port_mode_usage);
                return -1;
            }
        } else {
            if (expect == LTL_NEXT) {
                ltl = number(w.word[pos]);
                if (ltl < KR_FIRST_UPLINK_LTL || ltl > KR_LAST_LTL) {
                    kr_log_file_printf("LTL number must be between %d and %d inclusive.\n", KR_FIRST_UPLINK_LTL,
                                       KR_LAST_LTL);
                    kr_log_file_printf("%s", f.port_mode_usage);
                    return -1;
                }
            } else if (expect == VLAN_NEXT) {
                vlan = number(w.word[pos]);
                if (vlan < 1 || vlan > KR_MAX_VLAN) {
                    kr_log_file_printf("VLAN %d is out of range 1-%d.\n", (int)vlan, KR_MAX_VLAN);
                    kr_log_file_printf("%s", f.port_mode_usage);
                    return -1;
                }
                have_vlan = true;
            } else {
                char word[5];
                word_prefix(w, pos, word, 4);
                kr_log_file_printf("Unknown argument: %s\n", word);
            }
            expect = NOTHING;
        }
    }
    if (!have_ltl_word || ltl == 0) {
        kr_log_file_printf("You need to specify an LTL.\n");
        kr_log_file_printf("%s", f.port_mode_usage);
        return -1;
    }
    if (!have_vlan) {
        if (mode == 0) {
            kr_log_file_printf("Need to specify native (access) VLAN\n");
            kr_log_file_printf("%s", f.port_mode_usage);
            return -1;
        }
        vlan = KR_TRUNK_KEEP_NATIVE_VLAN;
    }
    KR_LOG(*f.debug, KR_LVL_DEBUG, "%s: ltl %u mode %u native vlan %u\n", f.name, ltl, mode, vlan);
    uint8_t rec[PORT_MODE_REC_SIZE];
    kr_put_le32(rec + 0, mode);
    kr_put_le32(rec + 4, vlan);
    if (call_rec(KR_OP_SET_PORT_MODE_AND_NATIVE_VLAN, ltl, KR_FLAGS_IN, rec, sizeof rec) != KR_DPA_STATUS_OK) {
        kr_log_file_printf("Failed to set port mode and/or native VLAN.\n");
        return -1;
    }
    KR_LOG(*f.debug, KR_LVL_INFO, "%s: set ltl %u to mode %u native vlan %u\n", f.name, ltl, mode, vlan);
    return 0;
}

// ---- System VLANs --------------------------------------------------------------------------

void sys_vlan_usage(int set)
{
    kr_log_file_printf("Usage: dalmek %s system-vlan <vlan-id> ltl <port-num>\n", set ? "" : "clear");
}

int set_or_clear_sys_vlan(const char *args, int set)
{
    if (args == nullptr) {
        kr_log_file_printf("No valid parameters specified.\n");
        sys_vlan_usage(set);
        return -1;
    }
    words_t w;
    split_words(args, &w);
    uint32_t vlan = 0, ltl = 0;
    for (int pos = 0; pos < w.count; pos++) {
        if (pos == 0) {
            vlan = number(w.word[pos]);
            if (vlan < 1 || vlan > KR_MAX_VLAN) {
                kr_log_file_printf("VLAN %d is out of range 1-%d.\n", (int)vlan, KR_MAX_VLAN);
                return -1;
            }
        } else if (pos == 1) {
            char word[4];
            word_prefix(w, pos, word, 3);
            if (strcmp(word, "ltl") != 0) {
                sys_vlan_usage(set);
                return -1;
            }
        } else if (pos == 2) {
            ltl = number(w.word[pos]);
            if (ltl < KR_FIRST_UPLINK_LTL || ltl > KR_LAST_LTL) {
                kr_log_file_printf("LTL number must be between %d and %d inclusive.\n", KR_FIRST_UPLINK_LTL,
                                   KR_LAST_LTL);
                return -1;
            }
        } else {
            kr_log_file_printf("Too many parameters to the command.\n");
            sys_vlan_usage(set);
            return -1;
        }
    }
    if (vlan == 0 || ltl == 0) {
        kr_log_file_printf("VLAN or LTL not specified.\n");
        sys_vlan_usage(set);
        return -1;
    }
    KR_LOG(kr_debug_print_rix_sets, KR_LVL_DEBUG, "%s system vlan %u ltl %u\n", set ? "set" : "clear", vlan, ltl);
    uint8_t rec[SYS_VLAN_REC_SIZE];
    kr_put_le32(rec + 0, vlan);
    kr_put_le32(rec + 4, ltl);
    if (call_rec(KR_OP_SET_SYS_VLAN, set ? 1 : 0, KR_FLAGS_IN, rec, sizeof rec) != KR_DPA_STATUS_OK) {
        kr_log_file_printf("Failed to make VLAN %d a %ssystem VLAN on ltl %d.\n", (int)vlan, set ? "" : "non-",
                           (int)ltl);
        return -1;
    }
    return 0;
}

// ---- Uplink MTU ----------------------------------------------------------------------------

void mtu_usage(void) { kr_log_file_printf("Usage: dalmek mtu <integer> ltl <ltl-num>\n"); }

// ---- iSCSI NICs --------------------------------------------------------------------------------

int iscsi_nic(const char *args, bool set)
{
    if (args == nullptr || strnlen(args, NIC_NAME_SIZE) >= NIC_NAME_SIZE) {
        kr_log_file_printf("vmnic argument missing or incorrect\n");
        return -1;
    }
    if (call_text(set ? KR_OP_SET_PORT_HW_ISCSI : KR_OP_CLEAR_PORT_HW_ISCSI, 0, args, NIC_NAME_SIZE) !=
        KR_DPA_STATUS_OK) {
        if (set)
            KR_LOG(kr_debug_print_rix_sets, KR_LVL_INFO, "Set iscsi nics %s failed\n", args);
        else
            KR_LOG(kr_debug_print_rix_sets, KR_LVL_INFO, "Clear iscsi nics %s failed\n", args);
        return -1;
    }
    return 0;
}

// ---- Designated sub-group ------------------------------------------------------------------------

void desig_sg_usage(void)
{
    kr_log_file_printf("Usage: designated sub-group <sgid> ltl <port-num>.\n[designated sub-group should be between 0 "
                       "and %d and ltl (between %d and %d) has to be a vPC-HM port-channel]\n",
                       KR_MAX_SUB_GROUP, KR_FIRST_PC_LTL, KR_LAST_LTL);
}

// ---- Host-profile iSCSI pinning ---------------------------------------------------------------------

// A decimal number at 'p' (leading blanks allowed) that fits an int; 'end'
// receives the character after it. False when it has no digits or is out of
// range.
bool decimal(const char *p, long *value, const char **end)
{
    char *e = nullptr;
    errno = 0;
    long v = strtol(p, &e, 10);
    if (e == p || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *value = v;
    *end = e;
    return true;
}

}  // namespace

// ---- dalmek ---------------------------------------------------------------------------------------

int dalmek_card_uuid_vmware(const char *args) { return card_uuid(dalmek_flavour, args); }
int dalmek_card_name(const char *args) { return card_name(dalmek_flavour, args); }
int dalmek_card_ip(const char *args) { return card_ip(dalmek_flavour, args); }
int dalmek_card_ipv6(const char *args) { return card_ipv6(dalmek_flavour, args); }
int dalmek_port_mode_and_native_vlan(const char *args) { return port_mode(dalmek_flavour, args); }

int dalmek_sys_vlan(const char *args) { return set_or_clear_sys_vlan(args, 1); }
int dalmek_clear_sys_vlan(const char *args) { return set_or_clear_sys_vlan(args, 0); }

int dalmek_mtu(const char *args)
{
    if (args == nullptr) {
        kr_log_file_printf("No valid parameters specified.\n");
        mtu_usage();
        return -1;
    }
    words_t w;
    split_words(args, &w);
    uint32_t mtu = 0, ltl = 0;
    for (int pos = 0; pos < w.count; pos++) {
        if (pos == 0) {
            mtu = number(w.word[pos]);
            if (mtu < KR_MIN_MTU || mtu > KR_MAX_MTU) {
                kr_log_file_printf("MTU %d is not in the range %d..%d\n", (int)mtu, KR_MIN_MTU, KR_MAX_MTU);
                mtu_usage();
                return -1;
            }
        } else if (pos == 1) {
            char word[4];
            word_prefix(w, pos, word, 3);
            if (strcmp(word, "ltl") != 0) {
                mtu_usage();
                return -1;
            }
        } else if (pos == 2) {
            ltl = number(w.word[pos]);
            if (ltl < KR_FIRST_UPLINK_LTL || ltl > KR_LAST_UPLINK_LTL) {
                kr_log_file_printf("LTL %d is not an uplink.\n", (int)ltl);
                mtu_usage();
                return -1;
            }
        } else {
            kr_log_file_printf("Too many parameters to the command.\n");
            mtu_usage();
            return -1;
        }
    }
    if (w.count < 3) {
        kr_log_file_printf("Too few parameters to the command.\n");
        mtu_usage();
        return -1;
    }
    KR_LOG(kr_debug_print_rix_sets, KR_LVL_DEBUG, "mtu %u ltl %u\n", mtu, ltl);
    (void)call_u32(KR_OP_CHANGE_PORT_MTU, ltl, mtu);
    return 0;
}

int dalmek_port_link_up_timer_interval(const char *args)
{
    if (args == nullptr) return 0;
    uint32_t seconds = number(args);
    if (seconds < KR_MIN_LINK_UP_DELAY || seconds > KR_MAX_LINK_UP_DELAY) {
        kr_log_file_printf("Timer interval %d is not in the range [%d..%d]\n", (int)seconds, KR_MIN_LINK_UP_DELAY,
                           KR_MAX_LINK_UP_DELAY);
        kr_log_file_printf("Usage: dalmek port link-up delay <integer> ([%d..%d] sec)\n", KR_MIN_LINK_UP_DELAY,
                           KR_MAX_LINK_UP_DELAY);
        return -1;
    }
    if (call_u32(KR_OP_SET_PORT_LINK_UP_TIMER_INTERVAL, 0, seconds) == KR_DPA_STATUS_OK)
        KR_LOG(kr_debug_print_rix_sets, KR_LVL_INFO, "Set port link-up timer interval %d\n", (int)seconds);
    return 0;
}

int dalmek_iscsi_nics(const char *args) { return iscsi_nic(args, true); }
int dalmek_clear_iscsi_nics(const char *args) { return iscsi_nic(args, false); }

int dalmek_iscsi_pinning(const char *args)
{
    if (args == nullptr) {
        kr_log_file_printf("vmknic and vmnic arguments missing\n");
        return -1;
    }
    words_t w;
    split_words(args, &w);
    if (w.count < 2) {
        kr_log_file_printf("vmnic argument missing\n");
        return -1;
    }
    uint32_t vmknic = number(w.word[0]);
    uint32_t vmnic = number(w.word[1]);
    uint8_t word[4] = {};
    if (call_rec(KR_OP_GET_PORT_VETH_TO_PHYS_PINNING, vmknic, KR_FLAGS_OUT, word, sizeof word) == KR_DPA_STATUS_OK) {
        int phys = (int)kr_get_le32(word);
        kr_log_file_printf("WARNING: Vmknic %d was already pinned to Phys port %d, Make sure to manually remove "
                           "vmknic to vmhba binding for Phys port %d\n",
                           (int)vmknic, phys, phys);
    }
    uint8_t rec[ISCSI_PINNING_REC_SIZE];
    kr_put_le32(rec + 0, vmnic);
    rec[4] = 3;
    kr_put_le16(rec + 5, 0);
    if (call_rec(KR_OP_SET_PORT_ISCSI_PINNING, vmknic, KR_FLAGS_IN, rec, sizeof rec) != KR_DPA_STATUS_OK) {
        kr_log_file_printf("Manual pinning of %d to %d failed\n", (int)vmknic, (int)vmnic);
        return -1;
    }
    return 0;
}

int dalmek_ltl_pinning(const char *args)
{
    if (args == nullptr) {
        kr_log_file_printf("LTL and group-id arguments missing\n");
        return -1;
    }
    words_t w;
    split_words(args, &w);
    if (w.count < 3) {
        kr_log_file_printf("GRP id  argument missing\n");
        return -1;
    }
    uint32_t ltl = number(w.word[0]);
    uint32_t group = number(w.word[2]);
    uint8_t info[PORT_INFO_SIZE] = {};
    if (call_rec(KR_OP_GET_PORT_INFO, ltl, KR_FLAGS_OUT, info, sizeof info) != KR_DPA_STATUS_OK) {
        kr_log_file_printf("LTL info not found\n");
        return -1;
    }
    if (call_u32(KR_OP_SET_PORT_PINNED_SUB_GRP_ID, ltl, group) != KR_DPA_STATUS_OK) {
        kr_log_file_printf("Setting pinned sub grp id failed\n");
        return -1;
    }
    return 0;
}

int dalmek_port_drops_clear(const char *)
{
    uint8_t value[SCHED_VALUE_SIZE] = {};
    (void)call_rec(KR_OP_SET_SCHED, KR_SET_SCHED_CLEAR_PORT_DROPS, KR_FLAGS_IN_OUT, value, sizeof value);
    return 0;
}

int dalmek_hostprof_iscsipinning(const char *args)
{
    static const char *const name = "dalmek_hostprof_iscsipinning";
    if (args == nullptr) return 0;
    uint8_t rec[HOSTPROF_REC_SIZE] = {};
    uint32_t pairs = 0;
    const char *p = args;
    while (pairs < HOSTPROF_MAX_PAIRS && *p != '\0') {
        const char *dash = strchr(p, '-');
        if (dash == nullptr) {
            kr_log_file_printf("%s: Could not find delim - \n", name);
            return -1;
        }
        // The vmknic number ends at the '-'.
        char before[WORK_AREA_SIZE] = {};
        memcpy(before, p, (size_t)(dash - p) < sizeof before - 1 ? (size_t)(dash - p) : sizeof before - 1);
        long vmknic, vmnic;
        const char *end;
        if (!decimal(before, &vmknic, &end) || !decimal(dash + 1, &vmnic, &end)) {
            kr_log_file_printf("Failed to convert to integer\n");
            return -1;
        }
        if (*end != '\0' && *end != ',') {
            kr_log_file_printf("%s: Could not find delimter \n", name);
            return -1;
        }
        rec[4 + pairs] = (uint8_t)vmknic;
        rec[4 + HOSTPROF_MAX_PAIRS + pairs] = (uint8_t)vmnic;
        pairs++;
        KR_LOG(kr_debug_print_rix_sets, KR_LVL_DEBUG, "%s: pair %u: vmk%ld-vmnic%ld\n", name, pairs, vmknic, vmnic);
        if (*end == '\0') break;
        p = end + 1;
    }
    if (pairs == 0) return 0;
    kr_put_le32(rec, pairs);
    (void)call_rec(KR_OP_SET_HOSTPROF_ISCSIPINNING, KR_HOSTPROF_ISCSIPINNING_ARG, KR_FLAGS_IN, rec, sizeof rec);
    return 0;
}

int dalmek_pc_desig_sg(const char *args)
{
    if (args == nullptr) {
        kr_log_file_printf("No valid parameters specified.\n");
        desig_sg_usage();
        return -1;
    }
    words_t w;
    split_words(args, &w);
    uint32_t sgid = 0, ltl = 0;
    for (int pos = 0; pos < w.count; pos++) {
        if (pos == 0) {
            sgid = number(w.word[pos]);
            if (sgid > KR_MAX_SUB_GROUP) {
                kr_log_file_printf("Sub-group ID should be between 0 and %d.\n", KR_MAX_SUB_GROUP);
                return -1;
            }
        } else if (pos == 1) {
            char word[4];
            word_prefix(w, pos, word, 3);
            if (strcmp(word, "ltl") != 0) {
                kr_log_file_printf("Invalid string in command.\n");
                desig_sg_usage();
                return -1;
            }
        } else if (pos == 2) {
            ltl = number(w.word[pos]);
            if (ltl < KR_FIRST_PC_LTL || ltl > KR_LAST_LTL) {
                kr_log_file_printf("LTL number must be pc-ltl between %d and %d.\n", KR_FIRST_PC_LTL, KR_LAST_LTL);
                return -1;
            }
        } else {
            kr_log_file_printf("Too many arguments to the command.\n");
            desig_sg_usage();
            return -1;
        }
    }
    if (ltl == 0) {
        kr_log_file_printf("LTL not specified.\n");
        desig_sg_usage();
        return -1;
    }
    if (call_u32(KR_OP_SET_PC_BCAST_SGID, ltl, sgid) != KR_DPA_STATUS_OK) {
        kr_log_file_printf("Error: Failed to set %d as designated sub-group on ltl %d.\n", (int)sgid, (int)ltl);
        desig_sg_usage();
        return -1;
    }
    return 0;
}

// ---- keltar's twins ------------------------------------------------------------------------------------

int dravik_cmd_card_uuid_vmware(const char *args) { return card_uuid(keltar_flavour, args); }
int dravik_cmd_card_name(const char *args) { return card_name(keltar_flavour, args); }
int dravik_cmd_card_ip(const char *args) { return card_ip(keltar_flavour, args); }
int dravik_cmd_card_ipv6(const char *args) { return card_ipv6(keltar_flavour, args); }
int dravik_cmd_set_port_mode_and_native_vlan(const char *args) { return port_mode(keltar_flavour, args); }
