// The media query commands answer one question a call: the first parameter
// given of their range, stored in the target variable.
#pragma once
#include <cstdint>

#include "vm/command_args.h"
#include "vm/variables.h"

// Stores valueOf(p) for the first given parameter p of [first, last] in the
// target of `targetParam` (nothing is stored without a target); asks nothing
// when none is given.
template <typename ValueOf>
void StoreFirstGivenQuery(uint8_t targetParam, uint8_t first, uint8_t last, ValueOf valueOf) {
    ArgTarget target{};
    const bool hasTarget = ArgVarTarget(targetParam, &target);
    for (uint8_t p = first; p <= last; ++p) {
        if (!ArgGiven(p)) continue;
        const int64_t value = valueOf(p);
        if (hasTarget) SetVarElementNumber(target.mId, target.mElement, value);
        return;
    }
}
