// The ACL engine's inspection commands and operation 310.
#include "kracl_cmds.h"

#include <cstdlib>
#include <cstring>

#include "kr_bytes.h"
#include "kracl.h"
#include "kracl_pinst.h"
#include "kracl_stats.h"
#include "krdebug.h"
#include "krheap.h"
#include "krlog.h"
#include "krstrings.h"

// Lets a console user or operation 310 look into the ACL engine and reset its counters. Each
// handler parses its numbers from the argument text, refuses ids above the last one before
// touching the database, and works on a list only between kr_read_lock_acl and kr_read_unlock_acl.
// The commands return 0 whatever happens, so a bad argument shows only as missing output;
// kr_print_acl alone returns a status. The install and uninstall commands build an instance record
// and hand it to the port code.
#define ACL_ERR(...) KR_LOG(kr_debug_print_kracl, KR_LVL_LOG, __VA_ARGS__)
#define ACL_DEBUG(...) KR_LOG(kr_debug_print_kracl, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// Highest valid ACL id; slots are indexed directly by id, so each handler checks against this
// before taking a lock.
constexpr uint32_t kLastId = KR_ACL_MAX_IDS - 1;
// The commands' table id, which no instance table has: the install and
// uninstall refuse it.
constexpr uint32_t kCmdTable = 100;

// The number at the start of 'text' in the base its prefix gives.
bool number(const char *text, uint32_t *out)
{
    if (text == nullptr) return false;
    while (*text == ' ' || *text == '\t') text++;
    if (*text == '\0') return false;
    char *end = nullptr;
    // Base 0 makes "0x10" 16, "010" 8 and "10" 10. Parsing stops at the first character that does
    // not fit, so in "5 12" this yields 5 and leaves the rest for the next argument.
    const unsigned long v = strtoul(text, &end, 0);
    // No digit was consumed, as with "abc"; without this test such text would pass as id 0.
    if (end == text) return false;
    *out = (uint32_t)v;
    return true;
}

// The id and the LTL after it.
bool id_and_ltl(const char *args, uint32_t *id, uint32_t *ltl)
{
    // The second parse runs only when the first succeeded: "5 12" gives id 5 and LTL 12.
    return number(args, id) && number(kr_find_next_arg(args), ltl);
}

// The classifier of 'id' under the list's read lock, which keeps it from
// being freed while it prints. 'tagged' gives the operation's texts.
void print_acl(uint32_t id, bool tagged)
{
    const char *fn = tagged ? "kr_print_acl" : "dravik_cmd_print_acl";
    ACL_DEBUG("%s: Printing Trie information for ACL id %u", fn, (unsigned)id);
    // Checked before locking, since a larger id has neither a lock nor a slot.
    if (id > kLastId) {
        if (tagged) ACL_ERR("ACL_STRUCT_GET_ERROR %s: Unable to print trie acl struct is null", fn);
        else ACL_ERR("ACL_STRUCT_GET_ERROR Unable to print trie acl struct is null");
        return;
    }
    uint64_t flags;
    const acl_struct *acl = kr_read_lock_acl(id, &flags);
    if (acl == nullptr) {
        if (tagged) ACL_ERR("ACL_STRUCT_GET_ERROR %s: Unable to print trie acl struct is null", fn);
        else ACL_ERR("ACL_STRUCT_GET_ERROR Unable to print trie acl struct is null");
    } else if (acl->trie == nullptr) {
        if (tagged) ACL_ERR("ACL_TRIE_GET_ERROR %s: Unable to print trie, trie is null", fn);
        else ACL_ERR("ACL_TRIE_GET_ERROR Unable to print trie, trie is null");
    } else {
        trie_print(acl->trie);
    }
    // Also needed when the slot was empty: for a valid id the lock call keeps the lock even if it
    // returns null.
    kr_read_unlock_acl(id, flags);
}

// Builds the wire form of an ingress instance. The LTL comes before the id here, the reverse of
// the command's argument order.
void pinst_rec(uint8_t rec[KR_ACL_PINST_REC_SIZE], uint32_t ltl, uint32_t id)
{
    memset(rec, 0, KR_ACL_PINST_REC_SIZE);
    kr_put_le32(rec + KR_ACL_PINST_LTL, ltl);
    rec[KR_ACL_PINST_DIR] = KR_ACL_DIR_INGRESS;
    kr_put_le32(rec + KR_ACL_PINST_ACL_ID, id);
}

}  // namespace

