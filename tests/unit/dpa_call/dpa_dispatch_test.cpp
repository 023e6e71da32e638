// The dispatcher of call records, driven through a real device of the host
// stand-in served by this program: a table of test handlers for every call
// form, and the real operation table. The client ships hand-built records and
// buffers, so that every refusal and every byte written back can be checked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "dpa_test_util.h"
#include "kr_infra_module.h"
#include "kr_platform.h"
#include "krdpa_call.h"
#include "krdpa_contract.h"
#include "krheap.h"
#include "krlog_ring.h"
#include "krpktlog.h"
#include "krmempool.h"
#include "unit/dravik/dravik_test_util.h"

namespace {

using dpa_test::Buf;
using dpa_test::bytes;
using dpa_test::Client;
using dpa_test::record;
using dpa_test::Reply;

// ---- Test handlers -------------------------------------------------------------------

// What the handlers saw and what they are to do; the device runs them on its
// own thread.
struct Probe {
    std::mutex m;
    int calls = 0;
    uint32_t ident = 0;
    std::vector<uint8_t> seen;        // the buffer as the handler found it
    uint32_t count_seen = 0;
    uint32_t produce = 0;             // the count a counted handler leaves
    uint32_t result = 0;
    uint32_t heap_objects = 0;        // blocks of the data-path heap during the call

