// Per-port stored data: the text's parsing table, its formatting, the host
// store's read and write through the host's port property, and
// operation 154.
#include <algorithm>

#include "krport_data.h"
#include "portinfo_test_util.h"
#include "unit/dp_log_reader.h"
#include "dravik.h"
#include "krcard.h"
#include "vmksim_dvs.h"

namespace {

using namespace portinfo_test;

constexpr uint32_t kVeth = 60;

class PortData : public DataPath {};

TEST_F(PortData, ParsingTable)
{
    kr_port_entry_t *e = create(kVeth, KR_PORT_TYPE_VIRT);
    ASSERT_NE(e, nullptr);
    std::string padded = std::string("veth_if_index=0x0000001c") + std::string(80, '\0');
    struct Case {
        const char *name;
        std::string data;
        uint32_t length;
        int rc;
        uint32_t index;   // the entry's index after the call (starts at 5)
    };
    const Case cases[] = {
        {"hexadecimal with its NUL", std::string("veth_if_index=0x0000001c\0", 25), 25, 0, 28},
        {"the same text, length 101", padded, 101, -1, 5},
        {"the same text, length 100", padded, 100, 0, 28},
        {"decimal", std::string("veth_if_index=300\0", 18), 18, 0, 300},
        {"octal", std::string("veth_if_index=017\0", 18), 18, 0, 15},
        {"init=0 with its NUL", std::string("init=0\0", 7), 7, 0, 5},
        {"init=0 and another digit", "init=01", 7, -1, 5},
        {"init=0 without its NUL", "init=0", 6, -1, 5},
        {"index zero", std::string("veth_if_index=0\0", 16), 16, 0, 5},
        {"another key", std::string("veth_ifindex=0x1c\0", 18), 18, -1, 5},
        {"wider than 32 bits", std::string("veth_if_index=0x100000001\0", 26), 26, -1, 5},
        {"six bytes", "veth_i", 6, -1, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        e->veth_if_index = 5;
        EXPECT_EQ(kr_update_per_port_data(kVeth, c.data.data(), c.length), c.rc);
        EXPECT_EQ(e->veth_if_index, c.index);
    }
    // A free LTL and one past the table are refused.
    for (uint32_t ltl : {kVeth + 1, 569u})
        EXPECT_EQ(kr_update_per_port_data(ltl, "veth_if_index=0x1c", 19), -1) << ltl;
}

TEST_F(PortData, FormatsTheIndexIntoAtLeastOneHundredBytes)
{
    kr_port_entry_t *e = create(kVeth, KR_PORT_TYPE_VIRT);
    ASSERT_NE(e, nullptr);
    e->veth_if_index = 28;
    std::vector<char> buf(100, 'x');
    EXPECT_EQ(kr_format_per_port_data(kVeth, buf.data(), 99), -1);
    EXPECT_EQ(buf[0], 'x');
    ASSERT_EQ(kr_format_per_port_data(kVeth, buf.data(), 100), 0);
    EXPECT_EQ(std::string(buf.data()), "veth_if_index=0x0000001c");
    EXPECT_EQ(strlen(buf.data()), 24u);
    // What is formatted parses back to the same index.
    e->veth_if_index = 0;
    EXPECT_EQ(kr_update_per_port_data(kVeth, buf.data(), 25), 0);
    EXPECT_EQ(e->veth_if_index, 28u);
    EXPECT_EQ(kr_format_per_port_data(kVeth + 1, buf.data(), 100), -1);
}

TEST_F(PortData, StoreAndRetrieveThroughTheHostStore)
{
    kr_port_entry_t *e = create(kVeth, KR_PORT_TYPE_VIRT);
    ASSERT_NE(e, nullptr);
    e->veth_if_index = 0xabc;
    uint32_t len = 5;
    ASSERT_EQ(kr_set_card_switch_name(0, "dvs0", &len), 0);
    vmksim_DVSStoreClear();
    // No device: nothing reaches the store.
    EXPECT_EQ(kr_store_port_data(kVeth), -1);
    EXPECT_EQ(kr_retrieve_port_data(kVeth), -1);
    // A virtual NIC connected with its distributed port.
    vmksim_PortSpec desc;
    desc.clientName = "web.eth0";
    desc.dvPortID = "dvport-60";
    vmk_PortID port = 0;
    ASSERT_EQ(vmksim_PortCreate("dvs0", desc, &port), VMK_OK);
    ASSERT_EQ(vmksim_PortConnect(port), VMK_OK);
    int device = (int)port;
    e->platform_device = &device;
    // The text goes without its NUL, which the host refuses: nothing is kept.
    EXPECT_EQ(kr_store_port_data(kVeth), -1);
    EXPECT_TRUE(vmksim_DVSStoreKeys().empty());
    // A value the host keeps (the port's 1024-byte config property) is read back and applied.
    std::string value(1024, '\0');
    value.replace(0, 24, "veth_if_index=0x0000001c");
    ASSERT_EQ(vmk_DVSPortPropSet("dvs0", "dvport-60", "com.velmora.wyr.port.config-tlv", value.data(), 1024), VMK_OK);
    EXPECT_EQ(kr_retrieve_port_data(kVeth), 0);
    EXPECT_EQ(e->veth_if_index, 0x1cu);
    vmksim_DVSStoreClear();
}

TEST_F(PortData, NotifyAllConnectedPortsOnlyForArgumentTwo)
{
    uint8_t buf[4] = {1, 2, 3, 4};
    // The host switch glue's resend traces its start (it finds no port here).
    const uint32_t saved = kr_debug_print_dravik;
    kr_debug_print_dravik = KR_DEBUG_ALL;
    dp_test::log_clear();
    auto calls = [] { return dp_test::log_count("dravik_notify_all_connected_ports: About to notify for all ports"); };
    EXPECT_EQ(kr_notify_all_connected_ports(1, buf), 0);
    EXPECT_EQ(calls(), 0);
    EXPECT_EQ(kr_notify_all_connected_ports(2, buf), 0);
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(buf[0], 1);
    kr_debug_print_dravik = saved;
}

}  // namespace
