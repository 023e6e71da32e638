// Node identity and heartbeats: the node-id requests of a module that knows
// no live supervisor, the responses that give it a supervisor and its slot,
// the heartbeats it answers, and the timer that counts each supervisor's
// credit down and declares a silent one failed.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "aipc.h"
#include "bitset.h"
#include "kr_bytes.h"
#include "krcardchange.h"
#include "krdemux_api.h"
#include "krdov_internal.h"
#include "krheap.h"
#include "krlog.h"
#include "krpfmagent.h"
#include "krsyslogagent.h"
#include "kragent.h"
#include "rix_mgr_codecs.h"

#define PFM_ERR(...) KR_LOG(kr_debug_print_krpfmagent, KR_LVL_LOG, __VA_ARGS__)
#define PFM_TRACE(...) KR_LOG(kr_debug_print_krpfmagent, KR_LVL_DEBUG, __VA_ARGS__)
#define PFM_INFO(...) KR_LOG(kr_debug_print_krpfmagent, KR_LVL_INFO, __VA_ARGS__)

pfm_stats_t pfm_stats = {};
// Time of the last answered heartbeat, starting at zero so that the first heartbeat falls outside
// the half-second limit and is answered.
dpa_time_t heartbeat_last_time = {0, 0};
uint32_t first_time = 1;
dpa_time_t linkup_last_time[KR_LINKUP_ENTRIES] = {};

namespace {

constexpr uint32_t OUT = 1, IN = 2, LIST_OUT = 5;
// Text lengths without a terminator. A text may fill its whole length, so local buffers are
// declared one byte longer and copies go through strnlen.
constexpr uint32_t UUID_LEN = 48, NAME_LEN = 256, VERSION_LEN = 128;
constexpr const char *RELEASE = "4.2(1)QB2(2.2)";
constexpr const char *AGENT_VERSION = "3.2";


// A text operation: the data path fills up to 'room' bytes.
int dp_text(uint32_t op, uint32_t arg, char *buf, uint32_t room)
{
    // Without a registered data path call the result is 2 and the buffer is left untouched, so a
    // caller may read the text only after a zero result. On the normal path just 'room' bytes are
    // cleared; a terminator beyond them is the caller's business.
    if (kr_agent_dpa_call == nullptr) return 2;
    memset(buf, 0, room);
    uint32_t count = room;
    return kr_agent_dpa_call(op, arg, LIST_OUT, buf, 0, &count);
}

int dp_u32(uint32_t op, uint32_t arg, uint32_t *out)
{
    uint8_t w[4] = {};
    // The data path's four bytes are read as little-endian whatever the host: 01 00 00 00 gives 1.
    // A failed call gives 0, so callers that log and carry on send a zero field, not a leftover
    // from an earlier read.
    int rc = kr_dov_dpa(op, arg, OUT, w, sizeof w);
    *out = rc == 0 ? kr_get_le32(w) : 0;
    return rc;
}


const char *mac_str(const uint8_t *mac, char (&buf)[18]) { return kr_dov_mac_str(mac, buf); }

// The heartbeat record, as the answer and the unsolicited heartbeat fill it.
void fill_heartbeat(rix_mgr_dpa_heartbeat_resp_t *r, uint64_t request_id, bool log_failures)
{
    // Clears what is set only conditionally below, such as inband_mac_request, as both callers
    // pass an uninitialised stack record.
    memset(r, 0, sizeof *r);
    r->module_state = (uint8_t)rix_state;
    // The reset request stays up until kr_pfm_heartbeat_handler has sent one answer successfully
    // and set hb_answered. The first answer therefore carries 1 and the ones after it carry 0.
    r->reset_request = kr_rix_rt_info.hb_answered == 0 ? 1 : 0;
    uint32_t v = 0;
    if (dp_u32(61, 1, &v) != 0 && log_failures) PFM_ERR("DPA_INTERNAL_WARN No physical ports available!\n");
    r->physical_ports = (uint8_t)v;
    if (dp_u32(56, 0, &v) != 0 && log_failures) PFM_ERR("DPA_INTERNAL_WARN No mgmt ip available\n");
    r->mgmt_ipv4 = v;
    if (dp_u32(61, 2, &v) != 0 && log_failures) PFM_ERR("DPA_INTERNAL_WARN No virtual ports available!\n");
    // The port count and the slot travel byte-swapped: slot 5 goes into the record as 0x05000000.
    // Code that reads these fields back, such as the trace in the heartbeat handler, has to swap
    // again. The management address is stored as read.
    r->max_vports = __builtin_bswap32(v);
    r->slot = __builtin_bswap32(kr_rix_rt_info.slot_id_assigned);
    if (kr_dov_dpa(382, 0, OUT, r->mgmt_ipv6, sizeof r->mgmt_ipv6) != 0) memset(r->mgmt_ipv6, 0, sizeof r->mgmt_ipv6);
    r->request_id = request_id;
    uint8_t inb[8] = {};
    // Byte 6 of the eight-byte entry tells whether an in-band MAC is present; zero asks the
    // supervisor for one. If the read fails, nothing is requested.
    if (kr_dov_dpa(701, 0, OUT, inb, sizeof inb) == 0 && inb[6] == 0) r->inband_mac_request = 1;
}

}  // namespace

