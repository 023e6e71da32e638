// The host stand-in's keeping of port properties, driven through a module of
// its own: what a host port gives at its disconnect is stored for its
// distributed port (in the property file too) and handed back at its next
// connect; a port without a distributed port id keeps nothing and gets the
// value its module put in its local cache; an uplink keeps its own property
// only; a property that gives nothing keeps its last value.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "vmkapi_dvs.h"
#include "vmkapi_port.h"
#include "vmksim.h"
#include "vmksim_dvs.h"
#include "vmksim_port.h"

namespace {

const char kConfig[] = "com.velmora.wyr.port.config-tlv";
const char kState[] = "com.velmora.wyr.port.state-tlv";
const char kUplink[] = "com.velmora.wyr.uplink.config-tlv";

// What the module's property callbacks saw and give.
struct Props {
    std::map<std::string, std::string> give;   // property -> value a get writes ("" gives nothing)
    std::vector<std::string> sets;              // "PROPERTY=VALUE" in call order
};
Props *g_props = nullptr;

VMK_ReturnStatus prop_set(void *, vmk_PortID, const char *name, const void *data, uint32_t len, uint32_t)
{
    g_props->sets.push_back(std::string(name) + "=" + std::string(static_cast<const char *>(data), len));
    return VMK_OK;
}
VMK_ReturnStatus prop_get(void *, vmk_PortID, const char *name, void *data, uint32_t len, uint32_t)
{
    const std::string &v = g_props->give[name];
    if (v.size() != len) return VMK_FAILURE;
    memcpy(data, v.data(), len);
    return VMK_OK;
}
vmk_Bool prop_poll(void *, vmk_PortID, const char *name, uint32_t *len)
{
    const std::string &v = g_props->give[name];
    *len = static_cast<uint32_t>(v.size());
    return v.empty() ? VMK_FALSE : VMK_TRUE;
}
const vmk_DVSPropPortOps kOps = {prop_set, prop_get, prop_poll, nullptr};

VMK_ReturnStatus deactivate(vmk_Portset *) { return VMK_OK; }
VMK_ReturnStatus dispatch(vmk_Portset *, vmk_PktList, vmk_PortID) { return VMK_OK; }
VMK_ReturnStatus connect(vmk_Portset *, vmk_PortID) { return VMK_OK; }
void disconnect(vmk_Portset *, vmk_PortID) {}
const vmk_PortsetOps kPsOps = {0, deactivate, dispatch, connect, disconnect, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr};
VMK_ReturnStatus activate(vmk_Portset *ps)
{
    vmk_PortsetInstallOps(ps, &kPsOps);
    return VMK_OK;
}

class HostPortProps : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/host_port_props.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        vmksim_SetRoot(root_.c_str());
        vmksim_DVSStoreClear();
        g_props = &props_;
        ASSERT_EQ(vmk_PortsetClassRegister("props_class", vmk_ModuleCurrentID, activate), VMK_OK);
        ASSERT_EQ(vmksim_PortsetCreate("ps0", "props_class"), VMK_OK);
        for (const char *name : {kConfig, kState, kUplink}) {
            vmk_DVSPropHandle h = nullptr;
            ASSERT_EQ(vmk_DVSPropRegisterPort("ps0", name, &kOps, &h), VMK_OK);
            handles_.push_back(h);
        }
    }
    void TearDown() override
    {
        for (vmk_DVSPropHandle h : handles_) vmk_DVSPropUnregister(h);
        vmksim_PortsetDestroy("ps0");
        EXPECT_EQ(vmk_PortsetClassUnregister("props_class"), VMK_OK);
        vmksim_DVSStoreClear();
        vmksim_SetRoot("");
        (void)system(("rm -rf '" + root_ + "'").c_str());
        g_props = nullptr;
    }
    vmk_PortID port(vmksim_PortKind kind, const char *name, const char *dvport)
    {
        vmksim_PortSpec desc;
        desc.kind = kind;
        desc.clientName = name;
        vmk_PortID id = 0;
        EXPECT_EQ(vmksim_PortCreate("ps0", desc, &id), VMK_OK);
        if (dvport[0] != '\0') {
            EXPECT_EQ(vmksim_PortSetDVPortID(id, dvport), VMK_OK);
        }
        return id;
    }
    // Connects the port; the sets that reached the module.
    std::vector<std::string> connect_port(vmk_PortID p)
    {
        props_.sets.clear();
        EXPECT_EQ(vmksim_PortConnect(p), VMK_OK);
        return props_.sets;
    }

    std::string root_;
    Props props_;
    std::vector<vmk_DVSPropHandle> handles_;
};

TEST_F(HostPortProps, KeptAtDisconnectAndHandedBackAtConnect)
{
    vmk_PortID vm = port(VMKSIM_PORT_VNIC, "web01.eth0", "101");
    vmk_PortID up = port(VMKSIM_PORT_UPLINK, "vmnic1", "7");
    vmk_PortID bare = port(VMKSIM_PORT_VMKNIC, "vmk1", "");
    for (vmk_PortID p : {vm, up}) EXPECT_TRUE(connect_port(p).empty()) << "nothing kept, nothing cached";
    ASSERT_EQ(vmk_DVSPortCacheSet(bare, kConfig, "init=0", 7), VMK_OK);
    EXPECT_EQ(connect_port(bare), std::vector<std::string>{std::string(kConfig) + "=" + std::string("init=0", 7)});

    props_.give = {{kConfig, "config-a"}, {kState, "state-a"}, {kUplink, "uplink-a"}};
    for (vmk_PortID p : {vm, up, bare}) ASSERT_EQ(vmksim_PortDisconnect(p), VMK_OK);
    const std::vector<std::string> keys = {"port ps0 101 " + std::string(kConfig), "port ps0 101 " + std::string(kState),
                                           "port ps0 7 " + std::string(kUplink)};
    EXPECT_EQ(vmksim_DVSStoreKeys(), keys) << "each port its own properties; none without a distributed port";

    // The state property gives nothing now: it keeps what it had.
    props_.give = {{kConfig, "config-b"}, {kState, ""}};
    ASSERT_EQ(vmksim_PortConnect(vm), VMK_OK);
    ASSERT_EQ(vmksim_PortDisconnect(vm), VMK_OK);

    // A host started again over the same file hands the values to new ports
    // of the same distributed ports.
    vmksim_DVSStoreReload();
    ASSERT_EQ(vmksim_PortRemove(vm), VMK_OK);
    ASSERT_EQ(vmksim_PortRemove(up), VMK_OK);
    vmk_PortID vm2 = port(VMKSIM_PORT_VNIC, "web01.eth0", "101");
    vmk_PortID up2 = port(VMKSIM_PORT_UPLINK, "vmnic1", "7");
    EXPECT_EQ(connect_port(vm2), (std::vector<std::string>{std::string(kConfig) + "=config-b",
                                                            std::string(kState) + "=state-a"}));
    EXPECT_EQ(connect_port(up2), std::vector<std::string>{std::string(kUplink) + "=uplink-a"});
}

}  // namespace
