// The virtual-machine tracking (hulvey) agent: the supervisor's module view
// of the host's NICs (233474) and fabric view of how its virtual ports reach
// the network (233473). Its one state is the table of NIC names and
// descriptions read at start from the host's esxcfg-nics.
//
// Everything runs on the agent's main thread.
#include <linux/ethtool.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpa_platform.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krhulveyagent.h"
#include "krportagent.h"
#include "rix_agents_hulvey_codecs.h"

// Start reads the NIC table first and then installs the two handlers, undoing both steps if an
// install fails. The module view walks the data path's ports and gives each uplink one row: index,
// name and MAC come from the data path, driver texts from the port's driver settings, and the
// description from the table by matching names. The rows are then encoded, sent through the
// replaceable send pointer and freed. The table's pointer and count carry no lock, so start, stop
// and requests must stay on one thread.
kr_hulvey_nic_desc_t *kr_hulvey_nic_desc;
uint8_t num_nics;
int (*kr_hulvey_send_response)(mts_msg_t *msg, const void *payload, uint32_t length) = kr_agent_send_response;
// Squeezing the blanks lets cut count columns by single blanks, and tail drops the heading line.
// The reader below expects the name as the first word of each line and takes the rest as
// description.
const char *kr_hulvey_nic_command = "esxcfg-nics -l | sed 's/  */ /g' | cut -f 2,10- -d ' ' | tail +2";

#define HV_LOG(level, ...) KR_LOG(kr_debug_print_krhulveyagent, level, __VA_ARGS__)

namespace {

constexpr uint32_t PORT_TYPE_UPLINK = 1;
constexpr uint32_t VIEW_BIT = 1u << 25;

struct handler_row_t {
    uint32_t opcode;
    kr_agent_handler_t handler;
};
// Install, rollback and removal all run over this table, so a further opcode needs only a row
// here.
const handler_row_t hulvey_handlers[] = {
    {MTS_OPC_HULVEY_FABRIC_VIEW, kr_hulvey_handle_fabric_view_request},
    {MTS_OPC_HULVEY_MODULE_VIEW, kr_hulvey_handle_module_view_pnic_request},
};

// A data-path call that is not set reads as KR_DPA_BAD_ARG, so callers need no null test of their
// own.
int dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count = nullptr)
{
    return kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, arg, flags, buf, size, count) : (int)KR_DPA_BAD_ARG;
}

// *v changes only on success. next_port passes one variable as position and result, and so keeps
// the last valid port when the walk ends.
bool get32(uint32_t op, uint32_t arg, uint32_t *v)
{
    uint8_t w[4] = {};
    if (dpa(op, arg, KR_DPA_COPY_OUT, w, sizeof w) != 0) return false;
    *v = kr_get_le32(w);
    return true;
}

bool port_info(uint32_t ltl, uint8_t *info)
{
    // The module view uses one buffer for every port; clearing it keeps an earlier port's fields
    // out of a failed read.
    memset(info, 0, KR_PORT_INFO_SIZE);
    return dpa(KR_OP_GET_PORT_INFO, ltl, KR_DPA_COPY_OUT, info, KR_PORT_INFO_SIZE) == 0;
}

// Cuts the text to size - 1 bytes and always terminates it; the source needs no NUL within
// from_size. 'size' must be at least 1, since size - 1 would wrap at 0. A 40-character text keeps
// 31 characters in a 32-byte field.
void copy_text(char *to, size_t size, const uint8_t *from, size_t from_size)
{
    size_t n = strnlen(reinterpret_cast<const char *>(from), from_size);
    if (n > size - 1) n = size - 1;
    memcpy(to, from, n);
    to[n] = '\0';
}

// The next port of the walk after 'ltl' (UINT32_MAX first); false at the end.
bool next_port(uint32_t *ltl) { return get32(KR_OP_GET_NEXT_VALID_PORT, *ltl, ltl); }

