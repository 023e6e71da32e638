// PLACEHOLDERS for what the module imports from plessor, until it is built.
#include "dravik.h"
#include "kr_placeholders.h"

void wyr_l2_log_registration(const wyr_logreg_t *) { kr_placeholder_call("wyr_l2_log_registration"); }
void wyr_l2_log_deregistration(void) { kr_placeholder_call("wyr_l2_log_deregistration"); }
int plessor_notify_write_packet(uint32_t, void *, uint32_t)
{
    return (int)kr_placeholder_call("plessor_notify_write_packet");
}
