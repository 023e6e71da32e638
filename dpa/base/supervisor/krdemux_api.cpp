// The version demultiplexer towards the supervisors.
#include "krdemux_api.h"

#include <cstdio>
#include <ctime>

#include "kr_platform.h"
#include "krdov_cache.h"
#include "krlog.h"

#define DMX_ERR(...) KR_LOG(kr_debug_print_krdemux_api, KR_LVL_LOG, __VA_ARGS__)
#define DMX_TRACE(...) KR_LOG(kr_debug_print_krdemux_api, KR_LVL_DEBUG, __VA_ARGS__)

const api_info *api_info_tbl[KR_DOV_API_VERSIONS];

static const api_info kr_current_api = {
    0,
    kr_send_nodeid_req,
    kr_send_dov_heartbeat,
    kr_send_attach_pending_notify,
    kr_send_detach_pending_notify,
    kr_send_vmotion_event_notify,
    kr_send_notif,
    kr_send_smac_new_learn_notify,
    kr_send_smac_aged_notify,
};

static char mac_buf[20];
static const char *mac_text(const kr_mac_t &m)
{
    snprintf(mac_buf, sizeof mac_buf, "%02x:%02x:%02x:%02x:%02x:%02x", m.b[0], m.b[1], m.b[2], m.b[3], m.b[4], m.b[5]);
    return mac_buf;
}

int kr_demux_api_register(const api_info *table)
{
    if (table == nullptr || table->version >= KR_DOV_API_VERSIONS || api_info_tbl[table->version] != nullptr)
        return -1;
    api_info_tbl[table->version] = table;
    return 0;
}

int kr_rix_api_init(void)
{
    if (api_info_tbl[0] == &kr_current_api) return 0;   // a restart of the agent keeps its table
    if (kr_demux_api_register(&kr_current_api) != 0) {
        KR_LOG(kr_debug_print_krrix_api, KR_LVL_LOG, "DPA_INTERNAL_ERR %s : Failed to register the current api table\n",
               "kr_rix_api_init");
        return -1;
    }
    return 0;
}

int kr_rix_api_exit(void)
{
    KR_LOG(kr_debug_print_krrix_api, KR_LVL_DEBUG, "Should de-register API table\n");
    return 0;
}

static const api_info *table_for(uint32_t version)
{
    return version < KR_DOV_API_VERSIONS ? api_info_tbl[version] : nullptr;
}

void kr_demux_send_nodeid_req(kr_mac_t mac)
{
    uint32_t version = kr_get_dov_api_version(mac);
    if (version >= 2) {
        DMX_ERR("DPA_INVALID_ARG API Verion invalid for %s\n", mac_text(mac));
        return;
    }
    const api_info *t = table_for(version);
    if (t != nullptr && t->send_nodeid_req != nullptr) t->send_nodeid_req();
    else DMX_ERR("DPA_INVALID_ARG Send NODEID Callback does not exist for API %d\n", (int)version);
}

static int send_one(void *attach, kr_mac_t mac, bool attach_pending)
{
    int32_t version = (int32_t)kr_get_dov_api_version(mac);
    if (version >= 2 || version < 0) {
        DMX_ERR("DPA_INVALID_ARG Could not get API version for %s\n", mac_text(mac));
        return -1;
    }
    if (attach_pending) DMX_TRACE("Got API version %d\n", (int)version);
    uint32_t node = kr_get_dest_dov_nodeid(nullptr, mac.b);
    const api_info *t = table_for((uint32_t)version);
    if (t == nullptr) return -1;
    auto slot = attach_pending ? t->send_attach_pending_notify : t->send_detach_pending_notify;
    return slot != nullptr ? slot(attach, node) : -1;
}

int kr_demux_send_attach_pending_notify(void *attach, kr_mac_t mac) { return send_one(attach, mac, true); }
int kr_demux_send_detach_pending_notify(void *attach, kr_mac_t mac) { return send_one(attach, mac, false); }

// Calls 'send' for each connected supervisor whose version has a table;
// 'send' answers false when that supervisor's slot is empty or is to be
// skipped.
template <typename F> static int for_each_connected(const char *op, const char *bad_version_fmt, F &&send)
{
    uint8_t macs[2][6];
    uint32_t n = 0;
    if (kr_get_dov_mac_info(macs, &n) != 0) {
        DMX_ERR("DPA_INVALID_ARG %s : Could not get DOV MAC Info\n", op);
        return -1;
    }
    if (n == 0) {
        DMX_TRACE("%s : No DOVS to notify\n", op);
        return 0;
    }
    for (uint32_t i = 0; i < n; i++) {
        kr_mac_t mac = kr_mac(macs[i]);
        uint8_t version = (uint8_t)kr_get_dov_api_version(mac);
        if (version >= 2) {
            DMX_ERR(bad_version_fmt, op, mac_text(mac));
            continue;
        }
        const api_info *t = api_info_tbl[version];
        if (t == nullptr) {
            kr_assert_bad("(info = api_info_tbl[api_version]) != NULL", __FILE__, __LINE__);
            KR_LOG(kr_debug_print_krdemux_api, KR_LVL_LOG, "DPA_INTERNAL_ERR %s %d KR_ASSERT FAILURE\n", op, __LINE__);
            continue;
        }
        send(t, i, mac, version);
    }
    return 0;
}

static constexpr const char *kBadVersion = "DPA_INVALID_ARG %s : Invalid API version for %s\n";

