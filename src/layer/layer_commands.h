// The layer commands: 1 creates a layer, loads or shares its image and
// changes any of its settings; 2 runs one image operation on a layer
// (image_operations.h holds the routines); 3 deletes a layer or a whole group; 4 reads
// one property, pixel, search result or child of a layer into a variable.
// Also the layer naming they share.
#pragma once
#include <cstdint>
#include <string>

struct ObjectNode;

// The name of a layer as a script gives it: `name`, or `name` + "." + the
// number in decimal when a number is given.
std::string BuildLayerName(const char* name, bool numbered, int64_t number);
// Resolves a script name against g_layerBasePath with spaces refused:
// 1 names a group (trailing "/"), 0 an image layer, -1 refused (reported).
int ResolveLayerPath(std::string& path, const char* name);

// The handler of command 1: fetches its arguments, then RunCgCreate.
uint8_t CmdCgCreate();
// The command's steps on arguments already fetched (tests fill them by hand).
uint8_t RunCgCreate();

// Commands 2, 3 and 4, and their bodies on arguments already fetched.
uint8_t CmdCgOperate();
uint8_t RunCgOperate();
uint8_t CmdCgDelete();
uint8_t RunCgDelete();
uint8_t CmdCgQuery();
uint8_t RunCgQuery();
