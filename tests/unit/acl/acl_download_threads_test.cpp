// Downloads while the stages read: eight threads walk the instance lists of
// the table in force, as the ACL stages will, matching a frame against each
// entry's list and counting the hit, while the main thread commits sessions
// that replace lists and add and remove instances, switches the table in
// force and empties tables. A walker must never meet an entry that is half
// linked or a record that was freed (ThreadSanitizer and AddressSanitizer
// see to the latter), and the locks must be taken in their ranks. Then the
// stages themselves judge and count frames while lists are replaced in
// place, each replacement bringing a statistics entry of its own.
#include <atomic>
#include <chrono>
#include <thread>

#include "acl_env.h"
#include "kr_bytes.h"
#include "kracl_pinst.h"
#include "kracl_ses.h"
#include "kracl_stage.h"
#include "kracl_stats.h"
#include "krparse.h"
#include "krporttable.h"
#include "unit/pcap_fixture.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

namespace {

constexpr int kWalkers = 8;
constexpr int kRounds = 60;
constexpr uint32_t kFirstPort = 49, kPorts = 8, kLists = 4;

// Permits or denies the fixture's frame, then some other rules.
sup_acl::Trie version(uint8_t action)
{
    std::mt19937 rng(9);
    sup_acl::RuleSet set = sup_acl::five_tuple_rules(rng, 30);
    set.rules[0].action = action;
    set.rules[0].ranges = {{0x0A010101, 0x0A010101}, {0, 0xFFFFFFFF}, {17, 17}, {0, 0xFFFF}, {53, 53}};
    return sup_acl::compile(set, {.bucket = 4});
}

struct Seen {
    std::atomic<uint64_t> entries{0}, judged{0}, torn{0};
};

// One pass over the table in force, as a stage walks a port's lists.
void walk_once(kr_packet_ctx_t *ctx, Seen *seen)
{
    const uint32_t t = kr_acl_lookup_table_id();
    for (uint32_t ltl = kFirstPort; ltl < kFirstPort + kPorts; ltl++) {
        kr_pacl_row_t *row = kr_acl_pacl_row(t, ltl);
        for (uint8_t dir : {KR_ACL_DIR_INGRESS, KR_ACL_DIR_EGRESS}) {
            kr_read_lock_pacl_table(row, dir);
            uint32_t n = 0;
            for (kr_list_element_t *e = row->lists[dir].head; e != nullptr; e = e->next) {
                auto *p = static_cast<kr_pacl_entry_t *>(e->data);
                const bool whole = p != nullptr && &p->link == e && e->list == &row->lists[dir] && p->ltl == ltl &&
                                   p->dir == dir && p->acl_id >= 1 && p->acl_id <= kLists && ++n <= KR_ACL_PINST_MAX;
                if (!whole) {
                    seen->torn.fetch_add(1, std::memory_order_relaxed);
                    break;
                }
                seen->entries.fetch_add(1, std::memory_order_relaxed);
                uint32_t match = 0, action = 0;
                uint8_t gen = 0, log = 0;
                const uint32_t rc = kr_dp_acl_lookup_guts(ctx, p->acl_id, &match, &action, &gen, &log, 1);
                if (rc == 0 && match == 0 && action == (gen % 2 == 0 ? 1u : 2u)) {
                    seen->judged.fetch_add(1, std::memory_order_relaxed);
                } else if (rc != KR_ACL_EINVAL) {
                    seen->torn.fetch_add(1, std::memory_order_relaxed);
                }
                // The hit is counted under the list's read lock, as the list stage counts it.
                uint64_t flags;
                if (const acl_struct *rec = kr_read_lock_acl(p->acl_id, &flags))
                    kr_acl_update_stats(rec->stat_id, kr_acl_stats_entry(rec->stat_id), match, action);
                kr_read_unlock_acl(p->acl_id, flags);
            }
            kr_read_unlock_pacl_table(row, dir);
        }
    }
}

class DownloadThreads : public acl_test::Engine {};

TEST_F(DownloadThreads, WalkersNeverMeetHalfLinkedEntriesOrFreedRecords)
{
    const uint64_t violations = vmksim_LockViolations();
    for (uint32_t ltl = kFirstPort; ltl < kFirstPort + kPorts; ltl++) {
        uint8_t type[4];
        kr_put_le32(type, KR_PORT_TYPE_VIRT);
        ASSERT_EQ(kr_create_port(ltl, type), 0);
        kr_get_ltl_port_entry(ltl)->native_vlan = 10;
    }
    const std::vector<uint8_t> frame =
        dp_test::pcap_first_frame(std::string(KR_ACL_FIXTURE_DIR) + "/ipv4_udp.pcap", true);
    ASSERT_FALSE(frame.empty());
    const std::vector<acl_test::bytes> permit = sup_acl::pieces(version(1)), deny = sup_acl::pieces(version(2));
    const uint32_t nrules = (uint32_t)version(1).rules.size();

    // The lists, each with a reference of its own so that no removal destroys it.
    ASSERT_EQ(acl_test::open_session(1), 0u);
    for (uint32_t id = 1; id <= kLists; id++) {
        ASSERT_EQ(acl_test::add_acl(0, acl_test::policy_record(id, KR_ACL_KIND_IPV4, nrules, 100 + id)), 0u);
        ASSERT_EQ(acl_test::send_pieces(0, id, permit), 0u);
    }
    ASSERT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, 0), 0u);
    for (uint32_t id = 1; id <= kLists; id++) kr_acl_slot(id)->ref_cnt = 1;
    ASSERT_EQ(acl_test::switch_table(1, 0), 0u);

    std::vector<kr_packet_ctx_t *> ctxs;
    for (int i = 0; i < kWalkers; i++) {
        vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), ~0u, 0);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        kr_packet_setup_context(ctx, pkt, kFirstPort);
        ASSERT_EQ(kr_packet_parse_basic(ctx, kr_get_ltl_port_entry(kFirstPort), 0, -1), 0u);
        ctxs.push_back(ctx);
    }

    std::atomic<bool> done{false};
    Seen seen;
    std::vector<std::thread> walkers;
    for (int i = 0; i < kWalkers; i++)
        walkers.emplace_back([&, ctx = ctxs[i]]() {
            while (!done.load(std::memory_order_acquire)) {
                walk_once(ctx, &seen);
                std::this_thread::yield();
            }
        });

    uint32_t in_force = 1;
    for (int round = 0; round < kRounds; round++) {
        // Alternately the table in force and the other one.
        const uint8_t t = (uint8_t)(1 + round % 2);
        const uint32_t list = 1 + (uint32_t)round % kLists;
        ASSERT_EQ(acl_test::open_session(t), 0u);
        // A replacement flips the list's verdict with its generation.
        ASSERT_EQ(acl_test::replace_acl(0, acl_test::policy_record(list, KR_ACL_KIND_IPV4, nrules, 100 + list)), 0u);
        ASSERT_EQ(acl_test::send_pieces(0, list, kr_acl_slot(list)->gen % 2 == 0 ? deny : permit), 0u);
        // Every port's instance of the list in one direction toggles.
        const uint8_t dir = (uint8_t)(1 + (round / 2) % 2);
        for (uint32_t ltl = kFirstPort; ltl < kFirstPort + kPorts; ltl++) {
            acl_test::bytes rec = acl_test::pinst(ltl, dir, list);
            if (kr_int32_list_find(&kr_acl_installed_pinsts[t], pack(ltl, list, dir)))
                ASSERT_EQ(acl_test::del_pinst(0, rec), 0u);
            else
                ASSERT_EQ(acl_test::add_pinst(0, rec), 0u);
        }
        ASSERT_EQ(acl_test::session_op(KR_OP_SES_VERIFY, 0), 0u);
        ASSERT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, 0), 0u) << round;
        const uint32_t next = in_force == 1 ? 2 : 1;
        ASSERT_EQ(acl_test::switch_table(next, in_force), 0u);
        in_force = next;
        if (round % 10 == 9) {
            ASSERT_EQ(acl_test::op(KR_OP_CLEANUP_PACL_TABLE, in_force), 0u) << "the table in force";
            ASSERT_EQ(kr_acl_num_pinsts[in_force], 0u);
        }
        std::this_thread::yield();
    }
    done.store(true, std::memory_order_release);
    for (std::thread &w : walkers) w.join();

    EXPECT_EQ(seen.torn.load(), 0u);
    EXPECT_GT(seen.entries.load(), 0u);
    EXPECT_GT(seen.judged.load(), 0u);
    EXPECT_EQ(vmksim_LockViolations(), violations) << vmksim_LastLockViolation();
    for (kr_packet_ctx_t *ctx : ctxs) {
        kr_platform_free_packet(ctx->platform_pkt);
        kr_free_packet(ctx);
    }
}

