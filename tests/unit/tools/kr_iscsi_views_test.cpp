// Adapter marks and iSCSI pinning commands against a scripted data path: the
// name checks, what each command sends, the listings and the pinning warning.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "kr_bytes.h"
#include "rix_cmd_handlers.h"

namespace {

// The flag is raised just for the one call and put back to 0 afterwards, so a supervisor-style run
// cannot change how the next command behaves. The printed text is the return value; the command's
// own return code goes out through 'result'.
std::string run(int (*cmd)(const char *), const char *args, int *result, bool remote = false)
{
    rix_rcli_fromdpa = remote ? 1 : 0;
    std::string out = capture_rcli([&] { *result = cmd(args); });
    rix_rcli_fromdpa = 0;
    return out;
}

// Ports: uplinks 17 ("vmnic0", hardware iSCSI) and 18 ("vmnic1"), virtual
// ports 49 ("vmk1", pinned to 18) and 50 ("vm.eth0", not pinned).
struct Host {
    std::vector<uint32_t> ports = {17, 18, 49, 50};
    std::map<uint32_t, std::pair<std::string, uint8_t>> info = {
        {17, {"vmnic0", 1}}, {18, {"vmnic1", 0}}, {49, {"vmk1", 0}}, {50, {"vm.eth0", 0}}};
    std::map<uint32_t, uint32_t> pinned = {{49, 18}};
    int pin_result = 0;

    // The return value is the status the command sees: 0 for success, with the answer written into
    // 'buf', and nonzero for a refusal, with 'buf' left alone.
    int answer(const fake_call_t &c, uint8_t *buf, uint32_t size)
    {
        switch (c.opcode) {
        case 25:
            // Walks the ports: 0xFFFFFFFF asks for the first, otherwise the answer is the first
            // port above the given one. 'ports' must therefore stay ascending. Here 18 leads to
            // 49, and 50 leads to status 3, which ends the walk.
            for (uint32_t p : ports)
                if (c.ident == 0xFFFFFFFF || p > c.ident) {
                    kr_put_le32(buf, p);
                    return 0;
                }
            return 3;
        case 44: {
            // The port number sits in the low 24 bits of the identifier, so the lookup below masks
            // this bit off first.
            EXPECT_EQ(c.ident & 0x2000000, 0x2000000u) << "the resolved view";
            auto i = info.find(c.ident & 0xFFFFFF);
            // The size is checked before the writes at 762 and 776, which rely on the full 1044
            // bytes.
            if (i == info.end() || size != 1044) return 4;
            memcpy(buf + 776, i->second.first.c_str(), i->second.first.size() + 1);
            buf[762] = i->second.second;
            return 0;
        }
        case 386: {
            // A port without an entry gets status 1, which is how port 50 stays out of the pinning
            // listing.
            auto i = pinned.find(c.ident);
            if (i == pinned.end()) return 1;
            kr_put_le32(buf, i->second);
            return 0;
        }
        case 491: return pin_result;
        // These requests are refused every time, so the NIC name test sees the failure path of all
        // four commands.
        case 490: case 567: case 583: case 584: return 1;
        default: ADD_FAILURE() << "unexpected op " << c.opcode; return 2;
        }
    }
};

TEST(IscsiViews, NicNameCommandsCheckTheNameAndSendSixtyFourBytes)
{
    struct Case {
        const char *name;
        int (*cmd)(const char *);
        uint32_t op;
        const char *failure;   // printed when the data path refuses, "" when only logged
    };
    const Case cases[] = {
        {"set morrin-wadu", dravik_cmd_set_morrin_wadu, 583, "Set morrin-wadu on %s failed\n"},
        {"clear morrin-wadu", dravik_cmd_clear_morrin_wadu, 584, "Clear morrin-wadu on %s failed\n"},
        {"set iscsi nic", kr_set_iscsi_nics, 490, ""},
        {"clear iscsi nic", kr_clear_iscsi_nics, 567, ""},
    };
    // The name travels in a 64-byte field with a closing zero, so 63 characters are the most that
    // fit and 64 must be turned away.
    std::string longest(63, 'n'), too_long(64, 'n');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeDp dp;
        Host host;
        dp.answer = [&](const fake_call_t &call, uint8_t *b, uint32_t s) { return host.answer(call, b, s); };
        int result = 0;
        for (const char *bad : {(const char *)nullptr, too_long.c_str()}) {
            EXPECT_EQ(run(c.cmd, bad, &result), "vmnic argument missing or incorrect\n");
            EXPECT_EQ(result, -1);
        }
        // Both bad names were stopped by the command itself, before any request was sent.
        EXPECT_TRUE(dp.calls.empty());
        std::string out = run(c.cmd, longest.c_str(), &result);
        EXPECT_EQ(result, 1) << "whether or not the data path accepts it";
        char expect[128];
        snprintf(expect, sizeof expect, c.failure, longest.c_str());
        EXPECT_EQ(out, expect);
        ASSERT_EQ(dp.calls.size(), 1u);
        EXPECT_EQ(dp.calls[0].opcode, c.op);
        EXPECT_EQ(dp.calls[0].flags, 6u);
        // 63 letters followed by one zero byte: the whole field is sent, whatever the length of
        // the name.
        std::vector<uint8_t> area(64, 0);
        memcpy(area.data(), longest.data(), 63);
        EXPECT_EQ(dp.calls[0].sent, area);
    }
}

