// The data path's attach, detach and attach-update notifications, and the
// attach-pending, detach-pending, attach-update and move-event messages to
// the supervisors.
#include <cstdio>
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krccheck.h"
#include "krdemux_api.h"
#include "krevb_api.h"
#include "krheap.h"
#include "krintf_cache.h"
#include "krlog.h"
#include "krport_attach.h"
#include "krportagent.h"
#include "dpa_platform.h"
#include "vim_rix_codecs.h"

#define PA_LOG(level, ...) KR_LOG(kr_debug_print_krportagent, (level), __VA_ARGS__)


static bool is_queued(const kr_attach_info *r) { return (r->desired_state & 0x7F) == KR_ATT_DS_QUEUED; }

static uint32_t card_number(void)
{
    uint8_t w[4] = {};
    if (kr_agent_dpa_call(54, 0, 1, w, sizeof w, nullptr) != 0) return 0;
    return kr_get_le32(w);
}

static uint32_t veth_ltl(uint32_t ls_port) { return ls_port < KR_VETH_PORTS ? KR_LTL_VETH_FIRST + ls_port : 0; }
static uint32_t uplink_ltl(uint32_t ls_port) { return ls_port < KR_UPLINK_PORTS ? KR_LTL_UPLINK_FIRST + ls_port : 0; }

static void dp_set_u32(uint32_t op, uint32_t ltl, uint32_t value)
{
    uint8_t w[4];
    kr_put_le32(w, value);
    kr_agent_dpa_call(op, ltl, 2, w, sizeof w, nullptr);
}

// Operations 527 and 577 take their record as the counted part.
static void dp_set_bytes(uint32_t op, uint32_t ltl, const void *bytes, uint32_t len)
{
    uint8_t buf[KR_ATT_UUID_LEN];
    memcpy(buf, bytes, len);
    uint32_t count = len;
    kr_agent_dpa_call(op, ltl, 6, buf, 0, &count);
}

// Names the port in the data path: interface index, UUID (virtual ports)
// and short name. Returns the index; '*ltl_out' the port's LTL (0 none).
static uint32_t name_port(kr_attach_notify_t *n, uint32_t slot, uint32_t *ltl_out)
{
    const char *fn = "kr_port_process_attach_notify";
    uint32_t ls = n->ls_port();
    if_index_t idx = 0;
    uint32_t ltl;
    if (n->port_kind() == KR_PORT_KIND_VMNIC) {
        if (kr_port_setup.eth_type == IF_TYPE_PHY_ETHERNET)
            if_index_phy_ethernet_init(&idx, slot, ls, 0);
        else if (kr_port_setup.eth_type == IF_TYPE_RIX_ETH)
            if_index_rix_eth_init(&idx, slot, ls, 0);
        else
            kr_assert_bad("uplink interface type", __FILE__, __LINE__);
        ltl = uplink_ltl(ls);
        if (ltl != 0) dp_set_u32(28, ltl, idx);
    } else {
        if_index_lveth_init(&idx, slot, ls, 0);
        PA_LOG(KR_LVL_DEBUG, "\tUUID: %s\n", kr_att_text(n->vm_uuid(), KR_ATT_UUID_LEN).s);
        PA_LOG(KR_LVL_DEBUG, "\tVM NAME: %s\n", kr_att_text(n->vm_name(), KR_ATT_VM_NAME_LEN).s);
        PA_LOG(KR_LVL_DEBUG, "\tifindex: 0x%08x\n", idx);
        ltl = veth_ltl(ls);
        PA_LOG(KR_LVL_DEBUG, "dpa_kr_set_port_if_index(%d, 0x%08x\n", (int)ltl, idx);
        if (ltl != 0) dp_set_u32(28, ltl, idx);
        PA_LOG(KR_LVL_DEBUG, "%s: LTL %d: Set uuid: %s\n", fn, (int)ltl,
               kr_att_text(n->vm_uuid(), KR_ATT_UUID_LEN).s);
        if (ltl != 0) dp_set_bytes(577, ltl, n->vm_uuid(), KR_ATT_UUID_LEN);
    }
    char name[KR_ATT_NAME_LEN] = {};
    snprintf_if_index_short(name, sizeof name, idx);
    PA_LOG(KR_LVL_DEBUG, "%s: ifname: %s\n", fn, name);
    if (ltl != 0) dp_set_bytes(527, ltl, name, sizeof name);
    else PA_LOG(KR_LVL_LOG, "DPA_LTL_ERR %s: local port %u has no LTL; not named in the data path\n", fn, ls);
    *ltl_out = ltl;
    return idx;
}

