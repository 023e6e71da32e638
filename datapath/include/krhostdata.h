// The data path's storage of host and port data in the host's distributed-
// switch properties, through rq9v: the host state and host configuration
// properties of the switch, a port's config property, and the jobs on rq9v's
// helper world that read the host configuration into the features and write
// it back from them.
//
// The host configuration is never read, built, parsed or written in the
// context that reports a change: those contexts only submit a job.
#pragma once

#include <cstdint>

enum : uint8_t {
    KRPLATFORM_HOST_PROP_STATE = 1,    // "com.velmora.wyr.host.state"
    KRPLATFORM_HOST_PROP_CONFIG = 2,   // "com.velmora.wyr.host.config"
};
constexpr uint32_t KR_HOST_DATA_SWITCH_NAME_SIZE = 256;

extern uint32_t kr_debug_print_platform_data;

// Host property 'prop' of the switch: the stored length (0 or more), or -1.
int krplatform_get_host_data(const char *switch_name, uint8_t prop, char *buf, uint32_t len);
// Writes len bytes of data (a zero byte among them) as host property 'prop'. 0, or -1.
int krplatform_save_host_data(const char *switch_name, uint8_t prop, const char *data, uint32_t len);
// A port's config property, by the port's platform port id; the key is not used. 0, or -1.
int krplatform_get_port_data(const char *switch_name, const uint32_t *port_id, const char *key, char *buf,
                             uint32_t len);
int krplatform_save_port_data(const char *switch_name, const uint32_t *port_id, const char *key, const char *data,
                              uint32_t len);

// Property code 0 only: the host configuration read and handed to the
// features / rebuilt from them and stored as the whole 33,792-byte buffer. 0, or -1.
int kr_read_and_process_host_data(uint32_t prop);
int kr_update_host_data(uint32_t prop);

// Submit the read or the update job to the helper world: 0, or the
// submission's failure code (nothing is retried).
int krplatform_read_and_process_host_data(void);
int krplatform_update_host_data(void);
// The jobs themselves; the argument is not read. 0.
int krplatform_read_host_data_job(void *arg);
int krplatform_update_host_data_job(void *arg);
