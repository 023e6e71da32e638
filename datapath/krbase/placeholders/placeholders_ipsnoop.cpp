// PLACEHOLDER for IP snooping and address tracking, until it is built: the
// ARP stage that the scheduler's start registers as stage 1 goes on.
#include <atomic>

#include "kr_placeholders.h"
#include "krsched.h"
#include "krsched_neighbours.h"

uint32_t kr_arp_input(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_arp_input");
    return KR_STAGE_CONTINUE;
}

// The ARP table of a bridge domain, made and released with the domain.
int kr_arp_bd_in_init(uint32_t hwbd)
{
    return (int)kr_placeholder_call("kr_arp_bd_in_init", std::to_string(hwbd).c_str());
}

int kr_arp_bd_in_exit(uint32_t hwbd, uint32_t exiting)
{
    std::string detail = std::to_string(hwbd) + " " + std::to_string(exiting);
    return (int)kr_placeholder_call("kr_arp_bd_in_exit", detail.c_str());
}

// ---- The least of the IP database that a port's opaque data needs: the
// port table of learned addresses, the restored-address table and the
// operations over the module buffer of the IP database record.
#include <cstring>
#include <mutex>

#include "krlog.h"
#include "krpod_neighbours.h"

kr_ipdb_port_row_t kr_ipdb_port_table[KR_IPDB_PORT_ROWS];

int kr_ipdb_port_learn(uint32_t ltl, uint32_t ip_net, uint32_t bd)
{
    if (ltl >= KR_IPDB_PORT_ROWS) return -1;
    kr_ipdb_port_row_t &row = kr_ipdb_port_table[ltl];
    std::unique_lock lock(row.lock);
    uint8_t n = __atomic_load_n(&row.count, __ATOMIC_RELAXED);
    if (n >= KR_IPDB_PORT_MAX_ADDRS) return -1;
    kr_ipdb_addr_node_t *node = &row.nodes[n];
    node->ip = ip_net;
    node->bd = bd;
    node->next = nullptr;
    kr_ipdb_addr_node_t **tail = &row.head;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
    __atomic_store_n(&row.count, static_cast<uint8_t>(n + 1), __ATOMIC_RELAXED);
    return 0;
}

void kr_ipdb_port_forget(uint32_t ltl)
{
    if (ltl >= KR_IPDB_PORT_ROWS) return;
    kr_ipdb_port_row_t &row = kr_ipdb_port_table[ltl];
    std::unique_lock lock(row.lock);
    row.head = nullptr;
    __atomic_store_n(&row.count, static_cast<uint8_t>(0), __ATOMIC_RELAXED);
}

namespace {
// The restored-address table: per port the entries its stored records gave,
// at most as many as the IP database keeps for a port.
struct restored_row_t {
    uint32_t n;
    kr_ipdb_entry_t entries[KR_IPDB_PORT_MAX_ADDRS];
};
std::mutex restored_lock;
restored_row_t restored[KR_IPDB_PORT_ROWS];
}  // namespace

void kr_ipdb_add_to_port_pod_table(const kr_ipdb_entry_t *entry)
{
    if (entry == nullptr || entry->ltl >= KR_IPDB_PORT_ROWS) return;
    std::lock_guard lock(restored_lock);
    restored_row_t &row = restored[entry->ltl];
    if (row.n >= KR_IPDB_PORT_MAX_ADDRS) {
        KR_LOG(kr_debug_print_kripdb_pod, KR_LVL_LOG, "IPDB_NO_MEM kripdb: %s: allocating port table entry failed",
               __func__);
        return;
    }
    row.entries[row.n++] = *entry;
}

void kr_ipdb_print_table_entry(const kr_ipdb_entry_t *entry)
{
    if (entry == nullptr) return;
    const uint8_t *a = reinterpret_cast<const uint8_t *>(&entry->ip);
    KR_LOG(kr_debug_print_kripdb_pod, KR_LVL_DEBUG, "kripdb: entry ip %u.%u.%u.%u ltl %u bd %u", a[0], a[1], a[2], a[3],
           entry->ltl, entry->bd);
}

uint32_t kr_ipdb_port_pod_table_read(uint32_t ltl, kr_ipdb_entry_t *out, uint32_t max)
{
    if (ltl >= KR_IPDB_PORT_ROWS || out == nullptr) return 0;
    std::lock_guard lock(restored_lock);
    uint32_t n = restored[ltl].n < max ? restored[ltl].n : max;
    memcpy(out, restored[ltl].entries, n * sizeof(kr_ipdb_entry_t));
    return n;
}

