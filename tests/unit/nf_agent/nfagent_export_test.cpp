// The flow-monitoring agent's aging poll, its aged-record and delayed-deletion
// notifications, its start and stop, and the table agent's clean-ups and
// lookup-table switches, against the host's data path (operations 195, 224,
// 468, 469 and 54 answered by it unless the test answers them). The records
// the poll walks are those the data path aged from UDP flows injected at the
// monitors' ports, and the notifications 5 the data path sent when a full
// cache aged its oldest flows at once; only buffers that no data path writes
// (blocks past the buffer, unknown monitors, cut notifications) are the test's.
#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "dpa_platform.h"
#include "dpa_timer.h"
#include "flow_common.h"
#include "flow_exp.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krdpanotify.h"
#include "krpdlagent.h"
#include "krtableagent.h"
#include "nf_agent_env.h"
#include "running_host.h"
#include "vmkdev.h"

namespace {

using namespace nf_test;
using agent_env::logged;
namespace nf = sup_pdl_nf;

// What the monitors' exporters were handed: {monitor name, the record's first
// word}, in order, and each record's source port (a data-path record's
// bytes 38 and 39); the record numbers to refuse.
struct handed_t {
    std::vector<std::pair<std::string, uint32_t>> records;
    std::vector<uint16_t> sports;
    std::vector<uint32_t> refuse;
    uint32_t calls = 0;
};
handed_t handed;
std::map<const void *, std::string> layout_names;

flow_status take(flow_exp_data_layout_st *layout, const uint8_t *record)
{
    const uint32_t n = handed.calls++;
    handed.records.push_back({layout_names[layout], kr_get_le32(record)});
    handed.sports.push_back(kr_get_be16(record + 38));
    return std::find(handed.refuse.begin(), handed.refuse.end(), n) != handed.refuse.end() ? FLOW_STATUS_FAILURE
                                                                                          : FLOW_STATUS_SUCCESS;
}

struct block {
    uint32_t monitor, count, size;
    uint32_t first = 0;   // record i's first word is first + i
    uint32_t claimed = 0; // a count to write instead of 'count' (0: the count)
};
bytes aged(uint32_t table, const std::vector<block> &blocks, uint32_t claimed_blocks = 0)
{
    bytes b(8, 0);
    kr_put_le32(&b[0], 0xEEEEEEEE);   // the agent writes the table itself
    kr_put_le32(&b[4], claimed_blocks != 0 ? claimed_blocks : (uint32_t)blocks.size());
    (void)table;
    for (const block &k : blocks) {
        const size_t at = b.size();
        b.resize(at + 12, 0);
        kr_put_le32(&b[at], k.monitor);
        kr_put_le32(&b[at + 4], k.claimed != 0 ? k.claimed : k.count);
        kr_put_le32(&b[at + 8], k.size);
        for (uint32_t i = 0; i < k.count; i++) {
            const size_t r = b.size();
            b.resize(r + k.size, 0);
            kr_put_le32(&b[r], k.first + i);
        }
    }
    return b;
}

class Export : public Env {
protected:
    void SetUp() override
    {
        Env::SetUp();
        handed = {};
        layout_names.clear();
    }
    void TearDown() override
    {
        // Put the exporters' own send back before the monitors go.
        for (uint32_t t = 0; t < KR_NF_CONF_TABLES; t++)
            for (kr_list_element_t *e = kr_nf_dpa_mon_list[t].head; e != nullptr; e = e->next) {
                auto *m = static_cast<kr_nf_dpa_mon_t *>(e->data);
                if (m->exporter != nullptr) m->exporter->send = flow_exp_send_client_data;
            }
        Env::TearDown();
    }
    // A monitor of 'sup''s table (A's: table A), committed; with an exporter
    // its records are handed to take(). A cache size of 0 keeps the peer's.
    kr_nf_dpa_mon_t *monitor(uint64_t gid, const std::string &name, const std::string &exporter, uint32_t ltl,
                             const mac6 &sup = kA, uint32_t table = kTblA, uint32_t cache_size = 0)
    {
        sup_pdl::driver d = driver(sup);
        auto r = d.open();
        EXPECT_TRUE(r && r->opcode == sup_pdl::OPEN_OK);
        nf::monitor_setup s = nf::five_tuple_monitor(gid, name, {on_ltl(ltl)});
        s.mon.exporter = exporter;
        s.mon.template_id = 256;
        if (cache_size != 0) s.mon.cache_size = cache_size;
        s.timers.active = 1;
        s.timers.inactive = 1;
        nf::send_monitor(d, s);
        r = d.verify();
        EXPECT_TRUE(r && r->opcode == sup_pdl::VERIFY_OK) << log_text();
        r = d.commit();
        EXPECT_TRUE(r && r->opcode == sup_pdl::COMMIT_OK) << log_text();
        kr_nf_dpa_mon_t *m = agent_monitor(name, table);
        EXPECT_NE(m, nullptr);
        if (m != nullptr && m->exporter != nullptr) {
            EXPECT_NE(m->exporter->layout, nullptr) << log_text();
            m->exporter->send = take;
            layout_names[m->exporter->layout] = name;
        }
        return m;
    }
    // One poll whose op 195 answers 'buffer' (status 'status').
    static void poll(const bytes &buffer, int status = 0)
    {
        agent_env::script_fns()[KR_OP_NF_CACHE_AGE] = [buffer, status](uint32_t, uint8_t *buf, uint32_t) {
            if (status == 0) {
                memset(buf, 0, KR_NF_AGED_CACHE_SIZE);
                memcpy(buf, buffer.data(), std::min<size_t>(buffer.size(), KR_NF_AGED_CACHE_SIZE));
            }
            return status;
        };
        kr_nf_aging_timer_handler();
        agent_env::script_fns().erase(KR_OP_NF_CACHE_AGE);
    }
};

// Buffers that no data path writes: a block the agent cannot export is passed
// over, a block that runs past the buffer ends the walk.
TEST_F(Export, ThePollPassesOverOrEndsAtWhatItCannotExport)
{
    kr_nf_dpa_mon_t *ex = monitor(11, "mon-ex", "ex1", kLtl0);
    ASSERT_TRUE(ex != nullptr && ex->exporter != nullptr);
    const uint32_t a = ex->monitor_id, size = ex->def->record_size;
    using rec = std::pair<std::string, uint32_t>;
    struct tc {
        const char *what;
        bytes buffer;
        std::vector<rec> want;
        const char *line;   // logged, or null
    };
    const tc cases[] = {
        {"an unknown monitor's block is passed over",
         aged(kTblA, {{a, 1, size, 100}, {9, 1, size}, {a, 1, size, 300}}), {{"mon-ex", 100}, {"mon-ex", 300}},
         "Monitor with id 9 does not exist for config table id 1"},
        {"records shorter than the monitor's are passed over", aged(kTblA, {{a, 2, size - 4, 100}, {a, 1, size, 300}}),
         {{"mon-ex", 300}}, "DPANF_INTERNAL_ERR Aged records"},
        {"records past the buffer", aged(kTblA, {{a, 1, size, 100}, {a, 2, size, 200, 5000}}), {{"mon-ex", 100}},
         "DPANF_INTERNAL_ERR Aged block 1"},
        {"a block head past the buffer", aged(kTblA, {{a, 1, KR_NF_AGED_CACHE_SIZE - 8 - 12 - 4, 100}}, 2),
         {{"mon-ex", 100}}, "DPANF_INTERNAL_ERR Aged block 1"},
        {"records shorter than the monitor's", aged(kTblA, {{a, 2, size - 4, 100}}), {}, "DPANF_INTERNAL_ERR Aged records"},
        {"records of no size", aged(kTblA, {{a, 0, 0}, {a, 3, 0}}), {}, "DPANF_INTERNAL_ERR Aged block 1"},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.what);
        handed = {};
        agent_env::clear_records();
        poll(c.buffer);
        EXPECT_EQ(handed.records, c.want);
        if (c.line != nullptr) {
            EXPECT_TRUE(logged(c.line)) << log_text();
        }
        // The table in force is asked first, and is the table aged.
        ASSERT_GE(agent_env::calls().size(), 2u);
        EXPECT_EQ(agent_env::calls()[0].op, (uint32_t)KR_OP_NF_GET_LOOKUP_TABLE);
        EXPECT_EQ(agent_env::calls()[1].op, (uint32_t)KR_OP_NF_CACHE_AGE);
        EXPECT_EQ(agent_env::calls()[1].arg, kTblA);
    }
    // A failed poll walks nothing, though the buffer holds the last blocks.
    handed = {};
    poll(aged(kTblA, {{a, 2, size, 100}}), 1);
    EXPECT_TRUE(handed.records.empty());
    EXPECT_TRUE(logged("DPANF_INTERNAL_ERR kr_nf_aging_timer_handler failed : error[1]"));
}

