// The VSI station machine over the ECP agent against a recording data path,
// on the agent's driven clock: its transition table as a table of cases
// (state, held response or expiry -> next state, PDUs sent, operation-765
// calls, the response-wait timer), and the response-wait timer's resends.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "kr_bytes.h"
#include "krlog.h"
#include "vdp_env.h"

namespace {

using namespace vdp_env;
using ecp_env::logged;
using ecp_env::st;

// Any non-zero address moves a VSI's command from filter format 4 (39 bytes) to format 244 (46
// bytes). Two cases below use it to make a second associate differ from the first.
constexpr uint32_t kIp = 0x0A010205;

// The first TLV after the 18-byte manager ID has its type in the upper seven bits of byte 18: 0x06
// gives 3, an associate, and 0x08 gives 4, a de-associate. A PDU that ends with its manager ID
// gives 0, which no case expects.
uint8_t type_of(const bytes &pdu) { return pdu.size() > 18 ? (uint8_t)(pdu[18] >> 1) : 0; }
// The VID word is bytes 37 and 38 of the VSI TLV in both filter formats, high byte first: 0x00
// 0xC8 gives 200. Priority bits, if set, stay in the result.
uint16_t vid_of(const bytes &pdu) { return pdu.size() > 18 + 38 ? (uint16_t)(pdu[18 + 37] << 8 | pdu[18 + 38]) : 0; }

class VdpMachine : public Vdp {
protected:
    // Into PROCESSING: the associate sent and waited for.
    void processing(vdp_vsi_t *v)
    {
        ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
        drain();
        ASSERT_EQ(v->state, VDP_STATION_PROCESSING);
    }
    // Into XMIT_KEEPALIVE: associated with VLAN 200, then a keep-alive run.
    void keepalive(vdp_vsi_t *v)
    {
        associate(v, 200);
        // The clean answer has ended the associate's response wait; one tick later the associate
        // goes out again as a keep-alive, and the VSI stays in XMIT_KEEPALIVE until it is answered
        // or the new wait expires.
        ecp_env::advance(TICK_US);
        drain();
        ASSERT_EQ(v->state, VDP_STATION_XMIT_KEEPALIVE);
    }
    void respond(vdp_vsi_t *v, uint8_t type, uint8_t status, uint16_t vid)
    {
        // The answer is built from the VSI's present fields. Its address must be the one the
        // command was sent with, because a response in the other filter format does not match.
        from_bridge(vsi_tlv(type, status, v->segment_id, v->mac, vid, v->ipv4));
    }
};

// One row of the transition table. 'into' may send and provision as it likes; only what 'event'
// causes is compared with the fields after it.
struct machine_case {
    const char *name;
    std::function<void(vdp_vsi_t *)> into;    // brings the VSI into the case's state
    std::function<void(vdp_vsi_t *)> event;   // a response, or a timer's expiry
    uint8_t next;
    std::vector<std::pair<uint8_t, uint16_t>> pdus;   // type and VID of each PDU the event sent
    std::vector<uint32_t> vlans;                      // the VLANs of its operation-765 calls
    // Together with INIT, true means that the VSI is waiting for the expiry to send again, and
    // false that only a PDU from the bridge restarts it.
    bool rwd_running;
    uint16_t vlan;                                    // the VSI's VLAN after
};

// Every case runs on a new VSI in the same store: 'into', a count of what has been recorded so
// far, 'event', then the comparison of state, PDUs, provisioning calls, timer and VLAN.
TEST_F(VdpMachine, TransitionTable)
{
    // The inner lambda copies the three values, since it runs long after this call's parameters
    // are gone.
    auto resp = [this](uint8_t type, uint8_t status, uint16_t vid) {
        return [=, this](vdp_vsi_t *v) { respond(v, type, status, vid); };
    };
    auto expire = [](vdp_vsi_t *) { ecp_env::advance(RWD_US); };
    auto tick = [](vdp_vsi_t *) { ecp_env::advance(TICK_US); };
    auto proc = [this](vdp_vsi_t *v) { processing(v); };
    auto waiting = [this](vdp_vsi_t *v) { associate(v, 200); };
    auto keep = [this](vdp_vsi_t *v) { keepalive(v); };
    const std::vector<machine_case> cases = {
        {"PROCESSING, clean associate with VID 200", proc, resp(3, 0x40, 200), VDP_STATION_WAIT_SYS_CMD, {}, {200},
         false, 200},
        {"PROCESSING, keep flag while VSI state 4: a mode-1 match", proc, resp(3, 0x48, 0), VDP_STATION_INIT, {}, {},
         true, 0},
        {"PROCESSING, keep flag while VSI state 3",
         [this](vdp_vsi_t *v) {
             associate(v, 200);
             // The first association has brought the VSI to VSI state 3. The second command
             // therefore waits for its answer in that state, where the keep flag is accepted and
             // VLAN 200 provisioned, while in VSI state 4 the same flag leads to INIT.
             v->ipv4 = kIp;
             ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
             drain();
             ASSERT_EQ(v->state, VDP_STATION_PROCESSING);
             ASSERT_EQ(v->vsi_state, 3);
             st.calls.clear();
         },
         resp(3, 0x48, 200), VDP_STATION_WAIT_SYS_CMD, {}, {200}, false, 200},
        {"PROCESSING, error in a mode-1 match", proc, resp(3, 0x41, 0), VDP_STATION_INIT, {}, {}, true, 0},
        {"PROCESSING, hard error in a mode-1 match", proc, resp(3, 0x50, 0), VDP_STATION_INIT, {}, {}, true, 0},
        {"PROCESSING, de-associate", proc, resp(4, 0x40, 0), VDP_STATION_INIT, {}, {}, true, 0},
        {"PROCESSING, clean answer of another type", proc, resp(1, 0x40, 0), VDP_STATION_PROCESSING, {}, {}, true, 0},
        {"PROCESSING, pre-associate answered clean",
         [this](vdp_vsi_t *v) {
             // The pre-associate is made by hand and the machine run directly. The VSI needs a
             // copy of it, as the temporary's bytes are gone at the end of this statement.
             v->new_cmd = vdp_copy_tlv(vsi_tlv(1, 0, v->segment_id, v->mac, 0).data());
             vdp_store_vsi_machine(store_, v);
             drain();
             ASSERT_EQ(v->state, VDP_STATION_PROCESSING);
         },
         resp(1, 0x40, 0), VDP_STATION_WAIT_SYS_CMD, {}, {}, false, 0},
        {"PROCESSING, no answer: sent again", proc, expire, VDP_STATION_PROCESSING, {{3, 0}}, {}, true, 0},
        {"WAIT_SYS_CMD, de-associate: withdrawn and restarted", waiting, resp(4, 0x40, 0), VDP_STATION_PROCESSING,
         {{3, 0}}, {0}, true, 0},
        {"WAIT_SYS_CMD, keep-alive run", waiting, tick, VDP_STATION_XMIT_KEEPALIVE, {{3, 200}}, {}, true, 200},
        {"WAIT_SYS_CMD, a new command", waiting,
         [](vdp_vsi_t *v) {
             // The new command is sent with the VID already in use, so the PDU carries 200 and the
             // VLAN is neither withdrawn nor provisioned again.
             v->ipv4 = kIp;
             ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
         },
         VDP_STATION_PROCESSING, {{3, 200}}, {}, true, 200},
        {"XMIT_KEEPALIVE, confirmed", keep, resp(3, 0x40, 200), VDP_STATION_WAIT_SYS_CMD, {}, {}, false, 200},
        // The keep flag's response is still held when XMIT_DEASSOC looks: the
        // VSI goes on to INIT at once, its timers cancelled, and restarts
        // only with the bridge's next PDU for it.
        {"XMIT_KEEPALIVE, keep flag: de-associate", keep, resp(3, 0x48, 200), VDP_STATION_INIT, {{4, 200}}, {0}, false,
         0},
        {"INIT after the keep flag's de-associate, answered",
         [&](vdp_vsi_t *v) {
             keepalive(v);
             respond(v, 3, 0x48, 200);
             drain();
             ASSERT_EQ(v->state, VDP_STATION_INIT);
         },
         resp(4, 0x40, 0), VDP_STATION_PROCESSING, {{3, 0}}, {}, true, 0},
        {"INIT after the keep flag's de-associate, no answer",
         [&](vdp_vsi_t *v) {
             // The same path into INIT as above, but now nothing arrives: the cancelled timer
             // cannot expire, so a whole response-wait time brings no PDU.
             keepalive(v);
             respond(v, 3, 0x48, 200);
             drain();
         },
         expire, VDP_STATION_INIT, {}, {}, false, 0},
    };
    uint32_t seg = 9000;
    for (const machine_case &c : cases) {
        SCOPED_TRACE(c.name);
        seg++;
        // The low byte of the segment keeps the MACs apart: segment 9001 gives 0x29, 9002 gives
        // 0x2a.
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x0c, 0x00, (uint8_t)seg};
        vdp_vsi_t *v = vsi(LTL, seg, mac);
        c.into(v);
        // A failed ASSERT inside 'into' leaves only that function. Without this check the event
        // would run on a VSI in the wrong state.
        if (HasFatalFailure()) return;
        // Counted after 'into', so that its own PDUs and provisioning calls are not taken for the
        // event's.
        const size_t before = pdus().size();
        const size_t provs = provisions().size();
        c.event(v);
        drain();
        EXPECT_STREQ(vdp_station_states[v->state], vdp_station_states[c.next]);
        std::vector<std::pair<uint8_t, uint16_t>> got;
        for (size_t i = before; i < pdus().size(); i++) got.emplace_back(type_of(pdus()[i]), vid_of(pdus()[i]));
        EXPECT_EQ(got, c.pdus);
        std::vector<uint32_t> vlans;
        for (size_t i = provs; i < provisions().size(); i++) {
            const prov p = provisions()[i];
            EXPECT_EQ(p.vsi, LTL);
            EXPECT_EQ(p.seg, seg);
            EXPECT_EQ(p.urp, URP);
            vlans.push_back(p.vlan);
        }
        EXPECT_EQ(vlans, c.vlans);
        EXPECT_EQ(v->rwd_timer != nullptr, c.rwd_running);
        EXPECT_EQ(v->vlan, c.vlan);
        // Out of the way of the next case.
        vdp_vsi_terminate(v, 0);
        // Acknowledges whatever the termination queued, so that no request is left waiting ahead
        // of the next case's.
        drain();
    }
}

