/*
 * Turns the text of a .nam file into a model that is sized and ready to process, or throws a
 * ModelFileError that names the file. LoadModelFile reads the bytes and passes them to
 * LoadModelText, which scans the raw JSON before parsing it and hands the root to BuildModel. That
 * picks one Make function by architecture; each one reads its config through a shared Reader and
 * checks memory, weight count and work before it constructs the network. The estimates made here
 * follow the buffers the networks allocate, so the two have to change together.
 */
#include "dsp/nam/ModelFile.h"

#include "common/Utf8Text.h"
#include "dsp/nam/ConvNet.h"
#include "dsp/nam/LSTM.h"
#include "dsp/nam/Linear.h"
#include "dsp/nam/WaveNet.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

namespace nam
{
    // The message keeps the fault as given, while rule drops one final full stop: "file does not
    // exist." is stored as "file does not exist".
    ModelFileError::ModelFileError (const std::string& heading, const std::string& path, const std::string& fault)
        : std::runtime_error (heading + " [" + path + "]: " + fault),
          rule (! fault.empty() && fault.back() == '.' ? fault.substr (0, fault.size() - 1) : fault)
    {
    }

    namespace
    {
        // These bounds also keep later arithmetic in range: the longest reach of a single layer,
        // 16384 · 63 = 1032192 frames, still fits an int before CheckReach adds the layers up in
        // 64 bits.
        constexpr int maxChannels = 256;
        constexpr int maxLayers = 64;
        constexpr int maxLayerArrays = 16;
        constexpr int maxDilation = 16384;
        constexpr int maxKernelSize = 64;
        // A filter of this length reaches back 65535 frames, well inside maxTotalReach, so
        // MakeLinear needs no CheckReach.
        constexpr int maxLinearTaps = 65536;
        constexpr double minSampleRate = 8000.0;
        constexpr double maxSampleRate = 384000.0;
        // Past input a network may keep: its layers' reach together.
        constexpr long long maxTotalReach = 262144;
        // Runners are sized for host blocks of up to this many frames at host rates from this one up.
        constexpr long long largestHostBlock = 2048;
        constexpr double slowestHostRate = 44100.0;
        constexpr int maxJsonDepth = 64;
        // JUCE's reader gathers a number's integer digits in 64 bits and its exponent in 32.
        constexpr int maxIntegerDigits = 18;
        constexpr int maxExponentDigits = 9;

        // JUCE's JSON reader recurses once per nesting level and bounds neither the integer part nor the exponent
        // of a number; all are checked first, outside strings of either quote.
        std::optional<std::string> FindUnreadableJson (std::string_view text)
        {
            // quote holds the character that opened the current string, or 0 outside strings, so
            // an apostrophe inside a double-quoted string does not end it.
            int depth = 0;
            char quote = 0;
            bool escaped = false;
            size_t i = 0;
            while (i < text.size())
            {
                const char ch = text[i];
                if (quote != 0)
                {
                    // An escape covers exactly one character. In a string holding two backslashes
                    // the first sets the flag and the second clears it, so the quote that follows
                    // does close the string.
                    if (escaped)
                        escaped = false;
                    else if (ch == '\\')
                        escaped = true;
                    else if (ch == quote)
                        quote = 0;
                    ++i;
                    continue;
                }
                if (ch == '"' || ch == '\'')
                    quote = ch;
                else if (ch == '[' || ch == '{')
                {
                    // The outermost bracket counts as level 1, so 64 nested levels pass and the
                    // 65th is refused.
                    if (++depth > maxJsonDepth)
                        return "nested deeper than " + std::to_string (maxJsonDepth) + " levels";
                }
                else if (ch == ']' || ch == '}')
                    --depth;
                else if (std::string_view ("0123456789+-.eE").find (ch) != std::string_view::npos)
                {
                    // The run of number characters is taken as a whole. The last letter of true
                    // and false also lands here; it has no digits and no exponent, so it passes.
                    size_t end = i;
                    while (end < text.size() && std::string_view ("0123456789+-.eE").find (text[end]) != std::string_view::npos)
                        ++end;
                    size_t digit = i;
                    if (text[digit] == '-')
                        ++digit;
                    size_t digits = 0;
                    // Counting stops at a point or an exponent, so 0.12345678901234567890 has one
                    // integer digit. Leading zeros do count.
                    while (digit + digits < end && text[digit + digits] >= '0' && text[digit + digits] <= '9')
                        ++digits;
                    // Eighteen nines are still below the signed 64-bit limit of about 9.22e18, so
                    // no number that passes can overflow the integer part.
                    if (digits > static_cast<size_t> (maxIntegerDigits))
                        return "a number has more than " + std::to_string (maxIntegerDigits) + " integer digits";
                    const auto number = text.substr (i, end - i);
                    if (const auto e = number.find_first_of ("eE"); e != std::string_view::npos)
                    {
                        auto exponent = number.substr (e + 1);
                        if (! exponent.empty() && (exponent.front() == '+' || exponent.front() == '-'))
                            exponent.remove_prefix (1);
                        // Zeros in front add nothing to the exponent's value: 1e-0000000012 is
                        // left with two digits and passes. Nine digits give at most 999999999,
                        // which fits in 32 signed bits.
                        while (! exponent.empty() && exponent.front() == '0')
                            exponent.remove_prefix (1);
                        size_t exponentDigits = 0;
                        while (exponentDigits < exponent.size() && exponent[exponentDigits] >= '0'
                               && exponent[exponentDigits] <= '9')
                            ++exponentDigits;
                        if (exponentDigits > static_cast<size_t> (maxExponentDigits))
                            return "a number has an exponent of more than " + std::to_string (maxExponentDigits)
                                   + " digits";
                    }
                    // Scanning goes on after the whole run. Moving on by one character would later
                    // take the digits behind a decimal point for integer digits and refuse long
                    // fractions.
                    i = end;
                    continue;
                }
                ++i;
            }
            return std::nullopt;
        }

