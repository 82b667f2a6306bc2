// The manager's message boxes as real QMessageBoxes, titled with the
// product name.
#pragma once

#include "manager/model/messages.h"

class QWidget;

namespace kvr::manager::ui {

class QtMessagePresenter final : public MessagePresenter {
 public:
  // parent: the window the boxes are modal to; may be set once it exists.
  QWidget* parent = nullptr;
  MessageAnswer Ask(const Message& message, MessageButtons buttons) override;
};

}  // namespace kvr::manager::ui
