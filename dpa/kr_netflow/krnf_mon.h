// The flow-monitoring agent's monitor state: a configuration record per
// monitor and session, gathering what one session said about a monitor; per
// config table the id map, admitting at most ten monitor ids and giving each
// the local id the data path knows; and the monitor table, the installed
// monitors of each config table with their flow definition, master and
// template, the display objects built from them, their interface reference
// count and their exporter attachment.
//
// Return codes are those of the monitor operations: 0 success, 1, 2 no memory,
// 3 bad arguments, 8 exists, 9 none, 13 still referenced, 17 table full; the
// id map answers -22.
// Memory: every record comes zeroed from the agent heap.
// Locking: none; the agent's main thread only.
#pragma once

#include <cstdint>

#include "flow_def.h"
#include "flow_def_master.h"
#include "flow_exp.h"
#include "flow_transform.h"
#include "krint32list.h"
#include "krlist.h"
#include "xty_build.h"

constexpr uint32_t KR_NF_CONF_TABLES = 4;
constexpr uint32_t KR_NF_MAX_MONITORS = 10;   // per config table: ids and monitor objects
constexpr uint32_t KR_NF_MON_NAME_SIZE = 64;
constexpr int KR_NF_MAP_FULL = -22;

struct kr_nf_flow_mon_t;   // a decoded add-monitor record

// What a session took for a configuration record, which an end of the
// session without a commit gives back.
constexpr uint32_t KR_NF_TOOK_LOCAL_ID = 1;   // the session allocated the local id
constexpr uint32_t KR_NF_TOOK_REF = 2;        // verify took the monitor's reference
constexpr uint32_t KR_NF_MADE_MONITOR = 4;    // verify made the monitor object

// What one session said about a monitor, until verify.
struct kr_nf_config_t {
    kr_list_element_t element;   // on its session's change list
    char name[KR_NF_MON_NAME_SIZE];
    uint64_t global_id;
    kr_nf_flow_mon_t *mon;
    flow_def_st *def;
    flow_def_master_st *master;
    flow_def_template_st *templ;
    uint32_t flags;              // the change kinds
    uint32_t user_delete;
    uint32_t local_id;           // with KR_NF_TOOK_LOCAL_ID
    uint32_t taken;              // KR_NF_TOOK_*, KR_NF_MADE_MONITOR
};

// A config table's id map: global id (low word) to local id.
struct nf_mon_map_t {
    kr_int32hash_tbl_t *hash;
    uint32_t count;
};
extern nf_mon_map_t nf_mon_map[KR_NF_CONF_TABLES];

// An installed monitor.
struct kr_nf_dpa_mon_t {
    kr_list_element_t element;   // on its table's list
    char name[KR_NF_MON_NAME_SIZE];
    char desc[KR_NF_MON_NAME_SIZE];
    uint32_t monitor_id;         // the local id
    uint32_t ref_count;          // interfaces it is installed on
    flow_def_master_st *master;
    flow_def_st *def;            // its master field is the master
    flow_def_template_st *templ;
    flow_def_st *show_def;       // the master in the default layout, for the show request
    flow_def_template_st *show_templ;
    uint8_t *show_record;        // one record of the show definition's size
    flow_transform_t *transform; // the definition into the show definition
    xty_mon_exporter_st *exporter;
    uint32_t global_id;          // low word
    uint32_t spare;
    uint32_t template_id;
    uint32_t delayed_deletion;   // waiting for the data path's completion
};

// The monitor table: a list per config table, at most ten monitors each.
extern kr_list_t kr_nf_dpa_mon_list[KR_NF_CONF_TABLES];

// ---- Set-up and tear-down (the agent's start and stop) --------------------------

// The four id maps over the entry pool "NF MAP": 0, or -1 (nothing left).
int kr_nf_map_create(kr_mempool_t *pool);
// Destroys the maps that exist and sets their counts to 0.
void kr_nf_map_destroy(void);
// The four monitor lists: 0, or -1 (nothing left).
int kr_nf_dpa_mon_list_create(void);
void kr_nf_dpa_mon_list_destroy(void);