        // Checks the fields of one parsed file; every refusal names the file.
        class Reader
        {
        public:
            explicit Reader (const std::string& path) : path (path) {}

            // Being noreturn lets the checks below go on as if their condition held, and lets
            // ActivationOf end without a return.
            [[noreturn]] void Fail (const std::string& detail) const
            {
                throw ModelFileError ("Invalid .nam file", path, detail);
            }

            // A JSON true or false is none of these types, so it is not taken for 1 or 0.
            static bool IsNumber (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); }

            // A key whose value is null counts as present; the caller's own type check decides
            // about it. The reference points into the parsed object and holds only as long as that
            // object does.
            const juce::var& Field (const juce::var& object, const char* key, const std::string& where) const
            {
                const auto* properties = object.getDynamicObject();
                if (properties == nullptr || ! properties->hasProperty (key))
                    Fail (where + " has no \"" + key + "\"");
                return properties->getProperty (key);
            }

            // A value held as a double is refused even when it is whole. The range is checked in
            // 64 bits before the cast, so 4294967297 is reported as out of range and not cut down
            // to 1.
            int Int (const juce::var& object, const char* key, const std::string& where, int low, int high) const
            {
                const auto& v = Field (object, key, where);
                if (! (v.isInt() || v.isInt64()))
                    Fail (where + " \"" + key + "\" is not a whole number");
                const auto value = static_cast<juce::int64> (v);
                if (value < low || value > high)
                    Fail (where + " \"" + key + "\" is " + std::to_string (value) + ", outside " + std::to_string (low)
                          + ".." + std::to_string (high));
                return static_cast<int> (value);
            }

            // Numbers are refused, so 0 and 1 do not stand in for false and true.
            bool Bool (const juce::var& object, const char* key, const std::string& where) const
            {
                const auto& v = Field (object, key, where);
                if (! v.isBool())
                    Fail (where + " \"" + key + "\" is not true or false");
                return static_cast<bool> (v);
            }

            // The list must not be empty, since each entry makes one layer. Each value is checked
            // in 64 bits before it is narrowed to int.
            std::vector<int> Dilations (const juce::var& object, const std::string& where) const
            {
                const auto& v = Field (object, "dilations", where);
                const auto* list = v.getArray();
                if (list == nullptr || list->isEmpty() || list->size() > maxLayers)
                    Fail (where + " \"dilations\" must be a list of 1 to " + std::to_string (maxLayers) + " numbers");
                std::vector<int> dilations;
                for (const auto& d : *list)
                {
                    if (! (d.isInt() || d.isInt64()) || static_cast<juce::int64> (d) < 1
                        || static_cast<juce::int64> (d) > maxDilation)
                        Fail (where + " has a dilation outside 1.." + std::to_string (maxDilation));
                    dilations.push_back (static_cast<int> (static_cast<juce::int64> (d)));
                }
                return dilations;
            }

