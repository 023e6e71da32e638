// The clean frames of a multi-MAC port that arrived by vMotion, as the switch
// gets them from the port: the 64-byte frame byte by byte and as tshark reads
// it, one frame per mapped VLAN and one untagged unless a mapping leads to the
// port's own domain, the local requests of the first burst, the bursts at 0, 3
// and 6 seconds on the driven clock, the record of this host's own module, and
// one series per port however often the port starts forwarding, also with
// forwarding transitions, retries and the end of the series racing.
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>

#include "krbd_multimac.h"
#include "krdebug.h"
#include "krplatform_vmk.h"
#include "unit/dp_host_tables.h"

namespace {

using namespace dp_host_test;

static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

constexpr uint32_t kPort = 60;
constexpr uint32_t kCard = 3;
constexpr uint32_t kOldModule = 9;

class Clean : public HostDataPath {
protected:
    void SetUp() override
    {
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
        // The walker reads the level without a lock: set before it starts.
        saved_ = kr_debug_print_kr_dp_threads;
        kr_debug_print_kr_dp_threads |= KR_LVL_DEBUG;
        HostDataPath::SetUp();
        if (HasFatalFailure()) return;
        kr_card.card_number = kCard;
        d100_ = make_segment_bd(5000, 9000, 0, "a");
        d200_ = make_segment_bd(6000, 9100, 0, "b");
        own_ = make_vlan_bd(10);
        e_ = make_port(kPort);
        e_->hw_vlan_cap = 0;
        host_port(kPort);
        EXPECT_EQ(set_u32(kr_set_port_native_vlan, kPort, 10), 0);
        EXPECT_EQ(e_->hw_bd, own_);
        map({{5000, 100}, {6000, 200}});
        e_->multi_mac_capable = 1;
        frames(0);
    }
    void TearDown() override
    {
        HostDataPath::TearDown();
        kr_debug_print_kr_dp_threads = saved_;
        if (kr_timer_queue != nullptr) {
            vmk_TimerQueueDestroy(kr_timer_queue);
            kr_timer_queue = nullptr;
        }
    }
    static void map(const std::vector<std::pair<uint32_t, uint32_t>> &entries)
    {
        std::vector<uint8_t> r(KR_SEGMAP_REQ_HDR_SIZE + KR_SEGMAP_REQ_ENTRY_SIZE * entries.size(), 0);
        r[KR_SEGMAP_REQ_ACTION_OFF] = 1;
        kr_put_le32(&r[KR_SEGMAP_REQ_NUM_ENTRIES_OFF], (uint32_t)entries.size());
        kr_put_le32(&r[KR_SEGMAP_REQ_NUM_PORTS_OFF], 1);
        kr_put_le32(&r[KR_SEGMAP_REQ_PORTS_OFF], kPort);
        for (size_t i = 0; i < entries.size(); i++) {
            kr_put_le32(&r[KR_SEGMAP_REQ_ENTRIES_OFF + 8 * i], entries[i].first);
            kr_put_le32(&r[KR_SEGMAP_REQ_ENTRIES_OFF + 8 * i + 4], entries[i].second);
        }
        uint32_t len = (uint32_t)r.size();
        EXPECT_EQ(kr_set_port_vlan_vxlan_mapping(0, r.data(), &len), 0);
    }
    // The port's vMotion record, as the opaque data leaves it.
    void moved(uint32_t module, std::vector<uint32_t> vteps)
    {
        auto *rec = static_cast<kr_multi_mac_vmotion_rec_t *>(kr_heap_alloc(kr_datapath_heap, sizeof(kr_multi_mac_vmotion_rec_t)));
        ASSERT_NE(rec, nullptr);
        *rec = kr_multi_mac_vmotion_rec_t{};
        rec->module = module;
        rec->vtep_count = (uint32_t)vteps.size();
        for (size_t i = 0; i < vteps.size(); i++) rec->vtep_ip[i] = vteps[i];
        e_->multi_mac_clean = rec;
    }
    // "ltl tag meta" of each clean frame of a burst (the port's own MAC-move
    // announcements left out), and that each is the expected frame when 'check'.
    std::vector<std::string> burst(size_t n, bool check = true)
    {
        std::vector<std::string> out;
        std::vector<Frame> got;
        for (int i = 0; i < 100; i++) {
            for (Frame &f : frames(0))
                if (f.bytes.size() >= 6 && f.bytes[0] == 0x01 && f.bytes[5] == 0x0E) got.push_back(std::move(f));
            if (got.size() >= n) break;
        }
        frames(0);
        for (Frame &f : frames(0))
            if (f.bytes.size() >= 6 && f.bytes[0] == 0x01 && f.bytes[5] == 0x0E) got.push_back(std::move(f));
        std::sort(got.begin(), got.end(), [](const Frame &a, const Frame &b) { return a.meta_vlan < b.meta_vlan; });
        for (const Frame &f : got) {
            if (check) {
                EXPECT_EQ(f.bytes, want_) << "VLAN " << f.meta_vlan;
            }
            out.push_back(std::to_string(f.ltl) + " " + std::to_string(f.tag_vlan) + " " + std::to_string(f.meta_vlan));
        }
        return out;
    }
    // The state of this move's request in 'hwbd' (0: none).
    static uint32_t request(uint32_t hwbd, const std::vector<uint8_t> &frame)
    {
        kr_multi_mac_vmotion_cache_node_t k{};
        k.hwbd = hwbd;
        k.module = kOldModule;
        k.vtep_count = 2;
        memcpy(&k.vtep_ip[0], &frame[34], 4);
        memcpy(&k.vtep_ip[1], &frame[38], 4);
        return kr_get_multi_mac_vmotion_cache_node_state(&k);
    }
    static size_t lines(const std::string &part)
    {
        size_t n = 0;
        for (const std::string &l : dp_test::log_lines()) n += l.find(part) != std::string::npos;
        return n;
    }

