// Host and port data in the host's distributed-switch properties: the four
// property calls over rq9v, the read and the rebuild of the host
// configuration, and the helper-world jobs through which both run.
#include "krhostdata.h"

#include <cstring>

#include "dravik.h"
#include "krdatapath.h"
#include "krheap.h"
#include "krhost_od.h"
#include "krlog.h"
#include "rq9v.h"

uint32_t kr_debug_print_platform_data = KR_DEBUG_DEFAULT;

#define PD_WARN(...) KR_LOG(kr_debug_print_platform_data, KR_LVL_LOG, __VA_ARGS__)
#define PD_TRACE(...) KR_LOG(kr_debug_print_platform_data, KR_LVL_DEBUG, __VA_ARGS__)
#define HD_TRACE(...) KR_LOG(kr_debug_print_krhostdata, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

const char *host_prop_key(uint8_t prop)
{
    switch (prop) {
    case KRPLATFORM_HOST_PROP_STATE:
        return "com.velmora.wyr.host.state";
    case KRPLATFORM_HOST_PROP_CONFIG:
        return "com.velmora.wyr.host.config";
    default:
        return nullptr;
    }
}

// The switch alias; an empty one is not known yet, so that nothing is read
// or written under an empty name.
bool switch_name(char (&name)[KR_HOST_DATA_SWITCH_NAME_SIZE])
{
    if (kr_platform_get_switch_name(name, sizeof name) != 0 || name[0] == '\0') {
        HD_TRACE("Failed to get card switchname");
        return false;
    }
    return true;
}

// The run's buffer, zeroed, from the data path's default heap; freed at the end.
struct host_buffer {
    explicit host_buffer(const char *fn)
    {
        p = kr_datapath_heap != nullptr ? static_cast<char *>(kr_heap_alloc(kr_datapath_heap, KR_HOST_OD_AREA_SIZE))
                                        : nullptr;
        if (p == nullptr)
            HD_TRACE("%s:Failed to allocate host data buffer", fn);
        else
            memset(p, 0, KR_HOST_OD_AREA_SIZE);
    }
    ~host_buffer()
    {
        if (p != nullptr) kr_heap_free(kr_datapath_heap, p);
    }
    host_buffer(const host_buffer &) = delete;
    host_buffer &operator=(const host_buffer &) = delete;
    char *p;
};

void read_job(void *arg) { krplatform_read_host_data_job(arg); }
void update_job(void *arg) { krplatform_update_host_data_job(arg); }

int schedule(void (*job)(void *), const char *fn, const char *done)
{
    int rc = wyr_submit_helper_request(job, nullptr, fn);
    if (rc != 0) {
        PD_WARN("PLFMESX_INTERNAL_WARN %s: Returning failure code %d.", fn, rc);
        return rc;
    }
    PD_TRACE("%s", done);
    return 0;
}

}  // namespace

// ---- Property calls ---------------------------------------------------------------------------------

int krplatform_get_host_data(const char *switch_name, uint8_t prop, char *buf, uint32_t len)
{
    const char *key = host_prop_key(prop);
    if (key == nullptr) {
        PD_WARN("PLFMESX_INTERNAL_WARN %s:Unknown host prop (%d)", __func__, (int)prop);
        return -1;
    }
    PD_TRACE("Fetching host data for %s", key);
    if (len > INT32_MAX) return -1;
    int rc = wyr_read_host_config(key, switch_name, buf, static_cast<int32_t>(len));
    return rc < 0 ? -1 : rc;
}

int krplatform_save_host_data(const char *switch_name, uint8_t prop, const char *data, uint32_t len)
{
    const char *key = host_prop_key(prop);
    if (key == nullptr) {
        PD_WARN("PLFMESX_INTERNAL_WARN %s:Unknown host prop (%d)", __func__, (int)prop);
        return -1;
    }
    PD_TRACE("Saving host data for %s", key);
    if (len > INT32_MAX) return -1;
    return wyr_write_host_config(key, switch_name, data, static_cast<int32_t>(len)) != 0 ? -1 : 0;
}

