#include <iostream>
#include <string>
#include <vector>

#include "cli/plan_cli.hpp"
#include "cli/terminal_escape.hpp"
#include "engine/core/platform_console.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // "text" writes a method text exactly as it is, line ends included.
    if (!args.empty() && args.front() == "text") korvane::platform::set_binary_stdout();
    // Plan fields and AI answers reach a terminal with their control
    // characters shown, not obeyed; a redirected output keeps the text.
    using korvane::platform::is_terminal;
    using korvane::platform::StdStream;
    korvane::TerminalEscaping out(std::cout, is_terminal(StdStream::Out));
    korvane::TerminalEscaping err(std::cerr, is_terminal(StdStream::Err));
    return korvane::run_plan_cli(args, std::cout, std::cerr);
}
