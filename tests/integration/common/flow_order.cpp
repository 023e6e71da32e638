/*
 * Captures a flow at several points of a network path and counts where its packets changed order.
 * An order_probe takes its points through at, with the sending point first; start opens the
 * receive queues to all processors and runs a tcpdump at each point, and finish stops them,
 * decodes the files with read_flow and passes the packets to count_order. That sets the further
 * points against the sender, so loss and retransmission are told apart from reordering. The
 * resulting order_report is judged by in_order and printed by text. iperf_tcp and send_stamped
 * produce the traffic, calling the caller's tick while they wait.
 */
#include "flow_order.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kr_bytes.h"
#include "running_host.h"

namespace krtest {

namespace {

// Files with microsecond and nanosecond times are both accepted; they differ here in the magic
// alone, since the times are not used.
constexpr uint32_t PCAP_MAGIC_US = 0xa1b2c3d4, PCAP_MAGIC_NS = 0xa1b23c4d;
constexpr uint32_t PCAP_HEADER = 24, PCAP_RECORD = 16, PCAP_MAX_RECORD = 262144;
constexpr uint32_t LINKTYPE_ETHERNET = 1;
constexpr uint16_t ETH_IPV4 = 0x0800, ETH_IPV6 = 0x86dd, ETH_VLAN = 0x8100, ETH_QINQ = 0x88a8;
constexpr uint16_t VXLAN_PORT = 4789, VXLAN_LINUX_PORT = 8472, LISP_DATA_PORT = 4341;
constexpr uint32_t TUNNEL_HEADER = 8;   // VXLAN's and LISP's
constexpr uint32_t STAMP_MAGIC = 0x4b524f53;   // "KROS", then the stamp (stamp_send.cpp)
// Bounds the recursion through nested tunnels. Three may be entered; a tunnel datagram found
// inside the third is taken as plain UDP.
constexpr int MAX_DEPTH = 3;
constexpr size_t BREAKS_SHOWN = 4;

// The flow's identity and packet as decoded from one frame.
struct decoded {
    uint8_t proto = 0;
    std::string src, dst;
    uint16_t dport = 0;
    flow_packet pkt;
};

// Addresses are later compared as text, so a flow_id has to spell them as inet_ntop does. An IPv6
// address with its zeros written out would match no packet.
std::string addr_text(int family, const uint8_t *a)
{
    char t[INET6_ADDRSTRLEN] = {};
    return inet_ntop(family, a, t, sizeof t) != nullptr ? t : "";
}

// Declared ahead because the decoders call one another: l2_frame leads to ip_packet, that to
// transport, and a tunnel leads from there back to one of the first two.
bool l2_frame(const uint8_t *p, size_t cap, int depth, decoded *d);
bool ip_packet(const uint8_t *p, size_t cap, size_t wire, int depth, decoded *d);

// The options of a SYN: its MSS and whether it offers timestamps.
void syn_options(const uint8_t *o, size_t n, flow_packet *pkt)
{
    for (size_t i = 0; i < n;) {
        const uint8_t kind = o[i];
        if (kind == 0) break;
        if (kind == 1) {
            i++;
            continue;
        }
        // The length byte covers the kind and itself, so less than 2 is malformed, and a 0 would
        // leave the loop standing still. An option reaching past the header ends the parse too,
        // keeping what was found so far.
        if (i + 1 >= n || o[i + 1] < 2 || i + o[i + 1] > n) break;
        if (kind == 2 && o[i + 1] == 4) pkt->syn_mss = kr_get_be16(o + i + 2);
        if (kind == 8) pkt->syn_ts = true;
        i += o[i + 1];
    }
}

// The transport header at 'p' with 'len' bytes of segment or datagram by
// its IP header; a tunnel's datagram is followed inside.
bool transport(const uint8_t *p, size_t cap, size_t len, uint8_t proto, int depth, decoded *d)
{
    if (proto == 6) {
        if (cap < 20) return false;
        const size_t doff = size_t(p[12] >> 4) * 4;
        // Here cap is what the capture holds and len what the IP header announces. The header
        // length is checked against len, so a capture cut short in the payload still decodes.
        if (doff < 20 || len < doff) return false;
        d->proto = 6;
        d->pkt.sport = kr_get_be16(p);
        d->dport = kr_get_be16(p + 2);
        d->pkt.seq = kr_get_be32(p + 4);
        // Taken from the announced length, not the captured one: with an IP total of 1500, a
        // 20-byte IP header and a 32-byte TCP header this gives 1480 - 32 = 1448, however short
        // the snap length was.
        d->pkt.len = uint32_t(len - doff);
        d->pkt.syn = (p[13] & 0x02) != 0;
        // Options are read when the whole header was captured; otherwise the SYN still counts,
        // with no MSS taken from it.
        if (d->pkt.syn && cap >= doff) syn_options(p + 20, doff - 20, &d->pkt);
        return true;
    }
    if (proto != 17 || cap < 8 || len < 8) return false;
    const uint16_t sport = kr_get_be16(p), dport = kr_get_be16(p + 2);
    if (depth < MAX_DEPTH && cap >= 8 + TUNNEL_HEADER && len >= 8 + TUNNEL_HEADER) {
        // The 16 bytes skipped are the UDP header and the tunnel header, 8 each. VXLAN carries an
        // Ethernet frame, while LISP data carries an IP packet directly, hence the two different
        // decoders.
        if (dport == VXLAN_PORT || dport == VXLAN_LINUX_PORT) return l2_frame(p + 16, cap - 16, depth + 1, d);
        if (dport == LISP_DATA_PORT) return ip_packet(p + 16, cap - 16, len - 16, depth + 1, d);
    }
    d->proto = 17;
    d->pkt.sport = sport;
    d->dport = dport;
    d->pkt.len = uint32_t(len - 8);
    // The magic has to be present before the eight bytes after it are taken as a stamp. Other
    // datagrams keep the field's initial value.
    if (cap >= 8 + 12 && kr_get_be32(p + 8) == STAMP_MAGIC) d->pkt.stamp = kr_get_be64(p + 12);
    return true;
}

// An IP packet: 'wire' is what it had on the wire from here on, for a
// large IPv6 packet whose payload length is 0.
bool ip_packet(const uint8_t *p, size_t cap, size_t wire, int depth, decoded *d)
{
    if (cap < 1) return false;
    const unsigned version = p[0] >> 4;
    if (version == 4) {
        if (cap < 20) return false;
        const size_t ihl = size_t(p[0] & 15) * 4, total = kr_get_be16(p + 2);
        if (ihl < 20 || cap < ihl || total < ihl) return false;
        if ((kr_get_be16(p + 6) & 0x1FFF) != 0) return false;   // a later fragment: no headers
        // For a tunnel the outer addresses stored here are overwritten when the inner packet is
        // decoded, so the result describes the innermost flow that was reached.
        d->src = addr_text(AF_INET, p + 12);
        d->dst = addr_text(AF_INET, p + 16);
        return transport(p + ihl, cap - ihl, total - ihl, p[9], depth, d);
    }
    if (version != 6 || cap < 40) return false;
    const size_t plen = kr_get_be16(p + 4);
    uint8_t next = p[6];
    size_t off = 40;
    while (next == 0 || next == 43 || next == 60 || next == 44) {
        if (next == 44) {
            // The mask covers the fragment offset and leaves out the flag bits, so a first
            // fragment is decoded and a later one, which has no transport header, is refused.
            if (cap < off + 8 || (kr_get_be16(p + off + 2) & 0xFFF8) != 0) return false;
            next = p[off];
            off += 8;
            continue;
        }
        if (cap < off + 2) return false;
        // The length byte counts units of 8 bytes beyond the first, so a value of 1 means 16
        // bytes. The sum may pass the captured bytes; the next turn or the check after the loop
        // catches that before anything is read there.
        const size_t n = (size_t(p[off + 1]) + 1) * 8;
        next = p[off];
        off += n;
    }
    const size_t payload = plen != 0 ? plen : (wire >= 40 ? wire - 40 : 0);
    if (cap < off || payload < off - 40) return false;
    d->src = addr_text(AF_INET6, p + 8);
    d->dst = addr_text(AF_INET6, p + 24);
    // The payload length includes the extension headers, so they are taken off to leave the length
    // of the transport segment.
    return transport(p + off, cap - off, payload - (off - 40), next, depth, d);
}

// Takes off the Ethernet header and any stack of VLAN tags, 4 bytes each with the next type at the
// end. Padding behind a short packet does not count as payload, because the lengths come from the
// IP header.
bool l2_frame(const uint8_t *p, size_t cap, int depth, decoded *d)
{
    if (cap < 14) return false;
    uint16_t type = kr_get_be16(p + 12);
    size_t off = 14;
    while (type == ETH_VLAN || type == ETH_QINQ) {
        if (cap < off + 4) return false;
        type = kr_get_be16(p + off + 2);
        off += 4;
    }
    if (type != ETH_IPV4 && type != ETH_IPV6) return false;
    // Inside a tunnel the wire length is the inner IP header's to give.
    return ip_packet(p + off, cap - off, 0, depth, d);
}

// Byte ranges [start, end) of the flow, merged.
class ranges {
public:
    // How many bytes of [s, e) are in.
    uint64_t covered(uint64_t s, uint64_t e) const
    {
        uint64_t n = 0;
        // upper_bound gives the first range that starts after s, and the one before it may still
        // hold s, hence the step back. With [0,100) and [200,300) stored, asking for [50,250)
        // finds 50 + 50 = 100 bytes.
        auto it = r_.upper_bound(s);
        if (it != r_.begin()) --it;
        for (; it != r_.end() && it->first < e; ++it) {
            const uint64_t a = std::max(s, it->first), b = std::min(e, it->second);
            if (b > a) n += b - a;
        }
        return n;
    }
    void add(uint64_t s, uint64_t e)
    {
        if (e <= s) return;
        auto it = r_.upper_bound(s);
        // Ranges that merely touch are joined as well: adding [100,200) to [0,100) leaves a single
        // [0,200). The new range grows over whatever it meets, and the absorbed entries are
        // erased.
        if (it != r_.begin() && std::prev(it)->second >= s) --it;
        while (it != r_.end() && it->first <= e) {
            s = std::min(s, it->first);
            e = std::max(e, it->second);
            it = r_.erase(it);
        }
        r_[s] = e;
    }
    uint64_t total() const
    {
        uint64_t n = 0;
        for (const auto &[a, b] : r_) n += b - a;
        return n;
    }

private:
    // Start mapped to end. The ranges neither overlap nor touch, and that is what lets covered and
    // total add up lengths without counting a byte twice.
    std::map<uint64_t, uint64_t> r_;
};

// Sequence numbers as offsets from the flow's first, across a wrap.
class unwrap {
public:
    explicit unwrap(uint32_t base) : base_(base) {}
    // Depends on the previous call, so packets have to be fed in the order of the capture, and a
    // second pass over them needs a fresh object.
    uint64_t operator()(uint32_t seq)
    {
        const uint32_t off = seq - base_;
        // The signed 32-bit difference moves the last offset forward or back by less than 2 GiB.
        // After offset 0xFFFFFFF0 a raw offset of 0x10 differs by 32, giving 0x100000010 and not a
        // jump back to 16. A later result below the base becomes 0.
        const int64_t v = any_ ? int64_t(last_) + int32_t(off - uint32_t(last_)) : int64_t(off);
        any_ = true;
        last_ = v < 0 ? 0 : uint64_t(v);
        return last_;
    }

private:
    uint32_t base_;
    uint64_t last_ = 0;
    bool any_ = false;
};

std::string thousands(uint64_t v)
{
    const std::string d = std::to_string(v);
    std::string s;
    for (size_t i = 0; i < d.size(); i++) {
        // A comma goes where the digits still to come are a multiple of three: 1234567 becomes
        // 1,234,567.
        if (i != 0 && (d.size() - i) % 3 == 0) s += ',';
        s += d[i];
    }
    return s;
}

// The breaks' notes: the packet's place at the point and what it came behind.
void note_break(point_count *c, uint64_t index, uint64_t at, uint64_t behind, bool udp)
{
    // Callers raise breaks after this call, so it holds the number of earlier breaks. The first
    // four are written out, the fifth adds the dots, and later ones add nothing though they are
    // still counted.
    if (c->breaks > BREAKS_SHOWN) return;
    if (c->breaks == BREAKS_SHOWN) {
        c->first_breaks += "; ...";
        return;
    }
    if (!c->first_breaks.empty()) c->first_breaks += "; ";
    c->first_breaks += "packet " + std::to_string(index) + ": " + (udp ? "stamp " : "byte ") + std::to_string(at) +
                       " behind " + std::to_string(behind);
}

pid_t spawn(const std::vector<std::string> &args, const std::string &out, const std::string &err)
{
    std::vector<char *> argv;
    // execvp wants writable pointers, so the arguments are copied, and argv points into that copy,
    // which has to stay unchanged until the child has used it.
    std::vector<std::string> a = args;
    for (std::string &s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child is killed when the thread that started it ends, so an aborted test leaves no
        // capture or server running. The setting outlives the exec of an ordinary program.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // When both outputs go to one file it is opened once, so they share a file offset and do
        // not write over each other.
        const int e = err == out ? o : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (o >= 0) dup2(o, 1);
        if (e >= 0) dup2(e, 2);
        execvp(argv[0], argv.data());
        // Reached when the exec failed; 127 is the shell's status for a command not found. _exit
        // leaves the parent's exit handlers and its copied stdio buffers alone.
        _exit(127);
    }
    return pid;
}

// The wait status once 'pid' ends within 'seconds' (tick called meanwhile),
// else it is killed and -1 returned.
int reap(pid_t pid, int seconds, const std::function<void()> &tick)
{
    // Covers a failed fork, whose -1 would make waitpid wait for any child and kill signal far
    // more than one process.
    if (pid <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int st = 0;
        // Asked before the deadline is looked at, so a process that has already ended gives its
        // status even with a limit of 0 seconds.
        if (waitpid(pid, &st, WNOHANG) == pid) return st;
        if (std::chrono::steady_clock::now() > end) break;
        if (tick) tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    // Collects the killed process so that no zombie remains.
    waitpid(pid, nullptr, 0);
    return -1;
}

int quiet(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

// Every processor of the machine as a receive queue's RPS mask.
std::string rps_mask()
{
    const long n = std::max(1L, sysconf(_SC_NPROCESSORS_CONF));
    std::string mask;
    // The kernel takes the mask as comma-separated groups of 32 bits, highest first. Forty
    // processors give ff,ffffffff: 8 bits in the upper group, then a full one.
    for (long w = (n - 1) / 32; w >= 0; w--) {
        const long bits = std::min(32L, n - w * 32);
        char t[24];
        // A full group is written as a constant because a shift by 32 is undefined where long has
        // 32 bits.
        snprintf(t, sizeof t, "%lx", bits == 32 ? 0xFFFFFFFFUL : (1UL << bits) - 1);
        mask += (mask.empty() ? "" : ",") + std::string(t);
    }
    return mask;
}

// Sets the RPS mask of each receive queue of 'ifname' in 'ns' to 'masks'
// (one for all, or one a queue by order); 'old' gets what they were.
bool steer(const std::string &ns, const std::string &ifname, const std::string &masks, std::vector<std::string> *old)
{
    // Each queue's old mask is printed before the new one is written, which is how the caller gets
    // it back. The shift stops at the last argument, so a single mask serves all queues while a
    // list is used up one by one.
    const std::string script = "set -- " + masks + "; for q in /sys/class/net/" + ifname +
                               "/queues/rx-*/rps_cpus; do cat \"$q\" || exit 1; echo \"$1\" > \"$q\" || exit 1; "
                               "if [ $# -gt 1 ]; then shift; fi; done";
    // The exit status is echoed as the last line because success is judged from the text alone. At
    // least one mask must come before it, so an interface that showed no queue counts as failed.
    const std::string said =
        run((ns.empty() ? "" : "ip netns exec " + ns + " ") + "sh -c '" + script + "' 2>/dev/null; echo rc=$?");
    std::vector<std::string> ls = lines(said);
    if (ls.empty() || ls.back() != "rc=0" || ls.size() < 2) return false;
    ls.pop_back();
    if (old != nullptr) *old = ls;
    return true;
}

// The process id keeps concurrent test processes apart, and the counter keeps the names within one
// process apart.
std::string temp_name(const char *what)
{
    static int serial = 0;
    return "/tmp/krorder_" + std::to_string(getpid()) + "_" + std::to_string(++serial) + what;
}

}  // namespace

// An empty why means the file was read, even if no packet matched. With an oversized record, why
// is set and the packets decoded before it are still returned.
std::vector<flow_packet> read_flow(const std::string &pcap, const flow_id &f, std::string *why)
{
    std::vector<flow_packet> out;
    why->clear();
    FILE *fp = fopen(pcap.c_str(), "rb");
    if (fp == nullptr) {
        *why = "no capture file " + pcap;
        return out;
    }
    std::vector<uint8_t> b;
    uint8_t chunk[1 << 16];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, fp)) > 0;) b.insert(b.end(), chunk, chunk + n);
    fclose(fp);
    if (b.size() < PCAP_HEADER) {
        *why = "no pcap header in " + pcap + " (" + std::to_string(b.size()) + " bytes)";
        return out;
    }
    bool le = true;
    // A pcap file is in the byte order of the machine that wrote it. The order in which the magic
    // reads correctly is then used for the link type and the record lengths.
    const uint32_t magic = kr_get_le32(b.data());
    if (magic != PCAP_MAGIC_US && magic != PCAP_MAGIC_NS) {
        le = false;
        const uint32_t m = kr_get_be32(b.data());
        if (m != PCAP_MAGIC_US && m != PCAP_MAGIC_NS) {
            *why = "not a pcap file: " + pcap;
            return out;
        }
    }
    auto u32 = [&](size_t at) { return le ? kr_get_le32(b.data() + at) : kr_get_be32(b.data() + at); };
    if (const uint32_t link = u32(20); link != LINKTYPE_ETHERNET) {
        *why = "link type " + std::to_string(link) + " in " + pcap + ", not Ethernet";
        return out;
    }
    for (size_t off = PCAP_HEADER; off + PCAP_RECORD <= b.size();) {
        const uint32_t incl = u32(off + 8);
        off += PCAP_RECORD;
        if (incl > PCAP_MAX_RECORD) {
            *why = "a record of " + std::to_string(incl) + " bytes in " + pcap;
            return out;
        }
        if (incl > b.size() - off) break;   // the last record, cut short by a kill
        decoded d;
        // Frames that do not decode, or belong to another flow, are passed over without an error.
        // A source port of 0 in the flow accepts any port, leaving the choice to count_order.
        if (l2_frame(b.data() + off, incl, 0, &d) && d.proto == f.proto && d.src == f.src && d.dst == f.dst &&
            d.dport == f.dport && (f.sport == 0 || d.pkt.sport == f.sport))
            out.push_back(d.pkt);
        off += incl;
    }
    return out;
}

