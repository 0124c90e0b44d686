#include "common/DataFolder.h"
#include "interface/ImageDownloadCache.h"
#include "interface/SecretModuleAPI.h"
#include "rack_api/RackLayoutNode.h"
#include "ui/views/Style.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace
{
    // Kept outside RecordingMother because the image entry is expected to be registered once for
    // several mothers together, not once for each.
    std::atomic<int> imageRegistrations { 0 };

    // The mother of the module APIs under test: records what reaches it.
    class RecordingMother : public ModuleAPI
    {
    public:
        float GetParameterValue (int host, int, bool) override
        {
            lastHost = host;
            return 0.5f;
        }
        ModulationSource* SetParameterValue (int host, int, float) override
        {
            lastHost = host;
            return nullptr;
        }
        Style* GetStyle() override { return &style; }
        Texture* CreateTexture (int) override { return nullptr; }
        PluginHostID GetHostId() override { return 0; }
        // Hands back whatever SetHoveredParameter stored last, or -1 for both before the first
        // call.
        bool GetHoveredParameter (int& host, int& parameter) override
        {
            host = hoveredHost;
            parameter = hoveredParameter;
            return true;
        }
        void SetHoveredParameter (int host, int parameter) override
        {
            hoveredHost = host;
            hoveredParameter = parameter;
        }
        void SetParameterHelpText (int, int, const std::string&) override {}
        ModulationSource* GetParameterSources (int) override { return nullptr; }
        ModulationSource* GetAlternateParameterSources (int) override { return nullptr; }
        bool GetCableSource (const ModulationSource*, int&, int&) override { return false; }
        bool ConnectCable (int, int, int, int) override { return false; }
        void ReservedNotify (int64_t, int64_t, int64_t) override {}
        void HideUndrawnTextures() override {}
        ModuleAPI* CreateSlotAPI (PluginHostID) override { return nullptr; }
        // The fixed index 41 is what tests look for in a texture's imageIndex, to tell a
        // registered surface from one left at 0.
        int32_t AddImage (ImageEntry) override
        {
            ++imageRegistrations;
            return 41;
        }
        // Returns a pointer into this object, so the mother has to outlive any API that adds time
        // through it.
        std::atomic<float>* GetCpuTimeAccumulator (int host) override
        {
            accumulatorHost = host;
            return &cpuTime;
        }
        const RackLayoutNode* GetRackLayout() override { return &layout; }
        // Records the request without loading anything, so tests can compare the target node by
        // address.
        void LoadPlugin (RackLayoutNode* target, int kind, const std::string& description) override
        {
            loads.push_back ({ target, kind, description });
        }

        // The target is not owned; it points into the layout tree, which must stay unchanged while
        // recorded loads are compared.
        struct Load
        {
            RackLayoutNode* target;
            int kind;
            std::string description;
        };

        Style style;
        // Here and below, -1 means that no call has arrived yet, as the tests use no negative host
        // or parameter.
        int lastHost = -1;
        int hoveredHost = -1;
        int hoveredParameter = -1;
        int accumulatorHost = -1;
        std::atomic<float> cpuTime { 0.0f };
        RackLayoutNode layout;
        std::vector<Load> loads;
    };

    // A picture of four 75-pixel strips: red, green, blue and white, 20 pixels high.
    juce::MemoryBlock StripImage()
    {
        juce::Image image (juce::Image::ARGB, 300, 20, true);
        // Lime is the pure green, 0xff00ff00; the colour that JUCE calls green is darker and would
        // not match the expected pixel.
        const juce::Colour colours[] { juce::Colours::red, juce::Colours::lime, juce::Colours::blue,
                                       juce::Colours::white };
        // The strips start at x = 0, 75, 150 and 225, so cutting the 300 pixels into four frames
        // gives one plain colour per frame.
        for (int strip = 0; strip < 4; ++strip)
            image.clear ({ strip * 75, 0, 75, 20 }, colours[strip]);
        juce::MemoryOutputStream out;
        // PNG is lossless, so the colours can be compared exactly after decoding.
        juce::PNGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    }

    // The first pixel of the surface's image record, as an ARGB word.
    uint32_t FirstPixel (const Texture& texture)
    {
        const uint8_t* data = nullptr;
        int length = 0;
        texture.GetPlaneBytes (0, data, length);
        uint32_t pixel = 0;
        // The pixel takes bytes 9 to 12, so a record needs at least 13. A shorter one gives 0,
        // which equals none of the expected colours. Copying the bytes avoids a misaligned 32-bit
        // read.
        if (length >= 13)
            std::memcpy (&pixel, data + 9, sizeof (pixel));
        return pixel;
    }

    // Serves one body over http on the loopback address and counts the connections.
    class LoopbackServer
    {
    public:
        explicit LoopbackServer (juce::MemoryBlock content) : body (std::move (content))
        {
            // Port 0 lets the system choose a free port, which Address reads back. Listening
            // starts before the thread does, so a client can connect as soon as the constructor
            // returns.
            listener.createListener (0, "127.0.0.1");
            thread = std::thread ([this]
            {
                while (! stopping)
                {
                    std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
                    // The flag is tested again after the wait, so that a connection arriving
                    // during shutdown is neither counted nor answered.
                    if (client == nullptr || stopping)
                        break;
                    // Counted before the reply is sent, so a client that has received its image
                    // can rely on the count.
                    ++connections;
                    char request[4096];
                    // Takes what has arrived without waiting to fill the buffer; the client sends
                    // no more until it is answered. The request is not parsed, so every path gets
                    // the same body.
                    client->read (request, sizeof (request), false);
                    // Closing after each reply means one request per connection, which lets the
                    // connection count stand for the number of requests.
                    const juce::String header = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
                                                + juce::String ((int) body.getSize()) + "\r\nConnection: close\r\n\r\n";
                    client->write (header.toRawUTF8(), (int) header.getNumBytesAsUTF8());
                    client->write (body.getData(), (int) body.getSize());
                }
            });
        }

        ~LoopbackServer()
        {
            // The flag is raised before the listener closes, so whatever wakes the waiting thread
            // finds it set and leaves the loop. The join then keeps the members alive until the
            // thread has finished with them.
            stopping = true;
            listener.close();
            thread.join();
        }

        std::string Address (const std::string& path) const
        {
            return "http://127.0.0.1:" + std::to_string (listener.getBoundPort()) + path;
        }

        std::atomic<int> connections { 0 };

    private:
        juce::MemoryBlock body;
        juce::StreamingSocket listener;
        std::atomic<bool> stopping { false };
        std::thread thread;
    };

    // Network images are fetched off the message thread, as module code does.
    Texture* LoadOnWorker (SecretModuleAPI& api, const std::string& address)
    {
        Texture* texture = nullptr;
        // Capturing by reference works because the join comes before the result is read and before
        // the locals go away. Frame 0 of 4 is requested, so a strip image arrives 75 pixels wide.
        std::thread worker ([&] { texture = api.LoadImageTexture (address, 0, 4); });
        worker.join();
        return texture;
    }
}

