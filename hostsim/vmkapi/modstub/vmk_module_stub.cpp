// Linked into every kernel module (and into test programs that stand in for
// one): the module's own id, taken from the loader before any other
// constructor of the module runs.
#include <dlfcn.h>

#include "vmkapi.h"

VMK_API vmk_ModuleID vmksim_ModuleBind(const char *object_path);

vmk_ModuleID vmk_ModuleCurrentID = VMK_INVALID_MODULE_ID;

__attribute__((constructor(101))) static void vmk_module_bind(void)
{
    Dl_info info;
    const char *path = "";
    if (dladdr(reinterpret_cast<void *>(&vmk_ModuleCurrentID), &info) != 0 && info.dli_fname != nullptr)
        path = info.dli_fname;
    vmk_ModuleCurrentID = vmksim_ModuleBind(path);
}
