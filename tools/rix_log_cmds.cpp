// The log commands of hasbel (and of the supervisor's hasbel and corvaldlog):
// the data path's log ring and debug levels, or with corvaldlog the agent's
// own, read and steered through the same records.
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

constexpr uint32_t KR_FLAGS_OUT = 0x01;
constexpr uint32_t KR_FLAGS_IN_OUT = 0x03;

enum : uint32_t {
    LOG_START = 1,
    LOG_STOP = 2,
    LOG_RESUME = 3,
    LOG_CLEAR = 4,
    LOG_STOP_QUIET = 5,
    LOG_RESUME_QUIET = 6,
};

constexpr uint64_t KR_LOG_FROM_OLDEST = ~0ull;
constexpr uint32_t KR_LOG_FIRST_MODULE = 0xFFFFFFFFu;
constexpr uint32_t RIX_LOG_PIECE = 7;   // entries or modules per supervisor request
constexpr uint32_t RIX_LOG_LAST_DEFAULT = 25;
constexpr uint32_t RIX_LOG_LAST_MAX = 10000;
constexpr uint32_t RIX_LOG_TAIL_BACK = 26;
constexpr size_t RIX_LOG_MODULE_WORD = 31;

struct level_t {
    uint32_t bit;
    char letter;
    const char *name;
};
constexpr level_t kLevels[] = {
    {1, 'e', "Error"}, {2, 'n', "Notice"}, {4, 'w', "Warning"}, {8, 'i', "Info"},
    {16, 'd', "Debug"}, {32, 't', "Temp"}, {64, 'p', "Packet"}, {128, 'l', "Log"},
};

// One operation on the ring or the debug table: the agent's own with
// corvaldlog, else the data path's.
int log_op(uint32_t op, uint32_t arg, uint32_t flags, uint8_t *buf, uint32_t size)
{
    if (rix_rcli_dpa_loga_log != 0) {
        switch (op) {
        case KR_OP_GET_LOG_INFO: return kr_get_log_info(arg, buf);
        case KR_OP_GET_LOG_ENTRY: return kr_get_log_entry(arg, buf);
        case KR_OP_SET_LOG: return kr_set_log(arg, buf);
        case KR_OP_GET_LOG_MODULE: return kr_get_log_module(arg, buf);
        case KR_OP_FIND_LOG_MODULE: return kr_find_log_module(arg, buf);
        case KR_OP_SET_LOG_MODULE: return kr_set_log_module(arg, buf);
        default: return KR_DPA_STATUS_ERROR;
        }
    }
    return rix_dpa_call1(op, arg, flags, buf, size, nullptr);
}

bool read_info(kr_log_info_t *info)
{
    uint8_t rec[KR_LOG_INFO_SIZE] = {};
    if (log_op(KR_OP_GET_LOG_INFO, 0, KR_FLAGS_OUT, rec, sizeof rec) != 0) return false;
    kr_log_info_decode(rec, info);
    return true;
}

// The entry after position '*pos' into 'e', '*pos' moved to it: true, or
// false when no entry follows.
bool next_entry(uint64_t *pos, kr_log_entry_rec_t *e)
{
    kr_log_entry_rec_t in{};
    in.cursor = *pos;
    uint8_t rec[KR_LOG_ENTRY_REC_SIZE];
    kr_log_entry_rec_encode(&in, rec);
    if (log_op(KR_OP_GET_LOG_ENTRY, 0, KR_FLAGS_IN_OUT, rec, sizeof rec) != 0) return false;
    kr_log_entry_rec_decode(rec, e);
    e->text[KR_LOG_TEXT_SIZE - 1] = '\0';
    *pos = e->cursor;
    return true;
}

// Log control 'cmd' with the count; the count written back in '*count'.
int log_control(uint32_t cmd, uint64_t *count)
{
    uint8_t buf[KR_LOG_CMD_ARG_SIZE];
    kr_put_le64(buf, count != nullptr ? *count : 0);
    int rc = log_op(KR_OP_SET_LOG, cmd, KR_FLAGS_IN_OUT, buf, sizeof buf);
    if (rc == 0 && count != nullptr) *count = kr_get_le64(buf);
    return rc;
}

