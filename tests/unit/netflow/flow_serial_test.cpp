// The serialised flow records read as bytes against their layouts, written
// here by hand, and the prints of builds and flow definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "flow_def_alternate.h"
#include "flow_def_master.h"
#include "flow_field.h"
#include "flow_serial.h"
#include "krheap.h"
#include "krlog.h"
#include "netflow_env.h"
#include "tlv_utils.h"
#include "xty_build.h"

namespace {

using netflow_test::bytes;
using netflow_test::FlowDefs;
using netflow_test::test_def;

// Fourth value of a test_def row, after field, offset and size. A row that leaves it out counts as
// a key field, as the printed key counts at the end show.
constexpr uint32_t N = FLOW_DEF_FIELD_TYPE_NON_KEY;

// Appends the lowest byte first, so 0x1234 becomes 34 12 00 00. Shifting instead of copying memory
// keeps the expected bytes the same whatever the byte order of the host.
void put32(bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}

// Works at any offset, which matters because many words in these layouts start at places such as
// 14 or 45. The top byte is cast before its shift, since as a promoted int a value of 0x80 or more
// would not fit after moving up 24 bits.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// The agent's log output in a file, read back without the time prefixes.
class LogCapture {
public:
    // Capturing lasts as long as the object does, which is why tests open a block for each
    // expected text. The old misc mask is saved before 0xFF replaces it.
    LogCapture() : f_(tmpfile()), misc_(kr_debug_print_misc)
    {
        kr_log_set_output(f_);
        kr_log_print_only = 1;
        kr_debug_print_misc = 0xFF;
    }
    ~LogCapture()
    {
        // The log is taken off the file before the file is closed, so that nothing is written to a
        // closed stream.
        kr_log_set_output(nullptr);
        kr_log_print_only = 0;
        kr_debug_print_misc = misc_;
        fclose(f_);
    }
    std::string text()
    {
        fflush(f_);
        std::string s;
        rewind(f_);
        // The character is held in an int so that EOF stays distinct from a byte of value 0xFF.
        for (int c; (c = fgetc(f_)) != EOF;) s.push_back((char)c);
        // Matches a month, day, time with six decimals, and a colon with a space. Every occurrence
        // is removed, so text of several lines compares without its varying times.
        static const std::regex prefix(R"([A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}: )");
        return std::regex_replace(s, prefix, "");
    }

private:
    FILE *f_;
    uint32_t misc_;
};

// A program of these commands in the agent heap.
void set_program(xty_build_program_st *p, const std::vector<std::array<uint32_t, 4>> &cmds, uint32_t code_size)
{
    // At least one byte is requested, so a code size of 0 never asks for an empty block. With size
    // 40 and three commands, two are copied whole, and the third gets only its first two words, in
    // bytes 32 to 39.
    p->code = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, std::max<uint32_t>(code_size, 1)));
    memset(p->code, 0, std::max<uint32_t>(code_size, 1));
    // Commands past the code size are cut off where it ends.
    for (size_t i = 0; i < cmds.size(); i++)
        for (uint32_t w = 0; w < 4 && 16 * i + 4 * w + 4 <= code_size; w++) memcpy(p->code + 16 * i + 4 * w, &cmds[i][w], 4);
    p->code_size = code_size;
}

xty_build_st *new_build()
{
    auto *b = static_cast<xty_build_st *>(kr_heap_alloc(kr_agent_heap, sizeof(xty_build_st)));
    // Zeroing gives twelve programs with no code and size 0, no lost flows and no distribution;
    // the tests rely on this as the empty build.
    memset(b, 0, sizeof *b);
    return b;
}

// The serialise tests share one pattern: ask for the length, fill a buffer of exactly that size,
// compare bytes or words at offsets worked out by hand, and expect -1 when the size given is one
// byte less.
class Serial : public FlowDefs {};

// ---- Flow definitions --------------------------------------------------------------------