TEST (SecretModuleAPI, ThePoolHandsOut193TexturesAndTheyStayTheModules)
{
    RecordingMother mother;
    SecretModuleAPI api (mother, 12);
    std::set<Texture*> taken;
    // A set keeps each pointer once, so a size of 193 also proves that no texture was handed out
    // twice.
    for (int i = 0; i < SecretModuleAPI::PoolSize - SecretModuleAPI::ReservedTextures; ++i)
        taken.insert (api.CreateTexture (1));
    EXPECT_EQ (taken.size(), 193u);
    EXPECT_EQ (taken.count (nullptr), 0u);
    // With the pool used up, creation answers with null, and icon and image textures draw on the
    // same pool.
    EXPECT_EQ (api.CreateTexture (1), nullptr);
    EXPECT_EQ (api.CreateIconTexture ("A"), nullptr);
    EXPECT_EQ (api.CreateImageTexture (static_cast<const uint8_t*> (StripImage().getData()), 10, 0, 1), nullptr);
}

TEST (SecretModuleAPI, ImageAndShaderSurfacesShareOneImageEntry)
{
    RecordingMother first, second;
    // Two APIs on two mothers show that the image entry's index is shared beyond a single module.
    SecretModuleAPI a (first, 1), b (second, 2);
    auto* image = dynamic_cast<SecretTexture*> (a.CreateTexture (2));
    auto* shader = dynamic_cast<SecretTexture*> (b.CreateTexture (3));
    auto* layered = dynamic_cast<SecretTexture*> (b.CreateTexture (1));
    ASSERT_TRUE (image != nullptr && shader != nullptr && layered != nullptr);
    EXPECT_EQ (image->kind, 2);
    EXPECT_EQ (shader->kind, 3);
    EXPECT_EQ (image->imageIndex, 41);
    EXPECT_EQ (shader->imageIndex, 41);
    // A kind 1 surface takes no image entry and keeps index 0, while kinds 2 and 3 both carry 41.
    EXPECT_EQ (layered->imageIndex, 0);
    EXPECT_EQ (imageRegistrations.load(), 1);
}

