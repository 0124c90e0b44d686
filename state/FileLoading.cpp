/*
 * Opens trees by name and moves whole files between disk and ByteBuffer, unpacking zstd and xz on
 * the way. A load checks the file, reads it, settles the packing by extension or by content, and
 * hands the bytes to DecompressData. Data with a recorded size is checked against the limits and
 * then unpacked once; data without one is run through its decoder twice, first to count and then
 * to fill. In both cases the size is tested before the output grows, and out.size is set only
 * after success. Writers in the data folder check the name first and then replace the target in
 * one step.
 */
#include "state/FileLoading.h"

#include "state/BookmarkStore.h"
#include "common/DataFolder.h"
#include "state/FileFileTree.h"
#include "state/ArchiveFileTree.h"
#include "state/ReplaceFileAtomically.h"
#include "state/ResourceConfinement.h"
#include "state/ZipFileTree.h"
#include "common/Utf8Text.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // The largest dictionary an xz file may ask for; the xz tool's strongest preset needs 64 MiB.
    constexpr uint64_t XzMemoryLimit = uint64_t { 256 } << 20;
    // The largest window a zstd stream may ask its decoder to hold: the library's own default, within which the
    // tool keeps at every level; only a long-distance mode wider than its default asks for more.
    constexpr int ZstdWindowLogLimit = ZSTD_WINDOWLOG_LIMIT_DEFAULT;

    // overMemoryLimit is kept apart from failed so that the message can say that the decoder's own
    // memory need was the reason, not damaged data.
    enum class StreamResult
    {
        decoded,
        failed,
        tooLarge,
        overMemoryLimit
    };

    // The decoders of data that does not say how much it unpacks to. Without output one only counts the bytes, up to
    // most; with it, count gives the room on entry. count comes back as the number of bytes produced, also on failure.

    // One xz stream (integrity checks are not verified).
    StreamResult DecodeXz (const uint8_t* bytes, int32_t size, uint8_t* output, uint64_t& count, uint64_t most)
    {
        lzma_stream stream = LZMA_STREAM_INIT;
        // Without the flag for concatenated streams the decoder stops after the first one, so
        // bytes behind it are not looked at.
        if (lzma_stream_decoder (&stream, XzMemoryLimit, LZMA_IGNORE_CHECK) != LZMA_OK)
        {
            count = 0;
            return StreamResult::failed;
        }

        stream.next_in = bytes;
        stream.avail_in = static_cast<size_t> (size);

        uint8_t scratch[65536];
        const uint64_t room = count;
        StreamResult result = StreamResult::failed;
        for (;;)
        {
            // When counting, the same scratch block is overwritten on every turn, so the unpacked
            // size costs no memory.
            if (output == nullptr)
            {
                stream.next_out = scratch;
                stream.avail_out = sizeof (scratch);
            }
            else
            {
                // total_out counts what this stream has produced so far, so output plus total_out
                // is the next free byte.
                stream.next_out = output + stream.total_out;
                stream.avail_out = static_cast<size_t> (room - stream.total_out);
            }

            // All input is handed over at the start, hence LZMA_FINISH. On input cut short the
            // decoder runs out of progress and returns an error, which ends the loop as failed.
            const lzma_ret status = lzma_code (&stream, LZMA_FINISH);
            if (status == LZMA_STREAM_END)
            {
                result = StreamResult::decoded;
                break;
            }
            if (status == LZMA_MEMLIMIT_ERROR)
            {
                result = StreamResult::overMemoryLimit;
                break;
            }
            if (status != LZMA_OK)
                break;
            if (output == nullptr && stream.total_out > most)
            {
                result = StreamResult::tooLarge;
                break;
            }
            // The room is used up but the end of the stream has not been reported, so the data
            // does not match the count.
            if (output != nullptr && stream.total_out >= room)
                break;
        }

        count = stream.total_out;
        // Every way out of the loop comes through here, which releases the decoder's memory; a
        // return inside the loop would leak it.
        lzma_end (&stream);
        return result;
    }

    // zstd frames one after another, one of which at least does not record its size, as `zstd -c` packs what it reads
    // from a pipe.
    StreamResult DecodeZstdStream (const uint8_t* bytes, int32_t size, uint8_t* output, uint64_t& count, uint64_t most)
    {
        // The smart pointer frees the decoder at each of the returns below.
        const std::unique_ptr<ZSTD_DStream, size_t (*) (ZSTD_DStream*)> stream (ZSTD_createDStream(), ZSTD_freeDStream);
        // count serves as input and output, so the room has to be saved before count is set to
        // zero.
        const uint64_t room = count;
        count = 0;
        if (stream == nullptr)
            return StreamResult::failed;

        ZSTD_DCtx_setParameter (stream.get(), ZSTD_d_windowLogMax, ZstdWindowLogLimit);
        ZSTD_inBuffer in { bytes, static_cast<size_t> (size), 0 };
        uint8_t scratch[65536];
        for (;;)
        {
            ZSTD_outBuffer out = output == nullptr ? ZSTD_outBuffer { scratch, sizeof (scratch), 0 }
                                                   : ZSTD_outBuffer { output + count, static_cast<size_t> (room - count), 0 };
            // Returns 0 when a frame is complete and fully written out. If input is left at that
            // point, the next turn begins the following frame, and count runs on across frames.
            const size_t status = ZSTD_decompressStream (stream.get(), &out, &in);
            count += out.pos;
            if (ZSTD_isError (status))
                return ZSTD_getErrorCode (status) == ZSTD_error_frameParameter_windowTooLarge ? StreamResult::overMemoryLimit
                                                                                              : StreamResult::failed;
            if (output == nullptr && count > most)
                return StreamResult::tooLarge;
            if (status == 0 && in.pos == in.size)
                return StreamResult::decoded;
            // Cut short, or more than was counted.
            if ((out.pos < out.size && in.pos == in.size) || (output != nullptr && count >= room))
                return StreamResult::failed;
        }
    }

    // Adds count to the present capacity, so the result has room for count bytes whatever the
    // buffer holds: 64 and 1000 give 1064. The exception becomes false so that callers can answer
    // with a message.
    bool Grow (ByteBuffer& out, uint64_t count)
    {
        try
        {
            out.SetCapacity (static_cast<int64_t> (out.capacity) + static_cast<int64_t> (count));
            return true;
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }

    // Has to come before Grow, because it tests the same sum of capacity and count that Grow asks
    // for. Subtracting from the maximum avoids an overflow in the test itself.
    bool FitsInto (const ByteBuffer& out, uint64_t count)
    {
        return count <= static_cast<uint64_t> (MaxFileBytes)
            && count <= static_cast<uint64_t> (std::numeric_limits<int32_t>::max() - out.capacity);
    }

    std::string TooLarge (uint64_t count, int32_t packed, uint64_t most, bool atLeast)
    {
        return "Decompressed data is too large: " + std::to_string (packed) + " packed bytes would unpack to "
               + (atLeast ? "more than " : "") + std::to_string (count) + ", more than the " + std::to_string (most)
               + " they may";
    }

    // Data that does not say how much it unpacks to is unpacked twice: once only counting its bytes, up to the bound,
    // then into a buffer of exactly that size, so that data unpacking to more than it may allocates nothing.
    // overMemory: what to say when the data asks its decoder to hold more than it may before it unpacks a byte.
    template <typename Decode, typename Failure>
    std::string DecompressCounted (Decode decode, Failure failed, const std::string& overMemory, const uint8_t* bytes,
                                   int32_t size, ByteBuffer& out, uint64_t most)
    {
        uint64_t total = 0;
        // The null output makes this the counting pass, and total comes back as the size to
        // allocate.
        const StreamResult sizing = decode (bytes, size, nullptr, total, std::min (most, (uint64_t) MaxFileBytes));
        if (sizing == StreamResult::overMemoryLimit)
            return overMemory;
        // The detailed message is for a caller's own, lower bound; at the general maximum the
        // short one below is used.
        if (sizing == StreamResult::tooLarge && most < (uint64_t) MaxFileBytes)
            return TooLarge (most, size, most, true);
        if (sizing == StreamResult::tooLarge || (sizing == StreamResult::decoded && ! FitsInto (out, total)))
            return "Decompressed data is too large";
        if (sizing != StreamResult::decoded)
            return failed (total);
        if (! Grow (out, total))
            return "Not enough memory!";

        // The second pass gets exactly the counted room and has to fill it completely. On failure
        // out may have grown and its bytes may be overwritten, but its size stays as it was.
        uint64_t produced = total;
        if (decode (bytes, size, out.data, produced, total) != StreamResult::decoded || produced != total)
            return failed (produced);
        out.size = static_cast<int32_t> (total);
        return {};
    }

    // What zstd frames one after another (as `zstd a; zstd b; cat` makes them) record they unpack to, frame by frame,
    // skippable frames counting nothing: the sum of the frames before the first that records nothing (which makes
    // the whole a stream) or cannot be read.
    struct RecordedFrames
    {
        // When unsized or unreadable is set, total covers only the frames before the point where
        // the walk stopped.
        unsigned long long total = 0;
        bool unsized = false;
        bool unreadable = false;
    };

    RecordedFrames RecordedContentSize (const uint8_t* bytes, size_t size)
    {
        RecordedFrames frames;
        for (size_t at = 0; at < size;)
        {
            ZSTD_frameHeader header {};
            // Anything but 0 is an error or a header cut short, and both make the frame
            // unreadable.
            if (ZSTD_getFrameHeader_advanced (&header, bytes + at, size - at, ZSTD_f_zstd1) != 0)
            {
                frames.unreadable = true;
                break;
            }
            // In a skippable frame the content size field tells the length of the skipped data,
            // not of any output, so it must not be added.
            if (header.frameType != ZSTD_skippableFrame)
            {
                if (header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN)
                {
                    frames.unsized = true;
                    break;
                }
                // An overflowing sum is held at the largest value, which the limit checks then
                // refuse, where a wrapped sum could look small.
                if (__builtin_add_overflow (frames.total, header.frameContentSize, &frames.total))
                    frames.total = std::numeric_limits<unsigned long long>::max();
            }
            // Finds where the compressed frame ends, so the walk can step to the next one without
            // unpacking. Two frames that record 1000 and 500 bytes give a total of 1500.
            const size_t frame = ZSTD_findFrameCompressedSize (bytes + at, size - at);
            if (ZSTD_isError (frame))
            {
                frames.unreadable = true;
                break;
            }
            at += frame;
        }
        return frames;
    }

    std::string DecompressZstd (const uint8_t* bytes, int32_t size, ByteBuffer& out, uint64_t most)
    {
        ZSTD_frameHeader header {};
        if (ZSTD_getFrameHeader_advanced (&header, bytes, static_cast<size_t> (size), ZSTD_f_zstd1) != 0)
            return "Unknown compression format";

        // Held to the one bound together, whatever follows them.
        const auto frames = RecordedContentSize (bytes, static_cast<size_t> (size));
        const unsigned long long contentSize = frames.total;
        // The limits are tested before the unreadable flag, so frames that already record too much
        // are refused as too large even when damaged bytes follow.
        if (most < (uint64_t) MaxFileBytes && contentSize > most)
            return TooLarge (contentSize, size, most, false);
        if (! FitsInto (out, contentSize))
            return "Decompressed data is too large";
        if (frames.unreadable)
            return "Impossible decompression condition";
        // One frame without a recorded size is enough to send the whole input, sized frames
        // included, through the counting decoder.
        if (frames.unsized)
        {
            const auto failed = [] (uint64_t) { return std::string ("Impossible decompression condition"); };
            const std::string overWindow = "Decoding would need a window of more than the "
                                           + std::to_string ((1u << ZstdWindowLogLimit) >> 20)
                                           + " MiB that unpacking zstd data may take";
            return DecompressCounted (DecodeZstdStream, failed, overWindow, bytes, size, out, most);
        }
        if (! Grow (out, contentSize))
            return "Not enough memory!";

        // Unpacks all the frames in one call and skips the skippable ones, so the result has to
        // equal the recorded sum exactly.
        const size_t produced = ZSTD_decompress (out.data, static_cast<size_t> (contentSize), bytes,
                                                 static_cast<size_t> (size));
        if (ZSTD_isError (produced) || produced != contentSize)
            return "Impossible decompression condition";
        out.size = static_cast<int32_t> (contentSize);
        return {};
    }

    std::string DecompressXz (const uint8_t* bytes, int32_t size, ByteBuffer& out, uint64_t most)
    {
        // Names how far decoding got, in either pass, as a hint to where the data is damaged.
        const auto failedAfter = [] (uint64_t count) { return "Decoding failed after " + std::to_string (count) + " bytes"; };
        const std::string overMemory = "Decoding would need more than the " + std::to_string (XzMemoryLimit >> 20)
                                       + " MiB of memory that unpacking xz data may take";
        return DecompressCounted (DecodeXz, failedAfter, overMemory, bytes, size, out, most);
    }

    // Whether the data starts with a zstd frame header, whether or not it records the content size.
    bool LooksLikeZstdArchive (const juce::MemoryBlock& data)
    {
        ZSTD_frameHeader header {};
        return ZSTD_getFrameHeader_advanced (&header, data.getData(), data.getSize(), ZSTD_f_zstd1) == 0;
    }

    // The bytes of the file a bookmark names, when it names a readable, non-empty file.
    bool LoadBookmarkTarget (const juce::File& bookmark, juce::MemoryBlock& data)
    {
        // data is replaced only once the target has been read and is not empty. Otherwise it keeps
        // the bookmark file's own bytes, which the caller then loads.
        const juce::String path = ReadBookmark (bookmark);
        if (path.isEmpty())
            return false;
        juce::MemoryBlock contents;
        if (! ReadWholeFile (juce::File (path), contents) || contents.isEmpty())
            return false;
        data = std::move (contents);
        return true;
    }

    juce::File DataFolderChild (const std::string& path)
    {
        return DataFolderFile ("").getChildFile (TextFromUtf8 (path));
    }
}

