// The MAC-distribution agent's reporting: the report list of nodes to tell
// the supervisor, the walks of the MAC table that fill it, the update message
// (148558) built from it, the supervisor's answer and the retry tick.
#include <cstddef>
#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krheap.h"
#include "krl2agent.h"
#include "krmempool.h"
#include "krsyslogagent.h"
#include "krvxlanagent.h"
#include "rix_agents_dist_codecs.h"

namespace {

constexpr int ENOMEM_RC = -12;
constexpr uint32_t SYSLOG_INFO = 6;
// The lookup2 initial value whose third word, with the key length 6 added,
// starts at 0x2acb6d73.
constexpr uint32_t MAC_KEY_INITVAL = 0x2acb6d73u - 6u;

#define MAC_FMT "%02x:%02x:%02x:%02x:%02x:%02x"
#define MAC_ARGS(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]

void *heap_zalloc(uint32_t size)
{
    void *p = kr_agent_heap != nullptr ? kr_heap_alloc(kr_agent_heap, size) : nullptr;
    if (p != nullptr) memset(p, 0, size);
    return p;
}

void heap_free(void *p)
{
    if (p != nullptr && kr_agent_heap != nullptr) kr_heap_free(kr_agent_heap, p);
}

vxlan_swbd_report_t *report_of(uint32_t swbd)
{
    vxlan_swbd_report_t *rec = nullptr;
    if (kr_int32_list_get_data(&vxlan_report_list, swbd, &rec) != 0) return nullptr;
    return rec;
}

void cursor_reset(vxlan_cursor_t *c)
{
    c->slot = 0;
    memset(c->mac, 0, 6);
}

void cursor_at(vxlan_cursor_t *c, uint32_t slot, const uint8_t *mac)
{
    c->slot = slot;
    memcpy(c->mac, mac, 6);
}

inline void mix(uint32_t &a, uint32_t &b, uint32_t &c)
{
    a -= b; a -= c; a ^= (c >> 13);
    b -= c; b -= a; b ^= (a << 8);
    c -= a; c -= b; c ^= (b >> 13);
    a -= b; a -= c; a ^= (c >> 12);
    b -= c; b -= a; b ^= (a << 16);
    c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 3);
    b -= c; b -= a; b ^= (a << 10);
    c -= a; c -= b; c ^= (b >> 15);
}

// The update message's cookie {tick, slot, MAC}; false (logged, message
// freed) when it cannot be allocated.
bool set_cookie(rix_agents_mac_update_t *m, const vxlan_cursor_t &c, const char *fn)
{
    auto *ck = static_cast<rix_agents_rix_mac_cookie_t *>(heap_zalloc(sizeof(rix_agents_rix_mac_cookie_t)));
    if (ck == nullptr) {
        vxlan_free_mac_update(m);
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_NO_MEM %s Heap alloc failed, size %d\n", fn, (int)VXLAN_COOKIE_LEN);
        return false;
    }
    ck->tick = num_update_timer_interval;
    ck->slot = c.slot;
    memcpy(ck->mac, c.mac, 6);
    m->cookie = ck;
    m->cookie_len = VXLAN_COOKIE_LEN;
    m->cookie_type = VXLAN_COOKIE_RIX;
    return true;
}

// Encodes and sends 'm' to every active supervisor; 0, the encoding's
// failure or the negative send result.
int send_update(const rix_agents_mac_update_t *m, const char *fn)
{
    uint8_t *tlv = nullptr;
    uint32_t length = 0;
    int rc = 0;
    uint32_t enc = vxlan_encode_mac_update(m, &tlv, &length);
    if (enc != 0 || tlv == nullptr) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_TLV_ERR %s(struct to tlv failed)\n", fn);
        rc = enc != 0 ? (int)enc : 1;
    } else {
        int sent = kr_vxlan_send_notification(MTS_OPC_RIX_MGR_RIX_MAC_UPDATE, VXLAN_DOV_SAP, tlv, length, 0);
        if (sent < 0) {
            VXLAN_LOG(KR_LVL_LOG, "VXLAN_SEND_ERR %s(Sending of MTS_OPC_RIX_MGR_RIX_MAC_UPDATE failed)\n", fn);
            rc = sent;
        }
    }
    if (tlv != nullptr) vxlan_free_block(tlv);
    return rc;
}

