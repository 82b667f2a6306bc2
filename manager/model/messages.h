// Message boxes, as the manager's operations ask for them. The window shows
// them; tests answer them from a script.
#pragma once

#include <string>

namespace kvr::manager {

enum class MessageIcon { Warning, Critical, Information, Question };

struct Message {
  std::string text;
  MessageIcon icon = MessageIcon::Warning;
};

class MessagePresenter {
 public:
  virtual ~MessagePresenter() = default;
  // Shows a box titled with the product name, with an OK button.
  virtual void Show(const Message& message) = 0;
};

}  // namespace kvr::manager
