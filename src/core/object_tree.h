// The object tree: named nodes under four roots, ordered by priority and found
// by "/" paths through a hashed child index.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/types/object_node.h"

struct CGRecord;
struct TaskRecord;
struct MenuItemRecord;

extern ObjectNode* g_layerRoot;
extern ObjectNode* g_taskRoot;
extern ObjectNode* g_soundRoot;
extern ObjectNode* g_menuRoot;
extern char* g_layerBasePath;  // 256-byte buffers
extern char* g_taskBasePath;
extern char* g_soundBasePath;
extern char* g_menuBasePath;

// The characters that make a script name a path ('.', ':' and '/').
extern const char g_pathSpecialChars[4];

// Longest path or name the tree handles, in bytes (without the terminator).
constexpr size_t kMaxPathBytes = 255;

// 32-bit MurmurHash2, multiplier 0x5bd1e995, shift 24.
uint32_t MurmurHash2(const void* data, size_t length, uint32_t seed);
// The key of a name: the hash masked to 31 bits, with the group bit.
uint32_t NodeKey(std::string_view name, bool group);

ObjectNode* CreateNode(ObjectNode* parentRoot, const char* path, uint8_t group, int64_t priority);
// Mode 0: non-group children through the index; 1: group children in list
// order; 2: any child in list order.
ObjectNode* FindNodeByPath(ObjectNode* root, const char* path, int mode);
ObjectNode* FindGroupChild(ObjectNode* node, const char* name, int32_t length);
ObjectNode* ResolveParentNode(const char* path, ObjectNode* root);
// 1: the result names a folder; 0: a plain name; -1: refused (reported).
// `reportTooLong` false: a result over the path limit fails without report
// (the resource lookup by base name reports nothing of its own).
int ResolveNodePath(std::string& output, const char* path, const char* basePath, bool allowSpaces,
                    bool reportTooLong = true);

// The two insertions CreateNode makes, and their inverses for the unlinking,
// swapping and re-prioritising operations.
bool InsertChildHashed(ObjectNode* parent, ObjectNode* child);
void InsertChildByPriority(ObjectNode* parent, ObjectNode* child, int64_t priority);
void RemoveChildHashed(ObjectNode* parent, ObjectNode* child);
void RemoveChildFromList(ObjectNode* parent, ObjectNode* child);
// Takes a node out of its parent's index and list; the node and its payload
// stay allocated (their owner frees them). A null or parentless node does nothing.
void UnlinkNodeFromParent(ObjectNode* node);
// Frees a node's name, its index arrays and the node itself (not the payload).
void DestroyNodeStorage(ObjectNode* node);
// The k-th child in list order, counting from 1; null when there is none.
ObjectNode* GetNthChild(ObjectNode* node, int64_t k);

// Payload constructors; each reports 100010 (fatal) and fails when memory runs out.
CGRecord* NewCGRecord();
CGRecord* CreateNodeCG(ObjectNode* node);
inline CGRecord* AttachNewCGRecord(ObjectNode* node) { return CreateNodeCG(node); }
bool ShareCGRecord(ObjectNode* node, CGRecord* record);
inline bool AttachCGRecordRef(ObjectNode* node, CGRecord* record) { return ShareCGRecord(node, record); }
TaskRecord* CreateTaskRecord(ObjectNode* node);
MenuItemRecord* CreateMenuItemRecord(ObjectNode* node, const char* caption);

// Builds the four roots and their first nodes; the "W0" image has this size.
// Returns false after a fatal report.
bool CreateObjectRoots(int32_t gameWidth, int32_t gameHeight);
// Frees the whole tree (shutdown and tests).
void DestroyObjectRoots();

// Payload release hooks, set by the subsystems that own the records. They run
// when the whole tree is freed (DestroyObjectRoots); the defaults free what
// the constructors above made, and the layer hook is the layer subsystem's.
using PayloadReleaseHook = void (*)(ObjectNode* node);
// Frees the node's task record with every frame and text it owns.
void ReleaseTaskRecord(ObjectNode* node);
// Frees a payload that owns nothing (menu items, the default sound channel).
void ReleasePlainPayload(ObjectNode* node);
extern PayloadReleaseHook g_releaseLayerPayload;
extern PayloadReleaseHook g_releaseTaskPayload;
extern PayloadReleaseHook g_releaseSoundPayload;
extern PayloadReleaseHook g_releaseMenuPayload;
// A hook for the sound channel constructor, which lives with the sound code.
using CreateSoundChannelHook = void* (*)(ObjectNode* node);
extern CreateSoundChannelHook g_createSoundChannel;
