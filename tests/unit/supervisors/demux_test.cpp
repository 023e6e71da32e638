// The version demultiplexer: each connected supervisor gets its version's
// sender with its node id.
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "krdemux_api.h"
#include "krdov_cache.h"
#include "sup_env.h"

namespace {

// These three stations differ in what the data path says of them: kPri and kSec are its primary
// and secondary, while kOther is neither, so a version lookup for kOther fails.
const mac6 kPri{0x00, 0x50, 0x56, 0x10, 0x00, 0x01};
const mac6 kSec{0x00, 0x50, 0x56, 0x20, 0x00, 0x02};
const mac6 kOther{0x00, 0x50, 0x56, 0x30, 0x00, 0x03};

// Kept at namespace scope because the entries of the table below are plain function pointers, so
// their lambdas cannot capture a fixture member. Clear it between steps, or the exact comparisons
// see earlier sends too.
std::vector<std::string> sent;

void rec(const char *what, uint32_t node) { sent.push_back(std::string(what) + "@" + std::to_string(node)); }

// Initialised by position, so the entries must stay in the member order of api_info. Attach
// returns 7 and detach 8, values that let a test see that the demultiplexer hands back the
// sender's own result. The node-id request takes no node, hence the fixed 0 in its record.
const api_info recording = {
    0,
    [] { rec("nodeid", 0); },
    [](uint32_t n) { rec("hb", n); },
    [](void *, uint32_t n) -> int32_t {
        rec("attach", n);
        return 7;
    },
    [](void *, uint32_t n) -> int32_t {
        rec("detach", n);
        return 8;
    },
    [](uint32_t, uint32_t, uint8_t, const char *, uint8_t, uint32_t n) { rec("vmotion", n); },
    [](uint32_t, void *, uint32_t, uint32_t n) -> int32_t {
        rec("link", n);
        return 0;
    },
    [](const void *, uint32_t n) { rec("learn", n); },
    [](const void *, uint32_t n) { rec("aged", n); },
};

// Puts the recording table in slot 0 of the global registry, the slot for supervisors that speak
// the current layout, and makes a master and a slave. Node ids follow the role: role 1 with 0x0301
// is addressed as 0xE901 (59649), role 2 with 0x0401 as 0xEA01 (59905), which are the numbers the
// expected strings carry.
class Demux : public Store {
protected:
    void SetUp() override
    {
        Store::SetUp();
        ASSERT_EQ(kr_rix_api_init(), 0);
        saved_ = api_info_tbl[0];
        api_info_tbl[0] = &recording;
        sent.clear();
        dp.pri = kPri;
        dp.sec = kSec;
        dp.version = "4.2(1)SV1";
        pri_ = make(kPri, 4, 1);
        sec_ = make(kSec, 2, 2);
        kr_set_dov_nodeid_info(pri_, 1, 0x0301);
        kr_set_dov_nodeid_info(sec_, 2, 0x0401);
    }
    void TearDown() override
    {
        // The registry outlives the test, so the saved pointer goes back in before the base class
        // tears down.
        api_info_tbl[0] = saved_;
        Store::TearDown();
    }
    const api_info *saved_ = nullptr;
    dov_info *pri_ = nullptr, *sec_ = nullptr;
};

TEST_F(Demux, EveryConnectedSupervisorInItsVersion)
{
    uint8_t entry[20] = {};
    EXPECT_EQ(kr_demux_send_smac_aged_notify(entry), 0);
    EXPECT_EQ(kr_demux_send_smac_new_learn_notify(entry, 2), 0);
    EXPECT_EQ(kr_demux_send_vmotion_event_notify(2, 40, 1, "uuid", 3), 0);
    // In the order of the supervisor keys.
    EXPECT_EQ(sent, (std::vector<std::string>{"aged@59905", "aged@59649", "learn@59905", "learn@59649",
                                              "vmotion@59905", "vmotion@59649"}));

    // The primary on the old release has no table: only the secondary is told,
    // and the primary's miss is reported each time.
    dp.version = "4.0(4)QB1(3)";
    sent.clear();
    // The log is emptied along with the sends, so the assertion text found below can only come
    // from these two calls. Both still return 0: a supervisor without a table does not fail the
    // notice for the other one.
    log_lines().clear();
    EXPECT_EQ(kr_demux_send_smac_aged_notify(entry), 0);
    EXPECT_EQ(kr_demux_send_vmotion_event_notify(1, 40, 1, "uuid", 3), 0);
    EXPECT_EQ(sent, (std::vector<std::string>{"aged@59905", "vmotion@59905"}));
    EXPECT_TRUE(logged("KR_ASSERT FAILURE"));
    // A batched learn entry (filter 0) skips the old-release primary without a report.
    sent.clear();
    log_lines().clear();
    EXPECT_EQ(kr_demux_send_smac_new_learn_notify(entry, 0), 0);
    EXPECT_EQ(sent, (std::vector<std::string>{"learn@59905"}));
    EXPECT_FALSE(logged("KR_ASSERT FAILURE"));
}

TEST_F(Demux, SingleSupervisorNoticesAndNodeIdRequests)
{
    EXPECT_EQ(kr_demux_send_attach_pending_notify(nullptr, kr_mac(kSec.data())), 7);
    EXPECT_EQ(kr_demux_send_detach_pending_notify(nullptr, kr_mac(kPri.data())), 8);
    // A MAC that is neither primary nor secondary gets -1, and no sender runs.
    EXPECT_EQ(kr_demux_send_attach_pending_notify(nullptr, kr_mac(kOther.data())), -1);
    EXPECT_TRUE(logged("DPA_INVALID_ARG Could not get API version for 00:50:56:30:00:03"));
    kr_demux_send_nodeid_req(kr_mac(kPri.data()));
    kr_demux_send_nodeid_req(kr_mac(kOther.data()));
    EXPECT_TRUE(logged("API Verion invalid for 00:50:56:30:00:03"));
    EXPECT_EQ(sent, (std::vector<std::string>{"attach@59905", "detach@59649", "nodeid@0"}));
}

TEST_F(Demux, ThreeConnectedSupervisorsCannotBeListed)
{
    // The third active record exceeds the two the supervisor list has room for, so a notice to all
    // fails as a whole and nobody is told, not even the first two. The attach notice at the end
    // names its supervisor and needs no list, so it still works.
    make(kOther, 2, 0);
    uint8_t entry[20] = {};
    EXPECT_EQ(kr_demux_send_smac_aged_notify(entry), -1);
    EXPECT_EQ(kr_demux_send_link_notif(1, nullptr, 30), -1);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(logged("Could not get DOV MAC Info"));
    EXPECT_EQ(kr_demux_send_attach_pending_notify(nullptr, kr_mac(kSec.data())), 7);
}

TEST_F(Demux, LinkNoticeGoesWhereTheCachedAdminStateIsUp)
{
    // Port 30 is up in the secondary's cache, down (2) in the primary's.
    for (dov_info *info : {pri_, sec_}) {
        uint32_t value = 1;
        kr_cfg_spec_t item{};
        item.ltl_or_vlan = 30;
        item.cfg_type = KR_CFG_TYPE_INTF;
        item.sub_type = 8;
        item.value = &value;
        // The update creates the port's cache node, so the port states can be set only after it.
        // The assertion stops the test before a null node is dereferenced.
        kr_intf_update_cache(&info->cache, &item);
        ASSERT_NE(info->cache.intf[30], nullptr);
    }
    pri_->cache.intf[30]->port_state = 2;
    sec_->cache.intf[30]->port_state = 1;
    EXPECT_EQ(kr_demux_send_link_notif(1, nullptr, 30), 0);
    EXPECT_EQ(sent, (std::vector<std::string>{"link@59905"}));
    // A port without a node in either cache is not reported.
    sent.clear();
    // No node counts as nothing to report, not as an error: the result is 0 and not the -1 of a
    // failed list.
    EXPECT_EQ(kr_demux_send_link_notif(1, nullptr, 31), 0);
    EXPECT_TRUE(sent.empty());
}

TEST_F(Demux, HeartbeatAtMostOncePerSecond)
{
    // One second has passed since this stamp, so the first call sends and moves the stamp forward;
    // the second call then finds no full second gone and sends nothing.
    uint32_t last = (uint32_t)time(nullptr) - 1;
    EXPECT_EQ(kr_demux_check_n_send_dov_heartbeat(&last), 0);
    EXPECT_EQ(kr_demux_check_n_send_dov_heartbeat(&last), 0);
    EXPECT_EQ(sent, (std::vector<std::string>{"hb@59905", "hb@59649"}));
    sent.clear();
    uint32_t ahead = (uint32_t)time(nullptr) + 100;   // the clock went back
    EXPECT_EQ(kr_demux_check_n_send_dov_heartbeat(&ahead), 0);
    EXPECT_TRUE(sent.empty());
    // A stamp in the future is left as it was, not pulled back to the present.
    EXPECT_EQ(ahead, (uint32_t)time(nullptr) + 100);
}

TEST_F(Demux, RegistryKeepsItsFirstTable)
{
    // Slot 0 is taken, so a second registration for version 0 is refused, even with the same
    // table. Version 2, the answer of the version lookup for an unknown supervisor, cannot be
    // registered either.
    EXPECT_EQ(kr_demux_api_register(&recording), -1);
    api_info v2 = recording;
    v2.version = 2;
    EXPECT_EQ(kr_demux_api_register(&v2), -1);
    EXPECT_EQ(api_info_tbl[0], &recording);
}

}  // namespace
