// PLACEHOLDERS for this module's own Parts still to come: the system port
// profiles.
#include "dravik.h"
#include "kr_placeholders.h"

// ---- System port profiles ----------------------------------------------------------------------------

int kr_get_number_of_profiles(uint32_t *) { return (int)kr_placeholder_fail("kr_get_number_of_profiles", 1); }
int kr_get_system_profile_data(void *, uint32_t) { return (int)kr_placeholder_fail("kr_get_system_profile_data", 1); }
