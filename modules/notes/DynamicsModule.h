#pragma once

#include "modules/framework/AudioBlock.h"
#include "modules/framework/HostStreamReset.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/framework/SkelmorModule.h"
#include "modules/notes/NoteModuleProcessors.h"

#include <cstdint>
#include <string>

struct LoadData;

// "Dynamics": reshapes the loudness of tracked notes before the instruments (strike and pressure scaled and
// compressed, pressure held up after the attack, a guitar-like tone control by key, harmonic tilt) and fades notes
// and audio in ("swell") after silence or a new attack.
class DynamicsModule final : public SkelmorModule, public HostStreamReset
{
public:
    static constexpr int32_t strikeParameter = 0;
    static constexpr int32_t pressureParameter = 1;
    static constexpr int32_t brightnessParameter = 2;
    static constexpr int32_t compressParameter = 3;
    static constexpr int32_t holdParameter = 4;
    static constexpr int32_t toneParameter = 5;
    static constexpr int32_t swellParameter = 6;
    static constexpr float defaults[7] = { 1.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 0.0f };
    // Audio below this is quiet; 25 ms of it mutes a gate until sound returns.
    static constexpr float silenceThreshold = 0.0001f;

    explicit DynamicsModule (ModuleAPI& moduleApi);

    bool IsNoteEffect() const override { return true; }
    bool IsBeforeInstrument() const override { return true; }
    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;
    void ResetHostStream() override;

    // The swell knob's text: "OFF", or the fade time, "%.0f ms".
    static std::string SwellText (float value);
    // The level factor of a note of this key at a TONE setting (0..1).
    static float ToneGain (float tone, int32_t key);
    // The fade length at a SWELL setting, in ms.
    static float SwellMilliseconds (float value);

private:
    struct SwellGate
    {
        // -1 muted and waiting for sound; otherwise samples since the fade began.
        int64_t position = -1;
        int32_t quietCount = 0;
        int64_t lastNoteId = 0;
    };

    struct PressureHold
    {
        int32_t nid = 0;
        float held = 0.0f;
        float older = 0.0f;
    };

    // The note a gate follows: its id (0 none) and whether it was struck in this block.
    struct GateReference
    {
        int64_t id = 0;
        bool newAttack = false;
    };

    float BaseValue (int32_t index) const;
    void ResetGates();
    void RestartOnAttack (SwellGate& gate, GateReference reference, int32_t silenceLength) const;
    static float GateGain (SwellGate& gate, float magnitude, float fadeLength, int32_t silenceLength);
    static GateReference OldestVoice (const SkelmorFrame* frame, int32_t string, bool anyString);

    int32_t sampleRate = 0;
    int32_t gateLayout = 0;
    SwellGate gates[8];
    StringBuffer stringCopy;
    // One entry per input voice position of the last block.
    PressureHold holds[SkelmorFrame::voiceCapacity] {};
    SkelmorFrame output;
};

// The rack node "Dynamics", run ahead of the instruments.
class DynamicsProcessor final : public BeforeInstrumentProcessor
{
public:
    DynamicsProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    DynamicsModule& GetDynamics() const { return *static_cast<DynamicsModule*> (module); }
};
