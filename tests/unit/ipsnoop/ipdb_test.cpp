// The IP database: learning, moves and limits with the exact notices they
// send (read both from notification 16 and from the overlay's calls), the
// attach and detach of a port, the replays to one feature, the operations
// that read the tables, the stored-address round trip, and its start.
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ipsnoop_test_util.h"
#include "kr_dp_notify.h"
#include "kr_host_ports.h"
#include "krheap.h"
#include "krpod_features.h"

namespace {

using namespace snoop_test;

constexpr uint32_t P1 = 50, P2 = 51, P3 = 52;
const Mac M1 = mac_of(0x11), M2 = mac_of(0x22);
const uint32_t A = ip4(10, 0, 0, 1);

class Ipdb : public Snoop {
protected:
    void SetUp() override
    {
        Snoop::SetUp();
        port(P1, "vm-one");
        port(P2, "vm-two");
        port(P3, "vm-one");   // a second NIC of the first machine
    }
    // The opaque-data change flag of the IP database's property of a virtual port.
    static uint32_t &pod_changed(uint32_t ltl) { return kr_veth_port_table[ltl - KR_LTL_VIRT_FIRST].change_notify[2]; }
    static uint32_t row_count(uint32_t ltl) { return kr_ipdb_port_table[ltl].count; }
};

// Learning, moving and limits: each case from an empty table, with the whole
// sequence of notices it gives.
TEST_F(Ipdb, LearnMoveAndLimitCases)
{
    struct Case {
        const char *name;
        std::function<void()> run;
        std::function<std::vector<notice>()> want;
        uint32_t entries;
        const char *log;
    };
    auto ten_on = [](uint32_t ltl, uint32_t net) {
        for (uint32_t i = 0; i < 10; i++) learn(net + i, ltl, 10, 0, mac_of(i));
    };
    auto ten_adds = [](uint32_t ltl, uint32_t net) {
        std::vector<notice> v;
        for (uint32_t i = 0; i < 10; i++) v.push_back(add(net + i, ltl, 10, 0, mac_of(i)));
        return v;
    };
    const Case cases[] = {
        {"a new address", [] { learn(A, P1, 10, 0, M1); }, [] { return std::vector<notice>{add(A, P1, 10, 0, M1)}; }, 1,
         nullptr},
        {"learnt again on the same port: nothing", [] { learn(A, P1, 10, 0, M1); learn(A, P1, 10, 0, M2); },
         [] { return std::vector<notice>{add(A, P1, 10, 0, M1)}; }, 1, nullptr},
        {"the same address in two bridge domains is two entries",
         [] { learn(A, P1, 10, 0, M1); learn(A, P2, 20, 0, M2); },
         [] { return std::vector<notice>{add(A, P1, 10, 0, M1), add(A, P2, 20, 0, M2)}; }, 2, nullptr},
        {"the same machine in a new bridge domain forgets the old one",
         [] { learn(A, P1, 10, 1, M1); learn(A, P3, 20, 0, M2); },
         [] { return std::vector<notice>{add(A, P1, 10, 1, M1), del(A, P1, 10, 0, M1), add(A, P3, 20, 0, M2)}; }, 1,
         nullptr},
        {"a move to another port keeps the entry's MAC", [] { learn(A, P1, 10, 0, M1); learn(A, P2, 10, 0, M2); },
         [] { return std::vector<notice>{add(A, P1, 10, 0, M1), change(A, P2, P1, 10, 0, M2)}; }, 1, nullptr},
        {"a DHCP-learnt request raises the reason", [] { learn(A, P1, 10, 0, M1); learn(A, P1, 10, 1, M2); },
         [] { return std::vector<notice>{add(A, P1, 10, 0, M1), change(A, P1, P1, 10, 1, M1)}; }, 1, nullptr},
        {"a DHCP-learnt request from another port raises, then moves",
         [] { learn(A, P1, 10, 0, M1); learn(A, P2, 10, 1, M2); },
         [] {
             return std::vector<notice>{add(A, P1, 10, 0, M1), change(A, P2, P1, 10, 1, M1), change(A, P2, P1, 10, 1, M2)};
         },
         1, nullptr},
        {"the 11th address of a port", [&] { ten_on(P1, ip4(10, 1, 0, 1)); learn(A, P1, 10, 0, M1); },
         [&] { return ten_adds(P1, ip4(10, 1, 0, 1)); }, 10,
         "IPDB_MAX_TABLE kripdb: Not learning IP 10.0.0.1! Max number of IPs 10 reached on ltl 50!"},
        {"a move onto a full port forgets the address with a notice",
         [&] { ten_on(P2, ip4(10, 1, 0, 1)); learn(A, P1, 10, 1, M1); learn(A, P2, 10, 1, M2); },
         [&] {
             std::vector<notice> v = ten_adds(P2, ip4(10, 1, 0, 1));
             v.push_back(add(A, P1, 10, 1, M1));
             v.push_back(del(A, P1, 10, 1, M1));
             return v;
         },
         10, "IPDB_MAX_TABLE kripdb: Not learning IP 10.0.0.1! Max number of IPs 10 reached on ltl 51!"},
        {"the 513th address",
         [] {
             for (uint32_t i = 0; i < 513; i++) {
                 const uint32_t ltl = 60 + i / 10;
                 if (i % 10 == 0) port(ltl);
                 learn(ip4(10, 2, i >> 8, i & 0xFF), ltl, 10, 0, mac_of(i));
             }
         },
         [] {
             std::vector<notice> v;
             for (uint32_t i = 0; i < 512; i++)
                 v.push_back(add(ip4(10, 2, i >> 8, i & 0xFF), 60 + i / 10, 10, 0, mac_of(i)));
             return v;
         },
         512, "IPDB_MAX_TABLE kripdb: Not learning IP 10.2.2.0! Max number of IPs 512 reached!"},
        {"unlearning an absent address still sends a delete", [] { unlearn(A, P1, 10, 1, M1); },
         [] { return std::vector<notice>{del(A, P1, 10, 1, M1)}; }, 0,
         "IPDB_DEL_FAIL kr_ipdb_unlearn_ip: Trying to delete non existant entry ltl 50 IP 10.0.0.1 bd 10"},
        {"unlearning a learnt address", [] { learn(A, P1, 10, 1, M1); unlearn(A, P1, 10, 1, M1); },
         [] { return std::vector<notice>{add(A, P1, 10, 1, M1), del(A, P1, 10, 1, M1)}; }, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_ipdb_exit();
        ASSERT_EQ(kr_ipdb_init(), 0);
        notices();
        overlay_calls();
        dp_test::log_clear();
        c.run();
        expect_notices(c.want());
        EXPECT_EQ(kr_ipdb_total_ips(), c.entries);
        EXPECT_EQ(walk_433().size(), c.entries);
        if (c.log != nullptr) {
            EXPECT_EQ(dp_test::log_count(c.log), 1) << c.log;
        }
    }
}

// After the move above, the entry's record: the new port, the old MAC.
TEST_F(Ipdb, AMovedEntryKeepsItsMac)
{
    learn(A, P1, 10, 0, M1);
    learn(A, P2, 10, 0, M2);
    std::vector<Bytes> all = walk_433();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(kr_get_le32(&all[0][KR_IPDB_REC_LTL]), P2);
    EXPECT_EQ(Bytes(all[0].begin() + KR_IPDB_REC_MAC, all[0].end()), Bytes(M1.begin(), M1.end()));
    EXPECT_EQ(row_count(P1), 0u);
    EXPECT_EQ(row_count(P2), 1u);
}

// Detach forgets every address of the port with detach 1; attach learns the
// stored ones with a zero MAC; an attach whose notification was not sent
// does not reach the database. Every row change marks the port's opaque
// data changed.
TEST_F(Ipdb, DetachAndAttachThroughTheAttachNotification)
{
    auto record = [](uint8_t op, uint32_t ltl) {
        Bytes rec(KR_ATTACH_REC_SIZE, 0);
        rec[KR_ATTACH_OP_OFF] = op;
        kr_put_le32(&rec[KR_ATTACH_PORT_INDEX_OFF], ltl - KR_LTL_VIRT_FIRST);
        return rec;
    };
    for (uint32_t i = 0; i < 3; i++) learn(A + i, P1, 10 + i, 0, mac_of(i));
    notices();
    overlay_calls();
    pod_changed(P1) = 0;
    Bytes detach = record(2, P1);
    ASSERT_EQ(kr_datapath_attach(detach.data()), 0);
    std::vector<dp_test::notice_t> got = dp_test::notify_take();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].type, 2u);
    // Newest first, as the row holds them.
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(got[1 + i].data, del(A + 2 - i, P1, 12 - i, 0, mac_of(2 - i), 1).bytes()) << i;
    EXPECT_EQ(overlay_calls().size(), 3u);
    EXPECT_EQ(row_count(P1), 0u);
    EXPECT_EQ(kr_ipdb_total_ips(), 0u);
    EXPECT_EQ(pod_changed(P1), 1u);

