#include "interface/TavrelInterfacePatch.h"
#include "interface/TavrelInterfaceCommands.h"
#include "modules/notes/DynamicsModule.h"
#include "shell/RYNAudioProcessorParameter.h"
#include "shell/Ryn2AudioProcessor.h"
#include "shell/engine/SkelmorEngine.h"
#include "shell/player/SkelmorPlayer.h"
#include "state/HostStateChunk.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/DamagedHostStates.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TempFolder.h"
#include "tests/support/pluck/PluckedGuitar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace
{
    using Set = juce::AudioChannelSet;

    juce::AudioProcessor::BusesLayout LayoutWithInput (const Set& input)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (input);
        layout.outputBuses.add (Set::stereo());
        return layout;
    }

    class FakeHostPlayHead : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override { return position; }
        juce::Optional<PositionInfo> position;
    };
}

TEST (ProductNames, AreCutAsTheHostAndInterfaceExpect)
{
    struct Case { const char* product; const char* base; const char* shortName; };
    for (const auto& c : { Case { "Tavrel 3", "Tavrel", "Tavrel" },
                           Case { "Tavrel 3 For Logic", "Tavrel", "Tavrel 3 For Logic" },
                           Case { "Tavrel Remote", "Tavrel Remote", "Tavrel Remote" },
                           Case { "Tavrel 0", "Tavrel 0", "Tavrel 0" } })
    {
        EXPECT_EQ (Ryn2AudioProcessor::BaseProductName (c.product), c.base) << c.product;
        EXPECT_EQ (Ryn2AudioProcessor::ShortProductName (c.product), c.shortName) << c.product;
    }
}

namespace
{
    // The eight-channel arrangements VST3 names, whose speaker order is the order of the channel types: the front
    // five and the centre surround with a pair of its own.
    Set EightChannels (Set::ChannelType pairLeft, Set::ChannelType pairRight)
    {
        return Set::channelSetWithChannels ({ Set::left, Set::right, Set::centre, Set::leftSurround, Set::rightSurround,
                                              Set::centreSurround, pairLeft, pairRight });
    }
}

TEST (Ryn2AudioProcessor, DeclaresTheBusesOfEachVariant)
{
    struct Case { int variant; int inputBuses; Set firstInput; const char* firstName; };
    for (const auto& c : { Case { Ryn2AudioProcessor::variantMono, 1, Set::mono(), "Input" },
                           Case { Ryn2AudioProcessor::variantDiscreteEight, 1, EightChannels (Set::leftCentre, Set::rightCentre), "Input" },
                           Case { Ryn2AudioProcessor::variantEightBuses, 8, Set::mono(), "Input 1" },
                           Case { Ryn2AudioProcessor::variantOctagonal, 1, EightChannels (Set::leftSurroundSide, Set::rightSurroundSide),
                                  "Input" } })
    {
        Ryn2AudioProcessor processor (c.variant);
        ASSERT_EQ (processor.getBusCount (true), c.inputBuses) << c.variant;
        EXPECT_EQ (processor.getBus (true, 0)->getCurrentLayout(), c.firstInput) << c.variant;
        EXPECT_EQ (processor.getBus (true, 0)->getName(), c.firstName) << c.variant;
        EXPECT_EQ (processor.getBus (true, c.inputBuses - 1)->getName(),
                   c.inputBuses == 8 ? juce::String ("Input 8") : juce::String ("Input"));
        ASSERT_EQ (processor.getBusCount (false), 1);
        EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
        EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), Set::stereo());
        // Each variant must pass its own layout check, or a host refuses to load it.
        EXPECT_TRUE (processor.checkBusesLayoutSupported (processor.getBusesLayout())) << c.variant;
    }
}

TEST (Ryn2AudioProcessor, LayoutCheckAcceptsMonoOrStereoInputOnly)
{
    Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
    EXPECT_TRUE (processor.checkBusesLayoutSupported (LayoutWithInput (Set::mono())));
    EXPECT_TRUE (processor.checkBusesLayoutSupported (LayoutWithInput (Set::stereo())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (LayoutWithInput (Set::discreteChannels (8))));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (LayoutWithInput (Set::octagonal())));

    auto noOutput = LayoutWithInput (Set::mono());
    noOutput.outputBuses.clear();
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noOutput));
}

