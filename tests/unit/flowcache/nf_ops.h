// The flow-monitoring operations as the agent drives them: the program
// serves the data path's device "dravik" below a private host root, and
// every call goes through the real call channel, with the records of
// nf_records.h.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_call.h"
#include "krdpa_indirect.h"
#include "krnf_cache.h"
#include "krnf_config.h"
#include "krnf_packet.h"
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
    // A monitor with the given layer-3 programs on the input of 'ltl'.
    void install_build(uint32_t id, uint32_t ltl, const Bytes &build, uint32_t size = 64)
    {
        uint32_t s = 9;
        ASSERT_EQ(open(7, 0, &s), 0u);
        stage_monitor(s, id, size, XTY_CACHE_TYPE_NORMAL, build);
        ASSERT_EQ(add(s, conf(id, 12, if_cfg(ltl, 0))), 0u);
        ASSERT_EQ(verify(s), 0u);
        ASSERT_EQ(commit(s), 0u);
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

// ---- Frames from every processor ---------------------------------------------------------------

// One thread per processor sending copies of 'frame' through both netflow
// stages until stopped: frame n carries n in its source address's last byte
// (256 flows) and comes in at 'in_even' or 'in_odd' by n's parity, out at
// 'out'.
class FrameSenders {
public:
    FrameSenders(uint32_t cpus, const Bytes &frame, uint32_t in_even, uint32_t in_odd, uint32_t out)
    {
        for (uint32_t cpu = 0; cpu < cpus; cpu++) {
            threads_.emplace_back([this, cpu, frame, in_even, in_odd, out] {
                vmksim_PCPUBindThread(cpu);
                Bytes f = frame;
                bool first = true;
                for (uint32_t n = 0; !stop_.load(std::memory_order_relaxed); n++) {
                    f[29] = (uint8_t)n;
                    vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), (uint32_t)f.size(), (uint32_t)f.size(), 0);
                    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
                    if (ctx == nullptr) {
                        kr_platform_free_packet(pkt);
                        continue;
                    }
                    kr_packet_setup_context(ctx, pkt, n % 2 == 0 ? in_even : in_odd);
                    ctx->act_src_ltl = ctx->src_ltl;
                    ctx->dest_ltl = out;
                    kr_port_ingress_netflow(ctx);
                    kr_port_egress_netflow(ctx);
                    kr_platform_free_packet(ctx->platform_pkt);
                    kr_free_packet(ctx);
                    frames_.fetch_add(1, std::memory_order_relaxed);
                    if (first) sending_.fetch_add(1);
                    first = false;
                }
            });
        }
    }
    ~FrameSenders() { stop(); }
    // Waits until every thread has sent a frame (a thread may start late on
    // a loaded machine); false when one has not within 'limit'.
    bool wait_each_sent(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (sending_.load() < threads_.size()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    uint64_t sent() const { return frames_.load(); }
    // Stops and joins them: the frames sent.
    uint64_t stop()
    {
        stop_.store(true);
        for (std::thread &t : threads_)
            if (t.joinable()) t.join();
        vmksim_PCPUBindThread(0);
        return frames_.load();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> frames_{0};
    std::atomic<size_t> sending_{0};
    std::vector<std::thread> threads_;
};

}  // namespace nf_test
