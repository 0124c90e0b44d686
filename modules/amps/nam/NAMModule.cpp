/*
 * Plays audio through a neural amp model on a worker thread while the audio thread only exchanges
 * blocks with it through a queue. Process writes a block, then plays the result of one written a
 * fixed number of calls earlier; ProcessThreadBlock runs gate, model, gain and tone stack for each
 * channel in between. The two sides share only the queue, atomics and parameter values, and both
 * number blocks by counting them, so a block must be counted even when it is dropped or
 * unanswered. LoadFile builds a whole processing state and publishes it through pending; the
 * worker moves it to current and puts the old one in retired, to be freed elsewhere. The remaining
 * code draws the panel and saves and restores the settings.
 */
#include "modules/amps/nam/NAMModule.h"

#include "common/DataFolder.h"
#include "common/SkelmorQueue.h"
#include "common/Utf8Text.h"
#include "dsp/nam/Activation.h"
#include "dsp/nam/ModelFile.h"
#include "dsp/namamp/ToneStackKind.h"
#include "modules/framework/DedicatedAudioInput.h"
#include "rack_api/ModulationSource.h"
#include "rack_api/ModuleAPI.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelectorView.h"
#include "state/BookmarkStore.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/ResourceConfinement.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/RenderLoop.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace
{
    // One row ties a parameter number to its name in saved state, its label on the face, its
    // default and its help text.
    struct Knob
    {
        NAMModule::Parameter index;
        const char* key;
        const char* label;
        float initial;
        const char* helpText;
    };

    // The constructor picks rows by position while the lookups below go by key or parameter
    // number. The two differ, since parameter numbers skip 4: bass is row 3 but parameter 5. A key
    // is also the name SaveState writes, so changing one here alone orphans saved values.
    constexpr Knob namKnobs[] = {
        { NAMModule::inputParameter, "input", "INPUT", 0.5f, "First drive stage -> overdrive/distortion" },
        { NAMModule::gateParameter, "noisegate", "NOISE GATE", 0.195f, "Noise gate" },
        { NAMModule::outputParameter, "output", "OUTPUT", 0.5f, "Second drive stage -> manage the gain" },
        { NAMModule::bassParameter, "bass", "BASS", 0.5f, "Bass EQ tone control" },
        { NAMModule::middleParameter, "mid", "MIDDLE", 0.5f, "Middle EQ tone control" },
        { NAMModule::trebleParameter, "treble", "TREBLE", 0.5f, "Treble EQ tone control" },
    };

    // Returns a pointer into the static table, or null for a name that is no knob, such as
    // "enable" or "tonestack", which LoadState handles before it asks here.
    const Knob* FindKnobByKey (const std::string& key)
    {
        for (const auto& knob : namKnobs)
            if (key == knob.key)
                return &knob;
        return nullptr;
    }

    // Takes a parameter number, not a row position; null for enableParameter, which has no row.
    const Knob* FindKnob (int32_t index)
    {
        for (const auto& knob : namKnobs)
            if (knob.index == index)
                return &knob;
        return nullptr;
    }

    // Knob positions to the runner's dB: INPUT and OUTPUT 40v - 20, the gate threshold 100v - 100.
    double GainDecibels (float v) { return 40.0 * v - 20.0; }
    double GateDecibels (float v) { return 100.0 * v - 100.0; }

    // A bookmark stands for a model file elsewhere; the model is read from a copy named after the bookmark in the
    // instance's own folder, which goes when the instance does: a reload or a rate change replaces the one copy.
    // Empty, with the rule it breaks in refusal, when the bookmark or its file cannot be had.
    std::string CopyBookmarkedModel (const std::string& bookmarkPath, const std::string& instanceFolder,
                                     std::string& refusal)
    {
        const auto text = TextFromUtf8 (bookmarkPath);
        // juce::File expects an absolute path, so anything else becomes an empty file here and is
        // turned down by the test that follows.
        const juce::File bookmark (juce::File::isAbsolutePath (text) ? text : juce::String());
        if (! juce::File::isAbsolutePath (text) || ! IsInBookmarkStore (bookmark))
        {
            refusal = "a bookmark is followed only from the data folder's Bookmarks folder";
            return {};
        }
        const juce::File model (ReadBookmark (bookmark));
        juce::MemoryBlock bytes;
        // The size is tested before the load, so an oversized file is never read into memory.
        if (model == juce::File() || ! model.existsAsFile()
            || model.getSize() > static_cast<int64_t> (nam::maxModelFileBytes) || ! model.loadFileAsData (bytes))
        {
            refusal = "the bookmark names no model file of at most " + std::to_string (nam::maxModelFileBytes)
                      + " bytes that can be read";
            return {};
        }

        auto name = bookmark.getFileNameWithoutExtension();
        // "Lead.nam.bookmark" has already lost ".bookmark"; dropping ".nam" as well leaves "Lead",
        // so the copy is "Lead.nam" and not "Lead.nam.nam". A plain "Lead.bookmark" ends at the
        // same name.
        if (name.endsWithIgnoreCase (".nam"))
            name = name.dropLastCharacters (4);
        const auto copy = juce::File (TextFromUtf8 (ResolveDataFolder ("Temp/Neural Amp/" + instanceFolder)))
                              .getChildFile (name + ".nam");
        // The bytes go to a temporary sibling which then replaces the copy, so a failed write
        // leaves an earlier copy as it was.
        juce::TemporaryFile temporary (copy);
        bool written = false;
        {
            // The stream lives in its own scope so that the file is closed before it is moved over
            // the target.
            juce::FileOutputStream out (temporary.getFile(), 8192);
            written = out.openedOk() && out.write (bytes.getData(), bytes.getSize());
            // Buffered bytes may fail only when flushed, so the status is read after the flush and
            // not just after the write.
            out.flush();
            written = written && ! out.getStatus().failed();
        }
        if (! written || ! temporary.overwriteTargetFileWithTemporary())
        {
            refusal = "its model could not be copied into the data folder's Temp folder";
            return {};
        }
        return copy.getFullPathName().toStdString();
    }
}