TEST (Ryn2AudioProcessor, OffersNinePatchBayParameters)
{
    Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 9);
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ (parameters[i]->getName (12), "Patch Bay " + juce::String (i + 1));
        EXPECT_EQ (parameters[i]->getName (11), "P" + juce::String (i + 1));
        EXPECT_EQ (parameters[i]->getValue(), 0.0f);
        EXPECT_EQ (parameters[i]->getDefaultValue(), 0.0f);
    }

    parameters[2]->setValue (0.25f);
    parameters[2]->setValue (1.0f);
    EXPECT_TRUE (processor.TakeParameterChanged (3));
    EXPECT_FALSE (processor.TakeParameterChanged (3));
    EXPECT_FALSE (processor.TakeParameterChanged (2));
    EXPECT_EQ (processor.GetParameterValue (3), 1.0f);
    EXPECT_FLOAT_EQ (parameters[0]->getValueForText ("0.5"), 0.5f);
}

TEST (Ryn2AudioProcessor, GivesEachInstanceTheNextIndex)
{
    Ryn2AudioProcessor first (Ryn2AudioProcessor::variantMono);
    Ryn2AudioProcessor second (Ryn2AudioProcessor::variantMono);
    EXPECT_EQ (second.GetInterface().GetInstanceNumber(), first.GetInterface().GetInstanceNumber() + 1);
    EXPECT_EQ (TavrelInterface::GetProductIdentity().version, "3.0.79");
    EXPECT_EQ (TavrelInterface::GetProductIdentity().productFamilyName, "Tavrel");
}

TEST (EnginePlayHead, ConvertsSamplePositionsToTheEngineRate)
{
    Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
    auto& playHead = processor.GetEnginePlayHead();
    EXPECT_FALSE (playHead.getPosition().hasValue());
    EXPECT_FALSE (playHead.canControlTransport());

    FakeHostPlayHead host;
    juce::AudioPlayHead::PositionInfo info;
    info.setTimeInSamples (96000);
    info.setBpm (93.0);
    host.position = info;
    processor.setPlayHead (&host);
    playHead.rateRatio = 2.0;

    auto position = playHead.getPosition();
    ASSERT_TRUE (position.hasValue());
    EXPECT_EQ (*position->getTimeInSamples(), 48000);
    EXPECT_EQ (*position->getBpm(), 93.0);

    host.position = juce::AudioPlayHead::PositionInfo();
    position = playHead.getPosition();
    ASSERT_TRUE (position.hasValue());
    EXPECT_FALSE (position->getTimeInSamples().hasValue());

    processor.setPlayHead (nullptr);
}

