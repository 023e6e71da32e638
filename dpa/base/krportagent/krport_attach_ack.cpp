// The supervisors' answers to the attach lifecycle: attach and detach
// acknowledgements (one handler), attach-update acknowledgements and the
// pending-attach list. An accepted attach acknowledgement gives the port its
// global index, its interface maps and its feature settings.
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krccheck.h"
#include "krheap.h"
#include "krintf_cache.h"
#include "krport_link_cache.h"
#include "krlog.h"
#include "krport_attach.h"
#include "krport_attach_sm.h"
#include "krportagent.h"
#include "krsyslogagent.h"
#include "mts.h"
#include "rix_agents_codecs.h"
#include "tlv_utils.h"
#include "vim_rix_codecs.h"

// Matches each supervisor's answer to a slot by the sender's MAC address and to an attach by its
// cookie, then moves that slot between pending and attached. A message is decoded whole, its
// entries are handled one by one into a zeroed response, and the answer is sent before stale
// attaches or updates are offered again. A detach can free a record, or replace it with the one
// queued behind it, so records are looked up afresh for each entry and again before a retry. The
// pending list walks the same records in index order, which makes paging by last index possible.
#define PA_LOG(level, ...) KR_LOG(kr_debug_print_krportagent, (level), __VA_ARGS__)

