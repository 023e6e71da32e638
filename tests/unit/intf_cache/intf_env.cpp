#include "intf_env.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlog.h"
#include "krmempool.h"

namespace intf_test {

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

bool logged(const std::string &needle) { return count_logged(needle) != 0; }

size_t count_logged(const std::string &needle)
{
    return (size_t)std::count_if(log_lines().begin(), log_lines().end(),
                                 [&](const std::string &l) { return l.find(needle) != std::string::npos; });
}

namespace {

krtest::running_host *the_host;
bool channel_open = false;

// The host lives from the first test to the end of the program, and its root
// goes with it.
class HostEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        kr_heap_init();
        kr_mempool_init();
        kr_int32_list_init();
        the_host = new krtest::running_host("intfcache", {"--virtual-clock"});
        struct stat st;
        channel_open = the_host->ready() && stat((the_host->root() + KR_DPA_DEVICE_PATH).c_str(), &st) == 0 &&
                       kr_dpa_api_init() == 0;
    }
    void TearDown() override
    {
        if (channel_open) kr_dpa_api_exit();
        delete the_host;
        the_host = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment *const host_environment =
    ::testing::AddGlobalTestEnvironment(new HostEnvironment);

}  // namespace

krtest::running_host &host() { return *the_host; }

namespace {

int capture_log(uint32_t, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    if (size >= 16)
        log_lines().emplace_back(static_cast<const char *>(buffer) + 16,
                                 strnlen(static_cast<const char *>(buffer) + 16, size - 16));
    return 0;
}

int record_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    dp_call c{op, arg, flags, {}, 0};
    uint32_t n = size + (count != nullptr ? *count : 0);
    if (buf != nullptr) c.sent.assign(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + n);
    c.status = kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
    calls().push_back(std::move(c));
    return calls().back().status;
}

}  // namespace

void DataPath::SetUp()
{
    ASSERT_TRUE(the_host != nullptr && the_host->ready()) << "vmkhost did not start";
    ASSERT_TRUE(channel_open) << "the data path's device did not open";
    calls().clear();
    log_lines().clear();
    kr_log_forward = capture_log;
    kr_agent_dpa_call = record_call;
}

void DataPath::TearDown()
{
    kr_agent_dpa_call = kr_dpa_call_indirect1;
    kr_log_forward = kr_dpa_call_indirect1;
    for (uint32_t ltl : made_) destroy_port(ltl);
}

int DataPath::set32(uint32_t op, uint32_t arg, uint32_t value)
{
    uint8_t w[4];
    kr_put_le32(w, value);
    return kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_IN, w, 4, nullptr);
}

uint32_t DataPath::get32(uint32_t op, uint32_t arg, int *status)
{
    uint8_t w[4];
    kr_put_le32(w, 0xDEADBEEF);
    int st = kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_OUT, w, 4, nullptr);
    if (status != nullptr) *status = st;
    return kr_get_le32(w);
}

void DataPath::make_port(uint32_t ltl)
{
    uint32_t type = ltl >= 17 && ltl <= 48 ? 1 : ltl >= 561 && ltl <= 568 ? 3 : 2;
    ASSERT_EQ(set32(94, ltl, type), 0) << "create " << ltl;
    made_.push_back(ltl);
}

void DataPath::destroy_port(uint32_t ltl) { kr_dpa_call_indirect1(95, ltl, KR_DPA_COPY_IN, nullptr, 0, nullptr); }

std::vector<uint8_t> DataPath::port_info(uint32_t ltl)
{
    std::vector<uint8_t> info(1044, 0);
    EXPECT_EQ(kr_dpa_call_indirect1(44, ltl, KR_DPA_COPY_OUT, info.data(), (uint32_t)info.size(), nullptr), 0);
    return info;
}

std::vector<uint8_t> DataPath::vlan_bitmap(uint32_t op, uint32_t ltl, int *status)
{
    std::vector<uint8_t> bm(516, 0);
    kr_put_le32(bm.data(), 512);
    uint32_t count = (uint32_t)bm.size();
    int st = kr_dpa_call_indirect1(op, ltl, KR_DPA_COPY_OUT | KR_DPA_COPY_IN | KR_DPA_COUNTED, bm.data(), 0, &count);
    if (status != nullptr) *status = st;
    return bm;
}

bool DataPath::bitmap_empty(const std::vector<uint8_t> &bm)
{
    return std::all_of(bm.begin() + 4, bm.end(), [](uint8_t b) { return b == 0; });
}

bool DataPath::bitmap_has(const std::vector<uint8_t> &bm, uint32_t vlan)
{
    return (bm[4 + vlan / 8] & (0x80 >> (vlan % 8))) != 0;
}

void DataPath::forward(uint32_t ltl, uint32_t vlan)
{
    EXPECT_EQ(set32(97, ltl, vlan), 0) << "trunk VLAN " << vlan << " on " << ltl;
    uint8_t req[6] = {};
    kr_put_le16(req, (uint16_t)vlan);
    req[2] = 1;
    EXPECT_EQ(kr_dpa_call_indirect1(74, ltl, KR_DPA_COPY_IN, req, sizeof req, nullptr), 0) << "forwarding " << vlan;
}

void DataPath::make_vlan_bd(uint32_t vlan)
{
    std::vector<uint8_t> bd(172, 0);
    kr_put_le16(&bd[4], (uint16_t)vlan);
    kr_put_le16(&bd[6], 1);
    kr_put_le32(&bd[32], vlan);
    EXPECT_EQ(kr_dpa_call_indirect1(4, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd.data(), (uint32_t)bd.size(), nullptr), 0)
        << "VLAN " << vlan;
}

}  // namespace intf_test
