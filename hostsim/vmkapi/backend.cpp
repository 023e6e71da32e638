// Port backends that carry real frames: a Linux TAP device, or an AF_PACKET
// socket on an existing interface (a veth whose peer sits in a network
// namespace). Each has one receive thread that drains its descriptor in
// batches into packet lists and hands every list to the portset; frames
// leave in batches from whatever thread the switch transmits on. Packets come
// from the stand-in's per-thread caches, so nothing is allocated per frame.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "port_internal.h"

namespace vmksim {

namespace {

constexpr uint32_t kBatch = 64;             // frames per receive call and per list
constexpr uint16_t kRxHeadroom = 128;       // room for a tag put back and headers pushed later
constexpr uint32_t kRxFrameMax = 2048;      // larger frames are dropped
// A veth or TAP hands over frames as short as their sender wrote them; on a
// wire they are at least 60 bytes (the sending NIC pads), and so they are here.
constexpr uint32_t kMinFrame = 60;

uint32_t pad_short(vmk_PktHandle *p, uint32_t len)
{
    if (len >= kMinFrame) return len;
    memset(vmk_PktFrameMappedPointerGet(p) + len, 0, kMinFrame - len);
    return kMinFrame;
}
constexpr int kSocketBuffer = 4 << 20;
constexpr uint32_t kSpinRounds = 16;     // empty receive calls before the thread sleeps again

bool ifname_ok(const std::string &n)
{
    if (n.empty() || n.size() >= IFNAMSIZ) return false;
    for (char c : n)
        if (c == '/' || c == ' ' || c == '\0' || c == '\n') return false;
    return true;
}

// A packet whose whole buffer is frame room behind kRxHeadroom bytes.
vmk_PktHandle *rx_packet(vmk_PortID port)
{
    vmk_PktHandle *p = nullptr;
    if (vmk_PktAlloc(kRxHeadroom + kRxFrameMax, &p) != VMK_OK) return nullptr;
    if (vmk_PktFrameLenSet(p, kRxHeadroom + kRxFrameMax) != VMK_OK || vmk_PktPushHeadroom(p, kRxHeadroom) != VMK_OK) {
        vmk_PktRelease(p);
        return nullptr;
    }
    vmk_PktSrcPortIDSet(p, port);
    return p;
}

class FdBackend : public Backend {
public:
    FdBackend(Port *port, int fd, bool tap, std::string desc) : port_(port), fd_(fd), tap_(tap), desc_(std::move(desc))
    {
        stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] { rx_loop(); });
    }
    ~FdBackend() override
    {
        stop();
        close(fd_);
        if (stop_fd_ >= 0) close(stop_fd_);
    }
    std::string describe() const override { return desc_; }

    void stop() override
    {
        std::lock_guard<std::mutex> g(stop_m_);
        if (!thread_.joinable()) return;
        stopping_.store(true);
        uint64_t one = 1;
        if (write(stop_fd_, &one, sizeof one) != sizeof one) {
        }
        thread_.join();
    }