            // A value that is not a string becomes an empty name, matches nothing and ends in Fail
            // like an unknown name. The comparison is case-sensitive, so "tanh" is refused.
            Activation ActivationOf (const juce::var& object, const std::string& where) const
            {
                const auto& v = Field (object, "activation", where);
                const auto name = v.isString() ? v.toString() : juce::String();
                if (name == "Tanh")
                    return Activation::Tanh;
                if (name == "Hardtanh")
                    return Activation::Hardtanh;
                if (name == "ReLU")
                    return Activation::ReLU;
                if (name == "Sigmoid")
                    return Activation::Sigmoid;
                Fail (where + " has an unknown activation");
            }

            // Absent or null gives none.
            std::optional<double> OptionalNumber (const juce::var& object, const char* key, double low, double high) const
            {
                const auto* properties = object.getDynamicObject();
                if (properties == nullptr || ! properties->hasProperty (key))
                    return std::nullopt;
                const auto& v = properties->getProperty (key);
                if (v.isVoid())
                    return std::nullopt;
                // The range test is written as a negation so that a NaN, which fails both
                // comparisons, is refused too. Both ends of the range are allowed.
                if (! IsNumber (v) || ! (static_cast<double> (v) >= low && static_cast<double> (v) <= high))
                    Fail ("\"" + std::string (key) + "\" must be a number from " + juce::String (low).toStdString()
                          + " to " + juce::String (high).toStdString());
                return static_cast<double> (v);
            }

            std::vector<float> Weights (const juce::var& v) const
            {
                const auto* list = v.getArray();
                if (list == nullptr)
                    Fail ("\"weights\" is not a list");
                std::vector<float> weights;
                weights.reserve (static_cast<size_t> (list->size()));
                for (const auto& w : *list)
                {
                    // The test is made on the float and not on the double: 1e39 is finite as a
                    // double but becomes infinite here and is refused. An entry that is not a
                    // number becomes NaN, so one check covers both. The index in the message
                    // counts from 0.
                    const float value = IsNumber (w) ? static_cast<float> (static_cast<double> (w))
                                                     : std::numeric_limits<float>::quiet_NaN();
                    if (! std::isfinite (value))
                        Fail ("weight " + std::to_string (weights.size()) + " is not a finite number");
                    weights.push_back (value);
                }
                return weights;
            }

            // "0.5.4" passes, while "0.5", "0.6.0" and "0.5.4-beta" do not. The last part needs
            // its own test for being empty, because an empty string also contains only digits; the
            // first two are compared with fixed values anyway.
            void CheckVersion (const juce::var& v) const
            {
                const auto text = v.isString() ? v.toString() : juce::String();
                const auto parts = juce::StringArray::fromTokens (text, ".", "");
                const bool digits = parts.size() == 3 && parts[0].containsOnly ("0123456789")
                                    && parts[1].containsOnly ("0123456789") && parts[2].containsOnly ("0123456789")
                                    && parts[2].isNotEmpty();
                if (! digits || parts[0] != "0" || parts[1] != "5")
                    Fail ("version \"" + text.toStdString() + "\" is not supported; this runtime reads 0.5.x");
            }

            // The networks take their weights in sequence and the list carries no labels, so the
            // count is the one sign that config and weights belong together. It has to match
            // exactly: a surplus is refused like a shortage.
            void CheckWeightCount (size_t needed, size_t held) const
            {
                if (needed != held)
                    Fail ("the architecture needs " + std::to_string (needed) + " weights, the file holds "
                          + std::to_string (held));
            }

            // The reaches add up because each layer looks back from the output of the one before.
            // Ten layers with three taps and dilations 1, 2, 4 up to 512 reach 2 · 1023 = 2046
            // frames.
            void CheckReach (const std::vector<int>& layerReaches) const
            {
                long long reach = 0;
                for (const int layerReach : layerReaches)
                    reach += layerReach;
                if (reach > maxTotalReach)
                    Fail ("the network reaches too far back to be run");
            }

