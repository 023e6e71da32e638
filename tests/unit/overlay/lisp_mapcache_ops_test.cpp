// The agent's operations on the LISP map cache: its cache messages (op 441)
// against local, remote and own-locator mappings, op 460's record read field
// by field and its walk over prefixes of one address and several lengths, the
// deletes of op 471, the re-registration of op 482 and the ageing of op 485.
// The operations run through the operation table as the dispatcher calls
// them; notifications are read back as the agent receives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krbd.h"
#include "krcard.h"
#include "krdpa_call.h"
#include "krdpa_contract.h"
#include "krlisp.h"
#include "krlisp_ctrl.h"
#include "krlisp_mapcache.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "unit/dp_lisp_notices.h"
#include "unit/dp_log_reader.h"
#include "unit/dp_notify_tap.h"
#include "vmksim.h"

namespace {

// Drives the map cache of a started data plane and checks the outcome from three sides: the reply
// record, the cache itself and the notifications sent. The fixture packs request records byte by
// byte, hands them to the handler found in the operation table, then looks mappings up again
// through the cache's own functions. The cache, the locator settings and the clock are global, so
// set-up and tear-down have to put them in a known state around a test. Some case tables run in
// order on one cache, where a case builds on what the earlier ones left behind.
constexpr uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
constexpr uint32_t kRloc = ip4(192, 168, 1, 10), kPeer = ip4(192, 168, 2, 20), kCard = 3;
constexpr uint32_t kPort = 60;
using V = std::vector<std::string>;
using Rec = std::vector<uint8_t>;
std::string num(uint32_t v) { return std::to_string(v); }

lisp_prefix pfx(uint32_t addr, uint32_t len)
{
    lisp_prefix p{};
    p.family = LISP_AF_IPV4;
    p.address.ip4 = addr;
    p.length = len;
    return p;
}

class MapCacheOps : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock goes virtual before the data plane starts and real again after it stops, so
        // the running data plane never sees time jump between the two. The value counts
        // microseconds, which makes the start 1000 s.
        ASSERT_TRUE(vmksim_ClockUseVirtual(1000 * 1000000ull));
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.heap_limit = 40960000, .macs = true, .bds = true, .pvlans = true,
                                                   .destroy_ports = true, .check_clean = true, .overlay = true}));
        ASSERT_NE(lisp_mapcache, nullptr);
        uint8_t w[4];
        kr_put_le32(w, kCard);
        ASSERT_EQ(kr_set_card_number(0, w), 0);
        // Both states must be 1 for the locator to count as usable; the test of op 482 sets the
        // link state to 2 and gets a refusal. These settings outlive a test, which is why TearDown
        // zeroes them.
        kr_lisp_cfg.rloc_ip = kRloc;
        kr_lisp_cfg.rloc_ltl = 30;
        kr_lisp_cfg.rloc_link_state = kr_lisp_cfg.rloc_admin_state = 1;
        dp_test::notify_tap_start();
        // Drops whatever the start itself sent or logged, so that the exact lists and counts
        // expected later cover the test body alone.
        dp_test::lisp_calls_reset();
        dp_test::log_clear();
    }
    void TearDown() override
    {
        // The mappings go while the data plane is still running, ahead of the stop, which was
        // asked at start to check for a clean end.
        lisp_delete_all_mappings(lisp_mapcache, 1);
        kr_lisp_cfg.rloc_ip = kr_lisp_cfg.rloc_ltl = kr_lisp_cfg.rloc_link_state = kr_lisp_cfg.rloc_admin_state = 0;
        kr_debug_print_krlispmapcache = KR_DEBUG_DEFAULT;
        dp_test::dp_stop();
        vmksim_ClockUseReal();
    }
    // Operation 'op' as the dispatcher calls it, with 'rec' as buffer 1 (null when empty).
    static uint32_t call(uint32_t op, Rec *rec)
    {
        const kr_dpa_op_t *row = kr_dpa_op_table_lookup(op);
        // A fatal assertion cannot be used in a function that returns a value, so a missing row is
        // reported here and the odd return value then fails the caller's comparison instead of a
        // null row being dereferenced.
        EXPECT_NE(row, nullptr) << op;
        if (row == nullptr) return 0xDEAD;
        if (rec != nullptr && !rec->empty()) {
            // The table row states how many bytes the handler expects in buffer 1; a shorter test
            // record would let it read past the vector.
            EXPECT_GE(rec->size(), row->sizes.rec1);
        }
        return row->handler(0, rec != nullptr && !rec->empty() ? rec->data() : nullptr, nullptr);
    }
    static uint32_t cache_op(uint32_t op, uint32_t eid, uint32_t len, uint32_t action, uint32_t rloc)
    {
        // The message is five little-endian words: operation at byte 0, EID at 4, prefix length at
        // 8, action at 12 and locator at 16.
        Rec m(20);
        const uint32_t w[] = {op, eid, len, action, rloc};
        for (int i = 0; i < 5; i++) kr_put_le32(&m[4 * i], w[i]);
        return call(KR_OP_LISP_PROCESS_CACHE_OP, &m);
    }
    // Returns what the add returned; callers assert 1 for a mapping that went in. A zero locator
    // with the incomplete state gives an entry that is still unresolved.
    static int remote(uint32_t addr, uint32_t len, uint32_t rloc = kPeer, uint8_t state = LISP_STATE_COMPLETE)
    {
        const lisp_prefix p = pfx(addr, len);
        lisp_locator l{};
        l.family = LISP_AF_IPV4;
        l.address.ip4 = rloc;
        return lisp_add_mapping_remote(lisp_mapcache, &p, &l, state, 0, 1, 1500, 0, 0);
    }
    // A local mapping is built as a /32 here. Without a MAC it gets six zero bytes, which is
    // enough for tests that look only at the address or the count.
    static int local(uint32_t addr, uint32_t ltl = kPort, uint32_t hwbd = 0, const uint8_t *mac = nullptr)
    {
        const lisp_prefix p = pfx(addr, 32);
        static const uint8_t zero[6] = {};
        return lisp_add_mapping_local(lisp_mapcache, &p, mac != nullptr ? mac : zero, hwbd, ltl, 1);
    }
    // "L", "R <state>" or "none" for the exact prefix.
    static std::string find(uint32_t addr, uint32_t len = 32)
    {
        const lisp_prefix p = pfx(addr, len);
        lisp_mapping *m = lisp_find_mapping(lisp_mapcache, &p, 1);
        if (m == nullptr) return "none";
        // The text is built before the unlock, because the entry is held from the lookup until
        // then and must not be read afterwards.
        std::string s = m->local ? "L" : "R " + std::string(lisp_cache_state_text(m->state));
        lisp_unlock_cache_entry(m, 1);
        return s;
    }
    static V calls(const char *fn) { return dp_test::lisp_calls(fn); }
    // Builds the request in bytes 0 to 19 and fills the rest with 0xEE, so that a reply byte the
    // handler leaves alone cannot pass for a written zero. Selection 0 takes both kinds, 1 local
    // and 2 remote mappings. With flags bit 0 clear, word4 is the host to look up; with it set the
    // call is a step of a walk, where word4 is 0 to start and 1 to go on from the key and length
    // at bytes 12 and 16.
    static Rec query(uint8_t selection, uint8_t flags, uint32_t word4, uint32_t key = 0, uint32_t len = 0)
    {
        Rec q(KR_LISP_MCQ_SIZE, 0xEE);
        memset(q.data(), 0, 20);
        q[0] = selection;
        kr_put_le32(&q[4], word4);
        q[8] = flags;
        kr_put_le32(&q[12], key);
        kr_put_le32(&q[16], len);
        return q;
    }
};