// ---- Records the data path aged ----------------------------------------------------------------
// UDP flows in at vm0.eth0 and vm1.eth0 (VLAN 10) through the monitors' input
// stage, idle past the inactive timeout of 1 s on the host's clock: the poll's
// operation 195 and notification 7 are the data path's own.

class Aged : public Export {
protected:
    void SetUp() override
    {
        Export::SetUp();
        if (HasFatalFailure()) return;
        uint8_t bd[KR_BD_INFO_SIZE] = {};
        kr_put_le16(bd + KR_BDI_VLAN, 10);
        kr_put_le16(bd + KR_BDI_VDC, 1);
        kr_put_le32(bd + KR_BDI_SWBD, 10);
        agent_env::dp(KR_OP_CREATE_BD, 0, 3, bd, sizeof bd);
        ASSERT_EQ(krtest::run(std::string(KR_PORT_AGENT) + " --root " + agent_env::host_root() + " access 10 49 50"),
                  "49 ltl 49\n50 ltl 50\n");
        notifications(KR_NOTIFY_NF_DELAYED_DELETE);
        in_force = kTblA;
    }
    // 'n' UDP flows in at vm<port>.eth0, flow i from source port 'sport0' + i.
    static void flows(uint32_t port, uint32_t n, uint16_t sport0)
    {
        for (uint32_t i = 0; i < n; i++) {
            bytes f = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0, 0, 0, (uint8_t)(1 + port), 0x08, 0x00,
                       0x45, 0, 0, 46, 0, 0, 0, 0, 64, 17, 0, 0, 10, 0, 0, (uint8_t)(1 + port), 10, 0, 0, 200};
            uint32_t sum = 0;
            for (size_t k = 14; k < 34; k += 2) sum += (uint32_t)(f[k] << 8 | f[k + 1]);
            while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
            kr_put_be16(&f[24], (uint16_t)~sum);
            f.resize(42, 0);
            kr_put_be16(&f[34], (uint16_t)(sport0 + i));
            kr_put_be16(&f[36], 53);
            kr_put_be16(&f[38], 26);
            f.resize(60, 0);
            std::string hex;
            for (uint8_t x : f) {
                static const char *dg = "0123456789abcdef";
                hex += dg[x >> 4];
                hex += dg[x & 15];
            }
            // A port's next list joins the context its last one left for 1/32 s
            // and runs no ingress stage: each frame is its own.
            ASSERT_EQ(agent_env::ctl("advance 40000"), "ok\n");
            ASSERT_EQ(agent_env::ctl("port inject vm" + std::to_string(port) + ".eth0 " + hex), "ok\n");
        }
    }
    static void idle() { ASSERT_EQ(agent_env::ctl("advance 2000000"), "ok\n"); }
    // The payloads of the data path's notifications of 'type' since the last call.
    static std::vector<bytes> notifications(uint32_t type)
    {
        static int fd = -1;
        if (fd < 0) fd = vmkdev_open(KR_AIPC_DEVICE, O_RDWR | O_NONBLOCK);
        std::vector<bytes> out;
        if (fd < 0) {
            ADD_FAILURE() << "layer-2 device 0 does not open";
            return out;
        }
        // 802.3 and LLC/SNAP, the AIPC header at 22, the MTS header at 62 with
        // the source SAP at +16 and the opcode at +20, the type at 106, the payload after.
        constexpr size_t kMts = 62, kType = 106, kPayload = 110;
        uint8_t f[4096];
        for (ssize_t n; (n = vmkdev_read(fd, f, sizeof f)) > 0;) {
            if ((size_t)n < kPayload || kr_get_be32(f + kMts + 16) != KR_DP_NOTIFY_SAP ||
                kr_get_be32(f + kMts + 20) != MTS_OPC_DP_NOTIFY || kr_get_be32(f + kType) != type)
                continue;
            out.emplace_back(f + kPayload, f + n);
        }
        return out;
    }
    // The blocks of the agent's aged-record buffer: {monitor id, record count}.
    static std::vector<std::pair<uint32_t, uint32_t>> blocks()
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        const uint8_t *b = kr_nf_export_data;
        size_t at = 8;
        for (uint32_t k = 0; k < kr_get_le32(b + 4) && at + 12 <= KR_NF_AGED_CACHE_SIZE; k++) {
            out.push_back({kr_get_le32(b + at), kr_get_le32(b + at + 4)});
            at += 12 + (size_t)kr_get_le32(b + at + 4) * kr_get_le32(b + at + 8);
        }
        return out;
    }
    static std::set<uint16_t> ports(uint16_t first, uint32_t n)
    {
        std::set<uint16_t> p;
        for (uint32_t i = 0; i < n; i++) p.insert((uint16_t)(first + i));
        return p;
    }
    // A cache of 50 entries ages 5 of its flows at once when it is full.
    static constexpr uint32_t kSmallCache = 50, kEmergencyFlows = 5;
    static inline uint32_t in_force = kTblA;   // the data path's table for lookups
    // One flow more than a small cache holds, in at vm<port>.eth0 with table
    // 'table' in force: the notifications 5 the data path sent for it.
    static std::vector<bytes> overflow(uint32_t port, uint32_t table, uint16_t sport0)
    {
        if (table != in_force) {
            EXPECT_EQ(kr_nfagent_switch_lookup_tbl(1, table, in_force, 0), 0);
        }
        in_force = table;
        notifications(KR_NOTIFY_NF_AGED);
        flows(port, kSmallCache + 1, sport0);
        return notifications(KR_NOTIFY_NF_AGED);
    }
    // Hands a notification to the callback the agent registered for it, with
    // the length the agent's receive loop gives it (UINT32_MAX: unsaid).
    static void deliver_aged(bytes note, uint32_t length)
    {
        ASSERT_EQ(kr_notify_table[KR_NOTIFY_NF_AGED].count, 1u);
        kr_dpa_notify_data_len = length;
        kr_notify_table[KR_NOTIFY_NF_AGED].callbacks[0](note.data());
        kr_dpa_notify_data_len = UINT32_MAX;
    }
};

