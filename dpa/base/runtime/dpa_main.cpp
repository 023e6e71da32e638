// The agent's command line, log files and start-up sequence.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "aipc.h"
#include "dpa_module.h"
#include "dpa_platform.h"
#include "kragent.h"
#include "krlog.h"
#include "mts.h"
#include "rix_cli.h"
#include "vmkdev.h"
#include "krdpa_indirect.h"

uint32_t kr_debug_print_dpa_main = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_dpa_platform = KR_DEBUG_DEFAULT;

static uint32_t *const agent_group[] = {
    &kr_debug_print_kragent,     &kr_debug_print_krinbagent,    &kr_debug_print_krl2agent,
    &kr_debug_print_krpixmagent, &kr_debug_print_krportagent,   &kr_debug_print_krsampleagent,
    &kr_debug_print_krspanagent, &kr_debug_print_krnotifyagent, &kr_debug_print_krl2mcastagent,
    &kr_debug_print_krhulveyagent,
};
static uint32_t *const aipc_group[] = {
    &kr_debug_print_aipc_init, &kr_debug_print_aipc_send,  &kr_debug_print_aipc_recv, &kr_debug_print_aipc_ioctl,
    &kr_debug_print_aipc_utils, &kr_debug_print_aipc_mts, &kr_debug_print_aipc_kr,
};
static uint32_t *const infra_group[] = {
    &kr_debug_print_krheap, &kr_debug_print_krint32list, &kr_debug_print_infra_module_init, &kr_debug_print_krmempool,
};

void debug_agent(uint32_t value)
{
    for (uint32_t *w : agent_group) *w = value;
}
void debug_infra(uint32_t value)
{
    for (uint32_t *w : infra_group) *w = value;
}
void debug_aipc(uint32_t value)
{
    printf("aipc debug flag 0x%08x\n", value);
    for (uint32_t *w : aipc_group) *w = value;
}

void usage(void) { printf("usage: pekdpa [-d [[aipc|agent|all] [#debug-level]]]]<aipc-interface>\n"); }

// The level after "aipc" or "agent": a decimal number, 0 when missing or not one.
static long level_at(int argc, char **argv, int i)
{
    if (i >= argc) return 0;
    char *end = nullptr;
    long v = strtol(argv[i], &end, 10);
    return end == argv[i] ? 0 : v;
}

int dpa_parse_options(int argc, char **argv, dpa_options_t *opts)
{
    *opts = dpa_options_t{};
    optind = 1;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "d:f")) != -1) {
        if (c == 'f') {
            opts->foreground = true;
            continue;
        }
        if (c != 'd') {
            usage();
            return -1;
        }
        const char *word = optarg;
        if (strcmp(word, "aipc") == 0) {
            long n = level_at(argc, argv, optind);
            if (n == 0 || n == 1) {
                kr_debug_print_aipc_send = kr_debug_print_aipc_recv = 0xFFFFFFFF;
            } else if (n == 2) {
                kr_debug_print_aipc_init = kr_debug_print_aipc_send = kr_debug_print_aipc_recv = 0xFFFFFFFF;
                kr_debug_print_aipc_ioctl = kr_debug_print_aipc_utils = kr_debug_print_aipc_kr = 0xFFFFFFFF;
            }
            if (n == 1 || n == 2) optind++;
        } else if (strcmp(word, "agent") == 0) {
            long n = level_at(argc, argv, optind);
            if (n == 1) kr_debug_print_kragentmts = kr_debug_print_krpfmagent = 0xFFFFFFFF;
            debug_agent(0xFFFFFFFF);
            if (n == 1 || n == 2) optind++;
        } else if (strcmp(word, "all") == 0) {
            debug_aipc(0xFFFFFFFF);
            debug_agent(0xFFFFFFFF);
        } else {
            kr_debug_print_aipc_recv = kr_debug_print_aipc_send = 0x10;
            kr_debug_print_kragentmts = kr_debug_print_kragent = kr_debug_print_krl2agent = 0xFFFFFFFF;
            kr_debug_print_krpfmagent = kr_debug_print_krspanagent = kr_debug_print_krportagent = 0xFFFFFFFF;
            kr_debug_print_krhulveyagent = 0xFFFFFFFF;
            // The word is the interface name after all.
            optind--;
        }
    }
    if (optind < argc) {
        opts->have_interface = true;
        snprintf(opts->interface, sizeof opts->interface, "%.15s", argv[optind]);
    }
    return 0;
}

std::string dpa_host_path(const char *path) { return vmkdev_host_root() + path; }

void dpa_log_rotate(void)
{
    std::string base = dpa_host_path(KR_DPA_LOG_FILE);
    auto name = [&](int n) { return n == 0 ? base : base + "." + std::to_string(n); };
    for (int n = 9; n >= 0; n--) {
        std::string from = name(n);
        struct stat st;
        if (stat(from.c_str(), &st) != 0 && errno == ENOENT) continue;
        if (n == 9)
            unlink(from.c_str());
        else
            rename(from.c_str(), name(n + 1).c_str());
    }
}

namespace {
volatile sig_atomic_t sigterm_seen = 0;
}  // namespace

// Only flags: the log takes a lock and stdio's, which the interrupted code may
// hold, so the exit line is written once the loop has ended.
void kr_dpa_sigterm_handler(int)
{
    sigterm_seen = 1;
    kr_agent_shutdown();
}

