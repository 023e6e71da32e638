// PLACEHOLDERS for the port and host opaque data, until they are built.
#include "kr_placeholders.h"

int kr_host_od_register_features(void) { return (int)kr_placeholder_call("kr_host_od_register_features"); }

// ---- The host data, as the card record calls it.
#include <cstdio>

#include "krcard.h"
#include "krporttable.h"

int krplatform_save_host_data(const char *key, uint32_t kind, const void *data, uint32_t length)
{
    std::string text = data != nullptr && length > 0 ? std::string(static_cast<const char *>(data), length - 1) : "none";
    std::string detail = std::string(key != nullptr ? key : "none") + " " + std::to_string(kind) + " " + text;
    return (int)kr_placeholder_fail("krplatform_save_host_data", -1, detail.c_str());
}

// ---- The host data as the switch hooks hand it over: its failure code
// (nothing is applied) unless a test sets a result.

int kr_process_host_data(uint32_t, const char *, uint32_t len)
{
    return (int)kr_placeholder_fail("kr_process_host_data", -1, std::to_string(len).c_str());
}

int krplatform_update_host_data(void) { return (int)kr_placeholder_fail("krplatform_update_host_data", -1); }

int krplatform_read_and_process_host_data(void)
{
    return (int)kr_placeholder_fail("krplatform_read_and_process_host_data", -1);
}

// ---- The host's per-port configuration store, as the per-port data reads and
// writes it: refused until the store is built.
#include <cstring>

#include "krport_data_neighbours.h"

int krplatform_get_port_data(const char *, void *, const char *key, char *, uint32_t size)
{
    std::string detail = std::string(key != nullptr ? key : "") + " " + std::to_string(size);
    return (int)kr_placeholder_fail("krplatform_get_port_data", -1, detail.c_str());
}

int krplatform_save_port_data(const char *, void *, const char *key, const char *data, uint32_t length)
{
    std::string detail = std::string(key != nullptr ? key : "") + " " +
                         (data != nullptr ? std::string(data, strnlen(data, length)) : std::string());
    return (int)kr_placeholder_fail("krplatform_save_port_data", -1, detail.c_str());
}

// ---- The state property's IP database, iSCSI and VXLAN records, as the port
// opaque data registers them: a get fails (the state property cannot be
// built without them) and a stored record is refused, unless a test sets a
// result (a get's result is the count written: 0 keeps nothing).
#include "krpod_neighbours.h"

static int pod_feature_set(const char *name, uint32_t ltl, uint32_t len)
{
    std::string detail = std::to_string(ltl) + " " + std::to_string(len);
    return (int)kr_placeholder_fail(name, -1, detail.c_str());
}

static int pod_feature_get(const char *name, uint32_t ltl, uint32_t max)
{
    std::string detail = std::to_string(ltl) + " " + std::to_string(max);
    return (int)kr_placeholder_fail(name, -1, detail.c_str());
}

static int krpod_ipdb_state_set(uint32_t ltl, const krpod_tlv_t *, uint32_t len)
{
    return pod_feature_set("krpod_ipdb_state_set", ltl, len);
}
static int krpod_ipdb_state_get(uint32_t ltl, void *, uint32_t max)
{
    return pod_feature_get("krpod_ipdb_state_get", ltl, max);
}
static int krpod_iscsi_state_set(uint32_t ltl, const krpod_tlv_t *, uint32_t len)
{
    return pod_feature_set("krpod_iscsi_state_set", ltl, len);
}
static int krpod_iscsi_state_get(uint32_t ltl, void *, uint32_t max)
{
    return pod_feature_get("krpod_iscsi_state_get", ltl, max);
}
static int krpod_vxlan_state_set(uint32_t ltl, const krpod_tlv_t *, uint32_t len)
{
    return pod_feature_set("krpod_vxlan_state_set", ltl, len);
}
static int krpod_vxlan_state_get(uint32_t ltl, void *, uint32_t max)
{
    return pod_feature_get("krpod_vxlan_state_get", ltl, max);
}

const krpod_prop_reg_t krpod_ipdb_state_prop = {krpod_ipdb_state_set, krpod_ipdb_state_get};
const krpod_prop_reg_t krpod_iscsi_state_prop = {krpod_iscsi_state_set, krpod_iscsi_state_get};
const krpod_prop_reg_t krpod_vxlan_state_prop = {krpod_vxlan_state_set, krpod_vxlan_state_get};
