// The flow-monitoring agent's id maps, configuration records and monitor
// table, with monitors holding objects as the supervisor's decoders make
// them: a master, a template and a definition in the supervisor's layout.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "flow_convert.h"
#include "flow_def_alternate.h"
#include "flow_def_master.h"
#include "flow_field.h"
#include "krmempool.h"
#include "krnf_mon.h"
#include "netflow_env.h"

namespace {

using netflow_test::FlowDefs;

constexpr uint32_t K = FLOW_DEF_FIELD_TYPE_KEY, N = FLOW_DEF_FIELD_TYPE_NON_KEY;

// One field of a layout. The size is not stored, because the builders below take it from the field
// catalogue by id. The offset is left at 0 for a master's fields.
struct spec_field {
    uint32_t id, type, offset;
};

// Builds a new list whose order is that of the vector; the caller's object takes it over. Tests
// that walk to the first field depend on the appending.
flow_def_field_list_st *field_list(const std::vector<spec_field> &fields)
{
    flow_def_field_list_st *l = nullptr;
    EXPECT_EQ(flow_def_field_list_create(&l), FLOW_STATUS_SUCCESS);
    for (const spec_field &s : fields) {
        flow_def_field_st *f = nullptr;
        flow_def_field_create(&f);
        *f = flow_def_field_st{{}, s.id, s.type, flow_def_field_size_of(s.id, 0), s.offset, 0};
        flow_def_field_list_add(l, f, FLOW_DEF_FIELD_LIST_APPEND);
    }
    return l;
}

// A master as decoded: not on the master list, its own definition list.
flow_def_master_st *decoded_master(const std::vector<spec_field> &fields)
{
    // Allocated from the agent's heap, because the code under test frees these objects itself. The
    // memory is cleared by hand so that pointers not set below are null.
    auto *m = static_cast<flow_def_master_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_def_master_st)));
    memset(m, 0, sizeof *m);
    m->id = 7;
    strcpy(m->name, "sup-master");
    m->field_list = field_list(fields);
    // A master has no layout, so its record size is the plain sum of its fields: 4 + 2 + 4 + 8 + 4
    // = 22 for kFields.
    for (const spec_field &s : fields) m->record_size += flow_def_field_size_of(s.id, 0);
    EXPECT_EQ(kr_nf_flow_def_master_fdef_list_init(m), 0u);
    return m;
}

flow_def_template_st *decoded_template()
{
    auto *t = static_cast<flow_def_template_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_def_template_st)));
    memset(t, 0, sizeof *t);
    strcpy(t->name, "sup-template");
    // The list of internal fields exists but is empty, so this template adds nothing to the
    // master's fields.
    flow_def_field_list_create(&t->internal);
    return t;
}

// A definition in the supervisor's layout: the given offsets, behind a
// 28-byte header, with the master set.
flow_def_st *decoded_def(const std::vector<spec_field> &fields, flow_def_master_st *master)
{
    auto *d = static_cast<flow_def_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_def_st)));
    memset(d, 0, sizeof *d);
    d->field_list = field_list(fields);
    d->key_offset = 28;
    for (const spec_field &s : fields) {
        const uint32_t size = flow_def_field_size_of(s.id, 0);
        (s.type == K ? d->num_key_fields : d->num_non_key_fields)++;
        (s.type == K ? d->key_size : d->non_key_size) += size;
        // The end of the furthest field, not the sum of sizes, because the header and any gap
        // count as well. For kSupLayout this is 52 + 4 = 56, while its fields take up 22.
        d->record_size = std::max(d->record_size, s.offset + size);
    }
    // A plain pointer to the same master the monitor or configuration record holds. No user is
    // counted for it here.
    d->master = master;
    return d;
}

// Finds nothing and adds no action, so registering it starts the module without changing any
// transform.
flow_status no_conversion(uint32_t, flow_convert_action_list_st *, flow_def_st *, flow_def_st *)
{
    return FLOW_STATUS_NOT_FOUND;
}

