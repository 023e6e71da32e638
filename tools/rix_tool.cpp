// What the four tools' main functions share: device check, help, join, run.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kr_platform.h"
#include "krlog.h"
#include "rix_cli.h"

uint32_t rix_cmd_refused = 0;

int rix_cmd_refuse(void)
{
    rix_cmd_refused = 1;
    return -1;
}

static const char *help_warning = "***WARNING*** Help text has been truncated.";

static bool is_help_word(const rix_tool_t *tool, const char *word)
{
    if (tool->help_prefix != 0) return strncmp(word, "help", 4) == 0;
    return strcmp(word, "help") == 0;
}

// Writes argv[1..] into buf with one blank between neighbours, at most size - 1
// characters, and terminates it. Returns the text's length.
static int join_args(char *buf, int size, int argc, char **argv)
{
    int n = 0;
    for (int i = 1; i < argc && n < size - 1; i++) {
        if (i > 1) buf[n++] = ' ';
        for (const char *p = argv[i]; *p != '\0' && n < size - 1; p++) buf[n++] = *p;
    }
    buf[n] = '\0';
    return n;
}

int rix_tool_main(const rix_tool_t *tool, char *cmdbuffer, int size, int argc, char **argv)
{
    if (KR_ASSERT_FAILS(tool != NULL && cmdbuffer != NULL && size > 0)) return -1;
    // A reader that stops reading must not end a tool between a log's
    // suspension for a listing and its resumption: the host's log would stay
    // off. Writes to it fail instead.
    signal(SIGPIPE, SIG_IGN);
    // The tools print their log lines and stop on a failed assertion.
    kr_log_print_only = 1;
    kr_assert_panic = 1;
    rix_cmd_refused = 0;

    if (rix_dpa_open() != 0) {
        printf("Error initializing kr_dpa_api_init()\n");
        const char *root = getenv("KR_HOST_ROOT");
        fprintf(stderr, "%s: the data path's device cannot be opened; is the host running? (KR_HOST_ROOT=%s)\n",
                tool->name, root != nullptr ? root : "unset");
        return -1;
    }

    uint8_t domain[4] = {0, 0, 0, 0};
    int status = rix_dpa_call1(KR_OP_GET_CARD_DOMAIN, 0, 0x01, domain, sizeof(domain), nullptr);
    if (status == KR_DPA_STATUS_VERSION) {
        printf("%s\n", tool->mismatch_line);
        return -1;
    }
    if (status != KR_DPA_STATUS_OK && tool->report_domain_failure != 0)
        kr_rcli_print("Failed to get card domain - returned error %d\n", status);

    tool->start();

    if (argc <= 1 || is_help_word(tool, argv[1])) {
        int n = tool->help(cmdbuffer, size);
        bool cut = tool->warn_truncated_help != 0 && n >= size;
        if (cut) printf("%s\n", help_warning);
        printf("%s", cmdbuffer);
        if (cut) printf("%s\n", help_warning);
    } else {
        int length = join_args(cmdbuffer, size, argc, argv);
        tool->run(cmdbuffer, length);
    }

    tool->end();
    fflush(stdout);
    return rix_cmd_refused != 0 ? RIX_TOOL_EXIT_REFUSED : 0;
}

static int keltar_run(const char *buffer, int length) { return rix_cmd_run(buffer, length, 0); }
static int dalmek_run_local(const char *buffer, int length) { return dalmek_run(buffer, length, 0); }

const rix_tool_t rix_tool_keltar = {
    "keltar", "Cannot execute keltar: keltar utility version does not match the running RIX version.",
    0, 1, 1, rix_cmd_init, keltar_run, rix_cmd_help, rix_cmd_exit,
};
const rix_tool_t rix_tool_sorvin = {
    "sorvin", "Cannot execute sorvin: sorvin utility version does not match the running RIX version.",
    0, 0, 0, rix_pktlog_init, rix_pktlog_run, rix_pktlog_help, rix_pktlog_exit,
};
const rix_tool_t rix_tool_dalmek = {
    "dalmek", "Cannot execute dalmek: dalmek utility version does not match the running RIX version.",
    1, 1, 0, dalmek_init, dalmek_run_local, rix_set_help, dalmek_exit,
};
const rix_tool_t rix_tool_hasbel = {
    "hasbel", "Cannot execute hasbel: hasbel utility version does not match the running RIX version.",
    0, 0, 0, rix_log_init, rix_log_run, rix_log_help, rix_log_exit,
};
