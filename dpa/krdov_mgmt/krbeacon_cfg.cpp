// Beacon configuration from the supervisor and the beacon state of the
// asymmetric port channels.
#include "krbeacon_cfg.h"

#include <cstring>

#include "kr_bytes.h"
#include "krdebug.h"
#include "krdov_internal.h"
#include "krdov_switchover.h"
#include "krheap.h"
#include "krlog.h"
#include "rix_cmd_handlers.h"
#include "rix_mgr_codecs.h"
#include "tlv_utils.h"

// Handles two kinds of supervisor request: setting the beacon configuration and reading back
// beacon state. In each, a handler decodes the TLV payload into a record on its stack, calls the
// matching _req function, encodes the result and sends it back. A configuration goes to the cache
// first and reaches the data path when the cache answers 0. A state query walks the eight
// port-channel entries twice, once to size the answer and once to fill it. Encoded buffers and the
// state answer live on kr_agent_heap and are freed by the handlers.
#define BC_LOG(level, ...) KR_LOG(kr_debug_print_krpfmagent, level, __VA_ARGS__)

// The heartbeat ring reads the decoded request by these offsets.
static_assert(sizeof(rix_mgr_dpa_heartbeat_req_t) == KR_HB_REQ_SIZE &&
              offsetof(rix_mgr_dpa_heartbeat_req_t, request_id) == KR_HB_REQ_ID &&
              offsetof(rix_mgr_dpa_heartbeat_req_t, supervisor) + offsetof(rix_mgr_dov_id_t, role) == KR_HB_REQ_ROLE &&
              offsetof(rix_mgr_dov_id_t, mac) == KR_HB_REQ_MAC);

namespace {

constexpr uint32_t OP_IF_INDEX = 27, OP_MEMBERS = 120, OP_PC_LTL = 124, OP_BEACON_STATE = 520,
                   OP_BEACON_SET = 521, OP_BEACON_VLAN = 525, OP_ASYM = 526;
constexpr uint32_t PC_ENTRIES = 8, SUB_GROUPS = 32, SLOTS = 8, ANSWER_SLOTS = 16;
// A member record is 32 count words (128 bytes), then 32 x 8 member slots, then 32 more words: 128
// + 4 * (256 + 32) = 1280.
constexpr uint32_t MEMBERS_SIZE = 1280, MEMBER_LIST_OFF = 128, STATE_SIZE = 6028;
static_assert(MEMBER_LIST_OFF + 4 * (SUB_GROUPS * SLOTS + 32) == MEMBERS_SIZE);
static_assert(sizeof(rix_mgr_beacon_state_t) == 2444);

// Leaves value untouched on failure, so callers preset it or give up before using it.
bool read_u32(uint32_t op, uint32_t arg, uint32_t &value)
{
    uint8_t w[4] = {};
    if (kr_dov_dpa(op, arg, KR_DOV_DPA_OUT, w, sizeof w) != 0) return false;
    value = kr_get_le32(w);
    return true;
}

// The entry's port-channel LTL and interface index when it is an asymmetric
// channel; false (logged) otherwise.
bool asym_channel(uint32_t index, uint32_t &ltl, uint32_t &ifindex)
{
    uint32_t asym = 0;
    ltl = 0;
    if (!read_u32(OP_PC_LTL, index, ltl)) {
        BC_LOG(KR_LVL_LOG, "DPA_LTL_ERR %s Failed to get pc ltl for pc_index %d\n\n", "kr_beacon_get_state_req",
               (int)index);
        return false;
    }
    if (!read_u32(OP_ASYM, ltl, asym)) {
        BC_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s Failed to get info about port-channel mode\n\n",
               "kr_beacon_get_state_req");
        return false;
    }
    // A zero in either word rules the entry out. The interface index is looked up last, so after a
    // false return ifindex may be unset and must not be read.
    if (ltl == 0 || asym == 0) {
        BC_LOG(KR_LVL_DEBUG, "%s:  Skipping port-channel with index %d (pc ltl: %d) which is not asym pc.\n",
               "kr_beacon_get_state_req", (int)index, (int)ltl);
        return false;
    }
    if (!read_u32(OP_IF_INDEX, ltl, ifindex)) {
        BC_LOG(KR_LVL_LOG, "DPA_IFINDX_ERR %s Failed to get ifindex for pc_ltl %d\n\n", "kr_beacon_get_state_req",
               (int)ltl);
        return false;
    }
    return true;
}

