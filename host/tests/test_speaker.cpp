// Stands in for the system voice in tests: it reports the arguments it was
// started with, then "speaks" until it is killed. When the environment names
// a file descriptor in PRAXILUNE_TEST_SPEAKER_FD, the arguments go there,
// each followed by a NUL byte, the whole followed by a line feed.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (const char* fd = std::getenv("PRAXILUNE_TEST_SPEAKER_FD")) {
        std::string report;
        for (int i = 1; i < argc; ++i) {
            report.append(argv[i], std::strlen(argv[i]) + 1);
        }
        report += '\n';
        int out = std::atoi(fd);
        (void)!write(out, report.data(), report.size());
        close(out);
    }
    for (;;) {
        pause();
    }
}
