#include <cstdio>
#include <string>
#include <vector>

#include "app/CQXLauncherApp.h"
#include "app/HeadlessFrontEnd.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--help") {
            std::fputs(HeadlessUsage(), stdout);
            return 0;
        }
    }
    CQXLauncherApp app;
    switch (app.InitInstance(args)) {
    case CQXLauncherApp::StartResult::End:
        return 0;
    case CQXLauncherApp::StartResult::Blocked:
        return 1; // silent for the player; a script still sees that nothing ran
    case CQXLauncherApp::StartResult::OpenWindow:
        break;
    }
    // Until the window is built, every run takes the terminal front end.
    HeadlessFrontEnd frontEnd(HeadlessOptions::Parse(app.PassOnArgs()), app.RepairRequested(),
                              app.PassOnArgs());
    frontEnd.RunAndExit();
}
