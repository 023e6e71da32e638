// The supervisor's port-channel membership message 148493 putting 32 uplinks
// into 8 channels of 4, and taking them out again.
//
// 1. The agent's handler in this program against a running host's data path
//    (through its character device): time and data-path calls per port, one
//    bare data-path call measured in the same run as the unit.
// 2. corvald on a running host with the supervisor test peer behind its
//    uplink: the time until the peer has the answer, and the longest gap
//    between the heartbeat answers the peer got meanwhile (it sends one every
//    20 ms), against the same loop with no message. The peer's own uplink
//    stays out of the channels, so that run has 31 members (the last channel 3).
// Figures are reported, never enforced.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "aipc.h"
#include "bench_env.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlog.h"
#include "krmempool.h"
#include "krportagent.h"
#include "sup_host.h"
#include "sup_msgs_pc.h"

namespace {

constexpr uint32_t kCard = 5, kUplinks = 32, kPerChannel = 4, kRounds = 20, kBare = 20000;
uint64_t calls;
uint32_t answers;

int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    calls++;
    return kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
}
int keep_answer(mts_msg_t *, const void *, uint32_t length)
{
    answers++;
    return (int)length;
}

using bench::us_since;

uint32_t uplink(uint32_t port)
{
    if_index_t i = 0;
    if_index_rix_eth_init(&i, kCard, port, 0);
    return i;
}

uint32_t channel_if(uint32_t channel)
{
    if_index_t i = 0;
    if_index_eth_port_channel_init(&i, channel);
    return i;
}

// Uplink ports 'first' on, 'n' of them, four to a channel (channels 100 on).
std::vector<sup_peer::pc_member> members(uint32_t first, uint32_t n)
{
    std::vector<sup_peer::pc_member> m;
    for (uint32_t i = 0; i < n; i++) m.push_back({uplink(first + i), channel_if(100 + i / kPerChannel), 0});
    return m;
}

