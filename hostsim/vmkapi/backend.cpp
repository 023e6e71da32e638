// Port backends that carry real frames: a Linux TAP device (optionally with
// the virtio-net header, through which the kernel hands over large TCP
// packets and frames whose checksum is still to be completed), an AF_PACKET
// socket on an existing interface (a veth whose peer sits in a network
// namespace), or an AF_PACKET socket with memory-mapped receive and transmit
// rings on one (several such sockets, "lanes", that the kernel spreads the
// flows over). Each socket has one receive thread that hands what one poll
// brought in to the portset as one packet list; frames leave in batches from
// whatever thread the switch transmits on. Packets come from the stand-in's per-thread
// caches, so nothing is allocated per frame.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <linux/filter.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/pkt_cls.h>
#include <linux/pkt_sched.h>
#include <linux/rtnetlink.h>
#include <linux/tc_act/tc_mirred.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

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

// The host's NICs carry a frame's 802.1Q tag in the packet's metadata, not
// in its bytes: it is taken off on receive and put on at transmit, as the
// NIC does. A tag of another kind (802.1ad) stays in the frame.
constexpr uint16_t kTpid8021Q = 0x8100;

void tag_to_meta(vmk_PktHandle *p, uint16_t tci)
{
    vmk_PktVlanIDSet(p, tci & 0xFFF);
    vmk_PktPrioritySet(p, static_cast<uint8_t>(tci >> 13));
}

// The tag that the kernel took off into its own metadata (AF_PACKET).
void take_kernel_tag(vmk_PktHandle *p, uint32_t status, uint16_t tci, uint16_t tpid)
{
    if ((status & TP_STATUS_VLAN_VALID) == 0) return;
    if ((status & TP_STATUS_VLAN_TPID_VALID) == 0) tpid = kTpid8021Q;
    if (tpid == kTpid8021Q) {
        tag_to_meta(p, tci);
        return;
    }
    if (vmk_PktFrameLenGet(p) < 12 || vmk_PktPullHeadroom(p, 4) != VMK_OK) return;
    uint8_t *d = vmk_PktFrameMappedPointerGet(p);
    if (d == nullptr) return;
    memmove(d, d + 4, 12);
    d[12] = static_cast<uint8_t>(tpid >> 8);
    d[13] = static_cast<uint8_t>(tpid);
    d[14] = static_cast<uint8_t>(tci >> 8);
    d[15] = static_cast<uint8_t>(tci);
}

// The tag still in the frame's bytes (a TAP device hands it over so). True
// when it was taken off: the frame then starts 4 bytes later.
bool take_frame_tag(vmk_PktHandle *p)
{
    uint8_t *d = vmk_PktFrameMappedPointerGet(p);
    if (d == nullptr || vmk_PktFrameLenGet(p) < 18 || (d[12] << 8 | d[13]) != kTpid8021Q) return false;
    uint16_t tci = static_cast<uint16_t>(d[14] << 8 | d[15]);
    memmove(d + 4, d, 12);
    if (vmk_PktPushHeadroom(p, 4) != VMK_OK) {
        memmove(d, d + 4, 12);
        return false;
    }
    tag_to_meta(p, tci);
    return true;
}

// The 4 tag bytes a frame leaves with, from its metadata; false for none.
bool frame_tag(vmk_PktHandle *p, uint8_t tag[4])
{
    uint16_t vlan = vmk_PktVlanIDGet(p);
    if (vlan == 0) return false;
    uint16_t tci = static_cast<uint16_t>(vmk_PktPriorityGet(p) << 13 | vlan);
    tag[0] = static_cast<uint8_t>(kTpid8021Q >> 8);
    tag[1] = static_cast<uint8_t>(kTpid8021Q);
    tag[2] = static_cast<uint8_t>(tci >> 8);
    tag[3] = static_cast<uint8_t>(tci);
    return true;
}

// Copies a frame of 'len' bytes (at least 14) into 'd', with 'tag' (or no
// tag) behind its addresses; the bytes written.
uint32_t copy_frame(vmk_PktHandle *p, uint32_t len, const uint8_t *tag, uint8_t *d)
{
    uint32_t off = 0, out = 0;
    vmk_PktFrag f;
    for (uint16_t k = 0; off < len && vmk_PktFragGet(p, &f, k) == VMK_OK; k++) {
        uint32_t n = std::min<uint32_t>(f.length, len - off);
        const uint8_t *src = static_cast<const uint8_t *>(f.addr);
        if (tag != nullptr && off <= 12 && off + n >= 12) {
            uint32_t head = 12 - off;
            memcpy(d + out, src, head);
            memcpy(d + out + head, tag, 4);
            out += head + 4;
            src += head;
            n -= head;
            off += head;
            tag = nullptr;
        }
        memcpy(d + out, src, n);
        out += n;
        off += n;
    }
    return out;
}

// Whether the interface a socket was bound to (by index) is gone: a veth
// whose namespace end was deleted takes the host end with it.
bool interface_gone(const std::string &ifname, unsigned idx)
{
    return if_nametoindex(ifname.c_str()) != idx;
}

// The kernel reports an error on a packet socket once, when its interface
// goes down; a deleted interface is unregistered a moment later, and then
// nothing more is reported. After an error the interface is therefore looked
// for again every kWatchMs while the thread waits (an interface taken down
// by hand and brought up again costs a look that often).
constexpr int kWatchMs = 50;
struct GoneWatch {
    bool watching = false;
    void suspect() { watching = true; }
    int timeout_ms() const { return watching ? kWatchMs : -1; }
    bool gone(const std::string &ifname, unsigned idx) const { return watching && interface_gone(ifname, idx); }
};

// ---- The interface's link -------------------------------------------------------------

// Whether the interface is running (up, with its carrier), as the kernel
// says now; 'gone' when there is no such interface any more.
bool interface_running(const std::string &ifname, unsigned idx, bool *gone)
{
    *gone = interface_gone(ifname, idx);
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return true;
    struct ifreq ifr {};
    memcpy(ifr.ifr_name, ifname.c_str(), std::min(ifname.size(), sizeof ifr.ifr_name - 1));
    const bool running = ioctl(s, SIOCGIFFLAGS, &ifr) != 0 || (ifr.ifr_flags & IFF_RUNNING) != 0;
    close(s);
    return running;
}

// The backing interface's link as a NIC's driver reports it: a thread of
// its own reads the namespace's link notices, the interface's carrier
// (IFF_RUNNING: up, with its peer or its reader) becomes the port's link
// as it changes, and the interface's removal (or its move to another
// namespace) is the backend's loss. A carrier missing at the start counts
// as a change: the port's link goes down with it. A TAP device ('moves')
// may move into a machine's namespace and carry on through its descriptor:
// once it has left, its link is no longer watched (its deletion shows on
// the descriptor).
class LinkWatch {
public:
    LinkWatch(Port *port, std::string desc, std::string ifname, unsigned idx, bool moves, std::function<void()> gone)
        : port_(port), desc_(std::move(desc)), ifname_(std::move(ifname)), idx_(idx), moves_(moves),
          gone_(std::move(gone))
    {
        // Listening first: a change after the look is heard.
        fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        struct sockaddr_nl a {};
        a.nl_family = AF_NETLINK;
        a.nl_groups = RTMGRP_LINK;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
        stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd_ < 0 || stop_fd_ < 0 || idx_ == 0) return;   // the port keeps the link it was given
        thread_ = std::thread([this] { run(); });
    }
    ~LinkWatch()
    {
        stop();
        if (fd_ >= 0) close(fd_);
        if (stop_fd_ >= 0) close(stop_fd_);
    }
    LinkWatch(const LinkWatch &) = delete;
    LinkWatch &operator=(const LinkWatch &) = delete;

    // Idempotent; called before the port goes away, the portset not held
    // (the thread takes it to report a change).
    void stop()
    {
        std::lock_guard<std::mutex> g(stop_m_);
        if (!thread_.joinable()) return;
        uint64_t one = 1;
        if (write(stop_fd_, &one, sizeof one) != sizeof one) {
        }
        thread_.join();
    }

private:
    // The interface as it is now; false once it is gone.
    bool look()
    {
        bool gone = false;
        const bool running = interface_running(ifname_, idx_, &gone);
        if (gone) {
            if (!moves_) gone_();
            return false;
        }
        carrier(running);
        return true;
    }

    void carrier(bool running)
    {
        if (running == running_) return;
        running_ = running;
        port_backend_carrier(port_, desc_, running);
    }

    // The notices of a read: false once the interface is gone.
    bool notices(const uint8_t *buf, size_t len)
    {
        size_t at = 0;
        while (len - at >= sizeof(struct nlmsghdr)) {
            struct nlmsghdr h;
            memcpy(&h, buf + at, sizeof h);
            if (h.nlmsg_len < sizeof h || h.nlmsg_len > len - at) break;
            if ((h.nlmsg_type == RTM_NEWLINK || h.nlmsg_type == RTM_DELLINK) &&
                h.nlmsg_len >= NLMSG_LENGTH(sizeof(struct ifinfomsg))) {
                struct ifinfomsg ifi;
                memcpy(&ifi, buf + at + NLMSG_HDRLEN, sizeof ifi);
                if (ifi.ifi_index > 0 && static_cast<unsigned>(ifi.ifi_index) == idx_) {
                    if (h.nlmsg_type == RTM_DELLINK) {
                        if (!moves_) gone_();
                        return false;
                    }
                    carrier((ifi.ifi_flags & IFF_RUNNING) != 0);
                }
            }
            at += NLMSG_ALIGN(h.nlmsg_len);
            if (at > len) break;
        }
        return true;
    }

    void run()
    {
        char name[16];
        snprintf(name, sizeof name, "link:%s", ifname_.c_str());
        pthread_setname_np(pthread_self(), name);
        if (!look()) return;
        alignas(struct nlmsghdr) uint8_t buf[16384];
        for (;;) {
            struct pollfd p[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if ((p[1].revents & POLLIN) != 0) return;
            bool lost = false;
            for (;;) {
                const ssize_t r = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
                if (r > 0) {
                    if (!notices(buf, static_cast<size_t>(r))) return;
                } else if (r < 0 && errno == EINTR) {
                    continue;
                } else if (r < 0 && errno == ENOBUFS) {
                    lost = true;   // notices were lost: the interface is looked at instead
                } else {
                    break;
                }
            }
            if (lost && !look()) return;
        }
    }

    Port *port_;
    std::string desc_, ifname_;
    unsigned idx_;
    bool moves_;
    std::function<void()> gone_;
    bool running_ = true;   // the thread's alone: the link the port was given counts as up
    int fd_ = -1, stop_fd_ = -1;
    std::mutex stop_m_;
    std::thread thread_;
};

// ---- The virtio-net header -------------------------------------------------------------

// struct virtio_net_hdr, little-endian (TUNSETVNETLE; AF_PACKET's is the
// machine's, little-endian here): flags, GSO type, header length, GSO size,
// checksum start and offset.
constexpr uint32_t kVnetHdrLen = 10;
constexpr uint8_t kVnetNeedsCsum = 1, kVnetDataValid = 2;
constexpr uint8_t kVnetGsoNone = 0, kVnetGsoTcpv4 = 1, kVnetGsoTcpv6 = 4, kVnetGsoUdpL4 = 5, kVnetGsoEcn = 0x80;
// The most datagrams one UDP GSO packet carries (as many as the kernel lets
// a UDP_SEGMENT send make): a header that asks for more lies.
constexpr uint32_t kUdpGsoSegmentsMax = 128;
// The largest frame a GSO packet makes: an IP length of 65535 behind an
// Ethernet header, a tag and (IPv6) its fixed header.
constexpr uint32_t kVnetFrameMax = 65535 + 14 + 4 + 40;

uint16_t get_le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put_le16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The transport header of a frame whose first 'n' bytes are 'f' (IP at 14):
// IPv4 unfragmented or IPv6 without extension headers, carrying TCP or UDP
// whose header lies within 'n'.
struct L4 {
    uint32_t at = 0;     // 0: none
    uint32_t end = 0;    // where the IP datagram ends, by its own length
    uint32_t hlen = 0;   // the TCP or UDP header's length
    uint8_t proto = 0;
    bool v6 = false;
};