// An engine block that began before the host block it completed in sees the transport where its input began: a
// moving transport is moved back (or on) by that many host frames at its tempo, across a bar line too, and a stopped
// one stays where it is.
TEST (EnginePlayHead, ShowsAMovingTransportWhereTheEngineBlockBegan)
{
    struct Case
    {
        const char* name;
        bool playing;
        int hostRate;
        double ratio;
        int blockStart;
        int64_t samples;        // the host's position at its block's start
        int64_t engineSamples;  // the engine's, at the engine block's start
        double ppq, barStart;   // the engine's
        int64_t bars;
    };
    const Case cases[] {
        { "within a bar", true, 44100, 1.0, -96, 44100, 44004, 2.0 - 96.0 / 22050.0, 0.0, 0 },
        { "back across a bar line", true, 44100, 1.0, -128, 88200, 88072, 4.0 - 128.0 / 22050.0, 0.0, 0 },
        { "on, at twice the engine's rate", true, 96000, 2.0, 256, 96000, 48128, 2.0 + 256.0 / 48000.0, 0.0, 0 },
        { "stopped", false, 44100, 1.0, -96, 44100, 44100, 2.0, 0.0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // 120 beats a minute in 4/4: two quarters a second, a bar every two seconds.
        const double seconds = (double) c.samples / c.hostRate;
        juce::AudioPlayHead::PositionInfo info;
        info.setIsPlaying (c.playing);
        info.setBpm (120.0);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        info.setTimeInSamples (c.samples);
        info.setTimeInSeconds (seconds);
        info.setPpqPosition (2.0 * seconds);
        info.setPpqPositionOfLastBarStart (4.0 * std::floor (seconds / 2.0));
        info.setBarCount ((int64_t) std::floor (seconds / 2.0));
        FakeHostPlayHead host;
        host.position = info;

        EnginePlayHead playHead;
        playHead.hostPlayHead = &host;
        playHead.hostSampleRate = c.hostRate;
        playHead.rateRatio = c.ratio;
        playHead.blockStart = c.blockStart;

        const auto position = playHead.getPosition();
        ASSERT_TRUE (position.hasValue());
        EXPECT_EQ (*position->getTimeInSamples(), c.engineSamples);
        EXPECT_NEAR (*position->getPpqPosition(), c.ppq, 1e-12);
        EXPECT_NEAR (*position->getTimeInSeconds(), c.ppq / 2.0, 1e-12);
        EXPECT_EQ (*position->getPpqPositionOfLastBarStart(), c.barStart);
        EXPECT_EQ (*position->getBarCount(), c.bars);
        EXPECT_EQ (*position->getBpm(), 120.0);
    }
}

TEST (Ryn2AudioProcessor, StateChunkWithPrefixAndEmptyPathIsIgnored)
{
    Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
    std::string chunk = Ryn2AudioProcessor::statePrefix;
    chunk.push_back ('\0');
    processor.setStateInformation (chunk.data(), (int) chunk.size());
    processor.setStateInformation (nullptr, 10);
    processor.setStateInformation (chunk.data(), 0);

    // Nothing was asked to load.
    EXPECT_FALSE (processor.GetInterface().HasCommands());
    EXPECT_EQ (processor.GetInterface().hostPatchPending.load(), 0u);
    EXPECT_TRUE (processor.GetInterface().GetPatchRecord().name.empty());
}

TEST (Ryn2AudioProcessor, DestroyedOffTheMessageThreadTearsDownOnTheMessageThread)
{
    auto processor = std::make_unique<Ryn2AudioProcessor> (Ryn2AudioProcessor::variantMono);
    std::thread host ([&] { processor.reset(); });
    host.join();
    EXPECT_EQ (processor, nullptr);
    PumpMessages (50);
}

TEST (Ryn2AudioProcessor, PlaysPluckedNotesToMidiWithoutAllocating)
{
    // Offline the tracker runs inside the block; live it runs on its worker and the block only hands frames over.
    // Some hosts hand over a MIDI buffer that has never held an event.
    struct Case { double rate; int block; int factor; bool offline; bool sizedMidi = true; };
    AudioThreadAllocations::CaptureStacks();
    for (const auto& c : { Case { 44100.0, 512, 1, true }, Case { 96000.0, 100, 2, false }, Case { 48000.0, 1, 1, false },
                           Case { 176400.0, 4096, 4, true }, Case { 48000.0, 256, 1, false },
                           Case { 48000.0, 128, 1, false, false }, Case { 44100.0, 64, 1, true, false } })
    {
        Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
        processor.setNonRealtime (c.offline);
        processor.setRateAndBufferSizeDetails (c.rate, c.block);
        processor.prepareToPlay (c.rate, c.block);
        // The start patch loads through the message thread, and brings the engine to the host's internal rate.
        ASSERT_TRUE (PumpMessagesUntil ([&] { return ! processor.GetInterface().HasCommands(); }, 20000));
        ASSERT_EQ (processor.GetInterface().GetEngine().processingSampleRate.load(), (int) c.rate / c.factor);
        processor.getParameters()[2]->setValue (1.0f);

        PluckedGuitar guitar ((int) c.rate, 11);
        guitar.Add ({ .onset = 0.1, .duration = 0.5, .string = 1, .pitch = 57.0 });
        guitar.Add ({ .onset = 0.7, .duration = 0.5, .string = 3, .pitch = 62.0 });
        const auto recording = guitar.Play (1.3);
        // Three times through, so notes start and end again after every buffer has seen its first use.
        const int blocks = (int) (3 * recording.mono.size() / (size_t) c.block);

        juce::AudioBuffer<float> buffer (2, c.block);
        juce::MidiBuffer midi;
        if (c.sizedMidi)
            midi.ensureSize (1024);
        const auto before = processor.GetInterface().GetEngine().GetBlockCounter();
        int64_t allocations = 0;
        int noteOns = 0;
        size_t position = 0;
        double heldAudio = 0.0;
        AudioThreadAllocations::Reset();
        for (int block = 0; block < blocks; ++block)
        {
            for (int i = 0; i < c.block; ++i, position = (position + 1) % recording.mono.size())
                buffer.setSample (0, i, recording.mono[position]);
            buffer.clear (1, 0, c.block);
            midi.clear();
            {
                const AudioThreadAllocations::ScopedAudioThread audioThread;
                processor.processBlock (buffer, midi);
            }
            for (const auto event : midi)
                noteOns += event.getMessage().isNoteOn() ? 1 : 0;
            // Live, the worker analyses in its own time: the host's blocks come at four times real time.
            heldAudio += c.block / c.rate;
            if (! c.offline && heldAudio >= 0.004)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                heldAudio = 0.0;
            }
        }
        allocations = AudioThreadAllocations::Count();
        EXPECT_EQ (allocations, 0) << c.rate << " Hz, " << c.block << " frames, "
                                   << (c.sizedMidi ? "sized" : "unsized") << " MIDI buffer\n"
                                   << AudioThreadAllocations::CapturedStacks();
        EXPECT_GT (noteOns, 0) << c.rate << " Hz, " << c.block << " frames";
        // The engine ran one 128-frame block per 128 internal frames the host delivered.
        const double internalBlocks = (double) blocks * c.block / c.factor / 128.0;
        EXPECT_NEAR ((double) (processor.GetInterface().GetEngine().GetBlockCounter() - before), internalBlocks, 2.0);
        processor.releaseResources();
    }
}

