// AIPC framing, the device record, the domain, the node tables, the
// configuration frames and the redundant supervisor pair.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "krlog.h"
#include "mts.h"
#include "vmkdev.h"


const uint8_t aipc_llc_snap_header[AIPC_LLC_SNAP_LEN] = {0xAA, 0xAA, 0x03, 0x02, 0xA7, 0xC3, 0x01, 0x20};
const uint8_t aipc_snap_id_new[5] = {0x02, 0xA7, 0xC3, 0x01, 0x20};

aipc_physical_dev_t *aipc_physical_dev = nullptr;
aipc_dll_t *aipc_dll_new = nullptr;
uint32_t aipc_mtu = AIPC_MTU;
uint32_t aipc_header_length = 0;
uint8_t aipc_mac_address[6] = {};
char aipc_interface[16] = "";
int aipc_socket = -1;
uint32_t aipc_domain_id = 0;

static ssize_t vmkdev_write_plain(int fd, const void *buf, size_t len) { return vmkdev_write(fd, buf, len); }
static ssize_t vmkdev_read_plain(int fd, void *buf, size_t len) { return vmkdev_read(fd, buf, len); }
aipc_dev_write_fn_t aipc_dev_write = vmkdev_write_plain;
aipc_dev_read_fn_t aipc_dev_read = vmkdev_read_plain;
aipc_dev_close_fn_t aipc_dev_close = vmkdev_close;
uint32_t aipc_link_lost = 0;

kr_agent_dpa_call_fn_t kr_agent_dpa_call = kr_dpa_call_indirect1;
kr_agent_dpa_call2_fn_t kr_agent_dpa_call2 = kr_dpa_call_indirect2;

uint8_t aipc_dest_mac_addrs[AIPC_DEST_MAC_ENTRIES][6];
aipc_my_addr_t aipc_my_addr = {};
uint32_t aipc_active_nodes[AIPC_MAX_ACTIVE_NODES];
uint32_t aipc_num_active_nodes = 0;
aipc_mcast_group_t aipc_mcast_groups[AIPC_MCAST_GROUPS];
aipc_vpc_sup_t vpc_sup[2];
uint32_t aipc_remote_mac_learning = 1;
uint32_t aipc_cfg_rcvd = 0;
uint32_t aipc_mcast_cfg_sent = 0;
uint32_t aipc_error = 0;
aipc_send_pak_fn_t aipc_send_pak = nullptr;
uint32_t rix_state = 0;

// ---- Header ----------------------------------------------------------------------

void hton_aipc_hdr(const aipc_hdr_t *h, uint8_t *w)
{
    w[AIPC_OFF_VERSION] = h->version;
    w[AIPC_OFF_FLAGS] = h->flags;
    kr_put_be16(w + AIPC_OFF_TYPE, h->type);
    kr_put_be32(w + AIPC_OFF_TOTAL_LEN, h->total_len);
    kr_put_be32(w + AIPC_OFF_SADDR, h->saddr);
    kr_put_be32(w + AIPC_OFF_DADDR, h->daddr);
    kr_put_be32(w + AIPC_OFF_SEQ_NO, h->seq_no);
    kr_put_be32(w + AIPC_OFF_RESERVED, h->reserved);
    kr_put_be32(w + AIPC_OFF_MSG_ID, h->msg_id);
    kr_put_be32(w + AIPC_OFF_OFFSET, h->offset);
    w[AIPC_OFF_ACK_STATUS] = (uint8_t)h->ack_status;
    w[AIPC_OFF_REMOTE_MAC_LEARNING] = h->remote_mac_learning;
    kr_put_be16(w + AIPC_OFF_DOMAIN_ID, h->domain_id);
    kr_put_be32(w + AIPC_OFF_RESERVED2, h->reserved2);
}

void ntoh_aipc_hdr(const uint8_t *w, aipc_hdr_t *h)
{
    h->version = w[AIPC_OFF_VERSION];
    h->flags = w[AIPC_OFF_FLAGS];
    h->type = kr_get_be16(w + AIPC_OFF_TYPE);
    h->total_len = kr_get_be32(w + AIPC_OFF_TOTAL_LEN);
    h->saddr = kr_get_be32(w + AIPC_OFF_SADDR);
    h->daddr = kr_get_be32(w + AIPC_OFF_DADDR);
    h->seq_no = kr_get_be32(w + AIPC_OFF_SEQ_NO);
    h->reserved = kr_get_be32(w + AIPC_OFF_RESERVED);
    h->msg_id = kr_get_be32(w + AIPC_OFF_MSG_ID);
    h->offset = kr_get_be32(w + AIPC_OFF_OFFSET);
    h->ack_status = (int8_t)w[AIPC_OFF_ACK_STATUS];
    h->remote_mac_learning = w[AIPC_OFF_REMOTE_MAC_LEARNING];
    h->domain_id = kr_get_be16(w + AIPC_OFF_DOMAIN_ID);
    h->reserved2 = kr_get_be32(w + AIPC_OFF_RESERVED2);
}

