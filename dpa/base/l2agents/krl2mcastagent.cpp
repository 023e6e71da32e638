// The multicast-snooping agent: the supervisor's per-VLAN snooping switch
// (148494) and group memberships (148495) into the data path, and the
// reconnect window that keeps the data path's groups across a module
// insertion: members are marked stale when it starts, the supervisor's
// replay clears the marks, and 300 s after it ends the marked ones go.
//
// Everything runs on the agent's main thread, the timer's expiry included.
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "kragent.h"
#include "krbmp_template.h"
#include "krdov_cache.h"
#include "krdov_switchover.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krl2mcastagent.h"
#include "krportagent.h"
#include "rix_agents_igmp_codecs.h"
#include "rix_agents_varlist.h"

// Turns each entry of a snooping message into a data path operation through kr_agent_dpa_call and
// answers a decoded message with one status and the request's token. On the way, interface indexes
// become local port numbers, and members not on this host drop out. kr_l2mcast_notify drives the
// reconnect sequence: kr_l2mcast_hr_start, then kr_l2mcast_hr_end, then kr_l2mcast_reconnect_end
// from the timer. These steps share the timer handle, which is non-null while the countdown runs,
// so code that stops or finishes the timer must also clear it.
kr_timer_handle_t l2mcast_reconnect_timer;

#define MC_LOG(level, ...) KR_LOG(kr_debug_print_krl2mcastagent, level, __VA_ARGS__)

namespace {

// The codes don't follow the order of events: an insertion begins with 3 and ends with 1.
constexpr uint32_t EVENT_INSERT_END = 1, EVENT_SWITCHOVER = 2, EVENT_INSERT_START = 3;
// A supervisor with this version gets a full cleanup when an insertion starts; one with another
// version gets the mark-and-expire window instead.
constexpr uint32_t VERSION_REPLAYS_ALL = 1;
// In microseconds: 300,000,000 / 1,000,000 = 300 s.
constexpr uint32_t RECONNECT_US = 300000000;
constexpr uint32_t BMP_ENABLE = 2, BMP_DISABLE = 1;   // the cache keeps the VLANs with snooping off
// Bytes ahead of a group's member list: bd 4, group 4, vlan 2, count 2. Each member adds 4, so a
// group of three takes 12 + 12 = 24 bytes.
constexpr uint32_t GROUP_HEAD = 12;

struct handler_row_t {
    uint32_t opcode;
    kr_agent_handler_t handler;
};
// Both init and exit walk this table, so a handler added here is installed and removed without
// further changes.
const handler_row_t mcast_handlers[] = {
    {MTS_OPC_RIX_MGR_SNOOP_CONFIG, kr_l2mcast_config_update},
    {MTS_OPC_RIX_MGR_SNOOP_GROUP, kr_l2mcast_group_update},
};

// Sends an operation that carries no buffer. While kr_agent_dpa_call is unset the result is
// KR_DPA_BAD_ARG instead of a jump through a null pointer.
int call_only(uint32_t op)
{
    return kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, 0, KR_DPA_ARG_ONLY, nullptr, 0, nullptr)
                                        : (int)KR_DPA_BAD_ARG;
}

void reconnect_expired(void *) { kr_l2mcast_reconnect_end(1); }

// Clears the handle together with the cancel, because a handle left set would be cancelled a
// second time by the next kr_l2mcast_hr_end or by exit. Callers check that it is non-null first.
void cancel_timer()
{
    kr_platform_timer_cancel(l2mcast_reconnect_timer);
    l2mcast_reconnect_timer = nullptr;
}

// The encoder hands back a buffer on the agent heap that this method owns, so it is freed on each
// path, including a failed encoding that had already allocated. A result of -1 means nothing could
// be encoded; a failed send is logged and still gives 0.
int answer(mts_msg_t *msg, const char *fn, uint32_t status, uint32_t token)
{
    rix_agents_snoop_rsp_payld_t rsp{status, token};
    uint8_t *tlv = nullptr;
    uint32_t allocated = 0, used = 0;
    if (rix_agents_snoop_rsp_payld_to_tlv(&rsp, &tlv, &allocated, 0, &used, 0) != 0 || tlv == nullptr) {
        MC_LOG(KR_LVL_LOG, "IGMP_L2M_AGENT_TLV_ERR %s: Fail to convert struct to TLV\n", fn);
        if (tlv != nullptr) kr_heap_free(kr_agent_heap, tlv);
        return -1;
    }
    // The send answers the length it sent; only a negative result failed.
    if (kr_l2mcast_send_response(msg, tlv, used) < 0)
        MC_LOG(KR_LVL_DEBUG, "%s: Error sending response\n", fn);
    else
        MC_LOG(KR_LVL_DEBUG, "%s: Response sent (size %d).\n", fn, (int)used);
    kr_heap_free(kr_agent_heap, tlv);
    return 0;
}

