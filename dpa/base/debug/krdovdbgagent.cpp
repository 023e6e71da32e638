// The remote command agent: one MTS opcode whose request carries a command
// line for one of the five tables and whose answer carries the printed text.
#include "krdovdbgagent.h"

#include <cstdlib>
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krheap.h"
#include "krlog.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_mgr_codecs.h"

#define DOVDBG_ERR(...) KR_LOG(kr_debug_print_krdovdbgagent, KR_LVL_LOG, __VA_ARGS__)
#define DOVDBG_TRACE(...) KR_LOG(kr_debug_print_krdovdbgagent, KR_LVL_DEBUG, __VA_ARGS__)

kr_heap_t *kr_dovdbg_heap = nullptr;
char *hasbel_help = nullptr, *keltar_help = nullptr, *sorvin_help = nullptr, *corvald_help = nullptr,
     *dalmek_help = nullptr;
int hasbel_help_len = 0, keltar_help_len = 0, sorvin_help_len = 0, corvald_help_len = 0, dalmek_help_len = 0;
uint32_t help_copy_start = 0;
uint32_t kr_dovdbg_refused_senders = 0;

static const kr_agent_handler_entry_t krdovdbg_handler[] = {
    {KR_DOVDBG_OPC_REMOTE_CLI, kr_dovdbg_cmd_handle},
    {0, nullptr},
};

namespace {

constexpr uint32_t DOVDBG_HEAP_MIN = 51200, DOVDBG_HEAP_MAX = 512000;

struct help_text {
    char **text;
    int *length;
    int size;
    const krcmd_entry_t *table;
};

// In the order the start builds them.
const help_text help_texts[] = {
    {&hasbel_help, &hasbel_help_len, 2048, rix_cmd_list},
    {&keltar_help, &keltar_help_len, 20480, dravik_cmd_list},
    {&sorvin_help, &sorvin_help_len, 5120, sorvin_cmd_list},
    {&corvald_help, &corvald_help_len, 4096, pekdpa_cmd_list},
    {&dalmek_help, &dalmek_help_len, 2048, dalmek_cmd_list},
};

// The tools a request may name, tried in this order; the line only has to
// begin with the name.
struct tool_row {
    const char *name;
    const krcmd_entry_t *table;
    char **help;
    int *help_len;
    uint32_t own_log;   // 1: the log commands act on the agent's own log
};

const tool_row tools[] = {
    {"hasbel", rix_cmd_list, &hasbel_help, &hasbel_help_len, 0},
    {"corvaldlog", rix_cmd_list, &hasbel_help, &hasbel_help_len, 1},
    {"corvald", pekdpa_cmd_list, &corvald_help, &corvald_help_len, 0},
    {"sorvin", sorvin_cmd_list, &sorvin_help, &sorvin_help_len, 0},
    {"keltar", dravik_cmd_list, &keltar_help, &keltar_help_len, 0},
    {"dalmek", dalmek_cmd_list, &dalmek_help, &dalmek_help_len, 0},
};

void unregister_handlers(void)
{
    for (const kr_agent_handler_entry_t *h = krdovdbg_handler; h->opcode != 0; h++)
        kr_uninstall_agent_handler(h->opcode);
}

void destroy_heap(void)
{
    if (kr_dovdbg_heap != nullptr) kr_heap_destroy(kr_dovdbg_heap, 1);
    kr_dovdbg_heap = nullptr;
}

void free_help_texts(void)
{
    for (const help_text &h : help_texts) {
        if (*h.text != nullptr) kr_heap_free(kr_dovdbg_heap, *h.text);
        *h.text = nullptr;
        *h.length = 0;
    }
}

void open_output(void)
{
    memset(rix_rcli_buffer, 0, sizeof rix_rcli_buffer);
    rix_rcli_buffer_ptr = rix_rcli_buffer;
    rix_rcli_fromdpa = 1;
    rix_rcli_print_len = 0;
}

void close_output(void)
{
    rix_rcli_buffer_ptr = nullptr;
    memset(rix_rcli_buffer, 0, sizeof rix_rcli_buffer);
    rix_rcli_print_len = 0;
    rix_rcli_more_output = 0;
    rix_rcli_fromdpa = 0;
    rix_rcli_dpa_loga_log = 0;
}

// The words of 'text' split at blanks and line ends, in a zeroed work area.
struct words {
    char area[KR_DOVDBG_LINE_SIZE] = {};
    const char *w[3] = {};
    explicit words(const char *text)
    {
        strncpy(area, text, sizeof area - 1);
        int n = 0;
        for (char *p = area; *p != '\0' && n < 3;) {
            while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') *p++ = '\0';
            if (*p == '\0') break;
            w[n++] = p;
            while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') p++;
        }
    }
};

bool begins(const char *word, const char *with) { return strncmp(word, with, strlen(with)) == 0; }

// Only a supervisor the agent knows runs commands: the frame's source MAC
// must be that of an active supervisor record.
bool sender_known(mts_msg_t *msg)
{
    if (kr_is_dov_active(msg, nullptr) == 1) return true;
    uint8_t mac[6] = {};
    char text[18];
    mts_mac_saddr_get(msg, mac);
    kr_dovdbg_refused_senders++;
    DOVDBG_ERR("DPADOVDBG_INVALID_ARG %s: remote command from %s, no known supervisor, refused\n",
               "kr_dovdbg_cmd_handle", kr_dov_mac_str(mac, text));
    return false;
}

}  // namespace

