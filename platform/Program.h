// What a command-line program needs of the platform beyond the Windows API: its arguments in
// UTF-8, paths as the filter takes them (UTF-16) and as people read them (UTF-8), the folder
// separator, whether a stream is a terminal, and writing its output. windows/Program.cpp and posix/Program.cpp
// also hold the platform's entry point (wmain on Windows, main elsewhere).
#pragma once

#include "platform/Win32.h"

#include <cstdio>
#include <filesystem>
#include <string>

// The program's own entry, defined by the program; the platform's entry point calls it with
// the arguments in UTF-8.
int DumpMain(int argc, char** argv);

namespace corvel {

// The separator this platform writes between a folder and its entries.
extern const char kPathSeparator;

std::basic_string<WCHAR> WidePath(const std::filesystem::path& path);
std::string Utf8Path(const std::filesystem::path& path);

bool IsTerminal(std::FILE* stream);

enum class OutputResult { Written, Closed, Failed };
// Writes the bytes to standard output and flushes it. Closed: the reader has gone, as when
// `head` closes the pipe; Failed: any other error, which error then names.
OutputResult WriteOutput(const char* data, size_t size, std::string& error);

// Whether the reader of standard output has gone (a pipe's), told without writing; false
// where that cannot be told.
bool OutputClosed();

// Ends the process at once: no destructors and no module unloading, for a run that leaves a
// thread inside a filter that never returns, which nothing may pull out from under it.
[[noreturn]] void EndProcessNow(int status);
// The same, as a program whose reader has gone ends: by SIGPIPE natively unless that is
// ignored, else (and on Windows) with status.
[[noreturn]] void EndProcessOutputClosed(int status);

}  // namespace corvel
