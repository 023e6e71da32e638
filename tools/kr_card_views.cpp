// Host card views of the inspection table: the software versions, the host
// record with its names, addresses, limits and global switches, the
// supervisor's uptime and the system port profiles. One data-path call per
// value; a value whose call fails leaves its line out.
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


// The flag words are built from bits: 0x01 asks for data back, 0x02 sends the buffer in, and 0x04
// marks a length that travels through the count pointer. So 0x03 is out plus in, and 0x05 is out
// plus counted.
constexpr uint32_t KR_FLAGS_OUT = 0x01;
constexpr uint32_t KR_FLAGS_IN_OUT = 0x03;
constexpr uint32_t KR_FLAGS_OUT_COUNTED = 0x05;

// This bit is ORed onto a port's LTL to form the call argument, so the port number must stay below
// bit 25.
constexpr uint32_t KR_VIEW_RESOLVED = 1u << 25;
constexpr uint32_t TUNNEL_MODE_L3 = 3;

constexpr uint32_t NAME_SIZE = 256;

// System information record (op 286).

// Profile record (op 301), as the data path writes it: the mode before the MTU.

// A u32 value that the data path wants a zero word sent for.
bool get_u32_sent(uint32_t op, uint32_t *value)
{
    // The word has to start at zero because the in-out flag sends these four bytes before the
    // answer overwrites them.
    uint8_t word[4] = {};
    if (rix_dpa_call1(op, 0, KR_FLAGS_IN_OUT, word, 4, nullptr) != KR_DPA_STATUS_OK) return false;
    *value = kr_get_le32(word);
    return true;
}

// A text returned in 'size' bytes; the buffer ends terminated whatever came back.
bool get_text(uint32_t op, uint32_t arg, char *text, uint32_t size)
{
    // Clearing the buffer first means that an answer shorter than the buffer is followed by zeros,
    // not by stack contents.
    memset(text, 0, size);
    // The capacity goes in through the count, so the fixed length argument of the call is 0. The
    // returned count is not used; the text ends at its first zero byte.
    uint32_t count = size;
    if (rix_dpa_call1(op, arg, KR_FLAGS_OUT_COUNTED, text, 0, &count) != KR_DPA_STATUS_OK) return false;
    text[size - 1] = '\0';
    return true;
}

// Prints one text value through a format holding a single %s. The size must not exceed NAME_SIZE,
// because get_text clears and terminates that many bytes of the local buffer.
void text_line(const char *format, uint32_t op, uint32_t size)
{
    char text[NAME_SIZE];
    if (get_text(op, 0, text, size)) kr_rcli_print(format, text);
}

// Prints one number through a format holding a single %d. The add argument shifts a zero-based
// value for display: with add 1, a returned 4 prints as 5. It is applied only after a successful
// call, so a failure never shows up as a bare 1.
void u32_line(const char *format, uint32_t op, uint32_t arg = 0, int add = 0)
{
    uint32_t v;
    if (kr_dpa_get_u32(op, arg, &v)) kr_rcli_print(format, (int)v + add);
}

// Prints one MAC address. The argument selects among several addresses served by the same
// operation, so the label in the format and the selector must be changed together.
void mac_line(const char *format, uint32_t op, uint32_t arg = 0)
{
    uint8_t mac[8] = {};
    if (rix_dpa_call1(op, arg, KR_FLAGS_OUT, mac, sizeof mac, nullptr) != KR_DPA_STATUS_OK) return;
    char text[20];
    snprintf_mac_address(text, sizeof text, mac);
    kr_rcli_print(format, text);
}

// The address word has its first octet in the lowest byte, which is the
// order the printer takes from memory.
void ip_line(const char *format, uint32_t op)
{
    uint8_t word[4] = {};
    if (rix_dpa_call1(op, 0, KR_FLAGS_OUT, word, 4, nullptr) != KR_DPA_STATUS_OK) return;
    uint32_t address;
    memcpy(&address, word, 4);
    char text[20];
    snprintf_ip_address(text, sizeof text, address);
    kr_rcli_print(format, text);
}

// Maps a zero-based state to its text: 2 gives "Completed", while 4 and above give "Unknown". The
// bound is a literal, so a new text needs the 4 raised with it.
const char *upgrade_text(uint32_t state)
{
    static const char *const texts[] = {"Default", "Started", "Completed", "Aborted"};
    return state < 4 ? texts[state] : "Unknown";
}

