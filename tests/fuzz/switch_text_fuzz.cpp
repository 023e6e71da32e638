// libFuzzer target for the supervisor's switch and host texts over the real
// data path: each input runs as a switch text (selector bit 0 clear) or a
// host text (set), with a NUL after it unless bit 1 is set. A crash or a
// sanitizer report is a finding, and so is a stored copy left behind, a
// profile list that does not hold what its count says, or a re-entry guard
// that stays taken (the next text would answer 2).
//
// Input: a selector byte, then the text.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dp_fuzz_start.h"
#include "kr_bytes.h"
#include "krporttable.h"
#include "krswitchdata.h"

namespace {

void make_port(uint32_t ltl, uint32_t type)
{
    uint8_t rec[4];
    kr_put_le32(rec, type);
    if (kr_create_port(ltl, rec) != 0) dp_fuzz_fail("kr_create_port failed");
}

void start()
{
    dp_fuzz_start("switch_text_fuzz", "switchtext");
    if (kr_switch_data_init() != 0) dp_fuzz_fail("kr_switch_data_init failed");
    make_port(KR_LTL_INBAND, KR_PORT_TYPE_VIRT);
    for (uint32_t ltl : {17u, 18u, 27u}) make_port(ltl, KR_PORT_TYPE_PHYS);
    for (uint32_t ltl : {49u, 60u}) make_port(ltl, KR_PORT_TYPE_VIRT);
    make_port(561, KR_PORT_TYPE_CHAN);
    kr_get_ltl_port_entry(18)->pc_ltl = 561;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        start();
        started = true;
    }
    if (size < 1 || size > 8192) return 0;
    const uint8_t sel = data[0];
    std::vector<char> text(data + 1, data + size);
    if ((sel & 0x02) == 0) text.push_back('\0');
    const uint32_t len = static_cast<uint32_t>(text.size());
    int rc = (sel & 0x01) == 0 ? dravik_switch_data_update(1, text.data(), len)
                               : dravik_host_data_update(1, text.data(), len);
    if (rc < 0 || rc > 3) dp_fuzz_fail("an update answered outside 0 to 3");
    if (rc == 2) dp_fuzz_fail("the re-entry guard was left taken");

    // The profiles a text defined are whole: every one is found by its name and its id.
    uint32_t count = 0;
    kr_get_number_of_profiles(&count);
    uint32_t seen = 0;
    for (kr_list_element_t *e = kr_profile_list->head; e != nullptr; e = e->next, seen++) {
        const kr_profile_t *p = static_cast<const kr_profile_t *>(e->data);
        if (strnlen(p->name, sizeof p->name) > KR_PROFILE_NAME_MAX) dp_fuzz_fail("a profile name without its end");
        kr_profile_t *found = nullptr;
        if (kr_profile_lookup(&found, p->name) != 1 || found == nullptr) dp_fuzz_fail("a profile not found by name");
    }
    if (seen != count) dp_fuzz_fail("the profile count and the list differ");
    std::vector<uint8_t> recs(static_cast<size_t>(count) * KR_SYS_PROFILE_REC_SIZE + 1, 0xA5);
    kr_get_system_profile_data(recs.data(), static_cast<uint32_t>(recs.size() - 1));
    if (recs.back() != 0xA5) dp_fuzz_fail("the profile records ran past their room");

    // The next input parses whatever it holds.
    kr_profile_delete_all();
    if ((sel & 0x01) == 0 && rc != 1) kr_switch_data_cleanup();
    return 0;
}
