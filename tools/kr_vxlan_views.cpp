// The VXLAN views: the active encapsulation interfaces, the encapsulation of a
// port or a source MAC, and the remote VTEPs of the segment bridge domains.
// The supervisor's variants page their listings by a cookie.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "if_index.h"
#include "kr_bytes.h"
#include "krdebug.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

extern uint32_t kr_debug_print_krdump;

namespace {

constexpr uint32_t KR_FLAGS_OUT = 0x01, KR_FLAGS_IN_OUT = 0x03, KR_FLAGS_OUT_COUNTED = 0x05;
constexpr uint32_t KR_LTL_ACTUAL = 0x2000000;
constexpr uint32_t KR_FIRST = 0xFFFFFFFF;
constexpr uint32_t KR_XFACE_INFO_SIZE = 20, KR_ENCAP_INFO_SIZE = 16, KR_VTEP_SIZE = 12;
constexpr uint32_t KR_VTEP_NO_PUBLISH = 0x2;

bool call(uint32_t op, uint32_t ident, uint32_t flags, uint8_t *rec, uint32_t size)
{
    return rix_dpa_call1(op, ident, flags, rec, size, nullptr) == KR_DPA_STATUS_OK;
}

bool port_info(uint32_t arg, uint8_t rec[KR_PORT_INFO_SIZE])
{
    memset(rec, 0, KR_PORT_INFO_SIZE);
    return call(KR_OP_GET_PORT_INFO, arg, KR_FLAGS_OUT, rec, KR_PORT_INFO_SIZE);
}

// "a.b.c.d" of a host-order address.
void ip_text(char *buf, size_t size, uint32_t ip) { snprintf_ip_address(buf, size, htonl(ip)); }

void device_name(const uint8_t *info, char name[KR_PI_DEVICE_NAME_SIZE])
{
    memcpy(name, info + KR_PI_DEVICE_NAME, KR_PI_DEVICE_NAME_SIZE);
    name[KR_PI_DEVICE_NAME_SIZE - 1] = '\0';
}

void trace_args(const char *fn, const char *form, const char *args)
{
    if ((kr_debug_print_krdump & KR_LVL_DEBUG) != 0)
        KR_LOG(kr_debug_print_krdump, KR_LVL_DEBUG, form, fn, args != nullptr ? args : "");
}

// The cookie rule of the supervisor's variants: 1 with the starting point in
// '*start', 0 with the text to be read otherwise, -1 after the error line.
int cookie_start(const char *args, const char *invalid, uint32_t *start)
{
    if (args == nullptr || strlen(args) <= 5 || strncmp(args, "cookie", 6) != 0) return 0;
    const char *value = kr_find_next_arg(args);
    if (value == nullptr) {
        kr_rcli_print("Error : no cookie param received\n");
        return -1;
    }
    *start = (uint32_t)strtoul(value, nullptr, 0);
    if (*start == 0) {
        kr_rcli_print("%s", invalid);
        return -1;
    }
    return 1;
}

}  // namespace

// ---- show vxlan interfaces ----------------------------------------------------------------------

