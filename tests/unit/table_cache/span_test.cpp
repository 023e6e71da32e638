// The SPAN row: each sub type's effect on a session, the refusals, the
// unprogram-and-program sequence of a changed session at apply as the real
// data path then holds it (also as keltar shows it), encapsulated sessions,
// the removal of a destination from every supervisor's sessions, and the
// pool of a context.
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krmempool.h"
#include "tc_env.h"

namespace tc_test {
namespace {

using agent_env::calls_of;
using agent_env::clear_records;
using agent_env::log_count;
using agent_env::logged;

const std::set<uint32_t> kSpanOps = {KR_OP_ADD_SPAN_DATA,         KR_OP_ADD_ERSPAN_DATA,      KR_OP_REMOVE_SPAN_DATA,
                                     KR_OP_SPAN_ADD_REM_SRC_LIST, KR_OP_SPAN_ADD_REM_DEST_LIST, KR_OP_SET_SPAN_FILTER};

class Span : public TcEnv {
protected:
    static int add_ssn(const mac6 &who, uint32_t ssn, uint32_t type = 0, uint32_t dest = 0)
    {
        const uint32_t v[9] = {ssn, dest, type, 7, 64, 1, 10, 1500, 2};
        return feed(who, KR_CFG_TYPE_SPAN_CFG, KR_SPAN_SUB_ADD_SSN, ssn, v);
    }
    static int src(const mac6 &who, uint32_t sub, uint32_t ssn, uint32_t ltl, uint32_t dir)
    {
        const uint32_t v[3] = {ssn, ltl, dir};
        return feed(who, KR_CFG_TYPE_SPAN_CFG, sub, ssn, v);
    }
    static int dst(const mac6 &who, uint32_t sub, uint32_t ssn, uint32_t ltl, uint32_t ip = 0)
    {
        const uint32_t v[6] = {ssn, 0, ip, ltl, 0, 0};
        return feed(who, KR_CFG_TYPE_SPAN_CFG, sub, ssn, v);
    }
    static int filter(const mac6 &who, uint32_t sub, uint32_t ssn, uint32_t dir, std::set<uint32_t> vlans)
    {
        uint8_t v[8 + 512] = {};
        kr_put_le32(v, ssn);
        kr_put_le32(v + 4, dir);
        for (uint32_t vl : vlans) v[8 + vl / 8] |= (uint8_t)(1u << (vl % 8));
        return feed(who, KR_CFG_TYPE_SPAN_CFG, sub, ssn, v);
    }
    static std::set<uint32_t> keys(kr_int32_list_t *l)
    {
        std::set<uint32_t> out;
        if (l->pool == nullptr) return out;
        for (uint32_t k = kr_int32_list_find_next(l, 0); k != 0; k = kr_int32_list_next(l, k)) out.insert(k);
        return out;
    }
    // Local session 5: destination LTL 52, receive source 17, receive filter VLAN 10.
    void local_session(const mac6 &who)
    {
        ASSERT_EQ(add_ssn(who, 5), 1);
        ASSERT_EQ(dst(who, KR_SPAN_SUB_ADD_DST, 5, 52), 1);
        ASSERT_EQ(src(who, KR_SPAN_SUB_ADD_SRC, 5, 17, 1), 1);
        ASSERT_EQ(filter(who, KR_SPAN_SUB_ADD_FILTER, 5, 0, {10}), 1);
    }
    // The LTLs of a list call's buffer (481: after 3 words, 480: after 2).
    static std::vector<uint32_t> listed(const agent_env::dp_call &c)
    {
        const size_t hdr = c.op == KR_OP_SPAN_ADD_REM_SRC_LIST ? 12 : 8;
        std::vector<uint32_t> out;
        for (size_t at = hdr; at + 4 <= c.sent.size(); at += 4) out.push_back(kr_get_le32(&c.sent[at]));
        EXPECT_EQ(out.size(), kr_get_le32(&c.sent[hdr - 4])) << "the count word";
        return out;
    }
};

TEST_F(Span, ALocalSessionThatGainedASourceIsUnprogrammedAndProgrammedWhole)
{
    replay_start(a);
    ASSERT_NO_FATAL_FAILURE(local_session(kA));
    replay_end(a);
    ASSERT_EQ(kr_span_cfg_apply_cache(&a->cache), 0);
    EXPECT_EQ(sequence(kSpanOps), (std::vector<std::string>{"99/0", "481/0", "481/0", "480/0", "168/0", "168/0"}));
    dp_session s = read_dp_session(5);
    EXPECT_TRUE(s.used);
    EXPECT_EQ(s.dests, (std::set<uint32_t>{52}));
    EXPECT_EQ(s.rx, (std::set<uint32_t>{17}));
    EXPECT_TRUE(s.tx.empty());
    EXPECT_EQ(s.rx_vlans, (std::set<uint32_t>{10}));
    EXPECT_TRUE(a->cache.temp_span_cfg[5].session == 0 && keys(&a->cache.temp_span_cfg[5].rx_src).empty())
        << "the temporary table is emptied";

    // The replay re-sends it with one more source, a transmit one.
    replay_start(a);
    ASSERT_NO_FATAL_FAILURE(local_session(kA));
    ASSERT_EQ(src(kA, KR_SPAN_SUB_ADD_SRC, 5, 18, 2), 1);
    replay_end(a);
    clear_records();
    ASSERT_EQ(kr_span_cfg_apply_cache(&a->cache), 0);
    EXPECT_EQ(sequence(kSpanOps), (std::vector<std::string>{"481/1", "481/1", "480/1", "100/5", "99/0", "481/0",
                                                            "481/0", "480/0", "168/0", "168/0"}));
    auto lists = calls_of(KR_OP_SPAN_ADD_REM_SRC_LIST);
    ASSERT_EQ(lists.size(), 4u);
    EXPECT_EQ(listed(lists[0]), (std::vector<uint32_t>{17})) << "old receive list";
    EXPECT_EQ(listed(lists[1]), (std::vector<uint32_t>{})) << "old transmit list, sent empty";
    EXPECT_EQ(listed(lists[3]), (std::vector<uint32_t>{18})) << "new transmit list";
    EXPECT_EQ(kr_get_le32(&lists[1].sent[4]), 2u) << "direction";
    EXPECT_EQ(listed(calls_of(KR_OP_SPAN_ADD_REM_DEST_LIST)[1]), (std::vector<uint32_t>{52}));
    auto data = calls_of(KR_OP_ADD_SPAN_DATA);
    ASSERT_EQ(data.size(), 1u);
    ASSERT_EQ(data[0].sent.size(), KR_SPAN_DATA_SIZE);
    const uint32_t want[9] = {5, 0, 0, 7, 64, 1, 10, 1500, 2};
    for (uint32_t i = 0; i < 9; i++) EXPECT_EQ(kr_get_le32(&data[0].sent[4 * i]), want[i]) << "word " << i;
    auto filters = calls_of(KR_OP_SET_SPAN_FILTER);
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].sent[8 + 1], 1u << 2) << "VLAN 10 in the receive filter";
    EXPECT_EQ(kr_get_le32(&filters[1].sent[4]), 1u);

