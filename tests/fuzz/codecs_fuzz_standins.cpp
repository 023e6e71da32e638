// Stand-in for the converters' assertion records in the codec fuzz build: the
// record goes to a file below the host root, which a fuzz run has no use for.
#include "rix_agents_converters.h"

void rix_agents_assert_record(const char *, const char *, int)
{
}
