/*
 * Turns export messages into NetFlow version 9 datagrams and has the nfdump tools read them back.
 * parse() splits a message into a 19-byte head and its flowsets, and rewrap() sets a version 9
 * header before the unchanged flowset bytes. A forwarder gathers the results under a running
 * sequence number, for a pcap file or for UDP to loopback. nfdump_flows() runs a collector of its
 * own, and its order matters: nfcapd must be bound before anything is sent, and must have emptied
 * its queue before it is stopped.
 */
#include "sup_nf_export.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace sup_nf_export {

namespace {

uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
void put16(bytes &b, uint16_t v)
{
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
}
void put32(bytes &b, uint32_t v)
{
    put16(b, (uint16_t)(v >> 16));
    put16(b, (uint16_t)v);
}
// Low byte first, for the pcap headers; the put helpers above write network order for what goes
// inside the packets.
void le32(FILE *f, uint32_t v)
{
    const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    fwrite(b, 1, 4, f);
}

// Template records in a template flowset: {id, count, count entries}.
uint32_t template_records(const bytes &body)
{
    uint32_t n = 0;
    // Steps over a record by its field count: 3 fields take 4 + 12 = 16 bytes. Fewer than 4 bytes
    // left over, such as padding, end the count.
    for (size_t at = 0; at + 4 <= body.size(); n++) at += 4 + 4 * (size_t)be16(&body[at + 2]);
    return n;
}

// The bytes waiting in the receive queue of the UDP socket bound to 'port'
// (/proc/net/udp), -1 while none is bound.
long udp_queue(uint16_t port)
{
    std::ifstream f("/proc/net/udp");
    char want[16];
    // The colon and the trailing space make the match cover a whole port: 9995 is looked up as
    // ":270B ".
    snprintf(want, sizeof want, ":%04X ", port);
    for (std::string line; std::getline(f, line);) {
        const size_t at = line.find(want);
        if (at == std::string::npos || at > 20) continue;   // the local address's port, not the remote's
        std::istringstream w(line);
        std::string slot, local, remote, state, queues;
        w >> slot >> local >> remote >> state >> queues;
        const size_t colon = queues.find(':');
        if (colon == std::string::npos) return -1;
        // The column reads send:receive in hex, so 00000000:00000A00 gives 2560.
        return std::strtol(queues.c_str() + colon + 1, nullptr, 16);
    }
    return -1;
}

bool send_all(uint16_t port, const std::vector<bytes> &datagrams)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = true;
    // The wait before each datagram lasts at most about a second (500 times 2 ms), then it is sent
    // anyway. An unbound port gives -1 and no wait.
    for (const bytes &d : datagrams) {
        // nfcapd reads one datagram at a time: keep its queue short.
        for (int i = 0; i < 500 && udp_queue(port) > 65536; i++) usleep(2000);
        // sendto() stands before ok in the condition, so one failure does not keep the later
        // datagrams from being sent, yet the result stays false.
        ok = sendto(s, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) == (ssize_t)d.size() &&
             ok;
    }
    close(s);
    return ok;
}

}  // namespace

std::vector<template_record> templates(const message &m)
{
    std::vector<template_record> out;
    for (const flowset &s : m.sets) {
        if (s.id != 0) continue;
        for (size_t at = 0; at + 4 <= s.body.size();) {
            template_record t;
            t.id = be16(&s.body[at]);
            const size_t n = be16(&s.body[at + 2]);
            at += 4;
            // Also stops at the end of the body, so a template that announces 3 fields with 8
            // bytes left comes out with 2.
            for (size_t i = 0; i < n && at + 4 <= s.body.size(); i++, at += 4)
                t.fields.push_back({be16(&s.body[at]), be16(&s.body[at + 2])});
            out.push_back(std::move(t));
        }
    }
    return out;
}

// Returns standard output alone. An empty string can mean no output or a failed popen(), and the
// exit status is dropped.
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

