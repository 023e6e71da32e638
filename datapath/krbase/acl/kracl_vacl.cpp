// VLAN access lists: their table and locks, the queue operations of the
// download sessions, the VLAN-ACL steps of verify and commit, release and
// replacement, and the VLAN-ACL stage of the single-packet path.
#include "kracl_vacl.h"

#include <atomic>
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "kracl_lists.h"
#include "krbd.h"
#include "krheap.h"
#include "krlog.h"

#define ACL_ERR(...) KR_LOG(kr_debug_print_kracl, KR_LVL_LOG, __VA_ARGS__)
#define ACL_DEBUG(...) KR_LOG(kr_debug_print_kracl, KR_LVL_DEBUG, __VA_ARGS__)

// The published records by id; null means none. Readers go through kr_vacl_slot and writers
// through set_slot, and a change to a published record is made under the lock of the same id.
vacl_struct *kr_vacls[KR_ACL_MAX_IDS];
// The locks are created at the first commit of an id and stay when its record is freed, so a later
// record under that id uses the same lock. kr_vacl_exit is where they are destroyed.
vmk_Lock *kr_vacl_rwlocks[KR_ACL_MAX_IDS];

namespace {

constexpr uint32_t kLastId = KR_ACL_MAX_IDS - 1;
constexpr uint32_t kNoFlag = 0xFFFFFFFF;

void set_slot(uint32_t id, vacl_struct *rec)
{
    // The release store pairs with the acquire load in kr_vacl_slot, so a reader that finds the
    // record also sees its fields and entries filled in.
    std::atomic_ref<vacl_struct *>(kr_vacls[id]).store(rec, std::memory_order_release);
}

vacl_struct *rec_of(const kr_int32_entry_t *e) { return static_cast<vacl_struct *>(kracl::entry_ptr(e)); }

// The lock holder of 'id', made the first time the id is published.
int make_holder(uint32_t id)
{
    // An id published before keeps its lock, because a reader may be holding it at this moment.
    if (kr_vacl_rwlocks[id] != nullptr) return 0;
    auto *holder = static_cast<vmk_Lock *>(kr_heap_alloc(kr_acl_heap, sizeof(vmk_Lock)));
    if (holder == nullptr) return -1;
    vmk_SpinlockCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    props.heapID = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    char name[30];
    snprintf(name, sizeof name, "rix_%s", "kr_ses_commit");
    vmk_NameInitialize(&props.name, name);
    props.type = VMK_SPINLOCK_RW;
    props.domain = kr_dp_lock_class;
    props.rank = KR_VACL_LOCK_RANK;
    if (vmk_SpinlockCreate(&props, holder) != VMK_OK) {
        kr_heap_free(kr_acl_heap, holder);
        return -1;
    }
    // The holder becomes visible only after its lock has been created. Every failure above leaves
    // the slot null, so a later commit can try again.
    kr_vacl_rwlocks[id] = holder;
    return 0;
}

// The copies of the VLAN's attachment record that a commit step applies.
uint16_t rec_vlan(const uint8_t *rec) { return kr_get_le16(rec + KR_ACL_VPINST_VLAN); }
uint32_t rec_vacl(const uint8_t *rec) { return kr_get_le32(rec + KR_ACL_VPINST_VACL_ID); }

// Whether the session adds the access list of 'acl_id' itself: then its
// classifier check runs.
uint32_t check_entries(acl_ses *ses, const vacl_struct *rec, uint8_t *resp)
{
    for (uint32_t i = 0; i < rec->num_entries; i++) {
        const uint32_t acl_id = kr_get_le32(rec->entries + i * KR_ACL_VACL_ENTRY_SIZE + KR_ACL_VACL_ENTRY_ACL_ID);
        auto *acl = static_cast<acl_struct *>(kracl::get_ptr(&ses->add_acls, acl_id));
        if (acl == nullptr) continue;
        // The type is checked against the table size before it is used as an index. A type out of
        // range or without operations fails the verification, as a rejected list does.
        const kr_acl_algo_ops_t *ops = acl->algo_type < KR_ACL_ALGO_TYPES ? kr_acl_algo_table[acl->algo_type] : nullptr;
        if (ops == nullptr || ops->verify_acl(acl, resp) != 0) return KR_ACL_EINVAL;
    }
    return KR_ACL_OK;
}

// Checks one queue of records without publishing them. The callback leaves the reason in status
// and returns false at the first bad record, so one failure decides the whole queue.
uint32_t verify_queue(uint32_t ses_id, acl_ses *ses, kr_int32_list_t *q, bool replace, uint8_t *resp)
{
    const char *fn = "kr_ses_verify";
    uint32_t status = KR_ACL_OK;
    kracl::walk(q, [&](kr_int32_entry_t *e) {
        const vacl_struct *rec = rec_of(e);
        if (!replace) ACL_DEBUG("%s: Verify add vacl_id init %u\n", fn, e->key);
        if (rec == nullptr) {
            ACL_ERR("ACL_POLICY_GET_ERROR Verify session-id %u,%s,vacl_struct is NULL for vacl-id %u\n", ses_id,
                    replace ? "replace_vacls" : "add_vacls", e->key);
            status = KR_ACL_EINVAL;
            return false;
        }
        // A count without entries must be refused before check_entries, which would read through
        // the null pointer. A count of zero with no entries is valid.
        if (rec->num_entries != 0 && rec->entries == nullptr) {
            ACL_DEBUG("%s: Returning invalid value in add vacls \n", fn);
            status = KR_ACL_EINVAL;
            return false;
        }
        if (check_entries(ses, rec, resp) != 0) {
            if (replace)
                ACL_DEBUG("%s: Returning invalid value in replace vacl ses verify \n", fn);
            else
                ACL_DEBUG("%s: Returning invalid value in add vacl ses verify\n", fn);
            status = KR_ACL_EINVAL;
            return false;
        }
        return true;
    });
    return status;
}

// Frees the attachment copy kept under 'key' by earlier commits.
void drop_installed(uint32_t key)
{
    // The pointer is fetched before the removal, after which the list could no longer supply it.
    // It is freed only if the removal worked, so the list does not keep a pointer to freed memory.
    void *old = kracl::get_ptr(&kr_vacl_installed_pinsts, key);
    if (kr_int32_list_remove(&kr_vacl_installed_pinsts, key) == 0 && old != nullptr) kr_heap_free(kr_acl_heap, old);
}

// Commit step 2: one detachment.
uint32_t uninstall(uint32_t ses_id, kr_int32_entry_t *e, uint8_t *resp)
{
    const char *fn = "kr_vlan_uninstall_vacl";
    auto *rec = static_cast<uint8_t *>(kracl::entry_ptr(e));
    // A null record marks an entry already applied, since a successful detachment nulls it below.
    // Meeting it again is therefore no error.
    if (rec == nullptr) return KR_ACL_OK;
    const uint16_t vlan = rec_vlan(rec);
    const uint32_t id = rec_vacl(rec);
    ACL_DEBUG("%s: Uninstall VACL ses_id %u vacl_id %u vlan %u\n", fn, ses_id, id, vlan);
    const uint32_t hwbd = kr_vacl_vlan_hwbd(vlan);
    if (hwbd == 0) {
        ACL_ERR("ACL_CONFIG_ALG_ERROR %s: Install VACL ses_id %u vacl_id %u failed invalid vlan %u\n", fn, ses_id, id, vlan);
        kr_acl_put_resp(resp, 1168, 4513, kNoFlag);
        return KR_ACL_EINVAL;
    }
    if (id > kLastId || kr_vacl_slot(id) == nullptr) {
        ACL_ERR("ACL_CONFIG_DEL_ERROR %s: UnInstall VACL ses_id %u failed (kr_vacls[vacl_id] is NULL) for vacl_id %u vlan %u\n",
                fn, ses_id, id, vlan);
        kr_acl_put_resp(resp, 1169, 4523, kNoFlag);
        return KR_ACL_EINVAL;
    }
    kr_bd_t *bd = &kr_bd_table[hwbd];
    uint32_t held = 0;
    // Two things must hold: the lock was taken and the domain still carries this id. If a domain
    // has meanwhile been given list 12, detaching list 9 leaves its flag and its id alone.
    const bool named = kr_bd_ft_lock_ptr(bd, &held) != 0 && bd->vacl_id == id;
    if (held != 0) {
        // Only the attachment of this id is taken off the domain.
        if (named) {
            kr_word_set(bd->feature_flags, bd->feature_flags & ~KR_BD_FEATURE_VACL);
            kr_word_set(bd->vacl_id, 0);
        }
        kr_bd_ft_unlock_ptr(bd, &held);
    }
    // Gives back the reference that install took for the attachment. If it was the last one, the
    // record is unpublished and freed in this call.
    kr_free_vacl(ses_id, id);
    kr_heap_free(kr_acl_heap, rec);
    // The record was just freed, so the entry must stop pointing at it. The id and VLAN used
    // afterwards are local copies, and the key belongs to the entry itself.
    kracl::set_entry_ptr(e, nullptr);
    ACL_DEBUG("%s: Uninstall VACL ses_id %u vacl_id %u vlan %u succeeded\n", fn, ses_id, id, vlan);
    drop_installed(e->key);
    return KR_ACL_OK;
}

// Commit step 10: one attachment.
uint32_t install(uint32_t ses_id, kr_int32_entry_t *e)
{
    const char *fn = "kr_vlan_install_vacl";
    auto *rec = static_cast<uint8_t *>(kracl::entry_ptr(e));
    if (rec == nullptr) return KR_ACL_OK;
    const uint16_t vlan = rec_vlan(rec);
    const uint32_t id = rec_vacl(rec);
    const uint32_t hwbd = kr_vacl_vlan_hwbd(vlan);
    if (hwbd == 0) {
        ACL_ERR("ACL_CONFIG_ALG_ERROR %s: Install VACL ses_id %u vacl_id %u failed invalid vlan(BD) %u\n", fn, ses_id, id,
                vlan);
        return KR_ACL_EINVAL;
    }
    // The list must already be published, which is why the commit places added and replaced
    // records before it walks the attachments.
    if (id > kLastId || kr_vacl_slot(id) == nullptr) {
        ACL_ERR("ACL_CONFIG_ALG_ERROR %s: Install VACL ses_id %u failed invalid vacl_id %u vlan %u\n", fn, ses_id, id, vlan);
        return KR_ACL_EINVAL;
    }
    kr_bd_t *bd = &kr_bd_table[hwbd];
    uint32_t held = 0;
    if (kr_bd_ft_lock_ptr(bd, &held) == 0) {
        ACL_ERR("ACL_CONFIG_ALG_ERROR %s: Install VACL ses_id %u failed to acquire lock vacl_id %uvlan %u\n", fn, ses_id, id,
                vlan);
        return KR_ACL_EINVAL;
    }
    // The reference is taken only once the domain is sure to carry it.
    uint64_t flags;
    // The count changes under the write lock, so it cannot collide with kr_free_vacl. The domain
    // lock is already held here: domain first, then VLAN access list, is also the nesting of
    // kr_dp_vacl_lookup.
    if (vacl_struct *v = kr_write_lock_vacl(id, &flags)) v->ref_cnt++;
    kr_write_unlock_vacl(id, flags);
    // The id is stored before the flag that announces it, and uninstall clears them the other way
    // round, so the flag does not stand over a cleared id between the two steps.
    kr_word_set(bd->vacl_id, id);
    kr_word_set(bd->feature_flags, bd->feature_flags | KR_BD_FEATURE_VACL);
    kr_bd_ft_unlock_ptr(bd, &held);
    // An older copy under the same key is dropped first. When the list takes the new one, the
    // session entry gives up its pointer; if it does not, the record stays with the session.
    drop_installed(e->key);
    if (kr_int32_list_add_data(&kr_vacl_installed_pinsts, e->key, &rec) == 0)
        kracl::set_entry_ptr(e, nullptr);
    return KR_ACL_OK;
}

}  // namespace