// ---- Device ----------------------------------------------------------------------

int aipc_kr_set_device(aipc_physical_dev_t *dev)
{
    KR_LOG(kr_debug_print_aipc_kr, KR_LVL_DEBUG, "Setting AIPC physical device to %s",
           dev != nullptr ? dev->name : "NULL");
    aipc_physical_dev = dev;
    if (dev != nullptr) {
        if (KR_ASSERT_FAILS(aipc_dll_new != NULL)) return -1;
        if (KR_ASSERT_FAILS(aipc_physical_dev->mtu != 0)) return -1;
        memcpy(aipc_interface, dev->name, sizeof aipc_interface);
        aipc_interface[sizeof aipc_interface - 1] = '\0';
    }
    for (aipc_client_t *c : aipc_services)
        if (c != nullptr) aipc_client_size(c);
    return 0;
}

void aipc_client_size(aipc_client_t *c)
{
    if (aipc_physical_dev == nullptr || aipc_dll_new == nullptr) return;
    uint32_t hdr = aipc_dll_new->hdr_len + aipc_physical_dev->hard_header_len + AIPC_HDR_LEN;
    uint32_t per_frame = aipc_physical_dev->mtu - AIPC_HDR_LEN - aipc_dll_new->hdr_len;
    c->datalink_hdr_len = hdr;
    c->max_msg_len = 131060 - (131060 / per_frame) * hdr;
}

void aipc_kr_get_mac_address(uint8_t *mac)
{
    if (mac == nullptr) return;
    if (aipc_physical_dev == nullptr)
        memset(mac, 0, 6);
    else
        memcpy(mac, aipc_physical_dev->mac, 6);
}

uint32_t aipc_kr_get_mtu(void) { return aipc_mtu; }
void aipc_kr_set_mtu(uint32_t v) { aipc_mtu = v; }
uint32_t aipc_kr_get_header_length(void) { return aipc_header_length; }
void aipc_kr_set_header_length(uint32_t v) { aipc_header_length = v; }
void aipc_kr_set_mac_address(const uint8_t *mac)
{
    if (mac != nullptr) memcpy(aipc_mac_address, mac, 6);
}
int aipc_kr_set_local_address(uint32_t) { return 0; }
int aipc_kr_set_remote_address(uint32_t) { return 0; }
int aipc_kr_device_up(void) { return 0; }
int aipc_kr_device_down(void) { return 0; }
void aipc_kr_enable(void) {}
void aipc_kr_disable(void) {}

int aipc_register_send_function(aipc_send_pak_fn_t fn)
{
    if (aipc_send_pak != nullptr)
        KR_LOG(kr_debug_print_aipc_kr, KR_LVL_ERROR, "ERROR: aipc_send_pak already set to %08x",
               (unsigned)(uintptr_t)aipc_send_pak);
    aipc_send_pak = fn;
    return 0;
}

int aipc_unregister_send_function(aipc_send_pak_fn_t fn)
{
    if (aipc_send_pak != fn)
        KR_LOG(kr_debug_print_aipc_kr, KR_LVL_ERROR, "ERROR: aipc_send_pak set to %08x - expected %08x",
               (unsigned)(uintptr_t)aipc_send_pak, (unsigned)(uintptr_t)fn);
    aipc_send_pak = nullptr;
    return 0;
}

uint32_t aipc_dest_mac_index(uint32_t node)
{
    // Slot 0 (only an acknowledgement to such a sender) wraps below the first
    // entry and is capped with the slots above 235: it shares their last
    // entry, never slot 1's.
    uint32_t index = aipc_slot(node) - 1;
    return index > AIPC_DEST_MAC_ENTRIES - 1 ? AIPC_DEST_MAC_ENTRIES - 1 : index;
}

