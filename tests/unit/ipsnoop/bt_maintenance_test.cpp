// The binding table as a whole, on the driven clock: aging (op 330), the
// paged export (op 329) and its refusals, the reconciliation of static
// bindings after a replay (ops 351 and 352), the bulk removals and op 551.
#include <string>
#include <vector>

#include "ipsnoop_test_util.h"

namespace {

using namespace snoop_test;

constexpr uint32_t P1 = 50, P2 = 51;

kr_dhcps_be_t binding(uint32_t n, uint32_t ltl, uint8_t type, uint32_t lease, uint16_t vlan = 10)
{
    kr_dhcps_be_t be{};
    const uint8_t ip[4] = {10, 0, (uint8_t)(n >> 8), (uint8_t)n};
    memcpy(&be.ip_addr, ip, 4);
    be.vlan = vlan;
    Mac m = mac_of(n);
    memcpy(be.mac, m.data(), 6);
    be.lltl = ltl;
    be.lease = lease;
    be.type = type;
    return be;
}

// An export buffer of 'n' records.
Bytes export_buf(uint32_t n, uint32_t start = 0, uint8_t mode = 0)
{
    Bytes b(13 + 29 * n, 0);
    kr_put_le32(&b[0], n);
    kr_put_le32(&b[4], start);
    b[12] = mode;
    return b;
}

struct exported {
    uint32_t status, num, start, remaining;
    std::vector<kr_dhcps_be_t> records;
};

class Maintenance : public Snoop {
protected:
    void SetUp() override
    {
        Snoop::SetUp();
        port(P1);
        port(P2);
    }
    static void insert(const kr_dhcps_be_t &be)
    {
        vmk_SpinlockLock(dhcps_bt_lock);
        EXPECT_EQ(kr_dhcps_binding_entry_insert(&kr_dhcp_bt, &be, 0, nullptr), 0u);
        vmk_SpinlockUnlock(dhcps_bt_lock);
    }
    static exported call(uint32_t (*op)(uint32_t, void *, uint32_t *), Bytes buf, int64_t length = -1)
    {
        exported out{};
        uint32_t len = length < 0 ? (uint32_t)buf.size() : (uint32_t)length;
        out.status = op(0, buf.data(), &len);
        out.num = kr_get_le32(&buf[0]);
        out.start = kr_get_le32(&buf[4]);
        out.remaining = kr_get_le32(&buf[8]);
        for (uint32_t k = 0; k < out.num && 13 + 29 * (k + 1) <= buf.size(); k++) {
            kr_dhcps_be_t be{};
            kr_dhcps_be_decode(&buf[13 + 29 * k], &be);
            out.records.push_back(be);
        }
        return out;
    }
    static uint32_t age_one() { return call(kr_dhcps_bt_age, export_buf(1)).num; }
    static bool has(uint32_t n, uint16_t vlan = 10)
    {
        vmk_SpinlockLock(dhcps_bt_lock);
        bool found = kr_dhcps_binding_node_lookup(&kr_dhcp_bt, mac_of(n).data(), vlan) != nullptr;
        vmk_SpinlockUnlock(dhcps_bt_lock);
        return found;
    }
    static uint32_t count() { return kr_dhcp_bt.cur_cnt; }
};

TEST_F(Maintenance, AgingOnTheDrivenClock)
{
    insert(binding(1, P1, 1, 0xFFFFFFFF));
    insert(binding(2, P1, 2, 50));   // static: never aged
    const uint32_t t = kr_platform_uptime();
    insert(binding(3, P1, 1, 100));
    vmksim_ClockAdvance(99 * 1000000ull);
    EXPECT_EQ(age_one(), 0u) << "at T + L - 1";
    vmksim_ClockAdvance(1 * 1000000ull);
    ASSERT_EQ(kr_platform_uptime(), t + 100);
    dp_test::notify_take();
    kr_dhcps_syslog = 6;
    exported e = call(kr_dhcps_bt_age, export_buf(1));
    EXPECT_EQ(e.status, 0u);
    ASSERT_EQ(e.num, 1u);
    EXPECT_EQ(e.records[0].state, 2u);
    EXPECT_EQ(e.records[0].lltl, P1) << "the LTL, not the interface index";
    EXPECT_EQ(e.records[0].lease, 100u) << "the stored lease";
    std::vector<dp_test::notice_t> sent = dp_test::notify_take();
    std::vector<uint32_t> types;
    for (const dp_test::notice_t &n : sent) types.push_back(n.type);
    // The binding's removal, its lease-expired record, the IP database's delete.
    EXPECT_EQ(types, (std::vector<uint32_t>{9, 11, 16}));
    if (sent.size() == 3) {
        EXPECT_EQ(kr_get_le32(&sent[0].data[13 + 25]), 2u);
        EXPECT_EQ(kr_get_le32(&sent[1].data[0]), 3u);
        EXPECT_EQ(kr_get_le32(&sent[1].data[4]), 6u);
        EXPECT_EQ(kr_get_le32(&sent[1].data[20]), 100u);
        EXPECT_EQ(sent[2].data[18], 2) << "a delete";
        EXPECT_EQ(sent[2].data[19], 1) << "reason 1";
    }
    kr_dhcps_syslog = 2;
    vmksim_ClockAdvance(1000000ull * 1000000ull);
    EXPECT_EQ(age_one(), 0u) << "the infinite lease and the static binding stay";
    EXPECT_EQ(count(), 2u);
}

TEST_F(Maintenance, OneAgedBindingPerCallOfOneRecord)
{
    for (uint32_t n = 1; n <= 3; n++) insert(binding(n, P1, 1, 10));
    vmksim_ClockAdvance(10 * 1000000ull);
    std::vector<uint32_t> got;
    for (int i = 0; i < 4; i++) got.push_back(age_one());
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 1, 1, 0}));
    // A larger buffer takes them all at once.
    for (uint32_t n = 1; n <= 3; n++) insert(binding(n, P1, 1, 10));
    vmksim_ClockAdvance(10 * 1000000ull);
    EXPECT_EQ(call(kr_dhcps_bt_age, export_buf(5)).num, 3u);
    EXPECT_EQ(count(), 0u);
}

