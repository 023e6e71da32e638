/*
 * Runs the feature agents on the agent framework while recorders take the place of the data path
 * and the neighbouring agents. SetUp resets the two shared records, dpx and nb, and puts dp_call
 * in as the data path; a test then fills in answers and return codes and sends its messages. run()
 * sends opcode 4242 last, whose handler ends the loop, and then hands the replies to the peer,
 * where answer() looks them up.
 */
#include "feat_env.h"

#include <cstring>

#include "kr_bytes.h"
#include "krinbagent.h"
#include "krpdlagent.h"
#include "krsyslogagent.h"

namespace feat_env {

data_path dpx;
neighbours nb;

bytes le32(uint32_t v)
{
    bytes b(4);
    kr_put_le32(b.data(), v);
    return b;
}

std::vector<uint32_t> data_path::ops() const
{
    std::vector<uint32_t> out;
    for (const dp_rec &c : calls) out.push_back(c.op);
    return out;
}

const dp_rec *data_path::find(uint32_t op, uint32_t ident) const
{
    for (const dp_rec &c : calls)
        if (c.op == op && c.ident == ident) return &c;
    return nullptr;
}

static int dp_call(uint32_t op, uint32_t ident, uint32_t flags, void *buffer, uint32_t size, uint32_t *count)
{
    // With flag 4 the buffer holds *count bytes beyond size: size 8 and a count of 16 record 24
    // bytes. The copy is taken before an answer overwrites the buffer.
    uint32_t n = size + ((flags & 4) != 0 && count != nullptr ? *count : 0);
    auto *b = static_cast<uint8_t *>(buffer);
    dpx.calls.push_back({op, ident, flags, bytes(b, b + n)});
    auto st = dpx.status.find(op);
    if (st != dpx.status.end() && st->second != 0) return st->second;
    auto a = dpx.answer.find({op, ident});
    if (a != dpx.answer.end()) memcpy(b, a->second.data(), std::min<size_t>(n, a->second.size()));
    return 0;
}

void Agent::SetUp()
{
    Link::SetUp();
    kr_agent_heap_exit();   // the framework makes its own
    ASSERT_EQ(kr_agent_init(), 0);
    dpx = data_path{};
    nb = neighbours{};
    dpx.answer[{54, 0}] = le32(5);
    kr_agent_dpa_call = dp_call;
    ASSERT_EQ(kr_install_agent_handler(4242, [](mts_msg_t *, uint32_t, uint8_t *, uint32_t) {
                  kr_agent_shutdown();
                  return 0;
              }),
              0);
}

void Agent::TearDown()
{
    kr_agent_exit();
    Link::TearDown();
}

void Agent::send(uint32_t opcode, const bytes &payload, uint32_t token)
{
    peer_->send_msg(agent_env::agent_mac, 0x0602, KR_AGENT_SAP, 100, opcode, payload, token, true, 0);
}

void Agent::run()
{
    send(4242, {}, 0);
    // The previous run ended by setting this flag, so it is cleared to let a test call run() more
    // than once.
    kr_agent_thread_shutdown = 0;
    kr_agent_thread();
    pump_to_peer();
}

const sup_link::peer::message *Agent::answer(uint32_t opcode, uint32_t token)
{
    for (const auto &m : peer_->messages)
        if (m.h.opcode == opcode && m.h.rr_token == token) return &m;
    return nullptr;
}

}  // namespace feat_env

using feat_env::nb;

// ---- Stand-ins of the agents the feature agents call ----------------------------------

int kr_get_dov_mac_hash(mts_msg_t *msg, uint32_t *hash_out)
{
    if (msg == nullptr || hash_out == nullptr || nb.dov_hash_rc != 0) return -1;
    *hash_out = 0xD0D0;
    return 0;
}
int kr_hr_mode_is_reconnect(void) { return nb.reconnect; }
int kr_hr_set_config_fail(void)
{
    nb.config_fails++;
    return 0;
}
int kr_program_dov_inband_mac(mts_msg_t *, const uint8_t *mac)
{
    std::array<uint8_t, 6> m;
    memcpy(m.data(), mac, 6);
    nb.programmed.push_back(m);
    return nb.program_mac_rc;
}
int kr_pixm_set_cbl_state(mts_msg_t *, uint32_t ltl, uint32_t vlan, uint32_t state, uint32_t)
{
    nb.cbl.push_back({ltl, vlan, state});
    // LTL 1 has its own return code; any other LTL gets the one for LTL 5.
    return ltl == 1 ? nb.cbl_rc_ltl1 : nb.cbl_rc_ltl5;
}
int kr_dpa_unregister_notification(uint32_t type, kr_dpa_notify_cb_t)
{
    nb.unregistered.push_back(type);
    return nb.unregister_rc;
}
