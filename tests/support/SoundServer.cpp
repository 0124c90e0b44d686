/*
 * Runs a private PulseAudio process as a child of the test. The constructor builds the folder
 * paths, the bound notify socket, the arguments and the environment once, and Launch forks from
 * them, so a restarted server comes up at the same address. WaitUntilReady then watches the notify
 * socket for readiness and the process handle for an early end. A pid of 0 means no server, and
 * the methods that signal or wait test for it first.
 */
#include "tests/support/SoundServer.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

SoundServer::SoundServer (int rate, const std::string& inputSink)
{
    const juce::File runtime = folder.GetChild ("runtime");
    runtime.createDirectory();
    const std::string socket = folder.GetChild ("native").getFullPathName().toStdString();
    address = "unix:" + socket;
    const std::string home = folder.GetFolder().getFullPathName().toStdString();
    // The server says "READY=1" on this socket once it serves, as it would tell systemd.
    const std::string notifyPath = folder.GetChild ("notify").getFullPathName().toStdString();
    // Bound before Launch, so a server that is ready early finds the socket there and its message
    // queues until WaitUntilReady reads it.
    notifySocket = ::socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un notifyAddress {};
    notifyAddress.sun_family = AF_UNIX;
    std::strncpy (notifyAddress.sun_path, notifyPath.c_str(), sizeof (notifyAddress.sun_path) - 1);
    if (notifySocket >= 0
        && ::bind (notifySocket, (const sockaddr*) &notifyAddress, sizeof (notifyAddress)) != 0)
    {
        ::close (notifySocket);
        // Without the socket readiness can't be learnt, and WaitUntilReady returns false at once.
        notifySocket = -1;
    }
    // Staying in the foreground keeps the forked pid the server's own; -n leaves out the default
    // startup script, so just the modules named here load.
    arguments = { "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no", "--realtime=no",
                  "--high-priority=no", "--log-target=stderr", "--log-level=error",
                  "--load=module-null-sink sink_name=test_output rate=" + std::to_string (rate),
                  "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket };
    if (! inputSink.empty())
        arguments.push_back ("--load=module-null-sink sink_name=" + inputSink + " rate=" + std::to_string (rate));
    // This replaces the inherited environment whole; PATH alone is carried over.
    environment = { "HOME=" + home, "XDG_RUNTIME_DIR=" + runtime.getFullPathName().toStdString(),
                    "PULSE_RUNTIME_PATH=" + runtime.getFullPathName().toStdString(),
                    "PULSE_STATE_PATH=" + home + "/state", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-bus",
                    "NOTIFY_SOCKET=" + notifyPath,
                    std::string ("PATH=") + (std::getenv ("PATH") ? std::getenv ("PATH") : "/usr/bin") };
    Launch();
}

void SoundServer::Launch()
{
    // Both arrays point into the member strings and are filled before the fork, so the child has
    // nothing to allocate before it executes the server.
    std::vector<char*> argv, envp;
    for (auto& a : arguments)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);
    // The server ends with the test's process, even one that crashes or is killed on a timeout.
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0)
    {
        ::prctl (PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that ends after prctl; if it was already gone, the
        // child exits instead of leaving a server behind.
        if (::getppid() == parent)
            ::execvpe ("pulseaudio", argv.data(), envp.data());
        ::_exit (127);
    }
    if (pid < 0)
        pid = 0;
    else
        processHandle = (int) ::syscall (SYS_pidfd_open, pid, 0);
}

SoundServer::~SoundServer()
{
    // The server is reaped here, before the folder member is destroyed and its files are removed.
    if (pid > 0)
    {
        ::kill (pid, SIGTERM);
        // A frozen server takes the signal once it goes on.
        ::kill (pid, SIGCONT);
        ::waitpid (pid, nullptr, 0);
    }
    for (int descriptor : { notifySocket, processHandle })
        if (descriptor >= 0)
            ::close (descriptor);
}

void SoundServer::Kill()
{
    if (pid <= 0)
        return;
    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);
    // Once reaped, the number may pass to another process, so it must not be signalled again.
    pid = 0;
    if (processHandle >= 0)
        ::close (processHandle);
    processHandle = -1;
}

void SoundServer::Freeze()
{
    if (pid > 0)
        ::kill (pid, SIGSTOP);
}

void SoundServer::Thaw()
{
    if (pid > 0)
        ::kill (pid, SIGCONT);
}

bool SoundServer::StartAgain (std::chrono::seconds limit)
{
    // Launch overwrites pid and processHandle, so the old server has to be reaped and its handle
    // closed first.
    Kill();
    Launch();
    return WaitUntilReady (limit);
}

bool SoundServer::WaitUntilReady (std::chrono::seconds limit)
{
    if (pid <= 0 || notifySocket < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd watched[] { { notifySocket, POLLIN, 0 }, { processHandle, POLLIN, 0 } };
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now())
    {
        // The cast rounds down, so one millisecond is added below: with 0.4 ms left poll waits 1
        // ms rather than spinning on a timeout of 0.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - now);
        if (::poll (watched, processHandle >= 0 ? 2 : 1, (int) left.count() + 1) < 0 && errno != EINTR)
            return false;
        // A process handle turns readable when its process ends. Without a handle poll skips this
        // entry and revents stays 0.
        if ((watched[1].revents & POLLIN) != 0)
            return false;
        if ((watched[0].revents & POLLIN) != 0)
        {
            // Zeroed and read one byte short, so strstr always finds a terminator.
            char message[256] {};
            const ssize_t length = ::recv (notifySocket, message, sizeof (message) - 1, 0);
            if (length > 0 && std::strstr (message, "READY=1") != nullptr)
                return true;
        }
    }
    return false;
}
