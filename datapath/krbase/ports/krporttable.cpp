// The port table: its allocation, start and stop, its locks, the plain
// accessors and the enumeration of ports.
#include "krporttable.h"

#include <cstring>

#include "kr_bytes.h"
#include "krlacp.h"
#include "krlog.h"

// Owns the global port table and its companion tables, from allocation to release, and answers
// per-port queries on them. kr_table_init allocates the memory first; kr_porttable_init then fills
// in defaults and creates the locks, and kr_porttable_exit has to run before kr_table_exit, since
// it walks the entries to destroy their ports and locks. In between, the accessors find an entry
// by its LTL, move one value between the entry and the caller's buffer and return a KR_DPA status.
// The enumeration functions walk the table directly by index, so they test the table pointer
// themselves.
uint32_t kr_debug_print_krporttable = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krport = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportchannel = KR_DEBUG_DEFAULT;

// rq9v's lock domain, imported by the module.
extern "C" vmk_LockDomainID kr_dp_lock_class;

// The values are positional, so their order has to follow the fields of kr_port_settings_t: a
// field inserted in the middle of that type shifts each later value here.
const kr_port_settings_t pg_port_init = {
    1,                    // native_vlan
    0,                    // cbl_state
    KR_PORT_MODE_ACCESS,  // port_mode
    KR_PORT_TYPE_NONE,    // port_type
    KR_PORT_STATE_DOWN,   // port_state
    KR_PORT_STATE_DOWN,   // admin_state
    0,                    // veth_pinning
    0xFFFF,               // port_speed
    0xFF,                 // port_duplex
    0xFF,                 // port_auto_neg
    1,                    // mtu
    nullptr,              // cbl_trunk_state
};

// Null means that no table is allocated. The start, stop and enumeration code tests for this, and
// kr_table_exit sets it back to null after the release.
kr_port_entry_t *kr_port_table_p = nullptr;
kr_qos_port_t *kr_qos_port_table = nullptr;
kr_nf_port_policy_t *kr_nf_port_policy_table = nullptr;
kr_vlan_set_t kr_uplink_table[KR_UPLINK_TABLE_ROWS];
// Runs parallel to kr_portchannel_table_lock: the lock at an index guards the entry at the same
// index, so both arrays keep the size KR_MAX_PC.
kr_portchannel_entry_t kr_portchannel_table[KR_MAX_PC];
vmk_Lock kr_portchannel_table_lock[KR_MAX_PC];
kr_inb_phys_port_table_t kr_inb_phys_port_table;
uint32_t kr_ltl_l3_ctrl = 0;
uint32_t kr_ltl_veth = 0;

// The PT_ and PORT_ messages go under two separate debug words, so that each group can be switched
// without the other.
#define PT_ERR(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define PT_TRACE(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_TRACE, __VA_ARGS__)
#define PORT_ERR(...) KR_LOG(kr_debug_print_krport, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define PORT_TRACE(...) KR_LOG(kr_debug_print_krport, KR_PORT_LVL_TRACE, __VA_ARGS__)

// ---- Locks ------------------------------------------------------------------------------------

int kr_port_rwlock_create(vmk_Lock *lock, const char *fn, uint32_t rank)
{
    // Returns 0 with the new lock in '*lock', or -1. On a failed creation '*lock' is null, and the
    // lock, unlock and destroy functions below rely on that null to recognise a lock that was not
    // made.
    if (KR_ASSERT_FAILS(lock != NULL)) return -1;
    *lock = nullptr;
    char text[30];
    vmk_StringFormat(text, sizeof(text), nullptr, "rix_%s", fn);
    vmk_SpinlockCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    props.heapID = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    vmk_NameInitialize(&props.name, text);
    props.type = VMK_SPINLOCK_RW;
    props.domain = kr_dp_lock_class;
    // Within a domain the kernel expects locks to be taken in rising rank. An entry's rw_lock has
    // rank 3 and its portblock_lock rank 9, so code that needs both takes rw_lock first.
    props.rank = rank;
    if (vmk_SpinlockCreate(&props, lock) != VMK_OK) {
        *lock = nullptr;
        PORT_ERR("PORTTABLE_INTERNAL_ERR %s: cannot create lock %s", __func__, text);
        return -1;
    }
    return 0;
}

