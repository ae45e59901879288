#include "common/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kTextLimit = 1023;

void AppendLine(const char* text, size_t length) {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);

    // "[dd_hh:mm:ss]: " + text + CR LF, built whole so that one write() puts the line in place:
    // with O_APPEND, lines from several threads never interleave. The log is a text-mode file:
    // every LF, inside the text too, is written as CR LF.
    char line[32 + 2 * kTextLimit + 2];
    int head = snprintf(line, sizeof(line), "[%02d_%02d:%02d:%02d]: ", local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec);
    if (head < 0)
        return;
    size_t pos = static_cast<size_t>(head);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n')
            line[pos++] = '\r';
        line[pos++] = text[i];
    }
    line[pos++] = '\r';
    line[pos++] = '\n';

    int fd = open("Launch.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t written = write(fd, line, pos);
    (void)written; // a lost line is not reported
    close(fd);
}

} // namespace

void WriteLogText(const char* text) {
    if (text == nullptr)
        text = "";
    AppendLine(text, strnlen(text, kTextLimit));
}

void WriteLog(const char* format, ...) {
    if (format == nullptr)
        return;
    char text[kTextLimit + 1] = {};
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n < 0)
        text[0] = '\0';
    AppendLine(text, strnlen(text, kTextLimit));
}
