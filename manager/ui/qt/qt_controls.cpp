/*
 * Copies the logic's control states into Qt widgets and centres windows on their screen. Each Draw
 * compares before it writes, so an unchanged widget keeps its cursor and raises no change signal.
 */
#include "manager/ui/qt/qt_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>

namespace kvr::manager::ui {

void Draw(QLineEdit* box, const TextControl& control) {
  if (box->text() != Q(control.text)) box->setText(Q(control.text));
  box->setEnabled(control.enabled);
}

void Draw(QLabel* label, const TextControl& control) {
  if (label->text() != Q(control.text)) label->setText(Q(control.text));
}

void Draw(QComboBox* box, const ComboControl& control) {
  QStringList entries;
  for (const std::string& e : control.list) entries << Q(e);
  QStringList shown;
  for (int i = 0; i < box->count(); ++i) shown << box->itemText(i);
  // The list is rebuilt only when its entries differ in text or order from what is shown.
  if (shown != entries) {
    box->clear();
    box->addItems(entries);
  }
  if (box->isEditable()) {
    if (box->currentText() != Q(control.text)) box->setEditText(Q(control.text));
  } else {
    // In a fixed list findText gives -1 when the text is absent, and index -1 leaves no entry
    // selected.
    box->setCurrentIndex(box->findText(Q(control.text), Qt::MatchExactly | Qt::MatchCaseSensitive));
  }
  box->setEnabled(control.enabled);
}

void Draw(QCheckBox* box, const CheckControl& control) {
  box->setChecked(control.checked);
  box->setEnabled(control.enabled);
}

void CentreOnScreen(QWidget* window) {
  QScreen* s = window->screen();
  if (!s) return;
  const QRect area = s->geometry();
  // The placement is offset by the screen's origin, which on a second monitor is not 0,0.
  const Placement p = CentredPlacement(area.width(), area.height(), window->width(), window->height());
  window->move(area.x() + p.left, area.y() + p.top);
}

}  // namespace kvr::manager::ui
