#include "gather/filelist.h"

#include "gather/gatherer.h"
#include "gather/listing.h"
#include "gather/names.h"

#include <sys/stat.h>
#include <unistd.h>

namespace lexmill {

void countlist(runstate& st, channels& ch)
{
    ch.open(listfilename, countchannel, chanmode::input);
    while (!ch.atend(countchannel)) {
        st.countline = ch.readline(countchannel);
        st.totalfiles += 1;
    }
}

void openwalk(channels& ch)
{
    ch.open(listfilename, walkchannel, chanmode::input);
}

namespace {

// Whether the name reaches the file that the list file or the output is,
// or the file that standard output is redirected into.
bool samefileasours(const std::string& listname, const channels& ch)
{
    struct stat s;
    if (!statname(listname, s))
        return false;
    fileid id{s.st_dev, s.st_ino};
    if (id == ch.fileof(countchannel) || id == ch.fileof(walkchannel)
        || id == ch.fileof(outputchannel))
        return true;
    // Standard output redirected into a file that the pattern matches: the
    // run would read its own panel texts back while writing them.
    struct stat out;
    return fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode)
           && fileid{out.st_dev, out.st_ino} == id;
}

} // namespace

bool skippedname(std::string_view listname, std::string_view outputfile)
{
    std::string name = foldcase(listname);
    return name == foldcase(listfilename) || name == foldcase(outputfile);
}

void walk(runstate& st, channels& ch, console::panel& pn, console::console& con)
{
    while (!ch.atend(walkchannel)) {
        st.listname = ch.readline(walkchannel);
        if (skippedname(st.listname, st.outputfile) || samefileasours(st.listname, ch))
            continue;
        st.fileno += 1;
        pn.showfile(st.fileno, st.totalfiles, st.listname);
        gatherdictionary(st, ch, pn, con);
        pn.clearline();
    }
}

void cleanup(channels& ch, console::panel& pn)
{
    ch.closeall();
    pn.closepanel();
    ch.remove(listfilename);
}

} // namespace lexmill
