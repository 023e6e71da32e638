// Sub-group pinning against the real data path: an uplink's sub-group, the
// pinned and backup pinned slots, and the MAC-pinning release over the
// entries of one message with the sender's cached port channel.
#include "pm_env.h"

#include "if_index.h"
#include "krpc_mbr_cache.h"
#include "krport_link_cache.h"

namespace {

using namespace pm_test;

// PCE_INDEX is no fixed property of the channel. The tests make operation 255 return it and then
// expect it as the argument of operation 603.
constexpr uint32_t VETH = 51, CHANNEL = 5, PCE_INDEX = 2;

// Clearing the whole command matters for the backup slots, which are read from the parameter as
// single bytes.
rix_agents_port_cmd_t command(uint32_t code, uint32_t value)
{
    rix_agents_port_cmd_t c;
    memset(&c, 0, sizeof c);
    c.cmd = code;
    memcpy(c.param, &value, sizeof value);
    return c;
}

// Uplinks are counted from LTL 17, so 17 becomes port 0 and 18 becomes port 1.
uint32_t uplink_if(uint32_t ltl)
{
    if_index_t i = 0;
    if_index_rix_eth_init(&i, kCard, ltl - 17, 0);
    return i;
}

// One port command message's interface entries, each {LTL, commands}, as
// the port command handler hands them to kr_port_cfg_interface one by one.
struct message {
    // Each entry has a buffer of its own, because its size depends on the number of commands.
    std::vector<std::vector<uint8_t>> entries;
    void add(uint32_t ltl, const std::vector<rix_agents_port_cmd_t> &cmds)
    {
        // Room for the header and exactly as many commands as num_cmds will announce.
        std::vector<uint8_t> mem(sizeof(rix_agents_port_cmd_intf_entry_t) + cmds.size() * sizeof(rix_agents_port_cmd_t), 0);
        auto *e = reinterpret_cast<rix_agents_port_cmd_intf_entry_t *>(mem.data());
        e->if_index = uplink_if(ltl);
        e->num_cmds = (uint32_t)cmds.size();
        for (size_t i = 0; i < cmds.size(); i++) e->cmds[i] = cmds[i];
        entries.push_back(std::move(mem));
    }
    // Applies entries [from, to); 'info' lives as long as the message.
    void apply(mts_msg_t *msg, size_t from, size_t to)
    {
        // Resizing to the same length keeps the contents. What entries 0 and 1 recorded in one
        // call is therefore still there when a later call applies entry 2. The position and the
        // total passed below let the agent recognise the last entry.
        info.resize(entries.size());
        for (size_t i = from; i < to; i++)
            kr_port_cfg_interface(msg, reinterpret_cast<rix_agents_port_cmd_intf_entry_t *>(entries[i].data()), info.data(),
                                  (uint32_t)i, (uint32_t)entries.size());
    }
    void apply(mts_msg_t *msg) { apply(msg, 0, entries.size()); }
    std::vector<kr_port_entry_info_t> info;
};

rix_agents_port_cmd_t release(uint32_t sgid) { return command(RIX_PORT_CMD_SGID_MAC_PIN_REL, sgid); }

// Places a port channel directly in slot 0 of a supervisor's channel caches, so that a release
// finds members without any channel messages having been sent.
class Pinning : public PortMoves {
protected:
    // Channel CHANNEL in 'sup's cache with uplink LTL i in sub-group groups[i - 17].
    void cache_channel(dov_info *sup, const std::vector<std::pair<uint32_t, uint32_t>> &members)
    {
        // The cached and the temporary list get the same channel.
        for (kr_pc_cache_entry_t *t : {sup->cache.pc_cfg, sup->cache.temp_pc_cfg}) {
            kr_pc_cache_entry_t &e = t[0];
            e.ifindex = 0x16000004;
            e.global_ltl = 0;
            e.ltl = 561;
            e.channel = CHANNEL;
            // Clears the membership left by an earlier call, so an uplink is in just the
            // sub-groups given here.
            for (auto &g : e.sg_members) bmp32_init(&g);
            // The bit number is the uplink's distance from LTL 17: {18, 1} sets bit 1 in the
            // bitmap of sub-group 1.
            for (const auto &[ltl, sg] : members) bmp32_set_bit(&e.sg_members[sg], (int)(ltl - 17));
        }
    }
    // Returns the first sub-group that holds the uplink, or 32, one past the last, when none does.
    // Only the cached list is searched, not the temporary one.
    uint32_t cached_sgid(dov_info *sup, uint32_t ltl)
    {
        for (uint32_t g = 0; g < 32; g++)
            if (bmp32_is_bit_set(&sup->cache.pc_cfg[0].sg_members[g], (int)(ltl - 17))) return g;
        return 32;
    }
    void TearDown() override
    {
        // The slots were filled by hand, so they are marked free again before the base class takes
        // the environment down.
        for (dov_info *sup : {a, b})
            for (kr_pc_cache_entry_t *t : {sup->cache.pc_cfg, sup->cache.temp_pc_cfg}) t[0].channel = KR_PC_CACHE_FREE;
        PortMoves::TearDown();
    }
};

// The sub-group has to arrive in two places: in the data path as the word sent for port 18, and in
// the sending supervisor's cache.
TEST_F(Pinning, ASubGroupReachesTheUplink)
{
    message m;
    m.add(18, {command(RIX_PORT_CMD_SUB_GRP_ID, 4)});
    m.apply(&from_a.msg);
    ASSERT_EQ(calls_of(251).size(), 1u);
    EXPECT_EQ(calls_of(251)[0].arg, 18u);
    EXPECT_EQ(kr_get_le32(calls_of(251)[0].sent.data()), 4u);
    EXPECT_EQ(calls_of(251)[0].status, 0);
    uint32_t sgid = 0;
    ASSERT_EQ(kr_get_port_sub_grp_id_cache(&from_a.msg, 18, &sgid), 0);
    EXPECT_EQ(sgid, 4u);
    EXPECT_TRUE(logged("After cache update: ltl 18 sgid 4 retval 0"));

    calls().clear();
    // The same message from the other supervisor must add no call.
    m.apply(&from_b.msg);
    EXPECT_TRUE(calls_of(251).empty()) << "stored only";
}

// A pinning command changes some of the 32 slots but sends all of them, taking the rest from the
// sender's cache. The test therefore fills the cache first and compares whole slot lists.
TEST_F(Pinning, PinnedAndBackupSlots)
{
    fake_msg &msg = from_a;
    // Slots 8 to 31 hold something else than 32 in the cache.
    uint32_t slots[32];
    // Slots 0 to 7 become 32, slot 8 becomes 0 and slot 31 becomes 23. The distinct values would
    // reveal a slot that was reset or shifted.
    for (uint32_t i = 0; i < 32; i++) slots[i] = i < 8 ? 32 : i - 8;
    ASSERT_EQ(kr_update_port_pinned_sgid_cache(&msg.msg, VETH, slots), 0);

    rix_agents_port_cmd_t pinned = command(RIX_PORT_CMD_PINNED_SUB_GRP_ID, 3);
    // Without an interface entry the command ends before the data path is called.
    kr_port_cfg_sgid_cmd(&msg.msg, nullptr, VETH, &pinned, nullptr, 0, 1);
    EXPECT_TRUE(calls_of(602).empty()) << "no entry: nothing";
    std::vector<uint8_t> mem(sizeof(rix_agents_port_cmd_intf_entry_t), 0);
    auto *e = reinterpret_cast<rix_agents_port_cmd_intf_entry_t *>(mem.data());
    e->if_index = 0x1234;
    kr_port_cfg_sgid_cmd(&msg.msg, e, VETH, &pinned, nullptr, 0, 1);
    ASSERT_EQ(calls_of(602).size(), 1u);
    EXPECT_EQ(calls_of(602)[0].arg, VETH);
    EXPECT_EQ(calls_of(602)[0].flags, 6u);
    EXPECT_EQ(calls_of(602)[0].status, 0);
    std::vector<uint32_t> want(32);
    // The pinned command replaces slot 0 only: 3, then seven times 32, then 0 to 23.
    for (uint32_t i = 0; i < 32; i++) want[i] = i == 0 ? 3 : slots[i];
    // Splits the bytes sent into little-endian words; the loop condition stops before an
    // incomplete last word.
    auto sent = [](const dp_call &c) {
        std::vector<uint32_t> v;
        for (size_t i = 0; i + 4 <= c.sent.size(); i += 4) v.push_back(kr_get_le32(c.sent.data() + i));
        return v;
    };
    EXPECT_EQ(sent(calls_of(602)[0]), want);
    EXPECT_EQ(kr_get_le32(port_rec(VETH).info + 600), 3u) << "the data path's primary pinned sub-group";

    // The backups: slots 1 to 7 from the parameter's bytes; slot 0 and slots 8 to 31 as they were.
    rix_agents_port_cmd_t backup = command(RIX_PORT_CMD_BKUP_PINNED_SGIDS, 0);
    // Only the first seven bytes are used. The three 9s after them must not turn up in slots 8 to
    // 10.
    const uint8_t b[31] = {7, 6, 5, 4, 3, 2, 1, 9, 9, 9};
    memcpy(backup.param, b, sizeof b);
    calls().clear();
    kr_port_cfg_sgid_cmd(&msg.msg, e, VETH, &backup, nullptr, 0, 1);
    ASSERT_EQ(calls_of(602).size(), 1u);
    // Byte i - 1 goes to slot i, so slot 1 gets 7 and slot 7 gets 1.
    for (uint32_t i = 1; i <= 7; i++) want[i] = b[i - 1];
    EXPECT_EQ(sent(calls_of(602)[0]), want);
    uint32_t cached[32];
    ASSERT_EQ(kr_get_port_pinned_sub_grp_id_cache(&msg.msg, VETH, cached), 0);
    EXPECT_EQ(std::vector<uint32_t>(cached, cached + 32), want);
    // The backup lines count the parameter's bytes from 0 and the pinned line counts slots, so
    // byte 6 and slot 7 are the same value. A backup line numbered 7 would mean that one byte too
    // many was read.
    EXPECT_TRUE(logged("Backup pinned SGID 6 = 1"));
    EXPECT_TRUE(logged("Before DP updt, Pinned SGID 7 = 1"));
    EXPECT_FALSE(logged("Backup pinned SGID 7 ="));
}

// A message with a single entry is rejected by the batch step, which leaves both the data path and
// the channel's cache as they were.
TEST_F(Pinning, AReleaseInAOneEntryMessageProgramsNothing)
{
    cache_channel(a, {{18, 0}});
    message m;
    m.add(18, {release(1)});
    m.apply(&from_a.msg);
    EXPECT_TRUE(logged("DPA_INVALID_ARG kr_process_mbr_sgid_change_batch: Invalid args"));
    EXPECT_TRUE(ops_called({251, 255, 603}).empty());
    EXPECT_EQ(cached_sgid(a, 18), 0u);
}

// Releases are collected per entry and carried out together when the last entry of the message
// arrives. Applying the message in two parts makes the waiting visible.
TEST_F(Pinning, OnlyTheReleasingEntriesAreProcessedAtTheLastOne)
{
    cache_channel(a, {{17, 0}, {18, 0}, {19, 1}});
    // Status 0 together with the index to hand back, so the lookup by channel number succeeds.
    overrides()[255] = {0, PCE_INDEX};
    message m;
    // This entry has no release. It still takes a place in the batch, which must pass over it.
    m.add(17, {command(PORT_CMD_MTU, 1500)});
    m.add(18, {release(2)});
    m.add(19, {release(1)});
    m.apply(&from_a.msg, 0, 2);
    EXPECT_TRUE(ops_called({251, 255, 603}).empty()) << "deferred to the last entry";
    EXPECT_TRUE(logged("[DEFERRED PROC] if_index 0x" + [] {
        char t[16];
        snprintf(t, sizeof t, "%x", uplink_if(18));
        return std::string(t);
    }() + " ltl 18, RIX_PORT_CMD_SGID_MAC_PIN_REL sgid=2"));
    m.apply(&from_a.msg, 2, 3);
    // Collects the ports that had a sub-group set, in call order; LTL 17 must not be among them.
    std::vector<uint32_t> set;
    for (const dp_call &c : calls_of(251)) set.push_back(c.arg);
    EXPECT_EQ(set, (std::vector<uint32_t>{18, 19})) << "the first pair is skipped";
    EXPECT_EQ(cached_sgid(a, 17), 0u);
    EXPECT_EQ(cached_sgid(a, 18), 2u) << "moved in the channel's cache";
    EXPECT_EQ(cached_sgid(a, 19), 1u);
    ASSERT_EQ(calls_of(255).size(), 1u);
    EXPECT_EQ(calls_of(255)[0].arg, CHANNEL);
    ASSERT_EQ(calls_of(603).size(), 1u);
    EXPECT_EQ(calls_of(603)[0].arg, PCE_INDEX);
}

// In the 1280-byte record the word at 4 * s is 1 when sub-group s is in use. Its row of eight
// words starts at 128 + 32 * s and repeats the uplink's LTL. Sub-group 1 thus fills bytes 160 to
// 191 with 18, and sub-group 3 fills bytes 224 to 255 with 19.
TEST_F(Pinning, TheMembershipRecordOfAReleaseOverThreeUplinks)
{
    cache_channel(a, {{17, 0}, {18, 1}, {19, 2}});
    overrides()[255] = {0, PCE_INDEX};
    message m;
    // Writes row 3 first; the entry for LTL 19 then replaces it, so 17 does not appear in the
    // record.
    m.add(17, {release(3)});
    m.add(18, {release(1)});
    m.add(19, {release(3)});   // a later pair of one sub-group overwrites its row
    m.apply(&from_a.msg);
    ASSERT_EQ(calls_of(603).size(), 1u);
    // Starts from zeros, so the comparison also proves that unused rows and the rest of the record
    // stay zero.
    bytes want(1280, 0);
    kr_put_le32(&want[4 * 1], 1);
    kr_put_le32(&want[4 * 3], 1);
    for (uint32_t s = 0; s < 8; s++) {
        kr_put_le32(&want[128 + 4 * (8 * 1 + s)], 18);
        kr_put_le32(&want[128 + 4 * (8 * 3 + s)], 19);
    }
    EXPECT_EQ(calls_of(603)[0].sent, want);
    EXPECT_EQ(calls_of(603)[0].flags, 2u);
    EXPECT_TRUE(logged("kr_process_mbr_sgid_change_batch: Set PC table for PC ltl 561 chan 5 pce idx 2"));
}

// A sub-group above 32 from the supervisor has no row in the record either:
// it is left out like 32 rather than written past the record's end.
TEST_F(Pinning, SubGroup32IsCachedButStaysOutOfTheRecord)
{
    cache_channel(a, {{17, 0}, {18, 1}, {19, 2}});
    overrides()[255] = {0, PCE_INDEX};
    message m;
    // 32 and 40 lie just past and well past the last row, number 31. The valid release between
    // them must still be carried out.
    m.add(17, {release(32)});
    m.add(18, {release(4)});
    m.add(19, {release(40)});
    m.apply(&from_a.msg);
    uint32_t sgid = 0;
    ASSERT_EQ(kr_get_port_sub_grp_id_cache(&from_a.msg, 17, &sgid), 0);
    EXPECT_EQ(sgid, 32u) << "the first pass records it";
    ASSERT_EQ(calls_of(603).size(), 1u);
    bytes want(1280, 0);
    // Sub-group 4 alone is in use: its word is at byte 16 and its row begins at byte 256.
    kr_put_le32(&want[4 * 4], 1);
    for (uint32_t s = 0; s < 8; s++) kr_put_le32(&want[128 + 4 * (8 * 4 + s)], 18);
    EXPECT_EQ(calls_of(603)[0].sent, want);
    EXPECT_EQ(cached_sgid(a, 17), 0u) << "not moved in the channel's cache";
    EXPECT_EQ(cached_sgid(a, 19), 2u);
}

// The release runs through to the sender's channel cache, here that of supervisor b, and stops
// before the data path. Even the table index lookup, operation 255, is not made.
TEST_F(Pinning, StoredOnlyMovesTheChannelCacheButProgramsNothing)
{
    cache_channel(b, {{17, 0}, {18, 1}});
    overrides()[255] = {0, PCE_INDEX};
    message m;
    m.add(17, {release(2)});
    m.add(18, {release(3)});
    m.apply(&from_b.msg);
    EXPECT_EQ(cached_sgid(b, 17), 2u);
    EXPECT_EQ(cached_sgid(b, 18), 3u);
    EXPECT_TRUE(ops_called({251, 255, 603}).empty());
}

// The rows fail one step later each time: finding the channel in the cache, getting its table
// index, writing the membership. Each failure has its own log line, and operation 603 may be
// called only in the last.
TEST_F(Pinning, FailuresEndTheRelease)
{
    struct Case {
        const char *name;
        bool in_channel;
        // The operations made to answer differently in this row, each with its status and value.
        std::map<uint32_t, dp_override> refused;
        const char *log;
        bool membership;   // operation 603 called
    };
    const Case cases[] = {
        {"not members of a cached channel", false, {}, "kr_process_mbr_sgid_change_batch: Ports are not PC members yet",
         false},
        {"no table index for the channel", true, {{255, {3, 0}}},
         "DPA_INTERNAL_ERR kr_process_mbr_sgid_change_batch: Retrieving pce_idx from channel number 5 failed", false},
        {"the membership refused", true, {{255, {0, PCE_INDEX}}, {603, {4, 0}}},
         "DPA_INTERNAL_ERR kr_process_mbr_sgid_change_batch: Failed to update PC membership", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a channel cached in an earlier round would still be found, and a row that
        // wants no channel would not test that.
        a->cache.pc_cfg[0].channel = KR_PC_CACHE_FREE;
        if (c.in_channel) cache_channel(a, {{17, 0}, {18, 1}});
        // Replaces the whole set, so no override of the previous row remains.
        overrides() = c.refused;
        calls().clear();
        log_lines().clear();
        // A new message for each round also brings new 'info' entries, with nothing noted from the
        // round before.
        message m;
        m.add(17, {release(2)});
        m.add(18, {release(3)});
        m.apply(&from_a.msg);
        EXPECT_TRUE(logged(c.log)) << c.log;
        EXPECT_EQ(calls_of(603).size(), c.membership ? 1u : 0u);
    }
}

}  // namespace
