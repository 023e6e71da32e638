// Per-VLAN forwarding (CBL) states: each change is recorded in the sending
// supervisor's interface cache, turned into the port's membership by its mode
// (trunk VLAN, or the bridge domain of an access or private-VLAN port), and
// written into the data path, on every member too when the port is a port
// channel. Whole VLAN sets go to the data path in one batch per state.
//
// Locking: none; the agent's main thread.
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "kragent.h"
#include "krdemux_api.h"
#include "krdov_cache.h"
#include "krheap.h"
#include "krport_link_cache.h"
#include "krportagent.h"
#include "krvlan_overlap.h"
#include "rix_agents_port_codecs.h"
#include "rix_agents_varlist.h"

namespace {

constexpr uint32_t KR_CBL_REC_LEN = 6;
constexpr uint32_t KR_CBL_BATCH_LEN = 4104;
constexpr size_t KR_CBL_BATCH_MEMBER = 4;
constexpr size_t KR_CBL_BATCH_STATE = 4100;
static_assert(KR_CBL_BATCH_MEMBER + 4096 == KR_CBL_BATCH_STATE && KR_CBL_BATCH_STATE + 4 == KR_CBL_BATCH_LEN);
constexpr uint32_t KR_BD_QUERY_LEN = 172;
constexpr size_t KR_BD_QUERY_HWBD = 0, KR_BD_QUERY_VLAN = 4, KR_BD_QUERY_KIND = 6, KR_BD_QUERY_SWBD = 32;
static_assert(KR_BD_QUERY_SWBD + 4 <= KR_BD_QUERY_LEN);
constexpr uint32_t KR_PVLAN_QUERY_LEN = 8;
constexpr uint32_t KR_PC_MEMBERS_LEN = 1280;
constexpr size_t KR_PC_MEMBERS_COUNT = 0, KR_PC_MEMBERS_LTL = 0x80;
constexpr uint32_t KR_PC_SUB_GROUPS = 32, KR_PC_SUB_GROUP_SLOTS = 8;
static_assert(KR_PC_MEMBERS_LTL + 4 * KR_PC_SUB_GROUPS * KR_PC_SUB_GROUP_SLOTS <= KR_PC_MEMBERS_LEN);

constexpr uint32_t KR_PORT_MODE_ACCESS = 0, KR_PORT_MODE_TRUNK = 1, KR_PORT_MODE_PVLAN_PROM = 2,
                   KR_PORT_MODE_PVLAN_HOST = 3;
constexpr uint32_t KR_INTF_SUB_VLAN_LIST = 11, KR_INTF_SUB_PVLAN_LIST = 12;
constexpr uint32_t KR_BMP_OP_ADD = 1, KR_BMP_OP_REMOVE = 2;
// A bridge domain beyond the VLAN range is kept in the cache under this bit.
constexpr int KR_CBL_SWBD_CACHE_BIT = 4040;
constexpr uint32_t KR_CBL_BAD_REQUEST = 0x41E80003;
constexpr uint32_t KR_PVLAN_TRUNK_MIN_LEN = 12;

int dpa_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    if (kr_agent_dpa_call == nullptr) return 2;
    return kr_agent_dpa_call(op, arg, flags, buf, size, nullptr);
}

int dpa_u32_in(uint32_t op, uint32_t arg, uint32_t value)
{
    uint8_t b[4];
    kr_put_le32(b, value);
    return dpa_call(op, arg, 2, b, sizeof b);
}

// Operation 96 for one VLAN of 'ltl' into 'rec'.
int get_cbl(uint32_t ltl, uint32_t vlan, uint8_t rec[KR_CBL_REC_LEN])
{
    memset(rec, 0, KR_CBL_REC_LEN);
    kr_put_le16(rec, (uint16_t)vlan);
    return dpa_kr_get_port_cbl_state(ltl, rec);
}

int set_cbl(uint32_t ltl, uint8_t rec[KR_CBL_REC_LEN], uint32_t state, uint32_t flags)
{
    rec[2] = (uint8_t)state;
    kr_put_le16(rec + 4, (uint16_t)flags);
    return dpa_call(74, ltl, 2, rec, KR_CBL_REC_LEN);
}

