// The host's distributed-switch services: registered properties and their
// callbacks, the host's stores of switch and port values with their file,
// the ports' local caches, the switch's id and the host's status report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "port_internal.h"
#include "vmksim_dvs.h"

namespace {

// Held by a registration until it is removed. vmk_DVSPropUnregister zeroes it, and call_reg reads
// the change as the order to free the object.
constexpr uint32_t kRegMagic = 0x44565350;   // "DVSP"

enum RegKind : uint32_t { REG_SWITCH = 1, REG_VOLATILE = 2, REG_PORT = 3 };

}  // namespace

// One registered property; its address is the handle given to the module. Once add_reg succeeds it
// belongs to g_regs until it is unregistered or its portset goes. kind tells which of sw and port
// was filled; the other stays zeroed, so callbacks test kind before they use either.
struct vmk_DVSPropInternal {
    uint32_t magic = kRegMagic;
    std::string portset;
    std::string name;
    RegKind kind = REG_SWITCH;
    vmk_DVSPropSwitchOps sw = {};
    vmk_DVSPropPortOps port = {};
    vmk_ModuleID module = VMK_INVALID_MODULE_ID;
    int calls = 0;   // callbacks running, under g_reg_mutex
};

namespace {

// ---- Registrations ------------------------------------------------------------------------

std::mutex g_reg_mutex;
// Notified after each finished callback; those who remove a registration wait on it for calls to
// drop.
std::condition_variable g_reg_cv;
// The vector is never destroyed, so it stays usable while static objects are torn down at exit.
std::vector<vmk_DVSPropInternal *> &g_regs = *new std::vector<vmk_DVSPropInternal *>();
// Registrations whose callbacks the calling thread is inside.
thread_local std::vector<vmk_DVSPropInternal *> t_in_calls;

// The pointer stays good only while g_reg_mutex is held, unless the caller raises calls before
// letting go, as call_reg does.
vmk_DVSPropInternal *find_reg_locked(const std::string &portset, const std::string &name)
{
    for (vmk_DVSPropInternal *r : g_regs)
        if (r->portset == portset && r->name == name) return r;
    return nullptr;
}

// max counts the terminator: with 256, a name of 255 characters passes and one of 256 does not.
// Null and empty names fail.
bool name_ok(const char *s, size_t max)
{
    return s != nullptr && s[0] != '\0' && strnlen(s, max) < max;
}

// Takes ownership of r and deletes it on failure, leaving *handle untouched. A portset can have
// one registration per property name, whatever its kind.
VMK_ReturnStatus add_reg(vmk_DVSPropInternal *r, vmk_DVSPropHandle *handle)
{
    if (vmksim::portset_find(r->portset) == nullptr) {
        delete r;
        return VMK_NOT_FOUND;
    }
    std::lock_guard<std::mutex> g(g_reg_mutex);
    if (find_reg_locked(r->portset, r->name) != nullptr) {
        delete r;
        return VMK_EXISTS;
    }
    // The module registering now is remembered, so that call_reg can run the callbacks under its
    // identity.
    r->module = vmksim::current_context_module();
    g_regs.push_back(r);
    *handle = r;
    return VMK_OK;
}

// Runs 'fn' with the registration of 'name' held against removal and the
// owner's identity; VMK_NOT_FOUND without one. The caller holds the portset.
template <typename F>
VMK_ReturnStatus call_reg(const std::string &portset, const std::string &name, F fn)
{
    vmk_DVSPropInternal *r;
    {
        std::lock_guard<std::mutex> g(g_reg_mutex);
        r = find_reg_locked(portset, name);
        // Raised under the mutex, so r outlives the callback although fn runs without the mutex.
        // Callbacks can therefore register and unregister properties themselves.
        if (r != nullptr) r->calls++;
    }
    if (r == nullptr) return VMK_NOT_FOUND;
    // Lets vmk_DVSPropUnregister tell this thread's own calls from those of others. A nested call
    // on the same registration is pushed again and so counts twice.
    t_in_calls.push_back(r);
    if (r->module != VMK_INVALID_MODULE_ID) vmk_ModulePushId(r->module);
    VMK_ReturnStatus st = fn(r);
    if (r->module != VMK_INVALID_MODULE_ID) vmk_ModulePopId();
    t_in_calls.pop_back();
    // Decided under the mutex, because once calls is lowered and the mutex released, a waiting
    // remover may free r. After that r is touched only if it is this call's to delete. With two
    // nested calls the inner one lowers calls from 2 to 1 and frees nothing; the outer one reaches
    // 0 and frees.
    bool gone;
    {
        std::lock_guard<std::mutex> g(g_reg_mutex);
        r->calls--;
        // Unregistered from inside this very callback: freed now.
        gone = r->magic != kRegMagic && r->calls == 0;
    }
    if (gone) delete r;
    g_reg_cv.notify_all();
    return st;
}

// call_reg with the portset held mutably for the call.
template <typename F>
VMK_ReturnStatus with_reg(const std::string &portset, const std::string &name, F fn)
{
    vmk_Portset *ps = vmksim::portset_find(portset);
    if (ps == nullptr) return VMK_NOT_FOUND;
    // The portset is taken before g_reg_mutex, and is given back whatever the callback returns.
    // Code that already holds the portset uses call_reg directly.
    VMK_ReturnStatus st = vmksim::portset_take(ps, VMK_PORTSET_MUTABLE);
    if (st != VMK_OK) return st;
    st = call_reg(portset, name, [&](vmk_DVSPropInternal *r) { return fn(ps, r); });
    vmksim::portset_give(ps);
    return st;
}

// Returns a copy of the name, or an empty string when the port belongs to no portset.
std::string portset_of(vmk_PortID port)
{
    vmk_Portset *ps = vmksim::portset_of_port(port);
    return ps != nullptr ? std::string(vmk_PortsetName(ps)) : std::string();
}

// ---- Stores ---------------------------------------------------------------------------------

enum Scope : uint8_t { SCOPE_HOST = 1, SCOPE_PORT = 2 };

// (scope, switch, distributed-switch port id, property)
typedef std::tuple<uint8_t, std::string, std::string, std::string> StoreKey;

// Eight bytes without a terminator, so they are compared with memcmp. A file that starts otherwise
// is treated as damaged.
constexpr char kFileMagic[8] = {'K', 'R', 'D', 'V', 'S', '0', '0', '1'};
// Checked before any record is read, so a wrong count is refused at once.
constexpr uint32_t kFileRecordsMax = 1u << 20;
constexpr size_t kSwitchNameMax = VMK_MISC_NAME_MAX;
constexpr size_t kDVPortMax = 256;
// 64 MiB, tested against the file's size before the read buffer is allocated.
constexpr uint64_t kFileMax = 64ull << 20;

// Everything the host remembers, guarded by m. Only values goes to the file; the port cache,
// switch ids, aliases and status reports live in memory. No callback may run with m held, since
// the store functions a module can call lock it again.
struct Store {
    std::mutex m;
    bool loaded = false;
    // The root that values was read for. A different vmksim_Root() triggers a reload, and saving
    // goes to this root, so values never land under another one.
    std::string loaded_root;
    std::map<StoreKey, std::vector<uint8_t>> values;
    // Keyed by port id and property. dvs_port_gone drops a port's entries, and dvs_port_restore
    // falls back on them.
    std::map<std::pair<vmk_PortID, std::string>, std::vector<uint8_t>> cache;
    std::map<std::string, std::string> switch_ids;
    // The alias the management plane gave each portset's switch.
    std::map<std::string, std::string> aliases;
    struct Status {
        uint32_t status;
        std::string message;
    };
    std::map<std::string, Status> status;
};

// Never destroyed, so late callers still find the store and its mutex during exit.
Store &store()
{
    static Store *s = new Store();
    return *s;
}

// An empty root gives an empty path, which means memory only: loading then finds nothing and
// saving succeeds without writing.
std::string file_path(const std::string &root) { return root.empty() ? std::string() : root + "/var/lib/vmkhost/dvs.props"; }

// Low byte first on any machine: 0x1234 is written as 34 12. put32 keeps the same order.
void put16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Length in bytes, then the text without a terminator: "ab" becomes 02 00 61 62.
void put_text16(std::vector<uint8_t> &out, const std::string &s)
{
    put16(out, static_cast<uint16_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// A cursor over the file's bytes that checks every read. ok never returns to true once it is
// false, so decode can read several fields and test it once.
struct Reader {
    const std::vector<uint8_t> &b;
    size_t pos = 0;
    bool ok = true;
    // Compares n with what is left instead of adding it to pos, so a huge length cannot wrap
    // around. pos only moves past bytes checked here, so the subtraction cannot go below zero.
    bool need(size_t n)
    {
        if (!ok || b.size() - pos < n) ok = false;
        return ok;
    }
    // Reads one to four bytes, low byte first: 34 12 gives 0x34 | 0x12 << 8 = 0x1234. Returns 0
    // when too few are left, so a caller must look at ok to tell that from a stored zero.
    uint32_t u(int bytes)
    {
        if (!need(static_cast<size_t>(bytes))) return 0;
        uint32_t v = 0;
        for (int i = 0; i < bytes; i++) v |= static_cast<uint32_t>(b[pos + static_cast<size_t>(i)]) << (8 * i);
        pos += static_cast<size_t>(bytes);
        return v;
    }
    // A text longer than max fails the whole read; it is not cut short.
    std::string text(size_t max)
    {
        uint32_t n = u(2);
        if (n > max || !need(n)) {
            ok = false;
            return std::string();
        }
        std::string s(reinterpret_cast<const char *>(b.data() + pos), n);
        pos += n;
        return s;
    }
};

// Magic, record count, then for each record its scope byte, three texts, the value's length and
// the value. A host value of 3 bytes for switch "sw" and property "p" gives 8 + 4 + 1 + 4 + 2 + 3
// + 4 + 3 = 29 bytes in all. The map's order makes equal stores give equal files.
std::vector<uint8_t> encode_locked(const Store &s)
{
    std::vector<uint8_t> out(kFileMagic, kFileMagic + sizeof kFileMagic);
    put32(out, static_cast<uint32_t>(s.values.size()));
    for (const auto &kv : s.values) {
        out.push_back(std::get<0>(kv.first));
        put_text16(out, std::get<1>(kv.first));
        put_text16(out, std::get<2>(kv.first));
        put_text16(out, std::get<3>(kv.first));
        put32(out, static_cast<uint32_t>(kv.second.size()));
        out.insert(out.end(), kv.second.begin(), kv.second.end());
    }
    return out;
}

// May leave values partly filled when it returns false, so the caller passes a map it can throw
// away. If a key occurs twice, the later record wins.
bool decode(const std::vector<uint8_t> &bytes, std::map<StoreKey, std::vector<uint8_t>> &values)
{
    Reader r{bytes};
    if (!r.need(sizeof kFileMagic) || memcmp(bytes.data(), kFileMagic, sizeof kFileMagic) != 0) return false;
    r.pos = sizeof kFileMagic;
    uint32_t count = r.u(4);
    if (!r.ok || count > kFileRecordsMax) return false;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t scope = static_cast<uint8_t>(r.u(1));
        std::string sw = r.text(kSwitchNameMax);
        std::string dv = r.text(kDVPortMax);
        std::string prop = r.text(VMK_DVS_PROP_NAME_MAX);
        uint32_t len = r.u(4);
        // A failed read above left zeros or empty texts, so ok is tested before any field is
        // believed. need(len) must pass before the value is copied out.
        if (!r.ok || (scope != SCOPE_HOST && scope != SCOPE_PORT) || len > VMK_DVS_VALUE_MAX || !r.need(len))
            return false;
        values[StoreKey{scope, sw, dv, prop}] =
            std::vector<uint8_t>(bytes.begin() + static_cast<long>(r.pos), bytes.begin() + static_cast<long>(r.pos + len));
        r.pos += len;
    }
    // Bytes after the last record also make the file damaged.
    return r.ok && r.pos == bytes.size();
}

// Reads the file: only a regular file of this user that nobody else may
// read or write; anything else leaves the stores empty (and is logged).
void load_locked(Store &s)
{
    std::string root = vmksim_Root();
    // Set before anything can fail, so each early return below leaves a loaded, empty store, and a
    // missing file is not looked for again on every access.
    s.loaded = true;
    s.loaded_root = root;
    s.values.clear();
    std::string path = file_path(root);
    if (path.empty()) return;
    // O_NOFOLLOW refuses a symbolic link in the file's place. A file that does not exist is the
    // normal first start and is not logged.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno != ENOENT) vmksim_HostLog("dvs properties: cannot open %s: %s\n", path.c_str(), strerror(errno));
        return;
    }
    struct stat st;
    std::vector<uint8_t> bytes;
    // Checked on the open descriptor, so the checks and the reads concern the same file even if
    // the path changes meanwhile. Mode 0600 passes; 0644 leaves 044 under the mask and is refused.
    bool good = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
                static_cast<uint64_t>(st.st_size) <= kFileMax;
    if (good) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // read() may return less than asked for, so it is repeated. Zero before the end means the
        // file shrank after fstat and counts as a failure.
        while (got < bytes.size()) {
            ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0) {
                good = false;
                break;
            }
            got += static_cast<size_t>(n);
        }
    }
    close(fd);
    if (!good) {
        vmksim_HostLog("dvs properties: %s is not a private regular file of this user: ignored\n", path.c_str());
        return;
    }
    // Decoded into a separate map and swapped in only when whole, so a damaged file leaves no
    // half-read records in the store.
    std::map<StoreKey, std::vector<uint8_t>> values;
    if (!decode(bytes, values)) {
        // Kept aside, so that the next write does not destroy what it held.
        std::string bad = path + ".bad";
        rename(path.c_str(), bad.c_str());
        vmksim_HostLog("dvs properties: %s is damaged: moved to %s\n", path.c_str(), bad.c_str());
        return;
    }
    s.values.swap(values);
}

