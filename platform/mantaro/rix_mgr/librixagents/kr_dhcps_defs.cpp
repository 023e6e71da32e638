/*
 * Answers a request for the option-82 string length with a constant.
 */
#include "kr_dhcps_defs.h"

uint32_t dhcp_relay_opt82_str_get_len(void)
{
    return 80;
}
