// The data-path call channel end to end: a vmkhost on a private root with the
// data path's device, the channel's user side in this program and in child
// processes standing for tools and the agent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krlog.h"
#include "running_host.h"
#include "unit/dpa_call/dpa_test_util.h"
#include "vmkdev.h"

namespace {

using dpa_test::bytes;

constexpr uid_t kNobody = 65534;
constexpr uint32_t kHeapStatsSize = 104;
constexpr uint32_t kHeapStatsNameOff = 88;
constexpr uint32_t kPoolStatsSize = 96;
constexpr uint32_t kUsageSize = 8736;
constexpr uint32_t kUsageNameOff = 8716;
constexpr uint64_t kWaitUs = 10000000;

// ---- The host ------------------------------------------------------------------------

// A vmkhost on the virtual clock with the data-path module and its device;
// this program's call channel closes before the host goes.
class Host : public krtest::running_host {
public:
    Host() : running_host("dpa_call_host", {"--virtual-clock"})
    {
        struct stat st;
        if (running_host::ready() && stat((root() + KR_DPA_DEVICE_PATH).c_str(), &st) == 0) module_ = "dravik";
    }
    ~Host() { kr_dpa_api_exit(); }
    bool ready() const { return running_host::ready() && !module_.empty(); }
    const std::string &module() const { return module_; }

private:
    std::string module_;
};

// ---- Other processes ---------------------------------------------------------------------

// A child process that opens a channel of its own, runs 'fn' and hands its
// result and a buffer back through a pipe. The parent's own channel must be
// closed while it forks, so that no connection is shared.
struct Child {
    pid_t pid = -1;
    int pipe_fd = -1;

    template <typename Fn>
    static Child run(Fn fn)
    {
        kr_dpa_api_exit();
        int p[2];
        Child c;
        if (pipe(p) != 0) return c;
        c.pid = fork();
        if (c.pid == 0) {
            close(p[0]);
            std::vector<uint8_t> out;
            int32_t result = kr_dpa_api_init() == 0 ? fn(out) : -100;
            uint32_t len = (uint32_t)out.size();
            (void)!write(p[1], &result, sizeof result);
            (void)!write(p[1], &len, sizeof len);
            if (len != 0) (void)!write(p[1], out.data(), len);
            kr_dpa_api_exit();
            _exit(0);
        }
        close(p[1]);
        c.pipe_fd = p[0];
        return c;
    }
    bool finished(int timeout_ms) const
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(pipe_fd, &set);
        struct timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        return select(pipe_fd + 1, &set, nullptr, nullptr, &tv) == 1;
    }
    // Waits for the child's result (and its buffer in 'out').
    int32_t result(std::vector<uint8_t> *out = nullptr)
    {
        int32_t r = -200;
        uint32_t len = 0;
        if (read(pipe_fd, &r, sizeof r) != (ssize_t)sizeof r || read(pipe_fd, &len, sizeof len) != (ssize_t)sizeof len)
            r = -300;
        std::vector<uint8_t> buf(len);
        size_t got = 0;
        while (got < len) {
            ssize_t n = read(pipe_fd, buf.data() + got, len - got);
            if (n <= 0) break;
            got += (size_t)n;
        }
        if (out != nullptr) *out = buf;
        close(pipe_fd);
        waitpid(pid, nullptr, 0);
        return r;
    }
};

std::vector<uint8_t> usage(uint32_t count, uint32_t done, uint64_t instance, const char *name)
{
    std::vector<uint8_t> rec(kUsageSize, 0);
    kr_put_le32(&rec[0], count);
    kr_put_le32(&rec[4], done);
    kr_put_le64(&rec[8], instance);
    for (uint32_t i = 0; i < 25; i++) kr_put_le32(&rec[16 + i * 348], 0x2000 + i);
    kr_put_text(&rec[kUsageNameOff], 16, name);
    return rec;
}

// A tool's request for the agent's heap usage in a child process.
Child tool_request(const char *name, uint32_t count)
{
    std::string heap = name;
    return Child::run([heap, count](std::vector<uint8_t> &out) {
        out = usage(count, 0, 0, heap.c_str());
        return kr_dpa_call_indirect1(610, 0, 0x03, out.data(), kUsageSize, nullptr);
    });
}

