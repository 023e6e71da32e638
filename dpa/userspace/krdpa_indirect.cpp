// The user side of the data-path call channel: one ioctl per operation on the
// data path's device. The record and the caller's buffers travel as ranges 0,
// 1 and 2 of the device call; the record's pointers carry the ranges' 32-bit
// handles.
#include <fcntl.h>

#include "krdebug.h"
#include "krdpa_indirect.h"
#include "krlog.h"
#include "vmkdev.h"

int kr_dpa_call_fd = -1;

// The device channel carries the longest call: the record and both buffers.
static_assert(KR_DPA_RECORD_SIZE + 2 * KR_DPA_MAX_COPY <= VMKDEV_MAX_CALL_LEN);

int kr_platform_open(void)
{
    kr_dpa_call_fd = vmkdev_open(KR_DPA_DEVICE_PATH, O_RDONLY);
    return kr_dpa_call_fd;
}

int kr_platform_close(void)
{
    if (kr_dpa_call_fd != -1) {
        vmkdev_close(kr_dpa_call_fd);
        kr_dpa_call_fd = -1;
    }
    return 0;
}

int kr_dpa_api_init(void) { return kr_platform_open() < 0 ? -1 : 0; }

int kr_dpa_api_exit(void) { return kr_platform_close(); }

// The channel's own debug lines. The log forwarding's call must not log
// itself: its line would be forwarded by the very same call.
#define KR_DPA_TRACE(op, ...)                                                                       \
    do {                                                                                            \
        if ((op) != KR_LOG_OP_ADD_ENTRY) KR_LOG(kr_debug_print_krdpa_indirect, KR_LVL_DEBUG, __VA_ARGS__); \
    } while (0)

namespace {

enum : unsigned { RANGE_RECORD = 0, RANGE_BUF1 = 1, RANGE_BUF2 = 2, RANGES = 3 };

// A caller's buffer as the data path may reach it.
struct call_buffer {
    void *addr = nullptr;
    uint64_t len = 0;
    uint32_t dir = 0;   // VMKDEV_IN and/or VMKDEV_OUT
};

// Range i of a call has the handle vmkdev_user_address(i), so every buffer
// keeps its slot: one the data path will not copy (no direction, or too long
// for any copy, which the data path refuses before copying) ships empty.
vmkdev_range range_of(const call_buffer &b)
{
    if (b.addr == nullptr || b.len == 0 || b.dir == 0 || b.len > KR_DPA_MAX_COPY) return vmkdev_range{nullptr, 0, 0};
    return vmkdev_range{b.addr, (uint32_t)b.len, b.dir};
}

uint32_t handle_of(const void *buffer, unsigned range)
{
    return buffer != nullptr ? vmkdev_user_address(range) : 0;
}

// Sends the record with the buffers' ranges and reads back the record the
// data path wrote. Returns false when the call did not reach the data path.
// The status goes out as 2, so that a record the data path could not read,
// and so never wrote back, reads as a failure.
bool issue(kr_dpa_indirect_t *di, const call_buffer &b1, const call_buffer &b2)
{
    if (kr_dpa_call_fd < 0) return false;
    di->status = KR_DPA_BAD_ARG;
    uint8_t rec[KR_DPA_RECORD_SIZE];
    kr_dpa_indirect_encode(di, rec);
    vmkdev_range ranges[RANGES] = {{rec, KR_DPA_RECORD_SIZE, VMKDEV_IN | VMKDEV_OUT}, range_of(b1), range_of(b2)};
    unsigned n = ranges[RANGE_BUF2].len != 0 ? 3 : ranges[RANGE_BUF1].len != 0 ? 2 : 1;
    int32_t result = 0;
    uint32_t status = 0;
    if (vmkdev_ioctl(kr_dpa_call_fd, KR_DPA_IOCTL_CALL, vmkdev_user_address(RANGE_RECORD), ranges, n, &result,
                     &status) != 0 ||
        status != 0)
        return false;
    kr_dpa_indirect_decode(rec, di);
    return true;
}

// The record's common part.
kr_dpa_indirect_t record(uint32_t opcode, uint32_t ident, uint32_t flags)
{
    kr_dpa_indirect_t di{};
    di.opcode = (uint16_t)opcode;
    di.version = KR_DPA_VERSION;
    di.flags = (uint8_t)flags;
    di.ident = ident;
    return di;
}

// Buffer 1 as the data path sees it under 'flags'; buffer 2 is output only.
call_buffer buffer1(const kr_dpa_indirect_t &di, void *buffer)
{
    call_buffer b;
    b.addr = buffer;
    b.len = kr_dpa_length1(&di);
    if ((di.flags & KR_DPA_COPY_IN) != 0) b.dir |= VMKDEV_IN;
    if ((di.flags & KR_DPA_COPY_OUT) != 0 && (di.flags & KR_DPA_TWO_BUFFERS) == 0) b.dir |= VMKDEV_OUT;
    return b;
}

call_buffer buffer2(const kr_dpa_indirect_t &di, void *buffer)
{
    call_buffer b;
    b.addr = buffer;
    b.len = kr_dpa_length2(&di);
    if ((di.flags & (KR_DPA_COPY_OUT | KR_DPA_TWO_BUFFERS)) == (KR_DPA_COPY_OUT | KR_DPA_TWO_BUFFERS))
        b.dir = VMKDEV_OUT;
    return b;
}

}  // namespace

