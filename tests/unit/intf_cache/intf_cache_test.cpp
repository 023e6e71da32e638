// The interface cache against the real data path, on stand-in per-port rows
// defined here that store and push nothing and log that they ran (the rows
// that ran are read from their log lines): the dispatch of items, apply by LTL
// class with the reset of ports nothing was re-sent for, switchover between
// two caches, the temporary clean-up, the seeding of uplink and channel
// nodes at insertion start, and the refusal of LTLs past the node array.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "intf_env.h"
#include "kr_bytes.h"
#include "krdebug.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krheap.h"
#include "krintf_cache.h"
#include "krlog.h"
#include "krport_items.h"

// The stand-in rows and node initialisers: each logs "<function>: ran".
static int ran(const char *fn)
{
    // rows_run() and the initialiser check parse this text, so a change to its shape has to be
    // made there too.
    kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "%s: ran", fn);
    return 0;
}
// Defines the five operations of one row. Update logs and then answers 1 through the comma
// operator, the other four answer 0. The arguments are unnamed and unread, so a node changes only
// through the cache code or the test itself.
#define STAND_IN_ITEM(stem)                                                                                  \
    int kr_##stem##_update_cache(intf_cache *, kr_cfg_spec_t *) { return ran(__func__), 1; }                 \
    int kr_##stem##_delete_cache(intf_cache *) { return ran(__func__); }                                     \
    int kr_##stem##_apply_cache(intf_cache *, kr_port_config_t *, uint8_t *) { return ran(__func__); }       \
    int kr_##stem##_switch_cache(intf_cache *, intf_cache *, kr_port_config_t *, uint8_t *) { return ran(__func__); } \
    int kr_##stem##_temp_cleanup_cache(intf_cache *, uint32_t) { return ran(__func__); }
KR_INTF_ITEM_STEMS(STAND_IN_ITEM)
// What the port-channel row asks of the VLAN-list rows stood in above.
int kr_remove_intf_all_vlans_except_native(intf_cache *, uint32_t) { return 0; }
int kr_remove_intf_all_pvlans_except_native(intf_cache *, uint32_t) { return 0; }
// __func__ yields the initialiser's full name, which the order check on a new node compares as it
// stands.
int kr_port_sgid_cache_node_init(intf_cache *) { return ran(__func__); }
int kr_port_pinned_sgid_cache_node_init(intf_cache *) { return ran(__func__); }
int kr_port_psec_cache_node_init(intf_cache *) { return ran(__func__); }
int kr_port_vlan_vxlan_map_cache_node_init(intf_cache *) { return ran(__func__); }
int kr_port_vns_org_init_cache(intf_cache *) { return ran(__func__); }
int kr_port_vns_svcbind_init_cache(intf_cache *) { return ran(__func__); }
// The DHCP snooping agent's feature removal asks the real rows' clean-up, which stands in here too.
int kr_dhcps_intf_cache_cleanup(kr_cfg_spec_t *) { return 0; }