//==============================================================================
int32_t NAMModule::ToneStackSelector::Count()
{
    return ToneStackKind::count;
}

std::string NAMModule::ToneStackSelector::ItemText (int32_t item)
{
    return ToneStackKind::Text (item);
}

NAMModule::NAMChannel::NAMChannel()
{
    // The trigger works out the gate's gain from the signal before the model, and gain applies it
    // after the model. The link is the address of a member of this same object, which a copied
    // channel would not have right.
    trigger.AddListener (&gain);
}

// Does all the allocating and file reading for a state, so it belongs on a loading thread. It does
// not throw on a bad file: refusal keeps the first reason and the state remains usable without a
// model. The count is held to the six channels the array has.
NAMModule::NAMPimpl::NAMPimpl (int32_t count, double rate, std::string path, const std::string& instanceFolder)
    : channelCount (std::clamp (count, 0, 6))
{
    nam::EnableFastTanh();
    // An empty path is not a refusal; the channels are simply left without a model.
    bool loadable = ! path.empty();
    if (juce::String (path).endsWithIgnoreCase (".bookmark"))
    {
        // On failure this empties path and fills refusal, so the loop below prepares the channels
        // but loads nothing.
        path = CopyBookmarkedModel (path, instanceFolder, refusal);
        loadable = ! path.empty();
    }
    modelPath = path;
    for (int32_t c = 0; c < channelCount; ++c)
    {
        auto& channel = channels[c];
        channel.sampleRate = rate;
        channel.blockSize = workerBlock;
        channel.runner.Prepare (rate, workerBlock);
        channel.runner.RequestUnload();
        // Each channel loads its own copy of the model, as each has its own signal history. Once a
        // refusal is set, later channels cannot overwrite it.
        if (loadable && ! channel.runner.LoadModel (path) && refusal.empty())
            refusal = channel.runner.GetLoadRefusal();
    }
    // Every channel has the same file and rate, so the first one speaks for all. After a refusal
    // the latency stays 0.
    if (channelCount > 0 && refusal.empty())
        modelLatency = static_cast<int32_t> (std::lround (channels[0].runner.GetLoadedLatency()));
    // Building every kind now lets the worker change kinds later by swapping pointers. Without a
    // valid rate the entries stay null, which SelectTones accepts.
    if (rate > 0.0)
        for (auto& kinds : builtToneStacks)
            for (int32_t kind = 0; kind < ToneStackKind::count; ++kind)
                kinds[kind] = ToneStackKind::Make (kind, rate);
}

