/*
 * Walks the frames of FLAC and MPEG audio held in memory and reports why the chain breaks, without
 * decoding a sample. Both checks first skip ID3v2 tags, then read a header at a position, work out
 * where the next frame should start and go on from there. A FLAC header does not give the frame's
 * length, so the end is searched for with the running CRC-16 and the number expected in the next
 * header. An MPEG header does give the length, so that walk jumps from frame to frame and counts
 * the bytes it has to step over. The header parsers return a zero length for anything that is not
 * a valid frame, and the callers rely on that.
 */
#include "state/CompressedAudioStreams.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{
    // What may follow the last frame of a stream: tags some programs append.
    constexpr size_t trailingTagBytes = 4096;

    // Takes at most four bytes, since more would shift the first ones out: 12 34 gives 0x1234.
    uint32_t BigEndian (const uint8_t* bytes, int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value = value << 8 | bytes[i];
        return value;
    }

    // The length of the ID3v2 tag at the position, 0 when none begins there.
    size_t Id3v2Length (const uint8_t* bytes, size_t size, size_t at)
    {
        // Compares the bytes left rather than at + 10, so the test cannot overflow and nothing
        // past the end is read.
        if (at >= size || size - at < 10 || std::memcmp (bytes + at, "ID3", 3) != 0)
            return 0;
        size_t length = 0;
        for (int i = 6; i < 10; ++i)
        {
            // The length is stored as four groups of seven bits, so a set top bit means this is no
            // tag. The bytes 00 00 02 01 give 2 * 128 + 1 = 257.
            if (bytes[at + i] >= 0x80)
                return 0;
            length = length << 7 | bytes[at + i];
        }
        const size_t footer = (bytes[at + 5] & 0x10) != 0 ? 10 : 0;
        // The length excludes the ten-byte header and the optional footer of the same size.
        // Cutting the result to the bytes left keeps positions within size, which the subtractions
        // size - at in the callers need.
        return std::min (10 + length + footer, size - at);
    }

    size_t SkipId3v2Tags (const uint8_t* bytes, size_t size, size_t at)
    {
        // Each tag found is at least ten bytes long, so the loop moves on, and it ends at the
        // first position without one.
        while (const size_t length = Id3v2Length (bytes, size, at))
            at += length;
        return at;
    }

    //==========================================================================
    constexpr std::array<uint8_t, 256> crc8Table = [] {
        // Entry i is the CRC of the single byte i for the polynomial 0x07, so a header can be
        // checked one byte at a time. Entry 1 shifts up to 0x80 and then folds to 0x07; the cast
        // drops the bits shifted beyond the eighth.
        std::array<uint8_t, 256> table {};
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 0x80) != 0 ? (c << 1) ^ 0x07 : c << 1;
            table[i] = (uint8_t) c;
        }
        return table;
    }();

    // The same for 16 bits and the polynomial 0x8005, with the byte entering at the top: entry 1
    // is 0x8005.
    constexpr std::array<uint16_t, 256> crc16Table = [] {
        std::array<uint16_t, 256> table {};
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i << 8;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 0x8000) != 0 ? (c << 1) ^ 0x8005 : c << 1;
            table[i] = (uint16_t) c;
        }
        return table;
    }();

    // The STREAMINFO values that every frame header is held against. maxBlock counts samples per
    // channel, and bits is the size of one sample.
    struct FlacStreamInfo
    {
        uint32_t maxBlock = 0;
        uint32_t rate = 0;
        uint32_t channels = 0;
        uint32_t bits = 0;
    };

    struct FlacFrame
    {
        // Of the header, CRC-8 included; 0 when no header of the stream begins there.
        size_t headerLength = 0;
        uint32_t blockSize = 0;
        // The frame's number, or with variable block sizes the number of its first sample: what the next frame's
        // header says.
        uint64_t number = 0;
        uint64_t next = 0;
    };

    // Accepts a header only when its fixed bits, its agreement with the stream and its CRC-8 all
    // hold, because the caller tries this at many positions inside compressed data, where a sync
    // pattern can turn up by chance.
    FlacFrame FlacFrameAt (const uint8_t* bytes, size_t size, size_t at, const FlacStreamInfo& info)
    {
        // The shortest header has four fixed bytes, one number byte and the CRC-8.
        if (at >= size || size - at < 6)
            return {};
        const uint8_t* b = bytes + at;
        // Fourteen sync bits and a zero bit must match. The lowest bit is left free because it
        // tells fixed from variable block sizes.
        if (b[0] != 0xff || (b[1] & 0xfe) != 0xf8)
            return {};
        const uint32_t blockCode = b[2] >> 4, rateCode = b[2] & 15, channelCode = b[3] >> 4, sizeCode = (b[3] >> 1) & 7;
        if (blockCode == 0 || rateCode == 15 || channelCode > 10 || sizeCode == 3 || (b[3] & 1) != 0)
            return {};
        static constexpr uint32_t sampleBits[] = { 0, 8, 12, 0, 16, 20, 24, 32 };
        // Channel codes 0 to 7 mean one channel more than the code, while 8 to 10 are the stereo
        // forms with a side channel, so two channels. Size code 0 leaves the sample size to
        // STREAMINFO.
        if ((channelCode < 8 ? channelCode + 1 : 2) != info.channels || (sizeCode != 0 && sampleBits[sizeCode] != info.bits))
            return {};

        // The frame or sample number, coded like UTF-8 in up to seven bytes.
        size_t p = at + 4;
        const uint8_t lead = bytes[p++];
        int following = 0;
        // Counts the leading one bits, which give the length of the number in bytes. C2 80 has
        // two: the lead byte keeps 2, the next adds six zero bits, and the number is 128. A single
        // leading one marks a continuation byte, which cannot come first.
        while (following < 7 && (lead & (0x80 >> following)) != 0)
            ++following;
        if (following == 1 || lead == 0xff)
            return {};
        uint64_t number = following == 0 ? lead : (uint64_t) (lead & (0x7f >> following));
        for (int i = 1; i < following; ++i, ++p)
        {
            if (p >= size || (bytes[p] & 0xc0) != 0x80)
                return {};
            number = number << 6 | (bytes[p] & 0x3f);
        }

        // Block size and rate may follow the number in extra bytes. Checking p + extra, the place
        // of the CRC-8, covers these reads and the CRC read at once.
        const size_t extra = (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) + (rateCode == 12 ? 1 : rateCode >= 13 ? 2 : 0);
        if (p + extra >= size)
            return {};
        // Codes 2 to 5 double from 576 and codes 8 to 15 double from 256, so code 12 gives 4096.
        // Codes 6 and 7 give 0 here and are read from the extra bytes, which store the size less
        // one.
        uint32_t blockSize = blockCode == 1 ? 192 : blockCode <= 5 ? 576u << (blockCode - 2) : blockCode >= 8 ? 256u << (blockCode - 8) : 0;
        if (blockCode == 6 || blockCode == 7)
        {
            const int count = blockCode == 6 ? 1 : 2;
            blockSize = BigEndian (bytes + p, count) + 1;
            p += (size_t) count;
        }
        static constexpr uint32_t rates[] = { 0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000 };
        uint32_t rate = rateCode < 12 ? rates[rateCode] : 0;
        if (rateCode >= 12)
        {
            const int count = rateCode == 12 ? 1 : 2;
            // Code 12 stores kHz in one byte, 13 stores Hz and 14 tens of Hz in two bytes: AC 44
            // under code 13 is 44100. Rate code 0 leaves rate at 0, which the next test takes as
            // agreeing with STREAMINFO.
            rate = BigEndian (bytes + p, count) * (rateCode == 12 ? 1000 : rateCode == 14 ? 10 : 1);
            p += (size_t) count;
        }
        if (blockSize > info.maxBlock || (rate != 0 && rate != info.rate))
            return {};

        uint8_t crc = 0;
        for (size_t i = at; i < p; ++i)
            crc = crc8Table[crc ^ bytes[i]];
        if (crc != bytes[p])
            return {};
        const bool variable = (b[1] & 1) != 0;
        // With fixed blocks frame 10 is followed by 11. With variable blocks of 4096, sample 40960
        // is followed by 45056.
        return { p + 1 - at, blockSize, number, variable ? number + blockSize : number + 1 };
    }
}

