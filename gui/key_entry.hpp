#pragma once
// Clipboard support of a single-line entry (the masked AI key entry): a
// context menu "Вставить", "Копировать", "Вырезать", "Выделить всё" opened by a
// right click or Ctrl with a left click, and the keys Ctrl+V, Shift+Insert,
// Ctrl+C, Ctrl+X and Ctrl+A, all handled here and not by the entry itself.
#include <QObject>

class QLineEdit;
class QWidget;

namespace korvane::gui {

// Installs the menu and the keys on the entry (the helper is a child of it).
void install_entry_clipboard_support(QLineEdit* entry);

// Pastes the clipboard text, cleaned (white space at both ends and every line
// break inside removed), over the selection or at the cursor. A disabled
// entry is left alone; a clipboard without text gives the warning
// "В буфере обмена нет текста." and changes nothing.
void entry_paste(QLineEdit* entry);
// The selection onto the clipboard (nothing without a selection).
void entry_copy(QLineEdit* entry);
// The selection onto the clipboard and out of an enabled entry.
void entry_cut(QLineEdit* entry);
// Focus, the whole text selected, the cursor at the end.
void entry_select_all(QLineEdit* entry);

}  // namespace korvane::gui
