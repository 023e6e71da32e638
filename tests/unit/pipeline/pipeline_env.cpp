// The pipeline tests' shared start and helpers.
#include "pipeline_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "krporttable.h"
#include "krsched_cache.h"
#include "unit/pcap_fixture.h"
#include "vmksim.h"

#include "unit/dp_env.h"

#ifndef KR_FIXTURE_DIR
#error "KR_FIXTURE_DIR must name tests/fixtures/packets"
#endif

namespace pipeline_test {

namespace {

void make_port(uint32_t ltl, uint32_t type)
{
    uint8_t rec[4];
    kr_put_le32(rec, type);
    ASSERT_EQ(kr_create_port(ltl, rec), 0) << "port " << ltl;
}

class PipelineEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        vmksim_ModuleSetName(vmk_ModuleCurrentID, "dravik");
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "pipeline tests", .packets = true,
                                                  .destroy_ports = true}));
        for (uint32_t ltl : {kVethA, kVethB}) make_port(ltl, KR_PORT_TYPE_VIRT);
        make_port(kUplink, KR_PORT_TYPE_PHYS);
        for (uint32_t ltl : {8u, 10u, 12u}) make_port(ltl, KR_PORT_TYPE_VIRT);
    }
    void TearDown() override { dp_test::dp_stop(); }
};

const ::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new PipelineEnvironment);


}  // namespace


std::vector<uint8_t> pcap_frame(const std::string &name)
{
    return dp_test::pcap_first_frame(std::string(KR_FIXTURE_DIR) + "/" + name + ".pcap", true);
}

vmk_PktHandle *make_pkt(const std::vector<uint8_t> &frame, uint32_t mapped, uint16_t headroom)
{
    return vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), mapped, headroom);
}

std::vector<uint8_t> plain_frame(uint32_t len, uint8_t tag)
{
    std::vector<uint8_t> f(len, tag);
    // A local ethertype: the payload is filler, not a header the parse checks.
    const uint8_t head[14] = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x88, 0xB5};
    memcpy(f.data(), head, len < 14 ? len : 14);
    return f;
}

kr_packet_ctx_t *ctx_for(vmk_PktHandle *pkt, uint32_t src_ltl)
{
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    if (ctx != nullptr) kr_packet_setup_context(ctx, pkt, src_ltl);
    return ctx;
}

void drop_ctx(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr) return;
    if (ctx->platform_pkt != nullptr) kr_platform_free_packet(ctx->platform_pkt);
    kr_free_packet(ctx);
}

uint32_t pool_in_use()
{
    // The scheduler's spares and persistent contexts are no leak.
    kr_cache_cleanup();
    return kr_packet_pool->total_objects - kr_packet_pool->avail_objects;
}

void scheduler_restart()
{
    kr_cache_cleanup();   // the start forgets what the caches held
    kr_scheduler_exit();
    kr_scheduler_init();
    log_clear();
}

}  // namespace pipeline_test
