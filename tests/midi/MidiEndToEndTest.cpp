// The plug-in with a guitar tracker in its input slot and a "MIDI Output" module on the host track: a played phrase
// must come out of the plug-in's MIDI output as the tracker's notes, in each of the three formats.
#include "common/DataFolder.h"
#include "modules/midi/MIDIOutputModule.h"
#include "modules/notes/TransposeModule.h"
#include "modules/notes/VibratoModule.h"
#include "shell/Ryn2AudioProcessor.h"
#include "shell/player/SkelmorPlayer.h"
#include "tests/midi/MidiModuleRig.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tools/track_offline/TrackerRun.h"
#include "trackers/recognition/processors/RecognitionProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // A double, so that dividing a sample position by it gives seconds without integer truncation.
    constexpr double rate = 44100.0;
    // One block lasts 256 / 44100 s, about 5.8 ms.
    constexpr int hostBlock = 256;

    // Runs the monophonic guitar recogniser on the block's audio; between its hops the voices grow one frame older.
    class GuitarTrackerModule : public SkelmorModule
    {
    public:
        explicit GuitarTrackerModule (ModuleAPI& moduleApi)
            : SkelmorModule (moduleApi), tracker (CreateTracker (TrackerKind::Monophonic, (int32_t) rate))
        {
        }

        // Replaces the incoming frame with the tracker's latest voices. The tracker does not
        // report on every block, so the last result is kept in output and written again until the
        // next one arrives.
        SkelmorFrame* ProcessBlock (AudioBlock* audio, SkelmorFrame* frame, bool*) override
        {
            if (frame == nullptr || audio == nullptr)
                return frame;
            const auto* mono = audio->GetMono();
            // The block's count must not exceed maxSamples, the fixed size of this stack buffer.
            // Scaling into a copy leaves the host's audio as it was.
            float scaled[AudioBlock::maxSamples];
            for (int32_t i = 0; i < mono->count; ++i)
                scaled[i] = 0.1f * mono->samples[i];
            RecognitionReport report;
            // Without the ageing in the other branch, a new voice would stay at age 1 for several
            // blocks and be entered in starts each time.
            if (tracker->Process (scaled, mono->count, trackerFrame, report))
                output = trackerFrame;
            else
                for (int32_t v = 0; v < output.count; ++v)
                    ++output.voices[v].age;

            // Age 1 marks a voice's first frame, so the copy taken here holds the key and pitch it
            // started with.
            for (int32_t v = 0; v < output.count; ++v)
                if (output.voices[v].age == 1)
                    starts.push_back (output.voices[v]);
            *frame = output;
            return frame;
        }

        std::unique_ptr<RecognitionProcessor> tracker;
        // Kept apart from output, because the ageing between reports must not alter the frame
        // handed to the tracker.
        SkelmorFrame trackerFrame;
        SkelmorFrame output;
        std::vector<SkelmorFrame::Voice> starts;
    };

    class TrackerSlot : public ModuleHostProcessor
    {
    public:
        TrackerSlot (ModuleAPI& api, PluginHostID hostId) : ModuleHostProcessor (api, "Guitar Tracker", hostId)
        {
            // One object under two pointers: the base class knows it as a plain module, while the
            // typed pointer lets the test read starts and output after the run.
            module = tracker = new GuitarTrackerModule (moduleApi);
        }
        GuitarTrackerModule* tracker;
    };

    struct TrackedPhrase
    {
        // What the tracker found, to be compared with midi, which holds what the plug-in sent,
        // stamped in seconds from the start of the recording.
        std::vector<SkelmorFrame::Voice> starts;
        juce::MidiMessageSequence midi;
        // Voices the tracker still held when the phrase ended.
        int heldAtEnd = 0;
    };

    // Eight plucked notes, each held for the given seconds, half a second apart or one after the other.
    PluckedRecording Phrase (double duration = 0.4)
    {
        PluckedGuitar guitar ((int) rate, 7);
        // Pairs of string index and fret; the pitch is the open string's tuning plus the fret.
        const std::array<std::pair<int, int>, 8> notes { { { 0, 3 }, { 1, 2 }, { 2, 0 }, { 2, 2 }, { 3, 0 }, { 3, 2 }, { 4, 0 }, { 4, 3 } } };
        double onset = 0.3;
        for (const auto& [string, fret] : notes)
        {
            PluckedNote note;
            note.onset = onset;
            note.duration = duration;
            note.string = string;
            note.pitch = PluckedGuitar::kStandardTuning[(size_t) string] + fret;
            guitar.Add (note);
            // Leaves at least 0.1 s of silence between notes: a duration of 0.4 gives a step of
            // 0.5 s, and 1.6 gives 1.7 s.
            onset += std::max (0.5, duration + 0.1);
        }
        // After the loop onset is one step past the last note's start. With the default duration
        // that is 0.3 + 8 * 0.5 = 4.3, so 5.3 is passed, well after the last note ends at 4.2 s.
        return guitar.Play (onset + 1.0);
    }

    // A note module (host id 103) may stand before the MIDI output.
    TrackedPhrase PlayThroughPlugin (const PluckedRecording& recording, int format,
                                     std::shared_ptr<VSTHostProcessor> before = nullptr)
    {
        // The ports refer to the service, and the output slot is built on the api and the ports,
        // so these are declared first and outlive the processor.
        SourceModuleAPI api;
        FakeMidiDeviceService service;
        MidiOutputPorts ports (service);
        Ryn2AudioProcessor processor { Ryn2AudioProcessor::variantMono };
        processor.setRateAndBufferSizeDetails (rate, hostBlock);
        auto& player = processor.GetPlayer();

        auto trackerSlot = std::make_shared<TrackerSlot> (api, 101);
        auto outputSlot = std::make_shared<MIDIOutputProcessor> (api, 102, player.GetEngine(), juce::PluginDescription {},
                                                                 LoadData {}, ports, false);
        // The format is chosen before the first block, so the whole phrase is sent in one format.
        outputSlot->GetOutputModule().ChooseFormat (format);
        // Slot number, host id and processor. The host ids must match those in the layout below.
        std::vector<std::tuple<int, int, std::shared_ptr<VSTHostProcessor>>> slots {
            { 1, 101, trackerSlot }, { 2, 102, outputSlot }
        };
        // The root has one child, which in turn holds the MIDI output, 102. The tracker, 101, is
        // not in this tree and is reached through slot 1 alone.
        RackLayoutNode root;
        root.children.push_back ({ { { {}, 102, 0 } }, 0, 0 });
        if (before != nullptr)
        {
            slots.push_back ({ 3, 103, before });
            // Inserting at the front places the note module ahead of the MIDI output; behind it,
            // its changes would come too late for the notes sent.
            root.children[0].children.insert (root.children[0].children.begin(), { {}, 103, 0 });
        }
        for (const auto& [slot, hostId, made] : slots)
        {
            // Each slot gets its index, host id and processor before SetLayout, since the layout
            // names the processors by host id only.
            auto& info = player.GetSlotInfo (slot);
            info.slotIndex.store (slot);
            info.hostId.store (hostId);
            player.GetPluginManager (slot).SetProcessor (made);
        }
        player.SetLayout (root);
        processor.prepareToPlay (rate, hostBlock);

        TrackedPhrase result;
        juce::AudioBuffer<float> buffer (2, hostBlock);
        juce::MidiBuffer midi;
        const auto& samples = recording.mono;
        // Only whole blocks are played: a recording of 600 samples gives two blocks, and its last
        // 88 samples are dropped.
        for (size_t first = 0; first + hostBlock <= samples.size(); first += hostBlock)
        {
            // processBlock works in place, so the buffer still holds the previous block's output.
            // The guitar goes into channel 0 and channel 1 stays silent.
            buffer.clear();
            buffer.copyFrom (0, 0, samples.data() + first, hostBlock);
            // The same buffer carries MIDI in and out. Left uncleared, the last block's events
            // would be fed back to the plug-in and could be collected twice.
            midi.clear();
            processor.processBlock (buffer, midi);
            // Positions are relative to the block: an event at 100 in the block starting at 512 is
            // stamped 612 / 44100 = 0.0139 s.
            for (const auto event : midi)
                result.midi.addEvent (juce::MidiMessage (event.data, event.numBytes, (double) (first + (size_t) event.samplePosition) / rate));
        }
        // Links every note-on to its note-off; BendSteps and the note lengths in the vibrato test
        // depend on noteOffObject.
        result.midi.updateMatchedPairs();
        result.heldAtEnd = trackerSlot->tracker->output.count;
        result.starts = trackerSlot->tracker->starts;
        processor.releaseResources();
        return result;
    }

    // Gives the keys in time order. A note-on of velocity 0 is not counted, as JUCE treats it as a
    // note-off.
    std::vector<int> NoteOnKeys (const juce::MidiMessageSequence& sequence)
    {
        std::vector<int> keys;
        for (const auto* event : sequence)
            if (event->message.isNoteOn())
                keys.push_back (event->message.getNoteNumber());
        return keys;
    }

    void WriteMidiFile (const juce::MidiMessageSequence& sequence, const juce::File& file)
    {
        constexpr int ticksPerQuarter = 960;
        juce::MidiMessageSequence track;
        for (const auto* event : sequence)
        {
            auto message = event->message;
            // Converts seconds to ticks at two quarters a second, the 120 beats a minute a MIDI
            // file has when it sets no tempo: 0.3 s becomes 576 ticks.
            message.setTimeStamp (std::round (message.getTimeStamp() * ticksPerQuarter * 2.0));
            track.addEvent (message);
        }
        juce::MidiFile midiFile;
        midiFile.setTicksPerQuarterNote (ticksPerQuarter);
        midiFile.addTrack (track);
        juce::FileOutputStream stream (file);
        // A JUCE file stream opens an existing file at its end, so without rewinding and
        // truncating, a second run would append to the old file.
        stream.setPosition (0);
        stream.truncate();
        ASSERT_TRUE (midiFile.writeTo (stream));
    }
}

