// The "acl" text commands written to the module's command entry as an
// operator writes them, and operation 310: what they write to the log, and
// that they change nothing but the statistics they reset.
#include <cstring>
#include <string>

#include "acl_env.h"
#include "unit/dp_log_reader.h"
#include "kr_bytes.h"
#include "kracl_pinst.h"
#include "kracl_stats.h"
#include "krdebug.h"
#include "krpontak.h"

namespace {

using acl_test::bytes;
using sup_acl::CDim;
using sup_acl::CNode;
using sup_acl::Trie;

// Three rules in one leaf.
Trie leaf_rules()
{
    Trie t{};
    t.kind = sup_acl::KeyKind::ipv4;
    t.dim_map = {0};
    t.rules = {{11, 1, 0, 0, {{0, 9}}}, {12, 2, 0, 0, {{10, 19}}}, {13, 1, 0, 0, {{20, 29}}}};
    t.orig_numrules = 3;
    t.nodes = {CNode{1, 0, true, {}, {0, 1, 2}, {CDim{{0, 0xFFFFFFFF}, 0, 1}}, {}}};
    t.root = 1;
    return t;
}

void run(const std::string &line) { EXPECT_EQ(pontak_write_proc(line.c_str(), (int)line.size()), (int)line.size()); }

std::vector<std::string> lines_after(const std::string &line)
{
    dp_test::log_clear();
    run(line);
    std::vector<std::string> out;
    for (const std::string &l : dp_test::log_lines())
        if (l.find("pontak") == std::string::npos) out.push_back(l);
    return out;
}

class AclCmds : public acl_test::Engine {
protected:
    void SetUp() override
    {
        acl_test::Engine::SetUp();
        saved_acl = kr_debug_print_kracl;
        saved_hcuts = kr_debug_print_krhcuts;
        kr_debug_print_kracl |= KR_LVL_DEBUG | KR_LVL_LOG;
        kr_debug_print_krhcuts |= KR_LVL_DEBUG;
    }
    void TearDown() override
    {
        kr_debug_print_kracl = saved_acl;
        kr_debug_print_krhcuts = saved_hcuts;
        acl_test::Engine::TearDown();
    }
    uint32_t saved_acl = 0, saved_hcuts = 0;
};

TEST_F(AclCmds, ListPaclsRunsItsOwnRowAndWritesNothing)
{
    ASSERT_EQ(acl_test::download(3, KR_ACL_KIND_IPV4, leaf_rules(), 1), 0u);
    EXPECT_TRUE(lines_after("acl list pacls").empty());
    EXPECT_TRUE(lines_after("acl list pacls 3 17").empty());
    EXPECT_TRUE(lines_after("acl stats enable 3").empty());
    const auto list = lines_after("acl list");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], "dravik_cmd_list_acls: ****** Table of ACL ids ****** ");
    EXPECT_EQ(list[1], "dravik_cmd_list_acls: ACL-ID 3  Ref-Cnt 0 ");
    EXPECT_EQ(list[2], "dravik_cmd_list_acls: ");
    kr_debug_print_kracl &= ~KR_LVL_DEBUG;
    EXPECT_TRUE(lines_after("acl list").empty());
}

TEST_F(AclCmds, StatsShowTotalsAndRuleCountersAndClearKeepsTheEntrysSize)
{
    ASSERT_EQ(acl_test::download(4, KR_ACL_KIND_IPV4, leaf_rules(), 1, {}, 0, 0), 0u);
    EXPECT_EQ(lines_after("acl stats 4"), (std::vector<std::string>{"ACL printing stats \n\n"}))
        << "a list without statistics";
    EXPECT_EQ(lines_after("acl stats"), (std::vector<std::string>{"ACL printing stats \n\n"}));

    ASSERT_EQ(acl_test::download(5, KR_ACL_KIND_IPV4, leaf_rules(), 2), 0u);
    acl_struct *acl = kr_acl_slot(5);
    kr_acl_stats_ent_t *ent = kr_acl_stats_entry(acl->stat_id);
    ASSERT_NE(ent, nullptr);
    const uint32_t size = ent->count;
    ASSERT_EQ(size, 3u);
    // The hits the list stage records for frames that match rules 0 and 2,
    // one that is denied by rule 1 and one that matches nothing.
    for (auto [pos, action] : {std::pair{0u, 1u}, {0u, 1u}, {2u, 1u}, {1u, 2u}, {0u, 3u}})
        kr_acl_update_stats(acl->stat_id, ent, pos, action);
    EXPECT_EQ(lines_after("acl stats 0x5"),
              (std::vector<std::string>{"ACL printing stats \n\n", "Stats for ACL 5\n\n", "deny 1 permit 3 nomatch 1\n\n",
                                        "rule0 2\n\n", "rule1 1\n\n", "rule2 1\n\n"}));

    EXPECT_TRUE(lines_after("acl stats clear 5").empty());
    EXPECT_EQ(lines_after("acl stats 5"),
              (std::vector<std::string>{"ACL printing stats \n\n", "Stats for ACL 5\n\n", "deny 0 permit 0 nomatch 0\n\n",
                                        "rule0 0\n\n", "rule1 0\n\n", "rule2 0\n\n"}));
    EXPECT_EQ(ent->count, size) << "the entry keeps its counter count";

    // So operation 225's clear still reaches every rule counter.
    kr_acl_update_stats(acl->stat_id, ent, 2, 1);
    ASSERT_EQ(kr_acl_clear_acl_stats(acl->stat_id), 0u);
    EXPECT_EQ(ent->rules[2], 0u);
}

