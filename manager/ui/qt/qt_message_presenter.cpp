/*
 * Shows a manager message as a modal QMessageBox. Carriage returns become newlines, an empty title
 * falls back to the product name, and the button set is chosen from the request. The button the
 * user pressed is then mapped back to the manager's own answer type.
 */
#include "manager/ui/qt/qt_message_presenter.h"

#include <QMessageBox>
#include <QString>

#include "manager/model/instance.h"

namespace kvr::manager::ui {

namespace {

QMessageBox::Icon IconFor(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Critical: return QMessageBox::Critical;
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::Warning: break;
  }
  // Warning leaves the switch and lands here, so every path returns an icon.
  return QMessageBox::Warning;
}

}  // namespace

MessageAnswer QtMessagePresenter::Ask(const Message& message, MessageButtons buttons) {
  // The messages break their lines with a lone carriage return.
  QString text = QString::fromStdString(message.text);
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  const QString title = QString::fromStdString(message.title.empty() ? std::string(kProductName) : message.title);
  QMessageBox box(IconFor(message.icon), title, text, QMessageBox::NoButton, parent);
  switch (buttons) {
    case MessageButtons::Ok:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case MessageButtons::YesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setEscapeButton(QMessageBox::No);
      break;
    case MessageButtons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      box.setEscapeButton(QMessageBox::Cancel);
      break;
  }
  switch (box.exec()) {
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    case QMessageBox::Cancel: return MessageAnswer::Cancel;
    // QMessageBox::Ok and any other result land here: Ok for an Ok-only box, Cancel for the other
    // button sets.
    default: return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
  }
}

}  // namespace kvr::manager::ui
