// Host facts for the data path, the host glue's notifications (port speed
// discovery, address queries, IGMP membership), NIC driver queries and the
// debugging aids.
#include <arpa/inet.h>
#include <execinfo.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aipc.h"
#include "dpa_platform.h"
#include "dvs_event.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "krdpanotify.h"
#include "krlog.h"
#include "vmkdev.h"

#ifndef KR_HOST_TOOLS_DIR
#define KR_HOST_TOOLS_DIR ""
#endif

kr_port_timer_state_t port_timer_state[32];
int igmpsocket = -1;

#define AP_LOG(level, ...) KR_LOG(kr_debug_print_dpa_allplatform, level, __VA_ARGS__)

constexpr uint32_t KR_NIC_PARAMS_LEN = 20;
constexpr uint32_t KR_NIC_SPEED_OFF = 8;
constexpr uint32_t KR_NIC_LINK_OFF = 12;
constexpr uint32_t KR_NIC_LINK_UNKNOWN = 2;

static bool is_uplink(uint32_t ltl) { return ltl >= KR_FIRST_UPLINK_LTL && ltl <= KR_LAST_UPLINK_LTL; }
static kr_port_timer_state_t *entry_of(uint32_t ltl) { return &port_timer_state[ltl - KR_FIRST_UPLINK_LTL]; }

// ---- Glue start and stop -------------------------------------------------------------

int kr_dpa_allplatform_init(void)
{
    const char *fn = "kr_dpa_allplatform_init";
    memset(port_timer_state, 0, sizeof port_timer_state);
    if (kr_dpa_register_notification(23, process_kr_initialize_port_speed, 4) != 0) {
        AP_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: unable to register process_kr_initialize_port_speed", fn);
        return -1;
    }
    AP_LOG(KR_LVL_DEBUG, "%s: process_kr_initialize_port_speed registered", fn);
    if (kr_dpa_register_notification(27, kr_query_ip_handler, 4) != 0) {
        AP_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: unable to register kr_query_ip_handler", fn);
        return -1;
    }
    AP_LOG(KR_LVL_DEBUG, "%s: kr_query_ip_handler registered", fn);
    igmpsocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (igmpsocket < 0)
        AP_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: Error initializing IGMP socket.errno %d", fn, errno);
    else
        AP_LOG(KR_LVL_DEBUG, "%s: IGMP Socket number %d", fn, igmpsocket);
    if (kr_dpa_register_notification(28, kr_notify_igmp_handler, 12) != 0) {
        AP_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: unable to register kr_notify_igmp_handler", fn);
        return -1;
    }
    AP_LOG(KR_LVL_DEBUG, "%s: kr_notify_igmp_handler registered", fn);
    return 0;
}

int kr_dpa_allplatform_exit(void)
{
    const char *fn = "kr_dpa_allplatform_exit";
    if (kr_dpa_unregister_notification(28, kr_notify_igmp_handler) != 0) {
        AP_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: unable to unregister kr_notify_igmp_handler ", fn);
        return -1;
    }
    AP_LOG(KR_LVL_DEBUG, "%s: kr_notify_igmp_handler unregistered ", fn);
    if (igmpsocket > 0) {
        close(igmpsocket);
        AP_LOG(KR_LVL_DEBUG, "%s: igmpsocket %d closed", fn, igmpsocket);
        igmpsocket = -1;
    }
    if (kr_dpa_unregister_notification(23, process_kr_initialize_port_speed) != 0) {
        AP_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: unable to unregister process_kr_initialize_port_speed ", fn);
        return -1;
    }
    AP_LOG(KR_LVL_DEBUG, "%s: process_kr_initialize_port_speed unregistered ", fn);
    if (kr_dpa_unregister_notification(27, kr_query_ip_handler) != 0) {
        AP_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: unable to unregister kr_query_ip_handler", fn);
        return -1;
    }
    AP_LOG(KR_LVL_DEBUG, "%s: kr_query_ip_handler unregistered ", fn);
    return 0;
}

// ---- Port speed discovery --------------------------------------------------------------

static void start_speed_timer(kr_port_timer_state_t *e)
{
    e->timer = kr_platform_timer_start(speed_timer_handler, e, KR_SPEED_TIMER_US, "speed_timer");
    if (e->timer == nullptr)
        AP_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: Speed timer could not be started for ltl %u ",
               "process_kr_initialize_port_speed", e->ltl);
}

