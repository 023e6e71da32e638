// The LACP view against a scripted data path: a host with uplinks 17 and 18
// and a virtual port 49, the offload on (each uplink's offloaded
// configuration) or off (the carrier list and uplink 17's PDU cache), local
// and from the supervisor one uplink per call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "fake_dp.h"
#include "kr_bytes.h"
#include "rix_cmd_handlers.h"

namespace {

constexpr uint32_t OP_NEXT_PORT = 25, OP_IS_LACP = 394, OP_PORT_INFO = 484, OP_OFFLOAD = 531, OP_HOST_CFG = 536;
constexpr uint32_t OP_UPGRADE_NOTIFY = 545, OP_CARRIERS = 550;

// One 28-byte block of the PDU cache: priority, MAC, key, port priority,
// port number (32-bit words), state.
void put_block(uint8_t *b, uint32_t prio, const char *mac_hex, uint32_t key, uint32_t port_prio, uint32_t port,
               uint8_t state)
{
    // The MAC fills bytes 4 to 9. Bytes 10 and 11 and the three after the state are not written
    // and keep what the buffer held.
    kr_put_le32(b + 0, prio);
    put_hex(b, 4, mac_hex);
    kr_put_le32(b + 12, key);
    kr_put_le32(b + 16, port_prio);
    kr_put_le32(b + 20, port);
    b[24] = state;
}

// The answers read these switches through 'this' at the time of each call, so a test can flip one
// between two commands and the next command sees the change.
struct LacpDp : FakeDp {
    bool offload = true, offload_fails = false, carriers = true;
    LacpDp()
    {
        answer = [this](const fake_call_t &c, uint8_t *buf, uint32_t size) -> int {
            switch (c.opcode) {
            case OP_OFFLOAD:
                // The refusal leaves the buffer unwritten, so the command has only the status to
                // go by.
                if (offload_fails) return 1;
                kr_put_le32(buf, offload ? 1 : 0);
                return 0;
            case OP_NEXT_PORT: {
                // Any start below 17 gives 17, then 18, then 49; from 49 on the walk ends with
                // status 1.
                const uint32_t next = c.ident < 17 ? 17 : c.ident < 18 ? 18 : c.ident < 49 ? 49 : 0;
                if (next == 0) return 1;
                kr_put_le32(buf, next);
                return 0;
            }
            case OP_HOST_CFG:
                // Uplink 18 also succeeds, but nothing is written for it: its listing shows what
                // the command's own buffer held beforehand.
                if (c.ident == 17) {
                    kr_put_le32(buf, 3);
                    kr_put_le32(buf + 4, 1);
                    kr_put_le32(buf + 8, 0x80);
                }
                return c.ident == 17 || c.ident == 18 ? 0 : 1;
            case OP_IS_LACP: kr_put_le32(buf, c.ident == 17 ? 1 : 0); return 0;
            // The word is written even for ports outside 17 to 48; only the status tells the
            // caller to ignore it.
            case OP_UPGRADE_NOTIFY: kr_put_le32(buf, 1); return c.ident >= 17 && c.ident <= 48 ? 0 : 1;
            case OP_CARRIERS:
                if (!carriers) return 1;
                kr_put_le32(buf, 18);
                kr_put_le32(buf + 8, 20);
                kr_put_le32(buf + 32, 300);
                return 0;
            case OP_PORT_INFO:
                // Four blocks of 28 bytes make 112, the least the buffer must hold for the writes
                // below.
                if (c.ident != 17 || size < 112) return 1;
                put_block(buf, 32768, "00 50 56 0a 00 01", 3, 128, 0x501, 0x3d);
                put_block(buf + 28, 32768, "02 a7 c3 00 00 3c", 3, 128, 0x601, 0x3d);
                put_block(buf + 56, 32768, "00 50 56 0a 00 01", 3, 128, 0x501, 0x3f);
                put_block(buf + 84, 65535, "52 54 00 12 34 56", 17, 255, 0x2, 0x3d);
                return 0;
            default: return 1;
            }
        };
    }
};

class LacpViews : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Both globals outlive a test, so they are reset here even when an assertion ended it
        // early.
        rix_rcli_fromdpa = 0;
        rix_rcli_more_output = 0;
    }
    static std::pair<std::string, uint32_t> remote(const char *args)
    {
        rix_rcli_fromdpa = 1;
        // A marker no listing is expected to return: reading 0 afterwards shows that the command
        // wrote the value itself and did not merely leave it alone.
        rix_rcli_more_output = 12345;
        // The return code is 0 even for a bad argument; such errors are visible only in the text.
        std::string out = capture_rcli([&] { EXPECT_EQ(kr_show_lacp(args), 0); });
        rix_rcli_fromdpa = 0;
        return {out, rix_rcli_more_output};
    }
    static std::string local(const char *args)
    {
        return capture_rcli([&] { EXPECT_EQ(kr_show_lacp(args), 0); });
    }
    LacpDp dp_;
};