//==============================================================================
NAMModule::NAMModule (ModuleAPI& moduleApi, const std::string& path, const LoadData& state,
                      const DedicatedInputSource* renderEngine)
    : FileBasedSkelmorModule (moduleApi, "*.nam;*.nam.bookmark", "Select a Neural Amp Model file (.nam)", 1),
      modelPath (path), engine (renderEngine)
{
    selectorTexture = api->CreateTexture (1);
    currentPath = TextFromUtf8 (modelPath);
    queue.reset (api->CreateQueue (queueChannels));

    const float keep = std::numeric_limits<float>::quiet_NaN();
    const auto knob = [] (int32_t i) {
        // Here i is a row position in namKnobs, not a parameter number.
        return FactoryKnob { namKnobs[i].index, namKnobs[i].initial, 3, namKnobs[i].helpText };
    };
    RunFactorySetup ({ FactoryKnob { enableParameter, keep, 4, "Enable/disable Neural Amp Model" }, knob (0), knob (1),
                       knob (2), knob (3), knob (4), knob (5) },
                     state);

    int engineRate = 0, engineBlock = 0;
    api->GetAudioFormat (engineRate, engineBlock);
    // Without a rate or a path, current stays null and the worker leaves blocks unanswered until
    // LoadFile publishes a state.
    if (engineRate > 0 && ! modelPath.empty())
    {
        // This first state goes straight into current, not through pending as in LoadFile, so it
        // relies on the worker not yet running.
        current = std::make_unique<NAMPimpl> (queueChannels, engineRate, modelPath, GetInstanceFolder());
        modelLatency.store (current->modelLatency);
        if (! current->refusal.empty())
            KeepUnplayableFile (modelPath, FileRefusal (modelPath, current->refusal));
        // The first block settles the state with kindInUse, so it must hold the chosen kind by
        // then, or the tone stacks would be selected twice.
        kindInUse.store (toneStackSelector.value.load());
    }

    if (! FileRefused())
        currentPath = TextFromUtf8 (modelPath);
    ResolveResourceFile (*this, "neuralampmodels", "", false);
}

// A state can sit in any of three places: pending, retired or current. The worker must have
// stopped by now, because nothing here guards current.
NAMModule::~NAMModule()
{
    delete pending.exchange (nullptr);
    ReleaseRetired();
    current.reset();
}

// The exchange hands the state to exactly one caller, so a load and a drawing pass that come here
// together cannot both delete it.
void NAMModule::ReleaseRetired()
{
    delete retired.exchange (nullptr);
}

// The shared pointer is there because the posted function must be copyable, which a lambda holding
// a unique_ptr is not.
void NAMModule::RetireToMessageThread()
{
    // Freed with the posted call once the message thread has run it, or here when there is no message loop.
    if (std::shared_ptr<NAMPimpl> old { retired.exchange (nullptr) })
        juce::MessageManager::callAsync ([old] {});
}

// Only records the rate. LoadFile reads it when it next builds a state; the state in use is not
// touched.
void NAMModule::Prepare (bool, int32_t sampleRate, int32_t)
{
    rate.store (sampleRate);
}

float NAMModule::KnobValue (int32_t index, bool audioSide)
{
    // The face shows a modulated value at the song position. The audio thread and the worker both
    // pass true and read the parameter value instead.
    if (! audioSide && sources != nullptr)
        return EvaluateModulationSource (&sources[index], api->GetSongPosition());
    return GetParameterValue (index, audioSide);
}

void NAMModule::LoadFile (const std::string& path)
{
    const double engineRate = rate.load();
    // Does nothing before Prepare has given a rate; the negated comparison also turns away a NaN.
    if (! (engineRate > 0.0) || path.empty())
        return;
    // The worker takes a new state only while retired is empty, so clearing it first lets this
    // load through at the next block.
    ReleaseRetired();
    auto* state = new NAMPimpl (queueChannels, std::floor (engineRate), path, GetInstanceFolder());
    // Refusal and latency are read before the exchange below. After it the state belongs to the
    // worker, and could be retired and freed at any time.
    const auto refusal = state->refusal;
    modelLatency.store (state->modelLatency);
    // A state published before and not taken yet goes here, off the worker.
    delete pending.exchange (state);
    currentPath = TextFromUtf8 (path);
    modelPath = path;
    if (! refusal.empty())
        KeepUnplayableFile (path, FileRefusal (path, refusal));
}

