// Mirroring sessions and their operations: creation, change and removal of
// local and remote sessions, filters, the session report, the mirroring
// port, and the refusals of settings that cannot work.
#include <gtest/gtest.h>

#include <cstring>

#include "kr_bytes.h"
#include "krdpa_call.h"
#include "krpixmtable.h"
#include "mirror_env.h"
#include "vmksim.h"

using namespace mirror_test;

namespace {

class Sessions : public ::testing::Test {
protected:
    static void SetUpTestSuite() { span_start(); }
    static void TearDownTestSuite() { span_stop(); }
    void TearDown() override { kr_span_cleanup(0); }

    // The six words of session 'n' in operation 305's report.
    static std::vector<uint32_t> report(uint32_t n, uint32_t *ip = nullptr)
    {
        std::vector<uint8_t> buf(KR_SPAN_ALL_INFO_SIZE);
        uint32_t count = KR_SPAN_ALL_INFO_SIZE;
        EXPECT_EQ(kr_span_get_all_sessions_info(0, buf.data(), &count), 0u);
        if (ip != nullptr) *ip = kr_get_le32(buf.data());
        std::vector<uint32_t> w;
        for (uint32_t i = 0; i < 6; i++) w.push_back(kr_get_le32(&buf[4 + 24 * n + 4 * i]));
        return w;
    }
};

TEST_F(Sessions, LocalSessionsAreNumberedUpTo64AndKeepOneDestinationList)
{
    EXPECT_EQ(kr_add_span_data(0, span_data(65, 0, 0).data()), 2u);
    EXPECT_EQ(kr_add_span_data(0, nullptr), 2u);
    EXPECT_EQ(kr_add_span_data(0, span_data(64, 0, 2).data()), 2u) << "a remote record is no local session";
    EXPECT_EQ(report(64)[0], KR_SPAN_SSN_UNUSED);

    ASSERT_EQ(kr_add_span_data(0, span_data(64, 0, 0).data()), 0u);
    std::vector<uint32_t> first = report(64);
    EXPECT_EQ(first[0], 64u);
    EXPECT_GE(first[2], KR_PIXM_POOL_FIRST);
    ASSERT_EQ(kr_add_span_data(0, span_data(64, 0, 0).data()), 0u);
    EXPECT_EQ(report(64)[2], first[2]) << "a repeated record keeps the destination list";

    EXPECT_EQ(kr_remove_span_data(65), 2u);
    EXPECT_EQ(kr_remove_span_data(64), 0u);
    EXPECT_EQ(report(64), (std::vector<uint32_t>{KR_SPAN_SSN_UNUSED, 0, 0, 0, 0, 0}));
    EXPECT_EQ(kr_remove_span_data(64), 0u) << "removing an unused session succeeds";
}

TEST_F(Sessions, RemoteSessionsKeepTheirSettingsAndAddress)
{
    const uint32_t ip = 0x0A010203;   // 10.1.2.3, host order
    EXPECT_EQ(kr_add_erspan_data(0, span_data(5, ip, 0, 300, 64, 5, 0, 1500, 0).data()), 2u)
        << "a local record is no remote session";
    EXPECT_EQ(kr_span_session_in_use(5), nullptr);
    ASSERT_EQ(kr_add_erspan_data(0, span_data(5, ip, 2, 300, 0x140, 5, 46, 1500, 0).data()), 0u);
    const kr_span_session_t *s = kr_span_session_in_use(5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->hdr_ver, 2u) << "0 stands for type II";
    EXPECT_EQ(s->ttl, 0x40) << "low byte";
    EXPECT_EQ(s->dscp, 46);
    EXPECT_EQ(report(5), (std::vector<uint32_t>{5, ip, 0, 2, 300, 2}));
    ASSERT_EQ(kr_add_erspan_data(0, span_data(5, 0, 2, 301, 64, 5, 0, 1400, 3).data()), 0u);
    EXPECT_EQ(report(5), (std::vector<uint32_t>{5, ip, 0, 2, 301, 3})) << "a zero address keeps the old one";

    // A remote session's destination operation replaces its address.
    EXPECT_EQ(kr_span_add_dest(5, dst_rec(0, 0x0A010204).data()), 0u);
    EXPECT_EQ(report(5)[1], 0x0A010204u);
}

// Copies must not go to every host, a group or this host, and a datagram
// must have room for a frame byte behind its headers.
TEST_F(Sessions, RemoteSettingsThatCannotWorkAreRefused)
{
    struct Case {
        const char *name;
        uint32_t dst, mtu, hdr_ver, want;
    } cases[] = {
        {"ordinary address", 0xC0A80001, 1500, 2, 0},
        {"broadcast", 0xFFFFFFFF, 1500, 2, 2},
        {"multicast", 0xE0000005, 1500, 2, 2},
        {"last multicast", 0xEFFFFFFF, 1500, 2, 2},
        {"loopback", 0x7F000001, 1500, 2, 2},
        {"class E is the operator's choice", 0xF0000001, 1500, 2, 0},
        {"mtu equal to the type II headers", 0x0A000001, 36, 2, 2},
        {"one byte for the frame, type II", 0x0A000001, 37, 2, 0},
        {"mtu equal to the type III headers", 0x0A000001, 48, 3, 2},
        {"one byte for the frame, type III", 0x0A000001, 49, 3, 0},
        {"mtu 0", 0x0A000001, 0, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_remove_span_data(7);
        EXPECT_EQ(kr_add_erspan_data(0, span_data(7, c.dst, 2, 1, 64, 0, 0, c.mtu, c.hdr_ver).data()), c.want);
        EXPECT_EQ(kr_span_session_in_use(7) != nullptr, c.want == 0);
    }
    ASSERT_EQ(kr_add_erspan_data(0, span_data(7, 0x0A000001, 2, 1, 64, 0, 0, 1500, 2).data()), 0u);
    for (uint32_t bad : {0u, 0xFFFFFFFFu, 0xE0000001u, 0x7F000001u}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(kr_span_add_dest(7, dst_rec(0, bad).data()), 2u);
        EXPECT_EQ(report(7)[1], 0x0A000001u);
    }
    // A destination list for a remote session used to zero its address.
    std::vector<uint8_t> list(12);
    kr_put_le32(&list[0], 7);
    kr_put_le32(&list[4], 1);
    kr_put_le32(&list[8], 50);
    uint32_t count = 12;
    EXPECT_EQ(kr_span_add_rem_dest_list(0, list.data(), &count), 0u);
    EXPECT_EQ(report(7)[1], 0x0A000001u);
}

TEST_F(Sessions, FiltersOutliveTheSessionAndReadBackWhole)
{
    ASSERT_EQ(kr_add_span_data(0, span_data(3, 0, 0).data()), 0u);
    EXPECT_EQ(kr_set_span_filter(0, filter_rec(65, 0, {1}).data()), 2u);
    EXPECT_EQ(kr_set_span_filter(0, filter_rec(4, 0, {1}).data()), 2u) << "unused session";
    ASSERT_EQ(kr_set_span_filter(0, filter_rec(3, 0, {100, 4095}).data()), 0u);
    ASSERT_EQ(kr_set_span_filter(0, filter_rec(3, 1, {200}).data()), 0u);
    EXPECT_EQ(kr_set_span_filter(0, filter_rec(3, 2, {7}).data()), 0u) << "unknown direction: nothing changes";

    std::vector<uint8_t> rx(KR_SPAN_FILTER_SIZE), tx(KR_SPAN_FILTER_SIZE);
    uint32_t count = KR_SPAN_FILTER_SIZE;
    ASSERT_EQ(kr_remove_span_data(3), 0u);
    ASSERT_EQ(kr_get_span_ssn_filter_rx(3, rx.data(), &count), 0u) << "the session need not be in use";
    ASSERT_EQ(kr_get_span_ssn_filter_tx(3, tx.data(), &count), 0u);
    const std::vector<uint8_t> want_rx = filter_rec(3, 0, {100, 4095}), want_tx = filter_rec(3, 1, {200});
    EXPECT_EQ(std::vector<uint8_t>(want_rx.begin() + 8, want_rx.end()), rx);
    EXPECT_EQ(std::vector<uint8_t>(want_tx.begin() + 8, want_tx.end()), tx);

    for (uint32_t bad : {511u, 513u, 0u}) {
        count = bad;
        EXPECT_EQ(kr_get_span_ssn_filter_rx(3, rx.data(), &count), 2u) << bad;
        EXPECT_EQ(kr_get_span_ssn_filter_tx(3, tx.data(), &count), 2u) << bad;
    }
    count = KR_SPAN_FILTER_SIZE;
    EXPECT_EQ(kr_get_span_ssn_filter_rx(KR_SPAN_SSN_UNUSED, rx.data(), &count), 2u);
    EXPECT_EQ(kr_get_span_ssn_filter_tx(65, tx.data(), &count), 2u);
    EXPECT_EQ(kr_get_span_ssn_filter_rx(3, nullptr, &count), 2u);
}

TEST_F(Sessions, ReportVlanAndMirroringPort)
{
    std::vector<uint8_t> buf(2000, 0xAB);
    uint32_t count = 1563;
    EXPECT_EQ(kr_span_get_all_sessions_info(0, buf.data(), &count), 2u);
    count = 2000;
    EXPECT_EQ(kr_span_get_all_sessions_info(0, buf.data(), &count), 0u);
    EXPECT_EQ(count, 2000u) << "the count stays as given";
    EXPECT_EQ(buf[1563] != 0xAB, true);
    EXPECT_EQ(buf[1564], 0xAB) << "1564 bytes written";

    uint8_t w[4];
    kr_put_le32(w, 77);
    EXPECT_EQ(kr_set_span_vlan(0, w), 0u);
    kr_put_le32(w, 0);
    EXPECT_EQ(kr_get_span_vlan(0, w), 0u);
    EXPECT_EQ(kr_get_le32(w), 77u);
    EXPECT_EQ(kr_get_span_vlan(0, nullptr), 2u);

    kr_port_entry_t *span = kr_get_valid_port_entry(KR_LTL_SPAN);
    ASSERT_NE(span, nullptr) << "LTL 3 exists while the feature runs";
    const uint8_t mac[6] = {0x02, 0xC4, 0x19, 0, 0, 3};
    memcpy(span->mac, mac, 6);
    uint8_t got[6] = {};
    EXPECT_EQ(kr_get_span_mac(0, got), 0u);
    EXPECT_EQ(memcmp(got, mac, 6), 0);
    EXPECT_EQ(kr_get_span_mac(0, nullptr), 2u);

    log_clear();
    EXPECT_EQ(kr_span_do_exit(5), 1);
    EXPECT_EQ(log_count("SPAN_EXIST_CODE_ERROR Invalid failure code 5 given to kr_span_do_exit"), 1);
    EXPECT_NE(sessions_array, nullptr) << "nothing undone";
}

// The operations' rows: the call forms and the record sizes the dispatcher
// checks before a handler reads or writes a caller's buffer.
TEST_F(Sessions, OperationRowsCarryTheirRecords)
{
    struct Row {
        uint32_t op, form, rec1, elem1;
    } rows[] = {
        {99, 2, 36, 0},   {100, 16, 0, 0}, {105, 1, 4, 0},   {106, 2, 4, 0},   {107, 1, 6, 0},   {158, 2, 24, 0},
        {159, 2, 24, 0},  {160, 2, 12, 0}, {161, 2, 12, 0},  {168, 2, 520, 0}, {246, 16, 0, 0},  {305, 5, 0, 1},
        {448, 2, 36, 0},  {480, 6, 0, 1},  {481, 6, 0, 1},   {576, 5, 0, 1},   {631, 5, 0, 1},   {632, 5, 0, 1},
        {633, 5, 0, 1},   {671, 16, 0, 0}, {706, 5, 0, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.op);
        const kr_dpa_op_t &op = kr_dpa_op_table[r.op];
        ASSERT_NE(op.handler, nullptr);
        EXPECT_EQ(op.form, r.form);
        EXPECT_EQ(op.sizes.rec1, r.rec1);
        EXPECT_EQ(op.sizes.elem1, r.elem1);
    }
}

TEST_F(Sessions, DumpListsTheUsedSessions)
{
    ASSERT_EQ(kr_add_span_data(0, span_data(2, 0, 0).data()), 0u);
    ASSERT_EQ(kr_add_erspan_data(0, span_data(9, 0x0A000001, 2, 513, 64, 0, 0, 1500, 2).data()), 0u);
    size_t before = vmksim_LogText("dravik").size();
    EXPECT_EQ(kr_dump_span_sessions(nullptr), 0);
    EXPECT_EQ(vmksim_LogText("dravik").substr(before),
              "hw_ssn_id     dst_ltl       erspan_id\n"
              "        2         0         0\n"
              "        9  167772161       513\n");
}

}  // namespace
