#include "modules/media/MovieContainerClaims.h"

#include "tests/support/audio/TestMovies.h"

#include <gtest/gtest.h>

#include <array>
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

    IsoMediaClaims Claims (const juce::MemoryBlock& movie)
    {
        return ReadIsoMediaClaims (static_cast<const uint8_t*> (movie.getData()), movie.getSize());
    }

    std::string Refusal (const juce::MemoryBlock& movie)
    {
        return Claims (movie).refusal;
    }

    std::string ClaimRefusal (const std::string& claim)
    {
        return "a movie's tracks claim no more samples than its bytes can hold, and " + claim;
    }

    // A sample table claiming that many samples of one constant size.
    juce::MemoryBlock ConstantSizes (uint32_t samples)
    {
        return Box ("stsz", Numbers ({ 1, samples }));
    }

    // The sample description of one entry of the codec.
    juce::MemoryBlock Described (const char* codec)
    {
        auto body = Numbers ({ 1, 16 });
        body.append (codec, 4);
        body.append ("\0\0\0\0\0\0\0\1", 8);
        return Box ("stsd", body);
    }

    // A track of that handler whose edit list holds those entries (duration, media time, rate; none: no list) around
    // its sample tables.
    juce::MemoryBlock Track (const juce::MemoryBlock& tables, const char* handler,
                             const std::vector<std::array<uint32_t, 3>>& edits, bool withEdits = true)
    {
        juce::MemoryOutputStream list;
        list.writeIntBigEndian (0);
        list.writeIntBigEndian ((int) edits.size());
        for (const auto& edit : edits)
            for (const uint32_t field : edit)
                list.writeIntBigEndian ((int) field);
        auto hdlr = Numbers ({ 0 });
        hdlr.append (handler, 4);
        hdlr.append (juce::MemoryBlock (12, true).getData(), 12);
        const auto media = Box ("mdia", Boxes ({ Box ("hdlr", hdlr), Box ("minf", Box ("stbl", tables)) }));
        return Box ("trak", withEdits ? Boxes ({ Box ("edts", Box ("elst", list.getMemoryBlock())), media }) : media);
    }

    // A movie of those tracks at a time scale of 1000, and a kilobyte of sound.
    juce::MemoryBlock MovieOf (std::initializer_list<juce::MemoryBlock> tracks)
    {
        return Boxes ({ Box ("ftyp", juce::MemoryBlock ("isom\0\0\0\0", 8)),
                        Box ("moov", Boxes ({ Box ("mvhd", Numbers ({ 0, 0, 1000, 2000 })), Boxes (tracks) })),
                        Box ("mdat", juce::MemoryBlock (1000, true)) });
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

// The samples of every track take at least the bytes the least frame of their codec takes, AAC's 4, and all the tracks
// of a file together claim no more than it holds: eight tracks that each fit the file alone are refused together.
TEST (MovieContainerClaims, AllTheTracksClaimNoMoreThanTheFileHoldsAtTheirCodecsLeastSizes)
{
    const auto aac = [] (uint32_t samples) { return Track (Boxes ({ Described ("mp4a"), ConstantSizes (samples) }), "soun", {}, false); };
    const auto unknown = [] (uint32_t samples) { return Track (ConstantSizes (samples), "soun", {}, false); };
    EXPECT_EQ (Refusal (MovieOf ({ aac (250) })), "");
    EXPECT_EQ (Refusal (MovieOf ({ unknown (1000) })), "");
    EXPECT_EQ (Refusal (MovieOf ({ unknown (700) })), "");
    const auto tooMany = MovieOf ({ aac (1000) });
    EXPECT_EQ (Refusal (tooMany), ClaimRefusal ("track 1's stsz claims 1000 samples of at least 4 bytes in "
                                                + std::to_string (tooMany.getSize()) + " bytes"));
    const auto together = MovieOf ({ unknown (700), unknown (700) });
    EXPECT_EQ (Refusal (together), ClaimRefusal ("its tracks together claim samples of at least 1400 bytes in "
                                                 + std::to_string (together.getSize()) + " bytes"));
    const auto withRuns = MovieOf ({ aac (200) });
    EXPECT_EQ (Refusal (Boxes ({ withRuns, Box ("moof", Box ("traf", Box ("trun", Numbers ({ 600 })))) })).rfind (
                   ClaimRefusal ("its tracks together claim samples of at least 1400 bytes in "), 0),
               0u);
}

// An edit list holds at most a thousand entries, within its box; of a track with one edit the walk gives its length
// and start, and the movie's time scale.
TEST (MovieContainerClaims, AnEditListHoldsAtMostAThousandEntries)
{
    const std::array<uint32_t, 3> edit { 2000, 1024, 0x10000 };
    const auto tables = HonestTables();
    EXPECT_EQ (Refusal (MovieOf ({ Track (tables, "soun", std::vector (1000, edit)) })), "");
    EXPECT_EQ (Refusal (MovieOf ({ Track (tables, "vide", std::vector (1001, edit)) })),
               "a movie's tracks hold at most 1000 edits each, and track 1's edit list holds 1001");

    const auto one = Claims (MovieOf ({ Track (tables, "vide", {}, false), Track (tables, "soun", { edit }) }));
    EXPECT_EQ (one.refusal, "");
    EXPECT_EQ (one.movieTimeScale, 1000u);
    ASSERT_EQ (one.tracks.size(), 2u);
    EXPECT_FALSE (one.tracks[0].sound || one.tracks[0].oneEdit);
    EXPECT_TRUE (one.tracks[1].sound && one.tracks[1].oneEdit);
    EXPECT_EQ (one.tracks[1].editDuration, 2000u);
    EXPECT_EQ (one.tracks[1].editMediaTime, 1024);
    for (const auto& edits : { std::vector { std::array<uint32_t, 3> { 1000, 0xffffffff, 0x10000 } },
                               std::vector { std::array<uint32_t, 3> { 1000, 0, 0x20000 } }, std::vector (2, edit) })
    {
        const auto other = Claims (MovieOf ({ Track (tables, "soun", edits) }));
        EXPECT_EQ (other.refusal, "");
        EXPECT_FALSE (other.tracks.at (0).oneEdit) << other.tracks[0].edits;
    }
}

// A movie holds at most 200,000 fragments, all counted before any is read: one more is refused with their count, where
// the demuxer spent some ten microseconds on each as it opened the movie. The bound itself passes.
TEST (MovieContainerClaims, AMovieHoldsAtMostTwoHundredThousandFragments)
{
    const auto fragmented = [] (uint64_t fragments)
    {
        juce::MemoryOutputStream out;
        const auto movie = MovieOf ({ Track (HonestTables(), "soun", {}, false) });
        out.write (movie.getData(), movie.getSize());
        const auto moof = Box ("moof", Box ("mfhd", Numbers ({ 1 })));
        for (uint64_t f = 0; f < fragments; ++f)
            out.write (moof.getData(), moof.getSize());
        return out.getMemoryBlock();
    };
    EXPECT_EQ (Refusal (fragmented (200000)), "");
    EXPECT_EQ (Refusal (fragmented (200001)), "a movie holds at most 200000 fragments, and this one holds 200001");
}
