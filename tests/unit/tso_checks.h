// Checks of segmented frames by outside tools: tshark decodes them (VXLAN on
// port 8472) and verifies their IPv4, TCP and UDP checksums, scapy computes
// every IPv4 and TCP checksum afresh and compares. Both read a pcap file
// written here field by field.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tso_checks {

using Frame = std::vector<uint8_t>;

inline std::string run(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
        pclose(p);
    }
    return out;
}

inline bool have(const char *tool)
{
    return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

inline void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A pcap file (Ethernet, microseconds) of 'frames' in /tmp; "" on failure.
inline std::string write_pcap(const std::vector<Frame> &frames)
{
    char path[] = "/tmp/kr_tso_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    close(fd);
    FILE *f = fopen(path, "wb");
    if (f == nullptr) return "";
    uint8_t gh[24] = {};
    put_le32(gh, 0xa1b2c3d4);
    gh[4] = 2;   // version 2.4
    gh[6] = 4;
    put_le32(gh + 16, 65535);
    put_le32(gh + 20, 1);
    fwrite(gh, 1, sizeof gh, f);
    for (const Frame &b : frames) {
        uint8_t rh[16] = {};
        put_le32(rh + 8, static_cast<uint32_t>(b.size()));
        put_le32(rh + 12, static_cast<uint32_t>(b.size()));
        fwrite(rh, 1, sizeof rh, f);
        fwrite(b.data(), 1, b.size(), f);
    }
    fclose(f);
    return path;
}

inline std::vector<std::string> lines_of(const std::string &s)
{
    std::vector<std::string> v;
    for (size_t a = 0, b; a < s.size(); a = b + 1) {
        b = s.find('\n', a);
        if (b == std::string::npos) b = s.size();
        v.push_back(s.substr(a, b - a));
    }
    return v;
}

// tshark's fields ('fields' comma-separated) per frame, one line each, ';'
// between fields and '+' between a field's occurrences; checksums verified.
inline std::vector<std::string> tshark(const std::vector<Frame> &frames, const std::string &fields)
{
    const std::string path = write_pcap(frames);
    std::string cmd = "tshark -r " + path +
                      " -d udp.port==8472,vxlan -o tcp.check_checksum:TRUE -o ip.check_checksum:TRUE"
                      " -o udp.check_checksum:TRUE -o tcp.relative_sequence_numbers:FALSE -T fields -E separator=\\;"
                      " -E occurrence=a -E aggregator=+";
    for (size_t at = 0; at <= fields.size();) {
        const size_t comma = fields.find(',', at);
        cmd += " -e " + fields.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    const std::string out = run(cmd + " 2>/dev/null");
    unlink(path.c_str());
    return lines_of(out);
}

// scapy's own checksums of each frame against those in it: one line per
// frame, "ok" for each IPv4 header and each TCP segment (over IPv4 or IPv6)
// that match.
inline constexpr const char *kScapy = R"PY(
import sys
from scapy.all import rdpcap, IP, IPv6, TCP
from scapy.packet import NoPayload
def check(ip):
    c = ip.copy()
    c.chksum = None
    tcp = ip.proto == 6
    if tcp: c[TCP].chksum = None
    r = IP(bytes(c))
    out = ["ok" if r.chksum == ip.chksum else "bad-ip"]
    if tcp: out.append("ok" if r[TCP].chksum == ip[TCP].chksum else "bad-tcp")
    return out
def check6(ip):
    if ip.nh != 6: return []
    c = ip.copy()
    c[TCP].chksum = None
    return ["ok" if IPv6(bytes(c))[TCP].chksum == ip[TCP].chksum else "bad-tcp"]
for p in rdpcap(sys.argv[1]):
    res, layer = [], p
    while not isinstance(layer, NoPayload):
        if type(layer) is IP: res += check(layer)
        elif type(layer) is IPv6: res += check6(layer)
        layer = layer.payload
    print(" ".join(res))
)PY";

inline std::vector<std::string> scapy_sums(const std::vector<Frame> &frames)
{
    const std::string path = write_pcap(frames);
    char script[] = "/tmp/kr_tso_py_XXXXXX";
    const int fd = mkstemp(script);
    if (fd < 0) return {};
    if (write(fd, kScapy, strlen(kScapy)) < 0) {
    }
    close(fd);
    const std::string out = run(std::string("/usr/bin/python3 ") + script + " " + path + " 2>/dev/null");
    unlink(script);
    unlink(path.c_str());
    return lines_of(out);
}

inline bool scapy_ready()
{
    return access("/usr/bin/python3", X_OK) == 0 &&
           system("/usr/bin/python3 -c 'import scapy.all' >/dev/null 2>&1") == 0;
}

}  // namespace tso_checks
