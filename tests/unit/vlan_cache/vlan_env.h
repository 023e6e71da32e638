// The VLAN rows' tests: supervisor records with their caches, items sent
// straight to the rows, and the data path read back through its own
// operations. Builds on the interface cache's environment (intf_env.h).
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

#include "intf_env.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krvlan_caches.h"

namespace vlan_test {

using namespace intf_test;

bmp4096_t vlans(std::initializer_list<uint32_t> list);
std::vector<uint32_t> members(const bmp4096_t *b);   // empty for none
// The VLANs set in a 516-byte bitmap as sent.
std::vector<uint32_t> members(const std::vector<uint8_t> &wire, size_t offset = 0);

// A 36-byte static-MAC record.
std::vector<uint8_t> mac_record(const uint8_t mac[6], uint32_t ltl, uint32_t swbd, uint8_t flags = 1,
                                uint32_t svlan = 0);

class VlanRows : public DataPath {
protected:
    void SetUp() override;
    void TearDown() override;

    dov_info *record(uint8_t last, uint32_t state);
    // Removes the record and deletes its cache.
    void drop(dov_info *info);
    // Items as the handlers send them; the row's answer.
    static int vlan_item(dov_info *s, std::initializer_list<uint32_t> list, uint32_t op = 1);
    static int snoop_item(dov_info *s, uint32_t type, std::initializer_list<uint32_t> list, uint32_t op = 1);
    static int pvlan_type(dov_info *s, uint32_t vlan, uint8_t type);
    static int pvlan_assoc(dov_info *s, uint32_t vlan, uint16_t primary);
    static int mac_item(dov_info *s, uint32_t index, const std::vector<uint8_t> &rec, uint32_t sub = 26);

    // The data path, read back.
    static bool bd_exists(uint32_t vlan);
    static uint32_t hwbd_of(uint32_t vlan);
    static int igmp_enabled(uint32_t vlan);   // -1 without its bridge domain
    static void pvlan_entry(uint32_t vlan, uint32_t &primary, uint32_t &type);
    static bool dp_has_mac(uint32_t vlan, const uint8_t mac[6], uint32_t *ltl = nullptr);
    // Creates the VLANs' bridge domains as a handler would (not recorded).
    static void create_vlans(std::initializer_list<uint32_t> list);
    // Destroys the VLANs' bridge domains (test set-up, not recorded).
    static void destroy_vlans(std::initializer_list<uint32_t> list);
    static void clear_records();
    // The operations of calls(), those of 'keep' only.
    static std::vector<uint32_t> ops_of(std::initializer_list<uint32_t> keep);

    std::vector<dov_info *> records_;
    std::vector<uint32_t> saved_masks_;
};

}  // namespace vlan_test
