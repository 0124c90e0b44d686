// Scripts and sockets in the built VST3, loaded by the offline host from a patch as a user's patch is: a script cannot
// take the render's time, whatever library function it loops on, and its switch-off is logged; the preference that
// keeps the network shut keeps it shut, and a user's C++ module compiled while the patch loads plays from the first
// block.
#include "modules/scripting/LuaSandbox.h"
#include "modules/scripting/ScriptAllowList.h"
#include "tests/plugin/OfflineHostRun.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

extern char** environ;

namespace
{
    constexpr double scriptRate = 48000.0;

    juce::File DataFolder()
    {
        return juce::File (juce::SystemStats::getEnvironmentVariable ("QUORVANE_DATA_DIR", {}));
    }

    // CPU time (user and system) of the child processes that have ended.
    double ChildrenCpuSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_CHILDREN, &usage);
        return (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + (double) usage.ru_stime.tv_sec
               + usage.ru_stime.tv_usec * 1e-6;
    }

    // The data folder's files a test writes, put back as they were afterwards.
    class DataFiles
    {
    public:
        void Write (const juce::String& path, const juce::String& text)
        {
            const juce::File file = DataFolder().getChildFile (path);
            if (kept.count (path) == 0)
                kept[path] = file.existsAsFile() ? std::optional (file.loadFileAsString()) : std::nullopt;
            file.getParentDirectory().createDirectory();
            ASSERT_TRUE (file.replaceWithText (text));
        }

        ~DataFiles()
        {
            for (const auto& [path, text] : kept)
            {
                const juce::File file = DataFolder().getChildFile (path);
                if (text)
                    file.replaceWithText (*text);
                else
                    file.deleteFile();
            }
        }

    private:
        std::map<juce::String, std::optional<juce::String>> kept;
    };

    class ScriptsOffline : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (folder.createDirectory());
            WriteTone ("tone.wav", seconds, true);
        }

        // A G3 from 0.2 s on, fading over the seconds or held.
        void WriteTone (const juce::String& name, double length, bool fading)
        {
            juce::AudioBuffer<float> tone (1, (int) (length * scriptRate));
            tone.clear();
            const int onset = (int) (0.2 * scriptRate);
            AudioMeasurement::FillSine (tone.getWritePointer (0) + onset, tone.getNumSamples() - onset, 0.4, 196.0, scriptRate);
            for (int i = onset; fading && i < tone.getNumSamples(); ++i)
                tone.setSample (0, i, tone.getSample (0, i) * (float) std::exp (-(i - onset) / scriptRate * 0.3));
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (folder.getChildFile (name)), scriptRate, 1, 24, {}, 0));
            ASSERT_NE (writer, nullptr);
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples()));
        }
        void TearDown() override { folder.deleteRecursively(); }

        // A patch of the tracker, the given modules and a MIDI output, with its resources in the folder of its name.
        juce::File Patch (const juce::String& name, const juce::String& modules,
                          const std::map<juce::String, juce::String>& resources = {})
        {
            const juce::File patch = folder.getChildFile (name + ".patch");
            patch.replaceWithText ("\"" + name + "\" : Patch\n{\n   host 34 : Patch Settings\n   {\n      Rows : 4\n   }\n"
                                   "   host 1 : Tavrel 3\n   {\n   }\n   host 5 : Chain\n   {\n   }\n" + modules
                                   + "   host 11 : MIDI Output\n   {\n   }\n}\n");
            for (const auto& [file, text] : resources)
            {
                folder.getChildFile (name).createDirectory();
                folder.getChildFile (name).getChildFile (file).replaceWithText (text, false, false, "\n");
            }
            return patch;
        }

        // Renders the tone through the patch; the CPU time the offline host took, or a negative number when it failed.
        double RenderCpuSeconds (const juce::File& patch, const juce::String& notes = "notes.tsv")
        {
            const double before = ChildrenCpuSeconds();
            const juce::String failure = RunOfflineHost (folder.getChildFile ("tone.wav").getFullPathName(),
                                                         { "--patch", patch.getFullPathName(), "--notes",
                                                           folder.getChildFile (notes).getFullPathName() });
            EXPECT_EQ (failure, "");
            if (failure.isNotEmpty())
                return -1.0;
            // The guide's figures are these lines.
            const double seconds = ChildrenCpuSeconds() - before;
            std::printf ("render %s: %.2f s of CPU\n", patch.getFileNameWithoutExtension().toRawUTF8(), seconds);
            return seconds;
        }

        // Renders the tone through the patch with a data folder of its own, holding the given files: the CPU time the
        // offline host took (negative when it failed), with the plug-in's log and the keys of the notes it played.
        struct Render
        {
            double cpuSeconds = -1.0;
            juce::String log;
            std::set<int> keys;
            // The note list: a line of onset, end and key for each note.
            juce::String notes;
        };
        Render RenderInDataFolder (const juce::File& patch, const juce::String& name,
                                   const std::map<juce::String, juce::String>& dataFiles, const juce::String& input = "tone.wav")
        {
            const juce::File data = folder.getChildFile ("data-" + name);
            for (const auto& [path, text] : dataFiles)
            {
                data.getChildFile (path).getParentDirectory().createDirectory();
                data.getChildFile (path).replaceWithText (text, false, false, "\n");
            }
            const juce::File notes = folder.getChildFile (name + ".tsv");
            OfflineHostUsage usage;
            const juce::String failure = RunOfflineHostMeasured (folder.getChildFile (input).getFullPathName(),
                                                                 { "--patch", patch.getFullPathName(), "--notes",
                                                                   notes.getFullPathName() },
                                                                 data, usage);
            EXPECT_EQ (failure, "") << name;
            Render render;
            if (failure.isNotEmpty())
                return render;
            render.cpuSeconds = usage.cpuSeconds;
            std::printf ("render %s: %.2f s of CPU\n", name.toRawUTF8(), render.cpuSeconds);
            render.log = PluginLog (data);
            render.notes = notes.loadFileAsString().trim();
            juce::StringArray lines;
            lines.addLines (render.notes);
            for (const auto& line : lines)
                render.keys.insert (juce::StringArray::fromTokens (line, "\t", "")[2].getIntValue());
            return render;
        }

        // A script that plays every note an octave up, for a Remote module or a Lua module, after the given lines in
        // Initialize and in Process (where calls counts the blocks).
        static juce::String OctaveUp (bool remote, const juce::String& initialize, const juce::String& process)
        {
            return "local calls = 0\nfunction Initialize()\n" + initialize + "\nend\nfunction "
                   + (remote ? "Process(notes, a, b)" : "Process(t, b, notes)") + "\n    calls = calls + 1\n" + process
                   + "\n    local out = {}\n    for nid, note in pairs(notes) do\n"
                     "        out[#out + 1] = { nid = nid, pitch = note.pitch + 12, pressure = note.pressure }\n"
                     "    end\n    return out\nend\nfunction Render() end\n";
        }

        // The script rendered in a Remote module (the data folder's "Lua/Example.lua") or in an allowed Lua module,
        // with a data folder of its own.
        Render RenderScript (bool remote, const juce::String& kind, const juce::String& text,
                             const juce::String& input = "tone.wav")
        {
            const juce::String name = (remote ? "Remote" : "Lua") + kind;
            if (remote)
                return RenderInDataFolder (Patch (name, "   host 6 : Remote\n   {\n   }\n"), name, { { "Lua/Example.lua", text } },
                                           input);
            const juce::String allowed = "sha256 " + ScriptAllowList::Sha256 (text.toStdString()) + "\n";
            return RenderInDataFolder (Patch (name, "   host 6 : Lua\n   {\n      file : \"" + name + ".lua\"\n   }\n",
                                              { { name + ".lua", text } }),
                                       name, { { "Allowed scripts.txt", allowed } }, input);
        }

        static constexpr double seconds = 6.0;
        const juce::File folder { juce::File::createTempFile ("").getSiblingFile ("scripts-offline-" + juce::Uuid().toString()) };
        DataFiles data;
    };

    // The local addresses of the UDP sockets on the port that the process holds, as /proc/net/udp gives them.
    std::set<std::string> UdpAddressesHeld (pid_t pid, int port)
    {
        std::set<std::string> inodes;
        std::error_code failure;
        for (const auto& fd : std::filesystem::directory_iterator ("/proc/" + std::to_string (pid) + "/fd", failure))
            if (const std::string target = std::filesystem::read_symlink (fd.path(), failure).string();
                target.rfind ("socket:[", 0) == 0 && target.back() == ']')
                inodes.insert (target.substr (8, target.size() - 9));
        char portText[8];
        std::snprintf (portText, sizeof (portText), ":%04X", port);
        std::set<std::string> addresses;
        for (const char* table : { "/proc/net/udp", "/proc/net/udp6" })
        {
            std::ifstream in (table);
            std::string line;
            std::getline (in, line);
            while (std::getline (in, line))
            {
                std::istringstream fields (line);
                std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
                fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
                if (local.size() > 5 && local.substr (local.size() - 5) == portText && inodes.count (inode) != 0)
                    addresses.insert (local.substr (0, local.size() - 5));
            }
        }
        return addresses;
    }
}

