// The host card record and its operations.
#include "krcard.h"

#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "krlog.h"
#include "krport_macmove.h"
#include "krporttable.h"

uint32_t kr_debug_print_krcard = KR_DEBUG_DEFAULT;

kr_card_t kr_card;
kr_card_sim_t kr_card_sim;
uint32_t pnic_ports_count = 0;
char kr_pnic_name_table[KR_CARD_PNIC_ROWS][KR_CARD_PNIC_NAME_SIZE];

// Kept from module load to unload: the supervisor's uptime and time, the
// agent's start count.
static uint32_t dov_uptime_ms = 0;
static uint32_t dov_uptime_local_ms = 0;
static uint64_t dov_time_at_startup = 0;
static uint32_t dpa_init_count = 0;

#define CARD_ERR(...) KR_LOG(kr_debug_print_krcard, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define CARD_TRACE(...) KR_LOG(kr_debug_print_krcard, KR_PORT_LVL_TRACE, __VA_ARGS__)
#define CARD_INFO(...) KR_LOG(kr_debug_print_krcard, KR_PORT_LVL_INFO, __VA_ARGS__)

static const uint8_t all_ones_mac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// ---- Start and stop ---------------------------------------------------------------------

int kr_card_init(void)
{
    memset(&kr_card, 0, sizeof(kr_card));
    kr_card.link_up_timer_interval = 5;
    memset(&kr_card_sim, 0, sizeof(kr_card_sim));
    uint32_t cpu_cnt = kr_platform_cpus();
    if (KR_ASSERT_FAILS(cpu_cnt)) {
        CARD_ERR("CARD_INTERNAL_ERR %s/%d: KR_ASSERT FAILURE", "kr_set_card_cpus", __LINE__);
    } else {
        kr_card_sim.cpus = (uint16_t)cpu_cnt;
        CARD_INFO("%s setting card cpu %d", "kr_set_card_cpus", cpu_cnt);
    }
    vmk_SpinlockCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    props.heapID = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    vmk_NameInitialize(&props.name, "rix_kr_card_init");
    props.type = VMK_SPINLOCK;
    props.domain = kr_dp_lock_class;
    props.rank = 2;
    if (vmk_SpinlockCreate(&props, &kr_card.lock) != VMK_OK) {
        kr_card.lock = nullptr;
        CARD_ERR("CARD_INTERNAL_ERR %s: cannot create the card lock", __func__);
        return -1;
    }
    return 0;
}

int kr_card_exit(void)
{
    if (kr_card.lock != nullptr) vmk_SpinlockDestroy(kr_card.lock);
    kr_card.lock = nullptr;
    return 0;
}

// ---- Buffers -------------------------------------------------------------------------------

static int get_u32(void *buf, uint32_t value)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_put_le32(static_cast<uint8_t *>(buf), value);
    return KR_DPA_STATUS_OK;
}

static int set_u32(const void *buf, uint32_t *field)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    *field = kr_get_le32(static_cast<const uint8_t *>(buf));
    return KR_DPA_STATUS_OK;
}

static int get_mac(void *buf, const uint8_t *mac)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    memcpy(buf, mac, KR_CARD_MAC_SIZE);
    return KR_DPA_STATUS_OK;
}

static int set_mac(const void *buf, uint8_t *mac)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    memcpy(mac, buf, KR_CARD_MAC_SIZE);
    return KR_DPA_STATUS_OK;
}

static void card_lock(void)
{
    if (kr_card.lock != nullptr) vmk_SpinlockLock(kr_card.lock);
}

static void card_unlock(void)
{
    if (kr_card.lock != nullptr) vmk_SpinlockUnlock(kr_card.lock);
}

// A read: the caller's buffer must be larger than the string. The texts are
// taken under the card lock: the helper world reads the switch's names while
// the switch's teardown clears them.
static int get_string(void *buf, const uint32_t *len, const char *field)
{
    if (buf == nullptr || len == nullptr) return KR_DPA_STATUS_BAD_ARG;
    card_lock();
    size_t n = strlen(field);
    int rc = KR_DPA_STATUS_BAD_ARG;
    if (*len > n) {
        memcpy(buf, field, n + 1);
        rc = KR_DPA_STATUS_OK;
    }
    card_unlock();
    return rc;
}