// Takes the address of the handle so that it can clear it: a second call on the same lock, or a
// call on one that was never created, does nothing.
void kr_port_rwlock_destroy(vmk_Lock *lock)
{
    if (lock == nullptr || *lock == nullptr) return;
    vmk_SpinlockDestroy(*lock);
    *lock = nullptr;
}

// A lock that could not be made is reported and not taken.
void kr_port_trunk_read_lock(kr_port_entry_t *entry)
{
    if (KR_ASSERT_FAILS(entry->rw_lock != NULL)) return;
    vmk_SpinlockReadLock(entry->rw_lock);
    // The count goes up only once the lock is held, and the unlock lowers it after the release.
    // Both sides skip it when the lock is null, so it stays balanced.
    wyr_platform_incr_rq9_lock_count(1, __func__, __LINE__);
}

void kr_port_trunk_read_unlock(kr_port_entry_t *entry)
{
    // Returns without a report, because the matching lock call has already asserted on the missing
    // lock and taken nothing.
    if (entry->rw_lock == nullptr) return;
    vmk_SpinlockReadUnlock(entry->rw_lock);
    wyr_platform_incr_rq9_lock_count(-1, __func__, __LINE__);
}

void kr_port_trunk_write_lock(kr_port_entry_t *entry)
{
    if (KR_ASSERT_FAILS(entry->rw_lock != NULL)) return;
    vmk_SpinlockWriteLock(entry->rw_lock);
    wyr_platform_incr_rq9_lock_count(1, __func__, __LINE__);
}

void kr_port_trunk_write_unlock(kr_port_entry_t *entry)
{
    // Mirrors the write lock: with no lock nothing was taken or counted, so there is nothing to
    // release or count down.
    if (entry->rw_lock == nullptr) return;
    vmk_SpinlockWriteUnlock(entry->rw_lock);
    wyr_platform_incr_rq9_lock_count(-1, __func__, __LINE__);
}

// ---- Port channels ------------------------------------------------------------------------

void kr_pc_table_entry_init(uint32_t index)
{
    // An index past the table is ignored. A valid one gets its entry reset under the write lock
    // when that lock exists, and without it otherwise, so a failed lock creation does not keep the
    // entry from being initialised.
    if (index >= KR_MAX_PC) return;
    vmk_Lock lock = kr_portchannel_table_lock[index];
    if (lock != nullptr) {
        vmk_SpinlockWriteLock(lock);
        wyr_platform_incr_rq9_lock_count(1, "kr_get_pc_entry_wlock", __LINE__);
    }
    kr_portchannel_entry_t *pce = &kr_portchannel_table[index];
    memset(pce, 0, sizeof(*pce));
    pce->pc_ltl = 0;
    // Has to follow the memset, which would wipe it: a free entry is marked by KR_PC_CHANNEL_FREE
    // in its channel number.
    pce->channel_number = KR_PC_CHANNEL_FREE;
    if (lock != nullptr) {
        vmk_SpinlockWriteUnlock(lock);
        wyr_platform_incr_rq9_lock_count(-1, "kr_rel_pc_entry_wlock", __LINE__);
    }
}

void kr_port_channel_table_init(void)
{
    for (uint32_t i = 0; i < KR_MAX_PC; i++) kr_pc_table_entry_init(i);
}

// ---- Allocation ----------------------------------------------------------------------------

static void *table_alloc(uint32_t bytes)
{
    // The memory comes back zeroed, or null on failure. Later code counts on the zeroes:
    // kr_port_table_init sets only some of the fields and leaves the rest as they are here.
    void *p = kr_heap_alloc(kr_datapath_heap, bytes);
    if (p != nullptr) memset(p, 0, bytes);
    return p;
}

static void table_free(void *p)
{
    if (p != nullptr) kr_heap_free(kr_datapath_heap, p);
}

