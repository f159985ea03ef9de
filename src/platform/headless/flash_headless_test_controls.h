// Test controls of the Flash runtime: the SWF header reader in place of the
// missing runtime.
#pragma once

namespace plat {

// true: movies play through the SWF header reader; false: the missing runtime.
void UseSwfHeaderFlashRuntime(bool on);

}  // namespace plat
