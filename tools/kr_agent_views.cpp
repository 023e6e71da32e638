// The agent's heartbeat ring, its headless report and show hb_log, and the
// views of the agent's own heaps and memory pools.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krheap.h"
#include "krmempool.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

// Keeps recent heartbeats in a ring, prints them on request or when contact is lost, and prints
// heap and memory pool statistics as tables. kr_dpa_log_hb fills a slot and arms the headless
// report, which kr_dpa_log_headless then prints at most once per arming. That report and
// pekdpa_show_hb_log both print through kr_dpa_print_hb_logs, which reads hb_logs back from
// log_index. The heap and pool commands share none of this state and walk their records by passing
// the previous one back in.
struct kr_hb_log_entry_t {
    uint32_t time;
    uint8_t message[KR_HB_LOG_MSG_SIZE];
};
static_assert(sizeof(kr_hb_log_entry_t) == 104);

static kr_hb_log_entry_t hb_logs[KR_HB_LOG_ENTRIES];
// Index of the newest slot, not of the next free one: it moves before a write, so the first
// heartbeat lands in slot 1 and slot 0 is filled at the wrap.
static uint8_t log_index = 0;
// Armed by every heartbeat; set before the first, so nothing is reported
// before a supervisor was ever heard.
static uint8_t headless_state = 1;

namespace {

constexpr size_t HB_MAC = KR_HB_REQ_MAC, HB_ROLE = KR_HB_REQ_ROLE, HB_REQ_ID = KR_HB_REQ_ID;
constexpr const char *SEPARATOR = "=====================================";

const char *role_text(uint32_t role)
{
    switch (role) {
    case 0: return "Standalone";
    case 1: return "VPC Master";
    case 2: return "VPC Slave";
    default: return "Unsupported Role";
    }
}

void time_of_day(time_t t, char *out, size_t size)
{
    struct tm tm;
    localtime_r(&t, &tm);
    strftime(out, size, "%X", &tm);
}

}  // namespace

void kr_dpa_log_hb(const void *message)
{
    // Arms the headless report even when message is null; such a heartbeat takes no slot.
    headless_state = 0;
    if (message == nullptr) return;
    log_index = (uint8_t)((log_index + 1) % KR_HB_LOG_ENTRIES);
    // A nonzero time also marks the slot as used: kr_dpa_print_hb_logs skips slots whose time is
    // 0.
    hb_logs[log_index].time = (uint32_t)time(nullptr);
    // Only the decoded request itself: the slot's rest stays zero.
    memset(hb_logs[log_index].message, 0, KR_HB_LOG_MSG_SIZE);
    memcpy(hb_logs[log_index].message, message, KR_HB_REQ_SIZE);
}

void kr_dpa_print_hb_logs(int count)
{
    // Clamps the request to 1 through the ring size, so the wrap below needs at most one addition.
    const int n = count < 1 ? 1 : count > (int)KR_HB_LOG_ENTRIES ? (int)KR_HB_LOG_ENTRIES : count;
    // start is the slot before the oldest one wanted, as the loop adds 1. With log_index 5 and n
    // 3, start is 2 and slots 3, 4 and 5 are read, oldest first. For the full ring the oldest slot
    // is the one after log_index.
    int start = n == (int)KR_HB_LOG_ENTRIES ? log_index : log_index - n;
    if (start < 0) start += KR_HB_LOG_ENTRIES;
    int printed = 0;
    for (int visited = 0; visited < n; visited++) {
        const kr_hb_log_entry_t &e = hb_logs[(start + 1 + visited) % KR_HB_LOG_ENTRIES];
        if (e.time == 0) continue;
        if (printed == 0) printf("No.           ReqID   Timestamp    DOV Role           MAC\n");
        uint32_t role;
        uint64_t id;
        memcpy(&role, e.message + HB_ROLE, 4);
        memcpy(&id, e.message + HB_REQ_ID, 8);
        char when[32], mac[18];
        time_of_day((time_t)e.time, when, sizeof when);
        const uint8_t *m = e.message + HB_MAC;
        snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        printf("%2d %16llx %11s %11s %17s\n", ++printed, (unsigned long long)id, when, role_text(role), mac);
    }
    if (printed == 0) printf("No heartbeat log found.\n");
    else if (printed < n) printf("\n Only %d heartbeat logs found.n", printed);
}

void kr_dpa_log_headless(void)
{
    // Calls after the first do nothing until kr_dpa_log_hb clears the state again, so this can be
    // called repeatedly while headless.
    if (headless_state == 1) return;
    headless_state = 1;
    char when[32];
    time_of_day(time(nullptr), when, sizeof when);
    printf("%s\n\n", SEPARATOR);
    printf("RIX has gone headless at %s. Printing upto 15 last heartbeats.\n", when);
    kr_dpa_print_hb_logs(15);
    printf("%s\n", SEPARATOR);
}

