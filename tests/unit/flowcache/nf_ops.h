// The flow-monitoring operations as the agent drives them: the program
// serves the data path's device "dravik" below a private host root, and
// every call goes through the real call channel. The records of operations
// 188 and 189 are built here from their published layouts, byte by byte,
// and a five-tuple definition with its build programs is assembled command
// by command.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_placeholders.h"
#include "krdpa_call.h"
#include "krdpa_indirect.h"
#include "krnf_cache.h"
#include "krnf_config.h"
#include "krnf_parser.h"
#include "krporttable.h"
#include "nf_env.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "vmkdev.h"
#include "vmksim.h"

namespace nf_test {

// ---- The device ---------------------------------------------------------------------------------------

class DeviceEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        char tmpl[] = "/tmp/nf_ops_test.XXXXXX";
        const char *dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        root_ = dir;
        vmksim_SetRoot(dir);
        setenv("KR_HOST_ROOT", dir, 1);
        vmksim_ModuleSetName(vmk_ModuleCurrentID, "dravik");
        vmk_CharDevRegisterProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "dravik");
        props.ops = &kr_dpa_chardev_ops;
        ASSERT_EQ(vmk_CharDevRegister(&props, &dev_), VMK_OK);
    }
    void TearDown() override
    {
        vmk_CharDevUnregister(dev_);
        (void)!system(("rm -rf '" + root_ + "'").c_str());
    }

private:
    std::string root_;
    vmk_CharDev dev_ = VMK_INVALID_CHARDEV;
};

// One call: its status (2 when the channel fails); 'buf' as the data path
// left it.
inline uint32_t dpa_call(int fd, uint32_t op, uint32_t ident, uint32_t form, Bytes *buf)
{
    if (fd < 0) return 2;
    kr_dpa_indirect_t di{};
    di.opcode = (uint16_t)op;
    di.version = KR_DPA_VERSION;
    di.flags = (uint8_t)form;
    di.ident = ident;
    di.status = 2;
    if (buf != nullptr) {
        di.ptr1 = vmkdev_user_address(1);
        if ((form & KR_DPA_COUNTED) != 0) {
            di.elements1 = (uint32_t)buf->size();
            di.esize1 = 1;
        } else {
            di.bsize1 = (uint32_t)buf->size();
        }
    }
    uint8_t rec[KR_DPA_RECORD_SIZE];
    kr_dpa_indirect_encode(&di, rec);
    uint32_t dir = 0;
    if ((form & KR_DPA_COPY_IN) != 0) dir |= VMKDEV_IN;
    if ((form & KR_DPA_COPY_OUT) != 0) dir |= VMKDEV_OUT;
    vmkdev_range ranges[2] = {{rec, KR_DPA_RECORD_SIZE, VMKDEV_IN | VMKDEV_OUT}, {nullptr, 0, 0}};
    if (buf != nullptr && !buf->empty()) ranges[1] = {buf->data(), (uint32_t)buf->size(), dir};
    int32_t res = 0;
    uint32_t st = 0;
    if (vmkdev_ioctl(fd, KR_DPA_IOCTL_CALL, vmkdev_user_address(0), ranges, 2, &res, &st) != 0 || st != 0) return 2;
    kr_dpa_indirect_decode(rec, &di);
    return di.status;
}

// ---- Records ------------------------------------------------------------------------------------------

inline Bytes zeros(size_t n) { return Bytes(n, 0); }
inline void set32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

