// The dispatcher of the data path's call records and the device "dravik" that
// carries them. Every refusal logs once, where it is decided, and leaves the
// data path untouched unless the handler already ran.
#include <cstring>
#include <mutex>

#include "krdatapath.h"
#include "krporttable.h"
#include "rq9v.h"
#include "kr_platform.h"
#include "krdebug.h"
#include "krdpa_call.h"
#include "krdpa_contract.h"
#include "krheap.h"
#include "krlog.h"

uint32_t kr_debug_print_krdp_indirect = KR_DEBUG_DEFAULT;

namespace {

constexpr uint32_t KR_DPA_STACK_BUF = 64;

#define KR_DPI_TRACE(...) KR_LOG(kr_debug_print_krdp_indirect, KR_LVL_DEBUG, __VA_ARGS__)
#define KR_DPI_ERR(...) KR_LOG(kr_debug_print_krdp_indirect, KR_LVL_LOG, __VA_ARGS__)

// The source name that assertion reports of the dispatcher carry, and the
// name its messages give.
constexpr const char *KR_DPI_SOURCE = "krdp_indirect";
constexpr const char *KR_DPI_CALL_NAME = "kr_handle_dpa_call";

const kr_dpa_op_t *lookup_in(const kr_dpa_op_t *table, uint32_t opcode)
{
    if (opcode > KR_DPA_MAX_OPCODE) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "%s: Invalid opcode: %u\n", "kr_dpa_op_table_lookup", opcode);
        return nullptr;
    }
    const kr_dpa_op_t *op = &table[opcode];
    if (op->handler == nullptr) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "%s: Opcode %u (function %s) is NULL\n", "kr_dpa_op_table_lookup",
                       opcode, op->name != nullptr ? op->name : "");
        return nullptr;
    }
    return op;
}

void dump_record(const kr_dpa_indirect_t &di)
{
    KR_DPI_TRACE("Opcode:                 %u\n", di.opcode);
    KR_DPI_TRACE("ident:                  %u\n", di.ident);
    KR_DPI_TRACE("Version:                %u\n", di.version);
    KR_DPI_TRACE("Flags:                  %d\n", di.flags);
    KR_DPI_TRACE("bsize1:                 %u\n", di.bsize1);
    KR_DPI_TRACE("bsize2:                 %u\n", di.bsize2);
    KR_DPI_TRACE("elements1:              %u\n", di.elements1);
    KR_DPI_TRACE("elements2:              %u\n", di.elements2);
    KR_DPI_TRACE("esize1:                 %u\n", di.esize1);
    KR_DPI_TRACE("esize2:                 %u\n", di.esize2);
}

// What the handler's third argument is under 'flags', in the dispatcher's
// order of precedence.
enum third_arg { THIRD_COUNT, THIRD_BUF2, THIRD_NONE };

third_arg third_of(uint8_t flags)
{
    if ((flags & KR_DPA_COUNTED) != 0) return THIRD_COUNT;
    if ((flags & KR_DPA_TWO_BUFFERS) != 0) return THIRD_BUF2;
    if ((flags & KR_DPA_ARG_ONLY) != 0) return THIRD_NONE;
    return THIRD_COUNT;
}

// Handlers are not told their buffers' lengths: the call must give the
// handler every argument it takes and buffers at least as long as the records
// it reads and writes.
bool call_fits(const kr_dpa_op_t *op, const kr_dpa_indirect_t &di, uint64_t len1, uint64_t len2)
{
    const kr_dpa_sizes_t &s = op->sizes;
    if (!s.known) return false;
    third_arg third = third_of(di.flags);
    if ((op->takes & KR_DPA_TAKES_BUF1) != 0) {
        uint64_t need = (uint64_t)s.rec1 + (uint64_t)di.elements1 * s.elem1;
        if (third == THIRD_NONE) {
            if (need != 0 && !s.optional1) return false;
        } else if (len1 < need && !(s.optional1 && len1 == 0)) {
            return false;
        }
    }
    if ((op->takes & KR_DPA_TAKES_COUNT) != 0 && third != THIRD_COUNT) return false;
    if ((op->takes & KR_DPA_TAKES_BUF2) != 0 && (third != THIRD_BUF2 || len2 < s.rec2)) return false;
    return true;
}

