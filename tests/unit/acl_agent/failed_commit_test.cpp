// A commit the data path refuses part-way, with two supervisors: the data
// path frees its session slot whatever the outcome, so the supervisor's
// abort must not reach the slot another supervisor has taken since. Of the
// lists the partial commit installed, the one an installed instance uses
// keeps its local id; the one no instance took goes from the data path with
// its id, so that the supervisor can download it again.
#include <algorithm>

#include "acl_agent_env.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"

namespace {

using namespace acl_test;

class FailedCommit : public Env {};

TEST_F(FailedCommit, TheAbortLeavesTheNextSessionAloneAndClearsTheListsNoInstanceTook)
{
    // Instances are checked against the ports only in the table in force.
    ASSERT_EQ(kr_aclagent_switch_lookup_tbl(kTblA, 0, 0), 0);
    sup_pdl::driver a = driver(kA), b = driver(kB);
    ASSERT_EQ(a.open()->opcode, sup_pdl::OPEN_OK);
    kr_acl_dpa_ses_t *sa = nullptr, *sb = nullptr;
    ASSERT_EQ(kr_aclagent_get_ses(key_of(kA), &sa), 0);
    const uint32_t slot = sa->dp_ses_id;
    sup_pdl_acl::send_list(a, 7, 907, deny_http(), {{uplink_if(0), 1}});
    sup_pdl_acl::send_list(a, 8, 908, five_tuple(20), {{uplink_if(1), 1}});
    ASSERT_EQ(a.verify()->opcode, sup_pdl::VERIFY_OK);
    // The uplink of list 8's instance leaves between verify and commit.
    agent_env::ctl("port remove vmnic1");
    auto r = a.commit();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, sup_pdl::COMMIT_FAIL);
    EXPECT_EQ(r->code, 1164u);
    EXPECT_EQ(sa->state, KR_ACL_SES_VERIFIED);
    const uint32_t l7 = kr_map_get_lacl_id(kTblA, 7), l8 = kr_map_get_lacl_id(kTblA, 8);

    // B's open gets the slot the data path freed.
    ASSERT_EQ(b.open()->opcode, sup_pdl::OPEN_OK);
    ASSERT_EQ(kr_aclagent_get_ses(key_of(kB), &sb), 0);
    EXPECT_EQ(sb->dp_ses_id, slot);

    agent_env::clear_records();
    r = a.abort();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, sup_pdl::ABORT_OK);
    EXPECT_TRUE(agent_env::calls_of(KR_OP_SES_ABORT).empty()) << "nothing sent to B's slot";
    EXPECT_EQ(sb->state, KR_ACL_SES_OPEN);

    // List 7, in force on vmnic0, keeps its id; list 8 is gone with its id.
    const std::vector<uint32_t> held = dp_lists();
    EXPECT_NE(std::find(held.begin(), held.end(), l7), held.end());
    EXPECT_EQ(acl_map.ent[l7].gacl_id, 7u);
    EXPECT_EQ(std::find(held.begin(), held.end(), l8), held.end()) << "list 8 left in the data path";
    EXPECT_EQ(kr_map_get_lacl_id(kTblA, 8), 0u);
    EXPECT_EQ(acl_map.ent[l8].gacl_id, 0u);
    // B's session goes on and commits; no allocation hands list 7's id out.
    sup_pdl_acl::send_list(b, 7, 917, deny_http(), {{uplink_if(0), 2}});
    for (uint32_t g = 100; g < 140; g++) {
        uint32_t lid = 0;
        ASSERT_EQ(kr_map_alloc_lacl_id(3, g, &lid), 0);
        EXPECT_NE(lid, l7);
    }
    ASSERT_EQ(b.verify()->opcode, sup_pdl::VERIFY_OK);
    EXPECT_EQ(b.commit()->opcode, sup_pdl::COMMIT_OK);

    // A downloads list 8 again, to a port that is there.
    ASSERT_EQ(a.open()->opcode, sup_pdl::OPEN_OK);
    sup_pdl_acl::send_list(a, 8, 908, five_tuple(20), {{uplink_if(0), 2}});
    EXPECT_EQ(a.verify()->opcode, sup_pdl::VERIFY_OK);
    EXPECT_EQ(a.commit()->opcode, sup_pdl::COMMIT_OK);
    EXPECT_NE(kr_map_get_lacl_id(kTblA, 8), 0u);
}

}  // namespace