int process_kr_initialize_port_speed(void *record)
{
    const char *fn = "process_kr_initialize_port_speed";
    if (record == nullptr) {
        AP_LOG(KR_LVL_LOG, "PLFMESX_INV_PARAMS %s: NULL ltl found", fn);
        return 0;
    }
    uint32_t ltl;
    memcpy(&ltl, record, 4);
    if (!is_uplink(ltl)) return 0;
    kr_port_timer_state_t *e = entry_of(ltl);
    uint8_t params[KR_NIC_PARAMS_LEN] = {};
    int rc = kr_agent_dpa_call(770, ltl, 1, params, sizeof params, nullptr);
    AP_LOG(KR_LVL_DEBUG, "%s: kr_get_nic_link_params ret'd %d for LTL %d", fn, rc, (int)ltl);
    bool undetermined = rc != 0 || kr_get_le32(params + KR_NIC_LINK_OFF) == KR_NIC_LINK_UNKNOWN;
    if (rc != 0) AP_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: could not get nic settings for ltl %u", fn, ltl);
    if (undetermined) {
        e->ltl = ltl;
        AP_LOG(KR_LVL_DEBUG, "%s: ltl - %u, state - %u ", fn, ltl, e->state);
        if (e->state == KR_SPEED_IDLE) {
            e->state = KR_SPEED_POLLING;
            start_speed_timer(e);
        }
        AP_LOG(KR_LVL_DEBUG, "%s: speed_timer_handler started. LTL=%d", fn, (int)ltl);
        if (rc != 0) return 0;
    } else if (kr_get_le32(params + KR_NIC_SPEED_OFF) != 0) {
        e->state = KR_SPEED_SETTLED;
    }
    if (kr_agent_dpa_call(672, ltl, 2, params, sizeof params, nullptr) != 0)
        AP_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: Could not set the speed, duplex settings for ltl %u", fn, ltl);
    return 0;
}

int kr_platform_initialize_port_speed(void *record) { return process_kr_initialize_port_speed(record); }

void speed_timer_handler(void *arg)
{
    const char *fn = "speed_timer_handler";
    kr_port_timer_state_t *e = static_cast<kr_port_timer_state_t *>(arg);
    if (e == nullptr) return;
    e->timer = nullptr;   // a one-shot timer: it has run
    AP_LOG(KR_LVL_DEBUG, "%s: In the timer function for ltl %u ", fn, e->ltl);
    if (e->state == KR_SPEED_IDLE) {
        AP_LOG(KR_LVL_DEBUG, "%s: The port has gone done after the timer was started ", fn);
        return;
    }
    e->tries++;
    if (e->tries > 4) {
        AP_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_WARN %s: The port with ltl %u hasn't come up in 12 seconds ", fn, e->ltl);
        e->state = KR_SPEED_SETTLED;
        return;
    }
    process_kr_initialize_port_speed(e);
    if (e->state == KR_SPEED_POLLING) {
        start_speed_timer(e);
    } else if (e->state == KR_SPEED_SETTLED) {
        AP_LOG(KR_LVL_INFO, "%s: Sending linkup notification for ltl %u", fn, e->ltl);
        static uint8_t info[KR_PORT_INFO_LEN];
        memset(info, 0, sizeof info);
        kr_agent_dpa_call(44, e->ltl, 1, info, sizeof info, nullptr);
        kr_demux_send_link_notif(1, info, e->ltl);
    }
}

int kr_stop_speed_timer(uint32_t ltl, uint8_t state)
{
    const char *fn = "kr_stop_speed_timer";
    if (!is_uplink(ltl)) return -1;
    kr_port_timer_state_t *e = entry_of(ltl);
    if (e->state == KR_SPEED_POLLING && e->timer != nullptr) {
        AP_LOG(KR_LVL_DEBUG, "%s: Timer being cancelled for ltl %u ", fn, ltl);
        kr_platform_timer_cancel(e->timer);
    } else if (e->state != KR_SPEED_POLLING) {
        AP_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_WARN %s: The timer can't be stopped ", fn);
    }
    e->tries = 0;
    e->state = state;
    e->timer = nullptr;
    return 0;
}