TEST (MidiEndToEnd, ThePluginsMidiOutputPlaysTheTrackersNotesInEveryFormat)
{
    const auto recording = Phrase();
    const char* names[] { "legacy", "multichannel", "mpe" };
    for (int format = midiLegacy; format <= midiMPE; ++format)
    {
        SCOPED_TRACE (names[format]);
        const auto phrase = PlayThroughPlugin (recording, format);
        // Eight notes are plucked and a few may be missed, but without a minimum an empty list
        // would match an empty output.
        ASSERT_GE (phrase.starts.size(), 6u) << "the tracker found too few notes to compare";

        std::vector<int> expected;
        // Legacy output is expected to play the rounded starting pitch, the other formats the
        // voice's own key. A voice that starts at 51.6 with key 51 gives 52 in legacy and 51
        // otherwise.
        for (const auto& voice : phrase.starts)
            expected.push_back (format == midiLegacy ? (int) std::lround (voice.NewestPitch()) : voice.key);
        EXPECT_EQ (NoteOnKeys (phrase.midi), expected);

        // A note sounds exactly while its voice lasts.
        int sounding = 0;
        for (const auto* event : phrase.midi)
            sounding += event->message.isNoteOn() ? 1 : event->message.isNoteOff() ? -1 : 0;
        // Voices still held have had no note-off yet: 8 note-ons and 7 note-offs leave 1, which
        // must be the tracker's one remaining voice.
        EXPECT_EQ (sounding, phrase.heldAtEnd);

        const auto file = DataFolderFile ("").getChildFile (juce::String ("phrase-") + names[format] + ".mid");
        WriteMidiFile (phrase.midi, file);
        juce::FileInputStream input (file);
        juce::MidiFile reread;
        ASSERT_TRUE (reread.readFrom (input));
        // Must stop the test on failure, since getTrack gives null for a track that does not
        // exist.
        ASSERT_EQ (reread.getNumTracks(), 1);
        EXPECT_EQ (NoteOnKeys (*reread.getTrack (0)), expected);
    }
}

