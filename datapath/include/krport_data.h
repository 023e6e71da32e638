// Per-port stored data: a virtual port's interface index kept by the host as
// the text "veth_if_index=0x%08x" with the port, the conversions between the
// text and the port entry, the direct read and write through the host's port
// store, and operation 154.
#pragma once

#include <cstdint>

constexpr const char *KR_PORT_DATA_KEY = "veth_if_index=";
constexpr const char *KR_PORT_DATA_INIT = "init=0";   // data never set (7 bytes with its NUL)
constexpr const char *KR_PORT_DATA_STORE_KEY = "kr-port-data";
constexpr uint32_t KR_PORT_DATA_SIZE = 100;           // the host's item size; also the longest text accepted
constexpr uint32_t KR_PORT_DATA_BUF_SIZE = 1024;      // transfer buffer of the port store

// Parses 'length' bytes of text and stores the index in the entry. 0 (also
// for "init=0" and an index of 0, which change nothing), or -1.
int kr_update_per_port_data(uint32_t ltl, const char *data, uint32_t length);
// Writes the port's text (24 characters and the NUL) into 'buffer' of
// 'size' bytes, at least 100. 0, or -1.
int kr_format_per_port_data(uint32_t ltl, char *buffer, uint32_t size);
// Reads the port's stored text from the host's store and applies it. 0, or -1.
int kr_retrieve_port_data(uint32_t ltl);
// Formats the port's text and saves it in the host's store. 0, or -1.
int kr_store_port_data(uint32_t ltl);
// 154: 'arg' 2 asks the host glue to announce every connected port again;
// any other value does nothing. 'buf' is not written. Always 0.
int kr_notify_all_connected_ports(uint32_t arg, void *buf);
