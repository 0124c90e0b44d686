#pragma once

#include "modules/framework/VSTHostProcessor.h"
#include "interface/SkelmorEngineObserver.h"
#include "common/Platform.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// A thread-safe list of what happened, in order.
class EventLog
{
public:
    void Add (std::string line);
    std::vector<std::string> Lines() const;
    bool Contains (const std::string& line) const;
    void Clear();

private:
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

// A platform whose clock the test sets; it logs its own destruction with the observers still registered.
class FakePlatform final : public Platform
{
public:
    explicit FakePlatform (EventLog* log = nullptr) : log (log) {}
    ~FakePlatform() override;

    std::string GetName() const override { return "Fake"; }
    bool IsMessageThread() const override { return false; }
    int64_t GetMilliseconds() const override { return now.load(); }
    std::string GetMachineText() const override { return {}; }

    std::atomic<int64_t> now { 0 };

private:
    EventLog* log;
};

// Logs every engine notification as "Notify:<text>" and the transport hooks by name.
class RecordingObserver : public SkelmorEngineObserver
{
public:
    explicit RecordingObserver (EventLog& log, std::string prefix = {}) : log (log), prefix (std::move (prefix)) {}

    void TransportStopping() override { log.Add (prefix + "TransportStopping"); }
    void TransportStopped() override { log.Add (prefix + "TransportStopped"); }
    void TransportStarting() override { log.Add (prefix + "TransportStarting"); }
    void TransportStarted() override { log.Add (prefix + "TransportStarted"); }
    void Notify (int level, const juce::String& text) override;

private:
    EventLog& log;
    std::string prefix;
};

// A rack processor with nothing behind it; logs its shut-down and its deletion under its name.
class FakeProcessor final : public VSTHostProcessor
{
public:
    FakeProcessor (EventLog& log, std::string name) : log (log), name (std::move (name)) {}
    ~FakeProcessor() override { log.Add (name + " deleted"); }

    void Shutdown() override { log.Add (name + " shut down"); }
    std::string GetName() override { return name; }
    int GetNumPrograms() override { return 0; }
    std::string GetProgramName (int) override { return {}; }
    void SetCurrentProgram (int) override {}
    int GetNumParameters() override { return 0; }
    std::string GetParameterName (int) override { return {}; }
    double GetParameter (int) override { return 0.0; }
    void SetParameter (int, double) override {}
    void SetState (const void*, int) override {}
    int GetNumInputs() override { return 2; }
    int GetNumOutputs() override { return 2; }

private:
    EventLog& log;
    std::string name;
};
