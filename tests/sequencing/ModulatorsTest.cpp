// The Modulators module: its noise table, its saved state, the values a cabled knob takes from each kind, what it
// observes of the notes, and the face's handles under synthetic drags.
#include "modules/sequencing/ModulatorsModule.h"
#include "modules/sequencing/PadSynthTable.h"

#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/sequencing/ModulatorsTestAPI.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
    constexpr int host = ModulatorsTestAPI::host;
    constexpr int driver = CabledModuleAPI::driverHost;
    constexpr double rate = 48000.0;

    // Holds the module on a test host at 48000 Hz and blocks of 128 samples, the two numbers
    // behind the sample and millisecond values expected further down. Without a state argument the
    // module starts from its defaults.
    struct Rig
    {
        explicit Rig (const LoadData& state = {}) : processor (api, host, state) { processor.PrepareModule ((int) rate, 128); }
        ModulatorsModule& Module() { return processor.GetModulators(); }

        // Cables modulator k into the driver's parameter p, as a user draws it.
        ModulationSource& Cable (int32_t k, int32_t p = 0)
        {
            // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
            // so need a void function. The record handed back lives in the host's driver table, so
            // a test can keep the reference and evaluate it again after it changes the modulator
            // behind the cable.
            EXPECT_TRUE (api.ConnectCable (host, k, driver, p));
            return api.driver[(size_t) p];
        }

        std::string Saved()
        {
            ByteBuffer writer;
            EXPECT_TRUE (Module().SaveSettings (writer));
            int32_t depth = 0;
            return FormatIndentedText (writer, depth);
        }

        // Must stay declared above the processor, which is constructed from it: members are built
        // in this order and destroyed in reverse, so the host exists for the processor's whole
        // life.
        ModulatorsTestAPI api;
        ModulatorsProcessor processor;
    };

    // Parses a module block of the given lines; lives as long as the holder.
    struct SavedState
    {
        // Each line passed in must end in a newline, or the closing brace would land on the last
        // line of the block. Passing no lines still gives a block, only an empty one, which
        // LoadState tells apart from having no state.
        explicit SavedState (const std::string& lines) : text ("host 6 : Modulators\n{\n" + lines + "}")
        {
            TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
            data.state = parser.ParseNode (nullptr);
        }
        std::string text;
        TextTreePool pool;
        LoadData data;
    };

    // Evaluates one value for a note at an offset counted in samples from the note's start; voice
    // may be null for kinds that need no note, and time is the song position.
    float NoteValue (const ModulationSource& knob, const SkelmorFrame::Voice* voice, int32_t offset, float time = 1.0f)
    {
        // No test expects -99, so an evaluator that reports success without writing its result
        // still fails the comparison.
        float v = -99.0f;
        EXPECT_TRUE (EvaluateModulationSourceForNote (&knob, voice, &v, 1, offset, (float) rate, time));
        return v;
    }

    // Fills the pressure, brightness and pitch arrays with one constant each, so the expected
    // value does not depend on which element of them is read.
    SkelmorFrame::Voice Voice (int32_t age, float strike, float pressure, float brightness, float pitch)
    {
        SkelmorFrame::Voice v;
        v.age = age;
        v.strike = strike;
        std::fill (std::begin (v.pressure), std::end (v.pressure), pressure);
        std::fill (std::begin (v.brightness), std::end (v.brightness), brightness);
        std::fill (std::begin (v.pitch), std::end (v.pitch), pitch);
        return v;
    }

    // Splits at newlines and drops whatever follows the last one: "a\nb\n" gives two lines, "a\nb"
    // only the first. Saved text ends in a newline, so nothing is lost there.
    std::vector<std::string> Lines (const std::string& text)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = text.find ('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back (text.substr (start, end - start));
        return lines;
    }
}

