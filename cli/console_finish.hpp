#pragma once
// What the console adds for a person at a terminal, and the warnings it gives
// on standard error in any case. Nothing here changes standard output when it
// is not a terminal.
#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "engine/audit/run_context.hpp"
#include "engine/core/record.hpp"

namespace korvane {

// A progress callback that keeps one line on the terminal, rewritten in place
// ("\r", the line cut to `columns` - 1 characters, then erase to the end of
// the line, or spaces over the rest of the previous line where the terminal
// knows no escape sequences); `finish` clears that line. Safe from several
// threads.
class TerminalProgress {
  public:
    TerminalProgress(std::ostream& out, int columns, bool erase_sequence = true);
    ProgressCallback callback();
    void finish();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// A path as one shell word: quoted when it holds anything but plain characters.
std::string shell_word(const std::string& text);

// The closing lines at a terminal: elapsed time, where the files are and the
// next step. `paths` is the path map of the report writers.
std::vector<std::string> audit_closing_lines(double seconds, const Record& paths);
std::vector<std::string> repair_closing_lines(double seconds, const Record& paths,
                                              const std::string& out_dir);
std::vector<std::string> batch_closing_lines(double seconds, const std::string& summary_html,
                                             const std::string& out_dir);

}  // namespace korvane