TEST (MidiEndToEnd, ATransposerBeforeTheMpeOutputMovesEveryNoteTwelveKeysUp)
{
    const auto recording = Phrase();
    // The run without the transposer is the reference, so notes the tracker misses are missing
    // from both lists.
    const auto plain = PlayThroughPlugin (recording, midiMPE);
    CabledModuleAPI transposeApi { 103 };
    auto transposer = std::make_shared<TransposeProcessor> (transposeApi, 103, LoadData {});
    transposeApi.SetParameterValue (103, 0, 1.0f);
    transposeApi.SetParameterValue (103, TransposeModule::semitonesParameter, 1.0f);
    // Together these settings are expected to raise each note by 12, so key 52 comes out as 64.
    transposeApi.SetParameterValue (103, TransposeModule::octavesParameter, 0.5f);
    const auto transposed = PlayThroughPlugin (recording, midiMPE, transposer);
    auto expected = NoteOnKeys (plain.midi);
    ASSERT_GE (expected.size(), 6u) << "the tracker found too few notes to compare";
    for (auto& key : expected)
        key += 12;
    EXPECT_EQ (NoteOnKeys (transposed.midi), expected);
}

namespace
{
    // A note's bend in semitones (MPE bends span 48 either way) at each 5 ms step from its start to its end, the
    // last bend sent on its channel at or before the step.
    std::vector<double> BendSteps (const juce::MidiMessageSequence& midi, int onIndex)
    {
        const auto* on = midi.getEventPointer (onIndex);
        const double start = on->message.getTimeStamp();
        // The note must have a matched note-off, otherwise noteOffObject is null.
        const double end = on->noteOffObject->message.getTimeStamp();
        std::vector<double> steps;
        // Stays 0 until the first wheel event after the note-on. A wheel value of 8277 then gives
        // 85 / 8192 * 48, about 0.5 semitones.
        double bend = 0.0;
        int j = onIndex + 1;
        for (double t = start; t < end; t += 0.005)
        {
            // j is never reset, so each event is looked at once and the last bend carries over to
            // steps without a new one.
            for (; j < midi.getNumEvents() && midi.getEventPointer (j)->message.getTimeStamp() <= t; ++j)
                if (const auto& m = midi.getEventPointer (j)->message;
                    m.isPitchWheel() && m.getChannel() == on->message.getChannel())
                    bend = (m.getPitchWheelValue() - 8192) / 8192.0 * 48.0;
            steps.push_back (bend);
        }
        return steps;
    }
}