// A write: at most 'max' characters, measured within the call's length when
// one is given; the stored copy is always terminated.
static int set_string(const void *buf, const uint32_t *len, char *field, size_t max)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    size_t limit = max + 1;
    if (len != nullptr && *len < limit) limit = *len;
    size_t n = strnlen(static_cast<const char *>(buf), limit);
    if (n > max) return KR_DPA_STATUS_BAD_ARG;
    card_lock();
    memcpy(field, buf, n);
    field[n] = 0;
    card_unlock();
    return KR_DPA_STATUS_OK;
}

// ---- Strings ----------------------------------------------------------------------------------

int kr_get_card_uuid(uint32_t, void *buf, uint32_t *len) { return get_string(buf, len, kr_card.uuid); }
int kr_get_card_uuid_type(uint32_t, void *buf) { return get_u32(buf, kr_card.uuid_type); }

int kr_set_card_uuid(uint32_t type, const void *buf, uint32_t *len)
{
    int rc = set_string(buf, len, kr_card.uuid, KR_CARD_STR_SIZE - 1);
    if (rc == KR_DPA_STATUS_OK) kr_card.uuid_type = type;
    return rc;
}

int kr_get_card_name(uint32_t, void *buf, uint32_t *len) { return get_string(buf, len, kr_card.name); }
int kr_set_card_name(uint32_t, const void *buf, uint32_t *len)
{
    return set_string(buf, len, kr_card.name, KR_CARD_STR_SIZE - 1);
}
int kr_get_card_switch_name(uint32_t, void *buf, uint32_t *len) { return get_string(buf, len, kr_card.switch_name); }
int kr_set_card_switch_name(uint32_t, const void *buf, uint32_t *len)
{
    return set_string(buf, len, kr_card.switch_name, KR_CARD_STR_SIZE - 1);
}
int kr_get_card_switch_alias(uint32_t, void *buf, uint32_t *len) { return get_string(buf, len, kr_card.switch_alias); }
int kr_set_card_switch_alias(uint32_t, const void *buf, uint32_t *len)
{
    return set_string(buf, len, kr_card.switch_alias, KR_CARD_STR_SIZE - 1);
}
int kr_get_card_switch_uuid(uint32_t, void *buf, uint32_t *len) { return get_string(buf, len, kr_card.switch_uuid); }
int kr_set_card_switch_uuid(uint32_t, const void *buf, uint32_t *len)
{
    return set_string(buf, len, kr_card.switch_uuid, KR_CARD_STR_SIZE - 1);
}

int kr_get_card_version(uint32_t which, void *buf, uint32_t *len)
{
    if (which == 2) {
        if (buf == nullptr || len == nullptr || *len == 0) return KR_DPA_STATUS_BAD_ARG;
        kr_platform_get_version(static_cast<char *>(buf), (int)*len);
        return KR_DPA_STATUS_OK;
    }
    if (which > 1) return KR_DPA_STATUS_BAD_ARG;
    return get_string(buf, len, kr_card.version[which]);
}

int kr_set_card_version(uint32_t which, const void *buf, uint32_t *len)
{
    if (which > 1) return KR_DPA_STATUS_BAD_ARG;
    return set_string(buf, len, kr_card.version[which], KR_CARD_VERSION_SIZE - 1);
}

// ---- Card number and domain ---------------------------------------------------------------------

int kr_get_card_number(uint32_t, void *buf) { return get_u32(buf, kr_card.card_number); }

int kr_set_card_number(uint32_t, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint32_t number = kr_get_le32(static_cast<const uint8_t *>(buf));
    if (number > KR_CARD_MAX_CARD_NUMBER) return KR_DPA_STATUS_BAD_ARG;
    uint32_t old = kr_card.card_number;
    if (number != old) kr_set_or_clear_ctrl_pkt_netqueue_filters(0);
    kr_card.card_number = number;
    if (number == old) return KR_DPA_STATUS_OK;
    CARD_INFO("%s: Slot# changed from %d to %d. Updating STUN LTLs.", __func__, old, number);
    kr_update_stun_ltl_mac_addr(old);
    kr_set_or_clear_ctrl_pkt_netqueue_filters(1);
    return KR_DPA_STATUS_OK;
}