TEST_F(MapCacheOps, CacheMessagesOfTheAgent)
{
    struct Case {
        const char *name;
        uint32_t op, eid, len, action, rloc;
        std::string after;   // the exact prefix afterwards
    } cases[] = {
        {"add, encapsulate", 1, ip4(10, 1, 0, 0), 16, 1, kPeer, "R complete"},
        {"add, forward natively", 1, ip4(10, 2, 0, 0), 16, 2, kPeer, "R forward-native"},
        {"add, drop: not accepted", 1, ip4(10, 3, 0, 0), 16, 3, kPeer, "none"},
        {"add, punt: not accepted", 1, ip4(10, 3, 0, 0), 16, 4, kPeer, "none"},
        {"add, a mask past 32", 1, ip4(10, 3, 0, 0), 33, 1, kPeer, "none"},
        {"delete of another locator", 2, ip4(10, 1, 0, 0), 16, 0, kPeer + 1, "R complete"},
        {"delete of its locator", 2, ip4(10, 1, 0, 0), 16, 0, kPeer, "none"},
        {"an unknown operation", 9, ip4(10, 4, 0, 0), 16, 1, kPeer, "none"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The operation answers 0 even for a message it does not accept, so the lookup below is
        // what tells the cases apart.
        EXPECT_EQ(cache_op(c.op, c.eid, c.len, c.action, c.rloc), 0u);
        // A length of 33 is looked up as 32, which also shows that the message was not clipped to
        // a /32 and installed.
        const lisp_prefix p = pfx(c.eid, c.len > 32 ? 32 : c.len);
        EXPECT_EQ(find(p.address.ip4, p.length), c.after);
    }
    // One entry for the whole table: neither the adds nor the delete that named the wrong locator
    // told the agent anything. The leading 1 is the unsubscribe form of the call.
    EXPECT_EQ(calls("kr_lisp_ipv4_cache_subscribe"), V{"1 " + num(ip4(10, 1, 0, 0)) + " 0"}) << "the delete's notice";
    EXPECT_EQ(calls("kr_lisp_send_ipv4_smr"), V{});
}

TEST_F(MapCacheOps, AMappingOfOurOwnLocatorIsAnsweredWithAnSmrAndNotInstalled)
{
    ASSERT_EQ(local(ip4(10, 9, 0, 5)), 1);
    // Added after .5 although it sorts before it, so that finding .2 in the SMR shows trie order
    // and not the order of adding.
    ASSERT_EQ(local(ip4(10, 9, 0, 2)), 1);
    dp_test::lisp_calls_reset();
    EXPECT_EQ(cache_op(1, ip4(10, 7, 0, 0), 16, 1, kRloc), 0u);
    EXPECT_EQ(find(ip4(10, 7, 0, 0), 16), "none");
    // Type 8 with the first local EID in trie order, both locators ours.
    const std::string le = num(ip4(10, 9, 0, 2));
    EXPECT_EQ(calls("kr_lisp_send_ipv4_smr"), V{"8 " + le + " " + num(kRloc) + " " + num(ip4(10, 7, 0, 0)) + " " + num(kRloc)});
    // Just the two local mappings are counted, so the refused one left no entry behind under any
    // prefix.
    EXPECT_EQ(lisp_mapcache->ipv4.count, 2u);
}

TEST_F(MapCacheOps, AWithdrawnDynamicEidReRegistersOnlyALocalMapping)
{
    ASSERT_EQ(local(ip4(10, 9, 0, 5)), 1);
    ASSERT_EQ(remote(ip4(10, 1, 0, 0), 16), 1);
    dp_test::lisp_calls_reset();
    // The locator given is the mapping's own, with which a plain delete would remove it; that it
    // stays is therefore due to the operation and not to a locator mismatch.
    EXPECT_EQ(cache_op(KR_LISP_CACHE_DEL_DYN_EID, ip4(10, 1, 0, 0), 16, 0, kPeer), 0u);
    EXPECT_EQ(find(ip4(10, 1, 0, 0), 16), "R complete");
    EXPECT_TRUE(calls("kr_lisp_register_ipv4_eid").empty());
    EXPECT_TRUE(calls("kr_lisp_ipv4_cache_subscribe").empty());
    EXPECT_EQ(cache_op(KR_LISP_CACHE_DEL_DYN_EID, ip4(10, 9, 0, 5), 32, 0, 0), 0u);
    EXPECT_EQ(find(ip4(10, 9, 0, 5)), "L");
    EXPECT_EQ(calls("kr_lisp_register_ipv4_eid"), V{"0 " + num(ip4(10, 9, 0, 5)) + " " + num(kRloc)});
    // Operation 3: every remote mapping goes, the local ones stay.
    EXPECT_EQ(cache_op(KR_LISP_CACHE_DEL_ALL_REMOTE, 0, 0, 0, 0), 0u);
    EXPECT_EQ(find(ip4(10, 1, 0, 0), 16), "none");
    EXPECT_EQ(find(ip4(10, 9, 0, 5)), "L");
}

TEST_F(MapCacheOps, TheQueryRecordFieldByField)
{
    // The mapping is added with the hardware bridge domain, while the reply carries the VLAN: 3970
    // is 0x0F82 and appears as 0x82, 0x0F at bytes 42 and 43.
    const uint32_t hwbd = kr_vlan_primary_to_hwbd(KR_LISP_VLAN);   // 3970
    ASSERT_NE(hwbd, 0u);
    uint8_t t[4];
    kr_put_le32(t, KR_PORT_TYPE_VIRT);
    ASSERT_EQ(kr_create_port(kPort, t), 0);
    // This word of the port entry is what the reply for a local mapping on that port returns as
    // its gateway at byte 48.
    kr_word_set(kr_get_valid_port_entry(kPort)->lisp_info[0], ip4(10, 9, 0, 1));
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0xAA, 0xBB, 0xCC};
    ASSERT_EQ(local(ip4(10, 9, 0, 5), kPort, hwbd, mac), 1);
    // LTL 600 has no port entry, so the reply can still give the LTL but has no gateway to read.
    ASSERT_EQ(local(ip4(10, 9, 0, 6), 600), 1);
    ASSERT_EQ(remote(ip4(10, 1, 1, 7), 32), 1);
    {
        const lisp_prefix p = pfx(ip4(10, 1, 1, 7), 32);
        lisp_mapping *m = lisp_find_mapping(lisp_mapcache, &p, 1);
        ASSERT_NE(m, nullptr);
        // Every byte of the two counters differs, so a wrong byte order or a swap of the two would
        // show in the reply. They are written while the entry is held.
        m->decap_pkts = 0x01020304;
        m->encap_pkts = 0x0A0B0C0D;
        lisp_unlock_cache_entry(m, 1);
    }
    // A remote mapping looked up, its counters read and cleared (flags bit 1).
    Rec q = query(0, 0x2, ip4(10, 1, 1, 7));
    ASSERT_EQ(call(KR_OP_GET_LISP_MAPCACHE, &q), 0u);
    Rec want(q.begin(), q.begin() + 20);   // the request's bytes are left
    const uint8_t rem[] = {1,    0,    0,    0,    3,    0,    0,    0,    7,    1,    1,    10,   0,    0,    0,    0,
                           20,   2,    168,  192,  2,    0,    0,    0,    4,    3,    2,    1,    0x0D, 0x0C, 0x0B, 0x0A};
    want.insert(want.end(), rem, rem + sizeof rem);
    want.insert(want.end(), q.begin() + 52, q.end());   // the cursor is the walk's
    EXPECT_EQ(q, want);
    q = query(0, 0, ip4(10, 1, 1, 7));
    ASSERT_EQ(call(KR_OP_GET_LISP_MAPCACHE, &q), 0u);
    EXPECT_EQ(kr_get_le32(&q[44]) | kr_get_le32(&q[48]), 0u) << "cleared by the read before";

    // A local mapping: MAC, VLAN, LTL and the gateway of its port.
    q = query(1, 0, ip4(10, 9, 0, 5));
    ASSERT_EQ(call(KR_OP_GET_LISP_MAPCACHE, &q), 0u);
    // The same bytes 20 to 51 mean something else once byte 32 is 1: the MAC is at 36, the VLAN at
    // 42, the LTL at 44 and the gateway at 48, where a remote mapping has its locator and
    // counters. A reader must test byte 32 first.
    const uint8_t loc[] = {1,    0,    0,    0,    3,    0,    0,    0,    5,    0,    9,    10,   1,    0,    0,    0,
                           0x00, 0x50, 0x56, 0xAA, 0xBB, 0xCC, 0x82, 0x0F, 60,   0,    0,    0,    1,    0,    9,    10};
    EXPECT_EQ(Rec(q.begin() + 20, q.begin() + 52), Rec(loc, loc + sizeof loc));
    q = query(0, 0, ip4(10, 9, 0, 6));
    ASSERT_EQ(call(KR_OP_GET_LISP_MAPCACHE, &q), 0u);
    EXPECT_EQ(kr_get_le32(&q[44]), 600u);
    EXPECT_EQ(kr_get_le32(&q[48]), 0u) << "no port entry past LTL 568";

    // The selection, and hosts without a /32.
    struct Miss {
        const char *name;
        uint8_t selection;
        uint32_t host;
    } misses[] = {{"a local mapping, remote asked", 2, ip4(10, 9, 0, 5)},
                  {"a remote mapping, local asked", 1, ip4(10, 1, 1, 7)},
                  {"no mapping", 0, ip4(10, 1, 1, 8)}};
    // A miss returns 4 but still fills in byte 20 and the count, so byte 20 does not mean that a
    // mapping was found.
    for (const Miss &m : misses) {
        q = query(m.selection, 0, m.host);
        EXPECT_EQ(call(KR_OP_GET_LISP_MAPCACHE, &q), 4u) << m.name;
        EXPECT_EQ(q[20], 1) << m.name;
        EXPECT_EQ(kr_get_le32(&q[24]), 3u) << m.name;
    }
}