// One clean response carries the VSI from PROCESSING through both association states to
// WAIT_SYS_CMD; the path is read back from the state lines in the log.
TEST_F(VdpMachine, AnAssociationRunsThroughToWaitSysCmdInOneRun)
{
    vdp_vsi_t *v = vsi();
    ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
    drain();
    respond(v, 3, 0x40, 200);
    std::vector<std::string> states;
    for (const auto &l : st.log)
        if (l.text.find(" Current VSI State") == 0)
            states.push_back(l.text.substr(l.text.find("VDP_STATION_"), l.text.find('\n') - l.text.find("VDP_STATION_")));
    EXPECT_EQ(states, (std::vector<std::string>{"VDP_STATION_INIT", "VDP_STATION_PROCESSING", "VDP_STATION_ASSOC_NEW",
                                                "VDP_STATION_ASSOC_COMPLETE", "VDP_STATION_WAIT_SYS_CMD"}));
    EXPECT_EQ(v->vsi_state, 3);
    EXPECT_EQ(v->cur_cmd, nullptr);
    ASSERT_NE(v->oper_cmd, nullptr);
    // The answered command has become the operational one. It is kept as a request, with status 0
    // and not the response's 0x40, but with the bridge's VID 200 in place of the 0 it was sent
    // with.
    EXPECT_EQ(hex(bytes(v->oper_cmd, v->oper_cmd + 39)), hex(vsi_tlv(3, 0, SEG, MAC, 200)));
    EXPECT_EQ(provisions(), (std::vector<prov>{{LTL, URP, SEG, 200}}));
    // The keep-alives carry VID 200.
    ecp_env::advance(TICK_US);
    drain();
    ASSERT_FALSE(pdus().empty());
    EXPECT_EQ(hex(pdus().back()), hex(mgr_tlv()) + hex(vsi_tlv(3, 0, SEG, MAC, 200)));
}