int kr_dovdbg_agent_setup_help_buffer(char **buffer, int size, const krcmd_entry_t *table, int *length)
{
    static const char fn[] = "kr_dovdbg_agent_setup_help_buffer";
    if (KR_ASSERT_FAILS(buffer != nullptr && *buffer == nullptr)) {
        DOVDBG_ERR("DPADOVDBG_NULL_ARG %s:Buffer not initialized properly\n", fn);
        return -1;
    }
    if (KR_ASSERT_FAILS(size > 0)) {
        DOVDBG_ERR("DPADOVDBG_INVALID_ARG %s:Invalid size\n", fn);
        return -1;
    }
    if (KR_ASSERT_FAILS(table != nullptr)) {
        DOVDBG_ERR("DPADOVDBG_INVALID_ARG %s:Invalid cmd_list\n", fn);
        return -1;
    }
    if (KR_ASSERT_FAILS(length != nullptr)) {
        DOVDBG_ERR("DPADOVDBG_INVALID_ARG %s:Invalid helplen\n", fn);
        return -1;
    }
    char *b = static_cast<char *>(kr_heap_alloc(kr_dovdbg_heap, (uint32_t)size));
    if (b == nullptr) {
        DOVDBG_ERR("DPADOVDBG_NO_MEMORY %s:Failed to allocate help buffer %d\n", fn, size);
        return -1;
    }
    memset(b, 0, (size_t)size);
    *length = krcmd_snprintf_help(table, b, size);
    *buffer = b;
    return 0;
}

int kr_dovdbg_agent_do_exit(int stage)
{
    switch (stage) {
    case 0:
        free_help_texts();
        unregister_handlers();
        destroy_heap();
        return 0;
    case 1: return 1;
    case 2: destroy_heap(); return 1;
    case 3:
        free_help_texts();
        unregister_handlers();
        destroy_heap();
        return 1;
    default:
        DOVDBG_ERR("DPADOVDBG_INTERNAL_ERR Invalid failure code %d given to kr_dovdbg_agent_do_exit()\n", stage);
        return 1;
    }
}

int kr_dovdbg_agent_exit(void) { return kr_dovdbg_agent_do_exit(0); }

int kr_dovdbg_agent_init(void)
{
    DOVDBG_TRACE("%s \n", "kr_dovdbg_agent_init");
    kr_dovdbg_heap = kr_heap_create("DOV DBG", DOVDBG_HEAP_MIN, DOVDBG_HEAP_MAX);
    if (kr_dovdbg_heap == nullptr) {
        DOVDBG_ERR("DPADOVDBG_NO_MEMORY Failed to create Heap for DOV DBG Agent\n");
        return kr_dovdbg_agent_do_exit(1);
    }
    for (const kr_agent_handler_entry_t *h = krdovdbg_handler; h->opcode != 0; h++) {
        if (kr_install_agent_handler(h->opcode, h->handler) != 0) {
            DOVDBG_ERR("DPADOVDBG_INTERNAL_ERR DOVDBG: Failed to register opcode %d\n", (int)h->opcode);
            // Rows registered before this one go with the heap.
            unregister_handlers();
            return kr_dovdbg_agent_do_exit(2);
        }
    }
    for (const help_text &h : help_texts)
        if (kr_dovdbg_agent_setup_help_buffer(h.text, h.size, h.table, h.length) != 0) return kr_dovdbg_agent_do_exit(3);
    return 0;
}

void kr_dovdbg_copy_help_into_rcli_buffer(const char *help, int help_length, uint32_t offset)
{
    if (help == nullptr || help_length <= 0 || offset >= (uint32_t)help_length) {
        rix_rcli_more_output = 0;
        return;
    }
    memset(rix_rcli_buffer, 0, sizeof rix_rcli_buffer);
    uint32_t left = (uint32_t)help_length - offset;
    uint32_t n = left < KR_DOVDBG_HELP_PIECE ? left : KR_DOVDBG_HELP_PIECE;
    memcpy(rix_rcli_buffer, help + offset, n);
    rix_rcli_more_output = left <= KR_DOVDBG_HELP_PIECE ? 0 : offset + KR_DOVDBG_HELP_PIECE;
}