// The caller owns the tree; null means that no data folder could be resolved.
FileFileTree* OpenDataFolderTree()
{
    const std::string dataFolder = ResolveDataFolder ("");
    if (dataFolder.empty())
        return nullptr;
    return new FileFileTree (juce::File (TextFromUtf8 (dataFolder)), "", false);
}

// An empty name gives the data folder, an archive extension gives a zip tree, and the rest depends
// on asArchiveFile. Zip and packed archives need an absolute path, while folder trees are looked
// up by a confined name inside the data folder. The caller owns the result, and create matters
// only for folder trees.
FileTree* OpenFileTree (const char* name, bool asArchiveFile, bool create)
{
    if (name == nullptr || *name == 0)
        return OpenDataFolderTree();

    const juce::String path = juce::String::fromUTF8 (name);
    if (path.endsWithIgnoreCase (".zip") || path.endsWithIgnoreCase (".specarchive"))
        return juce::File::isAbsolutePath (path) ? new ZipFileTree (juce::File (path), {}) : nullptr;

    if (! asArchiveFile)
    {
        // This parent is deleted on return; the child has its own copy of the path and does not
        // need it.
        std::unique_ptr<FileFileTree> dataFolder (OpenDataFolderTree());
        return dataFolder != nullptr ? dataFolder->GetOrCreateChild (name, create) : nullptr;
    }

    if (! juce::File::isAbsolutePath (path))
        return nullptr;
    ByteBuffer bytes;
    int32_t packing = PackingNone;
    // A file that loads but is not packed with zstd is refused too, so plain or xz data does not
    // reach the archive parser.
    if (! LoadFileBytes (juce::File (path), bytes, &packing).empty() || packing != PackingZstd)
        return nullptr;
    return ArchiveFileTree::FromBytes (bytes.data, bytes.size);
}

