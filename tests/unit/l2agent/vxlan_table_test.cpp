// The MAC-distribution agent's VXLAN MAC table (its hash against the golden
// vectors, the node operations' edge cases, a fixed-seed property test of the
// counts), the mode, the two timers on the agent's driven clock, the retry
// interval through the debug table and the dump.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "aipc.h"
#include "kr_polyhash.h"
#include "krcmd.h"
#include "rix_cli.h"
#include "krdpanotify.h"
#include "krlog.h"
#include "vxlan_env.h"


namespace {

using namespace vxlan_test;

// The fields go through v because %x stores a whole unsigned int, which the loop then narrows to
// bytes: "00:50:56:01:02:03" gives 0x00, 0x50, 0x56, 0x01, 0x02, 0x03.
mac6 parse_mac(const std::string &s)
{
    mac6 m{};
    unsigned v[6];
    sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    for (int i = 0; i < 6; i++) m[i] = (uint8_t)v[i];
    return m;
}

class VxlanTable : public VxEnv {};

// Each line of the vector file holds a bridge domain, a MAC, the expected bucket, the raw hash and
// the MAC key, so one line checks the bucket hash, the hash function under it and the key
// together.
TEST(VxlanHash, BucketsAndMacKeysMatchTheIndependentVectors)
{
    std::ifstream in(std::string(KR_VXLAN_FIXTURE_DIR) + "/hash_vectors.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        uint32_t swbd = 0, bucket = 0, key = 0;
        std::string mac, raw;
        // raw is read as a string because it is hexadecimal, while the stream reads the other
        // numbers as decimal.
        f >> swbd >> mac >> bucket >> raw >> key;
        const mac6 m = parse_mac(mac);
        SCOPED_TRACE(line);
        // Only the low 16 bits of the bridge domain enter the hash: 65541 would fall into the same
        // bucket as 5 for the same MAC.
        EXPECT_EQ(vxlan_hash(swbd & 0xFFFF, m.data()), bucket);
        EXPECT_EQ(vxlan_lookup2(m.data(), 6, 0x2acb6d73u - 6u), (uint32_t)std::stoul(raw, nullptr, 16));
        EXPECT_EQ(vxlan_mac_key(m.data()), key);
        n++;
    }
    // An empty or shortened vector file would otherwise pass, as the loop would have little or
    // nothing to compare.
    EXPECT_GE(n, 40);
    EXPECT_EQ(polyhash(0, 0, 0), KR_POLYHASH_BASE);
    // The values whose plain absolute value overflows or is 0, which the
    // list's walk never reaches.
    EXPECT_EQ(vxlan_mac_key_of(0x80000000u), 0x7FFFFFFFu);
    EXPECT_EQ(vxlan_mac_key_of(0), 1u);
    // Read as a signed number this is -1, so the key is 1, the same as for 0.
    EXPECT_EQ(vxlan_mac_key_of(0xFFFFFFFFu), 1u);
    EXPECT_EQ(vxlan_mac_key_of(0x7FFFFFFFu), 0x7FFFFFFFu);
    // As a signed number this is -2147483647, the most negative value whose absolute value still
    // fits. 0x80000000 lies one below it and shares its key.
    EXPECT_EQ(vxlan_mac_key_of(0x80000001u), 0x7FFFFFFFu);
}

TEST_F(VxlanTable, BeforeModeOnEveryOperationLogsTheMissingBucketAndChangesNothing)
{
    // With the mode off the table has no buckets, so the insert, lookup, delete and flag calls
    // below each take their missing-bucket path. That makes the four log lines expected at the
    // end.
    vxlan_clear_mac_distribution_mode();
    agent_env::clear_records();
    vxlan_mac_node_t *n = vxlan_node_alloc();
    // Allocation still works here: nodes come from their pool, not from the table.
    ASSERT_NE(n, nullptr);
    memcpy(n->mac, mac_n(1).data(), 6);
    EXPECT_EQ(vxlan_node_insert(n, 10), 1);
    EXPECT_EQ(vxlan_node_lookup(n->mac, 10), nullptr);
    vxlan_node_delete(n->mac, 10);
    vxlan_set_report_dov_flag(n);
    // The flag must stay clear when there is no bucket to count it in, or flag and counters would
    // disagree from then on.
    EXPECT_EQ(n->flags, 0);
    EXPECT_EQ(total_report_dov_count, 0u);
    EXPECT_GE(log_count("VXLAN_NO_MEM No memory assigned for slot no."), 4u);
    // The insert was refused, so the node still belongs to the test and goes back to the pool by
    // hand.
    vxlan_node_free(n);
}

TEST_F(VxlanTable, NodeOperationsKeepOrderAndCounts)
{
    // Only the first two bytes differ: one bucket, ordered by those bytes.
    const mac6 hi{0xAA, 0xBB, 0x22, 0x33, 0x44, 0x55}, lo{0x00, 0x01, 0x22, 0x33, 0x44, 0x55};
    // hi goes in first and lo second, yet lo must head the chain: position follows the address,
    // not the order of insertion.
    vxlan_mac_node_t *a = node(300, hi), *b = node(300, lo);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const uint32_t bucket = vxlan_hash(300, hi.data());
    EXPECT_EQ(vxlan_hash(300, lo.data()), bucket);
    EXPECT_EQ(dov_report_tbl.buckets[bucket].head, b);
    EXPECT_EQ(b->next, a);

    // A duplicate is refused with 17 and counts nothing.
    vxlan_mac_node_t *dup = vxlan_node_alloc();
    memcpy(dup->mac, hi.data(), 6);
    EXPECT_EQ(vxlan_node_insert(dup, 300), 17);
    // A refused duplicate is not linked in, so the caller keeps it and has to free it.
    vxlan_node_free(dup);
    EXPECT_EQ(dov_report_tbl.buckets[bucket].node_count, 2u);

    // The flag set twice counts once and resets the tick and retries each time.
    a->report_tick = 77;
    a->retry_count = 3;
    vxlan_set_report_dov_flag(a);
    // Non-zero values again, so that the reset done by the second call can be seen; that call
    // finds the flag already set and must leave the counts at 1.
    a->report_tick = 78;
    a->retry_count = 2;
    vxlan_set_report_dov_flag(a);
    EXPECT_EQ(a->report_tick, 0u);
    EXPECT_EQ(a->retry_count, 0);
    EXPECT_EQ(total_report_dov_count, 1u);
    EXPECT_EQ(dov_report_tbl.buckets[bucket].report_count, 1u);

    // Deleting the flagged node lowers both counts.
    vxlan_node_delete(hi.data(), 300);
    // The delete has to take the flagged node out of the counts itself, because a later answer
    // would no longer find it. From here on a points to a deleted node and is not used again.
    EXPECT_EQ(total_report_dov_count, 0u);
    EXPECT_EQ(dov_report_tbl.buckets[bucket].report_count, 0u);
    EXPECT_EQ(dov_report_tbl.buckets[bucket].node_count, 1u);
    EXPECT_EQ(vxlan_node_lookup(hi.data(), 300), nullptr);
    expect_counts_consistent();
}

TEST_F(VxlanTable, ReReportingCountsEveryFlaggedNodeAndVtepLossSparesNodesWithout)
{
    vxlan_mac_node_t *with = node(20, mac_n(1)), *without = node(20, mac_n(2), VXLAN_NODE_LOCAL, 0);
    // A withdrawal waiting without VTEP address, as a VTEP loss leaves it.
    vxlan_mac_node_t *withdrawal = node(20, mac_n(3), VXLAN_NODE_LOCAL | VXLAN_NODE_WITHDRAW, 0);
    vxlan_set_report_dov_flag(withdrawal);

    // Without an active VTEP interface re-reporting flags nothing, so the total stays at the 1
    // that the withdrawal brought in.
    num_act_vtep_xfaces = 0;
    vxlan_update_dov_all_macs();
    EXPECT_EQ((with->flags & VXLAN_NODE_REPORT), 0);
    EXPECT_EQ(total_report_dov_count, 1u);

    num_act_vtep_xfaces = 1;
    with->report_tick = 9;
    vxlan_update_dov_all_macs();
    EXPECT_NE((with->flags & VXLAN_NODE_REPORT), 0);
    EXPECT_EQ(with->report_tick, 0u);
    EXPECT_EQ((without->flags & VXLAN_NODE_REPORT), 0);
    // The withdrawal stays counted: answering it later must not wrap the counts.
    EXPECT_EQ(total_report_dov_count, 2u);
    expect_counts_consistent();
    vxlan_node_delete(mac_n(3).data(), 20);
    vxlan_node_delete(mac_n(1).data(), 20);
    EXPECT_EQ(total_report_dov_count, 0u);
    expect_counts_consistent();

    node(20, mac_n(4));
    vxlan_delete_all_dov_macs();
    // This pointer is still valid because only the nodes of mac_n(1) and mac_n(3) were deleted
    // above.
    EXPECT_EQ(without->flags, VXLAN_NODE_LOCAL);   // had no VTEP: untouched
    vxlan_mac_node_t *lost = vxlan_node_lookup(mac_n(4).data(), 20);
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->vtep_addr[0], 0u);
    // A node that loses its VTEP stays in the table, address cleared, flagged as a withdrawal
    // still to be reported.
    EXPECT_EQ(lost->flags, VXLAN_NODE_LOCAL | VXLAN_NODE_WITHDRAW | VXLAN_NODE_REPORT);
    expect_counts_consistent();
}

