// The kernel-API stand-in: the vmk_ calls that the kernel modules make, with
// the simplest faithful Linux behaviour. One shared library (libvmkapi.so)
// serves the host program and every module loaded into it, so all of them see
// one set of heaps, locks, timers, worlds and devices.
//
// Time comes from one clock per process (see vmksim.h): the real clock, or a
// virtual clock that tests advance. Every timed wait, sleep and timer follows it.
//
// Unless a contract says otherwise a call may be made from any thread, and a
// call that returns VMK_ReturnStatus returns VMK_OK on success.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#define VMK_API extern "C" __attribute__((visibility("default")))

// ---- Basic types -------------------------------------------------------

typedef uint32_t VMK_ReturnStatus;
typedef int vmk_Bool;
typedef uint64_t vmk_ByteCount;
typedef int32_t vmk_ModuleID;
// A user address as the modules see it: 32 bits wide. On this host it names a
// byte inside one of the ranges that the calling user program shipped with the
// current device call (see vmk_CopyFromUser).
typedef uint32_t vmk_UserVA;

enum : int { VMK_FALSE = 0, VMK_TRUE = 1 };

// Statuses. The 0xbad00xx values that the modules test or report are fixed;
// vmk_StatusToString gives each its text.
enum : VMK_ReturnStatus {
    VMK_OK = 0,
    VMK_FAILURE = 0xbad0001,
    VMK_WOULD_BLOCK = 0xbad0002,
    VMK_NOT_FOUND = 0xbad0003,
    VMK_BUSY = 0xbad0004,
    VMK_EXISTS = 0xbad0005,
    VMK_LIMIT_EXCEEDED = 0xbad0006,
    VMK_BAD_PARAM = 0xbad0007,
    VMK_TIMEOUT = 0xbad0008,
    VMK_INVALID_HANDLE = 0xbad0009,
    VMK_INVALID_ADDRESS = 0xbad000a,
    VMK_NO_PERMISSION = 0xbad000b,
    VMK_NOT_IMPLEMENTED = 0xbad000c,
    VMK_NAME_TOO_LONG = 0xbad000d,
    VMK_NO_MEMORY = 0xbad0014,
    VMK_NO_RESOURCES = 0xbad0017,
    VMK_NOT_SUPPORTED = 0xbad0025,
    VMK_NOT_READY = 0xbad0030,
    VMK_SHUTTING_DOWN = 0xbad0039,
};

// A bounded name, always terminated.
constexpr size_t VMK_MISC_NAME_MAX = 32;
struct vmk_Name {
    char string[VMK_MISC_NAME_MAX];
};

// Copies 'src' into 'name', cut to 31 characters. VMK_NAME_TOO_LONG when it was
// cut (the cut name is stored all the same), VMK_BAD_PARAM for a null argument.
VMK_API VMK_ReturnStatus vmk_NameInitialize(vmk_Name *name, const char *src);

// The text of a status ("Success", "Failure", ...); never null. Unknown values
// give "Unknown status".
VMK_API const char *vmk_StatusToString(VMK_ReturnStatus status);

// ---- Strings and memory ------------------------------------------------

