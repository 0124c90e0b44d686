#pragma once

#include "modules/framework/FileBasedSkelmorModule.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/media/SampleBank.h"
#include "modules/media/SamplerVoiceEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct LoadData;
class ResourceConfinement;
class TextTreeNode;

// "Sampler": plays the tracked notes through a sample bank. Each of three layers plays one group of the bank: layers
// 0 and 1 the struck notes (strong strikes on layer 0), layer 2 the legato ones; the crossfade slider balances them.
// The bank is chosen through the file reel; each layer's group on its own reel.
class SFZSamplerModule final : public FileBasedSkelmorModule
{
public:
    static constexpr int32_t layerCount = SamplerVoiceEngine::layerCount;
    static constexpr int64_t embedLimitBytes = 30000000;
    enum Parameter : int32_t
    {
        enableSwitch = 0,
        strikeKnob = SamplerVoiceEngine::strikeKnob,
        pressureKnob = SamplerVoiceEngine::pressureKnob,
        brightnessKnob = SamplerVoiceEngine::brightnessKnob,
        glideKnob = SamplerVoiceEngine::glideKnob,
        gainKnob = 9,
        crossfadeSlider = SamplerVoiceEngine::crossfadeSlider
    };

    // The reel of a layer's group: "-" (the layer off), then the bank's groups. A click opens the whole list.
    class GroupSelector final : public SkelmorModule::DarkSlotMachineSelector
    {
    public:
        GroupSelector (SFZSamplerModule& owner, int32_t layer);
        int32_t Count() override;
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;
        bool HandleClick() override;
        // Lit while the mouse is over it or its layer sounds.
        float HitTest (const Sprite& area, const MouseState& mouse) override;
        void DrawItem (int32_t item, Texture* texture, const Style* style, double offset) override;

    private:
        SFZSamplerModule& owner;
        int32_t layer;
    };

    // The trigger and fade reels of a layer: item texts from a format and ten steps of 10. Only the strike reel acts:
    // it sets the layer's strike threshold, which is saved and shown.
    class TriggerSelector final : public SkelmorModule::DarkSlotMachineSelector
    {
    public:
        TriggerSelector (const char* firstText, const char* format, int32_t* threshold);
        int32_t Count() override { return 10; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;

    private:
        const char* firstText;
        const char* format;
        int32_t* threshold;
    };

    struct Layer
    {
        explicit Layer (SFZSamplerModule& owner, int32_t index);

        int32_t strikeThreshold = 1;
        GroupSelector groupSelector;
        TriggerSelector pitchSelector;
        TriggerSelector strikeSelector;
        TriggerSelector brightnessSelector;
        TriggerSelector fadeInSelector;
        TriggerSelector fadeOutSelector;
        Texture* reelTexture = nullptr;
    };

    // A bank at path (may be empty) and the saved state. Problems with the bank are shown through the module API.
    SFZSamplerModule (ModuleAPI& moduleApi, const std::string& path, const LoadData& loadData);
    ~SFZSamplerModule() override;

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    bool SaveState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;
    // Replaces the bank with the file's and plays its first group on layer 0; nothing before the engine rate is
    // known. A file that cannot be read, or whose first group cannot be played, changes nothing: the reason is shown.
    void LoadFile (const std::string& path) override;

    // Plays a copy of the bank group on the layer, built for the engine rate. False, the layer unchanged, for an index
    // outside the bank or a group naming a missing file.
    bool BuildLayer (int32_t layer, int32_t groupIndex, double rate, std::string* reason = nullptr);
    void ClearLayer (int32_t layer);
    // The group the layer plays, null when it is off.
    const SamplerLibraryGroup* LayerGroup (int32_t layer) const { return engine.Layer (layer).get(); }
    const SampleBank& Bank() const { return bank; }
    const std::string& BankPath() const { return bankPath; }
    Layer& GetLayer (int32_t layer) { return *layers[(size_t) layer]; }
    const SamplerVoiceEngine& Voices() const { return engine; }
    juce::AudioFormatManager& Formats() { return formats; }
    double EngineRate() const { return engineRate.load(); }
    // The layer whose list opens on the next frame, -1 for none.
    int32_t FocusedLayer() const { return focusedLayer; }
    // The root key and layer the preview shows; -1 before it showed any.
    int32_t PreviewKey() const { return previewKey; }
    int32_t PreviewRow() const { return previewRow; }
    int32_t PreviewDraws() const { return previewDraws; }
    const Texture* PreviewTexture() const { return previewTexture; }
    const Texture* NoticeTexture() const { return noticeTexture; }

private:
    // Reads the bank file into a bank of its own; false with the reason when the file is gone or the reader reported
    // a problem.
    bool ReadBank (const std::string& path, SampleBank& into, std::string& reason);
    // ReadBank for a patch being loaded: the problem is noted and the path kept as the module's file; with a
    // confinement a sample outside the allowed folders refuses the bank.
    bool ReadBankForLoad (const std::string& path, const ResourceConfinement* confinement, SampleBank& read);
    // With embedding asked for (or for a copy taken out of a patch), the bank and the samples below its folder go
    // into the patch archive. False when they do not (a FLAC bank goes as one file; the reason of a failure is
    // logged): the caller then stores the bank its own way.
    bool StoreBankWithSamples (ByteBuffer& writer, FileTree* patchArchive, bool embedResources);
    // A layer a patch or the construction asks for; what keeps it or a sample of it from playing is noted.
    void BuildSavedLayer (int32_t layer, int32_t groupIndex);
    // The read bank becomes the module's, its layers all off.
    void InstallBank (const std::string& path, SampleBank&& read);
    // The bank a saved "file" value names, ready to read, and the folders its samples may come from (null: any).
    // Empty, the problem noted and the saved text kept as the module's file, when it cannot be had.
    std::string RestoreBankFile (const TextTreeNode* value, const LoadData& state,
                                 std::unique_ptr<ResourceConfinement>& sampleConfinement);
    void RenderPreview (const Sprite& zone, const MouseState& mouse, RenderLoop& loop);

    std::string bankPath;
    juce::AudioFormatManager formats;
    SampleBank bank;
    SamplerVoiceEngine engine;
    std::array<std::unique_ptr<Layer>, layerCount> layers;
    int32_t focusedLayer = -1;
    std::atomic<double> engineRate { 0.0 };

    // The PRESSURE and BRIGHTNESS values the knobs were last drawn with.
    std::array<float, 2> shownKnobValues {};
    Texture* fillTexture = nullptr;
    Texture* noticeTexture = nullptr;
    Texture* previewTexture = nullptr;
    int32_t previewKey = -1;
    int32_t previewRow = -1;
    int32_t previewDraws = 0;

    friend class GroupSelector;
};

// The rack node "Sampler".
class SamplerProcessor final : public ModuleHostProcessor
{
public:
    SamplerProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state, const juce::String& path = {});

    SFZSamplerModule& GetSampler() const { return *static_cast<SFZSamplerModule*> (module); }
};
