// The supervisor link device, its addresses, the tunnel device's layer-3
// address timer and the host's distributed-switch events.
#include <arpa/inet.h>
#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "aipc.h"
#include "dpa_platform.h"
#include "dvs_event.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "kragent.h"
#include "krdpanotify.h"
#include "krlog.h"
#include "vmkdev.h"


// Brings up the link to the supervisor and relays host state across it and the tunnel device.
// kr_dpa_platform_aipc_init() registers for switch events, opens the link device, has
// kr_dpa_platform_aipc_set_mac() program the addresses and bind the message queue, and then tries
// the tunnel device. A periodic timer runs kr_dpa_get_l3_ip_addr(), which writes the layer-3
// address to that device, while kr_dpa_platform_read() handles one event per call. The descriptors
// shared between these routines hold -1 while there is nothing open behind them.
int stunfd = -1;
uint32_t l3_timer_started = 0;
static kr_timer_handle_t l3_ip_timer = nullptr;

static int dev_open(const char *path, int flags) { return vmkdev_open(path, flags); }
static int dev_close(int fd) { return vmkdev_close(fd); }
static ssize_t dev_write(int fd, const void *buf, size_t len) { return vmkdev_write(fd, buf, len); }
static int dev_ioctl_mac(int fd, uint32_t cmd, const uint8_t mac[6])
{
    uint8_t copy[6];
    memcpy(copy, mac, 6);
    vmkdev_range r = {copy, 6, VMKDEV_IN};
    // Both start at failing values, so an ioctl that returns 0 without filling them in still
    // counts as failed.
    int32_t result = -1;
    uint32_t status = 1;
    if (vmkdev_ioctl(fd, cmd, vmkdev_user_address(0), &r, 1, &result, &status) != 0) return -1;
    return status == 0 && result == 0 ? 0 : -1;
}
// Opens, closes, writes and MAC ioctls on the link and tunnel devices go through this table, so
// replacing its entries redirects them. Event registration does not use it.
kr_dpa_dev_ops_t kr_dpa_dev_ops = {dev_open, dev_close, dev_write, dev_ioctl_mac};

// Card MAC indexes of data-path op 75.
constexpr uint32_t KR_MAC_AGENT_PORT = 4;
constexpr uint32_t KR_MAC_AIPC = 1;
constexpr uint32_t KR_CTRL_LTL = 2;

static int get_card_mac(uint32_t index, uint8_t *buf8)
{
    // Six bytes are read but eight are cleared, so the caller's buffer must hold at least 8.
    memset(buf8, 0, 8);
    return kr_agent_dpa_call(75, index, 1, buf8, 6, nullptr);
}

// Can be called repeatedly: the descriptor goes back to -1, which turns the next call into a
// no-op.
static void unregister_events(void)
{
    if (platform_fd != -1) DVSEvent_Unregister(platform_fd);
    platform_fd = -1;
}

