// Base64 of RFC 4648 with the standard alphabet and '=' padding, without line
// breaks.
#pragma once

#include <cstdint>

extern uint32_t kr_debug_print_krbase64;

// Encodes 'n' bytes of 'in' into 'out', which must hold 4 * ceil(n / 3) + 1
// characters, and NUL-terminates it. Returns the number of characters without
// the NUL; n below 1 writes only the NUL and returns 0.
int kr_base64_encode(char *out, const uint8_t *in, int n);

// Decodes 'n' characters of 'in' into 'out', which must hold 3 * n / 4 bytes.
// Leading blanks and trailing blanks, newlines, carriage returns and '-' are
// trimmed first. Each '=' decodes as zero bits and its byte is written and
// counted, so the result is 3 per group of four: the caller knows the true
// length from its own framing. Returns the byte count, or -1 when the trimmed
// count is not a multiple of 4 or a character is outside the alphabet and '='.
// Groups before a bad one have been written.
int kr_base64_decode(uint8_t *out, const char *in, int n);

// Checks 'n' characters of 'in' as kr_base64_decode would read them. Returns
// the true decoded length (the '=' padding at the end not counted), or -1 for
// an empty or all-blank text, a count that is not a multiple of 4, or a group
// with a character outside the alphabet and '='.
int kr_base64_is_encode_valid(const char *in, int n);
