// Flow monitoring on a running host (root; netns_ports.h): echo requests from
// one network namespace to another through two virtual ports, measured by a
// five-tuple monitor on the input of the first port and one on the output of
// the second, both installed through the agent's session operations. The
// caches are read back as the agent's show command pages them (operations
// 198 and 196), and the flow's record leaves in the aged-record buffer of
// operation 195 once it has been idle past its inactive timeout on the
// host's driven clock; in both, the packet counter is the pings sent.
#include <gtest/gtest.h>

#include <string>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "nf_records.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;
using namespace nf_test;

constexpr int kPings = 7;

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

uint32_t ip_of(const std::string &dotted)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    sscanf(dotted.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return a << 24 | b << 16 | c << 8 | d;
}

int op(uint32_t opcode, uint32_t ident, uint32_t form, Bytes *b)
{
    if (b == nullptr) return kr_dpa_call_indirect1(opcode, ident, form, nullptr, 0, nullptr);
    if ((form & KR_DPA_COUNTED) != 0) {
        uint32_t count = (uint32_t)b->size();
        return kr_dpa_call_indirect1(opcode, ident, form, b->data(), 0, &count);
    }
    return kr_dpa_call_indirect1(opcode, ident, form, b->data(), (uint32_t)b->size(), nullptr);
}

class FlowMonHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
        n_ = std::make_unique<netns_ports>("flowmon");
        ASSERT_TRUE(n_->ready());
        ASSERT_TRUE(n_->start()) << n_->host().agent_messages();
        a_ = &n_->add_vnic();
        b_ = &n_->add_vnic();
        ASSERT_NE(a_->ltl, 0u);
        ASSERT_NE(b_->ltl, 0u);
        // Only the echo requests reach the monitors' IPv4 flow: no IPv6, and
        // the neighbours known without ARP.
        for (const ns_port *p : {a_, b_}) {
            ASSERT_EQ(sh("ip netns exec " + p->ns + " sysctl -w net.ipv6.conf.all.disable_ipv6=1"), 0);
            ASSERT_EQ(sh("sysctl -w net.ipv6.conf." + p->veth + ".disable_ipv6=1"), 0);
        }
        ASSERT_EQ(sh("ip netns exec " + a_->ns + " ip neigh replace " + b_->ip + " lladdr " + b_->mac +
                     " dev eth0 nud permanent"), 0);
        ASSERT_EQ(sh("ip netns exec " + b_->ns + " ip neigh replace " + a_->ip + " lladdr " + a_->mac +
                     " dev eth0 nud permanent"), 0);
        const std::string said =
            krtest::run(std::string(KR_PORT_AGENT) + " --root " + n_->host().root() + " access " +
                        std::to_string(netns_ports::VLAN_A) + " " + std::to_string(a_->ltl) + " " +
                        std::to_string(b_->ltl) + " 2>&1");
        ASSERT_EQ(said, std::to_string(a_->ltl) + " ltl " + std::to_string(a_->ltl) + "\n" + std::to_string(b_->ltl) +
                            " ltl " + std::to_string(b_->ltl) + "\n");
        ASSERT_TRUE(n_->until_ping(*a_, *b_)) << "the switch carries the ping";
    }
    void TearDown() override
    {
        if (n_ == nullptr) return;
        for (uint32_t id : {1u, 2u}) {
            Bytes ses = zeros(8);
            set32(ses, 0, 7);
            if (op(199, 0, 3, &ses) != 0) continue;
            const uint32_t s = kr_get_le32(ses.data());
            Bytes del = conf(id, 12, if_cfg(id == 1 ? a_->ltl : b_->ltl, id == 1 ? 0 : 1));
            if (op(189, s, 6, &del) != 0 || op(185, s, 16, nullptr) != 0 || op(186, s, 16, nullptr) != 0)
                op(187, s, 16, nullptr);
            op(733, id, 16, nullptr);
        }
    }

    // A five-tuple monitor on one port and direction of table 0, through the
    // agent's session: true when committed.
    bool install(uint32_t id, uint32_t ltl, uint32_t direction)
    {
        Bytes ses = zeros(8);
        set32(ses, 0, 7);
        if (op(199, 0, 3, &ses) != 0) return false;
        const uint32_t s = kr_get_le32(ses.data());
        for (Bytes r : {conf(id, 11, flow_mon("ping" + std::to_string(id), id, 256, 1)), conf(id, 13, mon_attr(600, 15)),
                        conf(id, 7, five_tuple_def()), conf(id, 10, five_tuple_build()),
                        conf(id, 12, if_cfg(ltl, direction))})
            if (op(188, s, 6, &r) != 0) {
                op(187, s, 16, nullptr);
                return false;
            }
        if (op(185, s, 16, nullptr) != 0) {
            op(187, s, 16, nullptr);
            return false;
        }
        return op(186, s, 16, nullptr) == 0;
    }
    // The packets of the a-to-b ICMP flow in one record, -1 when it is not that flow.
    int64_t packets_if_ours(const uint8_t *r) const
    {
        if (kr_get_be32(r + rec::kSrc) != ip_of(a_->ip) || kr_get_be32(r + rec::kDst) != ip_of(b_->ip) ||
            r[rec::kProt] != 1)
            return -1;
        return kr_get_be32(r + rec::kPackets);
    }
    // The flow's packets in a monitor's cache, every processor paged through
    // as the agent's show command does; -1 when absent.
    int64_t cached_packets(uint32_t id)
    {
        Bytes cpus = zeros(4);
        if (op(198, 0, 1, &cpus) != 0) return -1;
        for (uint32_t cpu = 0; cpu < kr_get_le32(cpus.data()); cpu++) {
            uint32_t start = 0;
            for (int page = 0; page < 64; page++) {
                Bytes b = zeros(KR_NF_SHOW_CACHE_HDR + 8 * rec::kSize);
                set32(b, 4, start);
                set32(b, 8, cpu);
                set32(b, 16, 8);
                set32(b, 20, rec::kSize);
                set32(b, 24, id);
                if (op(196, 0, 7, &b) != 0) return -1;
                for (uint32_t i = 0; i < kr_get_le32(&b[16]); i++)
                    if (int64_t p = packets_if_ours(&b[24 + i * rec::kSize]); p >= 0) return p;
                if (kr_get_le32(&b[12]) == 1) break;
                start = kr_get_le32(&b[4]);
            }
        }
        return -1;
    }

    std::unique_ptr<netns_ports> n_;
    ns_port *a_ = nullptr, *b_ = nullptr;
};

