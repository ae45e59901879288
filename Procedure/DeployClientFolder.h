#pragma once
// After a self-update run: copies the launcher's "client" folder (any letter case) into the
// game's folder of the same name one level up, file by file, skipping identical files.
// Failures are ignored and nothing is reported.
void DeployClientFolder();
