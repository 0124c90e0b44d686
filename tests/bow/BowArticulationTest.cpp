/*
 * Checks how picks and fret noise on the played strings reach a bowed instrument: when an onset is
 * found, which note gets it, and what the body sounds. A test places a pick in BowStringPlanes
 * first and then fetches blocks with Next. AnalyseArticulation turns a block into records,
 * captures and a pick event, and RenderBodyExcitation turns the records into sound. Some tests
 * drive one of these steps alone, others play a whole instrument or processor. The analyser's
 * state carries over between blocks, so the number and order of blocks fed is part of what is
 * tested.
 */
#include "instruments/bow/BowModule.h"
#include "instruments/bow/BowPickAnalyser.h"

#include "state/LoadData.h"
#include "tests/bow/BowStringPlanes.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    // A block lasts 128 / 48000 s = 2.67 ms. The tests count time in blocks: 45 ms is 16.9 of
    // them.
    constexpr int32_t blockSize = 128;

    SkelmorFrame::Voice VoiceOf (int32_t nid, int32_t age, float pitch, bool legato = false)
    {
        // The pitch goes in twice, cut to a whole note number and as the exact float.
        SkelmorFrame::Voice v = ScriptedVoice ({ 0, nid, age, 0, (int32_t) pitch, pitch, 90.0f, 90.0f });
        v.legato = legato;
        return v;
    }

    // The entries keep the pointers they are given, so a voice must outlive the analysis that
    // reads it.
    BowNoteEntries Entries (std::initializer_list<const SkelmorFrame::Voice*> voices, double level = 1.0)
    {
        BowNoteEntries entries;
        for (const auto* v : voices)
            entries.entries[(size_t) entries.count++] = { v, 1, level, 0.0, 1.0 };
        // An empty list still gives one entry, with a null voice, so the count is at least 1 and
        // the level has an entry to stand in.
        if (entries.count == 0)
            entries.entries[(size_t) entries.count++] = { nullptr, 1, level, 0.0, 1.0 };
        return entries;
    }

    // Holds the state that must survive from one block to the next. A test needs a fresh one for
    // each independent run.
    struct Analyser
    {
        BowArticulation articulation { rate };
        BowPickEvent event;

        // One block; returns whether an onset began in it.
        bool Run (const StringBuffer& plane, const BowNoteEntries& entries)
        {
            // The plane's own count is passed as the block size, so a wrong count can't be tested
            // through Run. An onset shows as a record of age 0, looked for only in the first
            // blockLength records.
            AnalyseArticulation (event, articulation, &plane, entries, (int32_t) plane.count);
            for (int32_t i = 0; i < articulation.blockLength; ++i)
                if (articulation.records[(size_t) i].age == 0)
                    return true;
            return false;
        }
    };
}

TEST (BowArticulation, AMismatchedOrJumpingPlaneResetsTheAnalyser)
{
    // Both ways of losing continuity are tried: a plane that doesn't fit the analyser's rate or
    // block size, and a jump between two planes that do.
    BowStringPlanes planes (rate);
    Analyser a;
    const auto entries = Entries ({});
    for (int b = 0; b < 4; ++b)
        a.Run (planes.Next(), entries);
    EXPECT_EQ (a.articulation.running, 1);

    // The wrong rate, then the wrong count: no pick, no records, the analyser stopped.
    for (const auto& [planeRate, count] : { std::pair { 44100.0, 128 }, std::pair { rate, 64 } })
    {
        // A good block comes before each bad one, so that the second case doesn't pass merely
        // because the first had already stopped the analyser.
        a.Run (planes.Next(), entries);
        StringBuffer plane = planes.Next();
        plane.rate = planeRate;
        plane.count = count;
        // Called directly with 128, so that the plane of 64 samples disagrees with the block size
        // asked for.
        AnalyseArticulation (a.event, a.articulation, &plane, entries, 128);
        EXPECT_EQ (a.event.level, 0.0);
        EXPECT_EQ (a.articulation.blockLength, 0);
        EXPECT_EQ (a.articulation.running, 0);
    }

    // A jump starts the analysis over: a pick right after another, which would come too soon, is taken at once.
    for (int b = 0; b < 20; ++b)
        a.Run (planes.Next(), entries);
    planes.MutedPick();
    EXPECT_TRUE (a.Run (planes.Next(), entries));
    a.Run (planes.Next(), entries);
    // The second pick comes two blocks, or 5.3 ms, after the first. Without the restart it would
    // fall within the 45 ms in which a new onset is ignored.
    planes.Jump (1000);
    planes.MutedPick();
    EXPECT_TRUE (a.Run (planes.Next(), entries));
}

