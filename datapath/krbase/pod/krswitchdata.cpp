// The supervisor's switch and host texts: their command tables, the update
// procedures with the stored copy, the version lines and the re-entry guards,
// and the effect of every line on the card record, the ports and the tunnel
// module.
#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "krcard.h"
#include "krcmd.h"
#include "krheap.h"
#include "krinband.h"
#include "krlog.h"
#include "krport_info.h"
#include "krport_inband.h"
#include "krport_link.h"
#include "krport_macmove.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "krstrings.h"
#include "krstun_hooks.h"
#include "krswitchdata.h"

#define SW_ERR(...) KR_LOG(kr_debug_print_krswitchdata, KR_LVL_LOG, __VA_ARGS__)
#define SW_TRACE(...) KR_LOG(kr_debug_print_krswitchdata, KR_LVL_DEBUG, __VA_ARGS__)
#define SW_TRACE8(...) KR_LOG(kr_debug_print_krswitchdata, KR_LVL_INFO, __VA_ARGS__)

namespace {

constexpr uint32_t kControlReservedVlan = 3969;
constexpr uint32_t kPacketReservedVlan = 3968;
constexpr uint32_t kMaxVlan = 4095;
constexpr uint32_t kUpgradeInProgress = 1;
constexpr const char *kOldDovVersion = "4.0(4)QB1(3)";
constexpr size_t kOldDovVersionCompared = 11;

// The switch data state.
struct switch_data_t {
    char *stored = nullptr;
    uint32_t stored_len = 0;
    uint32_t stored_valid = 0;
    std::atomic<uint32_t> in_progress{0};
    uint32_t modified = 0;
    uint32_t profile_lines = 0;
    int32_t last_major = -1;
    int32_t last_minor = -1;
};
switch_data_t sd;
std::atomic<uint32_t> hostdata_in_progress{0};

uint32_t priv(uint32_t ltl) { return ltl | KR_LTL_PRIV_FLAG; }

int put_u32(int (*op)(uint32_t, const void *), uint32_t arg, uint32_t value)
{
    uint8_t buf[4];
    kr_put_le32(buf, value);
    return op(arg, buf);
}

int put_u32_io(int (*op)(uint32_t, void *), uint32_t arg, uint32_t value)
{
    uint8_t buf[4];
    kr_put_le32(buf, value);
    return op(arg, buf);
}

uint32_t number(const char *text) { return (uint32_t)strtoul(text, nullptr, 0); }

constexpr krcmd_entry_t cmd(std::initializer_list<const char *> keywords, const char *syntax, const char *help,
                            krcmd_handler_t handler)
{
    krcmd_entry_t row{KRCMD_CMD, handler, nullptr, help, syntax, {}, 0};
    size_t k = 0;
    for (const char *word : keywords) row.keyword[k++] = word;
    return row;
}
constexpr krcmd_entry_t heading(const char *text) { return krcmd_entry_t{KRCMD_HEADING, nullptr, nullptr, text, nullptr, {}, 0}; }
constexpr krcmd_entry_t more(const char *text) { return krcmd_entry_t{KRCMD_HELP, nullptr, nullptr, text, nullptr, {}, 0}; }
constexpr krcmd_entry_t end_row() { return krcmd_entry_t{KRCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0}; }

// ---- Version lines --------------------------------------------------------------------------------

// M or M.m; false only without an argument.
bool read_version(const char *text, int32_t *major, int32_t *minor)
{
    if (text == nullptr) return false;
    char *end = nullptr;
    *major = (int32_t)strtoul(text, &end, 0);
    *minor = end != nullptr && *end == '.' ? (int32_t)strtoul(end + 1, nullptr, 0) : 0;
    return true;
}

int stop_parse(void)
{
    sd.last_major = sd.last_minor = -1;
    return KRCMD_STOP;
}

int switch_cmd_data_version(const char *text)
{
    int32_t major, minor;
    if (!read_version(text, &major, &minor)) {
        SW_ERR("SWD_DATA_VER %s: Bad data version (%s)", __func__, "");
        return stop_parse();
    }
    SW_TRACE("%s: version %d.%d", __func__, major, minor);
    if (major < sd.last_major || (major == sd.last_major && minor <= sd.last_minor)) return stop_parse();
    sd.last_major = major;
    sd.last_minor = minor;
    if (major == 1 && minor == 0) {
        kr_profile_delete_all();
        kr_inb_phys_table_clear();
        return 0;
    }
    SW_ERR("SWD_INVALID_VER Invalid switch data version (%d, %d)", major, minor);
    return stop_parse();
}

int switch_cmd_end_version(const char *text)
{
    int32_t major, minor;
    if (!read_version(text, &major, &minor))
        SW_ERR("SWD_DATA_VER %s: Bad data version (%s)", __func__, "");
    else if (major != sd.last_major || minor != sd.last_minor)
        SW_ERR("SWD_DATA_VER_LAST %s: Mismatch with last seen data-version. (%d, %d) vs. (%d, %d)", __func__,
               sd.last_major, sd.last_minor, major, minor);
    return stop_parse();
}

// ---- Card lines ----------------------------------------------------------------------------------

int switch_cmd_switch_domain(const char *text)
{
    uint8_t buf[4] = {};
    if (kr_get_card_domain(0, buf) != 0) {
        SW_ERR("SWD_CARD_DOM %s: Failed getting existing card domain, not setting new card domain", __func__);
        return 0;
    }
    if (text == nullptr) return 0;
    uint32_t old = kr_get_le32(buf);
    uint32_t domain = number(text);
    SW_TRACE("%s: domain %u", __func__, domain);
    kr_datapath_card_domain_id_changed(domain);
    if (put_u32(kr_set_card_domain, 0, domain) != 0) kr_datapath_card_domain_id_changed(old);
    return 0;
}

int switch_cmd_switch_name(const char *)
{
    SW_TRACE("%s: switch name", __func__);
    return 0;
}

int switch_cmd_cntl_type_multicast(const char *text)
{
    if (text == nullptr) return 0;
    uint8_t byte = (uint8_t)number(text);
    SW_TRACE("%s: cntl_type_mcast %u", __func__, (unsigned)byte);
    if (kr_set_card_mcast(0, &byte) != 0) return 0;
    if (byte == 1) SW_TRACE("%s: cntl_type_multicast", __func__);
    else SW_TRACE("%s: no cntl_type_multicast", __func__);
    return 0;
}

// ---- MAC lines -----------------------------------------------------------------------------------

void switch_print_mac(const char *tag, const uint8_t *m)
{
    SW_TRACE("%s: %s mac %02x:%02x:%02x:%02x:%02x:%02x", "switch_print_mac", tag, m[0], m[1], m[2], m[3], m[4], m[5]);
}

// The line's MAC into an 8-byte buffer; false when it does not parse.
bool line_mac(const char *text, const char *tag, uint8_t mac[8])
{
    memset(mac, 0, 8);
    if (text == nullptr || kr_parse_mac_address(mac, text) != 0) return false;
    switch_print_mac(tag, mac);
    return true;
}

int switch_cmd_primary_mac(const char *text)
{
    SW_TRACE("Primary MAC command (%s)", text != nullptr ? text : "");
    uint8_t mac[8];
    if (!line_mac(text, "primary", mac)) {
        SW_ERR("SWD_PRI_DOV_MAC Failed to parse primary dov ctrl mac address");
        return -1;
    }
    if (kr_set_card_pri_dov_mac(0, mac) != 0) SW_ERR("Problem in setting Primary DOV MAC Address");
    switch_cmd_stun_set_cp_aipc_mac(mac);
    return 0;
}

int switch_cmd_active_pkt_mac(const char *text)
{
    SW_TRACE("Active pkt MAC command (%s)", text != nullptr ? text : "");
    uint8_t mac[8];
    if (!line_mac(text, "active-pkt", mac)) {
        SW_ERR("SWD_PRI_DOV_PKT Failed to parse primary dov pkt mac address");
        return -1;
    }
    if (kr_set_card_active_dov_pkt_mac(mac) != 0) SW_ERR("SWD_ACT_PWD_MAC Problem setting Active DOV PKT MAC Addr");
    return 0;
}

int switch_cmd_active_mgmt_mac(const char *text)
{
    SW_TRACE("Active mgmt MAC command (%s)", text != nullptr ? text : "");
    uint8_t mac[8];
    if (!line_mac(text, "active-mgmt", mac)) {
        SW_ERR("SWD_PRI_DOV_MGMT Failed to parse primary dov mgmt mac addr");
        return -1;
    }
    if (kr_set_card_active_dov_mgmt_mac(mac) != 0) SW_ERR("SWD_ACT_MGMT_MAC Problem setting Active DOV MGMT MAC Addr");
    return 0;
}

int switch_cmd_standby_ctrl_mac(const char *text)
{
    SW_TRACE("Standby control MAC command (%s)", text != nullptr ? text : "");
    uint8_t mac[8];
    if (!line_mac(text, "standby-control", mac)) {
        SW_ERR("SWD_STBDY_MAC Failed to parse standby dov ctrl mac address");
        return -1;
    }
    if (kr_set_card_stby_dov_ctrl_mac(0, mac) != 0) SW_ERR("SWD_STBD_MAC_SET Problem setting Standby DOV CTRL MAC Addr");
    return 0;
}

int switch_cmd_secondary_mac(const char *text)
{
    uint8_t mac[8];
    line_mac(text, "secondary", mac);
    return 0;
}

// ---- Tunnel lines ----------------------------------------------------------------------------------

bool switch_dov_version_is_old(void)
{
    char version[KR_CARD_VERSION_SIZE] = {};
    uint32_t len = sizeof version;
    if (kr_get_card_version(1, version, &len) != 0) {
        SW_ERR("SWD_CARD_VER Could not get Card Version from DP");
        return false;
    }
    version[sizeof version - 1] = '\0';
    char word[KR_CARD_VERSION_SIZE];
    strncpy_until_space(word, sizeof word, version);
    SW_TRACE8("Extracted DOV Version %s", word);
    return strncmp(word, kOldDovVersion, kOldDovVersionCompared) == 0;
}

// 1 when the line may go on, 0 when it is skipped, -1 when the state cannot be read.
int upgrade_gate(const char *skip)
{
    uint8_t buf[4] = {};
    if (kr_get_card_upgrade_state(0, buf) != 0) {
        SW_ERR("SWD_CARD_UPGR Could not get Card Upgrade State from DP");
        return -1;
    }
    if (kr_get_le32(buf) != kUpgradeInProgress || switch_dov_version_is_old()) return 1;
    SW_TRACE8("%s", skip);
    return 0;
}

int switch_cmd_wyr_mode(const char *text)
{
    SW_TRACE8("WYR STUN mode command (%s)", text != nullptr ? text : "");
    return switch_cmd_stun_set_tunnel_mode(text);
}

int switch_cmd_l3control_ipaddr(const char *text)
{
    if (text == nullptr) return -1;
    SW_TRACE8("WYR STUN l3control IP address command (%s)", text);
    uint32_t ip = 0;
    if (kr_parse_ip_address(&ip, text) == 0) {
        uint8_t word[4];
        memcpy(word, &ip, 4);
        kr_set_card_pri_l3control_ip(0, word);
    }
    if (upgrade_gate("Wrong OD Version during upgrade, ignoring L3 Control IP field.") != 1) return -1;
    return switch_cmd_stun_set_cp_ip_addr(text);
}

int switch_cmd_l3control_ipaddr_secondary(const char *text)
{
    if (text == nullptr) return -1;
    SW_TRACE8("WYR STUN l3control Secondary IP address command (%s)", text);
    if (upgrade_gate("Wrong OD Version during upgrade.") != 1) return -1;
    return switch_cmd_stun_set_cp_ip_addr_secondary(text);
}

// upgrade state N [mac M [l3control-ipv4 A]]
int switch_cmd_upgrade(const char *text)
{
    if (text == nullptr) {
        SW_ERR("SWD_INVAL_ARGS %s: Null args", __func__);
        return -1;
    }
    SW_TRACE("%s:Args:%s.", __func__, text);
    int gate = upgrade_gate("Wrong OD Version during upgrade, ignoring upgrade fields.");
    if (gate < 0) return -1;
    if (gate == 0) return 0;
    if (stris(text, "state") != 0) {
        SW_ERR("SWD_UPGRADE_FAIL2 Upgrade OPD line doesn't have state attribute, hence ignoring the upgrade line.");
        return -1;
    }
    const char *w = kr_find_next_arg(text);
    if (w == nullptr) {
        SW_ERR("%s: No upgrade state.", __func__);
        return -1;
    }
    uint32_t state = number(w);
    if (state > 3) {
        SW_ERR("SWD_UPGRADE_FAIL1 Upgrade OPD line state value is not correct:%d", (int)state);
        return -1;
    }
    uint8_t mac[8] = {};
    uint32_t ip = 0;
    if (state == kUpgradeInProgress) {
        w = kr_find_next_arg(w);
        if (w == nullptr || stris(w, "mac") != 0) {
            SW_ERR("SWD_UPGRADE_FAIL4 Not able to get the mac argument and ignoring the upgrade line.");
            return -1;
        }
        w = kr_find_next_arg(w);
        if (w != nullptr && kr_parse_mac_address(mac, w) != 0) {
            SW_ERR("SWD_UPGRADE_FAIL3 Upgrade OPD line Mac address parsing is failed.");
            return -1;
        }
        w = w != nullptr ? kr_find_next_arg(w) : nullptr;
        if (w != nullptr && stris(w, "l3control-ipv4") == 0) {
            const char *a = kr_find_next_arg(w);
            if (a != nullptr && kr_parse_ip_address(&ip, a) != 0) {
                SW_ERR("SWD_UPGRADE_FAIL5 Upgrade OPD line IP address parsing is failed.");
                return -1;
            }
        }
    }
    static const uint8_t all_ones[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    if (memcmp(mac, all_ones, 6) == 0) {
        SW_ERR("SWD_UPGRADE_FAIL6 Ignoring invalid secondary MAC.");
    } else {
        if (kr_set_card_sec_dov_mac(0, mac) != 0)
            SW_ERR("SWD_SEC_DOV_MAC Not able to set the secondary DOV mac address in the card.");
        switch_cmd_stun_set_cp_aipc_mac_secondary(mac);
        char mac_text[20];
        snprintf_mac_address(mac_text, sizeof mac_text, mac);
        SW_TRACE("%s:Secondary DOV Mac adddress:%s.", __func__, mac_text);
    }
    uint8_t word[4];
    memcpy(word, &ip, 4);
    if (kr_set_card_sec_l3control_ip(0, word) != 0) SW_ERR("SWD_SEC_L3_IP Not able to set the secondary l3control ip.");
    if (put_u32_io(kr_set_card_upgrade_state, 0, state) != 0)
        SW_ERR("SWD_CARD_UPG Not able to set the upgrade state in card.");
    SW_TRACE("%s:Upgrade state:%d.", __func__, (int)state);
    char ip_text[20] = "0.0.0.0";
    if (state == kUpgradeInProgress) snprintf_ip_address(ip_text, sizeof ip_text, ip);
    SW_TRACE("%s:L3 control secondary ip address:%s.", __func__, ip_text);
    if (switch_cmd_l3control_ipaddr_secondary(ip_text) < 0) {
        SW_ERR("SWD_UPGRADE_FAIL7 Stun l3control secondary ip address update failed.");
        return -1;
    }
    return 0;
}

// ---- Port lines --------------------------------------------------------------------------------

// The LTL of the port named 'name': the in-use port whose device name is
// exactly 'name', else the name formula. 0 abandons the line.
uint32_t port_name_to_ltl(const char *name)
{
    size_t len = strlen(name);
    SW_TRACE("%s: name %s len %d", "pontak_ifname_to_ltl", name, (int)len);
    auto *info = static_cast<uint8_t *>(kr_heap_alloc(kr_datapath_heap, KR_PORT_INFO_SIZE));
    if (info == nullptr) {
        SW_ERR("SWD_NO_MEMORY %s: Error in alloc from datapath heap", "pontak_ifname_to_ltl");
        return 0;
    }
    bool found = false;
    uint32_t ltl = 0;
    uint8_t w[4];
    for (uint32_t prev = 0xFFFFFFFFu; !found && kr_get_next_valid_port(prev, w) == 0;) {
        ltl = kr_get_le32(w);
        if (ltl == prev) break;
        prev = ltl;
        SW_TRACE("Checking ltl %d", (int)ltl);
        if (kr_get_port_info(ltl, info) != 0) continue;
        char port_name[KR_PI_DEVICE_NAME_SIZE];
        kr_get_text(info + KR_PI_DEVICE_NAME, KR_PI_DEVICE_NAME_SIZE, port_name);
        // The whole name: "vmnic1" must not select vmnic10.
        if (strcmp(port_name, name) == 0) {
            SW_TRACE("Found matching ltl %d", (int)ltl);
            found = true;
        }
    }
    kr_heap_free(kr_datapath_heap, info);
    if (found) return ltl;
    SW_TRACE("%s: No port named %s; using formula", "pontak_ifname_to_ltl", name);
    struct rule_t {
        const char *prefix;
        uint32_t base, count;
    };
    static const rule_t rules[] = {{"vmnic", KR_LTL_PHYS_FIRST, 32}, {"eth", KR_LTL_PHYS_FIRST, 32},
                                   {"veth", KR_LTL_VIRT_FIRST, 512}};
    for (const rule_t &r : rules) {
        size_t pl = strlen(r.prefix);
        if (strncmp(name, r.prefix, pl) != 0) continue;
        if (!isdigit((unsigned char)name[pl])) return 0;
        unsigned long n = strtoul(name + pl, nullptr, 10);
        return n < r.count ? r.base + (uint32_t)n : 0;
    }
    if (strcasecmp(name, "aipc") == 0) return KR_LTL_AIPC;
    if (strcmp(name, "inband") == 0) return KR_LTL_INBAND;
    return 0;
}

// port NAME MODE [VLAN ...]
int cmd_port(const char *text)
{
    SW_TRACE("port %s", text != nullptr ? text : "");
    if (text == nullptr) return 0;
    char name[KR_PI_DEVICE_NAME_SIZE];
    strncpy_until_space(name, sizeof name, text);
    uint32_t ltl = port_name_to_ltl(name);
    if (ltl == 0) return 0;
    const char *mode = kr_find_next_arg(text);
    bool trunk = mode != nullptr && stris(mode, "trunk") == 0;
    bool access = mode != nullptr && stris(mode, "access") == 0;
    if (trunk) {
        SW_TRACE("Setting trunk for ltl %d", (int)ltl);
        put_u32(kr_set_port_mode, priv(ltl), KR_PORT_MODE_TRUNK);
    } else if (access) {
        SW_TRACE("Setting access for ltl %d", (int)ltl);
        put_u32(kr_set_port_mode, priv(ltl), KR_PORT_MODE_ACCESS);
    } else {
        put_u32(kr_set_port_admin_state, priv(ltl), KR_PORT_STATE_DOWN);
        put_u32(kr_set_port_mode, priv(ltl), KR_PORT_MODE_ACCESS);
        return 0;
    }
    const char *vlans = kr_find_next_arg(mode);
    if (vlans == nullptr) {
        put_u32(kr_set_port_native_vlan, priv(ltl), 1);
        dravik_activate_vlan_on_port(ltl, 1);
        if (trunk)
            for (uint32_t v = 1; v <= kMaxVlan; v++) {
                SW_TRACE("add vlan %d to trunk", (int)v);
                dravik_activate_vlan_on_port(ltl, v);
            }
    } else {
        switch_create_vlans_from_words(vlans);
        uint32_t first = (uint16_t)number(vlans);
        if (ltl == KR_LTL_INBAND) {
            SW_TRACE("%s: Setting Inband VLAN to %d", "cmd_port", (int)first);
            if (put_u32(kr_set_inband_vlan, 0, first) != 0) SW_TRACE("Setting Inband VLAN failed");
        }
        if (trunk) {
            put_u32(kr_set_port_native_vlan, priv(ltl), 1);
            dravik_activate_vlan_on_port(ltl, 1);
            for (const char *w = vlans; w != nullptr; w = kr_find_next_arg(w)) {
                uint32_t v = (uint16_t)number(w);
                SW_TRACE("add vlan %d to trunk", (int)v);
                dravik_activate_vlan_on_port(ltl, v);
            }
        } else {
            put_u32(kr_set_port_native_vlan, priv(ltl), first);
            SW_TRACE("add vlan %d to %s", (int)first, "port");
            dravik_activate_vlan_on_port(ltl, first);
        }
    }
    put_u32(kr_set_port_admin_state, priv(ltl), KR_PORT_STATE_UP);
    return 0;
}

int switch_cmd_port(const char *text)
{
    SW_TRACE("Port command");
    return cmd_port(text);
}

// ---- The counting pass and the host lines -------------------------------------------------------------

int switch_cmd_ignore(const char *) { return 0; }

int switch_cmd_count_profile(const char *)
{
    sd.profile_lines++;
    return 0;
}

int host_cmd_slot(const char *text)
{
    if (text == nullptr) return 0;
    uint32_t slot = number(text);
    SW_TRACE("%s: slot %u", __func__, slot);
    if (put_u32(kr_set_card_number, 0, slot) == 0) SW_TRACE("%s: Set slot %d", __func__, (int)slot);
    return 0;
}

int host_cmd_ignore(const char *) { return 0; }
int host_cmd_port(const char *text) { return cmd_port(text); }

constexpr const char *kProfileSyntax =
    "<name> <physical|virtual|access <vlan>|trunk <vlan list>|duplex <full|half>|speed <10|100|1000|auto>|channel-group "
    "auto>";
constexpr const char *kUpgradeSyntax = "state <1|2|3> mac <macaddr> [l3control-ipv4 <ipaddr>]";

const krcmd_entry_t switch_cmd_table[] = {
    heading("dravik help - switch opaque data"),
    heading(""),
    cmd({"data-version"}, "1.0", "Data version", switch_cmd_data_version),
    cmd({"end-version"}, "1.0", "End version", switch_cmd_end_version),
    cmd({"switch-domain"}, "<1..4094>", "Switch domain", switch_cmd_switch_domain),
    cmd({"switch-name"}, "<ascii name>", "Switch name", switch_cmd_switch_name),
    cmd({"cp-version"}, "<version string>", "CP Version", switch_cmd_cp_version),
    cmd({"control-vlan"}, "<1..4094>", "Control VLAN", switch_cmd_control_vlan),
    cmd({"system-primary-mac"}, "xx:xx:xx:xx:xx:xx", "CP Primary MAC address", switch_cmd_primary_mac),
    cmd({"active-dov", "packet", "mac"}, "xx:xx:xx:xx:xx:xx", "CP Active packet MAC address", switch_cmd_active_pkt_mac),
    cmd({"active-dov", "mgmt", "mac"}, "xx:xx:xx:xx:xx:xx", "CP Active mgmt MAC address", switch_cmd_active_mgmt_mac),
    cmd({"standby-dov", "ctrl", "mac"}, "xx:xx:xx:xx:xx:xx", "CP Standby control MAC address",
        switch_cmd_standby_ctrl_mac),
    cmd({"system-secondary-mac"}, "xx:xx:xx:xx:xx:xx", "CP Secondary MAC address", switch_cmd_secondary_mac),
    cmd({"inband-vlan"}, "<1..4094>", "Inband VLAN", switch_cmd_inband_vlan),
    cmd({"port"}, "<ifname> <mode> <vlan list>", "Enable a port", switch_cmd_port),
    cmd({"wyr-mode"}, "<mode>", "Set Tunnel mode", switch_cmd_wyr_mode),
    cmd({"l3control-ipaddr"}, "<ipaddr>", "Set Tunnel CP IP Address", switch_cmd_l3control_ipaddr),
    cmd({"l3control-ipaddr-secondary"}, "<ipaddr>", "Set Secondary Tunnel CP IP Address",
        switch_cmd_l3control_ipaddr_secondary),
    cmd({"cntl-type-mcast"}, "<0..1>", "Switch multicast type", switch_cmd_cntl_type_multicast),
    more("e.g. port vmnic1 trunk 43 44 45"),
    more("e.g. port aipc access 44"),
    more("e.g. port vmnic1 disable"),
    cmd({"profile"}, kProfileSyntax, "Switch profile", switch_cmd_profile),
    cmd({"upgrade"}, kUpgradeSyntax, "Upgrade", switch_cmd_upgrade),
    end_row(),
};

const krcmd_entry_t switch_count_table[] = {
    heading("dravik help - switch opaque data"),
    heading(""),
    cmd({"data-version"}, "1.0", "Data version", switch_cmd_ignore),
    cmd({"end-version"}, "1.0", "End version", switch_cmd_ignore),
    cmd({"switch-domain"}, "<1..4094>", "Switch domain", switch_cmd_ignore),
    cmd({"switch-name"}, "<ascii name>", "Switch name", switch_cmd_ignore),
    cmd({"cp-version"}, "<version string>", "CP Version", switch_cmd_ignore),
    cmd({"control-vlan"}, "<1..4094>", "Control VLAN", switch_cmd_ignore),
    cmd({"system-primary-mac"}, "xx:xx:xx:xx:xx:xx", "CP Primary MAC address", switch_cmd_ignore),
    cmd({"system-secondary-mac"}, "xx:xx:xx:xx:xx:xx", "CP Secondary MAC address", switch_cmd_ignore),
    cmd({"active-dov", "packet", "mac"}, "xx:xx:xx:xx:xx:xx", "CP Active packet MAC address", switch_cmd_ignore),
    cmd({"active-dov", "mgmt", "mac"}, "xx:xx:xx:xx:xx:xx", "CP Active mgmt MAC address", switch_cmd_ignore),
    cmd({"standby-dov", "ctrl", "mac"}, "xx:xx:xx:xx:xx:xx", "CP Standby control MAC address", switch_cmd_ignore),
    cmd({"inband-vlan"}, "<1..4094>", "Inband VLAN", switch_cmd_ignore),
    cmd({"port"}, "<ifname> <mode> <vlan list>", "Enable a port", switch_cmd_ignore),
    cmd({"wyr-mode"}, "<mode>", "Set Tunnel mode", switch_cmd_ignore),
    cmd({"l3control-ipaddr"}, "<ipaddr>", "Set Tunnel CP IP Address", switch_cmd_ignore),
    cmd({"cntl-type-mcast"}, "<0..1>", "Switch multicast type", switch_cmd_ignore),
    more("e.g. port vmnic1 trunk 43 44 45"),
    more("e.g. port aipc access 44"),
    more("e.g. port vmnic1 disable"),
    cmd({"profile"}, kProfileSyntax, "Switch profile", switch_cmd_count_profile),
    end_row(),
};

const krcmd_entry_t host_cmd_table[] = {
    heading("dravik help - host opaque data"),
    heading(""),
    cmd({"slot"}, "<2..254>", "Set the slot number", host_cmd_slot),
    cmd({"port"}, "<ifname> <profile-name>", "Set a profile for a port", host_cmd_ignore),
    cmd({"port"}, "<ifname> <mode> <vlan list>", "Enable a port", host_cmd_port),
    more("e.g. port vmnic1 trunk 43 44 45"),
    more("e.g. port aipc access 44"),
    more("e.g. port vmnic1 disable"),
    end_row(),
};

void trace_text(const char *data, int text_len)
{
    if ((kr_debug_print_krswitchdata & KR_LVL_DEBUG) == 0) return;
    SW_TRACE("===");
    SW_TRACE("%.*s", text_len, data);
    SW_TRACE("===");
}

}  // namespace

// ---- Lines the module's text commands call too ---------------------------------------------------------

int switch_cmd_cp_version(const char *text)
{
    SW_TRACE("%s: cp version", __func__);
    if (text == nullptr) return 0;
    size_t len = strlen(text);
    if (len >= 1 && len <= KR_CARD_VERSION_SIZE) {
        uint32_t bound = (uint32_t)len + 1;
        kr_set_card_version(1, text, &bound);
        SW_TRACE8("Setting DOV Version: %s", text);
    } else {
        SW_TRACE("Set DOV version - invalid length %d", (int)len);
    }
    return 0;
}

int switch_cmd_control_vlan(const char *text)
{
    if (text == nullptr) return 0;
    uint32_t vlan = number(text);
    SW_TRACE("system-vlan %u", vlan);
    put_u32(kr_set_card_control_vlan, 0, vlan);
    switch_create_vlan(vlan);
    switch_create_reserved_vlan_if_needed(kControlReservedVlan);
    switch_move_port_to_vlan(10, vlan);
    switch_move_port_to_vlan(8, kControlReservedVlan);
    switch_move_port_to_vlan(9, kControlReservedVlan);
    kr_update_one_stun_ltl_mac_addr(10, -1);
    return 0;
}

int switch_cmd_inband_vlan(const char *text)
{
    if (text == nullptr) return 0;
    uint32_t vlan = number(text);
    SW_TRACE("inband-vlan %u", vlan);
    put_u32(kr_set_card_packet_vlan, 0, vlan);
    switch_create_vlan(vlan);
    switch_create_reserved_vlan_if_needed(kPacketReservedVlan);
    switch_move_port_to_vlan(12, vlan);
    switch_move_port_to_vlan(11, kPacketReservedVlan);
    switch_move_port_to_vlan(KR_LTL_INBAND, kPacketReservedVlan);
    switch_move_port_to_vlan(KR_LTL_INBAND_PSEC, kPacketReservedVlan);
    if (put_u32(kr_set_inband_vlan, 0, kPacketReservedVlan) != 0)
        SW_ERR("SWD_INB_VLAN %s: Failed moving inband_vlan to %d", __func__, (int)vlan);
    kr_update_one_stun_ltl_mac_addr(12, -1);
    return 0;
}

// ---- Updates --------------------------------------------------------------------------------------------

int dravik_switch_data_update(uint32_t, const char *data, uint32_t length)
{
    const char *fn = "dravik_switch_data_update";
    if (length == 0) {
        SW_ERR("SWD_INVAL_ARGS %s: Switch config data has zero length.", fn);
        return 1;
    }
    if (data == nullptr) return 1;
    int text_len = krcmd_validate_data(data, length > 0x7FFFFFFF ? 0x7FFFFFFF : (int)length);
    if (text_len < 0) return 1;
    SW_TRACE("switch_data_update(data %p, datalen %d, length %d)", (const void *)data, (int)length, text_len);
    trace_text(data, text_len);
    uint32_t expected = 0;
    if (!sd.in_progress.compare_exchange_strong(expected, 1)) {
        SW_TRACE8("switchdata_in_progress is set");
        return 2;
    }
    sd.modified = 1;
    if (sd.stored_valid != 0 && sd.stored_len == length && memcmp(sd.stored, data, length) == 0) {
        sd.modified = 0;
        SW_TRACE("%s: Old OD matched new OD", fn);
        sd.in_progress.store(0);
        return 3;
    }
    if (sd.stored != nullptr) {
        kr_heap_free(kr_datapath_heap, sd.stored);
        sd.stored = nullptr;
        sd.stored_len = 0;
        sd.stored_valid = 0;
    }
    SW_TRACE("%s: Old OD doesn't match new OD ", fn);
    sd.stored = static_cast<char *>(kr_heap_alloc(kr_datapath_heap, length));
    if (sd.stored == nullptr) {
        SW_ERR("PLFMESX_NO_MEMORY %s: Could not alloc memory ", fn);
        sd.stored_valid = 0;
    } else {
        memcpy(sd.stored, data, length);
        sd.stored_len = length;
        sd.stored_valid = 1;
    }
    SW_TRACE("%s: New data being applied ", fn);
    kr_profile_id_wrap();
    sd.profile_lines = 0;
    krcmd_parse_multiple(switch_count_table, data, text_len, 0);
    if (sd.profile_lines == 0) {
        SW_ERR("SWD_NO_SYS_PRO %s: No system profiles in switch config data", fn);
        sd.in_progress.store(0);
        return 1;
    }
    SW_TRACE("%s: %d system profiles seen in switch config data", fn, (int)sd.profile_lines);
    krcmd_parse_multiple(switch_cmd_table, data, text_len, 0);
    SW_TRACE8("switch data has been modified");
    sd.in_progress.store(0);
    return 0;
}

int dravik_host_data_update(uint32_t, const char *data, uint32_t length)
{
    if (data == nullptr) return 1;
    int text_len = krcmd_validate_data(data, length > 0x7FFFFFFF ? 0x7FFFFFFF : (int)length);
    if (text_len < 0) return 1;
    SW_TRACE("host_data_update(data %p, datalen %d, length %d)", (const void *)data, (int)length, text_len);
    uint32_t expected = 0;
    if (!hostdata_in_progress.compare_exchange_strong(expected, 1)) {
        SW_TRACE8("hostdata_in_progress is set");
        return 1;
    }
    krcmd_parse_multiple(host_cmd_table, data, text_len, 0);
    hostdata_in_progress.store(0);
    return 0;
}

// ---- Start, stop and clean-up -------------------------------------------------------------------------------

int kr_switch_data_init(void)
{
    SW_TRACE("%s: Initialization", __func__);
    sd.stored = nullptr;
    sd.stored_len = 0;
    sd.stored_valid = 0;
    sd.last_major = sd.last_minor = -1;
    kr_profile_list = kr_list_create(nullptr, 0, "KR Profile List", 0);
    if (kr_profile_list == nullptr) return 1;
    switch_cmd_stun_clear_registered_hooks();
    return 0;
}

int kr_switch_data_exit(void)
{
    kr_profile_delete_all();
    if (kr_profile_list != nullptr) kr_list_destroy(kr_profile_list);
    kr_profile_list = nullptr;
    // Every stop would otherwise log that nothing was stored.
    if (sd.stored != nullptr) kr_switch_data_cleanup();
    sd.last_major = sd.last_minor = -1;
    return 0;
}

void kr_switch_data_cleanup(void)
{
    const char *fn = "kr_switch_data_cleanup";
    if (sd.stored == nullptr) {
        SW_ERR("PLFMESX_INTERNAL_MSG %s: Switch opaque data already cleaned up", fn);
        return;
    }
    SW_ERR("PLFMESX_NO_MEMORY %s: Freeing memory of len - %u", fn, sd.stored_len);
    sd.stored_valid = 0;
    sd.stored_len = 0;
    kr_heap_free(kr_datapath_heap, sd.stored);
    sd.stored = nullptr;
}
