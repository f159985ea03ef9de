// Commands 62-68, 100 and 101: menu items in the menu tree, the script
// pop-up menu, item queries and the tray icon.
#pragma once
#include <cstdint>

uint8_t CmdMenuItemSet();     // 62
uint8_t CmdMenuPopup();       // 63
uint8_t CmdMenuItemDelete();  // 64
uint8_t CmdMenuItemInfo();    // 65
uint8_t CmdIgnored66();       // 66
uint8_t CmdIgnored67();       // 67
uint8_t CmdIgnored68();       // 68
uint8_t CmdTrayIcon();        // 100
uint8_t CmdIgnored101();      // 101

// The order value of command 62: the operator applied to the base in 32-bit
// arithmetic; "-=", "*=" and "/=" never give less than 1, "/=" by 0 and the
// operators past "/=" keep the base.
int32_t MenuOrderValue(uint8_t op, int32_t base, int64_t operand);