// A walk's message: built from the report list, the cookie at 'c', sent
// only when the walk reported something.
int send_walk(const vxlan_cursor_t &c, uint32_t reported, uint32_t rr_token, const char *fn)
{
    rix_agents_mac_update_t *m = nullptr;
    int rc = vxlan_copy_list_request(&m);
    if (rc != 0 || m == nullptr) return rc;
    m->rr_token = rr_token;
    if (!set_cookie(m, c, fn)) return ENOMEM_RC;
    if (reported != 0) rc = send_update(m, fn);
    vxlan_free_mac_update(m);
    return rc;
}

}  // namespace

// ---- MAC keys -------------------------------------------------------------------------------

uint32_t vxlan_lookup2(const uint8_t *k, uint32_t length, uint32_t initval)
{
    uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u, c = initval;
    uint32_t len = length;
    while (len >= 12) {
        a += k[0] + ((uint32_t)k[1] << 8) + ((uint32_t)k[2] << 16) + ((uint32_t)k[3] << 24);
        b += k[4] + ((uint32_t)k[5] << 8) + ((uint32_t)k[6] << 16) + ((uint32_t)k[7] << 24);
        c += k[8] + ((uint32_t)k[9] << 8) + ((uint32_t)k[10] << 16) + ((uint32_t)k[11] << 24);
        mix(a, b, c);
        k += 12;
        len -= 12;
    }
    c += length;
    switch (len) {
    case 11: c += (uint32_t)k[10] << 24; [[fallthrough]];
    case 10: c += (uint32_t)k[9] << 16; [[fallthrough]];
    case 9: c += (uint32_t)k[8] << 8; [[fallthrough]];
    case 8: b += (uint32_t)k[7] << 24; [[fallthrough]];
    case 7: b += (uint32_t)k[6] << 16; [[fallthrough]];
    case 6: b += (uint32_t)k[5] << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += (uint32_t)k[3] << 24; [[fallthrough]];
    case 3: a += (uint32_t)k[2] << 16; [[fallthrough]];
    case 2: a += (uint32_t)k[1] << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    default: break;
    }
    mix(a, b, c);
    return c;
}

uint32_t vxlan_mac_key(const uint8_t *mac) { return vxlan_mac_key_of(vxlan_lookup2(mac, 6, MAC_KEY_INITVAL)); }

uint32_t vxlan_mac_key_of(uint32_t h)
{
    // The absolute value of the signed hash, taken in unsigned arithmetic
    // (that of INT32_MIN overflows), and kept off 0, which the list's walk
    // never reaches: 1 to 2^31 - 1.
    uint32_t key = (h & 0x80000000u) != 0 ? 0u - h : h;
    if (key > 0x7FFFFFFFu) key = 0x7FFFFFFFu;
    return key != 0 ? key : 1;
}

// ---- The report list ------------------------------------------------------------------------

