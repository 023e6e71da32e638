// The LACP agent's information answers: an uplink information request of 10
// uplinks and a channel information request of 8 channels of 4 members, each
// through its handler on a running host's data path (the request decoded,
// every uplink looked up and its 280-byte record filled, the answer encoded),
// reported as time per record, beside one bare codec call (one record
// encoded) and one bare data-path call measured in the same run. The target,
// under 10 us per record, is reported, never enforced. The answer's send is
// left out: the handler gets a message with no packet behind it.
//
//   lacp_info_bench [--quick] [--rounds N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_env.h"
#include "if_index.h"
#include "kr_lacp_db.h"
#include "kr_lacp_fsm_ac.h"
#include "kragent.h"
#include "krdebug.h"
#include "krfsm.h"
#include "krheap.h"
#include "krlacpagent.h"
#include "rix_agents_lacp_codecs.h"
#include "sup_msgs_agents.h"

namespace {

constexpr uint32_t kCard = 5, kFirstLtl = 17, kUplinks = 32, kChannels = 8, kPerChannel = 4, kListed = 10;

int fail(const std::string &why)
{
    fprintf(stderr, "lacp_info_bench: %s\n", why.c_str());
    return 1;
}

uint32_t uplink_ifindex(uint32_t ltl)
{
    if_index_t i = 0;
    if_index_rix_eth_init(&i, kCard, ltl - kFirstLtl, 0);
    return i;
}

uint32_t pc_ifindex(uint32_t channel)
{
    if_index_t i = 0;
    if_index_eth_port_channel_init(&i, channel);
    return i;
}

// An aggregated uplink with every field of its record set.
bool make_port(uint32_t ltl, kr_lacp_channel_t *c)
{
    kr_lacp_port_t *p = kr_lacp_db_port_create(ltl);
    if (p == nullptr) return false;
    p->config.channel_no = c->channel_no;
    p->config.mode = KR_LACP_MODE_ACTIVE;
    p->config.priority = 0x80;
    p->fsm.cur_state = KR_LACP_ST_COLLECTING_AND_DISTRIBUTING;
    for (uint32_t i = 0; i < KR_LACP_STATS; i++) p->stats[i] = 1000 + i;
    p->sel_info.curr_sel = 5;
    p->lag_id.low = {32768, {0x02, 0xa7, 0xc3, 0x00, 0x00, 0x3c}, (uint16_t)c->channel_no, 0x80, (uint16_t)ltl};
    p->lag_id.high = {65535, {0x52, 0x54, 0x00, 0x12, 0x34, 0x56}, 17, 0xff, 2};
    p->actor_oper = {32768, {0x02, 0xa7, 0xc3, 0x00, 0x00, 0x3c}, (uint16_t)c->channel_no, 0x80, (uint16_t)(0x600 | (ltl - 16)), 0x3d, 0};
    p->partner_oper = {65535, {0x52, 0x54, 0x00, 0x12, 0x34, 0x56}, 17, 0xff, 2, 0x3d, 0};
    p->aggr_time.sec = 1800000000 - 3600;
    // Linked as the port utilities link a member.
    p->channel_entry = c;
    p->chan_prev = nullptr;
    p->chan_next = c->port_list;
    if (c->port_list != nullptr) c->port_list->chan_prev = p;
    c->port_list = p;
    c->num_ifs++;
    return true;
}

template <typename F>
double time_us(uint32_t rounds, F fn)
{
    auto t = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < rounds; i++) fn();
    return bench::us_since(t);
}

}  // namespace

