// The flow-monitoring views after the supervisor peer has configured
// monitors 1, 2 and 5 on three ports: keltar's listings, the supervisor's
// pages of each with their cookies, the cache states and types, and the
// counters of the sessions and the packet path.
#include <cstring>
#include <functional>
#include <regex>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "nf_agent_env.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"
#include "running_host.h"
#include "xty_status.h"

namespace {

using namespace nf_test;

// Runs the tool as a separate process against the test's own host root. Stderr is merged into the
// result, so an exact comparison of the listing also fails on an unexpected error message.
std::string keltar(const std::string &args)
{
    return krtest::run("KR_HOST_ROOT=" + agent_env::host_root() + " " + KR_KELTAR + " " + args + " 2>&1");
}

// A handler run as the supervisor's command: its text, result and cookie.
struct remote_out {
    std::string text;
    int rc;
    uint32_t cookie;
};
// The handlers take no output arguments, so the globals are set up before the call and the text
// length is read from how far the handler moved rix_rcli_buffer_ptr.
remote_out remote(int (*handler)(const char *), const char *args)
{
    memset(rix_rcli_buffer, 0, sizeof rix_rcli_buffer);
    rix_rcli_buffer_ptr = rix_rcli_buffer;
    rix_rcli_fromdpa = 1;
    // A value no listing here hands back, so a cookie of 0 afterwards shows that the handler
    // itself wrote it.
    rix_rcli_more_output = 12345;
    remote_out o;
    o.rc = handler(args);
    o.text.assign(rix_rcli_buffer, (size_t)(rix_rcli_buffer_ptr - rix_rcli_buffer));
    o.cookie = rix_rcli_more_output;
    // Cleared only after the text and cookie are copied out, and needed so that later handler
    // calls in this process do not still act as the supervisor's.
    rix_rcli_buffer_ptr = nullptr;
    rix_rcli_fromdpa = 0;
    rix_rcli_more_output = 0;
    return o;
}

// The timeouts, cache size and table ID are literals and must match what install() configures;
// only the fields the tests vary are parameters.
std::string monitor_text(const std::string &name, uint32_t id, uint32_t use, const char *state = "allocated",
                         const char *type = "normal")
{
    return "Flow Monitor " + name + ":\n\tTable ID  : 1\n\tMonitor ID: " + std::to_string(id) + "\n\tUse Count: " +
           std::to_string(use) + "\n\tInactive Timeout: 15\n\tActive Timeout: 60\n\tCache Size: 4096\n\tCache Type: " +
           type + "\n\tCache State: " + state + "\n";
}

// The gap between monitors 2 and 5 makes the paging find the next existing ID instead of adding
// one to the cookie.
class Views : public Env {
protected:
    void SetUp() override
    {
        Env::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the installs would run on a half-built environment.
        if (HasFatalFailure()) return;
        install(kA, 1, "mon1", {on_ltl(kLtl0)});
        install(kA, 2, "mon2", {on_ltl(kLtl0 + 1, 1)});
        install(kA, 5, "mon5", {on_ltl(kLtl0 + 2)});
    }
};

TEST_F(Views, MonitorsFromAToolAndFromTheSupervisor)
{
    const std::string all = monitor_text("mon1", 1, 1) + monitor_text("mon2", 2, 1) + monitor_text("mon5", 5, 1);
    EXPECT_EQ(keltar("show netflow monitor"), all);

    // Each supervisor call prints one monitor and returns its ID as the cookie for the next call:
    // none gives 1, then 2, then 5, and cookie 5 gives no text and 0, which ends the listing.
    remote_out r = remote(kr_nf_show_monitor, nullptr);
    EXPECT_EQ(r.text, monitor_text("mon1", 1, 1));
    EXPECT_EQ(r.cookie, 1u);
    r = remote(kr_nf_show_monitor, "cookie 1");
    EXPECT_EQ(r.text, monitor_text("mon2", 2, 1));
    EXPECT_EQ(r.cookie, 2u);
    r = remote(kr_nf_show_monitor, "cookie 2");
    EXPECT_EQ(r.text, monitor_text("mon5", 5, 1));
    EXPECT_EQ(r.cookie, 5u);
    r = remote(kr_nf_show_monitor, "cookie 5");
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.cookie, 0u);
    r = remote(kr_nf_show_monitor, "cookie");
    EXPECT_EQ(r.text, "Error : no cookie param received \n");
    EXPECT_EQ(r.rc, -1);
    r = remote(kr_nf_show_monitor, "mon1");
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.rc, -1);

    // A cookie naming a monitor that has gone ends the listing.
    remove(kA, 2, "mon2", {on_ltl(kLtl0 + 1, 1)});
    // The monitor must really be gone before its ID is used as a cookie. Monitor 5 still exists,
    // yet cookie 2 then yields nothing: the listing does not skip ahead to it.
    ASSERT_EQ(agent_env::dp(KR_OP_NF_MONITOR_IMMEDIATE_DELETE, 2, KR_DPA_ARG_ONLY, nullptr, 0), 0);
    r = remote(kr_nf_show_monitor, "cookie 2");
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.cookie, 0u);
}

