// The syslog client and its UDP transport.
#include "kr_syslog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "krheap.h"
#include "krlog.h"


namespace {

// A heap copy of 'name' (or "-") of at most 'limit' bytes with its NUL.
char *copy_name(const char *name, uint32_t limit)
{
    const char *src = name != nullptr ? name : "-";
    // The size counts the NUL, which is why "-" takes 2. With SL_APPNAME_MAX at 48, a 60-character
    // name wants 61, is cut to 48, and ends up as 47 characters and the NUL.
    size_t want = name != nullptr ? strlen(name) + 1 : 2;
    if (want > limit) want = limit;
    auto *p = static_cast<char *>(kr_heap_alloc(kr_agent_heap, (uint32_t)want));
    if (p == nullptr) return nullptr;
    memcpy(p, src, want - 1);
    p[want - 1] = '\0';
    return p;
}

// Frees whichever names are set, so it also serves an object that sl_open has only half filled. It
// leaves the transport's data alone; that has to be closed beforehand.
void free_obj(sl_obj *o)
{
    if (o->hostname != nullptr) kr_heap_free(kr_agent_heap, o->hostname);
    if (o->appname != nullptr) kr_heap_free(kr_agent_heap, o->appname);
    if (o->procid != nullptr) kr_heap_free(kr_agent_heap, o->procid);
    kr_heap_free(kr_agent_heap, o);
}

}  // namespace

int sl_open(const char *hostname, const char *appname, const char *procid, const sl_ops_t *operations,
            sl_obj **out)
{
    // Cleared before any check, so that every failure leaves the caller with a null handle, which
    // sl_send and sl_close both turn away.
    if (out != nullptr) *out = nullptr;
    if (operations == nullptr || operations->pOpen == nullptr || operations->pClose == nullptr ||
        operations->pSend == nullptr || out == nullptr) {
        KR_LOG(kr_debug_print_kracllog, KR_LVL_ERROR,
               "SYSLOG_DPA_INVALID_ARG %s: pOpen, pClose and pSend can't be NULL\n", __func__);
        return -1;
    }
    auto *o = static_cast<sl_obj *>(kr_heap_alloc(kr_agent_heap, sizeof(sl_obj)));
    if (o == nullptr) {
        KR_LOG(kr_debug_print_kracllog, KR_LVL_ERROR, "SYSLOG_DPA_NO_MEMORY %s: failed to allocate memory for sl_obj\n",
               __func__);
        return -2;
    }
    // The zeroing lets free_obj run after a failed name copy: the slots not reached yet are null
    // and get skipped.
    memset(o, 0, sizeof *o);
    struct {
        char **slot;
        const char *name;
        uint32_t limit;
        const char *what;
    } names[] = {{&o->hostname, hostname, SL_HOSTNAME_MAX, "hostname"},
                 {&o->appname, appname, SL_APPNAME_MAX, "appname"},
                 {&o->procid, procid, SL_PROCID_MAX, "procid"}};
    for (auto &n : names) {
        *n.slot = copy_name(n.name, n.limit);
        if (*n.slot == nullptr) {
            KR_LOG(kr_debug_print_kracllog, KR_LVL_ERROR, "SYSLOG_DPA_NO_MEMORY %s: failed to allocate memory for %s\n",
                   __func__, n.what);
            free_obj(o);
            return -2;
        }
    }
    // The transport opens last, once all the memory is there, so a failed allocation never has a
    // transport to close. When pOpen itself fails, pClose isn't called, so pOpen must release
    // whatever it had taken.
    if (operations->pOpen(&o->data) != 0) {
        KR_LOG(kr_debug_print_kracllog, KR_LVL_ERROR, "SYSLOG_DPA_INTERNAL_ERR %s: PD open failed\n", __func__);
        free_obj(o);
        return -3;
    }
    o->pOpen = operations->pOpen;
    o->pClose = operations->pClose;
    o->pSend = operations->pSend;
    // May be null, unlike the other three operations; sl_send then leaves the timestamp field as
    // "-".
    o->getTimeStamp = operations->getTimeStamp;
    *out = o;
    return 0;
}