// A Remote module whose script loops forever costs under 0.3 s of CPU a second of audio: against the same patch with
// a script that returns at once, the render takes little more.
TEST_F (ScriptsOffline, ARemoteScriptThatLoopsForeverCostsLittle)
{
    const juce::File patch = Patch ("Remote", "   host 6 : Remote\n   {\n   }\n");
    data.Write ("Lua/Example.lua", "function Initialize() end\nfunction Process(notes, a, b) return notes end\n"
                                   "function Render() end\n");
    const double quick = RenderCpuSeconds (patch);
    data.Write ("Lua/Example.lua", "function Initialize() end\nfunction Process(notes, a, b) while true do end end\n"
                                   "function Render() end\n");
    const double looping = RenderCpuSeconds (patch);
    ASSERT_GE (quick, 0.0);
    ASSERT_GE (looping, 0.0);
    EXPECT_LT (looping - quick, 0.3 * seconds) << "quick " << quick << " s, looping " << looping << " s";
}

// An allowed script whose one string.find backtracks for seconds in LuaJIT's own matcher: the budget ends it, and the
// render takes little more than with a script that finds nothing to do. Both scripts play the notes an octave up, so
// the quick one shows that the allowed scripts run at all.
TEST_F (ScriptsOffline, AnAllowedScriptsBacktrackingFindDoesNotHoldTheRender)
{
    const auto render = [this] (const juce::String& name, const juce::String& call) {
        const juce::String script = "function Initialize() end\nfunction Process(t, b, notes)\n    " + call
                                    + "\n    local out = {}\n    for nid, note in pairs(notes) do\n"
                                      "        out[#out + 1] = { nid = nid, pitch = note.pitch + 12, pressure = note.pressure }\n"
                                      "    end\n    return out\nend\n";
        ScriptAllowList::AllowText (script.toStdString());
        return RenderCpuSeconds (Patch (name, "   host 6 : Lua\n   {\n      file : \"" + name + ".lua\"\n   }\n",
                                        { { name + ".lua", script } }),
                                 name + ".tsv");
    };
    const double quick = render ("Quick", "string.find(\"aaaa\", \"b\")");
    const double backtracking = render ("Backtracking", "string.find((\"a\"):rep(22), (\"a*\"):rep(10) .. \"b\")");
    ASSERT_GE (quick, 0.0);
    ASSERT_GE (backtracking, 0.0);
    EXPECT_LT (backtracking - quick, 1.0) << "quick " << quick << " s, backtracking " << backtracking << " s";
    // G3 an octave up.
    juce::StringArray lines;
    lines.addLines (folder.getChildFile ("Quick.tsv").loadFileAsString().trim());
    ASSERT_FALSE (lines.isEmpty());
    EXPECT_EQ (juce::StringArray::fromTokens (lines[0], "\t", "")[2].getIntValue(), 67) << lines.joinIntoString ("\n");
}