int compose_aipc_datalink_hdr(kr_upacket_t *pak, uint32_t daddr)
{
    if (pak == nullptr || pak->data_start == nullptr) return -1;
    if (pak->data_start - pak->pkt < (long)(AIPC_ETH_HDR_LEN + AIPC_LLC_SNAP_LEN)) return -1;
    uint8_t dmac[6];
    if (daddr == AIPC_BCAST_ADDR || (daddr >> 24) != 0)
        memset(dmac, 0xFF, 6);
    else
        memcpy(dmac, aipc_dest_mac_addrs[aipc_dest_mac_index(daddr)], 6);

    pak->data_start -= 5;
    memcpy(pak->data_start, aipc_snap_id_new, 5);
    pak->data_start -= 3;
    pak->data_start[0] = 0xAA;
    pak->data_start[1] = 0xAA;
    pak->data_start[2] = 0x03;
    pak->length += AIPC_LLC_SNAP_LEN;

    pak->data_start -= AIPC_ETH_HDR_LEN;
    pak->mac_start = pak->data_start;
    memcpy(pak->data_start, dmac, 6);
    kr_put_be16(pak->data_start + 12, (uint16_t)pak->length);
    pak->length += AIPC_ETH_HDR_LEN;
    pak->network_start = pak->data_start;

    if (pak->dev == nullptr) {
        KR_LOG(kr_debug_print_aipc_utils, KR_LVL_DEBUG, "compose_aipc_datalink_hdr no dev");
        return -1;
    }
    memcpy(pak->data_start + 6, static_cast<aipc_physical_dev_t *>(pak->dev)->mac, 6);
    return 0;
}

int aipc_kr_send_pak(kr_upacket_t *pak)
{
    if (pak == nullptr) return -1;
    if (pak->length > AIPC_MTU) {
        printf("error pak->length %d\n", (int)pak->length);
        kr_upacket_release(pak);
        return -1;
    }
    ssize_t n = aipc_socket < 0 ? -1 : aipc_dev_write(aipc_socket, pak->data_start, pak->length);
    int err = errno;
    int result = 0;
    if (n < (ssize_t)pak->length) {
        KR_LOG(kr_debug_print_aipc_kr, KR_LVL_DEBUG, "error %d sendto pak->length %d length %d", err,
               (int)pak->length, (int)n);
        if (n < 0) {
            KR_LOG(kr_debug_print_aipc_kr, KR_LVL_DEBUG, "%s: Attempting socket/FD recovery", __func__);
            if (kr_dpa_aipc_recover_select_error() != 0) {
                printf("%s: Error recovering socket, try again later\n", "aipc_kr_send_pak");
                sleep(3);
            }
        } else if (n == 0) {
            aipc_domain_id = 0;
        }
        // The frame is lost: say so, where the write used to pass for success.
        result = -EIO;
    }
    kr_upacket_release(pak);
    return result;
}

int aipc_xmt(kr_upacket_t *pak)
{
    if (pak == nullptr) return -1;
    const uint8_t *frame = pak->data_start;
    uint32_t saddr = kr_get_be32(frame + AIPC_ETH_HDR_LEN + AIPC_LLC_SNAP_LEN + AIPC_OFF_SADDR);
    uint8_t rml = frame[AIPC_ETH_HDR_LEN + AIPC_LLC_SNAP_LEN + AIPC_OFF_REMOTE_MAC_LEARNING];
    uint32_t slot = aipc_slot(saddr);
    if ((slot >= 3 && slot <= 130 && rml == 0 && frame[11] != (uint8_t)(slot - 1)) || aipc_error == 1) {
        KR_LOG(kr_debug_print_aipc_send, KR_LVL_ERROR,
               "FATAL ERROR: RIX %d sending invalid AIPC Packet MAC %02x%02x:%02x%02x:%02x%02x", (int)slot, frame[6],
               frame[7], frame[8], frame[9], frame[10], frame[11]);
        KR_LOG(kr_debug_print_aipc_send, KR_LVL_ERROR, "RESETTING CORVALD");
        aipc_error = 0;
        kr_upacket_release(pak);
        if (kr_rix_reset() < 0) exit(-1);
        kr_dpa_platform_clear_aipc_mac();
        rix_state = 1;
        return -1;
    }
    aipc_mux_xmt(pak);
    if (pak->dev == nullptr) KR_LOG(kr_debug_print_aipc_send, KR_LVL_WARNING, "Transmitting aipc on NULL dev");
    if (pak->refcount != 1)
        KR_LOG(kr_debug_print_aipc_send, KR_LVL_ERROR, "************ can not free pak 0x%08x %d ************",
               (unsigned)(uintptr_t)pak, (int)pak->refcount);
    return aipc_kr_send_pak(pak);
}

