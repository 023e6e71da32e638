// The in-band and control-channel ports and the in-band state: the ports the
// start makes and the unwinding of a failed start, the multiplexer table and
// its readers, the VLAN, the capture counter and the slot MAC list.
#include <cstring>
#include <string>

#include "control_test_util.h"
#include "krinband.h"
#include "krint32list.h"
#include "krstun_hooks.h"
#include "vmksim.h"

namespace {

using namespace control_test;

Bytes mux(std::initializer_list<uint8_t> mac, uint8_t valid, uint8_t version)
{
    Bytes b(mac);
    b.push_back(valid);
    b.push_back(version);
    return b;
}

Bytes slot_rec(uint32_t slot, uint8_t tag)
{
    Bytes b(KR_INB_SLOT_REC_SIZE, 0);
    for (int i = 0; i < 18; i++) b[i] = (uint8_t)(tag + i);
    kr_put_le32(&b[KR_INB_SLOT_NUMBER_OFF], slot);
    return b;
}

class Inband : public Control {
protected:
    void SetUp() override
    {
        Control::SetUp();
        memset(kr_inb_mux_tbl, 0, sizeof kr_inb_mux_tbl);
        inband_capture = 0;
        inband_vlan = 0;
        ASSERT_EQ(kr_aipcinit_init(), 0);
        ASSERT_EQ(kr_inband_init(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(kr_inband_exit(), 0);
        EXPECT_EQ(kr_aipcinit_exit(), 0);
        Control::TearDown();
    }
    static uint32_t priv_admin(uint32_t ltl)
    {
        Bytes b(4);
        EXPECT_EQ(kr_get_port_admin_state(KR_LTL_PRIV_FLAG | ltl, b.data()), 0) << ltl;
        return kr_get_le32(b.data());
    }
};

// The start makes LTL 1, 5 and 2 as internal ports, up in the private view;
// the stop removes them and the pool.
TEST_F(Inband, TheStartMakesThreeInternalPorts)
{
    for (uint32_t ltl : {KR_LTL_INBAND, KR_LTL_INBAND_PSEC, KR_LTL_AIPC}) {
        SCOPED_TRACE(ltl);
        const kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->valid, 1);
        EXPECT_EQ(e->priv_info.port_type, 2);
        EXPECT_EQ(priv_admin(ltl), 1u);
    }
    ASSERT_NE(inb_mac_pool, nullptr);
    EXPECT_EQ(kr_inband_exit(), 0);
    EXPECT_EQ(kr_aipcinit_exit(), 0);
    for (uint32_t ltl : {KR_LTL_INBAND, KR_LTL_INBAND_PSEC, KR_LTL_AIPC}) EXPECT_EQ(kr_get_valid_port_entry(ltl), nullptr);
    EXPECT_EQ(inb_mac_pool, nullptr);
    ASSERT_EQ(kr_aipcinit_init(), 0);
    ASSERT_EQ(kr_inband_init(), 0);
}

// A start that failed at LTL 5 (stage 2) leaves neither LTL 1 nor the pool;
// the other stages undo their part, a bad stage nothing.
TEST_F(Inband, TheUnwindingFromEachStage)
{
    EXPECT_EQ(kr_inband_do_exit(2), 1);
    EXPECT_EQ(kr_get_valid_port_entry(KR_LTL_INBAND), nullptr);
    EXPECT_NE(kr_get_valid_port_entry(KR_LTL_INBAND_PSEC), nullptr) << "stage 2: LTL 5 was never made";
    EXPECT_EQ(inb_mac_pool, nullptr);
    ASSERT_EQ(kr_destroy_port(KR_LTL_INBAND_PSEC, nullptr), 0);
    EXPECT_EQ(kr_inband_do_exit(9), 1);
    EXPECT_EQ(dp_test::log_count("INBAND_INTERNAL_MSG kr_inband_do_exit: Invalid failure code 9 given to "
                                 "kr_inband_do_exit()"),
              1);
    EXPECT_EQ(kr_inband_do_exit(5), 1);
    EXPECT_EQ(kr_aipc_do_exit(1), 1);
    EXPECT_EQ(kr_get_valid_port_entry(KR_LTL_AIPC), nullptr);
    EXPECT_EQ(kr_aipc_do_exit(7), 1);
    EXPECT_EQ(dp_test::log_count("AIPC_INVAL_INIT_FAIL Invalid failure code 7 given to kr_aipc_do_exit"), 1);
    ASSERT_EQ(kr_aipcinit_init(), 0);
    ASSERT_EQ(kr_inband_init(), 0);
}

// Entries are set whole and handed to the tunnel module; index 2 changes
// nothing; a clear takes every entry with the MAC; reads give what is stored
// whatever the valid flag.
TEST_F(Inband, MultiplexerTable)
{
    // A tunnel module that counts the in-band MACs it is handed.
    static int primary, secondary;
    primary = secondary = 0;
    kr_stun_hooks_t hooks{};
    hooks.set_cp_inb_mac_addr = [](const uint8_t *) { return ++primary, 0; };
    hooks.set_cp_inb_mac_addr_secondary = [](const uint8_t *) { return ++secondary, 0; };
    switch_cmd_stun_register_hooks(&hooks);
    EXPECT_EQ(kr_set_inb_mux_mac(0, mux({2, 0, 0, 0, 0, 0xA}, 1, 1).data()), 0);
    EXPECT_EQ(kr_set_inb_mux_mac(1, mux({2, 0, 0, 0, 0, 0xB}, 1, 3).data()), 0);
    switch_cmd_stun_clear_registered_hooks();
    EXPECT_EQ(primary, 1);
    EXPECT_EQ(secondary, 1);
    EXPECT_EQ(kr_set_inb_mux_mac(2, mux({9, 9, 9, 9, 9, 9}, 1, 1).data()), 2);
    EXPECT_EQ(kr_set_inb_mux_mac(0, nullptr), 2);
    Bytes out(8);
    EXPECT_EQ(kr_get_inb_mux_mac(1, out.data()), 0);
    EXPECT_EQ(out, mux({2, 0, 0, 0, 0, 0xB}, 1, 3));
    EXPECT_EQ(kr_get_inb_mux_mac(2, out.data()), 2);

    const uint8_t a[6] = {2, 0, 0, 0, 0, 0xA}, b[6] = {2, 0, 0, 0, 0, 0xB}, c[6] = {2, 0, 0, 0, 0, 0xC};
    EXPECT_EQ(kr_inb_mux_is_mac_valid(b), 1);
    EXPECT_EQ(kr_inb_mux_get_version_from_mac(b), 3);
    uint8_t m[6];
    EXPECT_EQ(kr_inb_mux_mac_get(0, m), 0);
    EXPECT_EQ(memcmp(m, a, 6), 0);
    EXPECT_EQ(kr_inb_mux_mac_get(2, m), -1);
    EXPECT_EQ(kr_inb_mux_mac_get(0, nullptr), -1);

    // An entry that is not valid still reads back, but its MAC counts for nothing.
    EXPECT_EQ(kr_set_inb_mux_mac(1, mux({2, 0, 0, 0, 0, 0xB}, 0, 3).data()), 0);
    EXPECT_EQ(kr_get_inb_mux_mac(1, out.data()), 0);
    EXPECT_EQ(out, mux({2, 0, 0, 0, 0, 0xB}, 0, 3));
    EXPECT_EQ(kr_inb_mux_get_version_from_mac(b), 0);
    EXPECT_EQ(kr_inb_mux_is_mac_valid(b), 0);
    EXPECT_EQ(kr_inb_mux_mac_get(1, m), -1);

    // Both entries hold A: a clear of A clears both and keeps the versions.
    EXPECT_EQ(kr_set_inb_mux_mac(1, mux({2, 0, 0, 0, 0, 0xA}, 1, 3).data()), 0);
    EXPECT_EQ(kr_clear_inb_mux_mac(0, c), 0);
    EXPECT_EQ(kr_inb_mux_is_valid(0), 1);
    EXPECT_EQ(kr_clear_inb_mux_mac(0, a), 0);
    for (uint32_t i : {0u, 1u}) {
        EXPECT_EQ(kr_get_inb_mux_mac(i, out.data()), 0);
        EXPECT_EQ(out, mux({0, 0, 0, 0, 0, 0}, 0, i == 0 ? 1 : 3)) << i;
    }
    EXPECT_EQ(kr_clear_inb_mux_mac(0, nullptr), 2);
    // The start clears entry 0's valid flag.
    EXPECT_EQ(kr_set_inb_mux_mac(0, mux({2, 0, 0, 0, 0, 0xA}, 1, 1).data()), 0);
    kr_inband_mux_tbl_init();
    EXPECT_EQ(kr_inb_mux_is_valid(0), 0);
}

TEST_F(Inband, VlanCaptureCounterAndSupervisorMac)
{
    EXPECT_EQ(kr_set_inband_vlan(0, u32(3970).data()), 0);
    Bytes out(4);
    EXPECT_EQ(kr_get_inband_vlan(0, out.data()), 0);
    EXPECT_EQ(kr_get_le32(out.data()), 3970u);
    EXPECT_EQ(kr_set_capture_flag_state(0, u32(0).data()), 0);
    EXPECT_EQ(inband_capture, 0u) << "not below 0";
    for (uint32_t v : {1u, 7u, 0u}) EXPECT_EQ(kr_set_capture_flag_state(0, u32(v).data()), 0);
    EXPECT_EQ(inband_capture, 1u);
    const uint8_t q[6] = {0, 0x50, 0x56, 1, 2, 3};
    EXPECT_EQ(kr_set_qarn_inb_mac(0, q), 0);
    EXPECT_EQ(memcmp(qarn_inb_mac, q, 6), 0);
    for (int (*op)(uint32_t, const void *) : {kr_set_inband_vlan, kr_set_capture_flag_state, kr_set_qarn_inb_mac})
        EXPECT_EQ(op(0, nullptr), 2);
    EXPECT_EQ(kr_get_inband_vlan(0, nullptr), 2);
    // The in-band port's MAC.
    uint8_t mac[6];
    memcpy(kr_get_ltl_port_entry(KR_LTL_INBAND)->mac, q, 6);
    EXPECT_EQ(kr_get_inb_mac(0, mac), 0);
    EXPECT_EQ(memcmp(mac, q, 6), 0);
    EXPECT_EQ(kr_get_inb_mac(0, nullptr), 2);
}

// Slots are added, overwritten, read and removed; the 513th distinct slot is
// refused while an overwrite of one of the 512 still works.
TEST_F(Inband, SlotMacList)
{
    Bytes out(KR_INB_SLOT_REC_SIZE, 0xEE);
    EXPECT_EQ(kr_get_slot_mac(4, out.data()), 1);
    EXPECT_EQ(kr_add_slot_mac(0, slot_rec(4, 0x10).data()), 0);
    EXPECT_EQ(kr_get_slot_mac(4, out.data()), 0);
    Bytes expect = slot_rec(4, 0x10);
    expect[18] = expect[19] = 0xEE;   // the spare bytes are left as they were
    EXPECT_EQ(out, expect);
    EXPECT_EQ(kr_add_slot_mac(0, slot_rec(4, 0x40).data()), 0);
    EXPECT_EQ(kr_get_slot_mac(4, out.data()), 0);
    EXPECT_EQ(out[0], 0x40);
    EXPECT_EQ(kr_remove_slot_mac(0, u32(4).data()), 0);
    EXPECT_EQ(kr_remove_slot_mac(0, u32(4).data()), 2);
    EXPECT_EQ(dp_test::log_count("Entry 4 doesn't exist during remove operation"), 0) << "a trace, off by default";

    for (uint32_t s = 1; s <= KR_INB_SLOTS_MAX; s++) ASSERT_EQ(kr_add_slot_mac(0, slot_rec(s, 1).data()), 0) << s;
    EXPECT_EQ(kr_add_slot_mac(0, slot_rec(600, 1).data()), 1);
    EXPECT_EQ(dp_test::log_count("INBAND_INTERNAL_MSG kr_add_slot_mac: max # of slot/mac mappings reached"), 1);
    EXPECT_EQ(kr_int32_list_count(&inb_mac_list), KR_INB_SLOTS_MAX);
    EXPECT_EQ(kr_add_slot_mac(0, slot_rec(300, 0x70).data()), 0) << "an overwrite of a full list";
    EXPECT_EQ(kr_get_slot_mac(300, out.data()), 0);
    EXPECT_EQ(out[0], 0x70);
    for (int (*op)(uint32_t, const void *) : {kr_add_slot_mac, kr_remove_slot_mac}) EXPECT_EQ(op(0, nullptr), 2);
    EXPECT_EQ(kr_get_slot_mac(1, nullptr), 2);
}

// The listing goes to the module's log, slots in ascending order, then the
// capture counter and the VLAN.
TEST_F(Inband, TheListingShowsEverySlotAndTheValues)
{
    ASSERT_EQ(kr_add_slot_mac(0, slot_rec(12, 0xA0).data()), 0);
    ASSERT_EQ(kr_add_slot_mac(0, slot_rec(3, 0x01).data()), 0);
    ASSERT_EQ(kr_set_capture_flag_state(0, u32(1).data()), 0);
    ASSERT_EQ(kr_set_inband_vlan(0, u32(3970).data()), 0);
    vmksim_ModuleSetName(vmk_ModuleCurrentID, "inband_test");
    const size_t from = vmksim_LogLines("inband_test").size();
    EXPECT_EQ(kr_inband_list_mac_table(), 0);
    std::vector<std::string> got;
    const std::vector<vmksim_LogLine> lines = vmksim_LogLines("inband_test");
    for (size_t i = from; i < lines.size(); i++) got.push_back(lines[i].text);
    const std::vector<std::string> want = {
        "Slot  Inband MAC         SPAN MAC           Capture MAC      \n",
        "   3   1: 2: 3: 4: 5: 6   7: 8: 9: a: b: c   d: e: f:10:11:12\n",
        "  12  a0:a1:a2:a3:a4:a5  a6:a7:a8:a9:aa:ab  ac:ad:ae:af:b0:b1\n",
        "\n",
        "Inband capture flag:             1\n",
        "Inband VLAN:                     3970\n",
    };
    EXPECT_EQ(got, want);
}

}  // namespace
