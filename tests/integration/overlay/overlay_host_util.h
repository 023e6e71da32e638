// Small helpers the overlay's running-host tests share.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "sup_msgs.h"

namespace overlay_test {

// A dotted IPv4 address as the host-order number the data path keeps.
inline uint32_t host_order(const std::string &ip)
{
    in_addr a{};
    inet_pton(AF_INET, ip.c_str(), &a);
    return ntohl(a.s_addr);
}

// The address op 614 gives for 'ltl', 0 while it is not active.
inline uint32_t active_ip(uint32_t ltl)
{
    constexpr uint32_t OP_XFACE_INFO = 614;
    uint8_t rec[20] = {};
    if (kr_dpa_call_indirect1(OP_XFACE_INFO, ltl, KR_DPA_COPY_OUT, rec, sizeof rec, nullptr) != 0) return 0;
    return kr_get_le32(rec + 4);
}

// Operation 'op' with one little-endian word 'v' for 'arg'.
inline bool u32_op(uint32_t op, uint32_t arg, uint32_t v)
{
    uint8_t b[4];
    kr_put_le32(b, v);
    return kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_IN, b, sizeof b, nullptr) == 0;
}

// Adds (720) or removes (721) remote VTEP 'ip' (host order) in the list of
// hardware bridge domain 'hwbd'.
inline bool vtep(uint32_t op, uint32_t hwbd, uint32_t ip)
{
    uint8_t r[12] = {};
    kr_put_le32(r, ip);
    return kr_dpa_call_indirect1(op, hwbd, KR_DPA_COPY_IN, r, sizeof r, nullptr) == 0;
}

// The segment floods to multicast group 'group' (segment mode 0), or, with
// 0, head-end replicates (mode 1): operation 622's group change with the mode.
inline bool segment_flooding(uint32_t hwbd, uint32_t group)
{
    constexpr uint32_t OP_GET_BD_INFO = 48, OP_UPDATE_SEGMENT = 622, SEG_GROUP_CHANGE = 2;
    uint8_t bd[172] = {};
    kr_put_le32(bd, hwbd);
    if (kr_dpa_call_indirect1(OP_GET_BD_INFO, hwbd, KR_DPA_COPY_OUT, bd, sizeof bd, nullptr) != 0) return false;
    uint8_t r[4 + 28] = {};
    kr_put_le32(r, 1);
    kr_put_le16(r + 4, 1);
    kr_put_le32(r + 8, kr_get_le32(bd + 16));    // segment id
    kr_put_le32(r + 12, group);
    kr_put_le32(r + 16, kr_get_le32(bd + 24));   // encapsulation mode
    kr_put_le32(r + 20, kr_get_le32(bd + 28));   // flood mode
    kr_put_le32(r + 24, kr_get_le32(bd + 32));   // software bridge domain
    r[28] = group != 0 ? 0 : 1;
    r[29] = bd[39];
    uint32_t length = sizeof r;
    return kr_dpa_call_indirect1(OP_UPDATE_SEGMENT, SEG_GROUP_CHANGE, KR_DPA_COPY_IN | KR_DPA_COUNTED, r, 0,
                                 &length) == 0;
}

