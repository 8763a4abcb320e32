#include <iostream>
#include <string>
#include <vector>

#include "cli/plan_cli.hpp"
#include "engine/core/platform_console.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // "text" writes a method text exactly as it is, line ends included.
    if (!args.empty() && args.front() == "text") korvane::platform::set_binary_stdout();
    return korvane::run_plan_cli(args, std::cout, std::cerr);
}
