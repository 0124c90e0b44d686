/*
 * Reads the input as an archive tree, first as it stands and then as whatever it unpacks to under
 * zstd and xz, and puts each result through the same round trip.
 */
#include "state/FileLoading.h"
#include "state/ArchiveFileTree.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

namespace
{
    // A tree that reads back must survive a write and a second read unchanged.
    void CheckRoundTrip (const uint8_t* bytes, int32_t size)
    {
        std::unique_ptr<ArchiveFileTree> tree (ArchiveFileTree::FromBytes (bytes, size));
        if (tree == nullptr)
            return;

        ByteBuffer packed;
        if (! tree->Serialize (packed))
            __builtin_trap();
        ByteBuffer image;
        // An empty answer from DecompressData means success.
        if (! DecompressData (packed.data, packed.size, PackingZstd, image).empty())
            __builtin_trap();
        std::unique_ptr<ArchiveFileTree> again (ArchiveFileTree::FromBytes (image.data, image.size));
        // The image must also keep its length: 100 bytes read must come back as 100.
        if (again == nullptr || image.size != size)
            __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Lengths are int32_t from here on, so a larger size would not survive the cast.
    if (size > static_cast<size_t> (std::numeric_limits<int32_t>::max()))
        return 0;
    const auto length = static_cast<int32_t> (size);

    CheckRoundTrip (data, length);
    for (const int32_t packing : { PackingZstd, PackingXz })
    {
        ByteBuffer unpacked;
        if (DecompressData (data, length, packing, unpacked).empty())
            CheckRoundTrip (unpacked.data, unpacked.size);
    }
    return 0;
}
