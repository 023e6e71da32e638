// The flow-monitoring sessions and their change messages (krnfagent.h).
#include "krnfagent.h"

#include <cstring>

#include "aipc.h"
#include "flow_common.h"
#include "flow_convert.h"
#include "flow_field.h"
#include "flow_neighbours.h"
#include "flow_serial.h"
#include "kr_bytes.h"
#include "kr_nf_codecs.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krdpanotify.h"
#include "krheap.h"
#include "krlog.h"
#include "krpdlagent.h"
#include "krportagent.h"
#include "krtableagent.h"
#include "xty_build.h"

// Carries out monitor configuration sessions, each identified by a DOV id and held in a slot of
// nf_dpa_ses_map. Open claims a slot and a data-path session; change messages are decoded, passed
// to the data path and gathered as one record per global monitor id on the slot's change list.
// Verify turns those records into monitors, references and exporter attachments, and commit or
// abort ends the session and frees the slot. Each record notes what its session took, so that an
// undo returns that and leaves earlier sessions' monitors alone. A failing change marks the
// session failed, which makes verify refuse it.
#define NF_ERR(...) KR_LOG(kr_debug_print_krnfagent, KR_LVL_LOG, __VA_ARGS__)
#define NF_DBG(...) KR_LOG(kr_debug_print_krnfagent, KR_LVL_DEBUG, __VA_ARGS__)
#define NF_INFO(...) KR_LOG(kr_debug_print_krnfagent, KR_LVL_INFO, __VA_ARGS__)

// A slot is free when its dov_id is 0. The change lists are made once in kr_nf_agent_init and
// reused from session to session.
kr_nf_dpa_ses_t nf_dpa_ses_map[KR_NF_MAX_SES];

namespace {

// The dp_ses_id of a slot that has no data-path session.
constexpr uint32_t kNoSession = 0xFFFFFFFFu;
// The length functions of the serializer answer this instead of a size, so it must be tested
// before the value is used for an allocation.
constexpr uint32_t kSerialTooLong = 0xFFFFFFFFu;
constexpr uint32_t kMinArray = 4;   // a TLV array's count word

// Links each opcode of the policy library to its handler below. The array size is also the row
// count given to kr_install_pdl_callback_table, so a new row needs KR_NF_PDL_CALLBACKS raised with
// it.
const kr_pdl_callback_row_t kr_nf_pdl_callback_table_t[KR_NF_PDL_CALLBACKS] = {
    {PDL_OPC_OPEN, kr_nfagent_open},
    {PDL_OPC_ADD_POLICY, kr_nfagent_add_mon},
    {PDL_OPC_ADD_NODE, kr_nfagent_add_mon_config_node},
    {PDL_OPC_VERIFY, kr_nfagent_verify},
    {PDL_OPC_COMMIT, kr_nfagent_commit},
    {PDL_OPC_ABORT, kr_nfagent_abort},
    {PDL_OPC_ADD_INST, kr_nfagent_add_mon_to_intf},
    {PDL_OPC_DEL_INST, kr_nfagent_del_mon_from_intf},
};

// The agent's handlers, ended by opcode 0.
struct kr_nf_handler_row_t {
    uint32_t opcode;
    kr_agent_handler_t handler;
};
// The loops in kr_nf_agent_init and kr_nf_agent_exit stop at the row with opcode 0, so new
// handlers go before it.
const kr_nf_handler_row_t kr_nf_handlers[] = {{MTS_OPC_NF_SHOW, kr_nf_handle_show_cli_request}, {0, nullptr}};

// Feeds the id maps of all config tables, so it has to outlive them.
kr_mempool_t *nf_map_pool;
bool made_lists;       // the monitor lists exist
bool made_catalogue;   // the field catalogue is this agent's to stop


int nf_dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    // Without a call hook the answer is an ordinary error code, so callers need no separate test
    // for it.
    return kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, arg, flags, buf, size, count) : (int)KR_DPA_BAD_ARG;
}

int ses_op(uint32_t op, const kr_nf_dpa_ses_t *ses) { return nf_dpa(op, ses->dp_ses_id, KR_DPA_ARG_ONLY, nullptr, 0, nullptr); }

// Sends a configuration record {local id, type, payload} of 'payload'
// bytes; the data path takes it as a counted run of bytes, head and all.
int conf_call(uint32_t op, const kr_nf_dpa_ses_t *ses, uint8_t *rec, uint32_t payload)
{
    // The count includes the head, as the data path receives head and payload in one run. The
    // length travels through count, which is why the size argument is 0.
    uint32_t count = KR_NF_CONF_HEAD + payload;
    return nf_dpa(op, ses->dp_ses_id, KR_DPA_COPY_IN | KR_DPA_COUNTED, rec, 0, &count);
}

uint8_t *conf_alloc(uint32_t lid, uint32_t type, uint32_t payload)
{
    // The head holds the local id at byte 0 and the type at byte 4, both little-endian; the caller
    // writes the payload from KR_NF_CONF_HEAD on. Zeroing first means bytes the caller does not
    // fill go out as 0 and not as old heap content.
    auto *b = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, KR_NF_CONF_HEAD + payload));
    if (b == nullptr) return nullptr;
    memset(b, 0, KR_NF_CONF_HEAD + payload);
    kr_put_le32(b, lid);
    kr_put_le32(b + 4, type);
    return b;
}

void heap_free(void *p)
{
    // Accepting null lets the error paths free everything they might hold without tracking how far
    // they got.
    if (p != nullptr) kr_heap_free(kr_agent_heap, p);
}

// A name from the supervisor's records need not end in a NUL: it is taken
// cut to 63 characters, the form the monitor table keeps and compares.
void take_name(char *dst, const uint8_t *src)
{
    // The destination must have 64 bytes. A 64-byte source without a NUL gives 63 characters and
    // one zero; "abc" gives 3 characters and 61 zeros. The length is found with a bound, so the
    // source is not read past its 63rd byte.
    const size_t n = strnlen(reinterpret_cast<const char *>(src), KR_NF_MON_NAME_SIZE - 1);
    memcpy(dst, src, n);
    memset(dst + n, 0, KR_NF_MON_NAME_SIZE - n);
}

kr_nf_config_t *config_of(kr_list_element_t *e) { return static_cast<kr_nf_config_t *>(e->data); }

// A decode of the supervisor's TLV array: its length is never 0, which
// would have the engine trust the array's own lengths.
bool array_ok(const uint8_t *payload, uint32_t len)
{
    // Lengths 1 to 3 cannot hold the count word either. The upper limit is there because the
    // decoders take a signed 32-bit length, and a larger value would turn negative in the cast.
    return payload != nullptr && len >= kMinArray && len <= (uint32_t)INT32_MAX;
}

// The session's configuration record of 'gid' with 'flag' OR-ed in, made
// when there is none: 0, or the code the session fails with.
int config_record(kr_nf_dpa_ses_t *ses, uint32_t dov_id, uint64_t gid, uint32_t flag, const char *fn,
                  const char *alloc_text, const char *append_text, kr_nf_config_t **out)
{
    kr_nf_config_t *rec = nullptr;
    // Messages about the same monitor meet in one record whatever their order: adding a monitor
    // and then binding it leaves both KR_NF_DPA_SES_TYPE_ADD_MON and
    // KR_NF_DPA_SES_TYPE_ADD_MON_INST set.
    if (kr_nf_config_lookup(&rec, gid, dov_id) == 0) {
        rec->flags |= flag;
        *out = rec;
        return 0;
    }
    rec = static_cast<kr_nf_config_t *>(kr_heap_alloc(kr_agent_heap, sizeof(kr_nf_config_t)));
    if (rec == nullptr) {
        // Here the answer is 0 while *out stays untouched, so callers must start with a null
        // record and test that, not the code.
        NF_ERR(alloc_text, fn, (unsigned long long)gid, (int)dov_id);
        return 0;
    }
    memset(rec, 0, sizeof *rec);
    // The whole 64-bit id is the key; the interface changes name the same
    // policy id as the monitor's, so they share its record.
    rec->global_id = gid;
    rec->flags = flag;
    // From here on the change list owns the record, and kr_nf_dpa_ses_init frees it. When the
    // enqueue fails it is on no list and has to be freed at once.
    if (ses->change_list.actions->enqueue(&ses->change_list, &rec->element, rec) == 0) {
        NF_ERR(append_text, fn, (unsigned long long)gid, (int)dov_id);
        kr_heap_free(kr_agent_heap, rec);
        return 1;
    }
    *out = rec;
    return 0;
}

// The local id of 'gid' for a change of the session, allocated when the
// table has none (*fresh then set): 0, or -22.
int change_local_id(const kr_nf_dpa_ses_t *ses, uint64_t gid, uint32_t *lid, bool *fresh)
{
    *lid = kr_nf_map_get_lmon_id(gid, ses->tbl_id);
    *fresh = *lid == 0;
    // An id found in the map belongs to an earlier change or an installed monitor. Only one
    // allocated by this call is reported as fresh, and so becomes the session's to give back.
    return *fresh ? kr_nf_map_alloc_lmon_id(gid, lid, ses->tbl_id) : 0;
}

// An id the change allocated goes on its record for the session's undo to
// free; without a record it is freed at once.
void note_local_id(const kr_nf_dpa_ses_t *ses, kr_nf_config_t *rec, uint32_t lid, bool fresh)
{
    // An id that was there before must survive this session's abort, so it is not noted.
    if (!fresh) return;
    if (rec == nullptr) {
        kr_nf_map_free_lmon_id(lid, ses->tbl_id);
        return;
    }
    // The undo reads local_id only when the bit set next is present, so the two are written
    // together.
    rec->local_id = lid;
    rec->taken |= KR_NF_TOOK_LOCAL_ID;
}