// There is no range check here, so the id must be below KR_ACL_MAX_IDS. Without the id's lock the
// result may be tested for null, but a commit can free the record at any time.
vacl_struct *kr_vacl_slot(uint32_t id)
{
    return std::atomic_ref<vacl_struct *>(kr_vacls[id]).load(std::memory_order_acquire);
}

// A null result does not mean that the lock was not taken: an empty slot with an existing lock is
// returned locked. Callers must therefore pair the call with kr_write_unlock_vacl whatever it
// returns.
vacl_struct *kr_write_lock_vacl(uint32_t id, uint64_t *flags)
{
    *flags = 1;
    if (KR_ASSERT_FAILS(id < KR_ACL_MAX_IDS)) return nullptr;
    if (kr_vacl_rwlocks[id] != nullptr) vmk_SpinlockWriteLock(*kr_vacl_rwlocks[id]);
    // The slot is read after the lock is taken, so the pointer cannot be one that another writer
    // has just replaced and freed.
    return kr_vacl_slot(id);
}

void kr_write_unlock_vacl(uint32_t id, uint64_t)
{
    // The conditions mirror those of the lock call, so an id that was out of range or had no lock
    // is passed over here too.
    if (id < KR_ACL_MAX_IDS && kr_vacl_rwlocks[id] != nullptr) vmk_SpinlockWriteUnlock(*kr_vacl_rwlocks[id]);
}

