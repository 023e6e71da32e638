// Which supervisor configures the module, the supervisor MACs the data path
// keeps, the upgrade stage, and what the agent needs to address a supervisor:
// its node id, its message version and its in-band MAC.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdov_internal.h"
#include "krlog.h"

#define DOV_ERR(...) KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_LOG, __VA_ARGS__)
#define DOV_TRACE(...) KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_DEBUG, __VA_ARGS__)
#define DOV_INFO(...) KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_INFO, __VA_ARGS__)

int kr_dov_dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    if (kr_agent_dpa_call == nullptr) return 2;
    return kr_agent_dpa_call(op, arg, flags, buf, size, nullptr);
}

dpa_time_t kr_dov_time_now(void)
{
    struct timespec ts;
    kr_agent_clock_gettime(CLOCK_REALTIME, &ts);
    return dpa_time_t{(int32_t)ts.tv_sec, (int32_t)ts.tv_nsec};
}

int kr_dov_set_dp_heartbeat(uint32_t value)
{
    uint8_t w[4];
    kr_put_le32(w, value);
    return kr_dov_dpa(194, 0, KR_DOV_DPA_IN, w, sizeof w);
}

static constexpr uint32_t kVersionLen = 128;
static constexpr uint32_t kListOut = 5, kListIn = 6;

// The supervisor's version text; false when the data path cannot give it.
static bool read_version(char (&text)[kVersionLen + 1])
{
    memset(text, 0, sizeof text);
    // A text operation: the whole buffer is its counted part.
    uint32_t count = kVersionLen;
    if (kr_agent_dpa_call == nullptr || kr_agent_dpa_call(284, 1, kListOut, text, 0, &count) != 0) {
        DOV_ERR("DPADOV_INTERNAL_ERR Could not get Card Version from DP\n");
        return false;
    }
    text[kVersionLen] = 0;
    return true;
}

int kr_get_pri_dov_api(void)
{
    char text[kVersionLen + 1];
    if (!read_version(text)) return 2;
    char word[kVersionLen + 1] = {};
    for (uint32_t i = 0; i < kVersionLen && text[i] != 0 && !isspace((unsigned char)text[i]); i++) word[i] = text[i];
    DOV_TRACE("Extracted DOV Version %s\n", word);
    return memcmp(word, "4.0(4)QB1(3", 11) == 0 ? 1 : 0;
}

static int set_mac(uint32_t op, const uint8_t *mac, uint8_t *copy, const char *trace, const char *fail)
{
    uint8_t rec[6] = {};
    if (mac != nullptr) memcpy(rec, mac, 6);
    int rc = kr_dov_dpa(op, 0, KR_DOV_DPA_IN, rec, sizeof rec);
    if (copy != nullptr) {
        memcpy(copy, rec, 6);
        char s[18];
        DOV_INFO(trace, kr_dov_mac_str(rec, s));
    }
    if (rc != 0) DOV_ERR("%s", fail);
    return 0;
}

int kr_set_pri_dov_mac(const uint8_t *mac)
{
    return set_mac(400, mac, kr_rix_rt_info.pri_dov_mac, "Set Pri DOV MAC to %s\n",
                   "DPADOV_MAC_ERR Could not set Pri DOV MAC in DP\n");
}
int kr_set_sec_dov_mac(const uint8_t *mac)
{
    return set_mac(402, mac, kr_rix_rt_info.sec_dov_mac, "Set Sec DOV MAC to %s\n",
                   "DPADOV_MAC_ERR Could not set Sec DOV MAC in DP\n");
}
int kr_set_stby_dov_mac(const uint8_t *mac)
{
    return set_mac(555, mac, nullptr, nullptr, "DPADOV_MAC_ERR Could not set Standby DOV MAC in DP\n");
}

static int get_mac(uint32_t op, uint8_t *mac, uint8_t *copy, const char *trace, const char *fail)
{
    if (mac == nullptr) {
        DOV_ERR("DPADOV_NULL_ARG NULL Arg\n");
        return -1;
    }
    uint8_t rec[6] = {};
    if (kr_dov_dpa(op, 0, KR_DOV_DPA_OUT, rec, sizeof rec) != 0) {
        DOV_ERR("%s", fail);
        memset(rec, 0, sizeof rec);
    }
    memcpy(mac, rec, 6);
    if (copy != nullptr) {
        memcpy(copy, rec, 6);
        char s[18];
        DOV_TRACE(trace, kr_dov_mac_str(rec, s));
    }
    return 0;
}

