// The service-node and service-path rows of the cache: tables indexed by the
// node's or path's index, compared entry by entry at apply and switchover,
// each changed entry sent on its own (ops 697 and 698); a node's version
// probe started or stopped with it.
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "krdebug.h"
#include "krdov_internal.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "krtbl_caches.h"

#define VNS_TRACE(...) KR_LOG(kr_debug_print_krvns_cfg_cache, KR_LVL_DEBUG, __VA_ARGS__)
#define VNS_LOG(...) KR_LOG(kr_debug_print_krvns_cfg_cache, KR_LVL_LOG, __VA_ARGS__)
#define VNS_ARG(...) KR_LOG(kr_debug_print_krvns_cfg_cache, KR_LVL_ERROR, __VA_ARGS__)

namespace {

bool vsn_unchanged(const kr_vns_vsn_cfg_t &o, const kr_vns_vsn_cfg_t &n)
{
    if (o.valid != n.valid) return false;
    if (o.valid == 0) return true;
    // A layer-2 node whose bridge domain the agent could not resolve is
    // sent again until it can.
    return o.indx == n.indx && o.l3 == n.l3 && o.ipaddr == n.ipaddr && o.sw_bd == n.sw_bd && o.hw_bd == n.hw_bd &&
           o.type == n.type && o.flag == n.flag && o.l3_port == n.l3_port && o.fail_mode == n.fail_mode &&
           o.tcp_stchk == n.tcp_stchk && o.bypass_pellamtraffic == n.bypass_pellamtraffic &&
           (o.l3 != 0 || o.hw_bd != 0);
}

bool svc_same(const kr_vns_svc_t &a, const kr_vns_svc_t &b)
{
    return a.is_cluster == b.is_cluster && a.vsn_indx == b.vsn_indx && a.prof_type == b.prof_type &&
           a.prof_id == b.prof_id;
}

bool path_unchanged(const kr_vns_svcpath_cfg_t &o, const kr_vns_svcpath_cfg_t &n)
{
    if (o.valid != n.valid) return false;
    if (o.valid == 0) return true;
    if (o.indx != n.indx || o.update_ver != n.update_ver || o.pp_id != n.pp_id ||
        o.is_vservice_node != n.is_vservice_node || o.no_of_svc != n.no_of_svc || o.pellam != n.pellam)
        return false;
    for (uint32_t s = 0; s < n.no_of_svc && s < KR_VNS_MAX_SVCS; s++)
        if (!svc_same(o.svc[s], n.svc[s])) return false;
    return true;
}

// The hardware bridge domain of a software one now (op 623), 0 when none.
uint32_t hwbd_now(uint32_t swbd)
{
    uint8_t rec[KR_BD_INFO_SIZE] = {};
    kr_put_le16(rec + KR_BDI_VDC, 1);
    kr_put_le32(rec + KR_BDI_SWBD, swbd);
    if (kr_dov_dpa(KR_OP_GET_HWBD_FOR_SWBD, 0, KR_DOV_DPA_INOUT, rec, sizeof rec) != 0) {
        VNS_LOG("DPADOV_SWBD_HWBD VNS_VSN_CACHE: failed tofind hwbd for swbd %d\n", (int)swbd);
        return 0;
    }
    return kr_get_le32(rec + KR_BDI_HWBD);
}

void vsn_record(uint32_t index, const kr_vns_vsn_cfg_t &n, uint32_t hwbd, uint8_t *rec)
{
    memset(rec, 0, KR_VNS_VSN_CFG_SIZE);
    kr_put_le16(rec + KR_VSNC_INDEX, (uint16_t)index);
    rec[KR_VSNC_VALID] = n.valid;
    if (n.valid == 0) return;
    rec[KR_VSNC_L3] = n.l3;
    memcpy(rec + KR_VSNC_IP, &n.ipaddr, 4);   // as received
    rec[KR_VSNC_TYPE] = n.type;
    rec[KR_VSNC_TYPE + 1] = n.flag;
    kr_put_le16(rec + KR_VSNC_L3_PORT, n.l3_port);
    rec[KR_VSNC_FAILMODE] = n.fail_mode;
    rec[KR_VSNC_TCP_STATE_CHECK] = n.tcp_stchk;
    kr_put_le16(rec + KR_VSNC_BD, (uint16_t)hwbd);
    rec[KR_VSNC_BYPASS_PELLAM] = n.bypass_pellamtraffic;
}

void path_record(uint32_t index, const kr_vns_svcpath_cfg_t &n, uint8_t *rec)
{
    memset(rec, 0, KR_VNS_SVCPATH_CFG_SIZE);
    kr_put_le16(rec + KR_SPC_INDEX, (uint16_t)index);
    rec[KR_SPC_VALID] = n.valid;
    if (n.valid == 0) return;
    rec[KR_SPC_UPDATE_VER] = n.update_ver;
    kr_put_le32(rec + KR_SPC_PROFILE_ID, n.pp_id);
    rec[KR_SPC_SINGLE_NODE] = n.is_vservice_node;
    rec[KR_SPC_NUM_SVCS] = n.no_of_svc;
    rec[KR_SPC_PELLAM_POS] = n.pellam;
    for (uint32_t s = 0; s < n.no_of_svc && s < KR_VNS_MAX_SVCS; s++) {
        uint8_t *e = rec + KR_SPC_SVCS + s * KR_SPC_SVC_SIZE;
        e[KR_SPC_SVC_CLUSTER] = n.svc[s].is_cluster;
        kr_put_le16(e + KR_SPC_SVC_VSN, n.svc[s].vsn_indx);
        kr_put_le32(e + KR_SPC_SVC_PROFILE_TYPE, n.svc[s].prof_type);
        kr_put_le32(e + KR_SPC_SVC_PROFILE_ID, n.svc[s].prof_id);
    }
}

// The common end of both updates: 1 in replay or for a sender that may not configure.
int answer(const kr_cfg_spec_t *item, bool replay)
{
    if (replay) return 1;
    return kr_dov_config_allowed(kr_mac(item->mac)) != 0 ? 0 : 1;
}

}  // namespace

