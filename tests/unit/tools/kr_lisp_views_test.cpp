// The LISP views against a scripted data path whose map cache walks in trie
// order (with two prefixes of one address, a /16 and a /24) and looks up /32s
// exactly: golden listings, the EID text, the supervisor's two halves of the
// counters and its one-entry pages, and the clearing of remote entries.
#include <arpa/inet.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "kr_bytes.h"
#include "krcmd.h"
#include "krdpa_contract.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

uint32_t ip(const char *text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

struct Mapping {
    uint32_t eid;
    uint32_t len;
    bool local;
    uint32_t rloc_or_gw;   // remote: locator; local: the port's address word
    uint8_t state;         // remote
    uint16_t vlan;         // local
    // For a local entry the port, shown as LTL (50 prints as 0x00000032); for a remote one a
    // packet count, paired with 'out'.
    uint32_t ltl_or_in;
    uint32_t out;
    uint8_t mac_last;      // local: 00:50:56:00:00:xx
};

// Op 460 and 471 as the data path answers them.
struct Cache {
    bool exists = true;
    std::vector<Mapping> m = {
        {ip("10.1.1.5"), 32, true, ip("10.1.1.1"), 0, 10, 50, 0, 0x05},
        {ip("10.2.0.0"), 16, false, ip("192.0.2.2"), 2, 0, 7, 9, 0},
        {ip("10.3.3.3"), 32, false, ip("192.0.2.3"), 1, 0, 0, 4, 0},
        {ip("10.4.4.4"), 32, false, ip("192.0.2.4"), 5, 0, 1, 2, 0},
        {ip("10.5.5.0"), 24, false, ip("192.0.2.5"), 2, 0, 100, 200, 0},
        {ip("10.5.5.0"), 32, false, ip("192.0.2.55"), 2, 0, 3, 3, 0},
        {ip("10.9.9.9"), 32, true, 0, 0, 3970, 0x31, 0, 0x09},
    };
    // The 8 bytes of each delete request in order of arrival, kept so that tests can check what
    // was sent as well as its effect.
    std::vector<std::vector<uint8_t>> deletes;

    static uint32_t key(const Mapping &x) { return htonl(x.eid); }   // the trie's bytes, as stored
    // Kind 1 takes local entries, 2 remote ones, and any other value takes both.
    static bool wanted(const Mapping &x, uint8_t kind) { return kind == 1 ? x.local : kind == 2 ? !x.local : true; }
    void fill(uint8_t *q, const Mapping &x) const
    {
        kr_put_le32(q + 28, x.eid);
        q[32] = x.local ? 1 : 0;
        // Bytes 36 to 43 have two layouts, chosen by byte 32: MAC and VLAN for a local entry,
        // locator and state for a remote one. A reader must look at byte 32 first.
        if (x.local) {
            const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x00, 0x00, x.mac_last};
            memcpy(q + 36, mac, 6);
            kr_put_le16(q + 42, x.vlan);
        } else {
            kr_put_le32(q + 36, x.rloc_or_gw);
            q[40] = x.state;
        }
        kr_put_le32(q + 44, x.ltl_or_in);
        kr_put_le32(q + 48, x.local ? x.rloc_or_gw : x.out);
        // The full prefix goes back at 52 and 56, while get() reads the position to continue from
        // at 12 and 16. The caller has to carry it over between two steps, or the walk would not
        // advance properly.
        kr_put_le32(q + 52, key(x));
        kr_put_le32(q + 56, x.len);
    }
    int get(uint8_t *q)
    {
        // Byte 20 tells two kinds of status 4 apart: 0 means there is no cache at all, 1 that the
        // cache exists but holds no matching entry. It is set before any search so that it is
        // valid on a miss too.
        q[20] = 0;
        if (!exists) return 4;
        q[20] = 1;
        // Counts the whole cache whatever kind was asked for, and is filled in before the search.
        // That is why a listing of local entries, or a miss, still reports 7 entries.
        kr_put_le32(q + 24, (uint32_t)m.size());
        const uint8_t kind = q[0];
        if ((q[8] & 1) == 0) {
            for (const Mapping &x : m)
                if (x.eid == kr_get_le32(q + 4) && x.len == 32) {
                    if (!wanted(x, kind)) return 4;
                    fill(q, x);
                    return 0;
                }
            return 4;
        }
        // Trie order: by address, then by length; on past the full prefix.
        const bool cont = kr_get_le32(q + 4) != 0;
        // ntohl undoes key(), giving a number that compares with 'eid'. These two fields count
        // only when the address at 4 is nonzero; a zero address starts the walk from the front.
        const uint32_t pk = ntohl(kr_get_le32(q + 12)), pl = kr_get_le32(q + 16);
        for (const Mapping &x : m) {
            if (cont && (x.eid < pk || (x.eid == pk && x.len <= pl))) continue;
            if (!wanted(x, kind)) continue;
            fill(q, x);
            return 0;
        }
        return 4;
    }
    int del(const uint8_t *r)
    {
        // Recorded before anything is removed, so a request that matches no entry is still seen by
        // the tests.
        deletes.emplace_back(r, r + 8);
        // Byte 0 selects the scope: 0 removes the remote entries, 1 only the remote /32 whose
        // address is at byte 4. Local entries survive both.
        if (r[0] == 0) m.erase(std::remove_if(m.begin(), m.end(), [](const Mapping &x) { return !x.local; }), m.end());
        if (r[0] == 1)
            m.erase(std::remove_if(m.begin(), m.end(),
                                   [&](const Mapping &x) { return !x.local && x.len == 32 && x.eid == kr_get_le32(r + 4); }),
                    m.end());
        return 0;
    }
};

class LispViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        dp_.answer = [this](const fake_call_t &c, uint8_t *b, uint32_t size) -> int {
            // Checked ahead of the switch, so the chosen request fails with 2 and touches neither
            // the buffer nor the cache. The value differs from the 4 of a missing entry, because
            // the commands print different messages for the two.
            if (fail_op_ == c.opcode) return 2;
            switch (c.opcode) {
            case KR_OP_LISP_GET_CONFIG:
                EXPECT_EQ(c.flags, 1u);
                put_patches(b, {{0, "01 01 00"},
                                {9, "00 50 56 aa bb cc"},
                                {16, "64 00"},
                                {20, "0a 02 00 c0"},   // 192.0.2.10
                                {28, "01 02 00 c0"},
                                {32, "41 00 00 00"},
                                {36, "01 00 00 00"},
                                {40, "02 00 00 00"},
                                {44, "fe 02 00 c0"}});
                return 0;
            case KR_OP_LISP_GET_STATS:
                // Neighbouring counters get different values (1000, 1001, 1002 and so on), so a
                // counter read from the wrong place changes the golden text.
                for (uint32_t i = 0; i < size / 8; i++) kr_put_le64(b + 8 * i, 1000 + i);
                return 0;
            case KR_OP_LISP_CLEAR_STATS:
                EXPECT_EQ(c.flags, 16u);
                return 0;
            case KR_OP_GET_LISP_MAPCACHE:
                EXPECT_EQ(size, 60u);
                EXPECT_EQ(c.flags, 3u);
                return cache_.get(b);
            case KR_OP_DELETE_LISP_MAPCACHE:
                EXPECT_EQ(size, 8u);
                EXPECT_EQ(c.flags, 2u);
                // The deletion is carried out in any case and its own result dropped; the status
                // comes from 'delete_status_', so a test can script a refusal separately from the
                // cache contents.
                cache_.del(b);
                return delete_status_;
            default:
                ADD_FAILURE() << "op " << c.opcode;
                return 2;
            }
        };
    }
    void TearDown() override
    {
        // Reset here since the handlers change these globals and one test expects an exact count
        // of refused commands.
        rix_rcli_fromdpa = 0;
        rix_rcli_more_output = 0;
        rix_cmd_refused = 0;
    }
    static std::string local(int (*fn)(const char *), const char *args, int rc = 0)
    {
        return capture_rcli([&] { EXPECT_EQ(fn(args), rc) << (args != nullptr ? args : "(none)"); });
    }
    static std::pair<std::string, uint32_t> remote(int (*fn)(const char *), const char *args, int rc = 0)
    {
        rix_rcli_fromdpa = 1;
        // The same kind of marker as in the LACP tests: a 0 read back must have been written by
        // the command.
        rix_rcli_more_output = 12345;
        std::string out = capture_rcli([&] { EXPECT_EQ(fn(args), rc) << (args != nullptr ? args : "(none)"); });
        rix_rcli_fromdpa = 0;
        return {out, rix_rcli_more_output};
    }
    // The supervisor's map-cache pages from 'first' on, with the cookies.
    static std::string paged(const std::string &kind, std::vector<uint32_t> *cookies)
    {
        // The first request carries no cookie; each later one repeats the kind and adds the cookie
        // just received, for example "local cookie 168364297" for 10.9.9.9. The pages are joined
        // as they come, so a heading repeated or missing on a later page shows up in the text.
        auto [all, cookie] = remote(kr_show_ip_lisp_mapcache, kind.empty() ? nullptr : kind.c_str());
        // A cookie of 0 ends the listing. The limit of 20 keeps a command that never returns 0
        // from hanging the test. It counts what is already in the vector, so callers must pass an
        // empty one.
        while (cookie != 0 && cookies->size() < 20) {
            cookies->push_back(cookie);
            const std::string arg = (kind.empty() ? "" : kind + " ") + "cookie " + std::to_string(cookie);
            auto [piece, next] = remote(kr_show_ip_lisp_mapcache, arg.c_str());
            all += piece;
            cookie = next;
        }
        return all;
    }
    size_t calls_of(uint32_t op) const
    {
        return (size_t)std::count_if(dp_.calls.begin(), dp_.calls.end(), [&](const fake_call_t &c) { return c.opcode == op; });
    }
    FakeDp dp_;
    Cache cache_;
    uint32_t fail_op_ = 0;
    int delete_status_ = 0;
};