            // Refuses, before anything of the network is made, a model whose work would keep its runner from
            // keeping up with real time.
            void CheckWork (long long workPerSample, double rate) const
            {
                // A model that states no rate is judged at 48000 Hz, the rate BuildModel also
                // resets it to. A cost of 3354 a sample gives 160992000 a second, which the
                // message would show as 0.2 billion.
                const double modelRate = rate > 0.0 ? rate : 48000.0;
                const double perSecond = static_cast<double> (workPerSample) * modelRate;
                if (perSecond > maxWorkPerSecond)
                    Fail ("it takes the work of " + std::to_string (workPerSample) + " multiply-adds a sample at "
                          + std::to_string (std::lround (modelRate)) + " Hz, " + Billions (perSecond)
                          + " billion a second, more than the " + Billions (maxWorkPerSecond)
                          + " billion a model may take to keep up with real time");
            }

            // Refuses, before anything of the network is allocated, a model whose weights and buffers would take
            // more than one runner may.
            void CheckRunnerFloats (long long floats) const
            {
                // The sum is kept in 64 bits, as large channel counts and block sizes multiply.
                // The shift by 20 in the message rounds the size down to whole MB.
                const long long bytes = floats * static_cast<long long> (sizeof (float));
                if (bytes > static_cast<long long> (maxRunnerBytes))
                    Fail ("running it would take " + std::to_string (bytes >> 20) + " MB, more than the "
                          + std::to_string (maxRunnerBytes >> 20)
                          + " MB a model may; its rate, layers or receptive field are too large");
            }

        private:
            static std::string Billions (double count)
            {
                return juce::String (count * 1e-9, 1).toStdString();
            }

            std::string path;
        };

        // The frames of the largest block a runner gives the model: the largest host block at the slowest host
        // rate, converted to the model's rate, and never less than the block the model is first sized for.
        long long LargestModelBlock (double rate)
        {
            // A host block of 2048 frames at 44100 Hz becomes 2229.1 frames at 48000 Hz, rounded
            // up to 2230 because a part of a frame still needs a whole column. At 8000 Hz the
            // result would be 372, so the lower bound of 2048 applies.
            const double modelRate = rate > 0.0 ? rate : 48000.0;
            return std::max (largestHostBlock,
                             static_cast<long long> (std::ceil (static_cast<double> (largestHostBlock) * modelRate
                                                                / slowestHostRate)));
        }

        // A dilated convolution's input history (DilatedConvolution::SetMaxBlock).
        long long HistoryFloats (long long channels, long long reach, long long frames)
        {
            // This has to stay the same formula as in SetMaxBlock, or the memory check would judge
            // a buffer of another size. With 16 channels, a reach of 1022 and 2230 frames it gives
            // 16 · (1022 + 8920) = 159072 floats.
            return channels * (reach + std::max (4 * frames, 2048LL));
        }

        // The count covers the filter's history, the one-row result block and the weights. The
        // reach is one less than the taps, because the newest tap meets the current sample. With
        // 8192 taps at 48000 Hz that is 8191 + 8920 + 2230 + 8192 = 27533 floats.
        std::unique_ptr<DSP> MakeLinear (const Reader& reader, const juce::var& config, const std::vector<float>& weights,
                                         double rate)
        {
            LinearConfig c;
            c.receptiveField = reader.Int (config, "receptive_field", "config", 1, maxLinearTaps);
            c.bias = reader.Bool (config, "bias", "config");
            const long long frames = LargestModelBlock (rate);
            reader.CheckRunnerFloats (HistoryFloats (1, c.receptiveField - 1, frames) + frames
                                      + static_cast<long long> (weights.size()));
            reader.CheckWeightCount (Linear::WeightCount (c), weights.size());
            reader.CheckWork (Linear::WorkPerSample (c), rate);
            return std::make_unique<Linear> (c, weights, rate);
        }