int32_t NAMModule::BlocksInFlight (int32_t largestHostBlock)
{
    // Rounds up to whole blocks: 512 frames give 639 / 128 = 4, 513 give 5. An unknown size of 0
    // gives 0, raised to 1, and 4096 would give 32, held at 16.
    return std::clamp ((largestHostBlock + workerBlock - 1) / workerBlock, 1, maxBlocksInFlight);
}

int32_t NAMModule::GetAddedLatency()
{
    // With host blocks of 512 frames this is 4 * 128 = 512 frames plus the model's own latency.
    return BlocksInFlight (api->GetLargestHostBlock()) * workerBlock + modelLatency.load();
}

void NAMModule::RestartPipeline()
{
    restartPending = false;
    blocksInFlight = BlocksInFlight (api->GetLargestHostBlock());
    // Nothing is taken out of the queue here. With every entry at noBlock the next blocksInFlight
    // calls find nothing to play and are silent, and firstBlock tells TakeResult which leftover
    // results to discard.
    std::fill (std::begin (writtenBy), std::end (writtenBy), noBlock);
    firstBlock = blocksWritten;
}

bool NAMModule::TakeResult (JuceSkelmorQueue& ring, int64_t wanted, float* const* outputs, int32_t frames)
{
    const int32_t q = ring.channelCount;
    // Even a call with nothing to play clears out results from before the restart, so that they do
    // not fill the output ring.
    const int64_t target = wanted >= 0 ? wanted : firstBlock;
    // A result's number is known once it is there: the blocks left unanswered all came before the first answer.
    const auto frontIsBefore = [&] (int64_t number) {
        return ring.GetOutputReady() >= frames * q
               && resultsTaken + unansweredBlocks.load (std::memory_order_acquire) < number;
    };
    float dropped[workerBlock];
    // With 5 results taken and 2 blocks unanswered, the front result is number 7. If 9 is wanted,
    // 7 and 8 are read and thrown away first.
    while (frontIsBefore (target))
    {
        // A block lies in the ring as one run of samples per channel, so all channels must be read
        // to reach the next block.
        for (int32_t c = 0; c < q; ++c)
            ring.ReadOutput (dropped, frames);
        ++resultsTaken;
    }
    // The loop has removed everything below wanted, so a front below wanted + 1 is exactly wanted.
    // If the front is missing or already newer, nothing is taken.
    if (wanted < 0 || ! frontIsBefore (wanted + 1))
        return false;
    for (int32_t c = 0; c < q; ++c)
        ring.ReadOutput (outputs[c], frames);
    ++resultsTaken;
    return true;
}

