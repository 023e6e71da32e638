// The layer-2 device module: nine character devices, each of which can be a
// port of the host's distributed switch. A frame written to a device enters
// the switch at its port; a frame the switch delivers to the port waits in the
// device's control queue for a read. Device 0 also holds the data path's
// notification frames for the agent.
#include <cstdio>
#include <cstring>

#include "plessor_internal.h"

VMK_NAMESPACE_REQUIRED(VMK_NAMESPACE_VMKAPI)

vmk_HeapID plessorHeap = VMK_INVALID_HEAP_ID;

l2Module l2 = {VMK_INVALID_MODULE_ID, VMK_INVALID_LOG_HANDLE, VMK_LOCKDOMAIN_INVALID};
l2Slot l2Slots[L2_SLOTS];
std::atomic<int> l2NotifyTurn{1};
int32_t notifyQueueMax = L2_NOTIFY_QUEUE_DEFAULT;
VMK_MODPARAM(notifyQueueMax, int, "most notification frames device 0 keeps for the agent");
int32_t cpQueueMax = L2_CP_QUEUE_DEFAULT;
VMK_MODPARAM(cpQueueMax, int, "most frames from the switch a device keeps for its reader");

uint32_t kr_debug_print_plessor = 0x87;

namespace {

// The module-wide wait token of every device's pollers.
vmk_PollToken poll_token(void) { return &l2; }

// The effective queue bounds: a bad setting falls back to the default.
uint32_t queue_max(const int32_t &setting, int32_t fallback)
{
    int32_t n = __atomic_load_n(&setting, __ATOMIC_RELAXED);
    return static_cast<uint32_t>(n >= 0 ? n : fallback);
}
uint32_t notify_queue_max(void) { return queue_max(notifyQueueMax, L2_NOTIFY_QUEUE_DEFAULT); }
uint32_t cp_queue_max(void) { return queue_max(cpQueueMax, L2_CP_QUEUE_DEFAULT); }

// A queue's refused frames, under the slot's lock: what to tell the host log
// once the lock is released (nothing when 'report' is 0).
struct drop_note {
    uint64_t report = 0, total = 0;
    bool room_again = false;
};
struct drop_counts {
    uint64_t &dropped, &unreported, &report_us;
};
uint64_t uptime_us(void);

// One more frame refused: reported at once, then at most once a second.
drop_note note_drop_locked(drop_counts c)
{
    drop_note n;
    n.total = ++c.dropped;
    c.unreported++;
    uint64_t now = uptime_us();
    // A clock read behind the last report's (or the 1 stored for a report at
    // time 0) is within that second, not a wrap to a new one.
    if (c.report_us == 0 || (now >= c.report_us && now - c.report_us >= 1000000)) {
        n.report = c.unreported;
        c.unreported = 0;
        c.report_us = now == 0 ? 1 : now;
    }
    return n;
}

// A frame taken after refusals: the refusals since the last report, once.
drop_note note_room_locked(drop_counts c)
{
    drop_note n;
    if (c.report_us == 0) return n;
    n.room_again = true;
    n.report = c.unreported;
    n.total = c.dropped;
    c.unreported = 0;
    c.report_us = 0;
    return n;
}

void report_drops(const char *fn, const char *queue, const char *unit, const l2Slot *slot, uint32_t max,
                  const drop_note &n);

l2Slot *slot_of(vmk_CharDevFdAttr *attr)
{
    auto *registered = static_cast<l2Slot *>(attr->deviceData);
    if (registered == nullptr || registered->minor == 0 || registered->minor > L2_SLOTS) return nullptr;
    return &l2Slots[registered->minor - 1];
}

void lock(l2Slot *s) { vmk_SpinlockLock(s->lock); }
void unlock(l2Slot *s) { vmk_SpinlockUnlock(s->lock); }

void empty_queues_locked(l2Slot *s)
{
    if (s->cpList != nullptr) vmk_PktListReleaseAllPkts(s->cpList);
    if (s->notifyList != nullptr) vmk_PktListReleaseAllPkts(s->notifyList);
}

// Copies the first 'len' bytes of the frame to the caller, piece by piece.
VMK_ReturnStatus copy_frame_to_user(vmk_PktHandle *pkt, vmk_UserVA dst, uint32_t len)
{
    uint32_t done = 0;
    for (uint16_t i = 0; done < len; i++) {
        vmk_PktFrag frag;
        VMK_ReturnStatus st = vmk_PktFragGet(pkt, &frag, i);
        if (st != VMK_OK) return st;
        uint32_t n = frag.length < len - done ? frag.length : len - done;
        st = vmk_CopyToUser(dst + done, frag.addr, n);
        if (st != VMK_OK) return st;
        done += n;
    }
    return VMK_OK;
}

// ---- Frames into the switch ------------------------------------------------------------

VMK_ReturnStatus l2Tx(l2Slot *slot, vmk_PktList frames)
{
    vmk_PortID port = slot->portID.load();
    vmk_Portset *ps = nullptr;
    VMK_ReturnStatus st = vmk_PortsetAcquireByPortID(port, VMK_PORTSET_IMMUTABLE, &ps);
    if (st == VMK_OK) {
        st = vmk_PortInput(port, frames);
        vmk_PortsetRelease(ps);
    }
    if (st != VMK_OK) L2_TRACE_MSG("%s: Failed Port_Input: %d\n", __func__, static_cast<int>(st));
    return st;
}

VMK_ReturnStatus l2CommonWrite(l2Slot *slot, vmk_UserVA data, vmk_ByteCount length, int64_t *written)
{
    *written = 0;
    vmk_PortID port = slot->portID.load();
    if (port == VMK_INVALID_PORT_ID) {
        L2_TRACE_MSG("%s: Invalid port ID, not sending packet\n", __func__);
        return VMK_OK;
    }
    if (length == 0) return VMK_OK;
    if (length > 0xFFFFFFFFull) return VMK_BAD_PARAM;
    vmk_PktHandle *pkt = nullptr;
    if (vmk_PktAlloc(static_cast<uint32_t>(length), &pkt) != VMK_OK) {
        L2_ERROR("PLFMESX_NO_MEMORY %s: Failed to alloc pkt\n", __func__);
        return VMK_NO_MEMORY;
    }
    vmk_PktSrcPortIDSet(pkt, port);
    // The frame's bytes at the start of its mapped buffer.
    VMK_ReturnStatus st = vmk_CopyFromUser(vmk_PktFrameMappedPointerGet(pkt), data, length);
    if (st == VMK_OK) st = vmk_PktFrameLenSet(pkt, static_cast<uint32_t>(length));
    if (st != VMK_OK) {
        vmk_PktRelease(pkt);
        return st;
    }
    vmk_PktListInternal one;
    vmk_PktListInit(&one);
    vmk_PktListAppendPkt(&one, pkt);
    st = l2Tx(slot, &one);
    // What the switch did not take is still ours.
    vmk_PktListReleaseAllPkts(&one);
    *written = static_cast<int64_t>(length);
    return st;
}

}  // namespace

