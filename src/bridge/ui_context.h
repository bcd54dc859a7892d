#pragma once
// What the window host gives the application: named events to the page, message dialogs
// shown by the page, and the functions that act on the window itself.
//
// Every function has a harmless default (window functions do nothing, a dialog fails), so
// a test double only overrides what its test looks at.

#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace parlune {

// A modal message dialog. type is "info", "warning", "error" or "question"; the answer is
// the label of the button the user chose.
struct MessageDialogOptions {
  std::string type = "info";
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // empty: one "OK" button
  std::string defaultButton;
  std::string cancelButton;
};

void to_json(Json& j, const MessageDialogOptions& options);

// The window of this process. Called from any thread.
class WindowFunctions {
 public:
  virtual ~WindowFunctions() = default;
  virtual void show() {}
  virtual void hide() {}
  virtual void setSize(int /*width*/, int /*height*/) {}
  virtual void setPosition(int /*x*/, int /*y*/) {}
  virtual void setMinSize(int /*width*/, int /*height*/) {}  // 0 x 0: no minimum
  virtual void setMaxSize(int /*width*/, int /*height*/) {}  // 0 x 0: no maximum
  virtual void setAlwaysOnTop(bool /*onTop*/) {}
  virtual void unfullscreen() {}
  virtual void unmaximise() {}
  virtual void unminimise() {}
  virtual void centre() {}
  // Starts dragging the window with the pointer, from a press on the page's handle.
  virtual void startMove() {}
  // Closes the window for good: the process runs shutdown and ends.
  virtual void quit() {}
};

class UIContext : public WindowFunctions {
 public:
  // Called without any App lock held, with a copy of the data; any thread.
  virtual void emit(const std::string& event, const Json& arg) = 0;
  // Shows the dialog in the page and waits for the user's answer (with a time-out).
  virtual Result<std::string> messageDialog(const MessageDialogOptions& /*options*/) {
    return Error("no window to show the dialog in");
  }
};

}  // namespace parlune