    s = read_dp_session(5);
    EXPECT_EQ(s.rx, (std::set<uint32_t>{17}));
    EXPECT_EQ(s.tx, (std::set<uint32_t>{18}));
    EXPECT_EQ(s.dests, (std::set<uint32_t>{52}));
    const std::string view = keltar("show span");
    EXPECT_NE(view.find("RX Sources :17,"), std::string::npos) << view;
    EXPECT_NE(view.find("TX Sources :18,"), std::string::npos) << view;
    EXPECT_NE(view.find("Source Filter RX :10,"), std::string::npos) << view;
    EXPECT_EQ(keys(&a->cache.span_cfg[5].tx_src), (std::set<uint32_t>{18})) << "the cached table is the replay's";
}

TEST_F(Span, AnEncapsulatedSessionNeverSendsADestinationList)
{
    replay_start(a);
    ASSERT_EQ(add_ssn(kA, 9, KR_SPAN_ERSPAN, 0x0a000009), 1);
    ASSERT_EQ(src(kA, KR_SPAN_SUB_ADD_SRC, 9, 49, 3), 1);
    ASSERT_EQ(dst(kA, KR_SPAN_SUB_ADD_DST, 9, 52, 0x0a000009), 1);
    replay_end(a);
    ASSERT_EQ(kr_span_cfg_apply_cache(&a->cache), 0);
    EXPECT_EQ(sequence(kSpanOps), (std::vector<std::string>{"448/0", "481/0", "481/0", "168/0", "168/0"}));
    EXPECT_TRUE(keys(&a->cache.span_cfg[9].dest_list).empty()) << "a type-2 destination is an address";
    EXPECT_TRUE(read_dp_session(9).used);
    EXPECT_EQ(read_dp_session(9).type, KR_SPAN_ERSPAN);

    replay_start(a);
    replay_end(a);
    clear_records();
    ASSERT_EQ(kr_span_cfg_apply_cache(&a->cache), 0);
    EXPECT_EQ(sequence(kSpanOps), (std::vector<std::string>{"481/1", "481/1", "100/9"}))
        << "not re-sent during the replay: unprogrammed";
    EXPECT_FALSE(read_dp_session(9).used);
    EXPECT_EQ(a->cache.span_cfg[9].session, 0u);
}