    void transmit(Port *port, vmk_PktList list) override
    {
        vmk_PktHandle *pkts[kBatch];
        for (;;) {
            uint32_t n = 0;
            while (n < kBatch) {
                vmk_PktHandle *p = vmk_PktListPopFirstPkt(list);
                if (p == nullptr) break;
                pkts[n++] = p;
            }
            if (n == 0) return;
            send_batch(port, pkts, n);
            for (uint32_t i = 0; i < n; i++) vmk_PktRelease(pkts[i]);
        }
    }

private:
    void send_batch(Port *port, vmk_PktHandle **pkts, uint32_t n)
    {
        struct iovec iov[kBatch][VMK_PKT_MAX_SEGS];
        struct mmsghdr msgs[kBatch];
        uint64_t bytes[kBatch];
        uint32_t m = 0, dropped = 0;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t len = vmk_PktFrameLenGet(pkts[i]);
            if (len < 14) {
                dropped++;
                continue;
            }
            uint32_t k = 0;
            vmk_PktFrag f;
            while (k < VMK_PKT_MAX_SEGS && vmk_PktFragGet(pkts[i], &f, static_cast<uint16_t>(k)) == VMK_OK) {
                iov[m][k].iov_base = f.addr;
                iov[m][k].iov_len = f.length;
                k++;
            }
            memset(&msgs[m], 0, sizeof msgs[m]);
            msgs[m].msg_hdr.msg_iov = iov[m];
            msgs[m].msg_hdr.msg_iovlen = k;
            bytes[m] = len;
            m++;
        }
        uint32_t sent = 0;
        uint64_t sent_bytes = 0;
        if (tap_) {
            for (uint32_t i = 0; i < m; i++) {
                if (writev(fd_, msgs[i].msg_hdr.msg_iov, static_cast<int>(msgs[i].msg_hdr.msg_iovlen)) < 0) continue;
                sent++;
                sent_bytes += bytes[i];
            }
        } else {
            uint32_t off = 0;
            while (off < m) {
                int r = sendmmsg(fd_, msgs + off, m - off, MSG_DONTWAIT);
                if (r <= 0) {
                    if (r < 0 && errno == EINTR) continue;
                    // The first frame of the rest was refused (queue full, too
                    // large): it is dropped and the others are tried.
                    off++;
                    continue;
                }
                for (int i = 0; i < r; i++) sent_bytes += bytes[off + static_cast<uint32_t>(i)];
                sent += static_cast<uint32_t>(r);
                off += static_cast<uint32_t>(r);
            }
        }
        dropped += m - sent;
        port->tx_frames.fetch_add(sent, std::memory_order_relaxed);
        port->tx_bytes.fetch_add(sent_bytes, std::memory_order_relaxed);
        if (dropped != 0) port->tx_dropped.fetch_add(dropped, std::memory_order_relaxed);
    }

    // Puts back the 802.1Q tag that the kernel took off into the metadata.
    static void restore_tag(vmk_PktHandle *p, const struct tpacket_auxdata *aux)
    {
        if ((aux->tp_status & TP_STATUS_VLAN_VALID) == 0) return;
        if (vmk_PktFrameLenGet(p) < 12 || vmk_PktPullHeadroom(p, 4) != VMK_OK) return;
        uint8_t *d = vmk_PktFrameMappedPointerGet(p);
        memmove(d, d + 4, 12);
        uint16_t tpid = (aux->tp_status & TP_STATUS_VLAN_TPID_VALID) != 0 ? aux->tp_vlan_tpid : 0x8100;
        d[12] = static_cast<uint8_t>(tpid >> 8);
        d[13] = static_cast<uint8_t>(tpid);
        d[14] = static_cast<uint8_t>(aux->tp_vlan_tci >> 8);
        d[15] = static_cast<uint8_t>(aux->tp_vlan_tci);
    }

    // Receives into 'slots' (refilled as used); the number of frames read.
    uint32_t receive_batch(vmk_PktHandle **slots)
    {
        uint32_t have = 0;
        while (have < kBatch) {
            if (slots[have] == nullptr) slots[have] = rx_packet(port_->id);
            if (slots[have] == nullptr) break;
            have++;
        }
        if (have == 0) return 0;
        vmk_PktListInternal list;
        vmk_PktListInit(&list);
        uint64_t bytes = 0;
        uint32_t got = 0, dropped = 0;
        if (tap_) {
            while (got < have) {
                ssize_t r = read(fd_, vmk_PktFrameMappedPointerGet(slots[got]), kRxFrameMax);
                if (r <= 0) break;
                if (r < 14) {
                    dropped++;   // the slot is used again
                    continue;
                }
                uint32_t len = pad_short(slots[got], static_cast<uint32_t>(r));
                vmk_PktFrameLenSet(slots[got], len);
                bytes += len;
                got++;
            }
            for (uint32_t i = 0; i < got; i++) {
                vmk_PktListAppendPkt(&list, slots[i]);
                slots[i] = nullptr;
            }
        } else {
            struct iovec iov[kBatch];
            struct mmsghdr msgs[kBatch];
            union {
                struct cmsghdr h;
                char buf[CMSG_SPACE(sizeof(struct tpacket_auxdata))];
            } ctl[kBatch];
            for (uint32_t i = 0; i < have; i++) {
                iov[i].iov_base = vmk_PktFrameMappedPointerGet(slots[i]);
                iov[i].iov_len = kRxFrameMax;
                memset(&msgs[i], 0, sizeof msgs[i]);
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
                msgs[i].msg_hdr.msg_control = ctl[i].buf;
                msgs[i].msg_hdr.msg_controllen = sizeof ctl[i].buf;
            }
            int r = recvmmsg(fd_, msgs, have, MSG_DONTWAIT, nullptr);
            if (r <= 0) return 0;
            got = static_cast<uint32_t>(r);
            for (uint32_t i = 0; i < got; i++) {
                uint32_t len = msgs[i].msg_len;
                if ((msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 || len < 14) {
                    dropped++;
                    continue;   // the slot keeps its packet
                }
                vmk_PktFrameLenSet(slots[i], pad_short(slots[i], len));
                for (struct cmsghdr *c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c != nullptr;
                     c = CMSG_NXTHDR(&msgs[i].msg_hdr, c)) {
                    if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA &&
                        c->cmsg_len >= CMSG_LEN(sizeof(struct tpacket_auxdata))) {
                        struct tpacket_auxdata aux;
                        memcpy(&aux, CMSG_DATA(c), sizeof aux);
                        restore_tag(slots[i], &aux);
                    }
                }
                bytes += vmk_PktFrameLenGet(slots[i]);
                vmk_PktListAppendPkt(&list, slots[i]);
                slots[i] = nullptr;
            }
        }
        if (dropped != 0) port_->rx_dropped.fetch_add(dropped, std::memory_order_relaxed);
        port_host_input(port_, &list, bytes);
        return got;
    }

    void rx_loop()
    {
        char name[16];
        snprintf(name, sizeof name, "rx:%s", desc_.substr(desc_.find(' ') + 1).c_str());
        pthread_setname_np(pthread_self(), name);
        vmk_PktHandle *slots[kBatch] = {};
        for (;;) {
            struct pollfd p[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            int r = poll(p, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if ((p[1].revents & POLLIN) != 0) break;
            if ((p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p[0].revents & POLLIN) == 0) {
                // The interface went away: wait for the stop.
                poll(&p[1], 1, -1);
                break;
            }
            // Drain, and keep asking a while after the device runs dry: under
            // load the next frames come within microseconds, and a sleep and
            // wake-up per batch costs more than they do.
            uint32_t idle = 0;
            while (!stopping_.load(std::memory_order_relaxed)) {
                if (receive_batch(slots) != 0)
                    idle = 0;
                else if (++idle > kSpinRounds)
                    break;
            }
        }
        for (vmk_PktHandle *p : slots)
            if (p != nullptr) vmk_PktRelease(p);
    }

    Port *port_;
    int fd_;
    bool tap_;
    std::string desc_;
    int stop_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex stop_m_;
    std::thread thread_;
};

VMK_ReturnStatus errno_status(int e)
{
    return e == EPERM || e == EACCES ? VMK_NO_PERMISSION : e == ENODEV || e == ENXIO ? VMK_NOT_FOUND : VMK_FAILURE;
}

void set_up(const std::string &ifname)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    struct ifreq ifr {};
    memcpy(ifr.ifr_name, ifname.c_str(), ifname.size());
    if (ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_UP) == 0) {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        ioctl(s, SIOCSIFFLAGS, &ifr);
    }
    close(s);
}

}  // namespace