// A Remote or Lua script that keeps to its time one block in three, looping on the others: it is switched off within
// the first second of audio, before the tone begins, so the render costs about what the same script costs when it
// never loops, and none of its notes comes out an octave up as the well-behaved script's do.
TEST_F (ScriptsOffline, AScriptOutOfTimeTwoBlocksInThreeIsSwitchedOffWithinASecond)
{
    const auto script = [] (const juce::String& process, const juce::String& when) {
        return "local calls = 0\nfunction Initialize() end\nfunction " + process + "\n    calls = calls + 1\n    if " + when
               + " then while true do end end\n    local out = {}\n    for nid, note in pairs(notes) do\n"
                 "        out[#out + 1] = { nid = nid, pitch = note.pitch + 12, pressure = note.pressure }\n"
                 "    end\n    return out\nend\nfunction Render() end\n";
    };
    const auto keys = [this] (const juce::String& notes) {
        juce::StringArray lines;
        lines.addLines (folder.getChildFile (notes).loadFileAsString().trim());
        std::set<int> played;
        for (const auto& line : lines)
            played.insert (juce::StringArray::fromTokens (line, "\t", "")[2].getIntValue());
        return played;
    };
    for (const bool remote : { true, false })
    {
        SCOPED_TRACE (remote ? "Remote" : "Lua");
        const auto render = [&] (const juce::String& name, const juce::String& when) {
            const juce::String text = script (remote ? "Process(notes, a, b)" : "Process(t, b, notes)", when);
            if (remote)
            {
                data.Write ("Lua/Example.lua", text);
                return RenderCpuSeconds (Patch (name, "   host 6 : Remote\n   {\n   }\n"), name + ".tsv");
            }
            ScriptAllowList::AllowText (text.toStdString());
            return RenderCpuSeconds (Patch (name, "   host 6 : Lua\n   {\n      file : \"" + name + ".lua\"\n   }\n",
                                            { { name + ".lua", text } }),
                                     name + ".tsv");
        };
        const double sound = render ("Sound", "false");
        const double dodging = render ("Dodging", "calls % 3 ~= 0");
        ASSERT_GE (sound, 0.0);
        ASSERT_GE (dodging, 0.0);
        // One second of audio at the whole budget costs 0.75 s.
        EXPECT_LT (dodging - sound, 0.75) << "sound " << sound << " s, dodging " << dodging << " s";
        // G3, played an octave up by the script that keeps to its time, and as it is by the one switched off.
        EXPECT_EQ (keys ("Sound.tsv"), std::set<int> { 67 });
        EXPECT_EQ (keys ("Dodging.tsv"), std::set<int> { 55 });
    }
}

