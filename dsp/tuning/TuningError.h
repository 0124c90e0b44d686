#pragma once

#include <stdexcept>

namespace tuning
{
    // Every failure to read a scale or mapping, or to build a tuning from them.
    class TuningError : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };
}