vacl_struct *kr_read_lock_vacl(uint32_t id, uint64_t *flags)
{
    *flags = 1;
    // An id out of range gives null without locking or complaint. kr_dp_vacl_lookup relies on this
    // when it passes KR_ACL_MAX_IDS for a domain without a list.
    if (id >= KR_ACL_MAX_IDS) return nullptr;
    if (kr_vacl_rwlocks[id] != nullptr) vmk_SpinlockReadLock(*kr_vacl_rwlocks[id]);
    return kr_vacl_slot(id);
}

void kr_read_unlock_vacl(uint32_t id, uint64_t)
{
    if (id < KR_ACL_MAX_IDS && kr_vacl_rwlocks[id] != nullptr) vmk_SpinlockReadUnlock(*kr_vacl_rwlocks[id]);
}

uint32_t kr_vacl_vlan_hwbd(uint32_t vlan)
{
    // The VLAN ids 0 and 4095 are reserved in 802.1Q, so 1 to 4094 remain. Zero is the answer for
    // no usable domain.
    if (vlan < 1 || vlan > 4094) return 0;
    const uint32_t hwbd = kr_vlan_primary_to_hwbd(vlan);
    // The index must lie inside kr_bd_table before the liveness test may touch the element.
    // Callers then index the table without checking again.
    if (hwbd == 0 || hwbd >= KR_MAX_HWBDS || !kr_bd_is_live(&kr_bd_table[hwbd])) return 0;
    return hwbd;
}