// A kernel buffer for one call: the stack area when it is long enough, else a
// block of the data-path heap. Whatever is not filled from the caller is
// cleared (the stack area to its end), so that a handler that reads past its
// record finds zeros, never an earlier call's bytes.
struct call_buf {
    alignas(8) uint8_t area[KR_DPA_STACK_BUF];
    uint8_t *data = nullptr;
    bool heap = false;

    bool take(uint64_t len)
    {
        if (len <= KR_DPA_STACK_BUF) {
            data = area;
            return true;
        }
        data = static_cast<uint8_t *>(kr_heap_alloc(kr_datapath_heap, (uint32_t)len));
        heap = data != nullptr;
        return heap;
    }
    // Clears from 'from' to the end of the buffer ('len' bytes long).
    void clear_from(uint64_t from, uint64_t len)
    {
        const uint64_t end = heap ? len : KR_DPA_STACK_BUF;
        if (from < end) memset(data + from, 0, end - from);
    }
    void release()
    {
        if (heap) kr_heap_free(kr_datapath_heap, data);
        heap = false;
        data = nullptr;
    }
};

// The handlers were written for one caller at a time, but the agent and the
// tools call at once, each on its own connection: every handler runs under
// this one lock. Made on first use, outside every lock domain (a handler
// takes the ranked locks of its data inside it), kept for the module's life.
vmk_Lock kr_dpa_op_lock = nullptr;
std::once_flag kr_dpa_op_lock_once;

// The one operation that runs beside the others: a heap-usage read waits up
// to 10 s for the agent's answer, which comes as operation 611; it takes the
// heap-usage lock for all it shares.
bool runs_unserialised(uint32_t opcode) { return opcode == KR_OP_GET_DPA_HEAP_USAGE; }

class op_guard {
public:
    explicit op_guard(uint32_t opcode) : held_(!runs_unserialised(opcode))
    {
        if (!held_) return;
        std::call_once(kr_dpa_op_lock_once, [] {
            vmk_SpinlockCreateProps props{};
            props.moduleID = vmk_ModuleCurrentID;
            props.heapID = VMK_INVALID_HEAP_ID;
            vmk_NameInitialize(&props.name, "kr_dpa_op_lock");
            props.type = VMK_SPINLOCK;
            props.domain = VMK_LOCKDOMAIN_INVALID;
            props.rank = VMK_SPINLOCK_UNRANKED;
            if (vmk_SpinlockCreate(&props, &kr_dpa_op_lock) != VMK_OK) kr_dpa_op_lock = nullptr;
        });
        // A host that made no lock leaves the calls as they come.
        held_ = kr_dpa_op_lock != nullptr;
        if (held_) vmk_SpinlockLock(kr_dpa_op_lock);
    }
    ~op_guard()
    {
        if (held_) vmk_SpinlockUnlock(kr_dpa_op_lock);
    }
    op_guard(const op_guard &) = delete;
    op_guard &operator=(const op_guard &) = delete;

private:
    bool held_;
};

