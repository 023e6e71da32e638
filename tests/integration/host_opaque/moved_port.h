// A port moved between two running hosts on a VXLAN underlay, each with its
// own vmkhost, corvald and supervisor test peer, the other host in a child
// process (host_pair.h): one host's side with its uplink and its vmknic
// made its encapsulation interface, and what the tests read of a host
// (its log ring, the IP database) and set on the moved port.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host_pair.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"

namespace moved_port {

using krtest::netns_ports;
using krtest::ns_port;
using overlay_test::u32_op;

constexpr uint32_t OP_SET_CARD = 55, OP_GET_MAC = 68, OP_SEG_MAP = 734, OP_MULTI_MAC = 735, OP_SEGMENT_IDS = 750;
const char *const PORT_GROUP_PROP = "com.vmware.common.port.portgroupid";

// Why a pair of hosts on an underlay cannot run here ("" when it can).
inline std::string missing()
{
    if (std::string why = netns_ports::missing(); !why.empty()) return why;
    if (overlay_test::sh("command -v bridge") != 0) return "needs bridge (apt-get install -y iproute2)";
    return "";
}

// The supervisor's multi-MAC setting of a port and its map of each
// {software domain, VLAN} pair.
inline bool multi_mac(uint32_t ltl, const std::vector<std::pair<uint32_t, uint32_t>> &maps)
{
    constexpr size_t HDR = 216;
    std::vector<uint8_t> r(HDR + 8 * maps.size(), 0);
    r[0] = 1;   // add
    kr_put_le32(&r[8], (uint32_t)maps.size());
    kr_put_le32(&r[12], 1);
    kr_put_le32(&r[16], ltl);
    for (size_t i = 0; i < maps.size(); i++) {
        kr_put_le32(&r[HDR + 8 * i], maps[i].first);
        kr_put_le32(&r[HDR + 8 * i + 4], maps[i].second);
    }
    uint32_t len = (uint32_t)r.size();
    return kr_dpa_call_indirect1(OP_SEG_MAP, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, r.data(), 0, &len) == 0 &&
           u32_op(OP_MULTI_MAC, ltl, 1);
}

// The LTL in [first, last] whose MAC is 'mac', 0 when none.
inline uint32_t ltl_of_mac(const std::string &mac, uint32_t first = 49, uint32_t last = 560)
{
    unsigned v[6];
    uint8_t m[6];
    if (sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return 0;
    for (int k = 0; k < 6; k++) m[k] = (uint8_t)v[k];
    for (uint32_t ltl = first; ltl <= last; ltl++) {
        uint8_t got[6] = {};
        uint32_t count = sizeof got;
        if (kr_dpa_call_indirect1(OP_GET_MAC, ltl, KR_DPA_COPY_OUT | KR_DPA_COUNTED, got, 0, &count) == 0 &&
            std::equal(got, got + 6, m))
            return ltl;
    }
    return 0;
}

// A security-group tag on 'ltl', which makes the port's addresses tracked.
inline bool track_addresses(uint32_t ltl, uint16_t tag)
{
    uint8_t sgt[KR_WQS_SGT_CFG_HDR + 4] = {};
    kr_put_le16(sgt + KR_WQS_CFG_SGT, tag);
    kr_put_le32(sgt + KR_WQS_CFG_COUNT, 1);
    kr_put_le32(sgt + KR_WQS_CFG_LTLS, ltl);
    uint32_t len = sizeof sgt;
    return kr_dpa_call_indirect1(KR_OP_WQS_SXP_SET_SGT, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, sgt, 0, &len) == 0;
}

// Namespace 'ns''s eth0 takes 'addrs' (one /24, at most 100) and sends an
// ARP request from each, each pinging its own absent host .101, .102, ... of
// that network: requests for one target would share one neighbour entry and
// the sender of its first packet.
inline bool announce(const std::string &ns, const std::vector<std::string> &addrs)
{
    if (addrs.empty() || addrs.size() > 100) return false;
    const std::string in = "ip netns exec " + ns + " ";
    const std::string net = addrs[0].substr(0, addrs[0].rfind('.') + 1);
    std::string pings;
    for (size_t i = 0; i < addrs.size(); i++) {
        if (overlay_test::sh(in + "ip addr add " + addrs[i] + "/24 dev eth0") != 0) return false;
        pings += "ping -c 1 -W 1 -I " + addrs[i] + " " + net + std::to_string(101 + i) + " & ";
    }
    overlay_test::sh(in + "sh -c '" + pings + "wait'");
    return true;
}

// The addresses the IP database holds on 'ltl', dotted.
inline std::vector<std::string> learnt(uint32_t ltl)
{
    std::vector<std::string> out;
    std::vector<uint8_t> rec(KR_IPDB_RECORD_SIZE, 0);
    while (kr_dpa_call_indirect1(KR_OP_IPDB_GET_NEXT_IP_TABLE_ENTRY, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec.data(),
                                 (uint32_t)rec.size(), nullptr) == 0 &&
           kr_get_le32(rec.data()) != 0) {
        if (kr_get_le32(&rec[KR_IPDB_REC_LTL]) != ltl) continue;
        const uint32_t ip = kr_get_le32(&rec[KR_IPDB_REC_IP]);
        out.push_back(std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
                      std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A text and its closing zero in hex.
inline std::string hex_text(const std::string &t)
{
    std::string out;
    for (unsigned char ch : t + '\0') {
        char h[3];
        snprintf(h, sizeof h, "%02x", ch);
        out += h;
    }
    return out;
}

// A host address as the data path's log writes it: host order, 8 hex digits.
inline std::string hex_ip(const std::string &dotted)
{
    char h[9];
    snprintf(h, sizeof h, "%08x", overlay_test::host_order(dotted));
    return h;
}

inline std::string hasbel(const std::string &root, const std::string &args)
{
    return krtest::run("KR_HOST_ROOT='" + root + "' " KR_HASBEL " " + args + " 2>&1");
}

// The host's log ring on 'root'.
inline std::string ring(const std::string &root) { return hasbel(root, "show last 20000"); }

// One host's uplink on VLAN 10 and vmknic, the encapsulation interface with
// its address taken by the data path; the segment replicating head end and
// the uplink's namespace a silent bridge of the underlay.
struct side {
    ns_port *up = nullptr, *vmk = nullptr;
    uint32_t seg = 0;
    std::string why;   // what failed, "" when the side is up
};

inline side set_up(netns_ports &n, bool old_host)
{
    side s;
    auto fail = [&](const std::string &w) {
        s.why = w;
        return s;
    };
    if (!n.ready() || !n.start()) return fail("the host did not start: " + n.host().agent_log());
    if (std::string why = overlay_test::underlay_uplink(n, s.up); !why.empty()) return fail(why);
    // The hosts' ports take addresses and MACs by their order: a second
    // uplink, unused, comes before the new host's vmknic and after the old
    // host's, so that the vmknics and the moved port each have their own.
    if (!old_host && n.add_uplink(2).ltl == 0) return fail("the new host's second uplink");
    s.vmk = &n.add_vmknic(1);
    if (old_host && n.add_uplink(2).ltl == 0) return fail("the old host's second uplink");
    if (!overlay_test::encap_vmknic(n, *s.vmk)) return fail("the vmknic: " + n.host().agent_messages());
    if ((s.seg = overlay_test::replicating_segment()) == 0) return fail("the segment");
    if (std::string why = overlay_test::underlay_bridge(*s.up); !why.empty()) return fail(why);
    return s;
}

}  // namespace moved_port
