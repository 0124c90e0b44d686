#pragma once

#include "modules/effects/atk/ATKMonoUnit.h"
#include "modules/framework/SkelmorModule.h"

#include <cstdint>
#include <memory>
#include <span>

class AudioBlock;

// The common base of the delay, flanger and chorus: up to two channel units (left, or the only one, and right), the
// knobs' way into the units, the binary state, and the effect face whose DRY / WET knob is index 2.
class ATKEffect : public SkelmorModule
{
public:
    static constexpr int32_t dryWetParameter = 2;

    explicit ATKEffect (ModuleAPI& moduleApi);

    // Stores the rate and sets the effect up for it; the block size is not used.
    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    // One float holding the version, then one float per parameter in index order; false (nothing changed) for any
    // other size or version.
    bool LoadBinaryState (const void* data, int32_t size) override;

    virtual int32_t GetStateVersion() const = 0;
    // Stores the rate and prepares the units; the effects build their units first.
    virtual void SetupForSampleRate (int32_t rate);
    virtual int32_t GetParameterCount() const = 0;
    // Per channel: dry * in + wet * unit(in). Stereo uses both units; mono the left; other layouts are mixed to a
    // mono block first. A block before the first set-up passes unchanged.
    void ProcessMixed (AudioBlock& audio, float dry, float wet);

protected:
    // A knob of the effect face, at fractions of the module's sprite.
    struct KnobPlace
    {
        int32_t index;
        float x, y, w, h;
    };

    // Every knob as it stands at the song position into the effect through SetParameterValue, so that the sound
    // agrees with the face after a load or a new rate. A cabled knob keeps its own number: what the cable brings at
    // the moment is no part of the patch, and written into the knob it would be saved.
    void ApplyKnobsAsTheyStand();

    // The framework's face, then the knobs in order; a knob moved on the face goes through SetParameterValue, and
    // only DRY / WET registers its parameter area.
    void RenderKnobs (const Sprite& area, const MouseState& mouse, RenderLoop& loop, std::span<const KnobPlace> knobs);
    void DrawDryWetKnob (Texture* texture, bool highlight);

    int32_t sampleRate = 0;
    std::unique_ptr<ATKMonoUnit> left;
    std::unique_ptr<ATKMonoUnit> right;
};
