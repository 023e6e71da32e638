// The virtual-zone agent (krvsimagent.h).
#include "krvsimagent.h"

#include <cstring>

#include "aipc.h"
#include "bitset.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krbmp_template.h"
#include "krdebug.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krlog.h"
#include "krportagent.h"
#include "krtbl_caches.h"
#include "vsim_codecs.h"

// Turns zone adds and deletes, from supervisor messages or policy nodes, into records for the data
// path. An add is decoded, its interface indexes are mapped to local LTLs, and the result goes to
// the configuration cache first; the cache's return value then decides between programming the
// data path and answering from what was stored. A delete follows the same cache-first order.
// Policy nodes join the message path by calling the same add handler. No zone is remembered here
// between calls: the cache and the data path hold that state.
#define VSIM_ERR(...) KR_LOG(kr_debug_print_krvsimagent, KR_LVL_LOG, __VA_ARGS__)
#define VSIM_DBG(...) KR_LOG(kr_debug_print_krvsimagent, KR_LVL_DEBUG, __VA_ARGS__)

// Only the add-node row does work, by handing the node's data to kr_vsim_add_vzone; the other four
// callbacks log and return 0. The row count is also what kr_vsim_agent_init passes to the
// installer, so a new row needs KR_VSIM_PDL_CALLBACKS raised with it.
const kr_pdl_callback_row_t kr_vsim_pdl_callback_table_t[KR_VSIM_PDL_CALLBACKS] = {
    {PDL_OPC_OPEN, kr_vsimagent_open},
    {PDL_OPC_ADD_POLICY, kr_vsimagent_add_plcy},
    {PDL_OPC_ADD_NODE, kr_vsimagent_add_plcy_node},
    {PDL_OPC_PROGRAM, kr_vsimagent_program},
    {PDL_OPC_ADD_INST, kr_vsimagent_add_pinst},
};

namespace {

// Offsets of op 338's record beyond the contract's head.
constexpr uint32_t kRecMemberStatus = 1040;
// Three arrays of 256 four-byte slots follow a 16-byte head: LTLs at 16, statuses at 1040,
// interface indexes at 2064. Each takes 1024 bytes, so 2064 + 1024 = 3088 is where the four
// closing words start.
constexpr uint32_t kRecMemberIfindex = 2064;
constexpr uint32_t kRecInsideIfindex = 3088;
constexpr uint32_t kRecOutsideIfindex = 3092;
constexpr uint32_t kRecInsideStatus = 3096;
constexpr uint32_t kRecOutsideStatus = 3100;
// These checks tie the offsets to the contract's size and to the slot count. Changing
// KR_VSIM_REC_MEMBERS alone stops the build instead of letting the encoder write one array over
// the next. The last word ends at 3100 + 4 = 3104.
static_assert(kRecOutsideStatus + 4 == KR_VSIM_VZONE_REC_SIZE);
static_assert(KR_VZR_MEMBERS + 4 * KR_VSIM_REC_MEMBERS == kRecMemberStatus);
static_assert(kRecMemberIfindex + 4 * KR_VSIM_REC_MEMBERS == kRecInsideIfindex);

// The length checks run before any decoding: a 12-byte add or a 5-byte delete is turned away.
constexpr uint32_t kAddMinLen = 13;
constexpr uint32_t kDelMinLen = 6;
constexpr uint32_t kLtlServicePort = 6;
// These bound the index into the 'handled' array of kr_vsimagent_add_ltl. It has 258 elements, so
// zone 257 has its own slot and slot 0 stays unused.
constexpr uint32_t kZoneIdFirst = 1, kZoneIdLast = 257;
constexpr uint32_t kSvmInfoSize = 12;   // op 375: zone id, inside LTL, outside LTL

// The data-path calls of this agent all pass through here. While the call pointer is null the
// caller gets KR_DPA_BAD_ARG instead of a jump through null.
int vsim_dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    return kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, arg, flags, buf, size, count) : (int)KR_DPA_BAD_ARG;
}

// The three ranges meet end to end, so together with the service port this accepts 6 and 17 to
// 568, while 16 and 569 are refused. Passing here does not mean that the LTL has a bit in the
// member bitmap.
bool member_ltl_valid(uint32_t ltl)
{
    return (ltl >= 17 && ltl <= 48) || (ltl >= 49 && ltl <= 560) || (ltl >= 561 && ltl <= 568) ||
           ltl == kLtlServicePort;
}

