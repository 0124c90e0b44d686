/*
 * Turns the command line into an OfflineHostOptions or one error text. Parse walks the arguments
 * in option and value pairs, checking numbers through ParseNumber and block lists through
 * ParseBlockLengths. Rules that involve several options are checked after the walk, so the order
 * of the options does not matter to them. No file is opened here, so a path that does not exist
 * still passes.
 */
#include "tools/offline_host/OfflineHostOptions.h"

#include <algorithm>
#include <charconv>

namespace
{
    // Accepts the text only if the number fills it: "12x", " 12", "+12", an empty text and a value
    // out of the type's range all fail. from_chars ignores the locale, so the decimal mark is a
    // dot everywhere. After a failure value may already have changed, as "12x" stores 12 first.
    template <typename Number>
    bool ParseNumber (const std::string& text, Number& value)
    {
        const auto* end = text.data() + text.size();
        const auto result = std::from_chars (text.data(), end, value);
        return result.ec == std::errc() && result.ptr == end;
    }

    constexpr int maxBlockSize = 65536;

    // "N" or "KxN" entries separated by commas: K blocks of N frames.
    bool ParseBlockLengths (const std::string& text, std::vector<int>& lengths)
    {
        constexpr int maxRepeats = 1000000;
        // The <= lets an empty entry at the very end be seen: "512," leaves begin equal to the
        // size, and the empty entry then fails to parse. Without a comma left, begin passes the
        // size and the loop ends.
        for (size_t begin = 0; begin <= text.size();)
        {
            const auto comma = std::min (text.find (',', begin), text.size());
            const auto entry = text.substr (begin, comma - begin);
            const auto times = entry.find ('x');
            // An entry without an x keeps one repeat. "2x64,128" gives 64, 64, 128.
            int repeats = 1, length = 0;
            if ((times != std::string::npos && ! ParseNumber (entry.substr (0, times), repeats))
                || ! ParseNumber (times == std::string::npos ? entry : entry.substr (times + 1), length)
                || repeats < 1 || repeats > maxRepeats || length < 1 || length > maxBlockSize)
                return false;
            lengths.insert (lengths.end(), (size_t) repeats, length);
            begin = comma + 1;
        }
        return true;
    }
}

const char* OfflineHostOptions::Usage()
{
    return "usage: offline-host --plugin PATH --in IN.wav [--out OUT.wav] [--midi-out OUT.mid] [--notes OUT.tsv]\n"
           "                    [--block N | --blocks N,KxN,...] [--preroll N] [--tempo BPM] [--param N=V]...\n"
           "                    [--save-state F] [--load-state F | --patch F.patch]";
}

// Answers at the first problem found. Where an option is repeated, the last value stands.
std::optional<OfflineHostOptions> OfflineHostOptions::Parse (const std::vector<std::string>& arguments, std::string& error)
{
    OfflineHostOptions options;
    bool blockGiven = false;

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& option = arguments[i];
        if (option == "--help" || option == "-h")
        {
            // Returns before the required options are checked, so --help works alone; an error in
            // an earlier argument still comes first.
            options.help = true;
            return options;
        }
        // Every option but help takes a value, so this is tested before the name is: a final
        // "--foo" is told it needs a value, a final "foo" that it is unexpected.
        if (i + 1 >= arguments.size())
        {
            error = option.rfind ("--", 0) == 0 ? "option " + option + " needs a value" : "unexpected argument " + option;
            return std::nullopt;
        }
        // Takes the next argument whatever it looks like, even if it starts with dashes.
        const auto& value = arguments[++i];

        if (option == "--plugin")            options.pluginPath = value;
        else if (option == "--in")           options.inputPath = value;
        else if (option == "--out")          options.outputPath = value;
        else if (option == "--midi-out")     options.midiOutputPath = value;
        else if (option == "--notes")        options.notesPath = value;
        else if (option == "--save-state")   options.saveStatePath = value;
        else if (option == "--load-state")   options.loadStatePath = value;
        else if (option == "--patch")        options.patchPath = value;
        else if (option == "--block")
        {
            if (! ParseNumber (value, options.blockSize) || options.blockSize < 1 || options.blockSize > maxBlockSize)
            {
                error = "--block needs a whole number from 1 to 65536, not " + value;
                return std::nullopt;
            }
            blockGiven = true;
        }
        else if (option == "--blocks")
        {
            // A second --blocks replaces the first list instead of adding to it.
            options.blockLengths.clear();
            if (! ParseBlockLengths (value, options.blockLengths))
            {
                error = "--blocks needs lengths N or KxN (K blocks of N frames, N from 1 to 65536) separated by "
                        "commas, not " + value;
                return std::nullopt;
            }
        }
        else if (option == "--preroll")
        {
            if (! ParseNumber (value, options.preRoll) || options.preRoll < 0 || options.preRoll > 48000 * 60)
            {
                error = "--preroll needs a whole number of frames from 0 to 2880000, not " + value;
                return std::nullopt;
            }
        }
        else if (option == "--tempo")
        {
            // Written as a negated range so that "nan", which from_chars accepts, is refused too.
            if (! ParseNumber (value, options.tempo) || ! (options.tempo >= 1.0 && options.tempo <= 1000.0))
            {
                error = "--tempo needs beats a minute from 1 to 1000, not " + value;
                return std::nullopt;
            }
        }
        else if (option == "--param")
        {
            const auto equals = value.find ('=');
            int number = 0;
            float normalised = 0.0f;
            // The test for the equals sign must come first, since both substr calls depend on its
            // position. "3=0.5" sets parameter 3 to 0.5.
            if (equals == std::string::npos || ! ParseNumber (value.substr (0, equals), number)
                || ! ParseNumber (value.substr (equals + 1), normalised) || number < 1 || normalised < 0.0f
                || normalised > 1.0f)
            {
                error = "--param needs N=V with N a parameter number from 1 and V from 0 to 1, not " + value;
                return std::nullopt;
            }
            options.parameters[number] = normalised;
        }
        else
        {
            error = "unknown option " + option;
            return std::nullopt;
        }
    }

    if (options.pluginPath.empty() || options.inputPath.empty())
    {
        error = "--plugin and --in are required";
        return std::nullopt;
    }
    // The flag is needed because blockSize has a default: --block 512 would look the same as no
    // --block.
    if (blockGiven && ! options.blockLengths.empty())
    {
        error = "--block and --blocks each set the blocks' lengths; give one";
        return std::nullopt;
    }
    // The render prepares the plug-in for blockSize and clamps each length to it, so anything
    // below the longest would cut blocks short.
    if (! options.blockLengths.empty())
        options.blockSize = *std::max_element (options.blockLengths.begin(), options.blockLengths.end());
    if (! options.patchPath.empty() && ! options.loadStatePath.empty())
    {
        error = "--patch and --load-state each set the whole state; give one";
        return std::nullopt;
    }
    return options;
}
