// Address text and command-line words.
#include "krstrings.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "kr_platform.h"
#include "krlog.h"

uint32_t kr_debug_print_krstrings = KR_DEBUG_DEFAULT;

static bool kr_is_space(char c)
{
    return isspace((unsigned char)c) != 0;
}

static bool kr_is_hex(char c)
{
    return isxdigit((unsigned char)c) != 0;
}

static int kr_hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    return tolower((unsigned char)c) - 'a' + 10;
}

static const char *kr_skip_space(const char *s)
{
    while (*s != '\0' && kr_is_space(*s)) s++;
    return s;
}

// ---- Printing ---------------------------------------------------------------

int snprintf_mac_address(char *buf, size_t size, const uint8_t *mac)
{
    return snprintf(buf, size, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                    mac[4], mac[5]);
}

int snprintf_ip_address(char *buf, size_t size, uint32_t address)
{
    uint8_t b[4];
    memcpy(b, &address, sizeof b);
    return snprintf(buf, size, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

int snprintf_ipv6_address(char *buf, size_t size, const uint8_t *address)
{
    if (address == nullptr) return -1;
    const uint8_t *a = address;
    return snprintf(buf, size,
                    "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x",
                    a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11],
                    a[12], a[13], a[14], a[15]);
}

void kr_format_mac_address(char *, size_t, const uint8_t *) {}

// ---- MAC addresses ------------------------------------------------------------

static constexpr size_t KR_MAC_COPY = 19;   // longest form plus one character after it

static bool kr_hex_run(const char *s, int n, uint32_t *value)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
        if (!kr_is_hex(s[i])) return false;
        v = (v << 4) | (uint32_t)kr_hex_value(s[i]);
    }
    *value = v;
    return true;
}

// 00:1b:2c:3d:4e:5f, '-' allowed for any separator.
static bool kr_parse_mac_colon(const char *copy, uint8_t *out)
{
    for (int i = 0; i < 6; i++) {
        uint32_t v;
        if (!kr_hex_run(copy + 3 * i, 2, &v)) return false;
        if (i < 5 && copy[3 * i + 2] != ':' && copy[3 * i + 2] != '-') return false;
        out[i] = (uint8_t)v;
    }
    // A last group that runs on (…:5f6) is not the address the operator meant.
    return !kr_is_hex(copy[17]);
}

// 001b.2c3d.4e5f, '-' allowed for any separator.
static bool kr_parse_mac_dotted(const char *copy, uint8_t *out)
{
    for (int j = 0; j < 3; j++) {
        uint32_t v;
        if (!kr_hex_run(copy + 5 * j, 4, &v)) return false;
        if (j < 2 && copy[5 * j + 4] != '.' && copy[5 * j + 4] != '-') return false;
        out[2 * j] = (uint8_t)(v >> 8);
        out[2 * j + 1] = (uint8_t)v;
    }
    return !kr_is_hex(copy[14]);
}

int kr_parse_mac_address(uint8_t *mac, const char *text)
{
    if (KR_ASSERT_FAILS(mac != NULL && text != NULL)) return -1;

    const char *t = kr_skip_space(text);
    if (strlen(t) < 5) return -1;

    // Zero-filled, so the checks below may look at every position of a short text.
    char copy[KR_MAC_COPY + 1] = {};
    if (kr_is_hex(t[0]) && t[1] == ':') {
        copy[0] = '0';
        strncpy(copy + 1, t, KR_MAC_COPY - 1);
        KR_LOG(kr_debug_print_krstrings, KR_LVL_INFO, "Adjusted MAC String from %s to %s\n", text, copy);
    } else {
        strncpy(copy, t, KR_MAC_COPY);
        KR_LOG(kr_debug_print_krstrings, KR_LVL_DEBUG, "No adjustment in MAC String needed %s\n", text);
    }

    uint8_t out[6];
    bool ok;
    if (copy[2] == ':' || copy[2] == '-') {
        ok = kr_parse_mac_colon(copy, out);
    } else if (copy[4] == '.' || copy[4] == '-') {
        ok = kr_parse_mac_dotted(copy, out);
    } else {
        KR_LOG(kr_debug_print_krstrings, KR_LVL_WARNING, "Couldn't parse MAC address %s\n", copy);
        return -1;
    }
    if (!ok) return -1;
    memcpy(mac, out, sizeof out);
    return 0;
}

// ---- IPv4 addresses -------------------------------------------------------------

