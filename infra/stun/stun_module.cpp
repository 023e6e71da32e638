// The tunnel module's start and stop, its character device "stun" with the
// commands the agent and operators write to it, the thread that runs the
// tunnel's queues and keeps the module loaded, the module's log and its lock
// and packet-list helpers.
//
// The device is owner-only: the host lets in only root and its own user, so
// "quit" and "HOTSWAPRQ9" come from no other writer.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "krdebug.h"
#include "plessor.h"
#include "rq9v.h"
#include "stun_imports.h"
#include "stun_internal.h"

VMK_NAMESPACE_REQUIRED(VMK_NAMESPACE_VMKAPI)

uint32_t kr_debug_print_stun = 0x87;

stun_module_t stun_module;

#define STUN_ERROR(...) stun_log(kr_debug_print_stun, STUN_ERR, __VA_ARGS__)
#define STUN_TRACE_MSG(...) stun_log(kr_debug_print_stun, STUN_TRACE, __VA_ARGS__)
#define STUN_START(...) stun_log(kr_debug_print_stun, STUN_START_NOTE, __VA_ARGS__)
#define STUN_CPU(...) stun_log(kr_debug_print_stun, STUN_CPU_NOTE, __VA_ARGS__)
#define STUN_NOTE1(...) stun_log(kr_debug_print_stun, STUN_NOTE, __VA_ARGS__)

namespace {

constexpr uint32_t kLinesPerSecond = 25;
constexpr size_t kPrintMax = 128;
constexpr uint32_t kDebugMask = 0xdf;
constexpr uint32_t kHeapInitial = 4096;
constexpr uint32_t kHeapMax = 8192;

// Debug-control entries live as long as the module.
krdebug_entry_t stun_debug_entries[4];
uint32_t stun_debug_count;

// The data path's host-log window: a new window once more than a second has
// passed since it began; at most 25 lines in one.
bool admitted(void)
{
    std::atomic_ref<uint32_t> start(log_ts_sec);
    std::atomic_ref<uint32_t> count(log_count_in_interval);
    vmk_TimeVal now;
    vmk_GetTimeOfDay(&now);
    uint32_t sec = static_cast<uint32_t>(now.sec);
    if (sec > start.load(std::memory_order_relaxed) + 1) {
        start.store(sec, std::memory_order_relaxed);
        count.store(0, std::memory_order_relaxed);
        return true;
    }
    return count.fetch_add(1, std::memory_order_relaxed) < kLinesPerSecond;
}

// The thread's event: its world id.
vmk_WorldEventID thread_event(void) { return static_cast<vmk_WorldEventID>(stun_module.threadWorld.load()); }

void clear_module(void)
{
    stun_module.devMajor = 0;
    stun_module.runFlag.store(0);
    stun_module.threadRunning.store(0);
    stun_module.threadWorld.store(VMK_INVALID_WORLD_ID);
    stun_module.charDev = VMK_INVALID_CHARDEV;
}

// ---- The character device -----------------------------------------------------------------

char fileBuffer[STUN_FILE_BUFFER_SIZE];
uint32_t fileBytes;

// Each open file reads the thread's state once: its flag is the file's own.
VMK_ReturnStatus stun_open(vmk_CharDevFdAttr *attr)
{
    attr->clientInstanceData = nullptr;
    return VMK_OK;
}

VMK_ReturnStatus stun_close(vmk_CharDevFdAttr *attr)
{
    attr->clientInstanceData = nullptr;
    return VMK_OK;
}

VMK_ReturnStatus stun_ioctl(vmk_CharDevFdAttr *, uint32_t, vmk_UserVA, int32_t *result)
{
    if (result != nullptr) *result = 0;
    return VMK_OK;
}

VMK_ReturnStatus stun_read(vmk_CharDevFdAttr *attr, vmk_UserVA buffer, vmk_ByteCount nbytes, int64_t *,
                           int64_t *nread)
{
    *nread = 0;
    if (nbytes == 0 || attr->clientInstanceData != nullptr) return VMK_OK;
    char digit = stun_module.threadRunning.load() != 0 ? '1' : '0';
    VMK_ReturnStatus st = vmk_CopyToUser(buffer, &digit, 1);
    if (st != VMK_OK) return st;
    attr->clientInstanceData = reinterpret_cast<void *>(uintptr_t{1});
    *nread = 1;
    return VMK_OK;
}

VMK_ReturnStatus stun_write(vmk_CharDevFdAttr *, vmk_UserVA buffer, vmk_ByteCount nbytes, int64_t *,
                            int64_t *nwritten)
{
    *nwritten = 0;
    char text[STUN_COMMAND_MAX + 1];
    uint32_t n = nbytes < STUN_COMMAND_MAX ? static_cast<uint32_t>(nbytes) : STUN_COMMAND_MAX;
    VMK_ReturnStatus st = vmk_CopyFromUser(text, buffer, n);
    if (st != VMK_OK) return st;
    st = stun_command(text, n);
    if (st == VMK_OK) *nwritten = static_cast<int64_t>(nbytes);
    return st;
}

const vmk_CharDevOps stun_ops = {stun_open, stun_close, stun_ioctl, nullptr, stun_read, stun_write};

}  // namespace