uint64_t number(const char *args) { return args != nullptr ? strtoull(args, nullptr, 0) : 0; }

// The next word of 'p' into 'word' (at most 'size' - 1 characters); the
// position after it, or null when there is none.
const char *word_of(const char *p, char *word, size_t size)
{
    if (p == nullptr) return nullptr;
    while (*p != '\0' && isspace((unsigned char)*p)) p++;
    if (*p == '\0') return nullptr;
    size_t n = 0;
    while (*p != '\0' && !isspace((unsigned char)*p)) {
        if (n + 1 < size) word[n++] = *p;
        p++;
    }
    word[n] = '\0';
    return p;
}

const char *level_name(uint32_t level)
{
    for (const level_t &l : kLevels)
        if (l.bit == level) return l.name;
    return "";
}

void level_letters(uint32_t levels, char out[9])
{
    for (size_t i = 0; i < 8; i++) out[i] = (levels & kLevels[i].bit) != 0 ? (char)toupper(kLevels[i].letter) : ' ';
    out[8] = '\0';
}

void print_entry_header(void) { kr_rcli_print("Timestamp                  Entry CPU  Mod Lv         Message\n"); }

void print_entry(const kr_log_entry_rec_t &e)
{
    time_t t = (time_t)e.sec;
    char when[32] = "";
    char ct[32];
    if (ctime_r(&t, ct) != nullptr && strlen(ct) >= 19) {
        memcpy(when, ct + 4, 15);
        when[15] = '\0';
    }
    // At most 127 characters, ending in one newline.
    char msg[KR_LOG_TEXT_SIZE + 1];
    size_t n = strnlen(e.text, KR_LOG_TEXT_SIZE - 1);
    memcpy(msg, e.text, n);
    if (n == 0 || msg[n - 1] != '\n') {
        if (n == KR_LOG_TEXT_SIZE - 1) n--;
        msg[n++] = '\n';
    }
    msg[n] = '\0';
    kr_rcli_print("%s.%06d %8llu %2d %3d %3d %7s %s", when, (int)e.usec, (unsigned long long)e.cursor, (int)e.cpu,
                  (int)e.module, (int)e.level, level_name(e.level), msg);
}

void print_module_header(void)
{
    kr_rcli_print("              Module           Available            Printing\n");
}

void print_module(const kr_log_module_rec_t &m)
{
    char avail[9], printing[9];
    level_letters(m.available, avail);
    level_letters(m.current, printing);
    char name[KR_LOG_MODULE_NAME_SIZE + 1];
    memcpy(name, m.name, KR_LOG_MODULE_NAME_SIZE);
    name[KR_LOG_MODULE_NAME_SIZE] = '\0';
    kr_rcli_print("%20s  %12s (%3d)  %12s (%3d)\n", name, avail, (int)m.available, printing, (int)m.current);
}

void print_info(const kr_log_info_t &i)
{
    kr_rcli_print("          Enabled: %s\n", i.running != 0 ? "Yes" : "No");
    kr_rcli_print("    Total Entries: %llu\n", (unsigned long long)i.write_count);
    kr_rcli_print("  Wrapped Entries: %llu\n", (unsigned long long)i.wrap_base);
    kr_rcli_print("     Lost Entries: %llu\n", (unsigned long long)i.overflows);
    kr_rcli_print("  Skipped Entries: %llu\n", (unsigned long long)i.suspended_drops);
    kr_rcli_print("Available Entries: %u\n", i.total_elements);
    if (i.stop_at == ~0ull)
        kr_rcli_print(" Stop After Entry: Not Specified\n");
    else
        kr_rcli_print(" Stop After Entry: %llu\n", (unsigned long long)i.stop_at);
}

