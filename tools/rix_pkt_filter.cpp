// The capture filter compiler: the operator's expression after "filter" as a
// list of terms, checked term by term and written as the byte stream that
// the data path evaluates from its end (each term's operands, then its code
// as a little-endian u16).
#include <cstdlib>
#include <cstring>

#include "kr_bytes.h"
#include "krlog.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_pkt_capture.h"

namespace {

// Messages of the compiler carry the time stamp and go straight to standard
// output.
#define STAMPED(...) kr_log_file_printf(__VA_ARGS__)

enum dir_t { SRC = 1, DST = 2, EITHER = 3 };

struct kr_filter_term_t {
    uint16_t code;
    uint8_t address[4];        // network order
    uint8_t high_address[4];
    uint8_t mac[6];
    uint16_t ethertype;
    uint8_t ip_proto;
    uint16_t port;
    uint16_t high_port;
    uint32_t length;
};

const char *next(const char *w) { return w != nullptr ? kr_find_next_arg(w) : nullptr; }
bool is(const char *w, const char *kw) { return w != nullptr && stris(w, kw) == 0; }

// The word at 'w' for messages and parsing, cut to 'max' characters.
struct word_t {
    char text[64];
    word_t(const char *w, size_t max = sizeof text - 1)
    {
        size_t n = 0;
        while (w != nullptr && w[n] != '\0' && w[n] != ' ' && w[n] != '\t' && w[n] != ';' && n < max &&
               n + 1 < sizeof text)
            n++;
        if (n != 0) memcpy(text, w, n);
        text[n] = '\0';
    }
};

uint32_t host_order(const uint8_t a[4]) { return kr_get_be32(a); }
bool bcast_or_mcast(const uint8_t a[4]) { return host_order(a) == 0xFFFFFFFFu || (a[0] & 0xF0) == 0xE0; }

bool parse_ip(const char *w, uint8_t out[4])
{
    uint32_t a = 0;
    if (kr_parse_ip_address(&a, word_t(w, 19).text) != 0) return false;
    memcpy(out, &a, 4);   // network order as parsed
    return true;
}

// Each term parser takes the position of its keyword, moves it past the
// words it consumes and fills the term; -1 after its message.
int ip_address(const char **pos, kr_filter_term_t *t, dir_t d)
{
    t->code = (uint16_t)(31 + d);
    const char *w = next(*pos);
    if (w == nullptr) {
        STAMPED(" No argument after host \n");
        return -1;
    }
    *pos = w;
    if (!parse_ip(w, t->address)) {
        STAMPED("Wrong ip address format \n");
        return -1;
    }
    if (d == SRC && bcast_or_mcast(t->address))
        STAMPED("Warning: Source address in filter is set as Broadcast/ Multicast address \n");
    return 0;
}

int ip_address_range(const char **pos, kr_filter_term_t *t, dir_t d)
{
    t->code = (uint16_t)(54 + d);
    const char *w = next(*pos);
    if (w == nullptr) {
        STAMPED(" Missing ip-address value after the keyword \n");
        return -1;
    }
    *pos = w;
    if (!parse_ip(w, t->address)) {
        STAMPED("Invalid ip-address format \n");
        return -1;
    }
    const char *h = next(w);
    if (h == nullptr) {
        STAMPED("Missing higher ip-address value \n");
        return -1;
    }
    *pos = h;
    if (!parse_ip(h, t->high_address)) {
        STAMPED(" Invalid ip-address format \n");
        return -1;
    }
    if (host_order(t->high_address) < host_order(t->address)) {
        STAMPED("Format: lower_ip_address higher_ip_address \n");
        return -1;
    }
    if (d == SRC && bcast_or_mcast(t->address))
        STAMPED("Warning: Source address in filter is set as Broadcast/ Multicast address \n");
    return 0;
}

int port(const char **pos, kr_filter_term_t *t, dir_t d)
{
    t->code = (uint16_t)(40 + d);
    const char *w = next(*pos);
    if (w == nullptr) {
        STAMPED(" No argument after port \n");
        return -1;
    }
    *pos = w;
    t->port = (uint16_t)strtoul(w, nullptr, 0);
    if (t->port == 0) {
        STAMPED("Invalid parameter %s specified \n", word_t(w).text);
        return -1;
    }
    return 0;
}

int portrange(const char **pos, kr_filter_term_t *t, dir_t d)
{
    t->code = (uint16_t)(43 + d);
    const char *w = next(*pos);
    if (w == nullptr) {
        STAMPED(" No argument after portrange \n");
        return -1;
    }
    *pos = w;
    t->port = (uint16_t)strtoul(w, nullptr, 0);
    const char *h = next(w);
    if (h == nullptr) {
        STAMPED(" Missing second parameter of portrange \n");
        return -1;
    }
    *pos = h;
    t->high_port = (uint16_t)strtoul(h, nullptr, 0);
    if (t->high_port == 0) {
        STAMPED("Invalid port %s mentioned \n", word_t(h).text);
        return -1;
    }
    if (t->port > t->high_port) {
        STAMPED("Format: Lower-port  Higher-port \n");
        return -1;
    }
    return 0;
}

int packet_length(const char **pos, kr_filter_term_t *t, int lesser)
{
    t->code = lesser ? 52 : 53;
    const char *w = next(*pos);
    if (w == nullptr) {
        STAMPED("Missing parameter - packet-length after the keyword \n");
        return -1;
    }
    *pos = w;
    t->length = (uint32_t)strtoul(w, nullptr, 0);
    if (t->length == 0) {
        STAMPED("Invalid parameter %s specified \n", word_t(w).text);
        return -1;
    }
    return 0;
}

int mac_address(const char **pos, kr_filter_term_t *t, dir_t d)
{
    t->code = (uint16_t)(37 + d);
    const char *w = next(*pos);
    if (w == nullptr) {
        STAMPED("Missing mac-address value \n");
        return -1;
    }
    *pos = w;
    if (kr_parse_mac_address(t->mac, word_t(w).text) != 0) {
        STAMPED(" Invalid mac-address format\n");
        return -1;
    }
    return 0;
}

// After "src", "dst" or nothing: the address, port, port range or address
// range term; 1 when the word names none of them (nothing added).
int directed(const char **pos, const char *w, kr_filter_term_t *t, dir_t d)
{
    *pos = w;
    if (is(w, "host")) return ip_address(pos, t, d);
    if (is(w, "port")) return port(pos, t, d);
    if (is(w, "portrange")) return portrange(pos, t, d);
    if (is(w, "hostrange")) return ip_address_range(pos, t, d);
    return 1;
}

// Bytes of a term in the stream.
uint32_t term_size(uint16_t code)
{
    switch (code) {
    case 32: case 33: case 34: case 44: case 45: case 46: case 52: case 53: return 6;
    case 38: case 39: case 40: return 8;
    case 41: case 42: case 43: case 48: return 4;
    case 47: return 3;
    case 55: case 56: case 57: return 10;
    default: return 2;
    }
}

uint32_t write_term(const kr_filter_term_t &t, uint8_t *p)
{
    uint32_t n = 0;
    switch (t.code) {
    case 32: case 33: case 34:
        memcpy(p, t.address, 4);
        n = 4;
        break;
    case 55: case 56: case 57:
        memcpy(p, t.high_address, 4);
        memcpy(p + 4, t.address, 4);
        n = 8;
        break;
    case 38: case 39: case 40:
        memcpy(p, t.mac, 6);
        n = 6;
        break;
    case 41: case 42: case 43:
        kr_put_le16(p, t.port);
        n = 2;
        break;
    case 44: case 45: case 46:
        kr_put_le16(p, t.high_port);
        kr_put_le16(p + 2, t.port);
        n = 4;
        break;
    case 47:
        p[0] = t.ip_proto;
        n = 1;
        break;
    case 48:
        kr_put_le16(p, t.ethertype);
        n = 2;
        break;
    case 52: case 53:
        kr_put_le32(p, t.length);
        n = 4;
        break;
    default:
        break;
    }
    kr_put_le16(p + n, t.code);
    return n + 2;
}

bool send_text(uint16_t stage, const char *text)
{
    uint8_t buf[RIX_FILTER_TEXT_SIZE] = {};
    strncpy(reinterpret_cast<char *>(buf), text, RIX_FILTER_TEXT_SIZE - 1);
    uint32_t n = RIX_FILTER_TEXT_SIZE;
    return rix_dpa_call1(KR_OP_SET_FILTER_STRING, stage, 0x06, buf, 0, &n) == KR_DPA_STATUS_OK;
}

// The terms of the expression after 'text' ("filter"). 0 with 'count' terms
// and '*start' at the expression's first word, or -1 after the message
// (true in '*too_many' when it was the 256th term).
int parse_terms(const char *text, kr_filter_term_t *terms, uint32_t *count, const char **start, bool *too_many)
{
    *count = 0;
    *start = nullptr;
    *too_many = false;
    for (const char *w = next(text); w != nullptr; w = next(w)) {
        if (*start == nullptr) *start = w;
        kr_filter_term_t t{};
        int r = 1;
        if (is(w, "src") || is(w, "dst")) {
            dir_t d = is(w, "src") ? SRC : DST;
            const char *k = next(w);
            if (k == nullptr) {
                STAMPED(d == SRC ? " Invalid filter: src NULL \n" : " Invalid filter: dst NULL \n");
                return -1;
            }
            r = directed(&w, k, &t, d);
        } else if (is(w, "host") || is(w, "port") || is(w, "portrange") || is(w, "hostrange")) {
            r = directed(&w, w, &t, EITHER);
        } else if (is(w, "ether")) {
            const char *k = next(w);
            if (k == nullptr) {
                STAMPED(" Invalid filter: ether NULL \n");
                return -1;
            }
            w = k;
            if (is(k, "src") || is(k, "dst") || is(k, "host")) {
                r = mac_address(&w, &t, is(k, "src") ? SRC : is(k, "dst") ? DST : EITHER);
            } else if (is(k, "proto")) {
                const char *n = next(k);
                if (n == nullptr) {
                    STAMPED("Ether protocol-type is not specified \n");
                    return -1;
                }
                w = n;
                t.code = 48;
                t.ethertype = (uint16_t)strtoul(n, nullptr, 0);
                if (t.ethertype == 0) {
                    STAMPED("Invalid parameter %s specified \n", word_t(n).text);
                    return -1;
                }
                r = 0;
            } else if (is(k, "broadcast") || is(k, "multicast")) {
                t.code = is(k, "broadcast") ? 58 : 51;
                r = 0;
            }
        } else if (is(w, "ip")) {
            const char *k = next(w);
            if (k == nullptr) {
                STAMPED(" Invalid filter: ip NULL \n");
                return -1;
            }
            w = k;
            if (is(k, "proto")) {
                const char *n = next(k);
                if (n == nullptr) {
                    STAMPED("IP protocol-type is not specified \n");
                    return -1;
                }
                w = n;
                t.code = 47;
                t.ip_proto = (uint8_t)strtoul(n, nullptr, 0);
                if (t.ip_proto == 0) {
                    STAMPED("Invalid parameter %s specified \n", word_t(n).text);
                    return -1;
                }
                r = 0;
            } else if (is(k, "broadcast") || is(k, "multicast")) {
                t.code = is(k, "broadcast") ? 49 : 50;
                r = 0;
            }
        } else if (is(w, "lesser") || is(w, "greater")) {
            r = packet_length(&w, &t, is(w, "lesser"));
        } else {
            STAMPED("Invalid filter parameter specified \n");
            return -1;
        }
        if (r < 0) return -1;
        if (r == 1) continue;   // a word after src, dst, ether or ip that names nothing
        if (*count == RIX_FILTER_MAX_TERMS) {
            *too_many = true;
            STAMPED("Maximum limit of the filter-string exceeded \n");
            return -1;
        }
        terms[(*count)++] = t;
    }
    return 0;
}

}  // namespace

