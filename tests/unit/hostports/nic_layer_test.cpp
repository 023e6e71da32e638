// The platform NIC layer's own rules: speed rounding, the uplink port table,
// the speed and duplex codes, the device path, and transmits that leave no
// packet behind when there is no device.
#include "hostports_test_util.h"
#include "kr_platform_nic.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

namespace {

using namespace hostports_test;

class NicLayer : public HostTables {
protected:
    void SetUp() override
    {
        HostTables::SetUp();
        memset(kr_uplk_port_table, 0, sizeof kr_uplk_port_table);
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets left behind";
        memset(kr_uplk_port_table, 0, sizeof kr_uplk_port_table);
        HostTables::TearDown();
    }
    uint64_t live_ = 0;
};

TEST_F(NicLayer, SpeedRounding)
{
    struct Case {
        uint32_t in, out;
    };
    const Case cases[] = {{0, 110},      {65535, 110},   {2500, 2500},   {5, 10},       {10, 10},
                          {11, 100},     {101, 1000},    {1000, 1000},   {1001, 1000},  {1499, 1000},
                          {1500, 2000},  {2400, 2000},   {2600, 3000},   {10000, 10000}, {10400, 10000},
                          {10500, 11000}, {40000, 40000}, {25000, 25000}};
    for (const Case &c : cases) EXPECT_EQ(kr_port_round_speed(c.in), c.out) << c.in;
}

TEST_F(NicLayer, UplinkPortTable)
{
    for (uint32_t i = 0; i < KR_UPLK_PORTS; i++) ASSERT_EQ(kr_uplk_port_table_add(0x100 + i), 1) << i;
    EXPECT_EQ(kr_uplk_port_table_add(0x200), -1) << "a 33rd uplink";
    kr_uplk_port_table[3].speed = 10000;
    EXPECT_EQ(kr_uplk_port_table_add(0x103), 1) << "present already";
    EXPECT_EQ(kr_uplk_port_table[3].speed, 10000u);
    EXPECT_EQ(kr_uplk_port_table_remove(0x103), 1);
    EXPECT_EQ(kr_uplk_port_table[3].in_use, 0u);
    EXPECT_EQ(kr_uplk_port_table_remove(0x103), -1);
    EXPECT_EQ(kr_uplk_port_table_add(0x200), 1);
    EXPECT_EQ(kr_uplk_port_table[3].port_id, 0x200u);
    EXPECT_EQ(kr_uplk_port_table[3].speed, 10000u) << "what the entry held";
}

TEST_F(NicLayer, CodesThatChangeNothing)
{
    uint32_t device = 0x100;
    kr_placeholder_reset();
    EXPECT_EQ(kr_platform_set_speed(&device, KR_PLATFORM_SPEED_AUTO), 0);
    EXPECT_EQ(kr_platform_set_duplex(&device, KR_PLATFORM_DUPLEX_AUTO), 0);
    kr_platform_set_autoneg(&device, KR_PLATFORM_AUTONEG_KEEP);
    EXPECT_TRUE(kr_placeholder_details("wyr_set_port_speed_duplex_autoneg").empty());
    // A port rq9v cannot name is neither a physical nor a virtual NIC.
    EXPECT_EQ(kr_platform_set_speed(&device, 8), -1);
    EXPECT_FALSE(kr_platform_dev_is_physical(&device));
    EXPECT_FALSE(kr_platform_dev_is_virtual(&device));
    EXPECT_TRUE(kr_platform_dev_is_virtual(nullptr));
    EXPECT_EQ(kr_platform_get_speed(&device), 1000u);
    EXPECT_EQ(kr_platform_get_duplex(&device), 1);
    EXPECT_EQ(kr_platform_get_duplex(nullptr), 2);
    EXPECT_EQ(kr_platform_get_autoneg(&device), 1);

    char path[100];
    uint32_t len = 0;
    EXPECT_EQ(kr_platform_get_device_path(path, &len), 0);
    EXPECT_STREQ(path, "/vmfs/devices/char/vmkdriver");
    EXPECT_EQ(len, 29u);
    EXPECT_EQ(kr_platform_get_srg_path(path, &len), 0);
    EXPECT_STREQ(path, "/opt/velmora/r164/orvane/rix-r164/srg/srg-slc.sro");
    EXPECT_EQ(len, strlen(path) + 1);
    memset(path, 'x', sizeof path);
    EXPECT_EQ(kr_platform_get_srg_path(path, nullptr), -1);
    EXPECT_EQ(path[0], 'x') << "nothing written";
}

TEST_F(NicLayer, TransmitsWithoutADeviceReleaseWhatTheyWereGiven)
{
    const std::vector<uint8_t> frame(64, 0x5A);
    vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), 64, ~0u, 0);
    EXPECT_EQ(kr_platform_transmit_packet(50, nullptr, pkt), 0);

    vmk_PktList list = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
    for (int i = 0; i < 3; i++) kr_platform_pktlist_enqueue(list, vmksim_PktCreate(frame.data(), 64, ~0u, 0), nullptr);
    EXPECT_EQ(kr_platform_pktlist_transmit(50, nullptr, list), 3u);
    EXPECT_EQ(kr_platform_pktlist_size(list), 0u);
    EXPECT_EQ(log_count("PLFMESX_INV_PARAMS kr_platform_pktlist_transmit: dev is NULL"), 1);

    // With a device the host port's transmit takes them (rq9v's, refusing here).
    uint32_t device = 0x300;
    kr_platform_pktlist_enqueue(list, vmksim_PktCreate(frame.data(), 64, ~0u, 0), nullptr);
    EXPECT_EQ(kr_platform_pktlist_transmit(50, &device, list), 1u);
    EXPECT_EQ(kr_platform_transmit_packet(50, &device, vmksim_PktCreate(frame.data(), 64, ~0u, 0)), -1);
    vmk_PktListFree(list);

    EXPECT_EQ(kr_platform_transmit_platform_packet(&device, nullptr, 1), 0);
    EXPECT_EQ(log_count("Hit default case, type was 1"), 1);
    EXPECT_EQ(kr_platform_init_queue_packet(569, frame.data(), 64, 0), -1);
    EXPECT_EQ(kr_platform_init_queue_packet(400, frame.data(), 64, 0), -1) << "no port entry";
    EXPECT_EQ(kr_platform_init_queue_packet(50, frame.data(), 64, 0), -1) << "a port without a device";
    ASSERT_EQ(kr_veth_port_table_add(1, 0x450, nullptr), 50u);
    kr_placeholder_reset();
    EXPECT_EQ(kr_platform_init_queue_packet(50, frame.data(), 64, 7), 0) << "the queue refuses";
    EXPECT_EQ(kr_placeholder_details("wyr_queue_input_packet"), std::vector<std::string>{"1104 64 7"});
}

}  // namespace
