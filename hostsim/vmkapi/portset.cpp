// Portset classes, portsets and their handles, the host's ports and what it
// reports about them, and the frame entry and exit of a port.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "port_internal.h"

using vmksim::Port;

namespace {

constexpr uint32_t kPortsetMagic = 0x50534554;   // "PSET"
// Port ids run from this base plus 1 to the base plus kPortSlots. A port in slot s has the id
// kPortIdBase + s + 1, so slot 0 is 0x04000001 and slot 4095 is 0x04001000, and the id 0 stays
// free to mean "no port".
constexpr vmk_PortID kPortIdBase = 0x04000000;
constexpr uint32_t kPortSlots = 4096;
constexpr uint32_t kUUIDMax = 256;

// The module is kept beside the callback because vmksim_PortsetCreate pushes it as the current
// module around activate, so that calls made during activation are put down to the class's owner.
struct PortsetClass {
    vmk_ModuleID module;
    vmk_PortsetActivateFn activate;
};

// The registry: classes, portsets, the port table and every port's fields
// that are not read on the frame path.
std::mutex g_mutex;
// The maps are allocated and not deleted, so static destruction at process exit leaves them alone
// and a thread that still runs then does not meet a destroyed map.
std::map<std::string, PortsetClass> &g_classes = *new std::map<std::string, PortsetClass>();
std::map<std::string, vmk_Portset *> &g_portsets = *new std::map<std::string, vmk_Portset *>();
// Destroyed portsets, kept (see vmk_PortsetInternal::dead).
std::vector<vmk_Portset *> &g_retired = *new std::vector<vmk_Portset *>();
// The slots are atomic because port_lookup reads them on the frame path without g_mutex; they are
// written under it. A port's id fixes its slot, so a lookup is one index and no search.
std::array<std::atomic<Port *>, kPortSlots> g_ports{};
// Where the next search for a free slot starts. It moves past each slot given out, so the id of a
// port just removed is not handed to the next new port unless the search has come round to it.
uint32_t g_next_slot = 0;
std::map<uint32_t, uint32_t> g_refuse_max;   // max ports -> refusals left
std::atomic<uint64_t> g_billed{0};

// The subtraction is unsigned: the base itself gives 0xFFFFFFFF and smaller ids wrap as well, so
// the result is an index only after port_lookup's range check or for the id of a live port.
inline uint32_t slot_of(vmk_PortID id) { return id - kPortIdBase - 1; }

// ---- Handles held by the calling thread --------------------------------------------------------

struct Held {
    vmk_Portset *ps;
    uint32_t mode;
};
constexpr uint32_t kHeldMax = 8;
// Each thread keeps its own list of the portsets it holds and how. It lets take refuse a second
// hold and lets the calls that change ports check for a mutable one, and it means that a hold must
// be given back by the thread that took it.
thread_local Held t_held[kHeldMax];
thread_local uint32_t t_nheld = 0;

// The answer 0 means that this thread does not hold the portset, so both mode constants must
// differ from 0. It says nothing about holds of other threads.
uint32_t held_mode(vmk_Portset *ps)
{
    for (uint32_t i = 0; i < t_nheld; i++)
        if (t_held[i].ps == ps) return t_held[i].mode;
    return 0;
}

bool mode_ok(uint32_t mode) { return mode == VMK_PORTSET_IMMUTABLE || mode == VMK_PORTSET_MUTABLE; }

// Waits for the portset's lock and notes the hold. It must be called without g_mutex: a thread
// that holds the portset takes g_mutex inside its calls, so waiting here with g_mutex in hand
// would leave both stuck. The lock order is portset first, registry second.
VMK_ReturnStatus take(vmk_Portset *ps, uint32_t mode)
{
    // A second hold is refused even when both are shared. The lock prefers writers, so a repeated
    // read lock would queue behind a waiting writer, which itself waits for the first read lock of
    // this same thread.
    if (held_mode(ps) != 0) {
        vmksim::report(vmksim::current_context_module(),
                       "portset %s acquired again by the thread that holds it (it would deadlock)", ps->name);
        return VMK_BUSY;
    }
    // The check comes before the lock is taken, so a thread that already holds 8 portsets gets the
    // error with nothing to undo.
    if (t_nheld == kHeldMax) return VMK_LIMIT_EXCEEDED;
    if (mode == VMK_PORTSET_MUTABLE)
        pthread_rwlock_wrlock(&ps->lock);
    else
        pthread_rwlock_rdlock(&ps->lock);
    // The portset may have been destroyed while this thread waited. vmksim_PortsetDestroy sets the
    // flag under its exclusive hold, so whoever gets the lock afterwards sees it here and lets go
    // again.
    if (ps->dead.load(std::memory_order_acquire)) {
        pthread_rwlock_unlock(&ps->lock);
        return VMK_NOT_FOUND;
    }
    t_held[t_nheld++] = Held{ps, mode};
    return VMK_OK;
}

void run_pending_enables(vmk_Portset *ps);

// Ends this thread's hold, in whichever order several portsets are released, and then links up
// module ports that were connected during a mutable hold. A portset that the thread does not hold
// gives VMK_BAD_PARAM and its lock is not touched.
VMK_ReturnStatus give(vmk_Portset *ps)
{
    for (uint32_t i = 0; i < t_nheld; i++) {
        if (t_held[i].ps != ps) continue;
        // The mode is read first because the next line overwrites the entry with the last one.
        // With A, B and C held, releasing A leaves C and B.
        uint32_t mode = t_held[i].mode;
        t_held[i] = t_held[--t_nheld];
        pthread_rwlock_unlock(&ps->lock);
        // This has to follow the unlock and the removal of the entry, since run_pending_enables
        // takes the portset again and take would refuse that to a thread still listed as its
        // holder. Ports are connected under a mutable hold, so a shared release has nothing to
        // start.
        if (mode == VMK_PORTSET_MUTABLE) run_pending_enables(ps);
        return VMK_OK;
    }
    return VMK_BAD_PARAM;
}

// Needs g_mutex held. The pointer may be used after the mutex is dropped only through take, which
// finds out whether the portset was destroyed in between. A null name is looked up as the empty
// name, which vmksim_PortsetCreate refuses.
vmk_Portset *find_portset_locked(const char *name)
{
    auto it = g_portsets.find(name != nullptr ? name : "");
    return it == g_portsets.end() ? nullptr : it->second;
}

// Takes g_mutex just long enough to read the pointer. Class operations have to run without it,
// because they call back into functions of this file that lock it, and std::mutex is not
// recursive.
const vmk_PortsetOps *ops_of(vmk_Portset *ps)
{
    std::lock_guard<std::mutex> g(g_mutex);
    return ps->ops;
}

// Gives the log entry to fill next. Until 256 entries exist it appends; after that it reuses the
// oldest. The 257th call thus overwrites entry 0 and moves calls_next to 1, which is then the
// oldest. A reused entry still holds its old contents, so the caller must set the fields that its
// kind of entry is read by.
vmksim::PortCall &next_call_locked(Port *p)
{
    if (p->calls.size() < vmksim::kPortCallsMax) {
        // Room for the whole ring is reserved at the first call, so ports without calls cost
        // nothing and the vector does not move its entries later on the frame path.
        if (p->calls.empty()) p->calls.reserve(vmksim::kPortCallsMax);
        return p->calls.emplace_back();
    }
    vmksim::PortCall &c = p->calls[p->calls_next];
    p->calls_next = (p->calls_next + 1) % vmksim::kPortCallsMax;
    return c;
}

void record_locked(Port *p, const std::string &call)
{
    vmksim::PortCall &c = next_call_locked(p);
    c.text = call;
    // Clears the mark that a reused entry may carry from a dispatch record; with it left on,
    // vmksim_PortCalls would print the old figures in place of the text.
    c.dispatch = false;
}

// An uplink's card segments inside VXLAN once it can and the capability is
// in force; the frame path reads the answer without the registry lock.
void card_offload_locked(Port *p)
{
    // Both halves are needed: the card must offer the bit (hwcaps) and the switch must have it in
    // force (devcaps). Whoever changes either field has to call this again, or the frame path goes
    // on with the old answer.
    const uint64_t bit = VMKSIM_DEVCAP_VXLAN_OFFLOAD;
    p->nic_vxlan_offload.store(p->kind == VMKSIM_PORT_UPLINK && (p->hwcaps & bit) != 0 && (p->devcaps & bit) != 0);
}

// Stores just the numbers and leaves the text of a reused entry as it was, which saves building a
// string per frame list. The dispatch mark makes the reader ignore that text.
void record_dispatch_locked(Port *p, uint32_t queue, uint64_t packets)
{
    vmksim::PortCall &c = next_call_locked(p);
    c.packets = packets;
    c.queue = queue;
    c.dispatch = true;
}

// Runs 'fn' on the port under the registry lock; VMK_NOT_FOUND without one.
template <typename F>
VMK_ReturnStatus with_port(vmk_PortID id, F fn)
{
    // The lock is held for the whole of 'fn', so 'fn' must not call anything that locks g_mutex
    // again, such as ops_of or another function that uses with_port, nor a class operation.
    std::lock_guard<std::mutex> g(g_mutex);
    Port *p = vmksim::port_lookup(id);
    if (p == nullptr) return VMK_NOT_FOUND;
    return fn(p);
}

// Makes a port of 'ps' in a free slot and publishes it, still unconnected, disabled and blocked.
// VMK_NO_RESOURCES means that the portset has no room left or that the table shared by the
// portsets is full. Needs g_mutex, which keeps the count and the slot valid until the store.
VMK_ReturnStatus new_port_locked(vmk_Portset *ps, vmksim_PortKind kind, const std::string &client, const uint8_t mac[6],
                                 Port **out)
{
    // The ports in use are counted afresh from the table, management and module ports included, so
    // there is no counter to keep in step when ports are dropped.
    uint32_t used = 0;
    for (auto &slot : g_ports) {
        Port *p = slot.load(std::memory_order_relaxed);
        if (p != nullptr && p->ps == ps) used++;
    }
    // A max_ports of 0 means that none was set, and the size is the limit. With size 128 and
    // max_ports 0 the room is 128; with max_ports 64 it is 64, and a 65th port is refused.
    uint32_t room = ps->max_ports != 0 ? std::min(ps->max_ports, ps->size) : ps->size;
    if (used >= room) return VMK_NO_RESOURCES;
    for (uint32_t n = 0; n < kPortSlots; n++) {
        // The search goes once round the table from the cursor: with g_next_slot at 4095 it tries
        // 4095, then 0, 1 and so on.
        uint32_t s = (g_next_slot + n) % kPortSlots;
        if (g_ports[s].load(std::memory_order_relaxed) != nullptr) continue;
        Port *p = new Port();
        p->id = kPortIdBase + s + 1;
        p->ps = ps;
        p->kind = kind;
        p->client = client.substr(0, 63);
        if (mac != nullptr) memcpy(p->mac, mac, 6);
        g_next_slot = (s + 1) % kPortSlots;
        // The release store comes after the fields are filled and pairs with the acquire load in
        // port_lookup, so a thread that finds the port without the lock sees its id, portset and
        // kind.
        g_ports[s].store(p, std::memory_order_release);
        *out = p;
        return VMK_OK;
    }
    return VMK_NO_RESOURCES;
}

// Forgets the port (registry lock held; nobody else may still use it: its
// backend is stopped and its portset held exclusively or gone).
void drop_port_locked(Port *p)
{
    // These two run under g_mutex, as does the deletion of the backend below, so none of them may
    // lock it again. The port still has its slot and id here, and the id is what the other records
    // of the port are found by.
    vmksim::dvs_port_gone(p->id);
    vmksim::respool_port_gone(p->id);
    // The slot is emptied before the port is deleted, so a lookup that starts from here on gets
    // null and not a pointer to freed memory.
    g_ports[slot_of(p->id)].store(nullptr, std::memory_order_release);
    delete p->backend;
    p->backend = nullptr;
    delete p;
}

bool zero_mac(const uint8_t mac[6]) { return std::all_of(mac, mac + 6, [](uint8_t b) { return b == 0; }); }

// An uplink made without a MAC gets one, as a NIC has its own address from
// the start (the switch sends its LACPDUs and beacons from it): locally
// administered, unicast, random, so that hosts side by side on one wire
// differ, and unlike every other port's of this host (registry lock held).
void unique_uplink_mac(Port *p)
{
    // The generator is shared by all calls without a lock of its own; g_mutex, which the caller
    // holds, is what guards it.
    static std::mt19937_64 gen{std::random_device{}()};
    for (;;) {
        uint8_t mac[6];
        const uint64_t r = gen();
        for (int i = 0; i < 6; i++) mac[i] = static_cast<uint8_t>(r >> (8 * i));
        // Clears the two lowest bits of the first byte and sets the second lowest: 0xFF becomes
        // 0xFE and 0x01 becomes 0x02. The lowest bit 0 means unicast, the next one 1 means locally
        // administered. The result can therefore not be the all-zero address.
        mac[0] = static_cast<uint8_t>((mac[0] & 0xFC) | 0x02);
        bool taken = false;
        for (auto &slot : g_ports) {
            const Port *q = slot.load(std::memory_order_relaxed);
            // The port itself is left out of the comparison, and ports of every portset are looked
            // at, since they share the host. On a clash the outer loop draws a new address.
            taken = taken || (q != nullptr && q != p && memcmp(q->mac, mac, 6) == 0);
        }
        if (!taken) {
            memcpy(p->mac, mac, 6);
            return;
        }
    }
}

// Starts the filter over from the port's MAC: flags and multicast addresses set before are
// cleared, and accepted equals requested. A zero MAC leaves the unicast flag off, so the filter
// does not claim an address that the port does not have. Call it after p->mac is final.
void fill_frp_from_mac(Port *p)
{
    memset(&p->frp, 0, sizeof p->frp);
    p->frp.requestedFilter.flags = zero_mac(p->mac) ? 0 : VMK_ETH_FILTER_UNICAST_ADDR;
    memcpy(p->frp.requestedFilter.unicastAddr, p->mac, 6);
    p->frp.acceptedFilter = p->frp.requestedFilter;
}

// The kinds that the harness makes through vmksim_PortCreate. Module and management ports are
// outside, and so they keep no properties across a disconnect.
bool host_port(const Port *p)
{
    return p->kind == VMKSIM_PORT_VNIC || p->kind == VMKSIM_PORT_VMKNIC || p->kind == VMKSIM_PORT_UPLINK;
}

// Returns a copy, because the string may be replaced under g_mutex by vmksim_PortSetDVPortID while
// the caller goes on without the lock.
std::string dvport_of(const Port *p)
{
    std::lock_guard<std::mutex> g(g_mutex);
    return p->dvport;
}

// The class's link down and disconnect (portset held mutably by the caller);
// a host port first gives the host the properties it keeps.
void disconnect_held(vmk_Portset *ps, Port *p)
{
    // The order matters: properties are asked for while the port is still connected, then the link
    // goes down, then the port is disconnected. The caller must not hold g_mutex, which this
    // function takes itself and which the class operations need free.
    const vmk_PortsetOps *ops = ops_of(ps);
    if (p->connected.load() && host_port(p)) vmksim::dvs_port_keep(ps, p->id, p->kind == VMKSIM_PORT_UPLINK, dvport_of(p));
    // The exchange clears the flag and tells whether it was set, so portDisable runs for a port
    // that was enabled and not for one that was connected but never linked up. portDisconnect is
    // handled in the same way.
    if (p->enabled.exchange(false) && ops != nullptr && ops->portDisable != nullptr) ops->portDisable(ps, p->id);
    if (p->connected.exchange(false) && ops != nullptr && ops->portDisconnect != nullptr)
        ops->portDisconnect(ps, p->id);
    // A port that is connected again starts blocked, as a new one does, and passes frames only
    // after another vmk_PortUnblock.
    p->blocked.store(true);
    std::lock_guard<std::mutex> g(g_mutex);
    auto &pend = ps->pending_enable;
    // A module port may be connected and disconnected within one hold. Its id must then leave the
    // pending list, or the release would try to link up a port that is gone.
    pend.erase(std::remove(pend.begin(), pend.end(), p->id), pend.end());
}

// Module ports are linked up by the host once their connecting caller has let
// go of the portset.
void run_pending_enables(vmk_Portset *ps)
{
    // Each round takes the portset, empties the list and lets go. An enable operation may itself
    // connect further ports, which land on the list again; the next round finds them, and the loop
    // ends once the list is empty.
    for (;;) {
        {
            std::lock_guard<std::mutex> g(g_mutex);
            if (ps->pending_enable.empty()) return;
        }
        // Fails when the portset was destroyed since the release or when the thread already holds
        // 8 others. The ids then stay on the list.
        if (take(ps, VMK_PORTSET_MUTABLE) != VMK_OK) return;
        std::vector<vmk_PortID> ids;
        const vmk_PortsetOps *ops;
        {
            std::lock_guard<std::mutex> g(g_mutex);
            // The whole list is moved out under the lock, because the operations called below run
            // without it and may add to the list meanwhile.
            ids.swap(ps->pending_enable);
            ops = ps->ops;
        }
        for (vmk_PortID id : ids) {
            Port *p = vmksim::port_lookup(id);
            // The hold was given up between connecting and now, so the port may have been removed,
            // disconnected or enabled by another thread. Such ids are passed over.
            if (p == nullptr || !p->connected.load() || p->enabled.load()) continue;
            VMK_ReturnStatus st = ops != nullptr && ops->portEnable != nullptr ? ops->portEnable(ps, id) : VMK_OK;
            // A port whose enable operation fails stays connected and disabled. Its id has left
            // the list, so it is not tried again here.
            if (st == VMK_OK) p->enabled.store(true);
        }
        // The outer release would run this again: this loop goes on instead.
        for (uint32_t i = 0; i < t_nheld; i++) {
            if (t_held[i].ps != ps) continue;
            t_held[i] = t_held[--t_nheld];
            pthread_rwlock_unlock(&ps->lock);
            break;
        }
    }
}

// Harness side: hold the port's portset mutably around 'fn'.
template <typename F>
VMK_ReturnStatus with_port_held(vmk_PortID id, F fn)
{
    vmk_Portset *ps;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        Port *p = vmksim::port_lookup(id);
        if (p == nullptr) return VMK_NOT_FOUND;
        // The portset's address is all that is carried out of this block. The port pointer is not,
        // since the port can be removed while the thread waits for the portset.
        ps = p->ps;
    }
    VMK_ReturnStatus st = take(ps, VMK_PORTSET_MUTABLE);
    if (st != VMK_OK) return st;
    Port *p = vmksim::port_lookup(id);   // cannot go away while held
    // 'fn' runs with the portset held exclusively and without g_mutex, so it may call class
    // operations and ops_of. Its status is the result; that of give is not looked at.
    st = p != nullptr ? fn(ps, p) : VMK_NOT_FOUND;
    give(ps);
    return st;
}

}  // namespace