// ---- Domain ----------------------------------------------------------------------

void aipc_update_domain_id(uint32_t id) { aipc_domain_id = id; }

int aipc_verify_domain_id(void)
{
    if (aipc_domain_id != 0) return 0;
    uint8_t buf[4] = {};
    if (kr_agent_dpa_call(63, 0, 1, buf, sizeof buf, nullptr) != 0) {
        KR_LOG(kr_debug_print_aipc_kr, KR_LVL_DEBUG, "%s: Cannot get domain ID, not sending", __func__);
        return -1;
    }
    uint32_t id = kr_get_le32(buf);
    if (id == 0) {
        KR_LOG(kr_debug_print_aipc_kr, KR_LVL_DEBUG, "%s: got 0 aipc_domain_id from DP", __func__);
        return -1;
    }
    aipc_domain_id = id;
    KR_LOG(kr_debug_print_aipc_kr, KR_LVL_DEBUG, "%s: Got domain_id of %d from DP", __func__, (int)id);
    return 0;
}

// ---- Node tables -----------------------------------------------------------------

int aipc_set_dest_mac_addrs(uint32_t node, uint32_t op, const uint8_t *mac)
{
    uint8_t *e = aipc_dest_mac_addrs[aipc_dest_mac_index(node)];
    if (mac == nullptr || op == 2)
        memset(e, 0xFF, 6);
    else
        memcpy(e, mac, 6);
    return 0;
}

int aipc_get_dest_mac_addrs(uint32_t node, uint8_t *mac)
{
    if (mac != nullptr) memcpy(mac, aipc_dest_mac_addrs[aipc_dest_mac_index(node)], 6);
    return 0;
}

static bool node_listed(uint32_t addr)
{
    for (uint32_t i = 0; i < aipc_num_active_nodes; i++)
        if (aipc_active_nodes[i] == addr) return true;
    return false;
}

static void append_node(uint32_t addr)
{
    if (aipc_num_active_nodes < AIPC_MAX_ACTIVE_NODES && !node_listed(addr))
        aipc_active_nodes[aipc_num_active_nodes++] = addr;
}

int aipc_my_addr_add(uint32_t addr)
{
    aipc_my_addr.bitm |= 1;
    aipc_my_addr.aipc_addrs[0] = addr;
    append_node(addr);
    uint32_t slot = aipc_slot(addr);
    uint32_t pair_slot = (slot & 1) != 0 ? slot + 1 : slot - 1;
    uint32_t pair = (addr & 0xFFFF00FF) | ((pair_slot & 0xFF) << 8);
    append_node(pair & 0xFFFF);
    return 0;
}

int aipc_my_addr_rem(uint32_t addr)
{
    for (uint32_t i = 0; i < 3; i++)
        if ((aipc_my_addr.bitm & (1u << i)) != 0 && aipc_my_addr.aipc_addrs[i] == addr) aipc_my_addr.bitm &= ~(1u << i);
    return 0;
}

uint32_t aipc_my_addr_first(void)
{
    for (uint32_t i = 0; i < 3; i++)
        if ((aipc_my_addr.bitm & (1u << i)) != 0) return aipc_my_addr.aipc_addrs[i];
    KR_LOG(kr_debug_print_aipc_utils, KR_LVL_DEBUG, "%s Cannot find even one addr!", __func__);
    return 0;
}

int aipc_my_addr_srch(uint32_t addr)
{
    for (uint32_t i = 0; i < 3; i++)
        if ((aipc_my_addr.bitm & (1u << i)) != 0 && aipc_my_addr.aipc_addrs[i] == addr) return 1;
    return 0;
}

int aipc_add_node(uint32_t addr)
{
    if (aipc_num_active_nodes >= AIPC_MAX_ACTIVE_NODES || node_listed(addr)) return -22;
    aipc_active_nodes[aipc_num_active_nodes++] = addr;
    return 0;
}

int aipc_del_node(uint32_t addr)
{
    for (uint32_t i = 0; i < aipc_num_active_nodes; i++) {
        if (aipc_active_nodes[i] != addr) continue;
        for (uint32_t j = i; j + 1 < aipc_num_active_nodes; j++) aipc_active_nodes[j] = aipc_active_nodes[j + 1];
        aipc_active_nodes[--aipc_num_active_nodes] = 0;
        return 0;
    }
    return -22;
}

