// Loading, saving and converting pictures of several sizes; the figures are
// bytes of pixel data per second.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench_files.h"
#include "bitmap/bmp_writer.h"
#include "convert/ras_to_bmp.h"
#include "ras/ras_loader.h"

namespace tolvane::bench {
namespace {

void SetPixelBytes(benchmark::State& state, int side) {
  state.SetBytesProcessed(state.iterations() * 2 * std::int64_t{side} * side);
}

void BM_LoadRasFile(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const std::string path = PictureFile(side);
  for (auto _ : state) {
    Bitmap565 bitmap;  // fresh each time, as a newly opened picture is
    LoadRasFile(path, bitmap);
    benchmark::DoNotOptimize(bitmap.Data());
  }
  SetPixelBytes(state, side);
}

void BM_SaveBmpFile(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  Bitmap565 bitmap;
  LoadRasFile(PictureFile(side), bitmap);
  const std::string out = OutputFile();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(out);  // a new file, not a replacement
    state.ResumeTiming();
    SaveBmpFile(bitmap, out);
  }
  SetPixelBytes(state, side);
}

void BM_ConvertRasFileToBmp(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const std::string path = PictureFile(side);
  const std::string out = OutputFile();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(out);
    state.ResumeTiming();
    ConvertRasFileToBmp(path, out);
  }
  SetPixelBytes(state, side);
}

BENCHMARK(BM_LoadRasFile)->Arg(512)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBmpFile)->Arg(512)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertRasFileToBmp)->Arg(512)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane::bench

BENCHMARK_MAIN();
