// The user side of the call channel against a device of this program that
// stands where the data path stands: it records the record and the ranges
// each call shipped, byte for byte, and answers as told.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "dpa_test_util.h"
#include "krdebug.h"
#include "krdpa_indirect.h"
#include "krlog.h"
#include "vmkapi.h"
#include "vmksim.h"

namespace {

using dpa_test::bytes;

// Bytes from hex text; blanks are for the reader.
std::vector<uint8_t> hex(const char *text)
{
    std::vector<uint8_t> out;
    std::string digits;
    for (const char *p = text; *p != '\0'; p++)
        if (*p != ' ') digits += *p;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back((uint8_t)std::stoul(digits.substr(i, 2), nullptr, 16));
    return out;
}

// What one call brought, and how the device answers.
struct Seen {
    uint32_t cmd = 0;
    std::vector<uint8_t> rec;
    bool buf1_readable = false, buf2_readable = false;
    std::vector<uint8_t> buf1;   // what could be read at ptr1 for length 1
};

struct Fake {
    std::mutex m;
    std::vector<Seen> calls;
    uint32_t status = 0;           // written into the record
    uint32_t elements1 = 0;        // written into the record when not 0
    bool write_back = true;
    VMK_ReturnStatus host_status = VMK_OK;
    uint8_t fill = 0xEE;           // written over each buffer the device may write

    void reset()
    {
        std::lock_guard<std::mutex> g(m);
        calls.clear();
        status = 0;
        elements1 = 0;
        write_back = true;
        host_status = VMK_OK;
    }
    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> g(m);
        return calls;
    }
};
Fake fake;

// Reads 'len' bytes at 'addr' when the caller shipped them for reading, then
// writes the fill over them when it shipped them for writing.
bool reach(uint32_t addr, uint64_t len, std::vector<uint8_t> *read)
{
    if (addr == 0 || len == 0) return false;
    std::vector<uint8_t> b(len);
    bool readable = vmk_CopyFromUser(b.data(), addr, len) == VMK_OK;
    if (readable && read != nullptr) *read = b;
    std::vector<uint8_t> f(len, fake.fill);
    vmk_CopyToUser(addr, f.data(), len);
    return readable;
}

VMK_ReturnStatus fake_ioctl(vmk_CharDevFdAttr *, uint32_t cmd, vmk_UserVA arg, int32_t *result)
{
    std::lock_guard<std::mutex> g(fake.m);
    Seen s;
    s.cmd = cmd;
    uint8_t rec[KR_DPA_RECORD_SIZE];
    if (vmk_CopyFromUser(rec, arg, sizeof rec) == VMK_OK) {
        s.rec.assign(rec, rec + sizeof rec);
        kr_dpa_indirect_t di;
        kr_dpa_indirect_decode(rec, &di);
        s.buf1_readable = reach(di.ptr1, kr_dpa_length1(&di), &s.buf1);
        s.buf2_readable = reach(di.ptr2, kr_dpa_length2(&di), nullptr);
        kr_put_le32(rec + KR_DPA_OFF_STATUS, fake.status);
        if (fake.elements1 != 0) kr_put_le32(rec + KR_DPA_OFF_ELEMENTS1, fake.elements1);
        if (fake.write_back) vmk_CopyToUser(arg, rec, sizeof rec);
    }
    fake.calls.push_back(s);
    *result = (int32_t)fake.status;
    return fake.host_status;
}
const vmk_CharDevOps fake_ops = {nullptr, nullptr, fake_ioctl, nullptr, nullptr, nullptr};

class FakeEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        root_ = dpa_test::use_private_root();
        ASSERT_FALSE(root_.empty());
        vmk_CharDevRegisterProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "dravik");
        props.ops = &fake_ops;
        ASSERT_EQ(vmk_CharDevRegister(&props, &dev_), VMK_OK);
    }
    void TearDown() override
    {
        kr_dpa_api_exit();
        vmk_CharDevUnregister(dev_);
        EXPECT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0);
    }

private:
    std::string root_;
    vmk_CharDev dev_ = VMK_INVALID_CHARDEV;
};
const auto *const env = ::testing::AddGlobalTestEnvironment(new FakeEnv);

class Channel : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake.reset();
        ASSERT_EQ(kr_dpa_api_init(), 0);
    }
    void TearDown() override { kr_dpa_api_exit(); }
};

