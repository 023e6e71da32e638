// The aging poll and the data path's aged records, and the table agent's
// clean-ups and lookup-table switches (krnfagent.h).
#include <cstring>

#include "aipc.h"
#include "flow_exp.h"
#include "kr_bytes.h"
#include "krdebug.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krdpanotify.h"
#include "krlog.h"
#include "krnfagent.h"

#define NF_ERR(...) KR_LOG(kr_debug_print_krnfagent, KR_LVL_LOG, __VA_ARGS__)
#define NF_DBG(...) KR_LOG(kr_debug_print_krnfagent, KR_LVL_DEBUG, __VA_ARGS__)
#define NF_INFO(...) KR_LOG(kr_debug_print_krnfagent, KR_LVL_INFO, __VA_ARGS__)

uint32_t krnf_tblswitch_state = KR_NF_TBLSWITCH_NONE;
uint32_t nf_age = 5000;
kr_timer_handle_t nf_age_timer = nullptr;
uint8_t *kr_nf_export_data = nullptr;

namespace {

// The remembered deferred switch.
uint32_t newtblid, oldtblid;
uint8_t delete_oldentry;

int nf_dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    return kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, arg, flags, buf, size, count) : (int)KR_DPA_BAD_ARG;
}

void aging_tick(void *) { kr_nf_aging_timer_handler(); }

int switch_tables(uint32_t new_table, uint32_t old_table, uint32_t delete_old)
{
    uint8_t old[4];
    kr_put_le32(old, old_table);
    const int rc = nf_dpa(KR_OP_NF_SWITCH_PINST_TABLE, new_table, KR_DPA_COPY_IN, old, sizeof old, nullptr);
    if (rc != 0) {
        NF_DBG("krnfagent: Error in switching tables to new table id %d from old table id %d\n", (int)new_table,
               (int)old_table);
    } else {
        krnf_tblswitch_state = KR_NF_TBLSWITCH_DONE;
        NF_INFO("%s Rcvd NFM_MOD_INS_END: switching to lkp table from %d to %d \n", "kr_nfagent_switch_lookup_tbl",
                (int)old_table, (int)new_table);
    }
    if (delete_old != 0) kr_nfagent_cleanup_table(old_table);
    return rc;
}

}  // namespace

// ---- The aging poll ----------------------------------------------------------------------------

int kr_nf_agent_timer_init(void)
{
    nf_age_timer = kr_platform_timer_start_periodic(aging_tick, nullptr, nf_age * 1000, "kr_nf_dpa_aging_timer");
    NF_DBG("%s\n", __func__);
    return 0;
}

int kr_nf_agent_timer_exit(void)
{
    kr_platform_timer_cancel(nf_age_timer);
    nf_age_timer = nullptr;
    return 0;
}

int kr_nf_aging_timer_handler(void)
{
    if (kr_nf_export_data == nullptr) return 0;
    uint8_t t[4] = {};
    nf_dpa(KR_OP_NF_GET_LOOKUP_TABLE, 0, KR_DPA_COPY_OUT, t, sizeof t, nullptr);
    const uint32_t table = kr_get_le32(t);
    uint32_t count = KR_NF_AGED_CACHE_SIZE;
    const int rc = nf_dpa(KR_OP_NF_CACHE_AGE, table, KR_DPA_COPY_OUT | KR_DPA_COPY_IN | KR_DPA_COUNTED,
                          kr_nf_export_data, 0, &count);
    if (rc != 0) {
        // The buffer holds an earlier poll's blocks, or nothing written yet.
        NF_ERR("DPANF_INTERNAL_ERR %s failed : error[%d]\n", "kr_nf_aging_timer_handler", rc);
        return 0;
    }
    kr_put_le32(kr_nf_export_data, table);
    process_nf_cache_aged_entries(kr_nf_export_data, KR_NF_AGED_CACHE_SIZE);
    return 0;
}

