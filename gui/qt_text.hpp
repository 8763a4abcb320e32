#pragma once
// Text between the engine (UTF-8 std::string) and Qt (QString).
#include <QString>
#include <string>

namespace korvane::gui {

inline QString qs(const std::string& s) {
    return QString::fromStdString(s);
}
inline std::string ss(const QString& s) {
    return s.toStdString();
}

}  // namespace korvane::gui
