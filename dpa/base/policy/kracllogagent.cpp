// The ACL-logging agent's messages and configuration.
#include "kracllogagent.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krdpa_thread.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlog.h"
#include "kracllog_int.h"


// Takes logging configuration and commands as TLV messages, and starts and stops the helper thread
// that does the logging. A request is decoded into a heap record, checked, carried out and
// answered with a status message, while the handlers themselves return 0. An accepted
// configuration is stored in acllog_conf under mutex_acllog_conf, where the helper picks it up in
// its next cycle, and is also pushed to the data path. The mutexes and the syslog handle must
// exist before the helper is launched and may go only after it has ended, which sets the order in
// init and exit.
uint8_t acllog_conf[KR_ACLLOG_C_SIZE];
pthread_mutex_t *mutex_acllog_conf = nullptr;
// While this is null kr_acllog_ntfy turns notifications away.
pthread_mutex_t *mutex_aclflow_q = nullptr;
// Null whenever no syslog client is open; the senders test it before use.
sl_obj *acllog_sl_hdl = nullptr;
int (*kr_acllog_send_response)(mts_msg_t *msg, const void *payload, uint32_t length) = kr_agent_send_response;

namespace {

// Owned here and allocated from kr_agent_heap. It must be KR_ACLLOG_DOV_IP_SIZE bytes long,
// because the copy function reads nearly that many whatever the length of the text.
char *dov_ip = nullptr;

#define ACLLOG_ERR(...) KR_LOG(kr_debug_print_kracllogagent, KR_LVL_ERROR, __VA_ARGS__)
#define ACLLOG_DBG(...) KR_LOG(kr_debug_print_kracllogagent, KR_LVL_DEBUG, __VA_ARGS__)

// The sender configures this host. A message whose sender cannot be told
// is refused with the rest.
bool from_config_owner(const mts_msg_t *msg, const char *fn)
{
    // Starts as zeros, so that the refusal below has something to print when there is no message
    // or its sender cannot be read.
    uint8_t mac[6] = {};
    if (msg != nullptr && mts_mac_saddr_get(msg, mac) == 0 && kr_dov_is_current_config_owner(mac)) return true;
    char s[18];
    ACLLOG_ERR("DPAACL_INVALID_ARG %s: refused, supervisor %s does not configure this host\n", fn,
               kr_dov_mac_str(mac, s));
    return false;
}

void reply(mts_msg_t *msg, const kr_acllog_resp_msg_t &resp, const char *fn, const char *encode_text)
{
    // The encoded size is asked for first and the buffer made to fit. Size 0 means it could not be
    // worked out, and then no reply goes out.
    uint32_t size = kr_acllog_resp_msg_get_tlv_sz(&resp);
    if (size == 0) {
        ACLLOG_ERR("DPAACL_INTERNAL_ERROR %s: error in getting resp tlv size\n", fn);
        return;
    }
    auto *buf = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, size));
    if (buf == nullptr) {
        ACLLOG_ERR("DPAACL_NO_MEMORY %s: allocating memory for tlv_res failed\n", fn);
        return;
    }
    uint32_t allocated = size, used = 0;
    // Sets used to the bytes written, and that length is sent rather than the allocated one.
    uint32_t rc = kr_acllog_resp_msg_to_tlv(&resp, &buf, &allocated, 0, &used, TLVU_CALLER_BUFFER);
    if (rc != 0) {
        // encode_text is the format itself, so a caller's text must hold a %s for the function
        // name and then a %d for the code.
        ACLLOG_ERR(encode_text, fn, (int)rc);
    } else if (kr_acllog_send_response(msg, buf, used) < 0) {
        ACLLOG_ERR("DPAACL_MTS_ERR %s: send failed\n", fn);
    }
    // Reached after a failed encoding and a failed send too, so the buffer is released on every
    // path past its allocation.
    kr_heap_free(kr_agent_heap, buf);
}

