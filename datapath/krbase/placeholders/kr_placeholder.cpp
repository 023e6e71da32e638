// What the placeholders of neighbours not built yet share: the one line each
// writes to the host log, the record of their calls, and the results tests
// give them.
#include <map>
#include <mutex>
#include <set>

#include "kr_placeholders.h"

namespace {

std::mutex g_mutex;
std::set<std::string> g_announced;   // kept for the whole process: one line each
std::map<std::string, int64_t> g_results;
bool g_recording = false;            // only tests switch it on
std::vector<std::string> g_calls;
std::map<std::string, std::vector<std::string>> g_details;

}  // namespace

void kr_placeholder_set_result(const char *function, int64_t result)
{
    std::lock_guard<std::mutex> g(g_mutex);
    g_results[function] = result;
}

int64_t kr_placeholder_result(const char *name, int64_t otherwise)
{
    std::lock_guard<std::mutex> g(g_mutex);
    auto it = g_results.find(name);
    return it != g_results.end() ? it->second : otherwise;
}

void kr_placeholder_reset(void)
{
    std::lock_guard<std::mutex> g(g_mutex);
    g_results.clear();
    g_calls.clear();
    g_details.clear();
}

void kr_placeholder_record(bool on)
{
    std::lock_guard<std::mutex> g(g_mutex);
    g_recording = on;
}

bool kr_placeholder_known(const char *function)
{
    std::lock_guard<std::mutex> g(g_mutex);
    return g_announced.count(function) != 0;
}

std::vector<std::string> kr_placeholder_calls(void)
{
    std::lock_guard<std::mutex> g(g_mutex);
    return g_calls;
}

std::vector<std::string> kr_placeholder_details(const char *function)
{
    std::lock_guard<std::mutex> g(g_mutex);
    auto it = g_details.find(function);
    return it != g_details.end() ? it->second : std::vector<std::string>{};
}

int64_t kr_placeholder_call(const char *function, const char *detail)
{
    bool first;
    int64_t result = 0;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        if (g_recording) {
            g_calls.emplace_back(function);
            if (detail != nullptr) g_details[function].emplace_back(detail);
        }
        first = g_announced.insert(function).second;
        auto it = g_results.find(function);
        if (it != g_results.end()) result = it->second;
    }
    if (first) vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "%s: not built yet\n", function);
    return result;
}

void kr_placeholder_note(const char *function)
{
    bool first;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        first = g_announced.insert(function).second;
    }
    if (first) vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "%s: not built yet\n", function);
}

int64_t kr_placeholder_fail(const char *function, int64_t failure, const char *detail)
{
    bool set;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        set = g_results.count(function) != 0;
    }
    int64_t result = kr_placeholder_call(function, detail);
    return set ? result : failure;
}
