// What tests see of the placeholders that stand for other subsystems' calls:
// when a test sets kr_placeholder_hook, such a placeholder calls it with its
// name, its arguments and the answer it would give, and answers what the hook
// returns. Unset, the placeholder only logs and gives its own answer.
#pragma once

#include <cstdint>

typedef int (*kr_placeholder_hook_t)(const char *fn, const uint32_t *args, uint32_t nargs, int answer);
extern kr_placeholder_hook_t kr_placeholder_hook;

// The placeholder's answer: 'answer', or the hook's.
int kr_placeholder_answer(const char *fn, int answer, const uint32_t *args, uint32_t nargs);

template <typename... A>
inline int kr_placeholder_call(const char *fn, int answer, A... a)
{
    const uint32_t args[sizeof...(A) + 1] = {static_cast<uint32_t>(a)..., 0};
    return kr_placeholder_answer(fn, answer, args, sizeof...(A));
}
