#pragma once

#include "instruments/brass/VoiceInstrumentProcessor.h"
#include "instruments/reeds/ReedSection.h"
#include "instruments/reeds/WindVoiceModule.h"

#include <array>
#include <cstdint>
#include <utility>

// "Reed": the tracked notes on six reed instruments, bassoon to clarinet in Eb, solo or on up to eight voices. Its
// knobs, note list, voice allocation, meter, knee and panel are the saxophone's; older patches whose instrument knob
// offered fewer instruments keep their choices.
class ReedModule final : public reeds::WindVoiceModule
{
public:
    static constexpr const char* rackName = "Reed";

    static const char* Key (int32_t index);
    static const char* HelpText (int32_t index);
    static float DefaultValue (int32_t index);
    // The row that an instrument-knob value selects when the knob's range is divided into divisor steps (5 today).
    static int32_t InstrumentRow (float value, int32_t divisor);

    explicit ReedModule (ModuleAPI& moduleApi);
    ~ReedModule() override;

    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;

    int32_t CurrentInstrument() override;
    const char* InstrumentName (int32_t i) override;
    bool InstrumentIsSwitch() override;
    std::array<float, 4> DrawInstrumentPicture (Texture* texture, int32_t i) override;
    void DrawInstrumentLabel (RenderLoop& loop, const Sprite& area, int32_t i, uint32_t keyState, Texture* texture) override;

    const reeds::ReedSection& Section() const;
    // The instrument cables remembered for older patches of 2, 3, 4 and 5 steps: (host, parameter), host -1 unset.
    const std::array<std::pair<int32_t, int32_t>, 4>& RememberedSources() const { return remembered; }

private:
    int32_t KnobRow (float value, const ModulationSource& source) const override;
    int32_t RowInstrument (int32_t row) const override;
    bool KeyStateHeldWithoutNotes() const override { return false; }
    // The step count (2 to 5) of the remembered cable that source is, else 0.
    int32_t RememberedSteps (const ModulationSource& source) const;

    std::array<std::pair<int32_t, int32_t>, 4> remembered { { { -1, -1 }, { -1, -1 }, { -1, -1 }, { -1, -1 } } };
};

using ReedProcessor = VoiceInstrumentProcessor<ReedModule>;
