// PLACEHOLDERS for the service insertion data path, until it is built.
#include "kr_placeholders.h"

void kr_l3vnservice_detach_notify(uint32_t ltl)
{
    kr_placeholder_call("kr_l3vnservice_detach_notify", std::to_string(ltl).c_str());
}