// Random insertions, flags, answers, deletions, re-insertions and VTEP losses
// on a small set of addresses; after every step the counts equal a recount.
TEST_F(VxlanTable, CountsEqualARecountAfterEveryStepOfRandomSequences)
{
    // The fixed seed lets a failing step come up again at the same index.
    std::mt19937 rng(68);
    num_act_vtep_xfaces = 1;
    uint32_t steps = 0;
    for (int i = 0; i < 1500; i++) {
        // Three bridge domains times 48 addresses make 144 possible nodes, so 1500 steps keep
        // coming back to the same ones.
        const uint32_t swbd = 100 + rng() % 3;
        const mac6 m = mac_n(rng() % 24, (uint8_t)(rng() % 2));
        vxlan_mac_node_t *n = vxlan_node_lookup(m.data(), swbd);
        switch (rng() % 7) {
        case 0:
        case 1:
            if (n == nullptr) {
                const uint16_t flags = (rng() % 4 == 0) ? VXLAN_NODE_DOV_ONLY : VXLAN_NODE_LOCAL;
                n = node(swbd, m, flags, rng() % 3 == 0 ? 0 : kVtep);
                if (n != nullptr && rng() % 2 == 0) vxlan_set_report_dov_flag(n);
            }
            break;
        case 2:
            if (n != nullptr) vxlan_set_report_dov_flag(n);
            break;
        case 3: {
            // The supervisor answers the latest report of the node.
            if (n == nullptr) break;
            // The tick is written to the node and copied into the cookie below, since an answer
            // with another tick would leave the node pending. It starts at 1 because 0 is what
            // flagging resets it to. The node may also be unflagged here, and then the answer must
            // not lower the counts.
            n->report_tick = 1 + rng() % 5;
            sup_peer::mac_update u;
            u.ck.type = 2;
            u.ck.length = 16;
            u.ck.tick = n->report_tick;
            sup_peer::swbd_macs bd;
            bd.swbd = swbd;
            sup_peer::mac_entry e;
            e.mac = m;
            bd.macs.push_back(e);
            u.bds.push_back(bd);
            EXPECT_EQ(answer(u), 0);
            break;
        }
        // Runs without checking n, so deleting an absent address is covered too.
        case 4: vxlan_node_delete(m.data(), swbd); break;
        case 5: vxlan_update_dov_all_macs(); break;
        case 6:
            // Held to about one step in 28, as each run strips the VTEP address from the nodes
            // that have one.
            if (rng() % 4 == 0) vxlan_delete_all_dov_macs();
            break;
        }
        steps++;
        ASSERT_NO_FATAL_FAILURE(expect_counts_consistent()) << "after step " << i;
        // The assertion above stops on fatal failures only; this also ends the run on a plain
        // EXPECT failure, so the first bad step is not buried under later ones.
        if (HasFailure()) break;
    }
    EXPECT_EQ(steps, 1500u);
}

