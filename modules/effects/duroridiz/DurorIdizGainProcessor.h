#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>

namespace DurorIdiz
{
    // The mono channel strip of the DurorIdiz amp-EQ: an 800 Hz dip, a bass cut, a noise gate, a mid bell, input gain
    // into a 1 ms look-ahead limiter, a cubic soft-clip drive, a tone low-pass and the output level. The module owns
    // it privately and runs the chain with ProcessSamples; the rest of the processor interface (programs, XML
    // state, a generic editor) is there for completeness.
    class GainProcessor final : public juce::AudioProcessor
    {
    public:
        enum Parameter
        {
            limiter,    // "Gain", 0..30 dB
            noisegate,  // -120..0 dB
            bassCut,    // "Low", notes 14..70
            midGain,    // "Amount", -20..20 dB
            midFreq,    // "Mid", notes 40..128
            driveTone,  // "High", notes 69..136
            gain,       // "Overdrive", 0..40 dB
            level,      // "Master", -30..0 dB
            parameterCount
        };

        static constexpr int32_t ringCapacity = 9600;

        GainProcessor();

        // Written before preparation; prepareToPlay reads it rather than its own argument.
        int sampleRate = 0;

        const juce::String getName() const override { return "Duroridiz"; }
        void prepareToPlay (double rate, int blockSize) override;
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return true; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override;
        bool hasEditor() const override { return true; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return currentProgram; }
        void setCurrentProgram (int index) override;
        const juce::String getProgramName (int index) override;
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock& destination) override;
        void setStateInformation (const void* data, int size) override;
        bool isBusesLayoutSupported (const BusesLayout& layout) const override;

        // The chain in place over count samples of one channel; nothing before a successful preparation.
        void ProcessSamples (float* samples, int32_t count) noexcept;
        void UpdateFilters();

        bool IsPrepared() const { return prepared; }
        int32_t LookAheadLength() const { return lookAheadLength; }
        float LimiterEnvelope() const { return limiterEnvelope; }
        juce::RangedAudioParameter& ParameterAt (int32_t index) const { return *parameters[(size_t) index]; }
        // The parameter's value in its own unit (dB or note number).
        float Value (int32_t index) const;

    private:
        void SetFromPlainValue (int32_t index, float value);
        void RefreshDerived();

        std::array<juce::RangedAudioParameter*, parameterCount> parameters {};
        bool prepared = false;
        int currentProgram = 0;
        bool derivedOnce = false;

        float inputGain = 1.0f, driveGain = 0.1f, driveMakeUp = 1.0f, midAmount = 0.0f, gateThreshold = 0.0f,
              outputGain = 1.0f;
        double lastLimiter = 0.0, lastNoisegate = 0.0, lastMidGain = 0.0, lastDrive = 0.0, lastLevel = 0.0;
        int lastBassCut = 0, lastMidFreq = 0, lastDriveTone = 0;

        float gateEnvelope = 0.0f, gateCoefficient = 0.0f;
        float limiterEnvelope = 1.5f, releaseCoefficient = 0.0f, attackCoefficient = 0.0f;
        std::array<float, ringCapacity> ring {};
        int32_t lookAheadLength = 0;
        int32_t writeIndex = 0;

        juce::IIRFilter dip, bass, mid, tone;
        // In double precision: a 10 Hz corner's single-precision coefficients miss unity gain at DC by up to 10 %,
        // which would hold quiet input below the limiter's unity gain.
        juce::dsp::IIR::Filter<double> detector;
    };
}
