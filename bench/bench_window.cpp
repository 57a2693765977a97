// The window's side of showing a picture: repainting one 1280 x 1024
// viewport of pictures of several sizes, and opening a picture until it is
// painted. Runs on Qt's offscreen platform.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QRegion>

#include "app/application.h"
#include "app/image_view.h"
#include "app/tform1.h"
#include "bench_files.h"
#include "ras/ras_loader.h"

namespace tolvane::bench {
namespace {

constexpr QSize kViewport{1280, 1024};

void BM_RepaintViewport(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  TImageView view;
  Bitmap565 bitmap;
  LoadRasFile(PictureFile(side), bitmap);
  view.ShowPicture(std::move(bitmap));
  // The middle of the picture, as after scrolling there.
  const QRect shown =
      QRect(QPoint((side - kViewport.width()) / 2, (side - kViewport.height()) / 2), kViewport) &
      view.rect();
  QImage screen(shown.size(), QImage::Format_RGB32);
  const std::uint64_t converted_before = view.ConvertedPixels();
  for (auto _ : state) {
    view.render(&screen, QPoint(), QRegion(shown));
    benchmark::DoNotOptimize(screen.constBits());
  }
  const auto per_paint = (view.ConvertedPixels() - converted_before) / state.iterations();
  state.counters["converted_pixels"] = static_cast<double>(per_paint);
  state.SetBytesProcessed(state.iterations() * 2 * std::int64_t(shown.width()) * shown.height());
}

// What the open command does once the file is chosen.
void BM_OpenAndPaint(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const std::string path = PictureFile(side);
  TForm1 form;
  form.show();
  QApplication::processEvents();
  for (auto _ : state) {
    Bitmap565 loaded;
    LoadRasFile(path, loaded);
    form.Image1->ShowPicture(std::move(loaded));
  }
  state.SetBytesProcessed(state.iterations() * 2 * std::int64_t{side} * side);
}

void BM_LoadRasFileAlone(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const std::string path = PictureFile(side);
  for (auto _ : state) {
    Bitmap565 loaded;
    LoadRasFile(path, loaded);
    benchmark::DoNotOptimize(loaded.Data());
  }
  state.SetBytesProcessed(state.iterations() * 2 * std::int64_t{side} * side);
}

BENCHMARK(BM_RepaintViewport)
    ->Arg(512)
    ->Arg(4096)
    ->Arg(8192)
    ->Arg(16384)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRasFileAlone)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndPaint)->Arg(8192)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  tolvane::ConfigureApplication(application);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