// The decoded request of either handler in a record of the agent heap, or a
// status.
template <typename T>
uint16_t decode(const uint8_t *payload, uint32_t length, T **out, int32_t (*size_of)(const tlv_array_t *, int32_t),
                uint32_t (*to_struct)(T **, const tlv_array_t *, int32_t, uint32_t), const char *fn, const char *what)
{
    *out = nullptr;
    const auto *a = reinterpret_cast<const tlv_array_t *>(payload);
    int32_t len = length > INT32_MAX ? INT32_MAX : (int32_t)length;
    // A null or empty payload becomes -1 without being looked at, and falls under the same test as
    // a size the decoder could not work out.
    int32_t size = payload != nullptr && length > 0 ? size_of(a, len) : -1;
    if (size <= 0) {
        ACLLOG_ERR("DPAACL_INTERNAL_ERROR %s: error in getting struct size-%d\n", fn, (int)size);
        return KR_ACLLOG_E_SIZE;
    }
    // Never smaller than the record, so that every field read after is inside it.
    uint32_t bytes = (uint32_t)size < sizeof(T) ? (uint32_t)sizeof(T) : (uint32_t)size;
    auto *rec = static_cast<T *>(kr_heap_alloc(kr_agent_heap, bytes));
    if (rec == nullptr) {
        ACLLOG_ERR("DPAACL_NO_MEMORY %s: error in allocating memory for %s\n", fn, what);
        return KR_ACLLOG_E_NOMEM;
    }
    // Fields that the message does not carry then read as zero.
    memset(rec, 0, bytes);
    *out = rec;
    // The caller already holds the record through out, so it must free it even when this fails;
    // both handlers do so whenever the pointer is not null.
    uint32_t rc = to_struct(&rec, a, len, TLVU_CALLER_RECORD);
    if (rc != 0) {
        ACLLOG_ERR("DPAACL_INTERNAL_ERROR %s: error in unTLVizing %s - %d\n", fn, what, (int)rc);
        return KR_ACLLOG_E_DECODE;
    }
    return KR_ACLLOG_OK;
}

// Checks the received block before any of it is stored, and gives the status of the first field
// that fails. Zero passes for both flow limits.
uint16_t validate(const uint8_t *c, const char *fn)
{
    uint32_t deny = kr_get_le16(c + KR_ACLLOG_C_MAX_DENY), allow = kr_get_le16(c + KR_ACLLOG_C_MAX_ALLOW);
    uint32_t timeout = kr_get_le32(c + KR_ACLLOG_C_TIMEOUT);
    if (deny > KR_ACLLOG_MAX_FLOWS) {
        ACLLOG_ERR("DPAACL_INVALID_ARG %s: num_deny value invalid: %d\n", fn, (int)deny);
        return KR_ACLLOG_E_MAX_DENY;
    }
    if (allow > KR_ACLLOG_MAX_FLOWS) {
        ACLLOG_ERR("DPAACL_INVALID_ARG %s: num_permit value invalid: %d\n", fn, (int)allow);
        return KR_ACLLOG_E_MAX_ALLOW;
    }
    // One unsigned comparison for both ends: 5 to 86400 seconds pass. 86400 gives 86395 and is
    // accepted, while 4 wraps round to 4294967295 and is refused.
    if (timeout - 5u > 86395u) {
        ACLLOG_ERR("DPAACL_INVALID_ARG %s: timeout value invalid: %d\n", fn, (int)timeout);
        return KR_ACLLOG_E_TIMEOUT;
    }
    // Syslog facilities run from 0 to 23, and the severities tested next from 0 to 7.
    if (c[KR_ACLLOG_C_FACILITY] > 23) {
        ACLLOG_ERR("DPAACL_INVALID_ARG %s: invalid facility value: %d\n", fn, (int)c[KR_ACLLOG_C_FACILITY]);
        return KR_ACLLOG_E_FACILITY;
    }
    if (c[KR_ACLLOG_C_SEVERITY] > 7) {
        ACLLOG_ERR("DPAACL_INVALID_ARG %s: invalid severity value: %d\n", fn, (int)c[KR_ACLLOG_C_SEVERITY]);
        return KR_ACLLOG_E_SEVERITY;
    }
    return KR_ACLLOG_OK;
}

