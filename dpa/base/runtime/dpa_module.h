// The agent's start-up and shutdown: options, log files, the start-up
// sequence of main, the infrastructure library's start and stop, the feature
// agents' start and their fall-through stop chain, and the debug FIFO.
//
// Locking: none; the agent's main thread (the SIGTERM handler only sets the
// two flags of kr_agent_shutdown).
#pragma once

#include <cstdint>
#include <string>

extern uint32_t kr_debug_print_dpa_main;
extern uint32_t kr_debug_print_dpa_init;
extern uint32_t kr_debug_print_infra_module_init;
extern uint32_t kr_debug_print_krhulveyagent;
extern uint32_t kr_debug_print_dpa_debug;

constexpr const char *KR_AGENT_VERSION = "4.2.1.2.2.2.0-3.2.1";
constexpr uint32_t KR_DPA_LOG_BUFFER_SIZE = 1048576;
constexpr const char *KR_DPA_LOG_FILE = "/var/log/corvald.log";
constexpr const char *KR_DPA_FIFO = "/tmp/dpafifo";
constexpr uint32_t KR_DPA_VERSION_LEN = 128;

extern int dpa_fifo_fd;
extern uint32_t kr_dpa_mod_init_done;

// The options as read from the command line: 0, or -1 after usage() for an
// option the agent does not have. The debug switches are set as it goes.
struct dpa_options_t {
    bool foreground = false;
    bool have_interface = false;
    char interface[32] = {};   // at most 15 characters of the name
};
int dpa_parse_options(int argc, char **argv, dpa_options_t *opts);
void usage(void);
void debug_agent(uint32_t value);
void debug_infra(uint32_t value);
void debug_aipc(uint32_t value);

// A path of the host below its root (the agent's log, its FIFO): the path as
// the host sees it, below $KR_HOST_ROOT.
std::string dpa_host_path(const char *path);
void dpa_log_rotate(void);

int kr_dpa_sig_init(void);
void kr_dpa_sigterm_handler(int signal);
int pontak_aipc_setup(const char *name);
int infra_module_init(void);
int infra_module_do_exit(int code);
int infra_module_exit(void);
int dpa_module_do_init(void);
int dpa_module_do_exit(int code);

// The debug FIFO: created owner-only; a path that exists must be a FIFO of
// the agent's own user that nobody else may use.
int pekdpa_debug_init(void);
void pekdpa_debug_exit(void);
int pekdpa_fifo_open(void);
int pekdpa_fifo_close(void);
void pekdpa_fifo_read(void);

// The whole start-up of the agent: its main's result.
int dpa_main(int argc, char **argv);

// Neighbours (built elsewhere).
int kr_verify_dvs_created(void);
void kr_handle_dvs_added(void);