int vxlan_add_node_report_list(vxlan_mac_node_t *node)
{
    const char *fn = "vxlan_add_node_report_list";
    if (node == nullptr) return 1;
    const uint32_t key = vxlan_mac_key(node->mac);
    vxlan_swbd_report_t *rec = nullptr;
    if (kr_int32_list_find(&vxlan_report_list, node->swbd) != 0) {
        rec = report_of(node->swbd);
        if (rec == nullptr) {
            VXLAN_LOG(KR_LVL_LOG, "VXLAN_SWBD_GET_FAIL %s Error getting swbd %d from list\n", fn, (int)node->swbd);
            return 1;
        }
        int rc = kr_int32_list_add_data(&rec->mac_list, key, &node);
        if (rc != 0) {
            VXLAN_LOG(KR_LVL_LOG,
                      "VXLAN_LIST_INSERT_FAIL %s Unable to add a new MAC node in vxlan_report_list for swbd %d\n", fn,
                      (int)node->swbd);
            return rc;
        }
        rec->mac_count++;
        return 0;
    }
    rec = static_cast<vxlan_swbd_report_t *>(heap_zalloc(sizeof(vxlan_swbd_report_t)));
    if (rec == nullptr) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_NO_MEM %s Heap alloc failed, size %d\n", fn, (int)sizeof(vxlan_swbd_report_t));
        return ENOMEM_RC;
    }
    rec->swbd = node->swbd;
    kr_int32_list_create_data(&rec->mac_list, (uint32_t)sizeof(void *), vxlan_mac_mempool);
    int rc = kr_int32_list_add_data(&vxlan_report_list, node->swbd, &rec);
    if (rc != 0) {
        kr_int32_list_destroy(&rec->mac_list);
        heap_free(rec);
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_LIST_INSERT_FAIL %s Unable to add a new swbd %d node in vxlan_report_list \n", fn,
                  (int)node->swbd);
        return rc;
    }
    VXLAN_LOG(KR_LVL_DEBUG, "Added a new SWBD and MAC to the vxlan_report_list \n " MAC_FMT " bd %d\n",
              MAC_ARGS(node->mac), (int)node->swbd);
    num_swbds++;
    rc = kr_int32_list_add_data(&rec->mac_list, key, &node);
    if (rc != 0) {
        kr_int32_list_remove(&vxlan_report_list, node->swbd);
        num_swbds--;
        kr_int32_list_destroy(&rec->mac_list);
        heap_free(rec);
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_LIST_INSERT_FAIL %s Unable to add a new MAC node in vxlan_report_list for swbd %d\n",
                  fn, (int)node->swbd);
        return rc;
    }
    rec->mac_count++;
    VXLAN_LOG(KR_LVL_DEBUG, " %d Number of MACs in report list for swbd %d\n", (int)rec->mac_count, (int)rec->swbd);
    VXLAN_LOG(KR_LVL_DEBUG, " %d Number of SWBDs in report list \n", (int)num_swbds);
    return 0;
}

// Takes a node that goes away off the report list, so that no message is
// built from a freed node.
void vxlan_report_list_forget(const vxlan_mac_node_t *node)
{
    if (node == nullptr || num_swbds == 0) return;
    vxlan_swbd_report_t *rec = report_of(node->swbd);
    if (rec == nullptr) return;
    const uint32_t key = vxlan_mac_key(node->mac);
    const vxlan_mac_node_t *held = nullptr;
    if (kr_int32_list_get_data(&rec->mac_list, key, &held) == 0 && held == node) kr_int32_list_remove(&rec->mac_list, key);
}

// ---- Walks ----------------------------------------------------------------------------------