// ---- Display ------------------------------------------------------------------------------

const char *kr_get_dov_role_string(uint32_t role)
{
    // The text lives in one static buffer, so the returned pointer holds only until the next call.
    // Copy it to keep it.
    static char buf[20];
    const char *t = role == 0 ? "Standalone" : role == 1 ? "VPC Master" : role == 2 ? "VPC Slave" : "Unsupported Role";
    snprintf(buf, sizeof buf, "%s", t);
    return buf;
}

const char *kr_get_dov_type_string(uint32_t type)
{
    static char buf[20];
    snprintf(buf, sizeof buf, "%s", type == 1 ? "RQ9" : type == 2 ? "HXR" : "Unsupported Type");
    return buf;
}

void kr_dov_info_print(const char *title, const dov_info *info)
{
    // Returns before any formatting when the INFO level is off, so callers need not test the debug
    // mask themselves.
    if (title == nullptr || info == nullptr || (kr_debug_print_krpfmagent & KR_LVL_INFO) == 0) return;
    char s[18];
    PFM_INFO("%s\n", title);
    // Two calls into the same static buffers would overwrite each other.
    char type[20];
    snprintf(type, sizeof type, "%s", kr_get_dov_type_string(info->type));
    PFM_INFO("DOV : Type = %s, Role = %s, MAC = %s\n", type, kr_get_dov_role_string(info->role), mac_str(info->mac, s));
}

void kr_pfmagent_dump_stats(void)
{
    auto when = [](uint32_t t, char (&buf)[32]) -> const char * {
        // A zero stamp means the event has not happened. Both results end in their own newline,
        // which is why the formats below that print a time have none.
        if (t == 0) return "Never\n";
        time_t tt = (time_t)t;
        struct tm tmv;
        localtime_r(&tt, &tmv);
        strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y\n", &tmv);
        return buf;
    };
    char b[32];
    kr_log_file_printf("Node id Requests Sent Cnt : %d\n", (int)pfm_stats.nodeid_req_sent);
    kr_log_file_printf("Node id last req sent at  : %s", when(pfm_stats.nodeid_req_time, b));
    kr_log_file_printf("Node id Respones Rcvd Cnt : %d\n", (int)pfm_stats.nodeid_rsp_rcvd);
    kr_log_file_printf("Node id last resp rcvd at : %s", when(pfm_stats.nodeid_rsp_time, b));
    kr_log_file_printf("Last lost conn to DOV at  : %s", when(pfm_stats.conn_lost_time, b));
    kr_log_file_printf("Number of HB reqs rcvd cnt: %lld\n", (long long)pfm_stats.hb_req_rcvd);
    kr_log_file_printf("Last HB req rcvd  DOV at  : %s", when(pfm_stats.hb_req_time, b));
    kr_log_file_printf("Number of HB resp sent cnt: %lld\n", (long long)pfm_stats.hb_rsp_sent);
    kr_log_file_printf("Last HB resp sent DOV at  : %s", when(pfm_stats.hb_rsp_time, b));
    kr_log_file_printf("Last HB req ID            : %llu\n", (unsigned long long)pfm_stats.hb_req_id);
    kr_log_file_printf("Number of Dup HB reqs     : %llu\n", (unsigned long long)pfm_stats.hb_dup);
    kr_log_file_printf("Frequent HB reqs dropped  : %llu\n", (unsigned long long)pfm_stats.hb_dropped);
}

// ---- The node-id timer ----------------------------------------------------------------