class DpaCall : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host_.ready()) << "no host with the device"; }
    Host host_;
};

// ---- Calls through the host ---------------------------------------------------------------

TEST_F(DpaCall, CallsReachTheDispatcherOnlyOnceTheChannelIsOpen)
{
    std::vector<uint8_t> rec(kHeapStatsSize, 0);
    EXPECT_EQ(kr_dpa_call_indirect1(298, 0, 0x03, rec.data(), kHeapStatsSize, nullptr), 2);
    ASSERT_EQ(kr_dpa_api_init(), 0);

    // The heap and pool walks end with 3 after the last one.
    std::set<std::string> heaps;
    int r;
    while ((r = kr_dpa_call_indirect1(298, 0, 0x03, rec.data(), kHeapStatsSize, nullptr)) == 0 && heaps.size() < 100)
        heaps.insert(reinterpret_cast<const char *>(&rec[kHeapStatsNameOff]));
    EXPECT_EQ(r, 3);
    EXPECT_EQ(heaps.count("datapath"), 1u);
    std::vector<uint8_t> pool(kPoolStatsSize, 0);
    int pools = 0;
    while ((r = kr_dpa_call_indirect_simple(299, 0, 0x03, pool.data(), kPoolStatsSize)) == 0 && pools < 100) pools++;
    EXPECT_EQ(r, 3);

    // Refusals of the dispatcher.
    struct Case {
        const char *name;
        uint32_t op;
        uint32_t size;
        int status;
    };
    const Case cases[] = {
        {"number above the table", 772, kHeapStatsSize, 2},
        {"number without operation", 700, kHeapStatsSize, 2},
        {"record one byte short", 298, kHeapStatsSize - 1, 2},
        {"buffer over 262,144 bytes", 298, KR_DPA_MAX_COPY + 1, 2},
        {"buffer of 262,144 bytes", 298, KR_DPA_MAX_COPY, 0},
    };
    std::vector<uint8_t> big(KR_DPA_MAX_COPY + 1, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(big.begin(), big.end(), 0);
        EXPECT_EQ(kr_dpa_call_indirect1(c.op, 0, 0x03, big.data(), c.size, nullptr), c.status);
    }

    // Another version, sent by hand: 6 for a known operation, 2 for an unknown.
    dpa_test::Client raw(KR_DPA_DEVICE_PATH);
    ASSERT_GE(raw.fd(), 0);
    for (uint16_t op : {(uint16_t)298, (uint16_t)772, (uint16_t)700}) {
        SCOPED_TRACE(op);
        kr_dpa_indirect_t di = dpa_test::record(op, 0x03);
        di.version = 302;
        di.bsize1 = kHeapStatsSize;
        dpa_test::Buf b1{bytes(kHeapStatsSize, 0)};
        EXPECT_EQ(raw.call(di, &b1).di.status, op == 298 ? 6u : 2u);
    }
}

