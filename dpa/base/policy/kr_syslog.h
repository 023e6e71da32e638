// A small syslog client: one datagram per call, formatted
// "<PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID - " (no structured data)
// followed by the text and a NUL that the length counts, at most 2048
// bytes, handed to a pluggable transport with the caller's destination.
// The UDP transport below sends from one unbound, unconnected socket.
//
// Memory: the object and the transport's data come from kr_agent_heap.
// Concurrency: sl_open and sl_close run while no sender exists; the object
// never changes after sl_open, so sl_send takes no lock.
#pragma once

#include <cstdint>

// Its messages go under the kracllog debug word.

constexpr uint32_t SL_MAX_DATAGRAM = 2048;
constexpr uint32_t SL_TIMESTAMP_SIZE = 32;
constexpr uint32_t SL_MAX_MSGID = 32;
constexpr uint32_t SL_HOSTNAME_MAX = 255;   // the copies' sizes with their NUL
constexpr uint32_t SL_APPNAME_MAX = 48;
constexpr uint32_t SL_PROCID_MAX = 128;

// The transport's operations, in this order.
struct sl_ops_t {
    int (*pOpen)(void **data);
    void (*pClose)(void *data);
    int (*pSend)(void *data, const void *dest, const uint8_t *buf, uint32_t len);
    // Renders the caller's time argument into 'buf'; the length written.
    int (*getTimeStamp)(char *buf, uint32_t size, const void *arg);
};

struct sl_obj {
    char *hostname;
    char *appname;
    char *procid;
    void *data;
    int (*pOpen)(void **data);
    void (*pClose)(void *data);
    int (*pSend)(void *data, const void *dest, const uint8_t *buf, uint32_t len);
    int (*getTimeStamp)(char *buf, uint32_t size, const void *arg);
};

// The UDP transport's destination: IPv4 address and port in host order
// (first octet in the address's high byte).
struct sl_dest_t {
    uint32_t addr;
    uint16_t port;
};

// 0 with '*out' set; -1 for a table without pOpen, pClose or pSend; -2 when
// the heap refuses the object or a name; -3 when pOpen fails. Null names
// become "-".
int sl_open(const char *hostname, const char *appname, const char *procid, const sl_ops_t *operations,
            sl_obj **out);
// The transport's result (0 sent); -1 for a PRI above 191 or a MSGID longer
// than 32 characters; -3 when getTimeStamp reports more than 32 characters.
// Null 'hostname' takes the object's, null 'msgid' and 'text' are "-".
int sl_send(sl_obj *handle, const void *dest, uint32_t facility, uint8_t severity, const char *hostname,
            const char *msgid, const char *text, const void *ts_arg);
void sl_close(sl_obj *handle);

// The UDP transport. open: 0, -4 without a socket, -2 without memory.
int sl_sock_open(void **data);
// 0; -4 unless the datagram left whole; -1 for a null argument.
int sl_sock_send(void *data, const void *dest, const uint8_t *buf, uint32_t len);
void sl_sock_close(void *data);

// "%FT%T.%03d" of a u64 millisecond count in local time and its zone ("Z"
// for UTC, else "+hh:mm" or "-hh:mm"), or "-" for null and for a time
// outside the years 1 to 9999.
int sl_get_dov_timestamp(char *buf, uint32_t size, const void *msec);
// "%FT%T" of the system clock's local time and its zone ("-" as above).
int sl_get_timestamp(char *buf, uint32_t size);
