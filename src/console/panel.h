// The framed panel: six rows of code page 437 box characters, 80 columns
// wide, with the title; the usage panel, and the gathering panel with its
// file row and line-counter row.
#pragma once

#include "console/console.h"

#include <cstdint>
#include <string_view>

namespace lexmill::console {

// The nearest whole number, ties to the even one.
int wholeof(float f);

class panel {
public:
    // baserow is the program's variable: set by drawpanel, read after.
    panel(console& con, float& baserow) : con(con), baserow(baserow) {}

    void drawusage();
    void drawpanel();
    // The file row, from column 3: "Gathering from file N of M: " and the
    // name, shortened in the middle ("...") when it would pass column 79,
    // then the blanks that wipe what is left of a longer earlier text.
    void showfile(float fileno, float totalfiles, std::string_view name);
    void showline(std::int64_t linecount)
    {
        con.putcountat(linerow, 3, lineprefix, linecount);
    }
    // showline for every count from first to last.
    void showlines(std::int64_t first, std::int64_t last)
    {
        con.putcountrun(linerow, 3, lineprefix, first, last);
    }
    void clearline();
    void closepanel();
    // Whether the gathering panel has been drawn.
    bool drawn() const { return linerow != 0; }

    static constexpr std::string_view lineprefix = "Gathering line ";

private:
    void drawtop();

    console& con;
    float& baserow;
    int linerow = 0;
    int filetext = 0;   // bytes of the file row's last text before its blanks
};

} // namespace lexmill::console
