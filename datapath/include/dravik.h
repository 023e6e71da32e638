// The data-path module dravik as a module of the host: its load and unload
// entries, the shared unwinding, the switch-hook table it hands rq9v and the
// log registration record it hands rq9v and plessor.
//
// Load and unload run in the host's module-loader context, one at a time, and
// take no lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "krdebug.h"
#include "krlog.h"
#include "vmkapi.h"
#include "wyr_hook_records.h"

// Log classes of the module's own source (0x1 errors, 0x2 information, 0x4
// port-table warnings, 0x8 port details, 0x10 trace, 0x80 internal errors).
extern uint32_t kr_debug_print_dravik;

#define DRAVIK_BUILD_VERSION "4.2.1.2.2.2.0-3.2.1"
constexpr uint32_t DRAVIK_VERSION_SLOT_SIZE = 128;
constexpr uint32_t DRAVIK_DEFAULT_HEAP_INITIAL = 1024;
constexpr uint32_t DRAVIK_DEFAULT_HEAP_MAX = 0x4800000;
constexpr uint32_t DRAVIK_PHYS_PORT_KIND = 1;

// The module's id with the host (from its registration at load).
extern vmk_ModuleID dravik_module_id;
// The module's character device "dravik" and its major-number word.
extern vmk_CharDev dravik_chardev;
extern uint32_t dravik_major;

// ---- Switch hooks ---------------------------------------------------------------------

// Sixteen pointer-sized slots in this order; slot 0 stays empty (rq9v keeps
// its registered flag there in its own copy). Packets and packet lists are the
// host's objects, passed as handles.
struct wyr_switch_hooks_t {
    void *empty;
    int (*switch_state)(uint32_t state, wyr_switch_rec_t *rec);
    int (*host_state)(uint32_t state, wyr_host_rec_t *rec);
    int (*netif_port_state)(uint32_t state, wyr_port_state_t *rec);
    int (*port_data)(uint32_t op, uint32_t port_id, void *data, uint32_t *len);
    void (*link_change)(wyr_link_rec_t *rec);
    int (*portset_notify_up)(wyr_mac_update_t *rec);
    int (*veth_recv)(uint32_t port_id, void *packet, uint32_t kind);
    int (*packet_list_receive)(uint32_t port_id, void *list, uint32_t kind);
    void (*port_status)(uint32_t port_id, uint32_t *admin_state, uint32_t *link_state);
    void (*send_syslog)(uint32_t severity, const char *tag, const char *text);
    uint32_t (*port_query)(uint32_t port_id, void *query, uint32_t len);
    int (*async_event)(uint32_t in_progress);
    void (*zero_mac_received)(uint32_t port_id);
    void (*non_zero_mac_received)(uint32_t port_id);
    uint32_t (*set_max_ports)(int32_t count);
};
static_assert(sizeof(wyr_switch_hooks_t) == 16 * sizeof(void *), "sixteen slots");

// The module's one table, filled when the module is built; never changes.
extern const wyr_switch_hooks_t dravik_wyr_switch_hooks;

// The hooks (each specified with the code that owns it).
int wyr_switch_state(uint32_t state, wyr_switch_rec_t *rec);
int wyr_host_state(uint32_t state, wyr_host_rec_t *rec);
int wyr_netif_port_state_cb(uint32_t state, wyr_port_state_t *rec);
int wyr_port_data(uint32_t op, uint32_t port_id, void *data, uint32_t *len);
void wyr_link_change(wyr_link_rec_t *rec);
int wyr_portset_notify_up(wyr_mac_update_t *rec);
int veth_recv(uint32_t port_id, void *packet, uint32_t kind);
int wyr_packet_list_receive(uint32_t port_id, void *list, uint32_t kind);
void wyr_port_status(uint32_t port_id, uint32_t *admin_state, uint32_t *link_state);
void dravik_send_syslog(uint32_t severity, const char *tag, const char *text);
uint32_t wyr_port_query_cb(uint32_t port_id, void *query, uint32_t len);
int dravik_async_event_hook(uint32_t in_progress);
void wyr_zero_mac_received(uint32_t port_id);
void wyr_non_zero_mac_received(uint32_t port_id);
uint32_t wyr_set_max_ports(int32_t count);

// ---- Switch, host and link state (hooks 1, 2, 5, 9, 12, 13, 14) -------------------------

// States of hook 1 and hook 2.
enum : uint32_t {
    WYR_SWITCH_CREATED = 0,
    WYR_SWITCH_DESTROYED = 1,
    WYR_SWITCH_CONFIG = 2,
    WYR_SWITCH_ALIAS = 3,
    WYR_HOST_REBOOT = 0,
    WYR_HOST_CONFIG = 1,
    WYR_HOST_DATA = 2,
};

