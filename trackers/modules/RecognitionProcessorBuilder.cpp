/*
 * Builds recognition processor sets on a low-priority thread and passes them to the analysis
 * thread through atomic pointers. Request packs a setup into one word and wakes run, which builds
 * the set and publishes it in ready, where TakeReady picks it up. Used sets come back through the
 * retired places and are deleted on the builder's thread. Whoever exchanges a pointer out of its
 * place owns that set, so none is freed twice.
 */
#include "trackers/modules/RecognitionProcessorBuilder.h"

#include "trackers/recognition/processors/GuitarMonoRecognitionProcessor.h"
#include "trackers/recognition/processors/GuitarRecognitionProcessor7.h"
#include "trackers/recognition/processors/StringTuning.h"

#include <new>

std::unique_ptr<RecognitionProcessorSet> RecognitionProcessorSet::Build (const RecognitionSetup& setup)
{
    auto set = std::make_unique<RecognitionProcessorSet>();
    set->setup = setup;
    if (setup.model == 1)
    {
        set->primary = std::make_shared<GuitarMonoRecognitionProcessor> (setup.sampleRate);
        set->primary->SetAnalysisOptions (2, 2);
    }
    else
    {
        // The expressive model runs the polyphonic processor as its primary too, the monophonic one beside it.
        if (setup.model == 3)
        {
            set->secondary = std::make_shared<GuitarMonoRecognitionProcessor> (setup.sampleRate);
            set->secondary->SetAnalysisOptions (2, 2);
            set->spectrumAnalysis = std::make_unique<DFTModule::Analysis>();
        }
        const auto tuning = StringTuning::Standard (static_cast<uint8_t> (setup.lowestNote));
        set->primary = std::make_shared<GuitarRecognitionProcessor7> (tuning, setup.sampleRate);
        set->primary->SetAnalysisOptions (0, 0);
    }
    return set;
}

RecognitionProcessorBuilder::RecognitionProcessorBuilder()
    : juce::Thread ("Tavrel processor builder")
{
    startThread (juce::Thread::Priority::low);
}

RecognitionProcessorBuilder::~RecognitionProcessorBuilder()
{
    // The order matters: run may be asleep without a time limit, so it is woken after the exit
    // flag is set, and the leftover sets are freed only once the thread has ended.
    signalThreadShouldExit();
    notify();
    stopThread (-1);
    FreeRetired();
    delete ready.exchange (nullptr);
}

void RecognitionProcessorBuilder::Request (const RecognitionSetup& setup) noexcept
{
    // The serial makes a repeated setup a different word, so it is built again; skipping 0 keeps
    // the word from equalling the value handled starts with in run.
    ++requestSerial;
    if (requestSerial == 0)
        ++requestSerial;
    // Serial 1, model 2, note 40 and 48000 Hz pack to 0x000102280000BB80. A single atomic word
    // keeps run from seeing a mixture of two requests.
    request.store ((uint64_t) requestSerial << 48 | (uint64_t) (uint8_t) setup.model << 40
                   | (uint64_t) (uint8_t) setup.lowestNote << 32 | (uint32_t) setup.sampleRate);
    notify();
}

std::unique_ptr<RecognitionProcessorSet> RecognitionProcessorBuilder::TakeReady() noexcept
{
    return std::unique_ptr<RecognitionProcessorSet> (ready.exchange (nullptr));
}

void RecognitionProcessorBuilder::Retire (std::unique_ptr<RecognitionProcessorSet> set) noexcept
{
    if (set == nullptr)
        return;

    // At most two sets are retired per set built, and every build starts by freeing them all, so a place is
    // always free.
    for (auto& place : retired)
    {
        RecognitionProcessorSet* empty = nullptr;
        if (place.compare_exchange_strong (empty, set.get()))
        {
            // The builder may already have deleted the set by now; release only forgets the
            // pointer and doesn't touch the set.
            set.release();
            notify();
            return;
        }
    }
    jassertfalse;
}

void RecognitionProcessorBuilder::Publish (std::unique_ptr<RecognitionProcessorSet> set)
{
    delete ready.exchange (set.release());
}

void RecognitionProcessorBuilder::FreeRetired()
{
    for (auto& place : retired)
        delete place.exchange (nullptr);
}

void RecognitionProcessorBuilder::run()
{
    uint64_t handled = 0;
    while (! threadShouldExit())
    {
        FreeRetired();

        const uint64_t wanted = request.load();
        if (wanted == handled)
        {
            wait (-1);
            continue;
        }
        // Marked before building, so a build that runs out of memory isn't tried again until the
        // next Request.
        handled = wanted;

        const RecognitionSetup setup { (int32_t) (uint8_t) (wanted >> 40), (int32_t) (uint8_t) (wanted >> 32),
                                       (int32_t) (uint32_t) wanted };
        try
        {
            // A newer request made while building is seen on the next turn; the analysis thread drops the stale set.
            Publish (RecognitionProcessorSet::Build (setup));
        }
        catch (const std::bad_alloc&)
        {
            juce::Logger::writeToLog ("Not enough memory for the guitar recognition processors.");
        }
    }
}