void kr_vns_vsn_tbl_clear(kr_vns_vsn_cfg_t *table)
{
    if (table != nullptr) memset(table, 0, sizeof(kr_vns_vsn_cfg_t) * KR_VNS_VSN_ENTRIES);
}

void kr_vns_svcpath_tbl_clear(kr_vns_svcpath_cfg_t *table)
{
    if (table != nullptr) memset(table, 0, sizeof(kr_vns_svcpath_cfg_t) * KR_VNS_SVCPATH_ENTRIES);
}

int kr_vns_vsn_cache_init(kr_dov_cache_t *cache)
{
    if (cache == nullptr) {
        VNS_LOG("DPADOV_NULL_ARG SDP_VSN_CACHE: NULL params passed.\n");
        return -1;
    }
    kr_vns_vsn_tbl_clear(cache->vsn_cfg);
    kr_vns_vsn_tbl_clear(cache->temp_vsn_cfg);
    VNS_TRACE("SDP_VSN_CACHE: config initilized\n");
    return 0;
}

int kr_vns_svcpath_cache_init(kr_dov_cache_t *cache)
{
    if (cache == nullptr) {
        VNS_LOG("DPADOV_NULL_ARG SDP_SVCPATH_CACHE: NULL params passed.\n");
        return -1;
    }
    kr_vns_svcpath_tbl_clear(cache->svcpath_cfg);
    kr_vns_svcpath_tbl_clear(cache->temp_svcpath_cfg);
    VNS_TRACE("SDP_SVCPATH_CACHE: config initilized\n");
    return 0;
}

// ---- Updates ---------------------------------------------------------------------------------

int kr_vns_vsn_cfg_update_cache(kr_dov_cache_t *cache, kr_cfg_spec_t *item)
{
    if (cache == nullptr || item == nullptr || item->value == nullptr) {
        VNS_ARG("%s:Invalid input argument\n", __func__);
        return 1;
    }
    const bool replay = kr_dov_in_reconn_mode(kr_mac(item->mac)) != 0;
    kr_vns_vsn_cfg_t v;
    memcpy(&v, item->value, sizeof v);
    // The index addresses the table directly.
    if (v.indx >= KR_VNS_VSN_ENTRIES) {
        VNS_LOG("DPADOV_INVALID_ARG VNS_VSN_CACHE: indx %d outside the table (at most %d), not cached\n", (int)v.indx,
                (int)KR_VNS_VSN_ENTRIES - 1);
        return 1;
    }
    v.l3_frag_chk = 0;
    memset(v.spare, 0, sizeof v.spare);
    (replay ? cache->temp_vsn_cfg : cache->vsn_cfg)[v.indx] = v;
    VNS_TRACE("VNS_VSN_CACHE: %s cache updated, indx %d valid %d l3 %d ipaddr 0x%x sw_bd %d hw_bd %d type %d flag %d "
              "l3_port %d fail_mode %d tcp_stchk %d bypass_pellamtraffic %d\n",
              replay ? "Temp" : "Main", (int)v.indx, (int)v.valid, (int)v.l3, (unsigned)v.ipaddr, (int)v.sw_bd,
              (int)v.hw_bd, (int)v.type, (int)v.flag, (int)v.l3_port, (int)v.fail_mode, (int)v.tcp_stchk,
              (int)v.bypass_pellamtraffic);
    return answer(item, replay);
}

