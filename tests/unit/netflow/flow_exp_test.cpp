// The exporter library: the export message and its transport, the exporter
// timers and default conversions, the packet builder, NetFlow version 9 and
// the exporters with their clients and monitor attachments. Monitors hold
// objects as the supervisor's decoders make them; the agent runtime is the
// stand-in that records every notification; time is the agent's driven clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "dpa_timer.h"
#include "flow_common.h"
#include "flow_convert.h"
#include "flow_exp.h"
#include "flow_exp_standin.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "krlog.h"
#include "krmempool.h"
#include "krnf_mon.h"
#include "netflow_env.h"
#include "sup_nf_export.h"

namespace {

using netflow_test::bytes;
using netflow_test::FlowDefs;
using netflow_test::runtime;

constexpr uint32_t K = FLOW_DEF_FIELD_TYPE_KEY, N = FLOW_DEF_FIELD_TYPE_NON_KEY;

// One field of a record layout. The param matters for fields whose size does not follow from the
// id: {130, N, 4, 64} is 64 bytes at offset 4, while {74, K, 0} needs none.
struct field_at {
    uint32_t id, type, offset, param = 0;
};

std::vector<std::string> &log_lines()
{
    static std::vector<std::string> lines;
    return lines;
}

// Keeps the text behind the first 16 bytes of the buffer. The length is bounded by what remains of
// size, so a text without a terminator is not read past the buffer's end, and a buffer shorter
// than 16 bytes adds no line.
int capture_log(uint32_t, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    if (size >= 16)
        log_lines().emplace_back(static_cast<const char *>(buffer) + 16,
                                 strnlen(static_cast<const char *>(buffer) + 16, size - 16));
    return 0;
}

// Searches for a part of a line, among the lines taken since the last clear. A test that wants the
// messages of one call must clear log_lines() just before it.
bool logged(const std::string &text)
{
    for (const std::string &l : log_lines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// Appends in the order given, which need not be the order of the offsets: the case {65 at 0, 59 at
// 2} and its reverse would give different lists. The size comes from the id and param, not from
// the distance to the next offset.
flow_def_field_list_st *field_list(const std::vector<field_at> &fields)
{
    flow_def_field_list_st *l = nullptr;
    EXPECT_EQ(flow_def_field_list_create(&l), FLOW_STATUS_SUCCESS);
    for (const field_at &s : fields) {
        flow_def_field_st *f = nullptr;
        flow_def_field_create(&f);
        *f = flow_def_field_st{{}, s.id, s.type, flow_def_field_size_of(s.id, s.param), s.offset, s.param};
        flow_def_field_list_add(l, f, FLOW_DEF_FIELD_LIST_APPEND);
    }
    return l;
}

// A definition as the supervisor sends it, the fields at their offsets,
// holding the use its decoder takes.
flow_def_st *decoded_def(const std::vector<field_at> &fields)
{
    // The definition is one agent heap block, zeroed because the sums and the maximum below start
    // from what is in it. It goes back through kr_nf_flow_def_free or with the monitor that holds
    // it.
    auto *d = static_cast<flow_def_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_def_st)));
    memset(d, 0, sizeof *d);
    d->field_list = field_list(fields);
    for (const field_at &s : fields) {
        const uint32_t size = flow_def_field_size_of(s.id, s.param);
        (s.type == K ? d->num_key_fields : d->num_non_key_fields)++;
        (s.type == K ? d->key_size : d->non_key_size) += size;
        // The record ends where its furthest field ends, which is not the sum of the sizes when
        // there are gaps. With one byte at 12, four at 16 and eight at 24, as in the nfdump test,
        // the sizes add up to 25 but the record is 24 + 8 = 32 bytes.
        d->record_size = std::max(d->record_size, s.offset + size);
    }
    flow_def_lock(d);
    return d;
}

// The bytes of a record of 'size' with the values placed at their offsets.
struct value_at {
    uint32_t offset;
    bytes value;
};
// Bytes that no value covers stay zero. Nothing checks the bounds, so an offset plus the length of
// its value must not exceed size.
bytes record(uint32_t size, const std::vector<value_at> &values)
{
    bytes r(size, 0);
    for (const value_at &v : values) std::copy(v.value.begin(), v.value.end(), r.begin() + v.offset);
    return r;
}

// The flowsets of a message: {set id, body} in order.
struct flowset {
    uint16_t id;
    bytes body;
};
// Walks the sets behind the message header. A set's length counts its own four-byte head, so a
// length of 20 gives a body of 16 bytes and the next set starts 20 bytes on.
std::vector<flowset> flowsets(const bytes &msg)
{
    std::vector<flowset> out;
    for (size_t p = FLOW_COMMON_HEADER; p + 4 <= msg.size();) {
        const uint16_t len = kr_get_be16(&msg[p + 2]);
        // A length below 4 would keep the walk from getting past the head, with 0 looping forever,
        // and one beyond the end would copy from outside the message. The sets found so far are
        // still returned.
        if (len < 4 || p + len > msg.size()) break;
        out.push_back({kr_get_be16(&msg[p]), bytes(msg.begin() + p + 4, msg.begin() + p + len)});
        p += len;
    }
    return out;
}

// The queue is a ring whose head, dpa_timer_q, is not a timer itself, so the walk starts behind it
// and ends on coming back to it. The head must be linked before this is called.
uint32_t timers_queued()
{
    uint32_t n = 0;
    for (dpa_timer_t *t = dpa_timer_q.next; t != &dpa_timer_q; t = t->next) n++;
    return n;
}

// Fixture for the exporter tests. A test builds a monitor, attaches an exporter, sends records
// through the attachment and flushes, then reads the messages from runtime.sent. Tests that repeat
// this in a loop clean up table 0 and clear runtime.sent after each case, because the exporter
// name "ex1" and the index 0 of the messages are used again.
class Export : public FlowDefs {
protected:
    void SetUp() override
    {
        FlowDefs::SetUp();
        // Driven time is set and read before any timer exists, so the deadlines count from this
        // clock and not from the machine's.
        kr_agent_clock_set_virtual(1000, 0);
        dpa_timer_read_clock();
        // The reset also brings back a card status of 2, with which the source word of the message
        // header is zero unless a test sets another status.
        runtime = {};
        log_lines().clear();
        kr_log_forward = capture_log;
        pool_ = kr_int32hash_mempool_create("NF MAP", 4);
        ASSERT_NE(pool_, nullptr);
        // The map is made from pool_, so TearDown destroys the map before the pool.
        ASSERT_EQ(kr_nf_map_create(pool_), 0);
        ASSERT_EQ(kr_nf_dpa_mon_list_create(), 0);
        flow_exp_timers_init();
        flow_exp_init();
        flow_exp_v9_init();
        ASSERT_EQ(flow_convert_default_init(), FLOW_STATUS_SUCCESS);
        flow_exp_current_id = 0;
    }
    void TearDown() override
    {
        // Configuration goes first, while the libraries its monitors and exporters use are still
        // up; the exit calls follow in about the reverse order of SetUp.
        for (uint32_t t = 0; t < KR_NF_CONF_TABLES; t++) kr_nf_dpa_cleanup_config(t);
        // Exporters that a test created but did not attach to a monitor are deleted one by one
        // here, with table 0, so a test must not put one of another table into loose_.
        for (flow_exp_st *x : loose_) kr_nf_flow_exp_delete(&x, 0);
        EXPECT_EQ(flow_convert_default_exit(), FLOW_STATUS_SUCCESS);
        flow_exp_v9_exit();
        flow_exp_exit();
        flow_exp_timers_exit();
        kr_nf_dpa_mon_list_destroy();
        kr_nf_map_destroy();
        kr_mempool_destroy(pool_);
        // These checks stand after the exit calls because a layout may hold a packet under
        // construction, and its timers, until it is taken down. A test can therefore end with an
        // unsent packet and still pass.
        EXPECT_EQ(runtime.paks_out, 0);
        EXPECT_EQ(runtime.buffers_out, 0);
        EXPECT_EQ(timers_queued(), 0u);
        kr_log_forward = kr_dpa_call_indirect1;
        kr_agent_clock_use_real();
        FlowDefs::TearDown();
    }

