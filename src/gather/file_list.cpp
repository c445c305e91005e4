#include "gather/file_list.h"

#include "base/failure.h"
#include "gather/gatherer.h"
#include "files/names.h"

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace lexmill {

void countlist(runstate& st, channels& ch, const listfile& list)
{
    ch.openhandle(list.handle(), listfilename, countchannel, chanmode::input);
    while (!ch.atend(countchannel)) {
        st.countline = ch.readline(countchannel);
        st.totalfiles += 1;
    }
}

void openwalk(channels& ch, const listfile& list)
{
    ch.openhandle(list.handle(), listfilename, walkchannel, chanmode::input);
}

namespace {

// A listed name as the rules take it, or nothing for a name they refuse
// (it is gathered, and its open says why it cannot be).
std::optional<qualifiedname> listedname(std::string_view listname)
{
    try {
        return qualify(listname, nameuse::open);
    } catch (const failure&) {
        return std::nullopt;
    }
}

bool skippedbyname(const qualifiedname& q, const skipnames& ours)
{
    if (q.qualified.empty())
        return false;
    std::string name = foldcase(q.qualified);
    return name == ours.listfile || name == ours.output;
}

std::optional<fileid> fileof(const std::string& path)
{
    struct stat s;
    if (::stat(path.c_str(), &s) != 0)
        return std::nullopt;
    return fileid{s.st_dev, s.st_ino};
}

// The file standard output is redirected into, if it is one: a pattern
// that matches it would have the run read its own panel texts back while
// writing them.
std::optional<fileid> redirectedfile()
{
    struct stat out;
    if (fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode))
        return std::nullopt;
    return fileid{out.st_dev, out.st_ino};
}

// Whether the name reaches the file that the list file or the output is,
// or the file that standard output is redirected into.
bool samefileasours(const qualifiedname& q, const channels& ch, const std::optional<fileid>& redirected)
{
    std::optional<fileid> id = fileof(q.path);
    return id
           && (*id == ch.fileof(countchannel) || *id == ch.fileof(walkchannel)
               || *id == ch.fileof(outputchannel) || id == redirected);
}

} // namespace

skipnames skipnamesfor(std::string_view outputfile)
{
    skipnames ours;
    ours.listfile = foldcase(qualify(listfilename, nameuse::open).qualified);
    try {
        ours.output = foldcase(qualify(outputfile, nameuse::output).qualified);
    } catch (const failure&) {
        // Refused: its open says why, and it is the name of no file.
    }
    return ours;
}

bool skippedname(std::string_view listname, const skipnames& ours)
{
    std::optional<qualifiedname> q = listedname(listname);
    return q && skippedbyname(*q, ours);
}

void requirenames(const std::vector<std::string>& names, std::string_view filespec,
                  std::string_view outputfile)
{
    skipnames ours = skipnamesfor(outputfile);
    std::optional<fileid> output;
    try {
        output = fileof(qualify(outputfile, nameuse::output).path);
    } catch (const failure&) {
    }
    for (const std::string& name : names) {
        std::optional<qualifiedname> q = listedname(name);
        if (!q)
            return;
        if (skippedbyname(*q, ours))
            continue;
        if (output && fileof(q->path) == output)
            continue;
        return;
    }
    raise(filenotfound, 0, filespec);
}

void walk(runstate& st, channels& ch, progress& shown)
{
    skipnames ours = skipnamesfor(st.outputfile);
    std::optional<fileid> redirected = redirectedfile();
    while (!ch.atend(walkchannel)) {
        st.listname = ch.readline(walkchannel);
        std::optional<qualifiedname> q = listedname(st.listname);
        if (q && (skippedbyname(*q, ours) || samefileasours(*q, ch, redirected)))
            continue;
        st.fileno += 1;
        shown.show_file(st.fileno, st.totalfiles, st.listname);
        gatherdictionary(st, ch, shown);
        shown.clear_line();
    }
}

} // namespace lexmill