TEST_F(Span, RefusedAndUnchangedItemsSendNothing)
{
    struct Case {
        uint32_t sub;
        const char *fn;
    } cases[] = {{27, "kr_span_add_ssn"},     {28, "kr_span_remove_ssn"},  {29, "kr_span_add_source"},
                 {30, "kr_span_remove_source"}, {31, "kr_span_add_dest"},    {32, "kr_span_remove_dest"},
                 {33, "kr_span_add_filter"},  {34, "kr_span_remove_filter"}};
    uint32_t v[8 + 128] = {65, 17, 3, 52};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fn);
        clear_records();
        EXPECT_EQ(feed(kA, KR_CFG_TYPE_SPAN_CFG, c.sub, 65, v), 0) << "answered as the sender may configure";
        EXPECT_TRUE(logged(std::string("SPAN_CACHE_WRONG_PARAM ") + c.fn + ": Invalid ssn_no, 65"));
    }
    EXPECT_EQ(feed(kA, KR_CFG_TYPE_SPAN_CFG, 35, 5, v), 0);
    EXPECT_TRUE(logged("SPAN_CACHE_WRONG_PARAM Unknown SPAN cfg_sub_type 35"));
    EXPECT_EQ(feed(kB, KR_CFG_TYPE_SPAN_CFG, 27, 3, v), 1) << "B may not configure";
    for (uint32_t i = 0; i < KR_SPAN_SESSIONS; i++) EXPECT_EQ(a->cache.span_cfg[i].session, 0u) << i;

    // Slot 0 holds data but never takes part in programming.
    replay_start(a);
    ASSERT_EQ(add_ssn(kA, 0), 1);
    ASSERT_EQ(src(kA, KR_SPAN_SUB_ADD_SRC, 0, 17, 1), 1);
    EXPECT_EQ(keys(&a->cache.temp_span_cfg[0].rx_src), (std::set<uint32_t>{17}));
    replay_end(a);
    clear_records();
    ASSERT_EQ(kr_span_cfg_apply_cache(&a->cache), 0);
    EXPECT_TRUE(sequence(kSpanOps).empty());
    EXPECT_TRUE(logged("No SPAN config changes..."));
    EXPECT_TRUE(keys(&a->cache.temp_span_cfg[0].rx_src).empty()) << "the temporary copy dropped";
    EXPECT_TRUE(keys(&a->cache.span_cfg[0].rx_src).empty());

    // A replay that re-sends every session unchanged.
    replay_start(a);
    ASSERT_NO_FATAL_FAILURE(local_session(kA));
    replay_end(a);
    ASSERT_EQ(kr_span_cfg_apply_cache(&a->cache), 0);
    replay_start(a);
    ASSERT_NO_FATAL_FAILURE(local_session(kA));
    replay_end(a);
    clear_records();
    ASSERT_EQ(kr_span_cfg_apply_cache(&a->cache), 0);
    EXPECT_TRUE(sequence(kSpanOps).empty());
    EXPECT_TRUE(logged("No SPAN config changes..."));
    EXPECT_TRUE(read_dp_session(5).used);
}

