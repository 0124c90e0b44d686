#pragma once

#include "trackers/bass/Level1TrackingModule.h"

// The bass tracker base with the lowest note its subclass in the rack would answer.
class TestBassModule : public Level1TrackingModule
{
public:
    using Level1TrackingModule::Level1TrackingModule;

    int32_t GetLowestNote() override { return lowestNote; }

    int32_t lowestNote = 28;
};