std::function<void(uint32_t, uint8_t *)> g_patch;
// Makes the real call first and lets g_patch alter the reply only if it succeeded. It calls
// kr_dpa_call_indirect1 by name, since going through rix_dpa_call1 would come back here.
int patched_call(uint32_t op, uint32_t ident, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    const int rc = kr_dpa_call_indirect1(op, ident, flags, buf, size, count);
    if (rc == 0 && g_patch) g_patch(op, static_cast<uint8_t *>(buf));
    return rc;
}

TEST_F(Views, CacheStatesAndTypesAndNoMonitors)
{
    const rix_dpa_call1_fn_t saved = rix_dpa_call1;
    // The replacement exists only in this process, so the patched records are read through
    // remote() and not keltar(). Only non-fatal checks stand before the restore, so a failure
    // cannot leave the hook in place.
    rix_dpa_call1 = patched_call;
    g_patch = [](uint32_t op, uint8_t *rec) {
        if (op != KR_OP_NF_GET_MONITOR) return;
        if (kr_get_le32(rec + 4) == 1) kr_put_le32(rec + 88, 1);   // allocated and being deleted
        if (kr_get_le32(rec + 4) == 2) kr_put_le32(rec + 76, 7);   // no such cache type
        if (kr_get_le32(rec + 4) == 5) kr_put_le32(rec + 84, 0);   // no cache
    };
    remote_out r = remote(kr_nf_show_monitor, nullptr);
    EXPECT_EQ(r.text, monitor_text("mon1", 1, 1, "being_deleted"));
    r = remote(kr_nf_show_monitor, "cookie 1");
    EXPECT_EQ(r.text, monitor_text("mon2", 2, 1, "allocated", "INVALID"));
    r = remote(kr_nf_show_monitor, "cookie 2");
    EXPECT_EQ(r.text, monitor_text("mon5", 5, 1, "not allocated"));
    g_patch = nullptr;
    rix_dpa_call1 = saved;

    TearDown();
    // Named with its class so that Views::SetUp does not run and no monitors are installed. The
    // fixture is set up again because the framework still calls TearDown at the end.
    Env::SetUp();
    EXPECT_EQ(keltar("show netflow monitor"), "");
    r = remote(kr_nf_show_monitor, nullptr);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.cookie, 0u);
}

TEST_F(Views, Interfaces)
{
    const std::string in1 = "Interface: LTL49\n\tMonitor: mon1\n\tDirection: Input\n";
    const std::string out2 = "Interface: LTL50\n\tMonitor: mon2\n\tDirection: Output\n";
    const std::string in5 = "Interface: LTL51\n\tMonitor: mon5\n\tDirection: Input\n";
    EXPECT_EQ(keltar("show netflow interface"), in1 + out2 + in5);
    // The cookie here is the LTL number of the interface just printed, not a monitor ID: 49 leads
    // on to 50, and 51, the last, ends the listing.
    remote_out r = remote(kr_nf_show_interface, nullptr);
    EXPECT_EQ(r.text, in1);
    EXPECT_EQ(r.cookie, 49u);
    r = remote(kr_nf_show_interface, "cookie 49");
    EXPECT_EQ(r.text, out2);
    EXPECT_EQ(r.cookie, 50u);
    r = remote(kr_nf_show_interface, "cookie 51");
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.cookie, 0u);
}

