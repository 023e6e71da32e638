// The layer-2 agent's cleanups in corvald, as the supervisor test peer drives
// the module: the module reset of the host's start resets the private-VLAN
// table, the drop entries and port security in the data path; the insertion
// that follows, with the configuration cache on, leaves them as they are.
#include <gtest/gtest.h>

#include <cstring>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "sup_host.h"

namespace {

using suptest::sup_host;

const sup_link::mac_t SUP_A = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
constexpr uint32_t kVnicLtl = 49;
constexpr uint16_t kPrimary = 100, kSecondary = 101;
const uint8_t kDrop[6] = {0x02, 0xdd, 0x00, 0x00, 0x00, 0x01}, kStatic[6] = {0x02, 0xdd, 0x00, 0x00, 0x00, 0x02};

int dp(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    return kr_dpa_call_indirect1(op, arg, flags, buf, size, nullptr);
}

uint32_t control_hwbd()
{
    uint8_t bd[KR_BD_INFO_SIZE] = {};
    kr_put_le32(bd + KR_BDI_SWBD, suptest::CONTROL_VLAN);
    return dp(KR_OP_GET_HWBD_FOR_SWBD, 0, 3, bd, sizeof bd) == 0 ? kr_get_le32(bd) : 0;
}

uint16_t primary_of(uint16_t vlan)
{
    uint8_t rec[KR_PVLAN_ENTRY_SIZE] = {};
    kr_put_le16(rec + KR_PVLAN_ENTRY_VLAN, vlan);
    dp(KR_OP_LOOKUP_PVLAN_TABLE, vlan, 3, rec, sizeof rec);
    return kr_get_le16(rec + KR_PVLAN_ENTRY_PRIMARY);
}

bool has_mac(uint32_t hwbd, const uint8_t mac[6])
{
    uint8_t key[6], e[KR_BD_FT_ENTRY_BUF_SIZE] = {};
    memcpy(key, mac, 6);
    uint32_t c1 = 0, c2 = 0;
    return kr_dpa_call_indirect2(KR_OP_LOOKUP_BD_FT_ENTRY, hwbd, 0x0B, key, 6, &c1, e, sizeof e, &c2) == 0;
}

bool psec_enabled(uint32_t ltl)
{
    uint8_t rec[KR_PORT_SEC_INFO_SIZE] = {};
    return dp(KR_OP_GET_PORT_SEC_INFO, ltl, 1, rec, sizeof rec) == 0 && (rec[KR_PSI_FLAGS_OFF] & KR_PSEC_ENABLED) != 0;
}

// A secondary VLAN, a drop and a static entry in the control VLAN's bridge
// domain (which the module's resets keep), and port security on a virtual port.
void make_state(uint32_t hwbd)
{
    uint8_t pv[KR_PVLAN_ENTRY_SIZE] = {};
    kr_put_le16(pv + KR_PVLAN_ENTRY_PRIMARY, kPrimary);
    kr_put_le16(pv + KR_PVLAN_ENTRY_VLAN, kSecondary);
    ASSERT_EQ(dp(KR_OP_INSERT_PVLAN_TABLE, 0, 2, pv, sizeof pv), 0);
    for (const auto &[mac, flags] : {std::pair{kDrop, uint8_t(0x11)}, std::pair{kStatic, uint8_t(0x01)}}) {
        uint8_t e[KR_BD_FT_ENTRY_BUF_SIZE] = {};
        memcpy(e + KR_FTE_MAC, mac, 6);
        e[KR_FTE_FLAGS] = flags;
        kr_put_le32(e + KR_FTE_LTL, flags == 0x11 ? 0 : kVnicLtl);
        ASSERT_EQ(dp(KR_OP_ADD_BD_FT_ENTRY, hwbd, 2, e, sizeof e), 0);
    }
    uint8_t on[4];
    kr_put_le32(on, 1);
    ASSERT_EQ(dp(KR_OP_SET_CLEAR_PS_ENABLE, kVnicLtl, 2, on, sizeof on), 0);
    ASSERT_EQ(primary_of(kSecondary), kPrimary);
    ASSERT_TRUE(has_mac(hwbd, kDrop));
    ASSERT_TRUE(psec_enabled(kVnicLtl));
}

TEST(L2Reset, TheModuleResetCleansAndTheInsertionWithTheCacheOnLeavesAlone)
{
    sup_host h("l2reset");
    ASSERT_TRUE(h.ready());
    for (const char *cmd : {"port add dvs0 vnic vm0.eth0 mac 00:50:56:aa:00:01", "port connect vm0.eth0", "port up vm0.eth0"})
        ASSERT_EQ(h.host().ctl(cmd).compare(0, 2, "ok"), 0) << cmd;
    const uint32_t hwbd = control_hwbd();
    ASSERT_NE(hwbd, 0u);
    ASSERT_NO_FATAL_FAILURE(make_state(hwbd));
    sup_link::sup_session &a = h.add_peer(SUP_A);
    ASSERT_TRUE(h.start_agent()) << h.agent_log();
    ASSERT_TRUE(h.join(a)) << h.agent_messages();
    // The reset at the host's start: every VLAN its own primary again, the
    // drop entry gone (the static one stays), port security off.
    EXPECT_TRUE(h.until([&] { return primary_of(kSecondary) == kSecondary; }, 10));
    EXPECT_FALSE(has_mac(hwbd, kDrop));
    EXPECT_TRUE(has_mac(hwbd, kStatic));
    EXPECT_FALSE(psec_enabled(kVnicLtl));
    std::string said = h.agent_messages();
    for (const char *line : {"kr_pvlan_cleanup()", "dpa_kr_pvlan_port_cleanup(49)", "kr_drop_cleanup()", "kr_psec_cleanup()"})
        EXPECT_NE(said.find(line), std::string::npos) << line;

    ASSERT_NO_FATAL_FAILURE(make_state(hwbd));
    ASSERT_TRUE(h.insert(a)) << h.agent_messages();
    EXPECT_EQ(primary_of(kSecondary), kPrimary) << "the private-VLAN cleanup skipped";
    EXPECT_TRUE(psec_enabled(kVnicLtl)) << "the port-security cleanup skipped";
    EXPECT_TRUE(has_mac(hwbd, kDrop)) << "the insertion does not clean drop entries";
    said = h.agent_messages();
    EXPECT_NE(said.find("Skipping PVLAN cleanup"), std::string::npos) << said;
    EXPECT_NE(said.find("ignoring psec cleanup"), std::string::npos);
}

}  // namespace
