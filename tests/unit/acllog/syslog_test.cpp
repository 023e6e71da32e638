// The syslog client over its UDP transport, every datagram read back by the
// tests' listener on 127.0.0.1 and, for the header's fields, by tshark's
// syslog dissector from a capture of the same bytes.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "kr_bytes.h"
#include "kr_syslog.h"
#include "krheap.h"
#include "syslog_listener.h"

namespace {

const sl_ops_t kUdp = {sl_sock_open, sl_sock_close, sl_sock_send, sl_get_dov_timestamp};

class Syslog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(kr_agent_heap_init(), 0);
        ASSERT_TRUE(rx.ok());
        dest = {INADDR_LOOPBACK, rx.port()};
        ASSERT_EQ(sl_open(nullptr, "rq9-acllog", nullptr, &kUdp, &agent), 0);
    }
    void TearDown() override
    {
        sl_close(agent);
        EXPECT_EQ(kr_agent_heap->bytes, 0u) << "the client gave back what it took";
        kr_agent_heap_exit();
    }
    // One message through the agent's instance; the datagram that came, or
    // empty when none did.
    std::vector<uint8_t> send_one(uint32_t fac, uint8_t sev, const char *msgid, const char *text,
                                  const uint64_t *ms = nullptr, int expect = 0)
    {
        size_t before = rx.poll().size();
        EXPECT_EQ(sl_send(agent, &dest, fac, sev, nullptr, msgid, text, ms), expect);
        if (expect != 0) {
            EXPECT_EQ(rx.wait(before + 1, 50).size(), before) << "a refused message sent nothing";
            return {};
        }
        const auto &got = rx.wait(before + 1);
        if (got.size() != before + 1) {
            ADD_FAILURE() << "no datagram";
            return {};
        }
        EXPECT_EQ(got.back().src_addr, (uint32_t)INADDR_LOOPBACK);
        return got.back().data;
    }
    static std::string str(const std::vector<uint8_t> &d) { return std::string(d.begin(), d.end()); }

    syslog_rx::listener rx;
    sl_dest_t dest{};
    sl_obj *agent = nullptr;
};

TEST_F(Syslog, TheAgentsInstanceSendsTheHeaderTextAndNul)
{
    std::vector<uint8_t> d = send_one(4, 6, nullptr, "abc");
    EXPECT_EQ(d.size(), 29u);
    EXPECT_EQ(str(d), std::string("<38>1 - - rq9-acllog - - abc\0", 29));
    // The header alone is 25 characters: no structured-data field follows MSGID.
    EXPECT_EQ(std::string("<38>1 - - rq9-acllog - - ").size(), 25u);
}

TEST_F(Syslog, PriAndMsgidLimits)
{
    struct Case {
        uint32_t fac;
        uint8_t sev;
        std::string msgid;
        int rc;
        const char *head;   // start of the datagram when sent
    } cases[] = {
        {23, 7, "", 0, "<191>1 - - rq9-acllog - - "},
        {24, 0, "", -1, nullptr},
        {23, 8, "", -1, nullptr},
        {32, 0, "", -1, nullptr},   // would wrap to PRI 0 in 8 bits
        {0, 0, std::string(32, 'M'), 0, nullptr},
        {0, 0, std::string(33, 'M'), -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.fac) + "/" + std::to_string(c.sev) + " msgid " + std::to_string(c.msgid.size()));
        std::vector<uint8_t> d = send_one(c.fac, c.sev, c.msgid.empty() ? nullptr : c.msgid.c_str(), "x", nullptr, c.rc);
        if (c.rc != 0) continue;
        std::string s = str(d);
        if (c.head != nullptr) {
            EXPECT_EQ(s.rfind(c.head, 0), 0u) << s;
        }
        if (!c.msgid.empty()) {
            EXPECT_NE(s.find(" " + c.msgid + " x"), std::string::npos) << s;
        }
    }
}