void nodeid_timer_hdlr(void *)
{
    // Runs once per timer tick: count down every reachable supervisor, fail those without credit,
    // then decide from the two counts whether to look for a supervisor or switch over to the
    // survivor. The counts must be complete before anything after the loop is decided.
    int old_cnt = 0, inactive_cnt = 0;
    bool vpc_check = false;
    char s[18];
    uint32_t key = 0;
    // Key 0 both starts and ends the walk. The next key is searched from the current key rather
    // than from a record pointer, so the walk does not depend on the record just handled.
    while ((key = kr_int32_list_find_next(&dov_list, key)) != 0) {
        dov_info *info = kr_dov_info_by_key(key);
        // Unreachable records stay out of both counts; otherwise a supervisor that failed earlier
        // would keep the module from being seen as headless.
        if (info == nullptr || info->state == KR_DOV_STATE_UNREACHABLE) continue;
        old_cnt++;
        // Credit is tested before it is lowered, so a supervisor fails on the tick after its
        // credit reaches zero. With a credit of 2, two silent ticks take it to 1 and 0, and the
        // third declares the failure. An accepted heartbeat or node-id response refills it.
        if (info->hb_credit > 0) {
            info->hb_credit--;
            kr_hr_check_async_config();
            continue;
        }
        PFM_TRACE("hb rcvd cnt for %s <= 0\n", mac_str(info->mac, s));
        // A supervisor lost in this state has its temporary cache cleaned up before the failure is
        // declared.
        if (info->state == KR_DOV_STATE_MODINS_START) kr_dov_cache_temp_cleanup(&info->cache, 0);
        // In vpc mode only the loss of the master that owns the configuration calls for a
        // switchover and sets the lost time; losing the slave does neither. Outside vpc mode any
        // loss sets the time. The test comes before kr_declare_dov_conn_failure so that it sees
        // the record as it was while connected.
        if (info->role == KR_DOV_ROLE_MASTER && kr_is_rix_in_vpc_mode() && kr_dov_is_current_config_owner(info->mac)) {
            PFM_TRACE("Need to check vpc switchover\n");
            vpc_check = true;
            pfm_stats.conn_lost_time = kr_dov_now();
        } else if (!kr_is_rix_in_vpc_mode()) {
            pfm_stats.conn_lost_time = kr_dov_now();
        }
        inactive_cnt++;
        kr_declare_dov_conn_failure(info);
        memset(linkup_last_time, 0, sizeof linkup_last_time);
    }
    PFM_TRACE("Old dov cnt = %d, inactive dov cnt = %d\n", old_cnt, inactive_cnt);
    // Also true when no supervisor was reachable at all, since 0 equals 0, so a module without one
    // keeps asking on each tick. With two counted and one failed it is false.
    bool headless = inactive_cnt == old_cnt;
    if (headless) {
        rix_state = KR_RIX_STATE_NODEID;
        kr_dpa_log_headless();
        // With no survivor there is no cache to switch to.
        vpc_check = false;
    }
    int type = kr_get_dov_type();
    // A version text that cannot be read gives -1, which the message version
    // takes for this product's supervisor; so does the search for one here.
    if (type == -1) type = 1;
    uint8_t mac[6];
    if (type == 1) {
        kr_get_pri_dov_mac(mac);
        // Each configured MAC is asked on its own, so a missing second supervisor is still sought
        // while the first is live. An unset MAC fails the validity test and gets no request.
        if (!kr_is_dov_active(nullptr, mac) && kr_is_valid_mac(kr_mac(mac))) kr_demux_send_nodeid_req(kr_mac(mac));
        kr_get_sec_dov_mac(mac);
        if (!kr_is_dov_active(nullptr, mac) && kr_is_valid_mac(kr_mac(mac))) kr_demux_send_nodeid_req(kr_mac(mac));
        vpc_check = false;
    } else if (type == 2) {
        kr_get_pri_dov_mac(mac);
        // Besides the headless case, this keeps asking while one supervisor is live, the peer link
        // state is nonzero and the pair is not yet complete. That is the same condition under
        // which take_from_known_mac accepts a second response.
        if (headless || (kr_rix_rt_info.mct_state != 0 && !kr_is_rix_in_vpc_mode())) kr_demux_send_nodeid_req(kr_mac(mac));
    } else {
        PFM_ERR("DPA_DOV_ERR Invalid DOV Type Initialized\n");
        return;
    }
    if (headless) {
        if (kr_dov_set_dp_heartbeat(0) != 0) PFM_ERR("DPA_INTERNAL_WARN %s: Failed to reset the DP heartbeat indicator\n", __func__);
    } else {
        kr_process_vlan_overlap_info();
    }
    // Reached with the flag set only for type 2 with a survivor. The cache is applied only if
    // exactly one supervisor is online; otherwise there is no single record to take it from.
    if (vpc_check) {
        PFM_TRACE("Checking for VPC switchover\n");
        dov_info *online = nullptr;
        if (kr_get_online_dov_connections() == 1 && kr_get_online_dov_info(&online) == 0 && online != nullptr &&
            kr_dov_cache_apply(online, 0) != 0)
            PFM_ERR("DPA_INTERNAL_ERR Error in switching cache to %s\n", mac_str(online->mac, s));
    }
    kr_ccheck_run();
}

// ---- Node identity ------------------------------------------------------------------------

