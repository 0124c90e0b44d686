#pragma once

#include "modules/framework/AudioBlock.h"
#include "modules/framework/SkelmorModule.h"
#include "modules/midi/FixedIdMap.h"
#include "modules/midi/QuantizeVoicesToSemitones.h"

#include <cstdint>

// The base of the rack's MPE-style synthesizers: one generator voice per tracked note (the notes follow the tracked
// pitch and are re-struck beyond 4 semitones), STRIKE, PRESSURE, BRIGHTNESS and GLIDE evaluated per note, a release
// time, the voice mix, meters and the expression column of the face. A concrete synth supplies the voice.
//
// Voices come from a pool the synth fills at construction and entries live in a fixed map: a block never touches
// the heap.
class BaseMOD : public SkelmorModule
{
public:
    enum Parameter : int32_t
    {
        switchParameter = 0,
        strikeParameter = 2,
        pressureParameter = 3,
        brightnessParameter = 4,
        glideParameter = 5,
        morphParameter = 6,
        ampParameter = 7,
        releaseParameter = 9
    };

    // Held notes plus as many fading out.
    static constexpr int32_t maxVoices = 16 + 16;

    class GeneratorVoice
    {
    public:
        virtual ~GeneratorVoice() = default;
        // Once per block while the note exists, before the block's sound.
        virtual void Update (const SkelmorFrame::Voice& note, float strike, float pressure, float brightness,
                             float glide) = 0;
        // frequency in cycles per sample with the GLIDE bend applied.
        virtual std::pair<float, float> RenderSample (double frequency, double amplitude) = 0;
        // level and cutoff hold one value per sample (cutoff in cycles per sample); note is null once it has ended.
        virtual void RenderBlock (const SkelmorFrame::Voice* note, StereoBuffer& out, const float* level,
                                  const float* cutoff, int32_t n) = 0;

        // Set by the owner while an entry plays the voice.
        bool inUse = false;
    };

    struct VoiceEntry
    {
        int32_t nid = 0;
        float pitch = 0.0f;
        bool released = false;
        GeneratorVoice* voice = nullptr;
        float amp = 0.5f, glide = 0.5f;
        float ampStep = 0.0f, glideStep = 0.0f;
        float strike = 0.0f, pressure = 0.0f, brightness = 0.0f;
        double level = 0.0;
        double brightnessLevel = 0.0;
    };

    explicit BaseMOD (ModuleAPI& moduleApi);

    void Prepare (bool flag, int32_t rate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* input, bool* extra) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // A voice from the synth's pool set up for a note that has just turned up; null when the pool is spent.
    virtual GeneratorVoice* CreateVoice (const SkelmorFrame::Voice& note) = 0;

    double SampleRate() const { return sampleRate; }
    const FixedIdMap<VoiceEntry, maxVoices>& Voices() const { return voices; }
    const SkelmorFrame& OwnFrame() const { return frame; }

    float strikeMeter = 0.0f, pressureMeter = 0.0f, brightnessMeter = 0.0f;
    // Never written: GLIDE shows no meter.
    const float glideMeter = 0.0f;

protected:
    // In Hz, of a fractional MIDI pitch.
    static double NoteFrequency (double pitch);

    bool preRollNewVoices = false;

private:
    void RenderVoice (VoiceEntry& entry, const SkelmorFrame::Voice* note, StereoBuffer& scratch, int32_t n);
    void Drop (int32_t nid);
    // Room for a new entry: when the map is full, the quietest released entry goes.
    bool MakeRoom();

    double sampleRate = 0.0;
    SkelmorFrame frame;
    SkelmorFrame previousFrame;
    QuantiserIdMap followerIds;
    static constexpr int32_t followThreshold = 4;
    FixedIdMap<VoiceEntry, maxVoices> voices;
    StereoBuffer scratch;
    float levels[AudioBlock::maxSamples] {};
    float cutoffs[AudioBlock::maxSamples] {};
};
