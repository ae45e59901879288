#pragma once
// Outside input never chooses a path: names from archives, lists and the server must stay
// below their root.
#include <string>

// True when the relative path (with '\' and '/' alike) is not empty, not absolute, has no
// drive letter and no ".." component.
bool IsSafeRelativePath(const std::string& path);
// True when a version or package name can be used as one path component: not empty, no
// separator, no drive colon, not "." or "..".
bool IsSafePathComponent(const std::string& name);
