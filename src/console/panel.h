// The framed panel: six rows of code page 437 box characters, 80 columns
// wide, with the title; the usage panel, and the gathering panel with its
// file row and line-counter row. It writes through the console
// (console/console.h); the run's progress reaches it through
// app/panel_progress.h.
#pragma once

#include "base/single.h"
#include "console/console.h"

#include <cstdint>
#include <string_view>

namespace lexmill::console {

class panel {
public:
    // base_row is the program's variable: set by draw_panel, read after.
    panel(console& con, single& base_row) : con(con), base_row(base_row) {}

    void draw_usage();
    void draw_panel();
    // The file row, from column 3: "Gathering from file N of M: " and the
    // name, shortened in the middle ("...") when it would pass column 79,
    // then the blanks that wipe what is left of a longer earlier text. On
    // a console that shows names as characters (console/utf8_text.h), a
    // name of characters counts its cells and is never cut inside one.
    void show_file(single file_number, single total_files, std::string_view name);
    void show_line(std::int64_t line_count)
    {
        con.put_count_at(line_row, 3, line_prefix, line_count);
    }
    // show_line for every count from first to last.
    void show_lines(std::int64_t first, std::int64_t last)
    {
        con.put_count_run(line_row, 3, line_prefix, first, last);
    }
    // The texts of the counts to come, made away from the console, when
    // it writes every count (console/console.h); and those texts shown.
    const count_run* counts_from_here() { return con.counts_from_here(line_prefix); }
    void show_made_lines(std::int64_t first, std::int64_t last, std::string_view texts)
    {
        con.put_made_counts(line_row, 3, line_prefix, first, last, texts);
    }
    void clear_line();
    void close_panel();
    // Whether the gathering panel has been drawn.
    bool drawn() const { return line_row != 0; }

    static constexpr std::string_view line_prefix = "Gathering line ";

private:
    void draw_top();

    console& con;
    single& base_row;
    int line_row = 0;
    int file_text = 0;   // cells of the file row's last text before its blanks
};

} // namespace lexmill::console
