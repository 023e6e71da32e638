// The frame-path tests' shared start and helpers.
#include "frame_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "dravik_inject.h"
#include "kr_bytes.h"
#include "krbd.h"
#include "unit/pcap_fixture.h"
#include "vmksim.h"

#include "unit/dp_env.h"

#ifndef KR_FRAME_FIXTURE_DIR
#error "KR_FRAME_FIXTURE_DIR must name tests/fixtures/frame_in"
#endif

namespace frame_test {

namespace {

class FrameEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        vmksim_ModuleSetName(vmk_ModuleCurrentID, "dravik");
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "frame tests", .heap_limit = 40960000,
                                                  .macs = true, .bds = true, .packets = true, .ipsnoop = true,
                                                  .destroy_ports = true}));
    }
    void TearDown() override { dp_test::dp_stop(); }
};

const ::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new FrameEnvironment);

}  // namespace

std::vector<uint8_t> pcap_frame(const std::string &name)
{
    return dp_test::pcap_first_frame(std::string(KR_FRAME_FIXTURE_DIR) + "/" + name + ".pcap", false);
}

std::vector<uint8_t> own_injection(std::vector<uint8_t> frame)
{
    EXPECT_GT(frame.size(), KR_INJECT_HDR_LEN + 14u);
    if (frame.size() <= KR_INJECT_HDR_LEN + 14) return frame;
    uint16_t hwbd = (uint16_t)((frame[14] << 8) | frame[15]);
    EXPECT_EQ(kr_bd_inject_build(hwbd, frame.data(), (uint32_t)frame.size()), 0);
    return frame;
}

vmk_PktHandle *make_pkt(const std::vector<uint8_t> &frame, int32_t tci, uint32_t mapped)
{
    vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), mapped, 0);
    if (pkt != nullptr && tci != -1) kr_platform_set_hw_vlan_tag(pkt, (uint16_t)tci);
    return pkt;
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

kr_port_entry_t *make_port(uint32_t ltl, uint32_t mode, uint16_t vlan)
{
    uint8_t buf[4];
    uint32_t type = (ltl >= KR_LTL_PHYS_FIRST && ltl <= KR_LTL_PHYS_LAST) ? KR_PORT_TYPE_PHYS : KR_PORT_TYPE_VIRT;
    kr_put_le32(buf, type);
    EXPECT_EQ(kr_create_port(ltl, buf), 0) << ltl;
    kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
    if (e == nullptr) return nullptr;
    e->port_mode = (uint8_t)mode;
    e->cp_info.port_mode = (uint8_t)mode;
    e->native_vlan = vlan;
    return e;
}

uint32_t make_bd(uint32_t swbd, uint16_t vlan, uint32_t segment_id)
{
    kr_bd_info_t r{};
    r.vdc = 1;
    r.swbd = swbd;
    r.vlan = vlan;
    r.segment_id = segment_id;
    r.bd_type = KR_BD_TYPE_VLAN;
    if (kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) != 0) return 0;
    return r.hwbd;
}


}  // namespace frame_test