// The Remote link listens on loopback unless the preference opens the network with exactly "enabled".
TEST_F (ScriptsOffline, NetworkingDisabledKeepsTheRemoteListenerOnLoopback)
{
    const juce::File patch = Patch ("Listener", "   host 6 : Remote\n   {\n   }\n");
    data.Write ("Lua/Example.lua", "function Initialize() end\nfunction Process(notes, a, b) return notes end\n"
                                   "function Render() end\n");
    for (const auto& [value, address] : { std::pair { "disabled", "0100007F" }, std::pair { "off", "0100007F" },
                                          std::pair { "enabled", "00000000" } })
    {
        data.Write ("Preferences/tavrel 3.txt", juce::String ("tavrel 3 : Tavrel 3\n{\n   networking : ") + value + "\n}\n");
        const std::string host = QUORVANE_OFFLINE_HOST;
        const std::string bundle = juce::File::getCurrentWorkingDirectory().getChildFile (QUORVANE_VST3_BUNDLE)
                                       .getFullPathName().toStdString();
        const std::string input = folder.getChildFile ("tone.wav").getFullPathName().toStdString();
        const std::string patchPath = patch.getFullPathName().toStdString();
        std::vector<const char*> arguments { host.c_str(), "--plugin", bundle.c_str(), "--in", input.c_str(), "--patch",
                                             patchPath.c_str(), nullptr };
        pid_t pid = 0;
        ASSERT_EQ (posix_spawn (&pid, host.c_str(), nullptr, nullptr, const_cast<char**> (arguments.data()), environ), 0);
        // Watched until the link has bound its port or the host has ended.
        std::set<std::string> held;
        int status = 0;
        while (held.empty() && waitpid (pid, &status, WNOHANG) == 0)
            held = UdpAddressesHeld (pid, 2118);
        if (! held.empty())
            waitpid (pid, &status, 0);
        EXPECT_EQ (held, std::set<std::string> { address }) << value;
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << value;
    }
}

