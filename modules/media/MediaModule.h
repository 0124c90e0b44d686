#pragma once

#include "modules/framework/DedicatedAudioInput.h"
#include "modules/framework/FileBasedSkelmorModule.h"
#include "modules/framework/WaitingNotice.h"
#include "modules/media/SoundReadAhead.h"
#include "state/GuardedAudioReader.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Whether the path names a movie file (.mp4, .m4v, .avi or .mov, in any case).
bool IsMovieFile (const std::string& path);

// The tempos from 60 to 199 beats a minute at which a file of that many seconds holds a whole number of beats (within
// a hundredth of a beat); at most five, the slowest first.
std::vector<int32_t> TempoCandidates (double seconds);

// The base of the modules that play one audio file in step with the transport: the file starts on the beat grid when
// the host plays, starts again on the grid at its end, and goes back to its start whenever the transport stops or the
// play switch (parameter 0) is off. While the switch is on, the file's sound replaces the chain's.
class MediaModule : public FileBasedSkelmorModule, private juce::Timer
{
public:
    // The picture of a movie file in a window of its own, muted, kept within 0.2 s of the audio. The shell makes
    // them; without it no window is made.
    class VideoWindow
    {
    public:
        virtual ~VideoWindow() = default;
        // Seconds.
        virtual double CurrentTime() const = 0;
        virtual void PlayFrom (double seconds) = 0;
        // The user closed the window: it is gone from the screen, and its player lets it go for good.
        virtual bool Closed() const = 0;
    };
    using VideoWindowFactory = std::function<std::unique_ptr<VideoWindow> (const std::string& path)>;

    // One opened file behind its transport. A replaced player is freed on the message thread once the audio thread
    // has finished a block after the replacement, so the audio thread never frees one and never finds one gone.
    struct Player
    {
        static constexpr float videoLead = 0.1f;

        Player (ModuleAPI& moduleApi, std::string filePath, double outputRate);
        ~Player();

        // Opens the movie's window once, then seeks it whenever it drifts more than 0.2 s from the audio, until the
        // user closes it.
        void SyncVideo (const VideoWindowFactory& windows);

        // Audio thread, while the transport plays at tempo and the play switch is on: the next n samples into the
        // block's two channels (left as they are where the file is silent). The file starts on the beat grid of the
        // host's position, and whenever it ends it starts again on the grid, in the same block, reckoned from its own
        // samples: a host's position comes a block late, or a few samples short of the beat.
        void Play (float* const* channels, int32_t n, int32_t tempo, double beat, bool realTime);
        // Audio thread: back to the start, to wait for the next start on the grid.
        void Rewind();

        ModuleAPI& api;
        const std::string path;
        const double rate;
        bool videoPending = true;
        double length = 0.0;
        // The samples of the output rate since the file's first sample; written by the audio thread.
        std::atomic<int64_t> samplePosition { 0 };
        std::vector<int32_t> tempoCandidates;
        // The reader the source owns; whether its decoded samples stayed sound.
        GuardedAudioReader* reader = nullptr;
        bool damageReported = false;
        // The reader's sound when a thread decodes it ahead (a movie's); whether it was said that it could not keep up.
        SoundReadAhead* sound = nullptr;
        bool lagReported = false;
        double sourceRate = 0.0;
        std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
        // The file at the output rate.
        std::unique_ptr<juce::ResamplingAudioSource> transport;
        std::unique_ptr<VideoWindow> videoWindow;

        // The sample of the output rate at which the file ends, as far as its reader knows.
        int64_t EndSample() const;

    private:
        // The file from that sample of the output rate on.
        void MoveTo (int64_t sample);

        // The audio thread's own: whether the file was started since the last rewind, and the beat its first sample
        // lies on.
        bool started = false;
        double startBeat = 0.0;
    };

    explicit MediaModule (ModuleAPI& moduleApi);
    ~MediaModule() override;

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    // Tells a render that is not real time, in which a movie's blocks wait for its decoding.
    void SetRenderEngine (const DedicatedInputSource* renderEngine) { engine = renderEngine; }
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawHeader (const std::string& title) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    // Message thread. Makes a player for the file current (one without sound when the file cannot be read); nothing
    // before the engine's rate is known. The reason the file gives no sound, empty when it plays or nothing was done.
    std::string OpenPlayer (const std::string& path);
    // Message thread: the video upkeep, also run once a second by the timer; a file whose decoded samples turned out
    // to be no sound (its player then plays silence) is made unplayable and said once, and a movie whose decoding
    // could not keep up with its playing is said once in the log.
    void UpdateVideo();
    // Message and drawing threads: valid until the next OpenPlayer.
    Player* CurrentPlayer() const { return player.load(); }
    // Replaced players not yet freed.
    size_t RetiredPlayers() const;
    double Length() const { return length.load (std::memory_order_relaxed); }
    double Position() const { return position.load (std::memory_order_relaxed); }
    void StartTimer() { startTimer (1000); }

    // How movie windows are made; the default makes none.
    static VideoWindowFactory videoWindows;

    // What the face waits for: a file, or audio to play it in.
    WaitingNotice waiting { *api };

private:
    void timerCallback() override { UpdateVideo(); }
    // Frees the replaced players the audio thread can no longer be using.
    void ReleaseRetiredPlayers();

    struct Retired
    {
        std::unique_ptr<Player> player;
        // The audio thread's finished blocks when it was replaced.
        int64_t blocks;
    };

    juce::AudioFormatManager formats;
    std::atomic<double> rate { 0.0 };
    std::atomic<Player*> player { nullptr };
    std::atomic<int64_t> audioBlocks { 0 };
    // Owns the current player and the replaced ones; message and drawing threads only.
    mutable std::mutex playersMutex;
    std::unique_ptr<Player> owned;
    std::vector<Retired> retired;
    std::atomic<double> length { 0.0 };
    std::atomic<double> position { 0.0 };
    Texture* barTexture = nullptr;
    const DedicatedInputSource* engine = nullptr;
};