int kr_vns_svcpath_cfg_update_cache(kr_dov_cache_t *cache, kr_cfg_spec_t *item)
{
    if (cache == nullptr || item == nullptr || item->value == nullptr) {
        VNS_ARG("%s:Invalid input argument\n", __func__);
        return 1;
    }
    const bool replay = kr_dov_in_reconn_mode(kr_mac(item->mac)) != 0;
    kr_vns_svcpath_cfg_t v;
    memcpy(&v, item->value, sizeof v);
    if (v.indx >= KR_VNS_SVCPATH_ENTRIES) {
        VNS_LOG("DPADOV_INVALID_ARG VNS_SVCPATH_CACHE: indx %d outside the table (at most %d), not cached\n",
                (int)v.indx, (int)KR_VNS_SVCPATH_ENTRIES - 1);
        return 1;
    }
    // The record has room for four services.
    if (v.valid != 0 && v.no_of_svc > KR_VNS_MAX_SVCS) {
        VNS_LOG("DPADOV_INVALID_ARG VNS_SVCPATH_CACHE: indx %d lists %d services, at most %d, not cached\n",
                (int)v.indx, (int)v.no_of_svc, (int)KR_VNS_MAX_SVCS);
        return 1;
    }
    kr_vns_svcpath_cfg_t &e = (replay ? cache->temp_svcpath_cfg : cache->svcpath_cfg)[v.indx];
    e.indx = v.indx;
    e.valid = v.valid;
    if (v.valid != 0) {
        e.update_ver = v.update_ver;
        e.pp_id = v.pp_id;
        e.is_vservice_node = v.is_vservice_node;
        e.no_of_svc = v.no_of_svc;
        e.pellam = v.pellam;
        for (uint32_t s = 0; s < v.no_of_svc; s++) {
            e.svc[s].is_cluster = v.svc[s].is_cluster;
            e.svc[s].vsn_indx = v.svc[s].vsn_indx;
            e.svc[s].prof_type = v.svc[s].prof_type;
            e.svc[s].prof_id = v.svc[s].prof_id;
        }
    }
    VNS_TRACE("VNS_SVCPATH_CACHE: %s cache updated, indx %d valid %d update_ver %d pp_id %d is_vservice_node %d "
              "no_of_svc %d pellam %d\n",
              replay ? "Temp" : "Main", (int)e.indx, (int)e.valid, (int)e.update_ver, (int)e.pp_id,
              (int)e.is_vservice_node, (int)e.no_of_svc, (int)e.pellam);
    for (uint32_t s = 0; v.valid != 0 && s < v.no_of_svc; s++)
        VNS_TRACE("VNS_SVCPATH_CACHE:   Ser: is_cluster %d vsn_indx %d prof_type %d prof_id %d\n",
                  (int)e.svc[s].is_cluster, (int)e.svc[s].vsn_indx, (int)e.svc[s].prof_type, (int)e.svc[s].prof_id);
    return answer(item, replay);
}

// ---- Comparison and programming ------------------------------------------------------------------

