// The distributed switch's properties through rq9v: the eighteen names and
// their registration, the checks of every set, the port values fetched from
// the data path, and the data path's switch, host and port values kept by
// the host in its file (which outlives a restart of the host).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "rq9v_test_util.h"

using namespace rq9v_test;

namespace {

// A root of this program's own, so that the host keeps its file there.
struct Root {
    std::string dir;
    Root()
    {
        char tmpl[] = "/tmp/rq9v-props-XXXXXX";
        dir = mkdtemp(tmpl);
        vmksim_SetRoot(dir.c_str());
    }
    ~Root() { std::system(("rm -rf " + dir).c_str()); }
} g_root;

std::vector<uint8_t> text(const std::string &s, bool nul = true)
{
    std::vector<uint8_t> v(s.begin(), s.end());
    if (nul) v.push_back(0);
    return v;
}

class Props : public Rq9vTest {
protected:
    void SetUp() override
    {
        Rq9vTest::SetUp();
        vmksim_DVSStoreClear();
        create_switch();
        ASSERT_EQ(wyr_register_dvs_props(rq9v::velmora_ps.load()), 0);
        vm = port(VMKSIM_PORT_VNIC, "web01.eth0", 1);
        log.take_calls();
    }
    void TearDown() override
    {
        wyr_unregister_dvs_props();
        Rq9vTest::TearDown();
    }
    vmk_PortID vm = 0;
};

TEST_F(Props, EighteenNamesAreRegisteredAndAllGoAgain)
{
    const std::vector<std::string> names = {
        "switch com.velmora.wyr.switch.domain",
        "switch com.velmora.wyr.switch.config",
        "switch com.vmware.common.alias",
        "switch com.vmware.common.host.portset",
        "switch com.velmora.wyr.host.state",
        "switch com.velmora.wyr.host.config",
        "switch com.vmware.common.uplinkPorts",
        "port com.velmora.wyr.port.show",
        "port com.vmware.common.port.volatile.status",
        "port com.vmware.common.port.volatile.vlan",
        "port com.vmware.common.port.statistics",
        "port com.vmware.common.port.connectid",
        "port com.vmware.common.port.portgroupid",
        "port com.velmora.wyr.port.config",
        "port com.velmora.wyr.port.config-tlv",
        "port com.velmora.wyr.port.state-tlv",
        "port com.velmora.wyr.uplink.config-tlv",
        "volatile com.vmware.common.host.portset.volatile.state",
    };
    EXPECT_EQ(vmksim_DVSRegistered("dvs0"), names);
    wyr_unregister_dvs_props();
    EXPECT_TRUE(vmksim_DVSRegistered("dvs0").empty());
    EXPECT_EQ(wyr_register_dvs_props(nullptr), -1);
    // A refusal at the first or the last name leaves nothing of them.
    vmksim_FailNext("vmk_DVSPropRegisterSwitch", VMK_FAILURE);
    EXPECT_EQ(wyr_register_dvs_props(rq9v::velmora_ps.load()), -1);
    EXPECT_TRUE(vmksim_DVSRegistered("dvs0").empty());
    vmk_DVSPropSwitchOps other{};
    vmk_DVSPropHandle blocker = nullptr;
    ASSERT_EQ(vmk_DVSPropRegisterSwitch("dvs0", "com.vmware.common.host.portset.volatile.state", &other, VMK_TRUE,
                                        &blocker),
              VMK_OK);
    EXPECT_EQ(wyr_register_dvs_props(rq9v::velmora_ps.load()), -1);
    EXPECT_EQ(vmksim_DVSRegistered("dvs0"),
              std::vector<std::string>{"volatile com.vmware.common.host.portset.volatile.state"});
    EXPECT_NE(vmksim_LogText("rq9v").find("Failed registering hostProxyState."), std::string::npos);
    EXPECT_EQ(vmk_DVSPropUnregister(blocker), VMK_OK);
    ASSERT_EQ(wyr_register_dvs_props(rq9v::velmora_ps.load()), 0);
}

TEST_F(Props, SwitchValuesAreCheckedForLengthAndTermination)
{
    struct Case {
        const char *prop;
        std::vector<uint8_t> value;
        VMK_ReturnStatus status;
        const char *hook;   // the call it makes, "" for none
    };
    auto sized = [](size_t n) {   // n bytes, the last one the NUL
        std::vector<uint8_t> v(n, 'x');
        v.back() = 0;
        return v;
    };
    std::vector<uint8_t> unterminated(16, 'x');
    const Case cases[] = {
        {"com.velmora.wyr.switch.config", sized(8192), VMK_OK, "switch 2 dvs0"},
        {"com.velmora.wyr.switch.config", sized(8193), VMK_BAD_PARAM, ""},
        {"com.velmora.wyr.switch.config", unterminated, VMK_BAD_PARAM, ""},
        {"com.vmware.common.alias", sized(1024), VMK_OK, "switch 3 dvs0"},
        {"com.vmware.common.alias", sized(1025), VMK_BAD_PARAM, ""},
        {"com.vmware.common.host.portset", sized(1024), VMK_OK, ""},
        {"com.vmware.common.host.portset", sized(1025), VMK_BAD_PARAM, ""},
        {"com.velmora.wyr.host.state", sized(1024), VMK_OK, "host 1"},
        {"com.velmora.wyr.host.state", sized(1025), VMK_BAD_PARAM, ""},
        {"com.velmora.wyr.host.state", unterminated, VMK_BAD_PARAM, ""},
        {"com.velmora.wyr.host.config", sized(5000), VMK_OK, "host 2"},
        {"com.velmora.wyr.host.config", unterminated, VMK_BAD_PARAM, ""},
        {"com.velmora.wyr.switch.domain", unterminated, VMK_OK, ""},
        {"com.vmware.common.uplinkPorts", unterminated, VMK_OK, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.prop) + " " + std::to_string(c.value.size()));
        EXPECT_EQ(vmksim_DVSSwitchPropSet("dvs0", c.prop, c.value), c.status);
        std::vector<std::string> calls = plain_calls();
        if (c.hook[0] == '\0')
            EXPECT_TRUE(calls.empty());
        else
            EXPECT_EQ(calls, std::vector<std::string>{c.hook});
    }
    // The data path's refusal is only logged, except for the host configuration.
    log.switch_result = -1;
    log.data_result = -1;
    EXPECT_EQ(vmksim_DVSSwitchPropSet("dvs0", "com.velmora.wyr.switch.config", text("a=1")), VMK_OK);
    EXPECT_EQ(vmksim_DVSSwitchPropSet("dvs0", "com.velmora.wyr.host.state", text("s")), VMK_OK);
    EXPECT_EQ(vmksim_DVSSwitchPropSet("dvs0", "com.velmora.wyr.host.config", text("c")), 0xbad0001u);
    for (const char *p : {"com.velmora.wyr.switch.config", "com.vmware.common.alias", "com.velmora.wyr.host.state",
                          "com.velmora.wyr.host.config", "com.vmware.common.uplinkPorts",
                          "com.vmware.common.host.portset.volatile.state"})
        EXPECT_EQ(vmksim_DVSSwitchPropClear("dvs0", p), VMK_OK) << p;
    EXPECT_EQ(vmksim_DVSSwitchPropState("dvs0", "com.vmware.common.host.portset.volatile.state", 2), VMK_OK);
}

