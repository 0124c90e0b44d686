#pragma once

#include "rack_api/RackLayoutNode.h"
#include "tests/framework/FrameworkFakes.h"
#include "ui/settings/AudioDevicesControl.h"
#include "ui/settings/StandaloneAudioSetup.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/Style.h"
#include "ui/views/View.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

// The services the settings views reach: one settings map, log and product kind for every API made from the first.
class SettingsAPI : public FakeModuleAPI
{
public:
    SettingsAPI() : root (this) {}
    explicit SettingsAPI (SettingsAPI* first) : root (first) {}

    // Hands on root rather than this, so an API made from a made one still points straight at the
    // first. The first must outlive them all, since their own copies of the fields stay unused.
    ModuleAPI* CreateModuleAPI() override { return new SettingsAPI (root); }
    Texture* CreateButtonTexture (const std::string&, int) override { return CreateTexture (1); }
    Texture* CreateIconTileTexture (const std::string&) override { return CreateTexture (1); }
    bool IsStandalone() override { return root->standalone; }
    // Indexing the map adds a missing key with an empty value, so a test that counts the entries
    // also sees keys that were only read.
    std::string GetSetting (const std::string& key) override { return root->settings[key]; }
    void SetSetting (const std::string& key, const std::string& value) override { root->settings[key] = value; }
    void Log (const std::string& text, bool) override { root->logged.push_back (text); }
    int32_t GetInstrument() override { return root->instrument; }
    void OpenURL (const std::string& address) override { root->opened.push_back (address); }
    ProductInfo* GetProductInfo() override { return &root->product; }
    bool IsSandboxed() override { return root->sandboxed; }
    const RackLayoutNode* GetRackLayout() override { return &root->layout; }
    void LoadPlugin (RackLayoutNode* target, int kind, const std::string& name) override
    {
        root->loads.push_back ({ target, kind, name });
    }
    // The first number is dropped; only the kind and the text are recorded.
    void PostInterfaceCommand (int, int kind, const std::string& text) override
    {
        root->commands.push_back ({ kind, text });
    }
    std::vector<CatalogueItem> GetPluginList (int category) override { return root->pluginLists[category]; }
    void SetInputGain (float v) override { Set ("gain", v); }
    void SetInputGate (float v) override { Set ("gate", v); }
    void SetInputDynamics (float v) override { Set ("dynamics", v); }
    void SetInputSensitivity (float v) override { Set ("sensitivity", v); }
    void SetInputBrightness (float v) override { Set ("brightness", v); }
    // The string number becomes part of the recorded name: string 2 set to -5 is logged as tuning2
    // with -5.0.
    void SetStringTuning (int s, int v) override { Set ("tuning" + std::to_string (s), static_cast<float> (v)); }
    void SetStringChannel (int s, int v) override { Set ("channel" + std::to_string (s), static_cast<float> (v)); }
    void SetStringGate (int s, float v) override { Set ("stringgate" + std::to_string (s), v); }

    struct Load
    {
        RackLayoutNode* target;
        int kind;
        std::string name;
    };

    // Points to the object itself in the first API and to that first one in the others. The
    // overrides here go through it, so a test can look at the first API whichever one a view was
    // given.
    SettingsAPI* root;
    bool standalone = false;
    std::map<std::string, std::string> settings;
    std::vector<std::string> logged;
    std::vector<std::string> opened;
    int32_t instrument = 0;
    ProductInfo product { "Tavrel 3", "3.0.79", 1 };
    bool sandboxed = false;
    RackLayoutNode layout;
    std::vector<Load> loads;
    std::vector<std::pair<int, std::string>> commands;
    std::map<int, std::vector<CatalogueItem>> pluginLists;
    // Each setter call in order: what it set and the value.
    std::vector<std::pair<std::string, float>> set;

private:
    void Set (const std::string& what, float value) { root->set.emplace_back (what, value); }
};

// A standalone device set-up that records its calls and answers as scripted.
class FakeSetup : public StandaloneAudioSetup
{
public:
    struct Call
    {
        std::string input;
        uint32_t inputChannels;
        std::string output;
        uint32_t outputChannels;
        int32_t rate;
        int32_t buffer;
    };

    std::vector<std::string> GetInputDeviceNames() override { return inputs; }
    std::vector<std::string> GetOutputDeviceNames() override { return outputs; }
    std::string GetCurrentInputDevice() override { return currentInput; }
    std::string GetCurrentOutputDevice() override { return currentOutput; }
    uint32_t GetActiveInputChannels() override { return inputChannels; }
    uint32_t GetActiveOutputChannels() override { return outputChannels; }
    int32_t GetCurrentSampleRate() override { return rate; }
    int32_t GetCurrentBufferSize() override { return buffer; }
    // Only records the request. The current devices, rate and buffer stay as the test set them, so
    // a test that wants the getters to show the new set-up must change those fields itself.
    std::string Setup (const std::string& input, uint32_t inChannels, const std::string& output, uint32_t outChannels,
                       int32_t sampleRate, int32_t bufferSize) override
    {
        calls.push_back ({ input, inChannels, output, outChannels, sampleRate, bufferSize });
        return answer;
    }

    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::string currentInput;
    std::string currentOutput;
    uint32_t inputChannels = 0;
    uint32_t outputChannels = 0;
    int32_t rate = 0;
    int32_t buffer = 0;
    // Returned by every Setup call until the test changes it.
    std::string answer;
    std::vector<Call> calls;
};

