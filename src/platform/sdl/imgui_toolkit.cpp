// Dear ImGui over the SDL window back end: one context, attached to one
// window at a time, drawn over that window's presented image.
#include "platform/sdl/imgui_toolkit.h"

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_sdlrenderer.h>

#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/main_thread.h"
#include "platform/sdl/video_sdl.h"

namespace plat {

namespace {

struct ClientSlot {
    OverlayClientId id;
    WindowId window;
    OverlayClient client;
};

bool g_contextMade = false;
WindowId g_attached = kNoWindow;  // the window whose renderer ImGui draws into
SDL_Window* g_attachedSdl = nullptr;
std::vector<ClientSlot> g_clients;  // of every window; those of g_attached are drawn
OverlayClientId g_nextClient = 0;
int g_modalDepth = 0;
bool g_redraw = false;
Uint32 g_lastPaint = 0;

// Pixel height of the dialog text: the dialogs' font sizes 9-10 at the
// original's 96 dpi come out near this.
constexpr float kFontPixels = 15.0f;
// A focused text field is repainted this often for its caret.
constexpr Uint32 kCaretRepaintMs = 250;

// The Japanese gothic face the dialogs use, by fontconfig's choice.
std::string FindDialogFont() {
    std::string path;
    if (!FcInit()) return path;
    const char* wanted[] = {"IPAPGothic", "IPAGothic", "sans-serif:lang=ja"};
    for (const char* name : wanted) {
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name));
        if (!pattern) continue;
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        if (match) {
            FcChar8* file = nullptr;
            FcLangSet* langs = nullptr;
            bool japanese = FcPatternGetLangSet(match, FC_LANG, 0, &langs) == FcResultMatch &&
                            FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) != FcLangDifferentLang;
            if (japanese && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
                path = reinterpret_cast<const char*>(file);
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
        if (!path.empty()) break;
    }
    return path;
}

// Keeps SDL's text input (and the input method's candidate box) with the
// field ImGui is editing.
void PlaceTextInput(int x, int y) {
    SDL_Rect r{x, y, 1, static_cast<int>(kFontPixels)};
    SDL_SetTextInputRect(&r);
}

void MakeContext() {
    if (g_contextMade) return;
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is written beside the game
    io.LogFilename = nullptr;
    // No keyboard navigation: it would claim the keyboard whenever an ImGui
    // window exists; the dialogs handle Return and Escape themselves.
    io.ImeSetInputScreenPosFn = PlaceTextInput;
    ImGui::StyleColorsLight();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 0.0f;
    style.FrameBorderSize = 1.0f;
    ImFontAtlas* atlas = io.Fonts;
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    std::string font = FindDialogFont();
    ImFont* loaded = nullptr;
    if (!font.empty()) {
        ImFontConfig config;
        config.OversampleH = 1;
        config.OversampleV = 1;
        loaded = atlas->AddFontFromFileTTF(font.c_str(), kFontPixels, &config, atlas->GetGlyphRangesJapanese());
    }
    // Without a Japanese face the dialogs still work, in ImGui's own font.
    if (!loaded) atlas->AddFontDefault();
    g_contextMade = true;
}

void Detach() {
    if (g_attached == kNoWindow) return;
    ImGui_ImplSDLRenderer_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    g_attached = kNoWindow;
    g_attachedSdl = nullptr;
}

bool Attach(WindowId window) {
    if (window == g_attached && window != kNoWindow) return true;
    SDL_Window* sdlWindow = nullptr;
    SDL_Renderer* renderer = nullptr;
    if (!SdlWindowParts(window, sdlWindow, renderer) || !renderer) return false;
    MakeContext();
    Detach();
    if (!ImGui_ImplSDL2_InitForSDLRenderer(sdlWindow)) return false;
    if (!ImGui_ImplSDLRenderer_Init(renderer)) {
        ImGui_ImplSDL2_Shutdown();
        return false;
    }
    g_attached = window;
    g_attachedSdl = sdlWindow;
    return true;
}

// Whether the attached window has a client to draw.
bool Drawing() {
    for (const ClientSlot& slot : g_clients) {
        if (slot.window == g_attached && g_attached != kNoWindow) return true;
    }
    return false;
}

bool IsKeyboardEvent(const SDL_Event& e) {
    return e.type == SDL_KEYDOWN || e.type == SDL_KEYUP || e.type == SDL_TEXTINPUT || e.type == SDL_TEXTEDITING;
}
bool IsMouseEvent(const SDL_Event& e) {
    return e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP ||
           e.type == SDL_MOUSEWHEEL;
}

// The SDL window an input event belongs to; 0 for none.
Uint32 EventWindow(const SDL_Event& e) {
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: return e.key.windowID;
        case SDL_TEXTINPUT: return e.text.windowID;
        case SDL_TEXTEDITING: return e.edit.windowID;
        case SDL_MOUSEMOTION: return e.motion.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: return e.button.windowID;
        case SDL_MOUSEWHEEL: return e.wheel.windowID;
        case SDL_WINDOWEVENT: return e.window.windowID;
        default: return 0;
    }
}