// Sets up the agent's global state for each test: the id maps, which draw on pool_, and the
// monitor tables. Each test begins with both empty, and whatever it leaves in them is freed at
// tear-down.
class MonTable : public FlowDefs {
protected:
    void SetUp() override
    {
        FlowDefs::SetUp();
        pool_ = kr_int32hash_mempool_create("NF MAP", 4);
        ASSERT_NE(pool_, nullptr);
        ASSERT_EQ(kr_nf_map_create(pool_), 0);
        ASSERT_EQ(kr_nf_dpa_mon_list_create(), 0);
        // The conversion module starts with its first registration (the
        // agent's start registers the default conversions): one for a field
        // no definition here holds.
        ASSERT_EQ(flow_convert_register(FLOW_FIELD_TRNS_DST_PORT, no_conversion), FLOW_STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // The order matters. The clean-up needs the monitor tables and the id maps still in place,
        // the maps need their pool until they are destroyed, and the base fixture checks the heap
        // last.
        for (uint32_t t = 0; t < KR_NF_CONF_TABLES; t++) kr_nf_dpa_cleanup_config(t);
        kr_nf_dpa_mon_list_destroy();
        kr_nf_map_destroy();
        kr_mempool_destroy(pool_);
        flow_convert_exit();
        FlowDefs::TearDown();
    }
    // A monitor holding decoded objects, its local id allocated from 'gid'.
    kr_nf_dpa_mon_t *monitor(const char *name, uint64_t gid, uint32_t table = 0)
    {
        kr_nf_dpa_mon_t *m = nullptr;
        EXPECT_EQ(kr_nf_dpa_mon_create(&m, name, table), 0u);
        // EXPECT does not stop the function, so a failed creation returns here before m is used.
        if (m == nullptr) return nullptr;
        // The monitor keeps the local id, the low 32 bits of gid, by which it is later looked up
        // and its place in the map freed.
        EXPECT_EQ(kr_nf_map_alloc_lmon_id(gid, &m->monitor_id, table), 0);
        // From here on the monitor owns all three objects, and its clean-up frees them. The
        // definition shares the monitor's master rather than having one of its own.
        m->master = decoded_master(kFields);
        m->templ = decoded_template();
        m->def = decoded_def(kSupLayout, m->master);
        return m;
    }

    // The master's fields in the order added, and the same fields as the
    // supervisor laid them out: keys behind the header, in another order.
    const std::vector<spec_field> kFields = {{FLOW_FIELD_IPV4_SRC_ADDR, K, 0},
                                             {FLOW_FIELD_TRNS_SRC_PORT, K, 0},
                                             {FLOW_FIELD_CNT_PKTS, N, 0},
                                             {FLOW_FIELD_CNT_BYTES_LONG, N, 0},
                                             {FLOW_FIELD_TIME_LAST, N, 0}};
    // The keys fill 28 to 30 and 30 to 34, then comes a gap up to 40. The rest runs without gaps
    // to 56. Since neither order nor offsets match a default layout, a transform that mixed up
    // fields would show.
    const std::vector<spec_field> kSupLayout = {{FLOW_FIELD_TRNS_SRC_PORT, K, 28},
                                                {FLOW_FIELD_IPV4_SRC_ADDR, K, 30},
                                                {FLOW_FIELD_CNT_BYTES_LONG, N, 40},
                                                {FLOW_FIELD_CNT_PKTS, N, 48},
                                                {FLOW_FIELD_TIME_LAST, N, 52}};
    kr_mempool_t *pool_ = nullptr;
};

// ---- Id maps ----------------------------------------------------------------------------

TEST_F(MonTable, IdMapsGiveTheLowWordAndHoldTenIdsATable)
{
    uint32_t local = 0;
    ASSERT_EQ(kr_nf_map_alloc_lmon_id(0x100000005ull, &local, 1), 0);
    // The low 32 bits of 0x100000005 are 5, so ids that differ in the high word alone share one
    // entry.
    EXPECT_EQ(local, 5u);
    EXPECT_EQ(kr_nf_map_get_lmon_id(0x100000005ull, 1), 5u);
    EXPECT_EQ(kr_nf_map_get_lmon_id(5, 1), 5u) << "the low word is the key";
    EXPECT_EQ(kr_nf_map_get_lmon_id(5, 0), 0u) << "each table its own";
    // The tables are 0 to 3. A table that does not exist gives 0, the same answer as an id that is
    // not held.
    EXPECT_EQ(kr_nf_map_get_lmon_id(5, 4), 0u);

    // A low word of 0 is never found, however often it is allocated, and
    // allocating an id held already takes no second place.
    ASSERT_EQ(kr_nf_map_alloc_lmon_id(0x700000000ull, &local, 1), 0);
    EXPECT_EQ(kr_nf_map_alloc_lmon_id(0x700000000ull, &local, 1), 0);
    EXPECT_EQ(kr_nf_map_get_lmon_id(0x700000000ull, 1), 0u);
    EXPECT_EQ(kr_nf_map_alloc_lmon_id(5, &local, 1), 0);
    // The two entries are 5 and 0. The id with low word 0 does take a place, although a lookup
    // cannot tell it from a missing one.
    EXPECT_EQ(nf_mon_map[1].count, 2u);

    // Ids 10 to 17 fill the eight places left beside those two.
    for (uint32_t id = 10; nf_mon_map[1].count < KR_NF_MAX_MONITORS; id++)
        ASSERT_EQ(kr_nf_map_alloc_lmon_id(id, &local, 1), 0);
    EXPECT_EQ(kr_nf_map_alloc_lmon_id(99, &local, 1), KR_NF_MAP_FULL) << "the eleventh";
    EXPECT_EQ(kr_nf_map_alloc_lmon_id(99, &local, 2), 0) << "another table has room";
    // Freeing an id not held frees no place; freeing one held does.
    EXPECT_EQ(kr_nf_map_free_lmon_id(4242, 1), 0);
    EXPECT_EQ(kr_nf_map_alloc_lmon_id(99, &local, 1), KR_NF_MAP_FULL);
    EXPECT_EQ(kr_nf_map_free_lmon_id(5, 1), 0);
    EXPECT_EQ(kr_nf_map_get_lmon_id(5, 1), 0u);
    // The place freed by id 5 is used again, which lets 99 in after it was refused twice.
    EXPECT_EQ(kr_nf_map_alloc_lmon_id(99, &local, 1), 0);
    EXPECT_EQ(local, 99u);

    // A table out of range gets the same code as a full one, for freeing as well as for
    // allocating.
    EXPECT_EQ(kr_nf_map_alloc_lmon_id(1, &local, 4), KR_NF_MAP_FULL);
    EXPECT_EQ(kr_nf_map_free_lmon_id(1, 4), KR_NF_MAP_FULL);
}

// ---- Monitor table ------------------------------------------------------------------------

TEST_F(MonTable, CreateLookUpAndDelete)
{
    kr_nf_dpa_mon_t *m = monitor("mon-a", 0x300000021ull);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->desc, "Default desc");
    kr_nf_dpa_mon_t *found = nullptr;
    EXPECT_EQ(kr_nf_dpa_mon_lookup(&found, "mon-a", 0), 0u);
    EXPECT_EQ(found, m);
    EXPECT_EQ(kr_nf_dpa_mon_lookup_by_id(&found, 0x21, 0), 0u);
    EXPECT_EQ(found, m);
    // A lookup that fails also nulls the result, so the pointer from the earlier success does not
    // linger.
    EXPECT_EQ(kr_nf_dpa_mon_lookup(&found, "mon-a", 1), 9u);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(kr_nf_dpa_mon_lookup_by_id(&found, 0x22, 0), 9u);
    EXPECT_EQ(kr_nf_dpa_mon_lookup(&found, nullptr, 0), 3u);
    EXPECT_EQ(kr_nf_dpa_mon_lookup(&found, "mon-a", 4), 3u);

