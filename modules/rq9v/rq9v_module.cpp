// rq9v's shared object: its entry and exit over rq9v_core, which holds
// everything the module does (and which unit tests link directly).
#include "rq9v.h"

VMK_NAMESPACE_REQUIRED(VMK_NAMESPACE_VMKAPI)

VMK_MODULE_EXPORT int init_module(void) { return rq9v_module_start(); }

VMK_MODULE_EXPORT int cleanup_module(void) { return rq9v_module_stop(); }
