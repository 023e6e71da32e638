// Bridge domains from the supervisor: the creation and removal of VLAN and
// segment bridge domains (148496) and the changes of segment settings
// (148538), every item recorded in the sender's cache first and programmed
// only where the cache says so; segment bridge domains join MAC distribution
// (version table, timers, the MAC table's nodes). Both are answered with the
// request and a result per entry.
#include <cstring>
#include <ctime>

#include "kr_bytes.h"
#include "kragent.h"
#include "krbmp_template.h"
#include "krdemux_api.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krl2agent.h"
#include "krsegment_cache.h"
#include "krvxlanagent.h"
#include "rix_agents_bd_codecs.h"

namespace {

// Both requests follow one sequence: decode, record each entry through kr_dov_cache_update,
// program the data path only where that returns 0, and send the decoded request back with a status
// in each entry. Bridge domains are programmed one by one, while segment changes are gathered into
// batches of up to 100 records. Steps of a segment request that concern the whole data path have
// no cache result to go by, so they ask whether the sender may configure. The request struct
// doubles as the answer and must live until it is encoded.
constexpr uint32_t E_DP_CALL = 0x4238000A;      // a data-path operation for the entry failed
constexpr uint32_t E_TIMERS = 0x42380010;       // created, the MAC-distribution timers did not start
constexpr uint32_t E_SEGID_IN_USE = 0x42380011; // another bridge domain carries the segment id
constexpr uint16_t TYPE_VLAN = 0, TYPE_SEGMENT = 1;
constexpr uint32_t CFG_UNICAST = 0x1, CFG_MACDISTR = 0x2, CFG_FEATURE2 = 0x4;
constexpr uint32_t SUB_SEG_CREATE = 39, SUB_SEG_REMOVE = 40, SUB_PVLAN = 1;
constexpr uint32_t BITMAP_ADD = 1, BITMAP_REMOVE = 2;
constexpr uint32_t LAST_VLAN = 4095;
constexpr uint16_t SEG_FEATURES_OPER = 5;
constexpr uint32_t SEG_BATCH = 100;
// The length of one record as segment_dp_record lays it out; a batch is a 4-byte count followed by
// such records.
constexpr uint32_t SEG_REC = 28;
// Limits the mark-and-delete loop of one request to 1048576 calls, in case the cursor never comes
// back as 0.
constexpr uint32_t CURSOR_CALLS_MAX = 1u << 20;

// Cache sub types of the segment sub-operations 0 to 9 (0 above).
constexpr uint32_t seg_sub_types[] = {41, 42, 43, 44, 49, 62, 45, 46, 47, 48};

// Gives the starting point for the heartbeat checks, in whole seconds cut to 32 bits.
uint32_t now_s()
{
    struct timespec ts;
    kr_agent_clock_gettime(CLOCK_REALTIME, &ts);
    return (uint32_t)ts.tv_sec;
}

// A result of 0 tells the caller to program the entry; with any other result the callers leave the
// data path alone.
int cache(mts_msg_t *msg, uint32_t type, uint32_t key, uint32_t sub, const void *value, uint32_t bitmap_op)
{
    kr_cfg_spec_t item{};
    item.msg = msg;
    item.ltl_or_vlan = key;
    item.cfg_type = type;
    item.sub_type = sub;
    item.value = value;
    item.bitmap_op = bitmap_op;
    return kr_dov_cache_update(&item);
}

kr_segment_cfg_t segment_record(uint32_t swbd, uint32_t segid, uint32_t group, uint32_t cfg_flags, uint32_t encap,
                                uint32_t vff, const uint8_t *name)
{
    kr_segment_cfg_t r{};
    r.swbd = swbd;
    r.segment_id = segid;
    r.group_ip = group;
    r.cfg_flags = cfg_flags;
    r.encap_mode = encap;
    r.flood_mode = vff;
    // Copies one byte less than the field holds, so the zeroed record supplies the terminator. A
    // name that is passed must have that many readable bytes; null leaves the field empty.
    if (name != nullptr) memcpy(r.name, name, sizeof r.name - 1);
    return r;
}

// A null message or a sender without a MAC counts as not allowed, so the data-path-wide steps are
// then left out.
bool sender_may_configure(mts_msg_t *msg)
{
    uint8_t mac[6];
    return msg != nullptr && mts_mac_saddr_get(msg, mac) == 0 && kr_dov_config_allowed(kr_mac(mac)) != 0;
}

template <typename P, typename F>
void send_answer(mts_msg_t *msg, const P *p, F to_tlv, const char *done_fmt)
{
    // The encoder starts with no buffer and allocates one itself. It is freed here after the send,
    // on the failure path too if one was left behind.
    uint8_t *tlv = nullptr;
    uint32_t allocated = 0, used = 0;
    if (to_tlv(p, &tlv, &allocated, 0, &used, 0) != 0 || tlv == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR Failed to convert to TLVs\n");
    } else {
        int rc = kr_l2_send_response(msg, tlv, used);
        L2_LOG(KR_LVL_DEBUG, done_fmt, (int)allocated, (int)used);
        if (rc < 0) L2_LOG(KR_LVL_LOG, "L2INFRA_AG_SEND_ERR kr_l2_agent_handler: send failed\n");
    }
    if (tlv != nullptr) kr_heap_free(kr_agent_heap, tlv);
}

// The data path's 28-byte segment record of one entry.
void segment_dp_record(const rix_agents_seg_bd_info_t &e, uint8_t *out)
{
    // All numbers are little-endian: vdc in 16 bits at 0, then 32-bit words for the segment id at
    // 4, group at 8, encapsulation at 12, flood mode at 16 and software domain at 20, and single
    // bytes at 24 and 25. The clearing covers the gaps at 2, 3, 26 and 27.
    memset(out, 0, SEG_REC);
    kr_put_le16(out + 0, (uint16_t)e.vdc);
    kr_put_le32(out + 4, e.segid);
    // The data path keeps the group as a number whose most significant byte
    // is the first octet, as it is received.
    kr_put_le32(out + 8, e.mcast_group);
    kr_put_le32(out + 12, e.encap_mode);
    kr_put_le32(out + 16, e.vff_mode);
    kr_put_le32(out + 20, e.swbd);
    out[24] = (e.cfg_flags & CFG_UNICAST) != 0 ? 1 : 0;
    // The feature bits move down by one place: flag 0x2 becomes bit 0x1 and flag 0x4 becomes bit
    // 0x2. With cfg_flags 0x7, byte 24 is 1 and byte 25 is 3.
    out[25] = (uint8_t)(((e.cfg_flags & CFG_MACDISTR) != 0 ? 0x1 : 0) | ((e.cfg_flags & CFG_FEATURE2) != 0 ? 0x2 : 0));
}

// The software bridge domain of the live bridge domain that carries 'segid',
// 0 when none does. A tunnel frame names its domain only by the segment id,
// so two domains cannot share one.
uint32_t swbd_of_segid(uint32_t segid)
{
    uint8_t rec[KR_BD_INFO_SIZE] = {};
    kr_put_le32(rec + KR_BDI_SEGMENT_ID, segid);
    // A segment id of 0 is never looked up. A failed lookup and a hardware domain of 0 both count
    // as no holder.
    if (segid == 0 || kr_l2_dpa_call(KR_OP_GET_HWBD_FOR_SEGID, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec, sizeof rec) != 0 ||
        kr_get_le32(rec + KR_BDI_HWBD) == 0)
        return 0;
    return kr_get_le32(rec + KR_BDI_SWBD);
}

int update_segments(uint16_t oper, uint8_t *batch, uint32_t n)
{
    // The count is written here for each send, because the buffer was prepared with its capacity
    // and the last batch may hold fewer records. Three records make a length of 4 + 3 * 28 = 88
    // bytes.
    kr_put_le32(batch, n);
    uint32_t count = 4 + n * SEG_REC;   // the whole length, the count word included
    return kr_agent_dpa_call != nullptr
               ? kr_agent_dpa_call(KR_OP_UPDATE_SEG_SWBD, oper, KR_DPA_COPY_IN | KR_DPA_COUNTED, batch, 0, &count)
               : (int)KR_DPA_BAD_ARG;
}

}  // namespace

