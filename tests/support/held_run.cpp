// A run held in its second dictionary (support/held_run.h).
#include "support/held_run.h"
#include "support/run.h"

#include "support/file_bytes.h"
#include "support/launch.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace lxtest {

held_run::held_run(const temp_dir& d) : dir(d)
{
    // Both lines end in LF only here, while want starts with the same lines ended CR LF.
    dir.write("a.txt", "a1\na2\n");
    dir.write("b.txt", "listed as a file\n");
    if (mkfifo((dir / "out.fifo").c_str(), 0644) != 0)
        throw std::runtime_error("mkfifo out.fifo failed");
}

held_run::~held_run()
{
    // The run must see the end of b.txt first, or it would not finish and close the output that
    // the join waits for.
    end();
    // A run that never opened its output must not keep the reader waiting.
    if (reader.joinable()) {
        // Without O_NONBLOCK this open would itself block when nobody has the FIFO open for
        // reading; closing the new end lets a waiting reader see end of file.
        int fd = open((dir / "out.fifo").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
        reader.join();
    }
}

bool held_run::hold(int timeout_ms)
{
    namespace fs = std::filesystem;
    long long deadline = now_ms() + timeout_ms;
    while (!fs::exists(dir / "123list.txt")) {
        if (now_ms() >= deadline)
            return false;
        pause_ms(20);
    }
    // Swapped only after the listing exists, so b.txt was listed as a regular file.
    fs::remove(dir / "b.txt");
    if (mkfifo((dir / "b.txt").c_str(), 0644) != 0)
        return false;
    // The reader starts before the wait below: the run is stuck opening out.fifo until someone
    // reads it, and reaches b.txt only afterwards.
    reader = std::thread([this] { read_until_closed(dir / "out.fifo", bytes); });
    // Opened for writing only once the run has it open for reading.
    while ((writer = open((dir / "b.txt").c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
        if (now_ms() >= deadline)
            return false;
        pause_ms(1);
    }
    return true;
}

void held_run::feed(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i) {
        // Numbering runs on across calls: feed(3) and then feed(2) give b1 to b3, then b4 and b5.
        std::string w = "b" + std::to_string(++lines);
        text += w + "\n";
        want += w + "\r\n";
    }
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t k = write(writer, text.data() + done, text.size() - done);
        if (k > 0) {
            done += std::size_t(k);
        } else if (k < 0 && errno == EAGAIN) {
            struct pollfd p = {writer, POLLOUT, 0};
            if (poll(&p, 1, 20000) <= 0)
                throw std::runtime_error("the run reads nothing of b.txt");
        } else if (!(k < 0 && errno == EINTR)) {
            throw std::runtime_error("write to b.txt failed");
        }
    }
}

bool held_run::drained() const
{
    int unread = 0;
    return writer >= 0 && ioctl(writer, FIONREAD, &unread) == 0 && unread == 0;
}

void held_run::end()
{
    if (writer >= 0)
        close(writer);
    writer = -1;
}

const std::string& held_run::output()
{
    // The join comes first because the reader thread is still appending to bytes; later calls skip
    // it and return the same string.
    if (reader.joinable())
        reader.join();
    return bytes;
}

} // namespace lxtest
