/*
 * Builds the About dialog from AboutBoxContent at fixed positions and ties its visibility to the
 * logic's aboutOpen flag. The OK button, the close box and Escape all go through handle_, which
 * runs CloseAbout or OnWebButtonClick on the shared MainWindow and then redraws. Render then hides
 * or shows the dialog, so the widget never hides itself directly.
 */
#include "manager/ui/qt/qt_about_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

#include "manager/ui/captions.h"
#include "manager/ui/qt/qt_controls.h"
#include "manager/ui/qt/qt_main_window.h"

namespace kvr::manager::ui {

namespace {

// The labels break their lines with a lone carriage return.
QString Lines(const std::string& text) {
  QString q = QString::fromStdString(text);
  // A carriage return followed by a newline thus becomes two newlines, which shows as a blank line
  // in the label.
  q.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return q;
}

QLabel* Label(QWidget* parent, const char* name, const std::string& text, int x, int y, int w, int h) {
  auto* l = new QLabel(Lines(text), parent);
  l->setObjectName(QString::fromUtf8(name));
  l->setGeometry(x, y, w, h);
  return l;
}

}  // namespace

QtAboutWindow::QtAboutWindow(QWidget* parent, MainWindow& logic, std::function<void(std::function<void()>)> handle)
    : QDialog(parent), logic_(logic), handle_(std::move(handle)) {
  // The content is read once here for the labels and the tooltip; only the web button's caption is
  // read again later, in changeEvent.
  const AboutContent content = AboutBoxContent();
  setObjectName(QStringLiteral("About"));
  setWindowTitle(QString::fromStdString(content.title));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(440, 340);
  setFont(ManagerFont(8.25, false));
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);

  // The maker's mark: its name set as a word mark.
  QLabel* logo = Label(this, "Image1", "KESTROVANE", 20, 14, 400, 40);
  QFont mark = logo->font();
  mark.setPointSizeF(20);
  mark.setBold(true);
  mark.setLetterSpacing(QFont::AbsoluteSpacing, 6);
  logo->setFont(mark);
  logo->setAlignment(Qt::AlignCenter);
  logo->setStyleSheet(QStringLiteral("color: #1f4e79;"));

  QLabel* product = Label(this, "Label2", content.Label2, 20, 60, 400, 40);
  QFont bold = product->font();
  bold.setPointSizeF(9.75);
  bold.setBold(true);
  product->setFont(bold);
  product->setAlignment(Qt::AlignCenter);
  QLabel* notices = Label(this, "Label1", content.Label1, 20, 104, 400, 96);
  notices->setAlignment(Qt::AlignCenter);
  notices->setWordWrap(true);
  Label(this, "SupportLabel", content.SupportLabel, 30, 206, 380, 90);

  auto* ok = new QPushButton(QString::fromUtf8(captions::AboutOk), this);
  ok->setObjectName(QStringLiteral("Command1"));
  ok->setGeometry(330, 300, 90, 28);
  WebButton_ = new QPushButton(this);
  WebButton_->setObjectName(QStringLiteral("WebButton"));
  WebButton_->setGeometry(20, 300, 200, 28);
  WebButton_->setToolTip(QString::fromStdString(content.webTip));
  WebButton_->setText(QString::fromStdString(content.webCaption));
  connect(ok, &QPushButton::clicked, this, [this] { handle_([this] { CloseAbout(logic_); }); });
  connect(WebButton_, &QPushButton::clicked, this, [this] { handle_([this] { OnWebButtonClick(logic_); }); });
}

void QtAboutWindow::Render() {
  // Visibility follows the logic: a closed box is hidden, and an open one is centred, shown and
  // raised only on the first render after it opens.
  if (!logic_.aboutOpen) {
    if (isVisible()) hide();
    return;
  }
  if (isVisible()) return;
  CentreOnScreen(this);
  show();  // not modal: the main window stays usable
  raise();
}

void QtAboutWindow::closeEvent(QCloseEvent* event) {
  // The logic is told only while its box is still open; the event is accepted either way.
  if (logic_.aboutOpen) handle_([this] { CloseAbout(logic_); });
  event->accept();
}

// Escape lands here, and the base reject is not called, so the dialog stays up until CloseAbout
// clears aboutOpen and Render hides it.
void QtAboutWindow::reject() {
  if (logic_.aboutOpen) handle_([this] { CloseAbout(logic_); });
}

void QtAboutWindow::changeEvent(QEvent* event) {
  // The web site's address is set each time the window is activated.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    // AboutBoxContent is called afresh, so the caption follows any change made since the dialog
    // was built.
    WebButton_->setText(QString::fromStdString(AboutBoxContent().webCaption));
  }
  QDialog::changeEvent(event);
}

}  // namespace kvr::manager::ui
