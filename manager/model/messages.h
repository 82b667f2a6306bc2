// Message boxes, as the manager's operations ask for them. The window shows
// them; tests answer them from a script.
#pragma once

#include <string>
#include <utility>

namespace kvr::manager {

enum class MessageIcon { Warning, Critical, Information, Question };
enum class MessageButtons { Ok, YesNo, YesNoCancel };
enum class MessageAnswer { Ok, Yes, No, Cancel };

struct Message {
  Message() = default;
  Message(std::string t, MessageIcon i = MessageIcon::Warning, std::string ti = {})
      : text(std::move(t)), icon(i), title(std::move(ti)) {}
  std::string text;
  MessageIcon icon = MessageIcon::Warning;
  std::string title;  // "" for the product name
};

class MessagePresenter {
 public:
  virtual ~MessagePresenter() = default;
  // Shows a box titled with the product name (or the message's own title)
  // with the given buttons, and
  // gives the button the user pressed (Cancel also for the close box of a
  // box that has a Cancel button, No for one that has Yes and No only).
  virtual MessageAnswer Ask(const Message& message, MessageButtons buttons) = 0;
  // A box with an OK button.
  void Show(const Message& message) { Ask(message, MessageButtons::Ok); }
};

}  // namespace kvr::manager
