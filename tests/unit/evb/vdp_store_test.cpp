// The VDP store over the ECP agent against a recording data path, on the
// agent's driven clock: the keep-alive's ticks and its packing of VSIs into
// PDUs, de-association after the delay, termination, the teardown of a store
// with VSIs in every state, and the restart after a relay port change.
#include <gtest/gtest.h>

#include <cstring>

#include "kr_bytes.h"
#include "krlog.h"
#include "vdp_env.h"

namespace {

using namespace vdp_env;
using ecp_env::logged;
using ecp_env::st;

constexpr uint32_t kIp = 0x0A010205;

// The manager TLV fills bytes 0 to 17, so byte 18 opens the first VSI TLV. The type sits in its
// upper seven bits and the lowest bit belongs to the length, hence the shift: 0x06 and 0x07 both
// give type 3. A PDU that ends with the manager TLV gives 0.
uint8_t type_of(const bytes &pdu) { return pdu.size() > 18 ? (uint8_t)(pdu[18] >> 1) : 0; }

class VdpStore : public Vdp {
protected:
    // LTL, segment and the last two MAC bytes all follow i, so different numbers give different
    // table keys. The log lines name a VSI by its LTL: numbered(1) appears there as VSI 50 and
    // numbered(2) as 51.
    vdp_vsi_t *numbered(uint32_t i, uint32_t ip = 0)
    {
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x0d, (uint8_t)(i >> 8), (uint8_t)i};
        vdp_vsi_t *v = vsi(LTL + i, SEG + i, mac);
        v->ipv4 = ip;
        return v;
    }
    // Keep-alive ticks for 'n' ticks: per tick, the number of PDUs the run sent
    // (each confirmed by the bridge at once).
    std::vector<size_t> ticks(int n, vdp_vsi_t *v)
    {
        // The count is taken before the bridge answers, so it holds just what the tick itself
        // sent. A VSI left unconfirmed in XMIT_KEEPALIVE would restart after the response wait and
        // spoil the later counts. The answer names VLAN 200, so v must have been associated with
        // that VLAN.
        std::vector<size_t> out;
        for (int i = 0; i < n; i++) {
            const size_t before = pdus().size();
            ecp_env::advance(TICK_US);
            drain();
            out.push_back(pdus().size() - before);
            if (v->state == VDP_STATION_XMIT_KEEPALIVE) from_bridge(vsi_tlv(3, 0x40, v->segment_id, v->mac, 200));
        }
        return out;
    }
};

// The expected values are those of 1 shifted left by rka - 20, with the shift count taken modulo
// 32 and the result kept in a signed 16-bit number. RKA 35 shifts by 15 and gives -32768; 36 to 51
// shift by 16 to 31, past the low 16 bits, and give 0; 52 shifts by 32, which counts as 0, and
// gives 1. The negative counts of 4 to 19 wrap to 16 to 31 and give 0 too.
TEST_F(VdpStore, KeepAliveTickCounts)
{
    for (uint32_t rka : {20u, 21u, 22u}) EXPECT_EQ(vdp_rka_ticks(rka), 1 << (rka - 20)) << rka;
    for (uint32_t rka = 4; rka <= 19; rka++) EXPECT_EQ(vdp_rka_ticks(rka), 0) << rka;
    for (uint32_t rka = 36; rka <= 51; rka++) EXPECT_EQ(vdp_rka_ticks(rka), 0) << rka;
    EXPECT_EQ(vdp_rka_ticks(35), -32768);
    EXPECT_EQ(vdp_rka_ticks(52), 1);
}

