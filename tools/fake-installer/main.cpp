// fake-installer: stands in for the privileged package installer in the updater's tests.
//
//   fake-installer [--exit N] [--stdout TEXT] [--stderr TEXT] [--flood BYTES] [--record FILE] [--] ARGS...
//
// Writes TEXT to its streams (and BYTES more of filler to each, to test that a large output cannot
// block the caller), records ARGS to FILE separated by NUL bytes (so a test sees exactly which argv
// elements arrived, whatever they contain), and exits with N (0 by default). Without --record it records
// to $FAKE_INSTALLER_RECORD when that is set, so it can also stand in for the application that a
// relaunch starts without arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void flood(std::FILE* stream, long bytes)
{
    const std::string line(79, 'x');
    while (bytes > 0) {
        const long n = bytes < 80 ? bytes : 80;
        std::fwrite(line.data(), 1, static_cast<size_t>(n - 1), stream);
        std::fputc('\n', stream);
        bytes -= n;
    }
}

} // namespace

int main(int argc, char** argv)
{
    int exitCode = 0;
    long floodBytes = 0;
    const char* out = nullptr;
    const char* err = nullptr;
    const char* record = nullptr;
    std::vector<std::string> rest;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--exit" && hasValue) {
            exitCode = std::atoi(argv[++i]);
        } else if (options && a == "--stdout" && hasValue) {
            out = argv[++i];
        } else if (options && a == "--stderr" && hasValue) {
            err = argv[++i];
        } else if (options && a == "--flood" && hasValue) {
            floodBytes = std::atol(argv[++i]);
        } else if (options && a == "--record" && hasValue) {
            record = argv[++i];
        } else {
            options = false;
            rest.push_back(a);
        }
    }
    if (!record) {
        record = std::getenv("FAKE_INSTALLER_RECORD");
    }
    if (record) {
        if (std::FILE* f = std::fopen(record, "wb")) {
            for (const std::string& a : rest) {
                std::fwrite(a.data(), 1, a.size(), f);
                std::fputc('\0', f);
            }
            std::fclose(f);
        }
    }
    flood(stdout, floodBytes);
    flood(stderr, floodBytes);
    if (out) {
        std::fputs(out, stdout);
    }
    if (err) {
        std::fputs(err, stderr);
    }
    return exitCode;
}