uint16_t apply_config(uint8_t *received, uint16_t req_flags, const char *fn)
{
    // A refused configuration changes nothing: the stored one and the data path's stay as they
    // were.
    uint16_t st = validate(received, fn);
    if (st != KR_ACLLOG_OK) return st;
    if (krdpa_mutex_lock(mutex_acllog_conf) != 0) {
        ACLLOG_ERR("DPAACL_INTERNAL_ERROR %s: failed to acquire the lock\n", fn);
        return KR_ACLLOG_E_LOCK;
    }
    uint8_t previous_disable = acllog_conf[KR_ACLLOG_C_DISABLE];
    memcpy(acllog_conf, received, KR_ACLLOG_C_SIZE);
    // Read while the lock is held, so the address belongs to the configuration just stored. The
    // formatting and the allocation wait until after the release.
    uint32_t addr_type = kr_get_le32(acllog_conf + KR_ACLLOG_C_DOV_ADDR + KR_ACLLOG_IPADDR_TYPE);
    uint32_t addr = kr_get_le32(acllog_conf + KR_ACLLOG_C_DOV_ADDR + KR_ACLLOG_IPADDR_ADDR);
    if (krdpa_mutex_unlock(mutex_acllog_conf) != 0) {
        ACLLOG_ERR("DPAACL_INTERNAL_ERROR %s: failed to release the lock\n", fn);
        return KR_ACLLOG_E_LOCK;
    }
    if (req_flags == 0) received[KR_ACLLOG_C_DISABLE] = previous_disable;
    (void)kr_acllog_dpa(KR_OP_SET_ACLLOG_CONFIG, KR_DPA_COPY_IN, received, KR_ACLLOG_C_SIZE);

    // Given the full size and cleared, as kr_acllog_copy_dov_ip later reads up to the last byte
    // but one.
    auto *text = static_cast<char *>(kr_heap_alloc(kr_agent_heap, KR_ACLLOG_DOV_IP_SIZE));
    if (text == nullptr) {
        ACLLOG_ERR("DPAACL_NO_MEMORY %s: allocating memory for dovip failed\n", fn);
        return KR_ACLLOG_E_NOMEM;
    }
    memset(text, 0, KR_ACLLOG_DOV_IP_SIZE);
    if (addr_type == 1) (void)kr_acllog_ipv4_to_a(addr, text, KR_ACLLOG_DOV_IP_SIZE);
    else strcpy(text, "unknown");
    // Hands over the text, which must not be freed or changed here afterwards. The address it
    // replaces is freed by this call.
    kr_acllog_set_dov_ip(text);
    ACLLOG_DBG("%s: config update successful\n", fn);
    kr_acllogagent_print_config(received);
    return KR_ACLLOG_OK;
}

}  // namespace

int kr_acllog_hdl_config(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    static const char *const fn = __func__;
    ACLLOG_DBG("%s: opcode 0x%x, reqlen %d\n", fn, opcode, (int)length);
    // Starts as zeros, so a refused request is answered with its status and no request id.
    kr_acllog_resp_msg_t resp{};
    uint16_t st = KR_ACLLOG_OK;
    if (opcode != MTS_OPC_RIX_MGR_ACLLOG_CONFIG_RIX) {
        ACLLOG_ERR("DPAACL_MTS_ERR %s: Not MTS_OPC_RIX_MGR_ACLLOG_CONFIG_RIX (opcode 0x%d)\n", fn, (int)opcode);
        st = KR_ACLLOG_E_OPCODE;
    } else {
        kr_acllog_config_msg_t *req = nullptr;
        st = decode(payload, length, &req, kr_acllog_config_msg_get_struct_sz, kr_acllog_config_msg_to_struct, fn,
                    "cfg");
        // The sender is checked once the request has decoded, so a malformed message gets its
        // decoding status whoever sent it.
        if (st == KR_ACLLOG_OK && !from_config_owner(msg, fn)) st = KR_ACLLOG_E_OPCODE;
        if (st == KR_ACLLOG_OK) {
            uint8_t received[KR_ACLLOG_C_SIZE];
            // The configuration block begins 6 bytes into the decoded record. It is copied out
            // because apply_config may write to the block it is given, and the request should stay
            // as it was received.
            memcpy(received, reinterpret_cast<const uint8_t *>(req) + 6, KR_ACLLOG_C_SIZE);
            st = apply_config(received, req->req_flags, fn);
            if (st == KR_ACLLOG_OK) {
                resp.req_flags = req->req_flags;
                resp.req_id = req->req_id;
            }
        }
        // Also frees the record of a request that was allocated but failed to decode.
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
    }
    // The outcome travels only in this status. The handler returns 0 after a refusal as well.
    resp.status = st;
    reply(msg, resp, fn, "DPAACL_INTERNAL_ERROR %s: error in convertingresp to tlv %d\n");
    return 0;
}