int kr_dpa_platform_aipc_init(void)
{
    // A failed registration is only logged; the link is still brought up without events.
    int rc = DVSEvent_Register(&platform_fd);
    kr_log_file_printf("%s: Return from DVSEvent_Register() is %d, platform_fd is %d\n", "kr_dpa_platform_aipc_init",
                       rc, platform_fd);
    aipc_socket = kr_dpa_dev_ops.open(KR_AIPC_DEVICE, O_RDWR | O_EXCL | O_NONBLOCK);
    if (aipc_socket == -1) {
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "fopen failed %d", -1);
        unregister_events();
        return -1;
    }
    // From here on a failure sets the flag, and the later steps are skipped by testing it. All of
    // them then share one cleanup, which closes the device and drops the event registration.
    bool failed = false;
    uint8_t rec[4];
    kr_put_le32(rec, 1);
    if (kr_agent_dpa_call(30, KR_PLESSOR_LTL, 2, rec, sizeof rec, nullptr) != 0) {
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: Failed setting admin state to UP for PLESSOR LTL",
               "kr_dpa_platform_aipc_init");
        failed = true;
    }
    uint8_t mac[8];
    if (!failed && get_card_mac(KR_MAC_AGENT_PORT, mac) != 0) {
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: Failed getting MAC address", "kr_dpa_platform_aipc_init");
        failed = true;
    }
    // The device must be open before this and before kr_dpa_platform_aipc_set_mac(), which issues
    // its own ioctl on aipc_socket.
    if (!failed && kr_dpa_dev_ops.ioctl_mac(aipc_socket, L2_DEVICE_SET_MAC_ADDR, mac) != 0) {
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: Failed issuing ioctl() to set plessor MAC: %d",
               "kr_dpa_platform_aipc_init", -1);
        failed = true;
    }
    if (!failed && kr_dpa_platform_aipc_set_mac() != 0) {
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: Failed setting user DPA mac", "kr_dpa_platform_aipc_init");
        failed = true;
    }
    if (failed) {
        kr_dpa_dev_ops.close(aipc_socket);
        aipc_socket = -1;
        unregister_events();
        return -1;
    }
    // The tunnel device is optional: if it cannot be opened, the start still succeeds, but the
    // address timer is not started. The tests on stunfd and l3_timer_started keep a repeated call
    // from opening the device or starting the timer twice.
    if (stunfd < 0) {
        stunfd = kr_dpa_dev_ops.open(KR_STUN_DEVICE, O_RDWR | O_EXCL | O_NONBLOCK);
        if (stunfd < 0) {
            stunfd = -1;
            KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "Failed opening stun %d", aipc_socket);
            return 0;
        }
    }
    if (l3_timer_started == 0) {
        l3_timer_started = 1;
        l3_ip_timer = kr_platform_timer_start_periodic(kr_dpa_get_l3_ip_addr, nullptr, KR_L3IP_PERIOD_US,
                                                       "kr_l3_ip_timer");
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: Started timer for L3 IP", "kr_l3_ip_timer_start");
    }
    return 0;
}

// Two card addresses pass through the one buffer. The first goes to the physical device record,
// the data path and the link device's ioctl; the second goes to port LTL 2 and becomes the source
// of notifications. The first failure returns -1 and leaves the earlier settings in place.
int kr_dpa_platform_aipc_set_mac(void)
{
    const char *fn = "kr_dpa_platform_aipc_set_mac";
    uint8_t mac[8];
    if (get_card_mac(KR_MAC_AGENT_PORT, mac) != 0) {
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: Failed getting MAC address", fn);
        return -1;
    }
    if (aipc_physical_dev != nullptr) memcpy(aipc_physical_dev->mac, mac, 6);
    KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_INFO, "Setting DPA MAC address %02x%02x:%02x%02x:%02x%02x", mac[0], mac[1],
           mac[2], mac[3], mac[4], mac[5]);
    if (kr_agent_dpa_call(152, 0, 2, mac, 6, nullptr) != 0) {
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: Failed setting MAC", fn);
        return -1;
    }
    if (kr_dpa_dev_ops.ioctl_mac(aipc_socket, L2_DEVICE_UPDATE_ETH_FRP, mac) != 0) {
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: Failed setting plessor FRP MAC", fn);
        return -1;
    }
    if (get_card_mac(KR_MAC_AIPC, mac) != 0) {
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: Acquiring AIPC mac failed", fn);
        return -1;
    }
    if (kr_agent_dpa_call(67, KR_CTRL_LTL, 2, mac, 6, nullptr) != 0) {
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: kr_set_port_mac_addr() failed for AIPC", fn);
        return -1;
    }
    // The data path's notifications carry the control-channel port's MAC.
    memcpy(kr_dp_notify_src_mac, mac, 6);
    kr_dp_notify_src_known = 1;
    uint8_t card[4] = {};
    if (kr_agent_dpa_call(54, 0, 1, card, sizeof card, nullptr) != 0) {
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: Cannot get card number", fn);
        return -1;
    }
    uint32_t node = kr_agent_node_addr(kr_get_le32(card), true);
    KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: MTS Bind with node addr 0x%8.8x", fn, node);
    // A queue bound by an earlier call is released first, so repeated calls hold one binding at
    // most. If the new bind fails, the agent is left with no queue.
    if (agent_mts_queue != -1) kr_agent_mts_unbind(agent_mts_queue);
    agent_mts_queue = kr_agent_mts_bind(node);
    if (agent_mts_queue == -1) {
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: DPA: Cannot bind to MTS queue", fn);
        return -1;
    }
    return 0;
}