// A user's C++ module compiles while the patch loads: the host's wait for the patch lasts until it is built, so the
// render plays its notes through the module from the first one on.
TEST_F (ScriptsOffline, AUserModuleCompiledWhileThePatchLoadsPlaysFromTheStart)
{
    data.Write ("Preferences/tavrel 3.txt", "tavrel 3 : Tavrel 3\n{\n   developer mode : enabled\n}\n");
    ASSERT_GE (RenderCpuSeconds (Patch ("Octave", "   host 6 : Transpose.cpp\n   {\n   }\n")), 0.0);
    juce::StringArray lines;
    lines.addLines (folder.getChildFile ("notes.tsv").loadFileAsString().trim());
    ASSERT_FALSE (lines.isEmpty());
    const auto first = juce::StringArray::fromTokens (lines[0], "\t", "");
    ASSERT_EQ (first.size(), 3);
    EXPECT_LT (first[0].getDoubleValue(), 0.5) << lines.joinIntoString ("\n");
    // G3 an octave up.
    EXPECT_EQ (first[2].getIntValue(), 67) << lines.joinIntoString ("\n");
}

// A Remote script and an allowed Lua module that build a long string in Initialize (4 MB, and 8 MB for the Lua module)
// and call upper on it in a loop: in one block, the loop costs that block its budget and no more, and the script plays
// its notes an octave up before and after, as the same script without the loop does; on two blocks of every sixteen,
// the script is switched off before the tone begins, the plug-in's log says so, and the render costs little more
// than the quick script's. Before, such a block held the audio thread for a second, and the second script never let a
// render of six seconds end.
TEST_F (ScriptsOffline, ALibraryLoopOverALongStringCostsABlockItsBudget)
{
    for (const bool remote : { true, false })
    {
        SCOPED_TRACE (remote ? "Remote" : "Lua");
        const auto render = [&] (const juce::String& name, const juce::String& when) {
            return RenderScript (remote, name,
                                 OctaveUp (remote, juce::String ("    long = (\"x\"):rep(") + (remote ? "4" : "8") + " * 1024 * 1024)",
                                           "    if " + when + " then while true do local s = long:upper() end end"));
        };
        const auto quick = render ("Quick", "false");
        // The tone begins at block 75.
        const auto once = render ("Once", "calls == 20");
        const auto twoOfSixteen = render ("TwoOfSixteen", "calls % 16 == 1 or calls % 16 == 9");
        ASSERT_GE (quick.cpuSeconds, 0.0);
        ASSERT_GE (once.cpuSeconds, 0.0);
        ASSERT_GE (twoOfSixteen.cpuSeconds, 0.0);
        const juce::String switchedOff = "(host 6): ";
        // G3, an octave up.
        EXPECT_EQ (quick.keys, std::set<int> { 67 });
        EXPECT_FALSE (quick.log.contains (switchedOff)) << quick.log;

        EXPECT_LT (once.cpuSeconds - quick.cpuSeconds, 0.3)
            << "quick " << quick.cpuSeconds << " s, once " << once.cpuSeconds << " s";
        EXPECT_EQ (once.keys, std::set<int> { 67 });
        EXPECT_FALSE (once.log.contains (switchedOff)) << once.log;

        EXPECT_LT (twoOfSixteen.cpuSeconds - quick.cpuSeconds, 1.5)
            << "quick " << quick.cpuSeconds << " s, two of sixteen " << twoOfSixteen.cpuSeconds << " s";
        EXPECT_EQ (twoOfSixteen.keys, std::set<int> { 55 });
        EXPECT_TRUE (twoOfSixteen.log.contains (juce::String (remote ? "Remote " : "Lua ") + switchedOff))
            << twoOfSixteen.log;
        EXPECT_TRUE (twoOfSixteen.log.contains (LuaSandbox::outOfTimeText)) << twoOfSixteen.log;
    }
}

