// The interface cache's records against the real data path, with stand-in
// per-port rows defined here in place of the agent's, so that each run of a
// row is recorded and any row can be told to fail: the mode, admin-state and
// port-VLAN rows push their node's value the way the real rows do (on a
// difference, or for a node flagged for reprogramming). What reaches the
// data path is read back from it.
#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "intf_env.h"
#include "kr_bytes.h"
#include "krdebug.h"
#include "krdov_cache.h"
#include "krintf_cache.h"
#include "krport_items.h"

namespace {

// What the stand-in rows did and are told to do.
struct stand_in {
    std::map<std::string, int> fail;   // "stem ltl" -> result of its apply and switch
    std::vector<std::string> ran;      // "stem ltl" of each apply and switch
};
stand_in rows_state;

// The record field a pushing stand-in writes: its offset, its flag and the
// node value it carries.
struct pushed_field {
    uint32_t offset, flag;
    uint32_t (*value)(const intf_cache *);
};
const std::map<std::string, pushed_field> pushing = {
    {"port_mode", {KR_PCFG_PORT_MODE, KR_PCFG_F_PORT_MODE, [](const intf_cache *n) -> uint32_t { return n->port_mode; }}},
    {"port_state",
     {KR_PCFG_ADMIN_STATE, KR_PCFG_F_ADMIN_STATE, [](const intf_cache *n) -> uint32_t { return n->port_state; }}},
    {"interface_vlan",
     {KR_PCFG_PORT_VLAN, KR_PCFG_F_PORT_VLAN, [](const intf_cache *n) -> uint32_t { return n->native_vlan; }}},
};

int stand_in_row(const char *stem, const intf_cache *from, const intf_cache *to, kr_port_config_t *rec,
                 uint8_t *changed, bool apply)
{
    std::string key = std::string(stem) + " " + std::to_string(to->ltl);
    rows_state.ran.push_back(key);
    auto f = rows_state.fail.find(key);
    if (f != rows_state.fail.end()) return f->second;
    auto p = pushing.find(stem);
    if (p == pushing.end()) return 0;
    uint32_t v = p->second.value(to);
    // Apply pushes what was re-sent (the temporary value stands in as the
    // cached one here); switch what differs, or everything when reprogramming.
    bool push = apply ? v != 0 : (to->reprog != 0 || from == nullptr || p->second.value(from) != v);
    if (!push) return 0;
    kr_pcfg_push_u32(rec, p->second.offset, p->second.flag, v);
    *changed = 1;
    return 0;
}

}  // namespace

