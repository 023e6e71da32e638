// The LACP database, the agent's registration with the state-machine
// library, and the paths that build entries from the host's configuration.
#include "kr_lacp_db.h"

#include <cstdio>
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "kr_lacp_fsm_ac.h"
#include "kr_lacp_utils.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krlacpagent.h"
#include "krlog.h"

#define DB_ERR(...) KR_LOG(kr_debug_print_kr_lacp_db, KR_LVL_LOG, __VA_ARGS__)
#define DB_INFO(...) KR_LOG(kr_debug_print_kr_lacp_db, KR_LVL_INFO, __VA_ARGS__)
#define DB_TRACE(...) KR_LOG(kr_debug_print_kr_lacp_db, KR_LVL_DEBUG, __VA_ARGS__)

// Starts out null and nothing here assigns it. It must hold a real heap before the first entry is
// created, because port entries, channel entries and the user data of transactions are all freed
// to it.
kr_heap_t *kr_lacp_heap = KR_HEAP_NULL;

namespace {

// Indexed by LTL minus 17, so LTL 17 sits in slot 0 and LTL 48 in slot 31. Check kr_lacp_is_uplink
// before subtracting: a smaller LTL would wrap round to a huge unsigned index.
kr_lacp_port_t *lacp_port_table[KR_LACP_MAX_PORTS];
// Indexed by the channel number itself, 0 to 4095. KR_LACP_NO_CHANNEL (4096) is one past the end
// and must never be used as an index.
kr_lacp_channel_t *lacp_channel_table[KR_LACP_MAX_CHANNELS];

constexpr uint32_t KR_LTL_ACTUAL_VIEW = 1u << 25;   // the port's resolved settings
constexpr uint32_t KR_LINK_UP = 1;
constexpr uint32_t KR_LAST_SYSTEM_LTL = 16;

// The zero mode of a freshly cleared entry fails this test, so a port counts as unconfigured until
// a mode has been stored.
bool mode_ok(uint16_t mode) { return mode == KR_LACP_MODE_ACTIVE || mode == KR_LACP_MODE_PASSIVE; }

bool link_up(uint32_t ltl)
{
    uint32_t state = 0;
    // The view flag is ORed into the argument, above any uplink's number: LTL 17 is passed as
    // 0x02000011. A failed query reads as link down, so the protocol is not started on a port
    // whose state is unknown.
    return kr_lacp_dp_get_u32(KR_OP_GET_PORT_LINK_STATE, ltl | KR_LTL_ACTUAL_VIEW, &state) == 0 && state == KR_LINK_UP;
}

bool system_port(uint32_t ltl)
{
    uint32_t priv = 0;
    return kr_lacp_dp_get_u32(KR_OP_IS_PRIV_PORT, ltl, &priv) == 0 && priv != 0;
}

uint16_t current_state(const kr_lacp_port_t *p) { return p->fsm.cur_state; }

void free_entry(kr_lacp_port_t *p) { kr_heap_free(kr_lacp_heap, p); }

void port_started(kr_lacp_port_t *p, uint32_t channel_type)
{
    kr_lacp_dp_set_u32(KR_OP_SET_PORT_IS_LACP, p->ltl, 1);
    kr_lacp_dp_set_u32(KR_OP_SET_PORT_CHANNEL_TYPE, p->ltl, channel_type);
}

}  // namespace

int kr_lacp_dp_get_u32(uint32_t op, uint32_t arg, uint32_t *value)
{
    // The value crosses the data-path call as four little-endian bytes, so the result does not
    // depend on the host's byte order: 11 00 00 00 reads as 17.
    uint8_t w[4] = {};
    int rc = kr_agent_dpa_call(op, arg, KR_DPA_COPY_OUT, w, sizeof w, nullptr);
    if (rc == 0) *value = kr_get_le32(w);
    return rc;
}

int kr_lacp_dp_set_u32(uint32_t op, uint32_t arg, uint32_t value)
{
    uint8_t w[4];
    kr_put_le32(w, value);
    return kr_agent_dpa_call(op, arg, KR_DPA_COPY_IN, w, sizeof w, nullptr);
}

