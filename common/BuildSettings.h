#pragma once
// Values fixed at build time (CMake cache variables); placeholders on reserved example domains.
#include <string>

// The built-in update base: an HTTP URL whose path is "/ZORE/PC/OBT".
std::string BuiltInUpdateBase();
// The built-in mirror base: the mirror host's "/ZORE/PC" joined with "OBT" by "%s/%s".
std::string BuiltInMirrorBase();
std::string WebPageHome();
std::string WebPageNews();
std::string WebPageSupport();
