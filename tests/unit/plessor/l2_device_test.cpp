// The layer-2 devices as user space sees them through the host's device
// sockets, and their ports as the switch sees them: opens, reads that
// alternate between notifications and frames and cut to the reader's buffer,
// writes into the switch, the MAC ioctls, the port life, the bounded
// notification and control queues, reads of two devices at once and the
// start's unwinding.
#include <sys/select.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "l2_switch.h"
#include "vmkapi_pkt.h"

namespace {

using namespace l2_test;
using Bytes = std::vector<uint8_t>;

const auto *const env = ::testing::AddGlobalTestEnvironment(new SwitchEnv);

class Device : public ::testing::Test {
protected:
    void SetUp() override
    {
        vmksim_FailClear();
        vmksim_PktFailClear();
        saved_max_ = notifyQueueMax;
        saved_cp_max_ = cpQueueMax;
        ASSERT_EQ(plessor_module_start(), 0);
        log_from_ = vmksim_LogText("plessor").size();
    }
    void TearDown() override
    {
        for (int fd : fds_) vmkdev_close(fd);
        plessor_module_stop();
        notifyQueueMax = saved_max_;
        cpQueueMax = saved_cp_max_;
        vmksim_FailClear();
        vmksim_PktFailClear();
        EXPECT_EQ(vmksim_ModuleUseCount("plessor"), 0);
    }
    int open(int i, uint32_t *status = nullptr)
    {
        int fd = vmkdev_open(device_path(i).c_str(), O_RDWR, status);
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }
    void close(int fd)
    {
        vmkdev_close(fd);
        std::erase(fds_, fd);
    }
    static void notify(const Bytes &b) { ASSERT_EQ(plessor_notify_write_packet(b.data(), (uint32_t)b.size()), 0u); }
    std::string log_since() const { return vmksim_LogText("plessor").substr(log_from_); }

    std::vector<int> fds_;
    int32_t saved_max_ = 0, saved_cp_max_ = 0;
    size_t log_from_ = 0;
};

// Three notifications and two frames: the reads take turns, notifications
// first after load, oldest first in each queue; then the rest of a frame
// beyond the reader's buffer is gone, and an empty device answers a failure.
TEST_F(Device, ReadsTakeTurnsAndCutToTheBuffer)
{
    int fd = open(0);
    ASSERT_GE(fd, 0);
    ASSERT_NE(add_device(), 0u);
    for (uint8_t t : {0x10, 0x20, 0x30}) notify(frame(t, 110 + t));
    for (uint8_t t : {0xA0, 0xB0}) ASSERT_EQ(vmkdev_write(fd, frame(t).data(), 64), 64);
    const Bytes expected[] = {frame(0x10, 0x7e), frame(0xA0), frame(0x20, 0x8e), frame(0xB0), frame(0x30, 0x9e)};
    for (size_t i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read_one(fd, 2048), expected[i]);
    }
    uint32_t status = 0;
    EXPECT_TRUE(read_one(fd, 2048, &status).empty());
    EXPECT_EQ(status, VMK_FAILURE);

    // The last read was a notification: a frame goes first now.
    notify(frame(0x40, 200));
    ASSERT_EQ(vmkdev_write(fd, frame(0xC0, 300).data(), 300), 300);
    const Bytes n = frame(0x40, 200), c = frame(0xC0, 300);
    EXPECT_EQ(read_one(fd, 50), Bytes(c.begin(), c.begin() + 50));
    EXPECT_EQ(read_one(fd, 7), Bytes(n.begin(), n.begin() + 7));
    EXPECT_TRUE(read_one(fd, 2048, &status).empty()) << "the rest of each frame was dropped";
    EXPECT_EQ(status, VMK_FAILURE);
}

// One opener per device; each open holds the module; another device opens
// beside it; a close lets the next open in.
TEST_F(Device, OneOpenerPerDevice)
{
    int a = open(0);
    ASSERT_GE(a, 0);
    EXPECT_EQ(vmksim_ModuleUseCount("plessor"), 1);
    EXPECT_EQ(open(0), -1);
    EXPECT_EQ(errno, EBUSY);
    int b = open(3);
    EXPECT_GE(b, 0);
    EXPECT_EQ(vmksim_ModuleUseCount("plessor"), 2);
    close(a);
    EXPECT_GE(open(0), 0);
    EXPECT_EQ(vmksim_ModuleUseCount("plessor"), 2);
}