int kr_lacp_trigger_event(uint32_t word, uint32_t ltl, uint16_t event, uint32_t flags, kr_fsm_txn_id_t *txn)
{
    kr_fsm_txn_id_t scratch{};
    // The library is handed a valid id pointer even when the caller does not want the id. Clearing
    // it first keeps a stale id in the caller's variable from passing for a new transaction.
    kr_fsm_txn_id_t *out = txn != nullptr ? txn : &scratch;
    *out = {};
    int rc = kr_fsm_trigger_event(KR_LACP_FSM_USER, ltl, event, flags, 0, out);
    if (rc != 0) KR_LOG(word, KR_LVL_WARNING, "LTL %d : LACP FSM Event(%d) failed(%d) \n", (int)ltl, event, rc);
    return rc;
}

// ---- The tables ----

int kr_lacp_db_init(void)
{
    // Only the pointers are cleared and nothing is freed, so this belongs before the first create.
    // With entries present it would leak them; kr_lacp_db_exit is the way to empty the tables.
    memset(lacp_port_table, 0, sizeof lacp_port_table);
    memset(lacp_channel_table, 0, sizeof lacp_channel_table);
    DB_TRACE("Initialized LACP DB \n");
    return 0;
}

void kr_lacp_db_exit(uint32_t delete_host_cfg)
{
    // Ports go before channels because a channel may be freed only once its member ports are
    // unlinked, and deleting a port unlinks it.
    for (uint32_t ltl = KR_LACP_FIRST_LTL; ltl <= KR_LACP_LAST_LTL; ltl++)
        if (lacp_port_table[ltl - KR_LACP_FIRST_LTL] != nullptr) kr_lacp_db_port_delete(ltl, delete_host_cfg);
    for (uint32_t no = 0; no < KR_LACP_MAX_CHANNELS; no++)
        if (lacp_channel_table[no] != nullptr) kr_lacp_db_pc_delete(no);
    DB_INFO("LACP DB Exit completed\n");
}

kr_lacp_port_t *kr_lacp_db_get_port(uint32_t ltl)
{
    return kr_lacp_is_uplink(ltl) ? lacp_port_table[ltl - KR_LACP_FIRST_LTL] : nullptr;
}