// The data path's notification as sent, then cut: a payload shorter than its
// block exports nothing.
TEST_F(Aged, EmergencyAgedRecordsWithinTheNotification)
{
    kr_nf_dpa_mon_t *m = monitor(11, "mon-ex", "ex1", kLtl0, kA, kTblA, kSmallCache);
    ASSERT_TRUE(m != nullptr && m->exporter != nullptr);
    std::vector<bytes> notes;
    ASSERT_NO_FATAL_FAILURE(notes = overflow(0, kTblA, 6000));
    ASSERT_EQ(notes.size(), 1u);
    const bytes note = notes[0];
    ASSERT_EQ(note.size(), 8 + 12 + kEmergencyFlows * m->def->record_size);
    const uint32_t n = (uint32_t)note.size();
    struct tc {
        uint32_t length;
        size_t records;
    };
    for (const tc &c : {tc{n, kEmergencyFlows}, tc{n - 1, 0}, tc{UINT32_MAX, kEmergencyFlows}}) {
        SCOPED_TRACE(c.length);
        handed = {};
        ASSERT_NO_FATAL_FAILURE(deliver_aged(note, c.length));
        EXPECT_EQ(handed.records.size(), c.records);
        // The oldest flows went.
        if (c.records != 0) {
            EXPECT_EQ(std::set<uint16_t>(handed.sports.begin(), handed.sports.end()), ports(6000, kEmergencyFlows));
        }
    }
}

