// Readers and a writer of one access list at once: eight threads match a
// frame against the list while another replaces its record, takes and drops
// references and clears it. Each verdict must come whole from one record
// (its action and its generation agree), and no reader may touch a freed
// record; ThreadSanitizer and AddressSanitizer see to the latter.
#include <atomic>
#include <chrono>
#include <thread>

#include "acl_env.h"
#include "kracl_ses.h"
#include "kr_bytes.h"
#include "krparse.h"
#include "krporttable.h"
#include "unit/pcap_fixture.h"
#include "vmkapi_pkt.h"

namespace {

constexpr uint32_t kList = 5;
constexpr uint32_t kPort = 60;
constexpr int kReaders = 8;
constexpr int kRounds = 100;

// The frame's rule first, permitting in even generations and denying in odd
// ones, then some others.
sup_acl::Trie version(uint8_t action)
{
    std::mt19937 rng(9);
    sup_acl::RuleSet set = sup_acl::five_tuple_rules(rng, 40);
    set.rules[0].action = action;
    set.rules[0].ranges = {{0x0A010101, 0x0A010101}, {0, 0xFFFFFFFF}, {17, 17}, {0, 0xFFFF}, {53, 53}};
    return sup_acl::compile(set, {.bucket = 4});
}

acl_struct *record(const std::vector<acl_test::bytes> &pieces)
{
    const acl_test::bytes plcy = acl_test::policy_record(kList, KR_ACL_KIND_IPV4, 41, 0);
    acl_struct *rec = nullptr;
    if (kr_add_acl_guts(0, plcy.data(), (uint32_t)plcy.size(), &rec, nullptr) != 0) return nullptr;
    rec->trie = acl_test::assemble(pieces);
    return rec;
}

class Threads : public acl_test::Engine {};

TEST_F(Threads, ReadersNeverSeeAFreedOrHalfReplacedRecord)
{
    uint8_t buf[4];
    kr_put_le32(buf, KR_PORT_TYPE_VIRT);
    ASSERT_EQ(kr_create_port(kPort, buf), 0);
    kr_get_ltl_port_entry(kPort)->native_vlan = 10;
    const std::vector<uint8_t> frame = dp_test::pcap_first_frame(std::string(KR_ACL_FIXTURE_DIR) + "/ipv4_udp.pcap", true);
    ASSERT_FALSE(frame.empty());

    const std::vector<acl_test::bytes> permit = sup_acl::pieces(version(1)), deny = sup_acl::pieces(version(2));
    acl_struct *first = record(permit);
    ASSERT_NE(first, nullptr);
    first->stat_id = kr_acl_get_stat_id();
    ASSERT_EQ(kr_acl_install_in_db(kList, first), 0u);
    // An open session, as a commit runs in one.
    uint8_t open[KR_ACL_OPEN_REC_SIZE] = {};
    ASSERT_EQ(kr_open_acl_ses(0, open), 0u);

    std::vector<kr_packet_ctx_t *> ctxs;
    for (int i = 0; i < kReaders; i++) {
        vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), ~0u, 0);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        kr_packet_setup_context(ctx, pkt, kPort);
        ASSERT_EQ(kr_packet_parse_basic(ctx, kr_get_ltl_port_entry(kPort), 0, -1), 0u);
        ctxs.push_back(ctx);
    }

    // Every record the writer will install, made before the readers start.
    std::vector<acl_struct *> replacements, fresh;
    for (int round = 1; round <= kRounds; round++) {
        replacements.push_back(record(round % 2 == 1 ? deny : permit));
        ASSERT_NE(replacements.back(), nullptr);
        if (round % 20 == 0) {
            fresh.push_back(record(permit));
            ASSERT_NE(fresh.back(), nullptr);
        }
    }

    std::atomic<bool> done{false};
    std::atomic<uint64_t> judged{0}, absent{0}, torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; i++) {
        readers.emplace_back([&, ctx = ctxs[i]]() {
            while (!done.load(std::memory_order_acquire)) {
                uint32_t match = 0, action = 0;
                uint8_t gen = 0, log = 0;
                const uint32_t rc = kr_dp_acl_lookup_guts(ctx, kList, &match, &action, &gen, &log, 1);
                if (rc == KR_ACL_EINVAL) {
                    absent.fetch_add(1, std::memory_order_relaxed);
                } else if (rc != 0 || match != 0 || action != (gen % 2 == 0 ? 1u : 2u)) {
                    torn.fetch_add(1, std::memory_order_relaxed);
                } else {
                    judged.fetch_add(1, std::memory_order_relaxed);
                }
                // Readers that never let go would keep the writer out for long.
                std::this_thread::yield();
            }
        });
    }

    // On a busy machine the writer could be done before a reader ran at all.
    for (int i = 0; i < 2000 && judged.load() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    uint8_t id[4];
    kr_put_le32(id, kList);
    uint8_t resp[KR_PDL_RESP_SIZE];
    for (int round = 1; round <= kRounds; round++) {
        // Odd rounds put the denying version in: the generations alternate with them.
        ASSERT_EQ(kr_replace_acl_in_db(0, kList, replacements[round - 1]), 0u);
        ASSERT_EQ(kr_acl_inc_ref_cnt(0, id, resp), 0u);
        ASSERT_EQ(kr_acl_inc_ref_cnt(0, id, resp), 0u);
        ASSERT_EQ(kr_free_acl(0, kList), 0u);
        if (round % 20 == 0) {
            ASSERT_EQ(kr_clear_acl(kList), 0u);
            std::this_thread::yield();
            // Published again under the same id, from generation 0, after an even round.
            acl_struct *again = fresh[round / 20 - 1];
            again->stat_id = kr_acl_get_stat_id();
            ASSERT_EQ(kr_acl_install_in_db(kList, again), 0u);
        }
    }
    // The last references go and take the list with them.
    ASSERT_EQ(kr_free_acl(0, kList), 0u);
    ASSERT_EQ(kr_acl_slot(kList), nullptr);
    done.store(true, std::memory_order_release);
    for (std::thread &t : readers) t.join();
    EXPECT_EQ(kr_ses_abort(0, nullptr), 0u);

    EXPECT_EQ(torn.load(), 0u);
    EXPECT_GT(judged.load(), 0u);
    EXPECT_EQ(num_stats_ent, 0u);
    for (kr_packet_ctx_t *ctx : ctxs) {
        kr_platform_free_packet(ctx->platform_pkt);
        kr_free_packet(ctx);
    }
}

}  // namespace
