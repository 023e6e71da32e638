// VLAN access lists: a sequence of installed access lists applied to all
// traffic of a VLAN's bridge domain by the single-packet path. They are
// queued in the download sessions (operations 181 to 183, attachments 191
// and 192), checked by verify and published, replaced, attached, detached
// and released by commit.
//
// Locking: an id's reader-writer lock (rank 2 in kr_dp_lock_class) guards
// its kr_vacls slot and the record's reference count; a replacement swaps
// the slot under the write lock and frees the old record afterwards, so the
// VLAN-ACL stage reads a record's entries under the read lock. A bridge
// domain's attachment (feature bit and id) changes under the domain's lock,
// which the stage holds around its whole walk; a detachment is made before
// the record it named can be freed.
#pragma once

#include <cstdint>

#include "kracl.h"
#include "kracl_ses.h"
#include "vmkapi.h"

constexpr uint32_t KR_VACL_LOCK_RANK = 2;
// Entry types that forward a permitted frame at once.
constexpr uint8_t KR_VACL_ENTRY_FORWARD_A = 2;
constexpr uint8_t KR_VACL_ENTRY_FORWARD_B = 3;

struct vacl_struct {
    uint32_t unused;
    uint32_t num_entries;
    uint32_t ref_cnt;            // one per VLAN it is attached to
    uint8_t *entries;            // num_entries x 270 bytes, from kr_acl_heap
    uint64_t zero;
    uint64_t unused2;
};

extern vacl_struct *kr_vacls[KR_ACL_MAX_IDS];
extern vmk_Lock *kr_vacl_rwlocks[KR_ACL_MAX_IDS];

// The slot of 'id' (below 3072) as a reader outside its lock sees it.
vacl_struct *kr_vacl_slot(uint32_t id);
// The lock of 'id' must exist (the id was published once).
vacl_struct *kr_write_lock_vacl(uint32_t id, uint64_t *flags);
void kr_write_unlock_vacl(uint32_t id, uint64_t flags);
vacl_struct *kr_read_lock_vacl(uint32_t id, uint64_t *flags);
void kr_read_unlock_vacl(uint32_t id, uint64_t flags);

// A record from a policy record of 'len' bytes with its entries behind it:
// 0 with *out set, or -22 (short or inconsistent record, no memory).
uint32_t kr_add_vacl_guts(uint32_t ses_id, const uint8_t *plcy, uint32_t len, vacl_struct **out);
void kr_vacl_destroy(vacl_struct *rec);
// Drops one reference; the record goes at 0. 0, or -22 for an empty slot.
uint32_t kr_free_vacl(uint32_t ses_id, uint32_t id);
// Swaps the published record for 'rec' (its references carried over). 0, or -22.
uint32_t kr_replace_vacl_in_db(uint32_t ses_id, uint32_t id, vacl_struct *rec);
// The bridge domain of a VLAN as both commit steps find it, 0 when none.
uint32_t kr_vacl_vlan_hwbd(uint32_t vlan);

// Operations 181 to 183 (argument: the session slot).
uint32_t kr_add_vacl(uint32_t ses_id, const uint8_t *plcy, uint32_t *len);
uint32_t kr_del_vacl(uint32_t ses_id, const uint8_t *id);
uint32_t kr_replace_vacl(uint32_t ses_id, const uint8_t *plcy, uint32_t *len);

// The VLAN-ACL steps of a session, each 0 or -22 with the result record
// written: verify's check of add_vacls and replace_vacls; commit's steps 2
// and 3 (detachments, releases), and 9 and 10 (new VLAN ACLs, queued
// replacements, attachments). A step detaches from its queue what it
// applies; the clean-up frees what is left.
uint32_t kr_vacl_ses_verify(uint32_t ses_id, acl_ses *ses, uint8_t *resp);
uint32_t kr_vacl_ses_commit_release(uint32_t ses_id, acl_ses *ses, uint8_t *resp);
uint32_t kr_vacl_ses_commit_install(uint32_t ses_id, acl_ses *ses, uint8_t *resp);
void kr_vacl_ses_cleanup(acl_ses *ses);
// Engine stop: every attachment, record and lock goes.
void kr_vacl_exit(void);

// The VLAN-ACL stage of the single-packet path: 0 forward, 1 drop, -22 go on.
uint32_t kr_dp_vacl_lookup(kr_packet_ctx_t *ctx);
uint32_t kr_vlan_ingress_vacl(kr_packet_ctx_t *ctx);