// Monitors of tables 1, 2 and 3 under one id: each notification names its
// monitor's table, and the agent exports the records through that monitor
// instead of dropping them as records of an unknown monitor of table 0.
TEST_F(Aged, EmergencyAgedRecordsOfEveryTableReachTheirMonitor)
{
    kr_nf_dpa_mon_t *mons[3] = {};
    mons[0] = monitor(51, "mon-t1", "ex1", kLtl0, kA, kTblA, kSmallCache);
    mons[1] = monitor(51, "mon-t2", "ex1", kLtl0, kB, kTblB, kSmallCache);
    // A's next insertion gets a table of its own, as at a module insertion.
    ASSERT_EQ(kr_table_agent_replace_dov_id_tbl_id_mapping(key_of(kA), 0x7E57), 0);
    uint32_t t3 = 0;
    ASSERT_EQ(kr_tableagent_alloc_tbl_id(key_of(kA), &t3), 0);
    ASSERT_EQ(t3, 3u);
    mons[2] = monitor(51, "mon-t3", "ex1", kLtl0, kA, t3, kSmallCache);
    const uint32_t tables[3] = {kTblA, kTblB, t3};
    for (uint32_t i = 0; i < 3; i++) {
        ASSERT_TRUE(mons[i] != nullptr && mons[i]->exporter != nullptr) << tables[i];
        EXPECT_EQ(mons[i]->monitor_id, mons[0]->monitor_id);
    }
    for (uint32_t i = 0; i < 3; i++) {
        SCOPED_TRACE("table " + std::to_string(tables[i]));
        const uint16_t sport0 = (uint16_t)(7000 + 100 * i);
        std::vector<bytes> notes;
        ASSERT_NO_FATAL_FAILURE(notes = overflow(0, tables[i], sport0));
        ASSERT_EQ(notes.size(), 1u);
        ASSERT_GE(notes[0].size(), 20u);
        EXPECT_EQ(kr_get_le32(&notes[0][0]), tables[i]);
        EXPECT_EQ(kr_get_le32(&notes[0][4]), 1u);
        EXPECT_EQ(kr_get_le32(&notes[0][8]), mons[i]->monitor_id);
        handed = {};
        agent_env::clear_records();
        ASSERT_NO_FATAL_FAILURE(deliver_aged(notes[0], (uint32_t)notes[0].size()));
        EXPECT_FALSE(logged("does not exist")) << log_text();
        EXPECT_EQ(handed.records.size(), kEmergencyFlows);
        for (const auto &r : handed.records) EXPECT_EQ(r.first, "mon-t" + std::to_string(i + 1));
        EXPECT_EQ(std::set<uint16_t>(handed.sports.begin(), handed.sports.end()), ports(sport0, kEmergencyFlows));
    }
}