// Hands back the cache's verdict unchanged: kr_vsim_add_vzone programs the data path on 0, only
// answers on 1 and treats anything else as an error. The zone is identified by the id inside
// 'value', so the port field stays 0.
int cache_zone(mts_msg_t *msg, uint32_t sub_type, const kr_vsim_zone_t *value)
{
    kr_cfg_spec_t item;
    memset(&item, 0, sizeof item);
    item.msg = msg;
    item.ltl_or_vlan = 0;
    item.cfg_type = KR_CFG_TYPE_VSIM_CFG;
    item.sub_type = sub_type;
    item.value = value;
    return kr_dov_cache_update(&item);
}

// True only for an exact 1 from kr_dov_config_allowed. A null message or an unreadable source
// address counts as not allowed, and the order of the && terms keeps the address from being used
// before it is fetched.
bool sender_configures(mts_msg_t *msg)
{
    uint8_t mac[6] = {};
    return msg != nullptr && mts_mac_saddr_get(msg, mac) == 0 && kr_dov_config_allowed(kr_mac(mac)) == 1;
}

// The stored-only answer: the message's zone and its interfaces not marked
// skipped, at most 'room' of them (the local ones).
int send_stored_answer(mts_msg_t *msg, const vsim_vzone_dov_dpa_shared_t *z, uint32_t n, uint32_t room)
{
    // The entries follow the header in the same block, so this size is the only bound on
    // ans->intfs. The copy loop stops at 'room' for that reason.
    const uint32_t size = sizeof(vsim_vzone_dov_dpa_shared_t) + room * sizeof(vsim_intf_info_t);
    auto *ans = static_cast<vsim_vzone_dov_dpa_shared_t *>(kr_heap_alloc(kr_agent_heap, size));
    if (ans == nullptr) {
        VSIM_ERR("krvsimagent heap alloc failed, size %d\n", (int)size);
        return -12;
    }
    // Clears the padding and any slots the loop leaves unfilled, so that no old heap contents
    // remain in the answer.
    memset(ans, 0, size);
    ans->zone_id = z->zone_id;
    ans->enabled = z->enabled;
    ans->default_action = z->default_action;
    ans->value_8 = 0;
    uint32_t w = 0;
    // Two indexes are needed because skipped entries leave no gap. With statuses 0, 2, 0 and room
    // for three, entries 0 and 2 land in slots 0 and 1 and w ends at 2.
    for (uint32_t i = 0; i < n && w < room; i++) {
        if (z->intfs[i].status == KR_VSIM_INTF_SKIPPED) continue;
        ans->intfs[w].if_index = z->intfs[i].if_index;
        ans->intfs[w].if_type = z->intfs[i].if_type;
        ans->intfs[w].status = z->intfs[i].status;
        w++;
    }
    // The count says what the answer holds.
    ans->num_intfs = w;
    uint8_t *tlv = nullptr;
    uint32_t alloc = 0, used = 0;
    // The null buffer and zero 'alloc' leave the allocation to the encoder. This function then
    // owns the buffer and must free it after a failure as well as after the send.
    const uint32_t rc = vsim_vzone_dov_dpa_shared_to_tlv(ans, &tlv, &alloc, 0, &used, 0);
    kr_heap_free(kr_agent_heap, ans);
    if (rc != 0) {
        VSIM_ERR("Failed to convert response to struct\n");
        if (tlv != nullptr) kr_heap_free(kr_agent_heap, tlv);
        return -1;
    }
    // A failed send is logged but does not change the result; a negative return means that the
    // answer could not be built.
    if (kr_agent_send_response(msg, tlv, used) < 0) VSIM_ERR("kr_vsim_agent_handler: send failed\n");
    kr_heap_free(kr_agent_heap, tlv);
    return 0;
}

}  // namespace

// ---- The zone record --------------------------------------------------------------------------

int kr_vsim_dpa_vzone_init(kr_vsim_dpa_vzone_t *rec)
{
    if (rec == nullptr) {
        VSIM_ERR("krvsimagent: NULL vzone pointer recieved\n");
        return -1;
    }
    memset(rec, 0, sizeof *rec);
    // Statuses start at 1 in every slot, used or not. The LTLs stay 0 from the clear, and a zero
    // inside_ltl or outside_ltl later tells kr_vsim_add_vzone that no such local port was given.
    for (uint32_t i = 0; i < KR_VSIM_REC_MEMBERS; i++) rec->member_status[i] = 1;
    rec->inside_status = 1;
    rec->outside_status = 1;
    return 0;
}