namespace {

// Data-path records used here.
constexpr uint32_t BD_INFO_LEN = 172;   // operations 621 and 623
// Byte offsets into the record: the VLAN takes bytes 4 and 5, the flag bytes 6 and 7, the software
// bridge domain bytes 32 to 35.
constexpr uint32_t BD_INFO_VLAN = 4, BD_INFO_FLAG = 6, BD_INFO_SWBD = 32;
constexpr uint32_t PVLAN_ENTRY_LEN = 8;   // operation 148: primary u16, secondary u16, type u32
constexpr uint32_t LOOP_DIS_LEN = 24;     // operation 665
constexpr uint32_t PINNED_SLOTS = 32;
constexpr uint32_t BACKUP_SLOTS = 7;
constexpr uint32_t PORT_MODE_ACCESS = 0, PORT_MODE_PVLAN_HOST = 3;

// Bits of the request's flags word, tested one at a time, so several can be set together: 0x84
// means ISCSI_MP and MULTI_MAC.
enum : uint16_t {
    ACK_F_STATS_RESET = 0x01,
    ACK_F_RATES = 0x02,
    ACK_F_ISCSI_MP = 0x04,
    ACK_F_L2LISP = 0x08,
    ACK_F_UUFB_OVERRIDE = 0x10,
    ACK_F_SMAC_LEARN_OFF = 0x20,
    ACK_F_L3VSERVICE = 0x40,
    ACK_F_MULTI_MAC = 0x80,
};

// Points into the record itself, so the result must not be used after the record is freed.
const uint8_t *held_counters(const kr_attach_info *r) { return r->notify.b + KR_ATT_OFF_STATS; }

int dp_set_u32(uint32_t op, uint32_t ltl, uint32_t value)
{
    uint8_t w[4];
    kr_put_le32(w, value);
    return kr_agent_dpa_call(op, ltl, 2, w, sizeof w, nullptr);
}

// On failure *value is left alone, so callers set a default before the call.
int dp_get_u32(uint32_t op, uint32_t arg, uint32_t *value)
{
    uint8_t w[4] = {};
    int rc = kr_agent_dpa_call(op, arg, 1, w, sizeof w, nullptr);
    if (rc == 0) *value = kr_get_le32(w);
    return rc;
}

// The hardware bridge domain of a bridge-domain lookup (operations 621 and
// 623): the first word of the answer.
int dp_bd_lookup(uint32_t op, uint32_t at, uint32_t key, uint32_t *hw_bd)
{
    uint8_t rec[BD_INFO_LEN] = {};
    // The flag sits right behind the VLAN, which is why that key is written as 16 bits below: a
    // 32-bit write at offset 4 would run over bytes 6 and 7 and wipe it.
    kr_put_le16(rec + BD_INFO_FLAG, 1);
    if (at == BD_INFO_VLAN)
        kr_put_le16(rec + at, (uint16_t)key);
    else
        kr_put_le32(rec + at, key);
    int rc = kr_agent_dpa_call(op, 0, 3, rec, sizeof rec, nullptr);
    if (rc == 0) *hw_bd = kr_get_le32(rec);
    return rc;
}

// The answer's statistics: the counters the record held at detach once, else
// the port's own.
void answer_stats(kr_attach_info *r, dov_att_info *s, kr_stats_port_t *out)
{
    // The flag is per slot, so each supervisor gets the held counters once. Clearing it here makes
    // this slot's next answer use the live ones.
    if ((s->flags & KR_ATT_STATS_PENDING) != 0) {
        kr_set_stats_cp_from_dp(out, held_counters(r));
        s->flags &= (uint16_t)~KR_ATT_STATS_PENDING;
    } else {
        kr_port_get_stats(r->ifindex, out);
    }
}

// ---- The settings an accepted attach acknowledgement applies ------------------------

void apply_u32_setting(mts_msg_t *msg, uint32_t ltl, uint32_t value, int (*cache)(mts_msg_t *, uint32_t, uint32_t),
                       uint32_t op, const char *failure)
{
    // The cache decides whether the data path is called at all: any answer other than 0 ends the
    // setting here.
    if (cache(msg, ltl, value) != 0) return;
    if (dp_set_u32(op, ltl, value) != 0) PA_LOG(KR_LVL_LOG, failure, (int)value, (int)ltl);
}

// Most bits are applied in both positions: a clear one sends 0 and so turns the feature off. The
// flood override is the exception and is sent only when set.
void apply_settings(mts_msg_t *msg, const vim_rix_att_ack_req_info_t *req, uint32_t ltl)
{
    const char *fn = "kr_port_attach_ack_handler";
    const uint16_t flags = req->flags;
    const uint32_t veth = req->global_ifindex;
    // Reduces a flag to 1 or 0, the form the cache and the data path take: 0x80 becomes 1, not
    // 128.
    auto bit = [&](uint16_t f) { return (flags & f) != 0 ? 1u : 0u; };

    PA_LOG(KR_LVL_DEBUG, "recvd iscsi-multipath [%u] for veth [%x]\n", bit(ACK_F_ISCSI_MP), veth);
    apply_u32_setting(msg, ltl, bit(ACK_F_ISCSI_MP), kr_update_port_iscsi_multipath_cache, 385,
                      "DPA_INTERNAL_WARN Setting iscsi-multipath %d failed for %d\n");

    // Only an override that is on is carried: a supervisor that does not
    // set it leaves what the port command configured.
    if (bit(ACK_F_UUFB_OVERRIDE) != 0) {
        PA_LOG(KR_LVL_DEBUG, "recvd UUFB override config [%s] for veth [%x]\n ", "ENABLED", veth);
        apply_u32_setting(msg, ltl, 1, kr_update_port_uufb_override, 644,
                          "DPA_INTERNAL_ERR Setting UUFB override %d failed for %d\n");
    }

    PA_LOG(KR_LVL_DEBUG, "recvd l2-lisp [%u] for veth [%x]\n ", bit(ACK_F_L2LISP), veth);
    apply_u32_setting(msg, ltl, bit(ACK_F_L2LISP), kr_update_port_l2lisp_cache, 626,
                      "DPA_INTERNAL_ERR Setting L2 LISP %d failed for LTL %d\n");

    PA_LOG(KR_LVL_DEBUG, "recvd l3-vservice [%u] for veth [%x]\n ", bit(ACK_F_L3VSERVICE), veth);
    apply_u32_setting(msg, ltl, bit(ACK_F_L3VSERVICE), kr_update_port_l3vnservice_cache, 681,
                      "DPA_INTERNAL_ERR Setting L3 VNSERVICE %d failed for LTL %d\n");

    // Slot 0 the pinned group, 1 to 7 the backups; 8 to 31 as cached.
    uint32_t slots[PINNED_SLOTS];
    // Gives all 32 slots a defined value before the cache fills in what it has; the request then
    // overwrites slots 0 to 7.
    for (uint32_t &v : slots) v = 32;
    kr_get_port_pinned_sub_grp_id_cache(msg, ltl, slots);
    slots[0] = req->pinned_subgroup;
    for (uint32_t i = 0; i < BACKUP_SLOTS; i++) slots[i + 1] = req->backup_subgroups[i];
    if (kr_update_port_pinned_sgid_cache(msg, ltl, slots) == 0) {
        uint8_t buf[PINNED_SLOTS * 4];
        // Serialised word by word in little-endian order, slot i at byte 4 * i, so slot 7 starts
        // at byte 28 and the whole block takes 128 bytes.
        for (uint32_t i = 0; i < PINNED_SLOTS; i++) kr_put_le32(buf + 4 * i, slots[i]);
        // This call passes its length, 128, through the count pointer and leaves the size argument
        // at 0.
        uint32_t count = sizeof buf;
        kr_agent_dpa_call(602, ltl, 6, buf, 0, &count);
    }

    PA_LOG(KR_LVL_DEBUG, "recvd multi-mac [%u] for veth [%x]\n ", bit(ACK_F_MULTI_MAC), veth);
    apply_u32_setting(msg, ltl, bit(ACK_F_MULTI_MAC), kr_update_port_multimac_cache, 735,
                      "DPA_INTERNAL_ERR Setting L2 Multi MAC cap %d failed for LTL %d\n");

    PA_LOG(KR_LVL_DEBUG, "recvd auto static mac learning [%s] for veth [%x]\n ",
           bit(ACK_F_SMAC_LEARN_OFF) != 0 ? "DISABLED" : "ENABLED", veth);
    // The flag means "off": 1 is sent to disable learning, so the log text above is the reverse of
    // the bit.
    apply_u32_setting(msg, ltl, bit(ACK_F_SMAC_LEARN_OFF), kr_update_port_disable_smac_learning_cache, 634,
                      "DPA_INTERNAL_ERR Setting auto_smac_learnig %d failed for %d\n");

    // The exemption record as the data path keeps it: numbers in host order,
    // the address in network order.
    const vim_rix_att_ack_req_loop_dis_conf_t &l = req->loop_dis_conf;
    // Built byte by byte so that the layout is fixed: protocols at 0, the two addresses at 4 and
    // 10, the port at 16, the IP protocol at 18 and the IPv4 destination at 20, which makes 24
    // bytes.
    uint8_t rec[LOOP_DIS_LEN] = {};
    kr_put_le32(rec + 0, l.protocols);
    memcpy(rec + 4, l.mac_start, 6);
    memcpy(rec + 10, l.mac_end, 6);
    kr_put_le16(rec + 16, l.port_number);
    kr_put_le16(rec + 18, l.ip_protocol);
    kr_put_be32(rec + 20, l.dst_ipv4);
    rix_agents_loop_dis_cfg_t cfg;
    static_assert(sizeof cfg == LOOP_DIS_LEN);
    // The cache gets the same bytes as the data path, only typed; the assertion above keeps the
    // two sizes equal.
    memcpy(&cfg, rec, sizeof cfg);
    PA_LOG(KR_LVL_DEBUG, "%s: if_index 0x%x, loop_dis_config.\n", fn, req->local_ifindex);
    kr_print_dis_loop_cfg(&cfg);
    if (kr_update_port_dis_loop_detect_cache(msg, ltl, &cfg) == 0 &&
        kr_agent_dpa_call(665, ltl, 2, rec, sizeof rec, nullptr) != 0)
        PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN Setting dis-loop-det cfg failed for %d\n", (int)ltl);
}

}   // namespace