TEST_F(LacpViews, GoldenListings)
{
    EXPECT_EQ(local(nullptr), read_golden("show_lacp_offload.txt"));
    dp_.offload = false;
    EXPECT_EQ(local(nullptr), read_golden("show_lacp_cache.txt"));
    dp_.offload_fails = true;
    EXPECT_EQ(local(nullptr), read_golden("show_lacp_cache.txt")) << "a failing offload read counts as off";
}

TEST_F(LacpViews, OneUplinkAndItsErrors)
{
    const std::string cache = read_golden("show_lacp_cache.txt");
    // The cut falls before the newline that opens the separator, so the text kept still ends with
    // the newline of its own last line.
    const std::string offload_state = cache.substr(0, cache.find("\n-"));   // the three lines before uplink 17
    dp_.offload = false;
    EXPECT_EQ(local("0x11"), cache) << "uplink 18 has no PDU cache and shows nothing";
    // The data path keeps nothing for LTL 5; 49 is past the uplinks.
    EXPECT_EQ(local("5"), offload_state);
    // Locally the offload state is printed before the number is checked, so the error follows it.
    // From the supervisor the same error comes alone, as the last test shows.
    EXPECT_EQ(local("49"), offload_state + "Invalid LTL, LTL has to be less than 49\n");
    dp_.carriers = false;
    EXPECT_EQ(local("5"), "LACP Offload is Disabled\nNo LACP Carrier Information\n");
}

TEST_F(LacpViews, FromTheSupervisorOneUplinkPerCall)
{
    const std::string golden = read_golden("show_lacp_offload.txt");
    // The second page starts with the blank line and separator of uplink 18, so the two pages
    // joined give the local listing again with nothing lost or doubled.
    const size_t second = golden.find("\n---------------------------------------------------\nLACP Offload Config for LTL 18");
    EXPECT_EQ(remote(nullptr), std::make_pair(golden.substr(0, second), 17u));
    // The cookie is the uplink last shown, and the next call goes on from the port after it. Page
    // two still returns 18, because the end is only noticed by the call that meets 49.
    EXPECT_EQ(remote("cookie 17"), std::make_pair(golden.substr(second), 18u)) << "no offload state after the first";
    EXPECT_EQ(remote("cookie 18"), std::make_pair(std::string(), 0u)) << "49 is no uplink: the listing ends";
    // A number without the word "cookie" names one uplink: same text as the first page, but 0
    // instead of 17, so the supervisor does not ask for more.
    EXPECT_EQ(remote("17"), std::make_pair(golden.substr(0, second), 0u));
    EXPECT_EQ(remote("50"), std::make_pair(std::string("Invalid LTL, LTL has to be less than 49\n"), 0u));
    EXPECT_EQ(remote("  "), std::make_pair(std::string("Invalid arg\n"), 0u));
}

}  // namespace