void kr_send_nodeid_req(void)
{
    kr_hr.ignore_gcv_notif = 1;
    PFM_TRACE("%s : Sending NODE ID Request\n", __func__);
    rix_mgr_dpa_nodeid_req_t req;
    memset(&req, 0, sizeof req);
    // A value that cannot be read is logged and sent as zero or empty; it does not stop the
    // request.
    uint32_t v = 0;
    if (dp_u32(54, 0, &v) != 0) PFM_ERR("DPA_PFM_WARN Cannot get card number\n");
    req.card_number = v;
    char text[NAME_LEN + 1];
    // The response must bring this UUID back: kr_nodeid_resp_handler compares it with the module's
    // own and drops a response that differs.
    if (dp_text(49, 0, text, UUID_LEN) != 0) PFM_ERR("DPA_PFM_WARN No UUID available\n");
    else memcpy(req.host_uuid, text, strnlen(text, UUID_LEN));
    if (dp_u32(50, 0, &v) != 0) PFM_ERR("DPA_PFM_WARN No UUID type available\n");
    req.uuid_type = (uint8_t)v;
    if (dp_u32(56, 0, &v) != 0) PFM_ERR("DPA_PFM_WARN No mgmt ip available\n");
    req.mgmt_ipv4 = v;
    if (dp_text(52, 0, text, NAME_LEN) != 0) PFM_ERR("DPA_PFM_WARN No hostname available\n");
    else memcpy(req.host_name, text, strnlen(text, NAME_LEN));
    if (dp_u32(61, 2, &v) != 0) PFM_ERR("DPA_PFM_WARN No virtual ports available!\n");
    req.max_vports = __builtin_bswap32(v);
    // The zeroed extra byte terminates a version text that fills all of VERSION_LEN.
    char platform[VERSION_LEN + 1] = {};
    if (dp_text(284, 2, platform, VERSION_LEN) != 0) {
        PFM_ERR("DPA_INTERNAL_WARN Unable to get the product version\n");
        snprintf((char *)req.version, sizeof req.version, "%s", AGENT_VERSION);
    } else {
        // A long product version is cut to the field; the record has no room for more.
        int n = snprintf((char *)req.version, sizeof req.version, "%s (%s)", platform, AGENT_VERSION);
        (void)n;
    }
    req.version[sizeof req.version - 1] = 0;
    snprintf((char *)req.release, sizeof req.release, "%s", RELEASE);
    uint8_t sys[16] = {};
    if (kr_dov_dpa(286, 0, OUT, sys, sizeof sys) != 0) PFM_ERR("DPA_PFM_WARN Could not get Card Socket Information\n");
    // The socket count is the little-endian 16-bit value at offset 4 of the 16-byte record, so 02
    // 00 there gives 2. After a failed read the zeroed array gives 0.
    req.cpu_sockets = kr_get_le16(sys + 4);

    uint8_t *buf = nullptr;
    uint32_t alloc = 0, used = 0;
    if (rix_mgr_dpa_nodeid_req_to_tlv(&req, &buf, &alloc, 0, &used, 0) != 0 || buf == nullptr) {
        PFM_ERR("DPA_PFM_ERR Failed to TLV'ize NODE ID Request \n");
        return;
    }
    if (kr_agent_send_notification(MTS_OPC_RIX_MGR_NODEID, KR_RIX_MGR_SAP, buf, used, 0) < 0) {
        PFM_TRACE("%s: sending nodeid request failed\n", __func__);
    } else {
        pfm_stats.nodeid_req_sent++;
        pfm_stats.nodeid_req_time = kr_dov_now();
    }
    // The encoded buffer belongs to this function and is released whether or not the send
    // succeeded.
    kr_heap_free(kr_agent_heap, buf);
}

void kr_proc_nodeid_rsp(uint32_t node, dov_info *info, const rix_mgr_dpa_nodeid_resp_t *rsp)
{
    // Common end of every accepted response. The credit must be refilled here, or a record just
    // created or revived could be failed by the next timer tick. The node id is forced to the
    // address the response came from, whereas a heartbeat later updates it without force from the
    // stored original id.
    kr_dov_info_nodeid_rsp_tstamp(info);
    kr_dov_info_update(info, rsp->supervisor.kind, rsp->supervisor.role, KR_DOV_STATE_NODEID_RSP);
    info->hb_credit = KR_DOV_HB_CREDIT;
    kr_dov_info_print("Accepted NODEID response", info);
    kr_update_dov_nodeid_info(info, rsp->supervisor.role, 1, node);
    rix_state = KR_RIX_STATE_NODEID;
}