int kr_acllog_hdl_cmd(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    static const char *const fn = __func__;
    ACLLOG_DBG("%s: opcode 0x%x, reqlen %d\n", fn, opcode, (int)length);
    kr_acllog_resp_msg_t resp{};
    uint16_t st = KR_ACLLOG_OK;
    if (opcode != MTS_OPC_RIX_MGR_ACLLOG_CMD_RIX) {
        ACLLOG_ERR("DPAACL_INVALID_ARG %s: Not MTS_OPC_RIX_MGR_ACLLOG_CMD_RIX (opcode 0x%d)\n", fn, (int)opcode);
        st = KR_ACLLOG_E_OPCODE;
    } else {
        kr_acllog_cmd_msg_t *req = nullptr;
        st = decode(payload, length, &req, kr_acllog_cmd_msg_get_struct_sz, kr_acllog_cmd_msg_to_struct, fn, "cmd");
        if (st == KR_ACLLOG_OK) {
            if (req->cmd == KR_ACLLOG_CMD_FLOWS_CLEAR) {
                // Flushing changes the data path's state, so it asks for the configuring
                // supervisor; the summary below only reads two counts and does not.
                if (from_config_owner(msg, fn)) {
                    ACLLOG_DBG("%s: KR_ACLLOG_CMD_FLOWS_CLEAR command\n", fn);
                    (void)kr_acllog_dpa(KR_OP_FLUSH_ACLFLOWS, KR_DPA_ARG_ONLY, nullptr, 0);
                } else {
                    st = KR_ACLLOG_E_OPCODE;
                }
            } else if (req->cmd == KR_ACLLOG_CMD_FLOWS_QUERY_SUMMARY) {
                ACLLOG_DBG("%s: KR_ACLLOG_CMD_FLOWS_QUERY_SUMMARY command\n", fn);
                // Zeroed, so a failed call can be answered with counts of 0.
                uint8_t stats[KR_ACLFLOW_STATS_SIZE] = {};
                (void)kr_acllog_dpa(KR_OP_GET_ACLFLOW_STATS, KR_DPA_COPY_OUT, stats, sizeof stats);
                resp.deny_flows = kr_get_le16(stats + KR_ACLFLOW_STATS_DENY);
                resp.allow_flows = kr_get_le16(stats + KR_ACLFLOW_STATS_ALLOW);
            } else {
                ACLLOG_ERR("DPAACL_INTERNAL_ERROR %s: unknown command %d\n", fn, (int)req->cmd);
                st = KR_ACLLOG_E_CMD;
            }
            // Flags, command and id are echoed only on success, as in the configuration handler.
            if (st == KR_ACLLOG_OK) {
                resp.req_flags = req->req_flags;
                resp.cmd = req->cmd;
                resp.req_id = req->req_id;
            }
        }
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
    }
    resp.status = st;
    reply(msg, resp, fn, "DPAACL_INTERNAL_ERROR %s: error in converting resp to tlv %d\n");
    return 0;
}

