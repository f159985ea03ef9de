// The tray icon of the SDL back end on X11 (the XEmbed system tray). Main
// thread only.
#pragma once
#include "platform/menu_model.h"
#include "platform/window_host.h"

namespace plat {

// Adds the icon, or changes the one shown; false without a system tray.
bool X11SetTrayIcon(WindowId owner, const TrayIcon& icon);
void X11RemoveTrayIcon();
// Takes the tray's X events (paints and clicks); the event pump calls it.
void X11PollTray();

}  // namespace plat