TEST_F(MapCacheOps, AnEmptyWalkAndNoIpv4Cache)
{
    Rec q = query(2, 0x3, 0);
    EXPECT_EQ(call(KR_OP_GET_LISP_MAPCACHE, &q), 4u);
    EXPECT_EQ(q[20], 1);
    EXPECT_EQ(kr_get_le32(&q[24]), 0u);
    kr_mempool_t *pool = lisp_ipv4_mcache_pool;
    // Taking the pool away stands for a cache without IPv4. The pointer must be back before
    // TearDown deletes mappings, so the call in between is checked with a non-fatal expectation
    // that cannot leave the test early.
    lisp_ipv4_mcache_pool = nullptr;
    q = query(2, 0x3, 0);
    // A non-zero mark, so that the 0 expected below has to come from the handler.
    q[20] = 0x55;
    EXPECT_EQ(call(KR_OP_GET_LISP_MAPCACHE, &q), 4u);
    lisp_ipv4_mcache_pool = pool;
    EXPECT_EQ(q[20], 0);
}

TEST_F(MapCacheOps, AWalkReturnsEveryPrefixOnceIncludingOneAddressAtSeveralLengths)
{
    std::set<std::pair<uint32_t, uint32_t>> want;
    // One address at four lengths, and another at two with the longer first added.
    for (uint32_t len : {8u, 16u, 24u, 32u}) {
        ASSERT_EQ(remote(ip4(10, 0, 0, 0), len), 1);
        want.insert({ip4(10, 0, 0, 0), len});
    }
    for (uint32_t len : {32u, 24u}) {
        ASSERT_EQ(remote(ip4(172, 16, 5, 0), len), 1);
        want.insert({ip4(172, 16, 5, 0), len});
    }
    for (uint32_t i = 0; want.size() < 190; i++) {
        ASSERT_EQ(remote(ip4(10, 1, (uint8_t)(i / 7), (uint8_t)(i * 37)), 32), 1);
        want.insert({ip4(10, 1, (uint8_t)(i / 7), (uint8_t)(i * 37)), 32});
    }
    std::set<uint32_t> locals;
    for (uint32_t i = 0; i < 10; i++) {
        ASSERT_EQ(local(ip4(10, 0, 0, 100 + i)), 1);
        locals.insert(ip4(10, 0, 0, 100 + i));
    }
    ASSERT_EQ(lisp_mapcache->ipv4.count, 200u);

    struct Case {
        uint8_t selection;
        size_t remotes, local_count;
    } cases[] = {{0, 190, 10}, {1, 0, 10}, {2, 190, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.selection));
        std::vector<std::pair<uint32_t, uint32_t>> seen;
        std::set<uint32_t> seen_local;
        Rec q = query(c.selection, 0x1, 0);
        uint32_t rc = 0, calls_made = 0;
        // The limit ends a walk whose cursor does not move on; the return code is then still 0 and
        // the check for 4 after the loop fails.
        while ((rc = call(KR_OP_GET_LISP_MAPCACHE, &q)) == 0 && ++calls_made < 1000) {
            // The count covers the whole cache whatever the selection is, so it cannot be used as
            // the number of records a walk will return.
            EXPECT_EQ(kr_get_le32(&q[24]), 200u);
            if (q[32] != 0) seen_local.insert(kr_get_le32(&q[28]));
            else seen.push_back({kr_get_le32(&q[28]), kr_get_le32(&q[56])});
            // The cursor goes back as the agent passes it: 52/56 into 12/16.
            q = query(c.selection, 0x1, 1, kr_get_le32(&q[52]), kr_get_le32(&q[56]));
        }
        EXPECT_EQ(rc, 4u);
        // The list and the set check different things: a prefix returned twice makes the list too
        // long but not the set, and one left out makes both too short.
        EXPECT_EQ(seen.size(), c.remotes) << "each prefix once";
        const std::set<std::pair<uint32_t, uint32_t>> distinct(seen.begin(), seen.end());
        EXPECT_EQ(distinct.size(), c.remotes);
        if (c.remotes != 0) {
            EXPECT_EQ(distinct, want);
        }
        EXPECT_EQ(seen_local.size(), c.local_count);
    }
}

