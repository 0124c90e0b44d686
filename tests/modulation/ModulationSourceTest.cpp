/*
 * Pins down how a ModulationSource record turns into numbers: once for a beat position, and per
 * sample for a playing note. The first tests build records on the stack, link or connect them by
 * raw pointer, and compare the evaluated values with ones worked out by hand. Later tests cover
 * the rule that stores a knob's number in the record, the comparison that detects a change, and
 * the text form written and read through a VeskModule on a fake API. The last test runs evaluation
 * inside an audio-thread scope and expects no allocation. The four mapped fields change meaning
 * with the kind, so expected values have to be read together with it.
 */
#include "rack_api/ModulationSource.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/VeskModule.h"
#include "state/ByteBuffer.h"
#include "state/TextTree.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
    // Sets the kind and the four fields shared by most cases and leaves the rest at their
    // defaults. The names fit the knob-like kinds; the envelopes use the same four fields as
    // levels, so an argument called floor may well be a peak.
    ModulationSource Source (int32_t kind, float value, float floor, float ceil, float curve = 0.0f)
    {
        ModulationSource s;
        s.kind = kind;
        s.value = value;
        s.floor = floor;
        s.ceil = ceil;
        s.curve = curve;
        return s;
    }

    // Asks for a single sample at 48 kHz, with offset counted in samples from the note's start.
    // The output begins at -99, outside the values the tests expect, so an evaluation that writes
    // nothing can't pass for a real 0. Pass ok when the answer itself matters, because the
    // returned number doesn't show a refusal.
    float ForNote (const ModulationSource& s, const SkelmorFrame::Voice* voice, bool* ok = nullptr, int32_t offset = 0)
    {
        float out = -99.0f;
        const bool result = EvaluateModulationSourceForNote (&s, voice, &out, 1, offset, 48000.0f, 0.0f);
        if (ok != nullptr)
            *ok = result;
        return out;
    }
}