// Every call form through the host with the data path's own operations: the
// record comes back as it went but for the status and the count, and the
// buffers carry exactly what the form moves.
TEST_F(DpaCall, EveryCallFormThroughTheHost)
{
    dpa_test::Client raw(KR_DPA_DEVICE_PATH);
    ASSERT_GE(raw.fd(), 0);
    const std::vector<uint8_t> name = {'d', 'p', 'a', '-', 't', 'e', 's', 't', 0};
    const std::vector<uint8_t> mac = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    struct Case {
        const char *name;
        uint16_t op;
        uint8_t flags;
        uint32_t ident, bsize1, elements1, bsize2;
        std::vector<uint8_t> in1;
        int status;                    // -1: whatever the operation answers
        std::vector<uint8_t> out1;     // buffer 1 afterwards (empty: as sent)
        std::vector<uint8_t> out2;     // buffer 2 afterwards
    };
    std::vector<uint8_t> name_back = name;
    name_back.resize(48, 0);
    const Case cases[] = {
        {"0x06 set the card name", 53, 0x06, 0, 0, 9, 0, name, 0, {}, {}},
        {"0x05 read it back, the rest cleared", 52, 0x05, 0, 0, 48, 0, bytes(48, 0x5A), 0, name_back, {}},
        {"0x02 set the card number", 55, 0x02, 0, 4, 0, 0, {7, 0, 0, 0}, 0, {}, {}},
        {"0x01 read it back", 54, 0x01, 0, 4, 0, 0, bytes(4, 0x5A), 0, {7, 0, 0, 0}, {}},
        {"0x03 the first heap", 298, 0x03, 0, kHeapStatsSize, 0, 0, bytes(kHeapStatsSize, 0), 0, {}, {}},
        {"0x07 a MAC of a domain", 582, 0x07, 4000, 0, 6, 0, mac, -1, mac, {}},
        {"0x10 argument only", 486, 0x10, 0, 0, 0, 0, {}, 0, {}, {}},
        {"0x0B lookup, answer cleared", 16, 0x0B, 4000, 6, 0, 32, mac, -1, mac, bytes(32, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_dpa_indirect_t di = dpa_test::record(c.op, c.flags, c.ident);
        di.bsize1 = c.bsize1;
        di.elements1 = c.elements1;
        di.esize1 = c.elements1 != 0 ? 1 : 0;
        di.bsize2 = c.bsize2;
        dpa_test::Buf b1{c.in1};
        dpa_test::Buf b2{bytes(c.bsize2, 0x5A), VMKDEV_OUT};
        dpa_test::Reply r = raw.call(di, &b1, &b2);
        ASSERT_EQ(r.rc, 0);
        if (c.status >= 0) {
            EXPECT_EQ(r.di.status, (uint32_t)c.status);
        }
        kr_dpa_indirect_t expect = di;
        expect.status = r.di.status;
        EXPECT_EQ(r.rec, dpa_test::wire(expect));
        if (!c.out1.empty()) {
            EXPECT_EQ(b1.bytes, c.out1);
        } else if ((c.flags & KR_DPA_COPY_OUT) == 0) {
            EXPECT_EQ(b1.bytes, c.in1);
        }
        if (c.bsize2 != 0) {
            EXPECT_EQ(b2.bytes, c.out2);
        }
    }
}

TEST_F(DpaCall, AnOpenDeviceHoldsTheModule)
{
    ASSERT_EQ(kr_dpa_api_init(), 0);
    const std::string use = host_.ctl("use " + host_.module());
    ASSERT_EQ(use.rfind("ok\n", 0), 0u) << use;
    EXPECT_GE(std::stoi(use.substr(3)), 1);
    EXPECT_EQ(host_.ctl("unload " + host_.module()).rfind("refused", 0), 0u);
}

// ---- The heap usage relay between processes -----------------------------------------------

// A tool's request travels to the agent as notification 30 on device 0 of
// the layer-2 device module; the agent's answer comes back to the tool. With
// no agent to read device 0, the request waits its 10 s and gives up.
TEST_F(DpaCall, HeapUsageRequestReachesTheAgentOnDevice0)
{
    int agent = vmkdev_open("/vmfs/devices/char/vmkdriver/_$none$l20", O_RDWR);
    ASSERT_GE(agent, 0) << strerror(errno);
    Child tool = tool_request("", 0);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(agent, &set);
    struct timeval tv = {10, 0};
    ASSERT_EQ(select(agent + 1, &set, nullptr, nullptr, &tv), 1) << "no notification reached device 0";
    std::vector<uint8_t> frame(2048);
    ssize_t n = vmkdev_read(agent, frame.data(), frame.size());
    ASSERT_EQ(n, 110 + 80);
    EXPECT_EQ(kr_get_be32(&frame[82]), 9040u) << "MTS opcode";
    EXPECT_EQ(kr_get_be32(&frame[78]), 800u) << "source SAP";
    EXPECT_EQ(kr_get_be32(&frame[106]), 30u) << "notification type";
    const uint64_t instance = kr_get_le64(&frame[110 + 8]);
    EXPECT_NE(instance, 0u);
    EXPECT_FALSE(tool.finished(200)) << "the tool waits for the agent";

    ASSERT_EQ(kr_dpa_api_init(), 0);
    std::vector<uint8_t> answer = usage(1, 1, instance, "agent");
    EXPECT_EQ(kr_dpa_call_indirect1(611, 0, 0x02, answer.data(), kUsageSize, nullptr), 0);
    std::vector<uint8_t> got;
    EXPECT_EQ(tool.result(&got), 0);
    ASSERT_EQ(got.size(), kUsageSize);
    EXPECT_EQ(kr_get_le32(&got[0]), 1u);
    EXPECT_STREQ(reinterpret_cast<const char *>(&got[kUsageNameOff]), "agent");
    vmkdev_close(agent);

    Child alone = tool_request("", 0);
    EXPECT_FALSE(alone.finished(500)) << "the notification was queued, so the tool waits";
    for (int j = 0; j < 200 && !alone.finished(20); j++) host_.ctl("advance " + std::to_string(kWaitUs));
    EXPECT_EQ(alone.result(), 1);
    // Nobody waits, so a late answer finds nobody.
    ASSERT_EQ(kr_dpa_api_init(), 0);
    std::vector<uint8_t> late = usage(1, 1, instance + 1, "late");
    EXPECT_EQ(kr_dpa_call_indirect1(611, 0, 0x02, late.data(), kUsageSize, nullptr), 1);
}

// ---- Optional records ------------------------------------------------------------------------

// Op 236 takes its u64 count whole or not at all: without it the log starts
// with no stop count, with it the count is used, and a part of it is refused
// rather than read past.
TEST_F(DpaCall, AnOptionalRecordIsTakenWholeOrNotAtAll)
{
    ASSERT_EQ(kr_dpa_api_init(), 0);
    auto stop_at = [] {
        std::vector<uint8_t> info(KR_LOG_INFO_SIZE, 0);
        EXPECT_EQ(kr_dpa_call_indirect1(233, 0, 0x01, info.data(), KR_LOG_INFO_SIZE, nullptr), 0);
        kr_log_info_t li;
        kr_log_info_decode(info.data(), &li);
        return li.stop_at;
    };
    std::vector<uint8_t> five(8, 0);
    kr_put_le64(five.data(), 5);
    EXPECT_EQ(kr_dpa_call_indirect1(236, 1, 0x03, five.data(), 8, nullptr), 0);
    EXPECT_NE(stop_at(), UINT64_MAX);
    EXPECT_EQ(kr_dpa_call_indirect1(236, 1, 0x03, nullptr, 0, nullptr), 0);
    EXPECT_EQ(stop_at(), UINT64_MAX);
    for (uint32_t part : {1u, 2u, 7u}) {
        SCOPED_TRACE(part);
        EXPECT_EQ(kr_dpa_call_indirect1(236, 1, 0x03, five.data(), part, nullptr), 2);
        EXPECT_EQ(stop_at(), UINT64_MAX);
    }
}

// ---- Who may open the device ----------------------------------------------------------------

// Opens the channel as user nobody in a child: its result is 0 when the open
// failed and every call gave 2.
int open_as_nobody()
{
    kr_dpa_api_exit();
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(20);
        if (kr_dpa_api_init() != -1) _exit(21);
        uint8_t rec[kHeapStatsSize] = {};
        if (kr_dpa_call_indirect1(298, 0, 0x03, rec, kHeapStatsSize, nullptr) != 2) _exit(22);
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

TEST_F(DpaCall, AnotherLocalUserCannotOpenTheDevice)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    EXPECT_EQ(open_as_nobody(), 0);
    // Even with every permission opened up, the host checks who connects.
    std::string dir = host_.root();
    for (const char *part : {"", "/vmfs", "/devices", "/char", "/vmkdriver"}) {
        dir += part;
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0) << dir;
    }
    ASSERT_EQ(chmod((host_.root() + KR_DPA_DEVICE_PATH).c_str(), 0666), 0);
    EXPECT_EQ(open_as_nobody(), 0);
}

}  // namespace
