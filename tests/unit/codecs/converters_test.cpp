// Hand-written field converters: names, MACs, addresses and the two unions,
// on tables that place each converter's field where its record has it.
#include "codec_test_util.h"
#include "kr_bytes.h"
#include "kr_wqs_sxp_codecs.h"
#include "peers/vectors.h"
#include "rix_agents_codecs.h"
#include "rix_agents_converters.h"
#include "rix_agents_dist_codecs.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using ::testing::ElementsAre;

// A record with the bridge-domain name of rix_agents_bd_info_t at 28 and a
// u32 before it (TLV 1).
tlvu_table_t bd_name_rec_tbl[] = {
    tlvu_table_head(157, "bd_name_rec_t", nullptr),
    tlvu_table_field(1, 4, 0, TLVU_INT),
    tlvu_table_user_field(149, 129, 28, TLVU_INT, bd_name_struct_to_tlv, bd_name_tlv_to_struct,
                          bd_name_get_tlv_data_sz),
    tlvu_table_end(),
};

// The MAC field of rix_agents_mac_entry_t at 8.
tlvu_table_t mac_rec_tbl[] = {
    tlvu_table_head(16, "mac_rec_t", nullptr),
    tlvu_table_field(1, 4, 0, TLVU_INT),
    tlvu_table_user_field(229, 6, 8, 0, rix_agents_mac_entry_mac_to_data_buf,
                          rix_agents_mac_entry_mac_from_data_buf, rix_agents_get_mac_tlv_sz),
    tlvu_table_end(),
};

// Runs the table encoder with no buffer and zero allocation, so the buffer it hands back comes
// from the agent heap. The bytes are copied out and the block is freed here, because the fixture's
// TearDown expects an empty heap.
bytes encode(tlvu_table_t *t, const void *rec)
{
    uint8_t *buf = nullptr;
    uint32_t alloc = 0, used = 0;
    EXPECT_EQ(0u, tlvu_table_convert_struct_to_tlv(&buf, &alloc, t, rec, 0, &used, 0));
    bytes out(buf, buf + used);
    kr_heap_free(kr_agent_heap, buf);
    return out;
}

// Gives each test its own host root directory through KR_HOST_ROOT, so that the assertion text a
// failed converter check writes lands in a file that the test can read and TearDown can remove.
class Converters : public CodecTest {
protected:
    void SetUp() override
    {
        CodecTest::SetUp();
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/kr-codecs-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        root_ = tmpl;
        ASSERT_EQ(0, mkdir((root_ + "/log").c_str(), 0755));
        const char *old = getenv("KR_HOST_ROOT");
        // The value is copied before setenv runs, since setenv may invalidate the pointer that
        // getenv returned. An unset variable and an empty one are both kept as "", and TearDown
        // unsets the variable for either.
        old_root_ = old != nullptr ? old : "";
        setenv("KR_HOST_ROOT", root_.c_str(), 1);
    }
    void TearDown() override
    {
        if (old_root_.empty())
            unsetenv("KR_HOST_ROOT");
        else
            setenv("KR_HOST_ROOT", old_root_.c_str(), 1);
        // rmdir removes only an empty directory, so the order is file, log directory, root. In a
        // test that recorded no assertion the unlink fails, and that result is ignored.
        unlink(assert_file().c_str());
        rmdir((root_ + "/log").c_str());
        rmdir(root_.c_str());
        // Runs last: it frees the blocks given to own() and then checks that the agent heap is
        // empty.
        CodecTest::TearDown();
    }
    std::string assert_file() const { return root_ + "/log/assert-backtrace"; }
    std::string assert_text() const
    {
        // When the file does not exist the stream copies nothing, and the result is an empty
        // string.
        std::ifstream f(assert_file());
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    std::string root_, old_root_;
};

// Sends names through encode and decode with the record table, then calls the converter directly
// for lengths that the encoder does not produce.
TEST_F(Converters, BridgeDomainNames)
{
    struct Case {
        const char *name;
        std::string text;
        // Bytes expected in TLV 149: the text plus its terminator, so "bd-10" takes 5 + 1 = 6 and
        // 128 characters take 129, the whole field. An empty name sends no bytes, not even the
        // terminator.
        size_t wire;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"short", "bd-10", 6},
        {"128 characters", std::string(128, 'n'), 129},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 157 is 28 bytes before the name plus its 129. The zero fill terminates the text, which
        // is copied without its own terminator.
        bytes rec(157, 0);
        std::memcpy(rec.data() + 28, c.text.data(), c.text.size());
        bytes a = encode(bd_name_rec_tbl, rec.data());
        bytes v = tlv_value(a, 149);
        ASSERT_EQ(c.wire, v.size());
        // back() on an empty vector is undefined, so the terminator is looked at only when a value
        // travelled.
        if (c.wire != 0) {
            EXPECT_EQ(0, v.back()) << "the terminator travels";
        }
        void *out = nullptr;
        ASSERT_EQ(0u, tlvu_table_convert_tlv_to_struct(&out, a.data(), int32_t(a.size()), bd_name_rec_tbl, 0));
        EXPECT_EQ(c.text, std::string(static_cast<const char *>(out) + 28));
        kr_heap_free(kr_agent_heap, out);
    }

