// Modules: identity, use counts, heap slot, reboot handlers, the loader, and
// the module logs (a file per module below the root plus an in-memory capture).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <limits.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "vmk_internal.h"

namespace vmksim {

namespace {

constexpr size_t kLogCaptureMax = 8u << 20;

struct Module {
    vmk_ModuleID id = VMK_INVALID_MODULE_ID;
    std::string name;
    std::string path;      // as loaded, or the object that bound the id
    std::string realpath;  // for matching the object that binds
    std::atomic<int32_t> use{0};
    vmk_HeapID heap = VMK_INVALID_HEAP_ID;
    std::string ns;
    vmk_RebootHandler reboot = nullptr;
    bool registered = false;
    bool bound = false;    // its object's constructor took the id
    bool loaded = false;   // loaded by vmksim_ModuleLoad, entry succeeded
    bool unloaded = false;
    void *dl = nullptr;
    // Log.
    std::deque<vmksim_LogLine> lines;
    size_t line_bytes = 0;
    FILE *file = nullptr;
    bool file_failed = false;
};

// Records are never freed: ids stay valid for the life of the process.
std::mutex g_mod_mutex;
// Never destroyed: threads and modules may outlive static destruction.
std::vector<Module *> &g_modules = *new std::vector<Module *>();  // index = id; 0 is the host's own log
std::mutex g_load_mutex;          // one load or unload at a time
std::mutex g_root_mutex;
std::string &g_root = *new std::string();

[[gnu::tls_model("initial-exec")]] thread_local Module *t_loading = nullptr;
[[gnu::tls_model("initial-exec")]] thread_local std::vector<vmk_ModuleID> t_push;

Module *find_locked(vmk_ModuleID id)
{
    if (id < 0 || static_cast<size_t>(id) >= g_modules.size()) return nullptr;
    return g_modules[static_cast<size_t>(id)];
}

Module *find_name_locked(const std::string &name)
{
    for (auto it = g_modules.rbegin(); it != g_modules.rend(); ++it)
        if ((*it)->name == name) return *it;
    return nullptr;
}

void ensure_host_locked()
{
    if (!g_modules.empty()) return;
    Module *host = new Module();
    host->id = 0;
    host->name = "vmkernel";
    g_modules.push_back(host);
}

Module *create_locked(const std::string &name)
{
    ensure_host_locked();
    Module *m = new Module();
    m->id = static_cast<vmk_ModuleID>(g_modules.size());
    m->name = name;
    g_modules.push_back(m);
    return m;
}

std::string real_path(const std::string &p)
{
    char buf[PATH_MAX];
    if (realpath(p.c_str(), buf) == nullptr) return p;
    return buf;
}

std::string base_name(const std::string &p)
{
    size_t slash = p.rfind('/');
    std::string b = slash == std::string::npos ? p : p.substr(slash + 1);
    if (b.size() > 3 && b.compare(b.size() - 3, 3, ".so") == 0) b.resize(b.size() - 3);
    if (b.compare(0, 3, "lib") == 0 && b.size() > 3) b = b.substr(3);
    return b;
}

void open_log_file_locked(Module *m)
{
    if (m->file != nullptr || m->file_failed) return;
    std::string root = vmksim_Root();
    if (root.empty()) return;
    std::string dir = root + "/var/log/vmkhost";
    if (!make_dirs(dir)) {
        m->file_failed = true;
        return;
    }
    std::string path = dir + "/" + m->name + ".log";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || (m->file = fdopen(fd, "a")) == nullptr) {
        if (fd >= 0) close(fd);
        m->file_failed = true;
    }
}

}  // namespace