SkelmorFrame* NAMModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr || KnobValue (enableParameter, true) <= 0.5f)
    {
        // Switched on again, the amp starts as it does after a reset, without what it was playing before.
        restartPending = true;
        return frame;
    }
    auto* ring = static_cast<JuceSkelmorQueue*> (queue.get());
    const int32_t v = audio->count;
    const int32_t layout = audio->layout;
    // Each queue channel's samples: a mono plane goes to both and takes back the last one's result.
    float* planes[queueChannels] {};
    if (layout == AudioBlock::mono && audio->monoPlane != nullptr)
        planes[0] = planes[1] = audio->monoPlane->samples;
    else if (layout == AudioBlock::stereo && audio->stereoPlane != nullptr)
    {
        planes[0] = audio->stereoPlane->left;
        planes[1] = audio->stereoPlane->right;
    }
    // Set before the block is signalled. With 1 for mono, the worker skips the model on the second
    // channel and repeats the first one's result.
    if (ring != nullptr)
        ring->activeChannelCount.exchange (layout == AudioBlock::stereo ? 2 : layout == AudioBlock::eightChannels ? 8 : 1);

    bool delivered = false, late = false;
    // A block of another size or layout cannot go through the queue. It is silenced below, and the
    // next usable block starts the pipeline afresh.
    if (ring == nullptr || ring->channelCount != queueChannels || planes[0] == nullptr || v != workerBlock)
        restartPending = true;
    else
    {
        if (restartPending || BlocksInFlight (api->GetLargestHostBlock()) != blocksInFlight)
            RestartPipeline();
        const int32_t blockSamples = v * queueChannels;
        // Every result still to come must fit into the output ring, so the worker never loses one.
        const int64_t outstanding = blocksWritten - resultsTaken - unansweredBlocks.load (std::memory_order_acquire);
        // Ready plus free is the ring's whole capacity. Comparing it with the blocks still owed a
        // result also counts those the worker has not finished.
        const int64_t ringBlocks = (ring->GetOutputReady() + ring->GetOutputFree()) / blockSamples;
        // Stays lostBlock if the write below is skipped, so the call that would have played this
        // block can tell it from the starting silence.
        int64_t written = lostBlock;
        if (outstanding < ringBlocks && ring->GetInputFree() >= blockSamples)
        {
            for (float* plane : planes)
                ring->WriteInput (plane, v);
            // Numbers must follow the order of writing, because the worker derives the same number
            // by counting the blocks it takes.
            written = blocksWritten++;
            ring->SignalInput();
        }
        // Sixteen earlier calls and the present one need 17 slots.
        constexpr int64_t history = maxBlocksInFlight + 1;
        // At call 20 with 4 blocks in flight this reads slot 33 % 17 = 16, the entry of call 16.
        // Adding history keeps the dividend from going negative in the first calls.
        const int64_t wanted = writtenBy[(calls + history - blocksInFlight) % history];
        writtenBy[calls % history] = written;
        ++calls;

        // Offline, the worker has done the block by the time it is read, however busy the machine is.
        if (wanted >= 0 && engine != nullptr && engine->IsNonRealtime())
            offlineWait.Wait ([&] { return threadCycles.load (std::memory_order_acquire) > wanted; });
        delivered = TakeResult (*ring, wanted, planes, v);
        // Late: the worker holds a state and has not answered a block it will answer, or one did not fit in. Blocks
        // it left unanswered for want of a state are not late, nor the silence the amp starts with.
        late = ! delivered && workerHasState.load (std::memory_order_acquire)
               && (wanted == lostBlock || wanted >= unansweredBlocks.load (std::memory_order_acquire));
    }
    if (! delivered)
    {
        // Counted here, logged once a second when the worker fell behind.
        underflows.fetch_add (1, std::memory_order_relaxed);
        lateBlocks += late ? 1 : 0;
        audio->Silence();
    }
    LogLateBlocks();
    return frame;
}

void NAMModule::LogLateBlocks()
{
    // Late blocks inside the one-second pause are not lost: the count goes on growing and the next
    // line reports the whole difference.
    if (lateBlocks == loggedLateBlocks)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastLateLog < std::chrono::seconds (1))
        return;
    // Composed without the heap: this is the audio thread.
    std::array<char, 48> text {};
    const auto end = text.data() + text.size();
    auto* at = std::copy_n (underflowText, std::char_traits<char>::length (underflowText), text.data());
    at = std::copy_n (" (", 2, at);
    const int64_t count = lateBlocks - loggedLateBlocks;
    // Eight characters are held back for the longest ending, " blocks)". The fixed text takes 22
    // of the 48, leaving 18 for the number.
    at = std::to_chars (at, end - 8, count).ptr;
    at = count == 1 ? std::copy_n (" block)", 7, at) : std::copy_n (" blocks)", 8, at);
    api->LogToFile (logLine.Write ("Neural Amp", api->GetHostId(), { text.data(), static_cast<size_t> (at - text.data()) }));
    loggedLateBlocks = lateBlocks;
    lastLateLog = now;
}

// Runs on the worker, so it only points at stacks already built. A kind out of range, or a stack
// that was never built, gives null, and ProcessThreadBlock then skips the tone stage.
void NAMModule::SelectTones (NAMPimpl& state, int32_t kind)
{
    for (int32_t c = 0; c < 2; ++c)
    {
        auto* tone = kind >= 0 && kind < ToneStackKind::count ? state.builtToneStacks[c][kind].get() : nullptr;
        state.toneStacks[c] = tone;
        if (tone != nullptr)
        {
            // A stack used before holds the audio of then.
            tone->Reset();
            tone->SetBass (KnobValue (bassParameter, true));
            tone->SetMiddle (KnobValue (middleParameter, true));
            tone->SetTreble (KnobValue (trebleParameter, true));
        }
    }
}