static void process_attach(kr_attach_notify_t *n, uint32_t idx, kr_attach_info *old, uint32_t vltl)
{
    const char *fn = "kr_port_process_attach_notify";
    if (old != nullptr && (old->pending_link != nullptr || (old->desired_state & KR_ATT_DS_DETACH) == 0)) {
        PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN %s is busy\n", old->name);
        return;
    }
    kr_attach_info *r = kr_create_attach_info(idx, n->b);
    if (r == nullptr) {
        PA_LOG(KR_LVL_LOG, "DPA_NO_MEMORY %s: out of mem\n", fn);
        return;
    }
    if (kr_update_dov_attach_info(r) != 0) {
        PA_LOG(KR_LVL_LOG, "DPA_DOV_ERR Error in updating DOV Attach info\n");
        kr_heap_free(kr_attach_info_heap, r);
        return;
    }
    if (n->port_kind() != KR_PORT_KIND_VMNIC) {
        PA_LOG(KR_LVL_DEBUG, "%s : Before : ltl (%d), veth_ifindex (0x%x)\n", fn, (int)vltl, r->veth_ifindex);
        uint8_t w[4] = {};
        if (vltl != 0 && kr_agent_dpa_call(281, vltl, 1, w, sizeof w, nullptr) == 0) r->veth_ifindex = kr_get_le32(w);
        PA_LOG(KR_LVL_DEBUG, "%s : After : ltl (%d), veth_ifindex (0x%x)\n", fn, (int)vltl, r->veth_ifindex);
    }
    PA_LOG(KR_LVL_DEBUG, "%s: Created attach info for %s (cookie=%u)\n", fn, r->name, r->cookie);
    if (old == nullptr) {
        kr_add_attach_info(r);
        kr_port_check_attach(r, notify_all);
    } else {
        old->pending_link = r;
        r->pending_link = old;
        r->desired_state = KR_ATT_DS_QUEUED;
    }
}

static void process_detach(kr_attach_notify_t *n, uint32_t slot, kr_attach_info *r, uint32_t vltl)
{
    const char *fn = "kr_port_process_attach_notify";
    uint32_t ls = n->ls_port();
    if (n->port_kind() == KR_PORT_KIND_VMNIC) {
        uint32_t l = uplink_ltl(ls);
        if (l == 0) {
            // Only uplinks 17 to 48 have LACP, channel and speed state.
            PA_LOG(KR_LVL_LOG, "DPA_LTL_ERR %s: uplink detach with local port %u beyond the uplinks\n", fn, ls);
        } else {
            kr_lacp_db_port_delete(l, 0);
            if (n->pc_ltl() != 0) {
                kr_check_and_remove_from_pc(l, n->pc_ltl());
                kr_check_and_remove_from_pc_cache(l, 0);
            } else {
                PA_LOG(KR_LVL_DEBUG, "%s: This ltl %d is not part of a PC\n", fn, (int)l);
            }
            kr_stop_speed_timer(l, 0);
        }
    }
    if (n->port_kind() == KR_PORT_KIND_VM && kr_vdp_veth_detaching(vltl, n->segment(), n->mac()) != 0)
        PA_LOG(KR_LVL_DEBUG, "Error Detaching VDP VSI for  VETH LTL %d", (int)vltl);
    if (r == nullptr) {
        PA_LOG(KR_LVL_DEBUG, "%s: ignoring detach of lveth%u/%u\n", fn, slot + 1, ls + 1);
        return;
    }
    uint32_t ltl = kr_ifindex_to_lltl(r->ifindex);
    if (ltl != 0) {
        kr_delete_intf_cache_config_inactive(ltl);
        kr_ccheck_delete_veth(ltl);
    }
    if (r->pending_link != nullptr && is_queued(r->pending_link)) {
        kr_free_attach_info(r->pending_link);
        return;
    }
    if ((r->desired_state & KR_ATT_DS_DETACH) != 0) {
        PA_LOG(KR_LVL_DEBUG, "%s: ignoring detach of lveth%u/%u\n", fn, slot + 1, ls + 1);
        return;
    }
    if (n->port_kind() != KR_PORT_KIND_VMNIC) kr_span_agent_explicit_src_dest_remove(vltl);
    r->desired_state = (uint8_t)((r->desired_state & ~KR_ATT_DS_ATTACH) | KR_ATT_DS_DETACH);
    memcpy(r->notify.b + KR_ATT_OFF_STATS, n->b + KR_ATT_OFF_STATS, KR_ATT_STATS_LEN);
    bool marked = false;
    for (dov_att_info &s : r->slots) {
        if (s.in_use == 0 || s.current_state == KR_ATT_CS_PENDING) continue;
        s.attempts = 0;
        s.attach = r;
        s.flags |= KR_ATT_STATS_PENDING | KR_ATT_ACK_PENDING;
        marked = true;
    }
    if (marked)
        kr_port_check_attach(r, notify_all);
    else if ((r->desired_state & KR_ATT_DS_MASKED) == 0)
        kr_free_attach_info(r);
}

