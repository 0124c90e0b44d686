/*
 * Measures the tone stacks by their impulse responses and compares them with references worked out
 * here from the circuit or filter mathematics. The basic stack is held against three analog
 * prototypes in series, the passive one against a nodal solution of its resistor and capacitor
 * network. Measuring runs audio through a stack and leaves history in it, so the frequency tests
 * measure a copy and keep the original unplayed. Further tests cover the glide of the knobs,
 * reset, clamping and the table that turns names into stacks.
 */
#include "dsp/namamp/BasicNamToneStack.h"
#include "dsp/namamp/NamToneStack.h"
#include "dsp/namamp/ToneStackKind.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

using AudioMeasurement::Db;

namespace
{
    using Complex = std::complex<double>;
    // 32768 samples are about 0.7 s at 48 kHz, long enough for a response to die away and for a
    // reading at 5 Hz to span more than three periods.
    constexpr int responseLength = 1 << 15;

    // The stack must have no history when it comes in, as whatever still rings in it would be
    // added to the impulse response. It comes out used.
    double ResponseDb (AbstractToneStack& stack, double frequency, double rate)
    {
        std::vector<float> response (responseLength, 0.0f);
        response[0] = 1.0f;
        stack.Process (response.data(), responseLength);
        return Db (std::abs (AudioMeasurement::FrequencyResponse (response.data(), responseLength, frequency, rate)));
    }

    // Cookbook shelves and peak from their analog prototypes (f0 at s = j after the bilinear mapping).
    double ShelfOrPeakDb (int shape, double f0, double gainDb, double q, double f, double rate)
    {
        // With a = 10^(gain / 40) the full gain is a squared. The low shelf (shape 0) reaches it
        // at s = 0, the peak (1) at s = j and the high shelf (2) at infinite s, and each is 1
        // where it should leave the sound alone.
        const double a = std::pow (10.0, gainDb / 40.0), r = std::sqrt (a) / q;
        // Using the ratio of the tangents gives the analog prototype the same frequency warping as
        // a bilinear digital filter, so the two can agree to 0.01 dB even at 16 kHz.
        const Complex s (0.0, std::tan (std::numbers::pi * f / rate) / std::tan (std::numbers::pi * f0 / rate));
        const Complex h = shape == 0   ? a * (s * s + r * s + a) / (a * s * s + r * s + 1.0)
                          : shape == 1 ? (s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0)
                                       : a * (a * s * s + r * s + 1.0) / (s * s + r * s + a);
        return Db (std::abs (h));
    }

    double BasicStackDb (float bass, float middle, float treble, double f, double rate)
    {
        // Half way is 0 dB, and the full range is 20 dB either way for the bass, 15 for the middle
        // and 10 for the treble. A middle of 0.2 gives 3 * (2 - 5) = -9 dB and so takes the
        // narrower Q of 1.5. The sections are in series, so their levels in dB add.
        const double midGain = 3.0 * (10.0 * middle - 5.0);
        return ShelfOrPeakDb (0, 150.0, 4.0 * (10.0 * bass - 5.0), 0.707, f, rate)
               + ShelfOrPeakDb (1, 425.0, midGain, midGain >= 0.0 ? 0.7 : 1.5, f, rate)
               + ShelfOrPeakDb (2, 1800.0, 2.0 * (10.0 * treble - 5.0), 0.707, f, rate);
    }