// An open device without a port takes a write and sends nothing; so does a
// device whose port is gone.
TEST_F(Device, AWriteWithoutAPortSendsNothing)
{
    int fd = open(2);
    ASSERT_GE(fd, 0);
    uint32_t status = 1;
    EXPECT_EQ(vmkdev_write(fd, frame(1).data(), 64, &status), 0);
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(read_one(fd, 2048).empty());
}

// Written frames enter the switch at the device's port with the port as their
// source; the switch's frames reach only an open device.
TEST_F(Device, FramesCrossBetweenTwoDevices)
{
    vmk_PortID p0 = add_device(), p1 = add_device();
    ASSERT_NE(p0, 0u);
    ASSERT_NE(p1, 0u);
    echo(p0, p1);
    echo(p1, p0);
    int d0 = open(0);
    ASSERT_GE(d0, 0);
    // Device 1 is closed: its port refuses the frame, which is not kept.
    ASSERT_EQ(vmkdev_write(d0, frame(5).data(), 64), 64);
    int d1 = open(1);
    ASSERT_GE(d1, 0);
    EXPECT_TRUE(read_one(d1, 2048).empty());
    ASSERT_EQ(vmkdev_write(d0, frame(6).data(), 64), 64);
    EXPECT_EQ(read_one(d1, 2048), frame(6));
    ASSERT_EQ(vmkdev_write(d1, frame(7, 1500).data(), 1500), 1500);
    EXPECT_EQ(read_one(d0, 2048), frame(7, 1500));
    echo(p0, p0);
    echo(p1, p1);
}

// A frame the switch delivers wakes a reader waiting in select(); a
// notification is seen at the reader's next look.
TEST_F(Device, SelectSeesFramesAndNotifications)
{
    int fd = open(0);
    ASSERT_GE(fd, 0);
    ASSERT_NE(add_device(), 0u);
    auto readable = [&](int ms) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
        return select(fd + 1, &set, nullptr, nullptr, &tv) == 1;
    };
    EXPECT_FALSE(readable(200));
    ASSERT_EQ(vmkdev_write(fd, frame(1).data(), 64), 64);
    EXPECT_TRUE(readable(2000));
    EXPECT_EQ(read_one(fd, 2048), frame(1));
    notify(frame(2));
    EXPECT_TRUE(readable(2000));
    EXPECT_EQ(read_one(fd, 2048), frame(2));
    EXPECT_FALSE(readable(200));
}

// Notifications wait while device 0 is closed and are read at the next open;
// a close empties both queues.
TEST_F(Device, NotificationsWaitForTheNextOpenUnlessAClose)
{
    notify(frame(1));
    int fd = open(0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_one(fd, 2048), frame(1));
    notify(frame(2));
    close(fd);
    fd = open(0);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(read_one(fd, 2048).empty());
    notify(frame(3));
    EXPECT_EQ(read_one(fd, 2048), frame(3));
}