TEST_F(Views, SessionAndPacketPathCounters)
{
    const std::string tool = keltar("show netflow stats");
    for (const char *heading :
         {"Netflow DPA-DP Session statistics:\n", "\nNetflow DPA-DP Session Failure statistics:\n",
          "\nNetflow Packet Path Failure statistics:\n", "\nNetflow Packet Store Failure statistics:\n",
          "\nNetflow Cache failure statistics:\n"})
        EXPECT_NE(tool.find(heading), std::string::npos) << heading;
    const std::vector<int64_t> c = dp_counters();
    EXPECT_GE(c[C_OPEN], 3);
    // The label is right-aligned to 36 columns: "Session Opens" has 13 characters, so 23 spaces
    // come before it.
    EXPECT_NE(tool.find(std::string(36 - 13, ' ') + "Session Opens: " + std::to_string(c[C_OPEN]) + "\n"),
              std::string::npos)
        << tool;
    EXPECT_NE(tool.find("Session Commit: " + std::to_string(c[C_COMMIT]) + "\n"), std::string::npos) << tool;
    size_t nonzero = 0;
    // The counter of status k is at index 21 + k, and a status gets a line only when its counter
    // is not zero, so the expected line total depends on this count.
    for (uint32_t k = 0; k < XTY_STATUS_MAX; k++)
        if (c[21 + k] != 0) {
            nonzero++;
            EXPECT_NE(tool.find(std::string(xty_status_get_name(k)) + ": "), std::string::npos);
        }
    // Counts counter lines by their ": " separator; the headings end in a colon and newline and
    // are not counted. The fixed lines add up to 56, plus one per non-zero status.
    size_t lines = 0;
    for (size_t at = tool.find(": "); at != std::string::npos; at = tool.find(": ", at + 1)) lines++;
    EXPECT_EQ(lines, 11u + 10u + 23u + 7u + 5u + nonzero) << tool;
    EXPECT_LT(tool.find("Normal Ager Failure"), tool.find("No Ager Offset"));

    struct Page {
        const char *args;
        uint32_t cookie;
        const char *starts;   // null: nothing printed
    };
    // The cookies chain the pages: none, 2, 3, 4, then 0 at the end. Cookie 5 gives the first page
    // again, and cookie 9 gives no text and 0.
    const Page pages[] = {{nullptr, 2, "Netflow DPA-DP Session statistics:\n"},
                          {"cookie 2", 3, nullptr},   // the non-zero statuses only
                          {"cookie 3", 4, "\nNetflow Packet Path Failure statistics:\n"},
                          {"cookie 4", 0, "\nNetflow Packet Store Failure statistics:\n"},
                          {"cookie 5", 2, "Netflow DPA-DP Session statistics:\n"},
                          {"cookie 9", 0, ""}};
    std::string joined;
    for (const Page &p : pages) {
        SCOPED_TRACE(p.args != nullptr ? p.args : "(none)");
        const remote_out r = remote(kr_nf_show_stats, p.args);
        EXPECT_EQ(r.cookie, p.cookie);
        // A null leaves the text unchecked here, as that page depends on which statuses have
        // counted; the joined comparison below covers it. An empty string needs its own check,
        // because every text starts with it.
        if (p.starts != nullptr) {
            EXPECT_EQ(r.text.rfind(p.starts, 0), 0u) << r.text;
        }
        if (p.starts != nullptr && std::string(p.starts).empty()) {
            EXPECT_EQ(r.text, "");
        }
        // A text comparison that works for one-digit cookies: "cookie 2" to "cookie 4" are joined,
        // "cookie 5" and "cookie 9" are not. A "cookie 10" would sort below "cookie 4" and be
        // joined wrongly.
        if (p.args == nullptr || std::string(p.args) <= "cookie 4") joined += r.text;
    }
    // Holds only while no counter moves between the tool's run and the last page, so nothing that
    // opens a session or sends traffic belongs in between.
    EXPECT_EQ(joined, tool) << "the four pages are the tool's listing";
    const remote_out bad = remote(kr_nf_show_stats, "cookie");
    EXPECT_EQ(bad.text, "Error : no cookie param received \n");
    EXPECT_EQ(bad.rc, -1);
}

}  // namespace
