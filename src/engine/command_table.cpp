#include "engine/command_table.h"

#include "core/errors.h"
#include "engine/frame_commands.h"
#include "engine/service_commands.h"
#include "layer/layer_commands.h"
#include "layer/message_commands.h"
#include "layer/text_commands.h"
#include "media/emote_commands.h"
#include "media/flash_commands.h"
#include "media/movie_commands.h"
#include "media/jpeg_frames_commands.h"
#include "media/theora_commands.h"
#include "sound/sound_commands.h"
#include "vm/assign_commands.h"
#include "vm/command_args.h"
#include "vm/control_flow_commands.h"
#include "vm/dialog_commands.h"
#include "vm/file_commands.h"
#include "vm/math_commands.h"
#include "vm/scheduler.h"
#include "vm/save_commands.h"
#include "vm/script_data.h"
#include "vm/system_commands.h"
#include "vm/task_commands.h"
#include "vm/variable_commands.h"
#include "window/cursor_commands.h"
#include "window/input_commands.h"
#include "window/menu_commands.h"
#include "window/window_commands.h"
#include "window/settings_commands.h"

// Beside each slot the file its handler lives in (under src/). A handler
// that is not built yet stays CmdNotBuilt, with the handler's name after its
// file; building it means replacing that one line (and including the
// handler file's header above). Ids without a command keep CmdUnknown.
const CommandHandler kCommandTable[kCommandCount] = {
    /*   0 */ CmdNoOperation,        // vm/control_flow_commands.cpp
    /*   1 */ CmdCgCreate,           // layer/layer_commands.cpp
    /*   2 */ CmdCgOperate,          // layer/layer_commands.cpp
    /*   3 */ CmdCgDelete,           // layer/layer_commands.cpp
    /*   4 */ CmdCgQuery,            // layer/layer_commands.cpp
    /*   5 */ CmdClipboardSetText,   // vm/dialog_commands.cpp
    /*   6 */ CmdClipboardGetText,   // vm/dialog_commands.cpp
    /*   7 */ CmdCsvReadCells,       // vm/dialog_commands.cpp
    /*   8 */ CmdCsvCountCells,      // vm/dialog_commands.cpp
    /*   9 */ CmdNoOperation,        // vm/control_flow_commands.cpp
    /*  10 */ CmdMessageBox,         // vm/dialog_commands.cpp, message box, text input dialog
    /*  11 */ CmdElseIf,             // vm/control_flow_commands.cpp
    /*  12 */ CmdEmoteControl,       // media/emote_commands.cpp
    /*  13 */ CmdQuit,               // vm/system_commands.cpp
    /*  14 */ CmdSetOptionFlags,     // vm/variable_commands.cpp
    /*  15 */ CmdIgnored15,          // vm/variable_commands.cpp
    /*  16 */ CmdUnknown,            // vm/scheduler.cpp
    /*  17 */ CmdUnknown,            // vm/scheduler.cpp
    /*  18 */ CmdUnknown,            // vm/scheduler.cpp
    /*  19 */ CmdUnknown,            // vm/scheduler.cpp
    /*  20 */ CmdFile,               // vm/file_commands.cpp: file operations
    /*  21 */ CmdFileQuery,          // vm/file_commands.cpp
    /*  22 */ CmdFlashPlay,          // media/flash_commands.cpp
    /*  23 */ CmdFlashClose,         // media/flash_commands.cpp
    /*  24 */ CmdFlashQuery,         // media/flash_commands.cpp
    /*  25 */ CmdVarDeclareReal,     // vm/variable_commands.cpp
    /*  26 */ CmdTextStyle,          // layer/text_commands.cpp
    /*  27 */ CmdTextStyleQuery,     // layer/text_commands.cpp
    /*  28 */ CmdFrameRate,          // engine/frame_commands.cpp
    /*  29 */ CmdUnknown,            // vm/scheduler.cpp
    /*  30 */ CmdUnknown,            // vm/scheduler.cpp
    /*  31 */ CmdUnknown,            // vm/scheduler.cpp
    /*  32 */ CmdUnknown,            // vm/scheduler.cpp
    /*  33 */ CmdUnknown,            // vm/scheduler.cpp
    /*  34 */ CmdUnknown,            // vm/scheduler.cpp
    /*  35 */ CmdUnknown,            // vm/scheduler.cpp
    /*  36 */ CmdUnknown,            // vm/scheduler.cpp
    /*  37 */ CmdUnknown,            // vm/scheduler.cpp
    /*  38 */ CmdUnknown,            // vm/scheduler.cpp
    /*  39 */ CmdUnknown,            // vm/scheduler.cpp
    /*  40 */ CmdUnknown,            // vm/scheduler.cpp
    /*  41 */ CmdUnknown,            // vm/scheduler.cpp
    /*  42 */ CmdGoto,               // vm/control_flow_commands.cpp
    /*  43 */ CmdGosub,              // vm/control_flow_commands.cpp
    /*  44 */ CmdIf,                 // vm/control_flow_commands.cpp
    /*  45 */ CmdElse,               // vm/control_flow_commands.cpp
    /*  46 */ CmdIfExit,             // vm/control_flow_commands.cpp
    /*  47 */ CmdIfRepeat,           // vm/control_flow_commands.cpp
    /*  48 */ CmdIfEnd,              // vm/control_flow_commands.cpp
    /*  49 */ CmdInputOptions,       // window/input_commands.cpp
    /*  50 */ CmdVarDeclareInt,      // vm/variable_commands.cpp
    /*  51 */ CmdNoOperation51,      // vm/control_flow_commands.cpp
    /*  52 */ CmdLabelExists,        // vm/control_flow_commands.cpp
    /*  53 */ CmdLet,                // vm/assign_commands.cpp
    /*  54 */ CmdLoad,               // vm/save_commands.cpp
    /*  55 */ CmdLoop,               // vm/control_flow_commands.cpp
    /*  56 */ CmdLoopBreak,          // vm/control_flow_commands.cpp
    /*  57 */ CmdLoopContinue,       // vm/control_flow_commands.cpp
    /*  58 */ CmdLoopEnd,            // vm/control_flow_commands.cpp
    /*  59 */ CmdUnknown,            // vm/scheduler.cpp
    /*  60 */ CmdMath,               // vm/math_commands.cpp: maths functions
    /*  61 */ CmdProject3D,          // vm/math_commands.cpp: perspective projection
    /*  62 */ CmdMenuItemSet,        // window/menu_commands.cpp
    /*  63 */ CmdMenuPopup,          // window/menu_commands.cpp
    /*  64 */ CmdMenuItemDelete,     // window/menu_commands.cpp
    /*  65 */ CmdMenuItemInfo,       // window/menu_commands.cpp
    /*  66 */ CmdIgnored66,          // window/menu_commands.cpp: fetches its arguments only
    /*  67 */ CmdIgnored67,          // window/menu_commands.cpp: fetches its arguments only
    /*  68 */ CmdIgnored68,          // window/menu_commands.cpp: fetches its arguments only
    /*  69 */ CmdCursor,             // window/cursor_commands.cpp: mouse cursor
    /*  70 */ CmdMoviePlay,          // media/movie_commands.cpp: window movie
    /*  71 */ CmdMovieClose,         // media/movie_commands.cpp
    /*  72 */ CmdMovieQuery,         // media/movie_commands.cpp
    /*  73 */ CmdTheoraPlay,         // media/theora_commands.cpp: movie into a layer
    /*  74 */ CmdTheoraStop,         // media/theora_commands.cpp
    /*  75 */ CmdTheoraQuery,        // media/theora_commands.cpp
    /*  76 */ CmdMovieNop,           // media/theora_commands.cpp: fetches its arguments only
    /*  77 */ CmdNoOperation,        // vm/control_flow_commands.cpp
    /*  78 */ CmdRegistryRead,       // vm/system_commands.cpp
    /*  79 */ CmdReturn,             // vm/control_flow_commands.cpp
    /*  80 */ CmdNoOperation,        // vm/control_flow_commands.cpp
    /*  81 */ CmdMessageEnd,         // layer/message_commands.cpp
    /*  82 */ CmdNoOperation,        // vm/control_flow_commands.cpp
    /*  83 */ CmdNoOperation,        // vm/control_flow_commands.cpp
    /*  84 */ CmdNoOperation,        // vm/control_flow_commands.cpp
    /*  85 */ CmdUnknown,            // vm/scheduler.cpp
    /*  86 */ CmdSave,               // vm/save_commands.cpp
    /*  87 */ CmdSaveDiscard,        // vm/save_commands.cpp
    /*  88 */ CmdIgnored88,          // vm/save_commands.cpp
    /*  89 */ CmdSoundChannel,       // sound/sound_commands.cpp
    /*  90 */ CmdSoundDelete,        // sound/sound_commands.cpp
    /*  91 */ CmdSoundQuery,         // sound/sound_commands.cpp
    /*  92 */ CmdVarDeclareString,   // vm/variable_commands.cpp
    /*  93 */ CmdSystemSettings,     // window/settings_commands.cpp
    /*  94 */ CmdScriptFileInfo,     // vm/task_commands.cpp
    /*  95 */ CmdTaskStart,          // vm/task_commands.cpp
    /*  96 */ CmdTaskDelete,         // vm/task_commands.cpp
    /*  97 */ CmdTaskInfo,           // vm/task_commands.cpp
    /*  98 */ CmdTextFileReadLines,  // vm/file_commands.cpp
    /*  99 */ CmdIgnored99,          // vm/file_commands.cpp: fetches its arguments only
    /* 100 */ CmdTrayIcon,           // window/menu_commands.cpp
    /* 101 */ CmdIgnored101,         // window/menu_commands.cpp: fetches its arguments only
    /* 102 */ CmdStringArrayOp,      // vm/variable_commands.cpp
    /* 103 */ CmdVarInfo,            // vm/variable_commands.cpp
    /* 104 */ CmdWait,               // vm/control_flow_commands.cpp
    /* 105 */ CmdWindowSet,          // window/window_commands.cpp: create and configure windows
    /* 106 */ CmdWindowHide,         // window/window_commands.cpp
    /* 107 */ CmdWindowInfo,         // window/window_commands.cpp
    /* 108 */ CmdMessageAppendLiteral, // layer/message_commands.cpp
    /* 109 */ CmdJpegFramesShow,     // media/jpeg_frames_commands.cpp
    /* 110 */ CmdJpegFramesFree,     // media/jpeg_frames_commands.cpp
    /* 111 */ CmdJpegFramesQuery,    // media/jpeg_frames_commands.cpp
    /* 112 */ CmdMessageAppendValue, // layer/message_commands.cpp
    /* 113 */ CmdUnknown,            // vm/scheduler.cpp
    /* 114 */ CmdUnknown,            // vm/scheduler.cpp
    /* 115 */ CmdUnknown,            // vm/scheduler.cpp
    /* 116 */ CmdSystemService,      // engine/service_commands.cpp
    /* 117 */ CmdUnknown,            // vm/scheduler.cpp
    /* 118 */ CmdUnknown,            // vm/scheduler.cpp
    /* 119 */ CmdUnknown,            // vm/scheduler.cpp
    /* 120 */ CmdUnknown,            // vm/scheduler.cpp
};

void InstallCommandHandlers() {
    for (int i = 0; i < kCommandCount; ++i) g_cmdHandlers[i] = kCommandTable[i];
}

uint8_t CmdNotBuilt() {
    // The report names the command: its id comes from the running file.
    int cmd = -1;
    const TaskRecord* t = g_curTask;
    if (t && g_codeFiles && static_cast<int32_t>(t->mFile) < g_scriptFileCount) {
        const CodeFileRecord* file = g_codeFiles[t->mFile];
        if (file && file->mCommandIds && g_curInstr >= 0 && g_curInstr < file->mInstrCount) {
            cmd = file->mCommandIds[g_curInstr];
        }
    }
    const char* name = cmd >= 0 ? CommandName(static_cast<uint8_t>(cmd)) : "";
    ReportErrorAt(900050, 1, name ? name : "", static_cast<int64_t>(cmd));
    return kHandlerStop;
}
