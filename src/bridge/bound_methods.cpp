/*
 * Builds the table through which the user interface calls the application by method name with a
 * JSON array of arguments. makeBoundMethodTable fills it with small lambdas that read their
 * arguments through argument(), call App or a free function, and turn the outcome into a
 * Result<Json>: a value, a JSON null where there is nothing to report, or an error text.
 * addSignalingMethods adds the signaling and directory part, with helpers for the common shapes.
 * The lambdas keep a reference to the App, so it must outlive the table. BoundMethodTable::call
 * looks a name up and runs its lambda.
 */
#include "bridge/bound_methods.h"

#include "app/app.h"
#include "core/go_format.h"
#include "core/settings.h"
#include "identity/local_crypto.h"
#include "local/service_password_link.h"
#include "local/widget_stats.h"
#include "screen/stream_figures.h"
#include "service/tray.h"
#include "session/audio_api.h"
#include "signaling/peer_refusal.h"

namespace parlune {
namespace {

// Reads argument i as T; a missing or mistyped argument is an error naming it.
template <typename T>
Result<T> argument(const Json& args, std::size_t i, const std::string& method) {
  // Arguments are positional, and a value that is not an array counts as having none. The index
  // starts at zero but the message counts from one: SendOffer called with a single text fails at i
  // = 1 with "SendOffer: missing argument 2". Arguments past those a method reads are ignored.
  if (!args.is_array() || i >= args.size()) {
    return Error(goFormat("%s: missing argument %d", method, i + 1));
  }
  // get throws when the JSON value cannot become T; the catch turns that into an ordinary error,
  // so a mistyped argument does not unwind through call().
  try {
    return args[i].get<T>();
  } catch (const std::exception&) {
    return Error(goFormat("%s: argument %d has the wrong type", method, i + 1));
  }
}

// Signaling, session state, ICE servers and the device directory.
void addSignalingMethods(BoundMethodTable& table, App& app) {
  using Text = std::string;
  // A method without arguments or result.
  const auto action = [&](const char* name, void (App::*method)()) {
    // The stored lambda outlives this helper, so it copies the member pointer and keeps only app
    // by reference.
    table.add(name, [&app, method](const Json&) -> Result<Json> {
      (app.*method)();
      return Json();
    });
  };
  // A method taking one text, without result.
  const auto textAction = [&](const char* name, void (App::*method)(const Text&)) {
    // name is kept as a bare pointer, so it must be a string literal or other text that lives as
    // long as the table.
    table.add(name, [&app, method, name](const Json& args) -> Result<Json> {
      auto text = argument<Text>(args, 0, name);
      if (!text.ok()) return Error(text.error());
      (app.*method)(text.value());
      return Json();
    });
  };
  // A send: peer code and JSON text, failing with the send's error.
  const auto send = [&](const char* name, Status (App::*method)(const Text&, const Text&)) {
    // Both texts are read before the send, so a call with a bad payload sends nothing. The App's
    // own error is passed on word for word, without the method name that argument errors carry.
    table.add(name, [&app, method, name](const Json& args) -> Result<Json> {
      auto peer = argument<Text>(args, 0, name);
      if (!peer.ok()) return Error(peer.error());
      auto payload = argument<Text>(args, 1, name);
      if (!payload.ok()) return Error(payload.error());
      if (Status sent = (app.*method)(peer.value(), payload.value()); !sent.ok()) {
        return Error(sent.error());
      }
      return Json();
    });
  };
  // Turns the directory that a change returns into the answer, so the page gets it without a
  // second call. The lambdas below copy this helper, because the local is gone by the time they
  // run.
  const auto directoryResult = [](Result<DeviceDirectory> directory) -> Result<Json> {
    if (!directory.ok()) return Error(directory.error());
    return Json(directory.value());
  };

  table.add("GetState", [&app](const Json&) -> Result<Json> { return Json(app.GetState()); });
  send("SendOffer", &App::SendOffer);
  send("SendAnswer", &App::SendAnswer);
  send("SendICECandidate", &App::SendICECandidate);
  send("SendSignalingError", &App::SendSignalingError);
  table.add("SetConnected", [&app](const Json& args) -> Result<Json> {
    auto peer = argument<Text>(args, 0, "SetConnected");
    if (!peer.ok()) return Error(peer.error());
    auto role = argument<Text>(args, 1, "SetConnected");
    if (!role.ok()) return Error(role.error());
    app.SetConnected(peer.value(), role.value());
    return Json();
  });
  action("Disconnect", &App::Disconnect);
  textAction("DisconnectPeer", &App::DisconnectPeer);
  table.add("RejectPeer", [&app](const Json& args) -> Result<Json> {
    auto peer = argument<Text>(args, 0, "RejectPeer");
    if (!peer.ok()) return Error(peer.error());
    rejectPeer(app, peer.value());
    return Json();
  });
  textAction("OnDataChannelOpen", &App::OnDataChannelOpen);
  textAction("OnDataChannelMessage", &App::OnDataChannelMessage);
  action("PauseSignaling", &App::PauseSignaling);
  action("ResumeSignaling", &App::ResumeSignaling);
  table.add("IsSignalingPaused",
            [&app](const Json&) -> Result<Json> { return Json(app.IsSignalingPaused()); });
  action("StopService", &App::StopService);
  // A directory that could not be read at start carries the reason, for the page to show.
  table.add("GetDeviceDirectory", [&app](const Json&) -> Result<Json> {
    // The loadError key is absent when there is no problem, so the page must test for its
    // presence; the directory itself is sent either way.
    Json directory(app.GetDeviceDirectory());
    if (const std::string problem = app.GetDeviceDirectoryProblem(); !problem.empty()) {
      directory["loadError"] = problem;
    }
    return directory;
  });
  table.add("SaveDevice", [&app, directoryResult](const Json& args) -> Result<Json> {
    auto code = argument<Text>(args, 0, "SaveDevice");
    if (!code.ok()) return Error(code.error());
    auto name = argument<Text>(args, 1, "SaveDevice");
    if (!name.ok()) return Error(name.error());
    return directoryResult(app.SaveDevice(code.value(), name.value()));
  });
  table.add("DeleteSavedDevice", [&app, directoryResult](const Json& args) -> Result<Json> {
    auto code = argument<Text>(args, 0, "DeleteSavedDevice");
    if (!code.ok()) return Error(code.error());
    return directoryResult(app.DeleteSavedDevice(code.value()));
  });
  table.add("GetICEConfig",
            [&app](const Json&) -> Result<Json> { return Json(app.GetICEConfig()); });
  table.add("SaveThemeSettings", [&app](const Json& args) -> Result<Json> {
    auto theme = argument<Text>(args, 0, "SaveThemeSettings");
    if (!theme.ok()) return Error(theme.error());
    if (Status saved = app.SaveThemeSettings(theme.value()); !saved.ok()) {
      return Error(saved.error());
    }
    return Json();
  });
  table.add("GetThemeSettings",
            [&app](const Json&) -> Result<Json> { return Json(app.GetThemeSettings()); });
}

}  // namespace

void BoundMethodTable::add(const std::string& name, BoundMethod method) {
  // A name registered twice keeps the later method without any notice, so names have to be unique
  // across makeBoundMethodTable and addSignalingMethods.
  methods_[name] = std::move(method);
}

// An unknown name comes back as an error result, and find leaves the table unchanged. The method
// runs on the caller's thread, and an exception it lets out passes through to the caller.
Result<Json> BoundMethodTable::call(const std::string& name, const Json& args) const {
  auto found = methods_.find(name);
  if (found == methods_.end()) return Error("unknown method " + name);
  return found->second(args);
}

// Lets a caller tell an unregistered name from a method that failed, which call() reports in the
// same form.
bool BoundMethodTable::has(const std::string& name) const {
  return methods_.count(name) > 0;
}

std::vector<std::string> BoundMethodTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, method] : methods_) out.push_back(name);
  return out;
}