TEST_F(Props, TheAliasBringsTheSwitchUuid)
{
    vmksim_DVSSetSwitchID("dvs0", std::string(60, 'u'));
    ASSERT_EQ(vmksim_DVSSwitchPropSet("dvs0", "com.vmware.common.alias", text("my-dvs")), VMK_OK);
    ASSERT_EQ(log.switch_recs.size(), 2u);   // the creation's, then the alias's
    EXPECT_EQ(log.switch_recs[1], "3 dvs0 " + std::string(63, 'u').substr(0, 60) + " my-dvs");
    char uuid[48];
    ASSERT_EQ(wyr_switch_uuid(uuid), 0u);
    EXPECT_EQ(std::string(uuid), std::string(47, 'u'));
    EXPECT_EQ(wyr_get_switch_uuid(uuid), 0);
    EXPECT_EQ(wyr_get_switch_uuid(nullptr), -1);
    EXPECT_EQ(wyr_switch_uuid(nullptr), 0xbad0001u);
    vmksim_FailNext("vmk_DVSGetSwitchID", VMK_FAILURE);
    EXPECT_EQ(vmksim_DVSSwitchPropSet("dvs0", "com.vmware.common.alias", text("x")), VMK_BAD_PARAM);
}

TEST_F(Props, TheHostConfigurationNotifiesThePortsetFromTheHelperWorld)
{
    ASSERT_EQ(vmksim_DVSSwitchPropSet("dvs0", "com.velmora.wyr.host.config", text("cfg")), VMK_OK);
    EXPECT_EQ(log.host_states.back(), "2 cfg");
    EXPECT_TRUE(eventually([] { return rq9v::helper_count() == 0; }));
    EXPECT_EQ(vmksim_LogText("rq9v").find("Portset notify failed"), std::string::npos);
}

