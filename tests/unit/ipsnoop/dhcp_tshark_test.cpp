// The DHCP frames the data path rewrites, written to a pcap file and read by
// tshark with its IPv4 and UDP checksum checks on: option 82 added and taken
// out, a request relayed to its helper and a reply relayed to its client.
#include <unistd.h>

#include "dhcp_test_util.h"

using namespace dhcp_test;

namespace {

constexpr uint32_t kClient = 60, kLisp = 62, kUplink = 20;

class DhcpOnTheWire : public DhcpFrames {};

TEST_F(DhcpOnTheWire, TsharkReadsTheRewrittenFrames)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
    port(kClient);
    port(kUplink);
    port(kLisp)->is_lisp = 1;
    // The relay agent 10.1.1.2 and the LISP port's helper 10.1.1.5.
    uint8_t cfg[KR_DHCPS_RELAY_CFG_SIZE] = {};
    kr_put_le32(cfg + 4, 0x0A010102);
    kr_put_le32(cfg + 8, 0xFFFFFF00);
    const uint8_t relay_mac[6] = {0x02, 0xaa, 0, 0, 0, 0x02};
    memcpy(cfg + 12, relay_mac, 6);
    cfg[18] = 100;
    ASSERT_EQ(kr_dhcps_set_vmk_info_cfg(0, cfg), 0u);
    uint8_t helper[16] = {1, 0, 0, 0, 10, 1, 1, 5, 1, 0, 0, 0};
    kr_put_le32(helper + 12, kLisp);
    uint32_t len = sizeof helper;
    ASSERT_EQ(kr_dhcps_set_relay_helper_addr(0, helper, &len), 0u);

    struct Row {
        const char *name;
        // tshark's fields: IPv4 and UDP checksum status (1 good, 3 none), UDP
        // length, option codes (the end shows as 0), hops, giaddr, IPv4
        // destination, UDP destination port, option lengths, circuit and
        // remote id.
        std::string want;
    };
    std::vector<Bytes> frames;
    std::vector<Row> rows;

    kr_packet_ctx_t *pc = ctx(fixture("discover"), kClient);
    kr_dhcps_add_opt82_one_pkt(pc);
    frames.push_back(bytes(pc));
    // The circuit id "Vethernet 5" and the remote id, in hex with their zeros.
    const std::string circuit = "5665746865726e65742035" + std::string(2 * 69, '0');
    const std::string remote = "30323a31313a32323a33333a34343a3535" + std::string(2 * 3, '0');
    const std::string added = "1|1|414|53,55,82,0|0|0.0.0.0|255.255.255.255|67|1,3,104|" + circuit + "|" + remote;
    rows.push_back({"option 82 added", added});
    pc = ctx(fixture("offer_opt82"), kUplink);
    kr_dhcps_remove_opt82_one_pkt(pc);
    frames.push_back(bytes(pc));
    rows.push_back({"option 82 taken out", "1|1|286|53,54,51,1,0|0|0.0.0.0|255.255.255.255|68|1,4,4,4||"});
    pc = ctx(fixture("offer_53_82_54"), kUplink);
    kr_dhcps_remove_opt82_one_pkt(pc);
    frames.push_back(bytes(pc));
    rows.push_back({"53, 82, 54: 53 and 54 stay", "1|1|274|53,54,0|0|0.0.0.0|255.255.255.255|68|1,4||"});
    pc = ctx(fixture("discover"), kLisp);
    const uint8_t nh[6] = {0x02, 0xbb, 10, 1, 1, 5};
    memcpy(pc->relay_nh_mac, nh, 6);
    ASSERT_EQ(kr_dhcps_relay_encap_one_pkt(pc, pc->platform_pkt), pc);
    frames.push_back(bytes(pc));
    rows.push_back({"request relayed", "1|3|308|53,55,0|1|10.1.1.2|10.1.1.5|67|1,3||"});
    Bytes reply = fixture("offer");
    kr_put_be32(&reply[kMsg + 24], 0x0A010102);
    pc = ctx(reply, kUplink);
    ASSERT_EQ(kr_dhcps_relay_decap_one_pkt(pc), 1u);
    frames.push_back(bytes(pc));
    rows.push_back({"reply relayed", "1|3|270|53,54,51,1,0|0|10.1.1.2|255.255.255.255|68|1,4,4,4||"});

    char path[] = "/tmp/dhcp_on_the_wire_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    write_pcap(path, frames);
    const std::vector<std::string> lines =
        tshark_lines(path, "-e ip.checksum.status -e udp.checksum.status -e udp.length -e dhcp.option.type "
                           "-e dhcp.hops -e dhcp.ip.relay -e ip.dst -e udp.dstport "
                           "-e dhcp.option.length "
                           "-e dhcp.option.agent_information_option.agent_circuit_id "
                           "-e dhcp.option.agent_information_option.agent_remote_id");
    unlink(path);
    ASSERT_EQ(lines.size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(lines[i], rows[i].want);
    }
}

}  // namespace
