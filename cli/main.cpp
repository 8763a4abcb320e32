#include <iostream>

#include "engine/core/record.hpp"

int main() {
    std::cout << "Korvane " << korvane::VERSION << ": консольный аудит появится следующим шагом\n";
    return 0;
}