// Allocates in steps and undoes the finished ones in reverse when a later one fails, so that on -1
// the table pointers set here are null again. It has to succeed before kr_porttable_init can set
// up any port.
int kr_table_init(void)
{
    kr_port_table_p = static_cast<kr_port_entry_t *>(table_alloc(KR_PORT_TABLE_SIZE * sizeof(kr_port_entry_t)));
    if (kr_port_table_p == nullptr) {
        PORT_ERR("PORTTABLE_NO_MEM %s: cannot allocate the port table", __func__);
        return -1;
    }
    // The QoS rows hold locks and pointers: they start cleared.
    kr_qos_port_table = static_cast<kr_qos_port_t *>(table_alloc(kr_qos_port_table_bytes));
    if (kr_qos_port_table == nullptr) {
        PORT_ERR("PORTTABLE_NO_MEM %s: cannot allocate the QoS port table", __func__);
        goto free_port_table;
    }
    if (kr_qos_queue_init() != 0) {
        PORT_ERR("PORTTABLE_INTERNAL_ERR %s: QoS queue tables failed", __func__);
        // The queue tables reported failure themselves, so kr_qos_queue_exit is not called on this
        // path; only the two allocations made before are released.
        goto free_qos_table;
    }
    kr_nf_port_policy_table = static_cast<kr_nf_port_policy_t *>(table_alloc(kr_nf_port_policy_table_bytes));
    if (kr_nf_port_policy_table == nullptr) {
        PORT_ERR("PORTTABLE_NO_MEM %s: cannot allocate the flow policy table", __func__);
        // At this point the queue setup has succeeded, so it has to be undone here; the labels
        // below release only the two tables.
        kr_qos_queue_exit();
        goto free_qos_table;
    }
    return 0;

// The labels fall through: entering here frees the QoS table and then the port table, while a
// failure of the QoS allocation itself enters at free_port_table.
free_qos_table:
    table_free(kr_qos_port_table);
    kr_qos_port_table = nullptr;
free_port_table:
    table_free(kr_port_table_p);
    kr_port_table_p = nullptr;
    return -1;
}

// Run this after kr_porttable_exit. The locks are reachable only through the port entries, so once
// the port table is freed they can no longer be destroyed.
void kr_table_exit(void)
{
    table_free(kr_qos_port_table);
    kr_qos_port_table = nullptr;
    table_free(kr_nf_port_policy_table);
    kr_nf_port_policy_table = nullptr;
    kr_qos_queue_exit();
    table_free(kr_port_table_p);
    kr_port_table_p = nullptr;
}

// ---- Start and stop ---------------------------------------------------------------------------

static void uplink_table_clear(void)
{
    for (kr_vlan_set_t &row : kr_uplink_table) {
        // Each row carries its own byte size, which the VLAN set helpers check before they touch a
        // bit. Clearing therefore writes the size along with the bits; a row left with size 0
        // would be refused.
        row.size = KR_VLAN_BM_SIZE;
        memset(row.bits, 0, sizeof(row.bits));
    }
}

// Maps a port to its row in kr_uplink_table: physical ports count from KR_LTL_PHYS_FIRST, port
// channels from 529. Any other LTL has no row and gives null, which callers have to handle. The
// index is not checked against KR_UPLINK_TABLE_ROWS, so a change to an LTL range needs a look at
// both the offset and the row count.
kr_vlan_set_t *kr_uplink_row(kr_ltl_t ltl)
{
    if (kr_ltl_is_phys(ltl)) return &kr_uplink_table[ltl - KR_LTL_PHYS_FIRST];
    if (kr_ltl_is_pc(ltl)) return &kr_uplink_table[ltl - 529];
    return nullptr;
}

