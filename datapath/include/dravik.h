// The data-path module dravik as a module of the host: its load and unload
// entries, the shared unwinding, the switch-hook table it hands rq9v and the
// log registration record it hands rq9v and plessor.
//
// Load and unload run in the host's module-loader context, one at a time, and
// take no lock.
#pragma once

#include <cstdint>

#include "krdebug.h"
#include "krlog.h"
#include "vmkapi.h"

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

// Records the hooks take; their layouts belong to the hooks' own code.
struct wyr_switch_rec_t;
struct wyr_host_rec_t;
struct wyr_port_state_t;
struct wyr_link_rec_t;
struct wyr_mac_update_t;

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

// One step of the load. 'present' is 0 for a step whose code is not built yet:
// its placeholder runs and says so in the log.
struct dravik_load_step_t {
    uint32_t step;
    const char *what;
    uint32_t present;
};
extern const dravik_load_step_t dravik_load_steps[];
extern const uint32_t dravik_load_step_count;
