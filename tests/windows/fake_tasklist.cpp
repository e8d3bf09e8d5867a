// tasklist /FI "IMAGENAME eq Tarvo.exe" /FO CSV /NH while one Tarvo runs and a
// second one is starting.
#include <cstdio>

int main()
{
    std::fputs("\"Tarvo.exe\",\"1200\",\"Console\",\"1\",\"48,512 K\"\r\n"
               "\"Tarvo.exe\",\"1344\",\"Console\",\"1\",\"21,004 K\"\r\n",
               stdout);
    return 0;
}
