// The service data path in a running host: the heap and pool its start made
// in keltar's listings, its five stages in the scheduler's records, and its
// operations through the data path's device with their records, byte for
// byte where the layout is the caller's; the modules then unload cleanly.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "running_host.h"

namespace {

using krtest::lines;
using krtest::run;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kInbandLtl = 1;   // a port every started host has

class SdpHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        host_ = new krtest::running_host("sdp_host_test");
        if (host_->ready()) device_ok_ = kr_dpa_api_init() == 0;
    }
    static void TearDownTestSuite()
    {
        kr_dpa_api_exit();
        if (host_ != nullptr) {
            EXPECT_EQ(host_->stop(), 0) << "the modules unload cleanly";
            // The heap layer's exit at unload fails while any heap is left,
            // the flow manager's among them.
            EXPECT_EQ(host_->log("dravik").find("kr_heap_exit() failed"), std::string::npos);
        }
        delete host_;
        host_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(host_->ready()) << "vmkhost did not start";
        ASSERT_TRUE(device_ok_) << "the data path's device";
    }
    static std::string keltar(const std::string &args)
    {
        return run("KR_HOST_ROOT='" + host_->root() + "' " KR_KELTAR " " + args + " 2>/dev/null");
    }
    // The numbers of a listing's row whose name (possibly of several words) is 'name'.
    static std::vector<std::string> row(const std::string &listing, const std::string &name)
    {
        for (const std::string &r : lines(listing)) {
            std::istringstream in(r);
            std::vector<std::string> words;
            for (std::string w; in >> w;) words.push_back(w);
            std::string joined;
            size_t i = 0;
            for (; i < words.size() && !isdigit((unsigned char)words[i][0]); i++)
                joined += (joined.empty() ? "" : " ") + words[i];
            if (joined == name) return std::vector<std::string>(words.begin() + (long)i, words.end());
        }
        return {};
    }
    static int in(uint32_t op, uint32_t arg, Bytes rec) { return kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_IN, rec.data(), (uint32_t)rec.size(), nullptr); }
    static int out(uint32_t op, uint32_t arg, Bytes &rec)
    {
        return kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_OUT, rec.data(), (uint32_t)rec.size(), nullptr);
    }
    static int counted_out(uint32_t op, uint32_t arg, Bytes &rec, uint32_t *count)
    {
        return kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_OUT | KR_DPA_COUNTED, rec.data(), 0, count);
    }

    static krtest::running_host *host_;
    static bool device_ok_;
};
krtest::running_host *SdpHost::host_ = nullptr;
bool SdpHost::device_ok_ = false;

TEST_F(SdpHost, HeapPoolAndStagesOfTheStart)
{
    // Objs ObjBytes Denied DenBytes Min Max MaxObj
    const std::vector<std::string> heap = row(keltar("show heap"), "vns-sdp");
    ASSERT_EQ(heap.size(), 7u) << keltar("show heap");
    EXPECT_EQ(heap[4], "115720");
    EXPECT_EQ(heap[5], "246792");
    EXPECT_GT(std::stoul(heap[0]), 0u) << "the tables are in it";
    // OSize Pages Min Max LWM HWM Total Avail
    const std::vector<std::string> pool = row(keltar("show mempool"), "vns-ctrlpkt");
    ASSERT_EQ(pool.size(), 8u) << keltar("show mempool");
    EXPECT_GE(std::stoul(pool[0]), 2048u);
    EXPECT_EQ(pool[3], "512");
    EXPECT_GE(std::stoul(pool[6]), 256u);
    struct Stage {
        uint32_t stage;
        const char *name;
        bool func, list;
    };
    for (const Stage &s : {Stage{2, "IngressVNS", true, true}, Stage{28, "EgressVNSTerm", true, true},
                           Stage{22, "EgressVNSInt", true, false}, Stage{23, "EgressVNSTransp", true, true},
                           Stage{12, "EncapVNSList", false, true}}) {
        SCOPED_TRACE(s.name);
        Bytes rec(KR_SCHED_STAGE_REC_SIZE, 0);
        ASSERT_EQ(out(KR_OP_GET_SCHED_STAGE, s.stage, rec), 0);
        EXPECT_EQ(rec[1], s.func ? 1 : 0);
        EXPECT_EQ(rec[3], s.list ? 1 : 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&rec[72])), s.name);
    }
}

