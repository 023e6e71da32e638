// The statistics an acknowledgement answers with: the counters the record
// held from the data path's notification once per supervisor, the port's own
// counters after that, a reset the supervisor asks for (status 0x418f000d)
// and the rates it hands over for a virtual port.
#include <cstring>
#include <vector>

#include "ack_env.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "krport_attach.h"
#include "krportagent.h"
#include "sup_msgs.h"

namespace {

using namespace ack_test;

constexpr uint32_t kCounters = 23;
using counters_rec = std::array<uint64_t, kCounters>;

// The supervisor's counter of TLV type t (5 to 21): the data path's counter
// index and whether it is a rate (kept x 100 by the data path).
struct from {
    uint16_t tlv;
    uint32_t index;
    bool rate;
};
constexpr from kMap[] = {{5, 0, false},   {14, 3, false},  {15, 2, false},  {6, 4, false},  {7, 8, false},
                         {16, 9, true},   {17, 10, true},  {8, 11, false},  {12, 14, false}, {13, 13, false},
                         {9, 15, false},  {10, 19, false}, {11, 20, false}, {18, 21, true},  {19, 22, true},
                         {21, 1, false},  {20, 12, false}};

sup_peer::counters as_supervisor_sees(const counters_rec &c)
{
    sup_peer::counters out{};
    for (const from &f : kMap) out[f.tlv] = f.rate ? c[f.index] / 100 : c[f.index];
    return out;
}

std::array<uint8_t, kCounters * 8> bytes_of(const counters_rec &c)
{
    std::array<uint8_t, kCounters * 8> b{};
    for (uint32_t i = 0; i < kCounters; i++) kr_put_le64(b.data() + 8 * i, c[i]);
    return b;
}

counters_rec counting(uint64_t base)
{
    counters_rec c{};
    for (uint32_t i = 0; i < kCounters; i++) c[i] = base * (i + 1);
    c[9] = 12345;   // a byte rate of 123.45 per second
    return c;
}

// The data path's counters of 'ltl' set to 'c', its rates too.
void set_port_counters(uint32_t ltl, const counters_rec &c)
{
    auto b = bytes_of(c);
    ASSERT_EQ(kr_dpa_call_indirect1(136, ltl, 2, b.data(), (uint32_t)b.size(), nullptr), 0);
    ASSERT_EQ(kr_dpa_call_indirect1(315, ltl, 2, b.data(), (uint32_t)b.size(), nullptr), 0);
}

// A virtual port the data path makes by its own operation: a host's virtual
// NIC announces its MAC with frames of its own in the background, which its
// counters would take in mid-test.
constexpr uint32_t kLs = 10, kLtl = KR_LTL_VETH_FIRST + kLs;

class AckStats : public Acks {
protected:
    void SetUp() override
    {
        Acks::SetUp();
        uint8_t w[4];
        kr_put_le32(w, 2);
        kr_dpa_call_indirect1(94, kLtl, 2, w, sizeof w, nullptr);
        uint8_t c[kCounters * 8];
        ASSERT_EQ(kr_dpa_call_indirect1(45, kLtl, 1, c, sizeof c, nullptr), 0) << "the port is there";
    }
};

TEST_F(AckStats, TheHeldCountersGoOncePerSupervisorThenThePortsOwn)
{
    const counters_rec held = counting(1000), live = counting(7);
    auto hb = bytes_of(held);
    kr_attach_info *r = attach_vm(kLs, hb.data());
    set_port_counters(kLtl, live);

    auto res = ack(kA, MTS_OPC_ATTACH_ACK, {entry(r, kA, veth(1))});
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].stats, as_supervisor_sees(held));
    EXPECT_EQ(res[0].stats[16], 123u) << "a byte rate of 12345 is 123";
    res = ack(kB, MTS_OPC_ATTACH_ACK, {entry(r, kB, veth(1))});
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].stats, as_supervisor_sees(held)) << "B had not seen them";
    // A duplicate answers the port's current counters.
    res = ack(kA, MTS_OPC_ATTACH_ACK, {entry(r, kA, veth(1))});
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].result, 0u);
    EXPECT_EQ(res[0].stats, as_supervisor_sees(live));
}

TEST_F(AckStats, AResetIsDoneAndAnsweredWithItsOwnStatus)
{
    const counters_rec held = counting(1000);
    auto hb = bytes_of(held);
    kr_attach_info *r = attach_vm(kLs, hb.data());
    set_port_counters(kLtl, counting(7));
    auto res = ack(kA, MTS_OPC_ATTACH_ACK, {entry(r, kA, veth(1), 0x01)});
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].result, KR_PORT_E_STATS_RESET);
    EXPECT_EQ(res[0].stats[5], 0u) << "not the held counters: the port's, just cleared";
    EXPECT_EQ(res[0].stats[6], 0u);
    EXPECT_EQ(r->slots[0].current_state, KR_ATT_CS_ATTACHED) << "the port is set up all the same";
    EXPECT_EQ(calls_of(283).size(), 1u);
    uint8_t c[kCounters * 8];
    ASSERT_EQ(kr_dpa_call_indirect1(45, kLtl, 1, c, sizeof c, nullptr), 0);
    EXPECT_EQ(kr_get_le64(c), 0u) << "the data path's counters are cleared";
}

TEST_F(AckStats, AVirtualPortTakesTheRatesTheSupervisorHandsOver)
{
    const counters_rec held = counting(1000), live = counting(7);
    auto hb = bytes_of(held);
    kr_attach_info *r = attach_vm(kLs, hb.data());
    set_port_counters(kLtl, live);
    sup_peer::ack_entry e = entry(r, kA, veth(1), 0x02);
    e.stats[16] = 55;
    e.stats[17] = 66;
    e.stats[18] = 77;
    e.stats[19] = 88;
    auto res = ack(kA, MTS_OPC_ATTACH_ACK, {e});
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].result, 0u);
    sup_peer::counters want = as_supervisor_sees(live);
    want[16] = 55;
    want[17] = 66;
    want[18] = 77;
    want[19] = 88;
    EXPECT_EQ(res[0].stats, want) << "the port's counters with the rates handed over";
}

}  // namespace
