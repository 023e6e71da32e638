// Port-ACL instance tables: the rows and their locks, the queue operations
// of instances, the install and uninstall with the port updates, the table
// switch, the emptying of a table and the queries.
#include "kracl_pinst.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "krbd.h"   // kr_dp_lock_class
#include "kracl_lists.h"
#include "kracl_ses.h"
#include "krheap.h"
#include "krlog.h"
#include "krporttable.h"

// Keeps rows of port-ACL entries per table and port, with one list and one reader-writer lock for
// each direction, and moves instances from a session's queues into those rows and out again.
// Additions and removals are first copied into the session under a packed key, with no row
// changed; install and uninstall later edit the rows and count references on the access list. One
// table is the lookup table, and only changes to that one touch the port's masks at once; a switch
// makes the stage bits follow the new table. An access-list lock and a row lock are never held
// together here.
#define ACL_ERR(...) KR_LOG(kr_debug_print_kracl, KR_LVL_LOG, __VA_ARGS__)
#define ACL_DEBUG(...) KR_LOG(kr_debug_print_kracl, KR_LVL_DEBUG, __VA_ARGS__)
#define ACL_SYSLOG(...) kr_datapath_syslog_print(3, "kracl", __VA_ARGS__)

// As a global this starts out zeroed, so a row that was never initialised has no valid list and
// null locks. The helpers below accept such a row: dir_list gives null and the lock functions do
// nothing.
kr_pacl_row_t kr_acl_pinst_table[KR_ACL_PINST_TABLES][KR_ACL_PACL_ROWS];

