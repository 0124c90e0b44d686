#include "state/ReplaceFileAtomically.h"

#include "tests/support/PipeReader.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{
    std::string Contents (const juce::File& file)
    {
        juce::MemoryBlock data;
        return file.loadFileAsData (data) ? data.toString().toStdString() : std::string ("<unreadable>");
    }

    bool Replace (const juce::File& target, const std::string& text)
    {
        return ReplaceFileAtomically (target, text.data(), text.size());
    }

    struct stat LinkStatus (const juce::File& file)
    {
        struct stat status {};
        ::lstat (file.getFullPathName().toRawUTF8(), &status);
        return status;
    }
}

// A plain file is replaced whole and keeps its mode; a new one is made; a folder, or a folder that is not there, is
// refused. No temporary file is left behind.
TEST (ReplaceFileAtomically, APlainFileIsReplacedWholeAndKeepsItsMode)
{
    TempFolder folder;
    const auto file = folder.GetChild ("prefs.txt");
    ASSERT_TRUE (Replace (file, "first"));
    EXPECT_EQ (Contents (file), "first");
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (Replace (file, "second, longer"));
    EXPECT_EQ (Contents (file), "second, longer");
    EXPECT_EQ (LinkStatus (file).st_mode & 07777, 0600u);
    EXPECT_TRUE (S_ISREG (LinkStatus (file).st_mode));
    EXPECT_FALSE (Replace (folder.GetFolder(), "x"));
    EXPECT_FALSE (Replace (folder.GetChild ("missing/file.txt"), "x"));
    EXPECT_EQ (folder.GetFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no).size(), 1);
}

