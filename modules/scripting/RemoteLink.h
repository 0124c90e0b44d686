#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct MouseState;

// The datagrams between the Remote module and the program on this computer that draws its interface: frame numbers,
// lists of sprites and textures (recorded draw commands) in, the panel's mouse out. Pure decoding and encoding; the
// module's link thread moves the results.
namespace RemoteLink
{
    constexpr int32_t maxDatagramBytes = 1400;
    constexpr int32_t textureIdModulus = 9997;
    constexpr int32_t maxLayerBytes = 1299;
    constexpr int32_t spriteEntryBytes = 20;
    constexpr int32_t mouseMessageBytes = 22;
    constexpr uint8_t frameKind = 'm';
    constexpr uint8_t spritesKind = 'o';
    constexpr uint8_t textureKind = 'q';
    constexpr uint8_t mouseKind = 'M';

    // A textured rectangle of a frame, in the render loop's pixels.
    struct SpriteItem
    {
        uint32_t frame = 0;
        int32_t id = 0;
        float x = 0.0f;
        float y = 0.0f;
        float w = 0.0f;
        float h = 0.0f;
    };

    // One plane of a remote texture: only whole draw records, and never a region record, which the sprite server
    // alone writes.
    struct TextureLayer
    {
        uint8_t kind = 3;
        std::vector<uint8_t> bytes;
    };

    struct TextureMessage
    {
        int32_t id = 0;
        std::array<TextureLayer, 2> layers;
    };

    // The id a texture is kept under: the remainder by 9997, with the sign of the id.
    inline int32_t TextureId (int32_t raw) { return raw % textureIdModulus; }

    // What one datagram says: a new frame number, the sprites of the current frame, or a texture. Anything else,
    // and whatever lies past the datagram's end, is ignored.
    struct Decoded
    {
        std::vector<SpriteItem> sprites;
        std::optional<TextureMessage> texture;
    };
    void Decode (std::span<const uint8_t> datagram, int32_t& lastFrame, Decoded& out);

    // The mouse values the link sends; a message goes only when one of them changed.
    struct MouseFields
    {
        int32_t x = 0;
        int32_t y = 0;
        int32_t dragDistanceX = 0;
        int32_t dragDistanceY = 0;
        int32_t buttonDown = 0;
        int32_t dragging = 0;
        int32_t pressed = 0;
        int32_t clicked = 0;
        int32_t dragReleased = 0;

        bool operator== (const MouseFields&) const = default;
    };
    MouseFields FieldsOf (const MouseState& mouse);
    std::array<uint8_t, mouseMessageBytes> EncodeMouse (const MouseFields& mouse);

    // The panel's side of the frames: a frame is shown once items of a later one have started to arrive, and drawn
    // again on every panel frame until a later one is shown; items of earlier frames go.
    class FrameShower
    {
    public:
        void Take (const SpriteItem& item);
        // Call after the items of a panel frame were taken.
        void Settle();
        uint32_t ShownFrame() const { return shownFrame; }
        size_t PendingCount() const { return pending.size(); }

        template <typename Draw>
        void DrawShown (Draw&& draw)
        {
            size_t kept = 0;
            for (const SpriteItem& item : pending)
            {
                if (item.frame < shownFrame)
                    continue;
                if (item.frame == shownFrame)
                    draw (item);
                pending[kept++] = item;
            }
            pending.resize (kept);
        }

    private:
        std::vector<SpriteItem> pending;
        uint32_t newest = 0;
        uint32_t shownFrame = 0;
    };
}