    uint32_t d100_ = 0, d200_ = 0, own_ = 0;
    kr_port_entry_t *e_ = nullptr;
    uint32_t saved_ = 0;
    // VTEPs 10.1.2.3 and 192.168.7.9, module 9, from LTL 60.
    const std::vector<uint8_t> want_ = {
        0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x32, 0xAA, 0xAA,
        0x03, 0x02, 0xA7, 0xC3, 0x00, 0x20, 60,   0,    0,    0,    9,    0,    0,    0,    2,    0,
        0,    0,    10,   1,    2,    3,    192,  168,  7,    9,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
};

const uint32_t kVtep1 = 0x0A010203, kVtep2 = 0xC0A80709;

// tshark's reading of one frame: the 802.3 length and the LLC/SNAP header; "" without tshark.
std::string tshark_llc(const std::vector<uint8_t> &frame)
{
    if (access("/usr/bin/tshark", X_OK) != 0) return "";
    char path[] = "/tmp/kr_mmclean_XXXXXX";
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
    uint8_t rec[16] = {};
    kr_put_le32(rec + 8, (uint32_t)frame.size());
    kr_put_le32(rec + 12, (uint32_t)frame.size());
    f.write(reinterpret_cast<const char *>(hdr), sizeof hdr);
    f.write(reinterpret_cast<const char *>(rec), sizeof rec);
    f.write(reinterpret_cast<const char *>(frame.data()), (std::streamsize)frame.size());
    f.close();
    std::string cmd = "/usr/bin/tshark -r " + std::string(path) +
                      " -T fields -E separator=, -e eth.dst -e eth.src -e eth.len -e llc.dsap -e llc.ssap"
                      " -e llc.control -e llc.oui -e llc.pid 2>/dev/null";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
        pclose(p);
    }
    unlink(path);
    return out;
}

TEST_F(Clean, TheFrameByteByByteAndAsTsharkReadsIt)
{
    kr_multi_mac_vmotion_rec_t rec{kOldModule, {kVtep1, kVtep2, 0, 0}, 2};
    uint8_t frame[KR_MM_CLEAN_FRAME_SIZE];
    memset(frame, 0xEE, sizeof frame);
    kr_multi_mac_build_clean_frame(frame, kPort, &rec);
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + sizeof frame), want_);
    const std::string read = tshark_llc(want_);
    if (read.empty()) GTEST_SKIP() << "tshark is not installed";
    // tshark prints the OUI in decimal: 174019 is 02:a7:c3.
    EXPECT_EQ(read, "01:80:c2:00:00:0e,01:00:00:00:00:00,50,0xaa,0xaa,0x0003,174019,0x0020\n");
}

