#pragma once
// What a published name must look like so that the launcher can use it unchanged: versions
// become directory and file names on the server, paths become list values and URLs.
#include <string>

// The longest version accepted: the "version" file ("<version>\n") must stay below 64 bytes.
constexpr size_t kMaxVersionLength = 62;
// The longest list path accepted: a patch file line ("path,type,0,md5,md5") must fit the
// 519 characters that the launcher reads of a value.
constexpr size_t kMaxListPathLength = 440;

// True when the version can be published. Allowed: ASCII letters, digits, '.', '-', '_', '+';
// not "." or "..". Otherwise error names the problem.
bool CheckVersionText(const std::string& version, std::string& error);

// True when a relative list path ('\' separators) can be published: a safe relative path
// without characters that would break a list line (',' '#'), a URL ('?' '#'), or the INI
// reader (control characters, blanks at either end).
bool CheckListPath(const std::string& path, std::string& error);

// The file-system form of a list path below root ('\' becomes '/').
std::string ListPathToFs(const std::string& root, const std::string& listPath);