// Algorithm numbers start at 1 while the table starts at 0, hence the subtraction: 1 gives
// "destination-mac", 19 gives "vlan-only", and both 0 and 21 give "Unknown". The order of the
// names is therefore part of the mapping.
const char *lb_algo_name(uint32_t algo)
{
    static const char *const names[] = {
        "destination-mac",     "source-mac",         "source-dest-mac",         "destination-ip-vlan",
        "source-ip-vlan",      "source-dest-ip-vlan", "destination-port",       "source-port",
        "source-dest-port",    "dest-ip-port",        "source-ip-port",          "source-dest-ip-port",
        "dest-ip-port-vlan",   "source-ip-port-vlan", "source-dest-ip-port-vlan", "destination-ip",
        "source-ip",           "source-dest-ip",      "vlan-only",               "source-virtual-port-id",
    };
    // Ties the table length to the literal 20 in the range test below, so adding or dropping a
    // name without adjusting the test stops the build.
    static_assert(sizeof names / sizeof names[0] == 20);
    return algo >= 1 && algo <= 20 ? names[algo - 1] : "Unknown";
}

// Prints one profile from its raw record, which must be KR_SYS_PROFILE_REC_SIZE bytes long.
// Numbers are decoded by offset, so the record needs no particular alignment.
void display_profile_row(const uint8_t *rec)
{
    // The extra zeroed byte terminates a name that fills its whole field; the tagged VLAN list
    // gets the same treatment.
    char name[KR_SPR_NAME_SIZE + 1] = {};
    memcpy(name, rec + KR_SPR_NAME_OFF, KR_SPR_NAME_SIZE);
    char tagged[KR_SPR_LIST_SIZE + 1] = {};
    memcpy(tagged, rec + KR_SPR_LIST_OFF, KR_SPR_LIST_SIZE);
    kr_rcli_print("%-19s", name);
    kr_rcli_print("%5d", (int)kr_get_le32(rec + KR_SPR_ID_OFF));
    kr_rcli_print("%6d  ", (int)kr_get_le32(rec + KR_SPR_VLAN_OFF));
    kr_rcli_print("%5d  ", (int)kr_get_le32(rec + KR_SPR_MTU_OFF));
    kr_rcli_print("%-9s", kr_get_le32(rec + KR_SPR_MODE_OFF) != 0 ? "Trunk" : "Access");
    // Only the value 1 counts as full duplex; any other value prints as Half.
    kr_rcli_print("%-7s", kr_get_le32(rec + KR_SPR_DUPLEX_OFF) == 1 ? "Full" : "Half");
    // The value 1 stands for autonegotiation, not for a speed. Only 10, 100 and 1000 print as
    // numbers, so a zeroed field shows as Invalid.
    const uint32_t speed = kr_get_le32(rec + KR_SPR_SPEED_OFF);
    if (speed == 1)
        kr_rcli_print("%-8s", "Auto");
    else if (speed == 10 || speed == 100 || speed == 1000)
        kr_rcli_print("%-8d", (int)speed);
    else
        kr_rcli_print("%-8s", "Invalid");
    kr_rcli_print("%-s\n", tagged);
}

}  // namespace

// Prints the heading and then one row per record. The caller keeps ownership of the buffer, which
// must hold count whole records; a count of zero leaves just the heading.
void display_profile(const uint8_t *records, uint32_t count)
{
    kr_rcli_print("%-19s%5s%6s%6s  %-9s%-7s%-8s%-s\n", "Name", "ID", "VLAN", "MTU", "Mode", "Duplex", "Speed",
                  "Tagged VLANs");
    // Widening the index to size_t before multiplying keeps the byte offset from wrapping at 32
    // bits where size_t is wider.
    for (uint32_t i = 0; i < count; i++) display_profile_row(records + (size_t)i * KR_SYS_PROFILE_REC_SIZE);
}

// The in-band multiplexer entry is left alone: a view that cleared its valid
// flag would take the tunnel module's primary in-band MAC away.
int kr_card_version(const char *)
{
    // The position in this table is also the selector sent with the call, so entries cannot be
    // reordered independently of the data path.
    static const char *const formats[] = {"RIX Version: %s\n", "DOV Version: %s\n", "System Version: %s\n"};
    for (uint32_t selector = 0; selector < 3; selector++) {
        char text[KR_CARD_VERSION_SIZE];
        if (get_text(KR_OP_GET_CARD_VERSION, selector, text, sizeof text)) kr_rcli_print(formats[selector], text);
    }
    return 0;
}

// Splits a millisecond count into hours, minutes and seconds without zero padding. 3725000 ms
// becomes 3725 s and prints as (1:2:5). Hours are not folded into days, so the largest 32-bit
// count prints as (1193:2:47).
int kr_show_dov_uptime(const char *)
{
    uint32_t ms;
    if (!kr_dpa_get_u32(KR_OP_GET_DOV_UPTIME, 0, &ms)) return 0;
    const uint32_t s = ms / 1000;
    kr_rcli_print("DOV uptime (Hrs:Min:Sec): (%u:%u:%u)\n", s / 3600, (s / 60) % 60, s % 60);
    return 0;
}