TEST_F(VdpMachine, WithoutAnswerTheCommandGoesOutAtEveryResponseWaitExpiry)
{
    vdp_vsi_t *v = vsi();
    ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
    drain();
    // ECP's acknowledgement from drain does not end VDP's wait. In each round nothing goes out one
    // microsecond before the expiry; at the expiry the command is sent and the wait starts anew.
    for (uint32_t i = 1; i <= 3; i++) {
        ecp_env::advance(RWD_US - 1);
        drain();
        EXPECT_EQ(pdus().size(), i) << "not before the wait is over";
        ecp_env::advance(1);
        drain();
        EXPECT_EQ(pdus().size(), i + 1);
        EXPECT_EQ(v->rwd_expiries, i);
        EXPECT_EQ(v->state, VDP_STATION_PROCESSING);
    }
    EXPECT_EQ(logged("Response Wait Delay Timer Expired for VSI (49)"), 3);
}

TEST_F(VdpMachine, AModeOneErrorWaitsForTheExpiryBeforeSendingAgain)
{
    vdp_vsi_t *v = vsi();
    ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
    drain();
    ecp_env::advance(RWD_US / 2);
    // The error puts the VSI into INIT but leaves the timer running from the first send. The two
    // halves less one microsecond end just before the expiry, and the last step of two crosses it.
    respond(v, 3, 0x42, 0);
    EXPECT_EQ(v->state, VDP_STATION_INIT);
    EXPECT_EQ(pdus().size(), 1u);
    ecp_env::advance(RWD_US / 2 - 1);
    EXPECT_EQ(pdus().size(), 1u);
    ecp_env::advance(2);
    drain();
    EXPECT_EQ(pdus().size(), 2u);
    EXPECT_EQ(v->state, VDP_STATION_PROCESSING);
}