    // Two stored addresses of P2 become live at its attach.
    pod_changed(P2) = 0;
    for (uint32_t i = 0; i < 2; i++) {
        kr_ipdb_entry_t stored{};
        stored.ip_addr = ip4(10, 9, 0, 1 + i);
        stored.ltl = P2;
        stored.bd = 30;
        kr_ipdb_add_to_port_pod_table(&stored);
    }
    EXPECT_EQ(pod_changed(P2), 0u) << "the stored rows are not what the record is written from";
    Bytes attach = record(1, P2);
    dp_test::notify_refuse(true);
    EXPECT_EQ(kr_datapath_attach(attach.data()), -1);
    dp_test::notify_refuse(false);
    EXPECT_EQ(kr_ipdb_total_ips(), 0u) << "an attach that was not told the agent";
    kr_ipdb_entry_t back[KR_IPDB_PORT_MAX_ADDRS];
    EXPECT_EQ(kr_ipdb_port_pod_table_read(P2, back, KR_IPDB_PORT_MAX_ADDRS), 2u);
    ASSERT_EQ(kr_datapath_attach(attach.data()), 0);
    got = dp_test::notify_take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].type, 2u);
    EXPECT_EQ(got[1].data, add(ip4(10, 9, 0, 2), P2, 30, 0, Mac{}).bytes());
    EXPECT_EQ(got[2].data, add(ip4(10, 9, 0, 1), P2, 30, 0, Mac{}).bytes());
    EXPECT_EQ(kr_ipdb_port_pod_table_read(P2, back, KR_IPDB_PORT_MAX_ADDRS), 0u);
    EXPECT_EQ(row_count(P2), 2u);
    EXPECT_EQ(pod_changed(P2), 1u);

    // Learning and forgetting mark it too.
    pod_changed(P3) = 0;
    learn(A, P3, 10);
    EXPECT_EQ(pod_changed(P3), 1u);
    pod_changed(P3) = 0;
    unlearn(A, P3, 10);
    EXPECT_EQ(pod_changed(P3), 1u);
    // Other operations are ignored.
    Bytes update = record(3, P2);
    kr_ipdb_attach_notify(update.data());
    EXPECT_EQ(row_count(P2), 2u);
}

