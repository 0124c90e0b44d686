#pragma once

#include "dsp/tuning/KeyboardMapping.h"
#include "dsp/tuning/ScalaScale.h"
#include "dsp/tuning/TuningTable.h"
#include "modules/framework/SkelmorModule.h"
#include "modules/notes/RekeyedVoices.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Retunes the notes through a Scala scale and keyboard mapping: every key is given the frequency they assign to it
// and a note's pitch becomes the pitch of that frequency. It lives inside the Retuning module, which hands it the
// notes, the saved state and the lower panel once a tuning has been imported or loaded.
class MicrotonalModule final : public SkelmorModule, private RekeyedVoices::KeyMap
{
public:
    explicit MicrotonalModule (ModuleAPI& moduleApi);

    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    SkelmorFrame* Process (AudioBlock*, SkelmorFrame* frame, bool*) override { return frame; }
    // The empty text, "Wrong file format" or "Error loading tuning file" (the tuning in use is kept).
    std::string LoadResource (const std::string& path) override;
    bool SaveSettings (ByteBuffer& writer) override;
    // A saved scale and mapping, or a "file" to import; false, said with the reason, when they do not make a tuning.
    bool LoadState (const LoadData& state) override;
    void DrawHeader (const std::string& title) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    // The tuning strip: one marker per key where the tuning puts it.
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t, int32_t) override { return { 3.0f, 0, 0xff000000 }; }

    bool TuningLoaded() const { return tuningLoaded.load (std::memory_order_acquire); }
    // The pitch the tuning gives a key: 69 + 12 log2 (f / 440), 0 for a key below 1 Hz.
    float KeyPitch (int32_t key) const;
    static float KeyPitchIn (const tuning::TuningTable& tuning, int32_t key);

private:
    int32_t RetunedKey (const SkelmorFrame::Voice& input) override;
    float RetunedPitch (float pitch) override;
    // Notes retuned below this key are not started.
    int32_t LowestKey() const override { return 2; }
    int32_t LatestStartAge() const override { return 1; }
    int32_t ClampedKey (int32_t key) const;
    // LoadResource, giving the reader's or the tuning's reason for an error when asked; from the file's contents
    // when given.
    std::string Import (const std::string& path, std::string* reason, const ByteBuffer* contents = nullptr);
    // The state's "file" lines, each read in order over the scale or the mapping (a scale and its key map together),
    // the tuning they make installed once; a line that gives neither is said and the others are taken. False when
    // none is taken or their tuning is refused.
    bool LoadFiles (const LoadData& state);
    // Builds the tuning off the audio thread and hands it over whole; throws TuningError, also for a tuning under
    // which no key from 0 to 127 starts a note.
    void Install (const tuning::ScalaScale& newScale, const tuning::KeyboardMapping& newMapping);

    RekeyedVoices voices;
    // Scale and mapping belong to the threads that load and save; the audio thread reads only the published table.
    std::mutex tuningMutex;
    tuning::ScalaScale scale = tuning::ScalaScale::EqualTemperament();
    tuning::KeyboardMapping mapping;
    // Every table stays alive until the module goes, so a block that still reads a replaced one reads valid memory.
    std::vector<std::unique_ptr<const tuning::TuningTable>> tables;
    std::atomic<const tuning::TuningTable*> table { nullptr };
    std::atomic<bool> tuningLoaded { false };
    Texture* markerTexture = nullptr;
};
