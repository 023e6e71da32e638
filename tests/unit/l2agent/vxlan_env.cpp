#include "vxlan_env.h"

#include <cstring>

#include "aipc.h"
#include "dpa_timer.h"
#include "kragent.h"

namespace vxlan_test {

void VxEnv::SetUp()
{
    Env::SetUp();
    if (HasFatalFailure()) return;
    kr_debug_print_krvxlanagent = 0xFF;
    rix_state = 5;
    ASSERT_EQ(kr_vxlan_init(), 0);
    ASSERT_EQ(vxlan_set_mac_distribution_mode(), 0);
    agent_env::clear_records();
    take(kA);
}

void VxEnv::TearDown()
{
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
            EXPECT_EQ(vxlan_hash(n->swbd & 0xFFFF, n->mac), b);
            if (prev != nullptr) {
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
    return vxlan_handle_mac_update_resp(&m.msg, MTS_OPC_RIX_MGR_RIX_MAC_UPDATE, payload.data(), (uint32_t)payload.size());
}

void VxEnv::tick()
{
    const uint32_t was = num_update_timer_interval;
    for (int i = 0; i < 50 && num_update_timer_interval == was; i++) advance_us(10000);
    EXPECT_NE(num_update_timer_interval, was) << "the update timer did not run";
}

int32_t VxEnv::timer_period(const char *name)
{
    for (dpa_timer_t *t = dpa_timer_q.next; t != &dpa_timer_q; t = t->next)
        if (strcmp(t->name, name) == 0) return t->period;
    return -1;
}

size_t VxEnv::timers_named(const char *name)
{
    size_t n = 0;
    for (dpa_timer_t *t = dpa_timer_q.next; t != &dpa_timer_q; t = t->next) n += strcmp(t->name, name) == 0;
    return n;
}

}  // namespace vxlan_test
