// The scheduler's operations byte by byte: control (272, 276), log switches
// (273, 277), statistics (274), stage (275), port drops (511 to 513), cycle
// frequency (588) and the IDS switch (608).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "rq9v.h"
#include "pipeline_env.h"
#include "sched_stages.h"

using namespace pipeline_test;

namespace {

class SchedOps : public ::testing::Test {
protected:
    void SetUp() override
    {
        scheduler_restart();
        set_log(0, 0);
    }
    void TearDown() override
    {
        set_log(0, 0);
        stages.clear();
    }
    static int set(uint32_t command, uint64_t v)
    {
        uint8_t b[KR_SCHED_VALUE_SIZE];
        kr_put_le64(b, v);
        return kr_set_sched(command, b);
    }
    static int set_log(uint32_t command, uint64_t v)
    {
        uint8_t b[KR_SCHED_VALUE_SIZE];
        kr_put_le64(b, v);
        return kr_set_sched_log(command, b);
    }
    static std::vector<uint8_t> control()
    {
        std::vector<uint8_t> r(KR_SCHED_CONTROL_REC_SIZE, 0xEE);
        EXPECT_EQ(kr_get_sched_control(0, r.data()), 0);
        return r;
    }
    static std::string log_switches()
    {
        uint8_t r[KR_SCHED_LOG_REC_SIZE];
        EXPECT_EQ(kr_get_sched_log(0, r), 0);
        std::string s;
        for (uint8_t b : r) s += (char)('0' + b);
        return s;
    }
};

TEST_F(SchedOps, EveryHandlerRefusesAMissingBuffer)
{
    int (*const handlers[])(uint32_t, void *) = {
        kr_get_sched_control, kr_get_sched_log, kr_get_sched_stats, kr_get_sched_stage, kr_set_sched,
        kr_set_sched_log, kr_get_sched_port_info, kr_get_sched_mcast_port_info, kr_get_sched_flood_port_info,
        kr_get_sched_cycles_per_sec, kr_get_sched_ids_state};
    for (auto h : handlers) EXPECT_EQ(h(1, nullptr), 2);
    EXPECT_EQ(kr_sched_ctl(kr_sched_control.sched_enabled), 1u) << "a set without its value changes nothing";
}

TEST_F(SchedOps, ControlRecordAndItsCommands)
{
    const uint8_t defaults[KR_SCHED_CONTROL_REC_SIZE] = {1, 1, 1, 0, 0, 0, 0, 1, 4, 0, 0, 0, 0, 0, 0, 1,
                                                         1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> rec = control();
    EXPECT_EQ(memcmp(rec.data(), defaults, sizeof defaults), 0);

    struct Case {
        uint32_t command;
        uint64_t value;
        uint32_t offset;
        uint32_t width;   // 1 or 4
        uint32_t expect;
    };
    const Case cases[] = {
        {1, 0, 1, 1, 0},   {1, 9, 1, 1, 1},   {3, 0, 2, 1, 0},   {4, 2, 3, 1, 1},
        {5, 1, 4, 1, 1},   {8, 1, 5, 1, 1},   {9, 1, 6, 1, 1},   {12, 0, 7, 1, 0},
        {6, 0, 8, 4, 0},   {6, 0x100000007ull, 8, 4, 7},        {7, 2, 12, 4, 2},
        {13, 0, 16, 4, 0}, {14, 0, 20, 4, 0}, {15, 5, 24, 4, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("command " + std::to_string(c.command) + " value " + std::to_string(c.value));
        EXPECT_EQ(set(c.command, c.value), 0);
        rec = control();
        uint32_t got = c.width == 1 ? rec[c.offset] : kr_get_le32(&rec[c.offset]);
        EXPECT_EQ(got, c.expect);
    }
    EXPECT_EQ(set(0, 1), 2);
    EXPECT_EQ(set(16, 1), 2);
    EXPECT_EQ(set(0xFFFFFFFF, 1), 2);

    // The host path's scheduling mode (rq9v's): 0 per packet, 1 lists, anything else nothing.
    EXPECT_EQ(set(2, 7), 0);
    EXPECT_EQ(wyr_do_packet_list, 1u);
    EXPECT_EQ(set(2, 0), 0);
    EXPECT_EQ(wyr_do_packet_list, 0u);
    EXPECT_EQ(set(2, 7), 0);
    EXPECT_EQ(wyr_do_packet_list, 0u);
    EXPECT_EQ(set(2, 1), 0);
    EXPECT_EQ(wyr_do_packet_list, 1u);
}

TEST_F(SchedOps, LogSwitches)
{
    // Record: master, events, packet lists, packets, packet data, parse.
    EXPECT_EQ(log_switches(), "000000");
    EXPECT_EQ(set_log(36, 0), 0);
    EXPECT_EQ(log_switches(), "100000") << "a stage switch alone turns the master on";
    EXPECT_EQ(kr_sched_log_stage_enabled[30].load(), 1u);
    EXPECT_EQ(set_log(37, 1), 2);
    EXPECT_EQ(set_log(1, 1), 0);
    EXPECT_EQ(set_log(1, 0), 0);
    EXPECT_EQ(log_switches(), "100000") << "the stage switch keeps it on";
    EXPECT_EQ(set_log(0, 0), 0);
    EXPECT_EQ(log_switches(), "000000");
    EXPECT_EQ(kr_sched_log_stage_enabled[30].load(), 0u);

    EXPECT_EQ(set_log(4, 1), 0);
    EXPECT_EQ(log_switches(), "110010") << "packet data alone turns events and master on";
    EXPECT_EQ(set_log(4, 0), 0);
    EXPECT_EQ(log_switches(), "110000") << "events stay, so does the master";

    EXPECT_EQ(set_log(0, 0), 0);
    EXPECT_EQ(set_log(2, 1), 0);
    EXPECT_EQ(log_switches(), "111000");
    EXPECT_EQ(set_log(0, 0), 0);
    EXPECT_EQ(log_switches(), "000000");

    EXPECT_EQ(set_log(0, 1), 0);
    EXPECT_EQ(log_switches(), "111111");
    for (const auto &s : kr_sched_log_stage_enabled) EXPECT_EQ(s.load(), 1u);
    EXPECT_EQ(set_log(5, 0), 0);
    EXPECT_EQ(log_switches(), "111110");
}

TEST_F(SchedOps, StatisticsRecord)
{
    std::vector<uint8_t> rec(KR_SCHED_STATS_REC_SIZE, 0xEE);
    EXPECT_EQ(set(10, 0), 0);
    ASSERT_EQ(kr_get_sched_stats(0, rec.data()), 0);
    EXPECT_EQ(kr_get_le32(&rec[0]), 1u);
    for (uint32_t i = 4; i < 8; i++) EXPECT_EQ(rec[i], 0xEE) << "not written";
    for (uint32_t i = 8; i < rec.size(); i++) ASSERT_EQ(rec[i], 0) << "byte " << i;

    struct Case {
        kr_sched_stat_t stat;
        uint32_t offset;
        uint64_t value;
        uint64_t expect;
    };
    const Case cases[] = {
        {KR_STAT_LISTS_IN, 8, 0x0102030405060708ull, 0x0102030405060708ull},
        {KR_STAT_PKTS_OUT, 32, 44, 44},
        {KR_STAT_MAX_LIST_IN, 40, 0x100000007ull, 7},   // 32 bits
        {KR_STAT_MAX_LIST_OUT, 44, 9, 9},
        {KR_STAT_LISTS_CLONED, 48, 3, 3},
        {KR_STAT_NEW_CTX, 248, 11, 11},
        {KR_STAT_NO_SRC_PORT, 320, 12, 12},
        {KR_STAT_FLOOD_LIST_CLONE_FAIL_PKTS, 360, 13, 13},
        {KR_STAT_TOTAL_CYCLES, 464, 14, 14},
        {KR_STAT_UPD_NO_INSERT, 560, 15, 15},
        {KR_STAT_IDS_803_LEN, 624, 16, 16},
        {KR_STAT_IDS_V4_DA_CLASS_E, 736, 17, 17},
        {KR_STAT_VPC_INVALID_DESIG, 984, 18, 18},
        {KR_STAT_ACK_SUPPRESSIONS, 1016, 19, 19},
    };
    for (const Case &c : cases) kr_sched_stats[c.stat].store(c.value);
    ASSERT_EQ(kr_get_sched_stats(0, rec.data()), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(kr_sched_stat_label(c.stat));
        bool narrow = c.offset == 40 || c.offset == 44;
        EXPECT_EQ(narrow ? kr_get_le32(&rec[c.offset]) : kr_get_le64(&rec[c.offset]), c.expect);
    }
    for (uint32_t i = 744; i < 984; i++) ASSERT_EQ(rec[i], 0) << "reserved byte " << i;
    EXPECT_STREQ(kr_sched_stat_label(KR_STAT_FLOOD_RX_BLK), "Flood Rx BLK on  non-DR port");
    EXPECT_STREQ(kr_sched_stat_label(KR_STAT_QUICK_MATCHES), "Quick context matches");

    // The clear zeroes the counters and the stage and port tables.
    kr_stage_stats[7].calls.store(4);
    kr_sched_port_stats[3].drops[2].store(1);
    EXPECT_EQ(set(10, 0), 0);
    EXPECT_EQ(kr_sched_stat(KR_STAT_LISTS_IN), 0u);
    EXPECT_EQ(kr_stage_stats[7].calls.load(), 0u);
    EXPECT_EQ(kr_sched_port_stats[3].drops[2].load(), 0u);
}

TEST_F(SchedOps, StageRecord)
{
    std::vector<uint8_t> rec(KR_SCHED_STAGE_REC_SIZE, 0xEE);
    EXPECT_EQ(kr_get_sched_stage(31, rec.data()), 4);

    ASSERT_EQ(kr_get_sched_stage(5, rec.data()), 0);
    EXPECT_EQ(rec[0], 5);
    EXPECT_EQ(rec[1] | rec[2] | rec[3], 0);
    for (uint32_t i = 72; i < 104; i++) EXPECT_EQ(rec[i], 0) << "empty name, byte " << i;

    kr_stage_stats[29].calls.store(3);
    kr_stage_stats[29].returned_2.store(2);
    kr_stage_stats[29].drops.store(1);
    kr_list_stage_stats[29].calls.store(9);
    kr_list_stage_stats[29].returned_2.store(8);
    std::fill(rec.begin(), rec.end(), 0xEE);
    ASSERT_EQ(kr_get_sched_stage(29, rec.data()), 0);
    const uint8_t head[4] = {29, 1, 1, 0};   // per-packet and middle function, no list function
    EXPECT_EQ(memcmp(rec.data(), head, 4), 0);
    for (uint32_t i = 4; i < 8; i++) EXPECT_EQ(rec[i], 0xEE) << "not written";
    const uint64_t words[] = {3, 2, 1, 9, 8, 0, 0, 0};
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(kr_get_le64(&rec[8 + 8 * i]), words[i]) << "word at " << 8 + 8 * i;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&rec[72])), "Egress DMAC REW");
    for (uint32_t i = 72 + 15; i < 104; i++) EXPECT_EQ(rec[i], 0);
}

