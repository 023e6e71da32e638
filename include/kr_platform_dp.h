// The data path's side of the platform interface (KR_DATAPATH builds): the
// lock type over the kernel's spinlocks, and the kernel services that only the
// data path has. Implemented by mn/platform-esx over the kernel API.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct vmk_SpinlockInternal;

// A kernel spinlock (unranked, outside every lock domain) and whether it is held.
struct kr_spinlock_t {
    vmk_SpinlockInternal *lock;
    std::atomic<int> held;
};

// Marks what the module's shared object exports to the supervisor tunnel
// module; everything else stays inside the module.
#define KR_DP_EXPORT __attribute__((visibility("default")))

// The failure value of the timer starts: all 64 bits set. The cancels answer
// -1 for a failure and the (truncated) handle on success.
#define KR_TIMER_FAILED ((kr_timer_handle_t)~(uintptr_t)0)

// ---- Kernel services only the data path has ---------------------------------

// Processors: the count rq9v recorded at its start (may be 0), cores counted as
// processors, one socket, and the caller's processor.
uint32_t kr_platform_cpus(void);
uint32_t kr_platform_cpu_cores(void);
uint32_t kr_platform_cpu_sockets(void);
uint32_t kr_platform_current_cpu(void);

// Host uptime (seconds and microseconds), not relative to the module's start.
void kr_platform_uptime_detail(uint32_t *sec, uint32_t *usec);

// 64-bit counters shared between processors; aligned single accesses, locked
// increments and decrements. The write stores the u32 value zero-extended.
uint64_t kr_AtomicRead64(uint64_t *counter);
void kr_AtomicWrite64(uint64_t *counter, uint32_t value);
void kr_AtomicInc64(uint64_t *counter);
void kr_AtomicDec64(uint64_t *counter);

// User copies inside a device operation. 0 (VMK_OK) or the host's status.
uint32_t kr_platform_copy_to_user(uint32_t user_addr, const void *src, int32_t len);
uint32_t kr_platform_copy_from_user(void *dst, uint32_t user_addr, int32_t len);

// Reports the headless flag to the distributed switch (status 1 "Unable to
// communicate with DOV" while set, else 0 "Up"). 0, or -1 when the report fails
// (the flag keeps its new value).
int kr_platform_set_host_headless(uint32_t flag);
int kr_platform_set_host_status(void);

// Queues 'fn(data)' on rq9v's helper world. 0, or rq9v's failure code.
typedef void (*kr_helper_fn_t)(void *data);
int kr_platform_submit_helper_request(kr_helper_fn_t fn, void *data, const char *name);

// Writes a helper notification frame to the agent through plessor. 0 or -1.
int kr_platform_send_helper_notify(uint32_t device, void *frame, uint32_t len);

// Queues a helper request that applies (set != 0) or removes the receive-queue
// filter of the virtual port on the uplink. 0 when queued, the submission's
// failure code, or -1 when the request cannot be allocated.
int kr_platform_set_or_clear_netqueue_filter(uint32_t uplink_ltl, uint32_t veth_ltl, const uint8_t *mac,
                                             uint32_t set);

// "product version build" of the host into 'buf' (always terminated within
// 'size'); "" when the host cannot tell; nothing for a null buffer or size <= 0.
void kr_platform_get_version(char *buf, int size);

// Operations that answer a constant on this host.
uint64_t kr_platform_physical_memory(void);          // 0
uint32_t kr_platform_proc_entry_size(void);          // 0: no host part in a proc entry
int kr_platform_create_proc(void *entry);            // 0: no file-system entry is made
int kr_platform_destroy_proc(void *entry);           // 0
int kr_platform_start_kernel_thread(void *fn, void *arg);   // 0: not used here
int kr_platform_start_user_process(const char *path);       // 0: not used here
int kr_platform_check_user_pointer(uint32_t user_addr, uint32_t len);   // 0: the copies check
int kr_platform_update_vnic_mac_addr(void *device, const uint8_t *mac);  // 0: nothing is done

// ---- An uplink NIC's VLAN handling ------------------------------------------------

// Bytes of a NIC VLAN group for 'device' (the host's port handle); 0 for none.
uint32_t kr_platform_nic_vlan_group_size(void *device);
// Prepare and release the platform's own data in a group block taken from
// 'heap'. 0: this host keeps nothing of its own there.
int kr_platform_vlan_group_alloc(void *group, void *heap);
int kr_platform_vlan_group_dealloc(void *group, void *heap);
// Switches the NIC to trunk handling with 'group' (mode not 0) or back to
// access handling (mode 0). 0; -1 for a null device or a null group; else the
// host's status of the registration.
int kr_platform_set_nic_mode(void *device, uint32_t mode, void *group);

// ---- Platform start and stop (first at load, last at unload) ------------------

// Writes "platform_module_init" to the host log and starts the platform (the
// uptime base and the page heap). 0, or 1 when it failed (nothing is left).
int platform_module_init(void);
// Writes "platform_module_exit" and stops the platform. 0.
int platform_module_exit(void);
// Code 0: stops the platform; 1: nothing to undo; any other: reported. Returns
// the code for 0 and 1, else 1.
int platform_module_do_exit(uint32_t code);
// The uptime base and the page heap "RIX_mempool". 0, or -1 (heap refused, or
// it exists already).
int kr_platform_vmk_init(void);
// Destroys the page heap: the host's status, or 1 when there is none.
int kr_platform_vmk_exit(void);
