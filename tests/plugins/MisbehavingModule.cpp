// The code of a bundle that misbehaves the moment it is loaded: it crashes, or with QUORVANE_HANG it never returns.
#include <cstdlib>
#include <unistd.h>

namespace
{
    [[maybe_unused]] const int misbehaviour = []
    {
#ifdef QUORVANE_HANG
        for (;;)
            pause();
#else
        std::abort();
#endif
        return 0;
    }();
}