int kr_port_process_attach_notify(void *data)
{
    const char *fn = "kr_port_process_attach_notify";
    if (data == nullptr) {
        PA_LOG(KR_LVL_LOG, "DPA_INVALID_ARG %s: Invalid function arguments\n", fn);
        return -1;
    }
    kr_attach_notify_t n;
    memcpy(n.b, data, sizeof n.b);
    uint8_t op = n.attach_op();
    PA_LOG(KR_LVL_DEBUG, "Processing %s notification\n",
           op == KR_ATTACH_OP_ATTACH ? "attach" : op == KR_ATTACH_OP_DETACH ? "detach" : "update");
    const uint8_t *m = n.mac();
    PA_LOG(KR_LVL_DEBUG, "\tMAC: %x:%x:%x:%x:%x:%x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
    uint32_t slot = card_number();
    PA_LOG(KR_LVL_DEBUG, "\tslot=%u ls_port_num=%u ds_port_num=%u\n", slot, n.ls_port(), n.ds_port());
    PA_LOG(KR_LVL_DEBUG, "\tds_uuid=%s\n", kr_att_text(n.ds_uuid(), KR_ATT_UUID_LEN).s);
    PA_LOG(KR_LVL_DEBUG, "\tprofile_alias=%s\n", kr_att_text(n.profile_alias(), KR_ATT_ALIAS_LEN).s);

    uint32_t ltl = 0;
    uint32_t idx = name_port(&n, slot, &ltl);
    kr_attach_info *r = kr_find_attach_info(idx);

    switch (n.port_kind()) {
    case KR_PORT_KIND_VMKNIC:
    case KR_PORT_KIND_VSWIF:
        PA_LOG(KR_LVL_DEBUG, "%s: Found vswif/vmknic num %d for vswif %s\n", fn, (int)n.nic_num(),
               kr_att_text(n.vm_name(), KR_ATT_VM_NAME_LEN).s);
        break;
    case KR_PORT_KIND_VMNIC:
        PA_LOG(KR_LVL_DEBUG, "%s: Received attach for vmnic%u\n", fn, n.ls_port());
        n.b[KR_ATT_OFF_NIC_NUM] = (uint8_t)n.ls_port();
        break;
    case KR_PORT_KIND_VM: break;
    default:
        PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: ERROR: Attach called with uuid_type %d\n", fn, (int)n.uuid_type());
        n.b[KR_ATT_OFF_NIC_NUM] = 255;
        break;
    }

    uint32_t vltl = n.port_kind() == KR_PORT_KIND_VMNIC ? 0 : ltl;
    switch (op) {
    case KR_ATTACH_OP_ATTACH: process_attach(&n, idx, r, vltl); break;
    case KR_ATTACH_OP_DETACH: process_detach(&n, slot, r, vltl); break;
    case KR_ATTACH_OP_UPDATE:
        PA_LOG(KR_LVL_DEBUG, "%s: UPDATE VM is not handled here. Do it in kr_process_attach_update\n", fn);
        break;
    default: PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN %s: unknown attach notification\n", fn); break;
    }
    return 0;
}

int kr_port_commit_attach_update(kr_attach_info *record, const uint8_t *data)
{
    const auto *notify = reinterpret_cast<const kr_attach_notify_t *>(data);
    const char *fn = "kr_port_commit_attach_update";
    int changed = 0;
    uint8_t *uuid = record->notify.b + KR_ATT_OFF_VM_UUID;
    if (strncmp(reinterpret_cast<const char *>(uuid), reinterpret_cast<const char *>(notify->vm_uuid()),
                KR_ATT_UUID_LEN) != 0) {
        PA_LOG(KR_LVL_INFO, "%s: updating UUID[%s] on %s\n", fn, kr_att_text(notify->vm_uuid(), KR_ATT_UUID_LEN).s,
               record->name);
        memcpy(uuid, notify->vm_uuid(), KR_ATT_UUID_LEN);
        changed = 1;
    }
    if (record->notify.uuid_type() != notify->uuid_type()) {
        PA_LOG(KR_LVL_INFO, "%s: updating UUID type[%u] on %s\n", fn, (unsigned)notify->uuid_type(), record->name);
        record->notify.b[KR_ATT_OFF_UUID_TYPE] = notify->uuid_type();
        changed = 1;
    }
    return changed;
}

int kr_process_attach_update(void *data)
{
    const char *fn = "kr_process_attach_update";
    if (data == nullptr) {
        PA_LOG(KR_LVL_LOG, "DPA_INVALID_ARG %s: Invalid function arguments\n", fn);
        return -1;
    }
    kr_attach_notify_t n;
    memcpy(n.b, data, sizeof n.b);
    PA_LOG(KR_LVL_DEBUG, "%s: Processing %s notification\n", fn,
           n.attach_op() == KR_ATTACH_OP_UPDATE ? "update" : "unknown");
    if (n.attach_op() != KR_ATTACH_OP_UPDATE || n.port_kind() != KR_PORT_KIND_VM) return 0;

    uint32_t slot = card_number();
    if_index_t idx = 0;
    if_index_lveth_init(&idx, slot, n.ls_port(), 0);
    kr_attach_info *r = kr_find_attach_info(idx);
    if (r == nullptr) {
        PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Ignoring update because no attach found [%u-%u-0x%x]\n", fn, slot,
               n.ls_port() + 1, idx);
        return 0;
    }
    if ((r->desired_state & KR_ATT_DS_DETACH) != 0 && r->pending_link == nullptr) {
        PA_LOG(KR_LVL_DEBUG, "%s: Ignoring update because attach being removed for %s\n", fn, r->name);
        return 0;
    }
    const uint8_t *m = n.mac();
    PA_LOG(KR_LVL_DEBUG, "\tMAC: %x:%x:%x:%x:%x:%x slot=%u ls_port_num=%u ds_port_num=%u\n", m[0], m[1], m[2], m[3],
           m[4], m[5], slot, n.ls_port(), n.ds_port());
    PA_LOG(KR_LVL_DEBUG, "\tds_uuid=%s\n", kr_att_text(n.ds_uuid(), KR_ATT_UUID_LEN).s);
    PA_LOG(KR_LVL_DEBUG, "\tUUID: %s\n", kr_att_text(n.vm_uuid(), KR_ATT_UUID_LEN).s);
    PA_LOG(KR_LVL_DEBUG, "\tifindex: 0x%08x VM_NAME: %s\n", idx, kr_att_text(n.vm_name(), KR_ATT_VM_NAME_LEN).s);

    kr_attach_info *target = r;
    if (r->pending_link != nullptr) {
        target = r->pending_link;
        PA_LOG(KR_LVL_DEBUG, "%s: Updating pending attach info for %s\n", fn, target->name);
    }
    if (kr_port_commit_attach_update(target, n.b) == 0) {
        PA_LOG(KR_LVL_INFO, "%s: No changes found in attach info for %s\n", fn, target->name);
        return 0;
    }
    if (target != r) return 0;   // the queued record announces itself when promoted

    uint8_t macs[KR_MAX_DOV_SLOTS][6];
    uint32_t count = 0;
    if (kr_get_dov_mac_info(macs, &count) != 0 || count == 0) return 0;
    if (count > KR_MAX_DOV_SLOTS) count = KR_MAX_DOV_SLOTS;
    for (uint32_t i = 0; i < count; i++) {
        if (r->slots[i].in_use != 0 && r->slots[i].current_state == KR_ATT_CS_ATTACHED) {
            r->update_cookie++;
            break;
        }
    }
    for (uint32_t i = 0; i < count; i++) {
        dov_att_info &s = r->slots[i];
        if (s.in_use == 0) continue;
        if (s.current_state == KR_ATT_CS_ATTACHED && (s.flags & (KR_ATT_STATS_PENDING | KR_ATT_ACK_PENDING)) == 0) {
            s.flags |= KR_ATT_STATS_PENDING | KR_ATT_ACK_PENDING;
            kr_port_check_attach(r, s.dov_mac);
        } else if (s.current_state == KR_ATT_CS_PENDING) {
            s.cookie = attach_cookie_maker++;
        }
        char mt[18];
        snprintf(mt, sizeof mt, "%02x:%02x:%02x:%02x:%02x:%02x", s.dov_mac[0], s.dov_mac[1], s.dov_mac[2],
                 s.dov_mac[3], s.dov_mac[4], s.dov_mac[5]);
        PA_LOG(KR_LVL_DEBUG, "%s: Created update attach info for %s[0x%x] dov_mac(%s) (cookie=%u)\n", fn, r->name,
               r->ifindex, mt, s.cookie);
    }
    return 0;
}

