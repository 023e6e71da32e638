// The VXLAN counter and worker-thread views against a scripted data path:
// ports with counted traffic (one with counts only among the offsets the
// summary ignores, one with only the unlabelled drop, a port channel), an
// interface with two segment domains (one carried natively) and a VLAN
// domain; golden listings, the argument forms, and the supervisor's pieces.
#include <map>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

// The status with which the get-next operations say that nothing follows. The lookup of a domain
// by name also returns it when the name is unknown.
constexpr uint32_t kEnd = 3;
// LTL of the only interface the model has; per-domain counters exist for this LTL alone.
constexpr uint32_t kXface = 520;

using Row = std::map<uint32_t, uint64_t>;   // offset -> value

// A bridge domain. In this model type 1 is a segment and 0 a VLAN, and encap 1 marks the segment
// that is carried natively.
struct Bd {
    uint32_t hwbd;
    uint16_t type;
    uint32_t encap;
    const char *name;
};

// The state behind the fake data path together with its answers. Tests change the fields and read
// back the recorded clears, and the fixture creates a new one for each test.
struct Model {
    std::map<uint32_t, Row> ports = {
        {17, {{16, 40}, {24, 3}, {120, 2}}},
        {50, {{32, 9}, {48, 1}, {80, 4}}},           // only counters the summary leaves out
        {51, {{88, 6}}},                             // only the unlabelled drop
        {60, {{0, 100}, {8, 12}, {64, 24}, {72, 1}, {96, 2}, {216, 5}}},
        {61, {}},
        {62, {{0, 7}}},
        {561, {{0, 1000}}},                          // a port channel
    };
    // Must stay sorted by hwbd, because the walk returns the first entry above the last one seen;
    // an entry out of order would be skipped or end the walk early.
    std::vector<Bd> bds = {{5, 1, 0, "web"}, {6, 0, 0, "vlan20"}, {7, 1, 1, "native"}, {9, 1, 0, "db"}};
    // Domain 9 has no row on purpose, so its lookup succeeds while its counters are not available.
    std::map<uint32_t, Row> per_bd = {{5, {{0, 11}, {16, 22}}}, {7, {{0, 5}}}};
    uint32_t threads = 0, throttle = 128;
    std::vector<uint32_t> thread_rows = {};
    std::vector<uint32_t> clears;

    // Zeroes a whole statistics record and then sets the given offsets, so the target must hold
    // KR_L2LISP_STATS_REC_SIZE bytes. Counters that are not listed read as 0.
    static void put(uint8_t *rec, const Row &r)
    {
        memset(rec, 0, KR_L2LISP_STATS_REC_SIZE);
        for (auto [off, v] : r) kr_put_le64(rec + off, v);
    }
    const Bd *bd(uint32_t h) const
    {
        for (const Bd &b : bds)
            if (b.hwbd == h) return &b;
        return nullptr;
    }
    // Answers the one-buffer operations. The walks take the last number seen as the ident and
    // return the next larger one.
    int answer(const fake_call_t &c, uint8_t *buf, uint32_t size)
    {
        switch (c.opcode) {
        case KR_OP_GET_NEXT_VALID_PORT:
            // The map is ordered, so the first key above the ident is the next port: 17 leads to
            // 50, and 561 ends the walk.
            for (const auto &[l, r] : ports)
                if (l > c.ident) {
                    kr_put_le32(buf, l);
                    return 0;
                }
            return kEnd;
        case KR_OP_L2LISP_GET_PORT_STATS: {
            auto it = ports.find(c.ident);
            // Port 62 is in the map and therefore turns up in the walk, but its counters are
            // refused. That lets a listing meet a port that exists and cannot be read.
            if (it == ports.end() || c.ident == 62) return 4;   // 62: the data path refuses it
            put(buf, it->second);
            return 0;
        }
        case KR_OP_GET_NEXT_HWBD:
            for (const Bd &b : bds)
                if (b.hwbd > c.ident) {
                    kr_put_le32(buf, b.hwbd);
                    return 0;
                }
            return kEnd;
        case KR_OP_GET_NEXT_L2LISP_XFACE:
            // 0xFFFFFFFF starts the interface walk; any other ident ends it, as there is only one
            // interface.
            if (c.ident == 0xFFFFFFFF) {
                kr_put_le32(buf, kXface);
                return 0;
            }
            return kEnd;
        case KR_OP_GET_BD_INFO:
            if (const Bd *b = bd(c.ident)) {
                // The record is cleared first, so fields that are not set below read as 0.
                memset(buf, 0, size);
                kr_put_le32(buf + KR_BDI_HWBD, b->hwbd);
                kr_put_le16(buf + KR_BDI_BD_TYPE, b->type);
                kr_put_le32(buf + KR_BDI_ENCAP_MODE, b->encap);
                strncpy(reinterpret_cast<char *>(buf + KR_BDI_NAME), b->name, 127);
                return 0;
            }
            return 4;
        case KR_OP_GET_HWBD_FOR_BDNAME:
            // One buffer serves both ways: the name is read from it and the domain number is
            // written into it. An unknown name gets the number 0 along with the failing status.
            for (const Bd &b : bds)
                if (strcmp(b.name, reinterpret_cast<const char *>(buf + KR_BDI_NAME)) == 0) {
                    kr_put_le32(buf + KR_BDI_HWBD, b.hwbd);
                    return 0;
                }
            kr_put_le32(buf + KR_BDI_HWBD, 0);
            return kEnd;
        case KR_OP_VXLAN_THREAD_INFO:
            // The ident selects the action: 1 clears and is only recorded, any other value reads.
            if (c.ident == 1) {
                clears.push_back(1);
                return 0;
            }
            kr_put_le32(buf, threads);
            kr_put_le32(buf + 4, throttle);
            // After the two leading words come three words for each thread: lists in, lists out
            // and queue full. Thread 1 therefore starts at 8 + 12 = 20. All of thread_rows is
            // written whatever threads says, so a test has to set both to match.
            for (size_t i = 0; i < thread_rows.size(); i++) kr_put_le32(buf + 8 + 4 * i, thread_rows[i]);
            return 0;
        default:
            ADD_FAILURE() << "op " << c.opcode;
            return 2;
        }
    }
    // 636: the interface's row of a domain.
    int answer_bd(uint32_t ltl, const uint8_t *in, uint8_t *out)
    {
        // The domain number arrives in the first buffer and the counters leave in the second.
        // Another interface or a domain without a row gets 2.
        auto it = per_bd.find(kr_get_le32(in));
        if (ltl != kXface || it == per_bd.end()) return 2;
        put(out, it->second);
        return 0;
    }
};

