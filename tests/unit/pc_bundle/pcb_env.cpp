#include "pcb_env.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krdov_cache.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlog.h"
#include "krmempool.h"
#include "placeholders_hook.h"
#include "running_host.h"

namespace pcb {

const mac6 kSup = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};

std::vector<dp_call> &calls()
{
    static std::vector<dp_call> c;
    return c;
}

std::vector<dp_call> calls_of(uint32_t op)
{
    std::vector<dp_call> out;
    for (const dp_call &c : calls())
        if (c.op == op) out.push_back(c);
    return out;
}

std::set<uint32_t> &failing_ops()
{
    static std::set<uint32_t> s;
    return s;
}

std::vector<std::string> &log_lines()
{
    static std::vector<std::string> l;
    return l;
}

bool logged(const std::string &needle)
{
    return std::any_of(log_lines().begin(), log_lines().end(),
                       [&](const std::string &l) { return l.find(needle) != std::string::npos; });
}

static std::vector<nb_call> &nb_calls()
{
    static std::vector<nb_call> c;
    return c;
}

std::vector<nb_call> nb_calls_of(const std::string &fn)
{
    std::vector<nb_call> out;
    for (const nb_call &c : nb_calls())
        if (c.fn == fn) out.push_back(c);
    return out;
}

std::map<std::string, int> &nb_answers()
{
    static std::map<std::string, int> m;
    return m;
}

void clear_records()
{
    calls().clear();
    nb_calls().clear();
    log_lines().clear();
}

std::vector<bytes> &replies()
{
    static std::vector<bytes> r;
    return r;
}

fake_msg::fake_msg(const mac6 &src)
{
    memcpy(frame + 6, src.data(), 6);
    pak.mac_start = frame;
    pak.network_start = frame + 14;
    msg.pak = &pak;
}

uint32_t uplink_if(uint32_t ltl)
{
    if_index_t i = 0;
    EXPECT_EQ(if_index_rix_eth_init(&i, kCard, ltl - 17, 0), 0);
    return i;
}

uint32_t pc_if(uint32_t channel)
{
    if_index_t i = 0;
    EXPECT_EQ(if_index_eth_port_channel_init(&i, channel), 0);
    return i;
}

int raw(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    return kr_dpa_call_indirect1(op, arg, flags, buf, size, nullptr);
}

uint32_t raw_get(uint32_t op, uint32_t arg, int *status)
{
    uint8_t w[4] = {};
    int rc = raw(op, arg, 1, w, 4);
    if (status != nullptr) *status = rc;
    return kr_get_le32(w);
}

int raw_set(uint32_t op, uint32_t arg, uint32_t value)
{
    uint8_t w[4];
    kr_put_le32(w, value);
    return raw(op, arg, 2, w, 4);
}

namespace {

krtest::running_host *the_host;
bool channel_open = false;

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
    uint32_t n = size + (count != nullptr && (flags & 4) != 0 ? *count : 0);
    if (buf != nullptr && (flags & 2) != 0) c.sent.assign(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + n);
    c.status = failing_ops().count(op) != 0 ? 1 : kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
    int st = c.status;
    calls().push_back(std::move(c));
    return st;
}

int hook(const char *fn, const uint32_t *args, uint32_t nargs, int answer)
{
    nb_calls().push_back({fn, std::vector<uint32_t>(args, args + nargs)});
    auto it = nb_answers().find(fn);
    return it != nb_answers().end() ? it->second : answer;
}

int keep_reply(mts_msg_t *, const void *payload, uint32_t length)
{
    replies().emplace_back(static_cast<const uint8_t *>(payload), static_cast<const uint8_t *>(payload) + length);
    return 0;
}

class HostEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        kr_heap_init();
        kr_mempool_init();
        kr_int32_list_init();
        the_host = new krtest::running_host("pcbundle");
        struct stat st;
        channel_open = the_host->ready() && stat((the_host->root() + KR_DPA_DEVICE_PATH).c_str(), &st) == 0 &&
                       kr_dpa_api_init() == 0;
        if (!channel_open) return;
        the_host->ctl("portset create dvs0");
        raw_set(55, 0, kCard);
        for (uint32_t i = 0; i < kUplinks; i++) {
            std::string n = "vmnic" + std::to_string(i);
            the_host->ctl("port add dvs0 uplink " + n + " speed 10000 link up");
            the_host->ctl("port connect " + n);
            the_host->ctl("port up " + n);
        }
        kr_agent_heap_init();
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

