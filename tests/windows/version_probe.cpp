// Prints what Windows reads from a program's version resource, one
// "Name=value" line each, "VersionResourceId=1" when that resource has the
// id Windows asks for, and "Manifest=yes" when the program carries an
// application manifest:  version_probe.exe PROGRAM
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

void printString(const std::vector<unsigned char> &info, const wchar_t *name)
{
    wchar_t path[128];
    swprintf(path, 128, L"\\StringFileInfo\\040904b0\\%ls", name);
    wchar_t *value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(info.data(), path, reinterpret_cast<void **>(&value), &length) && length > 0)
        std::printf("%ls=%ls\n", name, value);
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        std::fputs("usage: version_probe PROGRAM\n", stderr);
        return 64;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    if (size == 0) {
        std::fprintf(stderr, "version_probe: no version resource (%lu)\n", GetLastError());
        return 1;
    }
    std::vector<unsigned char> info(size);
    if (!GetFileVersionInfoW(argv[1], 0, size, info.data())) {
        std::fprintf(stderr, "version_probe: GetFileVersionInfoW failed (%lu)\n", GetLastError());
        return 1;
    }
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) && fixed)
        std::printf("Fixed=%u.%u.%u.%u\n", unsigned(HIWORD(fixed->dwFileVersionMS)),
                    unsigned(LOWORD(fixed->dwFileVersionMS)), unsigned(HIWORD(fixed->dwFileVersionLS)),
                    unsigned(LOWORD(fixed->dwFileVersionLS)));
    for (const wchar_t *name :
         {L"FileVersion", L"ProductVersion", L"FileDescription", L"CompanyName", L"LegalCopyright"})
        printString(info, name);

    HMODULE module = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    // Windows looks for both under id 1.
    if (module && FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16)))
        std::puts("VersionResourceId=1");
    if (module && FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)))
        std::puts("Manifest=yes");
    if (module)
        FreeLibrary(module);
    return 0;
}