    // A monitor with the supervisor's objects: the master's fields are the
    // definition's, in its order; the definition keeps the given offsets.
    kr_nf_dpa_mon_t *monitor(const char *name, const std::vector<field_at> &fields, uint32_t template_id = 300,
                             uint32_t table = 0)
    {
        kr_nf_dpa_mon_t *m = nullptr;
        EXPECT_EQ(kr_nf_dpa_mon_create(&m, name, table), 0u);
        if (m == nullptr) return nullptr;
        auto *master = static_cast<flow_def_master_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_def_master_st)));
        memset(master, 0, sizeof *master);
        strcpy(master->name, "sup-master");
        // The master gets a field list of its own. Sharing the one of the definition would leave
        // two owners for the same fields.
        master->field_list = field_list(fields);
        EXPECT_EQ(kr_nf_flow_def_master_fdef_list_init(master), 0u);
        m->master = master;
        m->def = decoded_def(fields);
        m->def->master = master;
        m->template_id = template_id;
        // This id opens each message of the monitor as the bytes A1 B2 C3 D4, which the
        // byte-for-byte test and the collector test look for.
        m->global_id = 0xA1B2C3D4;
        return m;
    }
    // Attaches exporter "ex1" of the table: the exporter.
    flow_exp_st *attach(kr_nf_dpa_mon_t *m, uint32_t table = 0, uint32_t want = 0)
    {
        // The exporter is returned even when the attachment is refused with the status in want;
        // the size limit test then reads the reason from m->exporter. The name is fixed, so a
        // second attach in the same table needs a cleanup before it.
        flow_exp_st *x = nullptr;
        EXPECT_EQ(kr_nf_flow_exp_create(&x, "ex1", table), 0u);
        EXPECT_EQ(xty_mon_add_exporter(m, x, table), (flow_status)want);
        return x;
    }
    // Valid just for an active attachment: one that could not be activated has a null layout, as
    // AttachmentsThatAreNotActive shows, and this would follow that null pointer.
    static flow_common_layout_st *layout(kr_nf_dpa_mon_t *m)
    {
        return static_cast<flow_common_layout_st *>(m->exporter->layout->protocol_layout);
    }
    // Takes the path of a live monitor: the send function of the attachment, with its layout. The
    // record must be laid out as the monitor's own definition says, and the export order and sizes
    // are the layout's business.
    static flow_status send(kr_nf_dpa_mon_t *m, const bytes &rec)
    {
        return m->exporter->send(m->exporter->layout, rec.data());
    }
    static void flush(kr_nf_dpa_mon_t *m) { flow_common_flush_layout(layout(m)); }
    // Time passes in steps of 10 ms, the select loop running the timers due.
    static void advance_ms(uint32_t ms)
    {
        // Time moves in whole steps, so 15 ms would pass as 20. The small steps let timers that
        // are due at different moments run in their order instead of all at once at the end.
        for (uint32_t t = 0; t < ms; t += 10) {
            kr_agent_clock_advance_us(10000);
            dpa_timer_read_clock();
            dpa_timer_run_expired();
        }
    }

    kr_mempool_t *pool_ = nullptr;
    std::vector<flow_exp_st *> loose_;
};

// Three fields of 16, 2 and 2 bytes: a 20-byte export record.
const std::vector<field_at> kThree = {{100, K, 0}, {111, K, 16}, {112, K, 18}};

// ---- The export message and its transport -------------------------------------------------

TEST_F(Export, AMessageOfATemplateAndTwoRecordsByteForByte)
{
    struct tc {
        int card_status;
        uint32_t card;
        bytes source;   // the header's word
    };
    // With card status 0 the card number becomes the source word, 0x0000010C as 0, 0, 1, 0x0C.
    // With status 2 the word is zero although the same card number is set.
    for (const tc &c : {tc{0, 0x0000010C, {0, 0, 1, 0x0C}}, tc{2, 0x0000010C, {0, 0, 0, 0}}}) {
        SCOPED_TRACE(c.card_status);
        runtime.card_status = c.card_status;
        runtime.card = c.card;
        kr_nf_dpa_mon_t *m = monitor("mon-a", kThree, 0x0123);
        flow_exp_st *x = attach(m);
        bytes src(16);
        for (int i = 0; i < 16; i++) src[i] = (uint8_t)(0x20 + i);
        ASSERT_EQ(send(m, record(20, {{0, src}, {16, {0x04, 0xD2}}, {18, {0x00, 0x35}}})), FLOW_STATUS_SUCCESS);
        ASSERT_EQ(send(m, record(20, {{0, src}, {16, {0x10, 0x00}}, {18, {0x00, 0x50}}})), FLOW_STATUS_SUCCESS);
        flush(m);
        ASSERT_EQ(runtime.sent.size(), 1u);
        const netflow_test::sent_notification &n = runtime.sent[0];
        EXPECT_EQ(n.opcode, 55299u);
        EXPECT_EQ(n.dsap, 0u);
        EXPECT_EQ(n.node, 0u);
        // Handle and handle type take four bytes each, then comes version 9. The next two words
        // are 64, the bytes of flowsets behind the header (20 for the template and 44 for the
        // data), and 2, the records. The source word and a template count of 1 end the header at
        // 19 bytes, so the message is 19 + 64 = 83 bytes.
        bytes want = {0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 0, 9, 0, 64, 0, 2};
        want.insert(want.end(), c.source.begin(), c.source.end());
        const bytes rest = {0, 1,
                            // template flowset: id 0, length 20, template 0x0123, 3 fields
                            0, 0, 0, 20, 0x01, 0x23, 0, 3, 0, 27, 0, 16, 0, 7, 0, 2, 0, 11, 0, 2,
                            // data flowset: id 0x0123, length 44
                            0x01, 0x23, 0, 44};
        want.insert(want.end(), rest.begin(), rest.end());
        // The records follow each other without padding: 4 bytes of set head and 2 * 20 bytes of
        // records make the 44 in the data flowset's length.
        for (int r = 0; r < 2; r++) {
            want.insert(want.end(), src.begin(), src.end());
            const bytes ports = r == 0 ? bytes{0x04, 0xD2, 0x00, 0x35} : bytes{0x10, 0x00, 0x00, 0x50};
            want.insert(want.end(), ports.begin(), ports.end());
        }
        EXPECT_EQ(n.payload, want);
        EXPECT_EQ(n.payload.size(), 83u);
        EXPECT_EQ(x->transport.bytes[FLOW_EXP_SENT], 83u);
        kr_nf_dpa_cleanup_config(0);
        runtime.sent.clear();
    }
}

