// The VTEP lists of segment bridge domains through their operations: adds of
// this host's own address, refreshes, the read-back walk, dirty marks and the
// sweep by download sequence number with its domain cursor, the sequence
// number operations, and a fixed-seed run against a model.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krbd.h"
#include "krlisp.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "unit/dp_overlay.h"
#include "unit/host_env.h"

namespace {

// Exercises the per-domain lists of tunnel endpoints by passing byte records to the operations and
// reading the lists back through their own walk. The fixture creates the domains, packs each
// request in little-endian form and destroys the domains before the host and the datapath stop. An
// add stamps its entry with the domain's current sequence number; advancing that number makes the
// entry stale unless it is added again, and the sweep removes stale entries. The stamps have eight
// bits, so the tests also follow them through a wrap.
constexpr uint32_t kOwn = 0x0A0000FE;   // this host's interface address

// One entry as the read-back returns it. The defaulted comparison covers address, flags and stamp,
// so the list checks compare all three at once.
struct Vtep {
    uint32_t ip, flags;
    uint8_t dsn;
    bool operator==(const Vtep &) const = default;
};

class Vteps : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.heap_limit = 40960000, .macs = true, .bds = true, .pvlans = true,
                                                   .destroy_ports = true, .check_clean = true, .overlay = true}));
        ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
        dp_test::log_clear();
    }
    void TearDown() override
    {
        // This host's own addresses are withdrawn first and the domains destroyed while the host
        // and the datapath still run; these then stop in the reverse of their start order.
        dp_test::overlay_vteps({});
        for (uint32_t h : made_) destroy(h);
        dp_test::host_stop();
        dp_test::dp_stop();
    }
    // Creates a domain that has a VTEP list and returns its hardware number, which the create call
    // writes into the request. Mode 1 takes part in the dirty marks, the sweep and the general
    // advance; a domain made with mode 0 is left out of them. The check is an EXPECT because an
    // ASSERT cannot be used in a function that returns a value.
    uint32_t segment(uint32_t swbd, uint8_t mode = 1)
    {
        kr_bd_info_t r{};
        r.vdc = 1;
        r.swbd = swbd;
        r.segment_id = 5000 + swbd;
        r.group_ip = 0xEF000001;
        r.bd_type = KR_BD_TYPE_SEGMENT;
        r.segment_mode = mode;
        snprintf(r.name, sizeof r.name, "seg%u", swbd);
        EXPECT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &r), 0u) << swbd;
        made_.push_back(r.hwbd);
        return r.hwbd;
    }
    // A domain without a VTEP list, for the cases where an operation has nothing to work on.
    uint32_t vlan_bd(uint32_t vlan)
    {
        kr_bd_info_t r{};
        r.vdc = 1;
        r.swbd = vlan;
        r.vlan = (uint16_t)vlan;
        r.bd_type = KR_BD_TYPE_VLAN;
        EXPECT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &r), 0u) << vlan;
        made_.push_back(r.hwbd);
        return r.hwbd;
    }
    static void destroy(uint32_t hwbd)
    {
        uint8_t d[4];
        kr_put_le32(d, KR_BD_CREATOR_AGENT);
        kr_destroy_hwbd(hwbd, d);
    }
    // The record starts with the address at byte 0 and the flags at byte 4. The stamp at byte 8 is
    // left 0, since the operation takes it from the domain.
    static uint32_t add(uint32_t hwbd, uint32_t ip, uint32_t flags = 0)
    {
        uint8_t r[KR_VTEP_REC_SIZE] = {};
        kr_put_le32(r, ip);
        kr_put_le32(r + 4, flags);
        return kr_vtep_list_add_entry(hwbd, r);
    }
    static uint32_t remove(uint32_t hwbd, uint32_t ip)
    {
        uint8_t r[KR_VTEP_REC_SIZE] = {};
        kr_put_le32(r, ip);
        return kr_vtep_list_remove_entry(hwbd, r);
    }
    // The record goes both ways: the previous address goes in and the next entry comes out in the
    // same bytes. When there is no next entry the result is 4 and the record reads as zeros.
    static uint32_t next(uint32_t hwbd, uint32_t prev, Vtep *out)
    {
        uint8_t r[KR_VTEP_REC_SIZE] = {};
        kr_put_le32(r, prev);
        const uint32_t rc = kr_vtep_get_next(hwbd, r);
        *out = {kr_get_le32(r), kr_get_le32(r + 4), r[8]};
        return rc;
    }
    // The list as 719 walks it, newest first.
    static std::vector<Vtep> list(uint32_t hwbd)
    {
        std::vector<Vtep> v;
        Vtep e{};
        uint32_t prev = 0;
        while (next(hwbd, prev, &e) == 0 && v.size() < 100000) {
            v.push_back(e);
            prev = e.ip;
        }
        return v;
    }
    // Runs one of the operations that visit domains. The cursor is a 4-byte little-endian value,
    // read and rewritten by the call, and 0 means the start. The tests use a count of 0 to cover
    // all domains in one call.
    static uint32_t walk(uint32_t (*op)(uint32_t, void *), uint32_t count, uint32_t *cursor)
    {
        uint8_t c[4];
        kr_put_le32(c, *cursor);
        const uint32_t rc = op(count, c);
        *cursor = kr_get_le32(c);
        return rc;
    }
    // Packs a count followed by that many software domain numbers, not the hardware numbers that
    // the other helpers take. The size goes by pointer, in bytes: 12 for two domains.
    static uint32_t batch(const std::vector<uint32_t> &swbds)
    {
        std::vector<uint8_t> b(4 + 4 * swbds.size());
        kr_put_le32(b.data(), (uint32_t)swbds.size());
        for (size_t i = 0; i < swbds.size(); i++) kr_put_le32(&b[4 + 4 * i], swbds[i]);
        uint32_t n = (uint32_t)b.size();
        return kr_increment_vtep_bd_dsn_batched(0, b.data(), &n);
    }
    static uint8_t dsn(uint32_t hwbd) { return kr_bd_table[hwbd].vtep_dsn; }
    std::vector<uint32_t> made_;
};