// The module's use count on the host while a switch exists.
extern uint32_t dravik_switch_use_held;

// ---- Module timers --------------------------------------------------------------------------

// Running (armed) flags and handles of the two one-shot timers.
// (Atomic: the expiry runs on the timer queue while the hooks stop and start.)
extern std::atomic<uint32_t> kr_uplink_timer_running;
extern std::atomic<uint32_t> kr_zero_mac_veth_timer_running;
extern std::atomic<void *> kr_uplink_timer_handle;
extern std::atomic<void *> kr_zero_mac_veth_timer_handle;
constexpr uint32_t KR_ZERO_MAC_TIMER_USEC = 60000000;
constexpr uint32_t KR_UPLINK_TIMER_USEC = 1000000;
// Arm an idle timer (an armed one is left as it is).
void kr_zero_mac_veth_timer_start(void);
void kr_uplink_timer_start(void);
// Cancel; the running flag is cleared unless the cancel failed.
void kr_zero_mac_veth_timer_stop(void);
void kr_uplink_timer_stop(void);
// The zero-MAC expiry: reports the virtual ports whose VM gave an all-zero MAC. 0.
uint32_t kr_process_zero_mac_veth_timer(void);
// The uplink timer's expiry (the uplink timer's own code).
void kr_process_uplink_timer(void *arg);

// ---- Host-facing helpers -----------------------------------------------------------------------

// 1 up, 2 down (also for an uplink never reported); 1 for an LTL that is no uplink.
uint32_t kr_get_uplink_link_state(uint32_t ltl);
// 1 when the uplink (or every member of the port channel) has VXLAN offload / RSS.
uint32_t krplatform_vxlan_offload_supported(uint32_t ltl);
uint32_t krplatform_rss_offload_supported(uint32_t ltl);
// Waits on 'event' for up to 'timeout_ms', releasing 'lock' (held by the
// caller) for the wait; the caller holds it again on return. 0, or 0xFFFFFFFF
// on a host error.
uint32_t kr_platform_thread_wait(vmk_WorldEventID event, uint32_t timeout_ms, vmk_Lock lock);
uint32_t kr_platform_thread_wakeup(vmk_WorldEventID event);
// The switch alias into 'buf'. 0, or 0xFFFFFFFF.
uint32_t kr_platform_get_switch_name(char *buf, uint32_t size);
// The resource file's path (at most 100 bytes) and its length plus one. 0, or 0xFFFFFFFF.
int kr_platform_get_srg_path(char *buf, uint32_t *len);
// Helper job: tells the host that the port's opaque data changed. 0, or 0xFFFFFFFF.
uint32_t wyr_pod_notify_helper(uint32_t port_id);
int kr_physical_linecard_init(void);
int kr_module_heap_init(void);
int dravik_vlantag_needed(void);

// ---- Log registration ------------------------------------------------------------------

typedef kr_log_entry_t *(*wyr_log_print_fn_t)(uint32_t module, uint32_t level, const char *fmt, ...);
typedef int (*wyr_debug_add_fn_t)(const krdebug_entry_t *entry);

// Handed by pointer to plessor (module 1) and rq9v (module 2), who copy what
// they keep: the echo window's words, so that all modules share one host-log
// rate limit, and the functions that route their lines into this module's ring
// and debug-control table.
struct wyr_logreg_t {
    uint32_t *ts_sec;
    uint32_t *ts_usec;
    uint32_t *count_in_interval;
    uint32_t module;
    wyr_log_print_fn_t log_print;
    wyr_debug_add_fn_t debug_add_entry;
};

// ---- Entries ------------------------------------------------------------------------------

// Load entry: brings the module up in its fixed order. 0 when loaded; -1 when
// not, after undoing what the load had made.
VMK_MODULE_EXPORT int init_module(void);
// Unload entry: takes the module down again (after the siblings stop logging
// into it, and with the data path closed to packets first). 0; the host does
// not look at it.
VMK_MODULE_EXPORT int cleanup_module(void);
// Undoes the load steps from the failure 'code' on (0: all, the unload). 1 for
// a non-zero code (also an invalid one, which undoes nothing), 0 for 0.
int pontak_do_exit(uint32_t code);
// The host's reboot notice: logs it, nothing else.
void dravik_reboot_handler(void);

// ---- The order of the load, as data ------------------------------------------------------

// One step of the load: its number and what it starts.
struct dravik_load_step_t {
    uint32_t step;
    const char *what;
};
extern const dravik_load_step_t dravik_load_steps[];
extern const uint32_t dravik_load_step_count;
