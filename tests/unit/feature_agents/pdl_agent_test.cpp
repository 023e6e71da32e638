// Policy download over the link: the supervisor peer's own TLV messages on
// opcodes 9060 and 148511, the users' callbacks, the response values and the
// forced statuses of the instrumentation.
#include <cstring>

#include "feat_env.h"
#include "krheap.h"
#include "krlog.h"
#include "krpdlagent.h"
#include "sup_pdl.h"

using feat_env::Agent;
using feat_env::bytes;
using feat_env::nb;
using sup_pdl::pdl_msg;

namespace {

// What a user's callback does when called, and what it saw.
struct script_t {
    int status = 0;
    std::vector<uint32_t> record;   // handed back as the response payload
};
struct call_t {
    uint32_t user, dov_id;
    uint64_t session, policy, node;
    bytes payload;
};
std::map<uint32_t, script_t> script;
std::vector<call_t> calls;

template <uint32_t USER>
int user_cb(uint32_t dov_id, mts_msg_t *, uint64_t session, uint64_t policy, uint64_t node, uint8_t *payload,
            uint32_t length, void **out, uint32_t *out_len)
{
    calls.push_back({USER, dov_id, session, policy, node, bytes(payload, payload + length)});
    const script_t &s = script[USER];
    if (!s.record.empty()) {
        uint32_t n = uint32_t(s.record.size() * 4);
        void *p = kr_heap_alloc(kr_agent_heap, n);
        memcpy(p, s.record.data(), n);
        *out = p;
        *out_len = n;
    }
    return s.status;
}

// Every opcode of the framework, and 5 and 41, which it does not know.
const uint32_t all_ops[] = {4, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 19, 22, 25, 26, 37, 5, 41};
template <uint32_t USER>
std::vector<kr_pdl_callback_row_t> rows_of()
{
    std::vector<kr_pdl_callback_row_t> r;
    for (uint32_t op : all_ops) r.push_back({op, user_cb<USER>});
    return r;
}
std::vector<kr_pdl_callback_row_t> acl_rows, qos_rows, nf_rows;

constexpr uint32_t NONE = 0xFFFFFFFF;

class Pdl : public Agent {
protected:
    void SetUp() override
    {
        Agent::SetUp();
        script.clear();
        calls.clear();
        acl_rows = rows_of<3>();
        qos_rows = rows_of<4>();
        nf_rows = rows_of<5>();
        ASSERT_EQ(kr_pdl_agent_init(), 0);
        ASSERT_EQ(kr_install_pdl_callback_table(3, uint32_t(acl_rows.size()), acl_rows.data()), 0);
        ASSERT_EQ(kr_install_pdl_callback_table(4, uint32_t(qos_rows.size()), qos_rows.data()), 0);
        ASSERT_EQ(kr_install_pdl_callback_table(5, uint32_t(nf_rows.size()), nf_rows.data()), 0);
    }
    void TearDown() override
    {
        for (uint32_t u : {3u, 4u, 5u}) kr_uninstall_pdl_callback_table(u);
        kr_pdl_agent_exit();
        Agent::TearDown();
    }
    // One request through the loop; the response value, or NONE for none.
    uint32_t exchange(const pdl_msg &m, int width = 16, pdl_msg *rsp = nullptr)
    {
        uint32_t token = ++token_;
        send(width == 16 ? MTS_OPC_PDL : MTS_OPC_PDL32, sup_pdl::build(m, width), token);
        run();
        const auto *a = answer(width == 16 ? MTS_OPC_PDL : MTS_OPC_PDL32, 0x80000000 | token);
        if (a == nullptr) return NONE;
        pdl_msg r;
        std::string why;
        EXPECT_TRUE(sup_pdl::parse(a->payload, width, &r, &why)) << why;
        if (rsp != nullptr) *rsp = r;
        return r.opcode;
    }
    static pdl_msg req(uint32_t user, uint32_t opcode)
    {
        pdl_msg m;
        m.user = user;
        m.opcode = opcode;
        m.session = 0x1122334455667788ULL;
        m.policy = 77;
        m.node = 99;
        m.payload = {1, 2, 3};
        return m;
    }
    uint32_t token_ = 0;
};

TEST_F(Pdl, ResponseValueOfEachStep)
{
    struct tcase {
        const char *name;
        uint32_t opcode;
        int status;
        std::vector<uint32_t> record;
        uint32_t response;
        int config_fails;
    };
    const tcase cases[] = {
        {"open", 4, 0, {}, 5, 0},
        {"open fails", 4, -1, {}, 6, 1},
        {"verify", 16, 0, {}, 17, 0},
        {"verify recoverable status", 16, -2, {}, 40, 0},
        {"verify fails", 16, -1, {}, 18, 1},
        {"verify fails, recoverable record", 16, -1, {1101, 1764, 0}, 40, 0},
        {"verify fails, fatal record", 16, -1, {1101, 1764, 0xFFFFFFFF}, 18, 1},
        {"verify, no-error record", 16, 0, {1000, 1758, 0xFFFFFFFF}, 17, 0},
        {"verify, short record", 16, 0, {1101, 1764}, 17, 0},
        {"commit", 19, 0, {}, 20, 0},
        {"commit fails", 19, 3, {}, 21, 1},
        {"abort", 22, 0, {}, 23, 1},
        {"abort fails", 22, -1, {}, 24, 1},
        {"statistics fail", 26, -1, {}, 27, 0},
        {"program", 37, 0, {}, 38, 0},
        {"program fails", 37, -1, {}, 39, 1},
        {"replace node fails", 9, -1, {}, NONE, 0},
        {"add instance", 13, 0, {}, NONE, 0},
        {"25", 25, 0, {}, NONE, 0},
        {"a response value", 5, 0, {}, 0, 0},
        {"unknown", 41, 0, {}, 0, 0},
    };
    for (const tcase &c : cases) {
        SCOPED_TRACE(c.name);
        nb.config_fails = 0;
        calls.clear();
        script[3] = {c.status, c.record};
        pdl_msg rsp;
        EXPECT_EQ(exchange(req(3, c.opcode), 16, &rsp), c.response);
        ASSERT_EQ(calls.size(), 1u) << "the user's callback runs";
        EXPECT_EQ(calls[0].dov_id, 0xD0D0u);
        EXPECT_EQ(calls[0].session, 0x1122334455667788ULL);
        EXPECT_EQ(calls[0].policy, 77u);
        EXPECT_EQ(calls[0].node, 99u);
        EXPECT_EQ(calls[0].payload, (bytes{1, 2, 3}));
        EXPECT_EQ(nb.config_fails, c.config_fails);
        if (c.response == NONE) continue;
        EXPECT_EQ(rsp.user, 3u);
        EXPECT_EQ(rsp.session, 0x1122334455667788ULL);
        EXPECT_EQ(rsp.policy, 77u);
        EXPECT_EQ(rsp.node, 0u) << "the node id is never echoed";
        EXPECT_EQ(rsp.version, 1u);
        bytes rec(c.record.size() * 4);
        if (!rec.empty()) memcpy(rec.data(), c.record.data(), rec.size());
        EXPECT_EQ(rsp.payload, rec) << "the callback's payload goes back";
    }
}

TEST_F(Pdl, DroppedOrAnsweredWithoutCallback)
{
    // Version 2: answered 3 with user, session and policy, no payload, no callback.
    pdl_msg v2 = req(3, 16);
    v2.version = 2;
    pdl_msg rsp;
    EXPECT_EQ(exchange(v2, 16, &rsp), 3u);
    EXPECT_EQ(rsp.user, 3u);
    EXPECT_EQ(rsp.session, 0x1122334455667788ULL);
    EXPECT_EQ(rsp.policy, 77u);
    EXPECT_TRUE(rsp.payload.empty());
    EXPECT_TRUE(calls.empty());

    // An empty payload, an unknown sender, an unknown user, a missing row.
    send(MTS_OPC_PDL, {}, 50);
    run();
    EXPECT_EQ(answer(MTS_OPC_PDL, 0x80000032), nullptr);
    EXPECT_TRUE(agent_env::logged("PDL_EMPTY_MESSAGE kr_pdl_handler: Ignoring opcode 9060 as reqlen = 0"));
    nb.dov_hash_rc = -1;
    EXPECT_EQ(exchange(req(3, 4)), NONE);
    EXPECT_TRUE(agent_env::logged("PDL_INTERNAL_ERROR krpdlagent: Unable to get dov id"));
    nb.dov_hash_rc = 0;
    EXPECT_EQ(exchange(req(7, 4)), NONE);
    EXPECT_TRUE(agent_env::logged("PDL_INTERNAL_ERROR kr_pdl_handler retrieve failed for user 7"));
    static const kr_pdl_callback_row_t dhcp[] = {{4, nullptr}};
    ASSERT_EQ(kr_install_pdl_callback_table(7, 1, dhcp), 0);
    EXPECT_EQ(exchange(req(7, 4)), NONE);
    EXPECT_TRUE(agent_env::logged("PDL_INTERNAL_ERROR kr_pdl_handlercallback not registered for user 7,opcode 4"));
    EXPECT_EQ(exchange(req(7, 16)), NONE);
    EXPECT_TRUE(agent_env::logged("PDL_MISSING_CALLBACK No handler exists for PDL opcode 16"));
    EXPECT_EQ(kr_uninstall_pdl_callback_table(7), 0);
    EXPECT_TRUE(calls.empty());

    // Inside the reconnect window: no callback, the success of the step.
    nb.reconnect = 1;
    nb.config_fails = 0;
    EXPECT_EQ(exchange(req(7, 16)), 17u) << "unregistered user";
    EXPECT_EQ(exchange(req(3, 22)), 23u);
    EXPECT_EQ(nb.config_fails, 1) << "an abort marks the configuration failed all the same";
    EXPECT_TRUE(calls.empty());
}

TEST_F(Pdl, AccessListsThenQos)
{
    // Both succeed: both run, QoS's payload goes back.
    script[3] = {0, {1, 1, 1}};
    script[4] = {0, {2, 2, 2, 2}};
    pdl_msg rsp;
    EXPECT_EQ(exchange(req(6, 19), 16, &rsp), 20u);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].user, 3u);
    EXPECT_EQ(calls[1].user, 4u);
    EXPECT_EQ(rsp.payload.size(), 16u);

    // The access lists fail a verify: QoS does not run, their record decides.
    calls.clear();
    script[3] = {-7, {1101, 5, 0}};
    EXPECT_EQ(exchange(req(6, 16)), 40u);
    script[3] = {-7, {}};
    EXPECT_EQ(exchange(req(6, 16)), 18u);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].user, 3u);

    // QoS without the row: nothing runs; with a null callback: dropped after
    // the access lists ran.
    calls.clear();
    qos_rows[10].pdl_opcode = 1000;   // 16 is gone
    EXPECT_EQ(exchange(req(6, 16)), NONE);
    EXPECT_TRUE(calls.empty());
    qos_rows[10] = {16, nullptr};
    script[3] = {0, {9, 9, 9}};
    EXPECT_EQ(exchange(req(6, 16)), NONE);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(agent_env::logged("callback not registered for user 4, opcode 16"));
}

