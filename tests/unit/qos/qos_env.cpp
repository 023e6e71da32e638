// The QoS tests' program environment and per-case start.
#include "qos_env.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_call.h"
#include "krparse.h"
#include "krplatform_vmk.h"
#include "krpktlist_walk.h"
#include "unit/dp_env.h"
#include "unit/host_env.h"
#include "unit/dp_log_reader.h"
#include "vmksim.h"

#ifndef KR_QOS_FIXTURE_DIR
#error "KR_QOS_FIXTURE_DIR must name tests/fixtures/qos"
#endif

namespace qos_test {

namespace {

// Builds the host surroundings once per program and the data path afresh for each case, then
// offers helpers that make ports, stage and install policies and build packet lists. The private
// root and the registered device must exist before a case's channel opens, since its calls travel
// through that device. A case's start brings up the data path, the portset, the timer queue, the
// QoS tables and the channel in that order, and its teardown undoes them in reverse. stage_policy
// only fills an open session; install then adds an instance, verifies and commits.
class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array; root_
        // keeps a copy for the removal in TearDown.
        char tmpl[] = "/tmp/qos_test.XXXXXX";
        const char *dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        root_ = dir;
        vmksim_SetRoot(dir);
        setenv("KR_HOST_ROOT", dir, 1);
        vmksim_ModuleSetName(vmk_ModuleCurrentID, "dravik");
        ASSERT_TRUE(vmksim_ClockUseVirtual(1000000));
        vmk_CharDevRegisterProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "dravik");
        props.ops = &kr_dpa_chardev_ops;
        ASSERT_EQ(vmk_CharDevRegister(&props, &dev_), VMK_OK);
    }
    void TearDown() override
    {
        vmk_CharDevUnregister(dev_);
        (void)!system(("rm -rf '" + root_ + "'").c_str());
    }

private:
    std::string root_;
    vmk_CharDev dev_ = VMK_INVALID_CHARDEV;
};

}  // namespace

::testing::Environment *add_environment() { return ::testing::AddGlobalTestEnvironment(new Environment); }

void QosTest::SetUp()
{
    ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "qos tests", .heap_limit = 40960000, .packets = true,
                                              .destroy_ports = true, .check_clean = true}));
    // The switch's portset, in which the host pools of queuing classes live.
    ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
    vmk_TimerQueueCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
    ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
    ASSERT_EQ(kr_qos_table_init(), 0);
    ch_ = std::make_unique<qos_driver::channel>();
    ASSERT_TRUE(ch_->ok());
    // Messages logged during start-up are dropped here, so a case's log counts cover its own
    // calls.
    dp_test::log_clear();
}

void QosTest::TearDown()
{
    ch_.reset();
    kr_qos_table_exit();
    // gtest runs TearDown even when SetUp stopped early, so the queue may be null here.
    if (kr_timer_queue != nullptr) vmk_TimerQueueDestroy(kr_timer_queue);
    kr_timer_queue = nullptr;
    dp_test::host_stop();
    dp_test::dp_stop();
}

// The creation record is just the port type, chosen by the LTL's range: 20 gives an uplink, 561 a
// port channel, 50 a virtual port.
kr_port_entry_t *QosTest::make_port(uint32_t ltl)
{
    uint8_t rec[4];
    kr_put_le32(rec, kr_ltl_is_phys(ltl) ? KR_PORT_TYPE_PHYS : kr_ltl_is_pc(ltl) ? KR_PORT_TYPE_CHAN : KR_PORT_TYPE_VIRT);
    EXPECT_EQ(kr_create_port(ltl, rec), 0) << ltl;
    return kr_get_valid_port_entry(ltl);
}

bool QosTest::ingress_bit(uint32_t ltl) { return (kr_get_ltl_port_entry(ltl)->ingress_stages & (1u << 6)) != 0; }
bool QosTest::egress_bit(uint32_t ltl) { return (kr_get_ltl_port_entry(ltl)->egress_stages & (1u << 25)) != 0; }
uint32_t QosTest::ingress_parse(uint32_t ltl) { return kr_get_ltl_port_entry(ltl)->ingress_parse; }
uint32_t QosTest::egress_parse(uint32_t ltl) { return kr_get_ltl_port_entry(ltl)->egress_parse; }

// Null means an empty slot; the slot itself is dereferenced unchecked, so table, LTL and index
// must name an existing one.
kr_qos_dp_pinst_t *QosTest::slot(uint32_t tbl, uint32_t ltl, uint32_t k) { return kr_qos_slot(tbl, ltl, k)->pinst; }

