// The host configuration and host state in the host's properties: a channel
// change rewrites the whole 33,792-byte property on rq9v's helper world and
// never in the caller's context, a stored text comes back into the LACP port
// table through the read job, and a run that cannot be done (no switch
// alias, a refused submission, a failed build or write) writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host_records.h"
#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "krcard.h"
#include "krdebug.h"
#include "krhost_od.h"
#include "krhostdata.h"
#include "krlacp.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "unit/dp_notify_tap.h"
#include "unit/helper_world.h"
#include "unit/host_env.h"
#include "vmksim.h"
#include "vmksim_dvs.h"

namespace {

using namespace host_records;

const char kConfigKey[] = "com.velmora.wyr.host.config";
const char kStateKey[] = "com.velmora.wyr.host.state";

std::optional<Bytes> stored(const char *key, const char *sw = "dvs0")
{
    uint32_t n = 0;
    if (vmk_DVSHostPropGet(sw, key, nullptr, 0, &n) != VMK_OK) return std::nullopt;
    Bytes v(n);
    if (n != 0 && vmk_DVSHostPropGet(sw, key, v.data(), n, &n) != VMK_OK) return std::nullopt;
    return v;
}
void store(const char *key, const std::string &text)
{
    ASSERT_EQ(vmk_DVSHostPropSet("dvs0", key, text.c_str(), static_cast<uint32_t>(text.size() + 1)), VMK_OK);
}
Bytes cfg(uint32_t no, uint32_t mode, uint32_t prio)
{
    Bytes b(KR_LACP_HOST_CONFIG_SIZE);
    kr_put_le32(&b[0], no);
    kr_put_le32(&b[4], mode);
    kr_put_le32(&b[8], prio);
    return b;
}
void set_alias(const char *alias)
{
    uint32_t len = static_cast<uint32_t>(strlen(alias) + 1);
    ASSERT_EQ(kr_set_card_switch_alias(0, alias, &len), 0);
}

class HostStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        dp_test::dp_parts_t parts;
        parts.destroy_ports = true;
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start(parts));
        ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
        vmksim_DVSStoreClear();
        ASSERT_EQ(kr_host_od_lock_init(), 0);
        area_.assign(KR_HOST_OD_AREA_SIZE, 0);
        kr_host_od_set_prop_buf_ptrs(area_.data());
        kr_host_od_register_features();
        dp_test::notify_tap_start();
        dp_test::notify_take();
        ASSERT_NO_FATAL_FAILURE(set_alias("dvs0"));
        kr_debug_print_krhostdata = kr_debug_print_platform_data = KR_DEBUG_ALL;
        dp_test::log_clear();
    }
    void TearDown() override
    {
        vmksim_HelperStall(rq9v::helper, false);
        EXPECT_TRUE(dp_test::helper_world_drained());
        kr_debug_print_krhostdata = kr_debug_print_platform_data = KR_DEBUG_DEFAULT;
        kr_host_od_set_prop_buf_ptrs(nullptr);
        kr_host_od_lock_exit();
        vmksim_DVSStoreClear();
        dp_test::host_stop();
        dp_test::dp_stop();
    }
    static void uplink(uint32_t ltl)
    {
        uint8_t t[4];
        kr_put_le32(t, KR_PORT_TYPE_PHYS);
        ASSERT_EQ(kr_create_port(ltl, t), 0);
        ASSERT_NE(kr_lacp_get_port(ltl), nullptr);
    }
    // Notifications 20 that arrive within 10 s, once 'want' of them came.
    static std::vector<dp_test::notice_t> lacp_notices(size_t want)
    {
        std::vector<dp_test::notice_t> out;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.size() < want && std::chrono::steady_clock::now() < end) {
            for (dp_test::notice_t &n : dp_test::notify_take())
                if (n.type == KR_DP_NOTIFY_LACP_HOST_DATA) out.push_back(std::move(n));
            if (out.size() < want) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return out;
    }
    // The jobs submitted so far have all run, and one of them logged 'line'.
    // (The log ring is read once the helper world is idle, not while it writes.)
    static bool logged(const std::string &line)
    {
        return dp_test::helper_world_drained() && dp_test::log_count(line) > 0;
    }
    std::vector<uint8_t> area_;
};

