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
int runChildMode();

// The byte the flood mode prints at `index`.
char floodByte(std::size_t index);
