#include "tracker_engine/stages/pluckmotion/PluckMotionStream.h"

#include "tracker_engine/stages/StageHandOn.h"
#include "tracker_engine/stages/stringtime/StringTimeStream.h"

namespace pluckmotion
{
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        const auto& rule = stages::handon::pluckmotion;
        const int32_t handedOn = stages::HandedOnProfile (rule, profile, rate).value_or (rule.rateProfile);
        return stringtime::Create (handedOn, text, rate);
    }
}
