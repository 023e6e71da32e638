// libFuzzer target for QoS classification and marking over the records the
// agent downloads: each input is a count byte (1 to 4), that many policy
// nodes (a u16 length, little-endian, and the node image) added as nodes 0
// to 3 through the node operation in a block of exactly their length and
// committed, then a frame. The frame, parsed as the frame path parses it,
// is classified against every node and against a policy of all of them
// (nested maps may name each other in any way), marked with DSCP and
// precedence in both forms and tagged. The same policy is installed on the
// port: the ingress list stage, which walks the classes as the commit laid
// them out, must count the class and filter that the walk over the stored
// records picks, and ask for the same header fields. After every input the
// QoS tables are emptied and the QoS heap, the packets and the contexts are
// as before.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dp_fuzz_start.h"
#include "kr_bytes.h"
#include "krpacket.h"
#include "krparse.h"
#include "krporttable.h"
#include "krqos.h"
#include "krqos_table.h"
#include "vmkapi_pkt.h"

namespace {

constexpr uint32_t kPort = 50;
uint32_t g_blocks = 0;

void start()
{
    dp_fuzz_start("qos_class_fuzz", "qosclass");
    if (kr_qos_table_init() != 0) dp_fuzz_fail("the QoS tables did not start");
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    if (kr_create_port(kPort, type) != 0) dp_fuzz_fail("no port");
    kr_debug_print_krqos |= KR_LVL_DEBUG;
    g_blocks = qos_heap->objects;
}

void add_node(uint32_t id, const uint8_t *data, uint32_t len)
{
    // The operation's buffer: node id, pool id, the image; exactly its size.
    const uint32_t size = 8 + len;
    std::unique_ptr<uint8_t[]> b(new uint8_t[size]);
    kr_put_le32(b.get(), id);
    kr_put_le32(b.get() + 4, 0);
    memcpy(b.get() + 8, data, len);
    uint32_t count = size;
    (void)kr_qos_add_pnode(1, b.get(), &count);
}

// The policy of classes 0 to n - 1 (class map i for class i, no policer, no
// set action).
std::vector<uint8_t> policy_of(uint32_t n)
{
    std::vector<uint8_t> policy(KR_QOS_POLICY_HDR + n * KR_QOS_AG_SIZE, 0);
    kr_put_le32(policy.data(), n);
    for (uint32_t id = 0; id < n; id++) {
        uint8_t *g = &policy[KR_QOS_POLICY_HDR + id * KR_QOS_AG_SIZE];
        kr_put_le64(g + KR_QOS_AG_CLASSMAP, id);
        kr_put_le32(g + KR_QOS_AG_POLICER, 0xFFFFFFFF);
    }
    return policy;
}

// Policy 0 and an ingress instance of it on the port, staged in session 1.
void stage_policy(uint32_t n)
{
    const std::vector<uint8_t> policy = policy_of(n);
    std::vector<uint8_t> b(4 + policy.size());
    kr_put_le32(b.data(), 0);
    memcpy(b.data() + 4, policy.data(), policy.size());
    uint32_t count = (uint32_t)b.size();
    (void)kr_qos_add_policy(1, b.data(), &count);
    uint8_t req[KR_QOS_INST_REQ_SIZE] = {};
    kr_put_le32(req, 1);
    uint8_t *desc = req + KR_QOS_IR_PINST;
    kr_put_le32(desc + 8, 1);
    desc[12] = KR_QOS_USE_INGRESS;
    kr_put_le32(desc + 15, kPort);
    uint8_t result[KR_QOS_RESULT_SIZE];
    (void)kr_qos_add_inst(1, req, result);
    (void)kr_qos_verify(1, result);
}

// The list stage against the walk over the stored policy, when the commit
// installed the instance.
void compare_list_stage(kr_packet_ctx_t *ctx)
{
    kr_qos_config_read_lock();
    const kr_qos_dp_pinst_t *in = kr_qos_slot(0, kPort, KR_QOS_SLOT_INGRESS)->pinst;
    const uint8_t *stored = kr_qos_policy_config_table[0].policy;
    int32_t filter = -1, cls = -1;
    const uint32_t used = ctx->hdrs_used;
    if (in != nullptr && stored != nullptr && in->class_stats != nullptr) {
        ctx->hdrs_used = 0;
        cls = kr_qos_classify(ctx, stored, &filter);
    }
    const uint32_t walked = ctx->hdrs_used;
    kr_qos_config_read_unlock();
    if (in == nullptr || stored == nullptr || in->class_stats == nullptr) return;
    std::vector<uint64_t> want;
    for (uint32_t c = 0; c < in->classmap_cnt; c++) {
        want.push_back(in->class_stats[c].packets + ((int32_t)c == cls ? 1 : 0));
        for (uint32_t f = 0; f < in->class_stats[c].nfilters; f++)
            want.push_back(in->class_stats[c].filters[f].packets + ((int32_t)c == cls && (int32_t)f == filter ? 1 : 0));
    }
    ctx->hdrs_used = 0;
    (void)kr_port_ingress_qos_list(ctx);
    if (ctx->hdrs_used != walked) dp_fuzz_fail("the list stage asked for other fields than the walk");
    ctx->hdrs_used |= used;
    std::vector<uint64_t> got;
    for (uint32_t c = 0; c < in->classmap_cnt; c++) {
        got.push_back(in->class_stats[c].packets);
        for (uint32_t f = 0; f < in->class_stats[c].nfilters; f++) got.push_back(in->class_stats[c].filters[f].packets);
    }
    if (got != want) dp_fuzz_fail("the list stage counted another class or filter than the walk picks");
}

void mark(kr_packet_ctx_t *ctx, uint32_t type, uint32_t value, bool list)
{
    uint8_t sa[KR_QOS_SA_SIZE] = {};
    kr_put_le32(sa + KR_QOS_SA_TYPE, type);
    kr_put_le32(sa + KR_QOS_SA_VALUE, value);
    if (list)
        kr_qos_list_set(ctx, sa);
    else
        kr_qos_set(ctx, sa);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        start();
        started = true;
    }
    if (size < 1) return 0;
    const dp_fuzz_held_t before = dp_fuzz_held();
    const uint32_t n = 1 + data[0] % 4;
    size_t off = 1;
    uint8_t open[4] = {0, 0, 0, 0};
    if (kr_qos_open(1, open) != 0) dp_fuzz_fail("the session did not open");
    for (uint32_t id = 0; id < n && off + 2 <= size; id++) {
        uint32_t len = kr_get_le16(data + off);
        off += 2;
        if (len > size - off) len = (uint32_t)(size - off);
        add_node(id, data + off, len);
        off += len;
    }
    stage_policy(n);
    uint8_t result[KR_QOS_RESULT_SIZE];
    (void)kr_qos_commit(1, result);
    const uint32_t flen = (uint32_t)(size - off);
    if (flen >= 14) {
        vmk_PktHandle *pkt = vmksim_PktCreate(data + off, flen, flen, 0);
        kr_packet_ctx_t *ctx = pkt != nullptr ? kr_alloc_packet_context() : nullptr;
        if (ctx != nullptr) {
            kr_packet_setup_context(ctx, pkt, kPort);
            if (kr_packet_parse_basic(ctx, kr_get_valid_port_entry(kPort), 0, -1) == 0) {
                kr_platform_pktlist_enqueue(ctx->pktlist, ctx->platform_pkt, nullptr);
                ctx->list_pkts = 1;
                ctx->list_bytes = ctx->length;
                const std::vector<uint8_t> policy = policy_of(n);
                kr_qos_config_read_lock();
                for (uint32_t id = 0; id < n; id++) (void)kr_qos_class_match(ctx, id);
                int32_t filter = 0;
                (void)kr_qos_classify(ctx, policy.data(), &filter);
                kr_qos_config_read_unlock();
                compare_list_stage(ctx);
                mark(ctx, KR_QOS_SET_DSCP, data[0], false);
                mark(ctx, KR_QOS_SET_PREC, data[0], true);
                mark(ctx, KR_QOS_SET_DSCP, data[0] >> 2, true);
                mark(ctx, KR_QOS_SET_QOS_GROUP, data[0], true);
                (void)kr_qos_tag_packet(data[0], ctx->platform_pkt);
            }
            if (ctx->pktlist != nullptr && kr_platform_pktlist_size(ctx->pktlist) != 0)
                kr_platform_pktlist_free(ctx->pktlist);
            else if (ctx->platform_pkt != nullptr)
                kr_platform_free_packet(ctx->platform_pkt);
            kr_free_packet(ctx);
        } else if (pkt != nullptr) {
            vmk_PktRelease(pkt);
        }
    }
    kr_qos_abort(1);
    kr_qos_clear_tables(0);
    for (uint32_t id = 0; id < 4; id++) kr_qos_del_pnode(id);
    if (qos_heap->objects != g_blocks) dp_fuzz_fail("QoS heap blocks left behind");
    dp_fuzz_check_returned(before, "a packet left alive or released twice");
    return 0;
}