int kr_show_vxlan_xfaces(const char *args)
{
    trace_args("kr_show_vxlan_xfaces", "In %s: args =%s\n", args);
    uint32_t ltl = KR_FIRST;
    bool resumed = false;
    if (args != nullptr) {
        const int c = rix_rcli_fromdpa != 0 ? cookie_start(args, "Invalid LTL\n", &ltl) : 0;
        if (c < 0) return -1;
        if (c == 0) {
            kr_rcli_print("Syntax Error\n");
            return -1;
        }
        resumed = true;
    }
    if (!resumed)
        kr_rcli_print("LTL     DOV Port      IP       Seconds since Last   Rix Port\n"
                      "                               IGMP Query Received\n"
                      "(* = IGMP Join Interface/Designated VTEP)\n"
                      "-----------------------------------------------------------\n");
    bool first = !resumed;
    uint8_t word[4];
    while (call(KR_OP_GET_NEXT_L2LISP_XFACE, ltl, KR_FLAGS_OUT, word, sizeof word)) {
        ltl = kr_get_le32(word);
        uint8_t row[KR_XFACE_INFO_SIZE] = {};
        uint8_t info[KR_PORT_INFO_SIZE];
        if (call(KR_OP_GET_L2LISP_XFACE_INFO, ltl, KR_FLAGS_OUT, row, sizeof row) && port_info(ltl | KR_LTL_ACTUAL, info)) {
            char ifname[16] = {}, ip[20] = {}, dev[KR_PI_DEVICE_NAME_SIZE];
            const uint32_t if_index = kr_get_le32(info + KR_PI_IF_INDEX);
            if (if_index != 0) snprintf_if_index_short(ifname, sizeof ifname, if_index);
            ifname[sizeof ifname - 1] = '\0';
            ip_text(ip, sizeof ip, kr_get_le32(row + 4));
            device_name(info, dev);
            kr_rcli_print("%3d %12s %13s %9d %16s", (int)ltl, ifname, ip, (int)kr_get_le32(row + 8), dev);
        }
        if (first) kr_rcli_print("%10s\n", "*");
        else kr_rcli_print("\n");
        first = false;
        if (rix_rcli_fromdpa != 0) {
            rix_rcli_more_output = ltl;
            return 0;
        }
    }
    if (rix_rcli_fromdpa != 0) rix_rcli_more_output = 0;
    kr_rcli_print("\n");
    return 0;
}

// ---- Encapsulation of a port or a MAC -------------------------------------------------------------

int kr_show_vxlan_encap_info(const uint8_t *mac)
{
    uint8_t q[KR_ENCAP_INFO_SIZE] = {};
    memcpy(q, mac, 6);
    if (rix_dpa_call1(KR_OP_L2LISP_GET_ENCAP_INFO, 6, KR_FLAGS_IN_OUT, q, sizeof q, nullptr) != KR_DPA_STATUS_OK) {
        kr_rcli_print("Can't get encapsulating info\n");
        return 0;
    }
    const uint32_t ltl = kr_get_le32(q + 8);
    char ip[20] = {}, smac[20] = {};
    ip_text(ip, sizeof ip, kr_get_le32(q + 12));
    snprintf_mac_address(smac, sizeof smac, q);
    kr_rcli_print("Encapsulating VXLAN Interface LTL: %d\n", (int)ltl);
    kr_rcli_print("Encapsulating Source IP: %s\n", ip);
    kr_rcli_print("Encapsulating Source MAC: %s\n\n", smac);
    if (!((ltl >= 1 && ltl <= 16) || (ltl >= 49 && ltl <= 560))) return 0;
    uint8_t pinned[4] = {};
    const bool pin_ok = call(KR_OP_GET_PORT_VETH_TO_PHYS_PINNING, ltl, KR_FLAGS_OUT, pinned, sizeof pinned);
    uint8_t info[KR_PORT_INFO_SIZE];
    if (!port_info(ltl | KR_LTL_ACTUAL, info)) return 0;
    const uint32_t eff_sgid = kr_get_le32(info + KR_PI_PINNED_SUB_GRP_ID);
    if (!pin_ok && eff_sgid == 32) return 0;
    char dev[KR_PI_DEVICE_NAME_SIZE];
    device_name(info, dev);
    kr_rcli_print("Pinning of VXLAN Interface to the Uplink:\n");
    kr_rcli_print("  LTL    IfIndex  PC_LTL  DOV_SGID  Eff_SGID  iSCSI_LTL*  Name\n");
    kr_rcli_print("%5d   %8x  %6d  %8d  %8d  %9d   %s\n", (int)ltl, kr_get_le32(info + KR_PI_IF_INDEX),
                  (int)kr_get_le32(info + KR_PI_PC_LTL_USED), (int)kr_get_le32(info + KR_PI_PINNED_SGIDS_DOV),
                  (int)eff_sgid, pin_ok ? (int)kr_get_le32(pinned) : 0, dev);
    return 0;
}