int64_t UnpackLimit::MostBytes (int64_t packedBytes) const
{
    if (perPackedByte <= 0)
        return MaxFileBytes;
    // Dividing first avoids an overflow in the product. With 100 per packed byte and an atLeast of
    // 1000, 50 packed bytes may become 5000, while 5 would give 500 and are raised to 1000.
    const int64_t byPacked = packedBytes > MaxFileBytes / perPackedByte ? MaxFileBytes : packedBytes * perPackedByte;
    return std::min (std::max (byPacked, atLeast), MaxFileBytes);
}

std::string LoadFileBytes (const juce::File& file, ByteBuffer& out, int32_t* packing, const UnpackLimit& limit)
{
    int32_t detected = PackingNone;
    // Set before the first return, so the caller finds a defined value even when the file cannot
    // be read.
    if (packing != nullptr)
        *packing = detected;

    const juce::String fullPath = file.getFullPathName();
    if (fullPath.isEmpty() || ! file.exists() || file.isDirectory())
        return "File does not exist: " + fullPath.toStdString();
    // Tested before reading, so an oversized file is not brought into memory first.
    if (file.getSize() > MaxFileBytes)
        return "File is too large: " + fullPath.toStdString();

    juce::MemoryBlock data;
    if (auto failure = ReadFileInsideFolder (file, {}, data); ! failure.empty())
        return failure;

    if (file.hasFileExtension ("bookmark"))
    {
        // Only bookmarks that this program stored are followed, so a shared patch cannot pull in arbitrary files.
        if (IsInBookmarkStore (file))
            LoadBookmarkTarget (file, data);
    }
    else if (file.hasFileExtension ("zst"))
    {
        detected = PackingZstd;
    }
    else if (file.hasFileExtension ("xz"))
    {
        detected = PackingXz;
    }

    // The extension decides first, and the content is examined only when it said nothing. This
    // includes bytes that came from a bookmark's target, so a zstd file behind a bookmark is
    // unpacked as well. An xz file is recognised by its extension alone.
    if (detected == PackingNone && LooksLikeZstdArchive (data))
        detected = PackingZstd;
    // Reported before unpacking, so the caller learns the packing even when unpacking then fails.
    if (packing != nullptr)
        *packing = detected;

    return DecompressData (static_cast<const uint8_t*> (data.getData()), static_cast<int32_t> (data.getSize()),
                           detected, out, limit);
}