TEST_F(Aged, ThePollExportsTheBlocksTheDataPathAged)
{
    kr_nf_dpa_mon_t *none = monitor(12, "mon-none", "", kLtl0);
    kr_nf_dpa_mon_t *ex = monitor(11, "mon-ex", "ex1", kLtl0 + 1);
    ASSERT_TRUE(none != nullptr && ex != nullptr && ex->exporter != nullptr);
    ASSERT_EQ(none->exporter, nullptr);
    // Nothing aged: no block, nothing exported, nothing logged above debug.
    agent_env::clear_records();
    kr_nf_aging_timer_handler();
    EXPECT_EQ(agent_env::count_calls(KR_OP_NF_CACHE_AGE, kTblA), 1u);
    EXPECT_TRUE(blocks().empty());
    EXPECT_TRUE(handed.records.empty());
    EXPECT_FALSE(logged("DPANF_")) << log_text();
    // Flows through both: the block of the monitor without an exporter comes
    // first and is passed over; the next one's flows are exported.
    ASSERT_NO_FATAL_FAILURE(flows(0, 3, 1000));
    ASSERT_NO_FATAL_FAILURE(flows(1, 2, 2000));
    ASSERT_NO_FATAL_FAILURE(idle());
    agent_env::clear_records();
    kr_nf_aging_timer_handler();
    using blk = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(blocks(), (std::vector<blk>{{none->monitor_id, 3}, {ex->monitor_id, 2}}));
    EXPECT_EQ(std::set<uint16_t>(handed.sports.begin(), handed.sports.end()), ports(2000, 2));
    EXPECT_EQ(handed.records.size(), 2u);
    for (const auto &r : handed.records) EXPECT_EQ(r.first, "mon-ex");
    EXPECT_TRUE(logged("No exporter configured for conf table id 1."));
    handed = {};
    // The exporter's monitor alone: its block is exported, record by record.
    ASSERT_NO_FATAL_FAILURE(flows(1, 4, 3000));
    ASSERT_NO_FATAL_FAILURE(idle());
    kr_nf_aging_timer_handler();
    EXPECT_EQ(blocks(), (std::vector<blk>{{ex->monitor_id, 4}}));
    EXPECT_EQ(std::set<uint16_t>(handed.sports.begin(), handed.sports.end()), ports(3000, 4));
    EXPECT_EQ(handed.records.size(), 4u);
}

