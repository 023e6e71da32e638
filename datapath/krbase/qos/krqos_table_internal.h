// What the store (krqos_table.cpp) and the instance tables (krqos_pinst.cpp)
// share inside the QoS code.
#pragma once

#include <cstdint>

#include "kr_dp_notify.h"
#include "krlog.h"
#include "krqos_table.h"

#define QT_ERR(...) KR_LOG(kr_debug_print_krqostable, KR_LVL_LOG, __VA_ARGS__)
#define QT_DEBUG(...) KR_LOG(kr_debug_print_krqostable, KR_LVL_DEBUG, __VA_ARGS__)
// The data path's system log lines of QoS: severity 3, facility "ipqos-rix".
#define QOS_SYSLOG(...) kr_datapath_syslog_print(3, "ipqos-rix", __VA_ARGS__)

// Whether the stores exist (between kr_qos_table_init and kr_qos_table_exit).
bool qos_started(void);

// Int32 lists whose data is a pointer: add, read (null when absent), and the
// smallest key, 0 included (false when empty).
int qos_list_put(kr_int32_list_t *list, uint32_t key, const void *ptr);
void *qos_list_get(kr_int32_list_t *list, uint32_t key);
bool qos_list_first(kr_int32_list_t *list, uint32_t *key);

// Writes {code, location, all ones} into a result record (nothing for null).
void qos_result(void *result, uint32_t code, uint32_t location);

// The session's staged record of 'id', else the installed one; null for none.
const uint8_t *qos_find_node(uint32_t session, uint32_t id);
const uint8_t *qos_find_policy(uint32_t session, uint32_t id);

// Frees what a session staged, with the instances verify made for it.
void qos_session_release(uint32_t session);

// Sets (with the low three parse flags) or clears a port's QoS stage bit of
// one direction. Under the configuration lock held for writing.
void qos_stage_bit(kr_port_entry_t *entry, bool ingress, bool on);
// Empties a slot onto 'chain' (through free_next). Under the write lock.
void qos_detach(kr_qos_slot_t *slot, kr_qos_dp_pinst_t **chain);
// Releases every instance of the chain. Not under a spin lock.
void qos_release_chain(kr_qos_dp_pinst_t *chain);
// The lookup table back to 0, no switch running (the start).
void qos_tables_reset(void);
// Lays out the installed policies' class walks for the stages (krqos.cpp).
// Under the configuration lock held for writing, at the end of every hold.
void qos_lay_out_classes(void);

// Aborts the sessions, empties the four tables and the stores and takes the
// QoS stage bits off every port (op 242, and the stop).
void kr_qos_cleanup(void);