TEST_F(HostStorage, ChannelChangeRewritesTheWholePropertyOnTheHelperWorld)
{
    ASSERT_NO_FATAL_FAILURE(uplink(17));
    ASSERT_NO_FATAL_FAILURE(uplink(19));
    vmksim_HelperStall(rq9v::helper, true);
    ASSERT_EQ(kr_lacp_set_host_config(17, cfg(3, 1, 100).data()), 0);
    EXPECT_EQ(rq9v::helper_count(), 1u);
    EXPECT_FALSE(stored(kConfigKey)) << "written in the caller's context";
    ASSERT_EQ(kr_lacp_set_host_config(17, cfg(3, 1, 100).data()), 0);
    EXPECT_EQ(rq9v::helper_count(), 1u) << "the same settings schedule nothing";
    // Each change its own job, each building from the table as it is then.
    ASSERT_EQ(kr_lacp_set_host_config(17, cfg(3, 1, 200).data()), 0);
    EXPECT_EQ(rq9v::helper_count(), 2u);
    EXPECT_EQ(dp_test::log_count("Scheduled helper for update host data"), 2);
    vmksim_HelperStall(rq9v::helper, false);
    ASSERT_TRUE(dp_test::helper_world_drained());
    ASSERT_EQ(dp_test::log_count("Helper for update host data invoked"), 2);
    std::optional<Bytes> v = stored(kConfigKey);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), KR_HOST_OD_AREA_SIZE) << "the whole buffer";
    std::string text(reinterpret_cast<const char *>(v->data()), strnlen(reinterpret_cast<const char *>(v->data()), v->size()));
    EXPECT_EQ(text.size(), 112u + 96u);
    EXPECT_EQ(std::count(v->begin() + static_cast<long>(text.size()), v->end(), 0), static_cast<long>(v->size() - text.size()));
    EXPECT_EQ(unb64(text), blob(cat({kInfra, lacp_record(1, lacp_entry(17, kr_get_dv_port_id(17), 3, 1, 200))})));

    // A host without channels stores the 112-character text.
    ASSERT_EQ(kr_lacp_set_host_config(17, cfg(0, 0, 0).data()), 0);
    ASSERT_TRUE(dp_test::helper_world_drained());
    ASSERT_EQ(dp_test::log_count("Helper for update host data invoked"), 3);
    v = stored(kConfigKey);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->size(), KR_HOST_OD_AREA_SIZE);
    EXPECT_EQ(strnlen(reinterpret_cast<const char *>(v->data()), v->size()), 112u);
}

TEST_F(HostStorage, AnUplinkLeavingKeepsItsStoredSettingsForItsReturn)
{
    ASSERT_NO_FATAL_FAILURE(uplink(17));
    ASSERT_EQ(kr_lacp_set_host_config(17, cfg(3, 1, 100).data()), 0);
    ASSERT_TRUE(dp_test::helper_world_drained());
    ASSERT_EQ(dp_test::log_count("Helper for update host data invoked"), 1);
    std::optional<Bytes> before = stored(kConfigKey);
    ASSERT_TRUE(before);
    // A stop of the host's switch detaches every uplink: the table entry is
    // cleared, the stored settings are not rewritten without it.
    vmksim_HelperStall(rq9v::helper, true);
    EXPECT_EQ(kr_port_eth_detach_notify_features(17), 0);
    EXPECT_EQ(kr_lacp_get_port(17)->channel_no, 0u);
    EXPECT_EQ(rq9v::helper_count(), 0u);
    vmksim_HelperStall(rq9v::helper, false);
    EXPECT_EQ(stored(kConfigKey), before);
    // Back on the same distributed-switch port, the read job restores it.
    ASSERT_EQ(krplatform_read_and_process_host_data(), 0);
    std::vector<dp_test::notice_t> n = lacp_notices(1);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(kr_lacp_get_port(17)->channel_no, 3u);
}