TEST_F(MapCacheOps, Op471DeletesRemoteMappingsOnly)
{
    ASSERT_EQ(local(ip4(10, 9, 0, 5)), 1);
    ASSERT_EQ(remote(ip4(10, 1, 1, 7), 32), 1);
    ASSERT_EQ(remote(ip4(10, 1, 1, 8), 32), 1);
    ASSERT_EQ(remote(ip4(10, 2, 0, 0), 16), 1);
    auto del = [](uint8_t kind, uint32_t host) {
        Rec r(8, 0);
        r[0] = kind;
        kr_put_le32(&r[4], host);
        return call(KR_OP_DELETE_LISP_MAPCACHE, &r);
    };
    struct Case {
        const char *name;
        uint8_t kind;
        uint32_t host;
        uint32_t count;
    } cases[] = {{"kind 1, a local /32", 1, ip4(10, 9, 0, 5), 4},
                 {"kind 1, a host inside a remote /16 only", 1, ip4(10, 2, 0, 1), 4},
                 {"kind 2", 2, ip4(10, 1, 1, 7), 4},
                 {"kind 1, a remote /32", 1, ip4(10, 1, 1, 7), 3},
                 {"kind 0: every remote mapping", 0, 0, 1}};
    for (const Case &c : cases) {
        EXPECT_EQ(del(c.kind, c.host), 0u) << c.name;
        EXPECT_EQ(lisp_mapcache->ipv4.count, c.count) << c.name;
    }
    EXPECT_EQ(find(ip4(10, 9, 0, 5)), "L");
}