int fail(kr_nf_dpa_ses_t *ses, int code)
{
    // Once failed, the session takes no more changes, since the change handlers insist on
    // KR_NF_SES_OPEN, and verify answers KR_NF_SES_REFUSED. The code returned is the answer to the
    // current message, so even a code of 0 leaves the session failed.
    kr_nf_mark_session_failed(ses, code);
    return code;
}

// Drops one interface reference; true when the monitor has none left.
bool release_ref(kr_nf_dpa_mon_t *m)
{
    // The test keeps the unsigned count from wrapping: 0 minus 1 would become 4294967295 and the
    // monitor would look referenced from then on.
    if (m->ref_count != 0) m->ref_count--;
    return m->ref_count == 0;
}

bool remove_monitor(kr_nf_dpa_mon_t *m, uint32_t table, const char *cleanup_text, const char *delete_text,
                    const char *fn, uint32_t dov_id)
{
    // A failed clean-up is just logged, because kr_nf_mon_cleanup has freed the monitor's objects
    // by then and the record can still go. The deletion clears this function's own copy of the
    // pointer, so the caller's must not be used after a true result.
    if (kr_nf_mon_cleanup(m, table) != 0) NF_DBG(cleanup_text, fn, (int)table);
    if (kr_nf_dpa_mon_delete(&m, table) != 0) {
        NF_DBG(delete_text, fn, (int)dov_id, (int)table);
        return false;
    }
    return true;
}

void release_slot(kr_nf_dpa_ses_t *ses)
{
    // kr_nf_dpa_ses_init empties the change list but keeps the DOV id; clearing that afterwards is
    // what offers the slot to the next session.
    kr_nf_dpa_ses_init(ses);
    ses->dov_id = 0;
}

// Every end of a session but a commit (an abort, a refused commit, an open
// over it) gives back exactly what the session took: the data-path session
// is aborted, the references its verify took are released, the monitors its
// verify made go once nothing references them (with their local ids), and
// the local ids it allocated that no monitor holds are freed. What earlier
// sessions installed stays as it was. An open over a session logs what it
// undoes as errors, an abort and a refused commit as traces. Answers op
// 187's status.
int undo_session(kr_nf_dpa_ses_t *ses, const char *fn, uint32_t dov_id, bool reopen)
{
    const uint32_t table = ses->tbl_id;
    // The status is kept as the answer, but the agent's side is undone whatever it is.
    const int rc = ses_op(KR_OP_NF_SES_ABORT, ses);
    // References first: a monitor the session made may be bound by
    // another of its records.
    for (kr_list_element_t *e = ses->change_list.head; e != nullptr; e = e->next) {
        kr_nf_config_t *rec = config_of(e);
        kr_nf_dpa_mon_t *m = nullptr;
        // The monitor is found again by name because the record keeps no pointer to it. One bit
        // stands for one reference, so exactly one is released.
        if ((rec->taken & KR_NF_TOOK_REF) != 0 && kr_nf_dpa_mon_lookup(&m, rec->name, table) == 0) release_ref(m);
        // Cleared so that going over the list again could not release a reference twice.
        rec->taken &= ~KR_NF_TOOK_REF;
    }
    for (kr_list_element_t *e = ses->change_list.head; e != nullptr; e = e->next) {
        kr_nf_config_t *rec = config_of(e);
        kr_nf_dpa_mon_t *m = nullptr;
        // A monitor with references left after the first pass is kept. One this session merely
        // bound, without making it, fails the first test and stays installed too.
        if ((rec->taken & KR_NF_MADE_MONITOR) == 0 || kr_nf_dpa_mon_lookup(&m, rec->name, table) != 0 ||
            m->ref_count != 0)
            continue;
        if (reopen) {
            NF_ERR("DPANF_INTERNAL_ERR %s: deleting monitor %s as refcount is zero\n", fn, m->name);
            if (kr_nf_mon_cleanup(m, table) != 0) NF_ERR("DPANF_INTERNAL_ERR %s: kr_nf_mon_cleanup failed\n", fn);
            if (kr_nf_dpa_mon_delete(&m, table) != 0)
                NF_ERR("DPANF_INTERNAL_ERR %s: kr_nf_dpa_mon_delete failed for config table %d\n", fn, (int)table);
        } else {
            NF_DBG("%s: deleting monitor %s as refcount is zero for cofig table id %d\n", fn, m->name, (int)table);
            remove_monitor(m, table, "%s: kr_nf_mon_cleanup failed for config table id %d\n",
                           "%s: kr_nf_dpa_mon_delete failed for DOV id %d config table id %d\n", fn, dov_id);
        }
    }
    for (kr_list_element_t *e = ses->change_list.head; e != nullptr; e = e->next) {
        kr_nf_config_t *rec = config_of(e);
        kr_nf_dpa_mon_t *m = nullptr;
        // Last pass, because it depends on which monitors are left: an id that an installed
        // monitor carries must stay in the map. For a monitor removed above, the deletion has
        // already returned the id, and the free below then changes nothing.
        if ((rec->taken & KR_NF_TOOK_LOCAL_ID) == 0 || kr_nf_dpa_mon_lookup_by_id(&m, rec->local_id, table) == 0)
            continue;
        if (reopen) {
            NF_ERR("DPANF_INTERNAL_ERR %s: Session aborted early\n", fn);
        } else {
            NF_DBG("%s: Session aborted early for DOV id %d\n", fn, (int)dov_id);
        }
        kr_nf_map_free_lmon_id(rec->local_id, table);
    }
    return rc;
}

void dump_monitor(const kr_nf_flow_mon_t *m)
{
    // Tests the level once and so skips the whole series of calls. The names are printed with a
    // limit of 64, as the decoded fields need not end in a NUL.
    if ((kr_debug_print_krnfagent & KR_LVL_DEBUG) == 0) return;
    NF_DBG("flow_mon_name %.64s\n", (const char *)m->flow_mon_name);
    NF_DBG("flow_mon_desc %.64s\n", (const char *)m->flow_mon_desc);
    NF_DBG("monitor_id %u\n", (unsigned)m->monitor_id);
    NF_DBG("cache_size %u\n", (unsigned)m->cache_size);
    NF_DBG("cache_type %u\n", (unsigned)m->cache_type);
    NF_DBG("flow_def_name %.64s\n", (const char *)m->flow_def_name);
    NF_DBG("flow_def_master_name %.64s\n", (const char *)m->flow_def_master_name);
    NF_DBG("flow_def_template_name %.64s\n", (const char *)m->flow_def_template_name);
    NF_DBG("flow_exporter_name %.64s\n", (const char *)m->flow_exporter_name);
    NF_DBG("flow_sampler_name %.64s\n", (const char *)m->flow_sampler_name);
    NF_DBG("template_id %u\n", (unsigned)m->template_id);
    NF_DBG("exporter_version %u\n", (unsigned)m->exporter_version);
    NF_DBG("data template timeout %u\n", (unsigned)m->data_template_timeout);
}

void dump_attributes(const kr_flow_mon_attributes_t *a)
{
    NF_DBG("flow_mon_name %.64s\n", (const char *)a->flow_mon_name);
    NF_DBG("cache_active_timer %u\n", (unsigned)a->cache_active_timer);
    NF_DBG("cache_inactive_timer %u\n", (unsigned)a->cache_inactive_timer);
    NF_DBG("cache_permanent_timer %u\n", (unsigned)a->cache_permanent_timer);
}

// The binding's interface value, a u32 in host order at its start.
uint32_t intf_value(const kr_flow_mon_if_config_t *c)
{
    uint32_t v = 0;
    // Copied with memcpy since the field is an array of bytes, which need not be aligned for a
    // 32-bit read. For a VLAN binding the id is in the low 16 bits of the same word.
    memcpy(&v, c->intf_value, sizeof v);
    return v;
}
void set_intf_value(kr_flow_mon_if_config_t *c, uint32_t v) { memcpy(c->intf_value, &v, sizeof v); }

void dump_interface(const kr_flow_mon_if_config_t *c)
{
    NF_DBG("ifindex %u\n", (unsigned)intf_value(c));
    NF_DBG("DIR %u\n", (unsigned)c->direction);
    NF_DBG("TRAFFIC TYPE %u \n", (unsigned)c->traffic_type);
    NF_DBG("FLOW MON NAME %.64s\n", (const char *)c->flow_mon_name);
}

}  // namespace

// ---- Installation ------------------------------------------------------------------------------

int kr_nf_get_card_number(uint32_t *card)
{
    uint8_t w[4] = {};
    // The number arrives as four little-endian bytes. On failure *card is 0, so the caller has a
    // defined value even if it ignores the status.
    const int rc = nf_dpa(KR_OP_GET_CARD_NUMBER, 0, KR_DPA_COPY_OUT, w, sizeof w, nullptr);
    *card = rc == 0 ? kr_get_le32(w) : 0;
    return rc;
}

// The flow libraries and the monitor table.
uint32_t kr_nf_dpa_mon_init(void)
{
    // One known entry tells whether the field catalogue is already running. If it is, someone else
    // started it, and made_catalogue stays false so that the exit does not stop it for them.
    if (flow_field_info_list[FLOW_FIELD_IPV4_SRC_ADDR] == nullptr) {
        flow_field_init();
        made_catalogue = true;
    }
    flow_def_init();
    flow_exp_timers_init();
    flow_exp_init();
    flow_exp_v9_init();
    // On failure made_lists stays false, which keeps kr_nf_agent_exit from walking lists that do
    // not exist.
    if (kr_nf_dpa_mon_list_create() != 0) return 1;
    made_lists = true;
    return flow_convert_default_init();
}