//==============================================================================
TEST (ModulatorsNoise, TheTableIsTheGaussianBandAtRandomPhasesNormalisedTo0_7071WhateverTheAmplitude)
{
    constexpr int32_t n = PadSynthTable::size;
    // The band of the Modulators' one harmonic, as the builder must place it: centre 1/172.27, width 1/344.53.
    const double bandwidth = 1.0 / 344.53125, centre = 1.0 / 172.265625;
    // The centre is exactly twice the width, so centre minus four widths is negative and the lower
    // bound clamps to bin 0. The upper bound is six widths, 6 * n / 344.53, plus one because hi is
    // exclusive.
    const auto lo = std::max<int64_t> (0, (int64_t) ((centre - 4.0 * bandwidth) * n));
    const auto hi = std::min<int64_t> (n / 2, (int64_t) ((centre + 4.0 * bandwidth) * n + 1.0));
    EXPECT_EQ (lo, 0);
    EXPECT_EQ (hi - 1, 4565);

    std::vector<double> gaussian ((size_t) n / 2);
    for (int64_t i = lo; i < hi; ++i)
    {
        // x is the distance from the centre in widths. The cutoff is at about 3.84 widths, a
        // little inside the four widths the loop covers, so the last bins at the top stay zero. At
        // the bottom x only reaches -2 and the cutoff never applies.
        const double x = ((double) i / n - centre) / bandwidth;
        if (x * x <= 14.71280603)
            gaussian[(size_t) i] = std::exp (-x * x) / bandwidth;
    }
    // The centre falls between two bins, at about 1521.7, hence the tolerance of one bin.
    const auto peakBin = std::max_element (gaussian.begin(), gaussian.end()) - gaussian.begin();
    EXPECT_NEAR (peakBin, 1522, 1);

    PadSynthTable builder;
    // A forward real transform. With null for the memory arguments kiss_fftr allocates the plan
    // itself, so it has to be released at the end. It yields n / 2 + 1 bins, one more than the
    // Gaussian has; the last bin is not compared.
    kiss_fftr_cfg forward = kiss_fftr_alloc (n, 0, nullptr, nullptr);
    std::vector<kiss_fft_cpx> spectrum ((size_t) n / 2 + 1);
    // Two amplitudes a thousand times apart must give the same peak and the same shape, which
    // shows that the normalisation cancels the amplitude.
    for (const float amplitude : { 0.001f, 1.0f })
    {
        std::vector<float> table ((size_t) n);
        const PadHarmonic band { 1.0f, amplitude, 1200.0f };
        builder.Build (&band, &band + 1, table.data(), 172.265625, 1.0f, 1.0f, 1);
        float peak = 0.0f;
        for (float x : table)
            peak = std::max (peak, std::abs (x));
        // The divisor is the rounded 1.4142 and not the square root of two: 1 / 1.4142 is
        // 0.7071136 against 0.7071068, and the tolerance of 1e-6 is tight enough to tell them
        // apart.
        EXPECT_NEAR (peak, 1.0 / 1.4142, 1e-6) << amplitude;

        // Every bin's magnitude is the Gaussian's times one scale; the phases are free.
        kiss_fftr (forward, table.data(), spectrum.data());
        const auto magnitude = [&] (size_t i) { return std::hypot ((double) spectrum[i].r, (double) spectrum[i].i); };
        // The scale is taken at the strongest bin, where rounding of the float table weighs least.
        // The tolerance below is likewise a thousandth of the peak and not of each bin, since bins
        // that should be zero would otherwise allow no error at all.
        const double scale = magnitude ((size_t) peakBin) / gaussian[(size_t) peakBin];
        // The inverse transform reads only the real part of bin 0, so its phase is not free.
        for (size_t i = 1; i < gaussian.size(); ++i)
            ASSERT_NEAR (magnitude (i), scale * gaussian[i], 1e-3 * scale * gaussian[(size_t) peakBin]) << i;
    }
    kiss_fftr_free (forward);
}

TEST (ModulatorsNoise, TheModuleOwnsATableOfTheSameBandAndLinksItToItsWobble)
{
    Rig rig;
    const auto& table = rig.Module().NoiseTable();
    ASSERT_EQ (table.size(), (size_t) ModulationSource::wobbleTableLength);
    float peak = 0.0f;
    for (float x : table)
        peak = std::max (peak, std::abs (x));
    EXPECT_NEAR (peak, 1.0 / 1.4142, 1e-6);
    // Compares addresses, not contents: the wobble reads the module's own table through a pointer,
    // so the table must neither move nor be freed while the modulator can be evaluated.
    EXPECT_EQ (rig.Module().Modulator (3).wobbleTable, table.data());
}

//==============================================================================
TEST (ModulatorsState, AFreshModuleOffersStrikePressureBrightnessAndWobbleAndSavesThreeValuesEach)
{
    Rig rig;
    const int32_t kinds[] = { ModulationSource::Strike, ModulationSource::Pressure, ModulationSource::Brightness,
                              ModulationSource::Wobble };
    for (int32_t k = 0; k < 4; ++k)
    {
        EXPECT_EQ (rig.Module().Modulator (k).kind, kinds[k]);
        EXPECT_EQ (rig.api.states[(size_t) k], 2);
        for (int32_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ (rig.Module().Input (k, i).kind, ModulationSource::Unset);
            // A modulator reaches its four inputs through pointers to the module's own records, so
            // a cable made into such a record takes effect without any further linking.
            EXPECT_EQ (rig.Module().Modulator (k).inputs[i], &rig.Module().Input (k, i));
            EXPECT_EQ (rig.api.states[(size_t) ModulatorsModule::InputParameter (k, i)], 6);
        }
    }
    // The text fields y0, y1 and y2 hold value, floor and ceil. All three are written for each
    // kind here, even where the face has no handle for one, as with y0 of STRIKE. Only the wobble
    // starts with y1 at 0.50.
    EXPECT_EQ (rig.Saved(), "m0 : Modulator\n{\n   kind : Strike\n   y0 : 0.50\n   y1 : 0.00\n   y2 : 0.50\n}\n"
                            "m1 : Modulator\n{\n   kind : Pressure\n   y0 : 0.50\n   y1 : 0.00\n   y2 : 0.50\n}\n"
                            "m2 : Modulator\n{\n   kind : Brightness\n   y0 : 0.50\n   y1 : 0.00\n   y2 : 0.50\n}\n"
                            "m3 : Modulator\n{\n   kind : Wobble\n   y0 : 0.50\n   y1 : 0.50\n   y2 : 0.50\n}\n");
}