// The record of every call form, as bytes on the wire. The status goes out as
// 2, so that a record the data path never wrote back reads as failed.
TEST_F(Channel, RecordOfEveryCallFormIsExact)
{
    struct Case {
        const char *name;
        int (*call)(uint8_t *b1, uint8_t *b2, uint32_t *count);
        const char *record;
        std::vector<uint8_t> read1;   // what the data path could read of buffer 1
        bool write1, write2;          // may it write buffer 1, buffer 2
    };
    const Case cases[] = {
        {"0x01", [](uint8_t *b1, uint8_t *, uint32_t *) { return kr_dpa_call_indirect1(233, 7, 0x01, b1, 48, nullptr); },
         "E900 2F01 01 000000 07000000 02000000 30000000 00000000 00000000 00000000 00000000 00000000 00000002 00000000",
         {}, true, false},
        {"0x02", [](uint8_t *b1, uint8_t *, uint32_t *) { return kr_dpa_call_indirect1(502, 0, 0x02, b1, 16, nullptr); },
         "F601 2F01 02 000000 00000000 02000000 10000000 00000000 00000000 00000000 00000000 00000000 00000002 00000000",
         bytes(16, 0x31), false, false},
        {"0x03", [](uint8_t *b1, uint8_t *, uint32_t *) { return kr_dpa_call_indirect1(298, 0x10203040, 0x03, b1, 8, nullptr); },
         "2A01 2F01 03 000000 40302010 02000000 08000000 00000000 00000000 00000000 00000000 00000000 00000002 00000000",
         bytes(8, 0x31), true, false},
        {"0x05", [](uint8_t *b1, uint8_t *, uint32_t *n) { return kr_dpa_call_indirect1(68, 12, 0x05, b1, 0, n); },
         "4400 2F01 05 000000 0C000000 02000000 00000000 00000000 06000000 00000000 01000000 00000000 00000002 00000000",
         {}, true, false},
        {"0x06", [](uint8_t *b1, uint8_t *, uint32_t *n) { return kr_dpa_call_indirect1(527, 20, 0x06, b1, 0, n); },
         "0F02 2F01 06 000000 14000000 02000000 00000000 00000000 06000000 00000000 01000000 00000000 00000002 00000000",
         bytes(6, 0x31), false, false},
        {"0x07", [](uint8_t *b1, uint8_t *, uint32_t *n) { return kr_dpa_call_indirect1(262, 0, 0x07, b1, 4, n); },
         "0601 2F01 07 000000 00000000 02000000 04000000 00000000 06000000 00000000 01000000 00000000 00000002 00000000",
         bytes(10, 0x31), true, false},
        {"0x10", [](uint8_t *, uint8_t *, uint32_t *) { return kr_dpa_call_indirect1(100, 5, 0x10, nullptr, 0, nullptr); },
         "6400 2F01 10 000000 05000000 02000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000",
         {}, false, false},
        {"0x0B", [](uint8_t *b1, uint8_t *b2, uint32_t *) {
             return kr_dpa_call_indirect2(26, 3, 0x0B, b1, 4, nullptr, b2, 32, nullptr); },
         "1A00 2F01 0B 000000 03000000 02000000 04000000 20000000 00000000 00000000 00000000 00000000 00000002 00000003",
         bytes(4, 0x31), false, true},
        {"simple 0x03", [](uint8_t *b1, uint8_t *, uint32_t *) { return kr_dpa_call_indirect_simple(311, 2, 0x03, b1, 48); },
         "3701 2F01 03 000000 02000000 02000000 30000000 00000000 00000000 00000000 00000000 00000000 00000002 00000000",
         bytes(48, 0x31), true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();
        fake.status = 9;
        fake.elements1 = 3;
        std::vector<uint8_t> b1 = bytes(64, 0x31);
        std::vector<uint8_t> b2 = bytes(64, 0x32);
        uint32_t count = 6;
        EXPECT_EQ(c.call(b1.data(), b2.data(), &count), 9);
        // The counted count is the caller's, whatever came back.
        EXPECT_EQ(count, 6u);
        std::vector<Seen> seen = fake.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].cmd, KR_DPA_IOCTL_CALL);
        EXPECT_EQ(seen[0].rec, hex(c.record));
        EXPECT_EQ(seen[0].buf1_readable, !c.read1.empty());
        EXPECT_EQ(seen[0].buf1, c.read1);
        EXPECT_FALSE(seen[0].buf2_readable);
        // Only what the call form lets the data path write comes back, and no
        // byte past the lengths the record names.
        kr_dpa_indirect_t di;
        kr_dpa_indirect_decode(hex(c.record).data(), &di);
        size_t len1 = (size_t)kr_dpa_length1(&di);
        size_t len2 = (size_t)kr_dpa_length2(&di);
        EXPECT_EQ(std::count(b1.begin(), b1.begin() + len1, 0xEE), c.write1 ? (long)len1 : 0);
        EXPECT_EQ(std::count(b1.begin() + len1, b1.end(), 0x31), (long)(64 - len1));
        EXPECT_EQ(std::count(b2.begin(), b2.begin() + len2, 0xEE), c.write2 ? (long)len2 : 0);
        EXPECT_EQ(std::count(b2.begin() + len2, b2.end(), 0x32), (long)(64 - len2));
    }
}