TEST_F(Props, PortStatusReportsWhatTheDataPathBlocked)
{
    std::vector<uint8_t> v;
    bool fetch = false;
    uint32_t len = 0;
    ASSERT_EQ(vmksim_DVSPortPropPoll(vm, "com.vmware.common.port.volatile.status", &fetch, &len), VMK_OK);
    EXPECT_TRUE(fetch);
    EXPECT_EQ(len, 100u);
    EXPECT_EQ(vmksim_DVSPortPropGet(vm, "com.vmware.common.port.volatile.status", 99, &v), VMK_BAD_PARAM);
    for (uint32_t admin : {2u, 1u}) {
        SCOPED_TRACE(admin);
        log.admin_state = admin;
        ASSERT_EQ(vmksim_DVSPortPropGet(vm, "com.vmware.common.port.volatile.status", 100, &v), VMK_OK);
        uint64_t flags = 0;
        for (int i = 0; i < 8; i++) flags |= static_cast<uint64_t>(v[i]) << (8 * i);
        EXPECT_EQ(flags, admin == 2 ? 7u : 3u);
        uint32_t id = v[16] | v[17] << 8 | v[18] << 16 | static_cast<uint32_t>(v[19]) << 24;
        EXPECT_EQ(id, vm);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&v[20])), admin == 2 ? "Port blocked by admin" : "");
    }
    EXPECT_EQ(vmksim_DVSPortPropSet(vm, "com.vmware.common.port.volatile.status", std::vector<uint8_t>(100)), VMK_OK);
    EXPECT_EQ(vmksim_DVSPortPropSet(vm, "com.vmware.common.port.volatile.status", std::vector<uint8_t>(10)),
              VMK_BAD_PARAM);
    ASSERT_EQ(vmksim_DVSPortPropPoll(vm, "com.vmware.common.port.statistics", &fetch, &len), VMK_OK);
    EXPECT_TRUE(fetch);
    EXPECT_EQ(len, 128u);
}