void kr_vsim_dpa_vzone_print(const kr_vsim_dpa_vzone_t *rec)
{
    if (rec == nullptr) return;
    VSIM_DBG("krvsimagent: vzone id  : %d default action:\n", (int)rec->vzone_id);
    VSIM_DBG("krvsimagent: default action %d enabled %d\n", (int)rec->default_action, (int)rec->enabled);
    VSIM_DBG("krvsimagent: inside ltl %d outside ltl %d\n", (int)rec->inside_ltl, (int)rec->outside_ltl);
    VSIM_DBG("krvsimagent: inside ifindex %d outside ifindex %d\n", (int)rec->inside_ifindex,
             (int)rec->outside_ifindex);
    VSIM_DBG("krvsimagent: number of member ltls %d\n", (int)rec->num_member_ltls);
    for (uint32_t i = 0; i < rec->num_member_ltls; i++)
        VSIM_DBG("krvsimagent: member ltl %d ifindex %d\n", (int)rec->member_ltl[i], (int)rec->member_ifindex[i]);
}

// 'out' must have room for all KR_VSIM_VZONE_REC_SIZE bytes. Fields are stored one by one in
// little-endian form, so neither the struct's padding nor the host's byte order shows in the
// record, and the initial clear zeroes the bytes between fields.
void kr_vsim_dpa_vzone_encode(const kr_vsim_dpa_vzone_t *rec, uint8_t *out)
{
    memset(out, 0, KR_VSIM_VZONE_REC_SIZE);
    kr_put_le16(out + KR_VZR_ZONE_ID, rec->vzone_id);
    kr_put_le32(out + KR_VZR_INSIDE, rec->inside_ltl);
    kr_put_le32(out + KR_VZR_OUTSIDE, rec->outside_ltl);
    out[KR_VZR_ACTION] = rec->default_action;
    out[KR_VZR_ENABLED] = rec->enabled;
    out[KR_VZR_COUNT] = rec->num_member_ltls;
    // All 256 slots are written, not just the first num_member_ltls, so an unused slot of a
    // freshly initialised record goes out with LTL 0 and status 1.
    for (uint32_t i = 0; i < KR_VSIM_REC_MEMBERS; i++) {
        kr_put_le32(out + KR_VZR_MEMBERS + 4 * i, rec->member_ltl[i]);
        kr_put_le32(out + kRecMemberStatus + 4 * i, rec->member_status[i]);
        kr_put_le32(out + kRecMemberIfindex + 4 * i, rec->member_ifindex[i]);
    }
    kr_put_le32(out + kRecInsideIfindex, rec->inside_ifindex);
    kr_put_le32(out + kRecOutsideIfindex, rec->outside_ifindex);
    kr_put_le32(out + kRecInsideStatus, rec->inside_status);
    kr_put_le32(out + kRecOutsideStatus, rec->outside_status);
}

// Builds the cached form of the record. Members become bits rather than a list, so their order and
// any duplicates are lost, and interface indexes are not carried over. After -1 'value' may be
// partly filled and must not be stored.
int kr_prepare_vsim_update_cfg(kr_vsim_zone_t *value, const kr_vsim_dpa_vzone_t *rec)
{
    if (value == nullptr || rec == nullptr) return -1;
    memset(static_cast<void *>(value), 0, sizeof *value);
    // The bitmap is set up after the clear, because the clear covers the whole struct and would
    // wipe whatever this call had prepared.
    kr_bmp_init(&value->members);
    value->zone_id = rec->vzone_id;
    value->inside_ltl = rec->inside_ltl;
    value->outside_ltl = rec->outside_ltl;
    value->enabled = rec->enabled;
    value->default_action = rec->default_action;
    for (uint32_t i = 0; i < rec->num_member_ltls; i++) {
        const uint32_t ltl = rec->member_ltl[i];
        // One LTL outside the accepted ranges fails the whole zone, not just that member.
        // kr_vsim_add_vzone then stops before it has touched the cache or the data path.
        if (!member_ltl_valid(ltl)) {
            VSIM_ERR("VSIM_DPA_INTERNAL_ERR krvsimagent:LTL prog failure-Invalid VSIM interface!");
            return -1;
        }
        // The service port and virtual ports from 528 on fall outside the
        // bitmap: its range check reports them and they stay out.
        bitset_set_bit(kr_bmp_one(&value->members), (int)ltl - (int)KR_VSIM_FIRST_LTL);
    }
    return 0;
}

