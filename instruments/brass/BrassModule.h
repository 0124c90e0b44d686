#pragma once

#include "instruments/brass/BrassEngine.h"
#include "instruments/brass/ReedPanel.h"
#include "instruments/brass/VoiceInstrumentProcessor.h"
#include "modules/framework/AudioBlock.h"

#include <array>
#include <cstdint>
#include <memory>

// "Brass": the tracked notes on seven brass instruments, tuba to trumpet, solo or on up to eight voices, each note's
// breath following its own pressure. The chosen instrument plays the notes inside its concert range; a note outside
// it moves to the neighbouring instrument. Mono output replaces the slot's audio; the notes pass on.
class BrassModule final : public reed::ReedPanel
{
public:
    static constexpr const char* rackName = "Brass";
    static constexpr int32_t knobCount = 11;

    enum ExtraParameter : int32_t
    {
        straightMute = 9,
        bellHand = 10
    };

    static const char* Key (int32_t index);
    static const char* HelpText (int32_t index);
    static float DefaultValue (int32_t index);
    // The instrument (0..6) of an instrument-knob value; through the old six-instrument table when legacy.
    static int32_t InstrumentIndex (float value, bool legacy);

    explicit BrassModule (ModuleAPI& moduleApi);
    ~BrassModule() override;

    // Builds the engine for a rate of 22050 to 192000 Hz, else none (silence); off the audio thread.
    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;

    int32_t CurrentInstrument() override;
    const char* InstrumentName (int32_t i) override;
    std::array<float, 4> DrawInstrumentPicture (Texture* texture, int32_t i) override;
    void DrawInstrumentLabel (RenderLoop& loop, const Sprite& area, int32_t i, uint32_t keyState, Texture* texture) override;
    void DrawExtras (const Sprite& cell, const MouseState& mouse) override;

    const brass::BrassEngine* Engine() const { return engine.get(); }
    int32_t EngineRate() const { return engineRate; }
    bool Running() const { return running; }
    int64_t LegacyInstrumentSource() const { return legacyInstrumentSource; }
    float ExtraKnobValue (int32_t index) const { return extraKnobValues[(size_t) (index - straightMute)].load(); }

private:
    float Evaluate (int32_t index, const SkelmorFrame::Voice* note);
    bool IsLegacyCable (const ModulationSource& source);
    float ShownExtra (int32_t index);

    int64_t legacyInstrumentSource = -1;
    std::unique_ptr<brass::BrassEngine> engine;
    Texture* labelTexture = nullptr;
    int32_t engineRate = 0;
    bool running = false;
    std::array<std::atomic<float>, 2> extraKnobValues {};

    // One block's listed notes (newest first) and their controls.
    std::array<const SkelmorFrame::Voice*, 8> listed {};
    std::array<brass::BrassNoteControl, 8> controls {};
    // The guitar mixed to mono for the pick attack: a whole block of the largest size, zeroed before each mix.
    std::array<float, AudioBlock::maxSamples> pickInput {};
};

using BrassProcessor = VoiceInstrumentProcessor<BrassModule>;
