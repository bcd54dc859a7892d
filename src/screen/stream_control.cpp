// Starting and stopping the application's screen stream, and the desktop frame sender
// that hands frames to the user interface.

#include "app/app.h"
#include "core/logging.h"
#include "identity/local_crypto.h"
#include "screen/stream.h"
#include "screen/stream_threads.h"
#include "screen/telemetry.h"

namespace parlune {

void App::startScreenStream() {
  FrameSender sender = [this](std::string_view frame) {
    // Chunking, back-pressure and the frame-start header are the interface's work.
    emit("screen:sendFrame", Json(base64Encode(frame)));
    return Status::success();
  };
  StatusCallback status = [this](const std::string& type, const std::string& message) {
    std::string text;
    try {
      text = Json(ScreenStreamStatus{type, message}).dump();
    } catch (const std::exception&) {
      return;  // not encodable (e.g. invalid UTF-8 in an error text)
    }
    emit("screen:status", Json(text));
  };
  startScreenStreamWithSender(std::move(sender), std::move(status));
}

void App::startScreenStreamWithSender(FrameSender sender, StatusCallback status) {
  auto cancel = std::make_shared<std::stop_source>();
  std::shared_ptr<ScreenStreamThreads> threads;
  {
    std::lock_guard lock(mu);
    if (screenCancel) screenCancel->request_stop();
    screenCancel = cancel;
    if (!screenStreamThreads) screenStreamThreads = std::make_shared<ScreenStreamThreads>();
    threads = screenStreamThreads;
  }

  StreamParams params;
  params.sender = std::move(sender);
  params.status = std::move(status);
  params.settings = {[this] { return GetFPS(); }, [this] { return GetQuality(); },
                     [this] { return GetTargetHeight(); }, [this] { return GetDisplayIndex(); },
                     [this] { return GetBitDepth(); }};
  params.capture = [display = platform().display,
                    capture = platform().capture](int index) -> CaptureOutcome {
    return captureScreen(display.get(), capture.get(), index);
  };
  params.telemetryPath = telemetryLogPath();

  threads->start([params = std::move(params),
                  cancelToken = cancel->get_token()](std::stop_token ownerGone) mutable {
    // Either the stream's own stop signal or the application object going ends it.
    std::stop_source stop;
    std::stop_callback onCancel(cancelToken, [&stop] { stop.request_stop(); });
    std::stop_callback onOwnerGone(ownerGone, [&stop] { stop.request_stop(); });
    runScreenStream(std::move(params), stop.get_token());
  });
}

void App::StopScreenStream() {
  std::lock_guard lock(mu);
  if (screenCancel) {
    screenCancel->request_stop();
    screenCancel.reset();
  }
}

}  // namespace parlune