    // A value longer than the field, or without a terminator, is cut at the
    // field's end and always ends there.
    bytes rec(157, 0xAA);
    // The record was filled with 0xAA, so the terminator found after 128 characters must have been
    // written by the converter. It belongs at 28 + 128 = 156, the record's last byte.
    bytes longer(200, 'x');
    EXPECT_EQ(0u, bd_name_tlv_to_struct(rec.data(), longer.data(), uint32_t(longer.size()), 1));
    EXPECT_EQ(std::string(128, 'x'), std::string(reinterpret_cast<const char *>(rec.data()) + 28));
    EXPECT_EQ(0xAA, rec[0]);
    EXPECT_EQ(0u, bd_name_tlv_to_struct(rec.data(), "zz", 0, 1)) << "an empty value changes nothing";
    EXPECT_EQ('x', rec[28]);
    EXPECT_EQ(129u, bd_name_get_tlv_data_sz(rec.data()));
    EXPECT_EQ(TLVU_E_INVALID, bd_name_tlv_to_struct(nullptr, "a", 1, 1));
}

// A MAC value must be exactly 6 bytes. One byte fewer and one byte more are both tried, to catch a
// check that tests only one side.
TEST_F(Converters, MacOfWrongLengthKeepsTheFieldAndRecordsTheAssertion)
{
    // The MAC occupies bytes 8 to 13 of the record, so these two writes set its first and last
    // octets and show that the whole address travels in order.
    bytes rec(16, 0);
    rec[8] = 0x02;
    rec[13] = 0x09;
    bytes a = encode(mac_rec_tbl, rec.data());
    EXPECT_THAT(tlv_value(a, 229), ElementsAre(0x02, 0, 0, 0, 0, 0x09));

    for (uint8_t len : {5, 7}) {
        SCOPED_TRACE(len);
        // Two TLVs: type 1 with the value 3, then type 229 (0xE5) whose length is 5 or 7. The loop
        // below appends that many bytes, so the array itself is well formed and only the MAC's
        // length is wrong.
        bytes bad = {0, 0, 0, 2, 0x00, 0x01, 0x00, 0x04, 0, 0, 0, 3, 0x00, 0xE5, 0x00, len};
        for (int i = 0; i < len; i++) bad.push_back(0x11);
        void *out = nullptr;
        ASSERT_EQ(0u, tlvu_table_convert_tlv_to_struct(&out, bad.data(), int32_t(bad.size()), mac_rec_tbl, 0))
            << "the record decode goes on";
        const uint8_t *r = static_cast<const uint8_t *>(out);
        // The six bytes are still zero: not even the first five octets of a wrong value were
        // copied.
        EXPECT_EQ(bytes(6, 0), bytes(r + 8, r + 14));
        EXPECT_EQ(3, r[0]);
        kr_heap_free(kr_agent_heap, out);
    }
    std::string text = assert_text();
    // The loop failed the check twice, so a second "ASSERT: " must follow the first in the same
    // file.
    size_t first = text.find("ASSERT: ");
    ASSERT_NE(std::string::npos, first);
    EXPECT_NE(std::string::npos, text.find("ASSERT: ", first + 1)) << "one record per failed check";
    EXPECT_NE(std::string::npos, text.find("function rix_agents_mac_addr_from_data_buf"));
    EXPECT_NE(std::string::npos, text.find("\nBacktrace:\n"));
    EXPECT_NE(std::string::npos, text.find("\n\n" + std::string(63, '-') + "\n"));

    // Past 1 MiB nothing more is written.
    {
        // Appending 1048577 bytes, one more than 1 MiB, takes the file past the limit whatever the
        // earlier records added. The enclosing block closes the stream, which flushes it before
        // stat reads the size.
        std::ofstream f(assert_file(), std::ios::app);
        f << std::string(1048577, '.');
    }
    struct stat before;
    ASSERT_EQ(0, stat(assert_file().c_str(), &before));
    // Called directly, the converter reports the wrong length as a failure, even with the file
    // full. Through the table above, the same kind of failure left the record decode at 0.
    EXPECT_EQ(static_cast<uint32_t>(-1), rix_agents_mac_entry_mac_from_data_buf(rec.data(), "abc", 3, 0));
    struct stat after;
    ASSERT_EQ(0, stat(assert_file().c_str(), &after));
    EXPECT_EQ(before.st_size, after.st_size);
}

