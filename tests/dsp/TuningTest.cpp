/*
 * Checks how scale text and keyboard-mapping text turn into key frequencies. The tests parse
 * strings in the two formats, join the results in a TuningTable and read keys back through Pitch,
 * which turns hertz into fractional key numbers so that expectations can be written as distances
 * from key 60. Malformed text, and a scale and mapping that don't fit each other, must end in a
 * TuningError.
 */
#include "dsp/tuning/KeyboardMapping.h"
#include "dsp/tuning/ScalaScale.h"
#include "dsp/tuning/TuningError.h"
#include "dsp/tuning/TuningTable.h"
#include "dsp/tuning/TuningText.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace
{
    using namespace tuning;

    // Inverts equal temperament: 440 Hz gives 69 and 220 Hz gives 57. A silent key has frequency
    // 0, whose logarithm is minus infinity, so such keys are compared through Frequency instead.
    double Pitch (const TuningTable& table, int key)
    {
        return 69.0 + 12.0 * std::log2 (table.Frequency (key) / 440.0);
    }

    std::string EqualDivisions (int n)
    {
        std::string text = "! " + std::to_string (n) + "edo.scl\n!\n" + std::to_string (n) + " equal divisions\n "
                           + std::to_string (n) + "\n!\n";
        // The starting tone isn't listed, so the loop runs from 1 and ends on the period, 1200
        // cents. to_string prints a decimal point, which marks the number as cents rather than a
        // ratio: n = 5 writes 240.000000 first.
        for (int i = 1; i <= n; ++i)
            text += " " + std::to_string (1200.0 * i / n) + "\n";
        return text;
    }
}

TEST (Tuning, StandardTuningIsTheDefaultAndEqualDivisionsStepFromMiddleC)
{
    const TuningTable standard;
    for (const int key : { 0, 21, 60, 69, 127 })
        EXPECT_NEAR (Pitch (standard, key), key, 1e-9) << key;
    EXPECT_EQ (standard.Frequency (-256), standard.Frequency (-1000));

    const TuningTable nineteen (ScalaScale::Parse (EqualDivisions (19)), KeyboardMapping {});
    EXPECT_NEAR (Pitch (nineteen, 60), 60.0, 1e-9);
    EXPECT_NEAR (Pitch (nineteen, 61), 60.0 + 12.0 / 19.0, 1e-6);
    EXPECT_NEAR (Pitch (nineteen, 72), 60.0 + 12.0 * 12.0 / 19.0, 1e-6);
    // Nineteen steps down make a whole period, so key 41 sounds an octave below middle C, at pitch
    // 48.
    EXPECT_NEAR (Pitch (nineteen, 41), 60.0 - 19.0 * 12.0 / 19.0, 1e-6);
}

TEST (Tuning, ScalesReadCentsRatiosAndWholeNumbersAfterCommentsAndABlankDescription)
{
    // The blank line is itself the description, so 4 is read as the count. Among the tones a
    // decimal point means cents, while 5/4 and the bare 2 are ratios: 1200 * log2(5/4) = 386.31
    // and 1200 * log2(2) = 1200. Words after a number are ignored.
    const auto scale = ScalaScale::Parse ("! mixed.scl\n!\n\n 4\n!\n 100.0 cents\n 5/4\n 3/2 fifth\n 2\n");
    EXPECT_EQ (scale.description, "");
    ASSERT_EQ (scale.cents.size(), 4u);
    EXPECT_DOUBLE_EQ (scale.cents[0], 100.0);
    EXPECT_NEAR (scale.cents[1], 386.3137, 1e-4);
    EXPECT_NEAR (scale.cents[2], 701.9550, 1e-4);
    EXPECT_NEAR (scale.cents[3], 1200.0, 1e-9);
}

TEST (Tuning, AReferenceOf432HzForKey69LowersEveryKeyByTheSameInterval)
{
    const auto mapping = KeyboardMapping::Parse ("! 432.kbm\n0\n0\n127\n60\n69\n432.0\n0\n");
    // 12 * log2(432 / 440) is about -0.3177 semitones, and keys on both sides of the reference
    // must shift by it.
    const TuningTable table (ScalaScale::EqualTemperament(), mapping);
    for (const int key : { 40, 60, 69, 88 })
        EXPECT_NEAR (Pitch (table, key), key - 0.3176, 1e-4) << key;
}

