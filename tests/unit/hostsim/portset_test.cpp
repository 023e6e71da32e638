// Portsets and ports of the stand-in, driven through a recording class: the
// life cycle reaches the class's operations with the portset held in the
// right mode, blocked or disabled ports take no frames, frames out of a port
// without a backend are collected, module ports link up once their connecting
// caller lets go, and a thread that takes a portset twice is refused.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vmkapi_port.h"
#include "vmkapi_dvs.h"
#include "vmksim.h"
#include "vmksim_dvs.h"
#include "vmksim_port.h"

namespace {

// Drives portsets through a class whose operations write their name, and the hold they ran under,
// to the Recorder that g_rec points to. The fixture starts each test with a fresh recorder and
// registers the class; a test then creates "ps0", acts on it through the host's or the module's
// calls, and compares the record, the port figures and the returned statuses. Switches such as
// keep, connect_status and connect_module_port must be set before the call that triggers the
// operation reading them. At the end portsets go first, then kept packets, then the class.
struct Recorder {
    std::vector<std::string> ops;
    std::vector<uint32_t> modes;   // the hold at each operation
    vmk_PortID last_src = 0;
    uint32_t frames = 0;
    bool keep = false;             // dispatch takes the frames off the list
    vmk_PktListInternal kept;
    VMK_ReturnStatus connect_status = VMK_OK;
    vmk_PortID module_port = 0;
    bool connect_module_port = false;
};
// The operations read this without a null check, so it must point to a live recorder for as long
// as a portset of the class exists.
Recorder *g_rec = nullptr;

// Both vectors grow together, so modes[i] is the hold under which ops[i] ran.
void note(vmk_Portset *ps, const std::string &what)
{
    g_rec->ops.push_back(what);
    g_rec->modes.push_back(vmk_PortsetHeldMode(ps));
}

VMK_ReturnStatus deactivate(vmk_Portset *ps)
{
    note(ps, "deactivate");
    return VMK_OK;
}
VMK_ReturnStatus dispatch(vmk_Portset *ps, vmk_PktList list, vmk_PortID src)
{
    note(ps, "dispatch");
    g_rec->last_src = src;
    // Counted before the append below, which moves the packets to kept and would leave nothing to
    // count. The figure adds up over dispatches.
    g_rec->frames += vmk_PktListGetCount(list);
    if (g_rec->keep) vmk_PktListAppend(&g_rec->kept, list);
    return VMK_OK;
}
// Returns whatever status the test has chosen; anything but VMK_OK refuses the port, after the
// call has already been recorded.
VMK_ReturnStatus connect(vmk_Portset *ps, vmk_PortID)
{
    note(ps, "connect");
    return g_rec->connect_status;
}
void disconnect(vmk_Portset *ps, vmk_PortID) { note(ps, "disconnect"); }
// Without this unblock an enabled port would stay blocked and its frames would be refused.
VMK_ReturnStatus enable(vmk_Portset *ps, vmk_PortID port)
{
    note(ps, "enable");
    return vmk_PortUnblock(port);
}
void disable(vmk_Portset *ps, vmk_PortID) { note(ps, "disable"); }
VMK_ReturnStatus update(vmk_Portset *ps, vmk_PortID, uint32_t kind, void *data)
{
    // The text tells the kinds of update apart and shows whether data came along: kind 2 with a
    // pointer reads "update 2 data", kind 1 without one "update 1".
    note(ps, "update " + std::to_string(kind) + (data != nullptr ? " data" : ""));
    return VMK_OK;
}

// The entries go by position. connect and enable share one signature, as do disconnect and
// disable, so swapping either pair would still compile and only show up in the recorded order.
const vmk_PortsetOps kOps = {0, deactivate, dispatch, connect, disconnect, enable, disable, update,
                             nullptr, nullptr, nullptr, nullptr};

// Runs inside vmksim_PortsetCreate with the portset held for changes, which is what lets it
// connect a port on the spot. The operations go in first, since that connect already calls one of
// them.
VMK_ReturnStatus activate(vmk_Portset *ps)
{
    note(ps, "activate");
    vmk_PortsetInstallOps(ps, &kOps);
    if (g_rec->connect_module_port) {
        const uint8_t mac[6] = {0, 0x50, 0x56, 0, 0, 9};
        EXPECT_EQ(vmk_PortsetConnectPort(ps, "_$none$l20", mac, nullptr, nullptr, &g_rec->module_port), VMK_OK);
        // Its link up waits until the activation has let go of the portset.
        EXPECT_EQ(g_rec->ops.back(), "connect");
    }
    return VMK_OK;
}

// Every byte equals the tag, so a collected frame can be recognised by content: frame(3) is 60
// bytes of 3.
std::vector<uint8_t> frame(uint8_t tag, size_t len = 60)
{
    std::vector<uint8_t> f(len, tag);
    return f;
}

class Portset : public ::testing::Test {
protected:
    void SetUp() override
    {
        rec = Recorder{};
        // Has to follow the assignment above, which replaces the whole recorder, list head
        // included.
        vmk_PktListInit(&rec.kept);
        g_rec = &rec;
        ASSERT_EQ(vmk_PortsetClassRegister("test_class", vmk_ModuleCurrentID, activate), VMK_OK);
    }
    void TearDown() override
    {
        // Destroying a portset still calls deactivate and perhaps disconnect, which write through
        // g_rec; that is why the pointer is cleared last.
        for (const std::string &ps : vmksim_Portsets()) vmksim_PortsetDestroy(ps);
        vmk_PktListReleaseAllPkts(&rec.kept);
        EXPECT_EQ(vmk_PortsetClassUnregister("test_class"), VMK_OK);
        // A packet leaked anywhere in a test fails here, which is why the kept ones are released
        // first.
        EXPECT_EQ(vmksim_PktLiveCount(), 0u);
        g_rec = nullptr;
    }
    // Makes a virtual NIC port on "ps0", which must exist by then. With up false the port is only
    // created, for tests that look at the steps before connect and enable.
    vmk_PortID vnic(const char *name, bool up = true)
    {
        vmksim_PortSpec desc;
        desc.kind = VMKSIM_PORT_VNIC;
        desc.clientName = name;
        desc.mac[5] = 7;
        vmk_PortID id = 0;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns one.
        EXPECT_EQ(vmksim_PortCreate("ps0", desc, &id), VMK_OK);
        if (up) {
            EXPECT_EQ(vmksim_PortConnect(id), VMK_OK);
            EXPECT_EQ(vmksim_PortEnable(id), VMK_OK);
        }
        return id;
    }
    Recorder rec;
};

TEST_F(Portset, LifeCycleRunsTheClassOperationsUnderTheRightHold)
{
    ASSERT_EQ(vmksim_PortsetCreate("ps0", "test_class"), VMK_OK);
    EXPECT_EQ(vmksim_PortsetCreate("ps0", "test_class"), VMK_EXISTS);
    EXPECT_EQ(vmksim_PortsetCreate("ps1", "no_class"), VMK_NOT_FOUND);
    vmk_PortID p = vnic("web01.eth0");
    vmksim_PortSpec up;
    up.kind = VMKSIM_PORT_UPLINK;
    up.clientName = "vmnic0";
    vmk_PortID u = 0;
    ASSERT_EQ(vmksim_PortCreate("ps0", up, &u), VMK_OK);
    ASSERT_EQ(vmksim_PortConnect(u), VMK_OK);
    // The uplink is connected but never enabled, and its link change still reaches the class.
    ASSERT_EQ(vmksim_PortSetLink(u, {VMK_LINK_STATE_DOWN, 1000, VMK_LINK_DUPLEX_HALF}), VMK_OK);
    ASSERT_EQ(vmksim_PortInject(p, {frame(1), frame(2)}), VMK_OK);
    // Removing the enabled port gives "disable" then "disconnect". Destroying the portset then
    // disconnects the uplink, which has no "disable" of its own as it was never enabled, and ends
    // with "deactivate".
    ASSERT_EQ(vmksim_PortRemove(p), VMK_OK);
    ASSERT_EQ(vmksim_PortsetDestroy("ps0"), VMK_OK);

    // The virtual NIC's connect brings its MAC as a frame-routing update; the
    // uplink's link change comes as an update without data.
    const std::vector<std::string> ops = {"activate", "connect", "update 2 data", "enable", "connect", "update 1",
                                          "dispatch", "disable", "disconnect", "disconnect", "deactivate"};
    EXPECT_EQ(rec.ops, ops);
    for (size_t i = 0; i < rec.ops.size(); i++) {
        SCOPED_TRACE(rec.ops[i]);
        // Only dispatch runs under the shared hold; every other recorded operation has the portset
        // to itself.
        EXPECT_EQ(rec.modes[i], rec.ops[i] == "dispatch" ? VMK_PORTSET_IMMUTABLE : VMK_PORTSET_MUTABLE);
    }
    EXPECT_EQ(rec.frames, 2u);
    EXPECT_EQ(rec.last_src, p);
}

TEST_F(Portset, FramesFlowOnlyThroughConnectedEnabledUnblockedPorts)
{
    ASSERT_EQ(vmksim_PortsetCreate("ps0", "test_class"), VMK_OK);
    vmk_PortID a = vnic("a", false);
    // Not connected yet: input refused and counted, output refused with the
    // packets left to the caller.
    EXPECT_EQ(vmksim_PortInject(a, {frame(1)}), VMK_NOT_READY);
    vmk_PktListInternal list;
    vmk_PktListInit(&list);
    // The temporary frame ends with this statement, yet the bytes collected further down must
    // still equal it.
    vmk_PktListAppendPkt(&list, vmksim_PktCreate(frame(3).data(), 60, 60, 0));
    EXPECT_EQ(vmk_PortOutput(a, &list, VMK_FALSE), VMK_NOT_READY);
    EXPECT_EQ(vmk_PktListGetCount(&list), 1u);
    // An unknown port leaves the list alone too: the same packet is sent successfully below.
    EXPECT_EQ(vmk_PortOutput(0x7fffffff, &list, VMK_FALSE), VMK_NOT_FOUND);
    vmk_Bool active = VMK_TRUE;
    ASSERT_EQ(vmk_PortIsOutputActive(a, &active), VMK_OK);
    EXPECT_FALSE(active);

    ASSERT_EQ(vmksim_PortConnect(a), VMK_OK);
    EXPECT_EQ(vmksim_PortInject(a, {frame(1)}), VMK_NOT_READY);   // still blocked
    ASSERT_EQ(vmksim_PortEnable(a), VMK_OK);                      // the class unblocks it
    rec.keep = true;
    EXPECT_EQ(vmksim_PortInject(a, {frame(1)}, 100), VMK_OK);
    ASSERT_EQ(vmk_PktListGetCount(&rec.kept), 1u);
    vmk_PktHandle *in = vmk_PktListGetFirstPkt(&rec.kept);
    EXPECT_EQ(vmk_PktSrcPortIDGet(in), a);
    EXPECT_EQ(vmk_PktVlanIDGet(in), 100);

    ASSERT_EQ(vmk_PortIsOutputActive(a, &active), VMK_OK);
    EXPECT_TRUE(active);
    // A source that differs from the port's own ID shows that the collected frame reports the
    // packet's source and not the port it left by.
    vmk_PktSrcPortIDSet(vmk_PktListGetFirstPkt(&list), 42);
    EXPECT_EQ(vmk_PortOutput(a, &list, VMK_FALSE), VMK_OK);
    EXPECT_EQ(vmk_PktListGetCount(&list), 0u);
    std::vector<vmksim_Frame> out = vmksim_PortCollect(a);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, frame(3));
    EXPECT_EQ(out[0].srcPort, 42u);