namespace
{
    // Plays the recording through the processor in host blocks and returns the keys of the note-ons it sent.
    std::vector<int> NoteOnsOf (Ryn2AudioProcessor& processor, const std::vector<float>& mono, int hostBlock)
    {
        std::vector<int> keys;
        juce::AudioBuffer<float> buffer (2, hostBlock);
        juce::MidiBuffer midi;
        for (size_t start = 0; start + (size_t) hostBlock <= mono.size(); start += (size_t) hostBlock)
        {
            buffer.clear();
            buffer.copyFrom (0, 0, mono.data() + start, hostBlock);
            midi.clear();
            processor.processBlock (buffer, midi);
            for (const auto event : midi)
                if (event.getMessage().isNoteOn())
                    keys.push_back (event.getMessage().getNoteNumber());
        }
        return keys;
    }

    PluckedRecording TwoNotes (int rate)
    {
        PluckedGuitar guitar (rate, 7);
        guitar.Add ({ .onset = 0.3, .duration = 0.8, .string = 1, .pitch = 57.0 });
        guitar.Add ({ .onset = 1.3, .duration = 0.8, .string = 3, .pitch = 62.0 });
        return guitar.Play (2.5);
    }
}

TEST (Ryn2AudioProcessor, OfflineRenderStartsWithTheStartPatchPlaying)
{
    constexpr int rate = 44100;
    Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
    processor.setNonRealtime (true);
    processor.prepareToPlay (rate, 256);

    // Ready before the first block: the tracker and the MIDI output to the host, at the host's rate.
    auto& tavrelInterface = processor.GetInterface();
    EXPECT_FALSE (tavrelInterface.HasCommands());
    EXPECT_EQ (tavrelInterface.GetPatchRecord().name, "TAVREL MINI");
    EXPECT_NE (tavrelInterface.GetPlayer().GetSlotProcessor (1), nullptr);
    EXPECT_NE (tavrelInterface.GetPlayer().GetSlotProcessor (11), nullptr);
    EXPECT_EQ (tavrelInterface.GetEngine().processingSampleRate.load(), rate);

    const auto keys = NoteOnsOf (processor, TwoNotes (rate).mono, 256);
    EXPECT_EQ (keys, (std::vector<int> { 57, 62 }));
    processor.releaseResources();
}