    // The passive network itself, solved by nodal analysis at one frequency: the input feeds C1 to the top of the
    // treble pot and R4 to the junction of C2 and C3; the treble wiper is the output; the treble pot's lower end
    // meets C2 and the bass pot (a variable resistor) down to the top of the middle pot, whose wiper takes C3.
    Complex NetworkResponse (const ToneStack::Components& k, double bass, double middle, double treble, double f)
    {
        const Complex s (0.0, 2.0 * std::numbers::pi * f);
        // The middle pot has a logarithmic taper: 1 gives the whole resistance, 0.5 about 1.8 %
        // and 0 still 0.03 %, so the wiper never quite reaches ground.
        const double m = std::pow (10.0, 3.5 * (middle - 1.0));
        // Returns a conductance. A pot at its end leaves 0 ohms on one side, and the floor of a
        // thousandth of an ohm keeps that from dividing by zero.
        auto resistor = [] (double ohms) { return Complex (1.0 / std::max (ohms, 1e-3), 0.0); };
        // Nodes: 0 ground, 1 input (1 V), 2 treble top, 3 output, 4 treble bottom, 5 middle top, 6 R4 junction,
        // 7 middle wiper.
        struct Branch
        {
            int a, b;
            Complex y;
        };
        const Branch branches[] = {
            { 1, 2, s * k.c1 },          { 2, 3, resistor ((1.0 - treble) * k.r1) }, { 3, 4, resistor (treble * k.r1) },
            { 4, 5, resistor (bass * k.r2) }, { 5, 7, resistor ((1.0 - m) * k.r3) },  { 7, 0, resistor (m * k.r3) },
            { 1, 6, resistor (k.r4) },   { 6, 4, s * k.c2 },                          { 6, 7, s * k.c3 },
        };
        constexpr int unknowns = 6; // nodes 2..7
        // One row for each unknown node, stating that the currents into it sum to zero. The extra
        // column holds the current driven in from the 1 V input.
        Complex g[unknowns][unknowns + 1] {};
        for (const auto& branch : branches)
            for (const auto& [p, q] : { std::pair { branch.a, branch.b }, std::pair { branch.b, branch.a } })
            {
                // A branch is entered once from each end. Ground and input have known voltages and
                // need no equation, so rows exist from node 2 on.
                if (p < 2)
                    continue;
                g[p - 2][p - 2] += branch.y;
                if (q >= 2)
                    g[p - 2][q - 2] -= branch.y;
                else if (q == 1)
                    g[p - 2][unknowns] += branch.y;
            }
        // Gauss-Jordan elimination, clearing each column above and below its pivot. The largest
        // entry is taken as pivot because admittances range from tiny capacitor terms to the 1000
        // of a shorted pot, and a small pivot would lose precision.
        for (int i = 0; i < unknowns; ++i)
        {
            int pivot = i;
            for (int r = i + 1; r < unknowns; ++r)
                if (std::abs (g[r][i]) > std::abs (g[pivot][i]))
                    pivot = r;
            std::swap (g[i], g[pivot]);
            for (int r = 0; r < unknowns; ++r)
                if (r != i)
                {
                    const Complex factor = g[r][i] / g[i][i];
                    for (int c = i; c <= unknowns; ++c)
                        g[r][c] -= factor * g[i][c];
                }
        }
        // Row 1 is node 3, the output. After the elimination only its diagonal is left, so this
        // quotient is the output voltage, and with 1 V at the input it is the response itself.
        return g[1][unknowns] / g[1][1];
    }
}

TEST (BasicNamToneStack, ThreeCookbookSectionsFromTheKnobs)
{
    struct Case
    {
        float bass, middle, treble;
    };
    // 0.5 everywhere is flat; bass 1.2 is used as it is (+28 dB); a cut of the middle narrows it (Q 1.5).
    for (const double rate : { 44100.0, 48000.0 })
        for (const Case c : { Case { 0.5f, 0.5f, 0.5f }, Case { 1.0f, 1.0f, 1.0f }, Case { 0.0f, 0.0f, 0.0f },
                              Case { 1.2f, 0.5f, 0.5f }, Case { 0.3f, 0.2f, 0.9f }, Case { 0.7f, 0.8f, 0.1f } })
        {
            BasicNamToneStack stack (rate);
            stack.SetBass (c.bass);
            stack.SetMiddle (c.middle);
            stack.SetTreble (c.treble);
            for (const double f : { 30.0, 150.0, 425.0, 900.0, 1800.0, 6000.0, 16000.0 })
            {
                // Each frequency is measured on its own copy; a second impulse through the same
                // stack would meet the tail of the first.
                BasicNamToneStack fresh = stack;
                EXPECT_NEAR (ResponseDb (fresh, f, rate), BasicStackDb (c.bass, c.middle, c.treble, f, rate), 0.01)
                    << rate << " knobs " << c.bass << " " << c.middle << " " << c.treble << " at " << f;
            }
        }

    BasicNamToneStack flat (48000.0);
    EXPECT_NEAR (ResponseDb (flat, 1000.0, 48000.0), 0.0, 1e-4);
    BasicNamToneStack boosted (48000.0);
    boosted.SetBass (1.2f);
    // 4 * (12 - 5) = 28 dB. 5 Hz lies far below the shelf's 150 Hz corner, so the reading is the
    // shelf's full gain. A knob clamped to 1 would give 20 dB.
    EXPECT_NEAR (ResponseDb (boosted, 5.0, 48000.0), 28.0, 0.05);
}

