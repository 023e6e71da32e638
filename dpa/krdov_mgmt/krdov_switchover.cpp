// The active supervisor's switchover, the flow-table switch, the port-channel
// table cleanup of every insertion start and the whole module's reset.
#include "krdov_switchover.h"

#include <cstring>
#include <ctime>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdov_internal.h"
#include "krlog.h"

// Carries the supervisor record over to a newly active supervisor, empties the data path's
// port-channel table and resets the module. A switchover message passes checks on length, current
// record, sender and recent heartbeats before kr_dov_info_move changes anything; a refused one
// gets no answer. The port-channel cleanup reads and writes the data path through kr_dov_dpa, and
// kr_rix_reset runs it for the whole table as one of its steps.
#define SW_LOG(level, ...) KR_LOG(kr_debug_print_krpfmagent, level, __VA_ARGS__)

dpa_time_t sup_switched_last_time = {0, 0};
kr_pfm_send_response_fn_t kr_pfm_send_response = kr_agent_send_response;

namespace {

// Valid sub-groups are 0 to 31 and valid entries 0 to 7, so 32 and 8, one past the end, stand for
// none.
constexpr uint32_t kPcEntries = 8, kSubGroups = 32, kMembers = 8, kNoSubGroup = 32, kNoPcEntry = 8;
constexpr uint32_t kPcLtlFirst = 561, kPcLtlLast = 568;
// A members record holds 32 counts of 4 bytes (128 bytes), then 32 rows of 8 members of 4 bytes
// (1024), which ends at 1152 of the 1280.
constexpr uint32_t kMembersSize = 1280, kMemberListOff = 128;
static_assert(kMemberListOff + kSubGroups * kMembers * 4 <= kMembersSize);

constexpr uint32_t OP_DESTROY_PORT = 95, OP_GET_MEMBERS = 120, OP_SET_MEMBERS = 121, OP_GET_PC_ENTRY = 122,
                   OP_GET_PC_LTL = 124, OP_SET_PORT_PC_LTL = 127, OP_SET_NUM_PORTS = 135, OP_SET_SUB_GROUP = 251,
                   OP_IS_LACP = 394, OP_DHCPS_DISABLE = 474, OP_LACP_OFFLOAD = 531;
constexpr uint32_t kNoBuffer = 16;

constexpr uint8_t kSwitchAnswer[10] = {0x00, 0x78, 0, 0, 0, 0, 0, 0, 0, 0};


// A u32 the data path reads for 'arg'; false when the call fails.
bool read_u32(uint32_t op, uint32_t arg, uint32_t &value)
{
    uint8_t word[4] = {};
    // 'value' is left alone on failure, so what the caller put there beforehand serves as the
    // default.
    if (kr_dov_dpa(op, arg, KR_DOV_DPA_OUT, word, sizeof word) != 0) return false;
    value = kr_get_le32(word);
    return true;
}

int write_u32(uint32_t op, uint32_t arg, uint32_t value)
{
    uint8_t word[4];
    kr_put_le32(word, value);
    return kr_dov_dpa(op, arg, KR_DOV_DPA_IN, word, sizeof word);
}

// A switchover hands the configuration to the sender, so only a supervisor the
// module already knows may send it: one with a record of its own, or one of
// the supervisor MACs the data path holds.
bool known_supervisor(const uint8_t *mac)
{
    // Rules out zero and broadcast first, so that a held address of all zeros cannot match a
    // sender of all zeros.
    if (!kr_is_valid_mac(kr_mac(mac))) return false;
    if (kr_dov_info_lookup(mac) != nullptr) return true;
    uint8_t held[6];
    if (kr_get_pri_dov_mac(held) == 0 && memcmp(held, mac, 6) == 0) return true;
    if (kr_get_sec_dov_mac(held) == 0 && memcmp(held, mac, 6) == 0) return true;
    if (kr_get_stby_dov_mac(held) == 0 && memcmp(held, mac, 6) == 0) return true;
    return false;
}

}  // namespace