std::string FlacStreamProblem (const uint8_t* bytes, size_t size)
{
    size_t at = SkipId3v2Tags (bytes, size, 0);
    // The marker, a block header and the 34 bytes of STREAMINFO must all be present before any of
    // them is read. Block type 0 is STREAMINFO, and the top bit masked away is the flag for the
    // last block.
    if (size - at < 4 + 4 + 34 || std::memcmp (bytes + at, "fLaC", 4) != 0 || (bytes[at + 4] & 0x7f) != 0
        || BigEndian (bytes + at + 5, 3) != 34)
        return "has no FLAC stream information where its stream begins";

    const uint8_t* s = bytes + at + 8;
    const uint32_t minBlock = BigEndian (s, 2), minFrame = BigEndian (s + 4, 3), maxFrame = BigEndian (s + 7, 3);
    FlacStreamInfo info;
    info.maxBlock = BigEndian (s + 2, 2);
    // Rate, channels and sample size are packed as 20, 3 and 5 bits across byte borders. 0A C4 42
    // F0 gives 0x0AC442 >> 4 = 44100, then 1 + 1 = 2 channels, then 15 + 1 = 16 bits.
    info.rate = BigEndian (s + 10, 3) >> 4;
    info.channels = ((s[12] >> 1) & 7) + 1;
    info.bits = ((uint32_t) (s[12] & 1) << 4 | s[13] >> 4) + 1;
    // A frame size of 0 means that the encoder did not know it, so the two are compared only when
    // both are given.
    if (minBlock < 16 || info.maxBlock < minBlock || (minFrame != 0 && maxFrame != 0 && minFrame > maxFrame)
        || info.bits < 4 || info.rate == 0)
        return "has FLAC stream information that contradicts itself";

    bool last = (bytes[at + 4] & 0x80) != 0;
    at += 8 + 34;
    while (! last)
    {
        if (size - at < 4 || (bytes[at] & 0x7f) == 127)
            return "has damaged FLAC metadata";
        last = (bytes[at] & 0x80) != 0;
        // A block's length excludes its own four-byte header. The check right after keeps at
        // within size, so size - at at the top of the loop cannot wrap.
        at += 4 + BigEndian (bytes + at + 1, 3);
        if (at > size)
            return "has damaged FLAC metadata";
    }

    // Each frame ends where the next one begins (a header of the stream numbered as the one after it) or where the
    // stream ends; there the CRC-16 of its bytes, its own CRC included, comes to 0. The search gives up past the
    // longest frame an encoder writes: every channel stored verbatim (the side channel one bit wider), or a
    // predictor's warm-up samples, coefficients and escaped residual, at most 256 bytes more.
    for (size_t frame = at; frame < size;)
    {
        const FlacFrame header = FlacFrameAt (bytes, size, frame, info);
        if (header.headerLength == 0)
        {
            if (frame == at)
                return "holds no FLAC frames where they should begin";
            if (size - frame <= trailingTagBytes)
                return {};
            return "has damaged FLAC frames: no frame begins where the one before it ends, at byte "
                   + std::to_string (frame);
        }
        // For 4096 samples of 16 bits in two channels this is 2 * (256 + 8704) = 17920 bytes plus
        // the header and the CRC-16. The bound also keeps a damaged frame from being searched
        // through the whole rest of the file.
        const size_t longest = header.headerLength + info.channels * (256 + ((size_t) header.blockSize * (info.bits + 1) + 7) / 8) + 2;
        uint16_t crc = 0;
        size_t end = 0, p = frame;
        for (; p < size && p < frame + longest && end == 0; ++p)
        {
            crc = (uint16_t) (crc << 8) ^ crc16Table[(crc >> 8) ^ bytes[p]];
            // A frame cannot end before its header and CRC-16 are complete, so a zero CRC up to
            // here means nothing.
            if (p + 1 < frame + header.headerLength + 2)
                continue;
            // The number alone is not enough, because a failed parse also returns a number, namely
            // 0; the header length tells the two apart. Testing for 0xff first spares the full
            // parse at nearly all positions.
            const bool nextFrame = p + 1 < size && bytes[p + 1] == 0xff
                                && FlacFrameAt (bytes, size, p + 1, info).number == header.next
                                && FlacFrameAt (bytes, size, p + 1, info).headerLength != 0;
            // The expected next header stands here but the CRC does not fit, so this frame is
            // damaged. Leaving before p reaches size leads to the checksum message below and not
            // to the case of a frame cut short.
            if (nextFrame && crc != 0)
                break;
            // About one position in 65536 gives a zero CRC by chance. A zero therefore counts only
            // when the next frame, the end of the data or a remainder no longer than a tag
            // follows.
            if (crc == 0 && (nextFrame || p + 1 == size || size - (p + 1) <= trailingTagBytes))
                end = p + 1;
        }
        if (end == 0)
        {
            if (p == size)
                return {};   // the last frame cut short
            return "has damaged FLAC frames: the frame at byte " + std::to_string (frame) + " fails its checksum";
        }
        frame = end;
    }
    return {};
}