// ---- Messages --------------------------------------------------------------------

// Copies a text field of 'width' bytes into 'room' bytes and ends it at
// 'last' (the last character kept is before it).
static void copy_text(uint8_t *to, size_t room, const uint8_t *from, size_t width, size_t last)
{
    memset(to, 0, room);
    memcpy(to, from, width < room ? width : room);
    to[last] = 0;
}

void kr_set_vim_attach_pending_info(vim_rix_attach_pending_info_t *e, const kr_attach_info *r)
{
    const kr_attach_notify_t &n = r->notify;
    memset(e, 0, sizeof *e);
    e->attach_cookie = r->cookie;
    e->local_ifindex = r->ifindex;
    copy_text(e->port_group_name, sizeof e->port_group_name, n.profile_alias(), KR_ATT_ALIAS_LEN, 80);
    e->attr_byte2 = n.alias_type();
    e->dvs_port = n.ds_port();
    e->attr_byte3 = n.port_type();
    e->attr_byte4 = n.port_attr();
    copy_text(e->switch_uuid, sizeof e->switch_uuid, n.ds_uuid(), KR_ATT_UUID_LEN, 47);
    memcpy(e->mac, n.mac(), 6);
    e->global_ifindex = r->veth_ifindex;
    copy_text(e->vm_name, sizeof e->vm_name, n.vm_name(), KR_ATT_VM_NAME_LEN, 63);
    copy_text(e->vm_uuid, sizeof e->vm_uuid, n.vm_uuid(), KR_ATT_UUID_LEN, 47);
    e->vm_uuid_type = n.uuid_type();
    e->port_class = n.port_kind();
    e->attr_byte27 = n.nic_num();
    e->spare_27 = 0;
    e->spare_28 = 0;
}