        // An LSTM works sample by sample and keeps no buffer that grows with the block, so the
        // weights stand for its memory. input_size has to be 1 because the bottom layer is fed one
        // sample per step.
        std::unique_ptr<DSP> MakeLSTM (const Reader& reader, const juce::var& config, const std::vector<float>& weights,
                                       double rate)
        {
            LSTMConfig c;
            c.numLayers = reader.Int (config, "num_layers", "config", 1, maxLayers);
            c.inputSize = reader.Int (config, "input_size", "config", 1, 1);
            c.hiddenSize = reader.Int (config, "hidden_size", "config", 1, maxChannels);
            reader.CheckRunnerFloats (static_cast<long long> (weights.size()));
            reader.CheckWeightCount (LSTM::WeightCount (c), weights.size());
            reader.CheckWork (LSTM::WorkPerSample (c), rate);
            return std::make_unique<LSTM> (c, weights, rate);
        }

        // Each dilation is used directly as its layer's reach, which is what d · (K − 1) gives for
        // two taps.
        std::unique_ptr<DSP> MakeConvNet (const Reader& reader, const juce::var& config, const std::vector<float>& weights,
                                          double rate)
        {
            ConvNetConfig c;
            c.channels = reader.Int (config, "channels", "config", 1, maxChannels);
            c.dilations = reader.Dilations (config, "config");
            c.batchnorm = reader.Bool (config, "batchnorm", "config");
            c.activation = reader.ActivationOf (config, "config");
            reader.CheckReach (c.dilations);
            const long long frames = LargestModelBlock (rate);
            long long floats = static_cast<long long> (weights.size());
            // Each layer is charged for its input history and for one block of output. The first
            // layer's history has a single channel, since it takes the mono input, and the later
            // ones take the channels of the layer before.
            for (size_t i = 0; i < c.dilations.size(); ++i)
                floats += HistoryFloats (i == 0 ? 1 : c.channels, c.dilations[i], frames) + c.channels * frames;
            reader.CheckRunnerFloats (floats);
            reader.CheckWeightCount (ConvNet::WeightCount (c), weights.size());
            reader.CheckWork (ConvNet::WorkPerSample (c), rate);
            return std::make_unique<ConvNet> (c, weights, rate);
        }