TEST_F(LispViews, GoldenListings)
{
    struct Case {
        const char *golden;
        int (*fn)(const char *);
        const char *args;
    } cases[] = {
        {"lisp/show_ip_lisp.txt", kr_show_ip_lisp, nullptr},
        {"lisp/show_ip_lisp_stats.txt", kr_show_ip_lisp_stats, nullptr},
        {"lisp/show_ip_lisp_map_cache.txt", kr_show_ip_lisp_mapcache, nullptr},
        {"lisp/show_ip_lisp_map_cache_local.txt", kr_show_ip_lisp_mapcache, "local"},
        {"lisp/show_ip_lisp_map_cache_stats.txt", kr_show_ip_lisp_mapcache_stats, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.golden);
        const std::string out = local(c.fn, c.args);
        // With KR_WRITE_GOLDEN set, the current output replaces the golden files and nothing is
        // compared, so the new files need to be read through before they are relied on. The check
        // after the loop runs in both modes.
        if (getenv("KR_WRITE_GOLDEN") != nullptr) {
            std::ofstream(std::string(KR_TEST_SOURCE_DIR) + "/golden/tools/" + c.golden, std::ios::binary) << out;
            continue;
        }
        EXPECT_EQ(out, read_golden(c.golden));
    }
    // Each prefix once, the two of 10.5.5.0 included.
    const std::string all = local(kr_show_ip_lisp_mapcache, nullptr);
    // Asserted in code as well as through the golden file, so regenerating the files with one of
    // the two prefixes lost would still fail here.
    EXPECT_NE(all.find("10.5.5.0        Remote 192.0.2.5         Complete  \n"
                       "10.5.5.0        Remote 192.0.2.55        Complete  \n"
                       "10.9.9.9 "),
              std::string::npos)
        << all;
}