// The queue keeps notifyQueueMax frames: the next one is refused and counted,
// the host log says so once for a burst and again when frames fit again, and
// the frames kept are read in order.
TEST_F(Device, AFullNotificationQueueRefusesAndSaysSo)
{
    notifyQueueMax = 3;
    for (uint8_t t = 1; t <= 3; t++) notify(frame(t));
    for (int i = 0; i < 4; i++) EXPECT_EQ(plessor_notify_write_packet(frame(9).data(), 64), VMK_LIMIT_EXCEEDED);
    EXPECT_EQ(l2Slots[0].notifyDropped, 4u);
    std::string log = log_since();
    EXPECT_NE(log.find("notification queue of _$none$l20 is full (3 frames): 1 notification(s) dropped since the "
                       "last report, 1 since load"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("2 since load"), std::string::npos) << "one line for a burst within a second";
    int fd = open(0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_one(fd, 2048), frame(1));
    notify(frame(4));
    log = log_since();
    EXPECT_NE(log.find("takes frames again; 3 notification(s) dropped since the last report, 4 since load"),
              std::string::npos)
        << log;
    for (uint8_t t : {2, 3, 4}) EXPECT_EQ(read_one(fd, 2048), frame(t));
}

// Frames as the switch hands them to a port's output function.
void list_of(std::initializer_list<uint8_t> tags, vmk_PktListInternal &l)
{
    vmk_PktListInit(&l);
    for (uint8_t t : tags) vmk_PktListAppendPkt(&l, vmksim_PktCreate(frame(t).data(), 64, 64, 0));
}

// The control queue is bounded as the notification queue is: what a full
// queue cannot take is counted and said once a second, and the queue takes
// frames again once it is read. The delivered frames stay the host's.
TEST_F(Device, AFullControlQueueRefusesAndSaysSo)
{
    l2Slot *slot = &l2Slots[5];
    cpQueueMax = 3;
    int fd = open(5);
    ASSERT_GE(fd, 0);
    vmk_PktListInternal l;
    list_of({1, 2, 3, 4, 5}, l);
    EXPECT_EQ(l2Rx(1, slot, &l), VMK_LIMIT_EXCEEDED);
    EXPECT_EQ(l2Rx(1, slot, &l), VMK_LIMIT_EXCEEDED);
    EXPECT_EQ(vmk_PktListGetCount(&l), 5u);
    vmk_PktListReleaseAllPkts(&l);
    EXPECT_EQ(slot->cpDropped, 7u);
    std::string log = log_since();
    EXPECT_NE(log.find("l2Rx: control queue of _$none$l25 is full (3 frames): 1 frame(s) from the switch dropped "
                       "since the last report, 1 since load"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("2 since load"), std::string::npos) << "one line for a burst within a second";
    EXPECT_EQ(read_one(fd, 2048), frame(1));
    list_of({6}, l);
    EXPECT_EQ(l2Rx(1, slot, &l), VMK_OK);
    vmk_PktListReleaseAllPkts(&l);
    log = log_since();
    EXPECT_NE(log.find("control queue of _$none$l25 takes frames again; 6 frame(s) from the switch dropped since "
                       "the last report, 7 since load"),
              std::string::npos)
        << log;
    for (uint8_t t : {2, 3, 6}) EXPECT_EQ(read_one(fd, 2048), frame(t));
}

// Reads of two devices at once each flip the one turn flag under their own
// device's lock (a race for ThreadSanitizer while the flag was a plain int).
TEST_F(Device, ReadsOfTwoDevicesAtOnce)
{
    int fd = open(1);
    ASSERT_GE(fd, 0);
    constexpr int kRounds = 2000;
    std::thread notifications([] {
        for (int i = 0; i < kRounds; i++) {
            Bytes f = frame(uint8_t(i));
            plessor_notify_write_packet(f.data(), (uint32_t)f.size());
            bool from_notify = false;
            if (vmk_PktHandle *p = l2_take_frame(&l2Slots[0], &from_notify)) vmk_PktRelease(p);
        }
    });
    std::thread control([] {
        for (int i = 0; i < kRounds; i++) {
            vmk_PktListInternal l;
            list_of({uint8_t(i)}, l);
            l2Rx(1, &l2Slots[1], &l);
            vmk_PktListReleaseAllPkts(&l);
            bool from_notify = true;
            if (vmk_PktHandle *p = l2_take_frame(&l2Slots[1], &from_notify)) vmk_PktRelease(p);
        }
    });
    notifications.join();
    control.join();
    EXPECT_EQ(vmk_PktListGetCount(l2Slots[0].notifyList), 0u);
    EXPECT_EQ(vmk_PktListGetCount(l2Slots[1].cpList), 0u);
}

// Up to nine devices become ports of the switch, each named after its
// device; a tenth finds none. A removal by the switch keeps the device open
// and its slot is taken again; an unknown port changes nothing.
TEST_F(Device, NineDevicePortsAndTheirRemoval)
{
    std::vector<vmk_PortID> ports;
    for (int i = 0; i < 9; i++) {
        SCOPED_TRACE(i);
        std::string name;
        vmk_PortID p = add_device(&name);
        ASSERT_NE(p, 0u);
        EXPECT_EQ(name, "_$none$l2" + std::to_string(i));
        char client[64];
        ASSERT_EQ(vmk_PortGetClientName(p, client, sizeof client), VMK_OK);
        EXPECT_STREQ(client, name.c_str());
        ports.push_back(p);
    }
    EXPECT_EQ(add_device(), 0u);
    int fd = open(4);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(plessor_remove_device(kPortset, 0x7ffffff0, 0), 0u);
    EXPECT_EQ(plessor_remove_device(kPortset, 0, 0), 0u);
    for (int i = 0; i < 9; i++) EXPECT_EQ(l2Slots[i].portID.load(), ports[i]) << i;

    EXPECT_EQ(plessor_remove_device(kPortset, ports[4], 0), 0u);
    vmk_Bool active = VMK_TRUE;
    EXPECT_EQ(vmk_PortIsOutputActive(ports[4], &active), VMK_NOT_FOUND) << "the port is gone";
    std::string name;
    vmk_PortID again = add_device(&name);
    ASSERT_NE(again, 0u);
    EXPECT_EQ(name, "_$none$l24");
    ASSERT_EQ(vmkdev_write(fd, frame(8).data(), 64), 64);
    EXPECT_EQ(read_one(fd, 2048), frame(8)) << "the device stayed open through its port's removal";

    // The switch's own removal while it holds the portset.
    vmk_Portset *ps = nullptr;
    ASSERT_EQ(vmk_PortsetAcquireByName(kPortset, VMK_PORTSET_MUTABLE, &ps), VMK_OK);
    EXPECT_EQ(plessor_remove_device(kPortset, ports[0], 1), 0u);
    vmk_PortsetRelease(ps);
    EXPECT_EQ(vmk_PortIsOutputActive(ports[0], &active), VMK_NOT_FOUND);
    EXPECT_EQ(l2Slots[0].connected.load(), 0);
}

// ioctl 1 stores the MAC only; ioctl 5 also makes it the port's address;
// other commands do nothing; a refused address update disconnects the port.
TEST_F(Device, MacIoctls)
{
    vmk_PortID port = add_device();
    ASSERT_NE(port, 0u);
    int fd = open(0);
    ASSERT_GE(fd, 0);
    const uint8_t before[6] = {0, 0, 0, 0, 0, 0};
    auto port_mac = [&] {
        vmk_PortFRP frp;
        EXPECT_EQ(vmk_PortGetFRP(port, &frp), VMK_OK);
        return Bytes(frp.requestedFilter.unicastAddr, frp.requestedFilter.unicastAddr + 6);
    };
    auto ioctl = [&](uint32_t cmd, Bytes mac) {
        vmkdev_range r{mac.data(), 6, VMKDEV_IN};
        int32_t result = -1;
        uint32_t status = 0xFFFFFFFF;
        EXPECT_EQ(vmkdev_ioctl(fd, cmd, vmkdev_user_address(0), &r, 1, &result, &status), 0);
        EXPECT_EQ(result, 0);
        return status;
    };
    const Bytes a = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, b = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
    EXPECT_EQ(ioctl(L2_DEVICE_SET_MAC_ADDR, a), 0u);
    EXPECT_EQ(Bytes(l2Slots[0].mac, l2Slots[0].mac + 6), a);
    EXPECT_EQ(port_mac(), Bytes(before, before + 6));
    for (uint32_t cmd : {2u, 3u, 4u, 6u}) EXPECT_EQ(ioctl(cmd, b), 0u) << cmd;
    EXPECT_EQ(Bytes(l2Slots[0].mac, l2Slots[0].mac + 6), a);
    EXPECT_EQ(ioctl(L2_DEVICE_UPDATE_ETH_FRP, b), 0u);
    EXPECT_EQ(port_mac(), b);
    EXPECT_EQ(Bytes(l2Slots[0].mac, l2Slots[0].mac + 6), b);

    vmksim_FailNext("vmk_PortUpdateEthFRP", VMK_FAILURE);
    EXPECT_EQ(ioctl(L2_DEVICE_UPDATE_ETH_FRP, a), VMK_FAILURE);
    EXPECT_EQ(l2Slots[0].portID.load(), 0u);
    vmk_Bool active;
    EXPECT_EQ(vmk_PortIsOutputActive(port, &active), VMK_NOT_FOUND) << "the port was disconnected";
    // The stored MAC is the new port's address at its next connection.
    vmk_PortID next = add_device();
    ASSERT_NE(next, 0u);
    vmk_PortFRP frp;
    ASSERT_EQ(vmk_PortGetFRP(next, &frp), VMK_OK);
    EXPECT_EQ(Bytes(frp.requestedFilter.unicastAddr, frp.requestedFilter.unicastAddr + 6), a);
}

// The port's output function: nothing for a closed device, clones for an open
// one (the delivered frames stay the host's), and a failed clone keeps the
// clones before it.
TEST_F(Device, DeliveredFramesAreClonedIntoTheQueue)
{
    l2Slot *slot = &l2Slots[6];
    vmk_PktListInternal l;
    list_of({1, 2, 3}, l);
    EXPECT_EQ(l2Rx(1, slot, &l), VMK_FAILURE);
    int fd = open(6);
    ASSERT_GE(fd, 0);
    vmksim_PktFailAfter("vmk_PktClone", 2, 1);
    EXPECT_EQ(l2Rx(1, slot, &l), VMK_NO_RESOURCES);
    EXPECT_EQ(vmk_PktListGetCount(&l), 3u);
    vmk_PktListReleaseAllPkts(&l);
    EXPECT_EQ(read_one(fd, 2048), frame(1));
    EXPECT_EQ(read_one(fd, 2048), frame(2));
    EXPECT_TRUE(read_one(fd, 2048).empty());
}

// A start that fails at any step leaves nothing behind: no device, heap, log
// or lock domain, and the next start succeeds.
TEST_F(Device, AFailedStartUndoesItself)
{
    // A start while the module runs is refused and leaves it running.
    EXPECT_EQ(plessor_module_start(), (int)VMK_BUSY);
    int fd = open(8);
    EXPECT_GE(fd, 0);
    close(fd);
    plessor_module_stop();
    struct Case {
        const char *what;
        void (*arm)();
    };
    const Case cases[] = {
        {"module registration", [] { vmksim_FailNext("vmk_ModuleRegister", VMK_FAILURE); }},
        {"heap", [] { vmksim_FailNext("vmk_HeapCreate", VMK_NO_MEMORY); }},
        {"log", [] { vmksim_FailNext("vmk_LogRegister", VMK_FAILURE); }},
        {"lock domain", [] { vmksim_FailNext("vmk_LockDomainCreate", VMK_FAILURE); }},
        {"device 0", [] { vmksim_FailNext("vmk_CharDevRegister", VMK_EXISTS); }},
        {"spinlock of device 0", [] { vmksim_FailNext("vmk_SpinlockCreate", VMK_NO_MEMORY); }},
        {"a list of device 5", [] { vmksim_PktFailAfter("vmk_PktListAlloc", 10, 1); }},
    };
    const uint64_t leaks = vmksim_HeapLeaksReported();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.arm();
        EXPECT_EQ(plessor_module_start(), (int)VMK_FAILURE);
        vmksim_FailClear();
        vmksim_PktFailClear();
        EXPECT_EQ(plessorHeap, VMK_INVALID_HEAP_ID);
        EXPECT_EQ(l2.log, VMK_INVALID_LOG_HANDLE);
        EXPECT_EQ(l2.lockDomain, VMK_LOCKDOMAIN_INVALID);
        for (int i = 0; i < 9; i++) {
            struct stat st;
            EXPECT_NE(stat(vmksim_CharDevPath("_$none$l2" + std::to_string(i)).c_str(), &st), 0) << i;
            EXPECT_EQ(l2Slots[i].lock, nullptr);
        }
        EXPECT_EQ(vmksim_HeapLeaksReported(), leaks);
        ASSERT_EQ(plessor_module_start(), 0);
        fd = open(8);
        EXPECT_GE(fd, 0);
        close(fd);
        plessor_module_stop();
    }
    ASSERT_EQ(plessor_module_start(), 0);
}

}  // namespace
