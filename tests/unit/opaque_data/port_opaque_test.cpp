// A port's opaque data: the property texts built for virtual ports and
// uplinks (decoded again by the base64 and xxd tools), the buffer bound of
// the build, the stored texts parsed back into the features, the malformed
// texts they refuse, the validator and the registry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krbase64.h"
#include "krdebug.h"
#include "krpod.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "vmksim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The config property's blob of every port: the infrastructure record alone.
const char kConfigBlobHex[] = "000000001c000000010000000c00000006000000040000000100000"
                              "0ffffffff00000000ffffffff0100000000";

Bytes words(std::initializer_list<uint32_t> ws, size_t pad = 0)
{
    Bytes b;
    for (uint32_t w : ws) {
        uint8_t le[4];
        kr_put_le32(le, w);
        b.insert(b.end(), le, le + 4);
    }
    b.insert(b.end(), pad, 0);
    return b;
}

// The infrastructure record as a feature writes it.
Bytes infra() { return words({1, 12, 6, 4, 1, 0xFFFFFFFF, 0}); }

// A blob around 'records' with outer length 'len' (default: theirs), the
// pad count 'pad' (default: the one its length needs) and the zero bytes
// that make its length a multiple of 3.
Bytes blob(const Bytes &records, int64_t len = -1, int pad = -1)
{
    uint32_t fill = (records.size() + 16) % 3 == 0 ? 0 : 3 - static_cast<uint32_t>((records.size() + 16) % 3);
    uint32_t l = len < 0 ? static_cast<uint32_t>(records.size()) : static_cast<uint32_t>(len);
    Bytes b = words({0, l});
    b.insert(b.end(), records.begin(), records.end());
    Bytes tail = words({0xFFFFFFFF, pad < 0 ? fill : static_cast<uint32_t>(pad)}, fill);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

std::string b64(const Bytes &b)
{
    std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
    int n = kr_base64_encode(out.data(), b.data(), static_cast<int>(b.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The stored text of a blob: "len=%7d;", its base64 form and a zero byte.
std::string text_of(const Bytes &b)
{
    std::string t = b64(b);
    char prefix[16];
    snprintf(prefix, sizeof prefix, "len=%7d;", static_cast<int>(t.size()));
    return std::string(prefix) + t + std::string(1, '\0');
}

// A text in a heap block of exactly its size, so that a read past it is an
// AddressSanitizer finding.
struct Exact {
    explicit Exact(const std::string &s) : n(s.size()), p(new char[s.size()]) { memcpy(p.get(), s.data(), n); }
    size_t n;
    std::unique_ptr<char[]> p;
};

bool has_line(const std::string &text)
{
    for (const std::string &l : dp_test::log_lines())
        if (l.find(text) != std::string::npos) return true;
    return false;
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

// A feature of the state property that no one else uses (3), standing for
// any feature: what it was offered, and what it answers.
uint32_t probe_offered = 0;
int probe_result = 0;
int probe_get(uint32_t, void *, uint32_t max)
{
    probe_offered = max;
    return probe_result;
}
int probe_set(uint32_t, const krpod_tlv_t *, uint32_t) { return 0; }
const krpod_prop_reg_t probe_prop = {probe_set, probe_get};

class PortOpaqueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Registrations stay for the process, as at the module's start.
        krpod_register_features();
        krpod_register_feature(3, KRPOD_PROP_STATE, &probe_prop);
    }
    void SetUp() override
    {
        dp_test::dp_parts_t parts;
        parts.destroy_ports = true;
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start(parts));
        probe_offered = 0;
        probe_result = 0;
        config_.assign(KRPOD_VIRT_AREA_BYTES, 0);
        state_.assign(KRPOD_VIRT_AREA_BYTES, 0);
        uplink_.assign(KRPOD_UPLINK_AREA_BYTES, 0);
        krpod_set_prop_buf_ptrs(config_.data(), state_.data(), uplink_.data());
        dp_test::log_clear();
    }
    void TearDown() override
    {
        krpod_set_prop_buf_ptrs(nullptr, nullptr, nullptr);
        kr_debug_print_krpod = KR_DEBUG_DEFAULT;
        dp_test::dp_stop();
    }
    // A virtual port that has learned nothing, is not pinned and has no
    // VXLAN: of the state property's features only the IP database writes.
    static void make_port(uint32_t ltl)
    {
        uint8_t type[4];
        kr_put_le32(type, KR_PORT_TYPE_VIRT);
        ASSERT_EQ(kr_create_port(ltl, type), 0);
    }

    std::vector<uint8_t> config_, state_, uplink_;
};

// ---- Building --------------------------------------------------------------------------------------

TEST_F(PortOpaqueTest, ConfigPropertyOfEveryPortIsTheInfrastructureBlob)
{
    if (system("command -v base64 >/dev/null && command -v xxd >/dev/null") != 0)
        GTEST_SKIP() << "base64 or xxd is not installed";
    char dir[] = "/tmp/pod_text.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (uint32_t ltl : {49u, 300u, 560u, 17u, 48u}) {
        SCOPED_TRACE(ltl);
        char text[1024];
        memset(text, 0x5a, sizeof text);
        ASSERT_EQ(krpod_config_get(ltl, text, sizeof text), 0);
        ASSERT_EQ(strlen(text), 72u);
        EXPECT_EQ(std::string(text, 12), "len=     60;");
        std::string path = std::string(dir) + "/text";
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text + 12, f);
        fclose(f);
        std::string dump = run("base64 -d " + path + " | xxd -p | tr -d '\\n'");
        EXPECT_EQ(dump, kConfigBlobHex);
        EXPECT_EQ(text[72], '\0');
        EXPECT_EQ(text[1023], '\0') << "the whole buffer is cleared";
    }
    run(std::string("rm -rf ") + dir);
}