TEST (SecretModuleAPI, ImagesAreCutIntoFramesAndTheFrameIndexIsKeptInside)
{
    RecordingMother mother;
    SecretModuleAPI api (mother, 3);
    const auto png = StripImage();
    const auto* bytes = static_cast<const uint8_t*> (png.getData());
    const int size = static_cast<int> (png.getSize());

    // Frame 1 of 4 covers x = 75 to 149, the lime strip.
    auto* second = dynamic_cast<SecretTexture*> (api.CreateImageTexture (bytes, size, 1, 4));
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->kind, 2);
    EXPECT_EQ (second->width, 75);
    EXPECT_EQ (second->height, 20);
    EXPECT_EQ (FirstPixel (*second), 0xff00ff00u);
    // Later sprite sizes leave an image surface's size alone.
    second->SetSize (10.0f, 10.0f);
    EXPECT_EQ (second->width, 75);

    // A frame count of 0 means the picture is not divided, so the full 300 pixels remain.
    auto* whole = dynamic_cast<SecretTexture*> (api.CreateImageTexture (bytes, size, 0, 0));
    ASSERT_NE (whole, nullptr);
    EXPECT_EQ (whole->width, 300);
    // Index 9 is limited to the last frame, 3, which is white. Wrapping round would give 9 mod 4 =
    // 1, the lime strip.
    auto* beyond = api.CreateImageTexture (bytes, size, 9, 4);
    ASSERT_NE (beyond, nullptr);
    EXPECT_EQ (FirstPixel (*beyond), 0xffffffffu);

    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("strip", ".png");
    ASSERT_TRUE (file.replaceWithData (png.getData(), png.getSize()));
    auto* loaded = dynamic_cast<SecretTexture*> (api.LoadImageTexture (file.getFullPathName().toStdString(), 2, 4));
    ASSERT_NE (loaded, nullptr);
    EXPECT_EQ (FirstPixel (*loaded), 0xff0000ffu);
    // A folder, a missing file and a PNG cut off after 40 bytes all give null.
    EXPECT_EQ (api.LoadImageTexture (file.getParentDirectory().getFullPathName().toStdString(), 0, 1), nullptr);
    EXPECT_EQ (api.LoadImageTexture (file.getFullPathName().toStdString() + ".missing", 0, 1), nullptr);
    EXPECT_EQ (api.CreateImageTexture (bytes, 40, 0, 1), nullptr);
    file.deleteFile();
}

