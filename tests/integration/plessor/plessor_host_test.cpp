// plessor's devices from another process: a vmkhost on a private root with
// the four modules and the test peer kr_l2loop, whose switch sends each frame
// back to the device that wrote it and which queues notifications on demand;
// this program reads and writes the devices as the agent does, and calls the
// data path as the agent and the tools do.
#include <gtest/gtest.h>
#include <sys/select.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "running_host.h"
#include "krdpa_indirect.h"
#include "vmkdev.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kUsageSize = 8736;
constexpr uint64_t kWaitUs = 10000000;

std::string device(int i) { return "/vmfs/devices/char/vmkdriver/_$none$l2" + std::to_string(i); }

Bytes golden(const std::string &name)
{
    std::string hex, line;
    std::ifstream in(std::string(KR_TEST_SOURCE_DIR) + "/golden/notify/" + name);
    while (std::getline(in, line)) hex += line;
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    return out;
}

Bytes u32(uint32_t v)
{
    Bytes b(4);
    kr_put_le32(b.data(), v);
    return b;
}

std::vector<std::string> with_l2loop(std::vector<std::string> options)
{
    options.insert(options.begin(), {"--virtual-clock", "--extra", "kr_l2loop"});
    return options;
}

// A vmkhost on the virtual clock, with kr_l2loop and the given options; this
// program's call channel closes before the host goes.
class Host : public krtest::running_host {
public:
    explicit Host(const std::vector<std::string> &options = {}) : running_host("plessor_host", with_l2loop(options)) {}
    ~Host() { kr_dpa_api_exit(); }
};

// Queues a notification frame of 'len' bytes (byte i is len + i) on device 0
// through the test peer; the status plessor answered.
uint32_t queue_notification(uint32_t len)
{
    int fd = vmkdev_open("/vmfs/devices/char/vmkdriver/kr_l2loop", O_RDWR);
    EXPECT_GE(fd, 0);
    int32_t result = -1;
    uint32_t status = 0;
    EXPECT_EQ(vmkdev_ioctl(fd, 1, len, nullptr, 0, &result, &status), 0);
    EXPECT_EQ(status, 0u);
    vmkdev_close(fd);
    return static_cast<uint32_t>(result);
}

Bytes pattern(uint32_t len, uint8_t base)
{
    Bytes b(len);
    for (uint32_t i = 0; i < len; i++) b[i] = (uint8_t)(base + i);
    return b;
}

Bytes read_one(int fd, size_t len, uint32_t *status = nullptr)
{
    Bytes b(len);
    uint32_t st = 0;
    ssize_t n = vmkdev_read(fd, b.data(), b.size(), &st);
    if (status != nullptr) *status = n < 0 ? st : 0;
    b.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return b;
}

bool readable(int fd, int ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    return select(fd + 1, &set, nullptr, nullptr, &tv) == 1;
}

class PlessorHost : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host_.ready()) << "no host with kr_l2loop"; }
    Host host_;
};

// One opener per device; an open device without a port takes a write and
// sends nothing.
TEST_F(PlessorHost, OpensAndAWriteWithoutAPort)
{
    int d0 = vmkdev_open(device(0).c_str(), O_RDWR);
    ASSERT_GE(d0, 0);
    uint32_t status = 0;
    EXPECT_EQ(vmkdev_open(device(0).c_str(), O_RDWR, &status), -1);
    EXPECT_EQ(errno, EBUSY);
    int d8 = vmkdev_open(device(8).c_str(), O_RDWR);
    ASSERT_GE(d8, 0);
    Bytes f = pattern(60, 1);
    EXPECT_EQ(vmkdev_write(d8, f.data(), f.size(), &status), 0);
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(read_one(d8, 2048).empty());
    EXPECT_EQ(host_.ctl("use plessor"), "ok\n2\n") << "each open device holds the module";
    vmkdev_close(d8);
    vmkdev_close(d0);
    EXPECT_GE(d0 = vmkdev_open(device(0).c_str(), O_RDWR), 0) << "free again after the close";
    vmkdev_close(d0);
}