TEST (BowArticulation, AnOnsetWithin45MsOfTheLastIsIgnored)
{
    BowStringPlanes planes (rate);
    Analyser a;
    const auto entries = Entries ({});
    for (int b = 0; b < 4; ++b)
        a.Run (planes.Next(), entries);
    planes.MutedPick();
    EXPECT_TRUE (a.Run (planes.Next(), entries));
    // The onset time is kept to show later that the refused pick neither opened a new capture nor
    // moved the time of the current one.
    const uint64_t first = a.articulation.captures[(size_t) a.articulation.currentCapture].onsetTime;
    for (int b = 0; b < 9; ++b) // 24 ms on, a second pick
        a.Run (planes.Next(), entries);
    planes.MutedPick (1.0);
    // Three blocks are watched, in case the second pick is noticed late. They end 13 blocks, or
    // 34.7 ms, after the start of the first pick's block, still inside the 45 ms.
    for (int b = 0; b < 3; ++b)
        EXPECT_FALSE (a.Run (planes.Next(), entries)) << b;
    EXPECT_EQ (a.articulation.captures[(size_t) a.articulation.currentCapture].onsetTime, first);
}

TEST (BowArticulation, APickIsCreditedToTheNoteWhosePartStartsWithIt)
{
    BowStringPlanes planes (rate);
    Analyser a;
    for (int b = 0; b < 4; ++b)
        a.Run (planes.Next(), Entries ({}));
    // The note id 17 and pitch 52 match the voice reported below, which first appears in the third
    // block after the pluck.
    planes.Pluck (0, 17, 52.0);
    // The tracker reports the note two blocks after the pick.
    a.Run (planes.Next(), Entries ({}));
    a.Run (planes.Next(), Entries ({}));
    // Both flags gather over six blocks, since the test doesn't fix the block in which the credit
    // or the finished shape arrives. The shape counts only in an event that already names note 17,
    // and its pointer is tested before use.
    bool credited = false, shaped = false;
    for (int32_t age = 1; age <= 6; ++age)
    {
        const auto voice = VoiceOf (17, age, 52.0f);
        a.Run (planes.Next(), Entries ({ &voice }));
        credited = credited || a.event.nid == 17u;
        shaped = shaped || (a.event.nid == 17u && a.event.shape != nullptr && a.event.shape->peak > 0.0);
    }
    EXPECT_TRUE (credited);
    EXPECT_TRUE (shaped);

    // A legato note is never credited with the onset its part starts with as a new note.
    for (const bool legato : { false, true })
    {
        // Here the voice arrives in the same block as the pick, at age 1. Only the legato flag
        // differs between the two passes, so it alone must decide the credit.
        BowStringPlanes legatoPlanes (rate);
        Analyser b;
        for (int i = 0; i < 20; ++i)
            b.Run (legatoPlanes.Next(), Entries ({}));
        legatoPlanes.Pluck (0, 18, 55.0);
        const auto voice = VoiceOf (18, 1, 55.0f, legato);
        b.Run (legatoPlanes.Next(), Entries ({ &voice }));
        // The captures themselves are searched, since the event alone would not tell a note
        // credited as new from one credited in another way.
        bool creditedAsNew = false;
        for (const auto& capture : b.articulation.captures)
            creditedAsNew = creditedAsNew || capture.entryNid == 18;
        EXPECT_EQ (creditedAsNew, ! legato) << legato;
    }
}

