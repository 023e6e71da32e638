// Port backends on real Linux devices, in a network namespace of the test's
// own. Both AF_PACKET backends (the rings and the socket) pass one table:
// frames sent on a veth's peer reach the portset (an 802.1Q tag in the
// packet's metadata, not in its bytes, short frames padded as on a wire),
// frames sent out of the port arrive at the peer, one longer than the
// interface sends is dropped without holding up the rest, a veth deleted while
// frames flow reports the port down and leaves nothing behind over many
// rounds (a deleted TAP device too), and a destroyed portset leaves no ring, socket or thread. The
// rings' lanes carry many flows side by side, each in order, both ways. A TAP
// backend carries frames and their tags both ways, also once moved into
// another namespace; an uplink's link follows its interface's carrier on
// every backend; with the virtio-net header
// the kernel's large TCP packets and open checksums arrive as the packets'
// marks, and the marks leave as the header. An uplink whose card segments
// inside VXLAN hands large TCP packets inside VXLAN to the kernel whole.
// Needs root.
#include <gtest/gtest.h>
#include <malloc.h>
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vmkapi_port.h"
#include "vmksim.h"
#include "vmksim_port.h"

namespace {

std::mutex g_mutex;
std::vector<std::vector<uint8_t>> g_frames;
std::vector<uint16_t> g_tcis;   // each frame's tag from its metadata (priority << 13 | VLAN), 0 for none
std::vector<vmk_PortID> g_sources;
std::vector<std::thread::id> g_threads;   // the thread that handed each frame in
struct Marks {
    uint32_t mss;   // 0: not a large TCP packet
    bool csum;
};
std::vector<Marks> g_marks;
// Whether the switch sends every frame back out of the port it came in by
// (a copy), from the thread that handed it in, as a switch's forwarding does.
std::atomic<bool> g_echo{false};

// Forgets what the port received, and the records' room with it.
void forget_frames()
{
    std::lock_guard<std::mutex> l(g_mutex);
    std::vector<std::vector<uint8_t>>().swap(g_frames);
    std::vector<uint16_t>().swap(g_tcis);
    std::vector<vmk_PortID>().swap(g_sources);
    std::vector<std::thread::id>().swap(g_threads);
    std::vector<Marks>().swap(g_marks);
}

VMK_ReturnStatus dispatch(vmk_Portset *, vmk_PktList list, vmk_PortID src)
{
    vmk_PktListInternal echo;
    vmk_PktListInit(&echo);
    {
        std::lock_guard<std::mutex> l(g_mutex);
        while (vmk_PktHandle *p = vmk_PktListPopFirstPkt(list)) {
            std::vector<uint8_t> f(vmk_PktFrameLenGet(p));
            vmk_PktCopyBytesOut(f.data(), static_cast<uint32_t>(f.size()), 0, p);
            g_frames.push_back(f);
            g_tcis.push_back(static_cast<uint16_t>(vmk_PktPriorityGet(p) << 13 | vmk_PktVlanIDGet(p)));
            g_sources.push_back(src);
            g_threads.push_back(std::this_thread::get_id());
            g_marks.push_back({vmk_PktIsLargeTcpPacket(p) ? vmk_PktGetLargeTcpPacketMss(p) : 0,
                               vmk_PktIsMustCsum(p) == VMK_TRUE});
            vmk_PktRelease(p);
            if (g_echo.load()) vmk_PktListAppendPkt(&echo, vmksim_PktCreate(f.data(), static_cast<uint32_t>(f.size()), 20, 0));
        }
    }
    if (vmk_PktListGetCount(&echo) != 0) vmk_PortOutput(src, &echo, VMK_FALSE);
    vmk_PktListReleaseAllPkts(&echo);
    return VMK_OK;
}
VMK_ReturnStatus enable(vmk_Portset *, vmk_PortID port) { return vmk_PortUnblock(port); }
const vmk_PortsetOps kOps = {0, nullptr, dispatch, nullptr, nullptr, enable, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr};
VMK_ReturnStatus activate(vmk_Portset *ps) { return vmk_PortsetInstallOps(ps, &kOps); }

bool sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

int raw_socket(const char *ifname)
{
    int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd < 0) return -1;
    struct sockaddr_ll sll {};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = static_cast<int>(if_nametoindex(ifname));
    int one = 1;
    setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&sll), sizeof sll) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A frame with our own EtherType, so that the kernel's own chatter is told apart.
std::vector<uint8_t> test_frame(uint8_t tag, bool vlan)
{
    std::vector<uint8_t> f = {0x02, 0, 0, 0, 0, 0xbb, 0x02, 0, 0, 0, 0, 0xaa};
    if (vlan) f.insert(f.end(), {0x81, 0x00, 0x20, 0x64});   // priority 1, VLAN 100
    f.insert(f.end(), {0x88, 0xb5});
    f.resize(f.size() + 60, tag);
    return f;
}

constexpr uint16_t kTci = 0x2064;

// The frame as the switch sees it: without its tag's bytes.
std::vector<uint8_t> untagged(std::vector<uint8_t> f)
{
    f.erase(f.begin() + 12, f.begin() + 16);
    return f;
}

bool is_test_frame(const std::vector<uint8_t> &f)
{
    if (f.size() < 16) return false;
    size_t at = f[12] == 0x81 && f[13] == 0x00 ? 16 : 12;
    return f.size() > at + 1 && f[at] == 0x88 && f[at + 1] == 0xb5;
}

struct Rx {
    std::vector<uint8_t> bytes;
    uint16_t tci;
};

