#pragma once
// Element ids and positions of the main window: pixels in the client area, which is as large as
// the 1280 x 720 background. Shared by the controller (repaint areas) and the views (placement).
#include <cstdint>

struct LayoutRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

// Labels, the progress bar and the start button.
enum : int {
    kIdProgressBar = 1002,
    kIdCurrentVerCaption = 1011,
    kIdCurrentVer = 1012,
    kIdLatestVerCaption = 1013,
    kIdLatestVer = 1014,
    kIdCounterCaption = 1015,
    kIdCounter = 1016,
    kIdSpeedCaption = 1017,
    kIdSpeed = 1018,
    kIdProgressCaption = 1019,
    kIdProgress = 1020,
    kIdStatus = 1021,
    kIdStartButton = 1024,
};

// The remaining-time timer.
inline constexpr uint32_t kRemainingTimerId = 512521;
inline constexpr uint32_t kRemainingTimerPeriodMs = 1000;

// Position of a label or of the bar; an empty rectangle for any other id.
constexpr LayoutRect LayoutOf(int nId) {
    switch (nId) {
    case kIdStatus:
        return {33, 580, 180, 20};
    case kIdProgressCaption:
        return {430, 580, 100, 20};
    case kIdProgress:
        return {530, 580, 150, 20};
    case kIdProgressBar:
        return {33, 605, 842, 15};
    case kIdCurrentVerCaption:
        return {33, 633, 100, 20};
    case kIdCurrentVer:
        return {140, 633, 170, 20};
    case kIdLatestVerCaption:
        return {430, 633, 100, 20};
    case kIdLatestVer:
        return {530, 633, 70, 20};
    case kIdCounterCaption:
        return {33, 660, 100, 20};
    case kIdCounter:
        return {150, 660, 170, 20};
    case kIdSpeedCaption:
        return {430, 660, 100, 20};
    case kIdSpeed:
        return {530, 660, 70, 20};
    default:
        return {};
    }
}
