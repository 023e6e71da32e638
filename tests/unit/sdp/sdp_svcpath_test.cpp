// Service paths and ports: path definitions (operations 698 and 702) byte for
// byte, a port's binding (456) as a table with its stage words, the
// whole-port configuration binding and unbinding through it with the port
// information record showing the result, and organisation ports (552)
// replaying their learnt addresses to the agent.
#include "kripdb.h"
#include "krport_config.h"
#include "krport_info.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;

constexpr uint32_t kVeth = 100;

// Operation 702's reply, built by hand.
Bytes path_info(uint8_t valid, uint8_t single, uint32_t profile, const std::vector<svc> &svcs)
{
    Bytes b(72, 0);
    b[0] = valid;
    b[1] = single;
    b[2] = (uint8_t)svcs.size();
    kr_put_le32(&b[4], profile);
    for (size_t i = 0; i < svcs.size(); i++) {
        uint8_t *s = &b[8 + 16 * i];
        kr_put_le16(s, svcs[i].vsn);
        s[2] = svcs[i].cluster;
        kr_put_le32(s + 8, svcs[i].profile_type);
        kr_put_le32(s + 12, svcs[i].profile_id);
    }
    return b;
}

class Paths : public Sdp {
protected:
    static Bytes read(uint32_t index)
    {
        Bytes b(72, 0xEE);
        EXPECT_EQ(kr_vns_get_svcpath_info(index, b.data()), 0u);
        return b;
    }
};

TEST_F(Paths, DefinitionsByteForByte)
{
    const std::vector<svc> svcs = {{5, 0x11111111, 7, 1}, {6, 0x22222222, 8, 0}, {300, 0x33333333, 9, 1}};
    ASSERT_EQ(define({.index = 3, .svcs = svcs, .single = 0, .pellam = 2, .update = 4, .port_profile = 0xABCD}), 0u);
    EXPECT_EQ(read(3), path_info(1, 0, 0xABCD, svcs));
    EXPECT_EQ(kr_vns_sdp_svcpath_table[3].update_version, 4);
    EXPECT_EQ(kr_vns_sdp_svcpath_table[3].pellam_pos, 2);
    // A profile id of 0 keeps the stored one.
    std::vector<svc> again = svcs;
    again[1].profile_id = 0;
    again[1].profile_type = 12;
    ASSERT_EQ(define({.index = 3, .svcs = again, .single = 0, .pellam = 2, .update = 5, .port_profile = 0xABCD}), 0u);
    std::vector<svc> kept = again;
    kept[1].profile_id = 0x22222222;
    EXPECT_EQ(read(3), path_info(1, 0, 0xABCD, kept));
    // Valid 0 leaves the rest of the old definition.
    ASSERT_EQ(define({.index = 3, .svcs = {}, .valid = 0, .port_profile = 1}), 0u);
    EXPECT_EQ(read(3), path_info(0, 0, 0xABCD, kept));
    EXPECT_EQ(kr_vns_sdp_svcpath_table[3].update_version, 5);
    // Refused, nothing changed: index 0 or 512, more services than an entry holds.
    ASSERT_EQ(define({.index = 3, .svcs = svcs, .single = 1}), 0u);
    const Bytes before = read(3);
    kr_debug_print_lanyxapi |= KR_LVL_LOG;
    EXPECT_EQ(define({.index = 0, .svcs = svcs}), 2u);
    EXPECT_EQ(define({.index = 512, .svcs = svcs}), 2u);
    EXPECT_EQ(dp_test::log_count("Invalid svcpath index 512"), 1);
    EXPECT_EQ(define({.index = 3, .svcs = svcs, .count = 5}), 2u);
    EXPECT_EQ(define({.index = 3, .svcs = svcs, .count = 255}), 2u);
    EXPECT_EQ(dp_test::log_count("SDPAPI_INV_ARGS kr_vns_sdp_svcpath_cfg: svcpath 3 has 5 services, at most 4"), 1);
    EXPECT_EQ(read(3), before);
    EXPECT_EQ(define({.index = 511, .svcs = {{1}, {2}, {3}, {4}}}), 0u) << "four fit";
    EXPECT_EQ(read(511)[2], 4);
    EXPECT_EQ(read(0), Bytes(72, 0));
    Bytes b(72, 0xEE);
    EXPECT_EQ(kr_vns_get_svcpath_info(512, b.data()), 2u);
    EXPECT_EQ(kr_vns_get_svcpath_info(1, nullptr), 2u);
    EXPECT_EQ(kr_vns_sdp_svcpath_cfg(0, nullptr), 2u);
}

