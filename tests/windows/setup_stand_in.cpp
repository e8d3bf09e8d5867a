// Stands in for the release's setup program in the update test: it notes the
// arguments it was started with in "<its own path>.ran", one a line, and ends.
#include <fstream>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 1)
        return 2;
    std::ofstream note(std::string(argv[0]) + ".ran", std::ios::binary);
    for (int i = 1; i < argc; ++i)
        note << argv[i] << '\n';
    return note ? 0 : 1;
}
