#pragma once

#include "trackers/highway/DFTModule.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class RecognitionProcessor;

// What a tracker's recognition processors are built for.
struct RecognitionSetup
{
    // 1 monophonic, 2 polyphonic without bends, 3 expressive.
    int32_t model = 0;
    int32_t lowestNote = 0;
    int32_t sampleRate = 0;

    bool operator== (const RecognitionSetup&) const = default;
};

// The processors of one setup. Built and freed only off the analysis thread.
struct RecognitionProcessorSet
{
    // Allocates, and may plan transforms: never on the audio thread.
    static std::unique_ptr<RecognitionProcessorSet> Build (const RecognitionSetup& setup);

    RecognitionSetup setup;
    std::shared_ptr<RecognitionProcessor> primary;
    // The expressive model only: the monophonic processor for the spectrum module's low-note hint, and a fresh
    // analysis for that module to adopt (after which this holds the one it gave back).
    std::shared_ptr<RecognitionProcessor> secondary;
    std::unique_ptr<DFTModule::Analysis> spectrumAnalysis;
    // Hops this set has analysed; a set that has analysed none is as good as a new one.
    int64_t hopsAnalysed = 0;
};

// Builds processor sets on a thread of its own and frees the sets the analysis thread is done with, so that a change
// of model or tuning neither allocates nor frees on the thread that analyses. The analysis thread (one at a time)
// requests, takes and retires sets without blocking; any other thread may publish a set it built itself.
class RecognitionProcessorBuilder : private juce::Thread
{
public:
    RecognitionProcessorBuilder();
    ~RecognitionProcessorBuilder() override;

    // Asks for a new set; the latest request wins. Asking again for the same setup builds a fresh set.
    void Request (const RecognitionSetup& setup) noexcept;
    // The newest finished set, or null.
    std::unique_ptr<RecognitionProcessorSet> TakeReady() noexcept;
    // Hands a set over to be freed on the builder's thread.
    void Retire (std::unique_ptr<RecognitionProcessorSet> set) noexcept;
    // Offers a set built by the caller, which must not be the audio thread; an older set still waiting is freed here.
    void Publish (std::unique_ptr<RecognitionProcessorSet> set);

private:
    static constexpr size_t retiredCapacity = 8;

    void run() override;
    void FreeRetired();

    // serial << 48 | model << 40 | lowest note << 32 | rate; 0 when nothing was asked.
    std::atomic<uint64_t> request { 0 };
    uint16_t requestSerial = 0;
    std::atomic<RecognitionProcessorSet*> ready { nullptr };
    std::array<std::atomic<RecognitionProcessorSet*>, retiredCapacity> retired {};
};
