/*
 * Runs the cache tests against one host process that is started once per program and shared by the
 * tests. Cache::SetUp hooks the agent's data-path and log pointers, so calls pass through
 * record_call on their way to the device and log text ends in capture_log. Both fill
 * function-local static lists that the tests read and clear. SetUp needs the channel opened by
 * HostEnvironment, and it starts each test with empty lists, a fixed clock and two fresh
 * supervisor records. TearDown puts the global hooks back, since they outlive the test.
 */
#include "cache_env.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>

#include "aipc.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "krdemux_api.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlog.h"
#include "krmempool.h"
#include "running_host.h"

namespace cache_test {

std::vector<dp_call> &calls()
{
    static std::vector<dp_call> c;
    return c;
}

std::vector<uint32_t> ops()
{
    std::vector<uint32_t> out;
    for (const dp_call &c : calls()) out.push_back(c.op);
    return out;
}

std::vector<std::string> &log_lines()
{
    static std::vector<std::string> lines;
    return lines;
}

bool logged(const std::string &needle)
{
    return std::any_of(log_lines().begin(), log_lines().end(),
                       [&](const std::string &l) { return l.find(needle) != std::string::npos; });
}

std::vector<heartbeat> &heartbeats()
{
    static std::vector<heartbeat> h;
    return h;
}

std::map<uint32_t, uint64_t> &advance_us()
{
    static std::map<uint32_t, uint64_t> m;
    return m;
}

std::vector<uint8_t> le32(uint32_t v)
{
    std::vector<uint8_t> b(4);
    kr_put_le32(b.data(), v);
    return b;
}

// Bytes 6 to 11 of an Ethernet frame hold the source address. The packet points into this object's
// own frame and the message at its own packet, so a copy would still refer to the original.
fake_msg::fake_msg(const mac6 &src)
{
    memcpy(frame + 6, src.data(), 6);
    pak.mac_start = frame;
    msg.pak = &pak;
}

namespace {

krtest::running_host *the_host;
bool channel_open = false;

class HostEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        kr_heap_init();
        kr_mempool_init();
        kr_int32_list_init();
        the_host = new krtest::running_host("cache");
        struct stat st;
        // The conditions run in order: the API is initialised only once the host is up and the
        // device node exists under its root. A failure is just remembered here, and SetUp reports
        // it in each test.
        channel_open = the_host->ready() && stat((the_host->root() + KR_DPA_DEVICE_PATH).c_str(), &st) == 0 &&
                       kr_dpa_api_init() == 0;
    }
    void TearDown() override
    {
        // The channel is closed while the host that serves it still exists.
        if (channel_open) kr_dpa_api_exit();
        delete the_host;
        the_host = nullptr;
    }
};
// Registration happens during static initialisation, before the tests run. GoogleTest takes
// ownership of the environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment *const host_environment =
    ::testing::AddGlobalTestEnvironment(new HostEnvironment);

// The supervisor store's own bookkeeping with the data path.
const std::set<uint32_t> kStoreOps = {194, 284, 285, 399, 400, 401, 402, 407, 408, 416, 419, 549, 555};

int capture_log(uint32_t, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    // The text starts after 16 bytes of header. strnlen limits the copy to the size - 16 bytes
    // that follow, so the text needs no terminator.
    if (size >= 16)
        log_lines().emplace_back(static_cast<const char *>(buffer) + 16,
                                 strnlen(static_cast<const char *>(buffer) + 16, size - 16));
    return 0;
}

int record_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    if (kStoreOps.count(op) == 0) {
        dp_call c{op, arg, flags, {}};
        uint32_t n = size + (count != nullptr ? *count : 0);
        // The bytes are copied before the call is forwarded, because the data path may write its
        // reply into the same buffer. The length is size plus *count when a count is given.
        if (buf != nullptr) c.sent.assign(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + n);
        calls().push_back(std::move(c));
    }
    int st = kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
    auto it = advance_us().find(op);
    // The clock moves after the call returns, as if the operation itself had taken that long.
    if (it != advance_us().end()) kr_agent_clock_advance_us(it->second);
    return st;
}

