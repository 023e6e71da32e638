// The ager and its exports on the driven clock, through the data path's
// device: the timer rules, the agent's buffer shared among a table's
// monitors, caches that cannot be timer-aged, the emergency age in
// notification 5 (split at the notification limit), the drain of a monitor
// waiting for its delayed delete ended by notification 7, immediate records,
// and removals outside a pass, which must not reach a freed buffer. Records
// are read back field by field from the buffer and the notifications as the
// agent gets them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "krcard.h"
#include "kr_dp_notify.h"
#include "krdatapath.h"
#include "krnf_ager.h"
#include "krnf_packet.h"
#include "krsched.h"
#include "nf_ops.h"
#include "unit/dp_notify_tap.h"
#include "unit/pcap_fixture.h"

using namespace nf_test;

namespace {

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new DeviceEnv);

constexpr uint32_t kA = 40, kB = 41, kOut = 42;
// The layout of the ager's monitors: a 4-byte key at 28, packets at 32, the
// first and last packet's times at 36 and 40.
constexpr uint32_t kKeyAt = 28, kPacketsAt = 32, kFirstAt = 36, kLastAt = 40;
constexpr uint32_t kBuf = KR_NF_AGED_CACHE_SIZE;

Bytes ager_def(uint32_t record_size, bool times)
{
    std::vector<Field> fields = {{74, 1, 4, kKeyAt, 0}, {159, 2, 4, kPacketsAt, 0}};
    if (times) {
        fields.push_back({174, 2, 4, kFirstAt, 0});
        fields.push_back({175, 2, 4, kLastAt, 0});
    }
    DefWords w;
    w.key_fields = 1;
    w.non_key_fields = (uint32_t)fields.size() - 1;
    w.key_size = 4;
    w.non_key_size = 4 * w.non_key_fields;
    w.record_size = record_size;
    return def_rec(w, list_rec(fields));
}

struct Section {
    uint32_t id, count, size;
    std::vector<Bytes> records;
};

// The sections of an aged-record buffer, read field by field.
std::vector<Section> sections_of(const Bytes &b)
{
    std::vector<Section> out;
    const uint32_t n = kr_get_le32(&b[4]);
    size_t at = 8;
    for (uint32_t s = 0; s < n; s++) {
        Section sec{kr_get_le32(&b[at]), kr_get_le32(&b[at + 4]), kr_get_le32(&b[at + 8]), {}};
        at += 12;
        for (uint32_t r = 0; r < sec.count; r++, at += sec.size) sec.records.emplace_back(&b[at], &b[at] + sec.size);
        out.push_back(std::move(sec));
    }
    return out;
}

uint32_t key_of(const Bytes &rec) { return kr_get_be32(&rec[kKeyAt]); }

