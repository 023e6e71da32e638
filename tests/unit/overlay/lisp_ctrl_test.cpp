// The LISP control notifications as the agent receives them (type 15, read
// back from the device queue), the rate limiter of SMRs and packet-too-big
// messages on the driven clock with its ageing, and op 441's refusal of a
// missing message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krcard.h"
#include "krheap.h"
#include "krlisp.h"
#include "krlisp_ctrl.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "unit/dp_notify_tap.h"
#include "vmksim.h"

namespace {

constexpr uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
constexpr uint32_t kCard = 7;
using Words = std::vector<uint32_t>;

class LispCtrl : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vmksim_ClockUseVirtual(1000 * 1000000ull));
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.heap_limit = 40960000, .bds = true, .check_clean = true,
                                                   .overlay = true}));
        uint8_t w[4];
        kr_put_le32(w, kCard);
        ASSERT_EQ(kr_set_card_number(0, w), 0);
        dp_test::notify_tap_start();
        dp_test::log_clear();
    }
    void TearDown() override
    {
        dp_test::notify_refuse(false);
        kr_debug_print_krlisp_control = kr_debug_print_krlispdb = KR_DEBUG_DEFAULT;
        dp_test::dp_stop();
        vmksim_ClockUseReal();
    }
    // The payloads of the notifications 15 queued since the last call, as
    // words; any other notification fails the test.
    static std::vector<Words> notices()
    {
        std::vector<Words> out;
        for (const dp_test::notice_t &n : dp_test::notify_take()) {
            EXPECT_EQ(n.type, KR_LISP_NOTIFY_TYPE);
            EXPECT_EQ(n.data.size() % 4, 0u);
            Words w;
            for (size_t i = 0; i + 4 <= n.data.size(); i += 4) w.push_back(kr_get_le32(&n.data[i]));
            out.push_back(w);
        }
        return out;
    }
    static size_t smrs_sent() { return notices().size(); }
    static void advance_s(uint32_t s) { ASSERT_TRUE(vmksim_ClockAdvance(s * 1000000ull)); }
};

