// The payload constructors and the four roots of the object tree.
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/format.h"
#include "core/object_tree.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "core/types/menu_item_record.h"
#include "core/types/sound_channel.h"
#include "core/types/task_record.h"
#include "core/utilities.h"

// Sets only the fields whose default is not zero and relies on the zero fill for the rest. The
// record starts with one reference, the caller's, and has no image buffer yet. A failed allocation
// is returned as null without a report.
CGRecord* NewCGRecord() {
    auto* cg = static_cast<CGRecord*>(AllocZeroed(sizeof(CGRecord)));
    if (!cg) return nullptr;
    cg->mRefCount = 1;
    cg->mVisible = 1;
    cg->mOpacity = 256;
    cg->mWidth = cg->mHeight = 1;
    cg->mBufWidth = cg->mBufHeight = 1;
    cg->mProgress = 256;
    cg->mScaleX = cg->mScaleY = 10000;
    cg->mSaturation = 128;
    cg->mTone = 0x808080;
    cg->mSpareSaturation = 128;
    cg->mSpareTone = 0x808080;
    return cg;
}

// The old payload pointer is overwritten, not released, so the node should not own one at this
// point. On failure the node is left unchanged.
CGRecord* CreateNodeCG(ObjectNode* node) {
    CGRecord* cg = NewCGRecord();
    if (!cg) {
        ReportErrorCode(100010, 1);
        return nullptr;
    }
    node->mPayload = cg;
    return cg;
}

// Both nodes then point at the same record. A new record counts 1, so the first share brings it to
// 2; the count has to match the number of holders for a release to know when the last one is gone.
bool ShareCGRecord(ObjectNode* node, CGRecord* record) {
    if (!node || !record) return false;
    node->mPayload = record;
    record->mRefCount++;
    return true;
}

// Only level 0 of the if, call and loop stacks is allocated here; the deeper slots stay null. A
// null node is accepted, and the caller then holds the only pointer to the record.
TaskRecord* CreateTaskRecord(ObjectNode* node) {
    auto* task = static_cast<TaskRecord*>(AllocZeroed(sizeof(TaskRecord)));
    auto* ifFrame = static_cast<IfFrame*>(AllocZeroed(sizeof(IfFrame)));
    auto* callFrame = static_cast<CallFrame*>(AllocZeroed(sizeof(CallFrame)));
    auto* loopFrame = static_cast<LoopFrame*>(AllocZeroed(sizeof(LoopFrame)));
    // One check covers the four allocations, so a partial success is given back whole and the node
    // keeps its old payload.
    if (!task || !ifFrame || !callFrame || !loopFrame) {
        FreeBlock(task);
        FreeBlock(ifFrame);
        FreeBlock(callFrame);
        FreeBlock(loopFrame);
        ReportErrorCode(100010, 1);
        return nullptr;
    }
    task->mIfFrames[0] = ifFrame;
    task->mCallFrames[0] = callFrame;
    task->mLoopFrames[0] = loopFrame;
    task->mEnableA = 1;
    task->mEnableB = 1;
    if (node) node->mPayload = task;
    return task;
}

// Frees from the inside out, because the pointers to the inner blocks live in the outer ones:
// texts, then frames, then the record. Clearing mPayload makes a second call return early.
void ReleaseTaskRecord(ObjectNode* node) {
    auto* task = node ? static_cast<TaskRecord*>(node->mPayload) : nullptr;
    if (!task) return;
    // Visits the full depth, not just the levels in use, so frames left over from deeper calls are
    // freed too.
    for (int d = 0; d < kStackFrames; ++d) {
        FreeBlock(task->mIfFrames[d]);
        FreeBlock(task->mLoopFrames[d]);
        if (CallFrame* call = task->mCallFrames[d]) {
            for (int v = 0; v < kFrameValues; ++v) {
                FreeBlock(call->mTextArgs[v].mText);
                FreeBlock(call->mTextReturns[v].mText);
            }
            FreeBlock(call);
        }
    }
    for (OwnedText& text : task->mStrParams) FreeBlock(text.mText);
    FreeBlock(task);
    node->mPayload = nullptr;
}

// Fits payloads that own no further memory, since it frees just the one block.
void ReleasePlainPayload(ObjectNode* node) {
    if (!node) return;
    FreeBlock(node->mPayload);
    node->mPayload = nullptr;
}

