#pragma once

#include "tracker_engine/live/TrackerEngine.h"

#include <memory>
#include <string>

namespace uppermotion
{
    // Hands every call on to stringorder::Create by the fall-back rule; the profiles that would build this stage's
    // stream go on as at an unsupported rate.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
