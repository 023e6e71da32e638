// PLACEHOLDERS for the data-path control interfaces not built yet: the text
// command interface's switches.
#include <cstdint>

// The text commands' "drop aipc" switch (0 at load).
uint32_t kr_drop_aipc = 0;