TEST (Ryn2AudioProcessor, AnExternalRecordingPlaysInPlaceOfTheInputUntilTheTransportStops)
{
    constexpr int rate = 44100;
    Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
    processor.setNonRealtime (true);
    processor.prepareToPlay (rate, 256);

    const auto recording = TwoNotes (rate).mono;
    TempFolder folder;
    const juce::File file = folder.GetChild ("two notes.wav");
    {
        juce::AudioBuffer<float> audio (1, static_cast<int> (recording.size()));
        audio.copyFrom (0, 0, recording.data(), audio.getNumSamples());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.createOutputStream().release(), rate, 1, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    auto& engine = dynamic_cast<SkelmorEngine&> (processor.GetInterface().GetEngine());
    ASSERT_NE (engine.GetExternalAudio(), nullptr);
    engine.GetExternalAudio()->SetFile (file.getFullPathName());

    // The host's input is silent: the notes come from the file.
    EXPECT_EQ (NoteOnsOf (processor, std::vector<float> (recording.size(), 0.0f), 256), (std::vector<int> { 57, 62 }));

    engine.StopTransport();
    EXPECT_TRUE (NoteOnsOf (processor, std::vector<float> (recording.size(), 0.0f), 256).empty());
    processor.releaseResources();
}

TEST (Ryn2AudioProcessor, StartPatchLeavesARestoredOrClearedRackAlone)
{
    juce::MemoryBlock saved;
    {
        Ryn2AudioProcessor original (Ryn2AudioProcessor::variantMono);
        original.setNonRealtime (true);
        original.prepareToPlay (48000, 512);
        ASSERT_EQ (original.GetInterface().GetPatchRecord().name, "TAVREL MINI");
        {
            // The default rack: a tracker and no MIDI output.
            const RackEditSection edit (original.GetInterface().GetPlayer());
            original.GetInterface().ResetPatch ("Tracker only", true);
        }
        original.getStateInformation (saved);
        original.releaseResources();
    }

    // A host restores its state before playing: the restored rack stays.
    Ryn2AudioProcessor restored (Ryn2AudioProcessor::variantMono);
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    restored.setNonRealtime (true);
    restored.prepareToPlay (48000, 512);
    EXPECT_EQ (restored.GetInterface().GetPatchRecord().name, "Tracker only");
    EXPECT_NE (restored.GetInterface().GetPlayer().GetSlotProcessor (1), nullptr);
    EXPECT_EQ (restored.GetInterface().GetPlayer().GetSlotProcessor (11), nullptr);

    // A rack the user emptied is not refilled when the host prepares again.
    Ryn2AudioProcessor cleared (Ryn2AudioProcessor::variantMono);
    cleared.setNonRealtime (true);
    cleared.prepareToPlay (48000, 512);
    cleared.releaseResources();
    {
        const RackEditSection edit (cleared.GetInterface().GetPlayer());
        cleared.GetInterface().ResetPatch ({}, false);
    }
    cleared.prepareToPlay (48000, 512);
    EXPECT_FALSE (cleared.GetInterface().HasCommands());
    EXPECT_EQ (cleared.GetInterface().GetPlayer().GetSlotProcessor (1), nullptr);
}

namespace
{
    // The messages the interface logged whose text holds the given words.
    int LoggedWith (Ryn2AudioProcessor& processor, const juce::String& words)
    {
        int count = 0;
        for (const auto& entry : processor.GetInterface().GetMessageList())
            count += entry.text.contains (words) ? 1 : 0;
        return count;
    }

    juce::MemoryBlock SavedTrackerOnlyState()
    {
        Ryn2AudioProcessor original (Ryn2AudioProcessor::variantMono);
        original.setNonRealtime (true);
        original.prepareToPlay (48000, 512);
        {
            const RackEditSection edit (original.GetInterface().GetPlayer());
            original.GetInterface().ResetPatch ("Tracker only", true);
        }
        juce::MemoryBlock saved;
        original.getStateInformation (saved);
        original.releaseResources();
        return saved;
    }

    // A fresh processor given the chunk the way a host restores a session, then prepared.
    std::string PatchAfterRestoring (const void* data, int size, int& refusals)
    {
        Ryn2AudioProcessor restored (Ryn2AudioProcessor::variantMono);
        restored.setStateInformation (data, size);
        refusals = LoggedWith (restored, "not loaded");
        restored.setNonRealtime (true);
        restored.prepareToPlay (48000, 512);
        return restored.GetInterface().GetPatchRecord().name;
    }
}

// The chunk begins with a mark, its body's length and checksum, so a host that hands back a wrong size or damaged
// bytes gets the damage named in the log instead of a crash, an overread or a silently different patch.
TEST (Ryn2AudioProcessor, StateChunkIsReadOnlyAsFarAsItsOwnLengthAndChecksumAllow)
{
    const auto saved = SavedTrackerOnlyState();
    ASSERT_GT (saved.getSize(), (size_t) HostStateChunk::headerSize);
    const auto* bytes = static_cast<const uint8_t*> (saved.getData());
    ASSERT_EQ (std::memcmp (bytes, HostStateChunk::mark, sizeof (HostStateChunk::mark)), 0);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), saved.getSize() - HostStateChunk::headerSize);

    // Room behind the chunk, as when the wrapper's size arithmetic hands over more than the chunk.
    juce::MemoryBlock padded (saved);
    padded.append ("\0\0\0\0\0\0\0\0trailing bytes", 22);
    juce::MemoryBlock flipped (saved);
    flipped[saved.getSize() - 3] ^= 0x10;

    struct Case { const char* what; const void* data; int size; const char* patch; const char* reason; };
    const int whole = (int) saved.getSize();
    for (const auto& c : { Case { "whole", saved.getData(), whole, "Tracker only", nullptr },
                           Case { "longer size", padded.getData(), (int) padded.getSize(), "Tracker only", nullptr },
                           Case { "one byte short", saved.getData(), whole - 1, "TAVREL MINI", "holds" },
                           Case { "header cut", saved.getData(), HostStateChunk::headerSize - 1, "TAVREL MINI",
                                  "cut short" },
                           Case { "flipped bit", flipped.getData(), whole, "TAVREL MINI", "checksum" },
                           Case { "negative size", saved.getData(), -whole, "TAVREL MINI", "state of -" },
                           Case { "no bytes", nullptr, whole, "TAVREL MINI", "0 bytes" } })
    {
        SCOPED_TRACE (c.what);
        Ryn2AudioProcessor restored (Ryn2AudioProcessor::variantMono);
        restored.setStateInformation (c.data, c.size);
        EXPECT_EQ (LoggedWith (restored, "not loaded"), c.reason == nullptr ? 0 : 1);
        if (c.reason != nullptr)
            EXPECT_EQ (LoggedWith (restored, c.reason), 1);
        // A refused chunk leaves the instance as new, so the host's first render gets the start patch.
        restored.setNonRealtime (true);
        restored.prepareToPlay (48000, 512);
        EXPECT_EQ (restored.GetInterface().GetPatchRecord().name, c.patch);
    }
}