// The test frames the portset got, waiting up to two seconds for 'n'.
std::vector<Rx> received(size_t n)
{
    for (int i = 0; i < 400; i++) {
        {
            std::lock_guard<std::mutex> l(g_mutex);
            std::vector<Rx> out;
            for (size_t k = 0; k < g_frames.size(); k++)
                if (is_test_frame(g_frames[k])) out.push_back({g_frames[k], g_tcis[k]});
            if (out.size() >= n) return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> l(g_mutex);
    return {};
}

// The port's counters once its sending thread counted 'frames' sent since
// 'before' (it counts a burst just after the kernel took it), or after two
// seconds.
vmksim_PortInfo tx_counted(vmk_PortID port, const vmksim_PortInfo &before, uint64_t frames)
{
    vmksim_PortInfo info{};
    for (int i = 0; i < 400; i++) {
        if (vmksim_PortGetInfo(port, &info) && info.txFrames - before.txFrames >= frames) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return info;
}

// Reads a test frame from 'fd' within two seconds.
std::vector<uint8_t> read_test_frame(int fd)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        std::vector<uint8_t> buf(4096);
        struct iovec iov = {buf.data(), buf.size()};
        char ctl[CMSG_SPACE(sizeof(struct tpacket_auxdata))];
        struct msghdr msg {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = ctl;
        msg.msg_controllen = sizeof ctl;
        ssize_t n = recvmsg(fd, &msg, 0);
        if (n <= 0) continue;
        buf.resize(static_cast<size_t>(n));
        // The receiving kernel takes the tag off into metadata: put it back.
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            struct tpacket_auxdata aux;
            if (c->cmsg_level != SOL_PACKET || c->cmsg_type != PACKET_AUXDATA) continue;
            memcpy(&aux, CMSG_DATA(c), sizeof aux);
            if ((aux.tp_status & TP_STATUS_VLAN_VALID) == 0) continue;
            uint8_t tag[4] = {0x81, 0x00, static_cast<uint8_t>(aux.tp_vlan_tci >> 8), static_cast<uint8_t>(aux.tp_vlan_tci)};
            buf.insert(buf.begin() + 12, tag, tag + 4);
        }
        if (is_test_frame(buf)) return buf;
    }
    return {};
}

// Sends 'f' out of the port, in two pieces, with 'tci' (0: none) in its metadata.
void send_out(vmk_PortID port, const std::vector<uint8_t> &f, uint16_t tci = 0)
{
    vmk_PktListInternal list;
    vmk_PktListInit(&list);
    vmk_PktHandle *p = vmksim_PktCreate(f.data(), static_cast<uint32_t>(f.size()), 20, 0);
    vmk_PktVlanIDSet(p, tci & 0xFFF);
    vmk_PktPrioritySet(p, static_cast<uint8_t>(tci >> 13));
    vmk_PktListAppendPkt(&list, p);
    ASSERT_EQ(vmk_PortOutput(port, &list, VMK_FALSE), VMK_OK);
    EXPECT_EQ(vmk_PktListGetCount(&list), 0u);
}

class Backend : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0) return;
        // A namespace of this test program's own: its devices vanish with it.
        ok_ = unshare(CLONE_NEWNET) == 0 && sh("ip link set lo up") &&
              sh("ip link add kbt0 type veth peer name kbt1") && sh("ip link set kbt1 up") && sh("ip link set kbt0 up") &&
              sh("sysctl -w net.ipv6.conf.all.disable_ipv6=1");
    }
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "needs root (a network namespace, veth and TAP devices)";
        if (!ok_) GTEST_SKIP() << "cannot make a network namespace with a veth pair (is `ip` installed?)";
        {
            std::lock_guard<std::mutex> l(g_mutex);
            g_frames.clear();
            g_tcis.clear();
            g_sources.clear();
            g_threads.clear();
            g_marks.clear();
        }
        g_echo.store(false);
        ASSERT_EQ(vmk_PortsetClassRegister("backend_class", vmk_ModuleCurrentID, activate), VMK_OK);
        ASSERT_EQ(vmksim_PortsetCreate("ps0", "backend_class"), VMK_OK);
        vmksim_PortSpec desc;
        desc.clientName = "p0";
        ASSERT_EQ(vmksim_PortCreate("ps0", desc, &port_), VMK_OK);
        ASSERT_EQ(vmksim_PortConnect(port_), VMK_OK);
        ASSERT_EQ(vmksim_PortEnable(port_), VMK_OK);
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        EXPECT_EQ(vmksim_PortsetDestroy("ps0"), VMK_OK);
        EXPECT_EQ(vmk_PortsetClassUnregister("backend_class"), VMK_OK);
        EXPECT_EQ(vmksim_PktLiveCount(), 0u);
    }
    static bool ok_;
    vmk_PortID port_ = 0;
};
bool Backend::ok_ = false;

struct Kind {
    vmksim_BackendKind kind;
    const char *name;   // as the port describes it
};
const Kind kAfPacket[] = {{VMKSIM_BACKEND_AFPACKET_RING, "afpacket-ring"},
                          {VMKSIM_BACKEND_AFPACKET_SOCKET, "afpacket-socket"}};

TEST_F(Backend, AfPacketCarriesFramesBothWaysWithTheirTags)
{
    int peer = raw_socket("kbt1");
    ASSERT_GE(peer, 0);
    uint8_t tag = 0;
    for (const Kind &k : kAfPacket) {
        SCOPED_TRACE(k.name);
        {
            std::lock_guard<std::mutex> l(g_mutex);
            g_frames.clear();
            g_tcis.clear();
        }
        std::string error;
        ASSERT_EQ(vmksim_PortAttach(port_, k.kind, "kbt0", &error), VMK_OK) << error;
        std::vector<uint8_t> tagged = test_frame(++tag, true), plain = test_frame(++tag, false);
        std::vector<uint8_t> big = test_frame(++tag, true);
        big.resize(1518, 0x5a);   // an MTU-sized payload behind a tag
        for (const auto *f : {&tagged, &plain, &big})
            ASSERT_EQ(send(peer, f->data(), f->size(), 0), static_cast<ssize_t>(f->size()));
        std::vector<Rx> in = received(3);
        ASSERT_EQ(in.size(), 3u);
        EXPECT_EQ(in[0].bytes, untagged(tagged));
        EXPECT_EQ(in[0].tci, kTci);
        EXPECT_EQ(in[1].bytes, plain);
        EXPECT_EQ(in[1].tci, 0u);
        EXPECT_EQ(in[2].bytes, untagged(big));
        EXPECT_EQ(in[2].tci, kTci);

        // A frame in two pieces goes out whole, with the tag of its
        // metadata; the port's own frames do not come back.
        std::vector<uint8_t> out = test_frame(++tag, true);
        vmksim_PortInfo before;
        ASSERT_TRUE(vmksim_PortGetInfo(port_, &before));
        send_out(port_, untagged(out), kTci);
        EXPECT_EQ(read_test_frame(peer), out);
        send_out(port_, plain);
        EXPECT_EQ(read_test_frame(peer), plain);
        // Nor do those the Linux host itself sends on the interface: they
        // leave for the peer and are no frames from it.
        int own = raw_socket("kbt0");
        ASSERT_GE(own, 0);
        std::vector<uint8_t> hosts = test_frame(++tag, false);
        ASSERT_EQ(send(own, hosts.data(), hosts.size(), 0), static_cast<ssize_t>(hosts.size()));
        EXPECT_EQ(read_test_frame(peer), hosts);
        close(own);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(received(3).size(), 3u);
        vmksim_PortInfo info;
        ASSERT_TRUE(vmksim_PortGetInfo(port_, &info));
        EXPECT_EQ(info.backend, std::string(k.name) + " kbt0");
        EXPECT_EQ(info.txFrames - before.txFrames, 2u);
        EXPECT_EQ(info.txBytes - before.txBytes, out.size() + plain.size());
    }
    close(peer);
}

