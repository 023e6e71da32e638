// The DHCP snooping agent's start and stop, its download sessions, the aging
// timer and the counter-clearing and relay items (krdhcpsagent.h).
#include "krdhcpsagent.h"

#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "kr_dhcps_codecs.h"
#include "krdebug.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krdpanotify.h"
#include "krheap.h"
#include "krlog.h"
#include "krportagent.h"
#include "krsyslogagent.h"

// Runs the life cycle of the DHCP snooping agent and applies its simple configuration items. Init
// registers the notification handlers, then builds the aging buffer, the policy callbacks, the
// pool and the session table, and starts the timer last; exit stops the timer first and takes the
// rest down. In between, the open callback puts a record per session into the table, where the
// other session code finds it by id, and each timer tick asks the data path to age its bindings.
// Configuration items are decoded, then checked against their sender, and only then passed to the
// data path.
#define DHCPS_ERR(...) KR_LOG(kr_debug_print_krdhcpsagent, KR_LVL_LOG, __VA_ARGS__)
#define DHCPS_DBG(...) KR_LOG(kr_debug_print_krdhcpsagent, KR_LVL_DEBUG, __VA_ARGS__)

// Maps a session id to a pointer to its heap record, and the records belong to the agent. Null
// means that the agent is not running; open and find_session test for that.
kr_int32hash_tbl_t *session_info_table = nullptr;
// Supplies the entries of the session table, so it is created before the table and destroyed after
// it.
kr_mempool_t *dhcpsnoop_mempool = nullptr;
// Exchange buffer of the aging call, allocated once at start and reused by each tick. A tick that
// finds it null does nothing.
uint8_t *kr_dhcps_age_data = nullptr;
// Read only when the timer is started, so a new value takes effect at the next
// kr_dhcps_agent_timer_init.
uint32_t dhcps_age = 50;
kr_timer_handle_t dhcps_age_timer = nullptr;

// The declared size has to match the rows: a larger one would add zero-filled rows to what init
// installs, a smaller one would not compile.
const kr_pdl_callback_row_t kr_dhcp_snoop_pdl_callback_table_t[KR_DHCPS_PDL_CALLBACKS] = {
    {PDL_OPC_OPEN, kr_dhcpsnoop_agent_open},
    {PDL_OPC_ADD_POLICY, kr_dhcpsnoop_agent_add_plcy},
    {PDL_OPC_ADD_INST, kr_dhcpsnoop_agent_add_pinst},
    {PDL_OPC_VERIFY, kr_dhcpsnoop_agent_verify},
    {PDL_OPC_COMMIT, kr_dhcpsnoop_agent_commit},
    {PDL_OPC_STATS, kr_dhcpsnoop_agent_request_stats},
};

namespace {

// With the call pointer unset, callers get KR_DPA_BAD_ARG and handle it like any other failed
// call.
int dhcps_dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    return kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, arg, flags, buf, size, count) : (int)KR_DPA_BAD_ARG;
}

// Fits the aging handler to the timer's callback type; its argument and the handler's result are
// dropped.
void aging_tick(void *) { kr_dhcps_aging_timer_handler(); }

// Frees the policy nodes with their data and then the record itself, but does not touch the table:
// the caller has to remove or replace the entry that points here.
void free_session(kr_dhcps_ses_track_t *ses)
{
    // Bounded by the array size as well as by the count, so a count beyond the array cannot lead
    // the loop past its end.
    for (uint32_t i = 0; i < ses->plcy_count && i < KR_DHCPS_MAX_PLCY; i++) {
        pdl_usr_node_wrap_t *n = ses->plcy_arr[i];
        if (n == nullptr) continue;
        if (n->data != nullptr) kr_heap_free(kr_agent_heap, n->data);
        kr_heap_free(kr_agent_heap, n);
        ses->plcy_arr[i] = nullptr;
    }
    kr_heap_free(kr_agent_heap, ses);
}

// Items 26 to 28: one u32 switch (TLV 1), of which the data path takes one
// byte. 'decode' fills the caller's 4-byte record with the item's decoder.
using switch_decoder = uint32_t (*)(uint32_t *record, const uint8_t *payload, uint32_t length);

// Init and Decode are template arguments, so each instance is a plain function that fits
// switch_decoder, whatever its record type.
template <class R, uint32_t (*Init)(void *, uint32_t),
          uint32_t (*Decode)(R **, const tlv_array_t *, int32_t, uint32_t)>