TEST_F(Props, PortValuesAreTheDataPathsPortDataOperations)
{
    struct Case {
        const char *prop;
        uint32_t poll_op, get_op, set_op;
    };
    const Case cases[] = {
        {"com.velmora.wyr.port.config", 0, 1, 2},
        {"com.velmora.wyr.port.config-tlv", 3, 4, 5},
        {"com.velmora.wyr.uplink.config-tlv", 3, 4, 5},
        {"com.velmora.wyr.port.state-tlv", 6, 7, 8},
    };
    const std::string id = std::to_string(vm);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prop);
        log.data_ops.clear();
        log.data_len = 100;
        bool fetch = false;
        uint32_t len = 0;
        ASSERT_EQ(vmksim_DVSPortPropPoll(vm, c.prop, &fetch, &len), VMK_OK);
        EXPECT_TRUE(fetch);
        EXPECT_EQ(len, 100u);
        std::vector<uint8_t> v;
        ASSERT_EQ(vmksim_DVSPortPropGet(vm, c.prop, len, &v), VMK_OK);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(v.data())), "value of op " + std::to_string(c.get_op));
        EXPECT_EQ(vmksim_DVSPortPropGet(vm, c.prop, 0, &v), VMK_BAD_PARAM);
        EXPECT_EQ(vmksim_DVSPortPropSet(vm, c.prop, text("if=5")), VMK_OK);
        EXPECT_EQ(vmksim_DVSPortPropSet(vm, c.prop, {}), VMK_BAD_PARAM);
        EXPECT_EQ(log.data_ops, (std::vector<std::string>{std::to_string(c.poll_op) + " " + id,
                                                          std::to_string(c.get_op) + " " + id,
                                                          std::to_string(c.set_op) + " " + id + " if=5"}));
        // A value with its NUL just past its length: the interface index is
        // refused, the others go on with a trace.
        std::vector<uint8_t> past = text("abc", false);
        EXPECT_EQ(vmksim_DVSPortPropSet(vm, c.prop, past), c.set_op == 2 ? VMK_BAD_PARAM : VMK_OK);
        // The data path's refusal: the gets fail, the record sets still answer 0.
        log.data_result = -1;
        EXPECT_EQ(vmksim_DVSPortPropGet(vm, c.prop, 100, &v), VMK_BAD_PARAM);
        ASSERT_EQ(vmksim_DVSPortPropPoll(vm, c.prop, &fetch, &len), VMK_OK);
        EXPECT_FALSE(fetch);
        EXPECT_EQ(vmksim_DVSPortPropSet(vm, c.prop, text("x")), c.set_op == 2 ? VMK_BAD_PARAM : VMK_OK);
        log.data_result = 0;
    }
    // Statistics and VLANs.
    log.data_ops.clear();
    std::vector<uint8_t> v;
    EXPECT_EQ(vmksim_DVSPortPropGet(vm, "com.vmware.common.port.statistics", 128, &v), VMK_OK);
    EXPECT_EQ(vmksim_DVSPortPropSet(vm, "com.vmware.common.port.statistics", text("s")), VMK_OK);
    log.data_len = 512;
    bool fetch = false;
    uint32_t len = 0;
    ASSERT_EQ(vmksim_DVSPortPropPoll(vm, "com.vmware.common.port.volatile.vlan", &fetch, &len), VMK_OK);
    EXPECT_TRUE(fetch);
    EXPECT_EQ(len, 512u);
    EXPECT_EQ(vmksim_DVSPortPropGet(vm, "com.vmware.common.port.volatile.vlan", len, &v), VMK_OK);
    EXPECT_EQ(log.data_ops, (std::vector<std::string>{"11 " + id, "12 " + id + " s", "9 " + id, "10 " + id}));
    ASSERT_EQ(vmksim_DVSPortPropPoll(vm, "com.vmware.common.port.connectid", &fetch, &len), VMK_OK);
    EXPECT_FALSE(fetch);
    ASSERT_EQ(vmksim_DVSPortPropPoll(vm, "com.velmora.wyr.port.show", &fetch, &len), VMK_OK);
    EXPECT_FALSE(fetch);
}

