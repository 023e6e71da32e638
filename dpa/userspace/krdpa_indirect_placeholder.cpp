// PLACEHOLDER until the data-path call channel is built: no call reaches the
// data path. It logs nothing, because the log statement forwards every message
// through this very call.
#include "krdpa_indirect.h"

int kr_dpa_call_indirect1(uint32_t, uint32_t, uint32_t, void *, uint32_t, uint32_t *)
{
    return 2;   // the channel is not available
}