int aipc_is_node_active(uint32_t addr) { return node_listed(addr) ? 1 : 0; }

static aipc_mcast_group_t *group_record(uint32_t group)
{
    if (!aipc_group_valid(group)) return nullptr;
    return &aipc_mcast_groups[group & 0x1F];
}

int aipc_add_mcast_member(const uint32_t pair[2])
{
    uint32_t group = pair[0], member = pair[1];
    aipc_mcast_group_t *g = group_record(group);
    int rc = 0;
    if (g == nullptr) {
        rc = -22;
    } else {
        KR_LOG(kr_debug_print_aipc_utils, KR_LVL_DEBUG, "<1> inside aipc_add_mcast_member mcast_idx = %d",
               (int)(group & 0x1F));
        KR_LOG(kr_debug_print_aipc_utils, KR_LVL_DEBUG, "<1> inside aipc_add_mcast_member num_mcast_members = %d",
               g->num_mcast_members);
        if (g->num_mcast_members >= AIPC_MCAST_MAX_MEMBERS) rc = -22;
        for (uint32_t i = 0; rc == 0 && i < g->num_mcast_members; i++)
            if (g->members[i] == member) rc = -98;
        if (rc == 0) g->members[g->num_mcast_members++] = member;
    }
    if (rc == 0)
        KR_LOG(kr_debug_print_aipc_utils, KR_LVL_DEBUG,
               "<1> add aipc mcast member successful for mem = %08x group = %08x", member, group);
    else
        KR_LOG(kr_debug_print_aipc_utils, KR_LVL_DEBUG,
               "<1> add aipc mcast member failed for mem = %08x group = %08x with %d", member, group, rc);
    return rc;
}

int aipc_remove_mcast_member(const uint32_t pair[2])
{
    uint32_t group = pair[0], member = pair[1];
    aipc_mcast_group_t *g = group_record(group);
    if (g != nullptr) {
        for (uint32_t i = 0; i < g->num_mcast_members; i++) {
            if (g->members[i] != member) continue;
            for (uint32_t j = i; j + 1 < g->num_mcast_members; j++) g->members[j] = g->members[j + 1];
            g->members[--g->num_mcast_members] = 0;
            KR_LOG(kr_debug_print_aipc_utils, KR_LVL_DEBUG,
                   "<1> remove aipc mcast member successful for mem = %08x group = %08x", member, group);
            return 0;
        }
    }
    KR_LOG(kr_debug_print_aipc_utils, KR_LVL_DEBUG,
           "<1> remove aipc mcast member failed for mem = %08x group = %08x with %d", member, group, -22);
    return -22;
}

int is_in_aipc_mcast(uint32_t group, uint32_t member)
{
    aipc_mcast_group_t *g = group_record(group);
    if (g == nullptr) return 0;
    for (uint32_t i = 0; i < g->num_mcast_members; i++)
        if (g->members[i] == member) return 1;
    return 0;
}

int is_lcl_in_aipc_mcast(uint32_t group)
{
    for (uint32_t i = 0; i < 3; i++)
        if ((aipc_my_addr.bitm & (1u << i)) != 0 && is_in_aipc_mcast(group, aipc_my_addr.aipc_addrs[i])) return 1;
    return 0;
}

// ---- Configuration frames --------------------------------------------------------

static void fill_cfg_hdr(aipc_hdr_t *h, uint32_t saddr, uint32_t daddr, uint32_t cmd)
{
    memset(h, 0, sizeof *h);
    h->type = MAX_PROTOCOLS;
    h->total_len = AIPC_HDR_LEN;
    h->saddr = saddr;
    h->daddr = daddr;
    h->offset = cmd;
    h->domain_id = (uint16_t)aipc_domain_id;
    h->remote_mac_learning = (uint8_t)aipc_remote_mac_learning;
}