TEST_F(VdpStore, KeepAliveRunsByRka)
{
    vdp_vsi_t *v = numbered(1);
    associate(v, 200);
    EXPECT_EQ(ticks(3, v), (std::vector<size_t>{1, 1, 1})) << "RKA 20: every tick";
    vdp_store_set_evb_parameters(store_, 20, 21);
    // Setting the parameters puts the tick counter back to 0, so the next tick runs whatever the
    // old period had left. With RKA 21 the period is then 1 << 1 = 2 ticks.
    EXPECT_EQ(store_->rka_ticks, 0);
    EXPECT_EQ(ticks(5, v), (std::vector<size_t>{1, 0, 1, 0, 1})) << "RKA 21: the next tick, then every second";
    vdp_store_set_evb_parameters(store_, 20, 22);
    EXPECT_EQ(ticks(5, v), (std::vector<size_t>{1, 0, 0, 0, 1})) << "RKA 22: every fourth";
    // RKA 8 lies in the range whose tick count is 0, which must not stop the keep-alive.
    vdp_store_set_evb_parameters(store_, 20, 8);
    EXPECT_EQ(ticks(3, v), (std::vector<size_t>{1, 1, 1})) << "a count of 0: every tick";
}

TEST_F(VdpStore, FortyVsisOf46BytesGoInAPduOf32AndOneOf8)
{
    std::vector<vdp_vsi_t *> all;
    for (uint32_t i = 0; i < 40; i++) {
        all.push_back(numbered(i, kIp + i));
        associate(all.back(), 300);
    }
    const size_t before = pdus().size();
    ecp_env::advance(TICK_US);
    drain();
    ASSERT_EQ(pdus().size(), before + 2);
    const bytes a = pdus()[before], b = pdus()[before + 1];
    // The manager TLV's 18 bytes and 32 * 46 = 1472 bytes of VSI TLVs make 1490; the other eight
    // VSIs need a second PDU, which repeats the manager TLV.
    EXPECT_EQ(a.size(), 1490u);
    EXPECT_EQ(b.size(), 18u + 8 * 46);
    EXPECT_EQ(hex(bytes(a.begin(), a.begin() + 18)), hex(mgr_tlv()));
    EXPECT_EQ(hex(bytes(b.begin(), b.begin() + 18)), hex(mgr_tlv()));
    // Buckets in order (segment modulo 64), each VSI's operational TLV once.
    std::vector<bytes> tlvs;
    for (const bytes *p : {&a, &b})
        for (size_t at = 18; at < p->size(); at += 46) tlvs.emplace_back(p->begin() + (long)at, p->begin() + (long)at + 46);
    ASSERT_EQ(tlvs.size(), 40u);
    std::vector<vdp_vsi_t *> order = all;
    // Forty consecutive segments land in forty different buckets, so there are no ties to settle;
    // the sort only matters where the numbers wrap from bucket 63 to bucket 0.
    std::stable_sort(order.begin(), order.end(),
                     [](const vdp_vsi_t *x, const vdp_vsi_t *y) { return x->segment_id % 64 < y->segment_id % 64; });
    for (size_t i = 0; i < 40; i++)
        EXPECT_EQ(hex(tlvs[i]), hex(vsi_tlv(3, 0, order[i]->segment_id, order[i]->mac, 300, order[i]->ipv4))) << i;
    for (vdp_vsi_t *v : all) EXPECT_EQ(v->state, VDP_STATION_XMIT_KEEPALIVE);
    EXPECT_EQ(logged("Sent VDP Keep Alive with 32 VSIS in the Message"), 1);
    EXPECT_EQ(logged("Sent VDP Keep Alive with 8 VSIS in the Message"), 1);
}