class NfAger : public NfOpsTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vmksim_ClockUseVirtual(3'600'000'000ull));
        NfOpsTest::SetUp();
        dp_test::notify_tap_start();
        make_port(kA);
        make_port(kB);
        make_port(kOut);
    }
    void TearDown() override
    {
        NfOpsTest::TearDown();
        vmksim_ClockUseReal();
    }

    static uint32_t now_ms()
    {
        uint8_t b[4] = {};
        kr_get_dov_uptime(0, b);
        return kr_get_le32(b);
    }
    static void advance_ms(uint64_t ms) { vmksim_ClockAdvance(ms * 1000); }

    // A monitor of the ager's layout on the input of 'ltl' in 'table' (active
    // 60 s, inactive 15 s): the commit's status.
    uint32_t add_monitor(uint32_t id, uint32_t ltl, uint32_t record_size = 104, uint32_t size = 400,
                         uint32_t type = XTY_CACHE_TYPE_NORMAL, bool times = true, uint32_t table = 0)
    {
        uint32_t s = 9;
        EXPECT_EQ(open(7, table, &s), 0u);
        EXPECT_EQ(add(s, conf(id, 11, flow_mon("mon" + std::to_string(id), id, size, type))), 0u);
        EXPECT_EQ(add(s, conf(id, 13, mon_attr(60, 15))), 0u);
        EXPECT_EQ(add(s, conf(id, 7, ager_def(record_size, times))), 0u);
        EXPECT_EQ(add(s, conf(id, 10, build_with({}, {}, {}, {}))), 0u);
        EXPECT_EQ(add(s, conf(id, 12, if_cfg(ltl, 0))), 0u);
        const uint32_t v = verify(s);
        if (v != 0) {
            abort(s);
            return v;
        }
        return commit(s);
    }
    // The cache of monitor 'id', in whichever table holds it.
    static xty_cache_t *cache_of(uint32_t id)
    {
        for (uint32_t t = 0; t < KR_NF_TABLES; t++)
            if (kr_nf_mont_t *m = kr_get_nf_mon(t, id)) return m->cache;
        return nullptr;
    }

    // A flow of key 'key' on processor 'cpu' whose first and last packets
    // came the given milliseconds ago.
    static xty_cache_entry_t *put(uint32_t id, uint32_t key, uint32_t first_ago = 0, uint32_t last_ago = 0,
                                  uint32_t cpu = 0)
    {
        xty_cache_t *c = cache_of(id);
        vmksim_PCPUBindThread(cpu);
        xty_cache_lock(c);
        xty_cache_entry_t *e = xty_cache_get_free_entry(c), *found = nullptr;
        EXPECT_NE(e, nullptr);
        if (e != nullptr) {
            memset(xty_entry_key(e), 0, (size_t)c->total_entry_size - KR_NF_ENTRY_KEY);
            kr_put_be32(xty_entry_bytes(e) + kKeyAt, key);
            kr_put_be32(xty_entry_bytes(e) + kPacketsAt, 1);
            kr_put_be32(xty_entry_bytes(e) + kFirstAt, now_ms() - first_ago);
            kr_put_be32(xty_entry_bytes(e) + kLastAt, now_ms() - last_ago);
            EXPECT_EQ(xty_cache_lookup_add_entry(c, e, &found), 0u);
        }
        xty_cache_unlock(c);
        vmksim_PCPUBindThread(0);
        return found;
    }
    // Operation 195 as the agent's aging poll calls it: the buffer back.
    Bytes age(uint32_t table = 0, uint32_t size = kBuf, uint32_t *status = nullptr)
    {
        Bytes b(size, 0xEE);
        const uint32_t st = call(195, table, 7, &b);
        if (status != nullptr)
            *status = st;
        else
            EXPECT_EQ(st, 0u);
        return b;
    }
    static std::vector<dp_test::notice_t> notices(uint32_t type)
    {
        std::vector<dp_test::notice_t> out;
        for (dp_test::notice_t &n : dp_test::notify_take())
            if (n.type == type) out.push_back(std::move(n));
        return out;
    }
};

// One flow against the timeouts (active 60 s, inactive 15 s).
TEST_F(NfAger, TheTimeoutsDecideWhatAges)
{
    struct Case {
        const char *what;
        uint32_t first_ago, last_ago;   // ms
        bool exported;
        uint32_t counter;               // of the cache's eight
    } cases[] = {
        {"young and busy", 10'000, 1'000, false, 0},
        {"idle past the inactive timeout", 20'000, 16'000, true, XTY_AGED_INACTIVE},
        {"idle exactly the inactive timeout", 15'000, 15'000, true, XTY_AGED_INACTIVE},
        {"idle a moment short of it", 15'000, 14'999, false, 0},
        {"updated but older than the active timeout", 60'000, 0, true, XTY_AGED_ACTIVE},
    };
    ASSERT_EQ(add_monitor(1, kA), 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t before = c.exported ? cache_of(1)->aged[c.counter] : 0;
        put(1, 7, c.first_ago, c.last_ago);
        const std::vector<Section> s = sections_of(age());
        if (!c.exported) {
            EXPECT_TRUE(s.empty());
            EXPECT_EQ(cache_of(1)->cpu_caches[0].active_flows, 1u);
            // Out of the way for the next case.
            advance_ms(3'600'000);
            ASSERT_EQ(sections_of(age()).size(), 1u);
            continue;
        }
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].id, 1u);
        ASSERT_EQ(s[0].count, 1u);
        EXPECT_EQ(key_of(s[0].records[0]), 7u);
        EXPECT_EQ(cache_of(1)->aged[c.counter], before + 1);
        EXPECT_EQ(cache_of(1)->cpu_caches[0].active_flows, 0u);
    }
}