// Has to come before values is read or changed: a save writes the whole map, so changing an
// unloaded store would replace the file with that one change.
void ensure_loaded_locked(Store &s)
{
    if (!s.loaded || s.loaded_root != vmksim_Root()) load_locked(s);
}

// Writes the whole store to a new file and puts it in place.
bool save_locked(const Store &s)
{
    std::string path = file_path(s.loaded_root);
    if (path.empty()) return true;
    std::string dir = path.substr(0, path.rfind('/'));
    if (!vmksim::make_dirs(dir)) return false;
    std::string tmp = path + ".new";
    // Removes what an interrupted save may have left, since O_EXCL fails on an existing file.
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::vector<uint8_t> bytes = encode_locked(s);
    size_t done = 0;
    // The umask may have taken bits away at open; this makes the mode exactly 0600, which
    // load_locked accepts.
    bool ok = fchmod(fd, 0600) == 0;
    while (ok && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    ok = ok && fsync(fd) == 0;
    // close() stands first so that it runs even after an earlier failure.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
    // The old file is still in place here, because the rename is the last step that can fail.
    if (!ok) unlink(tmp.c_str());
    return ok;
}

// Copies as much as fits but reports the full size: a 10-byte value read into a 4-byte buffer
// copies 4, sets *len to 10 and returns VMK_OK. A null buffer with length 0 just asks for the
// size.
VMK_ReturnStatus store_get(const StoreKey &key, void *buf, uint32_t buf_len, uint32_t *len)
{
    if (len == nullptr || (buf == nullptr && buf_len != 0)) return VMK_BAD_PARAM;
    Store &s = store();
    std::lock_guard<std::mutex> g(s.m);
    ensure_loaded_locked(s);
    auto it = s.values.find(key);
    if (it == s.values.end()) return VMK_NOT_FOUND;
    uint32_t n = static_cast<uint32_t>(it->second.size());
    if (n != 0 && buf_len != 0) memcpy(buf, it->second.data(), std::min(n, buf_len));
    *len = n;
    return VMK_OK;
}

// Changes the map, writes the file, and takes the change back if writing fails, so memory and file
// agree. Each call rewrites the whole file. A length of zero stores an empty value, which is not
// the same as having none.
VMK_ReturnStatus store_set(const StoreKey &key, const void *data, uint32_t len)
{
    if (data == nullptr && len != 0) return VMK_BAD_PARAM;
    if (len > VMK_DVS_VALUE_MAX) return VMK_LIMIT_EXCEEDED;
    Store &s = store();
    std::lock_guard<std::mutex> g(s.m);
    ensure_loaded_locked(s);
    auto it = s.values.find(key);
    // Kept apart from old, because an empty old vector could also be a stored empty value.
    bool had = it != s.values.end();
    std::vector<uint8_t> old = had ? it->second : std::vector<uint8_t>();
    const uint8_t *p = static_cast<const uint8_t *>(data);
    s.values[key] = std::vector<uint8_t>(p, p + len);
    if (!save_locked(s)) {
        if (had)
            s.values[key] = old;
        else
            s.values.erase(key);
        vmksim_HostLog("dvs properties: cannot write %s\n", file_path(s.loaded_root).c_str());
        return VMK_FAILURE;
    }
    return VMK_OK;
}

bool key_ok(const char *sw, const char *prop)
{
    return name_ok(sw, kSwitchNameMax) && name_ok(prop, VMK_DVS_PROP_NAME_MAX);
}

// A switch's host values are kept under its portset's name, whether the
// module names the switch by its portset or by the alias it was given.
std::string host_switch(const char *sw)
{
    // A portset's own name wins over an equal alias. A name that matches neither is returned as it
    // is, so values can be stored before the portset exists.
    if (vmksim::portset_find(sw) != nullptr) return sw;
    Store &s = store();
    std::lock_guard<std::mutex> g(s.m);
    for (const auto &a : s.aliases)
        if (a.second == sw) return a.first;
    return sw;
}

// A UUID-like id text made from the portset's name.
std::string default_switch_id(const std::string &name)
{
    // The id depends on the name alone, so a portset gets the same one in every run without it
    // being stored. Two hashes run over the name and are printed as 8-4-4-4-12 hex digits, 36
    // characters with the dashes.
    uint64_t h1 = 1469598103934665603ull, h2 = 0x9e3779b97f4a7c15ull;
    for (char c : name) {
        h1 = (h1 ^ static_cast<uint8_t>(c)) * 1099511628211ull;
        h2 = (h2 ^ static_cast<uint8_t>(c)) * 0x100000001b3ull + 0x2545f4914f6cdd1dull;
    }
    char buf[64];
    snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(h1 >> 32),
             static_cast<unsigned>((h1 >> 16) & 0xffff), static_cast<unsigned>(h1 & 0xffff),
             static_cast<unsigned>(h2 >> 48), static_cast<unsigned long long>(h2 & 0xffffffffffffull));
    return buf;
}

