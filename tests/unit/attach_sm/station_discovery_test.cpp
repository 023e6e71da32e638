// Station discovery start: which ports the EVB station is handed (read from
// the station's entry traces), with what identity, and the walk over the
// attached virtual ports. The data path's port records and the segments'
// encapsulation modes are the test's own answers.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "if_index.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krport_attach.h"
#include "krportagent.h"
#include "pa_env.h"

namespace {

using namespace pa_test;

uint32_t lveth(uint32_t ls)
{
    if_index_t i = 0;
    if_index_lveth_init(&i, kCard, ls, 0);
    return i;
}

// One virtual port as operations 44, 764 and 27 answer for it.
struct fake_port {
    uint32_t swbd = 10, segment = 0;
    int encap_status = 0;   // of operation 764
    uint32_t encap_mode = 0;
    int info_status = 0;    // of operation 44
    uint32_t ifindex = 0;   // of operation 27; 0 fails it
};
std::map<uint32_t, fake_port> ports;   // by LTL
decltype(kr_agent_dpa_call) inner;

int fake_dp(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    auto *b = static_cast<uint8_t *>(buf);
    if (op == 44 && ports.count(arg) != 0) {
        const fake_port &p = ports[arg];
        calls().push_back({op, arg, flags, {}, p.info_status});
        if (p.info_status != 0) return p.info_status;
        memset(b, 0, size);
        kr_put_le32(b + 0, arg);
        kr_put_le32(b + 736, p.swbd);
        kr_put_le32(b + 744, p.segment);
        return 0;
    }
    if (op == 764) {
        for (auto &[ltl, p] : ports) {
            if (p.swbd != arg) continue;
            calls().push_back({op, arg, flags, {}, p.encap_status});
            if (p.encap_status == 0) kr_put_le32(b, p.encap_mode);
            return p.encap_status;
        }
    }
    if (op == 27 && ports.count(arg) != 0) {
        const fake_port &p = ports[arg];
        calls().push_back({op, arg, flags, {}, p.ifindex != 0 ? 0 : 4});
        if (p.ifindex == 0) return 4;
        kr_put_le32(b, p.ifindex);
        return 0;
    }
    return inner(op, arg, flags, buf, size, count);
}

class StationDiscovery : public Agent {
protected:
    void SetUp() override
    {
        Agent::SetUp();
        supervisors(KR_DOV_STATE_MODINS_END, 0);
        ports.clear();
        inner = kr_agent_dpa_call;
        kr_agent_dpa_call = fake_dp;
    }
    void TearDown() override
    {
        kr_agent_dpa_call = inner;
        Agent::TearDown();
    }
    static std::vector<nb_call> handed() { return nb_calls_of("kr_vdp_veth_comingup"); }
    static bool dp_called(uint32_t op)
    {
        return !calls_of(op).empty();
    }
};

TEST_F(StationDiscovery, OnePortByItsBridgeDomainsEncapsulation)
{
    // The record's identity fills its fields to the last byte: the station
    // gets them ended within their widths.
    notify_rec n(KR_ATTACH_OP_ATTACH, KR_PORT_KIND_VM, 3);
    n.text(KR_ATT_OFF_VM_UUID, KR_ATT_UUID_LEN, std::string(KR_ATT_UUID_LEN, 'u'));
    n.text(KR_ATT_OFF_VM_NAME, KR_ATT_VM_NAME_LEN, "web-01");
    kr_port_process_attach_notify(n.b);
    ASSERT_NE(kr_find_attach_info(lveth(3)), nullptr);

    struct Case {
        const char *name;
        uint32_t ltl;
        fake_port port;
        bool has_port;
        uint32_t result;
        std::vector<uint32_t> station;   // the call's arguments, empty for none
        std::vector<uint32_t> ops;       // the data-path operations called
        const char *log;
    } cases[] = {
        {"an uplink", 17, {}, false, 0, {}, {}, nullptr},
        {"the last uplink", 48, {}, false, 0, {}, {}, nullptr},
        {"a port channel", 561, {}, false, 0, {}, {}, nullptr},
        {"a multi-destination LTL", 569, {}, false, 0, {}, {}, nullptr},
        {"a VLAN bridge domain (segment 0)", 50, {10, 0, 0, 1, 0, lveth(1)}, true, 0, {}, {44}, nullptr},
        {"a segment with encapsulation mode 2", 51, {5001, 7001, 0, 2, 0, lveth(2)}, true, 0, {}, {44, 764},
         nullptr},
        {"mode 1 without an attach record: no identity", 53, {5002, 7002, 0, 1, 0, lveth(4)}, true, 0,
         {53, 0, 0, 0, 0}, {44, 764, 27}, "Invoking VDP VETH coming up for LTL 53"},
        {"mode 1 whose interface index cannot be read", 54, {5005, 7005, 0, 1, 0, 0}, true, 0, {54, 0, 0, 0, 0},
         {44, 764, 27}, nullptr},
        {"mode 1 with its attach record: the VM's identity", 52, {5003, 7003, 0, 1, 0, lveth(3)}, true, 0,
         {52, 1, 1, KR_ATT_UUID_LEN, 6}, {44, 764, 27}, nullptr},
        {"the port record cannot be read", 55, {5004, 7004, 0, 1, 4, lveth(5)}, true, 1, {}, {44},
         "Error fetching Port information for LTL 55"},
        {"the encapsulation cannot be read", 56, {5006, 7006, 3, 0, 0, lveth(6)}, true, 1, {}, {44, 764},
         "Get encap mode for ltl 56 swbd 5006 segId 7006 err 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ports.clear();
        if (c.has_port) ports[c.ltl] = c.port;
        calls().clear();
        nb_calls().clear();
        log_lines().clear();
        EXPECT_EQ(kr_port_start_vdp_if_required(c.ltl), c.result);
        std::vector<uint32_t> ops;
        for (const dp_call &d : calls()) ops.push_back(d.op);
        EXPECT_EQ(ops, c.ops);
        auto h = handed();
        if (c.station.empty()) {
            EXPECT_TRUE(h.empty());
        } else {
            ASSERT_EQ(h.size(), 1u);
            EXPECT_EQ(h[0].args, c.station);
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(logged(c.log));
        }
    }
}

TEST_F(StationDiscovery, ARefusalOfTheStationIsAFailure)
{
    // With EVB on, a port whose MAC cannot be read gets no VSI: the station refuses it.
    ports[60] = {5010, 7010, 0, 1, 0, lveth(11)};
    agent_env::evb_on_scope evb;
    agent_env::status_at()[{68, 60}] = 4;
    EXPECT_EQ(kr_port_start_vdp_if_required(60), 1u);
    EXPECT_TRUE(logged("Error Creating VSI from the veth ltl 60"));
    EXPECT_TRUE(logged("VDP Exchange initiation failed"));
}

// The walk re-elects the relay port first, then hands over every attached
// local virtual port that qualifies; uplinks are skipped, a failing port
// does not stop the walk.
TEST_F(StationDiscovery, TheWalkHandsOverEveryEligibleAttachedVirtualPort)
{
    for (uint32_t ls : {0u, 1u, 2u, 3u}) kr_port_process_attach_notify(notify_rec(KR_ATTACH_OP_ATTACH, KR_PORT_KIND_VM, ls).b);
    kr_port_process_attach_notify(notify_rec(KR_ATTACH_OP_ATTACH, KR_PORT_KIND_VMNIC, 1).b);
    ports[49] = {6000, 8000, 0, 1, 0, lveth(0)};
    ports[50] = {10, 0, 0, 0, 0, lveth(1)};
    ports[51] = {6001, 8001, 0, 1, 4, lveth(2)};   // its record cannot be read
    ports[52] = {6002, 8002, 0, 1, 0, lveth(3)};
    // A record of another module's slot maps to no LTL.
    kr_attach_info *foreign = kr_create_attach_info(0, nullptr);
    if_index_t other = 0;
    if_index_lveth_init(&other, kCard + 1, 7, 0);
    foreign->ifindex = other;
    kr_add_attach_info(foreign);
    nb_calls().clear();
    calls().clear();
    log_lines().clear();

    kr_port_start_vdp_on_eligible_veths();
    ASSERT_FALSE(nb_calls().empty());
    EXPECT_EQ(nb_calls().front().fn, "kr_vdp_URP_init");
    std::vector<uint32_t> ltls;
    for (const nb_call &c : handed()) ltls.push_back(c.args[0]);
    EXPECT_EQ(ltls, (std::vector<uint32_t>{49, 52}));
    EXPECT_TRUE(logged("kr_port_start_vdp_on_eligible_veths : Started VDP on If 0x" ));
    EXPECT_EQ(log_count(" : Started VDP on If 0x"), 3u) << "49, 50 (nothing to do) and 52";
    EXPECT_TRUE(logged("Error fetching Port information for LTL 51"));
    char want[80];
    snprintf(want, sizeof want, "Error Retrieving the veth_ltl for the ifindex 0x%x", other);
    EXPECT_TRUE(logged(want));
    for (const dp_call &d : calls_of(44)) EXPECT_TRUE(kr_ltl_is_veth(d.arg)) << "no uplink is read: " << d.arg;
}

}  // namespace