// The replacement for rix_dpa_call2 captures nothing, so it reaches the current model through this
// pointer.
Model *g_model = nullptr;

class VxlanStatsViews : public ::testing::Test {
protected:
    // Connects the model to both ways into the data path: the answer of FakeDp for calls with one
    // buffer and the replaced rix_dpa_call2 for those with two. The previous function is saved
    // before it is overwritten, so that TearDown can put it back.
    void SetUp() override
    {
        g_model = &model_;
        dp_.answer = [this](const fake_call_t &c, uint8_t *b, uint32_t s) { return model_.answer(c, b, s); };
        saved_ = rix_dpa_call2;
        rix_dpa_call2 = [](uint32_t op, uint32_t ltl, uint32_t, void *b1, uint32_t, uint32_t *, void *b2, uint32_t,
                           uint32_t *) -> int {
            // Only the per-domain counters are served this way; any other operation fails with 2.
            if (op != KR_OP_L2LISP_GET_PORT_BD_STATS) return 2;
            return g_model->answer_bd(ltl, static_cast<uint8_t *>(b1), static_cast<uint8_t *>(b2));
        };
    }
    // Restoring the call matters because the replacement uses g_model, which points into this
    // fixture and must not be followed once the fixture is gone.
    void TearDown() override
    {
        rix_dpa_call2 = saved_;
        rix_rcli_fromdpa = 0;
        rix_rcli_more_output = 0;
    }
    // Runs a handler as the local tool and returns its output; the result is checked on the way,
    // with 0 expected unless the caller says otherwise.
    static std::string local(int (*fn)(const char *), const char *args, int rc = 0)
    {
        return capture_rcli([&] { EXPECT_EQ(fn(args), rc); });
    }
    static std::pair<std::string, uint32_t> remote(int (*fn)(const char *), const char *args, int rc = 0)
    {
        rix_rcli_fromdpa = 1;
        // A value no handler is expected to write, so that a cookie left untouched can be told
        // from the 0 that ends a listing.
        rix_rcli_more_output = 12345;
        std::string out = capture_rcli([&] { EXPECT_EQ(fn(args), rc); });
        rix_rcli_fromdpa = 0;
        return {out, rix_rcli_more_output};
    }
    // The supervisor's pieces from the first call on; the cookies in order.
    static std::string paged(int (*fn)(const char *), const std::string &prefix, std::vector<uint32_t> *cookies)
    {
        // An empty prefix becomes a null argument, since the first request for a whole listing has
        // none.
        auto [all, cookie] = remote(fn, prefix.empty() ? nullptr : prefix.c_str());
        // A cookie of 0 ends the listing. The limit of 50 stops the loop if a handler kept
        // returning the same cookie, and the comparison of the cookies would then fail.
        while (cookie != 0 && cookies->size() < 50) {
            cookies->push_back(cookie);
            // Builds, for example, "520 bd-all cookie 5": the follow-up request repeats the words
            // of the first one and adds the cookie.
            const std::string arg = prefix + (prefix.empty() ? "" : " ") + "cookie " + std::to_string(cookie);
            auto [piece, nxt] = remote(fn, arg.c_str());
            all += piece;
            cookie = nxt;
        }
        return all;
    }
    FakeDp dp_;
    Model model_;
    rix_dpa_call2_fn_t saved_ = nullptr;
};

