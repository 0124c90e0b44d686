/*
 * Decodes the datagrams of the remote interface, encodes the mouse message and decides which
 * sprite frame is shown. Decode keeps the frame number in the caller's lastFrame, because a sprite
 * datagram carries none of its own. FrameShower then gathers the stamped sprites: Take for the new
 * items, Settle once, and DrawShown after it.
 */
#include "modules/scripting/RemoteLink.h"

#include "ui/render/CommandBuffer.h"
#include "ui/views/MouseState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    // Copies the bytes because a field may lie at an unaligned offset. It uses the machine's byte
    // order and checks no bounds: the caller must have done so.
    template <typename T>
    T Read (std::span<const uint8_t> bytes, size_t offset)
    {
        T value;
        std::memcpy (&value, bytes.data() + offset, sizeof (T));
        return value;
    }

    // The layer whose kind byte is at offset, when its length and bytes lie within the datagram; the offset where
    // the next layer's header would start.
    size_t ReadLayer (std::span<const uint8_t> datagram, size_t offset, RemoteLink::TextureLayer& layer)
    {
        // A layer header is one kind byte and four length bytes. The offset returned here is past
        // the end, so a following layer is refused too.
        if (offset + 5 > datagram.size())
            return offset + 5;
        const uint32_t length = Read<uint32_t> (datagram, offset + 1);
        // The length is capped before it is added: 0xffffffff moves on by 5 + 1400 bytes, which is
        // past any datagram accepted here.
        const size_t next = offset + 5 + (size_t) std::min<uint32_t> (length, (uint32_t) RemoteLink::maxDatagramBytes);
        if (length < 1 || length > (uint32_t) RemoteLink::maxLayerBytes || offset + 5 + length > datagram.size())
            return next;
        const uint8_t* bytes = datagram.data() + offset + 5;
        // Replayed by the sprite server: only the whole records before anything malformed are kept.
        const int32_t whole = MeasurePlaneRecords (bytes, (int32_t) length);
        layer.kind = datagram[offset];
        // A negative measure counts as no bytes.
        layer.bytes.assign (bytes, bytes + std::max (whole, 0));
        return next;
    }
}

void RemoteLink::Decode (std::span<const uint8_t> datagram, int32_t& lastFrame, Decoded& out)
{
    // The caller reuses one Decoded, so the results of the datagram before are dropped even if
    // this one is empty.
    out.sprites.clear();
    out.texture.reset();
    if (datagram.empty())
        return;
    const size_t size = std::min (datagram.size(), (size_t) maxDatagramBytes);
    datagram = datagram.first (size);
    switch (datagram[0])
    {
        case frameKind:
            if (size >= 5)
                lastFrame = Read<int32_t> (datagram, 1);
            break;
        case spritesKind:
        {
            const int32_t count = size >= 2 ? datagram[1] : 0;
            // The count byte is not relied on: entries of 20 bytes start at offset 3, so a 63-byte
            // datagram gives at most three sprites even if it announces 255.
            for (int32_t i = 0; i < count && 3 + (size_t) (i + 1) * spriteEntryBytes <= size; ++i)
            {
                const size_t at = 3 + (size_t) i * spriteEntryBytes;
                const SpriteItem item { (uint32_t) lastFrame, TextureId (Read<int32_t> (datagram, at)),
                                        Read<float> (datagram, at + 4), Read<float> (datagram, at + 8),
                                        Read<float> (datagram, at + 12), Read<float> (datagram, at + 16) };
                // A place that is no number would reach the renderer's arithmetic.
                if (std::isfinite (item.x) && std::isfinite (item.y) && std::isfinite (item.w) && std::isfinite (item.h))
                    out.sprites.push_back (item);
            }
            break;
        }
        case textureKind:
        {
            if (size < 7)
                break;
            TextureMessage message;
            message.id = TextureId (Read<int32_t> (datagram, 3));
            // The first header starts at 7, so with a length of 10 its bytes are 12 to 21 and the
            // second header is at 22. A refused layer stays empty, and the texture is still
            // delivered.
            const size_t second = ReadLayer (datagram, 7, message.layers[0]);
            ReadLayer (datagram, second, message.layers[1]);
            out.texture = std::move (message);
            break;
        }
        default:
            break;
    }
}

RemoteLink::MouseFields RemoteLink::FieldsOf (const MouseState& mouse)
{
    // Filled by position: the order must follow the declaration of MouseFields, as swapped
    // integers would still compile.
    return { mouse.x, mouse.y, mouse.dragDistanceX, mouse.dragDistanceY, mouse.buttonDown, mouse.dragging,
             mouse.pressed, mouse.clicked, mouse.dragReleased };
}

std::array<uint8_t, RemoteLink::mouseMessageBytes> RemoteLink::EncodeMouse (const MouseFields& mouse)
{
    std::array<uint8_t, mouseMessageBytes> message {};
    message[0] = mouseKind;
    // Four 32-bit words fill bytes 1 to 16, after the kind byte; the five flags follow at 17 to
    // 21.
    const int32_t words[] = { mouse.x, mouse.y, mouse.dragDistanceX, mouse.dragDistanceY };
    std::memcpy (message.data() + 1, words, sizeof (words));
    message[17] = (uint8_t) mouse.buttonDown;
    message[18] = (uint8_t) mouse.dragging;
    message[19] = (uint8_t) mouse.pressed;
    message[20] = (uint8_t) mouse.clicked;
    message[21] = (uint8_t) mouse.dragReleased;
    return message;
}

void RemoteLink::FrameShower::Take (const SpriteItem& item)
{
    pending.push_back (item);
    newest = std::max (newest, item.frame);
}

void RemoteLink::FrameShower::Settle()
{
    // The newest frame may still be incomplete, so the one before it is shown. With frame 4 shown,
    // an item of frame 5 changes nothing, and an item of frame 7 moves on to 6.
    if (newest > shownFrame + 1)
        shownFrame = newest - 1;
    newest = 0;
}
