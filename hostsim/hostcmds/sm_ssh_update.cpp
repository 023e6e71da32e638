// The host's SSH update script, as the agent runs it after it stored a key:
//
//   sm_ssh_update authorized_keys USER   the supervisors' user keys
//       (tmp/sm/remote_user_keys/mod*_id_rsa.pub below the host root) join
//       USER's authorized keys: $SM_SSH_AUTHORIZED_KEYS when set, else
//       etc/ssh/keys-USER/authorized_keys below the root;
//   sm_ssh_update known_hosts            the known hosts become the lines of
//       tmp/sm/remote_host_keys/mod*_host_rsa_key.pub: $SM_SSH_KNOWN_HOSTS
//       when set, else root/.ssh/known_hosts below the root.
//
// Lines already in the authorized keys stay. Files are replaced whole
// (written beside and renamed), mode 0600 in folders made 0700. Exit 0, 2
// for bad arguments, 1 when a file could not be read or written.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vmkdev.h"

namespace {

bool plain_name(const std::string &s)
{
    if (s.empty() || s.size() > 31 || s[0] == '-') return false;
    for (char c : s)
        if (!isalnum((unsigned char)c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr) return lines;
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, f)) >= 0) {
        std::string s(line, (size_t)n);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        if (!s.empty()) lines.push_back(s);
    }
    free(line);
    fclose(f);
    return lines;
}

// The lines of every slot file of 'dir' whose name ends in 'suffix', by name.
bool slot_lines(const std::string &dir, const char *suffix, std::vector<std::string> &out)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return errno == ENOENT;
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        size_t sl = strlen(suffix);
        if (n.compare(0, 3, "mod") == 0 && n.size() > sl && n.compare(n.size() - sl, sl, suffix) == 0)
            names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names)
        for (std::string &l : read_lines(dir + "/" + n)) out.push_back(l);
    return true;
}

bool make_dirs(const std::string &path)
{
    for (size_t i = 1; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/') continue;
        std::string p = path.substr(0, i);
        if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool replace_file(const std::string &path, const std::vector<std::string> &lines)
{
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_dirs(path.substr(0, slash))) return false;
    std::string tmp = path + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string text;
    for (const std::string &l : lines) text += l + "\n";
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size() && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
    return ok;
}

std::string setting(const char *name, const std::string &fallback)
{
    const char *v = getenv(name);
    return v != nullptr && v[0] != 0 ? std::string(v) : fallback;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string root = vmkdev_host_root();
    if (argc == 3 && strcmp(argv[1], "authorized_keys") == 0) {
        std::string user = argv[2];
        if (!plain_name(user)) {
            fprintf(stderr, "sm_ssh_update: not a login name\n");
            return 2;
        }
        std::string file = setting("SM_SSH_AUTHORIZED_KEYS", root + "/etc/ssh/keys-" + user + "/authorized_keys");
        std::vector<std::string> keys;
        if (!slot_lines(root + "/tmp/sm/remote_user_keys", "_id_rsa.pub", keys)) return 1;
        std::vector<std::string> lines = read_lines(file);
        for (const std::string &k : keys)
            if (std::find(lines.begin(), lines.end(), k) == lines.end()) lines.push_back(k);
        if (!replace_file(file, lines)) {
            fprintf(stderr, "sm_ssh_update: cannot write %s: %s\n", file.c_str(), strerror(errno));
            return 1;
        }
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "known_hosts") == 0) {
        std::string file = setting("SM_SSH_KNOWN_HOSTS", root + "/root/.ssh/known_hosts");
        std::vector<std::string> hosts;
        if (!slot_lines(root + "/tmp/sm/remote_host_keys", "_host_rsa_key.pub", hosts)) return 1;
        if (!replace_file(file, hosts)) {
            fprintf(stderr, "sm_ssh_update: cannot write %s: %s\n", file.c_str(), strerror(errno));
            return 1;
        }
        return 0;
    }
    fprintf(stderr, "usage: sm_ssh_update authorized_keys USER | known_hosts\n");
    return 2;
}