TEST_F(Paths, BindingAPort)
{
    kr_port_entry_t *e = port(kVeth);
    ASSERT_NE(e, nullptr);
    port(101);
    e->ingress_stages = 0x1;
    e->egress_stages = 0x40000000;
    e->ingress_parse = 0x3;
    e->egress_parse = 0x1;
    struct Words {
        uint32_t in_stages, out_stages, in_parse, out_parse;
        uint16_t path;
        bool operator==(const Words &) const = default;
    };
    auto words = [&] { return Words{e->ingress_stages, e->egress_stages, e->ingress_parse, e->egress_parse, e->svc_path_index}; };
    const Words unbound = words();
    struct Case {
        const char *name;
        uint32_t operation, ltl;
        uint16_t path;
        int rc;
        Words after;
    };
    const Case cases[] = {
        {"unbinding a port never bound", 8, kVeth, 0, 0, {0x1, 0x40000000, 0x3, 0x1, 0}},
        {"path 0", 7, kVeth, 0, 2, {0x1, 0x40000000, 0x3, 0x1, 0}},
        {"path 512", 7, kVeth, 512, 2, {0x1, 0x40000000, 0x3, 0x1, 0}},
        {"LTL 569", 7, 569, 9, 1, {0x1, 0x40000000, 0x3, 0x1, 0}},
        {"a port not in use", 7, 300, 9, 1, {0x1, 0x40000000, 0x3, 0x1, 0}},
        {"bound, the path undefined", 7, kVeth, 9, 0, {0x5, 0x40800000, 0x7, 0x7, 9}},
        {"another operation", 3, kVeth, 4, 0, {0x5, 0x40800000, 0x7, 0x7, 9}},
        {"unbound", 8, kVeth, 0, 0, {0x1, 0x40000000, 0x3, 0x3, 0}},
        {"unbinding a port not in use", 8, 300, 0, 1, {0x1, 0x40000000, 0x3, 0x3, 0}},
    };
    (void)unbound;
    kr_debug_print_lanyxapi |= KR_LVL_LOG;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bind(c.ltl, c.path, c.operation), c.rc);
        EXPECT_TRUE(words() == c.after);
    }
    EXPECT_EQ(dp_test::log_count("SDPAPI_INTERNAL_ERR kr_vns_sdp_ppcfg: Invalid svcpath index 512"), 1);
    EXPECT_EQ(dp_test::log_count("SDPAPI_INTERNAL_ERR kr_vns_sdp_ppcfg: {  9} Binding svcpath to invalid port, ltl 569"), 1);
    EXPECT_EQ(dp_test::log_count("SDPAPI_INTERNAL_ERR kr_vns_sdp_ppcfg: Unbinding svcpath from an invalid port 300"), 1);
    EXPECT_EQ(kr_vns_sdp_ppcfg(7, nullptr), 2);
    EXPECT_EQ(dp_test::log_count("SDPAPI_INV_ARGS kr_vns_sdp_ppcfg: Invalid port bind cfg param"), 1);
    // The other port is untouched throughout.
    EXPECT_EQ(kr_get_valid_port_entry(101)->svc_path_index, 0);
}