TEST_F(Span, EachSubTypeChangesItsPart)
{
    kr_span_session_t &s3 = a->cache.span_cfg[3], &s4 = a->cache.span_cfg[4];
    ASSERT_EQ(add_ssn(kA, 3, KR_SPAN_ERSPAN, 0x0a000001), 0);
    ASSERT_EQ(add_ssn(kA, 4), 0);
    EXPECT_EQ(dst(kA, KR_SPAN_SUB_ADD_DST, 3, 52, 0x0a000002), 0);
    EXPECT_EQ(s3.dest, 0x0a000002u) << "type 2: the destination address changes";
    EXPECT_TRUE(keys(&s3.dest_list).empty());
    EXPECT_EQ(dst(kA, KR_SPAN_SUB_ADD_DST, 4, 52), 0);
    EXPECT_EQ(keys(&s4.dest_list), (std::set<uint32_t>{52})) << "type 0: the LTL joins the list";
    EXPECT_EQ(add_ssn(kA, 3, KR_SPAN_ERSPAN, 0), 0);
    EXPECT_EQ(s3.dest, 0x0a000002u) << "a re-sent session without an address keeps it";

    struct Case {
        uint32_t dir;
        std::set<uint32_t> rx, tx;
    } adds[] = {{3, {17}, {17}}, {0, {}, {}}, {4, {}, {}}, {1, {17}, {}}, {2, {}, {17}}};
    for (const Case &c : adds) {
        SCOPED_TRACE(c.dir);
        kr_span_ssn_clear(&s4);
        EXPECT_EQ(src(kA, KR_SPAN_SUB_ADD_SRC, 4, 17, c.dir), 0);
        EXPECT_EQ(keys(&s4.rx_src), c.rx);
        EXPECT_EQ(keys(&s4.tx_src), c.tx);
    }
    ASSERT_EQ(src(kA, KR_SPAN_SUB_ADD_SRC, 4, 18, 3), 0);
    EXPECT_EQ(src(kA, KR_SPAN_SUB_REM_SRC, 4, 18, 2), 0);
    EXPECT_EQ(keys(&s4.rx_src), (std::set<uint32_t>{18})) << "direction 2 leaves the receive list";
    EXPECT_EQ(keys(&s4.tx_src), (std::set<uint32_t>{17}));
    ASSERT_EQ(dst(kA, KR_SPAN_SUB_ADD_DST, 4, 51), 0);
    EXPECT_EQ(dst(kA, KR_SPAN_SUB_REM_DST, 4, 51), 0);
    EXPECT_TRUE(keys(&s4.dest_list).empty());

    EXPECT_EQ(filter(kA, KR_SPAN_SUB_ADD_FILTER, 4, 1, {1, 4095}), 0);
    EXPECT_EQ(s4.tx_filter[0], 0x02);
    EXPECT_EQ(s4.tx_filter[511], 0x80);
    EXPECT_EQ(filter(kA, KR_SPAN_SUB_ADD_FILTER, 4, 2, {7}), 0);
    EXPECT_TRUE(logged("Unknown direction: 2"));
    EXPECT_EQ(s4.rx_filter[0], 0) << "an unknown direction stores nothing";
    EXPECT_EQ(filter(kA, KR_SPAN_SUB_REM_FILTER, 4, 1, {}), 0);
    EXPECT_EQ(s4.tx_filter[511], 0);

    EXPECT_EQ(feed(kA, KR_CFG_TYPE_SPAN_CFG, KR_SPAN_SUB_REM_SSN, 4, &s4), 0);
    EXPECT_EQ(s4.session, 0u);
    EXPECT_TRUE(keys(&s4.rx_src).empty()) << "a removed session's lists are emptied";
}