TEST (SecretModuleAPI, NetworkImagesComeOnceIntoTheCacheFolderAndOnlyFromAllowedAddresses)
{
    RecordingMother mother;
    SecretModuleAPI api (mother, 3);
    LoopbackServer server (StripImage());

    // Letter case does not matter to the scheme; the file lands under a name of its own in "Temp/Textures".
    auto address = server.Address ("/knobs/strip.png");
    address.replace (0, 4, "HTTP");
    auto* texture = dynamic_cast<SecretTexture*> (LoadOnWorker (api, address));
    ASSERT_NE (texture, nullptr);
    EXPECT_EQ (texture->width, 75);
    EXPECT_EQ (server.connections.load(), 1);
    const auto folder = DataFolderFile ("Temp/Textures");
    // Works out the cache file from the address alone, so the test can look for it without another
    // load.
    const auto cached = ImageDownloadCache::CacheFileFor (folder, address);
    EXPECT_TRUE (cached.existsAsFile());
    // The last part of the address stays readable at the end of the name; what precedes it keeps
    // equal last names apart.
    EXPECT_TRUE (cached.getFileName().endsWith ("-strip.png"));

    // The second load is answered from the cached file, so the connection count stays at 1.
    EXPECT_NE (LoadOnWorker (api, address), nullptr);
    EXPECT_EQ (server.connections.load(), 1);

    // Another address with the same last name has a file of its own.
    EXPECT_NE (ImageDownloadCache::CacheFileFor (folder, server.Address ("/other/strip.png")), cached);

    // Plain http works for the loopback address above but gives no texture for another host, and
    // ftp gives none even on loopback.
    EXPECT_EQ (LoadOnWorker (api, "ftp://127.0.0.1/strip.png"), nullptr);
    EXPECT_EQ (LoadOnWorker (api, "http://example.com/strip.png"), nullptr);
    EXPECT_EQ (server.connections.load(), 1);
}

TEST (SecretModuleAPI, CacheNamesStayInsideTheFolder)
{
    const juce::File folder ("/tmp/cache-folder");
    // The addresses cover parent segments, an empty last part, encoded slashes, slashes in the
    // query and backslashes. Each has to become a direct child of the folder.
    for (const char* address : { "https://host/a/../../../etc/passwd", "https://host/..", "https://host/",
                                 "https://host/x%2F..%2Fy.png?a=/../b", "https://host/\\..\\evil.png" })
    {
        const auto file = ImageDownloadCache::CacheFileFor (folder, address);
        EXPECT_EQ (file.getParentDirectory(), folder) << address;
        EXPECT_FALSE (file.getFileName().contains ("..")) << address;
    }
}

TEST (SecretModuleAPI, ParameterAndHoverOperationsNameTheModulesOwnHost)
{
    RecordingMother mother;
    SecretModuleAPI api (mother, 9);
    // The constructor alone has already asked for the accumulator, under the module's own host
    // number.
    EXPECT_EQ (mother.accumulatorHost, 9);
    // Host 0 stands for the module itself and becomes 9, while any other number, such as 6, is
    // passed on as given.
    api.GetParameterValue (0, 2, false);
    EXPECT_EQ (mother.lastHost, 9);
    api.GetParameterValue (6, 2, false);
    EXPECT_EQ (mother.lastHost, 6);
    api.SetParameterValue (0, 1, 0.5f);
    EXPECT_EQ (mother.lastHost, 9);

    // Hovering differs from parameter access: the given host 33 is dropped and the module's own 9
    // is always reported.
    api.SetHoveredParameter (33, 4);
    EXPECT_EQ (mother.hoveredHost, 9);
    EXPECT_EQ (mother.hoveredParameter, 4);
    api.SetHoveredOwnParameter (5);
    EXPECT_EQ (mother.hoveredParameter, 5);
    // The mother answers 0 to GetHostId, so this 9 comes from the module layer itself.
    EXPECT_EQ (api.GetHostId(), 9);
    EXPECT_EQ (api.GetReservedValue(), 0.0f);
}

