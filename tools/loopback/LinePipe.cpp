/*
 * Turns two descriptors into stdio streams that carry one message per line. expect() checks the
 * leading word of what read() returns, and send() flushes so that no line waits in the buffer.
 */
#include "tools/loopback/LinePipe.hpp"

#include <stdexcept>

namespace kx {

LinePipe::LinePipe(int in, int out) : in_(fdopen(in, "r")), out_(fdopen(out, "w")) {
    if (!in_ || !out_) throw std::runtime_error("cannot open the pipe to the other process");
}

LinePipe::~LinePipe() {
    std::fclose(in_);
    std::fclose(out_);
}

void LinePipe::send(const std::string& line) {
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
}

std::string LinePipe::read() {
    std::string line;
    int c = 0;
    while ((c = std::fgetc(in_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    // A last line without a newline is still returned.
    if (c == EOF && line.empty()) throw std::runtime_error("the other process went away");
    return line;
}

std::string LinePipe::expect(const std::string& word) {
    const auto line = read();
    if (line.rfind(word, 0) != 0) throw std::runtime_error("expected " + word + ", got " + line);
    // "port 5000" yields "5000", "port" alone an empty string.
    return line.size() > word.size() ? line.substr(word.size() + 1) : std::string();
}

}  // namespace kx
