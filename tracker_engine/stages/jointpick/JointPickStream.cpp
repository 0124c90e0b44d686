#include "tracker_engine/stages/jointpick/JointPickStream.h"

#include "tracker_engine/stages/StageHandOn.h"
#include "tracker_engine/stages/corroborate/CorroborateStream.h"

namespace jointpick
{
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        const auto& rule = stages::handon::jointpick;
        const int32_t handedOn = stages::HandedOnProfile (rule, profile, rate).value_or (rule.rateProfile);
        return corroborate::Create (handedOn, text, rate);
    }
}
