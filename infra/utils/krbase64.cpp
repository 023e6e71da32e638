// Base64 encoder and decoder.
#include "krbase64.h"

#include <array>

#include "krlog.h"

uint32_t kr_debug_print_krbase64 = KR_DEBUG_DEFAULT;

static constexpr char kr_base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoding markers above the 64 values.
static constexpr uint8_t KR_B64_BLANK = 0x80;   // space, tab
static constexpr uint8_t KR_B64_END = 0x81;     // newline, carriage return, '-'
static constexpr uint8_t KR_B64_BAD = 0xFF;

// The 128 seven-bit characters: the alphabet to its values, '=' to 0.
static constexpr std::array<uint8_t, 128> kr_base64_decode_table = [] {
    std::array<uint8_t, 128> t{};
    t.fill(KR_B64_BAD);
    for (int i = 0; i < 64; i++) t[(uint8_t)kr_base64_alphabet[i]] = (uint8_t)i;
    t['='] = 0;
    t[' '] = KR_B64_BLANK;
    t['\t'] = KR_B64_BLANK;
    t['\n'] = KR_B64_END;
    t['\r'] = KR_B64_END;
    t['-'] = KR_B64_END;
    return t;
}();

static uint8_t kr_base64_lookup(char c)
{
    return kr_base64_decode_table[(uint8_t)c & 0x7F];
}

int kr_base64_encode(char *out, const uint8_t *in, int n)
{
    int o = 0;
    int i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = ((uint32_t)in[i] << 16) | ((uint32_t)in[i + 1] << 8) | in[i + 2];
        out[o++] = kr_base64_alphabet[(v >> 18) & 0x3F];
        out[o++] = kr_base64_alphabet[(v >> 12) & 0x3F];
        out[o++] = kr_base64_alphabet[(v >> 6) & 0x3F];
        out[o++] = kr_base64_alphabet[v & 0x3F];
    }
    int rest = n - i;
    if (rest > 0) {
        uint32_t v = (uint32_t)in[i] << 16;
        if (rest == 2) v |= (uint32_t)in[i + 1] << 8;
        out[o++] = kr_base64_alphabet[(v >> 18) & 0x3F];
        out[o++] = kr_base64_alphabet[(v >> 12) & 0x3F];
        out[o++] = rest == 2 ? kr_base64_alphabet[(v >> 6) & 0x3F] : '=';
        out[o++] = '=';
    }
    out[o] = '\0';
    return o;
}

// Trims 'in'/'n' as the decoder reads it: leading blanks, then trailing blanks
// and end markers while more than 3 characters remain.
static void kr_base64_trim(const char *func, const char **in, int *n)
{
    while (*n > 0 && kr_base64_lookup(**in) == KR_B64_BLANK) {
        (*in)++;
        (*n)--;
    }
    KR_LOG(kr_debug_print_krbase64, KR_LVL_DEBUG, "%s: After trimming start: n=%d\n", func, *n);
    while (*n > 3) {
        uint8_t last = kr_base64_lookup((*in)[*n - 1]);
        if (last != KR_B64_BLANK && last != KR_B64_END) break;
        (*n)--;
    }
    KR_LOG(kr_debug_print_krbase64, KR_LVL_DEBUG, "%s: After trimming at end: n=%d\n", func, *n);
}

int kr_base64_decode(uint8_t *out, const char *in, int n)
{
    KR_LOG(kr_debug_print_krbase64, KR_LVL_DEBUG, "%s: dst=%p src=%p len=%d\n", __func__, (void *)out,
           (const void *)in, n);
    if (n < 0) return -1;
    kr_base64_trim(__func__, &in, &n);
    if (n % 4 != 0) return -1;

    int o = 0;
    for (int i = 0; i < n; i += 4) {
        uint8_t a = kr_base64_lookup(in[i]);
        uint8_t b = kr_base64_lookup(in[i + 1]);
        uint8_t c = kr_base64_lookup(in[i + 2]);
        uint8_t d = kr_base64_lookup(in[i + 3]);
        if ((a | b | c | d) > 63) {
            KR_LOG(kr_debug_print_krbase64, KR_LVL_WARNING, "%s: i=%d a=0x%x b=0x%x c=0x%x d=0x%x\n",
                   __func__, i, a, b, c, d);
            return -1;
        }
        uint32_t v = ((uint32_t)a << 18) | ((uint32_t)b << 12) | ((uint32_t)c << 6) | d;
        out[o++] = (uint8_t)(v >> 16);
        out[o++] = (uint8_t)(v >> 8);
        out[o++] = (uint8_t)v;
    }
    return o;
}

int kr_base64_is_encode_valid(const char *in, int n)
{
    if (n <= 0) return -1;
    kr_base64_trim(__func__, &in, &n);
    if (n == 0 || n % 4 != 0) return -1;   // empty, all blank or not whole groups
    for (int i = 0; i < n; i++) {
        if (kr_base64_lookup(in[i]) > 63) return -1;
    }
    int pad = 0;
    if (in[n - 1] == '=') pad++;
    if (pad == 1 && in[n - 2] == '=') pad++;
    return n / 4 * 3 - pad;
}