TEST (MidiEndToEnd, AVibratoBeforeTheMpeOutputBendsEveryLongerNoteFromHalfASecondOn)
{
    const auto recording = Phrase (1.6);
    const auto plain = PlayThroughPlugin (recording, midiMPE);
    CabledModuleAPI vibratoApi { 103 };
    const auto shaken = PlayThroughPlugin (recording, midiMPE,
                                           std::make_shared<VibratoProcessor> (vibratoApi, 103, LoadData {}));
    // The loop below pairs the n-th notes of both runs, which needs the same notes in the same
    // order.
    ASSERT_EQ (NoteOnKeys (shaken.midi), NoteOnKeys (plain.midi));
    // Returns event indices, not keys: the added bends shift the positions, so the same note has a
    // different index in each sequence.
    const auto noteOns = [] (const juce::MidiMessageSequence& midi) {
        std::vector<int> indices;
        for (int i = 0; i < midi.getNumEvents(); ++i)
            if (midi.getEventPointer (i)->message.isNoteOn())
                indices.push_back (i);
        return indices;
    };
    const auto shakenOns = noteOns (shaken.midi);
    const auto plainOns = noteOns (plain.midi);
    int longNotes = 0;
    for (size_t n = 0; n < shakenOns.size(); ++n)
    {
        const auto* on = shaken.midi.getEventPointer (shakenOns[n]);
        // Vibrato is judged from 525 ms on, so 1.2 s leaves about 0.67 s, or four cycles at 6 Hz.
        if (on->noteOffObject == nullptr
            || on->noteOffObject->message.getTimeStamp() - on->message.getTimeStamp() < 1.2)
            continue;
        ++longNotes;
        SCOPED_TRACE (testing::Message() << "note " << on->message.getNoteNumber() << " at "
                                         << on->message.getTimeStamp() << " s");
        const auto with = BendSteps (shaken.midi, shakenOns[n]);
        const auto without = BendSteps (plain.midi, plainOns[n]);
        ASSERT_EQ (with.size(), without.size());
        // Steps of 5 ms: plain up to 490 ms, swinging from 520 ms on.
        double plainLargest = 0.0, low = 0.0, high = 0.0;
        // Counted over with.size() - 105 steps: for 320 steps that is 1.075 s, where 13 crossings
        // give 13 / 2.15 = 6.05 Hz.
        int crossings = 0;
        for (size_t k = 0; k < with.size(); ++k)
        {
            // Subtracting the plain run removes the bend of the played note itself and leaves what
            // the vibrato added.
            const double vibrato = with[k] - without[k];
            // Steps 98 to 104, 490 to 520 ms, count for neither side, which leaves room for the
            // onset to fall a little early or late.
            if (k < 98)
                plainLargest = std::max (plainLargest, std::abs (vibrato));
            else if (k > 104)
            {
                low = std::min (low, vibrato);
                high = std::max (high, vibrato);
                crossings += (vibrato > 0.0) != (with[k - 1] - without[k - 1] > 0.0) ? 1 : 0;
            }
        }
        EXPECT_LT (plainLargest, 0.02);
        EXPECT_NEAR (high, 0.5, 0.03);
        EXPECT_NEAR (low, -0.5, 0.03);
        // Two sign changes a cycle at 6 Hz.
        EXPECT_NEAR (crossings / (2.0 * 0.005 * (double) (with.size() - 105)), 6.0, 0.5);
    }
    // Guards against passing with every note skipped as too short.
    EXPECT_GE (longNotes, 6) << "the tracker held too few notes long enough";
}
