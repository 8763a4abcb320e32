#pragma once
// The one place through which the desktop windows show message boxes and file
// choosers. The program uses the standard dialogs; tests install their own
// Dialogs that record the boxes and answer the choosers without a modal loop.
#include <QString>
#include <optional>

class QWidget;

namespace korvane::gui {

enum class BoxKind { Information, Warning, Error };

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual void message(QWidget* parent, BoxKind kind, const QString& title, const QString& text);
    // A yes/no question; true for yes.
    virtual bool question(QWidget* parent, const QString& title, const QString& text);
    // The chosen folder or file; empty when the user cancels.
    virtual QString choose_folder(QWidget* parent, const QString& title);
    virtual QString choose_file(QWidget* parent, const QString& title, const QString& filters);
    // A line of text; nothing when the user cancels.
    virtual std::optional<QString> ask_text(QWidget* parent, const QString& title,
                                            const QString& label, const QString& initial);
    // The file to write; empty when the user cancels.
    virtual QString choose_save_file(QWidget* parent, const QString& title, const QString& filters);
};

// The dialogs in use; set_dialogs(nullptr) restores the standard ones. The
// object stays owned by the caller.
Dialogs& dialogs();
void set_dialogs(Dialogs* replacement);

// A file-chooser filter list: "{name} ({pattern})" followed by "Все файлы" that
// matches every file, files without an extension included.
QString file_filters(const QString& name, const QString& pattern);

}  // namespace korvane::gui