TEST_F(VxlanTable, ModeOnWithoutDistributingBridgeDomainMarksTheDataPathAndStartsNoTimer)
{
    vxlan_clear_mac_distribution_mode();
    agent_env::clear_records();
    ASSERT_EQ(vxlan_set_mac_distribution_mode(), 0);
    EXPECT_EQ(count_calls(KR_OP_FIND_MACDISTR_VXLAN), 1u);
    auto marks = calls_of(KR_OP_INFORM_DPA_VXLAN_MACS);
    ASSERT_GE(marks.size(), 1u);
    for (const auto &c : marks) EXPECT_EQ(c.status, 0);
    EXPECT_TRUE(logged("VXLAN_INTERNAL_MSG Inform the DP to update the DPA with VXLAN MACs"));
    // The search found no distributing bridge domain, so marking the data path is all that the
    // mode does here.
    EXPECT_EQ(timers_named("VXLAN update timer"), 0u);
    EXPECT_EQ(timers_named("VXLAN retry timer"), 0u);
    EXPECT_EQ(is_macdistr_timers_running(), 0);

    // A failing marking call ends the mode on with 1.
    failing_ops().insert(KR_OP_INFORM_DPA_VXLAN_MACS);
    vxlan_clear_mac_distribution_mode();
    EXPECT_EQ(vxlan_set_mac_distribution_mode(), 1);
    failing_ops().clear();
}