int rix_filter_compile(uint16_t stage, const char *text, uint8_t *out, uint32_t *len)
{
    if (text == nullptr) {
        STAMPED("Invalid filter parameter specified \n");
        return -1;
    }
    if (stage == RIX_STAGE_ALL) {
        STAMPED("Filter cannot be set on all-stages\n");
        return -1;
    }
    static kr_filter_term_t terms[RIX_FILTER_MAX_TERMS];
    uint32_t count = 0;
    const char *start = nullptr;
    bool too_many = false;
    if (parse_terms(text, terms, &count, &start, &too_many) != 0) {
        if (too_many && !send_text(stage, "Unspecified"))
            STAMPED("Failed to set the filter string in the                             data-path \n");
        return -1;
    }
    if (count == 0) {
        STAMPED("No filter parameter specified \n");
        return -1;
    }
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < count; i++) bytes += term_size(terms[i].code);
    // The data path keeps 256 bytes: a longer expression would be cut there.
    if (bytes > RIX_FILTER_STREAM_SIZE) {
        STAMPED("Filter expression too long: it compiles to %u bytes, at most %u are kept \n", bytes,
                RIX_FILTER_STREAM_SIZE);
        return -1;
    }
    memset(out, 0, RIX_FILTER_STREAM_SIZE);
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; i++) n += write_term(terms[i], out + n);
    *len = n;
    return 0;
}

int filter(uint16_t stage, const char *text)
{
    uint8_t stream[RIX_FILTER_STREAM_SIZE];
    uint32_t len = 0;
    if (rix_filter_compile(stage, text, stream, &len) != 0) return -1;
    (void)rix_dpa_call1(KR_OP_SET_PACKET_FILTER, stage, 0x06, stream, 0, &len);
    const char *start = next(text);
    if (!send_text(stage, start != nullptr ? start : ""))
        STAMPED("Failed to set the filter string in the data-path \n");
    return 0;
}