bool nfdump_flows(const std::vector<bytes> &datagrams, std::vector<nf_flow> *out, std::string *why)
{
    out->clear();
    if (run("command -v nfcapd").empty() || run("command -v nfdump").empty()) {
        *why = "nfdump is not installed (apt-get install -y nfdump)";
        return false;
    }
    // A writable array, because mkdtemp() replaces the X's in place.
    char dir[] = "/tmp/sup_nfcapd.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        *why = "no temporary folder";
        return false;
    }
    // Starting from the process number spreads parallel runs over 30000 to 49999: process 25000
    // tries 35000 first.
    uint16_t port = (uint16_t)(30000 + getpid() % 20000);
    while (udp_queue(port) >= 0) port++;   // taken
    const pid_t pid = fork();
    if (pid < 0) {
        *why = "fork failed";
        return false;
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        const std::string p = std::to_string(port);
        execlp("nfcapd", "nfcapd", "-w", dir, "-b", "127.0.0.1", "-p", p.c_str(), (char *)nullptr);
        // Reached if nfcapd could not be started. _exit() skips the exit handlers and stdio
        // buffers copied from the parent, which then sees the port stay unbound.
        _exit(127);
    }
    bool bound = false;
    for (int i = 0; i < 3000 && !(bound = udp_queue(port) >= 0); i++) usleep(10000);   // up to 30 s for it to start
    bool sent = bound && send_all(port, datagrams);
    // Its flows are in its file once it has stopped, after it has read them.
    bool read = false;
    // Waits for exactly 0, since -1 would mean that the socket is gone, not that it was read.
    for (int i = 0; sent && i < 3000 && !(read = udp_queue(port) == 0); i++) usleep(10000);
    kill(pid, SIGTERM);
    int status = 0;
    // Runs on the failure paths as well, so the child is reaped before the folder is searched and
    // removed.
    waitpid(pid, &status, 0);
    const std::string file = run(std::string("find ") + dir + " -type f -name 'nfcapd.*' | head -1");
    // The path from find ends in a newline, which is cut off so that it does not split the
    // command. Error output is merged in so that it can appear in the reason below.
    const std::string raw = file.empty() ? std::string() : run("nfdump -r " + file.substr(0, file.size() - 1) + " -o raw 2>&1");
    run(std::string("rm -rf ") + dir);
    if (!bound || !sent || !read || file.empty()) {
        *why = !bound ? "nfcapd did not bind port " + std::to_string(port)
               : !sent ? std::string("a datagram was not sent")
               : !read ? std::string("nfcapd did not read its socket")
                       : std::string("nfcapd wrote no file");
        return false;
    }
    // One block of "key = value" lines a record.
    std::map<std::string, std::string> rec;
    // Closes one record: called when the next heading appears and once more after the loop for the
    // last. Lines before the first heading have no source address and are discarded; a missing
    // number becomes 0.
    const auto done = [&]() {
        if (rec.count("src addr") != 0) {
            nf_flow f;
            f.src = rec["src addr"];
            f.dst = rec["dst addr"];
            f.sport = (uint32_t)std::strtoul(rec["src port"].c_str(), nullptr, 10);
            f.dport = (uint32_t)std::strtoul(rec["dst port"].c_str(), nullptr, 10);
            f.proto = (uint32_t)std::strtoul(rec["proto"].c_str(), nullptr, 10);
            f.packets = std::strtoull(rec["in packets"].c_str(), nullptr, 10);
            f.bytes = std::strtoull(rec["in bytes"].c_str(), nullptr, 10);
            out->push_back(f);
        }
        rec.clear();
    };
    std::istringstream lines(raw);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Flow Record", 0) == 0) done();
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), val = line.substr(eq + 1);
        key.erase(0, key.find_first_not_of(' '));
        key.erase(key.find_last_not_of(' ') + 1);
        std::istringstream v(val);
        // Takes the first word of the value, so anything after the number or address is ignored.
        v >> rec[key];
    }
    done();
    if (out->empty()) *why = "nfdump read no flow: " + raw.substr(0, 2000);
    return !out->empty();
}