TEST_F(VxlanStatsViews, GoldenListings)
{
    struct Case {
        const char *golden;
        int (*fn)(const char *);
        const char *args;
    } cases[] = {
        {"vxlan/show_vxlan_stats.txt", kr_vxlan_stats_dump_all, nullptr},
        {"vxlan/show_vxlan_stats_ltl_60.txt", kr_vxlan_stats_dump_ltl, "60"},
        {"vxlan/show_vxlan_stats_ltl_detail.txt", kr_vxlan_stats_dump_ltl_all, nullptr},
        {"vxlan/show_vxlan_stats_bd_all.txt", kr_vxlan_stats_dump_bd_all, nullptr},
        {"vxlan/show_vxlan_stats_ltl_520_bd_name_web.txt", kr_vxlan_stats_dump_ltl, "520 bd-name web"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.golden);
        const std::string out = local(c.fn, c.args);
        // With KR_WRITE_GOLDEN set, the output is written into the source tree and not compared,
        // so such a run checks only the results and says nothing about the text.
        if (getenv("KR_WRITE_GOLDEN") != nullptr) {
            std::ofstream(std::string(KR_TEST_SOURCE_DIR) + "/golden/tools/" + c.golden, std::ios::binary) << out;
            continue;
        }
        EXPECT_EQ(out, read_golden(c.golden));
    }
}

TEST_F(VxlanStatsViews, SummaryRowsAndTheUnlabelledDrop)
{
    const std::string summary = local(kr_vxlan_stats_dump_all, nullptr);
    EXPECT_EQ(summary.find("  561 "), std::string::npos) << "no port channel";
    EXPECT_EQ(summary.find("   50 "), std::string::npos) << "counts only at 32 to 80";
    // The 6 at offset 88 appears in the last column of the summary, which is enough to give port
    // 51 a row of its own.
    EXPECT_NE(summary.find("   51       0            0       0       0       6\n"), std::string::npos);
    const std::string detail = local(kr_vxlan_stats_dump_ltl, "51");
    // The listing of the same port must not show that count, so the two views differ here by
    // intention of the test.
    EXPECT_EQ(detail.find(": 6\n"), std::string::npos) << "the drop at 88 has no line";
}