// Packets that keep coming every 5 s hold a flow back from the inactive
// timeout but not from the active one.
TEST_F(NfAger, ABusyFlowLeavesAtTheActiveTimeout)
{
    ASSERT_EQ(add_monitor(1, kA), 0u);
    xty_cache_entry_t *e = put(1, 9);
    const uint32_t first = now_ms();
    uint32_t passes = 0;
    for (; passes < 20; passes++) {
        advance_ms(5'000);
        kr_put_be32(xty_entry_bytes(e) + kLastAt, now_ms());
        if (!sections_of(age()).empty()) break;
    }
    EXPECT_EQ(now_ms() - first, 60'000u);
    EXPECT_EQ(cache_of(1)->aged[XTY_AGED_ACTIVE], 1u);
}

// Two monitors of 104-byte entries, each with more due flows than fit: the
// first gets half of the 16,376 bytes less its header, the second what is
// left less both headers. Entries are whole multiples of 8 bytes, so a
// 100-byte record is a 104-byte entry.
TEST_F(NfAger, MonitorsShareTheBufferInTurn)
{
    ASSERT_EQ(add_monitor(1, kA), 0u);
    ASSERT_EQ(add_monitor(2, kB), 0u);
    ASSERT_EQ(cache_of(1)->total_entry_size, 104u);
    for (uint32_t k = 0; k < 150; k++) {
        put(1, k, 70'000, 70'000);
        put(2, 1000 + k, 70'000, 70'000);
    }
    const uint32_t q1 = (16376 / 2 - 12) / 104, q2 = (16376 - q1 * 104 - 12 - 12) / 104;
    ASSERT_EQ(q1, 78u);
    ASSERT_EQ(q2, 79u);
    const Bytes b = age();
    const std::vector<Section> s = sections_of(b);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].id, 1u);
    EXPECT_EQ(s[0].count, q1);
    EXPECT_EQ(s[1].id, 2u);
    EXPECT_EQ(s[1].count, q2);
    EXPECT_EQ(kr_get_le32(&b[8 + 12 + q1 * 104]), 2u) << "the second section follows the first's records";
    // Oldest first, from where the pass stops next time.
    EXPECT_EQ(key_of(s[0].records[0]), 0u);
    EXPECT_EQ(key_of(s[1].records[q2 - 1]), 1000 + q2 - 1);
    // The next pass resumes where this one stopped.
    EXPECT_EQ(key_of(sections_of(age())[0].records[0]), q1);
}

// A share smaller than a section header exports nothing; the wrong size is
// reported and used.
TEST_F(NfAger, AShareUnderTheHeaderGetsNothing)
{
    ASSERT_EQ(add_monitor(1, kA), 0u);
    ASSERT_EQ(add_monitor(2, kB), 0u);
    put(1, 1, 70'000, 70'000);
    put(2, 2, 70'000, 70'000);
    const Bytes b = age(0, 8 + 2 * 11);
    EXPECT_EQ(kr_get_le32(&b[4]), 0u);
    EXPECT_EQ(cache_of(1)->cpu_caches[0].active_flows, 1u);
    EXPECT_EQ(cache_of(2)->cpu_caches[0].active_flows, 1u);
    EXPECT_GE(dp_test::log_count("size expected"), 1);
    // Shorter than the buffer's own header: refused.
    uint32_t st = 0;
    age(0, 4, &st);
    EXPECT_EQ(st, 1u);
}

TEST_F(NfAger, ACacheWithoutTimesIsNeverTimerAged)
{
    ASSERT_EQ(add_monitor(1, kA, 104, 400, XTY_CACHE_TYPE_NORMAL, false), 0u);
    put(1, 1);
    const uint64_t before = stat(95);
    for (int pass = 1; pass <= 3; pass++) {
        advance_ms(10'000'000);
        EXPECT_TRUE(sections_of(age()).empty());
        EXPECT_EQ(stat(95), before + (uint64_t)pass * cpus_) << "once per processor and pass";
    }
    EXPECT_EQ(cache_of(1)->cpu_caches[0].active_flows, 1u);
}

TEST_F(NfAger, AMonitorThatExportsNothingLeavesNoSection)
{
    ASSERT_EQ(add_monitor(1, kA), 0u);
    ASSERT_EQ(add_monitor(2, kB), 0u);
    put(1, 1);
    put(2, 2, 70'000, 70'000);
    const Bytes b = age();
    ASSERT_EQ(kr_get_le32(&b[4]), 1u);
    EXPECT_EQ(kr_get_le32(&b[8]), 2u);
    EXPECT_EQ(kr_get_le32(&b[12]), 1u);
}