int kr_dovdbg_send_mts_resp(mts_msg_t *msg)
{
    static const char fn[] = "kr_dovdbg_send_mts_resp";
    uint32_t text_len = (uint32_t)strnlen(rix_rcli_buffer, sizeof rix_rcli_buffer - 1);
    auto *rsp = static_cast<rix_mgr_rix_remote_cli_rsp_t *>(kr_heap_alloc(kr_agent_heap, sizeof(rix_mgr_rix_remote_cli_rsp_t)));
    if (rsp == nullptr) {
        DOVDBG_ERR("DPADOVDBG_NO_MEMORY %s : kr_heap_alloc no mem\n", fn);
        return -1;
    }
    memset(rsp, 0, sizeof *rsp);
    memcpy(rsp->output, rix_rcli_buffer, text_len);
    memset(rix_rcli_buffer, 0, sizeof rix_rcli_buffer);
    kr_put_le32(rsp->output_len, text_len);
    kr_put_le32(rsp->more_output, rix_rcli_more_output);
    uint32_t size = rix_mgr_rix_remote_cli_rsp_get_tlv_sz(rsp);
    uint8_t *tlv = size != 0 ? static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, size)) : nullptr;
    if (tlv == nullptr) {
        kr_heap_free(kr_agent_heap, rsp);
        DOVDBG_ERR("DPADOVDBG_NO_MEMORY %s kr_heap_alloc no mem\n", fn);
        return -1;
    }
    uint32_t used = 0;
    int status = -1;
    uint32_t rc = rix_mgr_rix_remote_cli_rsp_to_tlv(rsp, &tlv, &size, 0, &used, 1);
    if (rc != 0) {
        DOVDBG_ERR("DPADOVDBG_INTERNAL_ERR %s : Error in creating tlv %d\n", fn, (int)rc);
    } else {
        status = kr_agent_send_response(msg, tlv, used);
        if (status < 0) DOVDBG_ERR("DPADOVDBG_MTS_ERR %s(pixm send response failed, status %d)\n", fn, status);
    }
    kr_heap_free(kr_agent_heap, rsp);
    kr_heap_free(kr_agent_heap, tlv);
    return status;
}

int kr_dovdbg_cmd_handle(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    static const char fn[] = "kr_dovdbg_cmd_handle";
    if (!sender_known(msg)) return -1;
    rix_mgr_rix_remote_cli_req_t *req = nullptr;
    uint32_t rc = payload == nullptr ? 1 : rix_mgr_rix_remote_cli_req_to_struct(&req, payload, (int32_t)length, 0);
    if (rc != 0 || req == nullptr) {
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        kr_rcli_print("%s : Could not convert TLV to Struct\n", fn);
        return -1;
    }
    open_output();
    do {
        if (req->request_type != 0) {
            kr_rcli_print("Illegal request type from DOV \n");
            break;
        }
        char line[KR_DOVDBG_LINE_SIZE] = {};
        uint32_t n = req->cmd_len < KR_DOVDBG_LINE_SIZE - 1 ? req->cmd_len : KR_DOVDBG_LINE_SIZE - 1;
        memcpy(line, req->command, n);
        line[n] = '\0';

        bool help = false;
        help_copy_start = 0;
        char command[KR_DOVDBG_LINE_SIZE] = {};
        const char *second = kr_find_next_arg(line);
        if (second == nullptr) {
            help = true;
        } else if (begins(second, "help")) {
            words w(second);
            help = true;
            if (w.w[1] != nullptr) {
                if (!begins(w.w[1], "cookie")) {
                    kr_rcli_print("Error : Invalid cookie param sent from DOV\n");
                    break;
                }
                if (w.w[2] == nullptr) {
                    kr_rcli_print("Error : no cookie param sent from DOV\n");
                    break;
                }
                help_copy_start = (uint32_t)strtoul(w.w[2], nullptr, 0);
            }
        } else if (begins(second, "cookie")) {
            words w(second);
            help = true;
            if (w.w[1] == nullptr) {
                kr_rcli_print("Error : no cookie param sent from DOV\n");
                break;
            }
            help_copy_start = (uint32_t)strtoul(w.w[1], nullptr, 0);
        } else {
            strncpy(command, second, sizeof command - 1);
        }

        const tool_row *tool = nullptr;
        for (const tool_row &t : tools)
            if (strncmp(line, t.name, strlen(t.name)) == 0) {
                tool = &t;
                break;
            }
        if (tool == nullptr) {
            kr_rcli_print("Illegal/Unsupported command sent from DOV \n");
        } else if (help) {
            kr_dovdbg_copy_help_into_rcli_buffer(*tool->help, *tool->help_len, help_copy_start);
        } else {
            rix_rcli_dpa_loga_log = tool->own_log;
            krcmd_parse_single(tool->table, command, (int)strlen(command), 1);
            rix_rcli_dpa_loga_log = 0;
        }
        rix_rcli_buffer[sizeof rix_rcli_buffer - 1] = '\0';
    } while (false);
    kr_dovdbg_send_mts_resp(msg);
    kr_heap_free(kr_agent_heap, req);
    close_output();
    return 0;
}