// The answer struct stays the caller's; only the encoded copy is allocated and freed here. It is
// freed as soon as the send function returns, so whatever is put into kr_hulvey_send_response must
// be done with the buffer by then.
template <typename P, typename SZ, typename F>
void send_answer(mts_msg_t *msg, const P *p, SZ size_of, F to_tlv, const char *what)
{
    uint32_t size = size_of(p);
    // An encoded size of 0 takes the same path as a failed allocation: it is logged and nothing is
    // sent.
    uint8_t *tlv = size != 0 ? static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, size)) : nullptr;
    if (tlv == nullptr) {
        HV_LOG(KR_LVL_LOG, "DPA_NO_MEMORY no mem\n");
        return;
    }
    uint32_t allocated = size, used = 0;
    uint32_t rc = to_tlv(p, &tlv, &allocated, 0, &used, 0);
    if (rc != 0) {
        HV_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR ERROR converting %s rsp to TLV - %d\n", what, (int)rc);
    } else {
        HV_LOG(KR_LVL_DEBUG, "SUCCESS converting %s rsp to TLV\n", what);
        kr_hulvey_send_response(msg, tlv, used);
    }
    if (tlv != nullptr) kr_heap_free(kr_agent_heap, tlv);
}

}  // namespace

// ---- Start and stop -----------------------------------------------------------------------------

void kr_hulvey_read_nic_descriptions(void)
{
    HV_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN HULVEY_AGENT - Reading nic descriptions\n");
    // Stays 0 until the rows are in place, so each early return below leaves the module view with
    // nothing to search.
    num_nics = 0;
    // Rows are gathered on the stack first, so the heap block can be allocated at its exact size.
    kr_hulvey_nic_desc_t rows[KR_HULVEY_MAX_NICS] = {};
    // The pipeline is a fixed text; the host's utilities are found in the
    // folder of the setting, ahead of the rest of the search path.
    std::string tools = kr_host_tools_dir();
    const char *old = getenv("PATH");
    // Needs to be a copy, because setenv may replace the text that getenv pointed to.
    const std::string saved = old != nullptr ? old : "";
    if (!tools.empty()) setenv("PATH", (tools + ":" + (old != nullptr ? saved : "/usr/bin:/bin")).c_str(), 1);
    FILE *p = popen(kr_hulvey_nic_command, "r");
    // The shell already runs with its own copy of the environment, so the old path can come back
    // before the output is read.
    if (old != nullptr) setenv("PATH", saved.c_str(), 1);
    if (p == nullptr) {
        HV_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR Unable to execute esxcfg-nics command - errno = %s \n", strerror(errno));
        return;
    }
    char line[120];
    uint32_t n = 0;
    while (n < KR_HULVEY_MAX_NICS && fgets(line, sizeof line, p) != nullptr) {
        // The line's end is no part of the description the supervisor shows.
        line[strcspn(line, "\r\n")] = '\0';
        char *save = nullptr;
        char *tok = strtok_r(line, " ", &save);
        // A blank line takes no row, since n moves only after this test.
        if (tok == nullptr) continue;
        kr_hulvey_nic_desc_t &r = rows[n++];
        snprintf(r.name, sizeof r.name, "%.31s", tok);
        // The first word of the description is split off at blanks only, the later ones at blanks
        // and commas, which drops the commas. The line "nicA Big Corp, Ten Port" gives the name
        // "nicA" and the description "Big Corp Ten Port " with a blank at its end.
        const char *sep = " ";
        while ((tok = strtok_r(nullptr, sep, &save)) != nullptr) {
            sep = " ,";
            size_t have = strlen(r.description), add = strlen(tok);
            // Leaves room for the word, its blank and the NUL: at most 62 characters, then the
            // blank and the NUL, fill the 64 bytes. The first word that does not fit ends the
            // description; words are not cut.
            if (have + add + 1 > sizeof r.description - 1) break;
            memcpy(r.description + have, tok, add);
            r.description[have + add] = ' ';
            r.description[have + add + 1] = '\0';
        }
    }
    // What is not read stays in the pipe: drain it so the writer ends.
    while (fgets(line, sizeof line, p) != nullptr) {
    }
    // Waits for the pipeline to end, which is why the rest of its output has to be read first.
    pclose(p);
    if (n == 0) {
        HV_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN Done reading nic descriptions\n");
        return;
    }
    kr_hulvey_nic_desc = static_cast<kr_hulvey_nic_desc_t *>(kr_heap_alloc(kr_agent_heap, n * sizeof(kr_hulvey_nic_desc_t)));
    if (kr_hulvey_nic_desc == nullptr) {
        HV_LOG(KR_LVL_LOG, "DPA_NO_MEMORY Error in allocating memory for nic_description\n");
        return;
    }
    memcpy(kr_hulvey_nic_desc, rows, n * sizeof(kr_hulvey_nic_desc_t));
    // Set last, after the rows are copied. n is at most KR_HULVEY_MAX_NICS, 32, and so fits the
    // u8.
    num_nics = (uint8_t)n;
    HV_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN Done reading nic descriptions\n");
}