TEST_F(LispViews, OneEntryAndWhatIsNotFound)
{
    struct Case {
        int (*fn)(const char *);
        const char *args;
        std::string out;
    } cases[] = {
        {kr_show_ip_lisp_mapcache, "10.4.4.4",
         "Mapcache contains 7 entries\n"
         "EID             Type   Locator/GW        State/VLAN LTL     \n"
         "10.4.4.4        Remote Non-LISP          Complete  \n"},
        {kr_show_ip_lisp_mapcache, "remote 10.3.3.3",
         "Mapcache contains 7 entries\n"
         "EID             Type   Locator/GW        State/VLAN LTL     \n"
         "10.3.3.3        Remote 192.0.2.3         Incomplete\n"},
        {kr_show_ip_lisp_mapcache, "remote 10.1.1.5", "Mapcache contains 7 entries\nNo matching entry found.\n"},
        {kr_show_ip_lisp_mapcache, "local 10.3.3.3", "Mapcache contains 7 entries\nNo matching entry found.\n"},
        {kr_show_ip_lisp_mapcache, "10.7.7.7", "Mapcache contains 7 entries\nNo matching entry found.\n"},
        {kr_show_ip_lisp_mapcache_stats, "10.1.1.5",
         "EID             Type   Locator    Packets In   Packets Out \n"},
        {kr_show_ip_lisp_mapcache_stats, "10.7.7.7", "No matching entry found.\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(local(c.fn, c.args), c.out) << c.args;

    // Only remote entries: the local listing finds nothing.
    cache_.m.erase(cache_.m.begin());
    // Together with the line above this removes both local entries and leaves five. The cache is
    // still reported as holding 5, although the filter matches none of them.
    cache_.m.pop_back();
    EXPECT_EQ(local(kr_show_ip_lisp_mapcache, "local"), "Mapcache contains 5 entries\nNo matching entry found.\n");

    // All views now get status 4 with byte 20 at 0, which must read as a missing cache and not as
    // a missing entry.
    cache_.exists = false;
    EXPECT_EQ(local(kr_show_ip_lisp_mapcache, nullptr), "Mapcache not initialised.\n");
    EXPECT_EQ(local(kr_show_ip_lisp_mapcache_stats, nullptr), "Mapcache not initialised.\n");
    EXPECT_EQ(remote(kr_show_ip_lisp_mapcache, nullptr), std::make_pair(std::string("Mapcache not initialised.\n"), 0u));
    // Only one operation can fail at a time; each assignment below lets the previous one work
    // again. The refusal comes before the cache is consulted, so 'exists' being false no longer
    // matters.
    fail_op_ = KR_OP_GET_LISP_MAPCACHE;
    EXPECT_EQ(local(kr_show_ip_lisp_mapcache, nullptr), "Error retrieving map-cache.\n");
    fail_op_ = KR_OP_LISP_GET_CONFIG;
    // The heading is printed before the read, so it stays in the output when the read fails.
    EXPECT_EQ(local(kr_show_ip_lisp, nullptr), "LISP Configuration:\nError retrieving LISP configuration\n");
    fail_op_ = KR_OP_LISP_GET_STATS;
    EXPECT_EQ(local(kr_show_ip_lisp_stats, nullptr), "Could not retrieve LISP RIX stats\n");
    fail_op_ = KR_OP_LISP_CLEAR_STATS;
    EXPECT_EQ(local(kr_clear_ip_lisp_stats, nullptr), "Error clearing LISP RIX statistics.\n");
}

TEST_F(LispViews, EidTextIsRefused)
{
    // The clear command matters most here: a mistyped address must be refused and not be taken as
    // no address, which would clear every remote entry.
    int (*fns[])(const char *) = {kr_show_ip_lisp_mapcache, kr_show_ip_lisp_mapcache_stats, kr_clear_ip_lisp_mapcache};
    // In turn: too few parts, too many, a first part over 255, trailing text, a last part just
    // over 255, and letters.
    for (const char *eid : {"10.1.1", "10.1.1.1.1", "300.1.1.1", "10.1.1.5x", "10.1.1.256", "a.b.c.d"}) {
        for (auto fn : fns) EXPECT_EQ(local(fn, eid, -1), "Bad argument.\n") << eid;
        EXPECT_EQ(local(kr_show_ip_lisp_mapcache, ("remote " + std::string(eid)).c_str(), -1), "Bad argument.\n");
        EXPECT_EQ(remote(kr_show_ip_lisp_mapcache, eid, -1).first, "Bad argument.\n") << eid;
    }
    EXPECT_TRUE(dp_.calls.empty()) << "nothing reaches the data path";
    // Dots before a number are skipped.
    EXPECT_NE(local(kr_show_ip_lisp_mapcache, "..10.1..1.5").find("10.1.1.5        Local "), std::string::npos);
}

TEST_F(LispViews, SupervisorGetsTheCountersInTwoHalves)
{
    // The local output is the reference: the supervisor's two pages must add up to exactly this
    // text.
    const std::string whole = local(kr_show_ip_lisp_stats, nullptr);
    ASSERT_NE(whole.find("\nENCAPSULATION FAILURE STATS:\n"), std::string::npos);

    // Through the table, as the supervisor's command lines arrive.
    auto run = [](const char *line) {
        rix_rcli_fromdpa = 1;
        rix_rcli_more_output = 12345;
        // Here the whole command line goes through the command table. The direct calls at the end
        // of this test pass the handler a bare number or blanks instead.
        std::string out = capture_rcli([&] { EXPECT_EQ(krcmd_parse_single(dravik_cmd_list, line, 0, 1), 0) << line; });
        rix_rcli_fromdpa = 0;
        return std::make_pair(out, rix_rcli_more_output);
    };
    auto [first, c1] = run("show ip lisp stats");
    // The first half hands out cookie 1, which asks for the second; the 0 that comes back with
    // that one ends the exchange.
    EXPECT_EQ(c1, 1u);
    auto [second, c2] = run("show ip lisp stats cookie 1");
    EXPECT_EQ(c2, 0u);
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(first.rfind("LISP RIX STATS:\n", 0), 0u);
    EXPECT_EQ(second.rfind("\nENCAPSULATION FAILURE STATS:\n", 0), 0u);
    EXPECT_EQ(first + second, whole);

    EXPECT_EQ(remote(kr_show_ip_lisp_stats, "2", -1), std::make_pair(std::string("Invalid cookie 2 \n"), 0u));
    EXPECT_EQ(remote(kr_show_ip_lisp_stats, "  ", -1).first, "No argument supplied for cookie\n");
    // Two calls failed above but only one is counted as refused, so the two errors are not handled
    // alike.
    EXPECT_EQ(rix_cmd_refused, 1u);
}

TEST_F(LispViews, SupervisorPagesTheMapCacheOneEntryACall)
{
    std::vector<uint32_t> cookies;
    const std::string all = paged("", &cookies);
    EXPECT_EQ(all,
              "Mapcache contains 7 entries\n"
              "EID             Type   Locator/MAC       State/VLAN LTL     \n"
              "10.1.1.5        Local  00:50:56:00:00:05 0000000010 0x00000032\n"
              "10.2.0.0        Remote 192.0.2.2         Complete  \n"
              "10.3.3.3        Remote 192.0.2.3         Incomplete\n"
              "10.4.4.4        Remote 192.0.2.4         Complete  \n"
              "10.5.5.0        Remote 192.0.2.5         Complete  \n"
              "10.5.5.0        Remote 192.0.2.55        Complete  \n"
              "10.9.9.9        Local  00:50:56:00:00:09 0000003970 0x00000031\n");
    EXPECT_EQ(cookies, (std::vector<uint32_t>{ip("10.2.0.0"), ip("10.3.3.3"), ip("10.4.4.4"), ip("10.5.5.0"),
                                              ip("10.5.5.0"), ip("10.9.9.9")}));

    // paged() appends, so cookies left from the previous listing would spoil the comparison and
    // use up its limit.
    cookies.clear();
    EXPECT_EQ(paged("local", &cookies),
              "Mapcache contains 7 entries\n"
              "EID             Type   Locator/MAC       State/VLAN LTL     \n"
              "10.1.1.5        Local  00:50:56:00:00:05 0000000010 0x00000032\n"
              "10.9.9.9        Local  00:50:56:00:00:09 0000003970 0x00000031\n");
    cookies.clear();
    const std::string rem = paged("remote", &cookies);
    EXPECT_EQ(rem.find("Local"), std::string::npos);
    // Five remote entries: the first needs no cookie, the other four do.
    EXPECT_EQ(cookies.size(), 4u);

    // One named EID: no cookie.
    EXPECT_EQ(remote(kr_show_ip_lisp_mapcache, "10.4.4.4"),
              std::make_pair(std::string("Mapcache contains 7 entries\n"
                                         "EID             Type   Locator/MAC       State/VLAN LTL     \n"
                                         "10.4.4.4        Remote 192.0.2.4         Complete  \n"),
                             0u));
    // An entry gone between two calls ends the listing.
    auto [piece, c] = remote(kr_show_ip_lisp_mapcache, nullptr);
    ASSERT_EQ(c, ip("10.2.0.0"));
    auto [p2, c2] = remote(kr_show_ip_lisp_mapcache, ("cookie " + std::to_string(c)).c_str());
    ASSERT_EQ(c2, ip("10.3.3.3"));
    cache_.m.erase(cache_.m.begin() + 2);
    EXPECT_EQ(remote(kr_show_ip_lisp_mapcache, ("cookie " + std::to_string(c2)).c_str()),
              std::make_pair(std::string("No matching entry found.\n"), 0u));

    // The word after the kind must be "cookie" and a value must follow it. With one word too few
    // the cookie is reported missing; with two words, the first is named when it is not "cookie".
    struct Case {
        const char *args;
        std::string out;
    } errors[] = {
        {"local 5", "Error: no cookie param found \n"},
        {"remote cookie", "Error: no cookie param found \n"},
        {"remote 5 6", "Invalid argument 5 \n"},
        {"local x cookie", "Invalid argument x \n"},
    };
    for (const Case &e : errors) EXPECT_EQ(remote(kr_show_ip_lisp_mapcache, e.args, -1).first, e.out) << e.args;
}

TEST_F(LispViews, ClearingKeepsTheLocalEntries)
{
    EXPECT_EQ(local(kr_clear_ip_lisp_mapcache, "10.3.3.3"), "");
    ASSERT_EQ(cache_.deletes.size(), 1u);
    // Byte 0 set to 1 asks for a single entry, and the address follows at byte 4 in little-endian
    // order: 0x0A030303 is sent as 03 03 03 0a.
    EXPECT_EQ(cache_.deletes[0], (std::vector<uint8_t>{1, 0, 0, 0, 0x03, 0x03, 0x03, 0x0a}));
    EXPECT_EQ(local(kr_clear_ip_lisp_mapcache, nullptr), "");
    // Without an argument the request has 0 in byte 0, which stands for the remote entries as a
    // whole.
    EXPECT_EQ(cache_.deletes[1][0], 0);
    // The two local entries are what remains, and the count drops from 7 to 2. A gateway of 0 is
    // printed as 0.0.0.0.
    EXPECT_EQ(local(kr_show_ip_lisp_mapcache, nullptr),
              "Mapcache contains 2 entries\n"
              "EID             Type   Locator/GW        State/VLAN LTL     \n"
              "10.1.1.5        Local  10.1.1.1          0000000010 0x00000032\n"
              "10.9.9.9        Local  0.0.0.0           0000003970 0x00000031\n");
    // Status 4 on a delete becomes a message, while a successful clear prints nothing.
    delete_status_ = 4;
    EXPECT_EQ(local(kr_clear_ip_lisp_mapcache, "10.7.7.7"), "No matching entry found.\n");
    EXPECT_EQ(local(kr_clear_ip_lisp_stats, nullptr), "");
    // The statistics clear printed nothing, so the recorded call is the only evidence that the
    // request was sent, and sent once.
    EXPECT_EQ(calls_of(KR_OP_LISP_CLEAR_STATS), 1u);
}

}  // namespace