    vmk_PortBlock(a);
    EXPECT_EQ(vmksim_PortInject(a, {frame(1)}), VMK_NOT_READY);
    vmksim_PortInfo info;
    ASSERT_TRUE(vmksim_PortGetInfo(a, &info));
    EXPECT_EQ(info.rxFrames, 1u);
    // One frame each was refused before the connect, while the port was still blocked, and after
    // vmk_PortBlock. The one accepted frame makes rxFrames 1, and the refused outputs add nothing
    // to txFrames.
    EXPECT_EQ(info.rxDropped, 3u);
    EXPECT_EQ(info.txFrames, 1u);
    EXPECT_EQ(info.txBytes, 60u);
}

TEST_F(Portset, ARefusedConnectLeavesThePortUnconnected)
{
    ASSERT_EQ(vmksim_PortsetCreate("ps0", "test_class"), VMK_OK);
    vmk_PortID a = vnic("a", false);
    rec.connect_status = VMK_FAILURE;
    // The class's status comes back to the caller unchanged.
    EXPECT_EQ(vmksim_PortConnect(a), VMK_FAILURE);
    vmksim_PortInfo info;
    ASSERT_TRUE(vmksim_PortGetInfo(a, &info));
    EXPECT_FALSE(info.connected);
    EXPECT_EQ(vmksim_PortEnable(a), VMK_NOT_READY);
}

