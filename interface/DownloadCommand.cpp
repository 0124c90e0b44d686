/*
 * Downloads one file into the data folder and unpacks it if it is a zip. Invoke starts the worker,
 * whose run works out the target, transfers the file when needed and sets done last; IsFinished
 * polls done and then hands over status. Refusals are reported through status, whereas failed
 * transfers and failed unpacking are logged and leave the message empty.
 */
#include "interface/DownloadCommand.h"

#include "common/DataFolder.h"
#include "interface/WebFetch.h"
#include "state/FileTree.h"
#include "state/SafeUnzip.h"
#include "common/Utf8Text.h"

TavrelInterface::DownloadCommand::DownloadCommand (std::string address, std::string targetFolder, bool overwriteExisting)
    : MessageThreadWorker ("downloadfile"),
      url (std::move (address)),
      folder (std::move (targetFolder)),
      overwrite (overwriteExisting)
{
}

TavrelInterface::DownloadCommand::~DownloadCommand() = default;

juce::String TavrelInterface::DownloadCommand::Invoke()
{
    // Without a worker run never sets done, so it is set here; otherwise IsFinished would stay
    // false for good.
    if (! startThread (juce::Thread::Priority::normal))
    {
        status = "Prevented from downloading: " + TextFromUtf8 (url);
        done.store (true);
    }
    return {};
}

bool TavrelInterface::DownloadCommand::IsFinished (juce::String& message)
{
    // status is a plain string written by the worker, so it is read only after done is seen true.
    if (! done.load())
        return false;
    message = status;
    return true;
}

juce::File TavrelInterface::DownloadCommand::TargetFor (const std::string& address, const std::string& folder)
{
    auto relative = folder;
    while (! relative.empty() && relative.back() == '/')
        relative.pop_back();
    if (! relative.empty() && ! IsConfinedFileName (relative))
        return {};

    // The query and fragment go first, so that a slash inside them is not taken for a path
    // separator: "packs/amp.zip?v=a/b" gives the file name "amp.zip".
    auto path = address.substr (0, address.find_first_of ("?#"));
    const auto fileName = path.substr (path.find_last_of ('/') == std::string::npos ? 0 : path.find_last_of ('/') + 1);
    if (fileName.empty() || fileName == "." || fileName == ".." || ! IsConfinedFileName (fileName))
        return {};

    const juce::File data (TextFromUtf8 (ResolveDataFolder ("")));
    const auto folderFile = data.getChildFile (TextFromUtf8 (relative));
    // The data folder itself needs its own test, as isAChildOf is false for equal paths; an empty
    // folder argument leads there.
    if (folderFile != data && ! folderFile.isAChildOf (data))
        return {};
    return juce::File (TextFromUtf8 (ResolveDataFolder (relative)))
        .getChildFile (TextFromUtf8 (fileName));
}

void TavrelInterface::DownloadCommand::run()
{
    const auto target = TargetFor (url, folder);
    // An empty File is how TargetFor refuses. An existing file with overwrite off ends the command
    // with no transfer and no message.
    if (target == juce::File() || target.isDirectory())
        status = "Prevented from downloading: " + TextFromUtf8 (url);
    else if (overwrite || ! target.existsAsFile())
        Download (target);
    done.store (true);
}

void TavrelInterface::DownloadCommand::Download (const juce::File& target)
{
    const auto address = TextFromUtf8 (url);
    const auto fileName = target.getFileName();

    WebFetch::Options options;
    options.timeoutMs = timeoutMs;
    WebFetch fetch (options);
    if (fetch.Open (juce::URL (address)).failed())
    {
        if (fetch.GetStatusCode() <= 0)
            owner->Log ("No internet for downloading: " + fileName, true);
        else if (fetch.GetStatusCode() == 404)
            owner->Log ("Error downloading (404): " + address, true);
        else
            owner->Log ("Error downloading: " + address, true);
        return;
    }

    const bool isZip = target.hasFileExtension (".zip");
    const auto versionFile = target.getSiblingFile ("version.txt");
    const auto lastModified = fetch.GetHeader ("Last-Modified");
    // The zip is deleted after unpacking, so the stored header tells whether it is current, even
    // when overwrite is set.
    if (isZip && versionFile.existsAsFile() && versionFile.loadFileAsString() == lastModified)
    {
        owner->Log ("File already downloaded: " + fileName, true);
        return;
    }

    // The transfer goes to a file of its own; only a complete download replaces the target.
    const auto partial = target.getSiblingFile ("." + fileName + ".download");
    bool complete = false;
    {
        // An existing file is opened at its end, so position and length are reset to drop
        // leftovers of an interrupted attempt. The inner scope closes the stream before the file
        // is moved or deleted.
        juce::FileOutputStream out (partial);
        complete = out.openedOk() && out.setPosition (0) && out.truncate().wasOk() && fetch.CopyTo (out).wasOk();
        out.flush();
        // Buffered bytes can still fail to be written during the flush, hence the status check
        // after it.
        complete = complete && out.getStatus().wasOk();
    }
    if (! complete)
    {
        partial.deleteFile();
        owner->Log ("Error downloading: " + address, true);
        return;
    }
    if (! partial.moveFileTo (target))
    {
        partial.deleteFile();
        status = "Prevented from downloading: " + address;
        return;
    }
    owner->Log ("Downloaded: " + target.getFullPathName(), false);
    if (! isZip)
        return;

    const auto unpacked = SafeUnzip::Unpack (target, target.getParentDirectory(), {}, [this] { return threadShouldExit(); });
    // The archive goes whether or not it unpacked; the version is stored on success alone, so a
    // failed archive is fetched again next time.
    target.deleteFile();
    if (unpacked.outcome == SafeUnzip::Outcome::unpacked)
        versionFile.replaceWithText (lastModified, false, false, nullptr);
    else
        owner->Log ("Could not unpack " + fileName, false);
}