TEST_F(Pdl, InstrumentedStatuses)
{
    ASSERT_EQ(kr_pdl_instrument_code(16, -2, 3), 0);   // verify retry for acl
    script[3] = {0, {}};
    EXPECT_EQ(exchange(req(3, 16)), 40u);
    EXPECT_EQ(exchange(req(3, 16)), 17u) << "every second verify gets its real result";
    EXPECT_EQ(exchange(req(3, 16)), 40u);
    EXPECT_EQ(exchange(req(5, 16)), 17u) << "another user is not instrumented";

    // A refused setting leaves the previous one.
    EXPECT_EQ(kr_pdl_instrument_code(19, -1, 0), 0);
    EXPECT_EQ(instrumented_user, 3u);
    EXPECT_EQ(instrumented_status[0], -2);

    nb.config_fails = 0;
    ASSERT_EQ(kr_pdl_instrument_code(19, -1, 3), 0);
    EXPECT_EQ(exchange(req(3, 19)), 21u);
    ASSERT_EQ(kr_pdl_instrument_code(16, -1, 3), 0);
    EXPECT_EQ(exchange(req(3, 16)), 18u);
    EXPECT_EQ(nb.config_fails, 2);
    ASSERT_EQ(kr_pdl_instrument_code(37, -1, 3), 0);
    EXPECT_EQ(exchange(req(3, 37)), 39u);
    ASSERT_EQ(kr_pdl_instrument_code(22, -1, 3), 0);
    EXPECT_EQ(exchange(req(3, 22)), 24u);
    ASSERT_EQ(kr_pdl_instrument_code(0, 0, 3), 0);   // default
    EXPECT_EQ(exchange(req(3, 19)), 20u);
    EXPECT_EQ(exchange(req(3, 22)), 23u);
}

