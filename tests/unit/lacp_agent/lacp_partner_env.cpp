/*
 * Ties a simulated host running the agent's LACP code to a scripted partner process and gives the
 * tests helpers to drive both. PDUs the agent sends pass through a wrapper around its data-path
 * call into one shared link object; partner frames are injected at an uplink and come back through
 * the link's delivery callback into the protocol. The link, the partner process and several
 * recording containers live for the whole program, so the fixture resets them around each case.
 * The call wrapper has to be in place before the LACP environment starts, and the recorded state
 * is cleared after that start.
 */
#include "lacp_partner_env.h"

#include <cstring>
#include <map>
#include <sstream>

#include "aipc.h"
#include "dpa_platform.h"
#include "kr_bytes.h"
#include "kr_lacp_fsm_ac.h"
#include "kr_lacp_proto.h"
#include "kr_lacp_utils.h"
#include "krdebug.h"
#include "krdpa_indirect.h"
#include "lacp_env.h"
#include "running_host.h"

namespace lacp_partner {

namespace {

constexpr uint32_t OP_SET_OFFLOAD = 530, OP_SET_HEARTBEAT = 194, OP_SET_SYS_VLAN = 426;

// The agent's ARP/LACP port, and each uplink's own MAC: the data path sends
// the agent's PDUs with it.
void ports_made()
{
    agent_env::port("vnic", "_$none$L2ARP", "mac 02:00:00:00:00:10");
    for (uint32_t ltl = kFirstLtl; ltl < kFirstLtl + kUplinks; ltl++) {
        // The operation takes a plain six-byte buffer; LTL 17, for example, gets
        // 02:00:00:00:01:11.
        uint8_t mac[6];
        memcpy(mac, uplink_mac(ltl).data(), 6);
        agent_env::dp(KR_OP_SET_PORT_MAC_ADDR, ltl, KR_DPA_COPY_IN, mac, sizeof mac);
    }
}

agent_env::host_cfg config()
{
    agent_env::host_cfg c;
    c.name = "lacp_proto";
    c.uplinks = kUplinks;
    c.vnics = 1;
    c.peers = 1;
    c.handlers = true;
    c.ports_made = ports_made;
    return c;
}
::testing::Environment *const host_environment = agent_env::use_host(config());

std::string &start_failure()
{
    static std::string why;
    return why;
}

// Started once per program.
lacp_link::partner_proc &proc()
{
    static lacp_link::partner_proc p;
    static bool tried = false;
    // The flag is set before the attempt, so a failed start is not repeated for later cases; its
    // reason stays in start_failure() for the skip message.
    if (!tried) {
        tried = true;
        p.start(KR_LACP_PARTNER, &start_failure());
    }
    return p;
}

std::map<uint32_t, uint64_t> &last_rx()
{
    static std::map<uint32_t, uint64_t> m;
    return m;
}

lacp_link::link &the_link()
{
    // Built on first use, which also attempts to start the partner. A plain LacpHostTest goes
    // through here too but does not require the partner to be ready.
    static lacp_link::link l(proc(), [] {
        lacp_link::host_io io;
        io.ctl = agent_env::ctl;
        io.now_ms = now_ms;
        io.advance = agent_env::advance_us;
        io.deliver = [](uint8_t *n) {
            // The notification begins with the uplink's LTL in little-endian order, the key
            // last_rx_ms() looks up. The time is noted before the protocol handles the PDU.
            last_rx()[kr_get_le32(n)] = now_ms();
            kr_lacp_proto_rx_pdu(n);
        };
        io.device0 = KR_AIPC_DEVICE;
        io.first_ltl = kFirstLtl;
        io.uplinks = kUplinks;
        return io;
    }());
    return l;
}

// The environment's recorder, with the PDUs the data path took counted on
// their way past and operation 484 answered by the test.
kr_agent_dpa_call_fn_t recorder = nullptr;

int exchange_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    // A prepared answer is returned without going through the recorder, so such a call leaves no
    // record there. With lacp_port_info() empty the operation takes the normal path.
    if (op == KR_OP_GET_LACP_PORT_INFO && !lacp_port_info().empty()) {
        if (buf == nullptr || size < KR_LACP_PORT_INFO_SIZE) return 2;
        memcpy(buf, lacp_port_info().data(), KR_LACP_PORT_INFO_SIZE);
        return 0;
    }
    // The real call runs first because its result decides whether the PDU counts as sent: the link
    // hears only of successful transmits, with the length taken from count afterwards.
    int rc = recorder(op, arg, flags, buf, size, count);
    if (op == KR_OP_LACP_TX_PDU && rc == 0 && buf != nullptr && count != nullptr)
        the_link().host_sent(static_cast<const uint8_t *>(buf), *count);
    return rc;
}

std::vector<std::pair<uint32_t, uint32_t>> &system_vlans()
{
    static std::vector<std::pair<uint32_t, uint32_t>> v;
    return v;
}

int sys_vlan(uint32_t set, uint32_t ltl, uint32_t vlan)
{
    // The record holds the VLAN first and the LTL second, the reverse of the parameter order. LTL
    // 17 with VLAN 100 gives 64 00 00 00 11 00 00 00. The set argument, 1 to add and 0 to remove,
    // travels as the operation's argument.
    uint8_t rec[8];
    kr_put_le32(rec, vlan);
    kr_put_le32(rec + 4, ltl);
    return agent_env::dp(OP_SET_SYS_VLAN, set, KR_DPA_COPY_IN, rec, sizeof rec);
}

// Every channel entry back to free and every uplink out of its channel, so
// that each case starts from the data path's own start state.
void reset_channels()
{
    for (uint32_t index = 0; index < 8; index++) {
        uint8_t rec[1280] = {};
        agent_env::dp(121, index, KR_DPA_COPY_IN, rec, sizeof rec);
        // The slot number is the first word of each record and the second stays zero, so all 32
        // slots of the channel are written one by one.
        for (uint32_t sg = 0; sg < 32; sg++) {
            uint8_t c[8] = {};
            kr_put_le32(c, sg);
            agent_env::dp(135, index, KR_DPA_COPY_IN, c, sizeof c);
        }
        uint8_t none[4] = {};
        agent_env::dp(95, 561 + index, KR_DPA_COPY_IN, none, 4);
        agent_env::dp_set32(125, index, 0);
        agent_env::dp_set32(254, index, 4096);   // free
    }
    for (uint32_t ltl = kFirstLtl; ltl < kFirstLtl + kUplinks; ltl++) {
        agent_env::dp_set32(127, ltl, 0);
        agent_env::dp_set32(132, ltl, 8);
        agent_env::dp_set32(251, ltl, 32);
    }
}

void check(bool ok, const std::string &error)
{
    // A non-fatal failure lets helpers that return a value use this; the fatal ASSERT macros
    // compile only in functions returning void.
    if (!ok) ADD_FAILURE() << error;
}

}  // namespace

