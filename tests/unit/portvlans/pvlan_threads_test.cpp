// The private-VLAN tables of a port under the egress check while the agent
// changes the port: a reader thread runs the egress check on frames of a
// secondary VLAN while the test's thread takes the port in and out of the
// promiscuous-trunk and promiscuous modes, which make and free the tables.
// Run under ThreadSanitizer (label "threads"), a table freed while the check
// can still read it is reported.
#include <atomic>
#include <thread>

#include "krpacket.h"
#include "krport_egress.h"
#include "portvlans_test_util.h"

namespace {

using namespace portvlans_test;

constexpr uint32_t kPort = 60;
constexpr uint16_t kPrimary = 200, kIsolated = 201;

class PvlanThreads : public DataPath {};

TEST_F(PvlanThreads, EgressCheckWhileTheModesFlip)
{
    make_secondary(kPrimary, kIsolated, KR_PVLAN_TYPE_ISOLATED);
    kr_port_entry_t *port = make_port(kPort);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> checks{0}, translated{0};
    std::thread reader;
    // Stops and joins the reader on every way out of the test.
    struct Join {
        std::atomic<bool> &stop;
        std::thread &thread;
        ~Join()
        {
            stop.store(true);
            if (thread.joinable()) thread.join();
        }
    } join{stop, reader};
    reader = std::thread([&] {
        kr_packet_ctx_t ctx{};
        while (!stop.load(std::memory_order_relaxed)) {
            ctx.vlan = kIsolated;
            kr_packet_ctx_t *ref = &ctx;
            kr_egress_check_pvlan(&ref, port);
            if (ctx.vlan == kPrimary) translated.fetch_add(1, std::memory_order_relaxed);
            checks.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // Lets the reader check a few frames against the tables as they are now.
    auto let_reader_run = [&] {
        uint64_t seen = checks.load();
        while (checks.load() < seen + 3) std::this_thread::yield();
    };
    for (int round = 0; round < 200; round++) {
        // Promiscuous trunk: the request for the secondary makes the
        // translation table; leaving the trunk frees it.
        ASSERT_EQ(set_mode(kPort, KR_PORT_MODE_TRUNK), 0);
        ASSERT_EQ(set_cbl(kPort, kIsolated, KR_CBL_FWD, KR_PIXM_CBL_PVLAN), 0);
        ASSERT_NE(port->pvlan_promis_trunk_table, nullptr);
        let_reader_run();
        ASSERT_EQ(set_mode(kPort, KR_PORT_MODE_ACCESS), 0);
        ASSERT_EQ(port->pvlan_promis_trunk_table, nullptr);
        // Promiscuous port: a request makes the bitmap; a request after the
        // change to access frees it.
        ASSERT_EQ(set_mode(kPort, KR_PORT_MODE_PVLAN_PROM), 0);
        ASSERT_EQ(set_cbl(kPort, kIsolated, KR_CBL_FWD), 0);
        ASSERT_NE(port->pvlan_bmp, nullptr);
        let_reader_run();
        ASSERT_EQ(set_mode(kPort, KR_PORT_MODE_ACCESS), 0);
        ASSERT_EQ(set_cbl(kPort, 1, KR_CBL_BLK), 0);
        ASSERT_EQ(port->pvlan_bmp, nullptr);
    }
    stop.store(true);
    reader.join();
    EXPECT_GT(translated.load(), 0u);   // the reader met the tables
}

}  // namespace