// A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE. The
// session must be open already.
void QosTest::stage_policy(uint32_t session, uint32_t policy, uint32_t cm, uint32_t pol)
{
    using namespace qos_driver;
    ASSERT_EQ(ch().add_node(session, cm, 0, classmap(1, {cos_filter(1, 0x10)})), 0u);
    if (pol != kNone) {
        policer_cfg p;
        // 10 % of 1000 Mbps is 12500000 bytes a second; a fiftieth of a second of that is the
        // 250000-byte bucket the instance tests expect, and 2000 Mbps doubles it to 500000.
        p.cir = p.pir = 10;
        p.rate_unit = 1;
        p.bc = p.be = 20000;
        p.burst_unit = 3;
        ASSERT_EQ(ch().add_node(session, pol, 0, policer(p)), 0u);
    }
    // kNone has 32 bits and the record's marker for no policer has 64, so it is translated, not
    // passed on.
    ASSERT_EQ(ch().add_policy(session, policy, qos_driver::policy({{cm, pol == kNone ? kNoPolicer : pol}})), 0u);
}

uint32_t QosTest::install(uint32_t session, uint32_t inst_id, uint32_t policy, uint8_t use, uint32_t ltl,
                          uint8_t non_port)
{
    using namespace qos_driver;
    result r = ch().add_inst(session, inst_req(inst_id, pinst(policy, inst_id, use, non_port, 0, ltl)));
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.code, 1000u);
    // Verify's code is printed but not compared, because session 0 answers a successful verify
    // with 1065 instead of 1000.
    r = ch().verify(session);
    EXPECT_EQ(r.status, 0u) << r.code;
    return ch().commit(session).status;
}

kr_packet_ctx_t *QosTest::list_ctx(const bytes &frame, uint32_t ltl, uint32_t copies, int32_t tci)
{
    // An existing port keeps the mode its case gave it; only a port made here becomes a trunk.
    kr_port_entry_t *port = kr_get_valid_port_entry(ltl);
    if (port == nullptr) {
        port = make_port(ltl);
        if (port == nullptr) return nullptr;
        port->port_mode = KR_PORT_MODE_TRUNK;
        port->cp_info.port_mode = KR_PORT_MODE_TRUNK;
    }
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    if (ctx == nullptr) return nullptr;
    vmk_PktHandle *first = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), (uint32_t)frame.size(), 0);
    kr_packet_setup_context(ctx, first, ltl);
    EXPECT_EQ(kr_packet_parse_basic(ctx, port, 0, tci), 0u);
    kr_platform_pktlist_enqueue(ctx->pktlist, ctx->platform_pkt, nullptr);
    ctx->list_pkts = 1;
    ctx->list_bytes = ctx->length;
    // Starts at 1 because the bound packet is queued already, so 0 copies acts like 1. Three
    // copies of a 100-byte frame end with list_pkts 3 and 200 bytes on top of ctx->length.
    for (uint32_t i = 1; i < copies; i++) {
        vmk_PktHandle *p = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), (uint32_t)frame.size(), 0);
        kr_platform_pktlist_enqueue(ctx->pktlist, p, nullptr);
        ctx->list_pkts++;
        ctx->list_bytes += frame.size();
    }
    return ctx;
}

void QosTest::free_ctx(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr) return;
    if (ctx->pktlist != nullptr) kr_platform_pktlist_free(ctx->pktlist);
    kr_free_packet(ctx);
}

std::vector<bytes> QosTest::list_frames(kr_packet_ctx_t *ctx)
{
    std::vector<bytes> out;
    kr_pktlist_walk walk(ctx->pktlist);
    for (vmk_PktHandle *p = walk.pkt(); p != nullptr; p = walk.next()) {
        const uint8_t *d = kr_platform_packet_data_header(p);
        out.emplace_back(d, d + kr_platform_packet_length(p));
    }
    return out;
}

bytes pcap_frame(const std::string &name)
{
    const std::string path = std::string(KR_QOS_FIXTURE_DIR) + "/" + name + ".pcap";
    bytes file;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        uint8_t chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) file.insert(file.end(), chunk, chunk + n);
        fclose(f);
    }
    // 40 bytes are the 24-byte file header and the 16-byte record header. A file that could not be
    // opened is empty and fails here too.
    if (file.size() < 40 || kr_get_le32(file.data()) != 0xa1b2c3d4) {
        ADD_FAILURE() << "not a little-endian pcap file: " << path;
        return {};
    }
    const uint32_t incl = kr_get_le32(&file[32]);
    // Widened before the comparison: in 32 bits a length of 0xFFFFFFFF plus 40 would wrap to 39
    // and pass.
    if (40 + (size_t)incl > file.size()) {
        ADD_FAILURE() << "truncated record in " << path;
        return {};
    }
    return bytes(file.begin() + 40, file.begin() + 40 + incl);
}

}  // namespace qos_test