// The properties the host keeps for a distributed port across its
// disconnects: an uplink's config property, a virtual NIC's config and state
// properties.
std::vector<const char *> kept_props(bool uplink)
{
    if (uplink) return {"com.velmora.wyr.uplink.config-tlv"};
    return {"com.velmora.wyr.port.config-tlv", "com.velmora.wyr.port.state-tlv"};
}

}  // namespace

namespace vmksim {

// Removes the portset's registrations, status report and alias. Stored values and a set switch id
// stay for a later portset of that name. It waits for running callbacks, so it must not be called
// from inside one of this portset's own.
void dvs_portset_gone(vmk_Portset *ps)
{
    std::string name = vmk_PortsetName(ps);
    {
        std::unique_lock<std::mutex> g(g_reg_mutex);
        for (auto it = g_regs.begin(); it != g_regs.end();) {
            vmk_DVSPropInternal *r = *it;
            if (r->portset != name) {
                ++it;
                continue;
            }
            // Off the list first, so that call_reg can start no new call, and only then the wait
            // for those still running.
            it = g_regs.erase(it);
            g_reg_cv.wait(g, [&] { return r->calls == 0; });
            r->magic = 0;
            delete r;
        }
    }
    Store &s = store();
    std::lock_guard<std::mutex> g(s.m);
    s.status.erase(name);
    s.aliases.erase(name);
}

// Hands the stored host values to the switch properties registered on this portset. Each callback
// runs with the portset held mutably by with_reg, so the caller must not hold it.
void dvs_portset_ready(vmk_Portset *ps)
{
    std::string name = vmk_PortsetName(ps);
    // Copied under the store's mutex and delivered after it is released, because a callback may
    // call the store functions, which lock it.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> values;
    {
        Store &s = store();
        std::lock_guard<std::mutex> g(s.m);
        ensure_loaded_locked(s);
        for (const auto &kv : s.values)
            if (std::get<0>(kv.first) == SCOPE_HOST && std::get<1>(kv.first) == name)
                values.emplace_back(std::get<3>(kv.first), kv.second);
    }
    for (const auto &v : values) {
        VMK_ReturnStatus st = with_reg(name, v.first, [&](vmk_Portset *p, vmk_DVSPropInternal *r) -> VMK_ReturnStatus {
            // Volatile properties are left out here. A stored value without a matching
            // registration gives VMK_NOT_FOUND, which is not logged.
            if (r->kind != REG_SWITCH || r->sw.set == nullptr) return VMK_NOT_FOUND;
            return r->sw.set(p, r->name.c_str(), v.second.data(), static_cast<uint32_t>(v.second.size()), 0);
        });
        if (st != VMK_OK && st != VMK_NOT_FOUND)
            vmksim_HostLog("dvs properties: %s of %s not taken: %s\n", v.first.c_str(), name.c_str(),
                           vmk_StatusToString(st));
    }
}

void dvs_port_gone(vmk_PortID port)
{
    Store &s = store();
    std::lock_guard<std::mutex> g(s.m);
    for (auto it = s.cache.begin(); it != s.cache.end();) {
        if (it->first.first == port)
            it = s.cache.erase(it);
        else
            ++it;
    }
}

// Asks the port's module for its current values and stores them under the distributed port's id,
// which outlasts the port id. It uses call_reg, so the caller must hold the portset.
void dvs_port_keep(vmk_Portset *ps, vmk_PortID port, bool uplink, const std::string &dvport)
{
    if (dvport.empty()) return;
    std::string sw = vmk_PortsetName(ps);
    for (const char *name : kept_props(uplink)) {
        std::vector<uint8_t> value;
        VMK_ReturnStatus st = call_reg(sw, name, [&](vmk_DVSPropInternal *r) -> VMK_ReturnStatus {
            if (r->kind != REG_PORT || r->port.poll == nullptr || r->port.get == nullptr) return VMK_NOT_FOUND;
            // poll tells the size and get then fills a buffer of just that size. A size of zero or
            // above the limit counts as nothing to keep.
            uint32_t n = 0;
            if (r->port.poll(nullptr, port, name, &n) == VMK_FALSE || n == 0 || n > VMK_DVS_VALUE_MAX)
                return VMK_NOT_FOUND;
            value.assign(n, 0);
            return r->port.get(nullptr, port, name, value.data(), n, 0);
        });
        // A property the port does not give keeps its last value.
        if (st != VMK_OK) continue;
        if (store_set(StoreKey{SCOPE_PORT, sw, dvport, name}, value.data(), static_cast<uint32_t>(value.size())) !=
            VMK_OK)
            vmksim_HostLog("dvs properties: %s of port %s not kept\n", name, dvport.c_str());
    }
}

// The way back from dvs_port_keep: the stored value goes to the new port's set callback, or else
// the cached one. The value is copied out first, so that the callback runs without the store's
// mutex.
void dvs_port_restore(vmk_Portset *ps, vmk_PortID port, bool uplink, const std::string &dvport)
{
    std::string sw = vmk_PortsetName(ps);
    for (const char *name : kept_props(uplink)) {
        std::vector<uint8_t> value;
        bool have = false;
        {
            Store &s = store();
            std::lock_guard<std::mutex> g(s.m);
            ensure_loaded_locked(s);
            // A port without a distributed port id has no stored values and goes straight to the
            // cache.
            auto it = dvport.empty() ? s.values.end() : s.values.find(StoreKey{SCOPE_PORT, sw, dvport, name});
            if (it != s.values.end()) {
                value = it->second;
                have = true;
            } else {
                // Never kept: the value the port's module gave it at its connect.
                auto c = s.cache.find({port, name});
                if (c != s.cache.end()) {
                    value = c->second;
                    have = true;
                }
            }
        }
        if (!have) continue;
        call_reg(sw, name, [&](vmk_DVSPropInternal *r) -> VMK_ReturnStatus {
            if (r->kind != REG_PORT || r->port.set == nullptr) return VMK_NOT_FOUND;
            return r->port.set(nullptr, port, name, value.data(), static_cast<uint32_t>(value.size()), 0);
        });
    }
}

}  // namespace vmksim

