// Message boxes, as the manager's operations ask for them. The window shows
// them; tests answer them from a script.
#pragma once

#include <string>

namespace kvr::manager {

enum class MessageIcon { Warning, Critical, Information, Question };
enum class MessageButtons { Ok, YesNo, YesNoCancel };
enum class MessageAnswer { Ok, Yes, No, Cancel };

struct Message {
  std::string text;
  MessageIcon icon = MessageIcon::Warning;
};

class MessagePresenter {
 public:
  virtual ~MessagePresenter() = default;
  // Shows a box titled with the product name with the given buttons, and
  // gives the button the user pressed (Cancel also for the close box of a
  // box that has a Cancel button, No for one that has Yes and No only).
  virtual MessageAnswer Ask(const Message& message, MessageButtons buttons) = 0;
  // A box with an OK button.
  void Show(const Message& message) { Ask(message, MessageButtons::Ok); }
};

}  // namespace kvr::manager