TEST_F(Converters, InetAddresses)
{
    struct Case {
        const char *name;
        uint32_t family;
        bytes addr;      // as held in the record
        bytes wire;
    };
    // Family 1 is byte-swapped: 0x0A000001 lies in little-endian memory as 01 00 00 0A and travels
    // as 0A 00 00 01. Family 2 travels as it is held. Other families still send TLV 230, but with
    // an empty value.
    const Case cases[] = {
        {"IPv4 10.0.0.1 held in host order", 1, {0x01, 0x00, 0x00, 0x0A}, {0x0A, 0x00, 0x00, 0x01}},
        {"IPv6", 2, {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01},
         {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}},
        {"family 0", 0, {9, 9, 9, 9}, {}},
        {"family 3", 3, {9, 9, 9, 9}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed so that the address bytes a family does not use match the decoded record in the
        // memcmp over the whole struct.
        inet_addr_t a{};
        a.af = c.family;
        std::memcpy(a.a, c.addr.data(), c.addr.size());
        bytes arr = encode_with(inet_addr_to_tlv, a);
        EXPECT_THAT(tlv_types(arr), ElementsAre(197, 230));
        EXPECT_EQ(c.wire, tlv_value(arr, 230));
        inet_addr_t *d = nullptr;
        ASSERT_EQ(0u, inet_addr_to_struct(&d, arr.data(), int32_t(arr.size()), 0));
        own(d);
        // Families 0 and 3 send no address, so the 9s cannot come back and only the success of the
        // decode is checked.
        if (c.family == 1 || c.family == 2) {
            EXPECT_EQ(0, std::memcmp(&a, d, sizeof a));
        }
    }

    // An address that arrives before its family is ignored.
    const bytes early = {0, 0, 0, 2, 0x00, 0xE6, 0x00, 0x04, 0x0A, 0, 0, 1, 0x00, 0xC5, 0x00, 0x04, 0, 0, 0, 1};
    // TLV 230 (0xE6) comes first here and 197 (0xC5) second. When the address arrives the family
    // is still 0, so the address stays zero although the family is then set to 1.
    inet_addr_t *d = nullptr;
    ASSERT_EQ(0u, inet_addr_to_struct(&d, early.data(), int32_t(early.size()), 0));
    own(d);
    EXPECT_EQ(1u, d->af);
    EXPECT_EQ(bytes(16, 0), bytes(d->a, d->a + 16));
}

// A list of MACs encodes through these two for every entry: their values
// are the MAC's own bytes and the thread's copy of the address, with no heap
// block to take and give back for each.
TEST_F(Converters, MacAndAddressValuesTakeNoHeapBlock)
{
    rix_agents_mac_entry_t e{};
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0x12, 0x34};
    std::memcpy(e.mac, mac, 6);
    e.vtep_addr.af = 1;
    const uint32_t host = 0x0A000001;
    std::memcpy(e.vtep_addr.a, &host, 4);
    // Nothing is freed between the two readings of this counter, so a block taken by either
    // converter would show as a difference.
    uint32_t objects = kr_agent_heap->objects;
    void *value = nullptr;
    // Starts at 7, a value the test does not expect, so a 0 afterwards proves that the converter
    // set it. It is set to 7 again before the second call.
    uint32_t length = 0, must_free = 7;
    ASSERT_EQ(0u, rix_agents_mac_entry_mac_to_data_buf(&e, 0, &value, &length, &must_free));
    EXPECT_EQ(0u, must_free);
    EXPECT_EQ(bytes(mac, mac + 6), bytes(static_cast<uint8_t *>(value), static_cast<uint8_t *>(value) + length));
    must_free = 7;
    ASSERT_EQ(0u, rix_agents_inet_addr_a_to_data_buf(&e.vtep_addr, 1, &value, &length, &must_free));
    EXPECT_EQ(0u, must_free);
    EXPECT_EQ(bytes({0x0A, 0, 0, 1}), bytes(static_cast<uint8_t *>(value), static_cast<uint8_t *>(value) + length));
    EXPECT_EQ(objects, kr_agent_heap->objects);
}