TEST_F(VdpMachine, AnUnansweredKeepAliveIsLoggedAndRestarts)
{
    vdp_vsi_t *v = vsi();
    associate(v, 200);
    ecp_env::advance(TICK_US);
    drain();
    st.log.clear();
    ecp_env::advance(RWD_US);
    drain();
    EXPECT_EQ(logged("There is no Valid Response for VSI with LTL 49"), 1);
    EXPECT_EQ(v->state, VDP_STATION_PROCESSING);
    // The lost keep-alive gives the VLAN up: it is withdrawn from the data path with a call for
    // VLAN 0, and the new associate asks with VID 0 again.
    EXPECT_EQ(v->vlan, 0);
    EXPECT_EQ(provisions().back(), (prov{LTL, URP, SEG, 0}));
    EXPECT_EQ(hex(pdus().back()), hex(mgr_tlv()) + hex(vsi_tlv(3, 0, SEG, MAC, 0)));
}

TEST_F(VdpMachine, ARefusedVlanIsLoggedAndKept)
{
    // Set before the association, since the provisioning call is made while the response is
    // handled. The refusal is only logged: the VSI keeps VLAN 4095 and still reaches VSI state 3.
    st.status[KR_OP_VDP_PROVISION_RESOURCES] = 2;
    vdp_vsi_t *v = vsi();
    associate(v, 4095);
    EXPECT_EQ(v->vlan, 4095);
    EXPECT_EQ(v->vsi_state, 3);
    EXPECT_EQ(provisions(), (std::vector<prov>{{LTL, URP, SEG, 4095}}));
    EXPECT_EQ(logged("VLAN 4095 of VSI 49 on URP 20 was refused by the data path: status 2", KR_LVL_ERROR), 1);
}

TEST_F(VdpMachine, ResponseWaitTimes)
{
    struct rwd_case {
        uint32_t retries, ack_exp, rwd, us;
    };
    // The uncapped values fit 1.5 * (10 * 2^rwd + (2 * retries + 1) * 10 * 2^ack_exp). For 3, 14,
    // 20 that is 1.5 * (10,485,760 + 7 * 163,840) = 17,448,960. Larger results are held at
    // 0x7FFFFFFF, as are the rows with exponents of 64 and more, by which a 64-bit value cannot be
    // shifted in C++.
    const std::vector<rwd_case> cases = {
        {3, 14, 20, 17448960},
        {0, 0, 0, 30},
        {7, 10, 12, 291840},
        {3, 14, 27, 2014986240},
        {3, 14, 28, 0x7FFFFFFF},
        // The first product past 32 bits: formed in 32 bits it would wrap to 619,708,416.
        {3, 26, 20, 0x7FFFFFFF},
        {255, 31, 31, 0x7FFFFFFF},
        {255, 200, 255, 0x7FFFFFFF},
        {3, 64, 20, 0x7FFFFFFF},
        {3, 14, 64, 0x7FFFFFFF},
    };
    for (const rwd_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.retries) + " " + std::to_string(c.ack_exp) + " " + std::to_string(c.rwd));
        EXPECT_EQ(vdp_rwd_time_us(c.retries, c.ack_exp, c.rwd), c.us);
    }
    // One line for each of the six rows that end at 0x7FFFFFFF, and none for the others.
    EXPECT_EQ(logged("Invalid Timer value configurations detected", KR_LVL_ERROR), 6);
    // The VSI's: the session's retries and exponent, the store's RWD.
    vdp_vsi_t *v = vsi();
    EXPECT_EQ(vdp_get_rwd_timer_val(v), 17448960u);
    ecp_set_oper_max_retries(7);
    ecp_set_oper_ack_timeout_val(10);
    // Retries 7, exponent 10 and RWD 12 are the table's third row, so the value must be worked out
    // from the present settings at each call.
    vdp_store_set_evb_parameters(store_, 12, store_->rka);
    EXPECT_EQ(vdp_get_rwd_timer_val(v), 291840u);
}

}  // namespace