// ---- Id map --------------------------------------------------------------------------

// The local id, 0 when unknown or for a table above 3.
uint32_t kr_nf_map_get_lmon_id(uint64_t global_id, uint32_t table);
// 0 with the local id (the low word); -22 when the table holds 10 ids or is
// above 3. An id held already keeps its one place.
int kr_nf_map_alloc_lmon_id(uint64_t global_id, uint32_t *local_id, uint32_t table);
// 0 (an id not held changes nothing); -22 for a table above 3.
int kr_nf_map_free_lmon_id(uint32_t local_id, uint32_t table);

// ---- Configuration records --------------------------------------------------------

// Frees the monitor record, the flow definition, master and template it still
// holds, and the record. Nothing for null.
void kr_nf_config_free(kr_nf_config_t *config);

// Decoded objects as the monitor table and the configuration records free
// them: the master's flow-definition list ("FDEF Master Flow Def list") is
// made at decoding.
uint32_t kr_nf_flow_def_master_fdef_list_init(flow_def_master_st *master);
void kr_nf_flow_def_master_fdef_list_destroy(flow_def_master_st *master);
void kr_nf_flow_def_master_free(flow_def_master_st *master);
void kr_nf_flow_def_template_free(flow_def_template_st *templ);
void kr_nf_flow_def_free(flow_def_st *def);

// ---- Monitor table ---------------------------------------------------------------

// 0 found; 9 none (*monitor null); 3 a null name or output, or a table above 3.
uint32_t kr_nf_dpa_mon_lookup(kr_nf_dpa_mon_t **monitor, const char *name, uint32_t table);
uint32_t kr_nf_dpa_mon_lookup_by_id(kr_nf_dpa_mon_t **monitor, uint32_t id, uint32_t table);

// A new monitor of that name (at most 63 characters kept) with the
// description "Default desc" and id 0: 0; 8 the name exists; 17 the table
// is full; 2 no memory; 3 bad arguments.
uint32_t kr_nf_dpa_mon_create(kr_nf_dpa_mon_t **monitor, const char *name, uint32_t table);

// Takes the monitor off its table, frees it and its local id and clears
// *monitor: 0; 13 while referenced; 3 bad arguments or a monitor of another
// table. Clean up first.
uint32_t kr_nf_dpa_mon_delete(kr_nf_dpa_mon_t **monitor, uint32_t table);

// Detaches and deletes the exporter (unless another monitor uses it) and
// frees every object the monitor holds: the detachment's status; 13 while
// referenced (nothing freed); 1 for a table above 3.
uint32_t kr_nf_mon_cleanup(kr_nf_dpa_mon_t *monitor, uint32_t table);

// Cleans up and deletes every monitor of the table, whatever its references.
void kr_nf_dpa_cleanup_config(uint32_t table);

// The display objects: an unnamed template with the definition's propagated
// alternates, the show definition from the master and that template, the
// transform into it and a zeroed show record: 0; 1 an object failed; 2 no
// memory for the record. Objects made before a failure stay for the clean-up.
uint32_t kr_nf_mon_create_cache_show(kr_nf_dpa_mon_t *monitor);

// Attaches the exporter: 0 (also for an attachment not yet active); 3 for a
// table above 3; the attachment's failure.
uint32_t kr_nf_mon_add_exp(kr_nf_dpa_mon_t *monitor, flow_exp_st *exporter, uint32_t table);
// Finds or creates the exporter ("ex1" for a null name) and sets up its
// transport: a flow status; 2 for a table above 3.
uint32_t kr_nf_flow_exp_create(flow_exp_st **exporter, const char *name, uint32_t table);
// 0; 3 while in use; 2 a null exporter or a table above 3.
uint32_t kr_nf_flow_exp_delete(flow_exp_st **exporter, uint32_t table);

// Prints the table's monitors, names and ids, to the agent's standard output:
// 0, or -1 (with the does-not-exist line) for a table above 3.
int kr_nf_show_monitor_all(uint32_t table);
