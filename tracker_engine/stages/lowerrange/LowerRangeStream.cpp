#include "tracker_engine/stages/lowerrange/LowerRangeStream.h"

#include "tracker_engine/stages/StageHandOn.h"
#include "tracker_engine/stages/jointpick/JointPickStream.h"

namespace lowerrange
{
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        const auto& rule = stages::handon::lowerrange;
        const int32_t handedOn = stages::HandedOnProfile (rule, profile, rate).value_or (rule.rateProfile);
        return jointpick::Create (handedOn, text, rate);
    }
}
