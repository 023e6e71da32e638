// SSH key synchronisation with the supervisors (opcode 148551): the
// answering side installs a supervisor user's public key through the host's
// update script and answers with the host's public host key; the requesting
// side builds a request from a local key and keeps a peer's host key. Every
// path lies below the host root. Lines go to the standard output, which is
// the agent's log.
//
// Locking: none; the agent's main thread (the update script is its only
// child, waited for within sm_ssh_cmd_timeout_ms).
#pragma once
#include <cstdint>
#include <string>

#include "sm_ssh_codecs.h"

constexpr uint32_t SM_SSH_OK = 0;
constexpr uint32_t SM_SSH_E_INVALID = 0x42380003;
constexpr uint32_t SM_SSH_E_CMD = 0x4238000F;
constexpr uint32_t SM_SSH_E_ERRNO = 0x82380000;
inline uint32_t sm_ssh_errno(int e) { return SM_SSH_E_ERRNO + ((uint32_t)e & 0xFFF); }

constexpr uint32_t SM_SSH_USER_MAX = 31;   // characters, without the zero
constexpr uint32_t SM_SSH_KEY_MAX = 511;
constexpr uint32_t SM_SSH_PREFIX_MAX = 127;

constexpr const char *SM_SSH_USER_KEY_DIR = "/tmp/sm/remote_user_keys";
constexpr const char *SM_SSH_HOST_KEY_DIR = "/tmp/sm/remote_host_keys";
constexpr const char *SM_SSH_LOCAL_HOST_KEY = "/ulbo/etc/ssh_host_rsa_key.pub";
constexpr const char *SM_SSH_LOCAL_ROOT_KEY = "/root/.ssh/id_rsa.pub";
constexpr const char *SM_SSH_LOCAL_ADMIN_KEY = "/var/home/admin/.ssh/id_rsa.pub";
constexpr const char *SM_SSH_UPDATE_SCRIPT = "/ulbo/bin/sm_ssh_update.sh";
// The setting naming the update script; unset or empty: the script's path
// below the host root.
constexpr const char *SM_SSH_UPDATE_SETTING = "KR_SSH_UPDATE_SCRIPT";

// How long the handler waits for the update script before it kills it and
// its children (the agent's loop is blocked meanwhile).
extern uint32_t sm_ssh_cmd_timeout_ms;

std::string sm_ssh_host_path(const char *path);
std::string sm_ssh_script_path(void);
std::string sm_ssh_user_key_path(uint16_t slot);
std::string sm_ssh_host_key_path(uint16_t slot);

// A plain login name: letters, digits, '.', '_', '-', not starting with '-',
// 1 to 31 characters.
bool sm_ssh_valid_user_name(const char *name);
// One public-key line: a key type, its base64 blob (which names the same
// type) and an optional comment; no options, no control characters.
bool sm_ssh_valid_key_line(const char *key);

// ---- The answering side ----
uint32_t sm_ssh_process_req_n_get_resp(uint16_t slot, const sm_ssh_sync_req_t *request, sm_ssh_sync_rsp_t *answer);
uint32_t sm_ssh_update_ssh_info(uint16_t slot, const char *user_name, const char *user_key, const char *host_key);
uint32_t sm_ssh_write_usr_key(uint16_t slot, const char *key, uint32_t length);
uint32_t sm_ssh_write_host_key(uint16_t slot, const char *key, uint32_t length);
// Writes one key file (mode 0644) in an owner-only key folder, never through
// a symbolic link.
uint32_t sm_ssh_write_ssh_file(const char *path, const char *prefix, uint32_t prefix_length, const char *data,
                               uint32_t data_length);
// '*buffer' null: a block of the process heap (free) is allocated; else the
// file must be shorter than '*length'. A final CR or LF becomes a zero.
uint32_t sm_ssh_read_ssh_key(const char *path, char **buffer, uint32_t *length);
uint32_t sm_ssh_read_local_host_key(char **buffer, uint32_t *length);
uint32_t sm_ssh_read_local_root_key(char **buffer, uint32_t *length);
uint32_t sm_ssh_read_local_admin_key(char **buffer, uint32_t *length);
uint32_t sm_ssh_update_ssh_authorized_keys(const char *user_name);
uint32_t sm_ssh_update_ssh_known_hosts(void);
// 'argv': the program and its arguments, null-terminated. 0 on a normal exit
// with code 0, else the wait status (-1 when it could not start).
int sm_ssh_system_cmd(const char *const *argv);
// Runs argv[0] with argv in a session of its own, without a shell, under a
// keeper process that is the subreaper of all it starts; its wait status, -1
// when nothing could be started, 127 in bits 8 to 15 when the program could
// not be executed. A child still running after sm_ssh_cmd_timeout_ms is
// killed with everything it started, also what left its session or group.
int my_system(const char *const *argv, const char *out_file, const char *err_file);

// ---- The requesting side ----
uint32_t sm_ssh_init_ssh_sync_req(sm_ssh_sync_req_t *request, const char *user_name);
uint32_t sm_ssh_process_ssh_key_exchg_response(uint16_t slot, const sm_ssh_sync_rsp_t *answer);
uint32_t sm_ssh_update_host_ip(uint16_t slot, const char *address);

// ---- The text fields' converters ----
uint32_t sm_ssh_sync_req_user_name_to_tlv(const void *record, uint32_t convert, void **value, uint32_t *length,
                                          uint32_t *must_free);
uint32_t sm_ssh_sync_req_user_name_get_tlv_sz(const void *record);
uint32_t sm_ssh_sync_req_user_name_to_struct(void *record, const void *value, uint32_t length, uint32_t convert);
uint32_t sm_ssh_sync_req_ssh_userid_to_tlv(const void *record, uint32_t convert, void **value, uint32_t *length,
                                           uint32_t *must_free);
uint32_t sm_ssh_sync_req_ssh_userid_get_tlv_sz(const void *record);
uint32_t sm_ssh_sync_req_ssh_userid_to_struct(void *record, const void *value, uint32_t length, uint32_t convert);
uint32_t sm_ssh_sync_rsp_ssh_hostid_to_tlv(const void *record, uint32_t convert, void **value, uint32_t *length,
                                           uint32_t *must_free);
uint32_t sm_ssh_sync_rsp_ssh_hostid_get_tlv_sz(const void *record);
uint32_t sm_ssh_sync_rsp_ssh_hostid_to_struct(void *record, const void *value, uint32_t length, uint32_t convert);
