#include "console/panel.h"

#include "console/numtext.h"
#include "gather/errors.h"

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
    con.moveto(wholeof(baserow + -3.0f), 3);
    std::string text = "Gathering from file ";
    text += numtext(fileno);
    text += " of ";
    text += numtext(totalfiles);
    text += ": ";
    text += name;
    text.append(27, ' ');
    if (text.size() > maxtext)
        raise(illegalfunction);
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