// Prints the host record as a series of independent calls. Only the first one decides whether the
// view goes on, which is why it is not written as an ordinary value line.
int kr_card_dump(const char *)
{
    uint32_t uuid_type;
    // This call doubles as a probe of the card interface: if it fails, one message replaces the
    // whole view.
    if (!kr_dpa_get_u32(KR_OP_GET_CARD_UUID_TYPE, 0, &uuid_type)) {
        kr_rcli_print("kr_card_dmp: card API is not working\n");
        return 0;
    }
    char text[NAME_SIZE];
    // The number from the probe and the text from this call share a line, so a failed text call
    // drops the type as well. KR_CARD_STR_SIZE has to fit in the NAME_SIZE buffer.
    if (get_text(KR_OP_GET_CARD_UUID, 0, text, KR_CARD_STR_SIZE)) kr_rcli_print("Card UUID type %2d: %s\n", (int)uuid_type, text);
    text_line("Card name: %s\n", KR_OP_GET_CARD_NAME, NAME_SIZE);
    text_line("Switch name: %s\n", KR_OP_GET_CARD_SWITCH_NAME, NAME_SIZE);
    text_line("Switch alias: %s\n", KR_OP_GET_CARD_SWITCH_ALIAS, NAME_SIZE);
    text_line("Switch uuid: %s\n", KR_OP_GET_CARD_SWITCH_UUID, KR_CARD_STR_SIZE);
    u32_line("Card domain: %d\n", KR_OP_GET_CARD_DOMAIN);
    // The slot is one more than the number the data path returns.
    u32_line("Card slot: %d\n", KR_OP_GET_CARD_NUMBER, 0, 1);
    uint32_t mode;
    if (kr_dpa_get_u32(KR_OP_GET_CARD_TUNNEL_MODE, 0, &mode)) {
        kr_rcli_print("RIX Tunnel Mode: %s\n", mode == TUNNEL_MODE_L3 ? "L3 Mode" : "L2 Mode");
        if (mode == TUNNEL_MODE_L3) {
            // Without the index the VLAN line still asks for LTL 0.
            uint32_t ltl = 0;
            if (kr_dpa_get_u32(KR_OP_GET_CARD_L3_CTRL_LTL, 0, &ltl)) kr_rcli_print("L3 Ctrl Index: %d\n", (int)ltl);
            // The view bit and the port index share one argument: index 49 is sent as 0x02000031.
            u32_line("L3 Ctrl VLAN: %d\n", KR_OP_GET_PORT_NATIVE_VLAN, KR_VIEW_RESOLVED | ltl);
        }
    }
    // The control, packet and SPAN addresses come from one operation and differ only in the
    // selector 1, 2 or 3.
    mac_line("RIX Control (AIPC) MAC: %s\n", KR_OP_GET_CARD_MAC_ADDRESS, 1);
    mac_line("RIX Packet (Inband) MAC: %s\n", KR_OP_GET_CARD_MAC_ADDRESS, 2);
    mac_line("RIX Control Agent (DPA) MAC: %s\n", KR_OP_GET_USER_DPA_MAC);
    mac_line("RIX SPAN MAC: %s\n", KR_OP_GET_CARD_MAC_ADDRESS, 3);
    mac_line("Primary DOV MAC : %s\n", KR_OP_GET_CARD_PRI_DOV_MAC);
    mac_line("Primary DOV PKT MAC : %s\n", KR_OP_GET_CARD_ACTIVE_DOV_PKT_MAC);
    mac_line("Primary DOV MGMT MAC : %s\n", KR_OP_GET_CARD_ACTIVE_DOV_MGMT_MAC);
    mac_line("Standby DOV CTRL MAC : %s\n", KR_OP_GET_CARD_STBY_DOV_CTRL_MAC);
    ip_line("Management IPv4 address: %s\n", KR_OP_GET_CARD_MANAGEMENT_IP);
    uint8_t v6[16] = {};
    if (rix_dpa_call1(KR_OP_GET_CARD_MANAGEMENT_IPV6, 0, KR_FLAGS_OUT, v6, sizeof v6, nullptr) == KR_DPA_STATUS_OK) {
        char v6_text[50];
        snprintf_ipv6_address(v6_text, sizeof v6_text, v6);
        kr_rcli_print("Management IPv6 address: %s\n", v6_text);
    }
    ip_line("Primary L3 Control IPv4 address: %s\n", KR_OP_GET_CARD_PRI_L3CONTROL_IP);
    mac_line("Secondary DOV MAC : %s\n", KR_OP_GET_CARD_SEC_DOV_MAC);
    ip_line("Secondary L3 Control IPv4 address: %s\n", KR_OP_GET_CARD_SEC_L3CONTROL_IP);
    uint32_t v;
    if (kr_dpa_get_u32(KR_OP_GET_CARD_UPGRADE_STATE, 0, &v)) kr_rcli_print("Upgrade : %s\n", upgrade_text(v));
    // Physical and virtual limits likewise share an operation, with selectors 1 and 2.
    u32_line("Max physical ports: %d\n", KR_OP_GET_CARD_MAX_PORTS, 1);
    u32_line("Max virtual ports: %d\n", KR_OP_GET_CARD_MAX_PORTS, 2);
    u32_line("Card control VLAN: %d\n", KR_OP_GET_CARD_CONTROL_VLAN);
    u32_line("Card packet VLAN: %d\n", KR_OP_GET_CARD_PACKET_VLAN);
    if (kr_dpa_get_u32(KR_OP_GET_CARD_MCAST, 0, &v, 1)) kr_rcli_print("Control type multicast: %s\n", v != 0 ? "Yes" : "No");
    // The sense is inverted here: a heartbeat value of 0 prints headless "Yes". The same operation
    // is called again further down for "Heartbeat Set", where 0 prints "False" and 1 prints
    // "True".
    if (kr_dpa_get_u32(KR_OP_GET_DPA_HEARTBEAT, 0, &v)) kr_rcli_print("Card Headless Mode : %s\n", v != 0 ? "No" : "Yes");
    // The record is read by byte offset: three 16-bit counts at 0, 2 and 4, then a 64-bit memory
    // figure at 8. Bytes 6 and 7 are passed over.
    uint8_t sys[KR_CARD_SYSINFO_SIZE] = {};
    if (rix_dpa_call1(KR_OP_GET_CARD_SYSTEM_INFO, 0, KR_FLAGS_OUT, sys, sizeof sys, nullptr) == KR_DPA_STATUS_OK) {
        kr_rcli_print("       Processors: %d\n", (int)kr_get_le16(sys + 0));
        kr_rcli_print("  Processor Cores: %d\n", (int)kr_get_le16(sys + 2));
        kr_rcli_print("Processor Sockets: %d\n", (int)kr_get_le16(sys + 4));
        kr_rcli_print("  Kernel Memory:   %lld\n", (long long)kr_get_le64(sys + 8));
    }
    u32_line("Port link-up delay: %ds\n", KR_OP_GET_PORT_LINK_UP_TIMER_INTERVAL);
    if (get_u32_sent(KR_OP_CARD_GET_UUFB_ENABLED, &v)) kr_rcli_print("Global UUFB: %s\n", v != 0 ? "ENABLED" : "DISABLED");
    if (kr_dpa_get_u32(KR_OP_GET_DPA_HEARTBEAT, 0, &v)) kr_rcli_print("Heartbeat Set: %s\n", v == 1 ? "True" : "False");
    if (kr_dpa_get_u32(KR_OP_GET_PORT_PC_LOAD_BALANCE_ALGO, 0, &v)) {
        // The raw number is logged because the printed name turns every value outside 1 to 20 into
        // the same "Unknown".
        KR_LOG_SHOW(kr_debug_print_krdump, KR_LOG_MOD_DUMP, KR_LVL_DEBUG, "PC LB Algo: %u\n", v);
        kr_rcli_print("PC LB Algo: %s\n", lb_algo_name(v));
    }
    if (get_u32_sent(KR_OP_CARD_GET_ASYNC_EVENT_STATE, &v))
        kr_rcli_print("Datapath portset event in progress : %s\n", v != 0 ? "yes" : "no");
    return 0;
}

// Fetches the profiles in two steps, the count first and then all records in one call. The buffer
// is sized from the count, so the order cannot be swapped.
int kr_show_system_profile(const char *)
{
    uint32_t n;
    if (!kr_dpa_get_u32(KR_OP_GET_PROFILE_COUNT, 0, &n)) return 0;
    // Keeps the byte count computed below within 32 bits. Without this limit the product could
    // wrap and describe a much smaller buffer than the one allocated.
    if (n > 0xFFFFFFFFu / KR_SYS_PROFILE_REC_SIZE) return 0;
    // Zeroed memory means a record the second call leaves unwritten prints with an empty name
    // instead of leftover heap data.
    uint8_t *records = static_cast<uint8_t *>(calloc(n, KR_SYS_PROFILE_REC_SIZE));
    if (records == nullptr) return 0;
    uint32_t count = n * (uint32_t)KR_SYS_PROFILE_REC_SIZE;
    if (rix_dpa_call1(KR_OP_GET_PROFILE_DATA, 0, KR_FLAGS_OUT_COUNTED, records, 0, &count) == KR_DPA_STATUS_OK)
        display_profile(records, n);
    // Reached whether or not the data call succeeded, so the buffer is released on both paths.
    free(records);
    return 0;
}