namespace {

using namespace intf_test;

// Sample LTLs by class: at apply 20 gets the rows with mask bit 2, 100 those with bit 1 and 561
// those with bit 4. 21 is a second uplink for tests that need two.
constexpr uint32_t kUplink = 20, kUplink2 = 21, kVeth = 100, kChannel = 561;

// The per-port rows in table order with the classes they serve at apply.
struct Row {
    // The part of the function names between "kr_" and "_<operation>_cache".
    const char *stem;
    // The item sub type that leads to this row; it is also the row's bit number in a node's
    // processed bitmap, as 11 for vlan_list.
    uint32_t sub_type;
    // Class bits: 1 virtual port, 2 uplink, 4 port channel, 8 the LTLs 10 and 12. A mask of 7
    // serves the first three, 9 the virtual ports and the last group.
    uint8_t mask;
};
// The order matters: what ran is compared with this table as a whole vector. It is the order the
// rows run in, not that of the sub types, so 52 stands before 50 and 51.
const Row rows[] = {
    {"port_mode", 3, 7},
    {"port_mtu", 4, 2},
    {"port_autoneg", 5, 2},
    {"port_duplex", 6, 2},
    {"port_speed", 7, 2},
    {"port_state", 8, 7},
    {"pc_ltl", 9, 2},
    {"interface_vlan", 10, 7},
    {"vlan_list", 11, 7},
    {"pvlan_list", 12, 7},
    {"ps_enable", 13, 1},
    {"ps_learn", 14, 1},
    {"ps_max_addr", 15, 1},
    {"ps_age_time", 16, 1},
    {"ps_age_type", 17, 1},
    {"ps_sticky", 18, 1},
    {"port_dhcps", 19, 1},
    {"port_dai", 20, 1},
    {"port_ipsg", 21, 1},
    {"port_vlan_vxlan_map", 22, 1},
    {"port_sgid", 23, 2},
    {"port_pinned_sgid", 24, 9},
    {"port_lisp", 35, 1},
    {"port_iscsi_multipath_enable", 36, 1},
    {"port_uufb_override", 37, 1},
    {"port_l2lisp_enable", 38, 1},
    {"port_l3vnservice_enable", 52, 1},
    {"port_auto_smac_learning", 50, 1},
    {"port_disable_loop_detect", 51, 1},
    {"port_vns_org", 57, 1},
    {"port_vns_svcbind", 58, 1},
    {"port_sgt", 61, 1},
    {"port_multi_mac_capable", 64, 1},
};

std::vector<std::string> all_stems()
{
    std::vector<std::string> out;
    for (const Row &r : rows) out.push_back(r.stem);
    return out;
}

// Keeps the rows whose mask shares a bit with 'cls', in table order. Class 8 leaves
// port_pinned_sgid alone, through its mask of 9, while 0xFF selects the whole table.
std::vector<std::string> stems_of_class(uint8_t cls)
{
    std::vector<std::string> out;
    for (const Row &r : rows)
        if ((r.mask & cls) != 0) out.push_back(r.stem);
    return out;
}

// The rows whose operation 'op' ran, in order, from their log lines.
std::vector<std::string> rows_run(const std::string &op)
{
    // For the line "kr_port_mode_update_cache: ran" and the operation "update", this tail is found
    // at position 12, and the 12 - 3 = 9 characters from position 3 are "port_mode".
    const std::string tail = "_" + op + "_cache: ran";
    std::vector<std::string> out;
    for (const std::string &l : log_lines()) {
        size_t at = l.find(tail);
        // rfind from position 0 can match at the start of the line alone, so it is a prefix test;
        // other log lines of the cache code are passed over.
        if (l.rfind("kr_", 0) != 0 || at == std::string::npos) continue;
        out.push_back(l.substr(3, at - 3));
    }
    return out;
}

bool has(const std::vector<std::string> &v, const std::string &s) { return std::find(v.begin(), v.end(), s) != v.end(); }

struct CacheDeleter {
    void operator()(kr_dov_cache_t *c) const
    {
        // The nodes hang off the struct by pointer, so they have to be deleted before the struct
        // that leads to them.
        kr_intf_delete_cache(c);
        delete c;
    }
};
using cache_ptr = std::unique_ptr<kr_dov_cache_t, CacheDeleter>;

// Fixture with two empty caches on a started data path. Tear-down reverses the order of set-up:
// the caches go first, while the API and the data path that their deletion may need are still up.
class IntfCache : public DataPath {
protected:
    void SetUp() override
    {
        DataPath::SetUp();
        ASSERT_EQ(kr_dov_api_init(), 0);
        // The debug mask is process-wide and some tests raise it, so the value found here is put
        // back in TearDown.
        saved_mask_ = kr_debug_print_krintf_cache;
        a_ = fresh();
        b_ = fresh();
        // Set-up may itself leave calls and log lines behind; clearing them makes the records
        // start with the test body.
        calls().clear();
        log_lines().clear();
    }
    void TearDown() override
    {
        a_.reset();
        b_.reset();
        kr_debug_print_krintf_cache = saved_mask_;
        kr_dov_api_exit();
        DataPath::TearDown();
    }
    static cache_ptr fresh()
    {
        cache_ptr c(new kr_dov_cache_t());
        kr_dov_cache_init(c.get());
        return c;
    }
    // An item of sub type 'sub' for 'ltl'; what update answered.
    static int update(kr_dov_cache_t *cache, uint32_t ltl, uint32_t sub = 3)
    {
        uint32_t value = 1;
        kr_cfg_spec_t item{};
        item.ltl_or_vlan = ltl;
        item.cfg_type = KR_CFG_TYPE_INTF;
        item.sub_type = sub;
        item.value = &value;
        return kr_intf_update_cache(cache, &item);
    }
    // The node of 'ltl', made through an item when there is none.
    static intf_cache *node(kr_dov_cache_t *cache, uint32_t ltl, bool touched = false)
    {
        if (cache->intf[ltl] == nullptr) update(cache, ltl);
        intf_cache *n = cache->intf[ltl];
        // A fatal assertion needs a function returning void, so a missing node is recorded here
        // and null goes back to the caller.
        EXPECT_NE(n, nullptr) << ltl;
        if (n != nullptr && touched) n->flags |= KR_INTF_NODE_TOUCHED;
        return n;
    }
    static void clear_records()
    {
        calls().clear();
        log_lines().clear();
    }

