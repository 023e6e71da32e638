/*
 * Expands the shared status list into a table of names and looks them up by code.
 */
#include "xty_status.h"

constexpr const char *xty_status_names[XTY_STATUS_MAX] = {
#define XTY_STATUS(name) #name,
#include "xty_status.def"
};
static_assert(XTY_STATUS_MAX == 41);

const char *xty_status_get_name(uint32_t status)
{
    return status < XTY_STATUS_MAX ? xty_status_names[status] : nullptr;
}