TEST (ModulatorsState, AWobbleWithACabledFrequencySavesElevenLinesAndComesBackCabled)
{
    Rig rig;
    rig.Module().ChangeKind (0, ModulationSource::Wobble);
    ASSERT_TRUE (rig.api.ConnectCable (driver, 2, host, ModulatorsModule::InputParameter (0, 1)));
    const auto lines = Lines (rig.Saved());
    // Guards the begin() + 11 below, which would run past the end of a shorter list.
    ASSERT_GE (lines.size(), 11u);
    const std::vector<std::string> expected { "m0 : Modulator", "{", "   kind : Wobble", "   y0 : 0.50",
                                              "   y1 : Cable", "   {", "      host : 3", "      parameter : 2",
                                              "   }", "   y2 : 0.50", "}" };
    EXPECT_EQ (std::vector<std::string> (lines.begin(), lines.begin() + 11), expected);

    // An ADSR writes its breakpoints' times as plain numbers between the levels.
    rig.Module().ChangeKind (1, ModulationSource::ADSR);
    const auto adsr = Lines (rig.Saved());
    EXPECT_EQ (std::vector<std::string> (adsr.begin() + 11, adsr.begin() + 22),
               (std::vector<std::string> { "m1 : Modulator", "{", "   kind : ADSR", "   y0 : 1.00", "   x1 : 0.25",
                                           "   y1 : 0.50", "   x2 : 0.50", "   y2 : 1.00", "   x3 : 1.00",
                                           "   y3 : 0.15", "}" }));

    // The round trip goes through a second host and module, so each pointer compared below has to
    // have been made anew: the wobble's to the loaded module's table, the cable's target to the
    // loaded host's driver record.
    SavedState saved (rig.Saved());
    Rig loaded (saved.data);
    EXPECT_EQ (loaded.Module().Modulator (0).kind, ModulationSource::Wobble);
    EXPECT_EQ (loaded.Module().Modulator (0).wobbleTable, loaded.Module().NoiseTable().data());
    const auto& input = loaded.Module().Input (0, 1);
    ASSERT_EQ (input.kind, ModulationSource::Cable);
    EXPECT_EQ (input.target, &loaded.api.driver[2]);
    EXPECT_EQ (loaded.Module().Modulator (1).kind, ModulationSource::ADSR);
    // Saving what was loaded gives the same text, which also covers the fields not compared one by
    // one above.
    EXPECT_EQ (loaded.Saved(), rig.Saved());
}

TEST (ModulatorsState, LoadCases)
{
    // One block given to modulator 0 and what it must become: y0 and y1 are the expected value and
    // floor, and savedKind is the name written on the next save, which may differ from the one
    // read.
    struct Case
    {
        const char* name;
        std::string lines;
        int32_t kind;
        float y0, y1;
        std::string savedKind;
    };
    // An absent value takes the kind's default, while one that is present but unusable becomes 0.
    // Mux shows both: with a broken y1 it loads as 1.0 and 0.0, with a broken y0 as 0.0 and 0.5. A
    // kind name that is not recognised gives Scalar, saved as "Off".
    const Case cases[] = {
        { "an old saw name", "m0 : Modulator\n{\nkind : Sawtooth\ny0 : 0.25\n}\n", ModulationSource::Sawtooth, 0.25f, 0.0f, "Saw" },
        { "case matters", "m0 : Modulator\n{\nkind : sine\n}\n", ModulationSource::Scalar, 0.0f, 0.5f, "Off" },
        { "a cable without parameter", "m0 : Modulator\n{\nkind : Mux\ny1 : Cable\n{\nhost : 3\n}\n}\n",
          ModulationSource::Mux, 1.0f, 0.0f, "Mux" },
        { "a cable to parameter 100", "m0 : Modulator\n{\nkind : Mux\ny0 : Cable\n{\nhost : 3\nparameter : 100\n}\n}\n",
          ModulationSource::Mux, 0.0f, 0.5f, "Mux" },
        { "a cable from no host", "m0 : Modulator\n{\nkind : Mux\ny0 : Cable\n{\nhost : 77\nparameter : 1\n}\n}\n",
          ModulationSource::Mux, 0.0f, 0.5f, "Mux" },
        { "staccato", "m0 : Modulator\n{\nkind : Staccato\ny0 : 0.75\n}\n", ModulationSource::Staccato, 0.75f, 0.5f,
          "Staccato" },
        { "sourced", "m0 : Modulator\n{\nkind : Sourced\n}\n", ModulationSource::Scalar, 0.0f, 0.5f, "Off" },
        { "a number that does not parse", "m0 : Modulator\n{\nkind : Invert\ny1 : high\n}\n", ModulationSource::Invert,
          1.0f, 0.0f, "Invert" },
    };
    for (const auto& c : cases)
    {
        SavedState saved (c.lines);
        Rig rig (saved.data);
        const auto& m = rig.Module().Modulator (0);
        EXPECT_EQ (m.kind, c.kind) << c.name;
        EXPECT_FLOAT_EQ (m.value, c.y0) << c.name;
        EXPECT_FLOAT_EQ (m.floor, c.y1) << c.name;
        // A cable that cannot be resolved must leave no half-made link, so the inputs stay Unset
        // in each case, the cabled ones included.
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_EQ (rig.Module().Input (0, i).kind, ModulationSource::Unset) << c.name;
        // Index 2 is the kind line, after the modulator's name and its opening brace.
        EXPECT_EQ (Lines (rig.Saved())[2], "   kind : " + c.savedKind) << c.name;
    }

    // A Staccato modulator keeps its kind through a round trip; its kind list shows it as OFF.
    SavedState staccato ("m0 : Modulator\n{\nkind : Staccato\n}\n");
    // Staccato has no entry among the twelve of the kind list, so showing OFF must not write
    // Scalar back into the modulator; loading, saving and loading again proves that it does not.
    Rig first (staccato.data);
    SavedState again (first.Saved());
    Rig second (again.data);
    EXPECT_EQ (second.Module().Modulator (0).kind, ModulationSource::Staccato);
    EXPECT_EQ (second.Module().selectors[0].ItemText (second.Module().selectors[0].Current()), "OFF");

    // A block without one kind value keeps its modulator but takes its place; a fifth block is ignored.
    SavedState blocks ("a : Modulator\n{\ny0 : 0.3\n}\nb : Modulator\n{\nkind : Invert\n}\n"
                       "c : Modulator\n{\nkind : Mux\n}\nd : Modulator\n{\nkind : ADSR\n}\n"
                       "e : Modulator\n{\nkind : Sine\n}\n");
    // The blocks are named a to e and not m0 to m3, so it is the position in the file that picks
    // the modulator. The first keeps the fresh module's Strike because its block names no kind,
    // yet b still goes to modulator 1.
    Rig five (blocks.data);
    EXPECT_EQ (five.Module().Modulator (0).kind, ModulationSource::Strike);
    EXPECT_EQ (five.Module().Modulator (1).kind, ModulationSource::Invert);
    EXPECT_EQ (five.Module().Modulator (2).kind, ModulationSource::Mux);
    EXPECT_EQ (five.Module().Modulator (3).kind, ModulationSource::ADSR);

    // LoadState answers whether there was a state block at all.
    SavedState empty ("");
    // An empty block counts as a state, so the answer is true; only a LoadData without any node
    // gives false.
    EXPECT_TRUE (five.Module().LoadState (empty.data));
    EXPECT_FALSE (five.Module().LoadState (LoadData {}));
}