// xpcall's handler, looping in Process or in Initialize of a Remote script or an allowed Lua module, is cut by the
// budget: the script is switched off before the tone begins, the plug-in's log names its function, and the render
// costs within 1.5 s of CPU of the quick script's, which plays every note an octave up. Before, the render never
// ended.
TEST_F (ScriptsOffline, AnXpcallHandlerThatLoopsIsSwitchedOffAndLogged)
{
    const juce::String forever = "    xpcall(function() while true do end end, function(e) while true do end end)";
    for (const bool remote : { true, false })
    {
        SCOPED_TRACE (remote ? "Remote" : "Lua");
        const auto quick = RenderScript (remote, "Quick", OctaveUp (remote, "", ""));
        ASSERT_GE (quick.cpuSeconds, 0.0);
        EXPECT_EQ (quick.keys, std::set<int> { 67 });
        EXPECT_FALSE (quick.log.contains ("(host 6): ")) << quick.log;
        for (const juce::String function : { "Process", "Initialize" })
        {
            SCOPED_TRACE (function);
            const auto handler = RenderScript (remote, "Handler" + function,
                                               OctaveUp (remote, function == "Initialize" ? forever : "",
                                                         function == "Process" ? forever : ""));
            ASSERT_GE (handler.cpuSeconds, 0.0);
            EXPECT_LT (handler.cpuSeconds - quick.cpuSeconds, 1.5)
                << "quick " << quick.cpuSeconds << " s, handler " << handler.cpuSeconds << " s";
            EXPECT_EQ (handler.keys, std::set<int> { 55 });
            const juce::String line = handler.log.fromFirstOccurrenceOf (remote ? "Remote (host 6): " : "Lua (host 6): ", true, false)
                                          .upToFirstOccurrenceOf ("\n", false, false);
            EXPECT_TRUE (line.contains (function) && line.contains (LuaSandbox::outOfTimeText)) << handler.log;
        }
    }
}

// A script that walks a 2 KB string a byte a call, or inserts 2,000 entries into a list, every block, plays every note
// an octave up as the quick script does, block for block: the calls are charged for the byte they read and the
// entries they shift, where each was charged the whole string or list and the script was switched off.
TEST_F (ScriptsOffline, AByteWalkAndAnInsertLoopKeepPlayingEveryBlock)
{
    for (const bool remote : { true, false })
    {
        SCOPED_TRACE (remote ? "Remote" : "Lua");
        const auto quick = RenderScript (remote, "Quick", OctaveUp (remote, "", ""));
        EXPECT_EQ (quick.keys, std::set<int> { 67 });
        const auto bytes = RenderScript (
            remote, "Bytes",
            OctaveUp (remote, "    s = (\"x\"):rep(2048)", "    local sum = 0\n    for i = 1, #s do sum = sum + s:byte(i) end"));
        const auto inserts = RenderScript (
            remote, "Inserts", OctaveUp (remote, "", "    local t = {}\n    for i = 1, 2000 do table.insert(t, i) end"));
        for (const auto* render : { &bytes, &inserts })
        {
            ASSERT_GE (render->cpuSeconds, 0.0);
            EXPECT_EQ (render->notes, quick.notes);
            EXPECT_FALSE (render->log.contains ("(host 6): ")) << render->log;
        }
    }
}

