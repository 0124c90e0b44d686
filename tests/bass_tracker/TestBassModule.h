#pragma once

#include "trackers/bass/Level1TrackingModule.h"

// The bass tracker base with the lowest note its subclass in the rack would answer.
class TestBassModule : public Level1TrackingModule
{
public:
    using Level1TrackingModule::Level1TrackingModule;

    int32_t GetLowestNote() override { return lowestNote; }

    // The rack's bass tracker draws the default face under the panel.
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override
    {
        SkelmorModule::Render (area, mouse, loop);
        Level1TrackingModule::Render (area, mouse, loop);
    }

    Texture* ReelTexture() const { return reelTexture; }

    int32_t lowestNote = 28;
};