TEST_F(Maintenance, ExportPagesAndModes)
{
    for (uint32_t n = 1; n <= 25; n++) insert(binding(n, P1, 1, 1000));
    vmksim_ClockAdvance(40 * 1000000ull);
    exported a = call(kr_dhcps_bulk_export_bind_table, export_buf(20, 0, 0));
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.num, 20u);
    EXPECT_EQ(a.start, 20u);
    EXPECT_EQ(a.remaining, 5u);
    // Newest first; the interface index for the LTL; the seconds left.
    EXPECT_EQ(a.records[0].mac[5], 25);
    EXPECT_EQ(a.records[0].lltl, 0x1c000000u + P1);
    EXPECT_EQ(a.records[0].lease, 960u);
    exported b = call(kr_dhcps_bulk_export_bind_table, export_buf(20, 20, 0));
    EXPECT_EQ(b.num, 5u);
    EXPECT_EQ(b.start, 20u);
    EXPECT_EQ(b.remaining, 0u);
    EXPECT_EQ(b.records[4].mac[5], 1);

    // Static bindings among them: mode 0 skips them but counts their
    // positions, mode 1 gives them with their LTLs, mode 2 the dynamic ones
    // with their LTLs.
    kr_dhcps_binding_table_flush(&kr_dhcp_bt);
    for (uint32_t n = 1; n <= 6; n++) insert(binding(n, P2, n % 2 == 0 ? 2 : 1, n % 2 == 0 ? 0xFFFFFFFF : 500));
    // The list, newest first: 6s 5d 4s 3d 2s 1d.
    exported m0 = call(kr_dhcps_bulk_export_bind_table, export_buf(2, 0, 0));
    ASSERT_EQ(m0.num, 2u);
    EXPECT_EQ(m0.records[0].mac[5], 5);
    EXPECT_EQ(m0.records[1].mac[5], 3);
    EXPECT_EQ(m0.start, 4u) << "positions count the static ones";
    EXPECT_EQ(m0.remaining, 2u);
    exported m0b = call(kr_dhcps_bulk_export_bind_table, export_buf(2, 4, 0));
    ASSERT_EQ(m0b.num, 1u);
    EXPECT_EQ(m0b.records[0].mac[5], 1);
    exported m1 = call(kr_dhcps_bulk_export_bind_table, export_buf(6, 0, 1));
    ASSERT_EQ(m1.num, 6u);
    EXPECT_EQ(m1.records[0].type, 2);
    EXPECT_EQ(m1.records[0].lltl, P2);
    EXPECT_EQ(m1.records[0].lease, 0xFFFFFFFFu);
    EXPECT_EQ(m1.remaining, 0u);
    exported m2 = call(kr_dhcps_bulk_export_bind_table, export_buf(6, 0, 2));
    ASSERT_EQ(m2.num, 3u);
    EXPECT_EQ(m2.records[0].lltl, P2);
    // An empty table.
    kr_dhcps_binding_table_flush(&kr_dhcp_bt);
    kr_dhcps_mark_static_invalid(0);
    kr_dhcps_delete_static_invalid(0);
    exported none = call(kr_dhcps_bulk_export_bind_table, export_buf(3, 7, 0));
    EXPECT_EQ(none.status, 0u);
    EXPECT_EQ(none.num, 0u);
    EXPECT_EQ(none.start, 7u);
}

