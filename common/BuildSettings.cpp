/*
 * Returns build-time macros as strings; only the mirror base is assembled, from the mirror host
 * and "OBT".
 */
#include "common/BuildSettings.h"

#include <cstdio>

std::string BuiltInUpdateBase() {
    return LAUNCHER_UPDATE_BASE;
}

std::string BuiltInMirrorBase() {
    // The result is cut to 259 characters when the mirror host is longer than 255.
    char buf[260];
    std::snprintf(buf, sizeof(buf), "%s/%s", LAUNCHER_MIRROR_HOST, "OBT");
    return buf;
}

std::string WebPageHome() {
    return LAUNCHER_PAGE_HOME;
}
std::string WebPageNews() {
    return LAUNCHER_PAGE_NEWS;
}
std::string WebPageSupport() {
    return LAUNCHER_PAGE_SUPPORT;
}