TEST_F(Portset, ModulePortsLinkUpWhenTheConnectingCallerLetsGo)
{
    // Set before the create, because the activation that reads it runs within that call.
    rec.connect_module_port = true;
    ASSERT_EQ(vmksim_PortsetCreate("ps0", "test_class"), VMK_OK);
    ASSERT_NE(rec.module_port, 0u);
    // "enable" comes after both others: the port was connected during the activation but linked up
    // only when the portset was let go.
    EXPECT_EQ(rec.ops, (std::vector<std::string>{"activate", "connect", "enable"}));
    vmksim_PortInfo info;
    ASSERT_TRUE(vmksim_PortGetInfo(rec.module_port, &info));
    EXPECT_EQ(info.kind, VMKSIM_PORT_MODULE);
    EXPECT_TRUE(info.enabled);
    EXPECT_FALSE(info.blocked);
    // Connecting needs the portset held for changes.
    vmk_Portset *ps = nullptr;
    ASSERT_EQ(vmk_PortsetAcquireByName("ps0", VMK_PORTSET_IMMUTABLE, &ps), VMK_OK);
    vmk_PortID other = 0;
    EXPECT_EQ(vmk_PortsetConnectPort(ps, "x", nullptr, nullptr, nullptr, &other), VMK_NO_PERMISSION);
    ASSERT_EQ(vmk_PortsetRelease(ps), VMK_OK);
    ASSERT_EQ(vmk_PortsetAcquireByPortID(rec.module_port, VMK_PORTSET_MUTABLE, &ps), VMK_OK);
    EXPECT_EQ(vmk_PortsetDisconnectPort(ps, rec.module_port), VMK_OK);
    ASSERT_EQ(vmk_PortsetRelease(ps), VMK_OK);
    EXPECT_FALSE(vmksim_PortGetInfo(rec.module_port, &info));   // a module's port goes with its disconnect
}

