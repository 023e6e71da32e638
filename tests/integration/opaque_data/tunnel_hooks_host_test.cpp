// The tunnel module's hooks on a running host: while the loaded tunnel module
// runs, the data path's tunnel-mode and message-protection operations (390,
// 269, 270) reach it; once it has been unloaded, they answer that it is not
// there instead of calling into the departed module.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "running_host.h"
#include "vmkdev.h"

namespace {

constexpr const char *kStunDevice = "/vmfs/devices/char/vmkdriver/stun";

// Operation 'op' with a 4-byte buffer holding 'value' in and out: the status,
// the buffer afterwards in *out.
int call(uint32_t op, uint32_t form, uint32_t value, uint32_t *out = nullptr)
{
    uint8_t buf[4];
    kr_put_le32(buf, value);
    int st = kr_dpa_call_indirect1(op, 0, form, buf, sizeof buf, nullptr);
    if (out != nullptr) *out = kr_get_le32(buf);
    return st;
}

std::string stun_thread_state()
{
    int fd = vmkdev_open(kStunDevice, O_RDWR);
    if (fd < 0) return "no device";
    char c = 0;
    std::string s = vmkdev_read(fd, &c, 1) == 1 ? std::string(1, c) : "";
    vmkdev_close(fd);
    return s;
}

TEST(TunnelHooksHost, OperationsFollowTheTunnelModule)
{
    krtest::running_host h("tunnel_hooks_host");
    ASSERT_TRUE(h.ready()) << "vmkhost did not start";
    ASSERT_EQ(kr_dpa_api_init(), 0);
    uint32_t v = 0;
    EXPECT_EQ(call(390, KR_DPA_COPY_OUT, 0, &v), 0);
    EXPECT_EQ(v, 2u) << "the layer-2 tunnel, the tunnel module's default";
    EXPECT_EQ(call(270, KR_DPA_COPY_IN, 0), 0);
    EXPECT_EQ(call(269, KR_DPA_COPY_OUT, 7, &v), 0);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(call(270, KR_DPA_COPY_IN, 1), 0);
    EXPECT_EQ(call(269, KR_DPA_COPY_OUT, 7, &v), 0);
    EXPECT_EQ(v, 1u);

    // "quit" ends its thread; then the host may unload it.
    int fd = vmkdev_open(kStunDevice, O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(vmkdev_write(fd, "quit", 4, nullptr), 4);
    vmkdev_close(fd);
    std::string state;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((state = stun_thread_state()) != "0" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(state, "0");
    ASSERT_EQ(h.ctl("unload stun"), "ok\n");

    EXPECT_EQ(call(390, KR_DPA_COPY_OUT, 0, &v), 0);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(call(269, KR_DPA_COPY_OUT, 7, &v), -1);
    EXPECT_EQ(call(270, KR_DPA_COPY_IN, 1), -1);
    std::string log = krtest::run(std::string(KR_HASBEL) + " show last 200 2>&1");
    EXPECT_NE(log.find("STUNDBG_INTERNAL_ERR kr_isec_show: Stun hasn't registered yet."), std::string::npos) << log;
    EXPECT_NE(log.find("STUNDBG_INTERNAL_ERR kr_isec_set: Stun hasn't registered yet."), std::string::npos) << log;
    kr_dpa_api_exit();
    EXPECT_EQ(h.stop(), 0);
}

}  // namespace