// ---- Frames from the switch -------------------------------------------------------------

VMK_ReturnStatus l2Rx(vmk_PortID, void *priv, vmk_PktList frames)
{
    auto *slot = static_cast<l2Slot *>(priv);
    if (slot->inUse.load() == 0) {
        L2_TRACE_MSG("%s: Device not in use (%d, %d)\n", __func__, slot->major, slot->minor);
        return VMK_FAILURE;
    }
    VMK_ReturnStatus st = VMK_OK;
    lock(slot);
    // A close between the look above and the lock has emptied the queues
    // already: nothing may wait there for the next opener.
    if (slot->inUse.load() == 0) {
        unlock(slot);
        L2_TRACE_MSG("%s: Device not in use (%d, %d)\n", __func__, slot->major, slot->minor);
        return VMK_FAILURE;
    }
    drop_counts counts{slot->cpDropped, slot->cpDroppedUnreported, slot->cpDropReportUs};
    drop_note note;
    uint32_t max = cp_queue_max();
    for (vmk_PktHandle *pkt = vmk_PktListGetFirstPkt(frames); pkt != nullptr; pkt = pkt->next) {
        // A reader that does not keep up, or a station that floods the port,
        // must not fill the host's packet memory.
        if (vmk_PktListGetCount(slot->cpList) >= max) {
            drop_note d = note_drop_locked(counts);
            if (d.report != 0) note = d;
            st = VMK_LIMIT_EXCEEDED;
            continue;
        }
        vmk_PktHandle *clone = nullptr;
        if (vmk_PktClone(pkt, &clone) != VMK_OK) {
            st = VMK_NO_RESOURCES;
            break;
        }
        if (st == VMK_OK) {
            drop_note r = note_room_locked(counts);
            if (r.room_again) note = r;
        }
        vmk_PktListAppendPkt(slot->cpList, clone);
    }
    vmk_CharDevWakePollers(poll_token());
    unlock(slot);
    if (note.report != 0 || note.room_again)
        report_drops("l2Rx", "control queue", "frame(s) from the switch", slot, max, note);
    return st;
}