namespace {

// The response's supervisor came over the link as itself: the frame that
// carried it was sent from the MAC it names.
bool sent_by(mts_msg_t *msg, const uint8_t *mac)
{
    uint8_t src[6];
    return mts_mac_saddr_get(msg, src) == 0 && memcmp(src, mac, 6) == 0;
}

// Handles a response naming the primary or secondary MAC. With no active supervisor it is a
// candidate. With one active, it must name another MAC, the peer link state must be nonzero and
// the roles must complement each other: active role 1 accepts role 2 and the reverse, but not 1
// with 1. With two or more active it is dropped.
bool take_from_known_mac(mts_msg_t *msg, const rix_mgr_dpa_nodeid_resp_t *rsp)
{
    char s[18];
    const uint8_t *mac = rsp->supervisor.mac.address;
    bool take = false;
    int active = kr_get_active_dov_connections();
    if (active == 0) {
        take = true;
    } else if (active == 1) {
        dov_info *cur = nullptr;
        if (kr_get_active_dov_info(&cur) != 0 || cur == nullptr) {
            PFM_ERR("DPA_NO_DOVID Error in getting Active DOV Information\n");
            return false;
        }
        if (memcmp(cur->mac, mac, 6) != 0 && kr_rix_rt_info.mct_state != 0)
            take = (cur->role == 1 && rsp->supervisor.role == 2) || (cur->role == 2 && rsp->supervisor.role == 1);
    }
    // Being configured and fitting the roles is not enough: the frame's source must match too,
    // before a record is created or a slot assigned.
    if (take && !sent_by(msg, mac)) {
        PFM_ERR("DPA_INTERNAL_WARN NODE ID response for %s did not come from it\n", mac_str(mac, s));
        take = false;
    }
    if (!take) {
        PFM_ERR("DPA_INTERNAL_ERR Dropping NODE ID response from MAC %s\n", mac_str(mac, s));
        return false;
    }
    dov_info *info = nullptr;
    if (kr_dov_info_create(kr_mac(mac), &info) != 0 || info == nullptr) {
        PFM_ERR("DPA_DOV_ERR Could not create DOV Info for MAC %s\n", mac_str(mac, s));
        return false;
    }
    mts_addr_t from = {};
    // The result needs no check here, since the handler has already read the address from this
    // same message.
    mts_saddr_get(msg, &from);
    kr_proc_nodeid_rsp(from.node, info, rsp);
    // The slot arrives byte-swapped, so 0x05000000 becomes slot 5.
    kr_rix_update_slot_id(__builtin_bswap32(rsp->slot));
    return true;
}

// Handles a response naming neither configured MAC, which counts only if its frame came from the
// standby MAC. The standby then becomes active and the old primary the new standby: with primary A
// and standby B, the stored standby ends up as A. An existing RQ9 record is moved to the new MAC
// instead of a second one being created.
void take_from_standby(mts_msg_t *msg, const rix_mgr_dpa_nodeid_resp_t *rsp)
{
    char s[18];
    if (kr_is_upgrade_in_progress()) return;
    uint8_t src[6], stby[6], old_pri[6];
    if (mts_mac_saddr_get(msg, src) != 0) {
        PFM_ERR("DPA_MAC_ERR %s:Could not extract MAC from MTS msg\n", __func__);
        return;
    }
    kr_get_stby_dov_mac(stby);
    if (memcmp(src, stby, 6) != 0) return;
    // Must be read before the primary MAC is overwritten below, as it becomes the new standby MAC
    // at the end.
    kr_get_pri_dov_mac(old_pri);
    mts_addr_t from = {};
    mts_saddr_get(msg, &from);
    dov_info *info = nullptr;
    if (kr_get_rq9_dov_info(&info) != 0 || info == nullptr) {
        PFM_INFO("Accepting nodeid rsp from Stdby MAC %s\n", mac_str(stby, s));
        if (kr_dov_info_create(kr_mac(rsp->supervisor.mac.address), &info) != 0 || info == nullptr) {
            PFM_ERR("DPA_DOV_INFO Could not create DOV Info for MAC %s\n", mac_str(rsp->supervisor.mac.address, s));
            return;
        }
        kr_set_pri_dov_mac(stby);
    } else {
        PFM_INFO("Switching Stdby MAC %s with node %08x as active\n", mac_str(stby, s), from.node);
        if (kr_dov_info_move(info, kr_mac(stby), from.node) != 0) {
            PFM_ERR("DPA_DOV_ERR Failed to switch the DOV info\n");
            return;
        }
    }
    kr_proc_nodeid_rsp(from.node, info, rsp);
    // Done only after the record was created or moved; the error returns above leave the standby
    // MAC as it was.
    kr_set_stby_dov_mac(old_pri);
    kr_rix_update_slot_id(__builtin_bswap32(rsp->slot));
}

}  // namespace

