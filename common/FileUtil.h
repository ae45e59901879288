#pragma once
// File and directory helpers. Paths may use '\' or '/'; both reach the file system as '/'.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

using StringSet = std::set<std::string>;

// Replaces the whole contents of an existing file (never creates one).
bool OverwriteExistingFile(const std::string& path, const void* data, size_t size);
// Length of the file, or -1 when the path is empty or the file cannot be opened for reading.
// 64-bit, so files of 2 GiB and more are measured right.
int64_t GetFileLength(const std::string& path);
// True for an existing file or directory.
bool FileExists(const std::string& path);
// Copies source to target, replacing the target: missing source fails, a read-only target is
// made writable. The data goes to a temporary sibling that is renamed over the target, so the
// target is never half-written; the target gets the source's permission bits.
bool CopyFileOver(const std::string& source, const std::string& target);
// Creates the directory and every missing parent (path at most 259 bytes).
bool CreateDirectoryChain(const std::string& path);
// Normalises separators and creates the chain of path, or of its parent when pathIsFile.
bool EnsureDirectory(const std::string& path, bool pathIsFile);
// Deletes everything below the directory, then the directory. A symbolic link is removed,
// never followed. Stops with false at the first entry it cannot delete.
bool DeleteDirectoryTree(const std::string& path);
// Inserts the bare names of the immediate subdirectories.
bool ListSubdirectories(const std::string& path, StringSet& names);
// Inserts the relative paths ('\'-joined) of all files below root, joined with prefix,
// honouring the exclusions (bare directory names, relative file paths, directory prefixes).
bool CollectFiles(const std::string& root, const std::string& prefix, StringSet& out,
                  const StringSet& exclusions);
// True when text begins with one of the set's entries (an empty entry matches everything).
bool StartsWithAnyPrefix(const StringSet& prefixes, const std::string& text);