TEST_F(HostStorage, TheReadJobHandsTheStoredTextToTheFeatures)
{
    ASSERT_NO_FATAL_FAILURE(uplink(17));
    const uint32_t pid = kr_get_dv_port_id(17);
    struct Case {
        const char *name;
        std::optional<std::string> text;   // none: the property is absent
        const char *last_line;             // what the run logs last
        bool applied;
    };
    const Case cases[] = {
        {"a stored channel", host_text(lacp_entry(17, pid, 5, 2, 7), 1), "Platform get host data returned", true},
        {"never written", std::string("init=0"), "Matched init string", false},
        {"empty", std::string(), "kr_read_and_process_host_data:Error in processing host data", false},
        {"absent", std::nullopt, "kr_read_and_process_host_data:Failed to get host data", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_lacp_port_t *row = kr_lacp_get_port(17);
        row->channel_no = row->channel_mode = row->port_priority = 0;
        vmksim_DVSStoreClear();
        if (c.text) {
            ASSERT_NO_FATAL_FAILURE(store(kConfigKey, *c.text));
        }
        dp_test::log_clear();
        dp_test::notify_take();
        ASSERT_EQ(krplatform_read_and_process_host_data(), 0);
        EXPECT_EQ(dp_test::log_count("Scheduled helper for read/process host data"), 1);
        ASSERT_TRUE(logged(c.last_line));
        if (c.applied) {
            std::vector<dp_test::notice_t> n = lacp_notices(1);
            ASSERT_EQ(n.size(), 1u);
            Bytes want(KR_LACP_HOST_DATA_NOTIF_SIZE, 0);
            kr_put_le32(&want[0], 1);
            kr_put_le32(&want[4], 17);
            kr_put_le32(&want[8], 5);
            kr_put_le32(&want[12], 2);
            kr_put_le32(&want[16], 7);
            EXPECT_EQ(n[0].data, want);
            EXPECT_EQ(row->channel_no, 5u);
            EXPECT_EQ(row->port_priority, 7u);
        } else {
            EXPECT_TRUE(lacp_notices(0).empty());
            EXPECT_EQ(row->channel_no, 0u);
        }
        EXPECT_EQ(stored(kConfigKey).has_value(), c.text.has_value()) << "a read writes nothing";
    }
}

TEST_F(HostStorage, RunsThatCannotBeDoneWriteNothing)
{
    ASSERT_NO_FATAL_FAILURE(uplink(17));
    kr_lacp_get_port(17)->channel_no = 4;
    char buf[64] = {};
    struct Case {
        const char *name;
        int (*run)(char *buf);
        const char *line;
    };
    const Case cases[] = {
        {"update without an alias", [](char *) { set_alias(""); return kr_update_host_data(0); }, "Failed to get card switchname"},
        {"read without an alias", [](char *) { set_alias(""); return kr_read_and_process_host_data(0); }, "Failed to get card switchname"},
        {"read of another property", [](char *) { return kr_read_and_process_host_data(1); }, "Invalid prop type 1"},
        {"update of another property", [](char *) { return kr_update_host_data(1); },
         "kr_update_host_data:Invalid Host prop type 1"},
        {"build fails", [](char *) { kr_host_od_set_prop_buf_ptrs(nullptr); return kr_update_host_data(0); },
         "Failed to get host config "},
        {"host refuses the write",
         [](char *) { vmksim_FailNext("vmk_DVSHostPropSet", VMK_FAILURE); return kr_update_host_data(0); },
         "Platform call to save host data failed"},
        {"unknown property code (get)", [](char *b) { return krplatform_get_host_data("dvs0", 3, b, 64); },
         "PLFMESX_INTERNAL_WARN krplatform_get_host_data:Unknown host prop (3)"},
        {"unknown property code (save)", [](char *b) { return krplatform_save_host_data("dvs0", 3, b, 64); },
         "PLFMESX_INTERNAL_WARN krplatform_save_host_data:Unknown host prop (3)"},
        {"an empty switch name", [](char *b) { return krplatform_save_host_data("", 2, b, 64); }, "Saving host data for"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        EXPECT_EQ(c.run(buf), -1);
        EXPECT_EQ(dp_test::log_count(c.line), 1);
        EXPECT_TRUE(vmksim_DVSStoreKeys().empty());
        vmksim_FailClear();
        ASSERT_NO_FATAL_FAILURE(set_alias("dvs0"));
        kr_host_od_set_prop_buf_ptrs(area_.data());
    }
    // With all of it in place the same update stores the property.
    EXPECT_EQ(kr_update_host_data(0), 0);
    EXPECT_EQ(vmksim_DVSStoreKeys(), std::vector<std::string>{"host dvs0 com.velmora.wyr.host.config"});
}

TEST_F(HostStorage, ASubmissionRefusedAtTheHelperLimitWritesNothing)
{
    ASSERT_NO_FATAL_FAILURE(uplink(17));
    vmksim_HelperStall(rq9v::helper, true);
    static std::atomic<uint32_t> ran{0};
    ran = 0;
    while (rq9v::helper_count() < rq9v::kHelperMax)
        ASSERT_EQ(wyr_submit_helper_request([](void *) { ran++; }, nullptr, "filler"), 0);
    EXPECT_EQ(krplatform_update_host_data(), -1);
    EXPECT_EQ(dp_test::log_count("PLFMESX_INTERNAL_WARN krplatform_update_host_data: Returning failure code -1."), 1);
    EXPECT_EQ(krplatform_read_and_process_host_data(), -1);
    EXPECT_EQ(dp_test::log_count("PLFMESX_INTERNAL_WARN krplatform_read_and_process_host_data: Returning failure code -1."),
              1);
    // The change itself stands: operation 535 only logs the refusal.
    EXPECT_EQ(kr_lacp_set_host_config(17, cfg(6, 1, 10).data()), 0);
    EXPECT_EQ(kr_lacp_get_port(17)->channel_no, 6u);
    EXPECT_EQ(dp_test::log_count("krplatform_update_host_data: Returning failure code -1."), 2);
    vmksim_HelperStall(rq9v::helper, false);
    ASSERT_TRUE(dp_test::helper_world_delivered([] { return ran.load() == rq9v::kHelperMax; }));
    EXPECT_EQ(dp_test::log_count("Helper for update host data invoked"), 0);
    EXPECT_TRUE(vmksim_DVSStoreKeys().empty());
}

TEST_F(HostStorage, TheSlotTextIsStoredAsTheHostState)
{
    uint8_t card[4];
    kr_put_le32(card, 12);
    ASSERT_EQ(kr_set_card_number(0, card), 0);
    uint32_t len = 5;
    ASSERT_EQ(kr_set_card_switch_name(0, "dvs0", &len), 0);
    uint8_t ignored[4] = {};
    EXPECT_EQ(kr_save_card_data(0, ignored), 0);
    const char slot[] = "slot 12\n";
    EXPECT_EQ(stored(kStateKey), Bytes(slot, slot + sizeof slot));
    char buf[1024];
    EXPECT_EQ(krplatform_get_host_data("dvs0", KRPLATFORM_HOST_PROP_STATE, buf, sizeof buf), 9);
    EXPECT_STREQ(buf, slot);
    EXPECT_EQ(krplatform_get_host_data("dvs0", KRPLATFORM_HOST_PROP_STATE, buf, 8), -1) << "longer than the buffer";
}

TEST_F(HostStorage, APortsConfigPropertyByItsPortId)
{
    vmksim_PortSpec desc;
    desc.kind = VMKSIM_PORT_VNIC;
    desc.clientName = "web.eth0";
    desc.dvPortID = "dvport-17";
    vmk_PortID id = 0;
    ASSERT_EQ(vmksim_PortCreate("dvs0", desc, &id), VMK_OK);
    ASSERT_EQ(vmksim_PortConnect(id), VMK_OK);
    const uint32_t port = id;
    std::string value(1024, '\0');
    value.replace(0, 24, "veth_if_index=0x00000abc");
    EXPECT_EQ(krplatform_save_port_data("dvs0", &port, "kr-port-data", value.data(), 1024), 0);
    // The key is not used: the host keeps it as the port's config property.
    EXPECT_EQ(vmksim_DVSStoreKeys(), std::vector<std::string>{"port dvs0 dvport-17 com.velmora.wyr.port.config-tlv"});
    std::string back(1024, 'x');
    EXPECT_EQ(krplatform_get_port_data("dvs0", &port, "ignored", back.data(), 1024), 0);
    EXPECT_EQ(back, value);
    EXPECT_EQ(krplatform_get_port_data("dvs0", &port, "ignored", back.data(), 500), -1) << "another length";
    const std::string unterminated(16, 'a');
    EXPECT_EQ(krplatform_save_port_data("dvs0", &port, "kr-port-data", unterminated.data(), 16), -1);
    const uint32_t none = 0x7777;
    EXPECT_EQ(krplatform_save_port_data("dvs0", &none, "kr-port-data", value.data(), 1024), -1);
    EXPECT_EQ(krplatform_get_port_data("dvs0", nullptr, "kr-port-data", back.data(), 1024), -1);
    vmksim_PortDisconnect(id);
    vmksim_PortRemove(id);
}

}  // namespace