// Notifications and the switch's frames take turns, notifications first
// after load; a read shorter than its frame gets the first bytes and the rest
// is gone; an empty device answers a failure.
TEST_F(PlessorHost, ReadsTakeTurnsAndCutToTheBuffer)
{
    int d0 = vmkdev_open(device(0).c_str(), O_RDWR);
    ASSERT_GE(d0, 0);
    for (uint32_t len : {120u, 130u, 140u}) ASSERT_EQ(queue_notification(len), 0u);
    for (uint8_t tag : {0xA0, 0xB0}) {
        Bytes f = pattern(64, tag);
        ASSERT_EQ(vmkdev_write(d0, f.data(), f.size()), 64);
    }
    const Bytes expected[] = {pattern(120, 120), pattern(64, 0xA0), pattern(130, 130), pattern(64, 0xB0),
                              pattern(140, 140)};
    for (size_t i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(readable(d0, 2000));
        EXPECT_EQ(read_one(d0, 2048), expected[i]);
    }
    uint32_t status = 0;
    EXPECT_TRUE(read_one(d0, 2048, &status).empty());
    EXPECT_EQ(status, 0xbad0001u);

    Bytes big = pattern(1500, 7);
    ASSERT_EQ(vmkdev_write(d0, big.data(), big.size()), 1500);
    ASSERT_EQ(queue_notification(200), 0u);
    EXPECT_EQ(read_one(d0, 100), Bytes(big.begin(), big.begin() + 100)) << "after a notification, a frame";
    Bytes n = pattern(200, 200);
    EXPECT_EQ(read_one(d0, 10), Bytes(n.begin(), n.begin() + 10));
    EXPECT_TRUE(read_one(d0, 2048, &status).empty()) << "the rest of both frames is gone";
    EXPECT_EQ(status, 0xbad0001u);
    vmkdev_close(d0);
}

// The data path's own notification as the agent reads it: a tool's heap usage
// request, framed with the card's addresses and domain, byte for byte as the
// golden frame holds it (the message numbers are the host's, checked apart).
TEST_F(PlessorHost, TheDataPathsNotificationFrame)
{
    ASSERT_EQ(kr_dpa_api_init(), 0);
    Bytes agent_mac = {0x02, 0xc4, 0x19, 0x00, 0x00, 0x08};
    ASSERT_EQ(kr_dpa_call_indirect1(152, 0, 0x02, agent_mac.data(), 6, nullptr), 0);
    ASSERT_EQ(kr_dpa_call_indirect1(55, 0, 0x02, u32(2).data(), 4, nullptr), 0);
    ASSERT_EQ(kr_dpa_call_indirect1(64, 0, 0x02, u32(0x12C).data(), 4, nullptr), 0);
    kr_dpa_api_exit();
    int d0 = vmkdev_open(device(0).c_str(), O_RDWR);
    ASSERT_GE(d0, 0);
    pid_t tool = fork();
    if (tool == 0) {
        Bytes rec(kUsageSize, 0);
        int rc = kr_dpa_api_init() == 0 ? kr_dpa_call_indirect1(610, 0, 0x03, rec.data(), kUsageSize, nullptr) : -1;
        _exit(rc == 1 ? 0 : 1);
    }
    ASSERT_TRUE(readable(d0, 10000)) << "no notification on device 0";
    Bytes f = read_one(d0, 2048);
    ASSERT_EQ(f.size(), 190u);
    const uint32_t aipc_id = kr_get_be32(&f[46]), mts_id = kr_get_be32(&f[86]);
    EXPECT_NE(aipc_id, 0u);
    EXPECT_EQ(aipc_id, mts_id) << "both counters start together";
    memset(&f[46], 0, 4);
    memset(&f[86], 0, 4);
    EXPECT_EQ(f, golden("type30_heap_usage.hex"));
    vmkdev_close(d0);
    // No agent answers: the tool gives up after its 10 s.
    int status = 0;
    pid_t reaped = 0;
    for (int i = 0; i < 200 && (reaped = waitpid(tool, &status, WNOHANG)) == 0; i++) {
        host_.ctl("advance " + std::to_string(kWaitUs));
        usleep(20000);
    }
    ASSERT_EQ(reaped, tool);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the tool's request failed with 1";
}