// ---- One attach acknowledgement entry -----------------------------------------------

uint32_t kr_port_attach_ack_handler(mts_msg_t *msg, const vim_rix_att_ack_req_info_t *req,
                                    vim_rix_att_ack_rsp_info_t *rsp, kr_attach_info *r, const uint8_t *dov_mac)
{
    const char *fn = "kr_port_attach_ack_handler";
    PA_LOG(KR_LVL_DEBUG, "Rcvd attach ack for %s\n", r->name);
    // Everything that is not a physical NIC takes the virtual path, which needs a global index.
    const bool virt = r->notify.port_kind() != KR_PORT_KIND_VMNIC;
    // An exact comparison: a detaching record is refused, and so is an attach with the masked bit,
    // 0x82.
    if (r->desired_state != KR_ATT_DS_ATTACH) {
        PA_LOG(KR_LVL_LOG, "DPA_IFINDX_ERR Unexpected attach ack for ifdx %x\n", r->ifindex);
        return KR_PORT_E_NOT_FOUND;
    }
    int idx = kr_get_dov_att_info_idx(r, dov_mac);
    if (idx < 0) {
        PA_LOG(KR_LVL_LOG, "DPA_DOV_ERR DOV Attach Info NULL for %s\n", kr_print_mac(dov_mac));
        return KR_PORT_E_NO_SLOT;
    }
    dov_att_info &s = r->slots[idx];
    // A cookie that differs belongs to an earlier offer. Nothing has been changed at this point,
    // and the caller offers the attach again after its answer is sent.
    if (s.cookie != req->attach_cookie) {
        PA_LOG(KR_LVL_LOG,
               "DPA_INTERNAL_ERR %s: Wrong cookie rcvd in attach ack (ifdx %x, dov%u cookie %x,%x, veth %x)\n", fn,
               r->ifindex, (unsigned)idx, s.cookie, req->attach_cookie, req->global_ifindex);
        return KR_PORT_E_BAD_COOKIE;
    }

    uint32_t status = 0;
    // A successful reset also drops the held counters, so the answer below reports the port's own,
    // freshly cleared ones.
    if ((req->flags & ACK_F_STATS_RESET) != 0 && kr_port_clear_stats(r->ifindex) == 0) {
        // Supervisors read this status as "the reset was done" (it is one of
        // the acknowledgement's documented answers): it stays as it is.
        status = KR_PORT_E_STATS_RESET;
        s.flags &= (uint16_t)~KR_ATT_STATS_PENDING;
    }
    // Only virtual ports take rates from the supervisor. Once they are set, the port's own
    // statistics are the ones to report.
    if (virt && (req->flags & ACK_F_RATES) != 0) {
        if (kr_port_set_rate_stats(r->ifindex, &req->stats) == 0)
            s.flags &= (uint16_t)~KR_ATT_STATS_PENDING;
        else
            PA_LOG(KR_LVL_LOG, "DPA_PORT_ERR %s : Setting rate failed for ifindex (0x%x)\n", fn, r->ifindex);
    }
    // Filled in before the duplicate check, so a repeated acknowledgement still gets statistics.
    answer_stats(r, &s, &rsp->stats);

    // A duplicate stops here and does not repeat the mapping or the settings. It may still carry
    // the reset status from above.
    if (s.current_state == KR_ATT_CS_ATTACHED) {
        PA_LOG(KR_LVL_LOG, "DPA_IFINDX_ERR Rcvd duplicate attach ack for ifdx %x\n", r->ifindex);
        return status;
    }

    if (!virt) {
        if (kr_attach_eth(r->ifindex) != 0) {
            PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR kr_attach_eth(%x) failed!\n", r->ifindex);
            // The failure replaces a reset status set earlier, and the handler goes on to stop the
            // timer and mark the slot attached.
            status = KR_PORT_E_INTF_MAP;
        } else {
            PA_LOG(KR_LVL_DEBUG, "kr_attach_eth(%x) success!\n", r->ifindex);
        }
    } else {
        const uint32_t veth = req->global_ifindex;
        // Has to come before the lookups of veth below: kr_ifindex_to_lltl resolves a global index
        // through the hash entry this call adds.
        if (kr_attach_veth(r->ifindex, veth) != 0) {
            PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR kr_attach_veth(%x,%x) failed!\n", r->ifindex, veth);
            status = KR_PORT_E_INTF_MAP;
        } else {
            PA_LOG(KR_LVL_DEBUG, "kr_attach_veth(%x,%x) success!\n", r->ifindex, veth);
        }
        // Kept in the record because the detach acknowledgement must name the same index, and
        // kr_lveth_to_veth answers with it.
        r->veth_ifindex = veth;
        if (veth != 0) {
            uint32_t gl = kr_ifindex_to_lltl(veth);
            if (dp_set_u32(283, gl, veth) == 0)
                PA_LOG(KR_LVL_DEBUG, "%s : Setting veth_if_index ltl (%d) veth_ifindex (0x%x)\n", fn, (int)gl, veth);
            else
                PA_LOG(KR_LVL_LOG, "DPA_IFINDX_ERR %s: Could not set the veth_ifindex (0x%x) for the ltl (%u) \n", fn,
                       veth, gl);
        }
        PA_LOG(KR_LVL_DEBUG, "recvd pinned sub-group id[%u] for veth [%x]\n", req->pinned_subgroup, veth);
        for (uint32_t i = 0; i < BACKUP_SLOTS; i++)
            PA_LOG(KR_LVL_DEBUG, "recvd backup pinned sub-group id[%u]\n", (unsigned)req->backup_subgroups[i]);
        kr_port_rec_t port;
        kr_get_tbl_entry_from_ifindex(veth, &port);
        uint32_t ltl = kr_port_rec_ltl(&port);
        // Without an LTL there is nothing to address the caches and the data path by, so the
        // settings and the consistency-check registration are both left out.
        if (ltl == 0) {
            PA_LOG(KR_LVL_LOG, "DPA_PORT_ERR Port entry not found for if_index %08x \n", veth);
        } else {
            PA_LOG(KR_LVL_DEBUG, "%s: Found entry for LTL %d\n", fn, (int)ltl);
            apply_settings(msg, req, ltl);
            kr_ccheck_add_veth(ltl);
        }
    }
    // The offer has been answered, so the timer is stopped before the state changes. From then on
    // a further acknowledgement counts as a duplicate.
    kr_port_stop_attach_timer(r, (uint32_t)idx);
    s.current_state = KR_ATT_CS_ATTACHED;
    return status;
}