TEST_F(Vteps, AddsRefreshesAndOwnAddresses)
{
    const uint32_t seg = segment(10), plain = vlan_bd(20);
    ASSERT_NO_FATAL_FAILURE(dp_test::overlay_vteps({kOwn}));
    struct Case {
        const char *name;
        uint32_t hwbd, ip;
        uint32_t rc;
    } cases[] = {{"own address", seg, kOwn, 0},
                 {"own address, no list", plain, kOwn, 0},
                 {"no list", plain, 0x0A000001, 2},
                 {"address 0, the walk's start", seg, 0, 2},
                 {"out of range", KR_MAX_HWBDS, 0x0A000001, 1}};
    // An own address is accepted with 0 yet not stored, and this is decided before the domain is
    // checked for a list: on the VLAN domain it gives 0 where another address gives 2.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(add(c.hwbd, c.ip), c.rc);
        EXPECT_TRUE(list(seg).empty());
    }
    EXPECT_EQ(remove(plain, 0x0A000001), 2u);
    EXPECT_EQ(kr_vtep_list_add_entry(seg, nullptr), 2u);

    // A refresh keeps the flags, clears the dirty mark and restamps.
    ASSERT_EQ(add(seg, 0x0A000001, KR_VTEP_FLAG_GATEWAY), 0u);
    uint32_t cursor = 0;
    ASSERT_EQ(walk(kr_vtep_list_set_dirty, 0, &cursor), 0u);
    EXPECT_EQ(list(seg), (std::vector<Vtep>{{0x0A000001, KR_VTEP_FLAG_GATEWAY | KR_VTEP_FLAG_DIRTY, 0}}));
    ASSERT_EQ(kr_increment_vtep_bd_dsn(0), 0u);
    // The flags of a second add are ignored, so 0x10 does not show up below; only the dirty bit
    // goes and the stamp moves from 0 to the new number 1.
    ASSERT_EQ(add(seg, 0x0A000001, 0x10), 0u);
    EXPECT_EQ(list(seg), (std::vector<Vtep>{{0x0A000001, KR_VTEP_FLAG_GATEWAY, 1}}));
    EXPECT_EQ(remove(seg, 0x0A000009), 0u) << "an address not present";
    EXPECT_EQ(remove(seg, 0x0A000001), 0u);
    EXPECT_TRUE(list(seg).empty());
}