// Sends four zero bytes with op 55, then puts the agent port's card address back with op 152. A
// failed call ends the sequence silently, since there is no result to return.
void kr_dpa_platform_clear_aipc_mac(void)
{
    uint8_t rec[8] = {};
    if (kr_agent_dpa_call(55, 0, 2, rec, 4, nullptr) != 0) return;
    if (get_card_mac(KR_MAC_AGENT_PORT, rec) != 0) return;
    kr_agent_dpa_call(152, 0, 2, rec, 6, nullptr);
}

int kr_dpa_platform_aipc_exit(void)
{
    // The timer's callback writes to stunfd, so it is cancelled along with the device. Clearing
    // the flag and the handle lets a later init start a new timer.
    if (l3_timer_started != 0) {
        l3_timer_started = 0;
        kr_platform_timer_cancel(l3_ip_timer);
        l3_ip_timer = nullptr;
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: Stopped timer for L3 IP", "kr_l3_ip_timer_stop");
    }
    if (stunfd >= 0) {
        if (kr_dpa_dev_ops.close(stunfd) != 0)
            KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_LOG, "PLFMESX_INTERNAL_WARN %s: Failed closing stun FD",
                   "kr_dpa_platform_aipc_exit");
        stunfd = -1;
    }
    unregister_events();
    return 0;
}

int kr_dpa_platform_aipc_send(int fd, const void *buffer, uint32_t length)
{
    return (int)kr_dpa_dev_ops.write(fd, buffer, length);
}

int kr_dpa_aipc_recover_select_error(void) { return 0; }

// Looks for the first port above LTL 48 whose op 237 flag is 1, and sends its device's IPv4
// address to the tunnel device. The search starts afresh on each tick, and the address is written
// again even if it has not changed. A tick that finds no such port writes nothing.
void kr_dpa_get_l3_ip_addr(void *)
{
    const char *fn = "kr_dpa_get_l3_ip_addr";
    KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: Timer fired, looking for L3 interface starting with ltl %d", fn,
           (int)KR_LAST_UPLINK_LTL);
    uint32_t ltl = KR_LAST_UPLINK_LTL;
    for (;;) {
        uint8_t rec[4];
        kr_put_le32(rec, ltl);
        // Op 25 takes the current LTL and gives back the next one. If it answers 50 for 48 and
        // then 53 for 50, ports 50 and 53 are examined in turn; a failure or a number that does
        // not grow ends the search.
        if (kr_agent_dpa_call(25, ltl, 1, rec, sizeof rec, nullptr) != 0) return;
        uint32_t next = kr_get_le32(rec);
        if (next <= ltl) return;   // the table's walk only goes forward
        ltl = next;
        uint8_t flag[4] = {};
        // A port whose flag cannot be read is passed over, and the walk goes on from it.
        if (kr_agent_dpa_call(237, ltl, 1, flag, sizeof flag, nullptr) != 0) continue;
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: Attempt to get L3 for ltl (%d) returned (%d)", fn, (int)ltl,
               (int)kr_get_le32(flag));
        if (kr_get_le32(flag) == 1) break;
    }
    KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: Found the interface with L3 control LTL %d", fn, (int)ltl);
    // Being static, the record is shared by successive calls and must be cleared, or a short
    // answer could leave an older port's data in it. It also makes the routine non-reentrant.
    static uint8_t info[KR_PORT_INFO_LEN];
    memset(info, 0, sizeof info);
    if (kr_agent_dpa_call(44, ltl, 1, info, sizeof info, nullptr) != 0) return;
    // The extra byte stays zero, so a name that fills all 64 bytes is still terminated.
    char name[KR_PI_NAME_LEN + 1] = {};
    memcpy(name, info + KR_PI_NAME_OFF, KR_PI_NAME_LEN);
    KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: Device name for L3 control LTL is %s", fn, name);
    uint32_t ip = 0;
    if (DVSMisc_GetVmknicIpv4Addr(name, &ip) != 0) {
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_LOG, "PLFMESX_VMW_ERR %s: Cannot get IP for vmknic %s", fn, name);
        return;
    }
    char dotted[INET_ADDRSTRLEN];
    // The address arrives as a host-order integer, and inet_ntop() needs network order.
    struct in_addr in {htonl(ip)};
    inet_ntop(AF_INET, &in, dotted, sizeof dotted);
    KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: Device %s has IP inet: %s", fn, name, dotted);
    // The text needs at most 21 bytes: 5 for the prefix, 15 for the address and the terminator.
    // The rest of the 98 stays zero, and the whole record is written each time.
    char l3ip[KR_L3IP_REC_LEN] = {};
    snprintf(l3ip, sizeof l3ip, "L3IP %s", dotted);
    // A partial write counts as a failure. It is only logged, as the next tick sends the address
    // again.
    if (stunfd < 0 || kr_dpa_dev_ops.write(stunfd, l3ip, sizeof l3ip) != (ssize_t)sizeof l3ip)
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: Cannot write to stun", fn);
    else
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: Succesfully wrote (%s) to stun", fn, l3ip);
}