// A failed send is logged and nothing more, so the caller's status speaks for the request, not for
// its delivery. The buffer stays the caller's to free.
void send_answer(mts_msg_t *msg, const uint8_t *buf, uint32_t len, const char *fn)
{
    if (kr_pfm_send_response(msg, buf, len) < 0) BC_LOG(KR_LVL_LOG, "DPA_MTS_ERR %s: send failed\n", fn);
    else BC_LOG(KR_LVL_DEBUG, "%s: Response successfully sent back\n", fn);
}

}  // namespace

// Returns -1 for a null record, 0 when the cache holds the data path call back, and otherwise the
// data path's own result, which the handler turns into the applied or failed flag.
int kr_beacon_cfg_update_req(mts_msg_t *msg, uint32_t, const rix_mgr_beacon_cfg_t *cfg)
{
    static const char *fn = "kr_beacon_cfg_update_req";
    BC_LOG(KR_LVL_DEBUG, "%s\n", fn);
    if (cfg == nullptr) return -1;
    BC_LOG(KR_LVL_DEBUG, "%s detlvized beacon config set request. Flags: 0x%x\n", fn, cfg->flags);
    BC_LOG(KR_LVL_DEBUG, "Enabled: %s\n", cfg->enabled == 1 ? "Yes" : "No");
    BC_LOG(KR_LVL_DEBUG, "Beaconing interval: %d sec\n", cfg->interval);
    BC_LOG(KR_LVL_DEBUG, "Max threshold value for beacon miss count: %d\n", cfg->miss_threshold);
    BC_LOG(KR_LVL_DEBUG, "Split network action mode: %s\n", cfg->split_action == 1 ? "repin" : "no repin");
    // The cache item and the data path call share this byte copy. It lives on the stack, so
    // item.value points at valid memory only until this function returns.
    uint8_t value[sizeof(rix_mgr_beacon_cfg_t)];
    memcpy(value, cfg, sizeof value);
    kr_cfg_spec_t item{};
    item.msg = msg;
    item.cfg_type = KR_CFG_TYPE_BEACON;
    item.value = value;
    // A nonzero answer means the data path is not programmed now. That is no failure: the function
    // returns 0 and the requester sees the applied flag.
    if (kr_dov_cache_update(&item) != 0) {
        BC_LOG(KR_LVL_DEBUG, "%s: Cachemgr did not return apply config\n", fn);
        return 0;
    }
    int rc = kr_dov_dpa(OP_BEACON_SET, 0, KR_DOV_DPA_IN, value, sizeof value);
    if (rc != 0) BC_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN %s: set beacon config Failed\n", fn);
    return rc;
}

// Answers with the record it received plus a result flag. A payload that cannot be decoded is
// still answered, from whatever the decoder left in the zeroed record. Returns the decode or
// update status, but 0 when the answer cannot be encoded, in which case nothing is sent.
int kr_beacon_cfg_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    static const char *fn = "kr_beacon_cfg_handler";
    BC_LOG(KR_LVL_DEBUG, "%s\n", fn);
    rix_mgr_beacon_cfg_t rec{};
    rix_mgr_beacon_cfg_t *p = &rec;
    int status = payload == nullptr || length < 4
                     ? (int)TLVU_E_INVALID
                     : (int)rix_mgr_beacon_cfg_to_struct(&p, payload, (int32_t)length, TLVU_CALLER_RECORD);
    if (status != 0) {
        BC_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s Failed in TLV to struct %d\n", fn, status);
        rec.flags |= KR_BEACON_FAILED;
    } else {
        status = kr_beacon_cfg_update_req(msg, opcode, &rec);
        // The result is ORed in, so the request's own bits come back with it: flags 0x1 return as
        // 0x21 when applied and 0x41 when failed.
        rec.flags |= status != 0 ? KR_BEACON_FAILED : KR_BEACON_APPLIED;
    }
    uint8_t *buf = nullptr;
    uint32_t alloc = 0, used = 0;
    if (rix_mgr_beacon_cfg_to_tlv(&rec, &buf, &alloc, 0, &used, 0) != 0) {
        BC_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s Failed to TLV'ize beacon config payload\n", fn);
        // The encoder may have set buf before it failed, so this path has to release it too.
        if (buf != nullptr) kr_heap_free(kr_agent_heap, buf);
        return 0;
    }
    send_answer(msg, buf, used, fn);
    kr_heap_free(kr_agent_heap, buf);
    BC_LOG(KR_LVL_DEBUG, "%s: Finished\n", fn);
    return status;
}