// The aged buffer exactly: the agent's table word untouched, the count, the
// section header and the whole entry with its header.
TEST_F(NfAger, TheAgedBufferGolden)
{
    ASSERT_EQ(add_monitor(5, kA, 48, 400), 0u);
    put(5, 0x0A000001, 70'000, 70'000);
    const uint32_t t = now_ms() - 70'000;
    const Bytes b = age();
    Bytes want = {0xEE, 0xEE, 0xEE, 0xEE, 1, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 48, 0, 0, 0};
    Bytes entry(48, 0);   // out of the hash and last on its list: the header is all zero
    kr_put_be32(&entry[kKeyAt], 0x0A000001);
    kr_put_be32(&entry[kPacketsAt], 1);
    kr_put_be32(&entry[kFirstAt], t);
    kr_put_be32(&entry[kLastAt], t);
    want.insert(want.end(), entry.begin(), entry.end());
    EXPECT_EQ(Bytes(b.begin(), b.begin() + (long)want.size()), want);
}

// A processor without free entries frees its oldest at once, in
// notifications that name the table of the monitor they carry.
TEST_F(NfAger, TheEmergencyAgeSendsTheOldest)
{
    struct Case {
        uint32_t record, size, table;
        std::vector<uint32_t> per_notice;   // records in each notification 5
    } cases[] = {
        {104, 50, 0, {5}},       // 5 of 104 bytes: 540 bytes
        {200, 100, 1, {5, 5}},   // 10 of 200 bytes pass 1,024 bytes: two of 1,020
        {104, 50, 2, {5}},
        {104, 50, 3, {5}},
    };
    uint32_t id = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE("table " + std::to_string(c.table));
        // Each table's own policy entry for the port.
        ASSERT_EQ(add_monitor(id, kA, c.record, c.size, XTY_CACHE_TYPE_NORMAL, true, c.table), 0u);
        for (uint32_t k = 0; k < c.size; k++) put(id, k);
        dp_test::notify_take();
        xty_cache_t *cache = cache_of(id);
        xty_cache_lock(cache);
        xty_cache_entry_t *e = xty_cache_get_free_entry(cache);
        xty_cache_unlock(cache);
        ASSERT_NE(e, nullptr);
        xty_cache_return_free_entry(cache, e);
        const std::vector<dp_test::notice_t> n = notices(KR_DP_NOTIFY_NF_AGED);
        ASSERT_EQ(n.size(), c.per_notice.size());
        uint32_t next = 0;
        for (size_t i = 0; i < n.size(); i++) {
            const std::vector<Section> s = sections_of(n[i].data);
            EXPECT_EQ(n[i].data.size(), 20 + c.per_notice[i] * c.record);
            EXPECT_EQ(kr_get_le32(&n[i].data[0]), c.table);
            ASSERT_EQ(s.size(), 1u);
            EXPECT_EQ(s[0].id, id);
            ASSERT_EQ(s[0].count, c.per_notice[i]);
            for (const Bytes &r : s[0].records) EXPECT_EQ(key_of(r), next++);
        }
        EXPECT_EQ(cache->aged[XTY_AGED_EMERGENCY], next);
        id++;
    }
}

// Device 0 full: the emergency age's records are lost, and counted in the
// statistics and the cache; the log says so at most once a second.
TEST_F(NfAger, EmergencyRecordsDeviceZeroRefusesAreCounted)
{
    ASSERT_EQ(add_monitor(1, kA, 104, 50), 0u);
    xty_cache_t *cache = cache_of(1);
    ASSERT_EQ(cache->flows_per_emergency_age, 5u);
    for (uint32_t k = 0; k < 50; k++) put(1, k);
    advance_ms(2000);   // past any line an earlier case wrote
    dp_test::log_clear();
    const uint64_t lost = stat(KR_NF_STAT_LOST_FLOWS);
    dp_test::notify_refuse(true);
    for (uint32_t k = 50; k < 70; k++) put(1, k);   // four emergency ages
    advance_ms(1001);
    for (uint32_t k = 70; k < 75; k++) put(1, k);
    dp_test::notify_refuse(false);
    EXPECT_TRUE(notices(KR_DP_NOTIFY_NF_AGED).empty());
    EXPECT_EQ(cache->aged[XTY_AGED_EMERGENCY], 25u);
    EXPECT_EQ(stat(KR_NF_STAT_LOST_FLOWS), lost + 25);
    EXPECT_EQ(cache->records_lost, 25u);
    EXPECT_EQ(dp_test::log_count("aged records not sent"), 2);
    EXPECT_EQ(dp_test::log_count("NFCACHE_INTERNAL_ERR xty_cache_emergency_age: 5 aged records not sent"), 1);
    EXPECT_EQ(dp_test::log_count("NFCACHE_INTERNAL_ERR xty_cache_emergency_age: 20 aged records not sent"), 1);
}

