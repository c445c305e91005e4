// Where the console's bytes go: a file descriptor (the terminal or the
// redirected standard output), or a string in the tests. A failed write is
// ignored, as the console's writes always are.
#pragma once

#include <string>
#include <string_view>

namespace lexmill::console {

class output {
public:
    virtual ~output() = default;
    virtual void write(std::string_view bytes) = 0;
};

class fdoutput final : public output {
public:
    explicit fdoutput(int fd) : fd(fd) {}
    void write(std::string_view bytes) override;

private:
    int fd;
    bool broken = false;   // once a write has failed, nothing more is tried
};

class stringoutput final : public output {
public:
    void write(std::string_view bytes) override { text += bytes; }
    std::string text;
};

} // namespace lexmill::console
