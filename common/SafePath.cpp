/*
 * Checks outside path strings byte by byte, treating '\' and '/' alike. IsSafeRelativePath rejects
 * a leading separator, a drive letter, any NUL and any ".." component; IsSafePathComponent checks
 * one bare name.
 */
#include "common/SafePath.h"

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool HasDriveLetter(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

} // namespace

bool IsSafeRelativePath(const std::string& path) {
    if (path.empty() || IsSeparator(path[0]) || HasDriveLetter(path))
        return false;
    if (path.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    // The "<=" lets a trailing separator produce a last, empty component. For "a/.." the loop
    // checks "a" (0..1), then ".." (2..4), and returns false; "..." is allowed.
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        if (path.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

bool IsSafePathComponent(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        if (IsSeparator(c) || c == ':' || c == '\0')
            return false;
    }
    return true;
}
