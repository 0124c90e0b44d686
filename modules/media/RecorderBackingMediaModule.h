#pragma once

#include "ui/views/SlotMachineSelector.h"
#include "modules/framework/AppleTap.h"
#include "modules/media/BackingMediaModule.h"
#include "modules/media/RecorderCaptureRing.h"
#include "modules/media/RecorderTake.h"
#include "modules/media/RecorderTapWorker.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct LoadData;

// "Recorder": a backing track that can also record the chain, or everything the computer plays, into a take and
// loop it.
class RecorderBackingMediaModule final : public BackingMediaModule
{
public:
    enum Parameter : int32_t
    {
        playSwitch = 0,
        recordSwitch = 1
    };

    explicit RecorderBackingMediaModule (ModuleAPI& moduleApi);

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void Shutdown() override;
    bool SaveState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    // Playback shows the file list; a record input shows the take's levels, the record button and, once a second
    // has been recorded and the recording stopped, "Save Recording".
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    // False while a recording runs or an unsaved take is held: the take is not yet a file.
    bool FileExists() override;

    // Why the system's capture did not start, for the status line; empty when it did.
    std::string CaptureFailure() const { return tapWorker.Failure(); }
    // Waits until the system's capture has followed every turn of the record switch so far, or the time is up.
    bool WaitForCapture (std::chrono::milliseconds limit) { return tapWorker.WaitUntilSettled (limit); }

    // Message thread. The saved input, or the default (the system's sound, or playback when a file was restored) for
    // a missing or unknown value.
    void RestoreRecordingInput (const LoadData& state);
    // Message thread: room for the take is reserved the first time a record input is chosen.
    void SetRecordingInput (int32_t input);
    int32_t GetRecordingInput() const { return recordingInput.load(); }

    // Message or drawing thread, while nothing records: writes the take as a WAV file of the chosen name (its extension made
    // ".wav") and plays that file as the backing track. A take that cannot be written is kept: false.
    bool SaveTake (const juce::String& chosenName);

    RecorderTake& GetTake() { return take; }

    // The line under the record button that says what the system's sound input takes and what it does to the chain.
    WaitingNotice inputNotice { *api };
    RecorderCaptureRing& GetCaptureRing() { return captureRing; }

    // How the system's sound is tapped; the default taps nothing.
    static AppleTapFactory systemAudioTaps;

private:
    class InputSelector final : public DarkSlotMachineSelector
    {
    public:
        explicit InputSelector (RecorderBackingMediaModule& owner) : DarkSlotMachineSelector (1), recorder (owner) {}
        int32_t Count() override { return 3; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override { recorder.SetRecordingInput (item); }
        int32_t Current() override { return recorder.GetRecordingInput(); }

    private:
        RecorderBackingMediaModule& recorder;
    };

    // Audio thread: the record switch turned, whatever turned it (the face's button, a cable, the host, a loaded
    // value): on, a new take, and the system's capture when that is the input; off, the capture stops.
    void RecordSwitched (bool on);
    // Drawing thread: redraws the switch when its value no longer matches how it was last drawn.
    void ShowSwitchState (int32_t index, bool& shown);
    void RenderRecordButton (const Sprite& area, const MouseState& mouse, RenderLoop& loop);
    void RenderSaveButton (const Sprite& area, const MouseState& mouse, RenderLoop& loop);
    // The tap's thread: queues the frames, left and right alternately, for the audio thread.
    static void CaptureSystemAudio (void* owner, const float* left, const float* right, int32_t count);
    // The setting through which the interface hands this recorder, and no other, the name chosen for a save.
    std::string ChosenNameSetting();

    RecorderTake take;
    RecorderCaptureRing captureRing;
    // Its tap is made on the first recording of the system's sound; it goes before the ring it feeds.
    RecorderTapWorker tapWorker { systemAudioTaps, this, &CaptureSystemAudio };
    // Audio thread: the record switch as the last block found it.
    bool recordSwitchOn = false;
    std::atomic<int32_t> recordingInput { RecorderTake::recordChain };
    std::atomic<bool> recordingActive { false };
    std::atomic<int32_t> rate { 48000 };
    InputSelector inputSelector { *this };
    Texture* selectorTexture = nullptr;
    Texture* saveButtonTexture = nullptr;
    // Drawing thread: a save asked for a file name that has not come back yet.
    bool waitingForFileName = false;
    // Drawing thread: the switches as their buttons were last drawn.
    bool recordShown = false;
    bool playShown = false;

    // The plot reads the levels until the frame is drawn.
    std::array<float, RecorderTake::levelBins> plottedLevels {};
};

class RecorderProcessor final : public ModuleHostProcessor
{
public:
    RecorderProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    RecorderBackingMediaModule& GetRecorder() const { return *static_cast<RecorderBackingMediaModule*> (module); }
};
