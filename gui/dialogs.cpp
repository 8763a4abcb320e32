/*
 * Puts Qt's modal message, question, path and text boxes behind one replaceable object. Callers go
 * through dialogs(), which returns whatever set_dialogs() installed last, or the built-in
 * instance. That current pointer is the only state shared between calls.
 */
#include "gui/dialogs.hpp"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace korvane::gui {

void Dialogs::message(QWidget* parent, BoxKind kind, const QString& title, const QString& text) {
    switch (kind) {
        case BoxKind::Information:
            QMessageBox::information(parent, title, text);
            break;
        case BoxKind::Warning:
            QMessageBox::warning(parent, title, text);
            break;
        case BoxKind::Error:
            QMessageBox::critical(parent, title, text);
            break;
    }
}

// Only Yes returns true; No is the default button, so a reflexive Enter declines.
bool Dialogs::question(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

// Cancelling yields a null string, so check isEmpty() before using the path.
QString Dialogs::choose_folder(QWidget* parent, const QString& title) {
    return QFileDialog::getExistingDirectory(parent, title);
}

QString Dialogs::choose_file(QWidget* parent, const QString& title, const QString& filters) {
    return QFileDialog::getOpenFileName(parent, title, QString(), filters);
}

std::optional<QString> Dialogs::ask_text(QWidget* parent, const QString& title,
                                         const QString& label, const QString& initial) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
    // Cancel becomes nullopt, which keeps it distinct from an accepted but empty entry.
    if (!ok) return std::nullopt;
    return text;
}

QString Dialogs::choose_save_file(QWidget* parent, const QString& title, const QString& filters) {
    return QFileDialog::getSaveFileName(parent, title, QString(), filters);
}

namespace {
Dialogs standard_dialogs;
Dialogs* current = &standard_dialogs;
}  // namespace

Dialogs& dialogs() {
    return *current;
}

// Null restores the built-in dialogs. Ownership stays with the caller, so a replacement must
// outlive its installation.
void set_dialogs(Dialogs* replacement) {
    current = replacement ? replacement : &standard_dialogs;
}

QString file_filters(const QString& name, const QString& pattern) {
#ifdef Q_OS_WIN
    const QString all = QStringLiteral("*.*");
#else
    // "*.*" would hide files without a dot here.
    const QString all = QStringLiteral("*");
#endif
    // Qt splits filters at ";;": "Text" with "*.txt" gives "Text (*.txt);;Все файлы (*)" outside
    // Windows.
    return name + " (" + pattern + ");;" + QStringLiteral("Все файлы (") + all + ")";
}

}  // namespace korvane::gui