TEST_F(Pdl, ThirtyTwoBitFormAnsweredInKind)
{
    script[3] = {0, {1000, 1, 0}};
    pdl_msg m = req(3, 16);
    m.payload.assign(300, 0xAB);
    pdl_msg rsp;
    EXPECT_EQ(exchange(m, 32, &rsp), 17u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].payload, m.payload);
    EXPECT_EQ(rsp.payload.size(), 12u);
    EXPECT_EQ(rsp.session, m.session);
}

TEST_F(Pdl, PayloadLengthMustMatchThePayload)
{
    uint32_t before = kr_agent_heap->objects;
    struct tcase {
        const char *name;
        int64_t len;
        bool with_payload, twice;
        bytes extra;
    } cases[] = {
        {"length beyond the payload", 1000, true, false, {}},
        {"length below the payload", 1, true, false, {}},
        {"no payload at all", 3, false, false, {}},
        {"a second, larger payload", 3, true, true, bytes(64, 7)},
    };
    for (const tcase &c : cases) {
        SCOPED_TRACE(c.name);
        pdl_msg m = req(3, 4);
        m.payload_len = c.len;
        m.with_payload = c.with_payload;
        m.payload_twice = c.twice;
        m.extra = c.extra;
        EXPECT_EQ(exchange(m), NONE);
        EXPECT_TRUE(calls.empty()) << "the callback never sees a length it cannot read";
        EXPECT_TRUE(agent_env::logged("PDL_TLV_CONVERSION_FAILURE kr_pdl_handler: Failed to convert TLV to struct"));
    }
    pdl_msg same = req(3, 4);
    same.payload_twice = true;
    same.extra = {4, 5, 6};
    EXPECT_EQ(exchange(same), 5u) << "a second payload of the same size replaces the first";
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].payload, (bytes{4, 5, 6}));
    EXPECT_EQ(kr_agent_heap->objects, before) << "every payload freed";
}