//==============================================================================
TEST (ModulatorsThroughCables, OscillatorsFollowTheSongPosition)
{
    Rig rig;
    auto& module = rig.Module();
    const auto& knob = rig.Cable (0);
    const double y1 = 0.2, y2 = 0.9;
    for (const int32_t kind : { ModulationSource::Sine, ModulationSource::Sawtooth, ModulationSource::Square })
        for (const float y0 : { 0.0f, 0.25f, 0.5f })
        {
            // The kind has to be set first, because ChangeKind puts the new kind's defaults into
            // the values and would undo the assignments below.
            module.ChangeKind (0, kind);
            module.Modulator (0).value = y0;
            module.Modulator (0).floor = (float) y1;
            module.Modulator (0).ceil = (float) y2;
            // y0 picks a power of two in eight steps: 0 gives 1 cycle, 0.25 gives 4 and 0.5 gives
            // 16 per sixteen units of song position.
            const double cycles = std::round (std::exp2 (std::round (8.0 * y0)));
            // The positions keep clear of the jumps of the saw and the square at all three speeds,
            // where a rounding error would flip the result. The last, 21.45, lies in the second
            // span of sixteen and so tests the wrap.
            for (const double x : { 0.7, 3.1, 7.3, 13.9, 21.45 })
            {
                const double p = x / 16.0 - std::floor (x / 16.0);
                double shape = 0.0;
                // The sine begins its cycle at MIN. The other two run on 1 - p and so start high:
                // with one cycle the saw falls from MAX to MIN, and the square is 1 at p = 0.1,
                // from floor (1.8), and 0 at p = 0.6, from floor (0.8).
                if (kind == ModulationSource::Sine)
                    shape = (std::sin (2.0 * std::numbers::pi * cycles * p - std::numbers::pi / 2.0) + 1.0) / 2.0;
                else if (kind == ModulationSource::Sawtooth)
                    shape = cycles * (1.0 - p) - std::floor (cycles * (1.0 - p));
                else
                    shape = std::fmod (std::floor (2.0 * cycles * (1.0 - p)), 2.0);
                const double expected = y1 + (y2 - y1) * shape;
                EXPECT_NEAR (EvaluateModulationSource (&knob, (float) x), expected, 2e-4) << kind << " " << y0 << " " << x;
                // The per-note path without a voice must agree with the plain one, since an
                // oscillator depends only on the song position.
                EXPECT_NEAR (NoteValue (knob, nullptr, 0, (float) x), expected, 2e-4);
            }
        }
}