TEST (BowArticulation, AMutedPickIsReportedWithoutANoteFor70MsAndMovesTheBowSilently)
{
    BowStringPlanes planes (rate);
    // The arguments are the family, the rate, a fixed 0.48, the body scale and the detune. No
    // voice is ever passed, so any sound or bow movement comes from the strings' signal.
    BowInstrument cello (0, rate, 0.48, 1.0, 0.0);
    std::vector<float> out (blockSize);
    for (int b = 0; b < 4; ++b)
    {
        StringBuffer plane = planes.Next();
        cello.PlaySolo (nullptr, {}, out.data(), blockSize, &plane, 1.0, 0.0, nullptr);
    }
    // Taken after four blocks without a pick, as the rest position that later movement is measured
    // from.
    const double hairBefore = cello.cello.bow.hairPosition;
    planes.MutedPick();
    int32_t reported = 0;
    double peak = 0.0, moved = 0.0;
    for (int b = 0; b < 40; ++b)
    {
        StringBuffer plane = planes.Next();
        // The event is read from a copy of the cello's analyser. Analysing with the cello's own
        // state would advance it before PlaySolo gets the same plane.
        BowArticulation copy = cello.cello.articulation;
        BowPickEvent event;
        AnalyseArticulation (event, copy, &plane, Entries ({}), blockSize);
        if (event.level > 0.0)
        {
            // A note id of 0 marks a pick without a note.
            EXPECT_EQ (event.nid, 0u);
            ++reported;
        }
        cello.PlaySolo (nullptr, {}, out.data(), blockSize, &plane, 1.0, 0.0, nullptr);
        peak = std::max (peak, AudioMeasurement::Peak (out.data(), blockSize));
        // The largest distance is kept, not the last, so hair that moves and comes back still
        // counts as moved.
        moved = std::max (moved, std::abs (cello.cello.bow.hairPosition - hairBefore));
    }
    // 70 ms is 26.25 blocks of 128 at 48 kHz.
    EXPECT_GE (reported, 26);
    // A span of 26.25 blocks touches 27 or 28 blocks depending on where in a block it starts. The
    // bounds leave one block of room below that.
    EXPECT_LE (reported, 28);
    EXPECT_GT (moved, 1e-4); // m of hair drawn while the pick is reported
    EXPECT_LT (peak, 0.05); // the body's brush only, no bowed note
}

TEST (BowArticulation, APulseOverInItsFirstThirdIsHardAndAFlatOneIsNot)
{
    // The 16 samples rise from 0.1 to 1.6, so the peak is the last one written and everything
    // after it stays at zero.
    BowPickShape early;
    for (size_t k = 0; k < 16; ++k)
        early.samples[k] = 0.1f * (float) (k + 1);
    FinishPickShape (early);
    EXPECT_NEAR (early.hardness, 1.0, 1e-9);
    EXPECT_FLOAT_EQ ((float) early.peak, 1.6f);
    BowPickShape flat;
    flat.samples.fill (0.25f);
    FinishPickShape (flat);
    // A flat pulse has a third of its energy in its first third, yet 0.6 is expected, so the
    // hardness is not that share itself.
    EXPECT_NEAR (flat.hardness, 0.6, 1e-6);
}

namespace
{
    // A cello whose body is one mode giving y[n] = x[n] - x[n - 2] and whose output band passes it unchanged, so
    // that the attack path's drive can be read back from the output.
    BowedCello TransparentBody()
    {
        BowInstrument instrument (0, rate, 0.48, 1.0, 0.0);
        // A copy of a fully built cello is changed, so everything but the body and the output band
        // keeps its normal values. Emptying the filters removes the feedback of the one mode that
        // is used, leaving only the difference of two inputs.
        BowedCello cello = instrument.cello;
        for (auto& f : cello.bodyFilters)
            f = {};
        cello.bodyFilters[0].gain = 1.0;
        cello.bodyFilters[0].radiationRatio = 1.0;
        cello.outputHighPass = 0.0;
        cello.outputLowPass = 1.0;
        return cello;
    }