TEST_F(VdpStore, KeepAliveLeavesOutOtherRelayPortsAndVsisWithoutOperationalCommand)
{
    vdp_vsi_t *a = numbered(1), *b = numbered(2), *c = numbered(3);
    associate(a, 200);
    associate(b, 200);
    // Both are set by hand: b keeps its operational command but names a relay port other than the
    // store's, while c was never associated and so waits without such a command.
    b->relay_port = 21;
    c->state = VDP_STATION_WAIT_SYS_CMD;
    const size_t before = pdus().size();
    ecp_env::advance(TICK_US);
    drain();
    ASSERT_EQ(pdus().size(), before + 1);
    EXPECT_EQ(hex(pdus().back()), hex(mgr_tlv()) + hex(vsi_tlv(3, 0, a->segment_id, a->mac, 200)));
    EXPECT_EQ(logged("Not Including VSI 51 in the KeepAlive as VSI URP 21 is different from VDP Store urp 20"), 1);
    EXPECT_EQ(logged("VSI 52 state machine error, Operation Command NULL while waiting in system Command state",
                     KR_LVL_ERROR),
              1);
    // b moves on although its TLV was left out, so no answer will come for it; c is skipped and
    // keeps its state.
    EXPECT_EQ(b->state, VDP_STATION_XMIT_KEEPALIVE);
    EXPECT_EQ(c->state, VDP_STATION_WAIT_SYS_CMD);
    // b waits in vain and restarts through the active relay port.
    from_bridge(vsi_tlv(3, 0x40, a->segment_id, a->mac, 200));
    // With a confirmed, the expiring wait concerns b alone. Its new associate carries VLAN 0
    // instead of the 200 it had.
    ecp_env::advance(RWD_US);
    drain();
    EXPECT_EQ(b->state, VDP_STATION_PROCESSING);
    EXPECT_EQ(b->relay_port, URP);
    EXPECT_EQ(hex(pdus().back()), hex(mgr_tlv()) + hex(vsi_tlv(3, 0, b->segment_id, b->mac, 0)));
    EXPECT_EQ(kr_get_le32(&ecp_env::sent().back()[KR_ECP_REC_LTL]), URP);
}

TEST_F(VdpStore, ADeassociateAfterTheDelayWithdrawsTheVlanAndDeletesTheVsi)
{
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "the wait expires");
        vdp_vsi_t *v = numbered(answered ? 1 : 2);
        const uint32_t seg = v->segment_id;
        // Segment and MAC are kept apart because v is deleted when it reaches its end state and
        // must not be read after that.
        uint8_t mac[6];
        memcpy(mac, v->mac, 6);
        associate(v, 300);
        // The port detaches.
        v->invalid = 1;
        vdp_vsi_schedule_deassociate(v, 0);
        const size_t before = pdus().size(), provs = provisions().size();
        // The delay is five seconds, counted in microseconds; stopping one microsecond short shows
        // that neither the provision nor the PDU comes early.
        ecp_env::advance(5000000 - 1);
        EXPECT_EQ(provisions().size(), provs);
        EXPECT_EQ(pdus().size(), before);
        ecp_env::advance(1);
        drain();
        EXPECT_EQ(provisions().size(), provs + 1);
        // VLAN 0 in a provision takes the VLAN away. It comes as soon as the delay ends, without
        // waiting for the bridge's answer to the de-associate.
        EXPECT_EQ(provisions().back(), (prov{v->ltl, URP, seg, 0}));
        ASSERT_EQ(pdus().size(), before + 1);
        EXPECT_EQ(hex(pdus().back()), hex(mgr_tlv()) + hex(vsi_tlv(4, 0, seg, mac, 0)));
        EXPECT_EQ(v->state, VDP_STATION_PROCESSING);
        if (answered)
            from_bridge(vsi_tlv(4, 0x40, seg, mac, 0));
        else
            ecp_env::advance(RWD_US);
        EXPECT_EQ(vdp_get_vsi_from_seg_mac(store_, seg, mac), nullptr);
    }
    EXPECT_EQ(logged("has reached end state, deleting it"), 2);
}