// ---- Log --------------------------------------------------------------------------------------

void stun_log(const uint32_t &word, uint32_t cls, const char *fmt, ...)
{
    if ((__atomic_load_n(&word, __ATOMIC_RELAXED) & cls) == 0) return;
    char text[kPrintMax];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    kr_log_print(1, cls, "%s", text);
    if (!admitted()) return;
    if (stun_module.log != VMK_INVALID_LOG_HANDLE)
        vmk_LogMessage(stun_module.log, VMK_LOG_URGENCY_NORMAL, "%s", text);
    else
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "%s", text);
}

void stun_debug_add(const char *name, uint32_t *word)
{
    for (uint32_t i = 0; i < stun_debug_count; i++)
        if (stun_debug_entries[i].ctrl == word) {
            krdebug_add_entry(&stun_debug_entries[i]);
            return;
        }
    if (stun_debug_count == sizeof stun_debug_entries / sizeof stun_debug_entries[0]) return;
    krdebug_entry_t &e = stun_debug_entries[stun_debug_count++];
    e.name = name;
    e.available = kDebugMask;
    e.ctrl = word;
    krdebug_add_entry(&e);
}

// ---- Commands ---------------------------------------------------------------------------------

VMK_ReturnStatus stun_command(const char *text, uint32_t length)
{
    if (length > STUN_COMMAND_MAX) length = STUN_COMMAND_MAX;
    // The device has several writers at once (the agent every 2 s, an
    // operator): each works on its own copy, and the buffer that keeps the
    // last write is written under the settings' lock.
    char cmd[STUN_COMMAND_MAX + 1];
    memcpy(cmd, text, length);
    cmd[length] = '\0';
    stun_lock(stun_info.lock);
    memcpy(fileBuffer, cmd, length + 1);
    fileBytes = length;
    stun_unlock(stun_info.lock);
    if (strncmp(cmd, "quit", 4) == 0) {
        stun_module.runFlag.store(0);
    } else if (strncmp(cmd, "L3IP", 4) == 0) {
        const char *addr = length > 5 ? cmd + 5 : "";
        uint32_t ip = 0;
        if (!stun_valid_ip_addr(addr, &ip)) {
            STUN_ERROR("PLFMESX_INV_PARAMS %s: L3IP needs a dotted IPv4 address, got \"%.20s\"; address unchanged\n",
                       __func__, addr);
            return VMK_BAD_PARAM;
        }
        __atomic_store_n(&kr_stun_l3_ip, ip, __ATOMIC_RELAXED);
        stun_set_self_ip_addr(ip);
        STUN_TRACE_MSG("%s: Set STUN IP to %s (%d)\n", __func__, addr, static_cast<int>(ip));
    } else if (strncmp(cmd, "HOTSWAPRQ9", 10) == 0) {
        STUN_ERROR("PLFMESX_INTERNAL_ERR %s: Wiping out all plessor ports prior to hotswap\n", __func__);
        // Without a switch there is no port to wipe; plessor would tear the
        // device itself down for a missing portset.
        const char *portset = wyr_get_portset_id();
        for (uint32_t i = 0; portset != nullptr && i < 9; i++)
            if (kr_l2_devices[i] != 0) plessor_remove_device(portset, kr_l2_devices[i], 0);
    } else {
        return VMK_OK;
    }
    stun_wake_thread();
    return VMK_OK;
}

// ---- Thread -------------------------------------------------------------------------------------

void stun_wake_thread(void)
{
    if (stun_module.threadWorld.load() != VMK_INVALID_WORLD_ID) vmk_WorldWakeup(thread_event());
}

int stun_reserve_cpu(uint32_t min, uint32_t max)
{
    vmk_WorldID self = vmk_WorldGetID();
    STUN_CPU("%s: Reserving shares (min=%d, max=%d) for world (%d)\n", __func__, static_cast<int>(min),
             static_cast<int>(max), static_cast<int>(self));
    if (vmk_WorldSetCPUMinMax(self, min, max) != VMK_OK) {
        STUN_ERROR("PLFMESX_VMW_ERR %s:Failed setting CPU shares for world ID (%d)\n", __func__, static_cast<int>(self));
        return -1;
    }
    return 0;
}