// Works on offsets from one base taken at the sender, so the same byte has the same offset at all
// points. TCP packets are byte ranges; a UDP datagram is the one-unit range at its stamp, which
// lets both run through the same code.
order_report count_order(const flow_id &flow, const std::vector<flow_packet> &sender,
                         const std::vector<std::pair<std::string, std::vector<flow_packet>>> &further,
                         const std::string &sender_name)
{
    order_report r;
    r.flow = flow;
    const bool udp = flow.proto == flow_id::UDP;
    // The flow's source port, when not given: the one with the most payload
    // at the sending point.
    if (r.flow.sport == 0) {
        std::map<uint16_t, uint64_t> bytes;
        // UDP ports are weighed by datagrams, TCP ports by payload bytes, so iperf3's small
        // control connection loses to its data connection. On a tie the lower port stays, as a
        // later one has to be greater.
        for (const flow_packet &p : sender) bytes[p.sport] += udp ? 1 : p.len;
        uint64_t best = 0;
        for (const auto &[port, n] : bytes)
            if (n > best) {
                best = n;
                r.flow.sport = port;
            }
    }
    auto of_flow = [&](const flow_packet &p) { return p.sport == r.flow.sport; };

    // A wire segment: the SYN's MSS less the timestamps it carries, else
    // the smallest of the points' largest payloads.
    uint32_t base = 0;
    // Kept apart from base because 0 is a valid sequence number and cannot stand for an unset
    // base.
    bool based = false;
    for (const flow_packet &p : sender)
        if (of_flow(p) && p.syn) {
            // An MSS of 1460 with timestamps leaves 1448 bytes of data, since the option takes 12
            // bytes in each segment.
            if (p.syn_mss != 0) r.segment = p.syn_mss - (p.syn_ts ? 12 : 0);
            // The SYN uses up one sequence number, so the first data byte gets offset 0.
            base = p.seq + 1;
            based = true;
            break;
        }
    if (r.segment == 0 && !udp) {
        uint32_t smallest = 0;
        // Offload can make one point show several segments as one large packet, so the point with
        // the smallest maximum comes nearest to the size on the wire. Points without payload take
        // no part.
        auto largest = [&](const std::vector<flow_packet> &ps) {
            uint32_t m = 0;
            for (const flow_packet &p : ps)
                if (of_flow(p)) m = std::max(m, p.len);
            if (m != 0 && (smallest == 0 || m < smallest)) smallest = m;
        };
        largest(sender);
        for (const auto &[name, ps] : further) largest(ps);
        r.segment = smallest;
    }
    if (!based)
        for (const flow_packet &p : sender)
            if (of_flow(p) && p.len > 0) {
                base = p.seq;
                break;
            }
    // At least 1, so that the division below is defined even when no segment size was found.
    const uint32_t unit = std::max<uint32_t>(r.segment, 1);
    // Rounds up, so 3000 bytes at 1448 a segment count as 3. For UDP any nonzero range is one
    // datagram.
    auto segs = [&](uint64_t bytes) { return udp ? (bytes != 0 ? 1 : 0) : (bytes + unit - 1) / unit; };

    // The sending point: data seen there before is a retransmit.
    r.sender.name = sender_name;
    ranges sent;
    // Each packet the sender sent again, as it went: a byte's copies are
    // one more than the packets here that hold it.
    std::vector<std::pair<uint64_t, uint64_t>> resent;
    auto sent_copies = [&](uint64_t at) {
        uint64_t n = 1;
        // Tests whether the byte lies in a resent packet, not whether it starts one, since a
        // retransmission may be cut at other boundaries than the first transmission.
        for (const auto &[a, b] : resent) n += a <= at && at < b ? 1 : 0;
        return n;
    };
    {
        unwrap rel(base);
        bool have = false, late = false;
        uint64_t highest = 0, index = 0;
        for (const flow_packet &p : sender) {
            // Packets without payload, such as pure acknowledgements, and datagrams with an
            // all-ones stamp have no place in the order and do not advance the index.
            if (!of_flow(p) || (!udp && p.len == 0) || (udp && p.stamp == ~uint64_t(0))) continue;
            index++;
            const uint64_t s = udp ? p.stamp : rel(p.seq), e = udp ? s + 1 : s + p.len;
            // A packet may carry both repeated and new bytes, so it is split: the old part counts
            // as retransmitted, the fresh part is judged for order.
            const uint64_t old = sent.covered(s, e), fresh = (e - s) - old;
            r.sender.packets++;
            r.sender.segments += udp ? 1 : segs(p.len);
            if (old != 0) {
                r.sender.retransmits += segs(old);
                resent.push_back({s, e});
            }
            if (fresh != 0 && have && s < highest) {
                r.sender.out_of_order += segs(fresh);
                // Late packets in a row form one break. New data in its place ends the run, while
                // a pure retransmit leaves it open.
                if (!late) {
                    note_break(&r.sender, index, s, highest, udp);
                    r.sender.breaks++;
                }
                late = true;
            } else if (fresh != 0) {
                late = false;
            }
            // Holds the highest start seen, not the highest end, so a packet is late when it
            // starts before one that has already passed.
            if (!have || s > highest) highest = s;
            have = true;
            sent.add(s, e);
        }
    }

    // Further on: new data behind later data, unless it is a retransmit.
    // A late segment of bytes the sender sent again is a retransmit when
    // fewer of their copies come here than the sender sent (one was lost
    // before this point), the first copy overtaken when all of them come.
    for (const auto &[name, ps] : further) {
        point_count c;
        c.name = name;
        // Counted in a pass of its own, because judging a late packet needs the number of copies
        // that arrive after it as well. The key is the offset at which a packet starts.
        std::map<uint64_t, uint32_t> copies;
        {
            unwrap rel(base);
            for (const flow_packet &p : ps)
                if (of_flow(p) && !udp && p.len != 0) copies[rel(p.seq)]++;
        }
        ranges seen;
        unwrap rel(base);
        bool have = false, late = false;
        uint64_t highest = 0, index = 0;
        for (const flow_packet &p : ps) {
            if (!of_flow(p) || (!udp && p.len == 0) || (udp && p.stamp == ~uint64_t(0))) continue;
            index++;
            const uint64_t s = udp ? p.stamp : rel(p.seq), e = udp ? s + 1 : s + p.len;
            const uint64_t fresh = (e - s) - seen.covered(s, e);
            if (fresh == 0) continue;   // a copy of what came already
            c.packets++;
            c.segments += segs(fresh);
            if (have && s < highest) {
                // If the sender sent a byte twice and one copy came here, the other was lost and
                // this late one is its replacement. If both came, the first was overtaken and it
                // counts as out of order.
                if (const uint64_t sent_here = sent_copies(s); sent_here > 1 && copies[s] < sent_here) {
                    c.late_retransmits += segs(fresh);
                } else {
                    c.out_of_order += segs(fresh);
                    if (!late) {
                        note_break(&c, index, s, highest, udp);
                        c.breaks++;
                    }
                    late = true;
                }
            } else {
                late = false;
            }
            if (!have || s > highest) highest = s;
            have = true;
            seen.add(s, e);
        }
        // A datagram is one byte of its stamp's range.
        const uint64_t total = sent.total(), got = seen.total();
        // The comparison comes first because the unsigned difference would wrap if more was seen
        // here than at the sender. For TCP, 14480 bytes sent and 11584 seen leave 2896, two
        // segments of 1448.
        c.missing = total <= got ? 0 : udp ? total - got : segs(total - got);
        // A retransmit whose every copy came here replaced nothing lost.
        for (const auto &[a, b] : resent)
            if (copies[a] >= sent_copies(a)) c.needless += segs(b - a);
        r.further.push_back(c);
    }
    return r;
}