// ---- Records ---------------------------------------------------------------------------------------------

uint32_t kr_add_vacl_guts(uint32_t ses_id, const uint8_t *plcy, uint32_t len, vacl_struct **out)
{
    *out = nullptr;
    if (plcy == nullptr || len < KR_ACL_VACL_REC_SIZE) {
        ACL_ERR("ACL_POLICY_GET_ERROR %s plcy data NULL\n", "kr_add_vacl_guts");
        return KR_ACL_EINVAL;
    }
    // The entries travel behind the record; the address field is not read.
    const uint32_t n = kr_get_le32(plcy + KR_ACL_VACL_NUM);
    const uint32_t room = (len - KR_ACL_VACL_REC_SIZE) / KR_ACL_VACL_ENTRY_SIZE;
    // The count must match the bytes exactly: 3 entries announced with room for 4 are refused, and
    // so is a stray byte behind the last entry. Since n is bounded by the received length, the
    // multiplications below cannot overflow.
    if (n != room || (len - KR_ACL_VACL_REC_SIZE) % KR_ACL_VACL_ENTRY_SIZE != 0) {
        ACL_ERR("ACL_POLICY_GET_ERROR %s: VACL ses_id %u carries %u bytes for %u entries\n", "kr_add_vacl_guts", ses_id,
                len - KR_ACL_VACL_REC_SIZE, n);
        return KR_ACL_EINVAL;
    }
    auto *rec = static_cast<vacl_struct *>(kr_heap_alloc(kr_acl_heap, sizeof(vacl_struct)));
    if (rec == nullptr) {
        ACL_ERR("ACL_MALLOC_ERROR Add ACL guts ses_id %u failed cannot alloc acl_struct\n", ses_id);
        return KR_ACL_EINVAL;
    }
    // The reference count starts at zero; attachments raise it in install, and a replacement takes
    // over the count of the record before it.
    memset(rec, 0, sizeof *rec);
    rec->num_entries = n;
    // With no entries the pointer stays null, a pair that the other methods accept because they
    // test the count first.
    if (n != 0) {
        rec->entries = static_cast<uint8_t *>(kr_heap_alloc(kr_acl_heap, n * KR_ACL_VACL_ENTRY_SIZE));
        if (rec->entries == nullptr) {
            ACL_ERR("ACL_MALLOC_ERROR Add VACL guts ses_id %u failed cannot alloc stats base\n", ses_id);
            // The half-built record is freed here, since *out is still null and the caller has
            // nothing to release.
            kr_heap_free(kr_acl_heap, rec);
            return KR_ACL_EINVAL;
        }
        memcpy(rec->entries, plcy + KR_ACL_VACL_REC_SIZE, n * KR_ACL_VACL_ENTRY_SIZE);
    }
    ACL_DEBUG("%s: Add VACL guts ses_id %u  lacl_id %u acl_struct %p\n", "kr_add_vacl_guts", ses_id,
              kr_get_le32(plcy + KR_ACL_VACL_ID), (void *)rec);
    *out = rec;
    return KR_ACL_OK;
}

void kr_vacl_destroy(vacl_struct *rec)
{
    // Null is accepted because callers pass whatever a queue or slot held before, which is often
    // nothing.
    if (rec == nullptr) return;
    if (rec->entries != nullptr) kr_heap_free(kr_acl_heap, rec->entries);
    kr_heap_free(kr_acl_heap, rec);
}

// Drops one reference and frees the record when none is left. A count of 2 becomes 1 and the
// record stays; 1 becomes 0 and it goes; a record that was not attached starts at 0 and goes at
// once.
uint32_t kr_free_vacl(uint32_t ses_id, uint32_t id)
{
    ACL_DEBUG("%s: Free VACL ses id %u Vacl id %u\n", __func__, ses_id, id);
    if (id > kLastId || kr_vacl_slot(id) == nullptr) return KR_ACL_EINVAL;
    uint64_t flags;
    vacl_struct *rec = kr_write_lock_vacl(id, &flags);
    vacl_struct *gone = nullptr;
    if (rec != nullptr) {
        if (rec->ref_cnt > 0) rec->ref_cnt--;
        ACL_DEBUG("%s: aclid %u ref-count  = %d\n", __func__, id, (int)rec->ref_cnt);
        if (rec->ref_cnt == 0) {
            // The slot is emptied under the write lock, so readers have left the record and later
            // ones find null. The memory can then be freed after the unlock, without holding up
            // packets.
            set_slot(id, nullptr);
            gone = rec;
        }
    }
    kr_write_unlock_vacl(id, flags);
    kr_vacl_destroy(gone);
    return KR_ACL_OK;
}

