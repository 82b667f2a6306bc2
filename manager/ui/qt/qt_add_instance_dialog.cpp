/*
 * Builds the Add New Instance dialog as a top-level window and mirrors the logic's addDialog
 * controls in it. Typed text goes straight to SetAddDialogText. The buttons, the close box, Escape
 * and focus on the port box go through handle_, which runs the logic's event and redraws the whole
 * manager. Render draws the fields while rendering_ is set, so the change signals it raises don't
 * feed the same text back. It shows the dialog only while addDialog holds a value.
 */
#include "manager/ui/qt/qt_add_instance_dialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "manager/ui/captions.h"
#include "manager/ui/qt/qt_controls.h"
#include "manager/ui/qt/qt_main_window.h"

namespace kvr::manager::ui {

// It is built with no parent, so it is a window of its own, and the main window deletes it.
QtAddInstanceDialog::QtAddInstanceDialog(MainWindow& logic, std::function<void(std::function<void()>)> handle)
    : QDialog(nullptr), logic_(logic), handle_(std::move(handle)) {
  setObjectName(QStringLiteral("AddNewInstance"));
  setWindowTitle(QString::fromUtf8(captions::AddNewInstanceCaption));
  // A fixed single border without minimise or maximise buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(captions::AddDialogWidth, captions::AddDialogHeight);
  setFont(ManagerFont(8.25, false));
  auto label = [this](const char* name, const char* text, int x, int y, int w) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setObjectName(QString::fromUtf8(name));
    l->setGeometry(x, y, w, 20);
  };
  label("NewInstanceNameLabel", "Instance Name:", 12, 14, 110);
  label("Label1", "(Max 20 Characters)", 12, 32, 126);
  label("TCPPortLabel", "TCP Port Number:", 12, 62, 110);
  label("SerialPortLabel", "Serial Port", 12, 92, 110);
  InstanceNameTextBox_ = new QLineEdit(this);
  InstanceNameTextBox_->setObjectName(QStringLiteral("InstanceNameTextBox"));
  InstanceNameTextBox_->setGeometry(140, 12, 168, 24);
  InstanceNameTextBox_->setMaxLength(static_cast<int>(kMaxNameLength));
  TCPportTextBox_ = new QLineEdit(this);
  TCPportTextBox_->setObjectName(QStringLiteral("TCPportTextBox"));
  TCPportTextBox_->setGeometry(140, 60, 70, 24);
  TCPportTextBox_->setMaxLength(static_cast<int>(kMaxPortLength));
  TCPportTextBox_->setToolTip(QString::fromUtf8(captions::TCPportNumberTextBoxTip));
  SerialPortComboBox_ = new QComboBox(this);
  SerialPortComboBox_->setObjectName(QStringLiteral("SerialPortComboBox"));
  SerialPortComboBox_->setGeometry(140, 90, 100, 24);
  SerialPortComboBox_->installEventFilter(this);
  auto* create = new QPushButton(QStringLiteral("Create Instance"), this);
  create->setObjectName(QStringLiteral("CreateInstanceCmdBtn"));
  create->setGeometry(12, 124, 130, 28);
  // Neither button becomes the default, so Enter in a field presses neither Create Instance nor
  // Cancel.
  create->setAutoDefault(false);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("CancelCmdBtn"));
  cancel->setGeometry(178, 124, 130, 28);
  cancel->setAutoDefault(false);

  // These edits skip handle_, so a keystroke updates the logic without redrawing the manager.
  connect(InstanceNameTextBox_, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (!rendering_) SetAddDialogText(logic_, AddField::InstanceNameTextBox, t.toStdString());
  });
  connect(TCPportTextBox_, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (!rendering_) SetAddDialogText(logic_, AddField::TCPportTextBox, t.toStdString());
  });
  connect(SerialPortComboBox_, &QComboBox::currentTextChanged, this, [this](const QString& t) {
    if (!rendering_) SetAddDialogText(logic_, AddField::SerialPortComboBox, t.toStdString());
  });
  connect(create, &QPushButton::clicked, this, [this] { handle_([this] { OnCreateInstanceClick(logic_); }); });
  connect(cancel, &QPushButton::clicked, this, [this] { handle_([this] { CloseAddDialog(logic_); }); });
}

void QtAddInstanceDialog::Render() {
  if (!logic_.addDialog) {
    if (isVisible()) hide();
    return;
  }
  rendering_ = true;
  const AddNewInstanceControls& d = *logic_.addDialog;
  Draw(InstanceNameTextBox_, d.InstanceNameTextBox);
  Draw(TCPportTextBox_, d.TCPportTextBox);
  Draw(SerialPortComboBox_, d.SerialPortComboBox);
  rendering_ = false;
  // Centring, showing and focusing the name box happen only when the dialog first appears, not on
  // each redraw.
  if (!isVisible()) {
    CentreOnScreen(this);
    show();
    InstanceNameTextBox_->setFocus();
  }
}

void QtAddInstanceDialog::closeEvent(QCloseEvent* event) {
  // The logic is told only while its dialog is still open; the event is accepted either way.
  if (logic_.addDialog) handle_([this] { CloseAddDialog(logic_); });
  event->accept();
}

void QtAddInstanceDialog::reject() {
  // Escape does not hide the dialog directly: CloseAddDialog clears addDialog, and the Render that
  // follows hides it.
  if (logic_.addDialog) handle_([this] { CloseAddDialog(logic_); });
}

bool QtAddInstanceDialog::eventFilter(QObject* watched, QEvent* event) {
  // Focus entering the port box lets the logic refresh its port list; focus that arrives while
  // Render writes the fields is ignored.
  if (watched == SerialPortComboBox_ && event->type() == QEvent::FocusIn && !rendering_) {
    handle_([this] { OnAddDialogSerialPortGotFocus(logic_); });
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace kvr::manager::ui