// Earlier builds handed the host the bare packed patch; those sessions keep loading.
TEST (Ryn2AudioProcessor, StateChunkWithoutTheMarkLoadsAsTheBarePatch)
{
    const auto saved = SavedTrackerOnlyState();
    const auto* body = static_cast<const char*> (saved.getData()) + HostStateChunk::headerSize;
    const int bodySize = (int) saved.getSize() - HostStateChunk::headerSize;
    int refusals = 0;
    EXPECT_EQ (PatchAfterRestoring (body, bodySize, refusals), "Tracker only");
    EXPECT_EQ (refusals, 0);

    // Damage inside the bare form is caught by the packed archive's own checksum.
    juce::MemoryBlock damaged (body, (size_t) bodySize);
    damaged[(size_t) bodySize / 2] ^= 0x01;
    EXPECT_EQ (PatchAfterRestoring (damaged.getData(), bodySize, refusals), "TAVREL MINI");
}

namespace
{
    // The patch text of a plug-in chunk; empty when it does not read.
    std::string PatchTextOfChunk (const juce::MemoryBlock& chunk)
    {
        juce::String refusal;
        const auto body = HostStateChunk::Read (chunk.getData(), (int) chunk.getSize(), refusal);
        auto parsed = std::make_unique<TavrelInterface::LoadDAWPatchCommand> (
            body ? MakeSharedMemoryBlock (body->data, (size_t) body->size) : nullptr, std::string {});
        juce::String error;
        return body && parsed->ParseHostState (error) ? std::string (parsed->parsed->text->View()) : std::string {};
    }

    juce::MemoryBlock Saved (Ryn2AudioProcessor& processor)
    {
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        return saved;
    }

    // A fresh processor given a state, then prepared for an offline render, which loads the start patch when the
    // state did not load.
    struct Restored
    {
        explicit Restored (const juce::MemoryBlock& state)
        {
            processor.setStateInformation (state.getData(), (int) state.getSize());
            processor.setNonRealtime (true);
            processor.prepareToPlay (48000, 512);
        }
        ~Restored() { processor.releaseResources(); }

        Ryn2AudioProcessor processor { Ryn2AudioProcessor::variantMono };
        TavrelInterface& ui = processor.GetInterface();
    };

    constexpr const char* handedBack = "The host is handed back the state it gave, which did not load";
    constexpr const char* rackKeptInstead = "the host now keeps it in place of the state that did not load";
}

// A session whose state was damaged (a crash while saving, a cut file) is not lost at its next save or autosave: while
// the start patch plays untouched, every save hands the host the bytes it gave, and the log says so once; a knob
// turned then makes the rack what the host keeps. The undamaged state loads, and its saves hold the rack it gave.
TEST (Ryn2AudioProcessor, AStateThatDoesNotLoadIsHandedBackAsItCameUntilTheRackChanges)
{
    const auto saved = SavedTrackerOnlyState();
    const auto damagedStates = DamagedHostStates (saved);
    ASSERT_EQ (damagedStates.size(), 4u);

    {
        Restored control (saved);
        EXPECT_EQ (control.ui.GetPatchRecord().name, "Tracker only");
        EXPECT_NE (PatchTextOfChunk (Saved (control.processor)).find ("\"Tracker only\" : Patch"), std::string::npos);
        EXPECT_EQ (LoggedWith (control.processor, handedBack), 0);
    }

    for (const auto& damaged : damagedStates)
    {
        SCOPED_TRACE (damaged.what);
        Restored restored (damaged.bytes);
        EXPECT_EQ (restored.ui.GetPatchRecord().name, "TAVREL MINI");
        EXPECT_TRUE (PatchTextOfChunk (damaged.bytes).empty());

        EXPECT_EQ (Saved (restored.processor), damaged.bytes);
        EXPECT_EQ (Saved (restored.processor), damaged.bytes);
        EXPECT_EQ (LoggedWith (restored.processor, handedBack), 1);
        EXPECT_EQ (LoggedWith (restored.processor, rackKeptInstead), 0);

        // The Dynamics' compression.
        ASSERT_NE (restored.ui.GetModuleAPI().SetParameterValue (6, DynamicsModule::compressParameter, 0.37f), nullptr);
        const auto afterTurn = Saved (restored.processor);
        const auto text = PatchTextOfChunk (afterTurn);
        EXPECT_NE (text.find ("\"TAVREL MINI\" : Patch"), std::string::npos) << text;
        EXPECT_NE (text.find ("compression : 0.37"), std::string::npos) << text;
        EXPECT_EQ (Saved (restored.processor), afterTurn);
        EXPECT_EQ (LoggedWith (restored.processor, rackKeptInstead), 1);
    }
}