// FLOW_MON, 475 bytes: name 0, description 64, id 128, size 132, type 136.
inline Bytes flow_mon(const std::string &name, uint32_t id, uint32_t size, uint32_t type)
{
    Bytes b = zeros(475);
    memcpy(b.data(), name.data(), std::min<size_t>(name.size(), 64));
    memcpy(b.data() + 64, "test monitor", 12);
    set32(b, 128, id);
    set32(b, 132, size);
    set32(b, 136, type);
    return b;
}
// FLOW_MON_ATTR, 76 bytes: active 64, inactive 68, permanent 72.
inline Bytes mon_attr(uint32_t active = 60, uint32_t inactive = 15, uint32_t permanent = 1800)
{
    Bytes b = zeros(76);
    set32(b, 64, active);
    set32(b, 68, inactive);
    set32(b, 72, permanent);
    return b;
}
// FLOW_MON_IF_CONFIG, 80 bytes: LTL 0, u8 interface type 4, direction 8, traffic 12.
inline Bytes if_cfg(uint32_t ltl, uint32_t direction, uint32_t traffic = 1, uint8_t type = 1)
{
    Bytes b = zeros(80);
    set32(b, 0, ltl);
    b[4] = type;
    set32(b, 8, direction);
    set32(b, 12, traffic);
    return b;
}
// kr_nf_conf_data_t: monitor id, data type, payload.
inline Bytes conf(uint32_t monitor_id, uint32_t type, const Bytes &payload)
{
    Bytes b;
    put32(b, monitor_id);
    put32(b, type);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// ---- The five-tuple monitor -----------------------------------------------------------------------------
// Record (80 bytes, big-endian fields): the entry's 28-byte header; the key:
// source 28, destination 32, protocol 36, TOS 37, source port 38,
// destination port 40 (16 bytes with 2 of padding); TCP flags 44, packets
// (u32) 48, bytes (u64) 56, first 64, last 68, input interface 72,
// direction 76.
namespace rec {
constexpr uint32_t kSrc = 28, kDst = 32, kProt = 36, kTos = 37, kSport = 38, kDport = 40, kFlags = 44,
                   kPackets = 48, kBytes = 56, kFirst = 64, kLast = 68, kIf = 72, kDir = 76, kSize = 80, kKey = 16;
}

using Cmd = std::array<uint32_t, 4>;

// The key section: the addresses, protocol and TOS, then the transport
// section (ports and flags).
inline std::vector<Cmd> key_cmds()
{
    using namespace rec;
    return {{36, kSrc, 4, 0}, {0, kDst, 4, 0}, {0, kProt, 1, 0}, {0, kTos, 1, 0}, {38, 0, 0, 0},
            {41, kSport, 2, 0}, {0, kDport, 2, 0}, {42, kFlags, 1, 0}, {37, 0, 0, 0}};
}

// The main section: the lookup; a new record's counters, times, interface
// and direction; an existing one's counters and last time. 'ends' are the
// two end commands (new record, existing record).
inline std::vector<Cmd> main_cmds(uint32_t end_new, uint32_t end_old)
{
    using namespace rec;
    return {{133, 0, 0, 7},      {99, kPackets, 4, 0}, {0, kBytes, 8, 0}, {120, kFirst, 4, 0}, {121, kLast, 4, 0},
            {77, kIf, 4, 0},     {79, kDir, 1, 0},     {end_new, 0, 0, 0}, {117, kPackets, 4, 0}, {0, kBytes, 8, 0},
            {121, kLast, 4, 0}, {end_old, 0, 0, 0}};
}

inline std::vector<Cmd> join(std::vector<Cmd> a, const std::vector<Cmd> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The input FIRST program ends with 135 so that its LAST program decides:
// the cache keeps a new record (136), a spare goes back (137).
inline std::vector<Cmd> input_first() { return join(key_cmds(), main_cmds(135, 135)); }
inline std::vector<Cmd> input_last() { return {{134, 0, 0, 1}, {136, 0, 0, 0}, {137, 0, 0, 0}}; }
inline std::vector<Cmd> output_last() { return join(key_cmds(), main_cmds(136, 137)); }

// A build with the given layer-3 programs (empty slots elsewhere).
inline Bytes build_with(const std::vector<Cmd> &in_first, const std::vector<Cmd> &in_last,
                        const std::vector<Cmd> &out_first, const std::vector<Cmd> &out_last)
{
    std::vector<Bytes> progs(12, prog_rec({}));
    progs[4] = prog_rec(in_first);
    progs[5] = prog_rec(in_last);
    progs[10] = prog_rec(out_first);
    progs[11] = prog_rec(out_last);
    return build_rec(progs);
}
inline Bytes five_tuple_build() { return build_with(input_first(), input_last(), {}, output_last()); }

inline Bytes five_tuple_def()
{
    using namespace rec;
    const std::vector<Field> fields = {{74, 1, 4, kSrc, 0},    {77, 1, 4, kDst, 0},      {28, 1, 1, kProt, 0},
                                       {25, 1, 1, kTos, 0},    {111, 1, 2, kSport, 0},   {112, 1, 2, kDport, 0},
                                       {125, 2, 1, kFlags, 0}, {159, 2, 4, kPackets, 0}, {157, 2, 8, kBytes, 0},
                                       {174, 2, 4, kFirst, 0}, {175, 2, 4, kLast, 0},    {133, 2, 4, kIf, 0},
                                       {139, 2, 1, kDir, 0}};
    DefWords w;
    w.key_offset = kSrc;
    w.key_fields = 6;
    w.non_key_fields = 7;
    w.key_size = kKey;
    w.non_key_size = 33;
    w.record_size = kSize;
    return def_rec(w, list_rec(fields));
}

// ---- The fixture -----------------------------------------------------------------------------------------

// The data path with flow monitoring on 'cpus' processors and ports made per
// case; each case ends with "netflow" as it found it and no lock taken out
// of rank order.
class NfOpsTest : public ::testing::Test {
protected:
    explicit NfOpsTest(uint32_t cpus = 2) : cpus_(cpus) {}
    void SetUp() override
    {
        cpus_before_ = vmk_NumPCPUs();
        vmksim_SetPCPUCount(cpus_);
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "flow monitoring tests", .packets = true,
                                                   .netflow = true, .destroy_ports = true, .check_clean = true}));
        kr_placeholder_reset();
        dp_test::log_clear();
        blocks_ = kr_netflow_heap->objects;
        fd_ = vmkdev_open(KR_DPA_DEVICE_PATH, O_RDONLY);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override
    {
        if (fd_ >= 0) vmkdev_close(fd_);
        vmksim_PCPUBindThread(0);
        // What the sessions and monitors hold goes with the stop; every block
        // a case took but nothing holds any more is a leak.
        for (uint32_t s = 0; s < 2; s++) kr_nf_ses_abort(s);
        for (uint32_t t = 0; t < 4; t++)
            for (int guard = 0; guard < 64 && kr_nf_monitor_list[t].head != nullptr; guard++)
                kr_nf_monitor_delete_forced(t, static_cast<kr_nf_mont_t *>(kr_nf_monitor_list[t].head->data));
        if (kr_netflow_heap != nullptr) {
            EXPECT_EQ(kr_netflow_heap->objects, blocks_) << "blocks left in \"netflow\"";
        }
        dp_test::dp_stop();
        vmksim_SetPCPUCount(cpus_before_);
    }

    uint32_t call(uint32_t op, uint32_t ident, uint32_t form, Bytes *buf = nullptr)
    {
        return dpa_call(fd_, op, ident, form, buf);
    }
    // Operation 199: the status, the session id in *session.
    uint32_t open(uint32_t dov, uint32_t table, uint32_t *session = nullptr)
    {
        Bytes b;
        put32(b, dov);
        put32(b, table);
        const uint32_t st = call(199, 0, 3, &b);
        if (session != nullptr) *session = kr_get_le32(b.data());
        return st;
    }
    uint32_t add(uint32_t session, Bytes rec) { return call(188, session, 6, &rec); }
    uint32_t del(uint32_t session, Bytes rec) { return call(189, session, 6, &rec); }
    uint32_t verify(uint32_t session) { return call(185, session, 16); }
    uint32_t commit(uint32_t session) { return call(186, session, 16); }
    uint32_t abort(uint32_t session) { return call(187, session, 16); }
    uint32_t cleanup(uint32_t table) { return call(224, table, 16); }
    uint32_t immediate_delete(uint32_t id) { return call(733, id, 16); }
    uint32_t switch_table(uint32_t table, uint32_t current)
    {
        Bytes b;
        put32(b, current);
        return call(468, table, 2, &b);
    }
    uint32_t lookup_table(uint32_t *table)
    {
        Bytes b(4, 0xEE);
        const uint32_t st = call(469, 0, 1, &b);
        *table = kr_get_le32(b.data());
        return st;
    }

    // Everything a new monitor needs, into the session.
    void stage_monitor(uint32_t session, uint32_t id, uint32_t size = 64, uint32_t type = XTY_CACHE_TYPE_NORMAL,
                       const Bytes &build = five_tuple_build())
    {
        EXPECT_EQ(add(session, conf(id, 11, flow_mon("mon" + std::to_string(id), id, size, type))), 0u);
        EXPECT_EQ(add(session, conf(id, 13, mon_attr())), 0u);
        EXPECT_EQ(add(session, conf(id, 7, five_tuple_def())), 0u);
        EXPECT_EQ(add(session, conf(id, 10, build)), 0u);
    }
    // A new monitor on one LTL and direction of 'table' through open, add,
    // verify and commit, by supervisor 'dov': the commit's status.
    uint32_t install(uint32_t id, uint32_t ltl, uint32_t direction, uint32_t table = 0, uint32_t size = 64,
                     uint32_t type = XTY_CACHE_TYPE_NORMAL, uint32_t dov = 7)
    {
        uint32_t s = 9;
        EXPECT_EQ(open(dov, table, &s), 0u);
        if (kr_get_nf_mon(table, id) == nullptr) stage_monitor(s, id, size, type);
        EXPECT_EQ(add(s, conf(id, 12, if_cfg(ltl, direction))), 0u);
        const uint32_t v = verify(s);
        if (v != 0) {
            abort(s);
            return v;
        }
        return commit(s);
    }
    uint32_t uninstall(uint32_t id, uint32_t ltl, uint32_t direction, uint32_t table = 0, uint32_t dov = 7)
    {
        uint32_t s = 9;
        EXPECT_EQ(open(dov, table, &s), 0u);
        EXPECT_EQ(del(s, conf(id, 12, if_cfg(ltl, direction))), 0u);
        const uint32_t v = verify(s);
        if (v != 0) {
            abort(s);
            return v;
        }
        return commit(s);
    }

    static kr_port_entry_t *make_port(uint32_t ltl)
    {
        uint8_t rec4[4];
        kr_put_le32(rec4, kr_ltl_is_phys(ltl) ? KR_PORT_TYPE_PHYS : KR_PORT_TYPE_VIRT);
        EXPECT_EQ(kr_create_port(ltl, rec4), 0) << ltl;
        return kr_get_valid_port_entry(ltl);
    }
    static bool stage_bit(uint32_t ltl, uint32_t direction)
    {
        const kr_port_entry_t *p = kr_get_ltl_port_entry(ltl);
        return direction == 0 ? (p->ingress_stages >> 9) & 1 : (p->egress_stages >> 27) & 1;
    }
    static uint64_t stat(uint32_t k) { return kr_nf_session_stats.counter[k]; }

    uint32_t cpus_;
    uint32_t cpus_before_ = 1;
    uint32_t blocks_ = 0;
    int fd_ = -1;
};

}  // namespace nf_test
