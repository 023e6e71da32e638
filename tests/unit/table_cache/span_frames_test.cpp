// SPAN sessions the cache programs, seen on the wire: a local session applied
// after a replay copies the frames that enter its source port (scapy's
// frames, injected through the host's control socket) to its destination
// port, where they are collected; after a switchover to a supervisor
// without the session no copy comes. The frames go from vm0 to vm1's
// learned MAC, so that the destination vm2 sees only copies.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "config_checker.h"
#include "running_host.h"
#include "tc_env.h"

namespace tc_test {
namespace {

constexpr const char *kPython = "/usr/bin/python3";
const std::string kVm0 = "00:50:56:aa:00:00", kVm1 = "00:50:56:aa:00:01";

// A UDP frame built by scapy, as hex.
std::string scapy_frame(const std::string &dst, const std::string &src, uint32_t n)
{
    const std::string cmd = std::string(kPython) +
                            " -c \"from scapy.all import Ether,IP,UDP,Raw; print(bytes(Ether(dst='" + dst + "',src='" +
                            src + "')/IP(src='10.0.0.1',dst='10.0.0.2')/UDP(sport=1234,dport=" +
                            std::to_string(5000 + n) + ")/Raw(b'x'*40)).hex())\" 2>/dev/null";
    std::string out = krtest::run(cmd);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// The frames 'port' sent since the last collection, as hex; the switch's
// own MAC announcements (RARP, which a port's move to its VLAN sets off) left out.
std::vector<std::string> collected(const std::string &port)
{
    std::vector<std::string> out;
    for (const std::string &l : krtest::lines(agent_env::ctl("port collect " + port))) {
        if (l == "ok") continue;
        std::istringstream in(l);
        std::string uptime, vlan, src, hex;
        in >> uptime >> vlan >> src >> hex;
        if (!hex.empty() && hex.compare(24, 4, "8035") != 0) out.push_back(hex);
    }
    return out;
}

class SpanFrames : public TcEnv {
protected:
    void SetUp() override
    {
        TcEnv::SetUp();
        if (system((std::string(kPython) + " -c 'import scapy.all' >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << "python3-scapy is not installed under /usr/bin/python3";
        // The virtual ports in VLAN 1, as the port agent makes them; vm1's
        // MAC learned from a frame of its own, so that frames to it are not flooded.
        ASSERT_EQ(krtest::run(std::string(KR_PORT_AGENT) + " --root " + agent_env::host_root() +
                              " access 1 49 50 51 2>&1"),
                  "49 ltl 49\n50 ltl 50\n51 ltl 51\n");
        ASSERT_EQ(agent_env::ctl("port inject vm1.eth0 " + scapy_frame("ff:ff:ff:ff:ff:ff", "00:50:56:aa:00:01", 0)),
                  "ok\n");
        for (const char *p : {"vm0.eth0", "vm1.eth0", "vm2.eth0"}) collected(p);
    }
    static int span(const mac6 &who, uint32_t sub, std::vector<uint32_t> words, uint32_t ssn = 5)
    {
        words.resize(8 + 128, 0);
        return feed(who, KR_CFG_TYPE_SPAN_CFG, sub, ssn, words.data());
    }
};

TEST_F(SpanFrames, AnAppliedSessionCopiesItsSourcesFramesUntilASwitchoverToASupervisorWithoutIt)
{
    replay_start(a);
    ASSERT_EQ(span(kA, KR_SPAN_SUB_ADD_SSN, {5, 0, 0, 0, 0, 0, 0, 0, 0}), 1);
    ASSERT_EQ(span(kA, KR_SPAN_SUB_ADD_DST, {5, 0, 0, 51, 0, 0}), 1);
    ASSERT_EQ(span(kA, KR_SPAN_SUB_ADD_SRC, {5, 49, 1}), 1);
    std::vector<uint32_t> filter = {5, 0};
    filter.resize(2 + 128, 0xFFFFFFFF);
    ASSERT_EQ(span(kA, KR_SPAN_SUB_ADD_FILTER, filter), 1);
    replay_end(a);
    ASSERT_EQ(kr_dov_cache_apply(a, 0), 0);
    krtest::expected_config want;
    krtest::expected_span &w = want.spans[5];
    w.dests = {51};
    w.rx = {49};
    for (uint32_t v = 0; v < 4096; v++) w.rx_vlans.insert(v);
    EXPECT_EQ(krtest::config_differences(want), std::vector<std::string>{});

    const std::string f1 = scapy_frame(kVm1, kVm0, 1);
    ASSERT_FALSE(f1.empty());
    ASSERT_EQ(agent_env::ctl("port inject vm0.eth0 " + f1), "ok\n");
    EXPECT_EQ(collected("vm1.eth0"), std::vector<std::string>{f1}) << "to its destination";
    EXPECT_EQ(collected("vm2.eth0"), std::vector<std::string>{f1}) << "the mirroring destination's copy";

    // B holds no session: the switchover removes it from the data path.
    ASSERT_EQ(kr_dov_switchover_cache(b, 1), 0);
    EXPECT_EQ(krtest::config_differences(want),
              std::vector<std::string>{"SPAN session 5 is configured but not in the data path"});
    const std::string f2 = scapy_frame(kVm1, kVm0, 2);
    ASSERT_EQ(agent_env::ctl("port inject vm0.eth0 " + f2), "ok\n");
    EXPECT_EQ(collected("vm1.eth0"), std::vector<std::string>{f2});
    EXPECT_TRUE(collected("vm2.eth0").empty()) << "no copy without the session";
}

}  // namespace
}  // namespace tc_test
