#include <iostream>
#include <string>
#include <vector>

#include "cli/plan_cli.hpp"
#include "cli/terminal_escape.hpp"
#include "engine/core/platform_console.hpp"

int main(int argc, char** argv) {
    korvane::platform::end_crashes_with_failure();
    // Arguments and console text are UTF-8 inside the program on every system.
    const std::vector<std::string> args = korvane::platform::program_arguments(argc, argv);
    korvane::platform::ConsoleText console;
    // "text" writes a method text exactly as it is, line ends included.
    if (!args.empty() && args.front() == "text") korvane::platform::set_binary_stdout();
    // Plan fields and AI answers reach a terminal with their control
    // characters shown, not obeyed, and direction controls by name; a
    // redirected output shows only the direction controls, and keeps the text
    // whole for "text" and --json.
    using korvane::Escaped;
    using korvane::platform::is_terminal;
    using korvane::platform::StdStream;
    const bool out_terminal = is_terminal(StdStream::Out);
    const bool err_terminal = is_terminal(StdStream::Err);
    korvane::TerminalEscaping out(
        std::cout, out_terminal || !korvane::plan_output_keeps_text(args),
        out_terminal ? Escaped::ControlsAndDirection : Escaped::Direction);
    korvane::TerminalEscaping err(
        std::cerr, true, err_terminal ? Escaped::ControlsAndDirection : Escaped::Direction);
    return korvane::run_plan_cli(args, std::cout, std::cerr);
}