// ---- Supervisor messages ----------------------------------------------------------------------

int kr_vsim_add_vzone(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    VSIM_DBG("krvsimagent: %s: Entered \n", "kr_vsim_add_vzone");
    kr_vsim_dpa_vzone_t rec;
    kr_vsim_dpa_vzone_init(&rec);
    if (msg == nullptr) {
        VSIM_DBG("krvsimagent: NULL MTS pointer recieved\n");
        return -1;
    }
    if (opcode != MTS_OPC_VSIM_ADD) {
        VSIM_DBG("krvsimagent: opcode not MTS_OPC_VSIM_ADD %d\n", (int)opcode);
        return -1;
    }
    if (length < kAddMinLen) {
        VSIM_DBG("krvsimagent: Error vsim DPA request, size %d\n", (int)length);
        return -1;
    }
    if (payload == nullptr) {
        VSIM_DBG("krvsimagent: NULL MTS reqdata recieved\n");
        return -1;
    }
    vsim_vzone_dov_dpa_shared_t *z = nullptr;
    // With a null pointer and flags 0 the decoder supplies the struct, which belongs to this
    // function from here on. Exits after this block must go through 'out', where it is freed.
    if (vsim_vzone_dov_dpa_shared_to_struct(&z, payload, static_cast<int32_t>(length), 0) != 0 || z == nullptr) {
        VSIM_DBG("Failed to get struct from TLV\n");
        if (z != nullptr) kr_heap_free(kr_agent_heap, z);
        return -1;
    }
    const int32_t size = vsim_vzone_dov_dpa_shared_get_struct_sz(payload, static_cast<int32_t>(length));
    // num_intfs comes from the message, so it is capped by the entries the decoded size has room
    // for. A count of 10 with room for 4 gives n = 4, and a size no larger than the header gives
    // 0.
    const uint32_t held = size > (int32_t)sizeof(vsim_vzone_dov_dpa_shared_t)
                              ? (uint32_t)(size - (int32_t)sizeof(vsim_vzone_dov_dpa_shared_t)) / sizeof(vsim_intf_info_t)
                              : 0;
    const uint32_t n = z->num_intfs < held ? z->num_intfs : held;
    int result = -1;
    rec.vzone_id = z->zone_id;
    rec.default_action = z->default_action;
    rec.enabled = z->enabled;
    uint32_t dropped = 0, members = 0;
    bool rejected = false;
    for (uint32_t i = 0; i < n && !rejected; i++) {
        const uint32_t ifindex = z->intfs[i].if_index;
        const uint32_t ltl = kr_ifindex_to_lltl(ifindex);
        // LTL 0 marks an interface that is not local. It is counted and passed over rather than
        // treated as an error, since a request may list ports of other hosts as well.
        if (ltl == 0) {
            dropped++;
            VSIM_DBG("krvsimagent: Not Processing this ifindex because it is not local LTL if_index  %d\n",
                     (int)ifindex);
            continue;
        }
        // A second inside or outside entry overwrites the first, so the last one wins, while
        // members are appended in message order.
        switch (z->intfs[i].if_type) {
        case KR_VSIM_INTF_INSIDE:
            rec.inside_ltl = ltl;
            rec.inside_ifindex = ifindex;
            break;
        case KR_VSIM_INTF_OUTSIDE:
            rec.outside_ltl = ltl;
            rec.outside_ifindex = ifindex;
            break;
        case KR_VSIM_INTF_MEMBER:
            // The 256th member is refused because the one-byte count would wrap to 0. The break
            // only leaves the switch; it is 'rejected' that ends the loop and drops the whole
            // request.
            if (members == KR_VSIM_AGENT_MAX_MEMBERS) {
                VSIM_ERR("krvsimagent: vzone %d has more than %d members\n", (int)rec.vzone_id,
                         (int)KR_VSIM_AGENT_MAX_MEMBERS);
                rejected = true;
                break;
            }
            rec.member_ltl[members] = ltl;
            rec.member_ifindex[members] = ifindex;
            members++;
            rec.num_member_ltls = static_cast<uint8_t>(members);
            break;
        default:
            VSIM_ERR("krvsimagent: Unknown if_index_type %d\n", (int)z->intfs[i].if_type);
            rejected = true;
            break;
        }
    }
    // Declared ahead of the goto because C++ does not allow a jump forward past an initialisation
    // into that variable's scope.
    kr_vsim_zone_t value;
    if (rejected) goto out;
    VSIM_DBG("krvsimagent: Number of interfaces dropped because they are not local is %d\n", (int)dropped);
    kr_vsim_dpa_vzone_print(&rec);
    if (kr_prepare_vsim_update_cfg(&value, &rec) != 0) {
        VSIM_ERR("krvsimagent: Preparing update cfg cache failed! ");
        goto out;
    }
    // The cache is updated before the data path because its result picks the branch: 0 means
    // program now, 1 means the zone was only stored and the sender gets an answer instead.
    switch (cache_zone(msg, KR_VSIM_SUB_ADD, &value)) {
    case 0: {
        uint8_t buf[KR_VSIM_VZONE_REC_SIZE];
        kr_vsim_dpa_vzone_encode(&rec, buf);
        const int st = vsim_dpa(KR_OP_VSIM_INSERT_VZONE_ENTRY, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, buf, sizeof buf,
                                nullptr);
        if (st != 0) {
            VSIM_ERR("krvsimagent: Vzone insert failed %d\n", st);
        } else {
            VSIM_DBG("krvsimagent: Vzone insert succeeded %d\n", st);
            result = 0;
        }
        break;
    }
    case 1:
        // This also holds for a request without entries, since 0 == 0, so an empty one ends here
        // with success and no answer.
        if (dropped == n) {
            VSIM_DBG("krvsimagent: No local interfaces in this request.Since the response is irrelavant not sending a "
                     "response back to the DOV\n");
            result = 0;
            break;
        }
        // Entries are matched to the record by interface index. The LTL tests keep an unset index
        // of 0 from matching an entry whose own index is 0. An entry that matches nothing keeps
        // the status it arrived with.
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t ifindex = z->intfs[i].if_index;
            if (rec.inside_ltl != 0 && ifindex == rec.inside_ifindex) {
                VSIM_DBG("krvsimagent: in HR mode return interface success for inside\n");
                z->intfs[i].status = KR_VSIM_INTF_HANDLED;
            } else if (rec.outside_ltl != 0 && ifindex == rec.outside_ifindex) {
                VSIM_DBG("krvsimagent: in HR mode return interface success for outside\n");
                z->intfs[i].status = KR_VSIM_INTF_HANDLED;
            } else {
                for (uint32_t m = 0; m < members; m++)
                    if (ifindex == rec.member_ifindex[m]) {
                        VSIM_DBG("krvsimagent: in HR mode return interface success for member\n");
                        z->intfs[i].status = KR_VSIM_INTF_HANDLED;
                        break;
                    }
            }
        }
        // The answer has room for the local interfaces only: no entry is written past it.
        result = send_stored_answer(msg, z, n, n - dropped);
        break;
    default:
        VSIM_ERR("krvsimagent: Could not determine HR mode! \n");
        break;
    }
