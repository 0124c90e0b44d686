// Vesk SDK: what a module compiled from the data folder's "Developer" folder is built against. The rack loads the
// library keeping its symbols to itself, so nothing here links to the rack: every type is declared with the rack's
// own layout and virtual slot order, and the module base's defaults are inline.
//
// A module is a class derived from vesk::VeskModule, made and destroyed by two C functions of the library:
//   VESK_EXPORT vesk::VeskModule* CreateGuitarScript (vesk::ModuleAPI& api, const vesk::LoadData& state);
//   VESK_EXPORT void DestroyGuitarScript (vesk::VeskModule* script);
// The rack calls its ObserveFrame, ProcessNotes, DrawHeader and DrawPanel. ProcessNotes runs on the audio thread,
// beside the drawing: it must not wait, lock or allocate.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Gives a separately compiled module the rack's types in source form, so that both sides agree on
// object layout and on which virtual slot each call uses. Notes pass through as SkelmorFrame
// pointers: ProcessNotes or Process receives one and returns the frame that goes on. Drawing runs
// the other way, with DrawPanel taking the input state and adding sprites to the RenderLoop it is
// handed. ModuleAPI and Texture are abstract, so calls on them go through the object's own table.
// The macro keeps a factory function's name unmangled and exported even when the library is built
// with hidden visibility.
#define VESK_EXPORT extern "C" __attribute__ ((visibility ("default")))

namespace juce { class URL; }

namespace vesk
{
    using PluginHostID = int32_t;

    // A pointer, a reference or a pure virtual declaration needs only these names. A call can need
    // more: SetGradient takes its GradientSpec by value, and the vector from ReadRepositories
    // destroys its RepositoryInfo elements, so a module making those calls must have the full
    // definitions.
    class CommandBuffer;
    class RecursivePriorityMutex;
    class ResourceLocation;
    class SkelmorQueue;
    class AudioBlock;
    struct GradientSpec;
    struct LoadData;
    struct MonoBuffer;
    struct PointList;
    struct RackLayoutNode;
    struct RepositoryDownload;
    struct RepositoryInfo;
    struct SlotInfo;
    struct Style;

    // The elements sit inside the object, so copying a list of plain values allocates nothing but
    // moves the whole Capacity, however small count is. Nothing here checks count: code that
    // appends must first see that it is below Capacity, and readers stop at count.
    template <typename T, int32_t Capacity>
    struct FixedList
    {
        int32_t count = 0;
        T items[Capacity] {};
    };

    // Everything is held inline, so a plain assignment copies a frame without allocating and can
    // be done on the audio thread, as Transpose does. The copy is not small: with the usual 64-bit
    // layout a Voice takes 544 bytes and a frame a little over 10 KiB, so a frame is better kept
    // as a member than on the stack.
    struct SkelmorFrame
    {
        static constexpr int32_t voiceCapacity = 16;
        // Each history index runs from 0 to 19. The length is part of the layout of every Voice,
        // so changing it on one side moves all the fields after the first ring.
        static constexpr int32_t historyLength = 20;
        static constexpr int32_t harmonicCount = 11;

        // With the double first, the two floats fill the remaining eight bytes and the record is
        // 16 bytes without padding.
        struct Harmonic
        {
            double frequency = 0.0;
            float level = 0.0f;
            float rawLevel = 0.0f;
        };

        struct ControlChange
        {
            int32_t controller = 0;
            int32_t value = 0;
        };

        // The four histories are rings whose newest value is at the head.
        struct Voice
        {
            int32_t age = 0;
            int32_t string = -1;
            float inputPitch = 0.0f;
            int32_t nid = 0;
            // The key is held apart from the pitch history, and changing one does not change the
            // other. Transpose therefore adds 12 to the key and to all 20 pitch entries, clamping
            // each at 127: key 60 becomes 72, and key 120 becomes 127 rather than 132.
            int32_t key = 0;
            bool legato = false;
            float strike = 0.0f;
            // Every ring has a head of its own, so a push into one does not move the others. Equal
            // distances back from the heads match in time only while the four are pushed together.
            // Entries not yet written still hold 0.
            float pitch[historyLength] {};
            int32_t pitchHead = 0;
            float pressure[historyLength] {};
            int32_t pressureHead = 0;
            float brightness[historyLength] {};
            int32_t brightnessHead = 0;
            float aux[historyLength] {};
            int32_t auxHead = 0;
            Harmonic harmonics[harmonicCount] {};

