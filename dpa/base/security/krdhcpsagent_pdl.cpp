// The DHCP snooping agent's policies: stored per session as they arrive and
// applied at commit in arrival order, each through its item type's handler
// (krdhcpsagent.h).
#include <cstring>

#include "kr_dhcps_defs.h"
#include "krdebug.h"
#include "krdhcpsagent.h"
#include "krheap.h"
#include "krlog.h"

#define DHCPS_ERR(...) KR_LOG(kr_debug_print_krdhcpsagent, KR_LVL_LOG, __VA_ARGS__)
#define DHCPS_DBG(...) KR_LOG(kr_debug_print_krdhcpsagent, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

int32_t clear_stats(mts_msg_t *msg, const uint8_t *, uint32_t) { return kr_dhcps_clear_stats_handler(msg, nullptr, 0); }
int32_t dhcp_stats(mts_msg_t *, const uint8_t *, uint32_t) { return kr_dhcp_stats_handler(); }
int32_t dai_stats(mts_msg_t *, const uint8_t *, uint32_t) { return kr_dai_stats_handler(); }
int32_t disable_feature(mts_msg_t *msg, const uint8_t *, uint32_t) { return kr_dhcps_disable_feature_handler(msg); }

struct item_row {
    kr_dhcps_item_handler_t handler;
    const char *failed;   // logged with the commit's name when the handler fails
};

// By item type, 6 to 37; a row without handler (30) is invalid.
constexpr uint32_t kFirstItem = KR_DHCPS_ITEM_BINDING, kLastItem = KR_DHCPS_ITEM_FILTER_MODE;
const item_row items[kLastItem - kFirstItem + 1] = {
    {kr_dhcps_handler, "DHCPS_BT_EXPORT_FAIL %s export bt failed.\n"},
    {kr_dhcps_cfg_vlan_new_handler, "DHCPS_SNOOP_VLAN_FAIL %s cfg_vlan failed.\n"},
    {kr_dhcps_trust_handler, "DHCPS_TRUST_FAIL %s trust config failed.\n"},
    {kr_dhcps_rate_limit_handler, "DHCPS_RATE_LIMIT_FAIL %s rate config failed.\n"},
    {kr_dai_cfg_vlan_new_handler, "DHCPS_DAI_FAIL %s dai_cfg_vlan failed.\n"},
    {kr_dai_validate_handler, "DHCPS_DAI_VALIDATE_FAIL %s dai validation failed.\n"},
    {kr_dai_trust_handler, "DHCPS_DAI_TRUST_FAIL %s dai trust config failed.\n"},
    {kr_dai_rate_limit_handler, "DHCPS_DAI_RATE_LIMIT_FAIL %s dai rate config failed.\n"},
    {kr_dai_err_dis_handler, "DHCPS_SNOOP_VLAN_FAIL %s dai err disable failed.\n"},
    {kr_ipsg_state_handler, "DHCPS_IPSG_FAIL %s ipsg state failed.\n"},
    {kr_dhcps_state_handler, "DHCPS_STATE_FAIL %s dhcps state failed.\n"},
    {kr_dhcps_verify_mac_handler, "DHCPS_MAC_FAIL %s verify mac failed.\n"},
    {kr_dhcps_clear_bt_handler, "DHCPS_BT_CLEAR_FAIL %s clear bt failed.\n"},
    {clear_stats, "DHCPS_STATS_FAIL %s clear stats failed.\n"},
    {kr_dai_clear_stats_handler, "DHCPS_STATS_FAIL %s clear dai stats failed.\n"},
    {kr_dhcp_intf_cfg_handler, "DHCPS_INTF_CONFIG_FAIL %s intf config failed.\n"},
    {dhcp_stats, "DHCPS_STATS_FAIL %s stats request failed.\n"},
    {dai_stats, "DHCPS_STATS_FAIL %s dai stats request failed.\n"},
    {kr_dhcps_log_level_handler, "DHCPS_LOG_LEVEL_FAIL %s log level failed.\n"},
    {disable_feature, "DHCPS_INTERNAL_ERR, %s disable feature failed.\n"},
    {kr_dhcps_relay_handler, "DHCPS_RELAY_FAIL %s relay failed.\n"},
    {kr_dhcps_global_opt82_handler, "DHCPS_SNOOP_OPT82_FAIL %s global opt82 failed\n"},
    {kr_dhcps_relay_opt82_handler, "DHCPS_SNOOP_OPT82_FAIL %s relay opt82 failed\n"},
    {kr_dhcps_relay_helper_addr_handler, "DHCPS_RELAY_HELPER_FAIL %s relay helper failed\n"},
    {nullptr, nullptr},
    {kr_dhcps_cfg_relay_opt82_str_handler, "DHCPS_RELAY_OPT82_FAIL %s opt82 str config failed\n"},
    {kr_dhcps_trust_handler, "DHCPS_TRUST_FAIL %s trust config failed.\n"},
    {kr_dhcps_rate_limit_handler, "DHCPS_RATE_LIMIT_FAIL %s rate config failed.\n"},
    {kr_dai_trust_handler, "DHCPS_DAI_TRUST_FAIL %s dai trust config failed.\n"},
    {kr_dai_rate_limit_handler, "DHCPS_DAI_RATE_LIMIT_FAIL %s dai rate config failed.\n"},
    {kr_ipsg_state_handler, "DHCPS_IPSG_FAIL %s ipsg state failed.\n"},
    {kr_dhcps_filter_mode_handler, "DHCPS_FILTER_FAIL %s dhcps filter_mode failed.\n"},
};
static_assert(sizeof items / sizeof items[0] == 32);

}  // namespace

