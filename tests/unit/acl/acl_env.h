// What the ACL tests share: the data path started with its ACL engine,
// policy records as the agent writes them, and tries from the supervisor
// peer's compiler read through the data path's readers and hung together as
// the classifier operations do, then published under a local id.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "kracl.h"
#include "krdpa_contract.h"
#include "sup_acl_compiler.h"

namespace acl_test {

using bytes = std::vector<uint8_t>;

// The 22-byte policy record of operations 86 and 88.
bytes policy_record(uint32_t id, uint8_t kind, uint32_t numrules, uint32_t root_node_id, uint32_t algo = 0,
                    uint8_t stats = 1);

// A trie read from 'pieces' (header first, then rules and nodes in any
// order); null, with a test failure, when a reader refuses a piece.
hcuts_trie_t *assemble(const std::vector<bytes> &pieces);

// A new list of 'kind' under 'id' holding 'trie' (may be null): its record
// from a policy record, a statistics id, published. The record, or null.
acl_struct *install_trie(uint32_t id, uint8_t kind, hcuts_trie_t *trie, uint32_t root_node_id = 0);
// The same with the compiled trie's pieces.
acl_struct *install(uint32_t id, uint8_t kind, const sup_acl::Trie &t, uint32_t root_node_id = 0);

// Blocks of the "acl" heap now.
uint32_t acl_blocks();

// ---- The operations as the agent calls them ----------------------------------------------------

// The first three words of a result record.
struct Resp {
    uint32_t code, site, flag;
    bool operator==(const Resp &) const = default;
};
Resp resp_of(const uint8_t *r);
std::ostream &operator<<(std::ostream &os, const Resp &r);

// Runs the row of operation 'number' of the operation table, as the
// dispatcher calls it: buffer 1 and the counted length or buffer 2.
uint32_t op(uint16_t number, uint32_t ident, void *buf1 = nullptr, void *arg3 = nullptr);
// 85: the status, the slot in *slot.
uint32_t open_session(uint8_t table, uint32_t *slot = nullptr);
// 86 and 88 with a policy record (its id the fixed part), 87 with an id.
uint32_t add_acl(uint32_t ses, const bytes &plcy);
uint32_t replace_acl(uint32_t ses, const bytes &plcy);
uint32_t del_acl(uint32_t ses, uint32_t id);
// 91 (or 'number', 92 or 93) with one piece (its kind byte and TLVs).
uint32_t piece(uint32_t ses, uint32_t id, const bytes &p, uint16_t number = KR_OP_ADD_ACL_NODE);
// Every piece by 91; the first failure's status, else 0.
uint32_t send_pieces(uint32_t ses, uint32_t id, const std::vector<bytes> &pieces);
// 109, 110 or 111 with a result record (it starts as 0xEE bytes).
uint32_t session_op(uint16_t number, uint32_t ses, Resp *r = nullptr);
// The 13-byte instance record; 89 and 90 with one (90 writes its answer byte).
bytes pinst(uint32_t ltl, uint8_t dir, uint32_t id);
uint32_t add_pinst(uint32_t ses, const bytes &rec);
uint32_t del_pinst(uint32_t ses, bytes &rec);
// 370 with the caller's old table.
uint32_t switch_table(uint32_t table, uint32_t old);
// One list of 'kind' compiled from 'set', sent whole in a session of its own
// for 'table' and committed, with 'instances' on it: the commit's status.
uint32_t download(uint32_t id, uint8_t kind, const sup_acl::Trie &t, uint8_t table,
                  const std::vector<bytes> &instances = {}, uint32_t root = 0, uint8_t stats = 1);

// The data path with its ACL engine, started per case.
class Engine : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace acl_test