TEST_F(Backend, AFrameLongerThanTheInterfaceSendsIsDroppedAndTheFramesBehindItLeave)
{
    int peer = raw_socket("kbt1");
    ASSERT_GE(peer, 0);
    for (const Kind &k : kAfPacket) {
        SCOPED_TRACE(k.name);
        std::string error;
        ASSERT_EQ(vmksim_PortAttach(port_, k.kind, "kbt0", &error), VMK_OK) << error;
        std::vector<uint8_t> big = test_frame(30, false), next = test_frame(31, false);
        big.resize(1515, 0x5a);   // one byte over an MTU of 1500
        std::vector<uint8_t> tagged_max = test_frame(32, true);
        tagged_max.resize(1518, 0x5b);   // an MTU-sized payload behind a tag: allowed
        vmksim_PortInfo before;
        ASSERT_TRUE(vmksim_PortGetInfo(port_, &before));
        vmk_PktListInternal list;
        vmk_PktListInit(&list);
        for (const auto *f : {&big, &next})
            vmk_PktListAppendPkt(&list, vmksim_PktCreate(f->data(), static_cast<uint32_t>(f->size()), 20, 0));
        vmk_PktHandle *t = vmksim_PktCreate(untagged(tagged_max).data(), static_cast<uint32_t>(tagged_max.size() - 4), 20, 0);
        vmk_PktVlanIDSet(t, kTci & 0xFFF);
        vmk_PktPrioritySet(t, static_cast<uint8_t>(kTci >> 13));
        vmk_PktListAppendPkt(&list, t);
        ASSERT_EQ(vmk_PortOutput(port_, &list, VMK_FALSE), VMK_OK);
        EXPECT_EQ(read_test_frame(peer), next);
        EXPECT_EQ(read_test_frame(peer), tagged_max);
        // And the ring still sends afterwards.
        send_out(port_, next);
        EXPECT_EQ(read_test_frame(peer), next);
        const vmksim_PortInfo info = tx_counted(port_, before, 3);
        EXPECT_EQ(info.txFrames - before.txFrames, 3u);
        EXPECT_EQ(info.txDropped - before.txDropped, 1u);
    }
    close(peer);
}

// The ring's threads sleep while nothing comes in; an MTU change of their
// interface still reaches what the port sends, at once: a frame the raised
// MTU allows leaves, one the lowered MTU no longer allows is dropped.
TEST_F(Backend, TheRingFollowsItsInterfacesMtuWhileIdle)
{
    int peer = raw_socket("kbt1");
    ASSERT_GE(peer, 0);
    auto mtu = [](int v) {
        const std::string n = std::to_string(v);
        return sh("ip link set kbt1 mtu " + n) && sh("ip link set kbt0 mtu " + n);
    };
    std::string error;
    ASSERT_EQ(vmksim_PortAttach(port_, VMKSIM_BACKEND_AFPACKET_RING, "kbt0", &error), VMK_OK) << error;
    std::vector<uint8_t> big = test_frame(40, false), next = test_frame(41, false);
    big.resize(1814, 0x5c);   // an MTU of 1800 behind the Ethernet header
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(mtu(1800));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send_out(port_, big);
    EXPECT_EQ(read_test_frame(peer), big);
    ASSERT_TRUE(mtu(1500));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    vmksim_PortInfo before;
    ASSERT_TRUE(vmksim_PortGetInfo(port_, &before));
    send_out(port_, big);
    send_out(port_, next);
    EXPECT_EQ(read_test_frame(peer), next);
    vmksim_PortInfo info;
    ASSERT_TRUE(vmksim_PortGetInfo(port_, &info));
    EXPECT_EQ(info.txDropped - before.txDropped, 1u);
    close(peer);
}

TEST_F(Backend, TheDefaultIsTheRingWhereTheKernelHasIt)
{
    std::string error;
    ASSERT_EQ(vmksim_PortAttach(port_, VMKSIM_BACKEND_AFPACKET, "kbt0", &error), VMK_OK) << error;
    vmksim_PortInfo info;
    ASSERT_TRUE(vmksim_PortGetInfo(port_, &info));
    EXPECT_EQ(info.backend, "afpacket-ring kbt0");
}

TEST_F(Backend, ShortFramesArePaddedAsOnAWire)
{
    int peer = raw_socket("kbt1");
    ASSERT_GE(peer, 0);
    uint8_t tag = 10;
    for (const Kind &k : kAfPacket) {
        SCOPED_TRACE(k.name);
        {
            std::lock_guard<std::mutex> l(g_mutex);
            g_frames.clear();
            g_tcis.clear();
        }
        std::string error;
        ASSERT_EQ(vmksim_PortAttach(port_, k.kind, "kbt0", &error), VMK_OK) << error;
        std::vector<uint8_t> f = test_frame(++tag, false);
        f.resize(42);   // an ARP request's length, as a veth hands it over
        ASSERT_EQ(send(peer, f.data(), f.size(), 0), static_cast<ssize_t>(f.size()));
        std::vector<Rx> in = received(1);
        ASSERT_EQ(in.size(), 1u);
        f.resize(60, 0);
        EXPECT_EQ(in[0].bytes, f);
    }
    close(peer);
}

size_t entries(const char *dir)
{
    size_t n = 0;
    if (DIR *d = opendir(dir)) {
        while (readdir(d) != nullptr) n++;
        closedir(d);
    }
    return n;
}

// The process's mappings of sockets: the rings.
size_t rings()
{
    std::ifstream in("/proc/self/maps");
    std::string l;
    size_t n = 0;
    while (std::getline(in, l))
        if (l.find(" socket:[") != std::string::npos) n++;
    return n;
}

// What a backend holds of the process: descriptors, threads, rings.
struct Held {
    size_t fds, threads, rings;
    bool operator==(const Held &) const = default;
};
Held held() { return {entries("/proc/self/fd"), entries("/proc/self/task"), rings()}; }
std::ostream &operator<<(std::ostream &o, const Held &h)
{
    return o << h.fds << " descriptors, " << h.threads << " threads, " << h.rings << " rings";
}

