#include "modules/media/MovieContainerClaims.h"

#include "tests/support/audio/TestMovies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    using TestMovies::Box;
    using TestMovies::Boxes;
    using TestMovies::Numbers;

    // A movie of one track a sample table each, and a kilobyte of sound.
    juce::MemoryBlock Movie (const std::vector<juce::MemoryBlock>& sampleTables, const juce::MemoryBlock& after = {})
    {
        juce::MemoryBlock tracks;
        for (const auto& tables : sampleTables)
        {
            const auto track = Box ("trak", Box ("mdia", Box ("minf", Box ("stbl", tables))));
            tracks.append (track.getData(), track.getSize());
        }
        return Boxes ({ Box ("ftyp", juce::MemoryBlock ("isom\0\0\0\0", 8)), Box ("moov", tracks), after,
                        Box ("mdat", juce::MemoryBlock (1000, true)) });
    }

    // Three samples of 100 bytes in one chunk, 1024 frames each.
    juce::MemoryBlock HonestTables()
    {
        return Boxes ({ Box ("stsz", Numbers ({ 0, 3, 100, 100, 100 })), Box ("stts", Numbers ({ 1, 3, 1024 })),
                        Box ("stsc", Numbers ({ 1, 1, 3, 1 })), Box ("stco", Numbers ({ 1, 500 })) });
    }

    std::string Refusal (const juce::MemoryBlock& movie)
    {
        return IsoMediaClaimRefusal (static_cast<const uint8_t*> (movie.getData()), movie.getSize());
    }
}

// Every sample a track claims takes a byte of the file, and every table holds the entries it counts; only the frames
// of uncompressed or QuickTime's old compressed sound, counted one sample each, may share a byte, eight at most.
TEST (MovieContainerClaims, ATrackClaimsNoMoreSamplesThanItsBytesCanHold)
{
    EXPECT_EQ (Refusal (Movie ({ HonestTables() })), "");
    const auto sizes = [] {
        auto body = Numbers ({ 1000000, 100, 100 });
        static_cast<uint8_t*> (body.getData())[2] = 0x02;
        return body;
    }();
    const struct
    {
        const char* name;
        juce::MemoryBlock movie;
        // Empty when the movie passes; else what claims how many in how many bytes (0: the file's).
        std::string claimant;
        uint32_t claimed;
        size_t held;
    } cases[] {
        { "one size for a million samples", Movie ({ Box ("stsz", Numbers ({ 1, 1000000 })) }), "track 1's stsz", 1000000, 0 },
        { "a size table counting a million", Movie ({ Box ("stsz", Numbers ({ 0, 1000000, 100, 100 })) }), "track 1's stsz", 1000000, 20 },
        { "a chunk table counting a million", Movie ({ Box ("stsc", Numbers ({ 1000000, 1, 3, 1 })) }), "track 1's stsc", 1000000, 20 },
        { "a million samples in a chunk",
          Movie ({ Boxes ({ Box ("stsc", Numbers ({ 1, 1, 1000000, 1 })), Box ("stco", Numbers ({ 1, 500 })) }) }), "track 1's stsc", 1000000, 0 },
        { "5,000 packets", Movie ({ Box ("stts", Numbers ({ 1, 5000, 1024 })) }), "track 1's stts", 5000, 0 },
        { "5,000 frames", Movie ({ Box ("stts", Numbers ({ 1, 5000, 1 })) }), "", 0, 0 },
        { "20,000 frames", Movie ({ Box ("stts", Numbers ({ 1, 20000, 1 })) }), "track 1's stts", 20000, 0 },
        { "the second track", Movie ({ HonestTables(), Box ("stsz", Numbers ({ 1, 1000000 })) }), "track 2's stsz", 1000000, 0 },
        { "a run of a million defaults", Movie ({ HonestTables() }, Box ("moof", Box ("traf", Box ("trun", Numbers ({ 1000000 }))))),
          "its fragments' runs", 1000000, 0 },
        { "a run counting a million sizes", Movie ({ HonestTables() }, Box ("moof", Box ("traf", Box ("trun", sizes)))),
          "its fragments' runs", 1000000, 8 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::string refusal = c.claimant.empty() ? ""
                                    : "a movie's tracks claim no more samples than its bytes can hold, and " + c.claimant + " claims "
                                          + std::to_string (c.claimed) + " in "
                                          + std::to_string (c.held == 0 ? c.movie.getSize() : c.held) + " bytes";
        EXPECT_EQ (Refusal (c.movie), refusal);
    }
}

// Of an AVI, the bytes from a chunk after its sound that claims more than follows it are left out (the 2 GB index of
// a small file); a sound list cut short is kept as far as it goes, and an honest index is kept.
TEST (MovieContainerClaims, AnAviIndexClaimingMoreThanTheFileHoldsIsLeftOut)
{
    const auto chunk = [] (const char* id, uint32_t claimed, size_t held) {
        juce::MemoryOutputStream out;
        out.write (id, 4);
        out.writeInt ((int) claimed);
        out.writeRepeatedByte (0, held);
        return out.getMemoryBlock();
    };
    const auto list = [&] (const char* form, uint32_t claimed, size_t held) {
        auto block = chunk ("LIST", claimed, 0);
        block.append (form, 4);
        block.append (juce::MemoryBlock (held, true).getData(), held);
        return block;
    };
    const auto avi = [&] (std::initializer_list<juce::MemoryBlock> chunks) {
        auto file = chunk ("RIFF", 0, 0);
        file.append ("AVI ", 4);
        for (const auto& c : chunks)
            file.append (c.getData(), c.getSize());
        return file;
    };
    const auto held = [] (const juce::MemoryBlock& file) { return AviBytesHeld (static_cast<const uint8_t*> (file.getData()), file.getSize()); };

    const auto header = list ("hdrl", 104, 100), sound = list ("movi", 1004, 1000);
    const auto honest = avi ({ header, sound, chunk ("idx1", 32, 32) });
    EXPECT_EQ (held (honest), honest.getSize());
    const auto claims = avi ({ header, sound, chunk ("idx1", 1u << 31, 32) });
    EXPECT_EQ (held (claims), 12 + header.getSize() + sound.getSize());
    const auto cut = avi ({ header, list ("movi", 100004, 1000) });
    EXPECT_EQ (held (cut), cut.getSize());
    const juce::MemoryBlock wav ("RIFF\0\0\0\0WAVE", 12);
    EXPECT_EQ (held (wav), wav.getSize());
}