// The module's start took the use count and marked the thread running on
// its behalf, so that neither a read nor an unload finds a thread that is
// about to start.
VMK_ReturnStatus stun_thread(void *)
{
    stun_reserve_cpu(50, 0xffffffff);
    vmk_WorldEventID event = static_cast<vmk_WorldEventID>(vmk_WorldGetID());
    while (stun_module.runFlag.load() != 0) {
        vmk_WorldWait(event, nullptr, VMK_TIMEOUT_UNLIMITED_US, VMK_WORLD_WAIT_MISC);
        STUN_TRACE_MSG("STUN: Thread Wokeup\n");
        if (stun_module.runFlag.load() == 0) {
            STUN_NOTE1("STUN: Thread exiting\n");
            break;
        }
        stun_process_message_q();
    }
    stun_module.runFlag.store(0);
    stun_module.threadWorld.store(VMK_INVALID_WORLD_ID);
    stun_empty_message_q();
    vmk_ModuleDecUseCount(stun_module.moduleID);
    stun_module.threadRunning.store(0);
    return VMK_OK;
}

// ---- Locks and lists ---------------------------------------------------------------------------

int stun_create_lock(vmk_Lock *lock)
{
    vmk_SpinlockCreateProps p{};
    p.moduleID = stun_module.moduleID;
    p.heapID = stun_module.heap;
    vmk_NameInitialize(&p.name, "stun");
    p.type = VMK_SPINLOCK;
    p.domain = stun_module.lockDomain;
    p.rank = 2;
    if (vmk_SpinlockCreate(&p, lock) != VMK_OK) {
        *lock = nullptr;
        STUN_ERROR("PLFMESX_VMW_ERR Failed to create spin lock\n");
        return -1;
    }
    return 0;
}

void stun_lock(vmk_Lock lock)
{
    if (lock == nullptr) return;
    wyr_platform_incr_rq9_lock_count(1, __func__, __LINE__);
    vmk_SpinlockLock(lock);
}

void stun_unlock(vmk_Lock lock)
{
    if (lock == nullptr) return;
    wyr_platform_incr_rq9_lock_count(-1, __func__, __LINE__);
    vmk_SpinlockUnlock(lock);
}

void stun_destroy_lock(vmk_Lock *lock)
{
    if (*lock != nullptr) vmk_SpinlockDestroy(*lock);
    *lock = nullptr;
}

int stun_pktlist_init(vmk_PktList *list) { return kr_platform_pktlist_init(list); }

void stun_pktlist_free(vmk_PktList *list)
{
    if (*list == nullptr) return;
    uint32_t n = kr_platform_pktlist_size(*list);
    kr_platform_pktlist_free(*list);
    stun_freed.fetch_add(n, std::memory_order_relaxed);
    vmk_PktListFree(*list);
    *list = nullptr;
}

// ---- Start and stop -------------------------------------------------------------------------------