uint32_t decode_switch(uint32_t *value, const uint8_t *payload, uint32_t length)
{
    R rec;
    Init(&rec, sizeof rec);
    R *p = &rec;
    // With TLVU_CALLER_RECORD the decoder fills the record on this stack, so there is nothing to
    // free.
    const uint32_t rc = Decode(&p, payload, static_cast<int32_t>(length), TLVU_CALLER_RECORD);
    *value = rec.enable;
    return rc;
}

int32_t relay_switch(mts_msg_t *msg, const uint8_t *payload, uint32_t length, const char *name, switch_decoder decode,
                     uint32_t op, const char *trace, const char *fail)
{
    uint32_t value = 0;
    // Decoding comes before the sender check, so a malformed payload gives its decoder code
    // whoever sent it, while a valid one from a sender that may not configure gives 0.
    const uint32_t rc = decode(&value, payload, length);
    if (rc != 0) {
        DHCPS_ERR("DHCPS_TLV_TO_STRUCT_FAIL %s: Failed in TLV to struct %d\n", name, (int)rc);
        return static_cast<int32_t>(rc);
    }
    // 'trace' and 'fail' are used as formats: the first must take one unsigned value, the second
    // one string.
    DHCPS_DBG(trace, (unsigned)value);
    if (!kr_dhcps_sender_configures(msg)) return 0;
    // Any non-zero value is on: 256 must not reach the data path as its low byte 0.
    uint8_t on = value != 0 ? 1 : 0;
    // One byte is passed, with its size as an argument, so no count pointer is needed.
    const int st = dhcps_dpa(op, 0, KR_DPA_COPY_IN, &on, sizeof on, nullptr);
    if (st != 0) DHCPS_ERR(fail, name);
    return st;
}

}  // namespace

// ---- Start and stop ---------------------------------------------------------------------------

namespace {

// Shared by a failed start and by the normal exit. Each type must be paired with the same handler
// as in kr_dhcps_agent_init, so a new registration needs its line here.
void unregister_notifications(void)
{
    kr_dpa_unregister_notification(KR_DP_NOTIFY_DHCPS_CLEARED, kr_dhcp_clear_bt_bulk_export_handler);
    kr_dpa_unregister_notification(KR_DP_NOTIFY_DHCPS_SYSLOG, kr_dhcps_syslog_notify_handler);
    kr_dpa_unregister_notification(KR_DHCPS_NOTIFY_PORT_SHUT, kr_dhcps_port_shut_handler);
    kr_dpa_unregister_notification(KR_DP_NOTIFY_DHCPS_BINDING, kr_dhcp_bt_dynamic_export_handler);
}

// What a start had done when it failed, undone in reverse: a failed start
// leaves no callback that could reach the agent's missing state.
enum start_stage { STARTED_NOTIFY, STARTED_AGE_DATA, STARTED_PDL, STARTED_POOL };

// Enters at the last stage that was completed and falls through the earlier ones. STARTED_PDL, for
// example, uninstalls the callbacks, frees the aging buffer and unregisters the handlers, but
// leaves the pool alone because there is none yet.
void undo_start(start_stage done)
{
    switch (done) {
    case STARTED_POOL:
        kr_mempool_destroy(dhcpsnoop_mempool);
        dhcpsnoop_mempool = nullptr;
        [[fallthrough]];
    case STARTED_PDL:
        kr_uninstall_pdl_callback_table(PDL_USER_DHCP);
        [[fallthrough]];
    case STARTED_AGE_DATA:
        kr_heap_free(kr_agent_heap, kr_dhcps_age_data);
        kr_dhcps_age_data = nullptr;
        [[fallthrough]];
    case STARTED_NOTIFY:
        unregister_notifications();
    }
}

}  // namespace

