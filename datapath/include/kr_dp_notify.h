// The data path's notifications to the agent: the registry of in-module
// handlers and agent registrations, the sending entry, the frame that carries
// a notification to the agent on the layer-2 device module's device 0, and the
// senders of the types this module's control interfaces own.
//
// Sending takes no lock and may run in any context of the data path; a sender
// learns 0 only when the frame was queued on device 0.
#pragma once

#include <cstdint>

#include "krdpa_contract.h"

// ---- Types and their records -------------------------------------------------------------

constexpr uint32_t KR_DP_NOTIFY_TYPES = 39;          // types 0 to 38
constexpr uint32_t KR_DP_NOTIFY_HANDLERS = 16;       // in-module handlers per type
constexpr uint32_t KR_DP_NOTIFY_MAX_LEN = 1024;      // data bytes of one notification

enum : uint32_t {
    KR_DP_NOTIFY_LINK_STATE = 1,       // 16 bytes: u32 LTL, duplex, speed, link state
    KR_DP_NOTIFY_ATTACH = 2,           // 457 bytes: the attach record
    KR_DP_NOTIFY_DOMAIN_ID = 4,        // 4 bytes: u32 domain id
    KR_DP_NOTIFY_NF_AGED = 5,          // 20 + n x record bytes: an aged-record buffer of one section
    KR_DP_NOTIFY_SMAC_AGED = 6,        // 16 bytes
    KR_DP_NOTIFY_NF_MON_DELETED = 7,   // 8 bytes: u32 monitor id, u32 table id
    KR_DP_NOTIFY_SYSLOG = 8,           // 856 bytes
    KR_DP_NOTIFY_DVS_STATUS = 12,      // 4 bytes: u32 status (0 down)
    KR_DP_NOTIFY_SMAC_LEARN = 14,      // 20 bytes
    KR_DP_NOTIFY_SMAC_LEARN_BATCH = 17,  // 204 bytes
    KR_DP_NOTIFY_IP_QUERY = 27,        // 4 bytes: u32 LTL
    KR_DP_NOTIFY_ATTACH_UPDATE = 31,   // 457 bytes: the attach record with operation 3
    KR_DP_NOTIFY_VXLAN_MAC_AGED = 36,  // 16 bytes
};

// Record sizes of the senders below; every record is little-endian.
constexpr uint32_t KR_LINK_STATE_NOTIFY_SIZE = 16;
constexpr uint32_t KR_MAC_AGED_NOTIFY_SIZE = 16;
constexpr uint32_t KR_SMAC_LEARN_NOTIFY_SIZE = 20;
constexpr uint32_t KR_SMAC_BATCH_NOTIFY_SIZE = 204;
constexpr uint32_t KR_SYSLOG_NOTIFY_SIZE = 856;   // u32 severity, char tag[50], char text[800], 2 spare
constexpr uint32_t KR_SYSLOG_TAG_OFF = 4;
constexpr uint32_t KR_SYSLOG_TAG_SIZE = 50;
constexpr uint32_t KR_SYSLOG_TEXT_OFF = 54;
constexpr uint32_t KR_SYSLOG_TEXT_SIZE = 800;
static_assert(KR_SYSLOG_TEXT_OFF + KR_SYSLOG_TEXT_SIZE + 2 == KR_SYSLOG_NOTIFY_SIZE);

// The attach record's layout: krdpa_contract.h.
constexpr uint32_t KR_ATTACH_OP_ATTACH = 1;

// ---- The notification frame ----------------------------------------------------------------

// 802.3 header, LLC/SNAP, AIPC header, MTS header and the type word: the data
// follows at offset 110.
constexpr uint32_t KR_NOTIFY_FRAME_HDR_SIZE = 110;
constexpr uint32_t KR_NOTIFY_FRAME_TYPE_OFF = 106;
constexpr uint32_t KR_NOTIFY_MTS_OPCODE = 9040;
constexpr uint32_t KR_NOTIFY_MTS_SRC_SAP = 800;

// The two message counters of the frames: each is advanced before use, so
// the first frame carries 1 in both; the AIPC one skips 0 when it wraps.
// Tests may set them.
void kr_notify_set_msg_ids(uint32_t aipc, uint32_t mts);

// ---- Registry -----------------------------------------------------------------------------------

