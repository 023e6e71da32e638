// A local mirroring session on a running host: the ports are the host's,
// made and linked up with vmkhostctl; the session, its destination, its
// filters and its source are programmed through the call channel with the
// agent's records; frames injected on the source reach their destination
// and, as copies, the mirroring destination, which takes nothing else.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_indirect.h"

#include "host_announcements.h"
#include "running_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Host = krtest::host_proc;
using krtest::lines;
using krtest::run;

// A UDP frame of 100 bytes from 'src' to 'dst' (MACs as 12 hex digits).
std::string udp_hex(const std::string &dst, const std::string &src)
{
    std::string f = dst + src + "0800" + "4500005600010000401100000a0000010a000002" + "04d204d200420000";
    while (f.size() < 200) f += "00";
    return f;
}

Bytes words(std::initializer_list<uint32_t> w)
{
    Bytes b(w.size() * 4);
    size_t i = 0;
    for (uint32_t v : w) kr_put_le32(&b[4 * i++], v);
    return b;
}

constexpr uint8_t kCopyIn = 0x02, kCopyOut = 0x01, kCounted = 0x04;

class HostMirror : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_ = krtest::host_start(krtest::make_root("mirror_host_test"));
        ASSERT_GT(host_.pid, 0) << "vmkhost did not start";
        ASSERT_EQ(ctl("portset create dvs0"), "ok\n");
        a_ = add("vnic web01.eth0 mac 02:00:00:00:00:0a");
        b_ = add("vnic web02.eth0 mac 02:00:00:00:00:0b");
        d_ = add("vnic probe.eth0 mac 02:00:00:00:00:0d");
        for (const std::string &p : {a_, b_, d_}) {
            ASSERT_EQ(ctl("port connect " + p), "ok\n") << p;
            ASSERT_EQ(ctl("port up " + p), "ok\n") << p;
        }
        // The agent's part once the ports attached: all three on VLAN 1 (the
        // first free slots, LTLs 49 to 51).
        ASSERT_EQ(run(std::string(KR_PORT_AGENT) + " --root " + host_.root + " access 1 49 50 51 2>&1"),
                  "49 ltl 49\n50 ltl 50\n51 ltl 51\n");
        ASSERT_EQ(host_announcements::settle(
                      {{a_, "02000000000a"}, {b_, "02000000000b"}, {d_, "02000000000d"}}, {},
                      [&](const std::string &p) { return ctl("port show " + p); },
                      [&](const std::string &p) {
                          std::vector<std::string> hex;
                          for (const std::string &f : collect(p)) hex.push_back(f.substr(f.find(' ') + 1));
                          return hex;
                      }),
                  "");
        struct stat st;
        ASSERT_EQ(stat((host_.root + KR_DPA_DEVICE_PATH).c_str(), &st), 0);
        setenv("KR_HOST_ROOT", host_.root.c_str(), 1);
        ASSERT_EQ(kr_dpa_api_init(), 0);
    }
    void TearDown() override
    {
        kr_dpa_api_exit();
        EXPECT_EQ(krtest::host_stop(host_), 0) << "the modules unload cleanly";
        if (!host_.root.empty()) (void)system(("rm -rf '" + host_.root + "'").c_str());
    }

    std::string ctl(const std::string &args)
    {
        return run(std::string(KR_VMKHOSTCTL) + " --root " + host_.root + " " + args + " 2>&1");
    }
    std::string add(const std::string &args)
    {
        std::vector<std::string> out = lines(ctl("port add dvs0 " + args));
        EXPECT_EQ(out.size(), 2u);
        return out.size() == 2 ? out[1] : "";
    }
    std::vector<std::string> collect(const std::string &port)
    {
        std::vector<std::string> out;
        for (const std::string &l : lines(ctl("port collect " + port))) {
            if (l == "ok") continue;
            std::istringstream in(l);
            std::string uptime, vlan, src, hex;
            in >> uptime >> vlan >> src >> hex;
            out.push_back(src + " " + hex);
        }
        return out;
    }
    static int call_in(uint32_t op, uint32_t ident, Bytes rec)
    {
        return kr_dpa_call_indirect1(op, ident, kCopyIn, rec.data(), (uint32_t)rec.size(), nullptr);
    }
    // The data path's virtual-port LTLs, ascending: the host gives its
    // virtual NICs their slots in the order they connect.
    static std::vector<uint32_t> virtual_ltls()
    {
        std::vector<uint32_t> out;
        uint8_t w[4];
        for (uint32_t prev = 0xFFFFFFFF;;) {
            kr_put_le32(w, prev);
            if (kr_dpa_call_indirect1(25, prev, kCopyOut, w, 4, nullptr) != 0) break;
            uint32_t ltl = kr_get_le32(w);
            if (prev != 0xFFFFFFFF && ltl <= prev) break;
            prev = ltl;
            if (ltl >= 49 && ltl <= 560) out.push_back(ltl);
        }
        return out;
    }

    Host host_;
    std::string a_, b_, d_;
};

TEST_F(HostMirror, CopiesOfASourceReachTheDestinationPort)
{
    std::vector<uint32_t> ltl = virtual_ltls();
    ASSERT_EQ(ltl.size(), 3u);
    const uint32_t src = ltl[0], dst = ltl[2];   // A and D

    // The agent's order: the session, its destination, both filters, the source.
    ASSERT_EQ(call_in(99, 0, words({1, 0, 0, 0, 0, 0, 0, 0, 0})), 0);
    ASSERT_EQ(call_in(158, 1, words({1, 0, 0, dst, 0, 0})), 0);
    Bytes filter = words({1, 0});
    filter.resize(520, 0xFF);
    ASSERT_EQ(call_in(168, 0, filter), 0);
    kr_put_le32(&filter[4], 1);
    ASSERT_EQ(call_in(168, 0, filter), 0);
    ASSERT_EQ(call_in(160, 1, words({1, src, 1})), 0);

    // The broadcast floods to B; the destination port gets the copy only.
    const std::string bcast = udp_hex("ffffffffffff", "02000000000a");
    ASSERT_EQ(ctl("port inject " + a_ + " " + bcast), "ok\n");
    EXPECT_EQ(collect(b_), std::vector<std::string>{a_ + " " + bcast});
    std::vector<std::string> copies = collect(d_);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].substr(copies[0].find(' ') + 1), bcast) << "the frame unchanged";

    // What B sends is no source's: no copy; nor does D's own traffic pass.
    ASSERT_EQ(ctl("port inject " + b_ + " " + udp_hex("02000000000a", "02000000000b")), "ok\n");
    EXPECT_EQ(collect(a_).size(), 1u);
    EXPECT_TRUE(collect(d_).empty());
    ASSERT_EQ(ctl("port inject " + d_ + " " + udp_hex("ffffffffffff", "02000000000d")), "ok\n");
    EXPECT_TRUE(collect(a_).empty()) << "a mirroring destination takes nothing from its port";
    EXPECT_TRUE(collect(b_).empty());

    // Session removed: no more copies.
    ASSERT_EQ(kr_dpa_call_indirect1(100, 1, 0x10, nullptr, 0, nullptr), 0);
    ASSERT_EQ(ctl("port inject " + a_ + " " + bcast), "ok\n");
    EXPECT_EQ(collect(b_).size(), 1u);
    EXPECT_TRUE(collect(d_).empty());
}

}  // namespace
