#include "tracker_engine/stages/uppermotion/UpperMotionStream.h"

#include "tracker_engine/stages/StageHandOn.h"
#include "tracker_engine/stages/stringorder/StringOrderStream.h"

namespace uppermotion
{
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        const auto& rule = stages::handon::uppermotion;
        const int32_t handedOn = stages::HandedOnProfile (rule, profile, rate).value_or (rule.rateProfile);
        return stringorder::Create (handedOn, text, rate);
    }
}