// The phase is the beat position times the multiplier, over 16 quarter notes. At phase 0 all three
// shapes read floor, even the square and the falling ramp, which stand high just after it.
TEST (ModulationSource, OscillatorsStartAtFloorAndTheirRateIsAPowerOfTwo)
{
    for (int32_t kind : { ModulationSource::Sine, ModulationSource::Sawtooth, ModulationSource::Square })
    {
        // A floor of 0.2 instead of 0 tells a result at floor from one that was merely zeroed.
        auto s = Source (kind, 0.0f, 0.2f, 0.9f);
        EXPECT_FLOAT_EQ (EvaluateModulationSource (&s, 0.0f), 0.2f) << kind;

        s.value = -1.0f; // multiplier 0: never leaves floor
        for (float t : { 1.0f, 3.7f, 8.0f, 100.25f })
            EXPECT_FLOAT_EQ (EvaluateModulationSource (&s, t), 0.2f) << kind << " at " << t;
    }

    // One sine cycle every 16 quarter notes at multiplier 1 (value -0.0625): the top is halfway.
    auto sine = Source (ModulationSource::Sine, -0.0625f, 0.0f, 1.0f);
    EXPECT_NEAR (EvaluateModulationSource (&sine, 8.0f), 1.0f, 1e-6);
    sine.value = -0.19f; // multiplier 0
    EXPECT_FLOAT_EQ (EvaluateModulationSource (&sine, 8.0f), 0.0f);
    // 256 cycles in 16 quarter notes are 16 in one, so a cycle lasts 1/16 and its top lies at
    // 1/32. The tolerance is wider here than for the slow sine.
    sine.value = 1.0f; // multiplier 256: 16 cycles a quarter note
    EXPECT_NEAR (EvaluateModulationSource (&sine, 1.0f / 32.0f), 1.0f, 1e-4);

    // Beat 4 is phase 0.25, in the high half, and beat 12 is phase 0.75, in the low half.
    auto square = Source (ModulationSource::Square, -0.0625f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ (EvaluateModulationSource (&square, 4.0f), 1.0f);
    EXPECT_FLOAT_EQ (EvaluateModulationSource (&square, 12.0f), 0.0f);
    auto saw = Source (ModulationSource::Sawtooth, -0.0625f, 0.0f, 1.0f);
    EXPECT_NEAR (EvaluateModulationSource (&saw, 4.0f), 0.75f, 1e-6); // a falling ramp
}

// With these settings and no curve the output equals the controller's reading, which makes the
// effect of curve and mode easy to see. The record holds a pointer to the reading, so a change of
// controllerValue shows at the next evaluation without touching the record, and the float has to
// outlive it.
TEST (ModulationSource, ControllerMapsItsRangeAndCurve)
{
    float controllerValue = 0.5f;
    auto s = Source (ModulationSource::Controller, 0.5f, 0.0f, 0.5f);
    s.link = &controllerValue;
    EXPECT_FLOAT_EQ (EvaluateModulationSource (&s, 0.0f), 0.5f);
    controllerValue = 1.0f;
    EXPECT_FLOAT_EQ (EvaluateModulationSource (&s, 0.0f), 1.0f);
    controllerValue = 0.5f;
    s.curve = 0.0005f; // treated as linear
    EXPECT_FLOAT_EQ (EvaluateModulationSource (&s, 0.0f), 0.5f);
    // Two readings are needed to tell a bend from a scale: the middle has to drop below 0.5 while
    // a full reading still gives 1.
    s.curve = 0.5f; // bends down, keeps the end
    EXPECT_LT (EvaluateModulationSource (&s, 0.0f), 0.5f);
    controllerValue = 1.0f;
    EXPECT_NEAR (EvaluateModulationSource (&s, 0.0f), 1.0f, 1e-6);
    s.curve = 100.0f; // out of range: still a finite, bent response
    EXPECT_TRUE (std::isfinite (EvaluateModulationSource (&s, 0.0f)));
    s.curve = 0.0f;
    controllerValue = 0.25f;
    // Mode 1 turns the response round, so a reading of 0.25 gives 1 - 0.25 = 0.75. A mode with no
    // meaning, such as 7, yields 0.
    s.mode = 1;
    EXPECT_FLOAT_EQ (EvaluateModulationSource (&s, 0.0f), 0.75f);
    s.mode = 7;
    EXPECT_FLOAT_EQ (EvaluateModulationSource (&s, 0.0f), 0.0f);
    EXPECT_FALSE (DependsOnNote (&s));
}

// Kinds that read a voice need one that has started: a null voice, or age 0 for pitch, makes the
// call answer false. Asked without a note, through EvaluateModulationSource, Strike reads 0.
TEST (ModulationSource, NoteKindsFollowTheVoice)
{
    SkelmorFrame::Voice voice;
    voice.age = 1;
    // 63.5 is half of 127, yet at value 1 it already reaches ceil, so the full 127 has to be
    // clamped instead of going to 2.
    voice.strike = 63.5f;
    auto strike = Source (ModulationSource::Strike, 1.0f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ (ForNote (strike, &voice), 1.0f);
    voice.strike = 127.0f;
    EXPECT_FLOAT_EQ (ForNote (strike, &voice), 1.0f); // clamped
    bool ok = true;
    ForNote (strike, nullptr, &ok);
    EXPECT_FALSE (ok);
    EXPECT_FLOAT_EQ (EvaluateModulationSource (&strike, 3.0f), 0.0f);

    // Pitch 40 lands on floor and 104 on ceil. The second push shows that the newest history entry
    // is the one read.
    auto pitch = Source (ModulationSource::Pitch, 1.0f, 0.2f, 0.8f);
    PushHistory (voice.pitch, voice.pitchHead, 40.0f);
    EXPECT_FLOAT_EQ (ForNote (pitch, &voice), 0.2f);
    PushHistory (voice.pitch, voice.pitchHead, 104.0f);
    EXPECT_FLOAT_EQ (ForNote (pitch, &voice), 0.8f);
    voice.age = 0;
    ForNote (pitch, &voice, &ok);
    EXPECT_FALSE (ok);

    // Brightness: a voice of age 1 reads its newest entry only; of age 30 the 19 newest.
    auto brightness = Source (ModulationSource::Brightness, 1.0f, 0.0f, 1.0f);
    // Nineteen zeros followed by 0.25 separate the newest entry from the average. At age 1 the
    // 0.25 is read alone and doubled to 0.5; at age 30 it is averaged with 18 zeros, which gives
    // 0.25 / 19 doubled, or 0.5 / 19.
    SkelmorFrame::Voice bright;
    for (int i = 0; i < 20; ++i)
        PushHistory (bright.brightness, bright.brightnessHead, i == 19 ? 0.25f : 0.0f);
    bright.age = 1;
    EXPECT_FLOAT_EQ (ForNote (brightness, &bright), 0.5f);
    bright.age = 30;
    EXPECT_FLOAT_EQ (ForNote (brightness, &bright), 0.5f / 19.0f);

    // The voice's age is still 0 from the pitch check, yet Staccato writes its sample: it looks at
    // the legato flag and not at the histories.
    auto staccato = Source (ModulationSource::Staccato, 1.0f, 0.0f, 1.0f);
    voice.legato = true;
    EXPECT_FLOAT_EQ (ForNote (staccato, &voice), 0.0f);
    voice.legato = false;
    EXPECT_FLOAT_EQ (ForNote (staccato, &voice), 1.0f);
}

// A connected input takes the place of the record's own number, and DependsOnNote looks through
// the inputs a kind uses. The kinds differ in which inputs they ask, so Scalar and Mux give
// opposite answers for the same Strike source.
TEST (ModulationSource, InputsReplaceParametersAndNoteDrivenInputsPropagate)
{
    auto strike = Source (ModulationSource::Strike, 1.0f, 0.0f, 1.0f);
    auto scalar = Source (ModulationSource::Scalar, 0.7f, 0.0f, 1.0f);
    scalar.inputs[0] = &strike;
    EXPECT_TRUE (DependsOnNote (&scalar));
    EXPECT_FLOAT_EQ (EvaluateModulationSource (&scalar, 0.0f), 0.0f);
    SkelmorFrame::Voice voice;
    voice.age = 1;
    voice.strike = 127.0f;
    // Even with a struck voice the sample is 0: the Strike behind the input adds nothing of the
    // note's strength to the scalar.
    EXPECT_FLOAT_EQ (ForNote (scalar, &voice), 0.0f);

    auto mux = Source (ModulationSource::Mux, 0.4f, 0.6f, 1.0f);
    // Unconnected, the mux would give (0.4 + 0.6) / 2 = 0.5. The input replaces the 0.4 with 0,
    // which leaves 0.6 / 2 = 0.3.
    mux.inputs[0] = &strike; // the first input is not asked
    EXPECT_FALSE (DependsOnNote (&mux));
    EXPECT_FLOAT_EQ (EvaluateModulationSource (&mux, 0.0f), 0.3f); // (0 + B) / 2: the note input reads 0

    // Connecting a record of kind Unset doesn't displace the parameter: the result is still 1 -
    // 0.25 = 0.75.
    ModulationSource unset;
    unset.kind = ModulationSource::Unset;
    auto invert = Source (ModulationSource::Invert, 0.0f, 0.25f, 1.0f);
    invert.inputs[1] = &unset;
    EXPECT_FLOAT_EQ (EvaluateModulationSource (&invert, 0.0f), 0.75f);
}

// The array holds x and y in turn, so ten floats make five points and linkNumber counts points,
// not floats. Age 7 wraps round the five points to index 2, the pair (0.2, 0.7), from which TrailX
// takes the first number and TrailY the second.
TEST (ModulationSource, TrailsPickThePointOfTheNotesAge)
{
    const float trail[] = { 0.0f, 0.5f, 0.1f, 0.6f, 0.2f, 0.7f, 0.3f, 0.8f, 0.4f, 0.9f };
    auto trailX = Source (ModulationSource::TrailX, 1.0f, 0.0f, 1.0f);
    trailX.link = trail;
    trailX.linkNumber = 5;
    SkelmorFrame::Voice voice;
    voice.age = 7;
    EXPECT_FLOAT_EQ (ForNote (trailX, &voice), 0.2f);
    auto trailY = trailX;
    trailY.kind = ModulationSource::TrailY;
    EXPECT_FLOAT_EQ (ForNote (trailY, &voice), 0.7f);

    // A trail gives one value per call for the note's age, so a request for two samples is
    // refused.
    float two[2];
    EXPECT_FALSE (EvaluateModulationSourceForNote (&trailX, &voice, two, 2, 0, 48000.0f, 0.0f));
}

// Envelope times are seconds measured from the note's start, not lengths of segments. At 48 kHz
// the times 0.01, 0.02 and 0.03 fall on samples 480, 960 and 1440; were they lengths, the second
// breakpoint would come at 1440. No voice is needed, since the offset alone gives the position.
TEST (ModulationSource, EnvelopesRunFromTheNoteStartAndStayFinite)
{
    // For this kind the four fields are levels: start 0, first breakpoint 1, second 0.5 and final
    // 0.25, which then holds to the end of the buffer.
    auto adsr = Source (ModulationSource::ADSR, 0.0f, 1.0f, 0.5f, 0.25f);
    adsr.x1 = 0.01f;
    adsr.x2 = 0.02f;
    adsr.x3 = 0.03f;
    std::vector<float> out (2000);
    ASSERT_TRUE (EvaluateModulationSourceForNote (&adsr, nullptr, out.data(), 2000, 0, 48000.0f, 0.0f));
    EXPECT_FLOAT_EQ (out[0], 0.0f);
    EXPECT_NEAR (out[240], 0.5f, 1e-5);  // halfway up the attack
    EXPECT_NEAR (out[480], 1.0f, 1e-5);  // the first breakpoint
    EXPECT_NEAR (out[960], 0.5f, 1e-5);  // the second
    EXPECT_NEAR (out[1440], 0.25f, 1e-5);
    EXPECT_FLOAT_EQ (out[1999], 0.25f);

    // Zero-length segments and zero levels would divide by zero or take the logarithm of 0.
    for (int32_t kind : { ModulationSource::ADSR, ModulationSource::ExpEnvelope })
    {
        auto degenerate = Source (kind, 0.0f, 0.0f, 0.0f, 0.0f);
        degenerate.x1 = degenerate.x2 = degenerate.x3 = 0.0f;
        ASSERT_TRUE (EvaluateModulationSourceForNote (&degenerate, nullptr, out.data(), 64, 0, 44100.0f, 0.0f));
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE (std::isfinite (out[(size_t) i])) << kind << " at " << i;
    }

    // Starts at 0.01, peaks at 1 after 480 samples and comes down to 0.1 at 0.5 seconds, sample
    // 24000. Each call asks for one sample and moves the offset, so the position doesn't depend on
    // an earlier call.
    auto exp = Source (ModulationSource::ExpEnvelope, 0.01f, 1.0f, 0.1f);
    exp.x1 = 0.01f;
    exp.x2 = 0.5f;
    ASSERT_TRUE (EvaluateModulationSourceForNote (&exp, nullptr, out.data(), 1, 0, 48000.0f, 0.0f));
    EXPECT_NEAR (out[0], 0.01f, 1e-6);
    ASSERT_TRUE (EvaluateModulationSourceForNote (&exp, nullptr, out.data(), 1, 480, 48000.0f, 0.0f));
    EXPECT_NEAR (out[0], 1.0f, 1e-4);
    ASSERT_TRUE (EvaluateModulationSourceForNote (&exp, nullptr, out.data(), 1, 24000, 48000.0f, 0.0f));
    EXPECT_FLOAT_EQ (out[0], 0.1f);
}

// A cable has no value of its own: it yields its target's, or 0 with none. Following targets round
// a loop would never end, so CheckSourceAcyclic has to refuse the loop before anything evaluates
// it.
TEST (ModulationSource, CablesYieldTheirTargetAndMustNotLoop)
{
    auto knob = Source (ModulationSource::Scalar, 0.3f, 0.0f, 1.0f);
    ModulationSource cable;
    cable.kind = ModulationSource::Cable;
    cable.target = &knob;
    EXPECT_FLOAT_EQ (EvaluateModulationSource (&cable, 0.0f), 0.3f);
    cable.target = nullptr;
    EXPECT_FLOAT_EQ (EvaluateModulationSource (&cable, 0.0f), 0.0f);

    ModulationSource a, b;
    a.kind = b.kind = ModulationSource::Cable;
    a.target = &b;
    b.target = &a;
    // The walk records what it has seen in this list. It is cleared before each new walk so that
    // records left by the last one don't count as repeats.
    std::vector<const ModulationSource*> visited;
    EXPECT_FALSE (CheckSourceAcyclic (&a, visited));

    // Two inputs that lead to the same record fail the walk as well.
    auto shared = Source (ModulationSource::Scalar, 0.5f, 0.0f, 1.0f);
    ModulationSource c1, c2;
    c1.kind = c2.kind = ModulationSource::Cable;
    c1.target = c2.target = &shared;
    auto mux = Source (ModulationSource::Mux, 0.0f, 0.0f, 1.0f);
    mux.inputs[0] = &c1;
    visited.clear();
    EXPECT_TRUE (CheckSourceAcyclic (&mux, visited));
    mux.inputs[1] = &c2;
    visited.clear();
    EXPECT_FALSE (CheckSourceAcyclic (&mux, visited));
}

// A knob's single stored number goes to a different field for each kind. The untouched fields show
// the defaults: value 1, x1 0.25, floor 0.5 and ceil 1.
TEST (ModulationSource, StoreRuleAndChangeTest)
{
    struct Case { int32_t kind; float stored; float value; float x1; float floor; float ceil; };
    // Scalar writes value and ceil together, while Controller takes nothing. A stored 7 ends at 1,
    // the top of the range, and NaN becomes 0, so neither reaches evaluation.
    for (const auto& c : { Case { ModulationSource::Scalar, 0.4f, 0.4f, 0.25f, 0.5f, 0.4f },
                           Case { ModulationSource::AttackEnvelope, 0.4f, 1.0f, 0.4f, 0.5f, 1.0f },
                           Case { ModulationSource::FloorKnob, 0.4f, 1.0f, 0.25f, 0.4f, 1.0f },
                           Case { ModulationSource::Controller, 0.4f, 1.0f, 0.25f, 0.5f, 1.0f },
                           Case { ModulationSource::Scalar, 7.0f, 1.0f, 0.25f, 0.5f, 1.0f },
                           Case { ModulationSource::Scalar, NAN, 0.0f, 0.25f, 0.5f, 0.0f } })
    {
        ModulationSource s;
        s.kind = c.kind;
        StoreModulationValue (s, c.stored);
        EXPECT_FLOAT_EQ (s.value, c.value) << c.kind;
        EXPECT_FLOAT_EQ (s.x1, c.x1) << c.kind;
        EXPECT_FLOAT_EQ (s.floor, c.floor) << c.kind;
        EXPECT_FLOAT_EQ (s.ceil, c.ceil) << c.kind;
    }

    ModulationSource current, cached;
    EXPECT_FALSE (ModulationSourceDiffers (current, cached));
    current.x3 = 0.9f;
    EXPECT_TRUE (ModulationSourceDiffers (current, cached));
    current = cached;
    // NaN is unequal to itself, so two records that both hold it count as different on each
    // comparison.
    current.value = NAN;
    cached.value = NAN;
    EXPECT_TRUE (ModulationSourceDiffers (current, cached));
    // Both records start afresh here, because the NaN left in them would make the next comparison
    // meaningless.
    current = cached = ModulationSource();
    current.kind = cached.kind = ModulationSource::Controller;
    current.value = 0.1f; // a controller's parameters are not what its knob shows
    EXPECT_FALSE (ModulationSourceDiffers (current, cached));
    current.mode = 1;
    EXPECT_TRUE (ModulationSourceDiffers (current, cached));
}

namespace
{
    // A module wired to its own fake API and source array. The API is declared before the module
    // because members are built in that order and the module's constructor takes it. The module
    // points into this object's array, so a copied KnobModule would still use the first one's
    // sources.
    struct KnobModule
    {
        KnobModule() : module (api) { module.sources = sources; }

        FakeModuleAPI api;
        VeskModule module;
        ModulationSource sources[VeskModule::parameterCount];
    };

    std::string Written (const ByteBuffer& buffer)
    {
        int32_t depth = 0;
        return FormatIndentedText (buffer, depth);
    }

    // The caller owns the tree and has to check it for null. Callers pass temporary strings, so
    // the tree is used after its text is gone.
    std::unique_ptr<TextTreeNode> Parse (const std::string& text)
    {
        TextTreeParser parser (text.data(), (int32_t) text.size(), nullptr);
        return std::unique_ptr<TextTreeNode> (parser.ParseNode (nullptr));
    }
}

// Numbers are written with two decimals, so 0.126 becomes 0.13, and an AttackEnvelope writes x1
// instead of value. A cable writes a block that names its source's host and parameter, which the
// fake API supplies for that record.
TEST (ModuleParameterText, WritesTheStoredFieldOrTheCableBlock)
{
    KnobModule knobs;
    knobs.sources[0].value = 0.126f;
    knobs.sources[1].kind = ModulationSource::AttackEnvelope;
    knobs.sources[1].x1 = 0.5f;
    knobs.sources[2].kind = ModulationSource::Cable;
    knobs.api.cableRecord = &knobs.sources[2];
    knobs.api.cableHost = 7;
    knobs.api.cableParameter = 3;

    ByteBuffer buffer;
    WriteModuleParameter (knobs.module, buffer, "gain", 0);
    WriteModuleParameter (knobs.module, buffer, "attack", 1);
    WriteModuleParameter (knobs.module, buffer, "depth", 2);
    const auto text = Written (buffer);
    // A search backwards from position 0 can match only at the start, which makes this a prefix
    // test and leaves the block's own lines to the parse below.
    EXPECT_EQ (text.rfind ("gain : 0.13\nattack : 0.50\ndepth : Cable\n{\n", 0), 0u) << text;

    const auto cableStart = text.find ("depth");
    auto cable = Parse (text.substr (cableStart));
    ASSERT_NE (cable, nullptr) << text;
    EXPECT_EQ (cable->typeName, "Cable");
    EXPECT_EQ (ReadIntSetting (cable.get(), "host", -1), 7);
    EXPECT_EQ (ReadIntSetting (cable.get(), "parameter", -1), 3);
}

// The default record gives the kind, and with it the field a number lands in: here x1. Text that
// isn't a number reads as 0. A cable is asked of the API instead of being written into the record,
// either directly or from a source block; one that names no host is not understood.
TEST (ModuleParameterText, ReadsNumbersAndCablesInEitherForm)
{
    KnobModule knobs;
    ModulationSource attackDefault;
    attackDefault.kind = ModulationSource::AttackEnvelope;

    struct Case { const char* text; bool understood; float value; float x1; size_t cables; };
    for (const auto& c : { Case { "gain : 0.75", true, 1.0f, 0.75f, 0 },
                           Case { "gain : nonsense", true, 1.0f, 0.0f, 0 },
                           Case { "gain : Cable\n{\n host : 4\n parameter : 2\n}", true, 1.0f, 0.25f, 1 },
                           Case { "gain : {\n source : Cable\n {\n host : 5\n parameter : 1\n }\n}", true, 1.0f, 0.25f, 1 },
                           Case { "gain : Cable\n{\n source : Cable { parameter : 1 }\n}", false, 1.0f, 0.25f, 0 },
                           Case { "gain : [1, 2]", true, 1.0f, 0.0f, 0 } })
    {
        // The fake gathers cables over all calls and the record keeps its last contents, so both
        // start afresh for each case.
        knobs.api.cables.clear();
        knobs.sources[5] = ModulationSource();
        auto node = Parse (c.text);
        ASSERT_NE (node, nullptr) << c.text;
        EXPECT_EQ (ReadModuleParameter (knobs.module, *node, 5, attackDefault), c.understood) << c.text;
        EXPECT_EQ (knobs.api.cables.size(), c.cables) << c.text;
        // The record is compared just for the cases that store a number; for a cable the request
        // count above is the result.
        if (c.cables == 0 && c.understood)
        {
            EXPECT_EQ (knobs.sources[5].kind, ModulationSource::AttackEnvelope) << c.text;
            EXPECT_FLOAT_EQ (knobs.sources[5].x1, c.x1) << c.text;
        }
    }
    // The last case asks for no cable, so the list is empty and the single request below is sure
    // to come from its own call.
    EXPECT_EQ (knobs.api.cables.size(), 0u);

    auto cable = Parse ("gain : Cable\n{\n host : 4\n parameter : 2\n}");
    ReadModuleParameter (knobs.module, *cable, 9, attackDefault);
    ASSERT_EQ (knobs.api.cables.size(), 1u);
    EXPECT_EQ (knobs.api.cables[0].sourceHost, 4);
    EXPECT_EQ (knobs.api.cables[0].sourceParameter, 2);
    EXPECT_EQ (knobs.api.cables[0].targetParameter, 9);
}

// The module compares its live record with the copy kept from the last drawing. Storing a number
// makes them differ until the whole record is copied over; copying one field would not do, since
// storing into a Scalar changes two.
TEST (ModuleParameterText, ParameterChangedComparesWithTheDrawnCopy)
{
    KnobModule knobs;
    EXPECT_FALSE (knobs.module.ParameterChanged (4));
    StoreModulationValue (knobs.sources[4], 0.3f);
    EXPECT_TRUE (knobs.module.ParameterChanged (4));
    knobs.module.cachedSources[4] = knobs.sources[4];
    EXPECT_FALSE (knobs.module.ParameterChanged (4));
    EXPECT_FALSE (knobs.module.ParameterChanged (100));
}

// Setup allocates freely: the wobble table and the list of sources are built before the counter is
// reset. What is counted is the evaluation alone, over many kinds and in both forms.
TEST (ModulationSource, EvaluationAllocatesNothing)
{
    std::vector<float> wobble (ModulationSource::wobbleTableLength, 0.5f);
    float controllerValue = 0.3f;
    SkelmorFrame::Voice voice;
    voice.age = 5;
    std::vector<ModulationSource> sources;
    for (int32_t kind : { 0, 1, 2, 3, 4, 5, 10, 20, 21, 22, 25, 26, 28, 29, 30, 31, 110, 255 })
    {
        auto s = Source (kind, 0.5f, 0.2f, 0.8f, 0.3f);
        s.wobbleTable = wobble.data();
        s.link = &controllerValue;
        sources.push_back (s);
    }
    float out[128];
    AudioThreadAllocations::Reset();
    {
        // The guard's scope closes before the expectation, so what the test framework allocates
        // for itself isn't counted.
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (const auto& s : sources)
        {
            EvaluateModulationSource (&s, 12.5f);
            // The answer is ignored, since some kinds refuse a block of 128 samples; a refusal
            // must not allocate either. The offset of 640 is five such blocks.
            EvaluateModulationSourceForNote (&s, &voice, out, 128, 640, 48000.0f, 12.5f);
        }
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}