// Gives each entry its defaults and its two locks. It overwrites the lock handles without
// destroying what they held, so it may run again only after kr_porttable_exit. A lock that cannot
// be created does not stop the loop; its handle just stays null.
void kr_port_table_init(void)
{
    if (kr_port_table_p == nullptr) {
        PORT_ERR("PORT_NO_PORT_TABLE %s no port table, bailing...", __func__);
        return;
    }
    for (uint32_t ltl = 0; ltl < KR_PORT_TABLE_SIZE; ltl++) {
        kr_port_entry_t *entry = &kr_port_table_p[ltl];
        entry->valid = 0;
        // VLAN 1 is the same default as native_vlan in pg_port_init.
        kr_word_set(entry->native_vlan, 1);
        entry->pvlan_secondary = 0;
        entry->pc_entry_index = KR_PC_INDEX_NONE;
        kr_port_rwlock_create(&entry->rw_lock, "kr_port_lock_init", 3);
        kr_port_rwlock_create(&entry->portblock_lock, "kr_port_lock_init", 9);
        entry->platform_device = nullptr;
    }
    for (uint32_t i = 0; i < KR_MAX_PC; i++)
        kr_port_rwlock_create(&kr_portchannel_table_lock[i], "kr_port_channel_table_init_locks", 3);
    // Comes after the loop that creates the channel locks, since each entry is reset under its own
    // lock.
    kr_port_channel_table_init();
    PORT_TRACE("%s num ports: %u", __func__, 512u);
}

// Needs the memory from kr_table_init. The result is 0 even when there is no port table: that case
// is only logged, so a caller learns of it from the return value of kr_table_init.
int kr_porttable_init(void)
{
    kr_port_table_init();
    uplink_table_clear();
    kr_pin_table_init();
    kr_lacp_table_init();
    return 0;
}

// Takes down the LACP and pinning tables first, while the port entries and their locks still
// exist, then destroys each port and its locks. The memory itself stays allocated until
// kr_table_exit.
void kr_porttable_exit(void)
{
    kr_lacp_table_exit();
    kr_pin_table_exit();
    if (kr_port_table_p != nullptr) {
        for (uint32_t ltl = 0; ltl < KR_PORT_TABLE_SIZE; ltl++) {
            kr_port_entry_t *entry = &kr_port_table_p[ltl];
            if (entry->valid && ltl <= KR_LTL_PHYS_LAST) PORT_TRACE("ltl %d still valid", ltl);
            if (entry->platform_device != nullptr) PORT_TRACE("ltl %d dev = %p", ltl, entry->platform_device);
            // At stop every port goes: neither a reuse mark nor a pending
            // re-creation may keep its state and its lock alive.
            entry->connect_reuse = 0;
            entry->present = 0;
            kr_destroy_port(ltl, nullptr);
            entry->valid = 0;
            // port_lock is not created by kr_port_table_init as the other two are, so its own flag
            // tells whether there is one to destroy.
            if (entry->port_lock_made) {
                kr_port_rwlock_destroy(&entry->port_lock);
                entry->port_lock_made = 0;
            }
            // The entry's locks go only after kr_destroy_port has returned, so that they still
            // exist throughout the teardown of the port.
            kr_port_rwlock_destroy(&entry->rw_lock);
            kr_port_rwlock_destroy(&entry->portblock_lock);
            entry->platform_device = nullptr;
        }
        for (vmk_Lock &lock : kr_portchannel_table_lock) kr_port_rwlock_destroy(&lock);
    } else {
        PORT_ERR("PORT_NO_PORT_TABLE %s no port table, bailing...", __func__);
    }
    uplink_table_clear();
}

// ---- Functions for the rest of the data path ---------------------------------------------------

int kr_get_port_priv_info(kr_ltl_t ltl, uint32_t which, kr_port_settings_t *out)
{
    // A 'which' of 1 selects priv_info, and any other value cp_info. The structure is copied as a
    // whole, but its cbl_trunk_state is a pointer, so the copy refers to the same set as the
    // entry.
    if (out == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    *out = which == 1 ? entry->priv_info : entry->cp_info;
    return KR_DPA_STATUS_OK;
}

// The device also decides visibility: with a null device, a port that is no port channel is
// skipped by kr_get_next_valid_port, and a virtual port is left out of kr_get_num_virt_ports.
int kr_set_port_platform_device(kr_ltl_t ltl, void *device)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    entry->platform_device = device;
    return KR_DPA_STATUS_OK;
}