// The input monitor of one port and the output monitor of the other see the
// same echo requests.
TEST_F(FlowMonHost, InputAndOutputMonitorsSeeTheSamePing)
{
    ASSERT_TRUE(install(1, a_->ltl, 0));
    ASSERT_TRUE(install(2, b_->ltl, 1));
    ASSERT_EQ(sh("ip netns exec " + a_->ns + " ping -c " + std::to_string(kPings) + " -i 0.2 " + b_->ip), 0);
    int64_t in = -1, out = -1;
    EXPECT_TRUE(n_->until([&] {
        in = cached_packets(1);
        out = cached_packets(2);
        return in == kPings && out == kPings;
    }, 10)) << "input " << in << ", output " << out;
}

// The agent's aging poll gets the idle flow's record.
TEST_F(FlowMonHost, TheAgingPollReturnsThePingsRecord)
{
    ASSERT_TRUE(install(1, a_->ltl, 0));
    ASSERT_EQ(sh("ip netns exec " + a_->ns + " ping -c " + std::to_string(kPings) + " -i 0.2 " + b_->ip), 0);
    ASSERT_TRUE(n_->until([&] { return cached_packets(1) == kPings; }, 10)) << cached_packets(1);
    ASSERT_TRUE(n_->advance(16'000'000)) << "past the inactive timeout";
    int64_t got = -1;
    Bytes b;
    for (int poll = 0; poll < 4 && got < 0; poll++) {
        b = zeros(KR_NF_AGED_CACHE_SIZE);
        ASSERT_EQ(op(195, 0, 7, &b), 0);
        const uint32_t sections = kr_get_le32(&b[4]);
        size_t at = 8;
        for (uint32_t s = 0; s < sections && got < 0; s++) {
            const uint32_t id = kr_get_le32(&b[at]), count = kr_get_le32(&b[at + 4]), size = kr_get_le32(&b[at + 8]);
            EXPECT_EQ(id, 1u);
            EXPECT_EQ(size, rec::kSize);
            for (uint32_t r = 0; r < count && got < 0; r++) got = packets_if_ours(&b[at + 12 + r * size]);
            at += 12 + (size_t)count * size;
        }
    }
    EXPECT_EQ(got, kPings) << "the flow's record in the aged buffer";
    EXPECT_EQ(cached_packets(1), -1) << "and no longer cached";
}

}  // namespace