namespace {

// The highest accepted values, so range checks compare with > and not >=.
constexpr uint32_t kLastId = KR_ACL_MAX_IDS - 1;
constexpr uint32_t kLastLtl = KR_ACL_PACL_ROWS - 1;
constexpr uint32_t kNoFlag = 0xFFFFFFFF;

// The site tells apart failures that share a code: 1162 comes with 3864 for a null entry, with
// 3930 for a port out of range and with 4107 when an uninstall finds no entry.
void put_err(uint8_t *err, uint32_t code, uint32_t site) { kr_acl_put_resp(err, code, site, kNoFlag); }

// The list of a direction, null for one without list.
kr_list_t *dir_list(kr_pacl_row_t *row, uint8_t dir)
{
    // Checked before the direction is used as an index, because it can come straight from a
    // caller's record. The flag test then covers rows not initialised or already destroyed.
    if (dir != KR_ACL_DIR_INGRESS && dir != KR_ACL_DIR_EGRESS) return nullptr;
    kr_list_t *l = &row->lists[dir];
    return (l->flags & KR_LIST_VALID) != 0 ? l : nullptr;
}

// Each direction other than ingress maps to the egress lock, so a bad direction still locks and
// unlocks the same lock. It does no harm to the lists, as dir_list gives null for it.
vmk_Lock dir_lock(kr_pacl_row_t *row, uint8_t dir) { return dir == KR_ACL_DIR_INGRESS ? row->ingress_lock : row->egress_lock; }

// Returns 0 with the lock made, or -1 with *lock null, which destroy_row and the lock functions
// take as "no lock".
int make_row_lock(vmk_Lock *lock)
{
    vmk_SpinlockCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    props.heapID = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    char name[30];
    // The precision keeps the name within the buffer: the 26-character text is cut to 25, and with
    // the 4-character prefix and the terminating zero that is exactly 30 bytes.
    snprintf(name, sizeof name, "rix_%.25s", "kr_acl_init_pacl_tbl_entry");
    vmk_NameInitialize(&props.name, name);
    // Reader-writer, so that several lookups can walk a list at once while an install or uninstall
    // has it alone.
    props.type = VMK_SPINLOCK_RW;
    props.domain = kr_dp_lock_class;
    props.rank = KR_ACL_PACL_LOCK_RANK;
    if (vmk_SpinlockCreate(&props, lock) == VMK_OK) return 0;
    *lock = nullptr;
    return -1;
}

// Copes with a row that is only partly built, since each list and lock is checked before it is
// destroyed; kr_acl_init_pacl_tbl_entry relies on this after a failure. It takes no lock, so the
// caller must make sure that nobody still uses the row.
void destroy_row(kr_pacl_row_t *row)
{
    for (uint8_t dir : {KR_ACL_DIR_INGRESS, KR_ACL_DIR_EGRESS})
        if ((row->lists[dir].flags & KR_LIST_VALID) != 0) kr_list_destroy(&row->lists[dir]);
    for (vmk_Lock *lock : {&row->ingress_lock, &row->egress_lock}) {
        if (*lock != nullptr) vmk_SpinlockDestroy(*lock);
        *lock = nullptr;
    }
}

// Takes the direction's read lock itself, so it must not be called with that lock held. The answer
// can be out of date as soon as the lock is released.
bool has_entries(kr_pacl_row_t *row, uint8_t dir)
{
    kr_list_t *l = dir_list(row, dir);
    if (l == nullptr) return false;
    kr_read_lock_pacl_table(row, dir);
    const bool any = l->head != nullptr;
    kr_read_unlock_pacl_table(row, dir);
    return any;
}

// The port's masks change one bit group at a time while frames read them.
void mask_set(uint32_t &mask, uint32_t bits) { std::atomic_ref<uint32_t>(mask).fetch_or(bits, std::memory_order_relaxed); }
// An atomic read-modify-write, so a change to other bits of the same mask at the same moment is
// not lost. The relaxed order covers the mask alone and orders no other memory, such as the row
// lists.
void mask_clear(uint32_t &mask, uint32_t bits)
{
    std::atomic_ref<uint32_t>(mask).fetch_and(~bits, std::memory_order_relaxed);
}
void mask_put(uint32_t &mask, uint32_t bits, bool on) { on ? mask_set(mask, bits) : mask_clear(mask, bits); }

// A reference the install took, given back after a failure (never the last: the list stays).
void drop_ref(uint32_t id)
{
    // The unlock below runs even when no list came back, because the lock call leaves the lock
    // held in that case too. The other users of these calls in this file follow the same pattern.
    uint64_t flags;
    acl_struct *acl = kr_write_lock_acl(id, &flags);
    if (acl != nullptr && acl->ref_cnt > 0) acl->ref_cnt--;
    kr_write_unlock_acl(id, flags);
}

// The port masks of a new instance in the lookup table.
void port_install(kr_port_entry_t *port, uint8_t type, uint8_t dir, uint8_t *err)
{
    const char *fn = "kr_port_install_pacl";
    if (type == KR_ACL_KIND_IPV4 || type == KR_ACL_KIND_MAC) {
        const uint32_t bits = type == KR_ACL_KIND_IPV4 ? KR_ACL_PARSE_IPV4 : KR_ACL_PARSE_MAC;
        // Both parse masks get the bit whatever the direction; only the stage masks below depend
        // on it.
        mask_set(port->ingress_parse, bits);
        mask_set(port->egress_parse, bits);
    } else {
        ACL_ERR("ACL_PROTOCOL_ERROR %s unsupported protocol\n", fn);
        put_err(err, 1166, 3989);
    }
    if (dir == KR_ACL_DIR_INGRESS || dir == KR_ACL_DIR_BOTH) mask_set(port->ingress_stages, KR_ACL_INGRESS_STAGE_BIT);
    if (dir == KR_ACL_DIR_EGRESS || dir == KR_ACL_DIR_BOTH) mask_set(port->egress_stages, KR_ACL_EGRESS_STAGE_BIT);
    if (dir < KR_ACL_DIR_INGRESS || dir > KR_ACL_DIR_BOTH) {
        ACL_ERR("ACL_PROTOCOL_ERROR %s Invalid Direction of ACL\n", fn);
        put_err(err, 1165, 4009);
    }
}

// The port masks after an instance left the lookup table: the stage bit goes
// with the direction's last entry, the parse bits whatever remains.
void port_uninstall(kr_port_entry_t *port, uint32_t ltl, kr_pacl_row_t *row, uint8_t type, uint8_t dir, uint8_t *err)
{
    const char *fn = "kr_port_uninstall_pacl";
    // Both directions are asked before the port lock is taken, so a row lock is never acquired
    // under the port lock here. The caller must have released the row's write lock by now, or
    // has_entries would wait for it.
    const bool ingress_left = has_entries(row, KR_ACL_DIR_INGRESS);
    const bool egress_left = has_entries(row, KR_ACL_DIR_EGRESS);
    // Without a usable port lock the update is logged and still carried out; the masks are changed
    // atomically in either case.
    const bool locked = port->port_lock_made != 0 && port->port_lock != nullptr;
    if (locked)
        vmk_SpinlockWriteLock(port->port_lock);
    else
        ACL_ERR("ACL_INTERNAL_ERROR %s: Port entry lock for ltl %d not valid\n", fn, (int)ltl);
    if (dir == KR_ACL_DIR_INGRESS || dir == KR_ACL_DIR_BOTH) {
        if (!ingress_left) mask_clear(port->ingress_stages, KR_ACL_INGRESS_STAGE_BIT);
    }
    if (dir == KR_ACL_DIR_EGRESS || dir == KR_ACL_DIR_BOTH) {
        if (!egress_left) mask_clear(port->egress_stages, KR_ACL_EGRESS_STAGE_BIT);
    }
    if (dir < KR_ACL_DIR_INGRESS || dir > KR_ACL_DIR_BOTH) {
        ACL_ERR("ACL_PROTOCOL_ERROR %s Invalid Direction of ACL\n", fn);
        put_err(err, 1165, 4180);
    }
    if (type == KR_ACL_KIND_IPV4 || type == KR_ACL_KIND_MAC) {
        const uint32_t bits = type == KR_ACL_KIND_IPV4 ? KR_ACL_PARSE_IPV4_CLEAR : KR_ACL_PARSE_IPV4;
        mask_clear(port->ingress_parse, bits);
        mask_clear(port->egress_parse, bits);
    } else {
        ACL_ERR("ACL_PROTOCOL_ERROR %s unsupported protocol\n", fn);
        put_err(err, 1166, 4208);
    }
    if (locked)
        vmk_SpinlockWriteUnlock(port->port_lock);
    else
        ACL_ERR("ACL_PROTOCOL_ERROR %s: Port entry lock for ltl %d not valid\n", fn, (int)ltl);
}

// Every in-use port's ACL stage bits from the rows of table 't'.
void ports_follow(uint32_t t)
{
    // Walks all ports and not just the rows with entries, because a port with an empty row in the
    // new table must lose a stage bit left from the old one.
    for (uint32_t ltl = 0; ltl <= kLastLtl; ltl++) {
        kr_port_entry_t *port = kr_get_valid_port_entry(ltl);
        // Ports not in use are skipped, which leaves their rows as they are.
        if (port == nullptr) continue;
        kr_pacl_row_t *row = &kr_acl_pinst_table[t][ltl];
        mask_put(port->ingress_stages, KR_ACL_INGRESS_STAGE_BIT, has_entries(row, KR_ACL_DIR_INGRESS));
        mask_put(port->egress_stages, KR_ACL_EGRESS_STAGE_BIT, has_entries(row, KR_ACL_DIR_EGRESS));
    }
}

// The first entry of list 'id' in the row's list of 'dir', whatever its type;
// null when none. The caller holds the lock of that direction.
kr_pacl_entry_t *entry_of(kr_pacl_row_t *row, uint8_t dir, uint32_t id)
{
    // A direction without a list yields null here too, and the loop then ends at once.
    kr_list_t *l = dir_list(row, dir);
    for (kr_list_element_t *e = l != nullptr ? l->head : nullptr; e != nullptr; e = e->next) {
        auto *p = static_cast<kr_pacl_entry_t *>(e->data);
        if (p != nullptr && p->acl_id == id) return p;
    }
    return nullptr;
}

// The entry of a list cleared with its instances (operation 369): its kind
// is gone with it, so any entry of the id goes. Left on the row, it would
// judge by whatever list takes the id next, and outlive the row.
void drop_orphan(kr_pacl_row_t *row, uint32_t id, uint8_t dir)
{
    // The row is null when the table or port was out of range, as kr_acl_pacl_row answers then.
    // The direction is checked before locking, so one without a list never takes the lock.
    if (row == nullptr || dir_list(row, dir) == nullptr) return;
    kr_write_lock_pacl_table(row, dir);
    if (kr_pacl_entry_t *p = entry_of(row, dir, id)) {
        kr_list_t *l = dir_list(row, dir);
        // The entry is freed only when the list confirms the removal; otherwise a list still
        // linking it would point to freed memory.
        if (l->actions->remove(l, &p->link, p) != nullptr) kr_heap_free(kr_acl_heap, p);
    }
    kr_write_unlock_pacl_table(row, dir);
}

// The release store pairs with the acquire load in kr_acl_lookup_table_id: who reads the new id
// also sees the row changes made before the store.
void set_lookup_table(uint32_t t)
{
    std::atomic_ref<uint32_t>(kr_acl_lookup_tbl_id).store(t, std::memory_order_release);
}

}  // namespace