TEST_F(VxlanTable, TimersStartOnceRunOnTheDrivenClockAndNotification38StopsThem)
{
    // The bridge domain has to exist before the mode goes on, since its presence is what gets the
    // timers started.
    make_distributing_bd(4100, 5100);
    vxlan_clear_mac_distribution_mode();
    ASSERT_EQ(vxlan_set_mac_distribution_mode(), 0);
    EXPECT_EQ(timer_period("VXLAN update timer"), 100000);
    EXPECT_EQ(timer_period("VXLAN retry timer"), 5000000);
    // A second start reports success but must not add a second pair of timers.
    EXPECT_EQ(vxlan_start_macdistr_timers(), 0);
    EXPECT_EQ(timers_named("VXLAN update timer"), 1u);
    EXPECT_EQ(timers_named("VXLAN retry timer"), 1u);
    EXPECT_EQ(is_macdistr_timers_running(), 1);

    agent_env::clear_records();
    for (int i = 0; i < 10; i++) tick();
    EXPECT_EQ(num_update_timer_interval, 10u);
    // With nothing learned, each tick makes a single fetch that comes back empty.
    EXPECT_EQ(count_calls(KR_OP_MAC_LEARN_BULK_EXPORT_ENTRIES), 10u);

    uint8_t zero[4] = {};
    kr_send_dpa_notify(KR_NOTIFY_MACDISTR_CANCEL, zero);
    EXPECT_EQ(is_macdistr_timers_running(), 0);
    EXPECT_EQ(timers_named("VXLAN update timer"), 0u);
    EXPECT_EQ(timers_named("VXLAN retry timer"), 0u);
    EXPECT_EQ(num_update_timer_interval, 0u);
    // Stopped, stopping again only resets the tick count.
    num_update_timer_interval = 4;
    vxlan_stop_macdistr_timers();
    EXPECT_EQ(num_update_timer_interval, 0u);
    destroy_bds();
}

TEST_F(VxlanTable, RetryIntervalComesInTicksThroughTheDebugTable)
{
    const std::string line = "vxlan retry-interval 60";
    // Going through the command table tests the argument parsing as well; 60 becomes 600 because
    // the interval is kept in update ticks, ten for each unit given.
    krcmd_parse_multiple(pekdpa_cmd_list, line.c_str(), (int)line.size(), 0);
    EXPECT_EQ(vxlan_retry_intvl, 600u);
    // Past the command's range the product no longer wraps.
    vxlan_set_retry_timer_interval(5000);
    EXPECT_EQ(vxlan_retry_intvl, 50000u);
}