    cache_ptr a_, b_;
    uint32_t saved_mask_ = 0;
};

TEST_F(IntfCache, EachSubTypeGoesToItsRowAndTheItemIsNotProgrammed)
{
    for (const Row &r : rows) {
        SCOPED_TRACE(r.stem);
        log_lines().clear();
        // Refused items are answered with 1 as well, so the row's log line, not the answer, shows
        // that the item arrived. Clearing the log on each pass ties that line to this sub type.
        EXPECT_EQ(update(a_.get(), kVeth, r.sub_type), 1);
        EXPECT_EQ(rows_run("update"), std::vector<std::string>{r.stem});
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(IntfCache, ANewNodeIsPreparedInOrderAndKeepsItsLtl)
{
    // Debug level is switched on for the allocation message checked below.
    kr_debug_print_krintf_cache |= KR_LVL_DEBUG;
    ASSERT_EQ(update(a_.get(), kVeth), 1);
    intf_cache *n = a_->intf[kVeth];
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->ltl, kVeth);
    // 512 bytes hold the 4096 bits of the bitmap, one bit per sub type that was processed.
    EXPECT_EQ(n->processed.size, 512u);
    EXPECT_EQ(bmp4096_bitcount(&n->processed), 0u);
    EXPECT_TRUE(logged("Successfully allocated an intf cache node for ltl 100"));
    std::vector<std::string> inits;
    // Needing both "init" and ": ran" keeps out the line of the update row; cutting at the first
    // colon leaves the bare function name.
    for (const std::string &l : log_lines())
        if (l.find("init") != std::string::npos && l.find(": ran") != std::string::npos)
            inits.push_back(l.substr(0, l.find(':')));
    EXPECT_EQ(inits, (std::vector<std::string>{"kr_port_sgid_cache_node_init", "kr_port_pinned_sgid_cache_node_init",
                                                "kr_port_psec_cache_node_init",
                                                "kr_port_vlan_vxlan_map_cache_node_init", "kr_port_vns_org_init_cache",
                                                "kr_port_vns_svcbind_init_cache"}));
    // A second item finds the node.
    EXPECT_EQ(update(a_.get(), kVeth, 8), 1);
    // The same pointer shows that the second item, of another sub type, reused the node and did
    // not replace it.
    EXPECT_EQ(a_->intf[kVeth], n);
}

// Refusals differ in what they leave behind. A null argument or a bad LTL is caught before a node
// is made, while a sub type without a row is noticed after that, so the empty node stays in the
// cache.
TEST_F(IntfCache, RefusedItems)
{
    uint32_t value = 1;
    struct Case {
        const char *name;
        bool null_cache, null_spec, null_value;
        uint32_t ltl, sub;
        const char *message;
        bool node_after;
    };
    // 568 is the last LTL with a slot, which makes 569 the first one refused. The message prints
    // the number as signed, so 0xFFFFFFFF appears as -1.
    const Case cases[] = {
        {"null cache", true, false, false, kVeth, 3, "kr_intf_update_cache:Invalid input argument", false},
        {"null item", false, true, false, kVeth, 3, "kr_intf_update_cache:Invalid input argument", false},
        {"null value", false, false, true, kVeth, 3, "kr_intf_update_cache:Invalid input argument", false},
        {"LTL 569", false, false, false, 569, 3, "Invalid Interface RID : 569", false},
        {"LTL far out", false, false, false, 0xFFFFFFFF, 3, "Invalid Interface RID : -1", false},
        {"no row for the sub type", false, false, false, kVeth, 99,
         "Could not get index into interface cfg table for cfg_sub_type = 99", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cache_ptr cache = fresh();
        log_lines().clear();
        kr_cfg_spec_t item{};
        item.ltl_or_vlan = c.ltl;
        item.cfg_type = KR_CFG_TYPE_INTF;
        item.sub_type = c.sub;
        item.value = c.null_value ? nullptr : &value;
        // The answer is the same 1 a handled item gets, so the message and the absence of an
        // update line are what identify the refusal.
        EXPECT_EQ(kr_intf_update_cache(c.null_cache ? nullptr : cache.get(), c.null_spec ? nullptr : &item), 1);
        EXPECT_TRUE(logged(c.message));
        EXPECT_TRUE(rows_run("update").empty());
        // Guards the array read below: 569 and 0xFFFFFFFF have no slot to look at.
        if (c.ltl <= 568) {
            EXPECT_EQ(cache->intf[c.ltl] != nullptr, c.node_after);
        }
    }
}

TEST_F(IntfCache, ApplyResetsAndDeletesWhatNothingWasResentFor)
{
    kr_debug_print_krintf_cache |= KR_LVL_DEBUG;
    make_port(kUplink);
    make_port(kVeth);
    make_port(kChannel);
    node(a_.get(), kUplink);
    // The one node marked as re-sent. The uplink and channel nodes stay unmarked, which is what
    // makes apply reset their ports and drop them.
    node(a_.get(), kVeth, true);
    node(a_.get(), kChannel);
    // Making the ports and nodes leaves calls and log lines of its own; the exact sequence
    // expected below needs them gone.
    clear_records();
    EXPECT_EQ(kr_intf_apply_cache(a_.get()), 0);
    // In LTL order: the uplink's two records, the channel's system state and two records.
    EXPECT_EQ(ops(), (std::vector<uint32_t>{363, 363, 364, 363, 363}));
    // Calls 0 and 1 belong to the uplink and calls 2 to 4 to the channel, so index 2 is the first
    // call made for LTL 561.
    EXPECT_EQ(calls()[0].arg, kUplink);
    EXPECT_EQ(calls()[2].arg, kChannel);
    EXPECT_TRUE(logged("LTL 20 in cache not processed. Destroying port"));
    EXPECT_TRUE(logged("LTL 561 in cache not processed. Destroying port"));
    EXPECT_EQ(a_->intf[kUplink], nullptr);
    EXPECT_EQ(a_->intf[kChannel], nullptr);
    // The re-sent port: nothing changed, so no record, and its replay marks go.
    ASSERT_NE(a_->intf[kVeth], nullptr);
    EXPECT_TRUE(logged("Port Config for LTL 100 has not changed"));
    EXPECT_EQ(a_->intf[kVeth]->flags, 0);
    EXPECT_EQ(get32(29, kUplink), 2u) << "the reset port is down";
}

TEST_F(IntfCache, ApplyRunsOnlyTheRowsOfTheLtlsClass)
{
    struct Case {
        const char *name;
        uint32_t ltl;
        uint8_t cls;
    };
    // 'cls' is the mask bit the LTL's class selects. LTL 5 belongs to none of the classes: the
    // whole table runs for it and a warning is logged, written here as 0xFF.
    const Case cases[] = {
        {"uplink", kUplink, 2}, {"virtual port", kVeth, 1}, {"port channel", kChannel, 4},
        {"LTL 10", 10, 8},      {"LTL 12", 12, 8},          {"LTL 5", 5, 0xFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cache_ptr cache = fresh();
        // The node is marked as re-sent because apply would otherwise reset the port and delete
        // the node.
        intf_cache *n = node(cache.get(), c.ltl, true);
        ASSERT_NE(n, nullptr);
        bmp4096_t *temp = nullptr;
        ASSERT_EQ(kr_alloc_bmp(KR_BMP4096_SIZE, &temp), 0);
        // The node holds the bitmap from here on. Apply clears this pointer, so the local must not
        // be used after it.
        n->vlan_list.temp = temp;
        // Bit 11 is the sub type of vlan_list; it is set so that the zero count after apply proves
        // the bitmap was cleared.
        bmp4096_set_bit(&n->processed, 11);
        clear_records();
        EXPECT_EQ(kr_intf_apply_cache(cache.get()), 0);
        std::vector<std::string> ran = rows_run("apply");
        // Comparing whole vectors catches a row that is missing, one that should not have run and
        // one out of order.
        EXPECT_EQ(ran, stems_of_class(c.cls));
        EXPECT_TRUE(calls().empty()) << "no row changed the record";
        // Comparing two truth values also demands that the warning is absent for the five
        // supported LTLs.
        EXPECT_EQ(logged("DPAINTF_INTERNAL_WARN Unsupported LTL " + std::to_string(c.ltl)), c.cls == 0xFF);
        // The replay is forgotten, the node kept.
        ASSERT_EQ(cache->intf[c.ltl], n);
        EXPECT_EQ(n->flags, 0);
        EXPECT_EQ(n->vlan_list.temp, nullptr);
        EXPECT_EQ(bmp4096_bitcount(&n->processed), 0u);
    }
    // The facts the table implies, stated once.
    EXPECT_FALSE(has(stems_of_class(2), "ps_enable"));
    // These checks read the table in this test and not the cache code, so they fail when a mask
    // above is edited by mistake.
    EXPECT_FALSE(has(stems_of_class(1), "port_mtu") || has(stems_of_class(1), "port_speed") ||
                 has(stems_of_class(1), "port_duplex"));
    EXPECT_TRUE(has(stems_of_class(1), "port_lisp"));
    EXPECT_EQ(stems_of_class(0xFF), all_stems());
}

TEST_F(IntfCache, ApplyAndSwitchRefuseANullCache)
{
    EXPECT_EQ(kr_intf_apply_cache(nullptr), -1);
    EXPECT_TRUE(logged("kr_intf_apply_cache:NULL Cache pointer"));
    // A null on either side is refused, and the count of two messages shows that both calls
    // reported it.
    EXPECT_EQ(kr_intf_switch_cache(a_.get(), nullptr), -1);
    EXPECT_EQ(kr_intf_switch_cache(nullptr, b_.get()), -1);
    EXPECT_EQ(count_logged("kr_intf_switch_cache:NULL Cache pointer"), 2u);
    EXPECT_EQ(kr_intf_temp_cleanup_cache(nullptr, 1), -1);
    EXPECT_EQ(kr_intf_delete_cache(nullptr), -1);
    EXPECT_TRUE(calls().empty());
}

TEST_F(IntfCache, SwitchMovesEachPortByWhichOwnersHaveANode)
{
    kr_debug_print_krintf_cache |= KR_LVL_DEBUG;
    make_port(kUplink);
    node(a_.get(), kUplink);              // only the old owner
    node(b_.get(), kVeth);                // only the new owner
    node(a_.get(), kUplink2);             // both
    node(b_.get(), kUplink2);
    clear_records();
    // The old owner's cache comes first, the new owner's second. LTL 20 has a node in the first
    // alone, LTL 100 in the second alone, and LTL 21 in both.
    EXPECT_EQ(kr_intf_switch_cache(a_.get(), b_.get()), 0);

    // The old owner's port is reset, and nothing else is sent.
    EXPECT_EQ(ops(), (std::vector<uint32_t>{363, 363}));
    EXPECT_EQ(calls()[0].arg, kUplink);
    EXPECT_NE(a_->intf[kUplink], nullptr) << "switch deletes no node";
    // The new owner's own port is flagged for a whole reprogramming; with no
    // row pushing, the flag stays for the next walk.
    EXPECT_TRUE(logged("Interface cache existence for LTL 100 inconsistentwhile switching caches. Reprogram using "
                       "TO_ Cache."));
    EXPECT_EQ(b_->intf[kVeth]->reprog, 1u);
    // Every row runs for both ports, whatever their class.
    std::vector<std::string> twice = all_stems(), once = all_stems();
    // LTLs 21 and 100 each go through the whole table, so the expected list is the table twice
    // over. LTL 20 is reset without a switch row running for it.
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(rows_run("switch"), twice);
    EXPECT_TRUE(logged("Port Config for LTL 21 has not changed"));
    EXPECT_TRUE(logged("Port Config for LTL 100 has not changed"));
}

TEST_F(IntfCache, TempCleanupKeepsOrDropsTheReplay)
{
    struct Case {
        const char *name;
        // What the clean-up is told: 1 when the replay completed, 0 when it was abandoned. It
        // decides the fate of the nodes nothing was re-sent for and of the overlap list on the
        // re-sent node.
        uint32_t update;
        // Whether the uplink's node, for which nothing was re-sent, outlives the clean-up. A
        // completed replay deletes it; an abandoned one proves nothing about it, so it stays.
        bool untouched_kept;
        const char *row_arg;
    };
    const Case cases[] = {
        {"replay completed", 1, false, "1"},
        {"replay abandoned", 0, true, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cache_ptr cache = fresh();
        // One node with the mark and one without, so that a single clean-up shows both treatments.
        node(cache.get(), kVeth, true);
        node(cache.get(), kUplink);
        intf_cache *touched = cache->intf[kVeth];
        // An overlap list with one entry on the re-sent node.
        auto *list = static_cast<kr_int32_list_t *>(kr_heap_alloc(kr_dov_info_heap, sizeof(kr_int32_list_t)));
        ASSERT_NE(list, nullptr);
        kr_int32_list_create_data(list, 0, nullptr);
        ASSERT_EQ(kr_int32_list_add(list, 30), 0);
        // The node holds the list now. An abandoned replay makes the clean-up remove it, while
        // after a completed one it is still there and the test has to free it.
        touched->vlan_overlap = list;
        clear_records();
        EXPECT_EQ(kr_intf_temp_cleanup_cache(cache.get(), c.update), 0);
        EXPECT_EQ(cache->intf[kUplink] != nullptr, c.untouched_kept);
        ASSERT_EQ(cache->intf[kVeth], touched);
        // The mark goes in both cases; left in place, it would make the next replay take this node
        // for a re-sent one.
        EXPECT_EQ(touched->flags, 0);
        // Every row cleaned the re-sent node (and the kept untouched one).
        EXPECT_EQ(rows_run("temp_cleanup").size(), (c.untouched_kept ? 2 : 1) * std::size(rows));
        EXPECT_EQ(touched->vlan_overlap == nullptr, c.update == 0);
        if (!c.untouched_kept) {
            // The dropped node is the uplink's alone, so each row's delete runs once.
            EXPECT_EQ(rows_run("delete").size(), std::size(rows));
        }
        EXPECT_TRUE(calls().empty());
        // Reached after a completed replay. The list's contents go first, then the struct, back to
        // the heap it came from. The pointer is cleared so that deleting the cache at the end of
        // the case does not meet freed memory.
        if (touched->vlan_overlap != nullptr) {
            kr_int32_list_destroy(touched->vlan_overlap);
            kr_heap_free(kr_dov_info_heap, touched->vlan_overlap);
            touched->vlan_overlap = nullptr;
        }
    }
}

TEST_F(IntfCache, InsertionStartSeedsUplinkAndChannelNodesFromTheDataPath)
{
    constexpr uint32_t kChannel2 = 562;
    make_vlan_bd(20);
    make_vlan_bd(30);
    make_port(kUplink);                    // access in VLAN 20, sub-group 3, member of the second channel
    ASSERT_EQ(set32(43, kUplink, 20), 0);
    ASSERT_EQ(set32(251, kUplink, 3), 0);
    ASSERT_EQ(set32(127, kUplink, kChannel2), 0);
    make_port(kUplink2);                   // access in VLAN 1, which has no domain: an empty list
    destroy_port(kChannel);                // every read of the first channel fails
    make_port(kChannel2);                  // a trunk forwarding VLANs 20 and 30
    ASSERT_EQ(set32(32, kChannel2, 1), 0);
    forward(kChannel2, 20);
    forward(kChannel2, 30);

    intf_cache *up = node(a_.get(), kUplink);
    intf_cache *up2 = node(a_.get(), kUplink2);
    intf_cache *pc = node(a_.get(), kChannel);
    intf_cache *pc2 = node(a_.get(), kChannel2);
    // This node is there to be ignored: LTL 100 is missing from the expected order below, so a
    // read for a virtual port would fail the test.
    node(a_.get(), kVeth);
    // Plants a cached list with VLAN 40, so that its removal by an empty answer can be seen.
    ASSERT_EQ(kr_alloc_bmp(KR_BMP4096_SIZE, &up2->vlan_list.cached), 0);
    bmp4096_set_bit(up2->vlan_list.cached, 40);
    // Stale values, chosen to differ from the 32, 0 and 1 expected after failed reads; a node that
    // was merely left alone would not pass.
    pc->sgid = 5;
    pc->pc_ltl = 9;
    pc->native_vlan = 9;
    clear_records();
    EXPECT_EQ(kr_intf_cache_modins_start(a_.get()), 0);

    // Ascending LTLs, 20, 21, 561 and 562, the order in which the nodes are visited.
    const uint32_t order[] = {kUplink, kUplink2, kChannel, kChannel2};
    std::vector<uint32_t> expect_ops;
    // Five reads per node make 20 calls. The destroyed first channel has its five as well, so one
    // failed read does not cut short the rest.
    for (size_t i = 0; i < std::size(order); i++) expect_ops.insert(expect_ops.end(), {595, 533, 250, 126, 42});
    ASSERT_EQ(ops(), expect_ops);
    for (size_t i = 0; i < calls().size(); i++) {
        const dp_call &k = calls()[i];
        // Call i belongs to node i / 5: call 12, for instance, gives index 2, the first channel.
        EXPECT_EQ(k.arg, order[i / 5]) << i;
        if (k.op == 595 || k.op == 533) {
            EXPECT_EQ(k.flags, 7u);
            // The two list reads send a 4-byte little-endian size of 512 and then 512 zeroed bytes
            // of bitmap, 516 in total.
            ASSERT_EQ(k.sent.size(), 516u);
            EXPECT_EQ(kr_get_le32(k.sent.data()), 512u);
            EXPECT_TRUE(std::all_of(k.sent.begin() + 4, k.sent.end(), [](uint8_t b) { return b == 0; }));
        } else {
            EXPECT_EQ(k.flags, 1u);
            EXPECT_EQ(k.sent.size(), 4u);
        }
    }
    // The ports as the data path has them.
    EXPECT_EQ(up->sgid, 3);
    EXPECT_EQ(up->pc_ltl, kChannel2);
    EXPECT_EQ(up->native_vlan, 20);
    EXPECT_EQ(up->pvlan_list.cached, nullptr);
    ASSERT_NE(pc2->vlan_list.cached, nullptr);
    // The count together with the two bit tests rules out further VLANs in the list.
    EXPECT_EQ(bmp4096_bitcount(pc2->vlan_list.cached), 2u);
    EXPECT_TRUE(bmp4096_is_bit_set(pc2->vlan_list.cached, 20));
    EXPECT_TRUE(bmp4096_is_bit_set(pc2->vlan_list.cached, 30));
    EXPECT_EQ(pc2->pc_ltl, 0);
    // An empty list in the data path drops the cached one.
    EXPECT_EQ(up2->vlan_list.cached, nullptr);
    EXPECT_EQ(up2->native_vlan, 1);
    // Failed reads: empty lists, no sub-group, no channel, VLAN 1.
    EXPECT_EQ(pc->vlan_list.cached, nullptr);
    EXPECT_EQ(pc->pvlan_list.cached, nullptr);
    EXPECT_EQ(pc->sgid, 32);
    EXPECT_EQ(pc->pc_ltl, 0);
    EXPECT_EQ(pc->native_vlan, 1);
}

TEST_F(IntfCache, ReprogramFlagsEveryNode)
{
    EXPECT_EQ(kr_intf_cache_set_reprog(nullptr), -1);
    EXPECT_TRUE(logged("Cache ARG NULL !!"));
    // The two nodes lie far apart, at 20 and 561, so the walk has to pass over empty slots to
    // reach the second.
    node(a_.get(), kUplink);
    node(a_.get(), kChannel);
    EXPECT_EQ(kr_intf_cache_set_reprog(a_.get()), 0);
    EXPECT_EQ(a_->intf[kUplink]->reprog, 1u);
    EXPECT_EQ(a_->intf[kChannel]->reprog, 1u);
}

TEST_F(IntfCache, BadVlansLeaveTheTemporaryOrTheCachedLists)
{
    bmp4096_t bad;
    bmp4096_init(&bad);
    // VLAN 30 is the bad one. The lists also get VLAN 31, which has to survive and so tells a
    // removal from a wiped list.
    bmp4096_set_bit(&bad, 30);
    struct Case {
        const char *name;
        // Chooses the pair of lists to reduce. Nonzero takes the temporary ones and marks the node
        // as re-sent; zero takes the cached ones and leaves flags and processed bits alone.
        uint32_t to_temporary;
    };
    for (const Case &c : {Case{"temporary", 1}, Case{"cached", 0}}) {
        SCOPED_TRACE(c.name);
        cache_ptr cache = fresh();
        intf_cache *with = node(cache.get(), kUplink);
        intf_cache *without = node(cache.get(), kUplink2);
        // The loop runs over the addresses of the node's own pointers, so each bitmap is allocated
        // straight into the node and is not freed by the test.
        for (bmp4096_t **list : {&with->vlan_list.cached, &with->vlan_list.temp, &with->pvlan_list.cached,
                                 &with->pvlan_list.temp}) {
            ASSERT_EQ(kr_alloc_bmp(KR_BMP4096_SIZE, list), 0);
            bmp4096_set_bit(*list, 30);
            bmp4096_set_bit(*list, 31);
        }
        kr_intf_cache_remove_bad_vlans(cache.get(), &bad, c.to_temporary);
        bool temp = c.to_temporary != 0;
        // The expected bits mirror each other: with the temporary lists chosen, VLAN 30 is gone
        // from them and still present in the cached ones, and the other way round.
        EXPECT_EQ(bmp4096_is_bit_set(with->vlan_list.temp, 30), temp ? 0 : 1);
        EXPECT_EQ(bmp4096_is_bit_set(with->pvlan_list.temp, 30), temp ? 0 : 1);
        EXPECT_EQ(bmp4096_is_bit_set(with->vlan_list.cached, 30), temp ? 1 : 0);
        EXPECT_EQ(bmp4096_is_bit_set(with->pvlan_list.cached, 30), temp ? 1 : 0);
        EXPECT_EQ(bmp4096_is_bit_set(with->vlan_list.temp, 31), 1);
        // Apply will push the reduced lists of the re-sent node.
        EXPECT_EQ(bmp4096_is_bit_set(&with->processed, 11), temp ? 1 : 0);
        EXPECT_EQ(bmp4096_is_bit_set(&with->processed, 12), temp ? 1 : 0);
        EXPECT_EQ(with->flags, temp ? KR_INTF_NODE_TOUCHED : 0);
        // A node without lists gets no processed bits, only the replay mark.
        EXPECT_EQ(bmp4096_bitcount(&without->processed), 0u);
        EXPECT_EQ(without->flags, temp ? KR_INTF_NODE_TOUCHED : 0);
    }
}

// ---- Nodes by supervisor ------------------------------------------------------------------

class IntfCacheRecords : public IntfCache {
protected:
    // The records' nodes are deleted while the API that made the records is still up; the base
    // tear-down ends it.
    void TearDown() override
    {
        for (dov_info *i : made_records_) kr_intf_delete_cache(&i->cache);
        IntfCache::TearDown();
    }
    // Makes a supervisor record with a node for kVeth. 'last' is the final byte of its MAC address
    // and has to differ between the records of one test. The state is written directly, without
    // the exchanges that lead to it. On failure the result is null and the test goes on, so
    // callers check it.
    dov_info *record(uint8_t last, uint32_t state)
    {
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x11, 0x22, last};
        dov_info *info = nullptr;
        EXPECT_EQ(kr_dov_info_create(kr_mac(mac), &info), 0);
        if (info != nullptr) {
            info->state = state;
            made_records_.push_back(info);
            node(&info->cache, kVeth);
        }
        return info;
    }
    // The records whose nodes TearDown deletes; the vector does not free the records themselves.
    std::vector<dov_info *> made_records_;
};

TEST_F(IntfCacheRecords, DetachDeletesTheSendersNodeOnly)
{
    dov_info *a = record(1, KR_DOV_STATE_MODINS_END);
    dov_info *b = record(2, KR_DOV_STATE_MODINS_END);
    ASSERT_TRUE(a && b);
    // An address that belongs to no record. The call still answers 0 and leaves both nodes in
    // place.
    const uint8_t stranger[6] = {0x00, 0x50, 0x56, 0x11, 0x22, 9};
    EXPECT_EQ(kr_delete_intf_cache_config(kVeth, stranger), 0);
    EXPECT_NE(a->cache.intf[kVeth], nullptr);
    // Both records have a node for the same LTL, so the sender's address is what picks the one to
    // delete.
    EXPECT_EQ(kr_delete_intf_cache_config(kVeth, a->mac), 0);
    EXPECT_EQ(a->cache.intf[kVeth], nullptr);
    EXPECT_NE(b->cache.intf[kVeth], nullptr);
    EXPECT_TRUE(calls().empty()) << "the data path is left alone";
}

TEST_F(IntfCacheRecords, AttachDeletesTheNodesOfSupervisorsNotAnsweringHeartbeats)
{
    struct Want {
        uint32_t state;
        bool kept;
    };
    // Split by state: a supervisor that is unreachable or has got no further than its node id
    // response loses the node, while one in the heartbeat state or in either insertion state keeps
    // it.
    const Want wants[] = {{KR_DOV_STATE_UNREACHABLE, false}, {KR_DOV_STATE_NODEID_RSP, false},
                          {KR_DOV_STATE_HB, true},          {KR_DOV_STATE_MODINS_START, true},
                          {KR_DOV_STATE_MODINS_END, true}};
    std::vector<dov_info *> made;
    // i + 1 gives the five records the final address bytes 1 to 5, and 'made' keeps them in the
    // order of 'wants'.
    for (size_t i = 0; i < std::size(wants); i++) made.push_back(record((uint8_t)(i + 1), wants[i].state));
    kr_delete_intf_cache_config_inactive(kVeth);
    for (size_t i = 0; i < std::size(wants); i++) {
        SCOPED_TRACE(i);
        ASSERT_NE(made[i], nullptr);
        EXPECT_EQ(made[i]->cache.intf[kVeth] != nullptr, wants[i].kept);
    }
}

TEST_F(IntfCacheRecords, TheInsertionEndOfTheFirstSupervisorAppliesItsInterfaceNodes)
{
    make_port(kUplink);
    make_port(kVeth);
    dov_info *a = record(1, KR_DOV_STATE_MODINS_START);
    ASSERT_NE(a, nullptr);
    node(&a->cache, kUplink);                       // nothing re-sent for the uplink
    // The mark a re-sent item would leave; without it apply would reset the virtual port as well.
    a->cache.intf[kVeth]->flags |= KR_INTF_NODE_TOUCHED;
    clear_records();
    EXPECT_EQ(kr_dov_cache_apply(a, 0), 0);
    // Applying the record's whole cache may make other calls too, so just the 363 records are
    // picked out. The two for the uplink are its reset; the virtual port has none because no row
    // changed it.
    std::vector<uint32_t> records;
    for (const dp_call &k : calls())
        if (k.op == 363) records.push_back(k.arg);
    EXPECT_EQ(records, (std::vector<uint32_t>{kUplink, kUplink}));
    EXPECT_EQ(a->cache.intf[kUplink], nullptr);
    ASSERT_NE(a->cache.intf[kVeth], nullptr);
    EXPECT_EQ(a->cache.intf[kVeth]->flags, 0);
    // After the apply this supervisor is the configuration owner, recognised by the six bytes of
    // its address.
    EXPECT_EQ(memcmp(kr_rix_rt_info.cfg_owner_mac, a->mac, 6), 0);
}

TEST_F(IntfCacheRecords, LtlsPastTheNodeArrayAreRefused)
{
    // An unreachable record is one whose node the clean-up by state would delete. That the node
    // for kVeth is still there at the end therefore shows that the refused calls had no effect.
    dov_info *a = record(1, KR_DOV_STATE_UNREACHABLE);
    ASSERT_NE(a, nullptr);
    // 569 tests the limit itself, 600 lies further out and 0xFFFFFFFF is the largest value the
    // parameter can hold.
    for (uint32_t ltl : {569u, 600u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(ltl);
        log_lines().clear();
        EXPECT_EQ(kr_delete_intf_cache_config(ltl, a->mac), -1);
        EXPECT_TRUE(logged("kr_delete_intf_cache_config"));
        EXPECT_TRUE(logged("Invalid Interface RID"));
        // Cleared again so that the next messages can come only from the second function, which
        // returns nothing and shows its refusal in the log alone.
        log_lines().clear();
        kr_delete_intf_cache_config_inactive(ltl);
        EXPECT_TRUE(logged("kr_delete_intf_cache_config_inactive"));
        EXPECT_TRUE(logged("Invalid Interface RID"));
        // 7 is a marker: a refused read has to leave the caller's variable as it was.
        uint16_t admin = 7;
        EXPECT_EQ(kr_get_admin_value_from_cache(ltl, a, &admin), -1);
        EXPECT_EQ(admin, 7);
    }
    EXPECT_NE(a->cache.intf[kVeth], nullptr);
    // The record has no node for 568, yet the answer is 0, as an LTL within range with nothing to
    // delete is no error.
    EXPECT_EQ(kr_delete_intf_cache_config(568, a->mac), 0) << "the last LTL is still taken";
}

}  // namespace