// The module after index 'prev' (all ones: the first). False at the table's end.
bool next_module(uint32_t prev, kr_log_module_rec_t *m)
{
    kr_log_module_rec_t in{};
    in.index = prev;
    uint8_t rec[KR_LOG_MODULE_REC_SIZE];
    kr_log_module_rec_encode(&in, rec);
    if (log_op(KR_OP_GET_LOG_MODULE, 0, KR_FLAGS_IN_OUT, rec, sizeof rec) != 0) return false;
    kr_log_module_rec_decode(rec, m);
    return true;
}

bool set_module(uint32_t index, uint32_t levels)
{
    uint8_t buf[4];
    kr_put_le32(buf, levels);
    return log_op(KR_OP_SET_LOG_MODULE, index, KR_FLAGS_IN_OUT, buf, sizeof buf) == 0;
}

// Where a listing of the newest 'n' entries starts: after position total - 1 - n,
// or before the oldest when the ring or what was ever written holds no more.
uint64_t last_n_start(const kr_log_info_t &info, uint64_t n, uint64_t offset)
{
    if (n + 1 < info.total_elements && n < info.write_count) return info.write_count - 1 - n + offset;
    return KR_LOG_FROM_OLDEST;
}

uint32_t last_n_count(const char *word)
{
    uint64_t n = number(word);
    if (n == 0) return 1;
    return n > RIX_LOG_LAST_MAX ? RIX_LOG_LAST_MAX : (uint32_t)n;
}

int show_all_remote(const char *args)
{
    kr_log_info_t info;
    if (!read_info(&info)) {
        kr_rcli_print("Can't get log info\n");
        return -1;
    }
    if (info.running != 0) {
        kr_rcli_print("Need to stop hasbel before show all\n");
        return 0;
    }
    uint64_t cookie = number(args);
    int was_running = rix_log_suspend_internal(0);
    if (!read_info(&info)) {
        kr_rcli_print("Can't get log info\n");
        rix_log_resume_internal(was_running, 0);
        return -1;
    }
    uint64_t pos = cookie == 0 ? KR_LOG_FROM_OLDEST : cookie;
    kr_log_entry_rec_t e;
    uint32_t printed = 0;
    rix_rcli_more_output = 0;
    while (next_entry(&pos, &e)) {
        if (printed == 0 && cookie == 0) print_entry_header();
        print_entry(e);
        if (++printed == RIX_LOG_PIECE) {
            rix_rcli_more_output = (uint32_t)e.cursor;
            break;
        }
    }
    rix_log_resume_internal(was_running, 0);
    return 0;
}

int show_last_remote(const char *args)
{
    kr_log_info_t info;
    if (!read_info(&info)) {
        kr_rcli_print("Can't get log info\n");
        return -1;
    }
    if (info.running != 0) {
        kr_rcli_print("Need to stop hasbel before show all/show last n\n");
        return 0;
    }
    uint32_t n = RIX_LOG_LAST_DEFAULT;
    bool paged = false;
    uint64_t cookie = 0;
    if (args != nullptr) {
        char w1[32], w2[32], w3[32];
        const char *p = word_of(args, w1, sizeof w1);
        if (p == nullptr) {
            kr_rcli_print("Error in command string processing\n");
            return -1;
        }
        n = last_n_count(w1);
        const char *q = word_of(p, w2, sizeof w2);
        if (q == nullptr) {
            paged = true;
        } else if (strcasecmp(w2, "cookie") == 0) {
            if (word_of(q, w3, sizeof w3) == nullptr) {
                kr_rcli_print("Error in command string processing, no <n> in cookie <n>\n");
                return -1;
            }
            paged = true;
            cookie = number(w3);
        }
    }
    int was_running = rix_log_suspend_internal(0);
    if (!read_info(&info)) {
        kr_rcli_print("Can't get log info\n");
        rix_log_resume_internal(was_running, 0);
        return -1;
    }
    uint64_t pos = last_n_start(info, n, paged ? cookie : 0);
    uint64_t skip = 0;
    if (pos == KR_LOG_FROM_OLDEST) {
        kr_rcli_print("Setting entry as invalid \n");
        if (paged) skip = cookie;
    }
    if (cookie == 0) print_entry_header();
    kr_log_entry_rec_t e;
    uint32_t printed = 0;
    if (paged) rix_rcli_more_output = 0;
    while (next_entry(&pos, &e)) {
        if (skip != 0) {
            skip--;
            continue;
        }
        print_entry(e);
        printed++;
        if (paged && printed == RIX_LOG_PIECE) {
            rix_rcli_more_output = (uint32_t)(cookie + RIX_LOG_PIECE);
            break;
        }
    }
    rix_log_resume_internal(was_running, 0);
    return 0;
}