// ---- Bridge domains (148496) ----------------------------------------------------------------

int kr_l2_agent_bd_config(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_l2_agent_bd_config";
    L2_LOG(KR_LVL_INFO, "kr_l2_agent_bd_config(opcode %d, reqlen %d)\n", (int)opcode, (int)length);
    if (opcode != MTS_OPC_RIX_MGR_BD_CONFIG) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_OPCODE no MTS_OPC_RIX_MGR_BD_CONFIG %d\n", (int)opcode);
        return 1;
    }
    rix_agents_bd_config_payld_t *p = nullptr;
    // A null payload, or one too long for the decoder's signed length, is given an error code here
    // so that the branch below handles it like a failed decode.
    uint32_t rc = payload != nullptr && length <= INT32_MAX
                      ? rix_agents_bd_config_payld_to_struct(&p, payload, (int32_t)length, 0)
                      : TLVU_E_INVALID;
    if (rc != 0) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERROR Failed to get struct from TLV\n");
        if (p != nullptr) kr_heap_free(kr_agent_heap, p);
        return 1;
    }
    if (p == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERROR Failed get struct from TLV, NULL req\n");
        return 1;
    }
    // Every value other than 1 makes the whole request a removal; one request cannot mix both.
    const bool create = p->is_create == 1;
    L2_LOG(KR_LVL_DEBUG, "num_bds %d is_create %d\n", (int)p->num_bds, (int)p->is_create);
    bmp4096_t vlans;
    // The first pass gathers the VLANs into one bitmap so the cache gets them in a single call. It
    // also clears each status, because the received value would otherwise travel back in the
    // answer.
    kr_bmp_init(&vlans);
    bool any_vlan = false;
    uint32_t segments = 0;
    for (uint32_t i = 0; i < p->num_bds; i++) {
        rix_agents_bd_info_t &e = p->bd_list[i];
        e.bd_name[sizeof e.bd_name - 1] = 0;   // the decoder keeps a longer name's first 129 bytes
        L2_LOG(KR_LVL_DEBUG, "req->bd_list[%d].vlan %d\n", (int)i, (int)e.vlan);
        L2_LOG(KR_LVL_DEBUG, "req->bd_list[%d].swbd %d\n", (int)i, (int)e.swbd);
        L2_LOG(KR_LVL_DEBUG, "req->bd_list[%d].vlan_type %d\n", (int)i, (int)e.vlan_type);
        L2_LOG(KR_LVL_DEBUG, "req->bd_list[%d].type %d\n", (int)i, (int)e.type);
        L2_LOG(KR_LVL_DEBUG, "req->bd_list[%d].bd_name %s\n", (int)i, (const char *)e.bd_name);
        L2_LOG(KR_LVL_DEBUG, "req->bd_list[%d].segid %d\n", (int)i, (int)e.segid);
        L2_LOG(KR_LVL_DEBUG, "req->bd_list[%d].mcast_ip %u.%u.%u.%u\n", (int)i, e.mcast_ip >> 24,
               (e.mcast_ip >> 16) & 0xFF, (e.mcast_ip >> 8) & 0xFF, e.mcast_ip & 0xFF);
        L2_LOG(KR_LVL_DEBUG, "req->bd_list[%d].cfg_flags 0x%x\n", (int)i, e.cfg_flags);
        L2_LOG(KR_LVL_DEBUG, "req->bd_list[%d].encap_mode %d\n", (int)i, (int)e.encap_mode);
        L2_LOG(KR_LVL_DEBUG, "req->bd_list[%d].vff_mode %d\n", (int)i, (int)e.vff_mode);
        // The bitmap has room for VLANs 0 to 4095 only.
        if (e.type == TYPE_VLAN && e.vlan <= LAST_VLAN) {
            bmp4096_set_bit(&vlans, e.vlan);
            any_vlan = true;
        }
        if (e.type == TYPE_SEGMENT) segments++;
        e.status = 0;
    }
    L2_LOG(KR_LVL_DEBUG, "Number of segments in BD_CONFIG message %d\n", (int)segments);
    const uint32_t bitmap_op = create ? BITMAP_ADD : BITMAP_REMOVE;
    int answer = any_vlan ? cache(msg, KR_CFG_TYPE_VLAN, 0, 0, &vlans, bitmap_op) : 0;
    for (uint32_t i = 0; i < p->num_bds; i++) {
        rix_agents_bd_info_t &e = p->bd_list[i];
        const char *name = (const char *)e.bd_name;
        if (create && e.type == TYPE_SEGMENT) {
            // Asked before the cache call, so a refused segment is not recorded. If id 5000
            // belongs to domain 12, an entry for domain 13 is refused while a repeated create for
            // 12 goes on. Entries are programmed in order, so a later entry of the same request
            // also meets the ids of those created before it.
            const uint32_t holder = swbd_of_segid(e.segid);
            if (holder != 0 && holder != e.swbd) {
                L2_LOG(KR_LVL_LOG, "L2INFRA_AG_SEGID_IN_USE segment id %d of BD %s is bridge domain %d's\n",
                       (int)e.segid, name, (int)holder);
                e.status = E_SEGID_IN_USE;
                continue;
            }
        }
        if (e.type == TYPE_SEGMENT) {
            kr_segment_cfg_t seg =
                segment_record(e.swbd, e.segid, e.mcast_ip, e.cfg_flags, e.encap_mode, e.vff_mode, e.bd_name);
            answer = cache(msg, KR_CFG_TYPE_SEGMENT, e.swbd, create ? SUB_SEG_CREATE : SUB_SEG_REMOVE, &seg, bitmap_op);
        } else if (e.type == TYPE_VLAN) {
            uint8_t type = 0;
            // Only the types 3, 4 and 5 are recorded as they are; any other type, and every
            // removal, is recorded as 0.
            if (create && (e.vlan_type == 3 || e.vlan_type == 4 || e.vlan_type == 5)) type = (uint8_t)e.vlan_type;
            answer = cache(msg, KR_CFG_TYPE_PVLAN, e.vlan, SUB_PVLAN, &type, bitmap_op);
        }
        if (answer != 0) {
            if (e.type == TYPE_SEGMENT)
                L2_LOG(KR_LVL_DEBUG, "Not KR_APPLY_CONFIG for %s %s \n", "segment", name);
            else
                L2_LOG(KR_LVL_DEBUG, "Not KR_APPLY_CONFIG for %s %d \n", "vlan", (int)e.vlan);
            // The status stays 0, so an entry that is recorded but not programmed is not reported
            // as a failure.
            continue;
        }
        uint8_t bd[KR_BD_INFO_SIZE] = {};
        kr_put_le16(bd + KR_BDI_VDC, 1);
        kr_put_le32(bd + KR_BDI_SWBD, e.swbd);
        kr_put_le16(bd + KR_BDI_BD_TYPE, e.type);
        // Segment fields and the VLAN number exclude each other: the zeroed record keeps VLAN 0
        // for a segment, and segment id 0 for a VLAN.
        if (e.type != TYPE_VLAN) {
            kr_put_le32(bd + KR_BDI_SEGMENT_ID, e.segid);
            kr_put_le32(bd + KR_BDI_GROUP_IP, e.mcast_ip);
            kr_put_le32(bd + KR_BDI_ENCAP_MODE, e.encap_mode);
            kr_put_le32(bd + KR_BDI_VFF_MODE, e.vff_mode);
            bd[KR_BDI_SEGMENT_MODE] = (e.cfg_flags & CFG_UNICAST) != 0 ? 1 : 0;
            bd[KR_BDI_SEGMENT_FEATURE] =
                (uint8_t)(((e.cfg_flags & CFG_MACDISTR) != 0 ? 0x1 : 0) | ((e.cfg_flags & CFG_FEATURE2) != 0 ? 0x2 : 0));
            // The last byte of the name field is left to the zeroed record as terminator.
            memcpy(bd + KR_BDI_NAME, e.bd_name, KR_BD_NAME_SIZE - 1);
        } else {
            kr_put_le16(bd + KR_BDI_VLAN, e.vlan);
        }
        e.status = 0;
        // Maps the type as the cache step does for a create, so the recorded and the programmed
        // value agree.
        const uint8_t vlan_type = (e.vlan_type == 3 || e.vlan_type == 4 || e.vlan_type == 5) ? (uint8_t)e.vlan_type : 0;
        if (create) {
            if (kr_l2_dpa_call(KR_OP_CREATE_BD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd) == 0) {
                // The bit is taken from the record after the call has copied it back. If the
                // timers do not start, the domain stays and the status says so.
                if ((bd[KR_BDI_SEGMENT_FEATURE] & 0x1) != 0 && vxlan_start_macdistr_timers() != 0) e.status = E_TIMERS;
            } else {
                L2_LOG(KR_LVL_LOG, "L2INFRA_AG_DP_CALL_FAILED dpa_kr_create_bd(%d) failed\n", (int)e.swbd);
                if (e.type == TYPE_VLAN)
                    L2_LOG(KR_LVL_LOG, "L2INFRA_AG_DP_CALL_FAILED for vlan %d\n", (int)e.vlan);
                else
                    L2_LOG(KR_LVL_LOG, "L2INFRA_AG_DP_CALL_FAILED for BD %s\n", name);
                e.status = E_DP_CALL;
            }
            if (e.type != TYPE_VLAN) {
                // Only domains in unicast mode get a version table entry here; the removal further
                // down is called for every segment domain.
                if ((e.cfg_flags & CFG_UNICAST) != 0) vxlan_add_bd_version_table(e.swbd);
            } else {
                uint8_t pv[KR_PVLAN_ENTRY_SIZE] = {};
                // The entry pairs the VLAN with itself and puts the type at offset 4. VLAN 20 of
                // type 4 gives the words 20, 20 and 4.
                kr_put_le16(pv + 0, e.vlan);
                kr_put_le16(pv + 2, e.vlan);
                kr_put_le32(pv + 4, vlan_type);
                if (kr_l2_dpa_call(KR_OP_SET_PVLAN_TYPE, 0, KR_DPA_COPY_IN, pv, sizeof pv) != 0) {
                    e.status = E_DP_CALL;
                    L2_LOG(KR_LVL_LOG, "L2INFRA_AG_PVLAN_ASSOC_FAILED associate failed\n");
                }
            }
        } else {
            L2_LOG(KR_LVL_DEBUG,
                   "%s BD is removed. Notify to clear MACs of the BDin DPA vxlan table if MAC dist enabled\n", fn);
            // Runs before the destroy call, and for VLAN domains as well. The second argument is 1
            // where the domain goes away and 0 where a live segment only stops distributing MACs.
            vxlan_delete_bd_macs(e.swbd, 1);
            if (kr_l2_dpa_set32(KR_OP_DESTROY_HWBD_FOR_SWBD, e.swbd, 0) != 0) {
                L2_LOG(KR_LVL_LOG, "L2INFRA_AG_DP_CALL_FAILED Can't destroy HWBD for %d", (int)e.swbd);
                if (e.type == TYPE_VLAN)
                    L2_LOG(KR_LVL_LOG, "L2INFRA_AG_DP_CALL_FAILED for vlan %d \n", (int)e.vlan);
                else
                    L2_LOG(KR_LVL_LOG, "L2INFRA_AG_DP_CALL_FAILED for BD %s\n", name);
                e.status = E_DP_CALL;
            }
            if (e.type != TYPE_VLAN) {
                vxlan_remove_bd_version_table(e.swbd);
            } else {
                // The type stays 0 from the initialiser, the same value a create programs for a
                // VLAN of no listed type.
                uint8_t pv[KR_PVLAN_ENTRY_SIZE] = {};
                kr_put_le16(pv + 0, e.vlan);
                kr_put_le16(pv + 2, e.vlan);
                if (kr_l2_dpa_call(KR_OP_SET_PVLAN_TYPE, 0, KR_DPA_COPY_IN, pv, sizeof pv) != 0) {
                    e.status = E_DP_CALL;
                    L2_LOG(KR_LVL_LOG, "L2INFRA_AG_PVLAN_ASSOC_FAILEDassociate failed\n");
                }
            }
        }
    }
    send_answer(msg, p, rix_agents_bd_config_payld_to_tlv,
                "kr_l2_agent send BD config response tlv_size %d num_bytes_filled %d\n");
    kr_heap_free(kr_agent_heap, p);
    // The return value covers decoding only; what failed for a single entry is told by its status
    // in the answer.
    return 0;
}

