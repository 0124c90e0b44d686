#include "tracker_engine/stages/stringtime/StringTimeStream.h"

#include "tracker_engine/stages/StageHandOn.h"
#include "tracker_engine/stages/oddpartial/OddPartialStream.h"

namespace stringtime
{
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        const auto& rule = stages::handon::stringtime;
        const int32_t handedOn = stages::HandedOnProfile (rule, profile, rate).value_or (rule.rateProfile);
        return oddpartial::Create (handedOn, text, rate);
    }
}