uint32_t kr_platform_get_speed_timer_state(uint32_t ltl)
{
    if (!is_uplink(ltl)) return 4;
    AP_LOG(KR_LVL_DEBUG, "%s: Query has come for ltl %u dum_ltl %u state %u", "kr_platform_get_speed_timer_state", ltl,
           ltl - KR_FIRST_UPLINK_LTL, entry_of(ltl)->state);
    return entry_of(ltl)->state;
}

void kr_platform_set_speed_timer_state(uint32_t ltl, uint8_t state)
{
    AP_LOG(KR_LVL_DEBUG, "%s: Timer state set has come for ltl %u dum_ltl %u state %u",
           "kr_platform_set_speed_timer_state", ltl, ltl - KR_FIRST_UPLINK_LTL, state);
    if (is_uplink(ltl)) entry_of(ltl)->state = state;
}

// ---- Address query and IGMP ------------------------------------------------------------

static bool port_device_name(uint32_t ltl, char *name)
{
    static uint8_t info[KR_PORT_INFO_LEN];
    memset(info, 0, sizeof info);
    if (kr_agent_dpa_call(44, ltl, 1, info, sizeof info, nullptr) != 0) return false;
    memcpy(name, info + KR_PI_NAME_OFF, KR_PI_NAME_LEN);
    name[KR_PI_NAME_LEN] = '\0';
    return true;
}

int kr_query_ip_handler(void *record)
{
    const char *fn = "kr_query_ip_handler";
    if (record == nullptr) return 0;
    uint32_t ltl;
    memcpy(&ltl, record, 4);
    char name[KR_PI_NAME_LEN + 1];
    if (!port_device_name(ltl, name)) return 0;
    AP_LOG(KR_LVL_DEBUG, "%s: Device name for LTL %d is %s", fn, (int)ltl, name);
    uint32_t ip = 0;
    if (DVSMisc_GetVmknicIpv4Addr(name, &ip) != 0) {
        AP_LOG(KR_LVL_LOG, "PLFMESX_VMW_ERR %s: Cannot get IP for vmknic %s", fn, name);
        return 0;
    }
    AP_LOG(KR_LVL_DEBUG, "%s: Got IP 0x%x for vmknic %s", fn, ip, name);
    // Operation 612 takes the address as a host-order number, 682 in network order.
    uint8_t rec[8] = {};
    kr_put_le32(rec, ip);
    kr_agent_dpa_call(612, ltl, 2, rec, sizeof rec, nullptr);
    kr_put_be32(rec, ip);
    return kr_agent_dpa_call(682, ltl, 2, rec, sizeof rec, nullptr);
}