    // Runs n-sample blocks of constant attack input x1 from an onset, with the entries given; the drive x[u] is
    // read back from the output.
    std::vector<double> AttackDrive (BowArticulation& a, const BowedCello& cello, const BowNoteEntries& entries,
                                     int32_t entry, int32_t noteId, int32_t samples, std::vector<float>* raw = nullptr)
    {
        // The records are written by hand, so no analysis takes part. Since y[n] = x[n] - x[n -
        // 2], the drive is recovered as y[n] + x[n - 2], which needs the last two values carried
        // across blocks in old and older.
        std::vector<double> drive;
        std::vector<float> out;
        double older = 0.0, old = 0.0;
        int32_t u = 0;
        while (u < samples)
        {
            // The last block is shorter when samples is not a multiple of 128: 600 samples give
            // four blocks of 128 and one of 88.
            const int32_t n = std::min (128, samples - u);
            a.blockLength = n;
            a.noteId = noteId;
            for (int32_t k = 0; k < 8; ++k)
                a.entryIds[(size_t) k] = 100 + k;
            // The attack input is 0.5 throughout and the noise input 0. The age counts on from the
            // onset and stops at attackLifetime, which means that no attack is running.
            for (int32_t i = 0; i < n; ++i)
                a.records[(size_t) i] = { 0.0, 0.5, std::min (u + i, a.attackLifetime), entry };
            out.assign ((size_t) n, 0.0f);
            RenderBodyExcitation (a, cello, entries, out.data(), 0.0);
            for (int32_t i = 0; i < n; ++i)
            {
                const int32_t age = u + i;
                // The output fades in a straight line over the last fadeLength samples of the
                // lifetime. Halfway through, the fade is 0.5 and the output is divided by 0.34 to
                // get the drive back. Outside the lifetime the drive is taken as 0, which also
                // avoids a division by zero.
                const double fade = std::min (1.0, (double) (a.attackLifetime - age) / a.fadeLength);
                const double x = age < a.attackLifetime && fade > 0.0 ? out[(size_t) i] / (0.68 * fade) + older : 0.0;
                drive.push_back (x);
                older = old;
                old = x;
                if (raw != nullptr)
                    raw->push_back (out[(size_t) i]);
            }
            u += n;
        }
        return drive;
    }
}