int dravik_cmd_list_acls(const char *)
{
    const char *fn = __func__;
    // Every line below is a debug trace, so with that bit off the walk would take each list's lock
    // for nothing.
    if ((kr_debug_print_kracl & KR_LVL_DEBUG) == 0) return 0;
    ACL_DEBUG("%s: ****** Table of ACL ids ****** ", fn);
    for (uint32_t id = 1; id <= kLastId; id++) {
        uint64_t flags;
        const acl_struct *acl = kr_read_lock_acl(id, &flags);
        if (acl != nullptr) ACL_DEBUG("%s: ACL-ID %u  Ref-Cnt %u ", fn, (unsigned)id, (unsigned)acl->ref_cnt);
        kr_read_unlock_acl(id, flags);
    }
    ACL_DEBUG("%s: ", fn);
    return 0;
}

int dravik_cmd_print_acl(const char *args)
{
    uint32_t id;
    if (number(args, &id)) print_acl(id, false);
    return 0;
}

// The buffer holds the ACL id as a little-endian u32. Only a null buffer is reported; an unknown
// id is logged and still returns KR_ACL_OK.
uint32_t kr_print_acl(uint32_t, const void *buf)
{
    if (buf == nullptr) return KR_ACL_BAD_ARG;
    print_acl(kr_get_le32(static_cast<const uint8_t *>(buf)), true);
    return KR_ACL_OK;
}

int dravik_cmd_install_pacl(const char *args)
{
    uint32_t id, ltl;
    if (!id_and_ltl(args, &id, &ltl) || kr_acl_heap == nullptr) return 0;
    uint8_t rec[KR_ACL_PINST_REC_SIZE];
    pinst_rec(rec, ltl, id);
    auto *entry = static_cast<kr_pacl_entry_t *>(kr_heap_alloc(kr_acl_heap, sizeof(kr_pacl_entry_t)));
    if (entry == nullptr) return 0;
    memset(static_cast<void *>(entry), 0, sizeof *entry);
    uint8_t err[12] = {};
    bool kept = true;
    // The entry is freed here only when the install failed and left it with the caller; otherwise
    // ownership has passed on and a free would release it twice.
    if (kr_acl_install_pacl_entry(kCmdTable, ltl, rec, entry, err, &kept) != 0 && kept) kr_heap_free(kr_acl_heap, entry);
    return 0;
}

int dravik_cmd_uninstall_pacl(const char *args)
{
    uint32_t id, ltl;
    if (!id_and_ltl(args, &id, &ltl)) return 0;
    uint8_t rec[KR_ACL_PINST_REC_SIZE];
    pinst_rec(rec, ltl, id);
    uint8_t err[12] = {};
    kr_port_uninstall_pacl(kCmdTable, ltl, rec, err);
    return 0;
}

int dravik_cmd_list_pacls(const char *) { return 0; }

int dravik_cmd_acl_enable_stats(const char *) { return 0; }

// Prints through kr_log_emit directly, so kr_debug_print_kracl is not consulted here as it is in
// the ACL_ macros.
int dravik_cmd_acl_stats(const char *args)
{
    kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "ACL printing stats \n\n");
    uint32_t id;
    if (!number(args, &id) || id > kLastId) return 0;
    uint64_t flags;
    const acl_struct *acl = kr_read_lock_acl(id, &flags);
    const kr_acl_stats_ent_t *ent = acl != nullptr ? kr_acl_stats_entry(acl->stat_id) : nullptr;
    if (ent != nullptr) {
        kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "Stats for ACL %u\n\n", (unsigned)id);
        kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "deny %u permit %u nomatch %u\n\n", (unsigned)ent->deny,
                    (unsigned)ent->permit, (unsigned)ent->no_match);
        // Bounded by both counts, because the entry holds only 'count' rule counters whatever the
        // list's rule number: 10 rules with a count of 8 prints rule0 to rule7.
        for (uint32_t r = 0; r < acl->numrules && r < ent->count; r++)
            kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "rule%u %u\n\n", (unsigned)r, (unsigned)ent->rules[r]);
    }
    kr_read_unlock_acl(id, flags);
    return 0;
}

int dravik_cmd_acl_clear_stats(const char *args)
{
    uint32_t id;
    if (!number(args, &id) || id > kLastId) return 0;
    uint64_t flags;
    const acl_struct *acl = kr_read_lock_acl(id, &flags);
    kr_acl_stats_ent_t *ent = acl != nullptr ? kr_acl_stats_entry(acl->stat_id) : nullptr;
    if (ent != nullptr) {
        // The counter count is the entry's size: it stays, so that a later
        // clear of operation 225 still reaches every rule counter.
        kr_acl_stats_lock(acl->stat_id);
        ent->reserved = ent->deny = ent->permit = ent->no_match = 0;
        for (uint32_t r = 0; r < acl->numrules && r < ent->count; r++) ent->rules[r] = 0;
        kr_acl_stats_unlock(acl->stat_id);
    }
    kr_read_unlock_acl(id, flags);
    return 0;
}