// ---- Registration ---------------------------------------------------------------------------

VMK_API VMK_ReturnStatus vmk_DVSPropRegisterSwitch(const char *psName, const char *prop,
                                                   const vmk_DVSPropSwitchOps *ops, vmk_Bool isVolatile,
                                                   vmk_DVSPropHandle *handle)
{
    VMK_ReturnStatus st;
    // should_fail can end the call with a status of its own before the arguments are looked at.
    // The other vmk_ functions here begin the same way.
    if (vmksim::should_fail("vmk_DVSPropRegisterSwitch", &st)) return st;
    if (!name_ok(psName, kSwitchNameMax) || !name_ok(prop, VMK_DVS_PROP_NAME_MAX) || ops == nullptr ||
        handle == nullptr)
        return VMK_BAD_PARAM;
    auto *r = new vmk_DVSPropInternal();
    r->portset = psName;
    r->name = prop;
    // The kind decides later use: only plain switch properties get stored values in
    // dvs_portset_ready, and only volatile ones take vmksim_DVSSwitchPropState.
    r->kind = isVolatile ? REG_VOLATILE : REG_SWITCH;
    // The table is copied, so the caller's may go away, but the functions it points to must stay
    // callable until the property is unregistered.
    r->sw = *ops;
    return add_reg(r, handle);
}