// Every channel entry back to free and every uplink out of its channel, so
// that each case starts from the data path's own start state.
void reset_channels()
{
    for (uint32_t index = 0; index < KR_PC_ENTRIES; index++) {
        uint8_t rec[KR_PC_MEMBERS_REC_LEN] = {};
        raw(121, index, 2, rec, sizeof rec);
        for (uint32_t sg = 0; sg < KR_PC_SUB_GROUPS; sg++) {
            uint8_t c[8] = {};
            kr_put_le32(c, sg);
            raw(135, index, 2, c, sizeof c);
        }
        uint8_t none[4] = {};
        raw(95, KR_LTL_PC_FIRST + index, 2, none, 4);
        raw_set(125, index, 0);
        raw_set(254, index, KR_PC_CHANNEL_FREE);
    }
    for (uint32_t ltl = 17; ltl < 17 + kUplinks; ltl++) {
        raw_set(127, ltl, 0);
        raw_set(132, ltl, KR_PC_BUNDLE_SLOT_NONE);
        raw_set(251, ltl, KR_PC_SGID_NONE);
        raw_set(32, ltl, 0);
        raw_set(43, ltl, 1);
        raw_set(113, ltl, 1);
        uint8_t stats[184] = {};
        raw(136, ltl, 2, stats, sizeof stats);
    }
}

}  // namespace

pc_view keltar_pc(uint32_t index)
{
    pc_view v;
    std::string keltar = std::string(KR_KELTAR);
    std::string root = the_host->root();
    std::string dump = krtest::run("KR_HOST_ROOT=" + root + " " + keltar + " dump pc 2>&1");
    bool in = false;
    for (const std::string &line : krtest::lines(dump)) {
        unsigned a = 0, b = 0;
        if (sscanf(line.c_str(), "Port_channel Table Entry %u", &a) == 1) in = a == index;
        if (!in) continue;
        if (sscanf(line.c_str(), "PC LTL: %u", &a) == 1) v.ltl = a;
        if (sscanf(line.c_str(), "Channel number: %u", &a) == 1) v.channel = a;
        if (sscanf(line.c_str(), "Num ports in sub-group %u: %u", &a, &b) == 2 && a < 32) v.count[a] = b;
        const char *tag = "Member LTLs for sub-group ";
        if (line.compare(0, strlen(tag), tag) == 0 && sscanf(line.c_str() + strlen(tag), "%u", &a) == 1 && a < 32) {
            const char *p = strchr(line.c_str(), ':');
            for (char *end = nullptr; p != nullptr && *++p != '\0'; p = end) {
                unsigned long m = strtoul(p, &end, 10);
                if (end == p) break;
                v.slots[a].push_back((uint32_t)m);
                --end;
            }
        }
    }
    std::string shown = krtest::run("KR_HOST_ROOT=" + root + " " + keltar + " show pc 2>&1");
    bool mine = false;
    for (const std::string &line : krtest::lines(shown)) {
        unsigned a = 0;
        if (sscanf(line.c_str(), "%u", &a) == 1 && line.find_first_not_of(' ') < 8) mine = a == index;
        else if (line.find_first_not_of(' ') < 8 || line[0] == '*') mine = false;
        if (mine) v.shown += line + "\n";
    }
    return v;
}

void Bundles::SetUp()
{
    ASSERT_TRUE(the_host != nullptr && the_host->ready()) << "vmkhost did not start";
    ASSERT_TRUE(channel_open) << "the data path's device did not open";
    reset_channels();
    kr_log_forward = capture_log;
    kr_agent_dpa_call = record_call;
    kr_placeholder_hook = hook;
    kr_pixm_send_response = keep_reply;
    kr_debug_print_krportagent = 0xFF;
    kr_debug_print_krpixmagent = 0xFF;
    ASSERT_EQ(kr_dov_api_init(), 0);
    ASSERT_EQ(kr_rix_api_init(), 0);
    kr_dov_cache_control(0);
    ASSERT_EQ(kr_dov_info_create(kr_mac(kSup.data()), &sup), 0);
    sup->state = KR_DOV_STATE_HB;
    calls().clear();
    log_lines().clear();
    nb_calls().clear();
    nb_answers().clear();
    failing_ops().clear();
    replies().clear();
}

void Bundles::TearDown()
{
    kr_dov_cache_control(1);
    kr_dov_api_exit();
    failing_ops().clear();
    kr_pixm_send_response = kr_agent_send_response;
    kr_placeholder_hook = nullptr;
    kr_agent_dpa_call = kr_dpa_call_indirect1;
    kr_log_forward = kr_dpa_call_indirect1;
}

void Bundles::make_channel(uint32_t channel, uint32_t *pc_ltl, uint32_t *index)
{
    *pc_ltl = kr_port_channel_to_lltl(channel);
    ASSERT_NE(*pc_ltl, 0u);
    ASSERT_EQ(alloc_new_bundle(pc_if(channel), *pc_ltl, channel, 17, pc_if(channel)), 0);
    int st = 0;
    *index = raw_get(122, *pc_ltl, &st);
    ASSERT_EQ(st, 0);
    ASSERT_LT(*index, KR_PC_ENTRIES);
}

}  // namespace pcb
