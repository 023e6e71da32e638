// Apply at the end of an insertion, the change of owner, switchover, module
// reset and a context's init, on the real data path with its calls in order;
// the heartbeats of a long apply on the agent's driven clock; the admin state
// read from the cache; the cache switches.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cache_env.h"
#include "krcmd.h"
#include "krdov_switchover.h"
#include "krlog.h"
#include "rix_cli.h"

namespace cache_test {
namespace {

using Lifecycle = Cache;

// The operations of the switch-wide rows and the notification's op 486.
std::vector<uint32_t> row_ops()
{
    // Order and repeats are kept, so a test can compare the exact sequence of pushes and not just
    // which ones happened.
    std::vector<uint32_t> out;
    for (uint32_t op : ops())
        if (op == 150 || op == 14 || op == 641 || op == 319 || op == 495 || op == 496 || op == 521 || op == 486)
            out.push_back(op);
    return out;
}

// Gives the first recorded call of the operation, or null if there was none. The pointer goes into
// the vector behind calls(), so another recorded call or a clear can invalidate it.
const dp_call *find(uint32_t op)
{
    for (const dp_call &c : calls())
        if (c.op == op) return &c;
    return nullptr;
}

bool owner_is(const mac6 &m) { return memcmp(kr_rix_rt_info.cfg_owner_mac, m.data(), 6) == 0; }

TEST_F(Lifecycle, FirstInsertionEndAppliesAndTakesOwnership)
{
    a->state = KR_DOV_STATE_MODINS_START;
    const uint32_t lb = 5;
    // An item from a supervisor still in MODINS_START is answered 1 and kept as a temporary value.
    // The apply below is what turns it into the cached one.
    EXPECT_EQ(send(kA, 0, &lb), 1);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(kr_dov_cache_apply(a, 0), 0);
    // The re-sent algorithm and the defaults of the rest, then the notification.
    EXPECT_EQ(row_ops(), (std::vector<uint32_t>{150, 14, 641, 319, 486}));
    EXPECT_EQ(find(150)->sent, le32(5));
    // Aging was not re-sent, so the default of 300 goes out.
    EXPECT_EQ(find(14)->sent, le32(300));
    const dp_call *n = find(486);
    EXPECT_EQ(n->arg, 0u);
    EXPECT_EQ(n->flags, 16u);
    EXPECT_TRUE(n->sent.empty());
    EXPECT_TRUE(owner_is(kA));
    EXPECT_EQ(a->cache.pc_lb.cached, 5u);
}

TEST_F(Lifecycle, SecondSupervisorSwitchesOnlyWhenAllowed)
{
    const uint32_t aging = 600;
    struct second_case {
        const char *name;
        uint32_t role;
        std::vector<uint32_t> ops;
        bool b_owns;
    };
    // A master B takes over from A and sends op 14 alone, because aging is the one value that
    // differs: 600 against A's default 300. A slave B is refused and sends just the notification.
    const second_case cases[] = {
        {"allowed (master)", KR_DOV_ROLE_MASTER, {14}, true},
        {"not allowed", KR_DOV_ROLE_SLAVE, {486}, false},
    };
    for (const second_case &k : cases) {
        SCOPED_TRACE(k.name);
        // The cases share one fixture, so both caches go back to their defaults and ownership
        // returns to A before each.
        kr_dov_cache_init(&a->cache);
        kr_dov_cache_init(&b->cache);
        owner(kA);
        // A is made a slave, so that B's role alone decides whether B may take over.
        a->role = KR_DOV_ROLE_SLAVE;
        b->role = k.role;
        b->state = KR_DOV_STATE_MODINS_START;
        EXPECT_EQ(send(kB, 1, &aging), 1);
        calls().clear();
        log_lines().clear();
        EXPECT_EQ(kr_dov_cache_apply(b, 0), 0);
        EXPECT_EQ(row_ops(), k.ops);
        EXPECT_EQ(owner_is(kB), k.b_owns);
        EXPECT_EQ(b->cache.l2aging.cached, 600u) << "the re-sent value is committed either way";
        EXPECT_EQ(b->cache.l2aging.flags, 0);
        EXPECT_EQ(logged("DPADOV_INTERNAL_WARN Not applying cache for DOV (MAC = 00:50:56:0b:00:02)"), !k.b_owns);
        if (k.b_owns) {
            EXPECT_EQ(find(14)->sent, le32(600));
        }
    }
}

TEST_F(Lifecycle, SwitchoverThatIsNotValidTouchesNothing)
{
    struct bad_case {
        const char *name;
        const mac6 *owner;
        const char *message;
    };
    const mac6 gone{0x00, 0x50, 0x56, 0x0d, 0x00, 0x09};
    const bad_case cases[] = {
        {"to the owner", &kA, "DPADOV_INVALID_SWO No change in config owner. Cache Switchover is not a valid operation"},
        {"without an owner", nullptr, "DPADOV_INVALID_SWO No previous config owner"},
        {"owner without a record", &gone, "DPADOV_INVALID_ARG Could not get DOV Info for currentconfig owner"},
    };
    // This differs from the default 0, so a switchover that went ahead by mistake would have a
    // value to push.
    a->cache.pc_lb.cached = 5;
    for (const bad_case &k : cases) {
        SCOPED_TRACE(k.name);
        // The zero address stands for "no owner". The case with a null owner keeps it, and the
        // others overwrite it.
        memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
        if (k.owner != nullptr) owner(*k.owner);
        calls().clear();
        log_lines().clear();
        EXPECT_EQ(kr_dov_switchover_cache(a, 1), -1);
        EXPECT_TRUE(logged(k.message));
        EXPECT_TRUE(row_ops().empty());
        // The refused switchover must leave the owner exactly as it was, including when there was
        // none.
        EXPECT_TRUE(k.owner == nullptr ? kr_is_mac_zero(kr_rix_rt_info.cfg_owner_mac) != 0 : owner_is(*k.owner));
    }
}

TEST_F(Lifecycle, SwitchoverToAReplayingSupervisorCommitsItsValuesFirst)
{
    owner(kA);
    // A's 2 differs from the 7 B re-sends, and B's DHCP value 1 differs from A's default 0, so ops
    // 150 and 319 are expected. Aging is 300 on both sides, so op 14 is not.
    a->cache.pc_lb.cached = 2;
    b->state = KR_DOV_STATE_MODINS_START;
    const uint32_t lb = 7, dhcp = 1;
    EXPECT_EQ(send(kB, 0, &lb), 1);
    EXPECT_EQ(send(kB, 4, &dhcp), 1);
    calls().clear();
    EXPECT_EQ(kr_dov_switchover_cache(b, 1), 0);
    EXPECT_EQ(row_ops(), (std::vector<uint32_t>{150, 319}));   // op 2 sends no op 486
    EXPECT_EQ(find(150)->sent, le32(7));
    EXPECT_EQ(find(319)->sent, le32(1));
    EXPECT_EQ(b->cache.pc_lb.cached, 7u);
    // Committing moves the value to the cached field and clears the temporary one.
    EXPECT_EQ(b->cache.pc_lb.temp, 0u);
    EXPECT_TRUE(owner_is(kB));
}

TEST_F(Lifecycle, InitGivesEmptyTablesAndModuleResetRecreatesEveryCache)
{
    // Checks the cached tables and their temporary twins alike, since both must be usable before
    // the first item arrives.
    auto check_fresh = [](const kr_dov_cache_t &c) {
        EXPECT_EQ(c.l2aging.cached, 300u);
        EXPECT_EQ(c.pc_lb.cached, 0u);
        for (const kr_vsim_zone_t *t : {c.vsim_cfg, c.temp_vsim_cfg})
            for (uint32_t z = 0; z < KR_VSIM_ZONES; z++) {
                EXPECT_EQ(t[z].zone_id, 258);
                EXPECT_EQ(t[z].members.size, 64u);
            }
        for (const kr_pc_cache_entry_t *t : {c.pc_cfg, c.temp_pc_cfg})
            for (uint32_t s = 0; s < KR_PC_CACHE_ENTRIES; s++) {
                EXPECT_EQ(t[s].channel, KR_PC_CACHE_FREE);
                EXPECT_EQ(t[s].sg_members[31].size, 4u);
            }
    };
    check_fresh(a->cache);
    // Both supervisors are made dirty in different ways: a cached value and a zone on A, a pending
    // aging value with its flag on B. The reset has to restore both, not just the owner's or the
    // master's.
    a->cache.pc_lb = {9, 0, 0};
    b->cache.l2aging = {0, 600, 1};
    a->cache.vsim_cfg[3].zone_id = 7;
    ASSERT_EQ(kr_rix_reset(), 0);
    check_fresh(a->cache);
    check_fresh(b->cache);
    EXPECT_EQ(b->cache.l2aging.flags, 0);
}

TEST_F(Lifecycle, HeartbeatEverySecondOfALongApplyBeforeTheInterfaceRow)
{
    // Each switch-wide push takes a second, the notification three, and the
    // beacon after the interface row three more.
    for (uint32_t op : {150u, 14u, 641u, 319u}) advance_us()[op] = 1000000;
    advance_us()[486] = 3000000;
    advance_us()[521] = 3000000;
    // A pending beacon with its flag set gives the apply something to send after the interface
    // row, which is where op 521 comes from.
    a->cache.beacon = {{}, {0x2, 0, 9, 0, 0}, 1};
    // B is only in the heartbeat state and is not being applied, yet it must get the same
    // heartbeats as A.
    b->state = KR_DOV_STATE_HB;
    const uint32_t t0 = 1800000000;
    // The clock reads t0 + 1 to t0 + 4 after the four pushes, t0 + 7 after op 486 and t0 + 10
    // after op 521. The three-second jump gives one heartbeat at t0 + 7, not three, and nothing is
    // sent at t0 + 10.
    EXPECT_EQ(kr_dov_cache_apply(a, 0), 0);
    ASSERT_EQ(row_ops(), (std::vector<uint32_t>{150, 14, 641, 319, 486, 521}));
    // Heartbeats to the two supervisors are interleaved, so they are grouped by node and only the
    // order within a node is compared.
    std::map<uint32_t, std::vector<uint32_t>> per_node;
    for (const heartbeat &h : heartbeats()) per_node[h.node].push_back(h.sec);
    // Four from the rows ahead of the interface row, one from the interface
    // row's first LTL after the notification; none after the interface row.
    const std::vector<uint32_t> every_second = {t0 + 1, t0 + 2, t0 + 3, t0 + 4, t0 + 7};
    ASSERT_EQ(per_node.size(), 2u);
    EXPECT_EQ(per_node[a->slot_id], every_second);
    EXPECT_EQ(per_node[b->slot_id], every_second);
}

TEST_F(Lifecycle, AdminStateFromTheCache)
{
    static intf_cache node;   // a node of LTL 5 as the interface row keeps it
    memset(static_cast<void *>(&node), 0, sizeof node);
    node.ltl = 5;
    node.port_state = 1;
    a->cache.intf[5] = &node;
    // 99 is neither of the states used here, so a value left unwritten would show.
    uint16_t v = 99;
    a->state = KR_DOV_STATE_MODINS_START;
    EXPECT_EQ(kr_get_admin_value_from_cache(5, a, &v), 0);
    EXPECT_EQ(v, 0) << "replaying and not re-sent yet";
    // During a replay the temporary state is read (0, then 2). Once the insertion has ended the
    // cached state 1 is read, although the temporary 2 is still there.
    node.temp_port_state = 2;
    EXPECT_EQ(kr_get_admin_value_from_cache(5, a, &v), 0);
    EXPECT_EQ(v, 2);
    a->state = KR_DOV_STATE_MODINS_END;
    EXPECT_EQ(kr_get_admin_value_from_cache(5, a, &v), 0);
    EXPECT_EQ(v, 1);
    // LTL 6 has no node in the cache. The two large numbers and the null supervisor must fail in
    // the same way.
    EXPECT_EQ(kr_get_admin_value_from_cache(6, a, &v), -1);
    EXPECT_EQ(kr_get_admin_value_from_cache(569, a, &v), -1);
    EXPECT_EQ(kr_get_admin_value_from_cache(0xFFFFFFFF, a, &v), -1);
    EXPECT_EQ(kr_get_admin_value_from_cache(5, nullptr, &v), -1);
    std::vector<uint8_t> info(1044, 0);
    info[0] = 5;
    // Byte 0 carries the LTL and byte 27 receives the admin state. The 0x55 shows that the byte is
    // really overwritten, here with the cached 1.
    info[27] = 0x55;
    EXPECT_EQ(kr_get_admin_state_from_cache(a->slot_id, info.data()), 0);
    EXPECT_EQ(info[27], 1);
    EXPECT_EQ(kr_get_admin_state_from_cache(0x0999, info.data()), -1);
    // The node is the test's own static object, so the cache must not still point at it when the
    // records are released.
    a->cache.intf[5] = nullptr;
}

TEST_F(Lifecycle, DebugCommandsSwitchTheCacheAndItsDetailedTrace)
{
    char path[] = "/tmp/cache_cmd_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE *f = fdopen(fd, "w+");
    kr_log_set_output(f);
    // The length passed includes the terminating zero, hence the + 1.
    auto run = [](const char *line) { krcmd_parse_multiple(pekdpa_cmd_list, line, (int)strlen(line) + 1, 0); };
    run("cache disable");
    EXPECT_EQ(kr_is_cache_enabled(), 0);
    const uint32_t lb = 4;
    EXPECT_EQ(send(kB, 0, &lb), 1) << "still not allowed with the cache off";
    // With the cache on, a refused item would still be stored as B's cached value, so the 0 is
    // what proves that the switch works.
    EXPECT_EQ(b->cache.pc_lb.cached, 0u);
    run("cache enable");
    EXPECT_EQ(kr_is_cache_enabled(), 1);
    run("cache debug enable");
    EXPECT_EQ(kr_rix_rt_info.cache_debug, 1u);
    run("cache debug disable");
    EXPECT_EQ(kr_rix_rt_info.cache_debug, 0u);
    kr_log_set_output(nullptr);
    fflush(f);
    rewind(f);
    std::vector<std::string> lines;
    std::string line;
    for (int c; (c = fgetc(f)) != EOF;) {
        // The newline stays part of the line, so the comparison below also covers how each message
        // ends.
        line += (char)c;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        }
    }
    fclose(f);
    unlink(path);
    std::vector<std::string> tails;
    for (const std::string &l : lines) {
        // "Mon dd hh:mm:ss.uuuuuu: text"
        size_t dot = l.find('.');
        ASSERT_NE(dot, std::string::npos) << l;
        // Six digits of microseconds follow the dot, at dot + 1 to dot + 6, so the ": " sits at
        // dot + 7 and the text starts at dot + 9. The time is cut off because it changes from run
        // to run.
        ASSERT_EQ(l.compare(dot + 7, 2, ": "), 0) << l;
        tails.push_back(l.substr(dot + 9));
    }
    EXPECT_EQ(tails, (std::vector<std::string>{"Disabled cache\n", "Enabled cache\n", "Enabled Cache debug detail \n",
                                               "Disabled Cache debug detail \n"}));
}

}  // namespace
}  // namespace cache_test