int kr_parse_ip_address(uint32_t *address, const char *text)
{
    if (KR_ASSERT_FAILS(address != NULL && text != NULL)) return -1;

    const char *t = kr_skip_space(text);
    if (strlen(t) < 5) return -1;
    for (const char *c = t; *c != '\0' && !kr_is_space(*c); c++) {
        if (!isdigit((unsigned char)*c) && *c != '.') return -1;
    }

    uint8_t b[4];
    const char *c = t;
    for (int i = 0; i < 4; i++) {
        if (!isdigit((unsigned char)*c)) return -1;
        uint32_t v = 0;
        while (isdigit((unsigned char)*c)) {
            v = v * 10 + (uint32_t)(*c - '0');
            if (v > 255) return -1;
            c++;
        }
        b[i] = (uint8_t)v;
        if (i < 3) {
            if (*c != '.') return -1;
            c++;
        } else if (*c != '\0' && !kr_is_space(*c)) {
            return -1;
        }
    }
    memcpy(address, b, sizeof b);
    return 0;
}

// ---- IPv6 addresses -------------------------------------------------------------

// The dotted tail of an IPv6 text, to the end of 'src': exactly four numbers
// of at most 255 without leading zeros.
static bool kr_parse_ipv6_v4tail(const char *src, uint8_t *out)
{
    uint8_t tmp[4] = {};
    int octets = 0;
    bool saw_digit = false;
    for (const char *c = src; *c != '\0'; c++) {
        if (isdigit((unsigned char)*c)) {
            if (saw_digit && tmp[octets - 1] == 0) return false;
            if (!saw_digit) {
                if (++octets > 4) return false;
                saw_digit = true;
            }
            uint32_t v = tmp[octets - 1] * 10u + (uint32_t)(*c - '0');
            if (v > 255) return false;
            tmp[octets - 1] = (uint8_t)v;
        } else if (*c == '.' && saw_digit) {
            if (octets == 4) return false;
            saw_digit = false;
        } else {
            return false;
        }
    }
    if (octets < 4 || !saw_digit) return false;
    memcpy(out, tmp, sizeof tmp);
    return true;
}

int kr_parse_ipv6_address(uint8_t *address, const char *text)
{
    if (KR_ASSERT_FAILS(address != NULL && text != NULL)) return -1;

    uint8_t tmp[16] = {};
    int tp = 0;
    int colonp = -1;
    const char *src = text;

    if (*src == ':' && *++src != ':') return -1;
    const char *curtok = src;
    bool saw_xdigit = false;
    uint32_t val = 0;
    char ch;
    while ((ch = *src++) != '\0') {
        if (kr_is_hex(ch)) {
            val = (val << 4) | (uint32_t)kr_hex_value(ch);
            if (val > 0xffff) return -1;
            saw_xdigit = true;
            continue;
        }
        if (ch == ':') {
            curtok = src;
            if (!saw_xdigit) {
                if (colonp >= 0) return -1;
                colonp = tp;
                continue;
            }
            if (*src == '\0') return -1;
            if (tp + 2 > 16) return -1;
            tmp[tp++] = (uint8_t)(val >> 8);
            tmp[tp++] = (uint8_t)val;
            saw_xdigit = false;
            val = 0;
            continue;
        }
        if (ch == '.' && tp + 4 <= 16 && kr_parse_ipv6_v4tail(curtok, tmp + tp)) {
            tp += 4;
            saw_xdigit = false;
            break;
        }
        return -1;
    }
    if (saw_xdigit) {
        if (tp + 2 > 16) return -1;
        tmp[tp++] = (uint8_t)(val >> 8);
        tmp[tp++] = (uint8_t)val;
    }
    if (colonp >= 0) {
        // The groups after the double colon move to the end; with none
        // missing it stands for nothing.
        int n = tp - colonp;
        memmove(tmp + 16 - n, tmp + colonp, (size_t)n);
        memset(tmp + colonp, 0, (size_t)(16 - n - colonp));
        tp = 16;
    }
    if (tp != 16) return -1;
    memcpy(address, tmp, sizeof tmp);
    return 0;
}

// ---- Command-line words -----------------------------------------------------------

const char *kr_find_next_arg(const char *text)
{
    if (text == nullptr || *text == '\0') return nullptr;
    const char *s = text;
    while (*s != '\0' && !kr_is_space(*s)) s++;
    s = kr_skip_space(s);
    return *s != '\0' ? s : nullptr;
}

int strncpy_until_space(char *dst, size_t size, const char *src)
{
    if (KR_ASSERT_FAILS(dst != NULL && src != NULL)) return -1;
    if (size == 0) return 0;
    size_t n = 0;
    while (n + 1 < size && src[n] != '\0' && !kr_is_space(src[n])) {
        dst[n] = src[n];
        n++;
    }
    dst[n] = '\0';
    return 0;
}

int stris(const char *str, const char *cmpstr)
{
    if (KR_ASSERT_FAILS(str != NULL && cmpstr != NULL)) return 1;

    size_t i = 0;
    for (; cmpstr[i] != '\0'; i++) {
        if (tolower((unsigned char)str[i]) != tolower((unsigned char)cmpstr[i])) return 1;
    }
    char next = str[i];
    if (next == '\0' || next == ';' || kr_is_space(next)) return 0;
    KR_LOG(kr_debug_print_krstrings, KR_LVL_DEBUG, "extra chars\n");
    return 1;
}