TEST (SecretModuleAPI, LoadPluginWithoutTargetUsesTheModulesOwnNode)
{
    RecordingMother mother;
    // Host 9 sits two levels below the root, so finding it takes a search through the whole tree
    // and not just the top row.
    mother.layout.children.resize (2);
    mother.layout.children[1].children.resize (1);
    mother.layout.children[1].children[0].hostId = 9;
    SecretModuleAPI own (mother, 9), stranger (mother, 4);
    own.LoadPlugin (nullptr, 6, "Reverb");
    ASSERT_EQ (mother.loads.size(), 1u);
    EXPECT_EQ (mother.loads[0].target, &mother.layout.children[1].children[0]);
    // Host 4 has no node in the layout, so nothing is forwarded and the count stays at 1. A target
    // given explicitly needs no such node and is passed on unchanged.
    stranger.LoadPlugin (nullptr, 6, "Reverb");
    EXPECT_EQ (mother.loads.size(), 1u);
    stranger.LoadPlugin (&mother.layout, 6, "Delay");
    EXPECT_EQ (mother.loads.back().target, &mother.layout);
}

TEST (SecretModuleAPI, TimingAddsMillisecondsToTheHostsAccumulator)
{
    RecordingMother mother;
    SecretModuleAPI api (mother, 2);
    // Starting from 1, a 20 ms sleep should give about 21. The bounds also pin the unit: seconds
    // would end near 1.02 and microseconds near 20001, both out of range. The wide upper limit
    // allows for a busy machine.
    mother.cpuTime = 1.0f;
    api.BeginTiming();
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    api.EndTiming();
    EXPECT_GE (mother.cpuTime.load(), 19.0f);
    EXPECT_LT (mother.cpuTime.load(), 1000.0f);
}

TEST (SecretModuleAPI, ReadyDrawnTexturesAndInvalidation)
{
    RecordingMother mother;
    SecretModuleAPI api (mother, 2);
    EXPECT_TRUE (api.CreateIconTexture ({})->IsEmpty());
    // With no text the tile still has something to draw, unlike the plain icon above, which is
    // empty.
    auto* tile = api.CreateIconTileTexture ({});
    EXPECT_FALSE (tile->IsEmpty());
    EXPECT_FALSE (tile->ShowsText ("A"));
    EXPECT_TRUE (api.CreateIconTileTexture ("A")->ShowsText ("A"));
    EXPECT_TRUE (api.CreateDarkIconButtonTexture ("OK")->ShowsText ("OK"));
    EXPECT_FALSE (api.CreateTextButtonTexture ("M 0 0 L 1 1", 0.1f, 0.1f, 0.8f, 0.8f)->IsEmpty());

    auto* blank = api.CreateTexture (1);
    // Clears the tile's change mark first, so that the mark seen afterwards must come from
    // HideUndrawnTextures. The mother's version does nothing, so the effect belongs to the module
    // layer.
    tile->SetPlaneChanged (0, false);
    api.HideUndrawnTextures();
    EXPECT_TRUE (tile->IsChanged());
    // A surface on which nothing was drawn is not marked as changed.
    EXPECT_FALSE (blank->IsChanged());
}

TEST (SecretModuleAPI, ADownloadOverTheSizeCapLeavesNothingBehind)
{
    RecordingMother mother;
    SecretModuleAPI api (mother, 3);
    // One byte over the limit, the smallest body that has to be turned down.
    juce::MemoryBlock large (static_cast<size_t> (ImageDownloadCache::MaxBytes + 1), true);
    LoopbackServer server (large);
    const auto address = server.Address ("/large.png");
    EXPECT_EQ (LoadOnWorker (api, address), nullptr);
    // Nothing may remain under the cache name, or a later load of the same address could take a
    // partial file for a finished download.
    EXPECT_FALSE (ImageDownloadCache::CacheFileFor (DataFolderFile ("Temp/Textures"), address).exists());
}