uint32_t kr_nf_dpa_mon_exit(void)
{
    // Takes things down in roughly the reverse order of kr_nf_dpa_mon_init. The monitors must
    // already be gone, since freeing them calls into the libraries that are stopped here.
    flow_convert_default_exit();
    if (made_lists) kr_nf_dpa_mon_list_destroy();
    made_lists = false;
    flow_exp_v9_exit();
    flow_exp_exit();
    flow_def_exit();
    if (made_catalogue) flow_field_exit();
    made_catalogue = false;
    return 0;
}

int kr_nf_agent_init(void)
{
    NF_DBG("NF agent init getting called\n");
    int rc = kr_install_pdl_callback_table(PDL_USER_NETFLOW, KR_NF_PDL_CALLBACKS, kr_nf_pdl_callback_table_t);
    if (rc != 0) {
        NF_ERR("DPANF_INTERNAL_ERR NF Installing PDL callback table failed\n");
        NF_DBG("NF Installing PDL callback table failed\n");
        return rc;
    }
    // The entry data is one 32-bit word, the local id that kr_nf_map_alloc_lmon_id stores.
    nf_map_pool = kr_int32hash_mempool_create("NF MAP", sizeof(uint32_t));
    if (nf_map_pool == nullptr) {
        NF_ERR("DPANF_NO_MEMORY NF allocating mempool for nf map failed\n");
        return -1;
    }
    kr_nf_agent_timer_init();
    kr_nf_dpa_mon_init();
    for (const kr_nf_handler_row_t *h = kr_nf_handlers; h->opcode != 0; h++)
        if (kr_install_agent_handler(h->opcode, h->handler) != 0) {
            // The exit copes with a half-finished start: session lists that are not valid are
            // skipped, map hashes are still null and the export buffer has not been allocated.
            kr_nf_agent_exit();
            return -1;
        }
    kr_dpa_register_notification(KR_NOTIFY_NF_AGED, process_nf_cache_aged_notification, 8);
    kr_dpa_register_notification(KR_NOTIFY_NF_DELAYED_DELETE, process_nf_delayed_delete_notification, 8);
    uint32_t card = 0;
    // Failing to learn the card number does not stop the agent; the exporters then use source id
    // 0.
    if (kr_nf_get_card_number(&card) != 0) {
        NF_DBG("ERROR: Cannot get local card number\n");
        card = 0;
    } else {
        NF_DBG("CARD NUM %u\n", (unsigned)card);
    }
    flow_exp_set_source_id(card);
    // Needs nf_map_pool, from which all the maps draw their entries.
    if (kr_nf_map_create(nf_map_pool) != 0) {
        NF_ERR("DPANF_INTERNAL_ERR NF creating nf map failed\n");
        return -1;
    }
    for (kr_nf_dpa_ses_t &ses : nf_dpa_ses_map) {
        // The flag check keeps a list that is already valid from being created over. The limit of
        // 0 leaves the number of changes in a session unbounded.
        if ((ses.change_list.flags & KR_LIST_VALID) == 0) kr_list_create(&ses.change_list, 0, "Flow Exporter Client list", 0);
        kr_nf_dpa_ses_init(&ses);
        ses.dov_id = 0;
    }
    // One buffer made at start and kept until kr_nf_agent_exit frees it.
    kr_nf_export_data = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, KR_NF_AGED_CACHE_SIZE));
    if (kr_nf_export_data == nullptr) {
        NF_ERR("DPANF_INTERNAL_ERR NF Agent creating aged cache failed\n");
        return -1;
    }
    return 0;
}

int kr_nf_agent_exit(void)
{
    for (kr_nf_dpa_ses_t &ses : nf_dpa_ses_map) {
        // A slot whose list was never made holds no records. For the others the records are freed
        // first, while the list can still be dequeued.
        if ((ses.change_list.flags & KR_LIST_VALID) == 0) continue;
        kr_nf_dpa_ses_init(&ses);
        ses.dov_id = 0;
        kr_list_destroy(&ses.change_list);
    }
    // Has to come before kr_nf_map_destroy, as deleting a monitor returns its id to the map, and
    // before kr_nf_dpa_mon_exit, which stops the libraries that its definitions and exporters
    // belong to.
    if (made_lists)
        for (uint32_t t = 0; t < KR_NF_CONF_TABLES; t++) kr_nf_dpa_cleanup_config(t);
    kr_nf_map_destroy();
    kr_dpa_unregister_notification(KR_NOTIFY_NF_AGED, process_nf_cache_aged_notification);
    kr_dpa_unregister_notification(KR_NOTIFY_NF_DELAYED_DELETE, process_nf_delayed_delete_notification);
    for (const kr_nf_handler_row_t *h = kr_nf_handlers; h->opcode != 0; h++) kr_uninstall_agent_handler(h->opcode);
    kr_nf_dpa_mon_exit();
    kr_nf_agent_timer_exit();
    // The maps took their entries from this pool, so it goes after kr_nf_map_destroy.
    if (nf_map_pool != nullptr) kr_mempool_destroy(nf_map_pool);
    nf_map_pool = nullptr;
    kr_uninstall_pdl_callback_table(PDL_USER_NETFLOW);
    if (kr_nf_export_data != nullptr) kr_heap_free(kr_agent_heap, kr_nf_export_data);
    kr_nf_export_data = nullptr;
    return 0;
}

// ---- Sessions ----------------------------------------------------------------------------------

int kr_nfagent_get_ses(uint32_t dov_id, kr_nf_dpa_ses_t **ses)
{
    if (ses == nullptr) {
        NF_ERR("DPANF_NULL_ARG %s: Null arg passed for DOV id %d\n", __func__, (int)dov_id);
        return -1;
    }
    *ses = nullptr;
    // 0 marks free slots, so searching for it would return an unused one as if it were a session.
    if (dov_id == 0) return -1;
    for (kr_nf_dpa_ses_t &s : nf_dpa_ses_map)
        if (s.dov_id == dov_id) {
            *ses = &s;
            return 0;
        }
    return -1;
}

int kr_nfagent_alloc_ses(uint32_t dov_id, kr_nf_dpa_ses_t **ses)
{
    // A slot already held by this DOV id is returned as it is, in whatever state; kr_nfagent_open
    // looks at the state and undoes what is there.
    if (kr_nfagent_get_ses(dov_id, ses) == 0) return 0;
    if (ses == nullptr || dov_id == 0) return -1;
    // A free slot also needs a valid change list, so nothing can be allocated before
    // kr_nf_agent_init has made the lists.
    for (kr_nf_dpa_ses_t &s : nf_dpa_ses_map)
        if (s.dov_id == 0 && (s.change_list.flags & KR_LIST_VALID) != 0) {
            s.dov_id = dov_id;
            *ses = &s;
            return 0;
        }
    NF_ERR("DPANF_NULL_ARG krnfagent: nf dpa ses is NULL\n");
    return -1;
}

void kr_nf_dpa_ses_init(kr_nf_dpa_ses_t *ses)
{
    if (ses == nullptr) return;
    // Emptying the list frees the records with everything they still own, but gives back no
    // references, monitors or local ids. When those have to be returned, undo_session must run
    // before, as it reads these records.
    if ((ses->change_list.flags & KR_LIST_VALID) != 0)
        while (void *d = ses->change_list.actions->dequeue(&ses->change_list))
            kr_nf_config_free(static_cast<kr_nf_config_t *>(d));
    ses->state = KR_NF_SES_IDLE;
    ses->dp_ses_id = kNoSession;
    ses->error = 0;
}

void kr_nf_mark_session_failed(kr_nf_dpa_ses_t *ses, int32_t code)
{
    // The data-path session id and the change list are left in place, because the undo that
    // follows still needs both.
    ses->state = KR_NF_SES_FAILED;
    ses->error = code;
}

uint32_t kr_nf_config_lookup(kr_nf_config_t **record, uint64_t key, uint32_t dov_id)
{
    if (record == nullptr) return 3;
    *record = nullptr;
    kr_nf_dpa_ses_t *ses = nullptr;
    if (kr_nfagent_get_ses(dov_id, &ses) != 0) {
        NF_ERR("DPANF_INTERNAL_ERR %s: Could not get session %d \n", __func__, (int)dov_id);
        return 1;
    }
    // Compares the full 64 bits, unlike the id map. A record whose monitor has been made is not
    // found here any more, since kr_nf_dpa_update_internal sets its global_id to 0.
    for (kr_list_element_t *e = ses->change_list.head; e != nullptr; e = e->next)
        if (config_of(e)->global_id == key) {
            *record = config_of(e);
            return 0;
        }
    return 9;
}

