// The engine's own Japanese texts are CP932 bytes at run time. Sources keep
// them readable as UTF-8 literals; Sj() gives the CP932 form, converted once
// and kept for the life of the process.
#pragma once

// Returns a NUL-terminated CP932 text that stays valid for ever.
const char* Sj(const char8_t* utf8);
inline const char* Sj(const char* ascii) { return ascii; }
