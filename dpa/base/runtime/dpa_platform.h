// The agent's side of the host: the supervisor link device (layer-2 device
// 0), its MAC addresses and MTS address, the tunnel module's device and the
// layer-3 address timer, the host's distributed-switch events; the host
// facts handed to the data path, the notifications the host glue serves
// (port speed discovery, address queries, IGMP membership) and the NIC
// driver queries.
//
// Locking: none; the agent's main thread (select loop, timers, handlers).
#pragma once

#include <cstddef>
#include <cstdint>

extern uint32_t kr_debug_print_dpa_aipc;
extern uint32_t kr_debug_print_dpa_allplatform;
extern uint32_t kr_debug_print_dpa_platform;

constexpr const char *KR_AIPC_DEVICE = "/vmfs/devices/char/vmkdriver/_$none$l20";
constexpr const char *KR_STUN_DEVICE = "/vmfs/devices/char/vmkdriver/stun";
constexpr uint32_t KR_PLESSOR_LTL = 8;
constexpr uint32_t KR_L3IP_REC_LEN = 98;
constexpr uint32_t KR_L3IP_PERIOD_US = 2000000;
// The port information record of data-path op 44 and its device name.
constexpr uint32_t KR_PORT_INFO_LEN = 1044;
constexpr uint32_t KR_PI_NAME_OFF = 776;
constexpr uint32_t KR_PI_NAME_LEN = 64;
static_assert(KR_PI_NAME_OFF + KR_PI_NAME_LEN <= KR_PORT_INFO_LEN);
// ioctls of the layer-2 device.
constexpr uint32_t L2_DEVICE_SET_MAC_ADDR = 1;
constexpr uint32_t L2_DEVICE_UPDATE_ETH_FRP = 5;

extern int platform_fd;
extern int stunfd;
extern uint32_t l3_timer_started;

// How the link device, the tunnel device and their ioctls are reached: the
// host's character devices by default; tests put their own here.
struct kr_dpa_dev_ops_t {
    int (*open)(const char *path, int flags);
    int (*close)(int fd);
    ssize_t (*write)(int fd, const void *buf, size_t len);
    int (*ioctl_mac)(int fd, uint32_t cmd, const uint8_t mac[6]);
};
extern kr_dpa_dev_ops_t kr_dpa_dev_ops;

int kr_dpa_platform_aipc_init(void);
int kr_dpa_platform_aipc_set_mac(void);
int kr_dpa_platform_aipc_exit(void);
void kr_dpa_platform_clear_aipc_mac(void);
int kr_dpa_platform_aipc_send(int fd, const void *buffer, uint32_t length);
int kr_dpa_aipc_recover_select_error(void);
void kr_dpa_platform_read(void);
void kr_dpa_get_l3_ip_addr(void *argument);
// The switch UUID of an event as text ("%02x ..." with a dash after the
// eighth byte) into 'out' (48 bytes).
void kr_dpa_format_dvs_uuid(const uint8_t *uuid, char *out, size_t size);

// ---- Host facts and the host glue ---------------------------------------------------

constexpr uint32_t KR_FIRST_UPLINK_LTL = 17;
constexpr uint32_t KR_LAST_UPLINK_LTL = 48;
constexpr uint32_t KR_SPEED_TIMER_US = 3000000;

enum : uint8_t {
    KR_SPEED_IDLE = 0,
    KR_SPEED_POLLING = 1,
    KR_SPEED_SETTLED = 2,
};

struct kr_port_timer_state_t {
    uint32_t ltl;     // first: the entry is also the one-word LTL record
    uint8_t state;
    uint8_t tries;
    void *timer;
};
extern kr_port_timer_state_t port_timer_state[32];
extern int igmpsocket;

// Where the host's command-line utilities (esxcli, esxcfg-nics) are: the
// setting KR_HOST_TOOLS, else the build's folder of them.
const char *kr_host_tools_dir(void);

int kr_dpa_allplatform_init(void);
int kr_dpa_allplatform_exit(void);
int process_kr_initialize_port_speed(void *record);
int kr_platform_initialize_port_speed(void *record);
void speed_timer_handler(void *entry);
int kr_stop_speed_timer(uint32_t ltl, uint8_t state);
uint32_t kr_platform_get_speed_timer_state(uint32_t ltl);
void kr_platform_set_speed_timer_state(uint32_t ltl, uint8_t state);
int kr_query_ip_handler(void *record);
int kr_notify_igmp_handler(void *record);
int dpa_platform_init(void);
int kr_port_get_drv_settings(uint32_t ltl, void *drvinfo);
int kr_port_get_settings(uint32_t ltl, void *settings);
void **kr_get_function_trace(int *count);
char **kr_get_function_trace_symbols(void **frames, int count);
const char *VMK_ReturnStatusToString(uint32_t index);

// Neighbours (built elsewhere).
int kr_vmotion_event_notify(uint32_t event, uint32_t port, uint32_t x, const char *uuid_text, uint32_t y);
int kr_demux_send_link_notif(uint32_t kind, void *port_info, uint32_t ltl);
