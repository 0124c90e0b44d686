// Renders scripted notes through the "Bow Section" node and compares two such renders note by note: the held part of
// each note's pitch (the line near its key, by its phase's slope) and the levels of its first partials. Built from
// two versions of the model (scripts/bench-instruments.sh builds the one this tree started from beside it), it shows
// what a change to the model's arithmetic does to the sound.
//
//   quorvane_bow_render_comparison render FOLDER [CASE...]   writes one raw float file per case (left, then right)
//   quorvane_bow_render_comparison compare OLD NEW    measures both and prints the differences; exit 1 beyond
//                                                     1 cent or 0.5 dB

#include "instruments/bow/BowModule.h"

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
#include <string>
#include <vector>

namespace
{
    constexpr int host = 5;
    constexpr int blockSize = 128;

    struct Note
    {
        double start;  // s
        double length; // s
        int key;
    };

    struct Case
    {
        const char* name;
        int rate;
        std::vector<std::pair<int32_t, float>> knobs;
        std::vector<Note> notes;
        double seconds;
    };

    std::vector<Note> Phrase (std::initializer_list<int> keys, double length)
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

    double End (const std::vector<Note>& notes)
    {
        double end = 0.0;
        for (const auto& note : notes)
            end = std::max (end, note.start + note.length);
        return end + 0.5;
    }

    Case Make (const char* name, int rate, std::vector<std::pair<int32_t, float>> knobs, std::vector<Note> notes)
    {
        const double seconds = End (notes);
        return { name, rate, std::move (knobs), std::move (notes), seconds };
    }

    std::vector<Case> Cases()
    {
        using K = BowModule::Knob;
        const float cellos = 0.25f, violas = 0.5f, violins = 0.75f, basses = 0.0f;
        const float pizzicato = 1.0f;
        return {
            Make ("solo-cello", 48000, { { K::lineup, cellos }, { K::players, 0.0f } }, Phrase ({ 36, 43, 50, 57, 64, 69 }, 1.6)),
            Make ("solo-cello-44k", 44100, { { K::lineup, cellos }, { K::players, 0.0f } }, Phrase ({ 38, 55 }, 1.6)),
            Make ("solo-viola", 48000, { { K::lineup, violas }, { K::players, 0.0f } }, Phrase ({ 48, 60, 67, 76 }, 1.6)),
            Make ("solo-violin", 48000, { { K::lineup, violins }, { K::players, 0.0f } }, Phrase ({ 55, 66, 74, 86 }, 1.6)),
            Make ("solo-bass", 48000, { { K::lineup, basses }, { K::players, 0.0f } }, Phrase ({ 28, 36, 43 }, 1.6)),
            Make ("solo-cello-pizzicato", 48000, { { K::lineup, cellos }, { K::players, 0.0f }, { K::technique, pizzicato } },
                  Phrase ({ 43, 57 }, 1.2)),
            Make ("solo-cello-harmonic", 48000, { { K::lineup, cellos }, { K::players, 0.0f }, { K::harmonicTouch, 0.25f } },
                  Phrase ({ 50 }, 1.6)),
            Make ("cello-quartet-unison", 48000, { { K::lineup, cellos }, { K::divisi, 0.0f } }, Phrase ({ 50, 45 }, 1.6)),
            Make ("mixed-quartet-divisi", 48000, {}, { { 0.0, 2.0, 36 }, { 0.0, 2.0, 48 }, { 0.0, 2.0, 67 } }),
            Make ("eight-loose-violins", 48000, { { K::lineup, violins }, { K::players, 1.0f }, { K::tightness, 0.0f } },
                  Phrase ({ 74, 62 }, 2.0)),
        };
    }

    std::vector<float> Render (const Case& c)
    {
        CabledModuleAPI api { host };
        BowProcessor processor (api, host, LoadData {}, c.rate);
        for (const auto& [knob, value] : c.knobs)
            api.SetParameterValue (host, knob, value);
        const auto blocks = (int32_t) std::ceil (c.seconds * c.rate / blockSize);
        std::vector<float> left, right;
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
                if (b >= first && b < last)
                    rows.push_back ({ b, 4001 + (int32_t) n, b - first + 1, (int32_t) n % 6, note.key, (float) note.key, 90.0f, 90.0f });
            }
            SkelmorFrame frame = ScriptedFrame (rows, b);
            block.SetChannelCount (1);
            bool extra = false;
            processor.ProcessBlock (block, &frame, &extra);
            const StereoBuffer& out = *block.GetStereo();
            left.insert (left.end(), out.left, out.left + blockSize);
            right.insert (right.end(), out.right, out.right + blockSize);
        }
        left.insert (left.end(), right.begin(), right.end());
        return left;
    }

    std::vector<float> Read (const std::string& path)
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
    Measured Measure (const std::vector<float>& mid, int rate, const Note& note)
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

    std::vector<float> Mid (const std::vector<float>& both)
    {
        const size_t n = both.size() / 2;
        std::vector<float> mid (n);
        for (size_t i = 0; i < n; ++i)
            mid[i] = 0.5f * (both[i] + both[n + i]);
        return mid;
    }

    int Compare (const std::string& oldFolder, const std::string& newFolder)
    {
        bool within = true;
        std::printf ("%-22s %4s %10s %9s %9s  %s\n", "case", "key", "pitch Hz", "cents", "worst dB", "partial levels (new - old, dB; partials within 40 dB of the strongest)");
        for (const auto& c : Cases())
        {
            const auto oldAudio = Read (oldFolder + "/" + c.name + ".f32");
            const auto newAudio = Read (newFolder + "/" + c.name + ".f32");
            if (oldAudio.empty() || oldAudio.size() != newAudio.size())
            {
                std::printf ("%-22s missing or of another length\n", c.name);
                within = false;
                continue;
            }
            const auto oldMid = Mid (oldAudio);
            const auto newMid = Mid (newAudio);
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
                std::printf ("%-22s %4d %10.3f %+9.3f %9.3f %s%s\n", c.name, note.key, after.frequency, cents, worst,
                             row.c_str(), ok ? "" : "  <-- beyond 1 cent / 0.5 dB");
            }
        }
        return within ? 0 : 1;
    }
}

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "render" && argc >= 3)
    {
        for (const auto& c : Cases())
        {
            if (argc > 3 && std::find (argv + 3, argv + argc, std::string (c.name)) == argv + argc)
                continue;
            const auto audio = Render (c);
            std::ofstream out (std::string (argv[2]) + "/" + c.name + ".f32", std::ios::binary);
            out.write (reinterpret_cast<const char*> (audio.data()), (std::streamsize) (audio.size() * sizeof (float)));
        }
        return 0;
    }
    if (mode == "compare" && argc == 4)
        return Compare (argv[2], argv[3]);
    std::fprintf (stderr, "usage: %s render FOLDER [CASE...] | compare OLD NEW\n", argv[0]);
    return 2;
}