kr_lacp_port_t *kr_lacp_db_port_create(uint32_t ltl)
{
    const char *fn = __func__;
    if (!kr_lacp_is_uplink(ltl)) {
        DB_ERR("LACP_AGENT_INV_ARGS %s: Invalid LTL(%d) passed to LACP Port Create\n", fn, (int)ltl);
        return nullptr;
    }
    // Creating twice is harmless: the existing entry comes back with its configuration and machine
    // state untouched, so callers cannot assume that a returned entry is blank.
    if (kr_lacp_port_t *old = lacp_port_table[ltl - KR_LACP_FIRST_LTL]) {
        DB_TRACE("LTL(%d): Entry Not NULL during LACP Port Create \n", (int)ltl);
        return old;
    }
    auto *p = static_cast<kr_lacp_port_t *>(kr_heap_alloc_internal(kr_lacp_heap, sizeof(kr_lacp_port_t), fn, __LINE__));
    if (p == nullptr) {
        DB_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to allocate lacp port entry for LTL %d\n", fn, (int)ltl);
        return nullptr;
    }
    memset(static_cast<void *>(p), 0, sizeof *p);
    // The machine's storage is embedded in the entry, so this pointer has to be in place before
    // kr_fsm_create_static and the entry must not move in memory afterwards.
    p->fsm_info.fsm_ptr = &p->fsm;
    // Clearing left channel 0 here, which is a valid channel number, so "none" has to be stored
    // explicitly.
    p->config.channel_no = KR_LACP_NO_CHANNEL;
    p->ltl = ltl;

    kr_fsm_init_arg_t arg{};
    arg.heap = kr_lacp_heap;
    // The machine's id is the LTL. kr_lacp_trigger_event passes the same number, and
    // kr_lacp_fsm_get_info maps it back to this entry.
    arg.rid = ltl;
    snprintf(arg.name, sizeof arg.name, "LACP FSM - LTL %d\n", (int)ltl);
    arg.table = &kr_lacp_fsm_state_table;
    arg.init_state = KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED;
    if (kr_fsm_create_static(&p->fsm_info, &arg) != 0) {
        DB_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to initialize LACP FSM for LTL %d\n", fn, (int)ltl);
        // No machine exists at this point, so the memory is released without kr_fsm_destroy; the
        // timer failure below has to undo both.
        free_entry(p);
        return nullptr;
    }
    // Each row pairs a timer field, given as a pointer to member, with its type and failure text,
    // so that one loop creates all five and shares one cleanup path. A new timer needs a row here.
    const struct {
        kr_lacp_timer_info_t kr_lacp_port_t::*rec;
        uint32_t type;
        const char *failure;
    } timers[] = {
        {&kr_lacp_port_t::periodic_tx_timer, KR_LACP_PERIODIC_TX_TIMER,
         "LACP_AGENT_INTERNAL_ERR %s: Failed to create periodic tx timer for ltl %d\n"},
        {&kr_lacp_port_t::partner_rx_timer, KR_LACP_PARTNER_RX_TIMER,
         "LACP_AGENT_INTERNAL_ERR %s: Failed to create partner rx timer for ltl %d\n"},
        {&kr_lacp_port_t::partner_sync_timer, KR_LACP_PARTNER_SYNC_TIMER,
         "LACP_AGENT_INTERNAL_ERR %s: Failed to create partner in sync timer for ltl %d\n"},
        {&kr_lacp_port_t::partner_hw_prog_timer, KR_LACP_PARTNER_HW_PROG_TIMER,
         "LACP_AGENT_INTERNAL_ERR %s: Failed to create partner hw wait timer for ltl %d\n"},
        {&kr_lacp_port_t::hw_prog_timer, KR_LACP_HW_PROG_TIMER,
         "LACP_AGENT_INTERNAL_ERR %s: Failed to create hw prog timer for ltl %d\n"},
    };
    for (const auto &t : timers) {
        if (kr_lacp_timer_create(&(p->*t.rec), t.type, p) != 0) {
            DB_ERR(t.failure, fn, (int)ltl);
            // Nothing runs yet: no timer is started and no transaction open.
            kr_fsm_destroy(&p->fsm_info, 0);
            free_entry(p);
            return nullptr;
        }
    }
    // The entry is published only once its machine and all its timers exist, so a lookup never
    // returns a half-built port.
    lacp_port_table[ltl - KR_LACP_FIRST_LTL] = p;
    DB_TRACE("Created LACP Port Entry for LTL %d\n", (int)ltl);
    return p;
}

int kr_lacp_db_port_delete(uint32_t ltl, uint32_t delete_host_cfg)
{
    const char *fn = __func__;
    if (!kr_lacp_is_uplink(ltl)) {
        DB_ERR("LACP_AGENT_INV_ARGS %s: Invalid LTL (%d) passed to LACP Port Delete\n", fn, (int)ltl);
        return -1;
    }
    kr_lacp_port_t *p = lacp_port_table[ltl - KR_LACP_FIRST_LTL];
    if (p == nullptr) {
        DB_TRACE("LACP Port Entry NULL for LTL %d during Port Delete\n", (int)ltl);
        return -1;
    }
    // Timers are stopped and the port leaves its channel while the entry is still whole. Freeing
    // it while linked would leave dangling neighbours in the channel's lists.
    kr_lacp_utils_clear_port(p);
    // Out of the table first: what its ending transactions answer reports
    // the port as gone.
    lacp_port_table[ltl - KR_LACP_FIRST_LTL] = nullptr;
    kr_fsm_destroy(&p->fsm_info, 0);
    // This comes after the machine is gone but before the free, since the call still reads the
    // entry.
    if (delete_host_cfg != 0) {
        DB_INFO("%s: Deleting LACP Host config for LTL %d\n", fn, (int)ltl);
        kr_lacp_agent_set_config(1, p);
    }
    free_entry(p);
    DB_TRACE("Destroyed LACP Port Entry for LTL %d\n", (int)ltl);
    return 0;
}