TEST_F(Aged, ARefusedRecordIsLoggedAndTheRestGoOn)
{
    kr_nf_dpa_mon_t *m = monitor(11, "mon-ex", "ex1", kLtl0);
    ASSERT_TRUE(m != nullptr && m->exporter != nullptr);
    ASSERT_NO_FATAL_FAILURE(flows(0, 10, 4000));
    ASSERT_NO_FATAL_FAILURE(idle());
    handed.refuse = {3};
    kr_nf_aging_timer_handler();
    ASSERT_EQ(blocks(), (std::vector<std::pair<uint32_t, uint32_t>>{{m->monitor_id, 10}}));
    EXPECT_EQ(handed.records.size(), 10u);
    EXPECT_EQ(std::set<uint16_t>(handed.sports.begin(), handed.sports.end()), ports(4000, 10));
    EXPECT_TRUE(logged("'mon-ex' couldn't export flow# 3 to exporter 'ex1' for config table id 1."));
    EXPECT_FALSE(logged("couldn't export flow# 4"));
}

TEST_F(Aged, DelayedDeletionEndsWithTheDataPathsNotification)
{
    kr_nf_dpa_mon_t *m = monitor(13, "mon-dd", "ex1", kLtl0);
    ASSERT_TRUE(m != nullptr && m->exporter != nullptr);
    ASSERT_NO_FATAL_FAILURE(flows(0, 5, 5000));
    // Its binding removed, not by the user: the data path drains the cache
    // at the next poll and then reports the deletion done.
    ASSERT_NO_FATAL_FAILURE(remove(kA, 13, "mon-dd", {on_ltl(kLtl0)}));
    ASSERT_EQ(agent_monitor("mon-dd"), m);
    EXPECT_EQ(m->delayed_deletion, 1u);
    m->ref_count = 2;
    const uint32_t id = m->monitor_id;
    ASSERT_NE(kr_nf_map_get_lmon_id(13, kTblA), 0u);
    kr_nf_aging_timer_handler();
    EXPECT_EQ(std::set<uint16_t>(handed.sports.begin(), handed.sports.end()), ports(5000, 5)) << "drained";
    const std::vector<bytes> done = notifications(KR_NOTIFY_NF_DELAYED_DELETE);
    ASSERT_EQ(done.size(), 1u);
    ASSERT_EQ(done[0].size(), 8u);
    EXPECT_EQ(kr_get_le32(&done[0][0]), id);
    EXPECT_EQ(kr_get_le32(&done[0][4]), kTblA);
    // Through the callback registered for it.
    ASSERT_EQ(kr_notify_table[KR_NOTIFY_NF_DELAYED_DELETE].count, 1u);
    bytes note = done[0];
    kr_notify_table[KR_NOTIFY_NF_DELAYED_DELETE].callbacks[0](note.data());
    EXPECT_EQ(agent_monitor("mon-dd"), nullptr);
    EXPECT_EQ(kr_nf_map_get_lmon_id(13, kTblA), 0u);
    flow_exp_st *x = nullptr;
    EXPECT_EQ(flow_exp_lookup(&x, 0, "ex1", kTblA), FLOW_STATUS_NOT_FOUND);   // its last user is gone
    // The same notification again names no monitor.
    kr_notify_table[KR_NOTIFY_NF_DELAYED_DELETE].callbacks[0](note.data());
    EXPECT_TRUE(logged("does not exist in Config  table id 1"));
}

TEST_F(Export, TheAgingTimerRunsEveryNfAge)
{
    ASSERT_NE(nf_age_timer, nullptr);
    const auto *t = static_cast<const dpa_timer_t *>(nf_age_timer);
    EXPECT_EQ(t->period, 5000 * 1000);
    EXPECT_STREQ(t->name, "kr_nf_dpa_aging_timer");
    EXPECT_EQ(t->periodic, 1u);
}

