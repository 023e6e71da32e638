// Physical port slots: the slot an uplink gets by its NIC's number or through
// the NIC map, never the slot of a port still connected; the map built from
// the host's NIC list; and the map kept as host data.
#include <set>

#include "hostports_test_util.h"

namespace {

using namespace hostports_test;

class Slots : public HostTables {
protected:
    void SetUp() override
    {
        HostTables::SetUp();
        dravik_pnicmap_init();
        use_pnic_host_opaque_data = 0;
        kr_pnic_host_data_ignored = 0;
        pnic_ports_count = 0;
        memset(kr_pnic_name_table, 0, sizeof kr_pnic_name_table);
    }
    // A slot another host port holds.
    static void hold_slot(uint32_t s)
    {
        kr_phys_port_table[s].port_id = 0x5000 + s;
        kr_phys_port_table[s].ltl = 17 + s;
        kr_phys_port_table[s].in_use = 1;
    }
    // The host's NIC list as the agent hands it to the data path.
    static void host_nics(const std::vector<std::string> &names)
    {
        for (uint32_t i = 0; i < names.size() && i < KR_CARD_PNIC_ROWS; i++)
            strncpy(kr_pnic_name_table[i], names[i].c_str(), KR_CARD_PNIC_NAME_SIZE - 1);
        pnic_ports_count = (uint32_t)names.size();
    }
};

TEST_F(Slots, ByTheNicsNumberWhileTheMapIsEmpty)
{
    struct Case {
        const char *name;
        const char *nic;          // null: no name
        std::set<uint32_t> held;  // slots other ports hold
        uint32_t ltl;             // 0: refused
        uint32_t flag;            // use_pnic_host_opaque_data afterwards
    };
    const Case cases[] = {
        {"vmnic3 gets slot 3", "vmnic3", {}, 20, 0},
        {"vmnic31 gets the last slot", "vmnic31", {}, 48, 0},
        {"vmnic40 gets the highest free slot", "vmnic40", {31}, 47, 1},
        {"vmnic40 with every slot held", "vmnic40", {}, 0, 1},
        {"a letter after the fifth character", "vmnicA", {}, 48, 1},
        {"five characters: slot 0", "vmnic", {}, 17, 0},
        {"fewer than five characters", "nic", {}, 17, 0},
        {"no name: the first free slot", nullptr, {0, 1}, 19, 0},
        // A slot that another port holds is never taken over.
        {"vmnic3 while slot 3 is held", "vmnic3", {3}, 17, 0},
        {"five characters while slot 0 is held", "vmnic", {0}, 18, 0},
        {"no number and every slot held", "cdnicX", {}, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        bool all = c.ltl == 0;
        for (uint32_t s = 0; s < KR_PHYS_PORTS; s++)
            if (all || c.held.count(s) != 0) hold_slot(s);
        const kr_phys_port_entry_t before = kr_phys_port_table[c.ltl != 0 ? c.ltl - 17 : 0];
        EXPECT_EQ(kr_phys_port_table_add(0x100, nullptr, c.nic), c.ltl);
        EXPECT_EQ(use_pnic_host_opaque_data, c.flag);
        if (c.ltl == 0) {
            EXPECT_EQ(kr_phys_port_table[0].port_id, before.port_id) << "no entry overwritten";
            EXPECT_EQ(kr_get_port_table_index(0x100, KR_PORT_KIND_PHYS), KR_NO_SLOT);
        } else {
            EXPECT_EQ(kr_phys_port_table[c.ltl - 17].port_id, 0x100u);
        }
        for (uint32_t s : c.held) EXPECT_EQ(kr_phys_port_table[s].port_id, 0x5000 + s) << s;
    }
}

TEST_F(Slots, ThroughTheNicMap)
{
    host_nics({"vmnic0", "cdnic-a", "vmnic5", "cdnic-b"});
    dravik_create_pnic_index_table();
    ASSERT_EQ(kr_pnic_count, 4);
    EXPECT_EQ(use_pnic_host_opaque_data, 1u) << "names without a number";

    EXPECT_EQ(kr_phys_port_table_add(0x200, nullptr, "vmnic5"), 22u);
    // A NIC whose entry has no slot gets the highest free one, written into its entry.
    EXPECT_EQ(kr_phys_port_table_add(0x201, nullptr, "cdnic-a"), 48u);
    EXPECT_EQ(pnic_array[1].slot, 31u);
    EXPECT_EQ(kr_phys_port_table_add(0x202, nullptr, "cdnic-b"), 47u);
    EXPECT_EQ(pnic_array[3].slot, 30u);
    // After a remove, the same NIC gets its slot back.
    kr_phys_port_table_remove(31);
    EXPECT_EQ(kr_phys_port_table_add(0x203, nullptr, "cdnic-a"), 48u);

    // A NIC not in the map takes an empty map entry of the same index as a free slot.
    EXPECT_EQ(kr_phys_port_table_add(0x204, nullptr, "cdnNew"), 46u);
    EXPECT_STREQ(pnic_array[29].name, "cdnNew");
    EXPECT_EQ(pnic_array[29].slot, 29u);

    // The map's slot is held by a port still connected: placed elsewhere.
    kr_phys_port_table_remove(5);
    hold_slot(5);
    EXPECT_EQ(kr_phys_port_table_add(0x205, nullptr, "vmnic5"), 17u);
    EXPECT_EQ(kr_phys_port_table[5].port_id, 0x5005u);
    EXPECT_EQ(log_count("vmnic vmnic5 tried to get port 5, but it's already in use."), 1);
    // No name: refused rather than put over slot 0's port.
    hold_slot(1);
    for (uint32_t s = 2; s < KR_PHYS_PORTS; s++)
        if (kr_phys_port_table[s].in_use == 0) hold_slot(s);
    EXPECT_EQ(kr_phys_port_table_add(0x206, nullptr, nullptr), 0u);
    EXPECT_EQ(kr_phys_port_table[0].port_id, 0x205u);
}

TEST_F(Slots, NicMapFromTheHostsNics)
{
    std::vector<std::string> nics;
    for (int i = 0; i < 32; i++) nics.push_back("vmnic" + std::to_string(i));
    host_nics(nics);
    dravik_create_pnic_index_table();
    EXPECT_EQ(kr_pnic_count, 32);
    for (uint32_t i = 0; i < 32; i++) EXPECT_EQ(pnic_array[i].slot, i) << i;
    EXPECT_EQ(use_pnic_host_opaque_data, 0u);

    struct Case {
        const char *name;
        uint32_t slot;
        uint32_t flag;
        const char *log;
    };
    const Case cases[] = {
        {"vmnic32", KR_PNIC_NO_SLOT, 1, "Nicname is > vmnic32. Assign phys slot from end"},
        {"vmnic", KR_PNIC_NO_SLOT, 0, nullptr},
        {"vmnicX1", KR_PNIC_NO_SLOT, 1, nullptr},
        {"a-name-longer-than-thirty-one-characters", KR_PNIC_NO_SLOT, 1, nullptr},
        {"vmnic07", 7, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dravik_pnicmap_init();
        use_pnic_host_opaque_data = 0;
        log_clear();
        host_nics({c.name});
        dravik_create_pnic_index_table();
        EXPECT_EQ(pnic_array[0].slot, c.slot);
        EXPECT_EQ(strlen(pnic_array[0].name), std::min<size_t>(strlen(c.name), 31));
        EXPECT_EQ(use_pnic_host_opaque_data, c.flag);
        if (c.log != nullptr) {
            EXPECT_EQ(log_count(c.log), 1);
        }
    }

    // With 33 NICs the first 32 are entered and the limit said once.
    dravik_pnicmap_init();
    log_clear();
    pnic_ports_count = 33;
    dravik_create_pnic_index_table();
    EXPECT_EQ(kr_pnic_count, 32);
    EXPECT_EQ(log_count("System has reached32 Physical Nics"), 1);
}

std::vector<uint8_t> pnicmap_record(const std::vector<std::string> &names)
{
    std::vector<uint8_t> rec(KR_PNICMAP_REC_SIZE, 0);
    kr_put_le32(&rec[0], 3);
    kr_put_le32(&rec[4], 1280);
    for (uint32_t i = 0; i < 32; i++) {
        if (i < names.size()) kr_put_text(&rec[8 + 40 * i], 33, names[i].c_str());
        kr_put_le32(&rec[8 + 40 * i + 36], i < names.size() ? 20 - i : 0xFFFF);
    }
    kr_put_le32(&rec[1288], 0xFFFFFFFF);
    kr_put_le32(&rec[1292], 0);
    return rec;
}

TEST_F(Slots, MapKeptAsHostData)
{
    host_nics({"cdnic-a", "cdnic-b"});
    dravik_create_pnic_index_table();
    ASSERT_EQ(use_pnic_host_opaque_data, 1u);

    struct Bad {
        const char *name;
        size_t offset;
        uint32_t value;
    };
    const Bad bad[] = {{"feature type", 0, 4}, {"map length", 4, 1279}, {"end marker", 1288, 0}, {"end length", 1292, 1}};
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        std::vector<uint8_t> rec = pnicmap_record({"cdnic-a", "cdnic-b"});
        kr_put_le32(&rec[b.offset], b.value);
        EXPECT_EQ(krplatform_host_od_pnicmap_config_set(rec.data(), (uint32_t)rec.size()), 0xFFFFFFFFu);
        EXPECT_EQ(pnic_array[0].slot, KR_PNIC_NO_SLOT);
    }
    // Shorter data than the record is refused without a read past its end.
    std::vector<uint8_t> full = pnicmap_record({"cdnic-a", "cdnic-b"});
    std::vector<uint8_t> cut(full.begin(), full.end() - 1);
    EXPECT_EQ(krplatform_host_od_pnicmap_config_set(cut.data(), (uint32_t)cut.size()), 0xFFFFFFFFu);
    EXPECT_EQ(krplatform_host_od_pnicmap_config_set(nullptr, 1296), 0xFFFFFFFFu);

    // The same NICs: the stored slots become the map's.
    EXPECT_EQ(krplatform_host_od_pnicmap_config_set(full.data(), (uint32_t)full.size()), 0u);
    EXPECT_EQ(pnic_array[0].slot, 20u);
    EXPECT_EQ(pnic_array[1].slot, 19u);
    EXPECT_EQ(kr_phys_port_table_add(0x300, nullptr, "cdnic-b"), 17u + 19);

    // Other NICs: the host data is ignored from then on.
    std::vector<uint8_t> other = pnicmap_record({"cdnic-a", "cdnic-c"});
    kr_put_le32(&other[8 + 36], 9);
    EXPECT_EQ(krplatform_host_od_pnicmap_config_set(other.data(), (uint32_t)other.size()), 0u);
    EXPECT_EQ(kr_pnic_host_data_ignored, 1u);
    EXPECT_EQ(pnic_array[0].slot, 20u);
    EXPECT_EQ(krplatform_host_od_pnicmap_config_set(full.data(), (uint32_t)full.size()), 0u);
    EXPECT_EQ(pnic_array_hd[0].slot, 20u);
    EXPECT_EQ(kr_pnic_host_data_ignored, 1u);

    // The get writes the whole record, or nothing into a shorter buffer.
    std::vector<uint8_t> out(1295, 0xAB);
    EXPECT_EQ(krplatform_host_od_pnicmap_config_get(out.data(), (uint32_t)out.size()), 0xFFFFFFFFu);
    EXPECT_EQ(out[0], 0xABu);
    out.assign(1296, 0);
    EXPECT_EQ(krplatform_host_od_pnicmap_config_get(out.data(), (uint32_t)out.size()), 1296u);
    EXPECT_EQ(kr_get_le32(&out[0]), 3u);
    EXPECT_EQ(kr_get_le32(&out[4]), 1280u);
    EXPECT_STREQ(reinterpret_cast<const char *>(&out[8 + 40]), "cdnic-b");
    EXPECT_EQ(kr_get_le32(&out[8 + 40 + 36]), 19u);
    EXPECT_EQ(kr_get_le32(&out[1288]), 0xFFFFFFFFu);
    use_pnic_host_opaque_data = 0;
    EXPECT_EQ(krplatform_host_od_pnicmap_config_get(out.data(), (uint32_t)out.size()), 0u);
    EXPECT_EQ(log_count("kr_pci: Don't need to update OD with PNICMAP info"), 1);
}

}  // namespace