int tail_wait_default(void)
{
    sleep(2);
    return 0;
}

}  // namespace

int (*rix_log_tail_wait)(void) = tail_wait_default;

int rix_log_suspend_internal(int with_line)
{
    uint64_t count = 0;
    if (log_control(with_line != 0 ? LOG_STOP : LOG_STOP_QUIET, &count) != 0) {
        kr_rcli_print("Could not suspend log\n");
        return 0;
    }
    return (int)count;
}

void rix_log_resume_internal(int was_running, int with_line)
{
    if (was_running == 0) return;
    if (log_control(with_line != 0 ? LOG_RESUME : LOG_RESUME_QUIET, nullptr) != 0) kr_rcli_print("Could not resume log\n");
}

int rix_log_cmd_show_info(const char *)
{
    kr_log_info_t info;
    if (!read_info(&info)) {
        kr_rcli_print("Can't get log info\n");
        return -1;
    }
    print_info(info);
    return 0;
}

int rix_log_cmd_start(const char *args)
{
    uint64_t count = number(args);
    if (log_control(LOG_START, &count) != 0) {
        kr_rcli_print("Could not start log\n");
        return 0;
    }
    kr_rcli_print("Started log\n");
    return 0;
}

int rix_log_cmd_suspend(const char *args)
{
    uint64_t count = number(args);
    uint64_t asked = count;
    if (log_control(LOG_STOP, &count) != 0) {
        kr_rcli_print("Could not suspend log\n");
        return 0;
    }
    if (asked == 0)
        kr_rcli_print("Suspended log\n");
    else
        kr_rcli_print("Will suspend log after next %u entries\n", (unsigned)asked);
    return 0;
}

int rix_log_cmd_resume(const char *)
{
    if (log_control(LOG_RESUME, nullptr) != 0) {
        kr_rcli_print("Could not resume log\n");
        return 0;
    }
    kr_rcli_print("Resumed log\n");
    return 0;
}

int rix_log_cmd_clear(const char *)
{
    if (log_control(LOG_CLEAR, nullptr) != 0) {
        kr_rcli_print("Could not clear log\n");
        return 0;
    }
    kr_rcli_print("Cleared log\n");
    return 0;
}

int rix_log_cmd_show_all(const char *args)
{
    if (rix_rcli_fromdpa != 0) return show_all_remote(args);
    print_entry_header();
    int was_running = rix_log_suspend_internal(1);
    uint64_t pos = KR_LOG_FROM_OLDEST;
    kr_log_entry_rec_t e;
    while (next_entry(&pos, &e)) print_entry(e);
    rix_log_resume_internal(was_running, 1);
    return 0;
}

int rix_log_cmd_show_last(const char *args)
{
    if (rix_rcli_fromdpa != 0) return show_last_remote(args);
    uint32_t n = args != nullptr ? last_n_count(args) : RIX_LOG_LAST_DEFAULT;
    int was_running = rix_log_suspend_internal(1);
    kr_log_info_t info;
    if (!read_info(&info)) {
        kr_rcli_print("Can't get log info\n");
        rix_log_resume_internal(was_running, 1);
        return -1;
    }
    uint64_t pos = last_n_start(info, n, 0);
    print_entry_header();
    kr_log_entry_rec_t e;
    while (next_entry(&pos, &e)) print_entry(e);
    rix_log_resume_internal(was_running, 1);
    return 0;
}