int in_process()
{
    const uint8_t sup[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
    if (!bench::host_start({.program = "pc_bundle_bench", .root = "pcbundle-bench", .card = kCard, .uplinks = kUplinks,
                            .uplinks_up = true, .dpa_call = counting_call, .pixm_answers = keep_answer, .rix = true,
                            .sup = sup, .sup_state = KR_DOV_STATE_HB}))
        return 1;

    double bare = bench::bare_call_us(kBare);

    uint8_t frame[64] = {};
    memcpy(frame + 6, sup, 6);
    kr_upacket_t pak{};
    pak.mac_start = frame;
    pak.network_start = frame + 14;
    mts_msg_t m{};
    m.pak = &pak;
    const sup_peer::bytes add = sup_peer::build_pc_memb_vlans(1, 1, {10}, members(0, kUplinks));
    const sup_peer::bytes del = sup_peer::build_pc_memb_vlans(0, 2, {10}, members(0, kUplinks));
    double add_us = 0, del_us = 0, add_max = 0, del_max = 0;
    uint64_t add_calls = 0, del_calls = 0;
    // The message being handled, as the agent's dispatcher names it: the
    // cache's channel queries read the sender's table through it.
    rix_mts_req = &m;
    for (uint32_t r = 0; r < kRounds; r++) {
        calls = 0;
        auto t0 = std::chrono::steady_clock::now();
        kr_pixm_upd_pc_memb(&m, MTS_OPC_PIXM_PC_MEMB, const_cast<uint8_t *>(add.data()), (uint32_t)add.size());
        double us = us_since(t0);
        add_us += us;
        add_max = std::max(add_max, us);
        add_calls += calls;
        calls = 0;
        t0 = std::chrono::steady_clock::now();
        kr_pixm_upd_pc_memb(&m, MTS_OPC_PIXM_PC_MEMB, const_cast<uint8_t *>(del.data()), (uint32_t)del.size());
        us = us_since(t0);
        del_us += us;
        del_max = std::max(del_max, us);
        del_calls += calls;
    }
    rix_mts_req = nullptr;
    printf("in process, %u rounds, %u answers\n", kRounds, answers);
    printf("bare data-path call (op 54): %.2f us\n", bare);
    printf("add 32 uplinks into 8 channels of 4: %.2f ms per message (longest %.2f ms), %.1f us and %.1f data-path "
           "calls per port (%.1f bare calls)\n",
           add_us / kRounds / 1000, add_max / 1000, add_us / kRounds / kUplinks,
           (double)add_calls / kRounds / kUplinks, add_us / kRounds / kUplinks / bare);
    printf("remove them again (the last member of each channel tears it down): %.2f ms per message (longest %.2f ms), "
           "%.1f us and %.1f data-path calls per port (%.1f bare calls)\n",
           del_us / kRounds / 1000, del_max / 1000, del_us / kRounds / kUplinks,
           (double)del_calls / kRounds / kUplinks, del_us / kRounds / kUplinks / bare);
    bench::host_stop();
    return 0;
}

// ---- With corvald and the supervisor peer ---------------------------------------------

using sup_link::sup_session;

struct hb_window {
    double longest_ms = 0, answer_ms = -1;
    uint32_t heartbeats = 0, done = 0;   // done: members answered with status 0
};

// Heartbeats every 20 ms for 'ms' (or until the answer with 'token' is in
// once it is given), the longest gap between their answers, the window's
// start counting as one.
hb_window heartbeats(suptest::sup_host &h, sup_session &p, double ms, uint32_t token)
{
    hb_window w;
    auto start = std::chrono::steady_clock::now(), last = start, next_send = start;
    std::vector<uint64_t> pending;
    auto elapsed = [&] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(); };
    while (elapsed() < ms || (token != 0 && w.answer_ms < 0 && elapsed() < 30000)) {
        auto now = std::chrono::steady_clock::now();
        if (now >= next_send) {
            pending.push_back(p.send_heartbeat({int(suptest::CARD)}));
            next_send = now + std::chrono::milliseconds(20);
        }
        h.pump();
        for (auto it = pending.begin(); it != pending.end();) {
            if (p.take_heartbeat_resp(*it).has_value()) {
                auto at = std::chrono::steady_clock::now();
                w.longest_ms = std::max(w.longest_ms, std::chrono::duration<double, std::milli>(at - last).count());
                last = at;
                w.heartbeats++;
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        if (token != 0 && w.answer_ms < 0)
            for (const sup_session::answer &a : p.answers)
                if (a.opcode == MTS_OPC_PIXM_PC_MEMB && (a.rr_token & 0x7FFFFFFF) == token) {
                    w.answer_ms = elapsed();
                    uint8_t oper = 0;
                    uint32_t t = 0;
                    std::vector<sup_peer::pc_member> back;
                    if (sup_peer::parse_pc_memb(a.payload, &oper, &t, &back))
                        for (const sup_peer::pc_member &b : back) w.done += b.status == 0;
                }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return w;
}

int with_agent()
{
    suptest::sup_host h("pcbundle-agent");
    if (!h.ready()) {
        fprintf(stderr, "pc_bundle_bench: the agent's host did not start\n");
        return 1;
    }
    const sup_link::mac_t mac = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
    sup_session &p = h.add_peer(mac);
    if (!h.start_agent() || !h.join(p) || !h.insert(p)) {
        fprintf(stderr, "pc_bundle_bench: the agent did not join\n%s\n", h.agent_log().c_str());
        return 1;
    }
    const uint32_t n = kUplinks - 1;
    for (uint32_t i = 1; i <= n; i++) {
        std::string name = "vmnic" + std::to_string(i);
        h.host().ctl("port add dvs0 uplink " + name + " speed 10000 link up");
        h.host().ctl("port connect " + name);
        h.host().ctl("port up " + name);
        uint8_t w[4];
        kr_put_le32(w, 1);
        kr_dpa_call_indirect1(113, 17 + i, 2, w, 4, nullptr);
    }
    hb_window idle = heartbeats(h, p, 2000, 0);
    uint32_t token = 0x3001;
    p.send_raw(MTS_OPC_PIXM_PC_MEMB, sup_peer::build_pc_memb_vlans(1, token, {10}, members(1, n)), token);
    hb_window add = heartbeats(h, p, 2000, token);
    token++;
    p.send_raw(MTS_OPC_PIXM_PC_MEMB, sup_peer::build_pc_memb_vlans(0, token, {10}, members(1, n)), token);
    hb_window del = heartbeats(h, p, 2000, token);
    printf("corvald and the supervisor peer (%u uplinks, 8 channels): no message: longest heartbeat gap %.1f ms "
           "(%u heartbeats in 2 s)\n",
           n, idle.longest_ms, idle.heartbeats);
    printf("  add: %u of %u members done, answer after %.1f ms, longest heartbeat gap %.1f ms (%u heartbeats in the 2 s "
           "from the request)\n",
           add.done, n, add.answer_ms, add.longest_ms, add.heartbeats);
    printf("  remove: %u of %u members done, answer after %.1f ms, longest heartbeat gap %.1f ms (%u heartbeats)\n",
           del.done, n, del.answer_ms, del.longest_ms, del.heartbeats);
    return add.answer_ms < 0 || del.answer_ms < 0 ? 1 : 0;
}

}  // namespace

int main()
{
    int rc = in_process();
    if (rc != 0) return rc;
    return with_agent();
}
