#pragma once

#include "trackers/cello/BaseTrackerModule.h"

struct LoadData;

// The cello tracker: single notes and double stops of a bowed instrument in the range of its lowest-note reel.
// Saves the lowest note and the noise floor.
class Pennow1Module : public BaseTrackerModule
{
public:
    // Runs its analysis on a worker thread when useWorker is set, else in the thread that calls Process.
    Pennow1Module (ModuleAPI& moduleApi, bool useWorker, const LoadData& saved,
                   const DedicatedInputSource* renderMode = nullptr);
    // Stops the worker while this object is whole: it calls this object's overrides.
    ~Pennow1Module() override;

    bool SaveSettings (ByteBuffer& writer) override;
    // A loaded lowest note is kept to 23..88 and brings the highest note of its range.
    bool LoadState (const LoadData& state) override;
};