TEST_F(Export, SendResultsCountedByOutcome)
{
    struct tc {
        int answer;
        uint64_t failures, bytes_sent;
    };
    // A packet of one record is 63 bytes: 19 of header, 20 of template flowset and 24 of data
    // flowset, the last being 4 + 20. A result of -99 still adds these bytes to the sent count,
    // while -1 and -5 count a failed packet and no bytes.
    const tc cases[] = {
        {0, 0, 24 + 20 + 19},
        {-99, 0, 24 + 20 + 19},   // no supervisor active: not a failure
        {-1, 1, 0},
        {-5, 1, 0},               // any other refusal lost the packet too
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.answer);
        kr_nf_dpa_mon_t *m = monitor("mon-s", kThree);
        flow_exp_st *x = attach(m);
        // The answer is set before the flush because the packet goes out there, not in send(),
        // which just places the record and so succeeds whatever the answer is.
        runtime.answer = c.answer;
        ASSERT_EQ(send(m, record(20, {})), FLOW_STATUS_SUCCESS);
        flush(m);
        EXPECT_EQ(x->transport.packets[FLOW_EXP_NO_REASON], c.failures);
        EXPECT_EQ(x->transport.bytes[FLOW_EXP_SENT], c.bytes_sent);
        uint64_t stats[3] = {};
        // The three values are record bytes, packets and records, in that order. A refused packet
        // is missing from the second but its record stays in the third.
        flow_common_get_stats(layout(m), stats);
        EXPECT_EQ(stats[2], 1u);                  // the record counts as sent either way
        EXPECT_EQ(stats[1], c.failures == 0 ? 1u : 0u);
        kr_nf_dpa_cleanup_config(0);
        runtime.sent.clear();
    }
}

TEST_F(Export, WithoutTheMtsLayerPacketsAreDroppedAndRecordsCounted)
{
    // The layer is taken away before the exporter is created, so the exporter has no transport and
    // its packet is counted under FLOW_EXP_NO_DESTINATION instead of being sent.
    ASSERT_EQ(flow_exp_transport_layer_destroy(&transport_layer), FLOW_STATUS_SUCCESS);
    kr_nf_dpa_mon_t *m = monitor("mon-d", kThree);
    flow_exp_st *x = attach(m);
    for (int i = 0; i < 3; i++) ASSERT_EQ(send(m, record(20, {})), FLOW_STATUS_SUCCESS);
    flush(m);
    EXPECT_TRUE(runtime.sent.empty());
    EXPECT_EQ(x->transport.packets[FLOW_EXP_NO_DESTINATION], 1u);
    uint64_t stats[3] = {};
    flow_common_get_stats(layout(m), stats);
    // Three records of 20 bytes make 60; header, set heads and template are not in this count. The
    // dropped packet does count in stats[1], unlike one the sender refuses.
    EXPECT_EQ(stats[0], 60u);
    EXPECT_EQ(stats[1], 1u);
    EXPECT_EQ(stats[2], 3u);
}

// The callback encap takes no argument that could carry a test's state, so its answer and the
// number of updates live at file level. Tests must set them before use.
uint32_t encap_answer = 0, updates = 0;
uint32_t encap() { return encap_answer; }
flow_status update(flow_exp_st *, void **) { return (flow_status)(++updates, FLOW_STATUS_SUCCESS); }
flow_status drop(kr_upacket_t *, flow_exp_st *, void *) { return FLOW_STATUS_SUCCESS; }

