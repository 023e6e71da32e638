#include "sup_nf_export.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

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
void le32(FILE *f, uint32_t v)
{
    const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    fwrite(b, 1, 4, f);
}

// Template records in a template flowset: {id, count, count entries}.
uint32_t template_records(const bytes &body)
{
    uint32_t n = 0;
    for (size_t at = 0; at + 4 <= body.size(); n++) at += 4 + 4 * (size_t)be16(&body[at + 2]);
    return n;
}

}  // namespace

bool parse(const bytes &msg, message *out)
{
    constexpr size_t kHead = 19;
    if (msg.size() < kHead) return false;
    message m;
    m.handle = be32(&msg[0]);
    m.handle_type = (uint32_t)msg[4] | (uint32_t)msg[5] << 8 | (uint32_t)msg[6] << 16 | (uint32_t)msg[7] << 24;
    m.version = msg[8];
    m.length = be16(&msg[9]);
    m.records = be16(&msg[11]);
    m.source = be32(&msg[13]);
    m.templates = be16(&msg[17]);
    if (kHead + m.length != msg.size()) return false;
    for (size_t at = kHead; at < msg.size();) {
        if (msg.size() - at < 4) return false;
        const uint16_t len = be16(&msg[at + 2]);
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
    put16(d, (uint16_t)(m.records + templates));
    put32(d, clock.uptime_ms);
    put32(d, clock.unix_secs);
    put32(d, sequence);
    put32(d, m.source);
    d.insert(d.end(), msg.begin() + 19, msg.end());
    return d;
}

bool forwarder::take(const bytes &msg)
{
    message m;
    if (!parse(msg, &m)) return false;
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
        put16(frame, 0);
        frame.insert(frame.end(), d.begin(), d.end());
        le32(f, t++);
        le32(f, 0);
        le32(f, (uint32_t)frame.size());
        le32(f, (uint32_t)frame.size());
        fwrite(frame.data(), 1, frame.size(), f);
    }
    return fclose(f) == 0;
}

bool forwarder::send_udp(uint16_t port) const
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = true;
    for (const bytes &d : out_)
        ok = sendto(s, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) == (ssize_t)d.size() &&
             ok;
    close(s);
    return ok;
}

}  // namespace sup_nf_export
