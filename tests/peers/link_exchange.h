// One message exchange between the supervisor peer and the agent's runtime:
// MTS messages of their opcodes in AIPC frames over a socket pair. Whoever
// speaks first builds its message its own way; the other side decodes it
// with its own reader and answers, and the first side reads that answer.
#pragma once

#include "agent_env.h"
#include "codec_test_util.h"
#include "sup_tlv.h"

namespace link_exchange {

using sup_peer::bytes;

constexpr uint32_t AGENT_NODE = 0x0602, PEER_NODE = 0x0601, PEER_SAP = 100, STOP = 4242;

// 'first' is the message of the side that speaks first; 'answer' is the
// other side reading it and returning its answer (none when empty); 'check'
// is the first side reading that answer (null: no answer expected).
struct Case {
    const char *name;
    uint32_t opcode;
    bool agent_first;
    bytes (*first)();
    bytes (*answer)(const bytes &);
    void (*check)(const bytes &);
};

inline const Case *current = nullptr;
inline int handled = 0;
inline int send_rc = 0;

// The agent's handler of every case's opcode: what the peer sent first, or
// the peer's answer to what the agent sent.
inline int agent_side(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    handled++;
    EXPECT_EQ(current->opcode, opcode);
    bytes in(payload, payload + length);
    if (current->agent_first) {
        current->check(in);
        return 0;
    }
    bytes out = current->answer(in);
    if (current->check != nullptr) send_rc = kr_agent_send_response(msg, out.data(), uint32_t(out.size()));
    return 0;
}

inline int stop(mts_msg_t *, uint32_t, uint8_t *, uint32_t)
{
    kr_agent_shutdown();
    return 0;
}

class Fixture : public agent_env::Link {
protected:
    void SetUp() override
    {
        Link::SetUp();
        kr_agent_heap_exit();   // the framework makes its own
        ASSERT_EQ(kr_agent_init(), 0);
        ASSERT_EQ(kr_install_agent_handler(STOP, stop), 0);
        agent_env::parts.active_connections = 1;
        agent_env::parts.active_nodes = {PEER_NODE};
    }
    void TearDown() override
    {
        kr_agent_exit();
        Link::TearDown();
    }
    // Runs the agent's loop over what the peer sent, ended by STOP; the
    // agent's frames go to the peer and the peer's acknowledgements back.
    void run()
    {
        peer_->send_msg(agent_env::agent_mac, AGENT_NODE, KR_AGENT_SAP, PEER_SAP, STOP, {});
        kr_agent_thread_shutdown = 0;
        kr_agent_thread();
        pump_to_peer();
        drain();
    }
    const sup_link::peer::message *from_agent(uint32_t opcode)
    {
        for (const auto &m : peer_->messages)
            if (m.h.opcode == opcode) return &m;
        return nullptr;
    }
    // One case, with the checks every case shares: the reply token, the
    // handler run once, the heap's blocks back, no frame refused.
    void exchange(const Case &c, uint32_t token)
    {
        current = &c;
        handled = 0;
        send_rc = 0;
        peer_->messages.clear();
        ASSERT_EQ(kr_install_agent_handler(c.opcode, agent_side), 0);
        uint32_t heap_objects = kr_agent_heap->objects;
        if (!c.agent_first) {
            peer_->send_msg(agent_env::agent_mac, AGENT_NODE, KR_AGENT_SAP, PEER_SAP, c.opcode, c.first(), token);
            run();
            EXPECT_EQ(1, handled);
            const sup_link::peer::message *m = from_agent(c.opcode);
            if (c.check == nullptr) {
                EXPECT_EQ(nullptr, m) << "no answer to this opcode";
            } else {
                EXPECT_GT(send_rc, 0);
                EXPECT_NE(nullptr, m);
                if (m != nullptr) {
                    EXPECT_EQ(token | 0x80000000u, m->h.rr_token);
                    EXPECT_EQ(AGENT_NODE, m->h.src_node);
                    EXPECT_EQ(PEER_SAP, m->h.dst_sap);
                    c.check(m->payload);
                }
            }
        } else {
            bind(AGENT_NODE);
            bytes out = c.first();
            EXPECT_GT(kr_agent_send_notification(c.opcode, PEER_SAP, out.data(), uint32_t(out.size()), 0), 0);
            pump_to_peer();
            const sup_link::peer::message *m = from_agent(c.opcode);
            EXPECT_NE(nullptr, m);
            if (m != nullptr) {
                EXPECT_EQ(AGENT_NODE, m->h.src_node);
                EXPECT_EQ(PEER_NODE, m->h.dst_node);
                EXPECT_EQ(out, m->payload) << "the payload crosses the link unchanged";
                bytes reply = c.answer(m->payload);
                if (!reply.empty())
                    peer_->send_msg(agent_env::agent_mac, AGENT_NODE, m->h.src_sap, PEER_SAP, c.opcode, reply,
                                    m->h.rr_token | 0x80000000u);
                run();
                EXPECT_EQ(c.check != nullptr ? 1 : 0, handled);
            }
        }
        EXPECT_EQ(heap_objects, kr_agent_heap->objects) << "every decoded record released";
        EXPECT_EQ(0u, peer_->bad()) << "the peer refused a frame";
        EXPECT_EQ(kr_upacket_pool->total_objects, kr_upacket_pool->avail_objects) << "every descriptor returned";
        EXPECT_EQ(kr_uninstall_agent_handler(c.opcode), 0);
    }
};

}   // namespace link_exchange