int kr_dhcpsnoop_agent_add_plcy(uint32_t, mts_msg_t *, uint64_t session_id, uint64_t, uint64_t, uint8_t *payload,
                                uint32_t length, void **, uint32_t *)
{
    kr_dhcps_ses_track_t *ses = kr_dhcps_find_session(static_cast<uint32_t>(session_id));
    if (ses == nullptr) {
        DHCPS_DBG("krdhcpagent: Couldn't retrieve DHCP dpa ses. session_id=%d\n", (int)session_id);
        return -1;
    }
    if (ses->state != 1) {
        DHCPS_ERR("DHCPS_FAIL krdhcpagent: Ignoring add plcy since we are in state %u\n", (unsigned)ses->state);
        return 0;
    }
    if (payload == nullptr) {
        DHCPS_ERR("DHCPS_NULL_POINTER krdhcpagent: data NULL\n");
        return 1;
    }
    // The record has 20 slots and nothing past them may be written.
    if (ses->plcy_count >= KR_DHCPS_MAX_PLCY) {
        DHCPS_ERR("DHCPS_FAIL krdhcpagent: session %u already holds %u policies\n", (unsigned)ses->session_id,
                  (unsigned)KR_DHCPS_MAX_PLCY);
        return -1;
    }
    pdl_usr_node_wrap_t *node = nullptr;
    const uint32_t rc = pdl_usr_node_to_struct(&node, payload, static_cast<int32_t>(length), 0);
    if (rc != 0 || node == nullptr) {
        DHCPS_ERR("DHCPS_TLV_TO_STRUCT_FAIL %s: UnTLVising of pdl_usr_node_wrap_t failed", __func__);
        if (node != nullptr) {
            if (node->data != nullptr) kr_heap_free(kr_agent_heap, node->data);
            kr_heap_free(kr_agent_heap, node);
        }
        return 1;
    }
    ses->plcy_arr[ses->plcy_count++] = node;
    DHCPS_DBG("Added data to plcy_arr in add_plcy().");
    return 0;
}

int kr_dhcpsnoop_agent_commit(uint32_t, mts_msg_t *msg, uint64_t session_id, uint64_t, uint64_t, uint8_t *, uint32_t,
                              void **, uint32_t *)
{
    kr_dhcps_ses_track_t *ses = kr_dhcps_find_session(static_cast<uint32_t>(session_id));
    if (ses == nullptr) {
        DHCPS_ERR("DHCPS_RETRIEVE_SESSION_FAIL krdhcpagent: Couldn't retrieve DHCP dpa ses\n");
        return -1;
    }
    int result = 0;
    for (uint32_t i = 0; i < ses->plcy_count; i++) {
        const pdl_usr_node_wrap_t *node = ses->plcy_arr[i];
        const uint32_t type = node->word;
        const item_row *row = type >= kFirstItem && type <= kLastItem ? &items[type - kFirstItem] : nullptr;
        if (row == nullptr || row->handler == nullptr) {
            DHCPS_ERR("DHCPS_INVALID_PAYLOAD krdhcpagent: Received incorrect pdl payload\n");
            result = -1;
            break;
        }
        if (type == KR_DHCPS_ITEM_OPT82_STR) DHCPS_DBG("krdhcpagent: received PDL_DHCP_RELAY_OPT82_STR\n");
        // The node's length word is the sender's; only the bytes that came are read.
        const uint32_t len = node->data_len < node->data_held ? node->data_len : node->data_held;
        const int32_t st = row->handler(msg, node->data, node->data != nullptr ? len : 0);
        if (st != 0) {
            DHCPS_ERR(row->failed, "kr_dhcpsnoop_agent_commit");
            result = st;
            break;
        }
    }
    const int closed = kr_dhcpsnoop_agent_close(ses->session_id);
    if (closed != 0) {
        DHCPS_ERR("DHCPS_SESSION_CLOSE_FAIL DHCP session close failed.");
        return closed;
    }
    return result;
}
