// Policy download: the transaction framework through which the supervisor
// installs policies in the feature agents (the policy users). Each step is one
// MTS message carrying a TLV-encoded pdl_msg_t; the framework decodes it,
// calls the named user's callback for the step and answers with a response
// code. Sessions, policies and nodes belong to the users; the framework keeps
// only the users' callback tables and the forced statuses of the operator's
// instrumentation.
//
// Locking: none; everything runs on the agent's main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krint32list.h"
#include "krmempool.h"
#include "mts.h"
#include "tlv_utils.h"

extern uint32_t kr_debug_print_krpdlagent;

constexpr uint32_t MTS_OPC_PDL = 9060;      // 16-bit TLV headers
constexpr uint32_t MTS_OPC_PDL32 = 148511;  // 32-bit TLV headers
constexpr uint32_t PDL_VERSION = 1;
constexpr uint32_t PDL_E_INVALID_ARG = 73;

// PDL opcodes: requests and the response values sent back.
enum : uint32_t {
    PDL_OPC_OPEN = 4, PDL_OPC_OPEN_OK = 5, PDL_OPC_OPEN_FAIL = 6,
    PDL_OPC_ADD_NODE = 7, PDL_OPC_DEL_NODE = 8, PDL_OPC_REPLACE_NODE = 9,
    PDL_OPC_ADD_POLICY = 10, PDL_OPC_DEL_POLICY = 11, PDL_OPC_REPLACE_POLICY = 12,
    PDL_OPC_ADD_INST = 13, PDL_OPC_DEL_INST = 14, PDL_OPC_REPLACE_INST = 15,
    PDL_OPC_VERIFY = 16, PDL_OPC_VERIFY_OK = 17, PDL_OPC_VERIFY_FAIL = 18,
    PDL_OPC_COMMIT = 19, PDL_OPC_COMMIT_OK = 20, PDL_OPC_COMMIT_FAIL = 21,
    PDL_OPC_ABORT = 22, PDL_OPC_ABORT_OK = 23, PDL_OPC_ABORT_FAIL = 24,
    PDL_OPC_RESERVED_25 = 25,
    PDL_OPC_STATS = 26, PDL_OPC_STATS_RSP = 27,
    PDL_OPC_PROGRAM = 37, PDL_OPC_PROGRAM_OK = 38, PDL_OPC_PROGRAM_FAIL = 39,
    PDL_OPC_VERIFY_RECOVERABLE = 40,
    PDL_OPC_VERSION_MISMATCH = 3,
};

// Policy users.
enum : uint32_t {
    PDL_USER_ACL = 3, PDL_USER_QOS = 4, PDL_USER_NETFLOW = 5, PDL_USER_ACLQOS = 6,
    PDL_USER_DHCP = 7, PDL_USER_VSIM = 8,
};

// The verify result record a user may hand back: {error code, line, fatal}.
constexpr uint32_t PDL_VERIFY_NO_ERROR = 1000;
constexpr int PDL_STATUS_RECOVERABLE = -2;

// ---- Records (in memory, host order) ------------------------------------------

// TLV 1..7: version, a second word carried as is, opcode, user, session id,
// policy id, node id.
struct pdl_msg_header_t {
    uint32_t version;
    uint32_t word2;
    uint32_t opcode;
    uint32_t user;
    uint64_t session_id;
    uint64_t policy_id;
    uint64_t node_id;
};
static_assert(sizeof(pdl_msg_header_t) == 40);
static_assert(offsetof(pdl_msg_header_t, session_id) == 16 && offsetof(pdl_msg_header_t, node_id) == 32);

// TLV 1 the header, 2 the payload length, 3 the payload bytes (a buffer from
// the agent heap). payload_held is not carried: it counts the bytes the
// decoder put into the buffer, so that a payload length that promises more
// than arrived can be refused.
struct pdl_msg_t {
    pdl_msg_header_t hdr;
    uint32_t payload_len;
    uint32_t payload_held;
    uint8_t *payload;
};
static_assert(offsetof(pdl_msg_t, payload_len) == 40 && offsetof(pdl_msg_t, payload) == 48);

// TLV 1 a word, 2 the data length, 3 the data (agent heap); data_held as
// payload_held above.
struct pdl_usr_node_wrap_t {
    uint32_t word;
    uint32_t data_len;
    uint32_t data_held;
    uint8_t *data;
};
static_assert(offsetof(pdl_usr_node_wrap_t, data) == 16);

extern tlvu_table_t pdl_msg_hdr_tbl[];
extern tlvu_table_t pdl_msg_tbl[];
extern tlvu_table_t pdl_usr_node_tbl[];

// Presets: version 1 and zeros (header and message), zeros (node). 73 for a
// null record or a size other than the record's.
uint32_t pdl_msg_hdr_init(void *record, uint32_t size);
uint32_t pdl_msg_init(void *record, uint32_t size);
uint32_t pdl_usr_node_wrap_init(void *record, uint32_t size);