// A monitor removed with 120 flows cached drains over two passes (81 records
// of 200 bytes fit one) and only then is deleted with notification 7.
TEST_F(NfAger, ADelayedDeleteEndsWithNotification7)
{
    ASSERT_EQ(add_monitor(3, kA, 200, 100), 0u);
    for (uint32_t k = 0; k < 60; k++) {
        put(3, k, 0, 0, 0);
        put(3, 100 + k, 0, 0, 1);
    }
    ASSERT_EQ(uninstall(3, kA, 0), 0u);
    ASSERT_NE(kr_get_nf_mon(0, 3), nullptr);
    EXPECT_EQ(kr_get_nf_mon(0, 3)->delayed_delete, 1u);
    dp_test::notify_take();

    std::vector<Section> s = sections_of(age());
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].count, (16376u - 12) / 200);
    EXPECT_TRUE(notices(KR_DP_NOTIFY_NF_MON_DELETED).empty());
    ASSERT_NE(kr_get_nf_mon(0, 3), nullptr);

    s = sections_of(age());
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].count, 120 - (16376u - 12) / 200);
    const std::vector<dp_test::notice_t> n = notices(KR_DP_NOTIFY_NF_MON_DELETED);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].data, (Bytes{3, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(kr_get_nf_mon(0, 3), nullptr);
    EXPECT_TRUE(sections_of(age()).empty());
}

Bytes udp_frame()
{
    return dp_test::pcap_first_frame(std::string(KR_NF_FIXTURE_DIR) + "/udp.pcap", true);
}

// One frame in at kA and out at kOut through the netflow stages.
void run_frame(const Bytes &f)
{
    vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), (uint32_t)f.size(), (uint32_t)f.size(), 0);
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    ASSERT_NE(ctx, nullptr);
    kr_packet_setup_context(ctx, pkt, kA);
    ctx->act_src_ltl = kA;
    ctx->dest_ltl = kOut;
    EXPECT_EQ(kr_port_ingress_netflow(ctx), 0u);
    EXPECT_EQ(kr_port_egress_netflow(ctx), 0u);
    kr_platform_free_packet(ctx->platform_pkt);
    kr_free_packet(ctx);
}

uint32_t remove_all(void *, xty_cache_entry_t *) { return 2; }

// Immediate records leave as they are built, and removals outside a pass
// leave in notification 5: neither reaches the buffer of an earlier
// operation 195, which is gone (ASan sees a write to it).
TEST_F(NfAger, ExportsOutsideAPassGoInNotification5)
{
    ASSERT_EQ(install(1, kA, 0, 0, 64, XTY_CACHE_TYPE_IMMEDIATE), 0u);
    ASSERT_EQ(add_monitor(2, kB), 0u);
    age();
    EXPECT_EQ(kr_nf_export.buffer, nullptr);
    dp_test::notify_take();

    run_frame(udp_frame());
    run_frame(udp_frame());
    std::vector<dp_test::notice_t> n = notices(KR_DP_NOTIFY_NF_AGED);
    ASSERT_EQ(n.size(), 2u) << "one per packet";
    for (const dp_test::notice_t &one : n) {
        const std::vector<Section> s = sections_of(one.data);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].id, 1u);
        ASSERT_EQ(s[0].count, 1u);
        EXPECT_EQ(s[0].size, rec::kSize);
        EXPECT_EQ(s[0].records[0][rec::kProt], 17);
        EXPECT_EQ(kr_get_be32(&s[0].records[0][rec::kPackets]), 1u);
    }
    EXPECT_EQ(kr_get_nf_mon(0, 1)->cache->aged[XTY_AGED_IMMEDIATE], 2u);

    for (uint32_t k = 0; k < 3; k++) put(2, k);
    xty_cache_t *c = cache_of(2);
    EXPECT_EQ(xty_cache_walk(&c, nullptr, remove_all), 0u);
    n = notices(KR_DP_NOTIFY_NF_AGED);
    ASSERT_EQ(n.size(), 1u) << "a walk's removals leave together";
    const std::vector<Section> s = sections_of(n[0].data);
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0].count, 3u);
    EXPECT_EQ(key_of(s[0].records[2]), 2u);
    EXPECT_EQ(c->aged[XTY_AGED_REMOVED], 3u);

    // The next pass frees them without exporting them again.
    EXPECT_TRUE(sections_of(age()).empty());
    EXPECT_EQ(c->cpu_caches[0].anchor.list_link, nullptr);
}

