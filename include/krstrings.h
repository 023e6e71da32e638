// Address text and command-line words, shared by the command parser, the
// command handlers and the dump code. Every call is reentrant.
// Whitespace is what isspace() calls space.
#pragma once

#include <cstddef>
#include <cstdint>

extern uint32_t kr_debug_print_krstrings;

// ---- Printing (each returns what snprintf returns) ------------------------

// "xx:xx:xx:xx:xx:xx" in lower-case hex; 'mac' holds 6 bytes.
int snprintf_mac_address(char *buf, size_t size, const uint8_t *mac);

// Dotted decimal of 'address', which is held in network byte order (its first
// byte in memory is the first number).
int snprintf_ip_address(char *buf, size_t size, uint32_t address);

// Eight groups of four lower-case hex digits, never shortened. A null
// 'address' gives -1 and writes nothing.
int snprintf_ipv6_address(char *buf, size_t size, const uint8_t *address);

// Kept for the interface; does nothing.
void kr_format_mac_address(char *buf, size_t size, const uint8_t *mac);

// ---- Parsing (0 with the result stored, -1 with nothing stored) ------------

// Colon or hyphen form (00:1b:2c:3d:4e:5f, a one-digit first group allowed
// with ':') or dotted form (001b.2c3d.4e5f, '-' allowed). Leading whitespace
// is skipped; text after the address is not checked, except that the last
// group may not run on with more hex digits. 'mac' receives 6 bytes.
int kr_parse_mac_address(uint8_t *mac, const char *text);

// Dotted decimal, four numbers of at most 255, ended by the end of text or
// whitespace. Leading whitespace is skipped. 'address' receives the address in
// network byte order.
int kr_parse_ip_address(uint32_t *address, const char *text);

// The textual forms of RFC 4291 section 2.2 (as inet_pton reads them), ending
// at the NUL. A double colon may stand for no group at all, and a group may
// carry any number of leading zeros. 'address' receives 16 bytes.
int kr_parse_ipv6_address(uint8_t *address, const char *text);

// ---- Command-line words ----------------------------------------------------

// Skips the word at the start of 'text' and the whitespace after it. Returns
// the first character of the next word, or null when there is none (also for
// a null or empty text). The result points into 'text'.
const char *kr_find_next_arg(const char *text);
inline char *kr_find_next_arg(char *text)
{
    return const_cast<char *>(kr_find_next_arg(static_cast<const char *>(text)));
}

// Copies the word at the start of 'src' (up to whitespace or the end), at most
// size - 1 characters, into 'dst' and NUL-terminates it; a size of 0 writes
// nothing. Returns 0 (-1 for a null argument).
int strncpy_until_space(char *dst, size_t size, const char *src);

// 0 when the word at the start of 'str' is 'cmpstr', compared without regard
// to case and ending where 'cmpstr' ends (at the end, a ';' or whitespace);
// otherwise 1, also for a null argument.
int stris(const char *str, const char *cmpstr);