TEST_F(Portset, AThreadHoldingAPortsetIsRefusedAnotherHoldAndWritersExcludeReaders)
{
    ASSERT_EQ(vmksim_PortsetCreate("ps0", "test_class"), VMK_OK);
    vmk_Portset *ps = nullptr, *again = nullptr;
    ASSERT_EQ(vmk_PortsetAcquireByName("ps0", VMK_PORTSET_IMMUTABLE, &ps), VMK_OK);
    // The same thread gets VMK_BUSY at once, whichever mode it asks for; waiting here would mean
    // waiting for itself.
    EXPECT_EQ(vmk_PortsetAcquireByName("ps0", VMK_PORTSET_MUTABLE, &again), VMK_BUSY);
    EXPECT_EQ(vmk_PortsetAcquireByName("ps0", VMK_PORTSET_IMMUTABLE, &again), VMK_BUSY);
    // Another reader goes in beside this one.
    std::thread reader([] {
        vmk_Portset *r = nullptr;
        EXPECT_EQ(vmk_PortsetAcquireByName("ps0", VMK_PORTSET_IMMUTABLE, &r), VMK_OK);
        EXPECT_EQ(vmk_PortsetRelease(r), VMK_OK);
    });
    reader.join();
    std::atomic<bool> written{false};
    std::thread writer([&] {
        vmk_Portset *w = nullptr;
        EXPECT_EQ(vmk_PortsetAcquireByName("ps0", VMK_PORTSET_MUTABLE, &w), VMK_OK);
        written = true;
        EXPECT_EQ(vmk_PortsetRelease(w), VMK_OK);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The pause gives the writer time to try. A writer that starts late also leaves the flag
    // false, so slowness cannot fail this check, only make it prove less.
    EXPECT_FALSE(written.load());
    // Must come before the join: the writer waits for this hold, so joining first would never
    // return.
    EXPECT_EQ(vmk_PortsetRelease(ps), VMK_OK);
    writer.join();
    EXPECT_TRUE(written.load());
    // The hold is already gone, so a second release is refused.
    EXPECT_EQ(vmk_PortsetRelease(ps), VMK_BAD_PARAM);
    EXPECT_EQ(vmk_PortsetAcquireByName("nope", VMK_PORTSET_MUTABLE, &ps), VMK_NOT_FOUND);
    EXPECT_EQ(vmk_PortsetAcquireByName("ps0", 3, &ps), VMK_BAD_PARAM);
}

TEST_F(Portset, TheHostGrantsWhatTheDeviceHasAndRecordsWhatWasAsked)
{
    ASSERT_EQ(vmksim_PortsetCreate("ps0", "test_class", 8), VMK_OK);
    vmksim_PortSpec desc;
    desc.kind = VMKSIM_PORT_UPLINK;
    desc.clientName = "vmnic3";
    desc.devCapsSupported = 0x3;
    desc.uplinkFeatures = 0x4;
    desc.uplinkCaps = 1u << 25;
    desc.mac[0] = 0xaa;
    vmk_PortID u = 0;
    ASSERT_EQ(vmksim_PortCreate("ps0", desc, &u), VMK_OK);
    uint64_t granted = 0;
    // Asking for 0x7 from a device that has 0x3 grants the common bits, 0x3, and still reports
    // failure because bit 0x4 is missing.
    EXPECT_EQ(vmk_PortUpdateDevCap(u, 0x7, &granted), VMK_FAILURE);
    EXPECT_EQ(granted, 0x3u);
    EXPECT_EQ(vmk_PortRequestUplinkFeature(u, 0x4), VMK_OK);
    EXPECT_EQ(vmk_PortRequestUplinkFeature(u, 0x8), VMK_NOT_SUPPORTED);
    uint32_t features = 0;
    ASSERT_EQ(vmk_PortGetUplinkFeature(u, &features), VMK_OK);
    EXPECT_EQ(features, 0x4u);
    void *dev = nullptr;
    ASSERT_EQ(vmk_PortGetUplink(u, &dev), VMK_OK);
    vmk_Bool on = VMK_FALSE;
    // Capabilities are asked for by bit number, so 25 matches the 1u << 25 set above.
    ASSERT_EQ(vmk_UplinkCapIsEnabled(dev, 25, &on), VMK_OK);
    EXPECT_TRUE(on);
    uint8_t mac[6];
    ASSERT_EQ(vmk_UplinkGetMACAddr(dev, mac), VMK_OK);
    EXPECT_EQ(mac[0], 0xaa);
    vmk_LinkStatus ls{VMK_LINK_STATE_UP, 100, VMK_LINK_DUPLEX_HALF};
    ASSERT_EQ(vmk_PortSetLinkStatus(u, &ls), VMK_OK);
    // Refused for its value and absent from the recorded calls below, unlike the unsupported
    // feature 0x8, which is recorded although it was refused.
    EXPECT_EQ(vmk_PortSetMTU(u, 67), VMK_BAD_PARAM);
    ASSERT_EQ(vmk_PortSetMTU(u, 9000), VMK_OK);
    // Dispatch counts are kept as figures and written out in their place.
    ASSERT_EQ(vmk_PortUpdateDispatchStats(u, 2, 5000000000ull), VMK_OK);
    EXPECT_EQ(vmk_PortUpdateDispatchStats(u + 1000, 0, 1), VMK_NOT_FOUND);
    uint8_t bitmap[VMK_VLAN_BITMAP_BYTES] = {};
    vmk_VLANBitmapSet(bitmap, 4095);
    ASSERT_EQ(vmk_PortUpdateVlan(u, bitmap), VMK_OK);
    EXPECT_EQ(vmksim_PortCalls(u),
              (std::vector<std::string>{"vmk_PortUpdateDevCap 0x7", "vmk_PortRequestUplinkFeature 0x4",
                                        "vmk_PortRequestUplinkFeature 0x8", "vmk_PortSetLinkStatus 1 100 1",
                                        "vmk_PortSetMTU 9000", "vmk_PortUpdateDispatchStats 2 5000000000",
                                        "vmk_PortUpdateVlan"}));
    vmksim_PortInfo info;
    ASSERT_TRUE(vmksim_PortGetInfo(u, &info));
    EXPECT_EQ(info.link.speed, 100u);
    EXPECT_TRUE(vmk_VLANBitmapGet(info.vlanBitmap, 4095));
    // A virtual NIC is no uplink.
    vmk_PortID v = vnic("v", false);
    EXPECT_EQ(vmk_PortSetLinkStatus(v, &ls), VMK_NOT_SUPPORTED);
    EXPECT_EQ(vmk_PortGetUplink(v, &dev), VMK_NOT_FOUND);
}

// An uplink has its address from the start, as a NIC has: one made without
// a MAC gets a unicast, locally administered one of its own, and one made
// with a MAC keeps it. Virtual NICs keep theirs (none stays none).
TEST_F(Portset, AnUplinkMadeWithoutAMacGetsAUniqueLocalOne)
{
    ASSERT_EQ(vmksim_PortsetCreate("ps0", "test_class", 16), VMK_OK);
    // Creates a port and returns the address it ended up with, read from the device for an uplink
    // and from the port's info otherwise. A first byte of 0 leaves the MAC all zero, which counts
    // as none given.
    auto made = [](vmksim_PortKind kind, const std::string &name, uint8_t first) {
        vmksim_PortSpec desc;
        desc.kind = kind;
        desc.clientName = name;
        desc.mac[0] = first;
        vmk_PortID id = 0;
        EXPECT_EQ(vmksim_PortCreate("ps0", desc, &id), VMK_OK);
        std::array<uint8_t, 6> mac{};
        void *dev = nullptr;
        if (kind == VMKSIM_PORT_UPLINK) {
            EXPECT_EQ(vmk_PortGetUplink(id, &dev), VMK_OK);
            EXPECT_EQ(vmk_UplinkGetMACAddr(dev, mac.data()), VMK_OK);
        } else {
            vmksim_PortInfo info;
            EXPECT_TRUE(vmksim_PortGetInfo(id, &info));
            memcpy(mac.data(), info.mac, 6);
        }
        return mac;
    };
    std::set<std::array<uint8_t, 6>> seen;
    for (int i = 0; i < 8; i++) {
        const std::array<uint8_t, 6> mac = made(VMKSIM_PORT_UPLINK, "vmnic" + std::to_string(i), 0);
        // The mask keeps the two lowest bits of the first byte: bit 0 clear means unicast, bit 1
        // set means locally administered. 0x56 would pass, as 0x56 & 0x03 is 0x02.
        EXPECT_EQ(mac[0] & 0x03, 0x02) << "locally administered, unicast";
        EXPECT_TRUE(seen.insert(mac).second) << "a MAC given twice";
    }
    EXPECT_EQ(made(VMKSIM_PORT_UPLINK, "vmnic8", 0xaa), (std::array<uint8_t, 6>{0xaa, 0, 0, 0, 0, 0}));
    EXPECT_EQ(made(VMKSIM_PORT_VNIC, "v0", 0), (std::array<uint8_t, 6>{}));
}

TEST_F(Portset, MaxPortsBoundThePortsetAndCanBeRefused)
{
    ASSERT_EQ(vmksim_PortsetCreate("ps0", "test_class", 4), VMK_OK);
    vmk_Portset *ps = nullptr;
    ASSERT_EQ(vmk_PortsetAcquireByName("ps0", VMK_PORTSET_MUTABLE, &ps), VMK_OK);
    EXPECT_EQ(vmk_PortsetSetMaxPorts(ps, 5), VMK_LIMIT_EXCEEDED);
    vmksim_PortsetRefuseMaxPorts(3);
    // 3 is within the portset's 4 ports, so this refusal comes from the setting above; 2 is then
    // granted.
    EXPECT_EQ(vmk_PortsetSetMaxPorts(ps, 3), VMK_LIMIT_EXCEEDED);
    EXPECT_EQ(vmk_PortsetSetMaxPorts(ps, 2), VMK_OK);
    ASSERT_EQ(vmk_PortsetRelease(ps), VMK_OK);
    vnic("a", false);
    vnic("b", false);
    vmksim_PortSpec desc;
    vmk_PortID id = 0;
    // The limit is now 2, and "a" and "b" have used it up.
    EXPECT_EQ(vmksim_PortCreate("ps0", desc, &id), VMK_NO_RESOURCES);
}

// The host's own traffic types carry pool tags: a port's tag goes on every
// frame it receives; an uplink counts the tagged frames it sends into their
// pool's six counters on it, and leaves untagged ones and other tags alone.
TEST_F(Portset, PoolTagsComeInWithTheirPortAndAreCountedOnTheUplink)
{
    ASSERT_EQ(vmksim_PortsetCreate("ps0", "test_class"), VMK_OK);
    vmk_PortID a = vnic("a");
    vmksim_PortSpec desc;
    desc.kind = VMKSIM_PORT_UPLINK;
    desc.clientName = "vmnic0";
    vmk_PortID up = 0;
    ASSERT_EQ(vmksim_PortCreate("ps0", desc, &up), VMK_OK);
    ASSERT_EQ(vmksim_PortConnect(up), VMK_OK);
    ASSERT_EQ(vmksim_PortEnable(up), VMK_OK);
    rec.keep = true;
    ASSERT_EQ(vmksim_PortSetPoolTag(a, 6), VMK_OK);
    ASSERT_EQ(vmksim_PortInject(a, {frame(1), frame(2)}), VMK_OK);
    // The tag is applied as frames come in, so clearing it affects the third frame only and the
    // two already kept stay at 6.
    ASSERT_EQ(vmksim_PortSetPoolTag(a, 0), VMK_OK);
    ASSERT_EQ(vmksim_PortInject(a, {frame(3)}), VMK_OK);
    ASSERT_EQ(vmk_PktListGetCount(&rec.kept), 3u);
    std::vector<uint16_t> tags;
    for (vmk_PktHandle *p = vmk_PktListGetFirstPkt(&rec.kept); p != nullptr; p = p->next)
        tags.push_back(vmk_PktResPoolTagGet(p));
    EXPECT_EQ(tags, (std::vector<uint16_t>{6, 6, 0}));
    EXPECT_EQ(vmksim_PortSetPoolTag(0x7fffffff, 1), VMK_NOT_FOUND);

    vmk_Portset *ps = nullptr;
    ASSERT_EQ(vmk_PortsetAcquireByName("ps0", VMK_PORTSET_MUTABLE, &ps), VMK_OK);
    vmk_PortsetResPool pool = nullptr;
    ASSERT_EQ(vmk_PortsetAddResPool(ps, "p1", &pool), VMK_OK);
    const vmk_PortsetResPoolTag tag = vmk_PortsetGetResPoolTag(pool);
    // The tag is put back at once, and frames carrying its value are still counted for the pool
    // below.
    ASSERT_EQ(vmk_PortsetPutResPoolTag(pool, tag), VMK_OK);
    vmk_PortsetRelease(ps);
    vmk_PktListInternal out;
    vmk_PktListInit(&out);
    // Frames of 60, 61 and 62 bytes, of which the first two get the pool's tag: 2 packets and 60 +
    // 61 = 121 bytes to be counted.
    for (uint32_t i = 0; i < 3; i++) {
        vmk_PktHandle *p = vmksim_PktCreate(frame(4, 60 + i).data(), 60 + i, 60 + i, 0);
        if (i < 2) vmk_PktResPoolTagSet(p, tag);
        vmk_PktListAppendPkt(&out, p);
    }
    vmk_PktListAppendPkt(&out, vmk_PktListPopFirstPkt(&rec.kept));   // tag 6, no pool of it
    ASSERT_EQ(vmk_PortOutput(up, &out, VMK_FALSE), VMK_OK);
    const auto stats = vmksim_ResPoolPortStats(up);
    // Four frames went out, but neither the untagged one nor the one with tag 6 creates an entry.
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].first, "p1");
    const vmk_PortsetResPoolStats &s = stats[0].second;
    EXPECT_EQ(s.pktsOut, 2u);
    EXPECT_EQ(s.bytesOut, 121u);
    EXPECT_EQ(s.pktsIn, 2u);
    EXPECT_EQ(s.bytesIn, 121u);
    EXPECT_EQ(s.pktsDropped, 0u);
    EXPECT_EQ(vmksim_ResPoolPortStats(a)[0].second.pktsOut, 0u) << "a virtual port counts nothing";
    vmksim_PortCollect(up);
}

}  // namespace
