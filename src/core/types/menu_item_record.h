// A menu node's record.
#pragma once
#include <cstdint>

struct MenuItemRecord {
    char mCaption[261];
    uint8_t mShown;
    uint16_t mEnabled;  // 256 enabled, 0 greyed
    uint8_t mChecked;
    int64_t mCommandId;
};
