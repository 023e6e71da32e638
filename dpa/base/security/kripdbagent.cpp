// The IP database agent (kripdbagent.h).
#include "kripdbagent.h"

#include <cstdio>

#include "aipc.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krdpanotify.h"
#include "krheap.h"
#include "krlog.h"
#include "krvnsagent.h"
#include "krwqsagent.h"

#define IPDB_ERR(...) KR_LOG(kr_debug_print_kripdbagent, KR_LVL_LOG, __VA_ARGS__)
#define IPDB_DBG(...) KR_LOG(kr_debug_print_kripdbagent, KR_LVL_DEBUG, __VA_ARGS__)

kr_timer_handle_t kr_ipdbagent_timer = nullptr;

namespace {

constexpr uint32_t kTestDvport = 65;
constexpr uint32_t kTestAddr = 0x0A0A0A0A;   // 10.10.10.10

int ipdb_dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    return kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, arg, flags, buf, size, count) : (int)KR_DPA_BAD_ARG;
}

void tick(void *) { kr_ipdbagent_timer_handler(); }

}  // namespace

void kr_ipdb_notify_decode(const uint8_t *p, kr_ipdb_notify_t *n)
{
    n->ip_addr = kr_get_le32(p + KR_IPDB_NTF_IP);
    n->ltl = kr_get_le32(p + KR_IPDB_NTF_LTL);
    n->old_ltl = kr_get_le32(p + KR_IPDB_NTF_OLD_LTL);
    n->bd = kr_get_le32(p + KR_IPDB_NTF_BD);
    n->detach = p[KR_IPDB_NTF_DETACH];
    n->opcode = p[KR_IPDB_NTF_OPCODE];
    n->reason = p[KR_IPDB_NTF_REASON];
    for (int i = 0; i < 6; i++) n->mac[i] = p[KR_IPDB_NTF_MAC + i];
}

// ---- Start and stop ---------------------------------------------------------------------------

int kr_ipdb_agent_init(void)
{
    kr_ipdbagent_timer_init();
    kr_dpa_register_notification(KR_DP_NOTIFY_IPDB, kr_ipdbagent_notify_handler, KR_IPDB_NOTIFY_SIZE);
    kr_dpa_register_notification(KR_DP_NOTIFY_IPDB_QUERY, kr_ipdbagent_query_port_info_handler, KR_IPDBAGENT_QUERY_LEN);
    return 0;
}

int kr_ipdb_agent_exit(void)
{
    kr_ipdbagent_timer_exit();
    kr_dpa_unregister_notification(KR_DP_NOTIFY_IPDB, kr_ipdbagent_notify_handler);
    return kr_dpa_unregister_notification(KR_DP_NOTIFY_IPDB_QUERY, kr_ipdbagent_query_port_info_handler);
}

int kr_ipdbagent_timer_init(void)
{
    kr_ipdbagent_timer = kr_platform_timer_start_periodic(tick, nullptr, KR_IPDBAGENT_PERIOD_US, "kr_ipdbagent_timer");
    return 0;
}

int kr_ipdbagent_timer_exit(void)
{
    if (kr_ipdbagent_timer != nullptr) kr_platform_timer_cancel(kr_ipdbagent_timer);
    kr_ipdbagent_timer = nullptr;
    return 0;
}

// ---- Aging, notices and queries ---------------------------------------------------------------

int kr_ipdbagent_timer_handler(void)
{
    IPDB_DBG("kripdbagent: %s\n", "kr_ipdbagent_timer_handler");
    // A failed tick is simply retried at the next expiry.
    (void)ipdb_dpa(KR_OP_IPDB_TIMER_NOTIFY, 0, KR_DPA_ARG_ONLY, nullptr, 0, nullptr);
    return 0;
}

int kr_ipdbagent_notify_handler(void *data)
{
    if (data == nullptr) return 0;
    kr_ipdb_notify_t n;
    kr_ipdb_notify_decode(static_cast<const uint8_t *>(data), &n);
    char ip[16];
    snprintf(ip, sizeof ip, "%u.%u.%u.%u", n.ip_addr >> 24, (n.ip_addr >> 16) & 0xFF, (n.ip_addr >> 8) & 0xFF,
             n.ip_addr & 0xFF);
    IPDB_DBG("kripdbagent: Received notify msg opcode %d IP %s ltl %u old_ltl %u bd %u \n", (int)n.opcode, ip,
             (unsigned)n.ltl, (unsigned)n.old_ltl, (unsigned)n.bd);
    IPDB_DBG("kripdb: MAC : %x:%x:%x:%x:%x:%x\n", n.mac[0], n.mac[1], n.mac[2], n.mac[3], n.mac[4], n.mac[5]);
    kr_vns_sdp_agent_ipdb_info(&n);
    kr_wqs_sxp_ipdb_info(&n);
    return 0;
}

int kr_ipdbagent_query_port_info_handler(void *data)
{
    if (data == nullptr) return 0;
    const auto *p = static_cast<const uint8_t *>(data);
    uint32_t count = kr_get_le32(p + KR_IPDBQ_COUNT);
    // Only the registered count is sure to be there: the ids are read as far
    // as the notification holds them (an in-process sender's length is not known).
    if (kr_dpa_notify_data_len != UINT32_MAX) {
        const uint32_t held = (kr_dpa_notify_data_len - KR_IPDBAGENT_QUERY_LEN) / 4;
        if (count > held) count = held;
    }
    for (uint32_t i = 0; i < count; i++)
        IPDB_DBG("kripdbagent: Received port info query for dvport %d\n",
                 (int)kr_get_le32(p + KR_IPDBQ_DVPORT + 4 * i));
    return 0;
}

int kr_ipdbagent_send_dov_query_resp(void)
{
    auto *buf = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, KR_IPDB_PORT_INFO_SIZE));
    if (buf == nullptr) return -1;
    kr_put_le32(buf + KR_IPDBP_DVPORT, kTestDvport);
    kr_put_le32(buf + KR_IPDBP_IP, kTestAddr);
    uint32_t count = KR_IPDB_PORT_INFO_SIZE;
    IPDB_DBG("kripdbagent: resp size %d\n", (int)count);
    (void)ipdb_dpa(KR_OP_IPDB_DOV_RESP_PORT_INFO, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, buf, 0, &count);
    kr_heap_free(kr_agent_heap, buf);
    return 0;
}