L4 find_l4(const uint8_t *f, uint32_t n)
{
    L4 r;
    if (n < 14 + 40) return r;
    const uint16_t type = static_cast<uint16_t>(f[12] << 8 | f[13]);
    uint32_t at = 0, end = 0;
    if (type == 0x0800 && (f[14] >> 4) == 4) {
        const uint32_t ihl = (f[14] & 0xFu) * 4;
        if (ihl < 20 || ((f[20] << 8 | f[21]) & 0x3FFF) != 0) return r;
        at = 14 + ihl;
        end = 14u + (f[16] << 8 | f[17]);
        r.proto = f[23];
    } else if (type == 0x86DD && (f[14] >> 4) == 6) {
        at = 14 + 40;
        end = at + (f[18] << 8 | f[19]);
        r.proto = f[20];
        r.v6 = true;
    } else {
        return r;
    }
    if (r.proto == 17) {
        r.hlen = 8;
    } else if (r.proto == 6) {
        if (n < at + 20) return r;
        r.hlen = (f[at + 12] >> 4) * 4u;
        if (r.hlen < 20) return r;
    } else {
        return r;
    }
    if (n < at + r.hlen || end < at + r.hlen) return r;
    r.at = at;
    r.end = end;
    return r;
}

// Room for the headers find_l4 reads: Ethernet, IPv4 with options, TCP with options.
constexpr uint32_t kL4Peek = 14 + 60 + 60;

