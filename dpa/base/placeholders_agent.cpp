// The agent's parts that the runtime calls and that are not built yet. Each
// logs that it is not built and answers its failure code.
#include "kragent.h"
#include "krheapagent.h"
#include "krinbagent.h"
#include "krpdlagent.h"
#include "krsyslogagent.h"
#include "krlog.h"

static void not_built(const char *fn) { kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "%s: not built yet", fn); }

int kr_notify_init(void) { not_built(__func__); return -1; }
int kr_notify_exit(void) { return 0; }
int kr_dov_api_init(void) { not_built(__func__); return -1; }
int kr_dov_api_exit(void) { not_built(__func__); return 0; }
int kr_rix_api_init(void) { not_built(__func__); return -1; }
int kr_rix_api_exit(void) { not_built(__func__); return 0; }
int kr_dpa_allplatform_init(void) { not_built(__func__); return -1; }
int kr_dpa_allplatform_exit(void) { not_built(__func__); return 0; }
int kr_dpa_platform_aipc_exit(void) { not_built(__func__); return 0; }
int kr_get_active_dov_connections(void) { not_built(__func__); return 0; }
int kr_dov_info_get_active_nodeid(uint32_t *, uint32_t *) { not_built(__func__); return -1; }
int kr_rix_reset(void) { not_built(__func__); return -1; }
void kr_dpa_platform_clear_aipc_mac(void) { not_built(__func__); }
int kr_dpa_platform_socket_recover(void) { not_built(__func__); return -1; }
int kr_dpa_register_notification(uint32_t, kr_dpa_notify_cb_t, uint32_t) { not_built(__func__); return -1; }
int kr_dpa_unregister_notification(uint32_t, kr_dpa_notify_cb_t) { not_built(__func__); return -1; }
int kr_get_dov_mac_hash(mts_msg_t *, uint32_t *) { not_built(__func__); return -1; }
int kr_program_dov_inband_mac(mts_msg_t *, const uint8_t *) { not_built(__func__); return -1; }
// Without the reconnect window's keeper the agent is never inside it.
int kr_hr_mode_is_reconnect(void) { not_built(__func__); return 0; }
int kr_hr_set_config_fail(void) { not_built(__func__); return -1; }
int kr_pixm_set_cbl_state(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { not_built(__func__); return -1; }