    void reset()
    {
        std::lock_guard<std::mutex> g(m);
        calls = 0;
        ident = 0;
        seen.clear();
        count_seen = 0;
        produce = 0;
        result = 0;
    }
    int call_count()
    {
        std::lock_guard<std::mutex> g(m);
        return calls;
    }
};
Probe probe;

uint32_t note(uint32_t ident, const void *buf, size_t len)
{
    std::lock_guard<std::mutex> g(probe.m);
    probe.calls++;
    probe.ident = ident;
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    probe.seen.assign(p, p + (p != nullptr ? len : 0));
    probe.heap_objects = kr_datapath_heap->objects;
    return probe.result;
}

// Form 1: writes 8 bytes 0xA0..0xA7.
int probe_out(uint32_t ident, void *buf)
{
    uint32_t rc = note(ident, buf, 8);
    for (int i = 0; i < 8; i++) static_cast<uint8_t *>(buf)[i] = (uint8_t)(0xA0 + i);
    return (int)rc;
}
// Form 2: reads 8 bytes.
int probe_in(uint32_t ident, const void *buf) { return (int)note(ident, buf, 8); }
// Form 3: adds 1 to each of 8 bytes.
int probe_inout(uint32_t ident, void *buf)
{
    uint32_t rc = note(ident, buf, 8);
    for (int i = 0; i < 8; i++) static_cast<uint8_t *>(buf)[i]++;
    return (int)rc;
}
// Forms 5 and 7: a 4-byte header, then one byte per element; writes the
// header 0xC0.. and 'produce' elements 0xE0.., and leaves that count.
int probe_list(uint32_t ident, void *buf, uint32_t *count)
{
    uint32_t rc = note(ident, buf, 4 + *count);
    {
        std::lock_guard<std::mutex> g(probe.m);
        probe.count_seen = *count;
        *count = probe.produce;
    }
    uint8_t *p = static_cast<uint8_t *>(buf);
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(0xC0 + i);
    for (uint32_t i = 0; i < *count; i++) p[4 + i] = (uint8_t)(0xE0 + i);
    return (int)rc;
}
// Form 6: reads a list of one byte per element.
int probe_list_in(uint32_t ident, const void *buf, uint32_t *count)
{
    uint32_t rc = note(ident, buf, *count);
    std::lock_guard<std::mutex> g(probe.m);
    probe.count_seen = *count;
    return (int)rc;
}
// Form 11: a 4-byte key in, a 16-byte answer out (the key's bytes repeated).
int probe_two(uint32_t ident, void *key, void *answer)
{
    uint32_t rc = note(ident, key, 4);
    for (int i = 0; i < 16; i++) static_cast<uint8_t *>(answer)[i] = static_cast<uint8_t *>(key)[i % 4];
    return (int)rc;
}
// Form 16.
int probe_arg(uint32_t ident) { return (int)note(ident, nullptr, 0); }
// Any length: writes its first and last byte; the length comes with the ident.
int probe_any(uint32_t ident, void *buf)
{
    uint32_t rc = note(ident, nullptr, 0);
    if (ident != 0) {
        static_cast<uint8_t *>(buf)[0] = 0x11;
        static_cast<uint8_t *>(buf)[ident - 1] = 0x22;
    }
    return (int)rc;
}

// Reads the whole stack area behind its buffer, past what its row declares,
// to see what the dispatcher leaves there.
int probe_peek(uint32_t ident, const void *buf) { return (int)note(ident, buf, 64); }
// An optional 4-byte record: notes whether it came, and its bytes.
int probe_optional(uint32_t ident, const void *buf) { return (int)note(ident, buf, 4); }

// Numbers without an operation of their own, for the test handlers.
enum : uint16_t {
    OP_OUT = 0, OP_IN = 3, OP_INOUT = 40, OP_LIST_OUT = 46, OP_LIST_IN = 58,
    OP_LIST_INOUT = 69, OP_TWO = 70, OP_ARG = 71, OP_ANY = 72, OP_PEEK = 73, OP_OPTIONAL = 77,
    OP_UNWIRED = 78,
};

template <auto Fn>
kr_dpa_op_t row(const char *name, uint32_t form, kr_dpa_sizes_t sizes)
{
    return kr_dpa_op_t{kr_dpa_adapt<Fn>::call, name, form, kr_dpa_adapt<Fn>::takes, sizes};
}

std::array<kr_dpa_op_t, KR_DPA_OP_ROWS> make_probe_table()
{
    std::array<kr_dpa_op_t, KR_DPA_OP_ROWS> t = kr_dpa_op_table;
    for (uint16_t n : {OP_OUT, OP_IN, OP_INOUT, OP_LIST_OUT, OP_LIST_IN, OP_LIST_INOUT, OP_TWO, OP_ARG, OP_ANY,
                       OP_PEEK, OP_OPTIONAL, OP_UNWIRED})
        EXPECT_EQ(t[n].handler, nullptr) << n;
    t[OP_OUT] = row<probe_out>("probe_out", 1, KR_DPA_REC(8));
    t[OP_IN] = row<probe_in>("probe_in", 2, KR_DPA_REC(8));
    t[OP_INOUT] = row<probe_inout>("probe_inout", 3, KR_DPA_REC(8));
    t[OP_LIST_OUT] = row<probe_list>("probe_list", 5, KR_DPA_LIST(4, 1));
    t[OP_LIST_IN] = row<probe_list_in>("probe_list_in", 6, KR_DPA_LIST(0, 1));
    t[OP_LIST_INOUT] = row<probe_list>("probe_list", 7, KR_DPA_LIST(4, 1));
    t[OP_TWO] = row<probe_two>("probe_two", 11, KR_DPA_REC2(4, 16));
    t[OP_ARG] = row<probe_arg>("probe_arg", 16, KR_DPA_NO_BUF);
    t[OP_ANY] = row<probe_any>("probe_any", 3, KR_DPA_REC(0));
    t[OP_PEEK] = row<probe_peek>("probe_peek", 3, KR_DPA_REC(0));
    t[OP_OPTIONAL] = row<probe_optional>("probe_optional", 2, KR_DPA_OPT(4));
    // A row with a name and no handler: the lookup refuses it by its name.
    t[OP_UNWIRED] = kr_dpa_op_t{nullptr, "probe_unwired", 3, 0, KR_DPA_SIZES_UNKNOWN};
    return t;
}
std::array<kr_dpa_op_t, KR_DPA_OP_ROWS> probe_table;

VMK_ReturnStatus probe_ioctl(vmk_CharDevFdAttr *, uint32_t cmd, vmk_UserVA arg, int32_t *result)
{
    *result = cmd == KR_DPA_IOCTL_CALL ? (int32_t)kr_dpa_dispatch(probe_table.data(), arg) : 0;
    return VMK_OK;
}
const vmk_CharDevOps probe_ops = {nullptr, nullptr, probe_ioctl, nullptr, nullptr, nullptr};

const char *const kProbeDevice = "/vmfs/devices/char/vmkdriver/dpa_probe";

// ---- The data path as the dispatcher needs it -------------------------------------------

// One per program: the platform, the log ring, the infrastructure, the
// data-path heap, and the devices "dravik" (the real operations) and
// "dpa_probe" (the test handlers).
class DataPathEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        root_ = dpa_test::use_private_root();
        ASSERT_FALSE(root_.empty());
        vmksim_ModuleSetName(vmk_ModuleCurrentID, dravik_test::kModule);
        ASSERT_EQ(platform_module_init(), 0);
        log_buf_.assign(KR_KLOG_BUFFER_SIZE, 0);
        kr_log_set_buffer_ptr(log_buf_.data(), KR_KLOG_RING_SIZE);
        static std::vector<uint8_t> pktlog_buf(KR_PKTLOG_BUFFER_SIZE);
        kr_pktlog_set_buffer_ptr(pktlog_buf.data(), KR_PKTLOG_RING_SIZE);
        ASSERT_EQ(infra_module_init(), 0);
        kr_datapath_heap = kr_heap_create("datapath", 4096, 4 * KR_DPA_MAX_COPY);
        ASSERT_NE(kr_datapath_heap, nullptr);
        probe_table = make_probe_table();
        ASSERT_EQ(register_device("dravik", &kr_dpa_chardev_ops, &dravik_), VMK_OK);
        ASSERT_EQ(register_device("dpa_probe", &probe_ops, &probe_dev_), VMK_OK);
    }
    void TearDown() override
    {
        vmk_CharDevUnregister(probe_dev_);
        vmk_CharDevUnregister(dravik_);
        kr_heap_destroy(kr_datapath_heap, 1);
        kr_datapath_heap = nullptr;
        infra_module_exit();
        kr_log_set_buffer_ptr(nullptr, 0);
        platform_module_exit();
        EXPECT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0);
    }