int rix_log_cmd_show_tail(const char *)
{
    if (rix_rcli_fromdpa != 0) {
        kr_rcli_print("Not supported in DOV\n");
        return -1;
    }
    rix_log_suspend_internal(0);
    kr_log_info_t info;
    bool ok = read_info(&info);
    // The tail runs the log whatever its state was.
    log_control(LOG_RESUME_QUIET, nullptr);
    if (!ok) {
        kr_rcli_print("Can't get log info\n");
        return -1;
    }
    uint64_t pos = info.total_elements > RIX_LOG_TAIL_BACK && info.write_count >= RIX_LOG_TAIL_BACK
                       ? info.write_count - RIX_LOG_TAIL_BACK
                       : KR_LOG_FROM_OLDEST;
    kr_rcli_print("Press control-C to interrupt this command.\n");
    print_entry_header();
    for (;;) {
        log_control(LOG_STOP_QUIET, nullptr);
        kr_log_entry_rec_t e;
        bool got = next_entry(&pos, &e);
        log_control(LOG_RESUME_QUIET, nullptr);
        if (got) {
            print_entry(e);
            // A reader gone away ends the tail (the tools ignore SIGPIPE).
            if (fflush(stdout) != 0) return 0;
        } else if (rix_log_tail_wait() != 0) {
            return 0;
        }
    }
}

int rix_log_cmd_debug(const char *args)
{
    char name[RIX_LOG_MODULE_WORD + 1];
    const char *p = word_of(args, name, sizeof name);
    if (p == nullptr) return 0;
    kr_log_module_rec_t m{};
    m.index = KR_LOG_FIRST_MODULE;
    memcpy(m.name, name, strlen(name));   // at most 31 characters: the field stays terminated
    uint8_t rec[KR_LOG_MODULE_REC_SIZE];
    kr_log_module_rec_encode(&m, rec);
    if (log_op(KR_OP_FIND_LOG_MODULE, 0, KR_FLAGS_IN_OUT, rec, sizeof rec) != 0 ||
        kr_get_le32(rec) == KR_LOG_FIRST_MODULE) {
        kr_rcli_print("Module %s does not exist.\n", name);
        return 0;
    }
    kr_log_module_rec_decode(rec, &m);
    uint32_t levels = m.current;
    char w[64];
    while ((p = word_of(p, w, sizeof w)) != nullptr) {
        bool off = w[0] == '-';
        const char *word = off ? w + 1 : w;
        if (strcasecmp(word, "all") == 0) {
            levels = off ? 0 : 255;
        } else if (strcasecmp(word, "none") == 0) {
            levels = off ? 255 : 0;
        } else if (strcasecmp(word, "default") == 0) {
            levels = off ? 0 : m.default_levels;
        } else {
            for (const level_t &l : kLevels) {
                if (tolower((unsigned char)word[0]) != l.letter) continue;
                levels = off ? levels & ~l.bit : levels | l.bit;
            }
        }
    }
    if (strcmp(name, "all") == 0) {
        kr_log_module_rec_t each;
        for (uint32_t prev = KR_LOG_FIRST_MODULE; next_module(prev, &each); prev = each.index)
            set_module(each.index, levels);
    } else {
        set_module(m.index, levels);
    }
    return 0;
}

int rix_log_cmd_show_debug(const char *args)
{
    uint32_t prev = KR_LOG_FIRST_MODULE;
    uint32_t cookie = 0;
    if (rix_rcli_fromdpa != 0) {
        cookie = (uint32_t)number(args);
        if (cookie != 0) prev = cookie;
        rix_rcli_more_output = 0;
    }
    if (cookie == 0) print_module_header();
    kr_log_module_rec_t m;
    uint32_t printed = 0;
    while (next_module(prev, &m)) {
        print_module(m);
        prev = m.index;
        if (rix_rcli_fromdpa != 0 && ++printed == RIX_LOG_PIECE) {
            rix_rcli_more_output = m.index;
            break;
        }
    }
    return 0;
}