int kr_get_card_domain(uint32_t, void *buf) { return get_u32(buf, kr_card.domain_id); }

int kr_set_card_domain(uint32_t, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint32_t domain = kr_get_le32(static_cast<const uint8_t *>(buf));
    if (domain > KR_CARD_MAX_DOMAIN) return KR_DPA_STATUS_BAD_ARG;
    uint32_t old = kr_card.domain_id;
    bool changed = old != 0 && domain != 0 && old != domain;
    if (changed) {
        CARD_TRACE("%s: Domain id changed from %d to %d. Updating STUN LTLs.", __func__, old, domain);
        kr_set_or_clear_ctrl_pkt_netqueue_filters(0);
        kr_unlearn_stun_ltl_mac_addr();
    }
    kr_card.domain_id = domain;
    if (changed) kr_set_or_clear_ctrl_pkt_netqueue_filters(1);
    dravik_stun_set_domain_id(kr_card.domain_id);
    return KR_DPA_STATUS_OK;
}

// ---- Plain values ---------------------------------------------------------------------------------

int kr_get_card_management_ip(uint32_t, void *buf) { return get_u32(buf, kr_card.management_ip); }
int kr_set_card_management_ip(uint32_t, const void *buf) { return set_u32(buf, &kr_card.management_ip); }

int kr_get_card_max_ports(uint32_t kind, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    switch (kind) {
    case 1: return get_u32(buf, kr_card.max_ports[0]);
    case 2: return get_u32(buf, kr_card.max_ports[1]);
    case 255: return get_u32(buf, kr_card.max_ports[0] + kr_card.max_ports[1]);
    default: return KR_DPA_STATUS_BAD_ARG;
    }
}

int kr_set_card_max_ports(uint32_t kind, const void *buf)
{
    if (buf == nullptr || kind < 1 || kind > 2) return KR_DPA_STATUS_BAD_ARG;
    return set_u32(buf, &kr_card.max_ports[kind - 1]);
}

int kr_get_card_stats(uint32_t, void *buf) { return get_u32(buf, 0); }

int kr_clear_card_stats(uint32_t, const void *buf) { return buf == nullptr ? KR_DPA_STATUS_BAD_ARG : KR_DPA_STATUS_OK; }

static int set_vlan(const void *buf, uint32_t *field)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint32_t vlan = kr_get_le32(static_cast<const uint8_t *>(buf));
    if (vlan > 4095) return KR_DPA_STATUS_BAD_ARG;
    *field = vlan;
    return KR_DPA_STATUS_OK;
}

int kr_get_card_control_vlan(uint32_t, void *buf) { return get_u32(buf, kr_card.control_vlan); }
int kr_set_card_control_vlan(uint32_t, const void *buf) { return set_vlan(buf, &kr_card.control_vlan); }
int kr_get_card_packet_vlan(uint32_t, void *buf) { return get_u32(buf, kr_card.packet_vlan); }
int kr_set_card_packet_vlan(uint32_t, const void *buf) { return set_vlan(buf, &kr_card.packet_vlan); }

int kr_get_card_tunnel_mode(uint32_t, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint32_t ltl = 0, other = 0;
    return get_u32(buf, switch_cmd_get_stun_mode(&ltl, &other));
}

int kr_get_card_l3_ctrl_ltl(uint32_t, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint32_t ltl = 0, other = 0;
    if (switch_cmd_get_stun_mode(&ltl, &other) == L3_TUNNEL_TRANSPORT) get_u32(buf, ltl);
    return KR_DPA_STATUS_OK;
}

int kr_get_card_pri_l3control_ip(uint32_t, void *buf) { return get_u32(buf, kr_card.pri_l3control_ip); }
int kr_set_card_pri_l3control_ip(uint32_t, const void *buf) { return set_u32(buf, &kr_card.pri_l3control_ip); }
int kr_get_card_sec_l3control_ip(uint32_t, void *buf) { return get_u32(buf, kr_card.sec_l3control_ip); }
int kr_set_card_sec_l3control_ip(uint32_t, void *buf) { return set_u32(buf, &kr_card.sec_l3control_ip); }