int kr_get_pri_dov_mac(uint8_t *mac)
{
    return get_mac(399, mac, kr_rix_rt_info.pri_dov_mac, "Got Pri DOV MAC %s\n",
                   "DPADOV_INTERNAL_WARN Could not get Pri DOV MAC from DP\n");
}
int kr_get_sec_dov_mac(uint8_t *mac)
{
    return get_mac(401, mac, kr_rix_rt_info.sec_dov_mac, "Got Sec DOV MAC %s\n",
                   "DPADOV_MAC_ERR Could not get Sec DOV MAC from DP\n");
}
int kr_get_stby_dov_mac(uint8_t *mac)
{
    return get_mac(549, mac, nullptr, nullptr, "DPADOV_MAC_ERR Could not get Standby DOV MAC from DP\n");
}

int kr_dov_is_current_config_owner(const uint8_t *mac)
{
    return mac != nullptr && memcmp(mac, kr_rix_rt_info.cfg_owner_mac, 6) == 0 ? 1 : 0;
}

int kr_dov_config_owner_change_needed(const uint8_t *mac)
{
    if (mac == nullptr) return -1;
    if (kr_is_mac_zero(kr_rix_rt_info.cfg_owner_mac) || kr_dov_is_current_config_owner(mac)) return 0;
    return 1;
}

int kr_upgrade_config_check(kr_mac_t mac)
{
    if (kr_get_pri_dov_api() != 1) return 0;
    uint8_t pri[6];
    kr_get_pri_dov_mac(pri);
    return memcmp(mac.b, pri, 6) != 0 ? 1 : 0;
}

int kr_dov_config_allowed(kr_mac_t mac)
{
    dov_info *info = kr_dov_info_lookup(mac.b);
    if (info == nullptr) return 0;
    int n = kr_get_active_dov_connections();
    if (n == 0 || kr_upgrade_config_check(mac) == 1) return 0;
    // A lone active supervisor programs the data path even when it is not the owner.
    if (n == 1 || kr_dov_is_current_config_owner(mac.b)) return 1;
    return info->role == KR_DOV_ROLE_MASTER ? 1 : 0;
}

int kr_dov_is_config_owner_change_allowed(kr_mac_t mac, uint32_t force)
{
    dov_info *info = kr_dov_info_lookup(mac.b);
    if (info == nullptr) return 0;
    int n = kr_get_active_dov_connections();
    if (n == 0) return 0;
    if (force == 0 && kr_upgrade_config_check(mac) == 1) return 0;
    if (n == 1) return 1;
    return info->role == KR_DOV_ROLE_MASTER ? 1 : 0;
}

void kr_upgrade_start(void)
{
    uint32_t stage = 1;
    if (kr_dov_dpa(408, 0, KR_DOV_DPA_IN, &stage, sizeof stage) != 0)
        DOV_ERR("DPADOV_INTERNAL_WARN Error in setting Upgrade stage to start\n");
}

int kr_is_upgrade_in_progress(void)
{
    uint32_t stage = 0;
    if (kr_dov_dpa(407, 0, KR_DOV_DPA_OUT, &stage, sizeof stage) != 0) {
        DOV_ERR("DPADOV_INTERNAL_ERR Error in getting upgrade stage\n");
        return 0;
    }
    kr_rix_rt_info.upgrade_in_progress = stage == 1 ? 1 : 0;
    return (int)kr_rix_rt_info.upgrade_in_progress;
}

void kr_upgrade_dov_mac(const uint8_t *mac)
{
    if (mac == nullptr) {
        DOV_ERR("DPADOV_NULL_ARG Upgrade DOV MAC is NULL\n");
        return;
    }
    kr_set_sec_dov_mac(mac);
}

void kr_upgrade_complete(void)
{
    if (kr_get_pri_dov_api() == 1) {
        char zero[kVersionLen] = {};
        if (kr_dov_dpa(285, 1, kListIn, zero, sizeof zero) != 0)
            DOV_ERR("DPADOV_INTERNAL_WARN Could not re-set Card DOV Version in DP\n");
    }
    uint8_t sec[6];
    kr_get_sec_dov_mac(sec);
    kr_set_sec_dov_mac(nullptr);
    kr_set_pri_dov_mac(sec);
    uint32_t stage = 0;
    if (kr_dov_dpa(408, 0, KR_DOV_DPA_IN, &stage, sizeof stage) != 0)
        DOV_ERR("DPADOV_INTERNAL_WARN Failed to set upg stage to default\n");
    kr_dov_dpa(414, 0, 0, nullptr, 0);
}

