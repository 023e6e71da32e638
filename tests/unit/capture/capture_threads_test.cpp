// The capture settings change while frames flow: a thread switches frames
// from one access port to another through the whole frame path while the
// tool's operation turns the ingress, egress and drop points on and off by
// port, by VLAN and all at once (ThreadSanitizer watches the stages' reads
// of the settings). Once the settings rest, the frames are logged at the
// point they name, each once.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "capture_env.h"
#include "kr_bytes.h"
#include "krbd.h"
#include "krpktcapture.h"
#include "krpktlog.h"
#include "krsched.h"
#include "unit/frame_in/frame_env.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

using namespace capture_test;

namespace {

constexpr uint32_t kA = 50, kB = 51;
constexpr uint16_t kVlan = 10;

uint32_t discard(uint32_t, void *, vmk_PktList list)
{
    while (vmk_PktHandle *pkt = kr_platform_pktlist_dequeue(list, nullptr)) kr_platform_free_packet(pkt);
    return 0;
}

int g_device;

// 'frame' from port A through the frame path, in a list of its own.
void send(const std::vector<uint8_t> &frame)
{
    vmk_PktList list = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
    kr_platform_pktlist_enqueue(list, frame_test::make_pkt(frame), nullptr);
    kr_sched_packet_list(kA, list, 0, -1);
    vmk_PktListFree(list);
}

TEST(CaptureThreads, SettingsChangeWhileFramesFlow)
{
    kr_pvlan_table_init(0, nullptr);
    const uint32_t bd = frame_test::make_bd(kVlan, kVlan, 0);
    ASSERT_NE(bd, 0u);
    for (uint32_t ltl : {kA, kB}) {
        kr_port_entry_t *e = frame_test::make_port(ltl, KR_PORT_MODE_ACCESS, kVlan);
        ASSERT_NE(e, nullptr);
        e->cbl_state = e->cp_info.cbl_state = 1;
        e->platform_device = &g_device;
        e->transmit_list = discard;
        uint8_t rec[4];
        kr_put_le32(rec, ltl);
        ASSERT_EQ(kr_add_bd_port(bd, rec), 0u);
    }
    reset_capture();
    const std::vector<uint8_t> &ping = fixture_frames()[3].bytes;   // ICMP echo, IPv4

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sent{0};
    std::thread frames([&] {
        vmksim_PCPUBindThread((vmk_PCPUID)1);
        while (!stop.load(std::memory_order_relaxed)) {
            send(ping);
            sent.fetch_add(1, std::memory_order_relaxed);
        }
    });
    struct Setting {
        uint32_t mode;   // 2 by LTL, 3 by VLAN, 4 both
        std::array<uint8_t, 8> rec;
    };
    const Setting settings[] = {
        {2, fields(KR_CAP_POINT_INGRESS, kA, 0, KR_CAPTURE_STATE_ON)},
        {3, fields(KR_CAP_POINT_EGRESS, 0, kVlan, KR_CAPTURE_STATE_ON)},
        {4, fields(KR_CAP_POINT_DROP, kB, kVlan, KR_CAPTURE_STATE_ON)},
        {3, fields(KR_CAP_POINT_INGRESS, 0, kVlan, KR_CAPTURE_STATE_ON)},
        {2, fields(KR_CAP_POINT_EGRESS, kB, 0, KR_CAPTURE_STATE_OFF)},
        {1, fields(KR_CAP_POINT_ALL, kA, 0, KR_CAPTURE_STATE_ON)},
        {1, fields(KR_CAP_POINT_INGRESS, 0, 0, KR_CAPTURE_STATE_OFF)},
        {1, fields(KR_CAP_POINT_ALL, 0, 0, KR_CAPTURE_STATE_OFF)},
    };
    for (int round = 0; round < 64; round++) {
        // A few frames between two changes.
        const uint64_t seen = sent.load();
        for (int spin = 0; spin < 100000 && sent.load() < seen + 4; spin++) std::this_thread::yield();
        const Setting &s = settings[round % std::size(settings)];
        std::array<uint8_t, 8> rec = s.rec;
        EXPECT_EQ(kr_set_packet_capture_fields(s.mode, rec.data()), 0);
    }
    stop = true;
    frames.join();
    EXPECT_GT(sent.load(), 64u);

    // At rest: ingress capture of port A logs each frame once, at its point.
    reset_capture();
    std::array<uint8_t, 8> on = fields(KR_CAP_POINT_INGRESS, kA, 0, KR_CAPTURE_STATE_ON);
    ASSERT_EQ(kr_set_packet_capture_fields(2, on.data()), 0);
    kr_pktlog_clear();
    constexpr int kFrames = 5;
    for (int i = 0; i < kFrames; i++) send(ping);
    kr_pktlog_suspend();
    const std::vector<std::vector<uint8_t>> entries = read_entries(1600);
    kr_pktlog_resume();
    ASSERT_EQ(entries.size(), (size_t)kFrames);
    for (const std::vector<uint8_t> &r : entries) {
        EXPECT_EQ(kr_get_le16(&r[KR_PLE_POINT]), KR_CAP_POINT_INGRESS);
        EXPECT_EQ(kr_get_le32(&r[KR_PLE_SRC_LTL]), kA);
        const uint32_t n = kr_get_le32(&r[KR_PLE_CAPTURED]);
        EXPECT_TRUE(std::equal(r.begin() + KR_PLE_FRAME, r.begin() + KR_PLE_FRAME + n, ping.begin()));
    }
    reset_capture();
}

}  // namespace
