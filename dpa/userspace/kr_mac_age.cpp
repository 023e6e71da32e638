#include "kr_mac_age.h"

#include "krdebug.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krlog.h"

uint32_t kr_get_mac_age(kr_mac_age_dpa_call_t call, uint32_t ltl, uint8_t flags, uint32_t last_seen, uint32_t now)
{
    if (flags & KR_FTE_F_STATIC) return 0;
    uint8_t rec[KR_PORT_SEC_INFO_SIZE] = {};
    call(KR_OP_GET_PORT_SEC_INFO, ltl, KR_DPA_COPY_OUT, rec, sizeof rec, nullptr);
    if (flags & KR_FTE_F_SECURE) {
        uint8_t timeout[4] = {};
        if (call(KR_OP_GET_SECURE_PORT_TIMEOUT, ltl, KR_DPA_COPY_OUT, timeout, sizeof timeout, nullptr) != KR_DPA_OK)
            return 0;
        const uint8_t psec = rec[KR_PSI_FLAGS_OFF];
        if ((psec & KR_PSEC_AGING_OFF) || (psec & (KR_PSEC_AGING_TYPE1 | KR_PSEC_AGING_TYPE2)) == 0) return 0;
        return now - last_seen;
    }
    KR_LOG(kr_debug_print_krl2agent, KR_LVL_DEBUG, "%s: current time - %u, start time - %u \n", "kr_get_mac_age", now,
           last_seen);
    return now - last_seen;
}