out:
    kr_heap_free(kr_agent_heap, z);
    return result;
}

int kr_vsim_modify_vzone(mts_msg_t *, uint32_t, uint8_t *, uint32_t)
{
    VSIM_DBG("krvsimagent: %s: Entered \n", "kr_vsim_modify_vzone");
    return 0;
}

int kr_vsim_delete_vzone(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    if (msg == nullptr) {
        VSIM_DBG("krvsimagent: NULL MTS pointer recieved\n");
        return -1;
    }
    if (opcode != MTS_OPC_VSIM_DEL) {
        VSIM_DBG("opcode not MTS_OPC_VSIM_DEL %d\n", (int)opcode);
        return -1;
    }
    if (length < kDelMinLen) {
        VSIM_DBG("Error vsim DPA request, size %d\n", (int)length);
        return -1;
    }
    if (payload == nullptr) {
        VSIM_DBG("krvsimagent: NULL MTS reqdata recieved\n");
        return -1;
    }
    vsim_vzone_delete_t del;
    memset(&del, 0, sizeof del);
    // The decoder takes a pointer to a pointer, and TLVU_CALLER_RECORD makes it fill this stack
    // record, so there is nothing to free on any exit.
    vsim_vzone_delete_t *d = &del;
    if (vsim_vzone_delete_to_struct(&d, payload, static_cast<int32_t>(length), TLVU_CALLER_RECORD) != 0) {
        VSIM_DBG("Failed to get struct from TLV\n");
        return -1;
    }
    // The delete is the configuring supervisor's to apply; the sender's zone
    // row records it either way, so that a replay does not bring the zone back.
    const bool allowed = sender_configures(msg);
    kr_vsim_zone_t value;
    memset(static_cast<void *>(&value), 0, sizeof value);
    kr_bmp_init(&value.members);
    value.zone_id = del.zone_id;
    // The cache call stands first so that && cannot skip it: the row is recorded even for a sender
    // that may not configure. The data path is touched only when the cache returns 0 and the
    // sender is allowed.
    if (cache_zone(msg, KR_VSIM_SUB_DELETE, &value) == 0 && allowed) {
        uint8_t rec[2];
        // The operation takes just the zone id as two little-endian bytes; zone 256 goes out as 00
        // 01.
        kr_put_le16(rec, del.zone_id);
        if (vsim_dpa(KR_OP_VSIM_DELETE_VZONE_ENTRY, 0, KR_DPA_COPY_IN, rec, sizeof rec, nullptr) != 0)
            VSIM_ERR("Vzone Delete failed\n");
    }
    vsim_vzone_delete_t ans;
    ans.zone_id = del.zone_id;
    // Reports the permission check alone: 0 for a sender that may configure, 1 for one that may
    // not.
    ans.value_12 = allowed ? 0 : 1;
    uint8_t *tlv = nullptr;
    uint32_t alloc = 0, used = 0;
    if (vsim_vzone_delete_to_tlv(&ans, &tlv, &alloc, 0, &used, 0) != 0) {
        VSIM_ERR("Failed to convert response to struct\n");
        if (tlv != nullptr) kr_heap_free(kr_agent_heap, tlv);
        return -1;
    }
    VSIM_DBG("kr_vsim_agent send response %d\n", (int)used);
    if (kr_agent_send_response(msg, tlv, used) < 0) VSIM_ERR("kr_vsim_agent_handler: send failed\n");
    kr_heap_free(kr_agent_heap, tlv);
    return 0;
}