bool pvlan_mode(uint32_t mode) { return mode == KR_PORT_MODE_PVLAN_PROM || mode == KR_PORT_MODE_PVLAN_HOST; }

void trunk_follow(uint32_t ltl, uint32_t vlan, uint8_t old, uint32_t state)
{
    if (old == 0 && state != 0) {
        PIXM_LOG(KR_LVL_INFO, "dpa_kr_add_trunk_vlan(%d, %d)\n", (int)ltl, (int)vlan);
        dpa_u32_in(97, ltl, vlan);
    } else if (old != 0 && state == 0) {
        PIXM_LOG(KR_LVL_INFO, "dpa_kr_remove_trunk_vlan(%d, %d)\n", (int)ltl, (int)vlan);
        dpa_u32_in(98, ltl, vlan);
    }
}

// A bridge-domain query (operation 623 by software bridge domain, 621 by
// VLAN): 0 with the hardware bridge domain.
int hwbd_query(uint32_t op, uint32_t vlan, uint32_t swbd, uint32_t *hwbd)
{
    uint8_t q[KR_BD_QUERY_LEN] = {};
    kr_put_le16(q + KR_BD_QUERY_VLAN, (uint16_t)vlan);
    kr_put_le16(q + KR_BD_QUERY_KIND, 1);
    kr_put_le32(q + KR_BD_QUERY_SWBD, swbd);
    int rc = dpa_call(op, 0, 3, q, sizeof q);
    if (rc == 0) *hwbd = kr_get_le32(q + KR_BD_QUERY_HWBD);
    return rc;
}

// The cache record of a change of 'vlans' on 'ltl'; its answer (0 program now).
int record_change(mts_msg_t *msg, uint32_t ltl, const bmp4096_t *vlans, uint16_t cached_mode, bool pvlan_flag,
                  uint32_t state)
{
    kr_cfg_spec_t item{};
    item.msg = msg;
    item.ltl_or_vlan = ltl;
    item.cfg_type = KR_CFG_TYPE_INTF;
    item.sub_type = pvlan_mode(cached_mode) || pvlan_flag ? KR_INTF_SUB_PVLAN_LIST : KR_INTF_SUB_VLAN_LIST;
    item.value = vlans;
    item.bitmap_op = state != 0 ? KR_BMP_OP_ADD : KR_BMP_OP_REMOVE;
    int rc = kr_dov_cache_update(&item);
    kr_vlan_list_check_and_syslog_multi_pipes(msg, vlans, ltl, state);
    return rc;
}

// The members of port channel 'ltl' follow the channel's change of 'vlan',
// each by its own old state, whatever its mode.
void members_follow(uint32_t ltl, uint32_t vlan, uint32_t state, uint32_t flags)
{
    const char *fn = "kr_pixm_set_cbl_state";
    uint32_t index = 0;
    if (dpa_kr_get_port_pc_entry_index(ltl, &index) != 0) return;
    uint8_t members[KR_PC_MEMBERS_LEN] = {};
    if (dpa_call(120, index, 1, members, sizeof members) != 0) return;
    for (uint32_t g = 0; g < KR_PC_SUB_GROUPS; g++) {
        uint32_t count = kr_get_le32(members + KR_PC_MEMBERS_COUNT + 4 * g);
        if (count > KR_PC_SUB_GROUP_SLOTS) count = KR_PC_SUB_GROUP_SLOTS;
        for (uint32_t k = 0; k < count; k++) {
            uint32_t member = kr_get_le32(members + KR_PC_MEMBERS_LTL + 4 * (g * KR_PC_SUB_GROUP_SLOTS + k));
            uint8_t rec[KR_CBL_REC_LEN];
            if (get_cbl(member, vlan, rec) != 0) continue;
            if ((flags & KR_PIXM_CBL_PVLAN_FLAG) == 0) trunk_follow(member, vlan, rec[2], state);
            PIXM_LOG(KR_LVL_DEBUG, "%s(mbr ltl %d, setting.vlan %d)\n", fn, (int)member, (int)vlan);
            if (set_cbl(member, rec, state, flags) != 0)
                PIXM_LOG(KR_LVL_LOG, "DPA_CBL_ERR Failed to set mbr cbl state ltl %d \n", (int)member);
        }
    }
}

