// A switch for plessor's tests: the program is the host (a private root, so
// the devices are real sockets that vmkdev reaches) and registers a portset
// class that sends every frame a port receives back out of a port the test
// chose (the same one unless told otherwise).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plessor_internal.h"
#include "vmkapi_port.h"
#include "vmkdev.h"
#include "vmksim.h"
#include "vmksim_port.h"

namespace l2_test {

constexpr const char *kPortset = "l2test";

inline std::mutex &echo_mutex()
{
    static std::mutex m;
    return m;
}
inline std::map<vmk_PortID, vmk_PortID> &echo_map()
{
    static std::map<vmk_PortID, vmk_PortID> m;
    return m;
}

// Frames received on 'from' leave through 'to'.
inline void echo(vmk_PortID from, vmk_PortID to)
{
    std::lock_guard<std::mutex> g(echo_mutex());
    echo_map()[from] = to;
}

inline VMK_ReturnStatus dispatch(vmk_Portset *, vmk_PktList list, vmk_PortID source)
{
    vmk_PortID to = source;
    {
        std::lock_guard<std::mutex> g(echo_mutex());
        auto it = echo_map().find(source);
        if (it != echo_map().end()) to = it->second;
    }
    vmk_PktListInternal out;
    vmk_PktListInit(&out);
    vmk_PktListAppend(&out, list);
    vmk_PortOutput(to, &out, VMK_FALSE);
    vmk_PktListReleaseAllPkts(&out);
    return VMK_OK;
}
inline VMK_ReturnStatus accept(vmk_Portset *, vmk_PortID) { return VMK_OK; }
inline VMK_ReturnStatus link_up(vmk_Portset *, vmk_PortID port) { return vmk_PortUnblock(port); }
inline void quiet(vmk_Portset *, vmk_PortID) {}
inline VMK_ReturnStatus gone(vmk_Portset *) { return VMK_OK; }

inline const vmk_PortsetOps kOps = {0, gone, dispatch, accept, quiet, link_up, quiet, nullptr, nullptr, nullptr,
                                    nullptr, nullptr};
inline VMK_ReturnStatus activate(vmk_Portset *ps) { return vmk_PortsetInstallOps(ps, &kOps); }

inline std::string &root()
{
    static std::string r;
    return r;
}

// The root, the class and its portset for the whole program.
class SwitchEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        char tmpl[] = "/tmp/plessor_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root() = tmpl;
        setenv("KR_HOST_ROOT", tmpl, 1);
        vmksim_SetRoot(tmpl);
        vmksim_ModuleSetName(vmk_ModuleCurrentID, "plessor");
        ASSERT_EQ(vmk_PortsetClassRegister("l2_test", vmk_ModuleCurrentID, activate), VMK_OK);
        ASSERT_EQ(vmksim_PortsetCreate(kPortset, "l2_test"), VMK_OK);
    }
    void TearDown() override
    {
        vmksim_PortsetDestroy(kPortset);
        vmk_PortsetClassUnregister("l2_test");
        EXPECT_EQ(system(("rm -rf '" + root() + "'").c_str()), 0);
    }
};

// Connects the next free device as a port of the test portset, as the
// distributed-switch module does at activation; its link comes up when the
// portset is let go. The port, or 0; the device's name in '*name'.
inline vmk_PortID add_device(std::string *name = nullptr)
{
    vmk_Portset *ps = nullptr;
    if (vmk_PortsetAcquireByName(kPortset, VMK_PORTSET_MUTABLE, &ps) != VMK_OK) return 0;
    char client[64];
    memset(client, 'x', sizeof client);
    vmk_PortID port = plessor_add_device(ps, client);
    vmk_PortsetRelease(ps);
    if (name != nullptr) *name = client;
    return port;
}

inline std::string device_path(int i) { return "/vmfs/devices/char/vmkdriver/_$none$l2" + std::to_string(i); }

inline std::vector<uint8_t> frame(uint8_t tag, size_t len = 64)
{
    std::vector<uint8_t> f(len);
    for (size_t i = 0; i < len; i++) f[i] = static_cast<uint8_t>(tag + i);
    return f;
}

// One read of at most 'len' bytes: the bytes, or empty with the status.
inline std::vector<uint8_t> read_one(int fd, size_t len, uint32_t *status = nullptr)
{
    std::vector<uint8_t> b(len);
    uint32_t st = 0;
    ssize_t n = vmkdev_read(fd, b.data(), b.size(), &st);
    if (status != nullptr) *status = n < 0 ? st : 0;
    b.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return b;
}

}  // namespace l2_test
