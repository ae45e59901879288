#pragma once
// Checking a patch step with the launcher's own applier, before it goes out or in tests.
#include <string>
#include <vector>

#include "tools/ReleaseScanner.h"

class PublishReport;

// Applies the patch step in patchDir to the game at gameDir with KtPatchUser and returns its
// CP_USER code. The applier deletes its patch folder when it succeeds and works in
// "TempUpdata" of the working directory, so it runs on a copy of patchDir inside a private
// temporary folder that is also its working directory (and holds its Launch.log, whose lines
// come back in log). infoName may be empty when patchDir holds exactly one "patchinfo_*.ini".
// -1 when the run could not be set up (error says why).
int ApplyPatchStep(const std::string& patchDir, const std::string& infoName, const std::string& gameDir,
                   std::string& log, std::string& error);

// "CP_USER_SUCCESS" and so on; "unknown" for other codes.
const char* PatchResultName(int code);

// Copies the old release with its list into a private folder, applies the staged step to it
// and compares the result with the new release and its list. False (reason in the report)
// when the result differs or the applier fails.
bool VerifyPatchStep(const std::string& patchDir, const std::string& infoName,
                     const std::vector<ReleaseFile>& oldFiles, const std::string& oldListData,
                     const std::vector<ReleaseFile>& newFiles, const std::string& newListData,
                     PublishReport& report);