TEST_F(AclCmds, InstallAndUninstallChangeNothing)
{
    ASSERT_EQ(acl_test::download(3, KR_ACL_KIND_IPV4, leaf_rules(), 1, {acl_test::pinst(18, 1, 3)}), 0u);
    const acl_struct *acl = kr_acl_slot(3);
    const uint32_t refs = acl->ref_cnt;
    uint32_t pinsts[KR_ACL_PINST_TABLES];
    memcpy(pinsts, kr_acl_num_pinsts, sizeof pinsts);
    const uint32_t blocks = acl_test::acl_blocks();
    for (const char *line : {"acl install 3 17", "acl install 3 18", "acl uninstall 3 18", "acl install 4000 17",
                             "acl install 3", "acl uninstall 3 17"}) {
        SCOPED_TRACE(line);
        run(line);
        EXPECT_EQ(acl->ref_cnt, refs);
        EXPECT_EQ(memcmp(pinsts, kr_acl_num_pinsts, sizeof pinsts), 0);
        EXPECT_EQ(acl_test::acl_blocks(), blocks) << "no instance entry left behind";
    }
    kr_pacl_entry_t *e = nullptr;
    EXPECT_EQ(kr_get_pacl(kr_acl_pacl_row(1, 18), KR_ACL_KIND_IPV4, 1, &e), 0u);
    EXPECT_NE(e, nullptr) << "the downloaded instance stays";
    EXPECT_EQ(kr_get_pacl(kr_acl_pacl_row(1, 17), KR_ACL_KIND_IPV4, 1, &e), 0u);
    EXPECT_EQ(e, nullptr);
}

TEST_F(AclCmds, PrintTakesABaseZeroIdAndOperation310NeedsItsBuffer)
{
    ASSERT_EQ(acl_test::download(16, KR_ACL_KIND_IPV4, leaf_rules(), 1), 0u);
    auto out = lines_after("acl print 0x10");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "dravik_cmd_print_acl: Printing Trie information for ACL id 16");
    EXPECT_EQ(dp_test::log_count("krhcuts: Rule id 13"), 1);
    EXPECT_EQ(dp_test::log_count("krhcuts: Node id 1 LEAF level 0 nrules 3"), 1);

    out = lines_after("acl print 17");
    EXPECT_EQ(out.back(), "ACL_STRUCT_GET_ERROR Unable to print trie acl struct is null");
    out = lines_after("acl print 5000");
    EXPECT_EQ(out.back(), "ACL_STRUCT_GET_ERROR Unable to print trie acl struct is null");

    EXPECT_EQ(acl_test::op(KR_OP_PRINT_ACL, 0, nullptr), 2u);
    uint8_t id[4];
    kr_put_le32(id, 16);
    dp_test::log_clear();
    EXPECT_EQ(acl_test::op(KR_OP_PRINT_ACL, 0, id), 0u);
    EXPECT_EQ(dp_test::log_count("kr_print_acl: Printing Trie information for ACL id 16"), 1);
    EXPECT_EQ(dp_test::log_count("krhcuts: Rule id 11"), 1);
    kr_put_le32(id, 20);
    dp_test::log_clear();
    EXPECT_EQ(acl_test::op(KR_OP_PRINT_ACL, 0, id), 0u);
    EXPECT_EQ(dp_test::log_count("ACL_STRUCT_GET_ERROR kr_print_acl: Unable to print trie acl struct is null"), 1);
}

}  // namespace