int aipc_generate_cfg_pkt(uint32_t daddr, uint32_t cmd)
{
    if (aipc_dll_new == nullptr || aipc_physical_dev == nullptr) return -22;
    kr_upacket_t *pak = kr_alloc_upacket();
    if (pak == nullptr) return -12;
    uint32_t size = aipc_dll_new->hdr_len + aipc_physical_dev->hard_header_len + 156;
    pak->pkt = kr_platform_alloc_packet(size);
    if (pak->pkt == nullptr) {
        kr_free_upacket(pak);
        return -12;
    }
    pak->pkt_size = size;
    pak->dev = aipc_physical_dev;
    uint8_t *data = pak->pkt + size - AIPC_NODE_CFG_DATA_LEN;
    kr_put_be32(data, aipc_my_addr.bitm);
    for (int i = 0; i < 3; i++) kr_put_be32(data + 4 + 4 * i, aipc_my_addr.aipc_addrs[i]);

    const uint8_t *entry = aipc_dest_mac_addrs[aipc_dest_mac_index(daddr)];
    static const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint32_t hdr_daddr = memcmp(entry, bcast, 6) == 0 ? AIPC_BCAST_ADDR : daddr;
    if (aipc_verify_domain_id() == -1) {
        kr_upacket_release(pak);
        return -22;
    }
    aipc_hdr_t h;
    fill_cfg_hdr(&h, aipc_my_addr_first(), hdr_daddr, cmd);
    pak->data_start = data - AIPC_HDR_LEN;
    hton_aipc_hdr(&h, pak->data_start);
    pak->length = AIPC_HDR_LEN + AIPC_NODE_CFG_DATA_LEN;
    pak->network_start = pak->data_start;
    aipc_stats[AIPC_STAT_TX_FRAGS]++;
    aipc_stats[AIPC_STAT_TX_BYTES] += 56;
    compose_aipc_datalink_hdr(pak, daddr);
    aipc_xmt(pak);
    return 0;
}

int aipc_kr_send_config_packet(void) { return aipc_generate_cfg_pkt(AIPC_BCAST_ADDR, 0); }

int aipc_generate_mcast_cfg_pkt(uint32_t member, uint32_t group, uint32_t cmd)
{
    if (aipc_dll_new == nullptr || aipc_physical_dev == nullptr) return -22;
    kr_upacket_t *pak = kr_alloc_upacket();
    if (pak == nullptr) return -12;
    uint32_t size = aipc_dll_new->hdr_len + aipc_physical_dev->hard_header_len + 140;
    pak->pkt = kr_platform_alloc_packet(size);
    if (pak->pkt == nullptr) {
        kr_free_upacket(pak);
        return -12;
    }
    pak->pkt_size = size;
    pak->dev = aipc_physical_dev;
    if (aipc_verify_domain_id() == -1) {
        kr_upacket_release(pak);
        return -22;
    }
    aipc_hdr_t h;
    fill_cfg_hdr(&h, group, member, cmd);
    pak->data_start = pak->pkt + size - AIPC_HDR_LEN;
    hton_aipc_hdr(&h, pak->data_start);
    pak->length = AIPC_HDR_LEN;
    pak->network_start = pak->data_start;
    aipc_stats[AIPC_STAT_TX_FRAGS]++;
    aipc_stats[AIPC_STAT_TX_BYTES] += 40;
    compose_aipc_datalink_hdr(pak, AIPC_BCAST_ADDR);
    aipc_xmt(pak);
    return 0;
}

void aipc_send_first_mcast_cfg(void)
{
    aipc_mcast_cfg_sent = 1;
    aipc_generate_mcast_cfg_pkt(mts_my_addr_get(), AIPC_NODE_ALL_LC, AIPC_CMD_ADD_MEMBER);
}

void aipc_rcv_cfg_pkt(kr_upacket_t *pak, const aipc_hdr_t *h)
{
    if (h->saddr == AIPC_BCAST_ADDR || (h->saddr >> 24) == 0) {
        // The peer's local addresses are read, not kept.
        kr_upacket_release(pak);
        if (h->daddr == AIPC_BCAST_ADDR && aipc_cfg_rcvd == 0) {
            aipc_generate_cfg_pkt(h->saddr, 0);
            aipc_generate_mcast_cfg_pkt(mts_my_addr_get(), AIPC_NODE_ALL_LC, AIPC_CMD_ADD_MEMBER);
        }
        aipc_cfg_rcvd = 1;
        return;
    }
    uint32_t pair[2] = {h->saddr, h->daddr};
    if (h->offset == AIPC_CMD_ADD_MEMBER)
        aipc_add_mcast_member(pair);
    else if (h->offset == AIPC_CMD_DEL_MEMBER)
        aipc_remove_mcast_member(pair);
    kr_upacket_release(pak);
}

// ---- Redundant supervisor pair ---------------------------------------------------

