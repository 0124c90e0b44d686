#pragma once

#include "modules/amps/VeskUnit.h"
#include "modules/effects/sustainer/SustainVoiceSlot.h"
#include "modules/framework/AudioBlock.h"

#include <array>
#include <cstdint>

// The settings of seven knob values 0..1 (index 0 switch, 1 decay, 2 capture, 3 release, 4 threshold, 6 freeze); a
// value that is not finite takes the knob's default, the others are clamped to 0..1.
SustainSettings ComputeSustainSettings (const float* knobs);

// The sustainer's audio engine. Each block's six-string plane is followed record by record with eight voice slots;
// a string that falls below the threshold keeps sounding from its slot's grain in the output plane, and freeze holds
// whatever sounds while the dry mono plane fades out. Other input resets the engine and passes through. Audio thread
// only; all storage is made with the engine, which is large: make it on the heap.
class SustainVeskUnit final : public VeskUnit
{
public:
    static constexpr int32_t slotCount = 8;

    SustainVeskUnit();

    // 44100 and 48000 are taken; any other rate leaves the engine unprepared (every frame is then refused). A new
    // rate resets.
    void Prepare (int32_t sampleRate);
    // Every slot back to its reset state, position and freeze forgotten, the dry plane at full gain.
    void ResetState();
    // One block: output describes either this engine's output plane, the planar input itself, or nothing.
    void Run (const VeskUnitFrame& input, const SustainSettings& settings, VeskUnitFrame& output);

    const VeskNoteList* Process (const VeskNoteList* notes, const VeskUnitFrame* input, const float* knobs,
                                 VeskUnitFrame* output) override;
    bool QueryFlag() const override { return true; }

    // Bits 0-7 active, 8-15 ready (a grain and armed, not blocked), 16 fading out, 32-63 the float bits of the
    // sustain level times the crossfade; 0 when no slot follows the id.
    uint64_t QueryVoice (uint64_t id) const;

    int32_t GetPreparedRate() const { return preparedRate; }
    const SustainVoiceSlot& GetSlot (int32_t k) const { return slots[(size_t) k]; }
    const StringBuffer& GetInputFrame() const { return inputFrame; }
    double GetDryGain() const { return dryGain; }

private:
    void RunFrozen (const SustainSettings& settings, int64_t n, double releaseStep, double fastStep, double t);
    void RunNormal (const SustainSettings& settings, int64_t n, double releaseStep, double fastStep, double t);
    void ApplyDryGain (int64_t n, double fastStep);
    SustainContext Context();

    int32_t preparedRate = 44100;
    double rate = 44100.0;
    double levelSmoothing = 0.0;
    std::array<SustainVoiceSlot, slotCount> slots;
    float scratch[SustainVoiceSlot::grainCapacity] {};
    uint64_t expectedPosition = 0;
    bool positionKnown = false;
    bool frozen = false;
    double dryGain = 1.0;
    StringBuffer inputFrame;
    StringBuffer outputFrame;
};