TEST_F(Clean, ThreeBurstsAtZeroThreeAndSixSecondsWithTheLocalRequestsOfTheFirst)
{
    moved(kOldModule, {kVtep1, kVtep2});
    dp_test::log_clear();
    wyr_send_multi_mac_clean_pkt(kPort);
    const std::vector<std::string> each = {"60 0 0", "60 0 100", "60 0 200"};
    EXPECT_EQ(burst(3), each) << "one frame per mapped VLAN, one untagged";
    for (uint32_t hwbd : {d100_, d200_, own_}) EXPECT_NE(request(hwbd, want_), 0u) << hwbd;
    EXPECT_EQ(e_->multi_mac_retry_count, 1);
    vmksim_ClockAdvance(KR_MM_RETRY_USEC - 1);
    EXPECT_TRUE(burst(0).empty());
    vmksim_ClockAdvance(1);
    EXPECT_EQ(burst(3), each);
    EXPECT_EQ(e_->multi_mac_retry_count, 2);
    vmksim_ClockAdvance(KR_MM_RETRY_USEC);
    EXPECT_EQ(burst(3), each);
    EXPECT_EQ(e_->multi_mac_clean, nullptr);
    EXPECT_EQ(e_->multi_mac_retry_count, 0);
    vmksim_ClockAdvance(2 * KR_MM_RETRY_USEC);
    EXPECT_TRUE(burst(0).empty());
    EXPECT_EQ(lines("Cache Node Inserted First"), 3u);
    EXPECT_EQ(lines("Existing entry in hwbd list"), 0u) << "the retries enter no request";
    // Sent nothing more once the record is gone.
    wyr_send_multi_mac_clean_pkt(kPort);
    EXPECT_TRUE(burst(0).empty());
}

// The requests the sender enters for itself clean its own table too: the
// frame's network-order addresses find the entries' host-order ones.
TEST_F(Clean, TheOwnRequestsTakeTheMacsLearntBehindTheOldHost)
{
    struct Entry {
        const char *name;
        uint8_t last;
        uint32_t vtep;
        bool stays;
    };
    const Entry entries[] = {
        {"behind the first VTEP", 1, kVtep1, false},
        {"behind the second VTEP", 2, kVtep2, false},
        {"behind another VTEP", 3, 0x0A0A0A0A, true},
        {"behind the first VTEP byte-swapped", 4, __builtin_bswap32(kVtep1), true},
    };
    auto mac = [](uint8_t last) { return std::array<uint8_t, 6>{0x00, 0x50, 0x56, 0x00, 0x64, last}; };
    for (const Entry &e : entries) {
        kr_bridge_rtnode_t *n = kr_rtnode_alloc();
        ASSERT_NE(n, nullptr);
        memcpy(n->brt_addr, mac(e.last).data(), 6);
        n->brt_ltl = 17;
        n->brt_remote_ip = e.vtep;
        n->bd = (uint16_t)d100_;
        ASSERT_EQ(bridge_rtnode_insert(&ft, n, (uint16_t)d100_), 0);
    }
    moved(kOldModule, {kVtep1, kVtep2});
    wyr_send_multi_mac_clean_pkt(kPort);
    ASSERT_EQ(burst(3).size(), 3u);
    // Real time: the walker is a world of its own.
    for (int i = 0; i < 2500 && request(d100_, want_) != KR_MM_PROCESSED; i++) usleep(2000);
    ASSERT_EQ(request(d100_, want_), KR_MM_PROCESSED);
    for (const Entry &e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(bridge_rtexist(&ft, mac(e.last).data(), (uint16_t)d100_) != 0, e.stays);
    }
}