int kr_vns_vsn_prog_cache_diff(kr_vns_vsn_cfg_t *old_tbl, kr_vns_vsn_cfg_t *new_tbl, uint32_t *equal)
{
    if (old_tbl == nullptr || new_tbl == nullptr || equal == nullptr) {
        VNS_LOG("DPADOV_NULL_ARG VNS_VSN_CACHE: program cache, NULL arg, vsn_tbl_old %p vsn_tbl_new %p cfg_equal %p\n",
                static_cast<void *>(old_tbl), static_cast<void *>(new_tbl), static_cast<void *>(equal));
        return -1;
    }
    *equal = 1;
    uint8_t rec[KR_VNS_VSN_CFG_SIZE];
    for (uint32_t i = 0; i < KR_VNS_VSN_COMPARED; i++) {
        const kr_vns_vsn_cfg_t &o = old_tbl[i], &n = new_tbl[i];
        if (vsn_unchanged(o, n)) continue;
        *equal = 0;
        uint32_t hwbd = 0;
        if (n.valid != 0 && n.l3 == 0 && n.sw_bd != 0) hwbd = hwbd_now(n.sw_bd);
        vsn_record(i, n, hwbd, rec);
        int rc = kr_dov_dpa(KR_OP_VNS_SDP_VSN_CFG, 0, KR_DOV_DPA_IN, rec, sizeof rec);
        if (rc != 0) {
            VNS_LOG("DPADOV_INTERNAL_ERR VNS_VSN_CACHE: DP api failed %d\n", rc);
            continue;
        }
        if (n.valid == 0) {
            VNS_TRACE("VNS_VSN_CACHE: Stop version probe from DPA\n");
            kr_sdp_verprobe_stop(i);
        } else if (hwbd != 0 || (n.l3 != 0 && n.ipaddr != 0)) {
            VNS_TRACE("VNS_VSN_CACHE: Start ver probe from DPA\n");
            kr_sdp_verprobe_start(i, hwbd, n.ipaddr, KR_VNS_PROBE_FIRST_US);
        }
    }
    return 0;
}

int kr_vns_svcpath_prog_cache_diff(kr_vns_svcpath_cfg_t *old_tbl, kr_vns_svcpath_cfg_t *new_tbl, uint32_t *equal)
{
    if (old_tbl == nullptr || new_tbl == nullptr || equal == nullptr) {
        VNS_LOG("DPADOV_NULL_ARG VNS_SVCPATH_CACHE: program cache, NULL arg, tbl_old %p tbl_new %p cfg_equal %p\n",
                static_cast<void *>(old_tbl), static_cast<void *>(new_tbl), static_cast<void *>(equal));
        return -1;
    }
    *equal = 1;
    uint8_t rec[KR_VNS_SVCPATH_CFG_SIZE];
    for (uint32_t i = 0; i < KR_VNS_SVCPATH_COMPARED; i++) {
        const kr_vns_svcpath_cfg_t &o = old_tbl[i], &n = new_tbl[i];
        if (path_unchanged(o, n)) continue;
        *equal = 0;
        VNS_TRACE("VNS_SVCPATH_CACHE: Cache diff, ii %d indx %d(%d) valid %d(%d) update_ver %d(%d) pp_id %d(%d) "
                  "is_vservice_node %d(%d) no_of_svc %d(%d) pellam %d(%d)\n",
                  (int)i, (int)n.indx, (int)o.indx, (int)n.valid, (int)o.valid, (int)n.update_ver, (int)o.update_ver,
                  (int)n.pp_id, (int)o.pp_id, (int)n.is_vservice_node, (int)o.is_vservice_node, (int)n.no_of_svc,
                  (int)o.no_of_svc, (int)n.pellam, (int)o.pellam);
        for (uint32_t s = 0; n.valid != 0 && s < n.no_of_svc && s < KR_VNS_MAX_SVCS; s++)
            VNS_TRACE("VNS_SVCPATH_CACHE:   Ser: is_cluster %d(%d) svc_tbl_indx %d(%d) prof_type %d(%d) prof_id "
                      "%d(%d)\n",
                      (int)n.svc[s].is_cluster, (int)o.svc[s].is_cluster, (int)n.svc[s].vsn_indx,
                      (int)o.svc[s].vsn_indx, (int)n.svc[s].prof_type, (int)o.svc[s].prof_type,
                      (int)n.svc[s].prof_id, (int)o.svc[s].prof_id);
        path_record(i, n, rec);
        int rc = kr_dov_dpa(KR_OP_VNS_SDP_SVCPATH_CFG, 0, KR_DOV_DPA_IN, rec, sizeof rec);
        if (rc != 0) VNS_LOG("DPADOV_INTERNAL_WARN SDP_SVCPATH_CACHE: DP api failed %d\n", rc);
    }
    return 0;
}

// ---- Apply, switch, temp cleanup, delete ----------------------------------------------------------