TEST (ModulatorsThroughCables, AnADSRIsStraightSegmentsFromTheNoteStart)
{
    Rig rig;
    // The reference is taken before ChangeKind and used after it, which relies on the kind being
    // changed in place.
    auto& m = rig.Module().Modulator (1);
    rig.Module().ChangeKind (1, ModulationSource::ADSR);
    // For an ADSR the fields pair up as points: value is the level at the start, then (x1, floor),
    // (x2, ceil) and (x3, curve), with the times in seconds.
    m.value = 0.2f;
    m.x1 = 0.1f;
    m.floor = 1.0f;
    m.x2 = 0.3f;
    m.ceil = 0.5f;
    m.x3 = 0.6f;
    m.curve = 0.4f;
    const auto& knob = rig.Cable (1);
    // Works in samples, with breakpoints at 4800, 14400 and 28800. At 9600, halfway along the
    // second segment, the level is 1.0 - 0.5 * 0.5 = 0.75. Past the last breakpoint the level
    // stays at 0.4.
    const auto closedForm = [] (double a)
    {
        const double t1 = 0.1 * rate, t2 = 0.3 * rate, t3 = 0.6 * rate;
        if (a <= t1)
            return 0.2 + (1.0 - 0.2) * a / t1;
        if (a <= t2)
            return 1.0 + (0.5 - 1.0) * (a - t1) / (t2 - t1);
        if (a <= t3)
            return 0.5 + (0.4 - 0.5) * (a - t2) / (t3 - t2);
        return 0.4;
    };
    for (const int32_t a : { 0, 2400, 4800, 9600, 20000, 28800, 40000 })
        EXPECT_NEAR (NoteValue (knob, nullptr, a), closedForm (a), 1e-5) << a;
    // Without a note the song position knows no envelope.
    EXPECT_EQ (EvaluateModulationSource (&knob, 2.0f), 0.0f);
}

TEST (ModulatorsThroughCables, NoteFeaturesAreShapedByTheCurveBetweenMinAndMax)
{
    Rig rig;
    const auto& knob = rig.Cable (0);
    const auto curve = [] (double v, double c)
    {
        // Bends a feature in the range 0 to 2 and keeps both ends: v = 0 gives 0 and v = 2 gives 2
        // for whatever c. As c nears 0 the fraction tends to v but becomes 0 / 0, hence the
        // separate case.
        return std::abs (c) < 0.001 ? v : 2.0 * (std::exp (10.0 * c * v) - 1.0) / (std::exp (20.0 * c) - 1.0);
    };
    struct Case
    {
        int32_t kind;
        float y1, y2, y3;
        double feature;
    };
    const auto voice = Voice (30, 80.0f, 0.5f, 0.35f, 64.0f);
    // Each feature is written as the evaluator must derive it from the voice above. The pressure
    // of 0.5 counts as 1, so its feature is 2 / 127 and not 1 / 127; pitch 64 gives 24 / 64 =
    // 0.375, which between 0.3 and 0.8 comes to 0.4875.
    const Case cases[] = {
        { ModulationSource::Strike, 0.1f, 0.9f, 0.3f, 2.0 * 80.0 / 127.0 },
        { ModulationSource::Strike, 0.1f, 0.9f, -0.4f, 2.0 * 80.0 / 127.0 },
        { ModulationSource::Pressure, 0.2f, 0.6f, 0.0f, 2.0 * 1.0 / 127.0 },
        { ModulationSource::Brightness, 0.0f, 1.0f, 0.1f, 2.0 * 0.35 },
        { ModulationSource::Pitch, 0.3f, 0.8f, 0.0f, (64.0 - 40.0) / 64.0 },
    };
    for (const auto& c : cases)
    {
        auto& m = rig.Module().Modulator (0);
        rig.Module().ChangeKind (0, c.kind);
        m.floor = c.y1;
        m.ceil = c.y2;
        m.curve = c.y3;
        // The clamp matters, because a feature can reach 2. Strike with curve -0.4 bends 1.26 to
        // about 1.99, and 0.1 + 0.8 * 1.99 is 1.69, held at 1. With curve 0.3 the same strike
        // gives about 0.27.
        const double expected = std::clamp (c.y1 + (c.y2 - c.y1) * curve (c.feature, c.y3), 0.0, 1.0);
        EXPECT_NEAR (NoteValue (knob, &voice, 0), expected, 1e-5) << c.kind << " " << c.y3;
        // Without a note the result is 0 and not MIN, even where MIN is above 0.
        EXPECT_EQ (EvaluateModulationSource (&knob, 1.0f), 0.0f);
    }
}

TEST (ModulatorsThroughCables, MuxAndInvertFollowTheirInputsAndCabledInputsReplaceThem)
{
    Rig rig;
    auto& module = rig.Module();
    const auto& knob = rig.Cable (0);
    module.ChangeKind (0, ModulationSource::Mux);
    module.Modulator (0).value = 0.3f;
    module.Modulator (0).floor = 0.8f;
    // A mux is the mean of its two inputs: (0.3 + 0.8) / 2.
    EXPECT_NEAR (EvaluateModulationSource (&knob, 1.0f), 0.55, 1e-6);

    // Input A fed by modulator 1, a sine at MIN 0.1 and MAX 0.5 that starts a cycle at MIN.
    module.ChangeKind (1, ModulationSource::Sine);
    module.Modulator (1).floor = 0.1f;
    module.Modulator (1).ceil = 0.5f;
    ASSERT_TRUE (rig.api.ConnectCable (host, 1, host, ModulatorsModule::InputParameter (0, 0)));
    // At position 16 the sine has just begun a cycle and stands at its MIN of 0.1, which takes the
    // place of the stored 0.3. The second input is still the plain 0.8, so the mean is 0.45.
    EXPECT_NEAR (EvaluateModulationSource (&knob, 16.0f), (0.1 + 0.8) / 2.0, 1e-5);
    EXPECT_NEAR (NoteValue (knob, nullptr, 0, 16.0f), (0.1 + 0.8) / 2.0, 1e-5);

    module.ChangeKind (0, ModulationSource::Invert);
    module.Modulator (0).floor = 0.3f;
    // Invert reads its input from floor, not from value: 1 - 0.3. Once that input is cabled, the
    // driver's 0.25 replaces the 0.3 and the result becomes 0.75.
    EXPECT_NEAR (EvaluateModulationSource (&knob, 1.0f), 0.7, 1e-6);
    StoreModulationValue (rig.api.driver[5], 0.25f);
    ASSERT_TRUE (rig.api.ConnectCable (driver, 5, host, ModulatorsModule::InputParameter (0, 1)));
    EXPECT_NEAR (EvaluateModulationSource (&knob, 1.0f), 0.75, 1e-6);
}