// Returns 0 when everything is up. On failure it returns -1 or the installer's code, after undoing
// what had been built.
int kr_dhcps_agent_init(void)
{
    DHCPS_DBG("%s\n", __func__);
    kr_dpa_register_notification(KR_DP_NOTIFY_DHCPS_BINDING, kr_dhcp_bt_dynamic_export_handler, 13);
    kr_dpa_register_notification(KR_DHCPS_NOTIFY_PORT_SHUT, kr_dhcps_port_shut_handler, 8);
    kr_dpa_register_notification(KR_DP_NOTIFY_DHCPS_SYSLOG, kr_dhcps_syslog_notify_handler, 48);
    kr_dpa_register_notification(KR_DP_NOTIFY_DHCPS_CLEARED, kr_dhcp_clear_bt_bulk_export_handler, 4);
    kr_dhcps_age_data = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, KR_DHCPS_AGE_DATA_SIZE));
    if (kr_dhcps_age_data == nullptr) {
        DHCPS_ERR("DHCPS_MEMORY_FAIL %s: Failed to allocate mem for kr_dhcps_age_data\n", __func__);
        // Each failure names the last stage that succeeded, not the one that failed; naming the
        // failed one would undo something that does not exist.
        undo_start(STARTED_NOTIFY);
        return -1;
    }
    const int rc = kr_install_pdl_callback_table(PDL_USER_DHCP, KR_DHCPS_PDL_CALLBACKS, kr_dhcp_snoop_pdl_callback_table_t);
    if (rc != 0) {
        DHCPS_ERR("DHCPS_PDL_CALLBACK_FAIL krdhcpsnoopagent: DHCP SNOOP Installing PDL callback table failed\n");
        undo_start(STARTED_AGE_DATA);
        return rc;
    }
    // The entries carry a record pointer: native width, where the layout of
    // the messages' era had 4 bytes.
    dhcpsnoop_mempool = kr_int32hash_mempool_create("DHCP SNOOP ", sizeof(void *));
    if (dhcpsnoop_mempool == nullptr) {
        DHCPS_ERR("DHCPS_MEMORY_FAIL krdhcpsnoopagent: Allocating mempool for dhcp snoop map failed\n");
        undo_start(STARTED_PDL);
        return -1;
    }
    // The value size must equal the one the pool was created with above; both are one pointer, 8
    // bytes on a 64-bit platform.
    session_info_table =
        kr_int32hash_tbl_create(kr_agent_heap, KR_DHCPS_SES_BUCKETS, nullptr, sizeof(void *), dhcpsnoop_mempool);
    if (session_info_table == nullptr) {
        DHCPS_ERR("DHCPS_MEMORY_FAIL krdhcpsnoopagent: Creating the dhcp snoop session table failed\n");
        undo_start(STARTED_POOL);
        return -1;
    }
    // The timer starts last, so a tick cannot run before the aging buffer and the tables are
    // there, and no undo stage has to cancel it.
    kr_dhcps_agent_timer_init();
    return 0;
}

// Code 0 means a normal end and returns 0. Any other code is only logged, with its own text for
// code 1, and returns 1.
int kr_dhcps_agent_do_exit(uint32_t code)
{
    if (code == 0) return 0;
    if (code == 1)
        DHCPS_ERR("DHCPS_INIT_FAIL kr_dhcps_agent_init fail code %d\n", (int)code);
    else
        DHCPS_ERR("DHCPS_INVALID_FAILURE_CODE Invalid failure code %d in %s\n", (int)code, __func__);
    return 1;
}

int kr_dhcps_agent_exit(void)
{
    DHCPS_DBG("%s\n", __func__);
    // The timer goes first, so that no tick can use the aging buffer freed on the next line.
    kr_dhcps_agent_timer_exit();
    if (kr_dhcps_age_data != nullptr) kr_heap_free(kr_agent_heap, kr_dhcps_age_data);
    kr_dhcps_age_data = nullptr;
    unregister_notifications();
    kr_dhcps_agent_do_exit(0);
    // Reached after a failed start or a second exit. The steps above tolerate that state, and the
    // function ends with 1 without touching the callbacks or the pool.
    if (session_info_table == nullptr) {
        kr_assert_bad("session_info_table != NULL", __FILE__, __LINE__);
        DHCPS_ERR("DHCPS_SESSION_FAIL: Assert: session_info_table is not NULL\n");
        return 1;
    }
    for (uint32_t b = 0; b < session_info_table->nbuckets; b++) {
        kr_int32_list_t *bucket = &session_info_table->buckets[b];
        // The key is not advanced by the loop; each pass takes the current head of the bucket and
        // removes it until the bucket is empty.
        for (uint32_t key = 0; bucket->first != nullptr;) {
            // The smallest key first: a walk from 0 misses key 0 itself.
            key = bucket->first->key;
            kr_dhcps_ses_track_t *ses = nullptr;
            if (kr_int32_list_get_data(bucket, key, &ses) == 0 && ses != nullptr) free_session(ses);
            // Leaving is necessary here: with the entry still at the head, the loop would pick the
            // same key again.
            if (kr_int32_list_remove(bucket, key) != 0) {
                DHCPS_ERR("DHCPS_REMOVE_ENTRY_FAIL krdhcpagent: Couldn't remove DHCP dpa ses from hashtable. \n");
                return -1;
            }
        }
    }
    // The table has to go before the pool, because its entries were taken from there.
    kr_int32hash_tbl_destroy(session_info_table);
    session_info_table = nullptr;
    // Until this call the callbacks are still installed, but an open would find the table null and
    // be refused.
    kr_uninstall_pdl_callback_table(PDL_USER_DHCP);
    if (dhcpsnoop_mempool == nullptr) {
        kr_assert_bad("dhcpsnoop_mempool != NULL", __FILE__, __LINE__);
        return 1;
    }
    const int rc = kr_mempool_destroy(dhcpsnoop_mempool);
    dhcpsnoop_mempool = nullptr;
    return rc;
}