// Buffers ops 329 and 330 refuse, each with its message and nothing changed.
TEST_F(Maintenance, BadExportBuffers)
{
    insert(binding(1, P1, 1, 1));
    vmksim_ClockAdvance(5 * 1000000ull);
    struct Case {
        const char *name;
        Bytes buf;
        int64_t length;
        const char *message;
    };
    const Case cases[] = {
        {"one byte more", export_buf(2), 13 + 29 * 2 + 1, "DHCPS_COPY_PACKET_FAIL %s: Not enough exp_table size"},
        {"one byte less", export_buf(2), 13 + 29 * 2 - 1, "DHCPS_COPY_PACKET_FAIL %s: Not enough exp_table size"},
        {"2048 records", export_buf(2048), -1, "DHCPS_NUM_ENTRY_ERROR %s: num_entries passed are invalid"},
        {"shorter than the header", export_buf(0), 12, "DHCPS_SIZE_ERROR %s: exp_table smaller than minimum size"},
        {"no records", export_buf(0), -1, "DHCPS_FAIL %s: nothing to do"},
    };
    for (auto op : {std::make_pair(kr_dhcps_bulk_export_bind_table, "kr_dhcps_bulk_export_bind_table"),
                    std::make_pair(kr_dhcps_bt_age, "kr_dhcps_bt_age")}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(op.second) + ": " + c.name);
            dp_test::log_clear();
            const Bytes sent = c.buf;
            Bytes buf = c.buf;
            uint32_t len = c.length < 0 ? (uint32_t)buf.size() : (uint32_t)c.length;
            EXPECT_EQ(op.first(0, buf.data(), &len), 0xFFFFFFFFu);
            EXPECT_EQ(buf, sent);
            char text[160];
            snprintf(text, sizeof text, c.message, op.second);
            EXPECT_EQ(dp_test::log_count(text), 1) << text;
        }
        uint32_t len = 42;
        EXPECT_EQ(op.first(0, nullptr, &len), 0xFFFFFFFFu);
        Bytes buf = export_buf(1);
        EXPECT_EQ(op.first(0, buf.data(), nullptr), 0xFFFFFFFFu);
    }
    EXPECT_EQ(count(), 1u) << "nothing was aged";
}

