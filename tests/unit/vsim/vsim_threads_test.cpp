// Stages 10 and 17 and the port hooks on several processors while the zone
// is replaced with other service-VM ports, deleted and created again: no
// frame goes to a port that was never a service-VM port of its zone, (under
// ThreadSanitizer) nothing races, and no lock is taken out of rank order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kr_bytes.h"
#include "krbd.h"
#include "krl2table.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krvsim.h"
#include "unit/frame_in/frame_env.h"
#include "unit/pcap_fixture.h"
#include "vmksim.h"

#include "vsim_zones.h"

using namespace frame_test;
using namespace vsim_test;

namespace {

// Members M and M2 of zone 3, two service VMs (inside I1 and I2, outside O1
// and O2, trunks of VLAN 10) that take turns, a port X in no zone and the
// uplink U.
constexpr uint32_t kM = 50, kM2 = 51, kI1 = 52, kO1 = 53, kI2 = 54, kO2 = 55, kX = 56, kU = 20;
constexpr uint16_t kZone = 3;
constexpr uint16_t kVlan = 10;
constexpr int kReaders = 3;
constexpr int kRounds = 20000;
const uint8_t kMacMember[6] = {0x02, 0, 0, 0, 0x03, 0x01};

void port(uint32_t ltl, uint32_t mode, uint32_t hwbd)
{
    kr_port_entry_t *e = make_port(ltl, mode, kVlan);
    ASSERT_NE(e, nullptr);
    if (mode == KR_PORT_MODE_TRUNK) {
        if (!kr_ltl_is_phys(ltl)) {
            ASSERT_EQ(kr_ltl_set_port_mode(ltl, KR_PORT_MODE_TRUNK), 0);
        }
        e->port_mode = KR_PORT_MODE_TRUNK;
        kr_set_trunk_cbl_state(ltl, kVlan, 1);
    } else {
        e->cbl_state = 1;
    }
    uint8_t rec[4];
    kr_put_le32(rec, ltl);
    ASSERT_EQ(kr_add_bd_port(hwbd, rec), 0u);
}

// What one reader saw go wrong, counted apart from the others'.
struct Seen {
    uint64_t to_inside = 0, to_outside = 0, wrong = 0;
};

// One frame from 'src' to 'dest' through stage 10, then (unless it took
// stage 17 off) stage 17, as the scheduler would run them.
uint32_t run_stages(kr_packet_ctx_t *ctx, uint32_t src, uint32_t dest)
{
    ctx->src_ltl = src;
    ctx->dest_ltl = dest;
    ctx->vlan = kVlan;
    ctx->flags = 0;
    ctx->stage_mask = 0;
    kr_vsim_turn_on_stages(ctx);
    if ((ctx->stage_mask & (1u << 10)) != 0 && kr_vsim_src_redirect_stage(ctx) == KR_STAGE_DROP) return 0;
    if ((ctx->stage_mask & (1u << 17)) != 0 && kr_vsim_dst_redirect_stage(ctx) == KR_STAGE_DROP) return 0;
    return ctx->dest_ltl;
}

void reader(uint32_t bd, const std::vector<uint8_t> *bytes, Seen *seen)
{
    kr_packet_ctx_t *ctx = ctx_for(make_pkt(*bytes), kM);
    ASSERT_NE(ctx, nullptr);
    ctx->bd = (uint16_t)bd;
    memcpy(ctx->smac, kMacMember, 6);
    // On a loaded machine a reader can run all its rounds while the writer
    // sits between a delete and the next zone: it goes on, within a bound,
    // until it has seen a redirect each way.
    for (int i = 0; i < kRounds || ((seen->to_inside == 0 || seen->to_outside == 0) && i < 100 * kRounds); i++) {
        // Out of the zone: the uplink, or an inside port when redirected.
        uint32_t out = run_stages(ctx, kM, kU);
        if (out == kI1 || out == kI2) seen->to_inside++;
        else if (out != kU && out != 0) seen->wrong++;
        // Into the zone: the member, or an outside port when redirected.
        uint32_t in = run_stages(ctx, kX, kM2);
        if (in == kO1 || in == kO2) seen->to_outside++;
        else if (in != kM2 && in != 0) seen->wrong++;
        // Back from a service VM: the sender's port as actual source (left
        // alone while the port has no service-VM role).
        ctx->src_ltl = (i & 1) != 0 ? kI1 : kO2;
        ctx->act_src_ltl = 0;
        kr_vsim_set_actual_src_ltl(ctx);
        if (ctx->act_src_ltl != 0 && ctx->act_src_ltl != kM) seen->wrong++;
    }
    drop_ctx(ctx);
}

TEST(VzoneRedirectThreads, ZonesReplacedWhileFramesRun)
{
    kr_pvlan_table_init(0, nullptr);
    uint32_t bd = make_bd(kVlan, kVlan, 0);
    ASSERT_NE(bd, 0u);
    for (uint32_t ltl : {kM, kM2, kX}) ASSERT_NO_FATAL_FAILURE(port(ltl, KR_PORT_MODE_ACCESS, bd));
    for (uint32_t ltl : {kI1, kO1, kI2, kO2, kU}) ASSERT_NO_FATAL_FAILURE(port(ltl, KR_PORT_MODE_TRUNK, bd));
    ASSERT_EQ(bridge_rtinsert(&ft, kMacMember, IFBAF_STATIC, kM, nullptr, (uint16_t)bd), 0);
    zones_start();
    zone_set({kZone, kI1, kO1, 1, {kM, kM2}});
    const uint64_t violations = vmksim_LockViolations();

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Replace, delete, create again, with the other service VM.
        for (int i = 0; !stop.load(); i++) {
            const bool second = (i & 1) != 0;
            zone_set({kZone, second ? kI2 : kI1, second ? kO2 : kO1, (uint8_t)(i % 3 == 0 ? 1 : 0), {kM, kM2}});
            if (i % 4 == 3) zone_delete(kZone);
        }
    });
    // Each reader's own packet, a UDP frame the exemptions look into.
    const std::vector<uint8_t> bytes =
        dp_test::pcap_first_frame(std::string(KR_VSIM_FIXTURE_DIR) + "/vsim_member_to_host.pcap", true);
    std::vector<Seen> seen(kReaders);
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; r++) readers.emplace_back(reader, bd, &bytes, &seen[r]);
    for (std::thread &t : readers) t.join();
    stop = true;
    writer.join();

    uint64_t to_inside = 0, to_outside = 0;
    for (const Seen &s : seen) {
        EXPECT_EQ(s.wrong, 0u);
        to_inside += s.to_inside;
        to_outside += s.to_outside;
    }
    EXPECT_GT(to_inside, 0u);
    EXPECT_GT(to_outside, 0u);
    EXPECT_EQ(vmksim_LockViolations(), violations);
    zones_stop();
}

}  // namespace