// Steps from the buffers to the copy-out; the record is written back by the
// caller whatever this returns.
uint32_t run_call(const kr_dpa_op_t *op, kr_dpa_indirect_t &di, uint64_t len1, uint64_t len2, bool *elements_out)
{
    const bool two = (di.flags & KR_DPA_TWO_BUFFERS) != 0;
    call_buf b1;
    call_buf b2;
    uint32_t count = di.elements1;
    uint32_t status = KR_DPA_BAD_ARG;
    uint8_t *given1 = nullptr;

    if (kr_platform_check_user_pointer(di.ptr1, (uint32_t)len1) != 0) {
        KR_DPI_TRACE("%s/%d: Invalid user ptr\n", KR_DPI_CALL_NAME, __LINE__);
        return KR_DPA_BAD_ARG;
    }
    if (!b1.take(len1)) {
        KR_DPI_TRACE("%s: Unable to alloc size: %d\n", KR_DPI_CALL_NAME, (int)len1);
        return KR_DPA_BAD_ARG;
    }
    if (two) {
        // Length 2 is only bounded when it is copied out; one that does not
        // even fit the heap's size word cannot be allocated.
        if (len2 > UINT32_MAX || kr_platform_check_user_pointer(di.ptr2, (uint32_t)len2) != 0) {
            KR_DPI_TRACE("%s: Invalid user pointer ptr2[0x%x]\n", KR_DPI_CALL_NAME, di.ptr2);
            goto out;
        }
        if (!b2.take(len2)) {
            KR_DPI_TRACE("%s: Couldn't allocate ptr2 with size[%d]\n", KR_DPI_CALL_NAME, (int)len2);
            goto out;
        }
        // Never filled from the caller; what the handler leaves goes back.
        b2.clear_from(0, len2);
    }
    if ((di.flags & KR_DPA_COPY_IN) != 0) {
        if (kr_platform_copy_from_user(b1.data, di.ptr1, (int32_t)len1) != 0) {
            KR_DPI_TRACE("%s/%d: Error copying from user ptr1\n", KR_DPI_CALL_NAME, __LINE__);
            goto out;
        }
        b1.clear_from(len1, len1);
    } else {
        // No kernel bytes reach the caller that the handler did not write.
        b1.clear_from(0, len1);
    }

    // An optional record that was not sent is no buffer at all.
    given1 = len1 == 0 && op->sizes.optional1 ? nullptr : b1.data;
    {
        op_guard one_at_a_time(di.opcode);
        switch (third_of(di.flags)) {
        case THIRD_COUNT:
            status = op->handler(di.ident, given1, &count);
            break;
        case THIRD_BUF2:
            status = op->handler(di.ident, given1, b2.data);
            break;
        case THIRD_NONE:
            status = op->handler(di.ident, nullptr, nullptr);
            break;
        }
    }

    if ((di.flags & KR_DPA_COPY_OUT) != 0) {
        // A count outside 1 to elements1 (above elements1 in the uncounted
        // forms) would copy past the kernel buffer.
        const bool counted = (di.flags & KR_DPA_COUNTED) != 0;
        if (count > di.elements1 || (counted && count < 1)) {
            if (counted) (void)kr_assert_bad("elements >= 1 && elements <= di->elements1", KR_DPI_SOURCE, __LINE__);
            KR_DPI_TRACE("%s/%d: Error: elements %u, di->elements1: %d\n", KR_DPI_CALL_NAME, __LINE__, count,
                         (int)di.elements1);
            status = KR_DPA_BAD_ARG;
            goto out;
        }
        di.elements1 = count;
        *elements_out = true;
        if (two) {
            uint64_t len = kr_dpa_length2(&di);
            if (len > KR_DPA_MAX_COPY || kr_platform_check_user_pointer(di.ptr2, (uint32_t)len) != 0 ||
                kr_platform_copy_to_user(di.ptr2, b2.data, (int32_t)len) != 0) {
                KR_DPI_TRACE("%s/%d: Error\n", KR_DPI_CALL_NAME, __LINE__);
                status = KR_DPA_BAD_ARG;
            }
        } else {
            uint64_t len = (uint64_t)di.bsize1 + (uint64_t)count * di.esize1;
            if (len > KR_DPA_MAX_COPY || kr_platform_check_user_pointer(di.ptr1, (uint32_t)len) != 0 ||
                kr_platform_copy_to_user(di.ptr1, b1.data, (int32_t)len) != 0) {
                KR_DPI_ERR("DPINDIRECT_INTERNAL_ERR %s/%d: Error\n", KR_DPI_CALL_NAME, __LINE__);
                status = KR_DPA_BAD_ARG;
            }
        }
    }

out:
    if (b2.heap) KR_DPI_TRACE("Opcode: %d\n", di.opcode);
    b2.release();
    b1.release();
    return status;
}

}  // namespace

const kr_dpa_op_t *kr_dpa_op_table_lookup(uint32_t opcode) { return lookup_in(kr_dpa_op_table.data(), opcode); }