            // Reads the slot under the head without a range check, so the head must stay within 0
            // to 19; before the first push the result is 0. The value n steps earlier, for n up to
            // 19, is at (pitchHead + 20 - n) % 20: with the head at 2 and n = 5 that is slot 17.
            float NewestPitch() const { return pitch[pitchHead]; }
            float NewestPressure() const { return pressure[pressureHead]; }
            float NewestBrightness() const { return brightness[brightnessHead]; }
        };

        // Only the first count voices are in use, and count must stay within 0 to voiceCapacity.
        // Entries beyond it may hold old data, so loops stop at count, as Transpose's does.
        int32_t count = 0;
        Voice voices[voiceCapacity];
        int32_t program = -1;
        int32_t flags = 0;
        FixedList<ControlChange, 256> controllers;
        float msPerStep = 0.0f;
        // Copying a frame copies this address and not what it points to, so the copy and the
        // original refer to the same object.
        void* playHead = nullptr;
    };

    // Takes the array by reference with its length in the type, so a bare pointer or an array of
    // another size does not compile. It overwrites the oldest value and allocates nothing, which
    // makes it usable on the audio thread.
    inline void PushHistory (float (&ring)[SkelmorFrame::historyLength], int32_t& head, float value)
    {
        // The head moves before the write, so it rests on the newest value afterwards. From a
        // fresh ring the first push lands in slot 1, and after slot 19 comes (19 + 1) % 20 = 0.
        // The remainder of a negative number is negative in C++, so the head must not start below
        // -1.
        head = (head + 1) % SkelmorFrame::historyLength;
        ring[head] = value;
    }

    // The pointers in a record are plain links: there is no destructor, so a record frees nothing
    // it points to. Copying one copies the links, and both copies then lead to the same target and
    // inputs, which must outlive them.
    struct ModulationSource
    {
        int32_t kind = 0;
        ModulationSource* target = nullptr;
        int32_t cableHost = 0;
        int32_t cableParameter = 0;
        float value = 1.0f;
        float x1 = 0.25f;
        float floor = 0.5f;
        float x2 = 0.5f;
        float ceil = 1.0f;
        float x3 = 1.0f;
        float curve = 0.15f;
        ModulationSource* inputs[4] {};
        const float* wobbleTable = nullptr;
        const float* link = nullptr;
        int32_t linkNumber = 0;
        int32_t mode = 0;
        const SkelmorFrame* noteFrame = nullptr;
    };

    // Sprite needs only a pointer to a Texture, so the name is enough here and the full class can
    // come after RenderLoop.
    class Texture;

    // One draw record: a textured quad in drawable pixels, y down; kind 5 clips what follows to the rectangle.
    struct Sprite
    {
        float x = 0.0f;
        float y = 0.0f;
        float w = 0.0f;
        float h = 0.0f;
        // The sprite does not own its texture; copies in the layers share it. The texture
        // therefore has to stay alive for as long as the sprites that name it are in use.
        Texture* texture = nullptr;
        float meter = 0.0f;
        uint8_t kind = 0;
        // Alpha in the top byte, red in the low byte.
        uint32_t colour = 0;
    };

    // The defaults cover the whole surface, so a default TextureRect given to DrawTextInFont as
    // its box means all of the texture.
    struct TextureRect
    {
        float x = 0.0f;
        float y = 0.0f;
        float w = 1.0f;
        float h = 1.0f;
    };