TEST (BowArticulation, TheBodyExcitationFollowsItsEnvelopesAndLevels)
{
    const BowedCello cello = TransparentBody();
    // The attack input of 0.5 is compressed: 1.2 / 3.5 = 0.343 is the drive at the top of the
    // envelope.
    const double J = 2.4 * 0.5 / (1.0 + 5.0 * 0.5);
    const auto envelope = [] (int32_t u, int32_t G) {
        // q falls from 1 at the onset to 0 at G, so the envelope starts at 1, passes 0.5 at G / 2
        // and ends at 0 without a step.
        const double q = 1.0 - (double) u / G;
        return u < G ? (3.0 - 2.0 * q) * q * q : 0.0;
    };

    // A single attack: the (3 - 2q)·q² envelope over G, nothing after; the bank is cleared on sample M - 1.
    {
        BowArticulation a (rate);
        const auto entries = Entries ({ nullptr }, 1.0);
        std::vector<float> raw;
        // The run goes 256 samples past the lifetime, so that the silence afterwards can be
        // checked too.
        const auto drive = AttackDrive (a, cello, entries, 0, 9, a.attackLifetime + 256, &raw);
        for (int32_t u = 0; u < a.attackLength + 50; u += 7)
            EXPECT_NEAR (drive[(size_t) u], envelope (u, a.attackLength) * J, 2e-5) << u;
        EXPECT_EQ (a.attackActive, 0);
        // The comparison is exact: a body filter left uncleared would keep returning small values
        // here.
        for (size_t u = (size_t) a.attackLifetime; u < raw.size(); ++u)
            ASSERT_EQ (raw[u], 0.0f) << u;
    }
    // Two entries at levels 1 and 0.5: the quieter note's attack is half the louder's, and D stays 1.
    {
        BowArticulation loud (rate), quiet (rate);
        BowNoteEntries entries = Entries ({ nullptr, nullptr }, 1.0);
        // Both runs get the same two entries and differ only in the entry their records name.
        entries.entries[1].level = 0.5;
        const auto a = AttackDrive (loud, cello, entries, 0, 9, 600);
        const auto b = AttackDrive (quiet, cello, entries, 1, 9, 600);
        for (int32_t u = 1; u < 600; u += 37)
            EXPECT_NEAR (b[(size_t) u], 0.5 * a[(size_t) u], 1e-5) << u;
    }
    // The attack gain scales a tracked note's attack; without a tracked note (blend mode) it is not applied.
    {
        BowArticulation tracked (rate), untracked (rate);
        BowNoteEntries entries = Entries ({ nullptr }, 1.0);
        entries.entries[0].attackGain = 0.3;
        const auto a = AttackDrive (tracked, cello, entries, 0, 9, 600);
        // A note id of 0 stands for no tracked note. The gain of 0.3 is in the same entry for both
        // runs, so only the id decides whether it applies.
        const auto b = AttackDrive (untracked, cello, entries, 0, 0, 600);
        for (int32_t u = 1; u < 600; u += 37)
        {
            EXPECT_NEAR (a[(size_t) u], 0.3 * envelope (u, tracked.attackLength) * J, 2e-5) << u;
            EXPECT_NEAR (b[(size_t) u], envelope (u, untracked.attackLength) * J, 2e-5) << u;
        }
    }
    // A block of one sample: the ramped level is the current one at once.
    {
        BowArticulation a (rate);
        // The level ramps from the previous block's value to the current one and arrives on the
        // block's last sample. With one sample that is at once: 0.8 · 0.343 = 0.274, where the old
        // level would give 0.069.
        a.previousEntries[0] = { 0.2, 0.0, 1.0 };
        a.previousCount = 1;
        const auto drive = AttackDrive (a, cello, Entries ({ nullptr }, 0.8), 0, 9, 1);
        EXPECT_NEAR (drive[0], 0.8 * J, 1e-6); // the envelope starts at 1, the output scaled by the level now
        // The level just reached is stored as the start of the next block's ramp.
        EXPECT_EQ (a.previousEntries[0].level, 0.8);
    }
    // Fret noise: the gain ramps at most 1/(0.009·fs) per sample to the amount, back down while a note is present,
    // and the noise path is cleared once it reaches 0.
    {
        BowArticulation a (rate);
        const auto entries = Entries ({}, 0.0);
        std::vector<float> out (128);
        double previous = 0.0;
        for (int b = 0; b < 8; ++b)
        {
            a.blockLength = 128;
            a.notePresent = 0;
            // The sine's phase runs on across blocks, and the age is held at attackLifetime so
            // that no attack mixes in.
            for (int32_t i = 0; i < 128; ++i)
                a.records[(size_t) i] = { 0.01 * std::sin (0.3 * (b * 128 + i)), 0.0, a.attackLifetime, 0 };
            RenderBodyExcitation (a, cello, entries, out.data(), 0.5);
            // At 48 kHz a step is 1/432, so a block can change the gain by at most 0.296 and the
            // rise to 0.5 needs at least 216 samples. The small margin covers rounding.
            EXPECT_LE (a.noiseGain - previous, 128 * a.noiseGainStep + 1e-12);
            previous = a.noiseGain;
        }
        // The gain must land on the amount exactly, not merely come close to it.
        EXPECT_EQ (a.noiseGain, 0.5);
        for (int b = 0; b < 20; ++b)
        {
            a.blockLength = 128;
            a.notePresent = 1;
            RenderBodyExcitation (a, cello, entries, out.data(), 0.5);
            EXPECT_LE (previous - a.noiseGain, 128 * a.noiseGainStep + 1e-12);
            previous = a.noiseGain;
        }
        EXPECT_EQ (a.noiseGain, 0.0);
        EXPECT_EQ (a.noiseCountdown, 0);
        EXPECT_EQ (a.noiseEnvelope, 0.0);
        // The level scaling: an amount above 1 counts as 1, a negative or NaN one as 0.
        for (const auto& [amount, target] : { std::pair { 3.0, 1.0 }, std::pair { -1.0, 0.0 }, std::pair { std::nan (""), 0.0 } })
        {
            // A fresh state each time, so the gain starts from rest. Thirty blocks are 3840
            // samples, far more than the 432 a rise to 1 takes at the full step.
            BowArticulation c (rate);
            for (int b = 0; b < 30; ++b)
            {
                c.blockLength = 128;
                RenderBodyExcitation (c, cello, entries, out.data(), amount);
            }
            EXPECT_EQ (c.noiseGain, target) << amount;
        }
    }
}