uint32_t kr_dpa_dispatch(const kr_dpa_op_t *table, uint32_t record)
{
    uint8_t wire[KR_DPA_RECORD_SIZE];
    if (kr_platform_check_user_pointer(record, KR_DPA_RECORD_SIZE) != 0) {
        KR_DPI_TRACE("%s: Invalid memory access\n", KR_DPI_CALL_NAME);
        return KR_DPA_BAD_ARG;
    }
    if (kr_platform_copy_from_user(wire, record, KR_DPA_RECORD_SIZE) != 0) {
        KR_DPI_TRACE("%s: Error copying from user\n", KR_DPI_CALL_NAME);
        return KR_DPA_BAD_ARG;
    }
    kr_dpa_indirect_t di;
    kr_dpa_indirect_decode(wire, &di);

    uint32_t status;
    bool elements_out = false;
    const kr_dpa_op_t *op = lookup_in(table, di.opcode);
    if (op == nullptr) {
        KR_DPI_TRACE("%s/%d: Error: regop is NULL\n", KR_DPI_CALL_NAME, __LINE__);
        status = KR_DPA_BAD_ARG;
    } else if (di.version != KR_DPA_VERSION) {
        KR_DPI_TRACE("%s/%d: Error: Version mismatch\n", KR_DPI_CALL_NAME, __LINE__);
        status = KR_DPA_VERSION_MISMATCH;
    } else {
        const uint64_t len1 = kr_dpa_length1(&di);
        const uint64_t len2 = (di.flags & KR_DPA_TWO_BUFFERS) != 0 ? kr_dpa_length2(&di) : 0;
        if (len1 > KR_DPA_MAX_COPY) {
            KR_DPI_TRACE("%s/%d: Error: copylen[%llu] is too big\n", KR_DPI_CALL_NAME, __LINE__, (unsigned long long)len1);
            dump_record(di);
            status = KR_DPA_BAD_ARG;
        } else if (!call_fits(op, di, len1, len2)) {
            KR_DPI_TRACE("%s/%d: Error: buffers too short for opcode %u (function %s)\n", KR_DPI_CALL_NAME, __LINE__,
                         di.opcode, op->name);
            status = KR_DPA_BAD_ARG;
        } else {
            status = run_call(op, di, len1, len2, &elements_out);
        }
    }

    // Only the status and a new element count change; every other byte goes
    // back as it came.
    kr_put_le32(wire + KR_DPA_OFF_STATUS, status);
    if (elements_out) kr_put_le32(wire + KR_DPA_OFF_ELEMENTS1, di.elements1);
    if (kr_platform_copy_to_user(record, wire, KR_DPA_RECORD_SIZE) != 0)
        KR_DPI_ERR("DPINDIRECT_INTERNAL_MSG %s: Error copying back to user\n", KR_DPI_CALL_NAME);
    return status;
}

uint32_t kr_handle_dpa_call(uint32_t record) { return kr_dpa_dispatch(kr_dpa_op_table.data(), record); }

// ---- The device ------------------------------------------------------------------------

namespace {

// Each open file holds the module, so that it cannot be unloaded under a
// process that has the device open.
VMK_ReturnStatus kr_dpa_open(vmk_CharDevFdAttr *)
{
    return vmk_ModuleIncUseCount(vmk_ModuleCurrentID);
}

VMK_ReturnStatus kr_dpa_close(vmk_CharDevFdAttr *)
{
    vmk_ModuleDecUseCount(vmk_ModuleCurrentID);
    return VMK_OK;
}

// The caller reads the status from the record written back; the ioctl's own
// result repeats it.
VMK_ReturnStatus kr_dpa_ioctl(vmk_CharDevFdAttr *, uint32_t cmd, vmk_UserVA arg, int32_t *result)
{
    if (result != nullptr) *result = 0;
    if (cmd != KR_DPA_IOCTL_CALL) return VMK_OK;
    kr_platform_assert_portmap_lock();
    uint32_t status = kr_handle_dpa_call(arg);
    if (result != nullptr) *result = (int32_t)status;
    return VMK_OK;
}

}  // namespace

const vmk_CharDevOps kr_dpa_chardev_ops = {kr_dpa_open, kr_dpa_close, kr_dpa_ioctl, nullptr, nullptr, nullptr};
