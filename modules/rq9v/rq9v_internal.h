// Internals shared by rq9v's sources: the module's state, its log, the
// per-processor records, the port map, the layer-2 device ports and the hook
// callers. Tests that link rq9v_core read them too.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "dravik.h"
#include "rq9v.h"
#include "vmkapi_dvs.h"

namespace rq9v {

// ---- Limits and codes -----------------------------------------------------------------------

constexpr uint32_t kHelperMax = 8192;
constexpr uint32_t kVlanGroupBytes = 512;
constexpr uint32_t kL2Devices = 9;
constexpr uint32_t kCpuIndexes = 1024;
constexpr uint32_t kLockRecords = 10;
constexpr uint32_t kMaxPorts = 300;
constexpr uint32_t kMaxPortsFallback = 216;
constexpr uint32_t kUplinkCaps = 0xbc032b;
constexpr uint32_t kQueryLen = 1064;
constexpr uint32_t kQuerySlots = 32;
constexpr uint32_t kNoCpu = 0xFFFFFFFF;

// Handle types of the port settings.
constexpr uint32_t HDL_NONE = 1;
constexpr uint32_t HDL_IMMUTABLE = 2;
constexpr uint32_t HDL_MUTABLE = 3;

// Host statuses the module answers (the host's values).
constexpr uint32_t ST_FAILURE = 0xbad0001;
constexpr uint32_t ST_NOT_FOUND = 0xbad0003;
constexpr uint32_t ST_EXISTS = 0xbad0005;
constexpr uint32_t ST_REFUSED = 0xbad0006;
constexpr uint32_t ST_BAD_PARAM = 0xbad0007;

#define RQ9V_BUILD_VERSION "4.2.1.2.2.2.0-3.2.1"
#define RQ9V_L2VNS_NAME "_$none$L2VNS"
#define RQ9V_MGMT_NAME "Management"
#define RQ9V_L2_PREFIX "_$none$l2"

// ---- Module state (wyr_module.cpp) ------------------------------------------------------------

extern vmk_HeapID heap;
extern vmk_Helper helper;
extern vmk_LogComponent mantaro_log;
extern vmk_PCPUStorageHandle cpuinfo_storage;
extern vmk_Lock wyr_cpuinfo_lock;
extern vmk_Lock portmap_lock;

// Debug words of the module's sources (0x80 errors, 0x10 traces, 0x08
// information, 0x01 port-setting failures); 0x87 at load.
extern uint32_t kr_debug_print_wyr_portset;
extern uint32_t kr_debug_print_wyr_intf;
extern uint32_t kr_debug_print_krdvsprop;
extern uint32_t kr_debug_print_krrespool;
// Non-zero: traces and information reach the host log too.
extern uint32_t kr_debug_log_file;

constexpr uint32_t DBG_ERR = 0x80;
constexpr uint32_t DBG_TRACE = 0x10;
constexpr uint32_t DBG_INFO = 0x08;
constexpr uint32_t DBG_PORT = 0x01;

// One message of a source at 'bit' when its debug word has the bit: through
// the data path's log while registered, else to the module's host log.
void log_emit(uint32_t bit, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void log_emitv(uint32_t bit, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
inline bool log_on(const uint32_t &word, uint32_t bit)
{
    return (__atomic_load_n(&word, __ATOMIC_RELAXED) & bit) != 0;
}
#define RQ9V_LOG(word, bit, ...)                                                  \
    do {                                                                          \
        if (::rq9v::log_on(::rq9v::word, (bit))) ::rq9v::log_emit((bit), __VA_ARGS__); \
    } while (0)

// The logging registration record.
struct logreg_t {
    uint32_t *ts_sec;
    uint32_t *ts_usec;
    uint32_t *count_in_interval;
    uint32_t module;
    uint32_t registered;
    wyr_log_print_fn_t print;
    wyr_debug_add_fn_t debug_add;
    vmk_LogComponent log;
};

// The start's stages, as the unwinding takes them (wyr_module_exit).
int wyr_module_exit(int stage);
int wyr_create_helper_world(void);
int wyr_remove_helper_world(void);
// The helper world's wait before it is destroyed (3 s; tests shorten it).
extern uint64_t helper_drain_us;

// Per-processor information record (392 bytes).
struct wyr_cpuinfo_t {
    uint64_t processor;
    uint32_t index;
    uint32_t lock_count;
    vmk_Portset *portset;
    uint32_t hdl_type;
    uint32_t pad;
    struct {
        char function[32];
        uint32_t line;
    } locks[kLockRecords];
};
static_assert(sizeof(wyr_cpuinfo_t) == 392, "392-byte processor record");

// The free processor-index stack.
extern uint32_t cpu_index_stack[kCpuIndexes];
extern uint32_t cpu_index_top;
extern uint32_t cpu_count;

vmk_Portset *wyr_get_pcpu_pshandle(uint32_t *type, const char *caller);
void wyr_set_pcpu_pshandle(vmk_Portset *ps, uint32_t type, const char *caller);
void wyr_log_rq9_locks(void);

// Submits with the module's request properties; the host's status.
VMK_ReturnStatus helper_submit(vmk_HelperRequestFunc fn, void *data);
uint32_t helper_count(void);

// ---- Hooks, port map, layer-2 ports (wyr_hooks.cpp) -------------------------------------------

int wyr_call_switch_state_hook(uint32_t state, wyr_switch_rec_t *rec);
int wyr_call_host_state_hook(uint32_t state, wyr_host_rec_t *rec);
void wyr_call_link_change_hook(wyr_link_rec_t *rec);
int wyr_call_mac_update_hook(wyr_mac_update_t *rec);
int wyr_call_packet_receive_hook(uint32_t port, vmk_PktHandle *pkt, uint32_t type);
int wyr_call_packetlist_receive_hook(uint32_t port, vmk_PktList list, uint32_t type);
int wyr_call_send_syslog_hook(uint32_t severity, const char *tag, const char *text);
int wyr_call_port_query_hook(uint32_t port, void *query, uint32_t len);
int wyr_call_zero_mac_received_hook(uint32_t port);
int wyr_call_non_zero_mac_received_hook(uint32_t port);
int wyr_call_set_max_ports_hook(uint32_t max);
// Slot 9, or false when it is empty.
bool wyr_call_port_status_hook(uint32_t port, uint32_t *admin, uint32_t *link);

// The port map.
struct portmap_entry_t {
    portmap_entry_t *prev;
    portmap_entry_t *next;
    uint8_t uplink;
    uint32_t port;
    char *dvport;        // own copy, or null
    uint64_t vlan_group;
    uint32_t hdl_type;
    uint64_t hdl_cpu;
    char client[32];
};
extern portmap_entry_t portmap;   // the list head
// Empties the map (the start) or frees every entry (the stop).
void portmap_reset(bool free_entries);
// Links a new entry at the end; false when it cannot be allocated.
bool portmap_add(uint32_t port, bool uplink, const char *dvport, const char *client);
// Unlinks and frees the first entry of the port.
void portmap_remove(uint32_t port);
uint32_t wyr_get_pcpuid(void);
int wyr_is_uplink(uint32_t port);
uint32_t wyr_set_vlan_group(uint32_t port, uint64_t group);
int wyr_lock_port(uint32_t port, uint32_t type);
void wyr_unlock_port(uint32_t port);
void wyr_lock_all_ports(uint32_t type);
void wyr_unlock_all_ports(void);

// Layer-2 device ports.
struct l2_device_t {
    uint32_t port;
    char client[64];
    char pg_name[64];
};
extern l2_device_t l2_device_map[kL2Devices];
extern uint32_t kr_vns_l2dev_port;
uint32_t wyr_get_plessor_pgname(char *buf, uint32_t len, uint32_t port);
int wyr_add_vns_l2dev_port(vmk_Portset *ps);
int wyr_remove_vns_l2_port(vmk_Portset *ps);
int wyr_remove_l2_port(vmk_Portset *ps);
void help_vmw_disconnect_port(void *request);

// ---- The switch (wyr_portset.cpp) --------------------------------------------------------------

extern uint8_t vswitch_created;
extern std::atomic<const char *> velmora_ps_name;
// The active portset (kept with its name for the resource pools and the MTU check).
extern std::atomic<vmk_Portset *> velmora_ps;
extern const vmk_PortsetOps ps_ops;
VMK_ReturnStatus kr_netif_init(vmk_Portset *ps);
VMK_ReturnStatus kr_netif_fini(vmk_Portset *ps);
VMK_ReturnStatus kr_netif_pkt_sched(vmk_Portset *ps, vmk_PktList list, vmk_PortID port);
VMK_ReturnStatus kr_netif_query(vmk_Portset *ps, uint32_t id, void *data);
uint32_t wyr_trim_port_cname(const char *in, char *out, uint32_t n);
uint32_t wyr_get_mgmt_port_id(void);
// Zero for the next start (tests load the module many times in one process).
void portset_reset(void);

// ---- Frames (wyr_intf.cpp) ----------------------------------------------------------------------

constexpr uint32_t kInputFrameMax = 2048;
void count_drop(bool tx, VMK_ReturnStatus status, uint32_t n);
void intf_reset(void);

// ---- Properties and resource pools --------------------------------------------------------------

void dvsprop_reset(void);
void respool_reset(void);

}  // namespace rq9v