// Splits an address into its four bytes for the log, highest first: 0xE0010203 is shifted by 24,
// 16, 8 and 0 and gives 224, 1, 2, 3.
void dotted(uint32_t a, int out[4])
{
    for (int i = 0; i < 4; i++) out[i] = (int)((a >> (24 - 8 * i)) & 0xFF);
}

}  // namespace

int (*kr_l2mcast_send_response)(mts_msg_t *msg, const void *payload, uint32_t length) = kr_agent_send_response;

// ---- Start and stop ----------------------------------------------------------------------

int kr_l2mcast_agent_init(void)
{
    MC_LOG(KR_LVL_DEBUG, "%s\n", "kr_l2mcast_agent_init");
    for (const handler_row_t &row : mcast_handlers)
        if (kr_install_agent_handler(row.opcode, row.handler) != 0) return -1;
    return 0;
}

int kr_l2mcast_agent_exit(void)
{
    MC_LOG(KR_LVL_DEBUG, "%s\n", "kr_l2mcast_agent_exit");
    // A timer left running would still call kr_l2mcast_reconnect_end after the agent has stopped.
    if (l2mcast_reconnect_timer != nullptr) {
        MC_LOG(KR_LVL_DEBUG, "krl2mcastagent: Canceling timer_id  %p\n", l2mcast_reconnect_timer);
        cancel_timer();
    }
    for (const handler_row_t &row : mcast_handlers) kr_uninstall_agent_handler(row.opcode);
    return 0;
}

void kr_l2mcast_cleanup(void)
{
    MC_LOG(KR_LVL_DEBUG, "%s: Cleaning DP state...\n", "kr_l2mcast_cleanup");
    call_only(KR_OP_L2MCAST_CLEANUP);
}

int kr_l2mcast_switchover(void)
{
    MC_LOG(KR_LVL_DEBUG, "%s: Switchover starting...\n", "kr_l2mcast_switchover");
    return call_only(KR_OP_L2MCAST_DO_SWITCHOVER);
}

// ---- The reconnect window ------------------------------------------------------------------

int kr_l2mcast_hr_start(void)
{
    MC_LOG(KR_LVL_DEBUG, "%s: Reconnect starting...\n", "kr_l2mcast_hr_start");
    return call_only(KR_OP_L2MCAST_MOD_INS_START);
}

// A second end event during the countdown starts it afresh: with ends at 0 s and at 200 s, the
// expiry comes at 500 s, not at 300 s.
int kr_l2mcast_hr_end(void)
{
    MC_LOG(KR_LVL_DEBUG, "%s: Send queries and start timer...\n", "kr_l2mcast_hr_end");
    if (l2mcast_reconnect_timer != nullptr) {
        MC_LOG(KR_LVL_DEBUG, "l2mcast_reconnect_timer is already running...\n");
        cancel_timer();
    }
    // The result is kept for the caller but doesn't decide about the timer. The countdown starts
    // even if this call fails, so the final removal of stale members is still requested.
    int rc = call_only(KR_OP_L2MCAST_MOD_INS_END);
    l2mcast_reconnect_timer =
        kr_platform_timer_start(reconnect_expired, reinterpret_cast<void *>(1), RECONNECT_US, "kr_l2mcast_reconnect_timer");
    return rc;
}

int kr_l2mcast_reconnect_end(uint32_t)
{
    // The one-shot timer has already fired when this runs, so the handle is cleared without a
    // cancel. If it stayed set, the next kr_l2mcast_hr_end would take the timer for a running one.
    l2mcast_reconnect_timer = nullptr;
    MC_LOG(KR_LVL_DEBUG, "%s: Reconnect ended...\n", "kr_l2mcast_reconnect_end");
    call_only(KR_OP_L2MCAST_RECONNECT_END);
    return 0;
}