uint32_t kr_replace_vacl_in_db(uint32_t ses_id, uint32_t id, vacl_struct *rec)
{
    ACL_DEBUG("%s: Replace VACL in DB ses_id %u vacl_id %u\n", __func__, ses_id, id);
    if (id > kLastId || kr_vacl_slot(id) == nullptr) {
        ACL_ERR("ACL_POLICY_GET_ERROR replace_vacl_in_db session-id %u,kr_vacls[vacl_id] is NULL for vacl-id %u\n", ses_id, id);
        return KR_ACL_EINVAL;
    }
    // Without a lock the swap could free a record that a packet is still reading, so such an id is
    // refused. The commit of an added list creates the lock before it comes here.
    if (kr_vacl_rwlocks[id] == nullptr) {
        ACL_ERR("ACL_POLICY_GET_ERROR replace_vacl_in_db session-id %u,kr_vacl_rwlocks[vacl_id] is NULL for vacl-id %u\n",
                ses_id, id);
        return KR_ACL_EINVAL;
    }
    uint64_t flags;
    vacl_struct *old = kr_write_lock_vacl(id, &flags);
    // The attachments stay: the new record carries their references.
    rec->ref_cnt = old != nullptr ? old->ref_cnt : 0;
    set_slot(id, rec);
    kr_write_unlock_vacl(id, flags);
    // The old record is out of the table and its readers have left, so it can be freed outside the
    // lock. On the error returns above, the new record still belongs to the caller.
    kr_vacl_destroy(old);
    return KR_ACL_OK;
}

// ---- Queue operations ----------------------------------------------------------------------------------------

uint32_t kr_add_vacl(uint32_t ses_id, const uint8_t *plcy, uint32_t *len)
{
    const char *fn = __func__;
    acl_ses *ses = kr_acl_ses_get(ses_id);
    if (ses == nullptr) {
        ACL_ERR("ACL_SES_ERROR Add ACL invalid ses_id %u\n", ses_id);
        return KR_ACL_EINVAL;
    }
    if (plcy == nullptr || len == nullptr) {
        ACL_ERR("ACL_POLICY_GET_ERROR %s plcy data NULL\n", fn);
        return KR_ACL_EINVAL;
    }
    // A buffer too short for the record gives id 0 instead of a read past its end.
    // kr_add_vacl_guts then refuses it for its length.
    const uint32_t id = *len >= KR_ACL_VACL_REC_SIZE ? kr_get_le32(plcy + KR_ACL_VACL_ID) : 0;
    if (id > kLastId) {
        ACL_ERR("ACL_POLICY_GET_ERROR %s invalid Vacl-id %u\n", fn, id);
        return KR_ACL_EINVAL;
    }
    vacl_struct *rec = nullptr;
    if (kr_add_vacl_guts(ses_id, plcy, *len, &rec) != 0) return KR_ACL_EINVAL;
    ACL_DEBUG("%s: Returning Temp2 on add vacl with sesid %u plcy id %u stats %u num-acls-in-vacl %u vacl-size %u\n", fn,
              ses_id, id, plcy[KR_ACL_VACL_STATS], rec->num_entries, 17u);
    // The record queued earlier under this id is remembered before the list overwrites its
    // pointer, and freed only once the new one is in. Queuing an id twice thus keeps the latest,
    // and a failed insertion keeps the earlier.
    vacl_struct *old = static_cast<vacl_struct *>(kracl::get_ptr(&ses->add_vacls, id));
    if (kr_int32_list_add_data(&ses->add_vacls, id, &rec) != 0) {
        kr_vacl_destroy(rec);
        return KR_ACL_EINVAL;
    }
    kr_vacl_destroy(old);
    return KR_ACL_OK;
}

uint32_t kr_del_vacl(uint32_t ses_id, const uint8_t *buf)
{
    acl_ses *ses = kr_acl_ses_get(ses_id);
    if (ses == nullptr) {
        ACL_ERR("ACL_SES_ERROR Del ACL invalid ses_id %u\n", ses_id);
        return KR_ACL_EINVAL;
    }
    // A missing buffer turns into an id just out of range, so the test below rejects it together
    // with bad ids.
    const uint32_t id = buf != nullptr ? kr_get_le32(buf) : KR_ACL_MAX_IDS;
    const vacl_struct *rec = id <= kLastId ? kr_vacl_slot(id) : nullptr;
    if (rec == nullptr) {
        ACL_ERR("ACL_POLICY_GET_ERROR Del VACL invalid Vacl-id %u\n", id);
        return KR_ACL_EINVAL;
    }
    // Attachments do not prevent the queuing, they are only logged. Nothing is released until
    // kr_vacl_ses_commit_release walks the queue.
    if (rec->ref_cnt != 0) ACL_DEBUG("%s: deleted VACL invoked with pinsts using it %u\n", __func__, rec->ref_cnt);
    // When the insertion fails but the id is already in the queue, the request counts as done, so
    // deleting the same id twice in a session succeeds.
    if (kr_int32_list_add(&ses->del_vacls, id) != 0 && !kr_int32_list_find(&ses->del_vacls, id)) return KR_ACL_EINVAL;
    return KR_ACL_OK;
}