    // The same name again: 8 and the table as it was.
    kr_nf_dpa_mon_t *again = nullptr;
    EXPECT_EQ(kr_nf_dpa_mon_create(&again, "mon-a", 0), 8u);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(kr_nf_dpa_mon_list[0].count, 1u);

    // A name longer than the record's 64 bytes is kept cut and ended.
    const std::string long_name(80, 'n');
    kr_nf_dpa_mon_t *l = nullptr;
    ASSERT_EQ(kr_nf_dpa_mon_create(&l, long_name.c_str(), 0), 0u);
    // 63 characters and the terminating zero fill the 64 bytes.
    EXPECT_EQ(std::string(l->name), long_name.substr(0, 63));

    // Referenced: neither cleaned up nor deleted.
    m->ref_count = 1;
    // While ref_count is not 0, both calls answer 13 and change nothing, so the monitor and its
    // objects stay usable.
    EXPECT_EQ(kr_nf_mon_cleanup(m, 0), 13u);
    EXPECT_NE(m->master, nullptr) << "nothing freed";
    EXPECT_EQ(kr_nf_dpa_mon_delete(&m, 0), 13u);
    EXPECT_NE(m, nullptr);
    m->ref_count = 0;
    // The clean-up frees the objects and nulls their pointers but leaves the monitor in its table.
    // That is why it can still be deleted below, with nothing left to free twice.
    EXPECT_EQ(kr_nf_mon_cleanup(m, 0), 0u);
    EXPECT_EQ(m->master, nullptr);
    EXPECT_EQ(m->def, nullptr);
    EXPECT_EQ(kr_nf_mon_cleanup(m, 4), 1u);
    // The monitor is searched for in the given table, so a wrong table number fails and leaves the
    // pointer as it was.
    EXPECT_EQ(kr_nf_dpa_mon_delete(&m, 1), 3u) << "not in table 1";
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(kr_nf_dpa_mon_delete(&m, 0), 0u);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(kr_nf_map_get_lmon_id(0x21, 0), 0u) << "the local id freed with the monitor";
    uint32_t local = 0;
    // The same global id can be taken again and gets the same local id.
    EXPECT_EQ(kr_nf_map_alloc_lmon_id(0x300000021ull, &local, 0), 0);
    EXPECT_EQ(local, 0x21u);
    EXPECT_EQ(kr_nf_dpa_mon_delete(&m, 0), 3u);
}

