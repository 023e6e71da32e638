// The module's messages: to its own host log, or through the data path's log
// ring while the data path has registered its logging with the module.
#include <atomic>
#include <cstdio>

#include "dravik.h"
#include "plessor_internal.h"

uint32_t kr_debug_print_plessor_socket = 0x87;

namespace {

// The host-log rate limit: the module's own window, or the data path's shared
// one while it is registered. A deregistration goes back to the module's own,
// so nothing of the data path is touched once it may be gone.
uint32_t own_sec, own_usec, own_count;
std::atomic<uint32_t *> rate_sec{&own_sec};
std::atomic<uint32_t *> rate_usec{&own_usec};
std::atomic<uint32_t *> rate_count{&own_count};

std::atomic<wyr_log_print_fn_t> print_fn{nullptr};
std::atomic<uint32_t> print_mode{0};
std::atomic<uint32_t> logging_on{0};

const krdebug_entry_t kEntryPlessor = {"plessor", 0xdf, &kr_debug_print_plessor};
const krdebug_entry_t kEntrySocket = {"plessor_socket", 0xdf, &kr_debug_print_plessor_socket};

constexpr uint32_t kLinesPerSecond = 25;
constexpr size_t kPrintMax = 128;

// The data path's window rule: a new window once more than a second has passed
// since the window began; at most 25 lines in one.
bool admitted(void)
{
    std::atomic_ref<uint32_t> start(*rate_sec.load());
    std::atomic_ref<uint32_t> count(*rate_count.load());
    vmk_TimeVal now;
    vmk_GetTimeOfDay(&now);
    uint32_t sec = static_cast<uint32_t>(now.sec);
    if (sec > start.load(std::memory_order_relaxed) + 1) {
        start.store(sec, std::memory_order_relaxed);
        std::atomic_ref<uint32_t>(*rate_usec.load()).store(static_cast<uint32_t>(now.usec), std::memory_order_relaxed);
        count.store(0, std::memory_order_relaxed);
        return true;
    }
    return count.fetch_add(1, std::memory_order_relaxed) < kLinesPerSecond;
}

void own_log(const char *fmt, va_list ap)
{
    if (l2.log != VMK_INVALID_LOG_HANDLE)
        vmk_LogMessageV(l2.log, VMK_LOG_URGENCY_NORMAL, fmt, ap);
    else
        vmksim_LogNoLevelV(vmk_ModuleCurrentID, VMK_LOG_URGENCY_NORMAL, fmt, ap);
}

}  // namespace

void l2_log(const uint32_t &word, uint32_t cls, const char *fmt, ...)
{
    if ((__atomic_load_n(&word, __ATOMIC_RELAXED) & cls) == 0) return;
    va_list ap;
    va_start(ap, fmt);
    wyr_log_print_fn_t fn = print_fn.load();
    if (fn != nullptr && logging_on.load() == 1) {
        uint32_t mode = print_mode.load();
        if (mode == 1 || mode == 2) {
            char text[kPrintMax];
            vsnprintf(text, sizeof text, fmt, ap);
            fn(mode, cls, "%s", text);
        }
    } else if (admitted()) {
        own_log(fmt, ap);
    }
    va_end(ap);
}

void l2_host_log(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    own_log(fmt, ap);
    va_end(ap);
}

void l2_log_reset(void)
{
    logging_on.store(0);
    print_fn.store(nullptr);
    print_mode.store(0);
    rate_sec.store(&own_sec);
    rate_usec.store(&own_usec);
    rate_count.store(&own_count);
}

void wyr_l2_log_registration(const wyr_logreg_t *record)
{
    if (record == nullptr) {
        L2_ERROR("PLFMESX_INV_PARAMS %s: Registering NULL logging call\n", __func__);
        return;
    }
    if (record->ts_sec == nullptr || record->ts_usec == nullptr || record->count_in_interval == nullptr ||
        record->log_print == nullptr || record->debug_add_entry == nullptr) {
        L2_ERROR("PLFMESX_INV_PARAMS %s: NULL values in registration\n", __func__);
        return;
    }
    rate_sec.store(record->ts_sec);
    rate_usec.store(record->ts_usec);
    rate_count.store(record->count_in_interval);
    record->debug_add_entry(&kEntryPlessor);
    record->debug_add_entry(&kEntrySocket);
    print_mode.store(record->module);
    print_fn.store(record->log_print);
    logging_on.store(1);
}

void wyr_l2_log_deregistration(void) { l2_log_reset(); }

uint32_t wyr_set_l2_logging(uint32_t on)
{
    logging_on.store(on != 0 ? 1 : 0);
    return logging_on.load();
}

uint32_t wyr_l2_log_check(void) { return logging_on.load() == 1 ? 1 : 0; }