TEST(PdlCodecs, BytesOfBothFormsAndTheNodeWrap)
{
    agent_env::infra_once();
    ASSERT_EQ(kr_agent_heap_init(), 0);
    uint8_t data[5] = {9, 8, 7, 6, 5};
    pdl_msg_t m;
    ASSERT_EQ(pdl_msg_init(&m, sizeof m), 0u);
    m.hdr.word2 = 0x0A0B0C0D;
    m.hdr.opcode = 17;
    m.hdr.user = 4;
    m.hdr.session_id = 0x0102030405060708ULL;
    m.hdr.policy_id = 3;
    m.hdr.node_id = 0xFFFFFFFF00000001ULL;
    m.payload = data;
    m.payload_len = 5;
    pdl_msg peer;
    peer.word2 = 0x0A0B0C0D;
    peer.opcode = 17;
    peer.user = 4;
    peer.session = 0x0102030405060708ULL;
    peer.policy = 3;
    peer.node = 0xFFFFFFFF00000001ULL;
    peer.payload.assign(data, data + 5);
    for (int width : {16, 32}) {
        SCOPED_TRACE(width);
        uint8_t *buf = nullptr;
        uint32_t alloc = 0, used = 0;
        uint32_t rc = width == 16 ? pdl_msg_to_tlv(&m, &buf, &alloc, 0, &used, 0)
                                  : pdl_msg32_to_tlv(&m, &buf, &alloc, 0, &used, 0);
        ASSERT_EQ(rc, 0u);
        EXPECT_EQ(bytes(buf, buf + used), sup_pdl::build(peer, width));
        EXPECT_EQ(width == 16 ? pdl_msg_get_tlv_sz(&m) : pdl_msg32_get_tlv_sz(&m), used);
        pdl_msg_t *back = nullptr;
        rc = width == 16 ? pdl_msg_to_struct(&back, buf, int32_t(used), 0)
                         : pdl_msg32_to_struct(&back, buf, int32_t(used), 0);
        ASSERT_EQ(rc, 0u);
        EXPECT_EQ(back->hdr.node_id, m.hdr.node_id);
        EXPECT_EQ(back->hdr.word2, m.hdr.word2);
        ASSERT_EQ(back->payload_len, 5u);
        EXPECT_EQ(memcmp(back->payload, data, 5), 0);
        kr_heap_free(kr_agent_heap, back->payload);
        kr_heap_free(kr_agent_heap, back);
        kr_heap_free(kr_agent_heap, buf);
    }

    pdl_usr_node_wrap_t n;
    ASSERT_EQ(pdl_usr_node_wrap_init(&n, sizeof n), 0u);
    n.word = 12;
    n.data = data;
    n.data_len = 5;
    uint8_t *buf = nullptr;
    uint32_t alloc = 0, used = 0;
    ASSERT_EQ(pdl_usr_node_to_tlv(&n, &buf, &alloc, 0, &used, 0), 0u);
    pdl_usr_node_wrap_t *nb2 = nullptr;
    ASSERT_EQ(pdl_usr_node_to_struct(&nb2, buf, int32_t(used), 0), 0u);
    EXPECT_EQ(nb2->word, 12u);
    ASSERT_EQ(nb2->data_len, 5u);
    EXPECT_EQ(memcmp(nb2->data, data, 5), 0);
    kr_heap_free(kr_agent_heap, nb2->data);
    kr_heap_free(kr_agent_heap, nb2);
    kr_heap_free(kr_agent_heap, buf);

    EXPECT_EQ(pdl_msg_init(&m, 48), PDL_E_INVALID_ARG);
    EXPECT_EQ(pdl_msg_hdr_init(nullptr, 40), PDL_E_INVALID_ARG);
    EXPECT_EQ(pdl_msg_to_tlv(nullptr, &buf, &alloc, 0, &used, 0), PDL_E_INVALID_ARG);
    kr_agent_heap_exit();
}