private:
    static VMK_ReturnStatus register_device(const char *name, const vmk_CharDevOps *ops, vmk_CharDev *dev)
    {
        vmk_CharDevRegisterProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, name);
        props.ops = ops;
        return vmk_CharDevRegister(&props, dev);
    }
    std::string root_;
    std::vector<uint8_t> log_buf_;
    vmk_CharDev dravik_ = VMK_INVALID_CHARDEV;
    vmk_CharDev probe_dev_ = VMK_INVALID_CHARDEV;
};
const auto *const env = ::testing::AddGlobalTestEnvironment(new DataPathEnv);

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        probe.reset();
        objects_ = kr_datapath_heap->objects;
        bytes_ = kr_datapath_heap->bytes;
        ASSERT_GE(probe_.fd(), 0);
    }
    void TearDown() override
    {
        // Whatever a call did, its heap buffers went back.
        EXPECT_EQ(kr_datapath_heap->objects, objects_);
        EXPECT_EQ(kr_datapath_heap->bytes, bytes_);
    }
    // The record sent, with the status and element count the dispatcher
    // writes back.
    static std::array<uint8_t, KR_DPA_RECORD_SIZE> expect_back(kr_dpa_indirect_t di, uint32_t status,
                                                                uint32_t elements1)
    {
        di.status = status;
        di.elements1 = elements1;
        return dpa_test::wire(di);
    }
    Client probe_{kProbeDevice};
    uint32_t objects_ = 0;
    uint32_t bytes_ = 0;
};

// ---- Every call form ----------------------------------------------------------------------

TEST_F(Dispatch, EveryCallFormMovesExactlyItsBytes)
{
    struct Case {
        const char *name;
        uint16_t op;
        uint8_t flags;
        uint32_t bsize1, elements1, bsize2;   // esize1 is 1 whenever elements1 is set
        uint32_t produce;                    // the count a counted handler leaves
        std::vector<uint8_t> in1;            // what the caller's buffer 1 holds
        std::vector<uint8_t> seen;           // what the handler found
        std::vector<uint8_t> out1;           // buffer 1 afterwards
        std::vector<uint8_t> out2;           // buffer 2 afterwards
        uint32_t elements_back;
    };
    const std::vector<uint8_t> in8 = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<uint8_t> zero8(8, 0);
    const std::vector<uint8_t> a8 = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    const std::vector<uint8_t> plus8 = {2, 3, 4, 5, 6, 7, 8, 9};
    const Case cases[] = {
        {"0x01 out", OP_OUT, 0x01, 8, 0, 0, 0, in8, zero8, a8, {}, 0},
        {"0x02 in", OP_IN, 0x02, 8, 0, 0, 0, in8, in8, in8, {}, 0},
        {"0x03 in and out", OP_INOUT, 0x03, 8, 0, 0, 0, in8, in8, plus8, {}, 0},
        {"0x05 counted out, 2 of 3", OP_LIST_OUT, 0x05, 4, 3, 0, 2, {9, 9, 9, 9, 9, 9, 9},
         {0, 0, 0, 0, 0, 0, 0}, {0xC0, 0xC1, 0xC2, 0xC3, 0xE0, 0xE1, 9}, {}, 2},
        {"0x06 counted in", OP_LIST_IN, 0x06, 0, 5, 0, 0, {5, 4, 3, 2, 1}, {5, 4, 3, 2, 1}, {5, 4, 3, 2, 1}, {}, 5},
        {"0x07 counted in and out, 3 of 4", OP_LIST_INOUT, 0x07, 4, 4, 0, 3, {1, 2, 3, 4, 5, 6, 7, 8},
         {1, 2, 3, 4, 5, 6, 7, 8}, {0xC0, 0xC1, 0xC2, 0xC3, 0xE0, 0xE1, 0xE2, 8}, {}, 3},
        {"0x0B key in, answer out", OP_TWO, 0x0B, 4, 0, 16, 0, {0x10, 0x20, 0x30, 0x40}, {0x10, 0x20, 0x30, 0x40},
         {0x10, 0x20, 0x30, 0x40},
         {0x10, 0x20, 0x30, 0x40, 0x10, 0x20, 0x30, 0x40, 0x10, 0x20, 0x30, 0x40, 0x10, 0x20, 0x30, 0x40}, 0},
        {"0x10 argument only", OP_ARG, 0x10, 0, 0, 0, 0, {}, {}, {}, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        probe.reset();
        probe.produce = c.produce;
        probe.result = 7;
        kr_dpa_indirect_t di = record(c.op, c.flags, 0x01020304);
        di.bsize1 = c.bsize1;
        di.elements1 = c.elements1;
        di.esize1 = c.elements1 != 0 ? 1 : 0;
        di.bsize2 = c.bsize2;
        Buf b1{c.in1};
        Buf b2{bytes(c.bsize2, 0x77)};
        Reply r = probe_.call(di, &b1, &b2);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.result, 7);
        EXPECT_EQ(probe.call_count(), 1);
        EXPECT_EQ(probe.ident, 0x01020304u);
        EXPECT_EQ(probe.seen, c.seen);
        EXPECT_EQ(b1.bytes, c.out1);
        if (c.bsize2 != 0) {
            EXPECT_EQ(b2.bytes, c.out2);
        }
        // Only the status and, after a copy-out, the count change.
        EXPECT_EQ(r.rec, expect_back(di, 7, c.elements_back));
    }
}

