// The pack index: building it for 100 packs of 200,000 entries in all,
// beside one bare sequential read of the same index bytes, and lookups of
// names that exist and names that do not.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "platform/files.h"
#include "resource/resource_file.h"
#include "support/pack_builder.h"

namespace {

// Measures how long the engine takes to index many packs and to find names in that index. Shared()
// writes the packs to a temporary folder once and maps an engine path onto it; BM_BareIndexRead
// sets the lower bound by only reading the index bytes. The lookup benchmarks call LoadPackIndex()
// themselves before timing, so they do not depend on the build benchmark having run.
constexpr int kPacks = 100;
constexpr int kEntriesPerPack = 2000;

struct Fixture {
    std::filesystem::path host;
    std::vector<std::string> names;
    std::vector<std::string> packPaths;  // engine paths
    Fixture() {
        // The random suffix keeps two runs at the same time out of each other's folder.
        host = std::filesystem::temp_directory_path() / ("bench-pack-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(host);
        plat::SetEngineRoot("c:\\benchgame", host.string());
        g_exeFolder = "c:\\benchgame\\";
        packbuild::PackOptions options;
        options.repairTrailer = false;
        for (int p = 0; p < kPacks; ++p) {
            std::vector<packbuild::PackFileInput> files(kEntriesPerPack);
            for (int i = 0; i < kEntriesPerPack; ++i) {
                // Numbers run on across packs, so no name occurs twice: pack 3, entry 5 is
                // ev_6005.png in folder ev3.
                files[i].name = "cg\\ev" + std::to_string(p) + "\\ev_" + std::to_string(p * kEntriesPerPack + i) + ".png";
                names.push_back(files[i].name);
            }
            std::string file = "pack" + std::to_string(p) + ".tpf";
            packbuild::WriteHostFile((host / file).string(), packbuild::BuildPack(files, options).bytes);
            packPaths.push_back(g_exeFolder + file);
        }
        // Comes after the last pack is written, so a listing cached earlier cannot hide the new
        // files.
        plat::InvalidateListingCache();
        // Lookups then jump between packs instead of following the order of building. The fixed
        // seed repeats the same order in every run.
        std::shuffle(names.begin(), names.end(), std::mt19937(1));
    }
    ~Fixture() {
        // The error code form does not throw on a failed removal, which matters inside a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(host, ec);
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// What any index build has to do at least: open each pack and read its index.
void BM_BareIndexRead(benchmark::State& state) {
    Fixture& f = Shared();
    // Kept outside the loop so that its memory is reused and allocation hardly shows in the
    // baseline.
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& path : f.packPaths) {
            plat::File file;
            file.Open(path, plat::OpenMode::Read);
            uint8_t header[32];
            file.Read(header, sizeof header);
            // Bytes 12 to 15 hold the index size, lowest byte first: 00 90 01 00 gives 0x19000, or
            // 102,400. The index follows the 32-byte header directly, so the next read needs no
            // seek.
            uint32_t size = uint32_t(header[12]) | uint32_t(header[13]) << 8 | uint32_t(header[14]) << 16 |
                            uint32_t(header[15]) << 24;
            buffer.resize(size);
            total += static_cast<size_t>(file.Read(buffer.data(), size));
        }
        benchmark::DoNotOptimize(total);
    }
}

void BM_LoadPackIndex(benchmark::State& state) {
    Shared();
    for (auto _ : state) {
        g_packedMode = 0;
        // An index without exactly 200,000 entries is reported as an error, so an incomplete build
        // cannot pass for a fast one.
        if (LoadPackIndex() != 0 || g_packEntryCount != kPacks * kEntriesPerPack) state.SkipWithError("build failed");
    }
}

void BM_LookupExisting(benchmark::State& state) {
    Fixture& f = Shared();
    LoadPackIndex();
    size_t i = 0;
    for (auto _ : state) {
        ResourceFile rec;
        benchmark::DoNotOptimize(FindInPackIndex(rec, f.names[i]));
        if (++i == f.names.size()) i = 0;
    }
}

void BM_LookupMissing(benchmark::State& state) {
    Fixture& f = Shared();
    LoadPackIndex();
    std::vector<std::string> missing;
    // Each missing name is a real one with a suffix, so it looks like a stored name up to its very
    // end. The strings are made before timing starts.
    for (size_t k = 0; k < 4096; ++k) missing.push_back(f.names[k] + ".missing");
    size_t i = 0;
    for (auto _ : state) {
        ResourceFile rec;
        benchmark::DoNotOptimize(FindInPackIndex(rec, missing[i]));
        // The mask works because 4096 is a power of two: after 4095 the index returns to 0.
        i = (i + 1) & 4095;
    }
}

BENCHMARK(BM_BareIndexRead)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_LoadPackIndex)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_LookupExisting)->Unit(benchmark::kNanosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_LookupMissing)->Unit(benchmark::kNanosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