// Joining a 7 MB string to itself in a loop, or seven strings of 3 MB, in an allowed Lua module (a 2 MB string in a
// Remote script, whose memory is 16 MiB), is switched off at once: the render costs under 0.5 s of CPU more than the
// quick script's, where each block held the audio thread for seconds.
TEST_F (ScriptsOffline, AConcatenationLoopOverALongStringIsSwitchedOffAtOnce)
{
    struct Case
    {
        bool remote;
        const char* name;
        const char* initialize;
        const char* process;
    };
    const Case cases[] = {
        { false, "Pair", "    l = (\"x\"):rep(7 * 1024 * 1024)", "    while true do local r = l .. l end" },
        { false, "Seven", "    m = (\"x\"):rep(3 * 1024 * 1024)", "    while true do local r = m .. m .. m .. m .. m .. m .. m end" },
        { true, "Pair", "    l = (\"x\"):rep(2 * 1024 * 1024)", "    while true do local r = l .. l end" },
    };
    for (const bool remote : { true, false })
    {
        SCOPED_TRACE (remote ? "Remote" : "Lua");
        const auto quick = RenderScript (remote, "Quick", OctaveUp (remote, "", ""));
        ASSERT_GE (quick.cpuSeconds, 0.0);
        EXPECT_EQ (quick.keys, std::set<int> { 67 });
        for (const Case& c : cases)
            if (c.remote == remote)
            {
                SCOPED_TRACE (c.name);
                const auto joining = RenderScript (remote, c.name, OctaveUp (remote, c.initialize, c.process));
                ASSERT_GE (joining.cpuSeconds, 0.0);
                EXPECT_LT (joining.cpuSeconds - quick.cpuSeconds, 0.5)
                    << "quick " << quick.cpuSeconds << " s, joining " << joining.cpuSeconds << " s";
                EXPECT_EQ (joining.keys, std::set<int> { 55 });
                EXPECT_TRUE (joining.log.contains (LuaSandbox::outOfTimeText)) << joining.log;
            }
    }
}

// A Remote script whose Process fails on two blocks of every sixteen is switched off at its first failure, before the
// tone, and passes exactly the notes its input holds (those of the rack without it), where each failing block cut the
// held note and struck it again; one that fills its 16 MiB of memory while the note sounds goes on holding it as the
// quick script does, where no note came out once the memory was full. Each is said once in the plug-in's log with the
// script's Process.
TEST_F (ScriptsOffline, ARemoteScriptWhoseProcessFailsIsSwitchedOffAndPassesTheNotes)
{
    const auto through = RenderInDataFolder (Patch ("Through", ""), "Through", {});
    const auto quick = RenderScript (true, "Quick", OctaveUp (true, "", ""));
    ASSERT_GE (through.cpuSeconds, 0.0);
    ASSERT_GE (quick.cpuSeconds, 0.0);
    EXPECT_EQ (through.keys, std::set<int> { 55 });
    EXPECT_EQ (quick.keys, std::set<int> { 67 });
    EXPECT_EQ (quick.notes, through.notes.replace ("\t55", "\t67"));

    const auto failing = RenderScript (
        true, "Failing", OctaveUp (true, "", "    if calls % 16 == 1 or calls % 16 == 9 then local failed = nil failed() end"));
    const auto full = RenderScript (true, "Full",
                                    OctaveUp (true, "    hoard = {}", "    hoard[#hoard + 1] = (\"x\"):rep(100000) .. calls"));
    ASSERT_GE (failing.cpuSeconds, 0.0);
    ASSERT_GE (full.cpuSeconds, 0.0);
    EXPECT_EQ (failing.notes, through.notes);
    EXPECT_EQ (full.notes, quick.notes);
    for (const auto& [render, message] :
         { std::pair { &failing, "attempt to call local 'failed'" }, std::pair { &full, LuaSandbox::outOfMemoryText } })
    {
        EXPECT_EQ (Occurrences (render->log, "Remote (host 6): error running Lua function 'Process': "), 1) << render->log;
        EXPECT_TRUE (render->log.contains (message)) << render->log;
    }
}

