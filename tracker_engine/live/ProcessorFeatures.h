#pragma once

namespace live
{
    // The vector instruction sets the analyses may take, read once as the library loads (not by ifunc resolvers:
    // those run before a sanitizer's runtime is ready).
    inline const bool processorHasAvx2 = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }();

    inline const bool processorHasAvx512 = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx512f") != 0;
    }();
}