bool ReadWholeFile (const juce::File& file, juce::MemoryBlock& contents)
{
    return ReadFileInsideFolder (file, {}, contents).empty();
}

std::string DecompressData (const uint8_t* bytes, int32_t size, int32_t packing, ByteBuffer& out,
                            const UnpackLimit& limit)
{
    // A null pointer is accepted for size 0 only.
    if (size < 0 || (bytes == nullptr && size > 0))
        return "Unknown compression format";
    // The limit applies to packed data. Plain bytes are held only to the general maximum in
    // FitsInto.
    const auto most = (uint64_t) limit.MostBytes (size);
    if (packing == PackingZstd)
        return DecompressZstd (bytes, size, out, most);
    if (packing == PackingXz)
        return DecompressXz (bytes, size, out, most);

    if (! FitsInto (out, static_cast<uint64_t> (size)) || ! Grow (out, static_cast<uint64_t> (size)))
        return "Not enough memory to load data";
    // With size 0 the source may be null, which memcpy does not allow even for no bytes.
    if (size > 0)
        std::memcpy (out.data, bytes, static_cast<size_t> (size));
    out.size = size;
    return {};
}

std::string LoadDataFile (const char* path, ByteBuffer& out, const UnpackLimit& limit)
{
    const std::string relative = path != nullptr ? path : "";
    // The name must be checked before it is joined to the data folder, since joining follows ".."
    // and absolute paths.
    if (! IsConfinedFileName (relative))
        return "Invalid file name: " + relative;
    return LoadFileBytes (DataFolderChild (relative), out, nullptr, limit);
}