int kr_get_dpa_heartbeat(uint32_t, void *buf) { return get_u32(buf, kr_card.dpa_heartbeat); }

int kr_set_dpa_heartbeat(uint32_t, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint32_t value = kr_get_le32(static_cast<const uint8_t *>(buf));
    if (value != kr_card.dpa_heartbeat) {
        CARD_INFO("%s DP heartbeat indicator (also needed for vmotion)", value == 1 ? "Setting" : "Clearing");
        if (kr_card.domain_id != 0) kr_platform_set_host_headless(value == 0 ? 1 : 0);
    }
    kr_card.dpa_heartbeat = (uint8_t)value;
    return KR_DPA_STATUS_OK;
}

int kr_get_card_upgrade_state(uint32_t, void *buf) { return get_u32(buf, kr_card.upgrade_state); }
int kr_set_card_upgrade_state(uint32_t, void *buf) { return set_u32(buf, &kr_card.upgrade_state); }
int kr_get_card_dvs_status(uint32_t, void *buf) { return get_u32(buf, kr_card.dvs_status); }
int kr_set_card_dvs_status(uint32_t, void *buf) { return set_u32(buf, &kr_card.dvs_status); }
int kr_set_log_inb_mac_move(uint32_t, const void *buf) { return set_u32(buf, &kr_card.log_inb_mac_move); }
int kr_card_get_async_event_state(uint32_t, void *buf) { return get_u32(buf, kr_card.async_event_state); }
int kr_card_set_async_event_state(uint32_t, void *buf) { return set_u32(buf, &kr_card.async_event_state); }
int kr_card_get_uufb_enabled(uint32_t, void *buf) { return get_u32(buf, kr_card.uufb_enabled); }

int kr_card_set_uufb_enabled(uint32_t, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_card.uufb_enabled = (uint8_t)kr_get_le32(static_cast<const uint8_t *>(buf));
    return KR_DPA_STATUS_OK;
}

int kr_card_api_get_vrrp_port_count(uint32_t, void *buf) { return get_u32(buf, kr_card_get_vrrp_port_count()); }

int kr_set_port_link_up_timer_interval(uint32_t, const void *buf)
{
    return set_u32(buf, &kr_card.link_up_timer_interval);
}
int kr_get_port_link_up_timer_interval(uint32_t, void *buf) { return get_u32(buf, kr_card.link_up_timer_interval); }

int kr_get_card_mcast(uint32_t, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    *static_cast<uint8_t *>(buf) = kr_card.mcast;
    return KR_DPA_STATUS_OK;
}

int kr_set_card_mcast(uint32_t, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_card.mcast = *static_cast<const uint8_t *>(buf);
    return KR_DPA_STATUS_OK;
}

// ---- The supervisor's uptime and time --------------------------------------------------------------

// The local uptime in milliseconds, in 32-bit arithmetic.
static uint32_t local_uptime_ms(void)
{
    uint32_t sec = 0, usec = 0;
    kr_platform_uptime_detail(&sec, &usec);
    return sec * 1000u + usec / 1000u;
}

static uint32_t dov_uptime_now(void) { return dov_uptime_ms + (local_uptime_ms() - dov_uptime_local_ms); }

int kr_set_dov_uptime(uint32_t, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    dov_uptime_ms = kr_get_le32(static_cast<const uint8_t *>(buf));
    dov_uptime_local_ms = local_uptime_ms();
    return KR_DPA_STATUS_OK;
}

int kr_get_dov_uptime(uint32_t, void *buf) { return get_u32(buf, dov_uptime_now()); }

int kr_set_dov_time_at_startup(uint32_t, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    dov_time_at_startup = kr_get_le64(static_cast<const uint8_t *>(buf));
    return KR_DPA_STATUS_OK;
}

int kr_get_dov_time_at_startup(uint32_t, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_put_le64(static_cast<uint8_t *>(buf), dov_time_at_startup);
    return KR_DPA_STATUS_OK;
}

int kr_get_dov_time(uint32_t, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_put_le64(static_cast<uint8_t *>(buf), dov_time_at_startup + dov_uptime_now());
    return KR_DPA_STATUS_OK;
}