namespace
{
    // The "Bow Section" node fed six-string blocks and the notes the tracker reports for them.
    struct StringRig
    {
        static constexpr int host = 5;
        // The api must stay declared before the processor: members are built in declaration order,
        // and the processor's constructor takes the api.
        CabledModuleAPI api { host };
        BowProcessor processor { api, host, LoadData {}, (int32_t) rate };
        AudioBlock block { AudioBlock::sixStrings, blockSize };
        std::vector<float> left, right;
        int64_t allocations = 0;

        StringRig()
        {
            // Both are called before the first block, so that whatever they set up is not counted
            // as an allocation of ProcessBlock.
            block.GetStereo();
            block.GetMono();
        }
        void Knob (int32_t index, float value) { api.SetParameterValue (host, index, value); }
        BowModule& Module() { return processor.GetInstrument(); }

        void Run (StringBuffer& plane, const std::vector<SkelmorFrame::Voice>& voices)
        {
            SkelmorFrame frame;
            for (const auto& v : voices)
                frame.voices[frame.count++] = v;
            // The same block brings the strings in and carries the stereo output back, so its
            // layout, count and plane are set again before each call.
            block.layout = AudioBlock::sixStrings;
            block.count = blockSize;
            block.stringPlane = &plane;
            bool extra = false;
            const int64_t before = AudioThreadAllocations::Count();
            {
                AudioThreadAllocations::ScopedAudioThread audioThread;
                processor.ProcessBlock (block, &frame, &extra);
            }
            // The count is closed before the output is appended, since the growing vectors
            // allocate and are not part of what is measured.
            allocations += AudioThreadAllocations::Count() - before;
            // The plane belongs to the caller and may be gone by the next block, so the pointer is
            // not kept.
            block.stringPlane = nullptr;
            left.insert (left.end(), block.stereoPlane->left, block.stereoPlane->left + blockSize);
            right.insert (right.end(), block.stereoPlane->right, block.stereoPlane->right + blockSize);
        }
    };

    // A solo cello over plucked notes each reported two blocks after its pick; the onsets' sample positions.
    std::vector<size_t> PlayPicked (StringRig& rig, float pickAttack)
    {
        rig.Knob (BowModule::lineup, 0.25f);
        rig.Knob (BowModule::players, 0.0f);
        rig.Knob (BowModule::pickAttack, pickAttack);
        BowStringPlanes planes (rate);
        std::vector<size_t> onsets;
        const float notes[] { 48.0f, 55.0f, 52.0f };
        int32_t nid = 30;
        for (const float pitch : notes)
        {
            ++nid;
            planes.Pluck (0, (uint64_t) nid, pitch, 0.8f, (uint32_t) nid);
            // The position is the start of the block that holds the pick. With 120 blocks a note,
            // the onsets are 0, 15360 and 30720.
            onsets.push_back (rig.left.size());
            for (int32_t b = 0; b < 120; ++b)
            {
                StringBuffer plane = planes.Next();
                std::vector<SkelmorFrame::Voice> voices;
                // The voice lasts from block 2, at age 1, to block 109, so ten blocks without a
                // note separate it from the next pick.
                if (b >= 2 && b < 110)
                    voices.push_back (VoiceOf (nid, b - 1, pitch));
                rig.Run (plane, voices);
            }
        }
        return onsets;
    }

    double EarlyEnergy (const std::vector<float>& signal, const std::vector<size_t>& onsets)
    {
        // The window is 960 samples, or 7.5 blocks. The note is reported 256 samples into it, so
        // the first part holds the pick before any note is known.
        double energy = 0.0;
        for (const size_t at : onsets)
            for (size_t i = at; i < at + (size_t) (0.02 * rate) && i < signal.size(); ++i)
                energy += (double) signal[i] * signal[i];
        return energy;
    }
}