// What makes the rack someone's choice again ends the hand-back: a state that loads, and a patch the user loads, even
// the very patch that played.
TEST (Ryn2AudioProcessor, AStateThatLoadsOrAPatchTheUserLoadsEndsTheHandBackOfOneThatDidNot)
{
    const auto saved = SavedTrackerOnlyState();
    const auto damaged = DamagedHostStates (saved).at (1).bytes;

    Restored restored (damaged);
    ASSERT_EQ (Saved (restored.processor), damaged);
    restored.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (PumpMessagesUntil ([&] { return ! restored.ui.HasCommands(); }, 20000));
    EXPECT_EQ (restored.ui.GetPatchRecord().name, "Tracker only");
    EXPECT_NE (PatchTextOfChunk (Saved (restored.processor)).find ("\"Tracker only\" : Patch"), std::string::npos);

    restored.processor.setStateInformation (damaged.getData(), (int) damaged.getSize());
    ASSERT_EQ (Saved (restored.processor), damaged);
    restored.ui.PostCommand (std::make_unique<TavrelInterface::LoadPatchCommand> ("TAVREL MINI"));
    ASSERT_TRUE (PumpMessagesUntil ([&] { return ! restored.ui.HasCommands(); }, 20000));
    ASSERT_EQ (restored.ui.GetPatchRecord().name, "TAVREL MINI");
    const auto afterLoad = Saved (restored.processor);
    EXPECT_NE (afterLoad, damaged);
    EXPECT_NE (PatchTextOfChunk (afterLoad).find ("\"TAVREL MINI\" : Patch"), std::string::npos);
}

TEST (Ryn2AudioProcessor, PluginRefusesAStateThatNamesAPatchFile)
{
    const auto file = juce::File::createTempFile (".patch");
    ASSERT_TRUE (file.replaceWithText ("\"Elsewhere\" : Patch\n{\n}"));
    const std::string chunk = Ryn2AudioProcessor::statePrefix + file.getFullPathName().toStdString();
    int refusals = 0;
    EXPECT_EQ (PatchAfterRestoring (chunk.c_str(), (int) chunk.size() + 1, refusals), "TAVREL MINI");
    EXPECT_EQ (refusals, 1);
    file.deleteFile();
}

// The standalone restores its last patch by path at start-up; only a readable patch file is loaded from there.
TEST (Ryn2AudioProcessor, StandaloneLoadsOnlyAPatchFileItsStateNames)
{
    const auto folder = juce::File::createTempFile ("").getSiblingFile ("standalone-state-paths");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("Song.patch").replaceWithText ("\"Song\" : Patch\n{\n}"));
    ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("text"));
    ASSERT_TRUE (folder.getChildFile ("Folder.patch").createDirectory());

    struct Case { juce::String path; bool loads; const char* warning; };
    for (const auto& c : { Case { folder.getChildFile ("Song.patch").getFullPathName(), true, nullptr },
                           Case { "Song", true, nullptr },
                           Case { folder.getChildFile ("Gone.patch").getFullPathName(), false, "is missing" },
                           Case { folder.getChildFile ("notes.txt").getFullPathName(), false, "no patch file" },
                           Case { folder.getChildFile ("Folder.patch").getFullPathName(), false, "no patch file" },
                           Case { "/dev/zero", false, "no patch file" } })
    {
        SCOPED_TRACE (c.path);
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
        Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        ASSERT_EQ (processor.wrapperType, juce::AudioProcessor::wrapperType_Standalone);
        const std::string chunk = Ryn2AudioProcessor::statePrefix + c.path.toStdString();
        processor.setStateInformation (chunk.c_str(), (int) chunk.size() + 1);

        auto& tavrelInterface = processor.GetInterface();
        // Nothing pumps messages here, so the posted commands stay queued.
        bool loadPosted = false;
        for (const auto& command : tavrelInterface.commandQueue.pending)
            loadPosted = loadPosted || dynamic_cast<TavrelInterface::LoadPatchCommand*> (command.get()) != nullptr;
        EXPECT_EQ (tavrelInterface.commandQueue.pending.size(), c.loads ? 3u : 2u);
        EXPECT_EQ (loadPosted, c.loads);
        EXPECT_EQ (LoggedWith (processor, "The rack stays as it is"), c.loads ? 0 : 1);
        if (c.warning != nullptr)
            EXPECT_EQ (LoggedWith (processor, c.warning), 1);
        tavrelInterface.commandQueue.pending.clear();
    }
    folder.deleteRecursively();
}

