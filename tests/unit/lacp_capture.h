// The real partner's LACPDUs of tests/fixtures/lacp/partner_lacpdus.pcap
// (made by the script beside it) for the tests of the LACPDU codec on both
// sides: each frame's bytes, read from the pcap field by field, and the
// actor and partner fields tshark shows for it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace lacp_capture {

// One half as tshark shows it.
struct half_t {
    uint32_t sys_priority = 0;
    std::string system;   // "aa:bb:cc:dd:ee:ff"
    uint32_t key = 0, port_priority = 0, port = 0, state = 0;
};

struct frame_t {
    std::vector<uint8_t> bytes;
    half_t actor, partner;   // from tshark
};

inline std::string path() { return std::string(KR_LACP_FIXTURE_DIR) + "/partner_lacpdus.pcap"; }

inline bool have_tshark() { return system("command -v tshark >/dev/null 2>&1") == 0; }

inline uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// The records of a classic little-endian pcap file; empty when it is not one.
inline std::vector<std::vector<uint8_t>> read_pcap(const std::string &file)
{
    std::vector<std::vector<uint8_t>> out;
    FILE *f = fopen(file.c_str(), "rb");
    if (f == nullptr) return out;
    uint8_t gh[24];
    if (fread(gh, 1, sizeof gh, f) != sizeof gh || le32(gh) != 0xa1b2c3d4u) {
        fclose(f);
        return out;
    }
    uint8_t rh[16];
    while (fread(rh, 1, sizeof rh, f) == sizeof rh) {
        uint32_t incl = le32(rh + 8);
        if (incl > 65535) break;
        std::vector<uint8_t> rec(incl);
        if (fread(rec.data(), 1, incl, f) != incl) break;
        out.push_back(std::move(rec));
    }
    fclose(f);
    return out;
}

// Every frame with tshark's view of it; empty without tshark.
inline std::vector<frame_t> frames()
{
    std::vector<frame_t> out;
    std::vector<std::vector<uint8_t>> recs = read_pcap(path());
    if (!have_tshark()) return out;
    const char *f[] = {"sys_priority", "sysid", "key", "port_priority", "port", "state"};
    std::string cmd = "tshark -r '" + path() + "' -T fields -E separator=,";
    for (const char *who : {"actor", "partner"})
        for (const char *x : f) cmd += std::string(" -e lacp.") + who + "." + x;
    cmd += " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char line[512];
    size_t i = 0;
    while (fgets(line, sizeof line, p) != nullptr && i < recs.size()) {
        std::vector<std::string> v;
        std::string cur;
        for (const char *c = line; *c != '\0' && *c != '\n'; c++) {
            if (*c == ',') {
                v.push_back(cur);
                cur.clear();
            } else {
                cur += *c;
            }
        }
        v.push_back(cur);
        if (v.size() != 12) break;
        auto num = [](const std::string &s) { return (uint32_t)strtoul(s.c_str(), nullptr, 0); };
        frame_t fr;
        fr.bytes = recs[i++];
        half_t *h[2] = {&fr.actor, &fr.partner};
        for (int k = 0; k < 2; k++) {
            *h[k] = {num(v[6 * k]), v[6 * k + 1], num(v[6 * k + 2]), num(v[6 * k + 3]), num(v[6 * k + 4]),
                     num(v[6 * k + 5])};
        }
        out.push_back(std::move(fr));
    }
    pclose(p);
    return out;
}

inline std::string mac_text(const uint8_t *m)
{
    char t[18];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

}  // namespace lacp_capture
