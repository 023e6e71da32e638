// Assertion records of the MAC and address converters: a dated header and
// the call stack, appended to the host's assertion file, and a syslog line.
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "rix_agents_converters.h"
#include "vmkdev.h"

namespace {

constexpr int MAX_FRAMES = 50;
constexpr off_t MAX_FILE_SIZE = 1048576;
constexpr size_t LINE_SIZE = 500;

void write_line(int fd, const char *text)
{
    size_t n = strnlen(text, LINE_SIZE);
    while (n > 0) {
        ssize_t w = write(fd, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

}   // namespace

void rix_agents_assert_record(const char *file, const char *function, int line)
{
    void *frames[MAX_FRAMES];
    int depth = backtrace(frames, MAX_FRAMES);

    std::string path = vmkdev_host_root() + "/log/assert-backtrace";
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_size <= MAX_FILE_SIZE) {
            char when[64] = "";
            time_t now = time(nullptr);
            struct tm tm;
            if (localtime_r(&now, &tm) != nullptr) strftime(when, sizeof when, "%F %T", &tm);
            char text[LINE_SIZE];
            write_line(fd, "\n\n---------------------------------------------------------------\n");
            snprintf(text, sizeof text, "ASSERT: %s: file %s, function %s, line %d, pid: %d \n", when,
                     file, function, line, static_cast<int>(getpid()));
            write_line(fd, text);
            write_line(fd, "\nBacktrace:\n");
            backtrace_symbols_fd(frames, depth, fd);
        }
        close(fd);
    }
    syslog(LOG_DEBUG, "Exception at: %s/%d", function, line);
}