int vxlan_get_macs(uint32_t max, vxlan_cursor_t *c, uint32_t *count, uint32_t mode)
{
    const char *fn = "vxlan_get_macs";
    if (c == nullptr || count == nullptr) return 1;
    *count = 0;
    if (dov_report_tbl.buckets == nullptr || c->slot >= dov_report_tbl.bucket_count) {
        cursor_reset(c);
        return 0;
    }
    uint32_t visits = 0, reports = 0;
    const uint32_t start_slot = c->slot;
    uint8_t start_mac[6];
    memcpy(start_mac, c->mac, 6);
    for (uint32_t b = start_slot; b < dov_report_tbl.bucket_count; b++) {
        vxlan_bucket_t *bk = &dov_report_tbl.buckets[b];
        if (bk->node_count == 0 || bk->report_count == 0 || bk->head == nullptr) continue;
        for (vxlan_mac_node_t *node = bk->head, *next; node != nullptr; node = next) {
            next = node->next;
            bool skipping = false, report = false;
            if (start_slot != 0 && b == start_slot && vxlan_node_addr_cmp(start_mac, node->mac) >= 0) {
                skipping = true;
            } else if (mode == VXLAN_WALK_RETRY) {
                bool retry = false;
                if ((node->flags & VXLAN_NODE_REPORT) == 0) {
                } else if (node->report_tick == 0) {
                    if ((node->flags & VXLAN_NODE_LOCAL) == 0) continue;   // left to the delete walk
                    retry = true;
                } else {
                    retry = vxlan_get_interval(num_update_timer_interval, node->report_tick) >= vxlan_retry_intvl;
                }
                if (retry) {
                    node->retry_count++;
                    if (node->retry_count >= VXLAN_MAX_RETRIES && (node->flags & VXLAN_NODE_LOCAL) == 0) {
                        VXLAN_LOG(KR_LVL_DEBUG, "Deleting the MAC as no response from DOV after  " MAC_FMT " bd %d\n",
                                  MAC_ARGS(node->mac), (int)node->swbd);
                        VXLAN_LOG(KR_LVL_DEBUG, " %d tries \n", (int)node->retry_count);
                        uint8_t mac[6];
                        memcpy(mac, node->mac, 6);
                        vxlan_node_delete(mac, node->swbd);
                        continue;
                    }
                    report = true;
                }
            } else if (mode == VXLAN_WALK_DELETE) {
                report = (node->flags & (VXLAN_NODE_REPORT | VXLAN_NODE_LOCAL)) == VXLAN_NODE_REPORT &&
                         node->report_tick == 0;
            }
            if (report) {
                int rc = vxlan_add_node_report_list(node);
                if (rc != 0) return rc;
                if (++reports == max) {
                    if (max == total_report_dov_count) {
                        VXLAN_LOG(KR_LVL_DEBUG, "All MACs that need to be updated to DOV are read \n");
                        cursor_reset(c);
                    } else {
                        cursor_at(c, b, node->mac);
                    }
                    *count = max;
                    return 0;
                }
            }
            if (++visits > VXLAN_WALK_VISITS - 1) {
                cursor_at(c, b, node->mac);
                *count = skipping ? 0 : reports;
                return 0;
            }
        }
    }
    (void)fn;
    cursor_reset(c);
    *count = reports;
    return 0;
}

// ---- Messages -------------------------------------------------------------------------------

int vxlan_copy_mac_node(rix_agents_mac_entry_t *entry, const vxlan_mac_node_t *node)
{
    entry->if_index = node->ifindex;
    memcpy(entry->mac, node->mac, 6);
    if ((node->flags & VXLAN_NODE_LOCAL) != 0 && (node->flags & VXLAN_NODE_WITHDRAW) == 0) {
        VXLAN_LOG(KR_LVL_DEBUG, "Set INSERT flag \n");
        entry->op = VXLAN_MAC_OP_INSERT;
        entry->vtep_addr.af = node->vtep_af;
        // The address word as the supervisor reads it, in the first four bytes.
        kr_put_le32(entry->vtep_addr.a, node->vtep_addr[0]);
        if (node->num_ips != 0) {
            const uint32_t size = (uint32_t)sizeof(rix_agents_ip_list_t) + node->num_ips * (uint32_t)sizeof(inet_addr_t);
            auto *ips = static_cast<rix_agents_ip_list_t *>(heap_zalloc(size));
            if (ips == nullptr) {
                VXLAN_LOG(KR_LVL_LOG, "VXLAN_NO_MEM %s Not enough memory in kr_agent_heap to send list of IPs\r\n",
                          "vxlan_copy_mac_node");
                return 1;
            }
            uint32_t n = 0;
            for (const vxlan_ip_entry_t *ip = node->ip_list; ip != nullptr && n < node->num_ips; ip = ip->next, n++) {
                ips->ip[n].af = 1;
                kr_put_le32(ips->ip[n].a, ip->ip);
            }
            ips->ip_count = n;
            entry->vm_ip_list = ips;
        }
    } else {
        VXLAN_LOG(KR_LVL_DEBUG, "Set DELETE flag \n");
        entry->op = VXLAN_MAC_OP_DELETE;
    }
    return 0;
}

