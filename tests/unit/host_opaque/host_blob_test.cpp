// The host configuration text: the blob built from the infrastructure and
// port-channel features (decoded again by base64 and xxd), the buffer bound,
// the stored texts parsed back into the LACP port table with notification
// 20 on a change, and the malformed texts and records refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kr_host_ports.h"
#include "kr_bytes.h"
#include "krbase64.h"
#include "krdebug.h"
#include "krhost_od.h"
#include "krlacp.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "unit/dp_notify_tap.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kEmptyHostBlobHex[] =
    "0000000044000000"
    "010000000c0000000004000004000000010000"
    "00ffffffff00000000"
    "020000001800000000000000040000000000000001000000040000000000000"
    "0ffffffff00000000"
    "ffffffff00000000";

Bytes words(std::initializer_list<uint32_t> ws)
{
    Bytes b;
    for (uint32_t w : ws) {
        uint8_t le[4];
        kr_put_le32(le, w);
        b.insert(b.end(), le, le + 4);
    }
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
const Bytes kInfra = words({1, 12, 1024, 4, 1, 0xFFFFFFFF, 0});

Bytes lacp_entry(uint32_t ltl, uint32_t port_id, uint32_t ch, uint32_t mode, uint32_t prio)
{
    return words({2, 4, 5, 3, 4, ltl, 4, 4, port_id, 5, 4, ch, 6, 4, mode, 7, 4, prio});
}
Bytes lacp_record(uint32_t count, const Bytes &entries)
{
    return cat({words({2, static_cast<uint32_t>(entries.size()) + 24, 0, 4, 0, 1, 4, count}), entries,
                words({0xFFFFFFFF, 0})});
}
Bytes blob(const Bytes &records)
{
    uint32_t pad = (records.size() + 16) % 3 == 0 ? 0 : 3 - static_cast<uint32_t>((records.size() + 16) % 3);
    Bytes b = cat({words({0, static_cast<uint32_t>(records.size())}), records, words({0xFFFFFFFF, pad})});
    b.insert(b.end(), pad, 0);
    return b;
}
std::string b64(const Bytes &b)
{
    std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
    int n = kr_base64_encode(out.data(), b.data(), static_cast<int>(b.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *f = popen(cmd.c_str(), "r");
    if (f == nullptr) return out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}
bool has_line(const std::string &text)
{
    for (const std::string &l : dp_test::log_lines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}
struct Exact {
    explicit Exact(const std::string &s) : n(s.size()), p(new char[s.size()]) { memcpy(p.get(), s.data(), n); }
    size_t n;
    std::unique_ptr<char[]> p;
};

class HostBlob : public ::testing::Test {
protected:
    void SetUp() override
    {
        dp_test::dp_parts_t parts;
        parts.destroy_ports = true;
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start(parts));
        ASSERT_EQ(kr_host_od_lock_init(), 0);
        area_.assign(KR_HOST_OD_AREA_SIZE, 0);
        kr_host_od_set_prop_buf_ptrs(area_.data());
        kr_host_od_register_features();
        dp_test::notify_tap_start();
        dp_test::notify_take();
        kr_debug_print_krhostdata = kr_debug_print_krlacp_hostdata = KR_DEBUG_ALL;
        dp_test::log_clear();
    }
    void TearDown() override
    {
        kr_debug_print_krhostdata = kr_debug_print_krlacp_hostdata = KR_DEBUG_DEFAULT;
        kr_host_od_set_prop_buf_ptrs(nullptr);
        kr_host_od_lock_exit();
        dp_test::dp_stop();
    }
    static void uplink(uint32_t ltl, uint32_t ch, uint32_t mode, uint32_t prio)
    {
        uint8_t t[4];
        kr_put_le32(t, KR_PORT_TYPE_PHYS);
        ASSERT_EQ(kr_create_port(ltl, t), 0);
        kr_lacp_port_t *row = kr_lacp_get_port(ltl);
        ASSERT_NE(row, nullptr);
        row->channel_no = ch;
        row->channel_mode = mode;
        row->port_priority = prio;
    }
    static std::vector<dp_test::notice_t> lacp_notices()
    {
        std::vector<dp_test::notice_t> out;
        for (dp_test::notice_t &n : dp_test::notify_take())
            if (n.type == KR_DP_NOTIFY_LACP_HOST_DATA) out.push_back(std::move(n));
        return out;
    }
    std::vector<uint8_t> area_;
};

TEST_F(HostBlob, HostWithoutChannelsGivesTheEightyFourByteBlob)
{
    if (system("command -v base64 >/dev/null && command -v xxd >/dev/null") != 0)
        GTEST_SKIP() << "base64 or xxd is not installed";
    std::string text(KR_HOST_OD_AREA_SIZE, 'x');
    ASSERT_EQ(kr_host_od_config_get(text.data(), KR_HOST_OD_AREA_SIZE), 0);
    ASSERT_EQ(strlen(text.c_str()), 112u);
    EXPECT_EQ(text.find_first_not_of('\0', 112), std::string::npos) << "the rest of the buffer is zero";
    char path[] = "/tmp/host_blob.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), 112), 112);
    close(fd);
    EXPECT_EQ(run(std::string("base64 -d ") + path + " | xxd -p | tr -d '\\n'"), kEmptyHostBlobHex);
    unlink(path);

    // Room for the text: 182 bytes are too few, 183 enough.
    std::string small(182, 'x');
    EXPECT_EQ(kr_host_od_config_get(small.data(), 182), -1);
    EXPECT_TRUE(has_line("kr_host_od_prop_get: prop 0: len 84 will exceed datalen 114 after Base64 encoding."));
    std::string enough(183, 'x');
    EXPECT_EQ(kr_host_od_config_get(enough.data(), 183), 0);
}

TEST_F(HostBlob, UplinksInChannelsAddAnEntryEach)
{
    ASSERT_NO_FATAL_FAILURE(uplink(17, 3, 1, 100));
    ASSERT_NO_FATAL_FAILURE(uplink(18, 0, 1, 100));
    ASSERT_NO_FATAL_FAILURE(uplink(19, 4, 2, 200));
    uint8_t rec[400];
    memset(rec, 0x5a, sizeof rec);
    ASSERT_EQ(kr_host_od_lacp_config_get(rec, sizeof rec), 184);
    const uint32_t p17 = kr_get_dv_port_id(17), p19 = kr_get_dv_port_id(19);
    EXPECT_EQ(Bytes(rec, rec + 184), lacp_record(2, cat({lacp_entry(17, p17, 3, 1, 100), lacp_entry(19, p19, 4, 2, 200)})));
    EXPECT_EQ(kr_get_le32(rec + 4), 168u);
    EXPECT_EQ(kr_host_od_lacp_config_get(rec, 183), -1);

    char text[1024];
    ASSERT_EQ(kr_host_od_config_get(text, sizeof text), 0);
    EXPECT_EQ(strlen(text), 112u + 2 * 96);
}

TEST_F(HostBlob, StoredSettingsReturnToTheTableAndNotifyOnlyChanges)
{
    ASSERT_NO_FATAL_FAILURE(uplink(17, 3, 1, 100));
    const uint32_t pid = kr_get_dv_port_id(17);
    auto apply = [&](const Bytes &entry) {
        std::string text = b64(blob(cat({kInfra, lacp_record(1, entry)})));
        return kr_process_host_data(0, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    };
    struct Step {
        const char *name;
        Bytes entry;
        uint32_t ch, mode, prio;
        bool notified;
    };
    Bytes no_prio = words({2, 4, 4, 3, 4, 17, 4, 4, pid, 5, 4, 3, 6, 4, 1});
    Bytes with_unknown = words({2, 4, 6, 3, 4, 17, 4, 4, pid, 9, 4, 77, 5, 4, 5, 6, 4, 1, 7, 4, 100});
    const Step steps[] = {
        {"the table's own settings", lacp_entry(17, pid, 3, 1, 100), 3, 1, 100, false},
        {"a changed priority", lacp_entry(17, pid, 3, 1, 150), 3, 1, 150, true},
        {"no priority field", no_prio, 3, 1, 32768, true},
        {"another port id", lacp_entry(17, pid + 1, 9, 9, 9), 3, 1, 32768, false},
        {"a field of type 9", with_unknown, 5, 1, 100, true},
        {"an uplink not in use", lacp_entry(20, kr_get_dv_port_id(20), 1, 1, 1), 5, 1, 100, false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(apply(s.entry), 0);
        const kr_lacp_port_t *row = kr_lacp_get_port(17);
        EXPECT_EQ(row->channel_no, s.ch);
        EXPECT_EQ(row->channel_mode, s.mode);
        EXPECT_EQ(row->port_priority, s.prio);
        std::vector<dp_test::notice_t> n = lacp_notices();
        ASSERT_EQ(n.size(), s.notified ? 1u : 0u);
        if (s.notified) {
            ASSERT_EQ(n[0].data.size(), KR_LACP_HOST_DATA_NOTIF_SIZE);
            Bytes expect = words({1, 17, s.ch, s.mode, s.prio});
            expect.resize(KR_LACP_HOST_DATA_NOTIF_SIZE, 0);
            EXPECT_EQ(n[0].data, expect);
        }
    }
    EXPECT_TRUE(has_line("Ignoring LACP Host data for LTL 17. Mismatching PLTFM PORTIDs"));
    EXPECT_TRUE(has_line("Unknown LACP Port TLV type(9)"));
    EXPECT_TRUE(has_line("Failed to get LACP Port config for LTL 20"));
}

TEST_F(HostBlob, TextsThatParseLikeTheBareText)
{
    std::string bare = b64(blob(cat({kInfra, lacp_record(0, {})})));
    std::string padded = bare + std::string(KR_HOST_OD_AREA_SIZE - bare.size(), '\0');
    std::string broken = bare + "\n";
    for (const std::string *t : {&bare, &padded, &broken}) {
        Exact e(*t);
        EXPECT_EQ(kr_host_od_config_set(e.p.get(), static_cast<uint32_t>(e.n)), 0);
    }
    EXPECT_TRUE(has_line("kr_host_od_lacp_config_set: No LACP config in host data"));
    Exact init(std::string("init=0", 7));
    EXPECT_EQ(kr_host_od_config_set(init.p.get(), 7), 0);
    EXPECT_EQ(kr_process_host_data(1, bare.c_str(), static_cast<uint32_t>(bare.size())), -1);
    EXPECT_TRUE(has_line("kr_process_host_data:Invalid Host prop type 1"));
}

// Stored host texts refused, each in a block of exactly its size, with the
// message that says why.
TEST_F(HostBlob, MalformedHostTexts)
{
    const Bytes lacp0 = lacp_record(0, {});
    auto text = [](const Bytes &b) { return b64(b); };
    auto with = [](Bytes b, size_t off, uint32_t w) {
        kr_put_le32(b.data() + off, w);
        return b;
    };
    const Bytes good = blob(cat({kInfra, lacp0}));
    const Bytes one = lacp_record(1, lacp_entry(17, 0, 1, 1, 1));
    struct Case {
        const char *name;
        std::string text;
        const char *message;
    };
    const Case cases[] = {
        {"six characters", "AAAAAA", "Skipping set as datalen 6 is too small."},
        {"33,793 bytes", std::string(KR_HOST_OD_AREA_SIZE + 1, 'A'), "Datalen (33793) greater than 33792"},
        {"pad 3", text(with(good, 8 + 68 + 4, 3)), "End marker length for type 0 is not 0, 1 or 2."},
        {"outer type 1", text(with(good, 0, 1)), "Expected type 0 but found 1"},
        {"record of type 0", text(blob(cat({words({0, 0, 0xFFFFFFFF, 0}), lacp0}))), "Type 0 has no handler!"},
        {"record of type 3", text(blob(cat({kInfra, with(lacp0, 0, 3)}))), "Type 3 has no handler!"},
        {"len 3076", text(blob(cat({kInfra, with(lacp0, 4, 3076)}))), "Bad length 3076 for feature 2"},
        {"infrastructure version 2", text(with(good, 24, 2)), "Invalid Host OD version 2, expecting 1"},
        {"nested type 1025", text(with(good, 16, 1025)), "Invalid Host Infra Version type 1025, expecting < 1024"},
        {"record past the outer length", text(blob(cat({kInfra, with(lacp0, 4, 40)}))), "does not end within len"},
        {"LACP len 20", text(blob(cat({kInfra, with(with(lacp0, 4, 20), 28, 0xFFFFFFFF)}))), "too small, should be atleast 24"},
        {"LACP version 1", text(blob(cat({kInfra, with(lacp0, 16, 1)}))), "LACP Host Data version (1) does not match 0"},
        {"LACP end marker length 4", text(blob(cat({kInfra, with(lacp0, 36, 4)}))), "End Marker TLV Len(4) not zero"},
        {"NUM PORT TLVS of 0", text(blob(cat({kInfra, with(one, 40, 0)}))), "Failed to parse 0'th entry"},
        {"entry count past the record", text(blob(cat({kInfra, with(one, 28, 2)}))), "Failed to parse 1'th entry"},
        {"field length past the record", text(blob(cat({kInfra, with(one, 96, 40)}))), "Failed to parse 0'th entry"},
        {"a character outside the alphabet", "AAAA*AAA", "Base64 decoding failed!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        Exact e(c.text);
        EXPECT_EQ(kr_host_od_config_set(e.p.get(), static_cast<uint32_t>(e.n)), -1);
        EXPECT_TRUE(has_line(c.message));
    }
}

TEST_F(HostBlob, RegistrationsAreNeverReplaced)
{
    EXPECT_EQ(kr_host_od_register_feature(2, &kr_host_od_infra_config_prop), -1);
    EXPECT_TRUE(has_line("kr_host_od_register_feature: Feature 2 is already registered."));
    for (uint32_t f : {0u, 3u}) EXPECT_EQ(kr_host_od_register_feature(f, &kr_host_od_infra_config_prop), -1);
    char text[256];
    ASSERT_EQ(kr_host_od_config_get(text, sizeof text), 0);
    EXPECT_EQ(strlen(text), 112u) << "the first registration stays";
}

}  // namespace