int kr_dpa_call_indirect1(uint32_t opcode, uint32_t ident, uint32_t flags, void *buffer, uint32_t size,
                          uint32_t *count)
{
    KR_DPA_TRACE(opcode, "%s: Generating ioctl() for opcode %d\n", __func__, (int)opcode);
    kr_dpa_indirect_t di = record(opcode, ident, flags);
    di.bsize1 = size;
    di.ptr1 = handle_of(buffer, RANGE_BUF1);
    if ((flags & KR_DPA_COUNTED) != 0) {
        if (count == nullptr) {
            KR_DPA_TRACE(opcode, "%s/%d: Failed, opcode %d\n", __FILE_NAME__, __LINE__, (int)opcode);
            return KR_DPA_BAD_ARG;
        }
        di.elements1 = *count;
        di.esize1 = 1;
    }
    if (!issue(&di, buffer1(di, buffer), call_buffer{})) {
        KR_DPA_TRACE(opcode, "%s/%d: Failed: %d, opcode %d\n", __FILE_NAME__, __LINE__, -1, (int)opcode);
        KR_DPA_TRACE(opcode, "di status %d\n", (int)KR_DPA_BAD_ARG);
        return KR_DPA_BAD_ARG;
    }
    return (int)di.status;
}

int kr_dpa_call_indirect2(uint32_t opcode, uint32_t ident, uint32_t flags, void *buffer1_addr, uint32_t size1,
                          uint32_t *count1, void *buffer2_addr, uint32_t size2, uint32_t *count2)
{
    KR_DPA_TRACE(opcode, "%s: Generating ioctl() for opcode %d\n", __func__, (int)opcode);
    kr_dpa_indirect_t di = record(opcode, ident, flags);
    di.bsize1 = size1;
    di.ptr1 = handle_of(buffer1_addr, RANGE_BUF1);
    di.bsize2 = size2;
    di.ptr2 = handle_of(buffer2_addr, RANGE_BUF2);
    if ((flags & KR_DPA_COUNTED) != 0) {
        if (count1 == nullptr || count2 == nullptr) {
            KR_DPA_TRACE(opcode, "%s/%d: Failed, opcode %d\n", __FILE_NAME__, __LINE__, (int)opcode);
            return KR_DPA_BAD_ARG;
        }
        di.elements1 = *count1;
        di.esize1 = 1;
        di.elements2 = *count2;
        di.esize2 = 1;
    }
    if (!issue(&di, buffer1(di, buffer1_addr), buffer2(di, buffer2_addr))) {
        KR_DPA_TRACE(opcode, "%s/%d: Failed, opcode %d\n", __FILE_NAME__, __LINE__, (int)opcode);
        KR_DPA_TRACE(opcode, "di status %d\n", (int)KR_DPA_BAD_ARG);
        return KR_DPA_BAD_ARG;
    }
    return (int)di.status;
}

int kr_dpa_call_indirect_simple(uint32_t opcode, uint32_t ident, uint32_t flags, void *buffer, uint32_t size)
{
    KR_DPA_TRACE(opcode, "%s: Generating ioctl() for opcode %d\n", __func__, (int)opcode);
    kr_dpa_indirect_t di = record(opcode, ident, flags);
    di.bsize1 = size;
    di.ptr1 = handle_of(buffer, RANGE_BUF1);
    if (!issue(&di, buffer1(di, buffer), call_buffer{})) {
        KR_DPA_TRACE(opcode, "%s/%d: Failed\n", __FILE_NAME__, __LINE__);
        return KR_DPA_BAD_ARG;
    }
    return (int)di.status;
}
