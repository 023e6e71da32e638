// The harness side of the kernel-API stand-in: what the host program and tests
// use to drive it (the clock, processors, failure injection, module loading,
// logs). Kernel modules never include this header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vmkapi.h"

#pragma GCC visibility push(default)

// ---- Host root ---------------------------------------------------------------

// Sets the folder below which device sockets and module log files live. With no
// root (the default) devices are registered without a socket and logs are kept
// in memory only. Call before any device or log exists.
VMK_API void vmksim_SetRoot(const char *root);
// The root set, or "" when none.
std::string vmksim_Root();

// ---- The clock -------------------------------------------------------------------

// Switches to the virtual clock: uptime starts at 'uptime_us' and the wall clock
// at 'wall_sec'. Time stands still until vmksim_ClockAdvance. Returns false (and
// changes nothing) while timers or timed waits exist.
bool vmksim_ClockUseVirtual(uint64_t uptime_us = 0, int64_t wall_sec = 1600000000);
// Back to the real clock, under the same conditions.
bool vmksim_ClockUseReal();
bool vmksim_ClockIsVirtual();
// Microseconds of uptime.
uint64_t vmksim_ClockNowUS();
// Virtual clock only: moves time forward by 'us', stopping at every deadline
// on the way (timers, timed waits, sleeps) and letting what it woke run until it
// waits again (a timer queue has run its due callbacks, a world blocks again or
// ends) before moving on. Callbacks run on their queues' threads, not on the
// caller's. Returns false on the real clock, or when something woken did not
// settle within 5 seconds of real time (it goes on then).
bool vmksim_ClockAdvance(uint64_t us);

// Threads now blocked in a timed wait or sleep, timer queues with a timer due
// included (tests use it to know that a world went to sleep).
uint32_t vmksim_ClockWaiters();

// ---- Processors --------------------------------------------------------------------

// Sets the number of emulated processors (1 to 1024). Refused while
// per-processor storage exists. Threads get processors again on next use.
bool vmksim_SetPCPUCount(uint32_t count);
// Pins the calling thread to processor 'pcpu' (tests).
bool vmksim_PCPUBindThread(vmk_PCPUID pcpu);

// ---- Failure injection ----------------------------------------------------------

// The next 'count' calls of the stand-in function named 'function' (for example
// "vmk_HeapCreate", "vmk_ModuleIncUseCount", "vmk_CharDevRegister") fail with
// 'status' (allocations return null).
void vmksim_FailNext(const char *function, VMK_ReturnStatus status, uint32_t count = 1);
// The same once the next 'skip' calls of 'function' have succeeded.
void vmksim_FailAfter(const char *function, uint32_t skip, VMK_ReturnStatus status, uint32_t count = 1);
void vmksim_FailClear();

// ---- Reports -----------------------------------------------------------------------

// Blocks reported as leaks by vmk_HeapDestroy since the process started.
uint64_t vmksim_HeapLeaksReported();
// Bytes currently allocated from 'heap'.
uint64_t vmksim_HeapBytesInUse(vmk_HeapID heap);
// The names of the heaps that exist now, in no particular order.
std::vector<std::string> vmksim_HeapNames();
// Lock misuse reported since the process started: rank violations, sleeping with
// a lock held, unlocking a lock not held, destroying a held lock.
uint64_t vmksim_LockViolations();
// The text of the last lock report, "" when none.
std::string vmksim_LastLockViolation();
// Locks created and not yet destroyed whose name begins with 'prefix' (every
// live lock for ""), so that a test can tell that a failed start or a stop
// left none behind.
uint64_t vmksim_LocksLive(const std::string &prefix = "");
// Whether locks made from now on are checked (the default): rank order,
// re-acquisition, unlocking a lock not held, sleeping with it held. A lock
// made with checking off stays a bare spinlock, as cheap as the platform's
// own, for benchmarks; it is never checked or counted as held. Returns the
// setting before.
bool vmksim_SetLockChecking(bool on);
// What a lock was made as: its type, domain, rank and name. False for a null
// or destroyed lock.
struct vmksim_LockInfo {
    uint32_t type;
    vmk_LockDomainID domain;
    vmk_LockRank rank;
    std::string name;
};
bool vmksim_LockDescribe(vmk_Lock lock, vmksim_LockInfo *info);