TEST_F(Props, APortGroupNameReachesThePortStateHookCutTo79)
{
    log.states.clear();
    std::string name(100, 'p');
    EXPECT_EQ(vmksim_DVSPortPropSet(vm, "com.vmware.common.port.portgroupid", text(name)), VMK_OK);
    ASSERT_EQ(log.states.size(), 1u);
    EXPECT_EQ(log.states[0].port_id, vm);
    EXPECT_EQ(log.states[0].port_type, WYR_PORT_TYPE_VIRTUAL);
    EXPECT_EQ(std::string(log.states[0].pg_name), name.substr(0, 79));
    EXPECT_EQ(log.hdl_types.back(), 3u);
    log.port_result = -1;
    EXPECT_EQ(vmksim_DVSPortPropSet(vm, "com.vmware.common.port.portgroupid", text("pg")), 0xbad0001u);
    log.port_result = 0;
    EXPECT_EQ(wyr_get_curr_hdl_type(vm), 1u);
}

TEST_F(Props, WithoutHooksPortRecordsReadAsMissingAndSetsStillAnswer)
{
    ASSERT_EQ(wyr_unregister_switch_hooks(), 0);
    bool fetch = true;
    uint32_t len = 0;
    ASSERT_EQ(vmksim_DVSPortPropPoll(vm, "com.velmora.wyr.port.config-tlv", &fetch, &len), VMK_OK);
    EXPECT_FALSE(fetch);
    std::vector<uint8_t> v;
    EXPECT_EQ(vmksim_DVSPortPropGet(vm, "com.velmora.wyr.port.config-tlv", 100, &v), VMK_BAD_PARAM);
    EXPECT_EQ(vmksim_DVSPortPropSet(vm, "com.velmora.wyr.port.config-tlv", text("x")), VMK_OK);
    EXPECT_EQ(vmksim_DVSSwitchPropSet("dvs0", "com.velmora.wyr.host.state", text("x")), VMK_OK);
    // Slot 9 empty: the text stays as the host gave it.
    ASSERT_EQ(vmksim_DVSPortPropGet(vm, "com.vmware.common.port.volatile.status", 100, &v), VMK_OK);
    EXPECT_EQ(v[0], 3);
    ASSERT_EQ(wyr_register_switch_hooks(&kHooks), 0);
}

// ---- Stored values ----------------------------------------------------------------------------------

TEST_F(Props, HostValuesRoundTripAndOutliveARestartOfTheHost)
{
    const std::string value = "od=1;vlan=10";
    ASSERT_EQ(wyr_write_host_config("com.velmora.wyr.host.config", "dvs0", value.c_str(),
                                    static_cast<int32_t>(value.size() + 1)),
              0);
    std::string path = vmksim_DVSStorePath();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    vmksim_DVSStoreReload();
    char buf[64];
    memset(buf, 'z', sizeof buf);
    EXPECT_EQ(wyr_read_host_config("com.velmora.wyr.host.config", "dvs0", buf, sizeof buf),
              static_cast<int>(value.size() + 1));
    EXPECT_EQ(std::string(buf), value);
    EXPECT_EQ(buf[63], 0);
    // A buffer shorter than the value is refused.
    EXPECT_EQ(wyr_read_host_config("com.velmora.wyr.host.config", "dvs0", buf, 4), -1);
    EXPECT_EQ(wyr_read_host_config("com.velmora.wyr.host.config", "nope", buf, sizeof buf), -1);
    EXPECT_EQ(wyr_read_host_config(nullptr, "dvs0", buf, sizeof buf), -1);
}

TEST_F(Props, TheHostStateIsReadWithinTheFirstKilobyteOnly)
{
    std::string big(2000, 'h');
    ASSERT_EQ(wyr_write_host_config("com.velmora.wyr.host.state", "dvs0", big.c_str(), 2001), 0);
    ASSERT_EQ(wyr_write_host_config("com.velmora.wyr.host.config", "dvs0", big.c_str(), 2001), 0);
    std::vector<char> buf(4096, 'z');
    EXPECT_EQ(wyr_read_host_config("com.velmora.wyr.host.state", "dvs0", buf.data(), 4096), -1);
    EXPECT_EQ(buf[0], 'z');   // untouched by a refused read
    EXPECT_EQ(wyr_read_host_config("com.velmora.wyr.host.config", "dvs0", buf.data(), 4096), 2001);
    EXPECT_EQ(std::string(buf.data()), big);
}