int kr_dpa_sig_init(void)
{
    struct sigaction sa {};
    sa.sa_handler = kr_dpa_sigterm_handler;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: the select loop's wait must end with EINTR.
    return sigaction(SIGTERM, &sa, nullptr);
}

int pontak_aipc_setup(const char *name)
{
    static aipc_physical_dev_t *dev = nullptr;
    if (dev == nullptr) dev = static_cast<aipc_physical_dev_t *>(calloc(1, sizeof *dev));
    if (dev == nullptr) {
        kr_log_file_printf("Cannot create AIPC device %s\n", name);
        return -1;
    }
    snprintf(dev->name, sizeof dev->name, "%s", name);
    dev->hard_header_len = 102;
    dev->mtu = 1412;
    aipc_kr_set_device(dev);
    return 0;
}

static void install_loop_ops(void)
{
    aipc_loop_ops.link_init = kr_dpa_platform_aipc_init;
    aipc_loop_ops.module_init = dpa_module_do_init;
    aipc_loop_ops.verify_dvs_created = kr_verify_dvs_created;
    aipc_loop_ops.handle_dvs_added = kr_handle_dvs_added;
    aipc_loop_ops.fifo_read = pekdpa_fifo_read;
    aipc_loop_ops.platform_read = kr_dpa_platform_read;
}

static void check_version(void)
{
    char version[KR_DPA_VERSION_LEN + 1] = {};
    uint32_t count = KR_DPA_VERSION_LEN;
    if (kr_agent_dpa_call(284, 0, KR_DPA_COPY_OUT | KR_DPA_COUNTED, version, 0, &count) != 0) {
        kr_log_file_printf("Error getting DP version\n");
        // Nothing came from the data path: there is nothing to compare.
        return;
    }
    if (memcmp(version, KR_AGENT_VERSION, strlen(KR_AGENT_VERSION) + 1) != 0) {
        kr_log_file_printf("RIX Kernel and Agent Version Mismatch\n");
        kr_log_file_printf("Kernel version: %s\n", version);
        kr_log_file_printf(" Agent version: %s\n", KR_AGENT_VERSION);
    }
}

int dpa_main(int argc, char **argv)
{
    dpa_options_t opts;
    if (dpa_parse_options(argc, argv, &opts) != 0) return -1;
    dpa_log_rotate();
    struct rlimit core = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &core);
    std::string log = dpa_host_path(KR_DPA_LOG_FILE);
    // Both streams share one open file, so that their lines never overwrite
    // each other.
    if (freopen(log.c_str(), "w", stderr) != nullptr) dup2(fileno(stderr), fileno(stdout));
    fclose(stdin);
    setvbuf(stderr, nullptr, _IONBF, 0);
    setvbuf(stdout, nullptr, _IONBF, 0);
    kr_log_set_output(stdout);
    kr_log_file_printf("Velmora PEK DPA Version %s\n", KR_AGENT_VERSION);
    dpa_fifo_fd = -1;
    if (opts.have_interface) {
        snprintf(aipc_interface, sizeof aipc_interface, "%.15s", opts.interface);
        kr_log_file_printf("AIPC interface %s\n", aipc_interface);
    } else {
        snprintf(aipc_interface, sizeof aipc_interface, "%s", "control0");
    }
    if (!opts.foreground && daemon(0, 1) != 0) return -1;
    if (kr_dpa_sig_init() < 0) {
        kr_log_file_printf("Error initializing signal handler\n");
        return -1;
    }
    if (kr_dpa_api_init() != 0) kr_log_file_printf("Error initializing kr_dpa_api_init()\n");
    check_version();
    void *log_buffer = malloc(KR_DPA_LOG_BUFFER_SIZE);
    if (log_buffer == nullptr) {
        kr_log_file_printf("Failed to allocate RIX Agent log buffer\n");
        return -1;
    }
    kr_log_set_buffer_ptr(log_buffer);
    infra_module_init();
    pontak_aipc_setup(aipc_interface);
    if (pekdpa_debug_init() != 0) {
        kr_log_file_printf("%s: Error initializing debug\n", "main");
        free(log_buffer);
        return -1;
    }
    install_loop_ops();
    if (kr_agent_init() != 0) {
        kr_log_file_printf("Error with DPA init, exiting\n");
        free(log_buffer);
        return -1;
    }
    rix_cmd_init();
    if (dpa_platform_init() != 0) {
        KR_LOG(kr_debug_print_dpa_main, KR_LVL_LOG, "DPA_INTERNAL_ERR Error with platform init");
        free(log_buffer);
        return -1;
    }
    kr_agent_thread();
    if (sigterm_seen != 0)
        KR_LOG(kr_debug_print_dpa_main, KR_LVL_LOG, "DPA_INTERNAL_WARN Exiting DPA for version (%s)", KR_AGENT_VERSION);
    // Without its host the agent has nothing to serve: whoever started it
    // sees the failure and starts it again with the host.
    bool host_gone = aipc_link_lost != 0;
    if (host_gone) kr_log_file_printf("DPA_INTERNAL_ERR The host went away under the agent, exiting\n");
    rix_cmd_exit();
    dpa_module_do_exit(0);
    free(log_buffer);
    kr_log_file_printf("Exit complete\n");
    return host_gone ? 1 : 0;
}