// Operation 433 from a zeroed record: every entry once, bucket by bucket,
// newest first inside one, then 4.
TEST_F(Ipdb, Op433WalksEveryEntryOnceInBucketOrder)
{
    std::vector<std::pair<uint32_t, uint32_t>> learnt;
    for (uint32_t i = 0; i < 40; i++) {
        const uint32_t ip = ip4(10, 3, i / 7, (i * 37) & 0xFF), bd = 10 + i % 3;
        if (std::find(learnt.begin(), learnt.end(), std::make_pair(ip, bd)) != learnt.end()) continue;
        const uint32_t ltl = 70 + i / 8;
        if (kr_get_valid_port_entry(ltl) == nullptr) port(ltl);
        learn(ip, ltl, bd, 0, mac_of(i));
        learnt.emplace_back(ip, bd);
    }
    uint32_t status = 0;
    std::vector<Bytes> got = walk_433(&status);
    EXPECT_EQ(status, 4u);
    ASSERT_EQ(got.size(), learnt.size());
    std::vector<std::pair<uint32_t, uint32_t>> expect;
    for (uint32_t bucket = 0; bucket < 16; bucket++)
        for (auto it = learnt.rbegin(); it != learnt.rend(); ++it)
            if (it->first % 16 == bucket) expect.push_back(*it);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (const Bytes &r : got) seen.emplace_back(kr_get_le32(&r[KR_IPDB_REC_IP]), kr_get_le32(&r[KR_IPDB_REC_BD]));
    EXPECT_EQ(seen, expect);

    // A record naming an entry that is gone, and no record at all.
    uint8_t rec[KR_IPDB_RECORD_SIZE] = {};
    kr_put_le32(rec, ip4(10, 200, 0, 1));
    EXPECT_EQ(kr_ipdb_get_next_ip_table_entry(0, rec), 4u);
    EXPECT_EQ(kr_ipdb_get_next_ip_table_entry(0, nullptr), 2u);
    // A walk of an empty table ends at once.
    kr_ipdb_exit();
    ASSERT_EQ(kr_ipdb_init(), 0);
    EXPECT_TRUE(walk_433(&status).empty());
    EXPECT_EQ(status, 4u);
}