// A response written out by hand from the record's layout (16-bit headers):
// opcode 5 for user 3, session 1, policy 2, a one-byte payload.
TEST(PdlCodecs, HandWrittenResponse)
{
    const bytes want = {
        0, 0, 0, 3,                                      // three TLVs
        0, 1, 0, 72,                                     // the header, nested
        0, 0, 0, 7,
        0, 1, 0, 4, 0, 0, 0, 1,                          // version
        0, 2, 0, 4, 0, 0, 0, 0,
        0, 3, 0, 4, 0, 0, 0, 5,                          // opcode
        0, 4, 0, 4, 0, 0, 0, 3,                          // user
        0, 5, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1,              // session
        0, 6, 0, 8, 0, 0, 0, 0, 0, 0, 0, 2,              // policy
        0, 7, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0,              // node
        0, 2, 0, 4, 0, 0, 0, 1,                          // payload length
        0, 3, 0, 1, 0xAA,                                // payload
    };
    agent_env::infra_once();
    ASSERT_EQ(kr_agent_heap_init(), 0);
    uint8_t one = 0xAA;
    pdl_msg_t m;
    pdl_msg_init(&m, sizeof m);
    m.hdr.opcode = 5;
    m.hdr.user = 3;
    m.hdr.session_id = 1;
    m.hdr.policy_id = 2;
    m.payload = &one;
    m.payload_len = 1;
    uint8_t *buf = nullptr;
    uint32_t alloc = 0, used = 0;
    ASSERT_EQ(pdl_msg_to_tlv(&m, &buf, &alloc, 0, &used, 0), 0u);
    EXPECT_EQ(bytes(buf, buf + used), want);
    kr_heap_free(kr_agent_heap, buf);
    pdl_msg peer;
    peer.opcode = 5;
    peer.user = 3;
    peer.session = 1;
    peer.policy = 2;
    peer.payload = {0xAA};
    EXPECT_EQ(sup_pdl::build(peer, 16), want);
    kr_agent_heap_exit();
}

