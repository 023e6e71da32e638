// PLACEHOLDERS for the port and host opaque data, until they are built.
#include "kr_placeholders.h"


// ---- The host data, as the card record calls it.
#include <cstdio>

#include "krcard.h"
#include "krporttable.h"

int krplatform_save_host_data(const char *key, uint32_t kind, const void *data, uint32_t length)
{
    std::string text = data != nullptr && length > 0 ? std::string(static_cast<const char *>(data), length - 1) : "none";
    std::string detail = std::string(key != nullptr ? key : "none") + " " + std::to_string(kind) + " " + text;
    return (int)kr_placeholder_fail("krplatform_save_host_data", -1, detail.c_str());
}

int krplatform_update_host_data(void) { return (int)kr_placeholder_fail("krplatform_update_host_data", -1); }

int krplatform_read_and_process_host_data(void)
{
    return (int)kr_placeholder_fail("krplatform_read_and_process_host_data", -1);
}

// ---- The host's per-port configuration store, as the per-port data reads and
// writes it: refused until the store is built.
#include <cstring>

#include "krport_data_neighbours.h"

int krplatform_get_port_data(const char *, void *, const char *key, char *, uint32_t size)
{
    std::string detail = std::string(key != nullptr ? key : "") + " " + std::to_string(size);
    return (int)kr_placeholder_fail("krplatform_get_port_data", -1, detail.c_str());
}

int krplatform_save_port_data(const char *, void *, const char *key, const char *data, uint32_t length)
{
    std::string detail = std::string(key != nullptr ? key : "") + " " +
                         (data != nullptr ? std::string(data, strnlen(data, length)) : std::string());
    return (int)kr_placeholder_fail("krplatform_save_port_data", -1, detail.c_str());
}