// ---- Policy download (user 8) -----------------------------------------------------------------

int kr_vsimagent_open(uint32_t, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, void **, uint32_t *)
{
    VSIM_DBG("krvsimagent: PDL Lite :Opening new session\n");
    return 0;
}

int kr_vsimagent_add_plcy(uint32_t, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, void **,
                          uint32_t *)
{
    VSIM_DBG("krvsimagent: PDL Lite :Add policy callback\n");
    return 0;
}

// Passes the add opcode itself, because kr_vsim_add_vzone refuses any other. Policy nodes thereby
// get the same length checks, cache step and answer as a supervisor message.
int kr_vsimagent_add_plcy_node(uint32_t, mts_msg_t *msg, uint64_t, uint64_t, uint64_t, uint8_t *payload,
                               uint32_t length, void **, uint32_t *)
{
    VSIM_DBG("krvsimagent: PDL Lite :Add policy node callback\n");
    return kr_vsim_add_vzone(msg, MTS_OPC_VSIM_ADD, payload, length);
}

int kr_vsimagent_program(uint32_t, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, void **,
                         uint32_t *)
{
    VSIM_DBG("krvsimagent: PDL Lite :program callback\n");
    return 0;
}

int kr_vsimagent_add_pinst(uint32_t, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, void **,
                           uint32_t *)
{
    VSIM_DBG("krvsimagent: PDL Lite :Add pinst callback\n");
    return 0;
}

// ---- Start, stop and the other agents' requests -------------------------------------------------