std::vector<std::string> partner(const std::string &command)
{
    std::vector<std::string> out;
    std::string error;
    check(the_link().partner(command, &out, &error), error);
    return out;
}

uint64_t now_ms() { return kr_lacp_utils_get_cur_time(); }

std::vector<host_pdu> &pdus() { return the_link().pdus; }

std::vector<host_pdu> pdus_of(uint32_t ltl)
{
    std::vector<host_pdu> out;
    for (const host_pdu &p : pdus())
        if (p.ltl == ltl) out.push_back(p);
    return out;
}

std::vector<bytes> vm_frames()
{
    std::vector<bytes> out;
    std::istringstream in(agent_env::ctl("port collect vm0.eth0"));
    std::string line;
    while (std::getline(in, line)) {
        // The closing "ok" and blank lines are not frames. Of the four fields on a frame line only
        // the last, the hex bytes, is kept.
        if (line.empty() || line == "ok") continue;
        std::istringstream f(line);
        std::string up, vlan, src, frame;
        f >> up >> vlan >> src >> frame;
        out.push_back(lacp_link::unhex(frame));
    }
    return out;
}

bytes &lacp_port_info()
{
    static bytes b;
    return b;
}

void pump()
{
    std::string error;
    check(the_link().pump(&error), error);
}

