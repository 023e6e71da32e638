// The version demultiplexer of the messages the module sends its supervisors
// on its own initiative: one sender table per message version, and the
// operations that pick, per supervisor, its version's sender and node id.
//
// Locking: none; the agent's main thread only.
#pragma once
#include <cstdint>

#include "krdovinfo_api.h"

struct api_info {
    uint32_t version;
    void (*send_nodeid_req)(void);
    void (*send_dov_heartbeat)(uint32_t node);
    int32_t (*send_attach_pending_notify)(void *attach, uint32_t node);
    int32_t (*send_detach_pending_notify)(void *attach, uint32_t node);
    void (*send_vmotion_event_notify)(uint32_t event, uint32_t port, uint8_t a, const char *uuid, uint8_t b,
                                      uint32_t node);
    int32_t (*send_link_notif)(uint32_t link_up, void *port, uint32_t ltl, uint32_t node);
    void (*send_smac_new_learn_notify)(const void *entry, uint32_t node);
    void (*send_smac_aged_notify)(const void *entry, uint32_t node);
};

constexpr uint32_t KR_DOV_API_VERSIONS = 2;
extern const api_info *api_info_tbl[KR_DOV_API_VERSIONS];

int kr_demux_api_register(const api_info *table);
int kr_rix_api_init(void);
int kr_rix_api_exit(void);
void kr_demux_send_nodeid_req(kr_mac_t mac);
int kr_demux_check_n_send_dov_heartbeat(uint32_t *last);
int kr_demux_send_attach_pending_notify(void *attach, kr_mac_t mac);
int kr_demux_send_detach_pending_notify(void *attach, kr_mac_t mac);
int kr_demux_send_vmotion_event_notify(uint32_t event, uint32_t port, uint8_t a, const char *uuid, uint8_t b);
int kr_demux_send_link_notif(uint32_t link_up, void *port, uint32_t ltl);
int kr_demux_send_smac_new_learn_notify(const void *entry, uint32_t filter);
int kr_demux_send_smac_aged_notify(const void *entry);

// The senders of the current message set.
void kr_send_nodeid_req(void);
void kr_send_dov_heartbeat(uint32_t node);
int32_t kr_send_attach_pending_notify(void *attach, uint32_t node);
int32_t kr_send_detach_pending_notify(void *attach, uint32_t node);
void kr_send_vmotion_event_notify(uint32_t event, uint32_t port, uint8_t a, const char *uuid, uint8_t b,
                                  uint32_t node);
int32_t kr_send_notif(uint32_t link_up, void *port, uint32_t ltl, uint32_t node);
void kr_send_smac_new_learn_notify(const void *entry, uint32_t node);
void kr_send_smac_aged_notify(const void *entry, uint32_t node);