    struct MouseState
    {
        int32_t dragging = 0;
        int32_t x = 0;
        int32_t y = 0;
        int32_t dragDistanceX = 0;
        int32_t dragDistanceY = 0;
        int32_t dragDeltaX = 0;
        int32_t dragDeltaY = 0;
        int32_t buttonDown = 0;
        int32_t rightButton = 0;
        int32_t pressed = 0;
        int32_t clicked = 0;
        // The one-byte flags among four-byte fields leave padding that is part of the layout: this
        // flag is at offset 44, shiftClick at 45 and dragReleased at 48. Widening a flag or
        // regrouping the fields would make the module read other values than the rack wrote.
        uint8_t rightClick = 0;
        uint8_t shiftClick = 0;
        int32_t dragReleased = 0;
        uint8_t mouseTaken = 0;
        float wheelX = 0.0f;
        float wheelY = 0.0f;
        float previousWheelY = 0.0f;
        int32_t heldFrames = 0;
        // With dragReleased: the drag was made with the right button.
        uint8_t rightDragReleased = 0;
    };

    struct KeyEvent
    {
        int32_t keyCode = 0;
        int32_t modifiers = 0;
        int32_t character = 0;
    };

    struct KeyState
    {
        // This vector is read directly by both sides, so a module must be built with a standard
        // library whose containers have the same layout as the rack's. The same holds for the
        // strings and maps that pass through ModuleAPI.
        std::vector<KeyEvent> events;
    };

    struct ParameterArea
    {
        int32_t hostId = 0;
        int32_t parameter = 0;
        int32_t state = 0;
        Sprite area;
    };

    // The frame being drawn: a panel appends its sprites to layers[currentLayer].
    class RenderLoop
    {
    public:
        virtual ~RenderLoop() = default;
        virtual int32_t GetFrameCount() const = 0;
        virtual void BeginFrame (int32_t width, int32_t height, int32_t updateMouse, bool viewsMayOpen, float dpi,
                                 float fps) = 0;

        // Order within a layer matters, since a clipping sprite acts on those after it: append the
        // clip first and then the contents. Appending can allocate, so it belongs to the drawing
        // and not to ProcessNotes.
        std::vector<Sprite> layers[2];
        std::vector<ParameterArea> parameterAreas;
        Sprite screen;
        float dotsPerInch = 160.0f;
        float framesPerSecond = 60.0f;
        // The value is opaque black both in the sprites' byte order and in ARGB, as its three
        // colour bytes are equal.
        uint32_t currentColour = 0xff000000;
        // Used as an index into layers, so only 0 and 1 are valid.
        int32_t currentLayer = 0;
        // Has no default values, unlike the fields above it; the 13 entries mean something only
        // once they have been filled. Valid indices are 0 to 12.
        uint32_t palette[13];
    };

