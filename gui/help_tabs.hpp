#pragma once
// The help tab "Как работать" and the informational tab "Другие решения" of
// the main window.
class QWidget;

namespace korvane::gui {

QWidget* build_help_tab();
QWidget* build_other_solutions_tab();

}  // namespace korvane::gui