// Completes the checksum the kernel left to the NIC: the one's-complement
// sum from 'start' to the end, stored at start + offset. False when that
// lies outside the frame.
bool complete_csum(vmk_PktHandle *p, uint32_t start, uint32_t offset)
{
    const uint32_t len = vmk_PktFrameLenGet(p);
    if (vmk_PktFrameMappedLenGet(p) < len || start >= len || offset > len - start || len - start - offset < 2) return false;
    uint8_t *d = vmk_PktFrameMappedPointerGet(p);
    uint32_t sum = 0;
    for (uint32_t i = start; i + 1 < len; i += 2) sum += static_cast<uint32_t>(d[i] << 8 | d[i + 1]);
    if (((len - start) & 1) != 0) sum += static_cast<uint32_t>(d[len - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    uint16_t c = static_cast<uint16_t>(~sum);
    d[start + offset] = static_cast<uint8_t>(c >> 8);
    d[start + offset + 1] = static_cast<uint8_t>(c);
    return true;
}

// The header that came before a received frame, as the packet's marks: a
// TCP GSO packet over IPv4 or IPv6 becomes a large TCP packet with its MSS
// (one of a single segment only a packet whose checksum is due), a TCP or UDP
// checksum left open the checksum-needed mark; any other open checksum is
// completed here. A verified checksum ("data valid") is in the frame already.
// A TCP GSO packet inside VXLAN (its checksum start at the inner TCP header)
// becomes a large TCP packet too, for deliver to cut into whole frames.
// A UDP GSO packet (what a socket with UDP_SEGMENT sends) of several
// datagrams gets no marks: *udp_size is then its datagrams' payload size, for
// the caller to cut it into them (the switch's packets have no mark for it,
// and none of its ports takes it whole); one of a single datagram is a UDP
// datagram whose checksum is due. 'shift' is what taking a tag off the bytes
// moved the frame by. A header that lies about the frame, asks for what no
// backend offered (ECN, UDP fragmentation, other types or flags) or a GSO
// packet that is not of the transport it names makes the frame one to drop.
VMK_ReturnStatus vnet_to_marks(vmk_PktHandle *p, const uint8_t *vh, uint32_t shift, uint16_t *udp_size)
{
    *udp_size = 0;
    const uint8_t flags = vh[0], gso = vh[1];
    const uint16_t hdr_len = get_le16(vh + 2), gso_size = get_le16(vh + 4), start16 = get_le16(vh + 6),
                   offset = get_le16(vh + 8);
    const uint32_t len = vmk_PktFrameLenGet(p);
    const bool needs = (flags & kVnetNeedsCsum) != 0;
    if ((flags & ~(kVnetNeedsCsum | kVnetDataValid)) != 0 || (gso & kVnetGsoEcn) != 0) return VMK_NOT_SUPPORTED;
    if (gso != kVnetGsoNone && gso != kVnetGsoTcpv4 && gso != kVnetGsoTcpv6 && gso != kVnetGsoUdpL4)
        return VMK_NOT_SUPPORTED;
    if (gso == kVnetGsoNone && !needs) return VMK_OK;
    if (gso != kVnetGsoNone && hdr_len > len + shift) return VMK_BAD_PARAM;
    if (!needs) return VMK_BAD_PARAM;   // a GSO packet always leaves its checksum open
    if (start16 < shift + 14) return VMK_BAD_PARAM;
    const uint32_t start = start16 - shift;
    if (start >= len || offset > len - start || len - start - offset < 2) return VMK_BAD_PARAM;
    uint8_t f[kL4Peek];
    const uint32_t n = std::min<uint32_t>(len, sizeof f);
    if (vmk_PktCopyBytesOut(f, n, 0, p) != VMK_OK) return VMK_BAD_PARAM;
    const L4 l4 = find_l4(f, n);
    const bool ours = l4.at != 0 && start == l4.at && offset == (l4.proto == 6 ? 16 : 6) && l4.end <= len;
    if (gso == kVnetGsoNone) {
        if (ours) return vmk_PktSetMustCsum(p);
        return complete_csum(p, start, offset) ? VMK_OK : VMK_BAD_PARAM;
    }
    if (gso == kVnetGsoUdpL4) {
        if (!ours || l4.proto != 17) return VMK_NOT_SUPPORTED;
        const uint32_t payload = l4.end - l4.at - l4.hlen;
        if (gso_size == 0 || gso_size > len || payload > gso_size * kUdpGsoSegmentsMax) return VMK_BAD_PARAM;
        if (payload <= gso_size) return vmk_PktSetMustCsum(p);
        *udp_size = gso_size;
        return VMK_OK;
    }
    if (!ours && offset == 16) {
        // A Linux vxlan device behind the interface hands its TCP GSO packet
        // over whole: the checksum to fill is the inner TCP one. It becomes
        // a large packet even as one segment, for deliver to cut.
        bool v6 = false;
        const uint32_t inner = vxlan_inner_tcp(p, &v6);
        if (inner == 0 || inner != start || v6 != (gso == kVnetGsoTcpv6)) return VMK_NOT_SUPPORTED;
        if (gso_size == 0 || gso_size > len) return VMK_BAD_PARAM;
        if (vmk_PktSetLargeTcpPacket(p, gso_size) != VMK_OK) return VMK_FAILURE;
        return vmk_PktSetMustCsum(p);
    }
    if (!ours || l4.proto != 6 || l4.v6 != (gso == kVnetGsoTcpv6)) return VMK_NOT_SUPPORTED;
    if (gso_size == 0 || gso_size > len) return VMK_BAD_PARAM;
    if (l4.end - l4.at - l4.hlen > gso_size && vmk_PktSetLargeTcpPacket(p, gso_size) != VMK_OK) return VMK_FAILURE;
    return vmk_PktSetMustCsum(p);
}

// The one's-complement sum of 'n' bytes as big-endian words, added to 'acc'.
uint64_t ones_sum(const uint8_t *d, uint32_t n, uint64_t acc)
{
    uint32_t i = 0;
    for (; i + 1 < n; i += 2) acc += uint32_t(d[i] << 8 | d[i + 1]);
    if (i < n) acc += uint32_t(d[i]) << 8;
    return acc;
}

uint16_t folded(uint64_t acc)
{
    while (acc >> 16) acc = (acc & 0xFFFF) + (acc >> 16);
    return static_cast<uint16_t>(acc);
}

// Cuts the UDP GSO packet 'p' into its datagrams of 'size' payload bytes
// (the last one shorter), appended to 'out' as complete frames: each its own
// IP length (IPv4: identification counted up and header checksum), UDP length
// and checksum, and the packet's metadata; each with the room in front that
// received frames have. The frames' bytes added to *bytes; false, with
// nothing appended, without memory or when the headers cannot be read.
bool cut_udp(vmk_PktHandle *p, uint16_t size, vmk_PktList out, uint64_t *bytes)
{
    uint8_t h[kL4Peek];
    const uint32_t len = vmk_PktFrameLenGet(p), n = std::min<uint32_t>(len, sizeof h);
    if (vmk_PktCopyBytesOut(h, n, 0, p) != VMK_OK) return false;
    const L4 l4 = find_l4(h, n);
    if (l4.at == 0 || l4.proto != 17 || l4.end > len) return false;
    const uint32_t headers = l4.at + l4.hlen, payload = l4.end - headers;
    vmk_PktListInternal made;
    vmk_PktListInit(&made);
    uint64_t made_bytes = 0;
    for (uint32_t off = 0, k = 0; off < payload; off += size, k++) {
        const uint32_t plen = std::min<uint32_t>(size, payload - off), frame = headers + plen;
        const uint32_t room = kRxHeadroom + std::max(frame, kMinFrame);
        vmk_PktHandle *s = nullptr;
        if (vmk_PktAlloc(room, &s) != VMK_OK || vmk_PktFrameLenSet(s, room) != VMK_OK ||
            vmk_PktPushHeadroom(s, kRxHeadroom) != VMK_OK || vmk_PktFrameMappedLenGet(s) < frame ||
            vmk_PktCopyBytesOut(vmk_PktFrameMappedPointerGet(s) + headers, plen, headers + off, p) != VMK_OK) {
            if (s != nullptr) vmk_PktRelease(s);
            vmk_PktListReleaseAllPkts(&made);
            return false;
        }
        uint8_t *d = vmk_PktFrameMappedPointerGet(s);
        memcpy(d, h, headers);
        uint8_t *ip = d + 14, *udp = d + l4.at;
        const uint32_t udp_len = l4.hlen + plen;
        uint64_t acc = 17 + udp_len;
        if (l4.v6) {
            ip[4] = static_cast<uint8_t>(udp_len >> 8);
            ip[5] = static_cast<uint8_t>(udp_len);
            acc = ones_sum(ip + 8, 32, acc);
        } else {
            const uint32_t ihl = l4.at - 14, total = frame - 14;
            const uint16_t id = static_cast<uint16_t>((h[18] << 8 | h[19]) + k);
            ip[2] = static_cast<uint8_t>(total >> 8);
            ip[3] = static_cast<uint8_t>(total);
            ip[4] = static_cast<uint8_t>(id >> 8);
            ip[5] = static_cast<uint8_t>(id);
            ip[10] = ip[11] = 0;
            const uint16_t c = static_cast<uint16_t>(~folded(ones_sum(ip, ihl, 0)));
            ip[10] = static_cast<uint8_t>(c >> 8);
            ip[11] = static_cast<uint8_t>(c);
            acc = ones_sum(ip + 12, 8, acc);
        }
        udp[4] = static_cast<uint8_t>(udp_len >> 8);
        udp[5] = static_cast<uint8_t>(udp_len);
        udp[6] = udp[7] = 0;
        uint16_t c = static_cast<uint16_t>(~folded(ones_sum(udp, udp_len, acc)));
        if (c == 0) c = 0xFFFF;   // 0 would mean no checksum
        udp[6] = static_cast<uint8_t>(c >> 8);
        udp[7] = static_cast<uint8_t>(c);
        vmk_PktFrameLenSet(s, frame);
        vmk_PktFrameLenSet(s, pad_short(s, frame));
        vmk_PktCopyMetaData(p, s);
        vmk_PktClearLargeTcpPacket(s);
        vmk_PktClearMustCsum(s);
        made_bytes += vmk_PktFrameLenGet(s);
        vmk_PktListAppendPkt(&made, s);
    }
    vmk_PktListAppend(out, &made);
    *bytes += made_bytes;
    return true;
}

// Whether the frame of 'p' is UDP over IPv4, as VXLAN is.
bool carries_udp(vmk_PktHandle *p)
{
    uint8_t h[14 + 20];
    if (vmk_PktFrameLenGet(p) < sizeof h || vmk_PktCopyBytesOut(h, sizeof h, 0, p) != VMK_OK) return false;
    return h[12] == 0x08 && h[13] == 0x00 && (h[14] >> 4) == 4 && h[23] == 17;
}

// The packets a received frame 'p' (as vnet_frame or afpacket_frame left it)
// becomes, appended to 'list': itself, or the datagrams of a UDP GSO packet
// ('udp_size'). A large TCP packet inside VXLAN stays whole on an uplink
// ('uplink'), where the switch decapsulates it whole; any other port gets
// the frames a wire would have brought. 'p' is the list's or released; the
// frames appended (0: none, without memory).
uint32_t deliver(vmk_PktHandle *p, uint16_t udp_size, vmk_PktList list, uint64_t *bytes, bool uplink)
{
    if (udp_size == 0 && !uplink && vmk_PktIsLargeTcpPacket(p) && carries_udp(p)) {
        const uint32_t n = vxlan_cut_received(p, kRxHeadroom, list, bytes);
        vmk_PktRelease(p);
        return n;
    }
    if (udp_size == 0) {
        *bytes += vmk_PktFrameLenGet(p);
        vmk_PktListAppendPkt(list, p);
        return 1;
    }
    const uint32_t before = vmk_PktListGetCount(list);
    const bool cut = cut_udp(p, udp_size, list, bytes);
    vmk_PktRelease(p);
    return cut ? vmk_PktListGetCount(list) - before : 0;
}

// The header for a frame the port sends, from its marks ('shift': the tag
// put into the bytes behind the addresses). For a large packet the header
// length is its headers'; otherwise 'hdr_len' (the frame's length when the
// kernel should copy it whole). False for a large packet that is not TCP
// over IPv4 or IPv6, which the kernel could not segment.
bool marks_to_vnet(vmk_PktHandle *p, uint32_t shift, uint16_t hdr_len, uint8_t *vh)
{
    memset(vh, 0, kVnetHdrLen);
    put_le16(vh + 2, hdr_len);
    const bool large = vmk_PktIsLargeTcpPacket(p), csum = vmk_PktIsMustCsum(p);
    if (!large && !csum) return true;
    uint8_t f[kL4Peek];
    const uint32_t n = std::min<uint32_t>(vmk_PktFrameLenGet(p), sizeof f);
    if (vmk_PktCopyBytesOut(f, n, 0, p) != VMK_OK) return !large;
    const L4 l4 = find_l4(f, n);
    if (l4.at == 0) return !large;
    vh[0] = kVnetNeedsCsum;
    put_le16(vh + 6, static_cast<uint16_t>(l4.at + shift));
    put_le16(vh + 8, l4.proto == 6 ? 16 : 6);
    if (!large) return true;
    if (l4.proto != 6) return false;
    vh[1] = l4.v6 ? kVnetGsoTcpv6 : kVnetGsoTcpv4;
    put_le16(vh + 2, static_cast<uint16_t>(l4.at + shift + l4.hlen));
    put_le16(vh + 4, static_cast<uint16_t>(vmk_PktGetLargeTcpPacketMss(p)));
    return true;
}

// The packet for a frame of 'len' bytes that one read gave: its first
// kRxFrameMax bytes in 'slot' (an rx_packet), the rest in 'big'. The slot
// itself when the frame fits (*in_slot), else a new packet of the frame's
// size (the slot stays for the next read); null without memory.
vmk_PktHandle *frame_packet(vmk_PktHandle *slot, const uint8_t *big, uint32_t len, vmk_PortID port, bool *in_slot)
{
    *in_slot = len <= kRxFrameMax;
    if (*in_slot) {
        vmk_PktFrameLenSet(slot, len);
        return slot;
    }
    vmk_PktHandle *p = nullptr;
    if (big == nullptr || len > kVnetFrameMax) return nullptr;
    if (vmk_PktAlloc(kRxHeadroom + len, &p) != VMK_OK || vmk_PktFrameLenSet(p, kRxHeadroom + len) != VMK_OK ||
        vmk_PktPushHeadroom(p, kRxHeadroom) != VMK_OK) {
        if (p != nullptr) vmk_PktRelease(p);
        return nullptr;
    }
    vmk_PktSrcPortIDSet(p, port);
    uint8_t *d = vmk_PktFrameMappedPointerGet(p);
    memcpy(d, vmk_PktFrameMappedPointerGet(slot), kRxFrameMax);
    memcpy(d + kRxFrameMax, big, len - kRxFrameMax);
    return p;
}

// One frame of 'len' bytes that a read of a TAP device with the virtio-net
// header gave (header 'vh', the frame split as frame_packet takes it): the
// packet to hand on with its tag taken off, its marks set and padded (or,
// with *udp_size, a UDP GSO packet to cut: see deliver); null for a frame to
// drop (*bad: for what its header said).
vmk_PktHandle *vnet_frame(vmk_PktHandle *slot, const uint8_t *vh, const uint8_t *big, uint32_t len, vmk_PortID port,
                          bool *in_slot, bool *bad, uint16_t *udp_size)
{
    *bad = false;
    *udp_size = 0;
    vmk_PktHandle *p = frame_packet(slot, big, len, port, in_slot);
    if (p == nullptr) return nullptr;
    const uint32_t shift = take_frame_tag(p) ? 4 : 0;
    if (vnet_to_marks(p, vh, shift, udp_size) != VMK_OK) {
        *bad = true;
        if (p != slot) vmk_PktRelease(p);
        return nullptr;
    }
    vmk_PktFrameLenSet(p, pad_short(p, vmk_PktFrameLenGet(p)));
    return p;
}

// The same for AF_PACKET, whose kernel took an 802.1Q tag off into its own
// metadata ('status', 'tci', 'tpid') and counts the header's offsets in the
// bytes it handed over. A tag of another kind goes back into the bytes, so a
// checksum left open is completed before (the marks' headers must sit right
// behind the addresses) and a GSO packet is refused.
vmk_PktHandle *afpacket_frame(vmk_PktHandle *p, const uint8_t *vh, uint32_t status, uint16_t tci, uint16_t tpid,
                              bool *bad, uint16_t *udp_size)
{
    *bad = false;
    *udp_size = 0;
    const bool other_tag = (status & TP_STATUS_VLAN_VALID) != 0 && (status & TP_STATUS_VLAN_TPID_VALID) != 0 &&
                           tpid != kTpid8021Q;
    VMK_ReturnStatus st = VMK_OK;
    if (vh != nullptr) st = vnet_to_marks(p, vh, 0, udp_size);
    if (st == VMK_OK && other_tag && *udp_size != 0) st = VMK_NOT_SUPPORTED;
    if (st == VMK_OK && other_tag && (vmk_PktIsLargeTcpPacket(p) || vmk_PktIsMustCsum(p))) {
        const uint16_t start = get_le16(vh + 6), offset = get_le16(vh + 8);
        st = !vmk_PktIsLargeTcpPacket(p) && complete_csum(p, start, offset) ? VMK_OK : VMK_NOT_SUPPORTED;
        vmk_PktClearMustCsum(p);
    }
    if (st != VMK_OK) {
        // The slot is read into again: without the marks.
        vmk_PktClearLargeTcpPacket(p);
        vmk_PktClearMustCsum(p);
        *bad = true;
        return nullptr;
    }
    vmk_PktFrameLenSet(p, pad_short(p, vmk_PktFrameLenGet(p)));
    take_kernel_tag(p, status, tci, tpid);
    return p;
}

// The iovecs that send a packet's frame with 'tag' (or none) behind its
// addresses, from iov[k] on; the next free index, 0 when the frame's pieces
// end before the addresses do.
uint32_t frame_iov(vmk_PktHandle *p, const uint8_t *tag, struct iovec *iov, uint32_t k)
{
    bool tagged = tag != nullptr;
    uint32_t off = 0;
    vmk_PktFrag f;
    for (uint16_t j = 0; j < VMK_PKT_MAX_SEGS && vmk_PktFragGet(p, &f, j) == VMK_OK; j++) {
        if (tagged && off <= 12 && off + f.length >= 12) {
            uint32_t head = 12 - off;
            if (head != 0) iov[k++] = {f.addr, head};
            iov[k++] = {const_cast<uint8_t *>(tag), 4};
            f.addr += head;
            f.length -= head;
            off += head;
            tagged = false;
        }
        if (f.length != 0) iov[k++] = {f.addr, f.length};
        off += f.length;
    }
    return tagged ? 0 : k;
}

// Room for what a large frame has beyond a slot's.
constexpr uint32_t kBig = kVnetFrameMax - kRxFrameMax;

class FdBackend : public Backend {
public:
    FdBackend(Port *port, int fd, bool tap, std::string kind, std::string ifname, unsigned idx, bool vnet = false)
        : port_(port), fd_(fd), tap_(tap), vnet_(vnet), desc_(kind + " " + ifname), ifname_(std::move(ifname)),
          idx_(idx)
    {
        // What a read puts past a slot's room (a large packet, a jumbo
        // frame): one buffer for the TAP's reads, one per frame of a batch
        // for the socket's (mapped, so that only the ones long frames reached
        // take memory).
        big_len_ = (tap_ ? 1 : kBatch) * size_t(kBig);
        void *m = mmap(nullptr, big_len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Without it a frame longer than a slot is dropped and counted.
        big_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t *>(m);
        stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] { rx_loop(); });
        link_ = std::make_unique<LinkWatch>(port_, desc_, ifname_, tap_ ? if_nametoindex(ifname_.c_str()) : idx_, tap_,
                                            [this] { lost(); });
    }
    ~FdBackend() override
    {
        stop();
        close(fd_);
        if (stop_fd_ >= 0) close(stop_fd_);
        if (big_ != nullptr) munmap(big_, big_len_);
    }
    std::string describe() const override { return gone_.load() ? desc_ + " (gone)" : desc_; }
    bool offloads() const override { return vnet_; }

    void stop() override
    {
        link_->stop();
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
        struct iovec iov[kBatch][VMK_PKT_MAX_SEGS + 3];
        struct mmsghdr msgs[kBatch];
        uint64_t bytes[kBatch];
        uint8_t tags[kBatch][4];
        uint8_t vhs[kBatch][kVnetHdrLen];
        uint32_t m = 0, dropped = 0;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t len = vmk_PktFrameLenGet(pkts[i]);
            if (len < 14) {
                dropped++;
                continue;
            }
            // The tag goes behind the addresses, as an iovec of its own.
            const bool with_tag = frame_tag(pkts[i], tags[m]);
            uint32_t k = 0;
            if (vnet_) {
                if (!marks_to_vnet(pkts[i], with_tag ? 4 : 0, 0, vhs[m])) {
                    dropped++;
                    continue;
                }
                iov[m][k++] = {vhs[m], kVnetHdrLen};
            }
            k = frame_iov(pkts[i], with_tag ? tags[m] : nullptr, iov[m], k);
            if (k == 0) {
                dropped++;
                continue;
            }
            if (with_tag) len += 4;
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
        if (tap_ && vnet_) {
            got = receive_vnet(slots, have, &list, &bytes, &dropped);
        } else if (tap_) {
            // A frame runs on from the slot into the bounce buffer: any the
            // device can hand over (its MTU is at most 65535) fits.
            uint32_t used = 0;
            while (used < have) {
                struct iovec iov[2] = {{vmk_PktFrameMappedPointerGet(slots[used]), kRxFrameMax}, {big_, kBig}};
                ssize_t r = readv(fd_, iov, big_ != nullptr ? 2 : 1);
                if (r <= 0) break;
                bool in_slot = false;
                vmk_PktHandle *p = r < 14 ? nullptr
                                          : frame_packet(slots[used], big_, static_cast<uint32_t>(r), port_->id, &in_slot);
                if (p == nullptr) {
                    dropped++;   // the slot is used again
                    continue;
                }
                take_frame_tag(p);
                vmk_PktFrameLenSet(p, pad_short(p, vmk_PktFrameLenGet(p)));
                bytes += vmk_PktFrameLenGet(p);
                vmk_PktListAppendPkt(&list, p);
                got++;
                if (in_slot) slots[used++] = nullptr;
            }
        } else {
            // With the header a frame is read behind it, its first bytes
            // into the slot and the rest of a large one into its own room.
            struct iovec iov[kBatch][3];
            struct mmsghdr msgs[kBatch];
            uint8_t vhs[kBatch][kVnetHdrLen];
            union {
                struct cmsghdr h;
                char buf[CMSG_SPACE(sizeof(struct tpacket_auxdata))];
            } ctl[kBatch];
            for (uint32_t i = 0; i < have; i++) {
                uint32_t k = 0;
                if (vnet_) iov[i][k++] = {vhs[i], kVnetHdrLen};
                iov[i][k++] = {vmk_PktFrameMappedPointerGet(slots[i]), kRxFrameMax};
                if (big_ != nullptr) iov[i][k++] = {big_ + size_t(i) * kBig, kBig};
                memset(&msgs[i], 0, sizeof msgs[i]);
                msgs[i].msg_hdr.msg_iov = iov[i];
                msgs[i].msg_hdr.msg_iovlen = k;
                msgs[i].msg_hdr.msg_control = ctl[i].buf;
                msgs[i].msg_hdr.msg_controllen = sizeof ctl[i].buf;
            }
            int r = recvmmsg(fd_, msgs, have, MSG_DONTWAIT, nullptr);
            if (r < 0 && errno != EAGAIN && errno != EINTR) error_seen_ = true;
            if (r <= 0) return 0;
            const uint32_t vh = vnet_ ? kVnetHdrLen : 0;
            uint32_t bad = 0;
            for (uint32_t i = 0; i < static_cast<uint32_t>(r); i++) {
                uint32_t len = msgs[i].msg_len;
                if ((msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 || len < vh + 14) {
                    dropped++;
                    continue;   // the slot keeps its packet
                }
                len -= vh;
                struct tpacket_auxdata aux {};
                for (struct cmsghdr *c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c != nullptr;
                     c = CMSG_NXTHDR(&msgs[i].msg_hdr, c)) {
                    if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA &&
                        c->cmsg_len >= CMSG_LEN(sizeof(struct tpacket_auxdata)))
                        memcpy(&aux, CMSG_DATA(c), sizeof aux);
                }
                bool in_slot = false, is_bad = false;
                uint16_t udp_size = 0;
                vmk_PktHandle *f = frame_packet(slots[i], big_ == nullptr ? nullptr : big_ + size_t(i) * kBig, len,
                                                port_->id, &in_slot);
                vmk_PktHandle *p = f == nullptr ? nullptr
                                                : afpacket_frame(f, vnet_ ? vhs[i] : nullptr, aux.tp_status,
                                                                 aux.tp_vlan_tci, aux.tp_vlan_tpid, &is_bad, &udp_size);
                if (p == nullptr) {
                    if (f != nullptr && !in_slot) vmk_PktRelease(f);
                    dropped++;
                    bad += is_bad ? 1 : 0;
                    continue;
                }
                if (in_slot) slots[i] = nullptr;
                const uint32_t n = deliver(p, udp_size, &list, &bytes, port_->kind == VMKSIM_PORT_UPLINK);
                got += n;
                if (n == 0) dropped++;
            }
            if (bad != 0) port_->rx_bad_vnet.fetch_add(bad, std::memory_order_relaxed);
        }
        if (dropped != 0) port_->rx_dropped.fetch_add(dropped, std::memory_order_relaxed);
        port_host_input(port_, &list, bytes);
        return got;
    }

    // Reads up to 'have' frames of a TAP device with the virtio-net header
    // into 'list'. A frame that fits a slot is read into it; a longer one
    // (a GSO packet) runs on into the bounce buffer and is copied into a
    // packet of its own size, the slot staying for the next read. The frames
    // read (slots used or not).
    uint32_t receive_vnet(vmk_PktHandle **slots, uint32_t have, vmk_PktList list, uint64_t *bytes, uint32_t *dropped)
    {
        uint32_t used = 0, frames = 0;
        while (used < have) {
            vmk_PktHandle *slot = slots[used];
            uint8_t vh[kVnetHdrLen];
            struct iovec iov[3] = {{vh, kVnetHdrLen},
                                   {vmk_PktFrameMappedPointerGet(slot), kRxFrameMax},
                                   {big_, kBig}};
            ssize_t r = readv(fd_, iov, big_ != nullptr ? 3 : 2);
            if (r <= 0) break;
            if (r < static_cast<ssize_t>(kVnetHdrLen + 14)) {
                (*dropped)++;
                continue;
            }
            const uint32_t len = static_cast<uint32_t>(r) - kVnetHdrLen;
            bool in_slot = false;
            bool bad = false;
            uint16_t udp_size = 0;
            vmk_PktHandle *p = vnet_frame(slot, vh, big_, len, port_->id, &in_slot, &bad, &udp_size);
            if (p == nullptr) {
                (*dropped)++;
                if (bad) port_->rx_bad_vnet.fetch_add(1, std::memory_order_relaxed);
                if (in_slot) {
                    // The slot is read into again: back to its whole room.
                    vmk_PktRelease(slot);
                    slots[used] = rx_packet(port_->id);
                    if (slots[used] == nullptr) break;
                }
                continue;
            }
            if (in_slot) slots[used++] = nullptr;
            const uint32_t n = deliver(p, udp_size, list, bytes, port_->kind == VMKSIM_PORT_UPLINK);
            frames += n;
            if (n == 0) (*dropped)++;
        }
        return frames;
    }

    void rx_loop()
    {
        char name[16];
        snprintf(name, sizeof name, "rx:%s", desc_.substr(desc_.find(' ') + 1).c_str());
        pthread_setname_np(pthread_self(), name);
        vmk_PktHandle *slots[kBatch] = {};
        struct pollfd stop = {stop_fd_, POLLIN, 0};
        for (;;) {
            // The error may come with frames still queued, and then a
            // receive call takes it: the interface is looked for at either.
            if (error_seen_ && !tap_) {
                error_seen_ = false;
                watch_.suspect();
            }
            if (!tap_ && watch_.gone(ifname_, idx_)) {
                lost();
                poll(&stop, 1, -1);
                break;
            }
            struct pollfd p[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            int r = poll(p, 2, watch_.timeout_ms());
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if ((p[1].revents & POLLIN) != 0) break;
            if ((p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p[0].revents & POLLIN) == 0) {
                if (tap_) {
                    // Nothing comes any more: a deleted device (the kernel
                    // detaches the descriptor from it) is reported as the
                    // sockets report theirs; then wait for the stop.
                    struct ifreq ifr {};
                    if (ioctl(fd_, TUNGETIFF, &ifr) != 0 && errno == EBADFD) lost();
                    poll(&p[1], 1, -1);
                    break;
                }
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
                watch_.suspect();
                continue;
            }
            if ((p[0].revents & POLLERR) != 0) watch_.suspect();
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

    // The interface went away: the port is reported down once, whichever
    // thread saw it first.
    void lost()
    {
        if (!gone_.exchange(true)) port_backend_gone(port_, desc_);
    }

    Port *port_;
    int fd_;
    bool tap_;
    bool vnet_;                  // a TAP device with the virtio-net header
    uint8_t *big_ = nullptr;     // the receive thread's: the rest of long frames
    size_t big_len_ = 0;
    std::string desc_;
    std::string ifname_;
    unsigned idx_;
    int stop_fd_ = -1;
    std::atomic<bool> stopping_{false}, gone_{false};
    bool error_seen_ = false;   // the receive thread's alone, like watch_
    GoneWatch watch_;
    std::mutex stop_m_;
    std::thread thread_;
    std::unique_ptr<LinkWatch> link_;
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

// ---- The ring backend -------------------------------------------------------------------

// TPACKET_V2 rings: a slot per frame, each with its own owner bit, so a frame
// is the reader's as soon as the kernel wrote it. TPACKET_V3 hands a block
// over only when it is full or its timer (a millisecond at least) runs out:
// tried with 4 and 16 KiB blocks, it carried about as much TCP and as many
// small frames, but a lone frame waits for the timer at each crossing (the
// median ping through the switch 1.7 ms, against 0.17 ms with these slots).
// One mapping holds the receive ring, then the transmit ring.
constexpr uint32_t kRingFrame = 2048;                  // bytes per slot, header included
constexpr uint32_t kRingBlock = 64 * 1024;             // slots never span a block
constexpr uint32_t kRxSlots = 2048, kTxSlots = 2048;
constexpr uint32_t kRingBatch = 256;                   // frames per list at most
constexpr uint32_t kRingLanes = 4, kRingLanesMax = 16;  // sockets per port
// Where a transmit slot's frame starts (no PACKET_TX_HAS_OFF).
constexpr uint32_t kTxData = TPACKET2_HDRLEN - sizeof(struct sockaddr_ll);
// Each transmit slot starts with a virtio-net header whose header length is
// the whole frame: the kernel then copies the frame into one linear buffer,
// where it would otherwise map the slot's pages into the frame and copy them
// again into new pages when the frame crosses into the veth's namespace.
constexpr uint32_t kVnetHdr = 10;   // struct virtio_net_hdr
// How long a thread that ran dry keeps looking at its ring before it sleeps
// in poll: under load the next frame comes within microseconds, and a wake-up
// costs more than that. Short, since the thread's sending went to the lane's
// sender: a lane that only switches a flow's acknowledgements would find the
// next one within 100 us and never sleep, a processor's worth of looking.
constexpr auto kRingSpin = std::chrono::microseconds(20);

// The largest frame the interface sends: its MTU behind an Ethernet header
// (an 802.1Q tag adds 4).
uint32_t interface_max_frame(const std::string &ifname)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 1514;
    struct ifreq ifr {};
    memcpy(ifr.ifr_name, ifname.c_str(), ifname.size());
    uint32_t max = ioctl(s, SIOCGIFMTU, &ifr) == 0 && ifr.ifr_mtu > 0 ? uint32_t(ifr.ifr_mtu) + 14 : 1514;
    close(s);
    return max;
}

// A socket that hears of every link change of the namespace, so that an
// idle receive thread looks the MTU up again only after one; -1 when none
// can be had.
int link_notices()
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return -1;
    struct sockaddr_nl a {};
    a.nl_family = AF_NETLINK;
    a.nl_groups = RTMGRP_LINK;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Empties the notice socket; true when anything was there (an overrun
// included: a change may be among what was lost).
bool drain_notices(int fd)
{
    bool any = false;
    char buf[8192];
    for (;;) {
        const ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r > 0 || (r < 0 && errno == ENOBUFS)) {
            any = true;
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            return any;
        }
    }
}

// Without the notices, how old the MTU looked up may grow.
constexpr auto kMtuPeriod = std::chrono::seconds(1);

// Whether the frame's bytes already carry an 802.1Q tag.
bool tagged_in_bytes(vmk_PktHandle *p)
{
    const uint8_t *d = vmk_PktFrameMappedPointerGet(p);
    return d != nullptr && vmk_PktFrameMappedLenGet(p) >= 14 && (d[12] << 8 | d[13]) == kTpid8021Q;
}

inline uint32_t slot_status(const struct tpacket2_hdr *h) { return __atomic_load_n(&h->tp_status, __ATOMIC_ACQUIRE); }
inline void slot_give(struct tpacket2_hdr *h, uint32_t status) { __atomic_store_n(&h->tp_status, status, __ATOMIC_RELEASE); }
// The packet type of a slot's frame, from the address the kernel puts after
// the header.
inline uint8_t slot_pkttype(const struct tpacket2_hdr *h)
{
    uint8_t t;
    memcpy(&t, reinterpret_cast<const uint8_t *>(h) + TPACKET_ALIGN(sizeof(struct tpacket2_hdr)) +
                   offsetof(struct sockaddr_ll, sll_pkttype),
           1);
    return t;
}

// The lane a thread transmits on. A ring backend's receive thread of lane i
// hands what it switched to lane i of the port it goes to, so that the
// frames of a flow, which the kernel keeps on one lane, leave in order, and
// the lanes' sendto calls (each running the receiving namespace's stack)
// run side by side; other threads use lane 0.
thread_local uint32_t t_lane = 0;

// What waits for a lane's sending thread at most: about what its transmit
// ring holds, and no more bytes than a few large packets' worth a
// processor sends in some hundreds of microseconds, so that a flow's queue
// in front of the lane stays short. A switching thread that finds it full
// waits for room, as it waited for its own sendto before.
constexpr uint32_t kTxQueueFrames = 2048;
constexpr uint64_t kTxQueueBytes = 1 << 20;

// One AF_PACKET socket of a port with its two rings, the thread that takes
// what its receive ring holds and switches it, and the thread that sends
// what was switched to the lane. The kernel spreads a port's received
// frames over its lanes by flow (PACKET_FANOUT_HASH), so that several flows
// are switched side by side, each in order; a flow's receiving and switching
// and its sending (the copy into the kernel and the receiving namespace's
// stack behind the veth) run on two processors.
struct Lane {
    int fd = -1;
    int big_fd = -1;        // a plain socket for frames larger than a slot (-1: none)
    // The receive thread's: the packet the next frame too long for a slot
    // is read into, whole (null: none yet, or no memory).
    vmk_PktHandle *large = nullptr;
    uint8_t *map = nullptr;
    uint8_t *rx = nullptr, *tx = nullptr;
    uint32_t rx_head = 0;   // the receive thread's alone
    GoneWatch watch;        // the receive thread's alone
    std::mutex tx_m;        // taken after q_m when both are
    uint32_t tx_head = 0;   // under tx_m
    std::thread thread;
    // The frames switched to the lane, in the order they came, for its
    // sending thread. Once that has ended (the backend stops), a caller
    // sends on its own thread, after what the sender took last.
    std::mutex q_m;
    std::condition_variable q_cv, room_cv;
    vmk_PktListInternal queue;   // under q_m, as the rest
    uint64_t queued_bytes = 0;
    bool sender_waits = false, room_waits = false, closed = false;
    std::thread sender;
};

constexpr size_t kLaneMap = size_t(kRxSlots + kTxSlots) * kRingFrame;

// The socket a lane sends frames longer than its slots through (large
// packets, jumbo frames): unbound, so that it receives nothing; with the
// header when the ring has it. -1 when none can be had.
int large_socket(bool vnet)
{
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1, size = kSocketBuffer;
    if (vnet && setsockopt(fd, SOL_PACKET, PACKET_VNET_HDR, &one, sizeof one) != 0) {
        close(fd);
        return -1;
    }
    setsockopt(fd, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    return fd;
}

// ---- The tunnel's segmentation --------------------------------------------------------------

// A packet socket cannot hand the kernel a large TCP packet inside a UDP
// tunnel: its virtio-net header has no tunnel offsets. A TAP device's can,
// and whatever enters the TAP is sent on out of the interface (a tc
// redirect on the TAP's ingress), where the kernel carries it whole as far
// as the devices on its way take it and segments it where one does not, as
// Linux's own vxlan device does. One TAP per uplink, made at the attach.

// Appends attribute 'type' with 'len' bytes of 'data' to the netlink message
// in 'buf' (its length in the header): where the attribute starts, or 0
// when it does not fit.
uint32_t nl_put(uint8_t *buf, uint32_t room, uint16_t type, const void *data, uint32_t len)
{
    struct nlmsghdr h;
    memcpy(&h, buf, sizeof h);
    const uint32_t at = NLMSG_ALIGN(h.nlmsg_len), total = RTA_LENGTH(len);
    if (at + RTA_ALIGN(total) > room) return 0;
    struct rtattr a {};
    a.rta_len = static_cast<uint16_t>(total);
    a.rta_type = type;
    memcpy(buf + at, &a, sizeof a);
    if (len != 0) memcpy(buf + at + RTA_LENGTH(0), data, len);
    memset(buf + at + total, 0, RTA_ALIGN(total) - total);
    h.nlmsg_len = at + RTA_ALIGN(total);
    memcpy(buf, &h, sizeof h);
    return at;
}

// Closes a nested attribute opened at 'at' (nl_put with no data).
void nl_end(uint8_t *buf, uint32_t at)
{
    struct nlmsghdr h;
    memcpy(&h, buf, sizeof h);
    const uint16_t len = static_cast<uint16_t>(h.nlmsg_len - at);
    memcpy(buf + at + offsetof(struct rtattr, rta_len), &len, sizeof len);
}

// Sends one request and reads its acknowledgement: true when the kernel
// answered 0.
bool nl_request(int fd, uint8_t *buf, uint32_t seq)
{
    struct nlmsghdr h;
    memcpy(&h, buf, sizeof h);
    h.nlmsg_seq = seq;
    memcpy(buf, &h, sizeof h);
    struct sockaddr_nl to {};
    to.nl_family = AF_NETLINK;
    if (sendto(fd, buf, h.nlmsg_len, 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to) < 0) return false;
    alignas(struct nlmsghdr) uint8_t ack[4096];
    for (;;) {
        const ssize_t r = recv(fd, ack, sizeof ack, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < static_cast<ssize_t>(NLMSG_HDRLEN + sizeof(int))) return false;
        struct nlmsghdr a;
        memcpy(&a, ack, sizeof a);
        if (a.nlmsg_len < NLMSG_HDRLEN + sizeof(int) || a.nlmsg_len > static_cast<uint32_t>(r)) return false;
        if (a.nlmsg_seq != seq || a.nlmsg_type != NLMSG_ERROR) continue;
        int error = 0;
        memcpy(&error, ack + NLMSG_HDRLEN, sizeof error);
        return error == 0;
    }
}

// A request of 'type' for the traffic-control object of interface 'idx'.
uint32_t tc_message(uint8_t *buf, uint32_t room, uint16_t type, unsigned idx, uint32_t handle, uint32_t parent,
                    uint32_t info)
{
    memset(buf, 0, room);
    struct nlmsghdr h {};
    h.nlmsg_len = NLMSG_LENGTH(sizeof(struct tcmsg));
    h.nlmsg_type = type;
    h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
    memcpy(buf, &h, sizeof h);
    struct tcmsg t {};
    t.tcm_family = AF_UNSPEC;
    t.tcm_ifindex = static_cast<int>(idx);
    t.tcm_handle = handle;
    t.tcm_parent = parent;
    t.tcm_info = info;
    memcpy(buf + NLMSG_HDRLEN, &t, sizeof t);
    return h.nlmsg_len;
}

// Every frame that enters interface 'from' leaves by interface 'to': an
// ingress queue on 'from' with one filter that matches everything and
// redirects it to 'to''s egress.
bool redirect_ingress(unsigned from, unsigned to)
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    struct timeval tv = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    alignas(struct nlmsghdr) uint8_t buf[512];
    constexpr uint32_t kIngress = TC_H_MAKE(TC_H_INGRESS, 0);
    tc_message(buf, sizeof buf, RTM_NEWQDISC, from, kIngress, TC_H_INGRESS, 0);
    bool ok = nl_put(buf, sizeof buf, TCA_KIND, "ingress", 8) != 0 && nl_request(fd, buf, 1);
    if (ok) {
        tc_message(buf, sizeof buf, RTM_NEWTFILTER, from, 0, kIngress, TC_H_MAKE(1u << 16, htons(ETH_P_ALL)));
        // One key of mask 0 at offset 0: every frame.
        uint8_t sel[sizeof(struct tc_u32_sel) + sizeof(struct tc_u32_key)] = {};
        struct tc_u32_sel head {};
        head.flags = TC_U32_TERMINAL;
        head.nkeys = 1;
        memcpy(sel, &head, sizeof head);
        struct tc_mirred m {};
        m.action = TC_ACT_STOLEN;
        m.eaction = TCA_EGRESS_REDIR;
        m.ifindex = to;
        uint32_t opts = 0, acts = 0, act = 0, aopts = 0;
        ok = nl_put(buf, sizeof buf, TCA_KIND, "u32", 4) != 0 &&
             (opts = nl_put(buf, sizeof buf, TCA_OPTIONS, nullptr, 0)) != 0 &&
             nl_put(buf, sizeof buf, TCA_U32_SEL, sel, sizeof sel) != 0 &&
             (acts = nl_put(buf, sizeof buf, TCA_U32_ACT, nullptr, 0)) != 0 &&
             (act = nl_put(buf, sizeof buf, 1, nullptr, 0)) != 0 && nl_put(buf, sizeof buf, TCA_ACT_KIND, "mirred", 7) != 0 &&
             (aopts = nl_put(buf, sizeof buf, TCA_ACT_OPTIONS, nullptr, 0)) != 0 &&
             nl_put(buf, sizeof buf, TCA_MIRRED_PARMS, &m, sizeof m) != 0;
        if (ok) {
            nl_end(buf, aopts);
            nl_end(buf, act);
            nl_end(buf, acts);
            nl_end(buf, opts);
            ok = nl_request(fd, buf, 2);
        }
    }
    close(fd);
    return ok;
}

// TUN_F_UDP_TUNNEL_GSO: the offload bit a kernel knows when its TAP takes
// the tunnel's header (older kernels refuse the bit).
constexpr unsigned kTunUdpTunnelGso = 0x080;

// The TAP through which large packets inside VXLAN leave by interface
// 'idx': its descriptor, -1 when the kernel cannot carry them so (the
// card's part then cuts them before the ring).
int tunnel_tap(unsigned idx)
{
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    struct ifreq ifr {};
    ifr.ifr_flags = static_cast<short>(IFF_TAP | IFF_NO_PI | IFF_VNET_HDR);
    memcpy(ifr.ifr_name, "kxtnl%d", 8);
    int one = 1, len = static_cast<int>(kTunnelVnetLen);
    if (ioctl(fd, TUNSETIFF, &ifr) != 0 || ioctl(fd, TUNSETVNETLE, &one) != 0 || ioctl(fd, TUNSETVNETHDRSZ, &len) != 0 ||
        ioctl(fd, TUNSETOFFLOAD, static_cast<unsigned long>(TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6 | kTunUdpTunnelGso)) != 0) {
        close(fd);
        return -1;
    }
    const std::string name(ifr.ifr_name, strnlen(ifr.ifr_name, IFNAMSIZ));
    // Silent: no address, no neighbour discovery of its own.
    if (FILE *f = fopen(("/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6").c_str(), "we")) {
        fputs("1", f);
        fclose(f);
    }
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool up = false;
    if (s >= 0) {
        struct ifreq r {};
        memcpy(r.ifr_name, name.c_str(), name.size());
        if (ioctl(s, SIOCGIFFLAGS, &r) == 0) {
            r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP | IFF_NOARP);
            up = ioctl(s, SIOCSIFFLAGS, &r) == 0;
        }
        close(s);
    }
    const unsigned tap = if_nametoindex(name.c_str());
    if (!up || tap == 0 || !redirect_ingress(tap, idx)) {
        close(fd);
        return -1;
    }
    return fd;
}

class RingBackend : public Backend {
public:
    RingBackend(Port *port, std::vector<std::unique_ptr<Lane>> lanes, bool vnet, std::string ifname, unsigned idx)
        : port_(port), lanes_(std::move(lanes)), vnet_(vnet), slot_room_(kRingFrame - kTxData - (vnet ? kVnetHdr : 0)),
          desc_("afpacket-ring " + ifname),
          ifname_(std::move(ifname)), idx_(idx)
    {
        // Listening first: a change after the look is heard.
        link_fd_ = link_notices();
        max_frame_.store(interface_max_frame(ifname_));
        mtu_read_ns_.store(now_ns());
        stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Only an uplink's card sends large packets inside VXLAN.
        if (vnet_ && port_->kind == VMKSIM_PORT_UPLINK) tnl_fd_ = tunnel_tap(idx_);
        for (uint32_t i = 0; i < lanes_.size(); i++) {
            Lane &l = *lanes_[i];
            l.big_fd = large_socket(vnet_);
            l.rx = l.map;
            l.tx = l.map + size_t(kRxSlots) * kRingFrame;
            vmk_PktListInit(&l.queue);
            l.sender = std::thread([this, &l] { tx_loop(l); });
            l.thread = std::thread([this, &l, i] { rx_loop(l, i); });
        }
        link_ = std::make_unique<LinkWatch>(port_, desc_, ifname_, idx_, false, [this] {
            if (!gone_.exchange(true)) port_backend_gone(port_, desc_);
        });
    }
    ~RingBackend() override
    {
        stop();
        // Each socket's close waits for the kernel's grace period: the
        // lanes close side by side.
        std::vector<std::thread> closing;
        for (auto &l : lanes_)
            closing.emplace_back([&l] {
                munmap(l->map, kLaneMap);
                close(l->fd);
                if (l->big_fd >= 0) close(l->big_fd);
            });
        for (auto &t : closing) t.join();
        if (stop_fd_ >= 0) close(stop_fd_);
        if (link_fd_ >= 0) close(link_fd_);
        if (tnl_fd_ >= 0) close(tnl_fd_);
    }
    std::string describe() const override { return gone_.load() ? desc_ + " (gone)" : desc_; }
    bool offloads() const override { return vnet_; }
    bool tunnel_segmentation() const override { return tnl_fd_ >= 0; }

    void stop() override
    {
        link_->stop();
        std::lock_guard<std::mutex> g(stop_m_);
        if (stopped_) return;
        stopped_ = true;
        stopping_.store(true);
        uint64_t one = 1;
        if (write(stop_fd_, &one, sizeof one) != sizeof one) {
        }
        for (auto &l : lanes_) l->thread.join();
        // Each sender sends what is queued and ends; what comes after is
        // sent by its caller.
        for (auto &l : lanes_) {
            {
                std::lock_guard<std::mutex> g(l->q_m);
                l->sender_waits = false;
            }
            l->q_cv.notify_one();
            l->sender.join();
        }
    }

    // Queues the list for the sending thread of the caller's lane, waiting
    // while that lane's queue is full; once the sender has ended, sends it
    // here.
    void transmit(Port *, vmk_PktList list) override
    {
        Lane &l = *lanes_[t_lane % lanes_.size()];
        uint64_t bytes = 0;
        const uint32_t n = vmk_PktListGetCount(list);
        if (n == 0) return;
        for (vmk_PktHandle *p = list->head; p != nullptr; p = p->next) bytes += vmk_PktFrameLenGet(p);
        std::unique_lock<std::mutex> q(l.q_m);
        while (!l.closed && vmk_PktListGetCount(&l.queue) != 0 &&
               (vmk_PktListGetCount(&l.queue) + n > kTxQueueFrames || l.queued_bytes + bytes > kTxQueueBytes)) {
            l.room_waits = true;
            l.room_cv.wait(q);
        }
        if (l.closed) {
            std::lock_guard<std::mutex> g(l.tx_m);
            q.unlock();
            send_list(l, list);
            return;
        }
        vmk_PktListAppend(&l.queue, list);
        l.queued_bytes += bytes;
        const bool wake = l.sender_waits;
        l.sender_waits = false;
        q.unlock();
        if (wake) l.q_cv.notify_one();
    }

private:
    // The lane's sending thread: takes everything queued at once and sends
    // it, sleeping while nothing is queued (no spinning: the switching
    // thread wakes it). At the stop it sends what is left and ends.
    void tx_loop(Lane &l)
    {
        char name[16];
        snprintf(name, sizeof name, "tx:%s", ifname_.c_str());
        pthread_setname_np(pthread_self(), name);
        vmk_PktListInternal batch;
        vmk_PktListInit(&batch);
        std::unique_lock<std::mutex> q(l.q_m);
        for (;;) {
            while (vmk_PktListGetCount(&l.queue) == 0 && !stopping_.load(std::memory_order_relaxed)) {
                l.sender_waits = true;
                l.q_cv.wait(q);
            }
            l.sender_waits = false;
            vmk_PktListAppend(&batch, &l.queue);
            l.queued_bytes = 0;
            const bool last = stopping_.load(std::memory_order_relaxed);
            if (last) l.closed = true;
            const bool room = l.room_waits || last;
            l.room_waits = false;
            {
                std::lock_guard<std::mutex> g(l.tx_m);
                q.unlock();
                if (room) l.room_cv.notify_all();
                if (vmk_PktListGetCount(&batch) != 0) send_list(l, &batch);
            }
            if (last) return;
            q.lock();
        }
    }

    // Fills free transmit slots of the lane in ring order and hands them to
    // the kernel with one sendto (flush); a frame longer than a slot (a
    // large TCP packet, a jumbo frame) leaves through the lane's plain
    // socket once every frame queued before it has left or was refused, so
    // that a port's frames keep their order across the two sockets. Under
    // tx_m.
    void send_list(Lane &l, vmk_PktList list)
    {
        Tally t;
        const uint32_t max_frame = max_frame_.load(std::memory_order_relaxed);
        const uint32_t vh = vnet_ ? kVnetHdr : 0;
        {
            Queued q{l.tx_head, 0, 0};
            while (vmk_PktHandle *p = vmk_PktListPopFirstPkt(list)) {
                const uint32_t len = vmk_PktFrameLenGet(p);
                uint8_t tag[4];
                const bool tagged = frame_tag(p, tag);
                const uint32_t wire = len + (tagged ? 4 : 0);
                uint8_t vhdr[kTunnelVnetLen];
                // A large packet inside VXLAN that the card's part left
                // whole goes through the tunnel's TAP.
                const bool tunnel = tnl_fd_ >= 0 && vmk_PktIsLargeTcpPacket(p) &&
                                    vxlan_tunnel_header(p, tagged ? 4 : 0, vhdr);
                // A large packet the kernel could not segment.
                const bool unsendable =
                    len < 14 ||
                    (vnet_ && !tunnel && !marks_to_vnet(p, tagged ? 4 : 0, static_cast<uint16_t>(wire), vhdr));
                // What the wire takes: the frame, or each segment the kernel
                // cuts from a large packet. A longer one is dropped here: with
                // the header the kernel no longer refuses it, the veth drops
                // it, and the kernel offers the same slot again at every
                // sendto, so that nothing behind it would leave any more.
                const bool large = !unsendable && vnet_ && vhdr[1] != kVnetGsoNone;
                const uint32_t on_wire = large ? get_le16(vhdr + 2) + uint32_t(get_le16(vhdr + 4)) : wire;
                const bool too_long = on_wire > max_frame + (tagged || tagged_in_bytes(p) ? 4 : 0);
                const bool in_slot = wire <= slot_room_;
                if (unsendable || too_long || (!in_slot && !tunnel && l.big_fd < 0)) {
                    t.dropped++;
                    vmk_PktRelease(p);
                    continue;
                }
                if (tunnel) {
                    // After the slots queued before it, as a large packet
                    // through the plain socket.
                    if (q.n != 0) flush(l, q, t);
                    if (send_tunnel(p, tagged ? tag : nullptr, vhdr)) {
                        t.sent++;
                        t.sent_bytes += wire;
                    } else {
                        t.dropped++;
                    }
                    vmk_PktRelease(p);
                    continue;
                }
                if (!in_slot) {
                    if (q.n != 0) flush(l, q, t);
                    publish(t);
                    if (send_large(l, p, tagged ? tag : nullptr, vhdr)) {
                        t.sent++;
                        t.sent_bytes += wire;
                    } else {
                        t.dropped++;
                    }
                    vmk_PktRelease(p);
                    publish(t);
                    continue;
                }
                auto *h = reinterpret_cast<struct tpacket2_hdr *>(l.tx + size_t(l.tx_head) * kRingFrame);
                if (slot_status(h) != TP_STATUS_AVAILABLE && q.n != 0) flush(l, q, t);
                // Still in flight: the ring went round to a frame the kernel has not yet let go.
                if (slot_status(h) != TP_STATUS_AVAILABLE) {
                    t.dropped++;
                    vmk_PktRelease(p);
                    continue;
                }
                uint8_t *v = reinterpret_cast<uint8_t *>(h) + kTxData;
                const uint32_t off = copy_frame(p, len, tagged ? tag : nullptr, v + vh);
                vmk_PktRelease(p);
                if (vnet_) memcpy(v, vhdr, kVnetHdr);
                h->tp_len = vh + off;
                slot_give(h, TP_STATUS_SEND_REQUEST);
                l.tx_head = next_slot(l.tx_head);
                q.n++;
                q.bytes += off;
            }
            if (q.n != 0) flush(l, q, t);
        }
        publish(t);
    }

    struct Tally {
        uint32_t sent = 0, dropped = 0;
        uint64_t sent_bytes = 0;
    };
    // The tally into the port's counters, before anything after it goes to
    // the kernel: the caller of transmit no longer waits for its frames, so a
    // frame seen behind a dropped one finds that drop counted.
    void publish(Tally &t)
    {
        if (t.sent != 0) port_->tx_frames.fetch_add(t.sent, std::memory_order_relaxed);
        if (t.sent_bytes != 0) port_->tx_bytes.fetch_add(t.sent_bytes, std::memory_order_relaxed);
        if (t.dropped != 0) port_->tx_dropped.fetch_add(t.dropped, std::memory_order_relaxed);
        t = Tally{};
    }
    // The slots asked for and not yet flushed: from 'first', 'n' of them, 'bytes' of frames.
    struct Queued {
        uint32_t first, n;
        uint64_t bytes;
    };

    static uint32_t next_slot(uint32_t i) { return i + 1 == kTxSlots ? 0 : i + 1; }
    struct tpacket2_hdr *tx_slot(const Lane &l, uint32_t i) const
    {
        return reinterpret_cast<struct tpacket2_hdr *>(l.tx + size_t(i) * kRingFrame);
    }

    // Hands the queued slots to the kernel and returns when each has left or
    // was refused. The kernel takes slots in ring order and stops at the
    // first it cannot send (its socket's buffer or the veth's queue full,
    // EAGAIN or ENOBUFS), leaving that one and those behind it asked for;
    // whatever it takes it has sent or let go (a malformed one it skips:
    // PACKET_LOSS). It is asked again while it takes more; the slots it then
    // still refuses are withdrawn and counted as dropped, and the lane's head
    // goes back to the first of them, where the kernel's stands. So no frame
    // waits in the ring for a later sendto, behind which a large packet
    // through the other socket would overtake it, and none is counted as
    // sent before the kernel took it. Under tx_m.
    void flush(Lane &l, Queued &q, Tally &t)
    {
        publish(t);
        const uint32_t asked = q.n;
        for (;;) {
            if (sendto(l.fd, nullptr, 0, MSG_DONTWAIT, nullptr, 0) < 0 && errno == EINTR) continue;
            uint32_t taken = 0;
            while (taken < q.n && slot_status(tx_slot(l, q.first)) != TP_STATUS_SEND_REQUEST) {
                q.first = next_slot(q.first);
                taken++;
            }
            q.n -= taken;
            if (q.n == 0 || taken == 0) break;
        }
        uint64_t refused_bytes = 0;
        for (uint32_t i = 0, k = q.first; i < q.n; i++, k = next_slot(k)) {
            struct tpacket2_hdr *h = tx_slot(l, k);
            refused_bytes += h->tp_len - (vnet_ ? kVnetHdr : 0);
            slot_give(h, TP_STATUS_AVAILABLE);
        }
        if (q.n != 0) l.tx_head = q.first;
        t.sent += asked - q.n;
        t.sent_bytes += q.bytes - refused_bytes;
        t.dropped += q.n;
        q = Queued{l.tx_head, 0, 0};
        publish(t);
    }

    // A frame longer than a slot, with its header, through the lane's plain
    // socket; false when the kernel refused it.
    bool send_large(const Lane &l, vmk_PktHandle *p, const uint8_t *tag, uint8_t *vhdr)
    {
        struct iovec iov[VMK_PKT_MAX_SEGS + 3];
        uint32_t k = 0;
        if (vnet_) iov[k++] = {vhdr, kVnetHdr};
        k = frame_iov(p, tag, iov, k);
        if (k == 0) return false;
        struct sockaddr_ll to {};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = static_cast<int>(idx_);
        struct msghdr m {};
        m.msg_name = &to;
        m.msg_namelen = sizeof to;
        m.msg_iov = iov;
        m.msg_iovlen = k;
        for (;;) {
            if (sendmsg(l.big_fd, &m, MSG_DONTWAIT) >= 0) return true;
            if (errno != EINTR) return false;
        }
    }

    // A large packet inside VXLAN with its tunnel header, into the TAP whose
    // frames leave by the interface; false when the kernel refused it. The
    // write returns once the kernel has passed it on (or dropped it), so
    // that what the caller sends next follows it.
    bool send_tunnel(vmk_PktHandle *p, const uint8_t *tag, uint8_t *vhdr) const
    {
        struct iovec iov[VMK_PKT_MAX_SEGS + 3];
        iov[0] = {vhdr, kTunnelVnetLen};
        const uint32_t k = frame_iov(p, tag, iov, 1);
        if (k == 0) return false;
        for (;;) {
            if (writev(tnl_fd_, iov, static_cast<int>(k)) >= 0) return true;
            if (errno != EINTR) return false;
        }
    }

    // Takes what the lane's ring holds, up to a list's worth, into one list
    // for the portset; the number of slots taken.
    uint32_t receive_batch(Lane &l, vmk_PktHandle **slots)
    {
        vmk_PktListInternal list;
        vmk_PktListInit(&list);
        uint64_t bytes = 0;
        uint32_t got = 0, taken = 0, dropped = 0, bad_frames = 0;
        while (taken < kRingBatch) {
            auto *h = reinterpret_cast<struct tpacket2_hdr *>(l.rx + size_t(l.rx_head) * kRingFrame);
            uint32_t status = slot_status(h);
            if ((status & TP_STATUS_USER) == 0) break;
            if (slots[got] == nullptr) slots[got] = rx_packet(port_->id);
            if (slots[got] == nullptr) break;   // no packet: the frame waits in the ring
            // The kernel's header is read like any frame from outside: the
            // frame (and the virtio-net header before it) must lie inside
            // its slot and be whole. A frame too long for a slot waits
            // whole in the socket's queue (TP_STATUS_COPY).
            uint32_t mac = h->tp_mac, snap = h->tp_snaplen;
            const uint32_t vh = vnet_ ? kVnetHdr : 0;
            vmk_PktHandle *p = nullptr, *f = nullptr;
            bool in_slot = true, bad = false;
            uint16_t udp_size = 0;
            uint8_t copied_vh[kVnetHdr];
            const uint8_t *vhp = nullptr;
            // A fanout group also takes what the Linux host itself sends on
            // the interface (PACKET_IGNORE_OUTGOING holds only outside one):
            // that is no frame from the wire. A copied one is still read off
            // the socket's queue, which keeps ring order.
            const bool outgoing = slot_pkttype(h) == PACKET_OUTGOING;
            if ((status & TP_STATUS_COPY) != 0) {
                f = receive_copied(l, slots[got], copied_vh, &in_slot);
                vhp = copied_vh;
            } else if (!outgoing && mac >= sizeof(struct tpacket2_hdr) + vh && mac <= kRingFrame && snap <= kRingFrame - mac &&
                       snap == h->tp_len && snap >= 14 && snap <= kRxFrameMax) {
                f = slots[got];
                vhp = reinterpret_cast<uint8_t *>(h) + mac - vh;
                memcpy(vmk_PktFrameMappedPointerGet(f), reinterpret_cast<uint8_t *>(h) + mac, snap);
                vmk_PktFrameLenSet(f, snap);
            }
            if (f != nullptr && !outgoing)
                p = afpacket_frame(f, vnet_ ? vhp : nullptr, status, h->tp_vlan_tci, h->tp_vlan_tpid, &bad, &udp_size);
            if (p == nullptr) {
                if (f != nullptr && !in_slot) vmk_PktRelease(f);
                dropped += outgoing ? 0 : 1;
                bad_frames += bad ? 1 : 0;
            } else {
                if (in_slot) slots[got++] = nullptr;
                if (deliver(p, udp_size, &list, &bytes, port_->kind == VMKSIM_PORT_UPLINK) == 0) dropped++;
            }
            slot_give(h, TP_STATUS_KERNEL);
            l.rx_head = l.rx_head + 1 == kRxSlots ? 0 : l.rx_head + 1;
            taken++;
        }
        if (dropped != 0) port_->rx_dropped.fetch_add(dropped, std::memory_order_relaxed);
        if (bad_frames != 0) port_->rx_bad_vnet.fetch_add(bad_frames, std::memory_order_relaxed);
        if (vmk_PktListGetCount(&list) != 0) port_host_input(port_, &list, bytes);
        return taken;
    }

    // The whole frame of a slot the kernel marked TP_STATUS_COPY, from the
    // socket's queue (one there for each such slot, in ring order): its
    // header into 'vh' and the frame straight into the lane's large packet,
    // which goes on with it (*in_slot false); one that turns out to fit a
    // slot is copied into 'slot' (*in_slot) and the large packet stays for
    // the next. Null when none could be read (without a large packet the
    // frame is read into the slot, cut, and dropped).
    vmk_PktHandle *receive_copied(Lane &l, vmk_PktHandle *slot, uint8_t *vh, bool *in_slot)
    {
        *in_slot = true;
        if (l.large == nullptr) l.large = large_packet();
        uint8_t *room = l.large != nullptr ? vmk_PktFrameMappedPointerGet(l.large) : vmk_PktFrameMappedPointerGet(slot);
        struct iovec iov[2];
        uint32_t k = 0;
        if (vnet_) iov[k++] = {vh, kVnetHdr};
        iov[k++] = {room, l.large != nullptr ? kVnetFrameMax : kRxFrameMax};
        struct msghdr m {};
        m.msg_iov = iov;
        m.msg_iovlen = k;
        ssize_t r = recvmsg(l.fd, &m, MSG_DONTWAIT);
        const uint32_t h = vnet_ ? kVnetHdr : 0;
        if (r < static_cast<ssize_t>(h + 14) || (m.msg_flags & MSG_TRUNC) != 0) return nullptr;
        const uint32_t len = static_cast<uint32_t>(r) - h;
        if (len <= kRxFrameMax) {
            if (room != vmk_PktFrameMappedPointerGet(slot)) memcpy(vmk_PktFrameMappedPointerGet(slot), room, len);
            vmk_PktFrameLenSet(slot, len);
            return slot;
        }
        vmk_PktHandle *p = l.large;
        l.large = nullptr;
        vmk_PktFrameLenSet(p, len);
        *in_slot = false;
        return p;
    }

    // A packet with room for the largest frame behind the receive headroom.
    vmk_PktHandle *large_packet() const
    {
        vmk_PktHandle *p = nullptr;
        if (vmk_PktAlloc(kRxHeadroom + kVnetFrameMax, &p) != VMK_OK) return nullptr;
        if (vmk_PktFrameLenSet(p, kRxHeadroom + kVnetFrameMax) != VMK_OK || vmk_PktPushHeadroom(p, kRxHeadroom) != VMK_OK) {
            vmk_PktRelease(p);
            return nullptr;
        }
        vmk_PktSrcPortIDSet(p, port_->id);
        return p;
    }

    static bool ring_ready(const Lane &l)
    {
        auto *h = reinterpret_cast<const struct tpacket2_hdr *>(l.rx + size_t(l.rx_head) * kRingFrame);
        return (slot_status(h) & TP_STATUS_USER) != 0;
    }

    // Frames the kernel dropped because the lane's ring was full.
    void count_ring_drops(const Lane &l)
    {
        struct tpacket_stats st {};
        socklen_t len = sizeof st;
        if (getsockopt(l.fd, SOL_PACKET, PACKET_STATISTICS, &st, &len) == 0 && st.tp_drops != 0)
            port_->rx_dropped.fetch_add(st.tp_drops, std::memory_order_relaxed);
    }

    static int64_t now_ns()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // The interface's MTU looked up again: after a link notice ('noticed'),
    // or, without the notices, when the last look is a period old (one
    // thread of the lanes does it).
    void refresh_max_frame(bool noticed)
    {
        if (link_fd_ >= 0) {
            if (!noticed || !drain_notices(link_fd_)) return;
        } else {
            int64_t last = mtu_read_ns_.load(std::memory_order_relaxed);
            const int64_t now = now_ns();
            if (now - last < std::chrono::nanoseconds(kMtuPeriod).count() ||
                !mtu_read_ns_.compare_exchange_strong(last, now, std::memory_order_relaxed))
                return;
        }
        max_frame_.store(interface_max_frame(ifname_), std::memory_order_relaxed);
    }

    void rx_loop(Lane &l, uint32_t lane)
    {
        char name[16];
        snprintf(name, sizeof name, "rx:%s", ifname_.c_str());
        pthread_setname_np(pthread_self(), name);
        t_lane = lane;
        vmk_PktHandle *slots[kRingBatch] = {};
        while (!stopping_.load(std::memory_order_relaxed)) {
            if (receive_batch(l, slots) != 0) continue;
            // Dry: look at the ring a while, then sleep until the kernel
            // fills a slot (poll) or the stop comes.
            auto until = std::chrono::steady_clock::now() + kRingSpin;
            bool ready = false;
            while (!ready && !stopping_.load(std::memory_order_relaxed)) {
                for (int i = 0; i < 64 && !(ready = ring_ready(l)); i++) __builtin_ia32_pause();
                if (!ready && std::chrono::steady_clock::now() > until) break;
            }
            if (ready) continue;
            count_ring_drops(l);
            refresh_max_frame(false);
            if (l.watch.gone(ifname_, idx_)) {
                // Every lane sees it; the first reports it.
                if (!gone_.exchange(true)) port_backend_gone(port_, desc_);
                struct pollfd stop = {stop_fd_, POLLIN, 0};
                poll(&stop, 1, -1);
                break;
            }
            struct pollfd p[3] = {{l.fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}, {link_fd_, POLLIN, 0}};
            int r = poll(p, link_fd_ >= 0 ? 3 : 2, l.watch.timeout_ms());
            if (r < 0 && errno != EINTR) break;
            if ((p[1].revents & POLLIN) != 0) break;
            if ((p[2].revents & POLLIN) != 0) refresh_max_frame(true);
            if ((p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(l.fd, SOL_SOCKET, SO_ERROR, &err, &len);
                l.watch.suspect();
            }
        }
        for (vmk_PktHandle *p : slots)
            if (p != nullptr) vmk_PktRelease(p);
        if (l.large != nullptr) vmk_PktRelease(l.large);
        l.large = nullptr;
    }

    Port *port_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    bool vnet_;                          // transmit slots carry the virtio-net header
    uint32_t slot_room_;                 // the longest frame a transmit slot holds
    std::atomic<uint32_t> max_frame_{1514};   // looked up again after a link change
    std::atomic<int64_t> mtu_read_ns_{0};     // when, without the notices
    int link_fd_ = -1;                        // the link notices, -1: none
    int tnl_fd_ = -1;                         // the tunnel's TAP, -1: none
    std::string desc_;
    std::string ifname_;
    unsigned idx_;
    int stop_fd_ = -1;
    std::atomic<bool> stopping_{false}, gone_{false};
    std::mutex stop_m_;
    bool stopped_ = false;   // under stop_m_
    std::unique_ptr<LinkWatch> link_;
};

}  // namespace

namespace {

// What a plain TAP queues for its reader, in frames. A TAP gives one frame a
// read, and the reader, running the far side's stack in its writes, falls
// behind a burst; the kernel then drops what the full queue cannot take and
// holds no sender back (it has let go of the frame's socket), so a TCP
// window longer than the queue loses frames at every burst. The default
// 1,000 frames of MTU 1,500 are shorter than one flow's window; with the
// virtio-net header frames are large packets and the default holds more.
constexpr int kTapQueue = 8192;

// Lengthens the device's queue to kTapQueue frames, never shortens it.
void deepen_queue(const std::string &ifname)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    struct ifreq ifr {};
    memcpy(ifr.ifr_name, ifname.c_str(), ifname.size());
    if (ioctl(s, SIOCGIFTXQLEN, &ifr) == 0 && ifr.ifr_qlen < kTapQueue) {
        ifr.ifr_qlen = kTapQueue;
        ioctl(s, SIOCSIFTXQLEN, &ifr);
    }
    close(s);
}

Backend *tap_open(Port *port, const std::string &ifname, bool vnet, std::string &error, VMK_ReturnStatus &st)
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
    auto fail = [&](const std::string &what) -> Backend * {
        error = what + " " + ifname + ": " + strerror(errno);
        st = errno_status(errno);
        close(fd);
        return nullptr;
    };
    struct ifreq ifr {};
    ifr.ifr_flags = static_cast<short>(IFF_TAP | IFF_NO_PI | (vnet ? IFF_VNET_HDR : 0));
    memcpy(ifr.ifr_name, ifname.c_str(), ifname.size());
    if (ioctl(fd, TUNSETIFF, &ifr) != 0) return fail("TUNSETIFF");
    if (vnet) {
        // The header's fields little-endian whatever the machine; the device
        // may hand over TCP over IPv4 and IPv6 unsegmented and checksums
        // left open (not ECN-marked GSO, not UDP segmentation).
        int one = 1, len = kVnetHdrLen;
        if (ioctl(fd, TUNSETVNETLE, &one) != 0 && errno != EINVAL) return fail("TUNSETVNETLE");
        if (ioctl(fd, TUNSETVNETHDRSZ, &len) != 0) return fail("TUNSETVNETHDRSZ");
        if (ioctl(fd, TUNSETOFFLOAD, static_cast<unsigned long>(TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6)) != 0) return fail("TUNSETOFFLOAD");
    }
    if (!vnet) deepen_queue(ifname);
    set_up(ifname);
    return new FdBackend(port, fd, true, vnet ? "tap-vnet" : "tap", ifname, 0, vnet);
}

}  // namespace

Backend *backend_tap_open(Port *port, const std::string &ifname, std::string &error, VMK_ReturnStatus &st)
{
    return tap_open(port, ifname, false, error, st);
}

Backend *backend_tap_vnet_open(Port *port, const std::string &ifname, std::string &error, VMK_ReturnStatus &st)
{
    return tap_open(port, ifname, true, error, st);
}

namespace {

// A filter that takes no frame: the lanes' sockets hold it from before
// their bind until the last has joined the port's fanout group. A bound
// socket takes every frame of the interface until it joins, and a group of
// fewer lanes hashes a flow elsewhere: the lanes would switch copies of one
// another's frames, and a flow's first frames beside its later ones.
struct sock_filter kTakeNone[] = {{BPF_RET | BPF_K, 0, 0, 0}};
const struct sock_fprog kTakeNoneProg = {1, kTakeNone};

// An AF_PACKET socket bound to 'ifname' in promiscuous mode; with 'ring' its
// two rings are set up and mapped into *map first; with 'quiet' it takes no
// frame until its filter is detached. -1 with 'error' when Linux refuses.
int packet_socket(const std::string &ifname, bool ring, unsigned &idx, uint8_t **map, bool *vnet, std::string &error,
                  VMK_ReturnStatus &st, bool quiet = false)
{
    if (!ifname_ok(ifname)) {
        error = "bad interface name";
        st = VMK_BAD_PARAM;
        return -1;
    }
    idx = if_nametoindex(ifname.c_str());
    if (idx == 0) {
        error = "no interface " + ifname;
        st = VMK_NOT_FOUND;
        return -1;
    }
    // No protocol until the bind: an unbound socket would take every interface's frames.
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("AF_PACKET socket: ") + strerror(errno);
        st = errno_status(errno);
        return -1;
    }
    auto fail = [&](const std::string &what) {
        error = what + ": " + strerror(errno);
        st = errno_status(errno);
        close(fd);
        return -1;
    };
    int one = 1, size = kSocketBuffer;
    // Frames this socket sends must not come back as received; the queueing
    // layer is skipped as a NIC driver's ring would be.
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
    setsockopt(fd, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one);
    if (ring) {
        int version = TPACKET_V2;
        if (setsockopt(fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) return fail("TPACKET_V2");
        // A frame the kernel cannot send is skipped, not left blocking the ring.
        setsockopt(fd, SOL_PACKET, PACKET_LOSS, &one, sizeof one);
        // A kernel without the header on its rings sends them without it.
        *vnet = setsockopt(fd, SOL_PACKET, PACKET_VNET_HDR, &one, sizeof one) == 0;
        // A frame longer than a slot (a GSO packet) is also queued whole on
        // the socket, where the receive thread reads it.
        setsockopt(fd, SOL_PACKET, PACKET_COPY_THRESH, &one, sizeof one);
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        // Sent frames count against the send buffer until the receiver takes them.
        if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        struct tpacket_req rx = {kRingBlock, kRxSlots * kRingFrame / kRingBlock, kRingFrame, kRxSlots};
        struct tpacket_req tx = {kRingBlock, kTxSlots * kRingFrame / kRingBlock, kRingFrame, kTxSlots};
        if (setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &rx, sizeof rx) != 0) return fail("PACKET_RX_RING");
        if (setsockopt(fd, SOL_PACKET, PACKET_TX_RING, &tx, sizeof tx) != 0) return fail("PACKET_TX_RING");
        size_t len = size_t(kRxSlots + kTxSlots) * kRingFrame;
        void *m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
        if (m == MAP_FAILED) return fail("mmap of the rings");
        *map = static_cast<uint8_t *>(m);
    } else {
        // Large TCP packets and open checksums come and go with the header.
        *vnet = setsockopt(fd, SOL_PACKET, PACKET_VNET_HDR, &one, sizeof one) == 0;
        setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one);
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    if (quiet && setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &kTakeNoneProg, sizeof kTakeNoneProg) != 0) {
        if (ring) munmap(*map, size_t(kRxSlots + kTxSlots) * kRingFrame);
        return fail("SO_ATTACH_FILTER");
    }
    struct sockaddr_ll sll {};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = static_cast<int>(idx);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&sll), sizeof sll) != 0) {
        int e = errno;
        if (ring) munmap(*map, size_t(kRxSlots + kTxSlots) * kRingFrame);
        errno = e;
        return fail("bind " + ifname);
    }
    struct packet_mreq mr {};
    mr.mr_ifindex = static_cast<int>(idx);
    mr.mr_type = PACKET_MR_PROMISC;
    setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr);
    set_up(ifname);
    return fd;
}

}  // namespace

