#pragma once

#include "dsp/filters/BandPassSection.h"
#include "modules/framework/SkelmorModule.h"
#include "modules/framework/VoiceRenderer.h"
#include "modules/synths/splitter/AnalyticSignalFilter.h"

#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

struct MultiChannelBuffer;

// Splits the guitar into one synthetic voice per tracked note. Narrow band-passes tuned to each voice's pitch take
// the voice's first eight harmonics out of the analytic guitar signal, and a bright, saw-like series of partials is
// built on the phase of each one, on the output channel of the voice's string. What the voices' input notes leave
// of the guitar (pick attacks, noise) goes to channel 7. A note the tracker holds after the guitar stopped carrying
// it (input pitch 0) is resynthesised from its last measured harmonics.
class HalvekSplitterModule : public SkelmorModule
{
public:
    static constexpr int32_t blockSize = 128;
    static constexpr int32_t maxHarmonics = 8;
    // The renderers' room, made at Prepare so that no block allocates.
    static constexpr int32_t rendererCapacity = 32;
    // Strings of an eight-channel block.
    static constexpr int32_t inputStringCount = 6;
    static constexpr int32_t transientChannel = 7;

    static constexpr int32_t transienceParameter = 2;
    static constexpr int32_t pressureParameter = 3;
    static constexpr int32_t brightnessParameter = 4;
    static constexpr int32_t firstHarmonicParameter = 11;
    static constexpr int32_t highsParameter = 18;

    // One voice: separates its harmonics from the guitar and synthesises on them.
    struct VoiceRenderer final : SkelmorFrame::VoiceRenderer
    {
        void Release() override;
        bool IsFinished() const override { return finished; }
        int32_t ReleasedAt() const override { return releaseMark; }

        bool Released() const { return releaseMark != 0; }

        // The voice was in this block's frame.
        bool seen = false;
        bool finished = false;
        // 1 in the first block without the voice, then one more every block.
        int32_t releaseMark = 0;
        // Level of the harmonics taken from the guitar.
        double gain = 1.0;
        // Level with which the input note's harmonics are removed from the transients.
        double inputGain = 1.0;
        // Per sample: 20 dB in two periods of the note.
        double decay = 0.1;
        // Real and imaginary section per harmonic, on the voice's pitch and on its input pitch.
        BandPassSection pitchBank[maxHarmonics][2];
        BandPassSection inputBank[maxHarmonics][2];
        int32_t harmonicCount = 0;
        double sustainDecay = 1.0;
        double sustainGain = 1.0;
        int32_t freezeCount = 0;
        float frozenAmplitudes[maxHarmonics] {};
        double frozenPhases[maxHarmonics] {};
    };

    explicit HalvekSplitterModule (ModuleAPI& moduleApi);

    // Designs the input filters for the rate; renderers and their filters carry over.
    void Prepare (bool flag, int32_t rate, int32_t blockLength) override;
    // Mono or eight-channel blocks of 128 samples; any other block is left alone and no frame is returned.
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    std::span<const VoiceRenderer> Renderers() const { return renderers; }
    int32_t SampleRate() const { return sampleRate; }

    // Knob help texts, parameters 11 to 18.
    static const char* const harmonicHelpTexts[highsParameter - firstHarmonicParameter + 1];

private:
    struct StringInput
    {
        float lowPass = 0.0f;
        float smoothed = 0.0f;
        std::unique_ptr<AnalyticSignalFilter> filter;
        std::complex<double> analytic[blockSize];
    };

    using ComplexBlock = std::complex<double>[blockSize];

    void AddRenderer (const SkelmorFrame::Voice& voice);
    void TuneRenderer (VoiceRenderer& renderer) const;
    void SplitStrings (MultiChannelBuffer& plane);
    void RenderVoice (VoiceRenderer& renderer, MultiChannelBuffer& plane, float time, bool eightChannelInput);
    void SeparateHarmonics (VoiceRenderer& renderer, const ComplexBlock& input, int32_t count);
    void ResynthesiseHarmonics (VoiceRenderer& renderer, int32_t count);
    void Synthesise (VoiceRenderer& renderer, const float* pressure, const float* brightness, int32_t count,
                     float* out);
    void RemoveInputHarmonics (VoiceRenderer& renderer, int32_t count);
    void EvaluateKnob (int32_t index, const SkelmorFrame::Voice& voice, float time, float* out) const;

    int32_t sampleRate = 0;
    std::unique_ptr<AnalyticSignalFilter> inputFilter;
    ComplexBlock analytic {};
    ComplexBlock residual {};
    ComplexBlock working {};
    std::complex<double> harmonics[maxHarmonics][blockSize] {};
    std::vector<VoiceRenderer> renderers;
    StringInput strings[inputStringCount];
    float lowPassCoefficient = 0.0f;
    float smoothingCoefficient = 0.0f;
    // The working signal's dither; the C library's shared generator would take a lock on the audio thread.
    std::minstd_rand noise;
};
