// Port profiles: the profile line's attributes and VLAN lists, names and ids,
// the records of operations 300 and 301, and a profile's application to ports.
#include "kr_platform_nic.h"
#include "krport_info.h"
#include "krporttable.h"
#include "switchdata_test_util.h"

namespace {

using namespace switchdata_test;
using Profiles = SwitchData;

// Walks the set bits upwards until the search returns a negative number and joins them with
// commas. Ranges come out item by item, so a profile line with 30-32 reads as "30,31,32", and an
// empty set gives an empty string.
std::string vlan_list(const kr_profile_t *p)
{
    std::string out;
    const bitset_t *set = kr_profile_vlans(p);
    for (int v = bitset_find_bit(set, 0); v >= 0; v = bitset_next_bit(set, v))
        out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
}

// A profile comes into being with its first accepted attribute, so a lone bad line leaves nothing
// to look up. Rows that need to see what a failing list has already stored therefore start with a
// good "p mtu 1500" line. In the expected values, 4097 stands where no access or native VLAN is in
// force.
TEST_F(Profiles, LinesSetAttributesAndMalformedOnesLeaveNewProfilesUndefined)
{
    struct Case {
        const char *name;
        std::vector<const char *> lines;
        bool exists;
        uint32_t mode, vlan, mtu;
        std::string vlans;
    };
    // Lists are stored item by item and not undone. For "p trunk 10,20-15" VLAN 10 is set, the
    // range then fails because 15 is below 20, and the profile keeps trunk mode with just "10". A
    // trunk line also puts the native VLAN back to 4097, which is why native-vlan must follow the
    // lists.
    const Case cases[] = {
        {"access", {"p access 44"}, true, 0, 44, 1500, ""},
        {"access without a VLAN", {"p access"}, false, 0, 0, 0, ""},
        {"two trunk lines add up", {"p trunk 10,20", "p trunk 30-32"}, true, 1, 4097, 1500, "10,20,30,31,32"},
        {"native VLAN after the lists", {"p trunk 10", "p native-vlan 7"}, true, 1, 7, 1500, "10"},
        {"native VLAN before a list is overwritten", {"p native-vlan 7", "p trunk 10"}, true, 1, 4097, 1500, "10"},
        {"trunk without a list", {"p trunk"}, true, 1, 4097, 1500, ""},
        {"4095 is a VLAN", {"p trunk 4095"}, true, 1, 4097, 1500, "4095"},
        {"4096 is not", {"p trunk 4096"}, false, 0, 0, 0, ""},
        {"0 is not", {"p trunk 0"}, false, 0, 0, 0, ""},
        {"a backward range fails after the items before it", {"p mtu 1500", "p trunk 10,20-15"}, true, 1, 4097, 1500,
         "10"},
        {"a range needs its end above its start", {"p mtu 1500", "p trunk 10-10"}, true, 1, 4097, 1500, ""},
        {"an empty item fails", {"p mtu 1500", "p trunk 1,,2"}, true, 1, 4097, 1500, "1"},
        {"a list ends at a blank", {"p mtu 1500", "p trunk 10, 20"}, true, 1, 4097, 1500, "10"},
        {"a trailing comma fails", {"p mtu 1500", "p trunk 10,"}, true, 1, 4097, 1500, "10"},
        {"a second hyphen fails", {"p mtu 1500", "p trunk 5,1-2-3"}, true, 1, 4097, 1500, "5"},
        {"letters fail", {"p mtu 1500", "p trunk 5,x"}, true, 1, 4097, 1500, "5"},
        {"mtu 575", {"p mtu 575"}, false, 0, 0, 0, ""},
        {"mtu 576", {"p mtu 576"}, true, 0, 4097, 576, ""},
        {"mtu 9216", {"p mtu 9216"}, true, 0, 4097, 9216, ""},
        {"mtu 9217", {"p mtu 9217"}, false, 0, 0, 0, ""},
        {"mtu 9217 on an existing profile keeps its MTU", {"p mtu 9000", "p mtu 9217"}, true, 0, 4097, 9000, ""},
        {"an unknown attribute", {"p channel-group auto"}, false, 0, 0, 0, ""},
        {"no attribute", {"p"}, false, 0, 0, 0, ""},
        {"an unknown attribute leaves an existing profile", {"p access 3", "p physical"}, true, 0, 3, 1500, ""},
        {"attributes in capitals", {"p ACCESS 9", "P Mtu 2000"}, true, 0, 9, 2000, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_profile_delete_all();
        // The command returns 0 for malformed lines as well, so a caller cannot learn of a bad
        // line from the result; the profile's state and the log show it.
        for (const char *l : c.lines) EXPECT_EQ(switch_cmd_profile(l), 0);
        kr_profile_t *p = profile("p");
        ASSERT_EQ(p != nullptr, c.exists);
        // Rows that expect no profile end here, since the checks below read through the pointer.
        if (p == nullptr) continue;
        EXPECT_EQ(p->mode, c.mode);
        EXPECT_EQ(p->vlan, c.vlan);
        EXPECT_EQ(p->mtu, c.mtu);
        EXPECT_EQ(vlan_list(p), c.vlans);
    }
    // The message carries the rejected value, so the two rows with 9217 do not count towards it.
    EXPECT_EQ(dp_test::log_count("SWD_BAD_MTU switch_cmd_profile: Bad MTU 575 in profile p"), 1);
}

// Unlike the test above, nothing is deleted between rows, so the settings of profile q pile up and
// a row's expected values depend on those before it. The first row shows the defaults: duplex 1,
// speed 1 and no capability.
TEST_F(Profiles, OtherAttributesAndTheirDefaults)
{
    struct Case {
        const char *line;
        uint32_t duplex, speed, l3, iscsi, veth;
    };
    // Rejected values keep the last good one: "duplex both" leaves the 0 set by "duplex half", and
    // speed 1001 leaves 100. "speed auto" returns to 1, and an unknown capability clears none of
    // those already given.
    const Case cases[] = {
        {"q mtu 1500", 1, 1, 0, 0, 0},           {"q duplex half", 0, 1, 0, 0, 0},
        {"q duplex both", 0, 1, 0, 0, 0},         {"q speed 100", 0, 100, 0, 0, 0},
        {"q speed 1001", 0, 100, 0, 0, 0},        {"q speed auto", 0, 1, 0, 0, 0},
        {"q capability l3control", 0, 1, 1, 0, 0}, {"q capability iscsi-multipath", 0, 1, 1, 1, 0},
        {"q capability other", 0, 1, 1, 1, 0},    {"q capability feature-veth", 0, 1, 1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        switch_cmd_profile(c.line);
        kr_profile_t *p = profile("q");
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->duplex, c.duplex);
        EXPECT_EQ(p->speed, c.speed);
        EXPECT_EQ(p->l3control, c.l3);
        EXPECT_EQ(p->iscsi_multipath, c.iscsi);
        EXPECT_EQ(p->feature_veth, c.veth);
    }
}

TEST_F(Profiles, NamesMatchWithoutRegardToCaseAndAreCutAtEighty)
{
    switch_cmd_profile("Web-Servers access 10");
    // Finds the profile of the line before despite the capitals, so the count stays at 1 and the
    // name keeps the spelling it was created with.
    switch_cmd_profile("WEB-SERVERS mtu 9000");
    uint32_t n = 0;
    kr_get_number_of_profiles(&n);
    EXPECT_EQ(n, 1u);
    ASSERT_NE(profile("web-servers"), nullptr);
    EXPECT_STREQ(profile("web-servers")->name, "Web-Servers");
    EXPECT_EQ(profile("web-servers")->mtu, 9000u);
    EXPECT_EQ(profile("web servers"), nullptr);

    const std::string ninety(90, 'n');
    switch_cmd_profile((ninety + " access 5").c_str());
    // Ninety characters were given but eighty are stored, and the lookup with eighty capitals
    // reaches that profile.
    kr_profile_t *p = profile(std::string(80, 'N').c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(strlen(p->name), 80u);
    // A lookup does not shorten the name it is given, so 81 characters miss the 80 stored ones.
    // Cutting belongs to the profile line alone.
    EXPECT_EQ(profile(std::string(81, 'n').c_str()), nullptr);
    switch_cmd_profile((ninety + " mtu 1000").c_str());   // cut the same way, so the same profile
    EXPECT_EQ(p->mtu, 1000u);
    kr_profile_t *out = nullptr;
    // A null name or a null result pointer answers 0, the same as a profile that is not found.
    EXPECT_EQ(kr_profile_lookup(&out, nullptr), 0);
    EXPECT_EQ(kr_profile_lookup(nullptr, "x"), 0);
}

// A new profile gets the counter plus one, and the counter is checked against 992 when a text
// begins. With 992 it still passes and the profile gets 993; with 993 it starts over and the
// profile gets 1. So 993 is the highest id these rows hand out.
TEST_F(Profiles, IdsStartAgainAboveNineHundredNinetyTwoAtTheNextText)
{
    struct Case {
        uint32_t counter, id;
    };
    for (const Case &c : {Case{991, 992}, Case{992, 993}, Case{993, 1}, Case{1000, 1}}) {
        SCOPED_TRACE(c.counter);
        // The text is the same in each round. Without dropping the stored copy the update would
        // answer 3 for an unchanged text, and no new id would be given.
        kr_switch_data_cleanup();
        kr_profile_id = c.counter;
        ASSERT_EQ(text("data-version 1.0\nprofile p access 1\nend-version 1.0\n"), 0);
        ASSERT_NE(profile("p"), nullptr);
        EXPECT_EQ(profile("p")->id, c.id);
        kr_profile_t *by_id = nullptr;
        EXPECT_EQ(kr_profile_lookup_by_id(&by_id, c.id), 1);
        EXPECT_EQ(by_id, profile("p"));
    }
    kr_profile_t *none = nullptr;
    EXPECT_EQ(kr_profile_lookup_by_id(&none, 77), 0);
    EXPECT_EQ(none, nullptr);
}

// Fixes the byte layout that the reader of these records depends on: the name in the first 64
// bytes, then little-endian words at 64 to 84, then the VLAN list as text from 88. Moving or
// resizing a field breaks that reader without any compile error.
TEST_F(Profiles, SystemProfileRecordsFollowTheLayout)
{
    switch_cmd_profile("uplinks trunk 10,20-22");
    switch_cmd_profile("uplinks native-vlan 10");
    switch_cmd_profile("uplinks mtu 9000");
    switch_cmd_profile("uplinks duplex half");
    switch_cmd_profile("uplinks speed 1000");
    switch_cmd_profile((std::string(70, 'v') + " access 33").c_str());
    uint32_t n = 0;
    kr_get_number_of_profiles(&n);
    ASSERT_EQ(n, 2u);

    // Through operations 300 and 301 as the agent asks.
    uint8_t count[4] = {};
    ASSERT_EQ(kr_get_profile_count(0, count), 0);
    EXPECT_EQ(kr_get_le32(count), 2u);
    // Eight spare bytes filled with 0xEE follow the two records, so a write past the length given
    // shows up in the last check.
    std::vector<uint8_t> recs(2 * KR_SYS_PROFILE_REC_SIZE + 8, 0xEE);
    uint32_t len = 2 * KR_SYS_PROFILE_REC_SIZE;
    ASSERT_EQ(kr_get_profile_data(0, recs.data(), &len), 0);
    const uint8_t *r = recs.data();
    EXPECT_STREQ(reinterpret_cast<const char *>(r), "uplinks");
    EXPECT_EQ(kr_get_le32(r + 64), profile("uplinks")->id);
    EXPECT_EQ(kr_get_le32(r + 68), 10u);
    EXPECT_EQ(kr_get_le32(r + 72), 0u);
    EXPECT_EQ(kr_get_le32(r + 76), 1000u);
    EXPECT_EQ(kr_get_le32(r + 80), 1u) << "mode";
    EXPECT_EQ(kr_get_le32(r + 84), 9000u) << "MTU";
    // Neighbouring VLANs are folded back into a range here, unlike in vlan_list, which would give
    // "10,20,21,22".
    EXPECT_STREQ(reinterpret_cast<const char *>(r + 88), "10,20-22");
    r += KR_SYS_PROFILE_REC_SIZE;
    // The profile itself holds all 70 characters. The record's name field has 64 bytes and one
    // goes to the terminating NUL, which leaves 63.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r)), std::string(63, 'v')) << "a long name is cut to 63";
    EXPECT_EQ(kr_get_le32(r + 68), 33u);
    EXPECT_EQ(kr_get_le32(r + 80), 0u);
    EXPECT_EQ(kr_get_le32(r + 84), 1500u);
    EXPECT_EQ(r[88], 0) << "no VLANs: an empty text";
    EXPECT_EQ(recs[2 * KR_SYS_PROFILE_REC_SIZE], 0xEE) << "nothing past the records";

    // Only the records that fit.
    std::vector<uint8_t> one(KR_SYS_PROFILE_REC_SIZE + 100, 0xEE);
    // There is room for one record and 100 bytes, too few for the second. The byte after the first
    // record must stay 0xEE, which shows that no partial record is begun.
    kr_get_system_profile_data(one.data(), KR_SYS_PROFILE_REC_SIZE + 100);
    EXPECT_EQ(one[KR_SYS_PROFILE_REC_SIZE], 0xEE);
    // With a null buffer the call must return without writing, even though the length is not zero.
    kr_get_system_profile_data(nullptr, 600);
}

// Odd VLANs never form a range, so each takes its own item and the list far outgrows the text
// field. It must then end after a complete number, since a number cut in half would name a
// different VLAN.
TEST_F(Profiles, ALongVlanListKeepsItsFirstWholePiece)
{
    switch_cmd_profile("odd trunk 1");
    // The 2047 further VLANs are set in the bitset directly, which spares a profile line of that
    // length.
    for (int v = 3; v <= 4095; v += 2) bitset_set_bit(kr_profile_vlans(profile("odd")), v);
    std::vector<uint8_t> rec(KR_SYS_PROFILE_REC_SIZE);
    kr_get_system_profile_data(rec.data(), KR_SYS_PROFILE_REC_SIZE);
    std::string list(reinterpret_cast<const char *>(rec.data() + 88));
    ASSERT_LT(list.size(), 512u);
    EXPECT_EQ(list.substr(0, 6), "1,3,5,");
    EXPECT_NE(list.back(), ',');
    int last = std::stoi(list.substr(list.rfind(',') + 1));
    // The field takes 511 characters and a NUL. One to three digit odd numbers up to 281 fill 508
    // characters; ",283" needs four more and would make 512, so 281 is the last item. The sum here
    // is the list, the digits of the next number and its comma.
    EXPECT_GT(list.size() + std::to_string(last + 2).size() + 1, 511u) << "the next item would not have fitted";
}

// ---- Application ------------------------------------------------------------------------------------

TEST_F(Profiles, AccessAndTrunkProfilesProgramThePrivateSettings)
{
    kr_port_entry_t *vm = create(60, KR_PORT_TYPE_VIRT);
    attach(vm, VMKSIM_PORT_VNIC, "vm1.eth0");
    kr_port_entry_t *up = create(20, KR_PORT_TYPE_PHYS);
    attach(up, VMKSIM_PORT_UPLINK, "vmnic3");
    switch_cmd_profile("vm-pg access 44");
    switch_cmd_profile("vm-pg mtu 9000");
    switch_cmd_profile("up-pg trunk 99-102");
    switch_cmd_profile("up-pg native-vlan 99");
    switch_cmd_profile("up-pg mtu 9000");

    // The group name arrives in capitals and still finds "vm-pg", because names match without
    // regard to case. Applying the profile also brings the port up.
    EXPECT_EQ(dravik_port_pg_data_update(60, "VM-PG"), 0);
    EXPECT_EQ(vm->profile_id, profile("vm-pg")->id);
    EXPECT_EQ(vm->priv_info.port_mode, KR_PORT_MODE_ACCESS);
    EXPECT_EQ(vm->priv_info.native_vlan, 44u);
    EXPECT_TRUE(in_bd(44, 60));
    EXPECT_EQ(vm->priv_info.admin_state, KR_PORT_STATE_UP);

    EXPECT_EQ(dravik_port_pg_data_update(20, "up-pg"), 0);
    EXPECT_EQ(up->priv_info.port_mode, KR_PORT_MODE_TRUNK);
    EXPECT_EQ(up->priv_info.native_vlan, 99u);
    // VLAN 99 is both native and in the trunk list, and must be carried like the others. VLAN 103,
    // one past the range, checks the upper end.
    for (uint32_t v : {99u, 100u, 101u, 102u}) {
        EXPECT_TRUE(in_bd(v, 20)) << v;
        EXPECT_TRUE(forwards_priv(20, v)) << v;
    }
    EXPECT_FALSE(forwards_priv(20, 103));
    EXPECT_EQ(up->priv_info.mtu, 9000u);

    uint32_t before = vm->profile_id;
    // An unknown group answers 0 just as an applied one does, so the unchanged profile id is what
    // tells the two apart.
    EXPECT_EQ(dravik_port_pg_data_update(60, "no-such-group"), 0);
    EXPECT_EQ(vm->profile_id, before) << "an unknown group changes nothing";
}

TEST_F(Profiles, AccessProfileRestoresTheVirtualPortsMacAsStatic)
{
    kr_port_entry_t *vm = create(61, KR_PORT_TYPE_VIRT);
    attach(vm, VMKSIM_PORT_VNIC, "vm2.eth0");
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    memcpy(vm->mac, mac, 6);
    ASSERT_EQ(switch_create_vlan(45), 0);
    uint8_t w[4];
    kr_put_le32(w, 45);
    // The VLAN kept for the agent is set to 45, the same one the profile assigns, before the
    // profile is applied. The MAC restored below is logged for that VLAN.
    ASSERT_EQ(kr_set_port_native_vlan(61, w), 0);   // the agent's VLAN of the port
    switch_cmd_profile("pg45 access 45");
    dp_test::log_clear();
    EXPECT_EQ(dravik_port_pg_data_update(61, "pg45"), 0);
    // The log groups the address in two-byte pieces, so 00 50 56 01 02 03 is printed as
    // 0050:5601:0203.
    EXPECT_EQ(dp_test::log_count("restore static mac for ltl 61, vlan 45 0050:5601:0203"), 1);
    EXPECT_EQ(dp_test::log_count("mac restored in BD " + std::to_string(kr_vlan_to_hwbd(45))), 1);
}

TEST_F(Profiles, LayerThreeControlGoesOnlyToHostKernelInterfaces)
{
    tunnel();
    kr_port_entry_t *vm = create(62, KR_PORT_TYPE_VIRT);
    attach(vm, VMKSIM_PORT_VNIC, "web.eth0");
    kr_port_entry_t *vmk = create(63, KR_PORT_TYPE_VIRT);
    attach(vmk, VMKSIM_PORT_VMKNIC, "vmk1");
    switch_cmd_profile("l3 access 50");
    switch_cmd_profile("l3 capability l3control");
    // Discards what the set-up has already sent, so that the one syslog notice counted below must
    // come from the profile.
    dp_test::notify_take();

    // A virtual machine's port: the agent hears of it, nothing else happens.
    const uint32_t port_id = kr_platform_dev_port_id(vm->platform_device);
    // The refusal is not visible in the result, which is 0 as for a success. It shows in the
    // notice and in the port's untouched settings.
    EXPECT_EQ(dravik_port_pg_data_update(62, "l3"), 0);
    std::vector<std::vector<uint8_t>> syslogs = notices_of(KR_DP_NOTIFY_SYSLOG);
    ASSERT_EQ(syslogs.size(), 1u);
    ASSERT_EQ(syslogs[0].size(), KR_SYSLOG_NOTIFY_SIZE);
    EXPECT_STREQ(reinterpret_cast<const char *>(syslogs[0].data() + KR_SYSLOG_TAG_OFF), "krswitchdata");
    const std::string expected = "L3 Control and System VLAN configurations not applied on vethernet port. VMware Port[" +
                                 std::to_string(port_id) +
                                 "] DVPortGroup[l3]. L3 Control can be applied only on VMKernel port. ";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(syslogs[0].data() + KR_SYSLOG_TEXT_OFF)), expected);
    EXPECT_EQ(vm->profile_id, 0u);
    // The whole profile is turned down, not just its capability: access VLAN 50 is not applied
    // either. The port check must therefore come before any setting is written.
    EXPECT_EQ(vm->priv_info.native_vlan, KR_PROFILE_NO_VLAN);
    EXPECT_EQ(kr_ltl_l3_ctrl, 0u);
    EXPECT_TRUE(stun_args("l3if").empty());

    // A host kernel interface becomes the tunnel's layer-3 control interface.
    EXPECT_EQ(dravik_port_pg_data_update(63, "l3"), 0);
    EXPECT_EQ(kr_ltl_l3_ctrl, 63u);
    EXPECT_EQ(vmk->l3_ctrl_if, 1u);
    uint8_t info[KR_PORT_INFO_SIZE];
    // The expected interface name is read back from the port's own information instead of being
    // written out, so the test holds whatever name the port reports.
    ASSERT_EQ(kr_get_port_info(63, info), 0);
    char name[KR_PI_DEVICE_NAME_SIZE];
    kr_get_text(info + KR_PI_DEVICE_NAME, sizeof name, name);
    EXPECT_EQ(stun_args("l3if"), std::vector<std::string>{name});
    EXPECT_EQ(vmk->priv_info.native_vlan, 50u);
    EXPECT_TRUE(notices_of(KR_DP_NOTIFY_SYSLOG).empty());
    EXPECT_EQ(dravik_port_pg_data_update(63, "l3"), 0);
    // The recorded calls are not cleared between updates, so a repeated call to the tunnel would
    // make this 2.
    EXPECT_EQ(stun_args("l3if").size(), 1u) << "the same port again tells the tunnel nothing";

    // A profile without the capability takes it away again.
    switch_cmd_profile("plain access 50");
    EXPECT_EQ(dravik_port_pg_data_update(63, "plain"), 0);
    EXPECT_EQ(kr_ltl_l3_ctrl, 0u);
    EXPECT_EQ(vmk->l3_ctrl_if, 0u);
    // This is the full history of calls: the name when the port took the role, then "(none)" when
    // the plain profile gave it up. The global port number and the port's own mark must be cleared
    // together with it.
    EXPECT_EQ(stun_args("l3if"), (std::vector<std::string>{name, "(none)"}));
}

TEST_F(Profiles, FeatureInterfaceCapability)
{
    kr_port_entry_t *a = create(64, KR_PORT_TYPE_VIRT);
    kr_port_entry_t *b = create(65, KR_PORT_TYPE_VIRT);
    switch_cmd_profile("fv access 60");
    switch_cmd_profile("fv capability feature-veth");
    switch_cmd_profile("fv capability iscsi-multipath");
    switch_cmd_profile("none access 60");
    EXPECT_EQ(dravik_port_pg_data_update(64, "fv"), 0);
    EXPECT_EQ(kr_ltl_veth, 64u);
    EXPECT_EQ(a->feature_veth_if, 1u);
    // The role passes to the most recent port without the first one giving it up. kr_ltl_veth then
    // names 65 while both ports are marked, so the mark alone does not identify the current
    // holder.
    EXPECT_EQ(dravik_port_pg_data_update(65, "fv"), 0);
    EXPECT_EQ(kr_ltl_veth, 65u);
    EXPECT_EQ(a->feature_veth_if, 1u) << "the earlier holder keeps its mark";
    EXPECT_EQ(dravik_port_pg_data_update(65, "none"), 0);
    // The current holder gives the role up and nobody inherits it: the value becomes 0 and does
    // not fall back to port 64, which still has the profile.
    EXPECT_EQ(kr_ltl_veth, 0u);
    EXPECT_EQ(b->feature_veth_if, 0u);
}

TEST_F(Profiles, APortChannelMembersProfileReachesItsChannel)
{
    kr_port_entry_t *member = create(18, KR_PORT_TYPE_PHYS);
    attach(member, VMKSIM_PORT_UPLINK, "vmnic1");
    kr_port_entry_t *pc = create(561, KR_PORT_TYPE_CHAN);
    // This link is how the update finds the channel, so it has to be set before the profile is
    // applied to the member.
    member->pc_ltl = 561;
    switch_cmd_profile("uplink-pg trunk 200");
    EXPECT_EQ(dravik_port_pg_data_update(18, "uplink-pg"), 0);
    EXPECT_EQ(member->profile_id, profile("uplink-pg")->id);
    // The update names port 18 alone, yet the channel gets the same profile id and its settings,
    // and carries VLAN 200.
    EXPECT_EQ(pc->profile_id, profile("uplink-pg")->id);
    EXPECT_EQ(pc->priv_info.port_mode, KR_PORT_MODE_TRUNK);
    EXPECT_TRUE(forwards_priv(561, 200));

    // Applying by id reports an unknown profile with 1 and an error line, whereas an update with
    // an unknown group name returns 0.
    EXPECT_EQ(kr_apply_profile_to_port(561, 999), 1);
    EXPECT_EQ(dp_test::log_count("SWD_PROF_LOOKUP kr_apply_profile_to_port: Error finding profile for id 999"), 1);
}

TEST_F(Profiles, InstallAndPrintCommands)
{
    create(66, KR_PORT_TYPE_VIRT);
    switch_cmd_profile("cmd-pg access 70");
    // The argument is the port's LTL followed by the profile name, and the profile takes effect at
    // once.
    EXPECT_EQ(dravik_cmd_profile_install("66 cmd-pg"), 0);
    EXPECT_EQ(kr_get_ltl_port_entry(66)->priv_info.native_vlan, 70u);
    dp_test::log_clear();
    // A null argument prints the profiles there are. The log was cleared just before, so the
    // counts belong to the print.
    EXPECT_EQ(dravik_cmd_profile_print(nullptr), 0);
    EXPECT_EQ(dp_test::log_count("Profile    : cmd-pg"), 1);
    EXPECT_EQ(dp_test::log_count("Mode       : Access"), 1);
}

}  // namespace