TEST_F(Serial, ADefinitionIsItsNineWordsAndItsFieldListByTheLayout)
{
    // The second field starts at 32, right behind the first at 28 with size 4, so the record ends
    // at 36. That is the record size expected below.
    test_def d{{FLOW_FIELD_IPV4_SRC_ADDR, 28, 4}, {FLOW_FIELD_CNT_PKTS, 32, 4, N}};
    d.get()->key_offset = 28;
    d.get()->table_width = 9;
    d.get()->field_list->list.id = 0x1234;
    d.get()->field_list->list.flags |= 0x0500;   // a user bit; the state bits as the list has them
    // The list sets flag bits of its own, so the expected value is read back after the change
    // instead of being assumed to be 0x0500.
    const uint16_t flags = d.get()->field_list->list.flags;
    // A walk started from null gives the first field. Setting only its parameter shows that 77
    // lands in the last word of the first field, while the second keeps 0.
    flow_def_field_list_walk(d.get()->field_list, nullptr, 0)->param = 77;
    const uint32_t len = kr_nf_flow_def_serialized_len(d);
    // Ten words take 40 bytes and the list head 22, which makes 62. Each field adds six words, 24
    // bytes, so two fields bring the length to 110.
    ASSERT_EQ(len, 62u + 24 * 2);

    bytes want;
    // The tag 7 comes first, then the nine words in the order that kr_nf_print_flow_def prints
    // them: key offset 28, one key, one non-key, no internal, sizes 4, 4 and 0, record size 36 and
    // table width 9.
    for (uint32_t v : {7u, 28u, 1u, 1u, 0u, 4u, 4u, 0u, 36u, 9u}) put32(want, v);
    // The list head is tag 2, the id and the flags in two bytes, low byte first. Those two bytes
    // are why the head is 22 bytes long and what follows is not on a four-byte boundary.
    put32(want, 2), put32(want, 0x1234), want.push_back((uint8_t)flags), want.push_back((uint8_t)(flags >> 8));
    // The last of these three words, at offset 18 of the list, is its number of fields; the
    // alternates below are read at the same offset.
    put32(want, 2), put32(want, 0), put32(want, 2);
    // Each field is tag 1, id, type, size, offset and parameter. Size comes before offset, unlike
    // in the test_def rows, and the type is 1 for a key and 2 for a non-key.
    for (uint32_t v : {1u, (uint32_t)FLOW_FIELD_IPV4_SRC_ADDR, 1u, 4u, 28u, 77u}) put32(want, v);
    for (uint32_t v : {1u, (uint32_t)FLOW_FIELD_CNT_PKTS, 2u, 4u, 32u, 0u}) put32(want, v);
    ASSERT_EQ(want.size(), len);

    // One byte short: refused before a byte is written; exact: filled.
    bytes buf(len + 4, 0xAA);
    EXPECT_EQ(kr_nf_flow_def_serialize(d, buf.data(), (int32_t)len - 1), -1);
    EXPECT_EQ(buf, bytes(len + 4, 0xAA));
    ASSERT_EQ(kr_nf_flow_def_serialize(d, buf.data(), (int32_t)len), 0);
    EXPECT_EQ(bytes(buf.begin(), buf.begin() + len), want);
    // The buffer is four bytes longer than the record, and those bytes must still hold 0xAA, so a
    // write past the end would show.
    EXPECT_EQ(bytes(buf.begin() + len, buf.end()), bytes(4, 0xAA));

    test_def empty;
    // Without fields only the 40 bytes of words and the 22 of the list head remain. A null
    // definition has length 0, and serialising it fails.
    EXPECT_EQ(kr_nf_flow_def_serialized_len(empty), 62u);
    EXPECT_EQ(kr_nf_flow_def_serialized_len(nullptr), 0u);
    EXPECT_EQ(kr_nf_flow_def_serialize(nullptr, buf.data(), 100), -1);
    EXPECT_EQ(kr_nf_flow_def_serialize(d, nullptr, 100), -1);
    // The size is signed, so a negative one must be refused and not be taken for a very large
    // unsigned number.
    EXPECT_EQ(kr_nf_flow_def_serialize(d, buf.data(), -5), -1);
}

