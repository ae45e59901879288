#pragma once
#include <cstddef>
#include <string>

// Code page 936 to UTF-8 through two shared, growing buffers; an input too large for them
// (524,288 elements) yields the text "<ERR_MEMORY>". Worker-thread only (buffers unlocked).
void Cp936ToUtf8(const std::string& in, std::string& out);
// Wide to the system ANSI code page (UTF-8 on Linux).
std::string WideToAnsi(const std::wstring& text);
// Newly allocated, zero-terminated; the caller releases them with delete[].
wchar_t* Utf8ToWide(const char* text);
char* WideToUtf8(const wchar_t* text);
// True when an input of that many bytes fits the shared buffers of Cp936ToUtf8 (else it
// yields "<ERR_MEMORY>").
bool Cp936ToUtf8Fits(size_t length);
