#pragma once

#include "modules/framework/SkelmorModule.h"
#include "modules/synths/keyboards/KeyboardInstrumentProcessor.h"
#include "modules/synths/keyboards/KeyboardKeyTracker.h"
#include "modules/synths/keyboards/TapeEngine.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

// "Veskotron": the tape-replay keyboard. Each tracked note presses a key that starts its own strip of tape, the
// note's pressure sets the key's playback level, and a sweep slides every sounding key between its flute, cello and
// brass tracks; the mono output replaces the slot's audio and the notes pass on unchanged.
class VeskotronModule final : public SkelmorModule
{
public:
    static constexpr const char* rackName = "Veskotron";
    static constexpr int32_t knobCount = 5;

    enum Parameter : int32_t { enable = 0, track = 1, speed = 2, flutter = 3, pressure = 4 };

    static const char* Key (int32_t index);
    static float DefaultValue (int32_t index);

    explicit VeskotronModule (ModuleAPI& moduleApi);
    ~VeskotronModule() override;

    // Builds the tape engine for a rate of 22050 to 192000 Hz (none outside), off the audio thread; the audio thread
    // takes it at its next block. At an unchanged rate the engine is only reset.
    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;

    void DrawHeader (const std::string& title) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // The knob's value as the audio thread last evaluated it.
    float CurrentValue (int32_t index) const { return current[(size_t) index].load (std::memory_order_relaxed); }
    // The furthest tape travel of the sounding keys, 0..1.
    float TapeMeter() const { return meter.load (std::memory_order_relaxed); }
    // The engine the audio thread plays; null at an unsupported rate. Audio thread, or while no block runs.
    const TapeEngine* Engine() const { return engine; }
    const KeyboardKeyTracker& Tracker() const { return tracker; }

private:
    enum Preparation : int32_t { nothing = 0, install, reset, discard };

    // On the audio thread: takes what Prepare left, keeping a displaced engine for the other threads to free.
    void TakePreparation();
    void CollectRetired();
    // The value the face shows: the knob's own for a plain knob, else the last evaluated one.
    float ShownValue (int32_t index);
    // A source for one voice at its age in the note, or without a note when it has no value per note.
    float EvaluateForNote (const ModulationSource& source, const SkelmorFrame::Voice* voice) const;
    // A knob's audio-side source for one voice (or none), clamped to 0..1; the knob default when it is not finite.
    float EvaluateKnob (int32_t index, const SkelmorFrame::Voice* voice);

    Texture* panelTexture = nullptr;
    Texture* meterBarTexture = nullptr;
    Texture* meterPanelTexture = nullptr;
    float dragOffset = 0.0f;
    bool dragging = false;

    // The engine hand-over: Prepare (serialised by its mutex) leaves a new engine or a request, the audio thread
    // takes it, and the engine it displaces is freed by the next Prepare, face frame or the destructor.
    std::mutex preparing;
    int32_t builtRate = 0;
    std::atomic<TapeEngine*> pendingEngine { nullptr };
    std::atomic<TapeEngine*> retiredEngine { nullptr };
    std::atomic<int32_t> preparation { nothing };
    TapeEngine* engine = nullptr;

    KeyboardKeyTracker tracker;
    std::array<std::atomic<float>, knobCount> current {};
    std::atomic<float> meter { 0.0f };
    int32_t sampleRate = 0;
    // The knob time of the block being processed.
    float songPosition = 0.0f;
    bool running = false;
    std::array<KeyboardKeyTracker::Voice, KeyboardKeyTracker::maxVoices> voices {};
};

using VeskotronProcessor = KeyboardInstrumentProcessor<VeskotronModule, 1>;
