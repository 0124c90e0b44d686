#include "modules/media/MovieContainerClaims.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace
{
    constexpr uint64_t most = std::numeric_limits<uint64_t>::max();

    uint64_t Times (uint64_t a, uint64_t b)
    {
        uint64_t product = 0;
        return __builtin_mul_overflow (a, b, &product) ? most : product;
    }

    uint64_t Plus (uint64_t a, uint64_t b) { return a > most - b ? most : a + b; }

    uint32_t Big32 (const uint8_t* p) { return (uint32_t) p[0] << 24 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 8 | p[3]; }
    uint64_t Big64 (const uint8_t* p) { return (uint64_t) Big32 (p) << 32 | Big32 (p + 4); }
    uint32_t Little32 (const uint8_t* p) { return (uint32_t) p[3] << 24 | (uint32_t) p[2] << 16 | (uint32_t) p[1] << 8 | p[0]; }

    bool Is (const uint8_t* type, const char* name) { return std::memcmp (type, name, 4) == 0; }

    // Each box of [begin, end) in turn: its type and its body. A box claiming more than its parent holds is read to the
    // parent's end, as libavformat reads it.
    template <typename Visit>
    void ForEachBox (const uint8_t* begin, const uint8_t* end, Visit&& visit)
    {
        for (const uint8_t* at = begin; end - at >= 8;)
        {
            uint64_t boxSize = Big32 (at);
            uint64_t header = 8;
            if (boxSize == 1)
            {
                if (end - at < 16)
                    return;
                boxSize = Big64 (at + 8);
                header = 16;
            }
            else if (boxSize == 0)
                boxSize = (uint64_t) (end - at);
            if (boxSize < header)
                return;
            const uint64_t taken = std::min (boxSize, (uint64_t) (end - at));
            if (! visit (at + 4, at + header, at + taken))
                return;
            at += taken;
        }
    }

    std::string ClaimText (uint64_t claimed)
    {
        return claimed == most ? std::string ("more than any") : std::to_string (claimed);
    }

    std::string ClaimRule (const std::string& claimant, uint64_t claimed, uint64_t held, uint64_t leastBytes = 1)
    {
        return "a movie's tracks claim no more samples than its bytes can hold, and " + claimant + " claims "
               + ClaimText (claimed) + (leastBytes > 1 ? " samples of at least " + std::to_string (leastBytes) + " bytes" : "")
               + " in " + std::to_string (held) + " bytes";
    }

    // The fewest bytes a sample of the codec takes in any stream an encoder writes: a frame of AAC that holds one
    // channel element with nothing in it takes 4 (what ffmpeg writes for silence); one of AC-3 at its lowest rate 128;
    // one of FLAC its header, a subframe and its checksum; a NAL unit of H.264 or H.265 its length and its header and
    // a byte. A codec of no known least counts a byte.
    uint64_t LeastSampleBytes (const uint8_t* format)
    {
        static constexpr std::pair<const char*, uint64_t> least[] = {
            { "mp4a", 4 }, { "ac-3", 128 }, { "fLaC", 10 }, { "avc1", 3 }, { "avc3", 3 }, { "hvc1", 4 }, { "hev1", 4 },
        };
        for (const auto& [name, bytes] : least)
            if (Is (format, name))
                return bytes;
        return 1;
    }

    // One track's boxes, as far as they count samples or edit them.
    class TrackClaims
    {
    public:
        TrackClaims (int trackNumber, uint64_t fileBytes) : track (trackNumber), bytes (fileBytes) {}

        // False, with the rule, for a table that counts more entries than its box holds (libavformat allocates by the
        // count before it reads the entries) or for an edit list longer than any a movie needs.
        bool Read (const uint8_t* type, const uint8_t* body, const uint8_t* end)
        {
            const auto held = (uint64_t) (end - body);
            if (held < 12)
                return true;
            const std::string table (reinterpret_cast<const char*> (type), 4);
            const uint32_t entries = Big32 (body + 4);
            if (table == "stsz" || table == "stz2")
            {
                sizeCount = Big32 (body + 8);
                const int bits = table == "stsz" ? 32 : body[7];
                // A table follows unless every sample has the size the header gives.
                if (table == "stsz" && Big32 (body + 4) != 0)
                    return true;
                if (bits != 4 && bits != 8 && bits != 16 && bits != 32)
                    return true;
                return Fits (table, sizeCount, (held - 12) * 8 / (uint64_t) bits, held);
            }
            else if (table == "stsc")
            {
                if (! Fits (table, entries, (held - 8) / 12, held))
                    return false;
                chunkRuns = body + 8;
                chunkRunCount = entries;
            }
            else if (table == "stco" || table == "co64")
            {
                if (! Fits (table, entries, (held - 8) / (table == "stco" ? 4 : 8), held))
                    return false;
                chunks = entries;
            }
            else if (table == "stts")
            {
                if (! Fits (table, entries, (held - 8) / 8, held))
                    return false;
                durationCount = 0;
                for (uint32_t i = 0; i < entries; ++i)
                    durationCount = Plus (durationCount, Big32 (body + 8 + 8 * (size_t) i));
                // The one layout libavformat reads chunk by chunk: every sample a frame of uncompressed (or QuickTime's
                // old compressed) sound, a few of which may share a byte.
                framesPerSample = entries == 1 && Big32 (body + 12) == 1;
            }
            else if (table == "stsd" && held >= 16)
                leastBytes = LeastSampleBytes (body + 12);
            else if (table == "hdlr")
                edited.sound = Is (body + 8, "soun");
            else if (table == "elst")
                return ReadEdits (body, held);
            return true;
        }

        // Once the whole track is read: false, with the rule, for samples beyond the file's bytes. The bytes the
        // track's samples take at the least go to claimedBytes.
        bool Finish (uint64_t& claimedBytes)
        {
            uint64_t chunkSamples = 0;
            for (uint32_t i = 0; i < chunkRunCount; ++i)
            {
                const uint8_t* run = chunkRuns + 12 * (size_t) i;
                const uint64_t first = Big32 (run);
                const uint64_t last = i + 1 < chunkRunCount ? Big32 (run + 12) : chunks + 1;
                chunkSamples = Plus (chunkSamples, Times (last > first ? last - first : 0, Big32 (run + 4)));
            }
            const uint64_t least = framesPerSample ? 1 : leastBytes;
            const uint64_t room = framesPerSample ? Times (bytes, mostFramesPerByte) : bytes / least;
            uint64_t claimed = 0;
            for (const auto& [table, count] : { std::pair { "stsz", sizeCount }, { "stts", durationCount },
                                                { "stsc", chunkSamples } })
            {
                if (count > room)
                {
                    rule = ClaimRule ("track " + std::to_string (track) + "'s " + table, count, bytes, least);
                    return false;
                }
                claimed = std::max (claimed, count);
            }
            claimedBytes = framesPerSample ? (claimed + mostFramesPerByte - 1) / mostFramesPerByte : Times (claimed, least);
            return true;
        }

        std::string rule;
        IsoMediaTrack edited;

    private:
        // QuickTime's MACE 6:1 packs six frames into a byte; no sound format packs more.
        static constexpr uint64_t mostFramesPerByte = 8;

        bool Fits (const std::string& table, uint64_t claimed, uint64_t room, uint64_t held)
        {
            if (claimed <= room)
                return true;
            rule = ClaimRule ("track " + std::to_string (track) + "'s " + table, claimed, held);
            return false;
        }

        bool ReadEdits (const uint8_t* body, uint64_t held)
        {
            const bool wide = body[0] == 1;
            const uint64_t entryBytes = wide ? 20 : 12;
            edited.edits = Big32 (body + 4);
            if (edited.edits > kMostMovieEdits)
            {
                rule = "a movie's tracks hold at most " + std::to_string (kMostMovieEdits) + " edits each, and track "
                       + std::to_string (track) + "'s edit list holds " + std::to_string (edited.edits);
                return false;
            }
            if (! Fits ("elst", edited.edits, (held - 8) / entryBytes, held))
                return false;
            if (edited.edits == 1)
            {
                const uint8_t* entry = body + 8;
                edited.editDuration = wide ? Big64 (entry) : Big32 (entry);
                edited.editMediaTime = wide ? (int64_t) Big64 (entry + 8) : (int64_t) (int32_t) Big32 (entry + 4);
                const uint32_t rate = Big32 (entry + (wide ? 16 : 8));
                edited.oneEdit = edited.editMediaTime >= 0 && rate == 0x10000 && edited.editDuration > 0;
            }
            return true;
        }

        const int track;
        const uint64_t bytes;
        uint64_t sizeCount = 0;
        uint64_t durationCount = 0;
        bool framesPerSample = false;
        uint64_t leastBytes = 1;
        const uint8_t* chunkRuns = nullptr;
        uint32_t chunkRunCount = 0;
        uint64_t chunks = 0;
    };

    // The boxes below a box of a track that count or edit its samples (those of its edits, media, media information
    // and sample table boxes).
    bool ReadTrackBoxes (const uint8_t* begin, const uint8_t* end, TrackClaims& claims)
    {
        bool held = true;
        ForEachBox (begin, end, [&] (const uint8_t* type, const uint8_t* body, const uint8_t* boxEnd) {
            if (Is (type, "edts") || Is (type, "mdia") || Is (type, "minf") || Is (type, "stbl"))
                held = ReadTrackBoxes (body, boxEnd, claims);
            else
                held = claims.Read (type, body, boxEnd);
            return held;
        });
        return held;
    }

    // The samples a fragment's runs claim, added to those of the fragments before it; false, with the rule, for a run
    // whose table counts more entries than it holds or for samples beyond the file's bytes.
    bool ReadFragment (const uint8_t* begin, const uint8_t* end, uint64_t bytes, uint64_t& runSamples, std::string& rule)
    {
        bool held = true;
        ForEachBox (begin, end, [&] (const uint8_t* type, const uint8_t* body, const uint8_t* boxEnd) {
            const auto boxBytes = (uint64_t) (boxEnd - body);
            if (Is (type, "traf"))
                held = ReadFragment (body, boxEnd, bytes, runSamples, rule);
            else if (Is (type, "trun") && boxBytes >= 8)
            {
                const uint32_t flags = Big32 (body) & 0xffffff;
                const uint64_t count = Big32 (body + 4);
                const uint64_t fields = (uint64_t) __builtin_popcount (flags & 0xf00) * 4;
                const uint64_t optional = 8 + ((flags & 0x1) != 0 ? 4 : 0) + ((flags & 0x4) != 0 ? 4 : 0);
                const uint64_t table = boxBytes - std::min (boxBytes, optional);
                runSamples = Plus (runSamples, count);
                held = (fields == 0 || count <= table / fields) && runSamples <= bytes;
                if (! held)
                    rule = ClaimRule ("its fragments' runs", runSamples, fields == 0 ? bytes : table);
            }
            return held;
        });
        return held;
    }
}