bool order_report::in_order() const
{
    // A capture that failed, dropped packets or saw nothing of the flow cannot prove order, so it
    // yields false, as does a report without further points.
    if (!sender.why.empty() || sender.dropped > 0 || sender.packets == 0 || further.empty()) return false;
    for (const point_count &c : further)
        if (!c.why.empty() || c.dropped > 0 || c.packets == 0 || c.out_of_order > sender.out_of_order) return false;
    return true;
}

std::string order_report::text() const
{
    const bool udp = flow.proto == flow_id::UDP;
    std::string t = std::string(udp ? "UDP " : "TCP ") + flow.src + " port " + std::to_string(flow.sport) + " -> " +
                    flow.dst + " port " + std::to_string(flow.dport);
    if (!udp) t += ", segments of " + std::to_string(segment) + " bytes";
    t += "\n";
    auto line = [&](const point_count &c, bool first) {
        t += "  " + c.name + ": ";
        if (!c.why.empty()) {
            t += "NOT READ: " + c.why + "\n";
            return;
        }
        t += thousands(c.packets) + (udp ? " datagrams" : " packets, " + thousands(c.segments) + " segments") + ", " +
             thousands(c.out_of_order) + " out of order";
        if (c.breaks != 0) t += " in " + thousands(c.breaks) + " breaks (" + c.first_breaks + ")";
        if (first && !udp) t += ", " + thousands(c.retransmits) + " retransmitted";
        if (!first && !udp)
            t += ", " + thousands(c.late_retransmits) + " lost before here (came as retransmits), " +
                 thousands(c.needless) + " resent needlessly";
        if (!first) t += ", " + thousands(c.missing) + " missing";
        // tcpdump's closing counts are added where something is missing, as they help to tell a
        // loss in the network from one in the capture.
        if (!first && c.missing != 0 && !c.capture.empty()) t += " (tcpdump: " + c.capture + ")";
        if (c.dropped > 0) t += "; tcpdump: " + thousands(c.dropped) + " dropped by the kernel, the count is incomplete";
        if (c.packets == 0) t += "; NOTHING of the flow was seen here";
        t += "\n";
    };
    line(sender, true);
    for (const point_count &c : further) line(c, false);
    return t;
}