// Stages 4 and 26 on every port while the lists are replaced in place: the
// ingress stage reads a list's statistics entry without the list's lock, so
// each replacement must hand its new entry over as the stage reads it.
TEST_F(DownloadThreads, TheStagesJudgeAndCountWhileListsAreReplaced)
{
    const uint64_t violations = vmksim_LockViolations();
    for (uint32_t ltl = kFirstPort; ltl < kFirstPort + kPorts; ltl++) {
        uint8_t type[4];
        kr_put_le32(type, KR_PORT_TYPE_VIRT);
        ASSERT_EQ(kr_create_port(ltl, type), 0);
        kr_get_ltl_port_entry(ltl)->native_vlan = 10;
    }
    const std::vector<uint8_t> frame =
        dp_test::pcap_first_frame(std::string(KR_ACL_FIXTURE_DIR) + "/ipv4_udp.pcap", true);
    ASSERT_FALSE(frame.empty());
    const std::vector<acl_test::bytes> permit = sup_acl::pieces(version(1)), deny = sup_acl::pieces(version(2));
    const uint32_t nrules = (uint32_t)version(1).rules.size();

    // Every list on every port's ingress, in the table in force.
    ASSERT_EQ(acl_test::open_session(1), 0u);
    for (uint32_t id = 1; id <= kLists; id++) {
        ASSERT_EQ(acl_test::add_acl(0, acl_test::policy_record(id, KR_ACL_KIND_IPV4, nrules, 100 + id)), 0u);
        ASSERT_EQ(acl_test::send_pieces(0, id, permit), 0u);
        for (uint32_t ltl = kFirstPort; ltl < kFirstPort + kPorts; ltl++)
            ASSERT_EQ(acl_test::add_pinst(0, acl_test::pinst(ltl, KR_ACL_DIR_INGRESS, id)), 0u);
    }
    ASSERT_EQ(acl_test::session_op(KR_OP_SES_VERIFY, 0), 0u);
    ASSERT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, 0), 0u);
    ASSERT_EQ(acl_test::switch_table(1, 0), 0u);

    std::vector<kr_packet_ctx_t *> ctxs;
    for (int i = 0; i < kWalkers; i++) {
        const uint32_t port = kFirstPort + (uint32_t)i % kPorts;
        vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), ~0u, 0);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        kr_packet_setup_context(ctx, pkt, port);
        ASSERT_EQ(kr_packet_parse_basic(ctx, kr_get_ltl_port_entry(port), 0, -1), 0u);
        ctx->list_pkts = 1;
        ctxs.push_back(ctx);
    }

    std::atomic<bool> done{false};
    Seen seen;
    std::vector<std::thread> walkers;
    for (int i = 0; i < kWalkers; i++)
        walkers.emplace_back([&, ctx = ctxs[i]]() {
            while (!done.load(std::memory_order_acquire)) {
                ctx->acl_count = 0;
                const uint32_t verdict = kr_port_ingress_acl(ctx);
                // Each hit's verdict comes whole from the record of its generation.
                bool denied = false;
                for (uint32_t h = 0; h < ctx->acl_count && h < KR_ACL_RESULTS; h++) {
                    const kr_acl_hit_t hit = kr_acl_get_hit(ctx, h);
                    const bool permits = (hit.flags & KR_ACL_HIT_PERMIT) != 0;
                    denied |= (hit.flags & KR_ACL_HIT_DENY) != 0;
                    if (permits != (hit.gen % 2 == 0) || (hit.flags & KR_ACL_HIT_RULE) == 0)
                        seen.torn.fetch_add(1, std::memory_order_relaxed);
                    else
                        seen.judged.fetch_add(1, std::memory_order_relaxed);
                }
                if (verdict != (denied ? 1u : 0u)) seen.torn.fetch_add(1, std::memory_order_relaxed);
                kr_port_ingress_acl_list(ctx);
                seen.entries.fetch_add(1, std::memory_order_relaxed);
                std::this_thread::yield();
            }
        });

    // On a busy machine the replacements could be over before a stage ran.
    for (int i = 0; i < 2000 && seen.judged.load() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int round = 0; round < kRounds; round++) {
        const uint32_t list = 1 + (uint32_t)round % kLists;
        ASSERT_EQ(acl_test::open_session(1), 0u);
        ASSERT_EQ(acl_test::replace_acl(0, acl_test::policy_record(list, KR_ACL_KIND_IPV4, nrules, 100 + list)), 0u);
        ASSERT_EQ(acl_test::send_pieces(0, list, kr_acl_slot(list)->gen % 2 == 0 ? deny : permit), 0u);
        ASSERT_EQ(acl_test::session_op(KR_OP_SES_VERIFY, 0), 0u);
        ASSERT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, 0), 0u) << round;
        std::this_thread::yield();
    }
    done.store(true, std::memory_order_release);
    for (std::thread &w : walkers) w.join();

    EXPECT_EQ(seen.torn.load(), 0u);
    EXPECT_GT(seen.judged.load(), 0u);
    EXPECT_EQ(vmksim_LockViolations(), violations) << vmksim_LastLockViolation();
    // Each list's entry is the last replacement's, counting no more than the stages ran.
    for (uint32_t id = 1; id <= kLists; id++) {
        const acl_struct *rec = kr_acl_slot(id);
        ASSERT_NE(rec, nullptr);
        const kr_acl_stats_ent_t *ent = kr_acl_stats_entry(rec->stat_id);
        ASSERT_NE(ent, nullptr) << id;
        EXPECT_EQ(ent->count, nrules);
        EXPECT_LE((uint64_t)ent->permit + ent->deny + ent->no_match, seen.entries.load());
    }
    for (kr_packet_ctx_t *ctx : ctxs) {
        kr_platform_free_packet(ctx->platform_pkt);
        kr_free_packet(ctx);
    }
}

}  // namespace
