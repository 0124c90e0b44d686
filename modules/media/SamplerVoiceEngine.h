#pragma once

#include "rack_api/SkelmorFrame.h"
#include "modules/media/SampleBank.h"
#include "modules/media/SamplerLadderFilter.h"
#include "modules/media/SamplerRegionChoice.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct ModulationSource;
struct StereoBuffer;

// The sampler's voices: one per tracked note, each playing a region of the layers' groups through a resampling read
// and a ladder filter per channel, loudness following PRESSURE squared, tone following BRIGHTNESS, pitch following
// the note and GLIDE. Layers 0 and 1 serve struck notes (strike 0.5 and above on layer 0), layer 2 legato notes; the
// crossfade balances them.
//
// The audio thread owns the voices (a fixed pool, no allocation while it plays). The message thread installs layer
// groups through SetLayer, which works out the region each note would play: the group is published with a request to
// drop every voice, which the next block carries out and acknowledges; a replaced group is freed on the message
// thread once the audio thread no longer sees it.
class SamplerVoiceEngine
{
public:
    static constexpr int32_t layerCount = 3;
    static constexpr int32_t voiceCapacity = 64;
    static constexpr int32_t displayCount = 15;

    // Parameters of the module's knob table the voices read.
    enum Parameter : int32_t
    {
        strikeKnob = 2,
        pressureKnob = 3,
        brightnessKnob = 4,
        glideKnob = 5,
        crossfadeSlider = 10
    };

    SamplerVoiceEngine();
    ~SamplerVoiceEngine();

    // With the audio thread held off: every voice goes and the installed groups take effect at once.
    void Prepare (double sampleRate);
    double Rate() const { return rate; }

    // Message thread. Null turns the layer off.
    void SetLayer (int32_t layer, std::shared_ptr<const SamplerLibraryGroup> group);
    // The group the message thread installed last; null when the layer is off.
    const std::shared_ptr<const SamplerLibraryGroup>& Layer (int32_t layer) const;
    // Asks the next block to drop every voice.
    void RequestDropVoices();
    // Frees replaced groups the audio thread has let go of.
    void ReleaseRetiredGroups();

    // Audio thread: replaces the stereo buffer's content with the voices' sound for this block's notes. sources is
    // the module's audio-side knob table (at least crossfadeSlider + 1 entries; display values read up to 16).
    void Process (StereoBuffer& out, int32_t n, const SkelmorFrame& frame, const ModulationSource* sources,
                  float songPosition);

    // Whether the layer sounded in the last block.
    bool LayerActive (int32_t layer) const { return layerActive[(size_t) layer].load (std::memory_order_relaxed); }
    // Parameters 2..16 as evaluated for the loudest note of the last block.
    float DisplayValue (int32_t parameter) const;
    int32_t VoiceCount() const { return voiceCount.load (std::memory_order_relaxed); }

private:
    // A layer's group with the region it offers each note, worked out when it is installed.
    struct InstalledLayer
    {
        explicit InstalledLayer (std::shared_ptr<const SamplerLibraryGroup> layerGroup)
            : group (std::move (layerGroup)), choice (*group) {}

        std::shared_ptr<const SamplerLibraryGroup> group;
        SamplerRegionChoice choice;
    };

    struct Player
    {
        const SamplerLibraryEntry* region = nullptr;
        double position = 0.0;
        SamplerLadderFilter filters[2];
    };

    struct Voice
    {
        int32_t noteId = 0;
        int32_t layer = -1;
        int32_t key = 0;
        float pitch = 0.0f;
        double strike = 0.0;
        double pressure = 0.0;
        double brightness = 0.0;
        double detune = -1.0;
        double previousPressure = 0.0;
        double previousBrightness = 0.0;
        double previousDetune = -1.0;
        bool legato = false;
        bool released = false;
        bool joinable = false;
        double envelope = 1.0;
        Player players[2];
    };

    void TakePublishedLayers();
    void DropVoices();
    void FollowNote (Voice& voice, const SkelmorFrame::Voice& note, const ModulationSource* sources, float time);
    void StartVoice (const SkelmorFrame::Voice& note, bool justReleased, const ModulationSource* sources, float time);
    // Plays one player into the block; the number of samples that decayed the envelope. sounded is set when the
    // player's region could play.
    int32_t Render (Voice& voice, Player& player, double gain, StereoBuffer& out, int32_t n, bool& sounded);
    void Retire (int32_t slotIndex);
    bool Evaluate (const ModulationSource* sources, int32_t index, const SkelmorFrame::Voice* note, int32_t offset,
                   float time, float& value) const;

    double rate = 48000.0;

    // Message thread.
    std::array<std::unique_ptr<const InstalledLayer>, layerCount> installed;
    std::vector<std::pair<uint64_t, std::unique_ptr<const InstalledLayer>>> retired;

    // Handed over.
    std::array<std::atomic<const InstalledLayer*>, layerCount> published {};
    std::atomic<uint64_t> requested { 0 };
    std::atomic<uint64_t> acknowledged { 0 };
    std::array<std::atomic<bool>, layerCount> layerActive {};
    std::array<std::atomic<float>, displayCount> displayValues {};
    std::atomic<int32_t> voiceCount { 0 };

    // Audio thread.
    std::array<const InstalledLayer*, layerCount> active {};
    uint64_t seen = 0;
    std::array<Voice, voiceCapacity> pool;
    // Slots of the sounding voices, by ascending note id.
    std::array<int32_t, voiceCapacity> order {};
    int32_t count = 0;
    std::array<int32_t, SkelmorFrame::voiceCapacity> newNotes {};
};
