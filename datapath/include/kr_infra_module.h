// The kernel module's own infrastructure: text-command entries (proc entries),
// the start and stop of the kernel infrastructure layer, and a bounded
// case-insensitive comparison (KR_DATAPATH builds). The pool of VLAN bitmaps
// it starts is in bitset.h.
#pragma once

#include <cstdint>

extern uint32_t kr_debug_print_infra_module_init;

// ---- Text-command entries -----------------------------------------------------------

struct kr_proc_entry_t;
// Produces the entry's text into 'buf' (at most 'size' bytes); returns its length.
typedef int (*kr_proc_read_t)(kr_proc_entry_t *entry, char *buf, int size, void *data);
// Takes text written to the entry; returns the bytes taken or a negative error.
typedef int (*kr_proc_write_t)(kr_proc_entry_t *entry, const char *text, int len, void *data);

constexpr uint32_t KR_PROC_NAME_SIZE = 64;   // 63 characters and the terminating 0

// One entry, from kr_infra_heap, followed by kr_platform_proc_entry_size()
// bytes of host part (none on this host).
struct kr_proc_entry_t {
    kr_proc_entry_t *parent;   // null for a top-level entry
    kr_proc_read_t read;
    kr_proc_write_t write;
    void *data;
    uint32_t is_dir;
    char name[KR_PROC_NAME_SIZE];
};

// A plain entry (directory entry when 'dir'); null when the name is null or
// longer than 63 characters, the parent is not a directory, the allocation
// fails or the host part cannot be made. Load and unload context.
kr_proc_entry_t *kr_create_proc(kr_proc_entry_t *parent, const char *name, void *data, kr_proc_read_t read,
                                kr_proc_write_t write);
kr_proc_entry_t *kr_create_proc_dir(kr_proc_entry_t *parent, const char *name);
// Removes the host part and frees the record. 0, or -1 for a null entry.
int kr_destroy_proc(kr_proc_entry_t *entry);
int kr_destroy_proc_dir(kr_proc_entry_t *entry);

// ---- Infrastructure start and stop ------------------------------------------------------

// Starts, in order: circular buffers, the kernel log ring, the packet capture
// log, heaps, pools, int32 lists, the VLAN bitmap pool, lists and state
// machines. 0, or 1 after undoing the steps that had succeeded.
int infra_module_init(void);
// Writes "infra_module_exit" to the host log and undoes every step. 0.
int infra_module_exit(void);
// Undoes the steps before the one whose failure code is 'code' (0: all of
// them; 9 to 11 as 12), in reverse order. 1 for a non-zero code, 0 for 0; a
// code above 12 undoes nothing.
int infra_module_do_exit(uint32_t code);

// ---- Text ----------------------------------------------------------------------------------------

// 0 when the first n characters agree with A-Z taken as a-z (or both strings
// end together before n), else 1.
int kr_strncasecmp(const char *a, const char *b, uint32_t n);