void run(uint64_t ms, uint64_t step_ms)
{
    std::string error;
    check(the_link().run(ms, step_ms, &error), error);
}

void inject_pdu(uint32_t ltl, const std::string &overrides)
{
    std::vector<std::string> got = partner("pdu " + uplink(ltl) + " " + overrides);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].rfind("frame ", 0), 0u);
    std::string error;
    // Six characters are cut off, the length of the "frame " prefix checked above. The pump that
    // follows lets both sides finish reacting before the caller looks at any state.
    check(the_link().inject(ltl, lacp_link::unhex(got[0].substr(6)), true, &error), error);
    pump();
}

void inject_frame(uint32_t ltl, const std::string &dst, const std::string &payload_hex)
{
    std::vector<std::string> got = partner("frame " + uplink(ltl) + " " + dst + " " + payload_hex);
    ASSERT_EQ(got.size(), 1u);
    std::string error;
    check(the_link().inject(ltl, lacp_link::unhex(got[0].substr(6)), false, &error), error);
}

kr_lacp_port_t *start_port(uint32_t ltl, uint32_t channel, uint16_t mode, uint16_t priority)
{
    kr_lacp_port_t *p = kr_lacp_db_port_create(ltl);
    if (p == nullptr) return nullptr;
    // The configuration must be complete before the event below is triggered, since that event
    // starts the port's state machine.
    p->config.channel_no = channel;
    p->config.mode = mode;
    p->config.priority = priority;
    p->config.state = KR_LACP_PORT_STATE_UP;
    kr_lacp_trigger_event(0, ltl, KR_LACP_EV_LACP_ENABLED_AND_PORT_UP, KR_FSM_EV_START_TXN, nullptr);
    pump();
    return p;
}

uint64_t last_rx_ms(uint32_t ltl)
{
    auto it = last_rx().find(ltl);
    return it != last_rx().end() ? it->second : 0;
}

uint16_t state_of(uint32_t ltl)
{
    kr_lacp_port_t *p = kr_lacp_db_get_port(ltl);
    // A port without an entry also reads as 0.
    return p != nullptr ? p->fsm.cur_state : 0;
}

std::vector<uint16_t> events_since(uint32_t ltl, uint16_t from)
{
    std::vector<uint16_t> out;
    kr_lacp_port_t *p = kr_lacp_db_get_port(ltl);
    if (p == nullptr) return out;
    // Walks the ring up to the next free slot: with 64 slots, from 62 and hist_next 1 it reads 62,
    // 63 and 0. 'from' must be a valid slot, and exactly 64 new events look the same as none.
    for (uint16_t i = from; i != p->fsm.hist_next; i = (uint16_t)((i + 1) % KR_FSM_HIST_SIZE))
        out.push_back(p->fsm.history[i].event);
    return out;
}

std::vector<uint16_t> last_events(uint32_t ltl, uint16_t n)
{
    std::vector<uint16_t> out;
    kr_lacp_port_t *p = kr_lacp_db_get_port(ltl);
    if (p == nullptr || n > KR_FSM_HIST_SIZE) return out;
    // Adding the ring size before subtracting keeps the index from going negative: with 64 slots,
    // hist_next 2 and n 3 it reads slots 63, 0 and 1.
    for (uint16_t k = n; k > 0; k--)
        out.push_back(p->fsm.history[(p->fsm.hist_next + KR_FSM_HIST_SIZE - k) % KR_FSM_HIST_SIZE].event);
    return out;
}