uint32_t kr_replace_vacl(uint32_t ses_id, const uint8_t *plcy, uint32_t *len)
{
    const char *fn = __func__;
    if (plcy == nullptr || len == nullptr) return KR_ACL_EINVAL;
    const uint32_t id = *len >= KR_ACL_VACL_REC_SIZE ? kr_get_le32(plcy + KR_ACL_VACL_ID) : 0;
    // The published record is looked up for the log alone. An id that is not published can still
    // be queued; kr_replace_vacl_in_db refuses it at commit if it is still missing then.
    if (id <= kLastId)
        if (const vacl_struct *cur = kr_vacl_slot(id))
            ACL_DEBUG("%s: Replaced VACL invoked with pinsts using it %u\n", fn, cur->ref_cnt);
    acl_ses *ses = kr_acl_ses_get(ses_id);
    if (ses == nullptr) {
        ACL_ERR("ACL_SES_ERROR Replace ACL invalid ses_id %u\n", ses_id);
        return KR_ACL_EINVAL;
    }
    if (id > kLastId) {
        ACL_ERR("ACL_POLICY_GET_ERROR %s invalid Vacl-id %u\n", fn, id);
        return KR_ACL_EINVAL;
    }
    ACL_DEBUG("%s: Replaced VACL calling with acl guts it %u\n", fn, id);
    vacl_struct *rec = nullptr;
    if (kr_add_vacl_guts(ses_id, plcy, *len, &rec) != 0) return KR_ACL_EINVAL;
    ACL_DEBUG("%s: Replaced ACL calling replace_acl it %u\n", fn, id);
    // As with added lists, a second replacement of the id in the same session takes the place of
    // the first, which is freed after the insertion has worked.
    vacl_struct *old = static_cast<vacl_struct *>(kracl::get_ptr(&ses->replace_vacls, id));
    if (kr_int32_list_add_data(&ses->replace_vacls, id, &rec) != 0) {
        kr_vacl_destroy(rec);
        return KR_ACL_EINVAL;
    }
    kr_vacl_destroy(old);
    ACL_DEBUG("%s: Received replace acl with sesid %u plcy id %u stats%u num-acls-in-vacl %u acl-size %u\n", fn, ses_id, id,
              plcy[KR_ACL_VACL_STATS], rec->num_entries, 17u);
    return KR_ACL_OK;
}

// ---- Session steps ---------------------------------------------------------------------------------------------

uint32_t kr_vacl_ses_verify(uint32_t ses_id, acl_ses *ses, uint8_t *resp)
{
    // The additions are judged first, and the replacements only if they all pass. The slots are
    // not changed here, so a refused session leaves the published records in place.
    if (verify_queue(ses_id, ses, &ses->add_vacls, false, resp) != 0) return KR_ACL_EINVAL;
    return verify_queue(ses_id, ses, &ses->replace_vacls, true, resp);
}

uint32_t kr_vacl_ses_commit_release(uint32_t ses_id, acl_ses *ses, uint8_t *resp)
{
    uint32_t status = KR_ACL_OK;
    // Detachments come first: each gives back its reference, so a list deleted in the same session
    // can reach zero. The first failure ends the commit step before any deletion.
    kracl::walk(&ses->del_vacl_pinsts, [&](kr_int32_entry_t *e) {
        status = uninstall(ses_id, e, resp);
        return status == KR_ACL_OK;
    });
    if (status != KR_ACL_OK) return status;
    // Step 3: the released ids leave the attachments first.
    kracl::walk(&ses->del_vacls, [&](kr_int32_entry_t *e) {
        for (uint32_t key = kr_int32_list_find_next(&kr_vacl_installed_pinsts, 0); key != 0;) {
            // The successor is fetched before the current key may be removed, because the walk
            // could not continue from a key that is gone. Key 0 ends it.
            const uint32_t next = kr_int32_list_next(&kr_vacl_installed_pinsts, key);
            // The low 16 bits of the key are compared with the id, so key 0x00140005 is dropped
            // when id 5 is deleted, whatever its upper half holds.
            if ((key & 0xFFFF) == e->key) drop_installed(key);
            key = next;
        }
        return true;
    });
    kracl::walk(&ses->del_vacls, [&](kr_int32_entry_t *e) {
        // The result is ignored on purpose of the order: a detachment in the first walk may
        // already have freed the record, and then there is nothing left to release.
        kr_free_vacl(ses_id, e->key);
        return true;
    });
    return KR_ACL_OK;
}