namespace vmksim {

vmk_Portset *portset_find(const std::string &name)
{
    std::lock_guard<std::mutex> g(g_mutex);
    return find_portset_locked(name.c_str());
}

vmk_Portset *portset_of_port(vmk_PortID id)
{
    std::lock_guard<std::mutex> g(g_mutex);
    Port *p = port_lookup(id);
    return p != nullptr ? p->ps : nullptr;
}

VMK_ReturnStatus portset_take(vmk_Portset *ps, uint32_t mode) { return take(ps, mode); }
VMK_ReturnStatus portset_give(vmk_Portset *ps) { return give(ps); }

Port *port_lookup(vmk_PortID id)
{
    // Ids at or below the base and ids past the last slot are refused before the table is read. A
    // caller that holds neither g_mutex nor the port's portset must not use the result, as
    // drop_port_locked may delete the port at any moment.
    uint32_t s = slot_of(id);
    if (id <= kPortIdBase || s >= kPortSlots) return nullptr;
    Port *p = g_ports[s].load(std::memory_order_acquire);
    return p != nullptr && p->id == id ? p : nullptr;
}

// Takes over the list: whatever the outcome, the packets that the switch left on it are released
// here, so a receive thread does not clean up itself. The calling thread must not already hold the
// portset, or the whole list is dropped.
VMK_ReturnStatus port_host_input(Port *p, vmk_PktList list, uint64_t bytes)
{
    uint32_t n = vmk_PktListGetCount(list);
    // An empty list returns before the portset is locked, and it reports VMK_OK even for a port
    // that is blocked or not connected.
    if (n == 0) return VMK_OK;
    // The host's own traffic types carry their pools' tags.
    if (uint16_t tag = p->rx_pool_tag.load(std::memory_order_relaxed); tag != 0)
        for (vmk_PktHandle *pkt = vmk_PktListGetFirstPkt(list); pkt != nullptr; pkt = pkt->next)
            if (pkt->respool_tag == 0) pkt->respool_tag = tag;
    vmk_Portset *ps = p->ps;
    VMK_ReturnStatus st = take(ps, VMK_PORTSET_IMMUTABLE);
    if (st == VMK_OK) {
        st = vmk_PortInput(p->id, list);
        give(ps);
    }
    // Bytes are counted for the whole list once the switch accepted the call, including packets
    // that it then left behind.
    if (st == VMK_OK) p->rx_bytes.fetch_add(bytes, std::memory_order_relaxed);
    // The dispatch operation removes what it keeps. If 10 packets came and 7 were taken, 3 remain,
    // are counted in rx_dropped and released. When the call failed, for instance on a blocked
    // port, all 10 remain.
    uint32_t left = vmk_PktListGetCount(list);
    if (left != 0) {
        p->rx_dropped.fetch_add(left, std::memory_order_relaxed);
        vmk_PktListReleaseAllPkts(list);
    }
    return st;
}

// Copies each packet into a frame record and releases it, so the list is empty afterwards and the
// queue owns no packets.
void port_queue_frames(Port *p, vmk_PktList list)
{
    uint64_t bytes = 0, frames = 0, dropped = 0;
    std::lock_guard<std::mutex> g(p->queue.m);
    while (vmk_PktHandle *pkt = vmk_PktListPopFirstPkt(list)) {
        vmksim_Frame f;
        uint32_t len = vmk_PktFrameLenGet(pkt);
        f.bytes.resize(len);
        vmk_PktCopyBytesOut(f.bytes.data(), len, 0, pkt);
        f.vlan = vmk_PktVlanIDGet(pkt);
        f.priority = vmk_PktPriorityGet(pkt);
        f.srcPort = vmk_PktSrcPortIDGet(pkt);
        f.uptimeUS = now_us();
        vmk_PktRelease(pkt);
        // A full queue gives up its oldest frame, so the harness finds the latest 4096. The new
        // frame still counts as sent: 4097 frames queued without a collect give tx_frames 4097 and
        // tx_dropped 1.
        if (p->queue.frames.size() == kFrameQueueMax) {
            p->queue.frames.pop_front();
            dropped++;
        }
        p->queue.frames.push_back(std::move(f));
        bytes += len;
        frames++;
    }
    p->tx_frames.fetch_add(frames, std::memory_order_relaxed);
    p->tx_bytes.fetch_add(bytes, std::memory_order_relaxed);
    p->tx_dropped.fetch_add(dropped, std::memory_order_relaxed);
}

}  // namespace vmksim