TEST_F(Clean, AMappingToTheOwnDomainSendsNoUntaggedFrame)
{
    e_->hw_bd = d100_;
    moved(kOldModule, {kVtep1, kVtep2});
    wyr_send_multi_mac_clean_pkt(kPort);
    EXPECT_EQ(burst(2), (std::vector<std::string>{"60 0 100", "60 0 200"}));
    EXPECT_NE(request(d100_, want_), 0u);
    EXPECT_NE(request(d200_, want_), 0u);
    EXPECT_EQ(request(own_, want_), 0u);
}

TEST_F(Clean, ThisHostsOwnModuleSendsNothingAndDropsTheRecord)
{
    moved(kCard, {kVtep1});
    wyr_send_multi_mac_clean_pkt(kPort);
    EXPECT_TRUE(burst(0).empty());
    EXPECT_EQ(e_->multi_mac_clean, nullptr);
    EXPECT_EQ(e_->multi_mac_retry_count, 0);
    // Neither a port without mappings nor one that is no multi-MAC port sends.
    moved(kOldModule, {kVtep1});
    e_->multi_mac_capable = 0;
    wyr_send_multi_mac_clean_pkt(kPort);
    EXPECT_TRUE(burst(0, false).empty());
    EXPECT_NE(e_->multi_mac_clean, nullptr) << "kept for a later transition";
}

TEST_F(Clean, AForwardingTransitionDuringTheSeriesStartsNoSecondOne)
{
    moved(kOldModule, {kVtep1, kVtep2});
    wyr_send_multi_mac_clean_pkt(kPort);
    EXPECT_EQ(burst(3).size(), 3u);
    // The port goes forwarding again while the retry is armed.
    wyr_send_multi_mac_clean_pkt(kPort);
    wyr_send_multi_mac_clean_pkt(kPort | KR_LTL_PRIV_FLAG);
    EXPECT_TRUE(burst(0).empty());
    EXPECT_EQ(e_->multi_mac_retry_count, 1);
    vmksim_ClockAdvance(KR_MM_RETRY_USEC);
    EXPECT_EQ(burst(3).size(), 3u);
    vmksim_ClockAdvance(KR_MM_RETRY_USEC);
    EXPECT_EQ(burst(3).size(), 3u);
    EXPECT_EQ(e_->multi_mac_clean, nullptr);   // freed once: the stop checks the heap
    vmksim_ClockAdvance(3 * KR_MM_RETRY_USEC);
    EXPECT_TRUE(burst(0).empty());
}

TEST_F(Clean, DestroyingThePortStopsTheSeries)
{
    moved(kOldModule, {kVtep1});
    wyr_send_multi_mac_clean_pkt(kPort);
    EXPECT_EQ(burst(3, false).size(), 3u);
    kr_destroy_port(kPort, nullptr);
    EXPECT_EQ(e_->multi_mac_retry_timer, nullptr);
    vmksim_ClockAdvance(3 * KR_MM_RETRY_USEC);
    EXPECT_TRUE(burst(0).empty());
}

TEST_F(Clean, TransitionsRetriesAndTheSeriesEndRacing)
{
    std::atomic<bool> go{true};
    std::thread clock([&] {
        while (go.load()) {
            vmksim_ClockAdvance(KR_MM_RETRY_USEC);
            usleep(500);
        }
    });
    for (int round = 0; round < 20; round++) {
        moved(kOldModule, {kVtep1, (uint32_t)round});
        std::vector<std::thread> senders;
        for (int t = 0; t < 3; t++)
            senders.emplace_back([] {
                for (int i = 0; i < 20; i++) {
                    wyr_send_multi_mac_clean_pkt(kPort);
                    usleep(200);
                }
            });
        // The series ends wherever it is, as at the port's destruction, before
        // the next record comes; on odd rounds while the senders still run.
        if (round % 2 == 1) kr_multi_mac_clean_release(e_);
        for (std::thread &s : senders) s.join();
        if (round % 2 == 0) kr_multi_mac_clean_release(e_);
    }
    go = false;
    clock.join();
    burst(0, false);
}

}  // namespace