TEST_F(Export, LayerEncapsulationLimitAndSecondSetup)
{
    struct tc {
        uint32_t encap;
        flow_status want;
    };
    // An encapsulation of 150 bytes is the largest accepted here and 151 is refused. Zero is a
    // valid size too. A refused create must leave the pointer null, so there is nothing to
    // destroy.
    for (const tc &c : {tc{151, FLOW_STATUS_TOO_LONG}, tc{150, FLOW_STATUS_SUCCESS}, tc{0, FLOW_STATUS_SUCCESS}}) {
        SCOPED_TRACE(c.encap);
        encap_answer = c.encap;
        const flow_exp_transport_ft_st ft = {"test", "test", "", nullptr, update, nullptr, encap, drop};
        flow_exp_transport_layer_st *l = nullptr;
        EXPECT_EQ(flow_exp_transport_layer_create(&l, &ft), c.want);
        EXPECT_EQ(l != nullptr, c.want == FLOW_STATUS_SUCCESS);
        if (l != nullptr) flow_exp_transport_layer_destroy(&l);
    }
    // The last case left encap_answer at 0, so the size cannot be the reason that this layer is
    // refused.
    const flow_exp_transport_ft_st nameless = {"", "", "", nullptr, nullptr, nullptr, encap, drop};
    flow_exp_transport_layer_st *l = nullptr;
    EXPECT_EQ(flow_exp_transport_layer_create(&l, &nameless), FLOW_STATUS_INVALID_ARGS);

    flow_exp_st *x = nullptr;
    ASSERT_EQ(kr_nf_flow_exp_create(&x, "ex-setup", 0), 0u);
    loose_.push_back(x);
    ASSERT_NE(x->transport.priv, nullptr);
    // The first eight bytes are copied out to compare with after the second setup. 55299 is
    // 0xD803, stored in the byte order of the machine, so 03 D8 is what a little-endian one shows.
    const bytes first(static_cast<uint8_t *>(x->transport.priv), static_cast<uint8_t *>(x->transport.priv) + 8);
    EXPECT_EQ(first, (bytes{0x03, 0xD8, 0, 0, 0, 0, 0, 0}));   // opcode 55299, SAP 0
    void *priv = x->transport.priv;
    // A layer whose update is counted stands in the block's layer copy.
    flow_exp_transport_layer_st counted = *x->transport.layer;
    // Changing the copy keeps the shared layer untouched, which other exporters would use as well.
    counted.ft.update = update;
    x->transport.layer = &counted;
    updates = 0;
    // A setup on an exporter that already has its private block runs the layer's update once and
    // keeps the block: same address, same opcode and SAP.
    EXPECT_EQ(flow_exp_transport_setup(x), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(updates, 1u);
    EXPECT_EQ(x->transport.priv, priv);
    EXPECT_EQ(bytes(static_cast<uint8_t *>(priv), static_cast<uint8_t *>(priv) + 8), first);
    // The counting layer is a local of this test, while the exporter lives until TearDown. Without
    // this line its deletion would go through a pointer to a layer that is gone.
    x->transport.layer = transport_layer;
}

// ---- Timers and default conversions ------------------------------------------------------

uint32_t ticks = 0;
void tick(void *) { ticks++; }

// Follows one timer through its life: creating it queues nothing, starting it twice leaves a
// single queue entry and one warning, and an adjustment to zero is refused without touching the
// interval or the running timer.
TEST_F(Export, TimerRestartAndZeroAdjustment)
{
    flow_exp_timer_st *t = nullptr;
    ASSERT_EQ(flow_exp_timer_create(&t, tick, nullptr, 1000000), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(timers_queued(), 0u);
    ASSERT_EQ(flow_exp_timer_start(t), FLOW_STATUS_SUCCESS);
    log_lines().clear();
    ASSERT_EQ(flow_exp_timer_start(t), FLOW_STATUS_SUCCESS);
    uint32_t warnings = 0;
    for (const std::string &l : log_lines()) warnings += l.find("Attempt to start timer before stopping") != std::string::npos;
    EXPECT_EQ(warnings, 1u);
    EXPECT_EQ(timers_queued(), 1u);
    kr_timer_handle_t before = t->timer;
    EXPECT_EQ(flow_exp_timer_adjust_time(t, 0), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(t->interval, 1000000u);
    EXPECT_EQ(t->timer, before);
    ticks = 0;
    // The interval is 1000000 microseconds, so in 2.5 s the timer runs at 1 s and 2 s. That it
    // runs twice also shows that it re-arms itself and that the refused adjustment did not stop
    // it.
    advance_ms(2500);
    EXPECT_EQ(ticks, 2u);
    flow_exp_timer_stop(t);
    // Two more seconds would bring two more ticks if the stop had left the timer queued.
    advance_ms(2000);
    EXPECT_EQ(ticks, 2u);
    flow_exp_timer_delete(&t);
    EXPECT_EQ(t, nullptr);
}

TEST_F(Export, ConversionsFillExportFieldsFromTheSource)
{
    struct tc {
        const char *what;
        std::vector<field_at> src;
        bytes in;
        field_at dst;
        bytes want;
    };
    // Traffic class 0xB8 is 10111000 in binary: the upper six bits, 101110, are the DSCP 0x2E, and
    // the upper three, 101, are the precedence 5. In the case with both lengths, field 59 lies
    // behind 65 in the record and the list but still wins, giving 1, 2. The two-byte id 0x1234 is
    // widened to four bytes with zeros in front.
    const tc cases[] = {
        {"ip dscp from ip tos", {{25, K, 0}}, {0xB8}, {26, K, 0}, {0x2E}},
        {"ip precedence from ip tos", {{25, K, 0}}, {0xB8}, {27, K, 0}, {5}},
        {"ipv6 dscp from the traffic class", {{84, K, 0}}, {0xB8}, {85, K, 0}, {0x2E}},
        {"minimum length from 59 before 65", {{65, N, 0}, {59, N, 2}}, {0x03, 0x04, 0x01, 0x02}, {35, N, 0}, {1, 2}},
        {"minimum length from 65 alone", {{65, N, 0}}, {0x03, 0x04}, {35, N, 0}, {3, 4}},
        {"ipv4 id widened", {{67, K, 0}}, {0x12, 0x34}, {39, K, 0}, {0, 0, 0x12, 0x34}},
        {"ipv6 fragmentation id copied", {{110, K, 0}}, {1, 2, 3, 4}, {39, K, 0}, {1, 2, 3, 4}},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.what);
        flow_def_st *src = decoded_def(c.src);
        flow_def_st *dst = decoded_def({c.dst});
        flow_transform_t *t = nullptr;
        ASSERT_EQ(flow_transform_create(&t, src, dst), FLOW_STATUS_SUCCESS);
        // The output starts as 0xFF so that a byte the conversion fails to write shows up, such as
        // the leading zeros of the widened id.
        bytes out(dst->record_size, 0xFF);
        ASSERT_EQ(flow_transform(t, c.in.data(), out.data()), FLOW_STATUS_SUCCESS);
        EXPECT_EQ(out, c.want);
        flow_transform_delete(&t);
        kr_nf_flow_def_free(dst);
        kr_nf_flow_def_free(src);
    }
    // Nothing names a source for the uptime stamps.
    flow_def_st *src = decoded_def({{25, K, 0}});
    flow_def_st *uptime = decoded_def({{174, N, 0}});
    flow_transform_t *t = nullptr;
    // A destination field that no source can fill makes the whole transform fail, and the pointer
    // stays null, so there is no transform to delete here.
    EXPECT_NE(flow_transform_create(&t, src, uptime), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(t, nullptr);
    kr_nf_flow_def_free(uptime);
    kr_nf_flow_def_free(src);
}

// ---- The packet builder ------------------------------------------------------------------

TEST_F(Export, RecordAndTemplateSizeLimits)
{
    struct tc {
        const char *what;
        std::vector<field_at> fields;
        uint32_t want;   // of the attachment
        flow_status status;
    };
    // The loop puts one-byte fields 0 to 339 into f340 and the last one, at offset 340, into f341.
    // The insert then places the first 340 in front of it, so f341 holds 341 fields in offset
    // order.
    std::vector<field_at> f340, f341;
    for (uint32_t i = 0; i < 341; i++) (i < 340 ? f340 : f341).push_back({28, N, i});
    f341.insert(f341.begin(), f340.begin(), f340.end());
    // The first pair tests the record's size, the second the template's. A template of 340 fields
    // is a flowset of 4 + 4 + 340 * 4 = 1368 bytes and fits; one more field is refused, although
    // the records themselves are just 341 bytes.
    const tc cases[] = {
        {"1368-byte record", {{130, N, 0, 1368}}, 0, FLOW_STATUS_SUCCESS},
        {"1369-byte record", {{130, N, 0, 1369}}, 15, FLOW_STATUS_OVERFLOW},
        {"340 fields", f340, 0, FLOW_STATUS_SUCCESS},
        {"341 fields", f341, 15, FLOW_STATUS_OVERFLOW},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.what);
        kr_nf_dpa_mon_t *m = monitor("mon-z", c.fields);
        attach(m, 0, c.want);
        // A refused attachment stays on the monitor with the reason in its activation_status, so
        // the pointer must be there in both outcomes.
        ASSERT_NE(m->exporter, nullptr);
        EXPECT_EQ(m->exporter->activation_status, c.status);
        if (c.status == FLOW_STATUS_SUCCESS) {
            bytes r(m->def->record_size, 0);
            r[0] = 254;   // the field's whole length in use
            ASSERT_EQ(send(m, r), FLOW_STATUS_SUCCESS);
            flush(m);
        }
        kr_nf_dpa_cleanup_config(0);
    }
}

TEST_F(Export, DataFlowsetsRunUntilATemplateIsPlaced)
{
    for (uint32_t template_id : {300u, 384u}) {
        SCOPED_TRACE(template_id);
        kr_nf_dpa_mon_t *m = monitor("mon-f", kThree, template_id);
        flow_exp_st *x = nullptr;
        ASSERT_EQ(kr_nf_flow_exp_create(&x, "ex1", 0), 0u);
        // The resend time is set before the attachment, which is when the layout is made with the
        // exporter's configuration.
        x->config.resend_time = 1;
        ASSERT_EQ(xty_mon_add_exporter(m, x, 0), FLOW_STATUS_SUCCESS);
        // The first packet, then those after 1 and 2 sent, carry the template.
        flush(m);
        // With the flush above, this sends packets 0, 1 and 2, which carry a template by the
        // packet schedule. Packet 3 does not, so the template found in it later can come from the
        // timer alone.
        for (int i = 0; i < 2; i++) {
            ASSERT_EQ(send(m, record(20, {})), FLOW_STATUS_SUCCESS);
            flush(m);
        }
        advance_ms(600);
        // These records open packet 3 at 600 ms. The template timer runs out at about 1000 ms,
        // before the packet's own second ends at 1600 ms, and places its template in the middle of
        // the packet.
        for (int i = 0; i < 3; i++) ASSERT_EQ(send(m, record(20, {{16, {0, (uint8_t)i}}})), FLOW_STATUS_SUCCESS);
        advance_ms(500);   // the template's second comes before the packet's
        ASSERT_EQ(send(m, record(20, {{16, {0, 9}}})), FLOW_STATUS_SUCCESS);
        flush(m);
        ASSERT_EQ(runtime.sent.size(), 4u);
        for (size_t i = 0; i < 3; i++) EXPECT_EQ(runtime.sent[i].payload[18], 1) << "packet " << i;
        const std::vector<flowset> sets = flowsets(runtime.sent[3].payload);
        // The template closes the running data flowset, so the record after it needs a new one:
        // data with 3 * 20 = 60 bytes, template, data with 20 bytes.
        ASSERT_EQ(sets.size(), 3u);
        EXPECT_EQ(sets[0].id, template_id);
        EXPECT_EQ(sets[0].body.size(), 60u);   // three records in one data flowset
        EXPECT_EQ(sets[1].id, 0u);
        EXPECT_EQ(sets[2].id, template_id);
        EXPECT_EQ(sets[2].body.size(), 20u);
        // The field at offset 16 is two bytes, high byte first, so its value 9 is in byte 17 of
        // the last record.
        EXPECT_EQ(sets[2].body[17], 9);
        kr_nf_dpa_cleanup_config(0);
        runtime.sent.clear();
    }
}

TEST_F(Export, InterfaceNameTakesOnlyTheBytesItUses)
{
    struct tc {
        bytes head;
        uint32_t used;
    };
    // The field starts with its length. A first byte below 255 is the length itself, so 5 uses 1 +
    // 5 = 6 bytes. A first byte of 255 says that two length bytes follow: 0x0010 uses 3 + 16 = 19.
    // The last case claims 65535 bytes and is cut to the field's 64.
    const tc cases[] = {{{5}, 6}, {{255, 0x00, 0x10}, 19}, {{63}, 64}, {{255, 0xFF, 0xFF}, 64}};
    const std::vector<field_at> fields = {{74, K, 0}, {130, N, 4, 64}, {159, N, 68}};
    for (const tc &c : cases) {
        SCOPED_TRACE(c.used);
        kr_nf_dpa_mon_t *m = monitor("mon-v", fields);
        attach(m);
        const uint32_t size = layout(m)->record_size;
        ASSERT_EQ(size, 72u);
        // The field is looked up in the export definition because its offset there is the one that
        // counts in the sent record.
        const flow_def_field_st *var = flow_def_get_field(layout(m)->export_def, 130);
        ASSERT_NE(var, nullptr);
        ASSERT_EQ(send(m, record(72, {{0, {192, 0, 2, 1}}, {4, c.head}, {68, {0, 0, 0, 7}}})), FLOW_STATUS_SUCCESS);
        flush(m);
        ASSERT_EQ(runtime.sent.size(), 1u);
        const std::vector<flowset> sets = flowsets(runtime.sent[0].payload);
        ASSERT_EQ(sets.size(), 2u);
        const bytes &rec = sets[1].body;
        // The record shrinks by the unused part of the field: with 6 bytes used it is 72 - 58 = 14
        // bytes long.
        ASSERT_EQ(rec.size(), size - (64 - c.used));
        // The bytes after the field moved down behind what it uses.
        bytes whole(72, 0);
        // The same transform, run on the record without the name, gives the full 72 bytes in
        // export order. What lies before and after the name is compared with it, so the test does
        // not assume an order of its own.
        ASSERT_EQ(flow_transform(layout(m)->transform, record(72, {{0, {192, 0, 2, 1}}, {68, {0, 0, 0, 7}}}).data(),
                                 whole.data()),
                  FLOW_STATUS_SUCCESS);
        EXPECT_EQ(bytes(rec.begin() + var->offset + c.used, rec.end()), bytes(whole.begin() + var->offset + 64, whole.end()));
        EXPECT_EQ(bytes(rec.begin(), rec.begin() + var->offset), bytes(whole.begin(), whole.begin() + var->offset));
        // Its template entry says variable length.
        const bytes &t = sets[0].body;
        bool varlen = false;
        // The entries are pairs of type and length behind the template id and field count, hence
        // the start at 4. A length of 65535 is how a template marks a field of variable length.
        for (size_t i = 4; i + 4 <= t.size(); i += 4) varlen |= kr_get_be16(&t[i + 2]) == 65535;
        EXPECT_TRUE(varlen);
        kr_nf_dpa_cleanup_config(0);
        runtime.sent.clear();
    }
}

TEST_F(Export, TemplateScheduleByPacketsSent)
{
    // One 700-byte record a packet: each record sends the packet before it.
    kr_nf_dpa_mon_t *m = monitor("mon-t", {{74, K, 0}, {130, N, 4, 696}});
    attach(m);
    bytes r(700, 0);
    // The head 255 with a length of 693 uses 3 + 693 = 696 bytes, the whole field, so the record
    // stays at 700 bytes and two of them do not fit one packet.
    r[4] = 255;
    kr_put_be16(&r[5], 693);
    // Packets are numbered from 0, so 3074 of them run to number 3073, just past the template
    // expected in 3072. The final flush sends the last one.
    const uint32_t packets = 3 * 1024 + 2;
    for (uint32_t i = 0; i < packets; i++) ASSERT_EQ(send(m, r), FLOW_STATUS_SUCCESS);
    flush(m);
    ASSERT_EQ(runtime.sent.size(), packets);
    std::vector<uint32_t> with_template;
    for (uint32_t s = 0; s < packets; s++)
        if (runtime.sent[s].payload[18] != 0) with_template.push_back(s);
    // After the first packets the distance between templates doubles, 2 to 4 to 8 and so on, until
    // it reaches 1024. From there it stays: 2048 and 3072 are 1024 apart, where further doubling
    // would have gone on to 4096.
    const std::vector<uint32_t> want = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 3072};
    EXPECT_EQ(with_template, want);
    EXPECT_EQ(layout(m)->resend_interval, 1024u);
}

TEST_F(Export, PacketTimerSendsOnlyPacketsWithRecords)
{
    kr_nf_dpa_mon_t *m = monitor("mon-p", kThree);
    flow_exp_st *x = attach(m);
    // The packet timer's second passes with a packet under construction that holds a template and
    // no record. The timer leaves it waiting, whereas an explicit flush would send it.
    advance_ms(1100);
    EXPECT_TRUE(runtime.sent.empty());   // the template alone waits
    ASSERT_EQ(send(m, record(20, {})), FLOW_STATUS_SUCCESS);
    advance_ms(1100);
    ASSERT_EQ(runtime.sent.size(), 1u);
    // Offset 11 of the message is the record count and offset 18 the low byte of the template
    // count: the waiting template went out with the first record.
    EXPECT_EQ(kr_get_be16(&runtime.sent[0].payload[11]), 1);
    EXPECT_EQ(runtime.sent[0].payload[18], 1);
    // A new resend time re-arms the template timer.
    ASSERT_EQ(flow_exp_set_template_resend_time(x, 300), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(layout(m)->template_timer->interval, 300000000u);
    EXPECT_EQ(layout(m)->config.resend_time, 300u);
    ASSERT_NE(layout(m)->template_timer->timer, nullptr);
    // 300 s are 300000000 microseconds, which fit the signed period of the platform timer, so it
    // can hold the whole interval.
    EXPECT_EQ(static_cast<dpa_timer_t *>(layout(m)->template_timer->timer)->period, 300000000);
}

TEST_F(Export, LongResendTimesKeepTheirTime)
{
    // Past 2147 s the microseconds no longer fit the platform timer's signed
    // word, past 4294 s not even an unsigned one.
    for (uint32_t secs : {2148u, 4295u, 7200u}) {
        SCOPED_TRACE(secs);
        kr_nf_dpa_mon_t *m = monitor("mon-r", kThree);
        flow_exp_st *x = attach(m);
        ASSERT_EQ(flow_exp_set_template_resend_time(x, secs), FLOW_STATUS_SUCCESS);
        // The product needs 64 bits. 4295 s are 4295000000 microseconds, and cut to 32 bits that
        // would be 32704, a template after 33 ms instead of more than an hour.
        EXPECT_EQ(layout(m)->template_timer->interval, secs * 1000000ull);
        ASSERT_NE(layout(m)->template_timer->timer, nullptr);
        // From the change, then from the timer's own placement.
        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE(round);
            flush(m);   // no packet under construction: the timer places the template
            ASSERT_EQ(layout(m)->pak, nullptr);
            // One second short of the resend time there must still be no packet. In the second
            // round the count started half a second earlier, at the timer's own run, so this point
            // is half a second short of it.
            advance_ms(secs * 1000 - 1000);
            EXPECT_EQ(layout(m)->pak, nullptr) << "the template came early";
            advance_ms(1500);   // the next round's time counts from here, less 0.5 s
            // The template opens a packet of its own, and since the packet timer does not send one
            // without records, it is still there half a second after it was placed.
            ASSERT_NE(layout(m)->pak, nullptr) << "the template timer did not run";
            EXPECT_EQ(layout(m)->template_in_pak, 1u);
        }
        kr_nf_dpa_cleanup_config(0);
        runtime.sent.clear();
    }
}

// ---- NetFlow version 9 and the exporters -------------------------------------------------

TEST_F(Export, FieldSupport)
{
    struct tc {
        uint32_t field;
        flow_status want;
    };
    // Fields 0 and 177 are outside the range of field ids and are invalid arguments. Field 1 is a
    // valid id that has no export type, which is a different status.
    for (const tc &c : {tc{0, FLOW_STATUS_INVALID_ARGS}, tc{177, FLOW_STATUS_INVALID_ARGS},
                        tc{1, FLOW_STATUS_FIELD_UNSUPPORTED}, tc{74, FLOW_STATUS_SUCCESS}}) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(flow_common_is_field_supported(c.field), c.want);
    }
    EXPECT_EQ(flow_common_types[74], 8u);
}