TEST_F(Span, TheRemovalOfADestinationReachesEveryCachedTableButNoTemporaryOne)
{
    dov_info *c = nullptr;
    const mac6 kC{0x00, 0x50, 0x56, 0x0c, 0x00, 0x03};
    ASSERT_EQ(kr_dov_info_create(kr_mac(kC.data()), &c), 0);
    c->state = KR_DOV_STATE_MODINS_END;
    for (dov_info *d : {a, b}) {
        for (uint32_t ssn = 0; ssn < KR_SPAN_SESSIONS; ssn++) {
            for (kr_span_session_t *t : {&d->cache.span_cfg[ssn], &d->cache.temp_span_cfg[ssn]}) {
                for (kr_int32_list_t *l : {&t->rx_src, &t->tx_src, &t->dest_list}) {
                    ASSERT_EQ(kr_int32_list_add(l, 50), 0);
                    ASSERT_EQ(kr_int32_list_add(l, 51), 0);
                }
            }
        }
    }
    // C is listed, but its record is not found by its (changed) MAC.
    c->mac[5] ^= 0xFF;
    clear_records();
    EXPECT_EQ(kr_remove_src_dest_from_span_cache(50), 0);
    c->mac[5] ^= 0xFF;
    EXPECT_TRUE(logged("SPAN_CACHE_NULL_PARAM DOV INFO NULL for 00:50:56:0c:00:fc"));
    EXPECT_TRUE(logged("Num of DOV connections 3"));
    for (dov_info *d : {a, b}) {
        for (uint32_t ssn = 0; ssn < KR_SPAN_SESSIONS; ssn++) {
            kr_span_session_t &t = d->cache.span_cfg[ssn], &tt = d->cache.temp_span_cfg[ssn];
            ASSERT_EQ(keys(&t.rx_src), (std::set<uint32_t>{51})) << ssn;
            ASSERT_EQ(keys(&t.tx_src), (std::set<uint32_t>{51})) << ssn;
            ASSERT_EQ(keys(&t.dest_list), (std::set<uint32_t>{51})) << ssn;
            ASSERT_EQ(keys(&tt.dest_list), (std::set<uint32_t>{50, 51})) << ssn;
            ASSERT_EQ(keys(&tt.rx_src), (std::set<uint32_t>{50, 51})) << ssn;
        }
    }
    EXPECT_TRUE(sequence(kSpanOps).empty()) << "nothing is sent";
}

TEST_F(Span, PoolNamesStayShortAndAContextWithoutItsPoolRefusesUpdates)
{
    // span_cache_0 is in use (A's, when this test runs first, or one of its own).
    kr_mempool_t *own = kr_mempool_find("span_cache_0") == nullptr ? kr_mempool_create("span_cache_0", 32) : nullptr;
    ASSERT_NE(kr_mempool_find("span_cache_0"), nullptr);
    kr_span_pool_name_counter = 9999;
    ASSERT_EQ(kr_span_cfg_delete_cache(&b->cache), 0);
    ASSERT_EQ(kr_span_cache_init(&b->cache), 0);
    ASSERT_NE(b->cache.span_pool, nullptr);
    EXPECT_STREQ(b->cache.span_pool->name, "span_cache_9999");
    std::string next;
    for (uint32_t i = 0; next.empty(); i++)
        if (kr_mempool_find(("span_cache_" + std::to_string(i)).c_str()) == nullptr) next = "span_cache_" + std::to_string(i);
    auto *other = new kr_dov_cache_t;
    ASSERT_EQ(kr_dov_cache_init(other), 0);
    ASSERT_NE(other->span_pool, nullptr);
    EXPECT_EQ(std::string(other->span_pool->name), next) << "the counter wrapped and passed over names in use";
    EXPECT_NE(next, "span_cache_0");
    kr_dov_cache_delete(other);
    delete other;
    if (own != nullptr) kr_mempool_destroy(own);

    // B's context without its pool and lists.
    ASSERT_EQ(add_ssn(kA, 6), 0);
    ASSERT_EQ(src(kA, KR_SPAN_SUB_ADD_SRC, 6, 17, 1), 0);
    ASSERT_EQ(kr_span_cfg_delete_cache(&b->cache), 0);
    clear_records();
    EXPECT_EQ(add_ssn(kB, 6), 1);
    EXPECT_EQ(src(kB, KR_SPAN_SUB_ADD_SRC, 6, 17, 1), 1);
    EXPECT_TRUE(logged("no SPAN cache for this supervisor, update refused"));
    EXPECT_EQ(b->cache.span_cfg[6].session, 0u);
    EXPECT_EQ(kr_span_cfg_apply_cache(&b->cache), 0);
    EXPECT_EQ(kr_span_cfg_temp_cleanup_cache(&b->cache, 1), 0);
    EXPECT_EQ(kr_remove_src_dest_from_span_cache(17), 0);
    EXPECT_TRUE(keys(&a->cache.span_cfg[6].rx_src).empty());
    clear_records();
    EXPECT_EQ(kr_span_cfg_switch_cache(&b->cache, &a->cache), 0);
    EXPECT_EQ(sequence(kSpanOps), (std::vector<std::string>{"99/0", "481/0", "481/0", "480/0", "168/0", "168/0"}))
        << "from an empty table: A's session is programmed";
}

}  // namespace
}  // namespace tc_test