TEST (BowArticulation, APickAttackSoundsInTheFirst20MsOfEachNoteWithoutAllocating)
{
    StringRig off, on;
    // Both rigs are fed the same number of blocks, so the onsets of the first run hold for the
    // second.
    const auto onsets = PlayPicked (off, 0.0f);
    PlayPicked (on, 1.0f);
    // The floor keeps the division defined if the run without pick attack is silent in these
    // windows.
    const double ratio = EarlyEnergy (on.left, onsets) / std::max (EarlyEnergy (off.left, onsets), 1e-30);
    std::printf ("energy of the first 20 ms, pick attack 1 over 0: %.3g\n", ratio);
    EXPECT_GT (ratio, 1.5);
    EXPECT_EQ (on.allocations, 0);
    EXPECT_EQ (on.left, on.right);
}

TEST (BowArticulation, FretNoiseAloneRingsTheBodyModes)
{
    StringRig rig;
    rig.Knob (BowModule::lineup, 0.25f);
    rig.Knob (BowModule::players, 0.0f);
    rig.Knob (BowModule::fretNoise, 1.0f);
    BowStringPlanes planes (rate);
    planes.FretNoise (3.0, 0.05);
    // Three seconds are 1125 blocks, with no voice in any of them.
    for (int32_t b = 0; b < (int32_t) (3.0 * rate / blockSize); ++b)
    {
        StringBuffer plane = planes.Next();
        rig.Run (plane, {});
    }
    // A silent output has no meaningful peak, so the test stops here in that case.
    ASSERT_GT (AudioMeasurement::Rms (rig.left.data(), (int) rig.left.size()), 1e-6);
    // The strongest line between 80 Hz and 1.2 kHz lies on one of the cello's body modes.
    const double peak = AudioMeasurement::PeakFrequency (rig.left.data() + (int) rate, 65536, rate, 80.0, 1200.0);
    const BowFamilyData& data = GetBowFamilyData (0);
    double nearest = 1e9;
    for (const auto& mode : data.bodyModes)
        nearest = std::min (nearest, std::abs (std::log2 (peak / mode.frequency)) * 1200.0);
    // The distance is in cents, which weighs low and high modes alike; 60 cents is about 3.5
    // percent in frequency.
    EXPECT_LT (nearest, 60.0) << peak;
}

TEST (BowArticulation, TheSoloAndTheSectionPathHearTheSamePicks)
{
    StringRig solo, section;
    for (StringRig* rig : { &solo, &section })
    {
        rig->Knob (BowModule::lineup, 0.25f);
        rig->Knob (BowModule::pickAttack, 1.0f);
        rig->Knob (BowModule::divisi, 0.0f);
    }
    // The player count is the only setting that differs, and it selects the path.
    solo.Knob (BowModule::players, 0.0f);
    section.Knob (BowModule::players, 1.0f / 7.0f);
    BowStringPlanes planes (rate);
    planes.Pluck (0, 41, 50.0);
    for (int32_t b = 0; b < 40; ++b)
    {
        std::vector<SkelmorFrame::Voice> voices;
        if (b >= 2)
            voices.push_back (VoiceOf (41, b - 1, 50.0f));
        // Twenty blocks, or 53 ms, after the pluck, this pick is past the 45 ms limit and can
        // start an onset of its own while the note still sounds.
        if (b == 20)
            planes.MutedPick();
        StringBuffer plane = planes.Next();
        // Run takes the plane by a writable reference, so each rig gets its own and neither can
        // affect what the other hears.
        StringBuffer copy = plane;
        solo.Run (plane, voices);
        section.Run (copy, voices);
        const auto& a = solo.Module().Ensemble()->activePlayers[0]->instrument.cello.articulation;
        const auto& c = section.Module().Ensemble()->activePlayers[0]->instrument.cello.articulation;
        // The comparison is exact and stops at the first block that differs, as later differences
        // would only follow from it.
        ASSERT_EQ (a.captures, c.captures) << b;
        ASSERT_EQ (a.records, c.records) << b;
    }
}