// The record's spare bytes and every field the dispatcher does not own come
// back as they went, whatever they hold.
TEST_F(Dispatch, RecordComesBackByteForByteButStatusAndCount)
{
    kr_dpa_indirect_t di = record(OP_LIST_OUT, 0x05, 0xDEADBEEF);
    di.bsize1 = 4;
    di.elements1 = 2;
    di.esize1 = 1;
    di.bsize2 = 0x11111111;
    di.elements2 = 0x22222222;
    di.esize2 = 0x33333333;
    di.status = 0x44444444;
    auto sent = dpa_test::wire(di);
    sent[5] = 0x55;
    sent[6] = 0x66;
    sent[7] = 0x77;
    probe.produce = 1;
    Buf b1{bytes(6, 0)};
    Reply r = probe_.call(sent, &b1);
    auto expect = sent;
    kr_put_le32(expect.data() + KR_DPA_OFF_STATUS, 0);
    kr_put_le32(expect.data() + KR_DPA_OFF_ELEMENTS1, 1);
    EXPECT_EQ(r.rec, expect);
}

TEST_F(Dispatch, RecordsDispatchByTheirOwnFlagsNotTheTablesForm)
{
    // An in-and-out operation called copy-in only: the handler runs, only the
    // record comes back.
    kr_dpa_indirect_t di = record(OP_INOUT, 0x02);
    di.bsize1 = 8;
    Buf b1{{1, 2, 3, 4, 5, 6, 7, 8}};
    Reply r = probe_.call(di, &b1);
    EXPECT_EQ(r.di.status, 0u);
    EXPECT_EQ(probe.call_count(), 1);
    EXPECT_EQ(b1.bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Called copy-out only, it finds a cleared buffer, never stale kernel bytes.
    probe.reset();
    di.flags = 0x01;
    r = probe_.call(di, &b1);
    EXPECT_EQ(probe.seen, bytes(8, 0));
    EXPECT_EQ(b1.bytes, bytes(8, 1));
}

// ---- Refusals before the handler ------------------------------------------------------------

TEST_F(Dispatch, UnknownOperationsGive2WhateverTheVersion)
{
    struct Case {
        const char *name;
        uint16_t op;
        const char *log;
    };
    const Case cases[] = {
        {"above the table", 772, "kr_dpa_op_table_lookup: Invalid opcode: 772"},
        {"far above", 0xFFFF, "kr_dpa_op_table_lookup: Invalid opcode: 65535"},
        {"unlisted number", 700, "kr_dpa_op_table_lookup: Opcode 700 (function ) is NULL"},
        {"listed, no handler", OP_UNWIRED, "kr_dpa_op_table_lookup: Opcode 78 (function probe_unwired) is NULL"},
    };
    for (const Case &c : cases) {
        for (uint16_t version : {KR_DPA_VERSION, (uint16_t)302}) {
            SCOPED_TRACE(std::string(c.name) + " version " + std::to_string(version));
            dravik_test::HostLog log;
            kr_dpa_indirect_t di = record(c.op, 0x03);
            di.version = version;
            di.bsize1 = 8;
            Buf b1{bytes(8, 0x5A)};
            Reply r = probe_.call(di, &b1);
            EXPECT_EQ(r.result, 2);
            EXPECT_EQ(r.rec, expect_back(di, 2, 0));
            EXPECT_EQ(b1.bytes, bytes(8, 0x5A));
            EXPECT_TRUE(log.contains(c.log));
        }
    }
    EXPECT_EQ(probe.call_count(), 0);
}

TEST_F(Dispatch, OtherVersionGives6AndLeavesTheRestAlone)
{
    kr_dpa_indirect_t di = record(OP_INOUT, 0x03, 9);
    di.version = 302;
    di.bsize1 = 8;
    Buf b1{bytes(8, 3)};
    Reply r = probe_.call(di, &b1);
    EXPECT_EQ(r.result, 6);
    EXPECT_EQ(r.rec, expect_back(di, 6, 0));
    EXPECT_EQ(b1.bytes, bytes(8, 3));
    EXPECT_EQ(probe.call_count(), 0);
}

TEST_F(Dispatch, LengthLimitIsExact)
{
    struct Case {
        const char *name;
        uint32_t bsize1, elements1, esize1;
        uint32_t status;
    };
    const Case cases[] = {
        {"262,144 bytes", KR_DPA_MAX_COPY, 0, 0, 0},
        {"262,145 bytes", KR_DPA_MAX_COPY + 1, 0, 0, 2},
        {"counted part to the limit", 144, 262000, 1, 0},
        {"counted part past it", 145, 262000, 1, 2},
        {"product past 32 bits", 16, 0x10000, 0x10000, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        probe.reset();
        kr_dpa_indirect_t di = record(OP_ANY, 0x03);
        di.bsize1 = c.bsize1;
        di.elements1 = c.elements1;
        di.esize1 = c.esize1;
        uint64_t len = kr_dpa_length1(&di);
        di.ident = c.status == 0 ? (uint32_t)len : 0;
        Buf b1{bytes(std::min<uint64_t>(len, KR_DPA_MAX_COPY + 1), 0)};
        Reply r = probe_.call(di, &b1);
        EXPECT_EQ(r.di.status, c.status);
        EXPECT_EQ(probe.call_count(), c.status == 0 ? 1 : 0);
        if (c.status == 0) {
            EXPECT_EQ(b1.bytes.front(), 0x11);
            EXPECT_EQ(b1.bytes[len - 1], 0x22);
        }
    }
}

TEST_F(Dispatch, BuffersUpTo64BytesStayOffTheHeap)
{
    for (uint32_t len : {0u, 64u, 65u, 4096u}) {
        SCOPED_TRACE(len);
        probe.reset();
        kr_dpa_indirect_t di = record(OP_ANY, 0x03, len);
        di.bsize1 = len;
        Buf b1{bytes(len, 0)};
        probe_.call(di, &b1);
        EXPECT_EQ(probe.heap_objects, objects_ + (len > 64 ? 1 : 0));
    }
    // Two buffers, each on its own.
    for (uint32_t len2 : {64u, 65u}) {
        SCOPED_TRACE(len2);
        probe.reset();
        kr_dpa_indirect_t di = record(OP_TWO, 0x0B);
        di.bsize1 = 4;
        di.bsize2 = len2;
        Buf b1{bytes(4, 1)};
        Buf b2{bytes(len2, 0)};
        EXPECT_EQ(probe_.call(di, &b1, &b2).di.status, 0u);
        EXPECT_EQ(probe.heap_objects, objects_ + (len2 > 64 ? 1 : 0));
    }
}

// Handlers are not told their buffers' lengths: a call whose buffers are
// shorter than the operation's records, or whose flags would hand the handler
// the wrong kind of argument, never reaches it.
TEST_F(Dispatch, ShortBuffersAndMismatchedArgumentsAreRefused)
{
    struct Case {
        const char *name;
        uint16_t op;
        uint8_t flags;
        uint32_t bsize1, elements1, esize1, bsize2;
    };
    const Case cases[] = {
        {"out record 8, buffer 7", OP_OUT, 0x01, 7, 0, 0, 0},
        {"out record 8, buffer 0", OP_OUT, 0x01, 0, 0, 0, 0},
        {"in record 8, buffer 4", OP_IN, 0x02, 4, 0, 0, 0},
        {"list header 4, buffer 3 + 0", OP_LIST_OUT, 0x05, 0, 3, 1, 0},
        {"elements of 1 byte sent as 0 bytes", OP_LIST_OUT, 0x05, 4, 64, 0, 0},
        {"answer 16, buffer 2 of 15", OP_TWO, 0x0B, 4, 0, 0, 15},
        {"key 4, buffer 1 of 3", OP_TWO, 0x0B, 3, 0, 0, 16},
        {"buffer 2 taken as a count", OP_TWO, 0x0F, 4, 1, 1, 16},
        {"two-buffer handler without buffer 2", OP_TWO, 0x03, 20, 0, 0, 0},
        {"count handler handed buffer 2", OP_LIST_OUT, 0x0B, 8, 0, 0, 16},
        {"count handler with the argument only", OP_LIST_OUT, 0x10, 8, 0, 0, 0},
        {"buffer handler with the argument only", OP_OUT, 0x10, 8, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_dpa_indirect_t di = record(c.op, c.flags);
        di.bsize1 = c.bsize1;
        di.elements1 = c.elements1;
        di.esize1 = c.esize1;
        di.bsize2 = c.bsize2;
        Buf b1{bytes(64, 0x5A)};
        Buf b2{bytes(64, 0x5A)};
        Reply r = probe_.call(di, &b1, &b2);
        EXPECT_EQ(r.rec, expect_back(di, 2, c.elements1));
        EXPECT_EQ(b1.bytes, bytes(64, 0x5A));
        EXPECT_EQ(b2.bytes, bytes(64, 0x5A));
    }
    EXPECT_EQ(probe.call_count(), 0);
}

// A handler that reads past what it was given finds zeros, never the bytes
// an earlier call left in the dispatcher's stack area.
TEST_F(Dispatch, NoStaleBytesReachAHandler)
{
    // An earlier call fills the whole stack area.
    kr_dpa_indirect_t fill = record(OP_IN, 0x02);
    fill.bsize1 = 64;
    Buf full{bytes(64, 0x77)};
    ASSERT_EQ(probe_.call(fill, &full).di.status, 0u);
    struct Case {
        const char *name;
        uint8_t flags;
        std::vector<uint8_t> sent;
        std::vector<uint8_t> given;   // the bytes the handler may use; the rest of the 64 must be 0
    };
    const Case cases[] = {
        {"nothing sent", 0x03, {}, {}},
        {"three bytes in", 0x03, {1, 2, 3}, {1, 2, 3}},
        {"eight bytes out only", 0x01, bytes(8, 0x5A), bytes(8, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        probe.reset();
        kr_dpa_indirect_t di = record(OP_PEEK, c.flags);
        di.bsize1 = (uint32_t)c.sent.size();
        Buf b1{c.sent};
        ASSERT_EQ(probe_.call(di, &b1).di.status, 0u);
        std::vector<uint8_t> want = c.given;
        want.resize(64, 0);
        EXPECT_EQ(probe.seen, want);
    }
}

// An optional record that is not sent reaches the handler as null; a buffer
// shorter than the record is refused.
TEST_F(Dispatch, AnOptionalRecordIsTheWholeRecordOrNone)
{
    struct Case {
        const char *name;
        uint8_t flags;
        std::vector<uint8_t> sent;
        uint32_t status;
        int calls;
        std::vector<uint8_t> seen;   // empty: null
    };
    const Case cases[] = {
        {"none", 0x02, {}, 0, 1, {}},
        {"the record", 0x02, {1, 0, 0, 0}, 0, 1, {1, 0, 0, 0}},
        {"a longer buffer", 0x02, {9, 8, 7, 6, 5}, 0, 1, {9, 8, 7, 6}},
        {"two bytes of it", 0x02, {1, 0}, 2, 0, {}},
        {"the argument only", 0x10, {}, 0, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        probe.reset();
        kr_dpa_indirect_t di = record(OP_OPTIONAL, c.flags);
        di.bsize1 = (uint32_t)c.sent.size();
        Buf b1{c.sent};
        EXPECT_EQ(probe_.call(di, &b1).di.status, c.status);
        EXPECT_EQ(probe.call_count(), c.calls);
        EXPECT_EQ(probe.seen, c.seen);
    }
}

TEST_F(Dispatch, UnreadableRecordGives2AndIsNotWrittenBack)
{
    auto sent = dpa_test::wire(record(OP_OUT, 0x01));
    Reply r = probe_.call(sent, nullptr, nullptr, KR_DPA_IOCTL_CALL, vmkdev_user_address(5));
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.rec, sent);
    EXPECT_EQ(probe.call_count(), 0);
}

TEST_F(Dispatch, OtherIoctlCommandsTouchNothing)
{
    kr_dpa_indirect_t di = record(OP_OUT, 0x01);
    di.bsize1 = 8;
    Buf b1{bytes(8, 0)};
    Reply r = probe_.call(dpa_test::wire(di), &b1, nullptr, 1);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.rec, dpa_test::wire(di));
    EXPECT_EQ(b1.bytes, bytes(8, 0));
    EXPECT_EQ(probe.call_count(), 0);
}

TEST_F(Dispatch, FailedCopiesAndAllocationsGive2)
{
    struct Case {
        const char *name;
        uint16_t op;
        uint8_t flags;
        uint32_t len;
        uint32_t dir1;       // how buffer 1 is shipped
        const char *fail;    // stand-in call made to fail once
        int handler_runs;
    };
    const Case cases[] = {
        {"buffer 1 not readable", OP_INOUT, 0x03, 8, VMKDEV_OUT, nullptr, 0},
        {"no heap for buffer 1", OP_ANY, 0x03, 100, VMKDEV_IN | VMKDEV_OUT, "vmk_HeapAlloc", 0},
        // The handler ran and its effect stands; only the status tells.
        {"buffer 1 not writable", OP_INOUT, 0x03, 8, VMKDEV_IN, nullptr, 1},
        {"long buffer 1 not writable", OP_ANY, 0x03, 100, VMKDEV_IN, nullptr, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        probe.reset();
        kr_dpa_indirect_t di = record(c.op, c.flags, c.op == OP_ANY ? c.len : 0);
        di.bsize1 = c.len;
        Buf b1{bytes(c.len, 1), c.dir1};
        if (c.fail != nullptr) vmksim_FailNext(c.fail, VMK_NO_MEMORY);
        Reply r = probe_.call(di, &b1);
        vmksim_FailClear();
        EXPECT_EQ(r.rec, expect_back(di, 2, 0));
        EXPECT_EQ(probe.call_count(), c.handler_runs);
    }
    // A failed copy-out is an internal error, logged by default.
    bool logged = false;
    for (const std::string &t : dravik_test::ring_texts())
        logged = logged || t.rfind("DPINDIRECT_INTERNAL_ERR kr_handle_dpa_call/", 0) == 0;
    EXPECT_TRUE(logged);
    // No heap for buffer 2, and buffer 2 not writable.
    for (uint32_t dir2 : {0u, (uint32_t)VMKDEV_IN}) {
        SCOPED_TRACE(dir2);
        probe.reset();
        kr_dpa_indirect_t di = record(OP_TWO, 0x0B);
        di.bsize1 = 4;
        di.bsize2 = 100;
        Buf b1{bytes(4, 1)};
        Buf b2{bytes(100, 0), dir2 == 0 ? (uint32_t)VMKDEV_OUT : dir2};
        if (dir2 == 0) vmksim_FailNext("vmk_HeapAlloc", VMK_NO_MEMORY);
        Reply r = probe_.call(di, &b1, &b2);
        vmksim_FailClear();
        EXPECT_EQ(r.di.status, 2u);
        EXPECT_EQ(probe.call_count(), dir2 == 0 ? 0 : 1);
    }
}

TEST_F(Dispatch, CountedCopyOutNeedsACountFrom1ToElements1)
{
    struct Case {
        const char *name;
        uint32_t produce;
        uint32_t status;
        uint32_t elements_back;
        std::vector<uint8_t> out;
    };
    const std::vector<uint8_t> untouched(8, 0x5A);
    const Case cases[] = {
        {"none", 0, 2, 4, untouched},
        {"one", 1, 0, 1, {0xC0, 0xC1, 0xC2, 0xC3, 0xE0, 0x5A, 0x5A, 0x5A}},
        {"3 of 4", 3, 0, 3, {0xC0, 0xC1, 0xC2, 0xC3, 0xE0, 0xE1, 0xE2, 0x5A}},
        {"all 4", 4, 0, 4, {0xC0, 0xC1, 0xC2, 0xC3, 0xE0, 0xE1, 0xE2, 0xE3}},
        {"5 of 4", 5, 2, 4, untouched},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        probe.reset();
        probe.produce = c.produce;
        kr_dpa_indirect_t di = record(OP_LIST_OUT, 0x05);
        di.bsize1 = 4;
        di.elements1 = 4;
        di.esize1 = 1;
        Buf b1{untouched, VMKDEV_OUT};
        Reply r = probe_.call(di, &b1);
        EXPECT_EQ(r.rec, expect_back(di, c.status, c.elements_back));
        EXPECT_EQ(b1.bytes, c.out);
        EXPECT_EQ(probe.call_count(), 1);
    }
}

// Counted calls stage bsize1 + elements1 x esize1 bytes, so the copy-out of
// bsize1 + count x esize1 never reads past the kernel buffer, on the stack or
// the heap.
TEST_F(Dispatch, CountedOutCopiesBackNoMoreThanItStaged)
{
    for (uint32_t header : {4u, 60u, 200u}) {
        SCOPED_TRACE(header);
        probe.reset();
        probe.produce = 4;
        kr_dpa_indirect_t di = record(OP_LIST_OUT, 0x05);
        di.bsize1 = header;
        di.elements1 = 4;
        di.esize1 = 1;
        Buf b1{bytes(header + 4, 0x5A), VMKDEV_OUT};
        Reply r = probe_.call(di, &b1);
        EXPECT_EQ(r.di.status, 0u);
        // The handler's bytes where it wrote them; the cleared rest of the
        // staged buffer after them.
        EXPECT_EQ(b1.bytes[0], 0xC0);
        EXPECT_EQ(b1.bytes[7], 0xE3);
        EXPECT_EQ(std::count(b1.bytes.begin() + 8, b1.bytes.end(), 0), (long)header - 4);
    }
}

TEST_F(Dispatch, WithoutCopyOutOnlyTheRecordComesBack)
{
    probe.produce = 1;
    kr_dpa_indirect_t di = record(OP_LIST_IN, 0x06);
    di.elements1 = 4;
    di.esize1 = 1;
    Buf b1{{1, 2, 3, 4}};
    Reply r = probe_.call(di, &b1);
    EXPECT_EQ(r.rec, expect_back(di, 0, 4));
    EXPECT_EQ(probe.count_seen, 4u);
}

TEST_F(Dispatch, TwoBufferCopyOutWritesOnlyBuffer2)
{
    kr_dpa_indirect_t di = record(OP_TWO, 0x0B);
    di.bsize1 = 4;
    di.bsize2 = 16;
    di.elements1 = 0;
    Buf b1{{9, 8, 7, 6}};
    Buf b2{bytes(20, 0x5A)};
    Reply r = probe_.call(di, &b1, &b2);
    EXPECT_EQ(r.rec, expect_back(di, 0, 0));
    EXPECT_EQ(b1.bytes, (std::vector<uint8_t>{9, 8, 7, 6}));
    EXPECT_EQ(std::vector<uint8_t>(b2.bytes.begin(), b2.bytes.begin() + 16),
              (std::vector<uint8_t>{9, 8, 7, 6, 9, 8, 7, 6, 9, 8, 7, 6, 9, 8, 7, 6}));
    EXPECT_EQ(std::vector<uint8_t>(b2.bytes.begin() + 16, b2.bytes.end()), bytes(4, 0x5A));
}

// ---- The real table and device --------------------------------------------------------------

TEST(OpTable, HoldsEveryListedOperationInItsForm)
{
    std::map<uint32_t, int> per_form;
    int named = 0;
    for (uint32_t n = 0; n < KR_DPA_OP_ROWS; n++) {
        const kr_dpa_op_t &op = kr_dpa_op_table[n];
        ASSERT_NE(op.name, nullptr) << n;
        if (op.name[0] == '\0') {
            EXPECT_EQ(op.form, 0u) << n;
            EXPECT_EQ(op.handler, nullptr) << n;
            continue;
        }
        named++;
        per_form[op.form]++;
    }
    EXPECT_EQ(named, 679);
    // As listed, except 84 and 716, whose handlers read the slot and the
    // address they are given: they are called copy-in.
    EXPECT_EQ(per_form, (std::map<uint32_t, int>{{1, 192}, {2, 210}, {3, 74}, {5, 29}, {6, 52}, {7, 26}, {11, 17},
                                                 {16, 79}}));
    struct Row {
        uint32_t n;
        const char *name;
        uint32_t form;
    };
    const Row rows[] = {
        {0, "", 0},
        {1, "kr_get_port_mtu", 1},
        {26, "kr_match_next_valid_port", 11},
        {84, "kr_remove_slot_mac", 2},
        {298, "kr_get_heap_info", 3},
        {299, "kr_get_mempool_info", 3},
        {502, "kr_add_log_entry", 2},
        {537, "krqos_dq_timer_hdl", 16},
        {563, "vns_sdp_get_flowstats", 5},
        {610, "kr_get_dpa_heap_usage", 3},
        {611, "kr_set_dpa_heap_usage", 2},
        {716, "kr_set_card_pri_l3control_ip", 2},
        {771, "kr_vxlan_thr_set_throttle_limit", 16},
        {772, "", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.n);
        EXPECT_STREQ(kr_dpa_op_table[r.n].name, r.name);
        EXPECT_EQ(kr_dpa_op_table[r.n].form, r.form);
    }
    // The heap and pool usage operations are wired.
    for (uint32_t n : {298u, 299u, 610u, 611u}) EXPECT_NE(kr_dpa_op_table_lookup(n), nullptr) << n;
    EXPECT_EQ(kr_dpa_op_table_lookup(772), nullptr);
}

TEST(OpTable, RowsWithoutHandlerAreRefusedBeforeAnyHandlerRuns)
{
    Client dravik(KR_DPA_DEVICE_PATH);
    ASSERT_GE(dravik.fd(), 0);
    for (uint32_t n = 0; n <= KR_DPA_MAX_OPCODE + 1; n++) {
        if (n <= KR_DPA_MAX_OPCODE && kr_dpa_op_table[n].handler != nullptr) continue;
        SCOPED_TRACE(n);
        kr_dpa_indirect_t di = record((uint16_t)n, 0x03);
        di.bsize1 = 8;
        Buf b1{bytes(8, 0x5A)};
        Reply r = dravik.call(di, &b1);
        ASSERT_EQ(r.di.status, 2u);
        ASSERT_EQ(b1.bytes, bytes(8, 0x5A));
    }
}

TEST(Device, OpenFilesHoldTheModule)
{
    int32_t before = vmksim_ModuleUseCount(dravik_test::kModule);
    {
        Client a(KR_DPA_DEVICE_PATH);
        Client b(KR_DPA_DEVICE_PATH);
        ASSERT_GE(a.fd(), 0);
        ASSERT_GE(b.fd(), 0);
        EXPECT_EQ(vmksim_ModuleUseCount(dravik_test::kModule), before + 2);
    }
    // Closing runs on the device's thread; wait for it.
    for (int i = 0; i < 500 && vmksim_ModuleUseCount(dravik_test::kModule) != before; i++) usleep(2000);
    EXPECT_EQ(vmksim_ModuleUseCount(dravik_test::kModule), before);
    // A module that cannot be held cannot be opened.
    vmksim_FailNext("vmk_ModuleIncUseCount", VMK_FAILURE);
    Client c(KR_DPA_DEVICE_PATH);
    vmksim_FailClear();
    EXPECT_LT(c.fd(), 0);
}

// A real operation through the real device: the heap statistics walk, with
// records of the operation's exact size and one byte short.
TEST(Device, HeapStatisticsWalkThroughTheDevice)
{
    Client dravik(KR_DPA_DEVICE_PATH);
    std::set<std::string> names;
    Buf b1{bytes(KR_HEAP_STATS_SIZE, 0)};
    kr_dpa_indirect_t di = record(298, 0x03);
    di.bsize1 = KR_HEAP_STATS_SIZE;
    uint32_t status;
    int guard = 0;
    while ((status = dravik.call(di, &b1).di.status) == 0 && guard++ < 100)
        names.insert(std::string(reinterpret_cast<const char *>(&b1.bytes[KR_HEAP_STATS_NAME_OFF])));
    EXPECT_EQ(status, 3u);
    EXPECT_TRUE(names.count("datapath") == 1 && names.count("infra") == 1);
    di.bsize1 = KR_HEAP_STATS_SIZE - 1;
    Buf shorter{bytes(KR_HEAP_STATS_SIZE - 1, 0)};
    EXPECT_EQ(dravik.call(di, &shorter).di.status, 2u);
}

}  // namespace
