// The table agent's ids, its events and the move of a supervisor's table.
#include "krtableagent.h"
#include "sup_env.h"

namespace {

class TableAgent : public Store {
protected:
    void SetUp() override
    {
        Store::SetUp();
        ASSERT_EQ(kr_tableagent_init(), 0);
    }
    void TearDown() override
    {
        kr_tableagent_exit();
        Store::TearDown();
    }
};

TEST_F(TableAgent, IdsOneToThreeThenNone)
{
    uint32_t id = 9;
    for (uint32_t key : {11u, 22u, 33u}) {
        ASSERT_EQ(kr_tableagent_alloc_tbl_id(key, &id), 0);
        EXPECT_EQ(kr_tableagent_get_tbl_id(key), id);
    }
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(kr_tableagent_alloc_tbl_id(44, &id), 4);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(kr_tableagent_get_tbl_id(44), 0u);
    EXPECT_EQ(kr_tableagent_alloc_tbl_id(44, nullptr), 2);
    // An insertion start that needs an id fails the same way and stores nothing.
    EXPECT_EQ(kr_tableagent_notify(44, 3, 0), 4);
    EXPECT_TRUE(logged("Unable to allocate table id for dov 44"));
    EXPECT_EQ(kr_tableagent_get_tbl_id(44), 0u);

    // A stale supervisor gives its id back; the reset empties everything.
    EXPECT_EQ(kr_tableagent_notify(22, 6, 0), 0);
    EXPECT_EQ(kr_tableagent_get_tbl_id(22), 0u);
    EXPECT_EQ(kr_tblagent_used_tbl_map[2], 0);
    EXPECT_EQ(kr_tableagent_alloc_tbl_id(55, &id), 0);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(kr_tableagent_notify(0, 5, 0), 0);
    EXPECT_EQ(kr_tableagent_get_lookup_tbl_id(), 0u);
    for (uint32_t i = 1; i <= 3; i++) EXPECT_EQ(kr_tblagent_used_tbl_map[i], 0);
}

TEST_F(TableAgent, InsertionStartAndApply)
{
    // The start cleans the new table; the apply records the supervisor's
    // table as the one in force.
    EXPECT_EQ(kr_tableagent_notify(77, 3, 0), 0);
    EXPECT_EQ(kr_tableagent_get_tbl_id(77), 1u);
    EXPECT_EQ(kr_tableagent_notify(77, 1, 0), 0);
    EXPECT_EQ(kr_tableagent_get_lookup_tbl_id(), 1u);
    EXPECT_EQ(kr_tblagent_used_tbl_map[1], 1);
    EXPECT_EQ(kr_tableagent_notify(88, 2, 0), 2);   // no table of its own
    log_lines().clear();
    EXPECT_EQ(kr_tableagent_notify(77, 4, 0), 0);
    EXPECT_TRUE(logged("TABLEAGENT_UNSUPPORTED krtableagent: Ignored operation4"));
}

TEST_F(TableAgent, StaleSupervisorsTableStaysTakenWhileTheTrafficUsesIt)
{
    uint32_t id = 0;
    ASSERT_EQ(kr_tableagent_alloc_tbl_id(12, &id), 0);
    ASSERT_EQ(kr_int32_list_add_data(&kr_tblagent_dov2tbl_map, KR_TBLAGENT_LOOKUP_KEY, &id), 0);   // the traffic's table
    EXPECT_EQ(kr_tableagent_notify(12, 6, 0), 0);
    EXPECT_EQ(kr_tableagent_get_tbl_id(12), 0u);
    EXPECT_EQ(kr_tblagent_used_tbl_map[1], 1);
    ASSERT_EQ(kr_tableagent_alloc_tbl_id(13, &id), 0);
    EXPECT_EQ(id, 2u);   // not the table in use

    ASSERT_EQ(kr_table_agent_replace_dov_id_tbl_id_mapping(13, 14), 0);
    EXPECT_EQ(kr_tableagent_get_tbl_id(13), 0u);
    EXPECT_EQ(kr_tableagent_get_tbl_id(14), 2u);
    EXPECT_EQ(kr_table_agent_replace_dov_id_tbl_id_mapping(999, 1000), -1);
    EXPECT_TRUE(logged("Could not find dov id 999 in the list"));
}

// The supervisor store tells the table agent of every record it deletes.
TEST_F(TableAgent, DeletedSupervisorsGiveTheirTablesBack)
{
    const mac6 a{0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    make(a, 0);
    uint32_t key = kr_get_mac_hash(kr_mac(a.data())), id = 0;
    ASSERT_EQ(kr_tableagent_alloc_tbl_id(key, &id), 0);
    kr_dov_info_delete_all();
    EXPECT_EQ(kr_tableagent_get_tbl_id(key), 0u);
    EXPECT_EQ(kr_tblagent_used_tbl_map[id], 0);
}

}  // namespace