bool ForAttached(const SDL_Event& e) {
    Uint32 id = EventWindow(e);
    return g_attachedSdl && (id == 0 || id == SDL_GetWindowID(g_attachedSdl));
}

void FollowTextInput() {
    ImGuiIO& io = ImGui::GetIO();
    if (io.WantTextInput && !SDL_IsTextInputActive()) SDL_StartTextInput();
    if (!io.WantTextInput && SDL_IsTextInputActive() && g_modalDepth == 0) SDL_StopTextInput();
}

}  // namespace

OverlayClientId AddOverlayClient(WindowId window, const OverlayClient& client) {
    if (!Attach(window)) return kNoOverlayClient;
    OverlayClientId id = g_nextClient++;
    g_clients.push_back({id, window, client});
    g_redraw = true;
    return id;
}

void RemoveOverlayClient(OverlayClientId id) {
    for (size_t i = 0; i < g_clients.size(); ++i) {
        if (g_clients[i].id == id) {
            g_clients.erase(g_clients.begin() + static_cast<std::ptrdiff_t>(i));
            g_redraw = true;
            break;
        }
    }
    if (!Drawing() && g_contextMade && SDL_IsTextInputActive()) SDL_StopTextInput();
}

bool OverlayClientPresent(OverlayClientId id) {
    for (const ClientSlot& slot : g_clients) {
        if (slot.id == id) return true;
    }
    return false;
}

WindowId OverlayWindow() { return g_attached; }

bool OverlayWantsMouse() { return g_contextMade && Drawing() && ImGui::GetIO().WantCaptureMouse; }
bool OverlayWantsKeyboard() {
    if (!g_contextMade || !Drawing()) return false;
    const ImGuiIO& io = ImGui::GetIO();
    // ImGui's own flags follow an item's activation a frame late; a field
    // that became active in the last frame takes the very next key.
    return io.WantCaptureKeyboard || io.WantTextInput || ImGui::IsAnyItemActive();
}

void RequestOverlayRedraw() { g_redraw = true; }

void PaintOverlay(WindowId window, SDL_Renderer*) {
    if (window != g_attached || !Drawing()) return;
    ImGui_ImplSDLRenderer_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    // A client may remove itself while drawing; walk a copy.
    std::vector<ClientSlot> clients = g_clients;
    for (const ClientSlot& slot : clients) {
        if (slot.window == window && slot.client.Draw) slot.client.Draw(slot.client.context);
    }
    ImGui::Render();
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    FollowTextInput();
    g_redraw = false;
    g_lastPaint = SDL_GetTicks();
}