// ---- Aging ------------------------------------------------------------------------------------

int kr_dhcps_agent_timer_init(void)
{
    DHCPS_DBG("%s\n", __func__);
    // The period is passed as seconds times 1000: the initial 50 becomes 50000.
    dhcps_age_timer = kr_platform_timer_start_periodic(aging_tick, nullptr, dhcps_age * 1000, "kr_dhcps_dpa_aging_timer");
    return 0;
}

int kr_dhcps_agent_timer_exit(void)
{
    // A null handle is skipped and the handle is cleared after cancelling, so the function can run
    // without a started timer or twice in a row.
    if (dhcps_age_timer != nullptr) kr_platform_timer_cancel(dhcps_age_timer);
    dhcps_age_timer = nullptr;
    return 0;
}

int kr_dhcps_aging_timer_handler(void)
{
    if (kr_dhcps_age_data == nullptr) return 0;
    // The data path copies its answer into this same buffer, so the previous tick's answer has to
    // be wiped before the next request.
    memset(kr_dhcps_age_data, 0, KR_DHCPS_AGE_DATA_SIZE);
    kr_put_le32(kr_dhcps_age_data + KR_DHCPS_EXP_NUM_ENTRIES, 1);
    uint32_t count = KR_DHCPS_AGE_DATA_SIZE;
    const int st = dhcps_dpa(KR_OP_DHCPS_BT_AGE, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED,
                             kr_dhcps_age_data, 0, &count);
    // A failure is logged and not returned, and the periodic timer tries again at the next tick.
    if (st != 0) DHCPS_ERR("DHCPS_BT_AGE_FAIL %s failed : error[%d]\n", "kr_dhcps_aging_timer_handler", st);
    return 0;
}

// ---- Sessions ---------------------------------------------------------------------------------

kr_dhcps_ses_track_t *kr_dhcps_find_session(uint32_t session_id)
{
    // Gives null both for a missing table and for an unknown id. The record still belongs to the
    // table, and the pointer is valid only until the session is closed or replaced.
    if (session_info_table == nullptr) return nullptr;
    kr_dhcps_ses_track_t *ses = nullptr;
    if (kr_int32hash_tbl_read(session_info_table, session_id, &ses) != 0) return nullptr;
    return ses;
}