int kr_notify_igmp_handler(void *record)
{
    const char *fn = "kr_notify_igmp_handler";
    if (record == nullptr) return 0;
    uint32_t op, group, vmknic;
    memcpy(&op, record, 4);
    memcpy(&group, static_cast<uint8_t *>(record) + 4, 4);
    memcpy(&vmknic, static_cast<uint8_t *>(record) + 8, 4);
    const char *what = op == 0 ? "Join" : "Leave";
    AP_LOG(KR_LVL_DEBUG, "%s: LISP IGMP Operation Request from DP:", fn);
    AP_LOG(KR_LVL_DEBUG, "%s: Socket: %d Operation: <%s>", fn, igmpsocket, what);
    AP_LOG(KR_LVL_DEBUG, "%s: Group IP: <0x%x>", fn, group);
    AP_LOG(KR_LVL_DEBUG, "%s: Vmknic IP: <0x%x>", fn, vmknic);
    if (igmpsocket < 1) {
        AP_LOG(KR_LVL_DEBUG, "%s: IGMP socket was not created. Try again!", fn);
        igmpsocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (igmpsocket < 0) {
            AP_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: Error initializing IGMP socket. errno %d", fn, errno);
            return 0;
        }
    }
    struct ip_mreq mreq {};
    mreq.imr_multiaddr.s_addr = htonl(group);
    mreq.imr_interface.s_addr = htonl(vmknic);
    if (setsockopt(igmpsocket, IPPROTO_IP, op == 0 ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
        if (errno == EINVAL)
            AP_LOG(KR_LVL_DEBUG, "%s: Couldn't %s multicast group! errno %d", fn, what, errno);
        else
            AP_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: Couldn't %s multicast group! errno %d", fn, what, errno);
    }
    return 0;
}

// ---- NIC driver queries ------------------------------------------------------------------

static int ethtool_query(const char *fn, uint32_t ltl, void *buffer, uint32_t cmd)
{
    if (buffer == nullptr || !is_uplink(ltl)) return 1;
    char name[KR_PI_NAME_LEN + 1];
    if (!port_device_name(ltl, name)) {
        AP_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: Could not get porty entry for ltl %u ", fn, ltl);
        return 1;
    }
    char path[129] = {};
    uint32_t count = 128;
    if (kr_agent_dpa_call(570, 0, 5, path, 0, &count) != 0) {
        AP_LOG(KR_LVL_LOG,
               "PLFMESX_INTERNAL_ERR %s: failed to get the device path from                         dpa_kr_get_device_path ",
               fn);
        return 1;
    }
    path[128] = '\0';
    char file[128];
    // A name that does not fit would open another device than the port's.
    int len = snprintf(file, sizeof file, "%s/%s", path, name);
    if (len < 0 || (size_t)len >= sizeof file) {
        AP_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: device path too long for ltl %u", fn, ltl);
        return 1;
    }
    AP_LOG(KR_LVL_DEBUG, "%s: device_path - %s ", fn, file);
    // The NIC's device is one of the host's devices: its ioctl reaches the
    // driver only through the host's device calls, the request and the
    // ethtool buffer shipped with it.
    int fd = vmkdev_open(file, O_RDWR);
    if (fd < 0) {
        AP_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: open error, errno set to %d", fn, errno);
        return 1;
    }
    uint32_t c = cmd;
    memcpy(buffer, &c, 4);
    uint8_t req[VMKDEV_NIC_REQ_LEN] = {};
    snprintf(reinterpret_cast<char *>(req), 16, "%.15s", file);
    kr_put_le32(req + VMKDEV_NIC_REQ_DATA, vmkdev_user_address(1));
    const vmkdev_range ranges[2] = {{req, sizeof req, VMKDEV_IN},
                                    {buffer, cmd == 1 ? (uint32_t)sizeof(struct ethtool_cmd)
                                                      : (uint32_t)sizeof(struct ethtool_drvinfo),
                                     VMKDEV_IN | VMKDEV_OUT}};
    int32_t result = -1;
    uint32_t status = 0;
    int rc = vmkdev_ioctl(fd, VMKDEV_NIC_ETHTOOL, vmkdev_user_address(0), ranges, 2, &result, &status);
    int err = rc != 0 ? errno : status != 0 ? (result < 0 ? -result : EIO) : 0;
    vmkdev_close(fd);
    if (err != 0) {
        if (cmd == 1)
            AP_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: ETHTOOL_GSET failed, errno set to %d", fn, err);
        else
            AP_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: ETHTOOL_GDRVINFO failed, errno set to %d", fn, err);
        return 1;
    }
    return 0;
}

int kr_port_get_drv_settings(uint32_t ltl, void *drvinfo) { return ethtool_query("kr_port_get_drv_settings", ltl, drvinfo, 3); }
int kr_port_get_settings(uint32_t ltl, void *settings) { return ethtool_query("kr_port_get_settings", ltl, settings, 1); }

// ---- Host facts ----------------------------------------------------------------------------

const char *kr_host_tools_dir(void)
{
    const char *dir = getenv("KR_HOST_TOOLS");
    return dir != nullptr && dir[0] != '\0' ? dir : KR_HOST_TOOLS_DIR;
}

static void set_card_info(uint32_t selector, uint64_t value, const char *what)
{
    uint8_t rec[8];
    kr_put_le64(rec, value);
    if (kr_agent_dpa_call(302, selector, 2, rec, sizeof rec, nullptr) != 0)
        KR_LOG(kr_debug_print_dpa_platform, KR_LVL_LOG, "PLFMESX_VMW_ERR %s: Failed setting card param %s",
               "dpa_platform_init", what);
}

int dpa_platform_init(void)
{
    const char *fn = "dpa_platform_init";
    uint64_t mem = 0;
    uint32_t sockets = 0, cores = 0;
    if (DVSMisc_GetMemorySize(&mem) != 0) {
        mem = 0;
        KR_LOG(kr_debug_print_dpa_platform, KR_LVL_LOG, "PLFMESX_VMW_ERR %s: Cannot get system memory", fn);
    }
    if (DVSMisc_GetCpuPackages(&sockets) != 0) {
        sockets = 0;
        KR_LOG(kr_debug_print_dpa_platform, KR_LVL_LOG, "PLFMESX_VMW_ERR %s: Cannot get CPU sockets", fn);
    }
    if (DVSMisc_GetCpuCores(&cores) != 0) {
        cores = 0;
        KR_LOG(kr_debug_print_dpa_platform, KR_LVL_LOG, "PLFMESX_VMW_ERR %s: Cannot get CPU cores", fn);
    }
    KR_LOG(kr_debug_print_dpa_platform, KR_LVL_INFO, "%s: Number of cores[%d] sockets[%d] mem[%lld]", fn, (int)cores,
           (int)sockets, (long long)mem);
    set_card_info(2, cores, "KR_CARD_INFO_CORES");
    set_card_info(3, sockets, "KR_CARD_INFO_SOCKETS");
    set_card_info(4, mem, "KR_CARD_INFO_MEMORY");

    // The pipeline is a fixed text; the host's utilities are found in the
    // folder of the setting, ahead of the rest of the search path.
    std::string path = kr_host_tools_dir();
    const char *old = getenv("PATH");
    if (!path.empty()) setenv("PATH", (path + ":" + (old != nullptr ? old : "/usr/bin:/bin")).c_str(), 1);
    uint32_t n = 0;
    FILE *p = popen("esxcli --formatter=keyvalue network nic list                      | awk -F'=' '/Nic.Name.string/{print $2}'",
                    "r");
    if (p != nullptr) {
        char name[64] = {};
        while (n < 32 && fgets(name, sizeof name, p) != nullptr) {
            char *nl = strchr(name, '\n');
            if (nl != nullptr) *nl = '\0';
            uint32_t count = 32;
            if (kr_agent_dpa_call(755, n, 6, name, 0, &count) != 0)
                KR_LOG(kr_debug_print_dpa_platform, KR_LVL_LOG, "PLFMESX_VMW_ERR %s: Failed setting pnic name %s", fn,
                       name);
            n++;
            kr_log_file_printf("NIC init complete %s\n", name);
        }
        // What is not read stays in the pipe: drain it so the writer ends.
        char rest[256];
        while (fgets(rest, sizeof rest, p) != nullptr) {
        }
        pclose(p);
    }
    if (old != nullptr) setenv("PATH", old, 1);
    uint8_t rec[4];
    kr_put_le32(rec, n);
    if (kr_agent_dpa_call(757, 0, 2, rec, sizeof rec, nullptr) != 0)
        KR_LOG(kr_debug_print_dpa_platform, KR_LVL_LOG, "PLFMESX_VMW_ERR %s: Failed setting pnic count", fn);
    return 0;
}

// ---- Debugging aids --------------------------------------------------------------------------

static void *trace_frames[5];

void **kr_get_function_trace(int *count)
{
    int n = backtrace(trace_frames, 5);
    if (n <= 0) {
        AP_LOG(KR_LVL_LOG, "%s backtrace error", "kr_get_function_trace");
        if (count != nullptr) *count = 0;
        return nullptr;
    }
    if (count != nullptr) *count = n;
    return trace_frames;
}

char **kr_get_function_trace_symbols(void **frames, int count)
{
    if (frames == nullptr || count <= 0) {
        AP_LOG(KR_LVL_LOG, "%s Invalid data", "kr_get_function_trace_symbols");
        return nullptr;
    }
    return backtrace_symbols(trace_frames, count > 5 ? 5 : count);
}

// Errno of each of the host's return status indexes: the first four are
// known; every other status is reported as an invalid argument.
static const std::array<int, 334> vmk_status_errno = [] {
    std::array<int, 334> t{};
    t.fill(EINVAL);
    t[0] = 0;
    t[1] = EINVAL;
    t[2] = EAGAIN;
    t[3] = ENOENT;
    return t;
}();

const char *VMK_ReturnStatusToString(uint32_t index)
{
    if (index >= vmk_status_errno.size()) return strerror(EINVAL);
    return strerror(vmk_status_errno[index]);
}