TEST_F(Export, AlternatesAndTheirConversions)
{
    if_index_t lveth = 0;
    ASSERT_EQ(if_index_lveth_init(&lveth, 3, 4, 0), 0);
    if_index_t phys = 0;
    ASSERT_EQ(if_index_phy_eth_port_init(&phys, 2, 7, 0), 0);
    struct tc {
        const char *what;
        std::vector<field_at> fields;
        std::vector<value_at> values;
        uint16_t type;   // in the template
        bytes want;      // of that field
    };
    const auto be = [](uint32_t v) { return bytes{(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}; };
    // The lookup of a local virtual Ethernet port is told to answer 301 for this interface, so the
    // second case can tell a looked-up number from the raw index.
    netflow_test::lveth_standin = {lveth, 301, true};
    // Each case sends a field in the monitor's form and expects it under the export type and
    // width. The physical port's index goes out unchanged, the virtual port's as 301, and the
    // two-byte id 0x1234 as four bytes.
    const tc cases[] = {
        {"interface input", {{74, K, 0}, {133, K, 4}}, {{4, be(phys)}}, 10, be(phys)},
        {"local virtual Ethernet input", {{74, K, 0}, {133, K, 4}}, {{4, be(lveth)}}, 10, be(301)},
        {"minimum length", {{74, K, 0}, {65, N, 4}}, {{4, {0x03, 0x04}}}, 25, {0x03, 0x04}},
        {"ipv4 id", {{74, K, 0}, {67, K, 4}}, {{4, {0x12, 0x34}}}, 54, {0, 0, 0x12, 0x34}},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.what);
        kr_nf_dpa_mon_t *m = monitor("mon-c", c.fields);
        attach(m);
        ASSERT_EQ(send(m, record(m->def->record_size, c.values)), FLOW_STATUS_SUCCESS);
        flush(m);
        ASSERT_EQ(runtime.sent.size(), 1u);
        const std::vector<flowset> sets = flowsets(runtime.sent[0].payload);
        ASSERT_EQ(sets.size(), 2u);
        uint32_t offset = 0;
        bool found = false;
        for (size_t i = 4; i + 4 <= sets[0].body.size(); i += 4) {
            const uint16_t type = kr_get_be16(&sets[0].body[i]), len = kr_get_be16(&sets[0].body[i + 2]);
            if (type == c.type) {
                found = true;
                ASSERT_EQ(len, c.want.size());
                EXPECT_EQ(bytes(sets[1].body.begin() + offset, sets[1].body.begin() + offset + len), c.want);
            }
            // The data record has no gaps and follows the template's order, so the lengths of the
            // entries passed so far add up to the field's place. This holds because none of these
            // fields has a variable length.
            offset += len;
        }
        EXPECT_TRUE(found);
        kr_nf_dpa_cleanup_config(0);
        runtime.sent.clear();
    }
    // The setting is global and outlives the test, so it is cleared here.
    netflow_test::lveth_standin = {};
}

