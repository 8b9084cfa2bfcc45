// fuzz-<target>-replay --smoke SEED...
//
// A fuzz target's entry point run without libFuzzer, so that any compiler's build runs it in the test
// command: every seed (files, or the files of folders), then mutations of them (bytes changed, cut,
// repeated, inserted, spliced) drawn from a fixed random seed, at most 20,000 inputs or 10 s. A fault of
// the target ends the process; the exit code is 2 when no seed could be read. Without the sanitizers of
// the clang build (run.sh) it finds crashes and failed checks, not silent memory errors.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

constexpr int kMaxInputs = 20000;
constexpr qint64 kMaxMs = 10000;
constexpr qsizetype kMaxLength = 262144;

std::vector<QByteArray> readSeeds(const QStringList& paths)
{
    std::vector<QByteArray> seeds;
    for (const QString& path : paths) {
        QStringList files;
        if (QFileInfo(path).isDir()) {
            for (const QFileInfo& entry : QDir(path).entryInfoList(QDir::Files, QDir::Name)) {
                files << entry.filePath();
            }
        } else {
            files << path;
        }
        for (const QString& file : files) {
            QFile f(file);
            if (f.open(QIODevice::ReadOnly)) {
                seeds.push_back(f.read(kMaxLength));
            }
        }
    }
    return seeds;
}

QByteArray mutate(const std::vector<QByteArray>& seeds, std::mt19937& random)
{
    auto below = [&random](qsizetype n) { return n <= 0 ? 0 : static_cast<qsizetype>(random() % static_cast<quint32>(n)); };
    QByteArray input = seeds[static_cast<size_t>(below(static_cast<qsizetype>(seeds.size())))];
    const int steps = 1 + static_cast<int>(random() % 4);
    for (int step = 0; step < steps; ++step) {
        const qsizetype at = below(input.size() + 1);
        switch (random() % 5) {
        case 0: // bytes changed
            for (int i = 0; i < 8 && !input.isEmpty(); ++i) {
                input[below(input.size())] = static_cast<char>(random());
            }
            break;
        case 1: // cut
            input.truncate(at);
            break;
        case 2: // a slice repeated
            input.insert(at, input.mid(below(input.size()), 1 + below(64)).repeated(1 + below(8)));
            break;
        case 3: { // random bytes inserted
            QByteArray noise(1 + below(16), Qt::Uninitialized);
            for (char& c : noise) {
                c = static_cast<char>(random());
            }
            input.insert(at, noise);
            break;
        }
        default: { // spliced with another seed
            const QByteArray& other = seeds[static_cast<size_t>(below(static_cast<qsizetype>(seeds.size())))];
            input = input.left(at) + other.mid(below(other.size()));
            break;
        }
        }
    }
    return input.left(kMaxLength);
}

int run(const QByteArray& input)
{
    return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.constData()), static_cast<std::size_t>(input.size()));
}

} // namespace

int main(int argc, char** argv)
{
    QStringList paths;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) != "--smoke") {
            paths << QString::fromLocal8Bit(argv[i]);
        }
    }
    const std::vector<QByteArray> seeds = readSeeds(paths);
    if (seeds.empty()) {
        std::fprintf(stderr, "no seed could be read\n");
        return 2;
    }
    if (LLVMFuzzerInitialize) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    QElapsedTimer clock;
    clock.start();
    int inputs = 0;
    for (const QByteArray& seed : seeds) {
        run(seed);
        ++inputs;
    }
    std::mt19937 random(1);
    while (inputs < kMaxInputs && clock.elapsed() < kMaxMs) {
        run(mutate(seeds, random));
        ++inputs;
    }
    std::fprintf(stderr, "seeds=%zu\ninputs=%d\nseconds=%.3f\n", seeds.size(), inputs, static_cast<double>(clock.elapsed()) / 1000.0);
    return 0;
}