void kr_acllogagent_print_config(const uint8_t *c)
{
    // Leaves before reading any field when debug output is off, so the call costs almost nothing
    // after each update.
    if (c == nullptr || (kr_debug_print_kracllogagent & KR_LVL_DEBUG) == 0) return;
#define ACLLOG_TRACE(...) KR_LOG(kr_debug_print_kracllogagent, KR_LVL_DEBUG, __VA_ARGS__)
    ACLLOG_TRACE("Current ACL Logging Configuration:\n");
    ACLLOG_TRACE("Acl Logging is %s\n", c[KR_ACLLOG_C_DISABLE] != 0 ? "Disable" : "Enable");
    ACLLOG_TRACE("implicit deny: %s\n", c[KR_ACLLOG_C_IMPLICIT_DENY] != 0 ? "on" : "off");
    ACLLOG_TRACE("num deny: %u, num permit: %u\n", (unsigned)kr_get_le16(c + KR_ACLLOG_C_MAX_DENY),
                 (unsigned)kr_get_le16(c + KR_ACLLOG_C_MAX_ALLOW));
    ACLLOG_TRACE("timeout value: %u seconds\n", (unsigned)kr_get_le32(c + KR_ACLLOG_C_TIMEOUT));
    ACLLOG_TRACE("DOV: ip address 0x%08x\n", (unsigned)kr_get_le32(c + KR_ACLLOG_C_DOV_ADDR + KR_ACLLOG_IPADDR_ADDR));
    ACLLOG_TRACE("syslog facility: %d, syslog severity: %d\n", (int)c[KR_ACLLOG_C_FACILITY],
                 (int)c[KR_ACLLOG_C_SEVERITY]);
    for (uint32_t s = 0; s < KR_ACLLOG_NUM_SERVERS; s++) {
        const uint8_t *srv = c + KR_ACLLOG_C_SERVERS + s * KR_ACLLOG_SRVR_SIZE;
        uint32_t type = kr_get_le32(srv + KR_ACLLOG_IPADDR_TYPE);
        // Other types print only their number; this includes type 0, the value that the defaults
        // give every server.
        if (type == 1)
            ACLLOG_TRACE("syslog server: IPv4 --  address 0x%08X -- port %dlog-level %d\n",
                         (unsigned)kr_get_le32(srv + KR_ACLLOG_IPADDR_ADDR), (int)kr_get_le16(srv + KR_ACLLOG_SRVR_PORT),
                         (int)kr_get_le16(srv + KR_ACLLOG_SRVR_LOG_LEVEL));
        else
            ACLLOG_TRACE("Address Type %d not supported yet\n", (int)type);
    }
#undef ACLLOG_TRACE
}

// Takes ownership of text, which must come from kr_agent_heap, or be null to clear the address. It
// works without the mutex as well, which the exit relies on after destroying it.
void kr_acllog_set_dov_ip(char *text)
{
    char *old = nullptr;
    bool locked = mutex_acllog_conf != nullptr && krdpa_mutex_lock(mutex_acllog_conf) == 0;
    old = dov_ip;
    dov_ip = text;
    if (locked) krdpa_mutex_unlock(mutex_acllog_conf);
    // Freed after the swap and outside the lock. Readers that copy under the mutex can no longer
    // reach the old text by then.
    if (old != nullptr) kr_heap_free(kr_agent_heap, old);
}

// Gives the shared pointer itself, which the next kr_acllog_set_dov_ip frees. Code running beside
// a configuration update should use the copying function below.
char *kr_acllog_get_dov_ip(void) { return dov_ip; }

void kr_acllog_copy_dov_ip(char out[KR_ACLLOG_DOV_IP_SIZE])
{
    memset(out, 0, KR_ACLLOG_DOV_IP_SIZE);
    bool locked = mutex_acllog_conf != nullptr && krdpa_mutex_lock(mutex_acllog_conf) == 0;
    // One byte less than the buffer, so the zero from the clearing above ends the text. With no
    // address set the result is an empty string.
    if (dov_ip != nullptr) memcpy(out, dov_ip, KR_ACLLOG_DOV_IP_SIZE - 1);
    if (locked) krdpa_mutex_unlock(mutex_acllog_conf);
}

uint32_t kr_acllog_get_curr_config_timeout(void)
{
    // Locks for itself, so it must not be called with mutex_acllog_conf held. Before the mutex
    // exists the value is read without it.
    bool locked = mutex_acllog_conf != nullptr && krdpa_mutex_lock(mutex_acllog_conf) == 0;
    uint32_t t = kr_get_le32(acllog_conf + KR_ACLLOG_C_TIMEOUT);
    if (locked) krdpa_mutex_unlock(mutex_acllog_conf);
    return t;
}

int kr_acllog_ipv4_to_a(uint32_t addr, char *dst, uint32_t size)
{
    // A smaller buffer is refused rather than given a shortened address.
    if (dst == nullptr || size < KR_ACLLOG_DOV_IP_SIZE) return -1;
    // The most significant byte is printed first, so an address with 0x0A on top starts with 10.
    snprintf(dst, KR_ACLLOG_DOV_IP_SIZE, "%u.%u.%u.%u", (unsigned)(addr >> 24), (unsigned)(addr >> 16) & 0xFF,
             (unsigned)(addr >> 8) & 0xFF, (unsigned)addr & 0xFF);
    return 0;
}