// ---- The table agent's requests ---------------------------------------------------------------

TEST_F(Export, CleanupOfATableBeyondTheLastCallsNothing)
{
    EXPECT_EQ(kr_nfagent_cleanup_table(4), -1);
    EXPECT_TRUE(agent_env::calls().empty());
    monitor(21, "mon-c", "ex1", kLtl0);
    agent_env::clear_records();
    EXPECT_EQ(kr_nfagent_cleanup_table(kTblA), 0);
    EXPECT_EQ(agent_monitor("mon-c"), nullptr);
    EXPECT_EQ(agent_env::count_calls(KR_OP_NF_CLEANUP, kTblA), 1u);
}

TEST_F(Export, SwitchesAtOnceAndAtTheEndOfInsertion)
{
    struct tc {
        const char *what;
        bool now, fails, delete_old;
        int want;
        uint32_t state;
    };
    const tc cases[] = {
        {"at once", true, false, false, 0, KR_NF_TBLSWITCH_DONE},
        {"at once, cleaning", true, false, true, 0, KR_NF_TBLSWITCH_DONE},
        {"at once, refused, cleaning", true, true, true, 1, KR_NF_TBLSWITCH_PENDING},
        {"deferred", false, false, false, 0, KR_NF_TBLSWITCH_PENDING},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.what);
        monitor(31, "mon-old", "", kLtl0);
        agent_env::clear_records();
        if (c.fails) agent_env::failing_ops().insert(KR_OP_NF_SWITCH_PINST_TABLE);
        EXPECT_EQ(kr_nfagent_switch_lookup_tbl(c.now, kTblB, kTblA, c.delete_old), c.want);
        EXPECT_EQ(krnf_tblswitch_state, c.state);
        const std::vector<agent_env::dp_call> &ops = agent_env::calls();
        if (c.now) {
            ASSERT_FALSE(ops.empty());
            EXPECT_EQ(ops[0].op, (uint32_t)KR_OP_NF_SWITCH_PINST_TABLE);
            const agent_env::dp_call sw = agent_env::calls_of(KR_OP_NF_SWITCH_PINST_TABLE).at(0);
            EXPECT_EQ(sw.arg, kTblB);
            EXPECT_EQ(sw.sent, (bytes{(uint8_t)kTblA, 0, 0, 0}));
        } else {
            EXPECT_TRUE(ops.empty());
        }
        EXPECT_EQ(agent_env::count_calls(KR_OP_NF_CLEANUP, kTblA), c.delete_old ? 1u : 0u);
        EXPECT_EQ(agent_monitor("mon-old") == nullptr, c.delete_old);
        agent_env::failing_ops().clear();
        kr_nfagent_switch_lookup_tbl(1, kTblA, kTblB, 0);
        kr_nfagent_cleanup_table(kTblA);
    }
}

TEST_F(Export, AnEndOfInsertionSwitchesOnceAndRetriesAFailure)
{
    kr_nfagent_switch_lookup_tbl(0, kTblB, kTblA, 0);
    agent_env::failing_ops().insert(KR_OP_NF_SWITCH_PINST_TABLE);
    agent_env::clear_records();
    EXPECT_EQ(kr_nfagent_get_tblswitch_status(), 1);
    EXPECT_EQ(krnf_tblswitch_state, (uint32_t)KR_NF_TBLSWITCH_PENDING);
    agent_env::failing_ops().clear();
    // The next message makes the same switch.
    EXPECT_EQ(kr_nfagent_get_tblswitch_status(), 0);
    EXPECT_EQ(krnf_tblswitch_state, (uint32_t)KR_NF_TBLSWITCH_DONE);
    const std::vector<agent_env::dp_call> sw = agent_env::calls_of(KR_OP_NF_SWITCH_PINST_TABLE);
    ASSERT_EQ(sw.size(), 2u);
    for (const agent_env::dp_call &c : sw) {
        EXPECT_EQ(c.arg, kTblB);
        EXPECT_EQ(c.sent, (bytes{(uint8_t)kTblA, 0, 0, 0}));
    }
    EXPECT_EQ(kr_nfagent_get_tblswitch_status(), 0);
    EXPECT_EQ(agent_env::count_calls(KR_OP_NF_SWITCH_PINST_TABLE), 2u);
    EXPECT_TRUE(logged("Rcv'd duplicate NFM Switch table message ignoring"));
    kr_nfagent_switch_lookup_tbl(1, kTblA, kTblB, 0);
}