void kr_dpa_format_dvs_uuid(const uint8_t *uuid, char *out, size_t size)
{
    static const uint8_t zero[16] = {};
    const uint8_t *u = uuid != nullptr ? uuid : zero;
    // Sixteen pairs of digits and 15 separators make 47 characters, so with the terminator the
    // text exactly fills a 48-byte buffer. A null UUID prints as all zeros.
    snprintf(out, size, "%02x %02x %02x %02x %02x %02x %02x %02x-%02x %02x %02x %02x %02x %02x %02x %02x", u[0], u[1],
             u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
}

void kr_dpa_platform_read(void)
{
    const char *fn = "kr_dpa_platform_read";
    DVSEvent *event = nullptr;
    if (DVSEvent_GetMsg(platform_fd, &event) != 0) {
        kr_log_file_printf("%s: DVSEvent_GetMsg() failed\n", fn);
        // A host that went away leaves the descriptor readable for ever.
        unregister_events();
        return;
    }
    // The UUID text and the port number are taken out here, ahead of the switch, and the event
    // itself is released after it.
    char uuid[48];
    kr_dpa_format_dvs_uuid(DVSEvent_DvsUUID(event), uuid, sizeof uuid);
    uint32_t port = DVSEvent_PortId(event);
    // An arriving port is reported with code 2 and a departing one with code 1; other event types
    // are only logged.
    switch (DVSEvent_Type(event)) {
    case DVSEVENT_PORT_VMOTION_IN:
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: DV Port # %d is about to vmotion to this module", fn,
               (int)port);
        kr_vmotion_event_notify(2, port, 1, uuid, 3);
        break;
    case DVSEVENT_PORT_VMOTION_OUT:
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: DV Port # %d is about to vmotion away from this module", fn,
               (int)port);
        kr_vmotion_event_notify(1, port, 1, uuid, 3);
        break;
    default:
        KR_LOG(kr_debug_print_dpa_aipc, KR_LVL_DEBUG, "%s: DV Port # %d has type DVSPORT_TYPE_SHADOW", fn, (int)port);
        break;
    }
    // Each branch leaves the switch by break and so reaches this call; a return added inside it
    // would leak the event.
    DVSEvent_Free(event);
}
