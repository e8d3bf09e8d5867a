#include "support.h"

#include "platform/win/environment_win.h"
#include "platform/win/process_win.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

std::string fixture(const std::string &relativePath)
{
    const std::string path = std::string(TARVO_FIXTURES_DIR) + '/' + relativePath;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("missing fixture " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::wstring testProgramPath()
{
    return win::executablePath();
}

char floodByte(std::size_t index)
{
    return char('a' + index % 26);
}

namespace {

std::vector<std::wstring> commandLineArguments()
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> result(arguments, arguments + count);
    LocalFree(arguments);
    return result;
}

void writeOut(const std::string &bytes)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), DWORD(bytes.size()), &written, nullptr);
}

} // namespace

int runChildMode()
{
    const std::vector<std::wstring> arguments = commandLineArguments();
    if (arguments.size() < 3 || arguments[1] != L"--child")
        return -1;
    const std::wstring &mode = arguments[2];
    if (mode == L"args") {
        for (size_t i = 3; i < arguments.size(); ++i)
            writeOut(win::toUtf8(arguments[i]) + '\n');
        return 0;
    }
    if (mode == L"exit" && arguments.size() > 3) {
        writeOut("exiting\r\n");
        std::fputs("(child) a line on standard error, not captured\n", stderr);
        return std::stoi(arguments[3]);
    }
    if (mode == L"flood" && arguments.size() > 3) {
        const std::size_t size = std::stoul(arguments[3]);
        std::string chunk;
        for (std::size_t i = 0; i < size; ++i)
            chunk.push_back(floodByte(i));
        writeOut(chunk);
        return 0;
    }
    std::fputs("unknown child mode\n", stderr);
    return 99;
}