TEST_F(SchedOps, PortRecords)
{
    kr_sched_port_stats[568].drops[0].store(5);
    kr_sched_port_stats[568].drops[30].store(6);
    kr_sched_port_stats[569].drops[4].store(99);   // never reported
    kr_sched_port_stats[570].drops[26].store(7);

    std::vector<uint8_t> rec(KR_SCHED_PORT_REC_SIZE, 0xEE);
    EXPECT_EQ(kr_get_sched_port_info(569, rec.data()), 4);
    ASSERT_EQ(kr_get_sched_port_info(568, rec.data()), 0);
    EXPECT_EQ(kr_get_le32(&rec[0]), 568u);
    for (uint32_t s = 0; s < KR_MAX_STAGES; s++) {
        SCOPED_TRACE(s);
        EXPECT_EQ(rec[4 + 8 * s], kr_stages[s].func != nullptr ? 1 : 0);
        for (uint32_t i = 1; i < 4; i++) EXPECT_EQ(rec[4 + 8 * s + i], 0xEE) << "not written";
        uint32_t want = s == 0 ? 5 : s == 30 ? 6 : 0;
        EXPECT_EQ(kr_get_le32(&rec[8 + 8 * s]), want);
    }
    EXPECT_EQ(rec[4 + 8 * 5], 0) << "stage 5 is never registered";
    EXPECT_EQ(rec[4 + 8 * 7], 1);

    std::vector<uint8_t> mcast(KR_SCHED_PORT_REC_SIZE, 0);
    std::vector<uint8_t> flood(KR_SCHED_PORT_REC_SIZE, 0);
    ASSERT_EQ(kr_get_sched_mcast_port_info(0, mcast.data()), 0);
    ASSERT_EQ(kr_get_sched_flood_port_info(0, flood.data()), 0);
    EXPECT_EQ(mcast, flood);
    EXPECT_EQ(kr_get_le32(&mcast[0]), 0xFFFFFFFFu);
    EXPECT_EQ(kr_get_le32(&mcast[8 + 8 * 26]), 7u);
    EXPECT_EQ(kr_get_le32(&mcast[8 + 8 * 4]), 0u) << "row 569 is not the multi-destination row";

    // Command 11 clears the port drops alone.
    kr_sched_stats[KR_STAT_LISTS_IN].store(3);
    EXPECT_EQ(set(11, 0), 0);
    EXPECT_EQ(kr_sched_port_stats[568].drops[0].load(), 0u);
    EXPECT_EQ(kr_sched_port_stats[570].drops[26].load(), 0u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_LISTS_IN), 3u);
}

TEST_F(SchedOps, CyclesAndIdsState)
{
    uint8_t cps[KR_SCHED_CYCLES_REC_SIZE];
    EXPECT_EQ(kr_get_sched_cycles_per_sec(0, cps), 0);
    EXPECT_EQ(kr_get_le64(cps), kr_platform_cycles_per_second());

    uint8_t ids = 0xEE;
    EXPECT_EQ(kr_get_sched_ids_state(0, &ids), 0);
    EXPECT_EQ(ids, 1) << "on after the start";
    EXPECT_EQ(set(12, 0), 0);
    EXPECT_EQ(kr_get_sched_ids_state(0, &ids), 0);
    EXPECT_EQ(ids, 0);
}

}  // namespace
