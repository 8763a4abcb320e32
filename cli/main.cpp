#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/terminal_escape.hpp"
#include "engine/core/platform_console.hpp"

int main(int argc, char** argv) {
    korvane::platform::end_crashes_with_failure();
    // Arguments and console text are UTF-8 inside the program on every system.
    const std::vector<std::string> args = korvane::platform::program_arguments(argc, argv);
    korvane::platform::ConsoleText console;
    // Names of modules, methods and files reach the console with their
    // direction controls shown by name, so that no line reads differently.
    korvane::TerminalEscaping out(std::cout, true, korvane::Escaped::Direction);
    korvane::TerminalEscaping err(std::cerr, true, korvane::Escaped::Direction);
    korvane::CliTerminal terminal;
    terminal.is_terminal = korvane::platform::is_terminal(korvane::platform::StdStream::Out);
    if (terminal.is_terminal) {
        terminal.columns = korvane::platform::terminal_columns();
        terminal.erase_sequence = korvane::platform::enable_terminal_sequences();
    }
    return korvane::run_cli(args, std::cout, std::cerr, terminal);
}
