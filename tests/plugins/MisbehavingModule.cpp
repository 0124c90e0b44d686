// The code of a bundle that misbehaves the moment it is loaded: it crashes, or with QUORVANE_HANG it never returns,
// after making the file QUORVANE_HANG_MARK names, if any, for a test that waits for the hang.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
    [[maybe_unused]] const int misbehaviour = []
    {
#ifdef QUORVANE_HANG
        if (const char* mark = std::getenv ("QUORVANE_HANG_MARK"))
            if (std::FILE* made = std::fopen (mark, "w"))
                std::fclose (made);
        for (;;)
            pause();
#else
        std::abort();
#endif
        return 0;
    }();
}