// ---- Classes -------------------------------------------------------------------------------------

VMK_API VMK_ReturnStatus vmk_PortsetClassRegister(const char *name, vmk_ModuleID module,
                                                  vmk_PortsetActivateFn activate)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortsetClassRegister", &st)) return st;
    if (name == nullptr || name[0] == '\0' || strlen(name) >= VMK_MISC_NAME_MAX || activate == nullptr)
        return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(g_mutex);
    // A class name can be registered once; a second call leaves the first entry alone and must be
    // preceded by an unregister.
    if (g_classes.count(name) != 0) return VMK_EXISTS;
    g_classes[name] = PortsetClass{module, activate};
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PortsetClassUnregister(const char *name)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortsetClassUnregister", &st)) return st;
    std::lock_guard<std::mutex> g(g_mutex);
    auto it = g_classes.find(name != nullptr ? name : "");
    if (it == g_classes.end()) return VMK_NOT_FOUND;
    // A class stays registered while a portset made from it is in the registry. The portset is
    // tied to it by name, so a module has to see its portsets destroyed before it can take its
    // class away.
    for (auto &ps : g_portsets)
        if (ps.second->class_name == it->first) return VMK_BUSY;
    g_classes.erase(it);
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PortsetInstallOps(vmk_Portset *ps, const vmk_PortsetOps *ops)
{
    // Destroying a portset sets its magic to 0, so a pointer kept past that point is refused here.
    if (ps == nullptr || ps->magic != kPortsetMagic || ops == nullptr) return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(g_mutex);
    // The pointer is kept, not the table behind it, so the table must stay in place as long as the
    // portset can be used.
    ps->ops = ops;
    return VMK_OK;
}

// ---- Handles -------------------------------------------------------------------------------------

VMK_API VMK_ReturnStatus vmk_PortsetAcquireByName(const char *name, uint32_t mode, vmk_Portset **ps)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortsetAcquireByName", &st)) return st;
    // The arguments are checked before anything is locked, and *ps is written only on success, so
    // on an error the caller's variable keeps its value.
    if (ps == nullptr || !mode_ok(mode)) return VMK_BAD_PARAM;
    vmk_Portset *found;
    {
        // g_mutex is dropped before take, which may wait for long. The portset may be destroyed in
        // that gap; its record is kept, so take can still lock it and answers VMK_NOT_FOUND.
        std::lock_guard<std::mutex> g(g_mutex);
        found = find_portset_locked(name);
    }
    if (found == nullptr) return VMK_NOT_FOUND;
    st = take(found, mode);
    if (st == VMK_OK) *ps = found;
    return st;
}

VMK_API VMK_ReturnStatus vmk_PortsetAcquireByPortID(vmk_PortID port, uint32_t mode, vmk_Portset **ps)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortsetAcquireByPortID", &st)) return st;
    if (ps == nullptr || !mode_ok(mode)) return VMK_BAD_PARAM;
    vmk_Portset *found;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        Port *p = vmksim::port_lookup(port);
        if (p == nullptr) return VMK_NOT_FOUND;
        // Only the portset is taken from the port here. The port itself may be gone by the time
        // the hold is granted, so a caller has to be ready for later calls with this id to fail.
        found = p->ps;
    }
    st = take(found, mode);
    if (st == VMK_OK) *ps = found;
    return st;
}

VMK_API VMK_ReturnStatus vmk_PortsetRelease(vmk_Portset *ps)
{
    if (ps == nullptr) return VMK_BAD_PARAM;
    return give(ps);
}

VMK_API uint32_t vmk_PortsetHeldMode(vmk_Portset *ps) { return held_mode(ps); }

// ---- Portset facts ---------------------------------------------------------------------------------

VMK_API const char *vmk_PortsetName(vmk_Portset *ps)
{
    return ps != nullptr && ps->magic == kPortsetMagic ? ps->name : nullptr;
}

VMK_API uint32_t vmk_PortsetSize(vmk_Portset *ps) { return ps != nullptr ? ps->size : 0; }

VMK_API VMK_ReturnStatus vmk_PortsetSetMaxPorts(vmk_Portset *ps, uint32_t max)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortsetSetMaxPorts", &st)) return st;
    if (ps == nullptr || max == 0) return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(g_mutex);
    // Refusals ordered through vmksim_PortsetRefuseMaxPorts go by the number asked for, whichever
    // portset asks. With a count of 2 for 512, the next two calls with 512 fail, the second
    // removes the entry, and a third is judged by the portset's size.
    auto it = g_refuse_max.find(max);
    if (it != g_refuse_max.end()) {
        if (--it->second == 0) g_refuse_max.erase(it);
        return VMK_LIMIT_EXCEEDED;
    }
    if (max > ps->size) return VMK_LIMIT_EXCEEDED;
    // Ports that already exist are not counted here. A limit below their number disconnects
    // nothing; it makes new_port_locked refuse further ports until enough are gone.
    ps->max_ports = max;
    return VMK_OK;
}

VMK_API uint32_t vmk_PortsetGetMaxPorts(vmk_Portset *ps)
{
    if (ps == nullptr) return 0;
    std::lock_guard<std::mutex> g(g_mutex);
    // The result is 0 until a limit has been set, which new_port_locked reads as "the size is the
    // limit".
    return ps->max_ports;
}

VMK_API VMK_ReturnStatus vmk_PortsetReserveMgmtPort(vmk_Portset *ps)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortsetReserveMgmtPort", &st)) return st;
    if (ps == nullptr) return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(g_mutex);
    // A portset has at most one management port. It takes up one place of the portset's room, like
    // any other port.
    if (ps->mgmt != 0) return VMK_EXISTS;
    Port *p;
    st = new_port_locked(ps, VMKSIM_PORT_MGMT, "Management", nullptr, &p);
    if (st != VMK_OK) return st;
    // The host's own port: no class operation runs for it.
    p->connected.store(true);
    // The three flags are set by hand because no connect, enable or unblock will follow for this
    // port. It gets no backend either, since vmksim_PortAttach refuses its kind, so frames sent to
    // it land in the frame queue.
    p->enabled.store(true);
    p->blocked.store(false);
    ps->mgmt = p->id;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PortsetGetMgmtPortID(vmk_Portset *ps, vmk_PortID *port)
{
    if (ps == nullptr || port == nullptr) return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(g_mutex);
    if (ps->mgmt == 0) return VMK_NOT_FOUND;
    *port = ps->mgmt;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PortsetNotifyPropChange(vmk_Portset *ps, uint32_t)
{
    if (ps == nullptr) return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(g_mutex);
    ps->prop_changes++;
    return VMK_OK;
}

VMK_API vmk_Bool vmk_PortsetSchedSamplingActive(void) { return VMK_FALSE; }

VMK_API VMK_ReturnStatus vmk_PortsetSchedBillToPort(vmk_PortID port, uint32_t count)
{
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        p->billed += count;
        g_billed.fetch_add(count, std::memory_order_relaxed);
        return VMK_OK;
    });
}