int kr_incr_dpa_init(uint32_t, void *buf)
{
    if (buf == nullptr) return -1;
    uint32_t old = dpa_init_count;
    if (old != 0) CARD_ERR("CARD_INTERNAL_MSG %s: DPA Restart(%u) detected by DP.", __func__, old);
    kr_put_le32(static_cast<uint8_t *>(buf), old);
    dpa_init_count = old + 1;
    return KR_DPA_STATUS_OK;
}

// ---- System values ---------------------------------------------------------------------------------

int kr_set_card_system_info(uint32_t which, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint64_t value = kr_get_le64(static_cast<const uint8_t *>(buf));
    uint16_t *field = nullptr;
    switch (which) {
    case 1: field = &kr_card_sim.cpus; break;
    case 2: field = &kr_card_sim.cores; break;
    case 3: field = &kr_card_sim.sockets; break;
    case 4: kr_card_sim.memory = value; return KR_DPA_STATUS_OK;
    default: return KR_DPA_STATUS_OK;
    }
    if (value > 64) return KR_DPA_STATUS_BAD_ARG;
    *field = (uint16_t)value;
    return KR_DPA_STATUS_OK;
}

int kr_get_card_system_info(uint32_t, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint8_t *rec = static_cast<uint8_t *>(buf);
    kr_put_le16(rec + 0, kr_card_sim.cpus != 0 ? kr_card_sim.cpus : (uint16_t)kr_platform_cpus());
    kr_put_le16(rec + 2, kr_card_sim.cores != 0 ? kr_card_sim.cores : (uint16_t)kr_platform_cpu_cores());
    kr_put_le16(rec + 4, kr_card_sim.sockets != 0 ? kr_card_sim.sockets : (uint16_t)kr_platform_cpu_sockets());
    kr_put_le16(rec + 6, 0);
    kr_put_le64(rec + 8, kr_card_sim.memory != 0 ? kr_card_sim.memory : kr_platform_physical_memory());
    return KR_DPA_STATUS_OK;
}

int kr_get_card_cpus(uint32_t *cpus)
{
    if (KR_ASSERT_FAILS(kr_card_sim.cpus)) return KR_DPA_STATUS_BAD_ARG;
    if (cpus == nullptr) return KR_DPA_STATUS_BAD_ARG;
    *cpus = kr_card_sim.cpus;
    return KR_DPA_STATUS_OK;
}

// ---- Addresses -------------------------------------------------------------------------------------

int kr_get_card_management_ipv6(uint32_t, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    memcpy(buf, kr_card.management_ipv6, KR_CARD_IPV6_SIZE);
    return KR_DPA_STATUS_OK;
}

int kr_set_card_management_ipv6(uint32_t, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    memcpy(kr_card.management_ipv6, buf, KR_CARD_IPV6_SIZE);
    return KR_DPA_STATUS_OK;
}

void kr_card_build_mac(uint32_t index, uint8_t mac[6])
{
    memcpy(mac, KR_CARD_MAC_PREFIX, 3);
    mac[3] = (uint8_t)(((index & 0x0F) << 4) | ((kr_card.domain_id >> 8) & 0x0F));
    mac[4] = (uint8_t)(kr_card.domain_id & 0xFF);
    mac[5] = (uint8_t)(kr_card.card_number & 0xFF);
}

void kr_card_build_fixed_mac(uint32_t value, uint8_t mac[6])
{
    memcpy(mac, KR_CARD_MAC_PREFIX, 3);
    mac[3] = (uint8_t)(0x90 | ((value >> 16) & 0x0F));
    mac[4] = (uint8_t)((value >> 8) & 0xFF);
    mac[5] = (uint8_t)(value & 0xFF);
}

int kr_get_card_mac_address(uint32_t index, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_card_build_mac(index, static_cast<uint8_t *>(buf));
    return KR_DPA_STATUS_OK;
}

int kr_get_card_fixed_mac_address(uint32_t value, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_card_build_fixed_mac(value, static_cast<uint8_t *>(buf));
    return KR_DPA_STATUS_OK;
}