// A port_channel of 0 asks for every asymmetric channel; another value names one by interface
// index. On a 0 return the caller owns *answer and must free it to kr_agent_heap; on -1 there is
// nothing to free.
int kr_beacon_get_state_req(mts_msg_t *, uint32_t, const rix_mgr_beacon_state_req_t *query,
                            rix_mgr_beacon_state_resp_t **answer)
{
    static const char *fn = "kr_beacon_get_state_req";
    BC_LOG(KR_LVL_DEBUG, "%s.\n", fn);
    if (query == nullptr || answer == nullptr) {
        BC_LOG(KR_LVL_LOG, "DPA_INVALID_ARG Error: Invalid arguments passed\n\n");
        return -1;
    }
    *answer = nullptr;
    const uint32_t asked = query->port_channel;
    BC_LOG(KR_LVL_DEBUG, "%s Request received for beacon state for pc ifindex 0x%x\n", fn, asked);
    // PC_ENTRIES is one past the last index, so asked_index matches no entry until the requested
    // channel is found.
    uint32_t count = 0, asked_index = PC_ENTRIES;
    for (uint32_t i = 0; i < PC_ENTRIES; i++) {
        uint32_t ltl, ifindex;
        if (!asym_channel(i, ltl, ifindex)) continue;
        if (asked == 0) {
            count++;
        } else if (ifindex == asked) {
            BC_LOG(KR_LVL_DEBUG, "%s Requested interface 0x%x is at pc_index %d\n", fn, asked, (int)i);
            asked_index = i;
            count = 1;
            break;
        }
    }
    BC_LOG(KR_LVL_DEBUG, "%s Number of apc entries to fill %d\n", fn, (int)count);
    // The extra 4 bytes hold num_entries ahead of the entries: two channels take 2 * 2444 + 4 =
    // 4892 bytes, and no match takes 4.
    const uint32_t size = count * (uint32_t)sizeof(rix_mgr_beacon_state_t) + 4;
    auto *resp = static_cast<rix_mgr_beacon_state_resp_t *>(kr_heap_alloc(kr_agent_heap, size));
    if (resp == nullptr) {
        BC_LOG(KR_LVL_LOG, "DPA_NO_MEMORY %s: Failed to allocate memory\n", fn);
        return -1;
    }
    // Sets num_entries to 0 and makes member slots that are never filled read as 0.
    memset(resp, 0, size);
    *answer = resp;
    if (count == 0) return 0;

    uint8_t members[MEMBERS_SIZE];
    // Static keeps 6028 bytes off the stack but makes the function non-reentrant, so it depends on
    // being called from one thread.
    static uint8_t state[STATE_SIZE];
    // The num_entries test caps the writes at what was allocated, should more channels qualify now
    // than in the counting pass.
    for (uint32_t i = 0; i < PC_ENTRIES && resp->num_entries < count; i++) {
        if (asked != 0 && i != asked_index) {
            BC_LOG(KR_LVL_DEBUG, "%s Skipping pc_index %d as req_pc_index == %d\n", fn, (int)i, (int)asked_index);
            continue;
        }
        BC_LOG(KR_LVL_DEBUG, "%s Proceeding to fill in pc entry with pc_index %d\n", fn, (int)i);
        uint32_t ltl, ifindex;
        // Read again, because the data path may have changed since the count. An entry that fails
        // here or in the next two reads does not advance num_entries, so the answer can be shorter
        // than count but has no gaps.
        if (!asym_channel(i, ltl, ifindex)) continue;
        if (kr_dov_dpa(OP_MEMBERS, i, KR_DOV_DPA_OUT, members, sizeof members) != 0) {
            BC_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s Failed to get channel members\n\n", fn);
            continue;
        }
        if (kr_dov_dpa(OP_BEACON_STATE, i, KR_DOV_DPA_OUT, state, sizeof state) != 0) {
            BC_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s Failed to get beaconing state for pc_index %d\n\n", fn, (int)i);
            continue;
        }
        rix_mgr_beacon_state_t &e = resp->entries[resp->num_entries];
        e.port_channel = ifindex;
        e.beacon_vlan = kr_get_le32(state);
        // A zero VLAN in the state record is replaced by the one read for the channel's LTL. If
        // that read fails too, the entry goes out with 0.
        if (e.beacon_vlan == 0) {
            uint32_t vlan = 0;
            if (read_u32(OP_BEACON_VLAN, ltl, vlan)) e.beacon_vlan = vlan;
            else BC_LOG(KR_LVL_LOG, "DPA_VLAN_ERR %s Failed to get beaconing vlan info\n\n", fn);
        }
        e.state_word = kr_get_le32(state + 4);
        for (uint32_t sg = 0; sg < SUB_GROUPS; sg++) e.subgroup_state[sg] = kr_get_le32(state + 8 + 4 * sg);
        memcpy(e.member_counts, members, sizeof e.member_counts);
        for (uint32_t sg = 0; sg < SUB_GROUPS; sg++) {
            // n is how many members to find, not how many slots to scan: with n = 2 and slots 5,
            // 0, 7 the scan passes the empty slot and ends after w = 2.
            const uint32_t n = kr_get_le32(members + 4 * sg);
            uint32_t found = 0;
            for (uint32_t w = 0; w < ANSWER_SLOTS && found < n; w++) {
                // The words after a sub-group's own slots lie inside the
                // record: the next sub-groups' slots, then the pin counts.
                const uint32_t member = kr_get_le32(members + MEMBER_LIST_OFF + 4 * (sg * SLOTS + w));
                if (member == 0) continue;
                // Counted before the lookup, so a member whose interface index cannot be read
                // still uses up one of the n and leaves its slot 0.
                found++;
                uint32_t mifindex = 0;
                if (!read_u32(OP_IF_INDEX, member, mifindex)) {
                    BC_LOG(KR_LVL_LOG, "DPA_IFINDX_ERR %s Failed to get ifindex for ltl %d\n", fn, (int)member);
                    continue;
                }
                // The answer has 16 slots per sub-group where the record has 8, and w keeps its
                // position: sub-group 2, w = 3 lands in members[35].
                e.members[sg * ANSWER_SLOTS + w] = mifindex;
                if (w == 0) e.first_members[sg] = mifindex;
            }
        }
        BC_LOG(KR_LVL_DEBUG, "%s Filled in entry for pc-ltl %d (pc-index %d) at index %d\n", fn, (int)ltl, (int)i,
               (int)resp->num_entries);
        resp->num_entries++;
    }
    return 0;
}

