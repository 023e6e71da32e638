// The LISP control notifications (type 15) a test's data path sends, seen
// by an in-module handler of type 15 as they are sent, and read back as the
// calls that made them: "op eid locator" for kr_lisp_register_ipv4_eid and
// "op eid local-eid" for kr_lisp_ipv4_cache_subscribe (op 0 register or
// subscribe, 1 the reverse), "type local-eid local-locator remote-eid
// remote-locator" for kr_lisp_send_ipv4_smr. lisp_calls_reset() after the
// data path's start installs the handler.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "unit/dp_notify_tap.h"

namespace dp_test {

struct lisp_seen_t {
    std::mutex lock;
    std::map<std::string, std::vector<std::string>> calls;
};
inline lisp_seen_t &lisp_seen()
{
    static lisp_seen_t seen;
    return seen;
}

inline void lisp_notice_handler(void *data)
{
    const uint8_t *d = static_cast<const uint8_t *>(data);
    auto w = [&](size_t i) { return std::to_string(kr_get_le32(d + 4 * i)); };
    const uint32_t type = kr_get_le32(d);
    std::string fn, call;
    if (type == 1 || type == 2) {
        fn = "kr_lisp_register_ipv4_eid";
        call = (type == 1 ? "0 " : "1 ") + w(5) + " " + w(7);
    } else if (type == 3 || type == 4) {
        fn = "kr_lisp_ipv4_cache_subscribe";
        call = (type == 3 ? "0 " : "1 ") + w(5) + " " + w(2);
    } else if (type == 7 || type == 8) {
        fn = "kr_lisp_send_ipv4_smr";
        call = w(0) + " " + w(5) + " " + w(7) + " " + w(10) + " " + w(12);
    } else {
        fn = "other";
        call = w(0);
    }
    std::lock_guard<std::mutex> g(lisp_seen().lock);
    lisp_seen().calls[fn].push_back(call);
}

// The calls of 'fn' since the last lisp_calls_reset.
inline std::vector<std::string> lisp_calls(const char *fn)
{
    std::lock_guard<std::mutex> g(lisp_seen().lock);
    return lisp_seen().calls[fn];
}

inline void lisp_calls_reset()
{
    kr_dp_unregister_notification(15, lisp_notice_handler);
    kr_dp_register_notification(15, lisp_notice_handler, 0);
    std::lock_guard<std::mutex> g(lisp_seen().lock);
    lisp_seen().calls.clear();
}

}  // namespace dp_test