// Variable fields, handed to the TLV engine by the tables.
uint32_t pdl_msg_payload_tlv_data_sz(const void *record);
uint32_t pdl_msg_payload_struct_to_tlv(const void *record, uint32_t convert, void **value, uint32_t *length,
                                       uint32_t *must_free);
uint32_t pdl_msg_payload_tlv_to_struct(void *record, const void *bytes, uint32_t length, uint32_t convert);
uint32_t pdl_usr_node_tlv_data_sz(const void *record);
uint32_t pdl_usr_node_struct_to_tlv(const void *record, uint32_t convert, void **value, uint32_t *length,
                                    uint32_t *must_free);
uint32_t pdl_usr_node_tlv_to_struct(void *record, const void *bytes, uint32_t length, uint32_t convert);

// ---- Codec sets: the TLV engine with each record's table, 16- and 32-bit headers ----

#define PDL_CODEC_DECLS(P, T, ITR, TYPE)                                                                        \
    uint32_t P##_to_tlv(const T *record, uint8_t **p_tlv_array, uint32_t *allocated_length, uint32_t headroom, \
                        uint32_t *used_length, uint32_t flags);                                                 \
    uint32_t P##_to_struct(T **p_record, const uint8_t *tlv_array, int32_t tlv_len, uint32_t flags);           \
    uint32_t P##_get_tlv_sz(const T *record);                                                                   \
    int32_t P##_get_struct_sz(const uint8_t *tlv_array, int32_t tlv_len);                                      \
    uint32_t P##_get_field(void *field, const uint8_t *tlv_array, int32_t tlv_len, TYPE tlv_type, uint32_t flags); \
    uint32_t P##_field_itr_init(ITR *itr, const uint8_t *tlv_array, int32_t tlv_len, uint32_t flags, TYPE tlv_type); \
    uint32_t P##_field_get_next(void *element, ITR *itr);

PDL_CODEC_DECLS(pdl_msg, pdl_msg_t, tlvu_field_itr_t, uint16_t)
PDL_CODEC_DECLS(pdl_msg32, pdl_msg_t, tlvu32_field_itr_t, uint32_t)
PDL_CODEC_DECLS(pdl_msg_hdr, pdl_msg_header_t, tlvu_field_itr_t, uint16_t)
PDL_CODEC_DECLS(pdl_msg_hdr32, pdl_msg_header_t, tlvu32_field_itr_t, uint32_t)
PDL_CODEC_DECLS(pdl_usr_node, pdl_usr_node_wrap_t, tlvu_field_itr_t, uint16_t)
PDL_CODEC_DECLS(pdl_usr_node32, pdl_usr_node_wrap_t, tlvu32_field_itr_t, uint32_t)
#undef PDL_CODEC_DECLS

// ---- Users' callback tables ----------------------------------------------------

// status = callback(dov id, message, session id, policy id, node id, payload,
// payload length, &out payload, &out length). 0 success; -2 from verify:
// failed but recoverable. A response payload handed back comes from the agent
// heap and is freed by the framework.
typedef int (*kr_pdl_callback_t)(uint32_t dov_id, mts_msg_t *msg, uint64_t session_id, uint64_t policy_id,
                                 uint64_t node_id, uint8_t *payload, uint32_t payload_length, void **out_payload,
                                 uint32_t *out_length);

// One row: searched from the first, the first matching opcode wins.
struct kr_pdl_callback_row_t {
    uint32_t pdl_opcode;
    kr_pdl_callback_t callback;
};

// What the registry keeps per user.
struct kr_pdl_registration_t {
    uint32_t rows;
    const kr_pdl_callback_row_t *table;
};

extern kr_mempool_t *kr_pdl_agent_pool;
extern kr_int32hash_tbl_t *kr_pdl_agent_hash;
extern uint32_t instrumented_user;
extern int32_t instrumented_status[4];   // verify, commit, abort, program
extern uint32_t instrumented_retry_count;

int kr_pdl_agent_init(void);
int kr_pdl_agent_exit(void);
int kr_pdl_agent_do_exit(int code);
int kr_pdl_agent_pool_init(void);
int kr_pdl_agent_hash_init(void);
int kr_pdl_agent_pool_destroy(void);
int kr_pdl_agent_hash_destroy(void);

int kr_install_pdl_callback_table(uint32_t user, uint32_t row_count, const kr_pdl_callback_row_t *table);
int kr_uninstall_pdl_callback_table(uint32_t user);
int kr_debug_callback_table(uint32_t user);
int kr_pdl_instrument_code(uint32_t opcode, int32_t status, uint32_t user);

int kr_pdl_handler(mts_msg_t *msg, uint32_t mts_opcode, uint8_t *payload, uint32_t length);
int kr_pdl_get_message(uint32_t mts_opcode, const uint8_t *payload, uint32_t length, pdl_msg_t *record);
int pdl_generate_and_send_response(mts_msg_t *msg, uint32_t mts_opcode, const pdl_msg_t *response);

// What the framework uses of the supervisor-connection agent (built elsewhere).
int kr_get_dov_mac_hash(mts_msg_t *msg, uint32_t *hash_out);
int kr_hr_mode_is_reconnect(void);
int kr_hr_set_config_fail(void);
