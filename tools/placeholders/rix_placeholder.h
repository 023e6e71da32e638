// One line per handler that is not built yet: it answers its command with
// rix_cmd_not_available. The issue that builds a family deletes its file.
#pragma once

#include "rix_cli.h"
#include "rix_cmd_handlers.h"

#define RIX_NOT_BUILT(handler, command) \
    int handler(const char *) { return rix_cmd_not_available(command); }