TEST(IscsiViews, ListingsOfUplinksAndPinnings)
{
    FakeDp dp;
    Host host;
    dp.answer = [&](const fake_call_t &call, uint8_t *b, uint32_t s) { return host.answer(call, b, s); };
    int result = -1;
    // Ports 49 and 50 are walked too but are not uplinks, so they get no row. The last column
    // follows byte 762 of the port's answer.
    EXPECT_EQ(run(kr_show_iscsi_nics, nullptr, &result),
              "Uplink   LTL      HW Offload      \n"
              "vmnic0   17       Yes             \n"
              "vmnic1   18       No              \n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(run(kr_show_iscsi_pinning, nullptr, &result),
              "Vmknic   LTL      Pinned_Uplink    LTL     \n"
              "vmk1     49       vmnic1           18      \n");
    // With no virtual port left the heading is still printed, even though an entry for 49 remains
    // in 'pinned'.
    host.ports = {17, 18};
    EXPECT_EQ(run(kr_show_iscsi_pinning, nullptr, &result), "Vmknic   LTL      Pinned_Uplink    LTL     \n");
}

TEST(IscsiViews, SetPinningWarnsAboutAnEarlierPinningAndSendsTheRequest)
{
    FakeDp dp;
    Host host;
    dp.answer = [&](const fake_call_t &call, uint8_t *b, uint32_t s) { return host.answer(call, b, s); };
    int result = 0;
    EXPECT_EQ(run(kr_set_iscsi_pinning, nullptr, &result), "vmknic and vmnic arguments missing\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(run(kr_set_iscsi_pinning, "49", &result), "vmnic argument missing\n");
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(dp.calls.empty());

    // 0x11 is 17, so port numbers may be given in hex. The lookup answers 18 for port 49, which
    // causes the warning, but the warning does not stop the request.
    EXPECT_EQ(run(kr_set_iscsi_pinning, "49 0x11", &result),
              "WARNING: Vmknic 49 was already pinned to Phys port 18, Make sure to manually remove vmknic to vmhba "
              "binding for Phys port 18\n");
    EXPECT_EQ(result, 0);
    // The old pinning has to be read before the new one is sent, or the warning would name the new
    // uplink.
    ASSERT_EQ(dp.opcodes(), (std::vector<uint32_t>{386, 491}));
    EXPECT_EQ(dp.calls[1].ident, 49u);
    // The uplink leads as a 32-bit little-endian word, 17 giving 11 00 00 00 in hex; the virtual
    // port is not in the body but in the identifier.
    EXPECT_EQ(dp.calls[1].sent, (std::vector<uint8_t>{17, 0, 0, 0, 3, 0, 0}));

    // Port 50 has no earlier pinning, so the refusal message stands alone without a warning.
    host.pin_result = 1;
    EXPECT_EQ(run(kr_set_iscsi_pinning, "50 18", &result), "Manual pinning of 50 to 18 failed\n");
    EXPECT_EQ(result, -1);
}

}  // namespace