        // Reads the layer arrays in order and checks each against the one before it, because an
        // array's input and head sizes have to fit what its predecessor delivers. The memory,
        // count and work checks need the complete list, so they come after the loop.
        std::unique_ptr<DSP> MakeWaveNet (const Reader& reader, const juce::var& config, const std::vector<float>& weights,
                                          double rate)
        {
            // The key has to be there, with null as its only accepted value; leaving it out is
            // refused by Field.
            const auto& head = reader.Field (config, "head", "config");
            if (! head.isVoid())
                reader.Fail ("a WaveNet head other than null is not supported");
            if (const auto* properties = config.getDynamicObject(); properties != nullptr && properties->hasProperty ("head_scale")
                && ! Reader::IsNumber (properties->getProperty ("head_scale")))
                reader.Fail ("config \"head_scale\" is not a number");
            const auto* list = reader.Field (config, "layers", "config").getArray();
            if (list == nullptr || list->isEmpty() || list->size() > maxLayerArrays)
                reader.Fail ("config \"layers\" must be a list of 1 to " + std::to_string (maxLayerArrays) + " layer arrays");

            WaveNetConfig c;
            std::vector<int> reaches;
            for (int i = 0; i < list->size(); ++i)
            {
                const auto& object = list->getReference (i);
                const std::string where = "layer array " + std::to_string (i);
                if (object.getDynamicObject() == nullptr)
                    reader.Fail (where + " is not an object");
                WaveNetArrayConfig a;
                a.inputSize = reader.Int (object, "input_size", where, 1, maxChannels);
                a.conditionSize = reader.Int (object, "condition_size", where, 1, 1);
                a.headSize = reader.Int (object, "head_size", where, 1, maxChannels);
                a.channels = reader.Int (object, "channels", where, 1, maxChannels);
                a.kernelSize = reader.Int (object, "kernel_size", where, 1, maxKernelSize);
                a.dilations = reader.Dilations (object, where);
                a.activation = reader.ActivationOf (object, where);
                a.gated = reader.Bool (object, "gated", where);
                a.headBias = reader.Bool (object, "head_bias", where);
                // The first array takes the mono input, and each later one takes the channels of
                // the array before it.
                const int expectedInput = i == 0 ? 1 : c.arrays.back().channels;
                if (a.inputSize != expectedInput)
                    reader.Fail (where + " takes " + std::to_string (a.inputSize) + " inputs where "
                                 + std::to_string (expectedInput) + " arrive");
                // The head output of one array has to match the channels of the next. An array of
                // 16 channels with a head size of 8 can be followed by one with an input size of
                // 16 and 8 channels.
                if (i > 0 && c.arrays.back().headSize != a.channels)
                    reader.Fail (where + " has " + std::to_string (a.channels)
                                 + " channels, unlike the head size of the array before it");
                // The reaches are gathered before a is moved into the list, as its dilations are
                // gone afterwards. Three taps at dilation 512 add 1024.
                for (int d : a.dilations)
                    reaches.push_back (d * (a.kernelSize - 1));
                c.arrays.push_back (std::move (a));
            }
            // The model's output is mono, so a single channel has to be left at the end.
            if (c.arrays.back().headSize != 1)
                reader.Fail ("the last layer array's head size must be 1");
            reader.CheckReach (reaches);
            const long long frames = LargestModelBlock (rate);
            long long floats = static_cast<long long> (weights.size());
            for (const auto& a : c.arrays)
            {
                // A gated layer produces two values per channel, so its output block is twice as
                // tall.
                const long long out = a.gated ? 2LL * a.channels : a.channels;
                for (int d : a.dilations)
                    floats += HistoryFloats (a.channels, static_cast<long long> (d) * (a.kernelSize - 1), frames)
                              + out * frames;
                // Besides its layers, an array is charged for two blocks of its channels and one
                // of its head size. With 16 channels and a head size of 8 that is 40 floats a
                // frame, or 89200 at 2230 frames.
                floats += (2LL * a.channels + a.headSize) * frames;
            }
            reader.CheckRunnerFloats (floats);
            reader.CheckWeightCount (WaveNet::WeightCount (c), weights.size());
            reader.CheckWork (WaveNet::WorkPerSample (c), rate);
            return std::make_unique<WaveNet> (c, weights, rate);
        }