// The bypass is the processor's own parameter, next to (not among) the nine, and silences the chain like the
// host's bypass did.
TEST (Ryn2AudioProcessor, OwnBypassParameterSilencesTheChain)
{
    constexpr int rate = 44100;
    Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
    auto* bypass = processor.getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (32), "Bypass");
    EXPECT_FALSE (processor.getParameters().contains (bypass));
    EXPECT_EQ (processor.getParameters().size(), 9);

    processor.setNonRealtime (true);
    processor.prepareToPlay (rate, 256);
    const auto recording = TwoNotes (rate).mono;
    bypass->setValue (1.0f);
    EXPECT_TRUE (NoteOnsOf (processor, recording, 256).empty());
    bypass->setValue (0.0f);
    EXPECT_EQ (NoteOnsOf (processor, recording, 256), (std::vector<int> { 57, 62 }));
    processor.releaseResources();
}

// An offline block after a state restore returns only once the restored patch plays, however long after the last
// block it comes: a render on a busy machine is late by any measure, and must still start with the patch. A second
// restore is waited for as the first was.
TEST (Ryn2AudioProcessor, EveryOfflineBlockWaitsForAPatchLoadItsRestoreStarted)
{
    const auto saved = SavedTrackerOnlyState();
    Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
    processor.setNonRealtime (true);
    processor.prepareToPlay (48000, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    std::thread first ([&] { processor.processBlock (buffer, midi); });
    first.join();
    auto& tavrel = processor.GetInterface();

    for (int restore = 0; restore < 2; ++restore)
    {
        SCOPED_TRACE (restore);
        // Restored off the message thread, so the load waits for the message thread's pump.
        std::thread restoring ([&] { processor.setStateInformation (saved.getData(), (int) saved.getSize()); });
        restoring.join();
        ASSERT_NE (tavrel.hostPatchPending.load(), 0u);
        std::atomic<bool> played { false };
        uint32_t pendingAfterBlock = 1;
        std::thread host ([&] {
            processor.processBlock (buffer, midi);
            pendingAfterBlock = tavrel.hostPatchPending.load();
            played = true;
        });
        EXPECT_TRUE (PumpMessagesUntil ([&] { return played.load(); }, 20000));
        host.join();
        EXPECT_EQ (pendingAfterBlock, 0u);
        EXPECT_EQ (tavrel.GetPatchRecord().name, "Tracker only");
    }
    processor.releaseResources();
}

// A block that the rack keeps out for a while (here the test holds the audio mutex, as a prepare that a busy rack
// left to the message thread does) is played once it is let in, not dropped: offline, the rack hears every block.
TEST (Ryn2AudioProcessor, AnOfflineBlockThatTheRackKeepsOutWaitsToBePlayed)
{
    Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
    processor.setNonRealtime (true);
    processor.prepareToPlay (48000, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    std::thread first ([&] { processor.processBlock (buffer, midi); });
    first.join();
    auto& engine = processor.GetInterface().GetEngine();
    const int32_t blocksBefore = engine.GetBlockCounter();

    std::unique_lock held (processor.GetPlayer().audioMutex);
    // A block of another length tells when the host's thread has reached the rack.
    juce::AudioBuffer<float> shorter (2, 200);
    std::atomic<bool> played { false };
    std::thread host ([&] {
        processor.processBlock (shorter, midi);
        played = true;
    });
    EXPECT_TRUE (PumpMessagesUntil ([&] { return engine.hostBlockSize.load() == 200; }, 20000));
    held.unlock();
    EXPECT_TRUE (PumpMessagesUntil ([&] { return played.load(); }, 20000));
    host.join();
    EXPECT_GT (engine.GetBlockCounter(), blocksBefore);
    processor.releaseResources();
}