MenuItemRecord* CreateMenuItemRecord(ObjectNode* node, const char* caption) {
    auto* item = static_cast<MenuItemRecord*>(AllocZeroed(sizeof(MenuItemRecord)));
    if (!item) {
        ReportErrorCode(100010, 1);
        return nullptr;
    }
    // Cut to the 261-byte buffer on a character boundary.
    size_t length = caption ? std::strlen(caption) : 0;
    // Index 260 stays free for the NUL. A single-byte character followed by 150 double-byte ones
    // is 301 bytes: it is limited to 260, and the walk then stops at 259 because the next
    // character would end at 261.
    length = core::CharBoundaryBefore(caption ? caption : "", length < 260 ? length : 260);
    // The test also keeps a null caption away from memcpy, since its length is 0.
    if (length) std::memcpy(item->mCaption, caption, length);
    item->mCaption[length] = 0;
    item->mShown = 1;
    item->mEnabled = 256;
    if (node) node->mPayload = item;
    return item;
}

namespace {

// Roots bypass CreateNode and so have no parent, name or key. They come from calloc because
// DestroyNodeStorage returns nodes with free.
ObjectNode* NewRoot(void* payload) {
    auto* root = static_cast<ObjectNode*>(std::calloc(1, sizeof(ObjectNode)));
    if (root) root->mPayload = payload;
    return root;
}

char* NewBasePath(const char* text) {
    auto* p = static_cast<char*>(AllocZeroed(256));
    // Copies at most 255 bytes into a zeroed block of 256, so the last byte stays 0 and terminates
    // the text.
    if (p) std::strncpy(p, text, 255);
    return p;
}

// Children go before their parent, and `next` is read first because the child is freed by the
// call. Nodes are not unlinked from list or index, so this is only fit for a tree whose parent is
// being destroyed as well.
void DestroySubtree(ObjectNode* node, PayloadReleaseHook release) {
    ObjectNode* child = node->mFirstChild;
    while (child) {
        ObjectNode* next = child->mNext;
        DestroySubtree(child, release);
        child = next;
    }
    // The hook takes the node, not the payload, so it has to run before the node's storage is
    // freed.
    if (release && node->mPayload) release(node);
    DestroyNodeStorage(node);
}

}  // namespace

