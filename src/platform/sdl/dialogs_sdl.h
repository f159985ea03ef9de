// The SDL back end's dialogs (drawn with the dialog toolkit).
#pragma once
#include "platform/dialogs.h"

namespace plat {

const DialogBackend& SdlDialogs();

}  // namespace plat