TEST (ModulatorsThroughCables, WobbleReadsTheNoiseTableAndItsSpeedCrossFades)
{
    Rig rig;
    auto& module = rig.Module();
    const auto& knob = rig.Cable (3);
    const auto& table = module.NoiseTable();
    // At the song position as a knob is evaluated: in single precision.
    const auto noise = [&] (double speed, double x)
    {
        const long n = (long) table.size();
        const double t = (double) (float) x;
        // The table advances 44100 / 256 entries per unit of song position at speed 1, so position
        // 17.2 reads entry 2963. Adding n before the second modulo keeps the index in range for
        // negative positions too.
        return (double) table[(size_t) (((std::lround (speed * 44100.0 * t / 256.0) % n) + n) % n)];
    };
    auto& m = module.Modulator (3);
    // Depth 0.4 around a middle of 0.45. The table peaks at 0.7071 and a blend cannot exceed it,
    // so the result stays between about 0.17 and 0.73 and no limit at 0 or 1 can hide an error.
    m.value = 0.4f;
    m.ceil = 0.45f;
    for (const float speed : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
        for (const double x : { 0.3, 17.2, 1000.6 })
        {
            m.floor = speed;
            // Three read speeds are blended in pairs: a setting of 0 reads only at 0.5, the middle
            // only at 1.0 and a setting of 1 only at 1.5. At 0.25 and 0.75 the two neighbours
            // count half each.
            double mixed;
            if (speed > 0.5f)
            {
                const double s = speed - 0.5;
                mixed = 2.0 * s * noise (1.5, x) + (1.0 - 2.0 * s) * noise (1.0, x);
            }
            else
                mixed = 2.0 * speed * noise (1.0, x) + (1.0 - 2.0 * speed) * noise (0.5, x);
            EXPECT_NEAR (EvaluateModulationSource (&knob, (float) x), 0.45 + 0.4 * mixed, 1e-5) << speed << " " << x;
        }
}

//==============================================================================
TEST (ModulatorsObservation, TheStrongestVoiceAndItsAgeReachTheFace)
{
    Rig rig;
    auto& module = rig.Module();
    SkelmorFrame frame;
    frame.count = 2;
    frame.voices[0] = Voice (5, 10.0f, 0.5f, 0.0f, 50.0f);
    frame.voices[1] = Voice (7, 20.0f, 0.9f, 0.0f, 52.0f);
    module.ObserveFrame (&frame);
    // Pressures at most 1 all count as 1: the first voice stays.
    EXPECT_EQ (module.ReadObservation().voice.age, 5);

    // Pressure 5 beats 2, and of the two voices at 5 the earlier one wins, so age 11 is expected
    // and not 9.
    frame.count = 3;
    frame.voices[0] = Voice (5, 10.0f, 2.0f, 0.0f, 50.0f);
    frame.voices[1] = Voice (11, 20.0f, 5.0f, 0.0f, 52.0f);
    frame.voices[2] = Voice (9, 30.0f, 5.0f, 0.0f, 55.0f);
    module.ObserveFrame (&frame);
    const auto& seen = module.ReadObservation();
    EXPECT_EQ (seen.voice.age, 11);
    EXPECT_FLOAT_EQ (seen.voice.strike, 20.0f);
    // The age counts blocks and its first block stands for time zero: (11 - 1) * 128 samples at
    // 48000 Hz are 26.67 ms.
    EXPECT_NEAR (seen.noteAge, (11.0 * 128.0 - 128.0) / rate * 1000.0, 1e-4);

    // The old voices are still in the array; only the count says there are none. The observation
    // must then fall back to an empty voice with age 0, which the same formula turns into one
    // block before zero, -2.67 ms.
    frame.count = 0;
    module.ObserveFrame (&frame);
    EXPECT_EQ (module.ReadObservation().voice.age, 0);
    EXPECT_EQ (module.ReadObservation().voice.string, -1);
    EXPECT_NEAR (module.ReadObservation().noteAge, -128.0 / rate * 1000.0, 1e-4);

    // The notes pass unchanged.
    EXPECT_EQ (module.Process (nullptr, &frame, nullptr), &frame);
}

//==============================================================================
namespace
{
    // The face drawn in a 600 by 400 sprite: row k spans x 24..420 and y 56 + 88k .. 120 + 88k; its hit area reaches
    // 19.8 pixels left and right and 3.2 pixels above and below.
    struct FaceRig : Rig
    {
        FaceRig()
        {
            Module().renderLoop = &loop;
            Module().DrawHeader ("Modulators");
        }
        // Renders one frame per mouse state. The recorded areas and layers are cleared before
        // each, so what a test reads afterwards belongs to the last frame alone.
        void Play (const std::vector<MouseState>& frames)
        {
            for (const auto& mouse : frames)
            {
                loop.parameterAreas.clear();
                for (auto& layer : loop.layers)
                    layer.clear();
                Module().Render (Rect (0.0f, 0.0f, 600.0f, 400.0f), mouse, loop);
            }
        }
        // Press at (x, y), drag to (toX, toY), release there.
        void Drag (int x, int y, int toX, int toY)
        {
            // A release is a state with no button down at the final position; it ends the gesture,
            // so that the next press can take hold of another handle.
            MouseState release;
            release.x = toX;
            release.y = toY;
            Play ({ Gesture::Press (x, y), Gesture::Drag (x, y, toX - x, toY - y), release });
        }
        FakeRenderLoop loop;
    };

    // A row is 64 pixels high, so a level v is drawn at RowTop + 64 * (1 - v): 0.5 lies at + 32
    // and 0 at + 64. The columns are truncated to whole pixels.
    constexpr int RowTop (int k) { return 56 + 88 * k; }
    constexpr int RowX (double cx) { return (int) (24.0 + 396.0 * cx); }
}

TEST (ModulatorsFace, DragsToTheEdgesOfTheHitAreaClampPerKind)
{
    FaceRig rig;
    auto& module = rig.Module();
    // WOBBLE's DEPTH (y0 0.5) to the bottom of the hit area: 0.
    rig.Drag (RowX (0.2), RowTop (3) + 32, RowX (0.2), RowTop (3) + 67);
    // Offset 67 is three pixels below the row and would mean -0.047, which DEPTH does not allow.
    EXPECT_EQ (module.Modulator (3).value, 0.0f);

    // SINE's FREQ there goes a little below 0; beyond the hit area nothing is edited.
    module.ChangeKind (3, ModulationSource::Sine);
    // The same drag leaves FREQ at -3 / 64 = -0.047, inside the tolerance around -0.05.
    rig.Drag (RowX (0.2), RowTop (3) + 32, RowX (0.2), RowTop (3) + 67);
    EXPECT_NEAR (module.Modulator (3).value, -0.05f, 0.0035f);
    rig.Play ({ Gesture::Press (RowX (0.2), RowTop (3) + 60), Gesture::Drag (RowX (0.2), RowTop (3) + 60, 0, 40) });
    EXPECT_NEAR (module.Modulator (3).value, -0.05f, 0.0035f);
    // Ends the drag above, which had no release of its own; the button would otherwise still count
    // as held in the next gesture.
    rig.Play ({ MouseState { 0, RowX (0.2), RowTop (3) + 55 } });

    // SINE's MIN (y1 0) to the bottom: 0.01; STRIKE's MIN there: 0.
    rig.Drag (RowX (0.5), RowTop (3) + 62, RowX (0.5), RowTop (3) + 67);
    EXPECT_FLOAT_EQ (module.Modulator (3).floor, 0.01f);
    rig.Drag (RowX (0.35), RowTop (0) + 62, RowX (0.35), RowTop (0) + 67);
    EXPECT_FLOAT_EQ (module.Modulator (0).floor, 0.0f);

    // ADSR's A (0.25 s, 0.5): left of the row 0.01 s, right of it one second.
    module.ChangeKind (1, ModulationSource::ADSR);
    // x = 8 lies left of the row but within its hit area and would be a time of -0.04, so it stops
    // at 0.01.
    rig.Drag (RowX (0.25), RowTop (1) + 32, 8, RowTop (1) + 32);
    EXPECT_FLOAT_EQ (module.Modulator (1).x1, 0.01f);
    // Starts where the previous drag left the handle, at 0.01, so the two drags cannot be swapped.
    // x = 438 would be 1.045 and stops at 1; a height of + 16 is the level 0.75.
    rig.Drag (RowX (0.01), RowTop (1) + 32, 438, RowTop (1) + 16);
    EXPECT_FLOAT_EQ (module.Modulator (1).x1, 1.0f);
    EXPECT_NEAR (module.Modulator (1).floor, 0.75f, 0.01f);
}

TEST (ModulatorsFace, DraggingACabledHandleRemovesItsCableAndChoosingAKindClearsThem)
{
    FaceRig rig;
    auto& module = rig.Module();
    StoreModulationValue (rig.api.driver[2], 0.5f);
    ASSERT_TRUE (rig.api.ConnectCable (driver, 2, host, ModulatorsModule::InputParameter (3, 0)));
    // The handle sits at the cable's value; the first edited frame frees the input.
    rig.Play ({ Gesture::Press (RowX (0.2), RowTop (3) + 32) });
    EXPECT_EQ (module.Input (3, 0).kind, ModulationSource::Cable);
    // The edit starts from the cable's 0.5, and sixteen pixels up add 16 / 64, which gives 0.75.
    // The press alone, a frame earlier, has left the cable in place.
    rig.Play ({ Gesture::Drag (RowX (0.2), RowTop (3) + 32, 0, -16) });
    EXPECT_EQ (module.Input (3, 0).kind, ModulationSource::Unset);
    EXPECT_NEAR (module.Modulator (3).value, 0.75f, 1e-5f);

    for (int32_t i = 0; i < 3; ++i)
        ASSERT_TRUE (rig.api.ConnectCable (driver, i, host, ModulatorsModule::InputParameter (2, i)));
    // Entry 8 of the kind list is SINE. Choosing it must replace the values with the sine's
    // defaults as well as free the inputs.
    module.selectors[2].DoAction (8);
    const auto& m = module.Modulator (2);
    EXPECT_EQ (m.kind, ModulationSource::Sine);
    EXPECT_FLOAT_EQ (m.value, 0.5f);
    EXPECT_FLOAT_EQ (m.floor, 0.0f);
    EXPECT_FLOAT_EQ (m.ceil, 1.0f);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ (module.Input (2, i).kind, ModulationSource::Unset);
}

TEST (ModulatorsFace, HandlesSocketsAndTheKindList)
{
    FaceRig rig;
    auto& module = rig.Module();
    module.ChangeKind (1, ModulationSource::Staccato);
    rig.Play ({ MouseState {} });
    std::vector<int32_t> parameters;
    for (const auto& area : rig.loop.parameterAreas)
        parameters.push_back (area.parameter);
    // Sorted so that the order of drawing does not matter. Outputs are parameters 0 to 3 and input
    // i of modulator k is 4 + 4 * k + i, so BRIGHTNESS, modulator 2, with its MIN and MAX gives 13
    // and 14.
    std::sort (parameters.begin(), parameters.end());
    // Rows: STRIKE (MIN, MAX), STACCATO (none), BRIGHTNESS (MIN, MAX), WOBBLE (DEPTH, FREQ, MID); four outputs.
    EXPECT_EQ (parameters, (std::vector<int32_t> { 0, 1, 2, 3, 5, 6, 13, 14, 16, 17, 18 }));
    EXPECT_EQ (module.selectors[1].ItemText (module.selectors[1].Current()), "OFF");

    const std::vector<std::string> items { "OFF", "ADSR", "STRIKE", "PRESSURE", "BRIGHTNESS", "PITCH",
                                           "WOBBLE", "MUX", "SINE", "SAW", "SQUARE", "INVERT" };
    // Choosing an entry and asking for the current one must return the same index, so the mapping
    // from entry to kind has to be reversible for all twelve.
    for (int32_t i = 0; i < 12; ++i)
    {
        EXPECT_EQ (module.selectors[0].ItemText (i), items[(size_t) i]);
        module.selectors[0].DoAction (i);
        EXPECT_EQ (module.selectors[0].Current(), i);
    }

    // Every socket is an output socket.
    RecordingTexture socket;
    module.DrawParameter (0, &socket, true);
    ASSERT_EQ (socket.calls.size(), 1u);
    EXPECT_EQ (socket.calls[0].operation, "DrawSocket");
    EXPECT_EQ (socket.calls[0].numbers, (std::vector<double> { 1.0, 1.0 }));
}

TEST (ModulatorsFace, SetModulatorPointClampsByKind)
{
    struct Case
    {
        int32_t kind;
        int32_t point;
        float x, y;
        float expectX, expectY;
        // Which point the result is read from: 1 is (x1, floor), 2 is (x2, ceil) and 3 is (x3,
        // curve). Slot 0 of the arrays below is only a filler that keeps these indices direct.
        int32_t field;
    };
    // The limits depend on both kind and point: WOBBLE allows a level of 0 at point 1 but not
    // below 0.01 at point 2. The attack envelope's first point goes to level 1 although 0.2 is
    // asked for, the unknown point 7 lands on point 1, and Staccato ends at 0.25 and 0.5 whatever
    // this case asks.
    const Case cases[] = {
        { ModulationSource::Strike, 2, -1.0f, 2.0f, 0.0f, 1.0f, 2 },
        { ModulationSource::ADSR, 3, 0.0f, 0.0f, 0.01f, 0.01f, 3 },
        { ModulationSource::Wobble, 1, 0.0f, 0.0f, 0.01f, 0.0f, 1 },
        { ModulationSource::Wobble, 2, 0.0f, 0.0f, 0.01f, 0.01f, 2 },
        { ModulationSource::AttackEnvelope, 1, 0.5f, 0.2f, 0.5f, 1.0f, 1 },
        { ModulationSource::Sine, 7, 2.0f, -3.0f, 1.0f, 0.01f, 1 },
        { ModulationSource::Staccato, 1, 0.7f, 0.7f, 0.25f, 0.5f, 1 },
    };
    for (const auto& c : cases)
    {
        // A new record for each case, so no value can carry over from the one before. Its kind is
        // not set here, because SetModulatorPoint has to store that too.
        ModulationSource s;
        SetModulatorPoint (s, c.kind, c.point, c.x, c.y);
        const float xs[] = { 0.0f, s.x1, s.x2, s.x3 };
        const float ys[] = { 0.0f, s.floor, s.ceil, s.curve };
        EXPECT_EQ (s.kind, c.kind);
        EXPECT_FLOAT_EQ (xs[c.field], c.expectX) << c.kind << " " << c.point;
        EXPECT_FLOAT_EQ (ys[c.field], c.expectY) << c.kind << " " << c.point;
    }
}
