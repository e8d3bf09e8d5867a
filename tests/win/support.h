#pragma once

#include <string>
#include <vector>

// Helpers of the Windows test program.

// The bytes of a file under tests/fixtures, e.g. "tasklist/two_instances.csv".
std::string fixture(const std::string &relativePath);

// This test program's own full path; tests run it again as a child (see
// runChildMode).
std::wstring testProgramPath();

// When the command line asks for a child mode ("--child <mode> ..."), plays
// it and returns its exit code; otherwise returns -1. Modes:
//   args A B ...     prints each argument as it arrived, UTF-8, one a line
//   exit N           prints "exiting\r\n", writes a line to standard error, ends with N
//   flood N          prints N bytes of a repeating pattern
//   sleep MS         waits MS milliseconds, then ends with 0
//   claim NAME MS    claims the instance mutex NAME, waits MS milliseconds,
//                    then ends with the claim's value (win::InstanceClaim)
//   hold-job FILE    starts "sleep 60000" as a child in a kill-on-close job,
//                    writes the child's pid to FILE and waits for ever
//   hold-plain FILE  the same without the job
//   crash KEY WAY    arms the crash reset of the proxy values under
//                    HKEY_CURRENT_USER\KEY and crashes: "throw" (an uncaught
//                    C++ exception), "abort" or "null-write"
int runChildMode();

// Starts this test program as a child with `arguments`, sharing no handles;
// the caller closes both returned handles.
struct Child {
    void *process = nullptr;
    void *thread = nullptr;
    unsigned long pid = 0;
};
Child startChild(const std::vector<std::wstring> &arguments);

// The byte the flood mode prints at `index`.
char floodByte(std::size_t index);
