#include "ack_env.h"

#include <cstring>

#include "kragent.h"
#include "krdovinfo_api.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krint32list.h"
#include "krmempool.h"
#include "krportagent.h"
#include "vim_rix_codecs.h"

namespace ack_test {

void Acks::SetUp()
{
    Agent::SetUp();
    supervisors(KR_DOV_STATE_MODINS_END, KR_DOV_STATE_HB);
    ASSERT_NO_FATAL_FAILURE(agent_env::pixm_veth_init());
    // A configures this host: what its cache records is programmed at once.
    memcpy(kr_rix_rt_info.cfg_owner_mac, kA.data(), 6);
}

void Acks::TearDown()
{
    memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
    Agent::TearDown();
    agent_env::pixm_veth_exit();
    // The global-to-local map of the data path starts empty for the next test.
    uint8_t w[4] = {};
    kr_dpa_call_indirect1(170, 0, 2, w, sizeof w, nullptr);
}

kr_attach_info *Acks::attach_vm(uint32_t ls, const uint8_t *counters)
{
    notify_rec n(KR_ATTACH_OP_ATTACH, KR_PORT_KIND_VM, ls);
    if (counters != nullptr) memcpy(n.b + KR_ATT_OFF_STATS, counters, KR_ATT_STATS_LEN);
    kr_port_process_attach_notify(n.b);
    return kr_find_attach_info(lveth(ls));
}

kr_attach_info *Acks::attach_uplink(uint32_t ls)
{
    notify_rec n(KR_ATTACH_OP_ATTACH, KR_PORT_KIND_VMNIC, ls);
    kr_port_process_attach_notify(n.b);
    return kr_find_attach_info(uplink(ls));
}

void Acks::detach_vm(uint32_t ls)
{
    notify_rec n(KR_ATTACH_OP_DETACH, KR_PORT_KIND_VM, ls);
    kr_port_process_attach_notify(n.b);
}

uint32_t Acks::cookie(const kr_attach_info *r, const mac6 &sup)
{
    for (const dov_att_info &s : r->slots)
        if (s.in_use != 0 && memcmp(s.dov_mac, sup.data(), 6) == 0) return s.cookie;
    ADD_FAILURE() << "no slot for the supervisor";
    return 0;
}

sup_peer::ack_entry Acks::entry(const kr_attach_info *r, const mac6 &sup, uint32_t global, uint16_t flags)
{
    sup_peer::ack_entry e;
    e.local_ifindex = r->ifindex;
    e.global_ifindex = global;
    e.attach_cookie = cookie(r, sup);
    e.flags = flags;
    e.pinned_subgroup = 32;
    e.backup.fill(32);
    return e;
}

namespace {

// The answer to 'opcode' among what 'sup' received, the rest around it.
template <typename R, typename P>
std::vector<R> answer_of(const std::vector<sent_msg> &got, uint32_t opcode, P parse, around *seen)
{
    std::vector<R> out;
    size_t at = got.size();
    for (size_t i = 0; i < got.size(); i++)
        if (got[i].opcode == opcode) {
            at = i;
            break;
        }
    EXPECT_LT(at, got.size()) << "no answer to " << opcode;
    if (at == got.size()) return out;
    EXPECT_TRUE(parse(got[at].payload, &out)) << "the answer does not parse";
    if (seen != nullptr) {
        seen->before.assign(got.begin(), got.begin() + (long)at);
        seen->after.assign(got.begin() + (long)at + 1, got.end());
    }
    for (size_t i = at + 1; i < got.size(); i++) EXPECT_NE(got[i].opcode, opcode) << "a second answer";
    return out;
}

}   // namespace

std::vector<sup_peer::ack_result> Acks::ack(const mac6 &sup, uint32_t opcode,
                                           const std::vector<sup_peer::ack_entry> &entries, around *seen)
{
    take(sup);
    EXPECT_EQ(deliver(sup, opcode, sup_peer::build_att_ack_req(entries), kr_port_att_det_ack_handler), 0);
    return answer_of<sup_peer::ack_result>(take(sup), opcode, sup_peer::parse_att_ack_rsp, seen);
}

std::vector<sup_peer::update_ack_result> Acks::update_ack(const mac6 &sup,
                                                         const std::vector<sup_peer::port_ref> &entries, around *seen)
{
    take(sup);
    EXPECT_EQ(deliver(sup, MTS_OPC_ATTACH_UPDATE_ACK, sup_peer::build_update_ack_req(entries),
                      kr_port_att_update_ack_handler),
              0);
    return answer_of<sup_peer::update_ack_result>(take(sup), MTS_OPC_ATTACH_UPDATE_ACK,
                                                  sup_peer::parse_update_ack_rsp, seen);
}

Acks::pending_page Acks::pending(const mac6 &sup, uint8_t slot, uint8_t count, uint32_t after)
{
    take(sup);
    EXPECT_EQ(deliver(sup, MTS_OPC_ATTACH_PENDING_GET_INFO, sup_peer::build_get_info_req(slot, count, after),
                      kr_port_attach_pending_get_info_req_handler),
              0);
    pending_page p;
    auto parse = [&](const bytes &a, std::vector<sup_peer::attach_info> *out) {
        return sup_peer::parse_get_info_rsp(a, &p.slot, &p.more, out);
    };
    p.entries = answer_of<sup_peer::attach_info>(take(sup), MTS_OPC_ATTACH_PENDING_GET_INFO, parse, nullptr);
    return p;
}

void Acks::accept(kr_attach_info *r, uint32_t global)
{
    for (const mac6 &sup : {kA, kB}) {
        auto res = ack(sup, MTS_OPC_ATTACH_ACK, {entry(r, sup, global)});
        ASSERT_EQ(res.size(), 1u);
        ASSERT_EQ(res[0].result, 0u);
    }
}

}  // namespace ack_test
