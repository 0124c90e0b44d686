#pragma once

// Renders scripted notes through an instrument node and compares two such renders note by note: the held part of
// each note's pitch (the line near its key, by its phase's slope) and the levels of its first partials. Built from
// two versions of an instrument (a script builds the one a tree started from beside it), it shows what a change to
// the instrument's arithmetic does to the sound.
//
//   PROGRAM render FOLDER [CASE...]   writes one raw float file per case (the mid of the node's output)
//   PROGRAM compare OLD NEW           measures both and prints the differences; exit 1 beyond 1 cent or 0.5 dB

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace node_render
{
    constexpr int host = 5;
    constexpr int blockSize = 128;

    struct Note
    {
        double start;  // s
        double length; // s
        int key;
        // Played on this string (0..5); -1 for the note's index modulo six.
        int string = -1;
    };

    struct Case
    {
        const char* name;
        int rate;
        std::vector<std::pair<int32_t, float>> knobs;
        std::vector<Note> notes;
        double seconds;
        // The tracker's pressure and strike of every note.
        float pressure = 90.0f;
        float strike = 90.0f;
    };

    // The keys one after the other, each held for length seconds with 0.4 s between them.
    inline std::vector<Note> Phrase (std::initializer_list<int> keys, double length)
    {
        std::vector<Note> notes;
        double at = 0.0;
        for (const int key : keys)
        {
            notes.push_back ({ at, length, key });
            at += length + 0.4;
        }
        return notes;
    }

    // The keys together from the start, each held for length seconds.
    inline std::vector<Note> Chord (std::initializer_list<int> keys, double length)
    {
        std::vector<Note> notes;
        for (const int key : keys)
            notes.push_back ({ 0.0, length, key });
        return notes;
    }

    // A case that renders half a second past its last note.
    inline Case Make (const char* name, int rate, std::vector<std::pair<int32_t, float>> knobs, std::vector<Note> notes)
    {
        double end = 0.0;
        for (const auto& note : notes)
            end = std::max (end, note.start + note.length);
        return { name, rate, std::move (knobs), std::move (notes), end + 0.5 };
    }

    // The case through a fresh Processor at its rate, block by block: the mid of what the node leaves in the block.
    template <typename Processor>
    std::vector<float> Render (const Case& c)
    {
        CabledModuleAPI api { host };
        Processor processor (api, host, LoadData {}, c.rate);
        for (const auto& [knob, value] : c.knobs)
            api.SetParameterValue (host, knob, value);
        const auto blocks = (int32_t) std::ceil (c.seconds * c.rate / blockSize);
        std::vector<float> mid;
        AudioBlock block (AudioBlock::mono, blockSize);
        block.GetMono();
        block.GetStereo();
        for (int32_t b = 0; b < blocks; ++b)
        {
            std::vector<NoteRow> rows;
            for (size_t n = 0; n < c.notes.size(); ++n)
            {
                const auto& note = c.notes[n];
                const auto first = (int32_t) std::lround (note.start * c.rate / blockSize);
                const auto last = (int32_t) std::lround ((note.start + note.length) * c.rate / blockSize);
                const int32_t string = note.string >= 0 ? note.string : (int32_t) n % 6;
                if (b >= first && b < last)
                    rows.push_back ({ b, 4001 + (int32_t) n, b - first + 1, string, note.key, (float) note.key,
                                      c.pressure, c.strike });
            }
            SkelmorFrame frame = ScriptedFrame (rows, b);
            block.SetChannelCount (1);
            bool extra = false;
            processor.ProcessBlock (block, &frame, &extra);
            if (block.layout == AudioBlock::stereo)
            {
                const StereoBuffer& out = *block.GetStereo();
                for (int i = 0; i < blockSize; ++i)
                    mid.push_back (0.5f * (out.left[i] + out.right[i]));
            }
            else
            {
                const MonoBuffer& out = *block.GetMono();
                mid.insert (mid.end(), out.samples, out.samples + blockSize);
            }
        }
        return mid;
    }

    inline std::vector<float> Read (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        std::vector<float> data;
        float value;
        while (in.read (reinterpret_cast<char*> (&value), sizeof value))
            data.push_back (value);
        return data;
    }

    struct Measured
    {
        double frequency = 0.0;
        std::vector<double> partialsDb;
    };

    // The held part of a note: from 0.6 s after its start (past the attack) to its release.
    inline Measured Measure (const std::vector<float>& mid, int rate, const Note& note)
    {
        const auto from = (int) ((note.start + 0.6) * rate);
        const auto count = (int) ((note.length - 0.6) * rate);
        const double expected = 440.0 * std::exp2 ((note.key - 69) / 12.0);
        Measured m;
        m.frequency = AudioMeasurement::ToneFrequency (mid.data() + from, count, expected, rate);
        const auto levels = AudioMeasurement::HarmonicLevels (mid.data() + from, count, m.frequency, rate, 10);
        for (const double level : levels)
            m.partialsDb.push_back (20.0 * std::log10 (std::max (level, 1e-12)));
        return m;
    }

    inline int Compare (const std::vector<Case>& cases, const std::string& oldFolder, const std::string& newFolder)
    {
        bool within = true;
        std::printf ("%-24s %4s %10s %9s %9s  %s\n", "case", "key", "pitch Hz", "cents", "worst dB",
                     "partial levels (new - old, dB; partials within 40 dB of the strongest)");
        for (const auto& c : cases)
        {
            const auto oldMid = Read (oldFolder + "/" + c.name + ".f32");
            const auto newMid = Read (newFolder + "/" + c.name + ".f32");
            if (oldMid.empty() || oldMid.size() != newMid.size())
            {
                std::printf ("%-24s missing or of another length\n", c.name);
                within = false;
                continue;
            }
            double largest = 0.0, peak = 0.0;
            for (size_t i = 0; i < oldMid.size(); ++i)
            {
                largest = std::max (largest, (double) std::abs (newMid[i] - oldMid[i]));
                peak = std::max (peak, (double) std::abs (oldMid[i]));
            }
            for (const auto& note : c.notes)
            {
                const auto before = Measure (oldMid, c.rate, note);
                const auto after = Measure (newMid, c.rate, note);
                const double cents = 1200.0 * std::log2 (after.frequency / before.frequency);
                const double strongest = *std::max_element (before.partialsDb.begin(), before.partialsDb.end());
                double worst = 0.0;
                std::string row;
                for (size_t k = 0; k < before.partialsDb.size() && k < after.partialsDb.size(); ++k)
                {
                    if (before.partialsDb[k] < strongest - 40.0)
                    {
                        row += "   .  ";
                        continue;
                    }
                    const double d = after.partialsDb[k] - before.partialsDb[k];
                    worst = std::max (worst, std::abs (d));
                    char cell[16];
                    std::snprintf (cell, sizeof cell, " %+5.2f", d);
                    row += cell;
                }
                const bool ok = std::abs (cents) <= 1.0 && worst <= 0.5;
                within = within && ok;
                std::printf ("%-24s %4d %10.3f %+9.3f %9.3f %s%s\n", c.name, note.key, after.frequency, cents, worst,
                             row.c_str(), ok ? "" : "  <-- beyond 1 cent / 0.5 dB");
            }
            std::printf ("%-24s largest sample difference %.3g (peak %.3g)\n", c.name, largest, peak);
        }
        return within ? 0 : 1;
    }

    // The program's main: render the cases (or those named) into a folder, or compare two folders.
    inline int Main (int argc, char** argv, const std::vector<Case>& cases,
                     const std::function<std::vector<float> (const Case&)>& render)
    {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "render" && argc >= 3)
        {
            for (const auto& c : cases)
            {
                if (argc > 3 && std::find (argv + 3, argv + argc, std::string (c.name)) == argv + argc)
                    continue;
                const auto audio = render (c);
                std::ofstream out (std::string (argv[2]) + "/" + c.name + ".f32", std::ios::binary);
                out.write (reinterpret_cast<const char*> (audio.data()), (std::streamsize) (audio.size() * sizeof (float)));
            }
            return 0;
        }
        if (mode == "compare" && argc == 4)
            return Compare (cases, argv[2], argv[3]);
        std::fprintf (stderr, "usage: %s render FOLDER [CASE...] | compare OLD NEW\n", argv[0]);
        return 2;
    }
}