uint32_t kr_nf_dpa_update_internal(kr_nf_dpa_ses_t *ses)
{
    static const char fn[] = "kr_nf_dpa_update_internal";
    uint32_t status = 0;
    // Called by verify to make the monitors that the session adds. It stops at the first failure
    // and leaves what it made; the bits in taken let undo_session remove that later.
    for (kr_list_element_t *e = ses->change_list.head; e != nullptr; e = e->next) {
        kr_nf_config_t *rec = config_of(e);
        if ((rec->flags & KR_NF_DPA_SES_TYPE_ADD_MON) != 0) {
            NF_DBG("%s: KR_NF_DPA_SES_TYPE_ADD_MON\n", fn);
            // The template id goes out as the data flowsets' set id, and set
            // ids below 256 name template and options flowsets: a collector
            // would read the records as templates.
            if (rec->mon != nullptr && rec->mon->flow_exporter_name[0] != 0 &&
                (rec->mon->template_id & 0xFFFFu) < KR_NF_MIN_TEMPLATE_ID) {
                // The set id is 16 bits wide, so just the low half of the template id counts:
                // 0x10005 gives 5 and is refused, 256 is accepted. A monitor without an exporter
                // sends no records and skips the test. Refusing before the creation leaves nothing
                // to undo for this record.
                NF_ERR("DPANF_INVALID_ARG %s: template id %u of monitor %s is reserved (below %u)\n", fn,
                       (unsigned)rec->mon->template_id, rec->name, (unsigned)KR_NF_MIN_TEMPLATE_ID);
                return 3;
            }
            kr_nf_dpa_mon_t *m = nullptr;
            // A name that is already installed in the table gives 8 and fails the verify, so
            // adding does not replace an existing monitor.
            const uint32_t st = kr_nf_dpa_mon_create(&m, rec->name, ses->tbl_id);
            if (st != 0) {
                NF_ERR("DPANF_INTERNAL_ERR %s: kr_nf_dpa_mon_create failed for %s\n", fn, rec->name);
                return st;
            }
            // Set as soon as the monitor exists, so that a failure in the exporter step below
            // still has it removed by the undo.
            rec->taken |= KR_NF_MADE_MONITOR;
            m->monitor_id = rec->mon != nullptr ? rec->mon->monitor_id : 0;
            // The decoded objects change owner here: the monitor takes them, and the record's
            // pointers are cleared a few lines on. If both kept them, kr_nf_config_free would free
            // objects the monitor still uses.
            m->master = rec->master;
            m->def = rec->def;
            m->templ = rec->templ;
            // The definition arrives without a usable master, so it is tied to the one decoded for
            // the same monitor. kr_nf_mon_create_cache_show later works from these two.
            if (m->def != nullptr) m->def->master = m->master;
            m->global_id = (uint32_t)rec->global_id;
            m->template_id = rec->mon != nullptr ? rec->mon->template_id : 0;
            rec->global_id = 0;
            rec->def = nullptr;
            rec->master = nullptr;
            rec->templ = nullptr;
            if (rec->mon != nullptr && rec->mon->flow_exporter_name[0] != 0) {
                char exporter[KR_NF_MON_NAME_SIZE];
                take_name(exporter, rec->mon->flow_exporter_name);
                flow_exp_st *x = nullptr;
                // This just makes sure the exporter exists and has its transport. It is attached
                // in kr_nfagent_verify, and only when the same record also binds an interface.
                if (kr_nf_flow_exp_create(&x, exporter, ses->tbl_id) != 0) {
                    NF_ERR("DPANF_INTERNAL_ERR %s: Flow exporter creation failed\n", fn);
                    return 1;
                }
            } else {
                NF_INFO("%s: no exporter configured for %s monitor\n", fn, rec->name);
            }
        }
        if ((rec->flags & KR_NF_DPA_SES_TYPE_ADD_MON_INST) != 0) {
            NF_DBG("%s: KR_NF_DPA_SES_TYPE_ADD_MON_INST\n", fn);
            kr_nf_dpa_mon_t *m = nullptr;
            // Checks the name against the table; kr_nfagent_verify looks each binding's monitor up
            // again when it takes the reference.
            status = kr_nf_dpa_mon_lookup(&m, rec->name, ses->tbl_id);
        }
        if ((rec->flags & KR_NF_DPA_SES_TYPE_DEL_MON_INST) != 0) {
            NF_DBG("%s: KR_NF_DPA_SES_TYPE_DEL_MON_INST\n", fn);
            // Nothing is removed during verify, because the session may still be aborted. Removals
            // are carried out in kr_nfagent_commit.
            status = 0;
        }
    }
    return status;
}

void process_nf_monitor_delayed_delete(const uint8_t *payload)
{
    static const char fn[] = "process_nf_monitor_delayed_delete";
    if (payload == nullptr) {
        NF_ERR("DPANF_NULL_ARG %s : Null pointer rececived\n", fn);
        return;
    }
    // The payload must have at least 8 bytes: the monitor's local id and then its table, both
    // little-endian. kr_nfagent_add_mon builds the same layout for its immediate deletion.
    const uint32_t id = kr_get_le32(payload), table = kr_get_le32(payload + 4);
    kr_nf_dpa_mon_t *m = nullptr;
    // A table out of range is also caught here, as the look-up answers 3 for it.
    if (kr_nf_dpa_mon_lookup_by_id(&m, id, table) != 0) {
        NF_ERR("DPANF_INVALID_ARG Monitor with id %d does not exist in Config  table id %d\n", (int)id, (int)table);
        return;
    }
    if (m->delayed_deletion != 0) NF_DBG("Delayed export for monitor id %d in config table id %d\n", (int)id, (int)table);
    NF_DBG("%s: deleting monitor %s as Delayed export is done\n", fn, m->name);
    // The data path has finished with the monitor, so any count left is dropped; otherwise the
    // clean-up and the deletion would both answer 13 and the monitor would stay.
    m->ref_count = 0;
    if (kr_nf_mon_cleanup(m, table) != 0) NF_DBG("%s: Tf_nf_mon_cleanup failed\n", fn);
    if (kr_nf_dpa_mon_delete(&m, table) != 0) NF_DBG("%s: kr_nf_dpa_mon_delete failed\n", fn);
}

// ---- Open, verify, commit, abort ---------------------------------------------------------------

int kr_nfagent_open(uint32_t dov_id, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, void **, uint32_t *)
{
    static const char fn[] = "kr_nfagent_open";
    NF_DBG("%s: Got a new session for DOV id %d\n", fn, (int)dov_id);
    kr_nf_dpa_ses_t *ses = nullptr;
    if (kr_nfagent_alloc_ses(dov_id, &ses) != 0) {
        NF_ERR("DPANF_INVALID_ARG %s: Could not get session for DOV id %d\n", fn, (int)dov_id);
        return -1;
    }
    // A slot that is not idle means an earlier session of this DOV id never ended. It is undone
    // before kr_nf_dpa_ses_init, which would otherwise drop the records that say what to give
    // back.
    if (ses->state != KR_NF_SES_IDLE) undo_session(ses, fn, dov_id, true);
    kr_nf_dpa_ses_init(ses);
    // Fetched before the data-path call, which is given the table, and used by all later steps of
    // the session.
    ses->tbl_id = kr_tableagent_get_tbl_id(dov_id);
    NF_DBG("%s: Got table id %d for DOV id %d\n", fn, (int)ses->tbl_id, (int)dov_id);
    // Used in both directions: it goes out as DOV id and table id, and comes back with the data
    // path's session id in the first word.
    uint8_t buf[8];
    kr_put_le32(buf, dov_id);
    kr_put_le32(buf + 4, ses->tbl_id);
    const int rc = nf_dpa(KR_OP_NF_SES_OPEN, 1, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, buf, sizeof buf, nullptr);
    // The slot keeps the DOV id but stays idle, so a commit or abort that follows is ignored as a
    // duplicate.
    if (rc != 0) {
        NF_ERR("DPANF_INTERNAL_ERR Opening session failed \n");
        return rc;
    }
    ses->dp_ses_id = kr_get_le32(buf);
    ses->state = KR_NF_SES_OPEN;
    NF_ERR("DPANF_INTERNAL_WARN NetFlow: Opened new session with DP session id %u\n", (unsigned)ses->dp_ses_id);
    return 0;
}

int kr_nfagent_verify(uint32_t dov_id, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, void **,
                      uint32_t *)
{
    static const char fn[] = "kr_nfagent_verify";
    kr_nf_dpa_ses_t *ses = nullptr;
    if (kr_nfagent_get_ses(dov_id, &ses) != 0) {
        NF_ERR("DPANF_INVALID_ARG %s: Could not get session for DOV id %d\n", fn, (int)dov_id);
        return -1;
    }
    const uint32_t table = ses->tbl_id;
    // This is where a failure of an earlier change message takes effect, including those whose
    // handler answered 0.
    if (ses->state == KR_NF_SES_FAILED) {
        NF_ERR("DPANF_INTERNAL_ERR NetFlow : Session verify failed. Session already in failed state for DOV id %d\n",
               (int)dov_id);
        return fail(ses, KR_NF_SES_REFUSED);
    }
    // Runs over the whole list before any binding is looked at, so a binding may name a monitor
    // that a later record of the same session creates.
    const uint32_t st = kr_nf_dpa_update_internal(ses);
    if (st != 0) {
        NF_ERR("DPANF_INTERNAL_ERR NetFlow : Session verify failed kr_nf_dpa_update_internal status= %u for DOV id %d\n",
               (unsigned)st, (int)dov_id);
        return fail(ses, KR_NF_SES_REFUSED);
    }
    for (kr_list_element_t *e = ses->change_list.head; e != nullptr; e = e->next) {
        kr_nf_config_t *rec = config_of(e);
        if ((rec->flags & KR_NF_DPA_SES_TYPE_ADD_MON_INST) == 0) continue;
        kr_nf_dpa_mon_t *m = nullptr;
        if (kr_nf_dpa_mon_lookup(&m, rec->name, table) != 0) {
            NF_ERR("DPANF_INTERNAL_ERR %s: monitor %s doesnt exist for add moninst for config table id %d\n", fn,
                   rec->name, (int)table);
            return fail(ses, KR_NF_SES_REFUSED);
        }
        // One reference a record, however often the session is verified:
        // its undo gives back one.
        if ((rec->taken & KR_NF_TOOK_REF) == 0) {
            // The display objects are built with the first reference. A monitor that already has
            // references went through this before, and building them again would overwrite
            // pointers to live objects.
            if (m->ref_count == 0 && kr_nf_mon_create_cache_show(m) != 0) {
                NF_INFO("%s: kr_nf_mon_create_cache_show failed for table id %d\n", fn, (int)table);
                return fail(ses, KR_NF_SES_REFUSED);
            }
            // The count and the bit change together; undo_session releases a reference for each
            // record that carries the bit.
            m->ref_count++;
            rec->taken |= KR_NF_TOOK_REF;
        }
        if ((rec->flags & KR_NF_DPA_SES_TYPE_ADD_MON) != 0 && rec->mon != nullptr &&
            rec->mon->flow_exporter_name[0] != 0) {
            char name[KR_NF_MON_NAME_SIZE];
            take_name(name, rec->mon->flow_exporter_name);
            flow_exp_st *x = nullptr;
            // Uses owner 0, under which kr_nf_flow_exp_create registers the agent's exporters. Not
            // finding it means the step in kr_nf_dpa_update_internal did not leave one.
            if (flow_exp_lookup(&x, 0, name, table) != FLOW_STATUS_SUCCESS) {
                NF_INFO("%s: exporter %s not found for table id %d\n", fn, name, (int)table);
                return fail(ses, KR_NF_SES_REFUSED);
            }
            if (kr_nf_mon_add_exp(m, x, table) != 0) {
                NF_INFO("%s: kr_nf_mon_add_exp failed for DOV id %d\n", fn, (int)dov_id);
                return fail(ses, KR_NF_SES_REFUSED);
            }
        }
    }
    // The data path is asked last, when the agent's own side has succeeded. If it refuses, the
    // session is marked failed and the monitors and references stay until the undo.
    const int rc = ses_op(KR_OP_NF_SES_VERIFY, ses);
    if (rc != 0) {
        NF_ERR("DPANF_INTERNAL_ERR NetFlow : Session verify failed in datapath with ret_val= %d for config table id %d\n",
               rc, (int)table);
        return fail(ses, KR_NF_SES_REFUSED);
    }
    // The one state from which kr_nfagent_commit goes on to the data path.
    ses->state = KR_NF_SES_VERIFIED;
    NF_DBG("NetFlow : Session verify succeeded for DOV id %d\n", (int)dov_id);
    return 0;
}

