// The VLAN bitmap helpers of the cache items.
#include <cstdio>
#include <string>
#include <vector>

#include "cache_env.h"
#include "krlog.h"

namespace cache_test {
namespace {

// Builds a bitmap from a list of VLAN numbers. The init call has to come first, because b is an
// uninitialised local and setting a bit changes just that bit. An empty list gives the empty
// bitmap used by the "empty" cases.
bmp4096_t vlans(std::initializer_list<int> v)
{
    bmp4096_t b;
    bmp4096_init(&b);
    for (int n : v) bmp4096_set_bit(&b, n);
    return b;
}

// Walks the set bits upwards until the iterator returns a negative number, so expected lists have
// to be written in ascending order. Bit 0 counts as a member, since the loop goes on while n >= 0.
std::vector<int> members(const bmp4096_t &b)
{
    std::vector<int> out;
    for (int n = bmp4096_first_bit(&b); n >= 0; n = bmp4096_next_bit(&b, n)) out.push_back(n);
    return out;
}

using Bitmaps = Cache;

TEST_F(Bitmaps, OrClear)
{
    struct or_case {
        const char *name;
        bmp4096_t target, msg;
        uint32_t size, op;
        std::vector<int> after;
    };
    // Op 1 adds the message's VLANs to the target, while 2 and 0 both remove them: {5, 6, 7} less
    // {6, 7} leaves {5}. VLAN 0 in a message is skipped in both directions.
    const or_case cases[] = {
        {"empty message: unchanged", vlans({5}), vlans({}), 516, 1, {5}},
        {"add", vlans({5}), vlans({6, 4095}), 516, 1, {5, 6, 4095}},
        {"remove with 2", vlans({5, 6, 7}), vlans({6, 7}), 516, 2, {5}},
        {"remove with 0", vlans({5, 6}), vlans({6}), 516, 0, {5}},
        {"VLAN 0 never added", vlans({}), vlans({0, 9}), 516, 1, {9}},
        {"VLAN 0 never removed", vlans({0, 9}), vlans({0, 9}), 516, 2, {0}},
        {"another size: unchanged", vlans({5}), vlans({6}), 512, 1, {5}},
    };
    for (const or_case &k : cases) {
        SCOPED_TRACE(k.name);
        bmp4096_t t = k.target;
        // The answer is 0 even when the size is not 516, so only the member list below shows that
        // such a message was ignored.
        EXPECT_EQ(kr_or_clear_bmp(&t, &k.msg, k.size, k.op), 0);
        EXPECT_EQ(members(t), k.after);
    }
    bmp4096_t t = vlans({});
    EXPECT_EQ(kr_or_clear_bmp(nullptr, &t, 516, 1), -1);
    EXPECT_EQ(kr_or_clear_bmp(&t, nullptr, 516, 1), -1);
}

TEST_F(Bitmaps, AddAndDeleteSets)
{
    struct split_case {
        const char *name;
        bmp4096_t old_b, new_b;
        std::vector<int> add, del;
    };
    const split_case cases[] = {
        {"equal", vlans({1, 2}), vlans({1, 2}), {}, {}},
        {"from empty", vlans({}), vlans({3, 100}), {3, 100}, {}},
        {"to empty", vlans({3}), vlans({}), {}, {3}},
        {"both ways", vlans({1, 2, 3}), vlans({2, 3, 4}), {4}, {1}},
    };
    for (const split_case &k : cases) {
        SCOPED_TRACE(k.name);
        // VLAN 7 is in none of the cases, so it would turn up in the results if the helper added
        // to its outputs instead of clearing them. For "both ways", new {2, 3, 4} without old {1,
        // 2, 3} gives add {4}, and the reverse gives del {1}.
        bmp4096_t add = vlans({7}), del = vlans({7});   // outputs start empty
        EXPECT_EQ(kr_get_add_del_vlan_bmp(&k.old_b, &k.new_b, &add, &del), 0);
        EXPECT_EQ(members(add), k.add);
        EXPECT_EQ(members(del), k.del);
    }
    bmp4096_t x = vlans({});
    EXPECT_EQ(kr_get_add_del_vlan_bmp(&x, &x, &x, nullptr), -1);
}

TEST_F(Bitmaps, NodesAllocationAndRelease)
{
    kr_vlan_cache_t &vc = a->cache.vlan_cache;
    auto *node = reinterpret_cast<kr_pvlan_cache_node_t *>(&vc);   // any non-null node
    vc.pvlan[4101] = node;
    // Slot 4102 is filled too, so the null expected for it below cannot come from an empty slot.
    vc.pvlan[4102] = node;
    EXPECT_EQ(kr_get_vlan_cache_node(&vc, 7, 4101), node);
    EXPECT_EQ(kr_get_vlan_cache_node(&vc, 7, 4102), nullptr);
    EXPECT_EQ(kr_get_vlan_cache_node(&vc, 5, 99), &vc.vlan);
    EXPECT_EQ(kr_get_vlan_cache_node(&vc, 10, 0), &vc.dai_vlan);
    EXPECT_EQ(kr_get_vlan_cache_node(&vc, 11, 0), nullptr);
    // The borrowed address is no real node, so it leaves the table before the fixture's teardown
    // releases the supervisors.
    vc.pvlan[4101] = vc.pvlan[4102] = nullptr;

    kr_bmp_cache_t pair{};
    EXPECT_EQ(kr_alloc_bmp(516, nullptr), -1);
    ASSERT_EQ(kr_alloc_bmp(516, &pair.cached), 0);
    // The size field counts the bit storage alone: 4096 / 8 = 512 bytes, four fewer than the 516
    // asked for.
    EXPECT_EQ(pair.cached->size, 512u);
    EXPECT_EQ(bmp4096_bitcount(pair.cached), 0u);
    bmp4096_set_bit(pair.cached, 12);
    bmp4096_t *kept = pair.cached;
    // A pointer that is already set is refused, and both the old bitmap and its bit 12 survive.
    EXPECT_EQ(kr_alloc_bmp(516, &pair.cached), -1);
    EXPECT_EQ(pair.cached, kept);
    EXPECT_TRUE(bmp4096_is_bit_set(pair.cached, 12));
    ASSERT_EQ(kr_alloc_bmp(516, &pair.temp), 0);
    kr_delete_bmp(&pair);   // both go back to the heap (the store's exit checks it is empty)
    EXPECT_EQ(pair.cached, nullptr);
    EXPECT_EQ(pair.temp, nullptr);
    kr_delete_bmp(nullptr);
}

TEST_F(Bitmaps, ListsInRuns)
{
    kr_debug_print_krbmp_api = 0xff;
    bmp4096_t b = vlans({1, 2, 3, 10});
    kr_bmp_msg_print_info("VLANs", &b, 516);
    // Neighbouring VLANs fold into a range: 1, 2, 3 become 1-3, and 10 stands alone.
    EXPECT_TRUE(logged("VLANs - List : 1-3,10"));
    bmp4096_t e = vlans({});
    kr_bmp_msg_print_info("None", &e, 516);
    EXPECT_TRUE(logged("None - List <empty>"));
    // Cleared so that the emptiness check covers just the next two calls, one with another size
    // and one with a null title.
    log_lines().clear();
    kr_bmp_msg_print_info("Other", &b, 512);
    kr_bmp_msg_print_info(nullptr, &b, 516);
    EXPECT_TRUE(log_lines().empty());
    kr_bmp_msg_print("Dbg", &b, 516);
    EXPECT_TRUE(logged("kr_print_bmp4096_dbg("));
    EXPECT_TRUE(logged("Dbg - List : 1-3,10"));
    // The debug mask is a global that outlives this test, so it does not stay at 0xff.
    kr_debug_print_krbmp_api = 0x87;

    char path[] = "/tmp/cache_bmp_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE *f = fdopen(fd, "w+");
    kr_log_set_output(f);
    // The pair borrows b from the stack, so it must not go to kr_delete_bmp. Its null temp is what
    // prints as an empty list.
    kr_bmp_cache_t pair{&b, nullptr};
    kr_print_bmp_cache("Title", &pair);
    // The log lets go of the file before it is read back and closed, or later log lines would go
    // to a closed stream.
    kr_log_set_output(nullptr);
    fflush(f);
    rewind(f);
    std::string text;
    for (int c; (c = fgetc(f)) != EOF;) text += (char)c;
    fclose(f);
    unlink(path);
    EXPECT_NE(text.find(": Title\n"), std::string::npos) << text;
    EXPECT_NE(text.find(": Temp   : "), std::string::npos) << text;
    EXPECT_NE(text.find(": List <empty>\n"), std::string::npos) << text;
    EXPECT_NE(text.find(": List : 1-3,10"), std::string::npos) << text;
}

}  // namespace
}  // namespace cache_test