    // A drawing surface; coordinates are fractions of it (0, 0, 1, 1 is all of it), colours ARGB.
    class Texture
    {
    public:
        // A call is compiled to a slot number, not a name. If a method were inserted before Clear
        // on the module's side alone, the module's Clear would use the slot where the rack has
        // IsEmpty, with no error at build or load time. Any change of order or signature must be
        // made on both sides at once.
        virtual ~Texture() = default;
        virtual uint32_t GetSerial() const = 0;
        virtual void SetDivisors (int x, int y) = 0;
        virtual void SetSize (float w, float h) = 0;
        virtual void AdoptSize (const Texture& other) = 0;
        virtual int GetDivisorX() const = 0;
        virtual int GetDivisorY() const = 0;
        virtual bool IsChanged() const = 0;
        virtual int GetUniformAxes (int plane) const = 0;
        virtual bool IsPlaneEmpty (int plane) const = 0;
        virtual void GetPlaneBytes (int plane, const uint8_t*& data, int& length) const = 0;
        virtual void SetPlaneChanged (int plane, bool changed) = 0;
        virtual void Clear() = 0;
        virtual bool IsEmpty() const = 0;
        virtual bool ShowsText (const char* text) const = 0;
        // Opaque red is 0xffff0000 in the ARGB order used here but 0xff0000ff in Sprite::colour,
        // which keeps red in the low byte. A colour carried from one to the other needs its red
        // and blue bytes exchanged.
        virtual void SetColour (uint32_t colour) = 0;
        virtual void SetPlaneColour (int plane, uint32_t colour) = 0;
        virtual void SetGradient (GradientSpec gradient) = 0;
        virtual void SetUniformAxes (int axes) = 0;
        virtual void DrawInsetPanel (float x, float y, float w, float h) = 0;
        virtual void DrawRoundButton (const std::string& text, const Style* style) = 0;
        virtual void DrawButton (const std::string& text, bool active, const Style* style, int maxLines, int fontStyle) = 0;
        virtual void DrawTile (const Style* style, bool lit) = 0;
        virtual void DrawPanel (float x, float y, float w, float h, const Style* style) = 0;
        virtual void DrawListItem (const char* text, int maxLines, const Style* style, bool selected, float level, float textShift) = 0;
        virtual void DrawSwatchItem (const char* text, int maxLines, const Style* style, bool selected, bool marked, float level, float textShift, bool hovered) = 0;
        virtual void DrawLabel (const char* text) = 0;
        virtual void DrawMetalButton (const char* text) = 0;
        virtual void DrawKnob (bool highlighted, int unused, const Style* style, const char* label) = 0;
        virtual void DrawDial (bool inner, bool noSweep, float unused, float from, float to) = 0;
        virtual void DrawSlider (bool useSecond, const Style* style, const char* first, const char* second, float position, bool marker) = 0;
        virtual void DrawLevelStrip (bool lit, int unused, const Style* style, const char* text) = 0;
        virtual void DrawParameterKnob (bool highlighted, const Style* style, const char* label, const char* valueText, int steps, float value) = 0;
        virtual void DrawPointerDial (bool inner, bool noSweep, float pointer, float from, float to) = 0;
        virtual void DrawRoundSwitch (bool raised, const Style* style) = 0;
        virtual void DrawGlyphButton (int code, bool state, int level, const Style* style) = 0;
        virtual void DrawToggle (bool on, const Style* style) = 0;
        virtual void DrawPlainTile() = 0;
        virtual void DrawPath (const char* svgPath, float x, float y, float w, float h) = 0;
        virtual void DrawBuiltInShape (int shape, float x, float y, float w, float h, float unused1, float unused2, float level) = 0;
        virtual void DrawArrowButton (bool flat, float x, float y, float w, float h, float a, float b) = 0;
        virtual void DrawCaptionTile (const std::string& text) = 0;
        virtual void DrawLabelTile (const std::string& text, const Style* style) = 0;
        virtual void DrawSocket (bool highlighted, int variant, const Style* style) = 0;
        virtual void DrawColourPicker (float hue, float value, float saturation) = 0;
        // The third and fourth numbers are a size, not a second corner: x = 0.25 with w = 0.5 ends
        // at 0.75.
        virtual void DrawRectangle (float x, float y, float w, float h, float thickness) = 0;
        virtual void DrawRectangleIn (uint32_t colour, float x, float y, float w, float h, float thickness) = 0;
        virtual void DrawMeterRect (float x, float y, float w, float h, float level) = 0;
        virtual void DrawRoundedRect (float x, float y, float w, float h, float corner, float thickness) = 0;
        virtual void DrawRoundedRectIn (uint32_t colour, float x, float y, float w, float h, float corner, float thickness) = 0;
        virtual void DrawEllipseIn (uint32_t colour, float x, float y, float w, float h, float thickness) = 0;
        virtual void DrawEllipse (float x, float y, float w, float h, float thickness) = 0;
        virtual void DrawPlaneRectangle (int plane, uint32_t colour, float x, float y, float w, float h, float thickness) = 0;
        virtual void DrawPlaneMeterRect (int plane, float x, float y, float w, float h, float level) = 0;
        virtual void DrawPlaneRoundedRect (int plane, uint32_t colour, float x, float y, float w, float h, float corner, float thickness) = 0;
        virtual void DrawPlaneEllipse (int plane, uint32_t colour, float x, float y, float w, float h, float thickness) = 0;
        virtual void DrawPlaneMeterEllipse (int plane, float x, float y, float w, float h, float level) = 0;
        virtual void DrawTextInFont (const std::string& text, int maxLines, const std::string& fontName, TextureRect box, float level) = 0;
        virtual void DrawText (const char* text, int maxLines, int fontStyle, float x, float y, float w, float h) = 0;
        virtual void DrawTextIn (const char* text, uint32_t colour, float x, float y, float w, float h) = 0;
        virtual void DrawTextLeft (const char* text, int maxLines, int fontStyle, float x, float y, float w, float h) = 0;
        // Lines take two end points where the rectangles take a corner and a size. From (0, 0.5)
        // to (1, 0.5) is a level line across the middle of the surface.
        virtual void DrawLineIn (uint32_t colour, float x1, float y1, float x2, float y2, float thickness) = 0;
        virtual void DrawLine (float x1, float y1, float x2, float y2, float thickness) = 0;
        virtual void DrawPlaneLine (int plane, float x1, float y1, float x2, float y2, float thickness) = 0;
        virtual void DrawPlaneDots (int plane, const float* values, int count, float x, float y, float w, float h, float reserved) = 0;
        virtual void DrawDots (const float* values, int count, float x, float y, float w, float h, float reserved) = 0;
        // The distance between rows is given in bytes and apart from the width, so rows may carry
        // padding at their ends.
        virtual void DrawImage (const void* pixels, int strideBytes, int unused1, int unused2, int w, int h) = 0;
        virtual void DrawKeyboardShading (int first, int second, float low, float high) = 0;
        virtual void DrawPlaneKeyboardShading (int plane, int first, int second, float low, float high) = 0;
        virtual void DrawMeterSweep (float cx, float cy, float inner, float outer, uint8_t mode) = 0;
        // The colour comes last here but directly after the plane in DrawPlaneTriangle. Integers
        // and floats convert silently in a call, so a colour put first still compiles: it becomes
        // a huge coordinate, and the last coordinate, say 0.5, becomes colour 0.
        virtual void DrawTriangle (float x1, float y1, float x2, float y2, float x3, float y3, uint32_t colour) = 0;
        virtual void DrawPlaneTriangle (int plane, uint32_t colour, float x1, float y1, float x2, float y2, float x3, float y3) = 0;
        virtual void DrawPlaneText (int plane, const char* text, int maxLines, int fontStyle, float x, float y, float w, float h) = 0;
        virtual void DrawReliefBevelEven (float x, float y, float w, float h, float corner, float slope, float low, float high) = 0;
        virtual void DrawReliefBevel (float x, float y, float w, float h, float corner, float slopeX, float slopeY, float low, float high) = 0;
        virtual void DrawReliefPill (float x, float y, float w, float h, float slope, float low, float high) = 0;
        virtual void DrawPolyline (const PointList& points, uint32_t colour, float thickness) = 0;
        virtual void DrawPlanePolyline (int plane, const PointList& points, uint32_t colour, float thickness) = 0;
        virtual void DrawReliefRings (float x, float y, float w, float h, float style, float level) = 0;
        virtual const CommandBuffer* ReadPlane (int plane) const = 0;
        virtual CommandBuffer* EditPlane (int plane) = 0;
    };