#define STAND_IN_ITEM(stem)                                                                                  \
    int kr_##stem##_update_cache(intf_cache *, kr_cfg_spec_t *) { return 1; }                                \
    int kr_##stem##_delete_cache(intf_cache *) { return 0; }                                                 \
    int kr_##stem##_apply_cache(intf_cache *node, kr_port_config_t *rec, uint8_t *changed)                   \
    {                                                                                                        \
        return stand_in_row(#stem, nullptr, node, rec, changed, true);                                       \
    }                                                                                                        \
    int kr_##stem##_switch_cache(intf_cache *from, intf_cache *to, kr_port_config_t *rec, uint8_t *changed) \
    {                                                                                                        \
        return stand_in_row(#stem, from, to, rec, changed, false);                                           \
    }                                                                                                        \
    int kr_##stem##_temp_cleanup_cache(intf_cache *, uint32_t) { return 0; }
KR_INTF_ITEM_STEMS(STAND_IN_ITEM)
// What the port-channel row asks of the VLAN-list rows stood in above.
int kr_remove_intf_all_vlans_except_native(intf_cache *, uint32_t) { return 0; }
int kr_remove_intf_all_pvlans_except_native(intf_cache *, uint32_t) { return 0; }
int kr_port_sgid_cache_node_init(intf_cache *n) { return (n->sgid = KR_SGID_NONE), 0; }
int kr_port_pinned_sgid_cache_node_init(intf_cache *) { return 0; }
int kr_port_psec_cache_node_init(intf_cache *) { return 0; }
int kr_port_vlan_vxlan_map_cache_node_init(intf_cache *) { return 0; }
int kr_port_vns_org_init_cache(intf_cache *) { return 0; }
int kr_port_vns_svcbind_init_cache(intf_cache *) { return 0; }
// The DHCP snooping agent's feature removal asks the real rows' clean-up, which stands in here too.
int kr_dhcps_intf_cache_cleanup(kr_cfg_spec_t *) { return 0; }

namespace {

using namespace intf_test;

constexpr uint32_t kVeth = 100, kVeth2 = 101, kNoPort = 300;

struct CacheDeleter {
    void operator()(kr_dov_cache_t *c) const
    {
        kr_intf_delete_cache(c);
        delete c;
    }
};
using cache_ptr = std::unique_ptr<kr_dov_cache_t, CacheDeleter>;

class IntfRows : public DataPath {
protected:
    void SetUp() override
    {
        DataPath::SetUp();
        ASSERT_EQ(kr_dov_api_init(), 0);
        rows_state = stand_in{};
        for (cache_ptr *c : {&a_, &b_}) {
            c->reset(new kr_dov_cache_t());
            kr_dov_cache_init(c->get());
        }
        saved_mask_ = kr_debug_print_krintf_cache;
        make_vlan_bd(20);
    }
    void TearDown() override
    {
        a_.reset();
        b_.reset();
        kr_debug_print_krintf_cache = saved_mask_;
        kr_dov_api_exit();
        DataPath::TearDown();
    }
    // A node of 'ltl' in 'cache' holding a mode and a port VLAN.
    static intf_cache *node(kr_dov_cache_t *cache, uint32_t ltl, uint16_t mode, uint16_t vlan, bool touched = true)
    {
        uint32_t value = 0;
        kr_cfg_spec_t item{};
        item.ltl_or_vlan = ltl;
        item.cfg_type = KR_CFG_TYPE_INTF;
        item.sub_type = 3;
        item.value = &value;
        kr_intf_update_cache(cache, &item);
        intf_cache *n = cache->intf[ltl];
        EXPECT_NE(n, nullptr);
        if (n == nullptr) return nullptr;
        n->port_mode = mode;
        n->native_vlan = vlan;
        if (touched) n->flags |= KR_INTF_NODE_TOUCHED;
        return n;
    }
    static const std::vector<uint8_t> &sent_record(size_t i) { return calls().at(i).sent; }
    static std::vector<uint32_t> flags_of(const std::vector<uint8_t> &rec)
    {
        std::vector<uint32_t> out;
        for (uint32_t n = 0; n < 4096; n++)
            if (rec[16576 + n] != 0) out.push_back(n);
        return out;
    }
    static void clear_records()
    {
        calls().clear();
        log_lines().clear();
        rows_state.ran.clear();
    }

    cache_ptr a_, b_;
    uint32_t saved_mask_ = 0;
};

TEST_F(IntfRows, ApplySendsOneRecordPerChangedPortAndItReachesThePort)
{
    kr_debug_print_krintf_cache |= KR_LVL_DEBUG;
    make_port(kVeth);
    make_port(kVeth2);
    intf_cache *changed = node(a_.get(), kVeth, 1, 20);
    intf_cache *same = node(a_.get(), kVeth2, 0, 0);
    changed->reprog = 1;
    clear_records();
    EXPECT_EQ(kr_intf_apply_cache(a_.get()), 0);

    ASSERT_EQ(ops(), std::vector<uint32_t>{363});
    EXPECT_EQ(calls()[0].arg, kVeth);
    const std::vector<uint8_t> &rec = sent_record(0);
    EXPECT_EQ(flags_of(rec), (std::vector<uint32_t>{KR_PCFG_F_PORT_MODE, KR_PCFG_F_PORT_VLAN}));
    EXPECT_EQ(kr_get_le32(&rec[KR_PCFG_LTL]), kVeth);
    EXPECT_EQ(kr_get_le32(&rec[KR_PCFG_PORT_MODE]), 1u);
    EXPECT_EQ(kr_get_le32(&rec[KR_PCFG_PORT_VLAN]), 20u);
    EXPECT_TRUE(logged("Pushing down port config for ltl 100"));
    EXPECT_TRUE(logged("Port Config for LTL 101 has not changed"));
    EXPECT_EQ(get32(31, kVeth), 1u) << "trunk";
    EXPECT_EQ(get32(42, kVeth), 20u);
    EXPECT_EQ(changed->reprog, 0u);
    EXPECT_EQ(changed->flags, 0);
    EXPECT_EQ(same->flags, 0);
}

TEST_F(IntfRows, AFailingRowKeepsItsPortsRecordAndTheWalkGoesOn)
{
    make_port(kVeth);
    make_port(kVeth2);
    node(a_.get(), kVeth, 1, 20);
    node(a_.get(), kVeth2, 1, 20);
    rows_state.fail["port_state 100"] = 5;
    clear_records();
    EXPECT_EQ(kr_intf_apply_cache(a_.get()), 5);
    EXPECT_TRUE(logged("DPAINTF_INTERNAL_WARN kr_intf_apply_cache("));
    EXPECT_TRUE(logged("): \"kr_prepare_port_config\" returned 5 for LTL 100"));
    EXPECT_TRUE(logged("kr_intf_apply_cache:retval = 5 during cache application"));
    // The failing port's walk stopped at its row and sent nothing; the next
    // port's record went out.
    EXPECT_EQ(std::count(rows_state.ran.begin(), rows_state.ran.end(), "vlan_list 100"), 0);
    ASSERT_EQ(ops(), std::vector<uint32_t>{363});
    EXPECT_EQ(calls()[0].arg, kVeth2);
    ASSERT_NE(a_->intf[kVeth], nullptr);
    EXPECT_EQ(a_->intf[kVeth]->flags, 0) << "the replay marks go";
    EXPECT_EQ(get32(31, kVeth), 0u) << "the failing port keeps its configuration";
    EXPECT_EQ(get32(31, kVeth2), 1u);
}

// A refused record keeps the node marked, so that the next apply or
// switchover sends the whole port again rather than what differs from values
// the data path never took.
TEST_F(IntfRows, AFailedSendIsLoggedAndTheNodeKeptForReprogramming)
{
    destroy_port(kNoPort);
    intf_cache *n = node(a_.get(), kNoPort, 1, 20);
    n->reprog = 1;
    clear_records();
    EXPECT_EQ(kr_intf_apply_cache(a_.get()), 2);
    ASSERT_EQ(ops(), std::vector<uint32_t>{363});
    EXPECT_EQ(calls()[0].status, 2);
    EXPECT_TRUE(logged("): \"kr_set_port_config\" returned 2 for LTL 300"));
    EXPECT_EQ(n->reprog, 1u);
    EXPECT_EQ(n->flags, 0);
    EXPECT_EQ(a_->intf[kNoPort], n);
}

TEST_F(IntfRows, SwitchSendsWhatDiffersAndReprogramsAPortOnlyTheNewOwnerHas)
{
    make_port(kVeth);
    make_port(kVeth2);
    node(a_.get(), kVeth, 1, 20, false);        // both owners: only the VLAN differs
    node(b_.get(), kVeth, 1, 1, false);
    intf_cache *only_new = node(b_.get(), kVeth2, 1, 20, false);
    only_new->port_state = 1;
    clear_records();
    EXPECT_EQ(kr_intf_switch_cache(a_.get(), b_.get()), 0);

    ASSERT_EQ(ops(), (std::vector<uint32_t>{363, 363}));
    EXPECT_EQ(calls()[0].arg, kVeth);
    EXPECT_EQ(flags_of(sent_record(0)), std::vector<uint32_t>{KR_PCFG_F_PORT_VLAN});
    EXPECT_EQ(kr_get_le32(&sent_record(0)[KR_PCFG_PORT_VLAN]), 1u);
    EXPECT_EQ(calls()[1].arg, kVeth2);
    EXPECT_EQ(flags_of(sent_record(1)),
              (std::vector<uint32_t>{KR_PCFG_F_PORT_MODE, KR_PCFG_F_ADMIN_STATE, KR_PCFG_F_PORT_VLAN}));
    EXPECT_EQ(only_new->reprog, 0u) << "cleared once its record went out";
    EXPECT_EQ(get32(42, kVeth), 1u);
    EXPECT_EQ(get32(31, kVeth2), 1u);
    EXPECT_EQ(get32(42, kVeth2), 20u);

    // Nothing differs any more: no record.
    node(a_.get(), kVeth, 1, 1, false);
    node(a_.get(), kVeth2, 1, 20, false)->port_state = 1;
    clear_records();
    EXPECT_EQ(kr_intf_switch_cache(a_.get(), b_.get()), 0);
    EXPECT_TRUE(calls().empty());
}

TEST_F(IntfRows, AFailingRowInASwitchSendsNothingForThatPort)
{
    make_port(kVeth);
    node(b_.get(), kVeth, 1, 20, false);
    rows_state.fail["interface_vlan 100"] = 3;
    clear_records();
    EXPECT_EQ(kr_intf_switch_cache(a_.get(), b_.get()), 3);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(logged("): \"kr_prepare_switchover_port_config\" returned 3 for LTL 100"));
    EXPECT_TRUE(logged("kr_intf_switch_cache:retval = 3 during cache switchover"));
    EXPECT_EQ(b_->intf[kVeth]->reprog, 1u) << "still to be reprogrammed";
}

}  // namespace