TEST_F(Vteps, TheReadBackWalk)
{
    const uint32_t seg = segment(10), plain = vlan_bd(20);
    Vtep e{};
    struct Case {
        const char *name;
        uint32_t hwbd, prev, rc;
        Vtep want;
    };
    // Kept apart from the later cases because these need the list while it is still empty.
    const Case before[] = {{"empty list", seg, 0, 4, {}}, {"no list", plain, 0, 4, {}}};
    for (const Case &c : before) EXPECT_EQ(next(c.hwbd, c.prev, &e), c.rc) << c.name;
    for (uint32_t ip : {0x0A000001u, 0x0A000002u, 0x0A000003u}) ASSERT_EQ(add(seg, ip, ip & 0xF), 0u);
    const Case cases[] = {{"address 0: the newest", seg, 0, 0, {0x0A000003, 3, 0}},
                          {"the entry after", seg, 0x0A000003, 0, {0x0A000002, 2, 0}},
                          {"the last entry", seg, 0x0A000001, 4, {0, 0, 0}},
                          {"not in the list", seg, 0x0B000001, 4, {0, 0, 0}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(next(c.hwbd, c.prev, &e), c.rc);
        EXPECT_EQ(e, c.want);
    }
    EXPECT_EQ(kr_vtep_get_next(seg, nullptr), 4u);
}

TEST_F(Vteps, SequenceNumbersAndTheSweep)
{
    const uint32_t ucast = segment(10), mcast = segment(11, 0), plain = vlan_bd(20);
    // 753: replication-mode segments only.
    ASSERT_EQ(kr_increment_vtep_bd_dsn(0), 0u);
    EXPECT_EQ(dsn(ucast), 1);
    EXPECT_EQ(dsn(mcast), 0);
    EXPECT_EQ(dsn(plain), 0);
    // 752: every listed domain whatever its mode, up to one without a hardware domain.
    EXPECT_EQ(batch({11, 20}), 0u);
    EXPECT_EQ(dsn(mcast), 1);
    EXPECT_EQ(dsn(plain), 1);
    // The numbers are taken in order: 10 is advanced from 1 to 2, then 999 stops the call with 1,
    // and 11 is not reached. What was advanced before the stop is not undone.
    EXPECT_EQ(batch({10, 999, 11}), 1u);
    EXPECT_EQ(dsn(ucast), 2);
    EXPECT_EQ(dsn(mcast), 1) << "numbers after the unknown one are left";
    uint32_t zero = 0;
    EXPECT_EQ(kr_increment_vtep_bd_dsn_batched(0, nullptr, &zero), 2u);
    uint8_t empty[4] = {};
    EXPECT_EQ(kr_increment_vtep_bd_dsn_batched(0, empty, &zero), 2u);

    // An entry stamped 256 advances ago compares equal and stays.
    ASSERT_EQ(add(ucast, 0x0A000001), 0u);
    // The domain stands at 2 and the first entry is stamped 2. After 256 advances it is at 2
    // again, where ...02 is added; one more makes it 3, with which ...03 is added and ...02
    // restamped. Another 255 bring it back to 2 for ...04. The sweep at 2 therefore drops the two
    // entries stamped 3 and keeps ...04 and ...01.
    for (int i = 0; i < 256; i++) kr_increment_vtep_bd_dsn(0);
    ASSERT_EQ(add(ucast, 0x0A000002), 0u);
    kr_increment_vtep_bd_dsn(0);
    ASSERT_EQ(add(ucast, 0x0A000003), 0u);
    ASSERT_EQ(add(ucast, 0x0A000002), 0u);
    for (int i = 0; i < 255; i++) kr_increment_vtep_bd_dsn(0);
    ASSERT_EQ(add(ucast, 0x0A000004), 0u);
    uint32_t cursor = 0;
    ASSERT_EQ(walk(kr_remove_dirty_vteps, 0, &cursor), 0u);
    EXPECT_EQ(cursor, 0u);
    std::vector<uint32_t> left;
    for (const Vtep &v : list(ucast)) left.push_back(v.ip);
    EXPECT_EQ(left, (std::vector<uint32_t>{0x0A000004, 0x0A000001})) << "the first one was stamped 256 advances ago";

    // 728 leaves an address that became this host's own; 729 looks at stamps only.
    ASSERT_EQ(add(ucast, 0x0A0000FE), 0u);
    ASSERT_NO_FATAL_FAILURE(dp_test::overlay_vteps({0x0A0000FE}));
    cursor = 0;
    ASSERT_EQ(walk(kr_vtep_list_set_dirty, 0, &cursor), 0u);
    for (const Vtep &v : list(ucast))
        EXPECT_EQ((v.flags & KR_VTEP_FLAG_DIRTY) != 0, v.ip != 0x0A0000FE) << std::hex << v.ip;
    ASSERT_EQ(walk(kr_remove_dirty_vteps, 0, &cursor), 0u);
    EXPECT_EQ(list(ucast).size(), 3u) << "marked entries stamped with the current number survive";
}

TEST_F(Vteps, TheDomainCursor)
{
    std::vector<uint32_t> seg;
    for (uint32_t i = 0; i < 1200; i++) seg.push_back(segment(100 + i));
    for (uint32_t h : seg) ASSERT_EQ(add(h, 0x0A000001), 0u);
    // Every entry carries stamp 0 and every domain now stands at 1, so all entries are stale and
    // an empty list shows that its domain was visited.
    kr_increment_vtep_bd_dsn(0);
    // The first call sweeps up to the 1000th domain visited; the next goes on after it.
    uint32_t cursor = 0;
    ASSERT_EQ(walk(kr_remove_dirty_vteps, 1000, &cursor), 0u);
    ASSERT_NE(cursor, 0u);
    uint32_t swept = 0, kept = 0;
    for (uint32_t h : seg) (list(h).empty() ? swept : kept)++;
    EXPECT_EQ(swept + kept, 1200u);
    EXPECT_GE(swept, 998u) << "the domains before the cursor, LISP's and the defaults among the first 1000";
    // The returned cursor names a domain that has already been swept; the next call begins after
    // it. Fewer than 1000 domains remain then, so that call gets to the end and returns 0.
    EXPECT_TRUE(list(cursor).empty());
    ASSERT_EQ(walk(kr_remove_dirty_vteps, 1000, &cursor), 0u);
    EXPECT_EQ(cursor, 0u) << "the walk reached the end";
    for (uint32_t h : seg) EXPECT_TRUE(list(h).empty()) << h;
}

// A fixed-seed run of adds, removes, advances, marks and sweeps ends with each
// list equal to a model kept beside it.
TEST_F(Vteps, ARandomRunAgreesWithAModel)
{
    std::vector<uint32_t> doms;
    // The fourth domain has mode 0, so its number stays 0 and its entries are neither marked nor
    // swept.
    for (uint32_t i = 0; i < 4; i++) doms.push_back(segment(30 + i, i == 3 ? 0 : 1));
    struct Entry {
        uint32_t flags;
        uint8_t dsn;
    };
    std::map<uint32_t, std::vector<std::pair<uint32_t, Entry>>> model;   // newest first
    std::map<uint32_t, uint8_t> mdsn;
    std::mt19937 rng(96);
    auto find = [](std::vector<std::pair<uint32_t, Entry>> &l, uint32_t ip) {
        for (auto it = l.begin(); it != l.end(); ++it)
            if (it->first == ip) return it;
        return l.end();
    };
    for (int step = 0; step < 4000; step++) {
        const uint32_t d = doms[rng() % doms.size()];
        auto &l = model[d];
        // Only 24 addresses for four domains, so adds often meet an entry already present and
        // removes often hit one.
        const uint32_t ip = 0x0A000000 + rng() % 24;
        switch (rng() % 10) {
        case 0: case 1: case 2: case 3: {
            const uint32_t flags = rng() % 4 == 0 ? KR_VTEP_FLAG_GATEWAY : 0;
            ASSERT_EQ(add(d, ip, flags), 0u);
            auto it = find(l, ip);
            // A refresh leaves the entry at its place with its gateway flag as first given; only a
            // new address goes to the front. The final comparison includes the order and so
            // depends on this.
            if (it != l.end()) {
                it->second.flags &= ~KR_VTEP_FLAG_DIRTY;
                it->second.dsn = mdsn[d];
            } else {
                l.insert(l.begin(), {ip, {flags, mdsn[d]}});
            }
            break;
        }
        case 4: case 5: {
            ASSERT_EQ(remove(d, ip), 0u);
            auto it = find(l, ip);
            if (it != l.end()) l.erase(it);
            break;
        }
        case 6:
            kr_increment_vtep_bd_dsn(0);
            for (uint32_t h : doms)
                if (kr_bd_table[h].segment_mode != 0) mdsn[h]++;
            break;
        case 7: {
            uint32_t c = 0;
            ASSERT_EQ(walk(kr_vtep_list_set_dirty, 0, &c), 0u);
            for (uint32_t h : doms)
                if (kr_bd_table[h].segment_mode == 1)
                    for (auto &e : model[h]) e.second.flags |= KR_VTEP_FLAG_DIRTY;
            break;
        }
        default: {
            uint32_t c = 0;
            ASSERT_EQ(walk(kr_remove_dirty_vteps, 0, &c), 0u);
            for (uint32_t h : doms) {
                if (kr_bd_table[h].segment_mode != 1) continue;
                auto &m = model[h];
                // The stamp alone decides; a dirty entry with the current number stays and keeps
                // its mark.
                std::erase_if(m, [&](const auto &e) { return e.second.dsn != mdsn[h]; });
            }
        }
        }
    }
    for (uint32_t d : doms) {
        std::vector<Vtep> want;
        for (const auto &e : model[d]) want.push_back({e.first, e.second.flags, e.second.dsn});
        EXPECT_EQ(list(d), want) << "domain " << d;
    }
}

}  // namespace