int kr_demux_check_n_send_dov_heartbeat(uint32_t *last)
{
    if (last == nullptr) return -1;
    struct timespec ts;
    kr_agent_clock_gettime(CLOCK_REALTIME, &ts);
    uint32_t now = (uint32_t)ts.tv_sec;
    if ((int32_t)(now - *last) <= 0) {
        DMX_TRACE("No need to send DOV Heartbeat\n");
        return 0;
    }
    *last = now;
    return for_each_connected(__func__, kBadVersion, [](const api_info *t, uint32_t, kr_mac_t mac, uint8_t) {
        if (t->send_dov_heartbeat != nullptr) t->send_dov_heartbeat(kr_get_dest_dov_nodeid(nullptr, mac.b));
    });
}

int kr_demux_send_vmotion_event_notify(uint32_t event, uint32_t port, uint8_t a, const char *uuid, uint8_t b)
{
    return for_each_connected(__func__, "DPA_INVALID_ARG %s :i Invalid API version for %s\n",
                              [&](const api_info *t, uint32_t, kr_mac_t mac, uint8_t) {
                                  if (t->send_vmotion_event_notify != nullptr)
                                      t->send_vmotion_event_notify(event, port, a, uuid, b,
                                                                   kr_get_dest_dov_nodeid(nullptr, mac.b));
                              });
}

int kr_demux_send_link_notif(uint32_t link_up, void *port, uint32_t ltl)
{
    return for_each_connected(__func__, kBadVersion, [&](const api_info *t, uint32_t pos, kr_mac_t mac, uint8_t) {
        if (t->send_link_notif == nullptr) return;
        dov_info *info = kr_dov_info_lookup(mac.b);
        if (info == nullptr) {
            DMX_ERR("DPA_INVALID_ARG %s: Cannot get dov_info for dov in %d\n", "kr_demux_send_link_notif", (int)pos);
            return;
        }
        // Administrative state as the data path encodes it: 1 up, 2 down.
        uint16_t admin = 0;
        if (kr_get_admin_value_from_cache(ltl, info, &admin) != 0 || admin != 1) return;
        t->send_link_notif(link_up, port, ltl, kr_get_dest_dov_nodeid(nullptr, mac.b));
    });
}

int kr_demux_send_smac_new_learn_notify(const void *entry, uint32_t filter)
{
    uint8_t macs[2][6];
    uint32_t n = 0;
    // A supervisor the filter leaves out is not even looked at.
    if (kr_get_dov_mac_info(macs, &n) != 0) {
        DMX_ERR("DPA_INVALID_ARG %s : Could not get DOV MAC Info\n", __func__);
        return -1;
    }
    if (n == 0) {
        DMX_TRACE("%s : No DOVS to notify\n", __func__);
        return 0;
    }
    for (uint32_t i = 0; i < n; i++) {
        kr_mac_t mac = kr_mac(macs[i]);
        uint8_t version = (uint8_t)kr_get_dov_api_version(mac);
        if (version >= 2) {
            DMX_ERR(kBadVersion, __func__, mac_text(mac));
            continue;
        }
        if (filter != 2 && version != filter) continue;
        const api_info *t = api_info_tbl[version];
        if (t == nullptr) {
            kr_assert_bad("(info = api_info_tbl[api_version]) != NULL", __FILE__, __LINE__);
            DMX_ERR("DPA_INTERNAL_ERR %s %d KR_ASSERT FAILURE\n", __func__, __LINE__);
            continue;
        }
        if (t->send_smac_new_learn_notify != nullptr)
            t->send_smac_new_learn_notify(entry, kr_get_dest_dov_nodeid(nullptr, mac.b));
    }
    return 0;
}

int kr_demux_send_smac_aged_notify(const void *entry)
{
    DMX_ERR("DPA_INTERNAL_WARN in kr_demux_send_smac_aged_notify\n");
    uint8_t macs[2][6];
    uint32_t n = 0;
    if (kr_get_dov_mac_info(macs, &n) != 0) {
        DMX_ERR("DPA_INVALID_ARG %s : Could not get DOV MAC Info\n", __func__);
        return -1;
    }
    DMX_ERR("DPA_INTERNAL_WARN dov mac info is fine\n");
    if (n == 0) {
        DMX_TRACE("%s : No DOVS to notify\n", __func__);
        return 0;
    }
    DMX_ERR("DPA_INTERNAL_WARN num_conns is %d\n", (int)n);
    for (uint32_t i = 0; i < n; i++) {
        kr_mac_t mac = kr_mac(macs[i]);
        uint8_t version = (uint8_t)kr_get_dov_api_version(mac);
        DMX_ERR("DPA_INTERNAL_WARN api_version is %d\n", (int)version);
        if (version >= 2) {
            DMX_ERR(kBadVersion, __func__, mac_text(mac));
            continue;
        }
        const api_info *t = api_info_tbl[version];
        if (t == nullptr) {
            kr_assert_bad("(info = api_info_tbl[api_version]) != NULL", __FILE__, __LINE__);
            DMX_ERR("DPA_INTERNAL_ERR %s %d KR_ASSERT FAILURE\n", __func__, __LINE__);
            continue;
        }
        if (t->send_smac_aged_notify == nullptr) continue;
        uint32_t node = kr_get_dest_dov_nodeid(nullptr, mac.b);
        DMX_ERR("DPA_INTERNAL_WARN dov nodeid is %d\n", (int)node);
        t->send_smac_aged_notify(entry, node);
    }
    return 0;
}
