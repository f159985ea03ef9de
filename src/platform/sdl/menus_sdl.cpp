// Menus drawn by the player on SDL windows, as clients of the dialog
// toolkit: a window's bar (above the client area, which the window grows
// by) and the fullscreen bar over the top of the picture while it shows.
#include "platform/sdl/menus_sdl.h"

#include <SDL.h>
#include <imgui.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/main_thread.h"
#include "platform/lead_byte.h"
#include "platform/sdl/imgui_toolkit.h"
#include "platform/text.h"

namespace plat {

namespace {

// The toolkit's 15-pixel text with its frame padding above and below.
constexpr int kBarHeight = 21;

struct DrawnItem {
    std::string label;     // UTF-8, with an ImGui id of its own
    std::string shortcut;  // the text after a tab
    uint32_t id = 0;
    bool separator = false, greyed = false, checked = false;
    int submenu = -1;
};
using DrawnSet = std::array<std::vector<DrawnItem>, kMenuSetSize>;

// A caption as the host menus show it: "&" marks the next letter (dropped),
// "&&" is one "&", and a tab starts the shortcut text.
void SplitCaption(const std::string& cp932, std::string& label, std::string& shortcut) {
    std::string text;
    for (size_t i = 0; i < cp932.size(); ++i) {
        const auto c = static_cast<unsigned char>(cp932[i]);
        if (IsCp932LeadByte(c) && i + 1 < cp932.size()) {
            text += cp932[i];
            text += cp932[++i];
        } else if (c == '&') {
            if (i + 1 < cp932.size() && cp932[i + 1] == '&') text += cp932[++i];
        } else {
            text += cp932[i];
        }
    }
    const size_t tab = text.find('\t');
    label = Cp932ToUtf8(text.substr(0, tab));
    shortcut = tab == std::string::npos ? std::string() : Cp932ToUtf8(text.substr(tab + 1));
}

void Convert(const MenuSet& set, DrawnSet& out) {
    for (int m = 0; m < kMenuSetSize; ++m) {
        out[m].clear();
        if (!set.menus[m].created) continue;
        int index = 0;
        for (const MenuItem& item : set.menus[m].items) {
            DrawnItem d;
            d.id = item.id;
            d.separator = item.separator;
            d.greyed = item.greyed;
            d.checked = item.checked;
            // Only a later menu can be a submenu, so drawing always ends.
            d.submenu = item.submenu > m && item.submenu < kMenuSetSize ? item.submenu : -1;
            SplitCaption(item.caption, d.label, d.shortcut);
            d.label += "##" + std::to_string(m) + "_" + std::to_string(index++);
            out[m].push_back(std::move(d));
        }
    }
}

// Draws a menu's items; true when one was chosen (its id in `chosen`).
bool DrawLevel(const DrawnSet& set, int menu, uint32_t& chosen) {
    bool picked = false;
    for (const DrawnItem& item : set[menu]) {
        if (item.separator) {
            ImGui::Separator();
        } else if (item.submenu >= 0) {
            if (ImGui::BeginMenu(item.label.c_str(), !item.greyed)) {
                picked = DrawLevel(set, item.submenu, chosen) || picked;
                ImGui::EndMenu();
            }
        } else if (ImGui::MenuItem(item.label.c_str(), item.shortcut.empty() ? nullptr : item.shortcut.c_str(),
                                   item.checked, !item.greyed)) {
            chosen = item.id;
            picked = true;
        }
    }
    return picked;
}

struct BarState {
    DrawnSet set;
    bool overlay = false;
    bool shown = false;  // an overlay bar shows only while asked
    OverlayClientId client = kNoOverlayClient;
};
std::map<WindowId, BarState> g_bars;  // main thread only

void DrawBar(void* context) {
    const auto window = static_cast<WindowId>(reinterpret_cast<intptr_t>(context));
    auto it = g_bars.find(window);
    if (it == g_bars.end()) return;
    BarState& bar = it->second;
    if (bar.overlay && !bar.shown) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(display.x, static_cast<float>(kBarHeight)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));  // the bar alone, no room below it
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                        ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoBringToFrontOnFocus;
    if (ImGui::Begin("##menubar", nullptr, kFlags)) {
        uint32_t chosen = 0;
        if (ImGui::BeginMenuBar()) {
            const bool picked = DrawLevel(bar.set, 0, chosen);
            ImGui::EndMenuBar();
            if (picked) {
                WindowEvent e;
                e.type = WindowEventType::MenuCommand;
                e.window = window;
                e.key = static_cast<int>(chosen);
                SdlQueueEvent(e);
            }
        }
    }
    ImGui::End();
    ImGui::PopStyleVar(3);
}

void AddBarClient(WindowId window, BarState& bar) {
    bar.client = AddOverlayClient(window, OverlayClient{"menu bar", DrawBar,
                                                        reinterpret_cast<void*>(static_cast<intptr_t>(window))});
}


}  // namespace

int SdlMenuBarHeight() { return kBarHeight; }

bool SdlSetMenuBar(WindowId window, const MenuSet* set, bool overlay) {
    bool ok = false;
    RunOnMainThread([&] {
        auto it = g_bars.find(window);
        if (!set) {
            if (it != g_bars.end()) {
                RemoveOverlayClient(it->second.client);
                g_bars.erase(it);
            }
            SdlSetMenuInset(window, 0);
            ok = true;
            return;
        }
        BarState& bar = g_bars[window];
        Convert(*set, bar.set);
        bar.overlay = overlay;
        bar.shown = false;
        if (bar.client == kNoOverlayClient || !OverlayClientPresent(bar.client)) AddBarClient(window, bar);
        if (bar.client == kNoOverlayClient) {
            g_bars.erase(window);
            return;
        }
        SdlSetMenuInset(window, overlay ? 0 : kBarHeight);
        RequestOverlayRedraw();
        ok = true;
    });
    return ok;
}

void SdlShowMenuBarOverlay(WindowId window, bool shown) {
    RunOnMainThread([&] {
        auto it = g_bars.find(window);
        if (it == g_bars.end()) return;
        it->second.shown = shown;
        SdlRepaint(window);
    });
}

// Pop-ups are not drawn yet: each one closes at once with nothing chosen.
uint32_t SdlTrackPopupMenu(WindowId, const MenuSet&, int, int, int) { return 0; }

void SdlKeepMenuBarClient(WindowId window) {
    auto it = g_bars.find(window);
    if (it == g_bars.end() || OverlayClientPresent(it->second.client)) return;
    // Never take the toolkit from another window (a dialog running there).
    const WindowId holder = OverlayWindow();
    if (holder != kNoWindow && holder != window) return;
    AddBarClient(window, it->second);
}

void SdlMenuWindowDestroyed(WindowId window) { g_bars.erase(window); }

}  // namespace plat