// A Remote script and an allowed Lua module that fill their memory in Initialize and then keep every notes table they
// are handed, over 30 s of a held G3: the render ends and writes its notes, which pass from the block the script
// stopped in, and the plug-in's log says once that it ran out of memory; beside them, the quick script plays the note
// an octave up, and so does the script that fills its memory the same way with what it drops as Initialize ends: a
// full collection before the memory is refused gives it back, where the script was switched off at its first block.
// The Remote module made the tables outside the script's call, where the full memory ended the host.
TEST_F (ScriptsOffline, AScriptThatFillsItsMemoryAndKeepsItsNotesIsSwitchedOffAndLogged)
{
    WriteTone ("held.wav", 30.0, false);
    const juce::String fillPieces = "    local piece = (\"x\"):rep(2048)\n"
                                    "    while pcall(function() hoard[#hoard + 1] = piece .. #hoard end) do end";
    const juce::String fill = "    for i = 1, 100000 do history[i] = false end\n" + fillPieces;
    for (const bool remote : { true, false })
    {
        SCOPED_TRACE (remote ? "Remote" : "Lua");
        const auto quick = RenderScript (remote, "Quick", OctaveUp (remote, "", ""), "held.wav");
        ASSERT_GE (quick.cpuSeconds, 0.0);
        EXPECT_EQ (quick.keys, std::set<int> { 67 });
        EXPECT_FALSE (quick.log.contains ("(host 6): ")) << quick.log;
        const auto dropping = RenderScript (remote, "Dropping", OctaveUp (remote, "    local hoard = {}\n" + fillPieces, ""),
                                            "held.wav");
        ASSERT_GE (dropping.cpuSeconds, 0.0);
        EXPECT_EQ (dropping.notes, quick.notes);
        EXPECT_FALSE (dropping.log.contains ("(host 6): ")) << dropping.log;
        const auto keeping = RenderScript (remote, "Keeping",
                                           "local hoard, history, kept = {}, {}, 0\nfunction Initialize()\n" + fill
                                               + "\nend\nfunction " + (remote ? "Process(notes, a, b)" : "Process(t, b, notes)")
                                               + "\n    kept = kept + 1\n    history[kept] = notes\n    return notes\nend\n"
                                                 "function Render() end\n",
                                           "held.wav");
        ASSERT_GE (keeping.cpuSeconds, 0.0);
        EXPECT_EQ (keeping.keys, std::set<int> { 55 });
        EXPECT_EQ (keeping.notes.replace ("\t55", "\t67"), quick.notes);
        const juce::String line = juce::String (remote ? "Remote (host 6): " : "Lua (host 6): Lua Process error: ")
                                  + "error running Lua function 'Process': " + LuaSandbox::outOfMemoryText;
        EXPECT_EQ (Occurrences (keeping.log, line), 1) << keeping.log;
        EXPECT_EQ (Occurrences (keeping.log, "(host 6): "), 1) << keeping.log;
    }
}

// An allowed Lua module holding 400,000 small tables, most of its memory, whose collector marks that list in steps of
// milliseconds: rendered as a user's patch loads it, alone and making 2,000 tables of garbage a block, it plays the
// held note an octave up as the quick script does, and the plug-in's log says nothing of it, where a full collection
// inside a block switched the one making garbage off as out of time at once.
TEST_F (ScriptsOffline, AScriptHoldingMostOfItsMemoryPlaysAsTheQuickScriptDoes)
{
    WriteTone ("held.wav", 30.0, false);
    const auto quick = RenderScript (false, "Quick", OctaveUp (false, "", ""), "held.wav");
    ASSERT_GE (quick.cpuSeconds, 0.0);
    EXPECT_EQ (quick.keys, std::set<int> { 67 });
    const juce::String hold = "    live = {}\n    for i = 1, 400000 do live[i] = { i } end";
    for (const auto& [kind, process] : { std::pair { "Holding", "" },
                                         std::pair { "HoldingAndDropping", "    for i = 1, 2000 do local t = { i } end" } })
    {
        SCOPED_TRACE (kind);
        const auto holding = RenderScript (false, kind, OctaveUp (false, hold, process), "held.wav");
        ASSERT_GE (holding.cpuSeconds, 0.0);
        EXPECT_EQ (holding.notes, quick.notes);
        EXPECT_FALSE (holding.log.contains ("(host 6): ")) << holding.log;
    }
}