TEST_F(Props, TheWritersReadNothingPastTheCallersLength)
{
    // The text fills its allocation exactly, with no NUL: refused, and the
    // byte after it (outside the allocation) is never looked at.
    auto *raw = static_cast<char *>(malloc(8));
    memcpy(raw, "abcdefgh", 8);
    EXPECT_EQ(wyr_write_host_config("com.velmora.wyr.host.config", "dvs0", raw, 8), -1);
    EXPECT_EQ(wyr_write_port_config("dvs0", vm, raw, 8), -1);
    raw[7] = 0;
    EXPECT_EQ(wyr_write_host_config("com.velmora.wyr.host.config", "dvs0", raw, 8), 0);
    free(raw);
    EXPECT_EQ(wyr_check_string("x", "ab", 0), -1);
    EXPECT_EQ(wyr_check_string("x", "ab", 3), 0);
}

TEST_F(Props, PortConfigIsStoredByTheDistributedSwitchPortAndReadBackWhole)
{
    std::string record(1023, 'c');
    ASSERT_EQ(wyr_write_port_config("dvs0", vm, record.c_str(), 1024), 0);
    EXPECT_EQ(vmksim_DVSStoreKeys(),
              std::vector<std::string>{"port dvs0 12 com.velmora.wyr.port.config-tlv"});
    std::vector<char> buf(2048, 'z');
    EXPECT_EQ(wyr_read_port_config("dvs0", vm, buf.data(), 2048), 1024);
    EXPECT_EQ(std::string(buf.data()), record);
    // A maximum of 500 wants exactly 500 stored bytes.
    buf.assign(2048, 'z');
    EXPECT_EQ(wyr_read_port_config("dvs0", vm, buf.data(), 500), -1);
    EXPECT_EQ(buf[0], 'z');
    std::string small(499, 's');
    ASSERT_EQ(wyr_write_port_config("dvs0", vm, small.c_str(), 500), 0);
    EXPECT_EQ(wyr_read_port_config("dvs0", vm, buf.data(), 500), 500);
    // A port without a distributed-switch port id, or unknown, has none.
    vmk_PortID bare = port(VMKSIM_PORT_VNIC, "bare", 2, true, nullptr);
    EXPECT_EQ(wyr_write_port_config("dvs0", bare, small.c_str(), 500), -1);
    EXPECT_EQ(wyr_read_port_config("dvs0", bare, buf.data(), 500), -1);
    EXPECT_EQ(wyr_read_port_config("dvs0", 0x1234, buf.data(), 500), -1);
    EXPECT_EQ(wyr_read_port_config("dvs0", vm, buf.data(), 0), -1);
}

TEST_F(Props, SeedingLeavesAValueTheCacheHolds)
{
    EXPECT_EQ(wyr_seed_prop("com.velmora.wyr.uplink.config-tlv", vm, "init=0", 7), 0);
    EXPECT_EQ(wyr_seed_prop("com.velmora.wyr.uplink.config-tlv", vm, "other", 6), 0);
    char buf[16] = {};
    uint32_t len = 0;
    ASSERT_EQ(vmk_DVSPortCacheGet(vm, "com.velmora.wyr.uplink.config-tlv", buf, sizeof buf, &len), VMK_OK);
    EXPECT_EQ(len, 7u);
    EXPECT_STREQ(buf, "init=0");
    EXPECT_EQ(wyr_seed_prop("com.velmora.wyr.uplink.config-tlv", 0x1234, "init=0", 7), 0);   // no such port
}

}  // namespace