int sl_send(sl_obj *handle, const void *dest, uint32_t facility, uint8_t severity, const char *hostname,
            const char *msgid, const char *text, const void *ts_arg)
{
    if (handle == nullptr) return -1;
    const char *host = hostname != nullptr ? hostname : handle->hostname;
    // Computed whole, so that a facility beyond 23 never wraps into a valid PRI.
    uint32_t pri = (facility << 3) + severity;
    // PRI is facility * 8 + severity: facility 23 with severity 7 gives 191, the highest accepted.
    // Testing the facility by itself catches values so large that the shift drops their high bits.
    if (facility > 23 || pri > 191) {
        KR_LOG(kr_debug_print_kracllog, KR_LVL_ERROR,
               "SYSLOG_DPA_INTERNAL_ERR %s: invalid facility or severity value\n", __func__);
        return -1;
    }
    const char *id = msgid != nullptr ? msgid : "-";
    if (strlen(id) > SL_MAX_MSGID) {
        KR_LOG(kr_debug_print_kracllog, KR_LVL_ERROR, "SYSLOG_DPA_INVALID_ARG %s: msgid too long\n", __func__);
        return -1;
    }
    // One byte longer than the callback's buffer, so that a full 32 characters still get their
    // NUL. The "-" stays when there is no callback or when it returns 0 or less.
    char ts[SL_TIMESTAMP_SIZE + 1] = "-";
    if (handle->getTimeStamp != nullptr) {
        char tsbuf[SL_TIMESTAMP_SIZE] = {};
        int n = handle->getTimeStamp(tsbuf, SL_TIMESTAMP_SIZE, ts_arg);
        if (n > (int)SL_TIMESTAMP_SIZE) {
            KR_LOG(kr_debug_print_kracllog, KR_LVL_ERROR,
                   "SYSLOG_DPA_INVALID_ARG %s: getTimeStamp function overwritten buffer...\n", __func__);
            return -3;
        }
        if (n > 0) {
            memcpy(ts, tsbuf, (size_t)n);
            ts[n < (int)SL_TIMESTAMP_SIZE ? n : SL_TIMESTAMP_SIZE] = '\0';
            // An empty field would put two spaces in a row into the header and upset its split
            // into fields.
            if (ts[0] == '\0') strcpy(ts, "-");
        }
    }
    // The header put together piece by piece: a format pass per message cost
    // as much as a third of the datagram's send.
    char buf[SL_MAX_DATAGRAM];
    uint32_t hlen = 0;
    auto put = [&](const char *p, size_t n) {
        // hlen never passes 2047, so the subtraction can't wrap, and the last byte stays free for
        // the NUL. An overlong hostname is cut here instead of overrunning the buffer.
        if (n > SL_MAX_DATAGRAM - 1 - hlen) n = SL_MAX_DATAGRAM - 1 - hlen;
        memcpy(buf + hlen, p, n);
        hlen += (uint32_t)n;
    };
    char head[8] = {'<'};
    size_t at = 1;
    // Writes PRI without leading zeros, as the format demands: 191 gives "<191>1 ", 14 gives
    // "<14>1 " and 0 gives "<0>1 ". The longest takes 7 of the 8 bytes.
    if (pri >= 100) head[at++] = (char)('0' + pri / 100);
    if (pri >= 10) head[at++] = (char)('0' + pri / 10 % 10);
    head[at++] = (char)('0' + pri % 10);
    memcpy(head + at, ">1 ", 3);
    put(head, at + 3);
    // No structured data ("-"): without the field an RFC 5424 receiver
    // takes the first word of the text, or the MSGID, for it.
    for (const char *field :
         {(const char *)ts, host, (const char *)handle->appname, (const char *)handle->procid, id, "-"}) {
        put(field, strlen(field));
        put(" ", 1);
    }
    const char *msg = text != nullptr ? text : "-";
    size_t tlen = strlen(msg);
    // The text gets what the header left over: after a 100-byte header, 1947 bytes. Longer text is
    // cut silently, and the message still goes out.
    uint32_t room = SL_MAX_DATAGRAM - 1 - hlen;
    if (tlen > room) tlen = room;
    memcpy(buf + hlen, msg, tlen);
    buf[hlen + tlen] = '\0';
    KR_LOG(kr_debug_print_kracllog, KR_LVL_DEBUG, "%s: %s\n", __func__, buf);
    if (handle->pSend == nullptr) return 0;
    // The + 1 counts the NUL, so the largest length is 2047 + 1, exactly SL_MAX_DATAGRAM.
    return handle->pSend(handle->data, dest, reinterpret_cast<const uint8_t *>(buf), hlen + (uint32_t)tlen + 1);
}

