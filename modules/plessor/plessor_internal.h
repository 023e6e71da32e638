// What plessor's sources share: the module record, the slot table and the
// module's log. White-box tests include it too.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "plessor.h"
#include "vmkapi.h"
#include "vmkapi_pkt.h"
#include "vmkapi_port.h"

constexpr uint32_t L2_SLOTS = 9;
constexpr uint32_t L2_NAME_SIZE = 32;
constexpr uint32_t L2_PORTSET_NAME_SIZE = 64;
constexpr uint16_t L2_MAJOR = 95;
#define L2_DEVICE_PREFIX "_$none$l2"
#define PLESSOR_VERSION "4.2.1.2.2.2.0-3.2.1"

// ioctl commands of a device (argument: the caller's address of 6 bytes).
enum : uint32_t {
    L2_DEVICE_SET_MAC_ADDR = 1,
    L2_DEVICE_UPDATE_ETH_FRP = 5,
};

// The most notifications device 0 keeps by default (the parameter
// notifyQueueMax): about 4.5 MiB of frames of the largest kind, while the
// agent reads them at least once a second.
constexpr int32_t L2_NOTIFY_QUEUE_DEFAULT = 4096;
// The most frames from the switch a device keeps by default (the parameter
// cpQueueMax): a dozen of the supervisor's largest messages, about 1.5 MiB,
// where the agent reads a frame on every turn of its loop.
constexpr int32_t L2_CP_QUEUE_DEFAULT = 1024;

struct l2Slot {
    char name[L2_NAME_SIZE];
    uint16_t major;
    uint16_t minor;
    // Open and connected state and the port are read without the lock by the
    // switch and the agent at once.
    std::atomic<uint8_t> inUse;
    std::atomic<uint8_t> connected;
    std::atomic<vmk_PortID> portID;
    vmk_Lock lock;               // "l2": the two queues and the MAC
    vmk_PktList cpList;          // frames the switch delivered to the port
    vmk_PktList notifyList;      // the data path's notification frames (slot 0)
    uint8_t mac[6];
    char *portsetName;           // the portset of the last connection (64 bytes)
    vmk_Portset *portset;        // and its handle, for a caller that holds it
    vmk_CharDev charDev;
    // Notifications refused while the queue was full: in all, and since the
    // host log last heard of it (under the lock).
    uint64_t notifyDropped;
    uint64_t notifyDroppedUnreported;
    uint64_t notifyDropReportUs;   // uptime of the last report, 0 for none
    // The same for frames from the switch refused by a full control queue.
    uint64_t cpDropped;
    uint64_t cpDroppedUnreported;
    uint64_t cpDropReportUs;
};

struct l2Module {
    vmk_ModuleID moduleID;
    vmk_LogComponent log;
    vmk_LockDomainID lockDomain;
};

extern l2Module l2;
extern l2Slot l2Slots[L2_SLOTS];
// Which queue a read serves first while both hold frames: 1 notifications.
// One flag for all devices, flipped by reads of any of them under their own
// locks: hence atomic.
extern std::atomic<int> l2NotifyTurn;
// The most frames on device 0's notification queue and on a device's control
// queue (module parameters).
extern int32_t notifyQueueMax;
extern int32_t cpQueueMax;

extern uint32_t kr_debug_print_plessor;
extern uint32_t kr_debug_print_plessor_socket;

// Message classes of the debug words.
constexpr uint32_t L2_ERR = 0x80;
constexpr uint32_t L2_TRACE = 0x10;

// Logs under 'word' when 'cls' is set in it: through the data path while it
// is registered and logging is on, else to the module's own host log (at most
// 25 lines a second, shared with the data path while it is registered).
void l2_log(const uint32_t &word, uint32_t cls, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Straight to the module's host log, no debug word, no limit.
void l2_host_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The logging state back to the module's own (the module's start and stop).
void l2_log_reset(void);

#define L2_ERROR(...) l2_log(kr_debug_print_plessor, L2_ERR, __VA_ARGS__)
#define L2_TRACE_MSG(...) l2_log(kr_debug_print_plessor, L2_TRACE, __VA_ARGS__)

// Takes the frame a read of 'slot' would return, oldest first, alternating
// between the queues as the turn flag says; null when both are empty.
// '*notification' tells which queue it came from. The caller releases it.
vmk_PktHandle *l2_take_frame(l2Slot *slot, bool *notification);
// The port's output function: clones the frames the switch delivers into the
// control queue while the device is open (0xbad0001 when it is not, 0xbad0017
// when a clone fails; the clones made stay queued). A full queue refuses the
// rest of the list, counted and logged (VMK_LIMIT_EXCEEDED). The frames stay
// the host's.
VMK_ReturnStatus l2Rx(vmk_PortID port, void *slot, vmk_PktList frames);
// The socket part's stop (the module's stop closes both sockets).
void kr_socket_stop(void);