TEST_F(Ipdb, PortTableAndAddressOfAPortInABridgeDomain)
{
    for (uint32_t i = 0; i < 3; i++) learn(A + i, P1, 10 + i);
    Bytes recs(KR_IPDB_PORT_TABLE_SIZE, 0);
    kr_put_le32(&recs[KR_IPDB_PORT_REC_LTL], P1);
    uint32_t len = KR_IPDB_PORT_TABLE_SIZE;
    EXPECT_EQ(kr_ipdb_get_port_table(0, recs.data(), &len), 4u);
    Bytes want(KR_IPDB_PORT_TABLE_SIZE, 0);
    kr_put_le32(&want[KR_IPDB_PORT_REC_LTL], P1);   // the LTL is not written, so stays
    for (uint32_t i = 0; i < 3; i++) {
        kr_put_le32(&want[12 * i], A + 2 - i);
        kr_put_le32(&want[12 * i + 8], 12 - i);
    }
    EXPECT_EQ(recs, want);
    // A port without addresses, one out of range, no buffer.
    Bytes empty(KR_IPDB_PORT_TABLE_SIZE, 0);
    kr_put_le32(&empty[4], P2);
    EXPECT_EQ(kr_ipdb_get_port_table(0, empty.data(), &len), 4u);
    Bytes far(KR_IPDB_PORT_TABLE_SIZE, 0xEE);
    kr_put_le32(&far[4], 569);
    const Bytes far_sent = far;
    EXPECT_EQ(kr_ipdb_get_port_table(0, far.data(), &len), 1u);
    EXPECT_EQ(far, far_sent) << "nothing is written for an LTL out of range";
    EXPECT_EQ(kr_ipdb_get_port_table(0, nullptr, &len), 2u);

    // Operation 432: the port's address in one bridge domain.
    uint8_t rec[KR_IPDB_RECORD_SIZE] = {};
    kr_put_le32(rec + KR_IPDB_REC_LTL, P1);
    kr_put_le32(rec + KR_IPDB_REC_BD, 11);
    EXPECT_EQ(kr_ipdb_get_ip_table_info(0, rec), 0u);
    EXPECT_EQ(kr_get_le32(rec), A + 1);
    kr_put_le32(rec, 0);
    kr_put_le32(rec + KR_IPDB_REC_BD, 99);
    EXPECT_EQ(kr_ipdb_get_ip_table_info(0, rec), 0u);
    EXPECT_EQ(kr_get_le32(rec), 0u) << "none: the record stays as it was";
    kr_put_le32(rec + KR_IPDB_REC_LTL, 569);
    EXPECT_EQ(kr_ipdb_get_ip_table_info(0, rec), 1u);
    EXPECT_EQ(kr_ipdb_get_ip_table_info(0, nullptr), 1u);

    kr_ipdb_port_entry_t first{};
    EXPECT_EQ(kr_ipdb_get_port_table_entry_by_bd(kr_ipdb_port_table, P1, 12, &first), 0);
    EXPECT_EQ(first.ip_addr, A + 2);
    EXPECT_EQ(kr_ipdb_get_port_table_entry_by_bd(kr_ipdb_port_table, P1, 13, &first), 1);
    EXPECT_EQ(kr_ipdb_get_port_table_entry_by_bd(kr_ipdb_port_table, 569, 12, &first), 1);
}

// A feature that asks again gets one add notice per entry, and only it.
TEST_F(Ipdb, RenotifyToOneFeature)
{
    learn(A, P1, 10, 1, M1);
    learn(A + 1, P1, 10, 0, M2);
    learn(A + 2, P2, 20, 0, M1);
    notices();
    overlay_calls();
    kr_ipdb_renotify(1, 0);
    const std::vector<Bytes> all = notices();
    EXPECT_EQ(all.size(), 3u);
    EXPECT_TRUE(overlay_calls().empty());
    // Bucket order: A's bucket (1), then A + 1's, then A + 2's.
    EXPECT_EQ(all, bytes_of({add(A, P1, 10, 1, M1), add(A + 1, P1, 10, 0, M2), add(A + 2, P2, 20, 0, M1)}));
    kr_ipdb_renotify(1, P1);
    EXPECT_EQ(notices().size(), 2u);
    kr_ipdb_renotify(0, P2);
    EXPECT_TRUE(notices().empty()) << "the overlay's replay does not reach the agent";
    EXPECT_EQ(overlay_calls(), bytes_of({add(A + 2, P2, 20, 0, M1)}));
    kr_ipdb_renotify(2, 0);
    EXPECT_TRUE(notices().empty());
    EXPECT_TRUE(overlay_calls().empty());
}