VMK_API VMK_ReturnStatus vmk_DVSPropRegisterPort(const char *psName, const char *prop, const vmk_DVSPropPortOps *ops,
                                                 vmk_DVSPropHandle *handle)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_DVSPropRegisterPort", &st)) return st;
    if (!name_ok(psName, kSwitchNameMax) || !name_ok(prop, VMK_DVS_PROP_NAME_MAX) || ops == nullptr ||
        handle == nullptr)
        return VMK_BAD_PARAM;
    auto *r = new vmk_DVSPropInternal();
    r->portset = psName;
    r->name = prop;
    r->kind = REG_PORT;
    r->port = *ops;
    return add_reg(r, handle);
}

// Waits until no other thread is inside the property's callbacks. After that the module can drop
// what they use, except in a call this thread itself is still in.
VMK_API VMK_ReturnStatus vmk_DVSPropUnregister(vmk_DVSPropHandle handle)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_DVSPropUnregister", &st)) return st;
    std::unique_lock<std::mutex> g(g_reg_mutex);
    // The handle is only compared, not followed, until it is found in the list, so null or a
    // handle already removed gives VMK_INVALID_HANDLE.
    auto it = std::find(g_regs.begin(), g_regs.end(), handle);
    if (handle == nullptr || it == g_regs.end()) return VMK_INVALID_HANDLE;
    g_regs.erase(it);
    // The calls this thread is inside cannot end while it waits here, so they are left out. Called
    // from one callback, mine is 1 and the wait ends when calls is down to 1.
    int mine = static_cast<int>(std::count(t_in_calls.begin(), t_in_calls.end(), handle));
    g_reg_cv.wait(g, [&] { return handle->calls == mine; });
    handle->magic = 0;
    // From inside its own callback it is freed when that returns.
    if (mine == 0) delete handle;
    return VMK_OK;
}

