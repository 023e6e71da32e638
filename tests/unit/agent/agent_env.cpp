/*
 * Builds a bench on which the agent's link code runs without a supervisor or a real data path.
 * Link::SetUp puts in a scripted data path, a log capture and a virtual clock, and makes a socket
 * pair serve as the device: what the agent writes to sv_[0] is read from sv_[1] by take_frames,
 * and what inject or the peer writes to sv_[1] is received by the agent. rcv bypasses the sockets
 * and hands over a packet directly. The globals dp and parts hold the answers and records and are
 * reset in SetUp, so a test sets them afterwards. The functions at the end answer from parts for
 * the rest of the agent.
 */
#include "agent_env.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "kr_bytes.h"
#include "krheapagent.h"
#include "krdpa_indirect.h"
#include "krint32list.h"
#include "krlog.h"
#include "krmempool.h"

namespace agent_env {

dp_answers dp;
standins parts;
const sup_link::mac_t agent_mac = {0x02, 0xC4, 0x19, 0x10, 0x2A, 0x05};
const sup_link::mac_t sup_mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

std::vector<std::string> &log_lines()
{
    // A function's static is built on first use, so a line logged during static initialisation
    // would still find the list ready.
    static std::vector<std::string> lines;
    return lines;
}

bool logged(const std::string &needle)
{
    for (const std::string &l : log_lines())
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

// The log forwards each line to the data path as a 144-byte entry, its text
// from byte 16; the bench keeps the texts.
static int capture_log(uint32_t, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    // strnlen stops at the end of the entry, so a text that fills it needs no NUL: a 144-byte
    // entry yields at most 128 characters. Entries under 16 bytes are ignored.
    if (size >= 16) log_lines().emplace_back(static_cast<const char *>(buffer) + 16, strnlen(static_cast<const char *>(buffer) + 16, size - 16));
    return 0;
}

static int dp_call(uint32_t op, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    // Recorded before the status is looked up, so calls that are made to fail are listed too.
    dp.calls.push_back(op);
    auto it = dp.status.find(op);
    // A nonzero status set by the test wins over the answers below and leaves the buffer
    // untouched.
    if (it != dp.status.end() && it->second != 0) return it->second;
    auto *b = static_cast<uint8_t *>(buffer);
    switch (op) {
    case 63:
        if (size >= 4) kr_put_le32(b, dp.domain);
        return 0;
    case 54:
        if (dp.card_status != 0) return dp.card_status;
        if (size >= 4) kr_put_le32(b, dp.card);
        return 0;
    case 75:
        if (size >= 6) memcpy(b, agent_mac.data(), 6);
        return 0;
    case 56:
        // This answer is big-endian, unlike the little-endian ones of 63 and 54.
        if (size >= 4) kr_put_be32(b, dp.mgmt_ip);
        return 0;
    case 611:
        dp.last_611.assign(b, b + size);
        return 0;
    // An operation with no scripted answer succeeds and writes nothing.
    default:
        return 0;
    }
}

void infra_once()
{
    // These three are set up once per process and shared by all tests; TearDown does not undo
    // them.
    static bool done = false;
    if (done) return;
    done = true;
    kr_heap_init();
    kr_mempool_init();
    kr_int32_list_init();
}

void Link::SetUp()
{
    infra_once();
    log_lines().clear();
    dp = dp_answers{};
    parts = standins{};
    kr_agent_dpa_call = dp_call;
    kr_log_forward = capture_log;
    kr_agent_clock_set_virtual(T0, 0);
    ASSERT_EQ(kr_agent_heap_init(), 0);
    ASSERT_EQ(kr_platform_packet_heap_init(), 0);
    ASSERT_EQ(kr_upacket_pool_init(), 0);
    ASSERT_EQ(aipc_init(), 0);
    ASSERT_EQ(mts_init(), 0);
    snprintf(dev_.name, sizeof dev_.name, "l2dev0");
    dev_.hard_header_len = 102;
    dev_.mtu = 1412;
    memcpy(dev_.mac, agent_mac.data(), 6);
    ASSERT_EQ(aipc_kr_set_device(&dev_), 0);
    // SOCK_SEQPACKET keeps message boundaries, so one write is one frame for the reader.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv_), 0);
    aipc_socket = sv_[0];
    aipc_dev_write = [](int fd, const void *b, size_t n) { return ::write(fd, b, n); };
    aipc_dev_read = [](int fd, void *b, size_t n) { return ::read(fd, b, n); };
    aipc_set_dest_mac_addrs(0x0601, 1, sup_mac.data());
    // The peer sends through the far end, and a frame counts as sent only if it was written whole.
    peer_ = new sup_link::peer(sup_cfg_, [this](const sup_link::bytes &f) {
        return ::write(sv_[1], f.data(), f.size()) == (ssize_t)f.size();
    });
}

void Link::TearDown()
{
    delete peer_;
    peer_ = nullptr;
    mts_exit();
    aipc_exit();
    aipc_socket = -1;
    if (sv_[0] >= 0) close(sv_[0]);
    if (sv_[1] >= 0) close(sv_[1]);
    sv_[0] = sv_[1] = -1;
    // Checked after both exits, which may still return descriptors, and before the pool itself is
    // gone.
    EXPECT_EQ(kr_upacket_pool->total_objects, kr_upacket_pool->avail_objects) << "every descriptor returned";
    kr_upacket_pool_exit();
    kr_platform_packet_heap_exit();
    // A test may already have shut the heap down itself.
    if (kr_agent_heap != KR_HEAP_NULL) kr_agent_heap_exit();
    kr_agent_dpa_call = kr_dpa_call_indirect1;
    kr_agent_clock_use_real();
}

void Link::bind(uint32_t node)
{
    mts_bind(4, KR_AGENT_SAP, nullptr, "RECV");
    mts_set_my_addr(0, node);
    ASSERT_EQ(mts_set_state(), 0);
    // Throws away whatever binding sent, so a test sees only the frames it causes.
    take_frames();
}

std::vector<sup_link::bytes> Link::take_frames()
{
    std::vector<sup_link::bytes> out;
    for (;;) {
        uint8_t buf[4096];
        ssize_t n = recv(sv_[1], buf, sizeof buf, MSG_DONTWAIT);
        // Ends on an empty socket as well as on an error or a closed end, since the call never
        // blocks.
        if (n <= 0) break;
        out.emplace_back(buf, buf + n);
    }
    return out;
}

void Link::inject(const sup_link::bytes &frame)
{
    ASSERT_EQ(::write(sv_[1], frame.data(), frame.size()), (ssize_t)frame.size());
    // The flag is raised only while the queue is processed, and its earlier value is put back
    // rather than zero.
    uint32_t was = mts_receiving;
    mts_receiving = 1;
    aipc_process_recv_queue();
    mts_receiving = was;
}

void Link::rcv(const sup_link::bytes &frame)
{
    kr_upacket_t *p = kr_alloc_upacket();
    ASSERT_NE(p, nullptr);
    // The buffer has a fixed size, so the frame must not be longer than AIPC_READ_SIZE.
    p->pkt = kr_platform_alloc_packet(AIPC_READ_SIZE);
    p->pkt_size = AIPC_READ_SIZE;
    memcpy(p->pkt, frame.data(), frame.size());
    p->length = (uint32_t)frame.size();
    p->data_start = p->mac_start = p->pkt;
    // The network part starts behind the Ethernet and LLC/SNAP headers.
    p->network_start = p->pkt + AIPC_ETH_HDR_LEN + AIPC_LLC_SNAP_LEN;
    p->dev = aipc_physical_dev;
    aipc_rcv(p, aipc_physical_dev, 0);
}

void Link::drain()
{
    uint32_t was = mts_receiving;
    mts_receiving = 1;
    for (;;) {
        // A zero timeout only asks whether a frame is waiting, so the loop ends once the queue is
        // empty.
        pollfd p = {sv_[0], POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        aipc_process_recv_queue();
    }
    mts_receiving = was;
}

void Link::advance(uint64_t us)
{
    // The order matters: the clock moves, the timers read it, and only then are the expired ones
    // run.
    kr_agent_clock_advance_us(us);
    dpa_timer_read_clock();
    dpa_timer_run_expired();
}

void Link::pump_to_peer()
{
    for (const sup_link::bytes &f : take_frames()) peer_->on_frame(f);
}

}  // namespace agent_env

using agent_env::parts;

// ---- Stand-ins of the agent's parts not built here ----------------------------------

int kr_notify_init(void) { return parts.notify_init; }
int kr_notify_exit(void) { parts.exits.push_back("notify"); return 0; }
int kr_dov_api_init(void) { return parts.dov_init; }
int kr_dov_api_exit(void) { parts.exits.push_back("dov"); return 0; }
int kr_rix_api_init(void) { return parts.rix_init; }
int kr_rix_api_exit(void) { parts.exits.push_back("rix"); return 0; }
int kr_dpa_allplatform_init(void) { return parts.allplatform_init; }
int kr_dpa_allplatform_exit(void) { parts.exits.push_back("allplatform"); return 0; }
int kr_dpa_platform_aipc_exit(void) { parts.exits.push_back("platform_aipc"); return 0; }
int kr_get_active_dov_connections(void) { return parts.active_connections; }
int kr_dov_info_get_active_nodeid(uint32_t *node_out, uint32_t *cursor)
{
    // The caller's cursor is the index of the next node. With nodes {3, 7} and a cursor of 0,
    // calls give 3, then 7, then -1.
    if (*cursor >= parts.active_nodes.size()) return -1;
    *node_out = parts.active_nodes[(*cursor)++];
    return 0;
}
int kr_rix_reset(void)
{
    // Counted even when the scripted result is a failure.
    parts.resets++;
    return parts.rix_reset_result;
}
void kr_dpa_platform_clear_aipc_mac(void) {}
int kr_dpa_aipc_recover_select_error(void) { return 0; }
int kr_dpa_register_notification(uint32_t type, kr_dpa_notify_cb_t, uint32_t length)
{
    // Only type and length are kept; the callback is dropped, so nothing here ever calls it.
    parts.registered.push_back({type, length});
    return 0;
}