// A sanitizer's allocator has its own books (mallinfo2 reads nothing of
// them); there its leak check stands for the heap's count.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The bytes the process's heap holds for its allocations, every arena's
// (what a leak grows); what the allocator keeps of freed memory, which a
// loaded machine's threads spread over more arenas, is not in it.
long heap_kib()
{
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

// Deletes a link by name through netlink, as `ip link del` does.
bool del_link(const std::string &name)
{
    unsigned idx = if_nametoindex(name.c_str());
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (idx == 0 || fd < 0) {
        if (fd >= 0) close(fd);
        return false;
    }
    struct {
        struct nlmsghdr h;
        struct ifinfomsg i;
    } req{};
    req.h.nlmsg_len = sizeof req;
    req.h.nlmsg_type = RTM_DELLINK;
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    req.i.ifi_family = AF_UNSPEC;
    req.i.ifi_index = static_cast<int>(idx);
    char ack[256];
    bool ok = send(fd, &req, sizeof req, 0) == static_cast<ssize_t>(sizeof req) && recv(fd, ack, sizeof ack, 0) > 0 &&
              reinterpret_cast<struct nlmsghdr *>(ack)->nlmsg_type == NLMSG_ERROR &&
              reinterpret_cast<struct nlmsgerr *>(NLMSG_DATA(ack))->error == 0;
    close(fd);
    return ok;
}

// A TAP device, the backend's own, is deleted as the veths are.
const Kind kDeletable[] = {kAfPacket[0], kAfPacket[1], {VMKSIM_BACKEND_TAP, "tap"}};

TEST_F(Backend, ADeviceDeletedWhileFramesFlowReportsThePortDownAndLeavesNothing)
{
    const std::vector<uint8_t> f = test_frame(20, false);
    // One unbound socket sends on every round's veth (a bound one a round
    // would cost two more waits for the kernel's grace periods).
    int peer = socket(AF_PACKET, SOCK_RAW, 0);
    ASSERT_GE(peer, 0);
    for (const Kind &k : kDeletable) {
        SCOPED_TRACE(k.name);
        const bool tap = k.kind == VMKSIM_BACKEND_TAP;
        Held start{};
        uint64_t live_start = 0;
        constexpr int kRounds = 100;
        // The heap in use at each round's attach, when the backend before is
        // gone with its threads and their packet caches.
        std::vector<long> heap(kRounds);
        // The veths made at once (one process, not two a round); deleting one
        // takes its pair with it.
        std::string batch;
        for (int round = 0; round < kRounds && !tap; round++) {
            std::string r = std::to_string(round);
            batch += "link add kbg" + r + " type veth peer name kbh" + r + "\nlink set kbh" + r + " up\n";
        }
        if (!tap) {
            FILE *ip = popen("ip -batch - >/dev/null 2>&1", "w");
            ASSERT_NE(ip, nullptr);
            fputs(batch.c_str(), ip);
            ASSERT_EQ(pclose(ip), 0);
        }
        for (int round = 0; round < kRounds; round++) {
            SCOPED_TRACE(round);
            // The kernel's side of a TAP device is the device itself.
            const std::string host_end = (tap ? "kbq" : "kbg") + std::to_string(round);
            const std::string peer_end = tap ? host_end : "kbh" + std::to_string(round);
            std::string error;
            if (round == 10) {
                // The packets live with no backend, as at the end: a socket's
                // receive slots hold a batch of them from the first frame on,
                // and the kernel's own may come before a sample.
                ASSERT_EQ(vmksim_PortAttach(port_, VMKSIM_BACKEND_NONE, ""), VMK_OK);
                live_start = vmksim_PktLiveCount();
            }
            ASSERT_EQ(vmksim_PortAttach(port_, k.kind, host_end, &error), VMK_OK) << error;
            ASSERT_EQ(vmksim_PortEnable(port_), VMK_OK);
            heap[round] = heap_kib();
            if (round == 10) start = held();   // the lazily made state of the first rounds is in place
            struct sockaddr_ll to {};
            to.sll_family = AF_PACKET;
            to.sll_ifindex = static_cast<int>(if_nametoindex(peer_end.c_str()));
            to.sll_halen = 6;
            std::atomic<bool> done{false};
            std::thread sender([&] {
                while (!done.load() &&
                       sendto(peer, f.data(), f.size(), 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to) >= 0) {
                }
            });
            send_out(port_, f);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_TRUE(del_link(peer_end));
            vmksim_PortInfo info;
            bool down = false;
            for (int t = 0; t < 400 && !down; t++) {
                ASSERT_TRUE(vmksim_PortGetInfo(port_, &info));
                down = !info.enabled && info.backend == std::string(k.name) + " " + host_end + " (gone)";
                if (!down) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            done.store(true);
            sender.join();
            ASSERT_TRUE(down) << info.backend << (info.enabled ? ", still enabled" : "");
            // What the port received is not looked at: kept, it would grow
            // the heap by as many frames as the round brought (more on a
            // loaded machine).
            forget_frames();
        }
        ASSERT_EQ(vmksim_PortAttach(port_, VMKSIM_BACKEND_NONE, ""), VMK_OK);
        Held end = held();
        // The last round's backend is gone too: one descriptor pair, thread and ring fewer.
        EXPECT_LE(end.fds, start.fds);
        EXPECT_LE(end.threads, start.threads);
        EXPECT_EQ(end.rings, 0u);
        EXPECT_EQ(vmksim_PktLiveCount(), live_start) << "packets left over the rounds";
        // A leak grows the heap in every round, in the second half of them
        // as in the first. What does not leak stays level there: the packet
        // caches of the threads that come and go are freed with them, and
        // the arenas their allocator made for as many as ran at once are
        // made in the first rounds. The host log keeps one line a round (180
        // bytes of heap). The least of ten rounds, so that one round's odd
        // sample (a frame already in) counts for nothing. A leak of 1 KiB a
        // round grows it by 40 KiB.
        auto least = [&](int from) { return *std::min_element(heap.begin() + from, heap.begin() + from + 10); };
        const long first = least(kRounds / 2) - least(0), second = least(kRounds - 10) - least(kRounds / 2);
        if (!kSanitized) {
            printf("%s: the heap in use grew by %ld KiB over the first half of the rounds, by %ld KiB over the second\n",
                   k.name, first, second);
            EXPECT_LT(second, 32) << "the heap grows in every round";
        }
    }
    close(peer);
    EXPECT_EQ(vmksim_PktLiveCount(), 0u);
    std::string log = vmksim_LogText("vmkernel");
    EXPECT_NE(log.find("the interface of its backend afpacket-ring kbg0 went away: port down"), std::string::npos);
    EXPECT_NE(log.find("the interface of its backend tap kbq0 went away: port down"), std::string::npos);
}

TEST_F(Backend, ADestroyedPortsetLeavesNoRingSocketOrThread)
{
    EXPECT_EQ(vmksim_PortsetDestroy("ps0"), VMK_OK);
    // ThreadSanitizer starts its background thread at the process's first
    // thread creation: one thread made first keeps it out of the count.
    std::thread([] {}).join();
    const Held before = held();
    for (const Kind &k : kAfPacket) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(vmksim_PortsetCreate("ps0", "backend_class"), VMK_OK);
        for (const char *name : {"q0", "q1"}) {
            vmksim_PortSpec desc;
            desc.clientName = name;
            vmk_PortID id = 0;
            ASSERT_EQ(vmksim_PortCreate("ps0", desc, &id), VMK_OK);
            ASSERT_EQ(vmksim_PortAttach(id, k.kind, name == std::string("q0") ? "kbt0" : "kbt1"), VMK_OK);
            ASSERT_EQ(vmksim_PortConnect(id), VMK_OK);
            ASSERT_EQ(vmksim_PortEnable(id), VMK_OK);
        }
        EXPECT_NE(held(), before);
        EXPECT_EQ(vmksim_PortsetDestroy("ps0"), VMK_OK);
        EXPECT_EQ(held(), before);
    }
    // The fixture's own portset again, for its tear-down.
    ASSERT_EQ(vmksim_PortsetCreate("ps0", "backend_class"), VMK_OK);
}

// An IPv4/UDP frame of flow 'flow' (its source port) carrying its sequence
// number, so that the kernel's flow hash tells the flows apart.
std::vector<uint8_t> flow_frame(uint16_t flow, uint16_t seq)
{
    std::vector<uint8_t> f = {0x02, 0, 0, 0, 0, 0xbb, 0x02, 0, 0, 0, 0, 0xaa, 0x08, 0x00,
                              0x45, 0, 0, 46, 0, 0, 0, 0, 64, 17, 0, 0, 10, 9, 0, 1, 10, 9, 0, 2};
    f.insert(f.end(), {static_cast<uint8_t>((1000 + flow) >> 8), static_cast<uint8_t>(1000 + flow), 0x07, 0xd0, 0, 26, 0, 0});
    f.insert(f.end(), {'k', 'r', 'f', 'l', static_cast<uint8_t>(flow >> 8), static_cast<uint8_t>(flow),
                       static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)});
    f.resize(60, 0);
    return f;
}