TEST_F(Channel, CountedCallsWithoutTheirCountPointersIssueNoIoctl)
{
    uint8_t b1[8], b2[8];
    uint32_t count = 4;
    EXPECT_EQ(kr_dpa_call_indirect1(68, 0, 0x05, b1, 0, nullptr), 2);
    EXPECT_EQ(kr_dpa_call_indirect2(26, 0, 0x0F, b1, 0, nullptr, b2, 0, &count), 2);
    EXPECT_EQ(kr_dpa_call_indirect2(26, 0, 0x0F, b1, 0, &count, b2, 0, nullptr), 2);
    // Without the counted bit the count pointers are not read.
    EXPECT_EQ(kr_dpa_call_indirect1(233, 0, 0x01, b1, 8, nullptr), 0);
    EXPECT_EQ(fake.seen().size(), 1u);
}

TEST_F(Channel, FailuresOfTheChannelItselfGive2)
{
    struct Case {
        const char *name;
        bool write_back;
        VMK_ReturnStatus host_status;
    };
    const Case cases[] = {
        {"record never written back", false, VMK_OK},
        {"device call failed", true, VMK_FAILURE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();
        fake.write_back = c.write_back;
        fake.host_status = c.host_status;
        uint8_t b1[8] = {};
        EXPECT_EQ(kr_dpa_call_indirect1(233, 0, 0x01, b1, 8, nullptr), 2);
        EXPECT_EQ(kr_dpa_call_indirect_simple(233, 0, 0x01, b1, 8), 2);
        EXPECT_EQ(kr_dpa_call_indirect2(26, 0, 0x0B, b1, 4, nullptr, b1, 4, nullptr), 2);
    }
}

TEST(ChannelLife, CallsBeforeInitAndAfterExitGive2)
{
    fake.reset();
    kr_dpa_api_exit();
    EXPECT_EQ(kr_dpa_call_fd, -1);
    EXPECT_EQ(kr_dpa_api_exit(), 0);   // nothing open: nothing to do
    uint8_t b1[8] = {};
    uint32_t count = 8;
    EXPECT_EQ(kr_dpa_call_indirect1(233, 0, 0x01, b1, 8, nullptr), 2);
    EXPECT_EQ(kr_dpa_call_indirect2(26, 0, 0x0B, b1, 4, nullptr, b1, 4, nullptr), 2);
    EXPECT_EQ(kr_dpa_call_indirect_simple(233, 0, 0x01, b1, 8), 2);
    EXPECT_EQ(kr_dpa_call_indirect1(68, 0, 0x05, b1, 0, &count), 2);
    EXPECT_TRUE(fake.seen().empty());
    // A host without the device: the open fails and the descriptor stays -1.
    std::string root = getenv("KR_HOST_ROOT");
    setenv("KR_HOST_ROOT", "/nonexistent-root", 1);
    EXPECT_EQ(kr_dpa_api_init(), -1);
    EXPECT_EQ(kr_dpa_call_fd, -1);
    setenv("KR_HOST_ROOT", root.c_str(), 1);
    ASSERT_EQ(kr_dpa_api_init(), 0);
    EXPECT_EQ(kr_dpa_call_indirect1(233, 0, 0x01, b1, 8, nullptr), 0);
    EXPECT_EQ(kr_dpa_api_exit(), 0);
    EXPECT_EQ(kr_dpa_call_indirect1(233, 0, 0x01, b1, 8, nullptr), 2);
    EXPECT_EQ(fake.seen().size(), 1u);
}

// With the channel's debug lines on, each call's line is forwarded to the data
// path's log by a call of its own, which must not log itself again.
TEST_F(Channel, DebugLinesAreForwardedOnceAndTheForwardingDoesNotLogItself)
{
    const uint32_t saved = kr_debug_print_krdpa_indirect;
    kr_debug_print_krdpa_indirect |= KR_LVL_DEBUG;
    uint8_t b1[8] = {};
    EXPECT_EQ(kr_dpa_call_indirect1(233, 0, 0x01, b1, 8, nullptr), 0);
    kr_debug_print_krdpa_indirect = saved;
    std::vector<Seen> seen = fake.seen();
    ASSERT_EQ(seen.size(), 2u);
    kr_dpa_indirect_t first, second;
    kr_dpa_indirect_decode(seen[0].rec.data(), &first);
    kr_dpa_indirect_decode(seen[1].rec.data(), &second);
    EXPECT_EQ(first.opcode, KR_LOG_OP_ADD_ENTRY);
    EXPECT_EQ(second.opcode, 233);
    ASSERT_EQ(seen[0].buf1.size(), KR_LOG_ENTRY_SIZE);
    kr_log_entry_t entry;
    kr_log_entry_decode(seen[0].buf1.data(), &entry);
    EXPECT_STREQ(entry.text, "kr_dpa_call_indirect1: Generating ioctl() for opcode 233\n");
}

}  // namespace