void process_nf_cache_aged_entries(const uint8_t *buffer, uint32_t length)
{
    if (buffer == nullptr || length < KR_NF_AGED_HEAD) return;
    if (length > KR_NF_AGED_CACHE_SIZE) length = KR_NF_AGED_CACHE_SIZE;
    const uint32_t table = kr_get_le32(buffer), blocks = kr_get_le32(buffer + 4);
    uint32_t at = KR_NF_AGED_HEAD;
    for (uint32_t b = 0; b < blocks; b++) {
        if (length - at < KR_NF_AGED_BLOCK_HEAD) {
            NF_ERR("DPANF_INTERNAL_ERR Aged block %d runs past its buffer for config table id %d\n", (int)b, (int)table);
            return;
        }
        const uint8_t *head = buffer + at;
        const uint32_t id = kr_get_le32(head), count = kr_get_le32(head + 4), size = kr_get_le32(head + 8);
        const uint64_t bytes = (uint64_t)count * size;
        if (bytes > length - at - KR_NF_AGED_BLOCK_HEAD || (count != 0 && size == 0)) {
            NF_ERR("DPANF_INTERNAL_ERR Aged block %d of monitor %d (%u records of %u bytes) runs past its buffer for "
                   "config table id %d\n",
                   (int)b, (int)id, (unsigned)count, (unsigned)size, (int)table);
            return;
        }
        NF_DBG("Exporting %d entries from Monitor %d\n", (int)count, (int)id);
        // A block this agent cannot export is passed over: the blocks after
        // it are other monitors' aged flows.
        at += KR_NF_AGED_BLOCK_HEAD + (uint32_t)bytes;
        kr_nf_dpa_mon_t *m = nullptr;
        if (kr_nf_dpa_mon_lookup_by_id(&m, id, table) != 0 || m == nullptr) {
            NF_ERR("DPANF_INTERNAL_ERR Monitor with id %d does not exist for config table id %d\n", (int)id, (int)table);
            continue;
        }
        xty_mon_exporter_st *a = m->exporter;
        if (a == nullptr) {
            NF_DBG("No exporter configured for conf table id %d.\n", (int)table);
            continue;
        }
        if (a->layout == nullptr) {
            NF_ERR("DPANF_INTERNAL_WARN Exporter layout not created for conf table id %d.\n", (int)table);
            continue;
        }
        // The exporter reads a whole record of the monitor's definition.
        if (count != 0 && m->def != nullptr && size < m->def->record_size) {
            NF_ERR("DPANF_INTERNAL_ERR Aged records of monitor %d are %u bytes, its records %u, for config table id %d\n",
                   (int)id, (unsigned)size, (unsigned)m->def->record_size, (int)table);
            continue;
        }
        const uint8_t *rec = head + KR_NF_AGED_BLOCK_HEAD;
        for (uint32_t i = 0; i < count; i++, rec += size)
            if (a->send(a->layout, rec) != FLOW_STATUS_SUCCESS)
                NF_ERR("DPANF_INTERNAL_ERR  '%s' couldn't export flow# %d to exporter '%s' for config table id %d.",
                       m->name, (int)i, flow_exp_get_name(a->exporter), (int)table);
    }
}

int process_nf_cache_aged_notification(void *data)
{
    const uint32_t length = kr_dpa_notify_data_len != UINT32_MAX ? kr_dpa_notify_data_len : KR_NF_AGED_CACHE_SIZE;
    process_nf_cache_aged_entries(static_cast<const uint8_t *>(data), length);
    return 0;
}

int process_nf_delayed_delete_notification(void *data)
{
    process_nf_monitor_delayed_delete(static_cast<const uint8_t *>(data));
    return 0;
}

// ---- The table agent's requests ------------------------------------------------------------

int kr_nfagent_cleanup_table(uint32_t table)
{
    static const char fn[] = "kr_nfagent_cleanup_table";
    if (table >= KR_NF_CONF_TABLES) {
        NF_ERR("DPANF_INVALID_ARG %s: Invalid table id %d\n", fn, (int)table);
        return -1;
    }
    NF_DBG("%s: Cleaning up DPA config for config table id %d\n", fn, (int)table);
    kr_nf_dpa_cleanup_config(table);
    NF_DBG("%s: Calling dp cleanup func for config table id %d\n", fn, (int)table);
    nf_dpa(KR_OP_NF_CLEANUP, table, KR_DPA_ARG_ONLY, nullptr, 0, nullptr);
    NF_DBG("%s: All Cleanup done for config table id %d, returning\n", fn, (int)table);
    return 0;
}

int kr_nfagent_cleanup(void)
{
    int rc = 0;
    for (uint32_t t = 0; t < KR_NF_CONF_TABLES; t++) rc = kr_nfagent_cleanup_table(t);
    return rc;
}

int kr_nfagent_switch_lookup_tbl(uint32_t now, uint32_t new_table, uint32_t old_table, uint32_t delete_old)
{
    krnf_tblswitch_state = KR_NF_TBLSWITCH_PENDING;
    if (now == 0) {
        newtblid = new_table;
        oldtblid = old_table;
        delete_oldentry = delete_old != 0 ? 1 : 0;
        NF_INFO("%s Wait for NFM_MOD_INS_END to switch lkp table from %d to %d \n", "kr_nfagent_switch_lookup_tbl",
                (int)old_table, (int)new_table);
        return 0;
    }
    newtblid = oldtblid = 0;
    delete_oldentry = 0;
    return switch_tables(new_table, old_table, delete_old);
}

int kr_nfagent_get_tblswitch_status(void)
{
    switch (krnf_tblswitch_state) {
    case KR_NF_TBLSWITCH_DONE:
        NF_ERR("DPANF_INTERNAL_ERR %s Rcv'd duplicate NFM Switch table message ignoring\n", "kr_nfagent_switch_tbl");
        return 0;
    case KR_NF_TBLSWITCH_PENDING: {
        // The tables stay remembered until the switch is made, so that the
        // next message retries the same switch.
        const int rc = switch_tables(newtblid, oldtblid, delete_oldentry);
        if (rc != 0) {
            NF_DBG("krnfagent: %s Error in switching tables to new table id %d from old table id %d\n",
                   "kr_nfagent_switch_tbl", (int)newtblid, (int)oldtblid);
            NF_DBG("%s : Failed to get switch nf table", "kr_nfagent_switch_tbl");
            return rc;
        }
        newtblid = oldtblid = 0;
        delete_oldentry = 0;
        return 0;
    }
    default: return 0;
    }
}