// The flow and sequence number of a frame that flow_frame made, or false.
bool flow_of(const std::vector<uint8_t> &f, uint16_t &flow, uint16_t &seq)
{
    if (f.size() < 50 || f[12] != 0x08 || f[13] != 0x00 || memcmp(&f[42], "krfl", 4) != 0) return false;
    flow = static_cast<uint16_t>(f[46] << 8 | f[47]);
    seq = static_cast<uint16_t>(f[48] << 8 | f[49]);
    return true;
}

// Frames of many flows come in on several of the ring's lanes side by side,
// each flow in its order, and leave again (sent from those lanes' threads)
// whole and in order too.
TEST_F(Backend, TheRingsLanesCarryManyFlowsSideBySideEachInOrder)
{
    constexpr uint16_t kFlows = 16, kPerFlow = 50;
    int peer = raw_socket("kbt1");
    ASSERT_GE(peer, 0);
    int size = 4 << 20;   // every frame waits here until read
    ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size), 0);
    std::string error;
    ASSERT_EQ(vmksim_PortAttach(port_, VMKSIM_BACKEND_AFPACKET_RING, "kbt0", &error), VMK_OK) << error;
    g_echo.store(true);
    for (uint16_t seq = 0; seq < kPerFlow; seq++)
        for (uint16_t flow = 0; flow < kFlows; flow++) {
            std::vector<uint8_t> f = flow_frame(flow, seq);
            ASSERT_EQ(send(peer, f.data(), f.size(), 0), static_cast<ssize_t>(f.size()));
        }

    // What came back out at the peer: every frame once, each flow in order.
    std::vector<uint16_t> next(kFlows, 0);
    size_t back = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (back < size_t(kFlows) * kPerFlow && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {peer, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        std::vector<uint8_t> buf(2048);
        struct sockaddr_ll from {};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(peer, buf.data(), buf.size(), 0, reinterpret_cast<struct sockaddr *>(&from), &len);
        if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
        buf.resize(static_cast<size_t>(n));
        uint16_t flow = 0, seq = 0;
        if (!flow_of(buf, flow, seq)) continue;
        ASSERT_LT(flow, kFlows);
        EXPECT_EQ(seq, next[flow]) << "flow " << flow;
        EXPECT_EQ(buf, flow_frame(flow, seq));
        next[flow] = static_cast<uint16_t>(seq + 1);
        back++;
    }
    EXPECT_EQ(back, size_t(kFlows) * kPerFlow);
    g_echo.store(false);

    // What the switch got: the same, handed in by more than one thread.
    std::lock_guard<std::mutex> l(g_mutex);
    std::vector<uint16_t> in_next(kFlows, 0);
    std::vector<std::thread::id> threads;
    size_t in = 0;
    for (size_t k = 0; k < g_frames.size(); k++) {
        uint16_t flow = 0, seq = 0;
        if (!flow_of(g_frames[k], flow, seq) || flow >= kFlows) continue;
        EXPECT_EQ(seq, in_next[flow]) << "flow " << flow;
        in_next[flow] = static_cast<uint16_t>(seq + 1);
        in++;
        if (std::find(threads.begin(), threads.end(), g_threads[k]) == threads.end()) threads.push_back(g_threads[k]);
    }
    EXPECT_EQ(in, size_t(kFlows) * kPerFlow);
    EXPECT_GT(threads.size(), 1u) << "every flow came in on one lane";
    close(peer);
}

TEST_F(Backend, TapCarriesFramesBothWays)
{
    std::string error;
    ASSERT_EQ(vmksim_PortAttach(port_, VMKSIM_BACKEND_TAP, "ktap0", &error), VMK_OK) << error;
    int peer = raw_socket("ktap0");
    ASSERT_GE(peer, 0);
    std::vector<uint8_t> f = test_frame(4, false), tagged = test_frame(5, true);
    for (const auto *x : {&f, &tagged}) ASSERT_EQ(send(peer, x->data(), x->size(), 0), static_cast<ssize_t>(x->size()));
    std::vector<Rx> in = received(2);
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[0].bytes, f);
    EXPECT_EQ(in[0].tci, 0u);
    EXPECT_EQ(in[1].bytes, untagged(tagged));
    EXPECT_EQ(in[1].tci, kTci);
    std::vector<uint8_t> out = test_frame(6, false), out_tagged = test_frame(7, true);
    send_out(port_, out);
    EXPECT_EQ(read_test_frame(peer), out);
    send_out(port_, untagged(out_tagged), kTci);
    EXPECT_EQ(read_test_frame(peer), out_tagged);
    close(peer);
}