bool in_turn(const std::vector<uint16_t> &events, uint16_t a, uint16_t b)
{
    // Writing i + 1 on the left avoids the wraparound that size() - 1 would give for an empty
    // list. In {3, 5, 7} the pair 5, 7 matches but 3, 7 does not.
    for (size_t i = 0; i + 1 < events.size(); i++)
        if (events[i] == a && events[i + 1] == b) return true;
    return false;
}

std::vector<uint32_t> keltar_members(uint32_t pc_ltl)
{
    std::vector<uint32_t> out;
    std::istringstream in(krtest::run("KR_HOST_ROOT=" + agent_env::host_root() + " " + KR_KELTAR + " show pc 2>&1"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string index, chan, ltl, in_pc, lacp, sgid, pinned, members;
        // Heading lines and other channels' rows drop out here, having too few fields or another
        // LTL in the third column.
        if (!(f >> index >> chan >> ltl >> in_pc >> lacp >> sgid >> pinned >> members) || ltl != std::to_string(pc_ltl))
            continue;
        std::istringstream m(members);
        std::string one;
        while (std::getline(m, one, ','))
            if (!one.empty()) out.push_back((uint32_t)std::stoul(one));
    }
    return out;
}

void LacpHostTest::SetUp()
{
    ASSERT_TRUE(agent_env::channel_open()) << "the host did not start";
    agent_env::record_agent();
    // Taken after record_agent() so that exchange_call forwards to the hook installed at that
    // point.
    recorder = kr_agent_dpa_call;
    kr_agent_dpa_call = exchange_call;
    lacp_port_info().clear();
    ASSERT_NO_FATAL_FAILURE(lacp_env::start(false));
    // Set only once the start succeeded; TearDown also runs after a failed or skipped SetUp and
    // then returns at once.
    started_ = true;
    // The configuration changes the protocol logs, as an operator turns them on.
    kr_debug_print_kr_lacp_proto = KR_DEBUG_DEFAULT | KR_LVL_INFO;
    kr_debug_print_kr_lacp_utils = KR_DEBUG_DEFAULT | KR_LVL_INFO;
    ASSERT_EQ(agent_env::dp_set32(OP_SET_OFFLOAD, 0, 1), 0);
    supervisor_link(false);
    the_link().reset();
    last_rx().clear();
    // Called only to drain frames left over at the virtual port; the result is dropped.
    vm_frames();
    agent_env::clear_records();
}

void LacpHostTest::TearDown()
{
    if (!started_) return;
    kr_debug_print_kr_lacp_proto = KR_DEBUG_DEFAULT;
    kr_debug_print_kr_lacp_utils = KR_DEBUG_DEFAULT;
    lacp_env::stop();
    agent_env::dp_set32(OP_SET_OFFLOAD, 0, 0);
    supervisor_link(false);
    lacp_port_info().clear();
    the_link().reset();
    for (auto [ltl, vlan] : system_vlans()) sys_vlan(0, ltl, vlan);
    system_vlans().clear();
    reset_channels();
    agent_env::release_agent();
}

void LacpPartnerTest::SetUp()
{
    // Checked before the host is set up, so a skipped case has nothing to undo.
    if (!proc().ready()) GTEST_SKIP() << start_failure();
    ASSERT_NO_FATAL_FAILURE(LacpHostTest::SetUp());
    partner("reset");
}

void LacpHostTest::supervisor_link(bool up) { agent_env::dp_set32(OP_SET_HEARTBEAT, 0, up ? 1 : 0); }

void LacpHostTest::system_vlan(uint32_t ltl, uint32_t vlan)
{
    ASSERT_EQ(sys_vlan(1, ltl, vlan), 0) << "system VLAN " << vlan << " on " << ltl;
    // Reached only when the VLAN was set, so TearDown removes just those that were really added.
    system_vlans().emplace_back(ltl, vlan);
}

}  // namespace lacp_partner