TEST (BasicNamToneStack, UpdateControlsGlidesOnePercentABlockFromWhereItWasSet)
{
    // Set at once to the knob, the stack stays there while the knob does; a knob turned to 0 is followed 1 % of the
    // way a block.
    const double rate = 48000.0;
    BasicNamToneStack stack (rate);
    stack.SetBass (1.0f);
    // Setting the knob must also set the value the glide starts from. If that were still at the
    // middle, these 300 calls would begin below the full 20 dB and climb.
    for (int block = 1; block <= 300; ++block)
        stack.UpdateControls (1.0f, 0.5f, 0.5f);
    BasicNamToneStack set = stack;
    EXPECT_NEAR (ResponseDb (set, 5.0, rate), 20.0, 0.05);

    for (int block = 1; block <= 300; ++block)
    {
        stack.UpdateControls (0.0f, 0.5f, 0.5f);
        if (block == 1 || block == 100 || block == 300)
        {
            // Gliding to 0 leaves 0.99 to the power of the block count: 0.99 after one block (19.6
            // dB), 0.366 after 100 (-5.4 dB) and 0.049 after 300 (-18 dB).
            const double smoothed = std::pow (0.99, block);
            BasicNamToneStack now = stack;
            EXPECT_NEAR (ResponseDb (now, 5.0, rate), 4.0 * (10.0 * smoothed - 5.0), 0.05) << block;
        }
    }
}

// A reset forgets the audio a stack has filtered, and keeps its knobs: what follows is what a stack set to the same
// knobs and never run gives.
TEST (ToneStacks, AResetForgetsTheAudioAndKeepsTheKnobs)
{
    // One kind of each implementation, the basic stack and a passive one, since they keep their
    // history and knobs in different classes.
    for (const int kind : { ToneStackKind::basic, ToneStackKind::FromText ("TWIN") })
    {
        SCOPED_TRACE (ToneStackKind::Text (kind));
        auto played = ToneStackKind::Make (kind, 48000.0), fresh = ToneStackKind::Make (kind, 48000.0);
        for (auto* stack : { played.get(), fresh.get() })
        {
            stack->SetBass (0.8f);
            stack->SetMiddle (0.3f);
            stack->SetTreble (0.6f);
        }
        std::vector<float> noise (4096);
        // The squares modulo 977 jump about, which gives a noise-like but repeatable signal
        // without a random generator.
        for (size_t i = 0; i < noise.size(); ++i)
            noise[i] = static_cast<float> (std::sin (0.37 * static_cast<double> (i * i % 977)));
        played->Process (noise.data(), static_cast<int32_t> (noise.size()));
        played->Reset();
        std::vector<float> afterReset (512, 0.0f), afterNothing (512, 0.0f);
        afterReset[0] = afterNothing[0] = 1.0f;
        played->Process (afterReset.data(), 512);
        fresh->Process (afterNothing.data(), 512);
        // The comparison is exact, so a trace of old audio or a knob that moved in the reset
        // shows. The peak check below rules out two silent stacks that agree.
        EXPECT_EQ (afterReset, afterNothing);
        EXPECT_GT (AudioMeasurement::Peak (afterReset.data(), 512), 0.1);
    }
}

TEST (NamToneStack, EveryAmplifierFollowsItsNetwork)
{
    ASSERT_EQ (NamToneStack::Models().size(), 11u);
    struct Pots
    {
        float bass, middle, treble;
    };
    for (const double rate : { 44100.0, 48000.0 })
        for (int model = 0; model < NamToneStack::modelCount; ++model)
        {
            const auto& set = NamToneStack::Models()[static_cast<size_t> (model)];
            // The pots include both ends of their travel, where one side of a pot has no
            // resistance and the filter's coefficients are most extreme.
            for (const Pots p : { Pots { 0.5f, 0.5f, 0.5f }, Pots { 0.0f, 1.0f, 0.2f }, Pots { 1.0f, 0.0f, 1.0f },
                                  Pots { 0.8f, 0.3f, 0.6f } })
            {
                NamToneStack stack (rate);
                stack.SetModel (model);
                stack.SetBass (p.bass);
                stack.SetMiddle (p.middle);
                stack.SetTreble (p.treble);
                for (const double f : { 40.0, 120.0, 400.0, 1000.0, 2500.0, rate / 8.0 })
                {
                    NamToneStack fresh = stack;
                    const double network = Db (std::abs (NetworkResponse (set.components, p.bass, p.middle, p.treble, f)));
                    // The stack's own level, 6 times the amplifier's gain, is taken off to leave
                    // the bare network. The reference is the analog circuit at f itself, not
                    // mapped to the sample rate, so it is held to 0.5 dB, and the highest
                    // frequency is an eighth of the rate.
                    EXPECT_NEAR (ResponseDb (fresh, f, rate) - Db (6.0 * set.gain), network, 0.5)
                        << set.name << " " << rate << " pots " << p.bass << " " << p.middle << " " << p.treble
                        << " at " << f;
                }
            }
        }
}