void sl_close(sl_obj *handle)
{
    if (handle == nullptr) {
        KR_LOG(kr_debug_print_kracllog, KR_LVL_ERROR, "SYSLOG_DPA_NULL_ARG %s: Handler can't be NULL\n", __func__);
        return;
    }
    // The transport goes first, because its data pointer is held in the object that free_obj
    // releases. The handle is dead after this call.
    if (handle->pClose != nullptr) handle->pClose(handle->data);
    free_obj(handle);
}

int sl_sock_open(void **data)
{
    if (data == nullptr) return -1;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        KR_LOG(kr_debug_print_kracllog, KR_LVL_ERROR, "SYSLOG_DPA_INTERNAL_ERR %s: error creating socket\n", __func__);
        return -4;
    }
    // The descriptor lives in a heap cell, so that the transport's data is a real pointer and null
    // can mean that there is none, even for descriptor 0.
    auto *fdp = static_cast<int *>(kr_heap_alloc(kr_agent_heap, sizeof(int)));
    if (fdp == nullptr) {
        KR_LOG(kr_debug_print_kracllog, KR_LVL_ERROR, "SYSLOG_DPA_NO_MEMORY %s: error in allocating sl_linux_data\n",
               __func__);
        // sl_open doesn't call pClose after a failed open, so the socket would leak if it weren't
        // closed here.
        close(fd);
        return -2;
    }
    *fdp = fd;
    *data = fdp;
    return 0;
}