// ---- Segment settings (148538) --------------------------------------------------------------

int kr_l2_agent_seg_bd_config(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_l2_agent_seg_bd_config";
    // Taken before the decoding, so that time counts towards the first heartbeat check.
    uint32_t last_heartbeat = now_s();
    L2_LOG(KR_LVL_INFO, "kr_l2_agent_seg_bd_config(opcode %d, reqlen %d)\n", (int)opcode, (int)length);
    if (opcode != MTS_OPC_RIX_MGR_SEG_BD_CONFIG) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_OPCODE not MTS_OPC_RIX_MGR_SEG_BD_CONFIG %d\n", (int)opcode);
        return 1;
    }
    rix_agents_seg_bd_config_payld_t *p = nullptr;
    uint32_t rc = payload != nullptr && length <= INT32_MAX
                      ? rix_agents_seg_bd_config_payld_to_struct(&p, payload, (int32_t)length, 0)
                      : TLVU_E_INVALID;
    if (rc != 0) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV\n");
        if (p != nullptr) kr_heap_free(kr_agent_heap, p);
        return 1;
    }
    if (p == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV, NULL req\n");
        return 1;
    }
    const uint16_t oper = p->oper;
    L2_LOG(KR_LVL_DEBUG, "req->num_bds %d opcode %d\n", (int)p->num_bds, (int)oper);
    L2_LOG(KR_LVL_LOG, "num_bds = %d\n", (int)p->num_bds);
    // Sub-operation 5 is cached as sub type 62, while 10 and above fall outside the table and give
    // 0.
    const uint32_t sub = oper < sizeof seg_sub_types / sizeof seg_sub_types[0] ? seg_sub_types[oper] : 0;
    // Serves as buffer size and as send threshold. A lone entry needs 4 + 28 = 32 bytes and is
    // sent inside the loop; otherwise the buffer has 4 + 100 * 28 = 2804 bytes.
    const uint32_t capacity = p->num_bds == 1 ? 1 : SEG_BATCH;
    uint8_t *batch = nullptr;
    uint32_t in_batch = 0;
    for (uint32_t i = 0; i < p->num_bds; i++) {
        rix_agents_seg_bd_info_t &e = p->bd_list[i];
        e.status = 0;
        kr_segment_cfg_t seg =
            segment_record(e.swbd, e.segid, e.mcast_group, e.cfg_flags, e.encap_mode, e.vff_mode, nullptr);
        L2_LOG(KR_LVL_DEBUG, "cfg_flags = 0x%x\n", e.cfg_flags);
        L2_LOG(KR_LVL_DEBUG, "req->bd_list[%d].encap_mode %d\n", (int)i, (int)e.encap_mode);
        L2_LOG(KR_LVL_DEBUG, "req->bd_list[%d].vff_mode %d\n", (int)i, (int)e.vff_mode);
        if (cache(msg, KR_CFG_TYPE_SEGMENT, e.swbd, sub, &seg, 0) != 0) {
            L2_LOG(KR_LVL_DEBUG, "Not KR_APPLY_CONFIG for segment with swbd %d \n", (int)e.swbd);
            // A skipped entry takes no place in the batch, so batches count applied entries and
            // not positions in the request.
            continue;
        }
        uint8_t rec[SEG_REC];
        segment_dp_record(e, rec);
        L2_LOG(KR_LVL_DEBUG, "vxlan_info.vdc %d\n", (int)kr_get_le16(rec));
        L2_LOG(KR_LVL_DEBUG, "vxlan_info.segid %d\n", (int)e.segid);
        L2_LOG(KR_LVL_DEBUG, "vxlan_info.swbd %d\n", (int)e.swbd);
        L2_LOG(KR_LVL_DEBUG, "vxlan_info.seg_mode 0x%x\n", rec[24]);
        L2_LOG(KR_LVL_DEBUG, "vxlan_info.cfg_flags 0x%x\n", rec[25]);
        // Allocated only when an entry is to be programmed: a request the cache holds back
        // entirely needs no buffer, and the first applied entry after a send gets a new one.
        if (batch == nullptr) {
            const uint32_t size = 4 + capacity * SEG_REC;
            batch = static_cast<uint8_t *>(kr_agent_heap != nullptr ? kr_heap_alloc(kr_agent_heap, size) : nullptr);
            if (batch == nullptr) {
                L2_LOG(KR_LVL_ERROR, "Failure to malloc Payload\n");
                // Ends the request without an answer; batches already sent to the data path stay
                // in effect.
                kr_heap_free(kr_agent_heap, p);
                return 1;
            }
            memset(batch, 0, size);
            kr_put_le32(batch, capacity);
            in_batch = 0;
            L2_LOG(KR_LVL_LOG, "num_bds in the payload = %d\n", (int)capacity);
        }
        // Records follow the count word without gaps, so the third one, in_batch 2, starts at byte
        // 4 + 2 * 28 = 60.
        memcpy(batch + 4 + SEG_REC * in_batch, rec, SEG_REC);
        // With 250 applied entries the loop sends two batches of 100 and leaves 50 for the code
        // behind it.
        if (++in_batch == capacity) {
            L2_LOG(KR_LVL_LOG, "Sending %d BD config to the DP\n", (int)in_batch);
            if (update_segments(oper, batch, in_batch) != 0)
                L2_LOG(KR_LVL_LOG, "L2INFRA_AG_DP_CALL_FAILED dpa_kr_update_seg_swbd failed\n");
            // Checked after each batch, because a long request keeps this function busy and the
            // supervisor would otherwise hear nothing until it ends.
            kr_demux_check_n_send_dov_heartbeat(&last_heartbeat);
            kr_heap_free(kr_agent_heap, batch);
            batch = nullptr;
        }
        if (oper == SEG_FEATURES_OPER) {
            // With the distribution bit off, the domain's MACs are dropped before the change is
            // announced. Both calls depend on the cache result as well, since skipped entries
            // never get here.
            if ((rec[25] & 0x1) == 0) vxlan_delete_bd_macs(e.swbd, 0);
            vxlan_bd_feature_change(e.swbd, rec[24], rec[25]);
        }
    }
    // A buffer left over holds at least one record, because a record is copied in right after each
    // allocation; an empty batch is never sent.
    if (batch != nullptr) {
        L2_LOG(KR_LVL_LOG, "Sending %d (leftover) BD config to the DP\n", (int)in_batch);
        if (update_segments(oper, batch, in_batch) != 0)
            L2_LOG(KR_LVL_LOG, "SEGCACHE_HWBD_CREATE_FAIL dpa_kr_update_seg_swbd failed\n");
        kr_demux_check_n_send_dov_heartbeat(&last_heartbeat);
        kr_heap_free(kr_agent_heap, batch);
        batch = nullptr;
    }
    // What follows acts on the data path as a whole (the ports' segment ids,
    // the software-installed MACs, the timers), not on recorded entries: only
    // for a sender allowed to configure.
    const bool allowed = sender_may_configure(msg);
    // Only sub-operation 0 refreshes the ports' segment ids, after its last batch has gone out. A
    // failure here returns 1 and sends no answer.
    if (oper == 0 && allowed && kr_l2_dpa_call(KR_OP_UPDATE_PORT_SEGMENT_ID, 0, KR_DPA_ARG_ONLY, nullptr, 0) != 0) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_DP_CALL_FAILED dpa_kr_update_port_segment_id failed\n");
        kr_heap_free(kr_agent_heap, p);
        return 1;
    }
    if (oper == SEG_FEATURES_OPER && allowed)
        kr_segment_macdistr_timers_sync(kr_debug_print_krl2agent, fn, "L2INFRA_DP_API_FAIL");
    send_answer(msg, p, rix_agents_seg_bd_config_payld_to_tlv,
                "kr_l2_agent seg_bd_config response tlv_size %d num_bytes_filled %d\n");
    // Only a feature change by an allowed sender goes on to the MAC entries. The answer has left
    // by now, so a failure further down shows only in the return value.
    if (oper != SEG_FEATURES_OPER || !allowed) {
        kr_heap_free(kr_agent_heap, p);
        return 0;
    }
    L2_LOG(KR_LVL_LOG, "Sending ioctl for marking the mac entries\n");
    // Read before the request is freed. A single entry names its own domain to the call; any other
    // number of entries passes 0.
    const uint32_t which = p->num_bds == 1 ? p->bd_list[0].swbd : 0;
    kr_heap_free(kr_agent_heap, p);
    // The cursor goes in and out of each call: it starts at 0, the data path stores where to
    // continue, and a 0 coming back ends the loop.
    uint8_t cursor[4] = {};
    for (uint32_t calls = 0; calls < CURSOR_CALLS_MAX; calls++) {
        if (kr_l2_dpa_call(KR_OP_MARK_AND_DELETE, which, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, cursor, 4) != 0) {
            L2_LOG(KR_LVL_LOG, "VXLAN_DP_API_FAIL %s kr_mark_and_delete failed \n", fn);
            return 1;
        }
        // Sent between the calls, as marking a large table can take many of them.
        kr_demux_check_n_send_dov_heartbeat(&last_heartbeat);
        if (kr_get_le32(cursor) == 0) break;
    }
    return 0;
}
