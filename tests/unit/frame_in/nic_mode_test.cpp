// An uplink NIC's switch between access and trunk VLAN handling: the group
// block's life, the VLANs taken off the NIC, and the failures on the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_env.h"
#include "krdatapath.h"
#include "krporttable.h"
#include "krdebug.h"
#include "krheap.h"
#include "krparse.h"
#include "krportvlan.h"
#include "unit/host_env.h"
#include "vmksim.h"

using namespace frame_test;

namespace {

constexpr uint32_t kUplink = 20;

class NicMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        vmksim_FailClear();
        saved_ = kr_debug_print_krvlan;
        kr_debug_print_krvlan = KR_DEBUG_ALL;
        base_ = kr_datapath_heap->objects;
        // The uplink is a port of the host, whose VLAN filter the NIC calls set.
        ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
        device_ = (int)dp_test::host_port(VMKSIM_PORT_UPLINK, "vmnic3");
        port_ = make_port(kUplink, KR_PORT_MODE_TRUNK, 1);
        ASSERT_NE(port_, nullptr);
        ASSERT_EQ(kr_set_port_platform_device(kUplink, &device_), 0);
        objects_ = kr_datapath_heap->objects;
        caps_updates_ = registrations();
        log_clear();
    }
    void TearDown() override
    {
        vmksim_FailClear();
        if (port_ != nullptr && port_->valid) kr_destroy_port(kUplink, nullptr);
        dp_test::host_stop();
        EXPECT_EQ(kr_datapath_heap->objects, base_) << "group blocks leaked";
        kr_debug_print_krvlan = saved_;
    }
    int set_mode(uint32_t mode) { return kr_set_nic_mode(port_, mode, &port_->nic_vlan_mode); }
    void *group() const { return reinterpret_cast<void *>((uintptr_t)port_->nic_vlan_mode); }
    // The host's VLAN filter of the uplink and how often it was pushed.
    bool nic_has(uint16_t vlan) const { return dp_test::host_port_vlan((vmk_PortID)device_, vlan); }
    uint32_t pushes() const { return dp_test::host_port_vlan_updates((vmk_PortID)device_); }
    // How often the group was registered with the host: each registration
    // turns on the port's VLAN capabilities.
    uint32_t registrations() const
    {
        uint32_t n = 0;
        for (const std::string &call : vmksim_PortCalls((vmk_PortID)device_))
            if (call.rfind("vmk_PortUpdateDevCap", 0) == 0) n++;
        return n - caps_updates_;
    }
    uint64_t dev_caps() const
    {
        vmksim_PortInfo info;
        return vmksim_PortGetInfo((vmk_PortID)device_, &info) ? info.devCaps : 0;
    }

    int device_ = 0;
    kr_port_entry_t *port_ = nullptr;
    uint32_t saved_ = 0;
    uint32_t base_ = 0;      // before the port
    uint32_t objects_ = 0;   // with the port
    uint32_t caps_updates_ = 0;  // the host's own, before the test
};

TEST_F(NicMode, TrunkTwiceReusesTheGroup)
{
    ASSERT_EQ(set_mode(1), 0);
    void *first = group();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(kr_datapath_heap->objects, objects_ + 1);
    ASSERT_EQ(set_mode(1), 0);
    EXPECT_EQ(group(), first);
    EXPECT_EQ(kr_datapath_heap->objects, objects_ + 1);

    EXPECT_EQ(registrations(), 2u);
    EXPECT_EQ(dev_caps() & 0x800300, 0x800300u);
}

