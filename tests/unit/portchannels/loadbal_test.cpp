// Port-channel load balancing without frames: the hash's check values, the
// BEM rows for one to eight members, setting and reading the algorithm with
// the egress parse flags it writes, and operation 678's answers.
#include "unit/ports/port_settings_test_util.h"

namespace {

using namespace port_settings_test;

class LoadBal : public DataPath {
protected:
    void TearDown() override
    {
        // The default goes back while the data path is still up, before the base class takes it
        // down.
        put(kr_set_port_pc_load_balance_algo, 0, KR_LOAD_BAL_DEFAULT);
        DataPath::TearDown();
    }
};

TEST_F(LoadBal, HashCheckValues)
{
    struct Case {
        uint64_t key;
        uint32_t hash;
    };
    // The key 0 hashes to 0xB8 and not to 0, so a side that takes no part must be left out, not
    // hashed as 0.
    const Case cases[] = {
        {1, 0xB9},
        {1ull << 32, 0x29},
        {0x7FFFFFFFFFFFFFFFull, 0xFF},
        {1ull << 63, 0xB8},   // bit 63 is not hashed: as the key 0
        {0, 0xB8},
        {0xFFFFFFFFFFFFFFFFull, 0xFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(kr_compute_hash_value(&c.key), c.hash);
    }
}

TEST_F(LoadBal, BemRowsGiveEachMemberAnEqualShareOfTheSlots)
{
    // The largest multiple of n that is at most 8, so every member owns the same number of slots:
    // three members use 6 slots, two each, while five use 5, one each.
    const uint32_t m_of_n[] = {8, 8, 6, 8, 5, 6, 7, 8};
    kr_init_bem_tbl();
    for (uint32_t n = 1; n <= 8; n++) {
        SCOPED_TRACE(n);
        const uint32_t m = m_of_n[n - 1];
        std::vector<uint32_t> hits(n, 0);
        for (uint32_t h = 0; h < 256; h++) {
            const uint32_t rbh = kr_rbh_bem_tbl[n - 1][h];
            ASSERT_EQ(rbh, h % m);
            hits[rbh % n]++;   // slot k holds member k mod n
        }
        // 256 is not a multiple of every m, so small differences are allowed. With three members
        // slots 0 to 3 are hit 43 times and slots 4 and 5 42 times, giving 86, 85 and 85.
        // Subtracting the smaller from the larger keeps the unsigned difference from wrapping.
        for (uint32_t k = 1; k < n; k++) EXPECT_LE(std::max(hits[k], hits[0]) - std::min(hits[k], hits[0]), m / n);
    }
    EXPECT_EQ(kr_rbh_bem_tbl[2][6], 0);   // three members: 0 1 2 3 4 5 0 ...
    EXPECT_EQ(kr_rbh_bem_tbl[4][5], 0);   // five members: 0 1 2 3 4 0 ...
}

TEST_F(LoadBal, AlgorithmSetsSelectionAndChannelParseFlags)
{
    make_channel(0);
    make_channel(3);
    // Channel 0 is LTL 561 and channel 3 is LTL 564. Only the first gets foreign bits, which is
    // why the second is compared under the mask 7.
    entry(561)->egress_parse = 0xF0;   // other users' bits stay
    struct Case {
        uint32_t algo;
        uint32_t sel, dir, bd, src_ltl;
        uint32_t parse;
        bool invalid;
    };
    // The parse flags follow the selection: 1 for selection 0, 3 for selection 1, 7 for selections
    // 2 and 3. Algorithms 0 and 21 read back as given but act as selection 1 with direction 3. The
    // last row shows that a valid value afterwards takes effect and that the flags shrink from 3
    // to 1.
    const Case cases[] = {
        {1, 0, 1, 0, 0, 1, false},  {6, 1, 3, 1, 0, 3, false},  {9, 2, 3, 0, 0, 7, false},
        {15, 3, 3, 1, 0, 7, false}, {19, 0, 0, 1, 0, 1, false}, {20, 0, 0, 0, 1, 1, false},
        {0, 1, 3, 0, 0, 3, true},   {21, 1, 3, 0, 0, 3, true},  {2, 0, 2, 0, 0, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.algo);
        dp_test::log_clear();
        EXPECT_EQ(put(kr_set_port_pc_load_balance_algo, 0, c.algo), 0);
        EXPECT_EQ(get(kr_get_port_pc_load_balance_algo, 0), std::make_pair(0, c.algo)) << "stored as given";
        EXPECT_EQ(get(kr_get_bndl_sel, 0).second, c.sel);
        EXPECT_EQ(get(kr_get_bndl_hash, 0).second, c.dir);
        EXPECT_EQ(kr_bd_include, c.bd);
        EXPECT_EQ(kr_src_ltl_include, c.src_ltl);
        EXPECT_EQ(entry(561)->egress_parse, 0xF0 | c.parse);
        EXPECT_EQ(entry(564)->egress_parse & 7, c.parse);
        const std::string msg = "PORTCHANNEL_INTERNAL_MSG kr_set_bndl_hash_sel: Invalid load_bal_algo " +
                                std::to_string(c.algo) + " setting to default";
        EXPECT_EQ(dp_test::log_count(msg), c.invalid ? 1 : 0);
    }
    EXPECT_EQ(kr_get_port_pc_load_balance_algo(0, nullptr), 2);
}

class RbhFwd : public LoadBal {
protected:
    void SetUp() override
    {
        LoadBal::SetUp();
        make_channel(2);
        // Each port gets an interface index built from its LTL, so an answer shows which port it
        // was read from. The ports join no sub-group until a test calls set_members().
        for (uint32_t m : {17u, 18u, 19u}) create(m, KR_PORT_TYPE_PHYS)->if_index = 0x1a000000 + m;
    }
    // A record for sub-group 'sg' of LTL 563 from a source MAC ending in 'last'.
    static std::vector<uint8_t> record(uint32_t sg, uint8_t last, uint32_t pc_ltl = 563)
    {
        std::vector<uint8_t> r(KR_PC_RBH_FWD_SIZE, 0);
        const uint8_t smac[6] = {0x02, 0, 0, 0, 0, last};
        memcpy(&r[KR_RBH_SRC_MAC_OFF], smac, 6);
        kr_put_le32(&r[KR_RBH_SG_ID_OFF], sg);
        kr_put_le32(&r[KR_RBH_PC_LTL_OFF], pc_ltl);
        // The three output fields start with distinct marks, so a field the operation did not
        // write can be told from one set to 0.
        kr_put_le32(&r[KR_RBH_OUT_LTL_OFF], 0xAAAAAAAA);
        kr_put_le32(&r[KR_RBH_OUT_MEM_INT_OFF], 0xBBBBBBBB);
        kr_put_le32(&r[KR_RBH_RBH_OFF], 0xCCCCCCCC);
        return r;
    }
};

TEST_F(RbhFwd, AnswersTheMemberTheHashChooses)
{
    set_members(2, 6, {17, 18, 19});
    for (uint8_t last = 0; last < 32; last++) {
        SCOPED_TRACE(last);
        std::vector<uint8_t> r = record(6, last);
        ASSERT_EQ(kr_pc_get_rbh_fwd(0, r.data()), 0);
        // The source MAC laid out as a key: first byte at bit 16, last byte at bit 56, so last = 1
        // gives 0x0100000000020000. The other side is left out, which relies on the default
        // algorithm.
        uint64_t S = (uint64_t)0x02 << 16 | (uint64_t)last << 56;
        const uint32_t rbh = kr_rbh_bem_tbl[2][kr_compute_hash_value(&S)];
        EXPECT_LT(rbh, 6u);
        EXPECT_EQ(kr_get_le32(&r[KR_RBH_RBH_OFF]), rbh);
        // Slots 0 to 5 hold 17 18 19 17 18 19, so slot 4 gives 17 + 1 = 18.
        const uint32_t member = 17 + rbh % 3;
        EXPECT_EQ(kr_get_le32(&r[KR_RBH_OUT_LTL_OFF]), member);
        EXPECT_EQ(kr_get_le32(&r[KR_RBH_OUT_MEM_INT_OFF]), 0x1a000000 + member);
    }
}

TEST_F(RbhFwd, EmptyOneMemberAndRefusedCases)
{
    // No members: out_ltl 0, the rest as it came.
    std::vector<uint8_t> r = record(4, 1);
    ASSERT_EQ(kr_pc_get_rbh_fwd(0, r.data()), 0);
    EXPECT_EQ(kr_get_le32(&r[KR_RBH_OUT_LTL_OFF]), 0u);
    EXPECT_EQ(kr_get_le32(&r[KR_RBH_OUT_MEM_INT_OFF]), 0xBBBBBBBBu);
    EXPECT_EQ(kr_get_le32(&r[KR_RBH_RBH_OFF]), 0xCCCCCCCCu);
    // One member: still hashed, row 0 gives slots 0 to 7, all of them that member.
    set_members(2, 4, {18});
    r = record(4, 1);
    ASSERT_EQ(kr_pc_get_rbh_fwd(0, r.data()), 0);
    uint64_t S = (uint64_t)0x02 << 16 | (uint64_t)1 << 56;
    EXPECT_EQ(kr_get_le32(&r[KR_RBH_RBH_OFF]), kr_compute_hash_value(&S) % 8);
    EXPECT_EQ(kr_get_le32(&r[KR_RBH_OUT_LTL_OFF]), 18u);
    // A member slot without a port in use: interface index 0.
    kr_portchannel_table[2].mem_lltl[4][kr_compute_hash_value(&S) % 8] = 40;
    // A new record is needed because the last call wrote its outputs into the old one. The same
    // MAC gives the same hash, so the lookup meets the slot just changed to LTL 40.
    r = record(4, 1);
    ASSERT_EQ(kr_pc_get_rbh_fwd(0, r.data()), 0);
    EXPECT_EQ(kr_get_le32(&r[KR_RBH_OUT_LTL_OFF]), 40u);
    EXPECT_EQ(kr_get_le32(&r[KR_RBH_OUT_MEM_INT_OFF]), 0u);

    struct Refusal {
        const char *name;
        std::vector<uint8_t> rec;
        const char *log;
    };
    // The rows fail at different steps: no usable port for the LTL, a port in use that is not a
    // channel, and a sub-group out of range. Each must leave its own log line.
    const Refusal refusals[] = {
        {"channel LTL above 568", record(4, 1, 569), "pc_port_entry is NULL"},
        {"channel port not in use", record(4, 1, 562), "pc_port_entry is NULL"},
        {"a port without channel entry", record(4, 1, 17), "pce is NULL"},
        {"sub-group 32", record(32, 1), "invalid sg_id 32"},
    };
    for (const Refusal &c : refusals) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        // The call works on a copy, so the original is there to show that a refusal wrote nothing.
        std::vector<uint8_t> rec = c.rec;
        EXPECT_EQ(kr_pc_get_rbh_fwd(0, rec.data()), 2);
        EXPECT_EQ(rec, c.rec) << "the record comes back unchanged";
        EXPECT_EQ(dp_test::log_count(c.log), 1);
    }
    EXPECT_EQ(kr_pc_get_rbh_fwd(0, nullptr), 2);
}

}  // namespace
