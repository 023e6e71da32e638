// PLACEHOLDERS for what the layer-2 lookup stage calls of subsystems not built
// yet. The getters answer as their contracts say from the port-table entries
// and the port-channel table; the rare actions record their calls and answer
// 0 (or the neighbour's "go on" code) unless a test sets a result; the
// per-frame ones note once that they are not built and do the least.
#include <cstring>
#include <string>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_placeholders.h"
#include "krl2_lookup.h"
#include "krl2_lookup_neighbours.h"
#include "krlog.h"
#include "krporttable.h"