// err_ is built from file_, so file_ has to be declared before it in the class, since members are
// initialised in declaration order whatever the list here says.
pcap_capture::pcap_capture(const std::string &ns, const std::string &ifname, const std::string &filter, int snap)
    : file_(temp_name(".pcap")), err_(file_ + ".err")
{
    std::vector<std::string> args;
    if (!ns.empty()) args = {"ip", "netns", "exec", ns};
    // Each frame written as it comes, so that the file shows when the
    // kernel's buffer is drained: tcpdump leaves what it holds unread once
    // told to stop.
    args.insert(args.end(), {"tcpdump", "-i", ifname, "-n", "-s", std::to_string(snap), "-B", "65536",
                             "--immediate-mode", "-U", "-w", file_, filter});
    // tcpdump's messages go to err_, where listening looks for its start and stop for its closing
    // counts.
    pid_ = spawn(args, "/dev/null", err_);
}

pcap_capture::~pcap_capture()
{
    stop();
    // The capture file stays when KR_ORDER_KEEP is set, so that it can be examined after the test.
    if (getenv("KR_ORDER_KEEP") == nullptr) unlink(file_.c_str());
    unlink(err_.c_str());
}

// To be awaited before traffic is sent, since packets that pass earlier are not captured. False
// means that tcpdump ended or the time ran out, and report then tells why.
bool pcap_capture::listening(const std::function<void()> &tick, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (report().find("listening on") != std::string::npos) return true;
        int st = 0;
        if (pid_ <= 0 || waitpid(pid_, &st, WNOHANG) == pid_) {
            // waitpid has collected the process, so its number may be used again by another.
            // Forgetting it keeps stop from signalling that one.
            pid_ = -1;
            return false;
        }
        if (tick) tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

long pcap_capture::stop()
{
    if (pid_ > 0) {
        // Stopped once its file stops growing, within 10 s.
        off_t last = -1;
        int still = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (still < 15 && std::chrono::steady_clock::now() < end) {
            struct stat st {};
            const off_t now = stat(file_.c_str(), &st) == 0 ? st.st_size : -1;
            // Fifteen unchanged readings in a row, 20 ms apart, make about 300 ms without growth.
            // Any change starts the count again.
            still = now == last ? still + 1 : 0;
            last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // SIGINT lets tcpdump finish its file and print its closing counts; reap turns to SIGKILL
        // after 10 seconds.
        kill(pid_, SIGINT);
        reap(pid_, 10, nullptr);
        pid_ = -1;
    }
    // Reached on later calls too, when no process is left: the messages are read again and the
    // same number comes back.
    const std::string r = report();
    closing_.clear();
    for (const std::string &l : lines(r))
        if (l.find("packets ") != std::string::npos) closing_ += (closing_.empty() ? "" : ", ") + l;
    const size_t at = r.find(" packets dropped by kernel");
    if (at == std::string::npos) return -1;
    // Walks back over the digits before the phrase, so "12 packets dropped by kernel" gives 12.
    // Without such a line the result is -1.
    size_t b = at;
    while (b > 0 && isdigit(static_cast<unsigned char>(r[b - 1]))) b--;
    return b < at ? std::stol(r.substr(b, at - b)) : -1;
}

std::string pcap_capture::report() const { return read_file(err_); }

order_probe::~order_probe() { unsteer(); }

void order_probe::unsteer()
{
    for (point &p : points_) {
        std::string back;
        // Joins the saved masks in queue order, the order in which steer hands them out again.
        // Clearing them afterwards makes a second call do nothing, as when the destructor follows
        // finish.
        for (const std::string &m : p.rps) back += (back.empty() ? "" : " ") + m;
        if (!p.rps.empty()) steer(p.ns, p.ifname, back, nullptr);
        p.rps.clear();
    }
}

// The order of the calls matters: the first point added is the sending one, and the others are
// measured against it.
void order_probe::at(const std::string &name, const std::string &ns, const std::string &ifname, const std::string &filter)
{
    points_.push_back({name, ns, ifname, filter, nullptr, {}});
}

std::string order_probe::start()
{
    for (point &p : points_) {
        if (!steer(p.ns, p.ifname, rps_mask(), &p.rps))
            return "the receive queues of " + p.ifname + " on " + p.name + " take no flow steering (RPS)";
        p.cap = std::make_unique<pcap_capture>(p.ns, p.ifname, p.filter);
    }
    // Waiting is a loop of its own so that all captures start up side by side. When start returns
    // an error, the points already set up stay as they are until finish or the destructor undoes
    // them.
    for (point &p : points_)
        if (!p.cap->listening(tick_)) return "tcpdump on " + p.name + " (" + p.ifname + "): " + p.cap->report();
    return "";
}

size_t order_probe::seen(size_t i, const flow_id &f) const
{
    if (i >= points_.size() || !points_[i].cap) return 0;
    std::string why;
    // Decodes the whole file again on each call. As tcpdump writes packet by packet, the number
    // grows while the capture is still running.
    return read_flow(points_[i].cap->file(), f, &why).size();
}

order_report order_probe::finish(const flow_id &f)
{
    std::vector<long> dropped;
    // All captures are stopped before any file is read, so the points cover the same traffic, and
    // the queue masks are put back only once capturing is over.
    for (point &p : points_) dropped.push_back(p.cap ? p.cap->stop() : -1);
    unsteer();
    order_report r;
    r.flow = f;
    if (points_.empty()) return r;
    std::vector<std::string> why(points_.size());
    std::vector<std::vector<flow_packet>> got(points_.size());
    for (size_t i = 0; i < points_.size(); i++) {
        if (!points_[i].cap) {
            why[i] = "not started";
            continue;
        }
        got[i] = read_flow(points_[i].cap->file(), f, &why[i]);
    }
    std::vector<std::pair<std::string, std::vector<flow_packet>>> further;
    for (size_t i = 1; i < points_.size(); i++) further.push_back({points_[i].name, std::move(got[i])});
    r = count_order(f, got[0], further, points_[0].name);
    // count_order sees nothing but packets, so read errors, drops and tcpdump's closing lines are
    // added afterwards. in_order needs them to refuse an incomplete capture.
    auto settle = [&](point_count &c, size_t i) {
        c.why = why[i];
        c.dropped = dropped[i] > 0 ? uint64_t(dropped[i]) : 0;
        c.capture = points_[i].cap ? points_[i].cap->closing() : "";
        if (getenv("KR_ORDER_KEEP") != nullptr) c.name += " [" + points_[i].cap->file() + "]";
    };
    settle(r.sender, 0);
    for (size_t i = 1; i < points_.size(); i++) settle(r.further[i - 1], i);
    // Destroys the captures and with them their files, so it has to come after the last use of
    // either. The probe can then take new points.
    points_.clear();
    return r;
}

tcp_run iperf_tcp(const std::string &from, const std::string &to, const std::string &to_ip, int seconds,
                  const std::function<void()> &tick, uint16_t port)
{
    tcp_run r;
    const std::string p = std::to_string(port), json = temp_name(".json"), server_out = temp_name(".server");
    // The -1 makes the server leave after one test, and timeout ends it if no client ever comes.
    const pid_t server = spawn({"ip", "netns", "exec", to, "timeout", std::to_string(seconds + 40), "iperf3", "-s", "-1",
                                "-B", to_ip, "-p", p},
                               server_out, server_out);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool up = false;
    while (!up && std::chrono::steady_clock::now() < end) {
        const std::string ss = run("ip netns exec " + to + " ss -ltnH 2>/dev/null");
        // The space after the port keeps 5201 from matching 52010, and the second form covers IPv6
        // addresses, which ss prints in brackets.
        up = ss.find(to_ip + ":" + p + " ") != std::string::npos || ss.find("[" + to_ip + "]:" + p + " ") != std::string::npos;
        if (!up && tick) tick();
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) {
        r.error = "no iperf3 server on " + to_ip + " port " + p + ": " + read_file(server_out);
        // With a limit of 0 seconds this polls once and then kills the server straight away.
        reap(server, 0, nullptr);
        unlink(server_out.c_str());
        return r;
    }
    const pid_t client = spawn({"ip", "netns", "exec", from, "timeout", std::to_string(seconds + 25), "iperf3", "-c", to_ip,
                                "-p", p, "-t", std::to_string(seconds), "-C", "cubic", "-J", "--logfile", json},
                               "/dev/null", "/dev/null");
    // The client's own timeout is 5 seconds shorter than this limit, so it normally ends by itself
    // with a status that can be reported.
    const int st = reap(client, seconds + 30, tick);
    reap(server, 10, tick);
    // Reduces the JSON to a line such as "941.2 17 cubic |", with iperf3's own error text after
    // the bar. Missing keys fall back to defaults, so a failed run still gives a line that can be
    // parsed.
    const std::string said = run("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); e=d.get(\"end\", {}); "
                                 "s=e.get(\"sum_sent\", {}); print(\"%.1f %d %s |%s\" % (e.get(\"sum_received\", {})"
                                 ".get(\"bits_per_second\", 0) / 1e6, s.get(\"retransmits\", 0), "
                                 "e.get(\"sender_tcp_congestion\", \"?\"), d.get(\"error\", \"\")))' " + json + " 2>&1");
    unlink(json.c_str());
    unlink(server_out.c_str());
    double mbps = 0;
    unsigned long long retrans = 0;
    char cc[32] = {};
    const size_t bar = said.find('|');
    if (bar == std::string::npos || sscanf(said.c_str(), "%lf %llu %31s", &mbps, &retrans, cc) != 3) {
        r.error = "iperf3 gave no result (exit status " + std::to_string(st) + "): " + said;
        return r;
    }
    r.mbps = mbps;
    r.retransmits = retrans;
    r.congestion = cc;
    std::string error = said.substr(bar + 1);
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    // The most telling cause wins: iperf3's own message, then the client's exit status, then a
    // rate of zero. The figures stay filled in beside the error.
    if (!error.empty()) r.error = "iperf3: " + error;
    else if (st == -1 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) r.error = "iperf3 exit status " + std::to_string(st);
    else if (r.mbps <= 0) r.error = "iperf3 carried nothing";
    return r;
}

int send_stamped(const std::string &ns, const std::string &to_ip, uint16_t port, const stamp_run &s,
                 const std::function<void()> &tick, int seconds)
{
    const std::string out = temp_name(".stamp");
    // The sender's arguments are positional, so their order has to match the program that
    // KR_STAMP_SEND names.
    const pid_t pid = spawn({"ip", "netns", "exec", ns, KR_STAMP_SEND, to_ip, std::to_string(port), std::to_string(s.count),
                             std::to_string(s.burst), std::to_string(s.size), std::to_string(s.gap_us),
                             std::to_string(s.first), std::to_string(s.sport)},
                            out, out);
    const int st = reap(pid, seconds, tick);
    const std::string said = read_file(out);
    unlink(out.c_str());
    if (st == -1) return -1;
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) fprintf(stderr, "stamp_send: %s", said.c_str());
    // Passes the exit status on, or 128 plus the signal number as a shell does, 139 for signal 11.
    // A run that exceeded its time has already returned -1.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// An empty string means that everything was found. Otherwise the text names the first obstacle
// met, root rights before the tools.
std::string order_tools_missing()
{
    if (geteuid() != 0) return "needs root: network namespaces, veths and captures";
    for (const char *t : {"ip", "tcpdump", "iperf3", "python3", "ss", "sysctl"})
        if (quiet(std::string("command -v ") + t) != 0)
            return std::string("needs ") + t + " (apt-get install -y iproute2 tcpdump iperf3 python3 procps)";
    return "";
}

}  // namespace krtest
