#pragma once
// The launcher's line log: "Launch.log" in the working directory, one line per call,
// "[%02d_%02d:%02d:%02d]: %s" (day, hour, minute, second), text cut to 1023 bytes, written as a
// text-mode file: every LF, the line's end and any inside the text, becomes CR LF.

// printf-style. Never fails visibly: a line that cannot be written is lost.
void WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Same line for a text that must not be taken as a format (request bodies, server texts).
void WriteLogText(const char* text);
