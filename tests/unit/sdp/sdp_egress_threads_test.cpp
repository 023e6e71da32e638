// Frames set up for leaving through a port while operation 456 binds the
// port to a service path and unbinds it on another thread: the frames read
// the port's egress needs without a race (ThreadSanitizer), and once the
// operations stop a frame takes exactly what the last one left.
#include <atomic>
#include <thread>
#include <vector>

#include "krport_egress_list.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;

constexpr uint32_t kPort = 51;
constexpr uint32_t kTransparentStage = 1u << 23;   // the service path's egress stage
constexpr uint32_t kBindParse = 0x4;               // the parse bit an unbinding takes back

class SdpEgressThreads : public Sdp {};

// The egress needs a frame to kPort takes in its context.
kr_packet_ctx_t leaving()
{
    kr_packet_ctx_t ctx{};
    ctx.dest_ltl = kPort;
    // Decoded already: the setup's decodes need no frame.
    ctx.l2_valid = 1;
    ctx.l3_valid = 1;
    ctx.l4_valid = 1;
    if (kr_egress_setup_stage(&ctx) != 0) ADD_FAILURE() << "the setup refused the frame";
    return ctx;
}

TEST_F(SdpEgressThreads, FramesTakeTheEgressNeedsWhileThePortIsBoundAndUnbound)
{
    ASSERT_NE(port(kPort), nullptr);
    ASSERT_EQ(define({.index = 1, .svcs = {{1}}}), 0u);
    std::atomic<bool> stop{false};
    std::vector<std::thread> frames;
    for (int w = 0; w < 3; w++)
        frames.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) (void)leaving();
        });
    for (int round = 0; round < 2000; round++) {
        ASSERT_EQ(bind(kPort, 1), 0);
        ASSERT_EQ(bind(kPort, 1, 8), 0);
    }
    stop = true;
    for (std::thread &t : frames) t.join();

    EXPECT_EQ(leaving().stage_mask & kTransparentStage, 0u) << "unbound";
    EXPECT_EQ(leaving().egress_parse & kBindParse, 0u) << "unbound";
    ASSERT_EQ(bind(kPort, 1), 0);
    EXPECT_EQ(leaving().stage_mask & kTransparentStage, kTransparentStage) << "bound";
    EXPECT_EQ(leaving().egress_parse & kBindParse, kBindParse) << "bound";
}

}  // namespace