    struct ImageEntry
    {
        std::string name;
        int64_t reference = 0;
    };

    struct ProductInfo
    {
        std::string productName;
        std::string version;
        int32_t hostKind = 0;
    };

    struct CatalogueItem
    {
        std::string displayName;
        std::string identifier;
        std::string manufacturer;
        std::string category;
        std::string description;
    };

    struct PatchLoadRequest
    {
        int32_t kind = 0;
        int32_t value = 0;
    };

    struct CurrentPatch
    {
        std::string name;
        int32_t number = 0;
        int32_t state = 0;
        int32_t shownHostId = 0;
    };

    // The rack's services to a module; host 0 is the module's own.
    class ModuleAPI
    {
    public:
        virtual ~ModuleAPI() = default;
        // VeskModule's own accessor passes host 0, so its parameter 7 is asked for as (0, 7,
        // audioSide).
        virtual float GetParameterValue (int host, int parameter, bool audioSide) = 0;
        virtual bool EvaluateParameterForNote (int, int, const SkelmorFrame::Voice&, bool, float& value) = 0;
        virtual ModulationSource* SetParameterValue (int host, int parameter, float value) = 0;
        virtual float GetSongPosition() = 0;
        virtual const int32_t* GetBlockCounterAddress() = 0;
        virtual Style* GetStyle() = 0;
        virtual int32_t AddImage (ImageEntry) = 0;
        virtual Texture* CreateTexture (int kind) = 0;
        virtual Texture* LoadImageTexture (const std::string&, int /*frameIndex*/, int /*frameCount*/) = 0;
        virtual Texture* CreateButtonTexture (const std::string&, int) = 0;
        virtual Texture* CreateIconTileTexture (const std::string&) = 0;
        virtual PluginHostID GetHostId() = 0;
        virtual void SetHoveredParameter (int, int) = 0;
        virtual void SetHoveredOwnParameter (int) = 0;
        virtual bool GetHoveredParameter (int& host, int& parameter) = 0;
        // Strings and vectors returned by value can allocate, so this method and others like it
        // must not be called from ProcessNotes.
        virtual std::string GetStatusText() = 0;
        virtual void SetStatusText (const std::string&, bool) = 0;
        virtual void SetParameterHelpText (int host, int index, const std::string& text) = 0;
        virtual ModulationSource* GetParameterSources (int host) = 0;
        virtual ModulationSource* GetAlternateParameterSources (int host) = 0;
        virtual void StoreParameterDefaults (int) = 0;
        virtual int32_t GetParameterState (int, int) = 0;
        virtual void SetParameterState (int, int, int) = 0;
        virtual bool GetCableSource (const ModulationSource* record, int& host, int& parameter) = 0;
        virtual bool IsCableTarget (const ModulationSource*) = 0;
        virtual void ResetParameter (int, int) = 0;
        // All four arguments are plain integers, so exchanging the source pair and the target pair
        // compiles and asks for the cable in the opposite direction.
        virtual bool ConnectCable (int sourceHost, int sourceParameter, int targetHost, int targetParameter) = 0;
        virtual bool CablesAreAcyclic() = 0;
        virtual ModuleAPI* CreateModuleAPI() = 0;
        virtual ModuleAPI* CreateSlotAPI (PluginHostID hostId) = 0;
        virtual void ReservedNotify (int64_t a, int64_t b, int64_t c) = 0;
        virtual void ShowMessage (const std::string&) = 0;
        virtual std::string TakeMessage() = 0;
        virtual std::string GetProductName() = 0;
        virtual bool IsSandboxed() = 0;
        virtual bool IsStandalone() = 0;
        virtual std::string GetLoadErrorText() = 0;
        virtual std::string GetSetting (const std::string&) = 0;
        virtual void SetSetting (const std::string&, const std::string&) = 0;
        virtual void SetLogVerbosity (int) = 0;
        virtual void Log (const std::string&, bool) = 0;
        virtual bool ReadLogCharacter (char&) = 0;
        virtual void BeginTiming() = 0;
        virtual void EndTiming() = 0;
        virtual float GetReservedValue() = 0;
        virtual std::atomic<float>* GetCpuTimeAccumulator (int) = 0;
        virtual float GetCpuLoad() = 0;
        virtual bool IsImportableFile (const std::string&) = 0;
        virtual std::string GetBookmarkPath (const std::string&) = 0;
        virtual std::string GetPatchesFolder() = 0;
        // The result belongs to the caller. Destroying it needs the full ResourceLocation type,
        // because the default deleter does not compile for an incomplete one.
        virtual std::unique_ptr<ResourceLocation> CreateResourceLocation (const std::string&, bool) = 0;
        virtual ProductInfo* GetProductInfo() = 0;
        virtual bool GetAudioFormat (int& rate, int& blockSize) = 0;
        virtual void GetHostBufferInfo (int& hostBlockSize, int& bufferedSamples) = 0;
        virtual int GetHostSampleRate() = 0;
        virtual int32_t GetEngineReservedInt() = 0;
        virtual const std::string* GetPatchName() = 0;
        virtual void ReadCurrentPatch (CurrentPatch& out) = 0;
        virtual void SetShownHostId (int32_t) = 0;
        virtual void SetPatchState (int) = 0;
        virtual int32_t GetPatchState() = 0;
        virtual int32_t GetPatchStep() = 0;
        virtual SlotInfo* FindSlotInfoByHostId (int) = 0;
        virtual SlotInfo* GetSlotInfo (int) = 0;
        // The map holds plain pointers, so clearing or destroying it does not free the SlotInfo
        // objects.
        virtual void CollectHostIds (std::map<int, SlotInfo*>&) = 0;
        virtual std::vector<CatalogueItem> GetPluginList (int) = 0;
        virtual bool FindPlugin (const std::string&, CatalogueItem&) = 0;
        virtual int32_t GetBlockCounter() = 0;
        virtual void SetBlockCounter (int) = 0;
        virtual void RequestTransport (int) = 0;
        virtual void SetTransportSpeed (bool, double) = 0;
        // Taking this lock can wait, which rules it out inside ProcessNotes.
        virtual RecursivePriorityMutex* GetPlayerMutex() = 0;
        virtual bool IsPluginWindowOpen() = 0;
        virtual void OpenURL (const std::string&) = 0;
        virtual void PostInterfaceCommand (int, int, const std::string&) = 0;
        virtual void RequestPatchLoad (PatchLoadRequest) = 0;
        virtual void MoveModule (int /*moduleHostId*/, int /*siblingHostId*/, int /*position*/) = 0;
        virtual void LoadPlugin (RackLayoutNode*, int, const std::string&) = 0;
        virtual void LoadPluginAt (int32_t /*chain*/, int32_t /*slot*/, int /*kind*/, const std::string&) = 0;
        virtual bool GetPluginScanStatus (std::string& text, int32_t& count) = 0;
        virtual void ScanForPlugins (const std::string& /*folderSettingKey*/, bool /*clean*/) = 0;
        virtual void AbortPluginScan() = 0;
        virtual void DiscoverResources() = 0;
        virtual std::vector<RepositoryInfo> ReadRepositories() = 0;
        // The download is shared: it lives until the last holder lets go, so the caller may keep
        // its pointer without regard to the lists from GetRepositoryDownloads.
        virtual std::shared_ptr<RepositoryDownload> StartRepositoryDownload (const std::string&) = 0;
        virtual std::vector<std::shared_ptr<RepositoryDownload>> GetRepositoryDownloads() = 0;
        virtual bool TakeResourcesChanged() = 0;
        virtual bool IsCommandQueueIdle() = 0;
        virtual std::vector<std::string> GetResourceList (const std::string&) = 0;
        virtual int64_t NotifyOutputStage (int64_t, int64_t, int64_t, int64_t) = 0;
        virtual Texture* CreateImageTexture (const uint8_t*, int32_t, int /*frameIndex*/, int /*frameCount*/) = 0;
        virtual Texture* CreateIconTexture (const std::string&) = 0;
        virtual Texture* CreateTextButtonTexture (const std::string&, float, float, float, float) = 0;
        virtual Texture* CreateDarkIconButtonTexture (const std::string&) = 0;
        virtual Texture* CreateLightIconButtonTexture (const std::string&) = 0;
        virtual Texture* CreateStyledIconTexture (const std::string&, Style*, int) = 0;
        virtual void HideUndrawnTextures() = 0;
        virtual void SetHoverTarget (int, const Sprite&) = 0;
        virtual bool GetHoverTarget (int&, Sprite&) = 0;
        virtual SlotInfo* SetSlotColour (int, uint32_t) = 0;
        virtual SkelmorQueue* CreateQueue (int) = 0;
        virtual const RackLayoutNode* GetRackLayout() = 0;
        virtual void SetInstrument (int32_t) = 0;
        virtual int32_t GetInstrument() = 0;
        virtual void SetInputGain (float) = 0;
        virtual float GetInputGain() = 0;
        virtual void SetInputGate (float) = 0;
        virtual float GetInputGate() = 0;
        virtual void SetInputDynamics (float) = 0;
        virtual float GetInputDynamics() = 0;
        virtual void SetInputSensitivity (float) = 0;
        virtual float GetInputSensitivity() = 0;
        virtual void SetInputBrightness (float) = 0;
        virtual float GetInputBrightness() = 0;
        virtual void SetStringChannel (int, int) = 0;
        virtual int32_t GetStringChannel (int) = 0;
        virtual void SetStringGate (int, float) = 0;
        virtual float GetStringGate (int) = 0;
        virtual void SetStringTuning (int, int) = 0;
        virtual int32_t GetStringTuning (int) = 0;
        virtual void SetInputChannel (int) = 0;
        virtual void CopyInputAudio (MonoBuffer*) = 0;
        // The forward declaration of juce::URL suffices for this reference and spares modules the
        // JUCE headers. A caller that creates a URL must include them itself.
        virtual bool SaveResourceLocation (const std::string&, const juce::URL&) = 0;
    };