// The remote VTEP behind which the data path's MAC table holds 'mac' (its
// entry record's host-order address), 0 when it has none.
inline uint32_t remote_of(uint32_t hwbd, const std::string &mac)
{
    unsigned v[6];
    if (sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return 0;
    uint8_t key[6], e[KR_BD_FT_ENTRY_BUF_SIZE] = {};
    for (int i = 0; i < 6; i++) key[i] = (uint8_t)v[i];
    uint32_t c1 = 0, c2 = 0;
    if (kr_dpa_call_indirect2(KR_OP_LOOKUP_BD_FT_ENTRY, hwbd, 0x0B, key, 6, &c1, e, sizeof e, &c2) != 0) return 0;
    return kr_get_le32(e + KR_FTE_REMOTE_VTEP);
}

// The uplink's card segments inside VXLAN: the capability set as the host
// reports it (the upstream switch taking it too) and taken by the data path
// at the next link up. "" or what failed.
inline std::string card_segments(krtest::netns_ports &n, const krtest::ns_port &up)
{
    const std::string caps = n.host().host().ctl("port set " + up.name + " caps 0xffffffffffffffff 0x1000000 0 0x2000000");
    if (caps.compare(0, 2, "ok") != 0) return "the uplink's capabilities: " + caps;
    if (!n.link(up, false) || !n.link(up, true)) return "the uplink's link";
    const uint32_t ltl = up.ltl;
    if (!n.until(
            [&] {
                uint8_t pi[KR_DRAVIK_PORT_INFO_SIZE] = {};
                return kr_dpa_call_indirect1(KR_OP_GET_DRAVIK_PORT_INFO, ltl, KR_DPA_COPY_OUT, pi, sizeof pi,
                                             nullptr) == 0 &&
                       (kr_get_le32(pi + KR_DPI_OFFLOAD_FLAGS) & 1) != 0;
            },
            10))
        return "the data path did not take the uplink's VXLAN offload";
    return "";
}

// With KR_VXLAN_IPERF_SECONDS set (scripts/vxlan_pair), one iperf3 TCP run
// of that many seconds from namespace 'from' to 'to_ip' in 'to', then one
// back (-R, 'to' sending), their rates printed as "switch MODE: N Mbit/s (R
// retransmits, O out of order at the receiver)" and "switch MODE, back:
// ...": R the sender's retransmits, O the segments the receiving stack
// queued out of order (its TCPOFOQueue); KR_VXLAN_IPERF_CC names the
// senders' congestion control (else the machine's).
inline void iperf(krtest::netns_ports &n, const std::string &from, const std::string &to, const std::string &to_ip,
                  const std::string &mode)
{
    auto sh = [](const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); };
    const char *secs = getenv("KR_VXLAN_IPERF_SECONDS");
    if (secs == nullptr || atoi(secs) <= 0) return;
    if (sh("command -v iperf3") != 0) {
        printf("switch %s: skipped: iperf3 is not installed\n", mode.c_str());
        return;
    }
    const std::string out = "/tmp/krvx_iperf_" + std::to_string(getpid()) + ".json";
    const std::string t = std::to_string(atoi(secs));
    auto out_of_order = [&](const std::string &ns) {
        const std::string v = krtest::run("ip netns exec " + ns + " nstat -asz TcpExtTCPOFOQueue 2>/dev/null | "
                                          "awk '/TCPOFOQueue/ {print $2}'");
        return strtoull(v.c_str(), nullptr, 10);
    };
    const char *cc = getenv("KR_VXLAN_IPERF_CC");
    std::string algorithm;
    if (cc != nullptr && *cc != '\0') {
        for (const char *c = cc; *c != '\0'; c++)
            if (!isalnum(static_cast<unsigned char>(*c)) && *c != '_') return;
        algorithm = std::string(" -C ") + cc;
    }
    for (const bool back : {false, true}) {
        const std::string &receiver = back ? from : to, name = mode + (back ? ", back" : "");
        const unsigned long long ofo_before = out_of_order(receiver);
        // In the background under a time limit, so that a client that never
        // comes leaves no server behind.
        sh("ip netns exec " + to + " timeout " + std::to_string(atoi(secs) + 30) + " iperf3 -s -1 -B " + to_ip +
           " >/dev/null 2>&1 &");
        n.until([&] { return sh("ip netns exec " + to + " ss -ltn | grep -q '" + to_ip + "]*:5201'") == 0; }, 5);
        sh("ip netns exec " + from + " timeout " + std::to_string(atoi(secs) + 20) + " iperf3 -c " + to_ip + " -t " + t +
           algorithm + (back ? " -R" : "") + " -J --logfile " + out);
        const unsigned long long ofo = out_of_order(receiver) - ofo_before;
        const std::string rate =
            krtest::run("python3 -c 'import json,sys; e = json.load(open(sys.argv[1]))[\"end\"]; "
                        "print(\"%.0f Mbit/s (%d retransmits, \" % (e[\"sum_received\"][\"bits_per_second\"]"
                        " / 1e6, e[\"sum_sent\"].get(\"retransmits\", 0)))' " + out + " 2>/dev/null");
        unlink(out.c_str());
        if (rate.empty()) printf("switch %s: FAILED\n", name.c_str());
        else printf("switch %s: %s%llu out of order at the receiver)\n", name.c_str(), krtest::lines(rate)[0].c_str(), ofo);
        fflush(stdout);
    }
}

// An iperf3 transfer of 'bytes' from namespace 'from' to 'to_ip' in 'to',
// then one back (-R), each under a time limit: "" when both completed, else
// what failed. Needs iperf3.
inline std::string tcp_both_ways(krtest::netns_ports &n, const std::string &from, const std::string &to,
                                 const std::string &to_ip, const std::string &bytes = "8M")
{
    auto sh = [](const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); };
    for (const char *dir : {"", " -R"}) {
        sh("ip netns exec " + to + " timeout 40 iperf3 -s -1 -B " + to_ip + " >/dev/null 2>&1 &");
        if (!n.until([&] { return sh("ip netns exec " + to + " ss -ltn | grep -q '" + to_ip + "]*:5201'") == 0; }, 5))
            return "no iperf3 server on " + to_ip;
        const std::string said = krtest::run("ip netns exec " + from + " timeout 30 iperf3 -c " + to_ip + " -n " +
                                             bytes + dir + " 2>&1; echo rc=$?");
        if (said.find("rc=0") == std::string::npos) return std::string("iperf3 -c ") + to_ip + dir + ":\n" + said;
    }
    return "";
}

// One command line from the supervisor peer (remote command 148485) and its
// answer.
inline std::optional<sup_peer::remote_cli_rsp> remote_cli(krtest::netns_ports &n, const std::string &line)
{
    constexpr uint32_t REMOTE_CLI = 148485;
    static uint32_t token = 0x500;
    const uint32_t t = ++token;
    sup_link::sup_session &p = n.sup();
    p.send_raw(REMOTE_CLI, sup_peer::build_remote_cli_req(0, line), t);
    std::optional<sup_peer::remote_cli_rsp> out;
    n.until([&] {
        for (size_t i = 0; i < p.answers.size(); i++) {
            if (p.answers[i].opcode != REMOTE_CLI || p.answers[i].rr_token != (t | sup_link::RR_RESPONSE)) continue;
            sup_peer::remote_cli_rsp rsp;
            EXPECT_TRUE(sup_peer::parse_remote_cli_rsp(p.answers[i].payload, &rsp));
            p.answers.erase(p.answers.begin() + long(i));
            out = rsp;
            return true;
        }
        return false;
    }, 10);
    return out;
}

// The pieces of 'line', each asked for by the cookie of the one before,
// joined; 'pieces' their number, 0 when an answer did not come.
inline std::string paged(krtest::netns_ports &n, const std::string &line, int *pieces)
{
    std::string joined;
    *pieces = 0;
    for (std::optional<sup_peer::remote_cli_rsp> r = remote_cli(n, line); r.has_value();) {
        ++*pieces;
        joined += r->output;
        if (r->more == 0) return joined;
        if (*pieces > 200) break;
        r = remote_cli(n, line + " cookie " + std::to_string(r->more));
    }
    *pieces = 0;
    return joined;
}

}  // namespace overlay_test
