#pragma once

#include "modules/framework/PluginWindowSlot.h"
#include "modules/framework/VSTHostProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>

class AudioBlock;
class SkelmorEngine;
struct SkelmorFrame;

// One rack slot: the processor it holds, swapped atomically, and the per-block step that runs it.
class PluginManager : public PluginWindowSlot
{
public:
    PluginManager() = default;
    // Shuts the processor down.
    ~PluginManager();
    PluginManager (const PluginManager&) = delete;
    PluginManager& operator= (const PluginManager&) = delete;

    std::shared_ptr<VSTHostProcessor> GetProcessor() const { return processor.load(); }

    // Audio thread. The incoming frame goes through the note step; without one, the block step gets blockFrame.
    // A processor that was not prepared is not run here (preparing may allocate, lock or start threads): the
    // slot raises its unprepared flag and answers null.
    SkelmorFrame* Process (AudioBlock& block, const int64_t* timeStamp, int32_t sampleRate, SkelmorFrame* incoming,
                           SkelmorFrame* blockFrame = nullptr);

    // Zero when the slot is empty.
    ProcessorCapabilities QueryCapabilities() const;

    // Stores the flag, swaps the processor in and answers the previous one.
    std::shared_ptr<VSTHostProcessor> ExchangeProcessor (std::shared_ptr<VSTHostProcessor> next, bool managerFlag);

    // Off the audio thread: an unprepared processor is prepared at the engine's rate, its hex-tracker answer
    // becomes the flag, and the previous processor is retired to the engine.
    void SetProcessor (std::shared_ptr<VSTHostProcessor> next);

    SkelmorEngine* engine = nullptr;
    // The slot's processor's answer to IsHexTracker; the MIDI converters read the input slot's.
    std::atomic<bool> flag { false };
    std::atomic<bool> metUnprepared { false };

private:
    std::atomic<std::shared_ptr<VSTHostProcessor>> processor;
};