// An in-module handler: called with the notification's data, in the sender's
// context, before the notification is framed.
typedef void (*kr_notify_handler_t)(void *data);

struct kr_notify_reg_t {
    uint8_t count;      // handlers registered, 0 to 16
    uint8_t dpacount;   // the agent's registrations (operations 138 and 139); kept only
    kr_notify_handler_t handlers[KR_DP_NOTIFY_HANDLERS];
    uint32_t values[KR_DP_NOTIFY_HANDLERS];   // given with each handler; kept only
};
extern kr_notify_reg_t kr_notify_table[KR_DP_NOTIFY_TYPES];

// The data path's start: clears the table. Both 0.
int kr_notify_init(void);
int kr_notify_exit(void);
// The port and attach notifications' starts and stops: they keep no state of
// their own. All 0.
int kr_port_notify_init(void);
int kr_port_notify_exit(void);
int kr_attach_notify_init(void);
int kr_attach_notify_exit(void);
// 0, or -1 for no handler, a type beyond 38 or a type with 16 handlers.
int kr_dp_register_notification(uint32_t type, kr_notify_handler_t handler, uint32_t value);
// Removes the type's last registered handler ('handler' must be given). 0, or
// -1 for no handler or a type beyond 38.
int kr_dp_unregister_notification(uint32_t type, kr_notify_handler_t handler);

// Operations 138 and 139: buffer 1 holds the u32 type. 0, or 2 for a type
// beyond 38 and for a deregistration below 0.
int kr_register_notification(uint32_t arg, const void *buf);
int kr_deregister_notification(uint32_t arg, const void *buf);

// ---- Sending ---------------------------------------------------------------------------------------

// Sends notification 'type' (below 39) with 'len' bytes of 'data' (at most
// 1024; the data must be given even for 0 bytes): runs the type's in-module
// handlers, then queues the frame for the agent. 0 once queued; -1 when
// refused (bad arguments) or not queued (no memory, the device's queue full).
int kr_dp_send_notify(uint32_t type, void *data, uint32_t len);
// Frames the notification with the host card's addresses and hands it on. 0
// once queued, -1 otherwise.
int kr_dpa_api_send_notification(uint32_t type, const void *data, uint32_t len);
// Builds the frame in a heap buffer and queues it on device 0. 0 or -1.
int kr_platform_send_notification(uint32_t type, const void *data, uint32_t len, const uint8_t *smac,
                                  const uint8_t *dmac, uint32_t card, uint32_t domain);
// Writes the frame of 110 + 'len' bytes into 'frame' with the given message
// numbers (the pure part of the above).
void kr_notify_frame_build(uint8_t *frame, uint32_t type, const void *data, uint32_t len, const uint8_t *smac,
                           const uint8_t *dmac, uint32_t card, uint32_t domain, uint32_t aipc_id, uint32_t mts_id);

// ---- Senders -------------------------------------------------------------------------------------------
// Each hands its record to kr_dp_send_notify with its type and length and logs
// when that fails; the caller keeps its record.

// Type 1. The send's result.
int kr_datapath_link_state_update(uint32_t ltl, uint32_t duplex, uint32_t speed, uint32_t link_state);
// Type 2: records the port's supervisor role first (attach, operation 1) or
// forgets it (any other operation), then sends; on success the IP database
// hears of it. 0, or -1 (no record, or the send failed).
int kr_datapath_attach(const uint8_t *record);
// Type 4.
void kr_datapath_card_domain_id_changed(uint32_t domain);
// Type 6 and type 36 (16 bytes each).
void kr_datapath_smac_aged_notfn(uint8_t *payload);
void kr_datapath_vxlan_mac_aged_notfn(uint8_t *payload);
// Type 8: severity, the tag (49 characters kept) and the formatted text (799).
void kr_datapath_syslog_print(uint32_t severity, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Type 12: non-zero while the host's distributed switch is up.
void kr_dvs_status_changed(uint32_t status);
// Type 14 (20 bytes) and type 17 (204 bytes).
void kr_datapath_smac_new_learn_notif(uint8_t *record);
void kr_datapath_batched_smac_new_learn_notif(uint8_t *payload);

// Log classes of the senders' and the delivery's messages.
extern uint32_t kr_debug_print_krnotify;
