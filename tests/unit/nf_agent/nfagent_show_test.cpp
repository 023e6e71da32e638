// The supervisor's show request (MTS 9100) from the test peer: empty and
// unknown requests, an unknown monitor, the statistics display paged by
// processor, a permanent cache's statistics, and the records display: of
// caches without flows, one reply per processor, of a page that says it holds
// more than it was asked for, and of a record that cannot be shown.
#include <algorithm>
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "nf_agent_env.h"

namespace {

using namespace nf_test;
using agent_env::overrides;
namespace nf = sup_pdl_nf;

class Show : public Env {
protected:
    std::optional<bytes> ask(const bytes &payload)
    {
        sup_pdl::driver::link l = show_link(kA);
        l.send(nf::MTS_SHOW, payload);
        return l.answer(nf::MTS_SHOW);
    }
    nf::show_reply reply_to(uint8_t type, const std::string &mon, const nf::cookie &c = {})
    {
        auto a = ask(nf::show_request(type, mon, c));
        nf::show_reply r;
        EXPECT_TRUE(a && nf::parse_show_reply(*a, &r));
        return r;
    }
};

size_t count(const std::string &s, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) n++;
    return n;
}

TEST_F(Show, EmptyUnknownTypeAndUnknownMonitor)
{
    auto empty = ask({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    install(kA, 5, "mon5", {on_ltl(kLtl0)});
    const nf::show_reply t3 = reply_to(3, "mon5");
    EXPECT_EQ(t3.data_size, 0u);
    EXPECT_EQ(t3.text_tlvs, 0u);
    EXPECT_EQ(t3.c.more_data, 0u);

    nf::cookie c;
    c.cur_cpu = 3;
    c.entry_key = 44;
    const nf::show_reply u = reply_to(1, "nobody", c);
    EXPECT_EQ(u.text, "The specified monitor has not been applied to any interface on this module\n");
    EXPECT_EQ(u.data_size, 1000u);
    EXPECT_EQ(u.text_tlvs, 1000u);
    EXPECT_EQ(u.c.cur_cpu, 3u);
    EXPECT_EQ(u.c.entry_key, 44u);
}

TEST_F(Show, StatisticsPagedByProcessor)
{
    install(kA, 5, "mon5", {on_ltl(kLtl0)});
    overrides()[KR_OP_NF_PLATFORM_CPUS] = {0, 12};
    const std::vector<nf::show_reply> all = nf::show_all(show_link(kA), 1, "mon5");
    ASSERT_GE(all.size(), 2u);
    const nf::show_reply &first = all[0];
    EXPECT_EQ(count(first.text, "Cache type:                          Normal"), 1u) << first.text;
    EXPECT_EQ(count(first.text, "Flows aged:"), 1u);
    EXPECT_EQ(count(first.text, "    - Active timeout"), 1u);
    EXPECT_EQ(first.c.more_data, 1u);
    const size_t shown = count(first.text, "Cache entries on Processor");
    ASSERT_GT(shown, 0u);
    EXPECT_EQ(first.c.cur_cpu, shown) << "the first processor left out";
    EXPECT_LE(first.text.size(), 999u);
    size_t lines = 0;
    for (size_t i = 0; i < all.size(); i++) {
        if (i > 0) {
            EXPECT_EQ(count(all[i].text, "Cache type:"), 0u) << "no summary again";
        }
        lines += count(all[i].text, "Cache entries on Processor");
    }
    EXPECT_EQ(lines, 12u);
    EXPECT_EQ(all.back().c.more_data, 0u);
    EXPECT_NE(all.back().text.find("Cache entries on Processor11 "), std::string::npos);
}

TEST_F(Show, APermanentCacheWithoutRefusedFlows)
{
    sup_pdl::driver d = driver(kA);
    ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
    nf::monitor_setup m = nf::five_tuple_monitor(6, "perm", {on_ltl(kLtl0)});
    m.mon.cache_type = 2;
    nf::send_monitor(d, m);
    ASSERT_EQ(d.verify()->opcode, sup_pdl::VERIFY_OK) << log_text();
    ASSERT_EQ(d.commit()->opcode, sup_pdl::COMMIT_OK);
    const nf::show_reply r = reply_to(1, "perm");
    EXPECT_NE(r.text.find("Cache type:                          Permanent"), std::string::npos) << r.text << log_text();
    EXPECT_EQ(r.text.find("Flows not added"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("Flows aged"), std::string::npos) << r.text;
}

TEST_F(Show, RecordsOfCachesWithoutFlowsOneReplyPerProcessor)
{
    install(kA, 5, "mon5", {on_ltl(kLtl0)});
    overrides()[KR_OP_NF_PLATFORM_CPUS] = {0, 3};
    const std::vector<nf::show_reply> all = nf::show_all(show_link(kA), 2, "mon5");
    ASSERT_EQ(all.size(), 3u);
    for (size_t i = 0; i < all.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(count(all[i].text, "Cache entries on Processor" + std::to_string(i) + " "), 1u) << all[i].text;
        EXPECT_EQ(count(all[i].text, "Cache type:"), i == 0 ? 1u : 0u);
        EXPECT_EQ(count(all[i].text, "Active Flows:                  0 "), 1u);
        EXPECT_EQ(all[i].c.more_data, i + 1 < all.size() ? 1u : 0u);
        EXPECT_EQ(all[i].c.cur_cpu, i + 1);
    }
}

TEST_F(Show, ARecordsPageShowsNoMoreRecordsThanItAskedFor)
{
    install(kA, 5, "mon5", {on_ltl(kLtl0)});
    // The interface column names the port through its attach record.
    ASSERT_NO_FATAL_FAILURE(agent_env::attach_tables_init());
    overrides()[KR_OP_NF_PLATFORM_CPUS] = {0, 1};
    agent_env::script_fns()[KR_OP_NF_GET_CPU_CACHE_STATS] = [](uint32_t, uint8_t *buf, uint32_t) {
        kr_put_le32(buf + 4, 1);
        kr_put_le32(buf + 8, 10);
        return 0;
    };
    // The data path's page says it holds far more records than asked for,
    // each far larger: the display reads only the room it gave.
    uint32_t asked = 0;
    const uint32_t ifindex = vnic_if(0);
    agent_env::script_fns()[KR_OP_NF_SHOW_MONITOR_CACHE_ENTRIES] = [&](uint32_t, uint8_t *buf, uint32_t) {
        asked = kr_get_le32(buf + 16);
        const uint32_t size = kr_get_le32(buf + 20);
        for (uint32_t i = 0; i < asked; i++) {
            uint8_t *r = buf + KR_NF_SHOW_CACHE_HDR + i * size;
            memset(r, 0, size);
            kr_put_be32(r + 28, 0x0A090900u + i + 1);
            kr_put_be32(r + 32, 0x0A010001u);
            r[36] = 17;
            kr_put_be32(r + 48, 3);
            kr_put_be32(r + 72, ifindex);
        }
        kr_put_le32(buf + 12, 1);
        kr_put_le32(buf + 16, 100000);
        kr_put_le32(buf + 20, 4096);
        return 0;
    };
    const std::vector<nf::show_reply> all = nf::show_all(show_link(kA), 2, "mon5");
    ASSERT_FALSE(all.empty());
    ASSERT_GT(asked, 0u);
    size_t shown = 0;
    for (const auto &r : all) shown += count(r.text, "10.9.9.");
    EXPECT_EQ(shown, asked) << all.back().text;
    EXPECT_EQ(all.back().c.more_data, 0u);
    agent_env::attach_tables_exit();
}

// A record whose interface has no index cannot be shown: it leaves no part
// of its line, and the records after it on the page are shown.
TEST_F(Show, ARecordThatCannotBeShownKeepsTheOthersOnItsPage)
{
    install(kA, 5, "mon5", {on_ltl(kLtl0)});
    ASSERT_NO_FATAL_FAILURE(agent_env::attach_tables_init());
    overrides()[KR_OP_NF_PLATFORM_CPUS] = {0, 1};
    agent_env::script_fns()[KR_OP_NF_GET_CPU_CACHE_STATS] = [](uint32_t, uint8_t *buf, uint32_t) {
        kr_put_le32(buf + 4, 1);
        kr_put_le32(buf + 8, 10);
        return 0;
    };
    const uint32_t ifindex = vnic_if(0);
    struct Case {
        const char *name;
        uint32_t without_index;   // the page's record whose interface has none (past the page: its last)
    };
    const Case cases[] = {{"first", 0}, {"second", 1}, {"last", 99}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The processor's second page, without the summary and header
        // before it, holds the record.
        uint32_t pages = 0, asked = 0, bad = 0;
        agent_env::script_fns()[KR_OP_NF_SHOW_MONITOR_CACHE_ENTRIES] = [&](uint32_t, uint8_t *buf, uint32_t) {
            const bool second = ++pages == 2;
            asked = kr_get_le32(buf + 16);
            bad = second ? std::min(c.without_index, asked - 1) : asked;
            const uint32_t size = kr_get_le32(buf + 20);
            for (uint32_t i = 0; i < asked; i++) {
                uint8_t *r = buf + KR_NF_SHOW_CACHE_HDR + i * size;
                memset(r, 0, size);
                kr_put_be32(r + 28, (second ? 0x0A090900u : 0x0A080800u) + i + 1);
                kr_put_be32(r + 32, 0x0A010001u);
                r[36] = 17;
                kr_put_be32(r + 48, 3);
                kr_put_be32(r + 72, i == bad ? 0 : ifindex);
            }
            kr_put_le32(buf + 4, pages);
            kr_put_le32(buf + 12, second ? 1 : 0);
            return 0;
        };
        const std::vector<nf::show_reply> all = nf::show_all(show_link(kA), 2, "mon5");
        ASSERT_FALSE(all.empty());
        ASSERT_EQ(pages, 2u);
        ASSERT_GT(asked, 2u);
        std::string text;
        for (const auto &r : all) text += r.text;
        for (uint32_t i = 0; i < asked; i++) {
            const std::string addr = "10.9.9." + std::to_string(i + 1) + " ";
            EXPECT_EQ(count(text, addr), i == bad ? 0u : 1u) << addr << text;
        }
        EXPECT_EQ(all.back().c.more_data, 0u);
    }
    agent_env::attach_tables_exit();
}

// A definition whose record size is no multiple of 8: the data path spaces
// the cache's entries to 80 bytes and pages them so. The display asks with
// that spacing and ends; a page the data path refuses ends it too, where it
// used to ask the same processor again for ever.
TEST_F(Show, RecordsOfARecordSizeNotAMultipleOfEightEnd)
{
    sup_pdl::driver d = driver(kA);
    ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
    nf::monitor_setup m = nf::five_tuple_monitor(6, "odd", {on_ltl(kLtl0)});
    m.record_size = 77;
    nf::send_monitor(d, m);
    ASSERT_EQ(d.verify()->opcode, sup_pdl::VERIFY_OK) << log_text();
    ASSERT_EQ(d.commit()->opcode, sup_pdl::COMMIT_OK);
    overrides()[KR_OP_NF_PLATFORM_CPUS] = {0, 2};
    // Each processor says it holds a flow, so that its page is asked for.
    agent_env::script_fns()[KR_OP_NF_GET_CPU_CACHE_STATS] = [](uint32_t, uint8_t *buf, uint32_t) {
        kr_put_le32(buf + 4, 1);
        kr_put_le32(buf + 8, 10);
        return 0;
    };
    agent_env::clear_records();
    std::vector<nf::show_reply> all = nf::show_all(show_link(kA), 2, "odd", 30);
    ASSERT_FALSE(all.empty());
    EXPECT_LE(all.size(), 4u);
    EXPECT_EQ(all.back().c.more_data, 0u);
    std::string text;
    for (const auto &r : all) text += r.text;
    EXPECT_EQ(count(text, "Cache entries on Processor"), 2u) << text;
    const auto pages = agent_env::calls_of(KR_OP_NF_SHOW_MONITOR_CACHE_ENTRIES);
    ASSERT_EQ(pages.size(), 2u) << "a page per processor";
    for (const auto &p : pages) {
        EXPECT_EQ(kr_get_le32(&p.sent[20]), 80u) << "the entries' spacing";
        EXPECT_EQ(p.status, 0);
    }

    overrides()[KR_OP_NF_SHOW_MONITOR_CACHE_ENTRIES] = {1, 0};
    all = nf::show_all(show_link(kA), 2, "odd", 30);
    ASSERT_FALSE(all.empty());
    EXPECT_LE(all.size(), 2u) << "the failed page ends the display";
    EXPECT_EQ(all.back().c.more_data, 0u);
}

}  // namespace