TEST_F(Syslog, TimestampsInLocalTimeWithMillisecondsAndZone)
{
    const char *saved = getenv("TZ");
    std::string old = saved != nullptr ? saved : "";
    // 2013-05-01T12:34:56 UTC.
    const uint64_t base = 1367411696000ull;
    struct Case {
        const char *tz;
        uint64_t ms;
        const char *ts;
    } cases[] = {
        {"XYZ-2", base + 789, "2013-05-01T14:34:56.789+02:00"},   // two hours east of UTC
        {"XYZ-2", base + 5, "2013-05-01T14:34:56.005+02:00"},
        {"XYZ-2", 981165906007ull, "2001-02-03T04:05:06.007+02:00"},        // every field padded
        {"XYZ-2", 253402300800042ull, "10000-01-01T02:00:00.042+02:00"},    // a fifth year digit
        {"UTC", base + 789, "2013-05-01T12:34:56.789Z"},
        {"XYZ+3:30", base, "2013-05-01T09:04:56.000-03:30"},
        {"XYZ-14", base, "2013-05-02T02:34:56.000+14:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + c.ts);
        setenv("TZ", c.tz, 1);
        tzset();
        std::string s = str(send_one(4, 6, nullptr, "t", &c.ms));
        EXPECT_EQ(s, std::string("<38>1 ") + c.ts + " - rq9-acllog - - t" + std::string(1, '\0'));
    }
    EXPECT_EQ(str(send_one(4, 6, nullptr, "t", nullptr)).substr(0, 8), "<38>1 - ");
    // The transport's own renderer: seconds and the zone.
    char own[SL_TIMESTAMP_SIZE] = {};
    const int n = sl_get_timestamp(own, sizeof own);
    EXPECT_EQ(n, 25) << own;
    EXPECT_EQ(std::string(own).substr(19), "+14:00") << own;
    if (saved != nullptr) setenv("TZ", old.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST_F(Syslog, TextsGoUnchangedOrCutToTheDatagramLimit)
{
    std::string pct = "100% of %s %d %n";
    EXPECT_EQ(str(send_one(4, 6, nullptr, pct.c_str())), "<38>1 - - rq9-acllog - - " + pct + std::string(1, '\0'));
    std::string big(5000, 'z');
    std::vector<uint8_t> d = send_one(4, 6, nullptr, big.c_str());
    ASSERT_EQ(d.size(), 2048u);
    EXPECT_EQ(d.back(), 0);
    EXPECT_EQ(str(d).substr(25, 10), std::string(10, 'z'));
    // A missing text is "-".
    EXPECT_EQ(str(send_one(4, 6, "ID", nullptr)), std::string("<38>1 - - rq9-acllog - ID -\0", 28));
}

TEST_F(Syslog, OpenRefusals)
{
    static bool open_called;
    struct T {
        static int bad_open(void **) { return 5; }
        static void nop_close(void *) {}
        static int nop_send(void *, const void *, const uint8_t *, uint32_t) { return 0; }
        static int good_open(void **d)
        {
            open_called = true;
            *d = nullptr;
            return 0;
        }
    };
    sl_obj *o = reinterpret_cast<sl_obj *>(1);
    const sl_ops_t missing[] = {{nullptr, T::nop_close, T::nop_send, nullptr},
                                {T::good_open, nullptr, T::nop_send, nullptr},
                                {T::good_open, T::nop_close, nullptr, nullptr}};
    for (const sl_ops_t &ops : missing) {
        EXPECT_EQ(sl_open("h", "a", "p", &ops, &o), -1);
        EXPECT_EQ(o, nullptr);
    }
    uint32_t in_use = kr_agent_heap->bytes;
    const sl_ops_t failing = {T::bad_open, T::nop_close, T::nop_send, nullptr};
    EXPECT_EQ(sl_open("h", "a", "p", &failing, &o), -3);
    EXPECT_EQ(kr_agent_heap->bytes, in_use) << "a failed open frees what it took";

    // The heap refuses the object, then each of the three names in turn.
    const sl_ops_t good = {T::good_open, T::nop_close, T::nop_send, nullptr};
    uint32_t limit = kr_agent_heap->max_bytes;
    for (uint32_t room : {0u, 200u, 330u, 400u, 600u}) {
        SCOPED_TRACE(room);
        open_called = false;
        kr_agent_heap->max_bytes = kr_agent_heap->bytes + room + 1;
        int rc = sl_open(std::string(300, 'h').c_str(), std::string(60, 'a').c_str(), std::string(200, 'p').c_str(),
                         &good, &o);
        kr_agent_heap->max_bytes = limit;
        if (rc == 0) {
            sl_close(o);
            continue;
        }
        EXPECT_EQ(rc, -2);
        EXPECT_FALSE(open_called);
        EXPECT_EQ(kr_agent_heap->bytes, in_use);
    }
    kr_agent_heap->max_bytes = kr_agent_heap->bytes + 1;
    EXPECT_EQ(sl_open(nullptr, "rq9-acllog", nullptr, &good, &o), -2);
    kr_agent_heap->max_bytes = limit;
}

// A pcap of one UDP datagram from 'src' to 127.0.0.1:'dport' (Ethernet link type).
void write_pcap(const std::string &path, const syslog_rx::datagram &d, uint16_t dport)
{
    std::vector<uint8_t> f(14 + 20 + 8 + d.data.size(), 0);
    f[12] = 0x08;
    uint8_t *ip = f.data() + 14;
    ip[0] = 0x45;
    kr_put_be16(ip + 2, (uint16_t)(20 + 8 + d.data.size()));
    ip[8] = 64;
    ip[9] = 17;
    kr_put_be32(ip + 12, d.src_addr);
    kr_put_be32(ip + 16, INADDR_LOOPBACK);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += kr_get_be16(ip + i);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    kr_put_be16(ip + 10, (uint16_t)~sum);
    uint8_t *udp = ip + 20;
    kr_put_be16(udp, d.src_port);
    kr_put_be16(udp + 2, dport);
    kr_put_be16(udp + 4, (uint16_t)(8 + d.data.size()));
    std::copy(d.data.begin(), d.data.end(), udp + 8);
    uint8_t gh[24] = {0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0};
    kr_put_le32(gh + 16, 65535);
    kr_put_le32(gh + 20, 1);
    uint8_t rh[16] = {};
    kr_put_le32(rh + 8, (uint32_t)f.size());
    kr_put_le32(rh + 12, (uint32_t)f.size());
    std::ofstream o(path, std::ios::binary);
    o.write(reinterpret_cast<const char *>(gh), sizeof gh);
    o.write(reinterpret_cast<const char *>(rh), sizeof rh);
    o.write(reinterpret_cast<const char *>(f.data()), (std::streamsize)f.size());
}

std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    return out;
}

TEST_F(Syslog, TsharkReadsFacilityLevelAndText)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
    send_one(23, 7, "ACLLOG-DENY-FLOW-CREATE", "Source IP: 10.0.0.1");
    const syslog_rx::datagram d = rx.got().back();
    char dir[] = "/tmp/kr_syslog_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string pcap = std::string(dir) + "/one.pcap";
    write_pcap(pcap, d, rx.port());
    std::string port = std::to_string(rx.port());
    std::string fields = run("tshark -r " + pcap + " -d udp.port==" + port +
                             ",syslog -T fields -e syslog.facility -e syslog.level -e syslog.msg 2>/dev/null");
    remove(pcap.c_str());
    rmdir(dir);
    EXPECT_EQ(fields.rfind("23\t7\t", 0), 0u) << fields;
    EXPECT_NE(fields.find("Source IP: 10.0.0.1"), std::string::npos) << fields;
}

}  // namespace
