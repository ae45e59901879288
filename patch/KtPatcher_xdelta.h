#pragma once
// Deltas through the xdelta3 program, run as a child with a fixed argument vector (no shell).
#include "patch/KtPatcher.h"

#include <string>
#include <vector>

class KtPatcher_xdelta : public KtPatcher {
  public:
    int GetType() override { return 2; }
    int MakeDelta(const std::string& source, const std::string& target, const std::string& output) override;
    int ApplyDelta(const std::string& source, const std::string& delta, const std::string& output) override;

    // The argument vectors handed to the program: "xdelta3", "-v", "-e"|"-d", "-s", a, b, c,
    // with the paths in file-system form.
    static std::vector<std::string> EncodeArguments(const std::string& source, const std::string& target,
                                                    const std::string& output);
    static std::vector<std::string> DecodeArguments(const std::string& source, const std::string& delta,
                                                    const std::string& output);
};

// The shared instance, created on first use and never destroyed.
KtPatcher* GetXdeltaPatcher();