// Creates the record for a session and enters it in the table. It returns -1, with nothing left
// allocated, when there is no table, no memory or no way to add the entry.
int kr_dhcpsnoop_agent_open(uint32_t, mts_msg_t *, uint64_t session_id, uint64_t, uint64_t, uint8_t *, uint32_t,
                            void **, uint32_t *)
{
    // Without a running agent there is no table to track the session in.
    if (session_info_table == nullptr) {
        DHCPS_ERR("DHCPS_SESSION_FAIL %s: no session table\n", __func__);
        return -1;
    }
    auto *ses = static_cast<kr_dhcps_ses_track_t *>(kr_heap_alloc(kr_agent_heap, sizeof(kr_dhcps_ses_track_t)));
    DHCPS_DBG("krdhcpagent: Opening new session.session_id=%d\n", (int)session_id);
    if (ses == nullptr) {
        DHCPS_ERR("DHCPS_NULL_POINTER %s:ses_track is NULL.\n", __func__);
        return -1;
    }
    DHCPS_DBG("krdhcpsnoopagent: Initializing new session state\n");
    // free_session relies on this zero fill: unused policy slots must be null and the count 0
    // until policies are added.
    memset(ses, 0, sizeof *ses);
    DHCPS_DBG("krdhcpsnoopagent: Initializing new session done\n");
    // The table is keyed by 32 bits, so only the low half of the id counts: 0x100000005 is tracked
    // as 5.
    ses->session_id = static_cast<uint32_t>(session_id);
    ses->state = 1;
    ses->plcy_count = 0;
    // A session id opened twice would lose the first record: free it.
    kr_dhcps_ses_track_t *old = kr_dhcps_find_session(ses->session_id);
    // The address of the pointer is passed because the table stores the pointer itself as its
    // value. If the add fails, only the new record is freed and the old one is left alone.
    if (kr_int32hash_tbl_add(session_info_table, ses->session_id, &ses) != 0) {
        DHCPS_ERR("DHCPS_SESSION_FAIL %s: session %d not tracked\n", __func__, (int)session_id);
        kr_heap_free(kr_agent_heap, ses);
        return -1;
    }
    // The old record was looked up before the add, since afterwards the id leads to the new one,
    // and it is freed only once the add has succeeded.
    if (old != nullptr) free_session(old);
    DHCPS_DBG("krdhcpagent: Opened new session with DP session id %d\n", (int)session_id);
    return 0;
}

// Removes the entry before freeing the record. If the removal fails the record is kept, because
// the table would otherwise point to freed memory.
int kr_dhcpsnoop_agent_close(uint32_t session_id)
{
    DHCPS_DBG("krdhcpagent: In ses_close\n");
    kr_dhcps_ses_track_t *ses = kr_dhcps_find_session(session_id);
    if (ses == nullptr) {
        DHCPS_ERR("DHCPS_RETRIEVE_SESSION_FAIL krdhcpagent: Couldn't retrieve DHCP dpa ses\n");
        return -1;
    }
    if (kr_int32hash_tbl_remove(session_info_table, session_id) != 0) {
        DHCPS_ERR("DHCPS_REMOVE_ENTRY_FAIL krdhcpagent: Couldn't remove DHCP dpa ses from hashtable. \n");
        return -1;
    }
    free_session(ses);
    return 0;
}

// Answers success without reading the payload or setting the output parameters; the verify and
// stats callbacks below do the same.
int kr_dhcpsnoop_agent_add_pinst(uint32_t, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, void **,
                                 uint32_t *)
{
    return 0;
}

int kr_dhcpsnoop_agent_verify(uint32_t, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, void **,
                              uint32_t *)
{
    return 0;
}

int kr_dhcpsnoop_agent_request_stats(uint32_t, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t,
                                     void **, uint32_t *)
{
    return 0;
}

// ---- Counter-clearing and relay items ----------------------------------------------------------

bool kr_dhcps_sender_configures(mts_msg_t *msg)
{
    // Starts at zero so that the refusal below has a defined address to print when there is no
    // message.
    uint8_t mac[6] = {};
    // All three conditions must hold, and only an answer of exactly 1 allows the sender. Callers
    // skip the data path call on false and answer 0, so a refusal is not reported as an error.
    if (msg != nullptr && mts_mac_saddr_get(msg, mac) == 0 && kr_dov_config_allowed(kr_mac(mac)) == 1) return true;
    DHCPS_DBG("krdhcpsagent: %02x:%02x:%02x:%02x:%02x:%02x may not configure: NOT Applying config to DP\n", mac[0],
              mac[1], mac[2], mac[3], mac[4], mac[5]);
    return false;
}

int32_t kr_dhcps_clear_stats_handler(mts_msg_t *msg, const uint8_t *, uint32_t)
{
    DHCPS_DBG("kr_dhcps_clear_stats_handler: Got call to clear stats\n");
    if (!kr_dhcps_sender_configures(msg)) return 0;
    // The data path's status is returned as it is. The call carries no buffer, only the operation.
    return dhcps_dpa(KR_OP_DHCPS_CLEAR_DHCP_STATS, 0, KR_DPA_ARG_ONLY, nullptr, 0, nullptr);
}