int kr_dov_switchover_upgrade(dov_info *info) { return info != nullptr ? 1 : 2; }
int kr_is_cache_enabled(void) { return kr_rix_rt_info.cache_on != 0 ? 1 : 0; }
int kr_rix_in_av_mode(void) { return 0; }

// ---- Destination, version, in-band MAC ---------------------------------------------

uint32_t kr_get_dest_dov_nodeid(mts_msg_t *msg, const uint8_t *mac)
{
    if (msg == nullptr && mac == nullptr) {
        DOV_ERR("DPADOV_NULL_ARG MTS REQ and MAC args are NULL\n");
        return 0;
    }
    uint8_t m[6] = {};
    if (msg != nullptr) {
        if (mts_mac_saddr_get(msg, m) != 0) {
            DOV_ERR("DPADOV_MTS_ERR Unable to extract mac from mts req\n");
            memset(m, 0, sizeof m);
        }
    } else {
        memcpy(m, mac, 6);
    }
    char s[18];
    DOV_TRACE("Compute nodeid for %s\n", kr_dov_mac_str(m, s));
    dov_info *info = kr_dov_info_lookup(m);
    if (info == nullptr) return 0;
    DOV_TRACE("Got nodeid(%x) for %s\n", info->slot_id, s);
    return info->slot_id;
}

int kr_get_dov_type(void)
{
    char text[kVersionLen + 1];
    if (!read_version(text)) return -1;
    const char *q = strchr(text, 'Q');
    if (q != nullptr) {
        const char *b = strchr(text, 'B');
        if (b != nullptr && b == q + 1) return 1;
    } else if (strchr(text, 'N') != nullptr) {
        return 2;
    }
    char msg[kVersionLen + 64];
    snprintf(msg, sizeof msg, "Could not get DOV Type from DOV Version %s: assuming RQ9\n", text);
    KR_LOG(kr_debug_print_krdovinfo_api, kr_rix_rt_info.cache_debug ? KR_LVL_INFO : KR_LVL_DEBUG, "%s(%d) : %s",
           __func__, __LINE__, msg);
    return 1;
}

uint32_t kr_get_dov_api_version(kr_mac_t mac)
{
    if (kr_get_dov_type() == 2) return 0;
    uint8_t m[6];
    kr_get_pri_dov_mac(m);
    if (memcmp(m, mac.b, 6) == 0) return (uint32_t)kr_get_pri_dov_api();
    kr_get_sec_dov_mac(m);
    if (memcmp(m, mac.b, 6) == 0) return 0;
    return 2;
}

int kr_set_dov_inband_mac(dov_info *info)
{
    if (info == nullptr || !kr_is_valid_mac(kr_mac(info->inband_mac))) return 0;
    uint8_t entry[8];
    memcpy(entry, info->inband_mac, 6);
    entry[6] = 1;
    entry[7] = (uint8_t)kr_get_dov_api_version(kr_mac(info->mac));
    uint32_t index = info->role == KR_DOV_ROLE_SLAVE ? 1 : 0;
    char s[18];
    DOV_TRACE("Setting DOV[%d] inband MAC to %s\n", (int)index, kr_dov_mac_str(info->inband_mac, s));
    return kr_dov_dpa(416, index, KR_DOV_DPA_IN, entry, sizeof entry);
}

int kr_dov_clear_inband_entry(const uint8_t *inband_mac)
{
    uint8_t rec[6];
    memcpy(rec, inband_mac, 6);
    return kr_dov_dpa(419, 0, KR_DOV_DPA_IN, rec, sizeof rec);
}

int kr_program_dov_inband_mac(mts_msg_t *msg, const uint8_t *inband_mac)
{
    uint8_t m[6];
    if (inband_mac == nullptr || mts_mac_saddr_get(msg, m) != 0) {
        DOV_ERR("DPADOV_MTS_ERR mts_mac_saddr_get() failed \n");
        return -1;
    }
    dov_info *info = kr_dov_info_lookup(m);
    char s[18], t[18];
    if (info == nullptr) {
        DOV_TRACE("Can't get DOV info for MAC %s\n", kr_dov_mac_str(m, s));
        return -1;
    }
    memcpy(info->inband_mac, inband_mac, 6);
    DOV_TRACE("Setting DOV(%s) inband MAC to %s\n", kr_dov_mac_str(m, s), kr_dov_mac_str(inband_mac, t));
    kr_set_dov_inband_mac(info);
    return 0;
}