// Encodes 'payload' into a buffer of its encoded size from the agent heap and
// sends it. The encoder's status, or -1 without a buffer.
template <typename P, typename S, typename E>
static int32_t encode_and_send(const P *payload, S size_of, E encode, uint32_t opcode, uint32_t node,
                               const char *encode_error)
{
    uint32_t size = size_of(payload);
    auto *buf = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, size));
    if (buf == nullptr) {
        PA_LOG(KR_LVL_LOG, "DPA_NO_MEMORY no mem\n");
        return -1;
    }
    uint32_t alloc = size, used = 0;
    uint8_t *out = buf;
    uint32_t rc = encode(payload, &out, &alloc, 0, &used, 1);
    if (rc == 0)
        kr_agent_send_notification(opcode, KR_VIM_SAP, buf, used, node);
    else
        PA_LOG(KR_LVL_LOG, "%s", encode_error);
    kr_heap_free(kr_agent_heap, buf);
    return (int32_t)rc;
}

int32_t kr_send_attach_pending_notify(void *record, uint32_t dest_node)
{
    const char *fn = "kr_send_attach_pending_notify";
    auto *r = static_cast<kr_attach_info *>(record);
    if (r == nullptr) return -1;
    alignas(8) uint8_t raw[sizeof(vim_rix_attach_pending_notify_pld_t) + sizeof(vim_rix_attach_pending_info_t)] = {};
    auto *p = reinterpret_cast<vim_rix_attach_pending_notify_pld_t *>(raw);
    p->num_entries = 1;
    kr_set_vim_attach_pending_info(&p->entries[0], r);
    PA_LOG(KR_LVL_DEBUG, "%s: Sending attach pending notify for %s\n", fn, r->name);
    char err[128];
    snprintf(err, sizeof err, "DPA_INTERNAL_ERR %s: Error converting attach pending notify to TLV\n", fn);
    return encode_and_send(p, vim_rix_attach_pending_notify_pld_get_tlv_sz, vim_rix_attach_pending_notify_pld_to_tlv,
                           MTS_OPC_VIM_RIX_ATTACH_PENDING, dest_node, err);
}