TEST_F(MapCacheOps, Op482ReRegistersEveryLocalEid)
{
    for (uint32_t i = 0; i < 5; i++) ASSERT_EQ(local(ip4(10, 9, 0, 10 + i)), 1);
    ASSERT_EQ(remote(ip4(10, 1, 0, 0), 16), 1);
    dp_test::lisp_calls_reset();
    Rec one{1};
    EXPECT_EQ(call(KR_OP_LISP_REG_LOCAL_EIDS, &one), 0u);
    V want;
    for (uint32_t i = 0; i < 5; i++) want.push_back("0 " + num(ip4(10, 9, 0, 10 + i)) + " " + num(kRloc));
    V got = calls("kr_lisp_register_ipv4_eid");
    // The order of the notices is not part of the check. Sorting as text agrees with the order of
    // the wanted list because the five addresses differ only in their last decimal digit.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    EXPECT_TRUE(calls("kr_lisp_ipv4_cache_subscribe").empty());

    dp_test::lisp_calls_reset();
    Rec none;
    EXPECT_EQ(call(KR_OP_LISP_REG_LOCAL_EIDS, &none), 2u);
    EXPECT_EQ(dp_test::log_count("LISPMAPCACHEAPI_INV_ARGS kr_lisp_reg_local_eids"), 1);
    kr_lisp_cfg.rloc_link_state = 2;
    EXPECT_EQ(call(KR_OP_LISP_REG_LOCAL_EIDS, &one), 2u) << "locator unusable";
    // Nothing was sent since the last reset, so both refusals, the missing record and the unusable
    // locator, come before the first registration.
    EXPECT_TRUE(calls("kr_lisp_register_ipv4_eid").empty());
}