// ---- Stores -----------------------------------------------------------------------------------

VMK_API VMK_ReturnStatus vmk_DVSHostPropGet(const char *switchName, const char *prop, void *buf, uint32_t bufLen,
                                            uint32_t *len)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_DVSHostPropGet", &st)) return st;
    if (!key_ok(switchName, prop)) return VMK_BAD_PARAM;
    // Host values have no port, so that part of the key is empty. An alias is turned into the
    // portset's name, so both names reach the same value.
    return store_get(StoreKey{SCOPE_HOST, host_switch(switchName), "", prop}, buf, bufLen, len);
}

VMK_API VMK_ReturnStatus vmk_DVSHostPropSet(const char *switchName, const char *prop, const void *data, uint32_t len)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_DVSHostPropSet", &st)) return st;
    if (!key_ok(switchName, prop)) return VMK_BAD_PARAM;
    return store_set(StoreKey{SCOPE_HOST, host_switch(switchName), "", prop}, data, len);
}

VMK_API VMK_ReturnStatus vmk_DVSPortPropGet(const char *switchName, const char *dvPortID, const char *prop, void *buf,
                                            uint32_t bufLen, uint32_t *len)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_DVSPortPropGet", &st)) return st;
    if (!key_ok(switchName, prop) || !name_ok(dvPortID, kDVPortMax)) return VMK_BAD_PARAM;
    // Port values use the switch name as given, without a search through the aliases.
    return store_get(StoreKey{SCOPE_PORT, switchName, dvPortID, prop}, buf, bufLen, len);
}

VMK_API VMK_ReturnStatus vmk_DVSPortPropSet(const char *switchName, const char *dvPortID, const char *prop,
                                            const void *data, uint32_t len)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_DVSPortPropSet", &st)) return st;
    if (!key_ok(switchName, prop) || !name_ok(dvPortID, kDVPortMax)) return VMK_BAD_PARAM;
    return store_set(StoreKey{SCOPE_PORT, switchName, dvPortID, prop}, data, len);
}

// Like store_get, it cuts the copy to the buffer but reports the full length. It reads the port's
// cache, which is never written to the file.
VMK_API VMK_ReturnStatus vmk_DVSPortCacheGet(vmk_PortID port, const char *prop, void *buf, uint32_t bufLen,
                                             uint32_t *len)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_DVSPortCacheGet", &st)) return st;
    if (!name_ok(prop, VMK_DVS_PROP_NAME_MAX) || len == nullptr || (buf == nullptr && bufLen != 0))
        return VMK_BAD_PARAM;
    if (vmksim::portset_of_port(port) == nullptr) return VMK_NOT_FOUND;
    Store &s = store();
    std::lock_guard<std::mutex> g(s.m);
    auto it = s.cache.find({port, prop});
    if (it == s.cache.end()) return VMK_NOT_FOUND;
    uint32_t n = static_cast<uint32_t>(it->second.size());
    if (n != 0 && bufLen != 0) memcpy(buf, it->second.data(), std::min(n, bufLen));
    *len = n;
    return VMK_OK;
}

// Replaces the earlier value. The port must belong to a portset at this moment.
VMK_API VMK_ReturnStatus vmk_DVSPortCacheSet(vmk_PortID port, const char *prop, const void *data, uint32_t len)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_DVSPortCacheSet", &st)) return st;
    if (!name_ok(prop, VMK_DVS_PROP_NAME_MAX) || (data == nullptr && len != 0)) return VMK_BAD_PARAM;
    if (len > VMK_DVS_VALUE_MAX) return VMK_LIMIT_EXCEEDED;
    if (vmksim::portset_of_port(port) == nullptr) return VMK_NOT_FOUND;
    Store &s = store();
    std::lock_guard<std::mutex> g(s.m);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    s.cache[{port, prop}] = std::vector<uint8_t>(p, p + len);
    return VMK_OK;
}

