// The interface display over the port agent's real attach records: a local
// virtual port shows as the global index that a supervisor's acknowledgement
// gave it, and as "IFIX" and its own index until then.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ack_env.h"
#include "flow_field_ops.h"
#include "if_index.h"
#include "krlist.h"

namespace {

class FlowInterface : public ack_test::Acks {
protected:
    void SetUp() override
    {
        Acks::SetUp();
        if (krlist_element_pool == nullptr) {
            ASSERT_EQ(kr_list_init(), 0);
            own_lists_ = true;
        }
        flow_field_init();
    }
    void TearDown() override
    {
        flow_field_exit();
        if (own_lists_) kr_list_exit();
        Acks::TearDown();
    }
    // The display of interface index 'ifindex' in field 'id'.
    static std::string shown(uint32_t id, uint32_t ifindex)
    {
        const uint8_t v[4] = {(uint8_t)(ifindex >> 24), (uint8_t)(ifindex >> 16), (uint8_t)(ifindex >> 8),
                              (uint8_t)ifindex};
        char buf[64] = "";
        if (flow_field_value_to_string(id, buf, sizeof buf, flow_field_get_display_width(id, 4), v, 4) == 0) return "-";
        return buf;
    }

private:
    bool own_lists_ = false;
};

TEST_F(FlowInterface, ALocalVirtualPortShowsAsItsAcknowledgedGlobalIndex)
{
    kr_attach_info *r = attach_vm(0);
    ASSERT_NE(r, nullptr);
    const uint32_t local = ack_test::lveth(0), global = ack_test::veth(300);
    char want[32];
    snprintf(want, sizeof want, "IFIX%d", (int)local);
    EXPECT_EQ(shown(133, local), want) << "no acknowledged attach yet";
    accept(r, global);
    snprintf_if_index_short(want, sizeof want, global);
    EXPECT_NE(std::string(want), "");
    EXPECT_EQ(shown(133, local), want);
    EXPECT_EQ(shown(134, local), want);
    EXPECT_EQ(shown(133, global), want) << "a global index shows as itself";
    char up[32];
    snprintf_if_index_short(up, sizeof up, ack_test::uplink(0));
    EXPECT_EQ(shown(134, ack_test::uplink(0)), up);
}

}  // namespace
