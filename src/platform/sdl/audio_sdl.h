// Entry points of the SDL2 audio back end below its list entry, for tests.
#pragma once

namespace plat {

// Whether SDL audio may be tried when TALVEK_AUDIO does not name it (on by
// default, where a sound server or card is there). Tests that make the null
// device fail turn it off, so no host device answers in its place.
void SetSdlAudioTriedUnasked(bool allowed);

}  // namespace plat