TEST_F(Paths, TheWholePortConfigurationBindsAndUnbinds)
{
    kr_port_entry_t *e = port(kVeth);
    ASSERT_NE(e, nullptr);
    Bytes rec(KR_PORT_CONFIG_SIZE, 0);
    kr_put_le32(&rec[KR_PC_CFG_LTL], kVeth);
    rec[KR_PC_FLAG_SERVICE_BIND] = 1;
    rec[KR_PC_CFG_SERVICE_BIND] = 1;
    kr_put_le16(&rec[KR_PC_CFG_SERVICE_PATH], 17);
    EXPECT_EQ(kr_set_port_config(kVeth, rec.data()), 0);
    EXPECT_EQ(rec[KR_PC_FLAG_SERVICE_BIND], 1) << "the step succeeded";
    EXPECT_EQ(e->svc_path_index, 17);
    EXPECT_EQ(e->ingress_stages & (1u << 2), 1u << 2);
    EXPECT_EQ(e->egress_stages & (1u << 23), 1u << 23);
    Bytes pi(KR_PORT_INFO_SIZE, 0);
    ASSERT_EQ(kr_get_port_info(kVeth, pi.data()), 0);
    EXPECT_EQ(kr_get_le16(&pi[KR_PI_SERVICE_PATH]), 17);
    // A binding that is not valid unbinds.
    rec[KR_PC_CFG_SERVICE_BIND] = 0;
    EXPECT_EQ(kr_set_port_config(kVeth, rec.data()), 0);
    EXPECT_EQ(e->svc_path_index, 0);
    EXPECT_EQ(e->ingress_stages & (1u << 2), 0u);
    ASSERT_EQ(kr_get_port_info(kVeth, pi.data()), 0);
    EXPECT_EQ(kr_get_le16(&pi[KR_PI_SERVICE_PATH]), 0);
    EXPECT_EQ(dp_test::log_count("SDP-PPCFG : failed"), 0);
}

TEST_F(Paths, OrganisationPortsReplayTheirAddresses)
{
    kr_port_entry_t *e = port(kVeth);
    ASSERT_NE(e, nullptr);
    port(101);
    for (uint32_t n = 1; n <= 2; n++) {
        kr_ipdb_entry_t r{};
        r.ip_addr = ip4(10, 2, 0, n);
        r.ltl = n == 1 ? kVeth : 101;
        r.bd = 1;
        memcpy(r.mac, mac_of(n).data(), 6);
        kr_ipdb_learn_ip(&r);
    }
    dp_test::notify_take();
    auto org = [](uint32_t operation, uint32_t ltl, uint8_t enabled) {
        uint8_t rec[8] = {};
        kr_put_le32(rec, ltl);
        rec[4] = enabled;
        return kr_vns_sdp_orgcfg(operation, rec);
    };
    auto replayed = [] {
        Texts out;
        for (const dp_test::notice_t &n : dp_test::notify_take())
            if (n.type == 16) out.push_back(hex(n.data.data(), n.data.size()));
        return out;
    };
    EXPECT_EQ(org(10, kVeth, 1), 0);
    EXPECT_EQ(e->vns_org, 1);
    // The port's own address, as an add notice: +0 address, +4 LTL, +12 bridge domain, +18 opcode 1, +20 MAC.
    Bytes want(26, 0);
    kr_put_le32(&want[0], ip4(10, 2, 0, 1));
    kr_put_le32(&want[4], kVeth);
    kr_put_le32(&want[12], 1);
    want[18] = 1;
    memcpy(&want[20], mac_of(1).data(), 6);
    EXPECT_EQ(replayed(), Texts{hex(want.data(), want.size())});
    Bytes pi(KR_PORT_INFO_SIZE, 0);
    ASSERT_EQ(kr_get_port_info(kVeth, pi.data()), 0);
    EXPECT_EQ(pi[KR_PI_VNS_ORG], 1);
    // Cleared: no replay.
    EXPECT_EQ(org(10, kVeth, 0), 0);
    EXPECT_EQ(e->vns_org, 0);
    EXPECT_TRUE(replayed().empty());
    // Other operations do nothing; a port not in use is refused.
    EXPECT_EQ(org(9, kVeth, 1), 0);
    EXPECT_EQ(e->vns_org, 0);
    kr_debug_print_lanyxapi |= KR_LVL_LOG;
    EXPECT_EQ(org(10, 300, 1), 1);
    EXPECT_EQ(dp_test::log_count("VNSSDP: no port entry to config org, ltl 300"), 1);
    EXPECT_EQ(org(10, 600, 1), 1);
    EXPECT_EQ(kr_vns_sdp_orgcfg(10, nullptr), 2);
    EXPECT_TRUE(replayed().empty());
}

}  // namespace