TEST_F(MonTable, TenMonitorsATableAndATableCleanUpForcesTheReferences)
{
    for (uint32_t i = 0; i < KR_NF_MAX_MONITORS; i++) {
        kr_nf_dpa_mon_t *m = monitor(("mon-" + std::to_string(i)).c_str(), 100 + i, 2);
        ASSERT_NE(m, nullptr);
        // Counts of 0, 1 and 2, so that most of the monitors would be refused by a plain deletion.
        m->ref_count = i % 3;
    }
    kr_nf_dpa_mon_t *m = nullptr;
    // The name is new, so it is the full table that refuses it; a name already present would give
    // 8.
    EXPECT_EQ(kr_nf_dpa_mon_create(&m, "mon-10", 2), 17u);
    EXPECT_EQ(kr_nf_dpa_mon_create(&m, "mon-10", 3), 0u) << "another table";

    // Unlike a single deletion, this clears the whole table whatever the reference counts, and
    // frees the local ids along with the monitors.
    kr_nf_dpa_cleanup_config(2);
    EXPECT_EQ(kr_nf_dpa_mon_list[2].count, 0u);
    EXPECT_EQ(nf_mon_map[2].count, 0u);
    // The heap is checked at tear-down: every decoded object was freed.
}

TEST_F(MonTable, ShowMonitorAll)
{
    monitor("mon-a", 5, 1);
    monitor("mon-b", 0x200000009ull, 1);
    testing::internal::CaptureStdout();
    // The monitors come in the order they were created, each with its local id in decimal:
    // 0x200000009 is shown as 9.
    EXPECT_EQ(kr_nf_show_monitor_all(1), 0);
    // An empty table prints nothing and still succeeds, while table 4 prints a message and returns
    // -1.
    EXPECT_EQ(kr_nf_show_monitor_all(0), 0);
    EXPECT_EQ(kr_nf_show_monitor_all(4), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Monitor : mon-a\nMonitor : 5\n\nMonitor : mon-b\nMonitor : 9\n\nConfig table <4> does not exist\n");
}

// ---- Display objects ---------------------------------------------------------------------

TEST_F(MonTable, DisplayObjectsKeepEveryValueOfTheMonitorsRecord)
{
    kr_nf_dpa_mon_t *m = monitor("mon-show", 3);
    ASSERT_NE(m, nullptr);
    // Builds from the monitor's master a definition for display, a transform into it from the
    // supervisor's layout, and a record to hold the result.
    ASSERT_EQ(kr_nf_mon_create_cache_show(m), 0u);
    ASSERT_NE(m->show_def, nullptr);
    ASSERT_NE(m->transform, nullptr);
    ASSERT_NE(m->show_record, nullptr);
    EXPECT_EQ(m->show_templ->name[0], '\0') << "an unnamed template";
    EXPECT_EQ(m->show_def->master, m->master);

    // Random records in the supervisor's layout come out, field by field, at
    // the show definition's offsets.
    std::mt19937 rng(88);
    for (int round = 0; round < 20; round++) {
        std::vector<uint8_t> src(m->def->record_size);
        for (uint8_t &b : src) b = (uint8_t)rng();
        // The filler is renewed each round, so a field the transform missed cannot pass with the
        // previous round's bytes.
        memset(m->show_record, 0xEE, m->show_def->record_size);
        ASSERT_EQ(flow_transform(m->transform, src.data(), m->show_record), FLOW_STATUS_SUCCESS);
        // Fields are compared by id, each at its own offset on either side, so the test does not
        // depend on how the show definition is laid out.
        for (const spec_field &s : kSupLayout) {
            uint32_t at = 0;
            ASSERT_EQ(flow_def_get_field_offset(m->show_def, s.id, &at), FLOW_STATUS_SUCCESS);
            const uint32_t size = flow_def_field_size_of(s.id, 0);
            EXPECT_EQ(memcmp(m->show_record + at, src.data() + s.offset, size), 0) << "field " << s.id;
        }
    }
    EXPECT_EQ(kr_nf_mon_cleanup(m, 0), 0u);
    EXPECT_EQ(m->show_def, nullptr);
    EXPECT_EQ(m->transform, nullptr);
    EXPECT_EQ(m->show_templ, nullptr);
    EXPECT_EQ(m->show_record, nullptr);
}

TEST_F(MonTable, AShowObjectThatFailsLeavesTheRestForTheCleanUp)
{
    kr_nf_dpa_mon_t *m = monitor("mon-bad", 3);
    ASSERT_NE(m, nullptr);
    // A field of the supervisor's layout past its record: no transform.
    flow_def_field_list_walk(m->def->field_list, nullptr, 0)->offset = m->def->record_size;
    // The first field now starts at 56, where the record ends, so the transform is refused. The
    // show definition was made before that step and remains, and the record that would follow is
    // not made.
    EXPECT_EQ(kr_nf_mon_create_cache_show(m), 1u);
    EXPECT_NE(m->show_def, nullptr);
    EXPECT_EQ(m->transform, nullptr);
    EXPECT_EQ(m->show_record, nullptr);
    // The clean-up has to cope with a half-built set, skipping what is null and freeing the show
    // definition that was made.
    EXPECT_EQ(kr_nf_mon_cleanup(m, 0), 0u);
    EXPECT_EQ(kr_nf_mon_create_cache_show(nullptr), 1u);
}

// ---- Exporters (their library has its own tests, flow_exp_test) ----------------------

TEST_F(MonTable, ExporterCallsRefuseBadArguments)
{
    flow_exp_st *e = nullptr;
    // Table 4 does not exist, so no exporter is made. The deletion that follows is then refused
    // for the null pointer, in a valid table.
    EXPECT_EQ(kr_nf_flow_exp_create(&e, "ex", 4), (uint32_t)FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(kr_nf_flow_exp_delete(&e, 0), (uint32_t)FLOW_STATUS_INVALID_ARGS);
    kr_nf_dpa_mon_t *m = monitor("mon-e", 4);
    EXPECT_EQ(kr_nf_mon_add_exp(m, nullptr, 4), 3u);
    // Here the table is valid and the missing exporter is what gets refused.
    EXPECT_EQ(kr_nf_mon_add_exp(m, nullptr, 0), 3u);
    EXPECT_EQ(m->exporter, nullptr);
}

// ---- Configuration records -----------------------------------------------------------------

TEST_F(MonTable, AConfigurationRecordFreesWhatItStillHolds)
{
    // A record on its own, outside any table. It comes from the agent's heap because
    // kr_nf_config_free releases the record as well as what it points to.
    auto *c = static_cast<kr_nf_config_t *>(kr_heap_alloc(kr_agent_heap, sizeof(kr_nf_config_t)));
    memset(c, 0, sizeof *c);
    c->mon = static_cast<kr_nf_flow_mon_t *>(kr_heap_alloc(kr_agent_heap, 475));
    c->master = decoded_master(kFields);
    c->templ = decoded_template();
    flow_def_alternate_group_create(&c->templ->alts, nullptr);
    // The master is now reachable both from the record and from the definition, and must be freed
    // just once.
    c->def = decoded_def(kSupLayout, c->master);
    kr_nf_config_free(c);
    // A null record is accepted and nothing happens.
    kr_nf_config_free(nullptr);
}

}  // namespace
