// KV_ASSERT: checks an invariant the code relies on. It is compiled in unless
// KV_NO_ASSERT is defined; a broken invariant is a bug in KVLIB itself, never
// a user error (those go through the error hook), so it aborts at once.
#pragma once

#include <cstdio>
#include <cstdlib>

#ifdef KV_NO_ASSERT
#define KV_ASSERT(cond, what) ((void)0)
#else
#define KV_ASSERT(cond, what)                                                                    \
    do {                                                                                         \
        if (!(cond)) {                                                                           \
            std::fprintf(stderr, "%s:%d: invariant broken: %s (%s)\n", __FILE__, __LINE__, what, \
                         #cond);                                                                 \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)
#endif