//==============================================================================
namespace
{
    struct MpegFrame
    {
        size_t length = 0;
        // Version, layer and rate: what every frame of one stream shares.
        uint32_t kind = 0;
    };

    // Works out the frame length from the header alone. A zero length stands for no frame, which
    // covers reserved field values and the free bit rate, index 0.
    MpegFrame MpegFrameAt (const uint8_t* bytes, size_t size, size_t at)
    {
        if (at >= size || size - at < 4)
            return {};
        const uint8_t* b = bytes + at;
        if (b[0] != 0xff || (b[1] & 0xe0) != 0xe0)
            return {};
        const uint32_t version = (b[1] >> 3) & 3, layer = (b[1] >> 1) & 3;
        const uint32_t bitRateIndex = b[2] >> 4, rateIndex = (b[2] >> 2) & 3, padding = (b[2] >> 1) & 1;
        if (version == 1 || layer == 0 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3 || (b[3] & 3) == 2)
            return {};

        // kbit/s by [MPEG-1, layer I, II, III; MPEG-2 and 2.5, layer I, II and III][index].
        static constexpr uint16_t bitRates[5][15] = {
            { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },
            { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },
            { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 },
            { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },
            { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },
        };
        static constexpr uint32_t rates[] = { 44100, 48000, 32000 };
        const bool mpeg1 = version == 3;
        const uint32_t layerNumber = 4 - layer;
        const uint32_t row = mpeg1 ? layerNumber - 1 : layerNumber == 1 ? 3 : 4;
        const uint64_t bitRate = (uint64_t) bitRates[row][bitRateIndex] * 1000;
        // MPEG-2 halves the rates and MPEG-2.5 quarters them: 44100, 22050, 11025.
        const uint32_t rate = rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
        const uint64_t length = layerNumber == 1 ? (12 * bitRate / rate + padding) * 4
                                                 : (layerNumber == 3 && ! mpeg1 ? 72 : 144) * bitRate / rate + padding;
        // The masked bit only says whether a checksum follows the header and may differ between
        // frames. The bit rate is left out so that streams of variable bit rate stay one kind. The
        // sync bits keep kind from being 0, which ChainsAt uses for any kind.
        return { (size_t) length, (uint32_t) (b[1] & 0xfe) << 8 | rateIndex };
    }

