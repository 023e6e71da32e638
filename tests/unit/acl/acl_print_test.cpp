// The classifier printer on a three-node trie written by the supervisor
// peer's piece writer and read by the data path's readers, against golden
// log lines; and on tries whose tables were changed where the sender's
// pieces could leave them (missing nodes, empty slots, short child lists,
// an edge back to the root).
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "acl_env.h"
#include "unit/dp_log_reader.h"
#include "kracl_hcuts.h"
#include "krdebug.h"

namespace {

using sup_acl::CDim;
using sup_acl::CNode;
using sup_acl::Trie;

// Every trie in this file's tests is installed under this one id; trie_print is handed the trie
// itself and not the id.
constexpr uint32_t kId = 9;

// A root cut in two along dimension 0, pushing rule 2 into its internal
// list, over two leaves of one rule each.
Trie three_nodes()
{
    Trie t{};
    t.kind = sup_acl::KeyKind::ipv4;
    t.dim_map = {0, 5};
    // A rule has one range per dim_map entry, in that order: rule 200 wants 100 to 199 in
    // dimension 0 and exactly 80 in dimension 5.
    t.rules = {{100, 1, 0, 0, {{0, 99}, {0, 65535}}},
               {200, 2, 0, 0, {{100, 199}, {80, 80}}},
               {300, 1, 0, 0, {{0, 199}, {0, 65535}}}};
    t.orig_numrules = 3;
    // The root's range 0 to 199 is halved into 0 to 99 for node 2 and 100 to 199 for node 3. The
    // second dimension has one cut, so there are 2 times 1 children. The rule at position 2 spans
    // both halves, which is why it sits in the root's own list and not in the leaves.
    t.nodes = {CNode{1, 0, false, {2}, {}, {CDim{{0, 199}, 1, 2}, CDim{{0, 65535}, 0, 1}}, {2, 3}},
               CNode{2, 1, true, {}, {0}, {CDim{{0, 99}, 0, 1}, CDim{{0, 65535}, 0, 1}}, {}},
               CNode{3, 1, true, {}, {1}, {CDim{{100, 199}, 0, 1}, CDim{{0, 65535}, 0, 1}}, {}}};
    t.root = 1;
    t.max_depth = 1;
    t.bucket = 16;
    t.push = 1;
    t.spfac = 4;
    t.max_nodes = 4000;
    return t;
}

// The printer's lines, the node addresses masked.
std::string printed()
{
    // Node addresses change from run to run, so everything after the words is replaced before the
    // text meets the golden file.
    static const std::regex addr("node addr .*$");
    std::string out;
    // The prefix test keeps the printer's lines and drops what other code logged meanwhile.
    for (const std::string &l : dp_test::log_lines())
        if (l.rfind("krhcuts: ", 0) == 0) out += std::regex_replace(l, addr, "node addr ADDR") + "\n";
    return out;
}

// A file that cannot be opened gives an empty string, so the test then fails on the comparison.
std::string golden(const char *name)
{
    std::ifstream f(std::string(KR_TEST_GOLDEN_DIR) + "/acl/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Holds the printer's debug bit on during a test. The mask is a global that outlives the test, so
// it is saved whole and put back.
class Printer : public acl_test::Engine {
protected:
    void SetUp() override
    {
        acl_test::Engine::SetUp();
        saved = kr_debug_print_krhcuts;
        kr_debug_print_krhcuts |= KR_LVL_DEBUG;
    }
    void TearDown() override
    {
        kr_debug_print_krhcuts = saved;
        acl_test::Engine::TearDown();
    }
    // The trie stays part of the installed record: tests borrow the pointer and do not free it.
    // Null means the install failed.
    hcuts_trie_t *install(const Trie &t)
    {
        acl_struct *a = acl_test::install(kId, KR_ACL_KIND_IPV4, t);
        return a != nullptr ? a->trie : nullptr;
    }
    uint32_t saved = 0;
};

TEST_F(Printer, AThreeNodeTriePrintsItsHeaderMapRulesAndNodesLevelByLevel)
{
    hcuts_trie_t *trie = install(three_nodes());
    ASSERT_NE(trie, nullptr);
    // Cleared after the install, so that the comparison covers the lines of this one print.
    dp_test::log_clear();
    trie_print(trie);
    EXPECT_EQ(printed(), golden("trie_print_three_nodes.txt"));

    // With the bit clear nothing is written.
    kr_debug_print_krhcuts &= ~KR_LVL_DEBUG;
    dp_test::log_clear();
    trie_print(trie);
    EXPECT_EQ(printed(), "");
}

TEST_F(Printer, ATrieWithoutDimensionsPrintsAnEmptyMapAndRulesWithoutRanges)
{
    Trie t{};
    t.kind = sup_acl::KeyKind::ipv4;
    t.rules = {{41, 1, 0, 0, {}}, {42, 2, 0, 0, {}}};
    t.orig_numrules = 2;
    // A single leaf names both rules and has neither dimensions nor children, which goes with the
    // empty dim_map.
    t.nodes = {CNode{1, 0, true, {}, {0, 1}, {}, {}}};
    hcuts_trie_t *trie = install(t);
    ASSERT_NE(trie, nullptr);
    dp_test::log_clear();
    trie_print(trie);
    const std::string out = printed();
    // The seven lines are searched as one block, so a range line between two rules or an entry
    // under the map heading would break the match.
    EXPECT_NE(out.find("krhcuts: -------------- Dimension Map-------------- \n"
                       "krhcuts: -------------- Hypercut rules -----------------\n"
                       "krhcuts: Rule 0 -----------\n"
                       "krhcuts: Rule id 41\n"
                       "krhcuts: Rule 1 -----------\n"
                       "krhcuts: Rule id 42\n"
                       "krhcuts: -------------- Hypercut trie nodes---------------\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("dim index"), std::string::npos);
}

// Tries as a sender could leave them: what is printed and what is walked.
TEST_F(Printer, MissingNodesEmptySlotsAndShortChildListsAreWalkedSafely)
{
    hcuts_trie_t *trie = install(three_nodes());
    ASSERT_NE(trie, nullptr);
    // The node table is indexed by node id, so the root, id 1, is at nodes[1].
    hcuts_node_t *root = trie->nodes[1];
    // Kept aside because one case nulls this table entry, and its undo needs the pointer again.
    hcuts_node_t *third = trie->nodes[3];
    // Collects the ids in printed order. The prefix is 17 characters long and the id runs to the
    // next space, so "krhcuts: Node id 3 null! Error " gives "3".
    auto nodes_printed = [] {
        std::vector<std::string> ids;
        for (const std::string &l : dp_test::log_lines())
            if (l.rfind("krhcuts: Node id ", 0) == 0) ids.push_back(l.substr(17, l.find(' ', 17) - 17));
        return ids;
    };
    // The cases change one shared trie in turn. With num_children at 1 the printed count is still
    // 2: that number follows the cuts, while the walk stops at the end of the list.
    struct Case {
        const char *what;
        std::function<void()> change, undo;
        // Expected ids in printed order, which is not slot order: 40 stands in child slot 0 and is
        // still expected after 3.
        std::vector<std::string> nodes;
        const char *also;   // a line that must be there
    } cases[] = {
        {"an empty child slot is neither printed nor visited", [&] { root->children[1] = KR_HCUTS_NO_CHILD; },
         [&] { root->children[1] = 3; }, {"1", "2"}, "krhcuts: Number of children 2"},
        {"a child whose node is missing prints as null and the walk goes on", [&] { trie->nodes[3] = nullptr; },
         [&] { trie->nodes[3] = third; }, {"1", "2", "3"}, "krhcuts: Node id 3 null! Error "},
        {"a child beyond the node table prints as null", [&] { root->children[0] = 40; },
         [&] { root->children[0] = 2; }, {"1", "3", "40"}, "krhcuts: 40\t"},
        {"root id 0 prints no node", [&] { trie->root_node_id = 0; }, [&] { trie->root_node_id = 1; }, {},
         "krhcuts: Rule id 300"},
        {"a child list shorter than the cuts is not read past", [&] { root->num_children = 1; },
         [&] { root->num_children = 2; }, {"1", "2"}, "krhcuts: Number of children 2"},
        {"an edge back to the root prints the root once", [&] { root->children[1] = 1; },
         [&] { root->children[1] = 3; }, {"1", "2"}, "krhcuts: 1\t"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        dp_test::log_clear();
        trie_print(trie);
        // Undone before the checks, so the next case and the teardown find the trie whole whatever
        // this case printed.
        c.undo();
        EXPECT_EQ(nodes_printed(), c.nodes);
        EXPECT_GE(dp_test::log_count(c.also), 1);
        // One heading per print shows that the edge back to the root does not start the output
        // over.
        EXPECT_EQ(dp_test::log_count("krhcuts:  ============= Hypercut Trie info =============== "), 1);
    }
    dp_test::log_clear();
    const uint16_t ids[] = {4, 7};
    trie_print_ruleids(ids, 2);
    trie_print_ruleids(ids, 0);
    // One text covers both calls: a line for each id and a single empty one, so a count of 0
    // prints no id.
    EXPECT_EQ(printed(), "krhcuts: 4\nkrhcuts: 7\nkrhcuts: \n");
}

}  // namespace
