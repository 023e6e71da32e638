// A layer-3 control profile with the real tunnel module registered: the host
// kernel interface the profile goes to becomes the tunnel's layer-3 control
// interface, and a profile without the capability takes it away again.
#include <cstring>

#include "krport_info.h"
#include "switchdata_test_util.h"

namespace switchdata_test {
void stun_peer_start();
void stun_peer_stop();
std::string stun_peer_l3_if();
size_t stun_peer_l3_if_max();
}  // namespace switchdata_test

namespace {

using namespace switchdata_test;

class ProfileStun : public SwitchData {
protected:
    void SetUp() override
    {
        SwitchData::SetUp();
        stun_peer_start();
        ASSERT_EQ(switch_cmd_stun_hooks_registered(), 1u);
    }
    void TearDown() override
    {
        stun_peer_stop();
        SwitchData::TearDown();
    }
    static std::string tunnel_l3_if() { return stun_peer_l3_if(); }
};

TEST_F(ProfileStun, TheHostKernelInterfaceBecomesTheTunnelsControlInterface)
{
    kr_port_entry_t *vm = create(62, KR_PORT_TYPE_VIRT);
    attach(vm, VMKSIM_PORT_VNIC, "web.eth0");
    kr_port_entry_t *vmk = create(63, KR_PORT_TYPE_VIRT);
    attach(vmk, VMKSIM_PORT_VMKNIC, "vmk1");
    ASSERT_EQ(text("data-version 1.0\nprofile l3 access 50\nprofile l3 capability l3control\n"
                   "profile plain access 50\nend-version 1.0\n"),
              0);

    EXPECT_EQ(dravik_port_pg_data_update(62, "l3"), 0);
    EXPECT_EQ(tunnel_l3_if(), "") << "a virtual machine's port is refused";

    EXPECT_EQ(dravik_port_pg_data_update(63, "l3"), 0);
    uint8_t info[KR_PORT_INFO_SIZE];
    ASSERT_EQ(kr_get_port_info(63, info), 0);
    char name[KR_PI_DEVICE_NAME_SIZE];
    kr_get_text(info + KR_PI_DEVICE_NAME, sizeof name, name);
    ASSERT_NE(name[0], '\0');
    EXPECT_EQ(tunnel_l3_if(), std::string(name).substr(0, stun_peer_l3_if_max()));
    EXPECT_EQ(kr_ltl_l3_ctrl, 63u);

    EXPECT_EQ(dravik_port_pg_data_update(63, "plain"), 0);
    EXPECT_EQ(tunnel_l3_if(), "");
    EXPECT_EQ(kr_ltl_l3_ctrl, 0u);
}

}  // namespace