int kr_nfagent_commit(uint32_t dov_id, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, void **,
                      uint32_t *)
{
    static const char fn[] = "kr_nfagent_commit";
    kr_nf_dpa_ses_t *ses = nullptr;
    if (kr_nfagent_get_ses(dov_id, &ses) != 0) {
        NF_ERR("DPANF_INVALID_ARG %s: Could not get session for DOV id %d\n", fn, (int)dov_id);
        return -1;
    }
    // Met when the slot has the DOV id but its open did not succeed. After a session that ended
    // normally the slot's DOV id is 0, and the look-up above answers -1 instead.
    if (ses->state == KR_NF_SES_IDLE) {
        NF_DBG("NetFlow: Ignoring commit treating it as duplicate commit as no session exists for DOV id %d\n",
               (int)dov_id);
        return 0;
    }
    if (ses->state != KR_NF_SES_VERIFIED) {
        NF_ERR("DPANF_INTERNAL_ERR Netflow :Session commit failed. Session in invalid state %u for DOV id %d\n",
               (unsigned)ses->state, (int)dov_id);
        // What an unverified session took is never committed: undo it as an
        // abort does, or its local ids and data-path session stay taken.
        undo_session(ses, fn, dov_id, false);
        release_slot(ses);
        return KR_NF_SES_REFUSED;
    }
    const uint32_t table = ses->tbl_id;
    int result = 0;
    // A refusal is remembered for the answer, while the removals and the release of the slot below
    // happen in either case.
    const int rc = ses_op(KR_OP_NF_SES_COMMIT, ses);
    if (rc != 0) {
        NF_ERR("DPANF_INTERNAL_ERR NetFlow : Session commit failed in datapath with ret_val= %d for DOV id %d\n", rc,
               (int)dov_id);
        result = KR_NF_SES_REFUSED;
    }
    for (kr_list_element_t *e = ses->change_list.head; e != nullptr; e = e->next) {
        kr_nf_config_t *rec = config_of(e);
        if ((rec->flags & KR_NF_DPA_SES_TYPE_DEL_MON_INST) == 0) continue;
        NF_DBG("%s: KR_NF_DPA_SES_TYPE_DEL_MON_INST for DOV id %d\n", fn, (int)dov_id);
        kr_nf_dpa_mon_t *m = nullptr;
        // The monitor may be gone already, for example when an earlier record removed it, so this
        // is skipped and not treated as an error.
        if (kr_nf_dpa_mon_lookup(&m, rec->name, table) != 0) {
            NF_DBG("%s: monitor %s not found for deleting mon inst for table id %d\n", fn, rec->name, (int)table);
            continue;
        }
        // With two interfaces bound, the first removal takes the count from 2 to 1 and the monitor
        // stays; the second takes it to 0 and the branch below decides its fate.
        const bool last = release_ref(m);
        NF_DBG("%s: refcount is %d for config table id %d\n", fn, (int)m->ref_count, (int)table);
        if (!last) continue;
        // A removal asked for by the user deletes the monitor at once. In the other case it is
        // kept and marked as waiting, until process_nf_monitor_delayed_delete removes it or
        // kr_nfagent_add_mon adds the same name again.
        if (rec->user_delete != 0) {
            NF_DBG("%s: deleting monitor %s as refcount is zero for table id %d\n", fn, m->name, (int)table);
            remove_monitor(m, table, "%s: kr_nf_mon_cleanup failed for config table id %d\n",
                           "%s: kr_nf_dpa_mon_delete failed for config table id %d\n", fn, table);
        } else {
            NF_DBG("Vmotion triggered Delete. Not deleting monitor for config table id %d\n", (int)table);
            m->delayed_deletion = 1;
        }
    }
    if (rc == 0) NF_DBG("NetFlow Session commit in datapath succeeded for DOV id %d\n", (int)dov_id);
    // Frees the records without an undo, so the references, monitors and ids that the session took
    // now stay with the installed configuration.
    release_slot(ses);
    return result;
}

int kr_nfagent_abort(uint32_t dov_id, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, void **,
                     uint32_t *)
{
    static const char fn[] = "kr_nfagent_abort";
    kr_nf_dpa_ses_t *ses = nullptr;
    if (kr_nfagent_get_ses(dov_id, &ses) != 0) {
        NF_ERR("DPANF_INVALID_ARG %s: Could not get session for DOV id %d\n", fn, (int)dov_id);
        return -1;
    }
    if (ses->state == KR_NF_SES_IDLE) {
        NF_DBG("NetFlow: Ignoring abort treating it as duplicate abort as no session exists for DOV id %d\n",
               (int)dov_id);
        return 0;
    }
    // Has to precede release_slot, which frees the records this works from. The slot is released
    // even if the data path refuses the abort, and its status is then the answer.
    const int rc = undo_session(ses, fn, dov_id, false);
    if (rc == 0) NF_DBG("NetFlow : Session abort in datapath succeeded for DOV id %d\n", (int)dov_id);
    release_slot(ses);
    return rc;
}

// ---- Change messages -------------------------------------------------------------------------

