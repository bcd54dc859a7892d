// The stream settings as the user interface and the stream read and change them. Stored
// values are kept as given; the effective values replace unset ones with the defaults.

#include "app/app.h"
#include "core/logging.h"

namespace parlune {
namespace {

constexpr int kDefaultFPS = 15;
constexpr int kDefaultQuality = 60;
constexpr int kDefaultBitDepth = 32;

}  // namespace

ScreenConfig App::GetScreenConfig() {
  std::lock_guard lock(mu);
  return screenCfg;
}

void App::SetScreenConfig(int fps, int quality) {
  std::lock_guard lock(mu);
  screenCfg = {fps, quality};
}

int App::GetFPS() {
  std::lock_guard lock(mu);
  return screenCfg.FPS > 0 ? screenCfg.FPS : kDefaultFPS;
}

int App::GetQuality() {
  std::lock_guard lock(mu);
  return screenCfg.Quality > 0 ? screenCfg.Quality : kDefaultQuality;
}

void App::SetTargetHeight(int height) {
  {
    std::lock_guard lock(mu);
    targetHeight = height;
  }
  logf("[Screen] Target height set to %d", height);
}

int App::GetTargetHeight() {
  std::lock_guard lock(mu);
  return targetHeight;
}

void App::SetBitDepth(int depth) {
  {
    std::lock_guard lock(mu);
    bitDepth = depth;
  }
  logf("[Screen] Bit depth set to %d", depth);
}

int App::GetBitDepth() {
  std::lock_guard lock(mu);
  return bitDepth > 0 ? bitDepth : kDefaultBitDepth;
}

}  // namespace parlune