void aipc_mux_init(void)
{
    memset(vpc_sup, 0, sizeof vpc_sup);
    vpc_sup[0].sup_node_id = AIPC_SUP_VNODE0;
    vpc_sup[1].sup_node_id = AIPC_SUP_VNODE1;
}

static int vpc_index(uint32_t node)
{
    uint32_t slot = aipc_slot(node);
    if (slot == 233) return 0;
    if (slot == 234) return 1;
    return -1;
}

int kr_set_aipc_mux_sup_node_id(uint32_t, const uint8_t *mac, uint32_t node, uint32_t orig)
{
    int i = vpc_index(node);
    if (i < 0) return -1;
    if (mac != nullptr) {
        memcpy(vpc_sup[i].mac, mac, 6);
        vpc_sup[i].flags = 1;
        vpc_sup[i].sup_node_id_orig = orig;
    } else {
        memset(vpc_sup[i].mac, 0, 6);
        vpc_sup[i].flags = 0;
        vpc_sup[i].sup_node_id_orig = 0;
    }
    return 0;
}

int kr_get_aipc_mux_sup_mac(uint32_t node, uint8_t *mac)
{
    int i = vpc_index(node);
    if (i < 0) return -1;
    if (vpc_sup[i].flags == 0 || mac == nullptr) {
        KR_LOG(kr_debug_print_aipc_mux, KR_LVL_WARNING, "MAC Addr NULL(%p) or vpc_sup(%d) not valid",
               static_cast<void *>(mac), i);
        return 0;
    }
    memcpy(mac, vpc_sup[i].mac, 6);
    return 0;
}

// The frame's AIPC header, and its MTS header when it begins an MTS message.
static uint8_t *frame_aipc(kr_upacket_t *pak) { return pak->mac_start + AIPC_ETH_HDR_LEN + AIPC_LLC_SNAP_LEN; }

static uint8_t *frame_mts(kr_upacket_t *pak, uint8_t *ah)
{
    if (kr_get_be16(ah + AIPC_OFF_TYPE) != 0 || kr_get_be32(ah + AIPC_OFF_OFFSET) != 0) return nullptr;
    if (pak->length < (uint32_t)(ah - pak->data_start) + AIPC_HDR_LEN + MTS_HDR_LEN) return nullptr;
    return ah + AIPC_HDR_LEN;
}

void aipc_mux_modify_dst(kr_upacket_t *pak, uint32_t node)
{
    uint8_t *ah = frame_aipc(pak);
    uint32_t d = kr_get_be32(ah + AIPC_OFF_DADDR);
    if ((d == AIPC_SUP_VNODE0 || d == AIPC_SUP_VNODE1) && d != node) {
        KR_LOG(kr_debug_print_aipc_mux, KR_LVL_DEBUG, "-Modify AIPC dst node from 0x%08x to 0x%08x", d, node);
        kr_put_be32(ah + AIPC_OFF_DADDR, node);
    }
    uint8_t *mh = frame_mts(pak, ah);
    if (mh == nullptr) return;
    uint32_t md = kr_get_be32(mh + MTS_OFF_DST_NODE);
    if ((md == AIPC_SUP_VNODE0 || md == AIPC_SUP_VNODE1) && md != node) {
        KR_LOG(kr_debug_print_aipc_mux, KR_LVL_DEBUG, "-Modify MTS dst node from 0x%08x to 0x%08x", md, node);
        kr_put_be32(mh + MTS_OFF_DST_NODE, node);
    }
}

void aipc_mux_modify_src(kr_upacket_t *pak, uint32_t vnode, uint32_t orig)
{
    uint8_t *ah = frame_aipc(pak);
    uint32_t s = kr_get_be32(ah + AIPC_OFF_SADDR);
    if (s != vnode && s == orig) {
        KR_LOG(kr_debug_print_aipc_mux, KR_LVL_DEBUG, "-Modify AIPC src node from 0x%08x to 0x%08x", s, vnode);
        kr_put_be32(ah + AIPC_OFF_SADDR, vnode);
    }
    uint8_t *mh = frame_mts(pak, ah);
    if (mh == nullptr) return;
    uint32_t ms = kr_get_be32(mh + MTS_OFF_SRC_NODE);
    if (ms != vnode && ms == orig) {
        KR_LOG(kr_debug_print_aipc_mux, KR_LVL_DEBUG, "-Modify MTS src node from 0x%08x to 0x%08x", ms, vnode);
        kr_put_be32(mh + MTS_OFF_SRC_NODE, vnode);
    }
}