std::string WriteNewFile (const std::string& path, const void* data, int64_t size)
{
    // O_EXCL makes the call fail when anything exists at the path, so no file is overwritten. It
    // also means that the file removed after a failed write is the one created here.
    const int descriptor = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return "Could not write file: " + path;
    const auto* bytes = static_cast<const char*> (data);
    bool written = true;
    for (int64_t offset = 0; written && offset < size;)
    {
        const ssize_t count = ::write (descriptor, bytes + offset, static_cast<size_t> (size - offset));
        // A write may take only part of the bytes, so the loop goes on from offset. An interrupted
        // call returns -1, adds nothing and is tried again; other errors and a count of 0 end the
        // loop as failed.
        written = count > 0 || (count < 0 && errno == EINTR);
        offset += std::max<ssize_t> (count, 0);
    }
    // close stands first in the condition so that it runs even when writing failed. Its own result
    // counts as well, because some errors are reported only there.
    if (::close (descriptor) != 0 || ! written)
    {
        ::unlink (path.c_str());
        return "Could not write file: " + path;
    }
    return {};
}

// Replaces an existing file; only a folder at that path is refused.
std::string WriteDataFile (const std::string& path, const std::string& text, LineEnds lineEnds)
{
    if (! IsConfinedFileName (path))
        return "Invalid file name: " + path;

    const juce::File target = DataFolderChild (path);
    const std::string fullPath = target.getFullPathName().toStdString();
    if (target.isDirectory())
        return "File " + fullPath + " already exists!";

    std::string contents;
    contents.reserve (text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i)
    {
        // Adds a carriage return only where none precedes the line feed, so mixed text is not
        // doubled: "a\nb\r\nc" becomes "a\r\nb\r\nc".
        if (lineEnds == LineEnds::crlf && text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            contents += '\r';
        contents += text[i];
    }

    // The temporary file and the target need their folder, so it is made before the replacement
    // starts.
    if (! target.getParentDirectory().isDirectory())
        target.getParentDirectory().createDirectory();
    if (! ReplaceFileAtomically (target, contents.data(), contents.size()))
        return "Could not write file: " + fullPath;
    return {};
}
