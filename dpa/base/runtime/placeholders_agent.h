// The feature agents of later parts, as the agent program starts and stops
// them; until each is built, a placeholder in placeholders_agent.cpp.
#pragma once

#include <cstdint>

int kr_pfm_agent_init(void);
int kr_pfm_agent_exit(void);
int kr_hulvey_agent_init(void);
int kr_hulvey_agent_exit(void);
int kr_acl_agent_init(void);
int kr_acl_agent_exit(void);
int kr_qos_agent_init(void);
int kr_qos_agent_exit(void);
int kr_l2mcast_agent_init(void);
int kr_l2mcast_agent_exit(void);
int kr_nf_agent_init(void);
int kr_nf_agent_exit(void);
int kr_dhcps_agent_init(void);
int kr_dhcps_agent_exit(void);
int kr_vsim_agent_init(void);
int kr_vsim_agent_exit(void);
int kr_ipdb_agent_init(void);
int kr_ipdb_agent_exit(void);
int kr_lisp_agent_init(void);
int kr_lisp_agent_exit(void);
int kr_vns_sdp_agent_init(void);
int kr_vns_sdp_agent_exit(void);
int kr_wqs_agent_init(void);
int kr_wqs_agent_exit(void);
int kr_tableagent_init(void);
int kr_ccheck_init(void);
int kr_ccheck_exit(void);
#include "krl2agent.h"
#include "krvxlanagent.h"   // kr_vxlan_init, kr_vxlan_exit
// The ACL-logging agent (dpa/base/policy/kracllogagent.h).
int kr_acllog_agent_init(void);
int kr_acllog_agent_exit(void);
#include "krinbagent.h"
#include "krpdlagent.h"
#include "krsyslogagent.h"
