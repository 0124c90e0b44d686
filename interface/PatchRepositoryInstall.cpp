/*
 * Replaces an installed repository folder with a staged one and records it in the list file,
 * undoing the swap when a step of it fails. InstallRepository holds a mutex and an inter-process
 * lock throughout, checks the name against the list, copies the user's files into staging, moves
 * the old folder to a backup and hands over to SwapIn. Until that backup move the installed folder
 * is only read, so the earlier steps can simply return an error. AddPatchRepository runs the fetch
 * before it and clears staging after it.
 */
#include "interface/PatchRepositoryInstall.h"

#include "rack_api/ModuleAPI.h"
#include "common/Utf8Text.h"

#include <mutex>
#include <set>
#include <vector>

namespace
{
    // Stands inside the installed folder and tells the repository's files from the user's at the
    // next update.
    const char* const FileListName = ".quorvane-files";

    juce::String RelativePath (const juce::File& file, const juce::File& folder)
    {
        return file.getRelativePathFrom (folder).replaceCharacter ('\\', '/');
    }

    std::set<juce::String> ReadFileList (const juce::File& folder)
    {
        std::set<juce::String> files;
        const auto list = folder.getChildFile (FileListName);
        if (! list.existsAsFile())
            return files;
        juce::StringArray lines;
        lines.addTokens (list.loadFileAsString(), "\n", {});
        // replaceWithText writes CR LF line ends by default; with the CR left on, no entry would
        // equal a relative path.
        for (auto line : lines)
            files.insert (line.trimCharactersAtEnd ("\r"));
        return files;
    }

    bool WriteFileList (const juce::File& staging)
    {
        juce::StringArray paths;
        // Only files are listed, so PreserveUserFiles treats each folder of the old installation
        // as one to keep.
        for (const auto& entry : juce::RangedDirectoryIterator (staging, true, "*", juce::File::findFiles,
                                                                juce::File::FollowSymlinks::no))
            paths.add (RelativePath (entry.getFile(), staging));
        return staging.getChildFile (FileListName).replaceWithText (paths.joinIntoString ("\n"));
    }

    // Copies what the user added inside the installed folder into the staging folder, so it survives the swap.
    juce::Result PreserveUserFiles (const juce::File& target, const juce::File& staging,
                                    const std::set<juce::String>& previous, bool legacyUpdate)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (target, true, "*",
                                                                juce::File::findFilesAndDirectories,
                                                                juce::File::FollowSymlinks::no))
        {
            const auto& file = entry.getFile();
            const auto relative = RelativePath (file, target);
            // A file the previous version brought is not carried over. If "Pads/a.patch" is listed
            // but missing from the new ZIP, it leaves with the backup.
            if (relative == FileListName || previous.count (relative) > 0)
                continue;

            const auto staged = staging.getChildFile (relative);
            const bool isLink = file.isSymbolicLink();
            // exists() follows links and is false for a dangling one, hence the second test.
            if (staged.exists() || staged.isSymbolicLink())
            {
                const bool bothFolders = staged.isDirectory() && file.isDirectory();
                const bool bothFiles = ! staged.isDirectory() && ! file.isDirectory();
                // Two folders merge. Two files clash, except in a legacy update: without a list
                // the old file may be the repository's own, so the staged one wins. A link, or a
                // file against a folder, is a conflict in either case.
                if (! isLink && (bothFolders || (legacyUpdate && bothFiles)))
                    continue;
                return juce::Result::fail ("A local file already uses " + file.getFullPathName());
            }

            if (const auto made = staged.getParentDirectory().createDirectory(); made.failed())
                return made;
            bool preserved = false;
            // Links are tested first, since a link to a folder also answers isDirectory; it is
            // recreated with its own target text and not followed.
            if (isLink)
                preserved = juce::File::createSymbolicLink (staged, file.getNativeLinkedTarget(), false);
            else if (file.isDirectory())
                preserved = staged.createDirectory().wasOk();
            else
                preserved = file.copyFileTo (staged);
            if (! preserved)
                return juce::Result::fail ("Could not preserve " + file.getFullPathName());
        }
        return juce::Result::ok();
    }

    // Expects the old folder to stand at backup already when targetExisted is true, and target to
    // be free.
    juce::Result SwapIn (const juce::File& staging, const juce::File& target, const juce::File& backup,
                         bool targetExisted, const juce::File& listFile, const std::vector<RepositoryInfo>& listed,
                         const RepositoryInfo& info)
    {
        juce::Result error = juce::Result::ok();
        if (! staging.moveFileTo (target))
            error = juce::Result::fail ("Could not install " + target.getFullPathName());
        else
            error = SaveRepositoryList (listFile, listed, info);

        if (error.wasOk())
        {
            // The backup goes only after the list is saved; until then it is what a rollback
            // needs.
            if (targetExisted)
                backup.deleteRecursively (false);
            return error;
        }

        // Undoes the swap in reverse: the new folder returns to staging, which frees the name,
        // then the backup returns to target. If the first move had failed, target does not exist
        // and only the second step is left. A complete rollback reports the original error, an
        // incomplete one names the backup's path.
        if (! target.exists() || target.moveFileTo (staging))
        {
            if (! targetExisted || backup.moveFileTo (target))
                return error;
            return juce::Result::fail ("Could not restore the previous collection at " + backup.getFullPathName());
        }
        return juce::Result::fail ("Could not roll back " + target.getFullPathName() + ". Backup at "
                                   + backup.getFullPathName());
    }
}

