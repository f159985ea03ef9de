// Every box is echoed as one line on stderr; a box the host cannot show ends
// on its default answer without pressing anything, and says so.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/box_echo.h"
#include "platform/video.h"

#include "platform/backend_list.h"
#include "platform/sdl/video_sdl.h"

namespace plat {
// A const at namespace scope is private to its source file by default; extern makes this name
// refer to the one defined elsewhere.
extern const Backend<VideoBackend> kSdlVideoBackend;
}  // namespace plat

TEST(BoxEcho, OneLineWithTheErrorNumberAndTheAnswer) {
    // A run of line breaks becomes one " / " and trailing breaks vanish. An error number of 0 is
    // left out, and an empty reason drops the note in parentheses.
    struct Case {
        plat::BoxEcho echo;
        const char* line;
    } cases[] = {
        {{"message", 0, "Title", "one\r\ntwo\n\nthree\n", {"OK"}, "OK", ""}, "[message] Title: one / two / three [OK] -> OK"},
        {{"dialog", 900050, "E", "[file]\r\nmain.txt\r\n", {"Exit"}, "2", ""}, "[dialog] error 900050: E: [file] / main.txt [Exit] -> 2"},
        {{"message", 0, "C", "t", {"Yes", "No"}, "Yes", "no display"},
         "[message] C: t [Yes] [No] -> Yes (not shown: no display; the default answer was taken)"},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::BoxEchoLine(c.echo), c.line);
}

namespace {
int s_presses = 0;
bool CountPress(int, void*) {
    ++s_presses;
    return false;  // as the error dialog's Edit button: the dialog would stay open
}
}  // namespace

TEST(BoxEcho, AHostBoxThatFailsTakesTheDefaultWithoutPressing) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // Copied into a string, since the pointer from getenv may not survive the unsetenv below.
    std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const plat::VideoBackend* sdl = plat::kSdlVideoBackend.Start(true);
    if (!sdl) GTEST_SKIP() << "SDL video cannot start here";
    plat::ButtonDialogRequest dialog;
    dialog.caption = "caption";
    dialog.text = "text";
    dialog.errorCode = 104010;
    // The flag marks Edit as the default, so its id 1 is the expected answer.
    dialog.buttons = {{1, "Edit", plat::ButtonState::Enabled, true}, {2, "Exit", plat::ButtonState::Enabled, false}};
    testing::internal::CaptureStderr();
    s_presses = 0;
    EXPECT_EQ(sdl->ButtonDialog(dialog, CountPress, nullptr), 1);
    // The callback refuses to close the dialog, so a default answer taken by pressing would show
    // in this count.
    EXPECT_EQ(s_presses, 0);
    plat::MessageBoxRequest box;
    box.caption = "c";
    box.text = "t";
    box.buttons = plat::MessageButtons::YesNo;
    EXPECT_EQ(sdl->MessageBox(box), plat::kResultYes);
    std::string err = testing::internal::GetCapturedStderr();
    // Only the start of the note is matched, because the reason after it comes from the host.
    EXPECT_NE(err.find("[dialog] error 104010: caption: text [Edit] [Exit] -> 1 (not shown: "), std::string::npos) << err;
    EXPECT_NE(err.find("[message] c: t [Yes] [No] -> Yes (not shown: "), std::string::npos) << err;
    plat::StopSdlVideo();
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
}