namespace {

// ---- One detach acknowledgement entry -----------------------------------------------

// Takes a detached port out of its bridge domain (and, for a private-VLAN
// host port, out of its primary VLAN's too).
void remove_from_bd(uint32_t ltl, uint32_t cookie)
{
    const char *fn = "kr_port_detach_ack_handler";
    // 255 stays in the log line when the mode was not read, which keeps it apart from access mode,
    // 0.
    uint32_t mode = 255, swbd = 0;
    if (ltl >= KR_LTL_UPLINK_FIRST && ltl <= KR_LTL_PC_LAST) {
        uint32_t m = 0, bd = 0, hw = 0;
        // Mode and software bridge domain must both be readable; a port with domain 0 is in none
        // and needs no removal.
        if (dpa_kr_get_port_mode(ltl, &m) == 0 && dp_get_u32(624, ltl, &bd) == 0) {
            mode = m;
            swbd = bd;
            if (bd != 0 && dp_bd_lookup(623, BD_INFO_SWBD, bd, &hw) == 0) {
                if (m == PORT_MODE_ACCESS) {
                    // An access port is a member of one domain, so one removal is enough. Modes
                    // other than access and private-VLAN host are left untouched here.
                    dpa_kr_remove_bd_port(hw, ltl);
                } else if (m == PORT_MODE_PVLAN_HOST) {
                    PA_LOG(KR_LVL_DEBUG, "port_mode 0x%08x\n", m);
                    dpa_kr_remove_bd_port(hw, ltl);
                    uint8_t pv[PVLAN_ENTRY_LEN] = {};
                    // The port's own domain number goes in as the secondary VLAN and the primary
                    // comes back in bytes 0 and 1. With domain 200, the entry starts as (0, 200)
                    // and might return as (100, 200).
                    kr_put_le16(pv + 2, (uint16_t)bd);
                    int rc = kr_agent_dpa_call(148, 0, 3, pv, sizeof pv, nullptr);
                    if (rc != 0) {
                        // Without its primary VLAN there is no second domain to leave.
                        PA_LOG(KR_LVL_LOG, "DPA_PVLAN_ERR %s: pvlan lookup failed %d\n", fn, rc);
                    } else {
                        uint16_t primary = kr_get_le16(pv);
                        PA_LOG(KR_LVL_DEBUG, "dpa_kr_remove_bd_port(%d, %d)\n", (int)primary, (int)ltl);
                        uint32_t phw = 0;
                        // The primary is known as a VLAN, so this lookup uses operation 621 with
                        // the 16-bit key, unlike the one by software domain above.
                        if (dp_bd_lookup(621, BD_INFO_VLAN, primary, &phw) == 0) dpa_kr_remove_bd_port(phw, ltl);
                    }
                }
            }
        }
    }
    // Used only for the log line: 0 for uplink to port channel, 2 for no LTL, 1 for the multi
    // range and 3 for the rest.
    int ltl_type = ltl >= KR_LTL_UPLINK_FIRST && ltl <= KR_LTL_PC_LAST ? 0
                   : ltl == 0                                          ? 2
                   : ltl >= KR_LTL_MULTI_FIRST && ltl <= KR_LTL_MULTI_LAST ? 1
                                                                       : 3;
    PA_LOG(KR_LVL_DEBUG, "%s: ltl=%d ltl_type=%d mode=%d sw_bd=%d cookie=%d\n", fn, (int)ltl, ltl_type, (int)mode,
           (int)swbd, (int)cookie);
}

uint32_t detach_ack_entry(const vim_rix_att_ack_req_info_t *req, vim_rix_att_ack_rsp_info_t *rsp, kr_attach_info *r,
                          const uint8_t *dov_mac)
{
    const char *fn = "kr_port_detach_ack_handler";
    PA_LOG(KR_LVL_DEBUG, "Rcvd detach ack for %s\n", r->name);
    PA_LOG(KR_LVL_DEBUG, "%s: req: [%p], rsp: [%p], info [%p] \n", fn, (const void *)req, (void *)rsp, (void *)r);
    const bool uplink = r->notify.port_kind() == KR_PORT_KIND_VMNIC;
    // An uplink has no global index to compare. For the others a mismatch means the answer
    // concerns a different attachment of this port.
    if (!uplink && req->global_ifindex != r->veth_ifindex) {
        PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR Wrong veth rcvd in detach ack (veth %x,%x)\n", req->global_ifindex,
               r->veth_ifindex);
        return KR_PORT_E_NOT_FOUND;
    }
    int idx = kr_get_dov_att_info_idx(r, dov_mac);
    if (idx < 0) {
        PA_LOG(KR_LVL_LOG, "DPA_DOV_ERR DOV Attach Info NULL for %s\n", kr_print_mac(dov_mac));
        return KR_PORT_E_NO_SLOT;
    }
    dov_att_info &s = r->slots[idx];
    if (s.cookie != req->attach_cookie) {
        PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Wrong cookie rcvd in detach ack (ifdx %x, dov%u cookie %x,%x)\n", fn,
               r->ifindex, (unsigned)idx, s.cookie, req->attach_cookie);
        return KR_PORT_E_BAD_COOKIE;
    }
    answer_stats(r, &s, &rsp->stats);
    // Pending means that this supervisor has nothing attached, so there is nothing to undo. The
    // answer is 0, which makes a repeated detach harmless to the sender.
    if (s.current_state == KR_ATT_CS_PENDING) {
        PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR Rcvd duplicate detach ack for ifidx %x\n", r->ifindex);
        return 0;
    }

    // Copied because the record may be gone after the detach branch below, while the LTL lookup at
    // the end still needs the index.
    const uint32_t ifindex = r->ifindex;
    // Must be cleared before the record is freed: kr_free_attach_info refuses while any slot in
    // use has this flag.
    s.flags &= (uint16_t)~KR_ATT_ACK_PENDING;
    if (!uplink && r->veth_ifindex != 0) kr_detach_veth(r->veth_ifindex);
    if (r->desired_state == KR_ATT_DS_DETACH) {
        // This supervisor has the port detached: no more detach notices for
        // it, whether or not another slot still holds the record.
        kr_port_stop_attach_timer(r, (uint32_t)idx);
        // Set before the free attempt. If the other supervisor still holds the record, a second
        // detach from this one then ends as a duplicate.
        s.current_state = KR_ATT_CS_PENDING;
        // May release the record, so neither r nor s may be used after this call.
        kr_port_free_attach_and_announce(r);
    } else {
        // The supervisor dropped a port that should stay attached: offer it
        // again 5 s from now.
        kr_port_stop_attach_timer(r, (uint32_t)idx);
        kr_port_reoffer_attach(r, (uint32_t)idx);
    }

    // Uses the local index, which does not depend on the hash entry that kr_detach_veth has just
    // removed.
    uint32_t ltl = kr_ifindex_to_lltl(ifindex);
    if (ltl != 0) kr_delete_intf_cache_config(ltl, dov_mac);
    remove_from_bd(ltl, req->attach_cookie);
    return 0;
}

