/*
 * Starts and stops the MAC-distribution agent around each test, inspects its node table and
 * timers, and plays both the supervisor and the host's kernel interfaces. The agent keeps its
 * state in globals, so TearDown() has to put back what a test changed. A typical exchange moves
 * the clock with tick(), collects the agent's updates with reports() and hands the reply to its
 * handler through answer(). For a VTEP that comes from the data path, a vmknics object makes the
 * interface and dp_notifications() reads the notice that is then passed to the agent.
 */
#include "vxlan_env.h"

#include <cstring>

#include <fcntl.h>

#include "aipc.h"
#include "dpa_platform.h"
#include "dpa_timer.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krdpanotify.h"
#include "vmkdev.h"

namespace vxlan_test {

void VxEnv::SetUp()
{
    Env::SetUp();
    // A fatal failure in the base SetUp() returns from that function alone, so it has to be
    // checked here before the agent is started.
    if (HasFatalFailure()) return;
    kr_debug_print_krvxlanagent = 0xFF;
    rix_state = 5;
    ASSERT_EQ(kr_vxlan_init(), 0);
    ASSERT_EQ(vxlan_set_mac_distribution_mode(), 0);
    agent_env::clear_records();
    // Drops what starting the agent sent to supervisor A, so that a test's first reports() holds
    // its own messages.
    take(kA);
}

namespace {
// Held outside data_path_vtep() because the interface must outlive that call; TearDown() releases
// it.
std::unique_ptr<vmknics> vtep_host;
}  // namespace

void VxEnv::TearDown()
{
    // The interfaces go first: their destructor still issues data path operations and control
    // commands, which need the environment that Env::TearDown() ends.
    vtep_host.reset();
    kr_vxlan_exit();
    kr_vxlan_send_notification = kr_agent_send_notification;
    vxlan_retry_intvl = VXLAN_RETRY_INTVL_DEFAULT;
    get_vtep_txnid = get_mac_txnid = get_vtep_sent = get_mac_sent = 0;
    vtep_mismatch_syslog_sent = mac_mismatch_syslog_sent = 0;
    reconnect_complete_counter = delete_notif_rx = num_intv_no_delete = 0;
    kr_debug_print_krvxlanagent = KR_DEBUG_DEFAULT;
    Env::TearDown();
}

vxlan_mac_node_t *VxEnv::node(uint32_t swbd, const mac6 &mac, uint16_t flags, uint32_t vtep)
{
    vxlan_mac_node_t *n = vxlan_node_alloc();
    if (n == nullptr) return nullptr;
    memcpy(n->mac, mac.data(), 6);
    n->flags = flags;
    n->vtep_af = 1;
    n->vtep_addr[0] = vtep;
    // Once inserted, the node belongs to the table and the caller just looks at it. A refused node
    // is still owned here and has to be freed.
    if (vxlan_node_insert(n, swbd) != 0) {
        vxlan_node_free(n);
        return nullptr;
    }
    return n;
}

void VxEnv::expect_counts_consistent()
{
    ASSERT_NE(dov_report_tbl.buckets, nullptr);
    uint32_t total = 0;
    for (uint32_t b = 0; b < dov_report_tbl.bucket_count; b++) {
        const vxlan_bucket_t &bk = dov_report_tbl.buckets[b];
        uint32_t nodes = 0, flagged = 0;
        const vxlan_mac_node_t *prev = nullptr;
        for (const vxlan_mac_node_t *n = bk.head; n != nullptr; prev = n, n = n->next) {
            nodes++;
            if ((n->flags & VXLAN_NODE_REPORT) != 0) flagged++;
            // The bucket is chosen from the low 16 bits of the bridge domain, while the order
            // within a chain compares the whole number.
            EXPECT_EQ(vxlan_hash(n->swbd & 0xFFFF, n->mac), b);
            if (prev != nullptr) {
                // The order is strict, by bridge domain and then by MAC, so the same pair twice in
                // a chain fails too.
                EXPECT_TRUE(prev->swbd < n->swbd || (prev->swbd == n->swbd && memcmp(prev->mac, n->mac, 6) < 0))
                    << "bucket " << b << " out of order";
            }
        }
        EXPECT_EQ(bk.node_count, nodes) << "bucket " << b;
        EXPECT_EQ(bk.report_count, flagged) << "bucket " << b;
        total += flagged;
    }
    EXPECT_EQ(total_report_dov_count, total);
}

// Counts the flags themselves and not the agent's running total, so the two can be compared.
// Without a table the result is 0.
uint32_t VxEnv::flagged_nodes()
{
    uint32_t n = 0;
    for (uint32_t b = 0; dov_report_tbl.buckets != nullptr && b < dov_report_tbl.bucket_count; b++)
        for (const vxlan_mac_node_t *e = dov_report_tbl.buckets[b].head; e != nullptr; e = e->next)
            n += (e->flags & VXLAN_NODE_REPORT) != 0;
    return n;
}

uint32_t VxEnv::nodes_in_table()
{
    uint32_t n = 0;
    for (uint32_t b = 0; dov_report_tbl.buckets != nullptr && b < dov_report_tbl.bucket_count; b++)
        for (const vxlan_mac_node_t *e = dov_report_tbl.buckets[b].head; e != nullptr; e = e->next) n++;
    return n;
}

std::vector<sup_peer::mac_update> VxEnv::reports()
{
    // Lets queued messages reach supervisor A before they are taken.
    agent_env::pump(4);
    std::vector<sup_peer::mac_update> out;
    for (const agent_env::sent_msg &m : take(kA, MTS_OPC_RIX_MGR_RIX_MAC_UPDATE)) {
        EXPECT_EQ(m.dst_sap, VXLAN_DOV_SAP);
        sup_peer::mac_update u;
        EXPECT_TRUE(sup_peer::parse_mac_update(m.payload, &u));
        out.push_back(u);
    }
    return out;
}

int VxEnv::answer(const sup_peer::mac_update &u, uint32_t tick, uint32_t rr_token)
{
    agent_env::fake_msg m(kA);
    bytes payload = sup_peer::build_mac_update_rsp(sup_peer::answer_mac_update(u, tick, rr_token));
    // The reply goes straight into the handler instead of over the transport, so its result is the
    // caller's to check.
    return vxlan_handle_mac_update_resp(&m.msg, MTS_OPC_RIX_MGR_RIX_MAC_UPDATE, payload.data(), (uint32_t)payload.size());
}

// Advances in steps of 10 ms and stops at the first change of the interval counter, after at most
// 50 steps or 500 ms of driven time.
void VxEnv::tick()
{
    const uint32_t was = num_update_timer_interval;
    for (int i = 0; i < 50 && num_update_timer_interval == was; i++) advance_us(10000);
    EXPECT_NE(num_update_timer_interval, was) << "the update timer did not run";
}

int32_t VxEnv::timer_period(const char *name)
{
    // The queue is a ring whose head is not a timer, so the walk ends on coming back to the head.
    for (dpa_timer_t *t = dpa_timer_q.next; t != &dpa_timer_q; t = t->next)
        if (strcmp(t->name, name) == 0) return t->period;
    return -1;
}

// Counts every match, so a timer that was started twice shows up as 2.
size_t VxEnv::timers_named(const char *name)
{
    size_t n = 0;
    for (dpa_timer_t *t = dpa_timer_q.next; t != &dpa_timer_q; t = t->next) n += strcmp(t->name, name) == 0;
    return n;
}

std::vector<bytes> VxEnv::dp_notifications(uint32_t type)
{
    static int fd = -1;
    // The device is opened once and stays open for later calls. It is non-blocking, so the read
    // loop ends when no frame is left.
    if (fd < 0) fd = vmkdev_open(KR_AIPC_DEVICE, O_RDWR | O_NONBLOCK);
    std::vector<bytes> out;
    if (fd < 0) {
        ADD_FAILURE() << "layer-2 device 0 does not open";
        return out;
    }
    // 802.3 and LLC/SNAP, the AIPC header at 22, the MTS header at 62 with
    // the source SAP at +16 and the opcode at +20, the type at 106, the payload after.
    constexpr size_t kMts = 62, kType = 106, kPayload = 110;
    uint8_t f[4096];
    for (ssize_t n; (n = vmkdev_read(fd, f, sizeof f)) > 0;) {
        // The length is tested first, so the fields are read from a complete header. Frames that
        // do not match are consumed as well, so two types cannot be collected by two calls in
        // turn.
        if ((size_t)n < kPayload || kr_get_be32(f + kMts + 16) != KR_DP_NOTIFY_SAP ||
            kr_get_be32(f + kMts + 20) != MTS_OPC_DP_NOTIFY || kr_get_be32(f + kType) != type)
            continue;
        out.emplace_back(f + kPayload, f + n);
    }
    return out;
}

void VxEnv::data_path_vtep(uint32_t ip)
{
    vtep_host = std::make_unique<vmknics>(1);
    ASSERT_EQ(vtep_host->ltl.size(), 1u);
    // Empties the queue, so that the notices read below come from the two operations that follow.
    dp_notifications(KR_NOTIFY_VTEP_LIST);
    ASSERT_EQ(vtep_host->list(0, 1), 0);
    ASSERT_EQ(vtep_host->address(0, ip), 0);
    // Listing and addressing may each raise a notice; the last one is used because it reflects
    // both.
    std::vector<bytes> notices = dp_notifications(KR_NOTIFY_VTEP_LIST);
    ASSERT_FALSE(notices.empty()) << "no notification 35";
    EXPECT_EQ(kr_process_vtep_list_notif(notices.back().data()), 0);
    ASSERT_EQ(num_act_vtep_xfaces, 1u);
    ASSERT_EQ(vtep_entry[0].ltl, vtep_host->ltl[0]);
    ASSERT_EQ(vtep_entry[0].ip, ip);
}

vmknics::vmknics(size_t count)
{
    for (size_t i = 0; i < count; i++) {
        char mac[40];
        snprintf(mac, sizeof mac, "mac 00:50:56:bb:00:%02x", (unsigned)(i + 1) & 0xFF);
        agent_env::port("vmknic", name(i), mac);
        uint32_t found = 0;
        // The port's LTL is found by asking LTLs 49 to 560 for their port name until one matches.
        for (uint32_t l = 49; l < 561 && found == 0; l++) {
            std::vector<uint8_t> info(KR_PORT_INFO_LEN, 0);
            if (dp(KR_OP_GET_PORT_INFO, l, 1, info.data(), (uint32_t)info.size()) != 0) continue;
            if (name(i) == std::string(reinterpret_cast<const char *>(&info[KR_PI_NAME_OFF]))) found = l;
        }
        EXPECT_NE(found, 0u) << name(i) << " has no LTL";
        if (found == 0) return;
        EXPECT_EQ(dp_set32(30, found, 1), 0) << name(i) << " admin up";
        ltl.push_back(found);
    }
}

vmknics::~vmknics()
{
    for (size_t i = 0; i < ltl.size(); i++) {
        list(i, 0);
        agent_env::ctl("port disconnect " + name(i));
        agent_env::ctl("port remove " + name(i));
    }
}

// The index is checked by at(), which throws for an interface that was not made.
int vmknics::list(size_t i, uint32_t on) const { return dp_set32(KR_OP_L2LISP_SET_INTERFACE, ltl.at(i), on); }

int vmknics::address(size_t i, uint32_t ip) const
{
    // The address fills the first four bytes, little-endian; the other four stay zero.
    uint8_t rec[8] = {};
    kr_put_le32(rec, ip);
    return dp(KR_OP_L2LISP_SET_XFACE_IP, ltl.at(i), 2, rec, sizeof rec);
}

}  // namespace vxlan_test