int kr_set_user_dpa_mac(uint32_t, const void *buf) { return set_mac(buf, kr_card.user_dpa_mac); }
int kr_get_user_dpa_mac(uint32_t, void *buf) { return get_mac(buf, kr_card.user_dpa_mac); }
int kr_get_card_pri_dov_mac(uint32_t, void *buf) { return get_mac(buf, kr_card.pri_dov_mac); }

int kr_set_card_pri_dov_mac(uint32_t, void *buf)
{
    int rc = set_mac(buf, kr_card.pri_dov_mac);
    if (rc == KR_DPA_STATUS_OK) switch_cmd_stun_set_cp_aipc_mac(kr_card.pri_dov_mac);
    return rc;
}

int kr_get_card_sec_dov_mac(uint32_t, void *buf) { return get_mac(buf, kr_card.sec_dov_mac); }

int kr_set_card_sec_dov_mac(uint32_t, void *buf)
{
    int rc = set_mac(buf, kr_card.sec_dov_mac);
    if (rc == KR_DPA_STATUS_OK) switch_cmd_stun_set_cp_aipc_mac_secondary(kr_card.sec_dov_mac);
    return rc;
}

int kr_get_card_active_dov_pkt_mac(uint32_t, void *buf) { return get_mac(buf, kr_card.active_dov_pkt_mac); }
int kr_get_card_active_dov_mgmt_mac(uint32_t, void *buf) { return get_mac(buf, kr_card.active_dov_mgmt_mac); }
int kr_get_card_stby_dov_ctrl_mac(uint32_t, void *buf) { return get_mac(buf, kr_card.stby_dov_ctrl_mac); }
int kr_set_card_stby_dov_ctrl_mac(uint32_t, void *buf) { return set_mac(buf, kr_card.stby_dov_ctrl_mac); }

int kr_get_card_host_mgmt_vlan(uint32_t *vlan)
{
    if (vlan == nullptr) return KR_DPA_STATUS_BAD_ARG;
    *vlan = kr_card.host_mgmt_vlan;
    return KR_DPA_STATUS_OK;
}

int kr_set_card_host_mgmt_vlan(uint32_t vlan)
{
    if (vlan == 0 || vlan > 4095) {
        CARD_ERR("CARD_INV_ARGS %s: Bad VLAN %d", __func__, vlan);
        return KR_DPA_STATUS_BAD_ARG;
    }
    CARD_TRACE("%s: Setting VLAN %d", __func__, vlan);
    kr_card.host_mgmt_vlan = vlan;
    return KR_DPA_STATUS_OK;
}

int kr_get_card_host_mgmt_ltl(uint32_t *ltl)
{
    if (ltl == nullptr) return KR_DPA_STATUS_BAD_ARG;
    *ltl = kr_card.host_mgmt_ltl;
    return KR_DPA_STATUS_OK;
}

