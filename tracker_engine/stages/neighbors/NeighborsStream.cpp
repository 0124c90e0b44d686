#include "tracker_engine/stages/neighbors/NeighborsStream.h"

#include "tracker_engine/stages/trial/LegatoStream.h"

namespace neighbors
{
    std::unique_ptr<live::TrackerEngine> Create (int, const std::string& text, double rate)
    {
        return trial::Create (1, text, rate);
    }
}
