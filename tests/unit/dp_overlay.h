// The overlay of a data path that a test starts: its start and stop, and this
// host's VTEPs made as the agent makes them, host kernel NICs listed as
// encapsulation interfaces by operation 626 and given their addresses by
// operation 612.
#pragma once

#include <cstdint>
#include <vector>

namespace dp_test {

// kr_lisp_init and kr_lisp_exit with the LISP rate limiter's start and stop, for programs whose start leaves them out
// (dp_parts_t.overlay runs them with the rest). Needs the bridge domains.
void overlay_start();
void overlay_stop();
// Makes 'ips' (host-order numbers) the active interfaces, in slot order: for
// each a host kernel NIC "vmk<LTL>" in the portset "dvs0" behind a virtual
// port at LTL 520 + i, up, without MAC announcements. The interfaces of an
// earlier call are taken out first. Needs the overlay and the portset.
void overlay_vteps(const std::vector<uint32_t> &ips);
// The LTL overlay_vteps gives interface i.
constexpr uint32_t overlay_vtep_ltl(uint32_t i) { return 520 + i; }

}  // namespace dp_test