bool parse(const bytes &msg, message *out)
{
    constexpr size_t kHead = 19;
    if (msg.size() < kHead) return false;
    message m;
    m.handle = be32(&msg[0]);
    // Assembled low byte first, unlike the other numbers in the head: 01 00 00 00 is 1.
    m.handle_type = (uint32_t)msg[4] | (uint32_t)msg[5] << 8 | (uint32_t)msg[6] << 16 | (uint32_t)msg[7] << 24;
    m.version = msg[8];
    m.length = be16(&msg[9]);
    m.records = be16(&msg[11]);
    m.source = be32(&msg[13]);
    m.templates = be16(&msg[17]);
    // The length leaves out the 19-byte head and must match exactly, with neither missing nor
    // extra bytes.
    if (kHead + m.length != msg.size()) return false;
    for (size_t at = kHead; at < msg.size();) {
        if (msg.size() - at < 4) return false;
        const uint16_t len = be16(&msg[at + 2]);
        // A flowset's length includes its own 4 bytes. Less than that would leave at standing
        // still or stepping into the same header, and more than the rest would copy past the end.
        if (len < 4 || len > msg.size() - at) return false;
        m.sets.push_back({be16(&msg[at]), bytes(msg.begin() + (long)at + 4, msg.begin() + (long)at + len)});
        at += len;
    }
    *out = std::move(m);
    return true;
}

bytes rewrap(const bytes &msg, const message &m, const clock_t &clock, uint32_t sequence)
{
    uint32_t templates = 0;
    for (const flowset &s : m.sets)
        if (s.id == 0) templates += template_records(s.body);
    bytes d;
    put16(d, 9);
    // The version 9 count covers template records as well as data records: 5 records and 2
    // templates give 7.
    put16(d, (uint16_t)(m.records + templates));
    put32(d, clock.uptime_ms);
    put32(d, clock.unix_secs);
    put32(d, sequence);
    put32(d, m.source);
    // Needs a message that parse() has accepted, and so has at least the 19 bytes skipped here.
    d.insert(d.end(), msg.begin() + 19, msg.end());
    return d;
}

bool forwarder::take(const bytes &msg)
{
    message m;
    if (!parse(msg, &m)) return false;
    // The number advances after a successful parse, so a refused message leaves no gap in the
    // sequence.
    out_.push_back(rewrap(msg, m, clock_, sequence_++));
    return true;
}

bool forwarder::write_pcap(const std::string &path, uint16_t port) const
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    le32(f, 0xa1b2c3d4);
    le32(f, 2 | 4u << 16);   // version 2.4
    le32(f, 0);
    le32(f, 0);
    le32(f, 65535);
    le32(f, 1);              // Ethernet
    uint32_t t = clock_.unix_secs;
    for (const bytes &d : out_) {
        bytes frame = {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0x08, 0x00};
        const uint16_t ip_len = (uint16_t)(20 + 8 + d.size());
        // Bytes 10 and 11, the checksum, must be 0 while the sum below is taken; the folded and
        // inverted sum then goes into them.
        bytes ip = {0x45, 0, (uint8_t)(ip_len >> 8), (uint8_t)ip_len, 0, 0, 0x40, 0, 64, 17, 0, 0,
                    127, 0, 0, 1, 127, 0, 0, 1};
        uint32_t sum = 0;
        for (size_t i = 0; i < ip.size(); i += 2) sum += (uint32_t)(ip[i] << 8 | ip[i + 1]);
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        ip[10] = (uint8_t)(~sum >> 8);
        ip[11] = (uint8_t)~sum;
        frame.insert(frame.end(), ip.begin(), ip.end());
        put16(frame, 9995);
        put16(frame, port);
        put16(frame, (uint16_t)(8 + d.size()));
        // A UDP checksum of 0 means none was computed, which IPv4 permits.
        put16(frame, 0);
        frame.insert(frame.end(), d.begin(), d.end());
        // Packets are stamped one second apart, starting at the clock's time.
        le32(f, t++);
        le32(f, 0);
        le32(f, (uint32_t)frame.size());
        le32(f, (uint32_t)frame.size());
        fwrite(frame.data(), 1, frame.size(), f);
    }
    // fclose() writes out what is still buffered, so a failure at that point also gives false.
    return fclose(f) == 0;
}

bool forwarder::send_udp(uint16_t port) const { return send_all(port, out_); }

}  // namespace sup_nf_export
