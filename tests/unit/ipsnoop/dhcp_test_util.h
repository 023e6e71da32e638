// What the DHCP snooping frame tests share: the data path started per case
// with ports, bridge domains, the packet pool and IP snooping; the scapy
// frames of tests/fixtures/dhcp in contexts parsed by the real parser; and
// an Internet checksum of their own to judge the frames that leave.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krcard.h"
#include "krdhcps.h"
#include "krdhcps_pkt.h"
#include "krpacket.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "unit/dp_notify_tap.h"
#include "unit/pcap_fixture.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

namespace dhcp_test {

using Bytes = std::vector<uint8_t>;

inline Bytes fixture(const std::string &name)
{
    return dp_test::pcap_first_frame(std::string(KR_DHCP_FIXTURE_DIR) + "/" + name + ".pcap", true);
}

// Offsets in the untagged fixture frames.
constexpr size_t kIp = 14, kUdp = 34, kMsg = 42;

inline uint32_t sum16(const uint8_t *p, size_t n, uint32_t sum = 0)
{
    for (size_t i = 0; i < n; i += 2) sum += (uint32_t)(p[i] << 8) | (i + 1 < n ? p[i + 1] : 0);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}
inline bool ip_sum_ok(const Bytes &f) { return sum16(&f[kIp], (f[kIp] & 0xF) * 4) == 0xFFFF; }
inline bool udp_sum_ok(const Bytes &f)
{
    const size_t ihl = (f[kIp] & 0xF) * 4, l4 = kIp + ihl;
    const uint32_t len = kr_get_be16(&f[kIp + 2]) - (uint32_t)ihl;
    uint8_t pseudo[12];
    memcpy(pseudo, &f[kIp + 12], 8);
    pseudo[8] = 0;
    pseudo[9] = 17;
    kr_put_be16(pseudo + 10, (uint16_t)len);
    return sum16(&f[l4], len, sum16(pseudo, 12)) == 0xFFFF;
}

// The classic pcap format, little-endian, field by field.
inline void write_pcap(const std::string &path, const std::vector<Bytes> &frames)
{
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) {
        uint8_t b[4];
        kr_put_le32(b, v);
        f.write(reinterpret_cast<const char *>(b), 4);
    };
    auto u16 = [&](uint16_t v) {
        const uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
        f.write(reinterpret_cast<const char *>(b), 2);
    };
    u32(0xa1b2c3d4);
    u16(2);
    u16(4);
    u32(0);
    u32(0);
    u32(65535);
    u32(1);
    for (const Bytes &fr : frames) {
        u32(0);
        u32(0);
        u32((uint32_t)fr.size());
        u32((uint32_t)fr.size());
        f.write(reinterpret_cast<const char *>(fr.data()), (std::streamsize)fr.size());
    }
}

// One line of tshark's fields per frame.
inline std::vector<std::string> tshark_lines(const std::string &path, const std::string &fields)
{
    const std::string cmd = "tshark -r " + path +
                            " -o udp.check_checksum:TRUE -o ip.check_checksum:TRUE -T fields -E separator='|' "
                            "-E occurrence=a " +
                            fields + " 2>/dev/null";
    std::vector<std::string> out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char line[4096];
    while (fgets(line, sizeof line, p) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        out.push_back(s);
    }
    pclose(p);
    return out;
}

class DhcpFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        vmksim_ModuleSetName(vmk_ModuleCurrentID, "dravik");
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "dhcp frame tests", .heap_limit = 40960000,
                                                  .macs = true, .bds = true, .pvlans = true, .packets = true,
                                                  .ipsnoop = true, .destroy_ports = true, .check_clean = true}));
        dp_test::notify_tap_start();
        uint8_t sup[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        ASSERT_EQ(kr_set_card_pri_dov_mac(0, sup), 0);
        dp_test::log_clear();
    }
    void TearDown() override
    {
        for (kr_packet_ctx_t *c : ctxs_) {
            if (c->platform_pkt != nullptr) kr_platform_free_packet(c->platform_pkt);
            kr_free_packet(c);
        }
        ctxs_.clear();
        dp_test::notify_take();
        dp_test::dp_stop();
    }
    // A port in use; a virtual one has the virtual interface index 'veth'.
    static kr_port_entry_t *port(uint32_t ltl, uint32_t veth = 0x1c000040)
    {
        uint8_t type[4];
        kr_put_le32(type, kr_ltl_is_virt(ltl) ? KR_PORT_TYPE_VIRT : KR_PORT_TYPE_PHYS);
        EXPECT_EQ(kr_create_port(ltl, type), 0) << ltl;
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        if (e != nullptr && kr_ltl_is_virt(ltl)) e->veth_if_index = veth;
        return e;
    }
    // The frame in a context from 'src_ltl' on 'vlan', parsed through DHCP.
    kr_packet_ctx_t *ctx(const Bytes &frame, uint32_t src_ltl, uint16_t vlan = 10)
    {
        vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), (uint32_t)frame.size(), 0);
        kr_packet_ctx_t *c = kr_alloc_packet_context();
        EXPECT_NE(c, nullptr);
        if (c == nullptr) return nullptr;
        kr_packet_setup_context(c, pkt, src_ltl);
        ctxs_.push_back(c);
        EXPECT_EQ(kr_packet_parse_header(c, KR_HDR_L2 | KR_HDR_L3 | KR_HDR_L4 | KR_HDR_DHCP), 1u);
        // The addresses as the ingress parse leaves them for an untagged frame.
        memcpy(c->dmac, frame.data(), 6);
        memcpy(c->smac, frame.data() + 6, 6);
        c->vlan = vlan;
        return c;
    }
    // The bytes of the context's frame now.
    static Bytes bytes(kr_packet_ctx_t *c)
    {
        if (c->platform_pkt == nullptr) return {};
        const uint32_t len = kr_platform_packet_length(c->platform_pkt);
        Bytes out(len);
        EXPECT_EQ(vmk_PktCopyBytesOut(out.data(), len, 0, c->platform_pkt), VMK_OK);
        return out;
    }
    std::vector<kr_packet_ctx_t *> ctxs_;
};

}  // namespace dhcp_test