int kr_vns_vsn_cfg_apply_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) {
        VNS_ARG("%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    VNS_LOG("DPADOV_INTERNAL_WARN VNS_VSN_CACHE: applying cache\n");
    uint32_t equal = 1;
    kr_vns_vsn_prog_cache_diff(cache->vsn_cfg, cache->temp_vsn_cfg, &equal);
    if (equal == 0) memcpy(cache->vsn_cfg, cache->temp_vsn_cfg, sizeof cache->vsn_cfg);
    kr_vns_vsn_tbl_clear(cache->temp_vsn_cfg);
    return 0;
}

int kr_vns_svcpath_cfg_apply_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) {
        VNS_ARG("%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    VNS_LOG("DPADOV_INTERNAL_WARN VNS_SVCPATH_CACHE: applying cache\n");
    uint32_t equal = 1;
    kr_vns_svcpath_prog_cache_diff(cache->svcpath_cfg, cache->temp_svcpath_cfg, &equal);
    if (equal == 0) memcpy(cache->svcpath_cfg, cache->temp_svcpath_cfg, sizeof cache->svcpath_cfg);
    kr_vns_svcpath_tbl_clear(cache->temp_svcpath_cfg);
    return 0;
}

int kr_vns_vsn_cfg_switch_cache(kr_dov_cache_t *from, kr_dov_cache_t *to)
{
    if (from == nullptr || to == nullptr) {
        VNS_ARG("%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    if (from == to) {
        VNS_LOG("DPADOV_INVALID_ARG VNS_VSN_CACHE: switch cache, both from and to tbl are same\n");
        return -1;
    }
    VNS_LOG("DPADOV_INTERNAL_WARN VNS_VSN_CACHE: switching cache\n");
    uint32_t equal = 1;
    kr_vns_vsn_prog_cache_diff(from->vsn_cfg, to->vsn_cfg, &equal);
    return 0;
}

int kr_vns_svcpath_cfg_switch_cache(kr_dov_cache_t *from, kr_dov_cache_t *to)
{
    if (from == nullptr || to == nullptr) {
        VNS_ARG("%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    if (from == to) {
        VNS_LOG("DPADOV_INVALID_ARG VNS_SVCPATH_CACHE: switch cache, both from and to tbl are same\n");
        return -1;
    }
    VNS_LOG("DPADOV_INTERNAL_WARN VNS_SVCPATH_CACHE: switching cache\n");
    uint32_t equal = 1;
    kr_vns_svcpath_prog_cache_diff(from->svcpath_cfg, to->svcpath_cfg, &equal);
    return 0;
}

int kr_vns_vsn_cfg_temp_cleanup_cache(kr_dov_cache_t *cache, uint32_t update)
{
    if (cache == nullptr) {
        VNS_LOG("DPADOV_INVALID_ARG VNS_VSN_CACHE: temp cache delete, config table(C) is NULL\n");
        return -1;
    }
    if (update != 0) memcpy(cache->vsn_cfg, cache->temp_vsn_cfg, sizeof cache->vsn_cfg);
    kr_vns_vsn_tbl_clear(cache->temp_vsn_cfg);
    return 0;
}

int kr_vns_svcpath_cfg_temp_cleanup_cache(kr_dov_cache_t *cache, uint32_t update)
{
    if (cache == nullptr) {
        VNS_LOG("DPADOV_INVALID_ARG VNS_SVCPATH_CACHE: temp cache delete, config table(C) is NULL\n");
        return -1;
    }
    if (update != 0) memcpy(cache->svcpath_cfg, cache->temp_svcpath_cfg, sizeof cache->svcpath_cfg);
    kr_vns_svcpath_tbl_clear(cache->temp_svcpath_cfg);
    return 0;
}

int kr_vns_vsn_cfg_delete_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) {
        VNS_LOG("DPADOV_INVALID_ARG VNS_VSN_CACHE: delete cache, config table(C) is NULL\n");
        return -1;
    }
    kr_vns_vsn_tbl_clear(cache->vsn_cfg);
    kr_vns_vsn_tbl_clear(cache->temp_vsn_cfg);
    return 0;
}

int kr_vns_svcpath_cfg_delete_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) {
        VNS_LOG("DPADOV_INVALID_ARG VNS_SVCPATH_CACHE: delete cache, config table(C) is NULL\n");
        return -1;
    }
    kr_vns_svcpath_tbl_clear(cache->svcpath_cfg);
    kr_vns_svcpath_tbl_clear(cache->temp_svcpath_cfg);
    return 0;
}