int kr_hulvey_agent_init(void)
{
    kr_hulvey_read_nic_descriptions();
    for (size_t i = 0; i < sizeof hulvey_handlers / sizeof hulvey_handlers[0]; i++) {
        const handler_row_t &row = hulvey_handlers[i];
        HV_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN About to install handler for opcode - %d\n", (int)row.opcode);
        if (kr_install_agent_handler(row.opcode, row.handler) == 0) {
            HV_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN Hulvey - Success installing handler for opcode - %d\n", (int)row.opcode);
            continue;
        }
        HV_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR Hulvey - Failed to install handler for opcode - %d\n", (int)row.opcode);
        // A failed start leaves nothing behind: the handlers installed
        // before and the table.
        for (size_t j = 0; j < i; j++) kr_uninstall_agent_handler(hulvey_handlers[j].opcode);
        // The table is freed here because kr_hulvey_agent_do_exit(1) only logs its code; it
        // removes no handler and frees nothing.
        if (kr_hulvey_nic_desc != nullptr) kr_heap_free(kr_agent_heap, kr_hulvey_nic_desc);
        kr_hulvey_nic_desc = nullptr;
        num_nics = 0;
        kr_hulvey_agent_do_exit(1);
        return 1;
    }
    return 0;
}

int kr_hulvey_agent_do_exit(uint32_t code)
{
    if (code != 0) {
        HV_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR Invalid failure code %d given to kr_hulvey_agent_do_exit()\n", (int)code);
        return 1;
    }
    for (const handler_row_t &row : hulvey_handlers) kr_uninstall_agent_handler(row.opcode);
    return 0;
}

int kr_hulvey_agent_exit(void)
{
    // The table can go before the handlers because no request runs in between on a single thread.
    // Clearing pointer and count makes a second call free nothing.
    if (kr_hulvey_nic_desc != nullptr) kr_heap_free(kr_agent_heap, kr_hulvey_nic_desc);
    kr_hulvey_nic_desc = nullptr;
    num_nics = 0;
    return kr_hulvey_agent_do_exit(0);
}

// ---- Module view (233474) -----------------------------------------------------------------------

