// The module loader and module services: a module loaded into this process,
// its device holding its use count, the refused unload, names, statuses and
// logs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "temp_root.h"
#include "vmkdev.h"
#include "vmksim.h"

namespace {

const auto *g_env = ::testing::AddGlobalTestEnvironment(new TempRootEnv);
const std::string kTestdev = std::string(KR_VMK_MODULE_DIR) + "/kr_testdev.so";
const char *const kPath = "/vmfs/devices/char/vmkdriver/kr_testdev";

TEST(Module, OpenFileHoldsTheUseCountAndUnloadWaitsForIt)
{
    std::string error;
    ASSERT_EQ(vmksim_ModuleLoad("kr_testdev", kTestdev, error), 0) << error;
    EXPECT_NE(vmksim_ModuleLoad("kr_testdev", kTestdev, error), 0);
    EXPECT_NE(error.find("already loaded"), std::string::npos);

    int fd = vmkdev_open(kPath, O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(vmksim_ModuleUseCount("kr_testdev"), 1);
    EXPECT_NE(vmksim_ModuleUnload("kr_testdev", error), 0);
    EXPECT_NE(error.find("busy: use count 1"), std::string::npos) << error;

    uint32_t v = 7;
    vmkdev_range r{&v, sizeof v, VMKDEV_IN | VMKDEV_OUT};
    uint32_t status = 1;
    int32_t result = -1;
    ASSERT_EQ(vmkdev_ioctl(fd, 1, vmkdev_user_address(0), &r, 1, &result, &status), 0);
    EXPECT_EQ(v, 8u);
    ASSERT_EQ(vmkdev_ioctl(fd, 2, vmkdev_user_address(0), &r, 1, &result, &status), 0);
    EXPECT_EQ(static_cast<VMK_ReturnStatus>(result), VMK_INVALID_ADDRESS);

    EXPECT_EQ(vmkdev_close(fd), 0);
    EXPECT_EQ(vmksim_ModuleUseCount("kr_testdev"), 0);
    ASSERT_EQ(vmksim_ModuleUnload("kr_testdev", error), 0) << error;
    struct stat st;
    EXPECT_NE(stat((temp_root() + kPath).c_str(), &st), 0) << "the device went with the module";
    EXPECT_TRUE(vmksim_Modules().empty());

    std::ifstream log(vmksim_LogPath("kr_testdev"));
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_EQ(text.str(), "kr_testdev: device registered\nkr_testdev: unloading\n");
    EXPECT_EQ(vmksim_LogText("kr_testdev"), text.str());
}

TEST(Module, RefusedInjectedAndBadLoads)
{
    std::string error;
    EXPECT_NE(vmksim_ModuleLoad("nothing", "/nonexistent/nothing.so", error), 0);
    EXPECT_NE(error.find("cannot load"), std::string::npos) << error;

    // The device refuses opens while the module cannot take a use count.
    ASSERT_EQ(vmksim_ModuleLoad("kr_testdev", kTestdev, error), 0) << error;
    vmksim_FailNext("vmk_ModuleIncUseCount", VMK_LIMIT_EXCEEDED);
    uint32_t status = 0;
    EXPECT_EQ(vmkdev_open(kPath, O_RDWR, &status), -1);
    EXPECT_EQ(status, VMK_LIMIT_EXCEEDED);
    EXPECT_EQ(vmksim_ModuleUseCount("kr_testdev"), 0);
    ASSERT_EQ(vmksim_ModuleUnload("kr_testdev", error), 0) << error;

    // A failing entry leaves nothing loaded.
    vmksim_FailNext("vmk_CharDevRegister", VMK_FAILURE);
    EXPECT_NE(vmksim_ModuleLoad("kr_testdev", kTestdev, error), 0);
    EXPECT_NE(error.find("init_module of kr_testdev failed"), std::string::npos) << error;
    EXPECT_TRUE(vmksim_Modules().empty());
}

TEST(Module, OwnIdentityUseCountsAndHeapSlot)
{
    vmk_ModuleID id = VMK_INVALID_MODULE_ID;
    EXPECT_EQ(vmk_ModuleRegister(&id, 0x1000000), VMK_NOT_SUPPORTED);
    ASSERT_EQ(vmk_ModuleRegister(&id, VMK_API_VERSION_2_2), VMK_OK);
    EXPECT_EQ(id, vmk_ModuleCurrentID);
    EXPECT_EQ(vmksim_ModuleFind("module_test"), id);

    EXPECT_EQ(vmk_ModuleIncUseCount(id), VMK_OK);
    EXPECT_EQ(vmk_ModuleDecUseCount(id), VMK_OK);
    EXPECT_EQ(vmk_ModuleDecUseCount(id), VMK_FAILURE) << "below zero";
    EXPECT_NE(vmksim_LogText("module_test").find("dropped below 0"), std::string::npos);

    int fake;
    EXPECT_EQ(vmk_ModuleGetHeapID(id), VMK_INVALID_HEAP_ID);
    EXPECT_EQ(vmk_ModuleSetHeapID(id, reinterpret_cast<vmk_HeapID>(&fake)), VMK_OK);
    EXPECT_EQ(vmk_ModuleGetHeapID(id), reinterpret_cast<vmk_HeapID>(&fake));
    vmk_ModuleSetHeapID(id, VMK_INVALID_HEAP_ID);
    EXPECT_EQ(vmk_ModuleUnregister(id), VMK_OK);
}

int g_reboots = 0;
void on_reboot()
{
    g_reboots++;
}

TEST(Module, RebootHandlerLogsAndStatusTexts)
{
    ASSERT_EQ(vmk_RegisterRebootHandler(vmk_ModuleCurrentID, on_reboot), VMK_OK);
    EXPECT_EQ(vmk_RegisterRebootHandler(vmk_ModuleCurrentID, on_reboot), VMK_EXISTS);
    vmksim_HostReboot();
    EXPECT_EQ(g_reboots, 1);
    EXPECT_EQ(vmk_UnregisterRebootHandler(vmk_ModuleCurrentID), VMK_OK);
    vmksim_HostReboot();
    EXPECT_EQ(g_reboots, 1);

    vmk_LogProperties lp{};
    lp.module = vmk_ModuleCurrentID;
    vmk_NameInitialize(&lp.name, "dravik");
    vmk_LogComponent log = VMK_INVALID_LOG_HANDLE;
    ASSERT_EQ(vmk_LogRegister(&lp, &log), VMK_OK);
    vmk_LogComponent again;
    EXPECT_EQ(vmk_LogRegister(&lp, &again), VMK_EXISTS);
    vmk_LogMessage(log, VMK_LOG_URGENCY_ALERT, "%s: Failed to create dravik default heap\n\n", "init_module");
    vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "ASSERT  %s  line %d:  %s\n\n", "krplatform-vmk", 273, "x");
    auto lines = vmksim_LogLines("module_test");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].log, "dravik");
    EXPECT_EQ(lines[lines.size() - 2].urgency, VMK_LOG_URGENCY_ALERT);
    EXPECT_EQ(lines[lines.size() - 2].text, "init_module: Failed to create dravik default heap\n\n");
    EXPECT_EQ(lines.back().log, "");
    EXPECT_EQ(lines.back().text, "ASSERT  krplatform-vmk  line 273:  x\n\n");
    EXPECT_EQ(vmk_LogUnregister(log), VMK_OK);

    struct Case {
        VMK_ReturnStatus status;
        const char *text;
    };
    const Case cases[] = {
        {VMK_OK, "Success"},          {0xbad0001, "Failure"},        {0xbad0003, "Not found"},
        {0xbad0004, "Busy"},          {0xbad0006, "Limit exceeded"}, {0xbad0007, "Bad parameter"},
        {0xbad0014, "Out of memory"}, {0xbad0017, "No resources"},   {0xbad0030, "Not ready"},
        {0x12345, "Unknown status"},
    };
    for (const Case &c : cases) EXPECT_STREQ(vmk_StatusToString(c.status), c.text) << std::hex << c.status;

    vmk_Name n;
    EXPECT_EQ(vmk_NameInitialize(&n, "rix_kr_bridge_rtable_init_slot_lock"), VMK_NAME_TOO_LONG);
    EXPECT_EQ(strlen(n.string), VMK_MISC_NAME_MAX - 1);
    char buf[8];
    vmk_ByteCount len = 0;
    EXPECT_EQ(vmk_StringFormat(buf, sizeof buf, &len, "rix_%s", "long_name"), VMK_LIMIT_EXCEEDED);
    EXPECT_STREQ(buf, "rix_lon");
    EXPECT_EQ(len, 13u);
    vmk_SystemVersionInfo vi;
    vmksim_FailNext("vmk_SystemGetVersionInfo", VMK_FAILURE);
    EXPECT_EQ(vmk_SystemGetVersionInfo(&vi), VMK_FAILURE);
    EXPECT_EQ(vmk_SystemGetVersionInfo(&vi), VMK_OK);
    EXPECT_GT(strlen(vi.productName), 0u);
}

}  // namespace
