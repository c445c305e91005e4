#include "console/panel.h"

#include "console/numtext.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace lexmill::console {

namespace {

const std::string topborder = "\xC9" + std::string(78, '\xCD') + "\xBB";
const std::string separator = "\xCC" + std::string(78, '\xCD') + "\xB9";
const std::string bottomborder = "\xC8" + std::string(78, '\xCD') + "\xBC";
const std::string emptyrow = "\xBA" + std::string(78, ' ') + "\xBA";
const std::string titlerow =
    "\xBA Lexmill v1.5 by Tarnu - Gathers multiple dictionaries into one wordlist file ";
const std::string usagerow1 =
    "\xBA Use: lexmill {filespec} {outputfile}" + std::string(41, ' ') + "\xBA";
const std::string usagerow2 =
    "\xBA {filespec} = input filename or wildcards {outputfile} = the file to write to \xBA";

} // namespace

int wholeof(float f)
{
    return int(std::nearbyint(f));   // the default rounding: ties to even
}

void panel::drawtop()
{
    con.putline(topborder);
    con.puttext(titlerow);
    con.moveto(std::nullopt, 80);
    con.puttext("\xBA");
    con.putline(separator);
}

void panel::drawusage()
{
    drawtop();
    con.putline(usagerow1);
    con.putline(usagerow2);
    con.putline(bottomborder);
}

void panel::drawpanel()
{
    drawtop();
    con.putline(emptyrow);
    con.putline(emptyrow);
    con.putline(bottomborder);
    baserow = float(con.cursorrow());
    linerow = wholeof(baserow + -2.0f);
}

void panel::showfile(float fileno, float totalfiles, std::string_view name)
{
    // Columns 3 to 79: the right border in column 80 is never written over.
    constexpr int room = 77;
    con.moveto(wholeof(baserow + -3.0f), 3);
    std::string text = "Gathering from file ";
    text += numtext(fileno);
    text += " of ";
    text += numtext(totalfiles);
    text += ": ";
    int fits = std::max(room - int(text.size()), 3);
    if (int(name.size()) <= fits) {
        text += name;
    } else {
        std::size_t head = std::size_t(fits - 3) / 2, tail = std::size_t(fits - 3) - head;
        text += name.substr(0, head);
        text += "...";
        text += name.substr(name.size() - tail);
    }
    int shown = int(text.size());
    // 27 blanks, as many as fit; more where a longer earlier text is left.
    int blanks = std::max(std::min(27, room - shown), filetext - shown);
    text.append(std::size_t(std::max(blanks, 0)), ' ');
    filetext = shown;
    con.puttext(text);
}

void panel::clearline()
{
    con.moveto(wholeof(baserow + -2.0f), 3);
    con.puttext("Gathering line" + std::string(31, ' '));
}

void panel::closepanel()
{
    con.moveto(wholeof(baserow), 80);
    con.putline("");
}

} // namespace lexmill::console