// ---- Module ports ------------------------------------------------------------------------------------

VMK_API VMK_ReturnStatus vmk_PortsetConnectPort(vmk_Portset *ps, const char *clientName, const uint8_t mac[6],
                                                vmk_PortOutputFn output, void *priv, vmk_PortID *port)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortsetConnectPort", &st)) return st;
    if (ps == nullptr || ps->magic != kPortsetMagic || clientName == nullptr || port == nullptr) return VMK_BAD_PARAM;
    // The mutable hold keeps frames and other port changes out while the port is half made. Module
    // code without it is reported by name and gets no port.
    if (held_mode(ps) != VMK_PORTSET_MUTABLE) {
        vmksim::report(vmksim::current_context_module(), "vmk_PortsetConnectPort without a mutable hold of %s",
                       ps->name);
        return VMK_NO_PERMISSION;
    }
    Port *p;
    const vmk_PortsetOps *ops;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        // The port is in the table before the class hears of it, so the connect operation can
        // already look it up by its id. Frames are refused meanwhile, as it is not connected.
        st = new_port_locked(ps, VMKSIM_PORT_MODULE, clientName, mac, &p);
        if (st != VMK_OK) return st;
        p->owner = vmksim::current_context_module();
        p->output = output;
        p->priv = priv;
        fill_frp_from_mac(p);
        ops = ps->ops;
    }
    *port = p->id;
    // Runs without g_mutex, which the operation needs for its own calls about the port. The
    // portset's mutable hold is what protects the port here.
    st = ops != nullptr && ops->portConnect != nullptr ? ops->portConnect(ps, p->id) : VMK_OK;
    std::lock_guard<std::mutex> g(g_mutex);
    if (st != VMK_OK) {
        *port = 0;
        // A port that the class refuses is removed again and the id handed out is reset to 0, so a
        // failed call leaves nothing behind.
        drop_port_locked(p);
        return st;
    }
    p->connected.store(true);
    // Enabling is put off until the caller releases the portset; give then runs it through
    // run_pending_enables. Until then vmk_PortOutput answers VMK_NOT_READY for this port.
    ps->pending_enable.push_back(p->id);
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PortsetDisconnectPort(vmk_Portset *ps, vmk_PortID port)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortsetDisconnectPort", &st)) return st;
    if (ps == nullptr || ps->magic != kPortsetMagic) return VMK_BAD_PARAM;
    if (held_mode(ps) != VMK_PORTSET_MUTABLE) {
        vmksim::report(vmksim::current_context_module(), "vmk_PortsetDisconnectPort without a mutable hold of %s",
                       ps->name);
        return VMK_NO_PERMISSION;
    }
    Port *p = vmksim::port_lookup(port);
    // A port of another portset counts as not found, because the hold that was checked above does
    // not cover it.
    if (p == nullptr || p->ps != ps) return VMK_NOT_FOUND;
    if (!p->connected.load()) return VMK_NOT_FOUND;
    disconnect_held(ps, p);
    // A module port ends with its disconnect and its id becomes invalid. A host port stays in the
    // table and can be connected again.
    if (p->kind == VMKSIM_PORT_MODULE) {
        std::lock_guard<std::mutex> g(g_mutex);
        // g_mutex is taken only now because disconnect_held locks it itself.
        drop_port_locked(p);
    }
    return VMK_OK;
}

// ---- Frames ---------------------------------------------------------------------------------------------

VMK_API VMK_ReturnStatus vmk_PortInput(vmk_PortID port, vmk_PktList list)
{
    // Hands frames from the port to the switch's dispatch. The caller holds the portset, which
    // keeps the port and its operations in place. On any error the list is untouched and still the
    // caller's; on VMK_OK what remains on it is the caller's as well.
    if (!vmksim_PktListOk(list, "vmk_PortInput")) return VMK_BAD_PARAM;
    Port *p = vmksim::port_lookup(port);
    if (p == nullptr) return VMK_NOT_FOUND;
    // Connected and not blocked is enough for input; 'enabled' is consulted by vmk_PortOutput
    // alone.
    if (!p->connected.load(std::memory_order_relaxed) || p->blocked.load(std::memory_order_relaxed))
        return VMK_NOT_READY;
    const vmk_PortsetOps *ops = p->ps->ops;   // set once at activation, before any port connects
    if (ops == nullptr || ops->dispatch == nullptr) return VMK_NOT_READY;
    // Counted before the dispatch, which may take packets off the list and so change its length.
    p->rx_frames.fetch_add(vmk_PktListGetCount(list), std::memory_order_relaxed);
    ops->dispatch(p->ps, list, port);
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PortOutput(vmk_PortID port, vmk_PktList list, vmk_Bool)
{
    // Sends frames out of the port. The list passes the card's VXLAN part, then the host's own
    // cutting, then the backend or the frame queue. An error status leaves the list to the caller;
    // VMK_OK means that it has been dealt with here. The portset must be held, as the backend
    // pointer is swapped under an exclusive hold.
    if (!vmksim_PktListOk(list, "vmk_PortOutput")) return VMK_BAD_PARAM;
    Port *p = vmksim::port_lookup(port);
    if (p == nullptr) return VMK_NOT_FOUND;
    if (!p->connected.load(std::memory_order_relaxed) || !p->enabled.load(std::memory_order_relaxed) ||
        p->blocked.load(std::memory_order_relaxed))
        return VMK_NOT_READY;
    if (vmk_PktListGetCount(list) == 0) return VMK_OK;
    if (p->kind == VMKSIM_PORT_MODULE) {
        // The length is taken before the module's function runs, since that may remove packets.
        // What it leaves on the list is released below, so it has to take off whatever it wants to
        // keep.
        uint32_t n = vmk_PktListGetCount(list);
        if (p->output != nullptr) p->output(port, p->priv, list);
        p->tx_frames.fetch_add(n, std::memory_order_relaxed);
        vmk_PktListReleaseAllPkts(list);
        return VMK_OK;
    }
    // Comes before the cutting below, so the pools count a large packet as the switch sent it and
    // not as the frames it becomes.
    if (p->kind == VMKSIM_PORT_UPLINK) vmksim::respool_count_tx(port, list);
    // An uplink whose card has the offload in force. With a backend that can segment tunnels,
    // suitable packets stay whole; else they are cut here. If every packet was dropped, nothing is
    // left to send and the call still succeeds.
    if (p->nic_vxlan_offload.load(std::memory_order_relaxed)) {
        uint32_t cut = 0, dropped = 0, whole = 0;
        vmksim::nic_vxlan_offload(list, p->backend != nullptr && p->backend->tunnel_segmentation(), &cut, &dropped,
                                  &whole);
        if (cut != 0) p->tx_nic_cut.fetch_add(cut, std::memory_order_relaxed);
        if (whole != 0) p->tx_nic_whole.fetch_add(whole, std::memory_order_relaxed);
        if (dropped != 0) p->tx_dropped.fetch_add(dropped, std::memory_order_relaxed);
        if (vmk_PktListGetCount(list) == 0) return VMK_OK;
    }
    // Nothing leaves a port whose backend takes only complete frames with
    // its checksum open or longer than its segments; a large packet inside
    // VXLAN (an uplink takes them whole) leaves any other port cut.
    if (p->backend != nullptr && p->backend->offloads() && !p->nic_vxlan_offload.load(std::memory_order_relaxed)) {
        uint32_t cut = 0, dropped = 0;
        vmksim::nic_vxlan_cut(list, &cut, &dropped);
        if (cut != 0) p->tx_sw_cut.fetch_add(cut, std::memory_order_relaxed);
        if (dropped != 0) p->tx_dropped.fetch_add(dropped, std::memory_order_relaxed);
        if (vmk_PktListGetCount(list) == 0) return VMK_OK;
    }
    // A port without a backend is included, so the frame queue gets finished frames too. An uplink
    // on such a backend passes both this step and the card's step above.
    if (p->backend == nullptr || !p->backend->offloads()) {
        uint32_t cut = 0, dropped = 0;
        vmksim_NicSoftOffload(list, &cut, &dropped);
        if (cut != 0) p->tx_sw_cut.fetch_add(cut, std::memory_order_relaxed);
        if (dropped != 0) p->tx_dropped.fetch_add(dropped, std::memory_order_relaxed);
        if (vmk_PktListGetCount(list) == 0) return VMK_OK;
    }
    if (p->backend != nullptr)
        p->backend->transmit(p, list);
    else
        vmksim::port_queue_frames(p, list);
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PortIsOutputActive(vmk_PortID port, vmk_Bool *active)
{
    if (active == nullptr) return VMK_BAD_PARAM;
    // Asks for the same three flags as vmk_PortOutput. They are read one by one without a lock, so
    // the answer can be out of date as soon as it is returned.
    Port *p = vmksim::port_lookup(port);
    if (p == nullptr) return VMK_NOT_FOUND;
    *active = p->connected.load(std::memory_order_relaxed) && p->enabled.load(std::memory_order_relaxed) &&
                      !p->blocked.load(std::memory_order_relaxed)
                  ? VMK_TRUE
                  : VMK_FALSE;
    return VMK_OK;
}

// ---- Port facts ------------------------------------------------------------------------------------------

namespace {

// Cuts a text that does not fit and still reports VMK_OK. With len 5, "uplink1" becomes "upli" and
// the terminating zero. A length of 0 is refused first, because len - 1 would wrap to a huge
// number.
VMK_ReturnStatus copy_text(const std::string &s, char *buf, uint32_t len)
{
    if (buf == nullptr || len == 0) return VMK_BAD_PARAM;
    size_t n = std::min<size_t>(s.size(), len - 1);
    memcpy(buf, s.data(), n);
    buf[n] = '\0';
    return VMK_OK;
}

bool is_uplink(const Port *p) { return p->kind == VMKSIM_PORT_UPLINK; }

}  // namespace

VMK_API VMK_ReturnStatus vmk_PortGetClientName(vmk_PortID port, char *buf, uint32_t len)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortGetClientName", &st)) return st;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus { return copy_text(p->client, buf, len); });
}

VMK_API VMK_ReturnStatus vmk_PortIsUplink(vmk_PortID port, vmk_Bool *uplink)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortIsUplink", &st)) return st;
    if (uplink == nullptr) return VMK_BAD_PARAM;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        *uplink = is_uplink(p) ? VMK_TRUE : VMK_FALSE;
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PortGetDVPortID(vmk_PortID port, char *buf, uint32_t len)
{
    // An empty id means that the port has none and gives VMK_NOT_FOUND, leaving the buffer as it
    // was.
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus { return p->dvport.empty() ? VMK_NOT_FOUND : copy_text(p->dvport, buf, len); });
}