// ---- Module logs -------------------------------------------------------------------

struct vmksim_LogLine {
    std::string log;  // the registered log's name, or "" for lines without a log
    uint32_t urgency;
    std::string text;
};
// Everything written to the logs of module 'module' (by name), in order.
std::string vmksim_LogText(const std::string &module);
std::vector<vmksim_LogLine> vmksim_LogLines(const std::string &module);
// Writes to the host's own log ("vmkernel").
void vmksim_HostLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The log file of a module below the root ("" without a root).
std::string vmksim_LogPath(const std::string &module);

// ---- Modules -------------------------------------------------------------------------

struct vmksim_ModuleInfo {
    vmk_ModuleID id;
    std::string name;
    std::string path;
    int32_t useCount;
    bool loaded;  // loaded by vmksim_ModuleLoad and its entry succeeded
};

// Loads the shared object at 'path' as module 'name': dlopen, namespace check,
// the module's init_module() under its own identity. 0 on success; otherwise the
// module is not loaded and 'error' says why.
int vmksim_ModuleLoad(const std::string &name, const std::string &path, std::string &error);
// Unloads a loaded module: refused (non-zero, 'error' says why) while its use
// count is held or a module loaded after it is still loaded; otherwise runs its
// cleanup_module() and dlcloses it. From the start of the unload the module's
// devices refuse opens and hold calls back, and the use count is checked only
// once the calls already running have returned; when the unload is refused the
// held calls go on.
int vmksim_ModuleUnload(const std::string &name, std::string &error);
// Gives module 'module' (by name) the value 'value' for its parameter 'param'
// at its next loads (see VMK_MODPARAM). False for an empty or over-long name.
bool vmksim_ModuleSetParam(const std::string &module, const std::string &param, const std::string &value);
// Forgets every value given with vmksim_ModuleSetParam.
void vmksim_ModuleClearParams();
// Loaded modules in load order.
std::vector<vmksim_ModuleInfo> vmksim_Modules();
// The use count of a module known by name; -1 when unknown.
int32_t vmksim_ModuleUseCount(const std::string &name);
// The worlds a module known by name still runs; -1 when unknown. A world
// counts until its start function has returned and the host let go of it.
int32_t vmksim_ModuleWorldsRunning(const std::string &name);
// The id of the module named 'name', or VMK_INVALID_MODULE_ID.
vmk_ModuleID vmksim_ModuleFind(const std::string &name);
// Gives the module id of code linked into this program without the loader a
// name (tests).
void vmksim_ModuleSetName(vmk_ModuleID id, const std::string &name);
// Runs every registered reboot handler.
void vmksim_HostReboot();

// ---- Character devices ---------------------------------------------------------------

// Ends every connection of every device, running each open file's close
// operation, and refuses connections from then on (the host's stop, before it
// unloads the modules).
void vmksim_CharDevCloseAll();
// A peer of a device must finish what it starts within this many milliseconds
// of real time, else the host closes the connection: its open after it
// connects, and every further message once the message's first byte arrived.
// An open file may stay idle between messages. Default 3000.
void vmksim_CharDevSetPeerDeadline(uint32_t ms);
uint32_t vmksim_CharDevPeerDeadline();
// Open files of the device named 'name'.
uint32_t vmksim_CharDevOpenCount(const std::string &name);
// The socket path of device 'name' below the root.
std::string vmksim_CharDevPath(const std::string &name);

// ---- Helper worlds -------------------------------------------------------------------

// Holds (true) or lets go (false) the world of 'helper' before its next request,
// so that tests can fill its queue.
void vmksim_HelperStall(vmk_Helper helper, bool stall);

// ---- Uplink NICs' VLAN handling ------------------------------------------------------

// The last registration on 'uplink': mode, group (null in access handling) and
// the number of registrations. False when none was made.
VMK_API bool vmksim_UplinkVLANState(void *uplink, uint32_t *mode, void **group, uint32_t *registrations);
// Forgets every uplink's VLAN state.
VMK_API void vmksim_UplinkVLANReset(void);

#pragma GCC visibility pop