juce::Result InstallRepository (const juce::File& staging, const juce::File& target, const juce::File& listFile,
                                const RepositoryInfo& info)
{
    static std::mutex installMutex;
    // The mutex orders the threads of this process, the named lock orders processes.
    const std::lock_guard<std::mutex> processLock (installMutex);
    juce::InterProcessLock libraryLock ("Quorvane-PatchRepositories");
    if (! libraryLock.enter (RepositoryLockTimeoutMs))
        return juce::Result::fail ("Could not lock the patch library");
    const struct Release
    {
        juce::InterProcessLock& lock;
        // Unlocks on every return below, before libraryLock itself is destroyed.
        ~Release() { lock.exit(); }
    } release { libraryLock };

    std::vector<RepositoryInfo> listed;
    // Reading under the lock matters because SaveRepositoryList later rewrites the file from this
    // vector: an entry added by another process in between would be lost.
    if (const auto read = ReadRepositoryList (listFile, listed); read.failed())
        return read;

    const auto name = TextFromUtf8 (info.name);
    bool update = false;
    for (const auto& entry : listed)
    {
        // The name is also the folder's name, so case is ignored. The same name with the same
        // address is an update, with another address a conflict.
        if (! TextFromUtf8 (entry.name).equalsIgnoreCase (name))
            continue;
        if (entry.address != info.address)
            return juce::Result::fail ("Another repository already uses the name " + name);
        update = true;
    }

    const auto backup = target.getSiblingFile (RepositoryFolderName (".ryn3-repository-backup-"));
    const bool targetExisted = target.exists() || target.isSymbolicLink();
    // Only a real folder or a free name will do; a link or a plain file at the target is refused.
    if (target.isSymbolicLink() || (targetExisted && ! target.isDirectory()))
        return juce::Result::fail ("Cannot install into " + target.getFullPathName());

    const auto previous = targetExisted ? ReadFileList (target) : std::set<juce::String>();
    // Listed, but installed without a file list. A folder that is not in the repository list does
    // not qualify, so there a file of the same name stops the install.
    const bool legacyUpdate = update && ! target.getChildFile (FileListName).existsAsFile();

    // Must come before PreserveUserFiles, or the user's files would be listed as the repository's
    // and dropped at the next update.
    if (! WriteFileList (staging))
        return juce::Result::fail ("Could not write the repository file list");

    if (targetExisted)
    {
        if (const auto preserved = PreserveUserFiles (target, staging, previous, legacyUpdate); preserved.failed())
            return preserved;
        if (! target.moveFileTo (backup))
            return juce::Result::fail ("Could not update " + target.getFullPathName());
    }
    return SwapIn (staging, target, backup, targetExisted, listFile, listed, info);
}

juce::Result AddPatchRepository (const juce::File& patchesFolder, const std::string& address, RepositoryInfo& info,
                                 const juce::File& listFile)
{
    FetchedRepository fetched;
    auto result = FetchPatchRepository (TextFromUtf8 (address), patchesFolder, fetched);
    if (result.failed())
        return result;
    // Past this point the install runs to its end: a half-swapped repository is worse than a late shut-down.
    result = InstallRepository (fetched.staging, fetched.target, listFile, fetched.info);
    if (result.wasOk())
        info = fetched.info;
    // After a success staging has been moved away and this returns at once; after a failure it
    // removes what a rollback put back.
    DeleteFolderPatiently (fetched.staging);
    return result;
}

juce::Result AddPatchRepository (ModuleAPI& api, const std::string& address, RepositoryInfo& info)
{
    const auto location = api.CreateResourceLocation ("patches", true);
    if (location == nullptr || location->GetPath().empty())
        return juce::Result::fail ("Could not access the patch directory");
    return AddPatchRepository (juce::File (TextFromUtf8 (location->GetPath())), address, info);
}
