#include "shell/media/MpvVideoWindow.h"

#include "modules/media/BackingMediaModule.h"
#include "tests/shell/HostLocaleTest.h"
#include "tests/standalone/WindowManager.h"
#include "tests/standalone/XSession.h"
#include "tests/support/EngineModuleAPI.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace
{
    constexpr int host = 9;
    constexpr int engineRate = 48000;

    class MovieAPI : public EngineModuleAPI
    {
    public:
        MovieAPI() : EngineModuleAPI (host, engineRate) {}
        void Log (const std::string& text, bool forced) override { log.emplace_back (text, forced); }
        std::vector<std::pair<std::string, bool>> log;
    };

    // The movie: 20 s of 320 × 180 at 25 frames a second, black but for a white bar 16 pixels wide whose left edge
    // moves 14 pixels a second, so where the bar stands tells the time the picture shows.
    constexpr double barSpeed = 14.0, barWidth = 16.0, movieWidth = 320.0, movieSeconds = 20.0;

    juce::File MakeMovie (const TempFolder& folder, const juce::String& name)
    {
        const juce::File movie = folder.GetChild (name);
        juce::ChildProcess ffmpeg;
        const juce::StringArray command { "ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                          "color=c=black:s=320x180:r=25:d=20[back];color=c=white:s=16x180:r=25:d=20[bar];"
                                          "[back][bar]overlay=x='t*14':y=0",
                                          "-c:v", "mpeg4", "-q:v", "2", "-g", "1", movie.getFullPathName() };
        if (! ffmpeg.start (command) || ! ffmpeg.waitForProcessToFinish (120000) || ffmpeg.getExitCode() != 0)
            return {};
        return movie;
    }

    // The time the window's picture shows, read from the bar across the middle row of its pixels; none while no bar
    // is there (a black picture, or a window not yet drawn, which a window manager shows white). The movie fills the
    // window's width, letterboxed.
    std::optional<double> PictureTime (const std::vector<unsigned>& pixels, int width, int height)
    {
        if (pixels.size() != (size_t) width * (size_t) height)
            return std::nullopt;
        double sum = 0.0;
        int bright = 0;
        for (int x = 0; x < width; ++x)
        {
            const unsigned pixel = pixels[(size_t) (height / 2) * (size_t) width + (size_t) x];
            if (((pixel >> 16) & 0xff) > 160 && ((pixel >> 8) & 0xff) > 160 && (pixel & 0xff) > 160)
            {
                sum += x + 0.5;
                ++bright;
            }
        }
        const double scale = width / movieWidth;
        if (bright == 0 || bright > 2.0 * barWidth * scale)
            return std::nullopt;
        return (sum / bright / scale - barWidth / 2.0) / barSpeed;
    }
}

class MovieWindow : public HostLocaleTest
{
};

// A media player that loads a movie opens its window as the user sees it on a desktop: named after the file, 500 ×
// 333 and held at 16 : 9, showing the movie's picture; a jump of the audio moves the picture with it, and the window
// closed by the user stays closed for that player.
TEST_P (MovieWindow, ShowsTheMovieFollowsTheAudioAndClosesForGood)
{
    XSession session;
    ASSERT_TRUE (session.IsOpen());
    const WindowManager manager (session, 30000);
    ASSERT_TRUE (manager.IsReady()) << manager.ReadErrors();
    TempFolder folder;
    const juce::File movie = MakeMovie (folder, "Bar Movie.mp4");
    ASSERT_TRUE (movie.existsAsFile()) << "ffmpeg could not write the movie";

    MediaModule::videoWindows = MpvVideoWindow::Open;
    MovieAPI api;
    BackingMediaModule module { api };
    module.Prepare (false, engineRate, 128);
    module.LoadFile (movie.getFullPathName().toStdString());
    MediaModule::Player* player = module.CurrentPlayer();
    ASSERT_NE (player, nullptr);
    module.UpdateVideo();
    auto* window = dynamic_cast<MpvVideoWindow*> (player->videoWindow.get());
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Bar Movie.mp4");
    EXPECT_DOUBLE_EQ (window->getConstrainer()->getFixedAspectRatio(), 16.0 / 9.0);

    // A busy machine may map the window before it has its size and place: it is taken once it has them.
    XSession::TopLevel shown;
    ASSERT_TRUE (PumpMessagesUntil ([&] {
        shown = session.WaitForWindow (getpid(), "Bar Movie.mp4", 0);
        return shown.width == MpvVideoWindow::width && shown.height == MpvVideoWindow::height;
    }, 30000)) << "the window is " << shown.width << " x " << shown.height;
    const auto pictureTime = [&] {
        return PictureTime (session.Capture (shown.x, shown.y, shown.width, shown.height), shown.width, shown.height);
    };

    // The movie plays by itself between upkeeps.
    std::optional<double> playing;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return (playing = pictureTime()).has_value(); }, 60000))
        << "the window's picture stayed black";
    ASSERT_TRUE (PumpMessagesUntil ([&] { playing = pictureTime(); return playing.value_or (0.0) >= 3.0; }, 60000))
        << "the picture stayed at " << playing.value_or (-1.0) << " s";

    // The audio stands at 1 s: the upkeep finds the video more than 0.2 s away and puts it 0.1 s ahead of the audio,
    // back where playing on would never take it.
    // From there the movie plays on for as long as the machine takes to show and read it, while a picture that did
    // not move stands past 3 s and plays on too. The picture shows the player's time a frame or two late, and the
    // bar's place reads it to a pixel (0.07 s).
    const auto jumped = std::chrono::steady_clock::now();
    const auto playedOn = [&] { return std::chrono::duration<double> (std::chrono::steady_clock::now() - jumped).count(); };
    player->samplePosition = engineRate;
    module.UpdateVideo();
    EXPECT_EQ (api.log, (std::vector<std::pair<std::string, bool>> { { "Video synced", false } }));
    std::optional<double> moved;
    EXPECT_TRUE (PumpMessagesUntil ([&] {
        moved = pictureTime();
        return moved.value_or (movieSeconds) < 1.6 + playedOn();
    }, 60000)) << "the picture stayed at " << moved.value_or (-1.0) << " s";
    EXPECT_GE (moved.value_or (0.0), 0.9);
    const double current = window->CurrentTime();
    EXPECT_GE (current, 1.05);
    EXPECT_LE (current, 1.2 + playedOn());

    session.RequestClose (shown.window);
    ASSERT_TRUE (PumpMessagesUntil ([&] { return window->Closed(); }, 30000));
    // The player that drew the picture has ended, and with it its hold on the process's X errors: an error now is
    // still the session's to ignore, not Xlib's default's to end the process with.
    EXPECT_TRUE (XSession::ErrorHandlerIsOwn());
    EXPECT_TRUE (session.WaitUntilGone (getpid(), "Bar Movie.mp4", 30000));
    module.UpdateVideo();
    EXPECT_EQ (player->videoWindow, nullptr);
    player->samplePosition = 2 * engineRate;
    module.UpdateVideo();
    EXPECT_EQ (player->videoWindow, nullptr) << "a closed window is not opened again for the same player";
}

INSTANTIATE_TEST_SUITE_P (HostLocales, MovieWindow, ::testing::Values ("C", "de_DE.UTF-8"));
