#include "modules/media/MovieContainerClaims.h"

#include <algorithm>
#include <cstring>
#include <limits>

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

    std::string ClaimRule (const std::string& claimant, uint64_t claimed, uint64_t held)
    {
        return "a movie's tracks claim no more samples than its bytes can hold, and " + claimant + " claims "
               + (claimed == most ? std::string ("more than any") : std::to_string (claimed)) + " in "
               + std::to_string (held) + " bytes";
    }

    // One track's sample tables, as far as they count samples.
    class TrackClaims
    {
    public:
        TrackClaims (int trackNumber, uint64_t fileBytes) : track (trackNumber), bytes (fileBytes) {}

        // False, with the rule, for a table that counts more entries than its box holds: libavformat allocates by the
        // count before it reads the entries.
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
            return true;
        }

        // Once the whole track is read: false, with the rule, for samples beyond the file's bytes.
        bool Finish()
        {
            uint64_t chunkSamples = 0;
            for (uint32_t i = 0; i < chunkRunCount; ++i)
            {
                const uint8_t* run = chunkRuns + 12 * (size_t) i;
                const uint64_t first = Big32 (run);
                const uint64_t last = i + 1 < chunkRunCount ? Big32 (run + 12) : chunks + 1;
                chunkSamples = Plus (chunkSamples, Times (last > first ? last - first : 0, Big32 (run + 4)));
            }
            const uint64_t room = Times (bytes, framesPerSample ? mostFramesPerByte : 1);
            for (const auto& [table, claimed] : { std::pair { "stsz", sizeCount }, { "stts", durationCount },
                                                  { "stsc", chunkSamples } })
                if (! Fits (table, claimed, room, bytes))
                    return false;
            return true;
        }

        std::string rule;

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

        const int track;
        const uint64_t bytes;
        uint64_t sizeCount = 0;
        uint64_t durationCount = 0;
        bool framesPerSample = false;
        const uint8_t* chunkRuns = nullptr;
        uint32_t chunkRunCount = 0;
        uint64_t chunks = 0;
    };

    // The sample tables below a box of a track (its media, media information and sample table boxes).
    bool ReadTrackBoxes (const uint8_t* begin, const uint8_t* end, TrackClaims& claims)
    {
        bool held = true;
        ForEachBox (begin, end, [&] (const uint8_t* type, const uint8_t* body, const uint8_t* boxEnd) {
            if (Is (type, "mdia") || Is (type, "minf") || Is (type, "stbl"))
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

std::string IsoMediaClaimRefusal (const uint8_t* bytes, size_t size)
{
    std::string rule;
    int tracks = 0;
    uint64_t runSamples = 0;
    const auto readMovie = [&] (const uint8_t* begin, const uint8_t* end) {
        ForEachBox (begin, end, [&] (const uint8_t* type, const uint8_t* body, const uint8_t* boxEnd) {
            if (! Is (type, "trak"))
                return true;
            TrackClaims claims (++tracks, size);
            if (! ReadTrackBoxes (body, boxEnd, claims) || ! claims.Finish())
                rule = claims.rule;
            return rule.empty();
        });
    };
    ForEachBox (bytes, bytes + size, [&] (const uint8_t* type, const uint8_t* body, const uint8_t* end) {
        if (Is (type, "moov"))
            readMovie (body, end);
        else if (Is (type, "moof"))
            ReadFragment (body, end, size, runSamples, rule);
        return rule.empty();
    });
    return rule;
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
