// The supervisor records: keys, creation, states, node ids and the queries.
#include <algorithm>
#include <cstring>

#include "aipc.h"
#include "sup_env.h"

namespace {

const mac6 kSupA{0x00, 0x50, 0x56, 0xaa, 0x00, 0x01};
const mac6 kSupB{0x00, 0x50, 0x56, 0xbb, 0x00, 0x02};
const mac6 kSupC{0x00, 0x50, 0x56, 0xcc, 0x00, 0x03};
// Two MACs with the same key, 2100168211.
const mac6 kCollideA{0x00, 0x50, 0x56, 0x01, 0x07, 0xb8};
const mac6 kCollideB{0x00, 0x50, 0x56, 0x01, 0x40, 0xf4};

// Reads the MAC that messages for a node id are sent to at this moment. A node id without an entry
// yields ff:ff:ff:ff:ff:ff, which the release checks rely on.
mac6 dest_of(uint32_t node)
{
    mac6 m;
    aipc_get_dest_mac_addrs(node, m.data());
    return m;
}

using Records = Store;

// Pins the key function to fixed results, since keys decide both where a record is stored and the
// order in which supervisors are visited. The all-zero and all-ones MACs have ordinary keys too,
// so a key says nothing about validity; that takes the separate check.
TEST(DovKey, KnownKeys)
{
    const mac6 zero{}, ones{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(kr_get_mac_hash(kr_mac(zero.data())), 821044676u);
    EXPECT_EQ(kr_get_mac_hash(kr_mac(ones.data())), 323290561u);
    EXPECT_EQ(kr_get_mac_hash(kr_mac(kCollideA.data())), 2100168211u);
    EXPECT_EQ(kr_get_mac_hash(kr_mac(kCollideB.data())), 2100168211u);
    EXPECT_EQ(kr_is_valid_mac(kr_mac(zero.data())), 0);
    EXPECT_EQ(kr_is_valid_mac(kr_mac(ones.data())), 0);
    EXPECT_EQ(kr_is_valid_mac(kr_mac(kSupA.data())), 1);
}

TEST_F(Records, CreateTwiceGivesOneRecord)
{
    dov_info *a = nullptr, *again = nullptr;
    ASSERT_EQ(kr_dov_info_create(kr_mac(kSupA.data()), &a), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->state, 0u);
    EXPECT_EQ(0, memcmp(a->mac, kSupA.data(), 6));
    // Creating a known MAC is not an error: it returns 0 and hands out the existing record, so the
    // count stays 1.
    ASSERT_EQ(kr_dov_info_create(kr_mac(kSupA.data()), &again), 0);
    EXPECT_EQ(again, a);
    EXPECT_EQ(kr_int32_list_count(&dov_list), 1u);
    EXPECT_EQ(kr_dov_info_lookup(kSupA.data()), a);
    EXPECT_EQ(kr_dov_info_lookup(kSupB.data()), nullptr);
}

// A MAC that shares another supervisor's key is not that supervisor.
TEST_F(Records, CollidingMacIsNotTheKnownSupervisor)
{
    dov_info *known = make(kCollideA, 4);
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(kr_dov_info_lookup(kCollideB.data()), nullptr);
    dov_info *other = nullptr;
    // A taken key gives 2, apart from success, and the output pointer stays null. The MAC must
    // therefore be compared in full after a key matches; otherwise the node id, in-band MAC and
    // configuration right of the known supervisor would go to the other station, as the checks
    // below would show.
    EXPECT_EQ(kr_dov_info_create(kr_mac(kCollideB.data()), &other), 2);
    EXPECT_EQ(other, nullptr);
    EXPECT_TRUE(logged("collides"));
    EXPECT_EQ(kr_int32_list_count(&dov_list), 1u);
    fake_msg m(kCollideB);
    EXPECT_EQ(kr_get_dest_dov_nodeid(&m.msg, nullptr), 0u);
    const uint8_t inb[6] = {0x02, 0, 0, 0, 0, 9};
    EXPECT_EQ(kr_program_dov_inband_mac(&m.msg, inb), -1);
    EXPECT_TRUE(kr_is_mac_zero(known->inband_mac));
    EXPECT_EQ(kr_dov_config_allowed(kr_mac(kCollideB.data())), 0);
}

TEST_F(Records, UpdateKeepsInsertionAndUnreachable)
{
    struct Case {
        // State 2 is accepted only from state 1: 0, 3 and 4 stay as they are, so a late response
        // neither revives a failed supervisor nor sets back an insertion. The other targets listed
        // are simply stored, for example 4 to 0 or 0 to 1.
        uint32_t from, to, want;
    } cases[] = {{1, 2, 2}, {0, 2, 0}, {3, 2, 3}, {4, 2, 4}, {0, 1, 1}, {4, 0, 0}, {2, 3, 3}};
    dov_info *d = make(kSupA, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << "->" << c.to);
        d->state = c.from;
        kr_dov_info_update(d, 2, 1, c.to);
        EXPECT_EQ(d->state, c.want);
        EXPECT_EQ(d->type, 2u);
        EXPECT_EQ(d->role, 1u);
        // Cleared so that the next case proves type and role are written again, even where the
        // state is kept.
        d->type = d->role = 0;
    }
    kr_dov_info_update(nullptr, 1, 1, 1);
}

TEST_F(Records, NodeIdsFollowTheRole)
{
    struct Case {
        // The role picks the node id in use: 1 gives 0xE901, 2 gives 0xEA01, 0 keeps the received
        // id, and the unknown role 3 gives 0. The pair entry follows the resulting id and not the
        // role, so a standalone supervisor that reports 0xEA01 gets one as well.
        uint32_t role, received, in_use;
        bool pair_entry;
    } cases[] = {{1, 0x0301, 0xE901, true}, {2, 0x0401, 0xEA01, true}, {0, 0x0301, 0x0301, false},
                 {0, 0xEA01, 0xEA01, true}, {3, 0x0301, 0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "role " << c.role << " node " << std::hex << c.received);
        // Drops the routes of the previous case, which would otherwise satisfy or spoil the checks
        // of this one.
        aipc_mux_init();
        dov_info *d = make(kSupA, 2, c.role);
        kr_set_dov_nodeid_info(d, c.role, c.received);
        EXPECT_EQ(d->slot_id, c.in_use);
        EXPECT_EQ(d->orig_slot_id, c.received);
        mac6 pair{};
        if (c.in_use == 0xE901 || c.in_use == 0xEA01) {
            kr_get_aipc_mux_sup_mac(c.in_use, pair.data());
        }
        EXPECT_EQ(pair == kSupA, c.pair_entry);
        if (c.in_use != 0) {
            EXPECT_EQ(dest_of(c.in_use), kSupA);
        }
        kr_cleanup_dov_nodeid_info(d);
        EXPECT_EQ(d->slot_id, 0u);
        EXPECT_EQ(d->orig_slot_id, 0u);
        if (c.in_use != 0) {
            EXPECT_EQ(dest_of(c.in_use), (mac6{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
        }
        pair = {};
        if (c.in_use == 0xE901 || c.in_use == 0xEA01) {
            kr_get_aipc_mux_sup_mac(c.in_use, pair.data());
        }
        EXPECT_EQ(pair, mac6{});
    }
}

TEST_F(Records, ReleaseLeavesEntriesAnotherSupervisorTook)
{
    dov_info *a = make(kSupA, 2, 1), *b = make(kSupB, 2, 1);
    kr_set_dov_nodeid_info(a, 1, 0x0301);
    // Both records now hold 0xE901, but its route leads to b. Releasing a has to compare the MAC
    // in the entry before clearing it, or b would become unreachable.
    kr_set_dov_nodeid_info(b, 1, 0x0401);   // b takes over the master's node id
    kr_cleanup_dov_nodeid_info(a);
    EXPECT_EQ(a->slot_id, 0u);
    EXPECT_EQ(dest_of(0xE901), kSupB);
    mac6 pair{};
    kr_get_aipc_mux_sup_mac(0xE901, pair.data());
    EXPECT_EQ(pair, kSupB);
}

TEST_F(Records, RoleChangeReprogramsTheInbandEntry)
{
    dov_info *a = make(kSupA, 2, 0);
    kr_set_dov_nodeid_info(a, 0, 0x0301);
    const uint8_t inb[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(a->inband_mac, inb, 6);
    ASSERT_EQ(kr_set_dov_inband_mac(a), 0);
    EXPECT_EQ(dp.inb[0][6], 1);
    // The move to role 2 clears in-band entry 0, which a standalone supervisor shares with the
    // master, and writes the same MAC to entry 1.
    kr_update_dov_nodeid_info(a, 2, 0, 0x0301);
    EXPECT_EQ(a->slot_id, 0xEA01u);
    EXPECT_EQ(dp.inb[0], (std::array<uint8_t, 8>{}));
    EXPECT_EQ(0, memcmp(dp.inb[1].data(), inb, 6));
    EXPECT_EQ(a->role, 0u);   // the role itself is the update's
    dp.calls.clear();
    // The new role is compared with the role stored in the record, still 0, although the node id
    // is already the slave's. The node-id update therefore has to run before the record takes its
    // new role, or it would see no change and do nothing.
    kr_update_dov_nodeid_info(a, 0, 0, 0x0301);   // same role, no force
    EXPECT_TRUE(dp.calls.empty());
}

TEST_F(Records, CountersAndSinglePicks)
{
    dov_info *out = nullptr;
    EXPECT_EQ(kr_get_active_dov_info(&out), -1);
    // States 4 and 1: both count as active because they are not 0, but only state 4 counts as
    // online. The single picks succeed only with exactly one match, so none and two both give -1.
    dov_info *a = make(kSupA, 4), *b = make(kSupB, 1);
    make(kSupC, 0);
    EXPECT_EQ(kr_get_online_dov_connections(), 1);
    EXPECT_EQ(kr_get_active_dov_connections(), 2);
    EXPECT_EQ(kr_get_num_dov_conns_in_progress(), 1);
    EXPECT_EQ(kr_get_modins_start_dov_connections(), 1);
    EXPECT_EQ(kr_get_online_dov_info(&out), 0);
    EXPECT_EQ(out, a);
    EXPECT_EQ(kr_get_active_dov_info(&out), -1);   // two are active
    b->state = 4;
    EXPECT_EQ(kr_get_online_dov_info(&out), -1);
    b->state = 0;
    EXPECT_EQ(kr_get_active_dov_info(&out), 0);
    EXPECT_EQ(out, a);
}

TEST_F(Records, MacListsStopAtTheirRoom)
{
    make(kSupA, 2);
    make(kSupB, 3);
    make(kSupC, 4);
    uint8_t macs[2][6];
    uint32_t n = 0;
    // Three active supervisors and room for two: the array is filled, the count stops at 2 and -1
    // reports that the list is incomplete. A caller must not take the two entries for the whole
    // set.
    EXPECT_EQ(kr_get_dov_mac_info(macs, &n), -1);
    EXPECT_EQ(n, 2u);
    uint8_t all[10][6];
    n = 0;
    EXPECT_EQ(kr_get_dov_mac_info_all(all, &n), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(kr_get_dov_mac_info(nullptr, &n), -1);
}

TEST_F(Records, NodeIdWalkAndLookup)
{
    dov_info *a = make(kSupA, 2, 1), *b = make(kSupB, 4, 0);
    make(kSupC, 0);
    kr_set_dov_nodeid_info(a, 1, 0x0301);
    kr_set_dov_nodeid_info(b, 0, 0x0401);
    std::vector<uint32_t> nodes;
    // The cursor carries the position between calls and starts at 0; the walk ends with a non-zero
    // result. The record in state 0 is skipped. The results are sorted because the walk follows
    // the store's order and not the node ids.
    uint32_t node = 0, cursor = 0;
    while (kr_dov_info_get_active_nodeid(&node, &cursor) == 0) nodes.push_back(node);
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, (std::vector<uint32_t>{0x0401, 0xE901}));
    dov_info *out = nullptr;
    EXPECT_EQ(kr_get_dov_info_by_nodeid(0xE901, &out), a);
    EXPECT_EQ(out, a);
    out = nullptr;
    // The search uses the id in use and not the one first reported. Neither a miss nor id 0
    // touches the output pointer, so it has to be preset.
    EXPECT_EQ(kr_get_dov_info_by_nodeid(0x0301, &out), nullptr);   // the master is addressed as 0xE901
    EXPECT_EQ(kr_get_dov_info_by_nodeid(0, &out), nullptr);
    EXPECT_EQ(out, nullptr);
    a->type = 2;
    b->type = 1;
    EXPECT_EQ(kr_get_rq9_dov_info(&out), 0);
    EXPECT_EQ(out, b);
}

TEST_F(Records, DeleteAllEmptiesTheStoreAndTheOwner)
{
    // Deleting from an empty store is quiet. The later calls show that the owner MAC is wiped
    // along with the records and that the store takes new ones afterwards.
    kr_dov_info_delete_all();
    EXPECT_FALSE(logged("dov_list.count"));
    make(kSupA, 4);
    make(kSupB, 2);
    memcpy(kr_rix_rt_info.cfg_owner_mac, kSupA.data(), 6);
    kr_dov_info_delete_all();
    EXPECT_EQ(kr_int32_list_count(&dov_list), 0u);
    EXPECT_TRUE(kr_is_mac_zero(kr_rix_rt_info.cfg_owner_mac));
    EXPECT_EQ(kr_dov_info_delete(nullptr), -1);
    dov_info *again = make(kSupA, 0);
    EXPECT_NE(again, nullptr);
}

TEST_F(Records, SourceMacKeyOfAMessage)
{
    fake_msg m(kSupA);
    uint32_t key = 0;
    ASSERT_EQ(kr_get_dov_mac_hash(&m.msg, &key), 0);
    EXPECT_EQ(key, kr_get_mac_hash(kr_mac(kSupA.data())));
    mts_msg_t bare{};
    // Without a source MAC in the message no key can be formed, so the result is -1; a null
    // message ends the same way.
    EXPECT_EQ(kr_get_dov_mac_hash(&bare, &key), -1);
    EXPECT_TRUE(logged("DPADOV_MTS_ERR mts_mac_saddr_get() failed"));
    EXPECT_EQ(kr_get_dov_mac_hash(nullptr, &key), -1);
}

TEST_F(Records, StartSetsTheRunTimeBlock)
{
    // 255 stands for a slot not yet assigned, so it must not be read as a real slot number.
    EXPECT_EQ(kr_rix_rt_info.slot_id_assigned, 255u);
    EXPECT_EQ(kr_rix_rt_info.cache_on, 1u);
    EXPECT_EQ(kr_rix_rt_info.ccheck_enabled, 1u);
    EXPECT_TRUE(kr_is_mac_zero(kr_rix_rt_info.cfg_owner_mac));
}

}  // namespace