TEST_F(VdpStore, TerminatingAVsiWaitingInInitWithACurrentCommand)
{
    vdp_vsi_t *v = numbered(1);
    const uint32_t seg = v->segment_id;
    ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
    drain();
    // An answer with 0x41 instead of 0x40 sends the VSI back to INIT, still holding its current
    // command. Nothing is associated then, so the termination sends no PDU.
    from_bridge(vsi_tlv(3, 0x41, seg, v->mac, 0));
    ASSERT_EQ(v->state, VDP_STATION_INIT);
    ASSERT_NE(v->cur_cmd, nullptr);
    uint8_t mac[6];
    memcpy(mac, v->mac, 6);
    const size_t before = pdus().size();
    vdp_vsi_terminate(v, 1);
    EXPECT_EQ(vdp_get_vsi_from_seg_mac(store_, seg, mac), nullptr);
    EXPECT_EQ(logged("VSI 50 has reached end state, deleting it"), 1);
    // The state machine deletes the VSI in the middle of vdp_vsi_terminate, which must notice this
    // and not touch it again.
    EXPECT_EQ(logged("vdp_vsi_terminate: VSI(50) Was deleted within the statemachine"), 1);
    EXPECT_EQ(pdus().size(), before);
}

TEST_F(VdpStore, TerminatingAnAssociatedVsiSendsItsDeassociate)
{
    vdp_vsi_t *v = numbered(1);
    const uint32_t seg = v->segment_id;
    uint8_t mac[6];
    memcpy(mac, v->mac, 6);
    associate(v, 300);
    vdp_vsi_terminate(v, 1);
    // Neither an answer from the bridge nor any passing of time is needed here: once the queue is
    // drained, the de-associate is out and the VSI is gone.
    drain();
    EXPECT_EQ(vdp_get_vsi_from_seg_mac(store_, seg, mac), nullptr);
    EXPECT_EQ(hex(pdus().back()), hex(mgr_tlv()) + hex(vsi_tlv(4, 0, seg, mac, 0)));
    EXPECT_EQ(provisions().back(), (prov{LTL + 1, URP, seg, 0}));
}

TEST_F(VdpStore, TeardownWithVsisInEveryStateLeavesNothingInTheHeap)
{
    numbered(1);                                          // INIT
    ASSERT_EQ(vdp_vsi_build_and_schedule_associate(numbered(2)), 0);   // PROCESSING, its timer running
    drain();
    vdp_vsi_t *w = numbered(3);
    associate(w, 200);                                    // WAIT_SYS_CMD with a response held
    vdp_vsi_t *k = numbered(4);
    associate(k, 200);
    vdp_vsi_t *d = numbered(5);
    associate(d, 200);
    d->invalid = 1;
    vdp_vsi_schedule_deassociate(d, 0);                   // its delay timer running
    ecp_env::advance(TICK_US);                            // k and w into XMIT_KEEPALIVE
    drain();
    vdp_vsi_t *x = numbered(6);
    associate(x, 200);
    x->new_cmd = vdp_copy_tlv(x->oper_cmd);               // a new command waiting
    // Makes sure the heap really holds the VSIs' objects, so that the count of 0 after the
    // teardown proves something.
    ASSERT_GT(vdp_heap->objects, 12u);
    // The store goes in by address so that the fixture's pointer is cleared with it. The clock
    // then runs for two response waits, in which a timer left behind would fire on a deleted VSI.
    vdp_store_destroy(&store_);
    EXPECT_EQ(store_, nullptr);
    EXPECT_EQ(vdp_heap->objects, 0u);
    // The timers went with their VSIs.
    ecp_env::advance(RWD_US * 2);
}