uint32_t now_sec()
{
    struct timespec ts;
    kr_agent_clock_gettime(CLOCK_REALTIME, &ts);
    return (uint32_t)ts.tv_sec;
}

// Only the heartbeat entry is filled. It stamps each heartbeat with the agent's driven clock, not
// with real time.
const api_info hb_table = {
    0,
    nullptr,
    [](uint32_t node) { heartbeats().push_back({node, now_sec()}); },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};
const api_info *saved_table;

}  // namespace

void Cache::SetUp()
{
    ASSERT_TRUE(the_host != nullptr && the_host->ready()) << "vmkhost did not start";
    ASSERT_TRUE(channel_open) << "the data path's device did not open";
    calls().clear();
    log_lines().clear();
    heartbeats().clear();
    advance_us().clear();
    kr_agent_clock_set_virtual(1800000000, 0);
    kr_log_forward = capture_log;
    kr_agent_dpa_call = record_call;
    aipc_mux_init();
    for (uint32_t i = 0; i < AIPC_DEST_MAC_ENTRIES; i++) memset(aipc_dest_mac_addrs[i], 0xFF, 6);
    ASSERT_EQ(kr_dov_api_init(), 0);
    ASSERT_EQ(kr_rix_api_init(), 0);
    saved_table = api_info_tbl[0];
    api_info_tbl[0] = &hb_table;
    uint8_t m[6];
    memcpy(m, kA.data(), 6);
    // The two addresses are set directly through the real call, ahead of the records created from
    // them. The local copy is needed because kA and kB are const and the call takes a writable
    // buffer.
    ASSERT_EQ(kr_dpa_call_indirect1(400, 0, 3, m, 6, nullptr), 0);
    memcpy(m, kB.data(), 6);
    ASSERT_EQ(kr_dpa_call_indirect1(402, 0, 3, m, 6, nullptr), 0);
    ASSERT_EQ(kr_dov_info_create(kr_mac(kA.data()), &a), 0);
    ASSERT_EQ(kr_dov_info_create(kr_mac(kB.data()), &b), 0);
    a->state = b->state = KR_DOV_STATE_MODINS_END;
    a->role = KR_DOV_ROLE_MASTER;
    b->role = KR_DOV_ROLE_SLAVE;
    kr_set_dov_nodeid_info(a, KR_DOV_ROLE_MASTER, kNodeA);
    kr_set_dov_nodeid_info(b, KR_DOV_ROLE_SLAVE, kNodeB);
    kr_rix_rt_info.cache_on = 1;
    kr_rix_rt_info.cache_debug = 0;
    // Creating the records can itself make calls and log lines, so the lists are cleared again and
    // a test sees just its own.
    calls().clear();
    log_lines().clear();
}

void Cache::TearDown()
{
    api_info_tbl[0] = saved_table;
    EXPECT_EQ(kr_dov_api_exit(), 0);
    // A zero address means no owner, which is how the next test starts.
    memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
    kr_agent_dpa_call = kr_dpa_call_indirect1;
    kr_log_forward = kr_dpa_call_indirect1;
    kr_agent_clock_use_real();
}

int Cache::send(const mac6 &from, uint32_t type, const void *value, uint32_t sub_type, uint32_t key)
{
    // The message lives on this stack frame, so the item is valid only for the length of the
    // update call.
    fake_msg m(from);
    kr_cfg_spec_t item{};
    item.msg = &m.msg;
    item.cfg_type = type;
    item.sub_type = sub_type;
    item.ltl_or_vlan = key;
    item.value = value;
    return kr_dov_cache_update(&item);
}

void Cache::owner(const mac6 &m) { memcpy(kr_rix_rt_info.cfg_owner_mac, m.data(), 6); }

}  // namespace cache_test
