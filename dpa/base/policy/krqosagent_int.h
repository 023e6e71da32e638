// What the QoS agent's sources share among themselves.
#pragma once

#include <cstdint>

#include "kr_bytes.h"
#include "krlog.h"
#include "krqosagent.h"

// Class 128 (the "DPAQOS_" texts, on by default) and 16 (the "qosagent: " texts).
#define QOS_ERR(...) KR_LOG(kr_debug_print_krqosagent, KR_LVL_LOG, __VA_ARGS__)
#define QOS_DBG(...) KR_LOG(kr_debug_print_krqosagent, KR_LVL_DEBUG, __VA_ARGS__)

constexpr uint32_t KR_QOS_REC = 19;   // the instance record
constexpr uint32_t KR_QOS_REQ = 59;   // the add-instance request
constexpr uint32_t KR_QOS_RESP = 16;  // a response record
constexpr uint32_t KR_QOS_PC_LTL_FIRST = 561, KR_QOS_PC_LTL_LAST = 568;
constexpr uint32_t KR_QOS_UPLINK_FIRST = 17, KR_QOS_UPLINK_LAST = 48;
constexpr uint32_t KR_QOS_MAX_MEMBERS = 8;

// One-buffer and two-buffer data-path calls through the agent's call hooks.
int kr_qosagent_dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count);
int kr_qosagent_dpa2(uint32_t op, uint32_t arg, void *in, uint32_t in_size, void *out, uint32_t out_size);

// The first three words of a response record (host order); the flag is -1.
inline void kr_qos_put_resp(void *resp, uint32_t code, uint32_t site)
{
    if (resp == nullptr) return;
    auto *r = static_cast<uint8_t *>(resp);
    kr_put_le32(r, code);
    kr_put_le32(r + 4, site);
    kr_put_le32(r + 8, 0xFFFFFFFFu);
}

// Appends to a bounded session list; false (and nothing written) when full.
template <typename T, uint32_t N, typename V> inline bool kr_qos_ses_append(kr_qos_ses_list_t<T, N> &l, V v)
{
    if (l.count >= N) return false;
    l.ids[l.count++] = (T)v;
    return true;
}

inline bool kr_qos_is_pc_ltl(uint32_t ltl) { return ltl >= KR_QOS_PC_LTL_FIRST && ltl <= KR_QOS_PC_LTL_LAST; }

// The instance record's fields.
inline uint64_t kr_qos_rec_policy(const uint8_t *r) { return kr_get_le64(r); }
inline uint32_t kr_qos_rec_id(const uint8_t *r) { return kr_get_le32(r + 8); }
inline uint8_t kr_qos_rec_use(const uint8_t *r) { return r[12]; }
inline uint8_t kr_qos_rec_type(const uint8_t *r) { return r[13]; }
inline uint8_t kr_qos_rec_flags(const uint8_t *r) { return r[14]; }
inline uint32_t kr_qos_rec_target(const uint8_t *r) { return kr_get_le32(r + 15); }

// The node id of (tbl, gid), or a new one as kr_alloc_lnode_id gives it
// ('is_new' then set); -1 when there is no room.
int kr_qos_lnode_id_or_new(uint32_t tbl, uint64_t gid, bool *is_new);
// Every entry of both maps free and of no table, their instances freed.
void kr_qos_reset_maps(void);
// Frees a chain of instance nodes.
void kr_qos_free_pinst_list(kr_qos_pinst_node_t **head);
// The instance request of 'node' with the members of its target; the
// members' result as kr_qos_get_channel_members gives it.
int kr_qos_build_inst_req(mts_msg_t *msg, const kr_qos_pinst_node_t *node, uint8_t req[59]);