namespace {

// ---- Device operations -------------------------------------------------------------------

VMK_ReturnStatus l2Open(vmk_CharDevFdAttr *attr)
{
    l2Slot *slot = slot_of(attr);
    if (slot == nullptr) return VMK_BAD_PARAM;
    if (slot->inUse.exchange(1) != 0) {
        L2_TRACE_MSG("%s: Device in use for major %d, minor %d\n", __func__, slot->major, slot->minor);
        return VMK_BUSY;
    }
    L2_TRACE_MSG("%s: Opened device for major %d, minor %d\n", __func__, slot->major, slot->minor);
    VMK_ReturnStatus st = vmk_ModuleIncUseCount(l2.moduleID);
    if (st != VMK_OK) slot->inUse.store(0);
    return st;
}

VMK_ReturnStatus l2Close(vmk_CharDevFdAttr *attr)
{
    l2Slot *slot = slot_of(attr);
    if (slot == nullptr) return VMK_BAD_PARAM;
    if (slot->inUse.load() == 0) return VMK_NOT_READY;
    slot->inUse.store(0);
    lock(slot);
    empty_queues_locked(slot);
    unlock(slot);
    L2_TRACE_MSG("%s: Closed device for major %d, minor %d\n", __func__, slot->major, slot->minor);
    return vmk_ModuleDecUseCount(l2.moduleID);
}

VMK_ReturnStatus l2Poll(vmk_CharDevFdAttr *attr, vmk_PollContext ctx, uint32_t *mask)
{
    l2Slot *slot = slot_of(attr);
    if (slot == nullptr) return VMK_BAD_PARAM;
    lock(slot);
    if (vmk_PktListGetCount(slot->cpList) != 0 || vmk_PktListGetCount(slot->notifyList) != 0) {
        *mask = VMK_POLLIN;
    } else {
        *mask = 0;
        vmk_CharDevSetPollContext(ctx, poll_token());
    }
    unlock(slot);
    return VMK_OK;
}

VMK_ReturnStatus l2Read(vmk_CharDevFdAttr *attr, vmk_UserVA buffer, vmk_ByteCount nbytes, int64_t *,
                        int64_t *nread)
{
    *nread = 0;
    l2Slot *slot = slot_of(attr);
    if (slot == nullptr) return VMK_BAD_PARAM;
    bool notification = false;
    vmk_PktHandle *pkt = l2_take_frame(slot, &notification);
    if (pkt == nullptr) return VMK_FAILURE;
    if (notification)
        L2_TRACE_MSG("Notification packet (0x%p)\n", static_cast<void *>(pkt));
    else
        L2_TRACE_MSG("CP packet (0x%p)\n", static_cast<void *>(pkt));
    uint32_t len = vmk_PktFrameLenGet(pkt);
    if (nbytes < len) len = static_cast<uint32_t>(nbytes);
    VMK_ReturnStatus st = copy_frame_to_user(pkt, buffer, len);
    if (st == VMK_OK) *nread = len;
    vmk_PktRelease(pkt);
    return st;
}

VMK_ReturnStatus l2Write(vmk_CharDevFdAttr *attr, vmk_UserVA buffer, vmk_ByteCount nbytes, int64_t *,
                         int64_t *nwritten)
{
    *nwritten = 0;
    l2Slot *slot = slot_of(attr);
    if (slot == nullptr) return VMK_BAD_PARAM;
    VMK_ReturnStatus st = l2CommonWrite(slot, buffer, nbytes, nwritten);
    L2_TRACE_MSG("%s: L2 device : Write succeeded for device (%s) bytes (%d)\n", __func__, slot->name,
                 static_cast<int>(*nwritten));
    return st;
}

// Fails the port's frame-routing update: the port is disconnected and forgotten.
VMK_ReturnStatus frp_failed(l2Slot *slot, vmk_PortID port)
{
    L2_ERROR("PLFMESX_VWMK_ERR %s: Failed to set FRPolicy\n", "l2Ioctl");
    L2_TRACE_MSG("%s: Disconnecting port %s\n", "l2Ioctl", slot->name);
    vmk_Portset *ps = nullptr;
    VMK_ReturnStatus st = vmk_PortsetAcquireByPortID(port, VMK_PORTSET_MUTABLE, &ps);
    if (st == VMK_OK) {
        st = vmk_PortsetDisconnectPort(ps, port);
        vmk_PortsetRelease(ps);
    }
    if (st != VMK_OK) L2_TRACE_MSG("%s: Error in disconnecting port %s \n", "l2Ioctl", vmk_StatusToString(st));
    slot->portID.store(VMK_INVALID_PORT_ID);
    slot->connected.store(0);
    return VMK_FAILURE;
}

VMK_ReturnStatus l2Ioctl(vmk_CharDevFdAttr *attr, uint32_t cmd, vmk_UserVA arg, int32_t *result)
{
    if (result != nullptr) *result = 0;
    l2Slot *slot = slot_of(attr);
    if (slot == nullptr) return VMK_BAD_PARAM;
    if (cmd != L2_DEVICE_SET_MAC_ADDR && cmd != L2_DEVICE_UPDATE_ETH_FRP) return VMK_OK;
    uint8_t mac[6];
    if (vmk_CopyFromUser(mac, arg, sizeof mac) != VMK_OK) {
        L2_ERROR("PLFMESX_VWMK_ERR %s: Failed copying MAC from user memory\n", __func__);
        return VMK_OK;
    }
    L2_TRACE_MSG(cmd == L2_DEVICE_SET_MAC_ADDR ? "%s: L2_DEVICE_SET_MAC_ADDR\n" : "%s: L2_DEVICE_UPDATE_ETH_FRP\n",
                 __func__);
    L2_TRACE_MSG("%s: Setting srcMAC of device %s to %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x\n", __func__, slot->name,
                 mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    lock(slot);
    memcpy(slot->mac, mac, sizeof mac);
    unlock(slot);
    if (cmd == L2_DEVICE_SET_MAC_ADDR) return VMK_OK;

    vmk_PortID port = slot->portID.load();
    if (port == VMK_INVALID_PORT_ID) return VMK_OK;
    vmk_EthFilter filter;
    memset(&filter, 0, sizeof filter);
    filter.flags = VMK_ETH_FILTER_UNICAST_ADDR;
    memcpy(filter.unicastAddr, mac, sizeof mac);
    vmk_Portset *ps = nullptr;
    VMK_ReturnStatus st = vmk_PortsetAcquireByPortID(port, VMK_PORTSET_MUTABLE, &ps);
    if (st != VMK_OK) {
        L2_ERROR("PLFMESX_VWMK_ERR %s: Cannot acquire mutable portset handle %s %d \n", __func__,
                 vmk_StatusToString(st), static_cast<int>(port));
        slot->portID.store(VMK_INVALID_PORT_ID);
        slot->connected.store(0);
        return VMK_FAILURE;
    }
    st = vmk_PortUpdateEthFRP(port, &filter);
    vmk_PortsetRelease(ps);
    if (st == VMK_OK) return VMK_OK;
    return frp_failed(slot, port);
}

const vmk_CharDevOps l2_ops = {l2Open, l2Close, l2Ioctl, l2Poll, l2Read, l2Write};

// Frees what slot 'i' holds and clears it (its device is gone already).
void slot_free(l2Slot *s)
{
    if (s->lock != nullptr) {
        lock(s);
        empty_queues_locked(s);
        unlock(s);
        vmk_SpinlockDestroy(s->lock);
    } else {
        empty_queues_locked(s);
    }
    if (s->cpList != nullptr) vmk_PktListFree(s->cpList);
    if (s->notifyList != nullptr) vmk_PktListFree(s->notifyList);
    if (s->portsetName != nullptr) vmk_HeapFree(plessorHeap, s->portsetName);
    s->lock = nullptr;
    s->cpList = nullptr;
    s->notifyList = nullptr;
    s->portsetName = nullptr;
    s->portset = nullptr;
    memset(s->name, 0, sizeof s->name);
    s->major = 0;
    s->minor = 0;
    s->inUse.store(0);
    s->connected.store(0);
    s->portID.store(VMK_INVALID_PORT_ID);
    memset(s->mac, 0, sizeof s->mac);
    s->charDev = VMK_INVALID_CHARDEV;
    s->notifyDropped = 0;
    s->notifyDroppedUnreported = 0;
    s->notifyDropReportUs = 0;
    s->cpDropped = 0;
    s->cpDroppedUnreported = 0;
    s->cpDropReportUs = 0;
}

bool slot_create(uint32_t i)
{
    l2Slot *s = &l2Slots[i];
    slot_free(s);
    s->portsetName = static_cast<char *>(vmk_HeapAlloc(plessorHeap, L2_PORTSET_NAME_SIZE));
    if (s->portsetName == nullptr || vmk_PktListAlloc(&s->cpList) != VMK_OK ||
        vmk_PktListAlloc(&s->notifyList) != VMK_OK) {
        L2_TRACE_MSG("%s: Falied to allocate memory for plessor\n", "init_module");
        return false;
    }
    memset(s->portsetName, 0, L2_PORTSET_NAME_SIZE);
    vmk_PktListInit(s->cpList);
    vmk_PktListInit(s->notifyList);
    snprintf(s->name, sizeof s->name, "%s%d", L2_DEVICE_PREFIX, static_cast<int>(i));
    // The slot is the device's private data; its minor number leads back to it.
    s->minor = static_cast<uint16_t>(i + 1);
    vmk_CharDevRegisterProps props{};
    props.moduleID = l2.moduleID;
    vmk_NameInitialize(&props.name, s->name);
    props.ops = &l2_ops;
    props.deviceData = s;
    if (vmk_CharDevRegister(&props, &s->charDev) != VMK_OK) {
        s->charDev = VMK_INVALID_CHARDEV;
        L2_TRACE_MSG("%s: Could not register the char device.\n", "init_module");
        return false;
    }
    s->major = L2_MAJOR;
    vmk_SpinlockCreateProps lp{};
    lp.moduleID = l2.moduleID;
    lp.heapID = plessorHeap;
    vmk_NameInitialize(&lp.name, "l2");
    lp.type = VMK_SPINLOCK;
    lp.domain = l2.lockDomain;
    lp.rank = 2;
    if (vmk_SpinlockCreate(&lp, &s->lock) != VMK_OK) {
        s->lock = nullptr;
        L2_ERROR("PLFMESX_INTERNAL_ERR %s: Failed to create spin lock for device %s\n", "init_module", s->name);
        return false;
    }
    L2_TRACE_MSG("Created char device %s.\n", s->name);
    return true;
}

// ---- Removal ---------------------------------------------------------------------------------

int l2Remove(l2Slot *slot, const char *portset, uint32_t portsetLocked)
{
    if (portset == nullptr) {
        if (slot->major != 0) {
            L2_TRACE_MSG("%s: Unregistering device (%s)\n", __func__, slot->name);
            vmk_CharDevUnregister(slot->charDev);
            slot->charDev = VMK_INVALID_CHARDEV;
            slot->major = 0;
        }
        if (slot->inUse.load() != 0) {
            L2_TRACE_MSG("%s: Warning device (%s) removed while in use\n", __func__, slot->name);
            vmk_ModuleDecUseCount(l2.moduleID);
            slot->inUse.store(0);
        }
    } else {
        L2_TRACE_MSG("%s: Switch remove : device (%s)\n", __func__, slot->name);
    }
    vmk_PortID port = slot->portID.load();
    if (slot->connected.load() != 0 && port != VMK_INVALID_PORT_ID) {
        L2_TRACE_MSG("%s: Disconnecting device (%s) from port (%d)\n", __func__, slot->name, static_cast<int>(port));
        if (slot->portsetName != nullptr) {
            vmk_Portset *ps = nullptr;
            VMK_ReturnStatus st = VMK_OK;
            if (portsetLocked == 0) st = vmk_PortsetAcquireByPortID(port, VMK_PORTSET_MUTABLE, &ps);
            if (st == VMK_OK) {
                // A caller that holds the portset holds the one the port was connected to.
                vmk_Portset *target = ps;
                if (portsetLocked != 0)
                    target = vmk_PortsetHeldMode(slot->portset) == VMK_PORTSET_MUTABLE ? slot->portset : nullptr;
                st = target != nullptr ? vmk_PortsetDisconnectPort(target, port) : VMK_NO_PERMISSION;
                if (ps != nullptr) vmk_PortsetRelease(ps);
            }
            if (st == VMK_OK)
                L2_TRACE_MSG("%s: Disconnected device (%s)\n", __func__, slot->name);
            else
                L2_TRACE_MSG("%s: Error in disconnecting port %s \n", __func__, vmk_StatusToString(st));
        }
    }
    slot->portID.store(VMK_INVALID_PORT_ID);
    slot->connected.store(0);
    if (portset == nullptr) slot_free(slot);
    return 0;
}

void unwind_start(void)
{
    for (uint32_t i = 0; i < L2_SLOTS; i++) {
        l2Slot *s = &l2Slots[i];
        if (s->major != 0) vmk_CharDevUnregister(s->charDev);
        slot_free(s);
    }
    if (l2.lockDomain != VMK_LOCKDOMAIN_INVALID) vmk_LockDomainDestroy(l2.lockDomain);
    if (l2.log != VMK_INVALID_LOG_HANDLE) vmk_LogUnregister(l2.log);
    if (vmk_ModuleGetHeapID(l2.moduleID) == plessorHeap) vmk_ModuleSetHeapID(l2.moduleID, VMK_INVALID_HEAP_ID);
    if (plessorHeap != VMK_INVALID_HEAP_ID) vmk_HeapDestroy(plessorHeap);
    if (l2.moduleID != VMK_INVALID_MODULE_ID) vmk_ModuleUnregister(l2.moduleID);
    plessorHeap = VMK_INVALID_HEAP_ID;
    l2 = {VMK_INVALID_MODULE_ID, VMK_INVALID_LOG_HANDLE, VMK_LOCKDOMAIN_INVALID};
}

// A full queue in the host log: the first drop at once, then at most once a
// second while drops go on, and once more when the queue takes frames again.
void report_drops(const char *fn, const char *queue, const char *unit, const l2Slot *slot, uint32_t max,
                  const drop_note &n)
{
    if (n.room_again)
        l2_host_log("PLFMESX_INTERNAL_WARN %s: %s of %s takes frames again; %llu %s dropped since the last report, "
                    "%llu since load\n",
                    fn, queue, slot->name, static_cast<unsigned long long>(n.report), unit,
                    static_cast<unsigned long long>(n.total));
    else
        l2_host_log("PLFMESX_INTERNAL_WARN %s: %s of %s is full (%u frames): %llu %s dropped since the last report, "
                    "%llu since load\n",
                    fn, queue, slot->name, max, static_cast<unsigned long long>(n.report), unit,
                    static_cast<unsigned long long>(n.total));
}

uint64_t uptime_us(void)
{
    vmk_TimeVal tv;
    vmk_GetUptime(&tv);
    return static_cast<uint64_t>(tv.sec) * 1000000u + static_cast<uint64_t>(tv.usec);
}

}  // namespace

// ---- Shared with the tests ------------------------------------------------------------------

vmk_PktHandle *l2_take_frame(l2Slot *slot, bool *notification)
{
    vmk_PktHandle *pkt = nullptr;
    *notification = false;
    lock(slot);
    bool cp_empty = vmk_PktListGetCount(slot->cpList) == 0;
    if ((l2NotifyTurn.load(std::memory_order_relaxed) == 1 || cp_empty) &&
        vmk_PktListGetCount(slot->notifyList) != 0) {
        l2NotifyTurn.store(0, std::memory_order_relaxed);
        *notification = true;
        pkt = vmk_PktListPopFirstPkt(slot->notifyList);
    } else if (!cp_empty) {
        l2NotifyTurn.store(1, std::memory_order_relaxed);
        pkt = vmk_PktListPopFirstPkt(slot->cpList);
    }
    unlock(slot);
    return pkt;
}

// ---- Exports --------------------------------------------------------------------------------

vmk_PortID plessor_add_device(vmk_Portset *portset, char *client_name)
{
    L2_TRACE_MSG("%s: Entered \n", __func__);
    l2Slot *slot = nullptr;
    for (uint32_t i = 0; i < L2_SLOTS && slot == nullptr; i++)
        if (l2Slots[i].major != 0 && l2Slots[i].connected.load() == 0) slot = &l2Slots[i];
    if (slot == nullptr) {
        L2_ERROR("PLFMESX_INTERNAL_ERR %s: Could not find free l2 device\n", __func__);
        return VMK_INVALID_PORT_ID;
    }
    const char *ps_name = vmk_PortsetName(portset);
    snprintf(slot->portsetName, L2_PORTSET_NAME_SIZE, "%s", ps_name != nullptr ? ps_name : "");
    if (client_name != nullptr) snprintf(client_name, L2_NAME_SIZE, "%s", slot->name);
    slot->portID.store(VMK_INVALID_PORT_ID);
    uint8_t mac[6];
    lock(slot);
    memcpy(mac, slot->mac, sizeof mac);
    unlock(slot);
    vmk_PortID port = VMK_INVALID_PORT_ID;
    VMK_ReturnStatus st = vmk_PortsetConnectPort(portset, slot->name, mac, l2Rx, slot, &port);
    if (st != VMK_OK) {
        L2_ERROR("PLFMESX_INTERNAL_ERR %s Failed to conect port clientName %s status: %s\n", __func__, slot->name,
                 vmk_StatusToString(st));
        return VMK_INVALID_PORT_ID;
    }
    slot->portset = portset;
    slot->portID.store(port);
    slot->connected.store(1);
    L2_TRACE_MSG("%s: Returning ok\n", __func__);
    return port;
}

uint32_t plessor_remove_device(const char *portset, vmk_PortID port, uint32_t portset_locked)
{
    if (port == VMK_INVALID_PORT_ID) return 0;
    for (uint32_t i = 0; i < L2_SLOTS; i++) {
        if (l2Slots[i].portID.load() == port) {
            l2Remove(&l2Slots[i], portset, portset_locked);
            break;
        }
    }
    return 0;
}

uint32_t plessor_notify_write_packet(const void *frame, uint32_t length)
{
    l2Slot *slot = &l2Slots[0];
    if (slot->lock == nullptr || slot->notifyList == nullptr) return VMK_NOT_READY;
    if (frame == nullptr && length != 0) return VMK_BAD_PARAM;
    vmk_PktHandle *pkt = nullptr;
    if (vmk_PktAlloc(length, &pkt) != VMK_OK) {
        L2_ERROR("PLFMESX_NO_MEMORY %s: Failed to alloc pkt\n", __func__);
        return VMK_NO_MEMORY;
    }
    if (length != 0) {
        memcpy(vmk_PktFrameMappedPointerGet(pkt), frame, length);
        vmk_PktFrameLenSet(pkt, length);
    }
    drop_counts counts{slot->notifyDropped, slot->notifyDroppedUnreported, slot->notifyDropReportUs};
    drop_note note;
    uint32_t max = notify_queue_max();
    lock(slot);
    bool full = vmk_PktListGetCount(slot->notifyList) >= max;
    if (full) {
        note = note_drop_locked(counts);
    } else {
        vmk_PktListAppendPkt(slot->notifyList, pkt);
        note = note_room_locked(counts);
    }
    unlock(slot);
    if (note.report != 0 || note.room_again)
        report_drops("plessor_notify_write_packet", "notification queue", "notification(s)", slot, max, note);
    if (full) {
        vmk_PktRelease(pkt);
        return VMK_LIMIT_EXCEEDED;
    }
    return VMK_OK;
}

// ---- Start and stop ---------------------------------------------------------------------------

int plessor_module_start(void)
{
    // A second start would unwind the running one's devices.
    if (plessorHeap != VMK_INVALID_HEAP_ID) return static_cast<int>(VMK_BUSY);
    l2 = {VMK_INVALID_MODULE_ID, VMK_INVALID_LOG_HANDLE, VMK_LOCKDOMAIN_INVALID};
    l2_log_reset();
    if (vmk_ModuleRegister(&l2.moduleID, VMK_API_VERSION_2_2) != VMK_OK) {
        l2.moduleID = VMK_INVALID_MODULE_ID;
        return static_cast<int>(VMK_FAILURE);
    }
    vmk_HeapCreateProps hp{};
    hp.type = VMK_HEAP_TYPE_SIMPLE;
    vmk_NameInitialize(&hp.name, "plessor");
    hp.module = l2.moduleID;
    hp.initial = 0x100000;
    hp.max = 0x4800000;
    if (vmk_HeapCreate(&hp, &plessorHeap) != VMK_OK) {
        plessorHeap = VMK_INVALID_HEAP_ID;
        unwind_start();
        return static_cast<int>(VMK_FAILURE);
    }
    // A test program that stands for several modules keeps the heap it has.
    if (vmk_ModuleGetHeapID(l2.moduleID) == VMK_INVALID_HEAP_ID) vmk_ModuleSetHeapID(l2.moduleID, plessorHeap);
    vmk_LogProperties lp{};
    lp.module = l2.moduleID;
    lp.heap = plessorHeap;
    vmk_NameInitialize(&lp.name, L2_DEVICE_PREFIX);
    lp.defaultLevel = 0;
    if (vmk_LogRegister(&lp, &l2.log) != VMK_OK) {
        l2.log = VMK_INVALID_LOG_HANDLE;
        unwind_start();
        return static_cast<int>(VMK_FAILURE);
    }
    vmk_Name domain;
    vmk_NameInitialize(&domain, "l2_lock");
    if (vmk_LockDomainCreate(l2.moduleID, plessorHeap, &domain, &l2.lockDomain) != VMK_OK) {
        l2.lockDomain = VMK_LOCKDOMAIN_INVALID;
        L2_ERROR("PLFMESX_INTERNAL_ERR %s: Failed to create spinlock class\n", "init_module");
        unwind_start();
        return static_cast<int>(VMK_FAILURE);
    }
    for (uint32_t i = 0; i < L2_SLOTS; i++) {
        if (!slot_create(i)) {
            unwind_start();
            return static_cast<int>(VMK_FAILURE);
        }
    }
    if (notifyQueueMax < 0) {
        l2_host_log("PLFMESX_INTERNAL_WARN %s: notifyQueueMax %d is not a frame count, using %d\n", "init_module",
                    static_cast<int>(notifyQueueMax), static_cast<int>(L2_NOTIFY_QUEUE_DEFAULT));
        notifyQueueMax = L2_NOTIFY_QUEUE_DEFAULT;
    }
    if (cpQueueMax < 0) {
        l2_host_log("PLFMESX_INTERNAL_WARN %s: cpQueueMax %d is not a frame count, using %d\n", "init_module",
                    static_cast<int>(cpQueueMax), static_cast<int>(L2_CP_QUEUE_DEFAULT));
        cpQueueMax = L2_CP_QUEUE_DEFAULT;
    }
    l2NotifyTurn.store(1);
    kr_socket_initialize();
    return 0;
}

int plessor_module_stop(void)
{
    L2_TRACE_MSG("%s: Exiting plessor module for version (%s)\n", "cleanup_module", PLESSOR_VERSION);
    for (uint32_t i = 0; i < L2_SLOTS; i++) l2Remove(&l2Slots[i], nullptr, 0);
    if (l2.lockDomain != VMK_LOCKDOMAIN_INVALID) vmk_LockDomainDestroy(l2.lockDomain);
    l2.lockDomain = VMK_LOCKDOMAIN_INVALID;
    vmk_LogComponent log = l2.log;
    l2.log = VMK_INVALID_LOG_HANDLE;
    if (log != VMK_INVALID_LOG_HANDLE) vmk_LogUnregister(log);
    kr_socket_stop();
    if (vmk_ModuleGetHeapID(l2.moduleID) == plessorHeap) vmk_ModuleSetHeapID(l2.moduleID, VMK_INVALID_HEAP_ID);
    if (plessorHeap != VMK_INVALID_HEAP_ID) vmk_HeapDestroy(plessorHeap);
    plessorHeap = VMK_INVALID_HEAP_ID;
    if (l2.moduleID != VMK_INVALID_MODULE_ID) vmk_ModuleUnregister(l2.moduleID);
    l2 = {VMK_INVALID_MODULE_ID, VMK_INVALID_LOG_HANDLE, VMK_LOCKDOMAIN_INVALID};
    l2_log_reset();
    return 0;
}