// Checks run from cheap to costly: sender node, decoding, UUID, then the named MAC. Each path
// returns 0, so a dropped response shows only in the log. The counters are raised first and so
// include dropped responses.
int kr_nodeid_resp_handler(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    PFM_TRACE("%s\n", __func__);
    pfm_stats.nodeid_rsp_rcvd++;
    pfm_stats.nodeid_rsp_time = kr_dov_now();
    mts_addr_t from = {};
    if (mts_saddr_get(msg, &from) != 0) {
        PFM_ERR("DPA_MTS_ERR %s: cannot retrieve saddr from nodeid resp msg\n", __func__);
        return 0;
    }
    // Supervisor node ids end in binary 01: 0xE901 and 0xEA01 both give 1 here, while 0xE902 gives
    // 2 and is ignored.
    if ((from.node & 3) != 1) {
        PFM_TRACE("%s: ignoring NodeID response from 0x%04x\n", __func__, from.node);
        return 0;
    }
    rix_mgr_dpa_nodeid_resp_t *rsp = nullptr;
    if (payload == nullptr ||
        rix_mgr_dpa_nodeid_resp_to_struct(&rsp, (const tlv_array_t *)payload, (int32_t)length, 0) != 0) {
        PFM_ERR("DPA_INTERNAL_ERR payload to struct returned error \n");
        // The decoder may have allocated a record before it failed, so it is released here as
        // well.
        if (rsp != nullptr) kr_heap_free(kr_agent_heap, rsp);
        return 0;
    }
    if (rsp == nullptr) return 0;
    char uuid[UUID_LEN + 1];
    if (dp_text(49, 0, uuid, UUID_LEN) != 0) {
        PFM_ERR("DPA_INTERNAL_WARN No UUID available\n");
        kr_heap_free(kr_agent_heap, rsp);
        return 0;
    }
    // dp_text clears and fills only UUID_LEN bytes, so the last byte has to be set here.
    uuid[UUID_LEN] = 0;
    if (strncmp((const char *)rsp->host_uuid, uuid, UUID_LEN) != 0) {
        kr_heap_free(kr_agent_heap, rsp);
        return 0;
    }
    if ((kr_debug_print_krpfmagent & KR_LVL_INFO) != 0) {
        char s[18], type[20];
        snprintf(type, sizeof type, "%s", kr_get_dov_type_string(rsp->supervisor.kind));
        PFM_INFO("%s\n", "Received NODE ID response");
        PFM_INFO("DOV : Type = %s, Role = %s, MAC = %s\n", type, kr_get_dov_role_string(rsp->supervisor.role),
                 mac_str(rsp->supervisor.mac.address, s));
    }
    uint8_t pri[6], sec[6];
    kr_get_pri_dov_mac(pri);
    kr_get_sec_dov_mac(sec);
    const uint8_t *mac = rsp->supervisor.mac.address;
    if (memcmp(mac, pri, 6) == 0 || memcmp(mac, sec, 6) == 0) {
        take_from_known_mac(msg, rsp);
    } else {
        char s[18];
        PFM_ERR("DPA_DOVID_ERR Received nodeid resp from wrong DOV MAC %s\n", mac_str(mac, s));
        take_from_standby(msg, rsp);
    }
    // The two functions above only borrow the response; it is released here whichever one ran and
    // whatever it decided.
    kr_heap_free(kr_agent_heap, rsp);
    return 0;
}

// ---- Heartbeats -----------------------------------------------------------------------------

namespace {

// The supervisor record a heartbeat is from, or null: the frame must come from
// the MAC the heartbeat names (only the supervisor itself keeps its record
// alive), and the module must know that supervisor. Nothing a heartbeat
// carries is taken before this.
dov_info *heartbeat_sender(mts_msg_t *msg, const rix_mgr_dpa_heartbeat_req_t *req)
{
    char s[18];
    const uint8_t *mac = req->supervisor.mac.address;
    if (!sent_by(msg, mac)) {
        uint8_t src[6] = {};
        mts_mac_saddr_get(msg, src);
        char t[18];
        PFM_ERR("DPA_INTERNAL_WARN Heartbeat for %s came from %s, ignoring\n", mac_str(mac, s), mac_str(src, t));
        return nullptr;
    }
    dov_info *info = kr_dov_info_lookup(mac);
    if (info == nullptr) PFM_TRACE("This DOV is not active\n");
    return info;
}

}  // namespace