// VLAN v of a bitmap as carried in a request: bit v under 0x80 >> (v % 8) of
// byte 4 + v / 8, whatever its size word says.
bool wire_bit(const uint8_t *set, uint32_t v) { return (set[4 + v / 8] & (0x80u >> (v % 8))) != 0; }

uint32_t now_sec(void)
{
    struct timespec ts;
    kr_agent_clock_gettime(CLOCK_REALTIME, &ts);
    return (uint32_t)ts.tv_sec;
}

// Encodes {status, token} and answers the request.
void answer(mts_msg_t *msg, uint32_t status, uint32_t token, const char *what)
{
    PIXM_LOG(KR_LVL_DEBUG, "RSP rr token %d\n", (int)token);
    PIXM_LOG(KR_LVL_DEBUG, "%s", what);
    rix_agents_set_cbl_rsp_payld_t rsp{};
    rsp.status = status;
    rsp.rr_token = token;
    uint8_t *out = nullptr;
    uint32_t allocated = 0, used = 0;
    if (rix_agents_set_cbl_rsp_payld_to_tlv(&rsp, &out, &allocated, 0, &used, 0) == 0 && out != nullptr) {
        if (kr_agent_send_response(msg, out, used) < 0)
            PIXM_LOG(KR_LVL_LOG, "DPA_MTS_ERR %s: send failed size %d\n", "kr_pixm_set_cbl", (int)used);
    } else {
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR struct to payload returned error \n");
    }
    if (out != nullptr) kr_heap_free(kr_agent_heap, out);
}

const rix_agents_cbl_solo_data_t *solo_part(const rix_agents_set_cbl_req_payld_t *r) { return r->solo; }
const rix_agents_cbl_list_data_t *list_part(const rix_agents_set_cbl_req_payld_t *r) { return r->list; }

