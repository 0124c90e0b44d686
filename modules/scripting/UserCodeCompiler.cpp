/*
 * Finds a user's C++ source, decides whether it may be compiled and runs the compiler on it as a
 * child process. MayCompile is a check of its own that Compile does not repeat, so a caller has to
 * ask it first. The result is a Build that owns its temporary folder, so dropping it, also on a
 * failed compile, removes the files. During a compile the calling thread reads the output while a
 * watchdog thread reports life and enforces the time limit.
 */
#include "modules/scripting/UserCodeCompiler.h"

#include "common/DataFolder.h"
#include "common/LoaderHeartbeat.h"
#include "rack_api/ModuleAPI.h"
#include "modules/scripting/DeveloperFiles.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <cstdlib>

#include <stdlib.h>

namespace
{
    juce::File DeveloperFolder()
    {
        const juce::File folder (juce::String::fromUTF8 (ResolveDataFolder ("Developer").c_str()));
        DeveloperFiles::WriteMissing (folder);
        return folder;
    }

    // The real path: links and ".." resolved; empty when it cannot be found.
    std::filesystem::path Canonical (const juce::File& file)
    {
        // With an error code a missing file gives an empty path instead of an exception.
        std::error_code failure;
        auto path = std::filesystem::canonical (file.getFullPathName().toStdString(), failure);
        return failure ? std::filesystem::path() : path;
    }

    // The program as the search path finds it; a child that cannot run it would only exit, unseen by the parent.
    bool FindsProgram (const juce::String& program)
    {
        if (program.containsChar ('/'))
            return juce::File (program).existsAsFile();
        const char* path = std::getenv ("PATH");
        // Relative and empty entries of PATH become an empty File, which does not exist, so they
        // are skipped.
        for (const auto& folder : juce::StringArray::fromTokens (path != nullptr ? path : "", ":", ""))
            if (const juce::File candidate = juce::File::isAbsolutePath (folder) ? juce::File (folder).getChildFile (program) : juce::File();
                candidate.existsAsFile() && candidate.hasReadAccess())
                return true;
        return false;
    }

    // Compares whole path components: /a/b/c is below /a/b, but /a/bc is not, and neither is /a/b
    // itself. An empty folder, one that could not be resolved, holds nothing.
    bool Below (const std::filesystem::path& path, const std::filesystem::path& folder)
    {
        const auto [end, _] = std::mismatch (folder.begin(), folder.end(), path.begin(), path.end());
        return ! folder.empty() && end == folder.end() && path != folder;
    }
}

UserCodeCompiler::Build::~Build()
{
    folder.deleteRecursively();
}

juce::File UserCodeCompiler::FindSource (const juce::String& identifier)
{
    const juce::File developer = DeveloperFolder();
    const juce::File source = identifier.startsWithChar ('/') ? juce::File (identifier) : developer.getChildFile (identifier);
    return source.existsAsFile() ? source : juce::File();
}

bool UserCodeCompiler::MayCompile (ModuleAPI& api, const juce::File& source, juce::String& refusal)
{
    const juce::String name = source.getFileName();
    if (api.GetSetting (developerModeSetting) != "enabled")
    {
        refusal = "User C++ modules compile only in developer mode: " + name;
        return false;
    }
    // Both sides are resolved first, so a link in the Developer folder that leads elsewhere is
    // refused.
    const auto path = Canonical (source);
    if (path.empty() || ! Below (path, Canonical (DeveloperFolder())) || ! std::filesystem::is_regular_file (path))
    {
        refusal = "User C++ modules compile only from the Developer folder: " + name;
        return false;
    }
    return true;
}

std::unique_ptr<UserCodeCompiler::Build> UserCodeCompiler::Compile (ModuleAPI& api, const juce::File& source,
                                                                    juce::String& error, const juce::String& compiler)
{
    auto build = std::make_unique<Build>();
    // mkdtemp replaces the six X characters in place, so the string has to be writable.
    std::string folderTemplate = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                     .getChildFile ("quorvane-cpp-XXXXXX").getFullPathName().toStdString();
    // mkdtemp makes the folder for this process's user alone (0700).
    if (mkdtemp (folderTemplate.data()) == nullptr)
    {
        api.Log ("cant run compiler", true);
        return nullptr;
    }
    build->folder = juce::File (juce::String::fromUTF8 (folderTemplate.c_str()));
    build->library = build->folder.getChildFile ("module.so");

    const juce::StringArray arguments { compiler, "-std=c++17", "-shared", "-fPIC", "-O0",
                                        "-I" + DeveloperFolder().getFullPathName(), source.getFullPathName(), "-o",
                                        build->library.getFullPathName() };
    juce::ChildProcess process;
    if (! FindsProgram (compiler) || ! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        api.Log ("cant run compiler", true);
        return nullptr;
    }

    // A compiler that hangs is stopped, which closes its output and ends the read below. Until then the load that
    // waits on it is seen to be alive.
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool timedOut = false;
    std::thread watchdog ([&] {
        const auto deadline = std::chrono::steady_clock::now() + timeLimit;
        std::unique_lock guard (lock);
        // Wakes every 20 ms to beat and to look at the deadline; it ends without a kill once done
        // is set.
        while (! finished.wait_for (guard, heartbeatInterval, [&] { return done; }))
        {
            LoaderHeartbeat::Beat();
            if (std::chrono::steady_clock::now() >= deadline)
            {
                timedOut = true;
                process.kill();
                return;
            }
        }
    });
    // Blocks until the child closes its output, so it has to run beside the watchdog and not
    // before it.
    const juce::String output = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    {
        const std::scoped_lock guard (lock);
        // Set under the lock, so the change cannot fall between the watchdog's test of done and
        // its wait.
        done = true;
    }
    finished.notify_one();
    // The watchdog uses locals of this function and writes timedOut, so it must have ended before
    // they are read or destroyed.
    watchdog.join();

    if (! timedOut && ! process.isRunning() && process.getExitCode() == 0 && build->library.existsAsFile())
        return build;
    api.Log (output.toStdString(), true);
    // For "a.cpp:3:5: error: expected ;" the user gets ": expected ;", since the five letters of
    // "error" are skipped. Without that word error stays empty and the output is found in the log
    // alone.
    const int at = output.indexOfIgnoreCase ("error");
    error = timedOut ? "The compiler took too long: " + source.getFileName()
                     : at < 0 ? juce::String() : output.substring (at + 5).substring (0, maxErrorCharacters);
    if (! error.isEmpty())
        api.Log (error.toStdString(), true);
    return nullptr;
}