uint32_t kr_vacl_ses_commit_install(uint32_t ses_id, acl_ses *ses, uint8_t *)
{
    const char *fn = "kr_ses_commit";
    uint32_t status = KR_ACL_OK;
    // Step 9: the new VLAN ACLs, each with its lock.
    kracl::walk(&ses->add_vacls, [&](kr_int32_entry_t *e) {
        vacl_struct *rec = rec_of(e);
        if (rec == nullptr) return true;
        // The lock must exist before the record is published, or a reader would find the record
        // with nothing to guard it. kr_replace_vacl_in_db also refuses an id without one.
        if (make_holder(e->key) != 0) {
            ACL_ERR("ACL_MALLOC_ERROR %s failed rwlock alloc failed for acl_id %u\n", fn, e->key);
            status = KR_ACL_EINVAL;
            return false;
        }
        if (kr_vacl_slot(e->key) != nullptr) {
            // Published already: taken as its replacement, the attachments kept.
            if (kr_replace_vacl_in_db(ses_id, e->key, rec) != 0) {
                status = KR_ACL_EINVAL;
                return false;
            }
        } else {
            set_slot(e->key, rec);
        }
        // The table now owns the record. Left in the entry, the pointer would let
        // kr_vacl_ses_cleanup destroy a list that packets are using.
        kracl::set_entry_ptr(e, nullptr);
        return true;
    });
    if (status != KR_ACL_OK) return status;
    // The queued replacements, which would otherwise be lost.
    kracl::walk(&ses->replace_vacls, [&](kr_int32_entry_t *e) {
        // Replacements run after the additions, so an id that is added and replaced in one session
        // finds its slot filled and ends with the replacement.
        vacl_struct *rec = rec_of(e);
        if (rec == nullptr) return true;
        if (kr_replace_vacl_in_db(ses_id, e->key, rec) != 0) {
            status = KR_ACL_EINVAL;
            return false;
        }
        kracl::set_entry_ptr(e, nullptr);
        return true;
    });
    if (status != KR_ACL_OK) return status;
    // Step 10: the attachments.
    kracl::walk(&ses->add_vacl_pinsts, [&](kr_int32_entry_t *e) {
        // Attachments come last because install needs the slot filled. The first failure stops the
        // walk, and attachments made before it stay.
        status = install(ses_id, e);
        return status == KR_ACL_OK;
    });
    return status;
}

// Frees the records that the session still owns, such as those of a session that was not
// committed. Records handed to the table have a null pointer here and are passed over.
void kr_vacl_ses_cleanup(acl_ses *ses)
{
    for (kr_int32_list_t *q : {&ses->add_vacls, &ses->replace_vacls}) {
        kracl::walk(q, [](kr_int32_entry_t *e) {
            kr_vacl_destroy(rec_of(e));
            kracl::set_entry_ptr(e, nullptr);
            return true;
        });
    }
}

// Tears down regardless of reference counts: the attachment copies, then records and locks, then
// the marks in the domains. The table is emptied without taking the locks, which are themselves
// destroyed, so no commit may run beside it.
void kr_vacl_exit(void)
{
    for (uint32_t key = kr_int32_list_find_next(&kr_vacl_installed_pinsts, 0); key != 0;) {
        const uint32_t next = kr_int32_list_next(&kr_vacl_installed_pinsts, key);
        drop_installed(key);
        key = next;
    }
    for (uint32_t id = 0; id < KR_ACL_MAX_IDS; id++) {
        if (vacl_struct *rec = kr_vacl_slot(id)) {
            // The slot is emptied before the record is freed, so it does not point at released
            // memory, not even for a moment.
            set_slot(id, nullptr);
            kr_vacl_destroy(rec);
        }
        if (vmk_Lock *holder = kr_vacl_rwlocks[id]) {
            vmk_SpinlockDestroy(*holder);
            kr_heap_free(kr_acl_heap, holder);
            kr_vacl_rwlocks[id] = nullptr;
        }
    }
    // The domains forget what they carried.
    for (uint32_t h = 0; h < KR_MAX_HWBDS; h++) {
        kr_bd_t *bd = &kr_bd_table[h];
        uint32_t held = 0;
        // A domain whose feature lock cannot be had is left as it is, and there is nothing to
        // unlock for it.
        if (kr_bd_ft_lock_ptr(bd, &held) == 0) continue;
        kr_word_set(bd->feature_flags, bd->feature_flags & ~KR_BD_FEATURE_VACL);
        kr_word_set(bd->vacl_id, 0);
        kr_bd_ft_unlock_ptr(bd, &held);
    }
}

// ---- The VLAN-ACL stage ---------------------------------------------------------------------------------------