VMK_API VMK_ReturnStatus vmk_PortGetVMUUID(vmk_PortID port, char *buf, uint32_t len)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortGetVMUUID", &st)) return st;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus { return p->vm_uuid.empty() ? VMK_NOT_FOUND : copy_text(p->vm_uuid, buf, len); });
}

VMK_API uint32_t vmk_PortVMUUIDMaxLen(void) { return kUUIDMax; }

VMK_API VMK_ReturnStatus vmk_PortUnblock(vmk_PortID port)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortUnblock", &st)) return st;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        // Host and module ports start blocked and are blocked again by disconnect_held, so frames
        // pass in either direction only after this call.
        p->blocked.store(false);
        record_locked(p, "vmk_PortUnblock");
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PortBlock(vmk_PortID port)
{
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        // The flag stops frame lists that reach the check after it. A list that another thread has
        // already brought past the check still goes through.
        p->blocked.store(true);
        record_locked(p, "vmk_PortBlock");
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PortNotifyChange(vmk_PortID port, uint32_t kind)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortNotifyChange", &st)) return st;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        // Kinds above 7 share the eight counters, so kind 9 is counted in entry 1; the log line
        // below keeps the number as it was given.
        p->change_notify[kind & 7]++;
        record_locked(p, "vmk_PortNotifyChange " + std::to_string(kind));
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PortGetFRP(vmk_PortID port, vmk_PortFRP *frp)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortGetFRP", &st)) return st;
    if (frp == nullptr) return VMK_BAD_PARAM;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        *frp = p->frp;
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PortUpdateEthFRP(vmk_PortID port, const vmk_EthFilter *filter)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortUpdateEthFRP", &st)) return st;
    // The number of multicast addresses is bounded here, before the filter is copied, so a stored
    // filter does not announce more entries than the limit.
    if (filter == nullptr || filter->numMulticastAddresses > VMK_ETH_FILTER_MAX_MULTICAST) return VMK_BAD_PARAM;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        p->frp.requestedFilter = *filter;
        // The host accepts each filter in full, so both halves of the port's filter are the same
        // afterwards.
        p->frp.acceptedFilter = *filter;
        // The port's MAC follows the filter only if the filter names a unicast address; otherwise
        // the old MAC stays, although the filter itself is replaced.
        if ((filter->flags & VMK_ETH_FILTER_UNICAST_ADDR) != 0) memcpy(p->mac, filter->unicastAddr, 6);
        record_locked(p, "vmk_PortUpdateEthFRP");
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PortGetLinkStatus(vmk_PortID port, vmk_LinkStatus *status)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortGetLinkStatus", &st)) return st;
    if (status == nullptr) return VMK_BAD_PARAM;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        *status = p->link;
        // Speed and duplex come from the port's link for both sorts of port. For a port that is
        // not an uplink the state comes from vnic_link_up, which vmk_PortLinkStatusSet controls.
        if (!is_uplink(p)) status->state = p->vnic_link_up != 0 ? VMK_LINK_STATE_UP : VMK_LINK_STATE_DOWN;
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PortSetLinkStatus(vmk_PortID port, const vmk_LinkStatus *status)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortSetLinkStatus", &st)) return st;
    if (status == nullptr) return VMK_BAD_PARAM;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        if (!is_uplink(p)) return VMK_NOT_SUPPORTED;
        p->link.speed = status->speed;
        p->link.duplex = status->duplex;
        // The requested state is written to the log and not stored. An uplink's stored state is
        // changed by vmksim_PortSetLink.
        record_locked(p, vmksim::format("vmk_PortSetLinkStatus %u %u %u", status->state, status->speed,
                                        status->duplex));
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PortLinkStatusSet(vmk_PortID port, vmk_Bool up)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortLinkStatusSet", &st)) return st;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        // vmk_PortGetLinkStatus reads this field for ports that are not uplinks. On an uplink the
        // call succeeds and is logged, but the reported link stays the same.
        p->vnic_link_up = up ? 1 : 0;
        record_locked(p, std::string("vmk_PortLinkStatusSet ") + (up ? "1" : "0"));
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PortGetMTU(vmk_PortID port, uint32_t *mtu)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortGetMTU", &st)) return st;
    if (mtu == nullptr) return VMK_BAD_PARAM;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        *mtu = p->mtu;
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PortSetMTU(vmk_PortID port, uint32_t mtu)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortSetMTU", &st)) return st;
    // Both ends are allowed: 68 and 9000 are accepted, 67 and 9001 are refused before the port is
    // even looked up.
    if (mtu < 68 || mtu > 9000) return VMK_BAD_PARAM;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        p->mtu = mtu;
        record_locked(p, "vmk_PortSetMTU " + std::to_string(mtu));
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PortGetHeadroomLen(vmk_PortID port, uint32_t *len)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortGetHeadroomLen", &st)) return st;
    if (len == nullptr) return VMK_BAD_PARAM;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        *len = p->headroom;
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PortSetHeadroomLen(vmk_PortID port, uint32_t len)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortSetHeadroomLen", &st)) return st;
    if (len > 256) return VMK_BAD_PARAM;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        p->headroom = len;
        record_locked(p, "vmk_PortSetHeadroomLen " + std::to_string(len));
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PortQueryDevCap(vmk_PortID port, uint64_t *caps)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortQueryDevCap", &st)) return st;
    if (caps == nullptr) return VMK_BAD_PARAM;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        *caps = p->devcaps;
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PortUpdateDevCap(vmk_PortID port, uint64_t caps, uint64_t *result)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortUpdateDevCap", &st)) return st;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        // Bits that the port does not support are dropped and the rest takes effect. Asking for
        // 0x3 where 0x1 is supported sets 0x1, returns it in *result and gives VMK_FAILURE, so a
        // failure here does not mean that nothing changed. The log keeps the 0x3 that was asked
        // for.
        p->devcaps = caps & p->devcaps_supported;
        card_offload_locked(p);
        if (result != nullptr) *result = p->devcaps;
        record_locked(p, vmksim::format("vmk_PortUpdateDevCap 0x%llx", static_cast<unsigned long long>(caps)));
        return p->devcaps == caps ? VMK_OK : VMK_FAILURE;
    });
}

VMK_API VMK_ReturnStatus vmk_PortGetHwCapSupported(vmk_PortID port, uint64_t *caps)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortGetHwCapSupported", &st)) return st;
    if (caps == nullptr) return VMK_BAD_PARAM;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        *caps = p->hwcaps;
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PortRequestUplinkFeature(vmk_PortID port, uint32_t features)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortRequestUplinkFeature", &st)) return st;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        record_locked(p, vmksim::format("vmk_PortRequestUplinkFeature 0x%x", features));
        // One unsupported bit refuses the whole request: 0x5 against a supported 0x4 leaves 0x1
        // over, and not even 0x4 is added. The request is logged before this check, so refused
        // ones appear in the log too.
        if (!is_uplink(p) || (features & ~p->features_supported) != 0) return VMK_NOT_SUPPORTED;
        // New features add to those in force; vmk_PortClearUplinkFeature is what removes them.
        p->features |= features;
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PortGetUplinkFeature(vmk_PortID port, uint32_t *features)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortGetUplinkFeature", &st)) return st;
    if (features == nullptr) return VMK_BAD_PARAM;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        if (!is_uplink(p)) return VMK_NOT_SUPPORTED;
        *features = p->features;
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PortClearUplinkFeature(vmk_PortID port, uint32_t features)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortClearUplinkFeature", &st)) return st;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        if (!is_uplink(p)) return VMK_NOT_SUPPORTED;
        p->features &= ~features;
        record_locked(p, vmksim::format("vmk_PortClearUplinkFeature 0x%x", features));
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PortUpdateDispatchStats(vmk_PortID port, uint32_t queue, uint64_t packets)
{
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        record_dispatch_locked(p, queue, packets);
        return VMK_OK;
    });
}

VMK_API VMK_ReturnStatus vmk_PortGetUplink(vmk_PortID port, void **uplink)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortGetUplink", &st)) return st;
    if (uplink == nullptr) return VMK_BAD_PARAM;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        if (!is_uplink(p)) return VMK_NOT_FOUND;
        *uplink = p;
        return VMK_OK;
    });
}

namespace {

// An uplink handle is its port record; checked against the table.
Port *uplink_port_locked(void *uplink)
{
    // Compares addresses and does not look into the handle, so one that belongs to a deleted port
    // gives null without reading freed memory. Empty slots hold null, hence the extra test for a
    // null handle.
    for (auto &slot : g_ports)
        if (slot.load(std::memory_order_relaxed) == uplink && uplink != nullptr)
            return static_cast<Port *>(uplink);
    return nullptr;
}

}  // namespace

VMK_API VMK_ReturnStatus vmk_UplinkCapIsEnabled(void *uplink, uint32_t cap, vmk_Bool *enabled)
{
    if (enabled == nullptr) return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(g_mutex);
    Port *p = uplink_port_locked(uplink);
    if (p == nullptr) return VMK_NOT_FOUND;
    *enabled = cap < 32 && (p->uplink_caps & (1u << cap)) != 0 ? VMK_TRUE : VMK_FALSE;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_UplinkGetMACAddr(void *uplink, uint8_t mac[6])
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_UplinkGetMACAddr", &st)) return st;
    if (mac == nullptr) return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(g_mutex);
    Port *p = uplink_port_locked(uplink);
    if (p == nullptr) return VMK_NOT_FOUND;
    memcpy(mac, p->mac, 6);
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_UplinkReset(void *uplink)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_UplinkReset", &st)) return st;
    std::lock_guard<std::mutex> g(g_mutex);
    Port *p = uplink_port_locked(uplink);
    if (p == nullptr) return VMK_NOT_FOUND;
    p->resets++;
    record_locked(p, "vmk_UplinkReset");
    return VMK_OK;
}

