#include "engine/command_table.h"

#include "core/errors.h"
#include "engine/frame_pacing.h"
#include "layer/layer_commands.h"
#include "vm/assign_let.h"
#include "vm/command_args.h"
#include "vm/control_flow.h"
#include "vm/scheduler.h"
#include "vm/script_data.h"
#include "vm/quit_command.h"
#include "vm/variables_declare.h"
#include "window/input.h"

// A handler that is not built yet stays CmdNotBuilt with its name in the
// comment; building it means replacing that one line (and including its
// subsystem's header above).
const CommandHandler kCommandTable[kCommandCount] = {
    /*   0 */ CmdNoOperation,
    /*   1 */ CmdCgCreate,
    /*   2 */ CmdNotBuilt,  // CmdCgOperate: image operations on layers
    /*   3 */ CmdNotBuilt,  // CmdCgDelete: delete layers
    /*   4 */ CmdNotBuilt,  // CmdCgQuery: layer queries
    /*   5 */ CmdNotBuilt,  // CmdClipboardSetText
    /*   6 */ CmdNotBuilt,  // CmdClipboardGetText
    /*   7 */ CmdNotBuilt,  // CmdCsvReadCells
    /*   8 */ CmdNotBuilt,  // CmdCsvCountCells
    /*   9 */ CmdNoOperation,
    /*  10 */ CmdNotBuilt,  // CmdMessageBox: message box, text input dialog
    /*  11 */ CmdElseIf,
    /*  12 */ CmdNotBuilt,  // CmdEmoteControl
    /*  13 */ CmdQuit,
    /*  14 */ CmdNotBuilt,  // CmdSetOptionFlags
    /*  15 */ CmdNotBuilt,  // CmdIgnored15: fetches its arguments only
    /*  16 */ CmdUnknown,
    /*  17 */ CmdUnknown,
    /*  18 */ CmdUnknown,
    /*  19 */ CmdUnknown,
    /*  20 */ CmdNotBuilt,  // CmdFile: file operations
    /*  21 */ CmdNotBuilt,  // CmdFileQuery
    /*  22 */ CmdNotBuilt,  // CmdFlashPlay
    /*  23 */ CmdNotBuilt,  // CmdFlashClose
    /*  24 */ CmdNotBuilt,  // CmdFlashQuery
    /*  25 */ CmdVarDeclareReal,
    /*  26 */ CmdNotBuilt,  // CmdTextStyle
    /*  27 */ CmdNotBuilt,  // CmdTextStyleQuery
    /*  28 */ CmdFrameRate,
    /*  29 */ CmdUnknown,
    /*  30 */ CmdUnknown,
    /*  31 */ CmdUnknown,
    /*  32 */ CmdUnknown,
    /*  33 */ CmdUnknown,
    /*  34 */ CmdUnknown,
    /*  35 */ CmdUnknown,
    /*  36 */ CmdUnknown,
    /*  37 */ CmdUnknown,
    /*  38 */ CmdUnknown,
    /*  39 */ CmdUnknown,
    /*  40 */ CmdUnknown,
    /*  41 */ CmdUnknown,
    /*  42 */ CmdGoto,
    /*  43 */ CmdGosub,
    /*  44 */ CmdIf,
    /*  45 */ CmdElse,
    /*  46 */ CmdIfExit,
    /*  47 */ CmdIfRepeat,
    /*  48 */ CmdIfEnd,
    /*  49 */ CmdInputOptions,
    /*  50 */ CmdVarDeclareInt,
    /*  51 */ CmdNoOperation51,
    /*  52 */ CmdLabelExists,
    /*  53 */ CmdLet,
    /*  54 */ CmdNotBuilt,  // CmdLoad: load from a save file or memory row
    /*  55 */ CmdLoop,
    /*  56 */ CmdLoopBreak,
    /*  57 */ CmdLoopContinue,
    /*  58 */ CmdLoopEnd,
    /*  59 */ CmdUnknown,
    /*  60 */ CmdNotBuilt,  // CmdMath: maths functions
    /*  61 */ CmdNotBuilt,  // CmdProject3D: perspective projection
    /*  62 */ CmdNotBuilt,  // CmdMenuItemSet
    /*  63 */ CmdNotBuilt,  // CmdMenuPopup
    /*  64 */ CmdNotBuilt,  // CmdMenuItemDelete
    /*  65 */ CmdNotBuilt,  // CmdMenuItemInfo
    /*  66 */ CmdNotBuilt,  // CmdIgnored66: fetches its arguments only
    /*  67 */ CmdNotBuilt,  // CmdIgnored67: fetches its arguments only
    /*  68 */ CmdNotBuilt,  // CmdIgnored68: fetches its arguments only
    /*  69 */ CmdNotBuilt,  // CmdCursor: mouse cursor
    /*  70 */ CmdNotBuilt,  // CmdMoviePlay: window movie
    /*  71 */ CmdNotBuilt,  // CmdMovieClose
    /*  72 */ CmdNotBuilt,  // CmdMovieQuery
    /*  73 */ CmdNotBuilt,  // CmdTheoraPlay: movie into a layer
    /*  74 */ CmdNotBuilt,  // CmdTheoraStop
    /*  75 */ CmdNotBuilt,  // CmdTheoraQuery
    /*  76 */ CmdNotBuilt,  // CmdMovieNop: fetches its arguments only
    /*  77 */ CmdNoOperation,
    /*  78 */ CmdNotBuilt,  // CmdRegistryRead
    /*  79 */ CmdReturn,
    /*  80 */ CmdNoOperation,
    /*  81 */ CmdNotBuilt,  // CmdMessageEnd: end of a message block
    /*  82 */ CmdNoOperation,
    /*  83 */ CmdNoOperation,
    /*  84 */ CmdNoOperation,
    /*  85 */ CmdUnknown,
    /*  86 */ CmdNotBuilt,  // CmdSave
    /*  87 */ CmdNotBuilt,  // CmdSaveDiscard: discard prepared save slots
    /*  88 */ CmdNotBuilt,  // CmdIgnored88: fetches its arguments only
    /*  89 */ CmdNotBuilt,  // CmdSoundChannel
    /*  90 */ CmdNotBuilt,  // CmdSoundDelete
    /*  91 */ CmdNotBuilt,  // CmdSoundQuery
    /*  92 */ CmdVarDeclareString,
    /*  93 */ CmdNotBuilt,  // CmdSystemSettings: run-time settings and timers
    /*  94 */ CmdNotBuilt,  // CmdScriptFileInfo
    /*  95 */ CmdNotBuilt,  // CmdTaskStart: create or configure a task
    /*  96 */ CmdNotBuilt,  // CmdTaskDelete
    /*  97 */ CmdNotBuilt,  // CmdTaskInfo
    /*  98 */ CmdNotBuilt,  // CmdTextFileReadLines
    /*  99 */ CmdNotBuilt,  // CmdIgnored99: fetches its arguments only
    /* 100 */ CmdNotBuilt,  // CmdTrayIcon
    /* 101 */ CmdNotBuilt,  // CmdIgnored101: fetches its arguments only
    /* 102 */ CmdNotBuilt,  // CmdStringArrayOp: string and array operations
    /* 103 */ CmdNotBuilt,  // CmdVarInfo: variable queries
    /* 104 */ CmdWait,
    /* 105 */ CmdNotBuilt,  // CmdWindowSet: create and configure windows
    /* 106 */ CmdNotBuilt,  // CmdWindowHide
    /* 107 */ CmdNotBuilt,  // CmdWindowInfo
    /* 108 */ CmdNotBuilt,  // CmdMessageAppendLiteral
    /* 109 */ CmdNotBuilt,  // CmdJpegFramesShow
    /* 110 */ CmdNotBuilt,  // CmdJpegFramesFree
    /* 111 */ CmdNotBuilt,  // CmdJpegFramesQuery
    /* 112 */ CmdNotBuilt,  // CmdMessageAppendValue
    /* 113 */ CmdUnknown,
    /* 114 */ CmdUnknown,
    /* 115 */ CmdUnknown,
    /* 116 */ CmdNotBuilt,  // CmdSystemService: numbered system services
    /* 117 */ CmdUnknown,
    /* 118 */ CmdUnknown,
    /* 119 */ CmdUnknown,
    /* 120 */ CmdUnknown,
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
    return static_cast<uint8_t>(-1);
}
