/*
 * Runs a supervisor as short rounds over one shared sup_session. tick() does the work of a round:
 * it pumps frames in, reads the session's notifications in several passes, trims what is left and
 * sends a heartbeat when one is due. request(), wait() and idle() all go through tick(), so the
 * link stays alive while a command blocks. Commands and the attach lifecycle share the session's
 * answer list, and bit 30 of the token tells their answers apart. Names learned from attach
 * notifications let callers address ports by text.
 */
#include "sup_served.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <thread>

#include "sup_msgs_agents.h"
#include "sup_nf_export.h"

namespace sup_served {

using sup_link::bytes;
using sup_link::peer;
using sup_link::sup_session;

namespace {

constexpr uint32_t OPC_PORT_CMD = 148501, PORT_CMD_ENABLE = 1, OPC_FLOW_EXPORT = 55299;
constexpr uint32_t OPC_LINK_STATUS = 148502, OPC_LACP_STATE = 148522;

// The attribute makes the compiler check the arguments against the format. Text beyond 511
// characters is cut, as vsnprintf ends it within buf.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// Lower-case hex with colons is the form if_index() and port_class() compare with exactly, so a
// MAC typed in capitals finds no port.
std::string mac_text(const sup_link::mac_t &m)
{
    return fmt("%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

}  // namespace

served::served(sup_session &s, uint32_t slot, std::function<void()> pump, std::function<void(const std::string &)> say)
    : s_(s), att_(s), slot_(slot), pump_(std::move(pump)), say_(std::move(say))
{
}

served::~served()
{
    if (export_fd_ >= 0) close(export_fd_);
}

void served::tick()
{
    pump_();
    learn_names();
    for (const sup_link::sup_attach::event &e : att_.poll()) {
        say_(sup_link::sup_attach::describe(e));
        if (e.kind != sup_link::sup_attach::event::ATTACH_ANSWER || e.status != 0) continue;
        // count() guards the lookup, as operator[] would add an entry for an unknown interface.
        // Kind 1 is an uplink, enabled by its local index; another port is enabled by its global
        // index.
        const bool uplink = att_.kinds.count(e.local_ifindex) != 0 && att_.kinds[e.local_ifindex] == 1;
        sup_peer::port_cmd_intf i;
        i.if_index = uplink ? e.local_ifindex : e.global_ifindex;
        i.cmds.push_back({PORT_CMD_ENABLE, 0, 0, {}});
        sup_peer::port_cmd_msg m;
        m.intfs.push_back(i);
        // Bit 30 marks an answer no caller waits for: with token_ at 0x1000 the command goes out
        // as 0x40001001, and the purge below drops its answer by that bit.
        s_.send_raw(OPC_PORT_CMD, sup_peer::build_port_cmd(m), ++token_ | 0x40000000);
        say_(fmt("port command to 0x%08x: enable", i.if_index));
    }
    forward_exports();
    for (const peer::message &m : s_.notifications)
        if (m.h.opcode == OPC_LINK_STATUS || m.h.opcode == OPC_LACP_STATE) sup_cmds::notice(memory, m.h.opcode, m.payload);
    att_.forget_read();
    // Answers nobody waits for (the enabling commands', heartbeats')
    // go, and so do notifications no command reads.
    for (size_t k = 0; k < s_.answers.size();) {
        // After an erase k stays put, since the next answer has moved into its place.
        const sup_session::answer &a = s_.answers[k];
        if (a.opcode == sup_link::OPC_HEARTBEAT || (a.rr_token & 0x40000000) != 0)
            s_.answers.erase(s_.answers.begin() + long(k));
        else
            k++;
    }
    // An answer that comes after its request() gave up has no taker; the cap drops the oldest, so
    // of 70 answers the first 6 go.
    if (s_.answers.size() > 64) s_.answers.erase(s_.answers.begin(), s_.answers.end() - 64);
    auto now = std::chrono::steady_clock::now();
    // next_hb_ starts at the clock's epoch, so the first round sends at once. Counting the next
    // second from now keeps a late round from sending a burst.
    if (now >= next_hb_) {
        s_.send_heartbeat({int(slot_)});
        next_hb_ = now + std::chrono::seconds(1);
    }
}

void served::idle()
{
    tick();
    const auto now = std::chrono::steady_clock::now();
    if (now < next_keep_) return;
    next_keep_ = now + std::chrono::milliseconds(500);
    std::string out;
    sup_cmds::keep_channels(this, &out);
    // Splits the text into lines: "a\nb\n" gives a and b with no empty line after them, and a last
    // line without its newline is still told.
    for (size_t b = 0, e; b < out.size(); b = e + 1) {
        e = out.find('\n', b);
        if (e == std::string::npos) e = out.size();
        say_(out.substr(b, e - b));
    }
}

// Blocks for up to ten seconds while its rounds bring the answer in. The payload is returned as it
// came, so a refusal by the module is for the caller to read; nullopt means no answer in time.
std::optional<bytes> served::request(uint32_t opcode, const bytes &payload)
{
    const uint32_t token = send(opcode, payload);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        tick();
        if (std::optional<bytes> p = take(opcode, token)) return p;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

uint32_t served::send(uint32_t opcode, const bytes &payload)
{
    // Thirty bits leave bit 31 to the response flag and bit 30 to the port commands of tick().
    const uint32_t token = (++token_) & 0x3FFFFFFF;
    s_.send_raw(opcode, payload, token);
    return token;
}

// Removes the oldest match. The mask takes off the response bit, so an answer with 0x80001001
// matches token 0x1001; token 0 matches the first answer of the opcode.
std::optional<bytes> served::take(uint32_t opcode, uint32_t token)
{
    for (size_t k = 0; k < s_.answers.size(); k++) {
        if (s_.answers[k].opcode != opcode || (token != 0 && (s_.answers[k].rr_token & 0x7FFFFFFF) != token)) continue;
        bytes p = s_.answers[k].payload;
        s_.answers.erase(s_.answers.begin() + long(k));
        return p;
    }
    return std::nullopt;
}

// Returns 0 both for an unknown name and for a port with no attach entry. ports_ is walked by
// local index, so the lowest match wins.
uint32_t served::if_index(const std::string &port)
{
    for (const auto &[local, p] : ports_) {
        // A virtual machine's port by its machine's name, alone or with
        // the NIC's (vm1, vm1.eth0), or by its MAC.
        if (port != p.name && port != p.mac && port.rfind(p.name + ".", 0) != 0) continue;
        if (p.uplink) return local;
        auto it = att_.attached.find(local);
        return it == att_.attached.end() ? 0 : it->second;
    }
    return 0;
}

// Matches names as if_index() does, so both settle on the same port. An uplink is known from its
// notification, without a look at kinds.
uint8_t served::port_class(const std::string &port)
{
    for (const auto &[local, p] : ports_) {
        if (port != p.name && port != p.mac && port.rfind(p.name + ".", 0) != 0) continue;
        if (p.uplink) return sup_cmds::PORT_UPLINK;
        auto it = att_.kinds.find(local);
        return it == att_.kinds.end() ? 0 : it->second;
    }
    return 0;
}

void served::wait(int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The flow exporter's notifications: their flowsets, rewrapped as NetFlow
// v9 datagrams, to the collector of their monitor.
void served::forward_exports()
{
    for (const peer::message &m : s_.notifications) {
        sup_nf_export::message msg;
        if (m.h.opcode != OPC_FLOW_EXPORT || !sup_nf_export::parse(m.payload, &msg)) continue;
        auto it = memory.monitors.find(msg.handle);
        if (it == memory.monitors.end()) continue;
        sup_cmds::state::monitor &mon = it->second;
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const uint32_t up_ms = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started_).count());
        // The sequence advances for each datagram built, sent or not, so a failed send shows at
        // the collector as a gap. The uptime counts from this object's construction.
        const bytes d = sup_nf_export::rewrap(
            m.payload, msg, {up_ms, uint32_t(std::chrono::duration_cast<std::chrono::seconds>(now).count())},
            mon.sequence++);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(mon.port);
        to.sin_addr.s_addr = htonl(mon.ip);
        // Opened on first need and kept; if socket() fails, the next export tries again.
        if (export_fd_ < 0) export_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (export_fd_ >= 0 &&
            sendto(export_fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) == ssize_t(d.size())) {
            mon.records += msg.records;
            say_(fmt("monitor %u: %u flow record(s) exported", msg.handle, msg.records));
        }
    }
}

// The names and MACs of the ports the module offers, before the lifecycle
// reads their attaches.
void served::learn_names()
{
    for (const peer::message &m : s_.notifications) {
        std::vector<sup_peer::attach_info> es;
        if (m.h.opcode != sup_link::OPC_ATTACH_PENDING || !sup_peer::parse_attach_pending_notify(m.payload, &es)) continue;
        for (const sup_peer::attach_info &a : es) {
            // A repeated notification overwrites the entry, so a renamed port is found by its new
            // name.
            port &p = ports_[a.local_ifindex];
            p.name = a.vm_name;
            p.mac = mac_text(a.mac);
            p.uplink = a.port_class == 1;
        }
    }
    while (ports_.size() > 4096) ports_.erase(ports_.begin());
}

}  // namespace sup_served
