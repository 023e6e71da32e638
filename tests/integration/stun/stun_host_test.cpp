// The tunnel module loaded by a running host: its device reports the thread,
// takes "L3IP" with a dotted address and refuses other text, and "quit" ends
// the thread so that the module can go; the host's stop writes "quit" itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "running_host.h"
#include "vmkdev.h"

namespace {

constexpr const char *kDevice = "/vmfs/devices/char/vmkdriver/stun";

// What one open of the device reads: its bytes, up to two reads.
std::string read_once(int fd)
{
    char buf[8];
    std::string got;
    for (int i = 0; i < 2; i++) {
        ssize_t n = vmkdev_read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, (size_t)n);
    }
    return got;
}

std::string thread_state()
{
    int fd = vmkdev_open(kDevice, O_RDWR);
    if (fd < 0) return "no device";
    std::string s = read_once(fd);
    vmkdev_close(fd);
    return s;
}

ssize_t write_text(const std::string &text, uint32_t *status = nullptr)
{
    int fd = vmkdev_open(kDevice, O_RDWR);
    if (fd < 0) return -2;
    ssize_t n = vmkdev_write(fd, text.data(), text.size(), status);
    vmkdev_close(fd);
    return n;
}

TEST(StunHost, DeviceCommandsAndTheThread)
{
    krtest::running_host h("stun_host_test");
    ASSERT_TRUE(h.ready()) << "vmkhost did not start";
    EXPECT_EQ(thread_state(), "1") << "one digit per open";
    std::string modules = h.ctl("modules");
    size_t at = modules.find("\nstun id=");
    ASSERT_NE(at, std::string::npos) << modules;
    std::string line = modules.substr(at + 1, modules.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find(" use=1"), std::string::npos) << "the thread holds the module: " << line;

    EXPECT_EQ(write_text("L3IP 10.1.2.3"), 13);
    uint32_t status = 0;
    EXPECT_EQ(write_text("L3IP 10.1.2", &status), -1);
    EXPECT_EQ(status, 0xbad0007u) << "not a dotted IPv4 address";
    std::string longer(150, 'x');
    EXPECT_EQ(write_text(longer), 150) << "other text is taken and ignored";
    EXPECT_EQ(write_text("QUIT"), 4);
    EXPECT_EQ(thread_state(), "1");

    std::string refused = h.ctl("unload stun");
    EXPECT_NE(refused.find("busy"), std::string::npos) << refused;
    EXPECT_EQ(write_text("quit"), 4);
    std::string state;
    for (int i = 0; i < 200 && (state = thread_state()) != "0"; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(state, "0");
    EXPECT_EQ(h.ctl("unload stun"), "ok\n");
    EXPECT_EQ(h.stop(), 0);
}

// HOTSWAPRQ9 takes plessor's nine device ports off the switch; the devices stay.
TEST(StunHost, HotswapDisconnectsTheDevicePortsOnly)
{
    krtest::running_host h("stun_host_test");
    ASSERT_TRUE(h.ready()) << "vmkhost did not start";
    ASSERT_EQ(h.ctl("portset create dvs0"), "ok\n");
    auto device_ports = [&] {
        std::string ports = h.ctl("ports");
        int n = 0;
        for (size_t p = 0; (p = ports.find(" module _$none$l2", p)) != std::string::npos; p++) n++;
        return n;
    };
    EXPECT_EQ(device_ports(), 9);
    EXPECT_EQ(write_text("HOTSWAPRQ9"), 10);
    EXPECT_EQ(device_ports(), 0);
    struct stat st;
    EXPECT_EQ(stat((h.root() + "/vmfs/devices/char/vmkdriver/_$none$l20").c_str(), &st), 0);
    EXPECT_EQ(thread_state(), "1");
    EXPECT_EQ(h.stop(), 0);
}

TEST(StunHost, TheHostsStopEndsTheThread)
{
    krtest::running_host h("stun_host_test");
    ASSERT_TRUE(h.ready()) << "vmkhost did not start";
    EXPECT_EQ(thread_state(), "1");
    EXPECT_EQ(h.stop(), 0) << "the tunnel was unloaded with the others";
}

}  // namespace