bool OverlayTakesEvent(const SDL_Event& e) {
    if (!g_contextMade || !ForAttached(e)) return false;
    if (!Drawing()) {
        // A key released after the last client went (a dialog that ended on
        // the key's press) would otherwise stay held in ImGui, and the next
        // dialog would never see that key pressed.
        if (e.type == SDL_KEYUP) ImGui_ImplSDL2_ProcessEvent(&e);
        return false;
    }
    if (!IsKeyboardEvent(e) && !IsMouseEvent(e) && e.type != SDL_WINDOWEVENT) return false;
    ImGui_ImplSDL2_ProcessEvent(&e);
    g_redraw = true;
    if (g_modalDepth > 0) return IsKeyboardEvent(e) || IsMouseEvent(e);
    // A key released after ImGui took its press still clears the game's key.
    if (e.type == SDL_KEYUP) return false;
    if (IsKeyboardEvent(e)) return OverlayWantsKeyboard();
    if (IsMouseEvent(e)) return OverlayWantsMouse();
    return false;
}

bool OverlayRepaintDue(WindowId& window) {
    if (!Drawing()) return false;
    bool caret = ImGui::GetIO().WantTextInput && SDL_GetTicks() - g_lastPaint >= kCaretRepaintMs;
    if (!g_redraw && !caret) return false;
    window = g_attached;
    return true;
}

void OverlayWindowDestroyed(WindowId window) {
    std::erase_if(g_clients, [window](const ClientSlot& slot) { return slot.window == window; });
    if (window == g_attached) Detach();
}

bool RunModalOverlay(WindowId window, const OverlayClient& client, bool (*finished)(void* context), int width,
                     int height) {
    WindowId own = kNoWindow;
    const WindowId before = g_attached;
    SDL_Window* sdlWindow = nullptr;
    SDL_Renderer* renderer = nullptr;
    if (!SdlWindowParts(window, sdlWindow, renderer) || !renderer) {
        WindowCreateParams params;
        params.clientWidth = width;
        params.clientHeight = height;
        params.x = static_cast<int>(SDL_WINDOWPOS_CENTERED);
        params.y = static_cast<int>(SDL_WINDOWPOS_CENTERED);
        params.hidden = false;
        own = SdlWindows()->Create(params);
        if (own == kNoWindow) return false;
        window = own;
        SdlWindowParts(window, sdlWindow, renderer);
    }
    // A dialog over a hidden window would wait for an answer nobody can give.
    bool wasHidden = (SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_HIDDEN) != 0;
    if (wasHidden) SdlWindows()->Show(window, true);
    OverlayClientId id = AddOverlayClient(window, client);
    if (id == kNoOverlayClient) {
        if (own != kNoWindow) SdlWindows()->Destroy(own);
        return false;
    }
    ++g_modalDepth;
    SDL_StartTextInput();
    // A focus the dialog asks for in its first frame holds from the second:
    // both are drawn before any input is taken, so no typed key is lost.
    SdlRepaint(window);
    SdlRepaint(window);
    while (!finished(client.context)) {
        ServeMainThreadCalls();
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, static_cast<int>(kCaretRepaintMs))) {
            do {
                if (SdlIsWakeEvent(e)) continue;
                const bool release = e.type == SDL_KEYUP || e.type == SDL_MOUSEBUTTONUP;
                const bool taken = client.TakeEvent && client.TakeEvent(client.context, e);
                if (!(taken && !release) && !OverlayTakesEvent(e) && !IsKeyboardEvent(e) && !IsMouseEvent(e)) {
                    SdlTranslateEvent(e);
                    continue;
                }
                // A key held when the dialog opened is released for the game
                // too; other input, for any window, waits as the owner's does.
                if (e.type == SDL_KEYUP) SdlTranslateEvent(e);
            } while (SDL_PollEvent(&e));
        }
        // The owner may have been destroyed by a call served above; a quit
        // signal ends the dialog unanswered, so the player can end.
        if (g_attached != window || QuitSignal() != 0) break;
        SdlRepaint(window);
    }
    const bool done = finished(client.context);
    --g_modalDepth;
    RemoveOverlayClient(id);
    if (own != kNoWindow) {
        SdlWindows()->Destroy(own);
        // The window the toolkit left gets its clients back.
        if (before != kNoWindow && Attach(before)) SdlRepaint(before);
    } else if (g_attached == window) {
        if (wasHidden) SdlWindows()->Show(window, false);
        else SdlRepaint(window);
    }
    return done;
}

}  // namespace plat