        // Checks the outer structure first, then the version, and only then reads fields whose
        // meaning depends on it. Weights are converted before the architecture is chosen, since
        // each Make function needs their count for its checks.
        std::unique_ptr<DSP> BuildModel (const juce::var& root, const std::string& path)
        {
            const auto* properties = root.getDynamicObject();
            if (properties == nullptr)
                throw ModelFileError ("Invalid .nam file", path, "root JSON value must be an object.");
            // Only presence is checked here. A key set to null passes and is refused by the type
            // check of its own field further down.
            for (const char* key : { "version", "architecture", "config", "weights" })
                if (! properties->hasProperty (key))
                    throw ModelFileError ("Invalid .nam file", path, std::string ("missing required key \"") + key + "\".");

            const Reader reader (path);
            reader.CheckVersion (properties->getProperty ("version"));
            const auto& config = properties->getProperty ("config");
            if (config.getDynamicObject() == nullptr)
                reader.Fail ("\"config\" is not an object");

            // 0.0 stands for no stated rate. It cannot be mistaken for a stated one, as those
            // start at 8000.
            const double rate = reader.OptionalNumber (root, "sample_rate", minSampleRate, maxSampleRate).value_or (0.0);
            // Absent or null metadata is accepted: the value is then void, and OptionalNumber
            // finds no object in it and returns nothing for each level.
            const auto& metadata = properties->getProperty ("metadata");
            if (! metadata.isVoid() && metadata.getDynamicObject() == nullptr)
                reader.Fail ("\"metadata\" is not an object");
            const auto loudness = reader.OptionalNumber (metadata, "loudness", -150.0, 50.0);
            const auto inputLevel = reader.OptionalNumber (metadata, "input_level_dbu", -100.0, 100.0);
            const auto outputLevel = reader.OptionalNumber (metadata, "output_level_dbu", -100.0, 100.0);

            const auto weights = reader.Weights (properties->getProperty ("weights"));
            const auto architecture = properties->getProperty ("architecture");
            // An architecture that is not a string becomes an empty name and is refused as
            // unknown.
            const auto name = architecture.isString() ? architecture.toString().toStdString() : std::string();
            std::unique_ptr<DSP> model;
            // Construction and Reset can fail in ways that know nothing of the file, such as
            // running out of memory. Those failures are rethrown with its path, while a
            // ModelFileError already carries it and passes through unchanged; without the first
            // handler it would be wrapped a second time.
            try
            {
                if (name == "Linear")
                    model = MakeLinear (reader, config, weights, rate);
                else if (name == "LSTM")
                    model = MakeLSTM (reader, config, weights, rate);
                else if (name == "ConvNet")
                    model = MakeConvNet (reader, config, weights, rate);
                else if (name == "WaveNet")
                    model = MakeWaveNet (reader, config, weights, rate);
                else
                    reader.Fail ("unknown architecture \"" + name + "\"");
                // This block size must not exceed what LargestModelBlock returns, because the
                // memory checks were made for that size. Its lower bound of 2048 sees to it.
                model->Reset (rate > 0.0 ? rate : 48000.0, 2048);
            }
            catch (const ModelFileError&)
            {
                throw;
            }
            catch (const std::exception& e)
            {
                reader.Fail (e.what());
            }
            // Each level is set only when the file states it, so the model's Has functions go on
            // telling a missing level from one of 0.
            if (loudness)
                model->SetLoudness (*loudness);
            if (inputLevel)
                model->SetInputLevel (*inputLevel);
            if (outputLevel)
                model->SetOutputLevel (*outputLevel);
            return model;
        }
    }

    // Takes text that is already in memory; the path only serves the error messages. The limit is
    // checked first, so the scan and the parser never run on oversized text.
    std::unique_ptr<DSP> LoadModelText (std::string_view bytes, const std::string& path)
    {
        if (bytes.size() > maxModelFileBytes)
            throw ModelFileError ("Invalid .nam file", path, "the file is larger than "
                                  + std::to_string (maxModelFileBytes) + " bytes.");
        // This has to come before the parse, as it bounds the recursion and the number lengths the
        // parser will meet.
        if (const auto problem = FindUnreadableJson (bytes))
            throw ModelFileError ("Could not parse .nam file", path, *problem);
        juce::var root;
        const auto parsed = juce::JSON::parse (TextFromUtf8 (bytes), root);
        if (parsed.failed())
            throw ModelFileError ("Could not parse .nam file", path, parsed.getErrorMessage().toStdString());
        return BuildModel (root, path);
    }

    // The filesystem calls use the overloads with an error code, so that a failure is reported as
    // a ModelFileError with the path and not as a filesystem exception.
    std::unique_ptr<DSP> LoadModelFile (const std::filesystem::path& file)
    {
        const std::string path = file.string();
        std::error_code error;
        if (! std::filesystem::exists (file, error))
            throw ModelFileError ("Could not validate .nam file", path, "file does not exist.");
        const auto unreadable = [&path] {
            return ModelFileError ("Could not validate .nam file", path, "file could not be read.");
        };
        // Only regular files: a folder or a pipe would fail late or block.
        if (! std::filesystem::is_regular_file (file, error))
            throw unreadable();
        // Binary mode keeps the platform from translating line ends, so the bytes arrive as they
        // are stored.
        std::ifstream stream (file, std::ios::binary);
        if (! stream)
            throw unreadable();
        const auto size = std::filesystem::file_size (file, error);
        if (error)
            throw unreadable();
        // Read at most one byte past the limit, even if the file grows meanwhile.
        std::string bytes (static_cast<size_t> (std::min<std::uintmax_t> (size, maxModelFileBytes)) + 1, '\0');
        // Asking for one byte more than the size normally runs into the end of the file, which
        // sets the stream's fail flag. That is expected, so only bad() counts as an error, and
        // gcount gives the true length.
        stream.read (bytes.data(), static_cast<std::streamsize> (bytes.size()));
        if (stream.bad())
            throw unreadable();
        // This drops the spare byte and the rest of the buffer if the file has become shorter. A
        // file over the limit keeps one byte too many, which makes LoadModelText refuse it.
        bytes.resize (static_cast<size_t> (stream.gcount()));
        return LoadModelText (bytes, path);
    }
}
