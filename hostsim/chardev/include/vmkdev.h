// The client side of the host's character devices, for user programs (the
// agent, the tools, tests). A device path such as
// "/vmfs/devices/char/vmkdriver/dravik" is a Unix socket below the host root
// ($KR_HOST_ROOT); vmkdev_open connects to it and returns a real file
// descriptor: select() on it says readable while the device has data to read.
// Reads, writes and ioctls must go through the calls below. One descriptor is
// used by one thread at a time; different descriptors are independent.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The host root: $KR_HOST_ROOT when set and not empty, else the default
// "/tmp/kr-host-<uid>".
std::string vmkdev_host_root();
// The socket path of a device path: below the root for a path that starts with
// "/vmfs/", unchanged otherwise.
std::string vmkdev_socket_path(const char *device_path);

// Opens the device; 'flags' are the open(2) flags the device sees. Returns the
// descriptor, or -1 with errno: EACCES when the host refused the caller (or the
// socket is not reachable), EBUSY when the device is in use, ENOENT when no
// such device exists, EIO for another refusal (its status in '*status' when
// not null): the host answers VMK_LIMIT_EXCEEDED when the device has no free
// connection, VMK_SHUTTING_DOWN while its module unloads or the host stops.
int vmkdev_open(const char *device_path, int flags, uint32_t *status = nullptr);
// Closes the file (the device's close operation runs). 0, or -1 with errno.
int vmkdev_close(int fd);

// Reads at most 'len' bytes, and at most VMKDEV_MAX_CALL_LEN: the count, or -1
// with errno EIO when the device answered a failure status (given in '*status').
ssize_t vmkdev_read(int fd, void *buf, size_t len, uint32_t *status = nullptr);
// Writes at most 'len' bytes, and at most VMKDEV_MAX_CALL_LEN: the count the
// device took, or -1 as for vmkdev_read.
ssize_t vmkdev_write(int fd, const void *buf, size_t len, uint32_t *status = nullptr);

// A range of the caller's memory shipped with an ioctl. The device sees range i
// at user address vmkdev_user_address(i); its copies reach only these ranges.
enum : uint32_t {
    VMKDEV_IN = 1,   // the device may read it
    VMKDEV_OUT = 2,  // the device may write it; what it writes is copied back
};
struct vmkdev_range {
    void *addr;
    uint32_t len;
    uint32_t dir;  // VMKDEV_IN, VMKDEV_OUT or both
};
// The most memory one call ships, all its ranges together: sized for the
// largest call a module takes, the data path's 48-byte call record with its two
// buffers of at most 262,144 bytes each. The host refuses any message longer
// than such a call needs.
constexpr uint32_t VMKDEV_MAX_CALL_LEN = 48 + 2 * 262144;

// The host's NIC devices ("/vmfs/devices/char/vmkdriver/vmnic1": one per
// uplink that a Linux interface backs) take the ethtool request: ioctl
// VMKDEV_NIC_ETHTOOL, its argument the user address of a 32-byte interface
// request (the interface name in bytes 0 to 15, the user address of the
// ethtool buffer as a little-endian u32 at VMKDEV_NIC_REQ_DATA), the buffer
// shipped too. Only the driver identification (ETHTOOL_GDRVINFO) is answered.
constexpr uint32_t VMKDEV_NIC_ETHTOOL = 0x8946;
constexpr uint32_t VMKDEV_NIC_REQ_LEN = 32, VMKDEV_NIC_REQ_DATA = 16;

// The 32-bit user address of shipped range 'index' (0 to 15).
uint32_t vmkdev_user_address(unsigned index);

// Calls the device's ioctl 'cmd' with argument 'arg' (typically the user
// address of a shipped range) and up to 16 ranges of VMKDEV_MAX_CALL_LEN bytes
// together. 0 when the call reached the device: its status in '*status' and its
// result in '*result' (either may be null); -1 with errno when it did not (bad
// arguments or too much memory: EINVAL, host gone: EPIPE).
int vmkdev_ioctl(int fd, uint32_t cmd, uint32_t arg, const vmkdev_range *ranges, unsigned nranges,
                 int32_t *result, uint32_t *status);