// Defaults that hold until the first configuration message arrives. No lock is taken, since init
// calls this before it creates the mutexes.
int init_acllog_conf(void)
{
    // Inside the range that validate accepts, as are the other defaults here.
    kr_put_le32(acllog_conf + KR_ACLLOG_C_TIMEOUT, 300);
    kr_put_le16(acllog_conf + KR_ACLLOG_C_MAX_DENY, 5000);
    kr_put_le16(acllog_conf + KR_ACLLOG_C_MAX_ALLOW, 5000);
    acllog_conf[KR_ACLLOG_C_FACILITY] = 4;
    acllog_conf[KR_ACLLOG_C_SEVERITY] = 6;
    for (uint32_t s = 0; s < KR_ACLLOG_NUM_SERVERS; s++) {
        uint8_t *srv = acllog_conf + KR_ACLLOG_C_SERVERS + s * KR_ACLLOG_SRVR_SIZE;
        // Type 0 makes the helper skip the server, so nothing is sent until a configuration names
        // one. The port and level below only give the entry defined values.
        kr_put_le32(srv + KR_ACLLOG_IPADDR_TYPE, 0);
        kr_put_le32(srv + KR_ACLLOG_IPADDR_ADDR, 0);
        kr_put_le16(srv + KR_ACLLOG_SRVR_PORT, 514);
        kr_put_le16(srv + KR_ACLLOG_SRVR_LOG_LEVEL, 0);
    }
    return 0;
}

// ---- Start and stop ------------------------------------------------------------------------

namespace {

constexpr uint16_t kHelperId = KR_HELPER_ACLLOG;
// How long the stop waits for the helper to end its cycle before it cancels it.
constexpr int kStopWaitMs = 3000;

dpa_helper_t *helper_row(void)
{
    // The table ends at its last row or at the first row with id 0, whichever comes first.
    for (int i = 0; i < KR_DPA_HELPER_ROWS && dpa_helper[i].id != 0; i++)
        if (dpa_helper[i].id == kHelperId) return &dpa_helper[i];
    return nullptr;
}

// Ends with opcode 0, which stops the loop that installs the handlers.
const struct {
    uint32_t opcode;
    kr_agent_handler_t handler;
} acllog_opcodes[] = {
    {MTS_OPC_RIX_MGR_ACLLOG_CONFIG_RIX, kr_acllog_hdl_config},
    {MTS_OPC_RIX_MGR_ACLLOG_CMD_RIX, kr_acllog_hdl_cmd},
    {0, nullptr},
};

// The handler is in place: installed now, or still from an earlier start
// (the stop leaves the handlers installed).
bool handler_installed(uint32_t opcode, kr_agent_handler_t handler)
{
    if (kr_install_agent_handler(opcode, handler) == 0) return true;
    kr_agent_handler_t current = nullptr;
    // After a refused installation, only this very handler already registered for the opcode
    // counts as success; another one there makes the start fail.
    return kr_agent_hash != nullptr && kr_int32hash_tbl_read(kr_agent_hash, opcode, &current) == 0 && current == handler;
}

// The transport handed to the syslog client: open, close, send and timestamp functions, in the
// order that sl_ops_t declares them.
const sl_ops_t acllog_transport = {sl_sock_open, sl_sock_close, sl_sock_send, sl_get_dov_timestamp};

void release_locks(void)
{
    // Copes with a start that got only part of the way: a mutex never created is null and skipped,
    // and a pointer is cleared only once its mutex is destroyed.
    if (mutex_aclflow_q != nullptr && krdpa_mutex_destroy(mutex_aclflow_q) == 0) mutex_aclflow_q = nullptr;
    if (mutex_acllog_conf != nullptr && krdpa_mutex_destroy(mutex_acllog_conf) == 0) mutex_acllog_conf = nullptr;
}

}  // namespace

