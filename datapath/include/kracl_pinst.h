// Port-ACL instance tables: an instance applies one installed access list
// to one port (LTL) in one direction. Four complete tables of 569 rows exist;
// the lookup table is the one the ACL stages read, and one operation makes
// another table the lookup table for every port at once. Instances are
// queued in a download session (operations 89 and 90; 191 and 192 for
// VLAN-ACL instances) and installed or removed by its commit; a row holds an
// entry per installed instance on the list of its direction, in order of
// installation, and each table keeps the installed instance records by key.
//
// Locking: a row's direction lists are guarded by its two reader-writer
// spinlocks (rank 5 in kr_dp_lock_class): the ingress lock for direction 1,
// the egress lock for any other. Install and uninstall change a list under
// the write side; the stages walk it under the read side and may take an
// access list's read lock (rank 6) and a statistics lock (rank 7) inside.
// An entry is freed under the write lock it was removed under, so a walker
// never meets a freed one. The install takes the access list's write lock
// before the row lock and releases it first; the uninstall takes the port's
// lock (rank 2) only after the row lock is released. The lookup table id is
// read and written as an atomic word.
#pragma once

#include <cstdint>

#include "kracl.h"
#include "krlist.h"
#include "vmkapi.h"

constexpr uint32_t KR_ACL_PACL_ROWS = 569;       // LTL 0 to 568
constexpr uint32_t KR_ACL_PINST_MAX = 1024;      // instances per table
constexpr uint32_t KR_ACL_PACL_LOCK_RANK = 5;
constexpr uint32_t KR_ACL_PACL_NO_TABLE = 255;   // operation 370's reset
// Directions of an instance.
enum : uint8_t {
    KR_ACL_DIR_INGRESS = 1,
    KR_ACL_DIR_EGRESS = 2,
    KR_ACL_DIR_BOTH = 3,   // named by the port updates only; never queued
};
// The port bits an instance sets: the stage masks' ACL stages and the
// header-parse masks' fields.
constexpr uint32_t KR_ACL_INGRESS_STAGE_BIT = 1u << KR_ACL_INGRESS_STAGE;   // 0x10
constexpr uint32_t KR_ACL_EGRESS_STAGE_BIT = 1u << KR_ACL_EGRESS_STAGE;     // 0x4000000
constexpr uint32_t KR_ACL_PARSE_IPV4 = 0x7;
constexpr uint32_t KR_ACL_PARSE_MAC = 0x1;
constexpr uint32_t KR_ACL_PARSE_IPV4_CLEAR = 0x4;   // what an IPv4 uninstall clears

// An installed instance, from kr_acl_heap; what the stages walk.
struct kr_pacl_entry_t {
    uint32_t acl_id;
    uint16_t stat_id;          // the list's, copied at install
    uint8_t dir;
    uint32_t ltl;
    uint8_t acl_type;          // the list's kind, copied at install
    kr_list_element_t link;    // on its row's direction list; data is the entry itself
};

// One row per table and LTL. lists[0] is never created.
struct kr_pacl_row_t {
    kr_list_t lists[3];
    vmk_Lock ingress_lock;
    vmk_Lock egress_lock;
};
extern kr_pacl_row_t kr_acl_pinst_table[KR_ACL_PINST_TABLES][KR_ACL_PACL_ROWS];

// The instance key: (LTL << 16) | (local id << 2) | direction.
uint32_t pack(uint32_t ltl, uint32_t acl_id, uint8_t dir);
// The VLAN-ACL instance key: (VLAN << 16) | VLAN-ACL id.
uint32_t kr_acl_vacl_pinst_key(uint16_t vlan, uint32_t vacl_id);

// The table the stages read now (0 to 3).
uint32_t kr_acl_lookup_table_id(void);
// The row of 'table' and 'ltl', or null when either is out of range.
kr_pacl_row_t *kr_acl_pacl_row(uint32_t table, uint32_t ltl);
// The lock of a row for a direction: ingress for 1, egress otherwise.
void kr_read_lock_pacl_table(kr_pacl_row_t *row, uint8_t dir);
void kr_read_unlock_pacl_table(kr_pacl_row_t *row, uint8_t dir);
void kr_write_lock_pacl_table(kr_pacl_row_t *row, uint8_t dir);
void kr_write_unlock_pacl_table(kr_pacl_row_t *row, uint8_t dir);
// The first entry of the row's list of 'dir' whose type is 'type' (null when
// none, or for a direction without list): 0, or 2 for a null row (out null).
// The caller holds the row's lock of that direction.
uint32_t kr_get_pacl(kr_pacl_row_t *row, uint8_t type, uint8_t dir, kr_pacl_entry_t **out);

// Install and uninstall of one instance into 'table', reporting a failure's
// code into the result record 'err' (may be null) as {code, site, -1}.
// Install: 0 (the entry belongs to the row, the caller keeps the record for
// the table's installed list), 1 or 4. On the checks of the record, the
// entry, the id and the list the entry stays the caller's; on every later
// failure it is freed. A failed install leaves the list's ref_cnt as it was.
uint32_t kr_port_install_pacl(uint32_t table, uint32_t ltl, const uint8_t *rec, kr_pacl_entry_t *entry,
                              uint8_t *err);
// The same, telling the caller through 'kept' whether the entry is still its
// own after a failure (the commit's form).
uint32_t kr_acl_install_pacl_entry(uint32_t table, uint32_t ltl, const uint8_t *rec, kr_pacl_entry_t *entry,
                                   uint8_t *err, bool *kept);
// Uninstall: the list's own entry among those of its type and direction
// leaves the row. 0 (the entry and the record are freed, the list's
// reference is given back), 1 or 4 (the record and the reference stay with
// the caller). For a list no longer installed (4) any entry of its id goes
// from the row all the same; for a port out of use in the table in force (4)
// the entry is gone too.
uint32_t kr_port_uninstall_pacl(uint32_t table, uint32_t ltl, uint8_t *rec, uint8_t *err);

// The rows of one LTL in the four tables (0; -1 with what it made undone)
// and their end (0; -1 for an LTL above 568). Engine start and stop.
int kr_acl_init_pacl_tbl_entry(uint32_t ltl);
int kr_acl_destroy_pacl_tbl_entry(uint32_t ltl);

// ---- Operations --------------------------------------------------------------------------------

// 89 and 90 (argument: the session slot): the 13-byte instance record; 90
// writes its answer byte.
uint32_t kr_add_acl_pinst(uint32_t ses_id, const uint8_t *rec);
uint32_t kr_del_acl_pinst(uint32_t ses_id, uint8_t *rec);
// 191 and 192: the 11-byte VLAN-ACL instance record.
uint32_t kr_add_vacl_pinst(uint32_t ses_id, const uint8_t *rec);
uint32_t kr_del_vacl_pinst(uint32_t ses_id, const uint8_t *rec);
// 308 (argument: the table): u32 out. 309: instance records out, '*len' bytes.
uint32_t kr_get_num_acl_pinsts(uint32_t table, uint8_t *out);
uint32_t kr_acl_get_pinst_info(uint32_t table, uint8_t *out, uint32_t *len);
// 367: every session aborted, then the table emptied.
uint32_t kr_cleanup_pacl_table(uint32_t table);
// 368: the LTL's instances of tables 1 to 3 written to the module's log.
uint32_t kr_acl_print_pacl_info(uint32_t ltl);
// 370 (argument: the new table, or 255 to reset): u32 in, the caller's old table.
uint32_t kr_acl_switch_pinst_table(uint32_t table, const uint8_t *old);