// Operations 498 and 499 write the port's record into the module buffer and
// apply it back: the stored row is refilled, also after it was cleaned up.
TEST_F(Ipdb, PodOperationsRefillTheStoredRow)
{
    learn(ip4(192, 168, 7, 1), P3, 40);
    learn(ip4(192, 168, 7, 2), P3, 41);
    EXPECT_EQ(kr_ipdb_pod_get(P3), 0);
    EXPECT_EQ(kr_ipdb_pod_last_written_len, 2 * 48 + 20);
    // The address travels in network byte order, as stored records hold it.
    const Bytes first_ip(kr_ipdb_pod_data + 16 + 20, kr_ipdb_pod_data + 16 + 24);
    EXPECT_EQ(first_ip, (Bytes{192, 168, 7, 2}));
    kr_ipdb_entry_t back[KR_IPDB_PORT_MAX_ADDRS];
    EXPECT_EQ(kr_ipdb_pod_set(P3), 0);
    ASSERT_EQ(kr_ipdb_port_pod_table_read(P3, back, KR_IPDB_PORT_MAX_ADDRS), 2u);
    EXPECT_EQ(back[0].ip_addr, ip4(192, 168, 7, 1));
    EXPECT_EQ(back[0].bd, 40u);
    EXPECT_EQ(back[1].ip_addr, ip4(192, 168, 7, 2));
    kr_ipdb_port_pod_table_cleanup(P3);
    EXPECT_EQ(kr_ipdb_port_pod_table_read(P3, back, KR_IPDB_PORT_MAX_ADDRS), 0u);
    EXPECT_EQ(kr_ipdb_pod_set(P3), 0);
    EXPECT_EQ(kr_ipdb_port_pod_table_read(P3, back, KR_IPDB_PORT_MAX_ADDRS), 2u);
    EXPECT_EQ(kr_ipdb_total_ips(), 2u) << "the stored rows are not the table";
}

// The start: the heap "ipdb" of 20,480 to 102,400 bytes, 16 + 2 x 569
// locks; a failed heap or lock leaves nothing.
TEST_F(Ipdb, StartAndStopLeaveNothingBehind)
{
    kr_heap_t *heap = kr_heap_find("ipdb");
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap->min_bytes, 20480u);
    EXPECT_EQ(heap->max_bytes, 102400u);
    EXPECT_EQ(vmksim_LocksLive("rix_kr_ipdb_ip_table_init"), 16u);
    EXPECT_EQ(vmksim_LocksLive("rix_kr_ipdb_port_table_init"), 2u * 569);
    learn(A, P1, 10);
    const uint64_t leaks = vmksim_HeapLeaksReported();
    kr_ipdb_exit();
    EXPECT_EQ(kr_heap_find("ipdb"), nullptr);
    EXPECT_EQ(vmksim_LocksLive("rix_kr_ipdb"), 0u);
    EXPECT_EQ(vmksim_HeapLeaksReported(), leaks) << "the entries are freed before the heap";
    vmksim_FailNext("vmk_HeapCreate", VMK_NO_MEMORY);
    EXPECT_EQ(kr_ipdb_init(), -1);
    EXPECT_EQ(dp_test::log_count("IPDB_NO_MEM ipdb: kr_ipdb_init: failed to create ipdb heap"), 1);
    vmksim_FailAfter("vmk_SpinlockCreate", 600, VMK_NO_MEMORY);
    EXPECT_EQ(kr_ipdb_init(), -1);
    vmksim_FailClear();
    EXPECT_EQ(kr_heap_find("ipdb"), nullptr);
    EXPECT_EQ(vmksim_LocksLive("rix_kr_ipdb"), 0u);
    ASSERT_EQ(kr_ipdb_init(), 0);
}

}  // namespace