// The two messages: 'trunk_mapping' selects 148510's way (flag 4, one VLAN
// at a time) over 148491's (batches, heartbeats between list entries).
int set_cbl_message(mts_msg_t *msg, uint8_t *payload, uint32_t length, bool trunk_mapping)
{
    uint32_t last_hb = now_sec();
    rix_agents_set_cbl_req_payld_t *rec = nullptr;
    uint32_t rc = payload == nullptr ? 1 : rix_agents_set_cbl_req_payld_to_struct(&rec, payload, (int32_t)length, 0);
    if (rc != 0 || rec == nullptr) {
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR payload to struct returned error \n");
        if (rec != nullptr) kr_heap_free(kr_agent_heap, rec);
        answer(msg, KR_CBL_BAD_REQUEST, 0,
               trunk_mapping ? "building up resp for pvlan trunk mapping\n" : "building up resp for set cbl\n");
        return 0;
    }
    const rix_agents_cbl_solo_data_t *solo = solo_part(rec);
    const rix_agents_cbl_list_data_t *list = list_part(rec);
    uint32_t n_solo = solo != nullptr ? solo->num_entries : 0;
    uint32_t n_list = list != nullptr ? list->num_entries : 0;
    PIXM_LOG(KR_LVL_DEBUG, "set cbl solo %d list %d\n", (int)n_solo, (int)n_list);
    uint32_t flags = trunk_mapping ? KR_PIXM_CBL_PVLAN_FLAG : 0;
    const uint32_t refused = kr_dov_cache_refused;

    for (uint32_t i = 0; i < n_solo; i++) {
        const rix_agents_cbl_solo_info_t &e = solo->entries[i];
        PIXM_LOG(KR_LVL_DEBUG, "setting solo cbl for ifindex %x\n", (unsigned)e.if_index);
        uint32_t ltl = kr_ifindex_to_lltl(e.if_index);
        if (ltl == 0) continue;
        PIXM_LOG(KR_LVL_DEBUG, "PIXM setting ltl %d vlan[%d] to state %d\n", (int)ltl, (int)e.vlan, (int)e.state);
        kr_pixm_set_cbl_state(msg, ltl, e.vlan, e.state, flags);
    }

    for (uint32_t i = 0; i < n_list; i++) {
        const rix_agents_cbl_list_info_t &e = list->entries[i];
        kr_demux_check_n_send_dov_heartbeat(&last_hb);
        PIXM_LOG(KR_LVL_DEBUG, "setting list cbl for ifindex %x\n", (unsigned)e.if_index);
        uint32_t ltl = kr_ifindex_to_lltl(e.if_index);
        if (ltl == 0) continue;
        if (trunk_mapping) {
            // One VLAN at a time is a long walk: 4094 VLANs of a port channel
            // take seconds, longer than supervisors wait for a heartbeat.
            for (uint32_t v = 0; v < 4096; v++) {
                if (!wire_bit(e.enable, v)) continue;
                kr_demux_check_n_send_dov_heartbeat(&last_hb);
                uint32_t state = wire_bit(e.disable, v) ? 1 : 0;
                PIXM_LOG(KR_LVL_DEBUG, "PIXM setting ltl %d vlan[%d] to state %d\n", (int)ltl, (int)v, (int)state);
                kr_pixm_set_cbl_state(msg, ltl, v, state, flags);
            }
            continue;
        }
        bmp4096_t on, off;
        bmp4096_init(&on);
        bmp4096_init(&off);
        for (uint32_t v = 0; v < 4096; v++) {
            if (!wire_bit(e.enable, v)) continue;
            bool fwd = wire_bit(e.disable, v);
            bmp4096_set_bit(fwd ? &on : &off, (int)v);
            PIXM_LOG(KR_LVL_DEBUG, "PIXM setting ltl %d vlan[%d] to state %d\n", (int)ltl, (int)v, fwd ? 1 : 0);
        }
        kr_pixm_print_bmp4096_dbg("Enable vlans", &on);
        kr_pixm_print_bmp4096_dbg("Disable vlans", &off);
        if (bmp4096_bitcount(&on) != 0) kr_pixm_batch_set_cbl_states(msg, ltl, &on, 1);
        if (bmp4096_bitcount(&off) != 0) kr_pixm_batch_set_cbl_states(msg, ltl, &off, 0);
    }

    uint32_t token = rec->data.cbl;
    kr_heap_free(kr_agent_heap, rec);
    // A state the cache had no room for was neither cached nor programmed:
    // the answer's one failure status says so, the other entries applied.
    uint32_t status = 0;
    if (kr_dov_cache_refused != refused) {
        PIXM_LOG(KR_LVL_LOG, "DPA_CBL_ERR %s: %u VLAN states not cached, no room\n", "kr_pixm_set_cbl",
                 (unsigned)(kr_dov_cache_refused - refused));
        status = KR_CBL_BAD_REQUEST;
    }
    answer(msg, status, token, trunk_mapping ? "building up resp for pvlan trunk mapping\n" : "building up resp for set cbl\n");
    return 0;
}

}   // namespace