// A zeroed command with its code set. The code has to be there before the parameter is converted,
// because it decides how the parameter's bytes are laid out.
rix_agents_port_cmd_t port_cmd(uint32_t code)
{
    rix_agents_port_cmd_t c{};
    c.cmd = code;
    return c;
}

TEST_F(Converters, PortCommandParameter)
{
    // Code 7 is not one of the record codes in the cases below; its parameter is a single word.
    rix_agents_port_cmd_t plain = port_cmd(7);
    uint32_t five = 5;
    std::memcpy(plain.param, &five, 4);
    bytes a = encode_with(rix_agents_port_cmd_to_tlv, plain);
    EXPECT_THAT(tlv_types(a), ElementsAre(61, 14, 62));
    EXPECT_EQ(vectors::port_cmd_plain_param, tlv_value(a, 62));

    // Each parameter record travels as its own array inside one inner TLV.
    struct Case {
        uint32_t code;
        uint16_t inner;
    };
    for (Case c : {Case{19, 90}, Case{24, 146}, Case{30, 159}, Case{32, 224}}) {
        SCOPED_TRACE(c.code);
        rix_agents_port_cmd_t cmd = port_cmd(c.code);
        // The pattern runs 1, 8, 15 and so on, and repeats only after 256 bytes, so a copy shifted
        // by a few bytes does not compare equal.
        for (size_t i = 0; i < sizeof cmd.param; i++) cmd.param[i] = uint8_t(i * 7 + 1);
        // The pattern would leave 0x322B241D in the word at 4. The value 512, with the eight bytes
        // up to the end of that word, gives the 520 bytes compared below.
        if (c.code == 19) kr_put_le32(cmd.param + 4, 512);
        bytes v = tlv_value(encode_with(rix_agents_port_cmd_to_tlv, cmd), 62);
        // Covers the inner header of 4 bytes and the 4-byte count of the array in it, and keeps
        // the reads of v[0] to v[3] in range.
        ASSERT_GE(v.size(), 8u);
        EXPECT_EQ(c.inner, (v[0] << 8) | v[1]);
        // The inner length accounts for everything after its own header, so nothing follows the
        // single inner TLV.
        EXPECT_EQ(v.size() - 4, size_t((v[2] << 8) | v[3]));
        rix_agents_port_cmd_t back = port_cmd(c.code);
        ASSERT_EQ(0u, rix_agents_port_cmd_param_to_struct(&back, v.data(), uint32_t(v.size()), 0));
        // The pattern fills all of param, but only the leading bytes that belong to the code's
        // record travel. Comparing more would fail on bytes that were never sent.
        size_t member = c.code == 19 ? 520 : c.code == 24 ? 31 : c.code == 30 ? 24 : 16;
        EXPECT_EQ(0, std::memcmp(cmd.param, back.param, member));
    }

    // Two inner TLVs decode in order; types it does not know are skipped;
    // no inner TLV 146 leaves the backup sub-groups at their default.
    const bytes two = {0x00, 0x40, 0x00, 0x04, 0, 0, 0, 1,
                       0x00, 0x63, 0x00, 0x01, 0xFF,
                       0x00, 0x40, 0x00, 0x04, 0, 0, 0, 2};
    // Type 64 (0x40) comes twice with type 99 (0x63) between. The result 2 shows that the unknown
    // one-byte value was stepped over exactly and that the later word overwrites the earlier.
    rix_agents_port_cmd_t t = port_cmd(7);
    ASSERT_EQ(0u, rix_agents_port_cmd_param_to_struct(&t, two.data(), uint32_t(two.size()), 0));
    uint32_t word;
    std::memcpy(&word, t.param, 4);
    EXPECT_EQ(2u, word);

    // A parameter record with an empty value decodes nothing (and reads nothing past it).
    const bytes empty_member = {0x00, 0x5A, 0x00, 0x00, 0x00, 0x40, 0x00, 0x04, 0, 0, 0, 9};
    // Type 90 (0x5A) has length 0 and is followed directly by type 64 with the value 9. Reading 9
    // shows that the walk moved on by just the 4-byte header.
    rix_agents_port_cmd_t e = port_cmd(19);
    ASSERT_EQ(0u, rix_agents_port_cmd_param_to_struct(&e, empty_member.data(), uint32_t(empty_member.size()), 0));
    std::memcpy(&word, e.param, 4);
    EXPECT_EQ(9u, word);

    const bytes bkup_without_146 = {0x00, 0x92, 0x00, 0x0C, 0, 0, 0, 1, 0x00, 0x07, 0x00, 0x04, 0, 0, 0, 0};
    // TLV 146 (0x92) holds 12 bytes: an array whose one TLV has type 7. The 31 bytes come out as
    // 32 and not as the zeros of port_cmd(), so the decode writes the default itself.
    rix_agents_port_cmd_t b = port_cmd(24);
    ASSERT_EQ(0u, rix_agents_port_cmd_param_to_struct(&b, bkup_without_146.data(),
                                                      uint32_t(bkup_without_146.size()), 0));
    EXPECT_EQ(bytes(31, 32), bytes(b.param, b.param + 31));

    struct Bad {
        const char *name;
        bytes value;
        uint32_t rc;
    };
    // A lone 4-byte header returns 0 even though it claims four more bytes, while a header
    // claiming 8 with 4 present is refused.
    const Bad bad[] = {
        {"empty", {}, TLVU_E_INVALID},
        {"four bytes", {0x00, 0x40, 0x00, 0x04}, 0},
        {"inner TLV past the value", {0x00, 0x40, 0x00, 0x08, 0, 0, 0, 1}, TLVU_E_INVALID},
    };
    for (const Bad &c : bad) {
        SCOPED_TRACE(c.name);
        rix_agents_port_cmd_t r = port_cmd(7);
        uint8_t dummy = 0;
        // data() of an empty vector may be null, so a real address is passed and the refusal can
        // come only from the zero length.
        EXPECT_EQ(c.rc, rix_agents_port_cmd_param_to_struct(&r, c.value.empty() ? &dummy : c.value.data(),
                                                            uint32_t(c.value.size()), 0));
    }
}