void aipc_mux_xmt(kr_upacket_t *pak)
{
    if (pak == nullptr || pak->mac_start == nullptr) return;
    for (const aipc_vpc_sup_t &v : vpc_sup) {
        if (v.flags == 1 && memcmp(v.mac, pak->mac_start, 6) == 0) {
            aipc_mux_modify_dst(pak, v.sup_node_id_orig);
            return;
        }
    }
}

void aipc_mux_rcv(kr_upacket_t *pak)
{
    if (pak == nullptr || pak->mac_start == nullptr) return;
    for (const aipc_vpc_sup_t &v : vpc_sup) {
        if (v.flags == 1 && memcmp(v.mac, pak->mac_start + 6, 6) == 0) {
            aipc_mux_modify_src(pak, v.sup_node_id, v.sup_node_id_orig);
            return;
        }
    }
}

// ---- Debug output ----------------------------------------------------------------

void aipc_dump_dest_mac_tbl(void)
{
    static const uint32_t nodes[] = {0x101, 0x201, 0xE901, 0xEA01};
    for (uint32_t n : nodes) {
        const uint8_t *m = aipc_dest_mac_addrs[aipc_dest_mac_index(n)];
        kr_log_file_printf("Node-ID[0x%x] : %02x:%02x:%02x:%02x:%02x:%02x\n", n, m[0], m[1], m[2], m[3], m[4], m[5]);
    }
}

void aipc_mux_dump_debug(void)
{
    kr_log_file_printf("VPC AIPC-MUX Table\n");
    for (int i = 0; i < 2; i++) {
        const aipc_vpc_sup_t &v = vpc_sup[i];
        kr_log_file_printf("vpc_sup[%d].flags = %s\n", i, v.flags != 0 ? "TRUE" : "FALSE");
        kr_log_file_printf("vpc_sup[%d].sup_node_id = %x\n", i, v.sup_node_id);
        kr_log_file_printf("vpc_sup[%d].sup_node_id_orig = %x\n", i, v.sup_node_id_orig);
        kr_log_file_printf("vpc_sup[%d].mac = %02x:%02x:%02x:%02x:%02x:%02x\n", i, v.mac[0], v.mac[1], v.mac[2],
                           v.mac[3], v.mac[4], v.mac[5]);
    }
}

void aipc_dump_mcast_info(void)
{
    KR_LOG(kr_debug_print_aipc_utils, KR_LVL_WARNING, " ");
    KR_LOG(kr_debug_print_aipc_utils, KR_LVL_WARNING, "AIPC Multicast Group");
    for (uint32_t i = 0; i < AIPC_MCAST_GROUPS; i++) {
        const aipc_mcast_group_t &g = aipc_mcast_groups[i];
        if (g.num_mcast_members == 0) continue;
        char line[128];
        int n = snprintf(line, sizeof line, "mc-group %2d 0x%08x", (int)i, g.group);
        for (uint32_t m = 0; m < g.num_mcast_members; m++) {
            n += snprintf(line + n, sizeof line - (size_t)n, " 0x%04x", g.members[m]);
            if (n >= 53) {
                KR_LOG(kr_debug_print_aipc_utils, KR_LVL_WARNING, "%s", line);
                n = 0;
                line[0] = '\0';
            }
        }
        if (n > 0) KR_LOG(kr_debug_print_aipc_utils, KR_LVL_WARNING, "%s", line);
    }
    KR_LOG(kr_debug_print_aipc_utils, KR_LVL_WARNING, " ");
}

void dump_aipc_mcast(uint32_t group)
{
    KR_LOG(kr_debug_print_aipc_utils, KR_LVL_WARNING, "My addr");
    for (int i = 0; i < 3; i++)
        if ((aipc_my_addr.bitm & (1u << i)) != 0)
            KR_LOG(kr_debug_print_aipc_utils, KR_LVL_WARNING, "aipc_my_addr.aipc_addrs[%d] 0x%08x", i,
                   aipc_my_addr.aipc_addrs[i]);
    KR_LOG(kr_debug_print_aipc_utils, KR_LVL_WARNING, "mcast group 0x%08x mcast_idx 0x%x", group, group & 0x1F);
    aipc_mcast_group_t *g = group_record(group);
    if (g == nullptr) return;
    for (uint32_t m = 0; m < g->num_mcast_members; m++)
        KR_LOG(kr_debug_print_aipc_utils, KR_LVL_WARNING, "mcast member 0x%08x", g->members[m]);
}