int main(int argc, char **argv)
{
    uint32_t rounds = 2000;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--quick") == 0) rounds = 50;
        else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = (uint32_t)strtoul(argv[++i], nullptr, 10);
        else {
            fprintf(stderr, "usage: lacp_info_bench [--quick] [--rounds N]\n");
            return 2;
        }
    }
    bench::host_parts_t parts;
    parts.program = "lacp_info_bench";
    parts.root = "lacp_info";
    parts.card = kCard;
    parts.uplinks = kUplinks;
    parts.virtual_clock_s = 1800000000;
    parts.dov = false;
    if (!bench::host_start(parts)) return 1;
    if (kr_fsm_init() != 0) return fail("no state-machine library");
    kr_lacp_heap = kr_heap_create("LACP Agent", 102400, 1024000);
    if (kr_lacp_heap == KR_HEAP_NULL || kr_lacp_fsm_init() != 0 || kr_lacp_db_init() != 0) return fail("no LACP agent");
    // The answer's failed send would be logged every round.
    kr_debug_print_krlacpagent = 0;

    for (uint32_t ch = 1; ch <= kChannels; ch++) {
        kr_lacp_channel_t *c = kr_lacp_db_pc_create(ch);
        if (c == nullptr) return fail("no channel entry");
        for (uint32_t m = 0; m < kPerChannel; m++)
            if (!make_port(kFirstLtl + (ch - 1) * kPerChannel + m, c)) return fail("no port entry");
    }
    std::vector<uint32_t> uplinks, channels;
    for (uint32_t i = 0; i < kListed; i++) uplinks.push_back(uplink_ifindex(kFirstLtl + i));
    for (uint32_t ch = 1; ch <= kChannels; ch++) channels.push_back(pc_ifindex(ch));
    std::vector<uint8_t> eth_req = sup_peer::build_lacp_info_req(1, 37, uplinks);
    std::vector<uint8_t> ch_req = sup_peer::build_lacp_info_req(2, 22, channels);
    mts_msg_t handle = {MTS_MSG_MAGIC, nullptr, 0, 0};

    // One record, encoded alone.
    rix_agents_eth_lacp_info_t rec{};
    kr_lacp_fill_eth_info(uplinks[0], &rec, kr_lacp_db_get_port(kFirstLtl));
    uint32_t codec_failures = 0;
    auto encode_one = [&] {
        uint8_t *tlv = nullptr;
        uint32_t alloc = 0, used = 0;
        if (rix_agents_eth_lacp_info_to_tlv(&rec, &tlv, &alloc, 0, &used, 0) != 0) codec_failures++;
        if (tlv != nullptr) kr_heap_free(kr_agent_heap, tlv);
    };
    encode_one();
    if (codec_failures != 0) return fail("a record does not encode");

    const uint32_t objects = kr_lacp_heap->objects;
    const double eth = time_us(rounds, [&] {
        kr_lacp_agent_get_eth_info(&handle, KR_LACP_OPC_ETH_INFO, eth_req.data(), (uint32_t)eth_req.size());
    });
    const double chan = time_us(rounds, [&] {
        kr_lacp_agent_get_channel_info(&handle, KR_LACP_OPC_CHANNEL_INFO, ch_req.data(), (uint32_t)ch_req.size());
    });
    const double codec = time_us(rounds * 10, encode_one);
    const double bare_dp = bench::bare_call_us(2000);
    if (kr_lacp_heap->objects != objects) return fail("the answers leave blocks of the LACP heap behind");

    const double eth_rec = eth / rounds / kListed, ch_rec = chan / rounds / (kChannels * kPerChannel);
    const double one = codec / (rounds * 10);
    printf("lacp_info_bench: %u rounds\n", rounds);
    printf("  uplink information, %u records:         %8.2f us per answer, %6.2f us per record\n", kListed,
           eth / rounds, eth_rec);
    printf("  channel information, %u x %u records:    %8.2f us per answer, %6.2f us per record\n", kChannels,
           kPerChannel, chan / rounds, ch_rec);
    printf("  bare codec call (one record encoded):  %8.2f us   ratio per record %.1f (uplinks), %.1f (channels)\n",
           one, eth_rec / one, ch_rec / one);
    printf("  bare data-path call (operation 54):    %8.2f us\n", bare_dp);
    printf("  target under 10 us per record: %s\n", eth_rec < 10 && ch_rec < 10 ? "met" : "NOT met");

    for (uint32_t ltl = kFirstLtl; ltl < kFirstLtl + kUplinks; ltl++) kr_lacp_db_port_delete(ltl, 0);
    kr_lacp_db_exit(0);
    kr_lacp_fsm_exit();
    kr_heap_destroy(kr_lacp_heap, 1);
    kr_lacp_heap = KR_HEAP_NULL;
    kr_fsm_exit();
    bench::host_stop();
    return codec_failures != 0 ? 1 : 0;
}