TEST_F(Converters, SecurityGroupAddressUnion)
{
    kr_wqs_sxp_ipaddr_t v4{};
    v4.addr_type = 1;
    uint32_t ip = 0x0A000001;
    std::memcpy(v4.addr, &ip, 4);
    kr_wqs_sxp_ipaddr_t v0 = v4;
    v0.addr_type = 0;
    // The value of TLV 13 is one bare TLV with no count word before it: type 14, length 4, then
    // the address in network order.
    bytes a1 = tlv_value(encode_with(kr_wqs_sxp_iaddr_to_tlv, v4), 13);
    EXPECT_EQ((bytes{0x00, 0x0E, 0x00, 0x04, 0x0A, 0x00, 0x00, 0x01}), a1);
    EXPECT_EQ(a1, tlv_value(encode_with(kr_wqs_sxp_iaddr_to_tlv, v0), 13)) << "type 0 is IPv4 too";

    kr_wqs_sxp_ipaddr_t v6{};
    v6.addr_type = 2;
    for (int i = 0; i < 16; i++) v6.addr[i] = uint8_t(0xF0 + i);
    bytes a = encode_with(kr_wqs_sxp_iaddr_to_tlv, v6);
    kr_wqs_sxp_ipaddr_t *d = nullptr;
    ASSERT_EQ(0u, kr_wqs_sxp_iaddr_to_struct(&d, a.data(), int32_t(a.size()), 0));
    own(d);
    EXPECT_EQ(0, std::memcmp(&v6, d, sizeof v6));

    // Type 16 is refused here, unlike the port command parameter, which skips a type it does not
    // know.
    const bytes other = {0x00, 0x10, 0x00, 0x04, 0, 0, 0, 1};
    kr_wqs_sxp_ipaddr_t r{};
    EXPECT_EQ(TLVU_E_INVALID, kr_wqs_sxp_iaddr_u_to_struct(&r, other.data(), uint32_t(other.size()), 0));
    int32_t size = 0;
    kr_wqs_sxp_ipaddr_t v3{};
    // With an address type of 3 the failure shows twice: in the return code and in the size, which
    // changes from 0 to -1.
    v3.addr_type = 3;
    EXPECT_EQ(TLVU_E_INVALID, kr_wqs_sxp_iaddr_u_build(&v3, &size, nullptr));
    EXPECT_EQ(-1, size);
}

}   // namespace