TEST_F(PortOpaqueTest, BufferMustHoldTheEncodedText)
{
    std::string ok(75, 'x');
    ASSERT_EQ(krpod_config_get(49, ok.data(), 75), 0);
    EXPECT_EQ(strlen(ok.c_str()), 72u);

    std::string small(74, 'x');
    EXPECT_EQ(krpod_config_get(49, small.data(), 74), -1);
    EXPECT_EQ(small, std::string(74, 'x')) << "a refused build leaves the buffer as it was";
    EXPECT_TRUE(has_line("POD_INTERNAL_MSG krpod_prop_get: ltl 49 prop 1: len 45 will exceed datalen 74 after Base64 encoding."));
    EXPECT_EQ(krpod_config_get(20, small.data(), 74), -1);
    EXPECT_TRUE(has_line("POD_INTERNAL_MSG krpod_uplink_prop_get: ltl 20 prop 3: len 45 will exceed datalen 74 after Base64 encoding."));
}

TEST_F(PortOpaqueTest, BuildRefusals)
{
    char buf[256];
    struct Case {
        const char *name;
        int (*get)(uint32_t, char *, uint32_t);
        uint32_t ltl;
        char *data;
        uint32_t len;
        const char *message;
    };
    const Case cases[] = {
        {"state of an uplink", krpod_state_get, 20, buf, 256,
         "POD_INTERNAL_MSG krpod_prop_get: prop 2: ltl 20 is not a virtual port."},
        {"config of a port channel", krpod_config_get, 561, buf, 256,
         "POD_INTERNAL_MSG krpod_uplink_prop_get: prop 3: ltl 561 is not a virtual port."},
        {"config of LTL 16", krpod_config_get, 16, buf, 256,
         "POD_INTERNAL_MSG krpod_uplink_prop_get: prop 3: ltl 16 is not a virtual port."},
        {"no buffer", krpod_config_get, 49, nullptr, 256, "POD_INTERNAL_MSG krpod_prop_get: ltl 49 prop 1: Bad data"},
        {"no length", krpod_state_get, 49, buf, 0, "POD_INTERNAL_MSG krpod_prop_get: ltl 49 prop 2: Bad data"},
        {"a failing feature", krpod_state_get, 49, buf, 256,
         "POD_INTERNAL_MSG krpod_prop_get: ltl 49 prop 2: Feature 5 returned failure."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        EXPECT_EQ(c.get(c.ltl, c.data, c.len), -1);
        EXPECT_TRUE(has_line(c.message));
    }
}

TEST_F(PortOpaqueTest, StatePropertyCarriesWhatItsFeaturesWrite)
{
    ASSERT_NO_FATAL_FAILURE(make_port(560));
    char text[1024];
    ASSERT_EQ(krpod_state_get(560, text, sizeof text), 0);
    Bytes records = infra();
    Bytes ipdb = words({2, 12, 0, 0, 0xFFFFFFFF});
    records.insert(records.end(), ipdb.begin(), ipdb.end());
    EXPECT_EQ(std::string(text), text_of(blob(records)).c_str());
    EXPECT_EQ(probe_offered, 512u) << "a feature is offered at most 512 bytes";

    // A count that is not a multiple of 4 fails the whole build.
    probe_result = 6;
    memset(text, 'x', sizeof text);
    EXPECT_EQ(krpod_state_get(560, text, sizeof text), -1);
    EXPECT_TRUE(has_line("POD_INTERNAL_MSG krpod_prop_get: ltl 560 prop 2: Feature 3 wrote 6 bytes, not a multiple of 4."));
    EXPECT_EQ(text[0], 'x');
}

// ---- Parsing -----------------------------------------------------------------------------------------

TEST_F(PortOpaqueTest, BuiltTextsParseBack)
{
    ASSERT_NO_FATAL_FAILURE(make_port(49));
    for (uint32_t ltl : {49u, 17u}) {
        SCOPED_TRACE(ltl);
        char text[1024];
        ASSERT_EQ(krpod_config_get(ltl, text, sizeof text), 0);
        EXPECT_EQ(krpod_config_set(ltl, text, sizeof text), 0);
        Exact exact(std::string(text, strlen(text) + 1));
        EXPECT_EQ(krpod_config_set(ltl, exact.p.get(), static_cast<uint32_t>(exact.n)), 0);
    }
    char state[1024];
    ASSERT_EQ(krpod_state_get(49, state, sizeof state), 0);
    EXPECT_EQ(krpod_state_set(49, state, sizeof state), 0);
}

TEST_F(PortOpaqueTest, InitTextCallsNoHandler)
{
    kr_debug_print_krpod = KR_DEBUG_ALL;
    // A record of the IP database reaches its handler ...
    Exact with_record(text_of(blob(words({2, 4, 0xFFFFFFFF}))));
    EXPECT_EQ(krpod_state_set(49, with_record.p.get(), static_cast<uint32_t>(with_record.n)), -1);
    EXPECT_TRUE(has_line("IPDB_PKT_SIZE_ERR kripdb: Written length 4 is shorter than an empty record"));
    // ... the initial text reaches none.
    dp_test::log_clear();
    EXPECT_EQ(krpod_state_set(49, "init=0", 7), 0);
    EXPECT_EQ(krpod_config_set(17, "init=0", 7), 0);
    EXPECT_FALSE(has_line("kripdb"));
    EXPECT_TRUE(has_line("krpod_prop_set: ltl 49 prop 2: Matched init string"));
    EXPECT_TRUE(has_line("krpod_uplink_prop_set: ltl 17 prop 3: Matched init string"));
    EXPECT_FALSE(has_line("decoded-len"));
    // Six characters and more is not the marker: it is read as a length.
    EXPECT_EQ(krpod_state_set(49, "init=0x", 8), -1);
    EXPECT_TRUE(has_line("krpod_prop_set: ltl 49 prop 2: Did not see len field"));
}

// Stored texts the parse refuses, each with the message that says why; the
// texts lie in blocks of exactly their size.
TEST_F(PortOpaqueTest, MalformedTexts)
{
    Bytes good = blob(infra());
    auto with = [&](size_t off, uint32_t word) {
        Bytes b = good;
        kr_put_le32(b.data() + off, word);
        return b;
    };
    std::string long_valid = "len=   1368;" + std::string(1368, 'A') + std::string(1, '\0');
    std::string beyond_text = "len=    100;" + b64(good) + std::string(1, '\0');
    Bytes short_of = infra();
    short_of.resize(short_of.size() + 4, 0);
    std::string bad_char = text_of(good);
    bad_char[20] = '*';
    struct Case {
        const char *name;
        uint32_t ltl;
        bool state;
        std::string text;
        int rc;
        const char *message;
    };
    const Case cases[] = {
        {"no len field", 49, false, "xxxx" + text_of(good).substr(4), 0,
         "POD_INTERNAL_MSG krpod_prop_set: ltl 49 prop 1: Did not see len field"},
        {"outer length 0", 49, false, text_of(words({0, 0, 0xFFFFFFFF, 2}, 2)), 0, "decoded-len=18"},
        {"pad 3", 49, false, text_of(blob(infra(), -1, 3)), -1,
         "POD_INTERNAL_MSG krpod_validate_data: ltl 49: prop 1: End marker length for type 0 is not 0, 1 or 2."},
        {"feature end marker of length 4", 49, false, text_of(with(32, 4)), -1,
         "POD_INTERNAL_MSG krpod_prop_set: ltl 49 prop 1: Record 2 at 20 does not end within len 28"},
        {"type 3", 49, false, text_of(with(8, 3)), -1,
         "POD_INTERNAL_MSG krpod_prop_set: ltl 49 prop 1: Type 3 has no hdlr"},
        {"type 3 on an uplink", 20, false, text_of(with(8, 3)), -1,
         "POD_INTERNAL_MSG: krpod_uplink_prop_set: ltl 20 prop 3: Type 3 has no hdlr"},
        {"type 7 as record 2", 49, false, text_of(with(28, 7)), -1,
         "POD_INTERNAL_ERR krpod_prop_set: ltl 49 prop 1: Type 7 does not match expected feature 2"},
        {"len 516", 49, false, text_of(with(12, 516)), -1,
         "POD_INTERNAL_MSG krpod_prop_set: ltl 49 prop 1: Bad length 516 for feature 1"},
        {"len 512 passes the length check", 49, false, text_of(with(12, 512)), -1,
         "POD_INTERNAL_MSG krpod_prop_set: ltl 49 prop 1: Record 1 at 0 does not end within len 28"},
        {"len 14", 49, false, text_of(with(12, 14)), -1,
         "POD_INTERNAL_MSG krpod_prop_set: ltl 49 prop 1: Bad length 14 for feature 1"},
        {"declared length beyond the parse area", 49, false, long_valid, -1,
         "POD_INTERNAL_MSG krpod_prop_set: ltl 49 prop 1: encoded_len 1368 exceeds"},
        {"declared length beyond the text", 49, false, beyond_text, -1,
         "POD_INTERNAL_MSG krpod_prop_set: ltl 49 prop 1: encoded_len 100 exceeds"},
        {"outer length beyond the decoded bytes", 49, false, text_of(with(4, 40)), -1,
         "POD_INTERNAL_MSG krpod_validate_data: ltl 49 prop 1: len 40 exceeds max 29"},
        {"records short of the outer length", 49, false, text_of(blob(short_of)), -1,
         "POD_INTERNAL_MSG krpod_prop_set: ltl 49 prop 1: Record 3 at 28 does not end within len 32"},
        {"a character outside the alphabet", 49, false, bad_char, -1,
         "POD_INTERNAL_MSG krpod_prop_set: ltl 49 prop 1: Base64 decoding failed"},
        {"decoded shorter than a blob", 49, false, text_of(words({0, 0, 0xFFFFFFFF})), -1,
         "POD_INTERNAL_MSG krpod_prop_set: ltl 49 prop 1: decoded-len 12 is shorter than a blob"},
        {"six bytes", 49, false, std::string("len=12", 6), -1,
         "POD_INTERNAL_MSG krpod_prop_set: ltl 49 prop 1: Skipping set as datalen 6 is too small."},
        {"six bytes on an uplink", 17, false, std::string("len=12", 6), -1,
         "POD_INTERNAL_MSG krpod_uplink_prop_set: ltl 17 prop 3: Skipping set as dlen 6 is too small."},
        {"state of an uplink", 40, true, text_of(good), -1,
         "POD_INTERNAL_MSG krpod_prop_set: ltl 40 is not a virtual port."},
        {"config of a port channel", 561, false, text_of(good), -1,
         "POD_INTERNAL_MSG krpod_uplink_prop_set: ltl 561 is not a virtual port"},
    };
    kr_debug_print_krpod = KR_DEBUG_ALL;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        Exact t(c.text);
        int rc = c.state ? krpod_state_set(c.ltl, t.p.get(), static_cast<uint32_t>(t.n))
                         : krpod_config_set(c.ltl, t.p.get(), static_cast<uint32_t>(t.n));
        EXPECT_EQ(rc, c.rc);
        EXPECT_TRUE(has_line(c.message));
    }
}

