// A small kernel module for tests of the host: it registers the device
// "kr_testdev", whose open files hold a use count on the module, and whose
// operations exercise user copies, reads, writes and poll wakeups.
//   ioctl 1: the u32 at 'arg' is incremented in place.
//   ioctl 2: copies from 1 MiB past 'arg' (never shipped); the copy's status is
//            the result.
//   ioctl 3: 'arg' holds {u32 source address, u32 length, u32 result address};
//            the byte sum of the source goes to the result address.
//   ioctl 4: the next open logs "kr_testdev: open waits <arg> ms" and waits so
//            long before it takes the module.
//   ioctl 5: the unload waits 'arg' milliseconds between its first log line
//            and the teardown; an operation that runs meanwhile logs
//            "kr_testdev: call during teardown".
//   write:   appends to a 4096-byte buffer (what does not fit is refused) and
//            wakes pollers; read: takes from its front; poll: readable while
//            it holds bytes.
#include <atomic>
#include <cstring>

#include "vmkapi.h"

VMK_NAMESPACE_REQUIRED(VMK_NAMESPACE_VMKAPI)

namespace {

constexpr size_t kBufferLen = 4096;

vmk_HeapID g_heap = VMK_INVALID_HEAP_ID;
vmk_LogComponent g_log = VMK_INVALID_LOG_HANDLE;
vmk_Lock g_lock = nullptr;
vmk_CharDev g_dev = VMK_INVALID_CHARDEV;
uint8_t g_buffer[kBufferLen];
size_t g_buffered = 0;
int g_token;  // the poll token: its address
std::atomic<uint32_t> g_open_delay_ms{0};
std::atomic<uint32_t> g_unload_delay_ms{0};
std::atomic<bool> g_tearing_down{false};

void check_teardown()
{
    if (g_tearing_down.load()) vmk_LogMessage(g_log, VMK_LOG_URGENCY_ALERT, "kr_testdev: call during teardown\n");
}

VMK_ReturnStatus dev_open(vmk_CharDevFdAttr *)
{
    check_teardown();
    uint32_t delay = g_open_delay_ms.exchange(0);
    if (delay != 0) {
        vmk_LogMessage(g_log, VMK_LOG_URGENCY_NORMAL, "kr_testdev: open waits %u ms\n", delay);
        vmk_WorldSleep(static_cast<uint64_t>(delay) * 1000);
    }
    return vmk_ModuleIncUseCount(vmk_ModuleCurrentID);
}

VMK_ReturnStatus dev_close(vmk_CharDevFdAttr *)
{
    check_teardown();
    return vmk_ModuleDecUseCount(vmk_ModuleCurrentID);
}

VMK_ReturnStatus dev_ioctl(vmk_CharDevFdAttr *, uint32_t cmd, vmk_UserVA arg, int32_t *result)
{
    check_teardown();
    *result = 0;
    switch (cmd) {
    case 1: {
        uint32_t v;
        VMK_ReturnStatus st = vmk_CopyFromUser(&v, arg, sizeof v);
        if (st != VMK_OK) return st;
        v++;
        return vmk_CopyToUser(arg, &v, sizeof v);
    }
    case 2: {
        uint8_t b;
        *result = static_cast<int32_t>(vmk_CopyFromUser(&b, arg + 0x100000, 1));
        return VMK_OK;
    }
    case 3: {
        uint8_t rec[12];
        VMK_ReturnStatus st = vmk_CopyFromUser(rec, arg, sizeof rec);
        if (st != VMK_OK) return st;
        uint32_t src, len, dst;
        memcpy(&src, rec, 4);
        memcpy(&len, rec + 4, 4);
        memcpy(&dst, rec + 8, 4);
        if (len > kBufferLen) return VMK_BAD_PARAM;
        uint8_t data[kBufferLen];
        st = vmk_CopyFromUser(data, src, len);
        if (st != VMK_OK) return st;
        uint32_t sum = 0;
        for (uint32_t i = 0; i < len; i++) sum += data[i];
        return vmk_CopyToUser(dst, &sum, sizeof sum);
    }
    case 4:
        g_open_delay_ms.store(arg);
        return VMK_OK;
    case 5:
        g_unload_delay_ms.store(arg);
        return VMK_OK;
    default:
        return VMK_OK;
    }
}

VMK_ReturnStatus dev_poll(vmk_CharDevFdAttr *, vmk_PollContext ctx, uint32_t *mask)
{
    check_teardown();
    vmk_SpinlockLock(g_lock);
    *mask = g_buffered != 0 ? static_cast<uint32_t>(VMK_POLLIN) : 0u;
    if (*mask == 0) vmk_CharDevSetPollContext(ctx, &g_token);
    vmk_SpinlockUnlock(g_lock);
    return VMK_OK;
}

VMK_ReturnStatus dev_read(vmk_CharDevFdAttr *, vmk_UserVA buffer, vmk_ByteCount nbytes, int64_t *,
                          int64_t *nread)
{
    check_teardown();
    vmk_SpinlockLock(g_lock);
    size_t n = nbytes < g_buffered ? nbytes : g_buffered;
    VMK_ReturnStatus st = vmk_CopyToUser(buffer, g_buffer, n);
    if (st == VMK_OK) {
        memmove(g_buffer, g_buffer + n, g_buffered - n);
        g_buffered -= n;
        *nread = static_cast<int64_t>(n);
    }
    vmk_SpinlockUnlock(g_lock);
    return st;
}

VMK_ReturnStatus dev_write(vmk_CharDevFdAttr *, vmk_UserVA buffer, vmk_ByteCount nbytes, int64_t *,
                           int64_t *nwritten)
{
    check_teardown();
    vmk_SpinlockLock(g_lock);
    if (nbytes > kBufferLen - g_buffered) {
        vmk_SpinlockUnlock(g_lock);
        return VMK_LIMIT_EXCEEDED;
    }
    VMK_ReturnStatus st = vmk_CopyFromUser(g_buffer + g_buffered, buffer, nbytes);
    if (st == VMK_OK) {
        g_buffered += nbytes;
        *nwritten = static_cast<int64_t>(nbytes);
        vmk_CharDevWakePollers(&g_token);
    }
    vmk_SpinlockUnlock(g_lock);
    return st;
}

const vmk_CharDevOps kOps = {dev_open, dev_close, dev_ioctl, dev_poll, dev_read, dev_write};

void teardown()
{
    if (g_dev != VMK_INVALID_CHARDEV) vmk_CharDevUnregister(g_dev);
    g_dev = VMK_INVALID_CHARDEV;
    if (g_lock != nullptr) vmk_SpinlockDestroy(g_lock);
    g_lock = nullptr;
    if (g_log != VMK_INVALID_LOG_HANDLE) vmk_LogUnregister(g_log);
    g_log = VMK_INVALID_LOG_HANDLE;
    if (g_heap != VMK_INVALID_HEAP_ID) vmk_HeapDestroy(g_heap);
    g_heap = VMK_INVALID_HEAP_ID;
}

}  // namespace

