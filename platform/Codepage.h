#pragma once
// Code-page conversions. Narrow strings are UTF-8 on Linux (the "system ANSI code page");
// wide strings are wchar_t (UTF-32 here).
#include <string>

namespace platform {

// Code page 936 (GBK) bytes to wide characters through iconv. False on invalid input
// (what converted up to there is kept).
bool Cp936ToWide(const std::string& in, std::wstring& out);
// Wide to code page 936 bytes (used by tests and for the Chinese marker texts).
bool WideToCp936(const std::wstring& in, std::string& out);

// UTF-8 <-> wide. Invalid bytes become U+FFFD.
std::wstring Utf8ToWideString(const std::string& in);
std::string WideToUtf8String(const std::wstring& in);

} // namespace platform