    // The module base. Parameters 0..19 are the knobs a panel shows and a patch keeps.
    class VeskModule
    {
    public:
        static constexpr int32_t parameterCount = 100;
        // Knobs are the first 20 of the 100 parameters. Indices 20 to 99 have an entry in
        // cachedSources but no bit in knobsSavedByModule, where set (20) would throw
        // std::out_of_range.
        static constexpr int32_t knobCount = 20;

        // Keeps the address of the API, which must therefore outlive the module. The API is
        // already called here, before any member of the derived class exists. Transpose inherits
        // this constructor with a using declaration.
        explicit VeskModule (ModuleAPI& moduleApi) : api (&moduleApi)
        {
            // The source records are looked up by the real host id, whereas the parameter
            // accessors below use 0 for the module itself.
            const PluginHostID host = api->GetHostId();
            audioSources = api->GetAlternateParameterSources (host);
            sources = api->GetParameterSources (host);
        }
        // DestroyGuitarScript deletes through a base pointer; the virtual destructor is what makes
        // the derived class's members get destroyed too.
        virtual ~VeskModule() = default;
        VeskModule (const VeskModule&) = delete;
        VeskModule& operator= (const VeskModule&) = delete;

        virtual float GetParameterValue (int32_t index, bool audioSide) { return api->GetParameterValue (0, index, audioSide); }
        virtual ModulationSource* SetParameterValue (int32_t index, float value) { return api->SetParameterValue (0, index, value); }
        // This and the next two queries answer false unless overridden. Transpose overrides none
        // of them, so it answers false to all three although it changes notes.
        virtual bool IsNoteEffect() const { return false; }
        virtual bool UsesStrings() const { return false; }
        virtual bool IsBeforeInstrument() const { return false; }
        virtual void Prepare (bool, int32_t, int32_t) {}
        virtual void ObserveFrame (SkelmorFrame*) {}
        // Passes the input through, null included. An override may return another frame, but that
        // frame must still exist after the return: Transpose hands back the address of its member,
        // where a local variable would be gone. It also checks for null before it copies.
        virtual SkelmorFrame* ProcessNotes (SkelmorFrame* in) { return in; }
        virtual SkelmorFrame* Process (AudioBlock*, SkelmorFrame* frame, bool*) { return frame; }
        virtual void DrawHeader (const std::string&) {}
        // Can run at the same time as ProcessNotes, so data that both use needs a lock-free
        // handover such as atomics. Of the arguments only the RenderLoop can be changed; the
        // default adds nothing to it.
        virtual void DrawPanel (const Sprite&, const MouseState&, const KeyState&, RenderLoop&) {}
        virtual bool ParameterChanged (int32_t) { return false; }
        virtual void DrawParameterKnob (int32_t, Texture*, bool, const char*, bool) {}
        virtual void DrawParameter (int32_t, Texture*, bool) {}

        // None of these three pointers is owned, and the destructor releases nothing through them.
        ModuleAPI* api;
        ModulationSource* audioSources;
        ModulationSource* sources;
        // Records held by value, separate from those the two pointers above lead to. The
        // constructor does not copy into them, so they start with the defaults of
        // ModulationSource, such as a value of 1.
        ModulationSource cachedSources[parameterCount];
        // Null until something assigns it, and the constructor does not. DrawPanel receives its
        // loop as an argument and does not depend on this pointer.
        RenderLoop* renderLoop = nullptr;
        std::bitset<knobCount> knobsSavedByModule;
    };
}