// The engine's dedicated input as a script; jobs for the message thread wait until the test runs them.
class FakeAudioDevices : public AudioDevicesControl
{
public:
    StandaloneAudioSetup* GetStandaloneSetup() override { return withSetup ? &setup : nullptr; }
    // Answers once the test lets the scan go on.
    std::vector<std::string> GetDedicatedInputDeviceNames() override
    {
        // Stored before scanStarted is raised, so a thread that has seen the flag can also see the
        // id.
        scannedOn = std::this_thread::get_id();
        scanStarted = true;
        // Spins until another thread clears holdScan. If the thread that should clear it makes
        // this call itself, the loop never ends. The names are read after the wait, so they can be
        // filled in while the scan is held.
        while (holdScan.load())
            std::this_thread::yield();
        return dedicatedInputs;
    }
    std::string GetDedicatedInputDeviceName() override { return running; }
    // The channel count of the last mount stays in runningChannels after an unmount, so the empty
    // name decides that the answer is 0.
    uint32_t GetDedicatedInputChannels() override { return running.empty() ? 0u : runningChannels; }
    // Records the attempt and drops the running device before checking whether the new one opens.
    // With A running and only B openable, mounting C returns false and leaves nothing running, not
    // A.
    bool MountDedicatedInputDevice (const std::string& name, uint32_t channels) override
    {
        mounts.push_back (name);
        running.clear();
        if (std::find (openable.begin(), openable.end(), name) == openable.end())
            return false;
        running = name;
        runningChannels = channels;
        return true;
    }
    void UnMountDedicatedInputDevice() override
    {
        // Counts each call, even when no device was running.
        ++unmounts;
        running.clear();
    }
    Status GetStatus() override { return status; }
    // Nothing runs here, so a test can check the state between the request and its effect.
    void CallOnMessageThread (std::function<void()> job) override { jobs.push_back (std::move (job)); }

    std::atomic<bool> holdScan { false };
    std::atomic<bool> scanStarted { false };
    // Read once the view has taken the scan's result.
    std::thread::id scannedOn;

    // What the message thread would do next.
    void RunJobs()
    {
        // Runs until the queue is empty, so jobs queued by a job run in the same call. One that
        // always queues itself again would keep this from returning.
        while (! jobs.empty())
        {
            // Taken off the queue before it runs, so a job that calls RunJobs itself does not
            // start again.
            auto job = std::move (jobs.front());
            jobs.pop_front();
            job();
        }
    }

    bool withSetup = false;
    FakeSetup setup;
    std::vector<std::string> dedicatedInputs;
    std::vector<std::string> openable;
    std::string running;
    uint32_t runningChannels = 0;
    std::vector<std::string> mounts;
    int unmounts = 0;
    Status status;
    std::deque<std::function<void()>> jobs;
};

// A screen of 1000 by 1000 pixels at 100 dots per inch, with its own style, drawing its view stack as the renderer
// does.
struct SettingsScreen
{
    class Component : public RenderComponent
    {
    public:
        Component() : RenderComponent (nullptr) {}
        Style& GetStyle() override { return style; }
        Style style;
    };

    // The screen under the settings overlays, as the rack is in the editor.
    class Bottom final : public View
    {
    public:
        Bottom (ModuleAPI& api, RenderComponent& component) : View (api, component, 0) {}
        // Frame removes a view whose Draw returns false; answering true is meant to keep this one
        // in place.
        bool _Draw (const Sprite&, const MouseState&, const KeyState&, RenderLoop&) override { return true; }
    };

    SettingsScreen()
    {
        // A first frame is begun before any view is opened, with the same size and density as in
        // Frame.
        component.BeginFrame (1000, 1000, 1, true, 100.0f, 60.0f);
        Open (new Bottom (api, component));
    }

    // Only the screen below is left.
    bool OverlaysClosed() const { return component.viewStack.size() == 1; }

    void Frame (const MouseState& mouse = {})
    {
        component.BeginFrame (1000, 1000, 1, true, 100.0f, 60.0f);
        MouseState m = mouse;
        // Goes from the top view down, so the topmost one gets the mouse first.
        for (int i = static_cast<int> (component.viewStack.size()) - 1; i >= 0; --i)
        {
            View* view = component.viewStack[static_cast<size_t> (i)];
            // Puts the view at its resting place, so click positions do not depend on a slide in
            // progress.
            view->slideOffset = 0.0f;
            component.currentLayer = 1;
            if (! view->Draw (component.screen, {}, m, KeyState {}, component))
                component.PopView (view);
            // Set after the first view whether or not it used the click, so the views below see
            // the mouse as taken.
            m.mouseTaken = 1;
        }
        // Comes after the loop, so the stack is not updated here while it is being walked by
        // index.
        component.ApplyViewChanges();
    }

    void Open (View* view)
    {
        component.PushView (view);
        component.ApplyViewChanges();
    }

    template <typename T>
    T* Top() { return component.viewStack.empty() ? nullptr : dynamic_cast<T*> (component.viewStack.back()); }

    // Fractions are cut off, so 10.9 becomes pixel 10.
    static MouseState ClickAt (float x, float y)
    {
        MouseState m;
        m.x = static_cast<int> (x);
        m.y = static_cast<int> (y);
        m.clicked = 1;
        return m;
    }

    // Declared before component, so it is destroyed after it and still exists while the component
    // is torn down.
    SettingsAPI api;
    Component component;
};