void kr_show_vxlan_encap_dump_ltl(uint32_t ltl)
{
    uint8_t mac[6] = {};
    uint32_t count = sizeof mac;
    if (rix_dpa_call1(KR_OP_GET_PORT_MAC_ADDR, ltl, KR_FLAGS_OUT_COUNTED, mac, 0, &count) != KR_DPA_STATUS_OK) {
        kr_rcli_print("Can't get MAC for LTL %d\n", (int)ltl);
        return;
    }
    char mac_text[20] = {};
    snprintf_mac_address(mac_text, sizeof mac_text, mac);
    uint8_t info[KR_PORT_INFO_SIZE];
    if (!port_info(ltl, info)) {
        kr_rcli_print("Can't get port information for LTL %d\n", (int)ltl);
        return;
    }
    const uint32_t seg = kr_get_le32(info + KR_PI_SEG_ID);
    if (seg == 0) {
        kr_rcli_print("Port is not in a segment\n");
        return;
    }
    uint8_t bd[KR_BD_INFO_SIZE] = {};
    kr_put_le32(bd + KR_BDI_SEGMENT_ID, seg);
    call(KR_OP_GET_HWBD_FOR_SEGID, 0, KR_FLAGS_IN_OUT, bd, sizeof bd);
    if (kr_get_le32(bd + KR_BDI_HWBD) == 0) {
        kr_rcli_print("Can't get BD info for Segment ID %d\n", (int)seg);
        return;
    }
    char name[KR_BD_NAME_SIZE];
    memcpy(name, bd + KR_BDI_NAME, KR_BD_NAME_SIZE - 1);
    name[KR_BD_NAME_SIZE - 1] = '\0';
    char group[20] = {};
    ip_text(group, sizeof group, kr_get_le32(bd + KR_BDI_GROUP_IP));
    kr_rcli_print("Encapsulation details for LTL %d in BD \"%s\":\n", (int)ltl, name);
    kr_rcli_print("Source MAC: %s\n", mac_text);
    kr_rcli_print("Segment ID: %d\n", (int)seg);
    kr_rcli_print("Multicast Group IP: %s\n\n", group);
    kr_show_vxlan_encap_info(mac);
}

int kr_show_vxlan_encap_ltl(const char *args)
{
    trace_args("kr_show_vxlan_encap_ltl", "In %s: args = %s\n", args);
    if (rix_rcli_fromdpa == 0) {
        if (args == nullptr) {
            kr_rcli_print("Syntax Error\n");
            return -1;
        }
        kr_show_vxlan_encap_dump_ltl((uint32_t)strtoul(args, nullptr, 0));
        return 0;
    }
    uint32_t ltl = KR_FIRST;
    if (args != nullptr && strlen(args) <= 5) {
        const uint32_t one = (uint32_t)strtoul(args, nullptr, 0);
        if (one == 0) {
            kr_rcli_print("Invalid LTL\n");
            return -1;
        }
        kr_show_vxlan_encap_dump_ltl(one);
        return 0;
    }
    if (cookie_start(args, "Invalid LTL\n", &ltl) < 0) return -1;
    auto *info = static_cast<uint8_t *>(malloc(KR_PORT_INFO_SIZE));
    if (info == nullptr) {
        kr_rcli_print("%s: malloc failed\n", "kr_show_vxlan_encap_ltl");
        return 0;
    }
    uint8_t word[4];
    while (call(KR_OP_GET_NEXT_VALID_PORT, ltl, KR_FLAGS_OUT, word, sizeof word)) {
        ltl = kr_get_le32(word);
        if (!port_info(ltl | KR_LTL_ACTUAL, info) || kr_get_le32(info + KR_PI_SEG_ID) == 0) continue;
        kr_show_vxlan_encap_dump_ltl(ltl);
        rix_rcli_more_output = ltl;
        free(info);
        return 0;
    }
    rix_rcli_more_output = 0;
    kr_rcli_print("\n");
    free(info);
    return 0;
}

int kr_show_vxlan_encap_mac(const char *args)
{
    if (args == nullptr) {
        kr_rcli_print("Syntax: show vxlan-encap mac <MAC.MAC.MAC>\n");
        return 0;
    }
    uint8_t mac[6];
    if (kr_parse_mac_address(mac, args) != 0) {
        kr_rcli_print("Incorrect MAC Address %s\n", args);
        return 0;
    }
    if ((mac[0] & 1) != 0) {
        kr_rcli_print("MAC cannot be multicast or broadcast: %s\n", args);
        return 0;
    }
    kr_rcli_print("Encapsulation details for MAC: %s\n\n", args);
    return kr_show_vxlan_encap_info(mac);
}