// The returned table does not depend on this function's locals: the lambdas copy the helpers they
// need and refer only to app.
BoundMethodTable makeBoundMethodTable(App& app) {
  BoundMethodTable table;
  // The tray control window's own hide: the tray's next click shows it again.
  table.add("HideWindow", [&app](const Json&) -> Result<Json> {
    hideControlWindow(app);
    return Json();
  });
  table.add("GetRuntimeMode",
            [&app](const Json&) -> Result<Json> { return Json(app.GetRuntimeMode()); });
  table.add("Greet", [&app](const Json& args) -> Result<Json> {
    auto name = argument<std::string>(args, 0, "Greet");
    if (!name.ok()) return Error(name.error());
    return Json(app.Greet(name.value()));
  });
  table.add("ClientLog", [&app](const Json& args) -> Result<Json> {
    auto text = argument<std::string>(args, 0, "ClientLog");
    if (!text.ok()) return Error(text.error());
    app.ClientLog(text.value());
    return Json();
  });
  table.add("GetUseCorvaneCodec",
            [&app](const Json&) -> Result<Json> { return Json(app.GetUseCorvaneCodec()); });
  table.add("SetUseCorvaneCodec", [&app](const Json& args) -> Result<Json> {
    auto enabled = argument<bool>(args, 0, "SetUseCorvaneCodec");
    if (!enabled.ok()) return Error(enabled.error());
    // The outcome is a Status, so a setting that could not be saved reaches the page as an error
    // instead of looking accepted.
    if (Status saved = app.SetUseCorvaneCodec(enabled.value()); !saved.ok()) {
      return Error(saved.error());
    }
    return Json();
  });

  // host sound
  table.add("GetAudioDevices", [&app](const Json&) -> Result<Json> {
    auto devices = app.GetAudioDevices();
    if (!devices.ok()) return Error(devices.error());
    return Json(devices.value());
  });
  // Passed on without a Json(...) wrapper: what the App returns here already converts to the
  // result type.
  table.add("GetAudioSettings",
            [&app](const Json&) -> Result<Json> { return app.GetAudioSettings(); });
  // The order is disabled flag, input, output, source. All four are read before anything is saved,
  // so a short call changes nothing: [true, "a", "b"] stops with "SaveAudioSettings: missing
  // argument 4".
  table.add("SaveAudioSettings", [&app](const Json& args) -> Result<Json> {
    auto disabled = argument<bool>(args, 0, "SaveAudioSettings");
    if (!disabled.ok()) return Error(disabled.error());
    auto input = argument<std::string>(args, 1, "SaveAudioSettings");
    if (!input.ok()) return Error(input.error());
    auto output = argument<std::string>(args, 2, "SaveAudioSettings");
    if (!output.ok()) return Error(output.error());
    auto source = argument<std::string>(args, 3, "SaveAudioSettings");
    if (!source.ok()) return Error(source.error());
    Status saved =
        app.SaveAudioSettings(disabled.value(), input.value(), output.value(), source.value());
    if (!saved.ok()) return Error(saved.error());
    return Json();
  });
  table.add("ToggleAudioStream", [&app](const Json&) -> Result<Json> {
    app.ToggleAudioStream();
    return Json();
  });

  // remote input
  table.add("HandleRemoteInput", [&app](const Json& args) -> Result<Json> {
    auto json = argument<std::string>(args, 0, "HandleRemoteInput");
    if (!json.ok()) return Error(json.error());
    Status handled = app.HandleRemoteInput(json.value());
    if (!handled.ok()) return Error(handled.error());
    return Json();
  });

  // ---- screen stream ----
  table.add("GetDisplayIndex",
            [&app](const Json&) -> Result<Json> { return Json(app.GetDisplayIndex()); });
  // Only presence and type are checked here, so the number reaches the App as the page sent it.
  // The same holds for the other number setters below.
  table.add("SetDisplayIndex", [&app](const Json& args) -> Result<Json> {
    auto index = argument<int>(args, 0, "SetDisplayIndex");
    if (!index.ok()) return Error(index.error());
    app.SetDisplayIndex(index.value());
    return Json();
  });
  table.add("GetDisplayInfo",
            [&app](const Json&) -> Result<Json> { return Json(app.GetDisplayInfo()); });
  table.add("GetScreenConfig",
            [&app](const Json&) -> Result<Json> { return Json(app.GetScreenConfig()); });
  // The frame rate comes first, the quality second; both must be readable before the App is
  // called, so a bad second value does not leave the first one applied.
  table.add("SetScreenConfig", [&app](const Json& args) -> Result<Json> {
    auto fps = argument<int>(args, 0, "SetScreenConfig");
    if (!fps.ok()) return Error(fps.error());
    auto quality = argument<int>(args, 1, "SetScreenConfig");
    if (!quality.ok()) return Error(quality.error());
    app.SetScreenConfig(fps.value(), quality.value());
    return Json();
  });
  table.add("GetFPS", [&app](const Json&) -> Result<Json> { return Json(app.GetFPS()); });
  table.add("GetQuality", [&app](const Json&) -> Result<Json> { return Json(app.GetQuality()); });
  table.add("GetTargetHeight",
            [&app](const Json&) -> Result<Json> { return Json(app.GetTargetHeight()); });
  table.add("SetTargetHeight", [&app](const Json& args) -> Result<Json> {
    auto height = argument<int>(args, 0, "SetTargetHeight");
    if (!height.ok()) return Error(height.error());
    app.SetTargetHeight(height.value());
    return Json();
  });
  table.add("GetBitDepth", [&app](const Json&) -> Result<Json> { return Json(app.GetBitDepth()); });
  table.add("SetBitDepth", [&app](const Json& args) -> Result<Json> {
    auto depth = argument<int>(args, 0, "SetBitDepth");
    if (!depth.ok()) return Error(depth.error());
    app.SetBitDepth(depth.value());
    return Json();
  });
  table.add("StopScreenStream", [&app](const Json&) -> Result<Json> {
    app.StopScreenStream();
    return Json();
  });

  // desktop sessions: the system clipboard of this window's display, which the viewer
  // keeps in step with the host's
  table.add("runtime:ClipboardGetText", [&app](const Json&) -> Result<Json> {
    // The platform may have no clipboard, and then this pointer is null; each method that touches
    // the clipboard tests it on every call before use.
    const auto& clipboard = app.platform().clipboard;
    if (!clipboard) return Error("clipboard unavailable");
    auto text = clipboard->getText();
    if (!text.ok()) return Error(text.error());
    return Json(text.value());
  });
  // a picture on the clipboard as base64 of its PNG bytes; null when it holds none
  table.add("runtime:ClipboardGetPng", [&app](const Json&) -> Result<Json> {
    const auto& clipboard = app.platform().clipboard;
    if (!clipboard) return Error("clipboard unavailable");
    // Three outcomes are kept apart: a failed read is an error, no picture is a null answer, and a
    // picture is text. The test for no picture must come before the dereference below.
    auto png = clipboard->getPng();
    if (!png.ok()) return Error(png.error());
    if (!png.value()) return Json();
    // JSON has no byte type, so the bytes travel as base64, which makes them a third longer: 3000
    // bytes become 4000 characters.
    return Json(base64Encode(*png.value()));
  });
  table.add("runtime:ClipboardSetPng", [&app](const Json& args) -> Result<Json> {
    auto encoded = argument<std::string>(args, 0, "runtime:ClipboardSetPng");
    if (!encoded.ok()) return Error(encoded.error());
    // Decoding comes first, so malformed base64 leaves the clipboard as it was. The method name is
    // put in front of the error, as argument() does for its own.
    auto png = base64Decode(encoded.value());
    if (!png.ok()) return Error("runtime:ClipboardSetPng: " + png.error());
    const auto& clipboard = app.platform().clipboard;
    if (!clipboard) return Error("clipboard unavailable");
    if (Status set = clipboard->setPng(png.value()); !set.ok()) return Error(set.error());
    return Json();
  });
  // the largest clipboard content a session sends or takes (the viewer's part of the rule
  // the hosts keep with CLIPBOARD_MAX_BYTES)
  table.add("runtime:ClipboardMaxBytes",
            [](const Json&) -> Result<Json> { return Json(settings().clipboardMaxBytes); });
  table.add("runtime:ClipboardSetText", [&app](const Json& args) -> Result<Json> {
    auto text = argument<std::string>(args, 0, "runtime:ClipboardSetText");
    if (!text.ok()) return Error(text.error());
    const auto& clipboard = app.platform().clipboard;
    if (!clipboard) return Error("clipboard unavailable");
    if (Status set = clipboard->setText(text.value()); !set.ok()) return Error(set.error());
    return Json();
  });

  // widgets and their owner's control server
  table.add("OpenWidget", [&app](const Json&) -> Result<Json> {
    if (Status opened = app.OpenWidget(); !opened.ok()) return Error(opened.error());
    return Json();
  });
  table.add("WidgetAction", [&app](const Json& args) -> Result<Json> {
    auto action = argument<std::string>(args, 0, "WidgetAction");
    if (!action.ok()) return Error(action.error());
    if (Status done = app.WidgetAction(action.value()); !done.ok()) return Error(done.error());
    return Json();
  });
  table.add("GetWidgetParentState", [&app](const Json&) -> Result<Json> {
    auto state = app.GetWidgetParentState();
    if (!state.ok()) return Error(state.error());
    return Json(state.value());
  });
  table.add("GetWidgetParentStats", [&app](const Json&) -> Result<Json> {
    auto figures = widgetOwnerStreamFigures(app);
    if (!figures.ok()) return Error(figures.error());
    return Json(figures.value());
  });
  // The desktop host page's figures of the last second, for its session widget.
  table.add("ReportStreamStats", [&app](const Json& args) -> Result<Json> {
    auto fps = argument<int>(args, 0, "ReportStreamStats");
    if (!fps.ok()) return Error(fps.error());
    auto kb = argument<int>(args, 1, "ReportStreamStats");
    if (!kb.ok()) return Error(kb.error());
    hostPageStreamFigures().report(fps.value(), kb.value());
    return Json();
  });
  table.add("PollWidgetICE", [&app](const Json& args) -> Result<Json> {
    auto peer = argument<std::string>(args, 0, "PollWidgetICE");
    if (!peer.ok()) return Error(peer.error());
    auto candidates = app.PollWidgetICE(peer.value());
    if (!candidates.ok()) return Error(candidates.error());
    return Json(candidates.value());
  });

  // signaling, identity and device directory
  addSignalingMethods(table, app);

  // updates and installation
  table.add("CheckUpdate", [&app](const Json&) -> Result<Json> { return Json(app.CheckUpdate()); });
  table.add("StartUpdate", [&app](const Json&) -> Result<Json> {
    if (Status started = app.StartUpdate(); !started.ok()) return Error(started.error());
    return Json();
  });
  table.add("GetCheckUpdates",
            [&app](const Json&) -> Result<Json> { return Json(app.GetCheckUpdates()); });
  table.add("SetCheckUpdates", [&app](const Json& args) -> Result<Json> {
    auto enabled = argument<bool>(args, 0, "SetCheckUpdates");
    if (!enabled.ok()) return Error(enabled.error());
    if (Status saved = app.SetCheckUpdates(enabled.value()); !saved.ok()) {
      return Error(saved.error());
    }
    return Json();
  });
  table.add("IsPortable", [&app](const Json&) -> Result<Json> { return Json(app.IsPortable()); });
  table.add("StartInstallation", [&app](const Json&) -> Result<Json> {
    if (Status started = app.StartInstallation(); !started.ok()) return Error(started.error());
    return Json();
  });

  // service password: root uses its file, a session's user asks the service
  const auto serviceSocket = [&app] {
    // A tray or widget was handed its owner's socket; the desktop program's own socket
    // in that field is its own server's.
    std::string handedOver;
    if (app.widgetMode) {
      // widgetControlSocket is read under app.mu, as ProcessLifecycle::startup does too. The copy
      // lets the lock go before serviceControlSocketFor runs.
      std::lock_guard lock(app.mu);
      handedOver = app.widgetControlSocket;
    }
    return serviceControlSocketFor(handedOver);
  };
  // Unlike in the setter below, a failure here is an error result, since text in the answer would
  // be taken for the password.
  table.add("GetServicePassword", [serviceSocket](const Json&) -> Result<Json> {
    auto password = servicePasswordForThisUser(serviceSocket());
    if (!password.ok()) return Error(password.error());
    return Json(password.value());
  });
  table.add("SetServicePassword", [serviceSocket](const Json& args) -> Result<Json> {
    auto password = argument<std::string>(args, 0, "SetServicePassword");
    if (!password.ok()) return Error(password.error());
    // Empty text on success, else the message the dialog shows.
    Status saved = setServicePasswordForThisUser(password.value(), serviceSocket());
    // A failed save is thus a successful call whose text is the message, so the page must test for
    // empty text and not only for an error. A missing or mistyped argument still fails the call
    // itself.
    return Json(saved.ok() ? std::string() : saved.error());
  });
  return table;
}

}  // namespace parlune