int vxlan_copy_list_request(rix_agents_mac_update_t **message)
{
    const char *fn = "vxlan_copy_list_request";
    if (message == nullptr) return 1;
    if (num_swbds == 0) return 0;
    const uint32_t bds = kr_int32_list_count(&vxlan_report_list);
    const uint32_t size = (uint32_t)sizeof(rix_agents_mac_update_t) + bds * (uint32_t)sizeof(rix_agents_swbd_mac_list_t);
    auto *m = static_cast<rix_agents_mac_update_t *>(heap_zalloc(size));
    if (m == nullptr) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_NO_MEM %s krvxlan heap alloc failed, size %d\n", fn, (int)size);
        vxlan_destroy_list();
        return ENOMEM_RC;
    }
    uint32_t card = 0;
    int st = kr_l2_dpa_get32(KR_OP_GET_CARD_NUMBER, 0, &card);
    if (st != 0) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_DP_API_FAIL %s Unable to retrieve RIX card number\n", fn);
        vxlan_destroy_list();
        heap_free(m);
        return st;
    }
    uint32_t filled = 0;
    auto fail = [&](int rc) {
        m->swbd_count = filled + 1;
        vxlan_free_mac_update(m);
        vxlan_destroy_list();
        return rc;
    };
    for (uint32_t key = kr_int32_list_find_next(&vxlan_report_list, 0); key != 0 && filled < bds;
         key = kr_int32_list_next(&vxlan_report_list, key)) {
        vxlan_swbd_report_t *rec = report_of(key);
        if (rec == nullptr) {
            VXLAN_LOG(KR_LVL_LOG, "VXLAN_SWBD_GET_FAIL %s Error getting swbd %d from list\n", fn, (int)key);
            return fail(1);
        }
        VXLAN_LOG(KR_LVL_DEBUG, "Copy MACS of swbd %d to DOV message \n", (int)rec->swbd);
        const uint32_t room = rec->mac_count;
        const uint32_t lsize = (uint32_t)sizeof(rix_agents_mac_list_t) + room * (uint32_t)sizeof(rix_agents_mac_entry_t);
        auto *list = static_cast<rix_agents_mac_list_t *>(heap_zalloc(lsize));
        if (list == nullptr) {
            VXLAN_LOG(KR_LVL_LOG, "VXLAN_NO_MEM %s krvxlan heap alloc failed, size %d\n", fn, (int)lsize);
            return fail(ENOMEM_RC);
        }
        rix_agents_swbd_mac_list_t *bd = &m->swbd_mac_list[filled];
        bd->mac_list = list;
        uint32_t copied = 0;
        for (uint32_t mk = kr_int32_list_find_next(&rec->mac_list, 0); mk != 0 && copied < room;
             mk = kr_int32_list_next(&rec->mac_list, mk)) {
            vxlan_mac_node_t *node = nullptr;
            if (kr_int32_list_get_data(&rec->mac_list, mk, &node) != 0 || node == nullptr) {
                VXLAN_LOG(KR_LVL_LOG, "VXLAN_SWBD_GET_FAIL %s Error getting swbd %d from list\n", fn, (int)rec->swbd);
                list->mac_count = copied;
                return fail(1);
            }
            rix_agents_mac_entry_t *e = &list->mac_entry[copied];
            if (vxlan_copy_mac_node(e, node) != 0) {
                list->mac_count = copied;
                return fail(1);
            }
            e->module = card;
            node->report_tick = num_update_timer_interval;
            copied++;
        }
        if (copied != 0) {
            VXLAN_LOG(KR_LVL_DEBUG, "%d Number of MACs copied over to DOV structure for swbd %d \n", (int)copied,
                      (int)rec->swbd);
            bd->swbd = rec->swbd;
            list->mac_count = copied;
            filled++;
        } else {
            heap_free(list);
            bd->mac_list = nullptr;
        }
    }
    VXLAN_LOG(KR_LVL_DEBUG, "Total number of BDs informed to DOV %d \n", (int)filled);
    m->swbd_count = filled;
    num_swbds = 0;
    *message = m;
    vxlan_destroy_list();
    return 0;
}

int vxlan_inform_mac_dov(void)
{
    const char *fn = "vxlan_inform_mac_dov";
    rix_agents_mac_update_t *m = nullptr;
    int rc = vxlan_copy_list_request(&m);
    if (rc != 0 || m == nullptr) return rc;
    vxlan_cursor_t start{};
    if (!set_cookie(m, start, fn)) return ENOMEM_RC;
    rc = send_update(m, fn);
    vxlan_free_mac_update(m);
    return rc;
}