// ---- VTEPs ---------------------------------------------------------------------------------------

void kr_vxlan_dump_bd_vteps(uint32_t hwbd)
{
    uint8_t bd[KR_BD_INFO_SIZE] = {};
    if (!call(KR_OP_GET_BD_INFO, hwbd, KR_FLAGS_OUT, bd, sizeof bd) || kr_get_le16(bd + KR_BDI_BD_TYPE) != 1) return;
    char name[KR_BD_NAME_SIZE];
    memcpy(name, bd + KR_BDI_NAME, KR_BD_NAME_SIZE - 1);
    name[KR_BD_NAME_SIZE - 1] = '\0';
    kr_rcli_print("Bridge-Domain: %s Segment ID: %d\n", name, (int)kr_get_le32(bd + KR_BDI_SEGMENT_ID));
    kr_rcli_print("Designated Remote VTEP IPs (*=forwarding publish incapable):\n");
    uint8_t e[KR_VTEP_SIZE] = {};
    while (call(KR_OP_VTEP_GET_NEXT, hwbd, KR_FLAGS_IN_OUT, e, sizeof e)) {
        char ip[20] = {};
        ip_text(ip, sizeof ip, kr_get_le32(e));
        kr_rcli_print("%s(DSN: %u)%s", ip, (unsigned)e[8], (kr_get_le32(e + 4) & KR_VTEP_NO_PUBLISH) != 0 ? "*, " : ", ");
    }
    kr_rcli_print("\n\n");
}

int kr_vxlan_show_vteps(const char *args)
{
    trace_args("kr_vxlan_show_vteps", "In %s: args =%s\n", args);
    uint32_t hwbd = 0;
    if (rix_rcli_fromdpa == 0) {
        if (args != nullptr) {
            kr_rcli_print("Syntax error\n");
            return -1;
        }
        uint8_t word[4];
        while (call(KR_OP_GET_NEXT_HWBD, hwbd, KR_FLAGS_OUT, word, sizeof word)) {
            hwbd = kr_get_le32(word);
            kr_vxlan_dump_bd_vteps(hwbd);
        }
        return 0;
    }
    if (args != nullptr) {
        const int c = cookie_start(args, "Invalid BD\n", &hwbd);
        if (c < 0) return -1;
        if (c == 0) {
            kr_rcli_print("Syntax Error\n");
            return -1;
        }
    }
    uint8_t word[4];
    if (call(KR_OP_GET_NEXT_HWBD, hwbd, KR_FLAGS_OUT, word, sizeof word)) {
        hwbd = kr_get_le32(word);
        kr_vxlan_dump_bd_vteps(hwbd);
        rix_rcli_more_output = hwbd;
        return 0;
    }
    rix_rcli_more_output = 0;
    kr_rcli_print("\n");
    return 0;
}

int kr_vxlan_show_vteps_bd(const char *args)
{
    trace_args("kr_vxlan_show_vteps_bd", "In %s: args =%s\n", args);
    if (args == nullptr) {
        kr_rcli_print("Syntax: show vxlan-vteps bd-name <bd-name>\n");
        return 0;
    }
    uint8_t bd[KR_BD_INFO_SIZE] = {};
    strncpy(reinterpret_cast<char *>(bd + KR_BDI_NAME), args, KR_BD_NAME_SIZE - 1);
    bd[KR_BD_INFO_SIZE - 4] = 0;
    call(KR_OP_GET_HWBD_FOR_BDNAME, 0, KR_FLAGS_IN_OUT, bd, sizeof bd);
    const uint32_t hwbd = kr_get_le32(bd + KR_BDI_HWBD);
    if (hwbd == 0) {
        kr_rcli_print("BD-name %s does not exist\n", args);
        return 1;
    }
    kr_vxlan_dump_bd_vteps(hwbd);
    return 0;
}