TEST_F(Pdl, RegistryAndStop)
{
    static const kr_pdl_callback_row_t t[] = {{4, nullptr}};
    EXPECT_EQ(kr_install_pdl_callback_table(3, 1, t), -1) << "a user registers once";
    EXPECT_EQ(kr_uninstall_pdl_callback_table(8), -1);
    EXPECT_EQ(kr_debug_callback_table(8), -1);
    EXPECT_EQ(kr_debug_callback_table(3), 0);
    EXPECT_EQ(kr_install_pdl_callback_table(8, 0, nullptr), 0) << "a null table is accepted";
    EXPECT_EQ(kr_uninstall_pdl_callback_table(8), 0);
    EXPECT_EQ(kr_pdl_agent_do_exit(9), 1);
    EXPECT_TRUE(agent_env::logged("PDL_CLEAN_UP_FAILURE Invalid failure code 9 in kr_pdl_agent_do_exit"));
    EXPECT_EQ(kr_pdl_agent_do_exit(3), 1);
    EXPECT_TRUE(agent_env::logged("PDL_INIT_FAILURE kr_pdl_agent_init fail code 3"));
    kr_agent_handler_t h = nullptr;
    EXPECT_EQ(kr_int32hash_tbl_read(kr_agent_hash, MTS_OPC_PDL32, &h), 0);
    EXPECT_EQ(h, kr_pdl_handler);

    // Registrations left behind at the stop are freed with the registry.
    for (uint32_t u : {3u, 4u, 5u}) ASSERT_EQ(kr_uninstall_pdl_callback_table(u), 0);
    ASSERT_EQ(kr_pdl_agent_exit(), 0);
    EXPECT_NE(kr_int32hash_tbl_read(kr_agent_hash, MTS_OPC_PDL, &h), 0);
    uint32_t before = kr_agent_heap->objects;
    ASSERT_EQ(kr_pdl_agent_init(), 0);
    uint32_t empty = kr_agent_heap->objects;
    for (uint32_t u : {0u, 9u, 18u, 5u}) ASSERT_EQ(kr_install_pdl_callback_table(u, 1, t), 0);
    EXPECT_EQ(kr_agent_heap->objects, empty + 4);
    ASSERT_EQ(kr_pdl_agent_exit(), 0);
    EXPECT_EQ(kr_agent_heap->objects, before);
    ASSERT_EQ(kr_pdl_agent_init(), 0);   // for the fixture's stop
}

}  // namespace
