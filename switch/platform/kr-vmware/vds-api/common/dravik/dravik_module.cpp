// The data-path module's shared object: everything it runs is in dravik_core,
// linked whole, whose entry and exit are init_module and cleanup_module.
