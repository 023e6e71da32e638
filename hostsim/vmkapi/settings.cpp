// The host's settings files: small files below <root>/etc/ that the host's
// owner provisions for the modules, read only when nobody else may read them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "vmk_internal.h"

VMK_API VMK_ReturnStatus vmk_HostSettingsRead(const char *name, void *buf, vmk_ByteCount size, vmk_ByteCount *length)
{
    if (length != nullptr) *length = 0;
    if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr || strcmp(name, ".") == 0 ||
        strcmp(name, "..") == 0 || (buf == nullptr && size != 0))
        return VMK_BAD_PARAM;
    std::string root = vmksim_Root();
    if (root.empty()) return VMK_NOT_FOUND;
    std::string path = root + "/etc/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? VMK_NOT_FOUND : VMK_NO_PERMISSION;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        return VMK_NO_PERMISSION;
    }
    if (static_cast<uint64_t>(st.st_size) > size) {
        close(fd);
        return VMK_LIMIT_EXCEEDED;
    }
    auto *out = static_cast<uint8_t *>(buf);
    vmk_ByteCount got = 0;
    while (got < size) {
        ssize_t n = read(fd, out + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return VMK_FAILURE;
        }
        if (n == 0) break;
        got += static_cast<vmk_ByteCount>(n);
    }
    close(fd);
    if (length != nullptr) *length = got;
    return VMK_OK;
}