Backend *backend_afpacket_socket_open(Port *port, const std::string &ifname, std::string &error, VMK_ReturnStatus &st)
{
    unsigned idx = 0;
    bool vnet = false;
    int fd = packet_socket(ifname, false, idx, nullptr, &vnet, error, st);
    if (fd < 0) return nullptr;
    return new FdBackend(port, fd, false, "afpacket-socket", ifname, idx, vnet);
}

namespace {

// Lanes per ring port (VMKSIM_RING_LANES, else kRingLanes), no more than
// the machine has processors: each costs its rings' memory and a thread.
uint32_t ring_lanes()
{
    const char *env = getenv("VMKSIM_RING_LANES");
    unsigned long n = env != nullptr ? strtoul(env, nullptr, 10) : kRingLanes;
    unsigned long cpus = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<uint32_t>(std::clamp<unsigned long>(n, 1, std::min<unsigned long>(kRingLanesMax, cpus)));
}

}  // namespace

Backend *backend_afpacket_ring_open(Port *port, const std::string &ifname, std::string &error, VMK_ReturnStatus &st)
{
    unsigned idx = 0;
    bool vnet = false;
    std::vector<std::unique_ptr<Lane>> lanes;
    const uint32_t want = ring_lanes();
    int group = -1;   // the fanout group's id, once the first lane made it
    for (uint32_t i = 0; i < want; i++) {
        auto l = std::make_unique<Lane>();
        unsigned lane_idx = 0;
        bool lane_vnet = false;
        std::string lane_error;
        VMK_ReturnStatus lane_st = VMK_OK;
        l->fd = packet_socket(ifname, true, lane_idx, &l->map, &lane_vnet, lane_error, lane_st, want > 1);
        if (l->fd < 0) {
            if (i == 0) {
                error = lane_error;
                st = lane_st;
                return nullptr;
            }
            break;   // fewer lanes
        }
        if (i == 0) {
            idx = lane_idx;
            vnet = lane_vnet;
        }
        if (want > 1) {
            // The kernel picks a lane by the frame's flow hash; a group of
            // our own, so that other programs' sockets are not mixed in.
            int arg = i == 0 ? (PACKET_FANOUT_HASH | PACKET_FANOUT_FLAG_UNIQUEID) << 16 : group | PACKET_FANOUT_HASH << 16;
            socklen_t len = sizeof arg;
            bool joined = lane_idx == idx && lane_vnet == vnet &&
                          setsockopt(l->fd, SOL_PACKET, PACKET_FANOUT, &arg, sizeof arg) == 0 &&
                          (i != 0 || getsockopt(l->fd, SOL_PACKET, PACKET_FANOUT, &arg, &len) == 0);
            if (!joined) {
                munmap(l->map, kLaneMap);
                close(l->fd);
                break;   // no fanout (or not alike): the lanes made so far
            }
            if (i == 0) group = arg & 0xFFFF;
        }
        lanes.push_back(std::move(l));
    }
    for (auto &l : lanes) {
        int none = 0;
        if (want > 1 && setsockopt(l->fd, SOL_SOCKET, SO_DETACH_FILTER, &none, sizeof none) != 0) {
            error = std::string("SO_DETACH_FILTER: ") + strerror(errno);
            st = errno_status(errno);
            for (auto &m : lanes) {
                munmap(m->map, kLaneMap);
                close(m->fd);
            }
            return nullptr;
        }
    }
    if (lanes.empty()) {
        // A kernel without fanout: one plain socket.
        auto l = std::make_unique<Lane>();
        l->fd = packet_socket(ifname, true, idx, &l->map, &vnet, error, st);
        if (l->fd < 0) return nullptr;
        lanes.push_back(std::move(l));
    }
    return new RingBackend(port, std::move(lanes), vnet, ifname, idx);
}

