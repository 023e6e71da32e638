// The supervisor's attach bookkeeping against the module's notices and
// answers in the orders a busy module sends them.
#include <gtest/gtest.h>

#include "sup_attach.h"

namespace {

using sup_link::bytes;
using sup_link::sup_attach;
using sup_link::sup_session;

constexpr uint32_t PORT = 0x1b040150;

bytes attach_pending(uint32_t cookie)
{
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x22};
    sup_peer::tlv_writer e;
    e.raw(5, mac, 6).u32(23, cookie).u32(8, PORT).text(6, "kf", 81).u8(7, 0).u32(37, 22).u8(38, 0).u8(46, 0);
    e.text(45, "", 48).u32(9, 0).text(2, "vm22", 81).text(3, "", 48).u8(4, 0).u8(39, 4).u8(24, 0);
    sup_peer::tlv_writer w;
    w.u32(18, 1).nested(19, e);
    return w.finish();
}

bytes detach_pending(uint32_t cookie)
{
    sup_peer::tlv_writer e;
    e.u32(23, cookie).u32(8, PORT);
    sup_peer::tlv_writer w;
    w.u32(18, 1).nested(20, e);
    return w.finish();
}

bytes detach_answer(uint32_t cookie)
{
    sup_peer::tlv_writer e;
    e.u32(8, PORT).u32(23, cookie).u32(11, 0).nested(17, sup_peer::counters_array(sup_peer::counters{}));
    sup_peer::tlv_writer w;
    w.u32(18, 1).nested(33, e);
    return w.finish();
}

struct Fixture {
    sup_session s{sup_session::settings{}, [](const bytes &) { return true; }};
    sup_attach att{s};
    void notice(uint32_t opcode, const bytes &payload)
    {
        sup_link::peer::message m;
        m.h.opcode = opcode;
        m.payload = payload;
        s.notifications.push_back(m);
    }
    void answer(uint32_t opcode, const bytes &payload) { s.answers.push_back({opcode, 0, payload}); }
};

// A port detached and attached again: the detach's answer ends the port
// here only when no attach came after the detach, whichever poll it comes in.
TEST(SupAttach, ADetachAnswerEndsThePortOnlyWhenNoAttachCameAfterIt)
{
    struct Case {
        const char *name;
        bool attached_again;   // the attach pending before the detach's answer
        bool same_poll;        // the answer read in the poll that reads that attach
    };
    for (const Case &c : {Case{"detached", false, false}, Case{"attached again, one poll", true, true},
                          Case{"attached again, answer a poll later", true, false}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.notice(sup_link::OPC_ATTACH_PENDING, attach_pending(7));
        f.att.poll();
        ASSERT_EQ(f.att.attached.count(PORT), 1u);
        uint32_t global = f.att.attached[PORT];
        f.notice(sup_link::OPC_DETACH_PENDING, detach_pending(7));
        f.att.poll();
        std::vector<sup_attach::event> seen;
        if (c.attached_again) {
            f.notice(sup_link::OPC_ATTACH_PENDING, attach_pending(8));
            if (!c.same_poll) seen = f.att.poll();
        }
        f.answer(sup_link::OPC_DETACH_ACK, detach_answer(7));
        for (const sup_attach::event &e : f.att.poll()) seen.push_back(e);
        bool answered = false, again = false;
        for (const sup_attach::event &e : seen) {
            answered = answered || (e.kind == sup_attach::event::DETACH_ANSWER && e.local_ifindex == PORT);
            again = again || (e.kind == sup_attach::event::ATTACH && e.again);
        }
        EXPECT_TRUE(answered);
        // The caller learns that the attach comes while the detach is open.
        EXPECT_EQ(again, c.attached_again);
        EXPECT_EQ(f.att.attached.count(PORT), c.attached_again ? 1u : 0u);
        EXPECT_EQ(f.att.kinds.count(PORT), c.attached_again ? 1u : 0u);
        if (c.attached_again) {
            EXPECT_EQ(f.att.attached[PORT], global);
        }
    }
}

}  // namespace
