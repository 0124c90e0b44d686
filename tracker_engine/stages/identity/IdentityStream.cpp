/*
 * Passes text and rate on to trial::Create, with profile 1 whatever was asked for.
 */
#include "tracker_engine/stages/identity/IdentityStream.h"

#include "tracker_engine/stages/trial/LegatoStream.h"

namespace identity
{
    std::unique_ptr<live::TrackerEngine> Create (int, const std::string& text, double rate)
    {
        return trial::Create (1, text, rate);
    }
}