void NAMModule::Settle (NAMPimpl& state, bool resetModels)
{
    for (int32_t c = 0; c < state.channelCount; ++c)
    {
        auto& channel = state.channels[c];
        for (int32_t i = 0; i < 3; ++i)
        {
            // Slots 0, 1 and 2 stand for input, gate and output, which works only while those
            // parameters are numbered consecutively.
            const auto index = static_cast<int32_t> (inputParameter + i);
            const float v = KnobValue (index, true);
            // Setting both to the knob leaves nothing to glide, so the first block already sounds
            // at the knob's value.
            channel.smoothed[i] = channel.applied[i] = v;
            channel.runner.SetParameter (index, static_cast<float> (index == gateParameter ? GateDecibels (v) : GainDecibels (v)));
        }
        channel.trigger.Reset();
        if (resetModels)
            channel.runner.ResetModel();
    }
    // Uses kindInUse and not the selector, so whoever installs a state must store its kind first.
    SelectTones (state, kindInUse.load());
}

void NAMModule::ResetHostStream()
{
    // The worker drops what was written before, unheard, and settles before the next block; this side drops their
    // results and starts as the amp does, silent for the blocks in flight.
    restartBlock.store (blocksWritten, std::memory_order_relaxed);
    // This release makes the relaxed store above visible to the worker, which reads resetRequests
    // with acquire before restartBlock. The order of the two stores must stay.
    resetRequests.fetch_add (1, std::memory_order_release);
    restartPending = true;
}

// Called once per channel, channel 0 first: whatever concerns the whole block is decided at
// channel 0 and holds for channel 1. Returning false means that no result is given for the
// channel.
bool NAMModule::ProcessThreadBlock (int32_t c, MonoBuffer& block)
{
    if (c < 0 || c > 1)
        return false;
    const int32_t kind = toneStackSelector.value.load();
    // Read after the block itself: a reset asked before the block was written is seen with it.
    const int64_t requests = resetRequests.load (std::memory_order_acquire);
    // Counts every block, even with no state, to stay in step with blocksWritten. If a reset came
    // after 40 blocks were written, numbers 0 to 39 are dropped and 40 is the first one processed.
    if (c == 0)
        cycleDropped = workerBlocks++ < restartBlock.load (std::memory_order_relaxed);
    // A new state is taken only once the one it replaced before has been released elsewhere.
    if (c == 0 && pending.load() != nullptr && retired.load() == nullptr)
        if (auto* next = pending.exchange (nullptr))
        {
            // Ownership passes in two steps: the old state goes to retired, then the new one into
            // current, so the worker never deletes anything. The very first state leaves retired
            // null.
            retired.store (current.release());
            current.reset (next);
            kindInUse.store (kind);
        }
    if (current == nullptr)
    {
        // Counted once per block, not per channel. TakeResult adds this count to find a result's
        // number, so a miss here would shift every later result.
        if (c == 0)
            unansweredBlocks.fetch_add (1, std::memory_order_release);
        return false;
    }
    if (c == 0 && ! workerHasState.load (std::memory_order_relaxed))
        workerHasState.store (true, std::memory_order_release);
    // Its result is not played either; silence keeps the numbering.
    if (cycleDropped)
    {
        std::fill (std::begin (block.samples), std::end (block.samples), 0.0f);
        return true;
    }
    // A state settles at its first block, where the knobs the audio side reads are the rack's.
    if (c == 0 && (! current->settled || requests != resetsTaken))
    {
        // Models are reset only for a host reset. Dropped blocks have already returned above, so
        // the settling waits for the first block that will be heard.
        Settle (*current, requests != resetsTaken);
        current->settled = true;
        // Stores the count that was read, not one more, so several resets between two blocks are
        // met by a single settling.
        resetsTaken = requests;
    }
    if (kind != kindInUse.load())
    {
        kindInUse.store (kind);
        SelectTones (*current, kind);
    }

    auto* ring = static_cast<JuceSkelmorQueue*> (queue.get());
    if (ring != nullptr && c >= ring->activeChannelCount.load())
    {
        // Channel 0 has just left its finished block in lastOutput, so a mono signal costs one
        // model run and not two.
        std::copy (std::begin (lastOutput.samples), std::end (lastOutput.samples), block.samples);
        return true;
    }

    auto& channel = current->channels[c];
    const float gate = KnobValue (gateParameter, true);
    // The gate's threshold follows the knob at once, while the value handed to the runner below is
    // smoothed.
    channel.gateThreshold = GateDecibels (gate);
    for (int32_t i = 0; i < 3; ++i)
    {
        const auto index = static_cast<int32_t> (inputParameter + i);
        // Each block moves 1% of the remaining way: a knob turned from 0 to 1 reads 0.01 after one
        // block and about 0.63 after a hundred.
        channel.smoothed[i] = static_cast<float> (0.99 * channel.smoothed[i] + 0.01 * KnobValue (index, true));
        // Once the smoothed value stops changing, the runner is no longer called with it.
        if (channel.smoothed[i] != channel.applied[i])
        {
            channel.applied[i] = channel.smoothed[i];
            const float s = channel.smoothed[i];
            channel.runner.SetParameter (index, static_cast<float> (index == gateParameter ? GateDecibels (s) : GainDecibels (s)));
        }
    }

    channel.trigger.SetParams ({ 0.01, channel.gateThreshold, 0.1, 0.005, 0.01, 0.05 }, channel.sampleRate);
    // Must come before gain.Process, which applies what the trigger finds here.
    const float* dry = channel.trigger.Process (block.samples, workerBlock);
    float wet[workerBlock] {};
    channel.runner.Process (const_cast<float*> (dry), wet, workerBlock);
    channel.gain.Process (wet, workerBlock);
    std::copy_n (wet, workerBlock, block.samples);

    if (auto* tone = current->toneStacks[c])
    {
        tone->UpdateControls (KnobValue (bassParameter, true), KnobValue (middleParameter, true),
                              KnobValue (trebleParameter, true));
        tone->Process (block.samples, workerBlock);
    }
    // Kept after the tone stage, so that a mono repeat carries the whole chain.
    std::copy (std::begin (block.samples), std::end (block.samples), lastOutput.samples);
    return true;
}