VMK_API void vmk_VLANBitmapSet(uint8_t *bitmap, uint16_t vlan)
{
    // One bit per VLAN, lowest bit first: VLAN 100 is byte 12 (100 / 8), bit 4, so the mask is
    // 0x10. Ids from 4096 up are ignored, as they would lie behind the 512 bytes of the map.
    if (bitmap != nullptr && vlan < 4096) bitmap[vlan >> 3] = static_cast<uint8_t>(bitmap[vlan >> 3] | (1u << (vlan & 7)));
}

VMK_API void vmk_VLANBitmapClr(uint8_t *bitmap, uint16_t vlan)
{
    if (bitmap != nullptr && vlan < 4096) bitmap[vlan >> 3] = static_cast<uint8_t>(bitmap[vlan >> 3] & ~(1u << (vlan & 7)));
}

VMK_API vmk_Bool vmk_VLANBitmapGet(const uint8_t *bitmap, uint16_t vlan)
{
    return bitmap != nullptr && vlan < 4096 && (bitmap[vlan >> 3] & (1u << (vlan & 7))) != 0 ? VMK_TRUE : VMK_FALSE;
}

VMK_API VMK_ReturnStatus vmk_PortUpdateVlan(vmk_PortID port, const uint8_t *bitmap)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_PortUpdateVlan", &st)) return st;
    if (bitmap == nullptr) return VMK_BAD_PARAM;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        // Copies the full size of the port's bitmap, so the caller must supply
        // VMK_VLAN_BITMAP_BYTES bytes however few VLANs are set.
        memcpy(p->vlan_bitmap, bitmap, sizeof p->vlan_bitmap);
        p->vlan_updates++;
        record_locked(p, "vmk_PortUpdateVlan");
        return VMK_OK;
    });
}

// ---- Harness: portsets ------------------------------------------------------------------------------------

VMK_ReturnStatus vmksim_PortsetCreate(const std::string &name, const std::string &className, uint32_t size)
{
    // The name must leave room for its terminating zero, so it is not cut when it is copied into
    // the fixed array below.
    if (name.empty() || name.size() >= VMK_MISC_NAME_MAX || size == 0 || size > kPortSlots) return VMK_BAD_PARAM;
    vmk_Portset *ps;
    vmk_PortsetActivateFn activate;
    vmk_ModuleID module;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        auto c = g_classes.find(className);
        if (c == g_classes.end()) return VMK_NOT_FOUND;
        if (g_portsets.count(name) != 0) return VMK_EXISTS;
        activate = c->second.activate;
        module = c->second.module;
        ps = new vmk_PortsetInternal();
        ps->magic = kPortsetMagic;
        snprintf(ps->name, sizeof ps->name, "%s", name.c_str());
        ps->class_name = className;
        ps->size = size;
        pthread_rwlockattr_t attr;
        pthread_rwlockattr_init(&attr);
        // Frames hold the portset shared all the time: a writer waiting must
        // stop new readers, or port changes would starve.
        pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        // Since waiting writers hold back new readers, a thread must not read-lock the same
        // portset twice; take sees to that.
        pthread_rwlock_init(&ps->lock, &attr);
        pthread_rwlockattr_destroy(&attr);
        // The portset enters the registry before it is activated, so the class's code can already
        // find it. Another thread can find it too, and then waits for the hold that the activation
        // has.
        g_portsets[name] = ps;
    }
    VMK_ReturnStatus st = take(ps, VMK_PORTSET_MUTABLE);
    if (st == VMK_OK) {
        // Names the class's module as the caller during activation, so module ports connected
        // there get it as their owner. The pop must follow on success and failure alike.
        vmk_ModulePushId(module);
        st = activate(ps);
        vmk_ModulePopId();
        if (st != VMK_OK) {
            // Nothing of a refused activation is linked up.
            std::lock_guard<std::mutex> g(g_mutex);
            // Must come before give, which would otherwise link up the ports that a refused
            // activation had connected.
            ps->pending_enable.clear();
        }
        give(ps);
    }
    // Comes after the release because the stored properties are handed over with the portset not
    // held.
    if (st == VMK_OK) vmksim::dvs_portset_ready(ps);
    if (st != VMK_OK) {
        vmksim::dvs_portset_gone(ps);
        vmksim::respool_portset_gone(ps);
        std::lock_guard<std::mutex> g(g_mutex);
        for (auto &slot : g_ports) {
            Port *p = slot.load(std::memory_order_relaxed);
            if (p != nullptr && p->ps == ps) drop_port_locked(p);
        }
        g_portsets.erase(name);
        pthread_rwlock_destroy(&ps->lock);
        delete ps;
    }
    return st;
}

VMK_ReturnStatus vmksim_PortsetDestroy(const std::string &name)
{
    vmk_Portset *ps;
    std::vector<Port *> ports;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        ps = find_portset_locked(name.c_str());
        if (ps == nullptr) return VMK_NOT_FOUND;
        // The ports are noted here so that their backends can be stopped without g_mutex. A
        // receive thread may need both g_mutex and the portset to finish, so stopping it with
        // either in hand could wait for ever.
        for (auto &slot : g_ports) {
            Port *p = slot.load(std::memory_order_relaxed);
            if (p != nullptr && p->ps == ps) ports.push_back(p);
        }
    }
    // Backends first: their receive threads take the portset.
    for (Port *p : ports)
        if (p->backend != nullptr) p->backend->stop();
    VMK_ReturnStatus st = take(ps, VMK_PORTSET_MUTABLE);
    if (st != VMK_OK) return st;
    // Host ports are disconnected by the host, which also keeps their properties. Module ports
    // belong to the module and are left to its deactivate operation; what remains of them is
    // dropped below.
    for (Port *p : ports)
        if (p->kind != VMKSIM_PORT_MODULE && p->kind != VMKSIM_PORT_MGMT && p->connected.load()) disconnect_held(ps, p);
    const vmk_PortsetOps *ops = ops_of(ps);
    if (ops != nullptr && ops->deactivate != nullptr) ops->deactivate(ps);
    vmksim::dvs_portset_gone(ps);
    vmksim::respool_portset_gone(ps);
    {
        std::lock_guard<std::mutex> g(g_mutex);
        ps->pending_enable.clear();
        // The table is read again in place of using 'ports', because deactivate may have
        // disconnected module ports, which deletes them and would leave stale pointers in that
        // list.
        for (auto &slot : g_ports) {
            Port *p = slot.load(std::memory_order_relaxed);
            if (p != nullptr && p->ps == ps) drop_port_locked(p);
        }
        g_portsets.erase(name);
        g_retired.push_back(ps);
    }
    ps->magic = 0;
    // Set while the portset is still held exclusively, so a thread waiting in take cannot get the
    // lock before the flag is visible. It then returns VMK_NOT_FOUND.
    ps->dead.store(true, std::memory_order_release);
    give(ps);
    // Never freed: a thread may have found the portset before it left the
    // registry and be waiting for its lock (a few hundred bytes a portset).
    return VMK_OK;
}

std::vector<std::string> vmksim_Portsets()
{
    std::lock_guard<std::mutex> g(g_mutex);
    std::vector<std::string> out;
    // The names come out in sorted order, as the map keeps them, and not in the order of creation.
    for (auto &ps : g_portsets) out.push_back(ps.first);
    return out;
}

void vmksim_PortsetRefuseMaxPorts(uint32_t max, uint32_t count)
{
    // Sets how many coming requests for exactly 'max' ports fail. A new count replaces what was
    // left of an earlier one, and 0 cancels it.
    std::lock_guard<std::mutex> g(g_mutex);
    if (count == 0)
        g_refuse_max.erase(max);
    else
        g_refuse_max[max] = count;
}

// ---- Harness: ports ------------------------------------------------------------------------------------------

VMK_ReturnStatus vmksim_PortCreate(const std::string &portset, const vmksim_PortSpec &desc, vmk_PortID *port)
{
    // new_port_locked would silently shorten a longer client name to 63 characters; here the
    // caller is told.
    if (port == nullptr || desc.clientName.size() > 63) return VMK_BAD_PARAM;
    if (desc.kind != VMKSIM_PORT_VNIC && desc.kind != VMKSIM_PORT_VMKNIC && desc.kind != VMKSIM_PORT_UPLINK)
        return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(g_mutex);
    vmk_Portset *ps = find_portset_locked(portset.c_str());
    if (ps == nullptr) return VMK_NOT_FOUND;
    Port *p;
    VMK_ReturnStatus st = new_port_locked(ps, desc.kind, desc.clientName, desc.mac, &p);
    if (st != VMK_OK) return st;
    // Has to come before fill_frp_from_mac, which derives the unicast filter from the final
    // address.
    if (desc.kind == VMKSIM_PORT_UPLINK && zero_mac(p->mac)) unique_uplink_mac(p);
    p->dvport = desc.dvPortID;
    p->vm_uuid = desc.kind == VMKSIM_PORT_VNIC ? desc.vmUUID : "";
    p->link = desc.link;
    p->devcaps_supported = desc.devCapsSupported;
    // The card's VXLAN flag needs no update here: a new port's devcaps is 0, so the offload stays
    // off until vmk_PortUpdateDevCap turns the bit on.
    p->hwcaps = desc.hwCapsSupported;
    p->features_supported = desc.uplinkFeatures;
    p->uplink_caps = desc.uplinkCaps;
    p->mtu = desc.mtu;
    // The port now exists but the class has not heard of it. vmksim_PortConnect and
    // vmksim_PortEnable have to follow before frames leave it.
    fill_frp_from_mac(p);
    *port = p->id;
    return VMK_OK;
}

