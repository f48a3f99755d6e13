// kx-wire: reads JSON texts, one per line, from standard input and writes each in the wire
// form every Vantorix message takes (compact, keys sorted at every depth, "/" unescaped,
// integers and doubles kept apart), or the typed error that rejects it. Exits 1 if any line
// was rejected.
#include <iostream>
#include <string>

#include "protocol/KXJSONCoding.hpp"

int main() {
    int status = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        try {
            std::cout << kx::KXJSONCoding::encode(kx::KXJSONCoding::decode<kx::JSONValue>(line))
                      << '\n';
        } catch (const std::exception& e) {
            std::cout << "rejected: " << e.what() << '\n';
            status = 1;
        }
    }
    return status;
}