VMK_MODULE_EXPORT int init_module(void)
{
    vmk_HeapCreateProps hp{};
    hp.type = VMK_HEAP_TYPE_SIMPLE;
    vmk_NameInitialize(&hp.name, "kr_testdev");
    hp.module = vmk_ModuleCurrentID;
    hp.initial = 4096;
    hp.max = 65536;
    vmk_LogProperties lp{};
    lp.module = vmk_ModuleCurrentID;
    vmk_NameInitialize(&lp.name, "kr_testdev");
    vmk_SpinlockCreateProps sp{};
    sp.moduleID = vmk_ModuleCurrentID;
    vmk_NameInitialize(&sp.name, "kr_testdev");
    sp.type = VMK_SPINLOCK;
    sp.domain = VMK_LOCKDOMAIN_INVALID;
    sp.rank = VMK_SPINLOCK_UNRANKED;
    vmk_CharDevRegisterProps dp{};
    dp.moduleID = vmk_ModuleCurrentID;
    vmk_NameInitialize(&dp.name, "kr_testdev");
    dp.ops = &kOps;
    if (vmk_HeapCreate(&hp, &g_heap) != VMK_OK || vmk_LogRegister(&lp, &g_log) != VMK_OK) {
        teardown();
        return static_cast<int>(VMK_FAILURE);
    }
    sp.heapID = g_heap;
    if (vmk_SpinlockCreate(&sp, &g_lock) != VMK_OK || vmk_CharDevRegister(&dp, &g_dev) != VMK_OK) {
        vmk_LogMessage(g_log, VMK_LOG_URGENCY_ALERT, "kr_testdev: cannot register the device\n");
        teardown();
        return static_cast<int>(VMK_FAILURE);
    }
    vmk_LogMessage(g_log, VMK_LOG_URGENCY_NORMAL, "kr_testdev: device registered\n");
    return 0;
}

VMK_MODULE_EXPORT int cleanup_module(void)
{
    vmk_LogMessage(g_log, VMK_LOG_URGENCY_NORMAL, "kr_testdev: unloading\n");
    g_tearing_down.store(true);
    uint32_t delay = g_unload_delay_ms.load();
    if (delay != 0) vmk_WorldSleep(static_cast<uint64_t>(delay) * 1000);
    teardown();
    return 0;
}