IsoMediaClaims ReadIsoMediaClaims (const uint8_t* bytes, size_t size)
{
    IsoMediaClaims movie;
    std::string& rule = movie.refusal;
    uint64_t claimedBytes = 0, runSamples = 0;
    const auto readMovie = [&] (const uint8_t* begin, const uint8_t* end) {
        ForEachBox (begin, end, [&] (const uint8_t* type, const uint8_t* body, const uint8_t* boxEnd) {
            if (Is (type, "mvhd") && boxEnd - body >= 16)
            {
                // Its time scale follows the creation and modification times, of 32 bits or, in version 1, 64.
                const ptrdiff_t at = body[0] == 1 ? 20 : 12;
                if (boxEnd - body >= at + 4)
                    movie.movieTimeScale = Big32 (body + at);
            }
            if (! Is (type, "trak"))
                return true;
            TrackClaims claims ((int) movie.tracks.size() + 1, size);
            uint64_t trackBytes = 0;
            if (! ReadTrackBoxes (body, boxEnd, claims) || ! claims.Finish (trackBytes))
                rule = claims.rule;
            claimedBytes = Plus (claimedBytes, trackBytes);
            movie.tracks.push_back (claims.edited);
            return rule.empty();
        });
    };
    uint64_t fragments = 0;
    ForEachBox (bytes, bytes + size, [&] (const uint8_t* type, const uint8_t*, const uint8_t*) {
        fragments += Is (type, "moof") ? 1 : 0;
        return true;
    });
    if (fragments > kMostMovieFragments)
    {
        rule = "a movie holds at most " + std::to_string (kMostMovieFragments) + " fragments, and this one holds "
             + std::to_string (fragments);
        return movie;
    }
    ForEachBox (bytes, bytes + size, [&] (const uint8_t* type, const uint8_t* body, const uint8_t* end) {
        if (Is (type, "moov"))
            readMovie (body, end);
        else if (Is (type, "moof"))
            ReadFragment (body, end, size, runSamples, rule);
        return rule.empty();
    });
    // Each track may fit the file alone, and all of them together still claim more than it holds.
    if (rule.empty() && Plus (claimedBytes, runSamples) > size)
        rule = "a movie's tracks claim no more samples than its bytes can hold, and its tracks together claim samples of "
               "at least " + ClaimText (Plus (claimedBytes, runSamples)) + " bytes in " + std::to_string (size) + " bytes";
    return movie;
}

size_t AviBytesHeld (const uint8_t* bytes, size_t size)
{
    if (size < 12 || std::memcmp (bytes, "RIFF", 4) != 0 || std::memcmp (bytes + 8, "AVI ", 4) != 0)
        return size;
    bool afterSound = false;
    for (size_t at = 12; size - at >= 8;)
    {
        // The files of an AVI beyond a gigabyte go on in "RIFF" chunks of form "AVIX", read as the first one is.
        if (std::memcmp (bytes + at, "RIFF", 4) == 0)
        {
            at += std::min<size_t> (12, size - at);
            continue;
        }
        const uint64_t chunk = Little32 (bytes + at + 4);
        const uint64_t claimed = 8 + chunk + (chunk & 1);
        const bool sound = std::memcmp (bytes + at, "LIST", 4) == 0 && size - at >= 12 && std::memcmp (bytes + at + 8, "movi", 4) == 0;
        if (claimed > size - at)
            return afterSound && ! sound ? at : size;
        afterSound = afterSound || sound;
        at += (size_t) claimed;
    }
    return size;
}