// ---- Answers -----------------------------------------------------------------------

// Encodes 'rsp' into a buffer of its encoded size and answers 'msg' with it.
template <typename P, typename S, typename E>
void answer(mts_msg_t *msg, const P *rsp, S size_of, E encode, const char *encode_error)
{
    // The size is asked of the codec first and serves as the buffer's capacity; what is sent is
    // the length the encoder reports in used. Failures are only logged, so the handlers do not
    // learn of them.
    uint32_t size = size_of(rsp);
    auto *buf = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, size));
    if (buf == nullptr) {
        PA_LOG(KR_LVL_LOG, "DPA_NO_MEMORY no mem\n");
        return;
    }
    uint32_t alloc = size, used = 0;
    uint8_t *out = buf;
    if (encode(rsp, &out, &alloc, 0, &used, TLVU_CALLER_BUFFER) != 0)
        PA_LOG(KR_LVL_LOG, "%s", encode_error);
    else if (kr_port_send_response(msg, buf, used) < 0)
        PA_LOG(KR_LVL_LOG, "DPA_MTS_ERR answer of %u bytes not sent\n", used);
    kr_heap_free(kr_agent_heap, buf);
}

// Zeroing matters for the responses: an entry that ends early with an error goes out with zero in
// the fields it never set.
template <typename T> T *alloc_zeroed(size_t size)
{
    void *p = kr_heap_alloc(kr_agent_heap, (uint32_t)size);
    if (p != nullptr) memset(p, 0, size);
    return static_cast<T *>(p);
}

}   // namespace