VMK_API void *vmk_Memcpy(void *dst, const void *src, vmk_ByteCount len);
VMK_API void *vmk_Memset(void *dst, int byte, vmk_ByteCount len);
VMK_API int vmk_Memcmp(const void *a, const void *b, vmk_ByteCount len);
VMK_API int vmk_Strncmp(const char *a, const char *b, vmk_ByteCount len);
VMK_API vmk_ByteCount vmk_Strnlen(const char *s, vmk_ByteCount max);
// strtoul: base 0 reads decimal, "0x" hexadecimal and a leading 0 octal; text
// that is no number reads as 0.
VMK_API unsigned long vmk_Strtoul(const char *s, char **end, int base);
VMK_API int vmk_Snprintf(char *buf, vmk_ByteCount size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
VMK_API int vmk_Vsnprintf(char *buf, vmk_ByteCount size, const char *fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));
VMK_API int vmk_Sprintf(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into 'buf' of 'size' bytes (always terminated when size > 0) and
// stores the untruncated length in '*length' when it is not null.
// VMK_LIMIT_EXCEEDED when the text was cut.
VMK_API VMK_ReturnStatus vmk_StringFormat(char *buf, vmk_ByteCount size, vmk_ByteCount *length,
                                          const char *fmt, ...) __attribute__((format(printf, 4, 5)));
// strlcpy: copies at most size-1 bytes, terminates, stores the source length in
// '*copied' when not null. VMK_LIMIT_EXCEEDED when the source was cut.
VMK_API VMK_ReturnStatus vmk_StringLCopy(char *dst, const char *src, vmk_ByteCount size,
                                         vmk_ByteCount *copied);

// ---- Modules -------------------------------------------------------------

constexpr vmk_ModuleID VMK_INVALID_MODULE_ID = -1;
constexpr uint32_t VMK_API_VERSION_2_2 = 0x2020000;
#define VMK_NAMESPACE_VMKAPI "com.vmware.vmkapi#v2_2_0_0"

// Every module (shared object) has its own id in a hidden variable, set by the
// loader before the module's constructors run (hostsim/vmkapi/modstub). Code
// linked into a test program without the loader gets an id of its own too.
extern "C" __attribute__((visibility("hidden"))) vmk_ModuleID vmk_ModuleCurrentID;

// Declares, in a module's source, the kernel interface the module requires. The
// loader refuses a module that requires another namespace than
// VMK_NAMESPACE_VMKAPI.
#define VMK_NAMESPACE_REQUIRED(ns)                                                   \
    __attribute__((constructor(102))) static void vmk_namespace_required_ctor(void) \
    {                                                                                \
        vmksim_ModuleRequireNamespace(vmk_ModuleCurrentID, ns);                      \
    }
VMK_API void vmksim_ModuleRequireNamespace(vmk_ModuleID module, const char *ns);

// Marks what leaves a module's shared object: its entry and exit and the names
// other modules import. For a variable, declare it with the mark and define it
// after: VMK_MODULE_EXPORT int x; int x = 0;
#define VMK_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

VMK_API VMK_ReturnStatus vmksim_ModuleRegisterId(vmk_ModuleID module, uint32_t api_version,
                                                 vmk_ModuleID *id);
// Registers the calling module with the host for 'api_version' and gives its id.
// VMK_NOT_SUPPORTED for an interface version other than VMK_API_VERSION_2_2.
static inline VMK_ReturnStatus vmk_ModuleRegister(vmk_ModuleID *id, uint32_t api_version)
{
    return vmksim_ModuleRegisterId(vmk_ModuleCurrentID, api_version, id);
}
// Withdraws the registration of vmk_ModuleRegister.
VMK_API VMK_ReturnStatus vmk_ModuleUnregister(vmk_ModuleID id);

// Use counts: the host refuses to unload a module while its count is above 0.
// Dec of a count already 0 is refused with VMK_FAILURE (and logged).
VMK_API VMK_ReturnStatus vmk_ModuleIncUseCount(vmk_ModuleID id);
VMK_API VMK_ReturnStatus vmk_ModuleDecUseCount(vmk_ModuleID id);

// The module's own heap slot.
struct vmk_HeapInternal;
typedef vmk_HeapInternal *vmk_HeapID;
constexpr vmk_HeapID VMK_INVALID_HEAP_ID = nullptr;
VMK_API VMK_ReturnStatus vmk_ModuleSetHeapID(vmk_ModuleID id, vmk_HeapID heap);
// The heap set with vmk_ModuleSetHeapID, or VMK_INVALID_HEAP_ID.
VMK_API vmk_HeapID vmk_ModuleGetHeapID(vmk_ModuleID id);

// Runs the calling thread under another module's identity until the matching
// pop (bookkeeping only; nests).
VMK_API VMK_ReturnStatus vmk_ModulePushId(vmk_ModuleID id);
VMK_API VMK_ReturnStatus vmk_ModulePopId(void);

// One reboot handler per module, run by the host's "reboot host" notice.
typedef void (*vmk_RebootHandler)(void);
VMK_API VMK_ReturnStatus vmk_RegisterRebootHandler(vmk_ModuleID id, vmk_RebootHandler handler);
VMK_API VMK_ReturnStatus vmk_UnregisterRebootHandler(vmk_ModuleID id);

// ---- Module parameters ---------------------------------------------------------

// A module's setting that the host gives it at load (vmkhost --param
// MODULE.NAME=VALUE): in the module's source, after the variable's
// definition, VMK_MODPARAM(variable, int, "what it sets") (or uint). The host
// writes the value before init_module runs; the variable keeps its own
// initial value when none is given. A value that does not parse as the type,
// or a parameter the module does not have, fails the load.
enum : uint32_t {
    VMK_MODPARAM_TYPE_int = 1,
    VMK_MODPARAM_TYPE_uint = 2,
};
VMK_API void vmksim_ModuleParamRegister(vmk_ModuleID module, const char *name, uint32_t type, void *variable,
                                        const char *description);
#define VMK_MODPARAM_NAMED(name, variable, type, description)                                        \
    static_assert(sizeof(variable) == 4, "module parameters are 32-bit");                             \
    __attribute__((constructor(103))) static void vmk_modparam_##name(void)                         \
    {                                                                                                 \
        vmksim_ModuleParamRegister(vmk_ModuleCurrentID, #name, VMK_MODPARAM_TYPE_##type, &(variable), \
                                   description);                                                      \
    }
#define VMK_MODPARAM(variable, type, description) VMK_MODPARAM_NAMED(variable, variable, type, description)

// ---- Host settings files ----------------------------------------------------------

// Reads the host's settings file 'name' (a plain file name: the file
// <root>/etc/<name>, where secrets such as keys are provisioned) into 'buf'
// and stores its length in '*length'. VMK_NOT_FOUND when the host has no root
// or no such file; VMK_NO_PERMISSION when it is not a regular file of the
// host's own user or its group or others may read or write it (nothing is
// read then); VMK_LIMIT_EXCEEDED when it holds more than 'size' bytes;
// VMK_BAD_PARAM for an empty name or one with '/'.
VMK_API VMK_ReturnStatus vmk_HostSettingsRead(const char *name, void *buf, vmk_ByteCount size,
                                              vmk_ByteCount *length);

// ---- Heaps -----------------------------------------------------------------

enum : uint32_t { VMK_HEAP_TYPE_SIMPLE = 0 };

struct vmk_HeapCreateProps {
    uint32_t type;          // VMK_HEAP_TYPE_SIMPLE
    vmk_Name name;
    vmk_ModuleID module;
    vmk_ByteCount initial;  // recorded
    vmk_ByteCount max;      // hard cap on the bytes allocated at one time
    uint32_t creationTimeoutMS;
};

// Creates a heap. VMK_BAD_PARAM when max < initial or max is 0.
VMK_API VMK_ReturnStatus vmk_HeapCreate(const vmk_HeapCreateProps *props, vmk_HeapID *heap);
// Destroys the heap. Every block still allocated is reported as a leak (size and
// the recorded caller address) to the owning module's log and counted (see
// vmksim_HeapLeaksReported), then freed.
VMK_API VMK_ReturnStatus vmk_HeapDestroy(vmk_HeapID heap);
// Allocates 'size' bytes, 16-aligned. Null when the heap's maximum would be
// passed or memory is exhausted. The caller's return address is recorded.
VMK_API void *vmk_HeapAlloc(vmk_HeapID heap, vmk_ByteCount size);
// As vmk_HeapAlloc, recording 'ra' as the caller's address for leak reports.
VMK_API void *vmk_HeapAllocWithRA(vmk_HeapID heap, vmk_ByteCount size, void *ra);
// As vmk_HeapAlloc with 'align' (a power of two) alignment.
VMK_API void *vmk_HeapAlign(vmk_HeapID heap, vmk_ByteCount size, vmk_ByteCount align);
// Frees a block of 'heap'. VMK_BAD_PARAM, logged, for a block that is not a live
// block of that heap (double free, foreign block); nothing is freed then.
VMK_API VMK_ReturnStatus vmk_HeapFree(vmk_HeapID heap, void *block);

// ---- Lock domains and spinlocks -------------------------------------------

typedef int32_t vmk_LockDomainID;
typedef uint32_t vmk_LockRank;
constexpr vmk_LockDomainID VMK_LOCKDOMAIN_INVALID = -1;
constexpr vmk_LockRank VMK_SPINLOCK_UNRANKED = 0xFFFF;

VMK_API VMK_ReturnStatus vmk_LockDomainCreate(vmk_ModuleID module, vmk_HeapID heap,
                                              const vmk_Name *name, vmk_LockDomainID *domain);
VMK_API VMK_ReturnStatus vmk_LockDomainDestroy(vmk_LockDomainID domain);

enum : uint32_t {
    VMK_SPINLOCK = 1,     // exclusive
    VMK_SPINLOCK_RW = 3,  // reader/writer
};

struct vmk_SpinlockInternal;
typedef vmk_SpinlockInternal *vmk_Lock;

struct vmk_SpinlockCreateProps {
    vmk_ModuleID moduleID;
    vmk_HeapID heapID;  // the lock object comes from this heap when valid
    vmk_Name name;
    uint32_t type;      // VMK_SPINLOCK or VMK_SPINLOCK_RW
    vmk_LockDomainID domain;
    vmk_LockRank rank;
};

// Creates a lock. Within one domain locks must be taken in rising rank: taking a
// lock while holding a lock of a higher rank in the same domain is reported as
// a rank violation (logged and counted; the lock is still taken). Locks in
// VMK_LOCKDOMAIN_INVALID or with VMK_SPINLOCK_UNRANKED are not checked.
// Taking a lock the calling thread already holds ends the process with a report
// (it would deadlock). Sleeping (vmk_WorldWait, vmk_WorldSleep) while holding a
// lock other than the one handed to vmk_WorldWait is reported too.
VMK_API VMK_ReturnStatus vmk_SpinlockCreate(const vmk_SpinlockCreateProps *props, vmk_Lock *lock);
// Destroys an unheld lock; destroying a held lock is reported and refused.
VMK_API void vmk_SpinlockDestroy(vmk_Lock lock);
// Exclusive lock and unlock (any lock type).
VMK_API void vmk_SpinlockLock(vmk_Lock lock);
VMK_API void vmk_SpinlockUnlock(vmk_Lock lock);
// Shared side of a reader/writer lock (an exclusive lock is taken exclusively).
VMK_API void vmk_SpinlockReadLock(vmk_Lock lock);
VMK_API void vmk_SpinlockReadUnlock(vmk_Lock lock);
// Exclusive side of a reader/writer lock.
VMK_API void vmk_SpinlockWriteLock(vmk_Lock lock);
VMK_API void vmk_SpinlockWriteUnlock(vmk_Lock lock);

// ---- Processors and per-processor storage ---------------------------------

typedef uint32_t vmk_PCPUID;

// The number of emulated processors (configurable, vmksim_SetPCPUCount).
VMK_API uint32_t vmk_NumPCPUs(void);
// The calling thread's emulated processor. A thread keeps its processor for
// its whole life; live threads get distinct processors while there are enough.
VMK_API vmk_PCPUID vmk_PCPUGetCurrent(void);
// Takes the current processor (no migration until the release) and gives its id;
// nests. Release without a take is refused with VMK_FAILURE.
VMK_API VMK_ReturnStatus vmk_PCPUTakeCurrent(vmk_PCPUID *pcpu);
VMK_API VMK_ReturnStatus vmk_PCPUReleaseCurrent(void);

struct vmk_PCPUStorageInternal;
typedef vmk_PCPUStorageInternal *vmk_PCPUStorageHandle;
#define VMK_PCPU_STORAGE_HANDLE_INVALID (reinterpret_cast<vmk_PCPUStorageHandle>(~static_cast<uintptr_t>(0)))

enum : uint32_t { VMK_PCPU_STORAGE_TYPE_WRITE_LOCAL = 1 };

typedef void (*vmk_PCPUStorageConstructor)(vmk_PCPUID pcpu, void *object, vmk_ByteCount size,
                                           void *arg);
typedef void (*vmk_PCPUStorageDestructor)(vmk_PCPUID pcpu, void *object, vmk_ByteCount size,
                                          void *arg);

struct vmk_PCPUStorageCreateProps {
    uint32_t type;
    vmk_ModuleID moduleID;
    vmk_Name name;
    vmk_ByteCount size;
    vmk_ByteCount align;  // a power of two, 0 for 8
    vmk_PCPUStorageConstructor constructor;  // may be null
    vmk_PCPUStorageDestructor destructor;    // may be null
    void *constructorArg;
};

// Creates one zeroed record per processor, aligned as asked, and runs the
// constructor on each in processor order.
VMK_API VMK_ReturnStatus vmk_PCPUStorageCreate(const vmk_PCPUStorageCreateProps *props,
                                               vmk_PCPUStorageHandle *handle);
// Runs the destructor on each record and frees them.
VMK_API VMK_ReturnStatus vmk_PCPUStorageDestroy(vmk_PCPUStorageHandle handle);
// Gives the record of processor 'pcpu'; each lookup must be released.
// VMK_BAD_PARAM for a processor out of range, VMK_INVALID_HANDLE for a bad handle.
VMK_API VMK_ReturnStatus vmk_PCPUStorageLookUp(vmk_PCPUStorageHandle handle, vmk_PCPUID pcpu,
                                               void **object);
// Ends a lookup by the calling thread; VMK_FAILURE when none is open.
VMK_API VMK_ReturnStatus vmk_PCPUStorageRelease(vmk_PCPUStorageHandle handle, vmk_PCPUID pcpu);

// ---- Time and cycles -----------------------------------------------------

struct vmk_TimeVal {
    int64_t sec;
    int64_t usec;
};

// Wall-clock time of day.
VMK_API void vmk_GetTimeOfDay(vmk_TimeVal *tv);
// Time since the host started (monotonic).
VMK_API void vmk_GetUptime(vmk_TimeVal *tv);
// The cycle counter: one cycle is one nanosecond of the same clock.
VMK_API uint64_t vmk_GetTimerCycles(void);
VMK_API uint64_t vmk_TimerCyclesPerSecond(void);
VMK_API uint64_t vmk_TimerTCToUS(uint64_t cycles);
VMK_API uint64_t vmk_TimerUSToTC(uint64_t usec);
VMK_API uint64_t vmk_TimerTCToMS(uint64_t cycles);

// Whether 64-bit atomic updates are followed by a load fence (always true here).
extern "C" __attribute__((visibility("default"))) vmk_Bool vmk_AtomicUseFence;

// ---- Timers ----------------------------------------------------------------

struct vmk_TimerQueueInternal;
typedef vmk_TimerQueueInternal *vmk_TimerQueue;
typedef uint64_t vmk_Timer;
constexpr vmk_Timer VMK_INVALID_TIMER = ~static_cast<vmk_Timer>(0);
typedef void (*vmk_TimerCallback)(void *cookie);

enum : uint32_t {
    VMK_TIMER_ATTR_NONE = 0,
    VMK_TIMER_ATTR_PERIODIC = 1,
};
constexpr int64_t VMK_TIMER_DEFAULT_TOLERANCE = -1;

struct vmk_TimerQueueCreateProps {
    vmk_ModuleID moduleID;
    vmk_HeapID heapID;
    vmk_Name name;
    uint32_t attribs;
};

// A timer queue runs its timers' callbacks one at a time, in deadline order, on
// its own thread.
VMK_API VMK_ReturnStatus vmk_TimerQueueCreate(const vmk_TimerQueueCreateProps *props,
                                              vmk_TimerQueue *queue);
// Cancels every pending timer, waits for a running callback, ends the thread.
// Must not be called from one of the queue's own callbacks (VMK_BUSY).
VMK_API VMK_ReturnStatus vmk_TimerQueueDestroy(vmk_TimerQueue queue);

// Schedules 'callback(cookie)' after 'timeoutUS' microseconds, and then every
// 'timeoutUS' with VMK_TIMER_ATTR_PERIODIC. The timer handle is unique for the
// life of the process. Callbacks may schedule and cancel timers. VMK_BAD_PARAM
// for a null queue or callback, a negative timeout, or a periodic timer of
// period 0. Tolerance, lock domain and rank are recorded only.
VMK_API VMK_ReturnStatus vmk_TimerSchedule(vmk_TimerQueue queue, vmk_TimerCallback callback,
                                           void *cookie, int64_t timeoutUS, int64_t toleranceUS,
                                           uint32_t attributes, vmk_LockDomainID domain,
                                           vmk_LockRank rank, vmk_Timer *timer);
// Cancels a timer: it will not run again. With 'wait' a callback of this timer
// running on another thread is waited for; a callback cancelling its own timer
// never waits for itself. VMK_NOT_FOUND for a one-shot timer that already
// fired (or is firing) and for a handle never given out.
VMK_API VMK_ReturnStatus vmk_TimerCancel(vmk_Timer timer, vmk_Bool wait);
// True while the timer is scheduled and has not yet fired its last time.
VMK_API vmk_Bool vmk_TimerIsPending(vmk_Timer timer);

// ---- Worlds ------------------------------------------------------------------

typedef uint32_t vmk_WorldID;
typedef uintptr_t vmk_WorldEventID;
typedef const char *vmk_WorldWaitReason;
constexpr vmk_WorldID VMK_INVALID_WORLD_ID = 0;
#define VMK_WORLD_WAIT_MISC "WaitMisc"
// A wait time-out of 0xFFFFFFFF microseconds or more waits without limit.
constexpr uint64_t VMK_TIMEOUT_UNLIMITED_US = 0xFFFFFFFFull;

typedef VMK_ReturnStatus (*vmk_WorldStartFunc)(void *data);

struct vmk_WorldProps {
    vmk_ModuleID moduleID;
    const char *name;
    vmk_WorldStartFunc startFunction;
    void *data;
    uint32_t schedClass;  // recorded
    vmk_HeapID heapID;    // recorded
};

// Creates and starts a world (a thread with its own world id, non-zero and never
// reused). The world ends when its start function returns.
VMK_API VMK_ReturnStatus vmk_WorldCreate(const vmk_WorldProps *props, vmk_WorldID *world);
// The calling world's id; threads that are not worlds get an id of their own on
// first use.
VMK_API vmk_WorldID vmk_WorldGetID(void);
// Blocks the caller on 'event' until a vmk_WorldWakeup of it or the time-out.
// A wakeup of an event that nobody waited on is kept and satisfies the next
// wait on that event, so a wakeup just before a wait is never lost. With
// 'lock' (held by the caller) the lock is released atomically with the start of
// the wait and NOT taken again: the caller re-takes it. VMK_OK when woken,
// VMK_TIMEOUT when the time ran out.
VMK_API VMK_ReturnStatus vmk_WorldWait(vmk_WorldEventID event, vmk_Lock lock, uint64_t timeoutUS,
                                       vmk_WorldWaitReason reason);
// Wakes every world waiting on 'event' (or keeps the wakeup, see above).
VMK_API VMK_ReturnStatus vmk_WorldWakeup(vmk_WorldEventID event);
// Sleeps 'usec' microseconds of the host clock.
VMK_API VMK_ReturnStatus vmk_WorldSleep(uint64_t usec);
VMK_API VMK_ReturnStatus vmk_WorldYield(void);
// Records the CPU reservation of 'world' (0 for the caller).
VMK_API VMK_ReturnStatus vmk_WorldSetCPUMinMax(vmk_WorldID world, uint32_t min, uint32_t max);

// ---- Helper worlds (deferred work) -------------------------------------------

struct vmk_HelperInternal;
typedef vmk_HelperInternal *vmk_Helper;
constexpr vmk_Helper VMK_INVALID_HELPER = nullptr;
typedef uintptr_t vmk_HelperRequestTag;
typedef void (*vmk_HelperRequestFunc)(void *data);
typedef vmk_Bool (*vmk_HelperRequestTagCompare)(vmk_HelperRequestTag a, vmk_HelperRequestTag b);

struct vmk_HelperProps {
    vmk_Name name;
    vmk_HeapID heap;
    vmk_Bool preallocRequests;   // recorded
    vmk_Bool blockingSubmit;     // recorded
    vmk_Bool useIrqSpinlocks;    // recorded
    uint32_t maxRequests;        // queued plus running; 0 means no limit
    uint32_t minWorlds;          // recorded (one world serves the queue)
    uint32_t maxWorlds;          // recorded
    uint32_t maxIdleTime;        // recorded
    uint32_t maxRequestBlockTime;// recorded
    vmk_HelperRequestTagCompare tagCompare;  // null: tags equal when equal
    void *constructorArg;
};

struct vmk_HelperRequestProps {
    vmk_HelperRequestTag tag;
    vmk_Bool requestMayBlock;
};

// Creates a helper world: one world that runs submitted requests one after
// another, oldest first.
VMK_API VMK_ReturnStatus vmk_HelperCreate(const vmk_HelperProps *props, vmk_Helper *helper);
// Destroys an idle helper world. VMK_BUSY while requests are queued or running
// (nothing is destroyed then).
VMK_API VMK_ReturnStatus vmk_HelperDestroy(vmk_Helper helper);
VMK_API void vmk_HelperRequestPropsInit(vmk_HelperRequestProps *props);
// Queues 'func(data)'. VMK_LIMIT_EXCEEDED when maxRequests are queued or running.
VMK_API VMK_ReturnStatus vmk_HelperSubmitRequest(vmk_Helper helper, vmk_HelperRequestFunc func,
                                                 void *data, const vmk_HelperRequestProps *props);
// Requests queued plus the one running.
VMK_API uint32_t vmk_HelperCurrentRequestCount(vmk_Helper helper);
// Removes the queued (not running) requests whose tag matches 'tag'; returns
// how many. Their data stays the submitter's.
VMK_API uint32_t vmk_HelperCancelRequest(vmk_Helper helper, vmk_HelperRequestTag tag);

// ---- The module log ------------------------------------------------------------

struct vmk_LogComponentInternal;
typedef vmk_LogComponentInternal *vmk_LogComponent;
constexpr vmk_LogComponent VMK_INVALID_LOG_HANDLE = nullptr;

enum vmk_LogUrgency : uint32_t {
    VMK_LOG_URGENCY_NORMAL = 1,
    VMK_LOG_URGENCY_ALERT = 2,
};

struct vmk_LogProperties {
    vmk_ModuleID module;
    vmk_HeapID heap;
    vmk_Name name;
    int32_t defaultLevel;
};

// Registers a named log of a module. Its lines go to the module's log (a file
// below the host root, and a capture that tests read). VMK_EXISTS for a name the
// module already registered.
VMK_API VMK_ReturnStatus vmk_LogRegister(const vmk_LogProperties *props, vmk_LogComponent *log);
VMK_API VMK_ReturnStatus vmk_LogUnregister(vmk_LogComponent log);
VMK_API const char *vmk_LogGetName(vmk_LogComponent log);
// Writes one formatted message to the log with its urgency. The text is written
// as formatted (the caller supplies its line ends).
VMK_API void vmk_LogMessage(vmk_LogComponent log, vmk_LogUrgency urgency, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
VMK_API void vmk_LogMessageV(vmk_LogComponent log, vmk_LogUrgency urgency, const char *fmt,
                             va_list ap) __attribute__((format(printf, 3, 0)));

VMK_API void vmksim_LogNoLevelV(vmk_ModuleID module, vmk_LogUrgency urgency, const char *fmt,
                                va_list ap) __attribute__((format(printf, 3, 0)));
// Writes straight to the calling module's host log, without a level.
static inline void vmk_LogNoLevel(vmk_LogUrgency urgency, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
static inline void vmk_LogNoLevel(vmk_LogUrgency urgency, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vmksim_LogNoLevelV(vmk_ModuleCurrentID, urgency, fmt, ap);
    va_end(ap);
}

// ---- System version ------------------------------------------------------------

struct vmk_SystemVersionInfo {
    char productName[64];
    char productVersion[64];
    char buildVersion[64];
    char locale[64];
};
VMK_API VMK_ReturnStatus vmk_SystemGetVersionInfo(vmk_SystemVersionInfo *info);

// ---- Character devices and user copies -------------------------------------------

struct vmk_CharDevInternal;
typedef vmk_CharDevInternal *vmk_CharDev;
constexpr vmk_CharDev VMK_INVALID_CHARDEV = nullptr;
struct vmk_PollContextInternal;
typedef vmk_PollContextInternal *vmk_PollContext;
typedef void *vmk_PollToken;

enum : uint32_t {
    VMK_POLLIN = 0x1,  // the read-ready bit
    VMK_POLLOUT = 0x4,
};

// One open file of a device: one connection of a user program.
struct vmk_CharDevFdAttr {
    void *deviceData;          // the private data given at registration
    void *clientInstanceData;  // free for the module, per open file
    uint32_t openFlags;        // the opener's O_ flags
    uint32_t peerUID;          // the opener's user id (checked by the host)
    int32_t peerPID;
};

// Device operations; a null entry means the operation succeeds doing nothing
// (read and write then move 0 bytes). Buffers are user addresses of the caller.
struct vmk_CharDevOps {
    VMK_ReturnStatus (*open)(vmk_CharDevFdAttr *attr);
    VMK_ReturnStatus (*close)(vmk_CharDevFdAttr *attr);
    VMK_ReturnStatus (*ioctl)(vmk_CharDevFdAttr *attr, uint32_t cmd, vmk_UserVA arg,
                              int32_t *result);
    // Sets '*mask' (VMK_POLLIN ...); when nothing is ready, register the poll
    // context with a token (vmk_CharDevSetPollContext) to be polled again when
    // that token is woken. Without a poll operation a device is always ready.
    VMK_ReturnStatus (*poll)(vmk_CharDevFdAttr *attr, vmk_PollContext ctx, uint32_t *mask);
    VMK_ReturnStatus (*read)(vmk_CharDevFdAttr *attr, vmk_UserVA buffer, vmk_ByteCount nbytes,
                             int64_t *position, int64_t *nread);
    VMK_ReturnStatus (*write)(vmk_CharDevFdAttr *attr, vmk_UserVA buffer, vmk_ByteCount nbytes,
                              int64_t *position, int64_t *nwritten);
};

struct vmk_CharDevRegisterProps {
    vmk_ModuleID moduleID;
    vmk_Name name;  // the device appears at /vmfs/devices/char/vmkdriver/<name>
    const vmk_CharDevOps *ops;
    void *deviceData;
};

// Registers a device: a Unix socket at the device's path below the host root,
// owner-only; each connection is one open file served on its own thread, and
// only root and the host's own user are let in. VMK_EXISTS for a name already
// registered, VMK_BAD_PARAM for an empty name or one with '/'.
VMK_API VMK_ReturnStatus vmk_CharDevRegister(const vmk_CharDevRegisterProps *props,
                                             vmk_CharDev *dev);
// Removes the device: no new opens; open files are cut off without their close
// operation (the module is going away). Waits for operations in progress,
// unless called from one of them.
VMK_API VMK_ReturnStatus vmk_CharDevUnregister(vmk_CharDev dev);
// Inside a poll operation: poll this open file again when 'token' is woken.
VMK_API VMK_ReturnStatus vmk_CharDevSetPollContext(vmk_PollContext ctx, vmk_PollToken token);
// Polls again every open file registered with 'token'. Asynchronous: safe to
// call with the module's own locks held.
VMK_API VMK_ReturnStatus vmk_CharDevWakePollers(vmk_PollToken token);

// Copies between kernel memory and the calling user program. Only the ranges
// that the program shipped with the current call can be reached, copy-from only
// ranges it sent, copy-to only ranges it asked back; anything else, or a call
// outside a device operation, is VMK_INVALID_ADDRESS and nothing is copied.
VMK_API VMK_ReturnStatus vmk_CopyFromUser(void *dst, vmk_UserVA src, vmk_ByteCount len);
VMK_API VMK_ReturnStatus vmk_CopyToUser(vmk_UserVA dst, const void *src, vmk_ByteCount len);

// ---- Uplink NICs' VLAN handling -------------------------------------------------------

// Bytes of a VLAN group for the uplink with host handle 'uplink'; 0 for none.
VMK_API uint32_t vmk_UplinkVLANGroupSize(void *uplink);
// Registers 'group' with the uplink's NIC in trunk handling ('mode' not 0) or
// puts the NIC back to access handling (mode 0, the group is let go).
// VMK_BAD_PARAM for a null uplink.
VMK_API VMK_ReturnStatus vmk_UplinkVLANGroupRegister(void *uplink, uint32_t mode, void *group);