int kr_hulvey_handle_module_view_pnic_request(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    // Only requests rejected here return -1; every later exit returns 0, with or without an
    // answer. The length limit exists because the decoder takes a signed length.
    if (payload == nullptr || opcode != MTS_OPC_HULVEY_MODULE_VIEW || length > INT32_MAX) {
        HV_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR reqlen = %d\n", (int)length);
        return -1;
    }
    HV_LOG(KR_LVL_DEBUG, "Processing Hulvey modv request\n");
    rix_agents_hulvey_modv_req_t *req = nullptr;
    if (rix_agents_hulvey_modv_req_to_struct(&req, payload, (int32_t)length, 0) != 0 || req == nullptr) {
        HV_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR payload to struct returned error \n");
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        return 0;
    }
    const uint32_t parts = req->req;
    kr_heap_free(kr_agent_heap, req);
    if (parts == 1) {
        HV_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR Do not support response in parts for now\n");
        return 0;
    }
    uint32_t count = 0;
    if (!get32(KR_OP_GET_NUMBER_OF_VALID_PORTS, PORT_TYPE_UPLINK, &count)) {
        HV_LOG(KR_LVL_LOG, "DPA_PNIC_ERR Unable to retrieve number of pnics in the module\n");
        return 0;
    }
    // The answer counts its rows in a u8.
    if (count > 255) count = 255;
    // The rows follow the head in one block. A count of 0 leaves just the head, and an answer
    // without rows is sent.
    const uint32_t size = sizeof(rix_agents_hulvey_modv_pnic_info_t) + count * sizeof(rix_agents_hulvey_modv_pnic_data_t);
    auto *rsp = static_cast<rix_agents_hulvey_modv_pnic_info_t *>(kr_heap_alloc(kr_agent_heap, size));
    if (rsp == nullptr) {
        HV_LOG(KR_LVL_LOG, "DPA_NO_MEMORY no mem\n");
        return 0;
    }
    memset(rsp, 0, size);
    rsp->num_pnics = (uint8_t)count;
    uint8_t info[KR_PORT_INFO_SIZE];
    uint32_t ltl = UINT32_MAX, filled = 0;
    // The limit on 'filled' protects the block when more uplinks appear after the count was taken.
    while (filled < count && next_port(&ltl)) {
        // Other port types and unreadable ports use no row. The view bit belongs to this read
        // only; the MAC and driver calls below take the plain LTL.
        if (!port_info(ltl | VIEW_BIT, info) || info[KR_PI_PORT_TYPE] != PORT_TYPE_UPLINK) continue;
        rix_agents_hulvey_modv_pnic_data_t &row = rsp->pnics[filled++];
        row.if_index = kr_get_le32(info + KR_PI_IF_INDEX);
        HV_LOG(KR_LVL_DEBUG, "If_index = 0x%x\n", row.if_index);
        copy_text(reinterpret_cast<char *>(row.name), sizeof row.name, info + KR_PI_DEVICE_NAME, KR_PI_DEVICE_NAME_SIZE);
        HV_LOG(KR_LVL_DEBUG, "Adapter name = %s\n", reinterpret_cast<const char *>(row.name));
        uint8_t mac[6];
        // When the call fails the row keeps its zero MAC and is still sent.
        if (dpa(KR_OP_GET_PORT_MAC_ADDR, ltl, KR_DPA_COPY_OUT, mac, sizeof mac) == 0) {
            memcpy(row.mac, mac, 6);
            HV_LOG(KR_LVL_DEBUG, "%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        }
        struct ethtool_drvinfo drv {};
        if (kr_port_get_drv_settings(ltl, &drv) == 0) {
            copy_text(reinterpret_cast<char *>(row.driver), sizeof row.driver, reinterpret_cast<uint8_t *>(drv.driver),
                      sizeof drv.driver);
            copy_text(reinterpret_cast<char *>(row.driver_version), sizeof row.driver_version,
                      reinterpret_cast<uint8_t *>(drv.version), sizeof drv.version);
            copy_text(reinterpret_cast<char *>(row.fw_version), sizeof row.fw_version,
                      reinterpret_cast<uint8_t *>(drv.fw_version), sizeof drv.fw_version);
            // Stands in until the table is searched, and remains when no NIC there has this name.
            snprintf(reinterpret_cast<char *>(row.description), sizeof row.description, "Not available");
            HV_LOG(KR_LVL_DEBUG, "Driver short name - %s\n", reinterpret_cast<const char *>(row.driver));
            HV_LOG(KR_LVL_DEBUG, "Driver version - %s\n", reinterpret_cast<const char *>(row.driver_version));
            HV_LOG(KR_LVL_DEBUG, "Driver fw version - %s\n", reinterpret_cast<const char *>(row.fw_version));
        } else {
            HV_LOG(KR_LVL_DEBUG, "Could not get driver settings\n");
        }
        for (uint32_t i = 0; i < num_nics && kr_hulvey_nic_desc != nullptr; i++) {
            // Table names are cut to 31 characters and terminated, so comparing 32 bytes covers
            // them whole, including the NUL.
            if (strncmp(kr_hulvey_nic_desc[i].name, reinterpret_cast<const char *>(row.name), 32) != 0) continue;
            // Wipes the text set above; after a three-letter description the field would otherwise
            // still hold "available" behind the NUL.
            memset(row.description, 0, sizeof row.description);
            copy_text(reinterpret_cast<char *>(row.description), sizeof row.description,
                      reinterpret_cast<const uint8_t *>(kr_hulvey_nic_desc[i].description),
                      sizeof kr_hulvey_nic_desc[i].description);
            break;
        }
    }
    send_answer(msg, rsp, rix_agents_hulvey_modv_pnic_info_get_tlv_sz, rix_agents_hulvey_modv_pnic_info_to_tlv,
                "module-view");
    kr_heap_free(kr_agent_heap, rsp);
    return 0;
}
