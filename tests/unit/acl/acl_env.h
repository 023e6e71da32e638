// What the ACL tests share: the data path started with its ACL engine,
// policy records as the agent writes them, and tries from the supervisor
// peer's compiler read through the data path's readers and hung together as
// the classifier operations do, then published under a local id.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kracl.h"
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

// The data path with its ACL engine, started per case.
class Engine : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace acl_test
