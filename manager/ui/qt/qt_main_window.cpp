/*
 * Builds the manager's main window with Qt Widgets at fixed positions and keeps it a view of a
 * MainWindow logic object. Build creates the widgets. Connect routes their signals through Handle
 * to the logic's event functions and installs the logic's repaint, beep and file dialog callbacks.
 * Render copies logic_.controls into every widget, then into the Add New Instance dialog and the
 * About box. The rendering_ flag is set for all of Render so the change signals its writes raise
 * are not sent back to the logic, and each event run through Handle ends in a Render.
 */
#include "manager/ui/qt/qt_main_window.h"

#include <QCheckBox>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "manager/ui/captions.h"
#include "manager/ui/qt/qt_controls.h"
#include "manager/ui/qt/qt_about_window.h"
#include "manager/ui/qt/qt_add_instance_dialog.h"
#include "manager/ui/qt/qt_message_presenter.h"

namespace kvr::manager::ui {

namespace {

// Creates a widget of type W under parent, which owns and deletes it, and gives it its object name
// and geometry.
template <typename W>
W* Make(QWidget* parent, const char* name, int x, int y, int width, int height) {
  W* w = new W(parent);
  w->setObjectName(Q(name));
  w->setGeometry(x, y, width, height);
  return w;
}

QLabel* Label(QWidget* parent, const char* name, const char* caption, int x, int y, int width, int height = 20) {
  QLabel* l = Make<QLabel>(parent, name, x, y, width, height);
  l->setText(Q(caption));
  return l;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption, int x, int y, int width,
                    int height = 26) {
  QPushButton* b = Make<QPushButton>(parent, name, x, y, width, height);
  b->setText(Q(caption));
  // Not auto-default, so pressing Enter does not click the button.
  b->setAutoDefault(false);
  return b;
}

QGroupBox* Group(QWidget* parent, const char* name, const char* caption, int x, int y, int width, int height) {
  QGroupBox* g = Make<QGroupBox>(parent, name, x, y, width, height);
  g->setTitle(Q(caption));
  return g;
}

// A check box with its caption on the left of the box.
QCheckBox* Check(QWidget* parent, const char* name, const char* caption, int x, int y, int width) {
  QCheckBox* c = Make<QCheckBox>(parent, name, x, y, width, 22);
  c->setText(Q(caption));
  c->setLayoutDirection(Qt::RightToLeft);
  return c;
}

}  // namespace

// Shared by every manager window: the families are tried in order, and the style hint picks any
// sans serif when none of them is installed.
QFont ManagerFont(double points, bool bold) {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

// The logic and the presenter are held by reference and must outlive the window.
QtMainWindow::QtMainWindow(MainWindow& logic, QtMessagePresenter& messages)
    : QWidget(nullptr), logic_(logic), messages_(messages) {
  setObjectName(QStringLiteral("MainDisplay"));
  setWindowTitle(Q(kProductName));
  // A fixed single border with a minimise button and no maximise button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(captions::WindowWidth, captions::WindowHeight);
  // The window was drawn for an 8.25-point sans serif; Arial's metrics (or
  // its free twin's) keep every caption inside its control.
  setFont(ManagerFont(8.25, false));
  // Build must come before Connect, which connects to the widgets Build creates. The dialogs come
  // after and get a handle that runs their events through this window's Handle, so each event
  // redraws everything.
  Build();
  Connect();
  auto handle = [this](std::function<void()> f) { Handle(f); };
  addDialog_ = new QtAddInstanceDialog(logic_, handle);
  about_ = new QtAboutWindow(this, logic_, handle);
}

// Only the Add dialog is deleted here: it has no parent, while the About window is a child and
// goes with this widget.
QtMainWindow::~QtMainWindow() { delete addDialog_; }

void QtMainWindow::Build() {
  // The frame sits 2 pixels inside the window on each side, and lower keeps it beneath the group
  // boxes built after it.
  QFrame* mainFrame = Make<QFrame>(this, "MainFrame", 2, 2, captions::WindowWidth - 4, captions::WindowHeight - 4);
  mainFrame->setFrameShape(QFrame::StyledPanel);
  mainFrame->lower();

  // Left: the instances.
  QGroupBox* left = Group(this, "InstanceManagerFrame", captions::InstanceManagerFrame, 8, 6, 318, 392);
  KVRInstanceListView_ = Make<QTreeWidget>(left, "KVRInstanceListView", 10, 22, 298, 322);
  // Rows have no expand markers and one height, making a flat three-column table.
  KVRInstanceListView_->setRootIsDecorated(false);
  KVRInstanceListView_->setUniformRowHeights(true);
  KVRInstanceListView_->setSelectionMode(QAbstractItemView::SingleSelection);
  KVRInstanceListView_->setColumnCount(3);
  QFont fixed;
  // A fixed-pitch font keeps the text of the columns aligned.
  fixed.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")});
  fixed.setStyleHint(QFont::TypeWriter);
  fixed.setPointSizeF(8.25);
  KVRInstanceListView_->setFont(fixed);
  QStringList headers;
  for (const captions::Column& col : captions::ListColumns) headers << Q(col.header);
  KVRInstanceListView_->setHeaderLabels(headers);
  // Header sections report clicks, which Connect sends to OnColumnClick; Qt draws no sort arrow
  // and sorts nothing itself.
  KVRInstanceListView_->header()->setSectionsClickable(true);
  KVRInstanceListView_->header()->setSortIndicatorShown(false);
  KVRInstanceListView_->header()->setStretchLastSection(false);
  const double listWidth = KVRInstanceListView_->width();
  for (int i = 0; i < 3; ++i) {
    const captions::Column& col = captions::ListColumns[i];
    // Each column takes col.tenths tenths of the list's 298 pixels, less 1; for tenths 5, 10 / 5 =
    // 2, 298 / 2 = 149, and the width is 148.
    KVRInstanceListView_->setColumnWidth(i, static_cast<int>(listWidth / (10 / col.tenths)) - 1);
    KVRInstanceListView_->headerItem()->setTextAlignment(i, col.centred ? Qt::AlignCenter : Qt::AlignLeft);
  }
  cmdAddNewInstance_ = Button(left, "cmdAddNewInstance", captions::cmdAddNewInstance, 10, 354, 136, 28);
  cmdAddNewInstance_->setToolTip(Q(captions::cmdAddNewInstanceTip));
  cmdRemoveInstance_ = Button(left, "cmdRemoveInstance", captions::cmdRemoveInstance, 152, 354, 156, 28);
  cmdRemoveInstance_->setToolTip(Q(captions::cmdRemoveInstanceTip));

  // Right: the shown instance.
  QGroupBox* right = Group(this, "KVRInstanceFrame", captions::KVRInstanceFrame, 334, 6, 556, 392);
  Label(right, "InstanceNameLabel", captions::InstanceNameLabel, 12, 22, 140);
  // The value labels start empty, and Render fills them from the logic.
  InstanceNameValueLabel_ = Label(right, "InstanceNameValueLabel", "", 160, 22, 380);
  Label(right, "ServiceDisplayNameLabel", captions::ServiceDisplayNameLabel, 12, 44, 140);
  ServiceDisplayNameValueLabel_ = Label(right, "ServiceDisplayNameValueLabel", "", 160, 44, 380);
  for (QLabel* value : {InstanceNameValueLabel_, ServiceDisplayNameValueLabel_}) {
    QFont bold = value->font();
    bold.setBold(true);
    value->setFont(bold);
  }
  Label(right, "HostDomainNameLabel", captions::HostDomainNameLabel, 12, 72, 120);
  HostDomainNameTextBox_ = Make<QLineEdit>(right, "HostDomainNameTextBox", 132, 70, 130, 24);
  HostDomainNameTextBox_->setReadOnly(true);
  QPalette face = HostDomainNameTextBox_->palette();
  // The read-only box gets the window's background colour, so it does not look editable.
  face.setColor(QPalette::Base, face.color(QPalette::Window));
  HostDomainNameTextBox_->setPalette(face);
  Label(right, "TCPPortNumberLabel", captions::TCPPortNumberLabel, 12, 102, 120);
  TCPportNumberTextBox_ = Make<QLineEdit>(right, "TCPportNumberTextBox", 132, 100, 80, 24);
  TCPportNumberTextBox_->setToolTip(Q(captions::TCPportNumberTextBoxTip));
  Label(right, "SerialPortLabel", captions::SerialPortLabel, 12, 132, 120);
  SerialPortComboBox_ = Make<QComboBox>(right, "SerialPortComboBox", 132, 130, 100, 24);
  // Editable so that a port name can be typed, and NoInsert keeps typed text out of the list,
  // which comes only from the logic.
  SerialPortComboBox_->setEditable(true);
  SerialPortComboBox_->setInsertPolicy(QComboBox::NoInsert);
  EnumerateButton_ = Button(right, "EnumerateButton", captions::EnumerateButton, 132, 160, 100);
  EnumerateButton_->setToolTip(Q(captions::EnumerateButtonTip));

  QGroupBox* serial =
      Group(right, "SerialPortSettingsFrame", captions::SerialPortSettingsFrame, 282, 68, 262, 124);
  // Each settings row is a label with its combo box 2 pixels higher, at y 20, 45, 70 and 95 inside
  // the frame.
  auto serialRow = [serial](const char* labelName, const char* caption, const char* boxName, int y) {
    Label(serial, labelName, caption, 12, y + 2, 120);
    QComboBox* box = Make<QComboBox>(serial, boxName, 140, y, 108, 22);
    return box;
  };
  BitRateComboBox_ = serialRow("BitRateLabel", captions::BitRateLabel, "BitRateComboBox", 20);
  DataBitsComboBox_ = serialRow("DataBitsLabel", captions::DataBitsLabel, "DataBitsComboBox", 45);
  ParityComboBox_ = serialRow("ParityLabel", captions::ParityLabel, "ParityComboBox", 70);
  StopBitsComboBox_ = serialRow("StopBitsLabel", captions::StopBitsLabel, "StopBitsComboBox", 95);

  QGroupBox* log = Group(right, "LogFilesFrame", captions::LogFilesFrame, 12, 200, 262, 146);
  Label(log, "LogFilePathLabel", captions::LogFilePathLabel, 10, 20, 240);
  BrowseLogFileTextBox_ = Make<QLineEdit>(log, "BrowseLogFileTextBox", 10, 42, 242, 24);
  BrowseCmdBtn_ = Button(log, "BrowseCmdBtn", captions::BrowseCmdBtn, 10, 74, 110);
  ViewLogFileCmdBtn_ = Button(log, "ViewLogFileCmdBtn", captions::ViewLogFileCmdBtn, 142, 74, 110);
  EnableDebugModeCheckBox_ = Check(log, "EnableDebugModeCheckBox", captions::EnableDebugModeCheckBox, 10, 112, 150);

  QGroupBox* session = Group(right, "SessionSettingsFrame", captions::SessionSettingsFrame, 282, 200, 262, 146);
  DropRTSCheckBox_ = Check(session, "DropRTSCheckBox", captions::DropRTSCheckBox, 10, 20, 244);
  DropDTRCheckBox_ = Check(session, "DropDTRCheckBox", captions::DropDTRCheckBox, 10, 46, 244);
  Label(session, "MaxConnTimeLabel", captions::MaxConnTimeLabel, 10, 80, 190);
  MaxConnTimeTextBox_ = Make<QLineEdit>(session, "MaxConnTimeTextBox", 200, 78, 52, 24);
  Label(session, "MaxIdleTimeLabel", captions::MaxIdleTimeLabel, 10, 110, 190);
  MaxIdleTimeTextBox_ = Make<QLineEdit>(session, "MaxIdleTimeTextBox", 200, 108, 52, 24);
  for (QLineEdit* box : {MaxConnTimeTextBox_, MaxIdleTimeTextBox_}) {
    box->setToolTip(Q(captions::TimerTip));
    // The filter sends mouse presses on the two time boxes to OnTimeBoxClick.
    box->installEventFilter(this);
  }

  SaveCmdBtn_ = Button(right, "SaveCmdBtn", captions::SaveCmdBtn, 12, 354, 110, 28);
  SaveCmdBtn_->setToolTip(Q(captions::SaveCmdBtnTip));
  DefaultSettingsCmdBtn_ = Button(right, "DefaultSettingsCmdBtn", captions::DefaultSettingsCmdBtn, 130, 354, 130, 28);
  DefaultSettingsCmdBtn_->setToolTip(Q(captions::DefaultSettingsCmdBtnTip));

  // Bottom row: the progress text and the three buttons.
  ProgressLabel_ = Label(this, "ProgressLabel", "", 14, 406, 580, 34);
  // Word wrap lets a longer progress message, such as a change in the port count, run onto a
  // second line.
  ProgressLabel_->setFont(ManagerFont(9.75, true));
  ProgressLabel_->setWordWrap(true);
  ViewManualCmdBtn_ = Button(this, "ViewManualCmdBtn", captions::ViewManualCmdBtn, 602, 410, 92, 28);
  AboutCmdBtn_ = Button(this, "AboutCmdBtn", captions::AboutCmdBtn, 700, 410, 92, 28);
  ExitCmdBtn_ = Button(this, "ExitCmdBtn", captions::ExitCmdBtn, 798, 410, 92, 28);
  // The exit tooltip is its lead caption followed by the product name.
  ExitCmdBtn_->setToolTip(Q(captions::ExitCmdBtnTipLead) + Q(kProductName));

  // eventFilter watches focus on the port box and on the list.
  SerialPortComboBox_->installEventFilter(this);
  KVRInstanceListView_->installEventFilter(this);
}

void QtMainWindow::Connect() {
  // Each text box sends every change through Handle, which updates the logic and redraws; changes
  // that Render itself makes are skipped by the rendering_ check.
  auto text = [this](QLineEdit* box, Edit control) {
    connect(box, &QLineEdit::textChanged, this, [this, control](const QString& t) {
      // Capturing t by reference is enough, because Handle runs the function at once.
      if (!rendering_) Handle([&] { ui::SetText(logic_, control, t.toStdString()); });
    });
  };
  text(TCPportNumberTextBox_, Edit::TCPportNumberTextBox);
  text(BrowseLogFileTextBox_, Edit::BrowseLogFileTextBox);
  text(MaxConnTimeTextBox_, Edit::MaxConnTimeTextBox);
  text(MaxIdleTimeTextBox_, Edit::MaxIdleTimeTextBox);
  auto combo = [this](QComboBox* box, Edit control) {
    connect(box, &QComboBox::currentTextChanged, this, [this, control](const QString& t) {
      if (!rendering_) Handle([&] { ui::SetText(logic_, control, t.toStdString()); });
    });
    // Only the editable port box also has its edit text connected, so typing reaches the logic as
    // well as choosing from the list.
    if (box->isEditable()) {
      connect(box, &QComboBox::editTextChanged, this, [this, control](const QString& t) {
        if (!rendering_) Handle([&] { ui::SetText(logic_, control, t.toStdString()); });
      });
    }
  };
  combo(SerialPortComboBox_, Edit::SerialPortComboBox);
  combo(BitRateComboBox_, Edit::BitRateComboBox);
  combo(DataBitsComboBox_, Edit::DataBitsComboBox);
  combo(ParityComboBox_, Edit::ParityComboBox);
  combo(StopBitsComboBox_, Edit::StopBitsComboBox);
  auto check = [this](QCheckBox* box, Edit control) {
    connect(box, &QCheckBox::toggled, this, [this, control](bool on) {
      if (!rendering_) Handle([&] { ui::SetChecked(logic_, control, on); });
    });
  };
  check(DropRTSCheckBox_, Edit::DropRTSCheckBox);
  check(DropDTRCheckBox_, Edit::DropDTRCheckBox);
  check(EnableDebugModeCheckBox_, Edit::EnableDebugModeCheckBox);

  connect(KVRInstanceListView_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    // The clicked item's position among the top-level rows is the row index that OnItemClick gets.
    const int row = KVRInstanceListView_->indexOfTopLevelItem(item);
    Handle([&] { OnItemClick(logic_, row); });
  });
  connect(KVRInstanceListView_->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { Handle([&] { OnColumnClick(logic_, column); }); });
  connect(SaveCmdBtn_, &QPushButton::clicked, this, [this] { Handle([&] { OnSaveClick(logic_); }); });
  connect(DefaultSettingsCmdBtn_, &QPushButton::clicked, this,
          [this] { Handle([&] { OnDefaultSettingsClick(logic_); }); });
  connect(EnumerateButton_, &QPushButton::clicked, this, [this] { Handle([&] { OnEnumerateClick(logic_); }); });
  // Exit goes through close(), so it meets the same OnUnload check as the title bar's close box.
  connect(ExitCmdBtn_, &QPushButton::clicked, this, [this] { close(); });
  connect(cmdAddNewInstance_, &QPushButton::clicked, this, [this] { Handle([&] { OnAddNewInstanceClick(logic_); }); });
  connect(cmdRemoveInstance_, &QPushButton::clicked, this, [this] { Handle([&] { OnRemoveInstanceClick(logic_); }); });
  connect(BrowseCmdBtn_, &QPushButton::clicked, this, [this] { Handle([&] { OnBrowseClick(logic_); }); });
  connect(ViewLogFileCmdBtn_, &QPushButton::clicked, this, [this] { Handle([&] { OnViewLogFileClick(logic_); }); });
  connect(ViewManualCmdBtn_, &QPushButton::clicked, this, [this] { Handle([&] { OnViewManualClick(logic_); }); });
  connect(AboutCmdBtn_, &QPushButton::clicked, this, [this] { Handle([&] { OnAboutClick(logic_); }); });

  // The logic can call repaint during a long task: Render brings the widgets up to date, and
  // repaint() paints at once instead of waiting for the event loop, for a visible Add dialog too.
  logic_.env.repaint = [this] {
    Render();
    repaint();
    if (addDialog_->isVisible()) addDialog_->repaint();
  };
  logic_.env.beep = [] { QApplication::beep(); };
  // Returns the chosen path, or nullopt when the user cancels or nothing is selected.
  logic_.env.openFileDialog = [this](const FileDialogRequest& request) -> std::optional<std::string> {
    QFileDialog dialog(this, Q(request.title));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);  // a log file may be one still to be written
    QStringList filters;
    // Each filter shows its description with its pattern in brackets; the pair "Log files" and
    // "*.log" gives "Log files (*.log)".
    for (const auto& [description, pattern] : request.filters) filters << Q(description + " (" + pattern + ")");
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(Q(request.defaultExtension));
    if (!request.fileName.empty()) dialog.selectFile(Q(request.fileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
  };
}

// A std::exception thrown by the event is shown as a warning instead of escaping the Qt signal
// handler. Render runs after success or failure, so the widgets match whatever state the logic was
// left in.
template <typename F>
void QtMainWindow::Handle(F&& f) {
  try {
    f();
  } catch (const std::exception& failure) {
    logic_.env.messages.Show({ErrorCodeText(failure), MessageIcon::Warning});
  }
  Render();
}

// Maps an Edit to its widget for focus requests; an Edit outside these cases gives nullptr, and no
// focus moves.
QWidget* QtMainWindow::WidgetFor(Edit control) const {
  switch (control) {
    case Edit::TCPportNumberTextBox: return TCPportNumberTextBox_;
    case Edit::SerialPortComboBox: return SerialPortComboBox_;
    case Edit::BitRateComboBox: return BitRateComboBox_;
    case Edit::DataBitsComboBox: return DataBitsComboBox_;
    case Edit::ParityComboBox: return ParityComboBox_;
    case Edit::StopBitsComboBox: return StopBitsComboBox_;
    case Edit::MaxConnTimeTextBox: return MaxConnTimeTextBox_;
    case Edit::MaxIdleTimeTextBox: return MaxIdleTimeTextBox_;
    case Edit::BrowseLogFileTextBox: return BrowseLogFileTextBox_;
    case Edit::DropRTSCheckBox: return DropRTSCheckBox_;
    case Edit::DropDTRCheckBox: return DropDTRCheckBox_;
    case Edit::EnableDebugModeCheckBox: return EnableDebugModeCheckBox_;
  }
  return nullptr;
}

void QtMainWindow::Render() {
  rendering_ = true;
  const MainWindowControls& c = logic_.controls;
  // The list: rows, then the selection.
  const auto& rows = c.KVRInstanceListView.rows;
  // Rows are compared by count and then by every cell's text. The list is rebuilt only on a
  // difference, so an unchanged list keeps its scroll position.
  bool same = KVRInstanceListView_->topLevelItemCount() == static_cast<int>(rows.size());
  for (size_t i = 0; same && i < rows.size(); ++i) {
    QTreeWidgetItem* item = KVRInstanceListView_->topLevelItem(static_cast<int>(i));
    same = item->text(0) == Q(rows[i].instanceName) && item->text(1) == Q(rows[i].tcpPort) &&
           item->text(2) == Q(rows[i].serialPort);
  }
  if (!same) {
    // clear deletes the old items, and the new rows are added with each column aligned as its
    // header is.
    KVRInstanceListView_->clear();
    for (const ListRow& r : rows) {
      auto* item = new QTreeWidgetItem(QStringList{Q(r.instanceName), Q(r.tcpPort), Q(r.serialPort)});
      for (int i = 0; i < 3; ++i) {
        item->setTextAlignment(i, captions::ListColumns[i].centred ? Qt::AlignCenter : Qt::AlignLeft);
      }
      KVRInstanceListView_->addTopLevelItem(item);
    }
  }
  // A negative selected index means no row, so the current item is unset and any highlighted row
  // is cleared.
  QTreeWidgetItem* selected = c.KVRInstanceListView.selected >= 0
                                  ? KVRInstanceListView_->topLevelItem(c.KVRInstanceListView.selected)
                                  : nullptr;
  KVRInstanceListView_->setCurrentItem(selected);
  if (!selected) KVRInstanceListView_->clearSelection();

  cmdAddNewInstance_->setEnabled(c.cmdAddNewInstance.enabled);
  cmdRemoveInstance_->setEnabled(c.cmdRemoveInstance.enabled);
  Draw(InstanceNameValueLabel_, c.InstanceNameValueLabel);
  Draw(ServiceDisplayNameValueLabel_, c.ServiceDisplayNameValueLabel);
  Draw(HostDomainNameTextBox_, c.HostDomainNameTextBox);
  HostDomainNameTextBox_->setEnabled(true);  // read-only, but its text can be selected and copied
  Draw(TCPportNumberTextBox_, c.TCPportNumberTextBox);
  Draw(SerialPortComboBox_, c.SerialPortComboBox);
  EnumerateButton_->setEnabled(c.EnumerateButton.enabled);
  Draw(BrowseLogFileTextBox_, c.BrowseLogFileTextBox);
  Draw(EnableDebugModeCheckBox_, c.EnableDebugModeCheckBox);
  Draw(BitRateComboBox_, c.BitRateComboBox);
  Draw(DataBitsComboBox_, c.DataBitsComboBox);
  Draw(ParityComboBox_, c.ParityComboBox);
  Draw(StopBitsComboBox_, c.StopBitsComboBox);
  Draw(DropRTSCheckBox_, c.DropRTSCheckBox);
  Draw(DropDTRCheckBox_, c.DropDTRCheckBox);
  Draw(MaxConnTimeTextBox_, c.MaxConnTimeTextBox);
  Draw(MaxIdleTimeTextBox_, c.MaxIdleTimeTextBox);
  SaveCmdBtn_->setEnabled(c.SaveCmdBtn.enabled);
  DefaultSettingsCmdBtn_->setEnabled(c.DefaultSettingsCmdBtn.enabled);
  Draw(ProgressLabel_, c.ProgressLabel);
  // Disabling the window disables every child widget with it.
  setEnabled(c.windowEnabled);
  // Both dialogs are drawn from the same logic state on every render.
  addDialog_->Render();
  about_->Render();
  // Messages shown next are parented to the Add dialog while it is open, so they appear over it
  // and not over the main window.
  messages_.parent = logic_.addDialog ? static_cast<QWidget*>(addDialog_) : this;
  // A list focus request is kept until the window is enabled, because a disabled list cannot take
  // focus; it is cleared once served.
  if (logic_.controls.listFocusRequest && c.windowEnabled) {
    logic_.controls.listFocusRequest = false;
    KVRInstanceListView_->setFocus();
  }
  // A focus request is used up on this render whatever happens, even when WidgetFor finds no
  // widget.
  if (logic_.controls.focusRequest) {
    if (QWidget* w = WidgetFor(*logic_.controls.focusRequest)) w->setFocus();
    logic_.controls.focusRequest.reset();
  }
  rendering_ = false;
}

void QtMainWindow::closeEvent(QCloseEvent* event) {
  // If OnUnload throws, the warning is shown and the window still closes, since close stays true.
  bool close = true;
  try {
    close = OnUnload(logic_);
  } catch (const std::exception& failure) {
    logic_.env.messages.Show({ErrorCodeText(failure), MessageIcon::Warning});
  }
  if (close) {
    // The dialogs go with the window.
    if (logic_.addDialog) CloseAddDialog(logic_);
    CloseAbout(logic_);
  }
  Render();
  if (close) {
    event->accept();
  } else {
    // Ignoring the event keeps the window open when OnUnload declines to close.
    event->ignore();
  }
}

void QtMainWindow::changeEvent(QEvent* event) {
  // Each activation gives the list the focus, which sets the Remove button.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    // OnListGotFocus then runs through Handle, so its result is drawn at once.
    KVRInstanceListView_->setFocus(Qt::ActiveWindowFocusReason);
    Handle([&] { OnListGotFocus(logic_); });
  }
  QWidget::changeEvent(event);
}

void QtMainWindow::showEvent(QShowEvent* event) {
  // The window is centred each time a show event arrives, not only the first time.
  CentreOnScreen(this);
  QWidget::showEvent(event);
}

bool QtMainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    // Focus entering the port box makes the logic rescan COM1 to COM255 and refill the list.
    if (watched == SerialPortComboBox_) Handle([&] { OnSerialPortGotFocus(logic_); });
    if (watched == KVRInstanceListView_) Handle([&] { OnListGotFocus(logic_); });
  }
  if (event->type() == QEvent::MouseButtonPress) {
    if (watched == MaxConnTimeTextBox_) Handle([&] { OnTimeBoxClick(logic_, Edit::MaxConnTimeTextBox); });
    if (watched == MaxIdleTimeTextBox_) Handle([&] { OnTimeBoxClick(logic_, Edit::MaxIdleTimeTextBox); });
  }
  // The base call lets the event go on to the widget, so focus and clicks still work as usual.
  return QWidget::eventFilter(watched, event);
}

}  // namespace kvr::manager::ui