VMK_ReturnStatus vmksim_PortConnect(vmk_PortID port)
{
    return with_port_held(port, [&](vmk_Portset *ps, Port *p) -> VMK_ReturnStatus {
        if (p->kind == VMKSIM_PORT_MODULE || p->kind == VMKSIM_PORT_MGMT) return VMK_BAD_PARAM;
        if (p->connected.load()) return VMK_EXISTS;
        const vmk_PortsetOps *ops = ops_of(ps);
        VMK_ReturnStatus st = ops != nullptr && ops->portConnect != nullptr ? ops->portConnect(ps, p->id) : VMK_OK;
        // A refused port stays in the table unconnected and the connect can be tried again, unlike
        // a module port, which is dropped.
        if (st != VMK_OK) return st;
        p->connected.store(true);
        // The stored properties come after the connect operation, which has to know the port
        // first, and before the filter is reported below.
        vmksim::dvs_port_restore(ps, p->id, p->kind == VMKSIM_PORT_UPLINK, dvport_of(p));
        if (p->kind != VMKSIM_PORT_UPLINK && ops != nullptr && ops->portUpdate != nullptr) {
            vmk_PortFRP frp;
            {
                std::lock_guard<std::mutex> g(g_mutex);
                // The filter is copied under the lock and the copy is passed on, since the
                // operation runs without g_mutex and the original could change under it.
                frp = p->frp;
            }
            ops->portUpdate(ps, p->id, VMK_PORT_UPDATE_ETH_FRP, &frp);
        }
        return VMK_OK;
    });
}

VMK_ReturnStatus vmksim_PortEnable(vmk_PortID port)
{
    return with_port_held(port, [&](vmk_Portset *ps, Port *p) -> VMK_ReturnStatus {
        if (!p->connected.load()) return VMK_NOT_READY;
        // Enabling a port twice succeeds without telling the class again, so portEnable and
        // portDisable come in pairs.
        if (p->enabled.load()) return VMK_OK;
        const vmk_PortsetOps *ops = ops_of(ps);
        VMK_ReturnStatus st = ops != nullptr && ops->portEnable != nullptr ? ops->portEnable(ps, p->id) : VMK_OK;
        if (st == VMK_OK) p->enabled.store(true);
        return st;
    });
}

VMK_ReturnStatus vmksim_PortDisable(vmk_PortID port)
{
    return with_port_held(port, [&](vmk_Portset *ps, Port *p) -> VMK_ReturnStatus {
        // The flag is cleared before the class is told. A port that was not enabled returns VMK_OK
        // without a call.
        if (!p->enabled.exchange(false)) return VMK_OK;
        const vmk_PortsetOps *ops = ops_of(ps);
        if (ops != nullptr && ops->portDisable != nullptr) ops->portDisable(ps, p->id);
        return VMK_OK;
    });
}

VMK_ReturnStatus vmksim_PortSetLink(vmk_PortID port, const vmk_LinkStatus &link)
{
    return with_port_held(port, [&](vmk_Portset *ps, Port *p) -> VMK_ReturnStatus {
        if (p->kind != VMKSIM_PORT_UPLINK) return VMK_NOT_SUPPORTED;
        {
            std::lock_guard<std::mutex> g(g_mutex);
            // The new link is stored first, as the operation below gets no data with the change;
            // vmk_PortGetLinkStatus already gives the new values by then. An unconnected uplink
            // keeps the link for later and the class is not told.
            p->link = link;
        }
        const vmk_PortsetOps *ops = ops_of(ps);
        if (p->connected.load() && ops != nullptr && ops->portUpdate != nullptr)
            ops->portUpdate(ps, p->id, VMK_PORT_UPDATE_LINK_CHANGE, nullptr);
        return VMK_OK;
    });
}

VMK_ReturnStatus vmksim_PortUpdate(vmk_PortID port, uint32_t kind, void *data)
{
    return with_port_held(port, [&](vmk_Portset *ps, Port *p) -> VMK_ReturnStatus {
        if (!p->connected.load()) return VMK_NOT_READY;
        const vmk_PortsetOps *ops = ops_of(ps);
        if (ops == nullptr || ops->portUpdate == nullptr) return VMK_NOT_SUPPORTED;
        return ops->portUpdate(ps, p->id, kind, data);
    });
}

VMK_ReturnStatus vmksim_PortSetPoolTag(vmk_PortID port, uint16_t tag)
{
    std::lock_guard<std::mutex> g(g_mutex);
    Port *p = vmksim::port_lookup(port);
    if (p == nullptr) return VMK_NOT_FOUND;
    // Works without holding the portset, because port_host_input reads the tag once per list.
    // Lists already past that point keep the old tag, and 0 stops the tagging.
    p->rx_pool_tag.store(tag, std::memory_order_relaxed);
    return VMK_OK;
}

VMK_ReturnStatus vmksim_PortSetMAC(vmk_PortID port, const uint8_t mac[6])
{
    if (mac == nullptr) return VMK_BAD_PARAM;
    return with_port_held(port, [&](vmk_Portset *ps, Port *p) -> VMK_ReturnStatus {
        vmk_PortFRP frp;
        {
            std::lock_guard<std::mutex> g(g_mutex);
            memcpy(p->mac, mac, 6);
            // The filter is rebuilt from the new address, so flags and multicast addresses that
            // were set before are lost. An uplink gets the new address too, but its class is not
            // told.
            fill_frp_from_mac(p);
            frp = p->frp;
        }
        const vmk_PortsetOps *ops = ops_of(ps);
        if (p->connected.load() && p->kind != VMKSIM_PORT_UPLINK && ops != nullptr && ops->portUpdate != nullptr)
            ops->portUpdate(ps, p->id, VMK_PORT_UPDATE_ETH_FRP, &frp);
        return VMK_OK;
    });
}

VMK_ReturnStatus vmksim_PortSetDVPortID(vmk_PortID port, const std::string &id)
{
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        // Changes the record and calls nothing on the class. disconnect_held and
        // vmksim_PortConnect read it through dvport_of when they keep or restore properties, so
        // the new id counts from then on.
        p->dvport = id;
        return VMK_OK;
    });
}

VMK_ReturnStatus vmksim_PortSetVMUUID(vmk_PortID port, const std::string &uuid)
{
    // One character less than kUUIDMax leaves room for the terminating zero in a buffer of the
    // size that vmk_PortVMUUIDMaxLen reports.
    if (uuid.size() >= kUUIDMax) return VMK_BAD_PARAM;
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        p->vm_uuid = uuid;
        return VMK_OK;
    });
}

VMK_ReturnStatus vmksim_PortSetCaps(vmk_PortID port, uint64_t devCapsSupported, uint64_t hwCapsSupported,
                                    uint32_t uplinkFeatures, uint32_t uplinkCaps)
{
    return with_port(port, [&](Port *p) -> VMK_ReturnStatus {
        p->devcaps_supported = devCapsSupported;
        p->hwcaps = hwCapsSupported;
        p->features_supported = uplinkFeatures;
        p->uplink_caps = uplinkCaps;
        // hwcaps is half of the answer that the frame path reads, so it is worked out anew.
        // p->devcaps keeps its value; the new mask is applied at the next vmk_PortUpdateDevCap.
        card_offload_locked(p);
        return VMK_OK;
    });
}

VMK_ReturnStatus vmksim_PortDisconnect(vmk_PortID port)
{
    return with_port_held(port, [&](vmk_Portset *ps, Port *p) -> VMK_ReturnStatus {
        if (p->kind == VMKSIM_PORT_MODULE || p->kind == VMKSIM_PORT_MGMT) return VMK_BAD_PARAM;
        if (!p->connected.load()) return VMK_NOT_READY;
        // The port keeps its slot, id, backend and log, and vmksim_PortConnect can bring it back.
        disconnect_held(ps, p);
        return VMK_OK;
    });
}

VMK_ReturnStatus vmksim_PortRemove(vmk_PortID port)
{
    Port *p;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        p = vmksim::port_lookup(port);
        if (p == nullptr) return VMK_NOT_FOUND;
        if (p->kind == VMKSIM_PORT_MODULE || p->kind == VMKSIM_PORT_MGMT) return VMK_BAD_PARAM;
    }
    // Its receive thread takes the portset: stop it before holding it.
    if (p->backend != nullptr) p->backend->stop();
    return with_port_held(port, [&](vmk_Portset *ps, Port *q) -> VMK_ReturnStatus {
        // Disconnecting needs g_mutex free and dropping needs it held, so the lock is taken
        // between the two. The exclusive hold around both keeps frames away from the port while it
        // is deleted.
        if (q->connected.load()) disconnect_held(ps, q);
        std::lock_guard<std::mutex> g(g_mutex);
        drop_port_locked(q);
        return VMK_OK;
    });
}

bool vmksim_PortGetInfo(vmk_PortID port, vmksim_PortInfo *info)
{
    if (info == nullptr) return false;
    std::lock_guard<std::mutex> g(g_mutex);
    Port *p = vmksim::port_lookup(port);
    if (p == nullptr) return false;
    info->id = p->id;
    info->portset = p->ps->name;
    info->kind = p->kind;
    info->clientName = p->client;
    info->dvPortID = p->dvport;
    info->vmUUID = p->vm_uuid;
    memcpy(info->mac, p->mac, 6);
    // The flags and counters are loaded one after another while frames go on, so they need not
    // match each other exactly. The other fields are consistent, being under g_mutex.
    info->connected = p->connected.load();
    info->enabled = p->enabled.load();
    info->blocked = p->blocked.load();
    info->link = p->link;
    info->mtu = p->mtu;
    info->headroom = p->headroom;
    info->devCaps = p->devcaps;
    info->uplinkFeatures = p->features;
    info->vnicLinkUp = p->vnic_link_up;
    memcpy(info->changeNotify, p->change_notify, sizeof info->changeNotify);
    info->vlanUpdates = p->vlan_updates;
    memcpy(info->vlanBitmap, p->vlan_bitmap, sizeof info->vlanBitmap);
    info->resets = p->resets;
    info->backend = p->backend != nullptr ? p->backend->describe() : "none";
    info->rxFrames = p->rx_frames.load();
    info->rxBytes = p->rx_bytes.load();
    info->rxDropped = p->rx_dropped.load();
    info->txFrames = p->tx_frames.load();
    info->txBytes = p->tx_bytes.load();
    info->txDropped = p->tx_dropped.load();
    info->txNicCut = p->tx_nic_cut.load();
    info->txNicWhole = p->tx_nic_whole.load();
    info->rxBadVnet = p->rx_bad_vnet.load();
    info->txSwCut = p->tx_sw_cut.load();
    return true;
}