// A cache too small for an emergency age (flows per emergency age 0) still
// has room for one record in its processor's buffer: an immediate cache of 5
// entries sends each record.
TEST_F(NfAger, ASmallImmediateCacheStillSendsItsRecords)
{
    ASSERT_EQ(install(1, kA, 0, 0, 5, XTY_CACHE_TYPE_IMMEDIATE), 0u);
    ASSERT_EQ(cache_of(1)->flows_per_emergency_age, 0u);
    dp_test::notify_take();
    run_frame(udp_frame());
    const std::vector<dp_test::notice_t> n = notices(KR_DP_NOTIFY_NF_AGED);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].data.size(), 20 + rec::kSize);
}

// A definition with the last-packet time alone: no entry is due by the
// active timeout (the entry's first bytes are its links, not a time), and
// the inactive timeout still ages.
TEST_F(NfAger, AMissingFirstTimeMakesNothingActiveDue)
{
    const std::vector<Field> fields = {{74, 1, 4, kKeyAt, 0}, {175, 2, 4, kLastAt, 0}};
    DefWords w;
    w.non_key_fields = 1;
    w.non_key_size = 4;
    w.record_size = 48;
    uint32_t s = 9;
    ASSERT_EQ(open(7, 0, &s), 0u);
    ASSERT_EQ(add(s, conf(1, 11, flow_mon("last", 1, 64, XTY_CACHE_TYPE_NORMAL))), 0u);
    ASSERT_EQ(add(s, conf(1, 13, mon_attr(60, 15))), 0u);
    ASSERT_EQ(add(s, conf(1, 7, def_rec(w, list_rec(fields)))), 0u);
    ASSERT_EQ(add(s, conf(1, 10, build_with({}, {}, {}, {}))), 0u);
    ASSERT_EQ(add(s, conf(1, 12, if_cfg(kA, 0))), 0u);
    ASSERT_EQ(verify(s), 0u);
    ASSERT_EQ(commit(s), 0u);
    ASSERT_EQ(cache_of(1)->create_time_offset, 0u);
    put(1, 1, 0, 0);
    put(1, 2, 0, 0);
    EXPECT_TRUE(sections_of(age()).empty());
    advance_ms(15'000);
    const std::vector<Section> sec = sections_of(age());
    ASSERT_EQ(sec.size(), 1u);
    EXPECT_EQ(sec[0].count, 2u);
    EXPECT_EQ(cache_of(1)->aged[XTY_AGED_ACTIVE], 0u);
    EXPECT_EQ(cache_of(1)->aged[XTY_AGED_INACTIVE], 2u);
}

// Bad calls: their counters, and the buffer as it came.
TEST_F(NfAger, BadCallsAreCounted)
{
    const uint64_t polls = stat(9), fails = stat(20), inv = stat(21 + 3);
    uint32_t st = 0;
    const Bytes b = age(4, kBuf, &st);
    EXPECT_EQ(st, 1u);
    EXPECT_EQ(b, Bytes(kBuf, 0xEE));
    EXPECT_EQ(stat(9), polls + 1);
    EXPECT_EQ(stat(20), fails + 1);
    EXPECT_EQ(stat(21 + 3), inv + 1);
    EXPECT_EQ(dp_test::log_count("Invalide table_id 4"), 1);
}

}  // namespace