bool make_dirs(const std::string &path)
{
    std::string cur;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        cur = path.substr(0, next);
        if (!cur.empty() && mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
        pos = next + 1;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void log_write(vmk_ModuleID module, const char *log_name, uint32_t urgency, const std::string &text)
{
    std::lock_guard<std::mutex> g(g_mod_mutex);
    ensure_host_locked();
    Module *m = find_locked(module);
    if (m == nullptr) m = g_modules[0];
    m->lines.push_back(vmksim_LogLine{log_name != nullptr ? log_name : "", urgency, text});
    m->line_bytes += text.size();
    while (m->line_bytes > kLogCaptureMax && !m->lines.empty()) {
        m->line_bytes -= m->lines.front().text.size();
        m->lines.pop_front();
    }
    open_log_file_locked(m);
    if (m->file != nullptr) {
        fwrite(text.data(), 1, text.size(), m->file);
        fflush(m->file);
    }
    if (getenv("VMKSIM_LOG_STDERR") != nullptr) fprintf(stderr, "[%s] %s", m->name.c_str(), text.c_str());
}

void report(vmk_ModuleID module, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = "vmkapi: " + vformat(fmt, ap) + "\n";
    va_end(ap);
    log_write(module, "vmkapi", VMK_LOG_URGENCY_ALERT, text);
    fprintf(stderr, "[%s] %s", module_name(module).c_str(), text.c_str());
}

bool module_exists(vmk_ModuleID module)
{
    std::lock_guard<std::mutex> g(g_mod_mutex);
    return find_locked(module) != nullptr && module > 0;
}

std::string module_name(vmk_ModuleID module)
{
    std::lock_guard<std::mutex> g(g_mod_mutex);
    Module *m = find_locked(module);
    return m != nullptr ? m->name : std::string("vmkernel");
}

vmk_ModuleID current_context_module()
{
    return t_push.empty() ? VMK_INVALID_MODULE_ID : t_push.back();
}

}  // namespace vmksim

using namespace vmksim;

// Called by the constructor of every module object (modstub): the loader's
// module when this object is the one being loaded, otherwise a module of its
// own named after the object.
VMK_API vmk_ModuleID vmksim_ModuleBind(const char *object_path)
{
    std::string rp = real_path(object_path != nullptr ? object_path : "");
    std::lock_guard<std::mutex> g(g_mod_mutex);
    ensure_host_locked();
    if (t_loading != nullptr && !t_loading->bound && t_loading->realpath == rp) {
        t_loading->bound = true;
        return t_loading->id;
    }
    Module *m = create_locked(base_name(rp));
    m->path = object_path != nullptr ? object_path : "";
    m->realpath = rp;
    m->bound = true;
    return m->id;
}

VMK_API void vmksim_ModuleRequireNamespace(vmk_ModuleID module, const char *ns)
{
    std::lock_guard<std::mutex> g(g_mod_mutex);
    Module *m = find_locked(module);
    if (m != nullptr && ns != nullptr) m->ns = ns;
}

VMK_API VMK_ReturnStatus vmksim_ModuleRegisterId(vmk_ModuleID module, uint32_t api_version,
                                                 vmk_ModuleID *id)
{
    VMK_ReturnStatus st;
    if (id == nullptr) return VMK_BAD_PARAM;
    if (should_fail("vmk_ModuleRegister", &st)) return st;
    if (api_version != VMK_API_VERSION_2_2) return VMK_NOT_SUPPORTED;
    std::lock_guard<std::mutex> g(g_mod_mutex);
    Module *m = find_locked(module);
    if (m == nullptr || module == 0) return VMK_INVALID_HANDLE;
    m->registered = true;
    *id = module;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_ModuleUnregister(vmk_ModuleID id)
{
    std::lock_guard<std::mutex> g(g_mod_mutex);
    Module *m = find_locked(id);
    if (m == nullptr || !m->registered) return VMK_NOT_FOUND;
    m->registered = false;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_ModuleIncUseCount(vmk_ModuleID id)
{
    VMK_ReturnStatus st;
    if (should_fail("vmk_ModuleIncUseCount", &st)) return st;
    std::lock_guard<std::mutex> g(g_mod_mutex);
    Module *m = find_locked(id);
    if (m == nullptr || id == 0) return VMK_INVALID_HANDLE;
    m->use.fetch_add(1);
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_ModuleDecUseCount(vmk_ModuleID id)
{
    Module *m;
    {
        std::lock_guard<std::mutex> g(g_mod_mutex);
        m = find_locked(id);
        if (m == nullptr || id == 0) return VMK_INVALID_HANDLE;
        int32_t cur = m->use.load();
        if (cur > 0) {
            m->use.fetch_sub(1);
            return VMK_OK;
        }
    }
    report(id, "use count of module %s dropped below 0", m->name.c_str());
    return VMK_FAILURE;
}

VMK_API VMK_ReturnStatus vmk_ModuleSetHeapID(vmk_ModuleID id, vmk_HeapID heap)
{
    std::lock_guard<std::mutex> g(g_mod_mutex);
    Module *m = find_locked(id);
    if (m == nullptr || id == 0) return VMK_INVALID_HANDLE;
    m->heap = heap;
    return VMK_OK;
}

VMK_API vmk_HeapID vmk_ModuleGetHeapID(vmk_ModuleID id)
{
    std::lock_guard<std::mutex> g(g_mod_mutex);
    Module *m = find_locked(id);
    return m != nullptr ? m->heap : VMK_INVALID_HEAP_ID;
}

VMK_API VMK_ReturnStatus vmk_ModulePushId(vmk_ModuleID id)
{
    if (!module_exists(id)) return VMK_INVALID_HANDLE;
    t_push.push_back(id);
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_ModulePopId(void)
{
    if (t_push.empty()) return VMK_FAILURE;
    t_push.pop_back();
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_RegisterRebootHandler(vmk_ModuleID id, vmk_RebootHandler handler)
{
    std::lock_guard<std::mutex> g(g_mod_mutex);
    Module *m = find_locked(id);
    if (m == nullptr || id == 0 || handler == nullptr) return VMK_BAD_PARAM;
    if (m->reboot != nullptr) return VMK_EXISTS;
    m->reboot = handler;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_UnregisterRebootHandler(vmk_ModuleID id)
{
    std::lock_guard<std::mutex> g(g_mod_mutex);
    Module *m = find_locked(id);
    if (m == nullptr || m->reboot == nullptr) return VMK_NOT_FOUND;
    m->reboot = nullptr;
    return VMK_OK;
}

// ---- Logs ----

struct vmk_LogComponentInternal {
    vmk_ModuleID module;
    vmk_Name name;
};

namespace {
std::mutex g_logs_mutex;
std::vector<vmk_LogComponentInternal *> &g_logs = *new std::vector<vmk_LogComponentInternal *>();
}

VMK_API VMK_ReturnStatus vmk_LogRegister(const vmk_LogProperties *props, vmk_LogComponent *log)
{
    VMK_ReturnStatus st;
    if (props == nullptr || log == nullptr || props->name.string[0] == '\0') return VMK_BAD_PARAM;
    if (should_fail("vmk_LogRegister", &st)) return st;
    if (!module_exists(props->module)) return VMK_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(g_logs_mutex);
    for (vmk_LogComponentInternal *l : g_logs)
        if (l->module == props->module && strcmp(l->name.string, props->name.string) == 0)
            return VMK_EXISTS;
    auto *l = new vmk_LogComponentInternal{props->module, props->name};
    g_logs.push_back(l);
    *log = l;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_LogUnregister(vmk_LogComponent log)
{
    VMK_ReturnStatus st;
    if (should_fail("vmk_LogUnregister", &st)) return st;
    std::lock_guard<std::mutex> g(g_logs_mutex);
    for (auto it = g_logs.begin(); it != g_logs.end(); ++it) {
        if (*it == log) {
            g_logs.erase(it);
            delete log;
            return VMK_OK;
        }
    }
    return VMK_INVALID_HANDLE;
}

VMK_API const char *vmk_LogGetName(vmk_LogComponent log)
{
    return log != nullptr ? log->name.string : "";
}

VMK_API void vmk_LogMessageV(vmk_LogComponent log, vmk_LogUrgency urgency, const char *fmt, va_list ap)
{
    if (fmt == nullptr) return;
    std::string text = vformat(fmt, ap);
    vmk_ModuleID module = VMK_INVALID_MODULE_ID;
    std::string name;
    {
        std::lock_guard<std::mutex> g(g_logs_mutex);
        for (vmk_LogComponentInternal *l : g_logs) {
            if (l == log) {
                module = l->module;
                name = l->name.string;
            }
        }
    }
    if (module == VMK_INVALID_MODULE_ID) {
        report(VMK_INVALID_MODULE_ID, "message to an unregistered log: %s", text.c_str());
        return;
    }
    log_write(module, name.c_str(), urgency, text);
}

VMK_API void vmk_LogMessage(vmk_LogComponent log, vmk_LogUrgency urgency, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vmk_LogMessageV(log, urgency, fmt, ap);
    va_end(ap);
}

VMK_API void vmksim_LogNoLevelV(vmk_ModuleID module, vmk_LogUrgency urgency, const char *fmt, va_list ap)
{
    if (fmt == nullptr) return;
    log_write(module, "", urgency, vformat(fmt, ap));
}

// ---- Harness ----

VMK_API void vmksim_SetRoot(const char *root)
{
    std::lock_guard<std::mutex> g(g_root_mutex);
    g_root = root != nullptr ? root : "";
    while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
}

std::string vmksim_Root()
{
    std::lock_guard<std::mutex> g(g_root_mutex);
    return g_root;
}

std::string vmksim_LogText(const std::string &module)
{
    std::lock_guard<std::mutex> g(g_mod_mutex);
    Module *m = find_name_locked(module);
    std::string out;
    if (m != nullptr)
        for (const vmksim_LogLine &l : m->lines) out += l.text;
    return out;
}

std::vector<vmksim_LogLine> vmksim_LogLines(const std::string &module)
{
    std::lock_guard<std::mutex> g(g_mod_mutex);
    Module *m = find_name_locked(module);
    if (m == nullptr) return {};
    return std::vector<vmksim_LogLine>(m->lines.begin(), m->lines.end());
}

void vmksim_HostLog(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    log_write(0, "vmkhost", VMK_LOG_URGENCY_NORMAL, text);
}

std::string vmksim_LogPath(const std::string &module)
{
    std::string root = vmksim_Root();
    if (root.empty()) return "";
    return root + "/var/log/vmkhost/" + module + ".log";
}

vmk_ModuleID vmksim_ModuleFind(const std::string &name)
{
    std::lock_guard<std::mutex> g(g_mod_mutex);
    Module *m = find_name_locked(name);
    return m != nullptr ? m->id : VMK_INVALID_MODULE_ID;
}

int32_t vmksim_ModuleUseCount(const std::string &name)
{
    std::lock_guard<std::mutex> g(g_mod_mutex);
    Module *m = find_name_locked(name);
    return m != nullptr ? m->use.load() : -1;
}

int32_t vmksim_ModuleWorldsRunning(const std::string &name)
{
    vmk_ModuleID id;
    {
        std::lock_guard<std::mutex> g(g_mod_mutex);
        Module *m = find_name_locked(name);
        if (m == nullptr) return -1;
        id = m->id;
    }
    return worlds_running(id);
}

void vmksim_ModuleSetName(vmk_ModuleID id, const std::string &name)
{
    std::lock_guard<std::mutex> g(g_mod_mutex);
    Module *m = find_locked(id);
    if (m != nullptr && id > 0) m->name = name;
}

std::vector<vmksim_ModuleInfo> vmksim_Modules()
{
    std::lock_guard<std::mutex> g(g_mod_mutex);
    std::vector<vmksim_ModuleInfo> out;
    for (Module *m : g_modules)
        if (m->loaded) out.push_back(vmksim_ModuleInfo{m->id, m->name, m->path, m->use.load(), true});
    return out;
}

void vmksim_HostReboot()
{
    std::vector<std::pair<vmk_ModuleID, vmk_RebootHandler>> handlers;
    {
        std::lock_guard<std::mutex> g(g_mod_mutex);
        for (Module *m : g_modules)
            if (m->reboot != nullptr) handlers.emplace_back(m->id, m->reboot);
    }
    for (auto &h : handlers) {
        vmk_ModulePushId(h.first);
        h.second();
        vmk_ModulePopId();
    }
    settle();
}

int vmksim_ModuleLoad(const std::string &name, const std::string &path, std::string &error)
{
    std::lock_guard<std::mutex> lg(g_load_mutex);
    Module *m;
    {
        std::lock_guard<std::mutex> g(g_mod_mutex);
        ensure_host_locked();
        Module *old = find_name_locked(name);
        if (old != nullptr && old->loaded) {
            error = "module " + name + " is already loaded";
            return -1;
        }
        m = create_locked(name);
        m->path = path;
        m->realpath = real_path(path);
        t_loading = m;
    }
    void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    {
        std::lock_guard<std::mutex> g(g_mod_mutex);
        t_loading = nullptr;
    }
    if (dl == nullptr) {
        const char *e = dlerror();
        error = "cannot load " + path + ": " + (e != nullptr ? e : "unknown error");
        m->unloaded = true;
        return -1;
    }
    auto fail = [&](const std::string &why) {
        error = why;
        m->unloaded = true;
        dlclose(dl);
        return -1;
    };
    if (!m->bound) return fail("module " + name + " has no kernel identity (not built as a module)");
    if (!m->ns.empty() && m->ns != VMK_NAMESPACE_VMKAPI)
        return fail("module " + name + " requires " + m->ns + ", this host provides " VMK_NAMESPACE_VMKAPI);
    std::string param_error;
    if (!modparams_apply(m->id, name, param_error)) return fail(param_error);
    auto init = reinterpret_cast<int (*)(void)>(dlsym(dl, "init_module"));
    if (init == nullptr || dlsym(dl, "cleanup_module") == nullptr)
        return fail("module " + name + " lacks init_module or cleanup_module");
    m->dl = dl;
    vmk_ModulePushId(m->id);
    int rc = init();
    vmk_ModulePopId();
    settle();
    if (rc != 0) {
        chardev_unregister_module(m->id);
        return fail(format("init_module of %s failed with %d (0x%x)", name.c_str(), rc,
                           static_cast<unsigned>(rc)));
    }
    std::lock_guard<std::mutex> g(g_mod_mutex);
    m->loaded = true;
    return 0;
}

int vmksim_ModuleUnload(const std::string &name, std::string &error)
{
    std::lock_guard<std::mutex> lg(g_load_mutex);
    Module *m;
    {
        std::lock_guard<std::mutex> g(g_mod_mutex);
        m = find_name_locked(name);
        if (m == nullptr || !m->loaded) {
            error = "module " + name + " is not loaded";
            return -1;
        }
        for (Module *later : g_modules) {
            if (later->id > m->id && later->loaded) {
                error = "module " + name + " is in use by " + later->name + ", loaded after it";
                return -1;
            }
        }
    }
    // An open that is running may still take the module: look at the use
    // count once no device call runs and no new one can start.
    chardev_unload_begin(m->id);
    int32_t use = m->use.load();
    if (use > 0) {
        chardev_unload_end(m->id);
        error = format("module %s is busy: use count %d", name.c_str(), use);
        return -1;
    }
    // A module ends the worlds it runs in its own cleanup (the data path's
    // workers end with the data path); one still running after it is reported below.
    auto cleanup = reinterpret_cast<int (*)(void)>(dlsym(m->dl, "cleanup_module"));
    vmk_ModulePushId(m->id);
    cleanup();
    vmk_ModulePopId();
    settle();
    int left = chardev_unregister_module(m->id);
    chardev_unload_end(m->id);
    if (left > 0) report(m->id, "module %s left %d character device(s) registered", name.c_str(), left);
    int heaps = heaps_alive(m->id);
    if (heaps > 0) report(m->id, "module %s left %d heap(s) undestroyed", name.c_str(), heaps);
    int worlds = worlds_running(m->id);
    if (worlds > 0) {
        report(m->id, "module %s left %d world(s) running; its code stays mapped", name.c_str(), worlds);
    } else {
        dlclose(m->dl);
    }
    std::lock_guard<std::mutex> g(g_mod_mutex);
    m->dl = nullptr;
    m->loaded = false;
    m->unloaded = true;
    return 0;
}