// Builds the four roots first, then the fixed first nodes beneath them, which need the roots for
// CreateNode. A false return from a later step leaves what was built in the globals, where
// DestroyObjectRoots can take it down.
bool CreateObjectRoots(int32_t gameWidth, int32_t gameHeight) {
    // A second build replaces the first tree whole.
    if (g_layerRoot || g_taskRoot || g_soundRoot || g_menuRoot) DestroyObjectRoots();
    auto* layerRootCg = static_cast<CGRecord*>(AllocZeroed(sizeof(CGRecord)));
    auto* taskRootRec = static_cast<TaskRecord*>(AllocZeroed(sizeof(TaskRecord)));
    void* soundRootRec = AllocZeroed(sizeof(SoundChannel));
    auto* menuRootRec = static_cast<MenuItemRecord*>(AllocZeroed(sizeof(MenuItemRecord)));
    if (!layerRootCg || !taskRootRec || !soundRootRec || !menuRootRec) {
        ReportErrorCode(100010, 1);
        return false;
    }
    // The root record carries only the game size; the pixel buffer belongs to the "W0" node below
    // it.
    layerRootCg->mWidth = layerRootCg->mBufWidth = gameWidth;
    layerRootCg->mHeight = layerRootCg->mBufHeight = gameHeight;
    g_layerRoot = NewRoot(layerRootCg);
    g_taskRoot = NewRoot(taskRootRec);
    g_soundRoot = NewRoot(soundRootRec);
    g_menuRoot = NewRoot(menuRootRec);
    g_layerBasePath = NewBasePath("W0");
    g_taskBasePath = NewBasePath("");
    g_soundBasePath = NewBasePath("S0");
    g_menuBasePath = NewBasePath("M0");
    if (!g_layerRoot || !g_taskRoot || !g_soundRoot || !g_menuRoot || !g_layerBasePath || !g_taskBasePath ||
        !g_soundBasePath || !g_menuBasePath) {
        ReportErrorCode(100010, 1);
        return false;
    }

    // "W0": the main window's layer set, with an image of the game size.
    ObjectNode* w0 = CreateNode(g_layerRoot, "W0", 1, 1);
    if (!w0 || !CreateNodeCG(w0)) return false;
    auto* cg = static_cast<CGRecord*>(w0->mPayload);
    // The size checks come before CgBufferBytes, so the byte count is only computed with both
    // sides in 1..8192. Too great a width also shows a message box; the other cases just report
    // the code.
    if (gameWidth > 8192) {
        ShowMessageBox("", Sj(u8"ＣＧサイズが大きすぎます。X=%d, Y=%d"), gameWidth, gameHeight);
        ReportErrorCode(100010, 1);
        return false;
    }
    if (gameWidth < 1 || gameHeight < 1 || gameHeight > 8192) {
        ReportErrorCode(100010, 1);
        return false;
    }
    size_t bytes = 0;
    CgBufferBytes(gameWidth, gameHeight, bytes);
    // Cleared whole, spare row included.
    cg->mImage = static_cast<uint8_t*>(AllocZeroed(bytes));
    if (!cg->mImage) {
        ReportError(104030, 1, "W0");
        return false;
    }
    cg->mPixels = cg->mImage;
    cg->mWidth = cg->mBufWidth = gameWidth;
    cg->mHeight = cg->mBufHeight = gameHeight;
    cg->mDirty = 1;
    cg->mFullRedraw = 1;
    // The right and bottom edges are inclusive: a game of 800 by 600 gives 0, 0, 799, 599.
    cg->mDirtyRect = Rect64{0, 0, gameWidth - 1, gameHeight - 1};
    cg->mUpdateRect = cg->mDirtyRect;
    layerRootCg->mUpdateRect = cg->mDirtyRect;

    ObjectNode* anonymous = CreateNode(g_taskRoot, "", 1, 100);
    if (!anonymous || !CreateTaskRecord(anonymous)) return false;
    // "SYSTEM" is made as a plain node, so it cannot serve as a parent in a path. It shares
    // priority 100 with the unnamed task and therefore comes after it in the list.
    ObjectNode* system = CreateNode(g_taskRoot, "SYSTEM", 0, 100);
    if (!system) return false;
    TaskRecord* systemTask = CreateTaskRecord(system);
    if (!systemTask) return false;
    systemTask->mSystemTask = 1;

    ObjectNode* s0 = CreateNode(g_soundRoot, "S0", 1, 1);
    if (!s0) return false;
    // An installed hook builds the channel itself; otherwise a zeroed block is used, which the
    // default ReleasePlainPayload can free.
    s0->mPayload = g_createSoundChannel ? g_createSoundChannel(s0) : AllocZeroed(sizeof(SoundChannel));
    if (!s0->mPayload) {
        ReportErrorCode(100010, 1);
        return false;
    }

    ObjectNode* m0 = CreateNode(g_menuRoot, "M0", 1, 0);
    if (!m0 || !CreateMenuItemRecord(m0, "M0")) return false;
    return true;
}

// Accepts a partly built tree and repeated calls: missing roots are skipped, and the pointers are
// reset to null as they are freed.
void DestroyObjectRoots() {
    struct RootSlot {
        ObjectNode** root;
        char** base;
        PayloadReleaseHook release;
    };
    // The release hooks are read at this moment, so a hook has to be in place before the call to
    // take part in it.
    RootSlot slots[] = {
        {&g_layerRoot, &g_layerBasePath, g_releaseLayerPayload},
        {&g_taskRoot, &g_taskBasePath, g_releaseTaskPayload},
        {&g_soundRoot, &g_soundBasePath, g_releaseSoundPayload},
        {&g_menuRoot, &g_menuBasePath, g_releaseMenuPayload},
    };
    for (RootSlot& s : slots) {
        if (*s.root) {
            ObjectNode* root = *s.root;
            ObjectNode* child = root->mFirstChild;
            while (child) {
                ObjectNode* next = child->mNext;
                DestroySubtree(child, s.release);
                child = next;
            }
            FreeBlock(root->mPayload);  // root records are plain zero-filled blocks
            DestroyNodeStorage(root);
            *s.root = nullptr;
        }
        FreeBlock(*s.base);
        *s.base = nullptr;
    }
}