// The flow manager's heaps, made at full size by the start.
TEST_F(SdpHost, TheFlowManagersHeaps)
{
    struct Heap {
        const char *name, *min, *max;
    };
    const std::string listing = keltar("show heap");
    for (const Heap &h : {Heap{"vns-ht", "2297976", "2297976"}, Heap{"vns-ft", "1708152", "1708152"},
                          Heap{"vns-ct", "856184", "856184"}, Heap{"vns-tmr", "4880", "1082128"},
                          Heap{"vns-htlocks", "20480", "20480"}, Heap{"vns-ctlocks", "8192", "8192"}}) {
        SCOPED_TRACE(h.name);
        // Objs ObjBytes Denied DenBytes Min Max MaxObj
        const std::vector<std::string> heap = row(listing, h.name);
        ASSERT_EQ(heap.size(), 7u) << listing;
        EXPECT_EQ(heap[4], h.min);
        EXPECT_EQ(heap[5], h.max);
        EXPECT_GT(std::stoul(heap[0]), 0u) << "its tables are in it";
        EXPECT_EQ(heap[2], "0") << "nothing refused";
    }
}

TEST_F(SdpHost, OperationsThroughTheDevice)
{
    // 454 and 458: a setting and its reading.
    Bytes set(KR_VNS_SET_REC_SIZE, 0);
    kr_put_le32(&set[0], 0x4321);
    kr_put_le32(&set[4], 1);
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_VNS_SDP_SET, KR_VNS_SET_VALUE, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, set.data(),
                                    (uint32_t)set.size(), nullptr),
              0);
    Bytes info(KR_VNS_INFO_SIZE, 0);
    ASSERT_EQ(out(KR_OP_VNS_SDP_GET_INFO, 1, info), 0);
    EXPECT_EQ(kr_get_le16(&info[KR_VNS_INFO_VALUE]), 0x4321);
    EXPECT_EQ(out(KR_OP_VNS_SDP_GET_INFO, 7, info), 2) << "past the seven settings";
    Bytes stats(KR_VNS_STATS_SIZE, 0xEE);
    ASSERT_EQ(out(KR_OP_VNS_SDP_GET_STATS, 0, stats), 0);
    EXPECT_EQ(stats, Bytes(KR_VNS_STATS_SIZE, 0));

    // 697 and 459: a layer-3 node, online at once.
    Bytes node(KR_VNS_VSN_CFG_SIZE, 0);
    kr_put_le16(&node[KR_VSNC_INDEX], 9);
    node[KR_VSNC_VALID] = 1;
    node[KR_VSNC_L3] = 1;
    kr_put_be32(&node[KR_VSNC_IP], 0x0a0b0c0d);
    node[KR_VSNC_TYPE] = 3;
    ASSERT_EQ(in(KR_OP_VNS_SDP_VSN_CFG, 0, node), 0);
    EXPECT_EQ(in(KR_OP_VNS_SDP_VSN_CFG, 0, Bytes(node.begin(), node.end() - 1)), 2) << "a record one byte short";
    Bytes vsn(KR_VNS_VSN_INFO_SIZE, 0xEE);
    ASSERT_EQ(out(KR_OP_VNS_SDP_GET_VSN_INFO, 9, vsn), 0);
    Bytes want(KR_VNS_VSN_INFO_SIZE, 0);
    want[KR_VSNI_CONFIGURED] = 1;
    want[KR_VSNI_ONLINE] = 1;
    kr_put_be32(&want[KR_VSNI_IP], 0x0a0b0c0d);
    want[KR_VSNI_L3] = 1;
    want[KR_VSNI_TYPE] = 3;
    want[KR_VSNI_VERSION] = 2;
    want[KR_VSNI_VERSION_BITMAP] = 4;
    EXPECT_EQ(vsn, want);
    EXPECT_EQ(out(KR_OP_VNS_SDP_GET_VSN_INFO, 256, vsn), 2);

    // 564 and 575, counted.
    Bytes counters(KR_VNS_PKTSTATS_SIZE, 0xEE);
    uint32_t count = KR_VNS_PKTSTATS_SIZE;
    ASSERT_EQ(counted_out(KR_OP_VNS_SDP_GET_PKTSTATS, 9, counters, &count), 0);
    EXPECT_EQ(counters, Bytes(KR_VNS_PKTSTATS_SIZE, 0));
    count = KR_VNS_PKTSTATS_SIZE - 1;
    EXPECT_EQ(counted_out(KR_OP_VNS_SDP_GET_PKTSTATS, 9, counters, &count), 2);
    Bytes counts(KR_VNS_VSNBD_SIZE, 0xEE);
    count = KR_VNS_VSNBD_SIZE;
    ASSERT_EQ(counted_out(KR_OP_VNS_SDP_GET_GENERICDATA, KR_VNS_GENERICDATA_VSNBD, counts, &count), 0);
    EXPECT_EQ(counts, Bytes(KR_VNS_VSNBD_SIZE, 0)) << "a layer-3 node is in no bridge domain";

    // 606 and 699: the agent's ping to it and a version probe. No layer-3
    // service interface leads to the node: the sends fail (1).
    Bytes ping(KR_VNS_PING_REQ_SIZE, 0);
    kr_put_be32(&ping[KR_VNSP_IP], 0x0a0b0c0d);
    EXPECT_EQ(in(KR_OP_VNS_SDP_VSN_PING, 0, ping), 1);
    Bytes probe(KR_VNS_PROBE_REQ_SIZE, 0);
    kr_put_le16(&probe[KR_VNSV_INDEX], 9);
    kr_put_be32(&probe[KR_VNSV_IP], 0x0a0b0c0d);
    EXPECT_EQ(in(KR_OP_VNS_SDP_VSN_VERSION_PROBE, 0, probe), 1);
    kr_put_le16(&probe[KR_VNSV_INDEX], 300);
    EXPECT_EQ(in(KR_OP_VNS_SDP_VSN_VERSION_PROBE, 0, probe), 2);

    // 698 and 702: a path through the node; 456 binds the in-band port to it.
    Bytes path(KR_VNS_SVCPATH_CFG_SIZE, 0);
    kr_put_le16(&path[KR_SPC_INDEX], 5);
    path[KR_SPC_VALID] = 1;
    path[KR_SPC_SINGLE_NODE] = 1;
    path[KR_SPC_NUM_SVCS] = 1;
    kr_put_le16(&path[KR_SPC_SVCS + KR_SPC_SVC_VSN], 9);
    kr_put_le32(&path[KR_SPC_SVCS + KR_SPC_SVC_PROFILE_ID], 77);
    ASSERT_EQ(in(KR_OP_VNS_SDP_SVCPATH_CFG, 0, path), 0);
    path[KR_SPC_NUM_SVCS] = 5;
    EXPECT_EQ(in(KR_OP_VNS_SDP_SVCPATH_CFG, 0, path), 2) << "more services than a path holds";
    Bytes got(KR_VNS_SVCPATH_INFO_SIZE, 0xEE);
    ASSERT_EQ(out(KR_OP_VNS_GET_SVCPATH_INFO, 5, got), 0);
    EXPECT_EQ(got[KR_SPI_VALID], 1);
    EXPECT_EQ(got[KR_SPI_NUM_SVCS], 1);
    EXPECT_EQ(kr_get_le16(&got[KR_SPI_SVCS + KR_SPI_SVC_VSN]), 9);
    EXPECT_EQ(kr_get_le32(&got[KR_SPI_SVCS + KR_SPI_SVC_PROFILE_ID]), 77u);
    Bytes bind(KR_VNS_PPCFG_SIZE, 0);
    kr_put_le16(&bind[KR_VNSB_SVCPATH], 5);
    kr_put_le32(&bind[KR_VNSB_LTL], kInbandLtl);
    ASSERT_EQ(in(KR_OP_VNS_SDP_PPCFG, KR_VNS_PPCFG_BIND, bind), 0);
    Bytes pi(KR_PORT_INFO_SIZE, 0);
    ASSERT_EQ(out(KR_OP_GET_PORT_INFO, kInbandLtl, pi), 0);
    EXPECT_EQ(kr_get_le16(&pi[KR_PI_SERVICE_PATH]), 5);
    // 552: the organisation flag, shown beside it.
    Bytes org(KR_VNS_ORGCFG_SIZE, 0);
    kr_put_le32(&org[KR_VNSO_LTL], kInbandLtl);
    org[KR_VNSO_ENABLED] = 1;
    ASSERT_EQ(in(KR_OP_VNS_SDP_ORGCFG, KR_VNS_ORGCFG_SET, org), 0);
    ASSERT_EQ(out(KR_OP_GET_PORT_INFO, kInbandLtl, pi), 0);
    EXPECT_EQ(pi[KR_PI_VNS_ORG], 1);
    ASSERT_EQ(in(KR_OP_VNS_SDP_PPCFG, KR_VNS_PPCFG_UNBIND, bind), 0);
    org[KR_VNSO_ENABLED] = 0;
    ASSERT_EQ(in(KR_OP_VNS_SDP_ORGCFG, KR_VNS_ORGCFG_SET, org), 0);
    // The node goes again.
    node[KR_VSNC_VALID] = 0;
    EXPECT_EQ(in(KR_OP_VNS_SDP_VSN_CFG, 0, node), 0);
    EXPECT_EQ(in(KR_OP_VNS_SDP_VSN_CFG, 0, node), 1) << "deleted already";
}

}  // namespace