// Decides whether a heartbeat keeps its supervisor alive; only a result of 0 refills the credit.
// It looks the sender up itself, so the check does not rest on the caller having done so. It may
// remove the supervisor's record, so after a nonzero result the caller must not use a record
// pointer it still holds.
int kr_check_heartbeat_req(mts_msg_t *msg, const rix_mgr_dpa_heartbeat_req_t *req)
{
    char s[18];
    dov_info *info = heartbeat_sender(msg, req);
    if (info == nullptr) return -1;
    int active = kr_get_active_dov_connections();
    PFM_TRACE("no of active conns : %d\n", active);
    const uint8_t *mac = req->supervisor.mac.address;
    int rc = 0;
    // Once set, 'info' may no longer be valid. Every later use of it is behind this flag or the
    // return that tests it.
    bool removed = false;
    if (info->state == KR_DOV_STATE_UNREACHABLE) {
        PFM_TRACE("This DOV is not active\n");
        rc = -1;
    } else {
        uint8_t pri[6] = {}, sec[6] = {};
        kr_dov_dpa(399, 0, OUT, pri, 6);
        kr_dov_dpa(401, 0, OUT, sec, 6);
        if (memcmp(mac, pri, 6) == 0 || memcmp(mac, sec, 6) == 0) {
            PFM_TRACE("This DOV is active\n");
            // The peer link's state, from a live supervisor the module knows
            // only: it decides whether a second node-id response is taken.
            kr_rix_rt_info.mct_state = req->peer_link_state;
        } else {
            PFM_TRACE("Don't know the MAC of this DOV, removing it...\n");
            kr_remove_dov_config(info);
            removed = true;
            rc = -1;
        }
    }
    // A supervisor that does not list this module's slot has lost track of it, so its
    // configuration here is dropped. The bitmap's leading value must be 32 before the bit is
    // tested; any other size counts as not listed. Without an assigned slot there is nothing to
    // look for. An unreachable record gets here too and leads to the general cleanup.
    if (!removed && kr_rix_rt_info.slot_id_assigned != KR_SLOT_UNASSIGNED) {
        bool known = kr_get_le32(req->slot_bitmap) == 32 &&
                     bitset_is_bit_set((const bitset_t *)req->slot_bitmap, (int)kr_rix_rt_info.slot_id_assigned) != 0;
        if (!known) {
            PFM_TRACE("DOV does not seem to know about this RIX, cleaning up\n");
            if (info->state != KR_DOV_STATE_UNREACHABLE) kr_remove_dov_config(info);
            else kr_cleanup_unused_dovs();
            removed = true;
            rc = -1;
        }
    }
    // Prints the MAC and role from the request, not from the record, which may already be gone.
    PFM_TRACE("<%d> : Rcvd hb from %s, %s\n", active, mac_str(mac, s), kr_get_dov_role_string(req->supervisor.role));
    if (rc != 0 || removed) return -1;
    // Uses the count taken before the checks above. With one or two active the role and state are
    // refreshed, and more than two is refused. With two, either the vpc pair exists and a
    // switchover is considered, or a master is designated now.
    if (active == 1 || active == 2) {
        kr_update_dov_nodeid_info(info, req->supervisor.role, 0, info->orig_slot_id);
        kr_dov_info_update(info, req->supervisor.kind, req->supervisor.role, KR_DOV_STATE_HB);
        if (active == 2) {
            if (kr_is_rix_in_vpc_mode()) {
                PFM_TRACE("RIX in vpc mode\n");
                kr_exec_vpc_switchover_if_needed();
            } else {
                PFM_TRACE("RIX not in vpc mode\n");
                // If this fails, the credit is not refilled and the countdown in the timer goes
                // on.
                rc = kr_designate_vpc_master(info);
            }
        }
    } else if (active != 0) {
        rc = -1;
    }
    if (rc == 0) {
        info->hb_credit = KR_DOV_HB_CREDIT;
        kr_dov_info_update(info, info->type, info->role, KR_DOV_STATE_HB);
        kr_dov_info_hb_tstamp(info);
        kr_dov_info_hb_sent_tstamp(info);
    }
    return rc;
}