//==============================================================================
std::string NAMModule::ValueText (int32_t index, float v)
{
    // The cast drops the fraction toward zero, so the gate's default of 0.195, about -80.5 dB,
    // reads "-80dB". The longest knob text, "-100dB", fits the limit of seven characters.
    char text[16] = {};
    switch (index)
    {
        case inputParameter:
        case outputParameter: std::snprintf (text, 8, "%ddB", static_cast<int> (GainDecibels (v))); break;
        case gateParameter: std::snprintf (text, 8, "%ddB", static_cast<int> (GateDecibels (v))); break;
        case bassParameter:
        case middleParameter:
        case trebleParameter: std::snprintf (text, 8, "%d", static_cast<int> (100.0 * v)); break;
        default: break;
    }
    return text;
}

void NAMModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    const Knob* knob = FindKnob (index);
    if (texture == nullptr || sources == nullptr || (knob == nullptr && index != enableParameter))
        return;
    if (index == enableParameter)
    {
        SkelmorModule::DrawParameter (index, texture, highlight);
        return;
    }
    // A knob driven by a cable shows its label without a value.
    if (sources[index].kind == ModulationSource::Cable)
    {
        texture->DrawKnob (highlight, 0, GetStyle(), knob->label);
        return;
    }
    const float v = KnobValue (index, false);
    // One step per whole number shown: -20 to 20 dB makes 41, while -100 to 0 dB and 0 to 100 make
    // 101.
    const int steps = index == inputParameter || index == outputParameter ? 41 : 101;
    texture->DrawParameterKnob (highlight, GetStyle(), knob->label, ValueText (index, v).c_str(), steps, v);
}

PanelSize NAMModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 3.0f;
    size.colour = 0xff000000;
    return size;
}

void NAMModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    // Done on every drawing pass, which empties retired so that the worker can accept another
    // state.
    RetireToMessageThread();
    FileBasedSkelmorModule::Render (area, mouse, loop);

    struct Cell
    {
        int32_t index;
        float x, y;
    };
    const bool toneKnobs = toneStackSelector.Current() > 0;
    for (const Cell cell : { Cell { inputParameter, 0.0f, 0.22f }, Cell { gateParameter, 0.33f, 0.22f },
                             Cell { outputParameter, 0.67f, 0.22f }, Cell { bassParameter, 0.0f, 0.5f },
                             Cell { middleParameter, 0.33f, 0.5f }, Cell { trebleParameter, 0.67f, 0.5f } })
    {
        // Relies on the three tone knobs having the highest parameter numbers. For kind 0 they are
        // neither drawn nor open to the mouse.
        if (cell.index >= bassParameter && ! toneKnobs)
            continue;
        Sprite rect;
        SubSprite (rect, area, cell.x, cell.y, 0.33f, 0.22f);
        // The new value goes into the parameter source only; the worker picks it up at its next block.
        HandleKnobMouse (*this, rect, cell.index, mouse);
        if (Texture* texture = parameterTextures[cell.index])
        {
            Sprite square = FitSquare (rect);
            square.meter = KnobValue (cell.index, false);
            QueueTextured (loop, square, texture);
        }
        RegisterParameterArea (*this, api->GetHostId(), cell.index, rect);
    }

    PlaceEnableSwitch (*this, area, mouse, true, ' ');

    Sprite reel;
    SubSprite (reel, area, 0.0f, 0.8f, 0.33f, 0.11f);
    PlaceSlotMachineSelector (toneStackSelector, &loop, reel, selectorTexture, mouse, GetStyle(), toneStackSelector.Current());
    if (MouseInside (mouse, reel))
    {
        api->SetStatusText ("Select a tone stack for the Neural Amp model", false);
        // A click that something else has already taken does not open the selector.
        if (mouse.clicked > 0 && mouse.mouseTaken == 0)
            if (auto* component = dynamic_cast<RenderComponent*> (&loop))
                component->PushView (new SlotMachineSelectorView (*api, *component, toneStackSelector));
    }
}

//==============================================================================
bool NAMModule::SaveState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources)
{
    if (currentPath.isNotEmpty())
        StoreResourceInPatch (*this, writer, patchArchive, embedResources, ".nam", embedLimitBytes);
    // The names written from here on must match the ones LoadState looks for, and for the knobs
    // those are the keys in namKnobs.
    WriteModuleParameter (*this, writer, "enable", enableParameter);
    WriteModuleParameter (*this, writer, "input", inputParameter);
    WriteModuleParameter (*this, writer, "noisegate", gateParameter);
    WriteModuleParameter (*this, writer, "output", outputParameter);
    // The kind is stored by its text, not its number, and LoadState turns it back with FromText.
    AppendText (writer, (std::string ("tonestack : ") + ToneStackKind::Text (toneStackSelector.Current()) + "\n").c_str());
    WriteModuleParameter (*this, writer, "bass", bassParameter);
    WriteModuleParameter (*this, writer, "mid", middleParameter);
    WriteModuleParameter (*this, writer, "treble", trebleParameter);
    return true;
}

bool NAMModule::LoadState (const LoadData& data)
{
    const TextTreeNode* node = data.state;
    // The only failure reported. Unknown entries are passed over, and a setting with no entry
    // keeps its present value.
    if (node == nullptr)
        return false;
    for (int32_t i = 0; i < node->childCount; ++i)
    {
        const TextTreeNode* child = node->children[i];
        if (child == nullptr)
            continue;
        // Both names are accepted for the model file's entry.
        if (child->name == "file" || child->name == "model")
        {
            modelPath = RestoreFile (child, data, "Neural Amp", ".nam");
            // A refused file leaves currentPath alone; a file that was accepted but does not exist
            // is kept as unplayable.
            if (! FileRefused())
            {
                currentPath = TextFromUtf8 (modelPath);
                if (! FileExists())
                    KeepUnplayableFile (modelPath);
            }
        }
        else if (child->name == "enable")
            ReadModuleParameter (*this, *child, enableParameter, ScalarSource (1.0f));
        else if (child->name == "tonestack")
        {
            const std::string text = child->childCount > 0 && child->children[0] != nullptr ? child->children[0]->GetText (true) : std::string();
            // A text that names no kind gives a negative number and leaves the selection
            // unchanged.
            if (const int32_t kind = ToneStackKind::FromText (text); kind >= 0)
                toneStackSelector.value.exchange (kind);
        }
        else if (const Knob* knob = FindKnobByKey (child->name))
            ReadModuleParameter (*this, *child, knob->index, ScalarSource (knob->initial));
    }
    return true;
}

//==============================================================================
NAMProcessor::NAMProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state, const std::string& modelPath,
                            const DedicatedInputSource* engine)
    : ThreadedModuleHostProcessor (motherApi, "Neural Amp", "Neural Amp", hostId)
{
    // GetNeuralAmp casts module to NAMModule without a check, so no other type may be put here.
    module = new NAMModule (moduleApi, modelPath, state, engine);
}
