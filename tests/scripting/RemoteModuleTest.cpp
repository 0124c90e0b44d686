// The Remote module's link: its datagrams decoded as pure functions, the frame rule, and the module on loopback ports
// fed by a sender and answering with its mouse.
#include "modules/scripting/RemoteModule.h"
#include "tests/scripting/UdpListener.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "ui/render/CommandBuffer.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace
{
    using Bytes = std::vector<uint8_t>;

    template <typename T>
    void Put (Bytes& bytes, T value)
    {
        const auto at = bytes.size();
        bytes.resize (at + sizeof (T));
        std::memcpy (bytes.data() + at, &value, sizeof (T));
    }

    Bytes Frame (int32_t frame)
    {
        Bytes bytes { 'm' };
        Put (bytes, frame);
        return bytes;
    }

    Bytes Sprites (const std::vector<RemoteLink::SpriteItem>& items, int count = -1)
    {
        Bytes bytes { 'o', (uint8_t) (count < 0 ? items.size() : (size_t) count), 0 };
        for (const auto& item : items)
        {
            Put (bytes, item.id);
            for (float v : { item.x, item.y, item.w, item.h })
                Put (bytes, v);
        }
        return bytes;
    }

    Bytes TextureDatagram (int32_t id, const Bytes& layer0, const Bytes& layer1, uint32_t length0)
    {
        Bytes bytes { 'q', 0, 0 };
        Put (bytes, id);
        bytes.push_back (3);
        Put (bytes, length0);
        bytes.insert (bytes.end(), layer0.begin(), layer0.end());
        bytes.push_back (3);
        Put (bytes, (uint32_t) layer1.size());
        bytes.insert (bytes.end(), layer1.begin(), layer1.end());
        return bytes;
    }

    // A colour and a filled rectangle, as textures record them.
    Bytes Drawing (uint32_t colour)
    {
        CommandBuffer buffer;
        WriteColour (buffer, colour);
        WriteRectangle (buffer, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        return Bytes (buffer.data, buffer.data + buffer.size);
    }

    RemoteLink::Decoded Decode (const Bytes& bytes, int32_t& lastFrame)
    {
        RemoteLink::Decoded decoded;
        RemoteLink::Decode (bytes, lastFrame, decoded);
        return decoded;
    }

    struct Loop final : RenderLoop
    {
        int32_t GetFrameCount() const override { return 0; }
    };

    // A free UDP port on loopback: one a listener was just given.
    int FreeUdpPort()
    {
        UdpListener probe;
        return probe.port;
    }

    class Sender
    {
    public:
        explicit Sender (int port) : port (port) { handle = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
        ~Sender() { ::close (handle); }
        void Send (const Bytes& bytes)
        {
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            address.sin_port = htons ((uint16_t) port);
            ::sendto (handle, bytes.data(), bytes.size(), 0, (sockaddr*) &address, sizeof (address));
        }

    private:
        int port;
        int handle;
    };

    class LinkAPI final : public FaceModuleAPI
    {
    public:
        LinkAPI() : FaceModuleAPI (9) {}
        void Log (const std::string& text, bool) override
        {
            const std::scoped_lock guard (lock);
            logged.push_back (text);
        }
        std::mutex lock;
        std::vector<std::string> logged;
    };
}

TEST (RemoteLink, DatagramsDecodeAsTheyAreLaidOut)
{
    int32_t lastFrame = 0;
    EXPECT_TRUE (Decode (Frame (7), lastFrame).sprites.empty());
    EXPECT_EQ (lastFrame, 7);
    EXPECT_EQ (Decode ({ 'm', 1, 2 }, lastFrame).sprites.size(), 0u);
    EXPECT_EQ (lastFrame, 7) << "a short frame message changes nothing";

    const auto two = Decode (Sprites ({ { 0, 10000, 1, 2, 3, 4 }, { 0, -1, 5, 6, 7, 8 } }), lastFrame);
    ASSERT_EQ (two.sprites.size(), 2u);
    EXPECT_EQ (two.sprites[0].frame, 7u);
    EXPECT_EQ (two.sprites[0].id, 3);
    EXPECT_EQ (two.sprites[1].id, -1);
    EXPECT_FLOAT_EQ (two.sprites[1].h, 8.0f);

    // A count of 255 in a full datagram: the 69 whole entries.
    Bytes full = Sprites ({}, 255);
    full.resize (RemoteLink::maxDatagramBytes, 0);
    EXPECT_EQ (Decode (full, lastFrame).sprites.size(), 69u);
    // An entry whose place is no number is left out.
    EXPECT_EQ (Decode (Sprites ({ { 0, 1, NAN, 0, 1, 1 }, { 0, 2, 0, 0, 1, 1 } }), lastFrame).sprites.size(), 1u);
    EXPECT_TRUE (Decode ({ 'x', 1, 2, 3 }, lastFrame).sprites.empty());
}

TEST (RemoteLink, TextureLayersKeepOnlyWholeRecordsWithinTheirBounds)
{
    int32_t lastFrame = 0;
    const Bytes drawing = Drawing (0xff336699);
    const auto both = Decode (TextureDatagram (10001, drawing, drawing, (uint32_t) drawing.size()), lastFrame);
    ASSERT_TRUE (both.texture);
    EXPECT_EQ (both.texture->id, 4);
    EXPECT_EQ (both.texture->layers[0].bytes, drawing);
    EXPECT_EQ (both.texture->layers[1].bytes, drawing);

    // L0 = 0: layer 0 stays empty and layer 1's header is at offset 12.
    const auto second = Decode (TextureDatagram (1, {}, drawing, 0), lastFrame);
    ASSERT_TRUE (second.texture);
    EXPECT_TRUE (second.texture->layers[0].bytes.empty());
    EXPECT_EQ (second.texture->layers[1].bytes, drawing);

    // L0 = 1300 is refused, and layer 1's header is read at 12 + 1300.
    Bytes long0 = TextureDatagram (1, Bytes (1300, 0), drawing, 1300);
    ASSERT_EQ (long0.size(), 1312u + 5u + drawing.size());
    long0.resize (RemoteLink::maxDatagramBytes);
    const auto refused = Decode (long0, lastFrame);
    ASSERT_TRUE (refused.texture);
    EXPECT_TRUE (refused.texture->layers[0].bytes.empty());
    EXPECT_EQ (refused.texture->layers[1].bytes.size(), drawing.size());

    // A length past the datagram's end, and the records after a malformed one or a region record, are not kept.
    EXPECT_TRUE (Decode (TextureDatagram (1, drawing, {}, 900), lastFrame).texture->layers[0].bytes.empty());
    Bytes broken = drawing;
    broken.push_back ((uint8_t) DrawOp::Text);
    broken.push_back ('x');
    const auto cut = Decode (TextureDatagram (2, broken, {}, (uint32_t) broken.size()), lastFrame);
    EXPECT_EQ (cut.texture->layers[0].bytes, drawing);
    CommandBuffer region;
    WriteBeginRegion (region, 0, 0, 10, 10);
    Bytes withRegion = drawing;
    withRegion.insert (withRegion.end(), region.data, region.data + region.size);
    EXPECT_EQ (Decode (TextureDatagram (3, withRegion, {}, (uint32_t) withRegion.size()), lastFrame).texture->layers[0].bytes, drawing);
}

TEST (RemoteLink, AFrameIsShownOnceALaterOneArrives)
{
    RemoteLink::FrameShower shower;
    for (const RemoteLink::SpriteItem item : { RemoteLink::SpriteItem { 7, 1 }, { 7, 2 }, { 8, 3 } })
        shower.Take (item);
    shower.Settle();
    std::vector<int32_t> drawn;
    const auto draw = [&drawn] (const RemoteLink::SpriteItem& item) { drawn.push_back (item.id); };
    shower.DrawShown (draw);
    EXPECT_EQ (shower.ShownFrame(), 7u);
    EXPECT_EQ (drawn, (std::vector<int32_t> { 1, 2 }));
    EXPECT_EQ (shower.PendingCount(), 3u);
    // Drawn again while nothing later comes.
    shower.Settle();
    shower.DrawShown (draw);
    EXPECT_EQ (drawn.size(), 4u);

    drawn.clear();
    shower.Take ({ 9, 4 });
    shower.Settle();
    shower.DrawShown (draw);
    EXPECT_EQ (shower.ShownFrame(), 8u);
    EXPECT_EQ (drawn, std::vector<int32_t> { 3 });
    EXPECT_EQ (shower.PendingCount(), 2u);
}

TEST (RemoteLink, TheMouseMessageCarriesTheFieldsInOrder)
{
    MouseState mouse;
    mouse.x = 300;
    mouse.y = -2;
    mouse.dragDistanceX = 5;
    mouse.dragDistanceY = -6;
    mouse.buttonDown = 1;
    mouse.dragging = 1;
    mouse.pressed = 0;
    mouse.clicked = 1;
    mouse.dragReleased = 257;
    const auto message = RemoteLink::EncodeMouse (RemoteLink::FieldsOf (mouse));
    EXPECT_EQ (message[0], 'M');
    int32_t words[4];
    std::memcpy (words, message.data() + 1, sizeof (words));
    EXPECT_EQ (words[0], 300);
    EXPECT_EQ (words[1], -2);
    EXPECT_EQ (words[2], 5);
    EXPECT_EQ (words[3], -6);
    EXPECT_EQ (Bytes (message.begin() + 17, message.end()), (Bytes { 1, 1, 0, 1, 1 }));
}

TEST (RemoteModule, APanelDrawnByASenderOnLoopbackAndTheMouseSentBack)
{
    UdpListener answers;
    const int listen = FreeUdpPort();
    LinkAPI api;
    RemoteProcessor processor (api, 9, listen, answers.port);
    RemoteModule& remote = processor.GetRemote();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (! remote.IsSetUp() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_TRUE (remote.IsListening());

    // Notes pass; the audio step leaves the frame as it is.
    SkelmorFrame notes;
    notes.count = 1;
    EXPECT_EQ (processor.ProcessNotes (&notes), &notes);

    Sender sender (listen);
    const Bytes drawing = Drawing (0xff20c040);
    sender.Send (TextureDatagram (5, drawing, {}, (uint32_t) drawing.size()));
    sender.Send (Frame (1));
    sender.Send (Sprites ({ { 0, 5, 20, 30, 40, 50 }, { 0, 77, 100, 30, 40, 50 } }));
    sender.Send (Frame (2));
    sender.Send (Sprites ({ { 0, 5, 0, 0, 10, 10 } }));

    Loop loop;
    const Sprite panel { 10.0f, 20.0f, 400.0f, 200.0f };
    const auto frame = [&] (const MouseState& mouse) {
        for (auto& layer : loop.layers)
            layer.clear();
        processor.Draw (panel, {}, mouse, KeyState {}, loop);
    };
    MouseState still;
    still.x = 3;
    still.y = 4;
    do
        frame (still);
    while (remote.GetShownFrame() != 1 && std::chrono::steady_clock::now() < until);
    ASSERT_EQ (remote.GetShownFrame(), 1u);
    ASSERT_NE (remote.GetRemoteTexture (5), nullptr);
    EXPECT_FALSE (remote.GetRemoteTexture (5)->IsPlaneEmpty (0));
    std::vector<Sprite> shown;
    for (const Sprite& s : loop.layers[0])
        if (s.texture == remote.GetRemoteTexture (5) || s.texture == remote.GetBoxTexture())
            shown.push_back (s);
    ASSERT_EQ (shown.size(), 2u);
    EXPECT_EQ (shown[0].texture, remote.GetRemoteTexture (5));
    EXPECT_FLOAT_EQ (shown[0].x, 20.0f);
    EXPECT_EQ (shown[1].texture, remote.GetBoxTexture()) << "an id without a texture draws the box";

    // The panel's mouse goes back once; a still mouse sends nothing more, the next change one message.
    const Bytes first = answers.Next();
    ASSERT_EQ (first.size(), 22u);
    EXPECT_EQ (first[0], 'M');
    int32_t x = 0;
    std::memcpy (&x, first.data() + 1, 4);
    EXPECT_EQ (x, 3);
    for (int n = 0; n < 5; ++n)
        frame (still);
    MouseState moved = still;
    moved.x = 8;
    frame (moved);
    const Bytes second = answers.Next();
    ASSERT_EQ (second.size(), 22u);
    std::memcpy (&x, second.data() + 1, 4);
    EXPECT_EQ (x, 8) << "nothing was sent while the mouse stood still";
}

TEST (RemoteModule, APortHeldElsewhereIsLoggedOnce)
{
    UdpListener holder;
    LinkAPI api;
    RemoteModule remote (api, holder.port, holder.port);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (! remote.IsSetUp() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_FALSE (remote.IsListening());
    const std::scoped_lock guard (api.lock);
    EXPECT_EQ (api.logged, std::vector<std::string> { "Remote: port " + std::to_string (holder.port)
                                                      + " is held by another program; no remote interface" });
}