void *kr_get_port_platform_device(kr_ltl_t ltl)
{
    // The mask drops the view bits, so an LTL that carries one still finds its port here. The
    // setter above passes its argument unmasked.
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl & KR_LTL_MASK);
    if (entry == nullptr) {
        PT_ERR("PORTTABLE_NO_PORT_ENTRY %s: ltl %d is invalid.", __func__, ltl);
        return nullptr;
    }
    return entry->platform_device;
}

int kr_set_port_connect_reuse(kr_ltl_t ltl, const uint32_t *value)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    // A null 'value' is reported as NO_ENTRY, the same as a missing port, so the status does not
    // tell the two apart.
    if (entry == nullptr || value == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    entry->connect_reuse = (uint8_t)*value;
    return KR_DPA_STATUS_OK;
}

uint8_t kr_is_port_lisp(kr_ltl_t ltl)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    return entry != nullptr ? entry->is_lisp : 0;
}

void kr_set_port_pod_link_state(kr_ltl_t ltl, uint32_t state)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry != nullptr) entry->pod_link_state = state;
}

int kr_update_port_veth_if_index(kr_ltl_t ltl, const uint32_t *value)
{
    if (value == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    entry->veth_if_index = *value;
    return KR_DPA_STATUS_OK;
}

int kr_set_profile_id_in_port_entry(kr_ltl_t ltl, uint32_t id)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) {
        PT_TRACE("%s: port entry not found for ltl %d", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    entry->profile_id = id;
    return KR_DPA_STATUS_OK;
}

int kr_get_profile_id_in_port_entry(kr_ltl_t ltl, uint32_t *id)
{
    if (id == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) {
        PT_TRACE("%s: port entry not found for ltl %d", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    *id = entry->profile_id;
    return KR_DPA_STATUS_OK;
}

int kr_get_port_admin_state_internal(kr_ltl_t ltl, uint32_t *state)
{
    uint8_t buf[KR_PORT_U32_REC_SIZE];
    // Replaces any view bit of the caller with the actual one, so the answer is the port's
    // operating value whatever view 'ltl' came with.
    int ret = kr_get_port_admin_state((ltl & KR_LTL_MASK) | KR_LTL_ACTUAL_FLAG, buf);
    uint32_t value = KR_PORT_STATE_DOWN;
    if (KR_ASSERT_FAILS(ret == KR_DPA_STATUS_OK)) {
        value = KR_PORT_STATE_DOWN;
    } else {
        // Reduces the state to two values: anything but up is reported as down, and so is a failed
        // read. The status is still returned, so a caller can tell a failed read from a port that
        // is down.
        value = kr_get_le32(buf) == KR_PORT_STATE_UP ? KR_PORT_STATE_UP : KR_PORT_STATE_DOWN;
    }
    if (state != nullptr) *state = value;
    return ret;
}

// ---- Operations: counting and enumeration --------------------------------------------------------

int kr_get_number_of_valid_ports(uint32_t type, void *buf)
{
    // KR_PORT_TYPE_NONE acts as the wildcard and counts valid ports of every type. Unlike
    // kr_get_next_valid_port, the count includes ports without a platform device.
    if (buf == nullptr || kr_port_table_p == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint32_t count = 0;
    for (uint32_t ltl = 0; ltl <= KR_MAX_LTL; ltl++) {
        const kr_port_entry_t *entry = &kr_port_table_p[ltl];
        if (entry->valid && (type == KR_PORT_TYPE_NONE || entry->port_type == type)) count++;
    }
    kr_put_le32(static_cast<uint8_t *>(buf), count);
    return KR_DPA_STATUS_OK;
}

// The first candidate of a walk after 'prev', or -1 when the walk is over
// before it starts (a previous LTL below -1 or above 567).
static int32_t walk_start(uint32_t prev)
{
    // Read as signed, 0xFFFFFFFF becomes -1 and starts the walk at LTL 0. A previous LTL of 567
    // gives 568, the last candidate, and 568 itself gives -1, which the callers test as a negative
    // start.
    int32_t p = (int32_t)prev;
    if (p < -1 || p > (int32_t)KR_MAX_LTL - 1) return -1;
    return p + 1;
}

// One step of a walk: the caller begins with (uint32_t)-1 and passes each LTL found back as 'prev'
// until it gets KR_DPA_STATUS_END, on which 'buf' is left as it was.
int kr_get_next_valid_port(uint32_t prev, void *buf)
{
    if (buf == nullptr || kr_port_table_p == nullptr) return KR_DPA_STATUS_BAD_ARG;
    int32_t start = walk_start(prev);
    if (start < 0) return KR_DPA_STATUS_END;
    for (uint32_t ltl = (uint32_t)start; ltl <= KR_MAX_LTL; ltl++) {
        const kr_port_entry_t *entry = &kr_port_table_p[ltl];
        // Port channels are accepted without a platform device; any other port needs one to be
        // listed.
        if (entry->valid && (entry->platform_device != nullptr || kr_ltl_is_pc(ltl))) {
            kr_put_le32(static_cast<uint8_t *>(buf), ltl);
            return KR_DPA_STATUS_OK;
        }
    }
    return KR_DPA_STATUS_END;
}

// The match rule: 255 (type, mode) and 65535 (native VLAN) match anything; a
// wanted state of 2 (down) matches every state that is not up; any other
// value must be equal.
static bool match_port(const kr_port_entry_t *entry, const uint8_t *rec)
{
    uint8_t type = rec[KR_PORT_MATCH_TYPE_OFF];
    uint8_t mode = rec[KR_PORT_MATCH_MODE_OFF];
    uint8_t state = rec[KR_PORT_MATCH_STATE_OFF];
    uint8_t admin = rec[KR_PORT_MATCH_ADMIN_OFF];
    uint16_t vlan = kr_get_le16(rec + KR_PORT_MATCH_VLAN_OFF);
    // The two states have no wildcard: a wanted 255 matches only a stored 255. A wanted down (2)
    // also accepts a port whose state is neither up nor down, for example 0.
    auto state_ok = [](uint8_t wanted, uint8_t have) {
        return wanted == KR_PORT_STATE_DOWN ? have != KR_PORT_STATE_UP : have == wanted;
    };
    if (type != 255 && entry->port_type != type) return false;
    if (mode != 255 && entry->port_mode != mode) return false;
    if (!state_ok(state, entry->port_state)) return false;
    if (!state_ok(admin, entry->admin_state)) return false;
    if (vlan != 65535 && entry->native_vlan != vlan) return false;
    return true;
}

// Walks like kr_get_next_valid_port, with the match record in 'buf1' and the LTL found written to
// 'buf2', but a port needs no platform device here. The status is OK even when nothing matches,
// and 'buf2' is then not written, so a caller can recognise the end only by a value it put there
// beforehand.
int kr_match_next_valid_port(uint32_t prev, void *buf1, void *buf2)
{
    if (buf1 == nullptr || buf2 == nullptr || kr_port_table_p == nullptr) return KR_DPA_STATUS_BAD_ARG;
    int32_t start = walk_start(prev);
    if (start < 0) return KR_DPA_STATUS_OK;
    const uint8_t *rec = static_cast<const uint8_t *>(buf1);
    for (uint32_t ltl = (uint32_t)start; ltl <= KR_MAX_LTL; ltl++) {
        const kr_port_entry_t *entry = &kr_port_table_p[ltl];
        if (entry->valid && match_port(entry, rec)) {
            kr_put_le32(static_cast<uint8_t *>(buf2), ltl);
            return KR_DPA_STATUS_OK;
        }
    }
    return KR_DPA_STATUS_OK;
}

// ---- Operations: accessors -----------------------------------------------------------------------

// The valid entry of a plain LTL argument (a view bit makes it no port).
static kr_port_entry_t *plain_entry(uint32_t arg) { return kr_get_valid_port_entry(arg); }

// Writes the value as four little-endian bytes, so 'buf' needs no alignment but has to have room
// for them. It returns OK so that accessors can end with it.
static int put_u32(void *buf, uint32_t value)
{
    kr_put_le32(static_cast<uint8_t *>(buf), value);
    return KR_DPA_STATUS_OK;
}

int kr_get_port_if_index(uint32_t ltl, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = plain_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    return put_u32(buf, entry->if_index);
}

int kr_set_port_if_index(uint32_t ltl, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = plain_entry(ltl);
    if (entry == nullptr) {
        PT_ERR("PORTTABLE_NO_PORT_ENTRY %s: NULL port entry for ltl 0x%x", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    entry->if_index = kr_get_le32(static_cast<const uint8_t *>(buf));
    return KR_DPA_STATUS_OK;
}

int kr_get_port_admin_state(uint32_t arg, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    // The mask serves the lookup only. The full argument goes on to kr_port_view_value, whose view
    // bits choose between the private, the actual and the channel's setting.
    kr_port_entry_t *entry = kr_get_valid_port_entry(arg & KR_LTL_MASK);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    return put_u32(buf, kr_port_view_value(arg, entry->priv_info.admin_state, entry->admin_state, entry->cp_info.admin_state));
}

int kr_get_port_mode(uint32_t arg, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = kr_get_valid_port_entry(arg & KR_LTL_MASK);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    // As with the admin state, the unmasked argument is passed on, because the view bits in it
    // decide which mode is reported.
    return put_u32(buf, kr_port_mode_view(arg, entry));
}

// The count argument is ignored, so the length is not checked: the caller's buffer has to hold the
// whole address.
int kr_get_port_mac_addr(uint32_t ltl, void *buf, uint32_t *)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = plain_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    memcpy(buf, entry->mac, sizeof(entry->mac));
    return KR_DPA_STATUS_OK;
}

int kr_get_port_veth_if_index(uint32_t ltl, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = plain_entry(ltl);
    if (entry == nullptr) {
        PT_ERR("PORTTABLE_NO_PORT_ENTRY %s: Port Entry for ltl (%d) not found", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    return put_u32(buf, entry->veth_if_index);
}

int kr_read_port_veth_if_index(uint32_t ltl, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = plain_entry(ltl);
    if (entry == nullptr) {
        PT_ERR("PORTTABLE_NO_PORT_ENTRY %s: Port Entry for ltl(%d) not found", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    return put_u32(buf, entry->veth_if_index);
}

int kr_set_port_veth_if_index(uint32_t ltl, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = plain_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    entry->veth_if_index = kr_get_le32(static_cast<const uint8_t *>(buf));
    PT_TRACE("%s: ltl %d veth_if_index 0x%x", __func__, ltl, entry->veth_if_index);
    return KR_DPA_STATUS_OK;
}

int kr_get_profile_count(uint32_t, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint32_t count = 0;
    int rc = kr_get_number_of_profiles(&count);
    // 'buf' is written only on success; on an error the status of kr_get_number_of_profiles is
    // passed on unchanged.
    if (rc == 0) put_u32(buf, count);
    return rc;
}

int kr_get_profile_data(uint32_t, void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr) return KR_DPA_STATUS_BAD_ARG;
    // The count is passed by value: it tells the callee the size, and the caller's word is not
    // updated.
    return kr_get_system_profile_data(buf, *count);
}

int kr_set_port_ifname(uint32_t ltl, const void *buf, uint32_t *count)
{
    // The length has to be exactly KR_PORT_IFNAME_SIZE; a shorter name has to be sent in a buffer
    // of the full size.
    if (buf == nullptr || count == nullptr || *count != KR_PORT_IFNAME_SIZE) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = plain_entry(ltl);
    if (entry == nullptr) {
        PT_ERR("PORTTABLE_NO_PORT_ENTRY %s: NULL port entry for ltl %d", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    // Kept terminated: the name is printed and compared as text.
    kr_get_text(static_cast<const uint8_t *>(buf), KR_PORT_IFNAME_SIZE, entry->ifname);
    return KR_DPA_STATUS_OK;
}

// The platform writes up to 100 bytes; the caller's buffer gets them only
// when they fit, and the count word their length.
static int get_path(int (*fn)(char *, uint32_t *), void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr || *count == 0) return KR_DPA_STATUS_FAIL;
    char path[128] = {};
    uint32_t len = 0;
    // 'fn' reports the length in 'len', which is checked against both buffers before the copy.
    // With a path of 40 bytes, a '*count' of 64 succeeds and becomes 40, while a '*count' of 32
    // fails and leaves 'buf' and '*count' unchanged. Each failure, bad arguments included, gives
    // KR_DPA_STATUS_FAIL.
    if (fn(path, &len) == -1 || len == 0 || len > *count || len > sizeof path) return KR_DPA_STATUS_FAIL;
    memcpy(buf, path, len);
    *count = len;
    return KR_DPA_STATUS_OK;
}

int kr_get_device_path(uint32_t, void *buf, uint32_t *count) { return get_path(kr_platform_get_device_path, buf, count); }

int kr_get_srg_path(uint32_t, void *buf, uint32_t *count) { return get_path(kr_platform_get_srg_path, buf, count); }

int kr_set_port_vm_uuid(uint32_t ltl, const void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr || *count != KR_PORT_VM_UUID_SIZE) {
        PT_ERR("PORTTABLE_INV_ARGS %s: Bailing out cos of args", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_port_entry_t *entry = plain_entry(ltl);
    if (entry == nullptr) {
        PT_ERR("PORTTABLE_NO_PORT_ENTRY %s: NULL port entry for ltl %d", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    kr_get_text(static_cast<const uint8_t *>(buf), KR_PORT_VM_UUID_SIZE, entry->vm_uuid);
    return KR_DPA_STATUS_OK;
}

int kr_get_port_sw_bd(uint32_t arg, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    // Accepts an LTL with view bits, but the value has no separate views: each of them reads the
    // same field.
    kr_port_entry_t *entry = kr_get_valid_port_entry(arg & KR_LTL_MASK);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    return put_u32(buf, entry->sw_bd);
}

int kr_get_port_segment_id(uint32_t arg, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = kr_get_valid_port_entry(arg & KR_LTL_MASK);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    return put_u32(buf, entry->seg_id);
}

int kr_get_port_automac_learning_disable(uint32_t ltl, void *buf)
{
    if (buf == nullptr) {
        PT_ERR("PORTTABLE_INV_ARGS %s: NULL Arg for static mac learning disable state ", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_port_entry_t *entry = plain_entry(ltl);
    if (entry == nullptr) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port entry for LTL %d", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    return put_u32(buf, entry->automac_learning_disable);
}

int kr_get_port_uufb_override(uint32_t ltl, void *buf)
{
    if (buf == nullptr) {
        PT_ERR("PORTTABLE_INV_ARGS %s: NULL Arg for UUFB disabled state ", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_port_entry_t *entry = plain_entry(ltl);
    if (entry == nullptr) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port entry for LTL %d", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    return put_u32(buf, entry->uufb_override);
}

int kr_get_num_virt_ports(uint32_t, void *buf)
{
    if (buf == nullptr) {
        PT_ERR("%s: NULL Arg", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t count = 0;
    // Without a port table the answer is a count of 0 with status OK, where
    // kr_get_number_of_valid_ports returns BAD_ARG.
    if (kr_port_table_p != nullptr) {
        for (uint32_t ltl = KR_LTL_VIRT_FIRST; ltl <= KR_LTL_VIRT_LAST; ltl++) {
            const kr_port_entry_t *entry = &kr_port_table_p[ltl];
            // Being in the virtual range is not enough: the entry also has to be valid, of the
            // virtual type and attached to a platform device.
            if (entry->valid && entry->port_type == KR_PORT_TYPE_VIRT && entry->platform_device != nullptr) count++;
        }
    }
    return put_u32(buf, count);
}

int kr_get_ltl_vlan_vxlan_flag(uint32_t ltl, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = plain_entry(ltl);
    // A missing port gives BAD_ARG here, not the NO_ENTRY of the other getters, so callers cannot
    // tell it from a null buffer.
    if (entry == nullptr) return KR_DPA_STATUS_BAD_ARG;
    return put_u32(buf, entry->vlan_vxlan_flag);
}