void kr_ipdb_port_pod_table_cleanup(uint32_t ltl)
{
    if (ltl >= KR_IPDB_PORT_ROWS) return;
    std::lock_guard lock(restored_lock);
    restored[ltl].n = 0;
}

uint8_t kr_ipdb_pod_data[KR_IPDB_POD_DATA_SIZE];
int kr_ipdb_pod_last_written_len;

int kr_ipdb_pod_get(uint32_t ltl)
{
    kr_ipdb_pod_last_written_len = krpod_ipdb_state_get(ltl, kr_ipdb_pod_data, KR_IPDB_POD_DATA_SIZE);
    return 0;
}

static const krpod_tlv_t *ipdb_pod_rec() { return reinterpret_cast<const krpod_tlv_t *>(kr_ipdb_pod_data); }

// A failed write leaves a negative length: nothing is read then.
static uint32_t ipdb_pod_len() { return kr_ipdb_pod_last_written_len > 0 ? (uint32_t)kr_ipdb_pod_last_written_len : 0; }

int kr_ipdb_pod_set(uint32_t ltl)
{
    if (krpod_ipdb_state_set(ltl, ipdb_pod_rec(), ipdb_pod_len()) != 0)
        KR_LOG(kr_debug_print_kripdb_pod, KR_LVL_LOG, "IPDB_INTERNAL_ERR kripdb: %s returned error", "krpod_ipdb_state_set");
    return 0;
}

int kr_ipdb_pod_show(uint32_t ltl)
{
    if (kripdb_set_internal(ltl, ipdb_pod_rec(), ipdb_pod_len(), 1) != 0)
        KR_LOG(kr_debug_print_kripdb_pod, KR_LVL_LOG, "IPDB_INTERNAL_ERR kripdb: %s returned error", "kripdb_set_internal");
    return 0;
}

#include "krcontrol_neighbours.h"

void kr_ipdb_attach_notify(const uint8_t *record)
{
    kr_placeholder_call("kr_ipdb_attach_notify", record != nullptr ? std::to_string(record[0]).c_str() : "null");
}

// The one-port list requests of the whole-port configuration. The detail is
// the request's little-endian words.
#include "kr_bytes.h"
#include "krport_config_neighbours.h"

static std::string request_words(const void *request, const uint32_t *length)
{
    if (request == nullptr || length == nullptr) return "none";
    const uint8_t *b = static_cast<const uint8_t *>(request);
    std::string out;
    for (size_t off = 0; off + 4 <= *length; off += 4)
        out += (out.empty() ? "" : " ") + std::to_string(kr_get_le32(b + off));
    return out;
}

int kr_dhcps_set_dhcp_trust_state(uint32_t, const void *request, uint32_t *length)
{
    return (int)kr_placeholder_fail("kr_dhcps_set_dhcp_trust_state", 1, request_words(request, length).c_str());
}

int kr_dhcps_set_dhcp_rate_limit(uint32_t, const void *request, uint32_t *length)
{
    return (int)kr_placeholder_fail("kr_dhcps_set_dhcp_rate_limit", 1, request_words(request, length).c_str());
}

int kr_dhcps_set_dai_trust_state(uint32_t, const void *request, uint32_t *length)
{
    return (int)kr_placeholder_fail("kr_dhcps_set_dai_trust_state", 1, request_words(request, length).c_str());
}

int kr_dhcps_set_dai_rate_limit(uint32_t, const void *request, uint32_t *length)
{
    return (int)kr_placeholder_fail("kr_dhcps_set_dai_rate_limit", 1, request_words(request, length).c_str());
}

int kr_dhcps_enable_ipsg_intf(uint32_t, const void *request, uint32_t *length)
{
    return (int)kr_placeholder_fail("kr_dhcps_enable_ipsg_intf", 1, request_words(request, length).c_str());
}

// The detail is the tag, then the words from the action on.
int kr_wqs_sxp_set_sgt(uint32_t, const void *request, uint32_t *length)
{
    std::string detail = "none";
    if (request != nullptr && length != nullptr && *length >= 10) {
        uint32_t rest = *length - 10;
        detail = std::to_string(kr_get_le16(static_cast<const uint8_t *>(request) + 6)) + " " +
                 request_words(static_cast<const uint8_t *>(request) + 10, &rest);
    }
    return (int)kr_placeholder_fail("kr_wqs_sxp_set_sgt", 1, detail.c_str());
}
