// The flow-monitoring agent's aging poll, its aged-record and delayed-deletion
// notifications, its start and stop, and the table agent's clean-ups and
// lookup-table switches, against the host's data path (operations 195, 224,
// 468, 469 and 54 answered by it unless the test answers them).
#include <algorithm>
#include <cstring>

#include "dpa_timer.h"
#include "flow_exp.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krdpanotify.h"
#include "krpdlagent.h"
#include "nf_agent_env.h"

namespace {

using namespace nf_test;
using agent_env::logged;
namespace nf = sup_pdl_nf;

// What the monitors' exporters were handed: {monitor name, the record's first
// word}, in order; the record numbers to refuse.
struct handed_t {
    std::vector<std::pair<std::string, uint32_t>> records;
    std::vector<uint32_t> refuse;
    uint32_t calls = 0;
};
handed_t handed;
std::map<const void *, std::string> layout_names;

flow_status take(flow_exp_data_layout_st *layout, const uint8_t *record)
{
    const uint32_t n = handed.calls++;
    handed.records.push_back({layout_names[layout], kr_get_le32(record)});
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
    // A monitor of table A, committed; with an exporter its records are
    // handed to take().
    kr_nf_dpa_mon_t *monitor(uint64_t gid, const std::string &name, const std::string &exporter, uint32_t ltl)
    {
        sup_pdl::driver d = driver(kA);
        auto r = d.open();
        EXPECT_TRUE(r && r->opcode == sup_pdl::OPEN_OK);
        nf::monitor_setup s = nf::five_tuple_monitor(gid, name, {on_ltl(ltl)});
        s.mon.exporter = exporter;
        nf::send_monitor(d, s);
        r = d.verify();
        EXPECT_TRUE(r && r->opcode == sup_pdl::VERIFY_OK) << log_text();
        r = d.commit();
        EXPECT_TRUE(r && r->opcode == sup_pdl::COMMIT_OK) << log_text();
        kr_nf_dpa_mon_t *m = agent_monitor(name);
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

TEST_F(Export, ThePollWalksWhatItMayExport)
{
    kr_nf_dpa_mon_t *ex = monitor(11, "mon-ex", "ex1", kLtl0);
    kr_nf_dpa_mon_t *none = monitor(12, "mon-none", "", kLtl0 + 1);
    ASSERT_TRUE(ex != nullptr && none != nullptr && ex->exporter != nullptr);
    ASSERT_EQ(none->exporter, nullptr);
    const uint32_t a = ex->monitor_id, n = none->monitor_id, size = ex->def->record_size;
    using rec = std::pair<std::string, uint32_t>;
    struct tc {
        const char *what;
        bytes buffer;
        std::vector<rec> want;
        const char *line;   // logged, or null
    };
    const tc cases[] = {
        {"no blocks", aged(kTblA, {}), {}, nullptr},
        {"two blocks", aged(kTblA, {{a, 2, size, 100}, {a, 1, size, 200}}),
         {{"mon-ex", 100}, {"mon-ex", 101}, {"mon-ex", 200}}, nullptr},
        {"first monitor without exporter", aged(kTblA, {{n, 2, size, 100}, {a, 2, size, 200}}), {}, nullptr},
        {"unknown monitor ends the walk", aged(kTblA, {{a, 1, size, 100}, {9, 1, size}, {a, 1, size, 300}}),
         {{"mon-ex", 100}}, "Monitor with id 9 does not exist for config table id 1"},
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
    // The data path's own answer: no flows aged, nothing exported.
    handed = {};
    kr_nf_aging_timer_handler();
    EXPECT_TRUE(handed.records.empty());
}

TEST_F(Export, ARefusedRecordIsLoggedAndTheRestGoOn)
{
    kr_nf_dpa_mon_t *m = monitor(11, "mon-ex", "ex1", kLtl0);
    ASSERT_TRUE(m != nullptr && m->exporter != nullptr);
    handed.refuse = {3};
    poll(aged(kTblA, {{m->monitor_id, 10, m->def->record_size, 0}}));
    ASSERT_EQ(handed.records.size(), 10u);
    for (uint32_t i = 0; i < 10; i++) EXPECT_EQ(handed.records[i].second, i);
    EXPECT_TRUE(logged("'mon-ex' couldn't export flow# 3 to exporter 'ex1' for config table id 1."));
    EXPECT_FALSE(logged("couldn't export flow# 4"));
}

TEST_F(Export, EmergencyAgedRecordsWithinTheNotification)
{
    kr_nf_dpa_mon_t *m = monitor(11, "mon-ex", "ex1", kLtl0);
    ASSERT_TRUE(m != nullptr && m->exporter != nullptr);
    bytes note = aged(kTblA, {{m->monitor_id, 3, m->def->record_size, 40}});
    kr_put_le32(&note[0], kTblA);
    struct tc {
        uint32_t length;
        size_t records;
    };
    for (const tc &c : {tc{(uint32_t)note.size(), 3}, tc{(uint32_t)note.size() - 1, 0}, tc{UINT32_MAX, 3}}) {
        SCOPED_TRACE(c.length);
        handed = {};
        kr_dpa_notify_data_len = c.length;
        process_nf_cache_aged_notification(note.data());
        EXPECT_EQ(handed.records.size(), c.records);
    }
    kr_dpa_notify_data_len = UINT32_MAX;
    EXPECT_EQ(kr_notify_table[KR_NOTIFY_NF_AGED].count, 1u);
}

TEST_F(Export, DelayedDeletionForcesTheReferences)
{
    kr_nf_dpa_mon_t *m = monitor(13, "mon-dd", "ex1", kLtl0);
    ASSERT_NE(m, nullptr);
    m->ref_count = 2;
    const uint32_t id = m->monitor_id;
    ASSERT_NE(kr_nf_map_get_lmon_id(13, kTblA), 0u);
    uint8_t note[8];
    kr_put_le32(note, id);
    kr_put_le32(note + 4, kTblA);
    process_nf_delayed_delete_notification(note);
    EXPECT_EQ(agent_monitor("mon-dd"), nullptr);
    EXPECT_EQ(kr_nf_map_get_lmon_id(13, kTblA), 0u);
    flow_exp_st *x = nullptr;
    EXPECT_EQ(flow_exp_lookup(&x, 0, "ex1", kTblA), FLOW_STATUS_NOT_FOUND);   // its last user is gone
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

}  // namespace