TEST (Tuning, MappingsPlaceDegreesOnKeysAndLeaveUnmappedKeysSilent)
{
    // Seven white keys of an octave play a seven-tone scale; the black keys are unmapped.
    const auto mapping = KeyboardMapping::Parse ("12\n0\n127\n60\n60\n261.625565\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n");
    std::string text = "white\n7\n";
    for (int i = 1; i <= 7; ++i)
        text += std::to_string (1200.0 * i / 7) + "\n";
    const TuningTable table (ScalaScale::Parse (text), mapping);
    EXPECT_NEAR (Pitch (table, 60), 60.0, 1e-6);
    EXPECT_NEAR (Pitch (table, 62), 60.0 + 12.0 / 7.0, 1e-6);
    EXPECT_NEAR (Pitch (table, 72), 72.0, 1e-6);
    // Key 59 takes the last entry, degree 6, one octave down: 60 - 12 + 6 * 12 / 7 = 58.29.
    EXPECT_NEAR (Pitch (table, 59), 72.0 - 12.0 - 12.0 / 7.0, 1e-6);
    EXPECT_EQ (table.Frequency (61), 0.0);

    // A mapping without entries gives each key the next degree; the period degree it names is never taken, so one
    // beyond a five-tone scale fits it.
    const TuningTable five (ScalaScale::Parse (EqualDivisions (5)), KeyboardMapping::Parse ("0\n0\n127\n60\n60\n261.625565\n7\n"));
    EXPECT_NEAR (Pitch (five, 61), 62.4, 1e-6);
    EXPECT_NEAR (Pitch (five, 65), 72.0, 1e-6);
}

TEST (Tuning, MalformedFilesAndUnfittingPairsAreOneKindOfError)
{
    const KeyboardMapping linear;
    const auto twelve = ScalaScale::EqualTemperament();
    // The two range cases use cents whose frequencies a double can't hold: -100000000 cents is
    // about -83333 octaves, and 2 to that power comes out as zero. A mapping with an entry must
    // find its period degree, 12, in the five-tone scale, unlike the mapping without entries in
    // the previous test.
    const std::pair<const char*, std::function<void()>> cases[] {
        { "no count", [] { ScalaScale::Parse ("only a description\n"); } },
        { "count is a word", [] { ScalaScale::Parse ("d\nmany\n100.0\n"); } },
        { "negative count", [] { ScalaScale::Parse ("d\n-1\n"); } },
        { "fewer tones than counted", [] { ScalaScale::Parse ("d\n3\n100.0\n200.0\n"); } },
        { "cents not a number", [] { ScalaScale::Parse ("d\n1\n1x0.0\n"); } },
        { "zero ratio", [] { ScalaScale::Parse ("d\n1\n0/1\n"); } },
        { "negative ratio", [] { ScalaScale::Parse ("d\n1\n-3/2\n"); } },
        { "mapping fields missing", [] { KeyboardMapping::Parse ("12\n0\n127\n60\n"); } },
        { "mapping frequency a word", [] { KeyboardMapping::Parse ("0\n0\n127\n60\n69\nhigh\n0\n"); } },
        { "mapping entries missing", [] { KeyboardMapping::Parse ("3\n0\n127\n60\n60\n261.6\n12\n0\n1\n"); } },
        { "mapping entry a word", [] { KeyboardMapping::Parse ("1\n0\n127\n60\n60\n261.6\n12\nzero\n"); } },
        { "scale without tones", [&] { TuningTable (ScalaScale::Parse ("empty\n0\n"), linear); } },
        { "mapping names more degrees than the scale",
          [&] { TuningTable (ScalaScale::Parse (EqualDivisions (5)), KeyboardMapping::Parse ("1\n0\n127\n60\n60\n261.6\n12\n0\n")); } },
        { "reference key unmapped",
          [&] { TuningTable (twelve, KeyboardMapping::Parse ("2\n0\n127\n60\n61\n261.6\n12\n0\nx\n")); } },
        { "keys past the largest frequency",
          [&] { TuningTable (ScalaScale::Parse ("d\n1\n1" + std::string (300, '0') + ".0\n"), linear); } },
        { "keys below the smallest frequency", [&] { TuningTable (ScalaScale::Parse ("d\n1\n-100000000.0\n"), linear); } },
        { "missing file", [] { ScalaScale::Read ("/nonexistent/scale.scl"); } },
    };
    // An exception of another type, such as one from a number conversion, fails the case too.
    for (const auto& [name, attempt] : cases)
        EXPECT_THROW (attempt(), TuningError) << name;
}

TEST (Tuning, FilesLargerThanTheLimitAreRefusedBeforeReading)
{
    TempFolder folder;
    const auto file = folder.GetChild ("huge.scl");
    juce::String text = "huge\n1\n";
    text += juce::String::repeatedString ("!", (int) maxTuningFileBytes);
    // A file that wasn't written would also raise TuningError, as the missing-file case shows, so
    // the write is asserted first.
    ASSERT_TRUE (file.replaceWithText (text));
    EXPECT_THROW (ScalaScale::Read (file.getFullPathName().toStdString()), TuningError);
}
