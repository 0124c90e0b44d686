#pragma once

#include "instruments/brass/ReedPanel.h"
#include "instruments/brass/VoiceInstrumentProcessor.h"
#include "instruments/reeds/SaxSection.h"
#include "modules/framework/AudioBlock.h"

#include <array>
#include <cstdint>
#include <memory>

// "Sax": the tracked notes on a baritone, tenor, alto or soprano saxophone, solo or on up to eight voices. The chosen
// saxophone plays the notes inside its range; a note outside it moves to the next saxophone that reaches it. A pick
// heard before the tracker has the note starts the reed early. Mono output replaces the slot's audio; the notes pass
// on.
class SaxModule final : public reed::ReedPanel
{
public:
    static constexpr const char* rackName = "Sax";
    static constexpr int32_t knobCount = panelKnobCount;

    static const char* Key (int32_t index);
    static const char* HelpText (int32_t index);
    static float DefaultValue (int32_t index);
    // The sum of several voices: a soft knee above 0.84 that approaches 0.99.
    static float Limit (float x);
    // The knob position (0 baritone .. 3 soprano) of an instrument-knob value, through the mapping of an older patch
    // whose instrument knob had steps steps (2, 3 or 4), or the current one (any other count).
    static int32_t InstrumentPosition (float value, int32_t steps);

    explicit SaxModule (ModuleAPI& moduleApi);
    ~SaxModule() override;

    float GetParameterValue (int32_t index, bool audioSide) override;
    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;

    int32_t CurrentInstrument() override;
    const char* InstrumentName (int32_t i) override;
    std::array<float, 4> DrawInstrumentPicture (Texture* texture, int32_t i) override;
    void DrawInstrumentLabel (RenderLoop& loop, const Sprite& area, int32_t i, uint32_t keyState, Texture* texture) override;

    const reeds::SaxSection& Section() const { return *section; }
    int32_t Rate() const { return rate; }
    bool Running() const { return running; }
    // The cable identities (host in the low 32 bits, parameter in the high) of older patches, by step count 2, 3, 4.
    const std::array<int64_t, 3>& LegacyInstrumentSources() const { return legacyInstrumentSources; }

private:
    float Evaluate (int32_t index, const SkelmorFrame::Voice* note);
    // The step count of the older mapping that applies to the instrument knob's source, else 0.
    int32_t LegacySteps (const ModulationSource& source) const;
    void MeasureBrightness (const float* out, int32_t count, bool leadChanged);

    std::array<int64_t, 3> legacyInstrumentSources { -1, -1, -1 };
    std::unique_ptr<reeds::SaxSection> section;
    int32_t rate = 0;
    bool prepared = false;
    bool running = false;

    // Brightness of the lead voice: the mean squares of the output and of its 1600 Hz high-pass.
    double smoothingLength = 0.0;
    double hb0 = 0.0, hb1 = 0.0, hb2 = 0.0, ha1 = 0.0, ha2 = 0.0, hs1 = 0.0, hs2 = 0.0;
    double msFull = 0.0, msHigh = 0.0;

    std::array<const SkelmorFrame::Voice*, 8> listed {};
    std::array<reeds::NoteControl, 8> controls {};
    // The guitar mixed to mono for the pick: a whole block of the largest size, zeroed before each mix.
    std::array<float, AudioBlock::maxSamples> pickInput {};
};

using SaxProcessor = VoiceInstrumentProcessor<SaxModule>;