kr_lacp_channel_t *kr_lacp_db_pc_create(uint32_t channel_no)
{
    const char *fn = __func__;
    if (channel_no >= KR_LACP_MAX_CHANNELS) {
        DB_ERR("LACP_AGENT_INV_ARGS %s: Invalid Channel No (%d) for LACP PC Create\n", fn, (int)channel_no);
        return nullptr;
    }
    if (kr_lacp_channel_t *old = lacp_channel_table[channel_no]) {
        DB_ERR("LACP_AGENT_INTERNAL_ERR %s: Channel(%d): Entry Not NULL during Create \n", fn, (int)channel_no);
        return old;
    }
    auto *c = static_cast<kr_lacp_channel_t *>(
        kr_heap_alloc_internal(kr_lacp_heap, sizeof(kr_lacp_channel_t), fn, __LINE__));
    if (c == nullptr) {
        DB_ERR("LACP_AGENT_INTERNAL_E2 %s: Failed to alloc LACP Channel %d\n", fn, (int)channel_no);
        return nullptr;
    }
    // Zeroing also makes both member lists empty and the member count 0.
    memset(static_cast<void *>(c), 0, sizeof *c);
    c->channel_no = channel_no;
    if (kr_lacp_timer_create(&c->pc_sel_timer, KR_LACP_PC_SEL_TIMER, c) != 0) {
        kr_heap_free(kr_lacp_heap, c);
        return nullptr;
    }
    lacp_channel_table[channel_no] = c;
    DB_TRACE("Created LACP Channel Entry for Channel No %d\n", (int)channel_no);
    return c;
}

int kr_lacp_db_pc_delete(uint32_t channel_no)
{
    const char *fn = __func__;
    if (channel_no >= KR_LACP_MAX_CHANNELS) {
        DB_ERR("LACP_AGENT_INV_ARGS %s: Invalid Channel (%d) for LACP Channel delete\n", fn, (int)channel_no);
        return -1;
    }
    kr_lacp_channel_t *c = lacp_channel_table[channel_no];
    if (c == nullptr) {
        DB_ERR("LACP_AGENT_INTERNAL_ERR %s: Channel(%d): NULL during LACP Channel Delete\n", fn, (int)channel_no);
        return -1;
    }
    // The timer is embedded in the entry and has the entry as its owner, so it must be stopped
    // before the memory goes.
    kr_lacp_timer_stop(&c->pc_sel_timer);
    kr_heap_free(kr_lacp_heap, c);
    lacp_channel_table[channel_no] = nullptr;
    DB_TRACE("Destroyed LACP Channel Entry for Channel %d\n", (int)channel_no);
    return 0;
}

// A result of 0 means only that the number was valid. A channel without an entry also gives 0,
// with null stored, so callers must test *entry as well.
int kr_lacp_db_get_pc(uint32_t channel_no, kr_lacp_channel_t **entry)
{
    const char *fn = __func__;
    if (entry == nullptr) {
        DB_ERR("LACP_AGENT_INV_ARGS %s: NULL Args !!\n", fn);
        return -1;
    }
    if (channel_no >= KR_LACP_MAX_CHANNELS) {
        DB_ERR("LACP_AGENT_INV_ARGS %s: Invalid Channel No (%d) for GET LACP PC\n", fn, (int)channel_no);
        return -1;
    }
    *entry = lacp_channel_table[channel_no];
    return 0;
}

// Counted afresh from the table on each call, so there is no counter to keep in step with creates
// and deletes. A new entry is not counted, as its channel is 4096 and its mode 0.
uint32_t kr_lacp_get_num_offload(void)
{
    uint32_t n = 0;
    for (const kr_lacp_port_t *p : lacp_port_table)
        if (p != nullptr && kr_lacp_is_uplink(p->ltl) && p->config.channel_no < KR_LACP_MAX_CHANNELS && mode_ok(p->config.mode))
            n++;
    return n;
}

// ---- The host's own configuration ----

