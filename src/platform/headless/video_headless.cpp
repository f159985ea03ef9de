// The headless video back end: records every box and answers from a script.
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>

#include "platform/backend_list.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/box_echo.h"
#include "platform/host.h"
#include "platform/text.h"
#include "platform/video.h"

namespace plat {

namespace {

std::mutex g_lock;
std::vector<RecordedBox> g_recorded;
std::deque<std::string> g_answers;
bool g_answersLoaded = false;

void LoadAnswerFile() {
    if (g_answersLoaded) return;
    g_answersLoaded = true;
    std::string path = GetEnv("TALVEK_ANSWERS");
    if (path.empty()) return;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) g_answers.push_back(line);
    }
}

// Takes the next scripted answer; empty when there is none.
std::string NextAnswer() {
    LoadAnswerFile();
    if (g_answers.empty()) return std::string();
    std::string a = g_answers.front();
    g_answers.pop_front();
    return a;
}

struct Word {
    const char* word;
    int result;
};
constexpr Word kWords[] = {
    {"ok", kResultOk},       {"cancel", kResultCancel}, {"abort", kResultAbort}, {"retry", kResultRetry},
    {"ignore", kResultIgnore}, {"yes", kResultYes},     {"no", kResultNo},
};

// The results a box of these buttons can give; the first is its default.
std::vector<int> ResultsOf(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::Ok: return {kResultOk};
        case MessageButtons::OkCancel: return {kResultOk, kResultCancel};
        case MessageButtons::AbortRetryIgnore: return {kResultAbort, kResultRetry, kResultIgnore};
        case MessageButtons::YesNoCancel: return {kResultYes, kResultNo, kResultCancel};
        case MessageButtons::YesNo: return {kResultYes, kResultNo};
        case MessageButtons::RetryCancel: return {kResultRetry, kResultCancel};
    }
    return {kResultOk};
}

const char* WordOf(int result) {
    for (const Word& w : kWords) {
        if (w.result == result) return w.word;
    }
    return "?";
}

void Print(const RecordedBox& box, int errorCode) {
    BoxEcho echo;
    echo.kind = box.kind;
    echo.errorCode = errorCode;
    echo.caption = box.caption;
    echo.text = box.text;
    echo.buttons = box.buttons;
    echo.answer = box.answer;
    EchoBox(echo);
}

int HeadlessMessageBox(const MessageBoxRequest& request) {
    std::lock_guard<std::mutex> guard(g_lock);
    RecordedBox box;
    box.kind = "message";
    box.caption = Cp932ToUtf8(request.caption);
    box.text = Cp932ToUtf8(request.text);
    std::vector<int> allowed = ResultsOf(request.buttons);
    for (int r : allowed) box.buttons.push_back(WordOf(r));
    int result = allowed.front();
    std::string answer = NextAnswer();
    for (const Word& w : kWords) {
        if (answer == w.word) {
            for (int r : allowed) {
                if (r == w.result) result = r;
            }
        }
    }
    box.answer = WordOf(result);
    Print(box, request.errorCode);
    g_recorded.push_back(box);
    return result;
}

void AppendAnswer(std::string& answers, int pressed) {
    if (!answers.empty()) answers.push_back(',');
    answers.append(std::to_string(pressed));
}

int HeadlessButtonDialog(const ButtonDialogRequest& request, DialogButtonHandler handler, void* context) {
    std::unique_lock<std::mutex> guard(g_lock);
    RecordedBox box;
    box.kind = "dialog";
    box.caption = Cp932ToUtf8(request.caption);
    box.text = Cp932ToUtf8(request.text);
    int defaultId = -1;
    for (const DialogButton& b : request.buttons) {
        const char* state = b.state == ButtonState::Enabled ? "" : b.state == ButtonState::Disabled ? " disabled" : " hidden";
        box.buttons.push_back(Cp932ToUtf8(b.label) + state + (b.isDefault ? " default" : ""));
        if (b.isDefault && b.state == ButtonState::Enabled) defaultId = b.id;
    }
    if (defaultId < 0) {
        for (const DialogButton& b : request.buttons) {
            if (b.state == ButtonState::Enabled) {
                defaultId = b.id;
                break;
            }
        }
    }
    // Each answer presses one button; a press that does not close the dialog
    // takes the next answer. With no answer left the dialog ends on its
    // default button without pressing it, so an unattended run never starts
    // what a button would start (an editor, say).
    for (int presses = 0; presses < 64; ++presses) {
        std::string answer = NextAnswer();
        int pressed = defaultId;
        if (answer.empty()) {
            AppendAnswer(box.answer, pressed);
            Print(box, request.errorCode);
            g_recorded.push_back(box);
            return pressed;
        }
        for (const DialogButton& b : request.buttons) {
            if (b.state != ButtonState::Enabled) continue;
            if (answer == std::to_string(b.id) || answer == Cp932ToUtf8(b.label)) pressed = b.id;
        }
        AppendAnswer(box.answer, pressed);
        guard.unlock();
        bool closes = handler ? handler(pressed, context) : true;
        guard.lock();
        if (closes) {
            Print(box, request.errorCode);
            g_recorded.push_back(box);
            return pressed;
        }
    }
    Print(box, request.errorCode);
    g_recorded.push_back(box);
    return defaultId;
}

// Always starts; a capture folder named by TALVEK_CAPTURE takes every
// presented image from then on.
const VideoBackend* StartHeadlessVideo(bool) {
    std::string capture = GetEnv("TALVEK_CAPTURE");
    if (!capture.empty()) SetCaptureFolder(capture);
    return &HeadlessVideo();
}

}  // namespace

extern const Backend<VideoBackend> kHeadlessVideoBackend;
const Backend<VideoBackend> kHeadlessVideoBackend = {"headless", StartHeadlessVideo};

const VideoBackend& HeadlessVideo() {
    static const VideoBackend table = {"headless", HeadlessMessageBox, HeadlessButtonDialog, &HeadlessWindows()};
    return table;
}

std::vector<RecordedBox> RecordedBoxes() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_recorded;
}

void ClearRecordedBoxes() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_recorded.clear();
}

void PushAnswer(const std::string& answer) {
    std::lock_guard<std::mutex> guard(g_lock);
    LoadAnswerFile();
    g_answers.push_back(answer);
}

void ClearAnswers() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_answersLoaded = true;
    g_answers.clear();
}

}  // namespace plat