int kr_vsim_agent_init(void)
{
    VSIM_DBG("krvsimagent: %s: Entered \n", "kr_vsim_agent_init");
    if (kr_install_agent_handler(MTS_OPC_VSIM_ADD, kr_vsim_add_vzone) != 0)
        VSIM_ERR("Error kr_install_agent_handler MTS_OPC_VSIM_ADD \n");
    if (kr_install_agent_handler(MTS_OPC_VSIM_MOD, kr_vsim_modify_vzone) != 0)
        VSIM_ERR("Error kr_install_agent_handler MTS_OPC_VSIM_MOD \n");
    if (kr_install_agent_handler(MTS_OPC_VSIM_DEL, kr_vsim_delete_vzone) != 0)
        VSIM_ERR("Error kr_install_agent_handler MTS_OPC_VSIM_DEL \n");
    const int rc = kr_install_pdl_callback_table(PDL_USER_VSIM, KR_VSIM_PDL_CALLBACKS, kr_vsim_pdl_callback_table_t);
    if (rc != 0) VSIM_ERR("VSIM_DPA_INTERNAL_ERR krvsimagent: VSIM Installing PDL callback table failed\n");
    return rc;
}

int kr_vsim_agent_exit(void)
{
    kr_uninstall_pdl_callback_table(PDL_USER_VSIM);
    kr_uninstall_agent_handler(MTS_OPC_VSIM_ADD);
    kr_uninstall_agent_handler(MTS_OPC_VSIM_MOD);
    return kr_uninstall_agent_handler(MTS_OPC_VSIM_DEL);
}

void kr_vsim_cleanup(uint32_t do_cleanup)
{
    if (do_cleanup == 0) {
        VSIM_DBG("Skipping VSIM Cleanup\n");
        return;
    }
    VSIM_DBG("kr_vsim_cleanup()\n");
    (void)vsim_dpa(KR_OP_VSIM_CLEANUP, 0, KR_DPA_ARG_ONLY, nullptr, 0, nullptr);
}

void kr_vsimagent_remove_pc(uint32_t pc_ltl)
{
    // The record is the channel's LTL as four little-endian bytes. The caller gets no result, so a
    // failure shows only in the log.
    uint8_t rec[4];
    kr_put_le32(rec, pc_ltl);
    const int st = vsim_dpa(KR_OP_VSIM_REMOVE_PC, 0, KR_DPA_COPY_IN, rec, sizeof rec, nullptr);
    if (st != 0)
        VSIM_ERR("krvsimagent: Removing PC from VSD failed %d\n", st);
    else
        VSIM_DBG("krvsimagent: Removing PC from VSD succeeded %d\n", st);
}

// Asks the data path for the zone of each port, then adds that zone's inside and outside LTLs to
// the list. A step that fails moves on to the next port, so one bad entry does not stop the rest.
void kr_vsimagent_add_ltl(uint32_t mdl_ltl, const uint32_t *ifindexes, uint32_t count)
{
    if (mdl_ltl == 0 || ifindexes == nullptr || count == 0) return;
    // Lives for one call only. Three listed ports of zone 5 lead to one pair of adds, but a later
    // call for the same list adds the pair again.
    bool handled[kZoneIdLast + 1] = {};
    for (uint32_t i = 0; i < count; i++) {
        // Reading the index as four bytes gives the right value whatever the host's byte order.
        const uint32_t ltl = kr_ifindex_to_lltl(kr_get_be32(reinterpret_cast<const uint8_t *>(&ifindexes[i])));
        if (ltl == 0) continue;
        uint8_t info[kSvmInfoSize] = {};
        if (vsim_dpa(KR_OP_VSIM_GET_QBM_INFO, ltl, KR_DPA_COPY_OUT, info, sizeof info, nullptr) != 0) continue;
        const uint32_t zone = kr_get_le32(info), inside = kr_get_le32(info + 4), outside = kr_get_le32(info + 8);
        // The range tests must come before handled[zone], since the order of the || terms keeps an
        // out-of-range id from indexing the array. A zone that lacks either service port is passed
        // over.
        if (zone < kZoneIdFirst || zone > kZoneIdLast || inside == 0 || outside == 0 || handled[zone]) continue;
        uint8_t w[4];
        kr_put_le32(w, inside);
        if (vsim_dpa(KR_OP_PIXM_LIST_ADD_LLTL, mdl_ltl, KR_DPA_COPY_IN, w, sizeof w, nullptr) != 0) continue;
        kr_put_le32(w, outside);
        if (vsim_dpa(KR_OP_PIXM_LIST_ADD_LLTL, mdl_ltl, KR_DPA_COPY_IN, w, sizeof w, nullptr) != 0) continue;
        // Set only after both adds succeeded, so a later port of the same zone tries the pair
        // again if either one failed.
        handled[zone] = true;
    }
}