// ---- Keys, rows and locks -------------------------------------------------------------------------

uint32_t pack(uint32_t ltl, uint32_t acl_id, uint8_t dir)
{
    // Port from bit 16 up, list id from bit 2, direction in the low two bits. Port 5, list 3 and
    // direction 1 give 327680 + 12 + 1 = 327693. The fields stay apart only while the id is below
    // 16384 and the direction below 4, so callers check the direction first.
    const uint32_t key = (ltl << 16) | (acl_id << 2) | dir;
    ACL_DEBUG("%s: ltl %u acl_id %u dir %d key %u\n", __func__, ltl, acl_id, (int)dir, key);
    return key;
}

// VLAN in the upper half, VLAN-ACL id in the lower: VLAN 10 with id 7 gives 655360 + 7 = 655367.
// The direction is not part of this key.
uint32_t kr_acl_vacl_pinst_key(uint16_t vlan, uint32_t vacl_id) { return ((uint32_t)vlan << 16) | vacl_id; }

uint32_t kr_acl_lookup_table_id(void)
{
    return std::atomic_ref<uint32_t>(kr_acl_lookup_tbl_id).load(std::memory_order_acquire);
}

kr_pacl_row_t *kr_acl_pacl_row(uint32_t table, uint32_t ltl)
{
    // Null for a table or port out of range, so callers can pass unchecked numbers but must test
    // the result.
    return table < KR_ACL_PINST_TABLES && ltl <= kLastLtl ? &kr_acl_pinst_table[table][ltl] : nullptr;
}

void kr_read_lock_pacl_table(kr_pacl_row_t *row, uint8_t dir)
{
    // A row without a lock is passed over silently, here and in the three functions below. Lock
    // and unlock must be given the same direction, since it selects the lock.
    if (vmk_Lock l = dir_lock(row, dir)) vmk_SpinlockReadLock(l);
}

void kr_read_unlock_pacl_table(kr_pacl_row_t *row, uint8_t dir)
{
    if (vmk_Lock l = dir_lock(row, dir)) vmk_SpinlockReadUnlock(l);
}

void kr_write_lock_pacl_table(kr_pacl_row_t *row, uint8_t dir)
{
    if (vmk_Lock l = dir_lock(row, dir)) vmk_SpinlockWriteLock(l);
}

void kr_write_unlock_pacl_table(kr_pacl_row_t *row, uint8_t dir)
{
    if (vmk_Lock l = dir_lock(row, dir)) vmk_SpinlockWriteUnlock(l);
}

// Gives the first entry of the type, which need not belong to the list the caller has in mind, so
// callers compare acl_id. The caller holds the direction's lock for the walk and for as long as it
// uses the entry. Finding nothing is not an error: the answer is KR_ACL_OK with *out null.
uint32_t kr_get_pacl(kr_pacl_row_t *row, uint8_t type, uint8_t dir, kr_pacl_entry_t **out)
{
    *out = nullptr;
    if (row == nullptr) return KR_ACL_BAD_ARG;
    kr_list_t *l = dir_list(row, dir);
    if (l == nullptr) return KR_ACL_OK;
    for (kr_list_element_t *e = l->head; e != nullptr; e = e->next) {
        auto *p = static_cast<kr_pacl_entry_t *>(e->data);
        if (p != nullptr && p->acl_type == type) {
            *out = p;
            break;
        }
    }
    return KR_ACL_OK;
}

int kr_acl_init_pacl_tbl_entry(uint32_t ltl)
{
    const char *fn = __func__;
    // A port out of range counts as success with nothing done, whereas
    // kr_acl_destroy_pacl_tbl_entry answers -1 for it.
    if (ltl > kLastLtl) return 0;
    for (uint32_t t = 0; t < KR_ACL_PINST_TABLES; t++) {
        kr_pacl_row_t *row = &kr_acl_pinst_table[t][ltl];
        bool ok = true;
        if (kr_list_create(&row->lists[KR_ACL_DIR_INGRESS], 0, "KR PACL Ingress", 0) == nullptr) {
            ACL_DEBUG("%s: Error in creating pacl list for ingress\n", fn);
            ok = false;
        } else if (kr_list_create(&row->lists[KR_ACL_DIR_EGRESS], 0, "KR PACL Egress", 0) == nullptr) {
            ACL_DEBUG("%s: Error in creating pacl list for egress\n", fn);
            ok = false;
        } else if (make_row_lock(&row->ingress_lock) != 0 || make_row_lock(&row->egress_lock) != 0) {
            ok = false;
        }
        if (!ok) {
            // All or nothing across the tables: if table 2 fails, rows 0, 1 and the half-built row
            // 2 are all torn down, so the port never has rows in only some tables.
            for (uint32_t u = 0; u <= t; u++) destroy_row(&kr_acl_pinst_table[u][ltl]);
            return -1;
        }
    }
    return 0;
}

int kr_acl_destroy_pacl_tbl_entry(uint32_t ltl)
{
    if (ltl > kLastLtl) {
        ACL_ERR("ACL_TABLE_ERROR %s: kracl: Couldn't get pacl table entry\n", __func__);
        return -1;
    }
    // The same row is taken down in each table. A second call finds the locks null and passes over
    // them.
    for (uint32_t t = 0; t < KR_ACL_PINST_TABLES; t++) destroy_row(&kr_acl_pinst_table[t][ltl]);
    return 0;
}

// ---- Install and uninstall ------------------------------------------------------------------------------