int kr_l2mcast_notify(uint32_t dov_id, uint32_t version, uint32_t event)
{
    // Tested ahead of the upgrade check, so a switchover starts the countdown whatever the version
    // and even during an upgrade.
    if (event == EVENT_SWITCHOVER) {
        kr_l2mcast_hr_end();
        MC_LOG(KR_LVL_DEBUG, "krl2mcastagent: Switchover to dov id %d\n", (int)dov_id);
        return 0;
    }
    // During an upgrade, insertion events are dropped unless they come from a version 1
    // supervisor, whose insertion start goes on to the cleanup below.
    if (kr_is_upgrade_in_progress() != 0 && version != VERSION_REPLAYS_ALL) {
        MC_LOG(KR_LVL_DEBUG, "krl2mcastagent: Ignoring mod inserts from secondary %d\n", (int)dov_id);
        return 0;
    }
    if (event == EVENT_INSERT_START) {
        MC_LOG(KR_LVL_DEBUG, "krl2mcastagent: Mod insert start dov id %d\n", (int)dov_id);
        if (version != VERSION_REPLAYS_ALL) {
            MC_LOG(KR_LVL_DEBUG, "krl2mcastagent: Starting HR...\n");
            kr_l2mcast_hr_start();
        } else {
            MC_LOG(KR_LVL_DEBUG, "krl2mcastagent: Do cleanup...\n");
            call_only(KR_OP_L2MCAST_CLEANUP);
        }
    } else if (event == EVENT_INSERT_END) {
        // Version 1 needs nothing here: its start event removed the groups outright, so there are
        // no marked members to time out.
        if (version != VERSION_REPLAYS_ALL) {
            MC_LOG(KR_LVL_DEBUG, "krl2mcastagent: Mod insert end dov id %d\n", (int)dov_id);
            kr_l2mcast_hr_end();
        }
    } else {
        MC_LOG(KR_LVL_LOG, "IGMP_L2M_UNSUPPORTED_OP krl2mcastagent: Ignored op: %d\n", (int)event);
    }
    return 0;
}

// ---- Snooping per VLAN (148494) --------------------------------------------------------------