// Order matters here: identify the sender, drop duplicates, validate, and only then count and
// answer. Only a wrong opcode returns -1; a heartbeat that is dropped or fails to decode returns
// 0.
int kr_pfm_heartbeat_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    PFM_TRACE("%s(opcode %d, reqlen %d)\n", __func__, (int)opcode, (int)length);
    if (opcode != MTS_OPC_RIX_MGR_HEARTBEAT) return -1;
    rix_mgr_dpa_heartbeat_req_t *req = nullptr;
    if (payload == nullptr ||
        rix_mgr_dpa_heartbeat_req_to_struct(&req, (const tlv_array_t *)payload, (int32_t)length, 0) != 0 ||
        req == nullptr) {
        PFM_ERR("DPA_INTERNAL_WARN Failed to De TLV'ize the Heartbeat payload \n");
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        return 0;
    }
    // The sender first: a station that names itself or another supervisor
    // must not make a supervisor's own next heartbeat a duplicate.
    dov_info *from = heartbeat_sender(msg, req);
    if (from == nullptr) {
        PFM_TRACE("Error in proc hb req. Invalid hb req ?? \n");
        kr_heap_free(kr_agent_heap, req);
        return 0;
    }
    // Id 0 means no id and is never a duplicate. Two requests with id 7 in a row from one
    // supervisor give one processed and one counted in hb_dup, and the repeat does not refill the
    // credit.
    if (req->request_id != 0 && req->request_id == from->last_hb_req_id) {
        PFM_TRACE("Heartbeat already responded to, ignoring\n");
        pfm_stats.hb_dup++;
        kr_heap_free(kr_agent_heap, req);
        return 0;
    }
    // Stored before the check below because that check can remove the record; 'from' is not used
    // after it.
    from->last_hb_req_id = req->request_id;
    pfm_stats.hb_req_id = req->request_id;
    if (kr_check_heartbeat_req(msg, req) != 0) {
        PFM_TRACE("Error in proc hb req. Invalid hb req ?? \n");
        kr_heap_free(kr_agent_heap, req);
        return 0;
    }
    kr_dpa_log_hb(req);
    pfm_stats.hb_req_rcvd++;
    pfm_stats.hb_req_time = kr_dov_now();

    rix_mgr_dpa_heartbeat_resp_t rsp;
    fill_heartbeat(&rsp, req->request_id, true);
    if (rsp.reset_request == 1) PFM_INFO("DPA is requesting a reset\n");
    PFM_TRACE("resp max_lveth_ports %d server_ipv4 0x%08x num_phy_ports %d\n", (int)__builtin_bswap32(rsp.max_vports),
              rsp.mgmt_ipv4, (int)rsp.physical_ports);

    dpa_time_t now = kr_dov_time_now();
    dpa_time_t since = *dpa_time_diff(&now, &heartbeat_last_time);
    // Answers are limited to one per half second: a request 0.3 s after the last answer is
    // dropped, one at exactly 0.5 s is answered. Only the answer is withheld, as the supervisor's
    // credit was already refilled by the check.
    bool skip = since.sec == 0 && since.nsec <= 499999999;
    // A zero difference with an earlier 'now' means the clock was set back. Without this case
    // answers would stop until the clock caught up with the stored time.
    if (skip && since.sec == 0 && since.nsec == 0 && now.sec < heartbeat_last_time.sec) {
        PFM_TRACE("Time moved backwards; sending heartbeat anyway\n");
        skip = false;
    }
    if (skip) {
        PFM_TRACE("Time since last heartbeat %ld nsecs, skip sending response\n", (long)since.nsec);
        pfm_stats.hb_dropped++;
    } else {
        // Set before encoding and sending, so a failed attempt also starts a new half-second
        // interval.
        heartbeat_last_time = now;
        uint8_t inb[8] = {};
        if (kr_dov_dpa(701, 0, OUT, inb, sizeof inb) != 0) {
            PFM_TRACE("Failed to get the INBAND MAC entry\n");
        } else if (inb[6] == 0) {
            PFM_TRACE("RIX requesting Inband MAC from DOV\n");
            rsp.inband_mac_request = 1;
        }
        uint8_t *buf = nullptr;
        uint32_t alloc = 0, used = 0;
        if (rix_mgr_dpa_heartbeat_resp_to_tlv(&rsp, &buf, &alloc, 0, &used, 0) != 0 || buf == nullptr) {
            PFM_ERR("DPA_INTERNAL_WARN payload to tlv  returned error \n");
        } else {
            if (kr_pfm_send_response(msg, buf, used) >= 0) {
                pfm_stats.hb_rsp_sent++;
                // Ends the reset request that fill_heartbeat puts into each answer until one has
                // gone out.
                kr_rix_rt_info.hb_answered = 1;
                pfm_stats.hb_rsp_time = kr_dov_now();
            } else {
                PFM_ERR("DPA_MTS_ERR %s: send failed\n", __func__);
            }
            // Runs once, after the first answer has been encoded and tried, even if sending it
            // failed.
            if (first_time) {
                first_time = 0;
                kr_syslog_restart();
            }
            kr_heap_free(kr_agent_heap, buf);
        }
    }
    kr_heap_free(kr_agent_heap, req);
    return 0;
}

// Sends a heartbeat to one node without a request, hence request id 0 and no logging of missing
// values. It leaves hb_answered alone, so the reset request stays up until a real request has been
// answered.
void kr_send_dov_heartbeat(uint32_t node)
{
    PFM_INFO("Sending DOV Heartbeat to Nodeid 0x%x\n", node);
    pfm_stats.hb_rsp_sent++;
    pfm_stats.hb_rsp_time = kr_dov_now();
    rix_mgr_dpa_heartbeat_resp_t rsp;
    fill_heartbeat(&rsp, 0, false);
    uint8_t *buf = nullptr;
    uint32_t alloc = 0, used = 0;
    if (rix_mgr_dpa_heartbeat_resp_to_tlv(&rsp, &buf, &alloc, 0, &used, 0) != 0 || buf == nullptr) {
        PFM_ERR("DPA_INTERNAL_WARN payload to tlv  returned error \n");
        return;
    }
    if (kr_agent_send_notification(MTS_OPC_RIX_MGR_HEARTBEAT, KR_RIX_MGR_SAP, buf, used, node) < 0)
        PFM_ERR("DPA_MTS_ERR %s: send failed\n", __func__);
    kr_heap_free(kr_agent_heap, buf);
}