uint32_t kr_acl_install_pacl_entry(uint32_t table, uint32_t ltl, const uint8_t *rec, kr_pacl_entry_t *entry,
                                   uint8_t *err, bool *kept)
{
    // *kept tells the caller who owns the entry afterwards. It is true for the early refusals,
    // where the entry is untouched and still the caller's. From the table check on it is false:
    // the entry is then either linked into the row or already freed, and the caller must not free
    // it. The record is only read and stays the caller's in all cases.
    const char *fn = "kr_port_install_pacl";
    *kept = true;
    if (rec == nullptr) {
        put_err(err, 1158, 3857);
        return KR_ACL_NOT_FOUND;
    }
    if (entry == nullptr) {
        put_err(err, 1162, 3864);
        return KR_ACL_NOT_FOUND;
    }
    const uint32_t id = kr_get_le32(rec + KR_ACL_PINST_ACL_ID);
    const uint8_t dir = rec[KR_ACL_PINST_DIR];
    if (id > kLastId) {
        put_err(err, 1156, 3871);
        return KR_ACL_NOT_FOUND;
    }
    // An early look without the list's lock, made while the entry can still be handed back. The
    // check that counts is repeated under the lock below.
    if (kr_acl_slot(id) == nullptr) {
        ACL_ERR("ACL_STRUCT_GET_ERROR %s: Install PACL tbl_id %u failed (acl-struct is NULL) for acl_id %u ltl %u\n", fn,
                table, id, ltl);
        put_err(err, 1152, 3883);
        return KR_ACL_NOT_FOUND;
    }
    *kept = false;
    if (table >= KR_ACL_PINST_TABLES || ltl > kLastLtl) {
        ACL_ERR("ACL_STRUCT_GET_ERROR %s: Retrieving PACL Table Entry failed  for ltl %u:\n", fn, ltl);
        if (table >= KR_ACL_PINST_TABLES)
            put_err(err, 1157, 3933);
        else
            put_err(err, 1162, 3930);
        kr_heap_free(kr_acl_heap, entry);
        return KR_ACL_FAIL;
    }
    uint64_t flags;
    acl_struct *acl = kr_write_lock_acl(id, &flags);
    if (acl == nullptr) {
        // Released since the check above.
        kr_write_unlock_acl(id, flags);
        put_err(err, 1152, 3883);
        kr_heap_free(kr_acl_heap, entry);
        return KR_ACL_NOT_FOUND;
    }
    // Statistics id and kind are copied under the same lock that raises the reference count, so
    // the entry matches the list it is counted on. The copies do not follow later changes of the
    // list, which is why the uninstall does not rely on the kind alone.
    entry->stat_id = (uint16_t)acl->stat_id;
    entry->acl_type = acl->kind;
    acl->ref_cnt++;
    ACL_DEBUG("%s: Reference count %d for acl id %d\n", fn, (int)acl->ref_cnt, (int)id);
    kr_write_unlock_acl(id, flags);
    entry->acl_id = id;
    entry->dir = dir;
    entry->ltl = ltl;

    kr_pacl_row_t *row = &kr_acl_pinst_table[table][ltl];
    // The direction has not been checked yet. One without a list gets null from dir_list, so it
    // ends as a failed enqueue, which frees the entry and gives the reference back.
    kr_write_lock_pacl_table(row, dir);
    kr_list_t *l = dir_list(row, dir);
    const bool queued = l != nullptr && l->actions->enqueue(l, &entry->link, entry) == 1;
    kr_write_unlock_pacl_table(row, dir);
    if (!queued) {
        ACL_ERR("ACL_ENQ_PACL_ERROR %s: kracl: Error in enqueing pacl to pacl list\n", fn);
        put_err(err, 1172, 3957);
        kr_heap_free(kr_acl_heap, entry);
        drop_ref(id);
        return KR_ACL_FAIL;
    }
    // Other tables are filled without touching the port; their stage bits are set when
    // kr_acl_switch_pinst_table makes them current.
    if (table == kr_acl_lookup_table_id()) {
        kr_port_entry_t *port = kr_get_valid_port_entry(ltl);
        if (port == nullptr) {
            ACL_ERR("ACL_INTERNAL_ERROR %s: Install PACL tbl_id %u acl_id %u failed invalid ltl %u\n", fn, table, id, ltl);
            put_err(err, 1164, 3971);
            // Undoes the steps above in reverse: unlink and free the entry under the row lock, so
            // that no reader still holds it, then give back the reference once the row lock is
            // released.
            kr_write_lock_pacl_table(row, dir);
            l->actions->remove(l, &entry->link, entry);
            kr_heap_free(kr_acl_heap, entry);
            kr_write_unlock_pacl_table(row, dir);
            drop_ref(id);
            return KR_ACL_NOT_FOUND;
        }
        port_install(port, entry->acl_type, dir, err);
    }
    ACL_DEBUG("%s: Install PACL tbl_id %u acl_id %u ltl %u succeeded \n", fn, table, id, ltl);
    return KR_ACL_OK;
}

uint32_t kr_port_install_pacl(uint32_t table, uint32_t ltl, const uint8_t *rec, kr_pacl_entry_t *entry, uint8_t *err)
{
    bool kept;
    // The ownership answer is dropped here. A caller that has to know whether the entry survived a
    // failure calls kr_acl_install_pacl_entry itself.
    return kr_acl_install_pacl_entry(table, ltl, rec, entry, err, &kept);
}

