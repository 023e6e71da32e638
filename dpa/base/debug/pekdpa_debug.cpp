// The agent's debug FIFO: commands written to it run as the agent's debug
// commands.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dpa_module.h"
#include "krcmd.h"
#include "krlog.h"
#include "rix_cli.h"

#define FIFO_LOG(level, ...) KR_LOG(kr_debug_print_dpa_debug, level, __VA_ARGS__)

// Anyone who can write the FIFO runs agent commands: it is the agent user's
// alone, and an existing path is taken only when it is such a FIFO.
static bool fifo_is_ours(const struct stat &st)
{
    return S_ISFIFO(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

int pekdpa_fifo_open(void)
{
    std::string path = dpa_host_path(KR_DPA_FIFO);
    std::string dir = path.substr(0, path.rfind('/'));
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    if (mkfifo(path.c_str(), 0600) != 0) {
        if (errno != EEXIST) {
            FIFO_LOG(KR_LVL_LOG, "DPADEBUG_INTERNAL_ERR %s: Error creating fifo (%d), exiting\n", "pekdpa_fifo_open",
                     errno);
            return -1;
        }
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !fifo_is_ours(st)) {
            FIFO_LOG(KR_LVL_LOG, "DPADEBUG_INTERNAL_ERR %s: %s is not the agent's own FIFO, refused\n",
                     "pekdpa_fifo_open", path.c_str());
            return -1;
        }
    }
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !fifo_is_ours(st))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        FIFO_LOG(KR_LVL_LOG, "DPADEBUG_INTERNAL_ERR %s: Error opening fifo, exiting\n", "pekdpa_fifo_open");
        return -1;
    }
    dpa_fifo_fd = fd;
    return 0;
}

int pekdpa_fifo_close(void)
{
    if (dpa_fifo_fd == -1) return 0;
    int rc = close(dpa_fifo_fd);
    dpa_fifo_fd = -1;
    return rc;
}

int pekdpa_debug_init(void)
{
    dpa_fifo_fd = -1;
    return pekdpa_fifo_open();
}

void pekdpa_debug_exit(void)
{
    FIFO_LOG(KR_LVL_WARNING, "DPADEBUG_INTERNAL_WARN %s: Removing COS DPA fifo\n", "pekdpa_debug_exit");
    pekdpa_fifo_close();
}

void pekdpa_fifo_read(void)
{
    char area[128];
    ssize_t n = read(dpa_fifo_fd, area, sizeof area);
    if (n > 0) {
        area[n - 1] = '\0';
        krcmd_parse_multiple(pekdpa_cmd_list, area, (int)n, 0);
    }
    if (pekdpa_fifo_close() != 0)
        FIFO_LOG(KR_LVL_WARNING, "DPADEBUG_INTERNAL_WARN %s: Failed to close DPA FIFO\n", "pekdpa_fifo_read");
    if (pekdpa_fifo_open() != 0) {
        FIFO_LOG(KR_LVL_LOG, "DPADEBUG_INTERNAL_ERR %s: Failed opening fd,removing fd from select loop\n",
                 "pekdpa_fifo_read");
        dpa_fifo_fd = -1;
    }
}
