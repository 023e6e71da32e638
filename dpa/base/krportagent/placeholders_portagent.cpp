// The port agent's parts that are not built yet. Each logs that it is not
// built and answers its failure code: a handler sends no answer, a record
// that cannot be found is not found, a sender sends nothing.
#include "krportagent.h"
#include "placeholders_hook.h"

[[maybe_unused]] static void not_built(const char *fn) { kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "%s: not built yet", fn); }

[[maybe_unused]] static int not_built_handler(const char *fn)
{
    not_built(fn);
    return -1;
}
