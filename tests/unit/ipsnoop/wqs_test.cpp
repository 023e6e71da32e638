// Security-group tags: the tag records of operation 709 and what they do to
// the ports and the agent's notices, the other operations 710 to 713, the
// tag in the port information record, and the feature's start and stop.
#include <string>
#include <vector>

#include "ipsnoop_test_util.h"
#include "krport_info.h"
#include "krwqs.h"

namespace {

using namespace snoop_test;

constexpr uint32_t kTagged = 50, kOther = 51;

// A tag record {sgt, action, LTLs}; 'length' the length word sent with it.
Bytes sgt_record(uint16_t sgt, uint32_t action, const std::vector<uint32_t> &ltls)
{
    Bytes b(18 + 4 * ltls.size(), 0);
    kr_put_le16(&b[0], 0x0102);
    kr_put_le32(&b[2], 0xA0B0C0D0);
    kr_put_le16(&b[6], sgt);
    kr_put_le16(&b[8], 77);
    kr_put_le32(&b[10], action);
    kr_put_le32(&b[14], (uint32_t)ltls.size());
    for (size_t i = 0; i < ltls.size(); i++) kr_put_le32(&b[18 + 4 * i], ltls[i]);
    return b;
}

class Wqs : public Snoop {
protected:
    void SetUp() override
    {
        Snoop::SetUp();
        port(kTagged);
        port(kOther);
        learn(ip4(10, 0, 0, 1), kTagged, 10);
        learn(ip4(10, 0, 0, 2), kTagged, 10);
        learn(ip4(10, 0, 0, 3), kOther, 10);
        notices();
        overlay_calls();
    }
    static uint16_t tag(uint32_t ltl) { return kr_get_valid_port_entry(ltl)->sgt; }
    static int set(const Bytes &rec, uint32_t length)
    {
        Bytes copy = rec;
        return kr_wqs_sxp_set_sgt(0, copy.data(), &length);
    }
};

// Each record: its status, the tags it leaves, and the addresses it replays
// to the agent (add notices of the ports' addresses, none to the overlay).
TEST_F(Wqs, TagRecords)
{
    struct Case {
        const char *name;
        uint16_t before;     // the tagged port's tag before
        Bytes rec;
        int64_t length;      // -1: the record's own
        int status;
        uint16_t after;
        size_t replayed;
    };
    const Case cases[] = {
        {"set on a port and a port beyond the table", 0, sgt_record(3001, 0, {kTagged, 600}), -1, 0, 3001, 2},
        {"overwrite", 5, sgt_record(3002, 2, {kTagged}), -1, 0, 3002, 2},
        {"action 1 clears and still replays", 5, sgt_record(3001, 1, {kTagged}), -1, 0, 0, 2},
        {"action 7 clears too", 5, sgt_record(3001, 7, {kTagged}), -1, 0, 0, 2},
        {"a port not in use is skipped", 5, sgt_record(3001, 0, {70, kTagged}), -1, 0, 3001, 2},
        {"no ports", 5, sgt_record(3001, 0, {}), -1, 0, 5, 0},
        {"a length of 22 with count 2", 5, sgt_record(3001, 0, {kTagged, kOther}), 22, 1, 5, 0},
        {"a length below the header", 5, sgt_record(3001, 0, {}), 17, 1, 5, 0},
        {"a count whose length wraps", 5, [] { Bytes b = sgt_record(3001, 0, {kTagged}); kr_put_le32(&b[14], 0x40000000); return b; }(),
         22, 1, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_get_valid_port_entry(kTagged)->sgt = c.before;
        const uint32_t length = c.length < 0 ? (uint32_t)c.rec.size() : (uint32_t)c.length;
        EXPECT_EQ(set(c.rec, length), c.status);
        EXPECT_EQ(tag(kTagged), c.after);
        EXPECT_EQ(tag(kOther), 0) << "not listed";
        const std::vector<Bytes> got = notices();
        EXPECT_EQ(got.size(), c.replayed);
        for (const Bytes &n : got) {
            EXPECT_EQ(kr_get_le32(&n[4]), kTagged);
            EXPECT_EQ(n[18], 1) << "add notices";
        }
        EXPECT_TRUE(overlay_calls().empty());
    }
    uint32_t len = 18;
    EXPECT_EQ(kr_wqs_sxp_set_sgt(0, nullptr, &len), 2);
    EXPECT_EQ(kr_wqs_sxp_set_sgt(0, sgt_record(1, 0, {}).data(), nullptr), 2);
    EXPECT_EQ(dp_test::log_count("WQSCONFIG_INV_ARGS kr_wqs_sxp_set_sgt: Null pointer(s) passed"), 2);
    EXPECT_EQ(dp_test::log_count("WQSCONFIG_INV_ARGS kr_wqs_sxp_set_sgt: Insufficient size of struct ptr passed"), 3);
}

TEST_F(Wqs, ReadingClearingAndTheGlobalRecord)
{
    ASSERT_EQ(set(sgt_record(42, 0, {kTagged, kOther}), 26), 0);
    notices();
    uint8_t out[2] = {0xEE, 0xEE};
    EXPECT_EQ(kr_wqs_sxp_get_sgt(kTagged, out), 0);
    EXPECT_EQ(kr_get_le16(out), 42);
    EXPECT_EQ(kr_wqs_sxp_get_sgt(569, out), 1);
    EXPECT_EQ(kr_wqs_sxp_get_sgt(70, out), 1) << "a port not in use";
    EXPECT_EQ(kr_wqs_sxp_get_sgt(kTagged, nullptr), 2);

    // The tag is in the port information record.
    Bytes info(KR_PORT_INFO_SIZE);
    ASSERT_EQ(kr_get_port_info(kTagged, info.data()), 0);
    EXPECT_EQ(kr_get_le16(&info[KR_PI_SGT]), 42);

    EXPECT_EQ(kr_wqs_sxp_reset_sgt(0), 0);
    EXPECT_EQ(tag(kTagged), 0);
    EXPECT_EQ(tag(kOther), 0);
    EXPECT_TRUE(notices().empty()) << "a clear of every tag replays nothing";

    // Operation 712 gives back what 713 stored, byte for byte; a fresh start holds zeros.
    uint8_t state[2] = {0xEE, 0xEE};
    EXPECT_EQ(kr_wqs_sxp_get_config_state(0, state), 0);
    EXPECT_EQ(Bytes(state, state + 2), (Bytes{0, 0}));
    for (Bytes v : {Bytes{1, 0}, Bytes{0, 1}, Bytes{0xAB, 0xCD}, Bytes{0, 0}}) {
        EXPECT_EQ(kr_wqs_sxp_set_config_state(0, v.data()), 0);
        EXPECT_EQ(kr_wqs_sxp_get_config_state(0, state), 0);
        EXPECT_EQ(Bytes(state, state + 2), v);
    }
    EXPECT_EQ(kr_wqs_sxp_set_config_state(0, nullptr), -1);
    EXPECT_EQ(dp_test::log_count("WQSCONFIG_INV_ARGS kr_wqs_sxp_set_config_state: Null pointer passed"), 1);
    EXPECT_EQ(kr_wqs_sxp_get_config_state(0, nullptr), 2);
}

// The stop clears every port's tag and the lock goes; a lock that cannot be
// made fails the start.
TEST_F(Wqs, StartAndStop)
{
    EXPECT_EQ(vmksim_LocksLive("rix_kr_wqs_init"), 1u);
    ASSERT_EQ(set(sgt_record(9, 0, {kTagged}), 22), 0);
    // The stop walks the ports with a platform device (and the port channels).
    static int device = 1;
    kr_get_valid_port_entry(kTagged)->platform_device = &device;
    EXPECT_EQ(kr_wqs_exit(), 0);
    kr_get_valid_port_entry(kTagged)->platform_device = nullptr;
    EXPECT_EQ(tag(kTagged), 0);
    EXPECT_EQ(vmksim_LocksLive("rix_kr_wqs_init"), 0u);
    uint32_t len = 22;
    EXPECT_EQ(kr_wqs_sxp_set_sgt(0, sgt_record(9, 0, {kTagged}).data(), &len), 1) << "not started";
    vmksim_FailNext("vmk_SpinlockCreate", VMK_NO_MEMORY);
    EXPECT_EQ(kr_wqs_init(), -1);
    ASSERT_EQ(kr_wqs_init(), 0);
}

}  // namespace
