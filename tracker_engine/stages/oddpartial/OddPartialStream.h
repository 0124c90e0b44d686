#pragma once

#include "tracker_engine/live/TrackerEngine.h"

#include <memory>
#include <string>

namespace oddpartial
{
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