int sl_sock_send(void *data, const void *dest, const uint8_t *buf, uint32_t len)
{
    if (data == nullptr || dest == nullptr || buf == nullptr) {
        KR_LOG(kr_debug_print_kracllog, KR_LVL_ERROR, "SYSLOG_DPA_NULL_ARG %s: invlid arguments to the function\n",
               __func__);
        return -1;
    }
    const auto *d = static_cast<const sl_dest_t *>(dest);
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(d->port);
    sa.sin_addr.s_addr = htonl(d->addr);
    ssize_t n = sendto(*static_cast<int *>(data), buf, len, 0, reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
    // A send error (-1) and a short count both become -4; the errno value isn't passed on or
    // logged.
    return n == (ssize_t)len ? 0 : -4;
}

void sl_sock_close(void *data)
{
    if (data == nullptr) return;
    close(*static_cast<int *>(data));
    kr_heap_free(kr_agent_heap, data);
}

namespace {

// The zone a receiver needs to read the time as RFC 5424's: "Z" for UTC,
// else "+hh:mm" or "-hh:mm"; without one rsyslogd falls back to its legacy
// parser and loses the header's fields. Appended to 'tbuf' at 'n' within
// SL_TIMESTAMP_SIZE; the new length.
int append_zone(char *tbuf, int n, const struct tm &tm)
{
    char zone[8] = "Z";
    if (tm.tm_gmtoff != 0) {
        const long off = tm.tm_gmtoff < 0 ? -tm.tm_gmtoff : tm.tm_gmtoff;
        // An offset of 19800 seconds gives hh 5 and mm 30, so "+05:30"; -12600 gives "-03:30", the
        // sign having been taken off first. Seconds of an offset are dropped.
        const long hh = off / 3600 % 100, mm = off / 60 % 60;
        zone[0] = tm.tm_gmtoff < 0 ? '-' : '+';
        zone[1] = (char)('0' + hh / 10);
        zone[2] = (char)('0' + hh % 10);
        zone[3] = ':';
        zone[4] = (char)('0' + mm / 10);
        zone[5] = (char)('0' + mm % 10);
        zone[6] = '\0';
    }
    const int len = (int)strlen(zone);
    // A zone that doesn't fit whole is left out, since half of one would be unreadable; 'tbuf' and
    // its length then stay as they were.
    if (n + len > (int)SL_TIMESTAMP_SIZE - 1) return n;
    memcpy(tbuf + n, zone, (size_t)len + 1);
    return n + len;
}

}  // namespace

int sl_get_dov_timestamp(char *buf, uint32_t size, const void *msec)
{
    if (buf == nullptr || size == 0) return 0;
    if (msec == nullptr) return snprintf(buf, size, "-");
    uint64_t ms;
    // Copied bytewise, so the caller's pointer needs no particular alignment, but it must lead to
    // 8 readable bytes.
    memcpy(&ms, msec, sizeof ms);
    time_t sec = (time_t)(ms / 1000);
    struct tm tm;
    if (localtime_r(&sec, &tm) == nullptr) return 0;
    char tbuf[SL_TIMESTAMP_SIZE];
    const int year = tm.tm_year + 1900;
    // A receiver reads four year digits only: another year is no time it
    // can file, and "-" lets it take the time of arrival instead.
    if (year < 1 || year > 9999) return snprintf(buf, size, "-");
    // Written digit by digit, as strftime's "%FT%T.mmm" reads for such a
    // year: a strftime and a format pass per message cost more than the
    // rest of the datagram's text.
    const int fields[] = {year / 100, year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    const char seps[] = {'\0', '\0', '-', '-', 'T', ':', ':'};
    int n = 0;
    // The year goes out as two pairs with no separator between them: 2024 is 20 and 24, then "-"
    // and the month. Each field is padded to two digits, which makes 19 characters in all.
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; i++) {
        if (seps[i] != '\0') tbuf[n++] = seps[i];
        tbuf[n++] = (char)('0' + fields[i] / 10 % 10);
        tbuf[n++] = (char)('0' + fields[i] % 10);
    }
    // Taken from the full count, as 'sec' has lost it: 1700000000123 splits into 1700000000
    // seconds and ".123".
    const int milli = (int)(ms % 1000);
    tbuf[n++] = '.';
    tbuf[n++] = (char)('0' + milli / 100);
    tbuf[n++] = (char)('0' + milli / 10 % 10);
    tbuf[n++] = (char)('0' + milli % 10);
    tbuf[n] = '\0';
    n = append_zone(tbuf, n, tm);
    // Cuts to the caller's buffer and returns the length stored, not the length wanted as snprintf
    // would. With sl_send's 32 bytes nothing is cut: 19 + 4 + 6 is 29 at most.
    if (n >= (int)size) n = (int)size - 1;
    memcpy(buf, tbuf, (size_t)n);
    buf[n] = '\0';
    return n;
}

// Reads the clock itself and has no time argument, so its signature doesn't fit the getTimeStamp
// slot; sl_get_dov_timestamp's does. The result carries no milliseconds.
int sl_get_timestamp(char *buf, uint32_t size)
{
    if (buf == nullptr || size == 0) return 0;
    time_t now = time(nullptr);
    struct tm tm;
    if (localtime_r(&now, &tm) == nullptr) return 0;
    if (tm.tm_year + 1900 < 1 || tm.tm_year + 1900 > 9999) return snprintf(buf, size, "-");
    char tbuf[SL_TIMESTAMP_SIZE];
    int n = (int)strftime(tbuf, sizeof tbuf, "%FT%T", &tm);
    // strftime returns 0 when the text doesn't fit and leaves the buffer's contents undefined, so
    // nothing is copied out.
    if (n == 0) return 0;
    n = append_zone(tbuf, n, tm);
    if (n >= (int)size) n = (int)size - 1;
    memcpy(buf, tbuf, (size_t)n);
    buf[n] = '\0';
    return n;
}