int kr_l2mcast_config_update(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_l2mcast_config_update";
    MC_LOG(KR_LVL_DEBUG, "%s: (opcode %d, reqlen %d)\n", fn, (int)opcode, (int)length);
    rix_agents_snoop_config_payld_t *req = nullptr;
    // The decoder takes a signed length, so anything above INT32_MAX is refused before the cast
    // could make it negative.
    uint32_t rc = payload != nullptr && length <= INT32_MAX
                      ? rix_agents_snoop_config_payld_to_struct(&req, payload, (int32_t)length, 0)
                      : TLVU_E_INVALID;
    if (rc != 0) {
        MC_LOG(KR_LVL_LOG, "IGMP_L2M_AGENT_TLV_ERR %s: Fail to convert TLV to struct(%d)\n", fn, (int)rc);
        // A failed decoding may still have left a record behind, and it belongs to this handler.
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    if (req == nullptr) {
        MC_LOG(KR_LVL_LOG, "IGMP_L2M_AGENT_TLV_ERR %s:config_msg is NULL", fn);
        return -1;
    }
    int status = 0;
    for (uint32_t i = 0; i < req->num_entries; i++) {
        const rix_agents_snoop_vlan_config_t &e = req->entries[i];
        MC_LOG(KR_LVL_DEBUG, "Received SNOOP %s for BD %d\n", e.enabled != 0 ? "ENABLE" : "DISABLE", (int)e.vlan);
        bmp4096_t vlans;
        // The bitmap is built anew for each entry and names at most that entry's VLAN, so one
        // entry's cache update can't touch the VLAN of another.
        kr_bmp_init(&vlans);
        if (e.vlan < 4096) bmp4096_set_bit(&vlans, e.vlan);
        kr_cfg_spec_t item{};
        item.msg = msg;
        item.cfg_type = KR_CFG_TYPE_IGMP_VLAN;
        item.value = &vlans;
        item.bitmap_op = e.enabled != 0 ? BMP_ENABLE : BMP_DISABLE;
        // Zero from the cache is the go-ahead for the data path. A skipped entry leaves status as
        // it was, so a message whose entries are all skipped is answered with 0.
        if (kr_dov_cache_update(&item) != 0) continue;
        uint8_t w[4];
        kr_put_le32(w, e.enabled);
        status = kr_agent_dpa_call != nullptr
                     ? kr_agent_dpa_call(KR_OP_L2MCAST_CONFIG, e.vlan, KR_DPA_COPY_IN, w, sizeof w, nullptr)
                     : (int)KR_DPA_BAD_ARG;
    }
    // Read out now because the token lives in req, which the next line frees.
    const uint32_t token = req->rr_token;
    kr_heap_free(kr_agent_heap, req);
    answer(msg, fn, (uint32_t)status, token);
    return status;
}

// ---- Group memberships (148495) ---------------------------------------------------------------

int kr_l2mcast_group_update(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_l2mcast_group_update";
    MC_LOG(KR_LVL_DEBUG, "%s: (opcode %d, reqlen %d)\n", fn, (int)opcode, (int)length);
    rix_agents_snoop_v4_group_payld_t *req = nullptr;
    // The decoded size is worked out first since it is the only bound the walk below has. A result
    // of zero or less is refused without decoding.
    const int32_t block = payload != nullptr && length <= INT32_MAX
                              ? rix_agents_snoop_v4_group_payld_get_struct_sz(payload, (int32_t)length)
                              : -1;
    uint32_t rc = block > 0 ? rix_agents_snoop_v4_group_payld_to_struct(&req, payload, (int32_t)length, 0)
                            : TLVU_E_INVALID;
    if (rc != 0) {
        MC_LOG(KR_LVL_LOG, "IGMP_L2M_AGENT_TLV_ERR %s: Fail to convert TLV to struct (%d)\n", fn, (int)rc);
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    if (req == nullptr) {
        MC_LOG(KR_LVL_LOG, "IGMP_L2M_AGENT_NO_MEM %s:config_msg is NULL", fn);
        return -1;
    }
    MC_LOG(KR_LVL_DEBUG, "%s: Received %d group info's.\n", fn, (int)req->data.num_groups);
    // The walk goes by the counts it reads, and stops where the decoded
    // record ends, whatever the counts say.
    const uint8_t *end = reinterpret_cast<const uint8_t *>(req) + block;
    const uint8_t *at = req->entries;
    int status = 0;
    for (uint32_t g = 0; g < req->data.num_groups; g++) {
        // The whole head must be there before num_members can be read from it.
        if ((size_t)(end - at) < GROUP_HEAD) break;
        const auto *grp = reinterpret_cast<const rix_agents_snoop_v4_group_info_t *>(at);
        const uint32_t members = grp->num_members;
        // With 20 bytes left, a group claiming three members needs 24 and ends the walk. Groups
        // ahead of it have already been sent, and the message is still answered.
        if ((size_t)(end - at) < GROUP_HEAD + 4ull * members) break;
        int ip[4];
        dotted(grp->bd, ip);
        MC_LOG(KR_LVL_DEBUG, "Received SNOOP group update for BD %d: IP: %d.%d.%d.%d, with %d members \n",
               (int)grp->vlan, ip[0], ip[1], ip[2], ip[3], (int)members);
        // Room for every member, local or not, which is the most the loop below can fill.
        const uint32_t size = GROUP_HEAD + 4 * members;
        auto *rec = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, size));
        if (rec == nullptr) {
            MC_LOG(KR_LVL_LOG, "IGMP_L2M_AGENT_NO_MEM krl2mcastagent heap alloc failed, size %d\n", (int)size);
            // Leaves the loop rather than the handler, so req is still freed and the supervisor
            // gets -12 as its answer.
            status = -12;
            break;
        }
        kr_put_le32(rec, grp->bd);
        kr_put_le32(rec + 4, grp->group);
        kr_put_le16(rec + 8, grp->vlan);
        uint32_t local = 0;
        for (uint32_t m = 0; m < members; m++) {
            const uint32_t if_index = grp->members[m].if_index;
            const uint32_t ltl = kr_ifindex_to_lltl(if_index);
            // Zero means the interface isn't on this host. The index local moves on only for a
            // port that was found, so the kept ports lie side by side without gaps.
            if (ltl != 0) {
                MC_LOG(KR_LVL_DEBUG, "Adding if 0x%x, with ltl 0x%x \n", if_index, ltl);
                kr_put_le32(rec + GROUP_HEAD + 4 * local++, ltl);
            } else {
                MC_LOG(KR_LVL_DEBUG, "IF 0x%x is not on this RIX. \n", if_index);
            }
        }
        MC_LOG(KR_LVL_DEBUG, "Sending SNOOP group update to DP for BD %d: IP: %d.%d.%d.%d, with %d members \n",
               (int)grp->vlan, ip[0], ip[1], ip[2], ip[3], (int)local);
        // Filled in after the loop, when the number of local ports is known. Three members with
        // one elsewhere: 24 bytes allocated, a count of 2 written here, and 12 + 8 = 20 bytes
        // sent.
        kr_put_le16(rec + 10, (uint16_t)local);
        // With KR_DPA_COUNTED the length travels through this variable and the size argument is 0.
        // A group without local members is sent too, as a bare 12-byte head with a count of 0.
        uint32_t count = GROUP_HEAD + 4 * local;
        status = kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(KR_OP_L2MCAST_SET_GROUP, grp->vlan,
                                                                   KR_DPA_COPY_IN | KR_DPA_COUNTED, rec, 0, &count)
                                              : (int)KR_DPA_BAD_ARG;
        kr_heap_free(kr_agent_heap, rec);
        // Steps by the full size, not by the shorter length sent, because the input still holds
        // the members that were left out.
        at += size;
    }
    const uint32_t token = req->data.rr_token;
    kr_heap_free(kr_agent_heap, req);
    answer(msg, fn, (uint32_t)status, token);
    return status;
}
