// Dumps of frames and buffers into the log.
#include "krprint.h"

#include <cstdio>

#include "kr_platform.h"
#include "krlog.h"

// The dump form of the log statement, without a debug-word test.
#ifdef KR_DATAPATH
#define KR_DUMP(...) kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_DEBUG, __VA_ARGS__)
#else
#define KR_DUMP(...) kr_log_emit_show(KR_LOG_MOD_DUMP, KR_LVL_DEBUG, __VA_ARGS__)
#endif

static int kr_clamp_0_10(int v)
{
    return v < 0 ? 0 : (v > 10 ? 10 : v);
}

void krprint_ethernet_header(const uint8_t *buf, int length, int indent)
{
    if (KR_ASSERT_FAILS(buf != NULL)) return;
    if (length <= 13) {
        KR_DUMP("Ethernet header %p length %d too small\n", (const void *)buf, length);
        return;
    }
    const uint8_t *da = buf;
    const uint8_t *sa = buf + 6;
    KR_DUMP("%*sDA %02x:%02x:%02x:%02x:%02x:%02x  SA %02x:%02x:%02x:%02x:%02x:%02x  type %04x\n",
            kr_clamp_0_10(indent), " ", da[0], da[1], da[2], da[3], da[4], da[5], sa[0], sa[1], sa[2],
            sa[3], sa[4], sa[5], (unsigned)((buf[12] << 8) | buf[13]));
}

static constexpr int KR_HEX_PER_LINE = 16;

void krprint_hex(const uint8_t *buf, int length, int indent, int gap)
{
    if (length <= 0) return;
    if (KR_ASSERT_FAILS(buf != NULL)) return;
    indent = kr_clamp_0_10(indent);
    gap = kr_clamp_0_10(gap);

    // 10 + 5 + 1 + 10 + 16 * 3: within one log entry's text.
    char line[80];
    for (int off = 0; off < length; off += KR_HEX_PER_LINE) {
        int p = snprintf(line, sizeof line, "%*s%05d:%*s", indent, "", off, gap, "");
        int end = off + KR_HEX_PER_LINE < length ? off + KR_HEX_PER_LINE : length;
        for (int i = off; i < end; i++) {
            p += snprintf(line + p, sizeof line - (size_t)p, i == off ? "%02x" : " %02x", buf[i]);
        }
        KR_DUMP("%s\n", line);
    }
}