TEST_F(Export, ExporterNamesIdsAndUse)
{
    flow_exp_st *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(flow_exp_create(&a, 0, "ex1", 0), FLOW_STATUS_SUCCESS);
    // A name is unique within its table: the same one is refused in table 0 and accepted in table
    // 1 just below. The ids then differ by one, so the refused create used none up.
    EXPECT_EQ(flow_exp_create(&b, 0, "ex1", 0), FLOW_STATUS_ALREADY_EXISTS);
    ASSERT_EQ(flow_exp_create(&b, 0, "ex1", 1), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(b->id, a->id + 1);
    const std::string name41(41, 'n');
    EXPECT_EQ(flow_exp_create(&c, 0, name41.c_str(), 0), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_exp_create(&c, 1, "ex2", 0), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_exp_create(&c, 0, "ex2", 4), FLOW_STATUS_INVALID_ARGS);
    // The counter is put at its highest value to make the next id wrap. The id must come out as 1,
    // with 0 skipped.
    flow_exp_current_id = 4294967295u;
    ASSERT_EQ(flow_exp_create(&c, 0, "ex3", 1), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(c->id, 1u);
    EXPECT_STREQ(flow_exp_get_version_name(a), "NetFlow Version 9");
    EXPECT_EQ(flow_exp_get_version(a), 9);
    flow_exp_client_st *client = nullptr;
    flow_exp_client_send_fn_t fn = nullptr;
    ASSERT_EQ(flow_exp_client_register(&client, "cl", "grp", a, &fn, 0), FLOW_STATUS_SUCCESS);
    // The refused second registration must leave client pointing at the first one, because the
    // unregister further down needs it.
    EXPECT_EQ(flow_exp_client_register(&client, "cl", "grp", a, &fn, 0), FLOW_STATUS_ALREADY_EXISTS);
    // An exporter with a registered client cannot be deleted, and the caller's pointer is kept.
    // Once the client is gone the same call succeeds and sets the pointer to null.
    EXPECT_EQ(flow_exp_delete(&a, 0), FLOW_STATUS_IN_USE);
    EXPECT_NE(a, nullptr);
    ASSERT_EQ(flow_exp_client_unregister(&client), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_exp_delete(&a, 0), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(flow_exp_delete(&b, 1), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_exp_delete(&c, 1), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(kr_nf_flow_exp_create(&c, "ex", 4), (uint32_t)FLOW_STATUS_INVALID_ARGS);
}

TEST_F(Export, AttachmentsThatAreNotActive)
{
    struct tc {
        const char *what;
        bool with_def;
        flow_status status;
        const char *line;   // logged by the reasons, or null when none are shown
    };
    const tc cases[] = {
        {"no definition", false, FLOW_STATUS_NOT_FOUND, nullptr},
        {"field without a type", true, FLOW_STATUS_FIELD_UNSUPPORTED, "DPANF_INTERNAL_WARN     misc reserved"},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.what);
        kr_nf_dpa_mon_t *m = monitor("mon-x", {{74, K, 0}, {1, K, 4, 4}});
        if (!c.with_def) {
            // The monitor gives up its definition here. The pointer must be cleared along with it,
            // or the cleanup of the table would find a definition that is already released.
            kr_nf_flow_def_free(m->def);
            m->def = nullptr;
        }
        flow_exp_st *x = nullptr;
        ASSERT_EQ(kr_nf_flow_exp_create(&x, "ex1", 0), 0u);
        log_lines().clear();
        // Adding the exporter succeeds even though the attachment cannot run: the status of the
        // attachment is kept in activation_status, and the null layout shows that nothing can be
        // sent.
        EXPECT_EQ(kr_nf_mon_add_exp(m, x, 0), 0u);
        ASSERT_NE(m->exporter, nullptr);
        EXPECT_EQ(m->exporter->activation_status, c.status);
        EXPECT_EQ(m->exporter->layout, nullptr);
        // The missing definition logs no reasons. The field without a type does, with a line that
        // names it.
        EXPECT_EQ(logged("could not be activated because"), c.line != nullptr);
        if (c.line != nullptr) {
            EXPECT_TRUE(logged(c.line));
        }
        kr_nf_dpa_cleanup_config(0);
    }
    kr_nf_dpa_mon_t *m = monitor("mon-y", kThree);
    flow_exp_st *x = nullptr;
    ASSERT_EQ(kr_nf_flow_exp_create(&x, "ex9", 0), 0u);
    loose_.push_back(x);
    log_lines().clear();
    // The exporter exists but was not attached to this monitor, so the removal fails. The status
    // is FLOW_STATUS_IN_USE, and the log line tells the real reason.
    EXPECT_EQ(xty_mon_remove_exporter(m, x), FLOW_STATUS_IN_USE);
    EXPECT_TRUE(logged("DPANF_INTERNAL_ERR Exporter not configured"));
}


// ---- What a collector reads of the messages ----------------------------------------------

using sup_nf_export::run;

TEST_F(Export, CollectorsReadTheRewrappedFlowsets)
{
    if (run("command -v tshark").empty()) GTEST_SKIP() << "tshark is not installed";
    // A five-tuple with packets, bytes and the variable-length interface name.
    kr_nf_dpa_mon_t *m = monitor("mon-col", {{74, K, 0}, {77, K, 4}, {111, K, 8}, {112, K, 10}, {28, K, 12},
                                             {159, N, 16}, {158, N, 24}, {130, N, 32, 16}},
                                 0x0155);
    attach(m);
    const auto be = [](uint64_t v, int n) {
        bytes b;
        for (int i = n - 1; i >= 0; i--) b.push_back((uint8_t)(v >> (8 * i)));
        return b;
    };
    // Sent records are 30 bytes: 25 of fixed fields and 5 of name, a length byte and four
    // characters. 120 of them make 3600 bytes, which takes several packets.
    constexpr uint32_t kFlows = 120;   // more than one packet's worth
    for (uint32_t i = 0; i < kFlows; i++)
        ASSERT_EQ(send(m, record(48, {{0, be(0x0A000000u + i, 4)}, {4, be(0xC0A80101u, 4)}, {8, be(1024 + i, 2)},
                                      {10, be(53, 2)}, {12, {(uint8_t)(i % 2 == 0 ? 17 : 6)}}, {16, be(3 + i, 4)},
                                      {24, be(100ull * (3 + i), 8)}, {32, {4, 'v', 'm', '0', (uint8_t)('0' + i % 10)}}})),
                  FLOW_STATUS_SUCCESS);
    flush(m);
    ASSERT_GE(runtime.sent.size(), 2u);
    // The peer's own reading of each message.
    sup_nf_export::forwarder fwd({123456, 1767052800});
    uint32_t records = 0;
    for (const netflow_test::sent_notification &n : runtime.sent) {
        sup_nf_export::message msg;
        ASSERT_TRUE(sup_nf_export::parse(n.payload, &msg));
        EXPECT_EQ(msg.handle, 0xA1B2C3D4u);
        EXPECT_EQ(msg.handle_type, 0u);
        EXPECT_EQ(msg.version, 9);
        uint32_t templates = 0;
        // A flowset with id 0 is a template, so counting those checks the template count in the
        // header against what the message really holds.
        for (const sup_nf_export::flowset &s : msg.sets) templates += s.id == 0;
        EXPECT_EQ(msg.templates, templates);
        records += msg.records;
        ASSERT_TRUE(fwd.take(n.payload));
    }
    EXPECT_EQ(records, kFlows);
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // string literal.
    char dir[] = "/tmp/flow_exp_collector.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string pcap = std::string(dir) + "/export.pcap";
    ASSERT_TRUE(fwd.write_pcap(pcap, 2055));
    const std::string tshark = "tshark -r " + pcap + " -d udp.port==2055,cflow ";
    // The filter prints just the packets that tshark could not decode, so an empty output means it
    // found none malformed.
    EXPECT_EQ(run(tshark + "-Y _ws.malformed 2>/dev/null"), "");
    // The template: its field types and lengths, the interface name variable.
    const std::string types = run(tshark + "-Y cflow.template_id -T fields -e cflow.template_field_type 2>/dev/null");
    // These are the export types of fields 74, 77, 111, 112, 28, 159, 158 and 130, in the
    // monitor's order. The lengths below match them one by one.
    EXPECT_NE(types.find("8,12,7,11,4,2,1,82"), std::string::npos) << types;
    const std::string lengths = run(tshark + "-Y cflow.template_id -T fields -e cflow.template_field_length 2>/dev/null");
    EXPECT_NE(lengths.find("4,4,2,2,1,4,8,65535"), std::string::npos) << lengths;
    // Every flow's standard fields and its interface name as sent.
    const std::string flows = run(tshark + "-T fields -E occurrence=a -E aggregator=/s -e cflow.srcaddr -e cflow.srcport "
                                           "-e cflow.dstport -e cflow.protocol -e cflow.packets -e cflow.octets -e cflow.if_name "
                                           "2>/dev/null");
    std::vector<std::string> seen;
    std::istringstream lines(flows);
    // tshark prints a line per datagram with seven columns divided by tabs, and within a column
    // one value per flow divided by blanks. The values at the same position of the columns belong
    // to one flow and are joined again into a single text.
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::vector<std::string>> cols;
        std::istringstream f(line);
        for (std::string col; std::getline(f, col, '\t');) {
            std::vector<std::string> v;
            std::istringstream c(col);
            for (std::string x; c >> x;) v.push_back(x);
            cols.push_back(v);
        }
        if (cols.size() != 7) continue;
        for (size_t r = 0; r < cols[0].size(); r++)
            seen.push_back(cols[0][r] + " " + cols[1].at(r) + " " + cols[2].at(r) + " " + cols[3].at(r) + " " +
                           cols[4].at(r) + " " + cols[5].at(r) + " " + cols[6].at(r));
    }
    ASSERT_EQ(seen.size(), kFlows) << flows;
    // The order of sending is kept across the datagrams, so flow i is compared at place i. With
    // 120 flows the number fits the last part of the address.
    for (uint32_t i = 0; i < kFlows; i++)
        EXPECT_EQ(seen[i], "10.0.0." + std::to_string(i) + " " + std::to_string(1024 + i) + " 53 " +
                               std::to_string(i % 2 == 0 ? 17 : 6) + " " + std::to_string(3 + i) + " " +
                               std::to_string(100 * (3 + i)) + " vm0" + std::to_string(i % 10));
    // The file goes first because rmdir removes an empty directory and no other.
    std::remove(pcap.c_str());
    rmdir(dir);
}

TEST_F(Export, NfdumpReadsTheFlowsAsSent)
{
    if (run("command -v nfcapd").empty() || run("command -v nfdump").empty()) GTEST_SKIP() << "nfdump is not installed";
    kr_nf_dpa_mon_t *m = monitor("mon-nfd", {{74, K, 0}, {77, K, 4}, {111, K, 8}, {112, K, 10}, {28, K, 12},
                                             {159, N, 16}, {158, N, 24}},
                                 0x0156);
    attach(m);
    constexpr uint32_t kFlows = 100;
    for (uint32_t i = 0; i < kFlows; i++) {
        // Bytes 13 to 15 and 20 to 23 belong to no field and stay zero. They are in the monitor's
        // 32-byte record but not in the 25 bytes that are exported.
        bytes r(32, 0);
        kr_put_be32(&r[0], 0x0A000100u + i);
        kr_put_be32(&r[4], 0xC0A80102u);
        kr_put_be16(&r[8], (uint16_t)(2000 + i));
        kr_put_be16(&r[10], 80);
        r[12] = i % 2 == 0 ? 6 : 17;
        kr_put_be32(&r[16], 5 + i);
        kr_put_be64(&r[24], 64ull * (5 + i));
        ASSERT_EQ(send(m, r), FLOW_STATUS_SUCCESS);
    }
    flush(m);
    // The second value is the machine's current time in seconds, unlike the fixed number in the
    // tshark test.
    sup_nf_export::forwarder fwd({5000, (uint32_t)time(nullptr)});
    for (const netflow_test::sent_notification &n : runtime.sent) ASSERT_TRUE(fwd.take(n.payload));
    std::vector<sup_nf_export::nf_flow> flows;
    std::string why;
    ASSERT_TRUE(sup_nf_export::nfdump_flows(fwd.datagrams(), &flows, &why)) << why;
    std::vector<std::string> seen;
    for (const sup_nf_export::nf_flow &f : flows)
        seen.push_back(f.src + " " + std::to_string(f.sport) + " " + std::to_string(f.dport) + " " +
                       std::to_string(f.proto) + " " + std::to_string(f.packets) + " " + std::to_string(f.bytes));
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> want;
    for (uint32_t i = 0; i < kFlows; i++)
        want.push_back("10.0.1." + std::to_string(i) + " " + std::to_string(2000 + i) + " 80 " +
                       std::to_string(i % 2 == 0 ? 6 : 17) + " " + std::to_string(5 + i) + " " +
                       std::to_string(64 * (5 + i)));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(seen, want);
}

}  // namespace