    bool IsTagAt (const uint8_t* bytes, size_t size, size_t at)
    {
        for (const char* tag : { "TAG", "APETAGEX", "LYRICSBEGIN", "ID3" })
            if (at < size && size - at >= std::strlen (tag) && std::memcmp (bytes + at, tag, std::strlen (tag)) == 0)
                return true;
        return false;
    }

    // Whether a frame of the kind begins at the position and the one after it does too, or the stream ends there.
    bool ChainsAt (const uint8_t* bytes, size_t size, size_t at, uint32_t kind)
    {
        const auto frame = MpegFrameAt (bytes, size, at);
        if (frame.length == 0 || (kind != 0 && frame.kind != kind))
            return false;
        const size_t next = at + frame.length;
        // A last frame that reaches or passes the end counts as chained, so a file cut inside its
        // last frame is still accepted.
        if (next >= size)
            return true;
        const auto following = MpegFrameAt (bytes, size, next);
        return following.length != 0 && following.kind == frame.kind;
    }
}

std::string MpegAudioStreamProblem (const uint8_t* bytes, size_t size)
{
    const size_t begin = SkipId3v2Tags (bytes, size, 0);
    size_t at = begin;
    const size_t searchEnd = std::min (size, begin + 65536);
    // Asks for three matching headers in a row, or two when the second frame reaches the end,
    // since a single header is easily found in unrelated bytes. The second ChainsAt starts where
    // the first frame ends.
    while (at < searchEnd && ! (ChainsAt (bytes, size, at, 0)
                                && ChainsAt (bytes, size, at + MpegFrameAt (bytes, size, at).length, 0)))
        ++at;
    if (at >= searchEnd)
        return "holds no MPEG audio frames that follow one another";

    const uint32_t kind = MpegFrameAt (bytes, size, at).kind;
    size_t lost = at - begin;
    while (at < size)
    {
        // Inside the chain one header of the right kind is enough, because its position already
        // follows from the frame before it.
        if (const auto frame = MpegFrameAt (bytes, size, at); frame.length != 0 && frame.kind == kind)
        {
            at += frame.length;
            continue;
        }
        if (const size_t tag = Id3v2Length (bytes, size, at))
        {
            at += tag;
            continue;
        }
        // Tags at the end stop the walk, and what they and anything behind them hold is not
        // counted as lost.
        if (IsTagAt (bytes, size, at))
            break;
        const size_t from = at;
        // Picking up the chain again takes two frames in a row, not one. No frame of this kind
        // begins at the starting position, so at moves by at least one byte and the outer loop
        // cannot stall.
        while (at < size && ! ChainsAt (bytes, size, at, kind))
            ++at;
        lost += at - from;
    }
    // The allowance has a fixed part and a share of the size: for 5000000 bytes it is 4096 + 50000
    // = 54096.
    if (lost > trailingTagBytes + size / 100)
        return "has damaged MPEG audio: " + std::to_string (lost) + " of its " + std::to_string (size)
               + " bytes lie outside its chain of frames";
    return {};
}