Backend *backend_tap_open(Port *port, const std::string &ifname, std::string &error, VMK_ReturnStatus &st)
{
    if (!ifname_ok(ifname)) {
        error = "bad interface name";
        st = VMK_BAD_PARAM;
        return nullptr;
    }
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::string("/dev/net/tun: ") + strerror(errno);
        st = errno_status(errno);
        return nullptr;
    }
    struct ifreq ifr {};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    memcpy(ifr.ifr_name, ifname.c_str(), ifname.size());
    if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
        error = "TUNSETIFF " + ifname + ": " + strerror(errno);
        st = errno_status(errno);
        close(fd);
        return nullptr;
    }
    set_up(ifname);
    return new FdBackend(port, fd, true, "tap " + ifname);
}

Backend *backend_afpacket_open(Port *port, const std::string &ifname, std::string &error, VMK_ReturnStatus &st)
{
    if (!ifname_ok(ifname)) {
        error = "bad interface name";
        st = VMK_BAD_PARAM;
        return nullptr;
    }
    unsigned idx = if_nametoindex(ifname.c_str());
    if (idx == 0) {
        error = "no interface " + ifname;
        st = VMK_NOT_FOUND;
        return nullptr;
    }
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
    if (fd < 0) {
        error = std::string("AF_PACKET socket: ") + strerror(errno);
        st = errno_status(errno);
        return nullptr;
    }
    int one = 1, size = kSocketBuffer;
    // Frames this socket sends must not come back as received; the queueing
    // layer is skipped as a NIC driver's ring would be.
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
    setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one);
    setsockopt(fd, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    struct sockaddr_ll sll {};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = static_cast<int>(idx);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&sll), sizeof sll) != 0) {
        error = "bind " + ifname + ": " + strerror(errno);
        st = errno_status(errno);
        close(fd);
        return nullptr;
    }
    struct packet_mreq mr {};
    mr.mr_ifindex = static_cast<int>(idx);
    mr.mr_type = PACKET_MR_PROMISC;
    setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr);
    // Frames queued before the bind belong to no port: drop them.
    char junk[64];
    while (recv(fd, junk, sizeof junk, MSG_DONTWAIT) >= 0) {
    }
    set_up(ifname);
    return new FdBackend(port, fd, false, "afpacket " + ifname);
}

}  // namespace vmksim
