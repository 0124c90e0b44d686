#pragma once

#include "instruments/brass/VoiceInstrumentProcessor.h"
#include "instruments/reeds/SaxSection.h"
#include "instruments/reeds/WindVoiceModule.h"

#include <array>
#include <cstdint>
#include <memory>

// "Sax": the tracked notes on a baritone, tenor, alto or soprano saxophone, solo or on up to eight voices. The chosen
// saxophone plays the notes inside its range; a note outside it moves to the next saxophone that reaches it. A pick
// heard before the tracker has the note starts the reed early. Mono output replaces the slot's audio; the notes pass
// on.
class SaxModule final : public reeds::WindVoiceModule
{
public:
    static constexpr const char* rackName = "Sax";

    static const char* Key (int32_t index);
    static const char* HelpText (int32_t index);
    static float DefaultValue (int32_t index);
    // The knob position (0 baritone .. 3 soprano) of an instrument-knob value, through the mapping of an older patch
    // whose instrument knob had steps steps (2, 3 or 4), or the current one (any other count).
    static int32_t InstrumentPosition (float value, int32_t steps);

    explicit SaxModule (ModuleAPI& moduleApi);
    ~SaxModule() override;

    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;

    int32_t CurrentInstrument() override;
    const char* InstrumentName (int32_t i) override;
    std::array<float, 4> DrawInstrumentPicture (Texture* texture, int32_t i) override;
    void DrawInstrumentLabel (RenderLoop& loop, const Sprite& area, int32_t i, uint32_t keyState, Texture* texture) override;

    const reeds::SaxSection& Section() const;
    // The cable identities (host in the low 32 bits, parameter in the high) of older patches, by step count 2, 3, 4.
    const std::array<int64_t, 3>& LegacyInstrumentSources() const { return legacyInstrumentSources; }

private:
    int32_t KnobRow (float value, const ModulationSource& source) const override;
    int32_t RowInstrument (int32_t row) const override;
    bool KeyStateHeldWithoutNotes() const override { return true; }
    // The step count of the older mapping that applies to the instrument knob's source, else 0.
    int32_t LegacySteps (const ModulationSource& source) const;

    std::array<int64_t, 3> legacyInstrumentSources { -1, -1, -1 };
};

using SaxProcessor = VoiceInstrumentProcessor<SaxModule>;