// On success the record is freed along with the entry, so the caller must not touch it again. On
// each failure the record remains the caller's and kr_free_acl has not been called, even where the
// entry has already left the row; kr_cleanup_pacl_table does both in that case.
uint32_t kr_port_uninstall_pacl(uint32_t table, uint32_t ltl, uint8_t *rec, uint8_t *err)
{
    const char *fn = __func__;
    if (rec == nullptr) {
        put_err(err, 1158, 4061);
        return KR_ACL_NOT_FOUND;
    }
    const uint32_t id = kr_get_le32(rec + KR_ACL_PINST_ACL_ID);
    const uint8_t dir = rec[KR_ACL_PINST_DIR];
    if (id > kLastId) {
        put_err(err, 1156, 4069);
        return KR_ACL_NOT_FOUND;
    }
    uint64_t flags;
    const acl_struct *acl = kr_read_lock_acl(id, &flags);
    // Copied while the lock is held, because the list may be released once it is dropped. The
    // pointer is only compared with null afterwards.
    const uint8_t type = acl != nullptr ? acl->kind : 0;
    kr_read_unlock_acl(id, flags);
    if (acl == nullptr) {
        ACL_ERR("ACL_CONFIG_DEL_ERROR %s: kracl: Uninstall PACL tbl_id %u failed (kr_acls[acl_id] is NULL) for acl_id %u "
                "ltl %u\n",
                fn, table, id, ltl);
        put_err(err, 1160, 4080);
        drop_orphan(kr_acl_pacl_row(table, ltl), id, dir);
        return KR_ACL_NOT_FOUND;
    }
    if (table >= KR_ACL_PINST_TABLES || ltl > kLastLtl) {
        ACL_ERR("ACL_TABLE_ERROR %s: Retrieving PACL Table Entry failed  for ltl %u:\n", fn, ltl);
        put_err(err, 1161, 4093);
        return KR_ACL_NOT_FOUND;
    }
    kr_pacl_row_t *row = &kr_acl_pinst_table[table][ltl];
    kr_write_lock_pacl_table(row, dir);
    // This list's own entry: the first of its type may be another list's,
    // whose instance would go in its place, and a replacement may have
    // changed the list's kind since the entry copied it.
    kr_pacl_entry_t *entry = nullptr;
    kr_get_pacl(row, type, dir, &entry);
    // Example: lists 4 and 9 are of the same type and 4 comes first in the row. Uninstalling 9
    // gets the entry of 4 from kr_get_pacl, sees the wrong id and searches by id instead.
    if (entry == nullptr || entry->acl_id != id) entry = entry_of(row, dir, id);
    if (entry == nullptr) {
        ACL_ERR("ACL_TABLE_ERROR %s: Retrieving PACL Table Entry failed  for ltl %u:\n", fn, ltl);
        put_err(err, 1162, 4107);
        kr_write_unlock_pacl_table(row, dir);
        return KR_ACL_FAIL;
    }
    // Saved before the entry is freed: the port's parse bits were set for the type at install,
    // which may differ from the list's kind now.
    const uint8_t installed_type = entry->acl_type;
    kr_list_t *l = dir_list(row, dir);
    if (l->actions->remove(l, &entry->link, entry) == nullptr) {
        ACL_ERR("ACL_TABLE_ERROR %s: Removing PACL Table Entry failed  for ltl %u:\n", fn, ltl);
        put_err(err, 1163, 4116);
        kr_write_unlock_pacl_table(row, dir);
        return KR_ACL_FAIL;
    }
    // Freed under the write lock, when no reader can be walking the list.
    kr_heap_free(kr_acl_heap, entry);
    kr_write_unlock_pacl_table(row, dir);
    // Runs after the row lock is released, because port_uninstall looks at what is left in the row
    // through has_entries, which takes that lock.
    if (table == kr_acl_lookup_table_id()) {
        kr_port_entry_t *port = kr_get_valid_port_entry(ltl);
        if (port == nullptr) {
            ACL_ERR("ACL_CONFIG_DEL_ERROR %s: kracl: Uninstall PACL tbl_id %u acl_id %u failed invalid ltl %u\n", fn,
                    table, id, ltl);
            put_err(err, 1164, 4138);
            return KR_ACL_NOT_FOUND;
        }
        port_uninstall(port, ltl, row, installed_type, dir, err);
    }
    kr_free_acl(0, id);
    kr_heap_free(kr_acl_heap, rec);
    ACL_DEBUG("%s: Uninstall PACL succeeded\n", fn);
    return KR_ACL_OK;
}

// ---- Queue operations ---------------------------------------------------------------------------------