int kr_pixm_set_cbl_state(mts_msg_t *msg, uint32_t ltl, uint32_t vlan, uint32_t state, uint32_t flags)
{
    const char *fn = "kr_pixm_set_cbl_state";
    if (msg != nullptr) {
        bmp4096_t vlans;
        bmp4096_init(&vlans);
        if (vlan < 4096) bmp4096_set_bit(&vlans, (int)vlan);
        uint16_t cached_mode = 0;
        if (kr_get_port_mode_cache(msg, ltl, &cached_mode) != 0) {
            PIXM_LOG(KR_LVL_LOG, "DPA_PORTMODE_ERR Failed to get port mode for ltl %d\n", (int)ltl);
            return 1;
        }
        if (vlan >= 4096 && cached_mode == KR_PORT_MODE_ACCESS) bmp4096_set_bit(&vlans, KR_CBL_SWBD_CACHE_BIT);
        if (record_change(msg, ltl, &vlans, cached_mode, (flags & KR_PIXM_CBL_PVLAN_FLAG) != 0, state) != 0) return 0;
    }

    PIXM_LOG(KR_LVL_DEBUG, "%s(ltl %d, vlan %d, state %d)\n", fn, (int)ltl, (int)vlan, (int)state);
    uint32_t mode = 0;
    if (dpa_kr_get_port_mode(ltl, &mode) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_PORTMODE_ERR %s(pixm failed to get port mode ltl %d\n", fn, (int)ltl);
        return 2;
    }
    uint8_t rec[KR_CBL_REC_LEN];
    if (get_cbl(ltl, vlan, rec) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_CBL_ERR %s: get_cbl failed vlan %d ltl %d\n", fn, (int)vlan, (int)ltl);
        return 2;
    }
    uint8_t old = rec[2];
    PIXM_LOG(KR_LVL_DEBUG, "[%s] ltl %u vlan %u old state %u new state %u\n", fn, (unsigned)ltl, (unsigned)vlan,
             (unsigned)old, (unsigned)state);

    switch (mode) {
    case KR_PORT_MODE_TRUNK:
        if ((flags & KR_PIXM_CBL_PVLAN_FLAG) != 0) break;
        PIXM_LOG(KR_LVL_DEBUG, "KR_PORT_MODE_TRUNK curr %d new %d\n", (int)old, (int)state);
        trunk_follow(ltl, vlan, old, state);
        break;
    case KR_PORT_MODE_ACCESS: {
        PIXM_LOG(KR_LVL_DEBUG, "KR_PORT_MODE_ACCESS\n");
        uint32_t hwbd = 0;
        if (hwbd_query(623, 0, vlan, &hwbd) != 0) {
            PIXM_LOG(KR_LVL_LOG, "DPA_HWBD_ERR %s: HWBD lookup failed for swbd %d\n", fn, (int)vlan);
            break;
        }
        // The agent's own ports below the uplinks keep their bridge domains.
        if (ltl < KR_LTL_UPLINK_FIRST) break;
        PIXM_LOG(KR_LVL_DEBUG, "SWBD %d HWBD %d \n", (int)vlan, (int)hwbd);
        if (old != 0 && state == 0) {
            PIXM_LOG(KR_LVL_DEBUG, "dpa_kr_remove_bd_port(%d, %d)\n", (int)hwbd, (int)ltl);
            dpa_u32_in(7, hwbd, ltl);
        } else if (old == 0 && state != 0) {
            PIXM_LOG(KR_LVL_DEBUG, "dpa_kr_add_bd_port(%d, %d)\n", (int)hwbd, (int)ltl);
            dpa_u32_in(6, hwbd, ltl);
        }
        break;
    }
    case KR_PORT_MODE_PVLAN_PROM:
    case KR_PORT_MODE_PVLAN_HOST: {
        PIXM_LOG(KR_LVL_DEBUG, "PVLAN mode\n");
        uint8_t q[KR_PVLAN_QUERY_LEN] = {};
        kr_put_le16(q + 2, (uint16_t)vlan);
        uint32_t bd_vlan = vlan;
        if (dpa_call(148, 0, 3, q, sizeof q) == 0) {
            bd_vlan = kr_get_le16(q);
        } else {
            PIXM_LOG(KR_LVL_LOG, "DPA_PVLAN_ERR %s: pvlan lookup failed %d\n", fn, (int)vlan);
        }
        if (ltl < KR_LTL_UPLINK_FIRST) break;
        uint32_t hwbd = 0;
        if (hwbd_query(621, bd_vlan, 0, &hwbd) != 0) break;
        if (old != 0 && state == 0) {
            PIXM_LOG(KR_LVL_DEBUG, "dpa_kr_remove_bd_port(%d, %d, %d)\n", (int)bd_vlan, (int)hwbd, (int)ltl);
            dpa_u32_in(7, hwbd, ltl);
        } else if (old == 0 && state != 0) {
            PIXM_LOG(KR_LVL_DEBUG, "dpa_kr_add_bd_port(%d, %d, %d)\n", (int)bd_vlan, (int)hwbd, (int)ltl);
            dpa_u32_in(6, hwbd, ltl);
        }
        break;
    }
    default:
        PIXM_LOG(KR_LVL_LOG, "DPA_PORTMODE_ERR invalid port_mode %d\n", (int)mode);
        break;
    }

    PIXM_LOG(KR_LVL_DEBUG, "%s(ltl %d, setting.vlan %d)\n", fn, (int)ltl, (int)vlan);
    if (get_cbl(ltl, vlan, rec) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_PORTMODE_ERR %s(pixm failed to get cbl state ltl %d \n", fn, (int)ltl);
        return 2;
    }
    if (set_cbl(ltl, rec, state, flags) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_CBL_ERR %s(pixm failed to set cbl state ltl %d \n", fn, (int)ltl);
        return 2;
    }
    if (kr_ltl_is_pc(ltl)) members_follow(ltl, vlan, state, flags);
    return 0;
}

int kr_pixm_batch_set_cbl_states(mts_msg_t *msg, uint32_t ltl, const bmp4096_t *vlans, uint8_t state)
{
    const char *fn = "kr_pixm_batch_set_cbl_states";
    if (vlans == nullptr) return 0;
    kr_pixm_print_bmp4096_dbg("Input vlan_list", vlans);
    uint8_t batch[KR_CBL_BATCH_LEN] = {};
    kr_put_le32(batch, ltl);
    for (uint32_t byte = 0; byte < 512; byte++) {
        uint8_t bits = vlans->bits[byte];
        if (bits == 0) continue;
        for (uint32_t k = 0; k < 8; k++)
            if ((bits & (0x80u >> k)) != 0) batch[KR_CBL_BATCH_MEMBER + byte * 8 + k] = 1;
    }
    kr_put_le32(batch + KR_CBL_BATCH_STATE, state);

    if (msg != nullptr) {
        PIXM_LOG(KR_LVL_DEBUG, "%s: %d ltl %d state %d\n", fn, 756, (int)ltl, (int)state);
        bmp4096_t copy;
        bmp4096_init(&copy);
        bmp4096_copy(&copy, vlans);
        uint16_t cached_mode = 0;
        if (kr_get_port_mode_cache(msg, ltl, &cached_mode) != 0) {
            PIXM_LOG(KR_LVL_LOG, "DPA_PORPORTT_ERR Failed to get port mode for ltl %d\n", (int)ltl);
            return 1;
        }
        if (record_change(msg, ltl, &copy, cached_mode, false, state) != 0) return 0;
    }

    PIXM_LOG(KR_LVL_DEBUG, "%s: %d ltl %d state %d sending size %d\n", fn, 802, (int)ltl, (int)state,
             (int)KR_CBL_BATCH_LEN);
    if (dpa_call(483, 0, 2, batch, sizeof batch) != 0) PIXM_LOG(KR_LVL_LOG, "DPA_CBL_ERR Failed to set batch of cbl state \n");
    return 0;
}

void kr_pixm_print_bmp4096_dbg(const char *label, const bmp4096_t *b)
{
    if ((kr_debug_print_krpixmagent & KR_LVL_DEBUG) == 0) return;
    if (label == nullptr) label = "";
    if (b == nullptr || bmp4096_bitcount(b) == 0) {
        PIXM_LOG(KR_LVL_DEBUG, "%s - List <empty>\n", label);
        return;
    }
    char piece[1025];
    int done = 0;
    bitset_snprintf(piece, sizeof piece, reinterpret_cast<const bitset_t *>(b), 1, &done);
    PIXM_LOG(KR_LVL_DEBUG, "%s - List : %s\n", label, piece);
    while (done == 0) {
        if (bitset_snprintf(piece, sizeof piece, reinterpret_cast<const bitset_t *>(b), 0, &done) <= 0) break;
        PIXM_LOG(KR_LVL_DEBUG, "%s", piece);
    }
    PIXM_LOG(KR_LVL_DEBUG, "\n");
}

int kr_pixm_set_cbl(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    PIXM_LOG(KR_LVL_DEBUG, "kr_pixm_set_cbl len=%d\n", (int)length);
    return set_cbl_message(msg, payload, length, false);
}

int kr_pvlan_trunk_mapping(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    PIXM_LOG(KR_LVL_DEBUG, "kr_pvlan_trunk_mapping len=%d\n", (int)length);
    if (length < KR_PVLAN_TRUNK_MIN_LEN) {
        PIXM_LOG(KR_LVL_LOG, "DPA_INVALID_ARG len error %d\n", (int)length);
        return 1;
    }
    return set_cbl_message(msg, payload, length, true);
}
