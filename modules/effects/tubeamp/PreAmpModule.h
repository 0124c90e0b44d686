#pragma once

#include "dsp/effects/AmpSetup.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

struct LoadData;

// "Tube Amp": DRIVE pushes the signal into the triode stage of an amp chain per side (an input gain growing with the
// cube of DRIVE, compensated at the output); BASS, MID and TREBLE set the chains' tone stacks.
//
// The audio thread never sees a half-written setting: chains are built off the audio thread and taken whole at the
// start of a block (the displaced pair goes back for release off the audio thread), and tone-stack coefficients are
// designed by the writer and published as a whole set through a three-slot exchange.
class PreAmpModule final : public SkelmorModule
{
public:
    static constexpr int32_t driveParameter = 0;
    static constexpr int32_t bassParameter = 1;
    static constexpr int32_t midParameter = 2;
    static constexpr int32_t trebleParameter = 3;
    static constexpr int32_t maximumBlock = 256;

    explicit PreAmpModule (ModuleAPI& moduleApi);
    ~PreAmpModule() override;

    // 0 to 3 only, clamped to 0..1; BASS, MID and TREBLE also redesign the tone stacks once chains exist.
    ModulationSource* SetParameterValue (int32_t index, float value) override;
    // Off the audio thread: two fresh chains for the rate, at the knobs' current positions.
    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    // Four floats (drive, bass, mid, treble); any other size changes nothing.
    bool LoadBinaryState (const void* data, int32_t size) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    // The gains around the chains for a DRIVE value.
    static float InputGain (float drive);
    static float OutputGain (float inputGain);

    // Newton iterations and samples of both triodes since the chains were built (audio thread's view; for tests and
    // benchmarks between blocks).
    int64_t TriodeIterations() const;
    int64_t TriodeSamples() const;

private:
    struct Chains
    {
        explicit Chains (double rate) : left (rate), right (rate) {}
        AmpSetup left;
        AmpSetup right;
    };

    float UiValue (int32_t index);
    ModulationSource* StoreKnob (int32_t index, float value);
    void PublishTone();
    void CollectRetired();

    std::atomic<int32_t> sampleRate { 0 };
    // Chains: built by Prepare, taken by the audio thread, the displaced pair released by the next Prepare, face
    // frame or the destructor.
    std::atomic<Chains*> pendingChains { nullptr };
    std::atomic<Chains*> retiredChains { nullptr };
    Chains* chains = nullptr;

    // Tone coefficients: writers (face, Prepare, state loading) take the mutex; the audio thread only exchanges.
    std::mutex toneWriter;
    ToneStack::Coefficients toneSlots[3];
    int32_t toneWriteSlot = 0;
    int32_t toneReadSlot = 2;
    static constexpr int32_t freshTone = 4;
    std::atomic<int32_t> toneMiddleSlot { 1 };
};

// The rack node "Tube Amp", also built for "Tube Amp (HQ)".
class TubeAmpProcessor final : public ModuleHostProcessor
{
public:
    TubeAmpProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);

    PreAmpModule& GetPreAmp() const { return *static_cast<PreAmpModule*> (module); }
};