// An uplink's link is its interface's carrier, as a NIC's driver reports
// it, for every backend: a veth whose peer goes down and comes back (its own
// end staying up), a TAP device taken down and up. The speed stays what the
// port was given. A carrier already missing when the backend comes takes
// the link down with it; once the port has another backend the old
// interface's carrier no longer counts.
TEST_F(Backend, AnUplinksLinkFollowsItsInterfacesCarrier)
{
    vmksim_PortSpec desc;
    desc.kind = VMKSIM_PORT_UPLINK;
    desc.clientName = "u0";
    desc.link = {VMK_LINK_STATE_UP, 25000, VMK_LINK_DUPLEX_FULL};
    vmk_PortID up = 0;
    ASSERT_EQ(vmksim_PortCreate("ps0", desc, &up), VMK_OK);
    ASSERT_EQ(vmksim_PortConnect(up), VMK_OK);
    auto link_is = [&](uint32_t state) {
        vmksim_PortInfo info;
        for (int i = 0; i < 400; i++) {
            if (vmksim_PortGetInfo(up, &info) && info.link.state == state) return info.link.speed == 25000;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    struct Case {
        vmksim_BackendKind kind;
        const char *ifname, *flip;   // the backend's interface; the one taken down and up
    };
    const Case cases[] = {{VMKSIM_BACKEND_AFPACKET_RING, "kbt0", "kbt1"},
                          {VMKSIM_BACKEND_AFPACKET_SOCKET, "kbt0", "kbt1"},
                          {VMKSIM_BACKEND_TAP, "kbl0", "kbl0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ifname + std::string(" ") + std::to_string(c.kind));
        std::string error;
        ASSERT_EQ(vmksim_PortAttach(up, c.kind, c.ifname, &error), VMK_OK) << error;
        ASSERT_TRUE(link_is(VMK_LINK_STATE_UP));
        ASSERT_TRUE(sh(std::string("ip link set ") + c.flip + " down"));
        EXPECT_TRUE(link_is(VMK_LINK_STATE_DOWN)) << "the carrier lost";
        ASSERT_TRUE(sh(std::string("ip link set ") + c.flip + " up"));
        EXPECT_TRUE(link_is(VMK_LINK_STATE_UP)) << "the carrier back";
    }
    ASSERT_TRUE(sh("ip link set kbt1 down"));
    std::string error;
    ASSERT_EQ(vmksim_PortAttach(up, VMKSIM_BACKEND_AFPACKET_RING, "kbt0", &error), VMK_OK) << error;
    EXPECT_TRUE(link_is(VMK_LINK_STATE_DOWN)) << "no carrier at the attach";
    ASSERT_EQ(vmksim_PortAttach(up, VMKSIM_BACKEND_NONE, ""), VMK_OK);
    vmk_LinkStatus ls = {VMK_LINK_STATE_UP, 25000, VMK_LINK_DUPLEX_FULL};
    ASSERT_EQ(vmksim_PortSetLink(up, ls), VMK_OK);
    ASSERT_TRUE(sh("ip link set kbt1 up") && sh("ip link set kbt1 down"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(link_is(VMK_LINK_STATE_UP)) << "a carrier the port no longer has counted";
    ASSERT_TRUE(sh("ip link set kbt1 up"));
    const std::string log = vmksim_LogText("vmkernel");
    EXPECT_NE(log.find("the interface of its backend afpacket-socket kbt0 lost its carrier: link down"), std::string::npos);
    EXPECT_NE(log.find("the interface of its backend tap kbl0 has its carrier again: link up"), std::string::npos);
}

// A TAP device may move into a machine's namespace and carry on through its
// descriptor: the kernel's notice of it leaving this namespace is no loss
// and its port stays up; its deletion with that namespace still reports
// the port down.
TEST_F(Backend, ATapMovedIntoAMachinesNamespaceKeepsItsPort)
{
    std::string error;
    ASSERT_EQ(vmksim_PortAttach(port_, VMKSIM_BACKEND_TAP, "kbm0", &error), VMK_OK) << error;
    ASSERT_TRUE(sh("ip netns add kbmns") && sh("ip link set kbm0 netns kbmns") &&
                sh("ip netns exec kbmns ip link set kbm0 up"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    vmksim_PortInfo info;
    ASSERT_TRUE(vmksim_PortGetInfo(port_, &info));
    EXPECT_TRUE(info.enabled);
    EXPECT_EQ(info.backend, "tap kbm0");
    ASSERT_TRUE(sh("ip netns del kbmns"));
    bool down = false;
    for (int t = 0; t < 400 && !down; t++) {
        ASSERT_TRUE(vmksim_PortGetInfo(port_, &info));
        down = !info.enabled && info.backend == "tap kbm0 (gone)";
        if (!down) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(down) << info.backend;
}

// IPv4 from 10.99.0.1 to 10.99.0.2 with 'proto' (TCP: a 20-byte header) and
// 'payload' bytes; checksums left to whoever completes them.
std::vector<uint8_t> ipv4_frame(uint8_t proto, uint32_t payload)
{
    const uint32_t l4 = proto == 6 ? 20 : 8;
    std::vector<uint8_t> f(14 + 20 + l4 + payload, 0);
    const uint8_t macs[12] = {0x02, 0, 0, 0, 0, 0xbb, 0x02, 0, 0, 0, 0, 0xaa};
    memcpy(f.data(), macs, 12);
    f[12] = 0x08;
    uint8_t *ip = f.data() + 14;
    ip[0] = 0x45;
    ip[2] = static_cast<uint8_t>((20 + l4 + payload) >> 8);
    ip[3] = static_cast<uint8_t>(20 + l4 + payload);
    ip[8] = 64;
    ip[9] = proto;
    const uint8_t addrs[8] = {10, 99, 0, 1, 10, 99, 0, 2};
    memcpy(ip + 12, addrs, 8);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += static_cast<uint32_t>(ip[i] << 8 | ip[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = static_cast<uint8_t>(~sum >> 8);
    ip[11] = static_cast<uint8_t>(~sum);
    uint8_t *t = ip + 20;
    if (proto != 1) {
        t[0] = 0x9c;
        t[1] = 0x40;
        t[3] = 0x50;
    }
    if (proto == 6) t[12] = 0x50;
    if (proto == 17) {
        t[4] = static_cast<uint8_t>((8 + payload) >> 8);
        t[5] = static_cast<uint8_t>(8 + payload);
    }
    for (uint32_t i = 0; i < payload; i++) f[14 + 20 + l4 + i] = static_cast<uint8_t>(i);
    return f;
}

// A virtio-net header, little-endian.
std::vector<uint8_t> vnet_hdr(uint8_t flags, uint8_t gso, uint16_t hdr_len, uint16_t gso_size, uint16_t start,
                              uint16_t offset)
{
    return {flags, gso, static_cast<uint8_t>(hdr_len), static_cast<uint8_t>(hdr_len >> 8), static_cast<uint8_t>(gso_size),
            static_cast<uint8_t>(gso_size >> 8), static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8),
            static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8)};
}

bool is_ours(const std::vector<uint8_t> &f) { return f.size() > 34 && f[12] == 0x08 && f[13] == 0 && f[33] == 2 && f[32] == 0; }

TEST_F(Backend, TapWithVnetHeaderCarriesLargeTcpAndOpenChecksumsAsMarks)
{
    std::string error;
    ASSERT_EQ(vmksim_PortAttach(port_, VMKSIM_BACKEND_TAP_VNET, "ktapv0", &error), VMK_OK) << error;
    vmksim_PortInfo info;
    ASSERT_TRUE(vmksim_PortGetInfo(port_, &info));
    EXPECT_EQ(info.backend, "tap-vnet ktapv0");
    // The kernel's side: a packet socket with the header of its own.
    int peer = raw_socket("ktapv0");
    ASSERT_GE(peer, 0);
    int one = 1;
    ASSERT_EQ(setsockopt(peer, SOL_PACKET, PACKET_VNET_HDR, &one, sizeof one), 0);

    struct Case {
        const char *name;
        std::vector<uint8_t> hdr, frame;
        uint32_t mss;
        bool csum;
        bool icmp_completed;
    };
    std::vector<uint8_t> icmp = ipv4_frame(1, 56);
    icmp[34] = 8;
    const Case cases[] = {
        {"a TCP GSO packet", vnet_hdr(1, 1, 54, 1000, 34, 16), ipv4_frame(6, 3000), 1000, true, false},
        {"UDP with its checksum open", vnet_hdr(1, 0, 0, 0, 34, 6), ipv4_frame(17, 100), 0, true, false},
        {"nothing asked", vnet_hdr(0, 0, 0, 0, 0, 0), ipv4_frame(17, 100), 0, false, false},
        {"an ICMP checksum open is completed here", vnet_hdr(1, 0, 0, 0, 34, 2), icmp, 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> l(g_mutex);
            g_frames.clear();
            g_marks.clear();
        }
        std::vector<uint8_t> out = c.hdr;
        out.insert(out.end(), c.frame.begin(), c.frame.end());
        ASSERT_EQ(send(peer, out.data(), out.size(), 0), static_cast<ssize_t>(out.size())) << strerror(errno);
        std::vector<uint8_t> got;
        Marks marks{};
        for (int i = 0; i < 400 && got.empty(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::lock_guard<std::mutex> l(g_mutex);
            for (size_t k = 0; k < g_frames.size(); k++)
                if (is_ours(g_frames[k])) {
                    got = g_frames[k];
                    marks = g_marks[k];
                }
        }
        ASSERT_EQ(got.size(), c.frame.size()) << "one frame, whole";
        EXPECT_EQ(marks.mss, c.mss);
        EXPECT_EQ(marks.csum, c.csum);
        if (c.icmp_completed) {
            uint32_t sum = 0;
            for (size_t i = 34; i + 1 < got.size(); i += 2) sum += static_cast<uint32_t>(got[i] << 8 | got[i + 1]);
            while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
            EXPECT_EQ(sum, 0xFFFFu) << "the ICMP checksum verifies";
        } else {
            EXPECT_EQ(got, c.frame);
        }
    }

    // The marks leave as the header: a large TCP packet for the kernel to cut.
    std::vector<uint8_t> big = ipv4_frame(6, 3000);
    vmk_PktListInternal list;
    vmk_PktListInit(&list);
    vmk_PktHandle *p = vmksim_PktCreate(big.data(), static_cast<uint32_t>(big.size()), ~0u, 0);
    vmk_PktSetLargeTcpPacket(p, 1200);
    vmk_PktSetMustCsum(p);
    vmk_PktListAppendPkt(&list, p);
    ASSERT_EQ(vmk_PortOutput(port_, &list, VMK_FALSE), VMK_OK);
    std::vector<uint8_t> in;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (in.empty() && std::chrono::steady_clock::now() < end) {
        struct pollfd pf = {peer, POLLIN, 0};
        if (poll(&pf, 1, 100) <= 0) continue;
        std::vector<uint8_t> buf(70000);
        ssize_t n = recv(peer, buf.data(), buf.size(), 0);
        if (n < 10) continue;
        buf.resize(static_cast<size_t>(n));
        if (is_ours(std::vector<uint8_t>(buf.begin() + 10, buf.end()))) in = buf;
    }
    ASSERT_EQ(in.size(), 10 + big.size());
    // The header length as the kernel reads it back is its own (the
    // packet's linear part): it is left out.
    in[2] = in[3] = 0;
    EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.begin() + 10), vnet_hdr(1, 1, 0, 1200, 34, 16));
    EXPECT_EQ(std::vector<uint8_t>(in.begin() + 10, in.end()), big);
    close(peer);
}

// 'inner' (an IPv4 or IPv6 frame) inside VXLAN over IPv4 to port 8472, as
// the switch wraps it: its outer UDP checksum 'udp_sum' (0: none).
std::vector<uint8_t> in_vxlan(const std::vector<uint8_t> &inner, uint16_t udp_sum = 0)
{
    std::vector<uint8_t> f(50, 0);
    const uint8_t macs[12] = {0x02, 0, 0, 0, 0, 0xcc, 0x02, 0, 0, 0, 0, 0xdd};
    memcpy(f.data(), macs, 12);
    f[12] = 0x08;
    uint8_t *o = f.data() + 14;
    const uint32_t total = 36 + static_cast<uint32_t>(inner.size());
    o[0] = 0x45;
    o[2] = static_cast<uint8_t>(total >> 8);
    o[3] = static_cast<uint8_t>(total);
    o[6] = 0x40;
    o[8] = 64;
    o[9] = 17;
    const uint8_t addrs[8] = {10, 98, 0, 1, 10, 98, 0, 2};
    memcpy(o + 12, addrs, 8);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += static_cast<uint32_t>(o[i] << 8 | o[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    o[10] = static_cast<uint8_t>(~sum >> 8);
    o[11] = static_cast<uint8_t>(~sum);
    uint8_t *u = o + 20;
    u[0] = 0xc3;
    u[2] = 0x21;
    u[3] = 0x18;   // 8472
    u[4] = static_cast<uint8_t>((total - 20) >> 8);
    u[5] = static_cast<uint8_t>(total - 20);
    u[6] = static_cast<uint8_t>(udp_sum >> 8);
    u[7] = static_cast<uint8_t>(udp_sum);
    u[8] = 0x08;
    u[14] = 0x64;
    f.insert(f.end(), inner.begin(), inner.end());
    return f;
}

// The same TCP frame over IPv6.
std::vector<uint8_t> ipv6_tcp_frame(uint32_t payload)
{
    std::vector<uint8_t> f(14 + 40 + 20 + payload, 0);
    const uint8_t macs[12] = {0x02, 0, 0, 0, 0, 0xbb, 0x02, 0, 0, 0, 0, 0xaa};
    memcpy(f.data(), macs, 12);
    f[12] = 0x86;
    f[13] = 0xdd;
    uint8_t *ip = f.data() + 14;
    ip[0] = 0x60;
    ip[4] = static_cast<uint8_t>((20 + payload) >> 8);
    ip[5] = static_cast<uint8_t>(20 + payload);
    ip[6] = 6;
    ip[7] = 64;
    ip[8] = ip[24] = 0xfd;
    ip[23] = 1;
    ip[39] = 2;
    ip[40] = 0x9c;
    ip[41] = 0x40;
    ip[43] = 0x50;
    ip[52] = 0x50;
    return f;
}

// Frames to UDP port 8472 that arrive on 'fd' within 'ms', each with the tag
// the receiving kernel took into its metadata put back.
std::vector<std::vector<uint8_t>> vxlan_frames(int fd, int ms)
{
    std::vector<std::vector<uint8_t>> got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        std::vector<uint8_t> buf(70000);
        struct iovec iov = {buf.data(), buf.size()};
        char ctl[CMSG_SPACE(sizeof(struct tpacket_auxdata))];
        struct msghdr msg {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = ctl;
        msg.msg_controllen = sizeof ctl;
        ssize_t n = recvmsg(fd, &msg, 0);
        if (n <= 0) continue;
        buf.resize(static_cast<size_t>(n));
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            struct tpacket_auxdata aux;
            if (c->cmsg_level != SOL_PACKET || c->cmsg_type != PACKET_AUXDATA) continue;
            memcpy(&aux, CMSG_DATA(c), sizeof aux);
            if ((aux.tp_status & TP_STATUS_VLAN_VALID) == 0) continue;
            uint8_t tag[4] = {0x81, 0x00, static_cast<uint8_t>(aux.tp_vlan_tci >> 8), static_cast<uint8_t>(aux.tp_vlan_tci)};
            buf.insert(buf.begin() + 12, tag, tag + 4);
        }
        const size_t ip = buf.size() > 16 && buf[12] == 0x81 ? 18 : 14;
        if (buf.size() > ip + 24 && buf[ip - 2] == 0x08 && buf[ip + 9] == 17 && buf[ip + 22] == 0x21 && buf[ip + 23] == 0x18)
            got.push_back(buf);
    }
    return got;
}

// A large TCP packet inside VXLAN leaves an uplink whose card segments
// inside VXLAN whole, with its tag, for the kernel to segment where a device
// needs it (a veth carries it whole); one with an outer UDP checksum the
// card cuts itself, and any other port the host cuts. The TAP the uplink
// hands them through goes with its backend.
TEST_F(Backend, LargeTcpInsideVxlanLeavesAnUplinksCardWhole)
{
    vmksim_PortSpec desc;
    desc.kind = VMKSIM_PORT_UPLINK;
    desc.clientName = "vmnic1";
    desc.hwCapsSupported = VMKSIM_DEVCAP_VXLAN_OFFLOAD;
    vmk_PortID up = 0;
    ASSERT_EQ(vmksim_PortCreate("ps0", desc, &up), VMK_OK);
    ASSERT_EQ(vmksim_PortConnect(up), VMK_OK);
    ASSERT_EQ(vmksim_PortEnable(up), VMK_OK);
    uint64_t granted = 0;
    ASSERT_EQ(vmk_PortUpdateDevCap(up, VMKSIM_DEVCAP_VXLAN_OFFLOAD, &granted), VMK_OK);
    int peer = raw_socket("kbt1");
    ASSERT_GE(peer, 0);
    struct Case {
        const char *name;
        bool uplink;
        std::vector<uint8_t> frame;
        uint16_t tci;
        uint32_t mss;    // what a 1500-byte underlay leaves the inner frame
        size_t frames;   // on the wire
        uint64_t whole, nic_cut, sw_cut;
    };
    const Case cases[] = {
        {"IPv4 inside, by the uplink", true, in_vxlan(ipv4_frame(6, 7000)), 0, 1410, 1, 1, 0, 0},
        {"IPv6 inside, tagged, by the uplink", true, in_vxlan(ipv6_tcp_frame(7000)), kTci, 1390, 1, 1, 0, 0},
        {"an outer UDP checksum, by the uplink", true, in_vxlan(ipv4_frame(6, 7000), 0x1234), 0, 1410, 5, 0, 1, 0},
        {"by a virtual port", false, in_vxlan(ipv4_frame(6, 7000)), 0, 1410, 5, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const vmk_PortID port = c.uplink ? up : port_;
        std::string error;
        ASSERT_EQ(vmksim_PortAttach(port, VMKSIM_BACKEND_AFPACKET_RING, "kbt0", &error), VMK_OK) << error;
        vmksim_PortInfo before;
        ASSERT_TRUE(vmksim_PortGetInfo(port, &before));
        vmk_PktListInternal list;
        vmk_PktListInit(&list);
        vmk_PktHandle *p = vmksim_PktCreate(c.frame.data(), static_cast<uint32_t>(c.frame.size()), ~0u, 0);
        vmk_PktSetLargeTcpPacket(p, c.mss);
        vmk_PktSetMustCsum(p);
        vmk_PktVlanIDSet(p, c.tci & 0xFFF);
        vmk_PktPrioritySet(p, static_cast<uint8_t>(c.tci >> 13));
        vmk_PktListAppendPkt(&list, p);
        ASSERT_EQ(vmk_PortOutput(port, &list, VMK_FALSE), VMK_OK);
        const std::vector<std::vector<uint8_t>> got = vxlan_frames(peer, 300);
        ASSERT_EQ(got.size(), c.frames);
        if (c.frames == 1) {
            std::vector<uint8_t> sent = c.frame;
            if (c.tci != 0) {
                const uint8_t tag[4] = {0x81, 0x00, static_cast<uint8_t>(c.tci >> 8), static_cast<uint8_t>(c.tci)};
                sent.insert(sent.begin() + 12, tag, tag + 4);
            }
            EXPECT_EQ(got[0], sent);
        } else {
            for (const auto &f : got) EXPECT_LE(f.size(), 1514u);
        }
        vmksim_PortInfo info;
        ASSERT_TRUE(vmksim_PortGetInfo(port, &info));
        EXPECT_EQ(info.txNicWhole - before.txNicWhole, c.whole);
        EXPECT_EQ(info.txNicCut - before.txNicCut, c.nic_cut);
        EXPECT_EQ(info.txSwCut - before.txSwCut, c.sw_cut);
        EXPECT_EQ(info.txDropped - before.txDropped, 0u);
        ASSERT_EQ(vmksim_PortAttach(port, VMKSIM_BACKEND_NONE, "", &error), VMK_OK) << error;
    }
    close(peer);
    char line[256];
    FILE *links = popen("ip -o link show 2>/dev/null", "r");
    ASSERT_NE(links, nullptr);
    std::string all;
    while (fgets(line, sizeof line, links) != nullptr) all += line;
    pclose(links);
    EXPECT_EQ(all.find("kxtnl"), std::string::npos) << all;
}

TEST_F(Backend, BadInterfacesAreRefused)
{
    std::string error;
    for (vmksim_BackendKind k : {VMKSIM_BACKEND_AFPACKET, VMKSIM_BACKEND_AFPACKET_RING, VMKSIM_BACKEND_AFPACKET_SOCKET}) {
        EXPECT_EQ(vmksim_PortAttach(port_, k, "nosuchif0", &error), VMK_NOT_FOUND);
        EXPECT_EQ(vmksim_PortAttach(port_, k, "../x", &error), VMK_BAD_PARAM);
    }
    EXPECT_EQ(vmksim_PortAttach(port_, VMKSIM_BACKEND_TAP, std::string(20, 'a'), &error), VMK_BAD_PARAM);
    EXPECT_EQ(vmksim_PortAttach(port_, VMKSIM_BACKEND_TAP_VNET, std::string(20, 'a'), &error), VMK_BAD_PARAM);
}

}  // namespace