TEST (NamToneStack, OutputScaleClampingAndGlide)
{
    const double rate = 48000.0;
    NamToneStack twin (rate), tweed (rate);
    // FromText gives a place in the list of kinds, which begins with two entries that are no
    // amplifiers; ModelIndex turns it into the amplifier number SetModel takes.
    twin.SetModel (ToneStackKind::ModelIndex (ToneStackKind::FromText ("TWIN")));
    tweed.SetModel (ToneStackKind::ModelIndex (ToneStackKind::FromText ("TWEED")));
    EXPECT_FLOAT_EQ (twin.GetOutputScale(), 6.0f);
    EXPECT_FLOAT_EQ (tweed.GetOutputScale(), 3.0f);

    // Out of range is clamped to the pot's ends.
    NamToneStack over (rate), edge (rate);
    over.SetModel (4);
    edge.SetModel (4);
    // 1.7, -3 and 2 must act as 1, 0 and 1. Comparing the seven coefficients for equality shows
    // the clamping happens before they are computed.
    over.UpdateCoefficients (1.7f, -3.0f, 2.0f);
    edge.UpdateCoefficients (1.0f, 0.0f, 1.0f);
    const auto& a = over.GetFilter().GetCoefficients();
    const auto& b = edge.GetFilter().GetCoefficients();
    EXPECT_EQ (std::vector<float> ({ a.b0, a.b1, a.b2, a.b3, a.a1, a.a2, a.a3 }),
               std::vector<float> ({ b.b0, b.b1, b.b2, b.b3, b.a1, b.a2, b.a3 }));

    // UpdateControls moves the pots 1 % a block from where they are.
    NamToneStack gliding (rate), reference (rate);
    gliding.SetModel (0);
    reference.SetModel (0);
    // The expected pot is stepped along in float, starting at the middle where a new stack stands:
    // 0.505 after one block and about 0.698 after fifty. Rounding to float at each step matters,
    // as the coefficients are compared for equality and a closed formula could differ in the last
    // bit.
    float bass = 0.5f;
    for (int block = 0; block < 50; ++block)
    {
        gliding.UpdateControls (1.0f, 0.5f, 0.5f);
        bass = static_cast<float> (0.99 * bass + 0.01);
    }
    reference.UpdateCoefficients (bass, 0.5f, 0.5f);
    EXPECT_EQ (gliding.GetFilter().GetCoefficients().b1, reference.GetFilter().GetCoefficients().b1);
    EXPECT_NE (gliding.GetFilter().GetCoefficients().b1, edge.GetFilter().GetCoefficients().b1);
}

TEST (ToneStackKind, ThirteenChoices)
{
    // A text's place in this list is its kind number: first no stack, then the basic one, then the
    // eleven amplifiers. Moving an entry changes what a stored number means.
    const std::array<std::string, 13> texts { "EQ DISABLED", "DEFAULT", "TWEED", "PRINCE", "TWIN", "BLUES", "WARSHALL",
                                              "BOOGIE", "VAX", "HUGNER", "SOLIDANO", "PEACHEY", "AMPTEK" };
    for (int kind = 0; kind < ToneStackKind::count; ++kind)
    {
        EXPECT_EQ (ToneStackKind::Text (kind), texts[static_cast<size_t> (kind)]);
        EXPECT_EQ (ToneStackKind::FromText (texts[static_cast<size_t> (kind)]), kind);
        auto stack = ToneStackKind::Make (kind, 48000.0);
        // The disabled choice is a null pointer, not a stack that passes audio through, so whoever
        // calls Make has to check the result before using it.
        if (kind == 0)
            EXPECT_EQ (stack, nullptr);
        else if (kind == 1)
            EXPECT_NE (dynamic_cast<BasicNamToneStack*> (stack.get()), nullptr);
        else
        {
            // Each passive kind builds the amplifier of the same name.
            auto* passive = dynamic_cast<NamToneStack*> (stack.get());
            ASSERT_NE (passive, nullptr) << kind;
            EXPECT_EQ (NamToneStack::Models()[static_cast<size_t> (passive->GetModel())].name,
                       texts[static_cast<size_t> (kind)]);
        }
    }
    // Just outside either end, 13 and -1 give a placeholder text instead of reading past the
    // table. The lookup by text is case-sensitive, so "Default" is unknown and gives -1, and an
    // unknown kind makes no stack.
    EXPECT_STREQ (ToneStackKind::Text (13), "?");
    EXPECT_STREQ (ToneStackKind::Text (-1), "?");
    EXPECT_EQ (ToneStackKind::FromText ("Default"), -1);
    EXPECT_EQ (ToneStackKind::Make (13, 48000.0), nullptr);
}