int stun_module_start(void)
{
    stun_debug_add("stun", &kr_debug_print_stun);
    clear_module();
    stun_module.log = VMK_INVALID_LOG_HANDLE;
    stun_module.heap = VMK_INVALID_HEAP_ID;
    stun_module.lockDomain = VMK_LOCKDOMAIN_INVALID;
    if (vmk_ModuleRegister(&stun_module.moduleID, VMK_API_VERSION_2_2) != VMK_OK) {
        stun_module.moduleID = VMK_INVALID_MODULE_ID;
        return static_cast<int>(VMK_FAILURE);
    }
    vmk_LogProperties lp{};
    lp.module = stun_module.moduleID;
    vmk_NameInitialize(&lp.name, "stun");
    if (vmk_LogRegister(&lp, &stun_module.log) != VMK_OK) stun_module.log = VMK_INVALID_LOG_HANDLE;
    vmk_HeapCreateProps hp{};
    hp.type = VMK_HEAP_TYPE_SIMPLE;
    vmk_NameInitialize(&hp.name, "Stun Heap");
    hp.module = stun_module.moduleID;
    hp.initial = kHeapInitial;
    hp.max = kHeapMax;
    if (vmk_HeapCreate(&hp, &stun_module.heap) != VMK_OK) {
        stun_module.heap = VMK_INVALID_HEAP_ID;
        STUN_ERROR("PLFMESX_INTERNAL_ERR Could not create Heap\n");
        return static_cast<int>(VMK_FAILURE);
    }
    // A test program that stands for several modules keeps the heap it has.
    if (vmk_ModuleGetHeapID(stun_module.moduleID) == VMK_INVALID_HEAP_ID)
        vmk_ModuleSetHeapID(stun_module.moduleID, stun_module.heap);
    STUN_START("Successfully created Heap\n");
    vmk_Name domain;
    vmk_NameInitialize(&domain, "stun_lock");
    if (vmk_LockDomainCreate(stun_module.moduleID, stun_module.heap, &domain, &stun_module.lockDomain) != VMK_OK) {
        stun_module.lockDomain = VMK_LOCKDOMAIN_INVALID;
        STUN_ERROR("PLFMESX_VMW_ERR Failed to create spinlock class\n");
        return static_cast<int>(VMK_FAILURE);
    }
    if (queueMax <= 0) {
        STUN_ERROR("PLFMESX_INTERNAL_WARN %s: queueMax %d is not a frame count, using %d\n", "init_module",
                   static_cast<int>(queueMax), static_cast<int>(STUN_QUEUE_MAX_DEFAULT));
        queueMax = STUN_QUEUE_MAX_DEFAULT;
    }
    vmk_CharDevRegisterProps cp{};
    cp.moduleID = stun_module.moduleID;
    vmk_NameInitialize(&cp.name, "stun");
    cp.ops = &stun_ops;
    cp.deviceData = nullptr;
    if (vmk_CharDevRegister(&cp, &stun_module.charDev) != VMK_OK) {
        STUN_ERROR("PLFMESX_VMW_ERR Could not register the char device.\n");
        clear_module();
        return static_cast<int>(VMK_FAILURE);
    }
    STUN_START("STUN: char dev (%d, %d)\n", 0, 0);
    for (uint32_t i = 0; i < STUN_PORTS; i++) stun_hook_port_to_switch(i);
    stun_init_info();
    if (stun_init_ports() < 0) {
        vmk_CharDevUnregister(stun_module.charDev);
        clear_module();
        return static_cast<int>(VMK_FAILURE);
    }
    stun_module.runFlag.store(1);
    vmk_ModuleIncUseCount(stun_module.moduleID);
    stun_module.threadRunning.store(1);
    vmk_WorldProps wp{};
    wp.moduleID = stun_module.moduleID;
    wp.name = "stun_thread";
    wp.startFunction = stun_thread;
    wp.heapID = stun_module.heap;
    vmk_WorldID world = VMK_INVALID_WORLD_ID;
    // The thread may wake before the id is stored: it waits on its own id.
    if (vmk_WorldCreate(&wp, &world) != VMK_OK) {
        STUN_ERROR("PLFMESX_VMW_ERR STUN : Could not create World\n");
        stun_module.threadRunning.store(0);
        vmk_ModuleDecUseCount(stun_module.moduleID);
        vmk_CharDevUnregister(stun_module.charDev);
        clear_module();
        return static_cast<int>(VMK_FAILURE);
    }
    stun_module.threadWorld.store(world);
    STUN_START("STUN : World created, ID = (%d)\n", static_cast<int>(world));
    return 0;
}

int stun_module_stop(void)
{
    STUN_TRACE_MSG("Exiting stun module for verison (%s)\n", STUN_VERSION);
    // The host unloads only after "quit" ended the thread; a test that links
    // the module's code may stop it at any time.
    if (stun_module.runFlag.load() != 0) {
        stun_module.runFlag.store(0);
        stun_wake_thread();
    }
    while (stun_module.threadRunning.load() != 0) vmk_WorldSleep(1000);
    if (stun_module.charDev != VMK_INVALID_CHARDEV) vmk_CharDevUnregister(stun_module.charDev);
    stun_module.charDev = VMK_INVALID_CHARDEV;
    stun_cleanup_ports();
    stun_cleanup_info();
    if (stun_module.lockDomain != VMK_LOCKDOMAIN_INVALID) {
        STUN_TRACE_MSG("Destroy STUN lock class\n");
        vmk_LockDomainDestroy(stun_module.lockDomain);
    }
    stun_module.lockDomain = VMK_LOCKDOMAIN_INVALID;
    if (vmk_ModuleGetHeapID(stun_module.moduleID) == stun_module.heap)
        vmk_ModuleSetHeapID(stun_module.moduleID, VMK_INVALID_HEAP_ID);
    if (stun_module.heap != VMK_INVALID_HEAP_ID) vmk_HeapDestroy(stun_module.heap);
    stun_module.heap = VMK_INVALID_HEAP_ID;
    if (stun_module.log != VMK_INVALID_LOG_HANDLE) vmk_LogUnregister(stun_module.log);
    stun_module.log = VMK_INVALID_LOG_HANDLE;
    if (stun_module.moduleID != VMK_INVALID_MODULE_ID) vmk_ModuleUnregister(stun_module.moduleID);
    stun_module.moduleID = VMK_INVALID_MODULE_ID;
    return 0;
}