TEST_F(VxlanStatsViews, ArgumentForms)
{
    struct Case {
        const char *what;
        int (*fn)(const char *);
        const char *args;
        int rc;
        std::string out;
    } cases[] = {
        {"text where none is allowed", kr_vxlan_stats_dump_all, "x", -1, "Syntax Error\n"},
        {"ltl-detail with text", kr_vxlan_stats_dump_ltl_all, "x", -1, "Syntax Error\n"},
        {"bd-all with text", kr_vxlan_stats_dump_bd_all, "x", -1, "Syntax Error\n"},
        {"only blanks after ltl", kr_vxlan_stats_dump_ltl, "  ", 0, "Syntax: vxlan-stats ltl <ltl> [bd] <bd-name>\n"},
        {"LTL 0", kr_vxlan_stats_dump_ltl, "0", -1, "Invalid LTL\n"},
        {"a port the data path refuses", kr_vxlan_stats_dump_ltl, "62", 0,
         "Couldn't retrieve VXLAN port stats for LTL 62\n"},
        {"bd-name without a name", kr_vxlan_stats_dump_ltl, "20 bd-name", -1, "Syntax Error\n"},
        {"another word", kr_vxlan_stats_dump_ltl, "20 vlan", -1, "Syntax Error\n"},
        {"no such domain", kr_vxlan_stats_dump_ltl, "520 bd-name nope", 0, "BD-name nope does not exist\n"},
        {"a native domain", kr_vxlan_stats_dump_ltl, "520 bd-name native", 0,
         "BD-NAME native HWBD 7 is not a vxlan segment\n"},
        {"no counters for the domain", kr_vxlan_stats_dump_ltl, "520 bd-name db", 0,
         "LTL 520 BD-NAME db HWBD 9:\nStats not available\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(local(c.fn, c.args, c.rc), c.out) << c.what;
    // Null and blanks are told apart: null is refused without a word, while blanks bring the
    // syntax line and the result 0.
    EXPECT_EQ(local(kr_vxlan_stats_dump_ltl, nullptr, -1), "");

    // "bd" is a prefix of bd-all; the local listing leaves the native domain out.
    const std::string bd = local(kr_vxlan_stats_dump_ltl, "520 bd");
    EXPECT_EQ(bd, local(kr_vxlan_stats_dump_ltl, "520 bd-all"));
    EXPECT_NE(bd.find("LTL 520 BD-NAME web HWBD 5:\n"), std::string::npos);
    EXPECT_EQ(bd.find("native"), std::string::npos);

    struct Remote {
        const char *what;
        int (*fn)(const char *);
        const char *args;
        int rc;
        // The cookie of bd-all holds the LTL in its upper 16 bits and the domain in the lower
        // ones. The value 5 thus has an LTL of 0 and is refused.
        std::string out;
    } remotes[] = {
        {"cookie without a value", kr_vxlan_stats_dump_all, "cookie", -1, "Error : no cookie param received\n"},
        {"cookie 0", kr_vxlan_stats_dump_ltl_all, "cookie 0", -1, "Invalid LTL\n"},
        {"bd-all cookie with LTL part 0", kr_vxlan_stats_dump_bd_all, "cookie 5", -1, "Invalid param\n"},
        {"bd-all cookie without value", kr_vxlan_stats_dump_bd_all, "cookie", -1, "Error : no cookie param received\n"},
        {"a bad word after bd-all", kr_vxlan_stats_dump_ltl, "520 bd-all bogus12 5", -1,
         "Error: invalid parameter received\n"},
    };
    // The result is checked inside remote; only the text is compared here, and the cookie left
    // behind is ignored.
    for (const Remote &c : remotes) EXPECT_EQ(remote(c.fn, c.args, c.rc).first, c.out) << c.what;
}

TEST_F(VxlanStatsViews, SupervisorPagesRebuildTheListings)
{
    std::vector<uint32_t> cookies;
    const std::string all = paged(kr_vxlan_stats_dump_all, "", &cookies);
    const std::string whole = local(kr_vxlan_stats_dump_all, nullptr);
    EXPECT_EQ(all, whole) << "the first call prints the header";
    // The first piece passes over port 50, whose counts the summary ignores, and ends with 51. The
    // cookie is thus the last port handled, and the next call continues with the one after it.
    EXPECT_EQ(cookies, (std::vector<uint32_t>{51, 62})) << "two counted ports per call";

    cookies.clear();
    EXPECT_EQ(paged(kr_vxlan_stats_dump_bd_all, "", &cookies), local(kr_vxlan_stats_dump_bd_all, nullptr));
    // With LTL 520 the first cookie is 520 * 65536 + 5 = 34078725. Domain 6 is a VLAN and gets no
    // page. Domain 9 is the last one, so the call that follows cookie 7 returns 0 and adds nothing
    // to the list.
    EXPECT_EQ(cookies, (std::vector<uint32_t>{kXface << 16 | 5, kXface << 16 | 7}))
        << "the LTL and the domain packed, the native domain included";

    cookies.clear();
    const std::string per = paged(kr_vxlan_stats_dump_ltl, "520 bd-all", &cookies);
    // With the LTL already in the arguments, the cookie is the bare domain number.
    EXPECT_EQ(cookies, (std::vector<uint32_t>{5, 7}));
    // The pieces for one LTL are not compared with the local listing, because that one leaves the
    // native domain out while the supervisor receives it.
    EXPECT_NE(per.find("LTL 520 BD-NAME native HWBD 7:\n"), std::string::npos);
}

TEST_F(VxlanStatsViews, WorkerThreads)
{
    EXPECT_EQ(local(kr_show_vxlan_threads, nullptr), "Max packet list size (thread throttle size): 128\n")
        << "one processor: no worker";
    // Two threads need six words, three for each, in the order in which the expected lines print
    // them.
    model_.threads = 2;
    model_.thread_rows = {10, 9, 1, 20, 20, 0};
    EXPECT_EQ(local(kr_show_vxlan_threads, nullptr),
              "Max packet list size (thread throttle size): 128\n"
              "Thread_0 lists in: 10 lists out: 9 queue full: 1\n"
              "Thread_1 lists in: 20 lists out: 20 queue full: 0\n");
    EXPECT_EQ(local(kr_clear_vxlan_threads, nullptr), "");
    // Exactly one clear arrived, and neither of the two listings before it caused one.
    EXPECT_EQ(model_.clears.size(), 1u);
    // From here on every operation fails. Clearing prints a message and showing prints nothing,
    // yet both still return 0, which local checks by default.
    dp_.answer = [](const fake_call_t &, uint8_t *, uint32_t) { return 2; };
    EXPECT_EQ(local(kr_clear_vxlan_threads, nullptr), "Failed to clear\n");
    EXPECT_EQ(local(kr_show_vxlan_threads, nullptr), "");
}

}  // namespace