TEST_F(NicMode, AccessRemovesExactlyTheForwardingVlansThenReleasesTheGroup)
{
    ASSERT_EQ(set_mode(1), 0);
    for (uint16_t vlan : {1, 10, 11, 4094}) ASSERT_EQ(kr_platform_add_vlan_to_nic(&device_, vlan, port_->nic_vlan_mode), 0);
    for (uint16_t vlan : {1, 10, 4094}) kr_set_trunk_cbl_state(kUplink, vlan, KR_CBL_FWD);
    kr_set_trunk_cbl_state(kUplink, 11, 0);
    const uint32_t before = pushes();

    EXPECT_EQ(set_mode(0), 0);
    EXPECT_EQ(pushes(), before + 3);
    for (uint16_t vlan : {1, 10, 4094}) EXPECT_FALSE(nic_has(vlan)) << vlan;
    EXPECT_TRUE(nic_has(11)) << "not forwarding: left on the NIC";
    EXPECT_EQ(log_count("kr_set_nic_mode: Removed vlan (10) from LTL (20)"), 1);
    EXPECT_EQ(group(), nullptr);
    EXPECT_EQ(kr_datapath_heap->objects, objects_);
    EXPECT_EQ(registrations(), 2u) << "trunk, then access with the group before it goes";
}

TEST_F(NicMode, FailedRemovalsGoOnAndTheGroupIsReleasedAllTheSame)
{
    ASSERT_EQ(set_mode(1), 0);
    for (uint16_t vlan : {5, 6}) kr_set_trunk_cbl_state(kUplink, vlan, KR_CBL_FWD);
    vmksim_FailNext("vmk_PortUpdateVlan", VMK_FAILURE, 2);
    EXPECT_EQ(set_mode(0), 0) << "the group's release answers last";
    EXPECT_EQ(log_count("VLAN_NIC_MODE_FAIL Could not delete vlan id 5 from nic 20"), 1);
    EXPECT_EQ(log_count("VLAN_NIC_MODE_FAIL Could not delete vlan id 6 from nic 20"), 1);
    EXPECT_EQ(group(), nullptr);
    EXPECT_EQ(kr_datapath_heap->objects, objects_);
}

TEST_F(NicMode, TrunkFailuresLeaveNoGroup)
{
    // No memory for the block.
    vmksim_FailNext("vmk_HeapAlloc", VMK_NO_MEMORY);
    EXPECT_EQ(set_mode(1), -1);
    EXPECT_EQ(group(), nullptr);
    EXPECT_EQ(log_count("VLAN_NO_MEMORY Unable to set NIC mode to trunk; not enough memory."), 1);

    // The NIC refuses the group: its result, the block freed.
    vmksim_FailNext("vmk_PortUpdateDevCap", VMK_FAILURE);
    EXPECT_EQ(set_mode(1), -1);
    EXPECT_EQ(group(), nullptr);
    EXPECT_EQ(kr_datapath_heap->objects, objects_);
    EXPECT_EQ(log_count("VLAN_NIC_MODE_FAIL kr_platform_set_nic_mode FAILED"), 1);
}

TEST_F(NicMode, PortWithoutDevice)
{
    ASSERT_EQ(set_mode(1), 0);
    ASSERT_NE(group(), nullptr);
    ASSERT_EQ(kr_set_port_platform_device(kUplink, nullptr), 0);

    // Trunk: nothing to do. Access: the group is released all the same.
    EXPECT_EQ(set_mode(1), 0);
    EXPECT_EQ(log_count("VLAN_PORT_DEF_NULL port dev NULL"), 1);
    kr_set_trunk_cbl_state(kUplink, 10, KR_CBL_FWD);
    EXPECT_EQ(set_mode(0), 0);
    EXPECT_EQ(log_count("port ltl 20 has been cleaned up already"), 1);
    EXPECT_EQ(group(), nullptr);
    EXPECT_EQ(kr_datapath_heap->objects, objects_);
}

TEST_F(NicMode, DestroyingATrunkUplinkReleasesItsGroup)
{
    ASSERT_EQ(set_mode(1), 0);
    ASSERT_EQ(kr_datapath_heap->objects, objects_ + 1);
    kr_destroy_port(kUplink, nullptr);
    EXPECT_EQ(kr_datapath_heap->objects, base_);
}

}  // namespace