uint32_t kr_dp_vacl_lookup(kr_packet_ctx_t *ctx)
{
    const char *fn = __func__;
    ctx->unmatchable = 1;
    const uint32_t vlan = ctx->vlan;
    const uint32_t hwbd = kr_vacl_vlan_hwbd(vlan);
    if (hwbd == 0) {
        ACL_ERR("ACL_VACL_ERROR %s: Dropping pkt on VACL VLAN %u during pkt proc bd lkup failed\n", fn, vlan);
        return 1;
    }
    kr_bd_t *bd = &kr_bd_table[hwbd];
    uint32_t held = 0;
    // This lock is held until the verdict, so the attachment cannot change in between. Inside it
    // come the read lock of the VLAN access list and, for one entry at a time, that of the access
    // list; new code should keep this order.
    if (kr_bd_ft_lock_ptr(bd, &held) == 0) {
        ACL_ERR("ACL_VACL_ERROR %s: VACL lookup bd %u  failed to acquire lock vlan %u\n", fn, hwbd, vlan);
        return KR_ACL_EINVAL;
    }
    // Without the feature flag the stored id is not used. KR_ACL_MAX_IDS makes the lock call
    // return null without locking, so both cases of having no list share the exit below.
    const uint32_t id = (bd->feature_flags & KR_BD_FEATURE_VACL) != 0 ? bd->vacl_id : KR_ACL_MAX_IDS;
    uint64_t vflags = 0;
    const vacl_struct *rec = kr_read_lock_vacl(id, &vflags);
    // A domain without a published VLAN ACL: nothing to judge by.
    if (rec == nullptr) {
        // The unlock is needed although no record was found, because an empty slot with an
        // existing lock comes back locked. For the out-of-range id it does nothing.
        kr_read_unlock_vacl(id, vflags);
        kr_bd_ft_unlock_ptr(bd, &held);
        return KR_ACL_EINVAL;
    }
    if (rec->num_entries != 0 && rec->entries == nullptr) {
        kr_read_unlock_vacl(id, vflags);
        kr_bd_ft_unlock_ptr(bd, &held);
        ACL_DEBUG("%s: Returning invalid value in add vacls\n", fn);
        return KR_ACL_EINVAL;
    }
    // The verdict starts as drop, and only a permit from a forwarding entry changes it to 0. An
    // empty list, a deny, a failed lookup and running out of entries all leave it at 1.
    uint32_t result = 1;
    uint32_t last_acl = 0;
    // Suppose entry 1 is not of a forwarding type and entry 2 is. A packet permitted by entry 1
    // goes on to entry 2 and is forwarded if that permits it too; a deny in either one ends the
    // loop with a drop.
    for (uint32_t i = 0; i < rec->num_entries; i++) {
        const uint8_t *ent = rec->entries + i * KR_ACL_VACL_ENTRY_SIZE;
        const uint32_t acl_id = kr_get_le32(ent + KR_ACL_VACL_ENTRY_ACL_ID);
        const uint8_t type = ent[KR_ACL_VACL_ENTRY_TYPE];
        // An entry with id 0 names no list and is passed over without affecting the verdict.
        if (acl_id == 0) continue;
        last_acl = acl_id;
        // An id that cannot index the access list table ends the evaluation, and the packet is
        // dropped rather than judged by the remaining entries.
        if (acl_id >= KR_ACL_MAX_IDS) break;
        uint64_t aflags;
        const acl_struct *acl = kr_read_lock_acl(acl_id, &aflags);
        if (acl == nullptr) {
            kr_read_unlock_acl(acl_id, aflags);
            ACL_ERR("ACL_VACL_ERROR kracl: %s acl is null\n", fn);
            break;
        }
        uint32_t key[KR_HCUTS_MAX_DIMS];
        // Should a lookup succeed without setting an action, this start value matches neither test
        // below and reaches the last break, which drops the packet.
        uint32_t action = KR_ACL_ACTION_NA, pos = KR_HCUTS_NO_MATCH;
        uint8_t log = 0;
        // The order of the conditions matters: the key has to be built before the lookup reads it,
        // and the function pointer is tested before the call. Whichever fails, the lock is
        // released and the packet dropped.
        if (kr_dp_get_ipv4_lookup_key(ctx, key, acl_id) != 0 || acl->lookup == nullptr ||
            acl->lookup(acl->trie, key, &action, &pos, &log) != 0) {
            kr_read_unlock_acl(acl_id, aflags);
            ACL_ERR("ACL_VACL_ERROR %s: ACL Acl Lookup failed\n", fn);
            break;
        }
        // The list is no longer needed, since action is a local copy. Releasing it here, ahead of
        // the tests, covers each way out of this round.
        kr_read_unlock_acl(acl_id, aflags);
        if (action == KR_ACL_ACTION_NO_MATCH) continue;
        if (action == KR_ACL_ACTION_PERMIT) {
            if (type == KR_VACL_ENTRY_FORWARD_A || type == KR_VACL_ENTRY_FORWARD_B) {
                result = 0;
                break;
            }
            ACL_DEBUG("%s: VACL lookup permitting packet acl id %u rltl %u\n", fn, acl_id, ctx->src_ltl);
            continue;
        }
        // A deny, or any action not handled above, is final: later entries are not asked, and the
        // result stays at drop.
        break;
    }
    kr_read_unlock_vacl(id, vflags);
    kr_bd_ft_unlock_ptr(bd, &held);
    if (result != 0) ACL_DEBUG("%s: VACL lookup dropping packet acl id %u ltl %u\n", fn, last_acl, ctx->src_ltl);
    return result;
}

// A missing packet context yields 1, the same value as a drop, so the stage does not pass a packet
// it cannot examine.
uint32_t kr_vlan_ingress_vacl(kr_packet_ctx_t *ctx) { return ctx != nullptr ? kr_dp_vacl_lookup(ctx) : 1; }
