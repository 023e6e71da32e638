// Two supervisors of one host, each downloading into its own lookup table,
// and the table agent moving the traffic from one's lists to the other's
// when the second becomes the configuring supervisor, then dropping every
// table.
#include <algorithm>

#include "acl_agent_env.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krtableagent.h"

namespace {

using namespace acl_test;

// Denies TCP 10.1.1.1:40000 -> 10.2.2.2:'port' and permits the rest.
sup_acl::Trie deny_port(uint32_t port)
{
    sup_acl::RuleSet set;
    set.kind = sup_acl::KeyKind::ipv4;
    set.dims = {0, 1, 5, 6, 7};
    auto any = [&](uint16_t f) { return sup_acl::Range{0, sup_acl::field_max(set.kind, f)}; };
    sup_acl::Rule deny;
    deny.id = 1;
    deny.action = 2;
    deny.ranges = {any(0), any(1), {6, 6}, any(6), {port, port}};
    sup_acl::Rule rest;
    rest.id = 2;
    rest.ranges = {any(0), any(1), any(5), any(6), any(7)};
    set.rules = {deny, rest};
    return sup_acl::compile(set);
}

class TwoSup : public Env {
protected:
    // Of a TCP frame to 'port' from vm0, whether vm1 got it.
    static bool passes(uint32_t port)
    {
        const bytes f = fixture("ipv4_tcp", (int)port);
        collected("vm1.eth0");
        inject("vm0.eth0", f);
        return collected("vm1.eth0", &f) == 1;
    }
};

TEST_F(TwoSup, TheTrafficFollowsTheConfiguringSupervisorsLists)
{
    ASSERT_NO_FATAL_FAILURE(vlan10_ports());
    ASSERT_TRUE(passes(80) && passes(8080)) << "no list in force yet";
    // The same global id in each supervisor's own table.
    ASSERT_NO_FATAL_FAILURE(download(kA, 7, 907, deny_port(80), {{vnic_if(0), 1}}));
    ASSERT_NO_FATAL_FAILURE(download(kB, 7, 907, deny_port(8080), {{vnic_if(0), 1}}));
    const uint32_t la = kr_map_get_lacl_id(kTblA, 7), lb = kr_map_get_lacl_id(kTblB, 7);
    ASSERT_NE(la, 0u);
    ASSERT_NE(lb, 0u);
    EXPECT_NE(la, lb);
    ASSERT_EQ(dp_instances(kTblA).size(), 1u);
    ASSERT_EQ(dp_instances(kTblB).size(), 1u);
    EXPECT_EQ(kr_get_le32(dp_instances(kTblA)[0].data() + KR_ACL_PINST_ACL_ID), la);
    EXPECT_EQ(kr_get_le32(dp_instances(kTblB)[0].data() + KR_ACL_PINST_ACL_ID), lb);
    EXPECT_TRUE(passes(80)) << "neither table is in force";

    // A configures the host.
    ASSERT_EQ(kr_tableagent_notify(key_of(kA), 2, 0), 0);
    EXPECT_EQ(agent_env::dp_read32(KR_OP_ACL_GET_LOOKUP_TABLE, 0) & 0xFF, kTblA);
    EXPECT_FALSE(passes(80));
    EXPECT_TRUE(passes(8080));

    // B takes over; A's table is emptied behind it.
    agent_env::clear_records();
    ASSERT_EQ(kr_tableagent_notify(key_of(kB), 2, 0), 0);
    auto sw = agent_env::calls_of(KR_OP_ACL_SWITCH_PINST_TABLE);
    ASSERT_EQ(sw.size(), 1u);
    EXPECT_EQ(sw[0].arg, kTblB);
    EXPECT_EQ(kr_get_le32(sw[0].sent.data()), kTblA);
    EXPECT_EQ(acl_ops(), (std::vector<uint32_t>{370, 367, 369}));
    EXPECT_EQ(agent_env::calls_of(KR_OP_CLEANUP_PACL_TABLE)[0].arg, kTblA);
    EXPECT_EQ(agent_env::calls_of(KR_OP_CLEAR_ACL)[0].arg, la);
    EXPECT_TRUE(passes(80)) << "at once";
    EXPECT_FALSE(passes(8080));
    EXPECT_TRUE(dp_instances(kTblA).empty());
    EXPECT_EQ(kr_map_get_lacl_id(kTblA, 7), 0u);
    EXPECT_EQ(dp_lists(), (std::vector<uint32_t>{lb}));

    // Every table dropped: no list, no instance, table 0 in force.
    ASSERT_EQ(kr_tableagent_notify(0, 5, 0), 0);
    EXPECT_TRUE(dp_lists().empty());
    for (uint32_t t = 0; t < KR_ACLAGENT_MAX_TBLS; t++) EXPECT_TRUE(dp_instances(t).empty()) << t;
    EXPECT_EQ(agent_env::dp_read32(KR_OP_ACL_GET_LOOKUP_TABLE, 0) & 0xFF, 0u);
    EXPECT_EQ(acl_map.num_acls, 0u);
    EXPECT_TRUE(passes(80) && passes(8080));
}

}  // namespace