// The internal ports exist up in the private view; the in-band records read
// back through the data path's operations as another process sets them.
TEST_F(PlessorHost, TheInBandPortsAndRecords)
{
    ASSERT_EQ(kr_dpa_api_init(), 0);
    for (uint32_t ltl : {1u, 2u, 5u}) {
        Bytes admin(4, 0xFF);
        EXPECT_EQ(kr_dpa_call_indirect1(29, 0x1000000 | ltl, 0x01, admin.data(), 4, nullptr), 0) << ltl;
        EXPECT_EQ(kr_get_le32(admin.data()), 1u) << ltl;
    }
    Bytes mac(6, 0xEE);
    EXPECT_EQ(kr_dpa_call_indirect1(65, 0, 0x01, mac.data(), 6, nullptr), 0);

    ASSERT_EQ(kr_dpa_call_indirect1(79, 0, 0x02, u32(3970).data(), 4, nullptr), 0);
    Bytes vlan(4, 0);
    ASSERT_EQ(kr_dpa_call_indirect1(80, 0, 0x01, vlan.data(), 4, nullptr), 0);
    EXPECT_EQ(kr_get_le32(vlan.data()), 3970u);

    Bytes slot(24, 0);
    for (int i = 0; i < 18; i++) slot[i] = (uint8_t)(0x30 + i);
    kr_put_le32(&slot[20], 3);
    ASSERT_EQ(kr_dpa_call_indirect1(83, 0, 0x02, slot.data(), 24, nullptr), 0);
    Bytes got(24, 0);
    ASSERT_EQ(kr_dpa_call_indirect1(81, 3, 0x01, got.data(), 24, nullptr), 0);
    EXPECT_EQ(got, slot);
    // The removal reads the slot it is sent.
    ASSERT_EQ(kr_dpa_call_indirect1(84, 0, 0x02, u32(3).data(), 4, nullptr), 0);
    EXPECT_EQ(kr_dpa_call_indirect1(81, 3, 0x01, got.data(), 24, nullptr), 1);

    Bytes entry = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03, 1, 1};
    ASSERT_EQ(kr_dpa_call_indirect1(416, 1, 0x02, entry.data(), 8, nullptr), 0);
    EXPECT_EQ(kr_dpa_call_indirect1(416, 2, 0x02, entry.data(), 8, nullptr), 2);
    Bytes back(8, 0);
    ASSERT_EQ(kr_dpa_call_indirect1(701, 1, 0x01, back.data(), 8, nullptr), 0);
    EXPECT_EQ(back, entry);
    ASSERT_EQ(kr_dpa_call_indirect1(419, 0, 0x02, entry.data(), 6, nullptr), 0);
    ASSERT_EQ(kr_dpa_call_indirect1(701, 1, 0x01, back.data(), 8, nullptr), 0);
    EXPECT_EQ(back, (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
}

// With the queue bounded at four frames by the module parameter, the fifth
// and sixth notification of a closed device are refused and the host log
// says so; the four are read at the next open.
TEST(PlessorHostBound, AFullNotificationQueueRefusesAndSaysSo)
{
    Host host({"--param", "plessor.notifyQueueMax=4"});
    ASSERT_TRUE(host.ready());
    for (uint32_t len = 100; len < 104; len++) EXPECT_EQ(queue_notification(len), 0u);
    EXPECT_EQ(queue_notification(104), 0xbad0006u);
    EXPECT_EQ(queue_notification(105), 0xbad0006u);
    std::string log = host.log("plessor");
    EXPECT_NE(log.find("notification queue of _$none$l20 is full (4 frames): 1 notification(s) dropped"),
              std::string::npos)
        << log;
    int d0 = vmkdev_open(device(0).c_str(), O_RDWR);
    ASSERT_GE(d0, 0);
    for (uint32_t len = 100; len < 104; len++) EXPECT_EQ(read_one(d0, 2048), pattern(len, (uint8_t)len));
    EXPECT_TRUE(read_one(d0, 2048).empty());
    vmkdev_close(d0);
}

// A parameter the module does not have fails the load.
TEST(PlessorHostBound, AnUnknownParameterFailsTheLoad)
{
    Host host({"--param", "plessor.noSuchSetting=1"});
    EXPECT_FALSE(host.ready());
}

}  // namespace