TEST_F(Serial, MastersTemplatesAndAlternateGroupsByTheirLayouts)
{
    // A group of two alternates, each of one source and two destination fields.
    flow_def_alternate_group_st *g = nullptr;
    ASSERT_EQ(flow_def_alternate_group_create(&g, nullptr), FLOW_STATUS_SUCCESS);
    for (int i = 0; i < 2; i++) {
        flow_def_alternate_st *a = nullptr;
        ASSERT_EQ(flow_def_alternate_create(&a), FLOW_STATUS_SUCCESS);
        flow_def_alternate_add_src_field(a, FLOW_FIELD_CNT_PKTS);
        flow_def_alternate_add_dest_field(a, FLOW_FIELD_CNT_BYTES_LONG);
        flow_def_alternate_add_dest_field(a, FLOW_FIELD_TIME_LAST);
        ASSERT_EQ(flow_def_alternate_group_add(g, a), FLOW_STATUS_SUCCESS);
    }
    const uint32_t glen = kr_nf_flow_def_alternate_group_serialized_len(g);
    // The group head is 22 bytes. Each alternate is a tag of 4, a source list of 22 + 24 and a
    // destination list of 22 + 48, together 120, and 22 + 2 * 120 is 262.
    ASSERT_EQ(glen, 262u);
    bytes buf(glen);
    ASSERT_EQ(kr_nf_flow_def_alternate_group_serialize(g, buf.data(), (int32_t)glen), 0);
    EXPECT_EQ(le32(&buf[0]), 4u);
    EXPECT_EQ(le32(&buf[4]), 262u);
    EXPECT_EQ(le32(&buf[14]), 2u) << "element count";
    EXPECT_EQ(le32(&buf[22]), 3u) << "first alternate";
    // The first alternate starts at 22, so its source list follows the tag at 26. That list is 46
    // bytes long, which puts the destination list at 26 + 46.
    EXPECT_EQ(le32(&buf[26]), 2u) << "its source list";
    EXPECT_EQ(le32(&buf[26 + 18]), 1u) << "of one field";
    EXPECT_EQ(le32(&buf[26 + 46]), 2u) << "its destination list";
    EXPECT_EQ(le32(&buf[26 + 46 + 18]), 2u) << "of two";
    EXPECT_EQ(le32(&buf[22 + 120]), 3u) << "second alternate";
    EXPECT_EQ(kr_nf_flow_def_alternate_group_serialize(g, buf.data(), (int32_t)glen - 1), -1);

    // A template: name, internal fields, both groups.
    flow_def_template_st *t = nullptr;
    ASSERT_EQ(flow_def_template_create(&t, "tmpl-1"), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_template_add_internal(t, FLOW_FIELD_TIME_LAST, 0), FLOW_STATUS_SUCCESS);
    t->alts = g;
    const uint32_t tlen = kr_nf_flow_def_template_serialized_len(t);
    // The fixed part of 45 bytes is a tag and a name array of 41. Behind it come the internal list
    // with one field, 22 + 24, and the group of 262, making 353.
    EXPECT_EQ(tlen, 45u + 22 + 24 + 262);
    buf.assign(tlen, 0xAA);
    ASSERT_EQ(kr_nf_flow_def_tempalte_serialize(t, buf.data(), (int32_t)tlen), 0);
    EXPECT_EQ(le32(&buf[0]), 5u);
    EXPECT_EQ(std::string((const char *)&buf[4]), "tmpl-1");
    // The name ends at offset 10, but its array runs to offset 44. The buffer was filled with
    // 0xAA, so a 0 here proves that the tail was written too.
    EXPECT_EQ(buf[44], 0) << "the name's array is copied whole";
    EXPECT_EQ(le32(&buf[45]), 2u);
    EXPECT_EQ(le32(&buf[45 + 46]), 4u) << "the alternates after the internal fields";
    EXPECT_EQ(kr_nf_flow_def_tempalte_serialize(t, buf.data(), (int32_t)tlen - 1), -1);
    // The group was attached by plain assignment. It is detached before the template goes, since
    // the test deletes it itself just afterwards.
    t->alts = nullptr;
    ASSERT_EQ(flow_def_template_delete(&t), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_alternate_group_delete(&g), FLOW_STATUS_SUCCESS);

    // A master: id, the three names whole, four words, its fields.
    flow_def_master_st *m = nullptr;
    ASSERT_EQ(flow_def_master_create(&m, "client", "master-a"), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_master_add_key(m, FLOW_FIELD_IPV4_SRC_ADDR, 0), FLOW_STATUS_SUCCESS);
    m->properties = 0x11, m->debug_config = 0x22, m->debug_mask = 0x33;
    const uint32_t mlen = kr_nf_flow_def_master_serialized_len(m);
    // The fixed part is the tag and id, 8 bytes, then names of 41, 41 and 81 bytes at 8, 49 and
    // 90, then four words from 171 on, which makes 187. One key field in its list adds 22 + 24.
    EXPECT_EQ(mlen, 187u + 22 + 24);
    buf.assign(mlen, 0xAA);
    ASSERT_EQ(kr_nf_flow_def_master_serialize(m, buf.data(), (int32_t)mlen), 0);
    EXPECT_EQ(le32(&buf[0]), 6u);
    EXPECT_EQ(le32(&buf[4]), m->id);
    EXPECT_EQ(std::string((const char *)&buf[8]), "client");
    EXPECT_EQ(std::string((const char *)&buf[49]), "master-a");
    EXPECT_EQ(std::string((const char *)&buf[90]), "User defined");
    EXPECT_EQ(le32(&buf[171]), 0x11u);
    EXPECT_EQ(le32(&buf[175]), m->record_size);
    EXPECT_EQ(le32(&buf[179]), 0x22u);
    EXPECT_EQ(le32(&buf[183]), 0x33u);
    EXPECT_EQ(le32(&buf[187]), 2u);
    // The first field lies behind the 22-byte list head, and 4 more bytes skip its tag to reach
    // the field id.
    EXPECT_EQ(le32(&buf[187 + 22 + 4]), (uint32_t)FLOW_FIELD_IPV4_SRC_ADDR);
    EXPECT_EQ(kr_nf_flow_def_master_serialize(m, buf.data(), (int32_t)mlen - 1), -1);
    ASSERT_EQ(flow_def_master_delete(&m), FLOW_STATUS_SUCCESS);

    const xty_build_cmd_st cmd{1, 2, 3, 4};
    buf.assign(20, 0);
    // A command is a tag and its four words. The length takes no argument because it is the same
    // for every command.
    EXPECT_EQ(kr_nf_xty_build_cmd_serialized_len(), 20u);
    ASSERT_EQ(kr_nf_xty_build_cmd_serialize(&cmd, buf.data(), 20), 0);
    bytes want;
    for (uint32_t v : {8u, 1u, 2u, 3u, 4u}) put32(want, v);
    EXPECT_EQ(buf, want);
    EXPECT_EQ(kr_nf_xty_build_cmd_serialize(&cmd, buf.data(), 19), -1);
}