// ---- The switch ------------------------------------------------------------------------------

VMK_API VMK_ReturnStatus vmk_DVSGetSwitchID(vmk_Portset *ps, char *buf, uint32_t len)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_DVSGetSwitchID", &st)) return st;
    const char *name = vmk_PortsetName(ps);
    if (name == nullptr || buf == nullptr || len == 0) return VMK_BAD_PARAM;
    // Cut to fit with a terminator; a generated id needs a buffer of 37 bytes.
    snprintf(buf, len, "%s", vmksim_DVSSwitchID(name).c_str());
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_DVSSetHostStatus(const char *switchName, uint32_t status, const char *message)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_DVSSetHostStatus", &st)) return st;
    if (switchName == nullptr || message == nullptr) return VMK_BAD_PARAM;
    if (vmksim::portset_find(switchName) == nullptr) return VMK_NOT_FOUND;
    Store &s = store();
    std::lock_guard<std::mutex> g(s.m);
    // The text is copied, at most 1024 bytes of it, and a new report replaces the previous one.
    s.status[switchName] = Store::Status{status, std::string(message, strnlen(message, 1024))};
    return VMK_OK;
}

// ---- Harness -------------------------------------------------------------------------------------

std::vector<std::string> vmksim_DVSRegistered(const std::string &portset)
{
    std::lock_guard<std::mutex> g(g_reg_mutex);
    std::vector<std::string> out;
    for (vmk_DVSPropInternal *r : g_regs) {
        if (r->portset != portset) continue;
        const char *kind = r->kind == REG_PORT ? "port " : r->kind == REG_VOLATILE ? "volatile " : "switch ";
        out.push_back(kind + r->name);
    }
    return out;
}

// Passes the value to the module's callback and does not write it to the store. Accepts plain and
// volatile switch properties.
VMK_ReturnStatus vmksim_DVSSwitchPropSet(const std::string &portset, const std::string &prop,
                                         const std::vector<uint8_t> &value, uint32_t flags)
{
    VMK_ReturnStatus st = with_reg(portset, prop, [&](vmk_Portset *ps, vmk_DVSPropInternal *r) -> VMK_ReturnStatus {
        if (r->kind == REG_PORT || r->sw.set == nullptr) return VMK_NOT_FOUND;
        return r->sw.set(ps, r->name.c_str(), value.data(), static_cast<uint32_t>(value.size()), flags);
    });
    // Remembered only once the module has accepted it, so that host_switch can find the portset by
    // this name. The text ends at the first zero byte or at the end of the value.
    if (st == VMK_OK && prop == "com.vmware.common.alias") {
        Store &s = store();
        std::lock_guard<std::mutex> g(s.m);
        s.aliases[portset] = std::string(reinterpret_cast<const char *>(value.data()),
                                         strnlen(reinterpret_cast<const char *>(value.data()), value.size()));
    }
    return st;
}

VMK_ReturnStatus vmksim_DVSSwitchPropClear(const std::string &portset, const std::string &prop)
{
    return with_reg(portset, prop, [&](vmk_Portset *ps, vmk_DVSPropInternal *r) -> VMK_ReturnStatus {
        if (r->kind == REG_PORT || r->sw.clear == nullptr) return VMK_NOT_FOUND;
        return r->sw.clear(ps, r->name.c_str());
    });
}

VMK_ReturnStatus vmksim_DVSSwitchPropState(const std::string &portset, const std::string &prop, uint32_t state)
{
    return with_reg(portset, prop, [&](vmk_Portset *ps, vmk_DVSPropInternal *r) -> VMK_ReturnStatus {
        if (r->kind != REG_VOLATILE || r->sw.state == nullptr) return VMK_NOT_FOUND;
        // The callback gets the address of this call's own parameter, so the pointer is good only
        // until it returns.
        return r->sw.state(vmk_PortsetName(ps), nullptr, &state);
    });
}

VMK_ReturnStatus vmksim_DVSPortPropSet(vmk_PortID port, const std::string &prop, const std::vector<uint8_t> &value,
                                       uint32_t flags)
{
    return with_reg(portset_of(port), prop, [&](vmk_Portset *, vmk_DVSPropInternal *r) -> VMK_ReturnStatus {
        if (r->kind != REG_PORT || r->port.set == nullptr) return VMK_NOT_FOUND;
        return r->port.set(nullptr, port, r->name.c_str(), value.data(), static_cast<uint32_t>(value.size()), flags);
    });
}

// The outputs are optional and stay untouched when the port or the property is not found.
VMK_ReturnStatus vmksim_DVSPortPropPoll(vmk_PortID port, const std::string &prop, bool *fetch, uint32_t *len)
{
    return with_reg(portset_of(port), prop, [&](vmk_Portset *, vmk_DVSPropInternal *r) -> VMK_ReturnStatus {
        if (r->kind != REG_PORT || r->port.poll == nullptr) return VMK_NOT_FOUND;
        uint32_t n = 0;
        bool f = r->port.poll(nullptr, port, r->name.c_str(), &n) != VMK_FALSE;
        if (fetch != nullptr) *fetch = f;
        if (len != nullptr) *len = n;
        return VMK_OK;
    });
}