int kr_nfagent_add_mon(uint32_t dov_id, mts_msg_t *, uint64_t, uint64_t gid, uint64_t, uint8_t *payload,
                       uint32_t len, void **, uint32_t *)
{
    static const char fn[] = "kr_nfagent_add_mon";
    kr_nf_dpa_ses_t *ses = nullptr;
    if (kr_nfagent_get_ses(dov_id, &ses) != 0) {
        NF_DBG("%s: Could not get session for DOV id %d\n", fn, (int)dov_id);
        return -1;
    }
    // A session that has failed or been verified is refused too, so the set of changes cannot grow
    // after verify.
    if (ses->state != KR_NF_SES_OPEN) {
        NF_ERR("DPANF_INTERNAL_ERR NetFlow: %s: Ignoring add monitor since we are in state %u for DOV id %u\n", fn,
               (unsigned)ses->state, (unsigned)dov_id);
        return fail(ses, 1);
    }
    if (payload == nullptr) {
        NF_ERR("DPANF_INTERNAL_ERR NetFlow: %s: Add monitor failed, data null for %llu monitor for DOV id %u\n", fn,
               (unsigned long long)gid, (unsigned)dov_id);
        return fail(ses, 2);
    }
    kr_nf_flow_mon_t *mon = nullptr;
    // A length that array_ok rejects is reported as the decode error 1 without calling the
    // decoder.
    const uint32_t drc = array_ok(payload, len) ? kr_nf_flow_mon_to_struct(&mon, payload, (int32_t)len, 0) : 1;
    if (drc != 0 || mon == nullptr) {
        NF_ERR("DPANF_INTERNAL_ERR NetFlow: %s: UnTLVising for kr_nf_flow_mon_t failed: gmon_id %llu lmon_id %u size %u "
               "errcode %d for DOV id %u\n",
               fn, (unsigned long long)gid, 0u, (unsigned)len, (int)drc, (unsigned)dov_id);
        // A decode that fails may still have produced an object, so the pointer is freed whatever
        // the code says.
        heap_free(mon);
        return fail(ses, 1);
    }
    char name[KR_NF_MON_NAME_SIZE];
    take_name(name, mon->flow_mon_name);
    // Preset to an out-of-range value, and replaced by the same value if the call fails, so the
    // single range test below covers both a failed call and a bad table id.
    uint8_t tb[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const int trc = nf_dpa(KR_OP_NF_GET_LOOKUP_TABLE, 0, KR_DPA_COPY_OUT, tb, sizeof tb, nullptr);
    const uint32_t lookup = trc == 0 ? kr_get_le32(tb) : 0xFFFFFFFFu;
    if (lookup >= KR_NF_CONF_TABLES) {
        NF_ERR("DPANF_INTERNAL_ERR NetFlow: %s: Invalid table id %u\n", fn, (unsigned)lookup);
        heap_free(mon);
        return fail(ses, 2);
    }
    kr_nf_dpa_mon_t *old = nullptr;
    // Searches the table the data path reports as its look-up table, which need not be the table
    // this session configures. Finding nothing (9) is the usual result and lets the add go on.
    const uint32_t lst = kr_nf_dpa_mon_lookup(&old, name, lookup);
    if (lst == 3) {
        NF_ERR("DPANF_INTERNAL_ERR NetFlow: %s: Couldn't check if monitor %s already exists in lookup table\n", fn, name);
        heap_free(mon);
        return fail(ses, 2);
    }
    // A monitor of this name that is still waiting for its delayed deletion would stand in the
    // way, so it is removed now: first in the data path, then here by the same routine that
    // handles the data path's notice.
    if (lst == 0 && old->delayed_deletion != 0) {
        NF_DBG("%s: Monitor %s already exists and is waiting to be delayed deleted; immediate deleting it\n", fn, name);
        if (nf_dpa(KR_OP_NF_MONITOR_IMMEDIATE_DELETE, old->monitor_id, KR_DPA_ARG_ONLY, nullptr, 0, nullptr) != 0) {
            NF_ERR("DPANF_INTERNAL_ERR NetFlow: %s: Couldn't immediate delete monitor %s\n", fn, name);
            heap_free(mon);
            return fail(ses, 1);
        }
        uint8_t done[KR_NF_MON_DELETED_SIZE];
        kr_put_le32(done, old->monitor_id);
        kr_put_le32(done + 4, lookup);
        // The monitor is freed in this call, so the pointer old must not be used below it.
        process_nf_monitor_delayed_delete(done);
    }
    uint32_t lid = 0;
    bool fresh = false;
    // Done after the payload has been decoded and checked, so a malformed message takes no local
    // id.
    if (change_local_id(ses, gid, &lid, &fresh) != 0) {
        NF_ERR("DPANF_INTERNAL_ERR NetFlow: Add monitor failed, %llu monitor already exits for DOV id %d and table id "
               "%d\n",
               (unsigned long long)gid, (int)dov_id, (int)ses->tbl_id);
        heap_free(mon);
        return fail(ses, 2);
    }
    kr_nf_config_t *rec = nullptr;
    int crc = config_record(ses, dov_id, gid, KR_NF_DPA_SES_TYPE_ADD_MON, fn,
                            "DPANF_INTERNAL_ERR NetFlow: %s: kr_nf_config_t mem alloc failed for glbl mon id %llu for "
                            "DOV %d\n",
                            "DPANF_INTERNAL_ERR NetFlow: %s: kr_nf_config_t malloc failed for global monitor id %llu "
                            "for DOV id %d\n",
                            &rec);
    // Comes before the test for a missing record, because in that case this call is what frees the
    // new id.
    note_local_id(ses, rec, lid, fresh);
    if (rec == nullptr) {
        heap_free(mon);
        return fail(ses, crc);
    }
    // One session cannot both remove and add the same monitor: the two would share a record, and
    // its flags do not tell which came first.
    if ((rec->flags & KR_NF_DPA_SES_TYPE_DEL_MON_INST) != 0) {
        NF_ERR("DPANF_INTERNAL_ERR NetFlow: ERROR %s: Add and delete for same monitor id %llu for DOV id %d\n", fn,
               (unsigned long long)gid, (int)dov_id);
        heap_free(mon);
        return fail(ses, 1);
    }
    // Replaces whatever id was sent. It must precede the copy below, so that the data path and the
    // monitor made at verify use the same local id.
    mon->monitor_id = lid;
    uint8_t *buf = conf_alloc(lid, KR_NF_CONF_MONITOR, sizeof(kr_nf_flow_mon_t));
    if (buf == nullptr) {
        NF_ERR("DPANF_NO_MEMORY %s: memory allocation failed for kr_nf_conf_data_t for gmon_id %llu lmon_id %u size %u "
               "for DOV id %d\n",
               fn, (unsigned long long)gid, (unsigned)lid, (unsigned)(KR_NF_CONF_HEAD + sizeof(kr_nf_flow_mon_t)),
               (int)dov_id);
        heap_free(mon);
        return fail(ses, 1);
    }
    memcpy(buf + KR_NF_CONF_HEAD, mon, sizeof(kr_nf_flow_mon_t));
    NF_DBG("%s: going to call add monitor config conf_data_size %d for DOV id %d\n", fn,
           (int)(KR_NF_CONF_HEAD + sizeof(kr_nf_flow_mon_t)), (int)dov_id);
    // The data path gets its own copy in buf, so mon itself can be kept on the record afterwards.
    const int rc = conf_call(KR_OP_NF_ADD_MONITOR_CONFIG, ses, buf, sizeof(kr_nf_flow_mon_t));
    heap_free(buf);
    if (rc != 0) {
        NF_ERR("DPANF_INTERNAL_ERR %s monitor config add failed for DOV id %d\n", fn, (int)dov_id);
        heap_free(mon);
        return fail(ses, rc);
    }
    // A second add for the same id replaces the first. The earlier record is freed only now, after
    // the data path has accepted the new one.
    heap_free(rec->mon);
    rec->mon = mon;
    // Verify creates the monitor under this name, and the bindings and the undo find it by the
    // same one.
    memcpy(rec->name, name, sizeof rec->name);
    dump_monitor(mon);
    return 0;
}

int kr_nfagent_add_mon_config_node(uint32_t dov_id, mts_msg_t *, uint64_t, uint64_t gid, uint64_t, uint8_t *payload,
                                   uint32_t len, void **, uint32_t *)
{
    static const char fn[] = "kr_nfagent_add_mon_config_node";
    kr_nf_dpa_ses_t *ses = nullptr;
    if (kr_nfagent_get_ses(dov_id, &ses) != 0) {
        NF_ERR("DPANF_INVALID_ARG %s: Could not get session for DOV id %d\n", fn, (int)dov_id);
        return -1;
    }
    if (ses->state != KR_NF_SES_OPEN) {
        NF_ERR("DPANF_INTERNAL_ERR %s: Ignoring add monitor config since we are in state %u\n", fn,
               (unsigned)ses->state);
        return fail(ses, 1);
    }
    uint32_t lid = 0;
    bool fresh = false;
    // A node may arrive before its monitor's add message, so it can be the one that allocates the
    // id; the add then finds it in the map.
    if (change_local_id(ses, gid, &lid, &fresh) != 0) {
        NF_ERR("DPANF_INTERNAL_ERR NetFlow: Add node failed, cant alloc a local mon id for %llu for DOV id %d\n",
               (unsigned long long)gid, (int)dov_id);
        return fail(ses, 2);
    }
    kr_nf_config_t *rec = nullptr;
    const int crc = config_record(ses, dov_id, gid, KR_NF_DPA_SES_TYPE_ADD_NODE, fn,
                                  "DPANF_INTERNAL_ERR NetFlow: %s: kr_nf_config_t mem alloc failed for glbl mon id "
                                  "%llu for DOV id %d\n",
                                  "DPANF_NO_MEMORY NetFlow: %s: kr_nf_config_t malloc failed for global monitor id "
                                  "%llu for DOV id %d\n",
                                  &rec);
    note_local_id(ses, rec, lid, fresh);
    if (rec == nullptr) return fail(ses, crc);
    if ((rec->flags & KR_NF_DPA_SES_TYPE_DEL_MON_INST) != 0) {
        NF_ERR("DPANF_INTERNAL_ERR NetFlow: ERROR %s: Add and delete for same monitor id %llu for DOV id %d\n", fn,
               (unsigned long long)gid, (int)dov_id);
        return fail(ses, 1);
    }
    if (payload == nullptr) {
        NF_ERR("DPANF_INTERNAL_ERR %s failed data null\n", fn);
        return fail(ses, 1);
    }
    pdl_usr_node_wrap_t *wrap = nullptr;
    // The message is wrapped twice: an outer array gives the node's kind and a byte run, and that
    // run is itself a TLV array holding the object.
    const uint32_t wrc = array_ok(payload, len) ? pdl_usr_node_to_struct(&wrap, payload, (int32_t)len, 0) : 1;
    // The node's array is what arrived of it, never what its length word promises.
    const bool inner_ok = wrc == 0 && wrap != nullptr && wrap->data_len <= wrap->data_held &&
                          array_ok(wrap->data, wrap->data_len);
    // Sets wrap to null after freeing, so calling it again does nothing. The inner pointer taken
    // below leads into wrap->data and ends with it.
    auto free_wrap = [&]() {
        if (wrap == nullptr) return;
        heap_free(wrap->data);
        heap_free(wrap);
        wrap = nullptr;
    };
    if (!inner_ok) {
        NF_ERR("DPANF_INTERNAL_ERR %s: UnTLVising of pdl_usr_node_wrap_t failed gmon_id %llu lmon_id %u size %d "
               "retval %d\n",
               fn, (unsigned long long)gid, (unsigned)lid, (int)len, (int)wrc);
        free_wrap();
        return fail(ses, 1);
    }
    NF_DBG("%s: rxed node for monitor gmon_id %llu lmon_id %u conf_data ptr %x conf_data_size %d tlv_array ptr %x "
           "tlv_array_size %x\n",
           fn, (unsigned long long)gid, (unsigned)lid, 0u, 0, 0u, (unsigned)wrap->data_len);
    const uint8_t *inner = wrap->data;
    // The cast keeps the value, since array_ok has already limited the length to INT32_MAX.
    const auto ilen = (int32_t)wrap->data_len;
    uint8_t *buf = nullptr;
    uint32_t payload_len = 0;
    // Captures buf by reference, so it frees the buffer if the case had allocated one and does
    // nothing if it is still null. Objects decoded by the case itself must be freed before the
    // call.
    auto decode_failed = [&](const char *text, uint32_t rc) {
        NF_ERR(text, fn, (unsigned long long)gid, (unsigned)lid, (int)len, (int)rc);
        free_wrap();
        heap_free(buf);
        return fail(ses, 1);
    };
    auto no_memory = [&](uint32_t size) {
        NF_ERR("DPANF_NO_MEMORY %s: memory allocation failed for kr_nf_conf_data_t for gmon_id %llu lmon_id %u size "
               "%u\n",
               fn, (unsigned long long)gid, (unsigned)lid, (unsigned)size);
        free_wrap();
        return fail(ses, 1);
    };
    // Attributes, flow definitions and builds leave the switch with buf and payload_len set and go
    // to the data path below. Masters and templates are kept on the record for verify and return
    // from their case.
    switch (wrap->word) {
    case KR_NF_NODE_ATTRIBUTES: {
        NF_DBG("%s: rxed attributes\n", fn);
        payload_len = sizeof(kr_flow_mon_attributes_t);
        buf = conf_alloc(lid, KR_NF_CONF_ATTRIBUTES, payload_len);
        if (buf == nullptr) return no_memory(KR_NF_CONF_HEAD + payload_len);
        kr_flow_mon_attributes_t *a = nullptr;
        const uint32_t rc = kr_flow_mon_attributes_to_struct(&a, inner, ilen, 0);
        if (rc != 0 || a == nullptr) {
            heap_free(a);
            return decode_failed("DPANF_INTERNAL_ERR %s: UnTLVising of flow mon attribs failed gmon_id %llu lmon_id %u "
                                 "size %d retval %d\n",
                                 rc);
        }
        dump_attributes(a);
        // The structure is copied as it lies in memory, and payload_len is its exact size.
        memcpy(buf + KR_NF_CONF_HEAD, a, payload_len);
        heap_free(a);
        break;
    }
    case KR_NF_NODE_FLOW_DEF: {
        NF_DBG("%s: rxed flow def\n", fn);
        flow_def_st *def = nullptr;
        const uint32_t rc = kr_nf_flow_def_to_struct(&def, inner, ilen, 0);
        if (rc != 0 || def == nullptr) {
            // A failed decode can leave a part-built definition, which the codec's own release
            // frees with all it owns.
            kr_nf_codec_def_release(def);
            return decode_failed("DPANF_INTERNAL_ERR %s: UnTLVising of flow_def_st failed gmon_id %llu lmon_id %u size "
                                 "%d retval %d\n",
                                 rc);
        }
        // The definition holds its fields in linked lists, and pointers mean nothing to the data
        // path, so it is flattened into one run of bytes whose length has to be known first.
        payload_len = kr_nf_flow_def_serialized_len(def);
        if (payload_len == kSerialTooLong) {
            kr_nf_flow_def_free(def);
            free_wrap();
            // The message itself is answered with 0, but the session is marked failed, so the
            // refusal comes at verify.
            kr_nf_mark_session_failed(ses, 0);
            return 0;
        }
        buf = conf_alloc(lid, KR_NF_CONF_FLOW_DEF, payload_len);
        if (buf == nullptr) {
            kr_nf_flow_def_free(def);
            return no_memory(KR_NF_CONF_HEAD + payload_len);
        }
        if (kr_nf_flow_def_serialize(def, buf + KR_NF_CONF_HEAD, (int32_t)payload_len) < 0) {
            kr_nf_flow_def_free(def);
            return decode_failed("DPANF_INTERNAL_ERR %s: UnTLVising of flow_def_st failed gmon_id %llu lmon_id %u size "
                                 "%d retval %d\n",
                                 1);
        }
        // A definition sent again replaces the earlier one. The record owns the new one from here,
        // so if the data-path call below fails it is freed along with the record.
        kr_nf_flow_def_free(rec->def);
        rec->def = def;
        flow_def_lock(def);
        break;
    }
    case KR_NF_NODE_MASTER: {
        NF_DBG("%s: rxed flow master\n", fn);
        kr_nf_flow_def_master_free(rec->master);
        // The decoder writes straight into rec->master, so the old pointer is cleared first; a
        // failed decode could otherwise leave the freed master in place to be freed again.
        rec->master = nullptr;
        const uint32_t rc = kr_nf_flow_def_master_to_struct(&rec->master, inner, ilen, 0);
        if (rc != 0 || rec->master == nullptr) {
            kr_nf_codec_master_release(rec->master);
            rec->master = nullptr;
            return decode_failed("DPANF_INTERNAL_ERR %s: UnTLVising of flow_def_master_st failed gmon_id %llu lmon_id "
                                 "%u size %d retval %d\n",
                                 rc);
        }
        // The decoder does not set up this list, so it is made here, before the master can reach a
        // monitor. If that fails, the release checks the list's valid flag and skips it.
        if (kr_nf_flow_def_master_fdef_list_init(rec->master) != 0) {
            NF_ERR("DPANF_INTERNAL_ERR %s: Master(%s) failed to create - Failed to init. lists", fn, rec->name);
            kr_nf_flow_def_master_free(rec->master);
            rec->master = nullptr;
            free_wrap();
            return fail(ses, 1);
        }
        free_wrap();
        NF_DBG("%s: returning\n", fn);
        return 0;
    }
    case KR_NF_NODE_TEMPLATE: {
        NF_DBG("%s: rxed flow template\n", fn);
        kr_nf_flow_def_template_free(rec->templ);
        // Cleared for the same reason as the master: the decoder writes into this field, and the
        // failure path releases whatever is there.
        rec->templ = nullptr;
        const uint32_t rc = kr_nf_flow_def_template_to_struct(&rec->templ, inner, ilen, 0);
        if (rc != 0 || rec->templ == nullptr) {
            kr_nf_codec_template_release(rec->templ);
            rec->templ = nullptr;
            return decode_failed("DPANF_INTERNAL_ERR %s: UnTLVising of flow_def_template_st failed gmon_id %llu "
                                 "lmon_id %u size %d retval %d\n",
                                 rc);
        }
        free_wrap();
        NF_DBG("%s: returning\n", fn);
        return 0;
    }
    case KR_NF_NODE_BUILD: {
        NF_DBG("%s: rxed xty build\n", fn);
        xty_build_st *build = nullptr;
        const uint32_t rc = kr_nf_xty_build_to_struct(&build, inner, ilen, 0);
        if (rc != 0 || build == nullptr) {
            kr_nf_codec_build_release(build);
            return decode_failed("DPANF_INTERNAL_ERR %s: UnTLVising of xty_build_st failed gmon_id %llu lmon_id %u "
                                 "size %d retval %d\n",
                                 rc);
        }
        NF_DBG("%s: done with unTLVising xty build\n", fn);
        payload_len = kr_nf_xty_build_serialized_len(build);
        // Handled like an oversized flow definition: answered with 0 here and refused at verify.
        if (payload_len == kSerialTooLong) {
            kr_nf_build_free(build);
            free_wrap();
            kr_nf_mark_session_failed(ses, 0);
            return 0;
        }
        NF_DBG("%s : conf_data_size %d\n", fn, (int)(payload_len + KR_NF_CONF_HEAD));
        buf = conf_alloc(lid, KR_NF_CONF_BUILD, payload_len);
        if (buf == nullptr) {
            kr_nf_build_free(build);
            return no_memory(KR_NF_CONF_HEAD + payload_len);
        }
        NF_DBG("%s: going to serialize xty_build \n", fn);
        const int src = kr_nf_xty_build_serialize(build, buf + KR_NF_CONF_HEAD, (int32_t)payload_len);
        // The agent keeps no copy of a build: once its bytes are in buf the object is freed,
        // whether or not the serializing succeeded.
        kr_nf_build_free(build);
        if (src < 0)
            return decode_failed("DPANF_INTERNAL_ERR %s: serializing of xty_build_st failed gmon_id %llu lmon_id %u "
                                 "size %d retval %d\n",
                                 1);
        break;
    }
    default:
        NF_ERR("DPANF_INTERNAL_ERR %s: unknown node rxed \n", fn);
        free_wrap();
        // An unknown kind is also answered with 0 and leaves the session failed.
        kr_nf_mark_session_failed(ses, 0);
        return 0;
    }
    // Sends the kinds that broke out of the switch. The wrapper and buffer are freed before the
    // result is looked at, so both outcomes release them.
    const int rc = conf_call(KR_OP_NF_ADD_MONITOR_CONFIG, ses, buf, payload_len);
    free_wrap();
    heap_free(buf);
    if (rc != 0) {
        NF_ERR("DPANF_INTERNAL_ERR %s adding monitor config node failed \n", fn);
        return fail(ses, rc);
    }
    NF_DBG("%s: returning\n", fn);
    return 0;
}

namespace {

// The binding's common part: decoded into 'ifc', kind 0 turned into the
// port's LTL, the configuration record {local id, 12, bytes 0-79} in *buf.
// 0, or the code the session fails with.
int binding(kr_nf_dpa_ses_t *ses, kr_nf_config_t *rec, const char *fn, uint64_t gid, uint32_t lid, uint32_t dov_id,
            uint8_t *payload, uint32_t len, bool del, kr_flow_mon_if_config_t **ifc, uint8_t **buf)
{
    *buf = conf_alloc(lid, KR_NF_CONF_INTERFACE, KR_NF_CONF_IF_BYTES);
    // Whatever this function answers, *buf and *ifc belong to the caller, which frees both. The
    // error returns here therefore release nothing.
    if (*buf == nullptr) {
        NF_ERR("DPANF_NO_MEMORY %s: memory allocation failed for kr_nf_conf_data_t for gmon_id %llu lmon_id %u size %u "
               "for DOV id %d\n",
               fn, (unsigned long long)gid, (unsigned)lid, (unsigned)(KR_NF_CONF_HEAD + KR_NF_CONF_IF_BYTES),
               (int)dov_id);
        return 1;
    }
    const uint32_t rc = array_ok(payload, len) ? kr_flow_mon_if_config_to_struct(ifc, payload, (int32_t)len, 0) : 1;
    if (rc != 0 || *ifc == nullptr) {
        NF_ERR("DPANF_INTERNAL_ERR %s: UnTLVising for kr_flow_mon_if_config_t failed gmon_id %llu lmon_id %u size %d "
               "errcode %d for DOV id %d\n",
               fn, (unsigned long long)gid, (unsigned)lid, (int)len, (int)rc, (int)dov_id);
        return 1;
    }
    kr_flow_mon_if_config_t *c = *ifc;
    // The data path works with LTLs, so an ifindex is translated and the kind changed to match.
    // Both must happen before the copy below, which is what the data path sees.
    if (c->intf_kind == KR_NF_INTF_IFINDEX) {
        set_intf_value(c, kr_ifindex_to_lltl(intf_value(c)));
        c->intf_kind = KR_NF_INTF_LTL;
    }
    // Kept on the record for kr_nfagent_commit, which uses it to choose between deleting the
    // monitor at once and waiting.
    rec->user_delete = c->user_delete;
    NF_DBG(del ? "In DEL###### ltl [%u]\n" : "###### ltl [%u]\n", (unsigned)intf_value(c));
    // Logs the low half of the same word as a VLAN. Which of the two readings applies depends on
    // the binding's kind.
    NF_DBG(del ? "In DEL###### vlan [%u]\n" : "###### vlan [%u]\n", (unsigned)(intf_value(c) & 0xFFFF));
    NF_DBG("###### user_delete [%u]\n", (unsigned)rec->user_delete);
    memcpy(*buf + KR_NF_CONF_HEAD, c, KR_NF_CONF_IF_BYTES);
    (void)ses;
    return 0;
}

}  // namespace

int kr_nfagent_add_mon_to_intf(uint32_t dov_id, mts_msg_t *, uint64_t, uint64_t gid, uint64_t, uint8_t *payload,
                               uint32_t len, void **, uint32_t *)
{
    static const char fn[] = "kr_nfagent_add_mon_to_intf";
    kr_nf_dpa_ses_t *ses = nullptr;
    if (kr_nfagent_get_ses(dov_id, &ses) != 0) {
        NF_ERR("DPANF_INVALID_ARG %s: Could not get session for DOV id %d\n", fn, (int)dov_id);
        return -1;
    }
    if (ses->state != KR_NF_SES_OPEN) {
        NF_ERR("DPANF_INTERNAL_ERR %s: Ignoring add mon to interface as the session  state is %u for DOV id %d\n", fn,
               (unsigned)ses->state, (int)dov_id);
        return fail(ses, 1);
    }
    // Tested before any id is allocated, so an empty message leaves the id map as it was.
    if (payload == nullptr) {
        NF_ERR("DPANF_INTERNAL_ERR %s failed data null\n", fn);
        return fail(ses, 1);
    }
    uint32_t lid = 0;
    bool fresh = false;
    // The binding carries the same global id as its monitor. For an installed monitor this finds
    // the existing id and takes nothing; otherwise the new id is noted on the record for the undo.
    if (change_local_id(ses, gid, &lid, &fresh) != 0) {
        NF_ERR("DPANF_INTERNAL_ERR NetFlow: Add monitor to intf  failed, cant alloc a local mon id for %llu for DOV id "
               "%d\n",
               (unsigned long long)gid, (int)dov_id);
        return fail(ses, 2);
    }
    kr_nf_config_t *rec = nullptr;
    const int crc = config_record(ses, dov_id, gid, KR_NF_DPA_SES_TYPE_ADD_MON_INST, fn,
                                  "DPANF_INTERNAL_ERR NetFlow: %s: kr_nf_config_t mem alloc failed for glbl mon id "
                                  "%llu for DOV id %d\n",
                                  "DPANF_INTERNAL_ERR NetFlow: %s: kr_nf_config_t malloc failed for global monitor id "
                                  "%llu for DOV id %d\n",
                                  &rec);
    note_local_id(ses, rec, lid, fresh);
    if (rec == nullptr) return fail(ses, crc);
    // The removal came first in this session. The change is refused before anything is sent to the
    // data path.
    if ((rec->flags & KR_NF_DPA_SES_TYPE_DEL_MON_INST) != 0) {
        NF_ERR("DPANF_INTERNAL_ERR NetFlow: ERROR %s: Add and delete for same monitor id %llu for DOV id %d\n", fn,
               (unsigned long long)gid, (int)dov_id);
        return fail(ses, 1);
    }
    kr_flow_mon_if_config_t *ifc = nullptr;
    uint8_t *buf = nullptr;
    // Starts with both pointers null, as binding may return before setting either, and they are
    // freed below in every case.
    int rc = binding(ses, rec, fn, gid, lid, dov_id, payload, len, false, &ifc, &buf);
    if (rc == 0) {
        rc = conf_call(KR_OP_NF_ADD_MONITOR_CONFIG, ses, buf, KR_NF_CONF_IF_BYTES);
        if (rc != 0) {
            NF_ERR("DPANF_INTERNAL_ERR %s monitor interface config add failed for DOV id %d\n", fn, (int)dov_id);
        } else {
            dump_interface(ifc);
            // Stored once the data path has accepted the binding. Verify looks the monitor up by
            // this name to take its reference.
            take_name(rec->name, ifc->flow_mon_name);
        }
    }
    heap_free(ifc);
    heap_free(buf);
    // The code, whether from the decode or from the data path, marks the session failed and is
    // also the answer.
    return rc == 0 ? 0 : fail(ses, rc);
}

int kr_nfagent_del_mon_from_intf(uint32_t dov_id, mts_msg_t *, uint64_t, uint64_t gid, uint64_t, uint8_t *payload,
                                 uint32_t len, void **, uint32_t *)
{
    static const char fn[] = "kr_nfagent_del_mon_from_intf";
    kr_nf_dpa_ses_t *ses = nullptr;
    if (kr_nfagent_get_ses(dov_id, &ses) != 0) {
        NF_ERR("DPANF_INVALID_ARG %s: Could not get session for DOV id %d\n", fn, (int)dov_id);
        return -1;
    }
    if (ses->state != KR_NF_SES_OPEN) {
        NF_ERR("DPANF_INTERNAL_ERR %s: Ignoring del mon as the session                       state is %u for DOV id "
               "%d\n",
               fn, (unsigned)ses->state, (int)dov_id);
        return fail(ses, 1);
    }
    if (payload == nullptr) {
        NF_ERR("DPANF_INTERNAL_ERR %s failed data null for DOV id %d\n", fn, (int)dov_id);
        return fail(ses, 1);
    }
    // Looked up and not allocated: a removal must refer to a known monitor. As no id is taken
    // here, there is also none to note for the undo.
    const uint32_t lid = kr_nf_map_get_lmon_id(gid, ses->tbl_id);
    if (lid == 0) {
        // Nothing to remove (a replay of a removal the host never saw): the
        // rest of the session still goes to the data path, which answering
        // the whole session without it would lose, with its ids.
        NF_DBG("Couldn't find mon to delete. Returning ok status for reinsert case DOV id %d\n", (int)dov_id);
        return 0;
    }
    kr_nf_config_t *rec = nullptr;
    const int crc = config_record(ses, dov_id, gid, KR_NF_DPA_SES_TYPE_DEL_MON_INST, fn,
                                  "DPANF_INTERNAL_ERR NetFlow: %s: kr_nf_config_t mem alloc failed for glbl mon id "
                                  "%llu for DOV id %d\n",
                                  "DPANF_INTERNAL_ERR NetFlow: %s: kr_nf_config_t malloc failed for global monitor id "
                                  "%llu for DOV id %d\n",
                                  &rec);
    if (rec == nullptr) return fail(ses, crc);
    // Logged without failing the session, so the removal goes on; the add handlers, which find the
    // removal already recorded, refuse instead.
    if ((rec->flags & (KR_NF_DPA_SES_TYPE_ADD_MON | KR_NF_DPA_SES_TYPE_ADD_NODE | KR_NF_DPA_SES_TYPE_ADD_MON_INST)) !=
        0)
        NF_ERR("DPANF_INTERNAL_ERR NetFlow: ERROR: %s:  Add and delete for same monitor id %llu for DOV id %d\n", fn,
               (unsigned long long)gid, (int)dov_id);
    kr_flow_mon_if_config_t *ifc = nullptr;
    uint8_t *buf = nullptr;
    int rc = binding(ses, rec, fn, gid, lid, dov_id, payload, len, true, &ifc, &buf);
    if (rc == 0) {
        // Tells the data path about the removal within the session. The agent's own reference is
        // released later, at commit.
        rc = conf_call(KR_OP_NF_DEL_MONITOR_FROM_INTF, ses, buf, KR_NF_CONF_IF_BYTES);
        if (rc != 0) {
            NF_ERR("DPANF_INTERNAL_ERR %s monitor del failed \n", fn);
        } else {
            // kr_nfagent_commit finds the monitor to release by this name.
            take_name(rec->name, ifc->flow_mon_name);
            NF_DBG("%s: for monitor %s\n", fn, rec->name);
        }
    }
    heap_free(ifc);
    heap_free(buf);
    return rc == 0 ? 0 : fail(ses, rc);
}
