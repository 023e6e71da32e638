// plessor's shared object: its entry and exit over plessor_core, which holds
// everything the module does (and which unit tests link directly).
#include "plessor.h"

VMK_MODULE_EXPORT int init_module(void) { return plessor_module_start(); }

VMK_MODULE_EXPORT int cleanup_module(void) { return plessor_module_stop(); }
