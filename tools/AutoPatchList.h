#pragma once
// The patch list "AutoPatch.ini": read what is published, add one step, write it back whole.
#include <string>
#include <vector>

#include "tools/DescriptorText.h"

struct AutoPatchList {
    std::vector<AutoPatchStep> m_vecSteps; // index i = section "Patch_<i>"; empty where missing
    std::string m_strVersionNow;
};

// Reads the list with the launcher's profile rules; a missing file gives an empty list.
// False when the file exists but names more sections than any list could hold.
bool ReadAutoPatchList(const std::string& path, AutoPatchList& list, std::string& error);

// Makes from -> to the step the launcher takes from "from" and sets VersionNow to "to". A step
// already listed for exactly these versions is kept where it is (publishing the same step twice
// gives the same list); otherwise a new section is appended, which also overrides an earlier
// step from the same version (the launcher lets the later section win).
void AddPatchStep(AutoPatchList& list, const std::string& from, const std::string& to);
