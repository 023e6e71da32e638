// Status texts, failure injection, names, strings and the system version.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "vmk_internal.h"

namespace vmksim {

namespace {

struct Injection {
    VMK_ReturnStatus status;
    uint32_t count;
    uint32_t skip;   // calls that succeed before the failures
};

std::mutex g_fail_mutex;
std::map<std::string, Injection> &g_fail = *new std::map<std::string, Injection>();

struct StatusText {
    VMK_ReturnStatus status;
    const char *text;
};

constexpr StatusText kStatusTexts[] = {
    {VMK_OK, "Success"},
    {VMK_FAILURE, "Failure"},
    {VMK_WOULD_BLOCK, "Would block"},
    {VMK_NOT_FOUND, "Not found"},
    {VMK_BUSY, "Busy"},
    {VMK_EXISTS, "Already exists"},
    {VMK_LIMIT_EXCEEDED, "Limit exceeded"},
    {VMK_BAD_PARAM, "Bad parameter"},
    {VMK_TIMEOUT, "Timeout"},
    {VMK_INVALID_HANDLE, "Invalid handle"},
    {VMK_INVALID_ADDRESS, "Invalid address"},
    {VMK_NO_PERMISSION, "Operation not permitted"},
    {VMK_NOT_IMPLEMENTED, "Not implemented"},
    {VMK_NAME_TOO_LONG, "Name too long"},
    {VMK_NO_MEMORY, "Out of memory"},
    {VMK_NO_RESOURCES, "No resources"},
    {VMK_NOT_SUPPORTED, "Not supported"},
    {VMK_NOT_READY, "Not ready"},
    {VMK_SHUTTING_DOWN, "Shutting down"},
};

}  // namespace

std::atomic<bool> fail_armed{false};

bool should_fail_armed(const char *function, VMK_ReturnStatus *status)
{
    std::lock_guard<std::mutex> g(g_fail_mutex);
    auto it = g_fail.find(function);
    if (it == g_fail.end()) return false;
    if (it->second.skip > 0) {
        it->second.skip--;
        return false;
    }
    *status = it->second.status;
    if (--it->second.count == 0) g_fail.erase(it);
    if (g_fail.empty()) fail_armed.store(false, std::memory_order_release);
    return true;
}

std::string vformat(const char *fmt, va_list ap)
{
    char small[256];
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(out.data(), out.size(), fmt, ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return s;
}

}  // namespace vmksim

using namespace vmksim;

void vmksim_FailNext(const char *function, VMK_ReturnStatus status, uint32_t count)
{
    if (function == nullptr || count == 0) return;
    std::lock_guard<std::mutex> g(g_fail_mutex);
    g_fail[function] = Injection{status, count, 0};
    fail_armed.store(true, std::memory_order_release);
}

void vmksim_FailAfter(const char *function, uint32_t skip, VMK_ReturnStatus status, uint32_t count)
{
    if (function == nullptr || count == 0) return;
    std::lock_guard<std::mutex> g(g_fail_mutex);
    g_fail[function] = Injection{status, count, skip};
    fail_armed.store(true, std::memory_order_release);
}

void vmksim_FailClear()
{
    std::lock_guard<std::mutex> g(g_fail_mutex);
    g_fail.clear();
    fail_armed.store(false, std::memory_order_release);
}

VMK_API const char *vmk_StatusToString(VMK_ReturnStatus status)
{
    for (const StatusText &t : kStatusTexts)
        if (t.status == status) return t.text;
    return "Unknown status";
}

VMK_API VMK_ReturnStatus vmk_NameInitialize(vmk_Name *name, const char *src)
{
    if (name == nullptr || src == nullptr) return VMK_BAD_PARAM;
    size_t n = strnlen(src, VMK_MISC_NAME_MAX);
    bool cut = n >= VMK_MISC_NAME_MAX;
    if (cut) n = VMK_MISC_NAME_MAX - 1;
    memcpy(name->string, src, n);
    name->string[n] = '\0';
    return cut ? VMK_NAME_TOO_LONG : VMK_OK;
}

VMK_API void *vmk_Memcpy(void *dst, const void *src, vmk_ByteCount len)
{
    return len == 0 ? dst : memcpy(dst, src, len);
}

VMK_API void *vmk_Memset(void *dst, int byte, vmk_ByteCount len)
{
    return len == 0 ? dst : memset(dst, byte, len);
}

VMK_API int vmk_Memcmp(const void *a, const void *b, vmk_ByteCount len)
{
    return len == 0 ? 0 : memcmp(a, b, len);
}

VMK_API int vmk_Strncmp(const char *a, const char *b, vmk_ByteCount len)
{
    return strncmp(a, b, len);
}

VMK_API vmk_ByteCount vmk_Strnlen(const char *s, vmk_ByteCount max)
{
    return strnlen(s, max);
}

VMK_API unsigned long vmk_Strtoul(const char *s, char **end, int base)
{
    return strtoul(s, end, base);
}

VMK_API int vmk_Vsnprintf(char *buf, vmk_ByteCount size, const char *fmt, va_list ap)
{
    return vsnprintf(buf, size, fmt, ap);
}

VMK_API int vmk_Snprintf(char *buf, vmk_ByteCount size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

VMK_API int vmk_Sprintf(char *buf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsprintf(buf, fmt, ap);
    va_end(ap);
    return n;
}

VMK_API VMK_ReturnStatus vmk_StringFormat(char *buf, vmk_ByteCount size, vmk_ByteCount *length,
                                          const char *fmt, ...)
{
    if (buf == nullptr || fmt == nullptr) return VMK_BAD_PARAM;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    if (n < 0) return VMK_FAILURE;
    if (length != nullptr) *length = static_cast<vmk_ByteCount>(n);
    return static_cast<vmk_ByteCount>(n) >= size ? VMK_LIMIT_EXCEEDED : VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_StringLCopy(char *dst, const char *src, vmk_ByteCount size,
                                         vmk_ByteCount *copied)
{
    if (dst == nullptr || src == nullptr) return VMK_BAD_PARAM;
    size_t n = strlen(src);
    if (copied != nullptr) *copied = n;
    if (size == 0) return n == 0 ? VMK_OK : VMK_LIMIT_EXCEEDED;
    size_t k = n < size ? n : static_cast<size_t>(size - 1);
    memcpy(dst, src, k);
    dst[k] = '\0';
    return k < n ? VMK_LIMIT_EXCEEDED : VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_SystemGetVersionInfo(vmk_SystemVersionInfo *info)
{
    VMK_ReturnStatus st;
    if (info == nullptr) return VMK_BAD_PARAM;
    if (should_fail("vmk_SystemGetVersionInfo", &st)) return st;
    memset(info, 0, sizeof *info);
    snprintf(info->productName, sizeof info->productName, "%s", "kr host stand-in");
    snprintf(info->productVersion, sizeof info->productVersion, "%s", "2.2.0");
    snprintf(info->buildVersion, sizeof info->buildVersion, "%s", "build-0");
    snprintf(info->locale, sizeof info->locale, "%s", "C");
    return VMK_OK;
}