uint32_t kr_add_acl_pinst(uint32_t ses_id, const uint8_t *rec)
{
    // Queues two things under one key: a copy of the record in add_pinsts and an empty entry in
    // add_pacls. Both queues hold the key or neither does. The row is not changed and the caller
    // keeps its record.
    const char *fn = __func__;
    acl_ses *ses = kr_acl_ses_get(ses_id);
    if (ses == nullptr) {
        ACL_ERR("ACL_SES_ERROR Add ACL pinst invalid ses_id %u\n", ses_id);
        return KR_ACL_BAD_ARG;
    }
    if (rec == nullptr) {
        ACL_ERR("ACL_POLICY_GET_ERROR kracl: ACL pinst is NULL\n");
        return KR_ACL_BAD_ARG;
    }
    const uint32_t t = ses->pacl_tbl_num;
    const uint64_t installed = t < KR_ACL_PINST_TABLES ? kr_acl_num_pinsts[t] : 0;
    // The sum may reach KR_ACL_PINST_MAX but not pass it: with one place left the request is
    // accepted, with none it is refused. pinst_cnt is the session's net change, since
    // kr_del_acl_pinst lowers it. A bad table number counts as 0 installed and is refused further
    // down.
    if (installed + ses->pinst_cnt > KR_ACL_PINST_MAX - 1) {
        ACL_ERR("ACL_POLICY_GET_ERROR kracl: Reached maximum number of pinsts\n");
        return KR_ACL_FAIL;
    }
    const uint32_t ltl = kr_get_le32(rec + KR_ACL_PINST_LTL);
    const uint32_t id = kr_get_le32(rec + KR_ACL_PINST_ACL_ID);
    const uint8_t dir = rec[KR_ACL_PINST_DIR];
    auto *copy = static_cast<uint8_t *>(kr_heap_alloc(kr_acl_heap, KR_ACL_PINST_REC_SIZE));
    if (copy == nullptr) {
        ACL_ERR("ACL_MALLOC_ERROR Add ACL pinst cannot alloc pinst ses_id %u acl_id %u ltl %u\n", ses_id, id, ltl);
        ACL_SYSLOG("Cannot allocate ACL pinst\n");
        return KR_ACL_FAIL;
    }
    memcpy(copy, rec, KR_ACL_PINST_REC_SIZE);
    if (dir != KR_ACL_DIR_INGRESS && dir != KR_ACL_DIR_EGRESS) {
        ACL_ERR("ACL_CONFIG_ERROR kracl: Invalid direction for pacl\n");
        kr_heap_free(kr_acl_heap, copy);
        return KR_ACL_BAD_ARG;
    }
    if (t >= KR_ACL_PINST_TABLES || ltl > kLastLtl) {
        ACL_ERR("ACL_POLICY_GET_ERROR kracl: Pacl table entry is NULL\n");
        kr_heap_free(kr_acl_heap, copy);
        return KR_ACL_BAD_ARG;
    }
    // The install takes a ready entry and allocates none itself, so the entry is made now. It
    // stays zeroed until kr_acl_install_pacl_entry fills in its fields.
    auto *entry = static_cast<kr_pacl_entry_t *>(kr_heap_alloc(kr_acl_heap, sizeof(kr_pacl_entry_t)));
    if (entry == nullptr) {
        ACL_ERR("%s Allocating PACL failed pacl acl_id %u ltl %u dir %u \n", fn, id, ltl, (uint32_t)dir);
        ACL_SYSLOG("Allocating PACL failed pacl acl_id %u ltl %u dir %u \n", id, ltl, (uint32_t)dir);
        kr_heap_free(kr_acl_heap, copy);
        return KR_ACL_FAIL;
    }
    memset(entry, 0, sizeof *entry);
    const uint32_t key = pack(ltl, id, dir);
    // Read before the queues change, since adding under an existing key replaces the stored
    // pointer. Without them the replaced items could be neither freed nor restored.
    void *old_copy = kracl::get_ptr(&ses->add_pinsts, key);
    void *old_entry = kracl::get_ptr(&ses->add_pacls, key);
    // The queues store a pointer per key, so the address of the pointer is passed.
    bool ok = kr_int32_list_add_data(&ses->add_pacls, key, &entry) == 0;
    if (ok && kr_int32_list_add_data(&ses->add_pinsts, key, &copy) != 0) {
        // The second queue failed, so the first goes back to what it was: the earlier entry is put
        // back, or the key removed if there was none. This has to happen before the new entry is
        // freed below, or the queue would point to freed memory.
        if (old_entry != nullptr)
            kr_int32_list_set_data(&ses->add_pacls, key, &old_entry);
        else
            kr_int32_list_remove(&ses->add_pacls, key);
        ok = false;
    }
    if (!ok) {
        ACL_ERR("ACL_MALLOC_ERROR Add ACL pinst cannot queue pinst ses_id %u acl_id %u ltl %u\n", ses_id, id, ltl);
        kr_heap_free(kr_acl_heap, entry);
        kr_heap_free(kr_acl_heap, copy);
        return KR_ACL_FAIL;
    }
    // The same key again: the later item stands, counted once.
    if (old_copy != nullptr) kr_heap_free(kr_acl_heap, old_copy);
    if (old_entry != nullptr) kr_heap_free(kr_acl_heap, old_entry);
    if (old_copy == nullptr) ses->pinst_cnt++;
    return KR_ACL_OK;
}

uint32_t kr_del_acl_pinst(uint32_t ses_id, uint8_t *rec)
{
    const char *fn = __func__;
    acl_ses *ses = kr_acl_ses_get(ses_id);
    if (ses == nullptr) {
        ACL_ERR("ACL_SES_ERROR Del ACL pinst invalid ses_id %u\n", ses_id);
        return KR_ACL_EINVAL;
    }
    if (rec == nullptr) {
        ACL_ERR("ACL_POLICY_GET_ERROR %s pinst passed is NULL\n", fn);
        return KR_ACL_BAD_ARG;
    }
    const uint32_t ltl = kr_get_le32(rec + KR_ACL_PINST_LTL);
    const uint32_t id = kr_get_le32(rec + KR_ACL_PINST_ACL_ID);
    const uint8_t dir = rec[KR_ACL_PINST_DIR];
    // Removal copies come from the pool, unlike the additions' copies from the heap, so each must
    // be returned with kr_mempool_free.
    auto *copy = static_cast<uint8_t *>(kr_acl_pinst_pool != nullptr ? kr_mempool_alloc(kr_acl_pinst_pool) : nullptr);
    if (copy == nullptr) {
        ACL_ERR("ACL_MALLOC_ERROR kracl: Del ACL pinst cannot alloc pinst acl id %d ltl %d dir %d\n", (int)id, (int)ltl,
                (int)dir);
        ACL_SYSLOG("Del ACL pinst cannot alloc pinst acl id %d ltl %d dir %d\n", (int)id, (int)ltl, (int)dir);
        return KR_ACL_FAIL;
    }
    memcpy(copy, rec, KR_ACL_PINST_REC_SIZE);
    // Each refusal from here up to the queueing returns the copy to the pool. After a successful
    // add the queue owns it and this must not be used.
    auto refuse = [&](uint32_t rc) {
        kr_mempool_free(kr_acl_pinst_pool, copy);
        return rc;
    };
    uint8_t type = 0;
    bool listed = false;
    if (id <= kLastId) {
        uint64_t flags;
        const acl_struct *acl = kr_read_lock_acl(id, &flags);
        listed = acl != nullptr;
        if (listed) type = acl->kind;
        kr_read_unlock_acl(id, flags);
    }
    if (!listed) {
        ACL_ERR("ACL id %d corresponding to this pinst is NULL!\n", (int)id);
        ACL_SYSLOG("ACL id %d corresponding to this pinst is NULL!\n", (int)id);
        return refuse(KR_ACL_FAIL);
    }
    const uint32_t t = ses->pacl_tbl_num;
    if (t >= KR_ACL_PINST_TABLES || ltl > kLastLtl) {
        ACL_ERR("ACL_POLICY_GET_ERROR kracl: Pacl table entry is NULL\n");
        return refuse(KR_ACL_BAD_ARG);
    }
    // No row has a list for it: its key would also run into the id's bits.
    if (dir > KR_ACL_DIR_EGRESS) {
        ACL_ERR("ACL_CONFIG_ERROR kracl: Invalid direction for pacl\n");
        return refuse(KR_ACL_BAD_ARG);
    }
    kr_pacl_row_t *row = &kr_acl_pinst_table[t][ltl];
    kr_read_lock_pacl_table(row, dir);
    kr_pacl_entry_t *entry = nullptr;
    // Looks for the first entry of the list's type and then demands the same id, so an instance
    // standing behind another list of its type is refused here.
    kr_get_pacl(row, type, dir, &entry);
    const bool found = entry != nullptr;
    // Copied under the lock, since the entry may be freed once it is released; entry is not
    // followed after that.
    const uint32_t first_id = found ? entry->acl_id : 0;
    kr_read_unlock_pacl_table(row, dir);
    if (!found) {
        ACL_ERR("ACL_POLICY_GET_ERROR kracl: Unable to get pacl acl id %d ltl %d dir %d\n", (int)id, (int)ltl, (int)dir);
        ACL_SYSLOG("Unable to get pacl acl id %d ltl %d dir %d\n", (int)id, (int)ltl, (int)dir);
        return refuse(KR_ACL_FAIL);
    }
    if (first_id != id) {
        ACL_ERR("ACL_POLICY_GET_ERROR kracl: pacl doesn't exist acl id %d ltl %d dir %d\n", (int)id, (int)ltl, (int)dir);
        ACL_SYSLOG("pacl doesn't exist acl id %d ltl %d dir %d\n", (int)id, (int)ltl, (int)dir);
        return refuse(KR_ACL_FAIL);
    }
    const uint32_t key = pack(ltl, id, dir);
    void *old_copy = kracl::get_ptr(&ses->del_pinsts, key);
    if (kr_int32_list_add_data(&ses->del_pinsts, key, &copy) != 0) return refuse(KR_ACL_FAIL);
    // A removal queued again replaces its copy and counts once.
    if (old_copy != nullptr) kr_mempool_free(kr_acl_pinst_pool, old_copy);
    uint64_t flags;
    acl_struct *acl = kr_write_lock_acl(id, &flags);
    uint8_t last = 0;
    if (acl != nullptr) {
        if (old_copy == nullptr) acl->pacl_cnt++;
        // pacl_cnt counts the removals queued against the list, ref_cnt its installed references.
        // With three references, the first two removals answer 0 and the third, making 3 equal 3,
        // answers 1. The answer goes into the caller's record, not into the queued copy, which was
        // taken earlier.
        last = acl->pacl_cnt == acl->ref_cnt ? 1 : 0;
    }
    kr_write_unlock_acl(id, flags);
    rec[KR_ACL_PINST_ANSWER] = last;
    // Makes room under the limit for later additions of this session. The test for zero keeps the
    // counter from wrapping when the session removes more than it adds.
    if (old_copy == nullptr && ses->pinst_cnt > 0) ses->pinst_cnt--;
    return KR_ACL_OK;
}

