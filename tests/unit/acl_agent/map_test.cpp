// The ACL agent's id maps, session slots and table operations, called as the
// download callbacks, the QoS agent, the table agent and the debug commands
// call them.
#include <cstring>

#include "acl_agent_env.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"

namespace {

using namespace acl_test;
using agent_env::log_count;
using agent_env::logged;

// Calls the agent's functions directly and judges them by their return codes, the log, the
// operations recorded by agent_env and the contents of acl_map. That map is one global shared by
// the four tables, so an id taken in one test step shapes what the next step gets. The session
// tests work on the two slots in the same direct way. The reference and clean-up tests also script
// the data path's answers, to show when the map must follow the data path and when it must keep an
// id.
class Map : public Env {
protected:
    // Folds a refusal into local id 0, which is never handed out, and passes the code through rc
    // for callers that need it. It is static so that the captureless lambdas below can call it.
    static uint32_t alloc(uint32_t tbl, uint32_t gid, int *rc = nullptr)
    {
        uint32_t lid = 0;
        const int r = kr_map_alloc_lacl_id(tbl, gid, &lid);
        if (rc != nullptr) *rc = r;
        return r == 0 ? lid : 0;
    }
};

TEST_F(Map, TheRingOfLocalIds)
{
    struct Case {
        const char *name;
        // A plain function pointer, so a case cannot capture anything. A failing ASSERT returns
        // from the lambda alone, and the remaining cases still run.
        void (*run)();
    };
    const Case cases[] = {
        {"5 released while the next is 100 is not handed out next",
         [] {
             // On an empty map ids come in order: globals 1001 to 1099 get 1 to 99, which leaves
             // 100 as the next. Global 1005 therefore holds local id 5.
             for (uint32_t g = 1; g <= 99; g++) ASSERT_EQ(alloc(0, 1000 + g), g);
             ASSERT_EQ(kr_map_free_lacl_id(0, 1005), 0);
             EXPECT_EQ(alloc(0, 2000), 100u);
             EXPECT_EQ(acl_map.num_acls, 99u);
         }},
        {"a full map refuses with -22 and stays as it was",
         [] {
             // g % 4 spreads the lists over all four tables, which shows that the 3071 ids are one
             // common pool and not a quota per table.
             for (uint32_t g = 1; g <= 3071; g++) ASSERT_NE(alloc(g % 4, g), 0u);
             const uint32_t next = acl_map.next_lacl_id;
             agent_env::clear_records();
             int rc = 0;
             EXPECT_EQ(alloc(1, 5000, &rc), 0u);
             EXPECT_EQ(rc, -22);
             EXPECT_TRUE(logged("DPAACL_GET_ERROR kraclagent: Add ACL - failed to get a free entry for global to "
                                "local id"));
             EXPECT_EQ(acl_map.num_acls, 3071u);
             EXPECT_EQ(acl_map.next_lacl_id, next);
             EXPECT_EQ(kr_map_get_lacl_id(1, 5000), 0u);
         }},
        {"after 3071 comes 1, never 0",
         [] {
             for (uint32_t g = 1; g <= 3071; g++) ASSERT_EQ(alloc(0, g), g);
             EXPECT_EQ(acl_map.next_lacl_id, 1u);
             // With 3071 and 1 free and the next at 1, the first allocation takes 1. The second
             // has to pass the occupied 2 to 3070 before it finds 3071.
             ASSERT_EQ(kr_map_free_lacl_id(0, 3071), 0);
             ASSERT_EQ(kr_map_free_lacl_id(0, 1), 0);
             EXPECT_EQ(alloc(0, 9001), 1u);
             EXPECT_EQ(alloc(0, 9002), 3071u);
         }},
        {"one global id in two tables has two local ids",
         [] {
             // The key is the pair of table and global id, so freeing 77 in table 1 must leave
             // table 2's entry untouched.
             const uint32_t a = alloc(1, 77), b = alloc(2, 77);
             ASSERT_NE(a, 0u);
             ASSERT_NE(b, 0u);
             EXPECT_NE(a, b);
             ASSERT_EQ(kr_map_free_lacl_id(1, 77), 0);
             EXPECT_EQ(kr_map_get_lacl_id(1, 77), 0u);
             EXPECT_EQ(kr_aclagent_get_local_id(2, 77), b);
             EXPECT_EQ(acl_map.ent[b].tbl_id, 2u);
         }},
        {"table 4 is refused by every map operation",
         [] {
             int rc = 0;
             EXPECT_EQ(alloc(4, 77, &rc), 0u);
             EXPECT_EQ(rc, 2);
             EXPECT_EQ(kr_map_get_lacl_id(4, 77), 0u);
             EXPECT_EQ(kr_map_free_lacl_id(4, 77), -22);
             EXPECT_TRUE(logged("DPAACL_TABLE_ERROR kraclagent: Invalid tbl id 4"));
             EXPECT_TRUE(logged("DPAACL_TABLE_ERROR Table id 4 is invalid!"));
             EXPECT_TRUE(logged("DPAACL_TABLE_ERR kraclagent: Invalid tbl id 4"));
         }},
        {"global id 0 gets no local id",
         [] {
             int rc = 0;
             // A released entry reads gacl_id 0, so a list with global id 0 could not be told from
             // a free entry.
             EXPECT_EQ(alloc(1, 0, &rc), 0u);
             EXPECT_EQ(rc, 2);
             EXPECT_EQ(acl_map.num_acls, 0u);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown comes first because the framework has already run SetUp for this test; the last
        // case is torn down by the framework in turn.
        TearDown();
        SetUp();
        c.run();
    }
}

TEST_F(Map, SessionSlots)
{
    kr_acl_dpa_ses_t *s = nullptr, *again = nullptr;
    ASSERT_EQ(kr_aclagent_alloc_ses(0x10, &s), 0);
    // Values a fresh record would not have, so that a second allocation that reset the record
    // would show.
    s->state = KR_ACL_SES_FAILED;
    s->dp_ses_id = 4;
    kr_int32_list_add(&s->added_acls, 9);
    ASSERT_EQ(kr_aclagent_alloc_ses(0x10, &again), 0);
    EXPECT_EQ(again, s) << "the owner's own record, unchanged";
    EXPECT_EQ(again->state, KR_ACL_SES_FAILED);
    EXPECT_EQ(again->dp_ses_id, 4u);
    EXPECT_TRUE(kr_int32_list_find(&again->added_acls, 9));
    ASSERT_EQ(kr_aclagent_alloc_ses(0x20, &again), 0);
    // 0x10 and 0x20 fill both slots. The out pointer still held 0x20's record, so the null check
    // proves that a refusal overwrites it.
    EXPECT_EQ(kr_aclagent_alloc_ses(0x30, &again), -1);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(kr_mark_session_failed(nullptr), 1);
    EXPECT_EQ(kr_aclagent_close(0x10), 0);
    // Closing clears the owner in place, which is why s can still be read and why a second close
    // by 0x10 finds nothing.
    EXPECT_EQ(s->dov_id, 0u);
    EXPECT_EQ(kr_aclagent_close(0x10), -1);
    EXPECT_EQ(kr_aclagent_alloc_ses(0x30, &again), 0);
    EXPECT_EQ(again, s) << "the freed slot";
}

TEST_F(Map, AReleasedReferenceFreesTheIdInTheTableItsEntryRecords)
{
    const uint32_t lid = alloc(2, 44);
    ASSERT_NE(lid, 0u);
    // The data path destroyed the list (answer 1).
    agent_env::script_fns()[KR_OP_ACL_DEC_REF_CNT] = [](uint32_t, uint8_t *buf, uint32_t size) {
        if (size >= 1) buf[0] = 1;
        return 0;
    };
    // The call is given a local id and no table; table 2 has to come from the map entry.
    EXPECT_EQ(kr_aclagent_del_acl_ref(lid, nullptr), 0);
    ASSERT_EQ(agent_env::calls_of(KR_OP_ACL_DEC_REF_CNT).size(), 1u);
    EXPECT_EQ(kr_get_le32(agent_env::calls_of(KR_OP_ACL_DEC_REF_CNT)[0].sent.data()), lid);
    EXPECT_EQ(kr_map_get_lacl_id(2, 44), 0u);
    EXPECT_EQ(acl_map.num_acls, 0u);
    // A refused release writes its own record and keeps the map.
    const uint32_t kept = alloc(1, 45);
    // The data path refuses without writing an answer, so the record {1103, 641, 0xFFFFFFFF} must
    // come from the agent. The id stays mapped because the list may still be in use there.
    agent_env::script_fns()[KR_OP_ACL_DEC_REF_CNT] = [](uint32_t, uint8_t *, uint32_t) { return 1; };
    uint8_t resp[KR_PDL_RESP_SIZE] = {};
    EXPECT_EQ(kr_aclagent_del_acl_ref(kept, resp), 1);
    EXPECT_EQ(kr_get_le32(resp), 1103u);
    EXPECT_EQ(kr_get_le32(resp + 4), 641u);
    EXPECT_EQ(kr_get_le32(resp + 8), 0xFFFFFFFFu);
    EXPECT_EQ(kr_map_get_lacl_id(1, 45), kept);
    // 247 hands the caller's record to the data path's answer.
    agent_env::script_fns().clear();
    // kept was allocated in the map but never downloaded, so the data path's own answer is a
    // refusal.
    EXPECT_NE(kr_aclagent_add_acl_ref(kept, resp), 0) << "no such list in the data path";
    EXPECT_EQ(agent_env::calls_of(KR_OP_ACL_INC_REF_CNT).size(), 1u);
}

TEST_F(Map, TheTableAgentsSwitchAndCleanUps)
{
    download(kA, 7, 907, deny_http(), {{uplink_if(0), 1}});
    download(kA, 8, 908, deny_http(), {{uplink_if(1), 2}});
    const uint32_t l7 = kr_map_get_lacl_id(kTblA, 7), l8 = kr_map_get_lacl_id(kTblA, 8);
    // A refused switch still cleans the old table when asked to.
    agent_env::clear_records();
    agent_env::status_of()[KR_OP_ACL_SWITCH_PINST_TABLE] = 1;
    EXPECT_EQ(kr_aclagent_switch_lookup_tbl(kTblB, kTblA, 1), 1);
    agent_env::status_of().clear();
    EXPECT_EQ(acl_ops(), (std::vector<uint32_t>{370, 367, 369, 369}));
    EXPECT_EQ(agent_env::calls_of(KR_OP_CLEANUP_PACL_TABLE)[0].arg, kTblA);
    std::vector<uint32_t> cleared;
    for (auto &c : agent_env::calls_of(KR_OP_CLEAR_ACL)) cleared.push_back(c.arg);
    // The order in which the lists are cleared is left open, so both sides are compared sorted.
    std::sort(cleared.begin(), cleared.end());
    EXPECT_EQ(cleared, (std::vector<uint32_t>{std::min(l7, l8), std::max(l7, l8)}));
    EXPECT_EQ(acl_map.num_acls, 0u);
    EXPECT_TRUE(dp_lists().empty());
    EXPECT_TRUE(dp_instances(kTblA).empty());
    // Everything: each table, 212, and table 0 in force.
    download(kB, 9, 909, deny_http(), {{uplink_if(0), 1}});
    // Puts kTblB in force first, so that ending on table 0 is a real change.
    ASSERT_EQ(kr_aclagent_switch_lookup_tbl(kTblB, 0, 0), 0);
    agent_env::clear_records();
    EXPECT_EQ(kr_aclagent_cleanup_datapath(), 0);
    // The single 369 follows the third 367: list 9 is the one list left, and it is cleared right
    // after its own table's instances.
    EXPECT_EQ(acl_ops(), (std::vector<uint32_t>{367, 367, 367, 369, 367, 212, 370}));
    EXPECT_EQ(agent_env::calls_of(KR_OP_ACL_SWITCH_PINST_TABLE)[0].arg, 255u);
    EXPECT_EQ(agent_env::dp_read32(KR_OP_ACL_GET_LOOKUP_TABLE, 0) & 0xFF, 0u);
    EXPECT_TRUE(dp_lists().empty());
    EXPECT_TRUE(dp_instances(kTblB).empty());
    EXPECT_EQ(acl_map.num_acls, 0u);
}

TEST_F(Map, TheDumpShowsEveryTable)
{
    alloc(2, 31);
    kr_debug_print_kraclagent = 0;   // the dump prints whatever the switch says
    agent_env::clear_records();
    EXPECT_EQ(kr_aclagent_dump_gid(), 0);
    // Headings are expected for all four tables although three are empty; global 31 got local id 1
    // as the first allocation on a fresh map.
    EXPECT_EQ(log_count("kraclagent: -------- "), 4u);
    EXPECT_EQ(log_count("kraclagent: Global id   Local id"), 4u);
    for (int t = 0; t < 4; t++) EXPECT_TRUE(logged("kraclagent: Table " + std::to_string(t)));
    EXPECT_TRUE(logged("kraclagent:     31      1"));
}

}  // namespace
