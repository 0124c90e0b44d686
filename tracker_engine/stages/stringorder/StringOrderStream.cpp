#include "tracker_engine/stages/stringorder/StringOrderStream.h"

#include "tracker_engine/stages/StageHandOn.h"
#include "tracker_engine/stages/pluckmotion/PluckMotionStream.h"

namespace stringorder
{
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        const auto& rule = stages::handon::stringorder;
        const int32_t handedOn = stages::HandedOnProfile (rule, profile, rate).value_or (rule.rateProfile);
        return pluckmotion::Create (handedOn, text, rate);
    }
}