void kr_lacp_handle_dvs_add(void)
{
    const char *fn = __func__;
    DB_TRACE("LACP Handle called for DVS ADD Event\n");
    // The walk begins just below the first uplink, so LTL 17 can be the first port found.
    uint32_t ltl = KR_LAST_SYSTEM_LTL;
    for (;;) {
        uint8_t rec[4] = {};
        if (kr_agent_dpa_call(KR_OP_GET_NEXT_VALID_PORT, ltl, 1, rec, sizeof rec, nullptr) != 0) break;
        uint32_t next = kr_get_le32(rec);
        // Besides leaving the uplink range, an answer that does not advance ends the walk: if 20
        // were returned for 20, the loop would otherwise never finish.
        if (!kr_lacp_is_uplink(next) || next <= ltl) {
            DB_TRACE("%s: No more physical ports, last phy port %d\n", fn, (int)next);
            break;
        }
        ltl = next;
        uint8_t cfg[KR_LACP_HOST_CFG_SIZE] = {};
        // A failed read, a port without a channel or a failed create skips just that port, and the
        // walk goes on to the next one.
        if (kr_agent_dpa_call(KR_OP_LACP_GET_HOST_CONFIG, ltl, 1, cfg, sizeof cfg, nullptr) != 0) {
            DB_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to get LACP Host config for LTL %d\n", fn, (int)ltl);
        } else if (uint32_t channel = kr_get_le32(cfg + KR_LACP_HOST_CFG_CHANNEL); channel == 0) {
            DB_TRACE("%s: Skipping LTL %d for LACP Channel config\n", fn, (int)ltl);
        } else if (kr_lacp_port_t *p = kr_lacp_db_port_create(ltl); p == nullptr) {
            DB_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to create LACP Port for LTL %d\n", fn, (int)ltl);
        } else {
            // The host record counts channels from 1 and uses 0 for none, while the table counts
            // from 0: a stored 5 becomes channel 4. No upper bound is checked here;
            // kr_lacp_process_db passes over numbers above 4095.
            p->config.channel_no = channel - 1;
            p->config.mode = (uint16_t)kr_get_le32(cfg + KR_LACP_HOST_CFG_MODE);
            p->config.priority = (uint16_t)kr_get_le32(cfg + KR_LACP_HOST_CFG_PRIORITY);
            p->config.state = KR_LACP_PORT_STATE_UP;
            DB_TRACE("%s: Constructed LACP Port (DPA) for LTL %d :: Channel(%d), Mode(%d), Priority(%d)\n", fn,
                     (int)ltl, (int)p->config.channel_no, p->config.mode, p->config.priority);
            kr_lacp_handle_offload_enable();
        }
        if (ltl == KR_LACP_LAST_LTL) break;
    }
    // Runs once after the walk, however it ended, so the ports found before a failed call are
    // still started.
    kr_lacp_process_db();
}

void kr_lacp_handle_dvs_remove(void)
{
    DB_TRACE("LACP Handle called for DVS Remove Event\n");
    // The 0 keeps the stored host configuration, from which kr_lacp_handle_dvs_add can build the
    // entries again.
    kr_lacp_db_exit(0);
}

