#include "tracker_engine/stages/oddpartial/OddPartialStream.h"

#include "tracker_engine/stages/repick/RepickStream.h"

namespace oddpartial
{
    std::unique_ptr<live::TrackerEngine> Create (int, const std::string& text, double rate)
    {
        return repick::Create (1, text, rate);
    }
}