int vxlan_handle_mac_update_resp(mts_msg_t *, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "vxlan_handle_mac_update_resp";
    if (vxlan_is_module_connected() == 0) return 0;
    if (opcode != MTS_OPC_RIX_MGR_RIX_MAC_UPDATE) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_WRONG_OPCODE %s Not MTS_OPC_RIX_MGR_RIX_MAC_UPDATE %d\n", fn, (int)opcode);
        return 1;
    }
    rix_agents_mac_update_rsp_t *rsp = nullptr;
    uint32_t rc = payload != nullptr && length >= 4 && length <= INT32_MAX
                      ? rix_agents_mac_update_rsp_to_struct(&rsp, payload, (int32_t)length, 0)
                      : TLVU_E_INVALID;
    if (rc != 0 || rsp == nullptr) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_TLV_ERR %s Failed to get struct from TLV for MAC UPDATE\n", fn);
        if (rsp != nullptr) vxlan_free_mac_update_rsp(rsp);
        return 1;
    }
    if (rsp->status != 0) {
        dpa_syslog_print(SYSLOG_INFO, "VXLAN_MAC_DISTRIBUTION_ERROR", "Error 0x%x received in MAC update response\n",
                         rsp->status);
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_INFO_MSG: Error 0x%x received in MAC update response\n", rsp->status);
    }
    // The decoder gives a cookie of a known type its whole record; one of
    // another type is not read.
    const bool typed_cookie =
        rsp->cookie != nullptr && (rsp->cookie_type == VXLAN_COOKIE_RIX || rsp->cookie_type == VXLAN_COOKIE_DOV);
    uint32_t cookie_tick = 0;
    if (typed_cookie) memcpy(&cookie_tick, rsp->cookie, 4);
    // Counts from outside, walked no further than the decoded blocks hold.
    const uint32_t held_bds =
        vxlan_held(rsp, offsetof(rix_agents_mac_update_rsp_t, swbd_mac_list), sizeof(rix_agents_swbd_mac_list_rsp_t));
    for (uint32_t i = 0; i < rsp->swbd_count && i < held_bds; i++) {
        const rix_agents_swbd_mac_list_rsp_t &bd = rsp->swbd_mac_list[i];
        if (bd.status != 0)
            VXLAN_LOG(KR_LVL_LOG, "VXLAN_INFO_MSG: Error 0x%x received for swbd %d in MAC update response\n", bd.status,
                      (int)bd.swbd);
        VXLAN_LOG(KR_LVL_DEBUG, "SWBD %d \n", (int)bd.swbd);
        if (bd.mac_list == nullptr) continue;
        const uint32_t held_macs =
            vxlan_held(bd.mac_list, offsetof(rix_agents_mac_list_rsp_t, mac_entry), sizeof(rix_agents_mac_entry_rsp_t));
        for (uint32_t j = 0; j < bd.mac_list->mac_count && j < held_macs; j++) {
            const rix_agents_mac_entry_rsp_t &e = bd.mac_list->mac_entry[j];
            VXLAN_LOG(KR_LVL_DEBUG, "Received MAC in DOV response  " MAC_FMT " bd %d\n", MAC_ARGS(e.mac), (int)bd.swbd);
            if (e.status != 0)
                VXLAN_LOG(KR_LVL_LOG, "VXLAN_INFO_MSG: Error 0x%x received for swbd %d MAC " MAC_FMT "in update response\n",
                          e.status, (int)bd.swbd, MAC_ARGS(e.mac));
            vxlan_mac_node_t *node = vxlan_node_lookup(e.mac, bd.swbd);
            if (node == nullptr || !typed_cookie || node->report_tick != cookie_tick) continue;
            if ((node->flags & VXLAN_NODE_LOCAL) != 0) {
                node->flags &= (uint16_t)~VXLAN_NODE_WITHDRAW;
                VXLAN_LOG(KR_LVL_DEBUG, "MAC is present in the VXLAN table and marked as informed \n " MAC_FMT " bd %d\n",
                          MAC_ARGS(e.mac), (int)bd.swbd);
                if ((node->flags & VXLAN_NODE_REPORT) != 0) {
                    node->flags &= (uint16_t)~VXLAN_NODE_REPORT;
                    vxlan_bucket_t *bk = &dov_report_tbl.buckets[vxlan_hash(node->swbd & 0xFFFF, node->mac)];
                    bk->report_count--;
                    total_report_dov_count--;
                }
            } else {
                VXLAN_LOG(KR_LVL_DEBUG,
                          "MAC is present in the VXLAN table and will be removed as it is removed from DOV\n " MAC_FMT
                          " bd %d\n",
                          MAC_ARGS(e.mac), (int)bd.swbd);
                vxlan_node_delete(e.mac, bd.swbd);
            }
        }
    }
    VXLAN_LOG(KR_LVL_DEBUG, "Ticked off the MACs in the DPA VXLAN table \n");
    if (rsp->cookie == nullptr || rsp->cookie_type != VXLAN_COOKIE_RIX) {
        VXLAN_LOG(KR_LVL_DEBUG, "Cookie is NULL or cookie type is not RIX in MTS_OPC_RIX_MGR_RIX_MAC_UPDATE response "
                                "from DOV \n");
        vxlan_free_mac_update_rsp(rsp);
        return 0;
    }
    const auto *ck = static_cast<const rix_agents_rix_mac_cookie_t *>(rsp->cookie);
    if (ck->slot == 0) {
        vxlan_free_mac_update_rsp(rsp);
        return 0;
    }
    VXLAN_LOG(KR_LVL_DEBUG, "Cookie set in the response from DOV \n");
    vxlan_cursor_t cursor{};
    const uint32_t take = rsp->cookie_len < VXLAN_COOKIE_LEN ? rsp->cookie_len : VXLAN_COOKIE_LEN;
    uint8_t raw[VXLAN_COOKIE_LEN] = {};
    memcpy(raw, ck, sizeof(rix_agents_rix_mac_cookie_t) < take ? sizeof(rix_agents_rix_mac_cookie_t) : take);
    memcpy(&cursor.tick, raw, 4);
    memcpy(&cursor.slot, raw + 4, 4);
    memcpy(cursor.mac, raw + 8, 6);
    const uint32_t rr_token = rsp->rr_token;
    vxlan_free_mac_update_rsp(rsp);
    uint32_t reported = 0;
    const uint32_t max = total_report_dov_count < VXLAN_REPORT_MAX ? total_report_dov_count : VXLAN_REPORT_MAX;
    int walk = vxlan_get_macs(max, &cursor, &reported, VXLAN_WALK_RETRY);
    if (walk != 0) return walk;
    dov_report_tbl.last_retry_slot = cursor.slot;
    memcpy(dov_report_tbl.last_retry_mac, cursor.mac, 6);
    return send_walk(cursor, reported, rr_token, fn);
}

int vxlan_retry_timer_handler(void)
{
    const char *fn = "vxlan_retry_timer_handler";
    if (vxlan_is_module_connected() == 0 || total_report_dov_count == 0) return 0;
    vxlan_cursor_t cursor{};
    cursor.slot = dov_report_tbl.last_retry_slot;
    memcpy(cursor.mac, dov_report_tbl.last_retry_mac, 6);
    uint32_t reported = 0;
    const uint32_t max = total_report_dov_count < VXLAN_REPORT_MAX ? total_report_dov_count : VXLAN_REPORT_MAX;
    int walk = vxlan_get_macs(max, &cursor, &reported, VXLAN_WALK_RETRY);
    if (walk != 0) return walk;
    dov_report_tbl.last_retry_slot = cursor.slot;
    memcpy(dov_report_tbl.last_retry_mac, cursor.mac, 6);
    VXLAN_LOG(KR_LVL_DEBUG, "vxlan_retry_intvl %u\n", vxlan_retry_intvl);
    return send_walk(cursor, reported, 0, fn);
}