namespace {

// Shared by both VLAN queue operations, which differ in queue and messages only. Neither checks
// that the VLAN ACL exists. A null record takes the same way out as a failed allocation, and both
// directions use heap copies, unlike the port-ACL removals.
uint32_t queue_vacl_pinst(uint32_t ses_id, const uint8_t *rec, bool add)
{
    acl_ses *ses = kr_acl_ses_get(ses_id);
    if (ses == nullptr) {
        ACL_ERR(add ? "ACL_SES_ERROR Add ACL pinst invalid ses_id %u\n" : "ACL_SES_ERROR Del ACL pinst invalid ses_id %u\n",
                ses_id);
        return KR_ACL_EINVAL;
    }
    auto *copy = static_cast<uint8_t *>(rec != nullptr ? kr_heap_alloc(kr_acl_heap, KR_ACL_VPINST_REC_SIZE) : nullptr);
    if (copy == nullptr) {
        ACL_ERR(add ? "ACL_MALLOC_ERROR Add ACL pinst cannot alloc pinst \n" : "ACL_MALLOC_ERROR Del VACL pinst cannot alloc pinst\n");
        return KR_ACL_EINVAL;
    }
    memcpy(copy, rec, KR_ACL_VPINST_REC_SIZE);
    kr_int32_list_t *queue = add ? &ses->add_vacl_pinsts : &ses->del_vacl_pinsts;
    const uint32_t key =
        kr_acl_vacl_pinst_key(kr_get_le16(copy + KR_ACL_VPINST_VLAN), kr_get_le32(copy + KR_ACL_VPINST_VACL_ID));
    // Fetched before the add overwrites it and freed only after the add succeeds, so a failure
    // leaves the earlier item queued and intact.
    void *old = kracl::get_ptr(queue, key);
    if (kr_int32_list_add_data(queue, key, &copy) != 0) {
        kr_heap_free(kr_acl_heap, copy);
        return KR_ACL_EINVAL;
    }
    if (old != nullptr) kr_heap_free(kr_acl_heap, old);
    return KR_ACL_OK;
}

}  // namespace

uint32_t kr_add_vacl_pinst(uint32_t ses_id, const uint8_t *rec) { return queue_vacl_pinst(ses_id, rec, true); }

uint32_t kr_del_vacl_pinst(uint32_t ses_id, const uint8_t *rec) { return queue_vacl_pinst(ses_id, rec, false); }

// ---- Tables ----------------------------------------------------------------------------------------------

uint32_t kr_get_num_acl_pinsts(uint32_t table, uint8_t *out)
{
    if (table >= KR_ACL_PINST_TABLES || out == nullptr) return KR_ACL_BAD_ARG;
    // Written as little-endian bytes, so the buffer needs four bytes but no alignment.
    kr_put_le32(out, kr_int32_list_count(&kr_acl_installed_pinsts[table]));
    return KR_ACL_OK;
}

uint32_t kr_acl_get_pinst_info(uint32_t table, uint8_t *out, uint32_t *len)
{
    if (out == nullptr || len == nullptr || table >= KR_ACL_PINST_TABLES) return KR_ACL_BAD_ARG;
    kr_int32_list_t *list = &kr_acl_installed_pinsts[table];
    const uint64_t n = kr_int32_list_count(list);
    // The caller must size the buffer exactly: for three installed instances *len has to be three
    // records, and more is refused just as less is. kr_get_num_acl_pinsts gives the count; if it
    // changes between the two calls, the caller has to ask again.
    if (*len != n * KR_ACL_PINST_REC_SIZE) return KR_ACL_FAIL;
    uint32_t copied = 0;
    kracl::walk(list, [&](kr_int32_entry_t *e) {
        // Stops at the number the buffer was checked for, should the list have grown since it was
        // counted. Empty slots are skipped, so the length returned can be smaller than the one
        // passed in.
        if (copied == n) return false;
        if (const void *p = kracl::entry_ptr(e)) memcpy(out + (size_t)copied++ * KR_ACL_PINST_REC_SIZE, p, KR_ACL_PINST_REC_SIZE);
        return true;
    });
    *len = copied * KR_ACL_PINST_REC_SIZE;
    return KR_ACL_OK;
}