TEST_F(VdpStore, ARelayPortChangeRestartsTheWaitingVsisAtOnce)
{
    vdp_vsi_t *p = numbered(1);
    ASSERT_EQ(vdp_vsi_build_and_schedule_associate(p), 0);   // PROCESSING
    drain();
    vdp_vsi_t *k = numbered(2);
    associate(k, 200);
    vdp_vsi_t *w = numbered(3);
    associate(w, 200);
    ecp_env::advance(TICK_US);                                 // k and w in XMIT_KEEPALIVE
    drain();
    from_bridge(vsi_tlv(3, 0x40, w->segment_id, w->mac, 200)); // w confirmed: WAIT_SYS_CMD
    vdp_vsi_t *gone = numbered(4);
    ASSERT_EQ(vdp_vsi_build_and_schedule_associate(gone), 0);
    drain();
    gone->invalid = 1;
    ASSERT_EQ(k->state, VDP_STATION_XMIT_KEEPALIVE);
    ASSERT_EQ(w->state, VDP_STATION_WAIT_SYS_CMD);
    const size_t before = pdus().size();
    // The new port is entered by hand, with its row enabled and its counters at 0, so the refresh
    // is seen without an election.
    store_->active_urp = 21;
    store_->urp_rows[vdp_urp_row(21)] = {21, 1, 0, 0};
    vdp_store_refresh_vsis(store_);
    drain();
    // The two PDUs are those of p and k, which were waiting for the bridge and ask again through
    // 21. w already has its answer and is left as it is.
    ASSERT_EQ(pdus().size(), before + 2);
    EXPECT_EQ(p->state, VDP_STATION_PROCESSING);
    EXPECT_EQ(k->state, VDP_STATION_PROCESSING);
    EXPECT_EQ(p->relay_port, 21u);
    EXPECT_EQ(k->relay_port, 21u);
    EXPECT_EQ(w->state, VDP_STATION_WAIT_SYS_CMD);
    EXPECT_EQ(gone->state, VDP_STATION_PROCESSING);
    EXPECT_EQ(gone->relay_port, URP) << "an invalid VSI is left to its timer";
    std::vector<bytes> recs = ecp_env::sent();
    size_t on21 = 0;
    for (const bytes &r : recs)
        if (kr_get_le32(&r[KR_ECP_REC_LTL]) == 21 && type_of(bytes(r.begin() + KR_ECP_REC_PAYLOAD, r.end())) == 3) on21++;
    EXPECT_EQ(on21, 2u);
    EXPECT_EQ(store_->urp_rows[vdp_urp_row(21)].tx_count, 2u);
}

TEST_F(VdpStore, LookupByVethLtlReadsThePortsSegmentAndMac)
{
    vdp_vsi_t *v = numbered(1);
    // An unknown port finds nothing; the port with the VSI's segment and MAC finds it.
    EXPECT_EQ(vdp_get_vsi_from_veth_ltl(store_, v->ltl), nullptr);
    st.log.clear();
    ecp_env::port p;
    p.segment = v->segment_id;
    memcpy(p.mac, v->mac, 6);
    st.ports[v->ltl] = p;
    EXPECT_EQ(vdp_get_vsi_from_veth_ltl(store_, v->ltl), v);
    st.status[KR_OP_GET_PORT_INFO] = 1;
    EXPECT_EQ(vdp_get_vsi_from_veth_ltl(store_, v->ltl), nullptr);
    EXPECT_EQ(logged("Error fetching port information for LTL(50)", KR_LVL_ERROR), 1);
    st.status[KR_OP_GET_PORT_INFO] = 0;
    st.status[KR_OP_GET_PORT_MAC_ADDR] = 1;
    EXPECT_EQ(vdp_get_vsi_from_veth_ltl(store_, v->ltl), nullptr);
    EXPECT_EQ(logged("Error Getting Mac Address for LTL(50) veth_ltl", KR_LVL_ERROR), 1);
}

TEST_F(VdpStore, DeletingAVsiNotInTheTableIsRefused)
{
    vdp_vsi_t *v = numbered(1);
    vdp_vsi_t copy = *v;
    // The copy shares LTL 50 and the pointers with v but not the segment, so no table entry
    // matches it. The store must leave it alone: it lives on the stack, and releasing its pointers
    // would take them from the real VSI.
    copy.segment_id = SEG + 99;
    EXPECT_EQ(vdp_del_vsi_from_table(store_, &copy), 0);
    vdp_store_delete_vsi(store_, &copy);
    EXPECT_EQ(logged("Unknown VSI entry 50 in the VSI table", KR_LVL_ERROR), 1);
    EXPECT_EQ(vdp_get_vsi_from_seg_mac(store_, v->segment_id, v->mac), v);
}

}  // namespace
