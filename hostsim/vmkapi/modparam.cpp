// Module parameters: the values the host gives a module at its load.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "vmk_internal.h"

namespace {

struct Param {
    uint32_t type;
    void *variable;
};

std::mutex g_param_mutex;
// By module id, then parameter name.
std::map<vmk_ModuleID, std::map<std::string, Param>> &g_registered =
    *new std::map<vmk_ModuleID, std::map<std::string, Param>>();
// By module name, then parameter name: the values to give.
std::map<std::string, std::map<std::string, std::string>> &g_values =
    *new std::map<std::string, std::map<std::string, std::string>>();

bool parse(uint32_t type, const std::string &text, uint32_t &out)
{
    if (text.empty()) return false;
    const char *s = text.c_str();
    char *end = nullptr;
    errno = 0;
    if (type == VMK_MODPARAM_TYPE_int) {
        long long v = strtoll(s, &end, 0);
        if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
        out = static_cast<uint32_t>(static_cast<int32_t>(v));
        return true;
    }
    if (type == VMK_MODPARAM_TYPE_uint) {
        if (s[0] == '-') return false;
        unsigned long long v = strtoull(s, &end, 0);
        if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
        out = static_cast<uint32_t>(v);
        return true;
    }
    return false;
}

}  // namespace

VMK_API void vmksim_ModuleParamRegister(vmk_ModuleID module, const char *name, uint32_t type, void *variable,
                                        const char *)
{
    if (name == nullptr || variable == nullptr) return;
    std::lock_guard<std::mutex> g(g_param_mutex);
    g_registered[module][name] = Param{type, variable};
}

bool vmksim_ModuleSetParam(const std::string &module, const std::string &param, const std::string &value)
{
    if (module.empty() || param.empty() || module.size() > 31 || param.size() > 63) return false;
    std::lock_guard<std::mutex> g(g_param_mutex);
    g_values[module][param] = value;
    return true;
}

void vmksim_ModuleClearParams()
{
    std::lock_guard<std::mutex> g(g_param_mutex);
    g_values.clear();
}

namespace vmksim {

bool modparams_apply(vmk_ModuleID id, const std::string &name, std::string &error)
{
    std::lock_guard<std::mutex> g(g_param_mutex);
    auto given = g_values.find(name);
    if (given == g_values.end()) return true;
    auto &known = g_registered[id];
    for (const auto &[param, text] : given->second) {
        auto it = known.find(param);
        if (it == known.end()) {
            error = "module " + name + " has no parameter " + param;
            return false;
        }
        uint32_t v = 0;
        if (!parse(it->second.type, text, v)) {
            error = "bad value '" + text + "' for parameter " + param + " of module " + name;
            return false;
        }
        memcpy(it->second.variable, &v, sizeof v);
    }
    return true;
}

}  // namespace vmksim
