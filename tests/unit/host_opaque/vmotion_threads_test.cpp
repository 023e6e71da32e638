// A multi-MAC virtual machine in a segment, moved from the host of card 3 to
// the host of card 5 with its state property: the new host hangs the
// previous-host record, and when the port starts forwarding it sends the MAC
// clean frames naming the old host's module and endpoints, read back by
// tshark from a capture of what left the port; a text the new host wrote
// itself hangs nothing and sends nothing. An iSCSI-pinned host kernel NIC's
// uplink is found again by its device name at another LTL of the new host.
// Runs the helper world and timers on the driven clock (label threads).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "unit/dp_overlay.h"
#include "krbd_multimac.h"
#include "krdebug.h"
#include "krplatform_vmk.h"
#include "krport_iscsi.h"
#include "krpod.h"
#include "krpod_features.h"
#include "krpod_neighbours.h"
#include "krportvlan.h"
#include "unit/dp_host_tables.h"

namespace {

using namespace dp_host_test;

static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

constexpr uint32_t kPort = 60;

// An endpoint address as the overlay interfaces give it: its bytes in network order.
// An IPv4 address as a host-order number.
constexpr uint32_t vtep(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

class Vmotion : public HostDataPath {
protected:
    void SetUp() override
    {
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
        HostDataPath::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(dp_test::overlay_start());
        krpod_register_features();
        config_.assign(KRPOD_VIRT_AREA_BYTES, 0);
        state_.assign(KRPOD_VIRT_AREA_BYTES, 0);
        uplink_.assign(KRPOD_UPLINK_AREA_BYTES, 0);
        krpod_set_prop_buf_ptrs(config_.data(), state_.data(), uplink_.data());
    }
    void TearDown() override
    {
        dp_test::overlay_vteps({});
        dp_test::overlay_stop();
        krpod_set_prop_buf_ptrs(nullptr, nullptr, nullptr);
        HostDataPath::TearDown();
        if (kr_timer_queue != nullptr) {
            vmk_TimerQueueDestroy(kr_timer_queue);
            kr_timer_queue = nullptr;
        }
    }
    // The virtual machine's port: access VLAN 10, VLANs 100 and 200 mapped to
    // segments 5000 and 6000, multi-MAC capable.
    kr_port_entry_t *segment_port()
    {
        make_segment_bd(5000, 9000, 0, "a");
        make_segment_bd(6000, 9100, 0, "b");
        make_vlan_bd(10);
        kr_port_entry_t *e = make_port(kPort);
        e->hw_vlan_cap = 0;
        host_port(kPort);
        EXPECT_EQ(set_u32(kr_set_port_native_vlan, kPort, 10), 0);
        std::vector<uint8_t> r(KR_SEGMAP_REQ_HDR_SIZE + 2 * KR_SEGMAP_REQ_ENTRY_SIZE, 0);
        r[KR_SEGMAP_REQ_ACTION_OFF] = 1;
        kr_put_le32(&r[KR_SEGMAP_REQ_NUM_ENTRIES_OFF], 2);
        kr_put_le32(&r[KR_SEGMAP_REQ_NUM_PORTS_OFF], 1);
        kr_put_le32(&r[KR_SEGMAP_REQ_PORTS_OFF], kPort);
        const uint32_t pairs[2][2] = {{5000, 100}, {6000, 200}};
        for (int i = 0; i < 2; i++) {
            kr_put_le32(&r[KR_SEGMAP_REQ_ENTRIES_OFF + 8 * i], pairs[i][0]);
            kr_put_le32(&r[KR_SEGMAP_REQ_ENTRIES_OFF + 8 * i + 4], pairs[i][1]);
        }
        uint32_t len = (uint32_t)r.size();
        EXPECT_EQ(kr_set_port_vlan_vxlan_mapping(0, r.data(), &len), 0);
        e->multi_mac_capable = 1;
        frames(0);
        return e;
    }
    // The state text this host gives for the port while it is card 'card'
    // with endpoints 'vteps'.
    static std::string state_text(uint32_t card, const std::vector<uint32_t> &vteps)
    {
        kr_card.card_number = card;
        dp_test::overlay_vteps(vteps);
        char text[1024];
        EXPECT_EQ(krpod_state_get(kPort, text, sizeof text), 0);
        return text;
    }
    // The port starts forwarding in its access VLAN, as the agent sets it.
    static void forward()
    {
        kr_port_cbl_state_t r{10, KR_CBL_FWD, 0, 0};
        uint8_t rec[KR_PORT_CBL_STATE_SIZE];
        kr_port_cbl_state_encode(&r, rec);
        ASSERT_EQ(kr_set_port_cbl_state(kPort, rec), 0);
    }
    // The clean frames that left the port, once 'n' came.
    static std::vector<std::vector<uint8_t>> clean_frames(size_t n)
    {
        std::vector<std::vector<uint8_t>> got;
        for (int i = 0; i < 100 && got.size() < n; i++)
            for (Frame &f : frames(0))
                if (f.bytes.size() >= 6 && f.bytes[0] == 0x01 && f.bytes[5] == 0x0E) got.push_back(std::move(f.bytes));
        for (Frame &f : frames(0))
            if (f.bytes.size() >= 6 && f.bytes[0] == 0x01 && f.bytes[5] == 0x0E) got.push_back(std::move(f.bytes));
        return got;
    }
    std::vector<uint8_t> config_, state_, uplink_;
};

// tshark's reading of a capture of 'frames': per frame the destination, the
// SNAP protocol and the payload after it; "" without tshark.
std::string tshark_read(const std::vector<std::vector<uint8_t>> &frames)
{
    if (access("/usr/bin/tshark", X_OK) != 0) return "";
    char path[] = "/tmp/kr_vmotion_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "";
    close(fd);
    std::ofstream f(path, std::ios::binary);
    uint8_t hdr[24] = {};
    kr_put_le32(hdr, 0xa1b2c3d4);
    kr_put_le16(hdr + 4, 2);
    kr_put_le16(hdr + 6, 4);
    kr_put_le32(hdr + 16, 65535);
    kr_put_le32(hdr + 20, 1);
    f.write(reinterpret_cast<const char *>(hdr), sizeof hdr);
    for (const std::vector<uint8_t> &fr : frames) {
        uint8_t rec[16] = {};
        kr_put_le32(rec + 8, (uint32_t)fr.size());
        kr_put_le32(rec + 12, (uint32_t)fr.size());
        f.write(reinterpret_cast<const char *>(rec), sizeof rec);
        f.write(reinterpret_cast<const char *>(fr.data()), (std::streamsize)fr.size());
    }
    f.close();
    std::string cmd = "/usr/bin/tshark -r " + std::string(path) + " -T fields -E separator=, -e eth.dst -e llc.pid -e data.data 2>/dev/null";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
        pclose(p);
    }
    unlink(path);
    return out;
}

TEST_F(Vmotion, TheNewHostSendsCleanFramesToTheOldHostsEndpoints)
{
    kr_port_entry_t *e = segment_port();
    const std::string text = state_text(3, {vtep(172, 16, 3, 1), vtep(172, 16, 3, 2)});

    // Card 5 with endpoints of its own takes the port and its text.
    state_text(5, {vtep(172, 16, 5, 1)});
    ASSERT_EQ(krpod_state_set(kPort, text.c_str(), (uint32_t)text.size() + 1), 0);
    const auto *prev = static_cast<const kr_multi_mac_vmotion_rec_t *>(e->multi_mac_clean);
    ASSERT_NE(prev, nullptr) << "no previous-host record";
    EXPECT_EQ(prev->module, 3u);
    EXPECT_EQ(prev->vtep_count, 2u);

    ASSERT_NO_FATAL_FAILURE(forward());
    std::vector<std::vector<uint8_t>> got = clean_frames(3);
    ASSERT_EQ(got.size(), 3u) << "one frame per mapped VLAN and one untagged";
    // Payload after the SNAP header: source LTL 60, module 3, two endpoints
    // 172.16.3.1 and 172.16.3.2, zeros after.
    const std::string payload = "3c000000" "03000000" "0200" "0000" "ac100301" "ac100302" + std::string(44, '0');
    const std::string read = tshark_read(got);
    // The clean series goes on on its clock; let it end before the checks may return.
    vmksim_ClockAdvance(2 * KR_MM_RETRY_USEC);
    clean_frames(6);
    EXPECT_EQ(e->multi_mac_clean, nullptr);
    if (read.empty()) GTEST_SKIP() << "tshark is not installed";
    size_t lines = 0;
    for (size_t p = 0; (p = read.find('\n', p)) != std::string::npos; p++) lines++;
    EXPECT_EQ(lines, 3u) << read;
    for (size_t p = 0, n = 0; n < 3; n++) {
        size_t end = read.find('\n', p);
        ASSERT_NE(end, std::string::npos) << read;
        EXPECT_EQ(read.substr(p, end - p), "01:80:c2:00:00:0e,0x0020," + payload) << read;
        p = end + 1;
    }
}

TEST_F(Vmotion, ATextTheNewHostWroteItselfSendsNothing)
{
    kr_port_entry_t *e = segment_port();
    const std::string text = state_text(5, {vtep(172, 16, 5, 1)});
    ASSERT_EQ(krpod_state_set(kPort, text.c_str(), (uint32_t)text.size() + 1), 0);
    EXPECT_EQ(e->multi_mac_clean, nullptr);
    ASSERT_NO_FATAL_FAILURE(forward());
    EXPECT_TRUE(clean_frames(0).empty());
}

TEST_F(Vmotion, AnIscsiUplinkIsFoundByItsNameAtAnotherLtl)
{
    // On the old host the host kernel NIC is pinned to vmnic7 at LTL 20; on
    // the new host vmnic7 is LTL 23.
    kr_port_entry_t *e = make_port(kPort);
    std::string record;
    {
        SCOPED_TRACE("old host");
        vmksim_PortSpec desc;
        desc.kind = VMKSIM_PORT_VMKNIC;
        desc.clientName = "vmk1";
        vmk_PortID vmk = 0, nic = 0;
        ASSERT_EQ(vmksim_PortCreate("dvs0", desc, &vmk), VMK_OK);
        ASSERT_EQ(vmksim_PortConnect(vmk), VMK_OK);
        desc.kind = VMKSIM_PORT_UPLINK;
        desc.clientName = "vmnic7";
        ASSERT_EQ(vmksim_PortCreate("dvs0", desc, &nic), VMK_OK);
        ASSERT_EQ(vmksim_PortConnect(nic), VMK_OK);
        static int vmk_dev, nic_dev;
        vmk_dev = (int)vmk;
        nic_dev = (int)nic;
        ASSERT_EQ(kr_set_port_platform_device(kPort, &vmk_dev), 0);
        make_port(20);
        ASSERT_EQ(kr_set_port_platform_device(20, &nic_dev), 0);
        e->cp_info.veth_pinning = 1;
        e->pinned_phys_ltl = 20;
        uint8_t out[128];
        int n = krpod_iscsi_state_get(kPort, out, sizeof out);
        ASSERT_GT(n, 0);
        record.assign(reinterpret_cast<const char *>(out), (size_t)n);
        kr_set_port_platform_device(20, nullptr);
        uint8_t none[4] = {};
        ASSERT_EQ(kr_destroy_port(20, none), 0);
    }
    make_port(23);
    static int nic_dev2;
    nic_dev2 = (int)vmksim_PortFind("dvs0", "vmnic7");
    ASSERT_EQ(kr_set_port_platform_device(23, &nic_dev2), 0);
    e->pinned_phys_ltl = 0;
    std::vector<uint8_t> rec(record.begin(), record.end());
    ASSERT_EQ(krpod_iscsi_state_set(kPort, reinterpret_cast<const krpod_tlv_t *>(rec.data()), kr_get_le32(&rec[4])), 0);
    EXPECT_STREQ(e->stored_dev, "vmnic7");
    uint32_t uplink = 0;
    ASSERT_EQ(kr_iscsi_get_stored_pinned_ltl(kPort, &uplink), 0);
    EXPECT_EQ(uplink, 23u);
}

}  // namespace
