// What the cache calls of the layer-2 agents that is not built yet: it logs
// that it is not built and answers -1.
#include <cstdint>

#include "krlog.h"

int kr_l2mcast_notify(uint32_t, uint32_t, uint32_t)
{
    kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "%s: not built yet", __func__);
    return -1;
}
