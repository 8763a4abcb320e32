/*
 * Gives a QLineEdit its own clipboard keys and context menu through an event filter that sees
 * events before the entry does. Keys and menu items lead to the same four free functions, which
 * act on the entry and the system clipboard, so both routes behave alike. Pasted text is cleaned
 * on the way in, and copying reads the entry's real text, which QLineEdit itself refuses to copy
 * while it is masked. The filter is a child of the entry and needs no further handling after
 * installation.
 */
#include "gui/key_entry.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

#include "engine/desktop/ai_settings.hpp"
#include "gui/dialogs.hpp"

namespace korvane::gui {

namespace {

// Whether the event is Ctrl with the given Latin letter, whatever the layout.
bool ctrl_letter(const QKeyEvent* ev, Qt::Key key, char lower) {
    // Other modifiers are not excluded, so Ctrl+Shift with the letter matches too.
    if (!(ev->modifiers() & Qt::ControlModifier)) return false;
    if (ev->key() == key) return true;
    // Under a non-Latin layout key() may name another letter, so the platform's key code is
    // compared with both ASCII cases: for 'v' that is 118, or 118 - 32 = 86 for 'V'.
    const quint32 sym = ev->nativeVirtualKey();
    return sym == static_cast<quint32>(lower) || sym == static_cast<quint32>(lower - 32);
}

class EntryClipboard : public QObject {
  public:
    explicit EntryClipboard(QLineEdit* entry) : QObject(entry), entry_(entry) {
        entry->setContextMenuPolicy(Qt::NoContextMenu);
        entry->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != entry_) return false;
        switch (event->type()) {
            case QEvent::KeyPress:
                return key_press(static_cast<QKeyEvent*>(event));
            case QEvent::ShortcutOverride: {
                // Keep application shortcuts from taking these keys first.
                auto* ev = static_cast<QKeyEvent*>(event);
                // The keys accepted here must be the ones key_press() acts on; accepting makes Qt
                // deliver them as an ordinary KeyPress, which comes back through this filter.
                if (handled_key(ev)) {
                    ev->accept();
                    return true;
                }
                return false;
            }
            case QEvent::MouseButtonPress: {
                auto* ev = static_cast<QMouseEvent*>(event);
                const bool menu =
                    ev->button() == Qt::RightButton ||
                    (ev->button() == Qt::LeftButton && (ev->modifiers() & Qt::ControlModifier));
                if (!menu) return false;
                entry_->setFocus(Qt::MouseFocusReason);
                show_menu(ev->globalPosition().toPoint());
                return true;
            }
            case QEvent::ContextMenu:
                // A keyboard menu key: the same menu at the cursor.
                if (static_cast<QContextMenuEvent*>(event)->reason() ==
                    QContextMenuEvent::Keyboard) {
                    entry_->setFocus(Qt::OtherFocusReason);
                    show_menu(entry_->mapToGlobal(entry_->rect().center()));
                }
                // A menu request from the mouse is swallowed, because the button press has already
                // opened the menu.
                return true;
            default:
                return false;
        }
    }

  private:
    bool handled_key(const QKeyEvent* ev) const {
        return ctrl_letter(ev, Qt::Key_V, 'v') || ctrl_letter(ev, Qt::Key_C, 'c') ||
               ctrl_letter(ev, Qt::Key_X, 'x') || ctrl_letter(ev, Qt::Key_A, 'a') ||
               (ev->key() == Qt::Key_Insert && (ev->modifiers() & Qt::ShiftModifier));
    }

    bool key_press(QKeyEvent* ev) {
        if (ctrl_letter(ev, Qt::Key_V, 'v') ||
            (ev->key() == Qt::Key_Insert && (ev->modifiers() & Qt::ShiftModifier))) {
            // The key counts as handled even when nothing could be pasted, so the entry's own
            // paste, which skips the cleaning, does not run.
            entry_paste(entry_);
        } else if (ctrl_letter(ev, Qt::Key_C, 'c')) {
            entry_copy(entry_);
        } else if (ctrl_letter(ev, Qt::Key_X, 'x')) {
            entry_cut(entry_);
        } else if (ctrl_letter(ev, Qt::Key_A, 'a')) {
            entry_select_all(entry_);
        } else {
            return false;
        }
        return true;
    }

    void show_menu(const QPoint& at) {
        // exec() blocks until the menu closes, so the menu can live on the stack.
        QMenu menu(entry_);
        menu.setTearOffEnabled(false);
        menu.addAction(QStringLiteral("Вставить"), entry_, [this] { entry_paste(entry_); });
        menu.addAction(QStringLiteral("Копировать"), entry_, [this] { entry_copy(entry_); });
        menu.addAction(QStringLiteral("Вырезать"), entry_, [this] { entry_cut(entry_); });
        menu.addSeparator();
        menu.addAction(QStringLiteral("Выделить всё"), entry_,
                       [this] { entry_select_all(entry_); });
        menu.exec(at);
    }

    QLineEdit* entry_;
};

}  // namespace

void install_entry_clipboard_support(QLineEdit* entry) {
    new EntryClipboard(entry);
}

void entry_paste(QLineEdit* entry) {
    if (!entry->isEnabled()) return;
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) {
        dialogs().message(entry->window(), BoxKind::Warning,
                          QStringLiteral("Korvane — буфер обмена"),
                          QStringLiteral("В буфере обмена нет текста."));
        return;
    }
    const std::string cleaned = desktop::clean_pasted_key(data->text().toStdString());
    entry->insert(QString::fromStdString(cleaned));
}

namespace {
// The selected part of the entry's own text (the key itself, not its mask).
QString selection_of(const QLineEdit* entry) {
    // Callers check for a selection first, since selectionStart() is -1 without one. With
    // "abcdef", start 2 and length 3 the result is "cde".
    return entry->text().mid(entry->selectionStart(), entry->selectionLength());
}
}  // namespace

void entry_copy(QLineEdit* entry) {
    if (!entry->hasSelectedText()) return;
    QApplication::clipboard()->setText(selection_of(entry));
}

void entry_cut(QLineEdit* entry) {
    if (!entry->isEnabled() || !entry->hasSelectedText()) return;
    // The copy comes first because del() removes the selected text and the selection with it.
    QApplication::clipboard()->setText(selection_of(entry));
    entry->del();
}

void entry_select_all(QLineEdit* entry) {
    entry->setFocus(Qt::OtherFocusReason);
    entry->selectAll();
}

}  // namespace korvane::gui