// This handler and the two after it differ only in record type, operation and texts; the decoding,
// the sender check and the reduction to one byte are in relay_switch.
int32_t kr_dhcps_relay_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    return relay_switch(msg, payload, length, "kr_dhcps_relay_handler",
                        decode_switch<kr_dhcp_snoop_relay_cfg_t, kr_dhcp_snoop_relay_init, kr_dhcp_snoop_relay_to_struct>,
                        KR_OP_DHCPS_ENABLE_DHCP_RELAY, "kr_dhcps_relay_handler: DHCP relay is set to: <%u>\n",
                        "DHCPS_RELAY_FAIL %s: Relay config Failed\n");
}

int32_t kr_dhcps_global_opt82_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    return relay_switch(msg, payload, length, "kr_dhcps_global_opt82_handler",
                        decode_switch<kr_dhcp_snoop_global_opt82_t, kr_dhcp_snoop_global_opt82_init,
                                      kr_dhcp_snoop_global_opt82_to_struct>,
                        KR_OP_DHCPS_ENABLE_GLOBAL_OPT82, "kr_dhcps_global_opt82_handler: Option 82 is set to: <%u>\n",
                        "DHCPS_RELAY_OPT82_FAIL %s: Snooping opt82 config Failed\n");
}

int32_t kr_dhcps_relay_opt82_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    return relay_switch(msg, payload, length, "kr_dhcps_relay_opt82_handler",
                        decode_switch<kr_dhcp_snoop_relay_opt82_t, kr_dhcp_snoop_relay_opt82_init,
                                      kr_dhcp_snoop_relay_opt82_to_struct>,
                        KR_OP_DHCPS_ENABLE_RELAY_OPT82,
                        "kr_dhcps_relay_opt82_handler: Relay Option 82 is set to: <%u>\n",
                        "DHCPS_RELAY_OPT82_FAIL %s: Relay opt82 config Failed\n");
}

int32_t kr_dhcps_relay_helper_addr_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    // With flags 0 the decoder allocates the record, unlike in decode_switch, so it has to be
    // freed at the end on every path, a failed decode included.
    kr_dhcp_snoop_relay_helper_addr_t *rec = nullptr;
    int32_t rc = static_cast<int32_t>(
        kr_dhcp_snoop_relay_helper_addr_to_struct(&rec, payload, static_cast<int32_t>(length), 0));
    if (rc != 0) {
        DHCPS_ERR("DHCPS_TLV_TO_STRUCT_FAIL %s: Failed in TLV to struct %d\n", __func__, (int)rc);
    } else if (rec != nullptr) {
        DHCPS_DBG("kr_dhcps_relay_helper_addr: Relay Address is set to: <%u>\n", (unsigned)rec->server_ip);
        // This logs the count as announced, before it is limited below.
        DHCPS_DBG("%s: num entries: <%u>\n", __func__, (unsigned)rec->num_ports);
        // The decoder sized the record by the port TLVs that came; a count
        // that promises more must not be read past them.
        const int32_t room = kr_dhcp_snoop_relay_helper_addr_get_struct_sz(payload, static_cast<int32_t>(length));
        // The record is 12 fixed bytes and 4 per port. A size of 20 holds 2 ports, so an announced
        // 5 is reduced to 2; a size of 12 or less gives 0 and keeps the subtraction from wrapping
        // as unsigned.
        const uint32_t held = room > 12 ? static_cast<uint32_t>(room - 12) / 4 : 0;
        if (rec->num_ports > held) rec->num_ports = held;
        for (uint32_t i = 0; i < rec->num_ports; i++) {
            DHCPS_DBG("%s: ifindex: <%u>\n", __func__, (unsigned)rec->ports[i]);
            // Translated in place, so the loop must run exactly once and before the record is
            // handed to the data path.
            rec->ports[i] = kr_ifindex_to_lltl(rec->ports[i]);
        }
        if (kr_dhcps_sender_configures(msg)) {
            // The length follows the limited count, 12 + 4 * 2 = 20 for two ports, so the data
            // path is not told of more bytes than the record holds.
            uint32_t count = 12 + 4 * rec->num_ports;
            rc = dhcps_dpa(KR_OP_DHCPS_SET_RELAY_HELPER_ADDR, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, rec, 0, &count);
            if (rc != 0) DHCPS_ERR("DHCPS_RELAY_HELPER_FAIL %s: Relay Helper Address Config Failed\n", __func__);
        }
    }
    if (rec != nullptr) kr_heap_free(kr_agent_heap, rec);
    // Carries the decoder's code or the data path's status; a refused sender leaves it at 0.
    return rc;
}
