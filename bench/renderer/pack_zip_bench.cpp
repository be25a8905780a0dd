// Loading a 4 MiB texture from a pack archive, as a ratio to the least the load must do in the
// same run: for a stored entry, memcpy and zlib's crc32 of the same bytes (goal: 1.2); for a
// deflate entry, zlib inflating the same raw stream and crc32 (goal: 1.1).
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "fixtures/pack_generator.h"
#include "fixtures/temp_folder.h"
#include "prism/file_system_zip.h"

namespace {

using Clock = std::chrono::steady_clock;
// 4u << 20 is 4,194,304 bytes, both the entry size and every buffer size below.
constexpr size_t Bytes = 4u << 20;

// Texture-like bytes: smooth runs with noise, so deflate has work to do in both directions.
std::vector<uint8_t> textureBytes() {
    // Each byte is i / 64 plus 0 to 7 of noise from a linear congruential generator, so values
    // rise by one every 64 bytes and wrap every 16,384 bytes.
    std::vector<uint8_t> bytes(Bytes);
    uint32_t noise = 12345;
    for (size_t i = 0; i < Bytes; i++) {
        noise = noise * 1103515245u + 12345u;
        bytes[i] = uint8_t((i / 64) + ((noise >> 16) & 7));
    }
    return bytes;
}

// Negative window bits give a raw deflate stream with no zlib header or trailer, the form a zip
// entry stores.
std::vector<uint8_t> rawDeflate(const std::vector<uint8_t> &data) {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the output for the worst case, so one Z_FINISH call can finish, and the
    // vector is then cut to total_out.
    std::vector<uint8_t> out(deflateBound(&zs, uLong(data.size())));
    zs.next_in = const_cast<Bytef *>(data.data());
    zs.avail_in = uInt(data.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Inflates a raw stream in one Z_FINISH call into the caller's buffer, which must already be sized
// to the uncompressed length.
void rawInflate(const std::vector<uint8_t> &stream, std::vector<uint8_t> &out) {
    z_stream zs{};
    inflateInit2(&zs, -MAX_WBITS);
    zs.next_in = const_cast<Bytef *>(stream.data());
    zs.avail_in = uInt(stream.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
}

// Writes a one-entry pack with the given zip method, opens it, then alternates timing the pack's
// load with the baseline of the same bytes.
void loadAgainstBaseline(benchmark::State &state, uint16_t method, const char *counter) {
    const std::vector<uint8_t> data = textureBytes();
    vurk::test::TempFolder folder("pack-bench");
    vurk::test::write_bytes(folder / "pack.zip", vurk::test::writePackZip({{"texture.dds", data}}, method));
    std::string error;
    auto pack = Prism::FileSystemZip::open(folder / "pack.zip", "", error);
    if (pack == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    // Only the deflate case needs a stream to inflate; the stored baseline copies data directly.
    const std::vector<uint8_t> stream = method == 8 ? rawDeflate(data) : std::vector<uint8_t>();
    std::vector<uint8_t> loaded(Bytes), baseline(Bytes);
    double loadSeconds = 0, baselineSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        // A failed load stops the benchmark, since the timing would no longer cover a full load.
        if (!pack->load("texture.dds", loaded.data(), loaded.size())) {
            state.SkipWithError("the entry did not load");
            return;
        }
        benchmark::DoNotOptimize(loaded.data());
        loadSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        if (method == 8) rawInflate(stream, baseline);
        else std::memcpy(baseline.data(), data.data(), Bytes);
        // Both baselines end with the crc32 over all 4 MiB, and keeping the result stops it being
        // optimised away.
        uLong crc = crc32(0, baseline.data(), uInt(Bytes));
        benchmark::DoNotOptimize(crc);
        benchmark::DoNotOptimize(baseline.data());
        baselineSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    // A zero baseline time reports 0; the counter name tells the two methods apart.
    state.counters[counter] = baselineSeconds > 0 ? loadSeconds / baselineSeconds : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Bytes));
}

// Method 0 is a stored zip entry and method 8 a deflate entry.
void BM_StoredEntryVsMemcpyCrc(benchmark::State &state) { loadAgainstBaseline(state, 0, "load_to_memcpy_crc32"); }
void BM_DeflateEntryVsInflateCrc(benchmark::State &state) { loadAgainstBaseline(state, 8, "load_to_inflate_crc32"); }

BENCHMARK(BM_StoredEntryVsMemcpyCrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflateEntryVsInflateCrc)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
