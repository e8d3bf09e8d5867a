// Holds the running Tarvo's per-session mutex for the seconds given (at most
// 120), as a running Tarvo does: the installer and the uninstaller must wait
// for it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Local\\TarvoInstance");
    if (!mutex) {
        std::fprintf(stderr, "hold_instance_mutex: CreateMutexW failed (%lu)\n", GetLastError());
        return 1;
    }
    std::puts("holding");
    std::fflush(stdout);
    Sleep(DWORD(seconds < 0 || seconds > 120 ? 120 : seconds) * 1000);
    CloseHandle(mutex);
    return 0;
}