int pekdpa_show_hb_log(const char *args)
{
    printf("\n%s\n", SEPARATOR);
    printf("show hb_log %s.\n", args != nullptr ? args : "");
    uint8_t word[4] = {};
    uint32_t card = 0;
    if (rix_dpa_call1(KR_OP_GET_CARD_NUMBER, 0, 0x01, word, sizeof word, nullptr) == 0) card = kr_get_le32(word);
    printf("Card slot: %d\n", (int)(card + 1));
    char uuid[KR_CARD_STR_SIZE + 1] = {};
    uint32_t len = KR_CARD_STR_SIZE;
    if (rix_dpa_call1(KR_OP_GET_CARD_SWITCH_UUID, 0, 0x05, uuid, 0, &len) == 0) printf("UUID: %s\n", uuid);
    time_t now = time(nullptr);
    char text[32];
    // ctime_r needs 26 bytes of room and ends its text with a newline, so the format has none.
    printf("Command execution time: %s", ctime_r(&now, text));

    int count = (int)KR_HB_LOG_ENTRIES;
    auto close = [] { printf("%s\n\n", SEPARATOR); };
    if (args != nullptr && *args != '\0') {
        char work[240] = {};
        // strtok_r cuts up its input, so it works on a copy and args stays whole for the error
        // line. Text past 239 characters is dropped, and the zeroed last byte ends the string.
        strncpy(work, args, sizeof work - 1);
        char *save = nullptr;
        char *first = strtok_r(work, " \t\r\n", &save);
        if (first == nullptr || stris(first, "last") != 0) {
            printf("Invalid arguments (%s) to command \"show hb_log\"\n", args);
            close();
            return 0;
        }
        char *value = strtok_r(nullptr, " \t\r\n", &save);
        if (value == nullptr) {
            printf("Value not specified for 'last' parameter of the command.\n");
            close();
            return 0;
        }
        // Base 0 accepts decimal, hex and octal: 0x10 is 16 and 010 is 8. A word that is no number
        // gives 0 and ends at the check below.
        unsigned long n = strtoul(value, nullptr, 0);
        if (n == 0) {
            printf("Zero heart beat logs are requested to be displayed\n");
            close();
            return 0;
        }
        // Too large a value does not end the command: count keeps the ring size. The test is made
        // on the unsigned long, before the cast to int could cut it.
        if (n > KR_HB_LOG_ENTRIES) {
            printf("Invalid last value (%s) passed to command \"show hb_log [last<last>]\"\n", value);
            printf("Logs can be displayed for last 50 heartbeats only.");
        } else {
            count = (int)n;
        }
    }
    printf("Trying to retrieve last %d heart beat logs.\n", count);
    kr_dpa_print_hb_logs(count);
    close();
    return 0;
}

// ---- Heaps and pools -------------------------------------------------------------------

int kr_dpa_get_heap_info(uint8_t *record) { return kr_heap_stats_next(record); }
int kr_dpa_get_mempool_info(uint8_t *record) { return kr_mempool_stats_next(record); }

int pekdpa_cmd_show_heap(const char *)
{
    kr_rcli_print("      Heap Name   Objs  ObjBytes Denied  DenBytes    Min      Max   MaxObj\n");
    uint8_t rec[KR_HEAP_STATS_SIZE] = {};
    // The record is input and result at once; the name left in it is what carries the walk
    // forward.
    while (kr_dpa_get_heap_info(rec) == 0) {
        uint64_t v[11];
        for (size_t i = 0; i < 11; i++) v[i] = kr_get_le64(rec + 8 * i);
        char name[KR_HEAP_NAME_SIZE + 1] = {};
        memcpy(name, rec + KR_HEAP_STATS_NAME_OFF, KR_HEAP_NAME_SIZE);
        // objects, bytes, denied, denied bytes, largest, maximum, minimum
        kr_rcli_print("%15s %6lld %9lld %6lld %9lld %6lld %8lld %8lld\n", name, (long long)v[0], (long long)v[1],
                      (long long)v[2], (long long)v[3], (long long)v[6], (long long)v[5], (long long)v[4]);
        // In the order of the record's words 7 to 10: a k of 2 reads v[9] and prints bad redzone.
        static const char *const kinds[] = {"null", "bad magic", "bad redzone", "wrong heap"};
        for (size_t k = 0; k < 4; k++)
            if (v[7 + k] != 0)
                kr_rcli_print("      Warning : Attempted to check or free %lld %s pointers\n", (long long)v[7 + k],
                              kinds[k]);
        memset(rec, 0, KR_HEAP_STATS_NAME_OFF);   // only the name carries over
    }
    return 0;
}

int pekdpa_cmd_show_mempool(const char *)
{
    kr_rcli_print("      Pool Name  OSize  Pages    Min      Max    LWM    HWM  Total  Avail\n");
    uint8_t rec[KR_MEMPOOL_STATS_SIZE] = {};
    while (kr_dpa_get_mempool_info(rec) == 0) {
        // Words 1 and 2, page size and objects per page, are read but have no column.
        uint64_t v[10];
        for (size_t i = 0; i < 10; i++) v[i] = kr_get_le64(rec + 8 * i);
        char name[KR_MEMPOOL_NAME_SIZE + 1] = {};
        memcpy(name, rec + KR_MEMPOOL_STATS_NAME_OFF, KR_MEMPOOL_NAME_SIZE);
        // object size, page size, objects per page, pages, min, max, total, available, lwm, hwm
        kr_rcli_print("%15s %6lld %6lld %6lld %8lld %6lld %6lld %6lld %6lld\n", name, (long long)v[0], (long long)v[3],
                      (long long)v[4], (long long)v[5], (long long)v[8], (long long)v[9], (long long)v[6],
                      (long long)v[7]);
        memset(rec, 0, KR_MEMPOOL_STATS_NAME_OFF);
    }
    return 0;
}
