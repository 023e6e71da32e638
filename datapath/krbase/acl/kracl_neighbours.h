// What the ACL engine's core calls of its own later parts, not built yet:
// the classifier's editing operations, the download sessions, the port-ACL
// instance rows and the statistics locks and request state. Placeholders in
// placeholders_acl.cpp; each does what its part does when no session and no
// instance exists. Whoever builds one removes it there and here and declares
// it in kracl.h or kracl_hcuts.h.
#pragma once

#include <cstdint>

#include "kracl.h"
#include "krpacket.h"

// Stage functions of the port ACLs: the per-packet ones, which the
// single-packet path calls too, and the list ones.
#include "krsched_single_neighbours.h"
uint32_t kr_port_ingress_acl_list(kr_packet_ctx_t *ctx);
uint32_t kr_port_egress_acl_list(kr_packet_ctx_t *ctx);

// Classifier editing, slots 0 to 3 of the HyperCuts table.
uint32_t kr_dp_hcuts_add_node(uint32_t ses_id, const uint8_t *req, uint32_t len);
uint32_t kr_dp_hcuts_del_node(uint32_t ses_id, const uint8_t *req, uint32_t len);
uint32_t kr_dp_hcuts_replace_node(uint32_t ses_id, const uint8_t *req, uint32_t len);
uint32_t kr_dp_hcuts_verify_acl(acl_struct *acl, uint8_t *resp);

// Download sessions: the abort of an open session (operation 111) and its
// queued replacement statistics entry for 'stat_id' (null: none queued).
uint32_t kr_ses_abort(uint32_t ses_id, void *resp);
kr_acl_stats_ent_t *kr_acl_ses_replace_stats(acl_ses *ses, uint32_t stat_id);

// Port-ACL instances: the rows of one LTL (0, or non-zero on failure) and the
// removal of an installed instance (0, 1, or 4 when it was not installed).
int kr_init_pacls(uint32_t ltl);
int kr_exit_pacls(uint32_t ltl);
uint32_t kr_port_uninstall_pacl(uint32_t table, uint32_t ltl, const uint8_t *rec, uint8_t *err);

// Statistics: the 3072 statistics locks (0, or -1) and the request state.
int kr_acl_init_stats_locks(void);
void kr_acl_destroy_stats_locks(void);
void kr_acl_stats_clear_handle(void);