// ---- Builds -----------------------------------------------------------------------------------

TEST_F(Serial, BuildsTravelAsTwelveProgramsInTheirOrder)
{
    xty_build_st *b = new_build();
    // The build starts with a tag and its total length, 8 bytes. Each program then needs a tag and
    // a code size even when empty, so 8 + 12 * 8 is 104.
    EXPECT_EQ(kr_nf_xty_build_serialized_len(b), 104u) << "12 empty programs";
    bytes buf(104);
    ASSERT_EQ(kr_nf_xty_build_serialize(b, buf.data(), 104), 0);
    EXPECT_EQ(le32(&buf[0]), 10u);
    EXPECT_EQ(le32(&buf[4]), 104u);
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(le32(&buf[8 + 8 * i]), 9u);
        EXPECT_EQ(le32(&buf[12 + 8 * i]), 0u);
    }

    // Output layer-3 LAST is the last program; input MPLS FIRST the third.
    set_program(&b->out_program[2][1], {{7, 8, 9, 10}}, 16);
    // Input programs precede output ones, ordered by layer and then FIRST before LAST. So [1][0]
    // of the input is index 1 * 2 + 0 = 2, and [2][1] of the output is index 6 + 2 * 2 + 1 = 11.
    set_program(&b->inp_program[1][0], {{1, 2, 3, 4}, {5, 6, 7, 8}}, 32);
    const uint32_t len = kr_nf_xty_build_serialized_len(b);
    ASSERT_EQ(len, 104u + 48);
    buf.assign(len + 1, 0xAA);
    // The size is checked for the whole build before anything is written: the comparison after
    // this call finds every byte still 0xAA.
    EXPECT_EQ(kr_nf_xty_build_serialize(b, buf.data(), (int32_t)len - 1), -1);
    EXPECT_EQ(buf, bytes(len + 1, 0xAA));
    ASSERT_EQ(kr_nf_xty_build_serialize(b, buf.data(), (int32_t)len), 0);
    EXPECT_EQ(buf[len], 0xAA);
    EXPECT_EQ(le32(&buf[8 + 16 + 4]), 32u) << "input MPLS FIRST";
    // Offset 48 is the build head of 8, two empty programs of 8 each, this program's own head of 8
    // and its first command of 16.
    EXPECT_EQ(le32(&buf[8 + 16 + 8 + 16]), 5u) << "its second command";
    // The last program takes 24 bytes, 8 of head and 16 of code, so it can be found from the end
    // whatever comes before it.
    EXPECT_EQ(le32(&buf[len - 24 + 4]), 16u) << "output layer 3 LAST";
    EXPECT_EQ(le32(&buf[len - 16]), 7u);

    // A program without code but with a size is refused, and so is its build.
    {
        LogCapture log;
        xty_build_program_st hollow{nullptr, 32};
        buf.assign(64, 0);
        EXPECT_EQ(kr_nf_xty_build_program_serialize(&hollow, buf.data(), 64), -1);
        b->out_program[0][0] = hollow;
        buf.assign(kr_nf_xty_build_serialized_len(b), 0);
        EXPECT_EQ(kr_nf_xty_build_serialize(b, buf.data(), (int32_t)buf.size()), -1);
        // The slot is emptied again so that the build is freed without a program that claims 32
        // bytes of code it does not have.
        b->out_program[0][0] = {};
        const std::string text = log.text();
        // The message is searched for and not compared whole, because the log holds the output of
        // both failing calls, the program's own and the build's.
        EXPECT_NE(text.find("DPANF_INTERNAL_ERR kr_nf_xty_build_program_serialize : program code ptr null with code "
                            "size 32\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("kr_nf_xty_build_program_serialize failed"), std::string::npos) << text;
    }
    kr_nf_build_free(b);
}

TEST_F(Serial, BuildShowListsLostFlowsTheStateAndEveryProgram)
{
    xty_build_st *b = new_build();
    {
        LogCapture log;
        EXPECT_EQ(kr_nf_build_show(b), 0u);
        // Programs without code print nothing, so an empty build shows just the state of the
        // distribution.
        EXPECT_EQ(log.text(), "Log packet size distribution: OFF\n");
    }
    b->lost_flows = 3;
    {
        LogCapture log;
        EXPECT_EQ(kr_nf_build_show(b), 0u);
        EXPECT_EQ(log.text(), "Lost flows: 3\nLog packet size distribution: OFF\n");
    }
    // The counter is cleared so that the next text starts with the distribution line; the lost
    // flows line appears only for a count other than 0.
    b->lost_flows = 0;
    // 40 bytes: two commands, the last 8 bytes not printed.
    set_program(&b->out_program[1][1], {{12, 28, 4, 0}, {300, 1, 22, 4444}, {9, 9, 9, 9}}, 40);
    {
        LogCapture log;
        EXPECT_EQ(kr_nf_build_show(b), 0u);
        // The first word of a command is printed on the left, and the other three as offset, size
        // and parameter: {12, 28, 4, 0} gives offset 28, size 4, param 0. The number 300 has no
        // special form.
        EXPECT_EQ(log.text(), "Log packet size distribution: OFF\n"
                              "OUTPUT program for layer MPLS in LAST feature point: code_size[40]\n"
                              "    12                                       offset:  28 size:   4 param:   0\n"
                              "    300                                      offset:   1 size:  22 param: 4444\n");
    }
    char title[KR_NF_BUILD_TITLE_SIZE];
    const std::string layer(40, 'l');
    kr_nf_build_program_title(title, "OUTPUT", layer.c_str(), "LAST");
    // The full title would be 25 + 40 + 22 = 87 characters. The title is cut to 80, losing the
    // last seven, and must still be terminated, as the string comparison reads it to its end.
    EXPECT_EQ(std::string(title), ("OUTPUT program for layer " + layer + " in LAST feature point").substr(0, 80));
    // Null code, a null program and a null title all return 3, the same value that
    // kr_nf_build_show gives for a null build.
    EXPECT_EQ(kr_nf_build_compiler_disassemble_program(&b->inp_program[0][0], "t"), 3u) << "no code";
    EXPECT_EQ(kr_nf_build_compiler_disassemble_program(nullptr, "t"), 3u);
    EXPECT_EQ(kr_nf_build_compiler_disassemble_program(&b->out_program[1][1], nullptr), 3u);
    EXPECT_EQ(kr_nf_build_show(nullptr), 3u);
    kr_nf_build_free(b);
}

TEST_F(Serial, PacketSizeDistributionTotalsAndShares)
{
    const std::string h1 = "\n   1-32   64   96  128  160  192  224  256  288  320  352  384  416\n  ";
    const std::string h2 = "\n    448  480  512  544  576 1024 1536 2048 2560 3072 3584 4096 4608\n  ";
    // Each entry is five characters wide, so zeros13.substr(5) leaves twelve of them. A case can
    // then put its own first share, such as " 1.00", in front and keep thirteen columns.
    std::string zeros13;
    for (int i = 0; i < 13; i++) zeros13 += " .000";
    struct Case {
        const char *what;
        uint64_t bucket0, bucket40, baseline0;
        std::string want;
    };
    // Shares are cut, not rounded: 999999990 of 999999999 prints .999. That total is still written
    // in full, while 2500000400 less its baseline of 400 is 2500000000 and prints as 2500M.
    const Case cases[] = {
        {"none", 0, 0, 0, "\nPacket size distribution (0 total packets):" + h1 + zeros13 + "\n" + h2 + zeros13 + "\n"},
        {"all in bucket 0", 7, 0, 0,
         "\nPacket size distribution (7 total packets):" + h1 + " 1.00" + zeros13.substr(5) + "\n" + h2 + zeros13 +
             "\n"},
        {"999999999 in full, an unshown bucket in the total", 999999990, 9, 0,
         "\nPacket size distribution (999999999 total packets):" + h1 + " .999" + zeros13.substr(5) + "\n" + h2 +
             zeros13 + "\n"},
        {"above, in millions; the baseline subtracted", 2500000400ull, 0, 400,
         "\nPacket size distribution (2500M total packets):" + h1 + " 1.00" + zeros13.substr(5) + "\n" + h2 +
             zeros13 + "\n"},
    };
    for (const Case &c : cases) {
        kr_nf_pkt_size_distr_t d{};
        // The table has 26 columns, so bucket 40 has none. Its 9 packets still count in the total
        // and so lower the share of bucket 0.
        d.counter[0] = c.bucket0, d.baseline[0] = c.baseline0, d.counter[40] = c.bucket40;
        LogCapture log;
        EXPECT_EQ(kr_nf_pkt_size_distr_show(&d), 0u);
        EXPECT_EQ(log.text(), c.want) << c.what;
    }
    EXPECT_EQ(kr_nf_pkt_size_distr_show(nullptr), 3u);

    // The build and the distribution live on the stack and are only linked by a pointer, so this
    // build is not passed to kr_nf_build_free.
    xty_build_st b{};
    kr_nf_pkt_size_distr_t d{};
    b.pkt_size_distr = &d;
    LogCapture log;
    EXPECT_EQ(kr_nf_build_show(&b), 0u);
    const std::string head = "Log packet size distribution: ON\n\nPacket size distribution (0 total packets):";
    // Only the start is compared, since the columns were checked above; what matters here is that
    // a build with a distribution says ON and goes on to print it.
    EXPECT_EQ(log.text().substr(0, head.size()), head);
    EXPECT_EQ(kr_nf_build_pkt_size_distr_show(nullptr), 3u);
    EXPECT_EQ(kr_nf_build_pkt_size_distr_show_state(nullptr), 3u);
}

TEST(BuildNames, OutOfRangeIsInvalid)
{
    // Cache types are tested at 0 and at 6, outside the valid values on either side. Directions,
    // by contrast, are invalid from 2 on.
    EXPECT_STREQ(kr_nf_cache_type_to_string(0), "INVALID");
    EXPECT_STREQ(kr_nf_cache_type_to_string(4), "workspace");
    EXPECT_STREQ(kr_nf_cache_type_to_string(6), "INVALID");
    EXPECT_STREQ(kr_nf_xty_direction_get_name(1), "OUTPUT");
    EXPECT_STREQ(kr_nf_xty_direction_get_name(2), "INVALID");
    EXPECT_STREQ(kr_nf_xty_traffic_type_get_name(0), "INVALID");
    EXPECT_STREQ(kr_nf_xty_traffic_type_get_name(4), "L2");
    EXPECT_STREQ(kr_nf_xty_traffic_type_get_name(5), "INVALID");
    // The traffic type can be negative, so the lower bound needs its own check besides the upper
    // one at 5.
    EXPECT_STREQ(kr_nf_xty_traffic_type_get_name(-1), "INVALID");
}

TEST_F(Serial, FlowDefinitionPrint)
{
    // The offsets 0 and 4 with sizes of 4 give the record size 8 expected in the print.
    test_def d{{FLOW_FIELD_IPV4_SRC_ADDR, 0, 4}, {FLOW_FIELD_CNT_PKTS, 4, 4, N}};
    {
        LogCapture log;
        kr_nf_print_flow_def(d);
        EXPECT_EQ(log.text(), "Flow Definition:\n  Users:           1\n  Key Offset:      0\n  #Keys:           1\n"
                              "  #Non-Keys:       1\n  #Internal:       0\n  Key-size:        4\n"
                              "  Non-Key-size:    4\n  Internal-size:   0\n  Record-size:     8\n"
                              "  Table-width:     0\n"
                              "    Field: " + std::to_string(FLOW_FIELD_IPV4_SRC_ADDR) +
                                  " Type: 1 size: 4 offset: 0 param: 0\n"
                                  "    Field: " + std::to_string(FLOW_FIELD_CNT_PKTS) +
                                  " Type: 2 size: 4 offset: 4 param: 0\n");
    }
    LogCapture log;
    // A null definition prints nothing at all, not even the heading.
    kr_nf_print_flow_def(nullptr);
    EXPECT_EQ(log.text(), "");
}

}  // namespace
