// The host port tables: lookups in both directions with their first-match and
// fall-through rules, virtual and physical adds and removes, the maximum of
// virtual ports, the attach record's adapter number, and the uplink query
// that must stay inside the host's array.
#include "hostports_test_util.h"

namespace {

using namespace hostports_test;

void use_phys(uint32_t slot, uint32_t port_id, uint32_t ltl)
{
    kr_phys_port_table[slot].port_id = port_id;
    kr_phys_port_table[slot].ltl = ltl;
    kr_phys_port_table[slot].in_use = 1;
}

void use_record(kr_veth_plessor_entry_t &r, uint32_t port_id, uint32_t ltl, uint32_t dv)
{
    r.port_id = port_id;
    r.ltl = ltl;
    r.in_use = 1;
    r.dv_port_id = dv;
}

class Tables : public HostTables {};

TEST_F(Tables, LookupsTakeTheFirstMatchAndFallThroughAsTheHostExpects)
{
    use_phys(2, 0x100, 19);
    use_phys(5, 0x100, 22);                      // the same host port again: the lower slot wins
    use_phys(7, 0x200, 0);                       // in use without its LTL yet
    use_phys(9, 0x600, 30);                      // an LTL outside its own slot (13) is still found
    use_phys(0, 0x900, 17);
    kr_phys_port_table[0].in_use = 0;            // its own slot, not in use
    kr_veth_port_table[51].ltl = 0;              // and a virtual one, its own slot 51 removed
    kr_veth_port_table[60].ltl = 0;              // (a removed slot stays in use without its LTL)
    kr_veth_port_table[8].port_id = 0x700;
    kr_veth_port_table[8].ltl = 100;
    ASSERT_EQ(kr_veth_port_table_add(3, 0x200, nullptr), 52u);
    kr_veth_port_table[3].dv_port_id = 33;
    use_record(kr_veth_plessor_table[2], 0x400, 10, 44);
    use_record(kr_veth_vns_plessor, 0x300, 6, 77);
    use_record(kr_veth_arp_plessor, 0x500, 16, 88);
    kr_phys_port_table[2].dv_port_id = 22;

    struct Case {
        const char *name;
        uint32_t (*fn)(uint32_t);
        uint32_t arg;
        uint32_t want;
    };
    const Case cases[] = {
        {"uplink by id", kr_port_dev_to_ltl, 0x100, 19},
        {"an uplink entry without LTL falls through to the virtual ports", kr_port_dev_to_ltl, 0x200, 52},
        {"unknown id", kr_port_dev_to_ltl, 0x999, 0},
        {"layer-2 device port", kr_veth_port_dev_to_ltl, 0x400, 10},
        {"service-node port", kr_veth_port_dev_to_ltl, 0x300, 6},
        {"ARP port", kr_veth_port_dev_to_ltl, 0x500, 16},
        {"virtual LTL to host port", kr_veth_ltl_to_port_dev, 52, 0x200},
        {"service-node LTL to host port", kr_veth_ltl_to_port_dev, 6, 0x300},
        {"device LTL is not a virtual one", kr_veth_ltl_to_port_dev, 10, 0},
        {"device LTL to host port", kr_veth_plessor_to_port_dev, 10, 0x400},
        {"uplink LTL to host port", kr_phys_ltl_to_port_dev, 22, 0x100},
        {"uplink LTL held in another slot", kr_phys_ltl_to_port_dev, 30, 0x600},
        {"the LTL of an uplink slot not in use", kr_phys_ltl_to_port_dev, 17, 0},
        {"virtual LTL held in another slot", kr_veth_ltl_to_port_dev, 100, 0x700},
        {"the LTL of a removed virtual slot", kr_veth_ltl_to_port_dev, 109, 0},
        {"DV port of a virtual LTL", kr_get_dv_port_id, 52, 33},
        {"DV port of an uplink", kr_get_dv_port_id, 19, 22},
        {"DV port of a device port", kr_get_dv_port_id, 10, 44},
        {"DV port of the service-node port", kr_get_dv_port_id, 6, 77},
        {"DV port of LTL 7", kr_get_dv_port_id, 7, 0},
        {"DV port of a port channel", kr_get_dv_port_id, 561, 0},
        {"is physical", kr_is_physical_port, 0x100, 1},
        {"a device port is virtual", kr_is_virtual_port, 0x400, 1},
        {"the service-node port is in neither table", kr_is_virtual_port, 0x300, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.fn(c.arg), c.want);
    }
    EXPECT_EQ(kr_get_port_table_index(0x100, KR_PORT_KIND_PHYS), 2u);
    EXPECT_EQ(kr_get_port_table_index(0x200, KR_PORT_KIND_VIRT), 3u);
    EXPECT_EQ(kr_get_port_table_index(0x999, KR_PORT_KIND_VIRT), KR_NO_SLOT);
    EXPECT_EQ(kr_platform_is_veth_enabled(48), 0u);
    EXPECT_EQ(kr_platform_is_veth_enabled(561), 0u);
    EXPECT_EQ(kr_platform_is_veth_enabled(52), 2u);
}

TEST_F(Tables, VirtualSlotsStayCreatedAndAKnownPortKeepsItsSlot)
{
    // From load on every slot below the maximum is in use with its port created.
    EXPECT_EQ(kr_veth_port_table[299].in_use, 1u);
    EXPECT_NE(kr_get_valid_port_entry(49 + 299), nullptr);
    EXPECT_EQ(kr_veth_port_table[300].in_use, 0u);
    EXPECT_EQ(kr_card.max_ports[1], 300u);

    const uint8_t mac[6] = {2, 0, 0, 0, 0, 7};
    ASSERT_EQ(kr_veth_port_table_add(4, 0x700, mac), 53u);
    EXPECT_EQ(kr_get_port_platform_device(53), &kr_veth_port_table[4]);
    EXPECT_EQ(kr_veth_port_table[4].enabled, 2u);
    // The same host port again, for another slot: its LTL, nothing changed.
    EXPECT_EQ(kr_veth_port_table_add(9, 0x700, nullptr), 53u);
    EXPECT_EQ(kr_veth_port_table[9].port_id, 0u);
    EXPECT_EQ(kr_veth_port_table_add(300, 0x701, nullptr), 0u) << "a slot at the maximum";

    kr_veth_port_table[4].attach_status = 5;
    kr_veth_port_table_remove(4);
    EXPECT_EQ(kr_veth_port_table[4].in_use, 1u);
    EXPECT_EQ(kr_veth_port_table[4].port_id, 0u);
    EXPECT_EQ(kr_veth_port_table[4].attach_status, 5u);
    EXPECT_EQ(kr_get_port_platform_device(53), nullptr);
    EXPECT_NE(kr_get_valid_port_entry(53), nullptr) << "the port made at load stays";
    EXPECT_EQ(kr_get_unused_port_number(0x702, KR_PORT_KIND_VIRT), 0u);
    ASSERT_EQ(kr_veth_port_table_add(0, 0x702, nullptr), 49u);
    EXPECT_EQ(kr_get_unused_port_number(0x703, KR_PORT_KIND_VIRT), 1u);
}

TEST_F(Tables, MaximumOfVirtualPorts)
{
    ASSERT_EQ(kr_veth_port_table_add(250, 0x800, nullptr), 299u);
    EXPECT_EQ(wyr_set_max_ports(301), 0xFFFFFFFFu);
    EXPECT_EQ(kr_max_veth_ports, 300);
    EXPECT_EQ(wyr_set_max_ports(216), 0u);
    EXPECT_EQ(kr_card.max_ports[1], 216u);
    // Slot 250 is outside every scan now.
    EXPECT_EQ(kr_veth_port_dev_to_ltl(0x800), 0u);
    EXPECT_EQ(kr_get_port_table_index(0x800, KR_PORT_KIND_VIRT), KR_NO_SLOT);
    EXPECT_EQ(kr_veth_port_table_add(250, 0x801, nullptr), 0u);
    EXPECT_EQ(wyr_set_max_ports(300), 0u);
    EXPECT_EQ(kr_veth_port_dev_to_ltl(0x800), 299u);
}

TEST_F(Tables, UplinksAddedOnceRemovedWithTheirAttachStatusKept)
{
    const uint8_t mac[6] = {2, 0, 0, 0, 1, 3};
    ASSERT_EQ(kr_phys_port_table_add(0x900, mac, "vmnic3"), 20u);
    const kr_phys_port_entry_t &e = kr_phys_port_table[3];
    EXPECT_EQ(e.port_id, 0x900u);
    EXPECT_EQ(e.in_use, 1u);
    EXPECT_EQ(e.link_reported, 0u);
    EXPECT_EQ(kr_get_port_platform_device(20), &kr_phys_port_table[3]);
    EXPECT_EQ(kr_get_valid_port_entry(20)->connect_reuse, 1u);

    EXPECT_EQ(memcmp(kr_get_valid_port_entry(20)->mac, mac, 6), 0);

    // Again: only a MAC that is still all zero is filled in.
    const uint8_t other[6] = {2, 0, 0, 0, 1, 4};
    EXPECT_EQ(kr_phys_port_table_add(0x900, other, "vmnic7"), 20u);
    EXPECT_EQ(memcmp(kr_get_valid_port_entry(20)->mac, mac, 6), 0);
    memset(kr_get_valid_port_entry(20)->mac, 0, 6);
    EXPECT_EQ(kr_phys_port_table_add(0x900, other, "vmnic7"), 20u);
    EXPECT_EQ(memcmp(kr_get_valid_port_entry(20)->mac, other, 6), 0);
    EXPECT_EQ(kr_phys_port_table[7].in_use, 0u);

    kr_phys_port_table[3].attach_status = 6;
    kr_phys_port_table_remove(3);
    EXPECT_EQ(e.in_use, 0u);
    EXPECT_EQ(e.port_id, 0u);
    EXPECT_EQ(e.link_state, 2u);
    EXPECT_EQ(e.speed, 0u);
    EXPECT_EQ(e.dv_port_id, KR_NO_DV_PORT);
    EXPECT_EQ(e.attach_status, 6u);
    EXPECT_NE(kr_get_valid_port_entry(20), nullptr) << "the port stays created";
    EXPECT_EQ(kr_phys_port_table_add(0x901, nullptr, "vmnic3"), 20u) << "the slot is free again";
    kr_phys_port_table_remove(32);
    EXPECT_EQ(log_count("kr_phys_port_table_remove: Invalid port 32"), 1);
}

TEST_F(Tables, AttachStatusDvPortAndNamesOfAPort)
{
    ASSERT_EQ(kr_veth_port_table_add(6, 0xA00, nullptr), 55u);
    ASSERT_EQ(kr_phys_port_table_add(0xB00, nullptr, "vmnic1"), 18u);
    EXPECT_EQ(kr_set_port_attach_status(0xA00, 3), 0u);
    EXPECT_EQ(kr_veth_port_table[6].attach_status, 3u);
    EXPECT_EQ(kr_set_port_attach_status(0xB00, 4), 0u);
    EXPECT_EQ(kr_phys_port_table[1].attach_status, 4u);
    EXPECT_EQ(kr_set_port_attach_status(0xC00, 4), 0xFFFFFFFFu);

    wyr_update_dv_port_id(0xA00, 1234);
    wyr_update_dv_port_id(0xB00, 99);
    wyr_update_dv_port_id(0xB00, 0xFFFFFFFF);   // changes nothing
    EXPECT_EQ(kr_veth_ltl_to_dvport(55), 1234u);
    EXPECT_EQ(kr_veth_dvport_to_ltl(1234), 55u);
    EXPECT_EQ(kr_phys_port_get_dv_port(0xB00), 99u);
    EXPECT_EQ(kr_veth_port_get_dv_port(0xC00), 0xFFFFFFFFu);

    // A new port group is applied to the port; the same one again is not.
    kr_veth_port_update_vm_info(0xA00, "web01.eth0", "pg-red", "4210e7c4");
    kr_veth_port_update_vm_info(0xA00, "web01.eth0", "pg-red", "4210e7c4");
    EXPECT_STREQ(kr_veth_port_table[6].client_name, "web01.eth0");
    EXPECT_STREQ(kr_veth_port_table[6].vm_uuid, "4210e7c4");
    EXPECT_EQ(kr_veth_port_table[6].vm_info_set, 1u);
    EXPECT_EQ(profiles_applied(), std::vector<std::string>{"55 pg-red"});
    kr_phys_port_update_vm_info(0xB00, "vmnic1", "uplinks");
    EXPECT_STREQ(kr_phys_port_table[1].pg_name, "uplinks");

    struct Case {
        const char *dst;
        const char *src;
        uint32_t size;
        uint32_t copied;
        const char *after;
    };
    const Case cases[] = {
        {"abc", "xyz", 8, 1, "xyz"},     {"abc", "abc", 8, 0, "abc"}, {"abc", "", 8, 0, "abc"},
        {"abc", "xyz", 3, 0, "abc"},     {"abcdef", "abcdXX", 4, 0, "abcdef"},
        {"abc", "a-long-name", 5, 1, "a-lo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.src) + " over " + c.dst);
        char dst[16] = {};
        strcpy(dst, c.dst);
        EXPECT_EQ(kr_update_string_if_changed(dst, c.src, c.size), c.copied);
        EXPECT_STREQ(dst, c.after);
    }
    EXPECT_EQ(kr_update_string_if_changed(nullptr, "x", 8), 0u);
}

TEST_F(Tables, AdapterNumberFromTheClientName)
{
    struct Case {
        const char *name;
        const char *cut;
        uint8_t number;
    };
    const Case cases[] = {
        {"web01.eth2", "web01", 2},
        {"db ethernet10", "db", 10},
        {".eth2", ".eth2", 255},
        {" ethernet3", " ethernet3", 255},
        {"web01.eth", "web01.eth", 255},
        {"web01", "web01", 255},
        {"x.eth300", "x", 44},           // kept in 8 bits
        {"vm.eth1.eth7", "vm.eth1", 7},  // only the last suffix
        {"a", "a", 255},
        {"", "", 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t rec[KR_ATTACH_REC_SIZE] = {};
        kr_put_text(rec + KR_ATTACH_CLIENT_NAME_OFF, KR_ATTACH_CLIENT_NAME_SIZE, c.name);
        kr_attach_parse_adapter_number(rec);
        EXPECT_EQ(rec[KR_ATTACH_PORT_KIND_OFF], 4u);
        EXPECT_EQ(rec[KR_ATTACH_NIC_NUMBER_OFF], c.number);
        EXPECT_STREQ(reinterpret_cast<const char *>(rec + KR_ATTACH_CLIENT_NAME_OFF), c.cut);
    }
    // A name that fills its 64 bytes is read inside them.
    uint8_t rec[KR_ATTACH_REC_SIZE];
    memset(rec, 'a', sizeof rec);
    memcpy(rec + KR_ATTACH_CLIENT_NAME_OFF + 58, ".eth12", 6);
    kr_attach_parse_adapter_number(rec);
    EXPECT_EQ(rec[KR_ATTACH_NIC_NUMBER_OFF], 12u);
    EXPECT_EQ(rec[KR_ATTACH_CLIENT_NAME_OFF + 58], 0u);
    EXPECT_EQ(rec[KR_ATTACH_DS_UUID_OFF], 'a') << "nothing past the name";
}

TEST_F(Tables, SwitchUuidOfTheAttachRecord)
{
    uint8_t rec[KR_ATTACH_REC_SIZE];
    memset(rec, 0xEE, sizeof rec);
    strcpy(kr_switch_uuid_cache, "50 2a 7f 1e");
    kr_attach_fill_switch_uuid(rec);
    EXPECT_STREQ(reinterpret_cast<const char *>(rec + KR_ATTACH_DS_UUID_OFF), "50 2a 7f 1e");
    EXPECT_EQ(rec[KR_ATTACH_DS_UUID_OFF + KR_SWITCH_UUID_SIZE - 1], 0u);
    EXPECT_EQ(rec[KR_ATTACH_DS_UUID_OFF + KR_SWITCH_UUID_SIZE], 0xEEu) << "nothing past the field";
    EXPECT_EQ(rec[KR_ATTACH_DS_UUID_OFF - 1], 0xEEu);
    // An empty cache asks rq9v, whose switch has no UUID here: an empty field.
    kr_switch_uuid_cache[0] = 0;
    kr_attach_fill_switch_uuid(rec);
    EXPECT_EQ(rec[KR_ATTACH_DS_UUID_OFF], 0u);
}

TEST_F(Tables, UplinkQueryWritesOnlyWhereTheHostGaveRoom)
{
    ASSERT_EQ(kr_phys_port_table_add(0xD00, nullptr, "vmnic0"), 17u);
    ASSERT_EQ(kr_phys_port_table_add(0xD01, nullptr, "vmnic1"), 18u);
    ASSERT_EQ(kr_phys_port_table_add(0xD02, nullptr, "vmnic2"), 19u);
    kr_phys_port_update_vm_info(0xD00, "vmnic0", nullptr);
    kr_phys_port_update_vm_info(0xD01, "a-nic-name-of-more-than-thirty-two-characters", nullptr);
    kr_phys_port_update_vm_info(0xD02, "vmnic2", nullptr);

    // The host's array has two slots and a guard behind them.
    char names[3][32];
    memset(names, 'G', sizeof names);
    wyr_port_query_t q{0x77, 0, 0, names, 2};
    EXPECT_EQ(wyr_port_query_add_phys_port(17, &q, 1064), 0u);
    EXPECT_EQ(wyr_port_query_add_phys_port(18, &q, 1064), 0u);
    EXPECT_EQ(wyr_port_query_add_phys_port(19, &q, 1064), 0xBAD0001u);
    EXPECT_EQ(q.uplink_count, 2u);
    EXPECT_STREQ(names[0], "vmnic0");
    EXPECT_EQ(strlen(names[1]), 31u);
    EXPECT_EQ(names[2][0], 'G');
    // Unknown uplinks and a record the length does not hold.
    q.uplink_count = 0;
    EXPECT_EQ(wyr_port_query_add_phys_port(20, &q, 1064), 0xBAD0001u);
    EXPECT_EQ(log_count("Error getting local phys port for phys LTL 20"), 1);
    EXPECT_EQ(wyr_port_query_add_phys_port(17, &q, 8), 0xBAD0001u);
    EXPECT_EQ(q.uplink_count, 0u);
}

}  // namespace
