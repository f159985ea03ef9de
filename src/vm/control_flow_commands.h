// Jumps, subroutine calls, IF blocks, loops and waits: the handlers that move
// a task's program counter and keep its IF, call and loop stacks.
#pragma once
#include <cstdint>

#include "core/types/object_node.h"

uint8_t CmdGoto();          // 42
uint8_t CmdGosub();         // 43
uint8_t CmdReturn();        // 79
uint8_t CmdIf();            // 44
uint8_t CmdElseIf();        // 11
uint8_t CmdElse();          // 45
uint8_t CmdIfExit();        // 46
uint8_t CmdIfRepeat();      // 47
uint8_t CmdIfEnd();         // 48
uint8_t CmdLoop();          // 55
uint8_t CmdLoopBreak();     // 56
uint8_t CmdLoopContinue();  // 57
uint8_t CmdLoopEnd();       // 58
uint8_t CmdWait();          // 104
uint8_t CmdLabelExists();   // 52
uint8_t CmdNoOperation51(); // 51
// Commands 0, 9, 77, 80 and 82-84: nothing, without a fetch.
uint8_t CmdNoOperation();