int krplatform_get_port_data(const char *switch_name, const uint32_t *port_id, const char *, char *buf, uint32_t len)
{
    PD_TRACE("%s : Fetching port data", __func__);
    if (port_id == nullptr || len > INT32_MAX) return -1;
    return wyr_read_port_config(switch_name, *port_id, buf, static_cast<int32_t>(len)) >= 0 ? 0 : -1;
}

int krplatform_save_port_data(const char *switch_name, const uint32_t *port_id, const char *, const char *data,
                              uint32_t len)
{
    PD_TRACE("%s : Saving port data", __func__);
    if (port_id == nullptr || len > INT32_MAX) return -1;
    return wyr_write_port_config(switch_name, *port_id, data, static_cast<int32_t>(len)) == 0 ? 0 : -1;
}

// ---- The host configuration --------------------------------------------------------------------------

int kr_read_and_process_host_data(uint32_t prop)
{
    const char *fn = __func__;
    HD_TRACE("%s: called for Host prop %d", fn, (int)prop);
    char name[KR_HOST_DATA_SWITCH_NAME_SIZE];
    if (!switch_name(name)) return -1;
    if (prop != KR_HOST_OD_PROP_CONFIG) {
        HD_TRACE("Invalid prop type %d", (int)prop);
        return -1;
    }
    host_buffer buf(fn);
    if (buf.p == nullptr) return -1;
    int got = krplatform_get_host_data(name, KRPLATFORM_HOST_PROP_CONFIG, buf.p, KR_HOST_OD_AREA_SIZE);
    if (got < 0) {
        HD_TRACE("%s:Failed to get host data", fn);
        return -1;
    }
    HD_TRACE("Platform get host data returned %d bytes", got);
    // The whole buffer: the parse strips the zero bytes after the text.
    int rc = kr_process_host_data(KR_HOST_OD_PROP_CONFIG, buf.p, KR_HOST_OD_AREA_SIZE);
    if (rc != 0) HD_TRACE("%s:Error in processing host data", fn);
    return rc;
}

int kr_update_host_data(uint32_t prop)
{
    const char *fn = __func__;
    HD_TRACE("%s: called for Host prop %d", fn, (int)prop);
    char name[KR_HOST_DATA_SWITCH_NAME_SIZE];
    if (!switch_name(name)) return -1;
    if (prop != KR_HOST_OD_PROP_CONFIG) {
        HD_TRACE("%s:Invalid Host prop type %d", fn, (int)prop);
        return -1;
    }
    host_buffer buf(fn);
    if (buf.p == nullptr) return -1;
    int rc = kr_host_od_config_get(buf.p, KR_HOST_OD_AREA_SIZE);
    if (rc != 0) {
        HD_TRACE("Failed to get host config ");
        return rc;
    }
    if (krplatform_save_host_data(name, KRPLATFORM_HOST_PROP_CONFIG, buf.p, KR_HOST_OD_AREA_SIZE) != 0) {
        HD_TRACE("Platform call to save host data failed");
        return -1;
    }
    return 0;
}

// ---- Jobs ------------------------------------------------------------------------------------------------

int krplatform_read_and_process_host_data(void)
{
    return schedule(read_job, __func__, "Scheduled helper for read/process host data");
}

int krplatform_update_host_data(void)
{
    return schedule(update_job, __func__, "Scheduled helper for update host data");
}

int krplatform_read_host_data_job(void *)
{
    PD_TRACE("Helper for read/process host data invoked");
    kr_read_and_process_host_data(KR_HOST_OD_PROP_CONFIG);
    return 0;
}

int krplatform_update_host_data_job(void *)
{
    PD_TRACE("Helper for update host data invoked");
    kr_update_host_data(KR_HOST_OD_PROP_CONFIG);
    return 0;
}
