// The agent's parts that the runtime calls and that are not built yet. Each
// logs that it is not built and answers its failure code.
#include "kragent.h"
#include "krheapagent.h"
#include "dpa_module.h"
#include "dpa_platform.h"
#include "krinbagent.h"
#include "krpdlagent.h"
#include "krsyslogagent.h"
#include "krcardchange.h"
#include "krdemux_api.h"
#include "krtableagent.h"
#include "krdov_switchover.h"
#include "krlog.h"
#include "placeholders_agent.h"
#include "placeholders_hook.h"
#include "krtbl_caches.h"
#include "krpfmagent.h"
#include "krportagent.h"
#include "krvxlanagent.h"

static void not_built(const char *fn) { kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "%s: not built yet", fn); }

// Placeholders that stand for other subsystems' calls and that tests watch.
kr_placeholder_hook_t kr_placeholder_hook = nullptr;

int kr_placeholder_answer(const char *fn, int answer, const uint32_t *args, uint32_t nargs)
{
    not_built(fn);
    return kr_placeholder_hook != nullptr ? kr_placeholder_hook(fn, args, nargs, answer) : answer;
}


