#pragma once

#include "rack_api/SkelmorFrame.h"

#include <cstdint>

// The sound an instrument keeps for one note of the frame. The owner copies the frame's voice into `voice` block
// by block, drives the renderer, and discards it once it reports that its sound has died away. Renderers are held by
// value and copied member-wise; every subclass shares this order of operations, placeholders included.
struct SkelmorFrame::VoiceRenderer
{
    virtual ~VoiceRenderer() = default;
    // Called by an owner that reuses the renderer for a new strike, right after copying the new voice in.
    virtual void Reset() {}
    virtual double GetValue() { return 0.0; }
    // Re-tunes the renderer's filters to the pitch of voice; settings is the owner's settings record or null.
    virtual void Tune (const Voice&, const void* /*settings*/) {}
    virtual bool ReservedA() { return false; }
    virtual bool ReservedB() { return false; }
    // One step driven by the owner; mode 1 in the voice's first block, 2 afterwards. True when it produced a result.
    virtual bool ProcessStep (const Voice&, int32_t /*mode*/, double /*a*/, double /*b*/, double* /*out*/,
                              void* /*context*/)
    {
        return false;
    }
    virtual bool ReservedC() { return false; }
    virtual bool ReservedD() { return false; }
    virtual void ReservedNotify() {}
    // Records, once, that the note was released.
    virtual void Release() = 0;
    // True once the sound has died away; the owner then removes the renderer.
    virtual bool IsFinished() const = 0;
    // 0 while the note is held; any value above 0 means released.
    virtual int32_t ReleasedAt() const = 0;

    Voice voice;
};