TEST_F(MapCacheOps, Op485BitsChooseOneAgeingPass)
{
    auto age = [](uint8_t flags) {
        Rec r{flags};
        return call(KR_OP_AGE_LISP_MAPCACHE, &r);
    };
    auto fill = [this] {
        // Starts from an empty cache for each case, since a case may leave mappings behind, as
        // flags 0 does with all three.
        lisp_delete_all_mappings(lisp_mapcache, 1);
        ASSERT_EQ(remote(ip4(10, 1, 0, 0), 16, 0, LISP_STATE_INCOMPLETE), 1);
        ASSERT_EQ(remote(ip4(10, 2, 0, 0), 16), 1);   // used since it was added, not after
        ASSERT_EQ(local(ip4(10, 9, 0, 5)), 1);
    };
    // A stale pass keeps a mapping used since the last one and marks it
    // unused; the next stale pass deletes it.
    struct Case {
        uint8_t flags;
        std::string incomplete, unused_after_two;
    } cases[] = {{0, "R incomplete", "R complete"}, {1, "none", "R complete"}, {2, "none", "none"}, {3, "none", "none"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.flags));
        fill();
        kr_debug_print_krlispmapcache = 0xFF;
        dp_test::log_clear();
        EXPECT_EQ(age(c.flags), 0u);
        EXPECT_EQ(find(ip4(10, 1, 0, 0), 16), c.incomplete);
        // This lookup falls between the two passes, yet flags 2 and 3 still delete the mapping on
        // the second one, so looking it up this way does not count as use.
        EXPECT_EQ(find(ip4(10, 2, 0, 0), 16), "R complete");
        EXPECT_EQ(age(c.flags), 0u);
        EXPECT_EQ(find(ip4(10, 2, 0, 0), 16), c.unused_after_two);
        EXPECT_EQ(find(ip4(10, 9, 0, 5)), "L") << "local mappings never age";
        // The message is logged once per pass and the case calls the operation twice, hence 2; if
        // flags 3 ran both passes it would be 4. The debug level raised above is what makes the
        // message appear.
        EXPECT_EQ(dp_test::log_count("flags: deleting"), c.flags == 0 ? 0 : 2) << "one pass a call";
    }
    // A missing record is accepted here with 0, unlike op 482, which answers 2.
    EXPECT_EQ(call(KR_OP_AGE_LISP_MAPCACHE, nullptr), 0u);
}

}  // namespace