// A stored text is outside input: an unknown record type is refused with its
// one message, raises no assertion and stops nothing, even where assertions
// stop the module.
TEST_F(PortOpaqueTest, UnknownTypeIsAPlainRefusal)
{
    Bytes b = blob(infra());
    kr_put_le32(b.data() + 28, 7);
    Exact t(text_of(b));
    int panic = kr_assert_panic;
    kr_assert_panic = 1;
    dp_test::log_clear();
    EXPECT_EQ(krpod_config_set(49, t.p.get(), static_cast<uint32_t>(t.n)), -1);
    kr_assert_panic = panic;
    EXPECT_EQ(vmksim_LogText("port_opaque_test").find("ASSERT"), std::string::npos);
    EXPECT_EQ(dp_test::log_count("Type 7 does not match expected feature 2"), 1);
}

TEST_F(PortOpaqueTest, ValidatorChecksInOrder)
{
    struct Case {
        const char *name;
        Bytes rec;
        uint32_t expected;
        uint32_t max;
        const char *message;
    };
    const Case cases[] = {
        {"a good feature record", infra(), 1, 512, nullptr},
        {"another type", infra(), 2, 512,
         "POD_INTERNAL_MSG krpod_validate_data: ltl 49 prop 1: Expected type 2 but found 1"},
        {"longer than max", infra(), 1, 8, "POD_INTERNAL_MSG krpod_validate_data: ltl 49 prop 1: len 12 exceeds max 8"},
        {"odd length", words({1, 10, 0, 0, 0, 0}), 1, 512,
         "POD_INTERNAL_MSG krpod_validate_data: ltl 49 prop 1: len 10 is not a multiple of 4"},
        {"no end marker", words({1, 4, 0, 0, 0}), 1, 512,
         "POD_INTERNAL_MSG krpod_validate_data: ltl 49 prop 1: Did not find end marker for type 1"},
        {"feature end marker of length 4", words({1, 12, 6, 4, 1, 0xFFFFFFFF, 4}), 1, 512,
         "POD_INTERNAL_POD krpod_validate_data: ltl 49: prop 1: End marker len for type 1 is not 0"},
        {"blob with pad 2", words({0, 0, 0xFFFFFFFF, 2}), 0, 512, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        Bytes room = c.rec;
        room.resize(c.rec.size() + 1024, 0);
        int rc = krpod_validate_data(49, 1, reinterpret_cast<const krpod_tlv_t *>(room.data()), c.expected, c.max);
        EXPECT_EQ(rc, c.message == nullptr ? 0 : -1);
        if (c.message != nullptr) {
            EXPECT_TRUE(has_line(c.message));
        }
    }
}

// ---- Registry ------------------------------------------------------------------------------------------

TEST_F(PortOpaqueTest, RegistrationsAreNeverReplaced)
{
    int (*never)(uint32_t, void *, uint32_t) = [](uint32_t, void *, uint32_t) { return -1; };
    krpod_prop_reg_t other = {nullptr, never};
    struct Case {
        uint32_t feature, prop;
        const krpod_prop_reg_t *reg;
        const char *message;
    };
    const Case cases[] = {
        {1, 1, &other, "POD_INTERNAL_MSG krpod_register_feature: Feature 1 is already registered."},
        {1, 3, &other, "POD_INTERNAL_MSG krpod_register_feature: Feature 1 is already registered."},
        {1, 4, &other, "POD_INTERNAL_MSG krpod_register_feature: Bad property 4 for feature 1"},
        {1, 0, &other, "POD_INTERNAL_MSG krpod_register_feature: Bad parameters: feature=1 prop=0"},
        {1, 5, &other, "POD_INTERNAL_MSG krpod_register_feature: Bad parameters: feature=1 prop=5"},
        {6, 1, &other, "POD_INTERNAL_MSG krpod_register_feature: Bad parameters: feature=6 prop=1"},
        {0, 1, &other, "POD_INTERNAL_MSG krpod_register_feature: Bad parameters: feature=0 prop=1"},
        {3, 1, nullptr, "POD_INTERNAL_MSG krpod_register_feature: Bad parameters: feature=3 prop=1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        dp_test::log_clear();
        EXPECT_EQ(krpod_register_feature(c.feature, c.prop, c.reg), -1);
        EXPECT_TRUE(has_line(c.message));
    }
    char text[128];
    EXPECT_EQ(krpod_config_get(49, text, sizeof text), 0) << "the first registration stays";
    EXPECT_EQ(krpod_config_get(17, text, sizeof text), 0);
}

}  // namespace
