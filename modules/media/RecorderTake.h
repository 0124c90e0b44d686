#pragma once

#include "modules/media/RecorderCaptureRing.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// The recorder's take: records the chain or the system capture into memory without its leading silence, plays it
// back in a loop, measures its levels for the panel and writes it as a WAV file. Process runs on the audio thread;
// Reserve, Write and the atomics are for the message thread.
class RecorderTake
{
public:
    static constexpr int32_t maximumLength = 10000000;
    static constexpr int32_t levelBins = 256;
    static constexpr int32_t levelBinSamples = 128;
    static constexpr int32_t levelWindow = levelBins * levelBinSamples;

    enum Input : int32_t
    {
        playback = 0,
        recordChain = 1,
        recordSystem = 2
    };

    // Room for the longest take (about 80 MB for the pair). Until it is reserved nothing is recorded, so the audio
    // thread never allocates.
    void Reserve();
    bool IsReserved() const { return reserved.load (std::memory_order_acquire); }

    // Empties the take at the next recording block.
    void RequestReset() { resetRequest.store (true, std::memory_order_release); }
    bool ResetPending() const { return resetRequest.load (std::memory_order_acquire); }

    // One block of a record input (1 or 2). left and right hold n samples and are replaced by what the recorder
    // outputs: the chain unchanged while recording it, silence while recording the system, the take while playing
    // one, and the chain unchanged while there is none.
    void Process (Input input, bool recordOn, bool playOn, float* left, float* right, int32_t n, double rate,
                  RecorderCaptureRing& ring);

    bool HasTake() const { return hasTake.load (std::memory_order_acquire); }
    int32_t TakeSeconds() const { return takeSeconds.load (std::memory_order_acquire); }

    // Audio thread only.
    int32_t Length() const { return static_cast<int32_t> (takeLeft.size()); }
    int32_t PlayPosition() const { return playPosition; }
    double PositionSeconds() const { return positionSeconds; }
    const std::array<float, levelBins>& Levels() const { return levels; }
    // Any thread: the levels as the last block left them, and the sum of every captured system sample since the
    // module was made (exactly 0 while nothing but silence has come).
    void CopyLevels (std::array<float, levelBins>& out) const;
    double CaptureSum() const { return captureSum.load (std::memory_order_relaxed); }

    // 16-bit stereo WAV at the given rate. Only while nothing records. False when the file cannot be written.
    bool WriteWav (const juce::File& file, double rate) const;

private:
    void Record (Input input, float* left, float* right, int32_t n, double rate, RecorderCaptureRing& ring);
    void Play (float* left, float* right, int32_t n, double rate);
    void MeasureLevels (int64_t end);

    std::vector<float> takeLeft;
    std::vector<float> takeRight;
    std::atomic<bool> reserved { false };
    int32_t playPosition = 0;
    double positionSeconds = 0;
    bool waitingForSound = true;
    std::atomic<double> captureSum { 0 };
    std::array<float, levelBins> levels {};
    std::array<std::atomic<float>, levelBins> publishedLevels {};
    std::atomic<bool> resetRequest { false };
    std::atomic<bool> hasTake { false };
    std::atomic<int32_t> takeSeconds { 0 };
};