TEST_F(LispCtrl, NotificationPayloadsWordByWord)
{
    const uint32_t eid = ip4(10, 1, 1, 5), loc = ip4(192, 0, 2, 1), rem = ip4(10, 2, 0, 9), rloc = ip4(198, 51, 100, 7);
    const Words z5(5, 0);
    auto cat = [](Words a, const Words &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char *name;
        void (*send)();
        Words want;
    } cases[] = {
        {"register", [] { kr_lisp_register_ipv4_eid(0, ip4(10, 1, 1, 5), ip4(192, 0, 2, 1)); },
         cat({1, kCard, 0, 0, 1, eid, 32, loc, 0, 0}, z5)},
        {"deregister", [] { kr_lisp_register_ipv4_eid(3, ip4(10, 1, 1, 5), ip4(192, 0, 2, 1)); },
         cat({2, kCard, 0, 0, 1, eid, 32, loc, 0, 0}, z5)},
        {"subscribe", [] { kr_lisp_ipv4_cache_subscribe(0, ip4(10, 2, 0, 9), ip4(10, 1, 1, 5)); },
         cat({3, kCard, eid, 32, 1, rem, 32, 0, 0, 0}, z5)},
        {"unsubscribe", [] { kr_lisp_ipv4_cache_subscribe(1, ip4(10, 2, 0, 9), 0); },
         cat({4, kCard, 0, 32, 1, rem, 32, 0, 0, 0}, z5)},
        {"smr", [] { kr_lisp_send_ipv4_smr(ip4(192, 0, 2, 1), ip4(198, 51, 100, 7), ip4(10, 1, 1, 5), ip4(10, 2, 0, 9), 0); },
         cat({8, kCard, eid, 32, 2, eid, 32, loc, 0, 0, rem, 32, rloc, 0, 0}, z5)},
        {"smr from a remote packet",
         [] { kr_lisp_send_ipv4_smr(ip4(192, 0, 2, 1), ip4(198, 51, 100, 7), ip4(10, 1, 1, 5), ip4(10, 2, 0, 9), 5); },
         cat({7, kCard, eid, 32, 2, eid, 32, loc, 0, 0, rem, 32, rloc, 0, 0}, z5)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.send();
        EXPECT_EQ(notices(), std::vector<Words>{c.want});
    }
    // The register golden as bytes: the EID's first octet is the word's most significant byte.
    kr_lisp_register_ipv4_eid(0, eid, loc);
    const auto raw = dp_test::notify_take();
    ASSERT_EQ(raw.size(), 1u);
    ASSERT_EQ(raw[0].data.size(), 60u);
    EXPECT_EQ(raw[0].data[20 + 3], 10);
    EXPECT_EQ(raw[0].data[20 + 0], 5);
}

TEST_F(LispCtrl, AFailedSendIsLoggedAndItsPayloadFreed)
{
    dp_test::notify_refuse(true);
    kr_lisp_register_ipv4_eid(0, 1, 2);
    kr_lisp_ipv4_cache_subscribe(0, 1, 0);
    kr_lisp_send_ipv4_smr(1, 2, 3, 4, 0);
    dp_test::notify_refuse(false);
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(dp_test::log_count("LISPCONFIG_INTERNAL_MSG kr_lisp_register_ipv4_eid: Failed sending LISP notification"), 1);
    EXPECT_EQ(dp_test::log_count("LISPCONFIG_INTERNAL_ERR kr_lisp_ipv4_cache_subscribe: Failed sending"), 1);
    EXPECT_EQ(dp_test::log_count("LISPCONFIG_INTERNAL_ERR kr_lisp_send_ipv4_smr: Failed sending LISP sendmsr"), 1);
    // The stop's heap check finds every payload returned.
}

TEST_F(LispCtrl, TheLimiterSuppressesAPairUntilAnAgeingPassFindsItOlderThan15s)
{
    const uint32_t loc = ip4(192, 0, 2, 1), rloc = ip4(198, 51, 100, 7), eid = ip4(10, 1, 1, 5);
    EXPECT_EQ(kr_lisp_db_send_ratelimited_smr(loc, rloc, eid, ip4(10, 2, 0, 1), 1), 0u);
    EXPECT_EQ(smrs_sent(), 1u);
    // The same local EID and remote locator, even for another remote EID or flag.
    EXPECT_EQ(kr_lisp_db_send_ratelimited_smr(loc, rloc, eid, ip4(10, 2, 0, 2), 0), 1u);
    EXPECT_EQ(smrs_sent(), 0u);
    // Another locator, another local EID: other pairs.
    EXPECT_EQ(kr_lisp_db_send_ratelimited_smr(loc, rloc + 1, eid, ip4(10, 2, 0, 1), 1), 0u);
    EXPECT_EQ(kr_lisp_db_send_ratelimited_smr(loc, rloc, eid + 1, ip4(10, 2, 0, 1), 1), 0u);
    EXPECT_EQ(smrs_sent(), 2u);
    // Packet-too-big and SMR entries of one pair are apart.
    EXPECT_EQ(kr_lisp_db_ratelimit_pkttoobig(eid, rloc), 0u);
    EXPECT_EQ(kr_lisp_db_ratelimit_pkttoobig(eid, rloc), 1u);
    EXPECT_EQ(kr_lisp_db_ratelimit_pkttoobig(eid, rloc + 2), 0u);
    EXPECT_EQ(kr_lisp_db_send_ratelimited_smr(loc, rloc + 2, eid, 1, 0), 0u) << "a PKTTOOBIG entry is no SMR entry";
    EXPECT_EQ(smrs_sent(), 1u);

    // Exactly 15 s old: kept; 16 s: gone.
    advance_s(15);
    EXPECT_EQ(kr_lispdb_rl_ager(0), 0u);
    EXPECT_EQ(kr_lisp_db_send_ratelimited_smr(loc, rloc, eid, 1, 0), 1u);
    EXPECT_EQ(kr_lisp_db_ratelimit_pkttoobig(eid, rloc), 1u);
    advance_s(1);
    EXPECT_EQ(kr_lisp_db_send_ratelimited_smr(loc, rloc, eid, 1, 0), 1u) << "suppressed until an ageing pass";
    EXPECT_EQ(kr_lispdb_rl_ager(0), 0u);
    EXPECT_EQ(kr_lisp_db_send_ratelimited_smr(loc, rloc, eid, 1, 0), 0u);
    EXPECT_EQ(kr_lisp_db_ratelimit_pkttoobig(eid, rloc), 0u);
    EXPECT_EQ(smrs_sent(), 1u);
    // A pair recorded after the first pass stays through the next.
    advance_s(10);
    EXPECT_EQ(kr_lispdb_rl_ager(0), 0u);
    EXPECT_EQ(kr_lisp_db_ratelimit_pkttoobig(eid, rloc), 1u);
}

TEST_F(LispCtrl, TheLookupAndAddAndAFullHeap)
{
    kr_lispdb_rl_entry *e = nullptr;
    EXPECT_EQ(kr_lispdb_get_rl_entry(1, 2, KR_LISPDB_SMR, &e, 0), 0);
    EXPECT_EQ(kr_lispdb_add_rl_entry(1, 2, KR_LISPDB_SMR), 0);
    EXPECT_EQ(kr_lispdb_add_rl_entry(1, 2, KR_LISPDB_SMR), 0) << "present: kept as it is";
    ASSERT_EQ(kr_lispdb_get_rl_entry(1, 2, KR_LISPDB_SMR, &e, 0), 1);
    EXPECT_EQ(e->local_eid, 1u);
    EXPECT_EQ(e->remote_rloc, 2u);
    EXPECT_EQ(kr_lispdb_get_rl_entry(1, 2, KR_LISPDB_SMR, nullptr, 0), 0) << "no out pointer";
    EXPECT_EQ(kr_lispdb_get_rl_entry(1, 2, KR_LISPDB_PKTTOOBIG, &e, 0), 0);

    kr_heap_t *h = kr_heap_find("lispdb");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->min_bytes, KR_LISPDB_HEAP_MIN);
    EXPECT_EQ(h->max_bytes, KR_LISPDB_HEAP_MAX);
    // Far more pairs than the heap holds: the ones past its end go unrecorded
    // (and so unsuppressed), the ones before stay suppressed.
    uint32_t allowed = 0;
    for (uint32_t i = 0; i < 10000; i++) allowed += kr_lisp_db_ratelimit_pkttoobig(100 + i, 7) == 0 ? 1 : 0;
    EXPECT_EQ(allowed, 10000u);
    EXPECT_EQ(kr_lisp_db_ratelimit_pkttoobig(100, 7), 1u);
    EXPECT_EQ(kr_lisp_db_ratelimit_pkttoobig(100 + 9999, 7), 0u) << "past the heap's end nothing is recorded";
    // Ageing frees them all, so that new pairs are recorded again.
    advance_s(16);
    EXPECT_EQ(kr_lispdb_rl_ager(0), 0u);
    EXPECT_EQ(kr_lisp_db_ratelimit_pkttoobig(100 + 9999, 7), 0u);
    EXPECT_EQ(kr_lisp_db_ratelimit_pkttoobig(100 + 9999, 7), 1u);
}

TEST_F(LispCtrl, Op441WithoutAMessageIsRefused)
{
    EXPECT_EQ(kr_lisp_process_cache_op(0, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(dp_test::log_count("LISPCONFIG_INV_ARGS kr_lisp_process_cache_op: Received null message pointer"), 1);
}

}  // namespace
