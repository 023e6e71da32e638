// The segment row's apply and switchover: segments reconciled with the
// other list and with the data path, created 100 to a data-path call, the
// segments not replayed marked and destroyed after the static-MAC row, again
// 100 to a call, and the overlay agent's MAC-distribution timers kept in
// step with the data path.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "krdebug.h"
#include "krdemux_api.h"
#include "krdov_internal.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krlog.h"
#include "krsegment_cache.h"

#define SEG_DEBUG(...) KR_LOG(kr_debug_print_krsegment_cache, KR_LVL_DEBUG, __VA_ARGS__)
#define SEG_ERR(...) KR_LOG(kr_debug_print_krsegment_cache, KR_LVL_LOG, __VA_ARGS__)
#define SEG_ARG(...) KR_LOG(kr_debug_print_krsegment_cache, KR_LVL_ERROR, __VA_ARGS__)

int (*kr_segment_heartbeat_check)(uint32_t *last) = kr_demux_check_n_send_dov_heartbeat;

namespace {

constexpr uint32_t kBatch = KR_SEGMENT_BATCH;
constexpr uint32_t kNameCompared = 128;
constexpr uint32_t kUnicast = 1, kMacDistr = 2, kSuppressArp = 4;

uint32_t now_sec()
{
    struct timespec ts;
    kr_agent_clock_gettime(CLOCK_REALTIME, &ts);
    return (uint32_t)ts.tv_sec;
}

const char *ip_text(uint32_t ip, char buf[16])
{
    snprintf(buf, 16, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
    return buf;
}

uint8_t mode_byte(uint32_t flags) { return (flags & kUnicast) != 0 ? 1 : 0; }
uint8_t feature_byte(uint32_t flags)
{
    return (uint8_t)(((flags & kMacDistr) != 0 ? 0x1 : 0) | ((flags & kSuppressArp) != 0 ? 0x2 : 0));
}

// One pass's batch of bridge domains to create (op 744) or destroy (op 745):
// a heap buffer of a count word and room for 100 records, always handed over
// whole.
struct batch_t {
    uint32_t op;
    uint32_t rec_size;
    uint32_t *hb;
    int *result;
    uint8_t *buf = nullptr;
    uint32_t fill = 0;
    uint32_t handled = 0;

    uint32_t size() const { return 4 + kBatch * rec_size; }
    void send()
    {
        kr_put_le32(buf, fill);
        uint32_t count = size();
        int rc = kr_agent_dpa_call != nullptr
                     ? kr_agent_dpa_call(op, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, buf, 0, &count)
                     : (int)KR_DPA_BAD_ARG;
        if (rc != 0) {
            if (op == KR_OP_CREATE_BD_BATCHED)
                SEG_ERR("SEGCACHE_HWBD_CREATE_FAIL dpa_kr_create_bd_batched failed\n");
            else
                SEG_ERR("SEGCACHE_HWBD_CREATE_FAIL dpa_kr_destroy_hwbd_for_swbd_batched failed\n");
            *result = 1;
        }
        kr_segment_heartbeat_check(hb);
        kr_heap_free(kr_agent_heap, buf);
        buf = nullptr;
        fill = 0;
    }
    // false when no buffer could be had.
    bool add(const uint8_t *rec)
    {
        if (handled % kBatch == 0 || buf == nullptr) {
            buf = static_cast<uint8_t *>(kr_agent_heap != nullptr ? kr_heap_alloc(kr_agent_heap, size()) : nullptr);
            if (buf == nullptr) {
                SEG_ARG("Failure to malloc Payload\n");
                return false;
            }
            memset(buf, 0, size());
            kr_put_le32(buf, kBatch);
            fill = 0;
            SEG_ERR("num_bds in the payload = %d\n", (int)kBatch);
        }
        memcpy(buf + 4 + fill * rec_size, rec, rec_size);
        fill++;
        handled++;
        if (fill == kBatch) {
            SEG_ERR("Sending %d BD config to the DP\n", (int)fill);
            send();
        }
        return true;
    }
    void finish()
    {
        if (buf == nullptr) return;
        SEG_ERR("Sending %d BD config to the DP\n", (int)fill);
        send();
    }
    ~batch_t()
    {
        if (buf != nullptr) kr_heap_free(kr_agent_heap, buf);
    }
};

// The data path's sweep of its software-installed MACs, resumed from the
// position it returns until that is 0. false when a step failed.
bool mac_sweep(const char *fn, uint32_t *hb)
{
    uint8_t pos[4] = {};
    do {
        if (kr_dov_dpa(KR_OP_MARK_AND_DELETE, 0, KR_DOV_DPA_INOUT, pos, sizeof pos) != 0) {
            SEG_ERR("VXLAN_DP_API_FAIL %s kr_mark_and_delete failed \n", fn);
            return false;
        }
        kr_segment_heartbeat_check(hb);
    } while (kr_get_le32(pos) != 0);
    return true;
}

// The data path's bridge domain of 'seg' into 'rec' (ops 623 and 48, *has
// set when both answered); true when it matches 'seg' in every field the
// segment sets.
bool present_in_dp(const kr_segment_cfg_t &seg, uint8_t *rec, bool *has)
{
    *has = false;
    const char *fn = "kr_find_apply_segment_config";
    memset(rec, 0, KR_BD_INFO_SIZE);
    kr_put_le16(rec + KR_BDI_VDC, 1);
    kr_put_le32(rec + KR_BDI_SWBD, seg.swbd);
    if (kr_dov_dpa(KR_OP_GET_HWBD_FOR_SWBD, 0, KR_DOV_DPA_INOUT, rec, KR_BD_INFO_SIZE) != 0) {
        SEG_ERR("SEGCACHE_LOOKUP_FAIL %s: Retrieve HWBD resource for swbd %d failed\n", fn, (int)seg.swbd);
        return false;
    }
    uint32_t hwbd = kr_get_le32(rec + KR_BDI_HWBD);
    if (kr_dov_dpa(KR_OP_GET_BD_INFO, hwbd, KR_DOV_DPA_OUT, rec, KR_BD_INFO_SIZE) != 0) return false;
    *has = true;
    char name[KR_BD_NAME_SIZE] = {};
    memcpy(name, rec + KR_BDI_NAME, kNameCompared);
    const uint8_t mode = rec[KR_BDI_SEGMENT_MODE], feat = rec[KR_BDI_SEGMENT_FEATURE];
    char ip[16];
    SEG_DEBUG("swbd %d, segment name %s , segment id %d,  segment group ip %s Mode %s Mac Distribution %s Suppress ARP "
              "%s segment encap mode %d vff mode %d\n",
              (int)seg.swbd, name, (int)kr_get_le32(rec + KR_BDI_SEGMENT_ID),
              ip_text(kr_get_le32(rec + KR_BDI_GROUP_IP), ip), mode == 1 ? "UNICAST" : "MCAST",
              (feat & 1) != 0 ? "Enable" : "Disable", (feat & 2) != 0 ? "Enable" : "Disable",
              (int)kr_get_le32(rec + KR_BDI_ENCAP_MODE), (int)kr_get_le32(rec + KR_BDI_VFF_MODE));
    const bool same = kr_get_le32(rec + KR_BDI_SEGMENT_ID) == seg.segment_id &&
                      kr_get_le32(rec + KR_BDI_ENCAP_MODE) == seg.encap_mode &&
                      kr_get_le32(rec + KR_BDI_VFF_MODE) == seg.flood_mode &&
                      kr_get_le32(rec + KR_BDI_GROUP_IP) == seg.group_ip &&
                      strncmp(name, seg.name, kNameCompared) == 0 && mode == mode_byte(seg.cfg_flags) &&
                      ((feat & 1) != 0) == ((seg.cfg_flags & kMacDistr) != 0) &&
                      ((feat & 2) != 0) == ((seg.cfg_flags & kSuppressArp) != 0);
    if (same) SEG_DEBUG("segment already exists in DP \n");
    return same;
}

// The segment's own fields over 'rec' (a cleared record, or the data path's).
void fill_bd_record(const kr_segment_cfg_t &seg, uint8_t *rec)
{
    kr_put_le16(rec + KR_BDI_VDC, 1);
    kr_put_le32(rec + KR_BDI_SEGMENT_ID, seg.segment_id);
    // The data path keeps the group as the number the supervisor sent, as
    // the layer-2 agent programs it.
    kr_put_le32(rec + KR_BDI_GROUP_IP, seg.group_ip);
    kr_put_le32(rec + KR_BDI_ENCAP_MODE, seg.encap_mode);
    kr_put_le32(rec + KR_BDI_VFF_MODE, seg.flood_mode);
    kr_put_le32(rec + KR_BDI_SWBD, seg.swbd);
    kr_put_le16(rec + KR_BDI_BD_TYPE, 1);
    rec[KR_BDI_SEGMENT_MODE] = mode_byte(seg.cfg_flags);
    rec[KR_BDI_SEGMENT_FEATURE] = feature_byte(seg.cfg_flags);
    memset(rec + KR_BDI_NAME, 0, KR_BD_NAME_SIZE);
    memcpy(rec + KR_BDI_NAME, seg.name, strnlen(seg.name, kNameCompared));
}

bool list_empty(kr_int32_list_t *l) { return l == nullptr || kr_int32_list_count(l) == 0; }

}  // namespace

void kr_segment_macdistr_timers_sync(uint32_t log_word, const char *fn, const char *tag)
{
    uint8_t any = 0;
    if (kr_dov_dpa(KR_OP_FIND_MACDISTR_VXLAN, 0, KR_DOV_DPA_OUT, &any, 1) != 0) {
        KR_LOG(log_word, KR_LVL_LOG, "%s %s Attempt to find if any BD is configured for mac-distribution failed \n",
               tag, fn);
        any = 0;
    }
    const bool running = is_macdistr_timers_running() != 0;
    if (any != 0) {
        if (running) {
            KR_LOG(log_word, KR_LVL_LOG, "mac_distr timers have already been started\n");
        } else {
            KR_LOG(log_word, KR_LVL_LOG, "Start the mac-distribution timers\n");
            if (vxlan_start_macdistr_timers() != 0) KR_LOG(log_word, KR_LVL_LOG, "vxlan_start_macdistr_timers() failed\n");
        }
    } else if (running) {
        KR_LOG(log_word, KR_LVL_LOG, "Stop the mac-distribution timers\n");
        vxlan_stop_macdistr_timers();
    } else {
        KR_LOG(log_word, KR_LVL_LOG, "mac_distr timers have already been stopped\n");
    }
}


void kr_segment_bd_record(const kr_segment_cfg_t *seg, uint8_t *rec)
{
    memset(rec, 0, KR_BD_INFO_SIZE);
    fill_bd_record(*seg, rec);
}

int kr_apply_segment_config(kr_int32_list_t *dst, kr_int32_list_t *src, uint32_t move)
{
    const char *fn = "kr_apply_segment_config";
    SEG_DEBUG("kr_apply_segment_config: copy %d \n", (int)move);
    if (src == nullptr) return -1;
    int result = 0;
    uint32_t hb = now_sec();
    batch_t batch{KR_OP_CREATE_BD_BATCHED, KR_BD_INFO_SIZE, &hb, &result};
    for (uint32_t k = kr_int32_list_find_next(src, 0); k != 0;) {
        kr_segment_cfg_t seg;
        if (kr_int32_list_get_data(src, k, &seg) != 0) {
            SEG_ERR("SEGCACHE_SWBD_GET_FAIL %s Error getting swbd %d from list\n", fn, (int)k);
            result = 1;
            k = kr_int32_list_next(src, k);
            continue;
        }
        char ip[16];
        SEG_DEBUG("%s: insert swbd %d  segment name %s, segment id %d , segment group ip %s cfg_flags %d segment encap "
                  "mode %d vff mode %d\n",
                  fn, (int)seg.swbd, seg.name, (int)seg.segment_id, ip_text(seg.group_ip, ip), (int)seg.cfg_flags,
                  (int)seg.encap_mode, (int)seg.flood_mode);
        uint8_t rec[KR_BD_INFO_SIZE];
        kr_segment_bd_record(&seg, rec);
        // A move adds to the destination before it removes from the source:
        // whatever fails on the way leaves the segment in one of the lists.
        if (!batch.add(rec)) return -1;
        uint32_t next;
        if (move != 0) {
            if (dst != nullptr && kr_int32_list_add_data(dst, k, &seg) != 0) {
                SEG_ERR("SEGCACHE_SWBD_ADD_FAIL %s: Adding swbd %d details to list failed \n", fn, (int)k);
                result = 1;
            } else if (kr_int32_list_remove(src, k) != 0) {
                SEG_ERR("SEGCACHE_NO_SWDB_FOR_REMIVAL swbd %d is not in list \n", (int)k);
                result = 1;
            }
            next = kr_int32_list_find_next(src, k);
        } else {
            next = kr_int32_list_next(src, k);
        }
        vxlan_bd_feature_change(seg.swbd, mode_byte(seg.cfg_flags), feature_byte(seg.cfg_flags));
        k = next;
    }
    batch.finish();
    kr_segment_macdistr_timers_sync(kr_debug_print_krsegment_cache, fn, "L2INFRA_DP_API_FAIL");
    if (!mac_sweep(fn, &hb)) return 1;
    return result;
}

int kr_find_apply_segment_config(kr_int32_list_t *dst, kr_int32_list_t *src, uint32_t alter)
{
    const char *fn = "kr_find_apply_segment_config";
    SEG_DEBUG("Entered kr_find_apply_segment_config. alter %d\n", (int)alter);
    if (dst == nullptr || src == nullptr) return -1;
    int result = 0;
    bool segid_changed = false;
    uint32_t hb = now_sec();
    batch_t batch{KR_OP_CREATE_BD_BATCHED, KR_BD_INFO_SIZE, &hb, &result};
    uint32_t examined = 0;
    for (uint32_t k = kr_int32_list_find_next(src, 0); k != 0; k = kr_int32_list_next(src, k)) {
        // Unchanged segments cost two reads each and fill no batch: a long
        // replay checks the heartbeat every hundred of them as well.
        if (++examined % kBatch == 0) kr_segment_heartbeat_check(&hb);
        kr_segment_cfg_t t;
        if (kr_int32_list_get_data(src, k, &t) != 0) {
            SEG_ERR("SEGCACHE_SWBD_GET_FAIL Getting swbd %d details from list failed\n", (int)k);
            result = 1;
            continue;
        }
        uint8_t rec[KR_BD_INFO_SIZE];
        kr_segment_cfg_t c;
        if (kr_int32_list_get_data(dst, k, &c) == 0) {
            SEG_DEBUG("swbd %d is found in cache_list \n", (int)k);
            bool has = false;
            const bool in_dp = present_in_dp(c, rec, &has);
            bool changed;
            if (c.segment_id != t.segment_id) {
                changed = true;
                segid_changed = true;
            } else {
                changed = c.group_ip != t.group_ip || c.encap_mode != t.encap_mode || c.flood_mode != t.flood_mode ||
                          strncmp(c.name, t.name, kNameCompared) != 0 || c.cfg_flags != t.cfg_flags || !in_dp;
            }
            if (!changed) continue;
            SEG_DEBUG("Configure the segment %s in the DP\n", t.name);
            SEG_DEBUG("1.cfg_flags = 0x%x\n", (unsigned)t.cfg_flags);
            // Over what the data path returned when it has the domain.
            if (!has) memset(rec, 0, sizeof rec);
            fill_bd_record(t, rec);
            vxlan_bd_feature_change(t.swbd, mode_byte(t.cfg_flags), feature_byte(t.cfg_flags));
            if (alter == 1) {
                if (kr_int32_list_set_data(dst, k, &t) != 0) {
                    SEG_ERR("SEGCACHE_SWBD_ADD_FAIL Adding swbd %d details to cache list failed\n", (int)k);
                    result = 1;
                } else {
                    SEG_DEBUG("segment has been changed in cache list or segment was absent in DP & is now added\n");
                }
            }
        } else {
            SEG_DEBUG("Configure the segment %s in the DP\n", t.name);
            SEG_DEBUG("cfg_flags = 0x%x\n", (unsigned)t.cfg_flags);
            kr_segment_bd_record(&t, rec);
            if (alter == 1 && kr_int32_list_add_data(dst, k, &t) != 0) {
                SEG_ERR("SEGCACHE_SWBD_ADD_FAIL %s: Adding swbd %d details to cache list failed\n", fn, (int)k);
                result = 1;
            }
            if (mode_byte(t.cfg_flags) == 1) vxlan_add_bd_version_table(t.swbd);
        }
        if (!batch.add(rec)) return -1;
        if ((feature_byte(t.cfg_flags) & 1) == 0) vxlan_delete_bd_macs(t.swbd, 0);
    }
    batch.finish();
    if (segid_changed && kr_dov_dpa(KR_OP_UPDATE_PORT_SEGMENT_ID, 0, 16, nullptr, 0) != 0) {
        SEG_ERR("VXLAN_DP_API_FAIL dpa_kr_update_port_segment_id failed\n");
        return 1;
    }
    kr_segment_macdistr_timers_sync(kr_debug_print_krsegment_cache, fn, "VXLAN_DP_API_FAIL");
    if (!mac_sweep(fn, &hb)) return 1;
    SEG_DEBUG("Check the segments in the cached list\n");
    for (uint32_t k = kr_int32_list_find_next(dst, 0); k != 0;) {
        uint32_t next = kr_int32_list_next(dst, k);
        if (kr_int32_list_find(src, k) != 0) {
            SEG_DEBUG("swbd %d is in the temp list\n", (int)k);
            if (alter == 1) {
                if (kr_int32_list_remove(src, k) != 0) {
                    SEG_ERR("SEGCACHE_NO_SWDB_FOR_REMOVAL swbd %d is not present in temp list \n", (int)k);
                    result = 1;
                }
                next = kr_int32_list_find_next(dst, k);
            }
        } else {
            SEG_DEBUG("swbd %d is not in the temp list.Hence the segment should be removed\n", (int)k);
            kr_segment_cfg_t c;
            if (kr_int32_list_get_data(dst, k, &c) != 0) {
                SEG_ERR("SEGCACHE_SWDB_GET_FAIL %s Getting swbd %d details from list failed \n", fn, (int)k);
                result = 1;
            } else {
                c.cache_flags |= KR_CACHE_FLAG_DELAYED_DELETE;
                if (kr_int32_list_set_data(dst, k, &c) != 0) {
                    SEG_ERR("SEGGACHE_UPDATE_FAIL %s Segment details couldn't be altered for swbd %d\n", fn, (int)k);
                    result = 1;
                }
            }
        }
        k = next;
    }
    return result;
}

int kr_mark_segment_config(kr_int32_list_t *list)
{
    const char *fn = "kr_mark_segment_config";
    SEG_DEBUG("kr_mark_segment_config()\n");
    if (list == nullptr) return 1;
    int result = 0;
    for (uint32_t k = kr_int32_list_find_next(list, 0); k != 0; k = kr_int32_list_next(list, k)) {
        kr_segment_cfg_t c;
        if (kr_int32_list_get_data(list, k, &c) != 0) {
            SEG_ERR("SEGCACHE_SWBD_GET_FAIL %s: Getting swbd %d details from list failed \n", fn, (int)k);
            result = 1;
            continue;
        }
        char ip[16];
        SEG_DEBUG("%s: swbd %d  segment name %s, segment id %d , segment group ip %s  segment encap mode %d\n", fn,
                  (int)k, c.name, (int)c.segment_id, ip_text(c.group_ip, ip), (int)c.encap_mode);
        c.cache_flags |= KR_CACHE_FLAG_DELAYED_DELETE;
        if (kr_int32_list_set_data(list, k, &c) != 0) {
            SEG_ERR("SEGCACHE_SWBD_ADD_FAIL %s: Adding swbd %d details to list failed \n", fn, (int)k);
            result = 1;
        }
    }
    return result;
}

int kr_segment_apply_cache(kr_dov_cache_t *cache)
{
    SEG_DEBUG("Apply segment cached config \n");
    if (cache == nullptr || cache->segment_pool == nullptr) {
        SEG_ARG("%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    kr_int32_list_t *c = &cache->segment, *t = &cache->temp_segment;
    int rc = 0;
    if (list_empty(c) && list_empty(t)) return 0;
    if (list_empty(t)) {
        SEG_DEBUG("Temp segment list is NULL & cached list is not NULL.\n");
        rc = kr_mark_segment_config(c);
        if (rc != 0) SEG_ERR("SEGCACHE_SWBD_UPDATE_FAIL Unable to update SWBD in list\n");
        return rc;
    }
    if (list_empty(c)) {
        SEG_DEBUG("Cached segment list is NULL and temp list is not NULL.\n");
        rc = kr_apply_segment_config(c, t, 1);
        if (rc != 0) SEG_ERR("SEGCACHE_APPLY_FAIL Applying segment details from temp list failed\n");
        if (rc == -1 || list_empty(c) || list_empty(t)) return rc;
    } else {
        SEG_DEBUG("Cached and temp segment list are not empty. \n");
    }
    int r2 = kr_find_apply_segment_config(c, t, 1);
    if (r2 != 0) SEG_ERR("SEGMENT_APPLY_FAIL %s Applying cfg after reconnect window failed\n", __func__);
    return r2 != 0 ? r2 : rc;
}

int kr_segment_switch_cache(kr_dov_cache_t *from, kr_dov_cache_t *to)
{
    SEG_DEBUG("Switch the config \n");
    if (from == nullptr || to == nullptr || from->segment_pool == nullptr || to->segment_pool == nullptr) {
        SEG_ARG("%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    kr_int32_list_t *f = &from->segment, *t = &to->segment;
    if (list_empty(f) && list_empty(t)) return 0;
    int rc;
    if (list_empty(t)) {
        SEG_DEBUG("To segment list is NULL and From list is not NULL.");
        rc = kr_mark_segment_config(f);
        if (rc != 0)
            SEG_ERR("SEGCACHE_UPDATE_FAIL Setting segment details in cached list with KR_CACHE_FLAG_DELAYED_DELETE "
                    "failed \n");
    } else if (list_empty(f)) {
        SEG_DEBUG("From segment list is NULL and to list is not NULL.");
        rc = kr_apply_segment_config(nullptr, t, 0);
    } else {
        SEG_DEBUG("From and To segment lists are not NULL.\n");
        rc = kr_find_apply_segment_config(f, t, 0);
    }
    return rc;
}

int kr_segment_post_apply_switchover_processing(kr_dov_cache_t *cache, uint32_t alter)
{
    const char *fn = "kr_segment_post_apply_switchover_processing";
    SEG_DEBUG("Entered apply switchover processing. alter =%d \n", (int)alter);
    SEG_DEBUG("Delayed segment deletion \n");
    if (cache == nullptr || cache->segment_pool == nullptr) {
        SEG_ERR("SEGCACHE_RETRIEVAL_FAIL Unable to retrieve segment cache \n");
        return 1;
    }
    kr_int32_list_t *c = &cache->segment;
    int result = 0;
    uint32_t hb = now_sec();
    batch_t batch{KR_OP_DESTROY_HWBD_FOR_SWBD_BATCHED, 4, &hb, &result};
    for (uint32_t k = kr_int32_list_find_next(c, 0); k != 0;) {
        uint32_t next = kr_int32_list_next(c, k);
        kr_segment_cfg_t seg;
        if (kr_int32_list_get_data(c, k, &seg) != 0) {
            SEG_ERR("SEGCACHE_SWBD_GET_FAIL %s Getting swbd %d details from list failed \n", fn, (int)k);
            result = 1;
            k = next;
            continue;
        }
        SEG_DEBUG("Node.flags %d \n", (int)seg.cache_flags);
        if ((seg.cache_flags & KR_CACHE_FLAG_DELAYED_DELETE) == 0) {
            k = next;
            continue;
        }
        char ip[16];
        SEG_DEBUG("%s:Delete swbd %d segment name %s, segment id %d, segment group ip %s\n", fn, (int)k, seg.name,
                  (int)seg.segment_id, ip_text(seg.group_ip, ip));
        SEG_DEBUG("%s BD is removed. Notify to clear MACs of the BDin DPA vxlan table \n", fn);
        vxlan_delete_bd_macs(seg.swbd, 1);
        vxlan_remove_bd_version_table(seg.swbd);
        uint8_t w[4];
        kr_put_le32(w, seg.swbd);
        if (!batch.add(w)) return -1;
        vxlan_delete_bd_macs(seg.swbd, 0);
        if (alter == 1) {
            if (kr_int32_list_remove(c, k) != 0) result = 1;
            next = kr_int32_list_find_next(c, k);
        } else {
            seg.cache_flags &= (uint8_t)~KR_CACHE_FLAG_DELAYED_DELETE;
            if (kr_int32_list_set_data(c, k, &seg) != 0) {
                SEG_ERR("SEGCACHE_UPDATE_FAIL swbd %d is not in list\n", (int)k);
                result = 1;
            }
        }
        k = next;
    }
    batch.finish();
    kr_segment_macdistr_timers_sync(kr_debug_print_krsegment_cache, fn, "L2INFRA_DP_API_FAIL");
    return result;
}