uint32_t kr_cleanup_pacl_table(uint32_t table)
{
    const char *fn = __func__;
    // Open sessions are aborted whatever table they work on, and before the table number is
    // checked, so even a call with a bad number ends them. Their result records are discarded.
    for (uint32_t s = 0; s < KR_ACL_MAX_SES; s++) {
        if (kr_acl_ses[s] == nullptr) continue;
        uint8_t resp[KR_PDL_RESP_SIZE] = {};
        kr_ses_abort(s, resp);
    }
    if (table >= KR_ACL_PINST_TABLES) {
        ACL_ERR("ACL_TABLE_ERROR %s: kracl: Invalid tbl id %d\n", fn, (int)table);
        return KR_ACL_BAD_ARG;
    }
    ACL_DEBUG("%s: Deleting installed pacls\n", fn);
    kr_int32_list_t *list = &kr_acl_installed_pinsts[table];
    uint32_t status = KR_ACL_OK;
    kracl::walk(list, [&](kr_int32_entry_t *e) {
        auto *rec = static_cast<uint8_t *>(kracl::entry_ptr(e));
        if (rec == nullptr) return true;
        uint8_t err[KR_PDL_RESP_SIZE] = {};
        status = kr_port_uninstall_pacl(table, kr_get_le32(rec + KR_ACL_PINST_LTL), rec, err);
        if (status != 0) {
            // A successful uninstall has already released the reference and freed the record;
            // after a failure both are done here. Either way the list now holds a pointer to freed
            // memory, so nothing may read it until it is destroyed below.
            kr_free_acl(0, kr_get_le32(rec + KR_ACL_PINST_ACL_ID));
            kr_heap_free(kr_acl_heap, rec);
        }
        return true;
    });
    kr_int32_list_destroy(list);
    // The list is created again at once, empty and with pointer-sized data, because the table
    // stays in use. The counter is reset with it, as kr_add_acl_pinst reads it for the limit.
    kr_int32_list_create_data(list, sizeof(void *), kr_ptrs);
    kr_acl_num_pinsts[table] = 0;
    return status;
}

uint32_t kr_acl_print_pacl_info(uint32_t ltl)
{
    const char *fn = __func__;
    if (ltl > kLastLtl) {
        ACL_ERR("ACL_TABLE_ERROR %s: Retrieving PACL Table Entry failed  for ltl %u:\n", fn, ltl);
        return KR_ACL_NOT_FOUND;
    }
    ACL_DEBUG("%s: Pacl info for LTL %d\n", fn, (int)ltl);
    // The listing starts at table 1, so entries of table 0 do not show up in it.
    for (uint32_t t = 1; t < KR_ACL_PINST_TABLES; t++) {
        ACL_DEBUG("%s: Table %d\n", fn, (int)t);
        ACL_DEBUG("%s: -----------------------\n", fn);
        ACL_DEBUG("%s: LTL   Acl-id\tDir\n", fn);
        kr_pacl_row_t *row = &kr_acl_pinst_table[t][ltl];
        for (uint8_t dir : {KR_ACL_DIR_INGRESS, KR_ACL_DIR_EGRESS}) {
            kr_list_t *l = dir_list(row, dir);
            if (l == nullptr) continue;
            kr_read_lock_pacl_table(row, dir);
            for (kr_list_element_t *e = l->head; e != nullptr; e = e->next) {
                auto *p = static_cast<const kr_pacl_entry_t *>(e->data);
                if (p == nullptr)
                    ACL_DEBUG("%s: tmp pacl is NULL\n", fn);
                else
                    ACL_DEBUG("%s: %3d %7d %8d\n", fn, (int)p->ltl, (int)p->acl_id, (int)p->dir);
            }
            kr_read_unlock_pacl_table(row, dir);
        }
    }
    return KR_ACL_OK;
}

// Moves the lookup from the table named in oldbuf to the new one, but only if the caller's idea of
// the current table is right. With table 1 current, old 1 and new 2 switches to 2; the same
// request again finds 2 current, logs the mismatch and changes nothing, yet still answers
// KR_ACL_OK.
uint32_t kr_acl_switch_pinst_table(uint32_t table, const uint8_t *oldbuf)
{
    const char *fn = __func__;
    if (oldbuf == nullptr) return KR_ACL_BAD_ARG;
    const uint32_t old = kr_get_le32(oldbuf);
    // The "no table" value goes back to table 0, and only when the old id given is 0. It is
    // handled before the range check and without comparing old to the current table.
    if (table == KR_ACL_PACL_NO_TABLE) {
        if (old != 0) {
            ACL_DEBUG("%s: old_tbl_id is not 0, don't reset\n", fn);
            return KR_ACL_OK;
        }
        ACL_DEBUG("%s: Setting table id to 0\n", fn);
        // The ports follow table 0 as after any switch, or table 0's
        // instances would not be judged.
        set_lookup_table(0);
        ports_follow(0);
        return KR_ACL_OK;
    }
    if (table >= KR_ACL_PINST_TABLES || old >= KR_ACL_PINST_TABLES) return KR_ACL_BAD_ARG;
    const uint32_t cur = kr_acl_lookup_table_id();
    if (old != cur) {
        ACL_ERR("ACL_TABLE_ERROR %s: kracl: Old tbl id mismatch old %u lookup %u\n", fn, old, cur);
        return KR_ACL_OK;
    }
    ACL_DEBUG("%s: Setting new table id to %d\n", fn, (int)table);
    // The id is stored before the ports are updated: an install that comes after the store sees
    // the table as current and sets the port's bits itself, while ports_follow takes care of rows
    // filled earlier.
    set_lookup_table(table);
    ports_follow(table);
    return KR_ACL_OK;
}