// len is normally the size a poll reported. *value is resized before the callback runs, so after a
// failure it may hold zeros; look at the status first.
VMK_ReturnStatus vmksim_DVSPortPropGet(vmk_PortID port, const std::string &prop, uint32_t len,
                                       std::vector<uint8_t> *value)
{
    if (len > VMK_DVS_VALUE_MAX || value == nullptr) return VMK_BAD_PARAM;
    return with_reg(portset_of(port), prop, [&](vmk_Portset *, vmk_DVSPropInternal *r) -> VMK_ReturnStatus {
        if (r->kind != REG_PORT || r->port.get == nullptr) return VMK_NOT_FOUND;
        value->assign(len, 0);
        return r->port.get(nullptr, port, r->name.c_str(), len != 0 ? value->data() : nullptr, len, 0);
    });
}

void vmksim_DVSSetSwitchID(const std::string &portset, const std::string &id)
{
    Store &s = store();
    std::lock_guard<std::mutex> g(s.m);
    s.switch_ids[portset] = id;
}

// A set id wins; the generated one is computed each time and not stored. It locks the store, so it
// must not be called with that mutex held.
std::string vmksim_DVSSwitchID(const std::string &portset)
{
    Store &s = store();
    std::lock_guard<std::mutex> g(s.m);
    auto it = s.switch_ids.find(portset);
    return it != s.switch_ids.end() ? it->second : default_switch_id(portset);
}

bool vmksim_DVSHostStatus(const std::string &portset, uint32_t *status, std::string *message)
{
    Store &s = store();
    std::lock_guard<std::mutex> g(s.m);
    auto it = s.status.find(portset);
    if (it == s.status.end()) return false;
    if (status != nullptr) *status = it->second.status;
    if (message != nullptr) *message = it->second.message;
    return true;
}

std::string vmksim_DVSStorePath() { return file_path(vmksim_Root()); }

// Reads the file again even when the root is unchanged, dropping the values in memory. The cache,
// aliases, ids and status reports stay.
void vmksim_DVSStoreReload()
{
    Store &s = store();
    std::lock_guard<std::mutex> g(s.m);
    load_locked(s);
}

void vmksim_DVSStoreClear()
{
    Store &s = store();
    std::lock_guard<std::mutex> g(s.m);
    s.values.clear();
    // Marked as loaded so that the next access starts from the empty map instead of reading a
    // file.
    s.loaded = true;
    s.loaded_root = vmksim_Root();
    std::string path = file_path(s.loaded_root);
    if (!path.empty()) unlink(path.c_str());
}

// Removes the port's stored values and returns them for a move. An empty result means there were
// none or that the file could not be written.
vmksim_DVSPortProps vmksim_DVSPortPropsTake(const std::string &portset, const std::string &dvport)
{
    vmksim_DVSPortProps out;
    if (dvport.empty()) return out;
    Store &s = store();
    std::lock_guard<std::mutex> g(s.m);
    ensure_loaded_locked(s);
    // A full copy to go back to if the save fails, since entries are erased from the map as they
    // are collected.
    std::map<StoreKey, std::vector<uint8_t>> kept = s.values;
    for (auto it = s.values.begin(); it != s.values.end();) {
        const StoreKey &k = it->first;
        if (std::get<0>(k) == SCOPE_PORT && std::get<1>(k) == portset && std::get<2>(k) == dvport) {
            out.emplace_back(std::get<3>(k), it->second);
            it = s.values.erase(it);
        } else {
            ++it;
        }
    }
    if (!out.empty() && !save_locked(s)) {
        // Still here, then: nothing is lost by a move that cannot be written.
        s.values.swap(kept);
        out.clear();
        vmksim_HostLog("dvs properties: cannot write %s\n", file_path(s.loaded_root).c_str());
    }
    return out;
}

// Every entry is checked before the first is stored, so a bad one changes nothing. Each store_set
// then saves by itself, so a write failure leaves the entries before it stored.
VMK_ReturnStatus vmksim_DVSPortPropsPut(const std::string &portset, const std::string &dvport,
                                        const vmksim_DVSPortProps &props)
{
    if (!name_ok(portset.c_str(), kSwitchNameMax) || !name_ok(dvport.c_str(), kDVPortMax)) return VMK_BAD_PARAM;
    for (const auto &p : props)
        if (!name_ok(p.first.c_str(), VMK_DVS_PROP_NAME_MAX) || p.second.size() > VMK_DVS_VALUE_MAX)
            return VMK_BAD_PARAM;
    for (const auto &p : props) {
        VMK_ReturnStatus st = store_set(StoreKey{SCOPE_PORT, portset, dvport, p.first}, p.second.data(),
                                        static_cast<uint32_t>(p.second.size()));
        if (st != VMK_OK) return st;
    }
    return VMK_OK;
}

// In the map's order: host keys first, then port keys, each sorted by switch name.
std::vector<std::string> vmksim_DVSStoreKeys()
{
    Store &s = store();
    std::lock_guard<std::mutex> g(s.m);
    ensure_loaded_locked(s);
    std::vector<std::string> out;
    for (const auto &kv : s.values) {
        const StoreKey &k = kv.first;
        if (std::get<0>(k) == SCOPE_HOST)
            out.push_back("host " + std::get<1>(k) + " " + std::get<3>(k));
        else
            out.push_back("port " + std::get<1>(k) + " " + std::get<2>(k) + " " + std::get<3>(k));
    }
    return out;
}
