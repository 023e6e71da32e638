// A slot or domain change re-addresses the internal ports and the link.
#include <algorithm>
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krcardchange.h"
#include "mts.h"
#include "sup_env.h"

namespace {

using CardChange = Store;

// The (address index, LTL) pairs re-addressed, read from the MAC reads and
// the port MAC writes.
std::vector<std::pair<uint32_t, uint32_t>> readdressed()
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    uint32_t index = 0;
    for (const auto &[op, arg] : dp.op_args) {
        if (op == 75) index = arg;
        if (op == 67) out.emplace_back(index, arg);
    }
    return out;
}

TEST_F(CardChange, NewSlotReaddressesThePortsAndTheLink)
{
    kr_rix_update_slot_id(5);
    EXPECT_EQ(dp.bd_lookups, (std::vector<uint32_t>(5, 7)));   // each in its native VLAN
    EXPECT_EQ(readdressed(), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 1}, {6, 5}, {3, 3}, {4, 8}, {8, 6}}));
    EXPECT_EQ(kr_rix_rt_info.slot_id_assigned, 5u);
    EXPECT_EQ(mts_my_addr_get(), 0x0602u);
    EXPECT_NE(std::find(dp.calls.begin(), dp.calls.end(), 55u), dp.calls.end());
    EXPECT_NE(std::find(dp.calls.begin(), dp.calls.end(), 211u), dp.calls.end());
    EXPECT_NE(std::find(dp.calls.begin(), dp.calls.end(), 152u), dp.calls.end());   // the agent's own MAC

    // A slot the node address cannot carry is refused.
    dp.calls.clear();
    for (uint32_t bad : {255u, 300u}) kr_rix_update_slot_id(bad);
    EXPECT_TRUE(dp.calls.empty());
    EXPECT_EQ(kr_rix_rt_info.slot_id_assigned, 5u);
    EXPECT_TRUE(logged("DPA_INVALID_ARG Slot 300 out of range"));

    // The same slot again only logs.
    dp.calls.clear();
    dp.op_args.clear();
    kr_rix_update_slot_id(5);
    EXPECT_TRUE(dp.calls.empty());
}

TEST_F(CardChange, DomainChangeReaddressesOnlyTheAgentsPort)
{
    uint8_t payload[4];
    kr_put_le32(payload, 42);
    EXPECT_EQ(process_card_domain_id_change(payload), 0);
    EXPECT_EQ(aipc_domain_id, 42u);
    EXPECT_EQ(readdressed(), (std::vector<std::pair<uint32_t, uint32_t>>{{4, 8}}));
}

TEST_F(CardChange, FallbackVlanWhenTheNativeOneCannotBeRead)
{
    struct Case {
        int (*notify)(void);
        uint32_t vlan;
    } cases[] = {{kr_card_change_notify_inband, 3968}, {kr_card_change_notify_span, 3968},
                 {kr_card_change_notify_inband_ps, 3968}, {kr_card_change_notify_sdp, 1},
                 {kr_card_change_notify_userdpa, 1}};
    dp.native_vlan_rc = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.vlan);
        log_lines().clear();
        dp.bd_lookups.clear();
        EXPECT_EQ(c.notify(), 0);
        EXPECT_EQ(dp.bd_lookups, std::vector<uint32_t>{c.vlan});
        EXPECT_TRUE(logged("DPA_VLAN_ERR Can't get native VLAN"));
    }
    dp.fail_op = 75;
    EXPECT_EQ(kr_card_change_notify_inband(), 1);
    EXPECT_TRUE(logged("DPA_MAC_ERR Can't get MAC address for LTL 1"));
}

}  // namespace