// ---- Attach and detach acknowledgements ---------------------------------------------

int kr_port_att_det_ack_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_port_att_det_ack_handler";
    if (opcode != MTS_OPC_ATTACH_ACK && opcode != MTS_OPC_DETACH_ACK) {
        PA_LOG(KR_LVL_LOG, "DPA_OPCODE_ERR %s:Unexpected opcode[%d]\n", fn, (int)opcode);
        return -1;
    }
    uint8_t mac[6];
    // The sender's address selects the slot in each record, so without it no entry can be matched
    // and the message is dropped unanswered.
    if (msg == nullptr || mts_mac_saddr_get(msg, mac) != 0) {
        PA_LOG(KR_LVL_LOG, "DPA_MTS_ERR Unable to extract mac from mts req for att/det ack\n");
        return -1;
    }
    vim_rix_att_ack_req_pld_t *req = nullptr;
    if (payload == nullptr || vim_rix_att_ack_req_pld_to_struct(&req, payload, (int32_t)length, 0) != 0 ||
        req == nullptr) {
        PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Payload to struct returned error\n", fn);
        // The decoder may have left a structure behind even though it failed, and it has to be
        // freed here.
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    const uint32_t n = req->num_entries;   // the decoder refuses a count above the entries that came
    auto *rsp = alloc_zeroed<vim_rix_att_ack_rsp_pld_t>(sizeof(vim_rix_att_ack_rsp_pld_t) +
                                                        (size_t)n * sizeof(vim_rix_att_ack_rsp_info_t));
    if (rsp == nullptr) {
        PA_LOG(KR_LVL_LOG, "DPA_NO_MEMORY %s: Out of memory\n", fn);
        kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    rsp->num_entries = n;
    bool retry = false;
    for (uint32_t i = 0; i < n; i++) {
        const vim_rix_att_ack_req_info_t &e = req->entries[i];
        vim_rix_att_ack_rsp_info_t &o = rsp->entries[i];
        // Index and cookie are echoed even for failed entries, so the supervisor can match each
        // result to its request.
        o.local_ifindex = e.local_ifindex;
        o.attach_cookie = e.attach_cookie;
        // Looked up per entry, because a detach earlier in the same message can have freed a
        // record or put its queued successor in its place.
        kr_attach_info *r = kr_find_attach_info(e.local_ifindex);
        if (r == nullptr) {
            PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: No attach info for ifindex %x\n", fn, e.local_ifindex);
            o.result = KR_PORT_E_NO_RECORD;
        } else if (opcode == MTS_OPC_ATTACH_ACK) {
            o.result = kr_port_attach_ack_handler(msg, &e, &o, r, mac);
            // Only attach acknowledgements ask for a retry; a detach with a wrong cookie is just
            // reported in its result.
            if (o.result == KR_PORT_E_BAD_COOKIE) retry = true;
        } else {
            o.result = detach_ack_entry(&e, &o, r, mac);
        }
    }
    answer(msg, rsp, vim_rix_att_ack_rsp_pld_get_tlv_sz, vim_rix_att_ack_rsp_pld_to_tlv,
           "DPA_INVALID_ARG trouble converting att ack rsp to TLV\n");
    // An attach acknowledged with an old cookie is offered again at once,
    // with the slot's current cookie.
    for (uint32_t i = 0; retry && i < n; i++) {
        // Runs after the answer, so the new offer does not overtake the result that explains it.
        // With cookie 7 received and 9 in the slot, the entry is answered as a bad cookie and the
        // port is then offered again.
        if (rsp->entries[i].result != KR_PORT_E_BAD_COOKIE) continue;
        kr_attach_info *r = kr_find_attach_info(rsp->entries[i].local_ifindex);
        int idx = r != nullptr ? kr_get_dov_att_info_idx(r, mac) : -1;
        // Another entry of the same message may have completed the attach in the meantime, so only
        // a slot that is still pending is offered.
        if (idx >= 0 && r->slots[idx].current_state == KR_ATT_CS_PENDING) kr_port_check_attach_now(r, (uint32_t)idx);
    }
    kr_heap_free(kr_agent_heap, rsp);
    kr_heap_free(kr_agent_heap, req);
    return 0;
}

// ---- Attach-update acknowledgements -------------------------------------------------

int kr_port_att_update_ack_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_port_att_update_ack_handler";
    if (opcode != MTS_OPC_ATTACH_UPDATE_ACK) {
        PA_LOG(KR_LVL_LOG, "DPA_OPCODE_ERR %s: Unexpected opcode[%d]\n", fn, (int)opcode);
        return -1;
    }
    uint8_t mac[6];
    if (msg == nullptr || mts_mac_saddr_get(msg, mac) != 0) {
        PA_LOG(KR_LVL_LOG, "DPA_MTS_ERR Unable to extract mac from mts req for att update ack\n");
        return -1;
    }
    vim_rix_att_update_ack_req_pld_t *req = nullptr;
    if (payload == nullptr || vim_rix_att_update_ack_req_pld_to_struct(&req, payload, (int32_t)length, 0) != 0 ||
        req == nullptr) {
        PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Payload to struct returned error\n", fn);
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    const uint32_t n = req->num_entries;
    auto *rsp = alloc_zeroed<vim_rix_att_update_ack_rsp_pld_t>(sizeof(vim_rix_att_update_ack_rsp_pld_t) +
                                                               (size_t)n * sizeof(vim_rix_att_update_ack_rsp_info_t));
    if (rsp == nullptr) {
        PA_LOG(KR_LVL_LOG, "DPA_NO_MEMORY %s: Out of memory\n", fn);
        kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    rsp->num_entries = n;
    bool retry = false;
    for (uint32_t i = 0; i < n; i++) {
        const vim_rix_att_update_ack_req_info_t &e = req->entries[i];
        vim_rix_att_update_ack_rsp_info_t &o = rsp->entries[i];
        o.local_ifindex = e.local_ifindex;
        o.attach_cookie = e.attach_cookie;
        // The update number is echoed too, since one attach can go through several updates under
        // the same attach cookie.
        o.update_cookie = e.update_cookie;
        kr_attach_info *r = kr_find_attach_info(e.local_ifindex);
        if (r == nullptr) {
            PA_LOG(KR_LVL_LOG, "DPA_IFINDX_ERR %s: No attach info for ifindex %x\n", fn, e.local_ifindex);
            o.result = KR_PORT_E_NO_RECORD;
            continue;
        }
        PA_LOG(KR_LVL_DEBUG, "%s: Received update attach ack for %s\n", "kr_port_attach_update_ack_handler", r->name);
        int idx = kr_get_dov_att_info_idx(r, mac);
        if (idx < 0) {
            PA_LOG(KR_LVL_LOG, "DPA_DOV_ERR DOV Attach Info NULL for %s\n", kr_print_mac(mac));
            o.result = KR_PORT_E_NO_SLOT;
            continue;
        }
        dov_att_info &s = r->slots[idx];
        // Both numbers must match: the slot's names the attach, the record's names its latest
        // update. An answer to update 3 is stale once the record is at 4, even if the attach
        // cookie is right.
        if (s.cookie != e.attach_cookie || r->update_cookie != e.update_cookie) {
            PA_LOG(KR_LVL_LOG,
                   "DPA_INTERNAL_ERR %s: Wrong cookie rcvd in update att ack (ifdx:%x dov%u att_cookie:%x-%x) "
                   "upt_cookie:%x-%x\n",
                   fn, r->ifindex, (unsigned)idx, s.cookie, e.attach_cookie, r->update_cookie, e.update_cookie);
            o.result = KR_PORT_E_BAD_COOKIE;
            retry = true;
            continue;
        }
        o.result = 0;
        // With both flags already clear this is a repeated acknowledgement, which gets 0 and
        // changes nothing.
        if ((s.flags & (KR_ATT_STATS_PENDING | KR_ATT_ACK_PENDING)) != 0) {
            s.flags &= (uint16_t)~(KR_ATT_STATS_PENDING | KR_ATT_ACK_PENDING);
            // The timer is left alone while the slot is pending, because the attach itself has not
            // been acknowledged yet.
            if (s.current_state == KR_ATT_CS_ATTACHED) kr_port_stop_attach_timer(r, (uint32_t)idx);
        }
    }
    answer(msg, rsp, vim_rix_att_update_ack_rsp_pld_get_tlv_sz, vim_rix_att_update_ack_rsp_pld_to_tlv,
           "DPA_INVALID_ARG trouble converting att update ack rsp to TLV\n");
    // An update acknowledged with an old number is sent again at once.
    for (uint32_t i = 0; retry && i < n; i++) {
        if (rsp->entries[i].result != KR_PORT_E_BAD_COOKIE) continue;
        kr_attach_info *r = kr_find_attach_info(rsp->entries[i].local_ifindex);
        int idx = r != nullptr ? kr_get_dov_att_info_idx(r, mac) : -1;
        // Sent again only while something is still unacknowledged; a later entry with the right
        // numbers may have cleared the flags.
        if (idx >= 0 && (r->slots[idx].flags & (KR_ATT_STATS_PENDING | KR_ATT_ACK_PENDING)) != 0)
            kr_port_check_attach_now(r, (uint32_t)idx);
    }
    kr_heap_free(kr_agent_heap, rsp);
    kr_heap_free(kr_agent_heap, req);
    return 0;
}

// ---- The pending-attach list --------------------------------------------------------

int kr_port_attach_pending_get_info_req_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_port_attach_pending_get_info_req_handler";
    if (payload == nullptr || opcode != MTS_OPC_ATTACH_PENDING_GET_INFO) return -1;
    // Stays 0 if the read fails, and that is then the number compared with the request and
    // reported in the answer.
    uint32_t slot = 0;
    dp_get_u32(54, 0, &slot);
    uint8_t mac[6];
    if (msg == nullptr || mts_mac_saddr_get(msg, mac) != 0) {
        PA_LOG(KR_LVL_LOG, "DPA_MTS_ERR Unable to extract mac from mts req for att/det ack\n");
        return -1;
    }
    PA_LOG(KR_LVL_DEBUG, "Recvd attach_get_info for slot %u\n", slot);

    vim_rix_attach_pending_get_info_req_pld_t *req = nullptr;
    bool decoded = vim_rix_attach_pending_get_info_req_pld_to_struct(&req, payload, (int32_t)length, 0) == 0 &&
                   req != nullptr;
    if (!decoded) PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR payload to struct returned error \n");
    // A limit of 0 means the whole list: with 12 records the room is for 12. A request that could
    // not be decoded gets room for none, but is still answered with an empty list.
    const uint32_t cap = !decoded ? 0 : req->limit != 0 ? req->limit : attach_list_num;
    auto *rsp = alloc_zeroed<vim_rix_attach_pending_get_info_rsp_pld_t>(
        sizeof(vim_rix_attach_pending_get_info_rsp_pld_t) + (size_t)cap * sizeof(vim_rix_attach_pending_info_t));
    if (rsp == nullptr) {
        PA_LOG(KR_LVL_LOG, "DPA_NO_MEMORY no mem\n");
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    rsp->slot = (uint8_t)slot;

    if (!decoded || cap == 0) {
        // Nothing to list.
    } else if (req->slot != slot) {
        // A request meant for another slot gets an empty list rather than an error.
        PA_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR Bad slot in attach_pending_get_info req msg %u \n", (unsigned)req->slot);
    } else {
        // Checked only for the first page, so a supervisor that reads the list in several requests
        // causes one warning and not one per page.
        if (req->after == 0 && veth_attach_num > KR_VETH_USAGE_WARN_FROM)
            dpa_syslog_print(4, "VETH_USAGE",
                             "Number of veths on the host has reached %d while the total number of veths supported "
                             "by the host is  %d.",
                             (int)veth_attach_num, (int)KR_VETH_SUPPORTED);
        kr_attach_info *r = attach_list;
        while (r != nullptr) {
            int idx = kr_get_dov_att_info_idx(r, mac);
            // A record without a slot for this sender ends the walk; the entries collected so far
            // are still sent.
            if (idx < 0) {
                PA_LOG(KR_LVL_LOG, "DPA_DOV_ERR %s : DOV Attach Info NULL for %s\n", fn, kr_print_mac(mac));
                break;
            }
            // Read before the detach branch, which may free r.
            kr_attach_info *next = r->next;
            if ((r->desired_state & KR_ATT_DS_MASKED) != 0) {
                // A masked record is not listed. Its slot goes back to pending, so a later
                // acknowledgement is not taken for a duplicate.
                r->slots[idx].current_state = KR_ATT_CS_PENDING;
            } else if (r->desired_state == KR_ATT_DS_DETACH) {
                // The supervisor is asking for the list afresh, so its outstanding detach is no
                // longer waited for. This may free the record and bring up the attach queued
                // behind it.
                kr_attach_info *promoted = kr_port_drop_detach_wait(r, (uint32_t)idx);
                if (promoted != nullptr) {
                    int pidx = kr_get_dov_att_info_idx(promoted, mac);
                    if (pidx < 0) {
                        PA_LOG(KR_LVL_LOG, "DPA_DOV_ERR DOV Attach Info NULL for %s\n", kr_print_mac(mac));
                        break;
                    }
                    kr_port_start_attach_timer(promoted, (uint32_t)pidx);
                    // The promoted record took r's place in the list, so visiting it next lets it
                    // appear in this same answer. The room still suffices, as it replaces a record
                    // that was already counted.
                    next = promoted;
                }
            } else if (rsp->num_entries >= cap) {
                // Set only when an attach record is met after the room has run out. For indexes
                // 10, 20 and 30 with a limit of 2, the first answer has 10 and 20 and sets more;
                // asking again with after = 20 gives 30.
                rsp->more = 1;
                break;
            } else if (r->ifindex > req->after) {
                // The strict comparison above skips the last index already delivered, which works
                // because the list is in ascending order.
                kr_set_vim_attach_pending_info(&rsp->entries[rsp->num_entries++], r);
            }
            r = next;
        }
    }
    // The request can go before the answer is encoded, since the response takes nothing more from
    // it.
    if (req != nullptr) kr_heap_free(kr_agent_heap, req);
    answer(msg, rsp, vim_rix_attach_pending_get_info_rsp_pld_get_tlv_sz, vim_rix_attach_pending_get_info_rsp_pld_to_tlv,
           "DPA_INVALID_ARG trouble converting get attach pending rsp to TLV\n");
    kr_heap_free(kr_agent_heap, rsp);
    return 0;
}