int kr_set_card_host_mgmt_ltl(uint32_t ltl)
{
    if (!kr_ltl_is_virt(ltl)) {
        CARD_ERR("CARD_INTERNAL_ERR %s: %d is not a virtual port.", __func__, ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_card.host_mgmt_ltl = ltl;
    return KR_DPA_STATUS_OK;
}

int kr_get_card_host_mgmt_mac(uint8_t *mac) { return get_mac(mac, kr_card.host_mgmt_mac); }
int kr_set_card_host_mgmt_mac(const uint8_t *mac) { return set_mac(mac, kr_card.host_mgmt_mac); }
int kr_get_card_cp_primary_mac(uint8_t *mac) { return get_mac(mac, kr_card.cp_primary_mac); }
int kr_set_card_cp_primary_mac(const uint8_t *mac) { return set_mac(mac, kr_card.cp_primary_mac); }
int kr_get_card_cp_secondary_mac(uint8_t *mac) { return get_mac(mac, kr_card.cp_secondary_mac); }
int kr_set_card_cp_secondary_mac(const uint8_t *mac) { return set_mac(mac, kr_card.cp_secondary_mac); }
int kr_get_card_cp_multicast_mac(uint8_t *mac) { return get_mac(mac, kr_card.cp_multicast_mac); }
int kr_set_card_cp_multicast_mac(const uint8_t *mac) { return set_mac(mac, kr_card.cp_multicast_mac); }
int kr_set_card_active_dov_pkt_mac(const uint8_t *mac) { return set_mac(mac, kr_card.active_dov_pkt_mac); }
int kr_set_card_active_dov_mgmt_mac(const uint8_t *mac) { return set_mac(mac, kr_card.active_dov_mgmt_mac); }

// ---- Supervisor link ports ------------------------------------------------------------------------------

struct dov_lveth_row_t {
    const uint8_t *mac;
    uint32_t *lveth;
    const char *trace;
};

// The rows in their order of comparison.
static void dov_lveth_rows(dov_lveth_row_t rows[4])
{
    rows[0] = {kr_card.pri_dov_mac, &kr_card.pri_dov_lveth, "DOV control lveth set to %d "};
    rows[1] = {kr_card.active_dov_pkt_mac, &kr_card.pri_dov_pkt_lveth, "DOV pkt lveth set to %d "};
    rows[2] = {kr_card.active_dov_mgmt_mac, &kr_card.pri_dov_mgmt_lveth, "DOV mgmt lveth set to %d "};
    rows[3] = {kr_card.stby_dov_ctrl_mac, &kr_card.stby_dov_lveth, "DOV standby control lveth set to %d "};
}

static uint32_t *dov_lveth_find(const uint8_t *mac, const char **trace)
{
    if (mac == nullptr) return nullptr;
    dov_lveth_row_t rows[4];
    dov_lveth_rows(rows);
    for (const dov_lveth_row_t &row : rows) {
        if (memcmp(row.mac, mac, KR_CARD_MAC_SIZE) == 0) {
            if (trace != nullptr) *trace = row.trace;
            return row.lveth;
        }
    }
    return nullptr;
}

int kr_set_card_dov_lveth(const uint8_t *mac, uint32_t ltl)
{
    const char *trace = nullptr;
    uint32_t *lveth = dov_lveth_find(mac, &trace);
    if (lveth == nullptr) return KR_DPA_STATUS_FAIL;
    *lveth = ltl;
    if ((kr_debug_print_krcard & KR_PORT_LVL_TRACE) != 0) {
        char text[64];
        snprintf(text, sizeof(text), trace, ltl);
        kr_log_emit(KR_LOG_MOD_DEFAULT, KR_PORT_LVL_TRACE, "%s", text);
    }
    return KR_DPA_STATUS_OK;
}

int kr_unset_card_dov_lveth(const uint8_t *mac)
{
    uint32_t *lveth = dov_lveth_find(mac, nullptr);
    if (lveth == nullptr) return KR_DPA_STATUS_FAIL;
    *lveth = 0;
    return KR_DPA_STATUS_OK;
}

uint32_t kr_get_card_pri_dov_lveth(void) { return kr_card.pri_dov_lveth; }
uint32_t kr_get_card_pri_dov_mgmt_lveth(void) { return kr_card.pri_dov_mgmt_lveth; }
uint32_t kr_get_card_pri_dov_pkt_lveth(void) { return kr_card.pri_dov_pkt_lveth; }
uint32_t kr_get_card_stby_dov_lveth(void) { return kr_card.stby_dov_lveth; }

// ---- VRRP ports ---------------------------------------------------------------------------------------------

uint32_t kr_card_incr_vrrp_port_count(void)
{
    card_lock();
    uint32_t count = ++kr_card.vrrp_port_count;
    card_unlock();
    return count;
}

uint32_t kr_card_decr_vrrp_port_count(void)
{
    card_lock();
    if (kr_card.vrrp_port_count > 0) kr_card.vrrp_port_count--;
    uint32_t count = kr_card.vrrp_port_count;
    card_unlock();
    return count;
}

uint32_t kr_card_get_vrrp_port_count(void) { return kr_card.vrrp_port_count; }

// ---- Forgetting the supervisor -----------------------------------------------------------------------------

void kr_card_clear_card_info(void)
{
    uint32_t len = 1;
    if (kr_set_card_version(1, "", &len) != 0)
        CARD_ERR("CARD_INTERNAL_MSG %s: Problem in setting DOV Card Version", __func__);
    if (kr_set_card_cp_primary_mac(all_ones_mac) != 0)
        CARD_ERR("CARD_INTERNAL_MSG %s: Problem in setting CP Primary MAC Address", __func__);
    if (kr_set_card_cp_secondary_mac(all_ones_mac) != 0)
        CARD_ERR("CARD_INTERNAL_MSG %s: Problem in setting CP Secondary MAC Address", __func__);
    if (kr_set_card_cp_multicast_mac(all_ones_mac) != 0)
        CARD_ERR("CARD_INTERNAL_MSG %s: Problem in setting CP Multicast MAC Address", __func__);
    uint8_t mac[6];
    memcpy(mac, all_ones_mac, sizeof(mac));
    if (kr_set_card_pri_dov_mac(0, mac) != 0)
        CARD_ERR("CARD_INTERNAL_MSG %s: Problem in setting Primary DOV MAC Address", __func__);
    if (kr_set_card_active_dov_pkt_mac(all_ones_mac) != 0)
        CARD_ERR("CARD_INTERNAL_MSG %s: Problem in setting Active DOV PKT MAC Address", __func__);
    if (kr_set_card_active_dov_mgmt_mac(all_ones_mac) != 0)
        CARD_ERR("CARD_INTERNAL_MSG %s: Problem in setting Active DOV MGMT MAC Address", __func__);
    if (kr_set_card_sec_dov_mac(0, mac) != 0)
        CARD_ERR("CARD_INTERNAL_MSG %s: Problem in setting Secondary DOV MAC Address", __func__);
    if (kr_set_card_stby_dov_ctrl_mac(0, mac) != 0)
        CARD_ERR("CARD_INTERNAL_MSG %s: Problem in setting Standby DOV CTRL MAC Address", __func__);
    kr_card.upgrade_state = 0;
}

// ---- Physical NICs -------------------------------------------------------------------------------------------

int kr_set_port_pnic_count(uint32_t, const void *buf) { return set_u32(buf, &pnic_ports_count); }
int kr_get_port_pnic_count(uint32_t, void *buf) { return get_u32(buf, pnic_ports_count); }

// The table has 32 rows: a higher index is refused.
int kr_set_port_pnic_name(uint32_t index, const void *buf, uint32_t *len)
{
    if (buf == nullptr || index >= KR_CARD_PNIC_ROWS) return KR_DPA_STATUS_BAD_ARG;
    size_t limit = KR_CARD_PNIC_NAME_SIZE - 1;
    if (len != nullptr && *len < limit) limit = *len;
    size_t n = strnlen(static_cast<const char *>(buf), limit);
    memcpy(kr_pnic_name_table[index], buf, n);
    memset(kr_pnic_name_table[index] + n, 0, KR_CARD_PNIC_NAME_SIZE - n);
    KR_LOG(kr_debug_print_krport, KR_PORT_LVL_ERROR, "CARD_INTERNAL_MSG %s: NIC init complete %s", __func__,
           kr_pnic_name_table[index]);
    return KR_DPA_STATUS_OK;
}

int kr_get_port_pnic_name(uint32_t index, void *buf)
{
    if (buf == nullptr || index >= KR_CARD_PNIC_ROWS) return KR_DPA_STATUS_BAD_ARG;
    memcpy(buf, kr_pnic_name_table[index], KR_CARD_PNIC_NAME_SIZE);
    KR_LOG(kr_debug_print_krport, KR_PORT_LVL_ERROR, "CARD_INTERNAL_MSG %s: NIC read complete %s", __func__,
           kr_pnic_name_table[index]);
    return KR_DPA_STATUS_OK;
}

// ---- Tunnel module requests and saved data --------------------------------------------------------------------

int kr_stun_switch_dov(uint32_t arg)
{
    dravik_stun_switch_dov(arg);
    return KR_DPA_STATUS_OK;
}

int kr_stun_remove_secondary_dov(uint32_t arg)
{
    dravik_stun_remove_secondary_dov(arg);
    return KR_DPA_STATUS_OK;
}

int kr_save_card_data(uint32_t, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    char data[32];
    snprintf(data, sizeof(data), "slot %d\n", (int)kr_card.card_number);
    data[sizeof(data) - 1] = 0;
    krplatform_save_host_data(kr_card.switch_name, 1, data, (uint32_t)strlen(data) + 1);
    return KR_DPA_STATUS_OK;
}
