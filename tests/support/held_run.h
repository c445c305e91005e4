// Test support: a run held in its second dictionary, so that it counts
// (and paints) only the lines the test feeds it, at any moment the test
// chooses. a.txt (two lines) and b.txt are listed as regular files; once
// the run has written its listing (it then waits in the open of its
// output, out.fifo), b.txt is made a FIFO that the test writes lines into,
// and the output is read to its end in a thread of its own.
//
//   lxtest::held_run held(tmp);          // a.txt, b.txt and out.fifo in tmp
//   pane.type_line("lexmill '?.txt' out.fifo");
//   ASSERT_TRUE(held.hold());            // b.txt a FIFO, opened by the run
//   held.feed(3);                        // b1, b2, b3
//   held.drained();                      // the run has read all that was fed
//   held.end();                          // b.txt closed: the run goes on to its end
//   EXPECT_TRUE(lxtest::same_bytes(held.output(), held.gathered()));
//
// Made before the terminal the run is in (a tmux_pane), so that the run is
// gone (its terminal killed) before the output's reader is waited for.
#pragma once

#include "support/tempdir.h"

#include <string>
#include <thread>

namespace lxtest {

class held_run {
public:
    explicit held_run(const temp_dir& dir);
    ~held_run();
    held_run(const held_run&) = delete;
    held_run& operator=(const held_run&) = delete;

    // Waits for the run's listing, makes b.txt a FIFO, reads the output and
    // opens b.txt for writing once the run has opened it. False when one
    // of these does not come within the timeout.
    bool hold(int timeout_ms = 20000);
    // n more lines of b.txt, written whole (waiting while the FIFO is full).
    void feed(int n);
    // Whether the run has read every byte fed so far.
    bool drained() const;
    // The end of b.txt: the run goes on to its end.
    void end();
    // The output, read to its end (after end(), or once the run has ended).
    const std::string& output();
    // What the output holds when every line fed is gathered.
    const std::string& gathered() const { return want; }
    int fed() const { return lines; }

private:
    const temp_dir& dir;
    std::thread reader;
    std::string bytes;
    int writer = -1;
    int lines = 0;
    std::string want = "a1\r\na2\r\n";
};

} // namespace lxtest
