#include <string>
#include <vector>

#include "app/CQXLauncherApp.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    CQXLauncherApp app;
    switch (app.InitInstance(args)) {
    case CQXLauncherApp::StartResult::End:
        return 0;
    case CQXLauncherApp::StartResult::Blocked:
        return 1; // silent for the player; a script still sees that nothing ran
    case CQXLauncherApp::StartResult::OpenWindow:
        break;
    }
    // The window comes with the front ends; until then the running copy ends after its start line.
    return 0;
}
