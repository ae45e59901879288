#pragma once
#include <cstdint>
#include <list>
#include <string>

// Deletes every space, tab, CR and LF anywhere in the string.
void RemoveWhitespace(std::string& text);
// Clears the list, appends the non-empty comma-separated items (untrimmed); returns the count.
int SplitCommaList(std::list<std::string>& out, const std::string& text);
// Percent-encodes a download URL after its host part (code page 936 input converted to UTF-8
// first). Returns out.
std::string& UrlEncode(const std::string& url, std::string& out);
// Every '\' becomes '/', leaving the second byte of double-byte characters untouched. Returns out.
std::string& BackslashesToSlashes(const std::string& text, std::string& out);
// Human-readable size with base 1024: "1023", "1.0K", "1024.0K", "1.0M", "1.0G", "1.0T".
std::string FormatByteSize(int64_t bytes);
