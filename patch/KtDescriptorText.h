#pragma once
// Text rules shared by the descriptor readers: atoi-style numbers without overflow traps and
// the path check for names that come from the server.
#include <cstdint>
#include <string>

// atoi: leading isspace skipped, optional sign, decimal digits up to the first other
// character, 0 when there are none. Out-of-range values saturate instead of being undefined.
int TextToInt(const std::string& text);
// The same for 64-bit sizes.
int64_t TextToInt64(const std::string& text);

// True when a relative path read from a descriptor may be used below its root.
// Empty is allowed only when allowEmpty is set.
bool IsAcceptableRecordPath(const std::string& path, bool allowEmpty);
