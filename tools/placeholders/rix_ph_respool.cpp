// PLACEHOLDER: the resource-pool test command are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_test_respool, "test respool option")