// A file the user made read-only is not replaced, nor is any file in a read-only folder, nor a new one made there: the
// file keeps its bytes and mode and no temporary file is left. The mode decides, so that root, whom the system lets
// write anything, is refused too. Made writable again, each is replaced.
TEST (ReplaceFileAtomically, AReadOnlyFileOrFolderIsLeftAsItIs)
{
    TempFolder folder;
    const auto inner = folder.GetChild ("prefs");
    ASSERT_TRUE (inner.createDirectory());
    const auto file = inner.getChildFile ("tavrel 3.txt");
    const auto setMode = [] (const juce::File& f, mode_t mode) { return ::chmod (f.getFullPathName().toRawUTF8(), mode) == 0; };
    const auto entries = [&inner] { return inner.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"); };
    ASSERT_TRUE (Replace (file, "mine"));

    ASSERT_TRUE (setMode (file, 0444));
    EXPECT_FALSE (MayWrite (file.getFullPathName().toStdString()));
    EXPECT_FALSE (Replace (file, "theirs"));
    EXPECT_EQ (Contents (file), "mine");
    EXPECT_EQ (LinkStatus (file).st_mode & 07777, 0444u);
    EXPECT_EQ (entries(), 1);
    ASSERT_TRUE (setMode (file, 0644));
    EXPECT_TRUE (MayWrite (file.getFullPathName().toStdString()));
    ASSERT_TRUE (Replace (file, "theirs"));
    EXPECT_EQ (Contents (file), "theirs");

    ASSERT_TRUE (setMode (inner, 0555));
    EXPECT_FALSE (MayWrite (inner.getFullPathName().toStdString()));
    EXPECT_FALSE (Replace (file, "again"));
    EXPECT_FALSE (Replace (inner.getChildFile ("new.txt"), "new"));
    EXPECT_EQ (Contents (file), "theirs");
    EXPECT_EQ (entries(), 1);
    ASSERT_TRUE (setMode (inner, 0755));
    EXPECT_TRUE (Replace (file, "again"));
    EXPECT_TRUE (Replace (inner.getChildFile ("new.txt"), "new"));
    EXPECT_EQ (Contents (file), "again");
    EXPECT_EQ (entries(), 2);
}

// Through a link, even a link to a link or one to a file not there yet, the file the link names is written, with its
// mode, and the link stays; a link to a folder is refused.
TEST (ReplaceFileAtomically, ALinkIsWrittenThroughAndStays)
{
    TempFolder folder;
    ASSERT_TRUE (folder.GetChild ("real").createDirectory());
    const auto real = folder.GetChild ("real/song.patch");
    ASSERT_TRUE (Replace (real, "old"));
    ASSERT_EQ (::chmod (real.getFullPathName().toRawUTF8(), 0640), 0);
    const auto link = folder.GetChild ("song.patch"), linkToLink = folder.GetChild ("again.patch");
    ASSERT_EQ (::symlink ("real/song.patch", link.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (link.getFullPathName().toRawUTF8(), linkToLink.getFullPathName().toRawUTF8()), 0);

    ASSERT_TRUE (Replace (link, "through the link"));
    EXPECT_TRUE (S_ISLNK (LinkStatus (link).st_mode));
    EXPECT_EQ (Contents (real), "through the link");
    EXPECT_EQ (LinkStatus (real).st_mode & 07777, 0640u);
    ASSERT_TRUE (Replace (linkToLink, "through two"));
    EXPECT_TRUE (S_ISLNK (LinkStatus (linkToLink).st_mode) && S_ISLNK (LinkStatus (link).st_mode));
    EXPECT_EQ (Contents (real), "through two");

    const auto dangling = folder.GetChild ("new.patch");
    ASSERT_EQ (::symlink ("real/new.patch", dangling.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (Replace (dangling, "made"));
    EXPECT_TRUE (S_ISLNK (LinkStatus (dangling).st_mode));
    EXPECT_EQ (Contents (folder.GetChild ("real/new.patch")), "made");

    const auto toFolder = folder.GetChild ("folder.patch");
    ASSERT_EQ (::symlink ("real", toFolder.getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (Replace (toFolder, "x"));
    EXPECT_TRUE (folder.GetChild ("real").isDirectory());
}

// A pipe, a device and an open file of the process under /proc (what /dev/stdout leads to) are written as they are:
// the pipe's reader gets the bytes, and each stays what it was. The file behind /proc gets them at its end, after what
// was written to it before.
TEST (ReplaceFileAtomically, APipeADeviceOrAnOpenFileIsWrittenAsItIs)
{
    TempFolder folder;
    const auto fifo = folder.GetChild ("notes.tsv");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    PipeReader pipe (fifo);
    ASSERT_TRUE (pipe.Opened());
    ASSERT_TRUE (Replace (fifo, "0.5\t1.0\t64\n"));
    EXPECT_EQ (pipe.Close(), "0.5\t1.0\t64\n");
    EXPECT_TRUE (S_ISFIFO (LinkStatus (fifo).st_mode));

    const auto opened = folder.GetChild ("stdout.txt");
    const int descriptor = ::open (opened.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE (descriptor, 0);
    ASSERT_EQ (::write (descriptor, "printed\n", 8), 8);
    const auto standardOut = folder.GetChild ("stdout");
    ASSERT_EQ (::symlink (("/proc/self/fd/" + std::to_string (descriptor)).c_str(), standardOut.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (Replace (standardOut, "notes\n"));
    struct stat before {}, after {};
    ::fstat (descriptor, &before);
    ::stat (opened.getFullPathName().toRawUTF8(), &after);
    ::close (descriptor);
    EXPECT_EQ (before.st_ino, after.st_ino);
    EXPECT_EQ (Contents (opened), "printed\nnotes\n");

    // A node of the null device, where the test may make one.
    const auto null = folder.GetChild ("null");
    if (::mknod (null.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) != 0)
        GTEST_SKIP() << "no device node can be made here";
    ASSERT_TRUE (Replace (null, "gone"));
    EXPECT_TRUE (S_ISCHR (LinkStatus (null).st_mode));
    EXPECT_EQ (LinkStatus (null).st_rdev, makedev (1, 3));
}