void kr_lacp_process_db(void)
{
    for (uint32_t slot = 0; slot < KR_LACP_MAX_PORTS; slot++) {
        kr_lacp_port_t *p = lacp_port_table[slot];
        if (p == nullptr) continue;
        const uint32_t ltl = p->ltl;
        if (!kr_lacp_is_uplink(ltl) || p->config.channel_no >= KR_LACP_MAX_CHANNELS || !mode_ok(p->config.mode)) {
            DB_TRACE("Proc LACP DB:LTL %d Channel(%d) Mode(%d) invalid\n", (int)ltl, (int)p->config.channel_no,
                     p->config.mode);
            continue;
        }
        // An aggregated port is left alone, since the steps below would first take its machine
        // down.
        if (current_state(p) == KR_LACP_ST_COLLECTING_AND_DISTRIBUTING) {
            DB_TRACE("Proc LACP DB:LTL %d's Protocol State already UP\n", (int)ltl);
            continue;
        }
        // Old transactions are ended before the down event, so none carries over into the restart.
        // Both steps precede the link and VLAN checks, so a port that fails those still ends up
        // with its protocol stopped.
        kr_fsm_purge_all_txns(&p->fsm_info, KR_LACP_TXN_PURGED_FOR_DOWN);
        kr_lacp_trigger_event(kr_debug_print_kr_lacp_db, ltl, KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0, nullptr);
        if (!link_up(ltl)) {
            DB_TRACE("Proc LACP DB:Link not UP for LTL %d\n", (int)ltl);
            continue;
        }
        if (!system_port(ltl)) {
            DB_TRACE("Proc LACP DB:LTL %d not System Port\n", (int)ltl);
            continue;
        }
        // Only -1 is a failure. A result of 1 means that a transaction stays open or waits, and
        // such a port must still be marked as running LACP below.
        if (kr_lacp_trigger_event(kr_debug_print_kr_lacp_db, ltl, KR_LACP_EV_LACP_ENABLED_AND_PORT_UP,
                                  KR_FSM_EV_START_TXN, nullptr) == -1) {
            DB_ERR("LACP_AGENT_INTERNAL_ERR %s: Proc LACP DB:Failed to start protocol for LTL %d\n", __func__, (int)ltl);
            continue;
        }
        DB_TRACE("Proc LACP DB:Started protocol for LTL %d\n", (int)ltl);
        // Active ports get type 5. The mode check at the top of the loop leaves passive as the
        // only other case, which gets 6.
        port_started(p, p->config.mode == KR_LACP_MODE_ACTIVE ? 5 : 6);
    }
}

// ---- The state-machine library's user 0 ----

int kr_lacp_fsm_init(void)
{
    kr_fsm_user_t u{};
    u.user = KR_LACP_FSM_USER;
    snprintf(u.name, sizeof u.name, "LACP Agent");
    u.get_fsm_info = kr_lacp_fsm_get_info;
    u.txn_complete = kr_lacp_fsm_txn_complete;
    if (kr_fsm_register_user(&u) != 0) {
        DB_ERR("LACP_AGENT_INTERNAL_E3 %s: FSM User Registration failed for LACP Agent\n", __func__);
        return -1;
    }
    DB_TRACE("Successfully registered LACP Agent as FSM User\n");
    return 0;
}

int kr_lacp_fsm_exit(void) { return kr_fsm_deregister_user(KR_LACP_FSM_USER); }

int kr_lacp_fsm_get_info(uint32_t rid, kr_fsm_info_t **info)
{
    const char *fn = __func__;
    if (info == nullptr) {
        DB_ERR("LACP_AGENT_INV_ARGS %s: INFO Arg NULL !!\n", fn);
        return -1;
    }
    kr_lacp_port_t *p = kr_lacp_db_get_port(rid);
    // This is also the answer for a port being deleted, because kr_lacp_db_port_delete empties the
    // slot before it destroys the machine.
    if (p == nullptr) {
        *info = nullptr;
        DB_ERR("LACP_AGENT_INTERNAL_ERR %s: Could not get LACP Entry for LTL %d\n", fn, (int)rid);
        return -1;
    }
    *info = &p->fsm_info;
    return 0;
}

void kr_lacp_fsm_txn_complete(kr_fsm_txn_t *txn, uint32_t status)
{
    if (txn == nullptr) return;
    DB_TRACE("TXN_Entry Completed: EVENTID(%d), USER(%d), RID(%d), Status (%d)\n", txn->event, txn->user,
             (int)txn->rid, (int)status);
    // The pending response is handled first because it is given the transaction, whose user data
    // is released just below.
    if (status != KR_LACP_TXN_RSP_TIMED_OUT) kr_lacp_agent_send_pending_response(txn, status);
    if (txn->user_data != 0) {
        DB_TRACE("Freeing up user transaction info %p\n", reinterpret_cast<void *>(txn->user_data));
        // The integer holds a pointer, so whoever attaches user data must allocate it from the
        // LACP heap and leave the freeing to this callback. Zeroing the field afterwards prevents
        // a second free through the same transaction.
        kr_heap_free(kr_lacp_heap, reinterpret_cast<void *>(txn->user_data));
        txn->user_data = 0;
    }
}
