#include <iostream>
#include <string>
#include <vector>

#include "cli/plan_cli.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return korvane::run_plan_cli(args, std::cout, std::cerr);
}