int32_t kr_send_detach_pending_notify(void *record, uint32_t dest_node)
{
    const char *fn = "kr_send_detach_pending_notify";
    auto *r = static_cast<kr_attach_info *>(record);
    if (r == nullptr) return -1;
    alignas(8) uint8_t raw[sizeof(vim_rix_detach_pending_notify_pld_t) + sizeof(vim_rix_detach_pending_info_t)] = {};
    auto *p = reinterpret_cast<vim_rix_detach_pending_notify_pld_t *>(raw);
    p->num_entries = 1;
    p->entries[0].attach_cookie = r->cookie;
    p->entries[0].local_ifindex = r->ifindex;
    PA_LOG(KR_LVL_DEBUG, "%s:Sending detach pending notify for %s\n", fn, r->name);
    // To the slot's supervisor only: the callers run once per slot, so a
    // broadcast gave each supervisor one copy per slot, and one without a
    // slot a detach it cannot acknowledge.
    return encode_and_send(p, vim_rix_detach_pending_notify_pld_get_tlv_sz, vim_rix_detach_pending_notify_pld_to_tlv,
                           MTS_OPC_VIM_RIX_DETACH_PENDING, dest_node,
                           "DPA_INTERNAL_ERR trouble converting detach notify to TLV\n");
}

int32_t kr_send_attach_update_pending_notify(void *record, uint32_t dest_node)
{
    auto *r = static_cast<kr_attach_info *>(record);
    const char *fn = "kr_send_attach_update_pending_notify";
    if (r == nullptr) return -1;
    alignas(8) uint8_t raw[sizeof(vim_rix_att_update_notify_pld_t) + sizeof(vim_rix_att_update_info_t)] = {};
    auto *p = reinterpret_cast<vim_rix_att_update_notify_pld_t *>(raw);
    p->num_entries = 1;
    vim_rix_att_update_info_t &e = p->entries[0];
    e.local_ifindex = r->ifindex;
    e.attach_cookie = r->cookie;
    e.update_cookie = r->update_cookie;
    copy_text(e.vm_uuid, sizeof e.vm_uuid, r->notify.vm_uuid(), KR_ATT_UUID_LEN, 47);
    e.vm_uuid_type = r->notify.uuid_type();
    PA_LOG(KR_LVL_DEBUG, "%s: Sending attach update notify for %s\n", fn, r->name);
    char err[128];
    snprintf(err, sizeof err, "DPA_INTERNAL_ERR %s: Error converting attach update notify to TLV\n", fn);
    return encode_and_send(p, vim_rix_att_update_notify_pld_get_tlv_sz, vim_rix_att_update_notify_pld_to_tlv,
                           MTS_OPC_VIM_RIX_ATT_UPDATE, dest_node, err);
}

void kr_send_vmotion_event_notify(uint32_t event, uint32_t ds_port, uint8_t port_type, const char *ds_uuid,
                                  uint8_t port_attr, uint32_t dest_node)
{
    const char *fn = "kr_send_vmotion_event_notify";
    PA_LOG(KR_LVL_DEBUG, "%s:Rcvd vmotion event %s for dvport %d \n", fn, event == 2 ? "Arrival" : "Departure",
           (int)ds_port);
    vim_rix_vmotion_event_notify_t rec;
    memset(&rec, 0, sizeof rec);
    rec.event = (uint8_t)event;
    rec.dvs_port = ds_port;
    rec.attr_byte3 = port_type;
    rec.attr_byte4 = port_attr;
    if (ds_uuid != nullptr) memcpy(rec.switch_uuid, ds_uuid, strnlen(ds_uuid, sizeof rec.switch_uuid - 1));
    uint8_t *arr = nullptr;
    uint32_t alloc = 0, used = 0;
    uint32_t rc = vim_rix_vmotion_event_notify_to_tlv(&rec, &arr, &alloc, 0, &used, 0);
    if (rc != 0)
        PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s(struct to tlv failed)\n", fn);
    else if (arr == nullptr)
        PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: ERROR: tlv_array is NULL \n", fn);
    else
        kr_agent_send_notification(MTS_OPC_VIM_RIX_VMOTION_EVENT, 0, arr, used, dest_node);
    if (arr != nullptr) kr_heap_free(kr_agent_heap, arr);
}

int kr_vmotion_event_notify(uint32_t event, uint32_t ds_port, uint32_t port_type, const char *ds_uuid,
                            uint32_t port_attr)
{
    return kr_demux_send_vmotion_event_notify(event, ds_port, (uint8_t)port_type, ds_uuid, (uint8_t)port_attr);
}
