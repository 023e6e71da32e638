// The supervisor pages through its own cache with "show dov cache" and the
// cookie of each answer, and reads the supervisor records with "show dov info".
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sup_host.h"

namespace {

using suptest::sup_host;
using sup_link::sup_session;
using sup_peer::remote_cli_rsp;

const sup_link::mac_t SUP_A = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
constexpr uint32_t REMOTE_CLI = 148485;

// The fixture only checks that the host is ready; each test adds its peer, starts the agent and
// joins before it calls ask().
class CacheShowHost : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(h.ready()) << h.host().log("dravik"); }

    // Sends one command line and polls until its answer arrives, or returns nullopt after
    // 'seconds'. The answer is picked by opcode alone, not by token, so send one command at a time
    // and take its answer before the next.
    std::optional<remote_cli_rsp> ask(sup_session &p, const std::string &line, int seconds = 10)
    {
        uint32_t token = ++token_;
        p.send_raw(REMOTE_CLI, sup_peer::build_remote_cli_req(0, line), token);
        std::optional<remote_cli_rsp> out;
        h.until([&] {
            for (size_t i = 0; i < p.answers.size(); i++) {
                if (p.answers[i].opcode != REMOTE_CLI) continue;
                remote_cli_rsp rsp;
                EXPECT_TRUE(sup_peer::parse_remote_cli_rsp(p.answers[i].payload, &rsp));
                // The answer is removed so that the next call can't take it for its own; returning
                // at once keeps the loop off the shifted vector.
                p.answers.erase(p.answers.begin() + long(i));
                out = rsp;
                return true;
            }
            return false;
        }, seconds);
        return out;
    }

    sup_host h;
    uint32_t token_ = 0x500;
};

TEST_F(CacheShowHost, TheSupervisorPagesItsCacheUntilTheCookieIsZero)
{
    sup_session &a = h.add_peer(SUP_A);
    ASSERT_TRUE(h.start_agent()) << h.agent_log();
    ASSERT_TRUE(h.join(a)) << h.agent_log();

    const std::string cmd = "corvald show dov cache 00:50:56:0a:00:01 cookie ";
    std::vector<uint32_t> cookies;
    std::string all;
    uint32_t cookie = 0;
    // The bound ends the loop if the cookie never becomes 0; the check on the last cookie after
    // the loop then tells how far the paging got.
    for (int i = 0; i < 700; i++) {
        std::optional<remote_cli_rsp> r = ask(a, cmd + std::to_string(cookie));
        ASSERT_TRUE(r.has_value()) << "no answer to cookie " << cookie << "\n" << h.agent_log();
        if (i == 0) {
            EXPECT_EQ(r->output.rfind("Legend : (C) - Cached, (T) - Temp\nRIX Global Config\n", 0), 0u);
        }
        // This is the cookie that was asked for, not the one returned, so the last entry names the
        // page that answered 0.
        cookies.push_back(cookie);
        all += r->output;
        if (r->more == 0) break;
        // The top byte of a cookie is the type. It may repeat, as one type can span several pages,
        // but must not go back.
        EXPECT_GE(r->more >> 24, cookie >> 24) << "types come in ascending order";
        cookie = r->more;
    }
    ASSERT_EQ(cookies.back() >> 24, 20u) << "the display ends after type 20";
    EXPECT_NE(all.find("Segment Configuration"), std::string::npos);
    EXPECT_EQ(all.find("MAC Configuration"), std::string::npos) << "static MACs are not paged";

    // The same page asked again by its cookie: the page depends only on the cookie.
    std::optional<remote_cli_rsp> r = ask(a, cmd + std::to_string(14u * 16777216u + 600u));
    ASSERT_TRUE(r.has_value());
    // The cookie asks for type 14 with 600 in the low 24 bits. Nothing is left there, yet the
    // answer leads on to type 15 from 0: an empty page doesn't end the paging, only a zero cookie
    // does.
    EXPECT_EQ(r->output, "");
    EXPECT_EQ(r->more, 15u * 16777216u);

    r = ask(a, "corvald show dov cache 00:50:56:0c:00:03");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->output, "No DOV cache found for 00:50:56:0c:00:03\n");

    r = ask(a, "corvald show dov info");
    ASSERT_TRUE(r.has_value());
    // Searching with rfind from position 0 matches only at the very start of the output.
    EXPECT_EQ(r->output.rfind("Global information\n------------------\n", 0), 0u) << r->output;
    EXPECT_NE(r->output.find("\nDOV  1 Information\n"), std::string::npos) << r->output;
    EXPECT_NE(r->output.find("                  MAC:\t00:50:56:0a:00:01\n"), std::string::npos) << r->output;
}

}  // namespace