// Op 351 then 352 without a replay removes every static binding and
// relearns every dynamic one into the IP database; a static binding that
// the replay sent again survives.
TEST_F(Maintenance, StaticBindingsAfterAReplay)
{
    insert(binding(1, P1, 1, 1000));
    insert(binding(2, P1, 2, 0xFFFFFFFF));
    insert(binding(3, P2, 2, 0xFFFFFFFF));
    insert(binding(4, P2, 1, 1000));
    notices();
    EXPECT_EQ(kr_dhcps_mark_static_invalid(0), 0u);
    insert(binding(3, P2, 2, 0xFFFFFFFF));   // the replay sends this one again
    EXPECT_EQ(kr_dhcps_delete_static_invalid(0), 0u);
    EXPECT_TRUE(has(1));
    EXPECT_FALSE(has(2));
    EXPECT_TRUE(has(3));
    EXPECT_TRUE(has(4));
    vmk_SpinlockLock(dhcps_bt_lock);
    const kr_dhcps_be_t kept = binding(3, P2, 2, 0);
    EXPECT_EQ(kr_dhcps_static_binding_filter_node_lookup(&kr_dhcps_sbt_filter, P2, 10, kept.ip_addr), 1u);
    const kr_dhcps_be_t gone = binding(2, P1, 2, 0);
    EXPECT_EQ(kr_dhcps_static_binding_filter_node_lookup(&kr_dhcps_sbt_filter, P1, 10, gone.ip_addr), 0u);
    vmk_SpinlockUnlock(dhcps_bt_lock);
    // Newest first: 4 learnt, 3 learnt (confirmed), 2 forgotten, 1 learnt;
    // all reason 1, the learnt ones with their MACs.
    const uint32_t bd = 0;   // VLAN 10 has no bridge domain here
    EXPECT_EQ(notices(), bytes_of({add(ip4(10, 0, 0, 4), P2, bd, 1, mac_of(4)), add(ip4(10, 0, 0, 3), P2, bd, 1, mac_of(3)),
                                   del(ip4(10, 0, 0, 2), P1, bd, 1, Mac{}), add(ip4(10, 0, 0, 1), P1, bd, 1, mac_of(1))}));
    // A walk over a replayed table again: nothing to forget, every address known already.
    EXPECT_EQ(kr_dhcps_mark_static_invalid(0), 0u);
    insert(binding(3, P2, 2, 0xFFFFFFFF));
    EXPECT_EQ(kr_dhcps_delete_static_invalid(0), 0u);
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(count(), 3u);
}

// The bulk removals take dynamic bindings only: flush all of them, the
// deletions those of one port or one VLAN; static bindings and their filter
// nodes stay.
TEST_F(Maintenance, BulkRemovalsKeepStaticBindings)
{
    insert(binding(1, P1, 1, 1000, 10));
    insert(binding(2, P1, 1, 1000, 20));
    insert(binding(3, P2, 1, 1000, 10));
    insert(binding(4, P1, 2, 0xFFFFFFFF, 10));
    insert(binding(5, P2, 2, 0xFFFFFFFF, 20));
    dp_test::notify_take();
    kr_dhcps_delete_ltl_be(&kr_dhcp_bt, P1, 1);
    EXPECT_FALSE(has(1));
    EXPECT_FALSE(has(2, 20));
    EXPECT_TRUE(has(3));
    EXPECT_TRUE(has(4));
    size_t nines = 0, sixteens = 0;
    for (const dp_test::notice_t &n : dp_test::notify_take()) (n.type == 9 ? nines : sixteens)++;
    EXPECT_EQ(nines, 2u) << "asked to notify";
    EXPECT_EQ(sixteens, 2u) << "the IP database's deletes";
    insert(binding(2, P1, 1, 1000, 20));
    kr_dhcps_delete_vlan_bes(&kr_dhcp_bt, 20 + 65536, 0);
    EXPECT_FALSE(has(2, 20)) << "compared as 16 bits";
    EXPECT_TRUE(has(3));
    EXPECT_TRUE(has(5, 20));
    kr_dhcps_binding_table_flush(&kr_dhcp_bt);
    EXPECT_FALSE(has(3));
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(kr_dhcps_sbt_filter.cur_cnt, 2u);
    for (const dp_test::notice_t &n : dp_test::notify_take()) EXPECT_NE(n.type, 9u) << "not asked to notify";
}

// Op 551 hands its word to the agent as notification 22; without it nothing is sent.
TEST_F(Maintenance, ClearedBindingsNotice)
{
    dp_test::notify_take();
    uint8_t word[4] = {1, 0, 0, 0x80};
    EXPECT_EQ(kr_dhcps_clear_dyn_binding(0, word), 0u);
    std::vector<dp_test::notice_t> got = dp_test::notify_take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, 22u);
    EXPECT_EQ(got[0].data, (Bytes{1, 0, 0, 0x80}));
    EXPECT_EQ(kr_dhcps_clear_dyn_binding(0, nullptr), 0xFFFFFFFFu);
    EXPECT_TRUE(dp_test::notify_take().empty());
}

}  // namespace