TEST_F(VxlanTable, TheDumpPrintsItsLinesInOrder)
{
    // A writable array, because mkstemp replaces the X characters in place and the result is used
    // to reopen and unlink the file.
    char path[] = "/tmp/vxlan-dump.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE *out = fdopen(fd, "w+");
    kr_log_set_output(out);
    get_mac_sent = 1;
    vxlan_retry_intvl = 150;
    dov_report_tbl.last_delete_slot = 7;
    dov_report_tbl.last_delete_mac[5] = 0x2a;
    vxlan_dump_global_var();
    // The file is read back through a second stream, which would miss whatever is still buffered
    // in this one.
    fflush(out);
    // The log lets go of the stream before it is closed below.
    kr_log_set_output(nullptr);
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(in, l)) {
        // Cuts the log prefix at the first colon followed by a space. The colons inside a MAC have
        // no space after them, so they cannot be taken for the cut.
        size_t at = l.find(": ");
        lines.push_back(at == std::string::npos ? l : l.substr(at + 2));
    }
    fclose(out);
    unlink(path);
    // The trailing spaces belong to the expected text, and comparing whole vectors also catches a
    // missing, extra or misplaced line.
    const std::vector<std::string> want = {
        "num_update_timer_interval 0 ", "total_report_dov_count 0 ", "num_act_vtep_xfaces 0 ", "num_swbds 0 ",
        "get_vtep_txnid 0 ", "get_mac_txnid 0 ", "vxlan_retry_intvl 150 ", "get_mac_sent = TRUE ",
        "get_vtep_sent = FALSE ", "vtep_mismatch_syslog_sent = FALSE ", "mac_mismatch_syslog_sent = FALSE ",
        "delete_notif_rx(Pending MAC deletes) = FALSE ",
        "Number of update timer intervals that pending deletes were not sent 0 ",
        "Last retry slot 0 MAC 00:00:00:00:00:00 ", "Last delete slot 7 MAC 00:00:00:00:00:2a "};
    EXPECT_EQ(lines, want);
}

}  // namespace

namespace {

using namespace vxlan_test;

// The first flush keeps earlier buffered text out of the capture; the second pushes the command's
// own output into it before it is collected.
std::string debug_line(const std::string &line)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    krcmd_parse_multiple(pekdpa_cmd_list, line.c_str(), (int)line.size(), 0);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

class VxlanShow : public VxEnv {};

// The two debug rows over a small table, against their golden output (the
// dump goes to the log file, not into the rows' output).
TEST_F(VxlanShow, TheTwoShowRowsPrintTheTablesAsTheGoldenFile)
{
    vxlan_mac_node_t *a = node(4800, {0x00, 0x50, 0x56, 0x01, 0x02, 0x03});
    a->ifindex = 0x1c000010;
    a->report_tick = 12;
    vxlan_set_report_dov_flag(a);
    // Set again because flagging has just reset the tick to 0, and the golden row is meant to show
    // a node already sent.
    a->report_tick = 12;
    vxlan_mac_node_t *w = node(4800, {0x00, 0x50, 0x56, 0x0a, 0x0b, 0x0c}, VXLAN_NODE_LOCAL | VXLAN_NODE_WITHDRAW, 0);
    w->retry_count = 2;
    node(4801, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, VXLAN_NODE_DOV_ONLY, 0x0A000002)->num_ips = 1;
    ASSERT_EQ(vxlan_add_bd_version_table(4800), 0);
    ASSERT_EQ(vxlan_add_bd_version_table(4928), 0);   // the same bucket, 4800 + 128
    // Only the second of the two chained entries gets versions, so a row printed from the wrong
    // entry would show.
    vxlan_version_node_lookup(4928)->vtep_version = 3;
    vxlan_version_node_lookup(4928)->mac_version = 4;

    FILE *elsewhere = tmpfile();
    kr_log_set_output(elsewhere);
    // Each call captures its own output, so the joined text has a fixed order whichever operand is
    // evaluated first.
    const std::string out = debug_line("show vxlan mac-table") + debug_line("show vxlan version-table");
    kr_log_set_output(nullptr);
    fclose(elsewhere);
    std::ifstream in(std::string(KR_VXLAN_FIXTURE_DIR) + "/show_vxlan.txt");
    ASSERT_TRUE(in.good());
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(out, golden.str());
}

}  // namespace