Backend *backend_afpacket_open(Port *port, const std::string &ifname, std::string &error, VMK_ReturnStatus &st)
{
    if (Backend *b = backend_afpacket_ring_open(port, ifname, error, st)) return b;
    // A kernel without the rings (or without room to map them): the socket.
    if (st == VMK_BAD_PARAM || st == VMK_NOT_FOUND || st == VMK_NO_PERMISSION) return nullptr;
    error.clear();
    st = VMK_OK;
    return backend_afpacket_socket_open(port, ifname, error, st);
}

}  // namespace vmksim

// The read split as the tap-vnet backend's readv splits it: the header, the
// slot's room, the rest.
uint32_t vmksim_VnetReceiveList(const uint8_t *buf, uint32_t n, vmk_PktList out, vmk_PortID port)
{
    using namespace vmksim;
    if (n < kVnetHdrLen + 14 || n - kVnetHdrLen > kVnetFrameMax) return 0;
    vmk_PktHandle *slot = rx_packet(0);
    if (slot == nullptr) return 0;
    const uint32_t len = n - kVnetHdrLen;
    memcpy(vmk_PktFrameMappedPointerGet(slot), buf + kVnetHdrLen, std::min(len, kRxFrameMax));
    const uint8_t *big = len > kRxFrameMax ? buf + kVnetHdrLen + kRxFrameMax : nullptr;
    bool in_slot = false, bad = false;
    uint16_t udp_size = 0;
    vmk_PktHandle *p = vnet_frame(slot, buf, big, len, 0, &in_slot, &bad, &udp_size);
    if (p != slot) vmk_PktRelease(slot);
    Port *pt = port != 0 ? port_lookup(port) : nullptr;
    if (p == nullptr && bad && pt != nullptr) {
        pt->rx_dropped.fetch_add(1, std::memory_order_relaxed);
        pt->rx_bad_vnet.fetch_add(1, std::memory_order_relaxed);
    }
    uint64_t bytes = 0;
    return p == nullptr ? 0 : deliver(p, udp_size, out, &bytes, pt != nullptr && pt->kind == VMKSIM_PORT_UPLINK);
}

vmk_PktHandle *vmksim_VnetReceive(const uint8_t *buf, uint32_t n, vmk_PortID port)
{
    vmk_PktListInternal list;
    vmk_PktListInit(&list);
    if (vmksim_VnetReceiveList(buf, n, &list, port) == 1) return vmk_PktListPopFirstPkt(&list);
    vmk_PktListReleaseAllPkts(&list);
    return nullptr;
}
