#pragma once
// Makes and applies VCDIFF deltas between an installed file and its new release.
#include <string>

class KtPatcher {
  public:
    virtual int GetType() = 0;
    // Writes to output a "KTXD" 00 entry that turns source into target. 0 on success.
    virtual int MakeDelta(const std::string& source, const std::string& target,
                          const std::string& output) = 0;
    // Writes to output what the bare delta at delta makes from source. 0 on success.
    virtual int ApplyDelta(const std::string& source, const std::string& delta,
                           const std::string& output) = 0;
    virtual ~KtPatcher() = default;
};

// Result codes of MakeDelta and ApplyDelta.
constexpr int KT_PATCHER_SUCCESS = 0;
constexpr int KT_PATCHER_RUN_ERROR = 2;  // the xdelta3 run failed
constexpr int KT_PATCHER_EMPTY_PATH = 3; // MakeDelta: a path is empty
constexpr int KT_PATCHER_OPEN_ERROR = 4; // MakeDelta: the delta cannot be opened for reading or writing
constexpr int KT_PATCHER_IO_ERROR = 7;   // MakeDelta: reading the delta back or writing it again failed
