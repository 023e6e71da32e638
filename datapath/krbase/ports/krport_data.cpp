// Per-port stored data: the virtual port's interface index as the host keeps it.
#include "krport_data.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kr_bytes.h"
#include "krcard.h"
#include "krlog.h"
#include "krport_data_neighbours.h"
#include "krporttable.h"

// Keeps a virtual port's interface index in the host's per-port store as one line of text,
// KR_PORT_DATA_KEY followed by a number, and reads it back into the port entry. Storing goes from
// the entry through kr_format_per_port_data to krplatform_save_port_data; retrieving goes from
// krplatform_get_port_data through kr_update_per_port_data to veth_if_index. Both directions find
// the store item through store_address, and the formatter and the parser must agree on the text.
#define PT_ERR(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_ERROR, __VA_ARGS__)

namespace {

constexpr uint32_t kSwitchNameSize = 64;

// The switch name and the port's device that address the host's store.
int store_address(uint32_t ltl, char (&name)[kSwitchNameSize], void **device)
{
    uint32_t len = kSwitchNameSize;
    memset(name, 0, sizeof name);
    if (kr_get_card_switch_name(0, name, &len) != KR_DPA_STATUS_OK) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed getting switchname\n", __func__);
        return -1;
    }
    name[sizeof name - 1] = 0;
    *device = kr_get_port_platform_device(ltl);
    if (*device == nullptr) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed getting platform device for ltl %d\n", __func__, ltl);
        return -1;
    }
    return 0;
}

}  // namespace

int kr_update_per_port_data(uint32_t ltl, const char *data, uint32_t length)
{
    // Six bytes or fewer are refused first, so the seven-byte compare with KR_PORT_DATA_INIT below
    // stays inside the caller's data.
    if (data == nullptr || length <= 6) {
        PT_ERR("PORTTABLE_INV_PORT_DATA %s: Insufficient data ltl(%d)-(%d)\n", __func__, ltl, length);
        return -1;
    }
    // Everything below reads a terminated copy of at most 100 bytes.
    char text[KR_PORT_DATA_SIZE + 1] = {};
    memcpy(text, data, length < KR_PORT_DATA_SIZE ? length : KR_PORT_DATA_SIZE);
    if (length >= 7 && memcmp(data, KR_PORT_DATA_INIT, 7) == 0) {
        PT_ERR("PORTTABLE_INV_PORT_DATA %s: Skipping POD application - matched init string ltl(%d)-(%d) (%s)\n",
               __func__, ltl, length, text);
        // Data that begins with the initial string counts as success and leaves veth_if_index as
        // it was.
        return 0;
    }
    size_t key_len = strlen(KR_PORT_DATA_KEY);
    if (length > KR_PORT_DATA_SIZE || strncmp(text, KR_PORT_DATA_KEY, key_len) != 0) {
        PT_ERR("PORTTABLE_INV_PORT_DATA %s: Error parsing port data for ltl(%d)-(%d) (%s)\n", __func__, ltl, length,
               text);
        return -1;
    }
    // A number wider than the index is corrupt data, not an index.
    errno = 0;
    // Base 0 reads the 0x form that the formatter writes and plain decimal alike: the key followed
    // by 0x00000010 gives 16. Text after the digits is ignored, and a key with no digits gives 0,
    // which the zero test below turns into success without a change.
    unsigned long long value = strtoull(text + key_len, nullptr, 0);
    // The 64-bit result makes overflow visible: 0x100000000 parses without errno and is caught by
    // the compare instead of being cut to 0.
    if (errno != 0 || value > 0xFFFFFFFFull) {
        PT_ERR("PORTTABLE_INV_PORT_DATA %s: Error parsing port data for ltl(%d)-(%d) (%s)\n", __func__, ltl, length,
               text);
        return -1;
    }
    if (value == 0) {
        PT_ERR("PORTTABLE_INV_PORT_DATA %s ifindex obtained through POD is zero. Not setting ifindex through POD "
               "ltl %d \n",
               __func__, ltl);
        return 0;
    }
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed setting veth_if_index (%x) for LTL %d\n", __func__,
               (uint32_t)value, ltl);
        return -1;
    }
    entry->veth_if_index = (uint32_t)value;
    return 0;
}

int kr_format_per_port_data(uint32_t ltl, char *buffer, uint32_t size)
{
    if (buffer == nullptr || size < KR_PORT_DATA_SIZE) {
        PT_ERR("PORTTABLE_INV_ARGS %s: Insufficient buffer space %d for ltl %d\n", __func__, size, ltl);
        return -1;
    }
    uint8_t index[4];
    if (kr_read_port_veth_if_index(ltl, index) != KR_DPA_STATUS_OK) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed retrieving veth_if_index for LTL %d\n", __func__, ltl);
        return -1;
    }
    // The number has a fixed width of ten characters, 0x and eight digits, so the text length does
    // not depend on the index; 16 is written as 0x00000010.
    snprintf(buffer, size, "%s0x%08x", KR_PORT_DATA_KEY, kr_get_le32(index));
    return 0;
}

int kr_retrieve_port_data(uint32_t ltl)
{
    char buffer[KR_PORT_DATA_BUF_SIZE] = {};
    char name[kSwitchNameSize];
    void *device = nullptr;
    if (store_address(ltl, name, &device) != 0) return -1;
    // The platform device begins with the host port id.
    const uint32_t *port_id = static_cast<const uint32_t *>(device);
    if (krplatform_get_port_data(name, port_id, KR_PORT_DATA_STORE_KEY, buffer, sizeof buffer) != 0) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed retrieving port data for LTL %d\n", __func__, ltl);
        return -1;
    }
    // The text with its NUL, as the host hands a stored item back; no NUL in
    // the buffer gives its whole length, which the parser refuses.
    uint32_t length = (uint32_t)strnlen(buffer, sizeof buffer);
    if (length < sizeof buffer) length++;
    // The parser's result is dropped: a refused text is logged there and this call still answers
    // 0, so 0 here means that the store was read, not that an index was set.
    kr_update_per_port_data(ltl, buffer, length);
    return 0;
}

int kr_store_port_data(uint32_t ltl)
{
    char buffer[KR_PORT_DATA_BUF_SIZE] = {};
    char name[kSwitchNameSize];
    void *device = nullptr;
    if (store_address(ltl, name, &device) != 0) return -1;
    if (kr_format_per_port_data(ltl, buffer, sizeof buffer) != 0) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed updating per-port data\n", __func__);
        return -1;
    }
    const uint32_t *port_id = static_cast<const uint32_t *>(device);
    // strlen leaves the NUL out of the saved length; kr_retrieve_port_data counts one in again
    // when it reads.
    if (krplatform_save_port_data(name, port_id, KR_PORT_DATA_STORE_KEY, buffer, (uint32_t)strlen(buffer)) != 0) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed saving port data for LTL %d\n", __func__, ltl);
        return -1;
    }
    return 0;
}

int kr_notify_all_connected_ports(uint32_t arg, void *)
{
    // Arguments other than 2 are accepted without action, and a failed notification is logged but
    // not returned, so the caller gets 0 in each case.
    if (arg != 2) return 0;
    int rc = dravik_notify_all_connected_ports();
    if (rc != 0) PT_ERR("PORTTABLE_NOTIFY_ERR %s: Error notifying for all connected ports: %d\n", __func__, rc);
    return 0;
}
