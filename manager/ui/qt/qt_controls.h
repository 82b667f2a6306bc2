// Drawing the logic's controls into Qt widgets, and placing a window, as
// every window of the manager does.
#pragma once

#include <QString>
#include <string>

#include "manager/ui/main_window.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace kvr::manager::ui {

inline QString Q(const std::string& text) { return QString::fromStdString(text); }
inline QString Q(const char* text) { return QString::fromUtf8(text); }

// Each changes the widget only where it differs, so that a box being typed
// into keeps its cursor.
void Draw(QLineEdit* box, const TextControl& control);
void Draw(QLabel* label, const TextControl& control);
void Draw(QComboBox* box, const ComboControl& control);
void Draw(QCheckBox* box, const CheckControl& control);

// Centres a window on its screen (at 0 on an axis the screen is too small for).
void CentreOnScreen(QWidget* window);

}  // namespace kvr::manager::ui
