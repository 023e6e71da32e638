// Frames for the snooping stages' tests, written byte by byte from the
// protocols' layouts (not with the data path's own code): ARP over Ethernet,
// and IPv4 with a UDP or TCP header; and bindings put in the table as its
// own insertion makes them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kr_bytes.h"
#include "krdhcps.h"
#include "krdhcps_binding_table.h"

namespace snoop_frames {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

constexpr Mac kBcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
inline Mac host_mac(uint8_t n) { return {0x02, 0x00, 0x00, 0x00, 0x00, n}; }
inline uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return (uint32_t)a << 24 | b << 16 | c << 8 | d; }

struct Arp {
    uint16_t op = 1;
    Mac eth_src = host_mac(1);
    Mac eth_dst = kBcast;
    Mac sha = host_mac(1);
    uint32_t spa = ip(10, 0, 0, 1);   // host order here, big-endian on the wire
    Mac tha = {};
    uint32_t tpa = ip(10, 0, 0, 254);
    uint32_t length = 64;             // padded: the scheduler groups frames above 59 bytes
};

inline Bytes arp_frame(const Arp &a)
{
    Bytes f(a.length, 0);
    memcpy(&f[0], a.eth_dst.data(), 6);
    memcpy(&f[6], a.eth_src.data(), 6);
    kr_put_be16(&f[12], 0x0806);
    uint8_t *p = &f[14];
    kr_put_be16(p, 1);
    kr_put_be16(p + 2, 0x0800);
    p[4] = 6;
    p[5] = 4;
    kr_put_be16(p + 6, a.op);
    memcpy(p + 8, a.sha.data(), 6);
    kr_put_be32(p + 14, a.spa);
    memcpy(p + 18, a.tha.data(), 6);
    kr_put_be32(p + 24, a.tpa);
    return f;
}

struct Ip {
    uint8_t proto = 6;
    uint16_t sport = 1000, dport = 80;
    Mac eth_src = host_mac(1);
    Mac eth_dst = host_mac(9);
    uint32_t src = ip(10, 0, 0, 1);
    uint32_t dst = ip(10, 0, 0, 9);
    uint32_t length = 64;
};

inline Bytes ip_frame(const Ip &i)
{
    Bytes f(i.length, 0);
    memcpy(&f[0], i.eth_dst.data(), 6);
    memcpy(&f[6], i.eth_src.data(), 6);
    kr_put_be16(&f[12], 0x0800);
    uint8_t *h = &f[14];
    h[0] = 0x45;
    kr_put_be16(h + 2, (uint16_t)(i.length - 14));
    h[8] = 64;
    h[9] = i.proto;
    kr_put_be32(h + 12, i.src);
    kr_put_be32(h + 16, i.dst);
    uint32_t sum = 0;
    for (int k = 0; k < 20; k += 2) sum += kr_get_be16(h + k);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    kr_put_be16(h + 10, (uint16_t)~sum);
    uint8_t *l4 = h + 20;
    kr_put_be16(l4, i.sport);
    kr_put_be16(l4 + 2, i.dport);
    if (i.proto == 17) {
        kr_put_be16(l4 + 4, (uint16_t)(i.length - 34));
    } else {
        l4[12] = 5 << 4;
        l4[13] = 0x10;
        kr_put_be16(l4 + 14, 65535);
    }
    return f;
}

// The address as the binding holds it: its octets in order.
inline uint32_t net_order(uint32_t host)
{
    uint8_t b[4];
    kr_put_be32(b, host);
    uint32_t v;
    memcpy(&v, b, 4);
    return v;
}

struct Binding {
    Mac mac;
    uint32_t ip;        // host order
    uint32_t ltl;
    uint8_t type = KR_DHCPS_BE_DYNAMIC;
    uint16_t vlan = 10;
};

inline uint32_t bind(const Binding &b)
{
    kr_dhcps_be_t be{};
    be.ip_addr = net_order(b.ip);
    be.vlan = b.vlan;
    memcpy(be.mac, b.mac.data(), 6);
    be.lltl = b.ltl;
    be.lease = 3600;
    be.type = b.type;
    vmk_SpinlockLock(dhcps_bt_lock);
    const uint32_t rc = kr_dhcps_binding_entry_insert(&kr_dhcp_bt, &be, 0, nullptr);
    vmk_SpinlockUnlock(dhcps_bt_lock);
    return rc;
}

inline void unbind(const Binding &b)
{
    vmk_SpinlockLock(dhcps_bt_lock);
    kr_dhcps_binding_entry_remove(&kr_dhcp_bt, b.mac.data(), b.vlan, b.type, 0);
    vmk_SpinlockUnlock(dhcps_bt_lock);
}

}  // namespace snoop_frames