int kr_pfm_sup_switched_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    if (opcode != MTS_OPC_RIX_MGR_SUP_SWITCHED) return -1;
    SW_LOG(KR_LVL_DEBUG, "%s(MTS_OPC_RIX_MGR_SUP_SWITCHED, reqlen %d)\n", __func__, (int)length);
    // payload[6] is read below, so at least seven bytes are needed.
    if (payload == nullptr || length <= 6) {
        SW_LOG(KR_LVL_LOG, "DPA_INVALID_ERR Invald sup switched msg rcvd: size=%u\n", (unsigned)length);
        return -1;
    }
    dov_info *info = nullptr;
    if (kr_get_rq9_dov_info(&info) != 0 || info == nullptr) {
        SW_LOG(KR_LVL_LOG, "DPA_DOV_ERR Could not get RQ9 DOV Info structure\n");
        return -1;
    }
    uint8_t src[6];
    if (mts_mac_saddr_get(msg, src) != 0) {
        SW_LOG(KR_LVL_LOG, "DPA_DOV_ERR %s:Could not extract MAC from MTS msg\n", __func__);
        return -1;
    }
    char s[18];
    if (!known_supervisor(src)) {
        SW_LOG(KR_LVL_LOG, "DPA_DOV_ERR %s: switchover from unknown supervisor MAC %s refused\n", __func__,
               kr_dov_mac_str(src, s));
        return -1;
    }
    // The heartbeat check applies only to a change of MAC; the same supervisor may announce itself
    // again at once, for instance with a new slot.
    bool mac_changes = memcmp(info->mac, src, 6) != 0;
    if (mac_changes) {
        dpa_time_t t = kr_dov_time_now();
        long secs = dpa_time_diff(&t, &heartbeat_last_time)->sec;
        SW_LOG(KR_LVL_DEBUG, "Last active dov hb time diff:%ld secs\n", secs);
        // A gap of 1 second still refuses the message, 2 seconds lets it through: the old
        // supervisor must have fallen silent first.
        if (secs <= 1) {
            SW_LOG(KR_LVL_DEBUG, "Still receiving heartbeats from last active dov, ignoring SUP_SWITCHED\n");
            return -1;
        }
    }
    // kr_dov_info_move overwrites info->mac, and the old address is still wanted for the standby
    // entry.
    uint8_t old_mac[6];
    memcpy(old_mac, info->mac, 6);
    if (mac_changes) sup_switched_last_time = kr_dov_time_now();

    // The payload byte plus one goes in the high byte and 1 in the low one: 5 gives 0x0601. The
    // mask keeps 16 bits.
    uint32_t node = (((uint32_t)payload[6] + 1) << 8 | 1) & 0xFFFF;
    SW_LOG(KR_LVL_DEBUG, "New Active SUP Address %08x\n", node);
    if (kr_dov_info_move(info, kr_mac(src), node) != 0) SW_LOG(KR_LVL_LOG, "DPA_DOV_ERR Failed to switch the DOV Info \n");
    // known_supervisor accepts the standby MAC, so the supervisor just replaced can switch back
    // although its record now carries the other address.
    if (mac_changes) kr_set_stby_dov_mac(old_mac);
    if (kr_pfm_send_response(msg, kSwitchAnswer, sizeof kSwitchAnswer) < 0)
        SW_LOG(KR_LVL_LOG, "DPA_MTS_ERR %s: send failed\n", __func__);
    if (mac_changes) kr_send_linkup_if_required();
    return 0;
}

int kr_nfm_switch_table_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *, uint32_t length)
{
    SW_LOG(KR_LVL_INFO, "%s(opcode %d, reqlen %d)\n", __func__, (int)opcode, (int)length);
    if (opcode != MTS_OPC_NFM_SWITCH_TABLE && opcode != MTS_OPC_NFM_SWITCH_TABLE_RSP) return -1;
    // A failed status call is only logged. An answer, with no payload, goes out just for the RSP
    // opcode.
    if (kr_nfagent_get_tblswitch_status() != 0) SW_LOG(KR_LVL_DEBUG, "%s : Failed to get switch nf table", __func__);
    if (opcode == MTS_OPC_NFM_SWITCH_TABLE_RSP && kr_pfm_send_response(msg, nullptr, 0) < 0)
        SW_LOG(KR_LVL_LOG, "DPA_MTS_ERR %s: send failed\n", __func__);
    return 0;
}

