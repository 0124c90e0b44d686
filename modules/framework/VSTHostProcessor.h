#pragma once

#include "common/RecursivePriorityMutex.h"
#include "rack_api/PanelSize.h"
#include "modules/framework/Processor2.h"

#include <atomic>
#include <cstdint>

class ByteBuffer;
class FileTree;
class RenderLoop;
struct KeyState;
struct LoadData;
struct MouseState;
struct SkelmorFrame;
struct Sprite;

// The five codes by which the rack orders a chain.
struct ProcessorCapabilities
{
    uint8_t role = 0;
    uint8_t noteClass = 0;
    uint8_t audioClass = 0;
    uint8_t pitchClass = 0;
    uint8_t stringFlag = 0;

    // Byte 0 (role) lowest; bytes 5 to 7 zero.
    uint64_t ToWord() const
    {
        return uint64_t { role } | uint64_t { noteClass } << 8 | uint64_t { audioClass } << 16
             | uint64_t { pitchClass } << 24 | uint64_t { stringFlag } << 32;
    }
};

// The rack node that a player slot holds: state, capabilities, per-block steps and the panel.
class VSTHostProcessor : public Processor2
{
public:
    // Called once on a processor that a committed preparation has just replaced in its slot.
    virtual void SlotReplaced (bool) {}
    // Called before the processor is retired.
    virtual void Shutdown() {}
    // Off the audio thread, after Shutdown: returns once no thread of the processor's own runs any more. Such a thread
    // reads the rack through the module API until it ends, so the rack waits for it before it goes.
    virtual void AwaitShutdown() {}
    virtual void SetState (const void* data, int size) = 0;
    virtual bool SaveState (ByteBuffer&, FileTree*, bool) { return false; }
    // The state as SaveState writes it, less what only moves the view: what tells whether the rack changed since it
    // was saved.
    virtual bool SaveComparableState (ByteBuffer& writer, FileTree* patchArchive)
    {
        return SaveState (writer, patchArchive, false);
    }
    virtual bool LoadState (const LoadData&) { return false; }
    // Called once by the module factory on the processor it has just built from saved: restores what the framework
    // saved beside the module's own state.
    virtual void RestoreFrameworkState (const LoadData&) {}
    virtual void ResetHostStream() {}
    // Any thread: the frames, at the engine's rate, by which the processor's audio comes later than a processor's
    // that answers within the block.
    virtual int GetAddedLatency() { return 0; }
    virtual int GetNumInputs() = 0;
    virtual int GetNumOutputs() = 0;
    virtual ProcessorCapabilities GetCapabilities() { return {}; }
    virtual SkelmorFrame* ProcessNotes (SkelmorFrame* frame) { return frame; }
    virtual SkelmorFrame* ProcessBlock (AudioBlock&, SkelmorFrame*, bool*) { return nullptr; }
    virtual bool HostsExternalPlugin() { return false; }
    virtual void ResetView (RenderLoop*) {}
    virtual void Draw (const Sprite&, const Sprite&, const MouseState&, const KeyState&, RenderLoop&) {}
    // Width: the parameter rows for the given columns, 2 without parameters; opaque black.
    virtual PanelSize GetPanelSize (int slot, int columns);
    virtual bool IsHexTracker() { return false; }

    // Off the audio thread: prepares the processor for blocks at the rate, holding its blocks off meanwhile, so a
    // prepare may rebuild or free whatever the steps use.
    void PrepareModule (int sampleRate, int blockSize);
    // Audio thread: the note step on the incoming frame, then the block step on the frame the note step gave (on
    // blockFrame when there is no incoming frame). Null, with neither step run, while another thread prepares the
    // processor.
    SkelmorFrame* RunSteps (AudioBlock& block, SkelmorFrame* incoming, SkelmorFrame* blockFrame);

    // Wall-clock milliseconds of the last block run through the slot step.
    std::atomic<int64_t> lastBlockTime { 0 };
    std::atomic<bool> prepared { false };

protected:
    // What preparing does; PrepareModule calls it holding the block lock.
    virtual void PrepareForBlocks (int sampleRate, int blockSize);

    // Held by whatever changes the steps' state off the audio thread; the steps only try it.
    RecursivePriorityMutex blockMutex;
};