// ---- Start and stop -------------------------------------------------------------------------------

TEST_F(Export, StopLeavesNothingAndStartsAgain)
{
    monitor(41, "mon-s", "ex1", kLtl0);
    const uint32_t objects = kr_agent_heap->objects;
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(kr_nf_agent_exit(), 0);
        for (const kr_nf_dpa_ses_t &s : nf_dpa_ses_map) EXPECT_EQ(s.dov_id, 0u);
        for (const nf_mon_map_t &m : nf_mon_map) EXPECT_EQ(m.count, 0u);
        EXPECT_EQ(nf_age_timer, nullptr);
        EXPECT_EQ(kr_nf_export_data, nullptr);
        EXPECT_EQ(kr_notify_table[KR_NOTIFY_NF_AGED].count, 0u);
        EXPECT_EQ(kr_notify_table[KR_NOTIFY_NF_DELAYED_DELETE].count, 0u);
        void *user5 = nullptr;
        EXPECT_NE(kr_int32hash_tbl_read(kr_pdl_agent_hash, PDL_USER_NETFLOW, &user5), 0);
        ASSERT_EQ(kr_nf_agent_init(), 0) << log_text();
    }
    EXPECT_LE(kr_agent_heap->objects, objects);
}

TEST_F(Export, TheCardNumberIsTheSourceId)
{
    struct tc {
        bool fails;
        bool zero;
    };
    for (const tc &c : {tc{true, true}, tc{false, false}}) {
        SCOPED_TRACE(c.fails);
        ASSERT_EQ(kr_nf_agent_exit(), 0);
        if (c.fails) agent_env::failing_ops().insert(KR_OP_GET_CARD_NUMBER);
        ASSERT_EQ(kr_nf_agent_init(), 0);
        EXPECT_EQ(flow_common_source_id == 0, c.zero);
        if (!c.fails) {
            EXPECT_EQ(flow_common_source_id, agent_env::kCard);
        }
        agent_env::failing_ops().clear();
    }
}

// Set ids 0 to 255 name template and options flowsets: a monitor whose
// exporter would write its records under one of them is refused at verify,
// and nothing of it is made.
TEST_F(Export, ATemplateIdBelow256IsRefused)
{
    struct tc {
        uint16_t id;
        bool refused;
    };
    uint64_t gid = 40;
    for (const tc &c : {tc{0, true}, tc{1, true}, tc{255, true}, tc{256, false}}) {
        SCOPED_TRACE(c.id);
        const std::string name = "mon-t" + std::to_string(c.id);
        agent_env::clear_records();
        sup_pdl::driver d = driver(kA);
        ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
        nf::monitor_setup s = nf::five_tuple_monitor(gid++, name, {on_ltl(kLtl0)});
        s.mon.exporter = "ex1";
        s.mon.template_id = c.id;
        nf::send_monitor(d, s);
        const auto r = d.verify();
        ASSERT_TRUE(r.has_value());
        if (c.refused) {
            EXPECT_EQ(r->opcode, sup_pdl::VERIFY_FAIL);
            EXPECT_TRUE(logged("DPANF_INVALID_ARG kr_nf_dpa_update_internal: template id " + std::to_string(c.id) +
                               " of monitor " + name + " is reserved (below 256)"))
                << log_text();
            EXPECT_EQ(agent_monitor(name), nullptr);
            ASSERT_EQ(d.abort()->opcode, sup_pdl::ABORT_OK);
            continue;
        }
        EXPECT_EQ(r->opcode, sup_pdl::VERIFY_OK) << log_text();
        ASSERT_EQ(d.commit()->opcode, sup_pdl::COMMIT_OK) << log_text();
        kr_nf_dpa_mon_t *m = agent_monitor(name);
        ASSERT_NE(m, nullptr);
        ASSERT_NE(m->exporter, nullptr);
        auto *l = static_cast<flow_common_layout_st *>(m->exporter->layout->protocol_layout);
        EXPECT_EQ(l->config.template_id, 256u);
    }
}

}  // namespace