// Unlike the configuration handler, this sends nothing when decoding or building fails; the status
// goes to the caller alone. An encoding failure is logged and still returns 0.
int kr_beacon_get_state_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    static const char *fn = "kr_beacon_get_state_handler";
    BC_LOG(KR_LVL_DEBUG, "%s\n", fn);
    rix_mgr_beacon_state_req_t query{};
    rix_mgr_beacon_state_req_t *q = &query;
    int status = payload == nullptr || length < 4
                     ? (int)TLVU_E_INVALID
                     : (int)rix_mgr_beacon_state_req_to_struct(&q, payload, (int32_t)length, TLVU_CALLER_RECORD);
    if (status != 0) {
        BC_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s Failed in TLV to struct %d\n", fn, status);
        return status;
    }
    rix_mgr_beacon_state_resp_t *answer = nullptr;
    status = kr_beacon_get_state_req(msg, opcode, &query, &answer);
    // A nonzero status comes without an allocated answer, so there is nothing to free here.
    if (status != 0) return status;
    uint8_t *buf = nullptr;
    uint32_t alloc = 0, used = 0;
    if (rix_mgr_beacon_state_resp_to_tlv(answer, &buf, &alloc, 0, &used, 0) != 0)
        BC_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s Failed to TLV'ize beacon state resp payload\n", fn);
    else
        send_answer(msg, buf, used, fn);
    if (buf != nullptr) kr_heap_free(kr_agent_heap, buf);
    kr_heap_free(kr_agent_heap, answer);
    BC_LOG(KR_LVL_DEBUG, "%s: Finished\n", fn);
    return status;
}
