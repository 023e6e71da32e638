// stun's shared object: its entry and exit over stun_core, which holds
// everything the module does (and which unit tests link directly).
#include "stun_internal.h"

VMK_MODULE_EXPORT int init_module(void) { return stun_module_start(); }

VMK_MODULE_EXPORT int cleanup_module(void) { return stun_module_stop(); }