int kr_acllog_agent_init(void)
{
    static const char *const fn = __func__;
    ACLLOG_DBG("%s: init entered\n", fn);
    for (int i = 0; acllog_opcodes[i].opcode != 0; i++)
        if (!handler_installed(acllog_opcodes[i].opcode, acllog_opcodes[i].handler)) {
            ACLLOG_ERR("DPAACL_INTERNAL_ERROR %s: failed to register handler for opcode %d\n", fn,
                       (int)acllog_opcodes[i].opcode);
            return -1;
        }
    ACLLOG_DBG("%s: session_map initialized\n", fn);
    init_acllog_conf();
    // Clears what an earlier run may have left. The queue has no lock yet, so this has to come
    // before the helper and its notifications start.
    kr_acllog_drop_queue();
    int rc = krdpa_mutex_create(&mutex_acllog_conf);
    // Created only when the first one succeeded; on failure release_locks removes whichever
    // exists.
    if (rc == 0) rc = krdpa_mutex_create(&mutex_aclflow_q);
    if (rc != 0) {
        ACLLOG_ERR("DPAACL_INTERNAL_ERROR %s: failed to create the mutex\n", fn);
        release_locks();
        return rc;
    }
    ACLLOG_DBG("%s: mutex created\n", fn);
    // Opened before the launch, because the helper's sends give up while the handle is null.
    if (sl_open(nullptr, "rq9-acllog", nullptr, &acllog_transport, &acllog_sl_hdl) != 0) {
        ACLLOG_ERR("DPAACL_SYSLOG_ERR %s: error in opening syslog instance...\n", fn);
        release_locks();
        return -1;
    }
    ACLLOG_DBG("%s: syslog client instance created\n", fn);
    dpa_helper_t *row = helper_row();
    if (row != nullptr) {
        // Both functions go into the row before the launch, which is given only the helper's id.
        row->thread_fn = kr_acllog_thread;
        row->notify_fn = kr_acllog_ntfy;
    }
    // Still 1 after an earlier stop. Without this reset, a restarted helper would leave its loop
    // before the first cycle.
    kr_acllog_stop_requested.store(0);
    rc = row != nullptr ? kr_launch_helper(kHelperId) : -1;
    if (rc != 0) {
        ACLLOG_ERR("DPAACL_HELPER_ERR %s: error in launching helper thread\n", fn);
        // Undoes the steps in reverse, so a later init starts from a closed client and no mutexes.
        // The message handlers stay installed.
        sl_close(acllog_sl_hdl);
        acllog_sl_hdl = nullptr;
        release_locks();
        return rc;
    }
    ACLLOG_DBG("%s: helper thread launched\n", fn);
    ACLLOG_DBG("%s; init exiting\n", fn);
    return 0;
}

int kr_acllog_agent_exit(void)
{
    static const char *const fn = __func__;
    dpa_helper_t *row = helper_row();
    // The helper ends its cycle when told; it is cancelled only when it does
    // not within the bound.
    if (row != nullptr && row->thread != nullptr && row->mutex != nullptr && row->cond != nullptr) {
        // The flag is set and signalled under the mutex that the helper holds from its test to its
        // wait, so the signal cannot fall between the two.
        pthread_mutex_lock(row->mutex);
        kr_acllog_stop_requested.store(1);
        pthread_cond_signal(row->cond);
        pthread_mutex_unlock(row->mutex);
        // Checks about once a millisecond, up to 3000 times, and goes on at once when the thread
        // reports its end. A helper busy sending thus gets about three seconds to finish.
        for (int waited = 0; kr_acllog_thread_running() != 0 && waited < kStopWaitMs; waited++) {
            struct timespec ms = {0, 1000000};
            nanosleep(&ms, nullptr);
        }
    }
    int rc = kr_cleanup_helper(kHelperId);
    if (rc != 0) {
        ACLLOG_ERR("DPAACL_HELPER_ERR %s: error in cleaning the helper thread\n", fn);
        // Returns with the client, the queue and the mutexes still in place, as the helper may
        // still be using them.
        return rc;
    }
    sl_close(acllog_sl_hdl);
    acllog_sl_hdl = nullptr;
    // Comes after the helper is gone, since it frees nodes without a lock. What is still queued is
    // discarded, not sent.
    kr_acllog_drop_queue();
    if ((mutex_aclflow_q != nullptr && krdpa_mutex_destroy(mutex_aclflow_q) != 0) ||
        (mutex_acllog_conf != nullptr && krdpa_mutex_destroy(mutex_acllog_conf) != 0)) {
        ACLLOG_ERR("DPAACL_INTERNAL_ERROR %s: failed to destroy the mutex\n", fn);
        return -1;
    }
    mutex_aclflow_q = nullptr;
    mutex_acllog_conf = nullptr;
    // Comes last, with the mutex pointer already null, so the address is cleared and freed without
    // trying to lock a destroyed mutex.
    kr_acllog_set_dov_ip(nullptr);
    return 0;
}
