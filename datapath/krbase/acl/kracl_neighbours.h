// What the ACL engine calls of its own later parts, not built yet: the
// stage functions the pipeline calls, and the VLAN access lists (their queue
// operations and their steps in the sessions' verify, commit and clean-up).
// Placeholders in placeholders_acl.cpp; each does what its part does when no
// VLAN access list exists. Whoever builds one removes it there and here and
// declares it in the engine's headers.
#pragma once

#include <cstdint>

#include "kracl.h"
#include "kracl_ses.h"
#include "krpacket.h"

// Stage functions of the port ACLs: the per-packet ones, which the
// single-packet path calls too, and the list ones.
#include "krsched_single_neighbours.h"
uint32_t kr_port_ingress_acl_list(kr_packet_ctx_t *ctx);
uint32_t kr_port_egress_acl_list(kr_packet_ctx_t *ctx);

// Operations 181 to 183 (argument: the session slot): -22, nothing queued.
uint32_t kr_add_vacl(uint32_t ses_id, const uint8_t *plcy, uint32_t *len);
uint32_t kr_del_vacl(uint32_t ses_id, const uint8_t *id);
uint32_t kr_replace_vacl(uint32_t ses_id, const uint8_t *plcy, uint32_t *len);

// The VLAN-ACL steps of a session, each 0 or -22 with the result record
// written: verify's check of add_vacls and replace_vacls; commit's steps 2
// and 3 (detachments, releases) and 9 and 10 (new VLAN ACLs, attachments).
// A step detaches from its queue what it applies. The clean-up frees the
// VLAN-ACL records still queued (the instance copies are the session's own).
uint32_t kr_vacl_ses_verify(uint32_t ses_id, acl_ses *ses, uint8_t *resp);
uint32_t kr_vacl_ses_commit_release(uint32_t ses_id, acl_ses *ses, uint8_t *resp);
uint32_t kr_vacl_ses_commit_install(uint32_t ses_id, acl_ses *ses, uint8_t *resp);
void kr_vacl_ses_cleanup(acl_ses *ses);
