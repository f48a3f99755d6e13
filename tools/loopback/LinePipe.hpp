#pragma once
// One end of a line-based conversation with another process over two descriptors (its stdin
// and stdout, or two pipes): the two-process runs exchange ports, offers and answers this way.

#include <cstdio>
#include <string>

namespace kx {

class LinePipe {
  public:
    LinePipe(int in, int out);
    ~LinePipe();
    LinePipe(const LinePipe&) = delete;
    LinePipe& operator=(const LinePipe&) = delete;

    void send(const std::string& line);
    // The next line; throws when the other process has gone away.
    std::string read();
    // The next line, which must start with word; the rest of it. Throws otherwise.
    std::string expect(const std::string& word);

  private:
    FILE* in_;
    FILE* out_;
};

}  // namespace kx
