// The compiled build programs against the interpreter they replace on the
// frame path: every command the programs have (each field type of the
// catalogue the agent builds them from), at its width, at another size and
// outside the record, in the section it belongs to and in the others, run
// over the fixture frames on two monitors with the same program. The two
// caches must hold the same records, byte for byte, and each packet must
// end with the same status, headers asked for and log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "krnf_packet.h"
#include "nf_ops.h"
#include "unit/pcap_fixture.h"

using namespace nf_test;

namespace {

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new DeviceEnv);

Bytes frame(const char *name)
{
    return dp_test::pcap_first_frame(std::string(KR_NF_FIXTURE_DIR) + "/" + name + ".pcap", true);
}

// The UDP frame as another transport (GRE), its header checksum made again.
Bytes other_transport()
{
    Bytes f = frame("udp");
    f[14 + 9] = 47;
    f[14 + 10] = f[14 + 11] = 0;
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += (uint32_t)(f[14 + i] << 8 | f[14 + i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    kr_put_be16(&f[14 + 10], (uint16_t)~sum);
    return f;
}

struct Frame {
    const char *name;
    Bytes bytes;
    uint32_t mss;
};

std::vector<Frame> frames()
{
    Bytes cut = frame("tcp_synack");
    cut.resize(14 + 20 + 3);
    return {{"tcp_synack", frame("tcp_synack"), 0}, {"tcp_second", frame("tcp_second"), 0},
            {"tcp_second again", frame("tcp_second"), 0}, {"udp", frame("udp"), 0},
            {"frag_later", frame("frag_later"), 0},     {"mcast", frame("mcast"), 0},
            {"tcp cut short", cut, 0},                  {"other transport", other_transport(), 0},
            {"large tcp", frame("tcp_synack"), 20},     {"arp", frame("arp"), 0}};
}

// Where a command goes in the five-tuple program (nf_records.h).
enum Where { kInIpv4, kInLayer4, kInNew, kInKnown, kInLast };

struct Case {
    std::string name;
    Where where;
    std::vector<Cmd> cmds;
    bool last = false;   // the program ends with the command (whole or cut short)
};

// The commands with the widths their fields have; each again at another size
// and just past the record.
std::vector<Case> cases()
{
    using namespace rec;
    struct Field {
        const char *name;
        uint32_t op, width;
        Where where;
        uint32_t parts;   // commands the form takes
    };
    const Field fields[] = {
        {"TOS", 11, 1, kInIpv4, 1},          {"protocol", 14, 1, kInIpv4, 1},
        {"source", 33, 4, kInIpv4, 1},       {"destination", 34, 4, kInIpv4, 1},
        {"IPv4 key", 36, 4, kInIpv4, 4},     {"a second transport", 38, 0, kInIpv4, 1},
        {"source port", 39, 2, kInLayer4, 1}, {"destination port", 40, 2, kInLayer4, 1},
        {"ports", 41, 2, kInLayer4, 2},      {"TCP flags", 42, 1, kInLayer4, 1},
        {"source port 2", 46, 2, kInLayer4, 1}, {"destination port 2", 47, 2, kInLayer4, 1},
        {"TCP flags 2", 53, 1, kInLayer4, 1}, {"an unknown key command", 99, 3, kInLayer4, 1},
        {"interface A", 77, 4, kInNew, 1},   {"interface B", 78, 4, kInNew, 1},
        {"direction", 79, 1, kInNew, 1},     {"bytes", 84, 4, kInNew, 1},
        {"packets", 85, 4, kInNew, 1},       {"bytes 64", 86, 8, kInNew, 1},
        {"packets 64", 87, 8, kInNew, 1},    {"packets and bytes", 98, 4, kInNew, 2},
        {"packets and bytes 64", 99, 4, kInNew, 2}, {"both 64", 100, 8, kInNew, 2},
        {"bytes added", 102, 4, kInKnown, 1}, {"packets added", 103, 4, kInKnown, 1},
        {"bytes added 64", 104, 8, kInKnown, 1}, {"packets added 64", 105, 8, kInKnown, 1},
        {"both added", 116, 4, kInKnown, 2}, {"both added 64", 117, 4, kInKnown, 2},
        {"both added, both 64", 118, 8, kInKnown, 2}, {"first time", 120, 4, kInNew, 1},
        {"time", 122, 4, kInKnown, 1},       {"time and counts", 123, 4, kInKnown, 3},
        {"time and counts 64", 124, 4, kInKnown, 3}, {"time, counts, both 64", 125, 4, kInKnown, 3},
        {"an unknown record command", 14, 1, kInKnown, 1}, {"a skip on a new record", 134, 0, kInNew, 1},
        {"the post-input's counters", 117, 4, kInLast, 2},
    };
    // Spare bytes of the record: the key's padding, and after the flags,
    // the packets and the direction.
    const uint32_t spare[] = {42, 45, 52, 77};
    std::vector<Case> out;
    for (const Field &f : fields) {
        for (int variant = 0; variant < 3; variant++) {
            std::vector<Cmd> cmds;
            for (uint32_t p = 0; p < f.parts; p++) {
                uint32_t size = p == 0 || f.op == 36 ? f.width : f.op == 98 ? 4 : 8;
                if (f.op >= 123 && f.op <= 125 && p > 0) size = 4;
                uint32_t off = f.width == 8 || size == 8 ? 56 : spare[p % 4];
                if (f.where == kInKnown || f.where == kInLast) off = size == 8 ? 56 : p == 0 ? kPackets : 52;
                if (variant == 1 && p == 0) size = size == 1 ? 2 : 1;    // another size
                if (variant == 2 && p + 1 == f.parts) off = kSize - 1;   // leaves the record
                cmds.push_back({p == 0 ? f.op : 0, off, size, f.op == 134 ? 1u : 0u});
            }
            static const char *const names[] = {"", ", another size", ", past the record"};
            out.push_back({std::string(f.name) + names[variant], f.where, cmds});
            if (variant == 0 && f.parts > 1) {
                out.push_back({std::string(f.name) + ", ending the program", f.where, cmds, true});
                cmds.pop_back();
                out.push_back({std::string(f.name) + ", cut short", f.where, cmds, true});
            }
        }
    }
    return out;
}

// The program with the case's commands in their section.
std::vector<Cmd> first_with(const Case &c)
{
    std::vector<Cmd> key = key_cmds(), main = main_cmds(135, 135);
    if (c.last) {
        // The rest of the program is gone: the command ends it.
        if (c.where == kInIpv4 || c.where == kInLayer4) {
            key.resize(c.where == kInIpv4 ? 4 : 8);
            return join(key, c.cmds);
        }
        main.pop_back();
        return join(join(key, main), c.cmds);
    }
    switch (c.where) {
    case kInIpv4: key.insert(key.begin() + 4, c.cmds.begin(), c.cmds.end()); break;
    case kInLayer4: key.insert(key.begin() + 8, c.cmds.begin(), c.cmds.end()); break;
    case kInNew: {
        main.insert(main.begin() + 1, c.cmds.begin(), c.cmds.end());
        main[0][3] += (uint32_t)c.cmds.size();
        break;
    }
    case kInKnown: main.insert(main.end() - 1, c.cmds.begin(), c.cmds.end()); break;
    case kInLast: break;
    }
    return join(key, main);
}

std::vector<Cmd> last_with(const Case &c)
{
    std::vector<Cmd> last = input_last();
    if (c.where == kInLast && c.last) return join({{134, 0, 0, 1}, {136, 0, 0, 0}}, c.cmds);
    if (c.where == kInLast) last.insert(last.begin(), c.cmds.begin(), c.cmds.end());
    return last;
}

class NfCompiled : public NfOpsTest {
protected:
    void SetUp() override
    {
        NfOpsTest::SetUp();
        vmksim_PCPUBindThread(0);
    }
    static xty_cache_t *cache_of(uint32_t id) { return kr_get_nf_mon(0, id)->cache; }
    struct Outcome {
        uint32_t first, last, hdrs_used;
        int logs, asserts;
        bool operator==(const Outcome &) const = default;
    };
    // One packet through a monitor's input programs, either form, as the
    // input stage runs them.
    static Outcome measure(uint32_t id, uint32_t ltl, const Frame &f, bool compiled)
    {
        vmk_PktHandle *pkt = vmksim_PktCreate(f.bytes.data(), (uint32_t)f.bytes.size(), (uint32_t)f.bytes.size(), 0);
        if (f.mss != 0) kr_platform_packet_set_large_tcp(pkt, f.mss);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        kr_packet_setup_context(ctx, pkt, ltl);
        kr_packet_request_headers(ctx, 0x3);
        xty_build *build = kr_get_nf_mon(0, id)->build;
        auto run = compiled ? xty_build_do_feat : xty_build_interpret;
        dp_test::log_clear();
        Outcome o{};
        xty_build_block block{};
        xty_cache_lock(build->cache);
        o.first = run(build, XTY_BUILD_FIRST, ctx, XTY_FEATURE_INPUT, &block, 1, ltl, ltl + 1);
        o.last = run(build, XTY_BUILD_LAST, nullptr, XTY_FEATURE_INPUT, &block, 0, ltl, ltl + 1);
        if (block.temp_rec != nullptr && (block.temp_rec->flags & XTY_ENTRY_IN_HASH) == 0)
            xty_cache_return_free_entry(build->cache, block.temp_rec);
        xty_cache_unlock(build->cache);
        o.hdrs_used = ctx->hdrs_used;
        o.logs = dp_test::log_count("NFPARSER_INTERNAL_ERR");
        o.asserts = dp_test::log_count("ASSERT ");
        kr_platform_free_packet(ctx->platform_pkt);
        kr_free_packet(ctx);
        return o;
    }
    // The records of a cache from the key on, in the order of its list.
    static std::vector<Bytes> records(uint32_t id)
    {
        std::vector<Bytes> out;
        xty_cache_t *cache = cache_of(id);
        for (xty_cache_entry_t *e = cache->cpu_caches[0].anchor.list_link; e != nullptr; e = e->list_link)
            out.emplace_back(xty_entry_bytes(e) + KR_NF_ENTRY_KEY, xty_entry_bytes(e) + cache->total_entry_size);
        return out;
    }
};

TEST_F(NfCompiled, EveryCommandRecordsAsTheInterpreterDoes)
{
    // Both forms read the same uptime.
    ASSERT_TRUE(vmksim_ClockUseVirtual(5000000));
    uint32_t id = 20, ltl = 70;
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const Bytes build = build_with(first_with(c), last_with(c), {}, output_last());
        make_port(ltl);
        make_port(ltl + 1);
        ASSERT_NO_FATAL_FAILURE(install_build(id, ltl, build, 16));
        ASSERT_NO_FATAL_FAILURE(install_build(id + 1, ltl + 1, build, 16));
        for (const Frame &f : frames()) {
            SCOPED_TRACE(f.name);
            // What a program leaves unwritten in its entry shows in the record.
            for (uint32_t m : {id, id + 1}) {
                xty_cache_t *cache = cache_of(m);
                for (xty_cache_entry_t *e = cache->cpu_caches[0].free_head; e != nullptr; e = e->link)
                    memset(xty_entry_bytes(e) + KR_NF_ENTRY_KEY, 0xEE, cache->total_entry_size - KR_NF_ENTRY_KEY);
            }
            const Outcome by_interpreter = measure(id, ltl, f, false);
            const Outcome compiled = measure(id + 1, ltl + 1, f, true);
            EXPECT_EQ(compiled.first, by_interpreter.first);
            EXPECT_EQ(compiled.last, by_interpreter.last);
            EXPECT_EQ(compiled.hdrs_used, by_interpreter.hdrs_used);
            EXPECT_EQ(compiled.logs, by_interpreter.logs);
            EXPECT_EQ(compiled.asserts, by_interpreter.asserts);
            EXPECT_EQ(records(id + 1), records(id));
            EXPECT_EQ(cache_of(id + 1)->cpu_caches[0].free_flows, cache_of(id)->cpu_caches[0].free_flows);
            vmksim_ClockAdvance(1000);
        }
        for (uint32_t m : {id, id + 1}) kr_nf_monitor_delete_forced(0, kr_get_nf_mon(0, m));
        id += 2;
        ltl += 2;
    }
    vmksim_ClockUseReal();
}

// Frames on one port run a monitor's programs while a session puts the
// monitor on another: that verify keeps the programs they run.
TEST_F(NfCompiled, AMonitorVerifiedForAnotherPortKeepsItsPrograms)
{
    make_port(70);
    make_port(71);
    ASSERT_EQ(install(20, 70, 0), 0u);
    const xty_build *build = kr_get_nf_mon(0, 20)->build;
    const xty_compiled_program *first = build->compiled[XTY_INP_L3_FIRST];
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(install(20, 71, 0), 0u);
    EXPECT_EQ(kr_get_nf_mon(0, 20)->build, build);
    EXPECT_EQ(build->compiled[XTY_INP_L3_FIRST], first);
}

}  // namespace