std::vector<vmk_PortID> vmksim_Ports(const std::string &portset)
{
    std::lock_guard<std::mutex> g(g_mutex);
    std::vector<vmk_PortID> out;
    for (auto &slot : g_ports) {
        Port *p = slot.load(std::memory_order_relaxed);
        if (p != nullptr && (portset.empty() || portset == p->ps->name)) out.push_back(p->id);
    }
    // Ids follow the slots and the slot search wraps, so ascending order need not be the order in
    // which the ports were made.
    std::sort(out.begin(), out.end());
    return out;
}

vmk_PortID vmksim_PortFind(const std::string &portset, const std::string &clientName)
{
    std::lock_guard<std::mutex> g(g_mutex);
    // 0 doubles as "none yet" and as the result when nothing matches, since no port has that id.
    // If several ports have the same client name, the lowest id is returned.
    vmk_PortID best = 0;
    for (auto &slot : g_ports) {
        Port *p = slot.load(std::memory_order_relaxed);
        if (p != nullptr && p->client == clientName && (portset.empty() || portset == p->ps->name) &&
            (best == 0 || p->id < best))
            best = p->id;
    }
    return best;
}

std::vector<std::string> vmksim_PortCalls(vmk_PortID port)
{
    std::lock_guard<std::mutex> g(g_mutex);
    Port *p = vmksim::port_lookup(port);
    if (p == nullptr) return {};
    std::vector<std::string> out;
    out.reserve(p->calls.size());
    for (size_t i = 0; i < p->calls.size(); i++) {
        // Starts at the oldest entry. With 3 calls logged, calls_next is 0 and the order is 0, 1,
        // 2; with a full ring and calls_next 1 it is 1, 2, up to 255 and then 0.
        const vmksim::PortCall &c = p->calls[(p->calls_next + i) % p->calls.size()];
        out.push_back(c.dispatch ? vmksim::format("vmk_PortUpdateDispatchStats %u %llu", c.queue,
                                                  static_cast<unsigned long long>(c.packets))
                                 : c.text);
    }
    return out;
}

std::string vmksim::port_nic_ifname(const std::string &client)
{
    std::lock_guard<std::mutex> g(g_mutex);
    for (auto &slot : g_ports) {
        Port *p = slot.load(std::memory_order_relaxed);
        // The interface name is empty while the uplink has no backend, so a caller cannot tell
        // that case from an unknown uplink.
        if (p != nullptr && p->kind == VMKSIM_PORT_UPLINK && p->client == client) return p->nic_ifname;
    }
    return "";
}

VMK_ReturnStatus vmksim_PortAttach(vmk_PortID port, vmksim_BackendKind kind, const std::string &ifname,
                                   std::string *error)
{
    Port *p;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        p = vmksim::port_lookup(port);
        if (p == nullptr) return VMK_NOT_FOUND;
        if (p->kind == VMKSIM_PORT_MODULE || p->kind == VMKSIM_PORT_MGMT) return VMK_BAD_PARAM;
    }
    std::string err;
    VMK_ReturnStatus st = VMK_OK;
    vmksim::Backend *b = nullptr;
    // A packet socket's backend attached anew to the interface it carries
    // stops first: while both listened, every frame the interface brought
    // would be taken by both and switched twice. Should the new one fail,
    // the port is left without one.
    bool restart = false;
    if (p->backend != nullptr && (kind == VMKSIM_BACKEND_AFPACKET || kind == VMKSIM_BACKEND_AFPACKET_RING ||
                                  kind == VMKSIM_BACKEND_AFPACKET_SOCKET)) {
        std::lock_guard<std::mutex> g(g_mutex);
        restart = p->nic_ifname == ifname;
    }
    // On this path the old backend is stopped here and again before the swap below, so a backend's
    // stop must bear being called twice.
    if (restart) p->backend->stop();
    if (kind == VMKSIM_BACKEND_TAP)
        b = vmksim::backend_tap_open(p, ifname, err, st);
    else if (kind == VMKSIM_BACKEND_TAP_VNET)
        b = vmksim::backend_tap_vnet_open(p, ifname, err, st);
    else if (kind == VMKSIM_BACKEND_AFPACKET)
        b = vmksim::backend_afpacket_open(p, ifname, err, st);
    else if (kind == VMKSIM_BACKEND_AFPACKET_RING)
        b = vmksim::backend_afpacket_ring_open(p, ifname, err, st);
    else if (kind == VMKSIM_BACKEND_AFPACKET_SOCKET)
        b = vmksim::backend_afpacket_socket_open(p, ifname, err, st);
    else if (kind != VMKSIM_BACKEND_NONE)
        return VMK_BAD_PARAM;
    if (kind != VMKSIM_BACKEND_NONE && b == nullptr) {
        if (error != nullptr) *error = err;
        // The old backend has already been stopped and would carry nothing more, so it is taken
        // off the port by attaching "none". When there was no restart, the old backend goes on
        // working after a failed attach.
        if (restart) vmksim_PortAttach(port, VMKSIM_BACKEND_NONE, "", nullptr);
        return st != VMK_OK ? st : VMK_FAILURE;
    }
    vmksim::Backend *old = p->backend;
    // Stopped without the portset held, because its receive thread may be waiting for that portset
    // and has to get through before it can end.
    if (old != nullptr) old->stop();
    // The frame path reads the backend under a shared hold: swap it exclusively.
    VMK_ReturnStatus rc = with_port_held(port, [&](vmk_Portset *, Port *q) -> VMK_ReturnStatus {
        q->backend = b;
        return VMK_OK;
    });
    // Deleted after the exclusive hold: senders use the backend under a shared one, so none of
    // them is still inside the old backend and later ones see the new pointer.
    delete old;
    std::string uplink;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        // The port may have been removed since it was looked up; its fields are touched only if
        // the id still leads to the same record.
        if (vmksim::port_lookup(port) == p) {
            p->nic_ifname = b != nullptr ? ifname : "";
            if (b != nullptr && p->kind == VMKSIM_PORT_UPLINK) uplink = p->client;
        }
    }
    // The name was copied so that this call can be made after g_mutex is released.
    if (!uplink.empty()) vmksim::nicdev_offer(uplink);
    return rc;
}

VMK_ReturnStatus vmksim_PortInject(vmk_PortID port, const std::vector<std::vector<uint8_t>> &frames, uint16_t vlan)
{
    Port *p;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        p = vmksim::port_lookup(port);
        if (p == nullptr) return VMK_NOT_FOUND;
    }
    vmk_PktListInternal list;
    vmk_PktListInit(&list);
    uint64_t bytes = 0;
    for (const std::vector<uint8_t> &f : frames) {
        vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), static_cast<uint32_t>(f.size()), static_cast<uint32_t>(f.size()), 0);
        if (pkt == nullptr) {
            // The list is a local variable, so the packets made so far must be released before
            // returning, or they would be lost.
            vmk_PktListReleaseAllPkts(&list);
            return VMK_NO_MEMORY;
        }
        vmk_PktSrcPortIDSet(pkt, port);
        if (vlan != 0) vmk_PktVlanIDSet(pkt, vlan);
        vmk_PktListAppendPkt(&list, pkt);
        bytes += f.size();
    }
    // Takes the same way into the switch as a backend's frames, pool tag and counters included. It
    // empties the list, so nothing is left to release here.
    return vmksim::port_host_input(p, &list, bytes);
}

std::vector<vmksim_Frame> vmksim_PortCollect(vmk_PortID port, uint32_t max)
{
    std::lock_guard<std::mutex> g(g_mutex);
    Port *p = vmksim::port_lookup(port);
    if (p == nullptr) return {};
    // The locks are taken registry first, queue second. g_mutex keeps the port from being dropped
    // while frames are moved out, and port_queue_frames takes the queue's lock alone, so the two
    // do not block each other.
    std::lock_guard<std::mutex> q(p->queue.m);
    std::vector<vmksim_Frame> out;
    // Collected frames leave the queue, oldest first. Those beyond 'max' stay for the next call.
    while (!p->queue.frames.empty() && out.size() < max) {
        out.push_back(std::move(p->queue.frames.front()));
        p->queue.frames.pop_front();
    }
    return out;
}

namespace vmksim {

void port_backend_gone(Port *p, const std::string &desc)
{
    vmksim_HostLog("port %u (%s): the interface of its backend %s went away: port down\n", p->id, p->client.c_str(),
                   desc.c_str());
    if (p->kind == VMKSIM_PORT_UPLINK) {
        vmk_LinkStatus ls;
        {
            std::lock_guard<std::mutex> g(g_mutex);
            // Copied under a short lock that must be released before vmksim_PortSetLink, which
            // takes the portset and then g_mutex. Starting from the copy keeps speed and duplex
            // and changes just the state.
            ls = p->link;
        }
        ls.state = VMK_LINK_STATE_DOWN;
        vmksim_PortSetLink(p->id, ls);
    } else {
        vmksim_PortDisable(p->id);
    }
}

void port_backend_carrier(Port *p, const std::string &desc, bool up)
{
    if (p->kind != VMKSIM_PORT_UPLINK) return;
    vmk_LinkStatus ls;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        ls = p->link;
    }
    const uint32_t state = up ? VMK_LINK_STATE_UP : VMK_LINK_STATE_DOWN;
    // Without a change of state nothing is logged and the class gets no link update, so repeated
    // reports of the same carrier have no effect.
    if (ls.state == state) return;
    vmksim_HostLog("port %u (%s): the interface of its backend %s %s: link %s\n", p->id, p->client.c_str(),
                   desc.c_str(), up ? "has its carrier again" : "lost its carrier", up ? "up" : "down");
    ls.state = state;
    vmksim_PortSetLink(p->id, ls);
}

}  // namespace vmksim