// A nonzero 'full' clears the table without conditions and works with a zero MAC. Otherwise it is
// cleared only if an LACP channel is found, LACP offload does not read as on and
// kr_upgrade_config_check gives 0 for 'mac'.
void kr_pfm_cleanup_pc(uint32_t full, kr_mac_t mac)
{
    char s[18];
    bool lacp_found = false;
    for (uint32_t i = 0; i < kPcEntries && !lacp_found; i++) {
        uint32_t ltl = 0, lacp = 0;
        if (!read_u32(OP_GET_PC_LTL, i, ltl) || ltl == 0) continue;
        if (!read_u32(OP_IS_LACP, ltl, lacp) || lacp == 0) continue;
        SW_LOG(KR_LVL_DEBUG, "Found LACP channel PCE IDX (%d), PC LTL(%d)\n", (int)i, (int)ltl);
        lacp_found = true;
    }
    bool disaggregate = false;
    if (full == 0) {
        uint32_t offload = 0;
        if (!lacp_found) {
            SW_LOG(KR_LVL_INFO, "No LACP channels, not cleaning up PC table\n");
            return;
        }
        if (read_u32(OP_LACP_OFFLOAD, 0, offload) && offload != 0) {
            SW_LOG(KR_LVL_INFO, "LACP Offload enabled, not cleaning up PC table\n");
            return;
        }
        if (kr_upgrade_config_check(mac) != 0) {
            SW_LOG(KR_LVL_INFO, "DOV %s in Slave mode, not cleaning up PC table in DP\n", kr_dov_mac_str(mac.b, s));
            return;
        }
        // Decided here but acted on at the very end, after the table has been worked through; a
        // full cleanup leaves it false.
        disaggregate = kr_get_dov_api_version(mac) == 1;
    }
    SW_LOG(KR_LVL_INFO, "Cleaning up PC table in DP [DOV : %s]\n", kr_dov_mac_str(mac.b, s));

    uint8_t rec[kMembersSize];
    for (uint32_t i = 0; i < kPcEntries; i++) {
        // Wiped for each entry, so that an unused entry or a failed read does not write back the
        // members of the one before.
        memset(rec, 0, sizeof rec);
        uint32_t ltl = 0;
        if (read_u32(OP_GET_PC_LTL, i, ltl) && ltl != 0) {
            SW_LOG(KR_LVL_DEBUG, "%s: Found valid PC %d lltl %d \n", __func__, (int)i, (int)ltl);
            uint32_t entry = 0;
            if (kr_dov_dpa(OP_GET_MEMBERS, i, KR_DOV_DPA_OUT, rec, sizeof rec) == 0 &&
                read_u32(OP_GET_PC_ENTRY, ltl, entry)) {
                for (uint32_t sg = 0; sg < kSubGroups; sg++) {
                    uint32_t count = kr_get_le32(rec + 4 * sg);
                    // The count comes from the data path, so it is capped at the row's 8 members.
                    // Member 3 of sub-group 2 lies at 128 + 4 * (2 * 8 + 3) = 204.
                    for (uint32_t m = 0; m < count && m < kMembers; m++) {
                        uint32_t member = kr_get_le32(rec + kMemberListOff + 4 * (sg * kMembers + m));
                        SW_LOG(KR_LVL_DEBUG, "mbr ltl %d \n", (int)member);
                        write_u32(OP_SET_PORT_PC_LTL, member, 0);
                        write_u32(OP_SET_SUB_GROUP, member, kNoSubGroup);
                    }
                }
                SW_LOG(KR_LVL_DEBUG, "%s: calling cleanup for pc ltl %u\n", __func__, (unsigned)ltl);
                kr_cleanup_port_channel(ltl);
            }
        }
        // Runs for unused entries too, so empty member rows and zero port counts are written for
        // all eight.
        for (uint32_t sg = 0; sg < kSubGroups; sg++) {
            memset(rec + kMemberListOff + 4 * sg * kMembers, 0, 4 * kMembers);
            uint8_t count[8];
            kr_put_le32(count, sg);
            kr_put_le32(count + 4, 0);
            kr_dov_dpa(OP_SET_NUM_PORTS, i, KR_DOV_DPA_IN, count, sizeof count);
        }
        kr_dov_dpa(OP_SET_MEMBERS, i, KR_DOV_DPA_IN, rec, sizeof rec);
    }
    for (uint32_t ltl = kPcLtlFirst; ltl <= kPcLtlLast; ltl++) {
        uint32_t entry = kNoPcEntry;
        if (read_u32(OP_GET_PC_ENTRY, ltl, entry) && entry != kNoPcEntry) write_u32(OP_DESTROY_PORT, ltl, 0);
    }
    dov_info *info = nullptr;
    // The zero MAC of a full reset stops at the first test, before any lookup.
    if (kr_is_valid_mac(mac) && (info = kr_dov_info_lookup(mac.b)) != nullptr) kr_intf_cache_set_reprog(&info->cache);
    if (disaggregate) kr_lacp_disaggregate_upstream();
}

int kr_rix_reset(void)
{
    kr_pixm_rix_reset();
    kr_port_agent_cleanup();
    kr_spanagent_cleanup(1);
    kr_pfm_cleanup_pc(1, kr_mac_t{});
    kr_pvlan_cleanup(1);
    kr_psec_cleanup(1);
    kr_vsim_cleanup(1);
    kr_drop_cleanup(1);
    kr_bd_cleanup(1);
    kr_l2mcast_cleanup();
    kr_lisp_cleanup();
    kr_dov_dpa(OP_DHCPS_DISABLE, 0, kNoBuffer, nullptr, 0);
    kr_tableagent_notify(0, 5, 0);
    kr_dov_cache_delete_all();
    // The MAC distribution mode is cleared before the caches are made anew and set again only
    // afterwards; keep this order.
    vxlan_clear_mac_distribution_mode();
    kr_dov_cache_init_all();
    vxlan_set_mac_distribution_mode();
    return 0;
}
